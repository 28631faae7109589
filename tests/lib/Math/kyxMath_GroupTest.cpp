/*
 * Tests the operators that split a vector into groups and reduce each group to one number. A map
 * holds one record per group, made of the first index and the element count; it is built from
 * bounds, from windows around indices or from logarithmic bands, then passed to sum, norm,
 * difference or pack operators. Expressions mostly check their arguments on creation and compute
 * on ValueGet, so where an exception is expected matters. Some tests call Calculate_Buffer
 * directly to reach inputs the factories refuse or to control memory past the end. The last tests
 * compare whole chains with a reference file.
 */
#include "lib/Math/kyxMath_Group.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Exceptions.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

using GroupMap = std::vector<TkyxMapOfCardinalRecord>;

IRef<IkyxExpression_VectorOfDouble> GroupVec(const std::vector<double>& AValues) {
  return TkyxExpression_VectorOfDouble::Assign("v", TkyxVectorOfDouble::CoCreate(AValues));
}

IRef<IkyxExpression_MapOfCardinal> MapExpr(const GroupMap& ARecords) {
  return TkyxExpression_MapOfCardinal::Assign("m", std::span<const TkyxMapOfCardinalRecord>(ARecords));
}

// Evaluates the expression and copies the records out, so an exception from the calculation
// surfaces here.
GroupMap MapOf(const IRef<IkyxExpression_MapOfCardinal>& AExpression) {
  IRef<IkyxMapOfCardinal> map = AExpression->ValueGet();
  GroupMap result;
  for (int32_t i = 0; i < map->ElementCountGet(); ++i) result.push_back(map->ElementGet(i));
  return result;
}

std::vector<double> GroupValuesOf(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return AExpression->ValueGet()->ToArray();
}

// Writes a map as text, so that a failed comparison shows both maps in full.
std::string Str(const GroupMap& AMap) {
  std::ostringstream s;
  for (const auto& r : AMap) s << "(" << r.Arg << ", " << r.Value << ")";
  return s.str();
}

// --- Grouping by bounds -------------------------------------------------------------------------

enum class TOutcome { Map, OutOfRange, Assertion };

// Expected is compared for the outcome Map alone; the other outcomes leave it empty.
struct TBoundsCase {
  std::vector<double> Values;
  bool Check;
  TOutcome Outcome;
  GroupMap Expected;
};

TEST(kyxMath_Group, GroupingByBoundsSortsValuesIntoTheIntervalsOfTheBounds) {
  const std::vector<double> bounds{10, 20, 30};
  // With bounds 10, 20, 30 a value belongs to the first bound it does not exceed, so 10 falls into
  // group 0 and 15 into group 1. Empty groups are accepted before the first value, as {0, 0}, and
  // after the last one, starting at the value count. A gap in the middle fails an assertion with
  // or without the check: 5, 25 skips group 1. The check also refuses values that end before the
  // last group or go beyond the last bound; without it, 35 is left out of the map.
  const std::vector<TBoundsCase> cases{
      {{1, 5, 10, 15, 25, 30}, false, TOutcome::Map, {{0, 3}, {3, 1}, {4, 2}}},
      {{1, 5, 10, 15, 25, 30}, true, TOutcome::Map, {{0, 3}, {3, 1}, {4, 2}}},
      {{12, 25}, false, TOutcome::Map, {{0, 0}, {0, 1}, {1, 1}}},
      {{12, 25}, true, TOutcome::Map, {{0, 0}, {0, 1}, {1, 1}}},
      {{5, 15}, false, TOutcome::Map, {{0, 1}, {1, 1}, {2, 0}}},
      {{5, 15}, true, TOutcome::OutOfRange, {}},
      {{5, 15, 25, 35}, false, TOutcome::Map, {{0, 1}, {1, 1}, {2, 1}}},
      {{5, 15, 25, 35}, true, TOutcome::OutOfRange, {}},
      {{5}, false, TOutcome::Map, {{0, 1}, {1, 0}, {1, 0}}},
      {{5, 25}, false, TOutcome::Assertion, {}},
      {{5, 25}, true, TOutcome::Assertion, {}},
      {{5, 15, 35}, false, TOutcome::Assertion, {}},
      {{5, 15, 35}, true, TOutcome::Assertion, {}},
      // A NaN never moves the scan on: it counts into the current group.
      {{5, std::nan(""), 15}, true, TOutcome::OutOfRange, {}},
      {{5, std::nan(""), 15}, false, TOutcome::Map, {{0, 2}, {2, 1}, {3, 0}}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const TBoundsCase& c = cases[i];
    SCOPED_TRACE("case " + std::to_string(i));
    auto expression = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec(bounds), GroupVec(c.Values), c.Check);
    // The element count equals the number of bounds and is available before evaluation, even for
    // cases whose evaluation then fails.
    EXPECT_EQ(expression->ValueElementCountGet(), 3);
    switch (c.Outcome) {
      case TOutcome::Map: EXPECT_EQ(Str(MapOf(expression)), Str(c.Expected)); break;
      case TOutcome::OutOfRange: {
        try {
          expression->ValueGet();
          ADD_FAILURE() << "no exception";
        } catch (const EkyxExpression_Group_OutOfRange& e) {
          EXPECT_EQ(e.Message(), "Group out of range");
        }
        // The expression stays unevaluated and fails again.
        EXPECT_THROW(expression->ValueGet(), EkyxExpression_CalculateException);
        break;
      }
      case TOutcome::Assertion: EXPECT_THROW(expression->ValueGet(), EAssertionFailed); break;
    }
  }
}

