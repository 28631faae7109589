#pragma once
// The program's own raw-data resources: named blocks of bytes compiled into
// the program (language texts, stored forms). The table the program ships
// is filled by the modules that carry resources, at load time; tests add
// and remove entries of their own.
//
//   RawDataResourceRegister("language_de", bytes);
//   std::string data;
//   if (RawDataResourceGet("LANGUAGE_DE", data)) ...
//
// Names compare without regard to ASCII letter case, as resource names do
// on the original platform. Main thread only.

#include <string>
#include <string_view>
#include <vector>

namespace kyx {

// Adds the resource, or replaces the bytes of one of the same name.
void RawDataResourceRegister(std::string_view AName, std::string_view ABytes);
// Removes the resource; nothing when there is none.
void RawDataResourceUnregister(std::string_view AName);
// The bytes of the resource; false (and the empty text) when there is none.
bool RawDataResourceGet(std::string_view AName, std::string& ABytes);
// The names of all resources, in registration order.
std::vector<std::string> RawDataResourceNamesGet();

}  // namespace kyx
