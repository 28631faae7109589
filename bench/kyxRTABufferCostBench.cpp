// The cost of one captured buffer in the analysis sink, as the media-server
// thread pays it: the sink's Write converts every channel into doubles and
// hands them to kyx-rta-probe's client, which sums every channel, reads its
// state through a real-time object lock, raises one analysis event and
// publishes one slot-data packet. Beside it, on the same buffers and in the
// same run: the bare conversions (the sink's per-channel converters alone)
// and the client's summing loop alone, so that what the framework adds can
// be read off as Write - conversions - loop; and the Write with the plain
// sink client, which does nothing with the chunk, for the sink's own share.
//
// Cases: 2 channels x 960 frames of 16-bit PCM at 48 kHz (20 ms) and
// 8 channels x 3840 frames of 32-bit PCM at 192 kHz (20 ms). Each iteration
// is one buffer; only the call itself is timed (manual time), and between
// calls this thread, the user-interface one, serves the event queue's pump
// and reads the packets, as the program does. The counter period_pct is the
// cost as a percentage of the buffer's period.
//
// Run: taskset -c 4-7 bench_rta --benchmark_repetitions=9 --benchmark_report_aggregates_only=true

#include <benchmark/benchmark.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Dispatcher.h"
#include "tools/kyx-rta-probe/kyxRTAProbeClient.h"

namespace {

using namespace kyx;

struct TRTACostCase {
  uint16_t Channels;
  uint32_t Frames;
  uint16_t Bits;
  uint32_t Rate;
};

constexpr std::array<TRTACostCase, 2> CRTACost_Cases = {{{2, 960, 16, 48000}, {8, 3840, 32, 192000}}};
constexpr uint32_t CRTACost_Parts = 3;

// One interleaved buffer of AFormat with random samples below full scale.
std::vector<unsigned char> RTACost_Buffer(const IRef<IkyxMediaFormat>& AFormat, uint32_t AFrames) {
  const uint16_t channels = AFormat->ChannelCountGet();
  std::vector<double> signal(size_t(AFrames) * channels);
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-0.9, 0.9);
  for (double& x : signal) x = dist(rng);
  std::vector<unsigned char> buffer(AFormat->BufferSizeOf(AFrames));
  IRef<IkyxMediaFormatConverter> converter;
  TkyxMediaFormat_WaveData::CoCreate<double>(channels, 0)->GetConverterTo(AFormat, converter);
  converter->Convert2_(signal.data(), buffer.data(), AFrames);
  return buffer;
}

IRef<IkyxMediaFormat> RTACost_Format(const TRTACostCase& ACase) {
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(ACase.Channels, ACase.Bits, ACase.Bits, 0);
}

void RTACost_Label(benchmark::State& AState, const TRTACostCase& ACase, const char* AWhat) {
  AState.SetLabel(std::string(AWhat) + ": " + std::to_string(ACase.Channels) + " ch x " +
                  std::to_string(ACase.Frames) + " int" + std::to_string(ACase.Bits) + " @ " +
                  std::to_string(ACase.Rate / 1000) + " kHz");
}

void RTACost_Counters(benchmark::State& AState, const TRTACostCase& ACase, double ASeconds) {
  const double period = double(ACase.Frames) / double(ACase.Rate);
  const double perBuffer = AState.iterations() > 0 ? ASeconds / double(AState.iterations()) : 0;
  AState.counters["period_pct"] = perBuffer / period * 100;
  AState.counters["ns_per_buffer"] = perBuffer * 1e9;
}

double RTACost_Since(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

// Brings a sink of AClient up as the pin stream processor does (the
// format, the buffers on this, the user-interface thread, then running)
// and times one Write per iteration; AServe runs untimed after each. The
// client must have taken every buffer.
template <class TServe>
void RTACost_SinkRun(benchmark::State& AState, const TRTACostCase& ACase, TkyxMediaStreamSink_RTAClient* AClient,
                     TServe AServe) {
  const IRef<IkyxMediaFormat> format = RTACost_Format(ACase);
  const std::vector<unsigned char> buffer = RTACost_Buffer(format, ACase.Frames);
  IRef<IkyxMediaStreamSink2> sink = AClient->StreamSinkDefaultCreate("bench");
  sink->Reset(kyxmscsDisconnected, kyxmscsStopped, format);
  sink->BuffersInitializedNotify(format->BufferSizeOf(ACase.Frames * CRTACost_Parts), CRTACost_Parts);
  sink->Reset(kyxmscsStopped, kyxmscsRunning, format);
  TkyxMediaStreamChunkHeader header;
  header.BufferSizeInBytes = buffer.size();
  header.PBufferFormat = &format;
  double total = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    const HRESULT result = sink->Write(&header, buffer.data());
    const double seconds = RTACost_Since(start);
    // A failed Write would time its failure path, not the cost.
    if (result != S_OK) {
      AState.SkipWithError(("Write answered " + std::to_string(result)).c_str());
      break;
    }
    AState.SetIterationTime(seconds);
    total += seconds;
    header.Position += ACase.Frames;
    AServe();
  }
  RTACost_Counters(AState, ACase, total);
  sink->Reset(kyxmscsRunning, kyxmscsStopped, format);
}

