// DelayDetect of the energy-time-curve and the square-wave MLS delay
// methods on their acquisitions at 48 kHz. bench/delays_etcmls_vs_numpy.py
// runs these with JSON output and times numpy's FFT cross-correlation of the
// same acquisition with the same stimulus beside them (the vectors are
// written to KYX_BENCH_DUMP_DIR when that is set).
//
// MLS: 1000 Hz (1524-sample period), the acquisition one period + 180 ms,
// the response 267 samples in (the 3 ms pretrigger + 123), through a
// one-pole low-pass at −6 dB with noise 60 dB down.
// ETC: the 20 ms chirp of the electrical set-up, the acquisition one default
// chirp period; DelayDetect reads the energy-time curve the processor
// makes, so BM_DelayByETC_CurveAndDetect also makes that curve from the
// acquisition as the processor's slots do (FFT, correction, analytic
// signal, inverse transform, magnitude).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "bench/kyxBenchDump.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByETCMLSTestSupport.h"

namespace kyx {
namespace delays_bench {

constexpr int32_t CPretrigger = 144;  // 3 ms
constexpr int32_t CDelay = 123;

using Rig = test::DelaysTestRig;

void BM_DelayByMLS_DelayDetect(benchmark::State& state) {
  Rig rig(true);
  GeneratorSignalSetup(rig.gen, gsSquareWaveMLS, 1000, 0, 48000, true);
  std::unique_ptr<TkyxMeasurement_DelayByMLS> mls(Create<TkyxMeasurement_DelayByMLS>());
  mls->ParamsGet()->GeneratorGet()->SignalSet(gsSquareWaveMLS);
  mls->Init(rig.processor, rig.gen);
  const std::vector<double> stimulus = StimulusVectorGet(rig.gen)->ToArray();
  const auto n = static_cast<int32_t>(std::lround(mls->AcquisitionDuration__msGet(rig.gen) * 48));
  const std::vector<double> acquisition =
      test::MLSResponse(stimulus, n, CPretrigger + CDelay, test::MLSChannel{0.5, 0.3, 0.001, 60, 5});
  BenchVectorDump("mls_stimulus", stimulus);
  BenchVectorDump("mls_acquisition", acquisition);
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(test::DelaysTestSlotOf(acquisition));
  TkyxMediaStreamSink_RTAClientDataSlotBinding* binding = mls->MLSInputGet()->ReadoutDefault();
  binding->DataSourceSet(rig.processor);
  double delay = 0;
  bool detected = false;
  for (auto _ : state) {
    detected = mls->DelayDetect(binding, slot.get(), delay);
    benchmark::DoNotOptimize(delay);
  }
  if (!detected || std::lround(delay * 48) != CDelay) state.SkipWithError("delay not found");
  state.counters["acquisition"] = n;
  state.counters["stimulus"] = double(stimulus.size());
  state.counters["delay"] = CPretrigger + CDelay;
}
BENCHMARK(BM_DelayByMLS_DelayDetect)->Unit(benchmark::kMicrosecond);

// The ETC set-up: the 20 ms chirp, the engine's correction (the stimulus
// divided out) on the processor, the acquisition of one chirp period.
struct ETCSetup {
  Rig rig{true};
  std::unique_ptr<TkyxMeasurement_DelayByETC> etc{Create<TkyxMeasurement_DelayByETC>()};
  std::vector<double> stimulus, acquisition;
  IRef<IkyxVectorOfComplex> correction;
  int32_t size = 0;

  ETCSetup() {
    GeneratorSignalSetup(rig.gen, gsChirp, 1000, 20, 48000, false);
    etc->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
    stimulus = StimulusVectorGet(rig.gen)->ToArray();
    size = RTAGeneratorPeriodDurationDefault__samplesGet(rig.gen, gsChirp, 1000, 48000);
    std::vector<double> padded = stimulus;
    padded.resize(static_cast<size_t>(size), 0.0);
    const TkyxMath::tComplex::tFunc s = StimulusSpectrumFuncGet(rig.gen, TkyxVectorOfDouble::CoCreate(padded), rig.processor);
    const TkyxMath::tComplex::tFunc inverse = 1.0 / s;
    correction = inverse.z.Value();
    rig.processor->AcquisionSpectrumCorrectionsGet()->ItemSet(
        0, BufferClient_RTA::_tSpectrumData::Create(inverse.x.Value(), correction));
    etc->Init(rig.processor, rig.gen);
    acquisition = test::MLSResponse(stimulus, size, CPretrigger + CDelay, test::MLSChannel{0.5, 0.3, 0.001, 60, 5});
    BenchVectorDump("etc_stimulus", stimulus);
    BenchVectorDump("etc_acquisition", acquisition);
  }
  // The energy-time curve of the acquisition, as the processor's slots make it.
  std::vector<double> Curve() const {
    const TkyxMath::tComplex::tVector transform =
        TkyxMath::FFT(TkyxMath::v("acquisition", acquisition).v) * TkyxMath::v("correction", correction);
    return transform.hilbertFFT().iFFTC(rig.processor->IRW_Pretriggering__samplesGet()).magnitude().ToArray();
  }
};

void ETCCounters(benchmark::State& state, const ETCSetup& s, bool detected, double delay) {
  // The curve rises a sample or two before the low-passed response.
  if (!detected || std::abs(delay * 48 - CDelay) > 3) state.SkipWithError("delay not found");
  state.counters["acquisition"] = double(s.acquisition.size());
  state.counters["stimulus"] = double(s.stimulus.size());
  state.counters["delay"] = CPretrigger + CDelay;
}

void BM_DelayByETC_DelayDetect(benchmark::State& state) {
  ETCSetup s;
  std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(test::DelaysTestSlotOf(s.Curve()));
  TkyxMediaStreamSink_RTAClientDataSlotBinding* binding = s.etc->ETCInputGet()->sETCGet();
  binding->DataSourceSet(s.rig.processor);
  double delay = 0;
  bool detected = false;
  for (auto _ : state) {
    detected = s.etc->DelayDetect(binding, slot.get(), delay);
    benchmark::DoNotOptimize(delay);
  }
  ETCCounters(state, s, detected, delay);
}
BENCHMARK(BM_DelayByETC_DelayDetect)->Unit(benchmark::kMicrosecond);

void BM_DelayByETC_CurveAndDetect(benchmark::State& state) {
  ETCSetup s;
  TkyxMediaStreamSink_RTAClientDataSlotBinding* binding = s.etc->ETCInputGet()->sETCGet();
  binding->DataSourceSet(s.rig.processor);
  double delay = 0;
  bool detected = false;
  for (auto _ : state) {
    std::unique_ptr<TkyxDataSlotVectorOfDouble> slot(test::DelaysTestSlotOf(s.Curve()));
    detected = s.etc->DelayDetect(binding, slot.get(), delay);
    benchmark::DoNotOptimize(delay);
  }
  ETCCounters(state, s, detected, delay);
}
BENCHMARK(BM_DelayByETC_CurveAndDetect)->Unit(benchmark::kMicrosecond);

}  // namespace delays_bench
}  // namespace kyx
