// End to end through the process's own configuration (Local): its software
// endpoints take a format with StreamFormatUpdate2, open with IOEnable, and
// one second of a 1 kHz sine streams through the media server from the
// render endpoint's stream processor back to the capture endpoint's, on the
// host test cards and on ALSA's "pulse" PCM. Local lives until the
// process's finalisation, so each case runs in a process of its own.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace kyx {
namespace {

constexpr double swStream_Frequency = 1000;
constexpr double swStream_Amplitude = 0.5;

// What a stream connection answers outside its data calls.
template <class TBase>
class swStream_ConnectionT : public TInterfacedObject, public virtual TBase {
public:
  std::string FriendlyNameGet() override { return "software endpoint test"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
};

// One second of a 1 kHz sine on both channels of 16-bit stereo, then silence.
class swStream_Sine : public swStream_ConnectionT<IkyxMediaStreamSource2> {
public:
  explicit swStream_Sine(uint32_t ARate) : FSamples(size_t(ARate) * 2) {
    for (uint32_t i = 0; i < ARate; ++i) {
      const double x = swStream_Amplitude * std::sin(2 * std::numbers::pi * swStream_Frequency * double(i) / ARate);
      FSamples[2 * i] = FSamples[2 * i + 1] = int16_t(std::nearbyint(x * 32767));
    }
  }
  bool HasData() override { return true; }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    const uint64_t room = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytes.load(std::memory_order_relaxed);
    const uint64_t total = uint64_t(FSamples.size()) * 2;
    const uint64_t take = at < total ? std::min(room, total - at) : 0;
    if (take > 0) std::memcpy(ABuffer, reinterpret_cast<const uint8_t*>(FSamples.data()) + at, size_t(take));
    std::memset(static_cast<uint8_t*>(ABuffer) + take, 0, size_t(room - take));
    ABytesRead = size_t(room);
    FBytes.store(at + room, std::memory_order_release);
    return S_OK;
  }
  uint64_t FramesRead() const { return FBytes.load(std::memory_order_acquire) / 4; }

private:
  std::vector<int16_t> FSamples;
  std::atomic<uint64_t> FBytes{0};
};

// Keeps what the capture delivers, 16-bit stereo, in room reserved beforehand.
class swStream_Recorder : public swStream_ConnectionT<IkyxMediaStreamSink2> {
public:
  explicit swStream_Recorder(uint64_t AFrames) : FData(size_t(AFrames) * 2) {}
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    const uint64_t size = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytes.load(std::memory_order_relaxed);
    const uint64_t capacity = uint64_t(FData.size()) * 2;
    const uint64_t keep = at < capacity ? std::min(size, capacity - at) : 0;
    if (keep > 0) std::memcpy(reinterpret_cast<uint8_t*>(FData.data()) + at, ABuffer, size_t(keep));
    FBytes.store(at + size, std::memory_order_release);
    return S_OK;
  }
  uint64_t FramesWritten() const { return FBytes.load(std::memory_order_acquire) / 4; }
  const std::vector<int16_t>& Samples() const { return FData; }

private:
  std::vector<int16_t> FData;
  std::atomic<uint64_t> FBytes{0};
};

// A failed step of the child process: the reason on standard error, and the
// step's number as exit code.
[[noreturn]] void swStream_Fail(int ACode, const std::string& AText) {
  std::fprintf(stderr, "step %d: %s\n", ACode, AText.c_str());
  std::fflush(stderr);
  std::_Exit(ACode);
}

// The power of the sine at AFrequency in AX (Goertzel), relative to AX's
// whole power: near 1 for a clean tone at that frequency.
double swStream_ToneShare(const std::vector<double>& AX, double AFrequency, double ARate) {
  const double w = 2 * std::numbers::pi * AFrequency / ARate;
  double s1 = 0, s2 = 0, energy = 0;
  for (double x : AX) {
    const double s = x + 2 * std::cos(w) * s1 - s2;
    s2 = s1;
    s1 = s;
    energy += x * x;
  }
  const double power = s1 * s1 + s2 * s2 - 2 * std::cos(w) * s1 * s2;
  // A sine of amplitude a over n samples: |X|² = (a n / 2)², energy a² n / 2.
  return energy > 0 ? power / (energy * double(AX.size()) / 2) : 0;
}

