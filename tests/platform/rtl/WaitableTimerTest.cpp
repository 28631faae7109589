// The waitable timer: a monotonic kernel timer polled beside events.

#include "platform/rtl/WaitableTimer.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <thread>

namespace kyx {
namespace {

bool Readable(const TWaitableTimer& ATimer, int ATimeout__ms) {
  pollfd entry{ATimer.Handle(), POLLIN, 0};
  return poll(&entry, 1, ATimeout__ms) == 1 && (entry.revents & POLLIN) != 0;
}

TEST(WaitableTimer, FirstExpiryAlmostAtOnceThenPeriodic) {
  const auto start = std::chrono::steady_clock::now();
  // A long period, so that a loaded machine's scheduling delay cannot be
  // mistaken for the first period.
  TWaitableTimer timer(200);
  ASSERT_GE(timer.Handle(), 0);
  EXPECT_EQ(timer.Period__ms(), 200u);
  // Due after 10 µs, long before the first period.
  ASSERT_TRUE(Readable(timer, 1000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_EQ(timer.Take(), 1u);
  // Served: nothing pending until the period has passed, and a take does not block.
  EXPECT_FALSE(Readable(timer, 0));
  EXPECT_EQ(timer.Take(), 0u);
  ASSERT_TRUE(Readable(timer, 1000));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(195));
  EXPECT_EQ(timer.Take(), 1u);
}

TEST(WaitableTimer, TakeCountsTheExpirationsSinceTheLastTake) {
  TWaitableTimer timer(5);
  ASSERT_TRUE(Readable(timer, 1000));
  timer.Take();
  const auto from = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::milliseconds(52));
  const uint64_t taken = timer.Take();
  const auto slept = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - from);
  // One expiration per whole period slept (a loaded machine may sleep longer).
  EXPECT_GE(taken, 9u);
  EXPECT_LE(taken, static_cast<uint64_t>(slept.count() / 5 + 1));
}

TEST(WaitableTimer, PeriodIsAtLeastOneMillisecond) {
  TWaitableTimer timer(0);
  EXPECT_EQ(timer.Period__ms(), 1u);
  ASSERT_TRUE(Readable(timer, 1000));
  timer.Take();
  EXPECT_TRUE(Readable(timer, 1000));
}

TEST(WaitableTimer, EachTimerHasItsOwnDescriptor) {
  TWaitableTimer a(4), b(4);
  EXPECT_NE(a.Handle(), b.Handle());
}

}  // namespace
}  // namespace kyx
