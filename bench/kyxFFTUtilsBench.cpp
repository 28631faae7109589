// The forward real FFT of the analysis path (N real samples to N/2+1 bins)
// for N = 2^10 .. 2^17, beside FFTW 3's real-to-complex transform planned
// with FFTW_ESTIMATE and with FFTW_MEASURE when FFTW is available. Each of
// the program's runs also carries the counters ratio_estimate and
// ratio_measure: its time per transform divided by FFTW's for the same size,
// timed in the same process right before.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <random>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxFFTUtils.h"

#ifdef KYX_BENCH_HAVE_FFTW3
#include <fftw3.h>
#endif

namespace {

using kyx::TkyxComplexRecord;
using kyx::TkyxTransform_FFTr;

std::vector<double> Signal(int64_t n) {
  std::mt19937_64 rng(12345);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> x(static_cast<size_t>(n));
  for (double& v : x) v = dist(rng);
  return x;
}

#ifdef KYX_BENCH_HAVE_FFTW3
// One FFTW real-to-complex plan with its own arrays.
class TFFTWPlan {
public:
  TFFTWPlan(int n, unsigned flags) : FN(n) {
    FIn = fftw_alloc_real(size_t(n));
    FOut = fftw_alloc_complex(size_t(n / 2 + 1));
    FPlan = fftw_plan_dft_r2c_1d(n, FIn, FOut, flags);  // planning may overwrite the arrays
    const std::vector<double> x = Signal(n);
    for (int i = 0; i < n; ++i) FIn[i] = x[size_t(i)];
  }
  ~TFFTWPlan() {
    fftw_destroy_plan(FPlan);
    fftw_free(FIn);
    fftw_free(FOut);
  }
  TFFTWPlan(const TFFTWPlan&) = delete;
  TFFTWPlan& operator=(const TFFTWPlan&) = delete;

  void Execute() { fftw_execute(FPlan); }
  const fftw_complex* Out() const { return FOut; }

  // Seconds per transform, taken over at least 0.2 s.
  double SecondsPerTransform() {
    Execute();
    using clock = std::chrono::steady_clock;
    int64_t reps = 0;
    const auto start = clock::now();
    auto now = start;
    while (now - start < std::chrono::milliseconds(200)) {
      for (int i = 0; i < 16; ++i) Execute();
      reps += 16;
      now = clock::now();
    }
    return std::chrono::duration<double>(now - start).count() / double(reps);
  }

private:
  int FN;
  double* FIn;
  fftw_complex* FOut;
  fftw_plan FPlan;
};

void BM_FFTW_r2c(benchmark::State& state, unsigned flags) {
  const int n = int(state.range(0));
  TFFTWPlan plan(n, flags);
  for (auto _ : state) {
    plan.Execute();
    benchmark::DoNotOptimize(plan.Out());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * n);
}
void BM_FFTW_r2c_Estimate(benchmark::State& state) { BM_FFTW_r2c(state, FFTW_ESTIMATE); }
void BM_FFTW_r2c_Measure(benchmark::State& state) { BM_FFTW_r2c(state, FFTW_MEASURE); }
BENCHMARK(BM_FFTW_r2c_Estimate)->RangeMultiplier(2)->Range(1 << 10, 1 << 17);
BENCHMARK(BM_FFTW_r2c_Measure)->RangeMultiplier(2)->Range(1 << 10, 1 << 17);
#endif

void BM_FFTr_Process(benchmark::State& state) {
  const int32_t n = int32_t(state.range(0));
  const std::vector<double> x = Signal(n);
  std::vector<TkyxComplexRecord> X(static_cast<size_t>(n / 2 + 1));
  TkyxTransform_FFTr fft(n, 1, 1);
#ifdef KYX_BENCH_HAVE_FFTW3
  double estimate = 0, measure = 0, maxDifference = 0;
  {
    TFFTWPlan planE(n, FFTW_ESTIMATE);
    estimate = planE.SecondsPerTransform();
    TFFTWPlan planM(n, FFTW_MEASURE);
    measure = planM.SecondsPerTransform();
    // The two transforms must agree, or the comparison means nothing.
    fft.Process(n, x.data(), X.data(), n / 2 + 1, 0);
    double peak = 0;
    for (int32_t k = 0; k <= n / 2; ++k) {
      peak = std::max(peak, std::hypot(planM.Out()[k][0], planM.Out()[k][1]));
      maxDifference = std::max(maxDifference, std::hypot(X[size_t(k)].Re - planM.Out()[k][0],
                                                         X[size_t(k)].Im - planM.Out()[k][1]));
    }
    maxDifference /= peak;
  }
#endif
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : state) {
    fft.Process(n, x.data(), X.data(), n / 2 + 1, 0);
    benchmark::DoNotOptimize(X.data());
    benchmark::ClobberMemory();
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  state.SetItemsProcessed(state.iterations() * n);
#ifdef KYX_BENCH_HAVE_FFTW3
  const double own = seconds / double(state.iterations());
  state.counters["ratio_estimate"] = own / estimate;
  state.counters["ratio_measure"] = own / measure;
  state.counters["rel_diff"] = maxDifference;
#else
  (void)seconds;
#endif
}
BENCHMARK(BM_FFTr_Process)->RangeMultiplier(2)->Range(1 << 10, 1 << 17);

}  // namespace
