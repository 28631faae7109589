// Task activities and the acquisition scheduler on a measurement task with
// its own controller, processor and stimulus but no endpoints: the task runs
// on the media-server thread without streams, the borrowed events are raised
// from their sources and pumped through the task's queue, the processor's
// flush is called by hand and, where the scheduler needs it, the
// processor's stream is made active by the framework's notifications.

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx {
namespace {

using TMsActvTask = TkyxMediaServerTask_RTA_Measurement;
using TMsActvOnTriggered = TkyxMediaStream_RTAEventBase::_tOnTriggered;
using TMsActvScheduler = TkyxMeasurement_AcquisitionScheduler;
using TMsActvStatement = TkyxMediaServerTask_Statement;

// The tests' handlers: each writes one line into the log.
class MsActvProbe : public TObject {
public:
  // Tests compare whole runs of entries, so both the text and the order of the lines matter. An
  // entry added to a handler changes the expected lists of the tests that reach it.
  std::vector<std::string> Log;
  // Run inside Expired once it has written its line.
  std::function<void()> ExpiredHook;
  // These flags make the handlers misbehave on request. They stay set until cleared, so one flag
  // can make a handler raise on several flushes in a row.
  bool FlushRaise = false;
  bool FlushFinishes = false;
  bool FlushSingleRaise = false;
  bool DoneRaise = false;
  // Started by the statement's OnRun.
  TkyxMeasurement_TaskActivity* Activity = nullptr;
  // Passed to Activity->Start when the statement runs; it is the fixture's own task, not owned
  // here.
  TMsActvTask* Task = nullptr;

  void Write(const std::string& AEntry) { Log.push_back(AEntry); }

  void TaskPeriodDone(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Write("task:period " + std::to_string(AArgs.Position));
  }
  void PeriodDone(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Write("activity:period " + std::to_string(AArgs.Position));
  }
  void OtherPeriodDone(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs&) {
    Write("activity:other period");
  }
  void Started(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Write("activity:started " + std::to_string(AArgs.Position));
  }
  void Expired(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs&) {
    Write("activity:expired");
    if (ExpiredHook) ExpiredHook();
  }
  void Finished(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs&) { Write("activity:finished"); }

  void Flush(TObject*) {
    Write("flush");
    // Finish comes before the raise. With both flags set, the exception leaves a handler whose
    // activity has already given back its events, and one test depends on that order.
    if (FlushFinishes) Activity->Finish();
    if (FlushRaise) throw Exception("flush failed");
  }
  void FlushSingle(TObject*) {
    Write("flush single");
    if (FlushSingleRaise) throw Exception("one-shot failed");
  }

  void StatementRun(TMsActvStatement* AStatement) {
    Write("statement:run");
    // Without an activity the handler only logs. With one, the activity starts inside the task's
    // Run and gets the statement it has to mark later.
    if (Activity != nullptr) Activity->Start(Task, AStatement);
  }
  void StatementDone(TMsActvStatement*) {
    Write("statement:done");
    if (DoneRaise) throw Exception("done failed");
  }
  void StatementFail(TMsActvStatement*) { Write("statement:fail"); }

  void StimulusChanged(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    // Other properties, such as the repeat count, also change when the stimulus is set up.
    // Filtering them out lets a test count switches on and off: a restart gives two entries, off
    // and on.
    if (APropertyName == "Active") Write("stimulus:Active");
  }
  void PropertiesChanged(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    Write("properties:" + APropertyName);
  }

  // Binds the handler to this probe. Two events made from the same method compare equal, which the
  // tests use to recognise a handler that was saved and put back.
  TMsActvOnTriggered Of(void (MsActvProbe::*AMethod)(TkyxMediaStream_RTAEventBase*,
                                                     const TkyxMediaStream_RTAEventArgs&)) {
    return TMsActvOnTriggered::Of(this, AMethod);
  }
  // Swapping empties the log while handing it out, so each expectation covers just the entries
  // since the previous Take. Tests also call it and drop the result to discard set-up noise.
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    result.swap(Log);
    return result;
  }
};

// An activity whose steps write into the probe's log; with UseScheduler its
// AcquisionSchedule hands each period to the scheduler's index 0.
class MsActvActivity : public TkyxMeasurement_TaskActivityContinuousBase {
public:
  explicit MsActvActivity(MsActvProbe* AProbe) : TkyxMeasurement_TaskActivityContinuousBase(1), FProbe(AProbe) {}

  bool UseScheduler = false;
  bool DoneOnFinished = false;
  std::function<void()> OnDoStart;
  std::vector<TMsActvScheduler::_tAcquisitionScheduleResult> Results;

  // Logs before deciding, so the entry appears whichever path is taken. The second number is the
  // period count handed in by the base class: the tests see 0 for periods of a StimulusRun and 1
  // for the start of a StimulusRestart.
  bool AcquisionSchedule(const TkyxMediaStream_RTAEventArgs& AArgs, int32_t APeriodCount) override {
    FProbe->Write("schedule " + std::to_string(AArgs.Position) + "," + std::to_string(APeriodCount));
    if (!UseScheduler) return TkyxMeasurement_TaskActivityContinuousBase::AcquisionSchedule(AArgs, APeriodCount);
    // The scheduler gets a fixed count of 1, not APeriodCount, so one event asks for one
    // acquisition.
    const auto result = SchedulerGet()->AcquisitionSchedule(this, 0, AArgs, 1);
    Results.push_back(result);
    // Both other results, asrQueue and asrUnexpected, come back as false because the trigger was
    // not set up in this call. Results keeps the exact value for the tests.
    return result == TMsActvScheduler::asrScheduled;
  }
  bool IsDoneOnGeneratorFinished() override { return DoneOnFinished; }
  void DoStart() override {
    FProbe->Write("DoStart");
    // The hook runs after the entry is written, so a start that raises still leaves "DoStart" in
    // the log.
    if (OnDoStart) OnDoStart();
  }
  void DoStop() override { FProbe->Write("DoStop"); }
  void LogDetailsGetInternal(std::string& ADetails) const override { ADetails = "window 50 ms"; }

private:
  MsActvProbe* FProbe;
};

// Holds one probe and one activity per test around the task, stimulus and processor made by the
// base fixture. The activity is left idle: a test starts it directly, or through a statement added
// by StatementAdd.
class MsActvFixture : public MeasurementTaskRun {
protected:
  void SetUp() override {
    TaskMake();
    FStimulus->PeriodDuration__msSet(100);
    // The probe has to exist before the activity, which keeps a plain pointer to it and writes to
    // it until it is gone.
    FProbe.reset(Create<MsActvProbe>());
    FProbe->Task = FTask;
    FActivity.reset(Create<MsActvActivity>(FProbe.get()));
    // The processor itself stays inactive until the task or an activity
    // activates it.
    ProcessorStreamStart();
    // From here on, exceptions reported by the application land in FRecorder, where tests read
    // their messages instead of having them thrown.
    ExceptionsRecord();
  }
  void TearDown() override {
    // The stop's last flush reaches the probe's handler too.
    FProbe->FlushRaise = FProbe->FlushFinishes = FProbe->FlushSingleRaise = FProbe->DoneRaise = false;
    // Cancel accepts an idle activity, so tests that already finished need no special case. It has
    // to come before the activity is freed, because destroying a running one fails an assertion
    // and ends the process.
    FActivity->Cancel();
    if (FTask->IsRunningGet()) FTask->Stop();
    TaskFree(FActivity);
  }

  void Run() {
    FTask->Run();
    // ASSERT_TRUE returns from this helper only. A task that is not executing marks the test as
    // failed, yet the caller's next lines still run.
    ASSERT_TRUE(FTask->IsExecutingGet());
  }
  // A task with one statement whose OnRun starts the activity.
  TMsActvStatement* StatementAdd() {
    TMsActvStatement* statement = FTask->StatementsGet()->Add();
    statement->OnRunSet(TMsActvStatement::TNotifyEvent::Of(FProbe.get(), &MsActvProbe::StatementRun));
    statement->OnDoneSet(TMsActvStatement::TNotifyEvent::Of(FProbe.get(), &MsActvProbe::StatementDone));
    statement->OnFailSet(TMsActvStatement::TNotifyEvent::Of(FProbe.get(), &MsActvProbe::StatementFail));
    // Setting the probe's activity is what makes StatementRun start it. Tests that use a statement
    // therefore call Run and not Start, as a second Start on a running activity raises.
    FProbe->Activity = FActivity.get();
    return statement;
  }
  // Raises ASource at APosition and delivers it on this thread.
  void Fire(TkyxMediaStream_RTAEventSource* ASource, int64_t APosition) {
    MeasurementTaskEventFire(FTask, ASource, APosition);
  }
  // Reads the trigger in the processor's own properties, not the one in the activity's working
  // copy, so checks through it show what really reached the processor.
  TkyxMediaStreamTriggerProperties* Trigger() const { return FProcessor->PropertiesGet()->TriggerGet(); }
  TMsActvOnTriggered TaskHandler(int32_t AEntry) const {
    // The order has to match the activity's rtaei indexes: 0 started, 1 trigger expired, 2 period
    // done, 3 finished. AEntry must lie in 0 to 3.
    TkyxMediaStream_RTAEventSource* sources[] = {FStimulus->StartedGet(), FProcessor->TriggerExpiredGet(),
                                                 FStimulus->PeriodDoneGet(), FStimulus->FinishedGet()};
    return FTask->OnrtaeEventTriggeredBySourceGet(sources[AEntry]);
  }

  std::unique_ptr<MsActvProbe> FProbe;
  std::unique_ptr<MsActvActivity> FActivity;
};

// --- Lifecycle ---------------------------------------------------------------------------

TEST_F(MsActvFixture, StartBorrowsTheEventsAndTheFlushAndFinishGivesThemBack) {
  const TMsActvOnTriggered taskPeriodDone = FProbe->Of(&MsActvProbe::TaskPeriodDone);
  const TNotifyEvent flush = TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush);
  // Set before Start, so that there is a task handler to save. The other three events stay empty,
  // which covers both cases when they are given back.
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(taskPeriodDone);
  FProcessor->OnFlushSet(flush);
  ASSERT_FALSE(FProcessor->ActiveGet());

  FActivity->Start(FTask, nullptr);
  EXPECT_TRUE(FActivity->IsRunning());
  EXPECT_FALSE(FActivity->IsAborted());
  EXPECT_EQ(FActivity->TaskGet(), FTask);
  EXPECT_TRUE(FProcessor->ActiveGet());
  // Start puts the activity's own flush in place of the processor's and keeps the former one as
  // Default, to be called from there and restored by Finish.
  EXPECT_FALSE(FProcessor->OnFlushGet() == flush);
  EXPECT_TRUE(FActivity->ProcessorFlushGet().Default == flush);
  for (int32_t entry = 0; entry < TkyxMeasurement_TaskActivity::rtaHandlersCount; ++entry) {
    SCOPED_TRACE(entry);
    EXPECT_TRUE(TaskHandler(entry).Assigned());
    // Data is the object a handler is bound to. All four events now lead to the activity,
    // including those for which the task had no handler.
    EXPECT_EQ(TaskHandler(entry).Data(), FActivity.get());
  }
  EXPECT_TRUE(FActivity->rtaHandlerGet(TkyxMeasurement_TaskActivity::rtaeiGeneratorPeriodDone).Saved == taskPeriodDone);
  // A refused second Start must also leave the log alone: the list checked further down holds a
  // single DoStart.
  EXPECT_THROW(FActivity->Start(FTask, nullptr), EAssertionFailed);

  FActivity->Finish();
  EXPECT_FALSE(FActivity->IsRunning());
  EXPECT_EQ(FActivity->TaskGet(), nullptr);
  EXPECT_TRUE(FProcessor->OnFlushGet() == flush);
  EXPECT_TRUE(TaskHandler(TkyxMeasurement_TaskActivity::rtaeiGeneratorPeriodDone) == taskPeriodDone);
  // Entries 0, 1 and 3 had no task handler before Start, so giving back means leaving them empty.
  // Entry 2 is the period event checked above.
  for (int32_t entry : {0, 1, 3}) {
    SCOPED_TRACE(entry);
    EXPECT_FALSE(TaskHandler(entry).Assigned());
  }
  // The activity's own table is emptied too, so nothing from this run can be called or restored in
  // the next one.
  for (int32_t entry = 0; entry < TkyxMeasurement_TaskActivity::rtaHandlersCount; ++entry) {
    EXPECT_FALSE(FActivity->rtaHandlerGet(entry).Saved.Assigned());
    EXPECT_FALSE(FActivity->rtaHandlerGet(entry).Handler.Assigned());
  }
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"DoStart", "DoStop"}));

  // Idle: Finish is a contract violation, Cancel does nothing.
  EXPECT_THROW(FActivity->Finish(), EAssertionFailed);
  FActivity->Cancel();
  EXPECT_THROW(FActivity->Start(nullptr, nullptr), EAssertionFailed);
  // The valid entries are 0 to 3, so 4 is the first index out of range.
  EXPECT_THROW(FActivity->rtaHandlerGet(4), ERangeError);
}

