#pragma once
// Internal consistency checks. They stay on in every build and raise
// EAssertionFailed with the message "<text> (<source path>, line <n>)", where
// the text is the one given or "Assertion failure".

#include "platform/rtl/Exceptions.h"

namespace kyx {

[[noreturn]] void AssertFailed(const char* AText, const char* AFile, int ALine);

}  // namespace kyx

#define KYX_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, __FILE__, __LINE__); } while (0)
#define KYX_ASSERT_MSG(cond, text) \
  do { if (!(cond)) ::kyx::AssertFailed((text), __FILE__, __LINE__); } while (0)
