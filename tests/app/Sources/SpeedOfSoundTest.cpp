/*
 * Checks the speed of sound in humid air, from the bare formula up to the stored object. A change
 * of temperature, humidity or pressure recomputes the speed through the formula, while a speed set
 * by hand stays until the next such change. A stored speed of 0 means not computed yet, and the
 * next read fills it in. Setters and loads both limit their input, but only setters announce it.
 * The tests build new objects through one helper, load and save them as plain text, and count
 * announcements with a listener.
 */
#include "app/Sources/SpeedOfSound.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"

namespace kyx {
namespace {

using TSpeedPtr = std::unique_ptr<TSpeedOfSound>;

// The returned pointer owns the object, so a speed made within an expression is freed when that
// expression ends.
TSpeedPtr SpeedMake() { return TSpeedPtr(Create<TSpeedOfSound>(nullptr)); }

TEST(SpeedOfSound, HumidAirFormulaAgainstAnIndependentEvaluation) {
  // Reference values evaluated with Python's math module from the same
  // coefficients (temperature °C, humidity %, pressure kPa).
  struct TCase {
    double T, H, P, Speed;
  };
  // The pressures 93.3254 and 106.6579 kPa are 700 and 800 mmHg, the limits of the pressure
  // setter; -10 and 45 °C and 95 % are setter limits too. The formula itself accepts more, as the
  // case with 100 % shows.
  const TCase cases[] = {
      {20, 50, 101.325, 343.9908361483688},   {0, 0, 101.325, 331.45207780969747},
      {30, 50, 101.325, 350.3137428836865},   {-10, 95, 93.3254, 325.4791991722517},
      {45, 0, 106.6579, 357.6312975972115},   {45, 95, 106.6579, 362.47212486275635},
      {25, 100, 101.325, 347.98770280190814},
  };
  for (const TCase& c : cases)
    EXPECT_NEAR(SpeedOfSoundHumidAirGet(c.T, c.H, c.P), c.Speed, 1e-11) << c.T << " " << c.H << " " << c.P;
  // The constant has to agree with the formula at the default air, otherwise recomputing unchanged
  // air would give a speed that differs from the default.
  EXPECT_NEAR(SpeedOfSoundHumidAirGet(20, 50, 101.325), CSpeedOfSoundDefault__mps, 1e-12);
  // The first two values lie just outside 0 to 100. Not a number needs its own case, because a
  // check for "below 0 or above 100" would let it pass.
  for (double humidity : {-0.001, 100.001, std::numeric_limits<double>::quiet_NaN()})
    EXPECT_THROW(SpeedOfSoundHumidAirGet(20, humidity, 101.325), EAssertionFailed) << humidity;
}

TEST(SpeedOfSound, TemperaturesAndHumidityConvertAndShow) {
  EXPECT_DOUBLE_EQ(TemperatureConvert(20, tu_C, tu_F), 68);
  // The two scales meet at -40, so a missing or misplaced offset of 32 shows up here.
  EXPECT_DOUBLE_EQ(TemperatureConvert(-40, tu_F, tu_C), -40);
  EXPECT_DOUBLE_EQ(TemperatureConvert(212, tu_F, tu_C), 100);
  // Compared exactly: with equal units the number must come back untouched, without a rounding
  // detour through the other scale.
  EXPECT_EQ(TemperatureConvert(-3.25, tu_F, tu_F), -3.25);
  // 2 is neither of the two units. Source and target are checked separately, so each gets a call
  // with the bad value.
  EXPECT_THROW(TemperatureConvert(1, static_cast<TTemperatureUnit>(2), tu_C), EAssertionFailed);
  EXPECT_THROW(TemperatureConvert(1, tu_C, static_cast<TTemperatureUnit>(2)), EAssertionFailed);
  EXPECT_EQ(TemperatureToStr(20, tu_C, "#0.0"), "20.0 °C");
  EXPECT_EQ(TemperatureToStr(68.04, tu_F, "#0"), "68 °F");
  EXPECT_EQ(RelativeHumidityToStr(47.5, "#0.0"), "47.5 %");
  // 0.3048 feet per second is 0.3048 * 0.3048 m/s, and 0.3048 m/s is exactly one foot per second,
  // so a swapped direction cannot pass both lines.
  EXPECT_DOUBLE_EQ(TSpeedOfSound::Convert(0.3048, ssu_fps, ssu_mps), 0.3048 * 0.3048);
  EXPECT_DOUBLE_EQ(TSpeedOfSound::Convert(0.3048, ssu_mps, ssu_fps), 1);
  EXPECT_THROW(TSpeedOfSound::Convert(1, static_cast<TSoundSpeedUnit>(2), ssu_mps), EAssertionFailed);
}

TEST(SpeedOfSound, ANewSpeedAndItsUnits) {
  TSpeedPtr speed = SpeedMake();
  TSpeedOfSound_Conditions* air = speed->Conditions();
  EXPECT_EQ(air->AirPressure(), 1013.25);
  EXPECT_EQ(air->AirPressureUnit(), apu_hPa);
  EXPECT_EQ(air->RelativeHumidity(), 50);
  EXPECT_EQ(air->Temperature(), 20);
  EXPECT_EQ(air->TemperatureUnit(), tu_C);
  EXPECT_NEAR(speed->Value(), 343.990836148369, 1e-12);
  EXPECT_EQ(speed->ValueUnit(), ssu_mps);
  // An object with default values saves no lines.
  EXPECT_EQ(SpeedOfSoundTestSaved(speed.get()), "");
  // Air changed and changed back: the recomputed speed is the default again.
  speed->Conditions()->TemperatureSet(25);
  EXPECT_NE(SpeedOfSoundTestSaved(speed.get()), "");
  speed->Conditions()->TemperatureSet(20);
  EXPECT_EQ(SpeedOfSoundTestSaved(speed.get()), "");

  speed->ValueUnitSet(ssu_fps);
  EXPECT_NEAR(speed->Value(), 1128.5789, 5e-5);
  // Reads the speed in another unit without changing the object's own unit, which is still feet
  // per second here.
  EXPECT_NEAR(speed->ValueAsGet(ssu_mps), 343.990836148369, 1e-12);
  speed->ValueUnitSet(ssu_mps);
  EXPECT_NEAR(speed->Value(), 343.990836148369, 1e-12);

  // Sets the unit along with the number, unlike ValueSet, which takes the number in the current
  // unit.
  speed->ValueAsSet(ssu_fps, 1100);
  EXPECT_EQ(speed->ValueUnit(), ssu_fps);
  EXPECT_EQ(speed->Value(), 1100);
  EXPECT_NEAR(speed->TimeGet(1100, du_f), 1, 1e-15);
  // The distance is converted to the unit of the speed first: one foot is 0.3048 m, divided by
  // 343.99 m/s.
  EXPECT_DOUBLE_EQ(SpeedMake()->TimeGet(1, du_f), 0.3048 / 343.990836148369);
  EXPECT_DOUBLE_EQ(SpeedMake()->TimeGet(343.990836148369, du_m), 1);
}

TEST(SpeedOfSound, ConditionSettersLimitAndUnitChangesKeepTheQuantity) {
  TSpeedPtr speed = SpeedMake();
  TSpeedOfSound_Conditions* air = speed->Conditions();
  // The temperature is kept within -10 to 45 °C, so 60 becomes 45 and -30 becomes -10.
  air->TemperatureSet(60);
  EXPECT_EQ(air->Temperature(), 45);
  air->TemperatureSet(-30);
  EXPECT_EQ(air->Temperature(), -10);
  air->TemperatureSet(25);
  air->TemperatureUnitSet(tu_F);
  EXPECT_DOUBLE_EQ(air->Temperature(), 77);
  // The limits are fixed in Celsius and converted to the current unit: 0 °F lies below -10 °C and
  // becomes 14 °F, and 120 °F becomes 113 °F, which is 45 °C.
  air->TemperatureSet(0);
  EXPECT_DOUBLE_EQ(air->Temperature(), 14);
  air->TemperatureSet(120);
  EXPECT_DOUBLE_EQ(air->Temperature(), 113);

  air->AirPressureUnitSet(apu_mmHg);
  EXPECT_NEAR(air->AirPressure(), 760, 1e-10);
  // The pressure limits are 700 and 800 mmHg. They hold in other units as well, so the 200 kPa set
  // further down also ends at 800 mmHg.
  air->AirPressureSet(500);
  EXPECT_EQ(air->AirPressure(), 700);
  air->AirPressureSet(900);
  EXPECT_EQ(air->AirPressure(), 800);
  air->AirPressureUnitSet(apu_kPa);
  EXPECT_NEAR(air->AirPressure(), 800 * CPressure_PaPerMmHg / 1000, 1e-10);
  EXPECT_NEAR(air->AirPressureAs(apu_mmHg), 800, 1e-10);
  air->AirPressureSet(200);
  EXPECT_NEAR(air->AirPressureAs(apu_mmHg), 800, 1e-10);

  air->RelativeHumiditySet(120);
  EXPECT_EQ(air->RelativeHumidity(), 95);
  air->RelativeHumiditySet(-1);
  EXPECT_EQ(air->RelativeHumidity(), 0);

  // Not a number leaves every value as it was.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Comparisons with not a number are false, so limiting by plain comparison could let it through;
  // a setter has to ignore it explicitly.
  air->RelativeHumiditySet(nan);
  air->TemperatureSet(nan);
  air->AirPressureSet(nan);
  speed->ValueSet(nan);
  EXPECT_EQ(air->RelativeHumidity(), 0);
  EXPECT_DOUBLE_EQ(air->Temperature(), 113);
  EXPECT_NEAR(air->AirPressureAs(apu_mmHg), 800, 1e-10);
  EXPECT_FALSE(std::isnan(speed->Value()));
}

TEST(SpeedOfSound, ValueLimitsAndRecalculation) {
  TSpeedPtr speed = SpeedMake();
  TSpeedOfSoundTestCounter values;
  speed->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(&values, &TSpeedOfSoundTestCounter::Changed));
  // The speed is kept within 300 to 400 m/s.
  speed->ValueSet(250);
  EXPECT_EQ(speed->Value(), 300);
  speed->ValueSet(450);
  EXPECT_EQ(speed->Value(), 400);
  speed->ValueUnitSet(ssu_fps);
  EXPECT_DOUBLE_EQ(speed->Value(), 400 / 0.3048);
  // 900 feet per second is below the lower limit, so the value becomes 300 / 0.3048, about 984.25.
  speed->ValueSet(900);  // 274 m/s
  EXPECT_DOUBLE_EQ(speed->Value(), 300 / 0.3048);
  speed->ValueUnitSet(ssu_mps);
  // Drops the announcements of the limit checks above, so that the counts below start from zero.
  values.Count = 0;