// The sink's Write with the probe's client behind it.
void BM_RTASinkWrite(benchmark::State& AState) {
  const TRTACostCase& c = CRTACost_Cases[size_t(AState.range(0))];
  auto* root = new TComponent(nullptr);
  TkyxRTAProbeCounters counters;
  TkyxRTAProbePacketQueue* packets = kyxRTAProbe_PacketQueueCreate(64);
  auto* queue = Create<TkyxMediaStream_RTAEventQueue>(root);
  auto* event = Create<TkyxMediaStream_RTAEvent>(root);
  event->QueueSet(queue);
  auto* client = Create<TkyxRTAProbeClient>(root, &counters, packets);
  client->BufferEventGet()->TargetSet(event);
  queue->Start(tpHighest);
  // Untimed: the user-interface thread's share.
  RTACost_SinkRun(AState, c, client, [&] {
    CheckSynchronize(0);
    while (packets->PacketReadNext() != nullptr) {
    }
  });
  if (counters.Buffers.load() != int64_t(AState.iterations()) || counters.StateMisses.load() != 0)
    AState.SkipWithError("the client did not sum every buffer");
  queue->Pump();
  queue->Stop();
  delete root;
  delete packets;
  RTACost_Label(AState, c, "Write + client");
}

// The sink's Write with the plain sink client, which takes every chunk and
// does nothing with it: what the sink costs on its own, beside the probe
// client's lock, event and packet.
void BM_RTASinkWriteBareClient(benchmark::State& AState) {
  const TRTACostCase& c = CRTACost_Cases[size_t(AState.range(0))];
  auto* root = new TComponent(nullptr);
  RTACost_SinkRun(AState, c, Create<TkyxMediaStreamSink_RTAClient>(root), [] {});
  delete root;
  RTACost_Label(AState, c, "Write + plain client");
}

// The sink's per-channel converters alone, into the same temporary buffers.
void BM_RTABareConversions(benchmark::State& AState) {
  const TRTACostCase& c = CRTACost_Cases[size_t(AState.range(0))];
  const IRef<IkyxMediaFormat> format = RTACost_Format(c);
  const std::vector<unsigned char> buffer = RTACost_Buffer(format, c.Frames);
  const IRef<IkyxMediaFormat> client = TkyxMediaFormat_WaveData::CoCreate<double>(1, 0);
  std::vector<IRef<IkyxMediaFormatConverter>> converters(c.Channels);
  std::vector<std::vector<double>> temp(c.Channels, std::vector<double>(size_t(c.Frames) * CRTACost_Parts));
  for (int32_t i = 0; i < c.Channels; ++i) {
    const std::array<int32_t, 2> map = {i, 0};
    if (format->GetConverterTo(client, map, converters[size_t(i)]) != S_OK) {
      AState.SkipWithError("no converter");
      return;
    }
  }
  const auto bytes = uint32_t(buffer.size());
  const uint32_t clientBytes = c.Frames * 8;
  uint32_t at = 0;
  double total = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    bool converted = true;
    for (int32_t i = 0; i < c.Channels; ++i)
      converted = SUCCEEDED(converters[size_t(i)]->Convert(buffer.data(), bytes, temp[size_t(i)].data() + at,
                                                           clientBytes)) &&
                  converted;
    const double seconds = RTACost_Since(start);
    if (!converted) {
      AState.SkipWithError("a conversion failed");
      break;
    }
    AState.SetIterationTime(seconds);
    total += seconds;
    benchmark::ClobberMemory();
    at = (at + c.Frames) % (c.Frames * CRTACost_Parts);
  }
  RTACost_Counters(AState, c, total);
  RTACost_Label(AState, c, "bare conversions");
}

// The client's summing loop alone, over converted doubles.
void BM_RTAClientLoop(benchmark::State& AState) {
  const TRTACostCase& c = CRTACost_Cases[size_t(AState.range(0))];
  std::vector<std::vector<double>> channels(c.Channels, std::vector<double>(c.Frames));
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> dist(-0.9, 0.9);
  std::vector<const double*> pointers;
  for (std::vector<double>& channel : channels) {
    for (double& x : channel) x = dist(rng);
    pointers.push_back(channel.data());
  }
  std::vector<double> sums(c.Channels);
  double total = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    kyxRTAProbe_ChunkSum(pointers.data(), c.Channels, int32_t(c.Frames), sums.data());
    benchmark::DoNotOptimize(sums.data());
    const double seconds = RTACost_Since(start);
    AState.SetIterationTime(seconds);
    total += seconds;
  }
  RTACost_Counters(AState, c, total);
  RTACost_Label(AState, c, "client loop");
}

BENCHMARK(BM_RTASinkWrite)->ArgName("case")->DenseRange(0, 1)->UseManualTime();
BENCHMARK(BM_RTASinkWriteBareClient)->ArgName("case")->DenseRange(0, 1)->UseManualTime();
BENCHMARK(BM_RTABareConversions)->ArgName("case")->DenseRange(0, 1)->UseManualTime();
BENCHMARK(BM_RTAClientLoop)->ArgName("case")->DenseRange(0, 1)->UseManualTime();

}  // namespace
