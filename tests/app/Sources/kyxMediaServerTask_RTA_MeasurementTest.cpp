// The measurement task: the delay calculator's settings from the command
// line, the four manual delay factors, the event handler objects that chain
// in front of a source's previous listener, the generator period positions,
// the correlators' default delay bounds, and the acquisition schedule on a
// running task.

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TypInfo.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {
namespace {

using TTask = TkyxMediaServerTask_RTA_Measurement;
using TOnTriggered = TkyxMediaStream_RTAEventBase::_tOnTriggered;
using MediaServerTask_RTA_Measurement::CXCorrNone;

class MeasTaskClocked : public ::testing::Test {
protected:
  // The system's time, sleeps and timed waits (the media-server and pump
  // threads wait in real time and end when their work ends), with the
  // timers of a manual clock, which fire only when a test advances it.
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
};

// --- Module -------------------------------------------------------------------------------

// The task's class is found by name, as form resources name it, and a task
// made through it is complete; the module registers after the entry's.
TEST_F(MeasTaskClocked, ModuleRegistersTheTaskClassByNameAfterTheApplicationEntry) {
  ASSERT_TRUE(ModuleTestRegisterAndStart("kyxMediaServerTask_RTA_Measurement",
                                         &kyxMediaServerTask_RTA_Measurement_UnitRegister));
  kyxSources_Register();
  const TkyxUnitEntry* entry = ModuleTestEntryFind("ApplicationEntry");
  const TkyxUnitEntry* task = ModuleTestEntryFind("kyxMediaServerTask_RTA_Measurement");
  ASSERT_NE(entry, nullptr);
  ASSERT_NE(task, nullptr);
  EXPECT_LT(entry->ID(), task->ID());
  const TClass c = GetClass("TkyxMediaServerTask_RTA_Measurement");
  ASSERT_EQ(c, TTask::StaticClass());
  std::unique_ptr<TObject> made(c->Create(nullptr));
  auto* madeTask = dynamic_cast<TTask*>(made.get());
  ASSERT_NE(madeTask, nullptr);
  EXPECT_EQ(madeTask->msdcDelaysGet()->FactorsGet()->Count(), 4);
}

// --- Delay calculator settings from the command line ------------------------------------

struct MeasTaskSwitchRow {
  const char* Name;
  std::vector<std::string> Args;
  uint32_t Init, HistoryMin, Max, Interval, Refresh;
};

class MeasTaskSwitches : public MeasTaskClocked {
protected:
  void TearDown() override { CommandLineArgsReset(); }
};

TEST_F(MeasTaskSwitches, EachSwitchSetsItsSettingAndBadValuesGiveTheDefault) {
  const std::vector<MeasTaskSwitchRow> rows = {
      {"none", {}, 150, 2500, 2650, 4, 40},
      {"h-min alone moves the max", {"--rta-m-iostats-h-min=1000"}, 150, 1000, 1150, 4, 40},
      {"init and h-min move the max", {"--rta-m-iostats-init", "200", "--rta-m-iostats-h-min=1000"}, 200, 1000, 1200,
       4, 40},
      {"every switch", {"--rta-m-iostats-init=10", "--rta-m-iostats-h-min=20", "--rta-m-iostats-max=5000",
                        "--rta-m-iostats-interval=8", "--rta-m-iostats-refresh", "16"},
       10, 20, 5000, 8, 16},
      {"negative max", {"--rta-m-iostats-max=-5"}, 150, 2500, 2650, 4, 40},
      {"non-integer init", {"--rta-m-iostats-init=abc"}, 150, 2500, 2650, 4, 40},
      {"fraction", {"--rta-m-iostats-refresh=12.5"}, 150, 2500, 2650, 4, 40},
      // A negative value of any switch is taken as its default, as a
      // non-integer is; the construction goes through.
      {"negative init", {"--rta-m-iostats-init=-3"}, 150, 2500, 2650, 4, 40},
      {"negative h-min", {"--rta-m-iostats-h-min=-1", "--rta-m-iostats-init=100"}, 100, 2500, 2600, 4, 40},
      {"negative interval", {"--rta-m-iostats-interval=-2"}, 150, 2500, 2650, 4, 40},
      {"negative refresh", {"--rta-m-iostats-refresh=-7"}, 150, 2500, 2650, 4, 40},
  };
  for (const MeasTaskSwitchRow& row : rows) {
    SCOPED_TRACE(row.Name);
    std::vector<std::string> args = {"test_sources"};
    args.insert(args.end(), row.Args.begin(), row.Args.end());
    CommandLineArgsSet(args);
    std::unique_ptr<TTask> task(Create<TTask>(nullptr));
    TkyxMediaStreamRTADelayCalculator* calc = task->msdcDelaysGet();
    ASSERT_NE(calc, nullptr);
    EXPECT_EQ(calc->Name(), "msdcDelays");
    EXPECT_EQ(calc->Owner(), task.get());
    EXPECT_EQ(calc->DurationInitMin__msGet(), row.Init);
    EXPECT_EQ(calc->HistoryDepthMin__msGet(), row.HistoryMin);
    EXPECT_EQ(calc->DurationMax__msGet(), row.Max);
    EXPECT_EQ(calc->UpdateIntervalMin__msGet(), row.Interval);
    EXPECT_EQ(calc->RefreshInterval__msGet(), row.Refresh);
    EXPECT_EQ(calc->SampleRateGet(), TkyxMediaStreamRTADelayCalculator::srsOriginal);
  }
}

// --- Manual delay factors -------------------------------------------------------------------

TEST_F(MeasTaskClocked, FactorsFourManualFactorsInOrderOwnedByTheTaskAndMoreAppended) {
  std::unique_ptr<TTask> task(Create<TTask>(nullptr));
  TkyxMediaStreamRTADelayCalculator::_tFactors* factors = task->msdcDelaysGet()->FactorsGet();
  const std::vector<std::pair<std::string, TkyxMediaStreamDelayFactor_Manual*>> expected = {
      {"msdfCalibration", task->msdfCalibrationGet()},
      {"msdfElectrical", task->msdfElectricalGet()},
      {"msdfAcoustical", task->msdfAcousticalGet()},
      {"msdfXCorr", task->msdfXCorrGet()}};
  ASSERT_EQ(factors->Count(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(expected[size_t(i)].first);
    TkyxMediaStreamDelayCustomFactor* factor = factors->ItemGet(i)->FactorGet();
    ASSERT_NE(factor, nullptr);
    EXPECT_EQ(factor, expected[size_t(i)].second);
    EXPECT_EQ(factor->Name(), expected[size_t(i)].first);
    EXPECT_EQ(factor->Owner(), task.get());
  }

  TkyxMediaStreamDelayFactor_Manual* headroom = nullptr;
  TkyxMediaStreamDelayCalculatorFactor* entry = task->DelayFactorCreate("msdfHeadroom", headroom);
  ASSERT_NE(headroom, nullptr);
  EXPECT_EQ(headroom->Name(), "msdfHeadroom");
  EXPECT_EQ(headroom->Owner(), task.get());
  ASSERT_EQ(factors->Count(), 5);
  EXPECT_EQ(factors->ItemGet(4), entry);
  EXPECT_EQ(entry->FactorGet(), headroom);
}

TEST_F(MeasTaskClocked, FactorsResetDeactivatesTheFourEntriesAndResetsTheFactorsOnly) {
  std::unique_ptr<TTask> task(Create<TTask>(nullptr));
  TkyxMediaStreamRTADelayCalculator* calc = task->msdcDelaysGet();
  TkyxMediaStreamDelayFactor_Manual* headroom = nullptr;
  task->DelayFactorCreate("msdfHeadroom", headroom);
  for (TkyxMediaStreamDelayFactor_Manual* f : {task->msdfCalibrationGet(), task->msdfElectricalGet(),
                                               task->msdfAcousticalGet(), task->msdfXCorrGet(), headroom})
    f->Duration__msSet(3.5);

  task->DelayFactorsReset();

  for (TkyxMediaStreamDelayFactor_Manual* f : {task->msdfCalibrationGet(), task->msdfElectricalGet(),
                                               task->msdfAcousticalGet(), task->msdfXCorrGet()}) {
    SCOPED_TRACE(f->Name());
    EXPECT_FALSE(calc->_FactorGet(f)->ActiveGet());
    EXPECT_FALSE(f->ActiveGet());
    EXPECT_EQ(f->Duration__msGet(), 0.0);
    EXPECT_FALSE(calc->IsFactorActive(f));
  }
  // A factor added by someone else keeps its entry and value.
  EXPECT_TRUE(calc->_FactorGet(headroom)->ActiveGet());
  EXPECT_TRUE(headroom->ActiveGet());
  EXPECT_EQ(headroom->Duration__msGet(), 3.5);
}

TEST_F(MeasTaskClocked, FactorsAFreedManualFactorIsForgotten) {
  std::unique_ptr<TTask> task(Create<TTask>(nullptr));
  task->msdfCalibrationGet()->Duration__msSet(2);
  delete task->msdfCalibrationGet();
  delete task->msdfXCorrGet();
  EXPECT_EQ(task->msdfCalibrationGet(), nullptr);
  EXPECT_EQ(task->msdfXCorrGet(), nullptr);
  // What needs the calibration factor goes on without it.
  EXPECT_EQ(task->XCorrDelayMinDefault__samplesGet(), 0);
  task->msdfElectricalGet()->Duration__msSet(1);
  task->DelayFactorsReset();
  EXPECT_EQ(task->msdfElectricalGet()->Duration__msGet(), 0.0);
}

// In a child process: the local host configuration, made on first use, must
// not outlive the test in the process that runs the others. The child starts
// afresh, so no lock another thread of this process held is inherited.
TEST_F(MeasTaskClocked, MeasurementControllerIsMadeOnceOverTheLocalHostsEndpoints) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::unique_ptr<TTask> task(Create<TTask>(nullptr));
        TkyxMeasurementController* controller = task->MeasurementControllerGet();
        const bool ok = controller != nullptr && task->MeasurementControllerGet() == controller &&
                        controller->EndpointsGet() == TkyxSonyx_MeasurementHostConfiguration::Local()->EndpointsGet();
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

// --- Event handler objects ------------------------------------------------------------------

// Records the events it is handed, with a tag for the handler.
class MeasTaskProbe : public TObject {
public:
  struct Call {
    std::string Tag;
    TkyxMediaStream_RTAEventBase* Sender;
    TkyxMediaStream_RTAEventArgs Args;
  };
  void A(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Calls.push_back({"A", ASender, AArgs});
  }
  void B(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Calls.push_back({"B", ASender, AArgs});
  }
  void Previous(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Calls.push_back({"Previous", ASender, AArgs});
  }
  TOnTriggered AOf() { return TOnTriggered::Of(this, &MeasTaskProbe::A); }
  TOnTriggered BOf() { return TOnTriggered::Of(this, &MeasTaskProbe::B); }
  TOnTriggered PreviousOf() { return TOnTriggered::Of(this, &MeasTaskProbe::Previous); }
  std::string Tags() const {
    std::string result;
    for (const Call& c : Calls) result += (result.empty() ? "" : ",") + c.Tag;
    return result;
  }
  std::vector<Call> Calls;
};

// A task with a processor and a stimulus owned by the fixture (so they can
// outlive the task), and a previous listener on the stimulus's PeriodDone
// and on the processor's AcquisionDone, on a queue of their own.
class MeasTaskHandlers : public MeasTaskClocked {
protected:
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = Create<TTask>(FOwner.get());
    FProcessor = Create<TkyxMediaStreamSink_BufferClient_RTA>(FOwner.get());
    FStimulus = Create<TkyxMediaStreamSource_RTAClient_Generator>(FOwner.get());
    FTask->ProcessorSet(FProcessor);
    FTask->StimulusSet(FStimulus);
    FOtherQueue = Create<TkyxMediaStream_RTAEventQueue>(FOwner.get());
    FPrevious = Create<TkyxMediaStream_RTAEvent>(FOwner.get());
    FPrevious->QueueSet(FOtherQueue);
    FPrevious->OnTriggeredSet(FProbe->PreviousOf());
    FStimulus->PeriodDoneGet()->TargetSet(FPrevious);
    FProcessor->AcquisionDoneGet()->TargetSet(FPrevious);
    FTask->rtaeqEventsQueueGet()->Start(tpNormal);
  }
  void TearDown() override {
    if (FTask != nullptr) FTask->rtaeqEventsQueueGet()->Stop();
    FOwner.reset();
  }
  // Another task following the same processor and stimulus.
  TTask* SecondTaskCreate() {
    auto* task = Create<TTask>(FOwner.get());
    task->ProcessorSet(FProcessor);
    task->StimulusSet(FStimulus);
    return task;
  }
  // Raises ASource at APosition as the real-time side does and lets the
  // task's queue deliver it.
  void Raise(TkyxMediaStream_RTAEventSource* ASource, int64_t APosition) {
    ASource->Trigger(APosition);
    FTask->rtaeqEventsQueueGet()->Pump();
  }

  std::unique_ptr<TComponent> FOwner;
  std::unique_ptr<MeasTaskProbe> FProbe{Create<MeasTaskProbe>()};
  TTask* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
  TkyxMediaStream_RTAEventQueue* FOtherQueue = nullptr;
  TkyxMediaStream_RTAEvent* FPrevious = nullptr;
};

TEST_F(MeasTaskHandlers, ReadingFollowsTheSourceTargetUntilAHandlerObjectExists) {
  EXPECT_EQ(FTask->OnrtaeAcquisionDoneTriggeredGet(), FProbe->PreviousOf());
  EXPECT_EQ(FTask->OnrtaeGeneratorPeriodDoneTriggeredGet(), FProbe->PreviousOf());
  EXPECT_FALSE(FTask->OnrtaeGeneratorFinishedGet().Assigned());

  // One handler makes the handler objects of all seven events: the others
  // now read their own (empty) handler, and their sources keep their targets.
  FTask->OnrtaeTriggerExpiredTriggeredSet(FProbe->AOf());
  EXPECT_FALSE(FTask->OnrtaeAcquisionDoneTriggeredGet().Assigned());
  EXPECT_FALSE(FTask->OnrtaeGeneratorPeriodDoneTriggeredGet().Assigned());
  EXPECT_EQ(FProcessor->AcquisionDoneGet()->TargetGet(), FPrevious);
  EXPECT_EQ(FStimulus->PeriodDoneGet()->TargetGet(), FPrevious);
  EXPECT_EQ(FTask->OnrtaeTriggerExpiredTriggeredGet(), FProbe->AOf());
  EXPECT_NE(FProcessor->TriggerExpiredGet()->TargetGet(), nullptr);
}

TEST_F(MeasTaskHandlers, TheTaskHandlerRunsFirstThenThePreviousListenerWithTheSameArguments) {
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  TkyxMediaStream_RTAEvent* own = FStimulus->PeriodDoneGet()->TargetGet();
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, FPrevious);
  EXPECT_EQ(own->QueueGet(), FTask->rtaeqEventsQueueGet());

  Raise(FStimulus->PeriodDoneGet(), 4800);
  Raise(FStimulus->PeriodDoneGet(), 9600);
  ASSERT_EQ(FProbe->Tags(), "A,Previous,A,Previous");
  const TkyxMediaStream_RTAEventSource* source = FStimulus->PeriodDoneGet();
  for (size_t i = 0; i < 4; ++i) {
    const MeasTaskProbe::Call& call = FProbe->Calls[i];
    SCOPED_TRACE(i);
    EXPECT_EQ(call.Args.Position, i < 2 ? 4800 : 9600);
    EXPECT_EQ(call.Args.Code, source->Code());
    EXPECT_EQ(call.Args.Category, source->CategoryGet());
    EXPECT_EQ(call.Sender, call.Tag == "A" ? static_cast<TkyxMediaStream_RTAEventBase*>(own) : FPrevious);
  }
  // The other source the previous listener serves is left alone.
  FProbe->Calls.clear();
  FProcessor->AcquisionDoneGet()->Trigger(100);
  FOtherQueue->LogProcess();
  EXPECT_EQ(FProbe->Tags(), "Previous");
}

TEST_F(MeasTaskHandlers, ClearingRestoresThePreviousTargetAndASecondHandlerKeepsTheFirst) {
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());
  EXPECT_EQ(FTask->OnrtaeGeneratorPeriodDoneTriggeredGet(), FProbe->AOf());
  Raise(FStimulus->PeriodDoneGet(), 10);
  EXPECT_EQ(FProbe->Tags(), "A,Previous");

  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  EXPECT_EQ(FStimulus->PeriodDoneGet()->TargetGet(), FPrevious);
  FProbe->Calls.clear();
  FStimulus->PeriodDoneGet()->Trigger(20);
  FOtherQueue->LogProcess();
  FTask->rtaeqEventsQueueGet()->Pump();
  EXPECT_EQ(FProbe->Tags(), "Previous");

  // Cleared, a new handler may be installed.
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());
  FProbe->Calls.clear();
  Raise(FStimulus->PeriodDoneGet(), 30);
  EXPECT_EQ(FProbe->Tags(), "B,Previous");
}

