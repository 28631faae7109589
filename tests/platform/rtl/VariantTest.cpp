/*
 * Pins down how Variant values are typed, turned into text, converted and compared. Values enter
 * through the constructors, which choose a type code; VarToStr and VarAsType carry them to text
 * and back, and the equality operator compares them across types. The round trip test joins these
 * steps, since stored texts pair a type code with a value. Failed conversions fall into three
 * exception classes, for values out of range, values that cannot be read as the target, and
 * unusable target types, and the tests keep them apart.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/rtl/Variant.h"

namespace kyx {
namespace {

TEST(Variant, TypeCodesAreTheStoredOnes) {
  // Stored files write these numbers ("3:42"); they must never move.
  EXPECT_EQ(VarAsType(Variant("42"), 3).Type(), varInteger);
  const std::pair<TVarType, int> codes[] = {
      {varEmpty, 0},     {varNull, 1},     {varSmallint, 2}, {varInteger, 3},  {varSingle, 4},
      {varDouble, 5},    {varCurrency, 6}, {varDate, 7},     {varOleStr, 8},   {varDispatch, 9},
      {varError, 10},    {varBoolean, 11}, {varVariant, 12}, {varUnknown, 13}, {varShortInt, 16},
      {varByte, 17},     {varWord, 18},    {varLongWord, 19}, {varInt64, 20},  {varUInt64, 21},
      {varString, 256},  {varUString, 258}};
  for (const auto& [type, code] : codes) EXPECT_EQ(type, code) << VarTypeAsText(type);
  EXPECT_EQ(VarTypeAsText(varUString), "UnicodeString");
  EXPECT_EQ(VarTypeAsText(varLongWord), "LongWord");
}

// ShortInt is the 8-bit type and Smallint the 16-bit one, so int8_t and int16_t map the other way
// round from what the names suggest.
TEST(Variant, ConstructorsPickTheMatchingType) {
  EXPECT_EQ(VarType(Variant()), varEmpty);
  EXPECT_EQ(VarType(Null()), varNull);
  EXPECT_EQ(VarType(Variant(true)), varBoolean);
  EXPECT_EQ(VarType(Variant(int8_t(1))), varShortInt);
  EXPECT_EQ(VarType(Variant(uint8_t(1))), varByte);
  EXPECT_EQ(VarType(Variant(int16_t(1))), varSmallint);
  EXPECT_EQ(VarType(Variant(uint16_t(1))), varWord);
  EXPECT_EQ(VarType(Variant(1)), varInteger);
  EXPECT_EQ(VarType(Variant(1u)), varLongWord);
  EXPECT_EQ(VarType(Variant(int64_t(1))), varInt64);
  EXPECT_EQ(VarType(Variant(uint64_t(1))), varUInt64);
  EXPECT_EQ(VarType(Variant(1.0f)), varSingle);
  EXPECT_EQ(VarType(Variant(1.0)), varDouble);
  EXPECT_EQ(VarType(Variant(TDateTime(1.0))), varDate);
  // A string literal converts to bool by a built-in conversion, which C++ prefers to a class
  // conversion such as std::string. Without a constructor that takes the literal itself, this
  // value would become a Boolean.
  EXPECT_EQ(VarType(Variant("x")), varUString);
  EXPECT_EQ(VarType(Variant::Currency(1.5)), varCurrency);
  // Both Null and the empty variant count as clear, although they are not equal to each other.
  EXPECT_TRUE(VarIsClear(Null()) && VarIsClear(Variant()));
  EXPECT_TRUE(VarIsOrdinal(Variant(true)) && VarIsFloat(Variant::Currency(1)) && VarIsStr(Variant("")));
}

// What the stored "code:value" texts rely on: every value written as text
// reads back to the same type and value.
TEST(Variant, TextRoundTripsForEveryStoredType) {
  // Integer limits show lost width or sign; 0.1f, 0.1 and 1e-300 show a text with too few digits;
  // the last date needs its milliseconds.
  const Variant values[] = {
      Variant(true),  Variant(false), Variant(int8_t(-128)), Variant(uint8_t(255)), Variant(int16_t(-32768)),
      Variant(uint16_t(65535)), Variant(INT32_MIN), Variant(UINT32_MAX), Variant(INT64_MIN), Variant(UINT64_MAX),
      Variant(0.1f), Variant(-3.4e38f), Variant(0.1), Variant(1e-300), Variant(-123456789.125),
      Variant::Currency(-922337203685.4775), Variant(TDateTime(45358.25)), Variant(TDateTime(-1.5)),
      Variant(EncodeDateTime(2024, 3, 7, 23, 59, 59, 999)),
      Variant("a:b = c"), Variant(std::string())};
  for (const Variant& v : values) {
    const std::string text = VarToStr(v);
    SCOPED_TRACE(VarTypeAsText(VarType(v)) + " " + text);
    const Variant back = VarAsType(Variant(text), VarType(v));
    // The type needs its own check, because equality works across types: an Integer 1 read back as
    // a Double 1.0 would pass the next line.
    EXPECT_EQ(VarType(back), VarType(v));
    EXPECT_TRUE(back == v);
  }
}

TEST(Variant, TextFormsUseDotAndPlatformWords) {
  struct TCase { Variant Value; const char* Text; };
  // A single prints the shortest digits that identify it, 0.1 and not its widened double value.
  // Currency keeps four decimals, so 1.23456 becomes 1.2346. A date shows its time only when it is
  // not midnight, and milliseconds only when they are not zero: the fraction .25 is a quarter of a
  // day, 06:00:00.
  const TCase cases[] = {
      {Variant(true), "True"},
      {Variant(0.5), "0.5"},
      {Variant(1e20), "1E20"},
      {Variant(0.1f), "0.1"},
      {Variant::Currency(1.23456), "1.2346"},
      {Variant(TDateTime(45358.25)), "2024-03-07 06:00:00"},
      {Variant(TDateTime(45358)), "2024-03-07"},
      {Variant(EncodeDateTime(2024, 3, 7, 6, 0, 0, 5)), "2024-03-07 06:00:00.005"},
      {Variant(-7), "-7"},
      {Variant(), ""},
      {Null(), ""},
  };
  for (const auto& c : cases) EXPECT_EQ(VarToStr(c.Value), c.Text) << VarTypeAsText(VarType(c.Value));
  // VarToStr gives an empty text for Null, while AsString refuses it.
  EXPECT_THROW(Null().AsString(), EVariantTypeCastError);
}

TEST(Variant, NumericConversionsRoundAndCheckRanges) {
  EXPECT_EQ(VarAsType(Variant(2.5), varInteger).RawInt(), 2);  // halves to even
  EXPECT_EQ(VarAsType(Variant(3.5), varInteger).RawInt(), 4);
  EXPECT_EQ(VarAsType(Variant("-2.5"), varInteger).RawInt(), -2);
  EXPECT_EQ(VarAsType(Variant(" 17 "), varByte).RawInt(), 17);
  EXPECT_EQ(VarAsType(Variant("4294967295"), varLongWord).AsCardinal(), 4294967295u);
  EXPECT_EQ(VarAsType(Variant("18446744073709551615"), varUInt64).AsUInt64(), UINT64_MAX);
  EXPECT_EQ(VarAsType(Variant(), varInteger).RawInt(), 0);
  // True is stored as an integer with all bits set: -1 in a signed type and 255 in a Byte. The
  // number -1 itself does not fit a Byte and overflows below.
  EXPECT_EQ(VarAsType(Variant(true), varInteger).RawInt(), -1);
  EXPECT_EQ(VarAsType(Variant(true), varByte).RawInt(), 255);
  EXPECT_EQ(VarAsType(Variant(7), varDouble).RawFloat(), 7.0);
  // 2^63 is a power of two, so the double holds it exactly; a detour through a signed 64-bit
  // integer would turn it negative.
  EXPECT_EQ(Variant(uint64_t(1) << 63).AsDouble(), 9223372036854775808.0);

  // The storage reads an unsigned value again as Cardinal after this overflow.
  EXPECT_THROW(VarAsType(Variant("4294967295"), varInteger), EVariantOverflowError);
  // Several values lie one step outside the target, such as 256 for a Byte or -129 for a ShortInt.
  // NaN and a numeric text too long for 64 bits also count as overflow, whereas a text that is no
  // number is a cast error.
  const std::pair<Variant, TVarType> overflows[] = {
      {Variant(256), varByte},       {Variant(-1), varByte},          {Variant(32768), varSmallint},
      {Variant(-129), varShortInt},  {Variant(1e10), varInteger},     {Variant(-1), varUInt64},
      {Variant(1e40), varSingle},    {Variant(UINT64_MAX), varInt64}, {Variant(NAN), varInteger},
      {Variant("99999999999999999999"), varInt64}};
  for (const auto& [value, type] : overflows)
    EXPECT_THROW(VarAsType(value, type), EVariantOverflowError) << VarToStr(value) << " to " << VarTypeAsText(type);
}

TEST(Variant, ImpossibleConversionsRaiseCastErrors) {
  // EXPECT_THROW cannot look at the message, hence the explicit catch; FAIL ends the test if
  // nothing is thrown.
  try {
    VarAsType(Variant("abc"), varInteger);
    FAIL();
  } catch (const EVariantTypeCastError& e) {
    EXPECT_EQ(e.Message(), "Could not convert variant of type (UnicodeString) into type (Integer)");
  }
  // Null has no numeric value, unlike the empty variant, which converts to 0.
  EXPECT_THROW(VarAsType(Null(), varInteger), EVariantTypeCastError);
  EXPECT_THROW(VarAsType(Variant("maybe"), varBoolean), EVariantTypeCastError);
  // The text has the form of a date, but February has no 30th day, so the calendar is checked too.
  EXPECT_THROW(VarAsType(Variant("2024-02-30"), varDate), EVariantTypeCastError);
  EXPECT_THROW(VarAsType(VarAsError(E_FAIL), varInteger), EVariantTypeCastError);
  EXPECT_THROW(VarToStr(VarAsError(E_FAIL)), EVariantTypeCastError);
  EXPECT_THROW(VarAsType(Variant(1), varDispatch), EVariantBadVarTypeError);
  EXPECT_THROW(VarAsType(Variant(1), 0x7777), EVariantBadVarTypeError);
  // Empty and Null as targets drop the value, so even Null and 1 convert to them.
  EXPECT_EQ(VarType(VarAsType(Null(), varEmpty)), varEmpty);
  EXPECT_EQ(VarType(VarAsType(Variant(1), varNull)), varNull);
}

TEST(Variant, BooleanTexts) {
  EXPECT_TRUE(VarAsType(Variant("TRUE"), varBoolean).AsBoolean());
  EXPECT_FALSE(VarAsType(Variant("false"), varBoolean).AsBoolean());
  EXPECT_TRUE(VarAsType(Variant("2"), varBoolean).AsBoolean());
  EXPECT_FALSE(VarAsType(Variant("0"), varBoolean).AsBoolean());
  EXPECT_FALSE(Variant().AsBoolean());
}

TEST(Variant, ErrorValuesCarryTheirCode) {
  // -2147418113 is 0x8000FFFF read as a signed 32-bit number, which is E_UNEXPECTED.
  const Variant e = VarAsType(Variant("-2147418113"), varError);
  HRESULT code = 0;
  ASSERT_TRUE(VarIsError(e, code));
  EXPECT_EQ(code, E_UNEXPECTED);
  EXPECT_FALSE(VarIsError(Variant(1), code));
  EXPECT_TRUE(VarAsError(E_FAIL) == VarAsError(E_FAIL));
  EXPECT_FALSE(VarAsError(E_FAIL) == VarAsError(E_ABORT));
  // An error value does not equal a plain number, even when its code is the same 0.
  EXPECT_FALSE(VarAsError(0) == Variant(0));
}

TEST(Variant, EqualityComparesValuesAcrossTypes) {
  struct TCase { Variant A, B; bool Equal; };
  // UINT64_MAX and -1 share their bits but differ in value. True equals both 1 and -1, although
  // converting it to an Integer gives only -1. A text that is no number makes the comparison false
  // and raises nothing.
  const TCase cases[] = {
      {Variant(1), Variant(1.0), true},
      {Variant(uint8_t(5)), Variant(int64_t(5)), true},
      {Variant(UINT64_MAX), Variant(int64_t(-1)), false},
      {Variant(uint64_t(7)), Variant(7), true},
      {Variant(0.1f), Variant(0.1), false},  // a single is not the double 0.1
      {Variant("1.5"), Variant(1.5), true},
      {Variant("abc"), Variant(1), false},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("abc"), Variant("abc"), true},
      {Variant(true), Variant(1), true},     // defaults of Boolean properties are ordinals
      {Variant(true), Variant(-1), true},
      {Variant(false), Variant(0), true},
      {Variant(true), Variant("True"), true},
      {Variant(), Variant(), true},
      {Variant(), Variant(0), false},
      {Variant(), Null(), false},
      {Null(), Null(), true},
      {Variant(TDateTime(2.5)), Variant(2.5), true},
      {Variant::Currency(1.25), Variant(1.25), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.A == c.B, c.Equal) << VarTypeAsText(VarType(c.A)) << " " << VarTypeAsText(VarType(c.B));
    // Swapping the operands must not change the answer, whichever side has to be converted.
    EXPECT_EQ(c.B == c.A, c.Equal);
  }
}

}  // namespace
}  // namespace kyx
