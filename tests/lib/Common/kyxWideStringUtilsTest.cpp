/*
 * Pins down string helpers that take UTF-8 text but count positions in characters, starting at 1.
 * The tables cover matching, searching, copying and trimming at the edges of the text, then
 * damaged byte sequences, and last the conversions to and from code pages. Positions outside the
 * text give no match, 0 or an empty string instead of an error.
 */
#include "lib/Common/kyxWideStringUtils.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

TEST(kyxWideStringUtilsTest, MatchAt) {
  struct {
    const char* Text;
    const char* Pattern;
    int32_t Position;
    bool Match;
  } cases[] = {
      {"a=b", "=", 2, true},  {"a=b", "=", 1, false},   {"a=b", "b", 3, true},   {"a=b", "b=", 3, false},
      {"a=b", "a", 0, false}, {"a=b", "a", -1, false},  {"a=b", "b", 4, false},  {"Ab", "ab", 1, false},
      {"\u00B5\u00B5x", "x", 3, true}, {"\u00B5\u00B5x", "\u00B5x", 2, true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WideMatchAt(c.Text, c.Pattern, c.Position), c.Match) << c.Text << " " << c.Pattern << " @" << c.Position;
  // An empty pattern is a caller's error here, while WidePosEx answers it with 0.
  EXPECT_THROW(WideMatchAt("a", "", 1), EAssertionFailed);
}

TEST(kyxWideStringUtilsTest, PosEx) {
  struct {
    const char* Text;
    const char* Pattern;
    int32_t Start;
    int32_t Position;
  } cases[] = {
      {"a=b=c", "=", 1, 2}, {"a=b=c", "=", 2, 2}, {"a=b=c", "=", 3, 4}, {"a=b=c", "=", 5, 0},
      {"a=b=c", "=", 9, 0}, {"a=b=c", "=", 0, 0}, {"a=b=c", "", 1, 0},  {"\u00E9\u00E9=", "=", 1, 3},
      {"\u00E9\u00E9=\u00E9=", "=", 4, 5}, {"abcabc", "bc", 3, 5},
  };
  // The search includes the start position itself, and the result counts from the start of the
  // text: "abcabc" searched for "bc" from 3 gives 5.
  for (const auto& c : cases)
    EXPECT_EQ(WidePosEx(c.Text, c.Pattern, c.Start), c.Position) << c.Text << " " << c.Pattern << " @" << c.Start;
}

TEST(kyxWideStringUtilsTest, CopyAndTrim) {
  EXPECT_EQ(WideCopy("abcdef", 2, 3), "bcd");
  EXPECT_EQ(WideCopy("abcdef", 5, 10), "ef");
  EXPECT_EQ(WideCopy("abcdef", 7, 1), "");
  // Start 0 is not moved up to 1; it gives an empty string.
  EXPECT_EQ(WideCopy("abcdef", 0, 3), "");
  EXPECT_EQ(WideCopy("abcdef", 2, 0), "");
  EXPECT_EQ(WideCopy("abcdef", 2, -1), "");
  EXPECT_EQ(WideCopy("\u00B5s\u00B0C", 2, 2), "s\u00B0");
  // The length is given because the text holds NULs; 12 takes in the literal's own closing NUL
  // after the 11 written characters.
  EXPECT_EQ(WideTrim(std::string(" \t\r\n\0a b\0\n ", 12)), "a b");
  EXPECT_EQ(WideTrim(" \t\r\n  \t"), "");
  EXPECT_EQ(WideTrim("\u00A0x\u00A0"), "\u00A0x\u00A0") << "only blanks, tabs, line breaks and NUL";
}

// Positions count characters; a byte outside a well-formed sequence is one
// character, so a damaged sequence does not swallow the characters after it.
TEST(kyxWideStringUtilsTest, PositionsInDamagedText) {
  EXPECT_EQ(WideCopy("a\xE2\x82z", 2, 1), "\xE2");        // cut short
  EXPECT_EQ(WideCopy("a\xE2\x82z", 4, 1), "z");
  EXPECT_EQ(WideCopy("\xC0\x80z", 1, 1), "\xC0");         // overlong
  EXPECT_EQ(WideCopy("a\x80z", 2, 1), "\x80");            // lone continuation byte
  EXPECT_EQ(WideCopy("ab\xF0\x9F", 3, 5), "\xF0\x9F");    // cut at the end
  EXPECT_EQ(WidePosEx("\xE2\x82z", "z", 1), 3);
  // Each of the three bytes counts as one character, which puts "=" at 4.
  EXPECT_EQ(WidePosEx("\xED\xA0\x80=", "=", 1), 4);       // surrogate
  EXPECT_TRUE(WideMatchAt("\xF4\x90\x80\x80=", "=", 5));  // beyond U+10FFFF
}

TEST(kyxWideStringUtilsTest, CharArrays) {
  const TWideCharArray chars = WideCharArrayOf({U'a', U'\u00B5', U'\U0001F600'});
  EXPECT_EQ(chars.size(), 3u);
  EXPECT_TRUE(WideCharInArray(U'\u00B5', chars));
  EXPECT_TRUE(WideCharInArray(U'\U0001F600', chars));
  EXPECT_FALSE(WideCharInArray(U'b', chars));
  EXPECT_FALSE(WideCharInArray(U'a', WideCharArrayOf({})));
}

TEST(kyxWideStringUtilsTest, CodePageConversions) {
  // The literal is split because C is a hex digit and would otherwise be read as part of the
  // escape.
  EXPECT_EQ(WideStringFromAnsi("\xB0" "C", 1252), "\u00B0C");
  // The Cyrillic letter does not exist in code page 1252 and becomes "?".
  EXPECT_EQ(WideToAnsi("\u00B0C \u0416", 1252), "\xB0" "C ?");
  EXPECT_EQ(WideStringFromAnsi(""), "");
  EXPECT_EQ(WideToAnsi(""), "");
  // The system code page of this platform is UTF-8.
  EXPECT_EQ(WideStringFromAnsi("\xC2\xB0" "C"), "\u00B0C");
  EXPECT_EQ(WideToAnsi("\u00B0C"), "\xC2\xB0" "C");
}

}  // namespace
