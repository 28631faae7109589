/*
 * Checks three reductions of a vector around a list of bins: the average, the Euclidean norm, and
 * the element at the first maximum of a reference vector. A window runs from bin minus deviation
 * to bin plus deviation, both ends included and cut to the vector, and each bin gives one result.
 * Plain vectors are wrapped into expressions, which check their arguments on creation and compute
 * on ValueGet, so the failure tests separate the errors of the two stages. Results are compared
 * with a numpy reference file, with small worked examples and, for the reference pick, with its
 * raw buffer routine.
 */
#include "lib/Math/kyxMathUtils_Multitone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <limits>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Group.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using Doubles = std::vector<double>;
using Bins = std::vector<uint32_t>;

IRef<IkyxExpression_VectorOfDouble> MultitoneVec(const Doubles& AValues, const std::string& AName = "v") {
  return TkyxExpression_VectorOfDouble::Assign(AName, TkyxVectorOfDouble::CoCreate(AValues));
}

IRef<IkyxExpression_VectorOfCardinal> BinsOf(const Bins& AValues) {
  return TkyxExpression_VectorOfCardinal::Assign("bins", TkyxVectorOfCardinal::CoCreate(AValues));
}

// Asking for the value is what runs the calculation, so errors of the computing stage surface here
// and not where the expression was built.
Doubles MultitoneValuesOf(const IRef<IkyxExpression_VectorOfDouble>& AExpression) { return AExpression->ValueGet()->ToArray(); }

// Runs the pick on bare arrays, without expressions, their creation checks or the shared value.
// Only the vector's length is passed on, so AReference must have as many elements as AVector.
Doubles Kernel(const Bins& ABins, const Doubles& AVector, const Doubles& AReference, uint32_t ADeviation) {
  // NaN equals nothing, itself included, so a slot the calculation leaves unwritten fails the
  // comparison instead of passing by chance.
  Doubles result(ABins.size(), std::nan(""));
  TkyxExpression_Group_ByRefMax_VectorOfDouble::Calculate_Buffer(
      ABins.data(), AVector.data(), AReference.data(), result.data(), static_cast<int32_t>(AVector.size()),
      static_cast<int32_t>(ABins.size()), ADeviation);
  return result;
}

// --- The cases numpy computed (tests/reference/make_multitone_bins.py) -------------------------

struct TMultitoneReferenceCase {
  std::string Name;
  // Stays 0, a window of the bin alone, for a case without a deviation line.
  uint32_t Deviation = 0;
  // Keyed by the first word of the line. The test reads vector, reference, bins, avg, norm and
  // byrefmax through at(), which throws if one is absent.
  std::map<std::string, Doubles> Arrays;
};

// Reads one item per line: a key, then its values. A case line opens a new record and the lines
// after it fill that record through cases.back(), so a case line has to come before any deviation
// or array line. Blank lines and # lines are skipped, and end lines carry nothing.
std::vector<TMultitoneReferenceCase> MultitoneReferenceCases() {
  std::vector<TMultitoneReferenceCase> cases;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/multitone_bins_reference.txt");
  // Does not stop the function: without the file the loop reads nothing and the empty list fails
  // the caller's count check.
  EXPECT_TRUE(in.good()) << "multitone_bins_reference.txt missing";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream words(line);
    std::string key;
    words >> key;
    if (key == "case") {
      cases.emplace_back();
      words >> cases.back().Name;
    } else if (key == "deviation") {
      words >> cases.back().Deviation;
    } else if (key != "end") {
      Doubles& values = cases.back().Arrays[key];
      // Words are converted by stod, which throws on text that does not start with a number.
      // Extracting doubles straight from the stream would end the array there without a sign.
      std::string word;
      while (words >> word) values.push_back(std::stod(word));
    }
  }
  return cases;
}

