// Air conditions and the speed of sound: density and speed against the
// independent reference (tests/reference/make_air.py), the valid ranges and
// their messages, the speed object that follows its air, assignment and the
// stored form.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxTypes.h"
#include "lib/DSP/kyxSonyx_Ambience.h"
#include "tests/lib/DSP/kyxPropertyChangeTestListener.h"
#include "tests/lib/Math/kyxMathUtilsTestSupport.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {

namespace {

// The unique_ptr owns what Create returns, so the object is freed even when a failed ASSERT or an
// exception leaves the test early.
template <class T>
std::unique_ptr<T> airMake() {
  return std::unique_ptr<T>(Create<T>());
}

using airListener = TkyxPropertyChangeTestListener;

// The tolerance scales with the expected value: for a density of 1.2 and ARelative 1e-9 it is
// 1.2e-9. An expected value of 0 would leave no tolerance at all.
void airExpectRelative(double AActual, double AExpected, double ARelative, const std::string& AWhat) {
  EXPECT_NEAR(AActual, AExpected, ARelative * std::fabs(AExpected)) << AWhat;
}

// Binary mode keeps line ends as they are stored. A file that cannot be opened gives "", which
// then shows up as a failed search in the caller.
std::string airFileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Saves AObject as plain text into AFolder with the first AFind of the file
// replaced by AReplacement: a stored file as a damaged or older one would
// be. The file's path; "" when AFind is not in the file.
std::string airStoredEdited(TObject* AObject, const test::TTestTempFolder& AFolder, const std::string& AFind,
                            const std::string& AReplacement) {
  const std::string path = AFolder / "edited.txt";
  TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, AObject, "", path, "");
  std::string text = airFileRead(path);
  // Only the first match is replaced, so callers store a number unlikely to occur elsewhere in the
  // file, such as 12345.5 or 55.25.
  const size_t at = text.find(AFind);
  // ASSERT_NE cannot be used in a function that returns a value, so the failure is recorded here
  // and the next line returns "" for the caller to assert on.
  EXPECT_NE(at, std::string::npos) << text;
  if (at == std::string::npos) return "";
  text.replace(at, AFind.size(), AReplacement);
  // The temporary stream is closed at the end of this statement, so the edited text is completely
  // written before the path is handed back for loading.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path;
}

}  // namespace

// --- Against the reference ---------------------------------------------------------------------

TEST(kyxSonyx_Ambience, DensityAndSpeedMatchTheIndependentReferenceOverTheGrid) {
  // The columns are parallel: index i in each of the five vectors belongs to the same grid point.
  const auto& ref = testing_mathutils::CountedReference("air_reference.txt");
  const std::vector<double>& t = ref.at("t");
  const std::vector<double>& h = ref.at("h");
  const std::vector<double>& p = ref.at("p");
  const std::vector<double>& density = ref.at("density");
  const std::vector<double>& speed = ref.at("speed");
  // Empty columns would let the loop run zero times and the test pass without checking anything;
  // columns of unequal length would be read past their end.
  ASSERT_FALSE(t.empty());
  ASSERT_EQ(h.size(), t.size());
  ASSERT_EQ(p.size(), t.size());
  ASSERT_EQ(density.size(), t.size());
  ASSERT_EQ(speed.size(), t.size());

  // Both objects are reused for the whole grid, so each point after the first is also a change
  // from the one before, and a result left over from the previous point would show.
  auto air = airMake<TkyxSonyx_AirConditions>();
  auto byAir = airMake<TkyxSonyx_Speed_ByAirConditions>();
  for (size_t i = 0; i < t.size(); ++i) {
    const std::string what = std::to_string(t[i]) + " C, " + std::to_string(h[i]) + " %, " + std::to_string(p[i]) +
                             " kPa";
    // The setters throw outside their ranges, so the grid has to stay within -10 to 45 °C, 0 to
    // 100 % and 87 to 108 kPa. Each range is independent of the other two values, so the mix of
    // new and old values between two setters is acceptable.
    air->Temperature__degrees_CSet(t[i]);
    air->RelativeHumidity__percentSet(h[i]);
    air->Pressure__kPaSet(p[i]);
    airExpectRelative(air->Density__kg_per_m_pow_3_Calculate(), density[i], 1e-9, "density " + what);
    airExpectRelative(air->Speed__m_per_sec_Calculate(), speed[i], 1e-9, "speed " + what);

    // The speed object keeps its speed equal to the computed one.
    byAir->AirTemperature__degrees_CSet(t[i]);
    byAir->RelativeHumidity__percentSet(h[i]);
    byAir->AirPressure__kPaSet(p[i]);
    airExpectRelative(byAir->Speed__m_per_secGet(), speed[i], 1e-9, "speed object " + what);
  }
}