// By the time DoStart is called the events and the flush are already borrowed. A raise there has
// to undo all of it before the exception reaches the caller.
TEST_F(MsActvFixture, ADoStartThatRaisesLeavesTheActivityIdleAndAborted) {
  const TMsActvOnTriggered taskPeriodDone = FProbe->Of(&MsActvProbe::TaskPeriodDone);
  const TNotifyEvent flush = TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush);
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(taskPeriodDone);
  FProcessor->OnFlushSet(flush);
  FActivity->OnDoStart = [] { throw Exception("no start"); };

  EXPECT_THROW(FActivity->Start(FTask, nullptr), Exception);
  EXPECT_FALSE(FActivity->IsRunning());
  EXPECT_TRUE(FActivity->IsAborted());
  EXPECT_TRUE(FProcessor->OnFlushGet() == flush);
  EXPECT_TRUE(TaskHandler(TkyxMeasurement_TaskActivity::rtaeiGeneratorPeriodDone) == taskPeriodDone);
  EXPECT_FALSE(TaskHandler(TkyxMeasurement_TaskActivity::rtaeiGeneratorStarted).Assigned());
  // DoStop belongs to a start that completed.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"DoStart"}));

  // An empty hook lets DoStart succeed. The activity can be started again after the failure, and
  // the new start clears the aborted state.
  FActivity->OnDoStart = nullptr;
  FActivity->Start(FTask, nullptr);
  EXPECT_FALSE(FActivity->IsAborted());
}

