#pragma once
// Integer arithmetic with the platform's run-time checks: a result that does
// not fit its type raises instead of wrapping.
//
//   int32_t n = CheckedMul(count, channels);          // EIntOverflow "Integer overflow"
//   uint16_t w = CheckedCast<uint16_t>(n);            // ERangeError "Range check error"
//   int64_t q = CheckedDiv(total, n);                 // EDivByZero "Division by zero"
//
// Both operands have the type of the first one; the second converts to it
// (and that conversion is checked as well when it narrows or changes sign).

#include <concepts>
#include <type_traits>
#include <utility>  // std::in_range

namespace kyx {

[[noreturn]] void RaiseIntOverflow();   // EIntOverflow "Integer overflow"
[[noreturn]] void RaiseRangeError();    // ERangeError "Range check error"
[[noreturn]] void RaiseDivByZero();     // EDivByZero "Division by zero"

// The integer types proper (std::in_range takes no character types).
template <class T>
concept CheckedInteger =
    std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> && !std::same_as<T, wchar_t> &&
    !std::same_as<T, char8_t> && !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;

// The value of AValue in type To; raises ERangeError when To cannot hold it.
template <CheckedInteger To, CheckedInteger From>
constexpr To CheckedCast(From AValue) {
  if (!std::in_range<To>(AValue)) RaiseRangeError();
  return static_cast<To>(AValue);
}

// Negation; raises EIntOverflow for the smallest signed value and for any
// unsigned value other than 0.
template <CheckedInteger T>
constexpr T CheckedNeg(T A) {
  T r;
  if (__builtin_sub_overflow(T(0), A, &r)) RaiseIntOverflow();
  return r;
}

template <CheckedInteger T, CheckedInteger U>
constexpr T CheckedAdd(T A, U B) {
  T r;
  if (__builtin_add_overflow(A, CheckedCast<T>(B), &r)) RaiseIntOverflow();
  return r;
}

template <CheckedInteger T, CheckedInteger U>
constexpr T CheckedSub(T A, U B) {
  T r;
  if (__builtin_sub_overflow(A, CheckedCast<T>(B), &r)) RaiseIntOverflow();
  return r;
}

template <CheckedInteger T, CheckedInteger U>
constexpr T CheckedMul(T A, U B) {
  T r;
  if (__builtin_mul_overflow(A, CheckedCast<T>(B), &r)) RaiseIntOverflow();
  return r;
}

// Truncating division. The one quotient that does not fit (the smallest
// signed value divided by -1) raises EIntOverflow.
template <CheckedInteger T, CheckedInteger U>
constexpr T CheckedDiv(T A, U B) {
  const T b = CheckedCast<T>(B);
  if (b == 0) RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (b == -1) return CheckedNeg(A);
  }
  return static_cast<T>(A / b);
}

// Remainder with the sign of the dividend, as the platform's mod.
template <CheckedInteger T, CheckedInteger U>
constexpr T CheckedMod(T A, U B) {
  const T b = CheckedCast<T>(B);
  if (b == 0) RaiseDivByZero();
  if constexpr (std::is_signed_v<T>) {
    if (b == -1) return 0;  // A % -1 is undefined for the smallest A in C++
  }
  return static_cast<T>(A % b);
}

}  // namespace kyx
