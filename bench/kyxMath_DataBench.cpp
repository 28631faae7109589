// The whole-vector peak scan of a 64k double vector (NaN-skipping, first
// index of ties), of the real part of a 64k complex vector (stride 16 bytes),
// and a plain std::minmax_element over the same doubles as the reference.
// The cache is cleared before every scan so that each iteration scans.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

#include "lib/Math/kyxMath_Data.h"

namespace {

using namespace kyx;

constexpr int32_t kCount = 65536;

const std::vector<double>& Samples() {
  static const std::vector<double> v = [] {
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> dist(-1.0, 1.0);
    std::vector<double> s(kCount);
    for (double& x : s) x = dist(rng);
    return s;
  }();
  return v;
}

void BM_PlainMinMax(benchmark::State& state) {
  const std::vector<double>& s = Samples();
  for (auto _ : state) {
    auto mm = std::minmax_element(s.begin(), s.end());
    benchmark::DoNotOptimize(mm);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_PlainMinMax);

void BM_VectorOfDouble_Peaks(benchmark::State& state) {
  const IRef<IkyxVectorOfDouble> v = TkyxVectorOfDouble::CoCreate(Samples());
  const IRef<IkyxVector_PeaksSupport> peaks = v.As<IkyxVector_PeaksSupport>();
  for (auto _ : state) {
    peaks->PeaksInvalidate();
    benchmark::DoNotOptimize(v->MaxGet());
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_VectorOfDouble_Peaks);

// The part view caches for good, so the uncached range scan is measured.
void BM_ComplexRealPart_PeaksCalculate(benchmark::State& state) {
  const IRef<IkyxVectorOfComplex> z = TkyxVectorOfComplex::CoCreate(Samples(), Samples());
  const IRef<IkyxVectorOfDouble> re = z->ReGet();
  TkyxVectorOfDoubleElementRecord min{}, max{};
  for (auto _ : state) {
    re->PeaksCalculate(min, max, 0, -1);
    benchmark::DoNotOptimize(max);
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_ComplexRealPart_PeaksCalculate);

}  // namespace
