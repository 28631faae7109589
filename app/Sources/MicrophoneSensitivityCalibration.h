#pragma once
// How a microphone's sensitivity was calibrated: the voltage the microphone
// gave (ReferenceLevel) at a known sound pressure level, read from a
// sound-level meter or set by an acoustic calibrator. Every announced change
// of the calibration recomputes Sensitivity (in dBV): 94 dB SPL is 1 Pa, so
//
//   sensitivity = 20 * log10(ReferenceLevel) + (94 - L) dBV
//
// with L the meter's SoundPressureLevel or the CalibratorLevel.
//
//   auto* c = Create<TMicrophoneSensitivityCalibration>(owner);
//   c->DeviceSet(mscdCalibrator);
//   c->CalibratorLevelSet(114);
//   c->ReferenceLevelSet(0.1);            // Sensitivity()->Value() == -40
//
// The sensitivity is not stored with the calibration.

#include <cstdint>

#include "app/Sources/MicrophoneSensitivity.h"
#include "app/Sources/ToolMeasurementChannels.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TMicrophoneSensitivityCalibrationDevice : uint8_t { mscdSPLMeter, mscdCalibrator };
KYX_DECLARE_ENUM_TYPEINFO(TMicrophoneSensitivityCalibrationDevice)

// The input channel measured during the calibration.
class TMicrophoneSensitivityCalibration_InputChannel : public TToolMeasurement_InputLeveled_Channel {
  KYX_DECLARE_CLASS(TMicrophoneSensitivityCalibration_InputChannel, TToolMeasurement_InputLeveled_Channel)
public:
  using TToolMeasurement_InputLeveled_Channel::TToolMeasurement_InputLeveled_Channel;
};

class TMicrophoneSensitivityCalibration : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TMicrophoneSensitivityCalibration, TkyxRTTI_Object_Default)
public:
  // The levels an acoustic calibrator gives, dB SPL.
  static constexpr int32_t CCalibratorLevels[] = {94, 114};
  static constexpr double CSoundPressureLevelMin = 0;
  static constexpr double CSoundPressureLevelMax = 140;

  explicit TMicrophoneSensitivityCalibration(TkyxPersistent* AOwner = nullptr);
  ~TMicrophoneSensitivityCalibration() override;
  // The inherited one (defaults), then Sensitivity, the subscription of
  // SensitivityRecalculate to every property of the calibration, and
  // InputChannel.
  void AfterConstruction() override;

  // ACalibration given, and exactly equal CalibratorLevel, Device,
  // ReferenceLevel and SoundPressureLevel.
  bool IsEqualTo(const TMicrophoneSensitivityCalibration* ACalibration) const;
  // Sets Sensitivity in dBV from the calibration: -90 for a ReferenceLevel
  // below the smallest positive normal double, else the formula above. A
  // Device outside the type raises EkyxCaseExpressionNotHandled.
  void SensitivityRecalculate(TObject* ASender);

  int32_t CalibratorLevel() const { return FCalibratorLevel; }
  // The nearer of 94 and 114 (94 for 104) unless the notifications are locked.
  void CalibratorLevelSet(int32_t AValue);
  TMicrophoneSensitivityCalibrationDevice Device() const { return FDevice; }
  void DeviceSet(TMicrophoneSensitivityCalibrationDevice AValue);
  TMicrophoneSensitivityCalibration_InputChannel* InputChannel() const { return FInputChannel; }
  // The measured microphone voltage, V.
  double ReferenceLevel() const { return FReferenceLevel; }
  void ReferenceLevelSet(double AValue);
  // The meter's reading, dB; limited to 0 ... 140 unless the notifications
  // are locked; not a number changes nothing.
  double SoundPressureLevel() const { return FSoundPressureLevel; }
  void SoundPressureLevelSet(double AValue);
  TMicrophoneSensitivity* Sensitivity() const { return FSensitivity; }

  // Loaded values take their limits (CalibratorLevel the nearer supported
  // level, SoundPressureLevel 0 ... 140, not a number its default), without
  // announcing them; then the sensitivity follows the loaded calibration.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  static int32_t CalibratorLevelLimit(int32_t AValue);

  int32_t FCalibratorLevel = 94;
  TMicrophoneSensitivityCalibrationDevice FDevice = mscdSPLMeter;
  TMicrophoneSensitivityCalibration_InputChannel* FInputChannel = nullptr;
  double FReferenceLevel = 0;
  double FSoundPressureLevel = 94;
  TMicrophoneSensitivity* FSensitivity = nullptr;
};

// Registers the module "MicrophoneSensitivityCalibration" (group 2; nothing
// to start); idempotent.
void MicrophoneSensitivityCalibration_UnitRegister();

}  // namespace kyx
