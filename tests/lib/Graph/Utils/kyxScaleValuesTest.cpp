#include "lib/Graph/Utils/kyxScaleValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// A display of a fixed number of pixels per unit, linear or per decade.
class TTestAxis : public TObject {
public:
  explicit TTestAxis(double APixelsPerUnit, bool ALogarithmic = false)
      : FPixelsPerUnit(APixelsPerUnit), FLogarithmic(ALogarithmic) {}
  double Distance(double AFrom, double ATo) {
    ++Calls;
    if (FLogarithmic) return std::fabs(std::log10(ATo) - std::log10(AFrom)) * FPixelsPerUnit;
    return std::fabs(ATo - AFrom) * FPixelsPerUnit;
  }
  TkyxScaleValuesDistanceCalculateMethod Method() {
    return TkyxScaleValuesDistanceCalculateMethod::Of(this, &TTestAxis::Distance);
  }
  int Calls = 0;

private:
  double FPixelsPerUnit;
  bool FLogarithmic;
};

std::vector<double> ValuesOf(const TkyxScaleValues& AValues) {
  std::vector<double> result;
  for (int32_t i = 0; i < AValues.Count(); ++i) result.push_back(AValues.Value(i));
  return result;
}

std::vector<double> Multiples(double AFrom, double ATo, double AStep) {
  std::vector<double> result;
  for (double v = AFrom; v <= ATo + AStep / 1000; v += AStep) result.push_back(std::round(v / AStep) * AStep);
  return result;
}

void ExpectValues(const std::vector<double>& AActual, const std::vector<double>& AExpected, const std::string& AWhat) {
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat << ": " << ::testing::PrintToString(AActual);
  for (size_t i = 0; i < AExpected.size(); ++i)
    EXPECT_NEAR(AActual[i], AExpected[i], 1e-9 * std::max(1.0, std::fabs(AExpected[i])))
        << AWhat << " value " << i << ": " << ::testing::PrintToString(AActual);
}

std::vector<double> Concat(std::vector<double> A, const std::vector<double>& B) {
  A.insert(A.end(), B.begin(), B.end());
  return A;
}

struct TLinearCase {
  const char* What;
  double From, To, PixelsPerUnit, DistanceMin;
  bool HalfRange;
  std::vector<double> Expected;
};

TEST(TkyxScaleValuesLinear, RoundNumberTicksFollowTheRoomOnTheDisplay) {
  const std::vector<TLinearCase> cases = {
      {"tens where 40 px fit", 0, 100, 4, 35, false, Multiples(0, 100, 10)},
      {"halves when the tenths do not fit on even spacing", 0, 100, 2, 40, false, {0, 50, 100}},
      {"fives at 50 px per five", 0, 100, 10, 40, false, Multiples(0, 100, 5)},
      {"a reversed range gives the same ascending ticks", 100, 0, 10, 40, false, Multiples(0, 100, 5)},
      // 35 comes from the multiple-of-five rule; 37 stays as the upper end
      // although it lies about 19 px from 35.
      {"ends off the step", -5, 37, 400.0 / 42, 40, false, Concat(Multiples(-5, 35, 5), {37})},
      {"no room inside", 0, 1, 400, 250, false, {0, 1}},
      // At 0.8 px per unit the halves lie exactly 40 px from their
      // neighbours: the even-spacing rule takes them, the half-range rule
      // wants more than the minimum.
      {"halves at the minimum on even spacing", 0, 100, 0.8, 40, false, {0, 50, 100}},
      {"halves of the range need more than the minimum", 0, 100, 0.8, 40, true, {0, 100}},
      {"halves of every step, also walking down", 0, 100, 10, 40, true, Multiples(0, 100, 5)},
      {"a narrow range far from zero", 1e10, 1e10 + 10, 40, 35, false, Multiples(1e10, 1e10 + 10, 1)},
      {"a range of zero length is its end", 3, 3, 10, 40, false, {3}},
  };
  for (const TLinearCase& c : cases) {
    TTestAxis axis(c.PixelsPerUnit);
    auto values = TkyxScaleValues::Create(c.From, c.To, c.DistanceMin, 1, axis.Method(), c.HalfRange);
    ExpectValues(ValuesOf(*values), c.Expected, c.What);
  }
}

