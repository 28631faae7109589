// 10 s of audio from 44.1 kHz to 48 kHz (441,000 samples in, 480,000 out):
// the bare polyphase engine with the designed filter (20,481 coefficients,
// 129 per phase), and the whole operator through the expression layer. The
// yardstick is scipy.signal.resample_poly on the same signal, timed by
// tests/reference/time_resample_poly.py, once with its own default filter
// (3,201 coefficients, 21 per phase) and once with this filter.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "lib/Math/kyxMathUtils_Resample.h"

namespace {

using namespace kyx;

constexpr int32_t CRateFrom = 44100;
constexpr int32_t CRateTo = 48000;
constexpr int32_t CSamples = 10 * CRateFrom;

// The signal of the Python timing script: two tones.
std::vector<double> Signal() {
  std::vector<double> x(CSamples);
  for (int32_t i = 0; i < CSamples; ++i) {
    const double t = static_cast<double>(i) / CRateFrom;
    x[size_t(i)] = std::sin(2 * M_PI * 1000 * t) + 0.5 * std::cos(2 * M_PI * 5000 * t + 0.3);
  }
  return x;
}

void BM_Resample_44k1_48k_Engine(benchmark::State& state) {
  const std::vector<double> x = Signal();
  const std::vector<double> h = ResamplePolyphaseFilterCreate(160, 147, 128)->ValueGet()->ToArray();
  std::vector<double> out;
  for (auto _ : state) {
    Resampler r(160, 147, h.data(), static_cast<int32_t>(h.size()));
    out.resize(static_cast<size_t>(r.neededOutCount(CSamples)));
    benchmark::DoNotOptimize(r.apply(x.data(), CSamples, out.data(), static_cast<int32_t>(out.size())));
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["outputs"] = static_cast<double>(out.size());
}
BENCHMARK(BM_Resample_44k1_48k_Engine)->Unit(benchmark::kMillisecond);

// A new signal expression per run, so the value is computed every time; the
// filter's expression is the same every run and comes from the cache, as it
// does in the program after the first resampling of a rate pair.
void BM_Resample_44k1_48k_Expression(benchmark::State& state) {
  IRef<IkyxVectorOfDouble> x = TkyxVectorOfDouble::CoCreate(Signal());
  for (auto _ : state) {
    IRef<IkyxExpression_VectorOfDouble> signal = TkyxExpression_VectorOfDouble::Assign("x", x);
    IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(signal, CRateFrom, CRateTo);
    benchmark::DoNotOptimize(y->ValueGet().get());
    state.PauseTiming();
    y.reset();
    signal.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_Resample_44k1_48k_Expression)->Unit(benchmark::kMillisecond);

}  // namespace
