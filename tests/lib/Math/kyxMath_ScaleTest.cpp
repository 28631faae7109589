/*
 * Checks a family of scale functions, mainly conversions to and from decibels, made by static
 * factories and used through a shared interface. Reference values from a text file are looked up
 * by key and compared in double and single precision. Further tests require the buffer operations
 * to give exactly what the single-value call gives, and pin down the floors, NaN handling, ident
 * texts, extra interfaces and rejected parameters. Several scales replace inputs below a minimum
 * with a fixed level, and much of the edge testing concerns which side of that minimum an input
 * falls on.
 */
#include "lib/Math/kyxMath_Scale.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// The scales of the reference file by their keys (see tests/reference/make_scales.py).
IRef<IkyxScaleFunc> ScaleOfKey(const std::string& AKey) {
  // Holds factories instead of finished scales, so each lookup makes a new object. The parameters
  // are part of the key, and a key in the reference file has to match one here exactly.
  static const std::map<std::string, std::function<IRef<IkyxScaleFunc>()>> factories = {
      {"None", [] { return TkyxScaleFunc::None(); }},
      {"Abs", [] { return TkyxScaleFunc::Abs(); }},
      {"Sqr", [] { return TkyxScaleFunc::Sqr(); }},
      {"Sqrt", [] { return TkyxScaleFunc::Sqrt(); }},
      {"Ln", [] { return TkyxScaleFunc::Ln(); }},
      {"Radians_To_Degrees", [] { return TkyxScaleFunc::Radians_To_Degrees(); }},
      {"Degrees_To_Radians", [] { return TkyxScaleFunc::Degrees_To_Radians(); }},
      {"Radians_To_MilliSeconds", [] { return TkyxScaleFunc::Radians_To_MilliSeconds(); }},
      {"dB_to_dBV_By1kW", [] { return TkyxScaleFunc::dB_to_dBV_By1kW(); }},
      {"dB_by_Twenty", [] { return TkyxScaleFunc::dB_by_Twenty(); }},
      {"dB_by_Ten", [] { return TkyxScaleFunc::dB_by_Ten(false); }},
      {"dB_by_Ten_Trim", [] { return TkyxScaleFunc::dB_by_Ten(true); }},
      {"From_dB_by_Twenty", [] { return TkyxScaleFunc::From_dB_by_Twenty(); }},
      {"dBSPL_by_94", [] { return TkyxScaleFunc::dBSPL_by_94(); }},
      {"dB_Amp_2e-5", [] { return TkyxScaleFunc::dB(2e-5, false, false, 0.0, 0.0); }},
      {"dB_Pow_1e-12_Trim", [] { return TkyxScaleFunc::dB(1e-12, true, true, 1e-20, -200.0); }},
      {"Magnitude_to_dBSPL_0.0_16", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 16); }},
      {"Magnitude_to_dBSPL_-40.5_24", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(-40.5, 24); }},
      {"Magnitude_to_dBSPL_12.0_32", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(12.0, 32); }},
  };
  auto it = factories.find(AKey);
  // An unknown key gives an empty reference, which the caller has to check before using it.
  if (it == factories.end()) return {};
  return it->second();
}

struct TScaleReferenceCase {
  std::string Key;
  bool Single;
  double Input;
  double Expected;
};

// Lines with fewer than four fields are skipped. A missing file gives an empty vector, which the
// caller detects by the number of cases.
std::vector<TScaleReferenceCase> ScaleReferenceCases() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/scales_reference.txt");
  std::vector<TScaleReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string key, precision, input, expected;
    if (!(fields >> key >> precision >> input >> expected)) continue;
    // Only "r4" selects single precision; other words mean double. The numbers are read as text
    // and converted by strtod, which also accepts nan and inf.
    cases.push_back({key, precision == "r4", std::strtod(input.c_str(), nullptr),
                     std::strtod(expected.c_str(), nullptr)});
  }
  return cases;
}

// Two computations of a logarithm differ by a few units in the last place;
// NaN (the square root of a negative number, say) must stay NaN.
void ScaleExpectNear(double AActual, double AExpected, const std::string& AWhat) {
  if (std::isnan(AExpected)) {
    EXPECT_TRUE(std::isnan(AActual)) << AWhat;
    return;
  }
  // The tolerance below would itself be infinite here and would accept any finite result, so
  // infinity is compared exactly.
  if (std::isinf(AExpected)) {
    EXPECT_EQ(AActual, AExpected) << AWhat;
    return;
  }
  // Relative for magnitudes above 1 and absolute below: an expected 200 allows 2e-10, an expected
  // 0.001 allows 1e-12.
  EXPECT_NEAR(AActual, AExpected, 1e-12 * std::max(1.0, std::fabs(AExpected))) << AWhat;
}

