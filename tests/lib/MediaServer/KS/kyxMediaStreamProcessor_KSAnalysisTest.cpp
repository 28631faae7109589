// Analysis streams end to end: a manager, a controller and one analysis
// endpoint whose stream processor (made by the manager's handler) is the
// pin stream processor of a capture pin, and one analysis client behind the
// endpoint's sink that counts and sums what reaches it on the media-server
// thread. The test's thread is the user-interface one: it serves the
// stream's notifications while it waits.
//
// - The virtual card on its manual clock: the client receives exactly the
//   frames the clock advanced, as whole parts of the framing the endpoint
//   asked for, each chunk continuing the one before; the card's device under
//   test turns silence into a constant per channel, so the sums show that
//   every sample arrived on its own channel at its value; no overrun while
//   the card waits for the client. On a manual process clock the endpoint's
//   time-out watch follows the pin's processed frames: quiet while the
//   card's clock advances, timed out at the eighth due check after it
//   stopped.
// - ALSA's "pulse" PCM on the sound server's clock, with a tone playing into
//   the test's null sink: frames arrive at the rate within 1 %, the tone's
//   level comes through, no overrun (the run is too short for the
//   time-out watch, whose first check is due after 5 s). Without a sound server the
//   case skips, under CI=true it fails (KsAlsaPulseFixture.h).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/lib/MediaServer/KS/kyxMediaStreamProcessor_KSLoopbackFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace kyx {
namespace {

// --- What reaches the client ------------------------------------------------------------

constexpr int32_t CKSAnalysis_Channels = 2;
constexpr size_t CKSAnalysis_MarkCapacity = 8192;

// One buffer as the client saw it: when, the frames received up to its end,
// and the mean square of its first channel.
struct TKSAnalysisMark {
  std::chrono::steady_clock::time_point Time;
  int64_t Frames = 0;
  double MeanSquare = 0;
};

// Written on the media-server thread (Buffers last, with release); read
// by the test after an acquire of Buffers.
struct TKSAnalysisTally {
  TKSAnalysisTally() { Marks.resize(CKSAnalysis_MarkCapacity); }
  std::atomic<int64_t> Frames{0};
  std::atomic<int64_t> Buffers{0};
  std::atomic<int64_t> PositionGaps{0};
  std::atomic<int32_t> ChannelCountWrong{0};
  double Sums[CKSAnalysis_Channels] = {};
  std::vector<TKSAnalysisMark> Marks;
};

// Counts and sums every chunk and consumes it whole. The tally is the
// test's: a client made at run time frees itself when its stream
// disconnects.
class TKSAnalysisCountingClient : public TkyxMediaStreamSink_RTAClient {
public:
  TKSAnalysisCountingClient(TComponent* AOwner, TKSAnalysisTally* ATally)
      : TkyxMediaStreamSink_RTAClient(AOwner), FTally(ATally) {}

  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override {
    ASampleCountProcessed = 0;
    if (APChunk == nullptr) return;
    const auto position = int64_t(APChunk->Position);
    if (position != FPositionNext) FTally->PositionGaps.fetch_add(1, std::memory_order_relaxed);
    FPositionNext = position + APChunk->SampleCount;
    if (APChunk->ChannelCount != CKSAnalysis_Channels) {
      FTally->ChannelCountWrong.fetch_add(1, std::memory_order_relaxed);
    } else {
      double squares = 0;
      for (int32_t c = 0; c < CKSAnalysis_Channels; ++c) {
        const double* x = APChunk->PChannelDataGet(c);
        for (int32_t i = 0; i < APChunk->SampleCount; ++i) {
          FTally->Sums[c] += x[i];
          if (c == 0) squares += x[i] * x[i];
        }
      }
      const int64_t frames = FTally->Frames.load(std::memory_order_relaxed) + APChunk->SampleCount;
      const int64_t buffers = FTally->Buffers.load(std::memory_order_relaxed);
      if (size_t(buffers) < FTally->Marks.size())
        FTally->Marks[size_t(buffers)] = {std::chrono::steady_clock::now(), frames,
                                          APChunk->SampleCount > 0 ? squares / APChunk->SampleCount : 0.0};
    }
    FTally->Frames.fetch_add(APChunk->SampleCount, std::memory_order_relaxed);
    FTally->Buffers.fetch_add(1, std::memory_order_release);
    // The test sees the chunk counted while the Write is still under way.
    if (HandBackDelay.count() > 0) {
      const auto until = std::chrono::steady_clock::now() + HandBackDelay;
      while (std::chrono::steady_clock::now() < until) {
      }
    }
    TkyxMediaStreamSink_RTAClient::StreamDataProcess(APChunk, ASampleCountProcessed);
  }