TEST(kyxMath_Group, GroupingByBoundsRefusesMissingArgumentsNoBoundsAndNoValues) {
  EXPECT_THROW(TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec({1}), {}, false), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_Indices_MapOfCardinal::CoCreate({}, GroupVec({1}), false), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(TkyxExpression_VectorOfDouble::Empty(),
                                                                    GroupVec({1}), false),
               EAssertionFailed);
  // Missing values are treated differently from missing bounds: creation succeeds and the failure
  // comes on evaluation.
  auto noValues = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec({1, 2}),
                                                                       TkyxExpression_VectorOfDouble::Empty(), false);
  EXPECT_THROW(noValues->ValueGet(), EIntOverflow);
}

TEST(kyxMath_Group, GroupingTextsNameTheRangeCheck) {
  // The two expressions differ in the check flag alone. It has to show in the operator text,
  // because the arguments do not tell them apart.
  auto a = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec({1}), GroupVec({1}), false);
  auto b = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec({1}), GroupVec({1}), true);
  EXPECT_EQ(a->OperatorGet(), "Group{(i0, c)[j]|g[j-1]<x[i0..i0+c]<=g[j]}");
  EXPECT_EQ(b->OperatorGet(), "Group{(i0, c)[j]|g[j-1]<x[i0..i0+c]<=g[j]; dim[g]=dim[j]}");
  EXPECT_EQ(a->ArgsGet()->CountGet(), 2);
  auto w = TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(
      TkyxExpression_VectorOfCardinal::Assign("i", TkyxVectorOfCardinal::CoCreate({3})), 2, 10);
  EXPECT_EQ(w->OperatorGet(), "Group{(i0, c)[j]|~(I[j]+/-2), (i0+c-1)<10}");
  auto bands = TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(GroupVec({1, 2}), 0.5, 2.0);
  EXPECT_EQ(bands->OperatorGet(),
            "Group{(i, m)[k]| (v[i-1]<v[k]/(b^(s/2))<=v[i]<v[k]<v[i+m]<=v[k]*(b^(s/2))<v[i+m+1], b=2, s=0.5}");
  auto bandsRef =
      TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(GroupVec({1, 2}), GroupVec({1, 2, 3}), 0.5, 2.0);
  EXPECT_EQ(bandsRef->OperatorGet(),
            "Group{(i, m)[k]| (v.ref[i-1]<v[k]/(b^(s/2))<=v.ref[i]<v[k]<v.ref[i+m]<=v[k]*(b^(s/2))<v.ref[i+m+1], "
            "b=2, s=0.5}");
  // The reference vector is a second argument of the expression, not part of the text.
  EXPECT_EQ(bandsRef->ArgsGet()->CountGet(), 2);
}

// --- Windows and bands --------------------------------------------------------------------------

