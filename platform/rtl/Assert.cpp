#include "platform/rtl/Assert.h"

#include <string>

namespace kyx {

void AssertFailed(const char* AText, const char* AFile, int ALine) {
  std::string msg = (AText && *AText) ? AText : "Assertion failure";
  msg += " (";
  msg += AFile ? AFile : "";
  msg += ", line " + std::to_string(ALine) + ")";
  throw EAssertionFailed(msg);
}

}  // namespace kyx
