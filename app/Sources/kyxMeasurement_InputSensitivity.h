#pragma once
// The input sensitivity of the measurement chain: the level controls of one
// sound-card input handled as one total level, the activity that sets them
// so that a recorded sine peaks just below a threshold, and the targets the
// level-control scaling derives from the level reached.
//
// TkyxLevelControlsWrapper presents the level controls of an input (its
// preamp and its volume, each in dB on a stepped range) with one direction
// each (+1: a higher value raises the recorded level, -1: it lowers it, 0:
// leave the control alone). The total level is the sum of direction × value.
// A change of the total is spread over the controls, the last control
// first; a coarse control that passes the wished total hands the rest back
// to the finer control handled before it:
//
//   TkyxLevelControlsWrapper controls(std::array{input->Volume_Preamp(), input->Volume()},
//                                     std::array<int32_t, 2>{1, 1}, input->AGC());
//   controls.LevelUpdate(+3);              // preamp 10 -> 20, volume 10.5 -> 3.0: +2.5 dB
//   std::vector<double> levels(controls.CountGet());
//   controls.LevelsGet(levels);            // {20, 3}
//
// TkyxMeasurement_InputSensitivitySelect is a signal-level series: every
// item measures the recorded sine seven times at one setting of the
// controls; at the end of an item the controls go down (the peak passed the
// threshold), up (it stayed below), partly back up after a coarse decrease,
// or the selection ends. Its results are the value of every control, the
// last RMS, DC and peak, and whether clipping forced a fall-back:
//
//   auto* select = Create<TkyxMeasurement_InputSensitivitySelect>(
//       input->VolumeControlsGet(), modes, input->AGC(), volume, 1000, 0.95, 10, 10);
//   select->InputGet()->ChannelSet(channel);
//   select->Start(task, statement);
//   ...                                    // once the statement is done:
//   auto params = TInputLineLevelsScalingParameters::Create(output->LineLevel(), input->Sensitivity(),
//       select->OutputVolumeGet(), select->RMSGet(), select->DCGet(), 6, 3, false);
//
// Levels are amplitude ratios of full scale; decibels are 20·log10 of them.
// Internal consistency checks (EAssertionFailed) guard the contracts:
// arrays of different lengths, a generator volume not above 0, a dB of a
// ratio not above 0.
//
// User-interface thread only; no locks.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxValueListBuilder;
class TOutputLineLevel;
class TVolumeScaleBuilder;

// --- Level-controls wrapper ----------------------------------------------------------------

class TkyxLevelControlsWrapper : public TObject {
  KYX_DECLARE_CLASS(TkyxLevelControlsWrapper, TObject)
public:
  using _tLevelControl = TSoundcardDevice::_tLevelControl;
  using _tAGCControl = TSoundcardDevice::_tControl<bool>;

  // One control. Its value (cur below) is the control's uniform value
  // (channel -1), read from the device every time; Range is read once, at
  // construction (its IsValid is kept, not consulted).
  struct _tControlInfo {
    _tLevelControl* Level = nullptr;  // not owned
    TSteppedRange<double> Range;
    int32_t Direction = 0;

    // The value of the control's highest (lowest) contribution to the
    // total: Range.Max (Range.Min) for a positive direction, else the other
    // end.
    double BoundMax() const;
    double BoundMin() const;
    // The control's current value.
    double LevelGet() const;
    // LevelsEqual of cur and ALevel.
    bool LevelEquals(double ALevel) const;
    // |ALevel1 − ALevel2| below the tolerance (strictly): half the step (at
    // least 1e-6 before halving), 0.001 for a step of 0.
    bool LevelsEqual(double ALevel1, double ALevel2) const;
    // The total-level change this control can really make for a wished
    // change AIncrement: the wished value moved onto the step grid away from
    // cur, then limited to the range. A control with a step of 0 takes the
    // wished value as it is (limited to the range).
    double LevelIncrementLimit(double AIncrement) const;
    // Writes ALevelNew; true when the control reads it back, or, after a
    // second write one step lower in total-level terms for a step below
    // 0.1, when it no longer reads its old value.
    bool LevelUpdate(double ALevelNew) const;
    // The range's span over StepDefaultGet, nearest (halves to even), plus
    // 1; 2 when the default step is 0.
    int32_t StepCountDefaultGet() const;
    // The largest multiple of the step not above 1 dB, at least one step;
    // 0 for a step of 0.
    double StepDefaultGet() const;
    // One step in the control's direction; false (nothing written) when
    // that leaves the range or is the current value already; else whether
    // the control reads the new value back.
    bool StepUp() const;
  };
  using _tControlProc = std::function<void(const _tControlInfo& AControl)>;
  using _tControlProc_Indexed = std::function<void(const _tControlInfo& AControl, int32_t AIndex)>;

