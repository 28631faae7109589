// Third-octave smoothing of a 32k-bin power spectrum, as the graph transform
// does it: a band map around every bin over the bin grid extended to the
// upper edge of the highest band, then the averaged difference of the
// spectrum's running sum over the bands (two reads per band, whatever its
// width). The map is built once per spectrum geometry and kept, so its cost
// and the per-spectrum cost are measured apart; the compensated sum, which
// touches every element of every band, is there for comparison.

#include <benchmark/benchmark.h>

#include <cmath>
#include <random>
#include <vector>

#include "lib/Math/kyxMath_Group.h"

namespace {

using kyx::TkyxExpression_Group_DiffAvg_VectorOfDouble;
using kyx::TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal;
using kyx::TkyxExpression_Group_Sum_VectorOfDouble;
using kyx::TkyxMapOfCardinalRecord;

constexpr uint32_t CBins = 32768;
constexpr double CBinWidth = 48000.0 / (2.0 * CBins);
constexpr double CStep = 1.0 / 3.0;
constexpr double CBase = 2.0;

struct TSpectrum {
  std::vector<double> Frequencies;  // bins 1 .. CBins (no DC)
  std::vector<double> Reference;    // the same grid up to the top band's upper edge
  std::vector<double> Power;
  std::vector<double> RunningSum;
  std::vector<TkyxMapOfCardinalRecord> Bands;
};

const TSpectrum& Spectrum() {
  static const TSpectrum s = [] {
    TSpectrum r;
    std::mt19937_64 rng(7);
    std::exponential_distribution<double> power(1.0);
    for (uint32_t k = 1; k <= CBins; ++k) {
      r.Frequencies.push_back(k * CBinWidth);
      r.Power.push_back(power(rng));
    }
    const double top = r.Frequencies.back() * std::pow(CBase, CStep / 2.0);
    for (uint32_t k = 1; k * CBinWidth <= top + CBinWidth; ++k) r.Reference.push_back(k * CBinWidth);
    double sum = 0.0;
    for (double p : r.Power) r.RunningSum.push_back(sum += p);
    r.Bands.resize(CBins);
    TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CalculateRef_Buffer(
        r.Frequencies.data(), r.Reference.data(), r.Bands.data(), CBins,
        static_cast<uint32_t>(r.Reference.size()), CStep, CBase);
    return r;
  }();
  return s;
}

// Items are bins: the map of every band of one spectrum geometry.
void BM_Group_ThirdOctave_BandMap_32k(benchmark::State& state) {
  const TSpectrum& s = Spectrum();
  std::vector<TkyxMapOfCardinalRecord> bands(CBins);
  for (auto _ : state) {
    TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CalculateRef_Buffer(
        s.Frequencies.data(), s.Reference.data(), bands.data(), CBins, static_cast<uint32_t>(s.Reference.size()),
        CStep, CBase);
    benchmark::DoNotOptimize(bands.data());
  }
  state.SetItemsProcessed(state.iterations() * CBins);
}
BENCHMARK(BM_Group_ThirdOctave_BandMap_32k)->Unit(benchmark::kMillisecond);

// Items are bins: smoothing one spectrum with a kept map (running sum and
// averaged difference).
void BM_Group_ThirdOctave_Smoothing_32k(benchmark::State& state) {
  const TSpectrum& s = Spectrum();
  std::vector<double> runningSum(CBins);
  std::vector<double> smoothed(CBins);
  for (auto _ : state) {
    double sum = 0.0;
    for (uint32_t k = 0; k < CBins; ++k) runningSum[k] = sum += s.Power[k];
    TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer(s.Bands.data(), runningSum.data(), smoothed.data(),
                                                                  CBins, CBins);
    benchmark::DoNotOptimize(smoothed.data());
  }
  state.SetItemsProcessed(state.iterations() * CBins);
}
BENCHMARK(BM_Group_ThirdOctave_Smoothing_32k)->Unit(benchmark::kMicrosecond);

// Items are bins: the same bands summed element by element.
void BM_Group_ThirdOctave_Sum_32k(benchmark::State& state) {
  const TSpectrum& s = Spectrum();
  std::vector<double> sums(CBins);
  for (auto _ : state) {
    TkyxExpression_Group_Sum_VectorOfDouble::Calculate_Buffer(s.Bands.data(), s.Power.data(), sums.data(), CBins,
                                                              CBins);
    benchmark::DoNotOptimize(sums.data());
  }
  state.SetItemsProcessed(state.iterations() * CBins);
}
BENCHMARK(BM_Group_ThirdOctave_Sum_32k)->Unit(benchmark::kMillisecond);

}  // namespace
