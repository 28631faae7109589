/*
 * Tests a distance that is stored as a time in milliseconds and can be read or set in samples,
 * seconds, metres, centimetres, millimetres or inches. Conversions use the object's own sample
 * rate and speed of sound, so a change of either alters the readings in other units but not the
 * stored time. Tests that need a distance make a fresh one, which starts at 48000 Hz and 0 ms.
 * Saved text is loaded back to check the round trip, and hand-made files show what becomes of
 * values out of range.
 */
#include "app/Sources/AcousticalDistance.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/ModuleTestRegistration.h"
#include "tests/app/Sources/SpeedOfSoundTestSupport.h"

namespace kyx {
namespace {

using TDistancePtr = std::unique_ptr<TAcousticalDistance>;

TDistancePtr DistanceMake() { return TDistancePtr(Create<TAcousticalDistance>(nullptr)); }

// The default speed of sound as the formula gives it, m/s.
constexpr double CDistanceSpeed = 343.9908361483688;

TEST(AcousticalDistance, ConversionsAtTheDefaultRateAndSpeed) {
  TDistancePtr d = DistanceMake();
  // The expected results below use the speed read from the object, so they divide by the very
  // double that Convert works with. The next check ties that double to the formula's value.
  const double c = d->SpeedOfSound()->ValueAsGet(ssu_mps);
  EXPECT_NEAR(c, CDistanceSpeed, 1e-12);
  struct TCase {
    double Value;
    TAcousticalDistanceUnit From, To;
    double Expected;
  };
  // A sample count is rounded to a whole number both as a result and as an input. At 48000 Hz, 1 m
  // is 48000 / 343.99 = 139.54 samples and gives 140, while 1.5 samples count as 2 and give 2 / 48
  // = 0.0417 ms.
  const TCase cases[] = {
      {1, adu_m, adu_ms, 1000 / c},
      {1, adu_m, adu_s, 1 / c},
      {1, adu_m, adu_samples, 140},  // 139.54
      {180, adu_m, adu_samples, 25117},
      {1, adu_m, adu_cm, 100},
      {1, adu_m, adu_mm, 1000},
      {1, adu_m, adu_inch, 1 / 0.0254},
      {2.54, adu_cm, adu_inch, 1},
      {1, adu_inch, adu_mm, 25.4},
      {1000, adu_mm, adu_m, 1},
      {10, adu_ms, adu_samples, 480},
      {10, adu_ms, adu_m, 0.01 * c},
      {0.5, adu_s, adu_cm, 50 * c},
      {480, adu_samples, adu_ms, 10},
      {1.5, adu_samples, adu_samples, 1.5},  // equal units unchanged
      {1.5, adu_samples, adu_ms, 2 / 48.0},   // halves to the even neighbour
      {2.5, adu_samples, adu_ms, 2 / 48.0},
      {-0.5, adu_samples, adu_s, 0},
      {0.0625, adu_ms, adu_samples, 3},       // 3.0
      {0.03125, adu_ms, adu_samples, 2},      // 1.5 -> 2
      {c, adu_m, adu_s, 1},
  };
  // The tolerance is relative above 1 and absolute below it: the 25117 samples of 180 m may be off
  // by about 2.5e-8, an expected 0 by 1e-12.
  for (const TCase& k : cases)
    EXPECT_NEAR(d->Convert(k.Value, k.From, k.To), k.Expected, 1e-12 * std::max(1.0, std::fabs(k.Expected)))
        << k.Value << " " << int(k.From) << " -> " << int(k.To);
  // Samples come out whole.
  EXPECT_EQ(d->Convert(1, adu_m, adu_samples), 140.0);

  // EXPECT_THROW would not let the message be checked. ADD_FAILURE records a missing exception
  // without raising the type caught below, so the catch cannot hide it.
  try {
    d->Convert(1, static_cast<TAcousticalDistanceUnit>(9), adu_m);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Convert"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Invalid \"From\" type"), std::string::npos) << e.Message();
  }
  try {
    d->Convert(1, adu_m, static_cast<TAcousticalDistanceUnit>(7));
    ADD_FAILURE() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Invalid \"To\" type"), std::string::npos) << e.Message();
  }
  EXPECT_THROW(d->Convert(1, adu_s, static_cast<TAcousticalDistanceUnit>(7)), EkyxCaseExpressionNotHandled);
}

