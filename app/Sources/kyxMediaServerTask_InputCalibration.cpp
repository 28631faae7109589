#include "app/Sources/kyxMediaServerTask_InputCalibration.h"

#include <algorithm>
#include <cmath>
#include <span>

#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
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
constexpr double CInputCalibrationPeakThresholdLow = 0.0005;
constexpr double CInputCalibrationPeakThresholdHigh = 0.95;
// A stage progress of exactly 0 still shows that the stage runs.
constexpr double CInputCalibrationStageProgressRunningMin = 2;

bool InputCalibrationStateIs(const TStatement* AStatement, TStatement::tState AState) {
  return TStatement::IsStateOf(AStatement, AState);
}

}  // namespace

KYX_ENUM_TYPEINFO(TkyxMediaServerTask_InputCalibration::_tStatusCode, "scOK", "scLevelTooLow", "scNoiseLevelTooHigh",
                  "scUnexpected", "scDataDiscontinuity", "scStreamingTimeout", "scInputOutputSynchronizationFailed",
                  "scDeviceDisconnected", "scCancelled")

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_InputCalibration) {
  using C = TkyxMediaServerTask_InputCalibration;
  b.Prop("Mode", &C::ModeGet, &C::ModeSet).Default(ecmNormal);
  for (int32_t i = 0; i < C::CStatementCount; ++i)
    b.Prop(CInputCalibrationStatementNames[i], &C::StatementGetForce).Index(i).Stored(false);
}

// --- Construction -----------------------------------------------------------------------

TkyxMediaServerTask_InputCalibration::TkyxMediaServerTask_InputCalibration(TComponent* AOwner)
    : TkyxMediaServerTask_RTA_Measurement(AOwner), FMode(ecmNormal) {}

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
  FLevels_Headroom_Holdoff__ms = 0;
  FLevels_Headroom_Pretriggering__ms = 0;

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
  for (int32_t i = 0; i < CStatementCount; ++i) {
    TStatement* statement = StatementGetForce(i);
    statement->OnRunSet(E::Of(this, CHandlers[i].Run));
    statement->OnFailSet(E::Of(this, CHandlers[i].Fail));
    statement->OnDoneSet(E::Of(this, CHandlers[i].Done));
  }
}

// --- Statements -------------------------------------------------------------------------

TStatement* TkyxMediaServerTask_InputCalibration::StatementGetForce(int32_t AIndex) const {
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
  if (AStatement == nullptr || AStatement->Collection() != StatementsGet()) return -1;
  return AStatement->Index();
}

// --- Properties -------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::ModeSet(TElectronicsCalibrationMode AValue) {
  KYX_ASSERT(!IsRunningGet());
  TkyxPersistent::PropertyUpdateTC<TElectronicsCalibrationMode>(this, "Mode", FMode, AValue);
}

int32_t TkyxMediaServerTask_InputCalibration::InputChannelGet() const { return FInput_Acquision->ChannelGet(); }

void TkyxMediaServerTask_InputCalibration::InputChannelSet(int32_t AValue) {
  KYX_ASSERT(AValue >= 0);
  KYX_ASSERT(!IsRunningGet());
  FInput_Acquision->ChannelSet(AValue);
  FInput_ScopePeakAbsFS->ChannelSet(AValue);
}

void TkyxMediaServerTask_InputCalibration::OutputChannelSet(int32_t AValue) {
  KYX_ASSERT(!IsRunningGet());
  FOutputChannel = AValue;
}

TSoundcardInputCalibrations* TkyxMediaServerTask_InputCalibration::InputCalibrationsGet() const {
  KYX_ASSERT(FInputCalibrations != nullptr);
  return FInputCalibrations;
}

TElectronicsCalibration* TkyxMediaServerTask_InputCalibration::SignalCalibrationsGet() {
  if (FSignalCalibrations == nullptr) {
    FSignalCalibrations = kyx::Create<TElectronicsCalibration>(nullptr);
    FSignalCalibrations->ModeSet(FMode);
  }
  return FSignalCalibrations;
}

double TkyxMediaServerTask_InputCalibration::PeakAbsGet() const {
  const int32_t dimension = FInput_ScopePeakAbsFS->TargetDimentionGet();
  if (dimension <= 0) return 0;
  return FInput_ScopePeakAbsFS->TargetElementGet(dimension - 1);
}

