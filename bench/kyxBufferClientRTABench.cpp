// The analysis buffer client's costs beside memcpy of the same bytes,
// measured in the same run:
// - the output queue's copy of one acquisition into a packet
//   (ProcessByBlocks): a 4800-sample span with all ten acquisition slot
//   definitions (scope, acquisition, DC, hold-off, RMS, the three peak
//   windows, full-scale scope and acquisition) over two channels, read in
//   blocks of 960 samples, beside memcpy of the bytes the packet receives.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"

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

}  // namespace