  // A change of a condition recomputes at once and announces once; a value
  // set by hand stays until then.
  speed->ValueSet(345);
  EXPECT_EQ(values.Count, 1);
  speed->Conditions()->TemperatureSet(30);
  EXPECT_EQ(values.Count, 2);
  EXPECT_NEAR(speed->Value(), 350.3137428836865, 1e-11);
  // The temperature is already 30, so nothing is recomputed or announced.
  speed->Conditions()->TemperatureSet(30);
  EXPECT_EQ(values.Count, 2);
  speed->Conditions()->RelativeHumiditySet(0);
  speed->Conditions()->AirPressureSet(1013.25);
  // Together with the dry air and normal pressure set above, this is the 0 °C case of the formula
  // test, so the same reference speed applies.
  speed->Conditions()->TemperatureSet(0);
  EXPECT_NEAR(speed->Value(), 331.45207780969747, 1e-11);
  // In feet per second the computed speed is converted.
  speed->ValueUnitSet(ssu_fps);
  speed->Conditions()->TemperatureSet(20);
  speed->Conditions()->RelativeHumiditySet(50);
  EXPECT_NEAR(speed->Value(), 343.9908361483688 / 0.3048, 1e-10);
}

TEST(SpeedOfSound, AValueOfZeroIsComputedWhenRead) {
  // Loaded 0 (not computed yet): the first read computes it silently.
  TSpeedPtr speed = SpeedMake();
  speed->Conditions()->TemperatureSet(30);
  SpeedOfSoundTestFileLoad(speed.get(), "Value=0\nConditions.Temperature=30\n");
  TSpeedOfSoundTestCounter values;
  speed->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(&values, &TSpeedOfSoundTestCounter::Changed));
  // The read returns the computed speed instead of the loaded 0, and the listener must not hear of
  // it.
  EXPECT_NEAR(speed->Value(), 350.3137428836865, 1e-11);
  EXPECT_EQ(values.Count, 0);