TEST(kyxMath_Group, WindowsAroundIndicesAreCutAtZeroAndAtTheMaximum) {
  auto indices = TkyxExpression_VectorOfCardinal::Assign("i", TkyxVectorOfCardinal::CoCreate({1, 5, 9}));
  auto map = TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(indices, 2, 10);
  EXPECT_EQ(map->ValueElementCountGet(), 3);
  // The maximum is an index that still belongs to the window. Around 1 the window -1..3 is cut to
  // 0..3, four elements; around 5 it is 3..7; around 9 the window 7..11 is cut to 7..10.
  EXPECT_EQ(Str(MapOf(map)), Str({{0, 4}, {3, 5}, {7, 4}}));

  struct TCase {
    uint32_t Index, Deviation, Max;
    int Outcome;  // 0 map, 1 EIntOverflow, 2 ERangeError
    TkyxMapOfCardinalRecord Expected;
  };
  // The count is last - first + 1, with last cut at the maximum. For index 10 and deviation 3,
  // first is 7: a maximum of 6 gives 0 elements, while 5 gives -1, which cannot be stored. The
  // upper end is added before it is cut, so a sum beyond 32 bits raises even though the maximum
  // would have limited it.
  const std::vector<TCase> cases{
      {10, 3, 6, 0, {7, 0}},            // the maximum one below the first index: empty
      {10, 3, 5, 2, {}},                // further below: a negative count
      {0xFFFFFFFEu, 1, 0xFFFFFFFFu, 0, {0xFFFFFFFDu, 3}},
      {0xFFFFFFFEu, 2, 0xFFFFFFFFu, 1, {}},  // the sum leaves 32 bits
      {2, 5, 100, 0, {0, 8}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Index) + " +/- " + std::to_string(c.Deviation));
    // Starts with values no case expects, so a kernel that wrote nothing would be noticed.
    TkyxMapOfCardinalRecord r{99, 99};
    auto run = [&] {
      TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::Calculate_Buffer(&c.Index, &r, 1, c.Deviation, c.Max);
    };
    if (c.Outcome == 0) {
      run();
      EXPECT_EQ(r.Arg, c.Expected.Arg);
      EXPECT_EQ(r.Value, c.Expected.Value);
    } else if (c.Outcome == 1) {
      EXPECT_THROW(run(), EIntOverflow);
    } else {
      EXPECT_THROW(run(), ERangeError);
    }
  }
  EXPECT_THROW(TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(
                   TkyxExpression_VectorOfCardinal::Empty(), 1, 1),
               EAssertionFailed);
}

TEST(kyxMath_Group, LogarithmicBandsHoldTheValuesWithinTheBandLimits) {
  // Step 1 and base 2 give the factor F = 2^(1/2), about 1.414, and a band runs from v/F to v*F.
  // For 3 that is 2.12 to 4.24, which holds 3 and 4, so the record is {2, 2}. With the longer
  // reference the band of 4, up to 5.66, also takes in 5 and its count grows to 3.
  auto v = GroupVec({1, 2, 3, 4});
  EXPECT_EQ(Str(MapOf(TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(v, 1.0, 2.0))),
            Str({{0, 1}, {1, 1}, {2, 2}, {2, 2}}));
  EXPECT_EQ(Str(MapOf(TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(
                v, GroupVec({1, 2, 3, 4, 5, 6}), 1.0, 2.0))),
            Str({{0, 1}, {1, 1}, {2, 2}, {2, 3}}));
  // F = 2: the band of 2 reaches exactly to the last value (limits inside).
  EXPECT_EQ(Str(MapOf(TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(GroupVec({1, 2, 4}), 1.0, 4.0))),
            Str({{0, 2}, {0, 3}, {1, 2}}));

  // The vector itself as reference is no reference.
  auto plain = TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(v, 1.0, 2.0);
  auto self = TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(v, v, 1.0, 2.0);
  EXPECT_EQ(self->OperatorGet(), plain->OperatorGet());
  // The second argument is dropped as well, so the expression matches one made without a reference
  // in text and arguments.
  EXPECT_EQ(self->ArgsGet()->CountGet(), 1);
  EXPECT_TRUE(self->IsEqualTo(IRef<IkyxExpression>(plain)));
  EXPECT_EQ(Str(MapOf(self)), Str(MapOf(plain)));

  using B = TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal;
  EXPECT_THROW(B::CoCreate({}, 1.0, 2.0), EAssertionFailed);
  EXPECT_THROW(B::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 1.0, 2.0), EAssertionFailed);
  EXPECT_THROW(B::CoCreateRef(v, GroupVec({1, 2, 3}), 1.0, 2.0), EAssertionFailed);
  // A step of 0 or a base of 1 makes the factor b^(s/2) equal to 1, a band without width; both are
  // refused on creation.
  EXPECT_THROW(B::CoCreate(v, 0.0, 2.0), EAssertionFailed);
  EXPECT_THROW(B::CoCreate(v, 1.0, 1.0), EAssertionFailed);
}

