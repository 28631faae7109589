/*
 * Checks a GUID record's field offsets, its conversion to text and back, the creation of new
 * values and their ordering. Parsing is tried both in the form that raises and in the form that
 * returns false.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <set>
#include <unordered_set>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"

namespace kyx {
namespace {

TEST(Guid, RecordLayoutIsTheBinaryOne) {
  EXPECT_EQ(offsetof(TGUID, D2), 4u);
  EXPECT_EQ(offsetof(TGUID, D3), 6u);
  EXPECT_EQ(offsetof(TGUID, D4), 8u);
  EXPECT_TRUE(TGUID::Empty().IsEmpty());
}

TEST(Guid, TextRoundTripsBracedUpperCase) {
  // The first two bytes of D4 make the fourth group of the text, B31D, and the other six make the
  // last.
  const TGUID g{0x6B29FC40, 0xCA47, 0x1067, {0xB3, 0x1D, 0x00, 0xDD, 0x01, 0x06, 0x62, 0xDA}};
  EXPECT_EQ(GUIDToString(g), "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(StringToGUID("{6b29fc40-ca47-1067-b31d-00dd010662da}"), g);
  EXPECT_EQ(GUIDToString(TGUID{}), "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, MalformedTextRaisesConvertError) {
  for (const char* bad : {"", "6B29FC40-CA47-1067-B31D-00DD010662DA", "{6B29FC40-CA47-1067-B31D-00DD010662D}",
                          "{6B29FC40-CA47-1067-B31D-00DD010662DAA}", "{6B29FC40_CA47-1067-B31D-00DD010662DA}",
                          "{6B29FC4G-CA47-1067-B31D-00DD010662DA}", "(6B29FC40-CA47-1067-B31D-00DD010662DA)"}) {
    TGUID g;
    EXPECT_FALSE(TryStringToGUID(bad, g)) << bad;
    EXPECT_THROW(StringToGUID(bad), EConvertError) << bad;
  }
  try {
    StringToGUID("{x}");
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_EQ(e.Message(), "'{x}' is not a valid GUID value");
  }
}

TEST(Guid, CreatedGuidsAreVersion4AndDistinct) {
  // One set relies on hash and equality, the other on the ordering; a duplicate would leave either
  // with fewer than 2000 entries.
  std::unordered_set<TGUID> seen;
  std::set<TGUID> ordered;
  for (int i = 0; i < 2000; ++i) {
    const TGUID g = CreateGUID();
    // The version sits in the top four bits of D3; the top two bits of D4[0] must be 10, so that
    // byte runs from 0x80 to 0xBF.
    EXPECT_EQ(g.D3 >> 12, 4);
    EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    EXPECT_EQ(StringToGUID(GUIDToString(g)), g);
    seen.insert(g);
    ordered.insert(g);
  }
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_EQ(ordered.size(), 2000u);
}

TEST(Guid, OrderingComparesFieldsInTurn) {
  const TGUID a{1, 2, 3, {9, 9, 9, 9, 9, 9, 9, 9}};
  // D3 decides between a and b, 3 against 4, although every D4 byte of a is the larger.
  const TGUID b{1, 2, 4, {0, 0, 0, 0, 0, 0, 0, 0}};
  const TGUID c{1, 2, 4, {0, 0, 0, 0, 0, 0, 0, 1}};
  const TGUID big{0x80000000, 0, 0, {}};
  EXPECT_TRUE(a < b);
  EXPECT_TRUE(b < c);
  EXPECT_FALSE(c < b);
  EXPECT_TRUE(a < big);  // D1 compares as unsigned, not by byte order in memory
  EXPECT_NE(a, b);
}

}  // namespace
}  // namespace kyx
