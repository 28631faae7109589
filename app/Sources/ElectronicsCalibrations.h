#pragma once
// The result of calibrating the measurement chain (sound-card output,
// adapter, input): the delays measured per test signal and frequency, the
// transfer spectra measured with the ZUQ signal and with the sine sweep, the
// control settings under which they were measured, default delays, the mode
// and the time of the calibration; and the calibration log written beside a
// data file, with one previous copy.
//
//   TElectronicsCalibration* cal = Create<TElectronicsCalibration>(owner);
//   cal->SignalDelays()->DelaySet(gsSine, 1000, 0.0125);      // seconds
//   cal->SignalDelays()->DelayGet(gsMLS, 2000);               // 0: no entry
//   TDataLine* line = cal->SignalSpectrum()->ZUQ()->AddNew(clRed, 0, {f, mag, phase}, {});
//   cal->IsValid();                                           // spectrum and a delay
//   TElectronicsCalibration::LogSave("/data/run1", text);     // /data/run1.$log
//
// Signals without a test frequency of their own (gsZUQ, gsSineSweep,
// gsSineSweepReversed, gsMLS) keep their delay under the frequency 1000,
// which is not written. User-interface thread only.

#include <cstdint>
#include <string>

#include "app/Sources/DataLines.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/ToolMeasurementChannels.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TStrings;

enum TElectronicsCalibrationMode : uint8_t { ecmNormal, ecmDiagnostics };
KYX_DECLARE_ENUM_TYPEINFO(TElectronicsCalibrationMode)

// Localizable captions of the modes (English defaults); registered by the module.
extern std::string SElectronicsCalibrationMode_Normal;       // "Normal"
extern std::string SElectronicsCalibrationMode_Diagnostics;  // "Diagnostics"

// The range a delay entry's test frequency is limited to, Hz.
inline constexpr int32_t CElectronicsSignalDelayFrequencyMin = 1;
inline constexpr int32_t CElectronicsSignalDelayFrequencyMax = 24000;
// The frequency of every entry of a signal without a frequency of its own.
inline constexpr int32_t CElectronicsSignalDelayFrequencyDefault = 1000;

// Clears AStrings within one update and adds the captions of ecmNormal and
// ecmDiagnostics, each with its mode as the item's object.
void ElectronicsCalibrationModesToStrings(TStrings* AStrings);
// The mode held by the item at AIndex.
TElectronicsCalibrationMode ElectronicsCalibrationModeStringsValueGet(const TStrings* AStrings, int32_t AIndex);
// The position of the item holding AMode; -1 when there is none.
int32_t ElectronicsCalibrationModeStringsIndexOf(TElectronicsCalibrationMode AMode, const TStrings* AStrings);

// The sound-card control settings under which a result was measured.
// Published Doubles (default 0), stored as given, announced when changed:
// RefInputLevel__dB, RefPreAmp__dB, RefOutputVolume__dB,
// InputSensitivity__Vpeak, OutputLevel__Vpeak.
class TElectronicsCalibrationControlsState : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsCalibrationControlsState, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;

  double RefInputLevel__dB() const { return FRefInputLevel__dB; }
  void RefInputLevel__dBSet(double AValue);
  double RefPreAmp__dB() const { return FRefPreAmp__dB; }
  void RefPreAmp__dBSet(double AValue);
  double RefOutputVolume__dB() const { return FRefOutputVolume__dB; }
  void RefOutputVolume__dBSet(double AValue);
  double InputSensitivity__Vpeak() const { return FInputSensitivity__Vpeak; }
  void InputSensitivity__VpeakSet(double AValue);
  double OutputLevel__Vpeak() const { return FOutputLevel__Vpeak; }
  void OutputLevel__VpeakSet(double AValue);

protected:
  // Every value defaults to 0 (not written).
  void DefaultsDefine() override;

private:
  double FRefInputLevel__dB = 0;
  double FRefPreAmp__dB = 0;
  double FRefOutputVolume__dB = 0;
  double FInputSensitivity__Vpeak = 0;
  double FOutputLevel__Vpeak = 0;
};

