#pragma once
// The output-volume selection of the input calibration: the highest
// generator volume, not above the nominal one, at which a 1 kHz sine
// recorded on one input channel peaks below the input's upper limit while
// its peak still matches a clean sine (peak = √2 × RMS).
//
// It is a signal-level series with one item per volume step. The first item
// plays the start (nominal) volume; while the input is overloaded the
// volume falls by at least 12 dB per item; the first step up goes to the
// limit, rounded up to fine steps of 0.1875 dB, and later steps up are
// rounded down, so that the walk settles just below the limit and never
// rises above the start volume less one fine step. The selection ends at
// the first good item whose peak is less than two fine steps below the
// limit (or at once when the start volume fits), or after the last item.
//
//   auto* select = Create<TkyxMeasurement_OutputVolumeSelect>(nominal, 1000.0, 0.0005, 0.95,
//                                                             pretrigger__ms, holdoff__ms);
//   select->InputGet()->ChannelSet(channel);
//   select->Start(task, statement);     // from the statement's OnRun
//   ...                                 // statement done or failed
//   double volume = select->VolumeSelectedGet();
//   select->LogAdd(logger->UsePrefix("OVS."));
//
// Everything runs on the user-interface thread, as the series it derives
// from.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxValueListBuilder;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;

class TkyxMeasurement_OutputVolumeSelect : public TkyxMeasurement_SignalLevel {
  KYX_DECLARE_CLASS(TkyxMeasurement_OutputVolumeSelect, TkyxMeasurement_SignalLevel)
public:
  // One volume step (one series item). Peaks and RMS values are in the
  // channel's scaled units.
  struct _tLogEntry {
    // Room up to the high threshold, dB: −20·log10(max(PeakAbs, 0.1 × low
    // threshold) / high threshold); negative when overloaded.
    double Headroom__dB = 0;
    // The generator volume of this step.
    double OutputVolume = 0;
    // Largest of the measured peaks and of √2 × the measured RMS.
    double PeakAbs = 0;
    // Largest √2 × RMS.
    double PeakAbsByRMS = 0;
    // Largest measured peak.
    double PeakAbsBySignal = 0;
    // Largest |measured peak − √2 × RMS| × 100 / PeakAbs.
    double PeakAbsError__percents = 0;
    // PeakAbs − high threshold: above 0 when overloaded.
    double OvrPK = 0;
    // Crest factor of the newest measurement − √2.
    double OvrCF = 0;
    // Always 0 (kept for the details text).
    int32_t RetryCount = 0;
    // Instability of the newest measurement: above 0 when its RMS moved
    // within the acquisition by more than the low threshold's fraction.
    double RMSDev = 0;
    // Measurements skipped as unstable.
    int32_t StabilityWaitCount = 0;
    // Measurements taken.
    int32_t MeasuredCount = 0;
    // One measurement per acquisition of the item.
    std::vector<TkyxMeasurement_SignalLevel::_tMeasurement> MeasuredLog;

    // Every acquisition of the item was measured.
    bool IsDone() const;
    // PeakAbsError__percents ≤ 10 and OvrPK ≤ 0.
    bool IsLevelOK() const;
    // The newest measurement (MeasuredLog[MeasuredCount − 1]) when there is
    // one; else all zeros.
    TkyxMeasurement_SignalLevel::_tMeasurement Measured() const;
  };

  // Plays a AStimulusFrequency__Hz sine on channel 0 (set Input's channel
  // before the start), starting at AVolumeInitial; the peak must stay below
  // APeakThresholdHigh__percents of full scale and count as a signal above
  // APeakThresholdLow__percents (fractions of full scale, 0 < low < high:
  // assertions; AVolumeInitial above 0: assertion). The log holds one entry
  // per volume step down to −80 dB below full scale plus twelve fine steps
  // and one more (20 entries for 1.0 and 0.5, 17 for 0.01); each step takes
  // 9 acquisitions of 125 ms with the two headrooms.
  TkyxMeasurement_OutputVolumeSelect(double AVolumeInitial, double AStimulusFrequency__Hz,
                                     double APeakThresholdLow__percents, double APeakThresholdHigh__percents,
                                     double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms);
  ~TkyxMeasurement_OutputVolumeSelect() override;

  // Some evaluated measurement since the step's set-up peaked above the
  // low threshold.
  bool IsLevelOK() const;
  // The stage's log columns "##", "PkAbs", "..ByRMS", "..Err, %", "PAPR",
  // "OvrPK" and "H, dB" of the newest step that has a measurement; the
  // names with empty values for no activity or no such step.
  static void LogAddOf(const TkyxMeasurement_OutputVolumeSelect* AActivity, const IRef<IkyxValueListBuilder>& ALogger);
  void LogAdd(const IRef<IkyxValueListBuilder>& ALogger) const { LogAddOf(this, ALogger); }

