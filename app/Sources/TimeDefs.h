#pragma once
// Time texts with a metric prefix ("1.5 ms", "250 µs", "2 s"), and the
// metric-prefix number format they share with voltages and resistances.
//
//   TimeToStr(0.0015, {ttsoUnit});       // "1.5 ms"
//   TimeToStr(0.00099996, {ttsoUnit});   // "1 ms" (the rounding carries)
//   MetricPrefixToStr(0.05);             // {"50", "m"}

#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TTimeToStrOption : uint8_t { ttsoUnit };
using TTimeToStrOptions = TSet<TTimeToStrOption>;

// Localizable texts (English defaults); the module registers them.
extern std::string STimeUnit_Seconds;  // "s"

// A value in the metric-prefix format: the number text and the prefix
// symbol that follows it.
struct TMetricPrefixText {
  // Kinds that take a unit after the prefix: a number with a prefix, or "0".
  enum TKind : uint8_t { mptNumber, mptZero, mptExponent, mptNotFinite };
  std::string Number;
  std::string Prefix;
  TKind Kind = mptNumber;
};
// NaN and infinities: a sign ("-" for a set sign bit, else "+") and "NAN" or
// "INF". Magnitudes from 1e-27 up to 1e12: four significant digits at most
// scaled by a prefix from yocto to giga, a rounding carried into the next
// decade formatted again with the next prefix ("1" m, never "1000" µ). Below
// 1e-27 "0"; above 1e12 the mantissa with "0.###", "E+" and the exponent.
TMetricPrefixText MetricPrefixToStr(double AValue);

// The metric-prefix format; ttsoUnit appends one space, the prefix and "s"
// to numbers and to "0" ("0 s"), nothing to the exponent form or NAN/INF;
// without it the prefix follows the number directly ("1.5m").
std::string TimeToStr(double AValue, TTimeToStrOptions AOptions);

// Registers the module "TimeDefs" (group 2); idempotent.
void TimeDefs_UnitRegister();

}  // namespace kyx
