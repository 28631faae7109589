// The per-tone spectrum of one 48 kHz period of a multitone (30720 samples,
// a 65536-point FFT, 406 tones): the first request, which extends, windows
// and transforms the period and reduces the spectrum tone by tone, and a
// repeated request for the same signal, which builds the same formula again
// and finds every value in the expression cache.

#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_ZUQ.h"

namespace {

using namespace kyx;

std::vector<double> Period() {
  std::vector<double> x(30720, 0.0);
  for (uint32_t bin : ZUQ_BMH_ToneBins48k()) {
    const double m = std::round(bin * 15.0 / 32.0);
    for (size_t n = 0; n < x.size(); ++n) x[n] += std::cos(2.0 * std::numbers::pi * m * double(n) / 30720.0 + bin);
  }
  return x;
}

void DropCache() {
  while (TkyxExpression_OperatorImpl::CacheCleanupForce()) {
  }
}

void BM_ZUQ_SpectrumOf_FirstCall(benchmark::State& state) {
  IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  bmh->FFTBinIndicesGet();
  const IRef<IkyxVectorOfDouble> period = TkyxVectorOfDouble::CoCreate(Period());
  for (auto _ : state) {
    // A new assignment each run: nothing of it is in the cache.
    TkyxMath::tDouble::tVector signal(TkyxExpression_VectorOfDouble::Assign("x", period));
    TkyxMath::tComplex::tVector tones = bmh->SpectrumOf(signal);
    benchmark::DoNotOptimize(tones.Value().get());
    state.PauseTiming();
    tones = TkyxMath::tComplex::tVector();
    signal = TkyxMath::tDouble::tVector();
    DropCache();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ZUQ_SpectrumOf_FirstCall)->Unit(benchmark::kMillisecond);

void BM_ZUQ_SpectrumOf_Cached(benchmark::State& state) {
  IRef<TkyxMath::tZUQ::iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  const TkyxMath::tDouble::tVector signal(
      TkyxExpression_VectorOfDouble::Assign("x", TkyxVectorOfDouble::CoCreate(Period())));
  // Held, so that its values stay referenced in the cache.
  const TkyxMath::tComplex::tVector first = bmh->SpectrumOf(signal);
  first.Value();
  for (auto _ : state) {
    TkyxMath::tComplex::tVector tones = bmh->SpectrumOf(signal);
    benchmark::DoNotOptimize(tones.Value().get());
  }
}
BENCHMARK(BM_ZUQ_SpectrumOf_Cached)->Unit(benchmark::kMicrosecond);

}  // namespace