  // How long the client holds on to each chunk after counting it (a busy
  // wait on the media-server thread); set before the stream starts.
  std::chrono::microseconds HandBackDelay{0};

private:
  TKSAnalysisTally* FTally;
  // Media-server thread only: the stream starts at position 0.
  int64_t FPositionNext = 0;
};

// --- The analysis components over one capture pin --------------------------------------

class TKSAnalysisRig : public TObject {
public:
  TKSAnalysisRig(const IRef<IkyxKSFilterPin>& APin, int32_t AFramesPerBuffer, int32_t ARate)
      : FPin(APin), FFramesPerBuffer(AFramesPerBuffer), FRate(ARate) {
    FRoot = new TComponent(nullptr);
    auto* manager = Create<TkyxMediaStreamingRTAManager>(FRoot);
    manager->OnEndpointFramingPreferencesGetSet(
        TkyxRTAEndpointFramingPreferencesGetEvent::Of(this, &TKSAnalysisRig::FramingPreferencesGet));
    manager->OnEndpointStreamProcessorCreateSet(
        TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &TKSAnalysisRig::StreamProcessorCreate));
    Controller = Create<TkyxMediaStreamingRTAController>(FRoot);
    Controller->ManagerSet(manager);
    Endpoint = Create<TkyxMediaStreamingRTAEndpoint>(FRoot);
    Endpoint->SetName("Recording");
    Endpoint->ControllerSet(Controller);
    Client = Create<TKSAnalysisCountingClient>(FRoot, &Tally);
    Client->SetName("Counter");
    Client->EndpointSet(Endpoint);
  }
  ~TKSAnalysisRig() override {
    Stop();
    delete FRoot;
  }

  // Activates the endpoint and runs the controller; the client's framing is
  // known afterwards.
  void Start() {
    Endpoint->ActiveSet(true);
    Controller->Run();
    PartFrames = Client->BufferPartSampleCountGet();
    PartCount = Client->BuffersPartCountGet();
  }
  // Reads the overrun count while the stream is active, then stops the
  // controller. The client may free itself from here on.
  void Stop() {
    if (Client == nullptr) return;
    Overruns = Endpoint->OverrunCountGet();
    Controller->Stop();
    Client = nullptr;
    Processor.reset();
  }

  // The frames the pin's processor has handed on: it counts a part once the
  // sink's Write (and so the client) returned. -1 without a processor.
  int64_t ProcessedFramesGet() {
    const IRef<IkyxMediaStreamStatistics> statistics = Processor ? Processor->StatisticsGet() : nullptr;
    return statistics ? statistics->FrameCountProcessedGet() : -1;
  }

  // Serves the user-interface thread and steps the time-out watch until
  // ACondition holds; false after ALimit of real time. With the process
  // clock on a manual clock the serving waits no program time (that clock
  // would not end the wait) and the watch is left to the test.
  template <class TCondition>
  bool Await(TCondition ACondition, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + ALimit;
    while (!ACondition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (ProcessClockManual) {
        if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::microseconds(200));
      } else {
        CheckSynchronize(1);
        Endpoint->TimeoutCheckNotify();
      }
    }
    return true;
  }

  bool ProcessClockManual = false;

  TKSAnalysisTally Tally;
  TkyxMediaStreamingRTAController* Controller = nullptr;
  TkyxMediaStreamingRTAEndpoint* Endpoint = nullptr;
  TKSAnalysisCountingClient* Client = nullptr;
  uint32_t PartFrames = 0;
  uint32_t PartCount = 0;
  int32_t ProcessorsMade = 0;
  int64_t Overruns = -1;
  // The pin's processor while the stream runs.
  IRef<IkyxMediaStreamProcessor> Processor;