TEST_F(MeasTaskHandlers, ClearingLeavesASourceThatSomeoneElseRetargeted) {
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  auto* other = Create<TkyxMediaStream_RTAEvent>(FOwner.get());
  FStimulus->PeriodDoneGet()->TargetSet(other);
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  EXPECT_EQ(FStimulus->PeriodDoneGet()->TargetGet(), other);
  EXPECT_FALSE(FTask->OnrtaeGeneratorPeriodDoneTriggeredGet().Assigned());
}

// A second task on the same stimulus takes the source over while the first
// one's handler is installed; both clear theirs, the second putting the
// first's event back, and the first installs again: every event still
// reaches the handler once and the original listener after it.
TEST_F(MeasTaskHandlers, ASourceHandedBackToTheOwnEventKeepsTheChain) {
  TTask* second = SecondTaskCreate();
  TkyxMediaStream_RTAEventSource* source = FStimulus->PeriodDoneGet();

  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  TkyxMediaStream_RTAEvent* own = source->TargetGet();
  second->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  second->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  ASSERT_EQ(source->TargetGet(), own);

  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  Raise(source, 10);
  EXPECT_EQ(FProbe->Tags(), "A,Previous");
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  EXPECT_EQ(source->TargetGet(), FPrevious);
}

// Two tasks on one stimulus install and clear out of order until each one's
// handler object keeps the other's event: an event reaches each handler once.
TEST_F(MeasTaskHandlers, TwoHandlerObjectsKeepingEachOthersEventServeEachHandlerOnce) {
  TTask* second = SecondTaskCreate();
  TkyxMediaStream_RTAEventSource* source = FStimulus->PeriodDoneGet();

  second->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  second->OnrtaeGeneratorPeriodDoneTriggeredSet(nullptr);
  second->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());

  source->Trigger(10);
  second->rtaeqEventsQueueGet()->LogProcess();
  EXPECT_EQ(FProbe->Tags(), "B,A");
}

