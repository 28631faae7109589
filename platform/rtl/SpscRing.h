#pragma once
// A lock-free ring between exactly one producer thread and one consumer
// thread, for handing samples and event records to and from a real-time
// thread without locks or allocation.
//
// The capacity is fixed when the ring is made (the one allocation); Push and
// Pop never allocate, never block and move as much of the span as fits, so
// the real-time side learns of a full or empty ring from the count and
// decides itself what to drop. The producer publishes its write index with
// release after the items are stored and the consumer reads it with acquire
// before loading them; the consumer's read index travels back the same way,
// so a slot is never overwritten while it is still being read.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <memory>
#include <new>
#include <span>
#include <type_traits>

#include "platform/rtl/Exceptions.h"

namespace kyx {

template <class T>
class TSpscRing {
  // Copying an item that owns memory would allocate or free on the
  // real-time side.
  static_assert(std::is_trivially_copyable_v<T>, "ring items are copied as plain data");

public:
  // ACapacity must be a power of two (the indexes wrap by masking); raises
  // EArgumentOutOfRangeException otherwise.
  explicit TSpscRing(size_t ACapacity) : FCapacity(ACapacity), FMask(ACapacity - 1) {
    if (ACapacity == 0 || (ACapacity & (ACapacity - 1)) != 0)
      throw EArgumentOutOfRangeException("Ring capacity must be a power of two");
    FItems = std::make_unique<T[]>(ACapacity);
  }
  TSpscRing(const TSpscRing&) = delete;
  TSpscRing& operator=(const TSpscRing&) = delete;

  size_t Capacity() const { return FCapacity; }

  // Producer side: stores the leading items of AItems that fit and returns
  // how many it stored.
  size_t Push(std::span<const T> AItems) {
    const size_t write = FWrite.load(std::memory_order_relaxed);
    // The consumer's index only grows, so a stale value only understates
    // the free room; refresh it when the cached one says full.
    size_t free = FCapacity - (write - FReadCache);
    if (free < AItems.size()) {
      FReadCache = FRead.load(std::memory_order_acquire);
      free = FCapacity - (write - FReadCache);
    }
    const size_t n = std::min(free, AItems.size());
    CopyIn(write, AItems.first(n));
    FWrite.store(write + n, std::memory_order_release);
    return n;
  }
  bool Push(const T& AItem) { return Push(std::span<const T>(&AItem, 1)) == 1; }

  // Consumer side: moves up to AItems.size() of the oldest items into AItems
  // and returns how many it moved.
  size_t Pop(std::span<T> AItems) {
    const size_t read = FRead.load(std::memory_order_relaxed);
    size_t used = FWriteCache - read;
    if (used < AItems.size()) {
      FWriteCache = FWrite.load(std::memory_order_acquire);
      used = FWriteCache - read;
    }
    const size_t n = std::min(used, AItems.size());
    CopyOut(read, AItems.first(n));
    FRead.store(read + n, std::memory_order_release);
    return n;
  }
  bool Pop(T& AItem) { return Pop(std::span<T>(&AItem, 1)) == 1; }

  // Items ready for the consumer; exact on the consumer's thread, a lower
  // bound on the producer's.
  size_t ReadAvailable() const {
    return FWrite.load(std::memory_order_acquire) - FRead.load(std::memory_order_relaxed);
  }
  // Room for the producer; exact on the producer's thread, a lower bound on
  // the consumer's.
  size_t WriteAvailable() const {
    return FCapacity - (FWrite.load(std::memory_order_relaxed) - FRead.load(std::memory_order_acquire));
  }

private:
  // Each copy is at most two pieces: up to the end of the storage, then from
  // its start.
  void CopyIn(size_t AIndex, std::span<const T> AItems) {
    const size_t at = AIndex & FMask;
    const size_t first = std::min(AItems.size(), FCapacity - at);
    std::copy_n(AItems.data(), first, FItems.get() + at);
    std::copy_n(AItems.data() + first, AItems.size() - first, FItems.get());
  }
  void CopyOut(size_t AIndex, std::span<T> AItems) const {
    const size_t at = AIndex & FMask;
    const size_t first = std::min(AItems.size(), FCapacity - at);
    std::copy_n(FItems.get() + at, first, AItems.data());
    std::copy_n(FItems.get(), AItems.size() - first, AItems.data() + first);
  }

  // The two sides write on separate cache lines, so that neither side's
  // stores keep invalidating the line the other one reads.
  static constexpr size_t CLine = 64;

  const size_t FCapacity;
  const size_t FMask;
  std::unique_ptr<T[]> FItems;
  // Indexes count items since creation; they wrap at SIZE_MAX + 1, a
  // multiple of every power-of-two capacity, so the differences stay right.
  alignas(CLine) std::atomic<size_t> FWrite{0};
  size_t FReadCache = 0;  // producer's copy of FRead
  alignas(CLine) std::atomic<size_t> FRead{0};
  size_t FWriteCache = 0;  // consumer's copy of FWrite
};

}  // namespace kyx
