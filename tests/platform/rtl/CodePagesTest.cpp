/*
 * Checks conversion between UTF-8 text and code page bytes, UTF-16LE and UTF-32, and the guess
 * whether a buffer holds UTF-16 text. UTF-8 is the form in the middle: decoding goes into it,
 * encoding starts from it, and the round trips return to it. Damaged input is expected to turn
 * into replacement characters and not to raise, whereas an unknown code page raises EOSError. The
 * parameterised suites pair input bytes with their result, and the single tests cover surrogates,
 * unmappable characters and errors.
 */
#include "platform/rtl/CodePages.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

struct TDecodeCase {
  std::string Bytes;
  uint32_t CodePage;
  std::string Text;
};

class CodePagesDecodeTest : public ::testing::TestWithParam<TDecodeCase> {};

TEST_P(CodePagesDecodeTest, BytesBecomeText) {
  EXPECT_EQ(MultiByteToUtf8(GetParam().Bytes, GetParam().CodePage), GetParam().Text);
}

// Literals such as "\xFF" "b" are split because a hex escape takes in every hex digit that follows
// it, and b is one. The last case passes a length of 3, since a string built from the bare literal
// would end at the zero byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesDecodeTest,
    ::testing::Values(TDecodeCase{"abc", CP_ACP, "abc"},                      //
                      TDecodeCase{"\xC3\xA9t\xC3\xA9", CP_ACP, "\u00E9t\u00E9"},  // the system code page is UTF-8
                      TDecodeCase{"a\xFF" "b", CP_ACP, "a\uFFFD" "b"},          // invalid UTF-8
                      TDecodeCase{"\xE2\x82", CP_UTF8, "\uFFFD\uFFFD"},          // cut short
                      TDecodeCase{"\xB5s", 1252, "\u00B5s"},
                      TDecodeCase{"\x80", 1252, "\u20AC"},
                      TDecodeCase{"\x81x", 1252, "\uFFFDx"},  // undefined in 1252
                      TDecodeCase{"\xE9", CP_LATIN1, "\u00E9"},
                      TDecodeCase{"a\x80", CP_ASCII, "a\uFFFD"},
                      TDecodeCase{"\x80\xAF", 866, "\u0410\u043F"},
                      TDecodeCase{std::string("a\0b", 3), 1252, std::string("a\0b", 3)}));

// Every byte that does not belong to a well-formed sequence becomes one
// U+FFFD of its own, so a damaged sequence costs as many characters as it has
// bytes and the text after it survives.
#define R "\xEF\xBF\xBD"

// Name becomes the suffix of the test's name, so it must be unique in the suite and made of
// letters, digits or underscores.
struct TBadUtf8Case {
  const char* Name;
  std::string Bytes;
  std::string Text;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case's name in place
// of its raw bytes.
void PrintTo(const TBadUtf8Case& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class CodePagesBadUtf8Test : public ::testing::TestWithParam<TBadUtf8Case> {};

TEST_P(CodePagesBadUtf8Test, EachBadByteBecomesOneReplacement) {
  const auto& c = GetParam();
  // Five routes read the same damaged bytes and must agree on the text, so a change to the
  // decoding rules has to reach all of them. The UTF-32 and UTF-16 routes show that the damage is
  // already replaced on the way in and survives the way back unchanged.
  EXPECT_EQ(MultiByteToUtf8(c.Bytes, CP_UTF8), c.Text);
  EXPECT_EQ(Utf8Sanitize(c.Bytes), c.Text);
  EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(c.Bytes)), c.Text);
  EXPECT_EQ(Utf16LEToUtf8(Utf8ToUtf16LE(c.Bytes)), c.Text);
  EXPECT_EQ(Utf8ToMultiByte(c.Bytes, CP_UTF8), c.Text);
}

// The cases sit on both sides of the limits of well-formed UTF-8. E0 9F BF would be U+07FF, which
// fits in two bytes, ED A0 80 would be the surrogate U+D800, and F4 90 80 80 would be U+110000,
// one past the maximum. "Limits" holds the valid neighbours U+0080, U+D7FF, U+E000 and U+10FFFF,
// which must pass unchanged.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesBadUtf8Test,
    ::testing::Values(TBadUtf8Case{"Overlong2", "\xC0\x80" "a\xC1\xBF", R R "a" R R},
                      TBadUtf8Case{"Overlong3", "\xE0\x80\xAF", R R R},
                      TBadUtf8Case{"Overlong3Top", "\xE0\x9F\xBF", R R R},
                      TBadUtf8Case{"Overlong4", "\xF0\x8F\xBF\xBF", R R R R},
                      TBadUtf8Case{"HighSurrogate", "\xED\xA0\x80", R R R},
                      TBadUtf8Case{"LowSurrogate", "\xED\xBF\xBF" "x", R R R "x"},
                      TBadUtf8Case{"CutAtEnd", "\xF0\x9F\x98", R R R},
                      TBadUtf8Case{"CutByAscii", "\xE2\x82" "A", R R "A"},
                      TBadUtf8Case{"CutByLead", "\xC3\xC3\xA9", R "\xC3\xA9"},
                      TBadUtf8Case{"LoneContinuation", "a\x80\xBF" "b", "a" R R "b"},
                      TBadUtf8Case{"AboveMaximum", "\xF4\x90\x80\x80", R R R R},
                      TBadUtf8Case{"LeadF5", "\xF5\x80\x80\x80", R R R R},
                      TBadUtf8Case{"FiveByteForm", "\xF8\x88\x80\x80\x80", R R R R R},
                      TBadUtf8Case{"FEFF", "\xFE\xFF", R R},
                      TBadUtf8Case{"Limits", "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF",
                                   "\xC2\x80\xED\x9F\xBF\xEE\x80\x80\xF4\x8F\xBF\xBF"},
                      TBadUtf8Case{"GenuineReplacement", R "\xEF\xBF\xBE", R "\xEF\xBF\xBE"}),
    [](const ::testing::TestParamInfo<TBadUtf8Case>& AInfo) { return std::string(AInfo.param.Name); });

