/*
 * Tests the numeric helpers: compensated sums, deviation and statistics calculators, small scalar
 * functions and the output slot of a running window. Expected values come from three sources:
 * small cases worked by hand, random data whose exact sum is kept in 128-bit integers, and a
 * reference file read by FuncLoadReference. Exact comparison is used where the arithmetic has no
 * rounding or the rounding itself is under test. Elsewhere the tolerance is derived from the unit
 * roundoff and the size of the data, so a change to the data may need a new bound.
 */
#include "lib/Math/kyxMath_Func.h"

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// This is 2^-53, the largest relative error of one correctly rounded addition; the bounds below
// are multiples of it.
constexpr double kUlp = std::numeric_limits<double>::epsilon() / 2;  // unit roundoff

// The true value a compensated sum stands for (Value - Residual), in extended
// precision so that the residual is not rounded away again.
long double TrueValue(TkyxSum_Compensated ASum) {
  return static_cast<long double>(ASum.Value) - static_cast<long double>(ASum.Residual);
}

// --- Compensated sum ------------------------------------------------------

TEST(kyxMath_Func_SumCompensated, TenTimesPointOneIsExactlyOne) {
  TkyxSum_Compensated sum = 0.0;
  double plain = 0.0;
  for (int i = 0; i < 10; ++i) {
    sum = sum + 0.1;
    plain += 0.1;
  }
  EXPECT_EQ(sum.Value, 1.0);
  EXPECT_EQ(plain, 0.9999999999999999);  // what the compensation is for
  EXPECT_EQ(static_cast<double>(sum), 1.0);
}

// Doubles near 1e16 are 2 apart, so adding 1 is a tie that rounds back to 1e16 and the plain sum
// never moves. The compensated sum holds the lost 1 as Residual -1; the next step then adds 1 -
// (-1) = 2, which does register. An even number of additions therefore ends exactly.
TEST(kyxMath_Func_SumCompensated, ManyOnesAfterABigValueAreNotLost) {
  TkyxSum_Compensated sum = 1e16;
  double plain = 1e16;
  for (int i = 0; i < 10000; ++i) {
    sum = sum + 1.0;
    plain += 1.0;
  }
  EXPECT_EQ(sum.Value, 1e16 + 10000.0);
  EXPECT_EQ(plain, 1e16);
}

TEST(kyxMath_Func_SumCompensated, SubtractingIsAddingTheNegation) {
  TkyxSum_Compensated sum = 1e16;
  for (int i = 0; i < 1000; ++i) sum = sum - 1.0;
  EXPECT_EQ(sum.Value, 1e16 - 1000.0);
}

// Residual is subtracted from the next addend: y = 3 - 0.25 = 2.75. The sum rounds to t = 1e16 +
// 2, and the new Residual is 2 - 2.75 = -0.75, meaning that 0.75 is still to be added.
TEST(kyxMath_Func_SumCompensated, OneStepFollowsTheKahanFormula) {
  TkyxSum_Compensated a;
  a.Residual = 0.25;
  a.Value = 1e16;
  const TkyxSum_Compensated r = a + 3.0;
  const double y = 3.0 - 0.25;
  const double t = 1e16 + y;
  EXPECT_EQ(r.Value, t);
  EXPECT_EQ(r.Residual, (t - 1e16) - y);
}

// Random data whose exact sum is known: a large first value followed by many
// small ones of both signs and widely varying size. Every value is a
// multiple of 2^-30 below 2^61, so the sum is exact in 128-bit fixed point.
struct TExactData {
  std::vector<double> Values;
  double ExactSum = 0.0;  // correctly rounded
  double AbsSum = 0.0;    // sum of |x|, for the error bound
};