TEST(kyxMath_Scale, EveryScaleMatchesTheNumpyReference) {
  const std::vector<TScaleReferenceCase> cases = ScaleReferenceCases();
  ASSERT_GT(cases.size(), 400u) << "reference file missing or short";
  std::map<std::string, int> perKey;
  for (const TScaleReferenceCase& c : cases) {
    IRef<IkyxScaleFunc> scale = ScaleOfKey(c.Key);
    // Fatal, because the reference is dereferenced right after.
    ASSERT_TRUE(scale) << "unknown scale key " << c.Key;
    const std::string what = c.Key + (c.Single ? " r4 " : " r8 ") + std::to_string(c.Input);
    if (c.Single) {
      float value = static_cast<float>(c.Input);
      scale->Scale_r4(value);
      // f is computed in double and rounded once: the same float, or its
      // neighbour when the double results straddle a rounding boundary (or
      // differ by the double tolerance where a difference of logarithms
      // cancels near 0).
      const float expected = static_cast<float>(c.Expected);
      if (std::isnan(expected)) {
        EXPECT_TRUE(std::isnan(value)) << what;
      } else {
        // The gap to the next float towards zero, about 1.9e-6 for 20. For an expected 0 the gap
        // is 0, and the double tolerance takes over.
        const double floatUlp = std::fabs(std::nextafter(expected, 0.0f) - expected);
        EXPECT_NEAR(value, expected, std::max(floatUlp, 1e-12 * std::max(1.0, std::fabs(c.Expected)))) << what;
      }
    } else {
      ScaleExpectNear(scale->ScaleValue(c.Input), c.Expected, what);
    }
    ++perKey[c.Key];
  }
  // Equals the number of keys in the factory table. Unknown keys have already stopped the test, so
  // this proves that each factory was exercised at least once.
  EXPECT_EQ(perKey.size(), 19u);
}

// The buffer operations run the same function: in place, into a second
// buffer, into the same buffer given twice, and in single precision.
TEST(kyxMath_Scale, BufferOperationsAgreeWithTheSingleValue) {
  // The values lie on both sides of the -192 dB floor of dB_by_Twenty, which is near 2.51e-10:
  // 1e-12 and 0 fall below it, while 3e-10 gives about -190.5.
  const std::vector<double> source = {1e-12, 0.5, 1.0, 2.0, 10.0, 1234.5, 3e-10, 0.0};
  for (IRef<IkyxScaleFunc> scale :
       {TkyxScaleFunc::dB_by_Twenty(), TkyxScaleFunc::dB_by_Ten(true), TkyxScaleFunc::Sqr(), TkyxScaleFunc::None(),
        TkyxScaleFunc::Magnitude_to_dBSPL(-3.0, 24), TkyxScaleFunc::Ln()}) {
    SCOPED_TRACE(scale->IdentGet());
    std::vector<double> inPlace = source;
    scale->Scale(inPlace.data(), static_cast<int32_t>(inPlace.size()));
    // The prefill differs from the expected results, so an element that was not written would
    // show.
    std::vector<double> dest(source.size(), -7.0);
    scale->Scale(source.data(), dest.data(), static_cast<int32_t>(source.size()));
    std::vector<double> same = source;
    scale->Scale(same.data(), same.data(), static_cast<int32_t>(same.size()));
    std::vector<float> single(source.begin(), source.end());
    scale->Scale_r4(single.data(), static_cast<int32_t>(single.size()));
    for (size_t i = 0; i < source.size(); ++i) {
      const double one = scale->ScaleValue(source[i]);
      EXPECT_EQ(inPlace[i], one) << i;
      EXPECT_EQ(dest[i], one) << i;
      EXPECT_EQ(same[i], one) << i;
      // The reference input is narrowed to float first, because the buffer held the rounded value;
      // 1e-12, for one, has no exact float.
      EXPECT_EQ(single[i], static_cast<float>(scale->ScaleValue(static_cast<float>(source[i])))) << i;
    }
  }
}

