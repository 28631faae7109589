#pragma once
// The ring log: one thread records fixed-size entries, another reads them
// later, in the order they were written. The writer never waits for the
// reader and memory never grows: when the ring is full the oldest unread
// entry is dropped and counted.
//
//   TkyxCustomLogT<int64_t> log(1000);
//   log.Write(position);                           // writer thread
//   int64_t entries[64];
//   int32_t n;
//   if (log.Read(entries, 64, n)) ...              // reader thread, oldest first
//
// A holder that keeps the log across threads seizes it (RefSeize) and
// releases it when done (RefRelease); destroying a log that is still seized
// fails the consistency check, which ends the program, since another thread
// would go on using freed memory.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "platform/rtl/Object.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

enum TkyxCustomLogReadCursorAction : uint8_t {
  kyxclrcaUpdate,    // a read consumes the entries it returns
  kyxclrcaPreserve,  // a read leaves them in the log
};

namespace detail {
// The consistency checks of the ring log.
void kyxCustomLog_CreateCheck(int32_t ACapacity);
void kyxCustomLog_DestroyCheck(int32_t ARefCount);
void kyxCustomLog_ReadCheck(int32_t ACount, int32_t ACountMin, size_t AArrayLength);
void kyxCustomLog_CapacityCheck(int32_t AValue);
}  // namespace detail

template <class T>
class TkyxCustomLogT : public TObject {
public:
  explicit TkyxCustomLogT(int32_t ACapacity) {
    detail::kyxCustomLog_CreateCheck(ACapacity);
    FEntries.resize(static_cast<size_t>(ACapacity) + 1);
    FLength.store(static_cast<int32_t>(FEntries.size()), std::memory_order_relaxed);
    Reset();
  }
  ~TkyxCustomLogT() override { detail::kyxCustomLog_DestroyCheck(FRefCount.load(std::memory_order_acquire)); }

  // Empties the log and clears the missed count.
  void Reset() {
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    FEntryPositionRead.store(0, std::memory_order_relaxed);
    FEntryPositionWrite.store(0, std::memory_order_relaxed);
    FEntriesMissedCount.store(0, std::memory_order_relaxed);
  }

  void Write(const T& AEntry) {
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    WriteInternal(AEntry);
  }

  // Copies up to ACount unread entries, oldest first, to the start of
  // AEntries (which must hold ACount). False, with nothing read, when the log
  // is empty or, with ACountMin above 0, holds fewer than ACountMin entries.
  bool Read(std::span<T> AEntries, int32_t ACount, int32_t& ACountRead,
            TkyxCustomLogReadCursorAction ACursorAction = kyxclrcaUpdate, int32_t ACountMin = 0) {
    detail::kyxCustomLog_ReadCheck(ACount, ACountMin, AEntries.size());
    const int32_t available = CountReadAvailableCalculate(ACount);
    if (available <= 0 || (ACountMin > 0 && available < ACountMin)) {
      ACountRead = 0;
      return false;
    }
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    return ReadInternal(AEntries.data(), ACount, ACountRead, ACursorAction == kyxclrcaUpdate);
  }

  bool ReadSingle(T& AEntry, TkyxCustomLogReadCursorAction ACursorAction = kyxclrcaUpdate) {
    int32_t read = 0;
    return Read(std::span<T>(&AEntry, 1), 1, read, ACursorAction, 0);
  }

  // The smaller of ACountRequested and the number of unread entries, taken
  // from the positions without the lock: a hint while the writer runs.
  int32_t CountReadAvailableCalculate(int32_t ACountRequested) const {
    const int32_t unread = Unread(FEntryPositionRead.load(std::memory_order_relaxed),
                                  FEntryPositionWrite.load(std::memory_order_relaxed),
                                  FLength.load(std::memory_order_relaxed));
    return ACountRequested < unread ? ACountRequested : unread;
  }

