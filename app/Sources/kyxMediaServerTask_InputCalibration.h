#pragma once
// The input calibration: one output channel of the output sound card looped
// electrically back to one input channel of the input sound card, measured in
// eight stages that run one after another as the task's statements:
//
//   0 DelayAndVolumeControlMode            delay and direction of every input level control
//   1 OutputVolumeSelect                   stimulus volume that reaches the input well
//   2 InputSensitivitySelect               reference RMS, DC and peak at the chosen controls
//   3 Scaling                              one input calibration per level-control setting
//   4 DelayElectricalDefault               electrical delay by rectangular bursts
//   5 DelayElectricalDefault_SquareWaveMLS electrical delay by square-wave MLS
//   6 ZUQ                                  transfer function with the multitone test signal
//   7 SineSweep                            transfer function with a sine sweep
//
// Each statement owns one activity that its handlers create, start, finish or
// cancel; what a stage finds is handed to the stages after it through the
// task. The results are one electronics calibration (SignalCalibrations) and
// one set of input calibrations (InputCalibrations) that the caller copies
// once the task is done.
//
//   auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_InputCalibration>(
//       dialog, "mstInputCalibration", manager);
//   task->TemplateSet(dmRTAEngine->msttInputCalibration);
//   task->SoundcardInputSet(input);   task->SoundcardOutputSet(output);
//   task->InputChannelSet(0);         task->OutputChannelSet(0);
//   task->Run();
//   ...                               // poll Progress, PeakAbs, PeakAbsHold
//   if (task->IsDone()) Store(task->SignalCalibrationsGet(), task->InputCalibrationsGet());
//   else Explain(task->StatusCodeGet());
//
// Everything here runs on the user-interface thread.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Math/kyxDataSlots.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TElectronicsCalibrationMode : uint8_t;

class IkyxValueListBuilder;
class TDataLine_ElectronicsSignalSpectrum;
class TElectronicsCalibration;
class TSoundcardInput;
class TSoundcardInputCalibrations;
class TSoundcardOutput;
class TkyxMediaStreamDelayFactor_Manual;
class TkyxMediaStreamSink_RTAClientDataSlotBinding;
class TkyxMediaStreamTimingData;
class TkyxMeasurement_CustomDelay;
class TkyxMeasurement_Delay;
class TkyxMeasurement_DelayAndVolumeControlMode;
class TkyxMeasurement_DelayByETC;
class TkyxMeasurement_DelayByMLS;
class TkyxMeasurement_InputSensitivitySelect;
class TkyxMeasurement_LevelControlsScale;
class TkyxMeasurement_OutputVolumeSelect;
class TkyxMeasurement_TransferFunction;

class TkyxMediaServerTask_InputCalibration : public TkyxMediaServerTask_RTA_Measurement {
  KYX_DECLARE_CLASS(TkyxMediaServerTask_InputCalibration, TkyxMediaServerTask_RTA_Measurement)
public:
  // The outcome of a run, in the order the dialog stores them.
  enum _tStatusCode : uint8_t {
    scOK,
    scLevelTooLow,
    scNoiseLevelTooHigh,
    scUnexpected,
    scDataDiscontinuity,
    scStreamingTimeout,
    scInputOutputSynchronizationFailed,
    scDeviceDisconnected,
    scCancelled
  };

  // The statements, by index.
  enum _tStatementIndex : int32_t {
    siDelayAndVolumeControlMode = 0,
    siOutputVolumeSelect = 1,
    siInputSensitivitySelect = 2,
    siScaling = 3,
    siDelayElectricalDefault = 4,
    siDelayElectricalDefault_SquareWaveMLS = 5,
    siZUQ = 6,
    siSineSweep = 7
  };
  static constexpr int32_t CStatementCount = 8;

  // What the status rules look at, gathered from the devices, the endpoints,
  // the statements and the stage activities (StatusFactsGet). A stage whose
  // activity does not exist leaves its Exists flag false.
  struct _tStatusFacts {
    bool InputDisconnected = false;
    bool OutputDisconnected = false;
    bool StreamingTimeout = false;
    int64_t OverrunCount = 0;
    bool TaskCancelled = false;
    bool TaskFailed = false;
    std::array<TkyxMediaServerTask_Statement::tState, CStatementCount> States{};
    std::array<bool, CStatementCount> Exists{};
    // Stage 0.
    bool DVCM_Aborted = false;
    bool DVCM_LevelOKCheck = false;
    bool DVCM_SyncOK = false;
    // Stages 1, 2 and 3: the activity's level verdict.
    std::array<bool, 3> LevelOK{};
    // Stage 4.
    double DelayByRMS__ms = -1;
    bool BurstStartPositionIsValid = false;
    int32_t RMS_DetectedCount = 0;
    // Stage 5.
    double DelayByMLS__ms = -1;
    int32_t MLS_DetectedCount = 0;
    // Stages 6 and 7 (index 0: ZUQ, 1: SineSweep).
    std::array<bool, 2> TF_LevelOK{};
    std::array<int32_t, 2> TF_ProcessedCount{};
    std::array<int32_t, 2> TF_ExpiredCount{};
  };

