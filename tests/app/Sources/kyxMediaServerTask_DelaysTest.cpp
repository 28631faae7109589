// The delay measurement without streams: a custom delay activity whose
// detection replays a script of (detected, delay) runs on a measurement task
// with its own processor and stimulus but no endpoints; the processor's
// flush is called by hand, so every impulse is prepared (generator,
// processor properties, stimulus restart) as on a running stream and every
// evaluation goes through the activity's data handler.
//
// - impulse timing: acquisition, silence and trigger period with the class
//   and the task timing defaults (440 / 980 ms and 1020 / 1000 ms);
// - the hit and miss rules as one table;
// - the status texts, the log columns and the progress;
// - the distance task: which activity a statement uses, the copies of the
//   master parameters, the invalid statements.

#include "app/Sources/kyxMediaServerTask_Delays.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/ApplicationSettingsTestSupport.h"
#include "tests/app/Sources/MeasurementTaskTestSupport.h"
#include "tests/app/Sources/ValueListRowTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"
#include "tests/support/kyxTestHomeScope.h"

namespace kyx {
namespace {

// One scripted answer of the detection. Delay__ms is read for a detected step alone; a step with
// Detected false yields a delay of 0 whatever it holds.
struct TDelayScriptStep {
  bool Detected;
  double Delay__ms;
};

// The detection replays its script: a miss counts as the methods count it
// (a miss, the factor inactive, delay 0), a detection clears the misses.
class DelayScriptedActivity : public TkyxMeasurement_CustomDelay {
public:
  // Consumed front to back, one step per evaluation. Tests fill it before the first evaluation.
  std::vector<TDelayScriptStep> Script;
  // Index of the step for the next evaluation. Nothing here sets it back, so a second run of the
  // same activity continues the script; the table test makes a new activity per row and also uses
  // this index to end its loop.
  size_t Next = 0;
  std::string Details;

  // The activity owns its input; InputGet hands out a plain pointer that is valid until here.
  ~DelayScriptedActivity() override { delete FInput; }
  // The base's step runs first, then the input is made. Until this has run, InputGet returns null.
  void AfterConstruction() override {
    TkyxMeasurement_CustomDelay::AfterConstruction();
    FInput = Create<TkyxMediaStreamSink_Readouts>(BufferClient_RTA::dsbskAcquision);
  }

  TkyxMediaStreamSink_Readouts* InputGet() override { return FInput; }
  // Both data arguments are ignored, which is why Evaluate can pass null for them. The result
  // comes from the script alone, while counting hits and deciding on completion stay with the base
  // class under test.
  bool DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding*, TkyxDataSlotVectorOfDouble*,
                   double& ADelay__ms) override {
    // at() is bounds-checked: an evaluation beyond the script raises std::out_of_range instead of
    // reading past the end. A test can thus limit the evaluations by the length of its script.
    const TDelayScriptStep step = Script.at(Next++);
    // The argument says whether this was a miss, hence the negation. It has to be called for
    // detections too, since a detection is what clears the misses counted so far.
    DetectionCount(!step.Detected);
    ADelay__ms = step.Detected ? step.Delay__ms : 0;
    return step.Detected;
  }
  // Becomes the second line of the status description, so a test can recognise its own text there.
  std::string StatusDetailsGet() const override { return Details; }

  // The readouts reported the response to the impulse.
  void Evaluate() { DataUpdated(nullptr, nullptr); }
  // The stimulus reported the end of the impulse's period.
  void PeriodDone() { ImpulseStarted(nullptr, TkyxMediaStream_RTAEventArgs{}); }
  using TkyxMeasurement_CustomDelay::ResponseCountSet;

private:
  TkyxMediaStreamSink_Readouts* FInput = nullptr;
};

// A manual clock that never moves: the status and flush timers stay quiet.
class DelayClockFixture : public ::testing::Test {
protected:
  // Declared before FClockScope on purpose: members are destroyed in reverse order, so the scope
  // ends while the clock it refers to still exists.
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
};

// A task of class T with its own processor and stimulus but no endpoints,
// both at 48 kHz, the processor's stream active. No exception may reach
// the application's handler.
template <class T>
class DelayStreamFixture : public DelayClockFixture {
protected:
  // The sample rates are set before the processor's stream starts, and the recorder is installed
  // last, so it sees what happens from the test body onwards.
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = MeasurementTaskWithoutEndpointsCreate<T>(FOwner.get(), FProcessor, FStimulus);
    FProcessor->SampleRate__HzSet(48000);
    FStimulus->SampleRate__HzSet(48000);
    MeasurementTaskProcessorStreamStart(FProcessor, 48000, 2);
    // The call returns the handler it replaces; TearDown needs that value to put the earlier one
    // back.
    FPreviousHandler = ApplicationExceptionHandlerSet(FRecorder);
  }
  // The order matters. The stream ends first, then the owner destroys the task while the recorder
  // is still installed, so an exception reported during destruction is recorded too. After that
  // the earlier handler returns, and the recorded messages are checked last, when nothing more can
  // be added.
  void TearDown() override {
    // A test may already have ended the stream, so the notification is sent for an active stream
    // only.
    if (FProcessor->IsStreamActiveGet()) FProcessor->StreamActiveNotify(false);
    FOwner.reset();
    ApplicationExceptionHandlerSet(FPreviousHandler);
    EXPECT_TRUE(FRecorder->Messages().empty());
  }
  TkyxMediaStreamTriggerProperties* Trigger() const { return FProcessor->PropertiesGet()->TriggerGet(); }

  IRef<test::TApplicationExceptionRecorder> FRecorder{new test::TApplicationExceptionRecorder()};
  IRef<IkyxApplicationExceptionHandler> FPreviousHandler;
  // Deleting this component destroys the task created under it; FTask, FProcessor and FStimulus
  // are plain pointers that must not be used after the reset in TearDown.
  std::unique_ptr<TComponent> FOwner;
  T* FTask = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* FStimulus = nullptr;
};

// Runs scripted activities on a plain measurement task. The activities belong to the fixture, not
// to the task, and a table test adds one per row.
class DelayActivityFixture : public DelayStreamFixture<TkyxMediaServerTask_RTA_Measurement> {
protected:
  // The activities refer to the task, its factors and its stimulus, so they are cancelled and
  // destroyed before the base TearDown deletes the task. A test that has already cancelled its
  // activity gets a second Cancel here, which has to be harmless.
  void TearDown() override {
    for (auto& activity : FActivities) activity->Cancel();
    FActivities.clear();
    DelayStreamFixture::TearDown();
  }

  // The activity stays alive until TearDown, even after the table row that made it has ended.
  // Whatever a row lends it from its own scope must therefore be taken back before that scope
  // closes.
  DelayScriptedActivity* ActivityMake() {
    FActivities.emplace_back(Create<DelayScriptedActivity>());
    return FActivities.back().get();
  }
  // The processor's flush, as its timer would call it.
  void Flush() {
    // The handler is fetched anew at each call, because the activity assigns and clears it as it
    // moves from impulse to impulse. The call goes through a local copy, so a handler that
    // replaces the event while running does not disturb it.
    const TNotifyEvent flush = FProcessor->OnFlushGet();
    // A fatal assertion leaves this helper only; the calling test continues with its next
    // statement. The table test therefore checks for a pending flush itself before it calls this.
    ASSERT_TRUE(flush.Assigned());
    flush(FProcessor);
  }

