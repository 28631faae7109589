/*
 * Implements the base exception, the system-error exception and the helpers that build its message
 * from an error code and throw it.
 */
#include "platform/rtl/Exceptions.h"

#include <cxxabi.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <typeinfo>

namespace kyx {

Exception::Exception(std::string AMessage) : FMessage(std::move(AMessage)) {}
Exception::~Exception() = default;

std::string Exception::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                                   std::free);
  std::string name = status == 0 && demangled ? demangled.get() : mangled;
  // Cutting after the last "::" turns kyx::EOSError into EOSError; a name without "::" is kept
  // whole.
  const auto pos = name.rfind("::");
  return pos == std::string::npos ? name : name.substr(pos + 2);
}

EOSError::EOSError(std::string AMessage, int32_t AErrorCode)
    : Exception(std::move(AMessage)), FErrorCode(AErrorCode) {}

// errno is read here, before the message is built, because the calls that build it could change
// errno.
void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int AErrorCode, const std::string& AAdditionalInfo) {
  std::string msg = "System Error.  Code: " + std::to_string(AErrorCode) + ".\n" + std::strerror(AErrorCode);
  if (!AAdditionalInfo.empty()) msg += "\n" + AAdditionalInfo;
  throw EOSError(msg, AErrorCode);
}

}  // namespace kyx
