// The measurement rig on its own: an analysis controller with a playback
// endpoint (a source client that plays noise computed from the stream
// position) and a recording endpoint (a client that keeps what arrives, by
// position), run step by step in virtual time.
//
// - The stream comes back through the card's device under test: a wire and
//   a delay of 123 frames at -6 dB differ by exactly 123 frames and by the
//   gain; two runs of one set-up record the same samples, bit for bit.
// - Virtual time: each step moves the clock by one buffer's duration and
//   every card by one buffer; main-thread timers fire exactly as often as
//   their interval fits, on the main thread, and what they cost the main
//   thread shows in the rig's figure; timed waits still pass in real time
//   while the virtual clock stands.
// - The stream statistics are sampled at the virtual counter: the fit of
//   each stream gives its card's rate (the nominal rate exactly, and that
//   rate 100 or -250 ppm off on a skewed recording card).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Statistics.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA.h"
#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/ThreadCpuClock.h"
#include "platform/rtl/Threads.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig/kyxRigCorrelation.h"

namespace kyx {
namespace {

constexpr uint32_t CRigBase_Rate = 48000;
constexpr double CRigBase_Amplitude = 0.5;

// A rig set-up of ARate, ABufferFrames per step (0: the default), ADUT and
// a recording card skewed by ASkew__ppm.
TkyxRigMeasureSetup RigBase_Setup(uint32_t ARate, uint32_t ABufferFrames = 0, const std::string& ADUT = "",
                                  double ASkew__ppm = 0) {
  TkyxRigMeasureSetup setup;
  setup.Rate = ARate;
  setup.BufferFrames = ABufferFrames;
  setup.DUT = ADUT;
  setup.RecordingSkew__ppm = ASkew__ppm;
  return setup;
}

// Noise in ±CRigBase_Amplitude computed from the position alone, so that
// the played signal is known whatever the blocks.
double RigBase_Noise(uint64_t APosition) {
  uint64_t x = APosition * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  return CRigBase_Amplitude * (double(x >> 11) / double(1ull << 53) * 2 - 1);
}

// Plays the noise on every channel.
class TRigBaseSource : public TkyxMediaStreamSource_RTAClient {
public:
  explicit TRigBaseSource(TComponent* AOwner) : TkyxMediaStreamSource_RTAClient(AOwner) {}
  bool HasDataGet() override { return true; }
  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override {
    for (int32_t c = 0; c < APChunk->ChannelCount; ++c) {
      double* x = APChunk->PChannelDataGet(c);
      for (int32_t i = 0; i < APChunk->SampleCount; ++i) x[i] = RigBase_Noise(APChunk->Position + uint64_t(i));
    }
    ASampleCountProcessed = APChunk->SampleCount;
  }
};

// What arrived on channel 0, by stream position (room reserved before the
// stream starts; written on the media-server thread, read after the step
// that brought it).
struct TRigBaseTape {
  explicit TRigBaseTape(size_t AFrames) : Samples(AFrames, 0.0) {}
  std::vector<double> Samples;
  std::atomic<int64_t> Frames{0};
};

class TRigBaseRecorder : public TkyxMediaStreamSink_RTAClient {
public:
  TRigBaseRecorder(TComponent* AOwner, TRigBaseTape* ATape) : TkyxMediaStreamSink_RTAClient(AOwner), FTape(ATape) {}
  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override {
    const double* x = APChunk->PChannelDataGet(0);
    for (int32_t i = 0; i < APChunk->SampleCount; ++i) {
      const uint64_t at = APChunk->Position + uint64_t(i);
      if (at < FTape->Samples.size()) FTape->Samples[at] = x[i];
    }
    FTape->Frames.fetch_add(APChunk->SampleCount, std::memory_order_release);
    TkyxMediaStreamSink_RTAClient::StreamDataProcess(APChunk, ASampleCountProcessed);
  }

private:
  TRigBaseTape* FTape;
};

// A statistics client that asks nothing but to be sampled: with it the
// endpoint's statistics run.
class TRigBaseStatisticsClient : public TkyxMediaStreamingRTAEndpointStreamingStatisticsClient {
public:
  using TkyxMediaStreamingRTAEndpointStreamingStatisticsClient::TkyxMediaStreamingRTAEndpointStreamingStatisticsClient;
};

// The analysis components of one run on a rig; the clients free themselves
// when their streams disconnect.
class TRigBaseStreams {
public:
  TRigBaseStreams(TkyxRigMeasure& ARig, TRigBaseTape* ATape) : FRig(ARig) {
    FRoot = std::make_unique<TComponent>(nullptr);
    Controller = Create<TkyxMediaStreamingRTAController>(FRoot.get());
    Controller->ManagerSet(ARig.ManagerGet());
    Playback = Create<TkyxMediaStreamingRTAEndpoint>(FRoot.get());
    Playback->SetName("Playback");
    Playback->ControllerSet(Controller);
    Recording = Create<TkyxMediaStreamingRTAEndpoint>(FRoot.get());
    Recording->SetName("Recording");
    Recording->ControllerSet(Controller);
    ARig.PlaybackBind(Playback);
    ARig.RecordingBind(Recording);
    auto* source = Create<TRigBaseSource>(FRoot.get());
    source->SetName("Noise");
    source->EndpointSet(Playback);
    auto* recorder = Create<TRigBaseRecorder>(FRoot.get(), ATape);
    recorder->SetName("Tape");
    recorder->EndpointSet(Recording);
  }
  ~TRigBaseStreams() { Stop(); }