// Builds the data from a seed and sums it twice: as integers for the exact result and as
// magnitudes for the error bound. ACount includes the large first value.
TExactData MakeIllConditioned(uint32_t ASeed, int ACount) {
  std::mt19937_64 rng(ASeed);
  std::uniform_int_distribution<int64_t> mantissa(1, (int64_t(1) << 40) - 1);
  std::uniform_int_distribution<int> exponent(-30, -20);
  std::uniform_int_distribution<int> bigExponent(50, 60);
  TExactData d;
  // Lies between 2^50 and 2^61, while the later values stay below 2^20, so each small addition
  // loses low bits in a plain sum.
  d.Values.push_back(std::ldexp(1.0 + std::ldexp(double(mantissa(rng)), -40), bigExponent(rng)));
  for (int i = 1; i < ACount; ++i) {
    const double v = std::ldexp(double(mantissa(rng)), exponent(rng));
    // About one value in three is negated, so the small values partly cancel but still drift
    // upwards.
    d.Values.push_back(rng() % 3 == 0 ? -v : v);
  }
  __int128 exact = 0;
  long double absSum = 0;
  for (double v : d.Values) {
    // Scaling by 2^30 makes each value a whole number, so the cast drops nothing. The scaled
    // values stay below 2^91, which leaves ample room in 128 bits.
    exact += static_cast<__int128>(std::ldexp(v, 30));
    absSum += std::fabs(static_cast<long double>(v));
  }
  // The conversion to double is the single rounding step; scaling back by a power of two is exact.
  d.ExactSum = std::ldexp(static_cast<double>(exact), -30);
  d.AbsSum = static_cast<double>(absSum);
  return d;
}

// Distance from the magnitude of AValue to the next larger double, for example 2 for 1e16 and for
// -1e16.
double UlpOf(double AValue) { return std::nextafter(std::fabs(AValue), INFINITY) - std::fabs(AValue); }

// The parameter is the seed for MakeIllConditioned.
class kyxMath_Func_SumCompensatedRandom : public ::testing::TestWithParam<uint32_t> {};

TEST_P(kyxMath_Func_SumCompensatedRandom, StaysWithinAnUlpOfTheExactSum) {
  const TExactData d = MakeIllConditioned(GetParam(), 30000);
  TkyxSum_Compensated sum = 0.0;
  double plain = 0.0;
  for (double v : d.Values) {
    sum = sum + v;
    plain += v;
  }
  const double kahanError = std::fabs(sum.Value - d.ExactSum);
  const double plainError = std::fabs(plain - d.ExactSum);
  // The general Kahan bound, and what it gives when one value dominates.
  EXPECT_LE(kahanError, 3 * kUlp * d.AbsSum);
  // Tighter than the check above: the large value makes AbsSum nearly equal to the sum, where 3 *
  // kUlp * AbsSum amounts to between 1.5 and 3 ulps.
  EXPECT_LE(kahanError, UlpOf(d.ExactSum));
  // The data are chosen so that the plain sum is far off; otherwise this test
  // would show nothing.
  EXPECT_GT(plainError, 10 * UlpOf(d.ExactSum));
}

TEST_P(kyxMath_Func_SumCompensatedRandom, PartialSumsCombineToTheWholeSum) {
  const TExactData d = MakeIllConditioned(GetParam(), 9001);
  std::vector<TkyxSum_Compensated> parts(7, TkyxSum_Compensated(0.0));
  // Deals the values out in turn, so the large one, at index 0, lands in part 0.
  for (size_t i = 0; i < d.Values.size(); ++i) parts[i % parts.size()] = parts[i % parts.size()] + d.Values[i];
  // The part holding the large value comes last, so the others' lost parts
  // must survive the sum-of-sums steps.
  TkyxSum_Compensated total = 0.0;
  // The condition tests k before decrementing it, so the body sees 6 down to 0 and the unsigned
  // index never wraps inside the loop.
  for (size_t k = parts.size(); k-- > 0;) total = total + parts[k];
  EXPECT_LE(std::fabs(total.Value - d.ExactSum), 2 * UlpOf(d.ExactSum));

  // Taking the parts away again leaves (nearly) nothing.
  TkyxSum_Compensated rest = total;
  for (const auto& p : parts) rest = rest - p;
  EXPECT_LE(std::fabs(rest.Value), 4 * UlpOf(d.ExactSum));
}