TEST(kyxMath_Scale, CountOfZeroOrBelowTouchesNothing) {
  IRef<IkyxScaleFunc> scale = TkyxScaleFunc::dB_by_Twenty();
  double values[2] = {10.0, 100.0};
  double dest[2] = {-1.0, -1.0};
  float singles[2] = {10.0f, 100.0f};
  scale->Scale(values, 0);
  scale->Scale(values, -3);
  scale->Scale(values, dest, 0);
  scale->Scale_r4(singles, 0);
  EXPECT_EQ(values[0], 10.0);
  EXPECT_EQ(dest[0], -1.0);
  EXPECT_EQ(singles[0], 10.0f);
  // A count of 1 shows that the calls above did nothing because of their count, and that the scale
  // stops there: 10 becomes 20, while 100 stays instead of becoming 40.
  scale->Scale(values, 1);
  EXPECT_DOUBLE_EQ(values[0], 20.0);
  EXPECT_EQ(values[1], 100.0);
}

struct TEdgeCase {
  const char* Name;
  // Called once per row when the row is checked, so no scale object is shared between rows.
  std::function<IRef<IkyxScaleFunc>()> Make;
  double Input;
  double Expected;
  double Tolerance;  // 0: exact
};

TEST(kyxMath_Scale, FloorsAndSpecialInputs) {
  // The most negative finite double: 10^(x/20) is far too small for a double, so the result has to
  // be exactly 0.
  const double lowest = -1.7976931348623157e308;
  // The level given below a minimum need not continue the formula. With minimum 1e-3 and level
  // -33, the input 1e-3 gives 10·log10(1e-3) = -30, but 1e-4 gives -33, not -40. dBSPL_by_94 gives
  // 0 for 4e-15, yet about -192 for 5e-15, and Ln of 1e-13 gives about -708.4 although the true
  // logarithm is about -29.9. Magnitude_to_dBSPL scales by 2^(bits-1) - 1, so an input of 1 gives
  // 20·log10(32767) at 16 bits and 0 at 2 bits.
  const TEdgeCase cases[] = {
      {"dB_by_Twenty of 1", [] { return TkyxScaleFunc::dB_by_Twenty(); }, 1.0, 0.0, 0},
      {"dB_by_Twenty of 0", [] { return TkyxScaleFunc::dB_by_Twenty(); }, 0.0, -192.0, 0},
      {"dB_by_Twenty of 1e-12", [] { return TkyxScaleFunc::dB_by_Twenty(); }, 1e-12, -192.0, 0},
      {"dB_by_Twenty of -5", [] { return TkyxScaleFunc::dB_by_Twenty(); }, -5.0, -192.0, 0},
      {"dB_by_Twenty of 10", [] { return TkyxScaleFunc::dB_by_Twenty(); }, 10.0, 20.0, 1e-13},
      {"dB_by_Ten trimmed of 0", [] { return TkyxScaleFunc::dB_by_Ten(true); }, 0.0, -192.0, 0},
      {"dB_by_Ten trimmed of 100", [] { return TkyxScaleFunc::dB_by_Ten(true); }, 100.0, 20.0, 1e-13},
      {"dB_by_Ten untrimmed of 0", [] { return TkyxScaleFunc::dB_by_Ten(false); }, 0.0,
       -std::numeric_limits<double>::infinity(), 0},
      {"dB amplitude re 2e-5 of 2e-5", [] { return TkyxScaleFunc::dB(2e-5, false, false, 0, 0); }, 2e-5, 0.0, 1e-13},
      {"dB amplitude re 2e-5 of 1", [] { return TkyxScaleFunc::dB(2e-5, false, false, 0, 0); }, 1.0,
       93.97940008672037, 1e-12},
      {"dB power trimmed below minimum", [] { return TkyxScaleFunc::dB(1.0, true, true, 1e-3, -33.0); }, 1e-4, -33.0,
       0},
      {"dB power trimmed at minimum", [] { return TkyxScaleFunc::dB(1.0, true, true, 1e-3, -33.0); }, 1e-3, -30.0,
       1e-12},
      {"From_dB_by_Twenty of lowest", [] { return TkyxScaleFunc::From_dB_by_Twenty(); }, lowest, 0.0, 0},
      {"From_dB_by_Twenty of -INF", [] { return TkyxScaleFunc::From_dB_by_Twenty(); },
       -std::numeric_limits<double>::infinity(), 0.0, 0},
      {"From_dB_by_Twenty of 20", [] { return TkyxScaleFunc::From_dB_by_Twenty(); }, 20.0, 10.0, 1e-14},
      {"From_dB_by_Twenty of -20", [] { return TkyxScaleFunc::From_dB_by_Twenty(); }, -20.0, 0.1, 1e-16},
      {"dBSPL_by_94 of 1", [] { return TkyxScaleFunc::dBSPL_by_94(); }, 1.0, 94.0, 0},
      {"dBSPL_by_94 of 0", [] { return TkyxScaleFunc::dBSPL_by_94(); }, 0.0, 0.0, 0},
      {"dBSPL_by_94 of 4e-15", [] { return TkyxScaleFunc::dBSPL_by_94(); }, 4e-15, 0.0, 0},
      {"dBSPL_by_94 of 5e-15", [] { return TkyxScaleFunc::dBSPL_by_94(); }, 5e-15, 20 * std::log10(5e-15) + 94, 1e-12},
      {"Ln of 0", [] { return TkyxScaleFunc::Ln(); }, 0.0, -708.3964185322641, 1e-12},
      {"Ln of 1e-13", [] { return TkyxScaleFunc::Ln(); }, 1e-13, -708.3964185322641, 1e-12},
      {"Ln of 1", [] { return TkyxScaleFunc::Ln(); }, 1.0, 0.0, 0},
      {"Magnitude 0 dB 16 bit of 1", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 16); }, 1.0,
       20 * std::log10(32767.0), 1e-12},
      {"Magnitude 0 dB 16 bit of 0", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 16); }, 0.0, -192.0, 0},
      {"Magnitude 0 dB 2 bit of 1", [] { return TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 2); }, 1.0, 0.0, 1e-15},
      {"Radians_To_MilliSeconds of 1", [] { return TkyxScaleFunc::Radians_To_MilliSeconds(); }, 1.0,
       -1570.7963267948965, 0},
      {"dB_to_dBV_By1kW of 100", [] { return TkyxScaleFunc::dB_to_dBV_By1kW(); }, 100.0, 10.0, 0},
      {"Sqrt of -1", [] { return TkyxScaleFunc::Sqrt(); }, -1.0, std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const TEdgeCase& c : cases) {
    const double actual = c.Make()->ScaleValue(c.Input);
    // NaN is handled first because it equals nothing, not even itself. Infinite results use
    // tolerance 0 and so go through the exact comparison.
    if (std::isnan(c.Expected)) EXPECT_TRUE(std::isnan(actual)) << c.Name;
    else if (c.Tolerance == 0) EXPECT_EQ(actual, c.Expected) << c.Name;
    else EXPECT_NEAR(actual, c.Expected, c.Tolerance) << c.Name;
  }
}

