// The cost of a compensated (Kahan) addition against a plain one, and of one
// sample through the deviation calculator.

#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#include "lib/Math/kyxMath_Func.h"

namespace {

using kyx::TkyxDeviationCalculator;
using kyx::TkyxSum_Compensated;

const std::vector<double>& Samples() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(99);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> s(4096);
    for (double& x : s) x = dist(rng);
    return s;
  }();
  return v;
}

// Items are additions. The loop carries its dependency through the sum, so
// this is the latency of one step, which is what a running sum pays.
void BM_Sum_Compensated_Add(benchmark::State& state) {
  const std::vector<double>& s = Samples();
  for (auto _ : state) {
    TkyxSum_Compensated sum = 0.0;
    for (double x : s) sum = sum + x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_Sum_Compensated_Add);

void BM_Sum_Plain_Add(benchmark::State& state) {
  const std::vector<double>& s = Samples();
  for (auto _ : state) {
    double sum = 0.0;
    for (double x : s) sum += x;
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_Sum_Plain_Add);

void BM_Sum_Compensated_AddSum(benchmark::State& state) {
  const std::vector<double>& s = Samples();
  for (auto _ : state) {
    TkyxSum_Compensated sum = 0.0;
    for (double x : s) sum = sum + TkyxSum_Compensated(x);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_Sum_Compensated_AddSum);

// Items are samples (two compensated additions and a count each).
void BM_DeviationCalculator_Add(benchmark::State& state) {
  const std::vector<double>& s = Samples();
  for (auto _ : state) {
    TkyxDeviationCalculator calc;
    for (double x : s) calc.Add(x);
    benchmark::DoNotOptimize(calc);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(s.size()));
}
BENCHMARK(BM_DeviationCalculator_Add);

}  // namespace
