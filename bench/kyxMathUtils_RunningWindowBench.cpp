// Per-sample cost of the running-window trackers as the analysis streams run
// them: blocks of 480 samples through ProcessFrame into a bound frame. Window
// lengths span 64 samples to one second at 48 kHz. The peak, mean and RMS
// trackers' cost per sample is constant; the running regression walks its
// window twice per sample (O(W)), so it is measured on the short windows its
// callers use. The anchor of the peak tracker is the plain loop that scans
// the last W samples for every output (BM_RunningWindow_MaxAbs_PlainLoop),
// measured in the same run.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "lib/Math/kyxMathUtils_RunningWindow.h"

namespace {

using namespace kyx;

constexpr int32_t CBlock = 480;

// Several seconds of a noisy signal whose level changes slowly, so that the
// peak moves the way it does on real recordings: the cached maximum is
// sometimes kept and sometimes looked up again.
std::vector<double> Signal() {
  std::mt19937_64 rng(4711);
  std::normal_distribution<double> noise(0.0, 1.0);
  std::vector<double> v(size_t(1) << 18);
  for (size_t i = 0; i < v.size(); ++i) v[i] = noise(rng) * (1.0 + 0.8 * std::sin(static_cast<double>(i) * 1e-4));
  return v;
}

template <class TCalc, class TBind>
void RunFrames(benchmark::State& state, TCalc& ACalc, TBind ABind) {
  const std::vector<double> signal = Signal();
  std::vector<double> out(CBlock);
  size_t offset = 0;
  for (auto _ : state) {
    ABind(ACalc, out.data());
    ACalc.ProcessFrame(signal.data() + offset, CBlock);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    offset += CBlock;
    if (offset + CBlock > signal.size()) offset = 0;
  }
  state.SetItemsProcessed(state.iterations() * CBlock);
}

// One item is one sample.
void BM_RunningWindow_MaxAbs(benchmark::State& state) {
  auto calc = TkyxMaxAbs_RunningWindow_Calculator_R8::Create(static_cast<int32_t>(state.range(0)), nullptr, 0);
  RunFrames(state, calc, [](auto& c, double* f) { c.MaxAbs.BindFrame(f); });
}
BENCHMARK(BM_RunningWindow_MaxAbs)->Arg(64)->Arg(4800)->Arg(48000)->Arg(-1);

// The same maxima from a scan of the window for every sample.
void BM_RunningWindow_MaxAbs_PlainLoop(benchmark::State& state) {
  const std::vector<double> signal = Signal();
  const size_t w = size_t(state.range(0));
  std::vector<double> out(CBlock);
  size_t offset = w;
  for (auto _ : state) {
    for (size_t i = 0; i < size_t(CBlock); ++i) {
      const double* window = signal.data() + offset + i + 1 - w;
      double m = 0.0;
      for (size_t j = 0; j < w; ++j) m = std::max(m, std::fabs(window[j]));
      out[i] = m;
    }
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
    offset += CBlock;
    if (offset + CBlock > signal.size()) offset = w;
  }
  state.SetItemsProcessed(state.iterations() * CBlock);
}
BENCHMARK(BM_RunningWindow_MaxAbs_PlainLoop)->Arg(64);

void BM_RunningWindow_Mean(benchmark::State& state) {
  auto calc = TkyxMean_RunningWindow_Calculator::Create(static_cast<int32_t>(state.range(0)), nullptr, 0);
  RunFrames(state, calc, [](auto& c, double* f) { c.Mean.BindFrame(f); });
}
BENCHMARK(BM_RunningWindow_Mean)->Arg(64)->Arg(48000)->Arg(-1);

void BM_RunningWindow_RMS(benchmark::State& state) {
  auto calc = TkyxRMS_RunningWindow_Calculator::Create(static_cast<int32_t>(state.range(0)), nullptr, 0);
  RunFrames(state, calc, [](auto& c, double* f) { c.RMS.BindFrame(f); });
}
BENCHMARK(BM_RunningWindow_RMS)->Arg(64)->Arg(48000);

void BM_RunningWindow_LinearRegression(benchmark::State& state) {
  auto calc =
      TkyxLinearRegression_LinSpace_RunningWindow_Calculator::Create(static_cast<int32_t>(state.range(0)), nullptr, 0);
  RunFrames(state, calc, [](auto& c, double* f) { c.Out_K.BindFrame(f); });
}
BENCHMARK(BM_RunningWindow_LinearRegression)->Arg(4)->Arg(64);

}  // namespace