// The documented tick lists and 1-2-5 arrays side by side: linear
// distances of a fixed number of pixels per unit, precision 1.
TEST(TkyxScaleValuesDocumented, TickListsAndSeriesArrays) {
  struct TCase {
    const char* What;
    std::function<std::vector<double>()> Make;
    std::vector<double> Expected;
  };
  const auto linear = [](double AFrom, double ATo, double APixelsPerUnit, double ADistanceMin) {
    return [=] {
      TTestAxis axis(APixelsPerUnit);
      return ValuesOf(*TkyxScaleValues::Create(AFrom, ATo, ADistanceMin, 1, axis.Method(), false));
    };
  };
  const auto stepped = [](double AFrom, double ATo, double AStep, double APixelsPerUnit) {
    return [=] {
      TTestAxis axis(APixelsPerUnit);
      return ValuesOf(*TkyxScaleValues::Create_Stepped(AFrom, ATo, AStep, 40, axis.Method()));
    };
  };
  const auto series = [](double AValue, int32_t ACount, TScaleValuesArray125_ValueType AKind) {
    return [=] { return Values125Create(AValue, ACount, AKind); };
  };
  const std::vector<TCase> cases = {
      {"linear 0..100, 4 px per unit, 35 px", linear(0, 100, 4, 35), Multiples(0, 100, 10)},
      {"linear 0..100, 2 px per unit, 40 px", linear(0, 100, 2, 40), {0, 50, 100}},
      {"linear 0..100, 10 px per unit, 40 px", linear(0, 100, 10, 40), Multiples(0, 100, 5)},
      {"linear -5..37, 400/42 px per unit, 40 px", linear(-5, 37, 400.0 / 42, 40),
       Concat(Multiples(-5, 35, 5), {37})},
      {"linear 0..1, 400 px per unit, 250 px", linear(0, 1, 400, 250), {0, 1}},
      {"logarithmic 20..20000 on 500 px, 40 px",
       [] {
         TTestAxis axis(500.0 / 3, true);
         return ValuesOf(*TkyxScaleValues::Create_Log10(20, 20000, 40, axis.Method()));
       },
       {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000}},
      {"stepped -12..27 by 5, 10 px per unit", stepped(-12, 27, 5, 10), {-12, -10, -5, 0, 5, 10, 15, 20, 25, 27}},
      {"stepped -12..27 by 5, 6 px per unit", stepped(-12, 27, 5, 6), {-12, -10, 0, 10, 20, 27}},
      {"stepped 12..37 by 5, 6 px per unit", stepped(12, 37, 5, 6), {12, 20, 30, 37}},
      {"centred multiples 0..10 by 2",
       [] {
         std::vector<double> values;
         TkyxScaleValues::SteppedCenteredGet(0, 10, 2, values);
         return values;
       },
       {0, 2, 4, 6, 8}},
      {"1-2-5 from 37, four, at least", series(37, 4, sva125_Min), {50, 100, 200, 500}},
      {"1-2-5 from 37, four, one step lower", series(37, 4, sva125_PreMin), {20, 50, 100, 200}},
      {"1-2-5 to 37, four, at most", series(37, 4, sva125_Max), {2, 5, 10, 20}},
      {"1-2-5 from 48, four, one step lower", series(48, 4, sva125_PreMin), {50, 100, 200, 500}},
      // A single element at most the value is the largest series value
      // below it, not 0.
      {"1-2-5 to 37, one, at most", series(37, 1, sva125_Max), {20}},
      {"series floors of 37, 50, 0.7 and 1",
       [] { return std::vector<double>{Value125Floor(37), Value125Floor(50), Value125Floor(0.7), Value125Floor(1)}; },
       {20, 50, 0.5, 1}},
  };
  for (const TCase& c : cases) ExpectValues(c.Make(), c.Expected, c.What);
}

