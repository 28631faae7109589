#pragma once
// Distance units (metre, foot): captions, conversion and texts.
//
//   DistanceConvert(1, du_f, du_m);       // 0.3048
//   DistanceToStr(1.5, du_m, "#0.00");    // "1.50 m"

#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TDistanceUnit : uint8_t { du_m, du_f };
KYX_DECLARE_ENUM_TYPEINFO(TDistanceUnit)

// Localizable texts (English defaults); the module registers them.
extern std::string SDistanceUnit_meters;  // "m"
extern std::string SDistanceUnit_feet;    // "f"

// The caption of each unit, by ordinal.
const std::array<std::string*, 2>& DistanceUnitCaptions();
const std::string& DistanceUnitCaptionGet(TDistanceUnit AUnit);

// AValue in AFrom expressed in ATo (1 ft = 0.3048 m). A unit outside the
// enumeration fails the module's consistency check.
double DistanceConvert(double AValue, TDistanceUnit AFrom, TDistanceUnit ATo);
// FormatFloat(ANumberFormat, AValue), one space, the unit's caption.
std::string DistanceToStr(double AValue, TDistanceUnit AUnit, const std::string& ANumberFormat);

// Registers the module "DistanceDefs" (group 2); idempotent.
void DistanceDefs_UnitRegister();

}  // namespace kyx