TEST(kyxMathUtils_Multitone, AllThreeReductionsAgreeWithNumpyWindowByWindow) {
  const std::vector<TMultitoneReferenceCase> cases = MultitoneReferenceCases();
  // Has to be fatal: with an empty or shortened list the loop below would check little or nothing
  // and still pass. A case added to the reference file needs this count raised too.
  ASSERT_EQ(cases.size(), 5u);
  for (const TMultitoneReferenceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const Doubles& vector = c.Arrays.at("vector");
    const Doubles& reference = c.Arrays.at("reference");
    Bins bins;
    // The file's arrays are all read as double, which holds every 32-bit integer exactly, so the
    // cast back loses nothing.
    for (double b : c.Arrays.at("bins")) bins.push_back(static_cast<uint32_t>(b));
    const Doubles& avg = c.Arrays.at("avg");
    const Doubles& norm = c.Arrays.at("norm");
    ASSERT_EQ(avg.size(), bins.size());

    IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec(vector, "x");
    IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec(reference, "r");
    IRef<IkyxExpression_VectorOfCardinal> b = BinsOf(bins);
    const Doubles avgActual = MultitoneValuesOf(TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, c.Deviation));
    const Doubles normActual = MultitoneValuesOf(TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, b, c.Deviation));
    const Doubles byRefMax = MultitoneValuesOf(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r, c.Deviation));
    // Fatal, because the loop below indexes the actual results by bin number.
    ASSERT_EQ(avgActual.size(), bins.size());
    ASSERT_EQ(normActual.size(), bins.size());

    // The elements span six decades, so a plain sum is exact only relative
    // to the largest element of its window.
    double largest = 0.0;
    // Taken over the whole vector, so the bound for the average is the same absolute one for all
    // its windows. Elements of opposite sign may cancel and leave a small average whose error
    // still has the size of the large terms.
    for (double v : vector) largest = std::max(largest, std::fabs(v));
    for (size_t k = 0; k < bins.size(); ++k) {
      EXPECT_NEAR(avgActual[k], avg[k], largest * 1e-14) << "avg bin " << k;
      // The squares under the root cannot cancel, so a bound relative to the result itself is
      // enough here. A norm of 0 has to be met exactly.
      EXPECT_NEAR(normActual[k], norm[k], norm[k] * 1e-14) << "norm bin " << k;
    }
    // Picking copies an element: exact, ties included.
    EXPECT_EQ(byRefMax, c.Arrays.at("byrefmax"));
    // The same answer is required without the expression layer, so a failure here and above points
    // to the calculation, and one only above to the wrapping.
    EXPECT_EQ(Kernel(bins, vector, reference, c.Deviation), c.Arrays.at("byrefmax"));
  }
}

// --- The worked examples -------------------------------------------------------------------------

