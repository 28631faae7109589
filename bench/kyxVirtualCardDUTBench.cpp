// The virtual card's device-under-test model on one 20 ms block of 8 channels
// at 192 kHz (3840 frames), as the card's DMA runs it: the wire, and the full
// model (four biquads, a cubic polynomial and noise on every channel, a 0.3 s
// room on two). BM_DUT_Memcpy copies the same 245 760 bytes in the same run,
// the floor the wire is read against; the counter "of_20ms" is the block's
// time as a fraction of the 20 ms it stands for.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"

namespace {

constexpr uint32_t kDUTChannels = 8;
constexpr uint32_t kDUTFrames = 3840;
constexpr double kDUTRate = 192000;

std::vector<double> DUTBenchRender() {
  std::vector<double> s(size_t(kDUTFrames) * kDUTChannels);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> dist(-0.5, 0.5);
  for (double& x : s) x = dist(rng);
  return s;
}

void DUTBenchCounters(benchmark::State& AState) {
  AState.counters["of_20ms"] = benchmark::Counter(double(AState.iterations()) * 0.020,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  AState.SetBytesProcessed(int64_t(AState.iterations()) * kDUTFrames * kDUTChannels * int64_t(sizeof(double)));
}

void BM_DUT_Memcpy(benchmark::State& AState) {
  const std::vector<double> render = DUTBenchRender();
  std::vector<double> capture(render.size());
  for (auto _ : AState) {
    std::memcpy(capture.data(), render.data(), render.size() * sizeof(double));
    benchmark::DoNotOptimize(capture.data());
    benchmark::ClobberMemory();
  }
  DUTBenchCounters(AState);
}
BENCHMARK(BM_DUT_Memcpy);

void DUTBenchRun(benchmark::State& AState, const kyx::TkyxVirtualCardDUTDescription& AD) {
  kyx::TkyxVirtualCardDUT dut(AD, kDUTRate, kDUTChannels, kDUTChannels, kDUTFrames);
  const std::vector<double> render = DUTBenchRender();
  std::vector<double> capture(render.size());
  for (auto _ : AState) {
    dut.Process(render.data(), capture.data(), kDUTFrames);
    benchmark::DoNotOptimize(capture.data());
    benchmark::ClobberMemory();
  }
  DUTBenchCounters(AState);
}

void BM_DUT_Wire(benchmark::State& AState) { DUTBenchRun(AState, {}); }
BENCHMARK(BM_DUT_Wire);

void BM_DUT_Full(benchmark::State& AState) {
  // Four sections (a high-pass, two peaks, a low-pass at 192 kHz), a mild
  // cubic, noise at −90 dBFS everywhere; channels 0 and 1 in a 0.3 s room.
  const kyx::TkyxVirtualCardDUTDescription d = kyx::kyxVirtualCardDUT_Parse(
      "gain_db=-1,biquad=0.9997:-1.9994:0.9997:-1.9994:0.9994,biquad=1.0008:-1.9962:0.9955:-1.9962:0.9963,"
      "biquad=0.9995:-1.9801:0.9812:-1.9801:0.9807,biquad=0.0675:0.1349:0.0675:-1.1430:0.4128,"
      "poly=0:1:0.01:0.003,noise_dbfs=-90,noise_seed=1,"
      "ch=0,room_t60=0.4,room_len=0.3,room_seed=1,ch=1,room_t60=0.4,room_len=0.3,room_seed=2");
  DUTBenchRun(AState, d);
}
BENCHMARK(BM_DUT_Full);

}  // namespace