TEST(kyxSonyx_Ambience, KnownFiguresOfDensityAndSpeed) {
  struct Case {
    double T, H, P;
    double Density;
  };
  // Densities to five decimal places.
  for (const Case& c : {Case{20, 0, 101.325, 1.20447}, Case{20, 50, 101.325, 1.19923},
                        Case{25, 100, 101.325, 1.17027}}) {
    auto air = airMake<TkyxSonyx_AirConditions>();
    air->Temperature__degrees_CSet(c.T);
    air->RelativeHumidity__percentSet(c.H);
    air->Pressure__kPaSet(c.P);
    const double d = air->Density__kg_per_m_pow_3_Calculate();
    // Rounding d * 1e5 to a whole number and dividing again gives the same double as the
    // five-digit literal, for example 120447 / 1e5 == 1.20447, so an exact comparison works here.
    EXPECT_EQ(std::round(d * 1e5) / 1e5, c.Density) << c.T << " C, " << c.H << " %: " << d;
  }
  // A new object holds the first of them.
  EXPECT_EQ(std::round(airMake<TkyxSonyx_AirConditions>()->Density__kg_per_m_pow_3_Calculate() * 1e5) / 1e5, 1.20447);

  auto air = airMake<TkyxSonyx_AirConditions>();
  // Humidity and pressure stay at their defaults, 0 % and 101.325 kPa, so the figure is for dry
  // air at 0 °C, rounded to two decimals.
  air->Temperature__degrees_CSet(0);
  EXPECT_EQ(std::round(air->Speed__m_per_sec_Calculate() * 100) / 100, 331.45);
}

// --- Defaults ----------------------------------------------------------------------------------

TEST(kyxSonyx_Ambience, DefaultsAreTwentyDegreesDryAirAtStandardPressure) {
  auto air = airMake<TkyxSonyx_AirConditions>();
  EXPECT_EQ(air->Temperature__degrees_CGet(), 20);
  EXPECT_EQ(air->RelativeHumidity__percentGet(), 0);
  EXPECT_EQ(air->Pressure__kPaGet(), 101.325);

  auto speed = airMake<TkyxSonyx_Speed_ByAirConditions>();
  EXPECT_EQ(speed->AirTemperature__degrees_CGet(), 20);
  // Two getters, AirTemperature__C and AirTemperature__degrees_C, must report the same
  // temperature.
  EXPECT_EQ(speed->AirTemperature__CGet(), 20);
  EXPECT_EQ(speed->RelativeHumidity__percentGet(), 0);
  EXPECT_EQ(speed->AirPressure__kPaGet(), 101.325);
  // This compares the code with itself, since both sides come from the same calculation. The two
  // bounds that follow pin the speed between 343 and 344 from outside.
  EXPECT_EQ(speed->Speed__m_per_secGet(), air->Speed__m_per_sec_Calculate());
  EXPECT_GT(speed->Speed__m_per_secGet(), 343);
  EXPECT_LT(speed->Speed__m_per_secGet(), 344);

  // Applying the defaults again brings back the default air and its speed.
  speed->AirTemperature__CSet(-5);
  speed->RelativeHumidity__percentSet(80);
  speed->AirPressure__kPaSet(90);
  // Taken before the defaults return, so that the EXPECT_NE at the end proves the speed really had
  // moved away and was brought back.
  const double cold = speed->Speed__m_per_secGet();
  speed->DefaultsApply();
  EXPECT_EQ(speed->AirTemperature__degrees_CGet(), 20);
  EXPECT_EQ(speed->RelativeHumidity__percentGet(), 0);
  EXPECT_EQ(speed->AirPressure__kPaGet(), 101.325);
  EXPECT_EQ(speed->Speed__m_per_secGet(), air->Speed__m_per_sec_Calculate());
  EXPECT_NE(speed->Speed__m_per_secGet(), cold);

  // The base object has no air to compute from and starts at 0, a value its own setter refuses
  // once the object is ready.
  EXPECT_EQ(airMake<TkyxSonyx_Speed_Base>()->Speed__m_per_secGet(), 0);
}

