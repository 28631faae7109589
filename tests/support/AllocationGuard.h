#pragma once
// Counts or forbids the allocations of the calling thread for a scope.
//
// Linking kyx_test_support into a test program replaces every form of the
// global operator new and delete with ones that report to the guards of the
// allocating thread; nothing else changes, so the rest of the program sees an
// ordinary heap. Guards nest: each counts from its own start.
//
//   TAllocationGuard guard;                       // counts
//   generator->SamplesGet(block, 960, true);
//   EXPECT_EQ(guard.Allocations(), 0);
//
//   TAllocationGuard strict(TAllocationGuard::Forbid);
//   ring.Push(items);                             // aborts at an allocation

#include <cstdint>

namespace kyx::test {

class TAllocationGuard {
public:
  enum TMode {
    Count,
    // An allocation or deallocation on this thread writes one line to
    // standard error and aborts, so that the backtrace shows where it came
    // from; the code under test cannot catch it.
    Forbid,
  };

  explicit TAllocationGuard(TMode AMode = Count);
  ~TAllocationGuard();
  TAllocationGuard(const TAllocationGuard&) = delete;
  TAllocationGuard& operator=(const TAllocationGuard&) = delete;

  // Calls of operator new (every form) on this thread since the guard began.
  int64_t Allocations() const;
  // Calls of operator delete (every form) with a non-null pointer.
  int64_t Deallocations() const;

private:
  TMode FMode;
  int64_t FAllocationsStart;
  int64_t FDeallocationsStart;
};

// Counts the allocations of one other thread, given by its kernel thread id
// (what CurrentThreadId returns there), from any thread: a test watches a
// worker it cannot run code on. One watch at a time in the process.
//
//   TThreadAllocationWatch watch(server->ThreadID());
//   ... drive the server ...
//   EXPECT_EQ(watch.Allocations(), 0);
class TThreadAllocationWatch {
public:
  explicit TThreadAllocationWatch(uint32_t AThreadId);
  ~TThreadAllocationWatch();
  TThreadAllocationWatch(const TThreadAllocationWatch&) = delete;
  TThreadAllocationWatch& operator=(const TThreadAllocationWatch&) = delete;

  // Calls of operator new (every form) on the watched thread so far.
  int64_t Allocations() const;
};

}  // namespace kyx::test