void TkyxMediaServerTask_InputCalibration::OnScopePeakAbsUpdated(
    TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, TkyxDataSlotVectorOfDouble* /*ASlot*/) {
  const int32_t dimension = ABinding->TargetDimentionGet();
  if (dimension <= 0) return;
  const double peak = ABinding->TargetElementGet(dimension - 1);
  if (peak > FPeakAbsFSHold)
    FPeakAbsFSHold = peak;
  else if (-peak > FPeakAbsFSHold)
    FPeakAbsFSHold = -peak;
}

void TkyxMediaServerTask_InputCalibration::OnTriggerExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                            const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  if (IsRunningGet()) ++FTriggerExpiredCount;
}

// --- Status -----------------------------------------------------------------------------

TkyxMediaServerTask_InputCalibration::_tStatusCode TkyxMediaServerTask_InputCalibration::StatusCodeOf(
    const _tStatusFacts& AFacts) {
  const auto failed = [&](int32_t AIndex) { return AFacts.States[static_cast<size_t>(AIndex)] == TStatement::mstssFailed; };
  const auto exists = [&](int32_t AIndex) { return AFacts.Exists[static_cast<size_t>(AIndex)]; };

  if (AFacts.InputDisconnected || AFacts.OutputDisconnected) return scDeviceDisconnected;
  if (AFacts.StreamingTimeout) return scStreamingTimeout;
  if (AFacts.OverrunCount > 0) return scDataDiscontinuity;
  // A run the user stopped says so, whatever the stage that was running
  // made of being cut short.
  if (AFacts.TaskCancelled) return scCancelled;

  // A stage that failed before its activity existed cannot say why.
  for (int32_t i = 0; i < CStatementCount; ++i)
    if (failed(i) && !exists(i)) return scUnexpected;

  if (failed(siDelayAndVolumeControlMode)) {
    if (AFacts.DVCM_Aborted) return scUnexpected;
    if (!AFacts.DVCM_LevelOKCheck) return scLevelTooLow;
    if (!AFacts.DVCM_SyncOK) return scInputOutputSynchronizationFailed;
    return scUnexpected;
  }
  for (int32_t i = siOutputVolumeSelect; i <= siScaling; ++i)
    if (failed(i)) return AFacts.LevelOK[static_cast<size_t>(i - siOutputVolumeSelect)] ? scUnexpected : scLevelTooLow;
  if (failed(siDelayElectricalDefault)) {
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
    if (AFacts.TF_ProcessedCount[k] < 3 && AFacts.TF_ExpiredCount[k] > 0) return scInputOutputSynchronizationFailed;
    return scUnexpected;
  }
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
    for (TStatement::tState s : {TStatement::mstssReady, TStatement::mstssDone, TStatement::mstssRunning,
                                 TStatement::mstssFailed, TStatement::mstssCancelled, TStatement::mstssReset})
      if (statement->IsState(s)) {
        state = s;
        break;
      }
    states.push_back(state);
    progress.push_back(state == TStatement::mstssRunning && i < CStatementCount ? StageProgressGet__percents(i) : 0);
  }
  const int32_t result = ProgressOf(states, progress);
  if (result > FProgress) FProgress = result;
  return FProgress;
}

// --- Readings and stage rules -------------------------------------------------------------

bool TkyxMediaServerTask_InputCalibration::DelayPreliminaryUseGet() const {
  return InputCalibrationStateIs(StatementGetForce(siDelayAndVolumeControlMode), TStatement::mstssDone) &&
         FmsdfDelay_Preliminary->ActiveGet() &&
         FmsdfDelay_Preliminary->Duration__msGet() > FDelayPreliminaryHeadroom__ms;
}

double TkyxMediaServerTask_InputCalibration::DelayPreliminary__msGet() const {
  return DelayPreliminaryUseGet() ? FmsdfDelay_Preliminary->Duration__msGet() - FDelayPreliminaryHeadroom__ms : 0;
}

bool TkyxMediaServerTask_InputCalibration::SineSweepHeadroomOf(double ARatioAvg__percents, double& AHeadroom__dB) {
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
  return ADelayMin__ms < 0 ? 0 : ADelayMin__ms;
}

TkyxMediaServerTask_InputCalibration::_tLevelResultChoice TkyxMediaServerTask_InputCalibration::LevelResultChoose(
    bool AAboveValid, double AAboveDeviation, bool ABelowValid, double ABelowDeviation, double AStepMin) {
  if (!AAboveValid && !ABelowValid) return lrcNone;
  if (!AAboveValid) return lrcBelow;
  if (ABelowValid && (ABelowDeviation > -AStepMin || std::fabs(ABelowDeviation) < std::fabs(AAboveDeviation)))
    return lrcBelow;
  return lrcAbove;
}