// --- Ranges ------------------------------------------------------------------------------------

TEST(kyxSonyx_Ambience, AirValuesOutsideTheirRangesAreRefusedAndKept) {
  // The order matters: the enumerators index the arrays stored and now below, which hold
  // temperature, humidity and pressure at 0, 1 and 2.
  enum Which { Temperature, Humidity, Pressure };
  struct Case {
    Which Property;
    double Value;
    const char* Message;  // nullptr: accepted; "": refused, any message
  };
  // NaN compares false with both limits, so a check of the form "below low or above high" would
  // let it pass. It has to be refused like any other bad value, while its message text is left
  // open.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Both ends of each range are inclusive: 45 is accepted and 45.0001 refused. The messages are
  // compared in full, including the \r\n and the way the number is written.
  const Case cases[] = {
      {Temperature, -10, nullptr},
      {Temperature, 45, nullptr},
      {Temperature, 45.0001,
       "Value 45.0001 is not a valid air temperature in °C\r\nThe calculation is valid only in range of -10°C to 45°C"},
      {Temperature, -10.5,
       "Value -10.5 is not a valid air temperature in °C\r\nThe calculation is valid only in range of -10°C to 45°C"},
      {Temperature, nan, ""},
      {Humidity, 0, nullptr},
      {Humidity, 100, nullptr},
      {Humidity, 100.5,
       "Value 100.5 is not a valid relative humidity in %\r\nThe calculation is valid only in range of 0% to 100%"},
      {Humidity, -1,
       "Value -1 is not a valid relative humidity in %\r\nThe calculation is valid only in range of 0% to 100%"},
      {Pressure, 87, nullptr},
      {Pressure, 108, nullptr},
      {Pressure, 86.9,
       "Value 86.9 is not a valid air pressure in kPa\r\nThe calculation is valid only in range of 87kPa to 108kPa"},
      {Pressure, 108.1,
       "Value 108.1 is not a valid air pressure in kPa\r\nThe calculation is valid only in range of 87kPa to 108kPa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Property) + ": " + std::to_string(c.Value));
    // Straight on the air conditions, and through a speed object.
    for (const bool viaSpeed : {false, true}) {
      // New objects for each run, so a value accepted in one case cannot serve as the starting
      // point of the next.
      auto air = airMake<TkyxSonyx_AirConditions>();
      auto speed = airMake<TkyxSonyx_Speed_ByAirConditions>();
      const double speedBefore = speed->Speed__m_per_secGet();
      // The write is wrapped so that the same call can run under EXPECT_NO_THROW for accepted
      // values and inside the try block for refused ones.
      auto set = [&] {
        switch (c.Property) {
          case Temperature:
            viaSpeed ? speed->AirTemperature__degrees_CSet(c.Value) : air->Temperature__degrees_CSet(c.Value);
            break;
          case Humidity:
            viaSpeed ? speed->RelativeHumidity__percentSet(c.Value) : air->RelativeHumidity__percentSet(c.Value);
            break;
          case Pressure:
            viaSpeed ? speed->AirPressure__kPaSet(c.Value) : air->Pressure__kPaSet(c.Value);
            break;
        }
      };
      // On the speed route the values are read from the air conditions the speed object owns, not
      // through its forwarding getters, so the checks see what is really held.
      TkyxSonyx_AirConditions* target = viaSpeed ? speed->AirConditionsGet() : air.get();
      const double stored[] = {target->Temperature__degrees_CGet(), target->RelativeHumidity__percentGet(),
                               target->Pressure__kPaGet()};
      if (c.Message == nullptr) {
        EXPECT_NO_THROW(set());
        const double now[] = {target->Temperature__degrees_CGet(), target->RelativeHumidity__percentGet(),
                              target->Pressure__kPaGet()};
        EXPECT_EQ(now[c.Property], c.Value);
        if (viaSpeed) {
          // Compared with a fresh calculation instead of asking for a different speed, because an
          // accepted value may equal the default, as humidity 0 does.
          EXPECT_EQ(speed->Speed__m_per_secGet(), target->Speed__m_per_sec_Calculate());
        }
        continue;
      }
      // A try block, not EXPECT_THROW, because the message has to be read. ADD_FAILURE does not
      // throw, so the checks after the block run even when the value was wrongly accepted; an
      // exception of another type is not caught here and fails the test.
      try {
        set();
        ADD_FAILURE() << "accepted";
      } catch (const EkyxCalculation_RangeError& e) {
        if (*c.Message != '\0') {
          EXPECT_EQ(std::string(e.Message()), c.Message);
        }
      }
      // All three values are checked, not just the one written: a refused write must leave the
      // whole air as it was, and the speed with it.
      EXPECT_EQ(target->Temperature__degrees_CGet(), stored[0]);
      EXPECT_EQ(target->RelativeHumidity__percentGet(), stored[1]);
      EXPECT_EQ(target->Pressure__kPaGet(), stored[2]);
      EXPECT_EQ(speed->Speed__m_per_secGet(), speedBefore);
    }
  }
}

TEST(kyxSonyx_Ambience, ASpeedOfZeroOrLessIsRefusedWhileReady) {
  auto speed = airMake<TkyxSonyx_Speed_Base>();
  // Set before the listener is attached, so this change is not recorded. 340 also differs from the
  // starting 0, which makes a wrongly stored 0 visible.
  speed->Speed__m_per_secSet(340);
  airListener listener(speed.get());
  struct Case {
    double Value;
    const char* Message;
  };
  for (const Case& c : {Case{0, "Value 0 is not a valid speed"}, Case{-1.5, "Value -1.5 is not a valid speed"},
                        Case{std::numeric_limits<double>::quiet_NaN(), nullptr}}) {
    try {
      speed->Speed__m_per_secSet(c.Value);
      ADD_FAILURE() << c.Value << " accepted";
    } catch (const ERangeError& e) {
      // The NaN case has no message to compare; for it only the exception type and the kept speed
      // count.
      if (c.Message != nullptr) {
        EXPECT_EQ(std::string(e.Message()), c.Message);
      }
    }
    EXPECT_EQ(speed->Speed__m_per_secGet(), 340) << c.Value;
  }
  // The three refused writes must not have been announced, so the exception has to come before any
  // notification.
  EXPECT_TRUE(listener.Names.empty());

  // A change is announced once; the same value again is none.
  speed->Speed__m_per_secSet(0.5);
  speed->Speed__m_per_secSet(0.5);
  // Comparing the whole list checks the name and also that two equal writes gave exactly one
  // entry.
  EXPECT_EQ(listener.Names, std::vector<std::string>{"Speed__m_per_sec"});
  EXPECT_EQ(speed->Speed__m_per_secGet(), 0.5);
}

// --- The speed that follows its air ------------------------------------------------------------

TEST(kyxSonyx_Ambience, AChangeOfTheAirThroughEitherObjectRecomputesTheSpeedAtOnce) {
  struct Case {
    const char* What;
    const char* OwnName;  // the name the speed object announces the change under
    // A plain function pointer is enough because the lambdas capture nothing. Each writes a value
    // that differs from the default (30 against 20, 70 against 0, 90 against 101.325), since an
    // equal value would change and announce nothing.
    void (*Set)(TkyxSonyx_Speed_ByAirConditions*);
  };
  const Case cases[] = {
      {"temperature on the speed object", "AirTemperature__degrees_C",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->AirTemperature__degrees_CSet(30); }},
      {"temperature on the air", "AirTemperature__degrees_C",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->AirConditionsGet()->Temperature__degrees_CSet(30); }},
      {"humidity on the speed object", "RelativeHumidity__percent",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->RelativeHumidity__percentSet(70); }},
      {"humidity on the air", "RelativeHumidity__percent",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->AirConditionsGet()->RelativeHumidity__percentSet(70); }},
      {"pressure on the speed object", "AirPressure__kPa",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->AirPressure__kPaSet(90); }},
      {"pressure on the air", "AirPressure__kPa",
       [](TkyxSonyx_Speed_ByAirConditions* s) { s->AirConditionsGet()->Pressure__kPaSet(90); }},
      {"temperature through the published property", "AirTemperature__degrees_C",
       [](TkyxSonyx_Speed_ByAirConditions* s) { SetFloatProp(s, GetPropInfo(s, "AirTemperature__degrees_C"), 30); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    auto speed = airMake<TkyxSonyx_Speed_ByAirConditions>();
    // Read before the write so that the EXPECT_NE below proves a recomputation took place. No call
    // to recompute stands between the write and the check, so the setter itself has to trigger it,
    // even when it is called on the owned air.
    const double before = speed->Speed__m_per_secGet();
    airListener listener(speed.get());
    c.Set(speed.get());
    EXPECT_NE(speed->Speed__m_per_secGet(), before);
    EXPECT_EQ(speed->Speed__m_per_secGet(), speed->AirConditionsGet()->Speed__m_per_sec_Calculate());
    // CountOf is given the speed object as sender. One entry for the speed and one for the changed
    // air property come from it; the relayed one from the air makes the total of three checked
    // below.
    EXPECT_EQ(listener.CountOf("Speed__m_per_sec", speed.get()), 1);
    EXPECT_EQ(listener.CountOf(c.OwnName, speed.get()), 1);
    // The air's own announcement is relayed as it came.
    EXPECT_EQ(listener.Names.size(), 3u);

    // The same value again changes and announces nothing.
    listener.Names.clear();
    c.Set(speed.get());
    EXPECT_TRUE(listener.Names.empty());
  }
}

