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

TEST(CodePagesTest, EncodingReplacesWhatTheCodePageLacks) {
  EXPECT_EQ(Utf8ToMultiByte("\u00B5s \u20AC", 1252), "\xB5s \x80");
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
  EXPECT_EQ(units, std::string("a\0\xAC\x20\x3D\xD8\x00\xDE\xFF\0", 10));
  EXPECT_EQ(Utf16LEToUtf8(units), text);
  EXPECT_EQ(Utf32ToUtf8(Utf8ToUtf32(text)), text);
  EXPECT_EQ(Utf8ToUtf32(text).size(), 4u);
}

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
  EXPECT_EQ(IsTextUnicode(b.data(), b.size()), GetParam().IsUnicode) << ::testing::PrintToString(b);
}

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
