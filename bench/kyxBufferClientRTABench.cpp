// The analysis buffer client's costs beside memcpy of the same bytes,
// measured in the same run:
// - the output queue's copy of one acquisition into a packet
//   (ProcessByBlocks): a 4800-sample span with all ten acquisition slot
//   definitions (scope, acquisition, DC, hold-off, RMS, the three peak
//   windows, full-scale scope and acquisition) over two channels, read in
//   blocks of 960 samples, beside memcpy of the bytes the packet receives;
// - the buffer client's chunk path (StreamDataProcess on the media-server
//   thread): 8 channels × 960 frames into a history with scaled, DC and RMS
//   rings, the trigger firing in every chunk so that the acquisition queue
//   schedules and moves spans and the scope queue schedules one span per
//   chunk, beside memcpy of the chunk's bytes; the counter "period_%" is
//   the time per chunk as a share of the chunk's 20 ms at 48 kHz.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"

namespace {

using namespace kyx;
using namespace kyx::BufferClient_RTA;

constexpr int32_t CBenchChannels = 2;
constexpr int32_t CBenchAcquisition = 4800;
constexpr int32_t CBenchBlock = 960;

// The ten acquisition definitions: A 4800, hold-off to 6000, scope 9600,
// peak windows 480 (full scale) and 960, DC and RMS windows.
_tOutQueue::_tPacketSlotDefs BenchOutQueueDefs() {
  _tOutQueue::_tPacketSlotDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({CBenchAcquisition, 6000, 9600, 480, 960, true, 480, true, false}, defs);
  return defs;
}

// A history of 48000 samples per channel, written once, and an acquisition
// queue of two packets over it.
struct TBenchOutQueueRig {
  TBenchOutQueueRig() : Defs(BenchOutQueueDefs()) {
    StateRT = std::make_unique<_tOutQueueRT::_tStateRT>(
        [](_tState*& AState) {
          if (AState == nullptr) AState = new _tState(48000, CBenchChannels, TkyxWeightingWindow(480), 480, 0.0, {});
        },
        _tOutQueueRT::_tStateRT::TOnObject{}, _tOutQueueRT::_tStateRT::TOnNewActiveRT{},
        _tOutQueueRT::_tStateRT::TOnUpdateNeededCheck{});
    Queue = std::make_unique<_tOutQueueRT>(
        [this](_tOutQueue*& AQueue) {
          if (AQueue == nullptr) {
            AQueue = Create<_tOutQueue>(2, CBenchChannels, 0, 1000.0, TkyxRange<double>{}, 0.0, 0.0, 480, 960, Defs);
          }
        },
        _tOutQueueRT::TOnObject{}, _tOutQueueRT::TOnNewActiveRT{}, _tOutQueueRT::TOnUpdateNeededCheck{});
    std::vector<double> chunk(static_cast<size_t>(CBenchChannels) * 4800);
    std::vector<const double*> pointers(CBenchChannels);
    for (int32_t c = 0; c < CBenchChannels; ++c) pointers[c] = chunk.data() + static_cast<size_t>(c) * 4800;
    _tState* state = StateRT->LockRT();
    for (int64_t position = 0; position < 48000; position += 4800) {
      for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<double>((position + i) % 977) / 977.0 - 0.5;
      state->Update(std::span<const double* const>(pointers.data(), pointers.size()), 4800, position);
    }
    StateRT->UnlockRT(state);
    for (const _tOutQueue::_tPacketSlotDef& def : Defs) Bytes += static_cast<int64_t>(def.Dimention) * 8 * CBenchChannels;
  }

  // One span through schedule, move, copy and the reader.
  void Span() {
    Queue->Schedule(40000, CBenchAcquisition);
    Queue->Process(nullptr, 48000);
    Queue->ProcessByBlocks(StateRT.get(), 0, CBenchBlock);
    _tOutQueue* queue = Queue->LockRT();
    benchmark::DoNotOptimize(queue->PacketReadNext());
    queue->PacketReadNext();  // back to the pool
    Queue->UnlockRT(queue);
  }

