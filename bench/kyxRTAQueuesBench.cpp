// The hand-over queues of the real-time analysis beside a plain lock-free
// single-producer single-consumer ring of the same entries (the yardstick,
// measured in the same run):
// - the event ring (the analysis event queue's entries), the whole
//   real-time entry of an event (a source's Trigger through its event and
//   queue into the ring, with the pump's signal) and the SPSC ring of those
//   entries: write+read on one thread, and the hand-over to a second thread;
// - the packet queue (packets of one slot of 32 doubles, capacity 16):
//   create+fill+add+read on one thread and handed to a second thread,
//   beside the SPSC ring of packet pointers (capacity 16) doing push+pop;
// - one media-server buffer's share: 16 events and 4 packets raised while a
//   second thread drains both queues, as a fraction of a 20 ms period
//   (counter period_pct).
//
// In the two-thread cases one item is one entry or packet handed from the
// benchmark's thread to a consumer thread that takes everything; the
// producer waits for room as the SPSC ring must, so that every item is read
// and the time per item is that of the whole hand-over. Run on at least two
// cores (e.g. taskset -c 4-7); on one core the two threads take turns.

#include <benchmark/benchmark.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/MediaServer/kyxPacketIOQueueT.h"

namespace {

using namespace kyx;

using TEventEntry = TkyxMediaStream_RTAEventQueue::_tLogEntry;
using TEventRing = TkyxMediaStream_RTAEventQueue::_tLog;
using TPacketQueue = TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>;

constexpr int32_t CEventCapacity = TkyxMediaStream_RTAEventQueue::CapacityDefault;
constexpr int32_t CPacketCapacity = 16;
constexpr int32_t CSlotDoubles = 32;

// The yardstick: a bounded lock-free ring for one producer and one consumer
// (acquire/release indices on separate cache lines, one slot kept free).
template <class T>
class TSpscRing {
public:
  explicit TSpscRing(size_t ACapacity) : FSlots(ACapacity + 1) {}

  bool Push(const T& AItem) {
    const size_t w = FWrite.load(std::memory_order_relaxed);
    const size_t next = w + 1 == FSlots.size() ? 0 : w + 1;
    if (next == FReadCache) {
      FReadCache = FRead.load(std::memory_order_acquire);
      if (next == FReadCache) {
        return false;
      }
    }
    FSlots[w] = AItem;
    FWrite.store(next, std::memory_order_release);
    return true;
  }

  bool Pop(T& AItem) {
    const size_t r = FRead.load(std::memory_order_relaxed);
    if (r == FWriteCache) {
      FWriteCache = FWrite.load(std::memory_order_acquire);
      if (r == FWriteCache) {
        return false;
      }
    }
    AItem = FSlots[r];
    FRead.store(r + 1 == FSlots.size() ? 0 : r + 1, std::memory_order_release);
    return true;
  }

private:
  std::vector<T> FSlots;
  alignas(64) std::atomic<size_t> FWrite{0};
  size_t FReadCache = 0;  // the producer's copy
  alignas(64) std::atomic<size_t> FRead{0};
  size_t FWriteCache = 0;  // the consumer's copy
};

TEventEntry EventEntryOf(int64_t APosition) {
  TEventEntry e;
  e.Event = nullptr;
  e.Args = TkyxMediaStream_RTAEventArgs::Of_(APosition, 1, 2);
  return e;
}

void PacketStamp(TkyxMediaStreamIOQueuePacket* APacket, int64_t APosition) {
  double* d = APacket->SlotDataOf(0);
  for (int32_t i = 0; i < CSlotDoubles; ++i) {
    d[i] = static_cast<double>(APosition + i);
  }
  APacket->SlotDataReady(0, APosition);
}

std::unique_ptr<TPacketQueue> PacketQueueMake() {
  return std::unique_ptr<TPacketQueue>(Create<TPacketQueue>(
      CPacketCapacity, [](TkyxMediaStreamIOQueuePacket*& p) { p = new TkyxMediaStreamIOQueuePacket({CSlotDoubles}); },
      &TkyxMediaStreamIOQueuePacket::_Reset, &TkyxMediaStreamIOQueuePacket::_Clear));
}

// The real-time entry of the analysis events: a source whose target event
// belongs to a queue without a pump (entries stay in its ring; a full ring
// drops its oldest).
struct TEventPath {
  std::unique_ptr<TkyxMediaStream_RTAEventQueue> Queue{Create<TkyxMediaStream_RTAEventQueue>(nullptr)};
  std::unique_ptr<TkyxMediaStream_RTAEvent> Event{Create<TkyxMediaStream_RTAEvent>(nullptr)};
  TkyxMediaStream_RTAEventSource Source;

