// One analysis pass of the stream timing analyser (ProcessLogEntries: the
// interval statistics, the unique-position columns and the compensated
// mean-centred fit with R²) on 250 and 625 entries, one and 2.5 s at the
// 4 ms interval, against the anchor: a plain two-pass double loop (means,
// then slope and intercept) over the same position and time columns.
// The pass runs once per analysis refresh; against the 4 ms sampling
// interval it should stay far below 2 %.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStreamTimingAnalyser.h"

namespace {

using kyx::TkyxMediaStreamPositionLogEntry;
using kyx::TkyxMediaStreamStatisticsAnalyser;

// A stream at 48000.7 Hz, 4 bytes per frame, read every 4 ms with 5 us of
// jitter on a 1e9 ticks/s counter an hour after start-up.
std::vector<TkyxMediaStreamPositionLogEntry> Entries(int32_t ACount) {
  std::mt19937_64 rng(20261214);
  std::normal_distribution<double> jitter(0.0, 5e-6);
  std::vector<TkyxMediaStreamPositionLogEntry> entries(static_cast<size_t>(ACount));
  const double t0 = 3600.25;
  for (int32_t i = 0; i < ACount; ++i) {
    const double t = 0.3 + i * 0.004 + jitter(rng);
    TkyxMediaStreamPositionLogEntry& e = entries[static_cast<size_t>(i)];
    e.Position = 4 * static_cast<int64_t>(std::llround(t * 48000.7));
    e.TimeStamp_PC_After = std::llround((t0 + t) * 1e9) + 500;
    e.TimeStamp_PC_Before = e.TimeStamp_PC_After - 2500;
    e.TimeStamp_SinceUpdated = 4'000'000;
  }
  return entries;
}

void BM_ProcessLogEntries(benchmark::State& state) {
  const auto entries = Entries(static_cast<int32_t>(state.range(0)));
  TkyxMediaStreamStatisticsAnalyser analyser;
  for (auto _ : state) {
    bool ok = analyser.ProcessLogEntries(entries.data(), static_cast<int32_t>(entries.size()), 48000, 4, nullptr, 1e9);
    benchmark::DoNotOptimize(ok);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ProcessLogEntries)->Arg(250)->Arg(625);

// The anchor: the least-squares line of the same columns with plain sums.
void BM_PlainTwoPassFit_Anchor(benchmark::State& state) {
  const auto entries = Entries(static_cast<int32_t>(state.range(0)));
  std::vector<double> x;
  std::vector<double> y;
  for (const auto& e : entries) {
    x.push_back(static_cast<double>(e.Position));
    y.push_back(static_cast<double>(e.TimeStamp_PC_After));
  }
  const size_t n = x.size();
  for (auto _ : state) {
    benchmark::DoNotOptimize(x.data());
    benchmark::DoNotOptimize(y.data());
    double sx = 0.0;
    double sy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      sx += x[i];
      sy += y[i];
    }
    const double mx = sx / static_cast<double>(n);
    const double my = sy / static_cast<double>(n);
    double sxx = 0.0;
    double sxy = 0.0;
    for (size_t i = 0; i < n; ++i) {
      const double dx = x[i] - mx;
      sxx += dx * dx;
      sxy += dx * (y[i] - my);
    }
    const double k = sxy / sxx;
    const double y0 = my - k * mx;
    benchmark::DoNotOptimize(k);
    benchmark::DoNotOptimize(y0);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PlainTwoPassFit_Anchor)->Arg(250)->Arg(625);

}  // namespace