TEST_F(MeasTaskHandlers, BySourceReachesTheSameHandlersAndForeignSourcesAreRangeErrors) {
  FTask->OnrtaeEventTriggeredBySourceSet(FStimulus->FinishedGet(), FProbe->AOf());
  EXPECT_EQ(FTask->OnrtaeGeneratorFinishedGet(), FProbe->AOf());
  FTask->OnrtaeAcquisionCancelTriggeredSet(FProbe->BOf());
  EXPECT_EQ(FTask->OnrtaeEventTriggeredBySourceGet(FProcessor->AcquisionCanceledGet()), FProbe->BOf());

  // PeriodStarted is a stimulus source, but not one of the seven.
  TkyxMediaStream_RTAEventSource foreign;
  for (TkyxMediaStream_RTAEventSource* source : {&foreign, FStimulus->PeriodStartedGet(),
                                                 static_cast<TkyxMediaStream_RTAEventSource*>(nullptr)}) {
    EXPECT_THROW(FTask->OnrtaeEventTriggeredBySourceGet(source), ERangeError);
    EXPECT_THROW(FTask->OnrtaeEventTriggeredBySourceSet(source, FProbe->AOf()), ERangeError);
  }
  for (int32_t index : {-1, 7}) {
    EXPECT_THROW(FTask->OnrtaeEventTriggeredByIndexGet(index), ERangeError);
    EXPECT_THROW(FTask->OnrtaeEventTriggeredByIndexSet(index, FProbe->AOf()), ERangeError);
  }
}

