#pragma once
// Microphone sensitivity units: dBV/Pa (decibels relative to 1 V per
// pascal) and mV/Pa, each with a localizable caption and a fixed storage
// text that settings files carry.

#include <array>
#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TMicrophoneSensitivityUnit : uint8_t { msu_dBV, msu_mV };
KYX_DECLARE_ENUM_TYPEINFO(TMicrophoneSensitivityUnit)
using TMicrophoneSensitivityUnits = TSet<TMicrophoneSensitivityUnit>;
KYX_DECLARE_SET_TYPEINFO(TMicrophoneSensitivityUnits)

// Localizable texts (English defaults); the module registers them.
extern std::string SMicrophoneSensitivityUnit_dBV;  // "dBV/Pa"
extern std::string SMicrophoneSensitivityUnit_mV;   // "mV/Pa"

// One row per unit: its caption (localized) and its storage text (never
// translated).
struct TMicrophoneSensitivityUnitInfo {
  std::string* Caption;
  const char* StorageText;
};
const std::array<TMicrophoneSensitivityUnitInfo, 2>& MicrophoneSensitivityUnitInfos();
const std::string& MicrophoneSensitivityUnitCaptionGet(TMicrophoneSensitivityUnit AUnit);
const char* MicrophoneSensitivityUnitStorageTextGet(TMicrophoneSensitivityUnit AUnit);

// Registers the module "MicrophoneSensitivityDefs" (group 2); idempotent.
void MicrophoneSensitivityDefs_UnitRegister();

}  // namespace kyx
