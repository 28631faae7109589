// One 960-frame fill (20 ms at 48 kHz, a typical render buffer) of each
// generator, as the media-server thread asks for it. The sine and cosine
// burst cost a complex multiplication per oscillator and sample, the sweep
// a sine (and an exponential) per sample, the inverse envelope a power per
// sample, the square wave a fractional part, the MLS a parity per bit.

#include <benchmark/benchmark.h>

#include <functional>
#include <memory>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_CosineBurst.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_Sine.h"
#include "lib/DSP/kyxSignalGenerator_SineSweep.h"
#include "lib/DSP/kyxSignalGenerator_SquareWave.h"

namespace {

using namespace kyx;

// Times how long a generator needs to fill one block, with a shared path for all of them. Each
// benchmark creates a generator, passes it through Configured to set its properties, and hands it
// to RunFills, which owns it from then on and asks it for block after block. Nothing here resets
// the generator between iterations, so the figure is an average over successive fills and not the
// cost of the first one.
constexpr uint32_t kFrames = 960;

// Sets the sample rate before calling AChange, so a benchmark could still override it, and calls
// PropertiesUpdate only after all changes are made. Returns the pointer it was given, with its
// concrete type, so the call can be nested in RunFills; ownership does not change here.
template <class T>
T* Configured(T* AGenerator, const std::function<void(TkyxSignalGeneratorProperties&)>& AChange) {
  TkyxSignalGeneratorProperties* properties = AGenerator->PropertiesGet();
  properties->SampleRateSet(48000);
  AChange(*properties);
  AGenerator->PropertiesUpdate(properties);
  return AGenerator;
}

// Takes ownership of AGenerator and deletes it on return, so callers must pass a heap object and
// not use it afterwards.
void RunFills(benchmark::State& state, TkyxSignalGeneratorBase* AGenerator, bool ABitRateApply = false) {
  std::unique_ptr<TkyxSignalGeneratorBase> generator(AGenerator);
  std::vector<double> block(kFrames);
  for (auto _ : state) {
    generator->SamplesGet(block.data(), kFrames, ABitRateApply);
    // Nothing reads the block, so these two calls keep the compiler from dropping the writes into
    // it.
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kFrames);
}

void BM_SignalGenerator_Sine_960(benchmark::State& state) {
  // The empty change leaves every property except the sample rate as the generator has it.
  RunFills(state, Configured(Create<TkyxSignalGenerator_Sine>(), [](auto&) {}));
}
BENCHMARK(BM_SignalGenerator_Sine_960);

void BM_SignalGenerator_Sine_Quantised16_960(benchmark::State& state) {
  // The sample width goes together with the true argument, which RunFills passes on to SamplesGet;
  // the other benchmarks leave that flag false.
  RunFills(state, Configured(Create<TkyxSignalGenerator_Sine>(), [](auto& p) { p.BitsPerSampleSet(16); }), true);
}
BENCHMARK(BM_SignalGenerator_Sine_Quantised16_960);

void BM_SignalGenerator_CosineBurst_960(benchmark::State& state) {
  RunFills(state, Configured(Create<TkyxSignalGenerator_CosineBurst>(), [](auto&) {}));
}
BENCHMARK(BM_SignalGenerator_CosineBurst_960);

void SweepFills(benchmark::State& state, TkyxSineSweepType AType, bool AInverse) {
  auto* sweep = Create<TkyxSignalGenerator_SineSweep>();
  // The inverse flag belongs to the sweep generator and not to its properties, so it is set here,
  // before Configured applies the rest.
  sweep->InverseSet(AInverse);
  RunFills(state, Configured(sweep, [=](auto& p) {
             p.SineSweepTypeSet(AType);
             // 48000 samples are one second at the configured rate, or 50 fills of 960.
             p.SampleCountSet(48000);
           }));
}

void BM_SignalGenerator_SineSweep_Linear_960(benchmark::State& state) { SweepFills(state, kyxssLinear, false); }
BENCHMARK(BM_SignalGenerator_SineSweep_Linear_960);
void BM_SignalGenerator_SineSweep_Logarithmic_960(benchmark::State& state) {
  SweepFills(state, kyxssLogariphmic, false);
}
BENCHMARK(BM_SignalGenerator_SineSweep_Logarithmic_960);
void BM_SignalGenerator_SineSweep_Logarithmic_Inverse_960(benchmark::State& state) {
  // Differs from the previous logarithmic case only in the inverse flag, so comparing the two
  // figures shows what the inverse adds.
  SweepFills(state, kyxssLogariphmic, true);
}
BENCHMARK(BM_SignalGenerator_SineSweep_Logarithmic_Inverse_960);
void BM_SignalGenerator_SineSweep_Exponential_960(benchmark::State& state) {
  SweepFills(state, kyxssExponential, false);
}
BENCHMARK(BM_SignalGenerator_SineSweep_Exponential_960);

void BM_SignalGenerator_SquareWave_Staircase_960(benchmark::State& state) {
  RunFills(state, Configured(Create<TkyxSignalGenerator_SquareWave>(), [](auto& p) {
             p.VolumeFromSet(0);
             p.VolumeStepSet(0.1);
             p.VolumeStepPeriodicSet(true);
           }));
}
BENCHMARK(BM_SignalGenerator_SquareWave_Staircase_960);

void BM_SignalGenerator_MLS_960(benchmark::State& state) {
  RunFills(state, Configured(Create<TkyxSignalGenerator_MLS>(), [](auto&) {}));
}
BENCHMARK(BM_SignalGenerator_MLS_960);

void BM_SignalGenerator_Silence_Sine_960(benchmark::State& state) {
  // Configured works on the outer silence generator, and only that one is handed to RunFills; the
  // sine inside it gets no settings from here.
  RunFills(state, Configured(new TkyxSignalGenerator_Silence(Create<TkyxSignalGenerator_Sine>()), [](auto& p) {
             // Both lengths are whole numbers of fills, 4800 / 960 = 5 each.
             p.SampleCountSet(4800);
             p.SilenceSampleCountSet(4800);
           }));
}
BENCHMARK(BM_SignalGenerator_Silence_Sine_960);

}  // namespace