TEST(kyxSonyx_Ambience, WritingAirConditionsCopiesThemIntoTheOwnedOnes) {
  auto speed = airMake<TkyxSonyx_Speed_ByAirConditions>();
  // The pointer is kept from before the write. Finding the same pointer afterwards shows that the
  // values were copied in and that the caller's object was not adopted, so air remains owned by
  // this test.
  TkyxSonyx_AirConditions* owned = speed->AirConditionsGet();
  auto air = airMake<TkyxSonyx_AirConditions>();
  // These three are limits of their ranges, so copying them also shows that the inclusive ends
  // survive the write.
  air->Temperature__degrees_CSet(-10);
  air->RelativeHumidity__percentSet(100);
  air->Pressure__kPaSet(108);
  speed->AirConditionsSet(air.get());
  EXPECT_EQ(speed->AirConditionsGet(), owned);
  EXPECT_EQ(owned->Temperature__degrees_CGet(), -10);
  EXPECT_EQ(owned->RelativeHumidity__percentGet(), 100);
  EXPECT_EQ(owned->Pressure__kPaGet(), 108);
  EXPECT_EQ(speed->Speed__m_per_secGet(), air->Speed__m_per_sec_Calculate());
}

// --- Assignment --------------------------------------------------------------------------------

TEST(kyxSonyx_Ambience, AssigningASpeedObjectCopiesTheSpeedThenTheAir) {
  auto source = airMake<TkyxSonyx_Speed_ByAirConditions>();
  // Each value differs from its default, so one that Assign skipped would show up in dest as 20, 0
  // or 101.325.
  source->AirTemperature__degrees_CSet(35);
  source->RelativeHumidity__percentSet(40);
  source->AirPressure__kPaSet(95);

  auto dest = airMake<TkyxSonyx_Speed_ByAirConditions>();
  airListener listener(dest.get());
  dest->Assign(source.get());
  EXPECT_EQ(dest->AirTemperature__degrees_CGet(), 35);
  EXPECT_EQ(dest->RelativeHumidity__percentGet(), 40);
  EXPECT_EQ(dest->AirPressure__kPaGet(), 95);
  EXPECT_EQ(dest->Speed__m_per_secGet(), source->Speed__m_per_secGet());
  // The object must be ready again after Assign, because the range check on the speed applies only
  // in that state.
  EXPECT_EQ(dest->State(), kyxposReady);
  // At least one, not exactly one: the speed is copied and then follows the air, so the number of
  // announcements during an assignment is not fixed here.
  EXPECT_GE(listener.CountOf("Speed__m_per_sec", dest.get()), 1);

  // Air conditions assign their three values; a plain speed its speed.
  auto airCopy = airMake<TkyxSonyx_AirConditions>();
  airCopy->Assign(source->AirConditionsGet());
  EXPECT_EQ(airCopy->Temperature__degrees_CGet(), 35);
  EXPECT_EQ(airCopy->RelativeHumidity__percentGet(), 40);
  EXPECT_EQ(airCopy->Pressure__kPaGet(), 95);
  auto plain = airMake<TkyxSonyx_Speed_Base>();
  // The source is the richer type and the destination only has a speed, so Assign has to accept it
  // and take over the speed alone.
  plain->Assign(source.get());
  EXPECT_EQ(plain->Speed__m_per_secGet(), source->Speed__m_per_secGet());
}