  std::vector<std::unique_ptr<DelayScriptedActivity>> FActivities;
};

// --- Impulse timing -----------------------------------------------------------------------

TEST_F(DelayActivityFixture, AnImpulseOf20msRepeatsAfterTheSilenceThatTheTimingGives) {
  // Expected values for a 20 ms impulse. The acquisition is the longest delay plus the headroom
  // plus the longest impulse, and the silence fills the rest of the repeat period.
  struct Row {
    const char* Name;
    bool TaskDefaults;
    double Acquisition__ms;
    double Silence__ms;
  };
  // Class defaults: 100 + 20 + 320 = 440 ms of acquisition fit into the 1000 ms that one impulse
  // per second leaves, so the silence is 1000 - 20 = 980 ms. Task defaults: 200 + 500 + 320 = 1020
  // ms exceed that second, so the acquisition sets the period and the silence is 1020 - 20 = 1000
  // ms.
  const Row rows[] = {{"class defaults", false, 440, 980}, {"task defaults", true, 1020, 1000}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Used in the second row only; in the first the activity keeps the timing it was created with.
    std::unique_ptr<TkyxMeasurement_CustomDelay::_tTiming> timing(Create<TkyxMeasurement_CustomDelay::_tTiming>());
    DelayScriptedActivity* activity = ActivityMake();
    if (row.TaskDefaults) {
      TkyxMediaServerTask_Delays::TimingInitDefault(timing.get());
      activity->TimingSet(timing.get());
    }
    // The acquisition follows from the timing alone and is available before the start.
    EXPECT_EQ(activity->AcquisitionDuration__msGet(FStimulus), row.Acquisition__ms);

    // Start merely arms the activity. The generator, the trigger and the time window get their
    // values in the flush that follows, so the checks come after it.
    activity->Start(FTask, nullptr);
    Flush();  // the first impulse
    EXPECT_EQ(FStimulus->PeriodDuration__msGet(), 20);
    // 48 samples per millisecond at 48 kHz: 980 ms give 47040 samples, 1000 ms give 48000.
    EXPECT_EQ(FStimulus->GeneratorPropertiesGet()->SilenceSampleCount(), uint32_t(row.Silence__ms * 48));
    // Impulse and silence: one impulse per trigger period.
    EXPECT_DOUBLE_EQ(FStimulus->RepeatPeriodDuration__msGet(), 20 + row.Silence__ms);
    EXPECT_EQ(Trigger()->ModeGet(), mstmPeriodic);
    EXPECT_EQ(Trigger()->Acquision__msGet(), row.Acquisition__ms);
    EXPECT_EQ(FProcessor->PropertiesGet()->TimeWindow__msGet(), row.Acquisition__ms);
    // The trigger period is one sample (1/48 ms) longer than impulse and silence together, for
    // example 1000.0208 ms against 1000 ms with the class defaults.
    EXPECT_DOUBLE_EQ(Trigger()->Param_PeriodicGet()->PeriodDuration__msGet(), 20 + row.Silence__ms + 1.0 / 48);
    EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodCountGet(), 1);
    EXPECT_EQ(Trigger()->Pretriggering__msGet(), 3);
    EXPECT_EQ(Trigger()->Holdoff__msGet(), 0);
    EXPECT_TRUE(FStimulus->ActiveGet());

    // The stimulus of a running impulse cannot be set up again.
    EXPECT_THROW(activity->GeneratorInit(FStimulus), EAssertionFailed);
    // Cancelling has to stop the stimulus, since the next row sets the same one up again and a
    // running stimulus is refused.
    activity->Cancel();
    EXPECT_FALSE(FStimulus->ActiveGet());
    // The local timing is destroyed at the end of this pass while the activity lives on until
    // TearDown, so it is detached first. Without this the activity would keep a dangling pointer.
    activity->TimingSet(nullptr);
  }
}

// The limit is exclusive: with a maximum of 20 ms the 20 ms impulse is refused, with 20.5 ms it is
// accepted.
TEST_F(DelayActivityFixture, AnImpulseNotShorterThanTheLongestAllowedIsRefused) {
  DelayScriptedActivity* activity = ActivityMake();
  activity->TimingGet()->ImpulseDurationMax__msSet(20);
  EXPECT_THROW(activity->GeneratorInit(FStimulus), EAssertionFailed);
  activity->TimingGet()->ImpulseDurationMax__msSet(20.5);
  // Called directly, without a start or a flush. The setup needs nothing but a stimulus that is
  // not running, which holds here because the refused call before it left the stimulus inactive.
  activity->GeneratorInit(FStimulus);
  // 100 + 20 + 20.5 ms of acquisition, repeated once per second.
  EXPECT_EQ(FStimulus->GeneratorPropertiesGet()->SilenceSampleCount(), 980u * 48);
}

// --- Hits and misses ----------------------------------------------------------------------

enum class TDelayOutcome { GoesOn, Success, Failure };

// One run of the activity: its limits, the scripted detections, and the counts and delay expected
// at the end. A row whose script is longer than Evaluations also shows that the completion came
// early enough to leave steps unused.
struct TDelayRulesRow {
  const char* Name;
  // With 0 the first detection completes the run. With 1 a second detection completes it whether
  // or not it is a hit. The larger values in the table ask for that many hits in a row.
  int32_t RepeatCountMax;
  // With 0 there is no limit. Otherwise it bounds two things: that many misses fail the run, and
  // one detection more than that many ends it successfully even if the hits were not reached.
  int32_t MissedCountMax;
  // Largest distance, in either direction, at which a repeated detection still counts as a hit.
  // With 0 the bound is 0.4 of a sample.
  double DelayDeviationMax__ms;
  // DelayFactorActive: the calculator entry follows the factor after the
  // first detection, so repeated detections measure what is left.
  bool EntryActive;
  std::vector<TDelayScriptStep> Script;
  // Evaluations until the activity completed (all of the script when it goes on).
  size_t Evaluations;
  TDelayOutcome Outcome;
  // A detection beyond the deviation sets Hits back to 1, not 0, as it counts as the first of a
  // new series, but Detected keeps growing. A miss clears both, and a detection clears Misses.
  int32_t Detected, Hits, Misses;
  // With the entry active this is the sum of the delays since the last miss: 10 + 0.1 - 0.2 + 0.3
  // + 0.4 = 10.6. With the entry inactive nothing is added up and it is the last delay alone.
  double Factor__ms;
};

constexpr TDelayScriptStep Miss{false, 0};
// Shorthand for a detection. With the entry active the value is what remained after the
// compensation so far, not the whole delay.
constexpr TDelayScriptStep At(double AValue) { return {true, AValue}; }

