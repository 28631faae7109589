#pragma once
// What the test rigs share in writing JSON.

#include <string>

namespace kyx {

// AText as a JSON string, in quotes: the quote and the backslash escaped,
// control characters (and DEL) as \u00XX; other bytes, UTF-8 included, as
// they are.
inline std::string kyxRig_JsonString(const std::string& AText) {
  static const char* const hex = "0123456789abcdef";
  std::string out = "\"";
  for (const char c : AText) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7F) {
      out += "\\u00";
      out += hex[u >> 4];
      out += hex[u & 15];
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace kyx