  // Which level result of a scaling result becomes an input calibration.
  enum _tLevelResultChoice : uint8_t { lrcNone, lrcAbove, lrcBelow };

  explicit TkyxMediaServerTask_InputCalibration(TComponent* AOwner);
  // Frees the electronics calibration, the input calibrations and the
  // activities; an input device still locked by a run is unlocked.
  ~TkyxMediaServerTask_InputCalibration() override;
  // The bindings, the defaults, the delay factors and the eight statements
  // with their names and handlers.
  void AfterConstruction() override;

  // --- Statements
  // The statement of stage AIndex (0 .. 7); missing statements are appended,
  // each named after its own index.
  TkyxMediaServerTask_Statement* StatementGetForce(int32_t AIndex) const;
  TkyxMediaServerTask_Statement* DelayAndVolumeControlModeGet() const {
    return StatementGetForce(siDelayAndVolumeControlMode);
  }
  TkyxMediaServerTask_Statement* OutputVolumeSelectGet() const { return StatementGetForce(siOutputVolumeSelect); }
  TkyxMediaServerTask_Statement* InputSensitivitySelectGet() const {
    return StatementGetForce(siInputSensitivitySelect);
  }
  TkyxMediaServerTask_Statement* ScalingGet() const { return StatementGetForce(siScaling); }
  TkyxMediaServerTask_Statement* DelayElectricalDefaultGet() const {
    return StatementGetForce(siDelayElectricalDefault);
  }
  TkyxMediaServerTask_Statement* DelayElectricalDefault_SquareWaveMLSGet() const {
    return StatementGetForce(siDelayElectricalDefault_SquareWaveMLS);
  }
  TkyxMediaServerTask_Statement* ZUQGet() const { return StatementGetForce(siZUQ); }
  TkyxMediaServerTask_Statement* SineSweepGet() const { return StatementGetForce(siSineSweep); }

  // --- Properties
  TElectronicsCalibrationMode ModeGet() const { return FMode; }
  // Not while running; announces "Mode" when the value changes.
  void ModeSet(TElectronicsCalibrationMode AValue);
  TSoundcardInput* SoundcardInputGet() const { return FSoundcardInput; }
  void SoundcardInputSet(TSoundcardInput* AValue) { FSoundcardInput = AValue; }
  TSoundcardOutput* SoundcardOutputGet() const { return FSoundcardOutput; }
  void SoundcardOutputSet(TSoundcardOutput* AValue) { FSoundcardOutput = AValue; }
  // The channel of the acquisition binding; the setter (at least 0, not
  // while running) sets both bindings.
  int32_t InputChannelGet() const;
  void InputChannelSet(int32_t AValue);
  int32_t OutputChannelGet() const { return FOutputChannel; }
  // Not while running.
  void OutputChannelSet(int32_t AValue);
  double DelayPreliminary_DeviationMax__msGet() const { return FDelayPreliminary_DeviationMax__ms; }
  void DelayPreliminary_DeviationMax__msSet(double AValue) { FDelayPreliminary_DeviationMax__ms = AValue; }
  double DelayPreliminaryHeadroom__msGet() const { return FDelayPreliminaryHeadroom__ms; }
  // The smallest delay found so far: the minimum factor when active, else
  // the preliminary delay when active, else stage 0's current delay while
  // it runs or is done, else 0.
  double DelayMin__msGet() const;
  // The input calibrations of this run; must exist (assertion).
  TSoundcardInputCalibrations* InputCalibrationsGet() const;
  // √2 × the larger of stage 2's RMS and the requested RMS of stage 3's
  // first result once stage 2 is done; 1.0 before.
  double InputSensitivity_PeakAbsGet() const;
  // The newest full-scale absolute peak of the input; 0 without data.
  double PeakAbsGet() const;
  double PeakAbsHoldGet() const { return FPeakAbsFSHold; }
  // The highest progress (percent) since the start; it never falls during
  // a run.
  int32_t ProgressGet();
  // Created on first use, with the task's Mode.
  TElectronicsCalibration* SignalCalibrationsGet();