TEST(kyxMathUtils_Multitone, WindowedAverageDividesEachWindowByItsRealWidth) {
  struct TCase {
    Doubles Vector;
    // The trailing underscore keeps the member from taking the name of its own type, which C++
    // does not allow within one class.
    Bins Bins_;
    uint32_t Deviation;
    Doubles Expected;
  };
  // The sums are small integers and the quotients exact in binary, for example (2 + 4 + 9) / 3 =
  // 5, so the results can be compared without a tolerance.
  const std::vector<TCase> cases{
      // Windows 0..1, 1..3 and 3..4: cut at both ends.
      {{1, 2, 3, 4, 5}, {0, 2, 4}, 1, {1.5, 3, 4.5}},
      // Deviation 0: the elements at the bins, in the bins' order.
      {{1, 2, 3, 4, 5}, {4, 0, 2, 2}, 0, {5, 1, 3, 3}},
      // A window wider than the vector on both sides is the whole vector.
      {{2, 4, 9}, {1}, 100, {5}},
      // A bin past the end whose window still reaches the last element.
      {{1, 2, 3, 4, 5}, {6}, 2, {5}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const TCase& c = cases[i];
    IRef<IkyxExpression_VectorOfDouble> avg =
        TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(MultitoneVec(c.Vector), BinsOf(c.Bins_), c.Deviation);
    // One result per bin, repeated bins included: the list 4, 0, 2, 2 gives four. The size is
    // available before the value is asked for.
    EXPECT_EQ(avg->ValueDimentionGet(), static_cast<int32_t>(c.Bins_.size()));
    EXPECT_EQ(MultitoneValuesOf(avg), c.Expected);
  }
}

TEST(kyxMathUtils_Multitone, ByRefMaxTakesTheVectorAtTheFirstMaximumOfTheReference) {
  struct TCase {
    Doubles Reference;
    Bins Bins_;
    uint32_t Deviation;
    Doubles Expected;
  };
  // All elements differ, so the value picked tells which index was chosen: 20 can only come from
  // index 1.
  const Doubles vector{10, 20, 30, 40};
  const std::vector<TCase> cases{
      // Window 0..3: the maximum 5 is at 1 and 2, the first one wins.
      {{0, 5, 5, 1}, {1}, 2, {20}},
      {{0, 5, 5, 1}, {3}, 0, {40}},
      // The window's first element wins when nothing is larger.
      {{7, 7, 7, 7}, {2}, 1, {20}},
      // Several bins, overlapping windows, a maximum at the window's end.
      {{1, 0, 2, 9}, {0, 1, 2, 3}, 1, {10, 30, 40, 40}},
      // Negative references: the largest, not the largest magnitude.
      {{-3, -1, -8, -2}, {1}, 5, {20}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const TCase& c = cases[i];
    IRef<IkyxExpression_VectorOfDouble> picked = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(
        MultitoneVec(vector), BinsOf(c.Bins_), MultitoneVec(c.Reference, "r"), c.Deviation);
    EXPECT_EQ(picked->ValueDimentionGet(), static_cast<int32_t>(c.Bins_.size()));
    EXPECT_EQ(MultitoneValuesOf(picked), c.Expected);
    // Same cases through the bare arrays, so the rule that the first maximum wins is held at both
    // levels.
    EXPECT_EQ(Kernel(c.Bins_, vector, c.Reference, c.Deviation), c.Expected);
  }
}

// --- Texts, identities and the shared value ----------------------------------------------------

TEST(kyxMathUtils_Multitone, TextsNameTheDeviationAndArgumentsKeepTheirOrder) {
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec({1, 2, 3, 4}, "x");
  IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec({4, 3, 2, 1}, "r");
  IRef<IkyxExpression_VectorOfCardinal> b = BinsOf({1, 2});

  IRef<IkyxExpression_VectorOfDouble> avg = TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, 2);
  EXPECT_EQ(avg->OperatorGet(), "Group{Avg(x[i])|I-2 < i < I+2}");
  ASSERT_EQ(avg->ArgsGet()->CountGet(), 2);
  EXPECT_EQ(avg->ArgsGet()->ItemGet(0)->CacheIdGet(), x->CacheIdGet());
  EXPECT_EQ(avg->ArgsGet()->ItemGet(1)->CacheIdGet(), b->CacheIdGet());

  // Deviation 17 reaches past both ends of the four elements, so each bin's window is the whole
  // vector.
  IRef<IkyxExpression_VectorOfDouble> picked = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r, 17);
  EXPECT_EQ(picked->OperatorGet(), "Group{ByRefMax()|I-17 < i < I+17}");
  ASSERT_EQ(picked->ArgsGet()->CountGet(), 3);
  EXPECT_EQ(picked->ArgsGet()->ItemGet(0)->CacheIdGet(), x->CacheIdGet());
  // The argument list holds vector, reference, bins, while CoCreate takes vector, bins, reference.
  // Code that walks the arguments by index depends on this order.
  EXPECT_EQ(picked->ArgsGet()->ItemGet(1)->CacheIdGet(), r->CacheIdGet());
  EXPECT_EQ(picked->ArgsGet()->ItemGet(2)->CacheIdGet(), b->CacheIdGet());

  // Vector and reference swapped are another computation.
  IRef<IkyxExpression_VectorOfDouble> swapped = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(r, b, x, 17);
  EXPECT_NE(swapped->CacheIdGet(), picked->CacheIdGet());
  // The values cannot tell the two apart: r is largest at index 0, where x is 1, and x is largest
  // at index 3, where r is 1. Only the identity check above shows that the swap matters.
  EXPECT_EQ(MultitoneValuesOf(picked), (Doubles{1, 1}));
  EXPECT_EQ(MultitoneValuesOf(swapped), (Doubles{1, 1}));

  EXPECT_EQ(TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, 0)->OperatorGet(),
            "Group{Avg(x[i])|I-0 < i < I+0}");
}

TEST(kyxMathUtils_Multitone, EqualExpressionsShareOneValueAndTheDeviationSeparatesThem) {
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec({3, 4, 0, 12, 5}, "x");
  IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec({0, 1, 0, 1, 0}, "r");
  IRef<IkyxExpression_VectorOfCardinal> b = BinsOf({1, 3});

  IRef<IkyxExpression_VectorOfDouble> avg1 = TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, 1);
  IRef<IkyxExpression_VectorOfDouble> avg1Again = TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, 1);
  IRef<IkyxExpression_VectorOfDouble> avg2 = TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, b, 2);
  EXPECT_TRUE(avg1->IsEqualTo(IRef<IkyxExpression>(avg1Again)));
  EXPECT_FALSE(avg1->IsEqualTo(IRef<IkyxExpression>(avg2)));
  // Held to the end of the test, so that the address compared below cannot be reused by another
  // value in the meantime.
  IRef<IkyxVectorOfDouble> first = avg1->ValueGet();
  // Two separately created expression objects return the same value object, not just equal
  // numbers.
  EXPECT_EQ(avg1Again->ValueGet().get(), first.get());
  EXPECT_EQ(avg1->ValueGet().get(), first.get());
  EXPECT_NE(avg2->ValueGet().get(), first.get());
  // Windows 0..2 and 2..4: (3 + 4 + 0) / 3 and (0 + 12 + 5) / 3. With deviation 2 they become 0..3
  // and 1..4, giving 19 / 4 and 21 / 4.
  EXPECT_EQ(first->ToArray(), (Doubles{7.0 / 3.0, 17.0 / 3.0}));
  EXPECT_EQ(MultitoneValuesOf(avg2), (Doubles{19.0 / 4.0, 21.0 / 4.0}));

  IRef<IkyxExpression_VectorOfDouble> pick = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r, 1);
  IRef<IkyxExpression_VectorOfDouble> pickAgain = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r, 1);
  // Same deviation and arguments as the average, but another operation.
  EXPECT_FALSE(pick->IsEqualTo(IRef<IkyxExpression>(avg1)));
  EXPECT_EQ(pickAgain->ValueGet().get(), pick->ValueGet().get());
  // The reference peaks at index 1 within 0..2 and at index 3 within 2..4, which picks 4 and 12.
  EXPECT_EQ(MultitoneValuesOf(pick), (Doubles{4, 12}));
}

