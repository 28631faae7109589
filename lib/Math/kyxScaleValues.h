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
// Consistency checks (a value without a series place, a count below 1, an
// empty array for a nearest value) raise the system's assertion failure (EAssertionFailed).
// Plain functions, safe from any thread.

#include <cstddef>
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
// 10^(ceil(log10 AValue - (ACount + 2) / 3) - 3). AValue and ACount must
// satisfy Values125Supported; an unknown kind fails too.
// Whether Values125Create accepts AValue and ACount: ACount at least 1,
// AValue a finite number above 0 below the doubles' largest power of ten
// (1e308), and the tolerance a normal double (at least about 2.2e-308).
// The last holds for AValue above 10^((ACount + 2) / 3 - 305): above about
// 1e-283 for 64 values, 1e-303 for 4, 1e-304 for 1.
bool Values125Supported(double AValue, int32_t ACount);

std::vector<double> Values125Create(double AValue, int32_t ACount, TScaleValuesArray125_ValueType AKind);

// The element of AValues nearest to AValue; of equally near elements the
// earlier one. NaN elements are passed over; when no element has a distance
// (all NaN, or AValue NaN) the first. AValues must not be empty.
double NearestValueGet(double AValue, const std::vector<double>& AValues);
// The position in AValues of the element NearestValueGet gives; 0 for an
// empty AValues (which has no element there: check before indexing).
size_t NearestIndexGet(double AValue, const std::vector<double>& AValues);
// The integer twins; NearestValueGetInt's AValues must not be empty.
size_t NearestIndexGetInt(int32_t AValue, const std::vector<int32_t>& AValues);
int32_t NearestValueGetInt(int32_t AValue, const std::vector<int32_t>& AValues);

}  // namespace kyx