  void Start() {
    Playback->ActiveSet(true);
    Recording->ActiveSet(true);
    Controller->Run();
  }
  void Stop() {
    if (!FRunning) return;
    FRunning = false;
    Controller->Stop();
    Playback->ActiveSet(false);
    Recording->ActiveSet(false);
  }

  TkyxMediaStreamingRTAController* Controller = nullptr;
  TkyxMediaStreamingRTAEndpoint* Playback = nullptr;
  TkyxMediaStreamingRTAEndpoint* Recording = nullptr;

private:
  TkyxRigMeasure& FRig;
  std::unique_ptr<TComponent> FRoot;
  bool FRunning = true;
};

// Plays the noise through a rig of ADUT for ASteps steps and returns what
// the recording kept.
std::vector<double> RigBase_Record(const std::string& ADUT, uint32_t ASteps) {
  TkyxRigMeasure rig(RigBase_Setup(CRigBase_Rate, 0, ADUT));
  TRigBaseTape tape(size_t(ASteps) * rig.BufferFramesGet());
  {
    TRigBaseStreams streams(rig, &tape);
    streams.Start();
    rig.StepsRun(ASteps);
    EXPECT_EQ(tape.Frames.load(std::memory_order_acquire), int64_t(ASteps) * rig.BufferFramesGet());
    streams.Stop();
  }
  return tape.Samples;
}

std::vector<double> RigBase_Played(size_t AFrames) {
  std::vector<double> played(AFrames);
  for (size_t i = 0; i < AFrames; ++i) played[i] = RigBase_Noise(i);
  return played;
}

TEST(RigMeasureThread, TheDeviceUnderTestAddsItsDelayAndGainToTheLoopAndRunsRepeatExactly) {
  constexpr uint32_t steps = 12;
  const std::vector<double> wire = RigBase_Record("", steps);
  const std::vector<double> dut = RigBase_Record("delay=123,gain_db=-6", steps);
  const std::vector<double> again = RigBase_Record("delay=123,gain_db=-6", steps);
  const std::vector<double> played = RigBase_Played(wire.size());

  const TkyxRigEstimate w = kyxRig_Estimate(played, wire);
  const TkyxRigEstimate d = kyxRig_Estimate(played, dut);
  ASSERT_TRUE(w.Found);
  ASSERT_TRUE(d.Found);
  EXPECT_GE(w.Delay, 0);
  EXPECT_EQ(d.Delay - w.Delay, 123);
  // 16-bit samples on both pins.
  EXPECT_NEAR(w.Gain, 1.0, 1e-3);
  EXPECT_NEAR(d.Gain, std::pow(10.0, -6.0 / 20), 1e-3);
  // The wire returns the played samples one for one, as 16-bit codes.
  for (size_t i = size_t(w.Delay); i < wire.size(); i += 997)
    ASSERT_NEAR(wire[i], played[i - size_t(w.Delay)], 1.0 / 32767) << "frame " << i;
  EXPECT_EQ(dut, again);
}

TEST(RigMeasureThread, EachStepMovesTheCardsAndTheVirtualClockByOneBufferAndFiresTheTimersDue) {
  TkyxRigMeasure rig(RigBase_Setup(44100, 441));
  ASSERT_EQ(rig.BufferFramesGet(), 441u);
  std::unique_ptr<ITimer> timer = ClockServiceGet()->TimerCreate();
  int32_t fired = 0;
  bool offMain = false;
  timer->IntervalSet(25);
  // Each tick keeps the main thread busy for 2 ms of processor time, which
  // the rig's figure of the main thread's cost must show.
  timer->OnTimerSet([&] {
    ++fired;
    offMain = offMain || !IsMainThread();
    const int64_t start = ThreadCpuTime__ns(CurrentThreadId());
    while (ThreadCpuTime__ns(CurrentThreadId()) - start < 2'000'000) {
    }
  });
  timer->EnabledSet(true);
  const int64_t counter0 = ClockServiceGet()->PerformanceCounter();
  rig.StepsRun(7);
  EXPECT_EQ(rig.StepCountGet(), 7u);
  EXPECT_DOUBLE_EQ(rig.Time__msGet(), 70.0);
  EXPECT_EQ(ClockServiceGet()->PerformanceCounter() - counter0, 70'000'000);
  EXPECT_EQ(rig.CardFramesGet(TkyxRigMeasureSide::Playback), 7u * 441);
  EXPECT_EQ(fired, 2);
  EXPECT_FALSE(offMain);
  const TkyxRigMeasure::TMainThreadCost& cost = rig.MainThreadCostGet();
  EXPECT_EQ(cost.Steps, 7u);
  EXPECT_GE(cost.Total__ns, 4'000'000);
  EXPECT_GE(cost.Max__ns, 2'000'000);

  // A timed wait ends in real time although the virtual clock stands.
  TEvent event(false, false);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(event.WaitFor(30), wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(25));
  EXPECT_EQ(ClockServiceGet()->PerformanceCounter() - counter0, 70'000'000);
}

struct TRigBaseRefusedCase {
  const char* Name;
  TkyxRigMeasureSetup Setup;
  friend void PrintTo(const TRigBaseRefusedCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }
};

TkyxRigMeasureSetup RigBase_Refused(void (*AChange)(TkyxRigMeasureSetup&)) {
  TkyxRigMeasureSetup setup;
  AChange(setup);
  return setup;
}

class RigMeasureRefusedThread : public ::testing::TestWithParam<TRigBaseRefusedCase> {};

// A set-up the rig cannot run is refused before anything streams, and
// leaves nothing installed: the process's clock and the statistics
// sampling are as before, and a sound rig can be made right after.
TEST_P(RigMeasureRefusedThread, ABadSetupRaisesAndLeavesNothingInstalled) {
  const IRef<IClockService> before = ClockServiceGet();
  EXPECT_THROW(TkyxRigMeasure rig(GetParam().Setup), Exception);
  EXPECT_EQ(ClockServiceGet().get(), before.get());
  EXPECT_FALSE(TkyxMediaStreamStatisticsUpdateControlThread::SamplingHeldGet());
  TkyxRigMeasure rig(RigBase_Setup(CRigBase_Rate, 480));
  rig.StepsRun(2);
  EXPECT_EQ(rig.CardFramesGet(TkyxRigMeasureSide::Recording), 960u);
}

INSTANTIATE_TEST_SUITE_P(
    Setups, RigMeasureRefusedThread,
    ::testing::Values(
        TRigBaseRefusedCase{"RateLow", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.Rate = 8000; })},
        TRigBaseRefusedCase{"RateHigh", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.Rate = 192001; })},
        // In range but not a rate the card's pins take: refused by the
        // software endpoint, after the clock and the cards were set up.
        TRigBaseRefusedCase{"RateUnsupported", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.Rate = 50000; })},
        TRigBaseRefusedCase{"NoChannel", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.Channels = 0; })},
        TRigBaseRefusedCase{"NineChannels", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.Channels = 9; })},
        TRigBaseRefusedCase{"OneBuffer", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.BufferCount = 1; })},
        TRigBaseRefusedCase{"SkewTooLarge",
                            RigBase_Refused([](TkyxRigMeasureSetup& s) { s.RecordingSkew__ppm = -1e5; })},
        TRigBaseRefusedCase{"SkewNotANumber",
                            RigBase_Refused([](TkyxRigMeasureSetup& s) { s.RecordingSkew__ppm = std::nan(""); })},
        TRigBaseRefusedCase{"BadDUT", RigBase_Refused([](TkyxRigMeasureSetup& s) { s.DUT = "bogus=1"; })}),
    [](const ::testing::TestParamInfo<TRigBaseRefusedCase>& AInfo) { return std::string(AInfo.param.Name); });

