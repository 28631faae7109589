#pragma once
// What the test rigs share in reading their command lines.

#include <charconv>
#include <string_view>
#include <system_error>

namespace kyx {

// AText as a whole number or floating-point value of T; false when it is
// empty, not a number, out of T's range or followed by anything.
template <class T>
bool kyxRig_NumberParse(std::string_view AText, T& AValue) {
  if (AText.empty()) return false;
  const char* end = AText.data() + AText.size();
  const auto [ptr, ec] = std::from_chars(AText.data(), end, AValue);
  return ec == std::errc() && ptr == end;
}

}  // namespace kyx