TEST_F(MeasTaskHandlers, DestroyingTheTaskPutsThePreviousTargetsBack) {
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->AOf());
  FTask->OnrtaeAcquisionDoneTriggeredSet(FProbe->BOf());
  FTask->rtaeqEventsQueueGet()->Stop();
  delete FTask;
  FTask = nullptr;
  EXPECT_EQ(FStimulus->PeriodDoneGet()->TargetGet(), FPrevious);
  EXPECT_EQ(FProcessor->AcquisionDoneGet()->TargetGet(), FPrevious);
  EXPECT_EQ(FProcessor->TriggerExpiredGet()->TargetGet(), nullptr);
}

// A form that made its own listener before the task frees both together:
// the task goes first and does not hand the source to the listener going
// after it.
TEST_F(MeasTaskHandlers, AListenerFreedWithTheTaskIsNotGivenTheSourceBack) {
  std::unique_ptr<TComponent> form(Create<TComponent>(nullptr));
  auto* listener = Create<TkyxMediaStream_RTAEvent>(form.get());
  auto* task = Create<TTask>(form.get());
  task->ProcessorSet(FProcessor);
  task->StimulusSet(FStimulus);
  TkyxMediaStream_RTAEventSource* source = FStimulus->FinishedGet();
  source->TargetSet(listener);
  task->OnrtaeGeneratorFinishedSet(FProbe->AOf());
  form.reset();
  EXPECT_EQ(source->TargetGet(), nullptr);
}

