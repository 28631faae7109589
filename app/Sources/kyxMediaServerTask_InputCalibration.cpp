/*
 * Calibrates a sound card input against its output in eight stages: rough delay and volume-control
 * directions, output volume, input sensitivity, level scaling, two electrical delay measurements
 * and two transfer functions. Each stage is a statement with three handlers: Running builds a
 * measurement activity and starts it, Done takes its results over and finishes it, Failed cancels
 * it. Later stages lean on earlier ones through shared members: the preliminary delay factor, the
 * trigger headrooms, the control directions and the input calibrations. DoStarting clears the
 * previous run and locks the input's calibrations, and DoStop stores the final delays only when
 * the last stage is done. Status and progress are not tracked as the run proceeds but derived on
 * request from the statements and the activities that still exist.
 */
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_OutputVolumeSelect.h"
#include "app/Sources/kyxMeasurement_InputSensitivity.h"
#include "app/Sources/kyxMeasurement_InputSensitivity_Scaling.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "app/Sources/kyxMeasurement_TransferFunction.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStreamDelayCalculator.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

using TStatement = TkyxMediaServerTask_Statement;

// The display names of the statements, by index.
constexpr const char* CInputCalibrationStatementNames[TkyxMediaServerTask_InputCalibration::CStatementCount] = {
    "DelayAndVolumeControlMode", "OutputVolumeSelect", "InputSensitivitySelect", "Scaling",
    "DelayElectricalDefault",    "DelayElectricalDefault_SquareWaveMLS", "ZUQ", "SineSweep"};

// The delay deviation accepted from the first stage unless the caller says
// otherwise (ms, three sigma).
constexpr double CInputCalibrationDelayPreliminaryDeviationMax__msDefault = 1.5;
// The margin taken off the preliminary delay before the transfer functions
// use it: they look for the response a little early rather than too late.
constexpr double CInputCalibrationDelayPreliminaryHeadroom__ms = 10.0;
// The level stages' trigger headrooms once the delay is known.
constexpr double CInputCalibrationLevelsHeadroomPretriggering__ms = 2.0;
constexpr double CInputCalibrationLevelsHeadroomHoldoff__ms = 5.0;
// Processor settings of a calibration run: room for six queued
// acquisitions and four seconds of state, enough for the longest stage.
constexpr int32_t CInputCalibrationQueueCapacityAcquisition = 6;
constexpr uint32_t CInputCalibrationStateDepthMin__ms = 4000;
// Stage 0 keeps this much before the front it found when it sets the
// calibration factor.
constexpr double CInputCalibrationDelayHeadroom__ms = 50.0;
// The level stages' stimulus and their peak thresholds (fractions of full
// scale): a signal counts above the low one, overload starts at the high one.
constexpr double CInputCalibrationStimulusFrequency__Hz = 1000.0;
// About 66 dB below full scale (20 * log10(0.0005) = -66.02).
constexpr double CInputCalibrationPeakThresholdLow = 0.0005;
// About 0.45 dB below full scale. OnScalingRunning also converts this value into an input
// headroom, so changing it moves the scaling targets as well as the overload limit of stages 1 and
// 2.
constexpr double CInputCalibrationPeakThresholdHigh = 0.95;
// A stage progress of exactly 0 still shows that the stage runs.
constexpr double CInputCalibrationStageProgressRunningMin = 2;

bool InputCalibrationStateIs(const TStatement* AStatement, TStatement::tState AState) {
  return TStatement::IsStateOf(AStatement, AState);
}

// One of the engine's endpoint connections holds an activated device.
bool InputCalibration_EngineDevicesHeld(const TdmRTAEngine* AEngine) {
  // A missing connection counts as holding nothing, and one active device is enough for true.
  // DoStarting compares the answer before and after the default stop, so its second preparation
  // runs when a device was held before and none is held afterwards.
  for (const TkyxRTAEngineEndpointConnection* connection :
       {AEngine->PlaybackConnectionGet(), AEngine->RecordingConnectionGet()})
    if (connection != nullptr && connection->DeviceActiveGet() != nullptr) return true;
  return false;
}

}  // namespace

KYX_ENUM_TYPEINFO(TkyxMediaServerTask_InputCalibration::_tStatusCode, "scOK", "scLevelTooLow", "scNoiseLevelTooHigh",
                  "scUnexpected", "scDataDiscontinuity", "scStreamingTimeout", "scInputOutputSynchronizationFailed",
                  "scDeviceDisconnected", "scCancelled")

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_InputCalibration) {
  using C = TkyxMediaServerTask_InputCalibration;
  // The declared default has to match the value that the constructor and AfterConstruction give
  // FMode.
  b.Prop("Mode", &C::ModeGet, &C::ModeSet).Default(ecmNormal);
  // Each statement is published under its display name with its position as the property index.
  // Reading goes through StatementGetForce, so a statement that does not exist yet is created by
  // the read.
  for (int32_t i = 0; i < C::CStatementCount; ++i)
    b.Prop(CInputCalibrationStatementNames[i], &C::StatementGetForce).Index(i).Stored(false);
}

// --- Construction -----------------------------------------------------------------------

TkyxMediaServerTask_InputCalibration::TkyxMediaServerTask_InputCalibration(TComponent* AOwner)
    : TkyxMediaServerTask_RTA_Measurement(AOwner), FMode(ecmNormal) {}

// Gives back the input's lock first, in case a run ended without doing so. The calibrations and
// activities are owned through plain pointers and deleted here, while the bindings and delay
// factors were created with this task as their owner and are left to it.
TkyxMediaServerTask_InputCalibration::~TkyxMediaServerTask_InputCalibration() {
  CalibrationsUnlockOnce();
  delete FSignalCalibrations;
  FSignalCalibrations = nullptr;
  delete FInputCalibrations;
  FInputCalibrations = nullptr;
  ActivitiesFree();
}

void TkyxMediaServerTask_InputCalibration::AfterConstruction() {
  inherited::AfterConstruction();
  // Both bindings start on channel 0 and without a data source. InputChannelSet moves them
  // together, and DoStarting connects them to the processor of the run.
  FInput_Acquision = kyx::Create<TkyxMediaStreamSink_RTAClientDataSlotBinding>(this);
  FInput_Acquision->ChannelSet(0);
  FInput_Acquision->SlotKindSet(BufferClient_RTA::dsbskAcquision);
  FInput_ScopePeakAbsFS = kyx::Create<TkyxMediaStreamSink_RTAClientDataSlotBinding>(this);
  FInput_ScopePeakAbsFS->ChannelSet(0);
  FInput_ScopePeakAbsFS->SlotKindSet(BufferClient_RTA::dsbskScopeFSPeakAbs);
  FInput_ScopePeakAbsFS->OnDataUpdatedSet(TkyxMediaStreamSink_RTAClientDataSlotBinding::_tDataUpdatedEvent::Of(
      this, &TkyxMediaServerTask_InputCalibration::OnScopePeakAbsUpdated));

  FDelayPreliminary_DeviationMax__ms = CInputCalibrationDelayPreliminaryDeviationMax__msDefault;
  FDelayPreliminaryHeadroom__ms = CInputCalibrationDelayPreliminaryHeadroom__ms;
  // The headrooms stay 0 until stage 0 is done, because a narrow trigger window is of use only
  // once the delay is roughly known.
  FLevels_Headroom_Holdoff__ms = 0;
  FLevels_Headroom_Pretriggering__ms = 0;

  // The first factor holds the rough delay of stage 0, the second collects the smallest delay
  // reported by stages 4 to 7. DelayMin__msGet prefers the second and falls back on the first.
  FmsdfDelay_Preliminary = kyx::Create<TkyxMediaStreamDelayFactor_Manual>(this);
  FmsdfDelay_Preliminary->SetName("msdfDelay_Preliminary");
  FmsdfDelayMin = kyx::Create<TkyxMediaStreamDelayFactor_Manual>(this);
  FmsdfDelayMin->SetName("msdfDelayMin");
  FMode = ecmNormal;

  using E = TStatement::TNotifyEvent;
  using C = TkyxMediaServerTask_InputCalibration;
  struct THandlers {
    void (C::*Run)(TStatement*);
    void (C::*Fail)(TStatement*);
    void (C::*Done)(TStatement*);
  };
  // The rows are in stage order and must stay in step with CInputCalibrationStatementNames and the
  // si constants, since all three are addressed by the same index. The two delay stages share one
  // row of handlers and so do the two transfer functions; these handlers find out which stage they
  // serve through StatementIndexOf.
  static constexpr THandlers CHandlers[CStatementCount] = {
      {&C::OnDelayAndVolumeControlModeRunning, &C::OnDelayAndVolumeControlModeFailed,
       &C::OnDelayAndVolumeControlModeDone},
      {&C::OnOutputVolumeSelectRunning, &C::OnOutputVolumeSelectFailed, &C::OnOutputVolumeSelectDone},
      {&C::OnInputSensitivitySelectRunning, &C::OnInputSensitivitySelectFailed, &C::OnInputSensitivitySelectDone},
      {&C::OnScalingRunning, &C::OnScalingFailed, &C::OnScalingDone},
      {&C::OnDelayRunning, &C::OnDelayFailed, &C::OnDelayDone},
      {&C::OnDelayRunning, &C::OnDelayFailed, &C::OnDelayDone},
      {&C::OnTransferFunctionRunning, &C::OnTransferFunctionFailed, &C::OnTransferFunctionDone},
      {&C::OnTransferFunctionRunning, &C::OnTransferFunctionFailed, &C::OnTransferFunctionDone}};
  // Asking for each index creates the missing statements, so the eight stages exist with their
  // handlers before a run can start.
  for (int32_t i = 0; i < CStatementCount; ++i) {
    TStatement* statement = StatementGetForce(i);
    statement->OnRunSet(E::Of(this, CHandlers[i].Run));
    statement->OnFailSet(E::Of(this, CHandlers[i].Fail));
    statement->OnDoneSet(E::Of(this, CHandlers[i].Done));
  }
}

