// One 960-frame fill (20 ms at 48 kHz) of the stored-signal generator once
// its signal is loaded: a multiplication and a copy per sample, wrapping at
// the end of the period.

#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "lib/DSP/kyxSignalGenerator_ZUQ.h"

namespace {

using namespace kyx;

void BM_SignalGenerator_ZUQ_960(benchmark::State& state) {
  std::unique_ptr<TkyxSignalGenerator_ZUQ> generator(Create<TkyxSignalGenerator_ZUQ>());
  TkyxSignalGeneratorProperties* properties = generator->PropertiesGet();
  properties->SampleRateSet(48000);
  properties->ZUQSignalKindSet(TkyxZUQSignalKind(state.range(0)));
  properties->VolumeSet(0.5);
  generator->PropertiesUpdate(properties);
  std::vector<double> block(960);
  for (auto _ : state) {
    generator->SamplesGet(block.data(), 960, false);
    benchmark::DoNotOptimize(block.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 960);
}
// BMH (period 30720) and RB_high (period 638, a wrap in every block).
BENCHMARK(BM_SignalGenerator_ZUQ_960)->Arg(kyxzuqskBMH)->Arg(kyxzuqskRB_high);

}  // namespace