TEST(AcousticalDistance, SettingLimitsToNoughtTo180Metres) {
  TDistancePtr d = DistanceMake();
  EXPECT_EQ(d->Value(), 0);
  EXPECT_EQ(d->ValueUnit(), adu_ms);
  TSpeedOfSoundTestCounter values;
  d->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(&values, &TSpeedOfSoundTestCounter::Changed));
  d->ValueAsSet(adu_m, 1);
  EXPECT_NEAR(d->Value(), 2.9070, 1e-4);
  EXPECT_NEAR(d->Value(), 1000 / CDistanceSpeed, 1e-13);
  EXPECT_NEAR(d->ValueAsGet(adu_m), 1, 1e-14);
  EXPECT_EQ(values.Count, 1);
  // The upper limit is a length, not a time: 200 m is cut to 180 m, which at this speed is 180000
  // / 343.99 = 523.27 ms. A negative length ends at 0.
  d->ValueAsSet(adu_m, 200);
  EXPECT_NEAR(d->ValueAsGet(adu_m), 180, 1e-12);
  EXPECT_NEAR(d->Value(), 180000 / CDistanceSpeed, 1e-10);
  d->ValueAsSet(adu_inch, -2);
  EXPECT_EQ(d->Value(), 0);
  // Milliseconds within the limits are stored as given.
  d->ValueSet(2.9);
  EXPECT_EQ(d->Value(), 2.9);
  d->ValueAsSet(adu_samples, 1.5);
  EXPECT_EQ(d->ValueAsGet(adu_samples), 2);
  d->ValueAsSet(adu_samples, 2.5);
  EXPECT_EQ(d->ValueAsGet(adu_samples), 2);
  values.Count = 0;
  // Setting the count that is already held is no change, so listeners are not called.
  d->ValueAsSet(adu_samples, 2);
  EXPECT_EQ(values.Count, 0);
  // Not a number is ignored, and the 2 samples set before remain.
  d->ValueSet(std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(d->ValueAsGet(adu_samples), 2);
}

TEST(AcousticalDistance, RateAndSpeedChangesKeepTheTime) {
  TDistancePtr d = DistanceMake();
  d->ValueSet(10);
  EXPECT_EQ(d->ValueAsGet(adu_samples), 480);
  d->SampleRateSet(96000);
  EXPECT_EQ(d->Value(), 10);
  EXPECT_EQ(d->ValueAsGet(adu_samples), 960);
  d->SampleRateSet(44100);
  EXPECT_EQ(d->ValueAsGet(adu_samples), 441);

  TSpeedOfSoundTestCounter values;
  d->ChangeNotificationsGet()->Add({"Value"}, TNotifyEvent::Of(&values, &TSpeedOfSoundTestCounter::Changed));
  const double before = d->ValueAsGet(adu_m);
  d->SpeedOfSound()->Conditions()->TemperatureSet(30);
  // Warmer air changes the metres behind the same 10 ms, from about 3.440 to 3.503, so listeners
  // of "Value" are told although Value() itself still reads 10.
  EXPECT_EQ(values.Count, 1);
  EXPECT_EQ(d->Value(), 10);
  EXPECT_NEAR(d->ValueAsGet(adu_m), before * 350.3137428836865 / CDistanceSpeed, 1e-12);
}