// --- Statements -------------------------------------------------------------------------

TStatement* TkyxMediaServerTask_InputCalibration::StatementGetForce(int32_t AIndex) const {
  // Grows the list until AIndex exists, even though the method is const, so readers such as
  // StatusFactsGet may call it at any time. On an empty list, index 2 takes three passes that add
  // positions 0, 1 and 2. In each pass the inner lookup stops at the position just added, so the
  // recursive calls find existing statements and do not add more.
  if (AIndex < 0 || AIndex >= CStatementCount) RaiseRangeError();
  _tStatements* statements = StatementsGet();
  while (statements->Count() <= AIndex) {
    TStatement* statement = statements->Add();
    // The name of the position the new statement took; the positions
    // before it exist once the lookup below has run.
    for (int32_t i = 0; i < CStatementCount; ++i)
      if (StatementGetForce(i) == statement) {
        statement->SetDisplayName(CInputCalibrationStatementNames[i]);
        break;
      }
  }
  return statements->ItemGet(AIndex);
}

int32_t TkyxMediaServerTask_InputCalibration::StatementIndexOf(const TStatement* AStatement) const {
  // A null statement or one from another collection gives -1. The switches in DelayActivityGet and
  // TransferFunctionGet then end in their default branch and return nullptr.
  if (AStatement == nullptr || AStatement->Collection() != StatementsGet()) return -1;
  return AStatement->Index();
}

// --- Properties -------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::ModeSet(TElectronicsCalibrationMode AValue) {
  // The stages read FMode one by one as they start, for repeat counts and tolerances, so a change
  // in mid-run would mix the settings of two modes in one calibration.
  KYX_ASSERT(!IsRunningGet());
  TkyxPersistent::PropertyUpdateTC<TElectronicsCalibrationMode>(this, "Mode", FMode, AValue);
}

int32_t TkyxMediaServerTask_InputCalibration::InputChannelGet() const { return FInput_Acquision->ChannelGet(); }

void TkyxMediaServerTask_InputCalibration::InputChannelSet(int32_t AValue) {
  KYX_ASSERT(AValue >= 0);
  KYX_ASSERT(!IsRunningGet());
  // Both bindings must listen to the same channel: InputChannelGet reports only the first one,
  // while the peak readings come from the second.
  FInput_Acquision->ChannelSet(AValue);
  FInput_ScopePeakAbsFS->ChannelSet(AValue);
}

void TkyxMediaServerTask_InputCalibration::OutputChannelSet(int32_t AValue) {
  // The channel reaches the generator in DoStart and the delay parameters in OnDelayRunning; a
  // change between the two would let them disagree.
  KYX_ASSERT(!IsRunningGet());
  FOutputChannel = AValue;
}

TSoundcardInputCalibrations* TkyxMediaServerTask_InputCalibration::InputCalibrationsGet() const {
  // The object exists only after OnScalingRunning built it or a caller handed one in through
  // InputCalibrationsSet. OnDelayRunning and OnDelayDone depend on that.
  KYX_ASSERT(FInputCalibrations != nullptr);
  return FInputCalibrations;
}

void TkyxMediaServerTask_InputCalibration::InputCalibrationsSet(TSoundcardInputCalibrations* AValue) {
  // The task takes ownership and deletes the object it held. Without this early return, setting
  // the same object again would delete the one about to be kept. Null is accepted and leaves
  // InputCalibrationsGet asserting until a new object arrives.
  if (AValue == FInputCalibrations) return;
  delete FInputCalibrations;
  FInputCalibrations = AValue;
}

TElectronicsCalibration* TkyxMediaServerTask_InputCalibration::SignalCalibrationsGet() {
  // Created on first use without an owner, so the destructor frees it. It takes the mode of that
  // moment; DoStarting sets the mode again because FMode may have changed between runs.
  if (FSignalCalibrations == nullptr) {
    FSignalCalibrations = kyx::Create<TElectronicsCalibration>(nullptr);
    FSignalCalibrations->ModeSet(FMode);
  }
  return FSignalCalibrations;
}

double TkyxMediaServerTask_InputCalibration::PeakAbsGet() const {
  // Gives the last element of the slot as it stands, sign included, or 0 while the slot is empty.
  // The largest magnitude of the run is kept apart in FPeakAbsFSHold.
  const int32_t dimension = FInput_ScopePeakAbsFS->TargetDimentionGet();
  if (dimension <= 0) return 0;
  return FInput_ScopePeakAbsFS->TargetElementGet(dimension - 1);
}

void TkyxMediaServerTask_InputCalibration::OnScopePeakAbsUpdated(
    TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* /*ASlot*/) {
  const int32_t dimension = ABinding->TargetDimentionGet();
  if (dimension <= 0) return;
  const double peak = ABinding->TargetElementGet(dimension - 1);
  // Holds the largest magnitude since DoStarting set it to 0: after 0.5, a reading of -0.8 raises
  // the hold to 0.8 and a later 0.6 leaves it there. A NaN fails both comparisons and changes
  // nothing.
  if (peak > FPeakAbsFSHold)
    FPeakAbsFSHold = peak;
  else if (-peak > FPeakAbsFSHold)
    FPeakAbsFSHold = -peak;
}

void TkyxMediaServerTask_InputCalibration::OnTriggerExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                            const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  // Expiries outside a run are not counted. DoStarting sets the counter to 0, DoStart attaches
  // this handler and StopFinish detaches it.
  if (IsRunningGet()) ++FTriggerExpiredCount;
}

// --- Status -----------------------------------------------------------------------------

TkyxMediaServerTask_InputCalibration::_tStatusCode TkyxMediaServerTask_InputCalibration::StatusCodeOf(
    const _tStatusFacts& AFacts) {
  // Works on the facts alone, without touching the task, so the decision can be checked with
  // made-up facts. The order of the tests is the order of precedence: the first match wins, and a
  // cause that affects the whole run hides the stage failure it brought about.
  const auto failed = [&](int32_t AIndex) { return AFacts.States[static_cast<size_t>(AIndex)] == TStatement::mstssFailed; };
  const auto exists = [&](int32_t AIndex) { return AFacts.Exists[static_cast<size_t>(AIndex)]; };

  if (AFacts.InputDisconnected || AFacts.OutputDisconnected) return scDeviceDisconnected;
  if (AFacts.StreamingTimeout) return scStreamingTimeout;
  // Lost data outranks a cancellation: a run with overruns that the user then stops still reports
  // the discontinuity.
  if (AFacts.OverrunCount > 0) return scDataDiscontinuity;
  // A run the user stopped says so, whatever the stage that was running
  // made of being cut short.
  if (AFacts.TaskCancelled) return scCancelled;

  // A stage that failed before its activity existed cannot say why.
  for (int32_t i = 0; i < CStatementCount; ++i)
    if (failed(i) && !exists(i)) return scUnexpected;

  // An abort is tested before the level and synchronisation flags, so those flags decide only for
  // a measurement that was not aborted. Level comes before synchronisation, because a signal too
  // weak to be seen cannot be lined up either.
  if (failed(siDelayAndVolumeControlMode)) {
    if (AFacts.DVCM_Aborted) return scUnexpected;
    if (!AFacts.DVCM_LevelOKCheck) return scLevelTooLow;
    if (!AFacts.DVCM_SyncOK) return scInputOutputSynchronizationFailed;
    return scUnexpected;
  }
  // LevelOK holds stages 1 to 3 at indices 0 to 2, hence the shift by siOutputVolumeSelect. The
  // first failed stage decides.
  for (int32_t i = siOutputVolumeSelect; i <= siScaling; ++i)
    if (failed(i)) return AFacts.LevelOK[static_cast<size_t>(i - siOutputVolumeSelect)] ? scUnexpected : scLevelTooLow;
  if (failed(siDelayElectricalDefault)) {
    // DelayByRMS__ms is -1 after a miss too, so the sign alone proves nothing. Together with a
    // valid burst start, a negative delay means that the response began before the trigger point:
    // -3.2 ms with a valid start is a synchronisation failure, while -1 with an invalid one goes
    // on to the detection count.
    if (AFacts.DelayByRMS__ms < 0 && AFacts.BurstStartPositionIsValid) return scInputOutputSynchronizationFailed;
    if (AFacts.RMS_DetectedCount == 0) return scLevelTooLow;
    return scNoiseLevelTooHigh;
  }
  if (failed(siDelayElectricalDefault_SquareWaveMLS)) {
    // A miss leaves the delay negative too: nothing detected is a level
    // matter before it is one of synchronisation.
    if (AFacts.MLS_DetectedCount == 0) return scLevelTooLow;
    if (AFacts.DelayByMLS__ms < 0) return scInputOutputSynchronizationFailed;
    return scNoiseLevelTooHigh;
  }
  for (int32_t i = siZUQ; i <= siSineSweep; ++i) {
    if (!failed(i)) continue;
    const size_t k = static_cast<size_t>(i - siZUQ);
    if (!AFacts.TF_LevelOK[k]) return scLevelTooLow;
    // Fewer than three processed acquisitions with at least one expired points to a response
    // outside the awaited window. With 2 processed and 1 expired the result is a synchronisation
    // failure; with 3 processed and 4 expired it is scUnexpected.
    if (AFacts.TF_ProcessedCount[k] < 3 && AFacts.TF_ExpiredCount[k] > 0) return scInputOutputSynchronizationFailed;
    return scUnexpected;
  }
  // Reached when no stage is marked as failed, for instance when the task failed outside its
  // stages. For a cancellation only the last stage is consulted after this, since a cancelled task
  // has already been reported above.
  if (AFacts.TaskFailed) return scUnexpected;
  if (AFacts.States[CStatementCount - 1] == TStatement::mstssCancelled) return scCancelled;
  return scOK;
}