INSTANTIATE_TEST_SUITE_P(Seeds, kyxMath_Func_SumCompensatedRandom, ::testing::Values(1u, 7u, 42u, 20240611u));

// A sum of sums must count the second sum's lost part with its own sign:
// B = 1e16 + 1 is held as Value 1e16 and Residual -1.
TEST(kyxMath_Func_SumCompensated, AddingASumKeepsItsLostPart) {
  const TkyxSum_Compensated b = TkyxSum_Compensated(1e16) + 1.0;
  ASSERT_EQ(b.Value, 1e16);
  ASSERT_EQ(b.Residual, -1.0);

  const TkyxSum_Compensated c = TkyxSum_Compensated(0.0) + b;
  EXPECT_EQ(TrueValue(c), 1e16L + 1);
  // The lost 1 and the new 1 together make a full step of 2. Had the sign of the lost part been
  // turned, the result would be 1e16.
  EXPECT_EQ((c + 1.0).Value, 1e16 + 2.0);
}

TEST(kyxMath_Func_SumCompensated, SubtractingASumKeepsItsLostPart) {
  // The gap above 1.0 is about 2.2e-16, so adding 1e-16 leaves Value at 1 and the whole addend
  // goes into Residual.
  const TkyxSum_Compensated b = TkyxSum_Compensated(1.0) + 1e-16;  // 1 + 1e-16
  ASSERT_EQ(b.Value, 1.0);
  const TkyxSum_Compensated r = TkyxSum_Compensated(3.0) - b;
  EXPECT_EQ(r.Value, 2.0);
  // Doubles just below 2 are about 2.2e-16 apart and could not show a difference of 1e-16, hence
  // the subtraction in long double before the cast.
  EXPECT_NEAR(static_cast<double>(TrueValue(r) - 2.0L), -1e-16, 1e-18);
}

TEST(kyxMath_Func_SumCompensated, QuotientsAndProductsUseTheValue) {
  TkyxSum_Compensated a;
  a.Residual = 0.5;  // must be ignored
  a.Value = 12.0;
  TkyxSum_Compensated b;
  b.Residual = -3.0;
  b.Value = 4.0;
  // With the residuals counted in, this would be 11.5 / 7 instead of 12 / 4.
  EXPECT_EQ(a / b, 3.0);
  EXPECT_EQ(a / int64_t(8), 1.5);
  EXPECT_EQ(a / 3, 4.0);
  EXPECT_EQ(6.0 / a, 0.5);
  EXPECT_EQ(2.0 * a, 24.0);
  EXPECT_EQ(a * 0.25, 3.0);

  const TkyxSum_Compensated fromDouble = 2.5;
  EXPECT_EQ(fromDouble.Value, 2.5);
  EXPECT_EQ(fromDouble.Residual, 0.0);
}

// --- Deviation and statistics calculators ----------------------------------

TEST(kyxMath_Func_Deviation, EdgeCasesOfCountAndSpread) {
  TkyxDeviationCalculator calc;
  EXPECT_EQ(calc.Count(), 0);
  EXPECT_EQ(calc.Average(), 0.0);
  EXPECT_EQ(calc.StDev(), 0.0);

  // One value has no spread: the n - 1 in the divisor would be 0, so the deviation is defined as
  // 0.
  calc.Add(7.5);
  EXPECT_EQ(calc.Average(), 7.5);
  EXPECT_EQ(calc.StDev(), 0.0);

  const double twoAndFour[] = {2.0, 4.0};
  calc = TkyxDeviationCalculator::Create(twoAndFour, 2);
  EXPECT_EQ(calc.Count(), 2);
  EXPECT_EQ(calc.Average(), 3.0);
  // The squares add up to 20 and the values to 6, so the variance is (20 - 36/2) / (2 - 1) = 2.
  EXPECT_DOUBLE_EQ(calc.StDev(), std::sqrt(2.0));

  calc.Reset();
  EXPECT_EQ(calc.Count(), 0);
  EXPECT_EQ(calc.Average(), 0.0);
}