// The points of a spectrum line: slots "Frequency", "Magnitude", "Phase".
class TDataPoints_ElectronicsSignalSpectrum : public TDataPoints_FrequencyMagnitudePhase {
  KYX_DECLARE_CLASS(TDataPoints_ElectronicsSignalSpectrum, TDataPoints_FrequencyMagnitudePhase)
public:
  using TDataPoints_FrequencyMagnitudePhase::TDataPoints_FrequencyMagnitudePhase;
};

// One measured spectrum with the statistics of its measurement. The
// registry knows the class under the type shortcut "ESS".
class TDataLine_ElectronicsSignalSpectrum : public TDataLine {
  KYX_DECLARE_CLASS(TDataLine_ElectronicsSignalSpectrum, TDataLine)
public:
  using TDataLine::TDataLine;
  ~TDataLine_ElectronicsSignalSpectrum() override;
  // The line's copy, then Controls and the Q_ values, which are not
  // published and so not part of the generic copy.
  void AssignTo(TPersistent* ADest) override;

  TDataPointsClass DataPointsClassGet() const override;

  // Created on first use with the line as owner; the setter copies.
  TElectronicsCalibrationControlsState* Controls() const;
  void ControlsSet(TElectronicsCalibrationControlsState* AValue);
  // Number of results in the measurement's statistics.
  int32_t Q_Count() const { return FQ_Count; }
  void Q_CountSet(int32_t AValue);
  // Three standard deviations of the measured delay, ms.
  double Q_Delay_Dev__ms() const { return FQ_Delay_Dev__ms; }
  void Q_Delay_Dev__msSet(double AValue);
  // Mean ratio of the measurement, percent.
  double Q_Ratio_Avg__p() const { return FQ_Ratio_Avg__p; }
  void Q_Ratio_Avg__pSet(double AValue);
  // Three standard deviations of that ratio, percent.
  double Q_Ratio_Dev__p() const { return FQ_Ratio_Dev__p; }
  void Q_Ratio_Dev__pSet(double AValue);

private:
  mutable TElectronicsCalibrationControlsState* FControls = nullptr;
  int32_t FQ_Count = 0;
  double FQ_Delay_Dev__ms = 0;
  double FQ_Ratio_Avg__p = 0;
  double FQ_Ratio_Dev__p = 0;
};

// The measured spectra. Published, created on first use, owned: ZUQ (lines
// measured with gsZUQ) and SineSweep (with gsSineSweep), both lists of
// TDataLine_ElectronicsSignalSpectrum.
class TElectronicsSignalSpectrum : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsSignalSpectrum, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  ~TElectronicsSignalSpectrum() override;

  TDataLines* ZUQ() const;
  TDataLines* SineSweep() const;

  // Empties both lists.
  void Clear();
  // The first line of ZUQ (gsZUQ) or SineSweep (gsSineSweep); false for any
  // other signal and for an empty list.
  bool DataLineGet(TGeneratorSignal ASignal, TDataLine*& ADataLine) const;
  // The first line of ZUQ or of SineSweep exists and holds points.
  bool IsValid() const;

private:
  TDataLines* ListCreate() const;

  mutable TDataLines* FZUQ = nullptr;
  mutable TDataLines* FSineSweep = nullptr;
};