// Just below a floor the floor value comes out; from the floor on, the
// formula, which gives the floor level there.
TEST(kyxMath_Scale, FloorBoundaries) {
  IRef<IkyxScaleFunc> twenty = TkyxScaleFunc::dB_by_Twenty();
  // This is 10^(-192/20), about 2.51e-10. Its last bit matters, because the first check takes the
  // double directly below it, and a different rounding could put that value on the other side of
  // the floor.
  const double ampMin = std::exp(std::log(10.0) / 20.0 * -192.0);
  EXPECT_EQ(twenty->ScaleValue(std::nextafter(ampMin, 0.0)), -192.0);
  EXPECT_NEAR(twenty->ScaleValue(ampMin), -192.0, 1e-10);
  // The expected rise is about 0.00087 dB, far above the tolerance, so a scale still stuck at the
  // floor would fail.
  EXPECT_NEAR(twenty->ScaleValue(ampMin * 1.0001), -192.0 + 20 * std::log10(1.0001), 1e-9);

  IRef<IkyxScaleFunc> ten = TkyxScaleFunc::dB_by_Ten(true);
  // For power the factor is 10 instead of 20, so the same -192 dB lies at 10^(-19.2), about
  // 6.3e-20.
  const double powMin = std::pow(10.0, -19.2);
  EXPECT_EQ(ten->ScaleValue(std::nextafter(powMin, 0.0)), -192.0);
  EXPECT_NEAR(ten->ScaleValue(powMin), -192.0, 1e-10);
  EXPECT_NEAR(ten->ScaleValue(1e-19), -190.0, 1e-10);
}

// A NaN is below no floor: it comes out as NaN instead of a made-up level
// or a failure in the middle of a buffer.
TEST(kyxMath_Scale, NaNPassesThroughTheFloorScales) {
  // The result depends on how a floor is tested: x < minimum is false for NaN and lets it through,
  // whereas !(x >= minimum) would turn it into the floor level.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (IRef<IkyxScaleFunc> scale :
       {TkyxScaleFunc::dB_by_Twenty(), TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 16), TkyxScaleFunc::dBSPL_by_94(),
        TkyxScaleFunc::dB_by_Ten(true), TkyxScaleFunc::dB(1.0, false, true, 1e-6, -120.0)}) {
    // The NaN stands between two equal inputs, so equal outer results show that it did not disturb
    // the element after it.
    double values[3] = {10.0, nan, 10.0};
    scale->Scale(values, 3);
    EXPECT_TRUE(std::isnan(values[1])) << scale->IdentGet();
    EXPECT_EQ(values[0], values[2]) << scale->IdentGet();
  }
}

