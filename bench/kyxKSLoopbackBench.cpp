// The cost of streaming through the kernel-streaming pins of the virtual
// card: 8 channels, 192 kHz, 32-bit PCM, block mode with 3 parts of 20 ms
// and real-time mode with a 40 ms buffer (20 ms halves), a client that
// converts every captured buffer to doubles, the device under test a wire
// or a full model (biquads, polynomial and noise on every channel, a 0.3 s
// room on channels 0 and 1).
//
// Two tables:
//   Manual/...  the card's manual clock, driven as fast as it goes: per
//               20 ms period the time from the clock's advance (the card's
//               DMA and device model, "advance") until both pins' buffers
//               went through the client ("period": DMA + model + pin I/O +
//               client), as ratios to 20 ms: mean and 99.9th percentile.
//   Real/...    the card's real clock for KYX_KSLOOPBACK_SECONDS (default 3;
//               60 for the figures of record): per period the client's time
//               ("client", with the block parts' hand-back to the pin), the
//               card thread's time moving frames ("card": DMA and device
//               model) and their sum ("total"), as ratios to 20 ms, the
//               overruns of the run, and whether the system granted the
//               Audio class (SCHED_FIFO) to the client's thread (the pins'
//               real-time thread asks for it too).
// KYX_KSLOOPBACK_BUSY=nproc (or a count) runs that many spinning threads
// beside the stream; KYX_KSLOOPBACK_MODEL replaces the full model's
// description (to see which stage costs what).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/MediaServer/kyxAvRt.h"
#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ClockService.h"
#include "tools/kyx-ksdump/ksDumpLoopback.h"
#include "tools/kyx-ksdump/ksDumpLoopbackStream.h"

namespace kyx {
namespace {

constexpr double CKSLoopbackBench_Period_ns = 20e6;
constexpr uint32_t CKSLoopbackBench_Rate = 192000;
constexpr uint32_t CKSLoopbackBench_Channels = 8;
// The full model: a 20 kHz low-pass and a 20 Hz high-pass (second-order
// Butterworth at 192 kHz), a mild polynomial, noise at -100 dBFS, and a
// 0.3 s room on the first two channels.
constexpr const char* CKSLoopbackBench_FullModel =
    "biquad=0.07223088:0.14446175:0.07223088:-1.10922879:0.39815229,"
    "biquad=0.99953731:-1.99907461:0.99953731:-1.9990744:0.99907483,"
    "poly=0:1:0.01:0.001,noise_dbfs=-100,"
    "ch=0,room_t60=0.3,room_len=0.3,ch=1,room_t60=0.3,room_len=0.3";

double KSLoopbackBench_Seconds() {
  const char* text = std::getenv("KYX_KSLOOPBACK_SECONDS");
  const double seconds = text != nullptr ? std::atof(text) : 3.0;
  return seconds > 0 ? seconds : 3.0;
}

uint32_t KSLoopbackBench_Busy() {
  const char* text = std::getenv("KYX_KSLOOPBACK_BUSY");
  if (text == nullptr) return 0;
  if (std::string(text) == "nproc") return std::max(1u, std::thread::hardware_concurrency());
  return uint32_t(std::max(0, std::atoi(text)));
}

// Spinning threads that compete for the processors while a stream runs.
class TKSLoopbackBenchLoad {
public:
  explicit TKSLoopbackBenchLoad(uint32_t ACount) {
    for (uint32_t i = 0; i < ACount; ++i)
      FThreads.emplace_back([this] {
        volatile double x = 1;
        while (!FStop.load(std::memory_order_relaxed)) x = x * 1.0000001 + 1e-9;
      });
  }
  ~TKSLoopbackBenchLoad() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

// Times go into storage reserved before the run: the probe is called on
// the pins' real-time thread.
class TKSLoopbackBenchProbe : public TksDumpLoopbackProbe {
public:
  TKSLoopbackBenchProbe(size_t APeriods, const TkyxVirtualCard& ACard) : FCard(ACard) {
    FClient.reserve(APeriods + 16);
    FCardTime.reserve(APeriods + 16);
    FTotal.reserve(APeriods + 16);
    FPeriod.reserve(APeriods + 16);
    FAdvance.reserve(APeriods + 16);
    // 40 ms of 8 channels at 192 kHz: the largest buffer either mode hands over.
    FDoubles.resize(size_t(CKSLoopbackBench_Rate) * CKSLoopbackBench_Channels / 25);
    FConverter.reset(TkyxMediaFormatConverter_Int32PCM_To_IEEEbin64::ClassRef()->Create(
        TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(32, 1, 4, 0),
        TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(TypeInfo<double>(), 1, 0)));
  }

