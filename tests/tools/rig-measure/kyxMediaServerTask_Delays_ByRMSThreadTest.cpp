// The delay measurement by RMS on the rig at 48 kHz: the distance task's
// Electrical statement with the rectangle burst.
//
// - Through DC, noise 50 dB down and a 12 kHz second-order low pass, a DUT
//   delay of 123 frames moves the detected delay by 123 samples (± 1) from
//   that of a plain wire at the same gain; every evaluated response is a
//   valid burst start.
// - Noise without the burst is never taken for it: each response is a miss
//   (DelayByRMS__ms -1, the factor inactive) until the third fails the
//   activity.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureDelay.h"

namespace kyx {
namespace {

struct TRigByRMSRun {
  TkyxRigMeasureDelayResult Result;
  // Per evaluated response: the activity's DelayByRMS__ms and whether the
  // finder's start was valid.
  std::vector<double> DelayByRMS__ms;
  std::vector<bool> Valid;
};

TRigByRMSRun RigByRMS_Run(const std::string& ADUT, int32_t AMissedCountMax) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasureDelaySetup setup;
  setup.Signal = gsRectangleBurst;
  setup.MissedCountMax = AMissedCountMax;
  TRigByRMSRun run;
  setup.OnEvaluated = [&run](TkyxMeasurement_CustomDelay* AActivity) {
    auto* activity = dynamic_cast<TkyxMeasurement_Delay*>(AActivity);
    ASSERT_NE(activity, nullptr);
    run.DelayByRMS__ms.push_back(activity->DelayByRMS__ms());
    run.Valid.push_back(activity->BurstFinder()->BurstStartPositionIsValid());
  };
  run.Result = kyxRigMeasure_DelayRun(rig, setup);
  return run;
}

TEST(DelaysByRMSThread, TheBurstIsFoundThroughDCNoiseAndALowPassAtTheDUTDelay) {
  const TRigByRMSRun wire = RigByRMS_Run("gain_db=-6", -1);
  // 12 kHz Butterworth at 48 kHz (a1 is 0 at a quarter of the rate).
  const TRigByRMSRun dut = RigByRMS_Run(
      "delay=123,gain_db=-6,biquad=0.2928932188134524:0.5857864376269049:0.2928932188134524:0:0.17157287525380988,"
      "poly=0.05:1,noise_dbfs=-50",
      -1);
  for (const TRigByRMSRun* run : {&wire, &dut}) {
    EXPECT_EQ(run->Result.Status, "done");
    EXPECT_TRUE(run->Result.Detected);
    ASSERT_FALSE(run->Valid.empty());
    EXPECT_TRUE(run->Valid.back());
    EXPECT_NEAR(run->DelayByRMS__ms.back(), run->Result.Delay__ms, 1e-9);
  }
  std::printf("[ByRMS] wire %.3f samples, DUT 123 frames %.3f samples\n", wire.Result.Delay__samples,
              dut.Result.Delay__samples);
  EXPECT_NEAR(dut.Result.Delay__samples - wire.Result.Delay__samples, 123, 1.0);
}

TEST(DelaysByRMSThread, NoiseWithoutTheBurstIsAMissEveryTime) {
  const TRigByRMSRun run = RigByRMS_Run("gain_db=-300,noise_dbfs=-40", 3);
  EXPECT_EQ(run.Result.Status, "failed");
  EXPECT_FALSE(run.Result.Detected);
  EXPECT_EQ(run.Result.Misses, 3);
  EXPECT_EQ(run.Result.Responses, 3);
  ASSERT_EQ(run.DelayByRMS__ms.size(), 3u);
  for (size_t i = 0; i < run.DelayByRMS__ms.size(); ++i) {
    EXPECT_EQ(run.DelayByRMS__ms[i], -1);
    EXPECT_FALSE(run.Valid[i]);
  }
  for (const TkyxRigMeasureDelayEvaluation& e : run.Result.Evaluations) EXPECT_FALSE(e.FactorActive);
}

}  // namespace
}  // namespace kyx
