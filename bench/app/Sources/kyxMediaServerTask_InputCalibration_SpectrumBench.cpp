// The transfer-function spectrum of the input calibration's sine-sweep
// stage: TransferFunctionDataPointsCalculateAt on one sweep period at 48 kHz
// (the period the stage plays, 32768 samples) and its response through a
// second-order low-pass at 20 kHz, delayed by 123 samples at -6 dB. Both
// FFTs of the zero-padded vectors, the complex quotient, its level in dB and
// its phase in degrees, into a data line. bench/app/Sources/spectrum_numpy_bench.py
// runs this with JSON output and times numpy's rfft of the same two vectors,
// the division, magnitude and phase beside it (the vectors are written to
// KYX_BENCH_DUMP_DIR when that is set).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"

namespace kyx {
namespace spectrum_bench {

constexpr int32_t CRate = 48000;
constexpr int32_t CDelay = 123;

// Writes AValues as raw doubles to $KYX_BENCH_DUMP_DIR/AName.f64.
void Dump(const char* AName, const std::vector<double>& AValues) {
  const char* dir = std::getenv("KYX_BENCH_DUMP_DIR");
  if (dir == nullptr) return;
  std::ofstream(std::string(dir) + "/" + AName + ".f64", std::ios::binary)
      .write(reinterpret_cast<const char*>(AValues.data()), std::streamsize(AValues.size() * sizeof(double)));
}

std::unique_ptr<TkyxDataSlotVectorOfDouble> SlotOf(const std::vector<double>& AValues) {
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(
      Create<TkyxDataSlotVectorOfDouble>(static_cast<int32_t>(AValues.size())));
  std::copy(AValues.begin(), AValues.end(), slot->Buffer->PDataGet());
  slot->Updated(static_cast<int64_t>(AValues.size()));
  return slot;
}

// The period played periodically through the Butterworth low-pass at 20 kHz
// (48 kHz), delayed circularly and at half the amplitude.
std::vector<double> ResponseOf(const std::vector<double>& AStimulus) {
  const double b[3] = {0.6893061687675816, 1.378612337535163, 0.6893061687675816};
  const double a[3] = {1.0, 1.2796324249978088, 0.47759225007251704};
  const size_t n = AStimulus.size();
  std::vector<double> y(n);
  double x1 = 0, x2 = 0, y1 = 0, y2 = 0;
  for (int pass = 0; pass < 3; ++pass)
    for (size_t i = 0; i < n; ++i) {
      const double x0 = AStimulus[i];
      const double y0 = b[0] * x0 + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
      x2 = x1;
      x1 = x0;
      y2 = y1;
      y1 = y0;
      y[(i + CDelay) % n] = 0.5 * y0;
    }
  return y;
}

void BM_TransferFunctionSpectrum_SineSweep(benchmark::State& state) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  auto* generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner.get());
  GeneratorSignalSetup(generator, gsSineSweep, 1.0, 0.0, CRate, true);
  const std::vector<double> stimulus = StimulusVectorGet(generator)->ToArray();
  const std::vector<double> response = ResponseOf(stimulus);
  Dump("sweep_stimulus", stimulus);
  Dump("sweep_response", response);
  const auto stimulusSlot = SlotOf(stimulus);
  const auto responseSlot = SlotOf(response);
  std::unique_ptr<TDataLine_ElectronicsSignalSpectrum> line(Create<TDataLine_ElectronicsSignalSpectrum>(nullptr));
  for (auto _ : state) {
    TkyxMediaServerTask_InputCalibration::TransferFunctionDataPointsCalculateAt(
        CRate, gsSineSweep, stimulusSlot.get(), CRate, responseSlot.get(), line.get());
    benchmark::DoNotOptimize(line->DataPointsGet()->DimensionGet());
  }
  const int32_t points = line->DataPointsGet()->DimensionGet();
  if (points != static_cast<int32_t>(stimulus.size() / 2 + 1)) state.SkipWithError("unexpected spectrum length");
  state.counters["N"] = double(stimulus.size());
  state.counters["points"] = double(points);
}
// The warm-up lets the heap grow to what a computation takes, as numpy's
// timing (bench/benchmark_medians.py) lets its first calls pass untimed.
BENCHMARK(BM_TransferFunctionSpectrum_SineSweep)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

}  // namespace spectrum_bench
}  // namespace kyx
