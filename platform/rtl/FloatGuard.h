#pragma once
// Floating-point faults raised as exceptions without hardware traps.
//
// The program's numeric code expects an invalid operation, a division by
// zero and an overflow to raise EInvalidOp, EZeroDivide and EOverflow, while
// underflow, precision loss and denormal operands pass silently. Hardware
// traps would fire inside libraries and Qt too, so instead a guard clears the
// thread's sticky status flags when it starts and tests them when asked:
//
//   TFloatGuard guard;
//   for (...) out[i] = a[i] / b[i];
//   guard.Check();                       // raises for faults since the guard began
//
//   double r = FloatChecked([&] { return std::log(x) * y; });
//
// The status flags belong to the calling thread, so a guard must be created,
// checked and destroyed on one thread. A guard started inside another one
// hands the faults it did not report on to the outer guard when it ends.
//
// The compiler does not treat the status flags as an effect of arithmetic:
// a calculation whose result only lands in locals it can see through may be
// folded at compile time or dropped as unused. Guard calculations whose
// results go to memory outside the function (buffers, members, globals) or
// are returned from the callable of FloatChecked, whose result is pinned
// before the test.

#include <cfenv>
#include <type_traits>
#include <utility>

namespace kyx {

class TFloatGuard {
public:
  TFloatGuard() noexcept;
  ~TFloatGuard();
  TFloatGuard(const TFloatGuard&) = delete;
  TFloatGuard& operator=(const TFloatGuard&) = delete;

  // Raises EInvalidOp "Invalid floating point operation", EZeroDivide
  // "Floating point division by zero" or EOverflow "Floating point overflow"
  // (checked in that order) when the fault happened since the guard began or
  // since the last Check(). Raising clears the three fault flags, so a fault
  // is reported once, here, and not again by an outer guard.
  void Check();

private:
  int FOuterFlags;          // the flags that were set when the guard began
  std::fexcept_t FOuterState;
};

// Raises when a fault flag is set on this thread, with the texts and order of
// TFloatGuard::Check(), and then clears the fault flags.
void FloatExceptionsCheck();

namespace detail {
// Makes the compiler assume that AValue, and all it refers to, is read and
// may be changed at this point: what was computed into it is in memory, and
// what is computed from it comes later.
template <class T>
inline void FloatResultPin(T& AValue) noexcept {
  asm volatile("" : : "r"(&AValue) : "memory");
}
}  // namespace detail

// Runs AFunc under a guard and returns its result; raises as
// TFloatGuard::Check() when AFunc caused a fault.
template <class F>
decltype(auto) FloatChecked(F&& AFunc) {
  TFloatGuard guard;
  // What the callable reads counts as changed here, so its calculation
  // cannot be hoisted above the start of the guard.
  detail::FloatResultPin(AFunc);
  if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
    std::forward<F>(AFunc)();
    asm volatile("" : : : "memory");
    guard.Check();
  } else {
    std::invoke_result_t<F&> result = std::forward<F>(AFunc)();
    detail::FloatResultPin(result);
    guard.Check();
    return result;
  }
}

}  // namespace kyx
