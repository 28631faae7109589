#pragma once
// Readable C++ names of compiled types, for the places that show a class by
// its declared name. The compiler's name-decoding routine stays in the
// run-time layer, so the library folders keep to standard C++.

#include <string>

namespace kyx {

// The declared, fully qualified name behind the compiler's type name
// AMangledName (what std::type_info::name() returns); AMangledName itself
// when it cannot be decoded.
std::string DemangledName(const char* AMangledName);

}  // namespace kyx
