// The user-interface thread's cost of a periodic measurement task, per
// flush, as a share of the buffer period: the task of kyx-measure (a ZUQ
// multitone at 48 kHz, 8 periods, one acquisition per period correlated
// with one stimulus period) runs on the measurement rig, which flushes the
// processor once per buffer (64 ms, 3072 frames) and measures the main
// thread's processor time of every step: the events the task and its
// activity handle, the calls served, the timers (the processor's flush with
// the correlation, the status and refresh timers). One iteration is one
// whole run; the counters are
//   flush_mean_pct   the mean cost per flush, in % of the buffer period
//   flush_max_pct    the dearest flush (one with a correlation), in %
//   flushes          flushes (steps) per run.
// The manual time of an iteration is the main thread's processor time of
// the run's steps.
//
// Run: taskset -c 4-7 bench_rig_measure --benchmark_repetitions=5 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"

namespace {

using namespace kyx;

void RigMeasureBench_FlushCost(benchmark::State& AState) {
  static const bool registered = [] {
    kyxSources_Register();
    kyxMediaServerVCL_Register();
    return true;
  }();
  (void)registered;
  double mean = 0, max = 0, flushes = 0;
  int64_t runs = 0;
  for (auto _ : AState) {
    TkyxRigMeasure rig;
    TkyxRigMeasurePeriodicSetup setup;
    const TkyxRigMeasurePeriodicResult result = kyxRigMeasure_PeriodicRun(rig, setup);
    if (result.Status != "done") {
      AState.SkipWithError("the measurement did not end done");
      break;
    }
    const TkyxRigMeasure::TMainThreadCost& cost = rig.MainThreadCostGet();
    const double period__ns = rig.BufferFramesGet() * 1e9 / rig.SetupGet().Rate;
    mean += double(cost.Total__ns) / double(cost.Steps) / period__ns * 100;
    max = std::max(max, double(cost.Max__ns) / period__ns * 100);
    flushes += double(cost.Steps);
    ++runs;
    AState.SetIterationTime(double(cost.Total__ns) / 1e9);
  }
  if (runs > 0) {
    AState.counters["flush_mean_pct"] = mean / double(runs);
    AState.counters["flush_max_pct"] = max;
    AState.counters["flushes"] = flushes / double(runs);
  }
}
BENCHMARK(RigMeasureBench_FlushCost)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
