// Sample-format conversion of one 960-frame block (20 ms at 48 kHz) as the
// analysis streams run it: one channel taken from a mono, 2- or 8-channel
// interleaved buffer into doubles, and doubles back into one channel of such a
// buffer, for every integer width and single floats. Rates are in samples per second; BM_Memcpy_Doubles copies the 960
// doubles of one block in the same run, the ceiling a conversion is read
// against.

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"

namespace {

using kyx::IkyxMediaFormat;
using kyx::IkyxMediaFormatConverter;
using kyx::IRef;

constexpr uint32_t kFrames = 960;

IRef<IkyxMediaFormat> Side(int ABytes, bool AFloat, uint16_t AChannels) {
  if (AFloat)
    return ABytes == 4 ? kyx::TkyxMediaFormat_WaveData::CoCreate<float>(AChannels, 0)
                       : kyx::TkyxMediaFormat_WaveData::CoCreate<double>(AChannels, 0);
  return kyx::TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannels, uint16_t(ABytes * 8), uint16_t(ABytes * 8), 0);
}

// An interleaved block of AFormat holding random values below full scale.
std::vector<unsigned char> Block(const IRef<IkyxMediaFormat>& AFormat) {
  const uint16_t channels = AFormat->ChannelCountGet();
  std::vector<double> signal(size_t(kFrames) * channels);
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> dist(-0.9, 0.9);
  for (double& x : signal) x = dist(rng);
  std::vector<unsigned char> block(AFormat->BufferSizeOf(kFrames));
  IRef<IkyxMediaFormatConverter> converter;
  Side(8, true, channels)->GetConverterTo(AFormat, converter);
  converter->Convert2_(signal.data(), block.data(), kFrames);
  return block;
}

// AArgs: container bytes, float (0/1), channels, direction (0: channel to
// doubles, 1: doubles to channel). The last channel is the one converted.
void BM_Convert(benchmark::State& AState) {
  const int bytes = int(AState.range(0));
  const bool isFloat = AState.range(1) != 0;
  const auto channels = uint16_t(AState.range(2));
  const bool back = AState.range(3) != 0;
  const IRef<IkyxMediaFormat> interleaved = Side(bytes, isFloat, channels);
  const IRef<IkyxMediaFormat> mono = Side(8, true, 1);
  const int32_t channel = channels - 1;
  const IRef<IkyxMediaFormat>& from = back ? mono : interleaved;
  const IRef<IkyxMediaFormat>& into = back ? interleaved : mono;
  const std::array<int32_t, 2> indices = {back ? 0 : channel, back ? channel : 0};
  const std::vector<unsigned char> source = Block(from);
  std::vector<unsigned char> target(into->BufferSizeOf(kFrames));
  IRef<IkyxMediaFormatConverter> converter;
  if (from->GetConverterTo(into, indices, converter) != kyx::S_OK) {
    AState.SkipWithError("no converter");
    return;
  }
  for (auto _ : AState) {
    converter->Convert2(source.data(), target.data(), kFrames);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  AState.SetItemsProcessed(int64_t(AState.iterations()) * kFrames);
  AState.SetLabel(std::string(isFloat ? "float" : "int") + std::to_string(bytes * 8) + (back ? " <- " : " -> ") +
                  "double, channel " + std::to_string(channel) + " of " + std::to_string(channels));
}
BENCHMARK(BM_Convert)
    ->ArgNames({"bytes", "float", "channels", "back"})
    ->ArgsProduct({{1, 2, 3, 4, 8}, {0}, {1, 2, 8}, {0, 1}})
    ->ArgsProduct({{4}, {1}, {1, 2, 8}, {0, 1}});

// The 960 doubles of one block, copied: samples per second of memcpy.
void BM_Memcpy_Doubles(benchmark::State& AState) {
  std::vector<double> source(kFrames, 0.25);
  std::vector<double> target(kFrames);
  for (auto _ : AState) {
    std::memcpy(target.data(), source.data(), kFrames * sizeof(double));
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  AState.SetItemsProcessed(int64_t(AState.iterations()) * kFrames);
}
BENCHMARK(BM_Memcpy_Doubles);

}  // namespace
