/*
 * Plays a periodic stimulus through the rig and correlates one recorded acquisition per period
 * with it, collecting the delays in a result. A run object owns the set-up, the task and the
 * result, while its activity drives the acquisition scheduler; the two call each other. A flush
 * brings an acquisition to the run, which correlates and stores it and then tells the activity,
 * and the activity lets the scheduler place the next one or completes the statement. Prepare must
 * come before Run, because the stimulus length fixed there decides which acquisitions are accepted
 * and how many steps the run may take.
 */
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"

#include <algorithm>
#include <cmath>
#include <memory>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Format.h"
#include "tools/rig-measure/kyxRigMeasureTaskRun.h"

namespace kyx {

namespace {

// Returns string literals, so the pointer stays valid without an owner. The switch has no default,
// which lets a compiler warn when a new state is not handled; a value outside the list gives "?".
const char* kyxRigMeasurePeriodic_CalculatorStateName(TkyxMediaStreamRTADelayCalculator* ACalculator) {
  switch (ACalculator->State()) {
    case TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscReset: return "sscReset";
    case TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscResync: return "sscResync";
    case TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscAccumulating: return "sscAccumulating";
    case TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscReady: return "sscReady";
    case TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::sscOutdated: return "sscOutdated";
  }
  return "?";
}

// Declared ahead because the activity keeps a pointer to the run while the run creates the
// activity. The activity's methods that use the run's members are therefore defined after both
// classes.
class TkyxRigMeasurePeriodicRun;

// The statement's activity: waits for the calculator, then plays the
// periods and schedules one acquisition per period.
class TkyxRigMeasurePeriodicActivity : public TkyxMeasurement_TaskActivityContinuousBase {
public:
  explicit TkyxRigMeasurePeriodicActivity(TkyxRigMeasurePeriodicRun* ARun)
      : TkyxMeasurement_TaskActivityContinuousBase(1), FRun(ARun) {}

  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) override;

  // An acquisition went through the correlator: the next queued one is
  // scheduled, and after the last the statement completes.
  void AcquisitionDone();

protected:
  void DoStart() override;

private:
  // One-shot flush handler, installed again on every flush until the
  // calculator is ready.
  void CalculatorReadyAwait(TObject* ASender);
  void TriggerExpired(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);

  // Not owned; the run frees the activity in its own destructor, so the pointer holds for the
  // activity's whole life.
  TkyxRigMeasurePeriodicRun* FRun;
};

// One run: the task, its statement and activity, and what they found.
class TkyxRigMeasurePeriodicRun : public TObject {
public:
  TkyxRigMeasurePeriodicRun(TkyxRigMeasure& ARig, const TkyxRigMeasurePeriodicSetup& ASetup,
                            const std::function<void(const TkyxRigMeasurePeriodicAcquisition&)>& AOnAcquisition)
      : Rig(ARig), Setup(ASetup), OnAcquisition(AOnAcquisition) {}
  ~TkyxRigMeasurePeriodicRun() override { kyxRigMeasure_TaskRunEnd(Rig, Task, Activity, Owner); }

