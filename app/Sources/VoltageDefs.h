#pragma once
// Voltage texts, limits and the sine's peak-to-RMS ratio.
//
//   VoltageToStr(0.0015, {vtsoPlusSign, vtsoPrefix, vtsoUnit});   // "+1.5mV"
//   VoltageToStr(0.7071, {vtsoUnit});                             // "0.707V"

#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TVoltageToStrOption : uint8_t { vtsoPlusSign, vtsoUnit, vtsoPrefix };
using TVoltageToStrOptions = TSet<TVoltageToStrOption>;

// Localizable texts (English defaults); the module registers them.
extern std::string SVoltageUnit_Volt;  // "V"

inline constexpr double CVoltageMin = -400;
inline constexpr double CVoltageMax = 400;

// -400 ... 400 V.
double VoltageLimit(double AValue);
// With vtsoPrefix the metric-prefix format (MetricPrefixToStr) with the
// prefix right behind the number, else "#0.###"; vtsoPlusSign puts "+"
// before values above zero (an infinity keeps the one sign of its text);
// vtsoUnit appends "V" without a space.
std::string VoltageToStr(double AValue, TVoltageToStrOptions AOptions);
// √2.
double SinePeakToRmsRatio();

// Registers the module "VoltageDefs" (group 2); idempotent.
void VoltageDefs_UnitRegister();

}  // namespace kyx