TkyxMediaServerTask_InputCalibration::_tStatusCode TkyxMediaServerTask_InputCalibration::StatusCodeGet() const {
  return StatusCodeOf(StatusFactsGet());
}

// --- Progress ---------------------------------------------------------------------------

int32_t TkyxMediaServerTask_InputCalibration::ProgressOf(const std::vector<TStatement::tState>& AStates,
                                                         const std::vector<double>& AStageProgress__percents) {
  // Averages the stages with equal weight and stops at the first one that is still ready. With
  // eight stages, two done and the third running at 40 percent, the sum is 240 and the result 30.
  // A failed, cancelled or reset stage adds just 1. The empty list returns early and so avoids a
  // division by zero.
  KYX_ASSERT(AStates.size() == AStageProgress__percents.size());
  if (AStates.empty()) return 0;
  double sum = 0;
  for (size_t i = 0; i < AStates.size(); ++i) {
    const TStatement::tState state = AStates[i];
    if (state == TStatement::mstssReady) break;
    if (state == TStatement::mstssDone)
      sum += 100;
    else if (state == TStatement::mstssRunning)
      sum += AStageProgress__percents[i] == 0 ? CInputCalibrationStageProgressRunningMin : AStageProgress__percents[i];
    else
      sum += 1;
  }
  return CheckedCast<int32_t>(Round(sum / static_cast<double>(AStates.size())));
}

int32_t TkyxMediaServerTask_InputCalibration::ProgressGet() {
  std::vector<TStatement::tState> states;
  std::vector<double> progress;
  const int32_t count = StatementsGet()->Count();
  for (int32_t i = 0; i < count; ++i) {
    TStatement* statement = StatementsGet()->ItemGet(i);
    // IsState counts a pending change: the state a statement goes to.
    TStatement::tState state = statement->StateGet();
    // The first state that IsState confirms is taken; StateGet's answer stays only if none of them
    // matches.
    for (TStatement::tState s : {TStatement::mstssReady, TStatement::mstssDone, TStatement::mstssRunning,
                                 TStatement::mstssFailed, TStatement::mstssCancelled, TStatement::mstssReset})
      if (statement->IsState(s)) {
        state = s;
        break;
      }
    states.push_back(state);
    // StageProgressGet__percents knows the eight calibration stages only, so a further statement
    // counts with 0 here, which ProgressOf raises to its running minimum.
    progress.push_back(state == TStatement::mstssRunning && i < CStatementCount ? StageProgressGet__percents(i) : 0);
  }
  // The displayed value does not go back within a run. If the fourth of eight stages fails at 60
  // percent, the average drops from 45 to 38 because the failed stage now counts 1, yet 45 stays.
  // DoStarting sets FProgress to 0 for the next run.
  const int32_t result = ProgressOf(states, progress);
  if (result > FProgress) FProgress = result;
  return FProgress;
}

// --- Readings and stage rules -------------------------------------------------------------

bool TkyxMediaServerTask_InputCalibration::DelayPreliminaryUseGet() const {
  // The rough delay is used only if stage 0 is done, the factor is active and the delay exceeds
  // the headroom, so the difference formed in DelayPreliminary__msGet is above 0 whenever it is
  // used.
  return InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssDone) &&
         FmsdfDelay_Preliminary->ActiveGet() &&
         FmsdfDelay_Preliminary->Duration__msGet() > FDelayPreliminaryHeadroom__ms;
}

double TkyxMediaServerTask_InputCalibration::DelayPreliminary__msGet() const {
  // With the default headroom of 10 ms, a measured 42 ms gives 32 ms. A delay of 10 ms or less
  // gives 0, and OnTransferFunctionRunning then builds its activity without a delay.
  return DelayPreliminaryUseGet() ? FmsdfDelay_Preliminary->Duration__msGet() - FDelayPreliminaryHeadroom__ms : 0;
}

bool TkyxMediaServerTask_InputCalibration::SineSweepHeadroomOf(double ARatioAvg__percents, double& AHeadroom__dB) {
  // The poorer the average ratio of the ZUQ stage, the more headroom the sweep gets: 65 percent
  // gives 6 dB, exactly 70 gives 3 dB, and from 80 on the answer is false with AHeadroom__dB left
  // untouched. The caller then keeps the activity's own headroom.
  if (ARatioAvg__percents < 70) {
    AHeadroom__dB = 6.0;
    return true;
  }
  if (ARatioAvg__percents < 80) {
    AHeadroom__dB = 3.0;
    return true;
  }
  return false;
}

double TkyxMediaServerTask_InputCalibration::DelayElectricalDefaultOf(double ADelayMin__ms) {
  // A delay below 0 can come from a response placed before the trigger point; the stored default
  // starts at 0.
  return ADelayMin__ms < 0 ? 0 : ADelayMin__ms;
}

TkyxMediaServerTask_InputCalibration::_tLevelResultChoice TkyxMediaServerTask_InputCalibration::LevelResultChoose(
    bool AAboveValid, double AAboveDeviation, bool ABelowValid, double ABelowDeviation, double AStepMin) {
  // Picks between the measurement just above and the one just below a requested level. The lower
  // one wins if it misses the target by less than one control step, even when the upper one is
  // closer. With a step of 1, below -0.6 against above 0.2 gives below, below -3 against above 2
  // gives above, and below -3 against above 4 gives below. Equal distances of a step or more go to
  // above.
  if (!AAboveValid && !ABelowValid) return lrcNone;
  if (!AAboveValid) return lrcBelow;
  if (ABelowValid && (ABelowDeviation > -AStepMin || std::fabs(ABelowDeviation) < std::fabs(AAboveDeviation)))
    return lrcBelow;
  return lrcAbove;
}

// --- Lifecycle --------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::CalibrationsUnlockOnce() {
  // The pointer is cleared before the unlock is called, so a repeated call, or one after an unlock
  // that raised, cannot release the same lock twice. This lets the destructor, DoStarting,
  // StopFinish and StatementsAbort call it without knowing whether a lock is held.
  TSoundcardInput* locked = FCalibrationsLocked;
  FCalibrationsLocked = nullptr;
  if (locked != nullptr) locked->CalibrationsUnlock();
}

void TkyxMediaServerTask_InputCalibration::DoStatementRunning(TStatement* AStatement) {
  inherited::DoStatementRunning(AStatement);
}

void TkyxMediaServerTask_InputCalibration::DoStatementDone(TStatement* AStatement) {
  inherited::DoStatementDone(AStatement);
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet(); stimulus != nullptr)
    stimulus->ActiveSet(false);
}

void TkyxMediaServerTask_InputCalibration::DoStatementFailed(TStatement* AStatement) {
  inherited::DoStatementFailed(AStatement);
  // One failed stage ends the whole run, since later stages build on earlier results. While the
  // task is already changing state, no second stop is requested from inside that change.
  if (!StateChangingGet()) Stop();
}

// --- Lifecycle --------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::DoStarting() {
  // Remembers which jacks were ready at the start. StatusFactsGet treats a jack as lost only
  // against this snapshot, so a jack that did not read ready at the start is not reported as a
  // disconnection.
  FSoundcardInputJackReady = FSoundcardInput != nullptr && FSoundcardInput->JackReady();
  FSoundcardOutputJackReady = FSoundcardOutput != nullptr && FSoundcardOutput->JackReady();
  // The activities of the last run live until here so that its status and accuracy could still be
  // read. From now on those readings find no activity.
  ActivitiesFree();
  FStatementsLog.assign(static_cast<size_t>(StatementsGet()->Count()), std::string());
  if (dmRTAEngine != nullptr) {
    // The template's start has prepared the devices already (state stored,
    // output unmuted, volumes to the top, signal paths). On a session kept
    // alive by an earlier task the default stop lets both devices go and
    // gives them their stored state back, which undoes that preparation:
    // the session would restart on a muted, turned-down output. Prepare the
    // devices once more when the stop let one go.
    const bool held = InputCalibration_EngineDevicesHeld(dmRTAEngine);
    dmRTAEngine->RTADefaultStop();
    if (held && !InputCalibration_EngineDevicesHeld(dmRTAEngine))
      if (TkyxMediaServerTaskTemplate* tmpl = TemplateGet()) tmpl->DoTaskStarting(this);
  }
  FProgress = 0;
  FPeakAbsFSHold = 0;
  if (FSignalCalibrations != nullptr) {
    FSignalCalibrations->Reset();
    FSignalCalibrations->ModeSet(FMode);
  }
  // One lock per run: a lock a start left behind (it raised before the stop)
  // goes first.
  CalibrationsUnlockOnce();
  if (FSoundcardInput != nullptr) {
    // The pointer is noted only after the lock call has returned; if that call raises, there is
    // nothing to unlock later.
    FSoundcardInput->CalibrationsLock();
    FCalibrationsLocked = FSoundcardInput;
    // An automatic gain would follow the stimulus and change the very levels that the stages
    // compare, so it is switched off where the control is valid and reads on.
    TSoundcardDevice::_tControl<bool>* agc = FSoundcardInput->AGC();
    if (TSoundcardDevice::_tControl<bool>::IsValidOf(agc) && agc->ValueGet(-1)) agc->ValueSet(-1, false);
  }
  TElectronicsCalibration* calibrations = SignalCalibrationsGet();
  // Removes the delays and spectra of an earlier run before the first stage, so a run that breaks
  // off halfway cannot leave old figures beside new ones.
  for (TGeneratorSignal signal : {gsRectangleBurst, gsZUQ, gsSineSweep, gsChirp})
    calibrations->SignalDelays()->Clear(signal);
  calibrations->SignalSpectrum()->ZUQ()->Clear();
  calibrations->SignalSpectrum()->SineSweep()->Clear();
  FTriggerExpiredCount = 0;
  FmsdfDelay_Preliminary->Reset();
  FmsdfDelayMin->Reset();
  inherited::DoStarting();
  // Connected on each start and after the inherited preparation, so the bindings follow the
  // processor that this run uses.
  FInput_Acquision->DataSourceSet(ProcessorGet());
  FInput_ScopePeakAbsFS->DataSourceSet(ProcessorGet());
}