// One measured delay. Published: Controls (created on first use, owned, the
// setter copies), Frequency (1000; stored only for a signal with a frequency
// of its own), Signal (gsSine), Value (seconds, 0).
class TElectronicsSignalDelay : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsSignalDelay, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  ~TElectronicsSignalDelay() override;

  // The frequency a look-up of ASignal at AFrequency uses: 1000 for a
  // signal without a frequency of its own, else AFrequency.
  static int32_t FrequencyEffectiveGet(TGeneratorSignal ASignal, int32_t AFrequency);

  TElectronicsCalibrationControlsState* Controls() const;
  void ControlsSet(TElectronicsCalibrationControlsState* AValue);
  int32_t Frequency() const { return FFrequency; }
  // Limited to 1 ... 24000 Hz; 1000 whatever is given while Signal has no
  // frequency of its own. Announces "Frequency" when it changes.
  void FrequencySet(int32_t AValue);
  TGeneratorSignal Signal() const { return FSignal; }
  // A signal without a frequency of its own also sets Frequency to 1000.
  void SignalSet(TGeneratorSignal AValue);
  double Value() const { return FValue; }
  void ValueSet(double AValue);
  double Value__ms() const { return FValue * 1000; }
  void Value__msSet(double AValue) { ValueSet(AValue / 1000); }

  bool IsFrequencyStored() const;
  // A loaded frequency is limited to 1 ... 24000 Hz, and is 1000 for a
  // signal without a frequency of its own; a loaded Value that is not finite
  // becomes 0. Nothing announced.
  void LoadLimitsApply() override;

protected:
  void DefaultsDefine() override;

private:
  mutable TElectronicsCalibrationControlsState* FControls = nullptr;
  int32_t FFrequency = CElectronicsSignalDelayFrequencyDefault;
  TGeneratorSignal FSignal = gsSine;
  double FValue = 0;
};

// The measured delays, in order of entry. Published Items.
class TElectronicsSignalDelays : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsSignalDelays, TkyxRTTI_Object_Default)
public:
  explicit TElectronicsSignalDelays(TkyxPersistent* AOwner = nullptr);
  ~TElectronicsSignalDelays() override;

  // All entries.
  void Clear();
  // Every entry of ASignal, the last first.
  void Clear(TGeneratorSignal ASignal);
  // The first entry of ASignal at the effective frequency.
  bool Find(TGeneratorSignal ASignal, int32_t AFrequency, TElectronicsSignalDelay*& AItem) const;
  // Find, or a new entry of ASignal at the effective frequency (limited to
  // 1 ... 24000 Hz) appended.
  TElectronicsSignalDelay* Force(TGeneratorSignal ASignal, int32_t AFrequency);
  // The found entry's Value (seconds), 0 without one.
  double DelayGet(TGeneratorSignal ASignal, int32_t AFrequency) const;
  // Force, then Value := AValue (seconds).
  void DelaySet(TGeneratorSignal ASignal, int32_t AFrequency, double AValue);
  // EListError "List Index out of bounds: %d" outside the entries.
  TElectronicsSignalDelay* ItemGet(int32_t AIndex) const;
  int32_t Count() const;

  TkyxRTTI_PersistentObjectList* Items() const { return FItems; }

private:
  TkyxRTTI_Object_Default* ItemCreate(TkyxPersistent* AOwner, int32_t AIndex);

  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// The input channel used by the calibration.
class TElectronicsCalibration_InputChannel : public TToolMeasurement_Input_Channel {
  KYX_DECLARE_CLASS(TElectronicsCalibration_InputChannel, TToolMeasurement_Input_Channel)
public:
  using TToolMeasurement_Input_Channel::TToolMeasurement_Input_Channel;
};

// The output channel used by the calibration.
class TElectronicsCalibration_OutputChannel : public TToolMeasurement_Output_Channel {
  KYX_DECLARE_CLASS(TElectronicsCalibration_OutputChannel, TToolMeasurement_Output_Channel)
public:
  using TToolMeasurement_Output_Channel::TToolMeasurement_Output_Channel;
};

