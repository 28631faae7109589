// FFT_r of 65,536 points through the expression layer (a new assignment and
// FFT operator per run, the value computed and cached) against the bare
// transform of the same size writing into a buffer that is already there.
// The layer adds the operator's construction, its result allocation and a
// cache store; the transform itself comes from the operator's pool. Within
// 10 % of the bare transform is the aim.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"

namespace {

using namespace kyx;

constexpr int32_t CSize = 65536;

std::vector<double> Signal() {
  std::vector<double> x(CSize);
  for (int32_t i = 0; i < CSize; ++i) x[size_t(i)] = std::sin(0.01 * i) + 0.5 * std::cos(0.37 * i);
  return x;
}

void BM_FFTr_Bare(benchmark::State& state) {
  const std::vector<double> x = Signal();
  std::vector<TkyxComplexRecord> spectrum(CSize / 2 + 1);
  TkyxTransform_FFTr transform(CSize, 1, 1);
  for (auto _ : state) {
    transform.Process(CSize, x.data(), spectrum.data(), CSize / 2 + 1, 0);
    benchmark::DoNotOptimize(spectrum.data());
  }
}
BENCHMARK(BM_FFTr_Bare)->Unit(benchmark::kMicrosecond);

// A transform created for the one calculation: the cost the operator's pool
// of idle transforms saves.
void BM_FFTr_BareWithTransformPerRun(benchmark::State& state) {
  const std::vector<double> x = Signal();
  std::vector<TkyxComplexRecord> spectrum(CSize / 2 + 1);
  TkyxTransform_FFTr keepTables(CSize, 1, 1);  // the shared tables stay cached
  for (auto _ : state) {
    TkyxTransform_FFTr transform(CSize, 1, 1);
    transform.Process(CSize, x.data(), spectrum.data(), CSize / 2 + 1, 0);
    benchmark::DoNotOptimize(spectrum.data());
  }
}
BENCHMARK(BM_FFTr_BareWithTransformPerRun)->Unit(benchmark::kMicrosecond);

void BM_FFTr_Expression(benchmark::State& state) {
  IRef<IkyxVectorOfDouble> x = TkyxVectorOfDouble::CoCreate(Signal());
  TkyxTransform_FFTr keepTables(CSize, 1, 1);
  for (auto _ : state) {
    IRef<IkyxExpression_VectorOfDouble> frame = TkyxExpression_VectorOfDouble::Assign("x", x);
    IRef<IkyxExpression_VectorOfComplex> spectrum = TkyxExpression_FFT_VectorOfComplex::CoCreate(frame);
    benchmark::DoNotOptimize(spectrum->ValueGet().get());
    // Each run's value has an identity of its own and stays in the cache
    // until it is dropped. Dropped at once, the next run reuses the same
    // memory as the bare runs do; left to pile up, every run touches fresh
    // pages for its work buffer and result and the page faults (not the
    // expression layer) cost two to three times the transform.
    state.PauseTiming();
    spectrum.reset();
    frame.reset();
    TkyxExpression_OperatorImpl::ValueCacheReset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_FFTr_Expression)->Unit(benchmark::kMicrosecond);

}  // namespace