  // A unit change before the first read leaves the mark, so the speed is
  // computed in the new unit rather than turned into the lowest speed.
  SpeedOfSoundTestFileLoad(speed.get(), "Value=0\nConditions.Temperature=30\n");
  speed->ValueUnitSet(ssu_fps);
  EXPECT_NEAR(speed->ValueAsGet(ssu_mps), 350.3137428836865, 1e-11);
  EXPECT_NEAR(speed->Value(), 350.3137428836865 / 0.3048, 1e-10);
  // ValueAsGet computes with announcement.
  SpeedOfSoundTestFileLoad(speed.get(), "Value=0\nValueUnit=ssu_mps\nConditions.Temperature=30\n");
  // The ValueAsGet call above also computed a pending speed and could have announced it, so the
  // count is cleared before the one measured here.
  values.Count = 0;
  EXPECT_NEAR(speed->ValueAsGet(ssu_mps), 350.3137428836865, 1e-11);
  EXPECT_EQ(values.Count, 1);
}

TEST(SpeedOfSound, Comparison) {
  TSpeedPtr a = SpeedMake();
  TSpeedPtr b = SpeedMake();
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  // Speeds less than a millionth apart count as equal: 0.9e-6 passes and 2e-6 does not.
  b->ValueSet(a->Value() + 0.9e-6);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  b->ValueSet(a->Value() + 2e-6);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  b->ValueSet(a->Value());
  b->ValueUnitSet(ssu_fps);
  b->ValueSet(a->Value());  // same number, another unit
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  TSpeedPtr c = SpeedMake();
  c->Conditions()->RelativeHumiditySet(50.0000001);
  // The humidity change recomputed the speed. Putting the speed back leaves the humidity as the
  // only deciding difference, and one of 1e-7 is already enough.
  c->ValueSet(a->Value());
  EXPECT_FALSE(a->IsEqualTo(c.get()));
  EXPECT_FALSE(a->Conditions()->IsEqualTo(c->Conditions()));
  EXPECT_FALSE(a->Conditions()->IsEqualTo(nullptr));
}