  // --- Properties (readable after the stop until the activity is freed)
  // The newest evaluated measurement.
  double PeakAbsGet() const { return FMeasured.PeakAbs; }
  double RMSGet() const { return FMeasured.RMS; }
  // The peak of a sine of the newest RMS.
  double PeakAbsByRMSGet() const { return FMeasured.PeakAbsByRMS(); }
  const TkyxMeasurement_SignalLevel::_tMeasurement& MeasuredGet() const { return FMeasured; }
  // Highest evaluated peak since the step's set-up, scaled units.
  double PeakAbsHoldGet() const { return FPeakAbsHold; }
  // The selected generator volume; 0 until one is found.
  double VolumeSelectedGet() const { return FVolumeSelected; }
  const std::vector<_tLogEntry>& _LogGet() const { return FLog; }
  // The step being measured; −1 before the first.
  int32_t _LogIndexGet() const { return FLogIndex; }

  // --- Fields
  // Measurements at the start of each step that are recorded, not evaluated.
  int32_t InputIgnoreCountGet() const { return FInputIgnoreCount; }
  double CrestFactorMaxGet() const { return FCrestFactorMax; }
  // The thresholds in the channel's scaled units (From_ low, To_ high).
  const TkyxRange<double>& PeakAbsValidGet() const { return FPeakAbsValid; }
  // The thresholds as fractions of full scale.
  const TkyxRange<double>& PeakAbsThreshold__percentsGet() const { return FPeakAbsThreshold__percents; }
  double VolumeInitialGet() const { return FVolumeInitial; }
  // The lowest volume the log is sized for, dB of full scale: −80.0625.
  double VolumeMin__dBGet() const { return FVolumeMin__dB; }
  // The current downward step, dB.
  double VolumeStepCurrent__dBGet() const { return FVolumeStepCurrent__dB; }
  double VolumeStepFactorGet() const { return FVolumeStepFactor; }
  double VolumeStepMax__dBGet() const { return FVolumeStepMax__dB; }
  // The fine step: VolumeStepMax__dB × VolumeStepFactor³ = 0.1875 dB.
  double VolumeStepMin__dBGet() const { return FVolumeStepMin__dB; }

  // --- Overrides
  // "<selected> (<dB of start>), <peak> | <rms> | <dc> | <crest factor>",
  // a column header, then one line per step from the current one down to
  // the first; lines joined by "\r\n".
  void LogDetailsGetInternal(std::string& ADetails) const override;
  // Records one acquisition's levels in the current step; past the step's
  // settling measurements it evaluates them: peaks, error, headroom,
  // stability, the selected volume and the end of the selection.
  void DataProcess() override;
  // The signal level's set-up; then the thresholds in the channel's scaled
  // units, the evaluated measurement and held peak cleared, the number of
  // settling measurements, and a readout handler that keeps the input's
  // derived readouts computed.
  void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                TkyxMediaStreamRTAProperties* AProperties) override;
  // The signal level's set-up; then the volume of step AIndices[0] from the
  // previous step's headroom, and the step's log entry cleared.
  void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) override;

protected:
  // The current step's entry: its volume is the stimulus's, one zeroed
  // measurement per acquisition, every count and value 0.
  void LogEntryInit();

private:
  // The input's readouts only need to run (the derived RMS without DC);
  // the series hands the data to DataProcess.
  void InputLevelsUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);
  // After the selection ended: the generator's end stops the scheduler.
  void GeneratorFinished(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  // 20·log10(AVolume / FVolumeInitial).
  double VolumeRelative__dB(double AVolume) const;

  int32_t FInputIgnoreCount = 0;
  TkyxMeasurement_SignalLevel::_tMeasurement FMeasured;
  double FCrestFactorMax = 0;
  double FPeakAbsHold = 0;
  TkyxRange<double> FPeakAbsValid;
  TkyxRange<double> FPeakAbsThreshold__percents;
  double FVolumeInitial = 0;
  double FVolumeSelected = 0;
  double FVolumeMin__dB = 0;
  double FVolumeStepCurrent__dB = 0;
  double FVolumeStepFactor = 0;
  double FVolumeStepMax__dB = 0;
  double FVolumeStepMin__dB = 0;
  std::vector<_tLogEntry> FLog;
  int32_t FLogIndex = -1;
};

}  // namespace kyx
