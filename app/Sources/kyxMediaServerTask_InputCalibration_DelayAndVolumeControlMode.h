#pragma once
// The first stage of the input calibration: before anything is known about
// the measurement chain, rectangle bursts are played through the output and
// recorded at the input to find
//
// - the delay from the start of a burst in the playback stream to its front
//   in the recording (the preliminary delay the later stages place their
//   acquisitions with), with its three-sigma deviation, and
// - for each volume control of the input device, whether raising it makes
//   the recorded level rise (+1) or fall (-1), or neither could be told (0).
//
// It measures a small grid of settings of the input's volume controls: per
// combination (one result) the noise, then a few bursts, with statistics of
// their delays and levels; the best combination gives the delay.
//
//   auto* stage = Create<TkyxMeasurement_DelayAndVolumeControlMode>(
//       input->VolumeControlsGet(), volumeNominal, 4, 50.0, gsRectangleBurst, 1000.0);
//   stage->DelayDeviationMax__msSet(deviationMax);
//   stage->msdcfCalibrationSet(task->msdcDelaysGet()->_FactorGet(task->msdfCalibrationGet()));
//   stage->InputGet()->ChannelSet(inputChannel);
//   stage->Start(task, statement);        // task: the input calibration task
//   ...                                    // the statement is done:
//   delay = stage->Delay__msCalculate();   // never negative
//   direction = stage->VolumeControlDirectionCalculate(0);
//   stage->Finish();                       // Cancel when the statement failed
//
// Results, the outcome, the log columns and the details text stay readable
// after the stop until the activity is freed; a new Start measures anew.
//
// User-interface thread only: the readouts' data-updated events, the
// stimulus and trigger events (through the task's queue) and the
// processor's flush all arrive there. Contract violations fail consistency
// checks (EAssertionFailed, module "kyxMediaServerTask_InputCalibration").

#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

enum TGeneratorSignal : uint8_t;
class IkyxValueListBuilder;
class TkyxMeasurement_Level_StreamReadouts;
class TkyxMediaStreamDelayCalculatorFactor;
class TkyxMediaStreamDelayFactor_Manual;
class TkyxMediaStreamRTAProperties;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;
class TkyxMediaServerTask_InputCalibration;

class TkyxMeasurement_DelayAndVolumeControlMode : public TkyxMeasurement_TaskActivity {
  KYX_DECLARE_CLASS(TkyxMeasurement_DelayAndVolumeControlMode, TkyxMeasurement_TaskActivity)
public:
  using _tLevelControl = TSoundcardDevice::_tLevelControl;
  using _tBinding = TkyxMediaStreamSink_RTAClientDataSlotBinding;

  // Mean, AC RMS and absolute peak of the input (full scale 1.0).
  struct _tLevelStats {
    double DC = 0;
    double RMSRectified = 0;
    double PeakFS = 0;

    // Component-wise.
    friend _tLevelStats operator+(const _tLevelStats& A, const _tLevelStats& B);
    friend _tLevelStats operator*(const _tLevelStats& A, double AFactor);
    friend _tLevelStats operator/(const _tLevelStats& A, double ADivisor);
  };

  // One burst.
  struct _tDelayResult {
    // The front was found with enough level.
    bool Accepted = false;
    // Delay of the front.
    double Duration__ms = 0;
    // Stream time of the front in the recording stream.
    double TimeReInputStarted__ms = 0;
    // Stream position (samples) of the front in the recording stream.
    int64_t RefPosition = 0;
    // Duration__ms in samples of the processor's rate.
    int64_t Duration__samples = 0;
    // Level at the burst's maximum.
    _tLevelStats Level;
    // Level just before the front.
    _tLevelStats Level0;

    // Level and Level0 summed; Duration__ms of the operand with the larger
    // Level.RMSRectified (the right one on a tie); every other field zero.
    friend _tDelayResult operator+(const _tDelayResult& A, const _tDelayResult& B);
    // Level and Level0 scaled, Duration__ms kept, every other field zero.
    friend _tDelayResult operator*(const _tDelayResult& A, double AFactor);
    friend _tDelayResult operator/(const _tDelayResult& A, double ADivisor);
  };