TEST(kyxMath_Func_Deviation, ReplaceExchangesOneValue) {
  TkyxDeviationCalculator empty;
  // Replacing in an empty calculator must change nothing; otherwise the sums would hold 99 with a
  // count of 0.
  empty.Replace(1.0, 100.0);
  EXPECT_EQ(empty.Count(), 0);
  EXPECT_EQ(empty.Average(), 0.0);

  const double a[] = {1.0, 2.0, 3.0};
  const double b[] = {2.0, 3.0, 4.0};
  TkyxDeviationCalculator replaced = TkyxDeviationCalculator::Create(a, 3);
  replaced.Replace(1.0, 4.0);
  const TkyxDeviationCalculator direct = TkyxDeviationCalculator::Create(b, 3);
  EXPECT_EQ(replaced.Count(), 3);
  // Exact equality is fair here: both calculators hold the small whole numbers 9 and 29 as sum and
  // sum of squares, whatever the order of the steps.
  EXPECT_EQ(replaced.StDev(), direct.StDev());
  EXPECT_EQ(replaced.Average(), direct.Average());
}

// A running window of 50 over 2000 samples: replacing oldest by newest must
// track a calculator rebuilt from the window's current contents.
TEST(kyxMath_Func_Deviation, RunningWindowTracksAFreshCalculation) {
  std::mt19937 rng(5);
  std::normal_distribution<double> dist(3.0, 0.5);
  std::vector<double> samples(2000);
  for (double& s : samples) s = dist(rng);
  const int window = 50;
  TkyxDeviationCalculator running = TkyxDeviationCalculator::Create(samples.data(), window);
  for (size_t i = window; i < samples.size(); ++i) {
    // The value leaving is the one at i - window, so the window now covers i - window + 1 to i,
    // which is where the fresh calculator starts.
    running.Replace(samples[i - window], samples[i]);
    const TkyxDeviationCalculator fresh = TkyxDeviationCalculator::Create(&samples[i - window + 1], window);
    ASSERT_NEAR(running.Average(), fresh.Average(), 1e-13) << i;
    // The deviation gets a looser limit than the average, since it comes from the difference of
    // two larger sums and magnifies what rounding is left after 1950 replacements.
    ASSERT_NEAR(running.StDev(), fresh.StDev(), 1e-11) << i;
  }
}

TEST(kyxMath_Func_Deviation, CountOverflowRaisesAndKeepsTheCalculator) {
  TkyxDeviationCalculator calc;
  calc.Add(1.0);
  // The record is packed with the count first; reaching 2^31 - 1 by adding
  // would take seconds.
  const int32_t almostFull = std::numeric_limits<int32_t>::max();
  // Overwrites the first four bytes of the object, which hold the count. The assertion below
  // guards this layout: if the fields are reordered, the test stops there.
  std::memcpy(reinterpret_cast<unsigned char*>(&calc), &almostFull, sizeof almostFull);
  ASSERT_EQ(calc.Count(), almostFull);
  const double averageBefore = calc.Average();
  EXPECT_THROW(calc.Add(2.0), EIntOverflow);
  // The overflow must be raised before any field changes, so count and average still match their
  // earlier values.
  EXPECT_EQ(calc.Count(), almostFull);
  EXPECT_EQ(calc.Average(), averageBefore);
}

TEST(kyxMath_Func_Statistics, ExtremesStartAtTheFirstValue) {
  TkyxStatisticsCalculator stats;
  EXPECT_EQ(stats.Max(), 0.0);
  EXPECT_EQ(stats.Min(), 0.0);
  // All negative: a maximum that started at 0 would stay 0.
  for (double v : {-5.0, -3.0, -9.0, -4.0}) stats.Add(v);
  EXPECT_EQ(stats.Max(), -3.0);
  EXPECT_EQ(stats.Min(), -9.0);
  EXPECT_EQ(stats.Count(), 4);
  EXPECT_EQ(stats.Average(), -5.25);

  stats.Reset();
  EXPECT_EQ(stats.Count(), 0);
  EXPECT_EQ(stats.Max(), 0.0);
  EXPECT_EQ(stats.Min(), 0.0);
  // After a reset the next value must again set both extremes. A minimum left at 0 would stay
  // below 2.
  stats.Add(2.0);
  EXPECT_EQ(stats.Max(), 2.0);
  EXPECT_EQ(stats.Min(), 2.0);
}

