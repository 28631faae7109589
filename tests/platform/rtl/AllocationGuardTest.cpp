#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

// The compiler may drop a new that is deleted at once; a pointer that has
// passed through a volatile cannot be dropped.
template <class T>
T* Kept(T* APointer) {
  T* volatile kept = APointer;
  return kept;
}

// Every form of the allocation functions reaches the counter, or an
// allocator path would slip through the real-time checks unseen.
TEST(AllocationGuardTest, CountsEveryFormOfNewAndDelete) {
  struct alignas(64) TWide {
    char Bytes[64];
  };
  struct TCase {
    const char* Name;
    std::function<void()> Work;
  };
  const TCase cases[] = {
      {"new", [] { delete Kept(new int(1)); }},
      {"new[]", [] { delete[] Kept(new int[3]); }},
      {"nothrow new", [] { delete Kept(new (std::nothrow) int(1)); }},
      {"nothrow new[]", [] { delete[] Kept(new (std::nothrow) int[3]); }},
      {"aligned new", [] {
         TWide* p = Kept(new TWide);
         EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
         delete p;
       }},
      {"aligned new[]", [] { delete[] Kept(new TWide[2]); }},
      {"aligned nothrow", [] {
         void* p = Kept(::operator new(64, std::align_val_t(64), std::nothrow));
         EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 64, 0u);
         ::operator delete(p, std::align_val_t(64), std::nothrow);
       }},
      {"sized delete", [] { ::operator delete(Kept(::operator new(24)), 24); }},
  };
  for (const TCase& c : cases) {
    TAllocationGuard guard;
    c.Work();
    EXPECT_EQ(guard.Allocations(), 1) << c.Name;
    EXPECT_EQ(guard.Deallocations(), 1) << c.Name;
  }
}

TEST(AllocationGuardTest, CountsOnlyTheCallingThreadAndNestedGuardsCountFromTheirStart) {
  TAllocationGuard outer;
  std::thread([] {
    for (int i = 0; i < 50; ++i) std::make_unique<int>(i).reset();
  }).join();
  const int64_t afterThread = outer.Allocations();
  {
    TAllocationGuard inner;
    std::string* text = Kept(new std::string(100, 'x'));  // the object and its characters
    EXPECT_EQ(inner.Allocations(), 2);
    delete text;
    EXPECT_EQ(inner.Deallocations(), 2);
  }
  // Starting the thread allocates its state here; the 50 allocations of the
  // other thread are not this guard's.
  EXPECT_LE(afterThread, 2);
  EXPECT_EQ(outer.Allocations(), afterThread + 2);
}

// A watch counts the allocations of the one thread it names, wherever it is
// read from, and nothing that other threads allocate meanwhile.
TEST(AllocationGuardTest, AThreadWatchCountsOnlyTheWatchedThread) {
  std::atomic<uint32_t> workerId{0};
  std::atomic<int> phase{0};
  std::atomic<int> allocated{0};
  std::thread worker([&] {
    workerId.store(static_cast<uint32_t>(::syscall(SYS_gettid)));
    while (phase.load() == 0) std::this_thread::yield();
    for (int i = 0; i < 5; ++i) delete Kept(new int(i));
    allocated.store(5);
    while (phase.load() == 1) std::this_thread::yield();
  });
  while (workerId.load() == 0) std::this_thread::yield();
  {
    TThreadAllocationWatch watch(workerId.load());
    EXPECT_EQ(watch.Allocations(), 0);
    // The watching thread's own allocations are not the worker's.
    for (int i = 0; i < 3; ++i) delete Kept(new int(i));
    EXPECT_EQ(watch.Allocations(), 0);
    phase.store(1);
    while (allocated.load() == 0) std::this_thread::yield();
    EXPECT_EQ(watch.Allocations(), 5);
  }
  // Once the watch is gone nothing counts, and a new watch starts at 0.
  TThreadAllocationWatch again(workerId.load());
  EXPECT_EQ(again.Allocations(), 0);
  phase.store(2);
  worker.join();
}

TEST(AllocationGuardDeathTest, ForbidAbortsAtTheFirstAllocationAndNamesIt) {
  EXPECT_DEATH(
      {
        TAllocationGuard forbid(TAllocationGuard::Forbid);
        delete Kept(new int(1));
      },
      "TAllocationGuard: allocation on a thread that forbids it");
  std::unique_ptr<int> made(new int(1));
  EXPECT_DEATH(
      {
        TAllocationGuard forbid(TAllocationGuard::Forbid);
        made.reset();
      },
      "deallocation on a thread that forbids it");
}

}  // namespace
}  // namespace kyx::test
