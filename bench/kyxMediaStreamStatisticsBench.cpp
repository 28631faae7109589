// The cost of one statistics update: DoUpdate with a handler that reads the
// counter around a trivial position read and offers the sample
// (LogEntryAdd), as the statistics update thread runs it every 4 ms.
//
//   StatisticsDoUpdate   ns per update and its share of the 4 ms interval
//                        (share_of_interval_percent; the budget is 0.1 %).
//                        Anchor, same run: a bare pair of QueryTickCount
//                        reads (anchor_tickpair_ns), the ratio
//                        update_vs_tickpair.
//   QueryTickCountPair   the anchor alone, as its own benchmark.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>

#include "lib/MediaServer/kyxMediaStreamStatistics.h"

namespace kyx {
namespace {

class TBenchSampler : public TObject {
public:
  void Sample(TkyxMediaStreamStatistics* AStats) {
    const TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
    TkyxMediaStreamPositionLogEntry entry;
    entry.TimeStamp_PC_Before = counter->QueryTickCount();
    entry.Position = FPosition;
    entry.TimeStamp_PC_After = counter->QueryTickCount();
    FPosition += 768;
    AStats->LogEntryAdd(entry);
  }

private:
  int64_t FPosition = 768;
};

double TickPairNs(int64_t APairs) {
  const TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
  int64_t sink = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int64_t i = 0; i < APairs; ++i) {
    const int64_t a = counter->QueryTickCount();
    const int64_t b = counter->QueryTickCount();
    sink += b - a;
  }
  const auto end = std::chrono::steady_clock::now();
  benchmark::DoNotOptimize(sink);
  return std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(APairs);
}

void StatisticsDoUpdate(benchmark::State& AState) {
  TkyxMediaStreamStatistics stats;
  TBenchSampler sampler;
  // The settle time is passed at once; every sample is stored, the ring
  // keeps overwriting its oldest entry.
  stats.DurationInitMin__msSet(0.000001);
  // A long timer period: the update thread's own samples stay out of the
  // measurement.
  stats.UpdateInterval__msSet(10000);
  stats.Reset(4, 48000);
  stats.OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(&sampler, &TBenchSampler::Sample));
  int64_t updates = 0;
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : AState) {
    stats.DoUpdate();
    ++updates;
  }
  const auto end = std::chrono::steady_clock::now();
  stats.OnUpdateSet(nullptr);
  const double updateNs = std::chrono::duration<double, std::nano>(end - start).count() / static_cast<double>(updates);
  const double anchorNs = TickPairNs(updates);
  AState.counters["update_ns"] = updateNs;
  AState.counters["share_of_interval_percent"] = updateNs / 4e6 * 100.0;
  AState.counters["anchor_tickpair_ns"] = anchorNs;
  AState.counters["update_vs_tickpair"] = updateNs / anchorNs;
}
BENCHMARK(StatisticsDoUpdate);

void QueryTickCountPair(benchmark::State& AState) {
  const TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
  for (auto _ : AState) {
    benchmark::DoNotOptimize(counter->QueryTickCount());
    benchmark::DoNotOptimize(counter->QueryTickCount());
  }
}
BENCHMARK(QueryTickCountPair);

}  // namespace
}  // namespace kyx