TEST_F(MeasTaskHandlers, AProcessorFreedBeforeTheTaskIsNotTouchedAgain) {
  FTask->OnrtaeAcquisionDoneTriggeredSet(FProbe->AOf());
  FTask->OnrtaeGeneratorPeriodDoneTriggeredSet(FProbe->BOf());
  delete FProcessor;
  FProcessor = nullptr;
  // Reading and clearing after the processor went touch none of its sources.
  EXPECT_EQ(FTask->OnrtaeAcquisionDoneTriggeredGet(), FProbe->AOf());
  FTask->OnrtaeAcquisionDoneTriggeredSet(nullptr);
  FTask->rtaeqEventsQueueGet()->Stop();
  delete FTask;
  FTask = nullptr;
  EXPECT_EQ(FStimulus->PeriodDoneGet()->TargetGet(), FPrevious);
}

// --- Generator period positions --------------------------------------------------------------

TEST_F(MeasTaskClocked, PeriodPositionStartsAddOnePeriodPeriodDoneIsTakenAndOtherSourcesRaise) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  auto* task = TTask::CreateWithComponents<TTask>(owner.get(), "mstTask", nullptr);
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = task->StimulusGet();
  ASSERT_NE(stimulus, nullptr);
  stimulus->SampleRate__HzSet(44100);
  stimulus->PeriodDuration__msSet(20);
  auto argsOf = [](TkyxMediaStream_RTAEventSource* ASource, int64_t APosition) {
    return TkyxMediaStream_RTAEventArgs::Of_(APosition, ASource->Code(), ASource->CategoryGet());
  };
  // 441 samples are 10 ms; a 20 ms period ends at 30 ms, sample 1323.
  EXPECT_EQ(task->AcquisionSchedule_Position_GeneratorPeriodDoneGet(argsOf(stimulus->StartedGet(), 441)), 1323);
  EXPECT_EQ(task->AcquisionSchedule_Position_GeneratorPeriodDoneGet(argsOf(stimulus->PeriodStartedGet(), 441)), 1323);
  EXPECT_EQ(task->AcquisionSchedule_Position_GeneratorPeriodDoneGet(argsOf(stimulus->PeriodDoneGet(), 441)), 441);

  const TkyxMediaStream_RTAEventArgs foreign = argsOf(task->ProcessorGet()->AcquisionDoneGet(), 441);
  try {
    task->AcquisionSchedule_Position_GeneratorPeriodDoneGet(foreign);
    FAIL() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    const std::string message = e.Message();
    EXPECT_NE(message.find("AcquisionSchedule: Invalid Event Source"), std::string::npos) << message;
    const std::string value = Format("%d:%d", {static_cast<int64_t>(foreign.Category), static_cast<int64_t>(foreign.Code)});
    EXPECT_NE(message.find(value), std::string::npos) << message;
  }
  EXPECT_THROW(task->AcquisionSchedule(foreign, 1), EkyxCaseExpressionNotHandled);
}

// --- Correlators --------------------------------------------------------------------------

IRef<IkyxVectorOfDouble> MeasTaskRamp(int32_t ACount) {
  std::vector<double> values(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) values[size_t(i)] = std::sin(0.37 * i) + 0.01 * i;
  return TkyxVectorOfDouble::CoCreate(values);
}

class MeasTaskXCorr : public MeasTaskClocked {
protected:
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = TTask::CreateWithComponents<TTask>(FOwner.get(), "mstTask", nullptr);
    FStimulus = FTask->StimulusGet();
    FStimulus->SampleRate__HzSet(48000);
  }
  // A sine generator of period APeriod__ms on the stimulus.
  void GeneratorSet(double APeriod__ms) {
    FStimulus->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
    FStimulus->GeneratorPropertiesGet()->FrequencySet(1000.0 / APeriod__ms);
  }
  // The calibration factor's entry holds ADuration__ms, as the statistics'
  // insertion leaves it.
  void CalibrationSet(double ADuration__ms) {
    TkyxMediaStreamRTADelayCalculator* calc = FTask->msdcDelaysGet();
    FTask->msdfCalibrationGet()->Duration__msSet(ADuration__ms);
    calc->_FactorGet(FTask->msdfCalibrationGet())->CalculatorInitialize(calc);
  }

  std::unique_ptr<TComponent> FOwner;
  TTask* FTask = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
};

