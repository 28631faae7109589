// The generator stream source's render cost per block on the media-server
// thread: StreamDataProcess of 960-frame blocks (20 ms at 48 kHz) of a 1 kHz
// sine, beside the bare SamplesGet of a generator of the same class pair and
// parameters into the same kind of buffer, in the same iterations.
//
// Cases: the generator's own periods (a 48-sample period window, so each
// block is cut into 20 runs with a PeriodStarted and a PeriodDone each), and
// 10 ms periods with 240 samples of silence through the silence wrapper;
// each on one channel (ActiveChannel 0 of one) and on two channels
// (ActiveChannel -1: channel 0 copied into channel 1); and, in the _Events
// cases, with the four events aimed at an event of a queue, so that each
// raise goes through the event path into the ring (without a target a raise
// only looks at the empty link). Each iteration times a batch of blocks
// through the source, then the same number through the bare generator; the
// source's time is the benchmark's (manual) time. Counters:
//   ns_per_block       the source's time per block
//   bare_ns_per_block  SamplesGet's time per block
//   ratio_to_bare      the source's time over SamplesGet's
//   period_pct         the source's time per block as a percentage of 20 ms
//
// Run: taskset -c 2 bench_rta_source --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Classes.h"

namespace {

using namespace kyx;

constexpr uint32_t CSourceBench_Rate = 48000;
constexpr int32_t CSourceBench_Block = 960;
constexpr int32_t CSourceBench_Batch = 50;

double SourceBench_Since(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void SourceBench_Run(benchmark::State& AState, bool APeriods, int32_t AChannels, bool AEvents) {
  TComponent owner(nullptr);
  owner.ComponentStateInclude(csLoading);
  auto* source = Create<TkyxMediaStreamSource_RTAClient_Generator>(&owner);
  owner.ComponentStateExclude(csLoading);
  auto* queue = Create<TkyxMediaStream_RTAEventQueue>(&owner);
  auto* event = Create<TkyxMediaStream_RTAEvent>(&owner);
  // The ring holds a whole batch (the shortest period here is the sine's own,
  // 48 samples, with two events each, plus Started and Finished) so that no
  // raise inside a timed batch takes the overwrite path.
  constexpr int32_t eventsPerBatch = 2 * (CSourceBench_Batch * CSourceBench_Block / 48 + 1) + 2;
  queue->CapacitySet(std::max(queue->CapacityGet(), eventsPerBatch));
  event->QueueSet(queue);
  for (TkyxMediaStream_RTAEventSource* s :
       {source->StartedGet(), source->PeriodStartedGet(), source->PeriodDoneGet(), source->FinishedGet()})
    if (AEvents) s->TargetSet(event);
  source->SampleRate__HzSet(CSourceBench_Rate);
  source->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
  source->GeneratorPropertiesGet()->FrequencySet(1000.0f);
  source->VolumeSet(0.5);
  if (APeriods) {
    source->PeriodDuration__msSet(10);
    source->GeneratorPropertiesGet()->SilenceSampleCountSet(240);
  }
  source->ActiveChannelSet(AChannels == 1 ? 0 : -1);
  source->ActiveSet(true);
  source->GeneratorReset();

  // The bare generator: the same class pair with a copy of the parameters.
  TkyxSignalGeneratorBase* bare = Create<TkyxSignalGenerator_Sine>();
  if (APeriods) bare = Create<TkyxSignalGenerator_Silence>(bare);
  bare->PropertiesGet()->Assign(source->GeneratorPropertiesGet());
  bare->PropertiesUpdate(bare->PropertiesGet());

  std::vector<std::vector<double>> data(static_cast<size_t>(AChannels), std::vector<double>(CSourceBench_Block));
  std::vector<double*> pointers;
  for (std::vector<double>& channel : data) pointers.push_back(channel.data());
  std::vector<double> bareBlock(CSourceBench_Block);
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
  chunk.ChannelCount = AChannels;
  chunk.PData = pointers.data();
  chunk.SampleCount = CSourceBench_Block;
  uint64_t position = 0;
  double sourceSeconds = 0;
  double bareSeconds = 0;
  double sum = 0;
  for (auto _ : AState) {
    // The event ring is emptied outside the timed part, as the pump would.
    queue->LogGet()->Reset();
    const auto start = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < CSourceBench_Batch; ++k) {
      chunk.Position = position;
      int32_t processed = 0;
      if (source->HasDataGet()) source->StreamDataProcess(&chunk, processed);
      position += CSourceBench_Block;
      benchmark::DoNotOptimize(data[0].data());
    }
    const double seconds = SourceBench_Since(start);
    sum += data[0][100];
    const auto bareStart = std::chrono::steady_clock::now();
    for (int32_t k = 0; k < CSourceBench_Batch; ++k) {
      bare->SamplesGet(bareBlock.data(), CSourceBench_Block, false);
      benchmark::DoNotOptimize(bareBlock.data());
    }
    bareSeconds += SourceBench_Since(bareStart);
    sum += bareBlock[100];
    sourceSeconds += seconds;
    AState.SetIterationTime(seconds);
  }
  benchmark::DoNotOptimize(sum);
  const double blocks = double(AState.iterations()) * CSourceBench_Batch;
  if (blocks > 0 && bareSeconds > 0) {
    AState.counters["ns_per_block"] = sourceSeconds / blocks * 1e9;
    AState.counters["bare_ns_per_block"] = bareSeconds / blocks * 1e9;
    AState.counters["ratio_to_bare"] = sourceSeconds / bareSeconds;
    AState.counters["period_pct"] = sourceSeconds / blocks / (double(CSourceBench_Block) / CSourceBench_Rate) * 100;
  }
  if (source->Position_GeneratorStartedGet() != 0) AState.SkipWithError("the source never played");
  delete bare;
}

void BM_GeneratorSource_GeneratorPeriods_Mono(benchmark::State& AState) { SourceBench_Run(AState, false, 1, false); }
void BM_GeneratorSource_GeneratorPeriods_Stereo(benchmark::State& AState) { SourceBench_Run(AState, false, 2, false); }
void BM_GeneratorSource_GeneratorPeriods_Mono_Events(benchmark::State& AState) {
  SourceBench_Run(AState, false, 1, true);
}
void BM_GeneratorSource_PeriodsWithSilence_Mono(benchmark::State& AState) { SourceBench_Run(AState, true, 1, false); }
void BM_GeneratorSource_PeriodsWithSilence_Stereo(benchmark::State& AState) { SourceBench_Run(AState, true, 2, false); }
void BM_GeneratorSource_PeriodsWithSilence_Mono_Events(benchmark::State& AState) {
  SourceBench_Run(AState, true, 1, true);
}

BENCHMARK(BM_GeneratorSource_GeneratorPeriods_Mono)->UseManualTime();
BENCHMARK(BM_GeneratorSource_GeneratorPeriods_Stereo)->UseManualTime();
BENCHMARK(BM_GeneratorSource_GeneratorPeriods_Mono_Events)->UseManualTime();
BENCHMARK(BM_GeneratorSource_PeriodsWithSilence_Mono)->UseManualTime();
BENCHMARK(BM_GeneratorSource_PeriodsWithSilence_Stereo)->UseManualTime();
BENCHMARK(BM_GeneratorSource_PeriodsWithSilence_Mono_Events)->UseManualTime();

}  // namespace