  TEventPath() {
    Event->QueueSet(Queue.get());
    Source.TargetSet(Event.get());
  }
  ~TEventPath() {
    Source.TargetSet(nullptr);
    Event->QueueSet(nullptr);
  }
  TEventRing& Ring() const { return *Queue->LogGet(); }
};

// Waits a little without giving up the core: both sides of the two-thread
// cases spin with this, so that neither is descheduled by the wait itself.
void Relax() {
  for (int i = 0; i < 32; ++i) {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
  }
}

// A consumer thread that runs ATake until told to stop, then once more.
class TConsumer {
public:
  template <class F>
  explicit TConsumer(F ATake)
      : FThread([this, ATake]() mutable {
          while (!FStop.load(std::memory_order_acquire)) {
            if (!ATake()) {
              Relax();
            }
          }
          while (ATake()) {
          }
        }) {}
  ~TConsumer() {
    FStop.store(true, std::memory_order_release);
    FThread.join();
  }

private:
  std::atomic<bool> FStop{false};
  std::thread FThread;
};

// --- One thread -------------------------------------------------------------------

// Per item: APut(position), then ATake(entry).
template <class TPut, class TTake>
void EventsOneThread(benchmark::State& state, TPut APut, TTake ATake) {
  TEventEntry out{};
  int64_t pos = 0;
  for (auto _ : state) {
    APut(pos++);
    ATake(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_RTAQueues_Spsc_Event_PushPop(benchmark::State& state) {
  TSpscRing<TEventEntry> ring(CEventCapacity);
  EventsOneThread(state, [&](int64_t APos) { ring.Push(EventEntryOf(APos)); }, [&](TEventEntry& AOut) { ring.Pop(AOut); });
}
BENCHMARK(BM_RTAQueues_Spsc_Event_PushPop);

void BM_RTAQueues_EventRing_WriteRead(benchmark::State& state) {
  TEventRing ring(CEventCapacity);
  EventsOneThread(state, [&](int64_t APos) { ring.Write(EventEntryOf(APos)); },
                  [&](TEventEntry& AOut) { ring.ReadSingle(AOut); });
}
BENCHMARK(BM_RTAQueues_EventRing_WriteRead);

// A source's Trigger (event, queue, ring, the pump's signal) and the read.
void BM_RTAQueues_EventQueue_TriggerRead(benchmark::State& state) {
  TEventPath path;
  EventsOneThread(state, [&](int64_t APos) { path.Source.Trigger(APos); },
                  [&](TEventEntry& AOut) { path.Ring().ReadSingle(AOut); });
}
BENCHMARK(BM_RTAQueues_EventQueue_TriggerRead);

void BM_RTAQueues_Spsc_Packet_PushPop(benchmark::State& state) {
  TkyxMediaStreamIOQueuePacket packet({CSlotDoubles});
  TSpscRing<TkyxMediaStreamIOQueuePacket*> ring(CPacketCapacity);
  TkyxMediaStreamIOQueuePacket* out = nullptr;
  for (auto _ : state) {
    ring.Push(&packet);
    ring.Pop(out);
    benchmark::DoNotOptimize(out);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTAQueues_Spsc_Packet_PushPop);

// Create, fill 32 doubles, add, read (and the clear of the previous one).
void BM_RTAQueues_PacketQueue_CreateAddRead(benchmark::State& state) {
  auto queue = PacketQueueMake();
  int64_t pos = 0;
  for (auto _ : state) {
    TkyxMediaStreamIOQueuePacket* p = queue->PacketCreate();
    PacketStamp(p, pos++);
    queue->PacketAdd(p);
    benchmark::DoNotOptimize(queue->PacketReadNext());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTAQueues_PacketQueue_CreateAddRead);

// --- Two threads ------------------------------------------------------------------

// Per item: APut(position) on this thread, ATake(entry) on the consumer,
// which takes whatever is there. The producer waits while a ring's worth is
// unread. The counter "lost" counts items never taken.
template <class TPut, class TTake>
void EventsTwoThreads(benchmark::State& state, TPut APut, TTake ATake) {
  std::atomic<int64_t> taken{0};
  int64_t pos = 0;
  {
    TConsumer consumer([&] {
      TEventEntry e;
      if (!ATake(e)) {
        return false;
      }
      taken.fetch_add(1, std::memory_order_relaxed);
      return true;
    });
    for (auto _ : state) {
      while (pos - taken.load(std::memory_order_relaxed) >= CEventCapacity) {
        Relax();
      }
      APut(pos++);
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["lost"] = static_cast<double>(pos - taken.load());
}

void BM_RTAQueues_Spsc_Event_TwoThreads(benchmark::State& state) {
  TSpscRing<TEventEntry> ring(CEventCapacity);
  EventsTwoThreads(state, [&](int64_t APos) { ring.Push(EventEntryOf(APos)); },
                   [&](TEventEntry& AOut) { return ring.Pop(AOut); });
}
BENCHMARK(BM_RTAQueues_Spsc_Event_TwoThreads)->UseRealTime();

void BM_RTAQueues_EventRing_TwoThreads(benchmark::State& state) {
  TEventRing ring(CEventCapacity);
  EventsTwoThreads(state, [&](int64_t APos) { ring.Write(EventEntryOf(APos)); },
                   [&](TEventEntry& AOut) { return ring.ReadSingle(AOut); });
}
BENCHMARK(BM_RTAQueues_EventRing_TwoThreads)->UseRealTime();

void BM_RTAQueues_EventQueue_TwoThreads(benchmark::State& state) {
  TEventPath path;
  EventsTwoThreads(state, [&](int64_t APos) { path.Source.Trigger(APos); },
                   [&](TEventEntry& AOut) { return path.Ring().ReadSingle(AOut); });
}
BENCHMARK(BM_RTAQueues_EventQueue_TwoThreads)->UseRealTime();

// Bare hand-over: packet pointers through the ring, no packet touched.
void BM_RTAQueues_Spsc_Packet_TwoThreads(benchmark::State& state) {
  TkyxMediaStreamIOQueuePacket packet({CSlotDoubles});
  TSpscRing<TkyxMediaStreamIOQueuePacket*> ring(CPacketCapacity);
  {
    TConsumer consumer([&] {
      TkyxMediaStreamIOQueuePacket* p = nullptr;
      return ring.Pop(p);
    });
    for (auto _ : state) {
      while (!ring.Push(&packet)) {
        Relax();
      }
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTAQueues_Spsc_Packet_TwoThreads)->UseRealTime();

// The same work as the packet queue's filled case on lock-free rings: 16
// packets circulate through a ring of filled ones and a ring of free ones;
// the producer resets and fills, the consumer reads the mark and clears.
void BM_RTAQueues_Spsc_PacketFilled_TwoThreads(benchmark::State& state) {
  std::vector<std::unique_ptr<TkyxMediaStreamIOQueuePacket>> packets;
  TSpscRing<TkyxMediaStreamIOQueuePacket*> filled(CPacketCapacity);
  TSpscRing<TkyxMediaStreamIOQueuePacket*> free(CPacketCapacity);
  for (int32_t i = 0; i < CPacketCapacity; ++i) {
    packets.push_back(std::make_unique<TkyxMediaStreamIOQueuePacket>(std::initializer_list<int32_t>{CSlotDoubles}));
    free.Push(packets.back().get());
  }
  int64_t pos = 0;
  {
    TConsumer consumer([&] {
      TkyxMediaStreamIOQueuePacket* p = nullptr;
      if (!filled.Pop(p)) {
        return false;
      }
      int64_t mark = 0;
      benchmark::DoNotOptimize(p->SlotDataReadyCheck(0, mark));
      p->Clear();
      free.Push(p);
      return true;
    });
    for (auto _ : state) {
      TkyxMediaStreamIOQueuePacket* p = nullptr;
      while (!free.Pop(p)) {
        Relax();
      }
      p->Reset();
      PacketStamp(p, pos++);
      filled.Push(p);
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RTAQueues_Spsc_PacketFilled_TwoThreads)->UseRealTime();

// Bare hand-over through the packet queue: no handlers, nothing filled.
void BM_RTAQueues_PacketQueue_TwoThreads(benchmark::State& state) {
  std::unique_ptr<TPacketQueue> queue(Create<TPacketQueue>(
      CPacketCapacity, [](TkyxMediaStreamIOQueuePacket*& p) { p = new TkyxMediaStreamIOQueuePacket({CSlotDoubles}); },
      nullptr, nullptr));
  {
    // The consumer's pattern: read while EOF_ is false.
    TConsumer consumer([&] { return !queue->EOF_() && queue->PacketReadNext() != nullptr; });
    for (auto _ : state) {
      // Waits for a free packet like the ring waits for room, so that no
      // packet is overwritten.
      while (queue->CountOf(psPool) == 0) {
        Relax();
      }
      queue->PacketAdd(queue->PacketCreate());
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["xruns"] = static_cast<double>(queue->CountXRUN());
}
BENCHMARK(BM_RTAQueues_PacketQueue_TwoThreads)->UseRealTime();

// Create, reset, fill, add on this thread; read and clear on the consumer.
void BM_RTAQueues_PacketQueueFilled_TwoThreads(benchmark::State& state) {
  auto queue = PacketQueueMake();
  int64_t pos = 0;
  {
    TConsumer consumer([&] {
      if (queue->EOF_()) {
        return false;
      }
      TkyxMediaStreamIOQueuePacket* p = queue->PacketReadNext();
      if (p == nullptr) {
        return false;
      }
      int64_t mark = 0;
      benchmark::DoNotOptimize(p->SlotDataReadyCheck(0, mark));
      return true;
    });
    for (auto _ : state) {
      while (queue->CountOf(psPool) == 0) {
        Relax();
      }
      TkyxMediaStreamIOQueuePacket* p = queue->PacketCreate();
      PacketStamp(p, pos++);
      queue->PacketAdd(p);
    }
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["xruns"] = static_cast<double>(queue->CountXRUN());
}
BENCHMARK(BM_RTAQueues_PacketQueueFilled_TwoThreads)->UseRealTime();

// --- One buffer's share -----------------------------------------------------------

// What one media-server buffer raises: 16 events and 4 packets, with a
// consumer thread draining both as the user-interface side does. Nothing
// waits here: a full queue drops or overruns, as on the real-time side.
void BM_RTAQueues_Buffer_16Events4Packets(benchmark::State& state) {
  TEventPath path;
  auto queue = PacketQueueMake();
  int64_t pos = 0;
  {
    TConsumer consumer([&] {
      TEventEntry e;
      bool any = path.Ring().ReadSingle(e);
      any = (!queue->EOF_() && queue->PacketReadNext() != nullptr) || any;
      return any;
    });
    for (auto _ : state) {
      for (int i = 0; i < 16; ++i) {
        path.Source.Trigger(pos + i);
      }
      for (int i = 0; i < 4; ++i) {
        if (TkyxMediaStreamIOQueuePacket* p = queue->PacketCreate()) {
          PacketStamp(p, pos + i);
          queue->PacketAdd(p);
        }
      }
      pos += 960;
    }
  }
  state.SetItemsProcessed(state.iterations());
  // Share of a 20 ms period (percent) per buffer: seconds per buffer / 20 ms
  // * 100, i.e. elapsed seconds over iterations * 0.0002.
  state.counters["period_pct"] = benchmark::Counter(static_cast<double>(state.iterations()) * 0.020 / 100.0,
                                                    benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["xruns"] = static_cast<double>(queue->CountXRUN());
  state.counters["events_missed"] = static_cast<double>(path.Ring().EntriesMissedCount());
}
BENCHMARK(BM_RTAQueues_Buffer_16Events4Packets)->UseRealTime();

}  // namespace