TEST_F(MeasTaskXCorr, DelayMinDefaultFollowsTheCalibrationFactor) {
  struct Row {
    const char* Name;
    double Calibration__ms, Period__ms;
    bool FactorActive, EntryActive;
    int32_t Expected;
  };
  const std::vector<Row> rows = {
      {"factor inactive", 2, 4800, false, true, 0},
      {"entry inactive", 2, 4800, true, false, 0},
      // W = 800 ms; min(2, 800) = 2 ms = 96 samples.
      {"2 ms", 2, 4800, true, true, -97},
      // min(1000, 800): the sixth of the period bounds it.
      {"a sixth of the period", 1000, 4800, true, true, -38401},
      // W = max(100, 60): 100 ms.
      {"at least 100 ms", 1000, 360, true, true, -4801},
      {"0 ms", 0, 4800, true, true, -1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    GeneratorSet(row.Period__ms);
    TkyxMediaStreamDelayFactor_Manual* factor = FTask->msdfCalibrationGet();
    factor->ActiveSet(true);
    FTask->msdcDelaysGet()->_FactorGet(factor)->ActiveSet(true);
    CalibrationSet(row.Calibration__ms);
    factor->ActiveSet(row.FactorActive);
    FTask->msdcDelaysGet()->_FactorGet(factor)->ActiveSet(row.EntryActive);
    EXPECT_EQ(FTask->XCorrDelayMinDefault__samplesGet(), row.Expected);
  }
}

TEST_F(MeasTaskXCorr, EachSetupBoundsTheDelayByTheStimulus) {
  GeneratorSet(4800);
  CalibrationSet(2);
  struct Row {
    int32_t Length;
    int32_t DelayMax;
  };
  // 300 ms at 48 kHz, else half the stimulus less one; under four samples
  // no positive bound exists and none is set.
  const std::vector<Row> rows = {{65536, 14400}, {28802, 14400}, {28800, 14399}, {20000, 9999},
                                 {4, 1},         {3, CXCorrNone}, {1, CXCorrNone}};
  TTask::_tXCorr* xcorr = FTask->XCorrGet(0);
  ASSERT_NE(xcorr, nullptr);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Length);
    xcorr->Setup(MeasTaskRamp(row.Length), true);
    EXPECT_EQ(xcorr->DelayMax(), row.DelayMax);
    EXPECT_EQ(xcorr->DelayMin(), -97);
  }
  // Set again after a stimulus with a bound, a short one drops the bound.
  xcorr->Setup(MeasTaskRamp(20000), true);
  xcorr->Setup(MeasTaskRamp(2), true);
  EXPECT_EQ(xcorr->DelayMax(), CXCorrNone);
}

TEST_F(MeasTaskXCorr, WithoutGeneratorClassTheBoundsStayAndCorrelatorsAreKeptPerChannel) {
  TTask::_tXCorr* xcorr = FTask->XCorrGet(2);
  xcorr->DelayMaxSet(50);
  xcorr->Setup(MeasTaskRamp(1000), true);
  EXPECT_EQ(xcorr->DelayMax(), 50);
  EXPECT_EQ(xcorr->DelayMin(), CXCorrNone);

  EXPECT_EQ(FTask->XCorrGet(2), xcorr);
  EXPECT_NE(FTask->XCorrGet(0), xcorr);
  EXPECT_FALSE(FTask->_XCorrDelayGet(5).IsValid());
  EXPECT_EQ(FTask->_XCorrDelayGet(5).Samples, CXCorrNone);
}

// --- Acquisition schedule on a running task -------------------------------------------------

// Counts the periodic parameters' announcements of a new schedule: each one
// is a Setup that wrote.
class MeasTaskSetupCounter : public TObject {
public:
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    if (APropertyName == "*") ++Count;
  }
  int32_t Count = 0;
};

// A task with its own controller, a processor and a stimulus but no
// endpoints: it runs on the media-server thread without streams. The
// calculator is off (its statistics never become ready here); the trigger
// is periodic, 100 ms, one period, without initial delay; both sides run at
// 48 kHz and the stimulus's signal period is 100 ms.
class MeasTaskSchedule : public MeasTaskClocked {
protected:
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = MeasurementTaskWithoutEndpointsCreate<TTask>(FOwner.get(), FProcessor, FStimulus);
    RatesSet(48000, 48000);
    FStimulus->PeriodDuration__msSet(100);
    TkyxMediaStreamTriggerProperties* trigger = FProcessor->PropertiesGet()->TriggerGet();
    trigger->ModeSet(mstmPeriodic);
    Periodic()->Reset(100, 1);
    Periodic()->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(FCounter.get(), &MeasTaskSetupCounter::Changed));
  }
  void TearDown() override {
    if (FTask->IsRunningGet()) FTask->Stop();
    FOwner.reset();
  }
  void RatesSet(uint32_t AProcessor__Hz, uint32_t AStimulus__Hz) {
    FProcessor->SampleRate__HzSet(AProcessor__Hz);
    FStimulus->SampleRate__HzSet(AStimulus__Hz);
  }
  TkyxMediaStreamTriggerModeParameters_Periodic* Periodic() const {
    return FProcessor->PropertiesGet()->TriggerGet()->Param_PeriodicGet();
  }
  // Puts the processor's trigger at stream position APosition (samples),
  // as a chunk that ends there leaves it.
  void TriggerPositionSet(int64_t APosition) {
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
    chunk.Position = static_cast<uint64_t>(APosition);
    chunk.SampleCount = 0;
    FProcessor->TriggerGet()->StreamDataProcess(&chunk);
    ASSERT_EQ(FProcessor->TriggerGet()->Position_Get(), APosition);
  }
  void Run() {
    FTask->Run();
    ASSERT_TRUE(FTask->IsExecutingGet());
  }

  std::unique_ptr<TComponent> FOwner;
  std::unique_ptr<MeasTaskSetupCounter> FCounter{Create<MeasTaskSetupCounter>()};
  TTask* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
};