// --- Lifecycle --------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::CalibrationsUnlockOnce() {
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
  if (!StateChangingGet()) Stop();
}

// --- Lifecycle --------------------------------------------------------------------------

void TkyxMediaServerTask_InputCalibration::DoStarting() {
  FSoundcardInputJackReady = FSoundcardInput != nullptr && FSoundcardInput->JackReady();
  FSoundcardOutputJackReady = FSoundcardOutput != nullptr && FSoundcardOutput->JackReady();
  ActivitiesFree();
  FStatementsLog.assign(static_cast<size_t>(StatementsGet()->Count()), std::string());
  if (dmRTAEngine != nullptr) dmRTAEngine->RTADefaultStop();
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
    FSoundcardInput->CalibrationsLock();
    FCalibrationsLocked = FSoundcardInput;
    TSoundcardDevice::_tControl<bool>* agc = FSoundcardInput->AGC();
    if (TSoundcardDevice::_tControl<bool>::IsValidOf(agc) && agc->ValueGet(-1)) agc->ValueSet(-1, false);
  }
  TElectronicsCalibration* calibrations = SignalCalibrationsGet();
  for (TGeneratorSignal signal : {gsRectangleBurst, gsZUQ, gsSineSweep, gsChirp})
    calibrations->SignalDelays()->Clear(signal);
  calibrations->SignalSpectrum()->ZUQ()->Clear();
  calibrations->SignalSpectrum()->SineSweep()->Clear();
  FTriggerExpiredCount = 0;
  FmsdfDelay_Preliminary->Reset();
  FmsdfDelayMin->Reset();
  inherited::DoStarting();
  FInput_Acquision->DataSourceSet(ProcessorGet());
  FInput_ScopePeakAbsFS->DataSourceSet(ProcessorGet());
}

void TkyxMediaServerTask_InputCalibration::DoStart() {
  if (ProcessorGet() != nullptr && StimulusGet() != nullptr)
    OnrtaeTriggerExpiredTriggeredSet(_tOnTriggered::Of(this, &TkyxMediaServerTask_InputCalibration::OnTriggerExpired));
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet(); stimulus != nullptr) {
    stimulus->ActiveChannelSet(FOutputChannel);
    stimulus->ModeSet(kyxmssgmNormal);
  }
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr) {
    processor->QueueCapacity_AcquisitionSet(CInputCalibrationQueueCapacityAcquisition);
    processor->StateDepthMin__msSet(CInputCalibrationStateDepthMin__ms);
  }
  if (dmRTAEngine != nullptr && dmRTAEngine->msdfElectricalDefault != nullptr)
    dmRTAEngine->msdfElectricalDefault->ActiveSet(false);
  DelayFactorsReset();
  inherited::DoStart();
}

void TkyxMediaServerTask_InputCalibration::DoStop() {
  try {
    if (InputCalibrationStateIs(StatementsGet()->Last(), TStatement::mstssDone)) {
      TElectronicsCalibration* calibrations = SignalCalibrationsGet();
      calibrations->DelayElectricalDefault__msSet(DelayElectricalDefaultOf(DelayMin__msGet()));
      calibrations->DelayStreaming__msSet(msdcDelaysGet()->CalculatorGet()->Delay_Response__msExpectedCalculate(0, 0));
      calibrations->ExecutedAtSet(FileTimeToLocalDateTime(ClockServiceGet()->FileTime()));
    }
  } catch (...) {
    StopFinish();
    throw;
  }
  StopFinish();
}

