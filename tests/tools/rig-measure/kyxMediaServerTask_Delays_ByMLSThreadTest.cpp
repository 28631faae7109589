// The square-wave MLS delay method on the rig at 48 kHz: the normalised
// matched-filter peak of real responses (a wire and a device under test at
// −6 dB, a quieter one through a low-pass with noise 40 dB below it) and of
// a dead input (silence, noise alone). Responses are detected; a dead input is missed
// impulse after impulse, so the electrical statement fails once the misses
// run out instead of storing a delay. The figures are recorded as test
// properties.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureDelay.h"

namespace kyx {
namespace {

struct MLSRigRun {
  TkyxRigMeasureDelayResult Result;
  std::vector<double> Peaks;  // the normalised peak of every evaluated response
};

MLSRigRun MLSRig_Run(const std::string& ADUT, int32_t AMissedCountMax) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasureDelaySetup setup;
  setup.Signal = gsSquareWaveMLS;
  setup.MissedCountMax = AMissedCountMax;
  MLSRigRun run;
  setup.OnEvaluated = [&run](TkyxMeasurement_CustomDelay* AActivity) {
    auto* mls = dynamic_cast<TkyxMeasurement_DelayByMLS*>(AActivity);
    ASSERT_NE(mls, nullptr);
    run.Peaks.push_back(mls->FrontsPeakGet().PeakNormalised);
  };
  run.Result = kyxRigMeasure_DelayRun(rig, setup);
  return run;
}

std::string PeaksText(const std::vector<double>& APeaks) {
  std::string text;
  for (const double p : APeaks) text += (text.empty() ? "" : " ") + std::to_string(p);
  return text;
}

TEST(RigDelayByMLSThread, ResponsesPeakAboveTheThreshold) {
  for (const char* dut : {"gain_db=-6", "delay=123,gain_db=-6", "delay=123,gain_db=-20,biquad=0.2:0.4:0.2:-0.5:0.3,noise_dbfs=-60"}) {
    SCOPED_TRACE(dut);
    const MLSRigRun run = MLSRig_Run(dut, -1);
    EXPECT_EQ(run.Result.Status, "done") << run.Result.Text;
    EXPECT_TRUE(run.Result.Detected) << run.Result.Text;
    ASSERT_FALSE(run.Peaks.empty());
    EXPECT_GE(run.Peaks.back(), TkyxMeasurement_DelayByMLS::CPeakNormalisedMin);
    // The rig's wire adds nothing; the low-pass may move the front by one.
    EXPECT_NEAR(run.Result.Delay__samples, std::string(dut).find("delay=123") == 0 ? 123 : 0, 1);
    RecordProperty(std::string("peaks ") + dut, PeaksText(run.Peaks));
    std::printf("[ figures  ] MLS %s: delay %.3f samples, peaks %s\n", dut, run.Result.Delay__samples,
                PeaksText(run.Peaks).c_str());
  }
}

TEST(RigDelayByMLSThread, DeadInputIsMissed) {
  for (const char* dut : {"gain_db=-300", "gain_db=-300,noise_dbfs=-80"}) {
    SCOPED_TRACE(dut);
    const MLSRigRun run = MLSRig_Run(dut, 3);
    EXPECT_EQ(run.Result.Status, "failed") << run.Result.Text;
    EXPECT_FALSE(run.Result.Detected);
    EXPECT_EQ(run.Result.Misses, 3) << run.Result.Text;
    ASSERT_EQ(run.Peaks.size(), 3u);
    for (const double p : run.Peaks) EXPECT_LT(p, TkyxMeasurement_DelayByMLS::CPeakNormalisedMin);
    for (const TkyxRigMeasureDelayEvaluation& e : run.Result.Evaluations) EXPECT_EQ(e.Detected, 0);
    RecordProperty(std::string("peaks ") + dut, PeaksText(run.Peaks));
    std::printf("[ figures  ] MLS %s: peaks %s\n", dut, PeaksText(run.Peaks).c_str());
  }
}

}  // namespace
}  // namespace kyx
