// Index searches: Find and the sorted searches, FindHarmonics, FindPeaks and
// PeakRange.

#include <gtest/gtest.h>

#include "kyxMathUtilsTestSupport.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using namespace testing_mathutils;

// --- Find --------------------------------------------------------------------------------------------------

TEST(kyxMathUtils_Find, ScanOrderLimitAndText) {
  // The elements above 2 sit at indices 1, 2 and 3. A limit of 2 keeps the first two hits in scan
  // order, so the forward scan gives 1, 2 and the reverse scan gives 3, 2. A MaxLength of 0 sets
  // no limit.
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 3, 5, 3});
  struct TCase {
    TkyxCompareOperation Operation;
    double Reference;
    uint32_t MaxLength;
    bool Reverse;
    std::vector<uint32_t> Expected;
  } cases[] = {
      {kyxcoGreater, 2, 0, false, {1, 2, 3}}, {kyxcoGreater, 2, 2, false, {1, 2}},
      {kyxcoGreater, 2, 2, true, {3, 2}},     {kyxcoGreaterOrEqual, 3, 0, false, {1, 2, 3}},
      {kyxcoLess, 3, 0, false, {0}},          {kyxcoLessOrEqual, 3, 0, true, {3, 1, 0}},
      {kyxcoEqual, 3, 1, true, {3}},          {kyxcoGreater, 5, 0, false, {}},
  };
  for (const TCase& c : cases) {
    // Source, reference, operation, limit and direction are all fixed at creation, so each case
    // needs a new expression.
    IRef<IkyxExpression_VectorOfCardinal> found =
        TkyxExpression_Find_VectorOfCardinal::CoCreate(x, c.Reference, c.Operation, c.MaxLength, c.Reverse);
    EXPECT_EQ(Values(found), c.Expected) << found->OperatorGet();
    EXPECT_EQ(found->ValueDimentionGet(), static_cast<int32_t>(c.Expected.size()));
    EXPECT_EQ(found->IsEmptyGet(), c.Expected.empty());
  }
  EXPECT_EQ(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 2, kyxcoGreater, 2, true)->OperatorGet(),
            "Find{=k[i] | (x[k[i]] > 2), (i<=2), Rev.}");
  // With a limit of 0 the text shows the length of the source, here 4, and a forward scan leaves
  // out the "Rev." mark.
  EXPECT_EQ(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 0.5, kyxcoLessOrEqual, 0, false)->OperatorGet(),
            "Find{=k[i] | (x[k[i]] <= 0.5), (i<=4)}");
  // Nothing found: the shared empty index vector.
  EXPECT_TRUE(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 9, kyxcoGreater, 0, false)->ValueGet()->IsEmptyGet());
}

TEST(kyxMathUtils_Find, EqualityToleranceAndNaN) {
  // Against the reference 1, an offset of 5e-13 lies within the tolerance and 2e-12 lies outside
  // it, so indices 0 and 2 match and index 1 does not.
  IRef<IkyxExpression_VectorOfDouble> x = V({1 + 5e-13, 1 + 2e-12, 1, std::nan(""), 1e-13});
  EXPECT_EQ(Values(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 1, kyxcoEqual, 0, false)),
            (std::vector<uint32_t>{0, 2}));
  // Near zero the tolerance is absolute: 1e-12.
  EXPECT_EQ(Values(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 0, kyxcoEqual, 0, false)),
            (std::vector<uint32_t>{4}));
  // Each number here is below 1e300, so the only index left out is 3, the NaN, which fails an
  // ordered comparison just as it fails equality.
  EXPECT_EQ(Values(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 1e300, kyxcoLess, 0, false)),
            (std::vector<uint32_t>{0, 1, 2, 4}));
}

