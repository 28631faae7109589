// The 1/3-octave magnitude smoothing of a data-series link, 32 768 bins of a
// 65 536-point FFT at 48 kHz, through the transform component's Apply (the
// road of every update: processor lookup in the cache, the processor's pass,
// the transformed slot's stamp), against a plain running sum over the same
// 32 768 values, both timed in the same iterations:
//   smoothing_us, running_sum_us: mean time of each per update;
//   ratio: smoothing over running sum; target: at most 8;
//   allocations: calls of operator new during the updates after the first
//     (the first builds the processor and the transformed slot); target: 0.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "lib/Graph/kyxGraphData_Transform.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

constexpr int32_t CTransformBenchBins = 32768;

using TMagnitudeFFT = TkyxTransformProcessorT<TkyxTransformParams_SmoothingByOctaves,
                                              TkyxTransform_SmoothingByOctaves_Init_FFT,
                                              TkyxTransform_SmoothingByOctaves_Process_Magnitude__dB>;

// The plain anchor: an uncompensated running sum, kept where the compiler
// cannot drop it.
void PlainRunningSum(const double* AValues, double* AResult, int32_t ACount) {
  double sum = 0;
  for (int32_t i = 0; i < ACount; ++i) {
    sum += AValues[i];
    AResult[i] = sum;
  }
  benchmark::DoNotOptimize(AResult);
  benchmark::ClobberMemory();
}

void BM_GraphDataTransform_Smoothing(benchmark::State& AState) {
  std::vector<double> f(CTransformBenchBins);
  for (int32_t i = 0; i < CTransformBenchBins; ++i) f[size_t(i)] = i * (48000.0 / 65536.0);
  const IRef<IkyxVectorOfDouble> arg = TkyxVectorOfDouble::CoCreate(f);

  TkyxDataSlotVectorOfDouble* data = Create<TkyxDataSlotVectorOfDouble>(CTransformBenchBins);
  TkyxDataSlotVectorOfDouble* transformed = nullptr;
  std::mt19937_64 random(44);
  std::uniform_real_distribution<double> level(-60.0, 0.0);
  for (int32_t i = 0; i < CTransformBenchBins; ++i) data->Buffer->PDataGet()[i] = level(random);
  std::vector<double> sums(CTransformBenchBins);

  std::unique_ptr<TkyxGraphDataSource_DataSeries_SmoothingByOctaves> transform(
      Create<TkyxGraphDataSource_DataSeries_SmoothingByOctaves>(nullptr));
  transform->OnProcessorCreateSet(&TMagnitudeFFT::ProcessorCreate);
  transform->Points_per_OctSet(3);
  transform->ActiveSet(true);

  int64_t stamp = 1;
  data->Updated(stamp);
  TkyxGraphDataSource_DataSeries_Transform::Apply(transform.get(), arg, data, transformed);
  if (transformed == nullptr || transformed->TSUpdated() != stamp) {
    AState.SkipWithError("the first update was not transformed");
    delete data;
    return;
  }

  using TClock = std::chrono::steady_clock;
  TClock::duration smoothing{}, runningSum{};
  test::TAllocationGuard guard;
  for (auto _ : AState) {
    data->Updated(++stamp);
    const auto t0 = TClock::now();
    IRef<IkyxVectorOfDouble> shown =
        TkyxGraphDataSource_DataSeries_Transform::Apply(transform.get(), arg, data, transformed);
    const auto t1 = TClock::now();
    PlainRunningSum(data->Buffer->PDataGet(), sums.data(), CTransformBenchBins);
    const auto t2 = TClock::now();
    benchmark::DoNotOptimize(shown.get());
    smoothing += t1 - t0;
    runningSum += t2 - t1;
  }
  const int64_t allocations = guard.Allocations();
  const double n = double(std::max<int64_t>(AState.iterations(), 1));
  const double smoothingUs = std::chrono::duration<double, std::micro>(smoothing).count() / n;
  const double runningSumUs = std::chrono::duration<double, std::micro>(runningSum).count() / n;
  AState.counters["smoothing_us"] = smoothingUs;
  AState.counters["running_sum_us"] = runningSumUs;
  AState.counters["ratio"] = runningSumUs > 0 ? smoothingUs / runningSumUs : 0.0;
  AState.counters["allocations"] = double(allocations);
  if (transformed->TSUpdated() != stamp) AState.SkipWithError("an update was not transformed");
  delete transformed;
  delete data;
}
BENCHMARK(BM_GraphDataTransform_Smoothing)
    ->Name("BM_GraphDataTransform_Smoothing/third_octave/32768bins")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kyx

BENCHMARK_MAIN();