private:
  bool FramingPreferencesGet(TkyxMediaStreamingRTAEndpoint*, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                             int32_t& ASampleRateDefault__Hz) {
    ABufferCount = 3;
    AFramesPerBuffer = FFramesPerBuffer;
    ASampleRateDefault__Hz = FRate;
    return true;
  }
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate(TkyxMediaStreamingRTAEndpoint*,
                                                       const TkyxMediaStreamConnectionArray& AConnections) {
    IRef<IkyxMediaStreamSource2> source;
    IRef<IkyxMediaStreamSink2> sink;
    StreamConnectionsPreprocess(AConnections, source, sink);
    ++ProcessorsMade;
    Processor = TkyxMediaStreamProcessor_KSPin_Source::CoCreate(FPin, sink);
    return Processor;
  }

  IRef<IkyxKSFilterPin> FPin;
  int32_t FFramesPerBuffer;
  int32_t FRate;
  TComponent* FRoot = nullptr;
};

// --- The virtual card on its manual clock ----------------------------------------------

// What the device under test puts on each capture channel while nothing
// plays: its polynomial's constant term, as the 16-bit codes the card
// writes (rounded half to even) and the converter reads (full scale 32767).
constexpr double CKSAnalysisVirtual_Levels[CKSAnalysis_Channels] = {0.25, -0.5};

double KSAnalysisVirtual_Sample(double ALevel) { return std::nearbyint(ALevel * 32767.0) / 32767.0; }

struct TKSAnalysisVirtualCase {
  uint32_t Rate;
  int32_t FramesPerBuffer;
  uint32_t Parts;
  friend void PrintTo(const TKSAnalysisVirtualCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Rate << " Hz, " << ACase.FramesPerBuffer << " frames x " << ACase.Parts;
  }
};

// The virtual card on its manual clock with its capture pin in ARate,
// stereo 16-bit, streaming in parts; its device under test puts the
// levels above on the channels.
class TKSAnalysisVirtualCard {
public:
  explicit TKSAnalysisVirtualCard(uint32_t ARate) {
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("analysis");
    description.ClockMode = TkyxVirtualCardClockMode::Manual;
    // Block pin I/O: the pins stream in parts.
    kyxVirtualCard_LoopedStreamingRemove(description);
    Card = FDriver->CardAdd(std::move(description));
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    Card->DUTSet(kyxVirtualCardDUT_Parse("poly=0.25:1,ch=1,poly=-0.5:1"));
    Filter = TkyxKSFilter::CoCreate(Card->DevicePathGet(CkyxVirtualCard_WaveFilter));
    if (!Filter || !Filter->IsValidCheck()) return;
    Pin = Filter->PinGet(CkyxVirtualCard_WavePinCapture);
    if (!Pin || !Pin->IOGet() || Pin->IOGet()->WaveFormatSet(KSLoopback_WaveFormat(ARate)) != S_OK ||
        FAILED(Pin->IOGet()->StateSet(KSSTATE_STOP)))
      Pin.reset();
  }
  ~TKSAnalysisVirtualCard() {
    if (Pin && Pin->IOGet()) {
      Pin->IOGet()->StateSet(KSSTATE_STOP);
      Pin->IOGet()->Close();
    }
    Pin.reset();
    Filter.reset();
    KsDriverUnregister(FDriver.get());
    FDriver->CardRemove(Card.get());
  }
  TKSAnalysisVirtualCard(const TKSAnalysisVirtualCard&) = delete;
  TKSAnalysisVirtualCard& operator=(const TKSAnalysisVirtualCard&) = delete;

  // Advances one part of ARig's framing and waits until the client has it
  // and the pin's processor has counted it (after the client's Write
  // returned: a check of the time-out watch in between would not see it).
  bool PartRun(TKSAnalysisRig& ARig) {
    const int64_t before = ARig.Tally.Frames.load(std::memory_order_acquire);
    const int64_t processedBefore = ARig.ProcessedFramesGet();
    Card->ClockAdvance(ARig.PartFrames);
    return ARig.Await([&] {
      return ARig.Tally.Frames.load(std::memory_order_acquire) >= before + int64_t(ARig.PartFrames) &&
             ARig.ProcessedFramesGet() >= processedBefore + int64_t(ARig.PartFrames);
    });
  }

  IRef<TkyxVirtualCard> Card;
  IRef<IkyxKSFilter> Filter;
  // Empty when the card did not give a capture pin in the format.
  IRef<IkyxKSFilterPin> Pin;

private:
  IRef<TkyxVirtualCardDriver> FDriver;
};

