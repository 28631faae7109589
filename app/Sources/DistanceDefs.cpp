/*
 * Converts distances between metres and feet and writes them with a unit caption. The
 * enumeration's ordinals index the caption table, so the order of du_m and du_f ties the type
 * information, the table and the conversion together.
 */
#include "app/Sources/DistanceDefs.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

std::string SDistanceUnit_meters = "m";
std::string SDistanceUnit_feet = "f";

KYX_ENUM_TYPEINFO(TDistanceUnit, "du_m", "du_f")

namespace {

constexpr double CDistance_MetresPerFoot = 0.3048;

void DistanceDefsInitialize() {
  ModuleTextsRegister({
      {"SDistanceUnit_meters", &SDistanceUnit_meters},
      {"SDistanceUnit_feet", &SDistanceUnit_feet},
  });
}

}  // namespace

const std::array<std::string*, 2>& DistanceUnitCaptions() {
  // Holds pointers, not copies, so a caption text replaced later shows up in the next lookup.
  static const std::array<std::string*, 2> captions = {&SDistanceUnit_meters, &SDistanceUnit_feet};
  return captions;
}

const std::string& DistanceUnitCaptionGet(TDistanceUnit AUnit) {
  KYX_ASSERT(AUnit <= du_f);
  return *DistanceUnitCaptions()[AUnit];
}

double DistanceConvert(double AValue, TDistanceUnit AFrom, TDistanceUnit ATo) {
  KYX_ASSERT(AFrom <= du_f && ATo <= du_f);
  if (AFrom == ATo) return AValue;
  // With equal units already handled, AFrom alone decides the direction: 3.048 m / 0.3048 gives 10
  // ft, and 10 ft * 0.3048 gives 3.048 m.
  return AFrom == du_m ? AValue / CDistance_MetresPerFoot : AValue * CDistance_MetresPerFoot;
}

std::string DistanceToStr(double AValue, TDistanceUnit AUnit, const std::string& ANumberFormat) {
  return FormatFloat(ANumberFormat, AValue) + " " + DistanceUnitCaptionGet(AUnit);
}

void DistanceDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("DistanceDefs"))
    units->UnitRegister("DistanceDefs", &DistanceDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