TEST(TkyxScaleValuesLinear, ZeroIsNeverNegative) {
  // The multiple of 10 above -0.37 is -0 * 10; a label would show "-0".
  TTestAxis axis(3.7);
  auto values = TkyxScaleValues::Create(-0.37, 12.9, 40, 1, axis.Method(), false);
  ExpectValues(ValuesOf(*values), {-0.37, 0, 12.9}, "ticks");
  EXPECT_FALSE(std::signbit(values->Value(1)));
  auto uniform = TkyxScaleValues::Create2(-0.37, 12.9, 40, 1, axis.Method(), false);
  for (int32_t i = 0; i < uniform->Count(); ++i) {
    if (uniform->Value(i) == 0) {
      EXPECT_FALSE(std::signbit(uniform->Value(i)));
    }
  }
}

TEST(TkyxScaleValuesLinear, LinearDistanceMeasuresInValueUnits) {
  // The 4-px case of the table above measured in units: 35 px are 8.75 units.
  auto values = TkyxScaleValues::Create_LinearDistance(0, 100, 8.75, 0.25, false);
  ExpectValues(ValuesOf(*values), Multiples(0, 100, 10), "distance in units");
}

TEST(TkyxScaleValuesUniform, OneStepOfTheSeriesThatTheDisplayAllows) {
  struct TCase {
    const char* What;
    double From, To, PixelsPerUnit, DistanceMin;
    std::vector<double> Expected;
  };
  const std::vector<TCase> cases = {
      // 400 px for 100 allow 12 intervals: the finest step of at most 12 is 10.
      {"tens", 0, 100, 4, 35, Multiples(0, 100, 10)},
      {"a reversed range gives the same ascending ticks", 100, 0, 4, 35, Multiples(0, 100, 10)},
      // 10 intervals for 42: the step 5 (2 would need 21); 37 lies within
      // one step of 35 and is left out, as is -5, which is a tick already.
      {"fives with an end inside the last step", -5, 37, 400.0 / 42, 40, Multiples(-5, 35, 5)},
      // 99 px allow 3 intervals where the decade step needs 10: the step
      // grows to 50; 99 lies within one step of 50.
      {"a coarser step than the decade", 0, 99, 1, 40, {0, 50}},
      {"hundredths", 0, 1, 1000, 10, Multiples(0, 1, 0.01)},
      {"a range of zero length is its end", -2, -2, 10, 40, {-2}},
      // Ends within one step of a tick stay out: 0.5 and 9.5 beside 1 and 9.
      {"ends beside the ticks", 0.5, 9.5, 40, 40, Multiples(1, 9, 1)},
      // 60 px allow one interval of 50, the step 1: no multiple lies inside,
      // the lower end is added and the upper one lies within a step of it.
      {"a range inside one step", 0.2, 0.8, 100, 50, {0.2}},
  };
  for (const TCase& c : cases) {
    TTestAxis axis(c.PixelsPerUnit);
    auto values = TkyxScaleValues::Create2(c.From, c.To, c.DistanceMin, 1, axis.Method(), false);
    ExpectValues(ValuesOf(*values), c.Expected, c.What);
  }
}

TEST(TkyxScaleValuesLog10, DecadesFirstThenTheMantissasThatFit) {
  // 500 px for three decades.
  TTestAxis axis(500.0 / 3, true);
  const std::vector<double> expected = {20, 50, 100, 200, 500, 1000, 2000, 5000, 10000, 20000};
  auto values = TkyxScaleValues::Create_Log10(20, 20000, 40, axis.Method());
  ExpectValues(ValuesOf(*values), expected, "ascending");

  // A reversed axis lists the same ticks from its start towards its end.
  auto reversed = TkyxScaleValues::Create_Log10(20000, 20, 40, axis.Method());
  ExpectValues(ValuesOf(*reversed), std::vector<double>(expected.rbegin(), expected.rend()), "descending");

  // A crowded first candidate gives its mantissa up for every decade: at
  // 200 px per decade 40 lies 19 px from 50, so 400 is not tried although
  // it would lie 60 px from 200 and the range ends at 450.
  TTestAxis narrow(200, true);
  ExpectValues(ValuesOf(*TkyxScaleValues::Create_Log10(10, 450, 40, narrow.Method())), {10, 20, 50, 100, 200, 450},
               "mantissas given up");

  // Every mantissa: 1000 px per decade leave 30 px between 9 and 10.
  TTestAxis wide(1000, true);
  auto all = TkyxScaleValues::Create_Log10(1, 100, 20, wide.Method());
  ExpectValues(ValuesOf(*all), Concat(Multiples(1, 10, 1), Multiples(20, 100, 10)), "all mantissas");
}

