#pragma once
// A distance through air held as the time sound takes for it, in
// milliseconds, and read in samples, seconds, milliseconds, metres,
// centimetres, millimetres or inches.
//
//   TAcousticalDistance* d = Create<TAcousticalDistance>(nullptr);  // 0 ms at 48000 Hz
//   d->ValueAsSet(adu_m, 1);              // 2.9070... ms
//   d->ValueAsGet(adu_samples);           // 140
//   d->SampleRateSet(96000);              // still 2.9070 ms, now 279 samples
//
// The distance is limited to 0 ... 180 m unless the notifications are locked
// (a load); LoadLimitsApply applies the limits to loaded values. A change
// of the sample rate keeps the time; a change of the speed of sound keeps
// the time and announces "Value" (the length changes). User-interface
// thread only.

#include <array>
#include <cstdint>
#include <string>

#include "app/Sources/SpeedOfSound.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TAcousticalDistanceUnit : uint8_t { adu_samples, adu_s, adu_ms, adu_m, adu_cm, adu_mm, adu_inch };
KYX_DECLARE_ENUM_TYPEINFO(TAcousticalDistanceUnit)

// Localizable texts (English defaults); the module registers them.
extern std::string SAcousticalDistanceUnit_samples;  // "samples"
extern std::string SAcousticalDistanceUnit_s;        // "s"
extern std::string SAcousticalDistanceUnit_ms;       // "ms"
extern std::string SAcousticalDistanceUnit_m;        // "m"
extern std::string SAcousticalDistanceUnit_cm;       // "cm"
extern std::string SAcousticalDistanceUnit_mm;       // "mm"
extern std::string SAcousticalDistanceUnit_inch;     // "inch"

// The caption of each unit, by ordinal.
const std::array<std::string*, 7>& AcousticalDistanceUnitCaptions();

// The longest distance, metres.
inline constexpr double CAcousticalDistanceMax__m = 180;
// The sample rate a distance starts with, and the one a load that
// brings 0 falls back to.
inline constexpr uint32_t CAcousticalDistanceSampleRateDefault = 48000;

// Published: SampleRate (Cardinal, default 48000), SpeedOfSound (owned;
// the setter copies), Value (milliseconds, default 0). ValueUnit is public
// and always adu_ms.
class TAcousticalDistance : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TAcousticalDistance, TkyxRTTI_Object_Default)
public:
  explicit TAcousticalDistance(TkyxPersistent* AOwner = nullptr);
  // Frees the speed of sound.
  ~TAcousticalDistance() override;
  // Takes back the subscription to the speed first, while this object can
  // still drop the free notification that subscription holds on it.
  void BeforeDestruction() override;
  // The inherited one, then SampleRateChanged subscribes to the own "SampleRate".
  void AfterConstruction() override;

  uint32_t SampleRate() const { return FSampleRate; }
  // Remembers the rate in force, then stores and announces "SampleRate".
  void SampleRateSet(uint32_t AValue);
  // Created on first use; owned. Its "Value" reaches SpeedOfSoundChanged.
  TSpeedOfSound* SpeedOfSound() const;
  // Copies AValue (given: assertion) unless it is equal already.
  void SpeedOfSoundSet(TSpeedOfSound* AValue);
  // Milliseconds: ValueAsGet / ValueAsSet with adu_ms.
  double Value() const { return ValueAsGet(adu_ms); }
  void ValueSet(double AValue) { ValueAsSet(adu_ms, AValue); }
  TAcousticalDistanceUnit ValueUnit() const { return FValueUnit; }

  // AValue in AFrom expressed in ATo, at SampleRate and the speed of sound;
  // samples are whole (halves to the even neighbour). An invalid unit
  // raises EkyxCaseExpressionNotHandled ("Invalid "From" type" or
  // "Invalid "To" type").
  double Convert(double AValue, TAcousticalDistanceUnit AFrom, TAcousticalDistanceUnit ATo) const;
  double ValueAsGet(TAcousticalDistanceUnit AUnit) const;
  // Converted to metres, limited to 0 ... 180 m (not while the notifications
  // are locked), stored in ValueUnit; announces "Value" when it changed.
  void ValueAsSet(TAcousticalDistanceUnit AUnit, double AValue);
  // The number format for showing distances in AUnit ("#0" for
  // millimetres); centimetres and inches fail the consistency check.
  std::string ValueFormatGet(TAcousticalDistanceUnit AUnit) const;
  // Same sample rate, equal speeds of sound and values within the time
  // sound takes for 1 mm; false for nothing.
  bool IsEqualTo(const TAcousticalDistance* ADistance) const;

  // Change handlers: the value written again at the new sample rate; the
  // speed's change announced as "Value".
  void SampleRateChanged(TObject* ASender);
  void SpeedOfSoundChanged(TObject* ASender);

  // A sample rate of 0 becomes 48000; a value that is not a number becomes
  // 0, any other is limited to 0 ... 180 m; nothing is announced.
  void LoadLimitsApply() override;

protected:
  // Value: 0 ms.
  void DefaultsDefine() override;

private:
  TSpeedOfSound* SpeedOfSoundForce();

  uint32_t FSampleRate = CAcousticalDistanceSampleRateDefault;
  uint32_t FSampleRateOld = CAcousticalDistanceSampleRateDefault;
  TSpeedOfSound* FSpeedOfSound = nullptr;
  double FValue = 0;
  TAcousticalDistanceUnit FValueUnit = adu_ms;
};

// Registers the module "AcousticalDistance" (group 2); idempotent.
void AcousticalDistance_UnitRegister();

}  // namespace kyx