// --- Reductions -----------------------------------------------------------------------------------

using TCreate = IRef<IkyxExpression_VectorOfDouble> (*)(const IRef<IkyxExpression_VectorOfDouble>&,
                                                        const IRef<IkyxExpression_MapOfCardinal>&);

// One reduction with its input. Create points to the factory taking a vector and a map, so one
// loop can serve the five operators.
struct TReductionCase {
  const char* Name;
  TCreate Create;
  std::vector<double> Vector;
  GroupMap Groups;
  std::vector<double> Expected;
};

TEST(kyxMath_Group, ReductionsPerGroupWithExtrapolationPastTheEnd) {
  using Sum = TkyxExpression_Group_Sum_VectorOfDouble;
  using Norm = TkyxExpression_Group_Norm_VectorOfDouble;
  using NormAvg = TkyxExpression_Group_NormAvg_VectorOfDouble;
  using Diff = TkyxExpression_Group_Diff_VectorOfDouble;
  using DiffAvg = TkyxExpression_Group_DiffAvg_VectorOfDouble;
  // A group reaching past the end is completed with the mean of the group before it. In "sum past
  // end" the second group finds 3 + 4 = 7 and lacks one element, so 1.5 is added. The norm does
  // the same with squares: 144 plus the mean square 25/2. The diff cases read the vector as a
  // running sum: diffavg of {2, 2} is (10 - 3) / 2 = 3.5, taking the element before the group,
  // while diff is last minus first inside it, 10 - 6 = 4.
  const std::vector<TReductionCase> cases{
      {"sum", &Sum::CoCreate, {1, 2, 3, 4}, {{0, 2}, {2, 2}}, {3, 7}},
      {"sum past end", &Sum::CoCreate, {1, 2, 3, 4}, {{0, 2}, {2, 3}}, {3, 8.5}},
      {"sum to last", &Sum::CoCreate, {1, 2, 3, 4}, {{0, 4}}, {10}},
      // Each further group takes the mean of the one before, itself extrapolated.
      {"sum chained", &Sum::CoCreate, {1, 2, 3, 4}, {{0, 2}, {2, 4}, {6, 2}}, {3, 10, 5}},
      {"norm", &Norm::CoCreate, {3, 4}, {{0, 2}}, {5}},
      {"norm past end", &Norm::CoCreate, {3, 4, 12}, {{0, 2}, {2, 2}}, {5, std::sqrt(144.0 + 12.5)}},
      {"normavg", &NormAvg::CoCreate, {3, 4}, {{0, 2}}, {3.5355339059327373}},
      {"diffavg", &DiffAvg::CoCreate, {1, 3, 6, 10}, {{0, 2}, {2, 2}}, {1.5, 3.5}},
      {"diffavg past end", &DiffAvg::CoCreate, {1, 3, 6, 10}, {{0, 2}, {2, 3}}, {1.5, 2.8333333333333335}},
      {"diff", &Diff::CoCreate, {1, 3, 6, 10}, {{0, 2}, {2, 2}}, {2, 4}},
      {"diff past end", &Diff::CoCreate, {1, 3, 6, 10}, {{0, 2}, {2, 3}}, {2, 6}},
      // The first group running past the end: the differences stay 0.
      {"diff first past end", &Diff::CoCreate, {1, 3}, {{0, 3}, {1, 1}}, {0, 0}},
      {"diffavg first past end", &DiffAvg::CoCreate, {1, 3}, {{0, 3}, {1, 1}}, {0, 0}},
  };
  for (const TReductionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto expression = c.Create(GroupVec(c.Vector), MapExpr(c.Groups));
    // One result per group, known before the values are computed.
    EXPECT_EQ(expression->ValueDimentionGet(), static_cast<int32_t>(c.Groups.size()));
    const std::vector<double> got = GroupValuesOf(expression);
    ASSERT_EQ(got.size(), c.Expected.size());
    for (size_t j = 0; j < got.size(); ++j) EXPECT_DOUBLE_EQ(got[j], c.Expected[j]) << "group " << j;
  }
}

