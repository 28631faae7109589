/*
 * Converts air pressure between four units and builds texts from a value and its unit's caption. A
 * conversion goes through an intermediate unit: hPa and kPa values pass through kPa, mm Hg and in.
 * Hg values through mm Hg, and the helper for that intermediate produces the target unit. The
 * captions are global strings registered by address when the module starts.
 */
#include "app/Sources/PressureDefs.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SPressureUnit_Pa = "Pa";
std::string SAirPressureUnit_hPa = "hPa";
std::string SAirPressureUnit_kPa = "kPa";
std::string SAirPressureUnit_mmHg = "mm Hg";
std::string SAirPressureUnit_inchHg = "in. Hg";

KYX_ENUM_TYPEINFO(TAirPressureUnit, "apu_hPa", "apu_kPa", "apu_mmHg", "apu_inchHg")

namespace {

void PressureDefsInitialize() {
  ModuleTextsRegister({
      {"SPressureUnit_Pa", &SPressureUnit_Pa},
      {"SAirPressureUnit_hPa", &SAirPressureUnit_hPa},
      {"SAirPressureUnit_kPa", &SAirPressureUnit_kPa},
      {"SAirPressureUnit_mmHg", &SAirPressureUnit_mmHg},
      {"SAirPressureUnit_inchHg", &SAirPressureUnit_inchHg},
  });
}

double AirPressureFromKPa(double AValue, TAirPressureUnit ATo) {
  switch (ATo) {
    case apu_hPa: return AValue * 10;
    case apu_kPa: return AValue;
    case apu_mmHg: return AValue * 1000 / CPressure_PaPerMmHg;
    case apu_inchHg: return AValue * 1000 / CPressure_PaPerInchHg;
  }
  KYX_ASSERT(false);
}

double AirPressureFromMmHg(double AValue, TAirPressureUnit ATo) {
  switch (ATo) {
    case apu_hPa: return AValue * CPressure_PaPerMmHg / 100;
    case apu_kPa: return AValue * CPressure_PaPerMmHg / 1000;
    case apu_mmHg: return AValue;
    case apu_inchHg: return AValue / CPressure_MmPerInch;
  }
  KYX_ASSERT(false);
}

}  // namespace

const std::array<std::string*, 4>& AirPressureUnitCaptions() {
  // The array holds pointers, so a caption changed later is seen by the next lookup. Its order
  // must follow the enumeration, because AirPressureUnitCaptionGet uses the unit as the index.
  static const std::array<std::string*, 4> captions = {&SAirPressureUnit_hPa, &SAirPressureUnit_kPa,
                                                       &SAirPressureUnit_mmHg, &SAirPressureUnit_inchHg};
  return captions;
}

const std::string& AirPressureUnitCaptionGet(TAirPressureUnit AUnit) {
  KYX_ASSERT(AUnit <= apu_inchHg);
  return *AirPressureUnitCaptions()[AUnit];
}

double AirPressureConvert(double AValue, TAirPressureUnit AFrom, TAirPressureUnit ATo) {
  KYX_ASSERT(AFrom <= apu_inchHg && ATo <= apu_inchHg);
  // Equal units return the number itself, free of the rounding that a multiplication and a
  // division could add.
  if (AFrom == ATo) return AValue;
  switch (AFrom) {
    // 1013.25 hPa becomes 101.325 kPa, and for mm Hg the helper computes 101.325 * 1000 /
    // 133.322..., which is 760.
    case apu_hPa: return AirPressureFromKPa(AValue / 10, ATo);
    case apu_kPa: return AirPressureFromKPa(AValue, ATo);
    case apu_mmHg: return AirPressureFromMmHg(AValue, ATo);
    // 1 in. Hg becomes 25.4 mm Hg, which the helper turns into about 33.86 hPa.
    case apu_inchHg: return AirPressureFromMmHg(AValue * CPressure_MmPerInch, ATo);
  }
  KYX_ASSERT(false);
}

std::string AirPressureToStr(double AValue, TAirPressureUnit AUnit, const std::string& ANumberFormat) {
  return FormatFloat(ANumberFormat, AValue) + " " + AirPressureUnitCaptionGet(AUnit);
}

void PressureDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("PressureDefs"))
    units->UnitRegister("PressureDefs", &PressureDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