TEST(kyxSonyx_Ambience, AssignmentTakesValuesAsTheyAre) {
  // A plain speed of 0 (as loaded) is copied without a range check.
  auto source = airMake<TkyxSonyx_Speed_Base>();
  auto dest = airMake<TkyxSonyx_Speed_Base>();
  // A new source already holds 0, so the destination gets another value first; otherwise a copy
  // that did nothing would pass.
  dest->Speed__m_per_secSet(340);
  // Writing 0 through the setter of a ready object raises ERangeError, so this passes only if
  // Assign does not go through that check.
  EXPECT_NO_THROW(dest->Assign(source.get()));
  EXPECT_EQ(dest->Speed__m_per_secGet(), 0);
  EXPECT_EQ(dest->State(), kyxposReady);
}

// --- Stored form -------------------------------------------------------------------------------

TEST(kyxSonyx_Ambience, TheSpeedObjectStoresItsAirAndComesBackWithTheSameSpeed) {
  // All three values differ from the defaults of the object they are loaded into, and -7.5, 65 and
  // 99.5 are exact in binary, so exact comparison after a trip through text is fair.
  auto speed = airMake<TkyxSonyx_Speed_ByAirConditions>();
  speed->AirTemperature__degrees_CSet(-7.5);
  speed->RelativeHumidity__percentSet(65);
  speed->AirPressure__kPaSet(99.5);
  for (const bool xml : {true, false}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    test::TTestTempFolder folder;
    const std::string path = folder / (xml ? "speed.xml" : "speed.txt");
    auto loaded = airMake<TkyxSonyx_Speed_ByAirConditions>();
    if (xml) {
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, speed.get(), "", path, "", false);
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, loaded.get(), "", path, "", false);
    } else {
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, speed.get(), "", path, "");
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, "");
    }
    const std::string text = airFileRead(path);
    // These names are the keys of the stored form. Renaming a published property would break the
    // files already saved, and this check would fail.
    for (const char* key : {"AirTemperature__degrees_C", "RelativeHumidity__percent", "AirPressure__kPa"}) {
      EXPECT_NE(text.find(key), std::string::npos) << key;
    }
    EXPECT_EQ(loaded->AirTemperature__degrees_CGet(), -7.5);
    EXPECT_EQ(loaded->RelativeHumidity__percentGet(), 65);
    EXPECT_EQ(loaded->AirPressure__kPaGet(), 99.5);
    // The speed must match the air just loaded, whichever order the values were read in.
    EXPECT_EQ(loaded->Speed__m_per_secGet(), speed->Speed__m_per_secGet());
  }
}

