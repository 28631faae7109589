#pragma once
// The level-controls scaling of the input calibration: for each target level
// in turn, a sine at the target's reference volume is played into one input,
// its recorded level is measured in short runs of triggered acquisitions,
// and the input's level controls (volume, preamplifier; seen as one total
// level through TkyxLevelControlsWrapper) are moved in steps until the
// recorded RMS meets the target's RMS. For every target the best run found
// above the target and the best run found below it are kept; the calibration
// task turns them into input calibrations.
//
//   auto* scale = Create<TkyxMeasurement_LevelControlsScale>(input->VolumeControlsGet(), directions,
//                                                            parameters.TargetLevels, 1000, 10, 5);
//   scale->InputGet()->ChannelSet(channel);
//   scale->Start(task, statement);                // from the statement's OnRun
//   ...                                           // ProgressGet__percents() while it runs
//   for (const auto& r : scale->ResultsGet()) ... // r.Level[lrkAbove], r.Level[lrkBelow]
//
// The activity is a signal-level series with one item per target (the
// item's first index is the target's index); every run of an item takes
// AcquisitionsPerItem acquisitions. After a run SeriesItemCompleteCheck
// either moves the controls and asks for the same target again, or finishes
// the target.
//
// The result records below are plain values; their statistics use
// compensated sums and sample standard deviations (n - 1). Levels, steps
// and deviations are in dB; RMS, DC and peaks in the input readouts' units.
//
// User-interface thread only, as the series it derives from.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "app/Sources/kyxMeasurement_InputSensitivity.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxValueListBuilder;

class TkyxMeasurement_LevelControlsScale : public TkyxMeasurement_SignalLevel {
  KYX_DECLARE_CLASS(TkyxMeasurement_LevelControlsScale, TkyxMeasurement_SignalLevel)
public:
  // A run above the target (its deviation above 0) or not.
  enum _tLevelResultKind : uint8_t { lrkAbove, lrkBelow };

  // One acquisition.
  struct _tMeasurementResult {
    // AC RMS, DC and absolute peak at the end of the acquisition.
    TkyxMeasurement_SignalLevel::_tMeasurement Measured;
    // AC RMS at the start of the acquisition.
    double Measured_rmsPrev = 0;
    // The larger of the measured peak and PeakAbsByRMS.
    double PeakAbsMax = 0;
    // Crest error: how far the measured peak is from a sine's, in percent.
    double PeakAbsError__percents = 0;
    // Err_rms of the run's statistics right after this acquisition counted.
    double Err_rms = 0;
    // Deviation (dB) of the run from its target right after this
    // acquisition counted.
    double Deviation = 0;
    // Update stamp of the acquisition's data.
    int64_t TS = 0;

    // The peak of a sine of Measured.RMS on Measured.DC: sqrt(2) RMS + |DC|;
    // |DC| when neither RMS nor |DC| is above the smallest normal double.
    double PeakAbsByRMS() const;

    // Measured added; PeakAbsMax and PeakAbsError__percents the larger of
    // the two; the other fields 0.
    friend _tMeasurementResult operator+(const _tMeasurementResult& A, const _tMeasurementResult& B);
    // Measured scaled; PeakAbsMax and PeakAbsError__percents kept; the
    // other fields 0.
    friend _tMeasurementResult operator*(const _tMeasurementResult& A, double AFactor);
    friend _tMeasurementResult operator/(const _tMeasurementResult& A, double ADivisor);
  };

  // Statistics of the counted acquisitions of one run.
  struct _tStats {
    // Means of Measured, TS of the last counted acquisition, maxima of
    // PeakAbsMax and PeakAbsError__percents; the other fields stay 0.
    _tMeasurementResult Avg;
    int32_t Count = 0;
    int32_t ResetCount = 0;
    // Kept for the log; nothing skips acquisitions here.
    int32_t SkipCount = 0;
    int32_t SkipCountTotal = 0;
    double R_squared = 0;
    TkyxSum_Compensated Sum_DC;
    TkyxSum_Compensated Sum_DCSqr;
    TkyxSum_Compensated Sum_rms;
    TkyxSum_Compensated Sum_rmsSqr;
    TkyxSum_Compensated Sum_PeakAbs;
    TkyxSum_Compensated Sum_PeakAbsSqr;

    // Counts AResult: its DC, RMS and peak (and their squares) into the
    // sums, the means and maxima updated.
    void Append(const _tMeasurementResult& AResult);
    // Sums, Count, Avg and R_squared cleared; ResetCount + 1. The skip
    // counts stay.
    void Reset();
    // Sample standard deviations; 0 for fewer than two acquisitions.
    double StDev_DC() const;
    double StDev_rms() const;
    double StDev_PeakAbs() const;
    // RMS repeatability in percent: 3 StDev_rms over the mean RMS; 100 for
    // one acquisition of a positive mean; 0 or 200 without a positive mean.
    double Err_rms() const;
  };