TEST_F(MsActvFixture, ATaskWithoutProcessorOrStimulusIsRefusedAndTheActivityStaysIdle) {
  struct Row {
    const char* Name;
    bool Processor;
    bool Stimulus;
  };
  const std::vector<Row> rows = {
      {"no processor", false, true},
      {"no stimulus", true, false},
      {"neither", false, false},
  };
  const TNotifyEvent flush = TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush);
  FProcessor->OnFlushSet(flush);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Each row sets both parts anew, so no row depends on what the one before it removed.
    FTask->ProcessorSet(row.Processor ? FProcessor : nullptr);
    FTask->StimulusSet(row.Stimulus ? FStimulus : nullptr);
    EXPECT_THROW(FActivity->Start(FTask, nullptr), EAssertionFailed);
    EXPECT_FALSE(FActivity->IsRunning());
    EXPECT_TRUE(FProcessor->OnFlushGet() == flush);
    // An empty log shows that the refusal comes before DoStart, and the unchanged flush shows that
    // nothing was borrowed yet.
    EXPECT_TRUE(FProbe->Take().empty());
  }
  // Complete again, the same activity starts.
  FTask->ProcessorSet(FProcessor);
  FTask->StimulusSet(FStimulus);
  FActivity->Start(FTask, nullptr);
  EXPECT_TRUE(FActivity->IsRunning());
}

TEST_F(MsActvFixture, DestroyingARunningActivityEndsTheProcess) {
  // In this style the child process runs the test binary again for this one test instead of going
  // on from a fork, which matters in a program with threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  FActivity->Start(FTask, nullptr);
  // Its handlers stay installed on the task: going on would call a freed object.
  EXPECT_DEATH(FActivity.reset(), "Assertion failure");
  // The reset happened in the child process. Here the activity still exists and runs, and TearDown
  // cancels it as usual.
  EXPECT_TRUE(FActivity->IsRunning());
}

TEST_F(MsActvFixture, TheFormsForNoActivityAndTheLogDetails) {
  EXPECT_EQ(TkyxMeasurement_TaskActivity::LogDetailsGetOf(nullptr), "(n/a)");
  EXPECT_FALSE(TkyxMeasurement_TaskActivity::IsRunningOf(nullptr));
  // No activity counts as aborted but not as running, while an existing activity that was never
  // started is not aborted, as checked below.
  EXPECT_TRUE(TkyxMeasurement_TaskActivity::IsAbortedOf(nullptr));
  std::unique_ptr<TkyxMeasurement_TaskActivity> plain(Create<TkyxMeasurement_TaskActivity>());
  EXPECT_EQ(plain->LogDetailsGet(), "");
  EXPECT_FALSE(plain->IsAborted());
  EXPECT_EQ(FActivity->LogDetailsGet(), "window 50 ms");
  // The working copy of the processor's properties carries its own trigger.
  ASSERT_NE(plain->ProcessorPropertiesGet(), nullptr);
  // Both getters return the same object, so a change made through either one is seen by the other.
  EXPECT_EQ(plain->ProcessorPropertiesGet()->TriggerGet(), plain->TriggerPropertiesGet());
}