TEST(kyxMathUtils_Multitone, NormAroundBinsIsTheGroupNormOverTheDeviationWindows) {
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec({3, 4, 0, 12, 5}, "x");
  IRef<IkyxExpression_VectorOfCardinal> b = BinsOf({0, 3, 4});

  IRef<IkyxExpression_VectorOfDouble> norm = TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, b, 1);
  IRef<IkyxExpression_VectorOfDouble> again = TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, b, 1);
  // Built from the window map cut at the last element and the group norm,
  // and identified by exactly that composition.
  IRef<IkyxExpression_VectorOfDouble> composed = TkyxExpression_Group_Norm_VectorOfDouble::CoCreate(
      x, TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(b, 1, 4));
  // The 4 given to the window map is the last index of the five elements, not their count. With
  // another limit the identities would no longer have to agree.
  EXPECT_EQ(norm->CacheIdGet(), composed->CacheIdGet());
  EXPECT_EQ(norm->OperatorGet(), composed->OperatorGet());
  EXPECT_TRUE(norm->IsEqualTo(IRef<IkyxExpression>(again)));
  EXPECT_NE(norm->CacheIdGet(), TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, b, 2)->CacheIdGet());

  // Windows 0..1, 2..4 and 3..4.
  EXPECT_EQ(MultitoneValuesOf(norm), (Doubles{5, 13, 13}));
  EXPECT_EQ(again->ValueGet().get(), norm->ValueGet().get());
  // The composition written out by hand reaches the same value object, since the shared value is
  // found by identity and not by the way the expression was built.
  EXPECT_EQ(composed->ValueGet().get(), norm->ValueGet().get());
}

// --- Failures --------------------------------------------------------------------------------------

TEST(kyxMathUtils_Multitone, MisuseIsRefusedWhileTheExpressionIsCreated) {
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec({1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec({1, 2, 3}, "r");
  IRef<IkyxExpression_VectorOfDouble> r2 = MultitoneVec({1, 2}, "r2");
  IRef<IkyxExpression_VectorOfCardinal> b = BinsOf({1});
  IRef<IkyxExpression_VectorOfDouble> noVector;
  IRef<IkyxExpression_VectorOfCardinal> noBins;
  // Differs from emptyValue below: this is the ready-made empty expression, the other an assigned
  // vector of no elements. Both have to be refused, as does a null reference.
  IRef<IkyxExpression_VectorOfDouble> empty = TkyxExpression_VectorOfDouble::Empty();
  IRef<IkyxExpression_VectorOfDouble> emptyValue = MultitoneVec({}, "e");

  for (const IRef<IkyxExpression_VectorOfDouble>& bad : {noVector, empty, emptyValue}) {
    EXPECT_THROW(TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(bad, b, 1), EAssertionFailed);
    // The bad vector is also given as the reference, so that the refusal does not hang on the two
    // lengths being different.
    EXPECT_THROW(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(bad, b, bad, 1), EAssertionFailed);
    EXPECT_THROW(TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(bad, b, 1), EAssertionFailed);
  }
  EXPECT_THROW(TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, noBins, 1), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, noBins, r, 1), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, noBins, 1), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, noVector, 1), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r2, 1), EAssertionFailed);

  // EXPECT_THROW does not hand over the exception, so it is caught here to check that the message
  // starts with the assertion text and names the unit.
  try {
    TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, b, r2, 1);
    // Without this a call that raises nothing would skip the checks in the handler and the test
    // would pass.
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("Assertion failure (", 0), 0u) << e.Message();
    EXPECT_NE(e.Message().find("kyxMathUtils_Multitone"), std::string::npos) << e.Message();
  }
}