TEST(kyxMathUtils_Find, Refusals) {
  IRef<IkyxExpression_VectorOfDouble> x = V({1, 2});
  // A limit above the source length is refused: 3 against two elements.
  EXPECT_THROW(TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 0, kyxcoLess, 3, false), EAssertionFailed);
  EXPECT_THROW(
      TkyxExpression_Find_VectorOfCardinal::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), 0, kyxcoLess, 0, false),
      EAssertionFailed);
  // The checked statement spans both creation and ValueGet, so it does not fix which of the two
  // raises the error for an empty source.
  EXPECT_THROW(
      TkyxExpression_Find_VectorOfCardinal::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 0, kyxcoLess, 0, false)
          ->ValueGet(),
      EkyxExpression_NotSupported);
  // The exception is caught by hand because EXPECT_THROW checks only the type, and the message
  // matters here too. FAIL catches the case where nothing is thrown.
  try {
    TkyxExpression_Find_VectorOfCardinal::CoCreate(x, 0, static_cast<TkyxCompareOperation>(7), 0, false);
    FAIL() << "an invalid operation was accepted";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("Invalid CompareOperation"), std::string::npos) << e.Message();
  }
}

TEST(kyxMathUtils_Find, SortedSearches) {
  // The ascending search returns the first position whose value is at least the reference. For 2.5
  // that is index 2, holding 3. For 5 there is none, so the result is false and the index is set
  // to 0.
  const double ascending[] = {1, 2, 3, 4};
  struct TCase {
    double Reference;
    bool Found;
    intptr_t Index;
  } ascCases[] = {{2.5, true, 2}, {5, false, 0}, {0, true, 0}, {4, true, 3}, {2, true, 1}, {1, true, 0}};
  for (const TCase& c : ascCases) {
    // Starting from -1 shows that the search writes the index even when it finds nothing, since
    // the expected value is then 0.
    intptr_t index = -1;
    EXPECT_EQ(TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_SortedAsc_GreaterOrEqual(c.Reference, ascending,
                                                                                             index, 4),
              c.Found)
        << c.Reference;
    EXPECT_EQ(index, c.Index) << c.Reference;
  }
  intptr_t index = -1;
  // With a length of 0 the search reports nothing found. The index is left unchecked here.
  EXPECT_FALSE(TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_SortedAsc_GreaterOrEqual(1, ascending, index, 0));

  // The mirrored search returns the first position whose value is at most the reference: 6 gives
  // index 2, holding 5, and 10 already matches at index 0. For 0 nothing qualifies, and again the
  // index ends as 0.
  const double descending[] = {9, 7, 5, 3, 1};
  TCase descCases[] = {{6, true, 2}, {0, false, 0}, {10, true, 0}, {1, true, 4}, {3, true, 3}};
  for (const TCase& c : descCases) {
    index = -1;
    EXPECT_EQ(
        TkyxExpression_Find_VectorOfCardinal::CalculateBuffer_SortedDesc_LessOrEqual(c.Reference, descending, index, 5),
        c.Found)
        << c.Reference;
    EXPECT_EQ(index, c.Index) << c.Reference;
  }
}

// --- FindHarmonics -----------------------------------------------------------------------------------------

TEST(kyxMathUtils_FindHarmonics, CentresAndTexts) {
  // All bins have the same power and the deviation is 0, so the results are the bare centres: 2, 5
  // and 8, since the next one, 11, lies outside the 10 bins.
  std::vector<TkyxComplexRecord> bins(10, TkyxComplexRecord{1, 0});
  IRef<IkyxExpression_VectorOfComplex> spectrum =
      TkyxExpression_VectorOfComplex::Assign("s", TkyxVectorOfComplex::CoCreate(bins));
  IRef<IkyxExpression_VectorOfCardinal> all =
      TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 2, 3, 0, 0, kyxduFixed);
  EXPECT_EQ(all->ValueDimentionGet(), 3);
  EXPECT_EQ(Values(all), (std::vector<uint32_t>{2, 5, 8}));
  // The text repeats the requested count of 0, which sets no limit, and not the three centres
  // actually found.
  EXPECT_EQ(all->OperatorGet(), "FindHarmonics{(I)|I>=2; dI=3; n<=0; deviation<=0; deviationtype=0}");
  // A requested count of 2 drops the third centre, although bin 8 would still fit.
  IRef<IkyxExpression_VectorOfCardinal> two =
      TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 2, 3, 2, 0.5, kyxduRelative);
  EXPECT_EQ(two->ValueDimentionGet(), 2);
  EXPECT_EQ(two->OperatorGet(), "FindHarmonics{(I)|I>=2; dI=3; n<=2; deviation<=0.5; deviationtype=1}");

  // When the step divides the distance to the end, the last centre still
  // lies below the dimension: 1, 4, 7 in 10 bins.
  IRef<IkyxExpression_VectorOfCardinal> fromOne =
      TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 1, 3, 0, 0, kyxduFixed);
  EXPECT_EQ(Values(fromOne), (std::vector<uint32_t>{1, 4, 7}));
  // A start on the last bin is valid and yields that one centre.
  EXPECT_EQ(Values(TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 9, 1, 0, 0, kyxduFixed)),
            (std::vector<uint32_t>{9}));

  // Creation refuses a step of 0, a start equal to the dimension, and a null vector of centres.
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 2, 0, 0, 0, kyxduFixed),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, 10, 1, 0, 0, kyxduFixed),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(
                   spectrum, IRef<IkyxExpression_VectorOfCardinal>(), 0, kyxduFixed),
               EAssertionFailed);
}