void TkyxMediaServerTask_InputCalibration::DoStart() {
  // StopFinish detaches the handler under the same condition, so a task without processor or
  // stimulus skips both sides.
  if (ProcessorGet() != nullptr && StimulusGet() != nullptr)
    OnrtaeTriggerExpiredTriggeredSet(_tOnTriggered::Of(this, &TkyxMediaServerTask_InputCalibration::OnTriggerExpired));
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet(); stimulus != nullptr) {
    stimulus->ActiveChannelSet(FOutputChannel);
    stimulus->ModeSet(kyxmssgmNormal);
  }
  // Generator, queue and state depth are set before the inherited start, so the first stage
  // already runs with them.
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr) {
    processor->QueueCapacity_AcquisitionSet(CInputCalibrationQueueCapacityAcquisition);
    processor->StateDepthMin__msSet(CInputCalibrationStateDepthMin__ms);
  }
  // The engine's default electrical delay is switched off so that it does not count while this run
  // measures a delay of its own.
  if (dmRTAEngine != nullptr && dmRTAEngine->msdfElectricalDefault != nullptr)
    dmRTAEngine->msdfElectricalDefault->ActiveSet(false);
  DelayFactorsReset();
  inherited::DoStart();
}

void TkyxMediaServerTask_InputCalibration::DoStop() {
  try {
    // Only a run whose last stage is done stores the overall delays and the time of execution. An
    // incomplete run keeps the entries its stages have written but gets no time stamp here. The
    // values are read before StopFinish, while the delay factors still stand as the run left them.
    if (InputCalibrationStateIs(StatementsGet()->Last(), TStatement::mstssDone)) {
      TElectronicsCalibration* calibrations = SignalCalibrationsGet();
      calibrations->DelayElectricalDefault__msSet(DelayElectricalDefaultOf(DelayMin__msGet()));
      calibrations->DelayStreaming__msSet(msdcDelaysGet()->CalculatorGet()->Delay_Response__msExpectedCalculate(0, 0));
      calibrations->ExecutedAtSet(FileTimeToLocalDateTime(ClockServiceGet()->FileTime()));
    }
  } catch (...) {
    // A failure while storing the results must not leave the input locked or the task half
    // stopped, so the stop is completed before the exception goes on.
    StopFinish();
    throw;
  }
  StopFinish();
}

void TkyxMediaServerTask_InputCalibration::StopFinish() {
  // The lock goes first, so it is released even if the inherited stop raises. The trigger handler
  // is detached after the inherited stop on both paths; left attached, it would keep calling into
  // this task.
  CalibrationsUnlockOnce();
  try {
    inherited::DoStop();
  } catch (...) {
    if (ProcessorGet() != nullptr && StimulusGet() != nullptr) OnrtaeTriggerExpiredTriggeredSet({});
    throw;
  }
  if (ProcessorGet() != nullptr && StimulusGet() != nullptr) OnrtaeTriggerExpiredTriggeredSet({});
}

void TkyxMediaServerTask_InputCalibration::StatementsAbort() {
  inherited::StatementsAbort();
  // A start given up before DoStart (a template cancelled it) never gets
  // to DoStop: the input's lock of this run goes here.
  if (!IsRunningGet()) CalibrationsUnlockOnce();
}