class KSAnalysisVirtualThread : public ::testing::TestWithParam<TKSAnalysisVirtualCase> {};

TEST_P(KSAnalysisVirtualThread, TheClientReceivesExactlyTheFramesTheClockAdvancedOnTheirOwnChannels) {
  const TKSAnalysisVirtualCase& c = GetParam();
  TKSAnalysisVirtualCard card(c.Rate);
  ASSERT_TRUE(card.Pin);
  TKSAnalysisRig rig(card.Pin, c.FramesPerBuffer, int32_t(c.Rate));
  rig.Start();
  EXPECT_EQ(rig.ProcessorsMade, 1);
  // The framing asked for at the pin's rate comes back through the server's
  // default rate unchanged.
  ASSERT_EQ(rig.PartFrames, uint32_t(c.FramesPerBuffer));
  EXPECT_EQ(rig.PartCount, 3u);
  EXPECT_TRUE(rig.Endpoint->ActiveGet());

  for (uint32_t i = 0; i < c.Parts; ++i) ASSERT_TRUE(card.PartRun(rig)) << "part " << i << " did not reach the client";
  rig.Stop();
  EXPECT_FALSE(rig.Endpoint->ActiveGet());

  const int64_t frames = int64_t(c.Parts) * c.FramesPerBuffer;
  ASSERT_EQ(rig.Tally.Buffers.load(std::memory_order_acquire), int64_t(c.Parts));
  EXPECT_EQ(rig.Tally.Frames.load(), frames);
  EXPECT_EQ(rig.Tally.PositionGaps.load(), 0);
  EXPECT_EQ(rig.Tally.ChannelCountWrong.load(), 0);
  for (int32_t ch = 0; ch < CKSAnalysis_Channels; ++ch) {
    const double expected = double(frames) * KSAnalysisVirtual_Sample(CKSAnalysisVirtual_Levels[ch]);
    EXPECT_NEAR(rig.Tally.Sums[ch], expected, 1e-9 * std::fabs(expected)) << "channel " << ch;
  }
  EXPECT_EQ(rig.Overruns, 0);
}

INSTANTIATE_TEST_SUITE_P(ManualClock, KSAnalysisVirtualThread,
                         ::testing::Values(TKSAnalysisVirtualCase{48000, 960, 25},
                                           TKSAnalysisVirtualCase{44100, 441, 40},
                                           TKSAnalysisVirtualCase{192000, 3840, 10},
                                           TKSAnalysisVirtualCase{96000, 480, 30}));

// A status timer's step, a little longer than the watch's 0.25 s so that
// every check after a step is due.
constexpr std::chrono::milliseconds CKSAnalysisTimeout_Step{260};

// The endpoint's time-out watch on the pin's own count of processed frames,
// with a status timer's steps on a manual process clock (installed once the
// stream runs: bringing a stream up and down waits on the process clock):
// while the card's clock advances a part per check nothing times out,
// however long the stream runs; once it stops, the eighth due check without
// progress times the endpoint out and fires OnTimeout, and one more part
// ends that. The client holds every chunk a while after counting it, so
// that the pin's count comes well after the client's: each check must
// still see the part that went before it.
TEST(KSAnalysisTimeoutThread, TheWatchFollowsThePinsFramesAndTimesOutWhenTheCardsClockStops) {
  TKSAnalysisVirtualCard card(48000);
  ASSERT_TRUE(card.Pin);
  TKSAnalysisRig rig(card.Pin, 960, 48000);
  int32_t timeouts = 0;
  struct TKSAnalysisTimeoutCounter : TObject {
    int32_t* Count = nullptr;
    void Fired(TkyxMediaStreamingRTAEndpoint*) { ++*Count; }
  } counter;
  counter.Count = &timeouts;
  rig.Endpoint->OnTimeoutSet(
      TkyxMediaStreamingRTAEndpoint::_tNotifyProc::Of(&counter, &TKSAnalysisTimeoutCounter::Fired));
  rig.Client->HandBackDelay = std::chrono::milliseconds(3);
  rig.Start();
  ASSERT_EQ(rig.PartFrames, 960u);

  {
    // The manual clock goes on from the wall time of now.
    IRef<TManualClockService> clock = MakeRef<TManualClockService>(0, GetSystemTimeAsFileTime());
    TClockServiceScope scope(IRef<IClockService>(clock.get()));
    rig.ProcessClockManual = true;
    const auto step = [&] {
      clock->Advance(CKSAnalysisTimeout_Step);
      rig.Endpoint->TimeoutCheckNotify();
    };
    // 12.5 s of checks (past the first due one, 5 s after the activation),
    // a part before each.
    for (int i = 0; i < 48; ++i) {
      ASSERT_TRUE(card.PartRun(rig)) << "part " << i;
      step();
      ASSERT_FALSE(rig.Endpoint->IsTimeoutGet()) << "check " << i;
    }
    EXPECT_EQ(rig.Endpoint->StreamPositionLastProcessedGet(), rig.Tally.Frames.load());
    // The card's clock stops.
    for (int i = 1; i <= 8; ++i) {
      step();
      ASSERT_EQ(rig.Endpoint->IsTimeoutGet(), i == 8) << "due check " << i << " without progress";
    }
    EXPECT_EQ(timeouts, 1);
    ASSERT_TRUE(card.PartRun(rig));
    step();
    EXPECT_FALSE(rig.Endpoint->IsTimeoutGet());
    EXPECT_EQ(timeouts, 1);
    rig.ProcessClockManual = false;
  }
  rig.Stop();
  EXPECT_EQ(rig.Overruns, 0);
}

