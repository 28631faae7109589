#include <gtest/gtest.h>

#include <time.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/rtl/Threads.h"
#include "platform/rtl/ThreadCpuClock.h"

namespace kyx {
namespace {

int64_t ThreadCpuClockTest_OwnClock() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Read from outside, a thread's clock is the one the thread reads itself:
// it grows while the thread spins, stands while it sleeps, and is gone with
// the thread.
TEST(ThreadCpuClockTest, AnotherThreadsProcessorTimeIsItsOwnClock) {
  std::atomic<TThreadID> id{0};
  std::atomic<int> phase{0};
  std::atomic<int64_t> ownAtSpinEnd{0};
  std::thread worker([&] {
    id.store(CurrentThreadId());
    const int64_t start = ThreadCpuClockTest_OwnClock();
    while (ThreadCpuClockTest_OwnClock() - start < 30000000) {
    }
    ownAtSpinEnd.store(ThreadCpuClockTest_OwnClock());
    phase.store(1);
    while (phase.load() != 2) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  });
  while (phase.load() != 1) std::this_thread::yield();
  const int64_t seen = ThreadCpuTime__ns(id.load());
  EXPECT_GE(seen, ownAtSpinEnd.load());
  EXPECT_GE(seen, 30000000);
  // Asleep: a few wake-ups' worth at most.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_LT(ThreadCpuTime__ns(id.load()) - seen, 10000000);
  EXPECT_FALSE(ThreadSchedulingIsFifo(id.load()));
  phase.store(2);
  worker.join();
  // The kernel releases a joined thread's task a moment after the join
  // returns (the join only waits for the thread's exit notice), so its clock
  // may still answer for a short while.
  int64_t gone = ThreadCpuTime__ns(id.load());
  for (int i = 0; i < 1000 && gone != -1; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    gone = ThreadCpuTime__ns(id.load());
  }
  EXPECT_EQ(gone, -1);
}

}  // namespace
}  // namespace kyx