  bool RenderLoops() const override { return true; }
  void CaptureClient(const uint8_t* AData, size_t ASize) override {
    const size_t samples = std::min(ASize / 4, FDoubles.size());
    FConverter->Convert(AData, uint32_t(samples * 4), FDoubles.data(), uint32_t(samples * sizeof(double)));
    benchmark::DoNotOptimize(FDoubles.data());
  }
  void ClientTimed(bool ACapture, int64_t ATime_ns) override {
    if (!ACapture) {
      FRenderPending.fetch_add(ATime_ns, std::memory_order_relaxed);
      return;
    }
    // One capture buffer closes a period; the render buffers handled since
    // belong to it.
    const int64_t now = FClock->PerformanceCounter();
    if (FLastCapture != 0) FIntervalMax = std::max(FIntervalMax, now - FLastCapture);
    FLastCapture = now;
    // The card thread's time since the last period closed: the DMA and
    // device model of this period on the real clock, 0 on the manual one.
    const int64_t busy = FCard.ClockThreadBusyTimeGet();
    const int64_t card = busy - FCardBusyLast;
    FCardBusyLast = busy;
    if (FClient.size() < FClient.capacity()) {
      const int64_t client = ATime_ns + FRenderPending.exchange(0, std::memory_order_relaxed);
      FClient.push_back(client);
      FCardTime.push_back(card);
      FTotal.push_back(client + card);
    }
  }
  void PeriodTimed(int64_t APeriod_ns, int64_t AAdvance_ns) override {
    if (FPeriod.size() < FPeriod.capacity()) {
      FPeriod.push_back(APeriod_ns);
      FAdvance.push_back(AAdvance_ns);
    }
  }

  // Mean and 99.9th percentile of the times as ratios to one period.
  static void Ratios(std::vector<int64_t> ATimes, double& AMean, double& AP999) {
    AMean = AP999 = 0;
    if (ATimes.empty()) return;
    std::sort(ATimes.begin(), ATimes.end());
    double sum = 0;
    for (int64_t t : ATimes) sum += double(t);
    AMean = sum / double(ATimes.size()) / CKSLoopbackBench_Period_ns;
    const size_t at = std::min(ATimes.size() - 1, size_t(std::ceil(0.999 * double(ATimes.size()))) - 1);
    AP999 = double(ATimes[at]) / CKSLoopbackBench_Period_ns;
  }