// With no earlier group there is no mean to extend with, so evaluation raises. The two difference
// operators return 0 in the same situation, as the table above shows.
TEST(kyxMath_Group, SumAndNormCannotExtrapolateTheFirstGroup) {
  EXPECT_THROW(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(GroupVec({1, 2}), MapExpr({{0, 3}}))->ValueGet(),
               EIntOverflow);
  EXPECT_THROW(TkyxExpression_Group_Norm_VectorOfDouble::CoCreate(GroupVec({1, 2}), MapExpr({{1, 3}}))->ValueGet(),
               EIntOverflow);
}

// Empty groups and groups beyond the end: the vector is followed by a NaN
// that the kernels are not allowed to see; every reduction of an empty group
// is 0, and a group wholly beyond the end is extrapolated without reads.
TEST(kyxMath_Group, EmptyGroupsGiveZeroAndReadNothing) {
  // The kernels are told that n is 4. A read of the fifth element would bring NaN into a result,
  // which compares equal to nothing.
  const std::vector<double> storage{1, 2, 3, 4, std::nan("")};
  const uint32_t n = 4;
  // group 0 empty before the values, trailing empty groups at and beyond the
  // end, an empty group between extrapolated ones, a group wholly beyond.
  const GroupMap groups{{0, 0}, {0, 2}, {2, 2}, {4, 0}, {4, 0}, {100, 0}};
  struct TCase {
    const char* Name;
    // The five kernels share one signature: groups, vector, result, vector length, group count.
    TkyxGroupReduction_Buffer Kernel;
    std::vector<double> Expected;
  };
  // The same storage serves all kernels. For the group {2, 2} the sum is 3 + 4 = 7, the norm 5 and
  // its average form sqrt(25 / 2). Both differences give 1 there: diff as 4 - 3, and diffavg as (4
  // - 2) / 2.
  const std::vector<TCase> cases{
      {"sum", &TkyxExpression_Group_Sum_VectorOfDouble::Calculate_Buffer, {0, 3, 7, 0, 0, 0}},
      {"norm", &TkyxExpression_Group_Norm_VectorOfDouble::Calculate_Buffer, {0, std::sqrt(5.0), 5, 0, 0, 0}},
      {"normavg",
       &TkyxExpression_Group_NormAvg_VectorOfDouble::Calculate_Buffer,
       {0, std::sqrt(2.5), std::sqrt(12.5), 0, 0, 0}},
      {"diff", &TkyxExpression_Group_Diff_VectorOfDouble::Calculate_Buffer, {0, 1, 1, 0, 0, 0}},
      {"diffavg", &TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer, {0, 1, 1, 0, 0, 0}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Filled with -1 so that an expected 0 proves the kernel wrote it.
    std::vector<double> result(groups.size(), -1.0);
    c.Kernel(groups.data(), storage.data(), result.data(), n, static_cast<uint32_t>(groups.size()));
    for (size_t j = 0; j < result.size(); ++j) EXPECT_DOUBLE_EQ(result[j], c.Expected[j]) << "group " << j;
  }

  // Past the end, the mean comes from the last group with elements, across
  // an empty one; a group wholly beyond the end is all extrapolated.
  const GroupMap past{{0, 2}, {2, 0}, {2, 3}, {7, 2}};
  const std::vector<double> runningSum{1, 3, 6, 10, std::nan("")};
  std::vector<double> result(past.size());
  TkyxExpression_Group_Sum_VectorOfDouble::Calculate_Buffer(past.data(), storage.data(), result.data(), n, 4);
  EXPECT_DOUBLE_EQ(result[0], 3);
  EXPECT_DOUBLE_EQ(result[1], 0);
  EXPECT_DOUBLE_EQ(result[2], 7 + 1.5);
  // For sums the extended group provides the next mean: 8.5 over its 3 elements, times the 2
  // elements of the last group.
  EXPECT_DOUBLE_EQ(result[3], 8.5 / 3 * 2);
  TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer(past.data(), runningSum.data(), result.data(), n, 4);
  EXPECT_DOUBLE_EQ(result[0], 1.5);
  EXPECT_DOUBLE_EQ(result[1], 0);
  EXPECT_DOUBLE_EQ(result[2], (10 - 3 + 1.5) / 3);
  // Unlike the sum, the difference kernel does not continue from an extended group: the last
  // result is the mean 1.5 of group 0, not 8.5 / 3.
  EXPECT_DOUBLE_EQ(result[3], 1.5);
  TkyxExpression_Group_Diff_VectorOfDouble::Calculate_Buffer(past.data(), runningSum.data(), result.data(), n, 4);
  EXPECT_DOUBLE_EQ(result[2], 4 + 1.0 * 2);
  EXPECT_DOUBLE_EQ(result[3], 1.0 * 2);

  // The same through an operator over a grouping by bounds with an empty
  // group 0 and empty trailing groups.
  auto sums = TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(GroupVec({10, 20, 30, 40}), GroupVec({12, 15}), GroupVec({1, 2}),
                                                                 false);
  // Both values, 12 and 15, fall into the second group, so its sum is 1 + 2 = 3 and the three
  // empty groups give 0.
  EXPECT_EQ(GroupValuesOf(sums), (std::vector<double>{0, 3, 0, 0}));
}

TEST(kyxMath_Group, ComplexDifferencePerGroup) {
  // The expected results are last minus first within the group, without division by the count,
  // despite the operator's name: {0, 2} gives (3 - 1) + (-2 + 1)i = 2 - i.
  const std::vector<TkyxComplexRecord> values{{1, -1}, {3, -2}, {6, -3}, {10, -4}};
  auto vector = TkyxExpression_VectorOfComplex::Assign("c", TkyxVectorOfComplex::CoCreate(
                                                                std::span<const TkyxComplexRecord>(values)));
  auto expression = TkyxExpression_Group_DiffAvg_VectorOfComplex::CoCreate(vector, MapExpr({{0, 2}, {2, 2}, {3, 0}}));
  EXPECT_EQ(expression->OperatorGet(), "diffAvg_c(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)");
  IRef<IkyxVectorOfComplex> v = expression->ValueGet();
  ASSERT_EQ(v->DimentionGet(), 3);
  EXPECT_EQ(v->ElementGet(0).Re, 2);
  EXPECT_EQ(v->ElementGet(0).Im, -1);
  EXPECT_EQ(v->ElementGet(1).Re, 4);
  EXPECT_EQ(v->ElementGet(2).Re, 0);
  // The kernel called on a vector that ends early extrapolates as Diff.
  const GroupMap past{{0, 2}, {2, 3}};
  // The kernel is called directly because the factory refuses this map: its last group needs five
  // elements and the vector has four.
  TkyxComplexRecord result[2];
  TkyxExpression_Group_DiffAvg_VectorOfComplex::Calculate_Buffer(past.data(), values.data(), result, 4, 2);
  EXPECT_DOUBLE_EQ(result[1].Re, 4 + 1.0 * 2);
  EXPECT_DOUBLE_EQ(result[1].Im, -1 - 0.5 * 2);
  // The complex family always needs the vector to cover the map.
  EXPECT_THROW(TkyxExpression_Group_DiffAvg_VectorOfComplex::CoCreate(vector, MapExpr({{0, 2}, {2, 3}})),
               EAssertionFailed);
  // The base class supplies no reduction of its own, so creating it raises already, with arguments
  // that are otherwise valid.
  EXPECT_THROW(TkyxExpression_Group_Operator_VectorOfComplex::CoCreate(vector, MapExpr({{0, 2}})),
               EkyxExpression_NotImplemented);
}

TEST(kyxMath_Group, ReductionTextsAndTheBaseClass) {
  auto v = GroupVec({1, 2, 3, 4});
  auto m = MapExpr({{0, 2}, {2, 2}});
  EXPECT_EQ(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(v, m)->OperatorGet(),
            "Sum(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)");
  EXPECT_EQ(TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(v, m)->OperatorGet(),
            "NormAvg(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)");
  EXPECT_EQ(TkyxExpression_Group_DiffAvg_VectorOfDouble::CoCreate(v, m)->OperatorGet(),
            "diffAvg(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)");
  EXPECT_EQ(TkyxExpression_Group_Diff_VectorOfDouble::CoCreate(v, m)->OperatorGet(),
            "diff(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)");
  // The base factory also accepts a class reference and then creates that class, so the result
  // must equal the one from the class's own factory.
  auto sum = TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(TkyxExpression_Group_Sum_VectorOfDouble::ClassRef(),
                                                                    v, m);
  EXPECT_TRUE(sum->IsEqualTo(IRef<IkyxExpression>(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(v, m))));

  try {
    TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(v, m);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxExpression_NotImplemented& e) {
    EXPECT_NE(e.Message().find("Operator_"), std::string::npos) << e.Message();
  }
  // A vector shorter than the map fails the check before the text is asked for.
  EXPECT_THROW(TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(GroupVec({1, 2, 3}), m), EAssertionFailed);
  // The base kernel raises even when there are no groups to process, so the null buffers are not
  // touched.
  EXPECT_THROW(TkyxExpression_Group_Operator_VectorOfDouble::Calculate_Buffer(nullptr, nullptr, nullptr, 0, 0),
               EkyxExpression_NotImplemented);
  EXPECT_THROW(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate({}, m), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(v, TkyxExpression_MapOfCardinal::Empty()),
               EAssertionFailed);
  // A null class reference is refused on creation, with valid arguments beside it.
  EXPECT_THROW(TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(nullptr, v, m), EAssertionFailed);
  // Two values are grouped but the data vector has one element. The vector is checked against the
  // map on creation, so this fails without being evaluated.
  EXPECT_THROW(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(GroupVec({10}), GroupVec({1, 2}), GroupVec({1}), false),
               EAssertionFailed);
}

// --- Pack -------------------------------------------------------------------------------------------

TEST(kyxMath_Group, PackKeepsTheBoundsThatHoldValues) {
  auto bounds = GroupVec({10, 20, 30, 40});
  auto pack = TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds, GroupVec({1, 5, 25, 26, 35}), false);
  EXPECT_EQ(pack->OperatorGet(), "Group{pack}");
  // The dimension counts the bounds that are kept, not the four given. It is asked before
  // ValueGet, so it must be right without an earlier evaluation by the caller. The bound 20 goes,
  // because no value lies above 10 and up to 20.
  EXPECT_EQ(pack->ValueDimentionGet(), 3);
  EXPECT_EQ(GroupValuesOf(pack), (std::vector<double>{10, 30, 40}));

  auto beyond = GroupVec({1, 5, 25, 26, 35, 45});
  EXPECT_EQ(GroupValuesOf(TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds, beyond, false)),
            (std::vector<double>{10, 30, 40}));
  auto checked = TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds, beyond, true);
  EXPECT_EQ(checked->OperatorGet(), "Group{pack;checkrange}");
  // The value 45 lies above the last bound. Creation accepts it even with the check on; the
  // refusal comes on evaluation.
  EXPECT_THROW(checked->ValueGet(), EkyxExpression_Group_OutOfRange);

  // Every group occupied: all bounds.
  EXPECT_EQ(GroupValuesOf(TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds, GroupVec({10, 20, 30, 40}), true)),
            (std::vector<double>{10, 20, 30, 40}));
  // Nothing within the bounds: no bound written.
  EXPECT_THROW(TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(bounds, GroupVec({50}), false)->ValueGet(),
               EAssertionFailed);
  const double g[2] = {10, 20};
  double result[2];
  // Output parameter of the kernel for the number of bounds written; the start value is arbitrary.
  uint32_t resultCount = 99;
  EXPECT_THROW(TkyxExpression_Group_Pack_VectorOfDouble::Calculate_Buffer(g, nullptr, result, 2, 0, resultCount, false),
               EIntOverflow);
}