  void Prepare() {
    if (Setup.Periods < 1) throw EkyxRigMeasureError("A periodic measurement plays at least one period");
    // Dividing by 2.0 keeps half of an odd rate exact: 11025 gives 5512.5 and not 5512. The
    // negated form also refuses NaN.
    if (!(Setup.Frequency > 0) || !(Setup.Frequency < Rig.SetupGet().Rate / 2.0))
      throw EkyxRigMeasureError("The signal's frequency must lie above 0 and below half the rate");
    if (Setup.Channel < 0 || uint32_t(Setup.Channel) >= Rig.SetupGet().Channels)
      throw EkyxRigMeasureError("The analysed channel is not one of the rig's");
    Owner = std::make_unique<TComponent>(nullptr);
    Task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA_Measurement>(Owner.get(), "mstRig",
                                                                                            Rig.ManagerGet());
    Rig.TaskAttach(Task);
    TkyxMediaStreamSink_BufferClient_RTA* processor = Task->ProcessorGet();

    // The stimulus: set up for the signal, silent until the activity plays it.
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = Task->StimulusGet();
    const auto rate = int32_t(Rig.SetupGet().Rate);
    // The default period comes in samples and is turned into milliseconds: 4800 samples at 48000
    // Hz give 100 ms.
    const double period__ms =
        Setup.PeriodDuration__ms > 0
            ? Setup.PeriodDuration__ms
            : RTAGeneratorPeriodDurationDefault__samplesGet(stimulus, Setup.Signal, Setup.Frequency, rate) * 1000.0 /
                  rate;
    GeneratorSignalSetup(stimulus, Setup.Signal, Setup.Frequency, period__ms, rate, true);
    stimulus->ActiveSet(false);
    // Read back from the generator instead of reusing period__ms, so the trigger, the scheduler
    // and the step budget all work with the period the generator reports.
    Result.StimulusPeriod__ms = stimulus->PeriodDuration__msGet();
    Stimulus = StimulusVectorGet(stimulus, 0);
    // Flushed compares each acquisition's length with this number, so it has to be taken from the
    // same vector that the correlator is set up with.
    Result.StimulusSamples = Stimulus->DimentionGet();

    // The processor: acquisitions of one stimulus period, placed only by
    // the schedule; flushed once per buffer.
    TkyxMediaStreamTriggerProperties* trigger = processor->PropertiesGet()->TriggerGet();
    trigger->ModeSet(mstmPeriodic);
    // The acquisition window is exactly one stimulus period with nothing before the trigger. Any
    // other window would give slots whose length differs from StimulusSamples, and Flushed would
    // pass over them.
    trigger->Acquision__msSet(Result.StimulusPeriod__ms);
    trigger->Pretriggering__msSet(0);
    trigger->Param_PeriodicGet()->Reset(Result.StimulusPeriod__ms, 0);
    processor->FlushInterval__msSet(kyxRigMeasure_FlushInterval__ms(Rig));
    // Installed before the activity exists, which is why Flushed tests Activity for null.
    processor->OnFlushSet(TNotifyEvent::Of(this, &TkyxRigMeasurePeriodicRun::Flushed));
    processor->OnChannelBuffersBindSet(TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffersBindEvent::Of(
        this, &TkyxRigMeasurePeriodicRun::ChannelBuffersBind));

    // Must come before the statement handlers below: unlike Flushed, they use Activity without a
    // null test.
    Activity = Create<TkyxRigMeasurePeriodicActivity>(this);
    TkyxMediaServerTask_Statement* statement = Task->StatementsGet()->Add();
    statement->OnRunSet(TkyxMediaServerTask_Statement::TNotifyEvent::Of(this, &TkyxRigMeasurePeriodicRun::StatementRun));
    Task->OnStatementSet(
        TkyxMediaServerTask_RTA::_tNotifyStatementProc::Of(this, &TkyxRigMeasurePeriodicRun::StatementChanged));
  }

  void Run() {
    // One period in rig steps: 100 ms at 48000 Hz with 480 frames a buffer gives 10.
    const double period__steps = Result.StimulusPeriod__ms * Rig.SetupGet().Rate / 1000.0 / Rig.BufferFramesGet();
    // The calculator's settle time and history (at most a few seconds), then
    // the periods twice over.
    const uint32_t stepsMax =
        Setup.StepsMax > 0
            ? Setup.StepsMax
            : uint32_t(std::ceil(6000.0 * Rig.SetupGet().Rate / 1000.0 / Rig.BufferFramesGet() +
                                 2 * (Setup.Periods + 2) * std::max(1.0, period__steps)));
    Task->Run();
    const uint64_t start = Rig.StepCountGet();
    // The acquisitions, the correlation and the caller's callback all happen inside this call,
    // driven by the processor's flushes.
    const bool ended = Rig.StepsRunUntil([&] { return !Task->IsRunningGet(); }, stepsMax);
    Result.Steps = Rig.StepCountGet() - start;
    // A stopped stream leaves the calculator outdated: what counts is its
    // state while the statement ran.
    if (Result.CalculatorState.empty())
      Result.CalculatorState = kyxRigMeasurePeriodic_CalculatorStateName(Task->msdcDelaysGet());
    // The calculator's state has been noted by now; Stop has to come after that, as stopping the
    // stream would change it.
    if (!ended) {
      Result.Status = "stalled";
      Task->Stop();
    } else {
      Result.Status = Task->IsFailedGet() ? "failed" : "done";
    }
    // The state names of all statements are collected whatever the outcome, but an undone
    // statement only turns "done" into "failed" and leaves "stalled" as it is.
    for (int32_t i = 0; TkyxMediaServerTask_Statement* s = Task->StatementByIndexGet(i); ++i) {
      Result.Statements.push_back(
          EnumNameGet(TypeInfo<TkyxMediaServerTask_Statement::tState>(), int64_t(s->StateGet())));
      if (!s->IsDoneGet() && Result.Status == "done") Result.Status = "failed";
    }
    // Comes after the other outcomes and replaces any of them.
    if (Task->IsCancelledGet()) Result.Status = "cancelled";
    Rig.Serve();
  }