// --- Borrowed events ---------------------------------------------------------------------

TEST_F(MsActvFixture, EachPeriodServesTheTaskHandlerFirstAndAsksForASchedule) {
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->Of(&MsActvProbe::TaskPeriodDone));
  Run();
  FActivity->Start(FTask, nullptr);
  FActivity->StimulusRun(FProbe->Of(&MsActvProbe::PeriodDone), FProbe->Of(&MsActvProbe::Expired), 3);
  FProbe->Take();

  Fire(FStimulus->PeriodDoneGet(), 4800);
  Fire(FStimulus->PeriodDoneGet(), 9600);
  // For each period the task's saved handler comes first, then the activity's, then the request
  // for a schedule. The count is 0 here because the periods belong to a StimulusRun, not to a
  // restart.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"task:period 4800", "activity:period 4800", "schedule 4800,0",
                                                      "task:period 9600", "activity:period 9600", "schedule 9600,0"}));
  // The base activity's schedule is the task's: the trigger follows the period.
  EXPECT_TRUE(Trigger()->Param_PeriodicGet()->IsInitialDelayValid());

  FActivity->Finish();
  FProbe->Take();
  // After Finish the same event reaches just the task's own handler; neither the activity's
  // handler nor a schedule follows.
  Fire(FStimulus->PeriodDoneGet(), 14400);
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"task:period 14400"}));
}

TEST_F(MsActvFixture, ARestartServesItsStartOnceSchedulesOnePeriodAndExpiresOnce) {
  Run();
  FActivity->Start(FTask, nullptr);
  FActivity->StimulusRestart(FProbe->Of(&MsActvProbe::Started), FProbe->Of(&MsActvProbe::Expired));
  EXPECT_TRUE(FStimulus->ActiveGet());
  // A restart plays one period and sets the trigger for one acquisition, unlike StimulusRun, which
  // takes its repeat count from the caller.
  EXPECT_EQ(FStimulus->RepeatCountGet(), 1);
  EXPECT_EQ(Trigger()->ModeGet(), mstmPeriodic);
  EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodCountGet(), 1);
  FProbe->Take();

  // While the start is pending a period asks for nothing.
  Fire(FStimulus->PeriodDoneGet(), 4800);
  // The first start event calls the handler and asks for a schedule with count 1. The second finds
  // the start already served and leaves no entry; the two expiries behave the same way.
  Fire(FStimulus->StartedGet(), 480);
  Fire(FStimulus->StartedGet(), 960);
  Fire(FProcessor->TriggerExpiredGet(), 9600);
  Fire(FProcessor->TriggerExpiredGet(), 19200);
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"activity:started 480", "schedule 480,1", "activity:expired"}));
}

TEST_F(MsActvFixture, AnExpiryHandlerThatRestartsTheStimulusStaysInstalled) {
  Run();
  FActivity->Start(FTask, nullptr);
  const TMsActvOnTriggered started = FProbe->Of(&MsActvProbe::Started);
  const TMsActvOnTriggered expired = FProbe->Of(&MsActvProbe::Expired);
  // The handler installs itself again from inside its own call. If the activity cleared the entry
  // after calling the handler, it would wipe out the new one and the second expiry would be lost.
  FProbe->ExpiredHook = [&] { FActivity->StimulusRestart(started, expired); };
  FActivity->StimulusRestart(started, expired);
  FProbe->Take();

  Fire(FProcessor->TriggerExpiredGet(), 9600);
  Fire(FProcessor->TriggerExpiredGet(), 19200);
  // Two expiries give two entries here, against one in the test above, because each call arms the
  // next.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"activity:expired", "activity:expired"}));
  EXPECT_TRUE(FActivity->rtaHandlerGet(TkyxMeasurement_TaskActivity::rtaeiTriggerExpired).MatchHandler(expired));
}

TEST_F(MsActvFixture, StimulusRunRestartsOnlyForAnotherCountOrPeriodHandler) {
  PropertyChangeNotificationAddTo(FStimulus,
                                  TkyxPropertyChangeNotifyEvent::Of(FProbe.get(), &MsActvProbe::StimulusChanged));
  FActivity->Start(FTask, nullptr);
  FProbe->Take();
  const TMsActvOnTriggered periodDone = FProbe->Of(&MsActvProbe::PeriodDone);
  const TMsActvOnTriggered other = FProbe->Of(&MsActvProbe::OtherPeriodDone);
  const TMsActvOnTriggered expired = FProbe->Of(&MsActvProbe::Expired);
  FActivity->StimulusRun(periodDone, expired, 3);
  // One entry: the stimulus was off and is switched on, with nothing to stop first.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"stimulus:Active"}));

  struct Row {
    const char* Name;
    TMsActvOnTriggered PeriodDone;
    int32_t RepeatCount;
    size_t ActiveChanges;
  };
  // The rows build on each other, so their order matters. The last one keeps the count of 4 left
  // by the row before and changes just the handler, which shows that the handler alone forces a
  // restart.
  const std::vector<Row> rows = {
      {"same count and handler keep it playing", periodDone, 3, 0},
      {"another count restarts it", periodDone, 4, 2},
      {"another handler restarts it", other, 4, 2},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    FActivity->StimulusRun(row.PeriodDone, expired, row.RepeatCount);
    // Two changes mean off and on again; none means the stimulus kept playing without a gap.
    EXPECT_EQ(FProbe->Take().size(), row.ActiveChanges);
    EXPECT_TRUE(FStimulus->ActiveGet());
    EXPECT_EQ(FStimulus->RepeatCountGet(), row.RepeatCount);
    EXPECT_TRUE(FActivity->rtaHandlerGet(TkyxMeasurement_TaskActivity::rtaeiGeneratorPeriodDone).MatchHandler(row.PeriodDone));
  }
  FActivity->Finish();
  EXPECT_THROW(FActivity->StimulusRun(periodDone, expired, 3), EAssertionFailed);
  EXPECT_THROW(FActivity->StimulusRestart(periodDone, expired), EAssertionFailed);
}

