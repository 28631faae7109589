#include "platform/rtl/LightLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

namespace kyx {
namespace {

using namespace std::chrono_literals;

// A lock that objects never destroyed may hold: made before any code runs.
constinit TLightLock GLightLockTest_Lock;
int64_t GLightLockTest_Count = 0;

// Eight threads take the lock in turn, a plain count counted under it. Every
// 50th holder stays inside for a while, so the others run out of their spin
// and sleep; each must be woken when the lock is free again (a lost wake-up
// hangs the test) and no two may ever be inside at once.
TEST(LightLockTest, OneHolderAtATimeAndSleepersAreWoken) {
  constexpr int32_t threadCount = 8;
  constexpr int32_t rounds = 2000;
  std::atomic<int32_t> inside{0};
  std::atomic<int32_t> overlaps{0};
  std::vector<std::thread> threads;
  for (int32_t t = 0; t < threadCount; ++t)
    threads.emplace_back([&, t] {
      for (int32_t round = 0; round < rounds; ++round) {
        TLightLockGuard guard(GLightLockTest_Lock);
        if (inside.fetch_add(1) != 0) overlaps.fetch_add(1);
        ++GLightLockTest_Count;
        if ((round + t) % 50 == 0) std::this_thread::sleep_for(100us);
        inside.fetch_sub(1);
      }
    });
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(overlaps.load(), 0);
  EXPECT_EQ(GLightLockTest_Count, int64_t(threadCount) * rounds);
}

}  // namespace
}  // namespace kyx