  // The processor's flush (the activity calls it first while it runs): each
  // acquisition new since the last flush goes through the correlator.
  void Flushed(TObject*) {
    // XCorr stays null until the activity's DoStart has set up the correlator, so flushes before
    // that are ignored.
    if (Activity == nullptr || !Activity->IsRunning() || !XCorr) return;
    TkyxDataSlotVectorOfDouble* slot = nullptr;
    TkyxMediaStreamSink_BufferClient_RTA* processor = Task->ProcessorGet();
    // The slot is there only once ChannelBuffersBind has asked for it, so a missing buffer set or
    // slot simply means nothing to read yet.
    if (processor->BuffersGet() == nullptr ||
        !processor->BuffersGet()->SlotGetCheck(Setup.Channel, BufferClient_RTA::dsbskAcquision, slot) || slot == nullptr)
      return;
    // The slot's end position serves as its identity: a flush that finds the same end as before
    // has no new acquisition.
    const int64_t end = slot->TSUpdated();
    // A slot of the wrong length is passed over without moving AcquisitionEndLast, so the same end
    // position is still accepted later if the length then fits.
    if (end <= AcquisitionEndLast || slot->Dimention() != Result.StimulusSamples) return;
    AcquisitionEndLast = end;
    XCorr->Process(slot);
    TkyxRigMeasurePeriodicAcquisition a;
    // The end position less the length gives the first sample: an end of 52800 with 4800 samples
    // gives 48000.
    a.Position = end - slot->Dimention();
    a.Delay = XCorr->Delay();
    a.DelayFullRange = XCorr->DelayFullRange();
    Result.Acquisitions.push_back(a);
    if (OnAcquisition) OnAcquisition(a);
    // Comes last because it may complete the statement; by then the acquisition is stored and the
    // caller has heard of it. If the callback throws, this step is not reached.
    Activity->AcquisitionDone();
  }

  // The analysed channel's acquisition slot exists only once asked for.
  void ChannelBuffersBind(TObject*, int32_t AChannelIndex, uint16_t, BufferClient_RTA::_tChannelBuffers* ABuffers) {
    if (AChannelIndex == Setup.Channel) ABuffers->SlotGetForce(BufferClient_RTA::dsbskAcquision);
  }

  void StatementRun(TkyxMediaServerTask_Statement* AStatement) { Activity->Start(Task, AStatement); }

  // The activity ends with its statement.
  void StatementChanged(TObject*, TkyxMediaServerTask_Statement* AStatement) {
    // Only the statement the activity was started for may end it.
    if (!Activity->IsRunning() || Activity->StatementGet() != AStatement) return;
    if (AStatement->IsDoneGet() || AStatement->IsFailedGet() ||
        AStatement->StateGet() == TkyxMediaServerTask_Statement::mstssCancelled) {
      // Noted before the cancel, while the stream still runs. Once this is filled, Run finds it
      // not empty and keeps it instead of the later state.
      Result.CalculatorState = kyxRigMeasurePeriodic_CalculatorStateName(Task->msdcDelaysGet());
      Activity->Cancel();
    }
  }

  TkyxRigMeasure& Rig;
  TkyxRigMeasurePeriodicSetup Setup;
  // A copy held by the run, possibly empty, so it is tested before each call.
  std::function<void(const TkyxRigMeasurePeriodicAcquisition&)> OnAcquisition;
  std::unique_ptr<TComponent> Owner;
  TkyxMediaServerTask_RTA_Measurement* Task = nullptr;
  TkyxRigMeasurePeriodicActivity* Activity = nullptr;
  IRef<IkyxVectorOfDouble> Stimulus;
  MediaServerTask_RTA_Measurement::_tXCorr* XCorr = nullptr;
  // Starts below any stream position, so even an acquisition ending at 0 would count as new.
  int64_t AcquisitionEndLast = -1;
  TkyxRigMeasurePeriodicResult Result;
};

void TkyxRigMeasurePeriodicActivity::DoStart() {
  // Setting XCorr opens the way for Flushed. The correlator must have its stimulus before the
  // first acquisition is scheduled, and scheduling starts only in a later flush.
  FRun->XCorr = TaskGet()->XCorrGet(FRun->Setup.Channel);
  FRun->XCorr->Setup(FRun->Stimulus, true);
  ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxRigMeasurePeriodicActivity::CalculatorReadyAwait));
}