TEST(kyxSonyx_Ambience, LoadingAStoredSpeedOfZeroDoesNotRaise) {
  auto stored = airMake<TkyxSonyx_Speed_Base>();
  // The setter refuses 0 on a ready object, so a file holding 0 cannot be produced directly. A
  // distinctive valid speed is saved and its digits are then replaced in the text.
  stored->Speed__m_per_secSet(12345.5);
  test::TTestTempFolder folder;
  const std::string path = airStoredEdited(stored.get(), folder, "12345.5", "0");
  ASSERT_FALSE(path.empty());

  auto loaded = airMake<TkyxSonyx_Speed_Base>();
  // Starting from 340 makes the loaded 0 distinguishable from an untouched new object.
  loaded->Speed__m_per_secSet(340);
  EXPECT_NO_THROW(TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, ""));
  EXPECT_EQ(loaded->Speed__m_per_secGet(), 0);
  EXPECT_EQ(loaded->State(), kyxposReady);
  // Once ready again, 0 is refused.
  EXPECT_THROW(loaded->Speed__m_per_secSet(0), ERangeError);
}

TEST(kyxSonyx_Ambience, AStoredAirValueOutOfRangeFailsTheLoadAndLeavesTheSpeedObjectAsItWas) {
  // The speed object's air is written through its owned air conditions,
  // which check their ranges: a damaged file cannot slip a humidity past
  // the speed calculation.
  auto stored = airMake<TkyxSonyx_Speed_ByAirConditions>();
  // 55.25 is within range and can be saved; 150 is above the limit of 100 and can only enter
  // through the edited file.
  stored->RelativeHumidity__percentSet(55.25);
  test::TTestTempFolder folder;
  const std::string path = airStoredEdited(stored.get(), folder, "55.25", "150");
  ASSERT_FALSE(path.empty());

  auto loaded = airMake<TkyxSonyx_Speed_ByAirConditions>();
  // The stored object has the default 20 °C, so a temperature taken from the file before the load
  // failed would replace this 30 and be noticed below.
  loaded->AirTemperature__degrees_CSet(30);
  const double speed = loaded->Speed__m_per_secGet();
  // Unlike the speed of 0 above, an air value out of range stops the load with an exception,
  // because the owned air conditions check it even while loading.
  EXPECT_THROW(TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded.get(), "", path, ""),
               EkyxCalculation_RangeError);
  // 0 is the humidity loaded had before the attempt: neither the bad 150 nor a value clamped to
  // 100 may be left behind.
  EXPECT_EQ(loaded->RelativeHumidity__percentGet(), 0);
  EXPECT_EQ(loaded->AirTemperature__degrees_CGet(), 30);
  EXPECT_EQ(loaded->Speed__m_per_secGet(), speed);
}

}  // namespace kyx