TEST(TkyxScaleValuesLog10, ANarrowRangeTakesLinearTicksAndKeepsItsEnds) {
  // 20..50 at 500 px per decade: the intermediate ticks are the integers
  // (step 1) that a walk from 0 keeps 40 px apart, 1, 2, 3, 4, 5, 7, 9, 11,
  // 14, 17, 21, 26, 32, 39, 47 (dist(a, b) = 500 log10(b / a)), cut to the
  // range, with both ends.
  TTestAxis axis(500, true);
  auto intermediate = TkyxScaleValues::Create_Log10_Intermediate(20, 50, 40, axis.Method());
  ExpectValues(ValuesOf(*intermediate), {20, 21, 26, 32, 39, 47, 50}, "intermediate");
  // The series holds only 20, 30, 40 and 50 there; every intermediate tick
  // it lacks is added.
  auto values = TkyxScaleValues::Create_Log10(20, 50, 40, axis.Method());
  ExpectValues(ValuesOf(*values), {20, 21, 26, 30, 32, 39, 40, 47, 50}, "log10 with intermediate ticks");
  // Ends off the series are inserted: 25..45 has no series value but 30 and 40.
  auto ends = TkyxScaleValues::Create_Log10(25, 45, 1000, axis.Method());
  ExpectValues(ValuesOf(*ends), {25, 30, 45}, "ends");
  ExpectValues(ValuesOf(*TkyxScaleValues::Create_Log10(7, 7, 40, axis.Method())), {7}, "a range of zero length");
}

TEST(TkyxScaleValuesStepped, MultiplesOfTheStepThatAWalkFromZeroChooses) {
  struct TCase {
    const char* What;
    double From, To, Step, PixelsPerUnit;
    std::vector<double> Expected;
  };
  const std::vector<TCase> cases = {
      {"every step", -12, 27, 5, 10, {-12, -10, -5, 0, 5, 10, 15, 20, 25, 27}},
      {"every other step", -12, 27, 5, 6, {-12, -10, 0, 10, 20, 27}},
      {"a range above zero keeps the walk's tens", 12, 37, 5, 6, {12, 20, 30, 37}},
      {"a range below zero", -37, -12, 5, 6, {-37, -30, -20, -12}},
      {"a negative step walks as its magnitude", -12, 27, -5, 6, {-12, -10, 0, 10, 20, 27}},
      // Ends within one pixel of a tick are not added.
      {"ends on ticks", 0, 20, 5, 10, {0, 5, 10, 15, 20}},
  };
  for (const TCase& c : cases) {
    TTestAxis axis(c.PixelsPerUnit);
    auto values = TkyxScaleValues::Create_Stepped(c.From, c.To, c.Step, 40, axis.Method());
    ExpectValues(ValuesOf(*values), c.Expected, c.What);
  }
}

TEST(TkyxScaleValuesStepped, LongWalksDoNotDrift) {
  // 100000 steps of 0.1: a plain running sum drifts by about 2e-8 here, the
  // compensated one stays within one rounding of the multiple.
  TTestAxis axis(10);
  auto values = TkyxScaleValues::Create_Stepped(0, 10000, 0.1, 0.5, axis.Method());
  // 0 to 9999.9; the end 10000 lies only 1 px beyond the last tick.
  ASSERT_EQ(values->Count(), 100000);
  for (int32_t i = 0; i < values->Count(); i += 997) EXPECT_NEAR(values->Value(i), i * 0.1, 2e-12) << i;
  EXPECT_NEAR(values->Value(values->Count() - 1), 9999.9, 2e-12);
}