  // --- Components
  TkyxMediaStreamSink_RTAClientDataSlotBinding* Input_AcquisionGet() const { return FInput_Acquision; }
  TkyxMediaStreamSink_RTAClientDataSlotBinding* Input_ScopePeakAbsFSGet() const { return FInput_ScopePeakAbsFS; }
  TkyxMediaStreamDelayFactor_Manual* msdfDelay_PreliminaryGet() const { return FmsdfDelay_Preliminary; }
  TkyxMediaStreamDelayFactor_Manual* msdfDelayMinGet() const { return FmsdfDelayMin; }

  // --- Stage activities (nullptr until the stage ran in this or the last run)
  TkyxMeasurement_DelayAndVolumeControlMode* DelayAndVolumeControlModeActivityGet() const {
    return FDelayAndVolumeControlMode;
  }
  TkyxMeasurement_OutputVolumeSelect* OutputVolumeSelectActivityGet() const { return FOutputVolumeSelect; }
  TkyxMeasurement_InputSensitivitySelect* InputSensitivitySelectActivityGet() const {
    return FInputSensitivitySelect;
  }
  TkyxMeasurement_LevelControlsScale* ScalingActivityGet() const { return FScaling; }
  // Statement 4: the burst delay, statement 5: the MLS delay, any other nullptr.
  TkyxMeasurement_CustomDelay* DelayActivityGet(TkyxMediaServerTask_Statement* AStatement) const;
  // Statement 6: the multitone transfer function, 7: the sine sweep, any other nullptr.
  TkyxMeasurement_TransferFunction* TransferFunctionGet(TkyxMediaServerTask_Statement* AStatement) const;

  // --- Results and status
  // The last statement is Done and the electronics calibration is valid.
  bool IsDone();
  // The first rule that applies (StatusCodeOf of StatusFactsGet).
  _tStatusCode StatusCodeGet() const;
  // Stage 0 failed on level (its activity not aborted).
  bool Status_IsLevelTooLow() const;
  // Stage 0 failed on synchronisation with the level in order.
  bool Status_IsNoiseTooHigh() const;
  // A done transfer-function stage saw more than one acquisition expire.
  bool Status_AcquisitionsExpiredDetected() const;
  // Statement 6 (ZUQ) or 7 (SineSweep) Done with its activity: true, and its
  // mean ratio, ratio and delay deviations (3 sigma) in the out values;
  // false leaves them untouched.
  bool Status_Accuracy_ZUQGet(double& ARatio__percents, double& ARatio_99_7p_Deviation__percents,
                              double& ADelay_99_7p_Deviation__ms) const;
  bool Status_Accuracy_SineSweepGet(double& ARatio__percents, double& ARatio_99_7p_Deviation__percents,
                                    double& ADelay_99_7p_Deviation__ms) const;

  // The facts the status rules read, taken now.
  _tStatusFacts StatusFactsGet() const;
  // The status rules over AFacts: device loss, endpoint time-out, overruns,
  // a cancelled task, then the failed stage's own verdict, then a failed
  // task, a cancelled last statement, else scOK.
  static _tStatusCode StatusCodeOf(const _tStatusFacts& AFacts);

  // The progress (percent, before the hold) of statements in AStates whose
  // running stage reports AStageProgress__percents: the first Ready
  // statement ends the sum; Done adds 100, Running its stage progress (0
  // counts as 2), any other state 1; the mean over the statements, rounded
  // halves to even.
  static int32_t ProgressOf(const std::vector<TkyxMediaServerTask_Statement::tState>& AStates,
                            const std::vector<double>& AStageProgress__percents);
  // The stage progress (percent) of the running statement AIndex.
  double StageProgressGet__percents(int32_t AIndex) const;