// One rig at a time: a second one is refused while the first lives, and
// the first keeps its clock and its hold on the statistics.
TEST(RigMeasureThread, ASecondRigIsRefusedWhileTheFirstLives) {
  TkyxRigMeasure rig(RigBase_Setup(CRigBase_Rate, 480));
  const IRef<IClockService> clock = ClockServiceGet();
  EXPECT_THROW(TkyxRigMeasure second(RigBase_Setup(CRigBase_Rate, 480)), EkyxRigMeasureError);
  EXPECT_EQ(ClockServiceGet().get(), clock.get());
  EXPECT_TRUE(TkyxMediaStreamStatisticsUpdateControlThread::SamplingHeldGet());
  rig.StepsRun(2);
  EXPECT_EQ(rig.CardFramesGet(TkyxRigMeasureSide::Playback), 960u);
  EXPECT_DOUBLE_EQ(rig.Time__msGet(), 20.0);
}

struct TRigBaseSkewCase {
  double Skew__ppm;
  friend void PrintTo(const TRigBaseSkewCase& ACase, std::ostream* AOut) { *AOut << ACase.Skew__ppm << " ppm"; }
};

class RigMeasureStatisticsThread : public ::testing::TestWithParam<TRigBaseSkewCase> {};

// The fitted rate of an endpoint's statistics after the run (0 when they
// have no fit).
double RigBase_FittedRate(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  TkyxMediaStreamingRTAEndpointStreamingStatistics* statistics = AEndpoint->StreamingStatisticsGet();
  if (!statistics->StreamStatistics() || !statistics->ReadyCheck(false)) return 0;
  statistics->UpToDateForce();
  const TkyxMediaStreamTimingParameters* fit = statistics->AnalyzerGet()->TimingParameter_ByMaxR2();
  return fit != nullptr && fit->IsAssigned() ? fit->SampleRate__Hz() : 0;
}

