/*
 * Checks the two tick counters, one on the performance counter and one on the system's file time.
 * Both are reached through class references with the same methods, so a test can run the same
 * steps on either. Conversions are checked against each counter's frequency, elapsed time against
 * a manual clock, and the real rate of the performance counter against the system time.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/ClockService.h"

namespace kyx {
namespace {

TEST(TimeCounterTest, PerformanceCounterRatesFollowItsFrequency) {
  TkyxTimeCounterClass counter = TkyxTimeCounter_PerformanceCounter::ClassRef();
  EXPECT_EQ(counter, TkyxTimeCounter_PerformanceCounter::ClassRef());
  EXPECT_TRUE(counter->SupportedCheck());
  const int64_t frequency = counter->QueryFrequency__TicsPerSecond();
  EXPECT_EQ(frequency, QueryPerformanceFrequency());
  // As many ticks as the frequency make one second, whatever the frequency of the machine is.
  EXPECT_DOUBLE_EQ(counter->TickCountToTime__ms(frequency), 1000.0);
  EXPECT_DOUBLE_EQ(counter->TickCountToTime__ns(frequency), 1e9);
  EXPECT_DOUBLE_EQ(counter->QueryFrequency__TicsPerMilliSecond(), frequency / 1000.0);
  EXPECT_DOUBLE_EQ(counter->QueryFrequency__TicsPerNanoSecond(), frequency / 1e9);
}

TEST(TimeCounterTest, FileTimeCountsHundredNanosecondTicks) {
  TkyxTimeCounterClass counter = TkyxTimeCounter_FileTime::ClassRef();
  EXPECT_NE(counter, TkyxTimeCounter_PerformanceCounter::ClassRef());
  EXPECT_TRUE(counter->SupportedCheck());
  // A tick of 100 ns gives 10000000 per second, 10000 per millisecond and 0.01 per nanosecond.
  EXPECT_EQ(counter->QueryFrequency__TicsPerSecond(), 10000000);
  EXPECT_DOUBLE_EQ(counter->QueryFrequency__TicsPerMilliSecond(), 10000.0);
  EXPECT_DOUBLE_EQ(counter->QueryFrequency__TicsPerNanoSecond(), 0.01);
  EXPECT_DOUBLE_EQ(counter->TickCountToTime__ns(1), 100.0);
  EXPECT_DOUBLE_EQ(counter->AdjustmentFactorCalculate(), 1.0);
  const int64_t ticks = counter->QueryTickCount();
  // The two readings are taken one after the other, so they may differ by up to 10000000 ticks,
  // one second.
  EXPECT_LE(std::abs(ticks - GetSystemTimeAsFileTime()), 10000000);
}

TEST(TimeCounterTest, QueryTimeMeasuresElapsedMillisecondsOnTheClockService) {
  auto clock = MakeRef<TManualClockService>(123456789);
  TClockServiceScope scope(clock);
  for (TkyxTimeCounterClass counter :
       {TkyxTimeCounter_PerformanceCounter::ClassRef(), TkyxTimeCounter_FileTime::ClassRef()}) {
    const double t0 = counter->QueryTime__ms();
    clock->Advance(std::chrono::microseconds(30500));
    // File-time milliseconds near 1e13 resolve about 0.002 ms in a double.
    EXPECT_NEAR(counter->QueryTime__ms() - t0, 30.5, 0.01);
  }
  // The manual clock moves only when advanced, so the two readings can be compared for equality.
  EXPECT_EQ(TkyxTimeCounter_PerformanceCounter::ClassRef()->QueryTickCount(), clock->PerformanceCounter());
  EXPECT_EQ(TkyxTimeCounter_FileTime::ClassRef()->QueryTickCount(), clock->FileTime());
}

TEST(TimeCounterTest, PerformanceCounterRunsAtTheRateOfTheSystemTime) {
  // The median of a few measurements, so that one preempted measurement
  // cannot decide the result.
  TkyxTimeCounterClass counter = TkyxTimeCounter_PerformanceCounter::ClassRef();
  std::vector<double> factors;
  for (int i = 0; i < 5; ++i) factors.push_back(counter->AdjustmentFactorCalculate());
  std::sort(factors.begin(), factors.end());
  // Index 2 is the middle of the five sorted factors, and it may be off by 5 percent.
  EXPECT_NEAR(factors[2], 1.0, 0.05);
}

}  // namespace
}  // namespace kyx
