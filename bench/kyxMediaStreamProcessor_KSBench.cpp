// The capture pin stream processor's part cycle: BufferProcess of one
// returned part of 960 stereo 16-bit frames (3840 bytes) handed to a sink
// that keeps nothing and the part submitted again, in block mode on the
// virtual card's capture pin, against a memcpy of the same 3840 bytes in the
// same run. The processor runs under a context of the benchmark's own (the
// media server's part: the events its buffers complete into), so that the
// call alone is timed: the card's clock completes one part per iteration
// outside the timed span.
//
//   BM_KSCaptureBufferProcess   the call, per part
//   BM_KSCaptureMemcpy          the anchor: memcpy of 3840 bytes
//
// The call reports "period_pct": its time per part as a percentage of the
// part's 20 ms at 48000 Hz (the anchor's is its time over 20 ms). Run pinned (taskset -c N) on a Release build, with
// repetitions, and read the medians.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace {

constexpr uint32_t CKSProcessorBench_Frames = 960;
constexpr uint32_t CKSProcessorBench_Bytes = CKSProcessorBench_Frames * 4;
constexpr double CKSProcessorBench_Period_ns = 20e6;

// A sink that takes every block and keeps nothing.
class TKSProcessorBenchNullSink : public TInterfacedObject, public virtual IkyxMediaStreamSink2 {
public:
  std::string FriendlyNameGet() override { return "null"; }
  void BuffersInitializedNotify(uint32_t, uint32_t) override {}
  void Reset(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState, const IRef<IkyxMediaFormat>&) override {}
  void SampleRateChanged(uint32_t) override {}
  HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>&) override { return S_OK; }
  HRESULT Write(const TkyxMediaStreamChunkHeader*, const void* ABuffer) override {
    benchmark::DoNotOptimize(ABuffer);
    return S_OK;
  }
};

// The media server's side as far as the processor sees it: 3 parts of 960
// frames at 48000 Hz, each registered part with an event of its own.
class TKSProcessorBenchContext : public TInterfacedObject, public virtual IkyxMediaStreamProcessorContext {
public:
  uint32_t BufferCountRequestedGet() override { return 3; }
  uint32_t FramesPerBufferRequestedGet() override { return CKSProcessorBench_Frames; }
  double PartBufferDurationMin_msGet() override { return 20.0; }
  int32_t SampleRateDefault_HzGet() override { return 48000; }
  uint32_t ThreadIDGet() override { return 0; }
  HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override {
    Parts.push_back({ABuffer, AFrameCount, std::make_unique<TEvent>(false, false)});
    AhEvent_BufferReady = Parts.back().Event.get();
    return S_OK;
  }
  HRESULT BufferRemove(void* ABuffer) override {
    for (auto it = Parts.begin(); it != Parts.end(); ++it)
      if (it->Buffer == ABuffer) {
        Parts.erase(it);
        return S_OK;
      }
    return S_FALSE;
  }
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                              TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                            TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>&, TkyxMediaStreamConnectionState,
                               TkyxMediaStreamConnectionState) override {
    return S_OK;
  }

  struct TPart {
    void* Buffer;
    uint32_t Frames;
    std::unique_ptr<TEvent> Event;
  };
  std::vector<TPart> Parts;
};

IRef<TkyxVirtualCardDriver> KSProcessorBench_Driver() {
  static IRef<TkyxVirtualCardDriver> driver = [] {
    kyxKS_Register();
    IRef<TkyxVirtualCardDriver> d = MakeRef<TkyxVirtualCardDriver>();
    KsDriverRegister(d);
    TkyxUnitController::Instance()->InitializeUnits();
    return d;
  }();
  return driver;
}

WAVEFORMATEXTENSIBLE KSProcessorBench_Format() {
  WAVEFORMATEXTENSIBLE f{};
  f.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  f.Format.nChannels = 2;
  f.Format.nSamplesPerSec = 48000;
  f.Format.nBlockAlign = 4;
  f.Format.nAvgBytesPerSec = 48000 * 4;
  f.Format.wBitsPerSample = 16;
  f.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
  f.Samples.wValidBitsPerSample = 16;
  f.dwChannelMask = 0x3;
  f.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  return f;
}

