#pragma once
// Hands filled packets from one producer thread (the media-server thread) to
// one consumer thread (the user-interface thread) without allocating after
// construction. A fixed number of packets of class T exists from the start;
// the queue moves them between four statuses instead of moving data. When the
// consumer falls behind and no free packet is left, the producer reuses the
// oldest published packet and counts an overrun.
//
//   TkyxPacketIOQueue<TPacket> queue(16, [](TPacket*& p) { p = new TPacket; },
//                                    &TPacket::_Reset, &TPacket::_Clear);
//   // producer
//   if (TPacket* p = queue.PacketCreate()) {
//     fill(p);
//     queue.PacketAdd(p);                  // or PacketRelease(p): nothing to publish
//   }
//   // consumer
//   while (!queue.EOF_()) {
//     if (TPacket* p = queue.PacketReadNext()) use(p);   // valid until the next call
//   }
//
// Threads: PacketCreate, PacketAdd and PacketRelease on the producer's
// thread; PacketReadNext and EOF_ on the consumer's. The statuses are guarded
// by a short critical section; the consumer's clear handler runs outside it,
// so a slow consumer never delays the producer. The packet reset handler and
// the overrun handler run on the producer's thread inside that section: they
// must not wait for anything. Set OnXRUN before the producer starts.
//
// Create the queue with Create<> (or call AfterConstruction) so that MemSize
// takes a derived class's PacketMemSize.

#include <atomic>
#include <cstdint>
#include <memory>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

enum TkyxPacketIOQueuePacketStatus : uint8_t {
  psPool,     // free
  psNew,      // taken by the producer, being filled
  psReady,    // published, waiting for the consumer
  psReading,  // handed to the consumer
};

namespace detail {
// Holds a critical section for a scope, spinning briefly on TryEnter before
// it blocks (a critical section's spin count): the sections of the packet
// queue are held for a few steps only, so a short spin usually saves the
// sleep and wake-up of a blocking wait.
class TkyxPacketIOQueueSpinGuard {
public:
  explicit TkyxPacketIOQueueSpinGuard(TCriticalSection& ASection) : FSection(ASection) {
    // Backs off between tries so that the spinning side does not keep
    // taking the lock's cache line from the holder.
    int32_t pauses = 1;
    for (int32_t i = 0; i < CSpinCount; ++i) {
      if (FSection.TryEnter()) {
        return;
      }
      for (int32_t p = 0; p < pauses; ++p) {
#if defined(__x86_64__) || defined(__i386__)
        __builtin_ia32_pause();
#endif
      }
      pauses = pauses < 16 ? pauses * 2 : pauses;
    }
    FSection.Enter();
  }
  ~TkyxPacketIOQueueSpinGuard() { FSection.Leave(); }
  TkyxPacketIOQueueSpinGuard(const TkyxPacketIOQueueSpinGuard&) = delete;
  TkyxPacketIOQueueSpinGuard& operator=(const TkyxPacketIOQueueSpinGuard&) = delete;

private:
  static constexpr int32_t CSpinCount = 16;
  TCriticalSection& FSection;
};
}  // namespace detail

template <class T>
class TkyxPacketIOQueue : public TObject {
public:
  using _tPacketInit = TkyxMethodPtr::_tProcRef_inoutT1<T*>;
  using _tPacketProc = TkyxMethodPtr::_tProc_T1<T*>;
  using _tXRUNProc = TkyxMethodPtr::_tProc_T1_T2<TkyxPacketIOQueue<T>*, T*>;

  struct _tPacketState {
    T* Data = nullptr;
    // The publication id given when the producer last took the packet; -1
    // for a packet never taken.
    int64_t Id = -1;
    int32_t Index = 0;
    TkyxPacketIOQueuePacketStatus Status = psPool;
  };

  // 16 bytes, so that the four share one cache line.
  struct _tPacketStats {
    // Changed under FCS only; read without the lock by EOF_.
    std::atomic<int32_t> Count{0};
    // The position of the status's oldest packet, -1 when the status holds
    // none, and its id.
    int32_t IndexMin = -1;
    int64_t IdMin = -1;
  };

  // APacketInit creates the packet of each entry, in index order; it is not
  // kept. APacketReset runs on the producer's thread when a packet is taken,
  // APacketClear on the consumer's when it is done with one; either may be
  // empty. A capacity below 1 or an empty APacketInit fails the consistency
  // check.
  TkyxPacketIOQueue(int32_t ACapacity, const _tPacketInit& APacketInit, _tPacketProc APacketReset,
                    _tPacketProc APacketClear);
  // Frees every packet, whatever its status.
  ~TkyxPacketIOQueue() override;

  void AfterConstruction() override;