// --- Against the outside reference ----------------------------------------------------------------

using TRefCase = testing_mathutils::TReferenceCase;
using testing_mathutils::ExpectNear;

// A map line counts records, two numbers each.
std::map<std::string, TRefCase> GroupLoadReference() {
  return testing_mathutils::CountedReferenceCases("group_reference.txt", {"map"});
}

// Turns a flat list of numbers into records of first index and count. The loop condition adds to i
// instead of subtracting from the size, so an empty list is handled without unsigned wrap.
GroupMap MapFromNumbers(const std::vector<double>& ANumbers) {
  GroupMap result;
  for (size_t i = 0; i + 1 < ANumbers.size(); i += 2)
    result.push_back({static_cast<uint32_t>(ANumbers[i]), static_cast<uint32_t>(ANumbers[i + 1])});
  return result;
}

// Element i includes the value at i, so the total of a group is its last element minus the one
// before its first. This is the form the averaged difference operator expects.
std::vector<double> RunningSum(const std::vector<double>& AValues) {
  std::vector<double> result(AValues.size());
  double s = 0;
  for (size_t i = 0; i < AValues.size(); ++i) result[i] = s += AValues[i];
  return result;
}

// Runs four reductions over one map and compares them with the case's own results. The case must
// have data, sum, norm, normavg and mean, since at() throws on a missing key.
void ExpectReductions(const TRefCase& ACase, const IRef<IkyxExpression_MapOfCardinal>& AMap) {
  auto data = GroupVec(ACase.at("data"));
  ExpectNear(GroupValuesOf(TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(data, AMap)), ACase.at("sum"), 1e-13, "sum");
  ExpectNear(GroupValuesOf(TkyxExpression_Group_Norm_VectorOfDouble::CoCreate(data, AMap)), ACase.at("norm"), 1e-13,
             "norm");
  ExpectNear(GroupValuesOf(TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(data, AMap)), ACase.at("normavg"), 1e-13,
             "normavg");
  // The mean through two reads per group of a running sum: the sum's
  // rounding errors, not the group's, bound the difference.
  ExpectNear(GroupValuesOf(TkyxExpression_Group_DiffAvg_VectorOfDouble::CoCreate(GroupVec(RunningSum(ACase.at("data"))), AMap)),
             ACase.at("mean"), 1e-11, "mean");
}