TEST(AcousticalDistance, NumberFormats) {
  TDistancePtr d = DistanceMake();
  // The pattern for samples depends on how many integer digits the largest distance needs. At
  // 48000 Hz, 180 m is 25117 samples, five digits; the 8000 Hz case below needs four.
  EXPECT_EQ(d->ValueFormatGet(adu_samples), "#0.0");
  EXPECT_EQ(d->ValueFormatGet(adu_s), "#0.0000");
  EXPECT_EQ(d->ValueFormatGet(adu_ms), "#0.000");
  EXPECT_EQ(d->ValueFormatGet(adu_m), "#0.");
  EXPECT_EQ(d->ValueFormatGet(adu_mm), "#0");
  // Centimetres and inches can be converted but have no number format, so a caller must not ask
  // for one.
  EXPECT_THROW(d->ValueFormatGet(adu_cm), EAssertionFailed);
  EXPECT_THROW(d->ValueFormatGet(adu_inch), EAssertionFailed);
  // 180 m at 8000 Hz is 4186 samples: one integer digit less.
  d->SampleRateSet(8000);
  EXPECT_EQ(d->ValueFormatGet(adu_samples), "#0.");
}

TEST(AcousticalDistance, ComparisonAndCopy) {
  TDistancePtr a = DistanceMake();
  TDistancePtr b = DistanceMake();
  a->ValueAsSet(adu_m, 2);
  // Lengths compare with a tolerance of about a millimetre: 0.9 mm apart is equal, 1.1 mm is not.
  b->ValueAsSet(adu_m, 2.0009);
  EXPECT_TRUE(a->IsEqualTo(b.get()));
  b->ValueAsSet(adu_m, 2.0011);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  EXPECT_FALSE(a->IsEqualTo(nullptr));
  b->ValueAsSet(adu_m, 2);
  b->SampleRateSet(44100);
  EXPECT_FALSE(a->IsEqualTo(b.get()));
  // Going back to 48000 Hz leaves the humidity set next as the one difference, because rate
  // changes do not move the stored time.
  b->SampleRateSet(48000);
  b->SpeedOfSound()->Conditions()->RelativeHumiditySet(60);
  EXPECT_FALSE(a->IsEqualTo(b.get()));

  // The speed setter copies: the distance keeps its own speed object.
  TSpeedOfSound* own = a->SpeedOfSound();
  a->SpeedOfSoundSet(b->SpeedOfSound());
  EXPECT_EQ(a->SpeedOfSound(), own);
  EXPECT_TRUE(own->IsEqualTo(b->SpeedOfSound()));
  b->SpeedOfSound()->Conditions()->RelativeHumiditySet(70);
  EXPECT_EQ(own->Conditions()->RelativeHumidity(), 60);
  // An equal speed is not copied again: nothing is announced.
  TSpeedOfSoundTestCounter changes;
  a->ChangeNotificationsGet()->Add({}, TNotifyEvent::Of(&changes, &TSpeedOfSoundTestCounter::Changed));
  // A separate object with equal contents is used, so it is the comparison of values, not of
  // pointers, that stops the copy.
  std::unique_ptr<TSpeedOfSound> same(Create<TSpeedOfSound>(nullptr));
  same->Assign(own);
  a->SpeedOfSoundSet(same.get());
  EXPECT_EQ(changes.Count, 0);

  // A whole distance copies with its speed; the copy saves the same text.
  TDistancePtr c = DistanceMake();
  a->SampleRateSet(96000);
  c->Assign(a.get());
  EXPECT_TRUE(c->IsEqualTo(a.get()));
  EXPECT_NE(c->SpeedOfSound(), a->SpeedOfSound());
  EXPECT_EQ(SpeedOfSoundTestSaved(c.get()), SpeedOfSoundTestSaved(a.get()));
}