  const _tOutQueue::_tPacketSlotDefs Defs;
  std::unique_ptr<_tOutQueueRT::_tStateRT> StateRT;
  std::unique_ptr<_tOutQueueRT> Queue;
  int64_t Bytes = 0;
};

void BM_OutQueue_ProcessByBlocks_4800_TenDefinitions(benchmark::State& AState) {
  TBenchOutQueueRig rig;
  for (auto _ : AState) {
    rig.Span();
  }
  AState.SetBytesProcessed(AState.iterations() * rig.Bytes);
  AState.counters["definitions"] = static_cast<double>(rig.Defs.size());
}
BENCHMARK(BM_OutQueue_ProcessByBlocks_4800_TenDefinitions);

// The yardstick: memcpy of the bytes one span puts into its packet.
void BM_OutQueue_Memcpy_SameBytes(benchmark::State& AState) {
  TBenchOutQueueRig rig;
  std::vector<double> source(static_cast<size_t>(rig.Bytes / 8), 0.25);
  std::vector<double> dest(source.size());
  for (auto _ : AState) {
    std::memcpy(dest.data(), source.data(), static_cast<size_t>(rig.Bytes));
    benchmark::ClobberMemory();
  }
  AState.SetBytesProcessed(AState.iterations() * rig.Bytes);
}
BENCHMARK(BM_OutQueue_Memcpy_SameBytes);

constexpr int32_t CBenchClientChannels = 8;
constexpr int32_t CBenchClientFrames = 960;

// A streaming buffer client of 8 channels at 48 kHz: scale factors, DC and
// RMS windows of 10 ms, a 10 ms acquisition (2 ms before the edge) on a
// raise trigger of channel 0, a 20 ms scope. Channel 0 rises once in every
// chunk; the other channels carry a slow ramp.
struct TBenchClientRig {
  TBenchClientRig() {
    Client = Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr);
    TkyxMediaStreamTriggerProperties* trigger = Client->PropertiesGet()->TriggerGet();
    trigger->ModeSet(mstmRaise);
    trigger->Param_ThresholdGet()->LevelSet(0.5);
    trigger->Acquision__msSet(10);
    trigger->Pretriggering__msSet(2);
    Client->PropertiesGet()->ScopeTimeWindow__msSet(20);
    Client->PropertiesGet()->DCTimeWeighting__msSet(10);
    Client->PropertiesGet()->RMSTimeWeighting__msSet(10);
    std::vector<TkyxScaleFactor> factors;
    for (int32_t c = 0; c < CBenchClientChannels; ++c) factors.push_back({0.001 * c, 1.0 + 0.5 * c});
    Client->PropertiesGet()->ScaleFactorsUpdate(TkyxScaleFactors(factors));
    Client->BuffersInitializedNotify(2 * CBenchClientFrames, 2);
    Client->StreamFormatChangedNotify(CBenchClientChannels, 48000,
                                      TkyxMediaFormat_WaveData::CoCreate<float>(CBenchClientChannels, 0));
    Client->ActiveSet(true);
    Client->StreamActiveNotify(true);
    Data.resize(static_cast<size_t>(CBenchClientChannels) * CBenchClientFrames);
    for (int32_t c = 0; c < CBenchClientChannels; ++c) {
      double* channel = Data.data() + static_cast<size_t>(c) * CBenchClientFrames;
      Pointers.push_back(channel);
      for (int32_t i = 0; i < CBenchClientFrames; ++i)
        channel[i] = c == 0 ? (i >= 100 && i < 200 ? 1.0 : 0.0) : 0.001 * (i % 500) - 0.25;
    }
  }
  ~TBenchClientRig() {
    Client->StreamActiveNotify(false);
    delete Client;
  }

  void Chunk() {
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
    chunk.ChannelCount = CBenchClientChannels;
    chunk.Position = static_cast<uint64_t>(Position);
    chunk.PData = Pointers.data();
    chunk.SampleCount = CBenchClientFrames;
    int32_t processed = 0;
    Client->StreamDataProcess(&chunk, processed);
    Position += CBenchClientFrames;
  }

  TkyxMediaStreamSink_BufferClient_RTA* Client = nullptr;
  std::vector<double> Data;
  std::vector<double*> Pointers;
  int64_t Position = 0;
};

// The chunk's time as a share of its 20 ms, in percent.
void BenchPeriodShare(benchmark::State& AState, double ASeconds) {
  const double perChunk__s = ASeconds / static_cast<double>(std::max<int64_t>(AState.iterations(), 1));
  AState.counters["period_%"] = perChunk__s / 20e-3 * 100.0;
}

double BenchSecondsSince(std::chrono::steady_clock::time_point AStart) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - AStart).count();
}

void BM_Client_ChunkPath_8x960_ScaledDCRMS(benchmark::State& AState) {
  TBenchClientRig rig;
  for (int32_t i = 0; i < 50; ++i) rig.Chunk();  // the history and the queues are in use
  // As in a running client, the user-interface side takes the spans and the
  // events after each chunk (outside the measured time): the span logs and
  // the event ring stay in their normal state instead of filling up.
  double chunks__s = 0;
  for (auto _ : AState) {
    const auto start = std::chrono::steady_clock::now();
    rig.Chunk();
    const double seconds = BenchSecondsSince(start);
    chunks__s += seconds;
    AState.SetIterationTime(seconds);
    rig.Client->OutQueueRT_EventsQueueGet()->Pump();
    rig.Client->Flush();
  }
  BenchPeriodShare(AState, chunks__s);
  AState.SetBytesProcessed(AState.iterations() * CBenchClientChannels * CBenchClientFrames * 8);
}
BENCHMARK(BM_Client_ChunkPath_8x960_ScaledDCRMS)->UseManualTime();

// The yardstick: memcpy of the chunk's bytes.
void BM_Client_Memcpy_ChunkBytes(benchmark::State& AState) {
  std::vector<double> source(static_cast<size_t>(CBenchClientChannels) * CBenchClientFrames, 0.25);
  std::vector<double> dest(source.size());
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : AState) {
    std::memcpy(dest.data(), source.data(), source.size() * sizeof(double));
    benchmark::ClobberMemory();
  }
  BenchPeriodShare(AState, BenchSecondsSince(start));
  AState.SetBytesProcessed(AState.iterations() * static_cast<int64_t>(source.size() * sizeof(double)));
}
BENCHMARK(BM_Client_Memcpy_ChunkBytes);

}  // namespace