  // One record per control, in the given order; both arrays of the same
  // length (assertion). AAGC, the input's automatic gain switch, may be
  // nullptr; neither it nor the controls are owned.
  TkyxLevelControlsWrapper(std::span<_tLevelControl* const> ALevelControls, std::span<const int32_t> AControlModes,
                           _tAGCControl* AAGC);
  ~TkyxLevelControlsWrapper() override;

  int32_t CountGet() const { return static_cast<int32_t>(FControls.size()); }
  _tAGCControl* AGCGet() const { return FAGC; }
  // A copy of the record at AIndex (ERangeError outside 0 .. Count − 1).
  _tControlInfo ItemGet(int32_t AIndex) const;
  // Every record, from the first to the last.
  void for_each(const _tControlProc& AProc) const;
  void for_each(const _tControlProc_Indexed& AProc) const;

  // False when the number of values differs from Count; else whether every
  // control reads its value (compared from the last to the first).
  bool LevelsEqual(std::span<const double> ALevels) const;
  // ALevels, sized to Count by the caller (assertion), gets the controls'
  // values.
  void LevelsGet(std::vector<double>& ALevels) const;
  // One value per control (assertion): each written with the record's
  // LevelUpdate, in order; the answers are not used.
  void LevelsUpdate(std::span<const double> ALevels) const;
  // Sum of sign(direction) × value; one value per control (assertion).
  double LevelTotalGet(const std::vector<double>& ALevels) const;
  // Spreads a change of the total level by AIncrement dB over the controls,
  // the last first. A control that passes the wished total sets the control
  // handled just before it (the finer one) to that control's value before
  // the call plus what is still wished, on its step grid and range. True
  // when the last control written reads its new value back; false when
  // nothing was written (AIncrement 0, every control at its end).
  bool LevelUpdate(double AIncrement);
  // The highest (AMax) or lowest total level; controls of direction 0 add 0.
  double RangeBoundTotalGet(bool AMax) const;
  // The sum of the spans of the controls whose direction is not 0.
  double RangeSpanTotalGet() const;

private:
  _tAGCControl* FAGC = nullptr;
  std::vector<_tControlInfo> FControls;
};

// --- Input-sensitivity selection ------------------------------------------------------------

class TkyxMeasurement_InputSensitivitySelect : public TkyxMeasurement_SignalLevel {
  KYX_DECLARE_CLASS(TkyxMeasurement_InputSensitivitySelect, TkyxMeasurement_SignalLevel)
public:
  using _tLevelControl = TSoundcardDevice::_tLevelControl;
  using _tAGCControl = TSoundcardDevice::_tControl<bool>;
  // The value chosen for each level control.
  using _tResults = std::map<_tLevelControl*, double>;

  // One item of the series.
  struct _tLogEntry {
    // The item's measurements, one slot per acquisition.
    std::vector<_tMeasurement> Measurements;
    int32_t MeasuredCount = 0;
    // The latest absolute peak relative to the threshold, dB.
    double Deviation = 0;
    // The largest difference between the absolute peak and the sine peak
    // of the RMS, in percent of PeakAbsMax.
    double PeakAbsError__percents = 0;
    // The largest of the absolute peaks and the sine peaks of the RMS.
    double PeakAbsMax = 0;
    // The total-level change decided at the end of the item by a decrease or
    // a fine increase (0 otherwise), dB.
    double LevelAdjustment = 0;
    // The controls' values during the item, in the wrapper's order.
    std::vector<double> Levels;
  };

