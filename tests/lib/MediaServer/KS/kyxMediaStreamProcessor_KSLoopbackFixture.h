#pragma once
// Loopback through the media server: a render processor on a pin of a
// virtual card plays a known sequence from a source, a capture processor on
// the card's capture pin hands what comes back to a recorder, and both run
// as streams of one real media server thread. The card's device under test
// sits between the two pins.
//
//   KSLoopbackRig rig;
//   rig.Start({48000, KSLoopbackMode::Block, "delay=123,gain_db=-6"});
//   rig.PeriodsRun(20);               // manual clock: one part at a time
//   rig.Recorder->...                 // what the capture processor delivered
//
// On the manual clock a period is advanced only once the server thread has
// handed the previous one on at both pins, so nothing runs dry and the
// capture is the model of the render sample for sample. Both streams are
// added while the server is stopped and start with one Run request: the
// pins enter RUN on the same clock frame, so capture frame t is the model of
// render frame t.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMedia.h"

namespace kyx {

// --- Connections -----------------------------------------------------------------------

// What every test connection answers outside its data calls.
template <class TBase>
class TKSLoopbackConnectionT : public TInterfacedObject, public virtual TBase {
public:
  std::string FriendlyNameGet() override { return "loopback test"; }
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override {
    BuffersTotalSize.store(ATotalSizeInBytes);
    BuffersPartCount.store(APartCount);
  }
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }

  std::atomic<uint32_t> BuffersTotalSize{0};
  std::atomic<uint32_t> BuffersPartCount{0};
};

// Plays a prepared run of interleaved 16-bit frames once, then silence;
// it always has data. Runs on the server thread (block mode) or the pin's
// real-time thread: it allocates nothing.
class TKSLoopbackSequenceSource : public TKSLoopbackConnectionT<IkyxMediaStreamSource2> {
public:
  TKSLoopbackSequenceSource(std::vector<int16_t> ASamples, uint32_t AChannels)
      : FSamples(std::move(ASamples)), FFrameBytes(AChannels * 2) {}

  bool HasData() override { return true; }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    const uint64_t room = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytesRead.load(std::memory_order_relaxed);
    // The stream's own count of frames must follow what was handed out.
    if (APHeader->Position * FFrameBytes != at) PositionMismatches.fetch_add(1, std::memory_order_relaxed);
    const uint64_t total = uint64_t(FSamples.size()) * 2;
    const uint64_t take = at < total ? std::min(room, total - at) : 0;
    if (take > 0) std::memcpy(ABuffer, reinterpret_cast<const uint8_t*>(FSamples.data()) + at, size_t(take));
    std::memset(static_cast<uint8_t*>(ABuffer) + take, 0, size_t(room - take));
    ABytesRead = size_t(room);
    FBytesRead.store(at + room, std::memory_order_release);
    return S_OK;
  }

  uint64_t FramesRead() const { return FBytesRead.load(std::memory_order_acquire) / FFrameBytes; }
  const std::vector<int16_t>& Samples() const { return FSamples; }

  std::atomic<int64_t> PositionMismatches{0};

private:
  std::vector<int16_t> FSamples;
  uint32_t FFrameBytes;
  std::atomic<uint64_t> FBytesRead{0};
};

// Keeps what the capture processor writes, in room reserved beforehand
// (what does not fit is counted, not kept).
class TKSLoopbackRecorder : public TKSLoopbackConnectionT<IkyxMediaStreamSink2> {
public:
  TKSLoopbackRecorder(uint64_t ACapacityFrames, uint32_t AChannels) : FFrameBytes(AChannels * 2) {
    FData.resize(size_t(ACapacityFrames) * AChannels);
  }

  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    const uint64_t size = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytesWritten.load(std::memory_order_relaxed);
    if (APHeader->Position * FFrameBytes != at) PositionMismatches.fetch_add(1, std::memory_order_relaxed);
    if (APHeader->PBufferFormat == nullptr || !*APHeader->PBufferFormat)
      FormatMissing.fetch_add(1, std::memory_order_relaxed);
    const uint64_t capacity = uint64_t(FData.size()) * 2;
    const uint64_t keep = at < capacity ? std::min(size, capacity - at) : 0;
    if (keep > 0) std::memcpy(reinterpret_cast<uint8_t*>(FData.data()) + at, ABuffer, size_t(keep));
    // A stalled server: the test holds this write (and with it the server
    // thread) until it lets go.
    if (HoldNext.exchange(false, std::memory_order_acq_rel)) {
      Held.store(true, std::memory_order_release);
      while (Held.load(std::memory_order_acquire)) std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    const uint32_t frames = uint32_t(size / FFrameBytes);
    uint32_t seen = BlockFramesMax.load(std::memory_order_relaxed);
    if (frames > seen) BlockFramesMax.store(frames, std::memory_order_relaxed);
    FBytesWritten.store(at + size, std::memory_order_release);
    return S_OK;
  }