TEST(SpeedOfSound, StoredKeysRoundTrip) {
  TSpeedPtr speed = SpeedMake();
  speed->Conditions()->TemperatureUnitSet(tu_F);
  // 86 °F is 30 °C, within the limits, so the number is stored as given.
  speed->Conditions()->TemperatureSet(86);
  speed->Conditions()->RelativeHumiditySet(40);
  speed->ValueUnitSet(ssu_fps);
  const std::string saved = SpeedOfSoundTestSaved(speed.get());
  // Units are saved by a short name without their prefix, while the load tests below give them in
  // full, as tu_F; a load has to accept both forms.
  EXPECT_NE(saved.find("Conditions.TemperatureUnit=F\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("Conditions.Temperature=86"), std::string::npos) << saved;
  EXPECT_NE(saved.find("ValueUnit=fps\n"), std::string::npos) << saved;
  // The pressure was left at its default and must not appear in the text.
  EXPECT_EQ(saved.find("AirPressure"), std::string::npos) << saved;

  TSpeedPtr loaded = SpeedMake();
  SpeedOfSoundTestFileLoad(loaded.get(), saved);
  EXPECT_TRUE(loaded->IsEqualTo(speed.get()));
  EXPECT_EQ(loaded->Value(), speed->Value());
  // Saving the loaded object must reproduce the text exactly, so repeated saving and loading does
  // not drift.
  EXPECT_EQ(SpeedOfSoundTestSaved(loaded.get()), saved);
}

TEST(SpeedOfSound, LoadedValuesAreLimitedSilently) {
  struct TCase {
    const char* File;
    double Pressure__mmHg, Humidity, Temperature__C, Speed__mps;
  };
  // The limits apply in the unit the file names: -100 °F is far below -10 °C, and 2000 feet per
  // second is 609.6 m/s, which becomes 400. NAN leaves the defaults, while an infinity goes to the
  // limit on its side.
  const TCase cases[] = {
      // Humidity over 100 would fail the formula's check when the value is computed.
      {"Conditions.RelativeHumidity=150\nValue=0\n", 760, 95, 20, SpeedOfSoundHumidAirGet(20, 95, 101.325)},
      {"Conditions.RelativeHumidity=-3\nConditions.Temperature=70\nValue=500\n", 760, 0, 45, 400},
      {"Conditions.AirPressureUnit=apu_mmHg\nConditions.AirPressure=2000\nValue=10\n", 800, 50, 20, 300},
      {"Conditions.TemperatureUnit=tu_F\nConditions.Temperature=-100\nValueUnit=ssu_fps\nValue=2000\n", 760, 50, -10,
       400},
      {"Conditions.AirPressure=NAN\nConditions.RelativeHumidity=NAN\nConditions.Temperature=NAN\nValue=NAN\n", 760, 50,
       20, CSpeedOfSoundDefault__mps},
      {"Conditions.AirPressure=INF\nConditions.RelativeHumidity=-INF\nConditions.Temperature=INF\nValue=INF\n", 800, 0,
       45, 400},
  };
  for (const TCase& c : cases) {
    TSpeedPtr speed = SpeedMake();
    TSpeedOfSoundTestCounter changes;
    speed->ChangeNotificationsGet()->Add({}, TNotifyEvent::Of(&changes, &TSpeedOfSoundTestCounter::Changed));
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(speed.get(), c.File)) << c.File;
    TSpeedOfSound_Conditions* air = speed->Conditions();
    EXPECT_NEAR(air->AirPressureAs(apu_mmHg), c.Pressure__mmHg, 1e-9) << c.File;
    EXPECT_EQ(air->RelativeHumidity(), c.Humidity) << c.File;
    EXPECT_NEAR(TemperatureConvert(air->Temperature(), air->TemperatureUnit(), tu_C), c.Temperature__C, 1e-12)
        << c.File;
    double value = 0;
    ASSERT_NO_THROW(value = speed->Value()) << c.File;
    EXPECT_NEAR(TSpeedOfSound::Convert(value, speed->ValueUnit(), ssu_mps), c.Speed__mps, 1e-9) << c.File;
    // Checked after the speed was read, so it covers the load as well as the computation that
    // Value=0 leaves to the first read.
    EXPECT_EQ(changes.Count, 0) << c.File;
    // The limited air computes without failure.
    ASSERT_NO_THROW(air->TemperatureSet(air->Temperature() + 1)) << c.File;
  }
}

TEST(SpeedOfSound, ModuleRegistration) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("SpeedOfSound", &SpeedOfSound_UnitRegister));
  struct TCase {
    const char* Key;
    const char* English;
    int Unit;
    bool Temperature;
  };
  const TCase cases[] = {
      {"SSoundSpeedUnit_mps", "m/s", ssu_mps, false},
      {"SSoundSpeedUnit_fps", "f/s", ssu_fps, false},
      {"STemperatureUnit_Celsium", "°C", tu_C, true},
      {"STemperatureUnit_Fahrenheit", "°F", tu_F, true},
  };
  for (const TCase& c : cases) {
    // Temperature units are checked through a formatted text, which gives "1 x°C", and speed units
    // directly through their caption table, which gives "xm/s".
    auto shown = [&c] {
      return c.Temperature ? TemperatureToStr(1, static_cast<TTemperatureUnit>(c.Unit), "0")
                           : *SoundSpeedUnitCaptions()[static_cast<size_t>(c.Unit)];
    };
    const std::string expected = c.Temperature ? std::string("1 x") + c.English : std::string("x") + c.English;
    EXPECT_EQ(ModuleTestTextShown(c.Key, c.English, std::string("x") + c.English, shown), expected) << c.Key;
  }
  // After the loop the caption reads in English again, so the translations tried above have not
  // stayed behind.
  EXPECT_EQ(*TemperatureUnitCaptions()[tu_F], "°F");
}

}  // namespace
}  // namespace kyx