  std::vector<int64_t> FClient, FCardTime, FTotal, FPeriod, FAdvance;
  // The longest time between two captured buffers: a stall of the card's
  // clock or of the thread that handles the buffers shows here.
  int64_t FIntervalMax = 0;

private:
  const TkyxVirtualCard& FCard;
  int64_t FCardBusyLast = 0;
  IRef<IClockService> FClock = ClockServiceGet();
  int64_t FLastCapture = 0;
  std::atomic<int64_t> FRenderPending{0};
  std::vector<double> FDoubles;
  std::unique_ptr<TkyxMediaFormatConverter_OrdinalToOrdinal> FConverter;
};

IRef<TkyxVirtualCardDriver> KSLoopbackBench_Driver() {
  static IRef<TkyxVirtualCardDriver> driver = [] {
    kyxKS_Register();
    kyxDSP_Register();
    IRef<TkyxVirtualCardDriver> d = MakeRef<TkyxVirtualCardDriver>();
    KsDriverRegister(d);
    TkyxUnitController::Instance()->InitializeUnits();
    return d;
  }();
  return driver;
}

void BM_KSLoopback(benchmark::State& AState, TksDumpLoopbackClock AClock, TksDumpLoopbackMode AMode, bool AFull) {
  IRef<TkyxVirtualCardDriver> driver = KSLoopbackBench_Driver();
  TksDumpLoopbackOptions options;
  options.Rate = CKSLoopbackBench_Rate;
  options.Channels = CKSLoopbackBench_Channels;
  options.Format = ksdlfPCM32;
  options.Mode = AMode;
  options.Clock = AClock;
  const char* model = std::getenv("KYX_KSLOOPBACK_MODEL");
  options.DUT = AFull ? (model != nullptr ? model : CKSLoopbackBench_FullModel) : "";
  options.Seconds = KSLoopbackBench_Seconds();
  const uint64_t frames = uint64_t(std::llround(options.Seconds * options.Rate));
  const size_t periods = size_t(frames / (CKSLoopbackBench_Rate / 50)) + 1;

  // One second of the sequence, looped.
  TkyxSignalGenerator_MLS mls;
  mls.Init(16);
  mls.VolumeSet(0.5);
  std::vector<double> samples(size_t(CKSLoopbackBench_Rate) * CKSLoopbackBench_Channels);
  mls.SamplesGet(samples.data(), uint32_t(samples.size()), false);
  std::vector<int32_t> codes(samples.size());
  std::unique_ptr<TkyxMediaFormatConverter_OrdinalToOrdinal> toPin(
      TkyxMediaFormatConverter_IEEEbin64_To_Int32PCM::ClassRef()->Create(
          TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(TypeInfo<double>(), 1, 0),
          TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(32, 1, 4, 0)));
  toPin->Convert(samples.data(), uint32_t(samples.size() * 8), codes.data(), uint32_t(codes.size() * 4));
  std::vector<uint8_t> render(codes.size() * 4);
  std::memcpy(render.data(), codes.data(), render.size());

  static int cardNumber = 0;
  for (auto _ : AState) {
    TkyxVirtualCardDescription description = ksDumpLoopback_CardDescription(options);
    description.Name = "bench" + std::to_string(++cardNumber);
    IRef<TkyxVirtualCard> card = driver->CardAdd(description);
    TKSLoopbackBenchProbe probe(periods, *card);
    TksDumpLoopbackStreamResult result;
    bool ok = false;
    bool granted = false;
    {
      TKSLoopbackBenchLoad load(KSLoopbackBench_Busy());
      // On the real clock the block client waits and resubmits on a thread
      // of the Audio class, as the media server's thread does. The manual
      // clock runs flat out: at a real-time policy the kernel's throttling of
      // such threads (50 ms of every second by default) would stall it.
      std::thread client([&] {
        TkyxAvrtTask task("Audio");
        if (AClock == ksdlcReal) granted = task.Setup(CkyxAvrtPriorityCritical);
        ok = ksDumpLoopback_Stream(options, *card, render, frames, result, &probe, false);
      });
      client.join();
    }
    driver->CardRemove(card.get());
    if (!ok) {
      AState.SkipWithError(result.Error.c_str());
      return;
    }
    // One time series as two counters: its mean and 99.9th percentile as
    // ratios to the period.
    auto ratios = [&AState](const std::string& AName, const std::vector<int64_t>& ATimes) {
      double mean = 0, p999 = 0;
      TKSLoopbackBenchProbe::Ratios(ATimes, mean, p999);
      AState.counters[AName + "_mean"] = mean;
      AState.counters[AName + "_p999"] = p999;
    };
    ratios("client", probe.FClient);
    if (AClock == ksdlcManual) {
      ratios("period", probe.FPeriod);
      ratios("advance", probe.FAdvance);
    } else {
      ratios("card", probe.FCardTime);
      ratios("total", probe.FTotal);
    }
    AState.counters["overruns"] = double(result.Overruns);
    AState.counters["discontinuities"] = double(result.Discontinuities);
    AState.counters["periods"] = double(probe.FClient.size());
    AState.counters["interval_max_ms"] = double(probe.FIntervalMax) * 1e-6;
    if (AClock == ksdlcReal) AState.counters["sched_fifo"] = granted ? 1 : 0;
  }
  AState.counters["busy_threads"] = KSLoopbackBench_Busy();
}

BENCHMARK_CAPTURE(BM_KSLoopback, Manual_Block_Wire, ksdlcManual, ksdlmBlock, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Manual_Block_Full, ksdlcManual, ksdlmBlock, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Manual_RT_Wire, ksdlcManual, ksdlmRealTime, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Manual_RT_Full, ksdlcManual, ksdlmRealTime, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Real_Block_Wire, ksdlcReal, ksdlmBlock, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Real_Block_Full, ksdlcReal, ksdlmBlock, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Real_RT_Wire, ksdlcReal, ksdlmRealTime, false)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_KSLoopback, Real_RT_Full, ksdlcReal, ksdlmRealTime, true)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx
