/*
 * Plays a block of 16-bit samples into a render pin while recording a capture pin, with both pins
 * driven by one media server thread. The source hands out the render samples and then silence, and
 * the recorder copies what arrives into the result's vector. Each keeps an atomic byte count,
 * which the calling thread polls to follow progress. With a virtual card the caller moves the
 * clock on part by part and waits for both counts; otherwise it only waits for the recorder.
 * Streams are stopped and removed before the pins are closed.
 */
#include "tools/kyx-loopback/kyxLoopbackStreams.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Format.h"
#include "tools/rig/kyxRigWaveFormat.h"

namespace kyx {

namespace {

// How long a manual-clock period or the whole real-clock run may take
// beyond its own length before the run counts as stuck.
constexpr auto CkyxLoopback_PeriodLimit = std::chrono::seconds(10);
constexpr auto CkyxLoopback_RealClockMargin = std::chrono::seconds(10);

// What a connection answers outside its data calls.
template <class TBase>
class TkyxLoopbackConnectionT : public TInterfacedObject, public virtual TBase {
public:
  std::string FriendlyNameGet() override { return "kyx-loopback"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
};

// The render run once, then silence. Runs on the server thread or a pin's
// real-time thread: allocates nothing.
class TkyxLoopbackSource : public TkyxLoopbackConnectionT<IkyxMediaStreamSource2> {
public:
  TkyxLoopbackSource(const std::vector<int16_t>& ASamples, uint32_t AFrameBytes)
      : FSamples(ASamples), FFrameBytes(AFrameBytes) {}
  // Stays true past the end of the samples, so the render stream keeps running on silence while
  // the capture still records.
  bool HasData() override { return true; }
  HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) override {
    const uint64_t room = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytes.load(std::memory_order_relaxed);
    const uint64_t total = uint64_t(FSamples.size()) * 2;
    // The test against total comes first because the unsigned difference would wrap once at has
    // passed it. With 4000 bytes of samples and 3840-byte chunks, the first call copies 3840
    // bytes, the second 160 plus 3680 zeros, and later ones only zeros.
    const uint64_t take = at < total ? std::min(room, total - at) : 0;
    if (take > 0) std::memcpy(ABuffer, reinterpret_cast<const uint8_t*>(FSamples.data()) + at, size_t(take));
    std::memset(static_cast<uint8_t*>(ABuffer) + take, 0, size_t(room - take));
    ABytesRead = size_t(room);
    // Counts silence as well, so Frames() keeps rising after the samples run out. Load and store
    // are separate steps, which needs Read to be called by one thread at a time.
    FBytes.store(at + room, std::memory_order_release);
    return S_OK;
  }
  uint64_t Frames() const { return FBytes.load(std::memory_order_acquire) / FFrameBytes; }

private:
  // Held by reference: the caller's vector must outlive the source and keep its size while
  // streaming.
  const std::vector<int16_t>& FSamples;
  uint32_t FFrameBytes;
  std::atomic<uint64_t> FBytes{0};
};

// Keeps the first frames it is given, in room reserved beforehand.
class TkyxLoopbackRecorder : public TkyxLoopbackConnectionT<IkyxMediaStreamSink2> {
public:
  TkyxLoopbackRecorder(std::vector<int16_t>& ATarget, uint32_t AFrameBytes) : FTarget(ATarget), FFrameBytes(AFrameBytes) {}
  HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) override {
    const uint64_t size = APHeader->BufferSizeInBytes;
    const uint64_t at = FBytes.load(std::memory_order_relaxed);
    const uint64_t capacity = uint64_t(FTarget.size()) * 2;
    // Frames beyond the target's size are dropped, never written past its end.
    const uint64_t keep = at < capacity ? std::min(size, capacity - at) : 0;
    if (keep > 0) std::memcpy(reinterpret_cast<uint8_t*>(FTarget.data()) + at, ABuffer, size_t(keep));
    // Adds the full chunk even when part of it was dropped, so a waiting caller still sees
    // progress. The release store pairs with the acquire in Frames(): whoever sees the new count
    // also sees the samples copied before it.
    FBytes.store(at + size, std::memory_order_release);
    return S_OK;
  }
  uint64_t Frames() const { return FBytes.load(std::memory_order_acquire) / FFrameBytes; }

private:
  std::vector<int16_t>& FTarget;
  uint32_t FFrameBytes;
  std::atomic<uint64_t> FBytes{0};
};

template <class TCondition>
bool kyxLoopback_Await(TCondition ACondition, std::chrono::steady_clock::duration ALimit) {
  const auto end = std::chrono::steady_clock::now() + ALimit;
  // The condition is tested before the time, so one that already holds succeeds whatever the
  // limit.
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return true;
}

}  // namespace