void TkyxMediaServerTask_InputCalibration::StopFinish() {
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
  // Temporary until the stage activities land: only the delay ones exist.
  delete FDelayElectricalDefault;
  FDelayElectricalDefault = nullptr;
  delete FDelayElectricalDefault_Chirp;
  FDelayElectricalDefault_Chirp = nullptr;
  delete FDelayElectricalDefault_SquareWaveMLS;
  FDelayElectricalDefault_SquareWaveMLS = nullptr;
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_InputCalibration::DelayActivityGet(TStatement* AStatement) const {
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
  calibration->Assign(FmsdfDelay_Preliminary);
  if (TkyxMediaStreamDelayCalculatorFactor* entry = msdcDelaysGet()->_FactorGet(calibration); entry != nullptr)
    entry->ActiveSet(calibration->ActiveGet());
}

// --- Stages 4 and 5: electrical delay -----------------------------------------------------

void TkyxMediaServerTask_InputCalibration::OnDelayRunning(TStatement* AStatement) {
  TkyxMeasurement_CustomDelay* activity = nullptr;
  switch (StatementIndexOf(AStatement)) {
    case siDelayElectricalDefault:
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
      const std::string text = "Statememt \"" + TStatement::DisplayNameGetSafe(AStatement, "") + "\" is not a Delay";
      KYX_ASSERT_MSG(false, text.c_str());
    }
  }
  const bool diagnostics = FMode == ecmDiagnostics;
  TkyxMediaServerTask_Delays::ActivityInit_Electrical(activity);
  TkyxMediaServerTask_Delays::TimingInitDefault(activity->TimingGet());
  activity->TimingGet()->Impulses_per_sec__MaxSet(diagnostics ? 8 : 3);

  CalibrationFactorTakeOver();
  activity->DelayFactorSet(msdfCalibrationGet());
  activity->DelayFactorActiveSet(true);

  const TkyxSampleRate* rate = ProcessorGet() != nullptr ? ProcessorGet()->SampleRateGet() : nullptr;
  const double samplePeriod__ms = TkyxSampleRate::IsValid(rate) ? 1 / rate->Value__per_ms() : 0;
  activity->RepeatCountMaxSet(diagnostics ? 5 : 1);
  activity->MissedCountMaxSet(diagnostics ? 3 : 6);
  activity->DelayDeviationMax__msSet((diagnostics ? 1 : 2) * samplePeriod__ms);

  activity->ParamsGet()->ChannelSet(TkyxMeasurement_Delay_Parameters::ciOutput, FOutputChannel);
  activity->ParamsGet()->ChannelSet(TkyxMeasurement_Delay_Parameters::ciInput, InputChannelGet());
  activity->InputGet()->ChannelSet(InputChannelGet());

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
  TkyxMeasurement_CustomDelay* activity = DelayActivityGet(AStatement);
  KYX_ASSERT(activity != nullptr && activity->DelayFactorGet() != nullptr);
  const double delay__ms = activity->DelayFactorGet()->Duration__msGet();
  const TkyxSignalGeneratorTemplate* generator = activity->ParamsGet()->GeneratorGet();
  TElectronicsSignalDelay* entry =
      SignalCalibrationsGet()->SignalDelays()->Force(generator->SignalGet(), generator->FrequencyGet());
  entry->Value__msSet(delay__ms);

  const int32_t channel = activity->ParamsGet()->InputChannelGet();
  const auto levelOf = [channel](const TSoundcardDevice::_tLevelControl* AControl) {
    return AControl != nullptr && AControl->RangeGet().IsValid ? AControl->ValueGet(channel) : 0.0;
  };
  TElectronicsCalibrationControlsState* controls = entry->Controls();
  controls->RefInputLevel__dBSet(levelOf(FSoundcardInput->Volume()));
  controls->RefPreAmp__dBSet(levelOf(FSoundcardInput->Volume_Preamp()));
  const double volume = StimulusGet()->VolumeGet();
  KYX_ASSERT(volume > 0);
  controls->RefOutputVolume__dBSet(20 * std::log10(volume));
  const TSoundcardInputCalibration* calibration =
      InputCalibrationsGet()->Find(controls->RefInputLevel__dB(), controls->RefPreAmp__dB());
  controls->InputSensitivity__VpeakSet(calibration != nullptr ? std::sqrt(2.0) * calibration->_MaxLevel__Vrms() : 0);
  controls->OutputLevel__VpeakSet(TSoundcardOutput::LineLevelOf(FSoundcardOutput)->V_peakGet(volume));

  FmsdfDelayMin->UpdateToMinimal(delay__ms, true);
  activity->Finish();
}

void TkyxMediaServerTask_InputCalibration::OnDelayFailed(TStatement* AStatement) {
  if (TkyxMeasurement_CustomDelay* activity = DelayActivityGet(AStatement); activity != nullptr) activity->Cancel();
}

// --- Stage-dependent parts (being built) --------------------------------------------------

