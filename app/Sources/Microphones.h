#pragma once
// The measurement microphone: its sensitivity, how that sensitivity was
// calibrated, the gain of its amplifier, and its frequency-response
// calibration loaded from a text file (one point per line: frequency,
// magnitude and an optional phase).
//
//   TMicrophone* mic = Create<TMicrophone>(owner);   // -35 dBV, amplifier 0 dB
//   mic->AmplifierSet(20);
//   mic->Calibration()->Load("/home/me/mic.txt");
//   if (mic->Calibration()->IsValid()) ...            // at least one curve
//
// The calibration curves are data lines of the class registered as "MC"
// (slots Frequency, Magnitude, Phase). Two calibrations are the same when
// they were loaded at the same moment.

#include <cstdint>
#include <string>

#include "app/Sources/DataLines.h"
#include "app/Sources/MicrophoneSensitivity.h"
#include "app/Sources/MicrophoneSensitivityCalibration.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// Points of a calibration curve: Frequency, Magnitude and Phase.
class TMicrophoneCalibration_DataPoints : public TDataPoints_FrequencyMagnitudePhase {
  KYX_DECLARE_CLASS(TMicrophoneCalibration_DataPoints, TDataPoints_FrequencyMagnitudePhase)
public:
  using TDataPoints_FrequencyMagnitudePhase::TDataPoints_FrequencyMagnitudePhase;
};

class TMicrophoneCalibration_DataLine : public TDataLine {
  KYX_DECLARE_CLASS(TMicrophoneCalibration_DataLine, TDataLine)
public:
  using TDataLine::TDataLine;
  TDataPointsClass DataPointsClassGet() const override;
};

class TMicrophoneCalibration : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TMicrophoneCalibration, TkyxRTTI_Object_Default)
public:
  // Curves drawn from a calibration file are red.
  static constexpr TColor CLineColor = static_cast<TColor>(255);

  explicit TMicrophoneCalibration(TkyxPersistent* AOwner = nullptr);
  ~TMicrophoneCalibration() override;

  // Clears the curves and reads the file at AFilePath: every line holding
  // two or three numbers (frequency, magnitude, phase; "," or "." as
  // decimal separator) is a point, other lines are skipped. The points form
  // one curve; LoadedAt becomes now. A missing file loads nothing and keeps
  // LoadedAt; a file that cannot be read raises EFOpenError.
  void Load(const std::string& AFilePath);
  // No curves, LoadedAt 0.
  void Reset();
  // ACalibration given and loaded at the same moment.
  bool IsEqualTo(const TMicrophoneCalibration* ACalibration) const;

  // Created on first use.
  TDataLines* DataLines() const;
  TDateTime LoadedAt() const { return FLoadedAt; }
  void LoadedAtSet(TDateTime AValue);
  // At least one curve holds points.
  bool IsValid() const;

protected:
  // LoadedAt 0 is not written.
  void DefaultsDefine() override;

private:
  mutable TDataLines* FDataLines = nullptr;
  TDateTime FLoadedAt;
};

class TMicrophone : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TMicrophone, TkyxRTTI_Object_Default)
public:
  static constexpr double CAmplifierMin = 0;
  static constexpr double CAmplifierMax = 99;

  explicit TMicrophone(TkyxPersistent* AOwner = nullptr);
  ~TMicrophone() override;

  // Exactly equal amplifier gains; calibration, sensitivity and sensitivity
  // calibration equal by their own IsEqualTo.
  bool IsEqualTo(const TMicrophone* AMicrophone) const;

  // Gain of the microphone amplifier, dB: limited to 0 ... 99 unless the
  // notifications are locked (a load); not a number changes nothing.
  double Amplifier() const { return FAmplifier; }
  void AmplifierSet(double AValue);
  // The setters copy the given object (Assign).
  TMicrophoneCalibration* Calibration() const { return FCalibration; }
  void CalibrationSet(TMicrophoneCalibration* AValue);
  TMicrophoneSensitivity* Sensitivity() const { return FSensitivity; }
  void SensitivitySet(TMicrophoneSensitivity* AValue);
  TMicrophoneSensitivityCalibration* SensitivityCalibration() const { return FSensitivityCalibration; }
  void SensitivityCalibrationSet(TMicrophoneSensitivityCalibration* AValue);

  // A loaded gain outside 0 ... 99 dB goes to the nearest limit, one that is
  // not a number to 0; nothing announced.
  void LoadLimitsApply() override;

protected:
  // Amplifier 0 is not written.
  void DefaultsDefine() override;

private:
  double FAmplifier = 0;
  TMicrophoneCalibration* FCalibration = nullptr;
  TMicrophoneSensitivity* FSensitivity = nullptr;
  TMicrophoneSensitivityCalibration* FSensitivityCalibration = nullptr;
};

// Registers the module "Microphones" (group 2), whose start registers the
// calibration line class under "MC"; idempotent.
void Microphones_UnitRegister();

}  // namespace kyx