#undef R

TEST(CodePagesTest, CodePointsThatAreNoCharactersEncodeAsReplacement) {
  // The three surrogates and 0x110000 cost one U+FFFD each, while 0x10FFFF, the last code point,
  // is encoded in four bytes.
  EXPECT_EQ(Utf32ToUtf8(std::u32string{0xD800, U'a', 0xDC80, 0xDFFF, 0x110000, 0x10FFFF}),
            "\xEF\xBF\xBD" "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
  EXPECT_EQ(Utf8ToUtf32("\xE2\x82\xAC\x80"), (std::u32string{0x20AC, 0xFFFD}));
}

TEST(CodePagesTest, EncodingReplacesWhatTheCodePageLacks) {
  EXPECT_EQ(Utf8ToMultiByte("\u00B5s \u20AC", 1252), "\xB5s \x80");
  // What a single-byte code page lacks becomes a question mark, as U+FFFD does not exist there
  // either. With CP_ACP, which is UTF-8, a bad byte can still become U+FFFD.
  EXPECT_EQ(Utf8ToMultiByte("\u0416x", 1252), "?x");
  EXPECT_EQ(Utf8ToMultiByte("\u20AC", CP_LATIN1), "?");
  // A combining mark the code page cannot hold is dropped, not replaced.
  EXPECT_EQ(Utf8ToMultiByte("e\u0301", 1252), "e");
  EXPECT_EQ(Utf8ToMultiByte("a\xFF", CP_ACP), "a\uFFFD");
  EXPECT_EQ(Utf8ToMultiByte("\u00E9", CP_ACP), "\u00E9");
}

TEST(CodePagesTest, UnknownCodePageRaises) {
  EXPECT_THROW(MultiByteToUtf8("a", 12345), EOSError);
  EXPECT_THROW(Utf8ToMultiByte("a", 12345), EOSError);
}

TEST(CodePagesTest, Utf16RoundTripsSurrogatePairs) {
  const std::string text = "a\u20AC\U0001F600\u00FF";
  const std::string units = Utf8ToUtf16LE(text);
  // U+1F600 less 0x10000 is 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200,
  // give DE00, each stored low byte first. The length of 10 is explicit because the literal
  // contains zero bytes.
  EXPECT_EQ(units, std::string("a\0\xAC\x20\x3D\xD8\x00\xDE\xFF\0", 10));
  EXPECT_EQ(Utf16LEToUtf8(units), text);
  EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(text)), text);
  EXPECT_EQ(Utf8ToUtf32(text).size(), 4u);
}

// The odd byte gets no replacement of its own: the low surrogate and the byte after it leave a
// single U+FFFD between them.
TEST(CodePagesTest, Utf16DamageBecomesReplacementCharacters) {
  // A lone high surrogate, a lone low surrogate, then an odd last byte.
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x3D\xD8" "a\0" "\x00\xDE" "b", 7)), "\uFFFDa\uFFFD");
  EXPECT_EQ(Utf16LEToUtf8(std::string("\x3D\xD8", 2)), "\uFFFD");
  EXPECT_EQ(Utf16LEToUtf8(""), "");
}

struct TUnicodeCase {
  std::string Bytes;
  bool IsUnicode;
};

class CodePagesIsTextUnicodeTest : public ::testing::TestWithParam<TUnicodeCase> {};

TEST_P(CodePagesIsTextUnicodeTest, Recognised) {
  const std::string& b = GetParam().Bytes;
  // The size is in bytes, not in 16-bit units, so odd lengths can be passed as well.
  EXPECT_EQ(IsTextUnicode(b.data(), b.size()), GetParam().IsUnicode) << ::testing::PrintToString(b);
}

// Without a signature the answer rests on hints in the text. The same Cyrillic letters count as
// UTF-16 with a blank between them, stored as 20 00, and do not without it. The last case is plain
// ASCII of even length, a sentence widely known for being mistaken for UTF-16.
INSTANTIATE_TEST_SUITE_P(
    Cases, CodePagesIsTextUnicodeTest,
    ::testing::Values(TUnicodeCase{"", false}, TUnicodeCase{"a", false}, TUnicodeCase{"ab", false},
                      TUnicodeCase{"\xFF\xFE", true},  // signature alone
                      TUnicodeCase{Utf8ToUtf16LE("abc"), true},
                      TUnicodeCase{Utf8ToUtf16LE("\u0416\u0443\u043A \u0416"), true},  // blank as a unit
                      TUnicodeCase{Utf8ToUtf16LE("\u0416\u0443\u043A\u0416"), false},  // nothing to tell
                      TUnicodeCase{"hello world\r\n", false},
                      TUnicodeCase{"Gr\xC3\xBC\xC3\x9F" "e, 20 Hz", false},
                      TUnicodeCase{"bush hid the facts", false}));

}  // namespace