namespace {
[[noreturn]] void InputCalibrationPending(const char* AMethod) {
  throw EkyxNotImplemented(TkyxMediaServerTask_InputCalibration::StaticClass(), AMethod);
}
}  // namespace

bool TkyxMediaServerTask_InputCalibration::Status_Accuracy_ZUQGet(double&, double&, double&) const {
  InputCalibrationPending("Status_Accuracy_ZUQGet");
}
bool TkyxMediaServerTask_InputCalibration::Status_Accuracy_SineSweepGet(double&, double&, double&) const {
  InputCalibrationPending("Status_Accuracy_SineSweepGet");
}
TkyxMediaServerTask_InputCalibration::_tStatusFacts TkyxMediaServerTask_InputCalibration::StatusFactsGet() const {
  InputCalibrationPending("StatusFactsGet");
}
bool TkyxMediaServerTask_InputCalibration::Status_IsLevelTooLow() const { InputCalibrationPending("Status_IsLevelTooLow"); }
bool TkyxMediaServerTask_InputCalibration::Status_IsNoiseTooHigh() const { InputCalibrationPending("Status_IsNoiseTooHigh"); }
bool TkyxMediaServerTask_InputCalibration::Status_AcquisitionsExpiredDetected() const {
  InputCalibrationPending("Status_AcquisitionsExpiredDetected");
}
double TkyxMediaServerTask_InputCalibration::StageProgressGet__percents(int32_t) const {
  InputCalibrationPending("StageProgressGet__percents");
}
double TkyxMediaServerTask_InputCalibration::DelayMin__msGet() const { InputCalibrationPending("DelayMin__msGet"); }
double TkyxMediaServerTask_InputCalibration::InputSensitivity_PeakAbsGet() const {
  InputCalibrationPending("InputSensitivity_PeakAbsGet");
}
bool TkyxMediaServerTask_InputCalibration::IsDone() { InputCalibrationPending("IsDone"); }
void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeRunning(TStatement*) { InputCalibrationPending("OnDelayAndVolumeControlModeRunning"); }
void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeFailed(TStatement*) { InputCalibrationPending("OnDelayAndVolumeControlModeFailed"); }
void TkyxMediaServerTask_InputCalibration::OnDelayAndVolumeControlModeDone(TStatement*) { InputCalibrationPending("OnDelayAndVolumeControlModeDone"); }
void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectRunning(TStatement*) { InputCalibrationPending("OnOutputVolumeSelectRunning"); }
void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectFailed(TStatement*) { InputCalibrationPending("OnOutputVolumeSelectFailed"); }
void TkyxMediaServerTask_InputCalibration::OnOutputVolumeSelectDone(TStatement*) { InputCalibrationPending("OnOutputVolumeSelectDone"); }
void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectRunning(TStatement*) { InputCalibrationPending("OnInputSensitivitySelectRunning"); }
void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectFailed(TStatement*) { InputCalibrationPending("OnInputSensitivitySelectFailed"); }
void TkyxMediaServerTask_InputCalibration::OnInputSensitivitySelectDone(TStatement*) { InputCalibrationPending("OnInputSensitivitySelectDone"); }
void TkyxMediaServerTask_InputCalibration::OnScalingRunning(TStatement*) { InputCalibrationPending("OnScalingRunning"); }
void TkyxMediaServerTask_InputCalibration::OnScalingFailed(TStatement*) { InputCalibrationPending("OnScalingFailed"); }
void TkyxMediaServerTask_InputCalibration::OnScalingDone(TStatement*) { InputCalibrationPending("OnScalingDone"); }
void TkyxMediaServerTask_InputCalibration::OnTransferFunctionRunning(TStatement*) { InputCalibrationPending("OnTransferFunctionRunning"); }
void TkyxMediaServerTask_InputCalibration::OnTransferFunctionFailed(TStatement*) { InputCalibrationPending("OnTransferFunctionFailed"); }
void TkyxMediaServerTask_InputCalibration::OnTransferFunctionDone(TStatement*) { InputCalibrationPending("OnTransferFunctionDone"); }

// --- Registration -----------------------------------------------------------------------

namespace {

void InputCalibrationTaskInitialize() {
  TClass c = TkyxMediaServerTask_InputCalibration::StaticClass();
  if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_InputCalibration_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_InputCalibration"))
    units->UnitRegister("kyxMediaServerTask_InputCalibration", &InputCalibrationTaskInitialize, nullptr, 2, false);
}

}  // namespace kyx
