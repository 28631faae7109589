// The distance task's electrical delay on the rig at 48 kHz, -6 dB:
//
// - by the RMS burst and by the MLS fronts, a device under test of 123
//   frames adds 123 ± 1 samples to the delay measured through a wire (the
//   absolute figures, which hold the rig's own latency, are recorded as test
//   properties);
// - with one repeat wanted (RepeatCountMax 1, as the calibration's
//   electrical stage in normal mode) and a delay that moves by 2 samples
//   from one impulse to the next, the second detection completes the
//   activity with success although it is no hit, and the factor keeps that
//   second delay.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>

#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureDelay.h"

namespace kyx {
namespace {

constexpr double CRate = 48000;

TkyxRigMeasureDelayResult RigDelay_Run(const std::string& ADUT, const TkyxRigMeasureDelaySetup& ASetup) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = uint32_t(CRate);
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  return kyxRigMeasure_DelayRun(rig, ASetup);
}

struct TRigDelayMethod {
  const char* Name;
  TGeneratorSignal Signal;
  friend void PrintTo(const TRigDelayMethod& AMethod, std::ostream* AOut) { *AOut << AMethod.Name; }
};

class RigDelayTaskThread : public ::testing::TestWithParam<TRigDelayMethod> {};

TEST_P(RigDelayTaskThread, ADeviceUnderTestOf123FramesAdds123Samples) {
  TkyxRigMeasureDelaySetup setup;
  setup.Signal = GetParam().Signal;
  const TkyxRigMeasureDelayResult wire = RigDelay_Run("gain_db=-6", setup);
  const TkyxRigMeasureDelayResult dut = RigDelay_Run("delay=123,gain_db=-6", setup);
  for (const TkyxRigMeasureDelayResult* r : {&wire, &dut}) {
    EXPECT_EQ(r->Status, "done") << r->Text;
    EXPECT_TRUE(r->Detected) << r->Text;
    EXPECT_EQ(r->Statement, "mstssDone");
    // The task stops at the first detection, after any number of misses.
    ASSERT_FALSE(r->Evaluations.empty());
    EXPECT_TRUE(r->Evaluations.back().FactorActive);
    EXPECT_EQ(r->Evaluations.back().Delay__ms, r->Delay__ms);
    EXPECT_NE(r->Text.find("Out 0 -> In 0\r\n"), std::string::npos) << r->Text;
  }
  RecordProperty("wire_samples", std::to_string(wire.Delay__samples));
  RecordProperty("dut123_samples", std::to_string(dut.Delay__samples));
  std::printf("[ figures  ] %s: wire %.3f samples (%.5f ms), DUT 123: %.3f samples (%.5f ms)\n", GetParam().Name,
              wire.Delay__samples, wire.Delay__ms, dut.Delay__samples, dut.Delay__ms);
  EXPECT_NEAR(dut.Delay__samples - wire.Delay__samples, 123, 1);
}

INSTANTIATE_TEST_SUITE_P(Methods, RigDelayTaskThread,
                         ::testing::Values(TRigDelayMethod{"rms", gsRectangleBurst},
                                           TRigDelayMethod{"mls", gsSquareWaveMLS}),
                         [](const ::testing::TestParamInfo<TRigDelayMethod>& AInfo) { return AInfo.param.Name; });

TEST(RigDelayTaskRepeatThread, OneRepeatStoresTheSecondDetectionWhetherItHitOrNot) {
  TkyxRigMeasureDelaySetup setup;
  setup.Signal = gsRectangleBurst;
  // The calibration's electrical stage in normal mode.
  setup.RepeatCountMax = 1;
  setup.MissedCountMax = 6;
  setup.DelayDeviationMax__ms = 2 / (CRate / 1000);
  setup.InputChannelsAlternate = true;
  const TkyxRigMeasureDelayResult r = RigDelay_Run("gain_db=-6,delay=123,ch=1,delay=125", setup);
  ASSERT_EQ(r.Status, "done") << r.Text;
  EXPECT_TRUE(r.Detected);
  ASSERT_EQ(r.Evaluations.size(), 2u) << r.Text;
  const TkyxRigMeasureDelayEvaluation& first = r.Evaluations[0];
  const TkyxRigMeasureDelayEvaluation& second = r.Evaluations[1];
  EXPECT_EQ(first.InputChannel, 0);
  EXPECT_EQ(second.InputChannel, 1);
  EXPECT_EQ(first.Detected, 1);
  EXPECT_EQ(second.Detected, 2);
  const double step__samples = (second.Delay__ms - first.Delay__ms) * CRate / 1000;
  RecordProperty("first_samples", std::to_string(first.Delay__ms * CRate / 1000));
  RecordProperty("stored_samples", std::to_string(r.Delay__samples));
  RecordProperty("hits", std::to_string(r.Hits));
  std::printf("[ figures  ] one repeat, 123 then 125 frames: first %.3f samples, stored %.3f samples, hits %d\n",
              first.Delay__ms * CRate / 1000, r.Delay__samples, r.Hits);
  EXPECT_NEAR(step__samples, 2, 1);
  // What the factor keeps is the second detection, not the first nor a mean.
  EXPECT_EQ(r.Delay__ms, second.Delay__ms);
}

}  // namespace
}  // namespace kyx