TEST_P(RigMeasureStatisticsThread, EachStreamsFitGivesItsCardsRateOnTheVirtualCounter) {
  const double skew = GetParam().Skew__ppm;
  TkyxRigMeasure rig(RigBase_Setup(CRigBase_Rate, 960, "", skew));
  TRigBaseTape tape(size_t(80) * 960 * 2);
  TRigBaseStreams streams(rig, &tape);
  TComponent owner(nullptr);
  for (TkyxMediaStreamingRTAEndpoint* endpoint : {streams.Playback, streams.Recording}) {
    auto* client = Create<TRigBaseStatisticsClient>(&owner);
    client->HistoryDepthMin__msSet(500);
    endpoint->StreamingStatisticsGet()->Clients()->Add(client);
  }
  streams.Start();
  rig.StepsRun(60);
  const double playback = RigBase_FittedRate(streams.Playback);
  const double recording = RigBase_FittedRate(streams.Recording);
  streams.Stop();
  EXPECT_NEAR(playback, CRigBase_Rate, CRigBase_Rate * 1e-9);
  // A skewed card moves a fraction of a buffer more or less per step, which
  // its pin reports in whole parts: the fit sees a staircase, within 10 ppm.
  EXPECT_NEAR(recording, CRigBase_Rate * (1 + skew * 1e-6), CRigBase_Rate * (skew != 0 ? 1e-5 : 1e-9));
}