  // Gives the ring room for AValue entries (at least 1), keeping the newest
  // unread ones; those that no longer fit are counted as missed.
  void CapacityUpdate(int32_t AValue) {
    detail::kyxCustomLog_CapacityCheck(AValue);
    if (AValue == Capacity()) return;
    // The new slots are made before the lock and the old ones freed after
    // it: the writer waits for the copy of the kept entries, never for the
    // allocator.
    std::vector<T> entries(static_cast<size_t>(AValue) + 1, T());
    TCriticalSectionGuard lock(FPositionsUpdateCS);
    const int32_t length = static_cast<int32_t>(FEntries.size());
    const int32_t read = FEntryPositionRead.load(std::memory_order_relaxed);
    const int32_t unread = Unread(read, FEntryPositionWrite.load(std::memory_order_relaxed), length);
    if (unread > AValue) {
      FEntriesMissedCount.fetch_add(unread - AValue, std::memory_order_relaxed);
      FEntryPositionRead.store((read + unread - AValue) % length, std::memory_order_relaxed);
    }
    int32_t kept = 0;
    ReadInternal(entries.data(), AValue, kept, false);
    FEntries.swap(entries);
    FLength.store(AValue + 1, std::memory_order_relaxed);
    FEntryPositionRead.store(0, std::memory_order_relaxed);
    FEntryPositionWrite.store(kept, std::memory_order_relaxed);
  }

  void RefSeize() { FRefCount.fetch_add(1, std::memory_order_acq_rel); }
  void RefRelease() { FRefCount.fetch_sub(1, std::memory_order_acq_rel); }

  int32_t RefCount() const { return FRefCount.load(std::memory_order_acquire); }
  int32_t EntriesMissedCount() const { return FEntriesMissedCount.load(std::memory_order_relaxed); }
  int32_t Capacity() const { return FLength.load(std::memory_order_relaxed) - 1; }

protected:
  // An owner that reads (or writes and reads) several things consistently
  // holds FPositionsUpdateCS itself and uses these two, which take no lock.

  // Copies up to ACount unread entries, oldest first, to AEntries; advances
  // the read position past them when AUpdate. False when nothing was there.
  bool ReadInternal(T* AEntries, int32_t ACount, int32_t& ACountRead, bool AUpdate) {
    const int32_t length = static_cast<int32_t>(FEntries.size());
    const int32_t read = FEntryPositionRead.load(std::memory_order_relaxed);
    const int32_t unread = Unread(read, FEntryPositionWrite.load(std::memory_order_relaxed), length);
    const int32_t n = ACount < unread ? ACount : unread;
    ACountRead = n;
    if (n <= 0) return false;
    const int32_t firstPart = n < length - read ? n : length - read;
    for (int32_t i = 0; i < firstPart; ++i) AEntries[i] = FEntries[static_cast<size_t>(read + i)];
    for (int32_t i = firstPart; i < n; ++i) AEntries[i] = FEntries[static_cast<size_t>(i - firstPart)];
    if (AUpdate) FEntryPositionRead.store((read + n) % length, std::memory_order_relaxed);
    return true;
  }

  // Appends AEntry; a full ring drops its oldest entry and counts it.
  void WriteInternal(const T& AEntry) {
    const int32_t length = static_cast<int32_t>(FEntries.size());
    int32_t write = FEntryPositionWrite.load(std::memory_order_relaxed);
    FEntries[static_cast<size_t>(write)] = AEntry;
    if (++write == length) write = 0;
    FEntryPositionWrite.store(write, std::memory_order_relaxed);
    int32_t read = FEntryPositionRead.load(std::memory_order_relaxed);
    if (write == read) {
      FEntriesMissedCount.fetch_add(1, std::memory_order_relaxed);
      if (++read == length) read = 0;
      FEntryPositionRead.store(read, std::memory_order_relaxed);
    }
  }

  // Guards the slots, both positions and the missed count. The media-server
  // thread writes under it, so its holder inherits that thread's priority.
  // A plain wait: its holders never wait for the main thread, so a busy lock
  // need not serve the main thread's queue (a served call could re-enter the
  // log).
  TPriorityInheritingCriticalSection FPositionsUpdateCS;

private:
  static int32_t Unread(int32_t ARead, int32_t AWrite, int32_t ALength) {
    int32_t n = AWrite - ARead;
    if (n < 0) n += ALength;
    return n < 0 ? 0 : n;
  }

  std::atomic<int32_t> FRefCount{0};
  // Read without the lock by the reader's first look; changed under it.
  std::atomic<int32_t> FEntryPositionRead{0};
  std::atomic<int32_t> FEntryPositionWrite{0};
  std::atomic<int32_t> FEntriesMissedCount{0};
  // Capacity + 1 entries: one always stays free, so that equal positions
  // mean an empty log.
  std::vector<T> FEntries;
  // FEntries' length, for the looks without the lock.
  std::atomic<int32_t> FLength{1};
};

}  // namespace kyx
