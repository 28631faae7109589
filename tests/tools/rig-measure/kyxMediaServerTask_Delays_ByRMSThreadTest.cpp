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
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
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
  // The finder's start and the processor's set-up at that response.
  std::vector<int64_t> Start;
  std::vector<intptr_t> Pretrigger__samples;
  std::vector<std::vector<double>> Weightings__ms;  // RMS, peak, DC, IRW window, IRW pretrigger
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
    run.Start.push_back(activity->BurstFinder()->BurstStartPosition());
    TkyxMediaStreamSink_BufferClient_RTA* processor = activity->ProcessorGet();
    run.Pretrigger__samples.push_back(processor->TriggerGet()->DurationPretrigger__samplesGet());
    const TkyxMediaStreamRTAProperties* p = processor->PropertiesGet();
    run.Weightings__ms.push_back({p->RMSTimeWeighting__msGet(), p->PeakAbsTimeWeighting__msGet(),
                                  p->DCTimeWeighting__msGet(), p->IRW_TimeWindow__msGet(),
                                  p->IRW_Pretriggering__msGet()});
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
    // The task's 20 ms burst of a 1 kHz square wave: RMS and DC over the
    // burst, the peak over half a square-wave period, no response window;
    // the delay counts from the trigger point, 3 ms (144 samples) into the
    // acquisition.
    EXPECT_EQ(run->Weightings__ms.back(), (std::vector<double>{20.0, 0.5, 20.0, 0.0, 0.0}));
    EXPECT_EQ(run->Pretrigger__samples.back(), 144);
    EXPECT_NEAR(run->DelayByRMS__ms.back() * 48.0, double(run->Start.back() - 144), 1e-9);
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