// Runs every row through the same loop of flush and evaluation. Two rows to trace: in "starts the
// hits again" the hits go 1, 2, 1, 2, 3, 4, 5 because 0.7 exceeds 0.5, and the factor ends at 10 +
// 0.1 + 0.7 + 4 * 0.1 = 11.2. In "a miss after a detection starts over" the 10 ms are dropped at
// the miss, so 12 + 0.2 + 0.1 = 12.3 remain from three detections.
TEST_F(DelayActivityFixture, HitsAndMissesDecideWhenTheActivityCompletes) {
  // One sample at 48 kHz: 0.0208 ms; 0.4 of it is 0.00833 ms.
  const std::vector<TDelayRulesRow> rows = {
      {"no repeat: the first detection completes", 0, 0, 0, true, {Miss, Miss, At(5)}, 3, TDelayOutcome::Success,
       1, 1, 0, 5},
      {"five hits within 0.5 ms", 5, 0, 0.5, true, {At(10), At(0.1), At(-0.2), At(0.3), At(0.4)}, 5,
       TDelayOutcome::Success, 5, 5, 0, 10.6},
      {"a detection 0.7 ms off starts the hits again", 5, 0, 0.5, true,
       {At(10), At(0.1), At(0.7), At(0.1), At(0.1), At(0.1), At(0.1)}, 7, TDelayOutcome::Success, 7, 5, 0, 11.2},
      {"three misses tolerated: the fourth detection ends it", 5, 3, 0.5, true,
       {At(10), At(0.9), At(0.9), At(0.9), At(0.9)}, 4, TDelayOutcome::Success, 4, 1, 0, 12.7},
      {"three misses tolerated: the third miss fails it", 5, 3, 0.5, true, {Miss, Miss, Miss, At(1)}, 3,
       TDelayOutcome::Failure, 0, 0, 3, 0},
      {"no limit on misses: impulses repeat", 5, 0, 0.5, true, std::vector<TDelayScriptStep>(12, Miss), 12,
       TDelayOutcome::GoesOn, 0, 0, 12, 0},
      {"no deviation limit: at most 0.4 of a sample is a hit", 2, 0, 0, true, {At(10), At(0.009), At(0.008)}, 3,
       TDelayOutcome::Success, 3, 2, 0, 10.017},
      {"entry inactive: no hit, no compensation", 2, 0, 0.5, false, {At(10), At(10), At(10)}, 3,
       TDelayOutcome::GoesOn, 3, 1, 0, 10},
      {"one repeat: the second detection completes, off by 5 ms", 1, 6, 0.5, true, {At(10), At(5)}, 2,
       TDelayOutcome::Success, 2, 1, 0, 15},
      {"one repeat: the second detection completes, a hit", 1, 6, 0.5, true, {At(10), At(0.01)}, 2,
       TDelayOutcome::Success, 2, 2, 0, 10.01},
      {"a miss after a detection starts over", 3, 0, 0.5, true, {At(10), Miss, At(12), At(0.2), At(0.1)}, 5,
       TDelayOutcome::Success, 3, 3, 0, 12.3},
  };
  TkyxMediaStreamDelayFactor_Manual* factor = FTask->msdfElectricalGet();
  // The calculator's entry for the same factor. The factor holds the delay and its own active
  // state; the entry decides separately whether the calculator applies it.
  TkyxMediaStreamDelayCalculatorFactor* entry = FTask->msdcDelaysGet()->_FactorGet(factor);
  for (const TDelayRulesRow& row : rows) {
    SCOPED_TRACE(row.Name);
    // All rows share the task and its factor, but each gets a new activity, so counts and script
    // position start from zero.
    DelayScriptedActivity* activity = ActivityMake();
    activity->DelayFactorSet(factor);
    activity->DelayFactorActiveSet(row.EntryActive);
    activity->RepeatCountMaxSet(row.RepeatCountMax);
    activity->MissedCountMaxSet(row.MissedCountMax);
    activity->DelayDeviationMax__msSet(row.DelayDeviationMax__ms);
    activity->Script = row.Script;
    // Leaves a stale value of 99 ms in force on purpose, with the entry switched on below. If the
    // start did not clear it, the first detection would be added to it and every expected sum
    // would be off.
    factor->Update(99, true);
    entry->ActiveSet(true);
    activity->Start(FTask, nullptr);
    // A factor in force from an earlier run does not take part.
    EXPECT_FALSE(factor->ActiveGet());
    if (row.EntryActive) {
      EXPECT_FALSE(entry->ActiveGet());
    }

    size_t evaluations = 0;
    // Bounded by the script, so a row that goes on ends when its steps are used up instead of
    // raising out of range. A completion leaves the loop earlier.
    while (activity->Next < row.Script.size()) {
      // A pending flush is how the activity asks for its next impulse. If it is missing although
      // the run has not completed, the run has stalled, and the message tells after how many
      // evaluations.
      ASSERT_TRUE(activity->ProcessorFlushSingleGet().Assigned()) << "after " << evaluations;
      Flush();
      activity->Evaluate();
      ++evaluations;
      if (activity->IsCompletePending()) break;
    }
    EXPECT_EQ(evaluations, row.Evaluations);
    switch (row.Outcome) {
      case TDelayOutcome::GoesOn:
        EXPECT_FALSE(activity->IsCompletePending());
        // Not completed means the next impulse has already been requested, even though the script
        // has no answer left for it.
        EXPECT_TRUE(activity->ProcessorFlushSingleGet().Assigned());
        break;
      case TDelayOutcome::Success:
        EXPECT_TRUE(activity->IsCompletePending());
        EXPECT_TRUE(factor->ActiveGet());
        // The start switched the entry off, so finding it on here shows that a detection switched
        // it on again. The rows ending in success all have EntryActive set.
        EXPECT_EQ(entry->ActiveGet(), row.EntryActive);
        break;
      case TDelayOutcome::Failure:
        EXPECT_TRUE(activity->IsCompletePending());
        // A failed run leaves no delay in force: the misses keep the factor inactive and its
        // duration at 0, not at the 99 ms from before the start.
        EXPECT_FALSE(factor->ActiveGet());
        break;
    }
    EXPECT_EQ(activity->DetectedCountGet(), row.Detected);
    EXPECT_EQ(activity->HitCountGet(), row.Hits);
    EXPECT_EQ(activity->MissedCountGet(), row.Misses);
    // Compared with a tolerance because the expected value is a sum of decimal fractions that
    // binary floating point does not hold exactly.
    EXPECT_NEAR(factor->Duration__msGet(), row.Factor__ms, 1e-9);
    EXPECT_NEAR(activity->DelayLast__msGet(), row.Factor__ms, 1e-9);
    // Misses count as responses too: twelve misses give a response count of 12 with no detection
    // at all.
    EXPECT_EQ(activity->ResponseCountGet(), int32_t(evaluations));
    // The completion stops the stimulus; going on leaves it to the next impulse.
    EXPECT_FALSE(FStimulus->ActiveGet());
    activity->Cancel();
  }
}

// --- Texts, log and progress --------------------------------------------------------------

