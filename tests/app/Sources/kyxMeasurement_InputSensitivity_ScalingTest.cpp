// The level-controls scaling activity: its search rules, and the activity
// started on a measurement task without endpoints over the level controls
// of the calibration fixture (preamp 0 .. 30 dB in steps of 10, volume
// -10.5 .. 12 dB in steps of 1.5, both raising the level), as fakes that
// take written values onto their step grid as the card's volume nodes do.
// Each acquisition gets the level a device under test would record (the
// generator's volume through a gain and the controls' total) through the
// level readouts, given values by hand; the series' end of a run is called
// as the processor's flush calls it.

#include "app/Sources/kyxMeasurement_InputSensitivity_Scaling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/MeasurementTaskRunTestSupport.h"
#include "tests/app/Sources/SourcesTestFiles.h"

namespace kyx {
namespace {

using TScale = TkyxMeasurement_LevelControlsScale;
using TScaleLevelControl = TSoundcardDevice::_tLevelControl;

constexpr double CScaleRunLowest = std::numeric_limits<double>::lowest();

double ScalingDb(double ARatio) { return 20 * std::log10(ARatio); }
double ScalingFromDb(double ADb) { return std::pow(10.0, ADb / 20); }

// --- Search rules -----------------------------------------------------------------------

TEST(LevelScalingRules, SearchStepsFromTheSmallestControlStep) {
  struct Case {
    double ControlStep, Large, Min;
  };
  for (const Case& c : {Case{0.5, 3, 0.5}, Case{0.25, 3, 1}, Case{0.75, 3, 0.75}, Case{2, 4, 2}, Case{1.5, 3, 1.5},
                        Case{10, 10, 10}, Case{0.375, 3, 1.125}}) {
    SCOPED_TRACE(c.ControlStep);
    double large = 0, small = 0;
    TScale::SearchStepsCalculate(c.ControlStep, large, small);
    EXPECT_DOUBLE_EQ(large, c.Large);
    EXPECT_DOUBLE_EQ(small, c.Min);
  }
}

TEST(LevelScalingRules, AdjustmentAndAppliedStep) {
  struct Case {
    double Deviation, Adjustment;
  };
  // Large step 3, small step 0.5.
  for (const Case& c : {Case{7.5, -6}, Case{3.0, -0.5}, Case{3.002, -3}, Case{0.2, -0.5}, Case{0, 0}, Case{-0.3, 0.3},
                        Case{-1, 0.5}, Case{-3.0, 0.5}, Case{-3.002, 3}, Case{-7.5, 6}, Case{-40, 39}}) {
    SCOPED_TRACE(c.Deviation);
    EXPECT_DOUBLE_EQ(TScale::AdjustmentCalculate(c.Deviation, 3, 0.5), c.Adjustment);
  }
  struct StepCase {
    double Wanted, Applied;
  };
  for (const StepCase& c : {StepCase{40, 36}, StepCase{18.5, 18}, StepCase{18, 18}, StepCase{17.9, 17.9},
                            StepCase{-40, -40}, StepCase{0, 0}}) {
    SCOPED_TRACE(c.Wanted);
    EXPECT_DOUBLE_EQ(TScale::LevelStepLimit(c.Wanted), c.Applied);
  }
  // Downward the larger of adjustment and room, the one nearer 0; upward
  // the smaller, so that the room to the run above is not taken whole.
  struct SelectCase {
    double Adjustment, Room, Step;
  };
  for (const SelectCase& c : {SelectCase{-3, -7.5, -3}, SelectCase{-9, -4.5, -4.5}, SelectCase{3, 7.5, 3},
                              SelectCase{18, 7.5, 7.5}, SelectCase{3, 0, 3}, SelectCase{-3, 0, 0},
                              SelectCase{1.5, -3, 1.5}}) {
    SCOPED_TRACE(std::to_string(c.Adjustment) + " / " + std::to_string(c.Room));
    EXPECT_DOUBLE_EQ(TScale::LevelStepSelect(c.Adjustment, c.Room), c.Step);
  }
}

TEST(LevelScalingRules, CrestErrorAndIgnoredAcquisitions) {
  struct Case {
    const char* Name;
    double RMS, DC, PeakAbs, Expected;
    double PeakAbsMax = -1;  // -1: the larger of the peak and the sine's
  };
  const double r2 = std::sqrt(2.0);
  const Case cases[] = {
      {"a pure sine", 0.5, 0, 0.5 * r2, 0},
      {"a sine on a DC", 0.5, 0.1, 0.5 * r2 + 0.1, 0},
      {"silence", 5e-9, 0, 5e-7, 0},
      {"a peak 10 % above the sine's", 0.5, 0, 1.1 * 0.5 * r2, 100.0 / 11},
      {"a clipped sine", 0.5, 0, 0.6, (0.5 * r2 - 0.6) * 100 / (0.5 * r2)},
      {"an RMS without any peak", 0.5, 0, 0, 300, 0},
      {"a silent RMS without any peak", 1e-9, 0, 0, 0, 0},
      {"nothing at all", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    TScale::_tMeasurementResult m;
    m.Measured = {c.RMS, c.DC, c.PeakAbs};
    m.PeakAbsMax = c.PeakAbsMax >= 0 ? c.PeakAbsMax : std::max(c.PeakAbs, m.PeakAbsByRMS());
    EXPECT_NEAR(TScale::PeakAbsErrorCalculate(m), c.Expected, 1e-12);
  }
  // The peak weighting of a 1000 Hz sine (25 ms) within one acquisition of
  // 135 ms: 1 ignored; longer settling asks for more, at most a quarter of
  // the run and never fewer than 2 as that limit.
  struct IgnoreCase {
    double Acquisition, Weighting;
    int32_t PerItem, Expected;
  };
  for (const IgnoreCase& c : {IgnoreCase{135, 25, 8, 1}, IgnoreCase{50, 25, 8, 2}, IgnoreCase{20, 25, 8, 2},
                              IgnoreCase{20, 25, 16, 4}, IgnoreCase{20, 25, 10, 2}, IgnoreCase{20, 25, 14, 4},
                              IgnoreCase{100, 300, 8, 2}}) {
    SCOPED_TRACE(std::to_string(c.Acquisition) + " ms, " + std::to_string(c.PerItem));
    EXPECT_EQ(TScale::InputIgnoreCountCalculate(c.Acquisition, c.Weighting, c.PerItem), c.Expected);
  }
}

// --- The activity on a task ---------------------------------------------------------------

// A level control of the fixture: values go onto the step grid and into
// the range.
struct ScalingFakeControl {
  TSteppedRange<double> Range;
  double Value = 0;
  int32_t Writes = 0;
  std::unique_ptr<TScaleLevelControl> Control;

  ScalingFakeControl(double AMin, double AMax, double AStep, double AValue)
      : Range(TSteppedRange<double>::Create(AMin, AMax, AStep)), Value(AValue) {
    Control = std::make_unique<TScaleLevelControl>(
        [this](double& AMn, double& AMx, double& ASt) {
          AMn = Range.Min;
          AMx = Range.Max;
          ASt = Range.Step;
          return true;
        },
        [this](int32_t, double AValue) {
          Value = Range.Limit(AValue);
          ++Writes;
        },
        [this](int32_t) { return Value; });
  }
};

// Opens the series' end of a run and its expiry, as the processor's flush
// and the scheduler call them.
class ScalingProbe : public TkyxMeasurement_LevelControlsScale {
public:
  using TkyxMeasurement_LevelControlsScale::TkyxMeasurement_LevelControlsScale;
  using TkyxMeasurement_TaskActivity_Series::AcquisitionsExpired;
  using TkyxMeasurement_TaskActivity_Series::SeriesItemDoneOnFlush;

  // The completion armed for the next flush: 1 success, -1 failure, 0 none.
  int32_t CompletionArmed() {
    if (ProcessorFlushGet().MatchCurrent(TNotifyEvent::Of(this, &ScalingProbe::CompletedOnFlush))) return 1;
    if (ProcessorFlushGet().MatchCurrent(TNotifyEvent::Of(this, &ScalingProbe::FailedOnFlush))) return -1;
    return 0;
  }
};

TInputLineLevelsScalingTarget ScalingTarget(double ARMS, double AReferenceVolume) {
  TInputLineLevelsScalingTarget t;
  t.RMS = ARMS;
  t.ReferenceVolume = AReferenceVolume;
  t.ScaleMax__Vrms = 1;
  return t;
}

class LevelScalingRun : public MeasurementTaskRun {
protected:
  void TearDown() override { TaskFreeCancelling(FActivity); }

  void ActivityCreate(const std::vector<TInputLineLevelsScalingTarget>& ATargets,
                      std::vector<int32_t> AModes = {1, 1}) {
    if (FActivity) FActivity->Cancel();
    FActivity.reset(Create<ScalingProbe>(std::vector<TScaleLevelControl*>{Preamp.Control.get(), Volume.Control.get()},
                                         AModes, ATargets, 1000, 10, 5));
  }
  void ActivityStart(const std::vector<TInputLineLevelsScalingTarget>& ATargets,
                     std::vector<int32_t> AModes = {1, 1}) {
    ActivityCreate(ATargets, std::move(AModes));
    FActivity->Start(FTask, nullptr);
    FProcessor->Flush();  // binds the readouts to the channel's slots
  }

  double Total() const { return Preamp.Value + Volume.Value; }
  // What the device under test records at the controls' levels.
  double Recorded() const { return FStimulus->VolumeGet() * ScalingFromDb(FResponse(Preamp.Value, Volume.Value)); }
  // The deviation a run at the current levels has from target AIndex.
  double DeviationExpected(int32_t AIndex) const {
    return ScalingDb(Recorded() / FActivity->ResultGetSafe(AIndex).Requested.RMS);
  }

  void SlotFill(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding, double AValue) {
    TkyxDataSlotVectorOfDouble* slot = ABinding->DataLinkGet()->Target();
    ASSERT_NE(slot, nullptr);
    double* data = slot->Buffer->PDataGet();
    for (int32_t i = 0; i < slot->Dimention(); ++i) data[i] = AValue;
  }
  // One acquisition: AC RMS, DC and peak at its start and end alike.
  void Acquire(double ARMS, double ADC, double APeakAbs) {
    TkyxMeasurement_Level_StreamReadouts* input = FActivity->InputGet();
    SlotFill(input->sRMSGet(), std::sqrt(ARMS * ARMS + ADC * ADC));
    SlotFill(input->sDCGet(), ADC);
    SlotFill(input->sPeakAbsGet(), APeakAbs);
    FActivity->DataProcess();
  }
  // One acquisition of a clean sine of ARMS.
  void AcquireSine(double ARMS) { Acquire(ARMS, 0, std::sqrt(2.0) * ARMS); }
  // A run of 8 acquisitions of what the device records (spread by a tenth
  // of a per mille), then the series' end of the run.
  void Run() {
    const double level = Recorded();
    for (double spread : {0.0, 1e-4, -1e-4, 0.5e-4, -0.5e-4, 1e-4, -1e-4, 0.0}) AcquireSine(level * (1 + spread));
    ++FRuns;
    FActivity->SeriesItemDoneOnFlush(nullptr);
  }
  // Runs until the activity has completed (at most AMax runs).
  void RunToEnd(int32_t AMax, const std::function<void()>& AAfterRun = {}) {
    for (int32_t i = 0; i < AMax && !FActivity->IsCompletePending(); ++i) {
      Run();
      if (AAfterRun) AAfterRun();
    }
  }

  ScalingFakeControl Preamp{0, 30, 10, 10};
  ScalingFakeControl Volume{-10.5, 12, 1.5, 0};
  // The gain (dB) of the device under test at the controls' levels.
  std::function<double(double, double)> FResponse = [](double P, double V) { return P + V - 20; };
  std::unique_ptr<ScalingProbe> FActivity;
  int32_t FRuns = 0;
};

TEST_F(LevelScalingRun, ConstructionDefaultsAndResultsBeforeTheStart) {
  ActivityCreate({ScalingTarget(0.3, 0.5), ScalingTarget(0.1, 0.5)});
  EXPECT_DOUBLE_EQ(FActivity->RMSDeviationThreshold__percentsGet(), 5);
  EXPECT_DOUBLE_EQ(FActivity->RMSDeviationThreshold__RatioGet(), 0.05);
  FActivity->RMSDeviationThreshold__percentsSet(1);
  EXPECT_DOUBLE_EQ(FActivity->RMSDeviationThreshold__RatioGet(), 0.01);
  EXPECT_DOUBLE_EQ(FActivity->AcquisitionPeakAbsErrorMax__percentsGet(), 25);
  EXPECT_EQ(FActivity->AcquisitionsPerItemGet(), 8);
  EXPECT_DOUBLE_EQ(FActivity->AcquisitionTimeWindow__msGet(), 125);
  EXPECT_EQ(FActivity->InputGet()->ChannelGet(), 0);
  EXPECT_EQ(FActivity->ControlsGet()->CountGet(), 2);
  EXPECT_EQ(FActivity->IteratorGet().CountTotal, 2);

  const TScale::_tResult r = FActivity->ResultGetSafe(1);
  EXPECT_DOUBLE_EQ(r.Requested.RMS, 0.1);
  EXPECT_EQ(r.Measurements.size(), 8u);
  EXPECT_EQ(r.Current.Volumes, (std::vector<double>{0, 0}));
  EXPECT_EQ(r.AttemptCount, 0);
  // Outside the results, and without an activity: every field 0.
  for (const TScale::_tResult& none : {FActivity->ResultGetSafe(2), FActivity->ResultGetSafe(-1),
                                       TScale::ResultGetSafeOf(nullptr, 0)}) {
    EXPECT_EQ(none.Requested.RMS, 0);
    EXPECT_TRUE(none.Measurements.empty());
    EXPECT_TRUE(none.Current.Volumes.empty());
  }
  EXPECT_TRUE(FActivity->ResultsGet().empty());
  EXPECT_EQ(FActivity->ProgressGet__percents(), 0);
  EXPECT_EQ(TScale::ProgressGet__percentsOf(nullptr), 0);
  EXPECT_EQ(FActivity->LogDetailsGet(), "starting ...");

  // A target without a level cannot be met; neither can no target at all.
  EXPECT_THROW(ActivityCreate({ScalingTarget(0.3, 0.5), ScalingTarget(0, 0.5)}), EAssertionFailed);
  EXPECT_THROW(ActivityCreate({}), EAssertionFailed);
  EXPECT_THROW(ActivityCreate({ScalingTarget(0.3, 0.5)}, {1}), EAssertionFailed);
}

TEST_F(LevelScalingRun, StartReadsTheStepsAndSetsUpTheFirstTarget) {
  Preamp.Value = 20;
  Volume.Value = 4.5;
  ActivityStart({ScalingTarget(0.3, 0.25), ScalingTarget(0.1, 0.125)});
  EXPECT_DOUBLE_EQ(FActivity->ControlStepMinGet(), 1.5);
  EXPECT_DOUBLE_EQ(FActivity->ControlStepMaxGet(), 10);
  EXPECT_DOUBLE_EQ(FActivity->StepLargeGet(), 3);
  EXPECT_DOUBLE_EQ(FActivity->StepMinGet(), 1.5);
  EXPECT_EQ(FActivity->LevelsInitialGet(), (std::vector<double>{20, 4.5}));
  EXPECT_EQ(FActivity->ResultIndexGet(), 0);
  EXPECT_EQ(FActivity->InputIgnoreCountGet(), 1);
  EXPECT_DOUBLE_EQ(FStimulus->VolumeGet(), 0.25);
  // The first target starts on the initial levels.
  EXPECT_EQ(Preamp.Value, 20);
  EXPECT_EQ(Volume.Value, 4.5);
  const TScale::_tResult r = FActivity->ResultGetSafe(0);
  EXPECT_EQ(r.AttemptCount, 1);
  EXPECT_EQ(r.Current.Stats.ResetCount, 0);
  EXPECT_EQ(r.Measurements[0].Measured.RMS, -1);
  EXPECT_EQ(r.Measurements[0].Measured.PeakAbs, -1);
  FActivity->Finish();

  // Only the volume takes part: no coarse step; only the preamp: its step;
  // none: half a dB.
  struct Case {
    std::vector<int32_t> Modes;
    double StepMin, StepMax, StepLarge;
  };
  for (const Case& c : {Case{{0, 1}, 1.5, -1, 3}, Case{{1, 0}, 10, -1, 10}, Case{{0, 0}, 0.5, -1, 3},
                        Case{{-1, 1}, 1.5, 10, 3}}) {
    SCOPED_TRACE(std::to_string(c.Modes[0]) + ", " + std::to_string(c.Modes[1]));
    ActivityStart({ScalingTarget(0.3, 0.25)}, c.Modes);
    EXPECT_DOUBLE_EQ(FActivity->ControlStepMinGet(), c.StepMin);
    EXPECT_DOUBLE_EQ(FActivity->ControlStepMaxGet(), c.StepMax);
    EXPECT_DOUBLE_EQ(FActivity->StepLargeGet(), c.StepLarge);
    FActivity->Finish();
  }
}

TEST_F(LevelScalingRun, AcquisitionsCountedIntoTheRun) {
  ActivityStart({ScalingTarget(0.25, 0.5)});
  const double r2 = std::sqrt(2.0);
  // 0: settling, measured only. 1: a clean sine with DC. 2: a crest error of
  // 30 %, refused. 3 .. 6: counted. 7: outside mean ± 3 sd, refused.
  Acquire(0.9, 0, 0.9 * r2);
  Acquire(0.2, 0.01, 0.2 * r2 + 0.01);
  Acquire(0.2, 0, 0.2 * r2 / 0.7);
  for (double rms : {0.201, 0.199, 0.2, 0.2}) AcquireSine(rms);
  Acquire(0.21, 0, 0.21 * r2);
  TScale::_tResult r = FActivity->ResultGetSafe(0);
  EXPECT_EQ(r.AqcuisitionCount, 8);
  EXPECT_EQ(r.Current.Stats.Count, 5);
  // Settling: measured, neither error nor deviation taken.
  EXPECT_NEAR(r.Measurements[0].Measured.RMS, 0.9, 1e-12);
  EXPECT_EQ(r.Measurements[0].Err_rms, 0);
  EXPECT_EQ(r.Measurements[0].Deviation, 0);
  // The AC RMS of a reading with DC, its sine peak on the DC.
  EXPECT_NEAR(r.Measurements[1].Measured.RMS, 0.2, 1e-12);
  EXPECT_NEAR(r.Measurements[1].Measured_rmsPrev, 0.2, 1e-12);
  EXPECT_NEAR(r.Measurements[1].PeakAbsMax, 0.2 * r2 + 0.01, 1e-12);
  EXPECT_NEAR(r.Measurements[1].PeakAbsError__percents, 0, 1e-9);
  EXPECT_EQ(r.Measurements[1].Err_rms, 100);
  EXPECT_NEAR(r.Measurements[1].Deviation, ScalingDb((0.2 + 0.01) / 0.25), 1e-9);
  EXPECT_NEAR(r.Measurements[2].PeakAbsError__percents, 30, 1e-9);
  EXPECT_EQ(r.Measurements[2].Err_rms, 0);
  EXPECT_EQ(r.Measurements[2].Deviation, CScaleRunLowest);
  EXPECT_GT(r.Measurements[6].Err_rms, 0);
  EXPECT_EQ(r.Measurements[7].Deviation, CScaleRunLowest);
  EXPECT_NEAR(r.Current.Stats.Avg.Measured.RMS, 0.2, 1e-12);
  EXPECT_NEAR(r.Current.Stats.Avg.Measured.DC, 0.002, 1e-12);

  // The last acquisition against mean ± 3 sd, bounds included; with one
  // counted acquisition before it, only the mean itself passes.
  struct Case {
    const char* Name;
    std::vector<double> Before;  // acquisitions 1 .. 6, none for a refused one
    double Last;
    bool Counted;
  };
  const double sd = std::sqrt(2e-6 / 3);  // of 0.199, 0.201, 0.2 and 0.2
  const std::vector<double> four = {0.199, 0.201, 0.2, 0.2, 0, 0};
  const Case cases[] = {
      {"within", {0.199, 0.201, 0.2, 0.2, 0.2, 0.2}, 0.2015, true},
      {"one counted, equal", {0.2, 0, 0, 0, 0, 0}, 0.2, true},
      {"one counted, off by a hair", {0.2, 0, 0, 0, 0, 0}, 0.2 + 1e-12, false},
      {"none counted, nothing passes but 0", {0, 0, 0, 0, 0, 0}, 0.2, false},
      {"just outside 3 sd", four, 0.2 + 3 * sd * 1.001, false},
      {"just inside 3 sd", four, 0.2 + 3 * sd * 0.999, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    FActivity->SeriesItemRepeat(FActivity->IteratorGet().Indices, 0, FProcessor);
    AcquireSine(0.2);
    for (double rms : c.Before) {
      if (rms > 0)
        AcquireSine(rms);
      else
        Acquire(0.2, 0, 0.05);  // refused: crest error
    }
    const int32_t before = FActivity->ResultGetSafe(0).Current.Stats.Count;
    AcquireSine(c.Last);
    r = FActivity->ResultGetSafe(0);
    EXPECT_EQ(r.Current.Stats.Count, before + (c.Counted ? 1 : 0));
    EXPECT_EQ(r.Measurements[7].Deviation == CScaleRunLowest, !c.Counted);
  }
}

TEST_F(LevelScalingRun, ARunWithoutCountedAcquisitionsIsFarBelowTheTarget) {
  ActivityStart({ScalingTarget(0.25, 0.5)});
  // Every acquisition clipped: nothing counts.
  for (int32_t i = 0; i < 8; ++i) Acquire(0.3, 0, 0.2);
  EXPECT_FALSE(FActivity->SeriesItemCompleteCheck());
  const TScale::_tResult r = FActivity->ResultGetSafe(0);
  EXPECT_DOUBLE_EQ(r.Current.Deviation, -(30 + 22.5));
  EXPECT_EQ(r.Current_TargetKindGet(), TScale::lrkBelow);
  // Up by whole large steps, as far as the room allows: the volume to its
  // top and the preamp one step (the volume carrying what is left).
  EXPECT_DOUBLE_EQ(r.Current.Adjustment, 32);
  EXPECT_EQ(r.LevelChangeCount, 1);
  EXPECT_FALSE(r.Level[TScale::lrkBelow].IsValid());
  EXPECT_GT(Total(), 10);
}

// The activity's search with the calibration fixture: a run 4 dB below the
// target. Taking the room for the upward step (7.5 dB up to the carry limit
// of the volume) would land 3.5 dB above it and leave the best run below at
// -4 dB; the adjustment (3 dB) lands at -1 dB, and one step more at +0.5 dB.
TEST_F(LevelScalingRun, AnUpwardStepDoesNotOvershootTheTargetByTheRoom) {
  const double target = 0.25, volume = 0.5;
  // At preamp 10 and volume 0 the device records 4 dB below the target.
  const double gain = ScalingDb(target / volume) - 4 - 10;
  FResponse = [gain](double P, double V) { return P + V + gain; };
  ActivityStart({ScalingTarget(target, volume)});
  std::vector<double> totals, deviations;
  RunToEnd(10, [&] {
    totals.push_back(Total());
    deviations.push_back(FActivity->ResultGetSafe(0).Current.Deviation);
  });
  ASSERT_EQ(FActivity->CompletionArmed(), 1);
  EXPECT_EQ(FRuns, 3);
  ASSERT_EQ(deviations.size(), 3u);
  EXPECT_NEAR(deviations[0], -4, 0.01);
  EXPECT_NEAR(deviations[1], -1, 0.01);
  EXPECT_NEAR(deviations[2], 0.5, 0.01);
  // Levels after each run: +3 dB, +1.5 dB (1 dB wished), then no change.
  EXPECT_EQ(totals, (std::vector<double>{13, 14.5, 14.5}));
  const TScale::_tResult r = FActivity->ResultGetSafe(0);
  EXPECT_NEAR(r.Level[TScale::lrkBelow].Deviation, -1, 0.01);
  EXPECT_EQ(r.Level[TScale::lrkBelow].Volumes, (std::vector<double>{10, 3}));
  EXPECT_NEAR(r.Level[TScale::lrkAbove].Deviation, 0.5, 0.01);
  EXPECT_EQ(r.Level[TScale::lrkAbove].Volumes, (std::vector<double>{10, 4.5}));
  EXPECT_EQ(r.LevelChangeCount, 2);
  EXPECT_EQ(r.AttemptCount, 1);
}

// Three targets from far below the first: each ends with its best runs on
// both sides of the target within a control step, the levels they were
// measured at agree with their deviations, and no later target goes above
// the levels the target before ended on.
TEST_F(LevelScalingRun, TheSearchConvergesOnEveryTarget) {
  const std::vector<TInputLineLevelsScalingTarget> targets = {ScalingTarget(0.35, 0.5), ScalingTarget(0.14, 0.5),
                                                              ScalingTarget(0.0707, 0.5)};
  // The first target needs a total of about 25.3 dB; the start is at 10.
  FResponse = [](double P, double V) { return P + V + ScalingDb(0.35 / 0.5) - 25.3; };
  ActivityStart(targets);
  std::vector<double> maxTotal(3, -1e9);
  double progressAt1 = -1;
  double progressLast = 0;
  bool progressMonotonic = true;
  RunToEnd(60, [&] {
    const int32_t i = FActivity->ResultIndexGet();
    maxTotal[static_cast<size_t>(i)] = std::max(maxTotal[static_cast<size_t>(i)], Total());
    const double p = FActivity->ProgressGet__percents();
    if (FActivity->IsCompletePending()) return;
    progressMonotonic = progressMonotonic && (p >= progressLast || FActivity->ResultGetSafe(i).LevelChangeCount == 0);
    progressLast = p;
  });
  ASSERT_EQ(FActivity->CompletionArmed(), 1);
  EXPECT_LT(FRuns, 20);
  const std::vector<TScale::_tResult> results = FActivity->ResultsGet();
  ASSERT_EQ(results.size(), 3u);
  double totalBefore = 1e9;
  for (size_t i = 0; i < results.size(); ++i) {
    SCOPED_TRACE(i);
    const TScale::_tResult& r = results[i];
    const TScale::_tLevelResult& below = r.Level[TScale::lrkBelow];
    const TScale::_tLevelResult& above = r.Level[TScale::lrkAbove];
    // A run below within half a step ends the target by itself; else the
    // best runs on both sides lie within a step of it.
    ASSERT_TRUE(below.IsValid());
    EXPECT_LE(below.Deviation, 0);
    EXPECT_GT(below.Deviation, -1.5);
    EXPECT_TRUE(above.IsValid() || below.Deviation >= -0.75);
    if (above.IsValid()) {
      EXPECT_GT(above.Deviation, 0);
      EXPECT_LT(above.Deviation, 1.5);
    }
    for (const TScale::_tLevelResult* run : {&below, &above}) {
      if (!run->IsValid()) continue;
      ASSERT_EQ(run->Volumes.size(), 2u);
      const double recorded = 0.5 * ScalingFromDb(FResponse(run->Volumes[0], run->Volumes[1]));
      EXPECT_NEAR(run->Deviation, ScalingDb(recorded / r.Requested.RMS), 0.01);
    }
    EXPECT_LE(maxTotal[i], totalBefore + 1.5);
    totalBefore = r.Current.Volumes[0] + r.Current.Volumes[1];
    EXPECT_EQ(r.AttemptCount, 1);
  }
  EXPECT_TRUE(progressMonotonic);
  (void)progressAt1;
}

TEST_F(LevelScalingRun, ProgressCountsTargetsLevelChangesAndAcquisitions) {
  const std::vector<TInputLineLevelsScalingTarget> targets = {ScalingTarget(0.35, 0.5), ScalingTarget(0.14, 0.5),
                                                              ScalingTarget(0.0707, 0.5)};
  FResponse = [](double P, double V) { return P + V + ScalingDb(0.35 / 0.5) - 25.3; };
  ActivityStart(targets);
  // Runs until target 1 has had two level changes, then half a run.
  for (int32_t i = 0; i < 30; ++i) {
    const TScale::_tResult r = FActivity->ResultGetSafe(1);
    if (FActivity->ResultIndexGet() == 1 && r.LevelChangeCount == 2) break;
    Run();
  }
  ASSERT_EQ(FActivity->ResultIndexGet(), 1);
  ASSERT_EQ(FActivity->ResultGetSafe(1).LevelChangeCount, 2);
  for (int32_t k = 0; k < 4; ++k) AcquireSine(Recorded());
  EXPECT_NEAR(FActivity->ProgressGet__percents(), 37.2222, 5e-5);
}

TEST_F(LevelScalingRun, AnExpiredRunStartsTheTargetAgainFromTheBestLevelsBelowIt) {
  const double target = 0.25, volume = 0.5;
  const double gain = ScalingDb(target / volume) - 4 - 10;
  FResponse = [gain](double P, double V) { return P + V + gain; };
  ActivityStart({ScalingTarget(target, volume), ScalingTarget(0.1, volume)});
  Run();  // -4 dB: up to 13
  Run();  // -1 dB: up to 14.5
  ASSERT_EQ(Total(), 14.5);
  ASSERT_TRUE(FActivity->ResultGetSafe(0).Level[TScale::lrkBelow].IsValid());
  FActivity->AcquisitionsExpired(nullptr, TkyxMediaStream_RTAEventArgs());
  EXPECT_EQ(FActivity->RestartCountGet(), 1);
  TScale::_tResult r = FActivity->ResultGetSafe(0);
  EXPECT_EQ(r.AttemptCount, 2);
  EXPECT_EQ(r.LevelChangeCount, 0);
  EXPECT_FALSE(r.Level[TScale::lrkBelow].IsValid());
  EXPECT_FALSE(r.Level[TScale::lrkAbove].IsValid());
  EXPECT_EQ(r.AqcuisitionCount, 0);
  EXPECT_EQ(r.Current.Stats.ResetCount, 0);
  // Back on the best levels below the target.
  EXPECT_EQ(Preamp.Value, 10);
  EXPECT_EQ(Volume.Value, 3);
  // Now it expires again before anything below was found: the volume goes
  // to its lower end, the preamp stays.
  FActivity->AcquisitionsExpired(nullptr, TkyxMediaStream_RTAEventArgs());
  EXPECT_EQ(FActivity->ResultGetSafe(0).AttemptCount, 3);
  EXPECT_EQ(Preamp.Value, 10);
  EXPECT_EQ(Volume.Value, -10.5);
  // The second target starts with the volume at its lower end too.
  RunToEnd(20);
  EXPECT_EQ(FActivity->CompletionArmed(), 1);
}

TEST_F(LevelScalingRun, ControlsThatMoveTheLevelAgainstTheirDirectionFailTheActivity) {
  // The volume lowers the level although its direction says it raises it;
  // the start is 3.35 dB above the target. Once the search has runs on
  // both sides of the target, the room towards the other side and the
  // adjustment point opposite ways.
  Volume.Value = -6;
  const double gain = ScalingDb(0.25 / 0.5) + 3.35 - 16;
  FResponse = [gain](double P, double V) { return P - V + gain; };
  ActivityStart({ScalingTarget(0.25, 0.5)});
  RunToEnd(40);
  EXPECT_EQ(FRuns, 7);
  EXPECT_EQ(FActivity->CompletionArmed(), -1);
  EXPECT_FALSE(FStimulus->ActiveGet());
  // The results stay readable after the failure.
  const std::vector<TScale::_tResult> results = FActivity->ResultsGet();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].Level[TScale::lrkAbove].IsValid());
  EXPECT_TRUE(results[0].Level[TScale::lrkBelow].IsValid());
}

TEST_F(LevelScalingRun, TheLogListsTheTargetsUpToTheCurrentOneNewestFirst) {
  const double target = 0.25, volume = 0.5;
  const double gain = ScalingDb(target / volume) - 4 - 10;
  FResponse = [gain](double P, double V) { return P + V + gain; };
  ActivityStart({ScalingTarget(target, volume), ScalingTarget(0.1, 0.25), ScalingTarget(0.05, 0.25)});
  EXPECT_EQ(FActivity->LogDetailsGet(),
            SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/LevelScalingRun_LogAtTheStart.txt"));
  RunToEnd(3);  // the first target
  ASSERT_EQ(FActivity->ResultIndexGet(), 1);
  Run();
  // Half a run more, with a reading that is not counted.
  AcquireSine(Recorded());
  AcquireSine(Recorded() * 1.001);
  Acquire(Recorded(), 0.001, Recorded());
  const std::string golden = SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/LevelScalingRun_Log.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(FActivity->LogDetailsGet(), golden);

  // A reference volume that has no level in dB is refused.
  ActivityStart({ScalingTarget(target, 0)});
  EXPECT_THROW(FActivity->LogDetailsGet(), EAssertionFailed);
}

TEST_F(LevelScalingRun, WithoutSignalTheControlsGoToTheirTopAndTheActivityFails) {
  FResponse = [](double, double) { return -400.0; };  // nothing arrives
  ActivityStart({ScalingTarget(0.25, 0.5)});
  RunToEnd(20);
  ASSERT_EQ(FActivity->CompletionArmed(), -1);
  EXPECT_FALSE(FStimulus->ActiveGet());
  EXPECT_EQ(Preamp.Value, 30);
  EXPECT_EQ(Volume.Value, 12);
  EXPECT_FALSE(FActivity->IsLevelOK());
  // The results stay readable.
  EXPECT_EQ(FActivity->ResultGetSafe(0).AttemptCount, 1);
  EXPECT_TRUE(FActivity->ResultsGet().size() <= 1u);
}

}  // namespace
}  // namespace kyx