void BM_KSCaptureBufferProcess(benchmark::State& AState) {
  IRef<TkyxVirtualCardDriver> driver = KSProcessorBench_Driver();
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("bench");
  description.ClockMode = TkyxVirtualCardClockMode::Manual;
  // Without looped streaming the pins get the block pin I/O.
  kyxVirtualCard_LoopedStreamingRemove(description);
  IRef<TkyxVirtualCard> card = driver->CardAdd(std::move(description));
  double timed_ns = 0;
  {
    IRef<IkyxKSFilter> filter = TkyxKSFilter::CoCreate(card->DevicePathGet(CkyxVirtualCard_WaveFilter));
    IRef<IkyxKSFilterPin> pin = filter->PinGet(CkyxVirtualCard_WavePinCapture);
    if (pin->IOGet()->WaveFormatSet(KSProcessorBench_Format()) != S_OK || FAILED(pin->IOGet()->StateSet(KSSTATE_STOP))) {
      AState.SkipWithError("the capture pin refuses 48000 Hz stereo 16-bit");
      driver->CardRemove(card.get());
      return;
    }
    IRef<IkyxMediaStreamProcessor> processor = TkyxMediaStreamProcessor_KSPin_Source::CoCreate(
        pin, IRef<IkyxMediaStreamSink2>(MakeRef<TKSProcessorBenchNullSink>().get()));
    IRef<TKSProcessorBenchContext> context = MakeRef<TKSProcessorBenchContext>();
    const IRef<IkyxMediaStreamProcessorContext> contextRef(context.get());
    if (processor->Initialize(contextRef) != S_OK || context->Parts.size() != 3 ||
        context->Parts[0].Frames != CKSProcessorBench_Frames) {
      AState.SkipWithError("the processor does not lay out 3 parts of 960 frames");
    } else {
      processor->ServerStateHandle(kyxmssPaused);
      for (auto& part : context->Parts) processor->BufferActivate(int32_t(part.Frames), part.Buffer);
      processor->ServerStateHandle(kyxmssRunning);
      size_t next = 0;
      int64_t failures = 0;
      for (auto _ : AState) {
        card->ClockAdvance(CKSProcessorBench_Frames);
        TKSProcessorBenchContext::TPart& part = context->Parts[next];
        if (part.Event->WaitFor(0) != wrSignaled) ++failures;
        const auto start = std::chrono::steady_clock::now();
        const HRESULT r = processor->BufferProcess(int32_t(part.Frames), part.Buffer);
        const auto end = std::chrono::steady_clock::now();
        AState.SetIterationTime(std::chrono::duration<double>(end - start).count());
        timed_ns += double(std::chrono::duration_cast<std::chrono::nanoseconds>(end - start).count());
        // A submission kept pending by the driver answers S_FALSE.
        if (FAILED(r) || r == CkyxMediaStream_BufferNotPending) ++failures;
        next = (next + 1) % context->Parts.size();
      }
      if (failures > 0) AState.SkipWithError("a part did not complete or was not submitted again");
      AState.counters["overruns"] = double(processor->OverrunCountGet());
      processor->ServerStateHandle(kyxmssStopped);
      processor->Finalize(contextRef);
    }
    pin->IOGet()->Close();
  }
  driver->CardRemove(card.get());
  AState.SetBytesProcessed(int64_t(AState.iterations()) * CKSProcessorBench_Bytes);
  if (AState.iterations() > 0)
    AState.counters["period_pct"] = timed_ns / double(AState.iterations()) / CKSProcessorBench_Period_ns * 100;
}

void BM_KSCaptureMemcpy(benchmark::State& AState) {
  std::vector<uint8_t> from(CKSProcessorBench_Bytes, 0x5A), to(CKSProcessorBench_Bytes);
  for (auto _ : AState) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), CKSProcessorBench_Bytes);
    benchmark::ClobberMemory();
  }
  AState.SetBytesProcessed(int64_t(AState.iterations()) * CKSProcessorBench_Bytes);
}

BENCHMARK(BM_KSCaptureBufferProcess)->UseManualTime()->Unit(benchmark::kNanosecond);
BENCHMARK(BM_KSCaptureMemcpy)->Unit(benchmark::kNanosecond);

}  // namespace
}  // namespace kyx