  // Producer: a packet to fill; the oldest published one (an overrun,
  // reported through OnXRUN before it is reset) when the pool is empty;
  // nullptr when every packet is being filled or read. A packet still being
  // filled fails the consistency check.
  T* PacketCreate();
  // Producer: publishes a packet taken by PacketCreate. A packet not being
  // filled fails the consistency check; one not of this queue changes
  // nothing.
  void PacketAdd(T* APacket);
  // Producer: gives a taken packet back unpublished (same checks).
  void PacketRelease(T* APacket);

  // Consumer: returns the packet of the previous call to the pool (after
  // the clear handler) and hands over the oldest published packet; nullptr
  // when none waits.
  T* PacketReadNext();
  // Consumer: true when no published packet waits.
  bool EOF_() const { return FPacketStats[psReady].Count.load(std::memory_order_acquire) == 0; }

  int32_t Capacity() const { return FCapacity; }
  int32_t CountXRUN() const { return FCountXRUN.load(std::memory_order_relaxed); }
  const _tXRUNProc& OnXRUN() const { return FOnXRUN; }
  void OnXRUNSet(_tXRUNProc AValue) { FOnXRUN = std::move(AValue); }
  int64_t MemSize() const { return FMemSize; }

  // Packets per status (a snapshot; exact when neither thread runs).
  int32_t CountOf(TkyxPacketIOQueuePacketStatus AStatus) const {
    return FPacketStats[AStatus].Count.load(std::memory_order_acquire);
  }

protected:
  // The queue's memory: its own size plus, per entry, the entry and
  // PacketMemSize of the first packet.
  virtual int64_t MemSizeCalculate();
  // The memory of one packet; 0 here.
  virtual int64_t PacketMemSize(T* APacket);

private:
  _tPacketState* EntryOf(T* APacket) const;
  // Under FCS.
  void StatusChange(_tPacketState& AEntry, TkyxPacketIOQueuePacketStatus AStatus);
  void PacketFinish(T* APacket, TkyxPacketIOQueuePacketStatus AStatus);

  std::atomic<int32_t> FCountXRUN{0};
  _tXRUNProc FOnXRUN;
  std::unique_ptr<_tPacketState[]> FPackets;
  int32_t FCapacity = 0;
  _tPacketStats FPacketStats[4];
  int64_t FPacketIdNext = 0;
  // Both sections are plain: their holders never wait for the main thread,
  // and a consumer on the main thread must not serve queued calls (which
  // might read the queue again) while it waits for them.
  mutable TCriticalSection FCS{TCriticalSection::suRefused, TCriticalSection::mwPlain};
  TCriticalSection FCSReading{TCriticalSection::suRefused, TCriticalSection::mwPlain};
  // The entry in psReading; the consumer's own (under FCSReading).
  int32_t FReadingIndex = -1;
  _tPacketProc FPacketReset;
  _tPacketProc FPacketClear;
  int64_t FMemSize = 0;
};

// --- Implementation ------------------------------------------------------------

template <class T>
TkyxPacketIOQueue<T>::TkyxPacketIOQueue(int32_t ACapacity, const _tPacketInit& APacketInit,
                                        _tPacketProc APacketReset, _tPacketProc APacketClear)
    : FPacketReset(std::move(APacketReset)), FPacketClear(std::move(APacketClear)) {
  KYX_ASSERT_MSG(static_cast<bool>(APacketInit), "packet init missing");
  KYX_ASSERT_MSG(ACapacity >= 1, "capacity below 1");
  FPackets = std::make_unique<_tPacketState[]>(static_cast<size_t>(ACapacity));
  FCapacity = ACapacity;
  try {
    for (int32_t i = 0; i < ACapacity; ++i) {
      _tPacketState& e = FPackets[i];
      APacketInit(e.Data);
      e.Index = i;
      e.Status = psPool;
      e.Id = -1;
    }
  } catch (...) {
    for (int32_t i = 0; i < ACapacity; ++i) {
      delete FPackets[i].Data;
    }
    throw;
  }
  FPacketStats[psPool].Count.store(ACapacity, std::memory_order_relaxed);
  FPacketStats[psPool].IndexMin = 0;
  FPacketIdNext = 0;
}

template <class T>
TkyxPacketIOQueue<T>::~TkyxPacketIOQueue() {
  for (int32_t i = 0; i < FCapacity; ++i) {
    delete FPackets[i].Data;
    FPackets[i].Data = nullptr;
  }
}

template <class T>
void TkyxPacketIOQueue<T>::AfterConstruction() {
  TObject::AfterConstruction();
  FMemSize = MemSizeCalculate();
}

template <class T>
int64_t TkyxPacketIOQueue<T>::MemSizeCalculate() {
  int64_t size = static_cast<int64_t>(sizeof(TkyxPacketIOQueue<T>));
  if (FCapacity > 0) {
    size += static_cast<int64_t>(FCapacity) * static_cast<int64_t>(sizeof(_tPacketState)) +
            static_cast<int64_t>(FCapacity) * PacketMemSize(FPackets[0].Data);
  }
  return size;
}

template <class T>
int64_t TkyxPacketIOQueue<T>::PacketMemSize(T*) {
  return 0;
}

