#include "platform/rtl/Unicode.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace kyx {
namespace {

struct TReferenceCase {
  std::string Bytes;
  std::u32string Escaped;  // bad bytes as U+DC00 + byte
};

std::vector<TReferenceCase> ReadReference() {
  std::vector<TReferenceCase> cases;
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/utf8_reference.tsv");
  std::string line;
  while (std::getline(in, line)) {
    const size_t tab = line.find('\t');
    TReferenceCase c;
    for (size_t i = 0; i + 1 < tab; i += 2) c.Bytes.push_back(static_cast<char>(std::stoul(line.substr(i, 2), nullptr, 16)));
    std::istringstream codes(line.substr(tab + 1));
    std::string code;
    while (codes >> code) c.Escaped.push_back(static_cast<char32_t>(std::stoul(code, nullptr, 16)));
    cases.push_back(std::move(c));
  }
  return cases;
}

// The stand-in of each policy in place of the reference's escapes.
std::u32string WithStandIns(std::u32string ACodes, TUtf8BadByte APolicy) {
  for (char32_t& c : ACodes) {
    if (c < 0xDC80 || c > 0xDCFF) continue;
    c = APolicy == bbReplace ? 0xFFFD : APolicy == bbBeyond ? 0x110000 + (c - 0xDC00) : c;
  }
  return ACodes;
}

TEST(Unicode, DecodingAgreesWithPythonsCodecForEveryPolicy) {
  const std::vector<TReferenceCase> cases = ReadReference();
  ASSERT_FALSE(cases.empty());
  for (const auto& c : cases) {
    const std::string shown = ::testing::PrintToString(c.Bytes);
    for (TUtf8BadByte policy : {bbReplace, bbEscape, bbBeyond})
      EXPECT_EQ(Utf8Decode(c.Bytes, policy), WithStandIns(c.Escaped, policy)) << shown << " policy " << int(policy);
    // Escapes and values beyond U+10FFFF give the bytes back.
    EXPECT_EQ(Utf8Encode(Utf8Decode(c.Bytes, bbEscape), bbEscape), c.Bytes) << shown;
    EXPECT_EQ(Utf8Encode(Utf8Decode(c.Bytes, bbBeyond), bbBeyond), c.Bytes) << shown;
    // Replaced text is well-formed and reads back as itself.
    const std::string replaced = Utf8Encode(Utf8Decode(c.Bytes, bbReplace), bbReplace);
    EXPECT_EQ(Utf8Decode(replaced, bbEscape), WithStandIns(c.Escaped, bbReplace)) << shown;
  }
}

TEST(Unicode, NoCharacterIsWrittenAsReplacementUnlessItStandsForAByte) {
  const std::string R = "\xEF\xBF\xBD";
  const struct {
    TUtf8BadByte Policy;
    char32_t Code;
    std::string Bytes;
  } cases[] = {
      {bbReplace, 0x7F, "\x7F"},
      {bbReplace, 0x80, "\xC2\x80"},
      {bbReplace, 0x800, "\xE0\xA0\x80"},
      {bbReplace, 0x10000, "\xF0\x90\x80\x80"},
      {bbReplace, 0x10FFFF, "\xF4\x8F\xBF\xBF"},
      {bbReplace, 0xDC80, R},
      {bbReplace, 0x110000, R},
      {bbEscape, 0xDC80, "\x80"},
      {bbEscape, 0xDCFF, "\xFF"},
      {bbEscape, 0xDC7F, R},  // would be an ASCII byte: never a stand-in
      {bbEscape, 0xD800, R},
      {bbEscape, 0x110080, R},
      {bbBeyond, 0x110080, "\x80"},
      {bbBeyond, 0x1100FF, "\xFF"},
      {bbBeyond, 0x11007F, R},
      {bbBeyond, 0x110100, R},
      {bbBeyond, 0xDCFF, R},
  };
  for (const auto& c : cases) {
    std::string out = "<";
    Utf8Append(out, c.Code, c.Policy);
    EXPECT_EQ(out, "<" + c.Bytes) << std::hex << static_cast<uint32_t>(c.Code) << " policy " << int(c.Policy);
  }
}

TEST(Unicode, NextStepsOverOneSequenceOrOneBadByte) {
  const std::string text = "a\xC3\xA9\xE2\x82\xF0\x9F\x98\x80";
  const struct {
    char32_t Code;
    size_t End;
  } steps[] = {{U'a', 1}, {0xE9, 3}, {0xDCE2, 4}, {0xDC82, 5}, {0x1F600, 9}};
  size_t pos = 0;
  for (const auto& s : steps) {
    EXPECT_EQ(Utf8Next(text, pos, bbEscape), s.Code);
    EXPECT_EQ(pos, s.End);
  }
}

TEST(Unicode, UpperCaseFoldings) {
  const struct {
    char32_t Code, Ascii, Simple, Table;
  } cases[] = {
      {U'a', U'A', U'A', U'A'},
      {U'z', U'Z', U'Z', U'Z'},
      {U'`', U'`', U'`', U'`'},
      {U'{', U'{', U'{', U'{'},
      {0xE4, 0xE4, 0xC4, 0xC4},       // ä
      {0xFF, 0xFF, 0x178, 0x178},     // ÿ
      {0xDF, 0xDF, 0xDF, 0xDF},       // ß has no single upper case
      {0xB5, 0xB5, 0x39C, 0xB5},      // µ
      {0x131, 0x131, U'I', 0x130},    // ı
      {0x17F, 0x17F, U'S', 0x17F},    // ſ
      {0x1C5, 0x1C5, 0x1C4, 0x1C5},   // ǅ
      {0x3C2, 0x3C2, 0x3A3, 0x3A3},   // ς
      {0x3AC, 0x3AC, 0x386, 0x3AC},   // ά
      {0x45F, 0x45F, 0x40F, 0x40F},   // џ
      {0xDCE4, 0xDCE4, 0xDCE4, 0xDCE4},        // a bad byte's escape
      {0x1100E4, 0x1100E4, 0x1100E4, 0x1100E4},  // and its rank
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpperCaseAscii(c.Code), c.Ascii) << std::hex << static_cast<uint32_t>(c.Code);
    EXPECT_EQ(UpperCaseSimple(c.Code), c.Simple) << std::hex << static_cast<uint32_t>(c.Code);
    EXPECT_EQ(UpperCaseLatinGreekCyrillic(c.Code), c.Table) << std::hex << static_cast<uint32_t>(c.Code);
  }
}

// The fixed table may leave a letter alone, but where it folds it must agree
// with the Unicode mapping; ı, which it pairs with its neighbour İ, is the
// one letter where sort orders already kept depend on a different partner.
TEST(Unicode, FixedTableFoldsOnlyToUnicodePartners) {
  for (char32_t c = 0; c < 0x500; ++c) {
    const char32_t folded = UpperCaseLatinGreekCyrillic(c);
    if (folded == c || c == 0x131) continue;
    EXPECT_EQ(folded, UpperCaseSimple(c)) << std::hex << static_cast<uint32_t>(c);
    EXPECT_EQ(UpperCaseLatinGreekCyrillic(folded), folded) << std::hex << static_cast<uint32_t>(c);
  }
}

}  // namespace
}  // namespace kyx