void TkyxMediaServerTask_InputCalibration::ActivitiesFree() {
  // Each pointer is set to null with its delete, because the status facts, the progress and the
  // Failed handlers use these pointers to tell whether a stage has an activity. The method may
  // therefore run repeatedly, as it does in DoStarting and in the destructor.
  delete FDelayAndVolumeControlMode;
  FDelayAndVolumeControlMode = nullptr;
  delete FOutputVolumeSelect;
  FOutputVolumeSelect = nullptr;
  delete FInputSensitivitySelect;
  FInputSensitivitySelect = nullptr;
  delete FScaling;
  FScaling = nullptr;
  delete FDelayElectricalDefault;
  FDelayElectricalDefault = nullptr;
  delete FDelayElectricalDefault_Chirp;
  FDelayElectricalDefault_Chirp = nullptr;
  delete FDelayElectricalDefault_SquareWaveMLS;
  FDelayElectricalDefault_SquareWaveMLS = nullptr;
  delete FTransferFunction_ZUQ;
  FTransferFunction_ZUQ = nullptr;
  delete FTransferFunction_SineSweep;
  FTransferFunction_SineSweep = nullptr;
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_InputCalibration::DelayActivityGet(TStatement* AStatement) const {
  // Gives nullptr for other stages and for a stage whose activity has not been built, so callers
  // that may run early, such as OnDelayFailed, test the result first.
  switch (StatementIndexOf(AStatement)) {
    case siDelayElectricalDefault:
      return FDelayElectricalDefault;
    case siDelayElectricalDefault_SquareWaveMLS:
      return FDelayElectricalDefault_SquareWaveMLS;
    default:
      return nullptr;
  }
}

TkyxMeasurement_TransferFunction* TkyxMediaServerTask_InputCalibration::TransferFunctionGet(
    TStatement* AStatement) const {
  switch (StatementIndexOf(AStatement)) {
    case siZUQ:
      return FTransferFunction_ZUQ;
    case siSineSweep:
      return FTransferFunction_SineSweep;
    default:
      return nullptr;
  }
}

void TkyxMediaServerTask_InputCalibration::CalibrationFactorTakeOver() {
  TkyxMediaStreamDelayFactor_Manual* calibration = msdfCalibrationGet();
  // Copies the preliminary delay of stage 0 into the shared calibration factor. The delay
  // calculator keeps an active flag of its own for that factor, which has to be brought in line or
  // the copied delay would count when it should not, or the reverse. Stages 1 to 5 call this
  // before they start, so a value left by the stage before is replaced.
  calibration->Assign(FmsdfDelay_Preliminary);
  if (TkyxMediaStreamDelayCalculatorFactor* entry = msdcDelaysGet()->_FactorGet(calibration); entry != nullptr)
    entry->ActiveSet(calibration->ActiveGet());
}

// --- Stages 4 and 5: electrical delay -----------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnDelayRunning(TStatement* AStatement) {
  TkyxMeasurement_CustomDelay* activity = nullptr;
  switch (StatementIndexOf(AStatement)) {
    case siDelayElectricalDefault:
      // The old activity goes and its pointer is nulled before the new one is created. If the
      // creation raises, the destructor and the status facts find null instead of a deleted
      // object. The other stages follow the same pattern.
      delete FDelayElectricalDefault;
      FDelayElectricalDefault = nullptr;
      FDelayElectricalDefault = kyx::Create<TkyxMeasurement_Delay>();
      activity = FDelayElectricalDefault;
      break;
    case siDelayElectricalDefault_SquareWaveMLS:
      delete FDelayElectricalDefault_SquareWaveMLS;
      FDelayElectricalDefault_SquareWaveMLS = nullptr;
      FDelayElectricalDefault_SquareWaveMLS = kyx::Create<TkyxMeasurement_DelayByMLS>();
      activity = FDelayElectricalDefault_SquareWaveMLS;
      break;
    default: {
      // Only the two delay stages are bound to this handler. Any other statement is a programming
      // error and has to stop here, because activity is still null.
      const std::string text = "Statememt \"" + TStatement::DisplayNameGetSafe(AStatement, "") + "\" is not a Delay";
      KYX_ASSERT_MSG(false, text.c_str());
    }
  }
  const bool diagnostics = FMode == ecmDiagnostics;
  TkyxMediaServerTask_Delays::ActivityInit_Electrical(activity);
  TkyxMediaServerTask_Delays::TimingInitDefault(activity->TimingGet());
  // Has to follow TimingInitDefault, which would otherwise overwrite the limit. Diagnostics runs
  // allow more impulses per second because they repeat the measurement more often.
  activity->TimingGet()->Impulses_per_sec__MaxSet(diagnostics ? 8 : 3);

  CalibrationFactorTakeOver();
  // The activity works on the shared calibration factor, which now starts from the delay of stage
  // 0. OnDelayDone reads the measured delay back from this same factor.
  activity->DelayFactorSet(msdfCalibrationGet());
  activity->DelayFactorActiveSet(true);

  const TkyxSampleRate* rate = ProcessorGet() != nullptr ? ProcessorGet()->SampleRateGet() : nullptr;
  // The permitted deviation is counted in samples: one in diagnostics mode, two otherwise. At 48
  // kHz a sample lasts 1 / 48 = 0.0208 ms, which makes 0.0417 ms in normal mode. Without a valid
  // sample rate the period, and with it the tolerance, is 0.
  const double samplePeriod__ms = TkyxSampleRate::IsValid(rate) ? 1 / rate->Value__per_ms() : 0;
  activity->RepeatCountMaxSet(diagnostics ? 5 : 1);
  activity->MissedCountMaxSet(diagnostics ? 3 : 6);
  activity->DelayDeviationMax__msSet((diagnostics ? 1 : 2) * samplePeriod__ms);

  // The channels must be set before Init: for the RMS method, Init removes the spectrum correction
  // of the input channel that these parameters name. The readouts hold a channel of their own,
  // which has to be the same one.
  activity->ParamsGet()->ChannelSet(TkyxMeasurement_Delay_Parameters::ciOutput, FOutputChannel);
  activity->ParamsGet()->ChannelSet(TkyxMeasurement_Delay_Parameters::ciInput, InputChannelGet());
  activity->InputGet()->ChannelSet(InputChannelGet());

  // Asserts unless input calibrations are present, so this stage needs the result of the scaling
  // stage or a set supplied by the caller. The generator level is derived from them, and their
  // scale factors go to the processor before the measurement starts.
  TSoundcardInputCalibrations* calibrations = InputCalibrationsGet();
  TkyxMediaServerTask_Delays::LevelSetup_Electrical(activity, TSoundcardOutput::LineLevelOf(FSoundcardOutput),
                                                    calibrations);
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr)
    processor->PropertiesGet()->ScaleFactorsUpdate(
        std::span<const TkyxScaleFactor>(calibrations->Scaling()->FactorsGetAll()));

  activity->GeneratorInit(StimulusGet());
  activity->Init(ProcessorGet(), StimulusGet());
  msdfXCorrGet()->ActiveSet(false);
  activity->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnDelayDone(TStatement* AStatement) {
  // Stores the delay under the signal and frequency of the activity's generator, together with the
  // control settings it was measured with. The activity is finished last, after everything has
  // been read from it.
  TkyxMeasurement_CustomDelay* activity = DelayActivityGet(AStatement);
  KYX_ASSERT(activity != nullptr && activity->DelayFactorGet() != nullptr);
  const double delay__ms = activity->DelayFactorGet()->Duration__msGet();
  const TkyxSignalGeneratorTemplate* generator = activity->ParamsGet()->GeneratorGet();
  TElectronicsSignalDelay* entry =
      SignalCalibrationsGet()->SignalDelays()->Force(generator->SignalGet(), generator->FrequencyGet());
  entry->Value__msSet(delay__ms);

  const int32_t channel = activity->ParamsGet()->InputChannelGet();
  // A control that is missing or has no valid range is recorded as 0 dB, so a card without a
  // preamp still gives a complete entry.
  const auto levelOf = [channel](const TSoundcardDevice::_tLevelControl* AControl) {
    return AControl != nullptr && AControl->RangeGet().IsValid ? AControl->ValueGet(channel) : 0.0;
  };
  TElectronicsCalibrationControlsState* controls = entry->Controls();
  controls->RefInputLevel__dBSet(levelOf(FSoundcardInput->Volume()));
  controls->RefPreAmp__dBSet(levelOf(FSoundcardInput->Volume_Preamp()));
  // The volume is a linear factor: 0.5 is recorded as -6.02 dB. Zero has no finite value in dB,
  // hence the assertion before the logarithm.
  const double volume = StimulusGet()->VolumeGet();
  KYX_ASSERT(volume > 0);
  controls->RefOutputVolume__dBSet(20 * std::log10(volume));
  // Looks up the scaling result for exactly the levels recorded above. The stored maximum is an
  // RMS voltage and the entry wants the peak of a sine, so 1 Vrms becomes 1.414 Vpeak. Without a
  // matching calibration the sensitivity is 0, meaning not known.
  const TSoundcardInputCalibration* calibration =
      InputCalibrationsGet()->Find(controls->RefInputLevel__dB(), controls->RefPreAmp__dB());
  controls->InputSensitivity__VpeakSet(calibration != nullptr ? std::sqrt(2.0) * calibration->_MaxLevel__Vrms() : 0);
  controls->OutputLevel__VpeakSet(TSoundcardOutput::LineLevelOf(FSoundcardOutput)->V_peakGet(volume));

  // Feeds the minimum that DelayMin__msGet reports and DoStop finally stores as the electrical
  // default.
  FmsdfDelayMin->UpdateToMinimal(delay__ms, true);
  activity->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnDelayFailed(TStatement* AStatement) {
  if (TkyxMeasurement_CustomDelay* activity = DelayActivityGet(AStatement); activity != nullptr) activity->Cancel();
}

// --- Status facts and readings ------------------------------------------------------------

TkyxMediaServerTask_InputCalibration::_tStatusFacts TkyxMediaServerTask_InputCalibration::StatusFactsGet() const {
  // Collects what StatusCodeOf needs, in one pass and without judging it. Facts about an activity
  // that does not exist keep their initial values, and the Exists flags tell StatusCodeOf when
  // that is so.
  _tStatusFacts f;
  // A device counts as lost when it is gone, or when its jack was ready at
  // the start and is not now; a task without a device judges none.
  if (FSoundcardInput != nullptr)
    f.InputDisconnected =
        !FSoundcardInput->Connected() || (FSoundcardInputJackReady && !FSoundcardInput->JackReady());
  if (FSoundcardOutput != nullptr)
    f.OutputDisconnected =
        !FSoundcardOutput->Connected() || (FSoundcardOutputJackReady && !FSoundcardOutput->JackReady());
  TkyxMediaStreamingRTAEndpoint* recording = RecordingGet();
  TkyxMediaStreamingRTAEndpoint* playback = PlaybackGet();
  f.StreamingTimeout =
      (recording != nullptr && recording->IsTimeoutGet()) || (playback != nullptr && playback->IsTimeoutGet());
  if (recording != nullptr) f.OverrunCount += recording->OverrunCountGet();
  if (playback != nullptr) f.OverrunCount += playback->OverrunCountGet();
  f.TaskCancelled = IsCancelledGet();
  f.TaskFailed = IsFailedGet();
  for (int32_t i = 0; i < CStatementCount; ++i) {
    const TStatement* statement = StatementGetForce(i);
    TStatement::tState state = statement->StateGet();
    // Includes pending changes as ProgressGet does, so a stage that is about to fail already
    // counts as failed.
    for (TStatement::tState s : {TStatement::mstssReady, TStatement::mstssRunning, TStatement::mstssDone,
                                 TStatement::mstssFailed, TStatement::mstssCancelled})
      if (statement->IsState(s)) {
        state = s;
        break;
      }
    f.States[static_cast<size_t>(i)] = state;
  }
  // Positional: the order must be that of the stage indices, because StatusCodeOf addresses this
  // list with them. LevelOK below follows the same order but starts at stage 1.
  f.Exists = {FDelayAndVolumeControlMode != nullptr, FOutputVolumeSelect != nullptr,
              FInputSensitivitySelect != nullptr,    FScaling != nullptr,
              FDelayElectricalDefault != nullptr,    FDelayElectricalDefault_SquareWaveMLS != nullptr,
              FTransferFunction_ZUQ != nullptr,      FTransferFunction_SineSweep != nullptr};
  if (FDelayAndVolumeControlMode != nullptr) {
    f.DVCM_Aborted = FDelayAndVolumeControlMode->IsAborted();
    f.DVCM_LevelOKCheck = FDelayAndVolumeControlMode->IsLevelOKCheck();
    f.DVCM_SyncOK = FDelayAndVolumeControlMode->IsSyncOK();
  }
  f.LevelOK = {FOutputVolumeSelect != nullptr && FOutputVolumeSelect->IsLevelOK(),
               FInputSensitivitySelect != nullptr && FInputSensitivitySelect->IsLevelOK(),
               FScaling != nullptr && FScaling->IsLevelOK()};
  if (FDelayElectricalDefault != nullptr) {
    f.DelayByRMS__ms = FDelayElectricalDefault->DelayByRMS__ms();
    f.BurstStartPositionIsValid = FDelayElectricalDefault->BurstFinder()->BurstStartPositionIsValid();
    f.RMS_DetectedCount = FDelayElectricalDefault->DetectedCountGet();
  }
  if (FDelayElectricalDefault_SquareWaveMLS != nullptr) {
    f.DelayByMLS__ms = FDelayElectricalDefault_SquareWaveMLS->DelayByMLS__msGet();
    f.MLS_DetectedCount = FDelayElectricalDefault_SquareWaveMLS->DetectedCountGet();
  }
  // Index 0 is ZUQ and index 1 the sine sweep, matching the offset from siZUQ that StatusCodeOf
  // uses.
  const TkyxMeasurement_TransferFunction* functions[2] = {FTransferFunction_ZUQ, FTransferFunction_SineSweep};
  for (size_t k = 0; k < 2; ++k) {
    if (functions[k] == nullptr) continue;
    f.TF_LevelOK[k] = functions[k]->IsLevelOK();
    f.TF_ProcessedCount[k] = functions[k]->ProcessedCountGet();
    f.TF_ExpiredCount[k] = functions[k]->ExpiredCountGet();
  }
  return f;
}

bool TkyxMediaServerTask_InputCalibration::Status_IsLevelTooLow() const {
  // Judges stage 0 alone, unlike StatusCodeGet, which also reports low levels of later stages. An
  // aborted measurement is excluded, as its level check says nothing about the signal.
  return InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssFailed) &&
         FDelayAndVolumeControlMode != nullptr && !FDelayAndVolumeControlMode->IsAborted() &&
         !FDelayAndVolumeControlMode->IsLevelOKCheck();
}

