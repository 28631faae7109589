// The detection of the delay measurement by RMS on one response: what the
// activity's DelayDetect computes from the readouts' slots of a 1020 ms
// acquisition at 48 kHz (the noise peak from the smallest RMS, then the
// burst finder's Process: the normalised correlation of the RMS curves by
// FFT, the two bend fits, the peak over RMS, the walk back and the quiet
// check). The finder is reset once, as the activity does before each
// impulse. bench/delay_by_rms_vs_numpy.py runs this with JSON output and
// times numpy's FFT cross-correlation of the same acquisition with the
// burst beside it.
//
// The response is case "d1234" of the reference script
// (tests/reference/make_bursts.py): the burst 1234 samples after the
// trigger point, DC 0.02, 40 dB below it splitmix64 noise, a 20 kHz
// second-order low pass.

#include <benchmark/benchmark.h>

#include <memory>

#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "lib/Math/kyxMath_Data.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByRMSTestSignals.h"

namespace kyx {
namespace delay_by_rms_bench {

constexpr int32_t CDelay = 1234;
constexpr double CDC = 0.02;
constexpr double CSNR__dB = 40;
constexpr uint64_t CSeed = 105;
constexpr double CCutoff__Hz = 20000;

void BM_DelayByRMSDetect(benchmark::State& state) {
  test::TBurstsSignalParams params;
  params.D = CDelay;
  params.DC = CDC;
  params.SNR__dB = CSNR__dB;
  params.Seed = CSeed;
  test::BurstsButterworth(CCutoff__Hz, params);
  const test::TBurstsCurves curves = test::BurstsCurves(test::BurstsStream(params));
  std::unique_ptr<TkyxBurstFinder> finder(Create<TkyxBurstFinder>());
  finder->Reset(test::CBurstsRate, TkyxVectorOfDouble::CoCreate(test::BurstsSquare(test::CBurstsLength)), 20.0,
                1020.0, 0.5);
  double delay__ms = 0;
  for (auto _ : state) {
    finder->Process(curves.R.get(), curves.Peak.get(), test::BurstsNoisePeak(curves.RMS.get()));
    delay__ms = finder->BurstStartPositionIsValid()
                    ? double(finder->BurstStartPosition() - test::CBurstsPretrigger) / (test::CBurstsRate / 1000.0)
                    : -1;
    benchmark::DoNotOptimize(delay__ms);
  }
  if (std::abs(delay__ms * test::CBurstsRate / 1000.0 - CDelay) > 1) state.SkipWithError("burst not found");
  state.counters["A"] = test::CBurstsAcquisition;
  state.counters["S"] = test::CBurstsLength;
  state.counters["N"] = finder->FFTSize();
  state.counters["d"] = CDelay;
  state.counters["seed"] = double(CSeed);
}
BENCHMARK(BM_DelayByRMSDetect)->Unit(benchmark::kMicrosecond);

}  // namespace delay_by_rms_bench
}  // namespace kyx
