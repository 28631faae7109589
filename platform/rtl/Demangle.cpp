/*
 * Decodes a type name through the C++ ABI's demangler, whose malloc'ed result is copied into a
 * string and then released with free.
 */
#include "platform/rtl/Demangle.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>

namespace kyx {

std::string DemangledName(const char* AMangledName) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(AMangledName, nullptr, nullptr, &status),
                                                   std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(AMangledName);
}

}  // namespace kyx