TEST_F(MeasTaskSchedule, InitialDelayOfOnePeriodAndOfAGrid) {
  struct Row {
    const char* Name;
    uint32_t Rate__Hz;
    double Period__ms;    // the trigger's period D
    int32_t Count;        // N given
    int32_t TriggerCount; // the trigger's own PeriodCount
    int64_t Position;     // the generator period's end (samples)
    int64_t TriggerAt;    // the trigger's position (samples)
    double Expected__ms;
  };
  const std::vector<Row> rows = {
      // One period: where the period began (1000 ms - 100 ms), wherever the trigger is.
      {"one period", 48000, 100, 1, 1, 48000, 0, 900},
      {"one period off the grid", 48000, 100, 1, 1, 48024, 480000, 900.5},
      {"count below 0 takes the trigger's", 48000, 100, -1, 1, 48024, 480000, 900.5},
      {"the same on a grid", 48000, 100, 4, 1, 48024, 480000, 900},
      {"one period before the start", 48000, 100, 1, 1, 0, 0, -100},
      // Whole samples per period: the grid step is the period; the point is
      // the last one not after min(T1, now + D/2).
      {"grid at the start", 48000, 100, 4, 1, 48000, 0, 0},
      {"grid near the trigger", 48000, 100, 4, 1, 48000, 24000, 500},
      {"grid limited by the period's start", 48000, 100, 4, 1, 48000, 96000, 900},
      {"grid before the start stays at the start", 48000, 100, 4, 1, 0, 96000, 0},
      {"count below 0 takes the trigger's grid", 48000, 100, -1, 3, 48000, 24000, 500},
      // 32.25 samples per period: r = 0.0078125 ms is not above 0.01, the step stays D.
      {"small fraction", 32000, 1.0078125, 4, 1, 3200000, 6400, 198 * 1.0078125},
      // 32.5 samples per period: r = 0.015625 ms, half a sample of s = 0.03125 ms;
      // the step is Ceil(s/r) = 2 periods (2.03125 ms), back on the sample phase.
      {"fraction", 32000, 1.015625, 4, 1, 3200000, 6400, 98 * 2.03125},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    RatesSet(row.Rate__Hz, row.Rate__Hz);
    Periodic()->Reset(row.Period__ms, row.TriggerCount);
    TriggerPositionSet(row.TriggerAt);
    EXPECT_DOUBLE_EQ(FTask->AcquisionSchedule_InitialDelay__msGet(row.Position, row.Count), row.Expected__ms);
  }
}

TEST_F(MeasTaskSchedule, NothingIsScheduledWhileTheTaskDoesNotExecute) {
  EXPECT_FALSE(FTask->AcquisionSchedule(48000, 1));
  EXPECT_EQ(FCounter->Count, 0);
  EXPECT_FALSE(Periodic()->IsInitialDelayValid());
  EXPECT_EQ(Periodic()->PeriodCountGet(), 1);
}

TEST_F(MeasTaskSchedule, SetupRunsOnlyWhenTheScheduleChangesInSamples) {
  Run();
  // A stimulus four times faster than the recording: one stimulus sample
  // moves the initial delay by a quarter of a recording sample.
  RatesSet(48000, 192000);
  ASSERT_TRUE(FTask->AcquisionSchedule(192000, 1));
  EXPECT_EQ(FCounter->Count, 1);
  EXPECT_TRUE(Periodic()->IsInitialDelayValid());
  EXPECT_DOUBLE_EQ(Periodic()->InitialDelay__msGet(), 900);
  EXPECT_EQ(Periodic()->PeriodCountGet(), 1);
  EXPECT_DOUBLE_EQ(Periodic()->PeriodDuration__msGet(), 100);

  EXPECT_TRUE(FTask->AcquisionSchedule(192000, 1));
  EXPECT_TRUE(FTask->AcquisionSchedule(192001, 1));
  EXPECT_TRUE(FTask->AcquisionSchedule(192000, -1));
  EXPECT_EQ(FCounter->Count, 1);
  EXPECT_DOUBLE_EQ(Periodic()->InitialDelay__msGet(), 900);

  // Two stimulus samples are half a recording sample: a new schedule.
  EXPECT_TRUE(FTask->AcquisionSchedule(192002, 1));
  EXPECT_EQ(FCounter->Count, 2);
  EXPECT_DOUBLE_EQ(Periodic()->InitialDelay__msGet(), 900 + 2 / 192.0);
  // Another count is a new schedule too.
  EXPECT_TRUE(FTask->AcquisionSchedule(192002, 3));
  EXPECT_EQ(FCounter->Count, 3);
  EXPECT_EQ(Periodic()->PeriodCountGet(), 3);

  FTask->Stop();
  EXPECT_FALSE(FTask->AcquisionSchedule(384000, 1));
  EXPECT_EQ(FCounter->Count, 3);
}

