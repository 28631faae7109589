// Block-mode loopback through the sound server: the render pin plays into
// a null sink, the capture pin records its monitor. At the sink's
// own rate nothing resamples, so the capture must be the rendered signal,
// sample for sample, after one fixed delay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "tests/platform/ks/alsa/KsAlsaPinRig.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace kyx {
namespace {

constexpr uint32_t CLoopRate = 44100;

// The loopback runs through a null sink of its own (KsAlsaPulseSink.h).
class KsAlsaPinLoopback : public ::testing::Test {
protected:
  // Opens the render and capture pins of the driver's "pulse" filter at
  // 16-bit stereo; AThroughRig: the driver's model behind the rig's driver,
  // so that the pins' statistics can be read.
  void Open(bool AThroughRig = false) {
    if (AThroughRig) {
      std::shared_ptr<const TKsAlsaFilter> model = TKsAlsaPinRig().Model;
      ASSERT_TRUE(model);
      FRig = std::make_unique<TKsAlsaPinRig>(model);
    } else {
      FRig = std::make_unique<TKsAlsaPinRig>();
    }
    ASSERT_TRUE(FRig->Model);
    ASSERT_EQ(FRig->PinCreate(KsAlsaPinRigConnect(FRig->RenderPin, CLoopRate, 2, 16, 16, false, false), FRender),
              ERROR_SUCCESS);
    ASSERT_EQ(FRig->PinCreate(KsAlsaPinRigConnect(FRig->CapturePin, CLoopRate, 2, 16, 16, false, false), FCapture),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    if (FRender != INVALID_HANDLE_VALUE) ks::CloseHandle(FRender);
    if (FCapture != INVALID_HANDLE_VALUE) ks::CloseHandle(FCapture);
    FRig.reset();
  }

  TKsAlsaPulseSink FSink;
  std::unique_ptr<TKsAlsaPinRig> FRig;
  HANDLE FRender = INVALID_HANDLE_VALUE;
  HANDLE FCapture = INVALID_HANDLE_VALUE;
};

// Frames from AFrom on that differ from the signal at offset AOffset (up to
// ALast, and never past what was rendered).
uint64_t KsAlsaPinLoop_Mismatches(const TKsAlsaPinRigLoopResult& AResult, uint64_t AFrom, uint64_t ALast,
                                  int64_t AOffset, double& AGainDb) {
  uint64_t bad = 0;
  double captured = 0, rendered = 0;
  for (uint64_t p = AFrom; p < ALast; ++p) {
    const int64_t n = int64_t(p) - AOffset;
    if (n < 0 || uint64_t(n) >= AResult.RenderedFrames) continue;
    for (uint32_t c = 0; c < 2; ++c) {
      const double x = AResult.Captured[2 * p + c], s = KsAlsaPinRigSignal(uint64_t(n), c);
      captured += x * x;
      rendered += s * s;
      bad += x != s;
    }
  }
  AGainDb = rendered > 0 ? 10 * std::log10(captured / rendered) : -999;
  return bad;
}

// Where the signal sits in the capture: the offset (capture frame - signal
// frame) found in the first second of the signal, and how many of the
// signal's first frames never arrived. A sound server's stream keeps time
// from its set-up, so it drops what it was due to play before the first
// write reached it: less than a period at the start, never later.
struct TKsAlsaPinLoop_Alignment {
  std::optional<int64_t> Offset;
  uint64_t HeadLost = 0;
};

TKsAlsaPinLoop_Alignment KsAlsaPinLoop_Align(const TKsAlsaPinRigLoopResult& AResult, uint64_t AFrom) {
  TKsAlsaPinLoop_Alignment a;
  a.Offset = KsAlsaPinRigAlign(AResult.Captured, AFrom, std::min<uint64_t>(AResult.RenderedFrames, CLoopRate));
  if (!a.Offset) return a;
  uint64_t p = AFrom;
  while (p < AResult.Captured.size() / 2 && AResult.Captured[2 * p] == 0 && AResult.Captured[2 * p + 1] == 0) ++p;
  a.HeadLost = uint64_t(int64_t(p) - *a.Offset);
  return a;
}

TEST_F(KsAlsaPinLoopback, SixteenBitStereoIsBitExactAfterAStableDelay) {
  KYX_ALSA_REQUIRE_PULSE();
  Open();
  const TKsAlsaPinRigLoopResult r = KsAlsaPinRigLoopback(FRender, FCapture, CLoopRate, 10.0);
  ASSERT_EQ(r.Error, ERROR_SUCCESS) << r.ErrorWhere;
  const uint64_t frames = r.Captured.size() / 2;
  // Ten seconds each way (less the delay on the capture side).
  EXPECT_GE(r.RenderedFrames, uint64_t(CLoopRate) * 98 / 10);
  EXPECT_GE(frames - r.RenderRunCaptureFrame, uint64_t(CLoopRate) * 95 / 10);
  EXPECT_TRUE(r.Discontinuities.empty()) << "first at capture frame " << r.Discontinuities.front();
  const TKsAlsaPinLoop_Alignment a = KsAlsaPinLoop_Align(r, 0);
  ASSERT_TRUE(a.Offset) << "the signal was not found in the capture";
  // The server drops the start of a new stream for as long as its set-up
  // took: a few milliseconds, more under a sanitizer on a busy machine.
  EXPECT_LT(a.HeadLost, CLoopRate / 20);
  // One delay for the whole run: every captured frame that the render
  // reached (past the lost head) is the signal's at that offset.
  double gain = 0;
  EXPECT_EQ(KsAlsaPinLoop_Mismatches(r, uint64_t(*a.Offset) + a.HeadLost, frames, *a.Offset, gain), 0u);
  EXPECT_NEAR(gain, 0.0, 0.005);
  // The delay: the capture frame at which the render's frame 0 arrives
  // (the capture ran a quarter second before the render pin's RUN, and the
  // server delivers the capture late by its own latency, so the figure
  // tells the run's alignment rather than the path's latency).
  std::printf("loopback: delay %lld frames (%.2f ms; render RUN at capture frame %llu), first %llu frames not "
              "played, gain %.2f dB, discontinuities %zu, %llu frames captured\n",
              static_cast<long long>(*a.Offset), 1000.0 * double(*a.Offset) / CLoopRate,
              static_cast<unsigned long long>(r.RenderRunCaptureFrame), static_cast<unsigned long long>(a.HeadLost),
              gain, r.Discontinuities.size(), static_cast<unsigned long long>(frames));
}

TEST_F(KsAlsaPinLoopback, CaptureStallIsRecoveredAndMarked) {
  KYX_ALSA_REQUIRE_PULSE();
  Open(true);
  // One second of streaming, two seconds in which the capture client sends
  // no header, three more seconds.
  const TKsAlsaPinRigLoopResult r = KsAlsaPinRigLoopback(FRender, FCapture, CLoopRate, 6.0, 8, 441, 1.0, 2.0);
  ASSERT_EQ(r.Error, ERROR_SUCCESS) << r.ErrorWhere;
  ASSERT_FALSE(r.Discontinuities.empty()) << "the overrun was not reported";
  const uint64_t frames = r.Captured.size() / 2;
  const uint64_t mark = r.Discontinuities.front();
  // Before the stall the capture is the signal at one offset.
  const TKsAlsaPinLoop_Alignment before = KsAlsaPinLoop_Align(r, 0);
  ASSERT_TRUE(before.Offset);
  double gain = 0;
  EXPECT_EQ(KsAlsaPinLoop_Mismatches(r, uint64_t(*before.Offset) + before.HeadLost, mark, *before.Offset, gain), 0u);
  // After it streaming goes on: more than two seconds of capture past the
  // mark, again the signal at one (new) offset, with no further mark.
  EXPECT_GE(frames - mark, uint64_t(CLoopRate) * 2);
  EXPECT_EQ(r.Discontinuities.size(), 1u);
  const std::optional<int64_t> after = KsAlsaPinRigAlign(r.Captured, mark, r.RenderedFrames);
  ASSERT_TRUE(after) << "the capture after the stall is not the signal";
  EXPECT_EQ(KsAlsaPinLoop_Mismatches(r, mark, frames, *after, gain), 0u);
  EXPECT_NEAR(gain, 0.0, 0.005);
  // The stall lost about two seconds of the signal.
  EXPECT_GT(*before.Offset - *after, int64_t(CLoopRate) * 15 / 10);
  // The capture pin counted the overrun and the mark; its worker read a
  // period per step at most, at 10 ms periods (the render pin's first ring
  // is filled by its RUN, not by its worker).
  ASSERT_EQ(FRig->PinsGet().size(), 2u);
  TKsAlsaPinStatistics render, capture;
  ASSERT_TRUE(KsAlsaPinStatisticsGet(FRig->PinsGet()[0].get(), render));
  ASSERT_TRUE(KsAlsaPinStatisticsGet(FRig->PinsGet()[1].get(), capture));
  EXPECT_GE(capture.Xruns, 1u);
  EXPECT_EQ(capture.Discontinuities, 1u);
  EXPECT_NEAR(capture.PeriodSeconds, 0.010, 0.001);
  EXPECT_GT(render.Steps, r.RenderedFrames / 441 / 2);
  EXPECT_GE(capture.Steps, frames / 441);
  EXPECT_GT(capture.StepMeanSeconds, 0.0);
  EXPECT_GE(capture.Step999Seconds, capture.StepMeanSeconds);
  std::printf("stall: discontinuity at capture frame %llu, %lld frames of the signal lost\n",
              static_cast<unsigned long long>(mark), static_cast<long long>(*before.Offset - *after));
}

}  // namespace
}  // namespace kyx
