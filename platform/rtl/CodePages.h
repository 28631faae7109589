#pragma once
// Conversions between the program's UTF-8 texts and the byte encodings of
// files: code pages named by their numbers (as the original platform numbers
// them) and UTF-16 little endian. Also the platform's test whether a byte
// buffer holds UTF-16 text.
//
// The system code page (CP_ACP) is UTF-8 on this system. Bytes that are not
// valid in their code page decode to U+FFFD; characters that a code page
// cannot hold encode as '?', and combining marks it cannot hold are dropped.
//
//   std::string text = MultiByteToUtf8(bytes, 1252);   // Windows Western
//   std::string back = Utf8ToMultiByte(text, 1252);
//   std::string wide = Utf8ToUtf16LE("a");             // "a\0"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kyx {

inline constexpr uint32_t CP_ACP = 0;  // the system code page
inline constexpr uint32_t CP_UTF16LE = 1200;
inline constexpr uint32_t CP_UTF16BE = 1201;
inline constexpr uint32_t CP_ASCII = 20127;
inline constexpr uint32_t CP_LATIN1 = 28591;
inline constexpr uint32_t CP_UTF8 = 65001;

// The number of the system code page (CP_UTF8 here).
uint32_t GetACP() noexcept;

// ABytes in code page ACodePage as UTF-8. A code page this system cannot
// convert raises EOSError (EINVAL).
std::string MultiByteToUtf8(std::string_view ABytes, uint32_t ACodePage = CP_ACP);
// AText (UTF-8; invalid sequences count as U+FFFD) in code page ACodePage.
std::string Utf8ToMultiByte(std::string_view AText, uint32_t ACodePage = CP_ACP);

// Little-endian UTF-16 code units as UTF-8; an odd last byte is dropped and
// unpaired surrogates become U+FFFD.
std::string Utf16LEToUtf8(std::string_view ABytes);
// AText as little-endian UTF-16 code units, without a byte-order mark.
std::string Utf8ToUtf16LE(std::string_view AText);
// AText with every invalid UTF-8 sequence replaced by U+FFFD.
std::string Utf8Sanitize(std::string_view AText);
// UTF-8 as code points (invalid sequences as U+FFFD) and back.
std::u32string Utf8ToUtf32(std::string_view AText);
std::string Utf32ToUtf8(std::u32string_view AText);

// Whether the bytes look like little-endian UTF-16 text: they start with the
// byte-order mark FF FE, or, read as code units, hold a line break, tab,
// blank or ideographic space, or have more than half of their code units
// below 256 (Latin text). Fewer than two bytes are never UTF-16.
bool IsTextUnicode(const void* ABuffer, size_t ASize) noexcept;

}  // namespace kyx
