// The output-volume selection: its construction and log sizing, and the
// activity run by a statement of a measurement task without endpoints, where
// the level readouts are bound to the processor's channel buffers by a
// flush and given the values an input would record; each acquisition is
// handed to the data step by hand, and the series goes on to the next volume
// step as it does once a step has its acquisitions. The details text of a
// whole walk is checked against tests/reference/make_output_volume_select_details.py.

#include "app/Sources/kyxMediaServerTask_InputCalibration_OutputVolumeSelect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"
#include "tests/app/Sources/SourcesTestFiles.h"
#include "tests/app/Sources/ValueListRowTestSupport.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx {
namespace {

using TOvs = TkyxMeasurement_OutputVolumeSelect;
using TOvsStatement = TkyxMediaServerTask_Statement;
using TOvsColumns = test::TValueListRow::TColumns;

constexpr double COvsLow = 0.0005;
constexpr double COvsHigh = 0.95;
constexpr double COvsFineStep__dB = 0.1875;

double OvsDb(double ARatio) { return 20 * std::log10(ARatio); }

// One acquisition's readouts: the level at its end, and the RMS at its
// first sample after the pretrigger.
struct OvsLevel {
  double RMS = 0;
  double DC = 0;
  double PeakAbs = 0;
  double RMSStart = 0;
};

// A sine whose peak lies AHeadroom__dB below the high threshold (above it
// for a negative headroom), with its RMS at AByRMS × the clean sine's and a
// steady level.
OvsLevel OvsSine(double AHeadroom__dB, double AByRMS = 1.0) {
  const double peak = COvsHigh * std::pow(10, -AHeadroom__dB / 20);
  const double rms = peak / std::sqrt(2.0) * AByRMS;
  return {rms, 0, peak, rms};
}

// Exposes the series' step to the next item.
class OvsActivity : public TOvs {
public:
  using TOvs::TOvs;
  using TkyxMeasurement_TaskActivity_Series::SeriesItemNext;
};

// The statement's run starts the activity, as the calibration task does.
class OvsProbe : public TObject {
public:
  TkyxMeasurement_TaskActivity* Activity = nullptr;
  TkyxMediaServerTask_RTA_Measurement* Task = nullptr;
  void StatementRun(TOvsStatement* AStatement) { Activity->Start(Task, AStatement); }
};

TOvsColumns OvsLogColumns(const TOvs* AActivity) {
  IRef<test::TValueListRow> row(new test::TValueListRow());
  TOvs::LogAddOf(AActivity, IRef<IkyxValueListBuilder>(row.get()));
  return row->Columns;
}

const TOvsColumns COvsEmptyColumns = {{"##", ""},   {"PkAbs", ""}, {"..ByRMS", ""}, {"..Err, %", ""},
                                      {"PAPR", ""}, {"OvrPK", ""}, {"H, dB", ""}};

// --- Construction -----------------------------------------------------------------------

TEST(OvsConstruction, TheLogMakesRoomForTheWalkFromTheStartVolume) {
  struct Case {
    double Volume;
    size_t Entries;
  };
  // Coarse steps from the start down to −80.0625 dB, twelve fine steps and
  // one more.
  const Case cases[] = {{1.0, 20}, {0.5, 20}, {0.01, 17}, {2.0, 21}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Volume);
    std::unique_ptr<TOvs> activity(Create<TOvs>(c.Volume, 1000.0, COvsLow, COvsHigh, 2.0, 5.0));
    EXPECT_EQ(activity->_LogGet().size(), c.Entries);
    // One series item per entry.
    EXPECT_EQ(activity->IteratorGet().CountTotal, static_cast<int32_t>(c.Entries));
    EXPECT_EQ(activity->SchedulerGet()->CapacityGet(), static_cast<int32_t>(c.Entries));
    EXPECT_DOUBLE_EQ(activity->VolumeMin__dBGet(), -80.0625);
    EXPECT_DOUBLE_EQ(activity->VolumeStepMin__dBGet(), COvsFineStep__dB);
    EXPECT_DOUBLE_EQ(activity->VolumeStepMax__dBGet(), 12.0);
    EXPECT_DOUBLE_EQ(activity->VolumeStepFactorGet(), 0.25);
    EXPECT_DOUBLE_EQ(activity->CrestFactorMaxGet(), std::sqrt(2.0));
    EXPECT_DOUBLE_EQ(activity->VolumeInitialGet(), c.Volume);
    EXPECT_EQ(activity->VolumeSelectedGet(), 0);
    EXPECT_EQ(activity->_LogIndexGet(), -1);
    EXPECT_EQ(activity->InputIgnoreCountGet(), 0);
    EXPECT_DOUBLE_EQ(activity->PeakAbsThreshold__percentsGet().From_, COvsLow);
    EXPECT_DOUBLE_EQ(activity->PeakAbsThreshold__percentsGet().To_, COvsHigh);
    // 9 acquisitions of 125 ms on channel 0 at 1 kHz.
    EXPECT_EQ(activity->AcquisitionsPerItemGet(), 9);
    EXPECT_DOUBLE_EQ(activity->AcquisitionTimeWindow__msGet(), 125.0);
    EXPECT_DOUBLE_EQ(activity->StimulusFrequency__HzGet(), 1000.0);
    EXPECT_EQ(activity->InputGet()->ChannelGet(), 0);
    EXPECT_FALSE(activity->IsLevelOK());
  }
}