bool TkyxMediaServerTask_InputCalibration::Status_IsNoiseTooHigh() const {
  // True if the level was sufficient but the synchronisation was not reached. For the same facts
  // StatusCodeOf answers scInputOutputSynchronizationFailed.
  return InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssFailed) &&
         FDelayAndVolumeControlMode != nullptr && !FDelayAndVolumeControlMode->IsAborted() &&
         !Status_IsLevelTooLow() && !FDelayAndVolumeControlMode->IsSyncOK();
}

bool TkyxMediaServerTask_InputCalibration::Status_AcquisitionsExpiredDetected() const {
  // A single expired acquisition is tolerated; from the second on, a stage that is done counts.
  // Stages that failed are left to the status code.
  return (InputCalibrationStateIs(StatementGetForce(siZUQ), TStatement::mstssDone) &&
          FTransferFunction_ZUQ != nullptr && FTransferFunction_ZUQ->ExpiredCountGet() > 1) ||
         (InputCalibrationStateIs(StatementGetForce(siSineSweep), TStatement::mstssDone) &&
          FTransferFunction_SineSweep != nullptr && FTransferFunction_SineSweep->ExpiredCountGet() > 1);
}

bool TkyxMediaServerTask_InputCalibration::IsDone() {
  // The last stage being done is not enough: the collected signal calibrations must also consider
  // themselves valid.
  return InputCalibrationStateIs(StatementsGet()->Last(), TStatement::mstssDone) && SignalCalibrationsGet()->IsValid();
}

double TkyxMediaServerTask_InputCalibration::StageProgressGet__percents(int32_t AIndex) const {
  switch (AIndex) {
    case siDelayAndVolumeControlMode: {
      if (FDelayAndVolumeControlMode == nullptr) return 0;
      const auto& results = FDelayAndVolumeControlMode->ResultsGet();
      const int32_t i = FDelayAndVolumeControlMode->ResultIndexGet();
      if (results.empty() || i < 0 || i >= static_cast<int32_t>(results.size())) return 0;
      const auto& result = results[static_cast<size_t>(i)];
      // Counts the finished results plus the filled share of the current one. With 4 results,
      // index 1 and 2 of 4 delays taken, this is (1 + 1 + 2 / 5) * 100 / 6 = 40 percent. The added
      // 1 keeps the inner division away from zero, and the added 2 keeps the bar short of 100
      // until the stage is really done.
      return (i + 1 + static_cast<double>(result.DelayStats.Count) / static_cast<double>(result.Delays.size() + 1)) *
             100 / static_cast<double>(results.size() + 2);
    }
    case siOutputVolumeSelect: {
      if (FOutputVolumeSelect == nullptr) return 0;
      const auto& log = FOutputVolumeSelect->_LogGet();
      const int32_t j = FOutputVolumeSelect->_LogIndexGet();
      if (log.empty() || j < 0 || j >= static_cast<int32_t>(log.size())) return 0;
      const auto& entry = log[static_cast<size_t>(j)];
      // The same scheme over the log of volumes: with 5 entries, index 2 and 1 of 3 measurements
      // taken, (2 + 1 / 4) * 100 / 6 = 37.5 percent.
      return (j + static_cast<double>(entry.MeasuredCount) / static_cast<double>(entry.MeasuredLog.size() + 1)) * 100 /
             static_cast<double>(log.size() + 1);
    }
    case siInputSensitivitySelect:
      return TkyxMeasurement_InputSensitivitySelect::ProgressGet__percentsOf(FInputSensitivitySelect);
    case siScaling:
      return TkyxMeasurement_LevelControlsScale::ProgressGet__percentsOf(FScaling);
    case siDelayElectricalDefault:
    case siDelayElectricalDefault_SquareWaveMLS:
      return TkyxMeasurement_CustomDelay::ProgressGet__percentsOf(DelayActivityGet(StatementGetForce(AIndex)));
    case siZUQ:
    case siSineSweep:
      return TkyxMeasurement_TransferFunction::ProgressGet__percentsOf(TransferFunctionGet(StatementGetForce(AIndex)));
    default:
      return 0;
  }
}

double TkyxMediaServerTask_InputCalibration::DelayMin__msGet() const {
  // Takes the best delay known so far: the minimum of the later stages, then the preliminary
  // delay, then what stage 0 can calculate while it runs or just after it. Before that the answer
  // is 0.
  if (FmsdfDelayMin->ActiveGet()) return FmsdfDelayMin->Duration__msGet();
  if (FmsdfDelay_Preliminary->ActiveGet()) return FmsdfDelay_Preliminary->Duration__msGet();
  const TStatement* first = StatementGetForce(siDelayAndVolumeControlMode);
  if (InputCalibrationStateIs(first, TStatement::mstssRunning) || InputCalibrationStateIs(first, TStatement::mstssDone))
    return TkyxMeasurement_DelayAndVolumeControlMode::Delay__msCalculateOf(FDelayAndVolumeControlMode);
  return 0;
}

double TkyxMediaServerTask_InputCalibration::InputSensitivity_PeakAbsGet() const {
  if (!InputCalibrationStateIs(StatementGetForce(siInputSensitivitySelect), TStatement::mstssDone) ||
      FInputSensitivitySelect == nullptr)
    return 1.0;
  // The peak of a sine with the larger of two RMS values: the one reached in stage 2 and the one
  // requested for the first scaling target. With 0.5 and 0.6 this gives 1.414 * 0.6 = 0.849. Until
  // stage 2 is done, full scale (1.0) is assumed.
  const double requested = TkyxMeasurement_LevelControlsScale::ResultGetSafeOf(FScaling, 0).Requested.RMS;
  return std::sqrt(2.0) * std::max(FInputSensitivitySelect->RMSGet(), requested);
}

// --- Stage 0: delay and volume-control mode ------------------------------------------------

int32_t TkyxMediaServerTask_InputCalibration::ControlDirectionGet(int32_t AControlIndex) const {
  return FDelayAndVolumeControlMode != nullptr
             ? FDelayAndVolumeControlMode->VolumeControlDirectionCalculate(AControlIndex)
             : 0;
}

std::vector<int32_t> TkyxMediaServerTask_InputCalibration::ControlModesGet(size_t ACount) const {
  // The entries follow the order of VolumeControlsGet, because stage 0 measured the directions by
  // index into that list. A direction of 0 stands in when stage 0 has no activity.
  std::vector<int32_t> modes(ACount);
  for (size_t i = 0; i < ACount; ++i) modes[i] = ControlDirectionGet(static_cast<int32_t>(i));
  return modes;
}