TEST(kyxMathUtils_Multitone, EmptyBinListsFailWhenComputedAndStayUnevaluated) {
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec({1, 2, 3});
  IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec({3, 2, 1}, "r");
  {
    // An assigned list of no bins (the shared empty expression has no
    // identity, so it fails earlier, in the value cache's key).
    IRef<IkyxExpression_VectorOfCardinal> none = BinsOf({});
    IRef<IkyxExpression_VectorOfDouble> avg = TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, none, 1);
    // The size can be asked for without computing, so an expression that is going to fail still
    // reports 0 here.
    EXPECT_EQ(avg->ValueDimentionGet(), 0);
    EXPECT_THROW(avg->ValueGet(), EIntOverflow);
    // Asked twice on purpose: a failed calculation must leave no value behind, so the second
    // request raises again instead of returning something half made.
    EXPECT_THROW(avg->ValueGet(), EIntOverflow);

    IRef<IkyxExpression_VectorOfDouble> pick = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, none, r, 1);
    // The same empty list raises another exception type here than for the average, so callers
    // cannot rely on a single one for both.
    EXPECT_THROW(pick->ValueGet(), EAssertionFailed);
    EXPECT_THROW(pick->ValueGet(), EAssertionFailed);
  }
  // The norm's window map refuses an empty list at once.
  EXPECT_THROW(TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(x, BinsOf({}), 1), EAssertionFailed);
}

TEST(kyxMathUtils_Multitone, WindowsOutsideTheVectorOrBeyond32BitsRaise) {
  const Doubles vector{1, 2, 3, 4, 5};
  IRef<IkyxExpression_VectorOfDouble> x = MultitoneVec(vector);
  IRef<IkyxExpression_VectorOfDouble> r = MultitoneVec({5, 4, 3, 2, 1}, "r");
  constexpr uint32_t CMax = std::numeric_limits<uint32_t>::max();

  struct TCase {
    Bins Bins_;
    uint32_t Deviation;
    bool Overflow;  // else a range-check error
  };
  // In the second case bin 1 is fine and only CMax - 2 + 3 passes the 32-bit limit; in the last,
  // bin 2 is cut to 0..4 and only bin 100, starting at 90, lies outside. One bad bin fails the
  // whole calculation, wherever it stands in the list.
  const std::vector<TCase> cases{
      {{CMax}, 1, true},
      {{1, CMax - 2}, 3, true},
      // The window would start after the vector's last element.
      {{7}, 2, false},
      {{5}, 0, false},
      {{2, 100}, 10, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    const TCase& c = cases[i];
    IRef<IkyxExpression_VectorOfDouble> avg =
        TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, BinsOf(c.Bins_), c.Deviation);
    IRef<IkyxExpression_VectorOfDouble> pick =
        TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(x, BinsOf(c.Bins_), r, c.Deviation);
    // The same numbers as r, as a plain vector for the bare array call.
    const Doubles reference{5, 4, 3, 2, 1};
    if (c.Overflow) {
      EXPECT_THROW(avg->ValueGet(), EIntOverflow);
      EXPECT_THROW(pick->ValueGet(), EIntOverflow);
      EXPECT_THROW(Kernel(c.Bins_, vector, reference, c.Deviation), EIntOverflow);
    } else {
      EXPECT_THROW(avg->ValueGet(), ERangeError);
      EXPECT_THROW(pick->ValueGet(), ERangeError);
      EXPECT_THROW(Kernel(c.Bins_, vector, reference, c.Deviation), ERangeError);
    }
  }
  // The largest deviation that still fits, around bin 0.
  EXPECT_EQ(MultitoneValuesOf(TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(x, BinsOf({0}), CMax)), (Doubles{3}));
}

TEST(kyxMathUtils_Multitone, WindowedAverageOverflowRaisesWhenComputed) {
  const double big = std::numeric_limits<double>::max();
  // Bin 2 covers big and 1 and stays finite; bin 0 covers big twice, whose sum leaves the range of
  // double although their mean would be big itself. Creating the expression raises nothing, only
  // asking for its value does.
  IRef<IkyxExpression_VectorOfDouble> avg =
      TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(MultitoneVec({big, big, 1}), BinsOf({2, 0}), 1);
  EXPECT_THROW(avg->ValueGet(), EOverflow);
}

}  // namespace
}  // namespace kyx