// The software endpoint of Local whose id starts with AIdStart and whose pin
// streams in the direction AFlow.
TkyxSonyx_MeasurementHostEndpoint_Software* swStream_Find(TkyxSonyx_MeasurementHostConfiguration* AConfig,
                                                          const std::string& AIdStart,
                                                          TkyxSonyx_MeasurementHostDevicePin_DataFlow AFlow) {
  TkyxSonyx_MeasurementHostEndpoints* endpoints = AConfig->EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    auto* endpoint = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(endpoints->ItemGet(i));
    if (endpoint == nullptr || !endpoint->Id().starts_with(AIdStart)) continue;
    if (endpoint->IsIOAvailable() && endpoint->AssociatedPin()->DataFlowGet() == AFlow) return endpoint;
  }
  return nullptr;
}

// In Local: both endpoints take 2 x 16 bits at ARate and open; the render
// endpoint plays one second of the sine, the capture endpoint records two
// seconds; the capture holds the sine at ALevel_dB within 1 dB.
void swStream_Run(const std::string& ARenderIdStart, const std::string& ACaptureIdStart, uint32_t ARate,
                  double ALevel_dB) {
  TkyxSonyx_MeasurementHostConfiguration* local = TkyxSonyx_MeasurementHostConfiguration::Local();
  if (local == nullptr || local->EndpointsGet()->Count() == 0) swStream_Fail(2, "Local lists no endpoints");
  TkyxSonyx_MeasurementHostEndpoint_Software* render = swStream_Find(local, ARenderIdStart, kyxqzmhdpdfOutput);
  TkyxSonyx_MeasurementHostEndpoint_Software* capture = swStream_Find(local, ACaptureIdStart, kyxqzmhdpdfInput);
  if (render == nullptr || capture == nullptr) swStream_Fail(3, "no render endpoint under " + ARenderIdStart + " or capture endpoint under " + ACaptureIdStart);

  for (TkyxSonyx_MeasurementHostEndpoint_Software* endpoint : {render, capture}) {
    endpoint->StreamFormatUpdate2(2, TkyxSampleFormat::Create(16, 0), ARate);
    const HRESULT enabled = endpoint->IOEnable();
    if (FAILED(enabled)) swStream_Fail(4, endpoint->Id() + ": IOEnable " + std::to_string(enabled));
    TkyxHostConfigTestCards::MainThreadServe();
    if (!endpoint->IsIOReady()) swStream_Fail(5, endpoint->Id() + " is not ready");
    if (endpoint->SampleRate__HzGet() != ARate || endpoint->Channels_ConnectedCountGet() != 2 ||
        !(endpoint->SampleFormatGet() == TkyxSampleFormat::Create(16, 0)))
      swStream_Fail(6, endpoint->Id() + ": " + std::to_string(endpoint->SampleRate__HzGet()) + " Hz, " +
                           std::to_string(endpoint->Channels_ConnectedCountGet()) + " channels, format " +
                           std::to_string(endpoint->SampleFormatGet().w) + "; the pin's rate " +
                           std::to_string(endpoint->AssociatedPin()->KSPinGet()->IOGet()->WaveFormatGet().Format.nSamplesPerSec));
  }

  IRef<swStream_Sine> sine = MakeRef<swStream_Sine>(ARate);
  const uint64_t recordFrames = uint64_t(ARate) * 2;
  IRef<swStream_Recorder> recorder = MakeRef<swStream_Recorder>(recordFrames);
  IRef<IkyxMediaStreamProcessor> play =
      render->StreamProcessorCreate({IRef<IkyxMediaStreamConnection>(static_cast<IkyxMediaStreamSource2*>(sine.get()))});
  IRef<IkyxMediaStreamProcessor> record = capture->StreamProcessorCreate(
      {IRef<IkyxMediaStreamConnection>(static_cast<IkyxMediaStreamSink2*>(recorder.get()))});
  if (!play || !record) swStream_Fail(7, "no stream processor");

  auto* server = new TkyxMediaServerThread();
  server->FreeOnTerminateSet(true);
  server->Start();
  server->StreamAdd(play, 3, 960);
  server->StreamAdd(record, 3, 960);
  if (server->Run() != S_OK) swStream_Fail(8, "the media server does not run");
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (recorder->FramesWritten() < recordFrames && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  server->Stop();
  server->StreamRemove(record);
  server->StreamRemove(play);
  server->Shutdown();
  play.reset();
  record.reset();
  if (recorder->FramesWritten() < recordFrames)
    swStream_Fail(9, "recorded " + std::to_string(recorder->FramesWritten()) + " of " + std::to_string(recordFrames));
  if (sine->FramesRead() < ARate) swStream_Fail(10, "played " + std::to_string(sine->FramesRead()) + " frames");

  // The tone's start: the first sample above a quarter of its amplitude; a
  // window well inside the second that follows is analysed.
  const std::vector<int16_t>& samples = recorder->Samples();
  const double threshold = swStream_Amplitude * std::pow(10.0, ALevel_dB / 20) / 4;
  uint64_t onset = 0;
  while (onset < recordFrames && std::abs(double(samples[2 * onset]) / 32767) < threshold) ++onset;
  const uint64_t start = onset + ARate / 10;
  const size_t window = size_t(ARate / 2);
  if (start + window > recordFrames) swStream_Fail(11, "the tone starts at frame " + std::to_string(onset));
  for (uint32_t channel = 0; channel < 2; ++channel) {
    std::vector<double> x(window);
    double energy = 0;
    for (size_t i = 0; i < window; ++i) {
      x[i] = double(samples[2 * (start + i) + channel]) / 32767;
      energy += x[i] * x[i];
    }
    const double share = swStream_ToneShare(x, swStream_Frequency, ARate);
    const double level_dB = 20 * std::log10(std::sqrt(energy / double(window)) / (swStream_Amplitude / std::sqrt(2.0)));
    std::fprintf(stderr, "channel %u: tone share %.4f, level %.2f dB\n", channel, share, level_dB);
    if (share < 0.99) swStream_Fail(12, "channel " + std::to_string(channel) + " is no clean 1 kHz tone");
    if (std::abs(level_dB - ALevel_dB) > 1.0)
      swStream_Fail(13, "channel " + std::to_string(channel) + " level " + std::to_string(level_dB) + " dB");
  }
  for (TkyxSonyx_MeasurementHostEndpoint_Software* endpoint : {render, capture}) endpoint->IODisable();
}

TEST(swStream, VirtualCardPlaysASecondThroughTheMediaServerAndRecordsItBack) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        // The host test cards on their real clock (the fixture of the other
        // cases holds a manual one, which would hold the cards' streams).
        IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
        std::vector<IRef<TkyxVirtualCard>> cards;
        for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(1, "hcswe"))
          cards.push_back(driver->CardAdd(std::move(card)));
        KsDriverRegister(IRef<IKsDriver>(driver.get()));
        if (KSFilters() == nullptr) KSFiltersCreate();
        // The card's device under test is a wire from its render pin to its
        // capture pin, at 0 dB.
        const std::string wave = cards[0]->DevicePathGet(CkyxHostTestCard_WaveFilter) + "::";
        swStream_Run(wave, wave, 48000, 0.0);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

// The sound server's PCM "pulse" of the ALSA driver: its render endpoint
// plays into a null sink of this test's own, its capture endpoint records
// the sink's monitor, at the sink's own rate (nothing resamples). Without a
// sound server the case skips, under CI=true it fails.
TEST(swStream, PulsePlaysASecondThroughTheMediaServerAndRecordsItBack) {
  KYX_ALSA_REQUIRE_PULSE();
  // Made here, so that it goes again when the case ends; the case's own
  // process takes the sink from the environment.
  TKsAlsaPulseSink sink;
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        KsAlsaDriverRegister();
        if (KSFilters() == nullptr) KSFiltersCreate();
        swStream_Run("\\\\?\\alsa#pcm#pulse::", "\\\\?\\alsa#pcm#pulse::", 44100, 0.0);
        std::fflush(stderr);
        std::_Exit(0);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kyx