TEST(kyxMath_Func_Statistics, StdErrorAndItsPercentage) {
  const double values[] = {2.0, 4.0};
  const TkyxStatisticsCalculator stats = TkyxStatisticsCalculator::Create(values, 2);
  // The standard error is three times the standard deviation, here 3 * sqrt(2).
  EXPECT_DOUBLE_EQ(stats.StdError(), 3 * std::sqrt(2.0));
  // The percentage relates that error to the average 3, giving about 141.4. The argument is what
  // comes back when the average counts as zero, so it must not appear here.
  EXPECT_DOUBLE_EQ(stats.StdError__Percents(-1.0), std::sqrt(2.0) * 300 / 3.0);

  const double aroundZero[] = {-1.0, 1.0};
  EXPECT_EQ(TkyxStatisticsCalculator::Create(aroundZero, 2).StdError__Percents(-1.0), -1.0);
  // An average below the smallest normal double counts as zero as well.
  const double tiny[] = {1e-310, 1e-310};
  EXPECT_EQ(TkyxStatisticsCalculator::Create(tiny, 2).StdError__Percents(42.0), 42.0);
  const double smallestNormal[] = {std::numeric_limits<double>::min(), std::numeric_limits<double>::min()};
  // The limit itself still counts as zero: the average of these two is exactly the smallest normal
  // double.
  EXPECT_EQ(TkyxStatisticsCalculator::Create(smallestNormal, 2).StdError__Percents(42.0), 42.0);
  // The average is -3, and the percentage uses its magnitude, so it stays positive.
  const double negative[] = {-2.0, -4.0};
  EXPECT_DOUBLE_EQ(TkyxStatisticsCalculator::Create(negative, 2).StdError__Percents(-1.0),
                   std::sqrt(2.0) * 300 / 3.0);
}

struct TReferenceSet {
  std::string Name;
  std::vector<double> Values;
  double Mean = 0, StDev = 0, Min = 0, Max = 0;
};

// Parses with from_chars, which does not depend on the locale. A failed parse is recorded against
// the text and 0 is returned, so loading goes on.
double FuncParseDouble(const std::string& AText) {
  double v = 0;
  const auto res = std::from_chars(AText.data(), AText.data() + AText.size(), v);
  EXPECT_EQ(res.ec, std::errc()) << AText;
  return v;
}

// Reads a file of lines that start with a key. A "set" line opens a new set and has to precede its
// other lines, because those write to the last set; lines with unknown keys are skipped.
std::vector<TReferenceSet> FuncLoadReference() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/statistics_reference.txt");
  EXPECT_TRUE(in.good());
  std::vector<TReferenceSet> sets;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "set") {
      sets.emplace_back();
      words >> sets.back().Name;
    } else if (key == "values") {
      std::string w;
      while (words >> w) sets.back().Values.push_back(FuncParseDouble(w));
    } else if (key == "mean" || key == "stdev" || key == "min" || key == "max") {
      std::string w;
      words >> w;
      const double v = FuncParseDouble(w);
      // The chain of conditions below selects a field and assigns to it directly, which works
      // because its branches are all lvalues of the same type.
      auto& s = sets.back();
      (key == "mean" ? s.Mean : key == "stdev" ? s.StDev : key == "min" ? s.Min : s.Max) = v;
    }
  }
  return sets;
}