TEST_F(DelayActivityFixture, TheFactorStatusAndTheStatusDescription) {
  TkyxMediaStreamDelayFactor_Manual* factor = FTask->msdfElectricalGet();
  TkyxMediaStreamDelayCalculatorFactor* entry = FTask->msdcDelaysGet()->_FactorGet(factor);
  factor->Update(1.234, true);
  entry->ActiveSet(false);
  EXPECT_EQ(TkyxMeasurement_CustomDelay::DelayFactorStatusGet(FTask, nullptr), "??");
  EXPECT_EQ(TkyxMeasurement_CustomDelay::DelayFactorStatusGet(nullptr, factor), "D: 1.23 (msdfElectrical, +*)");
  EXPECT_EQ(TkyxMeasurement_CustomDelay::DelayFactorStatusGet(FTask, factor), "D: 1.23 (msdfElectrical, +-)");
  entry->ActiveSet(true);
  // Both signs turn round compared with the line before, so swapped signs would show. The negative
  // delay keeps its sign and two decimals.
  factor->Update(-0.5, false);
  EXPECT_EQ(TkyxMeasurement_CustomDelay::DelayFactorStatusGet(FTask, factor), "D: -0.50 (msdfElectrical, -+)");
  // A factor the calculator does not list (a new factor is active).
  std::unique_ptr<TkyxMediaStreamDelayFactor_Manual> loose(Create<TkyxMediaStreamDelayFactor_Manual>(nullptr));
  EXPECT_EQ(TkyxMeasurement_CustomDelay::DelayFactorStatusGet(FTask, loose.get()), "D: 0.00 (, +*)");

  DelayScriptedActivity* activity = ActivityMake();
  activity->ParamsGet()->OutputChannelSet(1);
  activity->Details = "ByTest";
  activity->RepeatCountMaxSet(5);
  activity->MissedCountMaxSet(3);
  EXPECT_EQ(activity->StatusDescriptionGet(), "Out 1 -> In 0\r\n  ByTest\r\n  ?? #0/5[(d:0, m:0)/3, r:0]");

  activity->DelayFactorSet(factor);
  activity->DelayFactorActiveSet(true);
  // The miss comes first, so the text after the detection must show m:0 again, next to one hit and
  // one detection.
  activity->Script = {Miss, At(2.5)};
  activity->Start(FTask, nullptr);
  Flush();
  activity->Evaluate();
  Flush();
  activity->Evaluate();
  // Running: the entry's state is the task's.
  EXPECT_EQ(activity->StatusDescriptionGet(),
            "Out 1 -> In 0\r\n  ByTest\r\n  D: 2.50 (msdfElectrical, ++) #1/5[(d:1, m:0)/3, r:0]");
  EXPECT_EQ(activity->LogDetailsGet(), activity->StatusDescriptionGet());
  // After the cancel the activity has no task to look the entry up in, so the second sign changes
  // to * while the delay and the counts stay readable.
  activity->Cancel();
  EXPECT_EQ(activity->StatusDescriptionGet(),
            "Out 1 -> In 0\r\n  ByTest\r\n  D: 2.50 (msdfElectrical, +*) #1/5[(d:1, m:0)/3, r:0]");
}

TEST_F(DelayActivityFixture, TheLogColumnsAreTheLastDelayAndTheHits) {
  using TColumns = test::TValueListRow::TColumns;
  {
    IRef<test::TValueListRow> row(new test::TValueListRow());
    // Without an activity the columns still appear, with empty values, so log rows keep the same
    // layout whether or not there is a measurement.
    TkyxMeasurement_CustomDelay::LogAddOf(nullptr, IRef<IkyxValueListBuilder>(row.get()));
    EXPECT_EQ(row->Columns, (TColumns{{"dT, ms", ""}, {"# hits", ""}}));
  }
  DelayScriptedActivity* activity = ActivityMake();
  {
    // After a reset the last delay is no result.
    IRef<test::TValueListRow> row(new test::TValueListRow());
    // The last delay of an activity that has not measured is -1000, a marker rather than a delay;
    // it shows as an empty field, while the hits are a real 0.
    activity->LogAdd(IRef<IkyxValueListBuilder>(row.get()));
    EXPECT_EQ(row->Columns, (TColumns{{"dT, ms", ""}, {"# hits", "0"}}));
  }
  activity->DelayFactorSet(FTask->msdfElectricalGet());
  activity->DelayFactorActiveSet(true);
  activity->RepeatCountMaxSet(3);
  activity->DelayDeviationMax__msSet(0.5);
  // With the entry active the two detections add up: 12.3456 + 0.1 = 12.4456, which three decimals
  // round to 12.446. The second lies within 0.5 ms, hence two hits.
  activity->Script = {At(12.3456), At(0.1)};
  activity->Start(FTask, nullptr);
  for (int i = 0; i < 2; ++i) {
    Flush();
    activity->Evaluate();
  }
  IRef<test::TValueListRow> row(new test::TValueListRow());
  activity->LogAdd(IRef<IkyxValueListBuilder>(row.get()));
  EXPECT_EQ(row->FloatFormats, std::vector<std::string>{"#.000"});
  EXPECT_EQ(row->Columns, (TColumns{{"dT, ms", "12.446"}, {"# hits", "2"}}));
}

// Needs no task or stream: the percentage is worked out from the response count and the two limits
// alone.
TEST(DelayActivity, ProgressIsTheResponsesOverTheImpulsesTheCountsAllow) {
  struct Row {
    int32_t Responses, MissedCountMax, RepeatCountMax;
    double Percents;
  };
  // The total is the sum of both limits, where a negative one adds nothing, but at least one more
  // than the responses. So 7 of 3 + 5 gives 87.5 %, 2 of 0 + 10 gives 20 %, and 12 responses
  // against a sum of 8 give 12/13. Progress can therefore not reach 100 % while responses still
  // arrive. A negative response count gives 0.
  const Row rows[] = {
      {0, 5, 5, 0},         {-1, 5, 5, 0},      {1, -1, 0, 50},   {3, 0, 0, 75},
      {2, 5, 1, 100.0 / 3}, {7, 3, 5, 87.5},    {2, -1, 10, 20},  {12, 3, 5, 12.0 / 13 * 100},
  };
  EXPECT_EQ(TkyxMeasurement_CustomDelay::ProgressGet__percentsOf(nullptr), 0);
  for (const Row& row : rows) {
    SCOPED_TRACE(Format("%d, %d, %d", {row.Responses, row.MissedCountMax, row.RepeatCountMax}));
    std::unique_ptr<DelayScriptedActivity> activity(Create<DelayScriptedActivity>());
    activity->ResponseCountSet(row.Responses);
    activity->MissedCountMaxSet(row.MissedCountMax);
    activity->RepeatCountMaxSet(row.RepeatCountMax);
    EXPECT_NEAR(activity->ProgressGet__percents(), row.Percents, 1e-12);
  }
}

// --- One evaluation per impulse, and the stop ---------------------------------------------

TEST_F(DelayActivityFixture, EachImpulseIsEvaluatedOnceAndNothingAfterTheCompletion) {
  DelayScriptedActivity* activity = ActivityMake();
  // One repeat means that the second detection completes the run, which matches the two impulses
  // of the loop.
  activity->RepeatCountMaxSet(1);
  // Only two evaluations are scripted: a third would raise out of range.
  activity->Script = {At(4), At(4)};
  activity->Start(FTask, nullptr);
  TkyxMediaStreamSink_Readouts* input = activity->InputGet();
  for (int32_t impulse = 1; impulse <= 2; ++impulse) {
    SCOPED_TRACE(impulse);
    Flush();
    EXPECT_FALSE(input->OnDataUpdatedGet().Assigned()) << "no evaluation before the impulse's period is done";
    // Without this step the data would be evaluated before the impulse has been played in full; it
    // is what attaches the handler.
    activity->PeriodDone();
    ASSERT_TRUE(input->OnDataUpdatedGet().Assigned());
    // Stands for the readouts announcing new data; the null arguments are fine because the
    // scripted detection ignores them.
    input->OnDataUpdatedGet()(nullptr, nullptr);
    // A second update of the same acquisition finds no handler.
    EXPECT_FALSE(input->OnDataUpdatedGet().Assigned());
    EXPECT_EQ(activity->ResponseCountGet(), impulse);
  }
  ASSERT_TRUE(activity->IsCompletePending());
  // A late period-done after the completion: its data is not evaluated.
  activity->PeriodDone();
  // If this reached the detection, the script would be exhausted and at() would raise, and the
  // counts checked below would no longer both be 2.
  input->OnDataUpdatedGet()(nullptr, nullptr);
  EXPECT_EQ(activity->ResponseCountGet(), 2);
  EXPECT_EQ(activity->DetectedCountGet(), 2);
}