TEST_F(MeasTaskSchedule, WhileStreamingAMissedScheduleCountsOnlyWhenSomeoneHandlesTheExpiry) {
  Run();
  FProcessor->StreamActiveNotify(true);
  // Without history nothing can be scheduled ahead of it.
  double from = -1;
  double to = -1;
  ASSERT_FALSE(FProcessor->StreamDataAvailableGet(from, to));
  EXPECT_FALSE(FTask->AcquisionSchedule(48000, 1));
  FProcessor->StreamFormatChangedNotify(1, 48000, IRef<IkyxMediaFormat>());
  from = -1;
  ASSERT_TRUE(FProcessor->StreamDataAvailableGet(from, to));
  ASSERT_EQ(from, 0);
  // Ahead of the data held: the period starts at 900 ms.
  EXPECT_TRUE(FTask->AcquisionSchedule(48000, 1));
  // Before the data held: the period started at -100 ms. The schedule is
  // still written.
  EXPECT_FALSE(FTask->AcquisionSchedule(0, 1));
  EXPECT_DOUBLE_EQ(Periodic()->InitialDelay__msGet(), -100);
  // Three periods on the grid from 0 ms: the last one, at 200 ms, lies ahead.
  EXPECT_TRUE(FTask->AcquisionSchedule(14400, 3));
  EXPECT_FALSE(FTask->AcquisionSchedule(0, 1));

  std::unique_ptr<MeasTaskProbe> probe(Create<MeasTaskProbe>());
  FTask->OnrtaeTriggerExpiredTriggeredSet(probe->AOf());
  EXPECT_TRUE(FTask->AcquisionSchedule(0, 1));
  FTask->OnrtaeTriggerExpiredTriggeredSet(nullptr);
  EXPECT_FALSE(FTask->AcquisionSchedule(0, 1));
  FTask->Stop();
  FProcessor->StreamActiveNotify(false);
}

TEST_F(MeasTaskSchedule, ContractsAreChecked) {
  Run();
  // An active calculator must be ready.
  FTask->msdcDelaysGet()->ActiveSet(true);
  EXPECT_THROW(FTask->AcquisionSchedule(48000, 1), EAssertionFailed);
  EXPECT_THROW(FTask->AcquisionSchedule_InitialDelay__msGet(48000, 1), EAssertionFailed);
  FTask->msdcDelaysGet()->ActiveSet(false);
  // The trigger must be periodic.
  FProcessor->PropertiesGet()->TriggerGet()->ModeSet(mstmRaise);
  EXPECT_THROW(FTask->AcquisionSchedule(48000, 1), EAssertionFailed);
  EXPECT_EQ(FCounter->Count, 0);
}

TEST_F(MeasTaskSchedule, TheFactorsInForceAreKeptWithEachSchedule) {
  TkyxMediaStreamRTADelayCalculator* calc = FTask->msdcDelaysGet();
  FTask->msdfCalibrationGet()->Duration__msSet(2);
  FTask->msdfXCorrGet()->Duration__msSet(0.25);
  for (TkyxMediaStreamDelayFactor_Manual* f : {FTask->msdfCalibrationGet(), FTask->msdfXCorrGet()})
    calc->_FactorGet(f)->CalculatorInitialize(calc);
  FTask->msdfElectricalGet()->ActiveSet(false);
  calc->_FactorGet(FTask->msdfAcousticalGet())->ActiveSet(false);
  Run();
  ASSERT_TRUE(FTask->AcquisionSchedule(48000, 1));
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfCalibrationGet()), 2);
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfXCorrGet()), 0.25);
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfElectricalGet()), 0);
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfAcousticalGet()), 0);

  // A factor switched off is forgotten at the next schedule; the values of
  // the last schedule stay until then.
  FTask->msdfXCorrGet()->ActiveSet(false);
  FTask->msdfCalibrationGet()->Duration__msSet(5);
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfXCorrGet()), 0.25);
  ASSERT_TRUE(FTask->AcquisionSchedule(48000, 1));
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfXCorrGet()), 0);
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfCalibrationGet()), 2);

  FTask->DelayFactorsReset();
  EXPECT_EQ(FTask->msdfDurationLastScheduled__msGet(FTask->msdfCalibrationGet()), 0);
}

TEST_F(MeasTaskSchedule, AStartStartsTheQueueAndDropsTheCorrelatorsAndAStopEndsIt) {
  TTask::_tXCorr* before = FTask->XCorrGet(0);
  before->DelayMaxSet(7);
  EXPECT_FALSE(FTask->rtaeqEventsQueueGet()->PumpAttached());
  Run();
  EXPECT_TRUE(FTask->rtaeqEventsQueueGet()->PumpAttached());
  EXPECT_EQ(FTask->XCorrGet(0)->DelayMax(), CXCorrNone);
  FTask->Stop();
  // The stopped pump thread lets go of the queue once it wakes and its end
  // is served.
  TkyxMediaStream_RTAEventQueue* queue = FTask->rtaeqEventsQueueGet();
  for (int32_t i = 0; i < 2500 && queue->PumpAttached(); ++i) RetrySlice(2);
  EXPECT_FALSE(queue->PumpAttached());
}

}  // namespace
}  // namespace kyx
