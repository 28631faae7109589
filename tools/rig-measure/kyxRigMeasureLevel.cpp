/*
 * Plays a sine through the rig and reads the level of one input channel, with everything the
 * measurement needs held in a run object that lives for one call. Prepare checks the set-up, makes
 * the task and ties its statement to an activity; Run then steps the rig until the task stops or
 * the step budget is spent. The statement's handler starts the activity, which waits on processor
 * flushes for the delay calculator and writes its readouts straight into the run's Result. Prepare
 * must come before Run, and the activity must be freed before the run's members go.
 */
#include "tools/rig-measure/kyxRigMeasureLevel.h"

#include <cmath>
#include <memory>

#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "tools/rig-measure/kyxRigMeasureTaskRun.h"

namespace kyx {

namespace {

// The level series of the rig: it starts once the task's delay calculator
// is ready (the scheduler places acquisitions through it) and keeps the
// level read after each acquisition.
class TkyxRigMeasureLevelActivity : public TkyxMeasurement_SignalLevel {
public:
  TkyxRigMeasureLevelActivity(const TkyxRigMeasureLevelSetup& ASetup, TkyxRigMeasureLevelResult& AResult)
      : TkyxMeasurement_SignalLevel(ASetup.Frequency, ASetup.Channel, ASetup.Measurements,
                                    ASetup.AcquisitionTimeWindow__ms, ASetup.AcquisitionsPerItem,
                                    ASetup.Headroom_Pretriggering__ms, ASetup.Headroom_Holdoff__ms),
        FResult(AResult) {}

  // With a calculator that is ready already the series starts at once; otherwise the start moves
  // to a later flush, so a return from here does not mean that the series runs.
  void DoStart() override {
    if (CalculatorReady())
      TkyxMeasurement_SignalLevel::DoStart();
    else
      ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxRigMeasureLevelActivity::CalculatorReadyAwait));
  }

protected:
  void DataProcess() override {
    TkyxMeasurement_SignalLevel::_tMeasurement m;
    LevelReadoutsGet(m);
    // Each readout replaces the one before, so the result ends up with the last acquisition's
    // level and not an average; only the count adds up.
    FResult.RMS = m.RMS;
    FResult.DC = m.DC;
    FResult.PeakAbs = m.PeakAbs;
    ++FResult.Acquisitions;
  }

private:
  // A calculator that is not active counts as ready: waiting for it would hold the series back
  // until the step budget ran out.
  bool CalculatorReady() const {
    TkyxMediaStreamRTADelayCalculator* calculator = TaskGet()->msdcDelaysGet();
    return !calculator->ActiveGet() || calculator->IsReady();
  }
  // One-shot flush handler, installed again on every flush until the
  // calculator is ready.
  void CalculatorReadyAwait(TObject*) {
    if (!CalculatorReady())
      ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxRigMeasureLevelActivity::CalculatorReadyAwait));
    else
      TkyxMeasurement_SignalLevel::DoStart();
  }

  // Refers to the run's own Result, so the activity must not outlive the run.
  TkyxRigMeasureLevelResult& FResult;
};

// One run: the task, its statement and activity.
class TkyxRigMeasureLevelRun : public TObject {
public:
  TkyxRigMeasureLevelRun(TkyxRigMeasure& ARig, const TkyxRigMeasureLevelSetup& ASetup) : Rig(ARig), Setup(ASetup) {}
  // The destructor's body runs before the members are destroyed, so the activity can still write
  // to Result while the task is being stopped. After a throw in Prepare, Task and Activity may
  // still be null, which the shared end accepts.
  ~TkyxRigMeasureLevelRun() override { kyxRigMeasure_TaskRunEnd(Rig, Task, Activity, Owner); }

  void Prepare() {
    const double rate = Rig.SetupGet().Rate;
    // The checks come before anything is made, so a bad set-up leaves no task to detach. They are
    // written as negated comparisons because every comparison with NaN is false: a NaN frequency
    // fails "> 0" and is refused.
    if (!(Setup.Frequency > 0) || !(Setup.Frequency < rate / 2))
      throw EkyxRigMeasureError("The sine's frequency must lie above 0 and below half the rate");
    if (!(Setup.Volume >= 0) || !(Setup.Volume <= 1))
      throw EkyxRigMeasureError("The generator volume must lie from 0 to 1");
    // The test for a negative channel comes first, as the cast would turn -1 into a huge unsigned
    // number.
    if (Setup.Channel < 0 || uint32_t(Setup.Channel) >= Rig.SetupGet().Channels)
      throw EkyxRigMeasureError("The measured channel is not one of the rig's");
    if (Setup.Measurements < 1 || Setup.AcquisitionsPerItem < 1)
      throw EkyxRigMeasureError("A level measurement takes at least one item of one acquisition");
    if (!(Setup.AcquisitionTimeWindow__ms > 0) || !(Setup.Headroom_Pretriggering__ms >= 0) ||
        !(Setup.Headroom_Holdoff__ms >= 0))
      throw EkyxRigMeasureError("The window must be above 0 ms and the headrooms not below 0 ms");
    Owner = std::make_unique<TComponent>(nullptr);
    Task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA_Measurement>(Owner.get(), "mstRig",
                                                                                            Rig.ManagerGet());
    Rig.TaskAttach(Task);
    TkyxMediaStreamSink_BufferClient_RTA* processor = Task->ProcessorGet();
    // For example, 480 frames at 48000 Hz give 10 ms; 16 frames give 0.33 ms, which rounds to 0
    // and is raised to 1.
    processor->FlushInterval__msSet(kyxRigMeasure_FlushInterval__ms(Rig));
    // Silent until the series plays it; the series sets up the sine.
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = Task->StimulusGet();
    stimulus->ActiveSet(false);
    stimulus->VolumeSet(Setup.Volume);

    // Made before the two handlers are installed, since StatementRun and StatementChanged use
    // Activity without a null test.
    Activity = Create<TkyxRigMeasureLevelActivity>(Setup, Result);
    TkyxMediaServerTask_Statement* statement = Task->StatementsGet()->Add();
    statement->OnRunSet(TkyxMediaServerTask_Statement::TNotifyEvent::Of(this, &TkyxRigMeasureLevelRun::StatementRun));
    Task->OnStatementSet(
        TkyxMediaServerTask_RTA::_tNotifyStatementProc::Of(this, &TkyxRigMeasureLevelRun::StatementChanged));
  }