// Each row changes the trigger between the impulse and the cancel, as if something else had
// altered it during the run, and then checks what the stop leaves of it.
TEST_F(DelayActivityFixture, TheStopLeavesAOnePeriodTriggerBehind) {
  struct Row {
    const char* Name;
    TkyxMediaStreamTriggerMode Mode;  // the trigger's mode at the stop
    int32_t Count;                    // its periodic count at the stop
    bool Reset;                       // the periodic parameters become 20 ms, 1 period
  };
  const Row rows[] = {{"one period is kept", mstmPeriodic, 1, false},
                      {"three periods go back to 20 ms", mstmPeriodic, 3, true},
                      {"another mode has no periodic parameters", mstmRaise, 0, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    DelayScriptedActivity* activity = ActivityMake();
    activity->Start(FTask, nullptr);
    Flush();
    const double period__ms = Trigger()->Param_PeriodicGet()->PeriodDuration__msGet();
    // The period must be far from 20 ms, or the checks below could not tell a kept period from one
    // that was reset. With the class defaults it is about 1000.02 ms.
    ASSERT_GT(period__ms, 1000);
    if (row.Mode == mstmPeriodic)
      Trigger()->Param_PeriodicGet()->Reset(period__ms, row.Count);
    else
      Trigger()->ModeSet(row.Mode);
    activity->Cancel();
    EXPECT_FALSE(FStimulus->ActiveGet());
    // The stop also detaches the input from its source and clears its handler, so data arriving
    // later has no way into the activity.
    EXPECT_EQ(activity->InputGet()->DataSourceGet(), nullptr);
    EXPECT_FALSE(activity->InputGet()->OnDataUpdatedGet().Assigned());
    EXPECT_EQ(Trigger()->ModeGet(), row.Mode);
    if (row.Mode == mstmPeriodic) {
      EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodCountGet(), 1);
      EXPECT_DOUBLE_EQ(Trigger()->Param_PeriodicGet()->PeriodDuration__msGet(), row.Reset ? 20 : period__ms);
    }
    // The processor is shared by all rows and the last one leaves it in another mode. This
    // restores the periodic mode, so rows can be added or reordered without affecting one another.
    Trigger()->ModeSet(mstmPeriodic);
  }
}

// Covers both places a result can end up: the activity's own stub, used while no factor is set,
// and a factor assigned later. Reset has to clear the two of them.
TEST_F(DelayActivityFixture, ResetClearsTheCountsTheLastDelayAndTheFactors) {
  DelayScriptedActivity* activity = ActivityMake();
  TkyxMediaStreamDelayFactor_Manual* factor = FTask->msdfElectricalGet();
  // With -1 the first detection does not complete the run, unlike 0, so the second flush of the
  // loop finds its handler.
  activity->RepeatCountMaxSet(-1);
  activity->Script = {At(3), At(0.5)};
  activity->Start(FTask, nullptr);
  for (int i = 0; i < 2; ++i) {
    Flush();
    activity->Evaluate();
  }
  // No factor set: the stub took the result.
  EXPECT_TRUE(activity->DelayFactorOrStubGet()->ActiveGet());
  EXPECT_NE(activity->DelayFactorOrStubGet(), factor);
  // DelayFactorActive was left unset, so the second result replaces the first: 0.5, not 3 + 0.5.
  EXPECT_EQ(activity->DelayFactorOrStubGet()->Duration__msGet(), 0.5);
  // Fetched before the factor is assigned, because from then on DelayFactorOrStubGet is meant to
  // return the assigned factor and the stub could not be reached.
  TkyxMediaStreamDelayFactor_Manual* stub = activity->DelayFactorOrStubGet();
  factor->Update(8, true);
  activity->DelayFactorSet(factor);
  activity->Reset();
  EXPECT_EQ(activity->DetectedCountGet(), 0);
  EXPECT_EQ(activity->HitCountGet(), 0);
  EXPECT_EQ(activity->ResponseCountGet(), 0);
  // Marks "no result". A plain 0 would not do, since 0 ms is a possible delay and is also what a
  // miss leaves behind.
  EXPECT_EQ(activity->DelayLast__msGet(), -1000);
  EXPECT_FALSE(stub->ActiveGet());
  EXPECT_EQ(stub->Duration__msGet(), 0);
  EXPECT_FALSE(factor->ActiveGet());
  activity->DelayFactorSet(nullptr);
}

// --- The electrical level -----------------------------------------------------------------

// With calibrations, the best input range for the output's line level less
// 4 dB is chosen and set up for all channels; the volume gives that level.
TEST(DelayLevelSetup, WithCalibrationsTheBestRangeLess4dB) {
  struct Row {
    double Nominal__V;
    double Range__V;      // the range chosen: never the largest when a more sensitive one exists
    double Level__Vrms;   // the lower of range and nominal level, less 4 dB
  };
  // A level ratio in decibels as a voltage factor: 10^(-4/20) is about 0.631.
  const double less4dB = std::pow(10.0, -4 / 20.0);
  // At 3 V nominal the 2 V range is taken and not the 4 V one, so the range limits the level: 2 *
  // 0.631 = 1.262 V and a volume of about 0.334. At 0.5 V the 1 V range is taken but the nominal
  // level is lower: 0.5 * 0.631 = 0.315 V and a volume of about 0.501.
  const Row rows[] = {{3, 2, 2 * less4dB}, {0.5, 1, 0.5 * less4dB}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Nominal__V);
    std::unique_ptr<TSoundcardInput> input(Create<TSoundcardInput>(nullptr));
    // Two channels, so that the check at the end can tell a range set for all channels from one
    // set for the first only.
    for (int i = 0; i < 2; ++i) input->Channels()->AddNew();
    for (double maximum : {0.5, 1.0, 2.0, 4.0}) {
      TSoundcardInputCalibration* c = input->Calibrations()->Add();
      c->ReferenceLevelSet(maximum);
      // 1/sqrt(2) is the RMS value of a full-scale sine, so the reference level set above is the
      // voltage at which this range is fully driven.
      c->MeasuredLevelSet(1 / std::sqrt(2.0));
    }
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    level->NominalSet(row.Nominal__V);
    std::unique_ptr<TkyxMeasurement_Delay> activity(Create<TkyxMeasurement_Delay>());
    TkyxMediaServerTask_Delays::LevelSetup_Electrical(activity.get(), level.get(), input->Calibrations());
    // Generator volume 1 gives the nominal level raised by 2 dB.
    EXPECT_NEAR(activity->ParamsGet()->GeneratorGet()->VolumeGet(),
                row.Level__Vrms / (row.Nominal__V * std::pow(10.0, 2 / 20.0)), 1e-12);
    // The chosen range is recorded for both channels.
    const std::string selected = input->Calibrations()->Selected_ByLevel();
    const std::string range = Format("s%.4f", {row.Range__V});
    const size_t first = selected.find(range);
    ASSERT_NE(first, std::string::npos) << selected;
    // Searching from just behind the first match demands a second occurrence, the one for the
    // other channel.
    EXPECT_NE(selected.find(range, first + 1), std::string::npos) << selected;
  }
}