TEST(AcousticalDistance, FilesHoldMilliseconds) {
  TDistancePtr d = DistanceMake();
  EXPECT_EQ(SpeedOfSoundTestSaved(d.get()), "");
  d->ValueSet(2.9);
  d->SampleRateSet(44100);
  d->SpeedOfSound()->Conditions()->TemperatureSet(25);
  const std::string saved = SpeedOfSoundTestSaved(d.get());
  // The file holds the 2.9 ms as set, not a length, so loading gives back exactly 2.9 without a
  // conversion error.
  EXPECT_NE(saved.find("Value=2.9\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("SampleRate=44100\n"), std::string::npos) << saved;
  EXPECT_NE(saved.find("SpeedOfSound.Conditions.Temperature=25.0\n"), std::string::npos) << saved;
  TDistancePtr loaded = DistanceMake();
  SpeedOfSoundTestFileLoad(loaded.get(), saved);
  EXPECT_TRUE(loaded->IsEqualTo(d.get()));
  EXPECT_EQ(loaded->Value(), 2.9);
  EXPECT_EQ(SpeedOfSoundTestSaved(loaded.get()), saved);
}

TEST(AcousticalDistance, LoadedValuesAreLimitedSilently) {
  struct TCase {
    const char* File;
    uint32_t Rate;
    double Metres;
  };
  // Values beyond a limit, infinities included, end at that limit; NaN becomes 0 and a rate of 0
  // becomes 48000. In the last row the humidity of 1000 is cut to 95, and the distance follows the
  // formula's speed at 95 rather than the 0 in the file: 100 ms is a tenth of that speed in
  // metres.
  const TCase cases[] = {
      // A rate of 0 would divide every conversion from samples by 0.
      {"SampleRate=0\nValue=10\n", 48000, 0.01 * CDistanceSpeed},
      {"Value=1000000\n", 48000, 180},
      {"Value=-4\n", 48000, 0},
      {"Value=NAN\nSampleRate=96000\n", 96000, 0},
      {"Value=INF\n", 48000, 180},
      {"Value=-INF\n", 48000, 0},
      // The speed inside is limited too; the humidity would fail the formula.
      {"SpeedOfSound.Value=0\nSpeedOfSound.Conditions.RelativeHumidity=1000\nValue=100\n", 48000,
       0.1 * SpeedOfSoundHumidAirGet(20, 95, 101.325)},
  };
  for (const TCase& c : cases) {
    TDistancePtr d = DistanceMake();
    TSpeedOfSoundTestCounter changes;
    d->ChangeNotificationsGet()->Add({}, TNotifyEvent::Of(&changes, &TSpeedOfSoundTestCounter::Changed));
    ASSERT_NO_THROW(SpeedOfSoundTestFileLoad(d.get(), c.File)) << c.File;
    // The listener is attached before the load, so an announced correction would be counted here.
    EXPECT_EQ(changes.Count, 0) << c.File;
    EXPECT_EQ(d->SampleRate(), c.Rate) << c.File;
    EXPECT_NEAR(d->ValueAsGet(adu_m), c.Metres, 1e-9) << c.File;
    const double samples = d->ValueAsGet(adu_samples);
    EXPECT_TRUE(std::isfinite(samples)) << c.File;
    EXPECT_TRUE(std::isfinite(d->Convert(3, adu_samples, adu_ms))) << c.File;
  }
}

TEST(AcousticalDistance, ModuleRegistration) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("AcousticalDistance", &AcousticalDistance_UnitRegister));
  const char* const keys[] = {"SAcousticalDistanceUnit_samples", "SAcousticalDistanceUnit_s",
                              "SAcousticalDistanceUnit_ms",      "SAcousticalDistanceUnit_m",
                              "SAcousticalDistanceUnit_cm",      "SAcousticalDistanceUnit_mm",
                              "SAcousticalDistanceUnit_inch"};
  const char* const english[] = {"samples", "s", "ms", "m", "cm", "mm", "inch"};
  for (size_t i = 0; i < 7; ++i) {
    // The caption is read inside the lambda, so the helper gets the text current when it calls,
    // not one fetched beforehand. Keys, English texts and captions share one index and must stay
    // in the same order.
    const std::string shown = ModuleTestTextShown(keys[i], english[i], std::string("x") + english[i],
                                                  [i] { return *AcousticalDistanceUnitCaptions()[i]; });
    EXPECT_EQ(shown, std::string("x") + english[i]);
  }
}

}  // namespace
}  // namespace kyx