  // The activity's fixed settings.
  static constexpr int32_t AcquisitionsPerItem = 7;
  static constexpr double AcquisitionTimeWindow__ms = 125;
  // Peak errors above this many percent after an overload end the selection
  // on the setting of the last increase.
  static constexpr double PeakAbsErrorClipping__percents = 5.0;

  // AControlModes: one direction per level control (assertion); AAGC may be
  // nullptr. AOutputVolume (above 0: assertion) is the generator volume of
  // the whole run. APeakThresholdHigh__percents is a fraction of full scale
  // (0.95: 95 %), multiplied by the channel's scale-factor multiplier. The
  // series runs at most N items: N = the product of the default step counts
  // of every control but the last, plus the last one's.
  TkyxMeasurement_InputSensitivitySelect(std::span<_tLevelControl* const> ALevelControls,
                                         std::span<const int32_t> AControlModes, _tAGCControl* AAGC,
                                         double AOutputVolume, double AStimulusFrequency__Hz,
                                         double APeakThresholdHigh__percents, double AHeadroom_Pretriggering__ms,
                                         double AHeadroom_Holdoff__ms);
  ~TkyxMeasurement_InputSensitivitySelect() override;

  // The columns of the current item (the one before it while the current
  // one has no measurement): "##", "m#", "PkAbs, Max", "PkAbs, Err %",
  // "± dB", "L.Adj., dB", "RMS", "DC", "PkAbs", "..ByRMS", "PAPR"; the names
  // alone without an entry to report or without an activity.
  static void LogAddOf(const TkyxMeasurement_InputSensitivitySelect* AActivity,
                       const IRef<IkyxValueListBuilder>& ALogger);
  void LogAdd(const IRef<IkyxValueListBuilder>& ALogger) const { LogAddOf(this, ALogger); }
  // (index + measured / (acquisitions + 1)) × 100 / (items + 1); 0 without
  // an activity or items.
  static double ProgressGet__percentsOf(const TkyxMeasurement_InputSensitivitySelect* AActivity);
  double ProgressGet__percents() const { return ProgressGet__percentsOf(this); }

  // --- Results (read once the statement has ended)
  double RMSGet() const { return FMeasurement.RMS; }
  double DCGet() const { return FMeasurement.DC; }
  double PeakAbsGet() const { return FMeasurement.PeakAbs; }
  double OutputVolumeGet() const { return FOutputVolume; }
  // Empty unless the selection succeeded.
  const _tResults& ResultsGet() const { return FResults; }
  bool ClippingDetectedGet() const { return FClippingDetected; }
  const std::vector<_tLogEntry>& _LogGet() const { return FLog; }
  int32_t _LogIndexGet() const { return FLogIndex; }

  // --- Overrides, in slot order of the bases
  // "Volume: ..." line, the header and one line per item up to the current
  // one, newest first, joined with CR LF.
  void LogDetailsGetInternal(std::string& ADetails) const override;
  // Flags and results cleared, the decrease factor chosen (6 for a fine last
  // control among several, else 1), then the series starts.
  void DoStart() override;
  // One measurement of the current item; the decision once the item is
  // complete.
  void DataProcess() override;
  // The threshold in scaled units, the count of measurements that are not
  // taken into the peak statistics, the item's log entry reset, fresh
  // readouts.
  void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                TkyxMediaStreamRTAProperties* AProperties) override;
  // The generator at the output volume, then the signal level's sine.
  void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) override;