void TkyxRigMeasurePeriodicActivity::CalculatorReadyAwait(TObject*) {
  TkyxMediaStreamRTADelayCalculator* calculator = TaskGet()->msdcDelaysGet();
  // An inactive calculator is not waited for. As this handler is itself called from a flush, even
  // a ready calculator delays the start by one flush.
  if (calculator->ActiveGet() && !calculator->IsReady()) {
    ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxRigMeasurePeriodicActivity::CalculatorReadyAwait));
    return;
  }
  const double period = FRun->Result.StimulusPeriod__ms;
  // The stimulus period is passed for both durations and Periods as the count, so the scheduler
  // works with the same window as the trigger set up in Prepare.
  SchedulerGet()->AcquisitionSetup(0, period, period, FRun->Setup.Periods, 0);
  SchedulerGet()->AcquisitionsRun(this, 0,
                                  _tOnTriggered::Of(this, &TkyxRigMeasurePeriodicActivity::TriggerExpired));
}

bool TkyxRigMeasurePeriodicActivity::AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t) {
  TkyxMediaStreamRTADelayCalculator* calculator = TaskGet()->msdcDelaysGet();
  // Taken before the scheduler is called, so the count tells whether the calculator was ready when
  // the acquisition was placed, not afterwards.
  const bool ready = !calculator->ActiveGet() || calculator->IsReady();
  const TkyxMeasurement_AcquisitionScheduler::_tAcquisitionScheduleResult result =
      SchedulerGet()->AcquisitionSchedule(this, 0, AArgs, 1);
  // Only an acquisition really scheduled is counted. The return value is wider: every outcome but
  // asrUnexpected gives true.
  if (result == TkyxMeasurement_AcquisitionScheduler::asrScheduled) {
    ++FRun->Result.Schedules;
    if (ready) ++FRun->Result.SchedulesCalculatorReady;
  }
  return result != TkyxMeasurement_AcquisitionScheduler::asrUnexpected;
}

void TkyxRigMeasurePeriodicActivity::AcquisitionDone() {
  // The notification below may schedule the next acquisition by itself, without passing through
  // AcquisionSchedule. Comparing the counter before and after shows it: a rise from 1 to 2 adds
  // one to Schedules.
  const int32_t scheduledBefore = SchedulerGet()->StateDataGet(0).AcquisitionsScheduled;
  TkyxMediaStreamRTADelayCalculator* calculator = TaskGet()->msdcDelaysGet();
  const bool ready = !calculator->ActiveGet() || calculator->IsReady();
  SchedulerGet()->AcquisitionDoneNotify(this, 0);
  const TkyxMeasurement_AcquisitionScheduler::_tStateData& state = SchedulerGet()->StateDataGet(0);
  if (state.AcquisitionsScheduled > scheduledBefore) {
    ++FRun->Result.Schedules;
    if (ready) ++FRun->Result.SchedulesCalculatorReady;
  }
  // With 8 acquisitions expected, the eighth one done completes the statement. The pending test
  // keeps Complete from being called again while an earlier completion is still under way.
  if (state.AcquisitionsDone >= state.AcquisitionsExpected() && !IsCompletePending()) Complete(true, true);
}

void TkyxRigMeasurePeriodicActivity::TriggerExpired(TkyxMediaStream_RTAEventBase*,
                                                    const TkyxMediaStream_RTAEventArgs&) {
  // An expiry is only counted: it neither completes the statement nor marks an acquisition as
  // done, so a run that never reaches its expected count ends through the step budget.
  ++FRun->Result.Expired;
}

}  // namespace

TkyxRigMeasurePeriodicResult kyxRigMeasure_PeriodicRun(
    TkyxRigMeasure& ARig, const TkyxRigMeasurePeriodicSetup& ASetup,
    const std::function<void(const TkyxRigMeasurePeriodicAcquisition&)>& AOnAcquisition) {
  // An exception from Prepare, Run or the callback passes through here after the run's destructor
  // has stopped and detached the task, so the rig is left without it.
  return kyxRigMeasure_TaskRun<TkyxRigMeasurePeriodicRun>(ARig, ASetup, AOnAcquisition);
}

}  // namespace kyx