  uint64_t FramesWritten() const { return FBytesWritten.load(std::memory_order_acquire) / FFrameBytes; }
  // The kept samples, interleaved (only the first FramesWritten frames are
  // meaningful).
  const std::vector<int16_t>& Samples() const { return FData; }

  std::atomic<int64_t> PositionMismatches{0};
  std::atomic<int64_t> FormatMissing{0};
  std::atomic<uint32_t> BlockFramesMax{0};
  // Set by the test: the next write waits, with Held set, until the test
  // clears Held.
  std::atomic<bool> HoldNext{false};
  std::atomic<bool> Held{false};

private:
  uint32_t FFrameBytes;
  std::vector<int16_t> FData;
  std::atomic<uint64_t> FBytesWritten{0};
};

// --- Signals ------------------------------------------------------------------------------

// A maximum-length sequence of degree 15 (feedback x^15 + x^14 + 1, a
// primitive trinomial: period 32767), ±AAmplitude, from the all-ones state.
inline std::vector<double> KSLoopback_MLS(uint64_t ACount, double AAmplitude) {
  constexpr uint32_t degree = 15;
  uint32_t state = (1u << degree) - 1;
  std::vector<double> result(ACount);
  for (uint64_t i = 0; i < ACount; ++i) {
    const uint32_t bit = ((state >> 14) ^ (state >> 13)) & 1u;
    result[i] = (state & 1u) ? -AAmplitude : AAmplitude;
    state = ((state << 1) | bit) & ((1u << degree) - 1);
  }
  return result;
}

// The render sequence of a loopback: an MLS of AMlsFrames frames, then a
// ramp from −AAmplitude to +AAmplitude over ARampFrames frames; the second
// channel plays the first inverted, so that a swap of channels shows.
// 16-bit codes with full scale 32767, rounded half to even as the card's
// converters round.
inline std::vector<int16_t> KSLoopback_Sequence(uint64_t AMlsFrames, uint64_t ARampFrames, double AAmplitude) {
  std::vector<double> mono = KSLoopback_MLS(AMlsFrames, AAmplitude);
  for (uint64_t i = 0; i < ARampFrames; ++i)
    mono.push_back(-AAmplitude + 2 * AAmplitude * double(i) / double(ARampFrames > 1 ? ARampFrames - 1 : 1));
  std::vector<int16_t> samples(mono.size() * 2);
  for (size_t i = 0; i < mono.size(); ++i) {
    const auto code = int16_t(std::nearbyint(mono[i] * 32767.0));
    samples[2 * i] = code;
    samples[2 * i + 1] = int16_t(-code);
  }
  return samples;
}

// What the card's model of a delay and a gain makes of a rendered code:
// the card reads code / 32767, scales in doubles and writes back with
// rounding half to even.
inline int16_t KSLoopback_ModelCode(int16_t ACode, double AGain) {
  const double y = double(ACode) / 32767.0 * AGain;
  return int16_t(std::nearbyint(std::clamp(y, -1.0, 1.0) * 32767.0));
}

// --- The rig ------------------------------------------------------------------------------

enum class KSLoopbackMode { Block, RealTime };

struct TKSLoopbackSetup {
  uint32_t Rate = 48000;
  KSLoopbackMode Mode = KSLoopbackMode::Block;
  std::string DUT = "delay=123,gain_db=-6";
  TkyxVirtualCardClockMode Clock = TkyxVirtualCardClockMode::Manual;
  // The render sequence's length: MLS frames and ramp frames.
  uint64_t MlsFrames = 8192;
  uint64_t RampFrames = 4096;
  // Room of the recorder.
  uint64_t CaptureCapacityFrames = 48000 * 4;
};

