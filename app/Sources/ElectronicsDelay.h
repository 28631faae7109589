#pragma once
// A delay in the electronics, held in milliseconds and read in samples,
// seconds, milliseconds or microseconds.
//
//   TElectronicsDelay* d = Create<TElectronicsDelay>(nullptr);   // 0 ms at 48000 Hz
//   d->ValueAsSet(edu_ms, 10);             // 480 samples
//   d->SampleRateSet(96000);               // still 10 ms, now 960 samples
//   d->IsEqualTo(10.01, edu_ms);           // true: the same sample
//
// The delay is limited to 0 ... 999 ms unless the notifications are locked
// (a load); LoadLimitsApply applies the limits to loaded values.
// User-interface thread only.

#include <array>
#include <cstdint>
#include <string>

#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TElectronicsDelayUnit : uint8_t { edu_samples, edu_s, edu_ms, edu_mks };
KYX_DECLARE_ENUM_TYPEINFO(TElectronicsDelayUnit)

// Localizable texts (English defaults); the module registers them.
extern std::string SElectronicsDelayUnit_samples;  // "samples"
extern std::string SElectronicsDelayUnit_s;        // "s"
extern std::string SElectronicsDelayUnit_ms;       // "ms"
extern std::string SElectronicsDelayUnit_mks;      // "µs"

// The caption of each unit, by ordinal.
const std::array<std::string*, 4>& ElectronicsDelayUnitCaptions();

// The longest delay, milliseconds.
inline constexpr double CElectronicsDelayMax__ms = 999;
// The sample rate a delay starts with, and the one a load that brings 0
// falls back to.
inline constexpr uint32_t CElectronicsDelaySampleRateDefault = 48000;

// Published: SampleRate (Cardinal, default 48000), Value (milliseconds,
// default 0). ValueUnit is public and always edu_ms.
class TElectronicsDelay : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsDelay, TkyxRTTI_Object_Default)
public:
  explicit TElectronicsDelay(TkyxPersistent* AOwner = nullptr);
  // The inherited one, then SampleRateChanged subscribes to the own "SampleRate".
  void AfterConstruction() override;

  uint32_t SampleRate() const { return FSampleRate; }
  // Remembers the rate in force, then stores and announces "SampleRate".
  void SampleRateSet(uint32_t AValue);
  // Milliseconds: ValueAsGet / ValueAsSet with edu_ms.
  double Value() const { return ValueAsGet(edu_ms); }
  void ValueSet(double AValue) { ValueAsSet(edu_ms, AValue); }
  TElectronicsDelayUnit ValueUnit() const { return FValueUnit; }

  // AValue in AFrom expressed in ATo at SampleRate; samples are whole
  // (halves to the even neighbour). An invalid unit raises
  // EkyxCaseExpressionNotHandled ("Invalid "From" type" or "Invalid "To" type").
  double Convert(double AValue, TElectronicsDelayUnit AFrom, TElectronicsDelayUnit ATo) const;
  double ValueAsGet(TElectronicsDelayUnit AUnit) const;
  // Converted to ValueUnit, limited to 0 ... 999 ms (not while the
  // notifications are locked); announces "Value" when it changed.
  void ValueAsSet(TElectronicsDelayUnit AUnit, double AValue);
  // The number format for showing delays in AUnit ("#0" for microseconds).
  std::string ValueFormatGet(TElectronicsDelayUnit AUnit) const;

  // Both delays in whole samples at this delay's rate differ by at most 0.1.
  bool IsEqualTo(double AValue, TElectronicsDelayUnit AValueUnit) const;
  // The other delay's milliseconds compared so; false for nothing.
  bool IsEqualTo(const TElectronicsDelay* ADelay) const;
  // Equal to 0 ms, and to 0 in ValueUnit.
  bool IsDefault() const;
  bool IsZero() const;
  // Sets 0 ms.
  void Reset();

  // Change handler: the value written again at the new sample rate.
  void SampleRateChanged(TObject* ASender);

  // A sample rate of 0 becomes 48000; a value that is not a number becomes
  // 0, any other is limited to 0 ... 999 ms; nothing is announced.
  void LoadLimitsApply() override;

protected:
  // Value: 0 ms.
  void DefaultsDefine() override;

private:
  uint32_t FSampleRate = CElectronicsDelaySampleRateDefault;
  uint32_t FSampleRateOld = CElectronicsDelaySampleRateDefault;
  double FValue = 0;
  TElectronicsDelayUnit FValueUnit = edu_ms;
};

// The number format of a text box for values up to ALargest in a unit with
// a budget of ADigits digits: "#0." and |ADigits - n| zeros, n being the
// ceiling of log10 |ALargest| (0 for 0, never below 0). Distances use it too.
std::string ElectronicsDelayNumberFormatGet(double ALargest, int32_t ADigits);

// Registers the module "ElectronicsDelay" (group 2); idempotent.
void ElectronicsDelay_UnitRegister();

}  // namespace kyx
