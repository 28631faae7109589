// One Process of the delay tracker's correlator for a stimulus period of L
// samples (4800: 100 ms at 48 kHz; 65536), set up with circular extension
// as the measurement uses it: the response is written into the padded
// buffer, transformed, multiplied with the stimulus spectrum, transformed
// back and scanned for its peaks. bench/xcorr_vs_numpy.py runs this with
// JSON output and times numpy's rfft, product and irfft of the same vectors
// at the same transform size beside it.
//
// Stimulus and response are those of the reference script
// (tests/reference/make_xcorr.py): splitmix64 streams, the response the
// stimulus delayed by 123 samples with -20 dB of noise.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "tests/app/Sources/kyxMediaServerTask_RTA_Measurement_XCorrTestSignals.h"

namespace kyx {
namespace xcorr_bench {

using MediaServerTask_RTA_Measurement::_tXCorr;

constexpr uint64_t CStimulusSeed = 20261215;
constexpr int32_t CShift = 123;

void BM_XCorrProcess(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  const std::vector<double> stimulus = test::XCorrStream(CStimulusSeed, length);
  std::vector<double> response = test::XCorrShifted(stimulus, CShift, 1.0);
  const std::vector<double> noise = test::XCorrStream(CStimulusSeed + 1, length);
  for (size_t i = 0; i < response.size(); ++i) response[i] = response[i] + 0.1 * noise[i];
  _tXCorr* xcorr = Create<_tXCorr>();
  xcorr->Setup(TkyxVectorOfDouble::CoCreate(stimulus), true);
  // The bounds the measurement task gives a generated stimulus at 48 kHz.
  xcorr->DelayMaxSet(std::min(14400, length / 2 - 1));
  xcorr->DelayMinSet(0);
  TkyxDataSlotVectorOfDouble* slot = Create<TkyxDataSlotVectorOfDouble>(length);
  std::copy(response.begin(), response.end(), slot->Buffer->PDataGet());
  int64_t position = 0;
  for (auto _ : state) {
    position += length;
    slot->Updated(position);
    xcorr->Process(slot);
  }
  if (xcorr->Delay().Samples != CShift) state.SkipWithError("delay not found");
  state.counters["L"] = length;
  state.counters["N"] = xcorr->Result()->Dimention();
  state.counters["seed"] = double(CStimulusSeed);
  state.counters["shift"] = CShift;
  delete slot;
  delete xcorr;
}
BENCHMARK(BM_XCorrProcess)->Arg(4800)->Arg(65536)->Unit(benchmark::kMicrosecond);

}  // namespace xcorr_bench
}  // namespace kyx