  // The statistics of the bursts of one result.
  struct _tDelayStats {
    // Running mean of the accepted bursts' levels. Its Duration__ms is one
    // burst's (the loudest so far, roughly): the delay is taken from a burst
    // that was measured, not averaged over fronts of different steepness.
    _tDelayResult Avg;
    // Largest Level.RMSRectified of all bursts, accepted or not.
    double RMSMax = 0;
    int32_t AcceptedCount = 0;
    // Bursts evaluated.
    int32_t Count = 0;
    // Compensated sums over the accepted bursts: squares of
    // Level.RMSRectified, squares of Duration__ms, and Duration__ms (the
    // mean the deviation is taken around).
    TkyxSum_Compensated Sum_rmsSqr;
    TkyxSum_Compensated Sum_Duration__msSqr;
    TkyxSum_Compensated Sum_Duration__ms;

    // Counts an accepted AResult into Avg and the sums; raises RMSMax.
    // True exactly when RMSMax rose.
    bool Append(const _tDelayResult& AResult);
    // Q_Factor is greater than ADelayStats'.
    bool IsBetterThan(const _tDelayStats& ADelayStats) const;
    // 3 × StDev_Duration__ms.
    double Delay_99_7p_Deviation__ms() const;
    // 0.3 of a level share (1 at RMSMax 0.5, falling towards 0.1 and 0.9)
    // and 0.7 of a synchronisation share (1, falling to 0 as the deviation
    // grows to 192 samples).
    double Q_Factor() const;
    // 20·log10(RMSMax), -120 when RMSMax is not above 0.
    double RMSMax__dB() const;
    // Sample standard deviation of the accepted Duration__ms around their
    // mean; 0 for fewer than two.
    double StDev_Duration__ms() const;
  };

  // One combination of levels of the controls.
  struct _tResult {
    // Per control, the index into its level list.
    std::vector<int32_t> VolumeLevelIndices;
    // Noise measurements (one entry).
    std::vector<_tLevelStats> Noise;
    int32_t NoiseIndex = 0;
    // One entry per burst.
    std::vector<_tDelayResult> Delays;
    _tDelayStats DelayStats;
    // 1 for the first attempt.
    int32_t AttemptCount = 0;

    // Every burst evaluated.
    bool IsDone() const;
    // The delay is not below minus one sample period at 44.1 kHz.
    bool IsDurationValid() const;
    // Done, more than 80 % of the bursts accepted, valid delay.
    bool IsSyncValid() const;
    // The delay is above 100 ms or AMaxDeviation__ms above its deviation.
    bool IsAccuracyValid(double AMaxDeviation__ms) const;
    bool IsSyncOK(double AMaxDeviation__ms) const;
    // No burst accepted in more than two, all at a near-silent input.
    bool NoSignal() const;
  };

  // One result seen from one control.
  struct _tControlVolumeMeasurement {
    int32_t AcceptedCount = 0;
    // The levels of the other controls, in control order.
    std::vector<double> LevelsOther;
    double RMSAvg = 0;
    // RMSAvg ± 3 × RMSStDev.
    TkyxRange<double> RMSRange3S;
    double RMSStDev = 0;
  };

  // The results of one level of one control, one measurement per
  // combination of the other controls' levels.
  struct _tControlVolumeStats {
    double Level = 0;
    std::vector<_tControlVolumeMeasurement> Measurements;
  };

  // Stores the arguments (ALevelControls copied: the controls themselves
  // are not owned), sets DelayDeviationMax__ms to 50 / AFrequency and
  // TimeWeightingDefault__ms to 125. The input readouts are made on channel
  // 0 in AfterConstruction.
  TkyxMeasurement_DelayAndVolumeControlMode(const std::vector<_tLevelControl*>& ALevelControls,
                                            double AVolumeNominal, int32_t AStatsCountMin,
                                            double ADelayHeadroom__ms, TGeneratorSignal ASignal, double AFrequency);
  ~TkyxMeasurement_DelayAndVolumeControlMode() override;
  void AfterConstruction() override;

