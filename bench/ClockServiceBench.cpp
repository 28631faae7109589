// What a reading of the time costs through the clock service, against the
// system counter it wraps (the anchor).
#include <benchmark/benchmark.h>

#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace {

void BM_QueryPerformanceCounter(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(QueryPerformanceCounter());
}
BENCHMARK(BM_QueryPerformanceCounter);

void BM_ClockServiceCounter(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(ClockServiceGet()->PerformanceCounter());
}
BENCHMARK(BM_ClockServiceCounter);

void BM_TimeCounterQueryTickCount(benchmark::State& AState) {
  TkyxTimeCounterClass counter = TkyxTimeCounter_PerformanceCounter::ClassRef();
  for (auto _ : AState) benchmark::DoNotOptimize(counter->QueryTickCount());
}
BENCHMARK(BM_TimeCounterQueryTickCount);

void BM_ProcessClockGetCurrentTime(benchmark::State& AState) {
  for (auto _ : AState) benchmark::DoNotOptimize(TkyxHighResolutionTimeProvider::GetCurrentTime().Value);
}
BENCHMARK(BM_ProcessClockGetCurrentTime);

// A signalled event with a time limit: the wait takes an alarm first.
void BM_EventWaitWithTimeLimit(benchmark::State& AState) {
  TEvent event(true, true);
  for (auto _ : AState) benchmark::DoNotOptimize(event.WaitFor(1000));
}
BENCHMARK(BM_EventWaitWithTimeLimit);

void BM_EventWaitWithoutTimeLimit(benchmark::State& AState) {
  TEvent event(true, true);
  for (auto _ : AState) benchmark::DoNotOptimize(event.WaitFor(INFINITE));
}
BENCHMARK(BM_EventWaitWithoutTimeLimit);

}  // namespace
}  // namespace kyx