template <class T>
void TkyxPacketIOQueue<T>::StatusChange(_tPacketState& AEntry, TkyxPacketIOQueuePacketStatus AStatus) {
  const TkyxPacketIOQueuePacketStatus old = AEntry.Status;
  _tPacketStats& from = FPacketStats[old];
  _tPacketStats& to = FPacketStats[AStatus];
  // Plain stores: only holders of FCS change the counts.
  const int32_t fromCount = from.Count.load(std::memory_order_relaxed) - 1;
  from.Count.store(fromCount, std::memory_order_release);
  AEntry.Status = AStatus;
  const int32_t toCount = to.Count.load(std::memory_order_relaxed) + 1;
  to.Count.store(toCount, std::memory_order_release);
  if (fromCount == 0) {
    from.IndexMin = -1;
  } else {
    // Never-taken packets (id -1) do not keep a later entry from being
    // chosen.
    from.IdMin = -1;
    for (int32_t i = 0; i < FCapacity; ++i) {
      const _tPacketState& e = FPackets[i];
      if (e.Status == old && (e.Id < from.IdMin || from.IdMin < 0)) {
        from.IdMin = e.Id;
        from.IndexMin = i;
      }
    }
  }
  // Packets enter psNew, psReady and psReading in increasing id order, so a
  // status that already holds packets keeps its oldest.
  if (toCount == 1) {
    to.IdMin = AEntry.Id;
    to.IndexMin = AEntry.Index;
  }
}

template <class T>
T* TkyxPacketIOQueue<T>::PacketCreate() {
  detail::TkyxPacketIOQueueSpinGuard guard(FCS);
  KYX_ASSERT_MSG(FPacketStats[psNew].Count.load(std::memory_order_relaxed) == 0, "a packet is still being filled");
  int32_t index = FPacketStats[psPool].IndexMin;
  if (index < 0) {
    index = FPacketStats[psReady].IndexMin;
    if (index < 0) {
      return nullptr;
    }
    FCountXRUN.fetch_add(1, std::memory_order_relaxed);
    if (FOnXRUN) {
      FOnXRUN(this, FPackets[index].Data);
    }
  }
  _tPacketState& e = FPackets[index];
  if (FPacketReset) {
    FPacketReset(e.Data);
  }
  e.Id = FPacketIdNext;
  StatusChange(e, psNew);
  ++FPacketIdNext;
  return e.Data;
}

template <class T>
typename TkyxPacketIOQueue<T>::_tPacketState* TkyxPacketIOQueue<T>::EntryOf(T* APacket) const {
  // The entries never change after construction: no lock needed.
  for (int32_t i = 0; i < FCapacity; ++i) {
    if (FPackets[i].Data == APacket) {
      return &FPackets[i];
    }
  }
  return nullptr;
}

template <class T>
void TkyxPacketIOQueue<T>::PacketFinish(T* APacket, TkyxPacketIOQueuePacketStatus AStatus) {
  if (APacket == nullptr) {
    return;
  }
  detail::TkyxPacketIOQueueSpinGuard guard(FCS);
  // The packet being filled is the one expected; any other is looked up
  // (a packet of another queue changes nothing) and fails the check. The
  // check runs under the lock: a packet that is not the producer's may be
  // changing status on the consumer's thread.
  const int32_t filling = FPacketStats[psNew].IndexMin;
  _tPacketState* e = filling >= 0 && FPackets[filling].Data == APacket ? &FPackets[filling] : EntryOf(APacket);
  if (e == nullptr) {
    return;
  }
  KYX_ASSERT_MSG(e->Status == psNew, "packet is not being filled");
  StatusChange(*e, AStatus);
}

template <class T>
void TkyxPacketIOQueue<T>::PacketAdd(T* APacket) {
  PacketFinish(APacket, psReady);
}

template <class T>
void TkyxPacketIOQueue<T>::PacketRelease(T* APacket) {
  PacketFinish(APacket, psPool);
}

template <class T>
T* TkyxPacketIOQueue<T>::PacketReadNext() {
  detail::TkyxPacketIOQueueSpinGuard reading(FCSReading);
  if (FReadingIndex >= 0 && FPacketClear) {
    FPacketClear(FPackets[FReadingIndex].Data);
  }
  // Returning the previous packet and taking the next share one section.
  detail::TkyxPacketIOQueueSpinGuard guard(FCS);
  if (FReadingIndex >= 0) {
    StatusChange(FPackets[FReadingIndex], psPool);
    FReadingIndex = -1;
  }
  if (FPacketStats[psReady].Count.load(std::memory_order_relaxed) < 1) {
    return nullptr;
  }
  _tPacketState& e = FPackets[FPacketStats[psReady].IndexMin];
  StatusChange(e, psReading);
  FReadingIndex = e.Index;
  return e.Data;
}

// The instance the analysis buffer client's output queue derives from.
extern template class TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>;

}  // namespace kyx