// --- The sound server's clock ----------------------------------------------------------

constexpr const char* CKSAnalysisPulse_FilterPath = "\\\\?\\alsa#pcm#pulse";
// The null sink's own rate: nothing resamples.
constexpr uint32_t CKSAnalysisPulse_Rate = 44100;
constexpr double CKSAnalysisPulse_Amplitude = 0.5;
constexpr double CKSAnalysisPulse_Frequency = 997;
// The capture analysed: from 1 s after the first buffer (the tone has
// arrived, the streams have settled) for 2 s.
constexpr double CKSAnalysisPulse_Settle__s = 1.0;
constexpr double CKSAnalysisPulse_Measure__s = 2.0;

// A tone long enough to outlast the capture, both channels alike.
std::vector<int16_t> KSAnalysisPulse_Tone(double ASeconds) {
  const auto frames = size_t(ASeconds * CKSAnalysisPulse_Rate);
  std::vector<int16_t> samples(frames * 2);
  for (size_t i = 0; i < frames; ++i) {
    const double x = CKSAnalysisPulse_Amplitude *
                     std::sin(2 * std::numbers::pi * CKSAnalysisPulse_Frequency * double(i) / CKSAnalysisPulse_Rate);
    samples[2 * i] = samples[2 * i + 1] = int16_t(std::nearbyint(x * 32767));
  }
  return samples;
}