TEST(kyxMathUtils_FindHarmonics, WindowAndTies) {
  // Powers: bins 4 and 6 equal and above bin 5.
  std::vector<TkyxComplexRecord> bins = {{0, 0}, {0, 0}, {0, 0}, {0, 0}, {3, 0},
                                         {1, 1}, {0, 3}, {0, 0}, {9, 9}, {0, 0}};
  IRef<IkyxExpression_VectorOfComplex> spectrum =
      TkyxExpression_VectorOfComplex::Assign("s", TkyxVectorOfComplex::CoCreate(bins));
  // The window around centre 5 is 4..6 with powers 9, 2 and 9, so the lower of the two equal bins
  // wins. Bin 8 is its own maximum. Centre 0 is accepted although a deviation of 1 would reach
  // below the first bin.
  IRef<IkyxExpression_VectorOfCardinal> refined =
      TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, I({5, 8, 0}), 1, kyxduFixed);
  EXPECT_EQ(refined->OperatorGet(), "FindHarmonics{deviation<=1; deviationtype=0}");
  EXPECT_EQ(Values(refined), (std::vector<uint32_t>{4, 8, 0}));
  // A deviation of 0 shrinks each window to its centre, so 5 stays even though both neighbours are
  // stronger.
  EXPECT_EQ(Values(TkyxExpression_FindHarmonics_VectorOfCardinal::CoCreate(spectrum, I({5, 8}), 0, kyxduFixed)),
            (std::vector<uint32_t>{5, 8}));

  // The buffer kernels on magnitudes: equal neighbours of the centre.
  const double magnitude[] = {0, 0, 0, 0, 2, 1, 2, 0, 0, 0};
  const double flat[] = {0, 0, 0, 0, 2, 2, 2, 0, 0, 0};
  // Calculate_Buffer takes its centres from an array, while Calculate_Buffer2 derives them from a
  // start and a step. With one centre at 5 both search the window 4..6.
  const uint32_t centre[] = {5};
  // 99 lies outside the 10 bins, so a kernel that wrote nothing would be noticed.
  uint32_t out = 99;
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(magnitude, 10, centre, &out, 1, 1, kyxduFixed);
  EXPECT_EQ(out, 4u);
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(magnitude, 10, 5, 1, &out, 1, 1, kyxduFixed);
  EXPECT_EQ(out, 4u);
  // On three equal values the kernel with listed centres returns the lowest index of the window,
  // not the centre.
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(flat, 10, centre, &out, 1, 1, kyxduFixed);
  EXPECT_EQ(out, 4u);
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(flat, 10, 5, 1, &out, 1, 1, kyxduFixed);
  EXPECT_EQ(out, 5u);  // the centre wins ties

  // Relative windows: 10 % around 40 is 36..44.
  std::vector<double> ramp(60, 0.0);
  // The larger value stands at 35, one bin before the window. A window starting one bin too early
  // would return 35 instead of 43.
  ramp[35] = 9;
  ramp[43] = 5;
  const uint32_t forty[] = {40};
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(ramp.data(), 60, forty, &out, 1, 0.1, kyxduRelative);
  EXPECT_EQ(out, 43u);
  // The centres are 20 and 40. The window 18..22 holds only zeros, so the first centre stays at
  // 20, while the second moves to 43 as before.
  uint32_t outs[2];
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(ramp.data(), 60, 20, 20, outs, 2, 0.1,
                                                                   kyxduRelative);
  EXPECT_EQ(outs[0], 20u);
  EXPECT_EQ(outs[1], 43u);
  // This kernel asserts on a relative deviation of exactly 1.0, and on a negative fixed one.
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(ramp.data(), 60, 20, 20, outs, 2, 1.0,
                                                                                kyxduRelative),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(ramp.data(), 60, 20, 20, outs, 2, -1,
                                                                                kyxduFixed),
               EAssertionFailed);
  // A relative deviation above 1 puts the window's start below 0.
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(ramp.data(), 60, forty, &out, 1, 1.5,
                                                                               kyxduRelative),
               ERangeError);
  EXPECT_THROW(TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(ramp.data(), 60, forty, &out, 1, 1,
                                                                               static_cast<TkyxDeviationType>(5)),
               EkyxCaseExpressionNotHandled);
  // A count of 0 centres is an error for the kernel, not an empty result.
  EXPECT_THROW(
      TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer(ramp.data(), 60, forty, &out, 0, 1, kyxduFixed),
      EIntOverflow);
}

