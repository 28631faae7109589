/*
 * Replaces the global operator new and delete so that heap calls can be counted or forbidden per
 * thread. The new forms go through Allocate or AllocateAligned and the delete forms through Free,
 * and each of these reports to the counters before it touches the heap. A guard holds no count of
 * its own: it remembers its thread's running totals at the start and subtracts them later, so it
 * must be queried and destroyed on the thread that made it. A watch uses a process-wide atomic id
 * and counter instead, which other threads can read.
 */
#include "tests/support/AllocationGuard.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

// The replacements pair malloc with free by design.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace {

// Plain thread-local integers: no constructor or destructor runs for them, so
// allocations made while a thread starts or ends find them usable.
thread_local int64_t GAllocations = 0;
thread_local int64_t GDeallocations = 0;
// A depth, not a flag: when an inner Forbid guard ends, the outer one still forbids.
thread_local int GForbidDepth = 0;

// The watched thread (0: none) and its count. The calling thread's id is
// read once per thread, into a plain thread-local integer.
std::atomic<uint32_t> GWatchedThread{0};
std::atomic<int64_t> GWatchedAllocations{0};
thread_local uint32_t GThisThreadId = 0;

uint32_t ThisThreadId() {
  // Zero can mean "not read yet" because Linux thread ids are positive.
  if (GThisThreadId == 0) GThisThreadId = static_cast<uint32_t>(syscall(SYS_gettid));
  return GThisThreadId;
}

[[noreturn]] void Forbidden(const char* AWhat) {
  // Nothing here may allocate: write directly.
  static const char prefix[] = "TAllocationGuard: ";
  static const char suffix[] = " on a thread that forbids it\n";
  (void)!write(STDERR_FILENO, prefix, sizeof(prefix) - 1);
  (void)!write(STDERR_FILENO, AWhat, __builtin_strlen(AWhat));
  (void)!write(STDERR_FILENO, suffix, sizeof(suffix) - 1);
  std::abort();
}

void Allocated() {
  ++GAllocations;
  const uint32_t watched = GWatchedThread.load(std::memory_order_relaxed);
  // The id is looked up only while a watch exists, so otherwise an allocation costs one relaxed
  // load here.
  if (watched != 0 && watched == ThisThreadId()) GWatchedAllocations.fetch_add(1, std::memory_order_relaxed);
  if (GForbidDepth > 0) Forbidden("allocation");
}

void Deallocated(void* AMemory) {
  // Deleting null is a legal no-op, so it is neither counted nor forbidden.
  if (AMemory == nullptr) return;
  ++GDeallocations;
  if (GForbidDepth > 0) Forbidden("deallocation");
}

void* Allocate(std::size_t ASize) noexcept {
  Allocated();
  // malloc(0) may return null, which the throwing forms would take for a failure; one byte avoids
  // that.
  return std::malloc(ASize == 0 ? 1 : ASize);
}

void* AllocateAligned(std::size_t ASize, std::align_val_t AAlignment) noexcept {
  Allocated();
  void* memory = nullptr;
  // posix_memalign wants a power of two that is a multiple of the pointer size: with 8-byte
  // pointers, a request for 4 becomes 8.
  const std::size_t alignment = std::max(static_cast<std::size_t>(AAlignment), sizeof(void*));
  if (posix_memalign(&memory, alignment, ASize == 0 ? 1 : ASize) != 0) return nullptr;
  return memory;
}

// free takes memory from both malloc and posix_memalign, so the delete forms can ignore size and
// alignment.
void Free(void* AMemory) noexcept {
  Deallocated(AMemory);
  std::free(AMemory);
}

}  // namespace

namespace kyx::test {

TAllocationGuard::TAllocationGuard(TMode AMode)
    : FMode(AMode), FAllocationsStart(GAllocations), FDeallocationsStart(GDeallocations) {
  // A Count guard leaves the depth alone, so inside a Forbid scope it does not lift the ban.
  if (FMode == Forbid) ++GForbidDepth;
}

TAllocationGuard::~TAllocationGuard() {
  if (FMode == Forbid) --GForbidDepth;
}

// With 7 allocations at the start and 10 now the result is 3, including those made inside nested
// guards.
int64_t TAllocationGuard::Allocations() const { return GAllocations - FAllocationsStart; }

int64_t TAllocationGuard::Deallocations() const { return GDeallocations - FDeallocationsStart; }

TThreadAllocationWatch::TThreadAllocationWatch(uint32_t AThreadId) {
  // Reset before the id is published, or allocations already counted for this watch could be lost.
  GWatchedAllocations.store(0, std::memory_order_relaxed);
  uint32_t none = 0;
  // The exchange succeeds only from 0, so a second watch cannot take over from a live one.
  if (AThreadId == 0 || !GWatchedThread.compare_exchange_strong(none, AThreadId)) {
    // Nothing here may allocate (the message is the whole point of failing).
    static const char message[] = "TThreadAllocationWatch: a second watch, or thread id 0\n";
    (void)!write(STDERR_FILENO, message, sizeof(message) - 1);
    std::abort();
  }
}

TThreadAllocationWatch::~TThreadAllocationWatch() { GWatchedThread.store(0, std::memory_order_release); }

int64_t TThreadAllocationWatch::Allocations() const { return GWatchedAllocations.load(std::memory_order_acquire); }

}  // namespace kyx::test

void* operator new(std::size_t ASize) {
  if (void* memory = Allocate(ASize)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t ASize) {
  if (void* memory = Allocate(ASize)) return memory;
  throw std::bad_alloc();
}
// The nothrow forms pass null on to the caller; the failed attempt is still counted, since
// counting comes before malloc.
void* operator new(std::size_t ASize, const std::nothrow_t&) noexcept { return Allocate(ASize); }
void* operator new[](std::size_t ASize, const std::nothrow_t&) noexcept { return Allocate(ASize); }
void* operator new(std::size_t ASize, std::align_val_t AAlignment) {
  if (void* memory = AllocateAligned(ASize, AAlignment)) return memory;
  throw std::bad_alloc();
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment) {
  if (void* memory = AllocateAligned(ASize, AAlignment)) return memory;
  throw std::bad_alloc();
}
void* operator new(std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlignment);
}
void* operator new[](std::size_t ASize, std::align_val_t AAlignment, const std::nothrow_t&) noexcept {
  return AllocateAligned(ASize, AAlignment);
}

void operator delete(void* AMemory) noexcept { Free(AMemory); }
void operator delete[](void* AMemory) noexcept { Free(AMemory); }
void operator delete(void* AMemory, std::size_t) noexcept { Free(AMemory); }
void operator delete[](void* AMemory, std::size_t) noexcept { Free(AMemory); }
void operator delete(void* AMemory, const std::nothrow_t&) noexcept { Free(AMemory); }
void operator delete[](void* AMemory, const std::nothrow_t&) noexcept { Free(AMemory); }
void operator delete(void* AMemory, std::align_val_t) noexcept { Free(AMemory); }
void operator delete[](void* AMemory, std::align_val_t) noexcept { Free(AMemory); }
void operator delete(void* AMemory, std::size_t, std::align_val_t) noexcept { Free(AMemory); }
void operator delete[](void* AMemory, std::size_t, std::align_val_t) noexcept { Free(AMemory); }
void operator delete(void* AMemory, std::align_val_t, const std::nothrow_t&) noexcept { Free(AMemory); }
void operator delete[](void* AMemory, std::align_val_t, const std::nothrow_t&) noexcept { Free(AMemory); }
