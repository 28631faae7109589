#include "platform/rtl/FloatGuard.h"

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

constexpr int cFaultFlags = FE_INVALID | FE_DIVBYZERO | FE_OVERFLOW;

}  // namespace

TFloatGuard::TFloatGuard() noexcept : FOuterFlags(std::fetestexcept(FE_ALL_EXCEPT)) {
  std::fegetexceptflag(&FOuterState, FOuterFlags);
  std::feclearexcept(FE_ALL_EXCEPT);
}

TFloatGuard::~TFloatGuard() {
  // Setting the saved state back (rather than raising) keeps what happened
  // inside and cannot trip a trap that someone else may have enabled.
  if (FOuterFlags != 0) std::fesetexceptflag(&FOuterState, FOuterFlags);
}

void TFloatGuard::Check() { FloatExceptionsCheck(); }

void FloatExceptionsCheck() {
  const int flags = std::fetestexcept(cFaultFlags);
  if (flags == 0) return;
  std::feclearexcept(cFaultFlags);
  if (flags & FE_INVALID) throw EInvalidOp("Invalid floating point operation");
  if (flags & FE_DIVBYZERO) throw EZeroDivide("Floating point division by zero");
  throw EOverflow("Floating point overflow");
}

}  // namespace kyx