// The new period is the larger of the trigger's current period and its acquisition time, but the
// current period counts only if the trigger was already periodic. With an acquisition of 20 ms,
// 100 stays 100 and 10 becomes 20.
TEST_F(MsActvFixture, TriggerPeriodicResetKeepsTheLongerOfPeriodAndAcquisition) {
  struct Row {
    const char* Name;
    TkyxMediaStreamTriggerMode Mode;
    double Period__ms;  // of a periodic trigger before the reset
    double Expected__ms;
  };
  const std::vector<Row> rows = {
      {"another mode takes the acquisition", mstmRaise, 0, 20},
      {"a longer period stays", mstmPeriodic, 100, 100},
      {"a shorter period gives way to the acquisition", mstmPeriodic, 10, 20},
  };
  FActivity->Start(FTask, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    Trigger()->ModeSet(row.Mode);
    Trigger()->Acquision__msSet(20);
    // The count of 2 and the initial delay differ from what is expected after the reset, so the
    // checks below can tell that both were replaced.
    if (row.Mode == mstmPeriodic) Trigger()->Param_PeriodicGet()->Setup(500, row.Period__ms, 2);
    FActivity->TriggerPeriodicReset(5);
    ASSERT_EQ(Trigger()->ModeGet(), mstmPeriodic);
    EXPECT_DOUBLE_EQ(Trigger()->Param_PeriodicGet()->PeriodDuration__msGet(), row.Expected__ms);
    EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodCountGet(), 5);
    // The reset drops the initial delay: where the first acquisition begins is not known until an
    // event schedules it.
    EXPECT_FALSE(Trigger()->Param_PeriodicGet()->IsInitialDelayValid());
  }
}

TEST_F(MsActvFixture, TheFinishedEventCompletesOnlyWhenTheActivitySaysSo) {
  for (bool doneOnFinished : {false, true}) {
    SCOPED_TRACE(doneOnFinished);
    FActivity->DoneOnFinished = doneOnFinished;
    FActivity->Start(FTask, nullptr);
    FActivity->StimulusRun(FProbe->Of(&MsActvProbe::PeriodDone), FProbe->Of(&MsActvProbe::Expired), 2);
    // The finished handler is set on its own, as StimulusRun takes handlers for the period and the
    // expiry only.
    FActivity->HandlerSet(FProbe->Of(&MsActvProbe::Finished));
    FProbe->Take();
    Fire(FStimulus->FinishedGet(), 9600);
    // The second event leaves no entry, because the finished handler is served once per
    // installation.
    Fire(FStimulus->FinishedGet(), 19200);
    EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"activity:finished"}));
    EXPECT_EQ(FActivity->IsCompletePending(), doneOnFinished);
    // Completing on the finished event also stops the stimulus. Without completion it is left
    // active.
    EXPECT_EQ(FStimulus->ActiveGet(), !doneOnFinished);
    FActivity->Finish();
    EXPECT_FALSE(FActivity->IsCompletePending());
  }
}

// --- Flush and completion ----------------------------------------------------------------

TEST_F(MsActvFixture, CompletionMarksTheStatementOnTheNextFlushAfterItsData) {
  struct Row {
    bool Success;
    bool StimulusStop;
    TMsActvStatement::tState Expected;
    const char* Handler;
  };
  const std::vector<Row> rows = {
      {true, false, TMsActvStatement::mstssDone, "statement:done"},
      {true, true, TMsActvStatement::mstssDone, "statement:done"},
      {false, true, TMsActvStatement::mstssFailed, "statement:fail"},
      {false, false, TMsActvStatement::mstssFailed, "statement:fail"},
  };
  // One statement serves all four rows; each Run starts it again and, through its OnRun, the
  // activity too.
  TMsActvStatement* statement = StatementAdd();
  FProcessor->OnFlushSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush));
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.Success) + std::to_string(row.StimulusStop));
    Run();
    ASSERT_TRUE(FActivity->IsRunning());
    EXPECT_EQ(FActivity->StatementGet(), statement);
    FActivity->StimulusRun(FProbe->Of(&MsActvProbe::PeriodDone), FProbe->Of(&MsActvProbe::Expired), 2);
    FProbe->Take();

    // Complete only notes the outcome. A requested stimulus stop takes effect at once, but the
    // statement keeps running until the next flush, so data already on its way is still handled.
    FActivity->Complete(row.Success, row.StimulusStop);
    EXPECT_TRUE(FActivity->IsCompletePending());
    EXPECT_EQ(FStimulus->ActiveGet(), !row.StimulusStop);
    EXPECT_TRUE(statement->IsRunningGet());

    FProcessor->Flush();
    // The processor's own flush handler runs first and the statement is marked after it, so the
    // last data is processed before done or fail is reported.
    EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"flush", row.Handler}));
    EXPECT_TRUE(statement->IsState(row.Expected));
    EXPECT_FALSE(FActivity->IsCompletePending());
    // The next row's Run starts the activity again, and Start refuses one that is still running.
    FActivity->Finish();
    if (FTask->IsRunningGet()) FTask->Stop();
  }
  EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(MsActvFixture, CompletionWithoutStatementStopsTheTask) {
  Run();
  FActivity->Start(FTask, nullptr);
  FActivity->Complete(true, false);
  // The stop waits for the flush just as a statement's mark does, so the task is still running
  // here.
  EXPECT_TRUE(FTask->IsRunningGet());
  FProcessor->Flush();
  EXPECT_FALSE(FTask->IsRunningGet());
  FActivity->Finish();
  // Nothing to mark and no task to stop.
  EXPECT_THROW(FActivity->Complete(true, false), EAssertionFailed);
}