TEST(kyxMath_Func_Statistics, MatchesNumpyOnReferenceData) {
  const std::vector<TReferenceSet> sets = FuncLoadReference();
  // Catches a missing or cut file, which would otherwise let the loop below pass without checking
  // much.
  ASSERT_GE(sets.size(), 8u);
  for (const TReferenceSet& s : sets) {
    SCOPED_TRACE(s.Name);
    const auto n = static_cast<int32_t>(s.Values.size());
    const TkyxStatisticsCalculator stats = TkyxStatisticsCalculator::Create(s.Values.data(), n);
    double absMean = 0;
    // The error of the average scales with the mean magnitude, not with the mean: values of both
    // signs can cancel to a small mean while their rounding errors remain.
    for (double v : s.Values) absMean += std::fabs(v) / n;
    EXPECT_EQ(stats.Count(), n);
    EXPECT_EQ(stats.Min(), s.Min);
    EXPECT_EQ(stats.Max(), s.Max);
    EXPECT_NEAR(stats.Average(), s.Mean, 4 * kUlp * absMean);
    // The one-pass formula subtracts two sums of about n*mean^2, so its
    // error grows with mean^2/variance; the compensation keeps the rest near
    // the last bit.
    const double conditioning = (s.Mean * s.Mean) / (s.StDev * s.StDev) + 1;
    // With a mean of 100 and a deviation of 1, conditioning is 10001 and the relative tolerance
    // about 9e-12, most of it from that factor.
    EXPECT_NEAR(stats.StDev(), s.StDev, s.StDev * (8 * kUlp * conditioning + 1e-14));
    EXPECT_DOUBLE_EQ(StandardDeviationOf(s.Values.data(), n), stats.StDev());
  }
}

// --- Scalar helpers ------------------------------------------------------

TEST(kyxMath_Func_Scalar, StandardDeviationCalculateGuards) {
  EXPECT_EQ(StandardDeviationCalculate(10.0, 3.0, 1), 0.0);
  EXPECT_EQ(StandardDeviationCalculate(10.0, 3.0, 0), 0.0);
  EXPECT_EQ(StandardDeviationCalculate(10.0, 3.0, -5), 0.0);
  // Sum of squares below sum^2/n (only possible through rounding or misuse).
  EXPECT_EQ(StandardDeviationCalculate(0.0, 5.0, 2), 0.0);
  // A NaN sum of squares also yields 0 and is not passed on.
  EXPECT_EQ(StandardDeviationCalculate(std::nan(""), 5.0, 2), 0.0);
  // {1, 2, 3}: squares 14, sum 6.
  EXPECT_DOUBLE_EQ(StandardDeviationCalculate(14.0, 6.0, 3), 1.0);
}

TEST(kyxMath_Func_Scalar, IsPowerOfTwo) {
  struct TCase { int64_t N; bool Expected; };
  // Zero and the smallest int64 are the awkward inputs: zero has no bit set, while the smallest
  // int64 has exactly one and must be refused for its sign.
  const TCase cases[] = {{0, false}, {1, true}, {2, true}, {3, false}, {6, false}, {1024, true},
                         {1023, false}, {-4, false}, {std::numeric_limits<int64_t>::min(), false},
                         {int64_t(1) << 62, true}, {std::numeric_limits<int64_t>::max(), false}};
  for (const TCase& c : cases) EXPECT_EQ(IsPowerOfTwo(c.N), c.Expected) << c.N;
}

TEST(kyxMath_Func_Scalar, FFTSizeNormalize) {
  struct TCase { int32_t N; double Divisor; };
  // The count may be a power of two, which is the divisor itself, or a power of two plus one,
  // which stands for twice that power: 513 gives 2 * 512 = 1024 and 5 gives 8. For 2 both readings
  // agree.
  const TCase cases[] = {{1024, 1024}, {513, 1024}, {1, 1}, {2, 2}, {3, 4}, {5, 8},
                         {1 << 30, double(1 << 30)}};
  for (const TCase& c : cases) EXPECT_EQ(FFTSizeNormalize(c.N, 3.0), 3.0 / c.Divisor) << c.N;

  for (int32_t bad : {0, -1, 6, 1000, 1026}) {
    try {
      FFTSizeNormalize(bad, 1.0);
      ADD_FAILURE() << bad;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("Assertion failure (lib/Math/kyxMath_Func"), std::string::npos) << e.Message();
    }
  }
  // 2 * 2^30 points leave the 32-bit range.
  EXPECT_THROW(FFTSizeNormalize((1 << 30) + 1, 1.0), EIntOverflow);
}