TEST(OvsConstruction, ThresholdsOutOfOrderAndNoStartVolumeAreRefused) {
  struct Case {
    double Volume;
    double Low;
    double High;
  };
  const Case cases[] = {
      {1.0, 0, COvsHigh}, {1.0, -0.1, COvsHigh}, {1.0, COvsHigh, COvsHigh}, {1.0, 0.96, COvsHigh},
      {0, COvsLow, COvsHigh}, {-1.0, COvsLow, COvsHigh},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.Volume) + " " + std::to_string(c.Low) + " " + std::to_string(c.High));
    EXPECT_THROW(delete Create<TOvs>(c.Volume, 1000.0, c.Low, c.High, 2.0, 5.0), EAssertionFailed);
  }
}

TEST(OvsConstruction, TheDetailsOfASelectionThatNeverRanHaveNoSteps) {
  std::unique_ptr<TOvs> activity(Create<TOvs>(1.0, 1000.0, COvsLow, COvsHigh, 2.0, 5.0));
  EXPECT_EQ(activity->LogDetailsGet(),
            "0.000 (-.-- dB), 0.000 | 0.000 | 0.000 | -.--\r\n"
            "  ## (#r/#s); V ( dB), DC, rms (dev) | pkAbs [err%](dev, OvrPK) | CF (dev)\r\n");
  EXPECT_EQ(OvsLogColumns(activity.get()), COvsEmptyColumns);
  EXPECT_EQ(OvsLogColumns(nullptr), COvsEmptyColumns);
}

// --- The activity on a task -------------------------------------------------------------

class OvsRun : public MeasurementTaskRun {
protected:
  void SetUp() override {
    TaskMake();
    ProcessorStreamStart();
    FProbe.reset(Create<OvsProbe>());
    FProbe->Task = FTask;
    FStatement = FTask->StatementsGet()->Add();
    FStatement->OnRunSet(TOvsStatement::TNotifyEvent::Of(FProbe.get(), &OvsProbe::StatementRun));
    ExceptionsRecord();
  }
  void TearDown() override {
    Stop();
    TaskFree(FActivity);
    // Nothing went wrong out of sight (the series reports what a step raises).
    EXPECT_TRUE(FRecorder->Messages().empty());
  }