TEST(TkyxScaleValuesLists, GivenListsAndCentredMultiples) {
  auto given = TkyxScaleValues::Create(std::vector<double>{3, 1, 1, 2});
  ExpectValues(ValuesOf(*given), {3, 1, 1, 2}, "kept as given");
  EXPECT_THROW(given->ValueGet(4), EArgumentOutOfRangeException);
  EXPECT_THROW(given->ValueGet(-1), EArgumentOutOfRangeException);

  std::vector<double> centred;
  TkyxScaleValues::SteppedCenteredGet(0, 10, 2, centred);
  ExpectValues(centred, {0, 2, 4, 6, 8}, "centred");
  TkyxScaleValues::SteppedCenteredGet(-0.15, 0.95, 0.5, centred);
  ExpectValues(centred, {0, 0.5}, "a tenth of a step of slack");
  std::vector<float> centredR4;
  TkyxScaleValues::SteppedCenteredGet(1, 4, 1, centredR4);
  EXPECT_EQ(centredR4, (std::vector<float>{1, 2, 3}));
  TkyxScaleValues::SteppedCenteredGet(5, 1, 1, centred);
  EXPECT_TRUE(centred.empty());
}

TEST(TkyxScaleValuesLists, LabellingPriorityRanksDecadesThenLeadingDigits) {
  // Zero first, the scale's anchor; then 20 and 15 (decade 1), 20 before 15
  // (one significant digit); then 1, 5, 2 in the mantissa order; then 0.3.
  const std::vector<double> values = {0.3, 20, 5, 1, 15, 2, 0};
  const std::vector<int32_t> expected = {6, 1, 4, 3, 2, 5, 0};
  EXPECT_EQ(TkyxScaleValues::SortOrder_125_IndicesGet(values), expected);
  EXPECT_EQ(TkyxScaleValues::SortOrder_125_IndicesGet(std::vector<float>(values.begin(), values.end())), expected);
  // Equal ranks by value; 25 (residual 5) before 27 (7); 0.3 counts as one digit.
  EXPECT_EQ(TkyxScaleValues::SortOrder_125_IndicesGet(std::vector<double>{10, -10, 27, 25, 0.3, 0.30000000000000004}),
            (std::vector<int32_t>{1, 0, 3, 2, 4, 5}));
  // Within 1e-18 of zero counts as zero, whatever the sign; among
  // themselves such values go by value.
  EXPECT_EQ(TkyxScaleValues::SortOrder_125_IndicesGet(std::vector<double>{5e9, 1e-19, 0.5, -1e-20}),
            (std::vector<int32_t>{3, 1, 0, 2}));
  EXPECT_EQ(TkyxScaleValues::SortOrder_125_IndicesGet(std::vector<float>{5e9f, 1e-19f, 0.5f, -1e-20f}),
            (std::vector<int32_t>{3, 1, 0, 2}));
}

