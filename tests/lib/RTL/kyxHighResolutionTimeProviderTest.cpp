/*
 * Checks the clock that gives the local date and time in fine steps. GetCurrentTime serves the
 * calling thread from a provider of its own, created at its first call and counted until the
 * thread ends. The tests compare readings with the system time, with a manual clock moved by exact
 * amounts and between threads. Tests on the manual clock can demand close agreement, while those
 * on the system's clocks allow for a busy machine.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Times are doubles that count days, so a difference multiplied by this gives milliseconds.
constexpr double kMsPerDay = 86400000.0;

TEST(TimeProviderTest, CurrentTimeIsTheLocalDateAndTime) {
  const double now = Now();
  const double current = TkyxHighResolutionTimeProvider::GetCurrentTime();
  EXPECT_NEAR((current - now) * kMsPerDay, 0.0, 2000.0);
}

TEST(TimeProviderTest, ProcessClockNeverGoesBack) {
  double last = TkyxHighResolutionTimeProvider::GetCurrentTime();
  for (int i = 0; i < 10000; ++i) {
    const double now = TkyxHighResolutionTimeProvider::GetCurrentTime();
    // Equal readings are allowed, since two calls can fall within one step of the clock.
    ASSERT_GE(now, last);
    last = now;
  }
}

TEST(TimeProviderTest, ProcessClockFollowsTheInstalledClockService) {
  // This thread's provider was made on the system's clocks; on a manual
  // clock it starts from that clock's wall time and moves exactly with it.
  TkyxHighResolutionTimeProvider::GetCurrentTime();
  // 19000 days of 86400 seconds, each second being 10000000 ticks of 100 ns.
  const int64_t start = FileTimeUnixEpoch + int64_t(19000) * 86400 * 10000000;  // 2022-01-08
  auto clock = MakeRef<TManualClockService>(int64_t(7) * 1000000000, start);
  {
    // The inner block ends the scope, so the system's clocks are back for the last check.
    TClockServiceScope scope(clock);
    const double t0 = TkyxHighResolutionTimeProvider::GetCurrentTime();
    EXPECT_NEAR((t0 - FileTimeToLocalDateTime(start)) * kMsPerDay, 0.0, 0.01);
    clock->Advance(50ms);
    EXPECT_NEAR((TkyxHighResolutionTimeProvider::GetCurrentTime() - t0) * kMsPerDay, 50.0, 0.01);
    clock->Advance(1500us);
    // 50 ms and 1500 µs add up to 51.5 ms since t0.
    EXPECT_NEAR((TkyxHighResolutionTimeProvider::GetCurrentTime() - t0) * kMsPerDay, 51.5, 0.01);
    // Another thread's provider reads the same clock.
    double other = 0;
    // Joined at once, so the result is written before it is compared.
    std::thread([&] { other = TkyxHighResolutionTimeProvider::GetCurrentTime(); }).join();
    EXPECT_NEAR((other - t0) * kMsPerDay, 51.5, 0.01);
  }
  // Back on the system's clocks: today again.
  EXPECT_NEAR((TkyxHighResolutionTimeProvider::GetCurrentTime() - Now()) * kMsPerDay, 0.0, 2000.0);
}

TEST(TimeProviderTest, ProviderNeedsACounterClass) {
  try {
    TkyxHighResolutionTimeProvider provider(nullptr);
    FAIL() << "no check";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("lib/RTL/kyxHighResolutionTimeProvider.cpp"), std::string::npos) << e.Message();
  }
  TkyxHighResolutionTimeProvider provider(TkyxTimeCounter_PerformanceCounter::ClassRef());
  EXPECT_EQ(provider.TimeCounterClass(), TkyxTimeCounter_PerformanceCounter::ClassRef());
  // Bracketed by the process clock, so a busy machine cannot push the readings apart.
  const double before = TkyxHighResolutionTimeProvider::GetCurrentTime();
  const double now = provider.CurrentTime();
  const double after = TkyxHighResolutionTimeProvider::GetCurrentTime();
  // The provider made here and the thread's own are separate objects, so their readings may differ
  // slightly; 1 ms is allowed on either side.
  EXPECT_GE((now - before) * kMsPerDay, -1.0);
  EXPECT_LE((now - after) * kMsPerDay, 1.0);
}

TEST(TimeProviderTest, EachThreadGetsOneProviderThatEndsWithIt) {
  // Without this call the provider of this thread could be created after the count was taken and
  // spoil the comparisons below.
  TkyxHighResolutionTimeProvider::GetCurrentTime();  // this thread's provider exists
  const int32_t before = TkyxHighResolutionTimeProvider::ProvidersCount();
  ASSERT_GE(before, 1);
  std::atomic<int> ready{0};
  std::atomic<bool> release{false};
  std::atomic<double> stamp{0.0};
  auto reader = [&] {
    stamp = TkyxHighResolutionTimeProvider::GetCurrentTime();
    // A second call in the same thread must not add a provider; the count of before + 2 covers
    // this.
    TkyxHighResolutionTimeProvider::GetCurrentTime();
    ++ready;
    while (!release) std::this_thread::yield();
  };
  std::thread a(reader), b(reader);
  while (ready.load() < 2) std::this_thread::yield();
  // Both threads are still held by release here. If they could end earlier, their providers would
  // already be missing from the count.
  EXPECT_EQ(TkyxHighResolutionTimeProvider::ProvidersCount(), before + 2);
  TkyxHighResolutionTimeProvider::GetCurrentTime();
  EXPECT_EQ(TkyxHighResolutionTimeProvider::ProvidersCount(), before + 2);
  // Stamps of different threads compare like the moments they were taken.
  EXPECT_GE(TkyxHighResolutionTimeProvider::GetCurrentTime(), stamp.load());
  release = true;
  a.join();
  b.join();
  // The providers go when their threads end, so the count is right only after both joins.
  EXPECT_EQ(TkyxHighResolutionTimeProvider::ProvidersCount(), before);
}

}  // namespace
}  // namespace kyx
