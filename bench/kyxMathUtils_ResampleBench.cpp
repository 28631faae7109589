// 10 s of audio from 44.1 kHz to 48 kHz (441,000 samples in, 480,000 out):
// the bare polyphase engine with the designed filter (20,481 coefficients,
// 129 per phase), and the whole operator through the expression layer. The
// yardstick is scipy.signal.resample_poly on the same signal, timed by
// tests/reference/time_resample_poly.py, once with its own default filter
// (3,201 coefficients, 21 per phase) and once with this filter.
//
// 1 s of audio from 11025 Hz to 384000 Hz and back (reduced factors 147 and
// 5120) takes the path for factors beyond the polyphase filters, which
// evaluates the same filter at each output time; its yardstick is the
// largest polyphase pair at that lower rate, 11025 Hz and 192000 Hz (147 and
// 2560), measured per output sample.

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

// One second at AFrom resampled to ATo, a new signal expression per run;
// the time per output sample goes to the counter "ns_per_output".
void ResampleOneSecond(benchmark::State& state, int32_t AFrom, int32_t ATo) {
  std::vector<double> samples(static_cast<size_t>(AFrom));
  for (size_t i = 0; i < samples.size(); ++i)
    samples[i] = std::sin(2 * M_PI * 1000 * static_cast<double>(i) / AFrom);
  IRef<IkyxVectorOfDouble> x = TkyxVectorOfDouble::CoCreate(samples);
  for (auto _ : state) {
    IRef<IkyxExpression_VectorOfDouble> signal = TkyxExpression_VectorOfDouble::Assign("x", x);
    IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(signal, AFrom, ATo);
    benchmark::DoNotOptimize(y->ValueGet().get());
    state.PauseTiming();
    y.reset();
    signal.reset();
    state.ResumeTiming();
  }
  state.counters["ns_per_output"] = benchmark::Counter(static_cast<double>(ATo) * 1e-9,
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

void BM_Resample_11k025_192k_Polyphase(benchmark::State& state) { ResampleOneSecond(state, 11025, 192000); }
BENCHMARK(BM_Resample_11k025_192k_Polyphase)->Unit(benchmark::kMillisecond);
void BM_Resample_11k025_384k_Sinc(benchmark::State& state) { ResampleOneSecond(state, 11025, 384000); }
BENCHMARK(BM_Resample_11k025_384k_Sinc)->Unit(benchmark::kMillisecond);
void BM_Resample_192k_11k025_Polyphase(benchmark::State& state) { ResampleOneSecond(state, 192000, 11025); }
BENCHMARK(BM_Resample_192k_11k025_Polyphase)->Unit(benchmark::kMillisecond);
void BM_Resample_384k_11k025_Sinc(benchmark::State& state) { ResampleOneSecond(state, 384000, 11025); }
BENCHMARK(BM_Resample_384k_11k025_Sinc)->Unit(benchmark::kMillisecond);

}  // namespace