TEST(TkyxScaleValuesLists, BrokenPreconditionsFailTheConsistencyCheck) {
  TTestAxis axis(1);
  const TkyxScaleValuesDistanceCalculateMethod none;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"linear without a method", [&] { TkyxScaleValues::Create(0, 1, 10, 1, none, false); }},
      {"linear with no minimum", [&] { TkyxScaleValues::Create(0, 1, 0, 1, axis.Method(), false); }},
      {"uniform with a negative precision", [&] { TkyxScaleValues::Create2(0, 1, 10, -1, axis.Method(), false); }},
      {"log10 below 1e-18", [&] { TkyxScaleValues::Create_Log10(1e-19, 1, 10, axis.Method()); }},
      {"log10 without a method", [&] { TkyxScaleValues::Create_Log10(1, 10, 10, none); }},
      {"intermediate of an empty range", [&] { TkyxScaleValues::Create_Log10_Intermediate(5, 5, 10, axis.Method()); }},
      {"stepped with a step of 0", [&] { TkyxScaleValues::Create_Stepped(0, 1, 0, 10, axis.Method()); }},
      {"stepped with no minimum", [&] { TkyxScaleValues::Create_Stepped(0, 1, 1, 0, axis.Method()); }},
      {"1-2-5 array of 0", [] { Values125Create(0, 4, sva125_Min); }},
      {"1-2-5 array of a negative value", [] { Values125Create(-37, 4, sva125_Max); }},
      {"1-2-5 array of no element", [] { Values125Create(37, 0, sva125_Max); }},
      {"1-2-5 array of an unknown kind", [] { Values125Create(37, 4, static_cast<TScaleValuesArray125_ValueType>(3)); }},
  };
  for (const auto& [what, call] : calls) EXPECT_THROW(call(), EAssertionFailed) << what;
}

TEST(kyxScaleValuesNumberTexts, SeriesFloorsDecimalsAndMasks) {
  struct TFloor {
    double X, Expected;
  };
  for (const TFloor& c : std::vector<TFloor>{{37, 20}, {50, 50}, {0.7, 0.5}, {1, 1}, {1000, 1000}, {9.99, 5}, {0.19, 0.1}})
    EXPECT_DOUBLE_EQ(Value125Floor(c.X), c.Expected) << c.X;

  struct TDigits {
    double X;
    int32_t Expected;
  };
  for (const TDigits& c : std::vector<TDigits>{{0.5, 1}, {0.25, 1}, {0.05, 2}, {250, -2}, {0, 0}, {5e-10, 0}, {7, 0}, {-0.05, 2}})
    EXPECT_EQ(FractionDigitsByValue(c.X), c.Expected) << c.X;

  int32_t digits = 0;
  FractionDigitsMaxGet({0.5, 0.05, 3}, digits);
  EXPECT_EQ(digits, 2);
  FractionDigitsMaxGet({}, digits);
  EXPECT_EQ(digits, -9);
  FractionDigitsMaxGet({2e-9, 1e-12}, digits);  // 1e-12 counts as 0
  EXPECT_EQ(digits, 9);
  FractionDigitsMaxGet({1e12}, digits);
  EXPECT_EQ(digits, -9);

  EXPECT_EQ(FormatMaskByValues({0.5, 0.05}), "#0.00");
  EXPECT_EQ(FormatMaskByValues({100, 250}), "#0.");
  EXPECT_EQ(FormatMaskByDigits(3), "#0.000");
  EXPECT_EQ(FormatMaskByDigits(0), "#0.");

  EXPECT_EQ(FloatToStrByDigits(2.5, 0, true), "2");  // halves to even
  EXPECT_EQ(FloatToStrByDigits(-1234.5, -2, false), "-1234");
  EXPECT_EQ(FloatToStrByDigits(1.5, 3, true), "1.500");
  EXPECT_EQ(FloatToStrByDigits(1.5, 3, false), "1.5");
  EXPECT_EQ(FloatToStrByDigits(0.004, 2, false), "0");
}

TEST(kyxScaleValuesNumberTexts, NearestIntegerIndexTakesTheFirstOfEquallyNear) {
  EXPECT_EQ(NearestIndexGetInt(5, {1, 9, 3, 7}), 2u);
  EXPECT_EQ(NearestIndexGet(5, {1, 9, 3, 7}), 2u);  // 3 and 7 are equally near
  EXPECT_EQ(NearestIndexGetInt(-2147483647 - 1, {2147483647, 0}), 1u);
  // An empty array answers the index 0; only the value lookups fail.
  EXPECT_EQ(NearestIndexGetInt(1, {}), 0u);
  EXPECT_EQ(NearestIndexGet(1, {}), 0u);
  EXPECT_THROW(NearestValueGetInt(1, {}), EAssertionFailed);
  EXPECT_THROW(NearestValueGet(1, {}), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