  // The task runs its statement, which starts a selection from AVolume with
  // APretrigger__ms before each window; the readouts are bound.
  void Start(double AVolume, double APretrigger__ms = 2.0) {
    Stop();
    FActivity.reset(Create<OvsActivity>(AVolume, 1000.0, COvsLow, COvsHigh, APretrigger__ms, 5.0));
    FProbe->Activity = FActivity.get();
    FTask->Run();
    ASSERT_TRUE(FActivity->IsRunning());
    ASSERT_EQ(FActivity->StatementGet(), FStatement);
    FProcessor->Flush();
  }
  void Stop() {
    if (FActivity) FActivity->Cancel();
    if (FTask->IsRunningGet()) FTask->Stop();
  }
  void SlotSet(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, int32_t AIndex, double AValue) {
    TkyxDataSlotVectorOfDouble* slot = ABinding->DataLinkGet()->Target();
    ASSERT_NE(slot, nullptr);
    const int32_t index = AIndex < 0 ? slot->Dimention() - 1 : AIndex;
    ASSERT_LT(index, slot->Dimention());
    slot->Buffer->PDataGet()[index] = AValue;
  }
  // One acquisition with these readouts.
  void Feed(const OvsLevel& ALevel) {
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    SlotSet(input->sRMSGet(), -1, ALevel.RMS);
    SlotSet(input->sDCGet(), -1, ALevel.DC);
    SlotSet(input->sPeakAbsGet(), -1, ALevel.PeakAbs);
    SlotSet(input->sRMSGet(), input->ReadoutIndexStartFromGet(), ALevel.RMSStart);
    FActivity->DataProcess();
  }
  // ACount acquisitions of the same level.
  void FeedN(const OvsLevel& ALevel, int32_t ACount) {
    for (int32_t i = 0; i < ACount; ++i) Feed(ALevel);
  }
  // The next volume step, its readouts bound again.
  void Next() {
    FActivity->SeriesItemNext();
    FProcessor->Flush();
  }
  const TOvs::_tLogEntry& Entry(int32_t AIndex) const { return FActivity->_LogGet().at(static_cast<size_t>(AIndex)); }
  // The volume of a step relative to the start, dB.
  double EntryVolume__dB(int32_t AIndex) const {
    return OvsDb(Entry(AIndex).OutputVolume / FActivity->VolumeInitialGet());
  }

  TOvsStatement* FStatement = nullptr;
  std::unique_ptr<OvsProbe> FProbe;
  std::unique_ptr<OvsActivity> FActivity;
};

TEST_F(OvsRun, TheFirstStepPlaysTheStartVolumeWithThresholdsInTheChannelsScale) {
  Start(0.5);
  EXPECT_EQ(FActivity->_LogIndexGet(), 0);
  EXPECT_DOUBLE_EQ(FStimulus->VolumeGet(), 0.5);
  EXPECT_DOUBLE_EQ(FActivity->VolumeStepCurrent__dBGet(), 12.0);
  const TOvs::_tLogEntry& e = Entry(0);
  EXPECT_DOUBLE_EQ(e.OutputVolume, 0.5);
  EXPECT_EQ(e.MeasuredLog.size(), 9u);
  EXPECT_EQ(e.MeasuredCount, 0);
  EXPECT_FALSE(e.IsDone());
  // A 127 ms acquisition against a 25 ms weighting and 250 ms: 2 settle.
  EXPECT_EQ(FActivity->InputIgnoreCountGet(), 2);
  // The input's readouts keep running while a step is measured.
  EXPECT_TRUE(static_cast<bool>(FActivity->InputGet()->OnDataUpdatedGet()));

  // The thresholds are fractions of the full scale of the channel's scale
  // factor on the item's properties copy.
  struct Case {
    double Multiplier;
    double Low;
    double High;
  };
  const Case cases[] = {{1.0, 0.0005, 0.95}, {0.5, 0.00025, 0.475}, {-0.5, 0.00025, 0.475}, {2.0, 0.001, 1.9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Multiplier);
    TkyxMediaStreamRTAProperties* copy = FActivity->ProcessorPropertiesGet();
    copy->ScaleFactorsUpdate({{0, c.Multiplier}});
    FActivity->ProcessorPropertiesSetup(FActivity->IteratorGet().Indices, 0, copy);
    EXPECT_DOUBLE_EQ(FActivity->PeakAbsValidGet().From_, c.Low);
    EXPECT_DOUBLE_EQ(FActivity->PeakAbsValidGet().To_, c.High);
    EXPECT_DOUBLE_EQ(FActivity->PeakAbsThreshold__percentsGet().From_, COvsLow);
  }
}