// Idents are descriptions, not unique keys. The reference is printed with nine decimals, so 1e-12
// appears as 0.000000000; {p} marks a power scale, and trimming leaves no trace in the text.
TEST(kyxMath_Scale, Idents) {
  const std::pair<IRef<IkyxScaleFunc>, std::string> cases[] = {
      {TkyxScaleFunc::None(), "None"},
      {TkyxScaleFunc::Abs(), "Abs"},
      {TkyxScaleFunc::Sqr(), "Sqr"},
      {TkyxScaleFunc::Sqrt(), "Sqrt"},
      {TkyxScaleFunc::Ln(), "Ln"},
      {TkyxScaleFunc::Radians_To_Degrees(), "Radians_To_Degrees"},
      {TkyxScaleFunc::Degrees_To_Radians(), "Degrees_To_Radians"},
      {TkyxScaleFunc::Radians_To_MilliSeconds(), "Radians_To_MilliSeconds"},
      {TkyxScaleFunc::dB_to_dBV_By1kW(), "dB to dBV by 1kW"},
      {TkyxScaleFunc::dB_by_Ten(true), "dB_by_Ten"},
      {TkyxScaleFunc::dB_by_Twenty(), "dB_by_Twenty"},
      {TkyxScaleFunc::From_dB_by_Twenty(), "From_dB_by_Twenty"},
      {TkyxScaleFunc::dBSPL_by_94(), "dBSPL_by_94"},
      {TkyxScaleFunc::dB(2e-5, false, false, 0, 0), "dB-re-0.000020000"},
      {TkyxScaleFunc::dB(1e-12, true, true, 0, 0), "dB{p}-re-0.000000000"},
      {TkyxScaleFunc::dB(1.5, true, false, 0, 0), "dB{p}-re-1.500000000"},
      {TkyxScaleFunc::Magnitude_to_dBSPL(-40.5, 24), "Magnitude_to_dBSPL(Sensitivity:-40.5 dB; Granularity: 24)"},
      {TkyxScaleFunc::Magnitude_to_dBSPL(0.1, 16), "Magnitude_to_dBSPL(Sensitivity:0.1 dB; Granularity: 16)"},
  };
  for (const auto& [scale, ident] : cases) EXPECT_EQ(scale->IdentGet(), ident);
}

TEST(kyxMath_Scale, FactoriesMakeNewObjectsWithTheirExtraInterfaces) {
  IRef<IkyxScaleFunc> a = TkyxScaleFunc::dB_by_Twenty();
  IRef<IkyxScaleFunc> b = TkyxScaleFunc::dB_by_Twenty();
  // Both references are still held, so the addresses cannot match through reuse of freed memory.
  EXPECT_NE(a.get(), b.get());

  IRef<IkyxScale_dBSPL> spl = TkyxScaleFunc::Magnitude_to_dBSPL(-6.5, 24).As<IkyxScale_dBSPL>();
  ASSERT_TRUE(spl);
  EXPECT_EQ(spl->Granularity__BitsGet(), 24);
  EXPECT_EQ(spl->Sensitivity__dBGet(), -6.5);
  IRef<IkyxScale_dBSPL_by_Ref> byRef = TkyxScaleFunc::dBSPL_by_94().As<IkyxScale_dBSPL_by_Ref>();
  ASSERT_TRUE(byRef);
  EXPECT_EQ(byRef->Reference__dBGet(), 94.0);
  // Asking for an interface that the scale lacks gives an empty reference, not an exception.
  EXPECT_FALSE(a.As<IkyxScale_dBSPL>());
  EXPECT_FALSE(a.As<IkyxScale_dBSPL_by_Ref>());
}

TEST(kyxMath_Scale, InvalidConstructionFailsTheConsistencyCheck) {
  // A level relative to a zero or negative reference has no real logarithm.
  EXPECT_THROW(TkyxScaleFunc::dB(0.0, false, false, 0, 0), EAssertionFailed);
  EXPECT_THROW(TkyxScaleFunc::dB(-1.0, true, false, 0, 0), EAssertionFailed);
  // One bit would make the full-scale value 2^0 - 1 = 0, which leaves no usable logarithm; 2 bits
  // is the smallest size used above.
  EXPECT_THROW(TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 1), EAssertionFailed);
  EXPECT_THROW(TkyxScaleFunc::Magnitude_to_dBSPL(0.0, 0), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
