#pragma once
// Languages and locale helpers. So far: the loader of the language texts
// compiled into the program.
//
//   std::string text;
//   if (RawDataResourceTextGet("language_de", text)) ...

#include <string>

namespace kyx {

// The text of the program's raw-data resource of that name, read as UTF-16
// little endian (after the byte-order mark when the first byte is 0xFF).
// False, with the empty text, when the resource does not exist or is empty.
// Never raises.
bool RawDataResourceTextGet(const std::string& AName, std::string& AText);

}  // namespace kyx
