/*
 * Decodes UTF-8 one code point at a time, writes code points back as UTF-8, and folds single
 * letters to upper case. Decoding and encoding mirror each other through the bad-byte policy: what
 * BadByte makes of a damaged byte, StandInByte turns back into that byte, so bytes survive a round
 * trip only when both directions get the same policy, and only under bbEscape or bbBeyond.
 */
#include "platform/rtl/Unicode.h"

#include <locale.h>
#include <wctype.h>

namespace kyx {

namespace {

constexpr char32_t CReplacement = 0xFFFD;

char32_t BadByte(unsigned char AByte, TUtf8BadByte APolicy) noexcept {
  switch (APolicy) {
    case bbEscape: return 0xDC00 + AByte;
    case bbBeyond: return 0x110000 + AByte;
    case bbReplace: break;
  }
  return CReplacement;
}

// The byte that ACode stands in for under APolicy, or -1.
int StandInByte(char32_t ACode, TUtf8BadByte APolicy) noexcept {
  switch (APolicy) {
    case bbEscape:
      if (ACode >= 0xDC80 && ACode <= 0xDCFF) return static_cast<int>(ACode - 0xDC00);
      break;
    case bbBeyond:
      if (ACode >= 0x110080 && ACode <= 0x1100FF) return static_cast<int>(ACode - 0x110000);
      break;
    case bbReplace: break;
  }
  return -1;
}

bool IsContinuation(unsigned char AByte) noexcept { return (AByte & 0xC0) == 0x80; }

}  // namespace

// APos must be below AText.size() and point at a byte of 80 hex or more; Utf8Next handles ASCII
// before calling, and an ASCII byte passed here would come back as a bad byte.
char32_t Utf8NextSequence(std::string_view AText, size_t& APos, TUtf8BadByte APolicy) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(AText.data());
  const size_t left = AText.size() - APos;
  const unsigned char b0 = s[APos];
  // The range of the second byte narrows for the leads whose full range
  // would admit overlong forms (E0, F0), surrogates (ED) or values beyond
  // U+10FFFF (F4).
  size_t n = 0;
  unsigned char low = 0x80, high = 0xBF;
  char32_t code = 0;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2, code = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3, code = b0 & 0x0F;
    if (b0 == 0xE0) low = 0xA0;
    if (b0 == 0xED) high = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4, code = b0 & 0x07;
    if (b0 == 0xF0) low = 0x90;
    if (b0 == 0xF4) high = 0x8F;
  }
  // The order of the tests matters: n == 0 rejects bytes that cannot lead, and left < n must hold
  // off the read of s[APos + 1] at the end of the text.
  if (n == 0 || left < n || s[APos + 1] < low || s[APos + 1] > high) {
    ++APos;
    return BadByte(b0, APolicy);
  }
  // Each continuation byte adds six bits: E2 82 AC starts at 2, becomes 82 hex, then U+20AC.
  for (size_t k = 1; k < n; ++k) {
    const unsigned char b = s[APos + k];
    if (!IsContinuation(b)) {
      ++APos;
      return BadByte(b0, APolicy);
    }
    code = (code << 6) | (b & 0x3F);
  }
  APos += n;
  return code;
}

std::u32string Utf8Decode(std::string_view AText, TUtf8BadByte APolicy) {
  std::u32string out;
  out.reserve(AText.size());
  for (size_t i = 0; i < AText.size();) out.push_back(Utf8Next(AText, i, APolicy));
  return out;
}

void Utf8Append(std::string& AOut, char32_t ACode, TUtf8BadByte APolicy) {
  if (ACode < 0x80) {
    AOut.push_back(static_cast<char>(ACode));
    return;
  }
  if (const int byte = StandInByte(ACode, APolicy); byte >= 0) {
    AOut.push_back(static_cast<char>(byte));
    return;
  }
  if (ACode > 0x10FFFF || (ACode >= 0xD800 && ACode <= 0xDFFF)) ACode = CReplacement;
  if (ACode < 0x800) {
    AOut.push_back(static_cast<char>(0xC0 | (ACode >> 6)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else if (ACode < 0x10000) {
    AOut.push_back(static_cast<char>(0xE0 | (ACode >> 12)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  } else {
    AOut.push_back(static_cast<char>(0xF0 | (ACode >> 18)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 12) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | ((ACode >> 6) & 0x3F)));
    AOut.push_back(static_cast<char>(0x80 | (ACode & 0x3F)));
  }
}

std::string Utf8Encode(std::u32string_view ACodes, TUtf8BadByte APolicy) {
  std::string out;
  out.reserve(ACodes.size());
  for (char32_t c : ACodes) Utf8Append(out, c, APolicy);
  return out;
}

char32_t UpperCaseSimple(char32_t ACode) noexcept {
  if (ACode < 0x80) return UpperCaseAscii(ACode);
  if (ACode > 0x10FFFF || (ACode >= 0xD800 && ACode <= 0xDFFF)) return ACode;
  // The process's own locale may be anything the user set; the C.UTF-8
  // tables are the same wherever the program runs.
  static const locale_t CLocale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
  // The locale is created once, on the first non-ASCII call, and kept; if that failed, letters
  // beyond ASCII stay as they are.
  if (CLocale == static_cast<locale_t>(0)) return ACode;
  return static_cast<char32_t>(towupper_l(static_cast<wint_t>(ACode), CLocale));
}

char32_t UpperCaseLatinGreekCyrillic(char32_t c) noexcept {
  if (c < 0x80) return UpperCaseAscii(c);
  // F7 is the division sign, which sits among the small letters but has no capital.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return c - 0x20;  // Latin-1
  if (c == 0xFF) return 0x178;
  if ((c >= 0x100 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) return c & ~char32_t{1};  // even upper, odd lower
  // Parity flips here: U+013A goes to U+0139. U+0138 and U+0149 belong to neither range and stay
  // unchanged.
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1u) ? c : c - 1;  // odd upper
  // This must precede the range below, where subtracting 20 hex would give U+03A2, which is no
  // letter.
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return c - 0x20;
  if (c >= 0x430 && c <= 0x44F) return c - 0x20;
  if (c >= 0x450 && c <= 0x45F) return c - 0x50;
  return c;
}

}  // namespace kyx