TEST_F(OvsRun, TheSettlingMeasurementsCoverAQuarterSecondUpToTwo) {
  struct Case {
    double Pretrigger__ms;
    int32_t Count;
  };
  // 127 ms: Ceil(250 / 127) = 2; 255 ms: one acquisition covers 250 ms.
  const Case cases[] = {{2.0, 2}, {130.0, 1}, {0.0, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Pretrigger__ms);
    Start(1.0, c.Pretrigger__ms);
    EXPECT_EQ(FActivity->InputIgnoreCountGet(), c.Count);
  }
}

TEST_F(OvsRun, ACleanSineWithRoomAtTheStartVolumeIsSelectedAtOnce) {
  Start(0.5);
  // Its peak at half of full scale: 5.58 dB below the limit.
  const OvsLevel level = OvsSine(OvsDb(COvsHigh / 0.5));
  FeedN(level, 2);
  // Settling: recorded, not evaluated.
  EXPECT_EQ(Entry(0).MeasuredCount, 2);
  EXPECT_DOUBLE_EQ(Entry(0).MeasuredLog[1].PeakAbs, 0.5);
  EXPECT_EQ(Entry(0).PeakAbs, 0);
  EXPECT_EQ(FActivity->PeakAbsHoldGet(), 0);
  EXPECT_FALSE(FActivity->IsCompletePending());

  Feed(level);
  EXPECT_TRUE(FActivity->IsCompletePending());
  EXPECT_DOUBLE_EQ(FActivity->VolumeSelectedGet(), 0.5);
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsGet(), 0.5);
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsByRMSGet(), 0.5);
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsHoldGet(), 0.5);
  EXPECT_TRUE(FActivity->IsLevelOK());
  EXPECT_NEAR(Entry(0).Headroom__dB, 5.5751, 1e-4);
  EXPECT_NEAR(Entry(0).OvrPK, -0.45, 1e-12);
  // The stimulus stops; its end stops the scheduler.
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_FALSE(FActivity->SchedulerGet()->StoppedGet());
  MeasurementTaskEventFire(FTask, FStimulus->FinishedGet(), 0);
  EXPECT_TRUE(FActivity->SchedulerGet()->StoppedGet());

  FProcessor->Flush();
  EXPECT_TRUE(FStatement->IsDoneGet());
}

TEST_F(OvsRun, EachStepKeepsItsLargestPeaksErrorAndNewestHeadroom) {
  Start(1.0);
  // Settling measurements count for nothing but the record.
  FeedN(OvsSine(-3.0), 2);
  // Evaluated: a peak 20 % above its sine's, then a clean sine 1 dB lower.
  const OvsLevel first = OvsSine(3.0, 1 / 1.2);
  const OvsLevel second = OvsSine(4.0);
  Feed(first);
  Feed(second);
  const TOvs::_tLogEntry& e = Entry(0);
  EXPECT_EQ(e.MeasuredCount, 4);
  EXPECT_DOUBLE_EQ(e.PeakAbsBySignal, first.PeakAbs);
  EXPECT_DOUBLE_EQ(e.PeakAbsByRMS, second.RMS * std::sqrt(2.0));
  EXPECT_DOUBLE_EQ(e.PeakAbs, first.PeakAbs);
  EXPECT_NEAR(e.PeakAbsError__percents, 100 * (1 - 1 / 1.2), 1e-9);
  EXPECT_NEAR(e.OvrPK, first.PeakAbs - COvsHigh, 1e-12);
  EXPECT_NEAR(e.Headroom__dB, 3.0, 1e-9);
  // The crest factor of the newest measurement: a sine's.
  EXPECT_NEAR(e.OvrCF, 0, 1e-12);
  EXPECT_DOUBLE_EQ(e.Measured().PeakAbs, second.PeakAbs);
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsGet(), second.PeakAbs);
  EXPECT_DOUBLE_EQ(FActivity->RMSGet(), second.RMS);
  EXPECT_DOUBLE_EQ(FActivity->PeakAbsHoldGet(), first.PeakAbs);
  // A steady level: its deviation is the low threshold's fraction below 0.
  EXPECT_NEAR(e.RMSDev, -second.RMS * COvsLow, 1e-15);
  // The error is kept: the step is not good, though its newest sine is.
  EXPECT_FALSE(e.IsLevelOK());
  EXPECT_FALSE(FActivity->IsCompletePending());
  EXPECT_EQ(FActivity->VolumeSelectedGet(), 0);
}