  // Whether the transfer functions start with the preliminary delay, and the
  // delay they get (the preliminary delay less its headroom, else 0).
  bool DelayPreliminaryUseGet() const;
  double DelayPreliminary__msGet() const;
  // The extra output headroom of the sine sweep after a done multitone
  // stage with mean ratio ARatioAvg__percents: 6 dB below 70 %, 3 dB below
  // 80 %; false (the activity's own default) otherwise.
  static bool SineSweepHeadroomOf(double ARatioAvg__percents, double& AHeadroom__dB);
  // The default electrical delay stored for a minimum delay: never negative.
  static double DelayElectricalDefaultOf(double ADelayMin__ms);
  // The level result of a scaling result that becomes an input calibration:
  // none when neither is valid; the one below when the one above is invalid,
  // or when the one below deviates by more than −AStepMin or less than the
  // one above; else the one above.
  static _tLevelResultChoice LevelResultChoose(bool AAboveValid, double AAboveDeviation, bool ABelowValid,
                                               double ABelowDeviation, double AStepMin);

  // --- Log row and report text
  // "Started", the details and the status columns.
  void LogDataAddAll(const IRef<IkyxValueListBuilder>& ALogger);
  // The timing, minimum-delay and stage columns.
  void LogDataAddDetails(const IRef<IkyxValueListBuilder>& ALogger);
  // "Status" and "FailedOn".
  void LogDataAddStatus(const IRef<IkyxValueListBuilder>& ALogger);
  // The multi-line report: start time, stream timing, summary and one block
  // per statement.
  std::string StatusDescriptionGet();

  // --- Spectrum
  // Fills ADataLine with the transfer function response / stimulus of
  // ASignal at the processor's sample rate (slots and line must exist).
  void TransferFunctionDataPointsCalculate(TGeneratorSignal ASignal, int32_t AInputChannel,
                                           const TkyxDataSlotVectorOfDouble* AStimulus,
                                           const TkyxDataSlotVectorOfDouble* AResponse,
                                           TDataLine_ElectronicsSignalSpectrum* ADataLine);
  // The same at an explicit sample rate ASampleRate (Hz) of the response,
  // the stimulus taken at AStimulusRate (Hz).
  static void TransferFunctionDataPointsCalculateAt(double ASampleRate, TGeneratorSignal ASignal,
                                                    const TkyxDataSlotVectorOfDouble* AStimulus,
                                                    double AStimulusRate,
                                                    const TkyxDataSlotVectorOfDouble* AResponse,
                                                    TDataLine_ElectronicsSignalSpectrum* ADataLine);

protected:
  // Takes AValue (owned from now on) as the input calibrations, freeing the
  // ones held: for subclasses that run a later stage without the scaling.
  void InputCalibrationsSet(TSoundcardInputCalibrations* AValue);
  // Inherited behaviour only.
  void StatementsAbort() override;
  // The trigger-expired count, the stimulus channel and mode, the
  // processor's queue and state depth, the engine's default electrical
  // factor off, the delay factors reset, then the inherited start.
  void DoStart() override;
  // Jack states, activities freed, logs emptied, the engine's default
  // analysis stopped (when that let the devices of a kept-alive session go,
  // the template's start prepares them again), results reset, input
  // calibrations locked, AGC off, delay factors reset, the inherited
  // starting and the bindings' source.
  void DoStarting() override;
  // A done run stores its delays and time stamp; always: the input
  // calibrations unlocked (once per lock), the inherited stop and the
  // trigger-expired handler cleared.
  void DoStop() override;
  // Inherited, then the stimulus off.
  void DoStatementDone(TkyxMediaServerTask_Statement* AStatement) override;
  // Inherited, then the task stops unless it is changing state.
  void DoStatementFailed(TkyxMediaServerTask_Statement* AStatement) override;
  void DoStatementRunning(TkyxMediaServerTask_Statement* AStatement) override;

private:
  // Statement handlers of the eight stages.
  void OnDelayAndVolumeControlModeRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnDelayAndVolumeControlModeFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnDelayAndVolumeControlModeDone(TkyxMediaServerTask_Statement* AStatement);
  void OnOutputVolumeSelectRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnOutputVolumeSelectFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnOutputVolumeSelectDone(TkyxMediaServerTask_Statement* AStatement);
  void OnInputSensitivitySelectRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnInputSensitivitySelectFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnInputSensitivitySelectDone(TkyxMediaServerTask_Statement* AStatement);
  void OnScalingRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnScalingFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnScalingDone(TkyxMediaServerTask_Statement* AStatement);
  void OnDelayRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnDelayFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnDelayDone(TkyxMediaServerTask_Statement* AStatement);
  void OnTransferFunctionRunning(TkyxMediaServerTask_Statement* AStatement);
  void OnTransferFunctionFailed(TkyxMediaServerTask_Statement* AStatement);
  void OnTransferFunctionDone(TkyxMediaServerTask_Statement* AStatement);