TEST(kyxMath_Group, BandMapsAndReductionsAgreeWithTheReference) {
  const auto cases = GroupLoadReference();
  ASSERT_FALSE(cases.empty()) << "group_reference.txt missing";
  for (const char* name : {"bands_linear", "bands_reference", "bands_log"}) {
    SCOPED_TRACE(name);
    const TRefCase& c = cases.at(name);
    const double base = c.at("params")[0];
    // The file gives the base first and the step second, while the factories below take the step
    // first.
    const double step = c.at("params")[1];
    auto grid = GroupVec(c.at("grid"));
    IRef<IkyxExpression_MapOfCardinal> map =
        c.count("reference") != 0
            ? TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(grid, GroupVec(c.at("reference")), step,
                                                                                    base)
            : TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(grid, step, base);
    // Maps are whole numbers and must agree exactly; the tolerances in ExpectReductions apply to
    // the reductions alone.
    EXPECT_EQ(Str(MapOf(map)), Str(MapFromNumbers(c.at("map"))));
    ExpectReductions(c, map);
  }
}

TEST(kyxMath_Group, GroupingByBoundsAndPackAgreeWithTheReference) {
  const auto cases = GroupLoadReference();
  {
    SCOPED_TRACE("bounds_log");
    const TRefCase& c = cases.at("bounds_log");
    // The range check is on, so the case also requires the grid to reach the last group and stay
    // within the last bound.
    auto map = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(GroupVec(c.at("bounds")), GroupVec(c.at("grid")), true);
    EXPECT_EQ(Str(MapOf(map)), Str(MapFromNumbers(c.at("map"))));
    ExpectReductions(c, map);
    // The composing factory builds the same grouping.
    auto sums = TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(GroupVec(c.at("bounds")), GroupVec(c.at("grid")),
                                                                  GroupVec(c.at("data")), true);
    ExpectNear(GroupValuesOf(sums), c.at("sum"), 1e-13, "composed sum");
  }
  {
    SCOPED_TRACE("pack_linear");
    const TRefCase& c = cases.at("pack_linear");
    auto grid = GroupVec(c.at("grid"));
    auto packed = TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(GroupVec(c.at("bounds")), grid, true);
    // Compared exactly, because packing selects bounds and does no arithmetic on them.
    EXPECT_EQ(GroupValuesOf(packed), c.at("packed"));
    // Packing comes first because grouping fails an assertion on an empty group between occupied
    // ones. With the packed bounds each group holds values, so the checked grouping can succeed on
    // the same grid.
    auto map = TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(packed, grid, true);
    EXPECT_EQ(Str(MapOf(map)), Str(MapFromNumbers(c.at("map"))));
    ExpectReductions(c, map);
  }
}

}  // namespace
}  // namespace kyx