// The volume of each step from the headroom of the one before: the
// headrooms fed to steps 0, 1, ... and the change of volume that each
// gives the step after it.
TEST_F(OvsRun, TheVolumeWalksDownCoarselyThenUpAndDownInFineSteps) {
  struct Case {
    const char* Name;
    std::vector<double> Headrooms__dB;
    std::vector<double> Steps__dB;
  };
  const std::vector<Case> cases = {
      {"overloaded: 12 dB down, also when barely", {-3.0, -3.0, -0.1}, {-12, -12, -12}},
      {"the first step up rounds up", {-3.0, 5.0}, {-12, 5.0625}},
      {"no higher than the start less a fine step", {-3.0, 13.0}, {-12, 11.8125}},
      {"after a step up, overload lowers by fine steps", {-3.0, 5.0, -0.3}, {-12, 5.0625, -0.375}},
      {"after a step up, at least one fine step down", {-3.0, 5.0, -0.01}, {-12, 5.0625, -0.1875}},
      {"after a step up, a large overload", {-3.0, 5.0, -2.9}, {-12, 5.0625, -3.0}},
      {"later steps up round down", {-3.0, 5.0, 1.0}, {-12, 5.0625, 0.9375}},
      {"overloaded after a step down", {-3.0, 5.0, -0.3, -0.5}, {-12, 5.0625, -0.375, -0.5625}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(1.0);
    double volume__dB = 0;
    for (size_t i = 0; i < c.Headrooms__dB.size(); ++i) {
      FeedN(OvsSine(c.Headrooms__dB[i]), 9);
      ASSERT_FALSE(FActivity->IsCompletePending()) << i;
      Next();
      volume__dB += c.Steps__dB[i];
      const int32_t step = static_cast<int32_t>(i) + 1;
      EXPECT_EQ(FActivity->_LogIndexGet(), step);
      EXPECT_NEAR(EntryVolume__dB(step), volume__dB, 1e-9) << step;
      EXPECT_DOUBLE_EQ(FStimulus->VolumeGet(), Entry(step).OutputVolume);
      EXPECT_EQ(Entry(step).MeasuredCount, 0);
      // Each step judges its own level: the held peak starts again.
      EXPECT_EQ(FActivity->PeakAbsHoldGet(), 0);
      EXPECT_EQ(FActivity->PeakAbsGet(), 0);
      EXPECT_FALSE(FActivity->IsLevelOK());
      // The steps down stay coarse until the first step up.
      const bool wentUp = volume__dB > -12 * static_cast<double>(step);
      EXPECT_DOUBLE_EQ(FActivity->VolumeStepCurrent__dBGet(), wentUp ? COvsFineStep__dB : 12.0);
    }
  }
}

// What ends the selection at a step after an overloaded first one: a good
// step (a clean sine below the limit) less than two fine steps below it.
TEST_F(OvsRun, AGoodStepCloseBelowTheLimitEndsTheSelection) {
  struct Case {
    const char* Name;
    OvsLevel Level;
    bool Ends;      // at the first evaluated measurement
    bool Selected;  // the step's volume is selected once measured
  };
  const Case cases[] = {
      {"0.3 dB below", OvsSine(0.3), true, true},
      // Floor(0.4 / 0.1875) = 2 fine steps of room.
      {"0.4 dB below", OvsSine(0.4), false, true},
      // 15 % between peak and √2 × RMS: not a clean sine, but the step's
      // last measurement still keeps its volume.
      {"0.3 dB below, not a sine", OvsSine(0.3, 0.85), false, true},
      {"0.1 dB above", OvsSine(-0.1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(1.0);
    FeedN(OvsSine(-6.0), 9);
    Next();
    const double volume = Entry(1).OutputVolume;
    FeedN(c.Level, 3);
    EXPECT_EQ(FActivity->IsCompletePending(), c.Ends);
    if (c.Ends) {
      EXPECT_DOUBLE_EQ(FActivity->VolumeSelectedGet(), volume);
      FProcessor->Flush();
      EXPECT_TRUE(FStatement->IsDoneGet());
      continue;
    }
    FeedN(c.Level, 6);
    EXPECT_TRUE(Entry(1).IsDone());
    EXPECT_FALSE(FActivity->IsCompletePending());
    EXPECT_DOUBLE_EQ(FActivity->VolumeSelectedGet(), c.Selected ? volume : 0.0);
    // A measured step lets go of the input's readouts.
    EXPECT_FALSE(static_cast<bool>(FActivity->InputGet()->OnDataUpdatedGet()));
    // Data beyond the step's acquisitions is not recorded.
    Feed(c.Level);
    EXPECT_EQ(Entry(1).MeasuredCount, 9);
  }
}

TEST_F(OvsRun, ADriftingLevelIsEvaluatedOnlyAtTheStepsLastMeasurement) {
  struct Case {
    const char* Name;
    double RMSStartFactor;  // the RMS at the acquisition's start over its end
    int32_t EndsAfter;
    int32_t Waits;
  };
  const Case cases[] = {
      {"1 % drift", 0.99, 9, 6},
      {"0.01 % drift: below the low threshold's fraction", 0.9999, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Start(0.5);
    OvsLevel level = OvsSine(6.0);
    level.RMSStart = level.RMS * c.RMSStartFactor;
    for (int32_t i = 1; i <= c.EndsAfter; ++i) {
      Feed(level);
      EXPECT_EQ(FActivity->IsCompletePending(), i == c.EndsAfter) << i;
    }
    EXPECT_EQ(Entry(0).StabilityWaitCount, c.Waits);
    EXPECT_NEAR(Entry(0).RMSDev, level.RMS * (1 - c.RMSStartFactor) - level.RMS * COvsLow, 1e-12);
    EXPECT_EQ(Entry(0).RetryCount, 0);
    EXPECT_DOUBLE_EQ(FActivity->VolumeSelectedGet(), 0.5);
    FProcessor->Flush();
    EXPECT_TRUE(FStatement->IsDoneGet());
  }
}

TEST_F(OvsRun, SilenceEndsTheSelectionAsAFailure) {
  Start(0.5);
  FeedN(OvsLevel{}, 3);
  // No peak at all: the room up to the limit from a tenth of the low threshold.
  EXPECT_NEAR(Entry(0).Headroom__dB, OvsDb(COvsHigh / 0.00005), 1e-9);
  EXPECT_NEAR(Entry(0).Headroom__dB, 85.575, 1e-3);
  EXPECT_TRUE(FActivity->IsCompletePending());
  EXPECT_FALSE(FActivity->IsLevelOK());
  EXPECT_DOUBLE_EQ(FActivity->VolumeSelectedGet(), 0.5);
  EXPECT_EQ(FActivity->LogDetailsGet(),
            "0.500 (-.-- dB), 0.000 | 0.000 | 0.000 | -.--\r\n"
            "  ## (#r/#s); V ( dB), DC, rms (dev) | pkAbs [err%](dev, OvrPK) | CF (dev)\r\n"
            "  #0 (0/0); 0.50000 (0.000 dB), 0.000000, 0.00000 (0.00000) | 0.00000 [0.000%] (85.575 dB, -0.950000) | "
            "-.--- (-.------)");
  // The stimulus's end before the completion is served changes nothing.
  MeasurementTaskEventFire(FTask, FStimulus->FinishedGet(), 0);
  EXPECT_TRUE(FActivity->SchedulerGet()->StoppedGet());
  FProcessor->Flush();
  EXPECT_TRUE(FStatement->IsFailedGet());
}

TEST_F(OvsRun, AnInputOverloadedAtEveryStepFailsAfterTheLastEntry) {
  Start(0.01);
  const int32_t last = static_cast<int32_t>(FActivity->_LogGet().size()) - 1;
  ASSERT_EQ(last, 16);
  const OvsLevel clipped{0.8, 0, 1.0, 0.8};
  for (int32_t step = 0; step <= last; ++step) {
    if (step > 0) Next();
    EXPECT_NEAR(EntryVolume__dB(step), -12.0 * step, 1e-9);
    FeedN(clipped, 9);
    ASSERT_EQ(FActivity->IsCompletePending(), step == last) << step;
  }
  EXPECT_EQ(FActivity->VolumeSelectedGet(), 0);
  EXPECT_TRUE(FActivity->IsLevelOK());
  EXPECT_TRUE(FActivity->LogDetailsGet().starts_with("0.000 (-.-- dB), 1.000 | 0.800 | 0.000 | -.--\r\n"));
  FProcessor->Flush();
  EXPECT_TRUE(FStatement->IsFailedGet());
}

// The input of tests/reference/make_output_volume_select_details.py: +20 dB
// of gain, clipping at full scale, a peak 1 % above a clean sine's.
OvsLevel OvsModelInput(double AVolume) {
  const double a = 10.0 * AVolume;
  if (a < 1) return {a / std::sqrt(2.0) * 0.99, 0.0001, a, a / std::sqrt(2.0) * 0.99};
  return {0.8, 0.0001, 1.0, 0.8};
}

TEST_F(OvsRun, AWalkOnAModelledInputSelectsTheVolumeJustBelowTheLimit) {
  Start(1.0);
  EXPECT_EQ(OvsLogColumns(FActivity.get()), COvsEmptyColumns);
  int32_t steps = 0;
  while (!FActivity->IsCompletePending()) {
    ASSERT_LT(steps, 20);
    if (steps > 0) {
      Next();
      // A step without measurements logs the one before.
      const TOvsColumns columns = OvsLogColumns(FActivity.get());
      ASSERT_EQ(columns.size(), 7u);
      EXPECT_EQ(columns[0], (std::pair<std::string, std::string>{"##", std::to_string(steps - 1)}));
    }
    for (int32_t i = 0; i < 9 && !FActivity->IsCompletePending(); ++i) Feed(OvsModelInput(FStimulus->VolumeGet()));
    ++steps;
  }
  ASSERT_EQ(steps, 5);
  const double expected__dB[] = {0, -12, -24, -24 + 3.5625, -24 + 3.5625 - 0.1875};
  for (int32_t i = 0; i < steps; ++i) EXPECT_NEAR(EntryVolume__dB(i), expected__dB[i], 1e-9) << i;
  EXPECT_NEAR(OvsDb(FActivity->VolumeSelectedGet()), -20.625, 1e-9);
  // The peak at the selected volume: within two fine steps below 0.95.
  const double peakRoom__dB = OvsDb(COvsHigh / (10.0 * FActivity->VolumeSelectedGet()));
  EXPECT_GT(peakRoom__dB, 0);
  EXPECT_LT(peakRoom__dB, 2 * COvsFineStep__dB);

  // Peak 10^(−0.625 / 20) = 0.93057, its RMS 0.99 of a sine's.
  EXPECT_EQ(OvsLogColumns(FActivity.get()), (TOvsColumns{{"##", "4"},
                                                         {"PkAbs", ".931"},
                                                         {"..ByRMS", ".921"},
                                                         {"..Err, %", "1.0"},
                                                         {"PAPR", "1.428"},
                                                         {"OvrPK", "-.019"},
                                                         {"H, dB", ".18"}}));
  const std::string golden = SourcesTestFileRead(
      std::string(KYX_TEST_DATA_DIR) + "/kyxMediaServerTask_InputCalibration_OutputVolumeSelect_Details.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FActivity->LogDetailsGet(), golden);

  FProcessor->Flush();
  EXPECT_TRUE(FStatement->IsDoneGet());
  // Readable after the stop.
  FActivity->Cancel();
  EXPECT_EQ(FActivity->_LogIndexGet(), 4);
  EXPECT_EQ(FActivity->LogDetailsGet(), golden);
}

}  // namespace
}  // namespace kyx