// Without calibrations (no input selected) the nominal volume; without an
// output line level at all, an assertion failure. Run in a child process,
// where the process-wide application entry lives.
TEST(DelayLevelSetup, WithoutCalibrationsTheNominalVolume) {
  test::TTestHomeScope home;
  TApplicationFoldersCacheScope folders;
  // The child reports through its returned text and the comparison is made in the parent, because
  // a failed expectation inside another process would not count for this test.
  const std::string report = ApplicationSettingsTestInChild(home.Root() + "/report", [] {
    CommandLineArgsSet({"test_sources"});
    // Raised as an exception, not asserted, so that the child ends here and the report cannot
    // match.
    if (!TkyxUnitController::Instance()->InitializeUnits()) throw Exception("units failed");
    std::unique_ptr<TkyxMeasurement_Delay> activity(Create<TkyxMeasurement_Delay>());
    std::unique_ptr<TOutputLineLevel> level(Create<TOutputLineLevel>(nullptr));
    level->NominalSet(3);
    TkyxMediaServerTask_Delays::LevelSetup_Electrical(activity.get(), level.get(), nullptr);
    std::string out = Format("%.9f", {activity->ParamsGet()->GeneratorGet()->VolumeGet()});
    try {
      TkyxMediaServerTask_Delays::LevelSetup_Electrical(activity.get());
      out += " no failure";
    } catch (const EAssertionFailed&) {
      out += " A";
    }
    TkyxUnitController::Instance()->FinalizeUnits();
    return out;
  });
  // Volume 1 stands for the nominal level raised by 2 dB, so the nominal level itself needs
  // 10^(-2/20), about 0.794. The nominal 3 V cancel out. The trailing A confirms that the call
  // without a level failed its assertion.
  EXPECT_EQ(report, Format("%.9f", {std::pow(10.0, -2 / 20.0)}) + " A");
}

// --- Distance task ------------------------------------------------------------------------

class DelayTaskFixture : public DelayClockFixture {
protected:
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    // Owned by FOwner and created without a processor or stimulus of its own from the test; this
    // fixture checks choices and parameters and does not run the task.
    FTask = Create<TkyxMediaServerTask_Delays>(FOwner.get());
  }
  std::unique_ptr<TComponent> FOwner;
  TkyxMediaServerTask_Delays* FTask = nullptr;
};