struct TRigBaseDelayCase {
  const char* DUT;
  int64_t Added;
  friend void PrintTo(const TRigBaseDelayCase& ACase, std::ostream* AOut) { *AOut << '"' << ACase.DUT << '"'; }
};

class RigMeasureDelayThread : public ::testing::TestWithParam<TRigBaseDelayCase> {};

// The delay calculator between the two endpoints follows the streams'
// timing as the rig samples it: once ready (the settle time and the history
// asked for, not sooner), a played position's time on the recording stream
// is where the pins' offset puts it, to within one sample. What the device
// under test adds on the analogue side is not in the streams' timing: it
// shows in the recorded samples only.
TEST_P(RigMeasureDelayThread, TheDelayCalculatorPlacesPlayedPositionsByTheStreamsTimingAlone) {
  TkyxRigMeasure rig(RigBase_Setup(CRigBase_Rate, 0, GetParam().DUT));
  const uint32_t steps = 40;
  TRigBaseTape tape(size_t(steps) * rig.BufferFramesGet());
  TRigBaseStreams streams(rig, &tape);
  TComponent owner(nullptr);
  auto* calculator = Create<TkyxMediaStreamRTADelayCalculator>(&owner);
  calculator->DurationInitMin__msSet(150);
  calculator->HistoryDepthMin__msSet(1000);
  calculator->ReferenceSet(streams.Playback);
  calculator->TargetSet(streams.Recording);
  streams.Start();
  ASSERT_TRUE(rig.StepsRunUntil([&] { return calculator->IsReady(); }, steps));
  EXPECT_GE(rig.Time__msGet(), 1150.0);
  rig.StepsRun(steps - uint32_t(rig.StepCountGet()));
  const std::vector<double> played = RigBase_Played(tape.Samples.size());
  const TkyxRigEstimate loop = kyxRig_Estimate(played, tape.Samples);
  ASSERT_TRUE(loop.Found);
  const int64_t pins = loop.Delay - GetParam().Added;
  EXPECT_GE(pins, 0);
  for (int64_t position : {int64_t(0), int64_t(48000), int64_t(100000)}) {
    const double expected__ms = double(position + pins) * 1000.0 / CRigBase_Rate;
    EXPECT_NEAR(calculator->TotalByReferencePosition__ms(position), expected__ms, 1000.0 / CRigBase_Rate)
        << "position " << position << ", loop " << loop.Delay;
  }
  streams.Stop();
}

INSTANTIATE_TEST_SUITE_P(Loop, RigMeasureDelayThread,
                         ::testing::Values(TRigBaseDelayCase{"", 0}, TRigBaseDelayCase{"delay=123,gain_db=-6", 123}));

INSTANTIATE_TEST_SUITE_P(Skew, RigMeasureStatisticsThread,
                         ::testing::Values(TRigBaseSkewCase{0}, TRigBaseSkewCase{100}, TRigBaseSkewCase{-250}));

}  // namespace
}  // namespace kyx
