/*
 * Case folding here changes ASCII letters only and ignores the locale, so the bytes of UTF-8
 * sequences pass through unchanged and every converted text keeps its length.
 */
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {
char AsciiUpper(char c) noexcept { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

bool SameText(std::string_view A, std::string_view B) noexcept {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (AsciiUpper(A[i]) != AsciiUpper(B[i])) return false;
  return true;
}

int CompareText(std::string_view A, std::string_view B) noexcept {
  const size_t n = A.size() < B.size() ? A.size() : B.size();
  for (size_t i = 0; i < n; ++i) {
    // Compared unsigned, so that bytes from 0x80 up sort after ASCII even where char is signed.
    // Folding to upper case puts '_' (0x5F) after the letters: "a_" sorts after "AB".
    const auto a = static_cast<unsigned char>(AsciiUpper(A[i]));
    const auto b = static_cast<unsigned char>(AsciiUpper(B[i]));
    if (a != b) return a < b ? -1 : 1;
  }
  return A.size() == B.size() ? 0 : (A.size() < B.size() ? -1 : 1);
}

std::string UpperCase(std::string_view AText) {
  std::string r(AText);
  for (char& c : r) c = AsciiUpper(c);
  return r;
}

std::string LowerCase(std::string_view AText) {
  std::string r(AText);
  for (char& c : r) c = AsciiLower(c);
  return r;
}

}  // namespace kyx