// The media server asks for 3 parts of 960 frames at 48000 Hz; the
// processor scales the frames to the pin's rate.
inline uint32_t KSLoopback_PartFrames(uint32_t ARate) {
  return uint32_t(std::nearbyint(double(ARate) * 960.0 / 48000.0));
}

inline WAVEFORMATEXTENSIBLE KSLoopback_WaveFormat(uint32_t ARate) {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = ARate;
  f.Format.nBlockAlign = 4;
  f.Format.nAvgBytesPerSec = ARate * 4;
  f.Format.wBitsPerSample = 16;
  f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = 0x3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

// The first pin of AFlow on AFilter that streams (a pin I/O that is no stub).
inline IRef<IkyxKSFilterPin> KSLoopback_StreamingPin(const IRef<IkyxKSFilter>& AFilter, TKSPIN_DATAFLOW AFlow) {
  for (uint32_t i = 0; i < AFilter->PinCountGet(); ++i) {
    IRef<IkyxKSFilterPin> pin = AFilter->PinGet(i);
    if (pin->DataFlowGet() == AFlow && pin->IOGet() && pin->IOGet()->ModeGet() != kyxksfpiomStub) return pin;
  }
  return {};
}

// Polls ACondition every 200 µs for at most ALimit of real time.
template <class TCondition>
bool KSLoopback_Await(TCondition ACondition, std::chrono::milliseconds ALimit = std::chrono::seconds(10)) {
  const auto end = std::chrono::steady_clock::now() + ALimit;
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

class KSLoopbackRig {
public:
  KSLoopbackRig() = default;
  KSLoopbackRig(const KSLoopbackRig&) = delete;
  KSLoopbackRig& operator=(const KSLoopbackRig&) = delete;
  ~KSLoopbackRig() { End(); }

  // Card, pins, processors and server; the streams are added while the
  // server is stopped and run with one request. Fatal failures are
  // reported through gtest (check HasFatalFailure after).
  void Start(const TKSLoopbackSetup& ASetup) {
    Setup = ASetup;
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("loopback");
    description.ClockMode = ASetup.Clock;
    // A pin that lists looped streaming gets the real-time pin I/O; without
    // it the pin streams in parts.
    if (ASetup.Mode == KSLoopbackMode::Block)
      kyxVirtualCard_LoopedStreamingRemove(description);
    Card = FDriver->CardAdd(std::move(description));
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    FRegistered = true;
    // The model is built when the first pin leaves STOP.
    Card->DUTSet(ASetup.DUT.empty() ? TkyxVirtualCardDUTDescription{} : kyxVirtualCardDUT_Parse(ASetup.DUT));

    Filter = TkyxKSFilter::CoCreate(Card->DevicePathGet(CkyxVirtualCard_WaveFilter));
    ASSERT_TRUE(Filter && Filter->IsValidCheck());
    RenderPin = Filter->PinGet(CkyxVirtualCard_WavePinRender);
    CapturePin = Filter->PinGet(CkyxVirtualCard_WavePinCapture);
    for (const IRef<IkyxKSFilterPin>& pin : {RenderPin, CapturePin}) {
      IRef<IkyxKSFilterPinIO> io = pin->IOGet();
      ASSERT_TRUE(io);
      const bool block = (io->ModeFlagsGet() & (1u << kyxksfpiomfBlock)) != 0;
      ASSERT_EQ(block, ASetup.Mode == KSLoopbackMode::Block);
      ASSERT_EQ(io->WaveFormatSet(KSLoopback_WaveFormat(ASetup.Rate)), S_OK);
      ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_STOP)));
    }

    Source = MakeRef<TKSLoopbackSequenceSource>(KSLoopback_Sequence(ASetup.MlsFrames, ASetup.RampFrames, 0.5), 2);
    Recorder = MakeRef<TKSLoopbackRecorder>(ASetup.CaptureCapacityFrames, 2);
    Render = KSLoopback_RenderProcessor(RenderPin, Source);
    Capture = KSLoopback_CaptureProcessor(CapturePin, Recorder);
    ASSERT_TRUE(Render && Capture);

    Server = new TkyxMediaServerThread();
    Server->FreeOnTerminateSet(true);
    Server->Start();
    Server->StreamAdd(Render, 3, 960);
    FRenderAdded = true;
    Server->StreamAdd(Capture, 3, 960);
    FCaptureAdded = true;
    ASSERT_EQ(Server->Run(), S_OK);
  }

  // Stops and removes the streams, ends the server and removes the card.
  void End() {
    if (Server != nullptr) {
      Server->Stop();
      if (FCaptureAdded) Server->StreamRemove(Capture);
      if (FRenderAdded) Server->StreamRemove(Render);
      FCaptureAdded = FRenderAdded = false;
      Server->Shutdown();
      Server = nullptr;
    }
    Render.reset();
    Capture.reset();
    for (const IRef<IkyxKSFilterPin>& pin : {RenderPin, CapturePin})
      if (pin)
        if (IRef<IkyxKSFilterPinIO> io = pin->IOGet()) {
          io->StateSet(KSSTATE_STOP);
          io->Close();
        }
    RenderPin.reset();
    CapturePin.reset();
    Filter.reset();
    if (FRegistered) {
      KsDriverUnregister(FDriver.get());
      FRegistered = false;
    }
    if (Card) FDriver->CardRemove(Card.get());
    Card.reset();
    FDriver.reset();
  }

  uint32_t PartFrames() const { return KSLoopback_PartFrames(Setup.Rate); }

  // Manual clock: advances AFrames frames and waits until the capture
  // recorder holds ACaptureFrames frames in all and the source handed out
  // ARenderFrames (a render processor fills a part before it submits it).
  // False when the server did not get there within the limit.
  bool AdvanceAndAwait(uint32_t AFrames, uint64_t ACaptureFrames, uint64_t ARenderFrames) {
    Card->ClockAdvance(AFrames);
    return KSLoopback_Await([&] {
      return Recorder->FramesWritten() >= ACaptureFrames && Source->FramesRead() >= ARenderFrames;
    });
  }

  // Manual clock: APeriods periods of one part each, each advanced only
  // once both pins' part of the period before went through the server.
  // False (with a test failure) when a period did not come through.
  bool PeriodsRun(uint32_t APeriods) {
    const uint32_t part = PartFrames();
    for (uint32_t i = 0; i < APeriods; ++i) {
      const uint64_t captured = Recorder->FramesWritten();
      const uint64_t rendered = Source->FramesRead();
      if (!AdvanceAndAwait(part, captured + part, rendered + part)) {
        ADD_FAILURE() << "period " << i << " did not come through: captured " << Recorder->FramesWritten() - captured
                      << " and rendered " << Source->FramesRead() - rendered << " of " << part << " frames";
        return false;
      }
      ClockFrames += part;
    }
    return true;
  }

  // Frames the manual clock advanced through PeriodsRun.
  uint64_t ClockFrames = 0;

  TKSLoopbackSetup Setup;
  IRef<TkyxVirtualCard> Card;
  IRef<IkyxKSFilter> Filter;
  IRef<IkyxKSFilterPin> RenderPin, CapturePin;
  IRef<TKSLoopbackSequenceSource> Source;
  IRef<TKSLoopbackRecorder> Recorder;
  IRef<IkyxMediaStreamProcessor> Render, Capture;
  TkyxMediaServerThread* Server = nullptr;

private:
  static IRef<IkyxMediaStreamProcessor> KSLoopback_RenderProcessor(const IRef<IkyxKSFilterPin>& APin,
                                                                   const IRef<TKSLoopbackSequenceSource>& ASource) {
    return TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(
        APin, IRef<IkyxMediaStreamSource2>(ASource.get()), IRef<IkyxMediaStreamSink2>());
  }
  static IRef<IkyxMediaStreamProcessor> KSLoopback_CaptureProcessor(const IRef<IkyxKSFilterPin>& APin,
                                                                    const IRef<TKSLoopbackRecorder>& ASink) {
    return TkyxMediaStreamProcessor_KSPin_Source::CoCreate(APin, IRef<IkyxMediaStreamSink2>(ASink.get()));
  }

  IRef<TkyxVirtualCardDriver> FDriver;
  bool FRegistered = false;
  bool FRenderAdded = false;
  bool FCaptureAdded = false;
};

}  // namespace kyx
