// Block streaming through the sound server's "pulse" PCM at 44100 Hz, 16-bit
// stereo: a loopback of a known signal from the render pin to the capture
// pin through a null sink, while as many busy threads as the machine has
// processors compete with the pins' workers. It reports, per pin, a worker
// step's time over the period (mean and 99.9th percentile), and for the run
// the over- and underruns, the discontinuities the capture pin marked and
// whether the capture is the signal throughout. The same run without busy
// threads is the anchor.
//
//   kyx_alsa_pulse_bench                       60 s per run, one run each
//   KYX_ALSAPULSE_SECONDS=10 KYX_ALSAPULSE_REPETITIONS=3 KYX_ALSAPULSE_BUSY=4 kyx_alsa_pulse_bench

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/ks/alsa/KsAlsaPin.h"
#include "platform/ks/alsa/KsAlsaProbe.h"
#include "tests/platform/ks/alsa/KsAlsaPinRig.h"
#include "tests/platform/ks/alsa/KsAlsaPulseSink.h"

namespace kyx {
namespace {

constexpr uint32_t CKsAlsaPulseBench_Rate = 44100;

double KsAlsaPulseBench_Env(const char* AName, double ADefault) {
  const char* value = std::getenv(AName);
  return value != nullptr && *value != '\0' ? std::atof(value) : ADefault;
}

struct TKsAlsaPulseBench_Run {
  // Step time over the period: wall clock, then processor time.
  double RenderMean = 0, Render999 = 0, CaptureMean = 0, Capture999 = 0;
  double RenderCpuMean = 0, RenderCpu999 = 0, CaptureCpuMean = 0, CaptureCpu999 = 0;
  uint64_t Xruns = 0;
  uint64_t Discontinuities = 0;
  // Captured frames past the stream's head that are not the signal at the
  // run's one offset (0: bit-exact throughout).
  uint64_t Mismatches = 0;
  bool Ok = false;
};

// Busy threads: each spins on arithmetic until told to stop.
class TKsAlsaPulseBench_Load {
public:
  explicit TKsAlsaPulseBench_Load(uint32_t ACount) {
    for (uint32_t i = 0; i < ACount; ++i)
      FThreads.emplace_back([this, i] {
        volatile double x = 1.0 + i;
        while (!FStop.load(std::memory_order_relaxed)) x = std::sqrt(x * x + 1.0) - 0.5;
      });
  }
  ~TKsAlsaPulseBench_Load() {
    FStop = true;
    for (std::thread& t : FThreads) t.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::vector<std::thread> FThreads;
};

TKsAlsaPulseBench_Run KsAlsaPulseBench_Once(const std::shared_ptr<const TKsAlsaFilter>& AModel, double ASeconds,
                                            uint32_t ABusy) {
  TKsAlsaPulseBench_Run run;
  TKsAlsaPulseBench_Load load(ABusy);
  TKsAlsaPinRig rig(AModel);
  HANDLE render = INVALID_HANDLE_VALUE, capture = INVALID_HANDLE_VALUE;
  if (rig.PinCreate(KsAlsaPinRigConnect(rig.RenderPin, CKsAlsaPulseBench_Rate, 2, 16, 16, false, false), render) !=
          ERROR_SUCCESS ||
      rig.PinCreate(KsAlsaPinRigConnect(rig.CapturePin, CKsAlsaPulseBench_Rate, 2, 16, 16, false, false), capture) !=
          ERROR_SUCCESS) {
    std::fprintf(stderr, "the pins do not open\n");
    return run;
  }
  const TKsAlsaPinRigLoopResult r = KsAlsaPinRigLoopback(render, capture, CKsAlsaPulseBench_Rate, ASeconds);
  TKsAlsaPinStatistics rs, cs;
  if (rig.PinsGet().size() == 2 && KsAlsaPinStatisticsGet(rig.PinsGet()[0].get(), rs) &&
      KsAlsaPinStatisticsGet(rig.PinsGet()[1].get(), cs) && rs.PeriodSeconds > 0 && cs.PeriodSeconds > 0) {
    run.RenderMean = rs.StepMeanSeconds / rs.PeriodSeconds;
    run.Render999 = rs.Step999Seconds / rs.PeriodSeconds;
    run.CaptureMean = cs.StepMeanSeconds / cs.PeriodSeconds;
    run.Capture999 = cs.Step999Seconds / cs.PeriodSeconds;
    run.RenderCpuMean = rs.StepCpuMeanSeconds / rs.PeriodSeconds;
    run.RenderCpu999 = rs.StepCpu999Seconds / rs.PeriodSeconds;
    run.CaptureCpuMean = cs.StepCpuMeanSeconds / cs.PeriodSeconds;
    run.CaptureCpu999 = cs.StepCpu999Seconds / cs.PeriodSeconds;
    run.Xruns = rs.Xruns + cs.Xruns;
    run.Ok = r.Error == ERROR_SUCCESS;
  }
  if (r.Error != ERROR_SUCCESS) std::fprintf(stderr, "loopback failed at %s: %u\n", r.ErrorWhere.c_str(), r.Error);
  run.Discontinuities = r.Discontinuities.size();
  const uint64_t frames = r.Captured.size() / 2;
  const std::optional<int64_t> offset =
      KsAlsaPinRigAlign(r.Captured, 0, std::min<uint64_t>(r.RenderedFrames, CKsAlsaPulseBench_Rate));
  if (!offset) {
    run.Mismatches = frames;
  } else {
    uint64_t p = 0;
    while (p < frames && r.Captured[2 * p] == 0 && r.Captured[2 * p + 1] == 0) ++p;
    for (; p < frames; ++p) {
      const int64_t n = int64_t(p) - *offset;
      if (n < 0 || uint64_t(n) >= r.RenderedFrames) continue;
      run.Mismatches += r.Captured[2 * p] != KsAlsaPinRigSignal(uint64_t(n), 0) ||
                        r.Captured[2 * p + 1] != KsAlsaPinRigSignal(uint64_t(n), 1);
    }
  }
  ks::CloseHandle(render);
  ks::CloseHandle(capture);
  return run;
}

double KsAlsaPulseBench_Median(std::vector<double> AValues) {
  std::sort(AValues.begin(), AValues.end());
  return AValues.empty() ? 0.0 : AValues[AValues.size() / 2];
}

}  // namespace
}  // namespace kyx

int main() {
  using namespace kyx;
  const double seconds = KsAlsaPulseBench_Env("KYX_ALSAPULSE_SECONDS", 60);
  const auto repetitions = uint32_t(std::max(1.0, KsAlsaPulseBench_Env("KYX_ALSAPULSE_REPETITIONS", 1)));
  const auto busy = uint32_t(KsAlsaPulseBench_Env("KYX_ALSAPULSE_BUSY", std::thread::hardware_concurrency()));
  if (!KsAlsaPcmOpens("pulse", false)) {
    std::fprintf(stderr, "no sound server answers on ALSA's \"pulse\" PCM\n");
    return 1;
  }
  TKsAlsaPulseSink sink;
  // The driver's own model of the PCM, streamed behind the rig's driver so
  // that the pins' statistics can be read.
  std::shared_ptr<const TKsAlsaFilter> model;
  {
    IRef<TKsAlsaDriver> driver = KsAlsaDriverRegister();
    for (const TKsAlsaCard& card : driver->CardsGet())
      if (card.Filter && card.Filter->Path == TKsAlsaPinRig::CPulsePath) model = card.Filter;
    KsAlsaDriverUnregister();
  }
  if (!model) {
    std::fprintf(stderr, "the driver shows no \"pulse\" filter\n");
    return 1;
  }
  std::printf("block loopback through \"pulse\" (sink %s), 44100 Hz 16-bit stereo, %.0f s per run, %u run(s)\n",
              sink.Name.c_str(), seconds, repetitions);
  std::printf("%-12s %-8s %12s %12s %12s %12s %6s %6s %10s\n", "busy", "time", "render mean", "render 99.9",
              "capture mean", "capture 99.9", "xruns", "disc", "mismatch");
  for (const uint32_t threads : {0u, busy}) {
    std::vector<TKsAlsaPulseBench_Run> runs;
    uint64_t xruns = 0, discontinuities = 0, mismatches = 0;
    bool ok = true;
    for (uint32_t i = 0; i < repetitions; ++i) {
      runs.push_back(KsAlsaPulseBench_Once(model, seconds, threads));
      ok = ok && runs.back().Ok;
      xruns += runs.back().Xruns;
      discontinuities += runs.back().Discontinuities;
      mismatches += runs.back().Mismatches;
    }
    auto median = [&](double TKsAlsaPulseBench_Run::*AField) {
      std::vector<double> values;
      for (const TKsAlsaPulseBench_Run& r : runs) values.push_back(r.*AField);
      return KsAlsaPulseBench_Median(values);
    };
    const std::string label = std::to_string(threads) + (threads == 0 ? " (anchor)" : "");
    std::printf("%-12s %-8s %12.5f %12.5f %12.5f %12.5f %6llu %6llu %10llu%s\n", label.c_str(), "wall",
                median(&TKsAlsaPulseBench_Run::RenderMean), median(&TKsAlsaPulseBench_Run::Render999),
                median(&TKsAlsaPulseBench_Run::CaptureMean), median(&TKsAlsaPulseBench_Run::Capture999),
                static_cast<unsigned long long>(xruns), static_cast<unsigned long long>(discontinuities),
                static_cast<unsigned long long>(mismatches), ok ? "" : "  (a run failed)");
    std::printf("%-12s %-8s %12.5f %12.5f %12.5f %12.5f\n", "", "cpu", median(&TKsAlsaPulseBench_Run::RenderCpuMean),
                median(&TKsAlsaPulseBench_Run::RenderCpu999), median(&TKsAlsaPulseBench_Run::CaptureCpuMean),
                median(&TKsAlsaPulseBench_Run::CaptureCpu999));
  }
  std::printf("step time / period: medians over the runs; xruns, discontinuities and mismatched frames: sums\n");
  return 0;
}