TEST_F(MsActvFixture, FlushHandlersRunInOrderAndTheOneShotOnce) {
  FProcessor->OnFlushSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush));
  FActivity->Start(FTask, nullptr);
  const TNotifyEvent single = TNotifyEvent::Of(FProbe.get(), &MsActvProbe::FlushSingle);
  FActivity->ProcessorFlushSingleSet(single);
  // While a one-shot is waiting, a second one is refused rather than replacing it, even if it is
  // the same handler.
  EXPECT_THROW(FActivity->ProcessorFlushSingleSet(single), EAssertionFailed);
  FProcessor->Flush();
  FProcessor->Flush();
  // The first flush calls the regular handler and then the one-shot; the second finds the one-shot
  // gone.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"DoStart", "flush", "flush single", "flush"}));
  // Nothing is waiting any more, so this refusal is about the empty handler itself.
  EXPECT_THROW(FActivity->ProcessorFlushSingleSet(TNotifyEvent()), EAssertionFailed);
}

// A raise inside a flush is reported and turned into a failed completion. As with Complete, the
// statement is marked one flush later, while the stimulus stops right away.
TEST_F(MsActvFixture, ARaisingOneShotFailsTheStatementOnTheFollowingFlush) {
  TMsActvStatement* statement = StatementAdd();
  FProcessor->OnFlushSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush));
  Run();
  FActivity->StimulusRun(FProbe->Of(&MsActvProbe::PeriodDone), FProbe->Of(&MsActvProbe::Expired), 2);
  FProbe->FlushSingleRaise = true;
  FActivity->ProcessorFlushSingleSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::FlushSingle));
  FProbe->Take();

  FProcessor->Flush();
  EXPECT_EQ(FRecorder->Messages(), (std::vector<std::string>{"one-shot failed"}));
  EXPECT_TRUE(statement->IsRunningGet());
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_TRUE(FActivity->IsCompletePending());

  FProcessor->Flush();
  EXPECT_TRUE(statement->IsFailedGet());
  // The second flush no longer calls the one-shot, so the failure is marked without a further
  // message.
  EXPECT_EQ(FProbe->Take(), (std::vector<std::string>{"flush", "flush single", "flush", "statement:fail"}));
  EXPECT_EQ(FRecorder->Messages().size(), 1u);
}

// The regular handler raises on the very flush that should mark the statement. The mark must not
// depend on that handler returning normally, or the statement would stay running for ever.
TEST_F(MsActvFixture, AFlushHandlerThatRaisesEveryTimeStillFailsTheStatement) {
  TMsActvStatement* statement = StatementAdd();
  FProcessor->OnFlushSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush));
  Run();
  FProbe->FlushRaise = true;
  FProcessor->Flush();
  EXPECT_TRUE(statement->IsRunningGet());
  FProcessor->Flush();
  EXPECT_TRUE(statement->IsFailedGet());
  EXPECT_EQ(FRecorder->Messages(), (std::vector<std::string>{"flush failed", "flush failed"}));
}

TEST_F(MsActvFixture, ADoneHandlerThatRaisesIsReportedOnceAndTheStatementStaysFailed) {
  TMsActvStatement* statement = StatementAdd();
  Run();
  FProbe->DoneRaise = true;
  FActivity->Complete(true, false);
  // More flushes than needed: the extra ones show that the failure is neither reported again nor
  // left pending.
  for (int32_t i = 0; i < 3; ++i) FProcessor->Flush();
  // The completion was a success, but the raising done handler turns the statement's final state
  // into failed.
  EXPECT_TRUE(statement->IsFailedGet());
  EXPECT_EQ(FRecorder->Messages(), (std::vector<std::string>{"done failed"}));
  EXPECT_FALSE(FActivity->IsCompletePending());
}

// While the activity runs, a raise in the flush is recorded and fails its work. Once it has
// finished there is nothing left to fail, so the exception passes through Flush to whoever called
// it.
TEST_F(MsActvFixture, AnExceptionOnceTheActivityHasFinishedGoesToTheCaller) {
  FProcessor->OnFlushSet(TNotifyEvent::Of(FProbe.get(), &MsActvProbe::Flush));
  // There is no statement here; the probe needs the activity only so that its flush handler can
  // finish it.
  FProbe->Activity = FActivity.get();
  FActivity->Start(FTask, nullptr);
  FProbe->FlushFinishes = true;
  FProbe->FlushRaise = true;
  EXPECT_THROW(FProcessor->Flush(), Exception);
  EXPECT_FALSE(FActivity->IsRunning());
  EXPECT_TRUE(FRecorder->Messages().empty());
}

TEST_F(MsActvFixture, APropertiesUpdateTouchesTheProcessorOnlyWhenItChangedSomething) {
  FActivity->Start(FTask, nullptr);
  PropertyChangeNotificationAddTo(FProcessor->PropertiesGet(),
                                  TkyxPropertyChangeNotifyEvent::Of(FProbe.get(), &MsActvProbe::PropertiesChanged));
  FProbe->Take();
  FActivity->ProcessorPropertiesUpdate([](TkyxMediaStreamRTAProperties* AProps) {
    // Writing back the value just read leaves the copy equal, so no change notification may come
    // from the processor's properties.
    AProps->ScopeTimeWindow__msSet(AProps->ScopeTimeWindow__msGet());
  });
  EXPECT_TRUE(FProbe->Take().empty());
  // A copy left as it was is not written back: what the processor's
  // properties took meanwhile stays.
  FActivity->ProcessorPropertiesUpdate([this](TkyxMediaStreamRTAProperties*) {
    // Writes straight to the processor's properties, past the working copy in the argument. Had
    // the untouched copy been written back, its older value would have replaced the 77.
    FProcessor->PropertiesGet()->IRW_TimeWindow__msSet(77);
  });
  EXPECT_DOUBLE_EQ(FProcessor->PropertiesGet()->IRW_TimeWindow__msGet(), 77);
  // A change of the trigger alone is a change of the properties.
  FActivity->ProcessorPropertiesUpdate([](TkyxMediaStreamRTAProperties* AProps) {
    AProps->TriggerGet()->Acquision__msSet(29);
  });
  EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 29);
  // Drops the entries from the trigger change, so that the next check sees only what the last
  // update caused.
  FProbe->Take();

  FActivity->ProcessorPropertiesUpdate([](TkyxMediaStreamRTAProperties* AProps) {
    AProps->ScopeTimeWindow__msSet(400);
    AProps->TriggerGet()->Acquision__msSet(37);
  });
  EXPECT_FALSE(FProbe->Take().empty());
  EXPECT_DOUBLE_EQ(FProcessor->PropertiesGet()->ScopeTimeWindow__msGet(), 400);
  EXPECT_DOUBLE_EQ(Trigger()->Acquision__msGet(), 37);
  // The processor keeps its own objects.
  EXPECT_NE(FProcessor->PropertiesGet(), FActivity->ProcessorPropertiesGet());

  EXPECT_THROW(FActivity->ProcessorPropertiesUpdate(nullptr), EAssertionFailed);
  FActivity->Finish();
  // The update needs a running activity; after Finish there is no processor to write to.
  EXPECT_THROW(FActivity->ProcessorPropertiesUpdate([](TkyxMediaStreamRTAProperties*) {}), EAssertionFailed);
}

// --- Scheduler ---------------------------------------------------------------------------

TEST(MsActvScheduler, TheExpectedCountMeetsTheMinimumCountAndTotalDuration) {
  struct Row {
    double Duration__ms;
    int32_t CountMin;
    double TotalMin__ms;
    int32_t Expected;
  };
  // The expected count is the larger of CountMin and the total duration divided by the window,
  // rounded up, and never below 1. For 300 ms, a minimum of 2 and 1000 ms in total: 1000 / 300 =
  // 3.33, rounded up to 4, which beats 2.
  const std::vector<Row> rows = {
      {50, 4, 1000, 20},    // Ceil(1000 / 50)
      {2000, 4, 1000, 4},   // the window alone is long enough
      {50, 0, 0, 1},        // at least one
      {300, 2, 1000, 4},    // Ceil(3.33)
      {1000, 7, 1000, 7},   // equal: the count alone
  };
  std::unique_ptr<TMsActvScheduler> scheduler(Create<TMsActvScheduler>(2));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Expected);
    // Every row sets up the same index again, so each setup must replace the count of the one
    // before.
    scheduler->AcquisitionSetup(1, 100, row.Duration__ms, row.CountMin, row.TotalMin__ms);
    const TMsActvScheduler::_tStateData& data = scheduler->StateDataGet(1);
    EXPECT_EQ(data.AcquisitionsExpected(), row.Expected);
    EXPECT_DOUBLE_EQ(scheduler->AcquisitionTimeWindow__msGet(1), row.Duration__ms);
    EXPECT_DOUBLE_EQ(data.StimulusPeriod__ms, 100);
  }
  // Index 0 was never set up: its state stays at zero and setting up index 1 does not touch it. An
  // index of -1 means that no acquisition run is active.
  EXPECT_EQ(scheduler->StateDataGet(0).AcquisitionsExpected(), 0);
  EXPECT_EQ(scheduler->Index_RunningGet(), -1);
  // No window at all cannot meet a total duration.
  EXPECT_THROW(scheduler->AcquisitionSetup(0, 100, 0, 1, 1000), ERangeError);
}

TEST(MsActvScheduler, CapacityAndIndexesAreChecked) {
  EXPECT_THROW(Create<TMsActvScheduler>(0), EAssertionFailed);
  std::unique_ptr<TMsActvScheduler> scheduler(Create<TMsActvScheduler>(2));
  EXPECT_EQ(scheduler->CapacityGet(), 2);
  const TkyxMediaStream_RTAEventArgs args;
  // With a capacity of 2 the valid indexes are 0 and 1, so these are the nearest values outside on
  // either side.
  for (int32_t index : {-1, 2}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(scheduler->AcquisitionSetup(index, 100, 50, 1, 0), ERangeError);
    EXPECT_THROW(scheduler->AcquisitionTimeWindow__msGet(index), ERangeError);
    EXPECT_THROW(scheduler->StateDataGet(index), ERangeError);
    // The activity is null as well, yet the index error is the one raised, so a bad index is
    // reported before the missing activity matters.
    EXPECT_THROW(scheduler->AcquisitionsRun(nullptr, index, TMsActvOnTriggered()), ERangeError);
    EXPECT_THROW(scheduler->AcquisitionSchedule(nullptr, index, args, 1), ERangeError);
    EXPECT_THROW(scheduler->AcquisitionDoneNotify(nullptr, index), ERangeError);
  }
}

// Periods of 100 ms at 48 kHz: period k ends at 48000 + 4800 k; the
// stimulus's signal period is 100 ms, so a period ending at P begins at
// P / 48 − 100 ms on the recording stream (the calculator is off).
class MsActvSchedulerRun : public MsActvFixture {
protected:
  void SetUp() override {
    MsActvFixture::SetUp();
    // Must be set before the first period arrives, or the base class would schedule it and the
    // scheduler would never see it.
    FActivity->UseScheduler = true;
    Run();
    FActivity->Start(FTask, nullptr);
    // A 50 ms window, a minimum of 3 and no total duration give 3 expected acquisitions, which
    // also becomes the stimulus's repeat count.
    Scheduler()->AcquisitionSetup(0, 100, 50, 3, 0);
    Scheduler()->AcquisitionsRun(FActivity.get(), 0, FProbe->Of(&MsActvProbe::Expired));
  }
  TMsActvScheduler* Scheduler() const { return FActivity->SchedulerGet(); }
  // Refers to the scheduler's live state, so each call in a test shows the counters as they are at
  // that moment.
  const TMsActvScheduler::_tStateData& Data() const { return Scheduler()->StateDataGet(0); }
  double InitialDelay__ms() const { return Trigger()->Param_PeriodicGet()->InitialDelay__msGet(); }
};