  // One run at fixed control levels.
  struct _tLevelResult {
    double Deviation = 0;   // from the target, dB
    double Adjustment = 0;  // the planned level change, dB
    _tStats Stats;
    std::vector<double> Volumes;  // the control levels, dB, one per control

    // At least one acquisition counted.
    bool IsValid() const { return Stats.Count > 0; }
    // The statistics reset; deviation, adjustment and levels stay.
    void Reset();
    // Deviation, Adjustment, Stats and a copy of the levels of ASource.
    void UpdateFrom(const _tLevelResult& ASource);
    // Deviation moved away from 0 by the dB value of one standard deviation
    // of the RMS; Deviation itself without a valid positive mean.
    double DeviationMax() const;
    // ALevelResult is valid and both deviation and adjustment lie within
    // APrecision of this run's.
    bool MatchDeviation(const _tLevelResult& ALevelResult, double APrecision) const;
    // This run is a better result of its side of the target than
    // ALevelResult: any valid run beats an invalid one, runs on opposite
    // sides never replace each other, else the smaller DeviationMax, or at
    // (nearly) the same deviation the smaller adjustment.
    bool IsErrorLowerThan(const _tLevelResult& ALevelResult, double ADeviationPrecision) const;
  };

  // One target level.
  struct _tResult {
    int32_t AttemptCount = 0;      // starts of the target
    int32_t AqcuisitionCount = 0;  // acquisitions of the current run
    int32_t LevelChangeCount = 0;  // level changes in the current attempt
    // One entry per acquisition of a run, reused by every run.
    std::vector<_tMeasurementResult> Measurements;
    TInputLineLevelsScalingTarget Requested;
    // The latest run.
    _tLevelResult Current;
    // The best run above (lrkAbove) and below (lrkBelow) the target.
    std::array<_tLevelResult, 2> Level;

    // lrkAbove when Current.Deviation > 0, else lrkBelow.
    _tLevelResultKind Current_TargetKindGet() const;
    // dB of the mean RMS + |mean DC| (raised by the largest crest error once
    // something counted) over the requested RMS; the lowest double when that
    // level is not above 0.
    double DeviationWithError__dB() const;
    // dB of mean RMS + |mean DC| over the requested RMS, or the lowest double.
    double MaxDeviation__dB() const;
    // dB of the mean RMS over the requested RMS, or the lowest double.
    double MinDeviation__dB() const;
  };

  // A target whose RMS is not above 0 fails an assertion. Channel 0 until
  // the caller sets another one on Input; runs of 8 acquisitions of 125 ms.
  TkyxMeasurement_LevelControlsScale(const std::vector<TSoundcardDevice::_tLevelControl*>& ALevelControls,
                                     const std::vector<int32_t>& AControlModes,
                                     const std::vector<TInputLineLevelsScalingTarget>& ATargetLevels,
                                     double AStimulusFrequency__Hz, double AHeadroom_Pretriggering__ms,
                                     double AHeadroom_Holdoff__ms);
  ~TkyxMeasurement_LevelControlsScale() override;

  // --- Results
  // 0 for no activity or no results; else the share of targets done,
  // counting up to 4 level changes and the acquisitions of the current run.
  static double ProgressGet__percentsOf(const TkyxMeasurement_LevelControlsScale* AActivity);
  double ProgressGet__percents() const { return ProgressGet__percentsOf(this); }
  // Copies of the results up to the latest one (at most the current
  // target) that holds a valid run above or below its target; empty when
  // none does.
  std::vector<_tResult> ResultsGet() const;
  // A copy of result AIndex; a result with every field 0 for no activity or
  // an index outside the results.
  static _tResult ResultGetSafeOf(const TkyxMeasurement_LevelControlsScale* AActivity, int32_t AIndex);
  _tResult ResultGetSafe(int32_t AIndex) const { return ResultGetSafeOf(this, AIndex); }
  // The activity has no log columns of its own.
  void LogAdd(const IRef<IkyxValueListBuilder>& ALogger) const;

