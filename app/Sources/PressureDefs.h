#pragma once
// Air-pressure units (hPa, kPa, mm Hg, in. Hg): captions, conversion and
// texts. 1 mm Hg is a 760th of the standard atmosphere (101.325 kPa), 1 in.
// Hg is 25.4 mm Hg.
//
//   AirPressureConvert(760, apu_mmHg, apu_hPa);      // 1013.25
//   AirPressureToStr(1013.25, apu_hPa, "#0.0");      // "1013.3 hPa"

#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TAirPressureUnit : uint8_t { apu_hPa, apu_kPa, apu_mmHg, apu_inchHg };
KYX_DECLARE_ENUM_TYPEINFO(TAirPressureUnit)

// Pascals per mm Hg (101325 / 760) and per in. Hg (that times 25.4).
inline constexpr double CPressure_PaPerMmHg = 133.32236842105263;
inline constexpr double CPressure_PaPerInchHg = 3386.3881578947367;
inline constexpr double CPressure_MmPerInch = 25.4;

// Localizable texts (English defaults); the module registers them.
extern std::string SPressureUnit_Pa;         // "Pa" (no unit of the enumeration)
extern std::string SAirPressureUnit_hPa;     // "hPa"
extern std::string SAirPressureUnit_kPa;     // "kPa"
extern std::string SAirPressureUnit_mmHg;    // "mm Hg"
extern std::string SAirPressureUnit_inchHg;  // "in. Hg"

// The caption of each unit, by ordinal.
const std::array<std::string*, 4>& AirPressureUnitCaptions();
const std::string& AirPressureUnitCaptionGet(TAirPressureUnit AUnit);

// AValue in AFrom expressed in ATo. A unit outside the enumeration fails the
// module's consistency check.
double AirPressureConvert(double AValue, TAirPressureUnit AFrom, TAirPressureUnit ATo);
// FormatFloat(ANumberFormat, AValue), one space, the unit's caption.
std::string AirPressureToStr(double AValue, TAirPressureUnit AUnit, const std::string& ANumberFormat);

// Registers the module "PressureDefs" (group 2); idempotent.
void PressureDefs_UnitRegister();

}  // namespace kyx
