#pragma once
// Scale values: the 1-2-5 series (… 0.1, 0.2, 0.5, 1, 2, 5, 10 …) that level
// scales and strict track bars are built on, and the nearest-value lookups
// that snap a value to such a scale.
//
//   std::vector<double> s = Values125Create(37, 4, sva125_Min);      // 50, 100, 200, 500
//   std::vector<double> t = Values125Create(37, 4, sva125_PreMin);   // 20, 50, 100, 200
//   std::vector<double> u = Values125Create(37, 4, sva125_Max);      // 2, 5, 10, 20
//   double snapped = NearestValueGet(0.3, {0.1, 0.2, 0.5, 1.0});     // 0.2
//
// Consistency checks (a value not above 0, a count below 1, an empty array)
// raise the system's assertion failure (EAssertionFailed). Plain functions,
// safe from any thread.

#include <cstdint>
#include <vector>

#include "platform/rtl/TypInfo.h"

namespace kyx {

// Where a 1-2-5 array is anchored relative to the value it is made for.
//  - sva125_Max: the array ends at the largest series value not above the value;
//  - sva125_Min: it starts at the smallest series value not below the value;
//  - sva125_PreMin: as sva125_Min, but one series step lower when that value
//    lies more than 10 % of the value above it.
enum TScaleValuesArray125_ValueType : uint8_t { sva125_Max, sva125_Min, sva125_PreMin };
KYX_DECLARE_ENUM_TYPEINFO(TScaleValuesArray125_ValueType)

// ACount ascending values of the 1-2-5 series placed for AValue by AKind.
// A value "on" the series counts as that series value within the tolerance
// 10^(ceil(log10 AValue - (ACount + 2) / 3) - 3). AValue must be a number
// above 0 whose powers of ten below and above are doubles (about 1e-323 to
// 1e308) and ACount at least 1; an unknown kind fails too.
std::vector<double> Values125Create(double AValue, int32_t ACount, TScaleValuesArray125_ValueType AKind);

// The element of AValues nearest to AValue; of equally near elements the
// earlier one. AValues must not be empty.
double NearestValueGet(double AValue, const std::vector<double>& AValues);
int32_t NearestValueGetInt(int32_t AValue, const std::vector<int32_t>& AValues);

}  // namespace kyx