protected:
  // Lower the total level by the largest multiple of the last control's step
  // not above the decrease factor (at least one step); false on the last
  // item. A last control without steps moves by the factor itself, and the
  // fine increase by its wished amount.
  bool LevelDecrease();
  // Undo part of a coarse decrease: false unless items are left, the factor
  // is above 1 and the peak is below the threshold.
  bool LevelIncreaseFine();
  // One step up of the first control (but the last) that can; with a single
  // control, the automatic gain switched on when the peak is more than
  // 4 dB below the threshold.
  bool LevelIncrease();
  // Completes with success when there is an AC signal and the level is OK
  // (results saved), else as failed.
  void SelectionComplete();
  // Every control's current value into Results.
  void ResultsSave();
  // The readouts' handler while an item runs: arming it gives fresh
  // readouts; nothing to do on an update.
  void ReadoutsUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);

  TkyxLevelControlsWrapper* FControls = nullptr;
  int32_t FDecreaseStepFactor = 1;
  int32_t FInputIgnoreCount = 0;
  double FPeakAbsThreshold = 0;
  double FPeakAbsThreshold__percents = 0;
  double FOutputVolume = 0;
  _tResults FResults;
  _tMeasurement FMeasurement;
  std::vector<_tLogEntry> FLog;
  int32_t FLogIndex = 0;
  int32_t FLogIndex_LastIncrease = -1;
  bool FClippingDetected = false;

private:
  // The public constructor's work once the wrapper exists (the series'
  // item count depends on it).
  TkyxMeasurement_InputSensitivitySelect(std::unique_ptr<TkyxLevelControlsWrapper> AControls, double AOutputVolume,
                                         double AStimulusFrequency__Hz, double APeakThresholdHigh__percents,
                                         double AHeadroom_Pretriggering__ms, double AHeadroom_Holdoff__ms);
  // N: 1, times the default step count of every control but the last,
  // plus the last one's.
  static int32_t LogCapacityOf(const TkyxLevelControlsWrapper& AControls);
};

// --- Targets of the level-control scaling ---------------------------------------------------

// One input range to scale: the input RMS expected at this target (full
// scale units, a full-scale sine having 1/√2), the generator volume to play
// and the range's maximum in volts RMS.
struct TInputLineLevelsScalingTarget {
  double RMS = 0;
  double ReferenceVolume = 0;
  double ScaleMax__Vrms = 0;

  // The RMS that AReferenceLevelDefault gives on a range of AMaxLevel_Vrms;
  // lowered by whole correction steps below ALevelSafeMax_rms when above
  // it; with AResolutionIncrease and a previous target's RMS, raised to
  // about two steps below that one when more than three steps lie between;
  // the volume limited to AReferenceVolumeMax (the RMS following it).
  static TInputLineLevelsScalingTarget Create(double AMaxLevel_Vrms, double AReferenceVolume,
                                              double AReferenceVolumeMax, const TVolumeScaleBuilder* AScaleBuilder,
                                              double AReferenceLevelDefault, double ALevelSafeMax_rms,
                                              double ACorrectionStep__dB, double ARMSPrev, bool AResolutionIncrease);
};

// The targets of the scaling stage, from the level the input-sensitivity
// selection reached at AReferenceVolume.
struct TInputLineLevelsScalingParameters {
  double ReferenceVolume = 0;
  // The output voltage at ReferenceVolume.
  double ReferenceLevel_Vrms = 0;
  // The output voltage at which the input would record a full-scale sine.
  double ReferenceLevelMax_Vrms = 0;
  std::vector<TInputLineLevelsScalingTarget> TargetLevels;

  // AOutputLevel and AScaleBuilder given, |AReferenceRMS| > |AReferenceDC|
  // (assertions). One target per input range of the scale builder for
  // ReferenceLevelMax_Vrms, shifted one range up when the first two targets'
  // volumes lie closer than their ranges less 1 dB; the first target must
  // stay within the input headroom (assertion). Fewer than two ranges: no
  // shift.
  static TInputLineLevelsScalingParameters Create(const TOutputLineLevel* AOutputLevel,
                                                  const TVolumeScaleBuilder* AScaleBuilder, double AReferenceVolume,
                                                  double AReferenceRMS, double AReferenceDC,
                                                  double AInputHeadroom__dB, double AOutputHeadroom__dB,
                                                  bool AResolutionIncrease);
};

}  // namespace kyx
