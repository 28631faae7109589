/*
 * Provides the texts of the sensitivity units through one table indexed by the enum value.
 * Captions are reached through pointers to the registered strings, so a replaced text shows at the
 * next lookup, while storage texts are literals and stay the same in every language.
 */
#include "app/Sources/MicrophoneSensitivityDefs.h"

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/FrequencyDefs.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Assert.h"

namespace kyx {

std::string SMicrophoneSensitivityUnit_dBV = "dBV/Pa";
std::string SMicrophoneSensitivityUnit_mV = "mV/Pa";

KYX_ENUM_TYPEINFO(TMicrophoneSensitivityUnit, "msu_dBV", "msu_mV")
KYX_SET_TYPEINFO(TMicrophoneSensitivityUnits)

namespace {

void MicrophoneSensitivityDefsInitialize() {
  // Registers the variables by address under their own names, so their contents can be exchanged
  // in place.
  ModuleTextsRegister({
      {"SMicrophoneSensitivityUnit_dBV", &SMicrophoneSensitivityUnit_dBV},
      {"SMicrophoneSensitivityUnit_mV", &SMicrophoneSensitivityUnit_mV},
  });
}

}  // namespace

const std::array<TMicrophoneSensitivityUnitInfo, 2>& MicrophoneSensitivityUnitInfos() {
  // Rows must follow the order of TMicrophoneSensitivityUnit, because the getters use the unit as
  // index.
  static const std::array<TMicrophoneSensitivityUnitInfo, 2> infos = {{
      {&SMicrophoneSensitivityUnit_dBV, "dBV/Pa"},
      {&SMicrophoneSensitivityUnit_mV, "mV/Pa"},
  }};
  return infos;
}

const std::string& MicrophoneSensitivityUnitCaptionGet(TMicrophoneSensitivityUnit AUnit) {
  // Guards the array access below, as operator[] does not check its index.
  KYX_ASSERT(AUnit <= msu_mV);
  return *MicrophoneSensitivityUnitInfos()[AUnit].Caption;
}

const char* MicrophoneSensitivityUnitStorageTextGet(TMicrophoneSensitivityUnit AUnit) {
  KYX_ASSERT(AUnit <= msu_mV);
  return MicrophoneSensitivityUnitInfos()[AUnit].StorageText;
}

void MicrophoneSensitivityDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("MicrophoneSensitivityDefs"))
    units->UnitRegister("MicrophoneSensitivityDefs", &MicrophoneSensitivityDefsInitialize, nullptr, 2, false);
}

}  // namespace kyx
