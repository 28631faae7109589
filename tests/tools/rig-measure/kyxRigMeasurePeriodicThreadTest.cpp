// A periodic measurement on the rig at 48 kHz: a ZUQ multitone, 8 periods,
// one acquisition per period placed by the task's delay calculator through
// the acquisition scheduler, each correlated with one stimulus period.
//
// - The calculator is ready before the first schedule, so every acquisition
//   is handed to the trigger with the calculator ready; none expires, and
//   the statement ends done.
// - A wire gives one full-range delay in every acquisition (±1 sample) with
//   a correlation ratio of at least 99 %; a device under test of 123 frames
//   at -6 dB adds 123 ± 1 samples and brings the ratio to 100·10^(-6/20)
//   ± 1 %. The bounded delay agrees with the full-range one.
// - The acquisitions follow each other on the stimulus period's grid (no
//   drift in phase).
// - A run that an exception leaves still ends its task: the rig is free for
//   the next run.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"

namespace kyx {
namespace {

struct TRigPeriodicCase {
  const char* DUT;
  int64_t Added;
  double Gain_dB;
  friend void PrintTo(const TRigPeriodicCase& ACase, std::ostream* AOut) { *AOut << '"' << ACase.DUT << '"'; }
};

// The ZUQ run of 8 periods at 48 kHz through ADUT.
TkyxRigMeasurePeriodicResult RigPeriodic_Run(const std::string& ADUT) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasurePeriodicSetup setup;
  setup.Signal = gsZUQ;
  setup.Periods = 8;
  return kyxRigMeasure_PeriodicRun(rig, setup);
}

class RigMeasurePeriodicThread : public ::testing::TestWithParam<TRigPeriodicCase> {};

TEST_P(RigMeasurePeriodicThread, EveryAcquisitionShowsTheLoopsDelayAndGainOnThePeriodGrid) {
  const TRigPeriodicCase& c = GetParam();
  const TkyxRigMeasurePeriodicResult r = RigPeriodic_Run(c.DUT);

  EXPECT_EQ(r.Status, "done");
  EXPECT_EQ(r.CalculatorState, "sscReady");
  ASSERT_EQ(r.Statements, std::vector<std::string>{"mstssDone"});
  ASSERT_EQ(r.Acquisitions.size(), 8u);
  EXPECT_EQ(r.Schedules, 8);
  EXPECT_EQ(r.SchedulesCalculatorReady, 8);
  EXPECT_EQ(r.Expired, 0);

  // The pins run from the same clock frame and the calculator places each
  // acquisition by the streams' timing: what remains is the device under
  // test's own delay (none for a wire), the same in every acquisition.
  const int64_t first = r.Acquisitions[0].DelayFullRange.Samples;
  EXPECT_LE(std::llabs(first - c.Added), 1);
  const double ratio = 100 * std::pow(10.0, c.Gain_dB / 20);
  for (size_t i = 0; i < r.Acquisitions.size(); ++i) {
    const TkyxRigMeasurePeriodicAcquisition& a = r.Acquisitions[i];
    ASSERT_TRUE(a.DelayFullRange.IsValid()) << "acquisition " << i;
    EXPECT_LE(std::llabs(a.DelayFullRange.Samples - first), 1) << "acquisition " << i;
    EXPECT_EQ(a.Delay.Samples, a.DelayFullRange.Samples) << "acquisition " << i;
    if (c.Gain_dB == 0) {
      EXPECT_GE(a.DelayFullRange.Ratio__percents, 99.0) << "acquisition " << i;
    } else {
      EXPECT_NEAR(a.DelayFullRange.Ratio__percents, ratio, 1.0) << "acquisition " << i;
    }
    // On the grid of the first acquisition's period.
    const int64_t offset = (a.Position - r.Acquisitions[0].Position) % r.StimulusSamples;
    EXPECT_TRUE(offset <= 1 || offset >= r.StimulusSamples - 1) << "acquisition " << i << " at " << a.Position;
    if (i > 0) {
      EXPECT_GT(a.Position, r.Acquisitions[i - 1].Position);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Zuq48k, RigMeasurePeriodicThread,
                         ::testing::Values(TRigPeriodicCase{"", 0, 0},
                                           TRigPeriodicCase{"delay=123,gain_db=-6", 123, -6}));

// A run that an exception leaves in the middle (here from the rig's own
// step hook, which nothing catches) ends its task all the same: stopped,
// detached from the rig and freed, so that the same rig takes the next run.
TEST(RigMeasurePeriodicThread, ARunLeftByAnExceptionEndsItsTaskAndFreesTheRig) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasurePeriodicSetup setup;
  setup.Periods = 3;
  int32_t acquisitions = 0;
  rig.OnStepSet([&] {
    if (acquisitions > 0) throw EkyxRigMeasureError("the caller gives up");
  });
  EXPECT_THROW(kyxRigMeasure_PeriodicRun(rig, setup, [&](const TkyxRigMeasurePeriodicAcquisition&) { ++acquisitions; }),
               EkyxRigMeasureError);
  EXPECT_EQ(acquisitions, 1);
  EXPECT_EQ(rig.TaskGet(), nullptr);

  rig.OnStepSet(nullptr);
  const TkyxRigMeasurePeriodicResult next = kyxRigMeasure_PeriodicRun(rig, setup);
  EXPECT_EQ(next.Status, "done");
  EXPECT_EQ(next.Acquisitions.size(), 3u);
  EXPECT_EQ(next.Expired, 0);
}

}  // namespace
}  // namespace kyx