// --- FindPeaks -----------------------------------------------------------------------------------------------

TEST(kyxMathUtils_FindPeaks, PeaksNeedKRisingAndKFallingNeighbours) {
  // The result can hold at most the sample count div (2K+1) peaks, so the length of the input
  // matters as well as its shape. Six samples with K = 1 leave room for two peaks, five for only
  // one.
  struct TCase {
    std::vector<double> Values;
    uint32_t K;
    double Threshold;
    std::vector<uint32_t> Expected;
  } cases[] = {
      {{0, 2, 0, 3, 1, 0}, 1, 0, {1, 3}},
      {{0, 2, 0, 3, 1, 0}, 1, 2, {3}},                           // equal to the threshold: no peak
      {{0, 2, 0, 3, 1}, 1, 0, {1}},                              // capacity 5 div 3 = 1
      {{0, 2, 2, 0, 1, 0}, 1, 0, {2, 4}},                        // a flat top counts at its last sample
      {{0, 2, 0, 3}, 2, 0, {}},                                  // fewer than 2K+1 samples
      {{0, 1, 2, 3, 2, 1, 0, 5, 0, 1}, 2, 0, {3}},               // the narrow peak lacks neighbours
      {{-5, -5, 1, -5, -5, 0, 1, 2, 3, 2, 1, 0}, 2, 0, {2, 8}},  // a level step counts as rise and fall
      {{-5, 1, -5, -6, -2, -3, -4}, 3, 0, {1}},                  // narrow, but alone below the threshold
      {{-5, 1, -5, -6, 0.5, -3, -4}, 3, 0, {}},                  // narrow, with a neighbour above the threshold
      {{0, 1, 2, 3, 4, 5}, 1, 0, {}},                            // still rising at the end
  };
  for (const TCase& c : cases) {
    IRef<IkyxExpression_VectorOfCardinal> peaks =
        TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(V(c.Values), c.K, c.Threshold);
    EXPECT_EQ(Values(peaks), c.Expected) << peaks->OperatorGet();
    // The dimension must equal the number of peaks found, not the larger capacity estimate.
    EXPECT_EQ(peaks->ValueDimentionGet(), static_cast<int32_t>(c.Expected.size()));
  }
  EXPECT_EQ(TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(V({1, 2, 3}), 2, 0.5)->OperatorGet(),
            "{i| v[i]>=0.5 & v[i-K]<..<v[i-1]<=v[i]>=v[i+1]...>v[i+K], K=2}");
  // K = 0 is refused, since a peak needs at least one neighbour on each side.
  EXPECT_THROW(TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(V({1, 2, 3}), 0, 0.5), EAssertionFailed);
  // With K = 3 each peak takes up seven samples, and 100 div 7 is 14.
  EXPECT_EQ(TkyxExpression_FindPeaks_VectorOfCardinal::MaxCountEstimate(100, 3), 14);
}