// The calibration of the measurement chain. Published:
// DelayElectricalDefault__ms, DelayStreaming__ms, ExecutedAt, InputChannel,
// Mode, OutputChannel, SignalDelays, SignalSpectrum. The owned parts are made
// by the constructor; the setters of the parts copy.
class TElectronicsCalibration : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TElectronicsCalibration, TkyxRTTI_Object_Default)
public:
  // A new default electrical delay within this of the present one is ignored.
  static constexpr double CDelayElectricalDefaultTolerance__ms = 1e-6;
  // A new streaming delay within this of the present one is ignored.
  static constexpr double CDelayStreamingTolerance__ms = 1e-8;

  explicit TElectronicsCalibration(TkyxPersistent* AOwner = nullptr);
  ~TElectronicsCalibration() override;

  double DelayElectricalDefault__ms() const { return FDelayElectricalDefault__ms; }
  void DelayElectricalDefault__msSet(double AValue);
  double DelayStreaming__ms() const { return FDelayStreaming__ms; }
  void DelayStreaming__msSet(double AValue);
  // 0 when never executed.
  TDateTime ExecutedAt() const { return FExecutedAt; }
  void ExecutedAtSet(TDateTime AValue);
  TElectronicsCalibrationMode Mode() const { return FMode; }
  void ModeSet(TElectronicsCalibrationMode AValue);

  TElectronicsCalibration_InputChannel* InputChannel() const { return FInputChannel; }
  void InputChannelSet(TElectronicsCalibration_InputChannel* AValue);
  TElectronicsCalibration_OutputChannel* OutputChannel() const { return FOutputChannel; }
  void OutputChannelSet(TElectronicsCalibration_OutputChannel* AValue);
  TElectronicsSignalDelays* SignalDelays() const { return FSignalDelays; }
  void SignalDelaysSet(TElectronicsSignalDelays* AValue);
  TElectronicsSignalSpectrum* SignalSpectrum() const { return FSignalSpectrum; }
  void SignalSpectrumSet(TElectronicsSignalSpectrum* AValue);

  // The spectrum is valid and at least one delay exists.
  bool IsValid() const;
  // Set by every change announced while the notifications are not locked;
  // the owners clear it. The setter announces nothing.
  bool Modified() const { return FModified; }
  void ModifiedSet(bool AValue) { FModified = AValue; }

  // ACalibration given and both ExecutedAt equal.
  bool IsEqualTo(const TElectronicsCalibration* ACalibration) const;
  // Clears the delays and both spectrum lists; both delays and ExecutedAt 0.
  void Reset();

  // The log path of a data file: ADataFilePath itself when it contains
  // "$log", else ADataFilePath + ".$log".
  static std::string LogFilePathGet(const std::string& ADataFilePath);
  // Writes ALog (UTF-8) to the log path of ADataFilePath. The new text is
  // first written to a private file beside the log and flushed to the disk;
  // when that fails, EFCreateError is raised and the log and "<log>.prev"
  // stay as they were. Then an existing log is renamed over "<log>.prev"
  // (rename(2): an existing previous copy is replaced in one step) and the
  // new file is renamed onto the log. A failed rename raises EInOutError
  // and removes the new file: after the first, the log and its previous
  // copy are as they were; after the second, the earlier log is kept as
  // "<log>.prev". An empty ALog gives an empty file.
  static void LogSave(const std::string& ADataFilePath, const std::string& ALog);

  // A loaded delay that is not finite becomes 0; nothing announced.
  void LoadLimitsApply() override;

protected:
  // Both delays and ExecutedAt default to 0 (not written).
  void DefaultsDefine() override;
  // Sets Modified for changes announced while the notifications are not
  // locked, then dispatches.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;

private:
  double FDelayElectricalDefault__ms = 0;
  double FDelayStreaming__ms = 0;
  TDateTime FExecutedAt;
  TElectronicsCalibrationMode FMode = ecmNormal;
  TElectronicsCalibration_InputChannel* FInputChannel = nullptr;
  TElectronicsCalibration_OutputChannel* FOutputChannel = nullptr;
  TElectronicsSignalDelays* FSignalDelays = nullptr;
  TElectronicsSignalSpectrum* FSignalSpectrum = nullptr;
  bool FModified = false;
};

// Registers the module "ElectronicsCalibrations" (group 2): its
// initialisation registers the mode captions and the line class under "ESS".
// Idempotent.
void ElectronicsCalibrations_UnitRegister();

}  // namespace kyx
