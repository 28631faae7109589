// One channel's derived slots on an acquisition of 65 536 samples at 48 kHz,
// computed through the channel buffers as the buffer client's flush does:
// (a) BM_SlotCalc_AcquisitionSpectrum: the acquisition FFT and the seven
//     nodes of its spectrum (squared magnitude, magnitude, dB, phase in
//     radians and degrees, unwrapped phase in radians and degrees), all six
//     outputs watched;
// (b) BM_SlotCalc_DistortionStandard2: the distortion chain (flat-top HFT248D
//     windowed FFT with DC removal, normalisation, squared magnitude and the
//     Standard2 harmonic search), its readouts watched.
// Each iteration stamps the acquisition anew and flushes the channel.
// tests/reference/time_slotcalc.py times the same steps with numpy and
// prints the ratios:
//   tests/reference/time_slotcalc.py --run build/bench/bench_foundation

#include <benchmark/benchmark.h>

#include <cmath>
#include <initializer_list>
#include <memory>
#include <vector>

#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"

namespace {

using namespace kyx;
using namespace kyx::BufferClient_RTA;

constexpr int32_t KSlotCalcBench_Samples = 65536;
constexpr uint32_t KSlotCalcBench_Rate = 48000;

// A 1 kHz tone with second and third harmonics and a little noise.
void SlotCalcBench_Signal(double* ASamples) {
  uint64_t seed = 12345;
  for (int32_t n = 0; n < KSlotCalcBench_Samples; ++n) {
    const double x = 0.5 * std::cos(2.0 * M_PI * 1000.0 * n / KSlotCalcBench_Rate);
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    const double noise = (double(seed >> 11) / double(1ULL << 53) - 0.5) * 1e-4;
    ASamples[n] = x + 0.1 * x * x + 0.2 * x * x * x + noise;
  }
}

// One channel with the given kinds forced and watched.
class SlotCalcBench_Channel {
public:
  explicit SlotCalcBench_Channel(std::initializer_list<_tSlotKind> AKinds)
      : FReference(_tReferenceBuffers::Create2(KSlotCalcBench_Rate, KSlotCalcBench_Samples, KSlotCalcBench_Samples, 0,
                                               nullptr, 1000.0, 0.0, 0.0, nullptr, 0, 0, 0, 0)),
        FChannel(std::make_unique<_tChannelBuffers>(FReference.get(), 0, _tSpectrumData{}, _tSpectrumData{})) {
    for (const _tSlotKind kind : AKinds) {
      TkyxDataSlotVectorOfDouble* slot = FChannel->SlotGetForce(kind);
      FLinks.push_back(std::make_unique<TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>>(slot));
      FWatched.push_back(slot);
    }
    FAcquisition = FChannel->SlotGetForce(dsbskAcquision);
    SlotCalcBench_Signal(FAcquisition->Buffer->PDataGet());
  }
  ~SlotCalcBench_Channel() {
    FLinks.clear();
    FChannel.reset();
  }

  void Flush() {
    FAcquisition->Updated(++FStamp);
    FChannel->Flushed();
  }
  // Every watched slot carries the last stamp: nothing was skipped.
  bool AllComputed() const {
    for (const auto* slot : FWatched)
      if (slot->TSUpdated() != FStamp) return false;
    return true;
  }

private:
  std::unique_ptr<_tReferenceBuffers> FReference;
  std::unique_ptr<_tChannelBuffers> FChannel;
  std::vector<std::unique_ptr<TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>>> FLinks;
  std::vector<TkyxDataSlotVectorOfDouble*> FWatched;
  TkyxDataSlotVectorOfDouble* FAcquisition = nullptr;
  int64_t FStamp = 0;
};

void SlotCalcBench_Run(benchmark::State& AState, std::initializer_list<_tSlotKind> AKinds) {
  SlotCalcBench_Channel channel(AKinds);
  channel.Flush();  // first computation outside the timing
  for (auto _ : AState) channel.Flush();
  if (!channel.AllComputed()) AState.SkipWithError("a watched slot was not computed");
  AState.SetItemsProcessed(AState.iterations() * KSlotCalcBench_Samples);
}

void BM_SlotCalc_AcquisitionSpectrum(benchmark::State& AState) {
  SlotCalcBench_Run(AState, {dsbskSpectrum_AcquisionMagnitude, dsbskSpectrum_AcquisionMagnitude__dB,
                             dsbskSpectrum_AcquisionPhase, dsbskSpectrum_AcquisionPhase__deg,
                             dsbskSpectrum_AcquisionPhaseUnwrapped, dsbskSpectrum_AcquisionPhaseUnwrapped__deg});
}
BENCHMARK(BM_SlotCalc_AcquisitionSpectrum)->Unit(benchmark::kMicrosecond);

void BM_SlotCalc_DistortionStandard2(benchmark::State& AState) {
  SlotCalcBench_Run(AState, {dsbskTHD_STDByMax_HarmonicCount, dsbskTHD_STDByMax_HarmonicIndices,
                             dsbskTHD_STDByMax_HarmonicsMagitude});
}
BENCHMARK(BM_SlotCalc_DistortionStandard2)->Unit(benchmark::kMicrosecond);

}  // namespace
