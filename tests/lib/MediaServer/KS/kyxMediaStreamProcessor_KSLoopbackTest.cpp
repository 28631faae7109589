// A render and a capture processor as two streams of one media server
// thread, looped through the virtual card's device under test (a delay of
// 123 frames and a gain of -6 dB): the capture is the model of the render
// sample for sample, in block and real-time mode, at 48000 and 44100 Hz; a
// stall of the server counts overruns; a pin I/O rebuilt mid-stream streams
// on; on the card's real clock the capture is still exact.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/lib/MediaServer/KS/kyxMediaStreamProcessor_KSLoopbackFixture.h"

namespace kyx {
namespace {

constexpr uint32_t CKSLoopbackTest_Delay = 123;
const double CKSLoopbackTest_Gain = std::pow(10.0, -6.0 / 20);

// The first frame (from AFrom on, before AEnd) at which the recorder's
// capture differs from the model of the rendered sequence, with ALag the
// frames between a render frame and its capture (the model's delay plus
// the difference of the pins' RUN frames); empty when all match.
struct TKSLoopbackTestMismatch {
  uint64_t Frame = 0;
  uint32_t Channel = 0;
  int32_t Expected = 0;
  int32_t Captured = 0;
  uint64_t Count = 0;
};

std::optional<TKSLoopbackTestMismatch> KSLoopbackTest_Compare(const KSLoopbackRig& ARig, int64_t ALag, uint64_t AFrom,
                                                              uint64_t AEnd) {
  const std::vector<int16_t>& rendered = ARig.Source->Samples();
  const std::vector<int16_t>& captured = ARig.Recorder->Samples();
  std::optional<TKSLoopbackTestMismatch> first;
  uint64_t count = 0;
  for (uint64_t t = AFrom; t < AEnd; ++t)
    for (uint32_t c = 0; c < 2; ++c) {
      const int64_t n = int64_t(t) - ALag;
      const int16_t x = n >= 0 && uint64_t(n) * 2 + c < rendered.size() ? rendered[size_t(n) * 2 + c] : int16_t(0);
      const int16_t expected = KSLoopback_ModelCode(x, CKSLoopbackTest_Gain);
      const int16_t got = captured[size_t(t) * 2 + c];
      if (got == expected) continue;
      ++count;
      if (!first) first = TKSLoopbackTestMismatch{t, c, expected, got, 0};
    }
  if (first) first->Count = count;
  return first;
}

std::string KSLoopbackTest_Text(const std::optional<TKSLoopbackTestMismatch>& AMismatch) {
  if (!AMismatch) return "none";
  return std::to_string(AMismatch->Count) + " samples differ, the first at frame " + std::to_string(AMismatch->Frame) +
         " channel " + std::to_string(AMismatch->Channel) + ": " + std::to_string(AMismatch->Captured) +
         " instead of " + std::to_string(AMismatch->Expected);
}

// The capture that tests/reference/make_ks_loopback.py's model gives for
// the fixture's sequence (its default lengths) through a delay of 123 frames
// and -6 dB: interleaved codes, frame by frame.
std::vector<int16_t> KSLoopbackTest_Reference() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/ks_loopback_delay123_gain-6.txt");
  std::string word;
  uint64_t frames = 0;
  in >> word >> frames;
  std::vector<int16_t> codes;
  int32_t code = 0;
  while (codes.size() < 2 * frames && in >> code) codes.push_back(int16_t(code));
  return codes;
}

struct TKSLoopbackTestCase {
  const char* Name;
  uint32_t Rate;
  KSLoopbackMode Mode;
  // Test names and listings show the case's name.
  friend void PrintTo(const TKSLoopbackTestCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

class KSLoopbackExact : public ::testing::TestWithParam<TKSLoopbackTestCase> {};

// The whole sequence and its echo pass through; the capture matches the
// model in every sample of both channels (silence before the delay, the
// MLS, the ramp, silence after). The capture stream's frame counter is the
// clock's frames since RUN and what the recorder received; the render
// stream's is what the source handed out, ahead of the capture by the
// frames queued at the pin, the same lead at every period; every block came
// with the stream position that continues the one before; nothing ran dry.
TEST_P(KSLoopbackExact, SampleExactWithEqualCountersAndNoOverrun) {
  const TKSLoopbackTestCase& param = GetParam();
  TKSLoopbackSetup setup;
  setup.Rate = param.Rate;
  setup.Mode = param.Mode;
  KSLoopbackRig rig;
  rig.Start(setup);
  ASSERT_FALSE(HasFatalFailure());
  const uint32_t part = rig.PartFrames();
  const uint64_t sequence = setup.MlsFrames + setup.RampFrames;
  const uint32_t periods = uint32_t((sequence + CKSLoopbackTest_Delay) / part) + 3;

  ASSERT_TRUE(rig.PeriodsRun(periods / 2));
  const int64_t leadEarly = rig.Render->StatisticsGet()->FrameCountProcessedGet() -
                            rig.Capture->StatisticsGet()->FrameCountProcessedGet();
  ASSERT_TRUE(rig.PeriodsRun(periods - periods / 2));
  const int64_t renderFrames = rig.Render->StatisticsGet()->FrameCountProcessedGet();
  const int64_t captureFrames = rig.Capture->StatisticsGet()->FrameCountProcessedGet();

  EXPECT_EQ(uint64_t(captureFrames), rig.ClockFrames);
  EXPECT_EQ(rig.Recorder->FramesWritten(), rig.ClockFrames);
  EXPECT_EQ(uint64_t(renderFrames), rig.Source->FramesRead());
  EXPECT_EQ(renderFrames - captureFrames, leadEarly);
  EXPECT_GE(leadEarly, 0);
  EXPECT_LE(leadEarly, int64_t(3 * part));
  EXPECT_EQ(rig.Recorder->BlockFramesMax.load(), part);
  // Both ends heard how the pins' buffers are cut: whole parts of a period.
  EXPECT_GE(rig.Recorder->BuffersPartCount.load(), 2u);
  EXPECT_EQ(rig.Recorder->BuffersTotalSize.load(), rig.Recorder->BuffersPartCount.load() * part * 4);
  EXPECT_GE(rig.Source->BuffersPartCount.load(), 2u);
  EXPECT_EQ(rig.Source->BuffersTotalSize.load(), rig.Source->BuffersPartCount.load() * part * 4);
  EXPECT_EQ(rig.Recorder->PositionMismatches.load(), 0);
  EXPECT_EQ(rig.Source->PositionMismatches.load(), 0);
  EXPECT_EQ(rig.Recorder->FormatMissing.load(), 0);

  // Both pins entered RUN on one frame of the manual clock.
  const std::optional<uint64_t> renderRun = rig.Card->PinRunFrameGet(rig.RenderPin->IOGet()->HandleGet());
  const std::optional<uint64_t> captureRun = rig.Card->PinRunFrameGet(rig.CapturePin->IOGet()->HandleGet());
  ASSERT_TRUE(renderRun && captureRun);
  EXPECT_EQ(*renderRun, *captureRun);
  const std::optional<TKSLoopbackTestMismatch> mismatch =
      KSLoopbackTest_Compare(rig, CKSLoopbackTest_Delay, 0, rig.ClockFrames);
  EXPECT_FALSE(mismatch) << KSLoopbackTest_Text(mismatch);
  // The same, against the independent model's samples.
  const std::vector<int16_t> reference = KSLoopbackTest_Reference();
  ASSERT_EQ(reference.size(), 2 * (CKSLoopbackTest_Delay + sequence + 64));
  ASSERT_GE(rig.ClockFrames * 2, reference.size());
  uint64_t referenceMismatches = 0;
  for (size_t i = 0; i < reference.size(); ++i) referenceMismatches += rig.Recorder->Samples()[i] != reference[i];
  EXPECT_EQ(referenceMismatches, 0u);
  // The echo is there at all: the sequence's first frame, scaled.
  EXPECT_NE(rig.Recorder->Samples()[2 * CKSLoopbackTest_Delay], 0);

  EXPECT_EQ(rig.Render->OverrunCountGet(), 0);
  EXPECT_EQ(rig.Capture->OverrunCountGet(), 0);
  EXPECT_EQ(rig.Card->RenderStarvedFramesGet(), 0u);
  EXPECT_EQ(rig.Card->CaptureDroppedFramesGet(), 0u);
}

INSTANTIATE_TEST_SUITE_P(KSLoopback, KSLoopbackExact,
                         ::testing::Values(TKSLoopbackTestCase{"Block48000", 48000, KSLoopbackMode::Block},
                                           TKSLoopbackTestCase{"Block44100", 44100, KSLoopbackMode::Block},
                                           TKSLoopbackTestCase{"RealTime48000", 48000, KSLoopbackMode::RealTime},
                                           TKSLoopbackTestCase{"RealTime44100", 44100, KSLoopbackMode::RealTime}),
                         [](const ::testing::TestParamInfo<TKSLoopbackTestCase>& AInfo) {
                           return std::string(AInfo.param.Name);
                         });

// The server thread stalls (held inside a capture write) while the clock
// runs four periods, past every part buffer the pins still hold: the render
// pin plays silence, the capture pin drops frames and flags the next part it
// fills, which the capture processor counts as an overrun once it comes
// back; when the server moves again the streams go on period by period.
TEST(KSLoopbackStall, AClockAdvancedPastEveryPendingBufferCountsAnOverrunAndTheStreamsGoOn) {
  KSLoopbackRig rig;
  rig.Start(TKSLoopbackSetup{});
  ASSERT_FALSE(HasFatalFailure());
  const uint32_t part = rig.PartFrames();
  ASSERT_TRUE(rig.PeriodsRun(4));
  EXPECT_EQ(rig.Capture->OverrunCountGet(), 0);

  rig.Recorder->HoldNext.store(true);
  rig.Card->ClockAdvance(part);
  ASSERT_TRUE(KSLoopback_Await([&] { return rig.Recorder->Held.load(); }));
  // The held part is not submitted again: the capture pin holds two parts,
  // the render pin three at most, and four periods run past them all.
  rig.Card->ClockAdvance(4 * part);
  rig.Recorder->Held.store(false);
  EXPECT_GE(rig.Card->CaptureDroppedFramesGet(), uint64_t(part));
  EXPECT_GE(rig.Card->RenderStarvedFramesGet(), uint64_t(part));
  // Whatever completed meanwhile is handed on and submitted again.
  uint64_t captured = 0;
  do {
    captured = rig.Recorder->FramesWritten();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  } while (rig.Recorder->FramesWritten() != captured);

  // The flagged part comes back with the next periods.
  ASSERT_TRUE(rig.PeriodsRun(4));
  EXPECT_GE(rig.Capture->OverrunCountGet(), 1);
  EXPECT_EQ(rig.Recorder->FramesWritten(), captured + 4 * part);
}

// A pin I/O rebuilt while the streams run (as a format change of the driver
// does): the processor lets the old pin I/O go, the server initialises it
// on the new one, and the stream moves again, a whole part per period.
class KSLoopbackReset : public ::testing::TestWithParam<bool> {};

TEST_P(KSLoopbackReset, APinIOResetMidStreamResumesStreaming) {
  const bool capture = GetParam();
  KSLoopbackRig rig;
  rig.Start(TKSLoopbackSetup{});
  ASSERT_FALSE(HasFatalFailure());
  const uint32_t part = rig.PartFrames();
  ASSERT_TRUE(rig.PeriodsRun(4));

  auto* pin = dynamic_cast<TkyxKSFilterPin*>((capture ? rig.CapturePin : rig.RenderPin).get());
  ASSERT_NE(pin, nullptr);
  const IRef<IkyxKSFilterPinIO> before = pin->IOGet();
  ASSERT_EQ(pin->IOReset(), S_OK);
  const IRef<IkyxKSFilterPinIO> after = pin->IOGet();
  EXPECT_NE(before.get(), after.get());
  EXPECT_EQ(after->StateGet(), KSSTATE_RUN);
  // The processor was initialised again on the new pin I/O.
  EXPECT_EQ((capture ? rig.Capture : rig.Render)->PartBufferCountGet(), 3);

  // The first periods after the reset may find the new instance's parts not
  // yet submitted (a period then passes unheard); afterwards every period
  // moves one part at both ends.
  for (int i = 0; i < 4; ++i) {
    const uint64_t captured = rig.Recorder->FramesWritten();
    const uint64_t rendered = rig.Source->FramesRead();
    rig.Card->ClockAdvance(part);
    KSLoopback_Await([&] { return rig.Recorder->FramesWritten() >= captured + part &&
                                  rig.Source->FramesRead() >= rendered + part; },
                     std::chrono::milliseconds(500));
  }
  const uint64_t captured = rig.Recorder->FramesWritten();
  const uint64_t rendered = rig.Source->FramesRead();
  EXPECT_GT(captured, 4u * part);
  for (uint32_t i = 1; i <= 4; ++i) {
    ASSERT_TRUE(rig.AdvanceAndAwait(part, captured + i * part, rendered + i * part))
        << "period " << i << " after the reset: captured " << rig.Recorder->FramesWritten() - captured
        << ", rendered " << rig.Source->FramesRead() - rendered;
  }
  EXPECT_EQ(rig.Capture->ServerStateLastGet(), kyxmssRunning);
  EXPECT_EQ(rig.Render->ServerStateLastGet(), kyxmssRunning);
}

INSTANTIATE_TEST_SUITE_P(KSLoopback, KSLoopbackReset, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& AInfo) {
                           return std::string(AInfo.param ? "CapturePin" : "RenderPin");
                         });

// On the card's real clock the server keeps up by itself: a second of the
// loopback comes back exact, shifted by the pins' RUN frames, with nothing
// starved, dropped or overrun. A shared machine may stall the process for
// longer than a period now and then, which no program can avoid; so a run
// that lost frames is repeated, up to three runs in all. A fault in the
// server's path loses frames in every run and still fails.
std::string KSLoopbackRealClock_Run() {
  TKSLoopbackSetup setup;
  setup.Clock = TkyxVirtualCardClockMode::Real;
  setup.MlsFrames = 32767;
  setup.RampFrames = 9600;
  KSLoopbackRig rig;
  rig.Start(setup);
  if (testing::Test::HasFatalFailure()) return "the rig did not start";
  const uint64_t frames = 48000;
  if (!KSLoopback_Await([&] { return rig.Recorder->FramesWritten() >= frames; }))
    return "the recorder did not get a second of frames";
  rig.Server->Stop();

  const std::optional<uint64_t> renderRun = rig.Card->PinRunFrameGet(rig.RenderPin->IOGet()->HandleGet());
  const std::optional<uint64_t> captureRun = rig.Card->PinRunFrameGet(rig.CapturePin->IOGet()->HandleGet());
  if (!renderRun || !captureRun) return "a pin has no RUN frame";
  const int64_t lag = int64_t(CKSLoopbackTest_Delay) + int64_t(*renderRun) - int64_t(*captureRun);
  const std::optional<TKSLoopbackTestMismatch> mismatch = KSLoopbackTest_Compare(rig, lag, 0, frames);
  std::ostringstream faults;
  if (mismatch) faults << KSLoopbackTest_Text(mismatch) << " (lag " << lag << "); ";
  if (rig.Render->OverrunCountGet() != 0) faults << "render overruns " << rig.Render->OverrunCountGet() << "; ";
  if (rig.Capture->OverrunCountGet() != 0) faults << "capture overruns " << rig.Capture->OverrunCountGet() << "; ";
  if (rig.Card->RenderStarvedFramesGet() != 0) faults << "starved frames " << rig.Card->RenderStarvedFramesGet() << "; ";
  if (rig.Card->CaptureDroppedFramesGet() != 0) faults << "dropped frames " << rig.Card->CaptureDroppedFramesGet() << "; ";
  return faults.str();
}

TEST(KSLoopbackRealClock, OnTheCardsRealClockTheCaptureIsExactAndNothingOverruns) {
  std::string faults;
  for (int run = 1; run <= 3; ++run) {
    faults = KSLoopbackRealClock_Run();
    ASSERT_FALSE(HasFatalFailure());
    if (faults.empty()) return;
  }
  ADD_FAILURE() << "every run lost frames; the last: " << faults;
}

}  // namespace
}  // namespace kyx