void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeRunning(TStatement* AStatement) {
  delete FDelayAndVolumeControlMode;
  FDelayAndVolumeControlMode = nullptr;
  // Repeating this stage withdraws the earlier delay and headrooms first, so nothing can rely on
  // them if the new measurement fails.
  FmsdfDelay_Preliminary->Reset();
  FLevels_Headroom_Pretriggering__ms = 0;
  FLevels_Headroom_Holdoff__ms = 0;
  KYX_ASSERT(FSoundcardInput != nullptr);
  FDelayAndVolumeControlMode = kyx::Create<TkyxMeasurement_DelayAndVolumeControlMode>(
      FSoundcardInput->VolumeControlsGet(), TOutputLineLevel::VolumeNominal(), FMode == ecmDiagnostics ? 7 : 4,
      CInputCalibrationDelayHeadroom__ms, gsRectangleBurst, CInputCalibrationStimulusFrequency__Hz);
  FDelayAndVolumeControlMode->DelayDeviationMax__msSet(FDelayPreliminary_DeviationMax__ms);
  FDelayAndVolumeControlMode->msdcfCalibrationSet(msdcDelaysGet()->_FactorGet(msdfCalibrationGet()));
  FDelayAndVolumeControlMode->InputGet()->ChannelSet(InputChannelGet());
  FDelayAndVolumeControlMode->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeDone(TStatement* /*AStatement*/) {
  KYX_ASSERT(FDelayAndVolumeControlMode != nullptr);
  // Passes the result on to the later stages: DelayPreliminaryUseGet requires this factor to be
  // active, and CalibrationFactorTakeOver copies it. From here on the level stages get 2 ms of
  // pretriggering and 5 ms of holdoff instead of 0.
  FmsdfDelay_Preliminary->Update(FDelayAndVolumeControlMode->Delay__msCalculate(), true);
  FLevels_Headroom_Pretriggering__ms = CInputCalibrationLevelsHeadroomPretriggering__ms;
  FLevels_Headroom_Holdoff__ms = CInputCalibrationLevelsHeadroomHoldoff__ms;
  FDelayAndVolumeControlMode->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeFailed(TStatement* /*AStatement*/) {
  // The activity may be missing: the Running handler can fail on its assertion before creating
  // one.
  if (FDelayAndVolumeControlMode != nullptr) FDelayAndVolumeControlMode->Cancel();
}

// --- Stage 1: output-volume selection -------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectRunning(TStatement* AStatement) {
  delete FOutputVolumeSelect;
  FOutputVolumeSelect = nullptr;
  FOutputVolumeSelect = kyx::Create<TkyxMeasurement_OutputVolumeSelect>(
      TOutputLineLevel::VolumeNominal(), CInputCalibrationStimulusFrequency__Hz, CInputCalibrationPeakThresholdLow,
      CInputCalibrationPeakThresholdHigh, FLevels_Headroom_Pretriggering__ms, FLevels_Headroom_Holdoff__ms);
  CalibrationFactorTakeOver();
  // The controls are moved only if stage 0 is done, since their directions come from its
  // measurement.
  if (InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssDone)) {
    KYX_ASSERT(FSoundcardInput != nullptr);
    const std::vector<TSoundcardDevice::_tLevelControl*> controls = FSoundcardInput->VolumeControlsGet();
    for (size_t i = 0; i < controls.size(); ++i) {
      TSoundcardDevice::_tLevelControl* control = controls[i];
      if (control == nullptr) continue;
      const TSteppedRange<double> range = control->RangeGet();
      // A control without a range has no end to go to.
      if (!range.IsValid) continue;
      // A direction of 0 counts as rising for the main volume, which then goes to its maximum, and
      // sends any other control to its minimum. At -1 both turn round: the main volume goes to its
      // minimum and the others to their maximum.
      const int32_t direction = ControlDirectionGet(static_cast<int32_t>(i));
      // The main volume goes to the end that raises the input, every other
      // control to the end that lowers it.
      const bool toMax = control == FSoundcardInput->Volume() ? direction >= 0 : direction < 0;
      control->ValueSet(-1, toMax ? range.Max : range.Min);
    }
  }
  FOutputVolumeSelect->InputGet()->ChannelSet(InputChannelGet());
  FOutputVolumeSelect->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectDone(TStatement* /*AStatement*/) {
  KYX_ASSERT(FOutputVolumeSelect != nullptr);
  FOutputVolumeSelect->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectFailed(TStatement* /*AStatement*/) {
  if (FOutputVolumeSelect != nullptr) FOutputVolumeSelect->Cancel();
}

// --- Stage 2: input-sensitivity selection -----------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectRunning(TStatement* AStatement) {
  delete FInputSensitivitySelect;
  FInputSensitivitySelect = nullptr;
  // This stage needs the control directions of stage 0 and the output volume chosen in stage 1, so
  // both must be done, not merely have been started.
  KYX_ASSERT(InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssDone));
  KYX_ASSERT(InputCalibrationStateIs(StatementGetForce(siOutputVolumeSelect), TStatement::mstssDone));
  KYX_ASSERT(FSoundcardInput != nullptr && FOutputVolumeSelect != nullptr);
  const std::vector<TSoundcardDevice::_tLevelControl*> controls = FSoundcardInput->VolumeControlsGet();
  // Must have one entry per control in the same order, as the activity receives the controls and
  // their directions as two separate lists.
  const std::vector<int32_t> modes = ControlModesGet(controls.size());
  FInputSensitivitySelect = kyx::Create<TkyxMeasurement_InputSensitivitySelect>(
      std::span<TSoundcardDevice::_tLevelControl* const>(controls), std::span<const int32_t>(modes),
      FSoundcardInput->AGC(), FOutputVolumeSelect->VolumeSelectedGet(), CInputCalibrationStimulusFrequency__Hz,
      CInputCalibrationPeakThresholdHigh, FLevels_Headroom_Pretriggering__ms, FLevels_Headroom_Holdoff__ms);
  CalibrationFactorTakeOver();
  FInputSensitivitySelect->InputGet()->ChannelSet(InputChannelGet());
  FInputSensitivitySelect->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectDone(TStatement* /*AStatement*/) {
  KYX_ASSERT(FInputSensitivitySelect != nullptr);
  FInputSensitivitySelect->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectFailed(TStatement* /*AStatement*/) {
  if (FInputSensitivitySelect != nullptr) FInputSensitivitySelect->Cancel();
}

// --- Stage 3: level-controls scaling ------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnScalingRunning(TStatement* AStatement) {
  delete FScaling;
  FScaling = nullptr;
  KYX_ASSERT(InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssDone));
  KYX_ASSERT(InputCalibrationStateIs(StatementGetForce(siInputSensitivitySelect), TStatement::mstssDone));
  KYX_ASSERT(FSoundcardInput != nullptr && FInputSensitivitySelect != nullptr);
  const TkyxMeasurement_InputSensitivitySelect* s = FInputSensitivitySelect;

  // 2 dB of input headroom, unless the level reached is already within 2 dB
  // of a full-scale sine: then only what the peak threshold leaves.
  double inputHeadroom__dB = 2;
  // A full-scale sine has an RMS of 0.707, and 2 dB less is about 0.562. While RMS plus DC stays
  // below that, the headroom becomes 20 * log10(1 / 0.95) = 0.45 dB; from there on it remains 2
  // dB.
  if (std::pow(10.0, -2.0 / 20) / std::sqrt(2.0) > s->RMSGet() + s->DCGet())
    inputHeadroom__dB = 20 * std::log10(1 / CInputCalibrationPeakThresholdHigh);
  double outputHeadroom__dB = 0;
  // Clipping shows that the level found is too high already, so 2 dB are added on both sides: an
  // input headroom of 0.45 dB becomes 2.45 dB and the output headroom goes from 0 to 2 dB.
  if (s->ClippingDetectedGet()) {
    inputHeadroom__dB += 2;
    outputHeadroom__dB += 2;
  }
  TOutputLineLevel* lineLevel = TSoundcardOutput::LineLevelOf(FSoundcardOutput);
  const TInputLineLevelsScalingParameters parameters = TInputLineLevelsScalingParameters::Create(
      lineLevel, FSoundcardInput->Sensitivity(), s->OutputVolumeGet(), s->RMSGet(), s->DCGet(), inputHeadroom__dB,
      outputHeadroom__dB, false);
  // Has to come before the old calibrations are dropped and before front() is read below, which
  // needs at least one target.
  if (parameters.TargetLevels.empty()) RaiseRangeError();

  delete FInputCalibrations;
  FInputCalibrations = nullptr;
  FInputCalibrations = kyx::Create<TSoundcardInputCalibrations>(FSoundcardInput);
  FInputCalibrations->Nominal()->Reset();
  const std::vector<TSoundcardDevice::_tLevelControl*> controls = FSoundcardInput->VolumeControlsGet();
  // ControlDirectionGet takes a position in the control list, so the main volume is searched there
  // and its distance from the beginning is the index. A card whose main volume is not in the list
  // gets direction 0.
  const auto volumeAt = std::find(controls.begin(), controls.end(), FSoundcardInput->Volume());
  FInputCalibrations->VolumeDirectionSet(
      volumeAt != controls.end() ? ControlDirectionGet(static_cast<int32_t>(volumeAt - controls.begin())) : 0);
  FInputCalibrations->AGCSet(TSoundcardDevice::_tControl<bool>::IsValidOf(FSoundcardInput->AGC()) &&
                             FSoundcardInput->AGC()->ValueGet(-1));

  TSoundcardInputCalibration* nominal = FInputCalibrations->Nominal();
  nominal->PeakAbsSet(s->PeakAbsGet());
  nominal->ReferenceLevelSet(lineLevel->V_rmsGet(s->OutputVolumeGet()));
  // The measured RMS contains the DC offset; removing it by squares leaves the level of the signal
  // itself. An RMS of 0.5 with a DC of 0.3 gives sqrt(0.25 - 0.09) = 0.4.
  nominal->MeasuredLevelSet(std::sqrt(s->RMSGet() * s->RMSGet() - s->DCGet() * s->DCGet()));
  nominal->MeasuredDCSet(s->DCGet());
  nominal->ScaleMaxLevel_VrmsSet(parameters.TargetLevels.front().ScaleMax__Vrms);
  // Returns false and leaves AValue alone if stage 2 has no result for the control. The reference
  // of the nominal calibration is then not set, instead of receiving a value left from another
  // control.
  const auto resultOf = [s](TSoundcardDevice::_tLevelControl* AControl, double& AValue) {
    const auto it = s->ResultsGet().find(AControl);
    if (it == s->ResultsGet().end()) return false;
    AValue = it->second;
    return true;
  };
  double value = 0;
  if (TSoundcardDevice::_tLevelControl* preamp = FSoundcardInput->Volume_Preamp();
      preamp != nullptr && preamp->RangeGet().IsValid && resultOf(preamp, value))
    nominal->ReferencePreampSet(value);
  if (TSoundcardDevice::_tLevelControl* volume = FSoundcardInput->Volume();
      volume != nullptr && volume->RangeGet().IsValid && resultOf(volume, value))
    nominal->ReferenceVolumeSet(value);

  FScaling = kyx::Create<TkyxMeasurement_LevelControlsScale>(controls, ControlModesGet(controls.size()),
                                                             parameters.TargetLevels,
                                                             CInputCalibrationStimulusFrequency__Hz,
                                                             FLevels_Headroom_Pretriggering__ms,
                                                             FLevels_Headroom_Holdoff__ms);
  // Diagnostics mode replaces the activity's own deviation threshold; in normal mode that
  // threshold stays as the activity was created with it.
  if (FMode == ecmDiagnostics) FScaling->RMSDeviationThreshold__percentsSet(1.0);
  CalibrationFactorTakeOver();
  FScaling->InputGet()->ChannelSet(InputChannelGet());
  FScaling->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnScalingDone(TStatement* /*AStatement*/) {
  KYX_ASSERT(FScaling != nullptr && FInputCalibrations != nullptr && FSoundcardInput != nullptr);
  using TScale = TkyxMeasurement_LevelControlsScale;
  TOutputLineLevel* lineLevel = TSoundcardOutput::LineLevelOf(FSoundcardOutput);
  // Turns each scaling result into one input calibration, taken from the better of its two
  // measurements.
  for (const TScale::_tResult& result : FScaling->ResultsGet()) {
    const TScale::_tLevelResult& above = result.Level[TScale::lrkAbove];
    const TScale::_tLevelResult& below = result.Level[TScale::lrkBelow];
    const _tLevelResultChoice choice = LevelResultChoose(above.IsValid(), above.Deviation, below.IsValid(),
                                                         below.Deviation, FScaling->StepMinGet());
    // A target without a valid measurement on either side gets no calibration. The list may
    // therefore be shorter than the results, and OnDelayDone has to expect that its lookup finds
    // nothing.
    if (choice == lrcNone) continue;
    const TScale::_tLevelResult& level = choice == lrcAbove ? above : below;
    TSoundcardInputCalibration* calibration = FInputCalibrations->Add();
    calibration->PeakAbsSet(level.Stats.Avg.Measured.PeakAbs);
    calibration->ReferenceLevelSet(lineLevel->V_rmsGet(result.Requested.ReferenceVolume));
    calibration->ScaleMaxLevel_VrmsSet(result.Requested.ScaleMax__Vrms);
    calibration->MeasuredLevelSet(level.Stats.Avg.Measured.RMS);
    calibration->MeasuredDCSet(level.Stats.Avg.Measured.DC);
    TkyxLevelControlsWrapper* controls = FScaling->ControlsGet();
    for (int32_t i = 0; i < controls->CountGet(); ++i) {
      TSoundcardDevice::_tLevelControl* control = controls->ItemGet(i).Level;
      // Only the main volume and the preamp have a reference in a calibration; further controls
      // took part in the scaling but are not recorded.
      if (control != FSoundcardInput->Volume() && control != FSoundcardInput->Volume_Preamp()) continue;
      // The volumes of a result are matched to the controls by position. A result with fewer
      // volumes than controls raises here instead of being read past its end.
      if (i >= static_cast<int32_t>(level.Volumes.size())) RaiseRangeError();
      if (control == FSoundcardInput->Volume())
        calibration->ReferenceVolumeSet(level.Volumes[static_cast<size_t>(i)]);
      else
        calibration->ReferencePreampSet(level.Volumes[static_cast<size_t>(i)]);
    }
    calibration->ErrorLevelSet(level.Stats.Err_rms());
  }
  FScaling->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnScalingFailed(TStatement* /*AStatement*/) {
  if (FScaling != nullptr) FScaling->Cancel();
}

// --- Stages 6 and 7: transfer function ------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnTransferFunctionRunning(TStatement* AStatement) {
  const int32_t index = StatementIndexOf(AStatement);
  KYX_ASSERT(index == siZUQ || index == siSineSweep);
  const int32_t periodCount = FMode == ecmDiagnostics ? 10 : 2;
  // Builds the activity for either signal. With a usable preliminary delay it starts looking
  // shortly before the expected response; otherwise it is created without a delay.
  const auto make = [&](TGeneratorSignal ASignal) {
    TkyxMeasurement_TransferFunction* activity =
        DelayPreliminaryUseGet()
            ? kyx::Create<TkyxMeasurement_TransferFunction>(ASignal, DelayPreliminary__msGet(), periodCount)
            : kyx::Create<TkyxMeasurement_TransferFunction>(ASignal, periodCount);
    activity->InputGet()->ChannelSet(InputChannelGet());
    return activity;
  };
  if (index == siSineSweep) {
    delete FTransferFunction_SineSweep;
    FTransferFunction_SineSweep = nullptr;
    FTransferFunction_SineSweep = make(gsSineSweep);
    double headroom__dB = 0;
    // The sweep profits from the ZUQ stage before it: an average ratio of 65 percent there gives
    // it 6 dB of headroom. If that stage is not done or its ratio was good enough, the activity's
    // own headroom stays.
    if (InputCalibrationStateIs(StatementGetForce(siZUQ), TStatement::mstssDone) && FTransferFunction_ZUQ != nullptr &&
        SineSweepHeadroomOf(FTransferFunction_ZUQ->RatioAvg__percentsGet(), headroom__dB))
      FTransferFunction_SineSweep->Headroom__dBSet(headroom__dB);
  } else {
    delete FTransferFunction_ZUQ;
    FTransferFunction_ZUQ = nullptr;
    FTransferFunction_ZUQ = make(gsZUQ);
  }
  TransferFunctionGet(AStatement)->Start(this, AStatement);
}

void TkyxMediaServerTask_InputCalibration::OnTransferFunctionDone(TStatement* AStatement) {
  TkyxMeasurement_TransferFunction* function = TransferFunctionGet(AStatement);
  KYX_ASSERT(function != nullptr);
  // Finished before its averages and best response are read, in contrast to OnDelayDone, which
  // finishes its activity at the end.
  function->Finish();
  // DoStarting created the object, so it is expected to exist in a run; the member is used
  // directly and not through the getter that would create an empty one.
  KYX_ASSERT(FSignalCalibrations != nullptr);
  TElectronicsSignalSpectrum* spectrum = FSignalCalibrations->SignalSpectrum();
  TDataLines* lines = function->SignalGet() == gsZUQ ? spectrum->ZUQ() : spectrum->SineSweep();
  auto* line = kyx::Create<TDataLine_ElectronicsSignalSpectrum>(lines);
  // The line joins the list only when it is completely filled. If anything before that raises, the
  // catch deletes it and the list shows no half-finished spectrum. Add has to remain the last step
  // of the block, as a failure after it would delete a line that the list already holds.
  try {
    TransferFunctionDataPointsCalculate(function->SignalGet(), function->InputGet()->ChannelGet(),
                                        function->Signal_StimulusGet(), function->Response_ByMaxRatioGet(), line);
    line->Q_CountSet(function->ProcessedCountGet());
    line->Q_Delay_Dev__msSet(function->Delay_99_7p_Deviation__msGet());
    line->Q_Ratio_Avg__pSet(function->RatioAvg__percentsGet());
    line->Q_Ratio_Dev__pSet(function->Ratio_99_7p_Deviation__percentsGet());
    // The control settings come from the log entry with the best ratio, which matches the response
    // chosen for the data points by the same criterion. The delay and the ratio stored with them
    // are averages.
    const TkyxMeasurement_TransferFunction::_tLogEntry best = function->Log_ByMaxRatioGet();
    TElectronicsCalibrationControlsState* controls = line->Controls();
    controls->RefOutputVolume__dBSet(best.OutputVolume__dB);
    controls->RefInputLevel__dBSet(best.InputLevel__dB);
    controls->RefPreAmp__dBSet(best.PreAmp__dB);
    controls->InputSensitivity__VpeakSet(best.InputSensitivity__Vpeak);
    controls->OutputLevel__VpeakSet(best.OutputLevel__Vpeak);
    FmsdfDelayMin->UpdateToMinimal(function->DelayAvg__msGet(), true);
    TElectronicsSignalDelay* entry = FSignalCalibrations->SignalDelays()->Force(function->SignalGet(), 1);
    entry->Value__msSet(function->DelayAvg__msGet());
    entry->ControlsSet(controls);
    lines->Add(line);
  } catch (...) {
    delete line;
    throw;
  }
}

void TkyxMediaServerTask_InputCalibration::OnTransferFunctionFailed(TStatement* AStatement) {
  if (TkyxMeasurement_TransferFunction* function = TransferFunctionGet(AStatement); function != nullptr)
    function->Cancel();
}

namespace {

// The accuracy of a done transfer-function stage: false (the out values
// untouched) unless AStatement is Done and AFunction exists.
bool InputCalibrationAccuracyOf(const TStatement* AStatement, const TkyxMeasurement_TransferFunction* AFunction,
                                double& ARatio__percents, double& ARatio_99_7p_Deviation__percents,
                                double& ADelay_99_7p_Deviation__ms) {
  if (!InputCalibrationStateIs(AStatement, TStatement::mstssDone) || AFunction == nullptr) return false;
  ARatio__percents = AFunction->RatioAvg__percentsGet();
  ARatio_99_7p_Deviation__percents = AFunction->Ratio_99_7p_Deviation__percentsGet();
  ADelay_99_7p_Deviation__ms = AFunction->Delay_99_7p_Deviation__msGet();
  return true;
}

}  // namespace

bool TkyxMediaServerTask_InputCalibration::Status_Accuracy_ZUQGet(double& ARatio__percents,
                                                                   double& ARatio_99_7p_Deviation__percents,
                                                                   double& ADelay_99_7p_Deviation__ms) const {
  return InputCalibrationAccuracyOf(StatementGetForce(siZUQ), FTransferFunction_ZUQ, ARatio__percents,
                                    ARatio_99_7p_Deviation__percents, ADelay_99_7p_Deviation__ms);
}

bool TkyxMediaServerTask_InputCalibration::Status_Accuracy_SineSweepGet(double& ARatio__percents,
                                                                         double& ARatio_99_7p_Deviation__percents,
                                                                         double& ADelay_99_7p_Deviation__ms) const {
  return InputCalibrationAccuracyOf(StatementGetForce(siSineSweep), FTransferFunction_SineSweep, ARatio__percents,
                                    ARatio_99_7p_Deviation__percents, ADelay_99_7p_Deviation__ms);
}

// --- Registration -----------------------------------------------------------------------

namespace {

void InputCalibrationTaskInitialize() {
  TClass c = TkyxMediaServerTask_InputCalibration::StaticClass();
  // Registers only if the name does not already lead to this class, so running the initialisation
  // again changes nothing.
  if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_InputCalibration_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The check makes repeated calls harmless: the unit is registered once under its name, with the
  // function above as its initialisation.
  if (!units->IsUnitRegistered("kyxMediaServerTask_InputCalibration"))
    units->UnitRegister("kyxMediaServerTask_InputCalibration", &InputCalibrationTaskInitialize, nullptr, 2, false);
}

}  // namespace kyx