// One run: the tone plays on a media server thread of its own while the
// analysis endpoint captures. An empty answer when everything held; else
// what did not (a real clock may be disturbed now and then, so the caller
// repeats a run that lost frames).
std::string KSAnalysisPulse_Run() {
  IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(CKSAnalysisPulse_FilterPath);
  if (!filter || !filter->IsValidCheck()) return "the ALSA driver lists no pulse filter";
  IRef<IkyxKSFilterPin> renderPin = KSLoopback_StreamingPin(filter, KSPIN_DATAFLOW_IN);
  IRef<IkyxKSFilterPin> capturePin = KSLoopback_StreamingPin(filter, KSPIN_DATAFLOW_OUT);
  if (!renderPin || !capturePin) return "the pulse filter lacks a render or a capture pin";
  for (const IRef<IkyxKSFilterPin>& pin : {renderPin, capturePin}) {
    if (pin->IOGet()->WaveFormatSet(KSLoopback_WaveFormat(CKSAnalysisPulse_Rate)) != S_OK ||
        FAILED(pin->IOGet()->StateSet(KSSTATE_STOP)))
      return "a pulse pin refuses 44100 Hz stereo 16-bit";
  }
  IRef<TKSLoopbackSequenceSource> tone = MakeRef<TKSLoopbackSequenceSource>(KSAnalysisPulse_Tone(8.0), 2);
  IRef<IkyxMediaStreamProcessor> render = TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(
      renderPin, IRef<IkyxMediaStreamSource2>(tone.get()), IRef<IkyxMediaStreamSink2>());
  auto* player = new TkyxMediaServerThread();
  player->FreeOnTerminateSet(true);
  player->Start();
  player->StreamAdd(render, 3, 960);
  std::ostringstream faults;
  if (player->Run() != S_OK) faults << "the tone does not play; ";

  std::optional<TKSAnalysisRig> rig;
  rig.emplace(capturePin, 882, int32_t(CKSAnalysisPulse_Rate));
  rig->Start();
  TKSAnalysisTally& tally = rig->Tally;
  const bool started = rig->Await([&] { return tally.Buffers.load(std::memory_order_acquire) > 0; });
  const auto first = started ? tally.Marks[0].Time : std::chrono::steady_clock::now();
  const auto measureEnd = first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                      std::chrono::duration<double>(CKSAnalysisPulse_Settle__s +
                                                                    CKSAnalysisPulse_Measure__s));
  const bool ran = started && rig->Await([&] {
    const int64_t n = tally.Buffers.load(std::memory_order_acquire);
    return n > 0 && size_t(n) <= tally.Marks.size() && tally.Marks[size_t(n) - 1].Time >= measureEnd;
  });
  rig->Stop();
  player->Stop();
  player->StreamRemove(render);
  player->Shutdown();
  render.reset();
  for (const IRef<IkyxKSFilterPin>& pin : {renderPin, capturePin}) pin->IOGet()->Close();

  if (!started) return faults.str() + "no buffer reached the client";
  if (!ran) return faults.str() + "the capture did not run for its seconds";
  if (tally.PositionGaps.load() != 0) faults << "position gaps " << tally.PositionGaps.load() << "; ";
  if (tally.ChannelCountWrong.load() != 0) faults << "chunks of another channel count; ";
  if (rig->Overruns != 0) faults << "overruns " << rig->Overruns << "; ";

  // The rate: frames over the real time between the first buffer after the
  // settling second and the last one; the level: the mean square of the
  // buffers between them against the tone's.
  const auto buffers = size_t(std::min<int64_t>(tally.Buffers.load(), int64_t(tally.Marks.size())));
  const auto settled = first + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                   std::chrono::duration<double>(CKSAnalysisPulse_Settle__s));
  size_t from = 0;
  while (from < buffers && tally.Marks[from].Time < settled) ++from;
  if (from + 10 >= buffers) return faults.str() + "too few buffers after the settling second";
  const TKSAnalysisMark& a = tally.Marks[from];
  const TKSAnalysisMark& b = tally.Marks[buffers - 1];
  const double seconds = std::chrono::duration<double>(b.Time - a.Time).count();
  const double rate = double(b.Frames - a.Frames) / seconds;
  if (std::fabs(rate / CKSAnalysisPulse_Rate - 1) > 0.01) faults << "frames arrive at " << rate << " Hz; ";
  double meanSquare = 0;
  for (size_t i = from + 1; i < buffers; ++i) meanSquare += tally.Marks[i].MeanSquare;
  meanSquare /= double(buffers - from - 1);
  const double level_dB = 10 * std::log10(meanSquare / (CKSAnalysisPulse_Amplitude * CKSAnalysisPulse_Amplitude / 2));
  if (!(std::fabs(level_dB) <= 1.0)) faults << "the tone comes through at " << level_dB << " dB; ";
  ::testing::Test::RecordProperty("rate_hz", std::to_string(rate));
  ::testing::Test::RecordProperty("level_db", std::to_string(level_dB));
  return faults.str();
}

TEST(KSAnalysisPulse, ThroughTheSoundServerFramesArriveAtTheRateWithTheToneAndNothingOverruns) {
  KYX_ALSA_REQUIRE_PULSE();
  // Before the PCMs open: the streams play into a null sink of this test's
  // own and record its monitor.
  TKsAlsaPulseSink sink;
  KsAlsaDriverRegister();
  struct TUnregister {
    ~TUnregister() { KsAlsaDriverUnregister(); }
  } unregister;
  // A real clock may be disturbed now and then on a loaded machine; a fault
  // in the path shows in every run.
  std::string faults;
  for (int run = 1; run <= 3; ++run) {
    faults = KSAnalysisPulse_Run();
    if (faults.empty()) return;
  }
  ADD_FAILURE() << "every run failed; the last: " << faults;
}

}  // namespace
}  // namespace kyx
