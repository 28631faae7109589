/*
 * Bounds live readings of the two platform clocks: the performance counter against a sleep of
 * known length and its own previous value, the file time against CLOCK_REALTIME.
 */
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>
#include <thread>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Clock.h"

namespace kyx {
namespace {

TEST(ClockTest, PerformanceCounterCountsNanosecondsMonotonically) {
  EXPECT_EQ(QueryPerformanceFrequency(), 1000000000);
  const int64_t a = QueryPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const int64_t b = QueryPerformanceCounter();
  // The lower bound is the 20 ms sleep in nanoseconds; the upper one, 5 s, is wide because a
  // loaded machine may resume the thread late.
  EXPECT_GE(b - a, 20000000);
  EXPECT_LT(b - a, 5000000000);
  int64_t last = QueryPerformanceCounter();
  for (int i = 0; i < 1000; ++i) {
    const int64_t now = QueryPerformanceCounter();
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(ClockTest, FileTimeCountsHundredNanosecondsSince1601Utc) {
  // 1601-01-01 to 1970-01-01: 369 years with 89 leap days.
  EXPECT_EQ(FileTimeUnixEpoch, (369LL * 365 + 89) * 86400 * 10000000);
  auto unix100ns = [] {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
  };
  // The file time is read between two readings in the same unit, so the comparison needs no
  // tolerance.
  const int64_t before = unix100ns();
  const int64_t fileTime = GetSystemTimeAsFileTime();
  const int64_t after = unix100ns();
  EXPECT_GE(fileTime - FileTimeUnixEpoch, before);
  EXPECT_LE(fileTime - FileTimeUnixEpoch, after);
}

}  // namespace
}  // namespace kyx