TEST(kyxMath_Func_Scalar, ModuloComplement) {
  struct TCase { uint64_t Modulus, Value, Expected; };
  const uint64_t big = std::numeric_limits<uint64_t>::max();
  // The result is what must be added to Value to reach the next multiple of Modulus: 1000 mod 512
  // is 488, so 24 is missing. Values already on a multiple give 0, not Modulus. The cases at the
  // top of the 64-bit range would fail if the sum of both numbers were formed on the way.
  const TCase cases[] = {{512, 1000, 24}, {512, 1024, 0}, {512, 0, 0},  {512, 1, 511},
                         {1, 7, 0},       {big, 1, big - 1}, {big, big, 0}, {3, big, 0}};
  for (const TCase& c : cases) EXPECT_EQ(ModuloComplement(c.Modulus, c.Value), c.Expected) << c.Modulus << " " << c.Value;
  EXPECT_THROW(ModuloComplement(0, 5), EDivByZero);
}

TEST(kyxMath_Func_Scalar, ComplexAbsSqr) {
  EXPECT_EQ(ComplexAbsSqr(TkyxComplexRecord(3.0, -4.0)), 25.0);
  EXPECT_EQ(ComplexAbsSqr(TkyxComplexRecord()), 0.0);
  EXPECT_TRUE(std::isnan(ComplexAbsSqr(TkyxComplexRecord(std::nan(""), 0.0))));
}

TEST(kyxMath_Func_Scalar, DecibelConstants) {
  EXPECT_EQ(K20, std::log(10.0) / 20);
  EXPECT_EQ(K10, std::log(10.0) / 10);
  // K20 turns decibels into the exponent of an amplitude ratio: 20 dB gives exp(ln 10) = 10.
  EXPECT_NEAR(std::exp(20 * K20), 10.0, 1e-14);
}

// --- Running-window output ------------------------------------------------

TEST(kyxMath_Func_Output, FlushesIntoTheBoundFrame) {
  TkyxRunningWindow_Calculator_Output out;
  EXPECT_FALSE(out.IsFrameBound());
  EXPECT_FALSE(out.IsFrameBound2());

  double frame[4] = {};
  float frame2[4] = {};
  out.BindFrame(frame);
  out.BindFrame2(frame2);
  EXPECT_TRUE(out.IsFrameBound());
  EXPECT_TRUE(out.IsFrameBound2());
  out.Value = 0.1;
  out.Flush(2);
  out.Flush2(3);
  EXPECT_EQ(frame[2], 0.1);
  // The second frame holds floats, so the flushed value is narrowed, and the expected value is the
  // float nearest to 0.1.
  EXPECT_EQ(frame2[3], 0.1f);
  EXPECT_EQ(frame[0], 0.0);

  out.Reset();
  EXPECT_FALSE(out.IsFrameBound());
  EXPECT_FALSE(out.IsFrameBound2());
  EXPECT_EQ(out.Value, 0.0);
}

TEST(kyxMath_Func_Output, FlushWithoutFrameIsAnAssertion) {
  TkyxRunningWindow_Calculator_Output out;
  float frame2[1] = {};
  out.BindFrame2(frame2);  // only the single frame is bound
  try {
    out.Flush(0);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Assertion failure (lib/Math/kyxMath_Func.cpp, line "), std::string::npos)
        << e.Message();
  }
  // Reset also unbinds the second frame, so a flush to it that was possible before must now fail.
  out.Reset();
  EXPECT_THROW(out.Flush2(0), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
