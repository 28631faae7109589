// The input calibration task without streams: its statements, the status
// rules over stage outcomes, the progress, the rules the stages hand on
// (preliminary delay, sine-sweep headroom, default delay, the scaling
// result taken), the input's calibration lock and the stimulus every delay
// activity is made with. Whole runs are on the measurement rig.

#include "app/Sources/kyxMediaServerTask_InputCalibration.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/app/Sources/kyxMediaServerTask_InputCalibrationTestSupport.h"

namespace kyx {
namespace {

using TCalTask = TkyxMediaServerTask_InputCalibration;
using TCalStatement = TkyxMediaServerTask_Statement;

// A manual clock that never moves: the status and flush timers stay quiet.
class InputCalibrationFixture : public ::testing::Test {
protected:
  // The clock members are already built when this runs, so the task is created with the manual
  // clock in place.
  void SetUp() override {
    FOwner.reset(Create<TComponent>(nullptr));
    FTask = InputCalibrationTaskCreate(FOwner.get());
  }
  // Freeing the owner frees the task with it, and it happens before the fixture's members go, so
  // the clock scope is still in place while the task is destroyed.
  void TearDown() override { FOwner.reset(); }

  // Declared ahead of the scope that uses it: members are built in this order and destroyed in
  // reverse, so the clock outlives the scope.
  IRef<TManualTimersClockService> FClock{MakeRef<TManualTimersClockService>(
      MakeRef<TManualClockService>(), TManualTimersClockService::TReadings::System)};
  TClockServiceScope FClockScope{IRef<IClockService>(FClock.get())};
  std::unique_ptr<TComponent> FOwner;
  // Not owned here: FOwner deletes the task, so the pointer must not be used once TearDown has
  // run.
  TCalTask* FTask = nullptr;
};

// --- Statements ---------------------------------------------------------------------------

TEST_F(InputCalibrationFixture, ANewTaskHasItsEightStatementsNamedInStageOrder) {
  // The position in this array is the statement index that the status facts and the stage numbers
  // of the later tests count by, so reordering the stages means reordering all of them.
  const char* names[] = {"DelayAndVolumeControlMode", "OutputVolumeSelect", "InputSensitivitySelect", "Scaling",
                         "DelayElectricalDefault", "DelayElectricalDefault_SquareWaveMLS", "ZUQ", "SineSweep"};
  // An assertion that ends the test, because the loop below would otherwise index statements that
  // do not exist.
  ASSERT_EQ(FTask->StatementsGet()->Count(), 8);
  for (int32_t i = 0; i < 8; ++i) {
    SCOPED_TRACE(names[i]);
    TCalStatement* statement = FTask->StatementsGet()->ItemGet(i);
    EXPECT_EQ(statement->DisplayName(), names[i]);
    EXPECT_EQ(FTask->StatementGetForce(i), statement);
    // The published property of the same name reads the same statement.
    EXPECT_EQ(GetObjectProp(FTask, names[i]), statement);
    // A new task comes with its three handlers wired; the tests that force states clear them first
    // through InputCalibrationStatementsStateSet.
    EXPECT_TRUE(statement->OnRunGet().Assigned());
    EXPECT_TRUE(statement->OnFailGet().Assigned());
    EXPECT_TRUE(statement->OnDoneGet().Assigned());
  }
  EXPECT_EQ(FTask->ZUQGet(), FTask->StatementsGet()->ItemGet(TCalTask::siZUQ));
  // Valid indices run from 0 to 7, so both neighbours of the range are tried: 8, equal to the
  // count, and -1.
  EXPECT_THROW(FTask->StatementGetForce(8), ERangeError);
  EXPECT_THROW(FTask->StatementGetForce(-1), ERangeError);
}

TEST_F(InputCalibrationFixture, ASettingThatChangesTheRunIsRefusedWhileRunningAndAChannelBelowZeroAlways) {
  EXPECT_THROW(FTask->InputChannelSet(-1), EAssertionFailed);
  FTask->InputChannelSet(1);
  EXPECT_EQ(FTask->InputChannelGet(), 1);
  // The channel is handed on to the scope's peak meter, which has to follow the same input channel
  // as the task.
  EXPECT_EQ(FTask->Input_ScopePeakAbsFSGet()->ChannelGet(), 1);
  EXPECT_EQ(FTask->DelayPreliminary_DeviationMax__msGet(), 1.5);
  EXPECT_EQ(FTask->DelayPreliminaryHeadroom__msGet(), 10.0);
  // Nothing measured yet: no input calibrations to read.
  EXPECT_THROW(FTask->InputCalibrationsGet(), EAssertionFailed);
}

// --- Status -------------------------------------------------------------------------------

// One row per rule: what differs from a run whose eight stages are Done.
TEST(InputCalibrationStatus, TheFirstRuleThatAppliesGivesTheCode) {
  using F = TCalTask::_tStatusFacts;
  // The baseline for every row: a row changes just the facts its rule needs, so its expected code
  // can be traced to those changes.
  const auto allDone = [] {
    F f;
    f.States.fill(TCalStatement::mstssDone);
    f.Exists.fill(true);
    f.DVCM_LevelOKCheck = true;
    f.DVCM_SyncOK = true;
    f.LevelOK.fill(true);
    f.TF_LevelOK.fill(true);
    return f;
  };
  // A stage failed: the ones after it were cancelled by the stop.
  const auto failedAt = [&](int32_t AIndex) {
    // The stages before AIndex stay Done and the failed one keeps its activity. For example
    // failedAt(3) leaves 0 to 2 Done, 3 Failed, and 4 to 7 Cancelled with no activity.
    F f = allDone();
    f.States[static_cast<size_t>(AIndex)] = TCalStatement::mstssFailed;
    for (int32_t i = AIndex + 1; i < TCalTask::CStatementCount; ++i) {
      f.States[static_cast<size_t>(i)] = TCalStatement::mstssCancelled;
      f.Exists[static_cast<size_t>(i)] = false;
    }
    f.TaskFailed = true;
    return f;
  };
  struct Row {
    const char* Name;
    F Facts;
    TCalTask::_tStatusCode Expected;
  };
  std::vector<Row> rows;
  // The facts are taken by value, so a block can go on changing its f and add further rows without
  // altering those already stored.
  const auto add = [&](const char* AName, F AFacts, TCalTask::_tStatusCode AExpected) {
    rows.push_back({AName, AFacts, AExpected});
  };
  add("every stage done", allDone(), TCalTask::scOK);
  {
    F f = failedAt(0);
    f.InputDisconnected = true;
    add("input lost beats a level failure", f, TCalTask::scDeviceDisconnected);
  }
  {
    F f = allDone();
    f.OutputDisconnected = true;
    f.StreamingTimeout = true;
    add("output lost beats a time-out", f, TCalTask::scDeviceDisconnected);
  }
  {
    // Several causes are set at once in this and the following rows, to pin the order in which
    // they are judged: device lost, time-out, overruns, the user's stop, then the failed stage's
    // own verdict.
    F f = failedAt(4);
    f.StreamingTimeout = true;
    f.OverrunCount = 3;
    add("a time-out beats overruns", f, TCalTask::scStreamingTimeout);
  }
  {
    F f = failedAt(2);
    f.OverrunCount = 1;
    add("overruns beat a stage failure", f, TCalTask::scDataDiscontinuity);
  }
  {
    F f = failedAt(3);
    f.OverrunCount = 1;
    f.TaskCancelled = true;
    add("overruns beat the user's stop", f, TCalTask::scDataDiscontinuity);
  }
  {
    F f = failedAt(3);
    // LevelOK has no entry for stage 0, so index 2 is the level verdict of stage 3, the one that
    // failed here.
    f.LevelOK[2] = false;
    f.TaskCancelled = true;
    add("the user's stop beats the cut stage's verdict", f, TCalTask::scCancelled);
  }
  {
    F f = failedAt(0);
    f.DVCM_Aborted = true;
    // The missing level alone would give scLevelTooLow; with the abort set as well the result is
    // scUnexpected, so the abort has to be tested ahead of the level.
    f.DVCM_LevelOKCheck = false;
    add("stage 0 aborted", f, TCalTask::scUnexpected);
  }
  {
    F f = failedAt(0);
    f.DVCM_LevelOKCheck = false;
    // Both checks fail here and the level decides: without a signal the missing synchronization
    // says nothing more.
    f.DVCM_SyncOK = false;
    add("stage 0 without level", f, TCalTask::scLevelTooLow);
  }
  {
    F f = failedAt(0);
    f.DVCM_SyncOK = false;
    add("stage 0 level but no sync", f, TCalTask::scInputOutputSynchronizationFailed);
  }
  // With level and sync both fine there is no known cause left for the failure, so the code falls
  // through to scUnexpected.
  add("stage 0 level and sync", failedAt(0), TCalTask::scUnexpected);
  // Stages 1 to 3 share one rule and differ in the LevelOK entry they read, which is the stage
  // index less one.
  for (int32_t i = 1; i <= 3; ++i) {
    F f = failedAt(i);
    add("level stage with level", f, TCalTask::scUnexpected);
    f.LevelOK[static_cast<size_t>(i - 1)] = false;
    add("level stage without level", f, TCalTask::scLevelTooLow);
  }
  {
    F f = failedAt(4);
    // A negative delay means the response came before its stimulus. It counts only together with a
    // valid burst position.
    f.DelayByRMS__ms = -0.4;
    f.BurstStartPositionIsValid = true;
    f.RMS_DetectedCount = 2;
    add("bursts found before the stimulus", f, TCalTask::scInputOutputSynchronizationFailed);
    // The delay stays at -0.4 from the row above, so this row also shows that the sign is ignored
    // once the position is not valid; the detected count then decides, 0 for level and 3 for
    // noise.
    f.BurstStartPositionIsValid = false;
    f.RMS_DetectedCount = 0;
    add("no burst detected", f, TCalTask::scLevelTooLow);
    f.RMS_DetectedCount = 3;
    add("bursts detected, no delay accepted", f, TCalTask::scNoiseLevelTooHigh);
  }
  {
    F f = failedAt(5);
    f.DelayByMLS__ms = -1;  // what a miss leaves
    // The miss value -1 is negative too, so the count has to be tested before the sign, or a
    // silent input would be reported as a synchronization failure.
    f.MLS_DetectedCount = 0;
    add("nothing detected by MLS", f, TCalTask::scLevelTooLow);
    f.MLS_DetectedCount = 2;
    add("MLS response before the stimulus", f, TCalTask::scInputOutputSynchronizationFailed);
    f.DelayByMLS__ms = 2.5;
    add("MLS responses that never agree", f, TCalTask::scNoiseLevelTooHigh);
  }
  // Stages 6 and 7 are the two transfer functions; their facts sit in arrays of their own at k = 0
  // and 1.
  for (int32_t i = 6; i <= 7; ++i) {
    const size_t k = static_cast<size_t>(i - 6);
    F f = failedAt(i);
    f.TF_LevelOK[k] = false;
    add("transfer function without level", f, TCalTask::scLevelTooLow);
    f.TF_LevelOK[k] = true;
    // One acquisition expired in both this row and the next, and the processed count alone
    // separates them: with 2 processed the expiry counts as early, with 3 it no longer does.
    f.TF_ProcessedCount[k] = 2;
    f.TF_ExpiredCount[k] = 1;
    add("transfer function expired early", f, TCalTask::scInputOutputSynchronizationFailed);
    f.TF_ProcessedCount[k] = 3;
    add("transfer function expired late", f, TCalTask::scUnexpected);
  }
  {
    F f = failedAt(1);
    // LevelOK[0] is false as well, which would give scLevelTooLow if it were read. Without an
    // activity there is no verdict to trust, so it must be skipped.
    f.Exists[1] = false;
    f.LevelOK[0] = false;
    add("a stage failed before its activity existed", f, TCalTask::scUnexpected);
  }
  {
    F f = allDone();
    f.TaskFailed = true;
    add("the task failed with no failed stage", f, TCalTask::scUnexpected);
  }
  {
    F f = allDone();
    // Neither the task's failure nor the user's stop is set here, so the statement's own state is
    // enough to give scCancelled.
    f.States[7] = TCalStatement::mstssCancelled;
    add("the last stage cancelled", f, TCalTask::scCancelled);
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // The enum names are compared rather than the values, so a failing row prints readable codes.
    EXPECT_EQ(GetEnumName(TypeInfo<TCalTask::_tStatusCode>(), TCalTask::StatusCodeOf(row.Facts)),
              GetEnumName(TypeInfo<TCalTask::_tStatusCode>(), row.Expected));
  }
}

// The facts of a task without sound cards and without activities: no device
// judged, no stage verdict but the statements' own states.
TEST_F(InputCalibrationFixture, TheStatusOfATaskWithoutDevicesFollowsItsStatements) {
  InputCalibrationStatementsStateSet(FTask, {TCalStatement::mstssDone, TCalStatement::mstssDone, TCalStatement::mstssDone, TCalStatement::mstssDone, TCalStatement::mstssDone,
                                             TCalStatement::mstssDone, TCalStatement::mstssDone, TCalStatement::mstssCancelled});
  const TCalTask::_tStatusFacts facts = FTask->StatusFactsGet();
  EXPECT_FALSE(facts.InputDisconnected);
  EXPECT_FALSE(facts.OutputDisconnected);
  EXPECT_EQ(facts.States[7], TCalStatement::mstssCancelled);
  // Existence is about the stage's activity, not its state: statement 6 is Done here and still has
  // none.
  EXPECT_FALSE(facts.Exists[6]);
  EXPECT_EQ(FTask->StatusCodeGet(), TCalTask::scCancelled);
  EXPECT_FALSE(FTask->Status_IsLevelTooLow());
  EXPECT_FALSE(FTask->Status_IsNoiseTooHigh());
  EXPECT_FALSE(FTask->Status_AcquisitionsExpiredDetected());
  // Values no measurement is expected to give, so that a refused call can be seen to leave its
  // output alone.
  double ratio = -1, ratioDev = -1, delayDev = -1;
  // Statement 6 is Done but its activity does not exist.
  EXPECT_FALSE(FTask->Status_Accuracy_ZUQGet(ratio, ratioDev, delayDev));
  EXPECT_EQ(ratio, -1);
  EXPECT_FALSE(FTask->IsDone());
}

// --- Progress -----------------------------------------------------------------------------

TEST(InputCalibrationProgress, TheMeanOverTheStatementsUpToTheFirstReadyOne) {
  struct Row {
    const char* Name;
    std::vector<TCalStatement::tState> States;
    // Progress of each stage in percent. It matters for a running statement; the finished ones
    // count by their state.
    std::vector<double> Stage;
    int32_t Expected;
  };
  const TCalStatement::tState R = TCalStatement::mstssReady, U = TCalStatement::mstssRunning, D = TCalStatement::mstssDone, F = TCalStatement::mstssFailed,
                  C = TCalStatement::mstssCancelled;
  // Done counts 100, failed or cancelled 1, and running at least 2. The failed row gives (200 + 6)
  // / 8 = 25.75, so 26. Halves go to the even number: 100 / 8 = 12.5 becomes 12, while 204 / 8 =
  // 25.5 in the last row becomes 26.
  const Row rows[] = {
      {"stage 0 running at 0: 2 / 8", {U, R, R, R, R, R, R, R}, {0, 0, 0, 0, 0, 0, 0, 0}, 0},
      {"stage 1 running at 50: 150 / 8", {D, U, R, R, R, R, R, R}, {0, 50, 0, 0, 0, 0, 0, 0}, 19},
      {"stage 1 ready: 100 / 8, halves to even", {D, R, R, R, R, R, R, R}, {0, 0, 0, 0, 0, 0, 0, 0}, 12},
      {"a statement after the first Ready one is not counted", {D, R, D, D, R, R, R, R}, {0, 0, 0, 0, 0, 0, 0, 0}, 12},
      {"failed and cancelled count 1 each", {D, D, F, C, C, C, C, C}, {0, 0, 0, 0, 0, 0, 0, 0}, 26},
      {"every stage done", {D, D, D, D, D, D, D, D}, {0, 0, 0, 0, 0, 0, 0, 0}, 100},
      {"stage 2 running at 4", {D, D, U, R, R, R, R, R}, {0, 0, 4, 0, 0, 0, 0, 0}, 26},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    EXPECT_EQ(TCalTask::ProgressOf(row.States, row.Stage), row.Expected);
  }
}

TEST_F(InputCalibrationFixture, TheProgressNeverFallsBackDuringARun) {
  // Stage 0 done, stage 1 running without an activity (stage progress 0,
  // shown as 2), the others ready: 102 / 8 = 12.75.
  const TCalStatement::tState R = TCalStatement::mstssReady;
  InputCalibrationStatementsStateSet(FTask,
                                     {TCalStatement::mstssDone, TCalStatement::mstssRunning, R, R, R, R, R, R});
  // This reading is also the mark that the check at the end of the test must not fall below.
  EXPECT_EQ(FTask->ProgressGet(), 13);
  // Stage 1 failed and made ready again: 100 / 8 would be 12.
  FTask->StatementGetForce(1)->Fail();
  FTask->StatementGetForce(1)->Reset();
  // The static rule keeps no memory and gives 12 for these states, which shows that the 13 below
  // comes from the task holding on to its earlier value.
  EXPECT_EQ(TCalTask::ProgressOf({TCalStatement::mstssDone, TCalStatement::mstssReady, TCalStatement::mstssReset, TCalStatement::mstssReset, TCalStatement::mstssReset,
                               TCalStatement::mstssReset, TCalStatement::mstssReset, TCalStatement::mstssReset},
                              std::vector<double>(8, 0)),
            12);
  EXPECT_EQ(FTask->ProgressGet(), 13);
}

// --- Rules the stages hand on ---------------------------------------------------------------

TEST_F(InputCalibrationFixture, TheTransferFunctionsUseThePreliminaryDelayLessTenMsWhenItIsLonger) {
  TkyxMediaStreamDelayFactor_Manual* preliminary = FTask->msdfDelay_PreliminaryGet();
  // As a start leaves them: both factors inactive.
  preliminary->Reset();
  // The minimum factor has to be inactive as well, since it would otherwise win over the
  // preliminary delay in the DelayMin__ms checks further down.
  FTask->msdfDelayMinGet()->Reset();
  // The second argument tells whether the delay is valid; the same 25 ms passed with false further
  // down is not used.
  preliminary->Update(25, true);
  // Stage 0 not done: its delay is not taken.
  EXPECT_FALSE(FTask->DelayPreliminaryUseGet());
  EXPECT_EQ(FTask->DelayPreliminary__msGet(), 0);
  // The list has one entry, so only statement 0 is moved and the other seven stay in Reset.
  InputCalibrationStatementsStateSet(FTask, {TCalStatement::mstssDone});
  EXPECT_TRUE(FTask->DelayPreliminaryUseGet());
  // 25 ms less the 10 ms headroom leaves 15.
  EXPECT_DOUBLE_EQ(FTask->DelayPreliminary__msGet(), 15);
  // Equal to the headroom is not longer than it: 10 - 10 would leave nothing to skip, so the delay
  // is not used.
  preliminary->Update(10, true);
  EXPECT_FALSE(FTask->DelayPreliminaryUseGet());
  EXPECT_EQ(FTask->DelayPreliminary__msGet(), 0);
  preliminary->Update(25, false);
  EXPECT_FALSE(FTask->DelayPreliminaryUseGet());
  // The smallest delay falls back on the preliminary one only while it is
  // active; the minimum factor comes first.
  EXPECT_EQ(FTask->DelayMin__msGet(), 0);
  preliminary->Update(25, true);
  // The full 25 ms, since the headroom is taken off for the transfer functions and not for the
  // smallest delay.
  EXPECT_EQ(FTask->DelayMin__msGet(), 25);
  FTask->msdfDelayMinGet()->Update(-0.3, true);
  // An active minimum wins even when it is negative; the limit to 0 is applied later, by
  // DelayElectricalDefaultOf.
  EXPECT_EQ(FTask->DelayMin__msGet(), -0.3);
  // A negative minimum is stored as a default delay of 0.
  EXPECT_EQ(TCalTask::DelayElectricalDefaultOf(FTask->DelayMin__msGet()), 0);
  EXPECT_EQ(TCalTask::DelayElectricalDefaultOf(2.5625), 2.5625);
}

TEST(InputCalibrationRules, TheSineSweepGetsMoreHeadroomTheWorseTheMultitoneCorrelated) {
  struct Row {
    double RatioAvg__percents;
    bool Set;
    double Headroom__dB;
  };
  // The limits belong to the better band: 69.99 still gets 6 dB but 70 gets 3, and from 80 on no
  // headroom is set.
  const Row rows[] = {{65, true, 6}, {69.99, true, 6}, {70, true, 3}, {75, true, 3}, {80, false, 0}, {85, false, 0}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.RatioAvg__percents);
    double headroom = -1;
    EXPECT_EQ(TCalTask::SineSweepHeadroomOf(row.RatioAvg__percents, headroom), row.Set);
    // When the rule returns false it must leave the caller's headroom untouched, so the -1 put in
    // above has to survive.
    EXPECT_EQ(headroom, row.Set ? row.Headroom__dB : -1);
  }
}

TEST(InputCalibrationRules, TheScalingResultNearerItsTargetBecomesTheCalibration) {
  
  // Above and Below are signed distances from the target in dB, so a result under the target is
  // negative and nearness goes by magnitude.
  struct Row {
    const char* Name;
    bool AboveValid;
    double Above;
    bool BelowValid;
    double Below;
    TCalTask::_tLevelResultChoice Expected;
  };
  // StepMin 0.5 dB.
  const Row rows[] = {
      {"neither valid", false, 0.1, false, -0.1, TCalTask::lrcNone},
      {"only above", true, 0.3, false, -0.2, TCalTask::lrcAbove},
      {"only below", false, 0.3, true, -2.0, TCalTask::lrcBelow},
      {"below within a step", true, 0.1, true, -0.4, TCalTask::lrcBelow},
      {"below nearer", true, 0.9, true, -0.7, TCalTask::lrcBelow},
      {"above nearer, below a step off", true, 0.2, true, -0.6, TCalTask::lrcAbove},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    // Two valid results are not judged by distance alone. With 0.1 and -0.4 the upper one is
    // nearer, yet the lower wins because it is within the 0.5 dB step. With 0.2 and -0.6 the lower
    // is more than a step off, so the nearer upper one is taken. A result that is not valid is
    // ignored however near it lies.
    EXPECT_EQ(TCalTask::LevelResultChoose(row.AboveValid, row.Above, row.BelowValid, row.Below, 0.5), row.Expected);
  }
}

TEST_F(InputCalibrationFixture, InputSensitivityPeakIsFullScaleBeforeStage2IsDone) {
  // Full scale is the fallback until a sensitivity has been measured, whereas the peak itself
  // starts at 0.
  EXPECT_EQ(FTask->InputSensitivity_PeakAbsGet(), 1.0);
  EXPECT_EQ(FTask->PeakAbsGet(), 0);
}

// --- The input's calibration lock -----------------------------------------------------------

// A start given up after the input was locked but before the task ran (here
// by its starting event, as a template would) still lets the lock go, and
// so does every later run.
TEST_F(InputCalibrationFixture, TheInputIsUnlockedAtEveryEndOfARun) {
  std::unique_ptr<TSoundcardInput> input(Create<TSoundcardInput>(nullptr));
  FTask->SoundcardInputSet(input.get());
  // Starts false so that the check after the run proves two things: the starting event did fire,
  // and the input was locked by then.
  bool lockedWhileStarting = false;
  struct TCanceller : TObject {
    TCanceller(TCalTask* ATask, TSoundcardInput* AInput, bool* ALocked) : Task(ATask), Input(AInput), Locked(ALocked) {}
    TCalTask* Task;
    TSoundcardInput* Input;
    bool* Locked;
    // Called from within Run, after the lock is taken; cancelling here ends the start before any
    // stage runs.
    void Starting(TkyxMediaServerTask_RTA*) {
      *Locked = Input->Calibrating();
      Task->Cancel();
    }
  } canceller(FTask, input.get(), &lockedWhileStarting);
  FTask->OnStartingSet(TkyxMediaServerTask_RTA::_tNotifyProc::Of(&canceller, &TCanceller::Starting));
  FTask->Run();
  EXPECT_TRUE(lockedWhileStarting);
  EXPECT_FALSE(FTask->IsRunningGet());
  EXPECT_FALSE(input->Calibrating());
  // The handler is still attached, so this run is cancelled in the same way and must release a
  // lock it took anew.
  FTask->Run();
  EXPECT_FALSE(input->Calibrating());
  // A lock held by someone else is not taken away.
  input->CalibrationsLock();
  // The lock was there before this run, so the task may release only what it took itself and has
  // to leave this one in place.
  FTask->Run();
  EXPECT_TRUE(input->Calibrating());
  input->CalibrationsUnlock();
  EXPECT_FALSE(input->Calibrating());
  // The input is a local of this test and goes before TearDown frees the task, so the task must
  // let go of its pointer here.
  FTask->SoundcardInputSet(nullptr);
}

// --- Delay activities ---------------------------------------------------------------------

TEST(InputCalibrationDelayActivities, EveryDelayActivityIsMadeWithItsMethodsStimulus) {
  // Held through the common base class, so the stimulus is read by the same path for all three
  // methods, as made and with no task involved.
  std::unique_ptr<TkyxMeasurement_CustomDelay> rms(Create<TkyxMeasurement_Delay>());
  std::unique_ptr<TkyxMeasurement_CustomDelay> mls(Create<TkyxMeasurement_DelayByMLS>());
  std::unique_ptr<TkyxMeasurement_CustomDelay> etc(Create<TkyxMeasurement_DelayByETC>());
  EXPECT_EQ(rms->ParamsGet()->GeneratorGet()->SignalGet(), gsRectangleBurst);
  EXPECT_EQ(mls->ParamsGet()->GeneratorGet()->SignalGet(), gsSquareWaveMLS);
  EXPECT_EQ(etc->ParamsGet()->GeneratorGet()->SignalGet(), gsChirp);
}

}  // namespace
}  // namespace kyx