// One acquisition may be in flight at a time. A period that ends meanwhile waits in the queue
// until AcquisitionDoneNotify passes it on, and its start is counted from the first acquisition
// rather than from its own event.
TEST_F(MsActvSchedulerRun, APeriodThatEndsDuringAnAcquisitionIsQueuedAndScheduledOnTheGrid) {
  EXPECT_EQ(Scheduler()->Index_RunningGet(), 0);
  EXPECT_TRUE(FStimulus->ActiveGet());
  EXPECT_EQ(FStimulus->RepeatCountGet(), 3);

  // 48000 / 48 = 1000 ms is the period's end; less the 100 ms signal period, the acquisition
  // starts at 900 ms.
  Fire(FStimulus->PeriodDoneGet(), 48000);
  // 7 samples late: the next period's end as a sound card may report it.
  Fire(FStimulus->PeriodDoneGet(), 52807);
  ASSERT_EQ(FActivity->Results, (std::vector<TMsActvScheduler::_tAcquisitionScheduleResult>{
                                    TMsActvScheduler::asrScheduled, TMsActvScheduler::asrQueue}));
  EXPECT_DOUBLE_EQ(Data().AcquisitionStarted__ms, 900);
  EXPECT_DOUBLE_EQ(InitialDelay__ms(), 900);
  EXPECT_EQ(Data()._StimulusPeriodsDone, 2);
  // The queued count includes the period already handed to the trigger: 2 queued less 1 scheduled
  // leaves 1 waiting.
  EXPECT_EQ(Data().AcquisitionsQueued, 2);
  EXPECT_EQ(Data().AcquisitionsScheduled, 1);

  EXPECT_EQ(Scheduler()->AcquisitionDoneNotify(FActivity.get(), 0), TMsActvScheduler::asrScheduled);
  // On the grid of the first acquisition: one period later, not 7 samples after it.
  EXPECT_DOUBLE_EQ(InitialDelay__ms(), 1000);
  EXPECT_EQ(Data().AcquisitionsScheduled, 2);
  // Nothing is waiting now.
  EXPECT_EQ(Scheduler()->AcquisitionDoneNotify(FActivity.get(), 0), TMsActvScheduler::asrQueue);

  // Nothing in flight: the third period goes to the trigger at once.
  FActivity->Results.clear();
  Fire(FStimulus->PeriodDoneGet(), 57600);
  EXPECT_EQ(FActivity->Results,
            (std::vector<TMsActvScheduler::_tAcquisitionScheduleResult>{TMsActvScheduler::asrScheduled}));
  // 57600 / 48 - 100 = 1100 ms, which is also the grid position two periods after 900.
  EXPECT_DOUBLE_EQ(InitialDelay__ms(), 1100);
  // All three expected acquisitions done, and no room for a fourth.
  EXPECT_EQ(Scheduler()->AcquisitionDoneNotify(FActivity.get(), 0), TMsActvScheduler::asrUnexpected);
  Fire(FStimulus->PeriodDoneGet(), 62400);
  EXPECT_EQ(FActivity->Results.back(), TMsActvScheduler::asrUnexpected);
  EXPECT_EQ(Data().AcquisitionsDone, 3);
  // The fourth period is still counted as played, although it is refused and the count of finished
  // acquisitions stays at 3.
  EXPECT_EQ(Data()._StimulusPeriodsDone, 4);
}

TEST_F(MsActvSchedulerRun, AfterAStopOrWithoutStreamNothingIsScheduled) {
  Fire(FStimulus->PeriodDoneGet(), 48000);
  // Ends while the first acquisition is in flight, so one period is waiting when the stop comes.
  Fire(FStimulus->PeriodDoneGet(), 52800);
  FActivity->Results.clear();

  Scheduler()->Stop();
  EXPECT_TRUE(Scheduler()->StoppedGet());
  Fire(FStimulus->PeriodDoneGet(), 57600);
  // The waiting period is dropped: after a stop a finished acquisition no longer passes on the
  // next one, and the scheduled count stays at 1.
  EXPECT_EQ(Scheduler()->AcquisitionDoneNotify(FActivity.get(), 0), TMsActvScheduler::asrUnexpected);
  EXPECT_EQ(FActivity->Results,
            (std::vector<TMsActvScheduler::_tAcquisitionScheduleResult>{TMsActvScheduler::asrUnexpected}));
  EXPECT_EQ(Data().AcquisitionsScheduled, 1);

  // A new run starts again; a processor without stream schedules nothing more.
  Scheduler()->AcquisitionSetup(0, 100, 50, 3, 0);
  Scheduler()->AcquisitionsRun(FActivity.get(), 0, FProbe->Of(&MsActvProbe::Expired));
  EXPECT_FALSE(Scheduler()->StoppedGet());
  Fire(FStimulus->PeriodDoneGet(), 62400);
  Fire(FStimulus->PeriodDoneGet(), 67200);
  // The stream goes away with one acquisition in flight and one period waiting. The waiting one
  // must not reach the trigger, since there is no recording left to take it from.
  FProcessor->StreamActiveNotify(false);
  EXPECT_EQ(Scheduler()->AcquisitionDoneNotify(FActivity.get(), 0), TMsActvScheduler::asrUnexpected);
  EXPECT_EQ(Data().AcquisitionsScheduled, 1);
}

}  // namespace
}  // namespace kyx