  // --- Fields
  TkyxLevelControlsWrapper* ControlsGet() const { return FControls; }
  // The smallest control step (dB) the search moves by.
  double ControlStepMinGet() const { return FControlStepMin; }
  double ControlStepMaxGet() const { return FControlStepMax; }
  double StepMinGet() const { return FStepMin; }
  double StepLargeGet() const { return FStepLarge; }
  int32_t InputIgnoreCountGet() const { return FInputIgnoreCount; }
  int32_t ResultIndexGet() const { return FResultIndex; }
  const std::vector<double>& LevelsInitialGet() const { return FLevelsInitial; }
  double RMSDeviationThreshold__RatioGet() const { return FRMSDeviationThreshold__Ratio; }
  void RMSDeviationThreshold__RatioSet(double AValue) { FRMSDeviationThreshold__Ratio = AValue; }
  double RMSDeviationThreshold__percentsGet() const { return FRMSDeviationThreshold__Ratio / 0.01; }
  void RMSDeviationThreshold__percentsSet(double AValue) { FRMSDeviationThreshold__Ratio = AValue * 0.01; }
  double AcquisitionPeakAbsErrorMax__percentsGet() const { return FAcquisitionPeakAbsErrorMax__percents; }
  void AcquisitionPeakAbsErrorMax__percentsSet(double AValue) { FAcquisitionPeakAbsErrorMax__percents = AValue; }

  // --- Search rules (pure; the activity applies them)
  // The search steps for the smallest control step: the large step is the
  // smallest multiple of it not below 3 dB, the small one the smallest
  // multiple not below 1 dB for control steps under 0.5 dB, else the
  // control step itself.
  static void SearchStepsCalculate(double AControlStepMin, double& AStepLarge, double& AStepMin);
  // The level change planned for a run ADeviation dB from its target:
  // whole large steps towards it while it is more than a large step away,
  // a small step when nearer, and the deviation itself within a small step
  // below it.
  static double AdjustmentCalculate(double ADeviation, double AStepLarge, double AStepMin);
  // A level step as applied: a step above 18 dB is cut to whole multiples
  // of 18 dB; smaller and downward steps are applied unchanged.
  static double LevelStepLimit(double AStep);
  // The step a wanted level change takes, from the run's adjustment and the
  // room left towards the best run on the other side of the target (or the
  // controls' end). A downward step takes the larger (the one nearer 0);
  // an upward step takes the smaller, so that it does not overshoot the
  // target by the whole room.
  static double LevelStepSelect(double AAdjustment, double ARoom);
  // The crest error of an acquisition in percent (see DataProcess).
  static double PeakAbsErrorCalculate(const _tMeasurementResult& AMeasurement);
  // Acquisitions at the start of a run that are measured but not counted:
  // those within the peak weighting or the first 125 ms, at most a quarter
  // of the run (at least 2).
  static int32_t InputIgnoreCountCalculate(double AAcquisition__ms, double APeakAbsTimeWeighting__ms,
                                           int32_t AAcquisitionsPerItem);

  // --- Activity hooks
  // The inherited acquisition schedule.
  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) override;
  // Step sizes from the controls, the initial levels read; then the
  // inherited start, which starts the first target.
  void DoStart() override;
  // One acquisition: the AC level, crest error and stamp of the run's next
  // measurement; counted into the run's statistics when it is past the
  // ignored ones, its crest error is below the limit and (for the run's
  // last acquisition) its RMS lies within 3 standard deviations of the mean.
  void DataProcess() override;
  // The inherited set-up, then the ignore count.
  void ProcessorPropertiesSetup(std::span<const int32_t> AIndices, int32_t ALevel,
                                TkyxMediaStreamRTAProperties* AProperties) override;
  // After a run: false with the controls moved (the same target runs
  // again), true when the target is finished; false with the activity
  // completed as failed when the controls behave against their direction or
  // no signal was seen.
  bool SeriesItemCompleteCheck() override;
  // The run's statistics reset, then the inherited repeat.
  void SeriesItemRepeat(std::span<const int32_t> AIndices, int32_t ALevel,
                        TkyxMediaStreamSink_BufferClient_RTA* AProcessor) override;
  // "starting ..." before the first target; else the search steps, every
  // target up to the current one with its run's measurements, newest first,
  // lines joined with CR LF.
  void LogDetailsGetInternal(std::string& ADetails) const override;
  // The start of a target (also after its acquisitions expired): a new
  // attempt with cleared results, the controls on their starting levels
  // (the initial ones for the first target, else the best levels below it
  // of the attempt before, else the last active control at its lower end),
  // the generator at the target's reference volume; then the inherited
  // sine set-up.
  void StimulusSetup(std::span<const int32_t> AIndices, int32_t ALevel) override;

private:
  // The result being measured (FResultIndex must be valid: assertion).
  _tResult& ResultCurrent();

  TkyxLevelControlsWrapper* FControls = nullptr;
  std::vector<double> FLevelsInitial;
  std::vector<_tResult> FResults;
  int32_t FResultIndex = -1;
  int32_t FInputIgnoreCount = 0;
  double FControlStepMax = -1;
  double FControlStepMin = -1;
  double FStepMin = 0;
  double FStepLarge = 0;
  double FRMSDeviationThreshold__Ratio = 0;
  double FAcquisitionPeakAbsErrorMax__percents = 0;
};

}  // namespace kyx