// Once the server thread exists, failures inside the try block set ok to false instead of
// returning, so that they reach the shared teardown below.
bool kyxLoopback_Stream(const IRef<IkyxKSFilterPin>& ARenderPin, const IRef<IkyxKSFilterPin>& ACapturePin,
                        uint32_t ARate, uint32_t AChannels, const std::vector<int16_t>& ARender,
                        uint64_t ACaptureFrames, TkyxVirtualCard* ACard, TkyxLoopbackStreamsResult& AResult) {
  const uint32_t frameBytes = 2 * AChannels;
  for (const IRef<IkyxKSFilterPin>& pin : {ARenderPin, ACapturePin}) {
    const char* name = pin == ARenderPin ? "render" : "capture";
    HRESULT hr = pin->IOGet()->WaveFormatSet(kyxRig_WaveFormatPCM16(ARate, AChannels));
    if (SUCCEEDED(hr)) hr = pin->IOGet()->StateSet(KSSTATE_STOP);
    if (FAILED(hr)) {
      AResult.Error = Format("the %s pin refuses %d Hz, %d channels, 16 bits: 0x%.8x", {std::string(name), ARate,
                                                                                         AChannels, uint32_t(hr)});
      return false;
    }
  }
  // Must come before the recorder is made, which writes into this vector by reference; resizing it
  // later would break the copy. Frames that never arrive stay zero.
  AResult.Captured.assign(size_t(ACaptureFrames) * AChannels, 0);
  IRef<TkyxLoopbackSource> source = MakeRef<TkyxLoopbackSource>(ARender, frameBytes);
  IRef<TkyxLoopbackRecorder> recorder = MakeRef<TkyxLoopbackRecorder>(AResult.Captured, frameBytes);
  IRef<IkyxMediaStreamProcessor> render = TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(
      ARenderPin, IRef<IkyxMediaStreamSource2>(source.get()), IRef<IkyxMediaStreamSink2>());
  IRef<IkyxMediaStreamProcessor> capture =
      TkyxMediaStreamProcessor_KSPin_Source::CoCreate(ACapturePin, IRef<IkyxMediaStreamSink2>(recorder.get()));

  // The server's request: 3 parts of 20 ms at 48000 Hz, which the
  // processors scale to the pins' rate.
  const uint32_t part = uint32_t(std::lround(double(ARate) * 960 / 48000));
  auto* server = new TkyxMediaServerThread();
  // The thread object frees itself when it ends, hence no delete here and no use of server after
  // Shutdown.
  server->FreeOnTerminateSet(true);
  server->Start();
  bool ok = true;
  // Record how far the setup got, so that teardown removes only streams that were added.
  bool renderAdded = false, captureAdded = false;
  try {
    // Both streams start with one request: on a manual clock their pins
    // enter RUN on the same frame.
    server->StreamAdd(render, 3, 960);
    renderAdded = true;
    server->StreamAdd(capture, 3, 960);
    captureAdded = true;
    if (FAILED(server->Run())) {
      AResult.Error = "the media server does not run the streams";
      ok = false;
    }
    if (ok && ACard != nullptr) {
      while (recorder->Frames() < ACaptureFrames) {
        // Both counts are taken before the clock moves; read afterwards, they could already
        // include the new part and the wait would ask for one too many.
        const uint64_t captured = recorder->Frames();
        const uint64_t rendered = source->Frames();
        ACard->ClockAdvance(part);
        if (!kyxLoopback_Await([&] { return recorder->Frames() >= captured + part && source->Frames() >= rendered + part; },
                               CkyxLoopback_PeriodLimit)) {
          AResult.Error = "a clock period did not come through the media server";
          ok = false;
          break;
        }
      }
    } else if (ok) {
      // 48000 frames at 48000 Hz make 1000000 microseconds, so with the margin the wait gives up
      // after 11 s.
      const auto length = std::chrono::microseconds(int64_t(double(ACaptureFrames) * 1e6 / ARate));
      if (!kyxLoopback_Await([&] { return recorder->Frames() >= ACaptureFrames; },
                             length + CkyxLoopback_RealClockMargin)) {
        AResult.Error = Format("the capture stream recorded %d of %d frames", {recorder->Frames(), ACaptureFrames});
        ok = false;
      }
    }
  } catch (const Exception& e) {
    AResult.Error = e.Message();
    ok = false;
  }
  server->Stop();
  if (ACard != nullptr) {
    // Read while the pins are still open, as the lookup goes by their handles. A capture pin that
    // entered RUN 960 frames after the render pin gives a lead of 960; if either frame is absent
    // the lead keeps its value.
    const auto renderRun = ACard->PinRunFrameGet(ARenderPin->IOGet()->HandleGet());
    const auto captureRun = ACard->PinRunFrameGet(ACapturePin->IOGet()->HandleGet());
    if (renderRun && captureRun) AResult.RunFrameLead = int64_t(*captureRun) - int64_t(*renderRun);
  }
  // Taken before the processors are released below.
  AResult.Overruns = render->OverrunCountGet() + capture->OverrunCountGet();
  if (captureAdded) server->StreamRemove(capture);
  if (renderAdded) server->StreamRemove(render);
  server->Shutdown();
  // The processors were built on the pins, so these references go before the pins are stopped and
  // closed.
  render.reset();
  capture.reset();
  for (const IRef<IkyxKSFilterPin>& pin : {ARenderPin, ACapturePin}) {
    pin->IOGet()->StateSet(KSSTATE_STOP);
    pin->IOGet()->Close();
  }
  return ok;
}

}  // namespace kyx