  void Run() {
    const double rate = Rig.SetupGet().Rate;
    // The calculator's settle time and history (at most a few seconds),
    // then every acquisition of every item twice over, each a period of
    // the window and both headrooms (rounded up to the sine's grid).
    const double item__ms = Setup.AcquisitionsPerItem *
                            (Setup.AcquisitionTimeWindow__ms + Setup.Headroom_Pretriggering__ms +
                             Setup.Headroom_Holdoff__ms + 1000.0 / Setup.Frequency);
    // With the default set-up an item takes 7 * (125 + 2 + 5 + 1) = 931 ms, so the budget is 6000
    // + 2 * 931 = 7862 ms; at 48000 Hz and 480 frames a buffer that is 786.2, rounded up to 787
    // steps.
    const uint32_t stepsMax =
        Setup.StepsMax > 0
            ? Setup.StepsMax
            : uint32_t(std::ceil((6000.0 + 2 * Setup.Measurements * item__ms) * rate / 1000.0 / Rig.BufferFramesGet()));
    Task->Run();
    const uint64_t start = Rig.StepCountGet();
    const bool ended = Rig.StepsRunUntil([&] { return !Task->IsRunningGet(); }, stepsMax);
    // A difference, because the rig's counter may already hold steps from earlier runs.
    Result.Steps = Rig.StepCountGet() - start;
    if (!ended) {
      Result.Status = "stalled";
      Task->Stop();
    } else {
      Result.Status = Task->IsFailedGet() ? "failed" : "done";
    }
    // A task may end without failing and still leave a statement undone, which turns "done" into
    // "failed". "stalled" is kept, as only "done" is replaced here.
    for (int32_t i = 0; TkyxMediaServerTask_Statement* s = Task->StatementByIndexGet(i); ++i)
      if (!s->IsDoneGet() && Result.Status == "done") Result.Status = "failed";
    // Tested last, so a cancelled task replaces whichever status was set above.
    if (Task->IsCancelledGet()) Result.Status = "cancelled";
    Rig.Serve();
    // These two are read from the activity itself, so they must be fetched here, before the run's
    // destructor frees it.
    Result.LevelOK = Activity->IsLevelOK();
    Result.PeakAbsHold_percents = Activity->PeakAbsHold_percentsGet();
  }

  void StatementRun(TkyxMediaServerTask_Statement* AStatement) { Activity->Start(Task, AStatement); }

  // The activity ends with its statement.
  void StatementChanged(TObject*, TkyxMediaServerTask_Statement* AStatement) {
    // Changes of another statement, or ones that come while the activity is not running, must not
    // cancel it.
    if (!Activity->IsRunning() || Activity->StatementGet() != AStatement) return;
    if (AStatement->IsDoneGet() || AStatement->IsFailedGet() ||
        AStatement->StateGet() == TkyxMediaServerTask_Statement::mstssCancelled)
      Activity->Cancel();
  }

  TkyxRigMeasure& Rig;
  TkyxRigMeasureLevelSetup Setup;
  std::unique_ptr<TComponent> Owner;
  TkyxMediaServerTask_RTA_Measurement* Task = nullptr;
  // Owned by the run and freed in its destructor through kyxRigMeasure_TaskRunEnd, whereas Task
  // belongs to Owner.
  TkyxRigMeasureLevelActivity* Activity = nullptr;
  TkyxRigMeasureLevelResult Result;
};

}  // namespace

TkyxRigMeasureLevelResult kyxRigMeasure_LevelRun(TkyxRigMeasure& ARig, const TkyxRigMeasureLevelSetup& ASetup) {
  // The result is copied out before the run's destructor stops and frees the task, so nothing that
  // happens during that clean-up reaches the caller.
  return kyxRigMeasure_TaskRun<TkyxRigMeasureLevelRun>(ARig, ASetup);
}

}  // namespace kyx
