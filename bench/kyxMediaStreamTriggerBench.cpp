// The analysis trigger's cost per chunk on the media-server thread:
// StreamDataProcess on 960-sample chunks (20 ms at 48 kHz) of a 1 kHz tone
// of amplitude 0.5, in the modes raise and fall (level 0.25), periodic
// (20 ms grid) and timing alone (mode disabled); acquisitions of 20 ms with
// 5 ms before the trigger point and 10 ms hold-off.
//
// Beside each, in the same iterations and on the same samples, a plain loop
// that only finds the rising crossings of the level (the sign of x - level
// against the previous one), the least any detection must do. Each
// iteration times a batch of chunks through the trigger, then the same
// chunks through the plain loop; the trigger's time is the benchmark's
// (manual) time. Counters:
//   ns_per_chunk      the trigger's time per chunk
//   loop_ns_per_chunk the plain loop's time per chunk
//   ratio_to_loop     the trigger's time over the plain loop's
//   period_pct        the trigger's time per chunk as a percentage of the
//                     chunk's 20 ms
//
// Run: taskset -c 2 bench_rta_trigger --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Classes.h"

namespace {

using namespace kyx;

constexpr uint32_t CTriggerBench_Rate = 48000;
constexpr int32_t CTriggerBench_Chunk = 960;
// Chunks per timed batch: long enough that the clock's own cost vanishes.
constexpr int32_t CTriggerBench_Batch = 50;
constexpr double CTriggerBench_Level = 0.25;

// One second of the tone: 50 chunks, each starting on the same phase.
std::vector<double> TriggerBench_Tone() {
  std::vector<double> tone(size_t(CTriggerBench_Chunk) * CTriggerBench_Batch);
  for (size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.5 * std::sin(2 * std::numbers::pi * 1000.0 * double(i) / CTriggerBench_Rate);
  return tone;
}

// The plain loop: the number of rising crossings of the level in ASamples,
// continuing from the side ALast of the sample before them.
int32_t TriggerBench_Crossings(const double* ASamples, int32_t ACount, int32_t& ALast) {
  int32_t crossings = 0;
  int32_t last = ALast;
  for (int32_t i = 0; i < ACount; ++i) {
    const double d = ASamples[i] - CTriggerBench_Level;
    const int32_t side = (d > 0) - (d < 0);
    crossings += side > last;
    last = side;
  }
  ALast = last;
  return crossings;
}

double TriggerBench_Since(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// Counts the trigger points that the trigger logs.
class TTriggerBenchCounter : public TComponent {
public:
  explicit TTriggerBenchCounter(TComponent* AOwner) : TComponent(AOwner) {}
  void StateLogged(TkyxMediaStreamTrigger* /*ASender*/, const TkyxMediaStreamTriggerLogEntry& AEntry) {
    if (AEntry.State == mstsOn) ++Triggers;
  }
  int64_t Triggers = 0;
};

void TriggerBench_Run(benchmark::State& AState, TkyxMediaStreamTriggerMode AMode) {
  TComponent owner(nullptr);
  auto* counter = Create<TTriggerBenchCounter>(&owner);
  auto* trigger = Create<TkyxMediaStreamTrigger>(&owner);
  trigger->OnStateLogSet(TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(counter, &TTriggerBenchCounter::StateLogged));
  TkyxMediaStreamTriggerProperties* settings = trigger->PropertiesGet();
  settings->Acquision__msSet(20);
  settings->Pretriggering__msSet(5);
  settings->Holdoff__msSet(10);
  settings->ModeSet(AMode);
  if (AMode == mstmRaise || AMode == mstmFall) settings->Param_ThresholdGet()->LevelSet(CTriggerBench_Level);
  if (AMode == mstmPeriodic) settings->Param_PeriodicGet()->Setup(0, 20, 0);
  trigger->_Reset(CTriggerBench_Rate);

  const std::vector<double> tone = TriggerBench_Tone();
  double* channel = nullptr;
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
  chunk.ChannelCount = 1;
  chunk.PData = &channel;
  chunk.SampleCount = CTriggerBench_Chunk;
  uint64_t position = 0;
  int32_t side = -1;
  int64_t crossings = 0;
  double triggerSeconds = 0;
  double loopSeconds = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < CTriggerBench_Batch; ++k) {
      channel = const_cast<double*>(tone.data()) + size_t(k) * CTriggerBench_Chunk;
      chunk.Position = position;
      trigger->Periodic_StreamDataAvailableFrom__msUpdate(0);
      trigger->StreamDataProcess(&chunk);
      position += CTriggerBench_Chunk;
    }
    const double seconds = TriggerBench_Since(start);
    const auto loopStart = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < CTriggerBench_Batch; ++k) {
      crossings += TriggerBench_Crossings(tone.data() + size_t(k) * CTriggerBench_Chunk, CTriggerBench_Chunk, side);
      benchmark::DoNotOptimize(crossings);
    }
    loopSeconds += TriggerBench_Since(loopStart);
    triggerSeconds += seconds;
    AState.SetIterationTime(seconds);
  }
  const double chunks = double(AState.iterations()) * CTriggerBench_Batch;
  if (chunks > 0 && loopSeconds > 0) {
    AState.counters["ns_per_chunk"] = triggerSeconds / chunks * 1e9;
    AState.counters["loop_ns_per_chunk"] = loopSeconds / chunks * 1e9;
    AState.counters["ratio_to_loop"] = triggerSeconds / loopSeconds;
    AState.counters["period_pct"] = triggerSeconds / chunks / (double(CTriggerBench_Chunk) / CTriggerBench_Rate) * 100;
  }
  AState.counters["triggers_per_s"] = chunks > 0 ? double(counter->Triggers) / chunks * 50 : 0;
  // Every mode fires here: 20 ms acquisitions with 10 ms hold-off on a
  // tone, or every 20 ms on the grid.
  if (AState.iterations() > 0 && counter->Triggers == 0) AState.SkipWithError("the trigger never fired");
  // The tone crosses the level once per millisecond: the loop must have seen it.
  if (crossings != int64_t(AState.iterations()) * CTriggerBench_Batch * 20)
    AState.SkipWithError("the plain loop missed crossings");
}

void BM_TriggerRaise(benchmark::State& AState) { TriggerBench_Run(AState, mstmRaise); }
void BM_TriggerFall(benchmark::State& AState) { TriggerBench_Run(AState, mstmFall); }
void BM_TriggerPeriodic(benchmark::State& AState) { TriggerBench_Run(AState, mstmPeriodic); }
void BM_TriggerTimingAlone(benchmark::State& AState) { TriggerBench_Run(AState, mstmDisabled); }

BENCHMARK(BM_TriggerRaise)->UseManualTime();
BENCHMARK(BM_TriggerFall)->UseManualTime();
BENCHMARK(BM_TriggerPeriodic)->UseManualTime();
BENCHMARK(BM_TriggerTimingAlone)->UseManualTime();

}  // namespace
