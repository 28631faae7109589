#pragma once
// The program's one reading of UTF-8 and its rules for folding letters to
// upper case. Every helper that takes text apart into code points decodes
// here; each names what a damaged byte should stand for, and each names the
// folding whose results its stored files and sort orders depend on.
//
// Well-formed UTF-8 is the shortest form of a code point up to U+10FFFF that
// is no surrogate. Anything else (an overlong form, a surrogate, a value
// beyond U+10FFFF, a sequence cut short, a lone continuation byte, C0, C1,
// F5..FF) is read one byte at a time: the byte becomes the policy's stand-in
// and decoding goes on with the next byte, so the text after the damage reads
// as it would alone.
//
//   size_t pos = 0;
//   char32_t c = Utf8Next("\xE2\x82" "A", pos, bbEscape);  // U+DCE2, pos 1
//   std::u32string codes = Utf8Decode(text, bbReplace);
//   std::string back = Utf8Encode(Utf8Decode(bytes, bbEscape), bbEscape);  // == bytes

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kyx {

// What a byte outside a well-formed sequence stands for.
enum TUtf8BadByte : uint8_t {
  // U+FFFD for each byte: for text that leaves the program or is shown.
  bbReplace,
  // U+DC00 + the byte (U+DC80..U+DCFF), lone surrogates that no decoded
  // character can be; encoding writes the byte back, so text passes through
  // unaltered.
  bbEscape,
  // 0x110000 + the byte (0x110080..0x1100FF), beyond every code point:
  // damaged text sorts after every character and bad bytes by their value;
  // encoding writes the byte back.
  bbBeyond,
};

// The code point at byte APos (below AText.size()); advances APos past its
// sequence, or by one byte for a bad byte.
char32_t Utf8NextSequence(std::string_view AText, size_t& APos, TUtf8BadByte APolicy) noexcept;
inline char32_t Utf8Next(std::string_view AText, size_t& APos, TUtf8BadByte APolicy) noexcept {
  const auto b = static_cast<unsigned char>(AText[APos]);
  if (b < 0x80) {
    ++APos;
    return b;
  }
  return Utf8NextSequence(AText, APos, APolicy);
}

std::u32string Utf8Decode(std::string_view AText, TUtf8BadByte APolicy);

// Appends ACode as UTF-8. The policy's stand-in for a bad byte is written as
// that byte; any other value that is no character (a surrogate, a value
// beyond U+10FFFF) as U+FFFD.
void Utf8Append(std::string& AOut, char32_t ACode, TUtf8BadByte APolicy);
std::string Utf8Encode(std::u32string_view ACodes, TUtf8BadByte APolicy);

// ---- Upper case ------------------------------------------------------------------
// Each returns its argument for anything it does not fold, bad-byte stand-ins
// included.

// a-z only.
constexpr char32_t UpperCaseAscii(char32_t ACode) noexcept {
  return (ACode >= U'a' && ACode <= U'z') ? ACode - (U'a' - U'A') : ACode;
}
// The simple (one code point to one) Unicode mapping of the C library's
// C.UTF-8 locale, as towupper gives it: ä to Ä, µ to Μ, ı to I, ǅ to Ǆ; ß
// stays. ASCII alone when the system lacks that locale.
char32_t UpperCaseSimple(char32_t ACode) noexcept;
// A fixed table of the letters the program's names and keys use: ASCII,
// Latin-1 (ÿ to Ÿ; µ and ß stay), Latin Extended-A pairs (ı pairs with İ),
// unaccented Greek (ς with Σ) and the basic Cyrillic block. Unlike the
// C library's tables it never changes, so sort orders kept in files hold.
char32_t UpperCaseLatinGreekCyrillic(char32_t ACode) noexcept;

}  // namespace kyx