// The first two statements follow the electrical parameters and the last two the acoustical ones.
// The generator signal picks the method: chirp takes ETC, the MLS square wave takes MLS, and the
// other two signals tried both take RMS.
TEST_F(DelayTaskFixture, TheStatementsAndTheActivityEachOneUses) {
  ASSERT_EQ(FTask->StatementsGet()->Count(), 4);
  const char* names[] = {"AdapterConnect", "Electrical", "SpeakerConnect", "Acoustical"};
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(FTask->StatementByIndexGet(i)->DisplayName(), names[i]);

  struct Row {
    TGeneratorSignal Signal;
    TkyxMediaServerTask_Delays::_tMethod Method;
    TClass Class;
  };
  const Row rows[] = {
      {gsChirp, TkyxMediaServerTask_Delays::dmByETC, TkyxMeasurement_DelayByETC::StaticClass()},
      {gsSquareWaveMLS, TkyxMediaServerTask_Delays::dmByMLS, TkyxMeasurement_DelayByMLS::StaticClass()},
      {gsRectangleBurst, TkyxMediaServerTask_Delays::dmByRMS, TkyxMeasurement_Delay::StaticClass()},
      {gsSine, TkyxMediaServerTask_Delays::dmByRMS, TkyxMeasurement_Delay::StaticClass()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(int(row.Signal));
    FTask->Params_ElectricalGet()->GeneratorGet()->SignalSet(row.Signal);
    // Held constant while the electrical signal varies, so a mix-up of the two parameter sets
    // would show in the last two statements.
    FTask->Params_AcousticalGet()->GeneratorGet()->SignalSet(gsRectangleBurst);
    for (int32_t i : {0, 1}) {
      TkyxMeasurement_CustomDelay* activity = FTask->DelayByStatementGet(FTask->StatementByIndexGet(i));
      EXPECT_EQ(activity, FTask->ActivityGet(false, row.Method));
      EXPECT_EQ(activity->ClassType(), row.Class);
      // The same object, not an equal copy: a change of the task's timing applies to its
      // activities at once.
      EXPECT_EQ(activity->TimingGet(), FTask->TimingGet());
    }
    for (int32_t i : {2, 3})
      EXPECT_EQ(FTask->DelayByStatementGet(FTask->StatementByIndexGet(i)),
                FTask->ActivityGet(true, TkyxMediaServerTask_Delays::dmByRMS));
  }
  // Each activity plays its own signal from the start.
  EXPECT_EQ(FTask->ActivityGet(true, TkyxMediaServerTask_Delays::dmByETC)->ParamsGet()->GeneratorGet()->SignalGet(),
            gsChirp);
  EXPECT_EQ(FTask->ActivityGet(true, TkyxMediaServerTask_Delays::dmByMLS)->ParamsGet()->GeneratorGet()->SignalGet(),
            gsSquareWaveMLS);
  // These are the values behind the 1020 ms of the timing test: 200 + 500 + 320.
  EXPECT_EQ(FTask->TimingGet()->AcousticalDelayMax__msGet(), 200);
  EXPECT_EQ(FTask->TimingGet()->HardwareDelayHeadroom__msGet(), 500);
  EXPECT_EQ(FTask->TimingGet()->ImpulseDurationMax__msGet(), 320);
  EXPECT_EQ(FTask->TimingGet()->Impulses_per_sec__MaxGet(), 1);
}

// The second task's statement has a valid name and type but belongs elsewhere, so this shows that
// a statement is matched by identity and not by its name.
TEST_F(DelayTaskFixture, StatementsOutsideTheFourAreInvalid) {
  std::unique_ptr<TComponent> otherOwner(Create<TComponent>(nullptr));
  auto* other = Create<TkyxMediaServerTask_Delays>(otherOwner.get());
  for (TkyxMediaServerTask_Statement* statement : {static_cast<TkyxMediaServerTask_Statement*>(nullptr),
                                                   other->ElectricalGet()}) {
    try {
      FTask->DelayByStatementGet(statement);
      ADD_FAILURE() << "no exception";
    } catch (const EkyxCaseExpressionNotHandled& e) {
      EXPECT_NE(e.Message().find("DelayByStatementGet"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("Invalid Statement"), std::string::npos) << e.Message();
      // For a null statement there is no name to report, so only the foreign one is expected to be
      // named in the message.
      if (statement != nullptr) {
        EXPECT_NE(e.Message().find("Electrical"), std::string::npos) << e.Message();
      }
    }
  }
  for (int32_t index : {0, 1}) EXPECT_EQ(FTask->ParamsGet(index), FTask->Params_ElectricalGet());
  for (int32_t index : {2, 3}) EXPECT_EQ(FTask->ParamsGet(index), FTask->Params_AcousticalGet());
  // The nearest indexes on either side of the valid range 0 to 3.
  for (int32_t index : {-1, 4}) {
    try {
      FTask->ParamsGet(index);
      ADD_FAILURE() << "no exception for " << index;
    } catch (const EkyxCaseExpressionNotHandled& e) {
      EXPECT_NE(e.Message().find("ParamsGet"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("Invalid Statement Index"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(std::to_string(index)), std::string::npos) << e.Message();
    }
  }
}

// Traces the one-way flow of parameters: a change of a master set goes to the activity which that
// set currently selects, and neither to the other methods nor to the other side.
TEST_F(DelayTaskFixture, AChangeOfTheMasterParametersReachesOnlyTheActivityTheyChoose) {
  TkyxMeasurement_Delay_Parameters* master = FTask->Params_ElectricalGet();
  TkyxMeasurement_CustomDelay* byRMS = FTask->ActivityGet(false, TkyxMediaServerTask_Delays::dmByRMS);
  TkyxMeasurement_CustomDelay* byMLS = FTask->ActivityGet(false, TkyxMediaServerTask_Delays::dmByMLS);
  TkyxMeasurement_CustomDelay* acoustical = FTask->ActivityGet(true, TkyxMediaServerTask_Delays::dmByRMS);

  master->InputChannelSet(1);
  master->GeneratorGet()->VolumeSet(0.25);
  EXPECT_EQ(byRMS->ParamsGet()->InputChannelGet(), 1);
  EXPECT_EQ(byRMS->ParamsGet()->GeneratorGet()->VolumeGet(), 0.25);
  EXPECT_EQ(byMLS->ParamsGet()->InputChannelGet(), 0);
  EXPECT_EQ(acoustical->ParamsGet()->InputChannelGet(), 0);

  // A signal change picks the MLS activity and copies the whole master into it.
  master->GeneratorGet()->SignalSet(gsSquareWaveMLS);
  EXPECT_EQ(FTask->Measurement_ElectricalGet(), byMLS);
  EXPECT_EQ(byMLS->ParamsGet()->InputChannelGet(), 1);
  EXPECT_EQ(byMLS->ParamsGet()->GeneratorGet()->VolumeGet(), 0.25);
  // The activity that was in use before keeps its signal; it is left behind, not switched along.
  EXPECT_EQ(byRMS->ParamsGet()->GeneratorGet()->SignalGet(), gsRectangleBurst);

  // A change made on an activity stays there.
  byMLS->ParamsGet()->OutputChannelSet(1);
  EXPECT_EQ(master->OutputChannelGet(), 0);

  // Setting the master copies it into the master and the chosen activity.
  std::unique_ptr<TkyxMeasurement_Delay_Parameters> given(Create<TkyxMeasurement_Delay_Parameters>());
  given->OutputChannelSet(1);
  given->GeneratorGet()->SignalSet(gsChirp);
  given->GeneratorGet()->FrequencySet(500);
  FTask->Params_AcousticalSet(given.get());
  TkyxMeasurement_CustomDelay* byETC = FTask->ActivityGet(true, TkyxMediaServerTask_Delays::dmByETC);
  EXPECT_EQ(FTask->Measurement_AcousticalGet(), byETC);
  EXPECT_EQ(FTask->Params_AcousticalGet()->OutputChannelGet(), 1);
  EXPECT_EQ(byETC->ParamsGet()->OutputChannelGet(), 1);
  EXPECT_EQ(byETC->ParamsGet()->GeneratorGet()->FrequencyGet(), 500);
  EXPECT_EQ(given->GeneratorGet()->FrequencyGet(), 500);
  // Different generator objects show a deep copy; a shared one would be destroyed together with
  // the given set.
  EXPECT_NE(FTask->Params_AcousticalGet()->GeneratorGet(), given->GeneratorGet());
}

TEST_F(DelayTaskFixture, TheElectricalSetUpAndTheTaskStatus) {
  TkyxMeasurement_CustomDelay* activity = FTask->ActivityGet(false, TkyxMediaServerTask_Delays::dmByRMS);
  // Values other than the expected 1000 Hz and 20 ms, so the checks below prove that the setup
  // really writes them.
  activity->ParamsGet()->GeneratorGet()->FrequencySet(440);
  activity->ParamsGet()->GeneratorGet()->PeriodDuration__msSet(5);
  TkyxMediaServerTask_Delays::ActivityInit_Electrical(activity);
  EXPECT_EQ(activity->RepeatCountMaxGet(), 1);
  EXPECT_EQ(activity->MissedCountMaxGet(), 5);
  EXPECT_EQ(activity->ParamsGet()->GeneratorGet()->FrequencyGet(), 1000);
  EXPECT_EQ(activity->ParamsGet()->GeneratorGet()->PeriodDuration__msGet(), 20);
  EXPECT_THROW(TkyxMediaServerTask_Delays::ActivityInit_Electrical(nullptr), EAssertionFailed);
  EXPECT_THROW(TkyxMediaServerTask_Delays::LevelSetup_Electrical(nullptr), EAssertionFailed);

  // Statements neither Ready nor Cancelled show their activities, the
  // acoustical one first; the calibration factor only while it and its
  // calculator entry are active.
  FTask->DelayFactorsReset();
  const std::string acoustical = FTask->Measurement_AcousticalGet()->StatusDescriptionGet();
  const std::string electrical = FTask->Measurement_ElectricalGet()->StatusDescriptionGet();
  EXPECT_EQ(FTask->StatusDescriptionGet(), acoustical + "\r\n----\r\n" + electrical);
  FTask->AcousticalGet()->Cancel();
  EXPECT_EQ(FTask->StatusDescriptionGet(), electrical);
  FTask->ElectricalGet()->Cancel();
  EXPECT_EQ(FTask->StatusDescriptionGet(), "");
  FTask->msdfCalibrationGet()->Update(3, true);
  // The factor is active but its calculator entry is not yet, and one of the two is not enough for
  // the text to appear.
  EXPECT_EQ(FTask->StatusDescriptionGet(), "");
  FTask->msdcDelaysGet()->_FactorGet(FTask->msdfCalibrationGet())->ActiveSet(true);
  // The separator comes with the calibration text even when no activity text stands before it.
  EXPECT_EQ(FTask->StatusDescriptionGet(), "\r\n----\r\nD: 3.00 (msdfCalibration, ++)");
}

// The distance task on a processor and a stimulus without endpoints.
class DelayTaskRunFixture : public DelayStreamFixture<TkyxMediaServerTask_Delays> {
protected:
  void TearDown() override {
    // A test may end with the task still running; it is stopped while its stream is active and
    // before the base TearDown deletes it.
    if (FTask->IsRunningGet()) FTask->Stop();
    DelayStreamFixture::TearDown();
  }
};

// Counts the "*" announcements of an object.
class DelayStarLog : public TObject {
public:
  // Has the signature of a property change handler; changes announced under the name of a single
  // property are not counted.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "*") ++Count;
  }
  int32_t Count = 0;
};

// Checks the state right after Run, when the connect statement is active and no impulse has been
// prepared. All six activities are set up, not just the two that the current signals select.
TEST_F(DelayTaskRunFixture, TheStartSetsUpTheTriggerTheStimulusTheFactorsAndTheSixActivities) {
  // Everything the start sets is set otherwise first.
  Trigger()->ModeSet(mstmRaise);
  FStimulus->StartHeadroom__msSet(50);
  FStimulus->WaitForIOStatisticsReadySet(false);
  FStimulus->RepeatCountSet(4);
  FTask->msdfElectricalGet()->Update(7, true);
  FTask->msdcDelaysGet()->_FactorGet(FTask->msdfElectricalGet())->ActiveSet(true);
  for (bool acoustical : {false, true})
    for (auto method : {TkyxMediaServerTask_Delays::dmByRMS, TkyxMediaServerTask_Delays::dmByETC,
                        TkyxMediaServerTask_Delays::dmByMLS}) {
      TkyxMeasurement_CustomDelay* activity = FTask->ActivityGet(acoustical, method);
      activity->RepeatCountMaxSet(9);
      activity->MissedCountMaxSet(9);
      // The opposite of what the start must establish: the electrical activities have to end with
      // true and the acoustical ones with false.
      activity->DelayFactorActiveSet(acoustical);
      activity->ParamsGet()->GeneratorGet()->FrequencySet(440);
      activity->ParamsGet()->GeneratorGet()->PeriodDuration__msSet(5);
    }
  std::unique_ptr<DelayStarLog> stars(Create<DelayStarLog>());
  FTask->TimingGet()->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(stars.get(), &DelayStarLog::Changed));

  FTask->Run();
  ASSERT_TRUE(FTask->IsRunningGet());
  // The start announces the timing once as a whole.
  EXPECT_EQ(stars->Count, 1);
  EXPECT_EQ(Trigger()->ModeGet(), mstmPeriodic);
  EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodDuration__msGet(), 20);
  EXPECT_EQ(Trigger()->Param_PeriodicGet()->PeriodCountGet(), 1);
  EXPECT_EQ(FStimulus->StartHeadroom__msGet(), 0);
  EXPECT_TRUE(FStimulus->WaitForIOStatisticsReadyGet());
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_EQ(FStimulus->RepeatCountGet(), 1);
  // The calculator as a whole is switched on although the entry of the electrical factor is off,
  // so nothing is compensated until a detection.
  EXPECT_TRUE(FTask->msdcDelaysGet()->ActiveGet());
  // The task's factors start over.
  EXPECT_FALSE(FTask->msdfElectricalGet()->ActiveGet());
  EXPECT_FALSE(FTask->msdcDelaysGet()->_FactorGet(FTask->msdfElectricalGet())->ActiveGet());

  for (bool acoustical : {false, true})
    for (auto method : {TkyxMediaServerTask_Delays::dmByRMS, TkyxMediaServerTask_Delays::dmByETC,
                        TkyxMediaServerTask_Delays::dmByMLS}) {
      SCOPED_TRACE(Format("%s %d", {acoustical ? "acoustical" : "electrical", int32_t(method)}));
      TkyxMeasurement_CustomDelay* activity = FTask->ActivityGet(acoustical, method);
      TkyxSignalGeneratorTemplate* generator = activity->ParamsGet()->GeneratorGet();
      EXPECT_EQ(activity->RepeatCountMaxGet(), 0);
      if (acoustical) {
        EXPECT_EQ(activity->DelayFactorGet(), FTask->msdfAcousticalGet());
        EXPECT_FALSE(activity->DelayFactorActiveGet());
        // The start leaves the miss limit and the generator of the acoustical activities alone, so
        // the 9, 440 Hz and 5 ms from above survive. The electrical ones are overwritten with
        // fixed values.
        EXPECT_EQ(activity->MissedCountMaxGet(), 9);
        EXPECT_EQ(generator->FrequencyGet(), 440);
        EXPECT_EQ(generator->PeriodDuration__msGet(), 5);
      } else {
        EXPECT_EQ(activity->DelayFactorGet(), FTask->msdfElectricalGet());
        EXPECT_TRUE(activity->DelayFactorActiveGet());
        EXPECT_EQ(activity->MissedCountMaxGet(), -1);
        EXPECT_EQ(generator->FrequencyGet(), 1000);
        EXPECT_EQ(generator->PeriodDuration__msGet(), 20);
      }
      EXPECT_EQ(activity->DelayLast__msGet(), -1000);
      EXPECT_FALSE(activity->IsRunning());
    }
  // The connect statement runs no activity.
  EXPECT_TRUE(FTask->AdapterConnectGet()->IsRunningGet());
}

TEST_F(DelayTaskRunFixture, TheMeasuringStatementsRunTheirActivity) {
  struct Row {
    const char* Name;
    bool Fail;
  };
  // The same task runs twice: the first pass ends with Stop, and the second shows that it can be
  // started again afterwards.
  for (const Row& row : {Row{"done", false}, Row{"failed", true}}) {
    SCOPED_TRACE(row.Name);
    FTask->Run();
    ASSERT_TRUE(FTask->IsRunningGet());
    TkyxMeasurement_CustomDelay* electrical = FTask->Measurement_ElectricalGet();
    EXPECT_FALSE(electrical->IsRunning());
    // Finishing a statement starts the next one in order; the connect statements wait for this
    // call, while a measuring statement starts its activity as it begins.
    FTask->AdapterConnectGet()->Done();
    ASSERT_TRUE(FTask->ElectricalGet()->IsRunningGet());
    EXPECT_TRUE(electrical->IsRunning());
    EXPECT_EQ(electrical->StatementGet(), FTask->ElectricalGet());
    if (row.Fail) {
      // The activity is cancelled and the task stops.
      FTask->ElectricalGet()->Fail();
      EXPECT_FALSE(electrical->IsRunning());
      EXPECT_FALSE(FTask->IsRunningGet());
    } else {
      FTask->ElectricalGet()->Done();
      EXPECT_FALSE(electrical->IsRunning());
      EXPECT_TRUE(FTask->SpeakerConnectGet()->IsRunningGet());
      EXPECT_FALSE(FTask->Measurement_AcousticalGet()->IsRunning());
      FTask->SpeakerConnectGet()->Done();
      EXPECT_TRUE(FTask->Measurement_AcousticalGet()->IsRunning());
      // Stopping the task in the middle of a measurement has to cancel the activity of the current
      // statement as well.
      FTask->Stop();
      EXPECT_FALSE(FTask->Measurement_AcousticalGet()->IsRunning());
    }
  }
}

// Uses the clock fixture directly with a local owner, as no stream or exception recorder is
// needed. The task created here stays in the background: it is what links the stimulus to the
// processor's properties.
TEST_F(DelayClockFixture, AStimulusChangeGivesThePeakWeightingTheGeneratorPeriod) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  TkyxMediaStreamSink_BufferClient_RTA* processor = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = nullptr;
  MeasurementTaskWithoutEndpointsCreate<TkyxMediaServerTask_Delays>(owner.get(), processor, stimulus);
  TkyxMediaStreamRTAProperties* properties = processor->PropertiesGet();
  struct Row {
    double Frequency;
    double Weighting__ms;
  };
  // One signal period, at least 0.25 ms.
  for (const Row& row : {Row{500, 2}, Row{8000, 0.25}}) {
    SCOPED_TRACE(row.Frequency);
    // A value neither row expects, set before each change so that a result left over from the
    // previous row cannot pass.
    properties->PeakAbsFSTimeWeighting__msSet(50);
    GeneratorSignalSetup(stimulus, gsSine, row.Frequency, 0, 48000, true);
    EXPECT_DOUBLE_EQ(properties->PeakAbsFSTimeWeighting__msGet(), row.Weighting__ms);
  }
  // The volume and the stimulus's own period leave it alone.
  properties->PeakAbsFSTimeWeighting__msSet(50);
  stimulus->VolumeSet(0.3);
  stimulus->PeriodDuration__msSet(40);
  EXPECT_EQ(properties->PeakAbsFSTimeWeighting__msGet(), 50);
}

}  // namespace
}  // namespace kyx
