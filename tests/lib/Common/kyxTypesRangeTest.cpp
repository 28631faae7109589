/*
 * Checks ranges with closed, open and reversed ends, and stepped ranges that snap and clamp,
 * against fixed expected results. Typed tests run one body for four numeric element types; plain
 * tests pin rounding, overflow and the operations that raise for strings and unsigned numbers.
 * Exception texts are compared by passing a lambda to RangeMessageOf, which turns a raise into a
 * string. Each test builds its own ranges, so their order does not matter.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"

namespace kyx {
namespace {

// Runs the action and returns the text of the Exception it raises. When nothing is raised, the
// placeholder text makes the comparison fail readably. Anything not derived from Exception passes
// through to the test framework.
template <class F>
std::string RangeMessageOf(F&& AAction) {
  try {
    AAction();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(nothing raised)";
}

// --- TkyxRange ---------------------------------------------------------------

template <class T>
class kyxRangeNumeric : public testing::Test {};
using TRangeElementTypes = testing::Types<int32_t, intptr_t, double, float>;
// Each typed test is instantiated once per listed type, so its literals must be exact in all four.
// They must also be signed, since some bodies use negative bounds.
TYPED_TEST_SUITE(kyxRangeNumeric, TRangeElementTypes);

TYPED_TEST(kyxRangeNumeric, ClosedAndOpenEnds) {
  using T = TypeParam;
  const auto r = TkyxRange<T>::Create(1, 3);
  EXPECT_TRUE(r.Contains(1));
  EXPECT_TRUE(r.Contains(3));
  EXPECT_FALSE(r.Contains(0));
  EXPECT_FALSE(r.Contains(4));
  const auto open = r.Open();
  EXPECT_FALSE(open.Contains(1));
  EXPECT_FALSE(open.Contains(3));
  EXPECT_TRUE(open.Contains(2));
  EXPECT_EQ(open.From_, T(1));
  EXPECT_EQ(open.To_, T(3));

  // Each flag excludes one end only: the left-open copy still holds 3 and the right-open copy
  // still holds 1. Copies are altered because r is const.
  auto leftOpen = r;
  leftOpen.flags = TkyxRangeFlags{rfLeftOpen};
  EXPECT_FALSE(leftOpen.Contains(1));
  EXPECT_TRUE(leftOpen.Contains(3));
  auto rightOpen = r;
  rightOpen.flags = TkyxRangeFlags{rfRightOpen};
  EXPECT_TRUE(rightOpen.Contains(1));
  EXPECT_FALSE(rightOpen.Contains(3));
}

TYPED_TEST(kyxRangeNumeric, ReversedBoundsAreKeptAndOrderedOnlyByBound) {
  using T = TypeParam;
  // Create does not swap the bounds: 5..2 keeps 5 as From_ and 2 as To_. Bound sorts them on
  // request and Span gives the distance 3, yet no value lies inside, not even an end.
  const auto r = TkyxRange<T>::Create(5, 2);
  EXPECT_EQ(r.From_, T(5));
  EXPECT_EQ(r.To_, T(2));
  EXPECT_EQ(r.Bound(rbkMin), T(2));
  EXPECT_EQ(r.Bound(rbkMax), T(5));
  EXPECT_EQ(r.Span(), T(3));
  for (T v : {T(2), T(3), T(5)}) EXPECT_FALSE(r.Contains(v));
  // rbkMin is 0 and rbkMax is 1, so 2 is the first value past the enumeration and is reported by
  // number.
  EXPECT_EQ(RangeMessageOf([&] { r.Bound(static_cast<TkyxRangeBoundKind>(2)); }),
            "TkyxRange<T>.Bound: Invalid kind {TkyxRangeBoundKind(!!invalid: 2)}");
  EXPECT_THROW(r.Bound(static_cast<TkyxRangeBoundKind>(255)), EkyxCaseExpressionNotHandled);
}

TYPED_TEST(kyxRangeNumeric, CenteredRangesAndMultiplication) {
  using T = TypeParam;
  const auto r = TkyxRange<T>::CreateCentered(10, 3);
  EXPECT_EQ(r, TkyxRange<T>::Create(7, 13));
  EXPECT_TRUE(r.flags.Empty());
  EXPECT_EQ(TkyxRange<T>::CreateCentered(4, 0), TkyxRange<T>::Create(4, 4));
  EXPECT_THROW(TkyxRange<T>::CreateCentered(10, -1), EAssertionFailed);

  // The product of an open range has no open ends.
  const auto product = TkyxRange<T>::Create(1, -2).Open() * T(3);
  // Each bound is scaled where it stands, 1 * 3 = 3 and -2 * 3 = -6, so a reversed range stays
  // reversed.
  EXPECT_EQ(product.From_, T(3));
  EXPECT_EQ(product.To_, T(-6));
  EXPECT_TRUE(product.flags.Empty());
}

TYPED_TEST(kyxRangeNumeric, ContainsAllAndAny) {
  using T = TypeParam;
  const auto r = TkyxRange<T>::Create(0, 10);
  EXPECT_TRUE(r.ContainsAll({}));
  EXPECT_FALSE(r.ContainsAny({}));
  EXPECT_TRUE(r.ContainsAll({T(0), T(5), T(10)}));
  EXPECT_FALSE(r.ContainsAll({T(0), T(11)}));
  // The only match stands last, so a search that gave up at the first miss would fail here.
  EXPECT_TRUE(r.ContainsAny({T(-1), T(11), T(10)}));
  EXPECT_FALSE(r.ContainsAny({T(-1), T(11)}));
  const std::vector<T> values = {T(1), T(2)};
  EXPECT_TRUE(r.ContainsAll(std::span<const T>(values)));
}

TYPED_TEST(kyxRangeNumeric, EmptinessEqualityAndConversion) {
  using T = TypeParam;
  // IsEmpty recognises the unset range, not a range without values: closed 0..0 counts as empty,
  // while opening it sets flags and makes it non-empty.
  EXPECT_TRUE(TkyxRange<T>().IsEmpty());
  EXPECT_TRUE(TkyxRange<T>::Create(0, 0).IsEmpty());
  EXPECT_FALSE(TkyxRange<T>::Create(0, 0).Open().IsEmpty());
  EXPECT_FALSE(TkyxRange<T>::Create(0, 1).IsEmpty());

  EXPECT_EQ(TkyxRange<T>::Create(1, 2), TkyxRange<T>::Create(1, 2));
  // Equality covers the order of the bounds and the flags, so 1..2 differs both from 2..1 and from
  // its own open form.
  EXPECT_FALSE(TkyxRange<T>::Create(1, 2) == TkyxRange<T>::Create(2, 1));
  EXPECT_FALSE(TkyxRange<T>::Create(1, 2) == TkyxRange<T>::Create(1, 2).Open());

  const TkyxRange<T> converted = {T(4), T(9)};
  EXPECT_EQ(converted, TkyxRange<T>::Create(4, 9));
  const std::vector<T> three = {T(1), T(2), T(3)};
  // The conversion needs exactly two elements, From_ first. Three and one are both refused rather
  // than cut or padded.
  EXPECT_EQ(RangeMessageOf([&] { TkyxRange<T> r{std::span<const T>(three)}; }), "Wrong array size");
  EXPECT_THROW((TkyxRange<T>{T(1)}), EInvalidCast);

  EXPECT_EQ(TkyxRange<T>::Compare(1, 2), -1);
  EXPECT_EQ(TkyxRange<T>::Compare(2, 2), 0);
  EXPECT_EQ(TkyxRange<T>::Compare(3, 2), 1);
}

TEST(kyxRange, IntegerCentreRoundsHalvesToEven) {
  struct TCase {
    int32_t From, To, Center;
  };
  // The exact mean is rounded half to even: 1..2 has the mean 1.5 and gives 2, and 2..3 has 2.5
  // and gives 2 too. The row with max and max - 1 would overflow a 32-bit sum; its mean max - 0.5
  // goes to the even max - 1.
  const TCase cases[] = {{1, 2, 2}, {2, 3, 2}, {3, 4, 4}, {-1, -2, -2}, {-2, -3, -2}, {0, 1, 0}, {0, 10, 5},
                         {std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::max() - 1,
                          std::numeric_limits<int32_t>::max() - 1},
                         {std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(), 0}};
  for (const TCase& c : cases) {
    EXPECT_EQ(TkyxRange<int32_t>::Create(c.From, c.To).Center(), c.Center) << c.From << ".." << c.To;
    EXPECT_EQ(TkyxRange<intptr_t>::Create(c.From, c.To).Center(), c.Center) << c.From << ".." << c.To;
  }
  // Native integers beyond a double's precision keep their low bits.
  const intptr_t big = intptr_t(1) << 62;
  // big is even, so the means big + 1.5 and big + 2.5 both round to big + 2. Near 2^62
  // neighbouring doubles lie 1024 apart, so a detour through double would lose these offsets.
  EXPECT_EQ(TkyxRange<intptr_t>::Create(big + 1, big + 2).Center(), big + 2);
  EXPECT_EQ(TkyxRange<intptr_t>::Create(big + 2, big + 3).Center(), big + 2);
}

TEST(kyxRange, FloatCentres) {
  EXPECT_EQ(TkyxRange<double>::Create(1, 2).Center(), 1.5);
  const auto single = TkyxRange<float>::Create(1.0f, 2.5f).Center();
  // The centre keeps the element type, so a float range must not widen its result to double. The
  // const comes from the declaration of single.
  static_assert(std::is_same_v<decltype(single), const float>);
  EXPECT_EQ(single, 1.75f);
}

TEST(kyxRange, IntegerOverflowRaises) {
  constexpr int32_t lowest = std::numeric_limits<int32_t>::min();
  constexpr int32_t highest = std::numeric_limits<int32_t>::max();
  EXPECT_THROW(TkyxRange<int32_t>::Create(lowest, highest).Span(), EIntOverflow);
  EXPECT_EQ(TkyxRange<int32_t>::Create(0, highest).Span(), highest);
  EXPECT_EQ(TkyxRange<int32_t>::Create(highest, 0).Span(), highest);
  EXPECT_THROW(TkyxRange<int32_t>::CreateCentered(highest, 1), EIntOverflow);
  EXPECT_THROW(TkyxRange<int32_t>::CreateCentered(lowest, 1), EIntOverflow);
  // Only the upper bound overflows, as 1 * 2 fits, so both products have to be checked.
  EXPECT_THROW(TkyxRange<int32_t>::Create(1, highest) * 2, EIntOverflow);
  EXPECT_THROW(TkyxRange<intptr_t>::Create(0, std::numeric_limits<intptr_t>::max()) * intptr_t(-2), EIntOverflow);
}

TEST(kyxRange, OtherElementTypesCompareButDoNoArithmetic) {
  const auto words = TkyxRange<std::string>::Create("b", "d");
  EXPECT_TRUE(words.Contains("c"));
  EXPECT_FALSE(words.Contains("e"));
  EXPECT_EQ(words.Bound(rbkMin), "b");
  EXPECT_FALSE(words.IsEmpty());
  EXPECT_TRUE(TkyxRange<std::string>().IsEmpty());
  // The first 27 characters end at the brace; the type name behind it is left unchecked.
  EXPECT_EQ(RangeMessageOf([&] { words.Span(); }).substr(0, 27), "Span: Not implemented yet {");
  EXPECT_THROW(words.Center(), EkyxCaseExpressionNotHandled);
  EXPECT_EQ(RangeMessageOf([&] { words * std::string("x"); }).substr(0, 30), "Multiply: Not implemented yet ");

  // Unsigned 32-bit ranges are among the comparing ones only.
  const auto frames = TkyxRange<uint32_t>::Create(64, 4096);
  EXPECT_TRUE(frames.Contains(480));
  EXPECT_FALSE(frames.Contains(8192));
  EXPECT_EQ(RangeMessageOf([&] { frames.Span(); }), "Span: Not implemented yet {Cardinal}");
  // Center raises with Span's wording here, so the message alone does not tell which of the two
  // was called.
  EXPECT_EQ(RangeMessageOf([&] { frames.Center(); }), "Span: Not implemented yet {Cardinal}");
  EXPECT_EQ(RangeMessageOf([&] { frames * 2u; }), "Multiply: Not implemented yet {Cardinal}");
}

TEST(kyxRange, ArraysOfRangesMove) {
  std::vector<TkyxRange<double>> ranges = {TkyxRange<double>::Create(1, 2), TkyxRange<double>::Create(3, 4).Open(),
                                           TkyxRange<double>::Create(5, 6)};
  // Elements 0 and 1 move onto 1 and 2, so a plain forward copy would overwrite element 1 before
  // reading it. The open range shows that flags travel with the bounds.
  TkyxUtils::_t<TkyxRange<double>>::Move(ranges.data(), ranges.data() + 1, 2);
  EXPECT_EQ(ranges[1], TkyxRange<double>::Create(1, 2));
  EXPECT_EQ(ranges[2], TkyxRange<double>::Create(3, 4).Open());
}

// --- TSteppedRange ------------------------------------------------------------

TEST(kyxSteppedRange, LimitSnapsToTheStepThenClamps) {
  struct TCase {
    double Min, Max, Step, Value, Limited;
  };
  // Multiples of Step are counted from 0, not from Min: in 1..3 with step 2, 2.9 / 2 = 1.45 rounds
  // to 1 and gives 2. Halves go to the even multiple, so 2.5 gives 2 and 3.5 gives 4. A step of 0
  // leaves only the clamping.
  const TCase cases[] = {
      {0, 10, 0.5, 3.3, 3.5},   {0, 10, 0.5, -1, 0},     {0, 10, 0.5, 12, 10},    {0, 10, 0.5, 3.2, 3.0},
      {0, 10, 0, 3.3, 3.3},     {0, 10, 0, -1, 0},       {0, 10, 0, 12, 10},      {-10, 10, 1, 2.5, 2},
      {-10, 10, 1, 3.5, 4},     {-10, 10, 1, -2.5, -2},  {-10, 10, 1, -3.5, -4},  {-60, 0, 1.5, -10, -10.5},
      {-60, 0, 1.5, -0.7, 0},   {-60, 0, 1.5, -0.8, -1.5}, {1, 3, 2, 0.9, 1},     {1, 3, 2, 2.9, 2},
  };
  for (const TCase& c : cases) {
    const auto r = TSteppedRange<double>::Create(c.Min, c.Max, c.Step);
    const double limited = r.Limit(c.Value);
    EXPECT_DOUBLE_EQ(limited, c.Limited) << c.Value << " in " << c.Min << ".." << c.Max << " step " << c.Step;
    // -0.7 / 1.5 rounds to zero from below and could give -0.0, which equals 0 and would pass the
    // check above. Only the sign bit shows it.
    EXPECT_FALSE(std::signbit(limited) && limited == 0) << "no negative zero for " << c.Value;
  }
}

TEST(kyxSteppedRange, IntegerLimitIsExact) {
  struct TCase {
    int32_t Value, Limited;
  };
  const TCase cases[] = {{25, 20}, {35, 40}, {-25, -20}, {-35, -40}, {24, 20}, {26, 30}, {1000, 100}, {-1000, -100}};
  const auto r = TSteppedRange<int32_t>::Create(-100, 100, 10);
  for (const TCase& c : cases) EXPECT_EQ(r.Limit(c.Value), c.Limited) << c.Value;
  constexpr intptr_t lowest = std::numeric_limits<intptr_t>::min();
  // With a 64-bit intptr_t, highest is odd, and highest / 2 is a half that rounds up to 2^62,
  // whose double no longer fits. For step 3, 2^60 + 1 leaves the remainder 2, so the nearest
  // multiple is one higher.
  constexpr intptr_t highest = std::numeric_limits<intptr_t>::max();
  // The nearest multiple lies above the largest value: clamped back.
  EXPECT_EQ(TSteppedRange<intptr_t>::Create(lowest, highest, 2).Limit(highest), highest);
  // Beyond a double's precision the snapping still sees the low bits.
  EXPECT_EQ(TSteppedRange<intptr_t>::Create(lowest, highest, 3).Limit((intptr_t(1) << 60) + 1),
            (intptr_t(1) << 60) + 2);
  EXPECT_EQ(TSteppedRange<int32_t>::Create(0, 10, 0).Limit(12), 10);
}

TEST(kyxSteppedRange, ValidityBoundsContainsAndSpan) {
  const TSteppedRange<double> zero{};
  EXPECT_FALSE(zero.IsValid);
  const auto r = TSteppedRange<double>::Create(-6, 12, 0.5);
  EXPECT_TRUE(r.IsValid);
  EXPECT_EQ(r.BoundGet(true), 12);
  EXPECT_EQ(r.BoundGet(false), -6);
  EXPECT_TRUE(r.Contains(-6));
  EXPECT_TRUE(r.Contains(12));
  EXPECT_FALSE(r.Contains(12.01));
  EXPECT_EQ(r.Span(), 18);
  // Span is the distance whatever the order, so 5..1 gives 4. The next case needs 2^31 + 1, which
  // no int32_t holds.
  EXPECT_EQ(TSteppedRange<double>::Create(5, 1, 1).Span(), 4);
  EXPECT_THROW(TSteppedRange<int32_t>::Create(std::numeric_limits<int32_t>::min(), 1, 1).Span(), EIntOverflow);

  const auto words = TSteppedRange<std::string>::Create("a", "c", "b");
  EXPECT_TRUE(words.Contains("b"));
  EXPECT_EQ(RangeMessageOf([&] { words.Limit("b"); }).substr(0, 27), "Limit: Not implemented yet ");
  EXPECT_EQ(RangeMessageOf([&] { words.Span(); }).substr(0, 26), "Span: Not implemented yet ");
}

}  // namespace
}  // namespace kyx
