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
// - A response that arrives inside the acquisition's pretrigger, before the
//   expected point, is a delay below 0; one before the acquisition is a miss.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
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

// With AExpectedLater__ms the task's calibration factor moves the expected
// response that much later from the second impulse on (set once the first
// response has been evaluated).
TRigByRMSRun RigByRMS_Run(const std::string& ADUT, int32_t AMissedCountMax, int32_t ARepeatCountMax = 0,
                          double AExpectedLater__ms = 0) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.DUT = ADUT;
  TkyxRigMeasure rig(rigSetup);
  TkyxRigMeasureDelaySetup setup;
  setup.Signal = gsRectangleBurst;
  setup.MissedCountMax = AMissedCountMax;
  setup.RepeatCountMax = ARepeatCountMax;
  TRigByRMSRun run;
  setup.OnEvaluated = [&run, AExpectedLater__ms](TkyxMeasurement_CustomDelay* AActivity) {
    auto* activity = dynamic_cast<TkyxMeasurement_Delay*>(AActivity);
    ASSERT_NE(activity, nullptr);
    if (run.DelayByRMS__ms.empty() && AExpectedLater__ms != 0) {
      TkyxMediaServerTask_RTA_Measurement* task = activity->TaskGet();
      task->msdfCalibrationGet()->Update(AExpectedLater__ms, true);
      task->msdcDelaysGet()->_FactorGet(task->msdfCalibrationGet())->ActiveSet(true);
    }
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

// The acquisition opens 3 ms before the expected response. A response that
// arrives before that point but inside the pretrigger (the stream positions
// and latencies put it a little late, as a sound server's estimates can) is
// found whole: a detection with a delay below 0, by which the factor then
// corrects the expectation. One that starts before the acquisition is no
// detection of this impulse. The first impulse measures the device's 123
// frames, after which the expectation is moved later.
TEST(DelaysByRMSThread, AResponseInsideThePretriggerIsADelayBelowZero) {
  const struct {
    double ExpectedLater__ms;
    bool Detected;
  } cases[] = {{1.5, true}, {2.75, true}, {4.0, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ExpectedLater__ms);
    const TRigByRMSRun run = RigByRMS_Run("delay=123,gain_db=-6", 1, 1, c.ExpectedLater__ms);
    ASSERT_EQ(run.Result.Evaluations.size(), 2u);
    ASSERT_EQ(run.DelayByRMS__ms.size(), 2u);
    EXPECT_NEAR(run.DelayByRMS__ms[0] * 48, 123, 1);
    EXPECT_TRUE(run.Valid[0]);
    const TkyxRigMeasureDelayEvaluation& second = run.Result.Evaluations[1];
    if (c.Detected) {
      EXPECT_NEAR(run.DelayByRMS__ms[1], -c.ExpectedLater__ms, 1.0 / 48);
      EXPECT_GT(run.Start[1], 0);
      EXPECT_EQ(second.Misses, 0);
      EXPECT_EQ(second.Detected, 2);
      EXPECT_TRUE(second.FactorActive);
      // What the factor keeps is the delay behind the unmoved expectation.
      EXPECT_NEAR(run.Result.Delay__samples, 123 - 48 * c.ExpectedLater__ms, 1);
    } else {
      EXPECT_EQ(second.Misses, 1);
      EXPECT_FALSE(second.FactorActive);
      EXPECT_EQ(run.Result.Status, "failed");
    }
  }
}

}  // namespace
}  // namespace kyx
