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

namespace kyx {
namespace xcorr_bench {

using MediaServerTask_RTA_Measurement::_tXCorr;

constexpr uint64_t CStimulusSeed = 20261215;
constexpr int32_t CShift = 123;

// Value i of the splitmix64 stream with seed ASeed, uniform in [-1, 1).
std::vector<double> Stream(uint64_t ASeed, int32_t ACount) {
  std::vector<double> result(static_cast<size_t>(ACount));
  for (int32_t i = 0; i < ACount; ++i) {
    uint64_t z = ASeed + uint64_t(i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z = z ^ (z >> 31);
    result[static_cast<size_t>(i)] = double(z >> 11) * 0x1p-52 - 1.0;
  }
  return result;
}

void BM_XCorrProcess(benchmark::State& state) {
  const int32_t length = static_cast<int32_t>(state.range(0));
  const std::vector<double> stimulus = Stream(CStimulusSeed, length);
  const std::vector<double> noise = Stream(CStimulusSeed + 1, length);
  _tXCorr* xcorr = Create<_tXCorr>();
  xcorr->Setup(TkyxVectorOfDouble::CoCreate(stimulus), true);
  // The bounds the measurement task gives a generated stimulus at 48 kHz.
  xcorr->DelayMaxSet(std::min(14400, length / 2 - 1));
  xcorr->DelayMinSet(0);
  TkyxDataSlotVectorOfDouble* slot = Create<TkyxDataSlotVectorOfDouble>(length);
  double* response = slot->Buffer->PDataGet();
  for (int32_t i = 0; i < length; ++i)
    response[i] = stimulus[static_cast<size_t>(((i - CShift) % length + length) % length)] +
                  0.1 * noise[static_cast<size_t>(i)];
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