TEST(kyxMathUtils_FindPeaks, KernelStopsAtTheLimit) {
  // The peaks stand at indices 1, 3, 5 and 7, each with one lower neighbour on both sides.
  const double x[] = {0, 2, 0, 3, 0, 4, 0, 5, 0};
  uint32_t peaks[4] = {};
  uint32_t count = 0;
  // The limit of 2 is below the four peaks present, so the scan keeps the first two and drops the
  // later ones without an error.
  TkyxExpression_FindPeaks_VectorOfCardinal::Calculate_Buffer(x, 9, peaks, 2, count, 1, 0);
  EXPECT_EQ(count, 2u);
  EXPECT_EQ(peaks[0], 1u);
  EXPECT_EQ(peaks[1], 3u);
  // The count still holds 2 from the call before. Finding index 7 in slot 3 shows that the kernel
  // starts again from 0 and does not append.
  TkyxExpression_FindPeaks_VectorOfCardinal::Calculate_Buffer(x, 9, peaks, 4, count, 1, 0);
  EXPECT_EQ(count, 4u);
  EXPECT_EQ(peaks[3], 7u);
}

TEST(kyxMathUtils_FindPeaks, AgainstScipyWithOneNeighbour) {
  const TReferenceCase& ref = Reference("findpeaks_k1");
  IRef<IkyxExpression_VectorOfCardinal> peaks =
      TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(V(ref.at("input")), 1, ref.at("threshold")[0]);
  // The reference data are doubles, so the indices are widened for the comparison. Each uint32_t
  // has an exact double, so nothing is lost by it.
  std::vector<double> found;
  for (uint32_t index : Values(peaks)) found.push_back(index);
  EXPECT_EQ(found, ref.at("peaks"));
}

// --- PeakRange --------------------------------------------------------------------------------------------------

TEST(kyxMathUtils_PeakRange, HillAroundAPeak) {
  // From the peak at 3 the range walks outwards while the values do not rise. On the left it stops
  // at index 1, since 3 lies above 1. On the right it crosses the level pair 4, 4 and stops at
  // index 5, before the 6.
  IRef<IkyxExpression_VectorOfCardinal> range =
      TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(V({3, 1, 2, 5, 4, 4, 6}), 3);
  EXPECT_EQ(range->OperatorGet(), "PeakRange{Peak:=3}");
  EXPECT_EQ(range->ValueDimentionGet(), 2);
  EXPECT_EQ(Values(range), (std::vector<uint32_t>{1, 5}));
  // A peak on the first or last sample has only one slope, so the range begins or ends at the peak
  // itself.
  EXPECT_EQ(Values(TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(V({5, 4, 3}), 0)),
            (std::vector<uint32_t>{0, 2}));
  EXPECT_EQ(Values(TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(V({1, 2, 3}), 2)),
            (std::vector<uint32_t>{0, 2}));
  // Two samples are too few for the expression. With three samples a peak index of 3 is one past
  // the end and gives a range error instead of an assertion.
  EXPECT_THROW(TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(V({1, 2}), 0), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_PeakRange_VectorOfCardinal::CoCreate(V({1, 2, 3}), 3)->ValueGet(), ERangeError);
}

TEST(kyxMathUtils_PeakRange, KernelOfSeveralPeaks) {
  // The hills share the valley at index 3. Going left from the peak at 5, the values 2 and 1 would
  // take index 3 in again, but the first hill already owns it.
  const double x[] = {0, 1, 3, 1, 2, 4, 2, 1, 0, 5};
  const uint32_t peaks[] = {2, 5};
  uint32_t indices[10];
  uint32_t count = 0;
  TkyxExpression_PeakRange_VectorOfCardinal::Calculate_Buffer(x, 10, peaks, 2, indices, 10, count);
  // First hill 0..3; the second may not reach back past it: 4..8.
  EXPECT_EQ(std::vector<uint32_t>(indices, indices + count), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5, 6, 7, 8}));
  // A limit of 9 is refused although the two hills yield exactly nine indices, so room for the
  // bare result is not enough here.
  EXPECT_THROW(TkyxExpression_PeakRange_VectorOfCardinal::Calculate_Buffer(x, 10, peaks, 2, indices, 9, count),
               EAssertionFailed);
  // Index 10 is the first one past the ten samples.
  const uint32_t outside[] = {10};
  EXPECT_THROW(TkyxExpression_PeakRange_VectorOfCardinal::Calculate_Buffer(x, 10, outside, 1, indices, 10, count),
               EAssertionFailed);
}

}  // namespace
}  // namespace kyx
