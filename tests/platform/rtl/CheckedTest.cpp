/*
 * Exercises the checked integer helpers at the edges of the integer types. The typed suite runs
 * the same assertions for each type in the list, and if constexpr picks the cases that make sense
 * for signed or for unsigned types. The plain tests cover mixed operand types, message texts and
 * casts. Failures are told apart by exception class: EIntOverflow when a result does not fit,
 * ERangeError when an operand or a cast value does not fit, and EDivByZero for a zero divisor.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

static_assert(CheckedAdd(40, 2) == 42, "usable in constant expressions");
static_assert(CheckedCast<uint8_t>(255) == 255);

template <class T>
class CheckedArithmetic : public ::testing::Test {};

using TIntegerTypes = ::testing::Types<int8_t, uint8_t, int16_t, uint16_t, int32_t, uint32_t, int64_t, uint64_t>;
TYPED_TEST_SUITE(CheckedArithmetic, TIntegerTypes);

TYPED_TEST(CheckedArithmetic, AddAndSubAtTheLimits) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  // Types narrower than int are promoted in the argument, so T(...) converts back and keeps T as
  // the type of the first operand.
  EXPECT_EQ(CheckedAdd(T(L::max() - 1), 1), L::max());
  EXPECT_THROW(CheckedAdd(L::max(), 1), EIntOverflow);
  // Half the range plus one, doubled, passes the limit by one: 64 + 64 = 128 for int8_t, 128 + 128
  // = 256 for uint8_t.
  EXPECT_THROW(CheckedAdd(T(L::max() / 2 + 1), T(L::max() / 2 + 1)), EIntOverflow);
  EXPECT_EQ(CheckedSub(T(L::min() + 1), 1), L::min());
  EXPECT_THROW(CheckedSub(L::min(), 1), EIntOverflow);
  if constexpr (L::is_signed) {
    EXPECT_EQ(CheckedAdd(L::min(), L::max()), T(-1));
    EXPECT_THROW(CheckedAdd(L::min(), -1), EIntOverflow);
    EXPECT_THROW(CheckedSub(L::max(), -1), EIntOverflow);
    // The negative range reaches one further than the positive one: for int8_t, 0 - (-128) would
    // be 128, above 127.
    EXPECT_THROW(CheckedSub(T(0), L::min()), EIntOverflow);
  } else {
    EXPECT_THROW(CheckedSub(T(0), 1), EIntOverflow);
  }
}

TYPED_TEST(CheckedArithmetic, MulAndNegAtTheLimits) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  EXPECT_EQ(CheckedMul(L::max(), 1), L::max());
  // The maximum is odd, so halving it drops one: for int8_t, 127 / 2 = 63 and 63 * 2 = 126.
  EXPECT_EQ(CheckedMul(T(L::max() / 2), 2), T(L::max() - 1));
  EXPECT_THROW(CheckedMul(L::max(), 2), EIntOverflow);
  EXPECT_THROW(CheckedMul(T(L::max() / 2 + 1), 2), EIntOverflow);
  EXPECT_EQ(CheckedMul(L::max(), 0), T(0));
  if constexpr (L::is_signed) {
    EXPECT_EQ(CheckedMul(T(L::min() / 2), 2), L::min());
    EXPECT_THROW(CheckedMul(L::min(), -1), EIntOverflow);
    EXPECT_EQ(CheckedMul(L::max(), -1), T(L::min() + 1));
    EXPECT_THROW(CheckedNeg(L::min()), EIntOverflow);
    EXPECT_EQ(CheckedNeg(L::max()), T(L::min() + 1));
  } else {
    EXPECT_EQ(CheckedNeg(T(0)), T(0));
    EXPECT_THROW(CheckedNeg(T(1)), EIntOverflow);
  }
}

TYPED_TEST(CheckedArithmetic, DivisionAndRemainder) {
  using T = TypeParam;
  using L = std::numeric_limits<T>;
  EXPECT_THROW(CheckedDiv(T(1), 0), EDivByZero);
  EXPECT_THROW(CheckedDiv(T(0), 0), EDivByZero);
  EXPECT_THROW(CheckedMod(L::max(), 0), EDivByZero);
  EXPECT_EQ(CheckedDiv(L::max(), 1), L::max());
  EXPECT_EQ(CheckedDiv(T(7), 2), T(3));
  EXPECT_EQ(CheckedMod(T(7), 2), T(1));
  if constexpr (L::is_signed) {
    EXPECT_THROW(CheckedDiv(L::min(), -1), EIntOverflow);
    EXPECT_EQ(CheckedDiv(L::max(), -1), T(-L::max()));
    // The quotient of these operands does not fit, but the remainder is 0 and has to come back
    // without an error.
    EXPECT_EQ(CheckedMod(L::min(), -1), T(0));
    EXPECT_EQ(CheckedDiv(T(-7), 2), T(-3));  // truncation toward zero
    EXPECT_EQ(CheckedMod(T(-7), 2), T(-1));  // the sign of the dividend
  }
}

TEST(CheckedArithmetic, SecondOperandMustFitTheFirstOnesType) {
  // The operand is refused before the addition: 5 + (-1) = 4 would fit, but -1 itself is no
  // uint32_t.
  EXPECT_THROW(CheckedAdd(uint32_t(5), -1), ERangeError);
  EXPECT_THROW(CheckedMul(int8_t(1), 300), ERangeError);
  EXPECT_EQ(CheckedSub(uint64_t(5), 5), uint64_t(0));
}

TEST(CheckedArithmetic, MessagesAreThePlatformTexts) {
  try {
    CheckedAdd(std::numeric_limits<int32_t>::max(), 1);
    FAIL();
  } catch (const EIntOverflow& e) {
    EXPECT_EQ(e.Message(), "Integer overflow");
  }
  try {
    CheckedCast<uint8_t>(256);
    FAIL();
  } catch (const ERangeError& e) {
    EXPECT_EQ(e.Message(), "Range check error");
  }
  try {
    CheckedDiv(1, 0);
    FAIL();
  } catch (const EDivByZero& e) {
    EXPECT_EQ(e.Message(), "Division by zero");
  }
}

// Turns the throwing cast into a yes or no answer. An exception other than ERangeError passes
// through and fails the calling test.
template <class To, class From>
bool CastFits(From AValue) {
  try {
    const To r = CheckedCast<To>(AValue);
    EXPECT_EQ(static_cast<From>(r), AValue);  // a fitting value keeps its value
    return true;
  } catch (const ERangeError&) {
    return false;
  }
}

TEST(CheckedCast, NarrowingAndSignChangesAtTheLimits) {
  constexpr int64_t i32max = std::numeric_limits<int32_t>::max();
  constexpr int64_t i32min = std::numeric_limits<int32_t>::min();
  EXPECT_TRUE(CastFits<int32_t>(i32max));
  EXPECT_FALSE(CastFits<int32_t>(i32max + 1));
  EXPECT_TRUE(CastFits<int32_t>(i32min));
  EXPECT_FALSE(CastFits<int32_t>(i32min - 1));
  EXPECT_TRUE(CastFits<uint32_t>(int64_t(4294967295)));
  EXPECT_FALSE(CastFits<uint32_t>(int64_t(4294967296)));
  EXPECT_FALSE(CastFits<uint32_t>(-1));
  EXPECT_FALSE(CastFits<uint64_t>(std::numeric_limits<int64_t>::min()));
  EXPECT_TRUE(CastFits<int64_t>(uint64_t(std::numeric_limits<int64_t>::max())));
  EXPECT_FALSE(CastFits<int64_t>(std::numeric_limits<uint64_t>::max()));
  // 0x80000000 is 2147483648, one above the int32_t maximum, so the same bits would read as a
  // negative number.
  EXPECT_FALSE(CastFits<int32_t>(uint32_t(0x80000000u)));
  EXPECT_TRUE(CastFits<int8_t>(-128));
  EXPECT_FALSE(CastFits<int8_t>(128));
  EXPECT_TRUE(CastFits<uint8_t>(0));
  EXPECT_FALSE(CastFits<uint16_t>(65536));
  EXPECT_TRUE(CastFits<int16_t>(uint8_t(255)));
}

}  // namespace
}  // namespace kyx