  // The scope binding's update: the peak hold follows the newest peak.
  void OnScopePeakAbsUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding,
                             TkyxDataSlotVectorOfDouble* ASlot);
  void OnTriggerExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);
  // Frees the nine activities and clears their fields.
  void ActivitiesFree();
  // The calibration factor takes over the preliminary delay, and its
  // calculator entry is active exactly when the factor is.
  void CalibrationFactorTakeOver();
  // The input lock of a run is released at most once (also for a start that
  // ended before DoStop).
  void CalibrationsUnlockOnce();
  // The end of every stop, also after a failed first step: the unlock, the
  // inherited stop and the trigger-expired handler cleared.
  void StopFinish();
  // Stage 0's direction of control AControlIndex of the input's volume
  // controls (0 without the activity), and the directions of the first
  // ACount controls.
  int32_t ControlDirectionGet(int32_t AControlIndex) const;
  std::vector<int32_t> ControlModesGet(size_t ACount) const;
  // The statement index of AStatement in this task, -1 for another.
  int32_t StatementIndexOf(const TkyxMediaServerTask_Statement* AStatement) const;

  // Helpers of the log row and the report text.
  void LogDataAddTiming(const IRef<IkyxValueListBuilder>& ALogger, const std::string& APrefix,
                        const TkyxMediaStreamTimingData* ATiming, double ATimeBase__sec);
  std::string TimingTextGet(const std::string& AName, const TkyxMediaStreamTimingData* ATiming,
                            double ATimeBase__sec);
  std::string StatementStatusTextGet(TkyxMediaServerTask_Statement* AStatement);
  std::string StatementDetailsGet(TkyxMediaServerTask_Statement* AStatement);
  std::string DelayFactorsTextGet();

  // Fields in the order of the design.
  TkyxMediaStreamSink_RTAClientDataSlotBinding* FInput_Acquision = nullptr;
  TkyxMediaStreamSink_RTAClientDataSlotBinding* FInput_ScopePeakAbsFS = nullptr;
  TSoundcardInputCalibrations* FInputCalibrations = nullptr;
  TElectronicsCalibrationMode FMode{};
  TkyxMediaStreamDelayFactor_Manual* FmsdfDelayMin = nullptr;
  int32_t FOutputChannel = 0;
  double FPeakAbsFSHold = 0;
  int32_t FProgress = 0;
  TElectronicsCalibration* FSignalCalibrations = nullptr;
  TSoundcardInput* FSoundcardInput = nullptr;
  bool FSoundcardInputJackReady = false;
  TSoundcardOutput* FSoundcardOutput = nullptr;
  bool FSoundcardOutputJackReady = false;
  int32_t FTriggerExpiredCount = 0;
  // Written by the report while a statement runs (not mutable: the report
  // methods are not const).
  std::vector<std::string> FStatementsLog;
  double FDelayPreliminary_DeviationMax__ms = 0;
  double FDelayPreliminaryHeadroom__ms = 0;
  double FLevels_Headroom_Holdoff__ms = 0;
  double FLevels_Headroom_Pretriggering__ms = 0;
  TkyxMediaStreamDelayFactor_Manual* FmsdfDelay_Preliminary = nullptr;
  TkyxMeasurement_DelayAndVolumeControlMode* FDelayAndVolumeControlMode = nullptr;
  TkyxMeasurement_OutputVolumeSelect* FOutputVolumeSelect = nullptr;
  TkyxMeasurement_InputSensitivitySelect* FInputSensitivitySelect = nullptr;
  TkyxMeasurement_LevelControlsScale* FScaling = nullptr;
  TkyxMeasurement_Delay* FDelayElectricalDefault = nullptr;
  TkyxMeasurement_DelayByETC* FDelayElectricalDefault_Chirp = nullptr;
  TkyxMeasurement_DelayByMLS* FDelayElectricalDefault_SquareWaveMLS = nullptr;
  TkyxMeasurement_TransferFunction* FTransferFunction_ZUQ = nullptr;
  TkyxMeasurement_TransferFunction* FTransferFunction_SineSweep = nullptr;
  // The input device whose calibrations this run locked (nullptr when no
  // lock is held), so that every lock is released exactly once.
  TSoundcardInput* FCalibrationsLocked = nullptr;
};

KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaServerTask_InputCalibration::_tStatusCode)

// Registers the task's class by name.
void kyxMediaServerTask_InputCalibration_UnitRegister();

}  // namespace kyx