  // --- Outcome (the best result B)
  // 0 for no activity or no best result; else B's delay less its
  // three-sigma deviation, never below 0.
  static double Delay__msCalculateOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity);
  double Delay__msCalculate() const { return Delay__msCalculateOf(this); }
  // 0 for no activity or no best result; else B's three-sigma deviation.
  static double Delay_99_7p_Deviation__msGetOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity);
  double Delay_99_7p_Deviation__msGet() const { return Delay_99_7p_Deviation__msGetOf(this); }
  // False before the first combination. Without B: some result had an RMS
  // maximum above 0.05. With B: B's RMS maximum is above 0.05; or above
  // 0.005 with B in sync; or above 0.001 with B's sync valid and its delay
  // above 100 ms or its deviation below a tenth of DelayDeviationMax__ms.
  bool IsLevelOKCheck() const;
  // B exists and is in sync within DelayDeviationMax__ms.
  bool IsSyncOK() const;
  // -1, 0 or +1: whether raising control AControlIndex lowers or raises the
  // recorded level, from the non-overlapping three-sigma RMS ranges of its
  // levels; 0 before a second combination was measured or when the pairs
  // of levels disagree.
  int32_t VolumeControlDirectionCalculate(int32_t AControlIndex) const;
  // One entry per level of control AControlIndex, each with the results
  // measured so far at that level (one slot per combination of the other
  // controls; slots not measured yet stay empty).
  std::vector<_tControlVolumeStats> ControlVolumeStatsGet(int32_t AControlIndex) const;

  // --- Log
  // "D, ms" ("###.00"), "±, ms" ("##.0000"), "D.OK" ("*" for the best
  // result), "r#", "RMS max" ("#.000"), "..dB" ("###.0") and "a#" of the
  // best result, or of the last result with an evaluated burst while there
  // is none. All empty for no activity; ERangeError before the first
  // combination.
  static void LogAddOf(const TkyxMeasurement_DelayAndVolumeControlMode* AActivity,
                       const IRef<IkyxValueListBuilder>& ALogger);
  void LogAdd(const IRef<IkyxValueListBuilder>& ALogger) const { LogAddOf(this, ALogger); }

  // --- Level lists and front
  // The levels (dB) tried for AControl, by the first rule that fits its
  // range: for a coarse range its lowest setting and the one a step below
  // its top; +18/0/-18 dB clamped; three levels 15 dB apart from its
  // default; two levels near the ends; its current value when the range is
  // not valid.
  static std::vector<double> VolumeLevelsOf(const _tLevelControl& AControl);
  // The front of a burst in AValues (ACount running RMS values, each over
  // the window ending at its sample; AWindow the samples of the burst's
  // signal period): AIndexMax the index of the maximum; the result is the
  // first sample after the minimum within AWindow before the maximum that
  // exceeds the staircase's first step; -1 when there is none or when the
  // maximum is at index 0.
  static int32_t FrontFind(const double* AValues, int32_t ACount, int32_t AWindow, int32_t& AIndexMax);

  // --- Properties
  double DelayDeviationMax__msGet() const { return FDelayDeviationMax__ms; }
  void DelayDeviationMax__msSet(double AValue) { FDelayDeviationMax__ms = AValue; }
  TkyxMediaStreamDelayCalculatorFactor* msdcfCalibrationGet() const { return FmsdcfCalibration; }
  void msdcfCalibrationSet(TkyxMediaStreamDelayCalculatorFactor* AValue) { FmsdcfCalibration = AValue; }
  TkyxMediaStreamDelayCalculatorFactor* msdcfHeadroomGet() const { return FmsdcfHeadroom; }
  TkyxMediaStreamDelayFactor_Manual* msdfHeadroomGet() const { return FmsdfHeadroom; }
  double TimeWeightingDefault__msGet() const { return FTimeWeightingDefault__ms; }
  double TimeWindowDefault__msGet() const { return FTimeWindowDefault__ms; }
  TkyxMeasurement_Level_StreamReadouts* InputGet() const { return FInput; }
  TGeneratorSignal SignalGet() const { return FSignal; }
  double SignalFrequencyGet() const { return FSignalFrequency; }
  double VolumeNominalGet() const { return FVolumeNominal; }
  int32_t StatsCountMinGet() const { return FStatsCountMin; }
  double DelayHeadroom__msGet() const { return FDelayHeadroom__ms; }
  const std::vector<_tLevelControl*>& LevelControlsGet() const { return FLevelControls; }
  const std::vector<std::vector<double>>& VolumeLevelsGet() const { return FVolumeLevels; }
  const std::vector<_tResult>& ResultsGet() const { return FResults; }
  // -1 before the first combination.
  int32_t ResultIndexGet() const { return FResultIndex; }
  // -1 while no combination has finished with an accepted burst.
  int32_t ResultIndexBestGet() const { return FResultIndexBest; }

  // --- TkyxMeasurement_TaskActivity
  // The per-control level tables, the task's column header, the best
  // result and every result with its bursts, lines joined by CR LF.
  // ERangeError before the first combination.
  void LogDetailsGetInternal(std::string& ADetails) const override;
  // The inherited stop; the readouts leave the processor; the headroom
  // factor and its calculator entry are freed; the calibration entry is
  // forgotten (the task sets it before every start).
  void DoStop() override;
  // Results laid out, headroom factor made, stimulus and processor set up
  // for the bursts; the first combination's levels applied and its noise
  // step pending on the next flush. ERangeError without a level control or
  // for a negative output sampling rate; EInvalidCast when the task is not
  // the input calibration task.
  void DoStart() override;

