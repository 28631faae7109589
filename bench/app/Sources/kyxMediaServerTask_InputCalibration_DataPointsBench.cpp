// The transfer-function spectrum of the input calibration's sine-sweep
// stage: TransferFunctionDataPointsCalculateAt on one sweep period at 48 kHz
// (the period the stage plays, 32768 samples) and its response through a
// second-order low-pass at 20 kHz, delayed by 123 samples at -6 dB. Both
// FFTs of the zero-padded vectors, the complex quotient, its level in dB and
// its phase in degrees, into a data line. bench/app/Sources/datapoints_numpy_bench.py
// runs this with JSON output and times numpy's rfft of the same two vectors,
// the division, magnitude and phase beside it (the vectors are written to
// KYX_BENCH_DUMP_DIR when that is set).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "bench/kyxBenchDump.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "tests/app/Sources/kyxMeasurement_TransferFunctionTestSupport.h"

namespace kyx {
namespace spectrum_bench {

constexpr int32_t CRate = 48000;
constexpr int32_t CDelay = 123;

void BM_TransferFunctionDataPoints_SineSweep(benchmark::State& state) {
  std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
  auto* generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner.get());
  GeneratorSignalSetup(generator, gsSineSweep, 1.0, 0.0, CRate, true);
  const std::vector<double> stimulus = StimulusVectorGet(generator)->ToArray();
  const std::vector<double> response = test::TransferFunctionPeriodicResponse(
      stimulus, test::CTransferFunctionLowPassB, test::CTransferFunctionLowPassA, CDelay, 0.5);
  BenchVectorDump("sweep_stimulus", stimulus);
  BenchVectorDump("sweep_response", response);
  const auto stimulusSlot = test::TransferFunctionSlotOf(stimulus);
  const auto responseSlot = test::TransferFunctionSlotOf(response);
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
BENCHMARK(BM_TransferFunctionDataPoints_SineSweep)->Unit(benchmark::kMicrosecond)->MinWarmUpTime(0.5);

}  // namespace spectrum_bench
}  // namespace kyx
