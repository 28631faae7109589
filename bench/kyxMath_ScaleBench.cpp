// Scaling a spectrum of 64k magnitudes to decibels through the scale object
// against a plain loop over the same data: the buffer operation should cost
// no more than about twice the plain loop (one virtual call per buffer, the
// floor test per element).

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/Math/kyxMath_Scale.h"

namespace {

constexpr int32_t kCount = 65536;

const std::vector<double>& Magnitudes() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(123);
    std::uniform_real_distribution<double> exponent(-12.0, 1.0);
    std::vector<double> s(kCount);
    for (double& x : s) x = std::pow(10.0, exponent(rng));
    return s;
  }();
  return v;
}

void BM_Scale_dB_by_Twenty_64k(benchmark::State& state) {
  const std::vector<double>& source = Magnitudes();
  std::vector<double> dest(source.size());
  kyx::IRef<kyx::IkyxScaleFunc> scale = kyx::TkyxScaleFunc::dB_by_Twenty();
  for (auto _ : state) {
    scale->Scale(source.data(), dest.data(), kCount);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Scale_dB_by_Twenty_64k);

// The reference: the textbook formula in a plain loop, without floor.
void BM_PlainLoop_20log10_64k(benchmark::State& state) {
  const std::vector<double>& source = Magnitudes();
  std::vector<double> dest(source.size());
  for (auto _ : state) {
    for (int32_t i = 0; i < kCount; ++i) dest[i] = 20.0 * std::log10(source[i]);
    benchmark::DoNotOptimize(dest.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainLoop_20log10_64k);

void BM_Scale_dB_by_Twenty_InPlace_r4_64k(benchmark::State& state) {
  const std::vector<double>& source = Magnitudes();
  std::vector<float> values(source.begin(), source.end());
  const std::vector<float> original = values;
  kyx::IRef<kyx::IkyxScaleFunc> scale = kyx::TkyxScaleFunc::dB_by_Twenty();
  for (auto _ : state) {
    state.PauseTiming();
    values = original;
    state.ResumeTiming();
    scale->Scale_r4(values.data(), kCount);
    benchmark::DoNotOptimize(values.data());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Scale_dB_by_Twenty_InPlace_r4_64k);

}  // namespace