protected:
  // The task as the input calibration task (EInvalidCast otherwise).
  TkyxMediaServerTask_InputCalibration* CalibrationTaskGet() const;

  // --- Combinations
  // The level lists and AStatsCountMin-burst results, one per combination.
  void ResultsInitialize(int32_t AStatsCountMin);
  // The next combination (last control fastest) with its levels applied;
  // false when every combination was measured.
  bool NextResultStep();
  // Sets every control to its level of the current combination; the noise
  // step follows on the next flush.
  void LevelsApply();
  // The current combination again from its noise step; the fourth attempt
  // fails the stage.
  void ResultRetry();
  void OnStimulusExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);

  // --- Noise step
  void NoiseStepStart(TObject* ASender);
  void NoisePropertiesSetup(TkyxMediaStreamRTAProperties* AProperties);
  void NoiseStarted(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void NoiseDataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);

  // --- Burst step
  void BurstStepStart(TObject* ASender);
  void BurstPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties);
  void BurstStarted(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  void BurstDataUpdated(_tBinding* ABinding, TkyxDataSlotVectorOfDouble* ASlot);

  double FDelayDeviationMax__ms = 0;
  TGeneratorSignal FSignal{};
  double FSignalFrequency = 0;
  double FVolumeNominal = 0;
  std::vector<_tLevelControl*> FLevelControls;
  std::vector<std::vector<double>> FVolumeLevels;
  std::vector<int32_t> FVolumeLevelIndices;
  TkyxMeasurement_Level_StreamReadouts* FInput = nullptr;
  std::vector<_tResult> FResults;
  int32_t FResultIndex = -1;
  int32_t FResultIndexBest = -1;
  int32_t FStatsCountMin = 0;
  TkyxMediaStreamDelayCalculatorFactor* FmsdcfCalibration = nullptr;
  double FDelayHeadroom__ms = 0;
  double FRMSTimeWeighting_Burst__ms = 0;
  double FRMSTimeWeighting_Noise__ms = 0;
  double FTimeWeightingDefault__ms = 0;
  double FTimeWindowDefault__ms = 0;
  TkyxMediaStreamDelayCalculatorFactor* FmsdcfHeadroom = nullptr;
  TkyxMediaStreamDelayFactor_Manual* FmsdfHeadroom = nullptr;
};

// Registers the class by name; running it again changes nothing.
void kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode_UnitRegister();

}  // namespace kyx
