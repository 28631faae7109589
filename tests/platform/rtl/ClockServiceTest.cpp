#include "platform/rtl/ClockService.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

constexpr int64_t kMs = 1000000;

bool Readable(int AHandle, int ATimeoutMs = 0) {
  pollfd fd{AHandle, POLLIN, 0};
  return ::poll(&fd, 1, ATimeoutMs) > 0;
}

// --- The manual clock -----------------------------------------------------------------

TEST(ManualClockServiceTest, AdvanceMovesCounterAndWallClockTogether) {
  auto clock = MakeRef<TManualClockService>(5000, FileTimeUnixEpoch);
  EXPECT_EQ(clock->PerformanceCounter(), 5000);
  EXPECT_EQ(clock->FileTime(), FileTimeUnixEpoch);
  clock->Advance(50ns);
  clock->Advance(50ns);  // two half file-time ticks make one
  EXPECT_EQ(clock->PerformanceCounter(), 5100);
  EXPECT_EQ(clock->FileTime(), FileTimeUnixEpoch + 1);
  clock->Advance(1s);
  EXPECT_EQ(clock->FileTime(), FileTimeUnixEpoch + 1 + 10000000);
  EXPECT_THROW(clock->Advance(-1ns), EAssertionFailed);
  // The value cache and other readers of a plain clock can be handed it.
  IClock& plain = *clock;
  EXPECT_EQ(plain.PerformanceCounter(), 5100 + 1000000000);
}

TEST(ManualClockServiceTest, SleepEndsExactlyWhenTheClockPassesItsDeadline) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope(clock);
  std::atomic<int64_t> wokeAt{-1};
  std::thread sleeper([&] {
    Sleep(100);
    wokeAt = clock->PerformanceCounter();
  });
  ASSERT_TRUE(clock->WaitersAwait(1));
  clock->Advance(99ms);
  // Still asleep: its alarm has not rung.
  EXPECT_EQ(clock->WaitersCount(), 1);
  EXPECT_EQ(wokeAt.load(), -1);
  clock->Advance(1ms);
  sleeper.join();
  EXPECT_EQ(wokeAt.load(), 100 * kMs);
  EXPECT_EQ(clock->WaitersCount(), 0);
}

TEST(ManualClockServiceTest, EventWaitsTimeOutOnTheInstalledClock) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope(clock);
  TEvent event(false, false);
  struct TCase {
    bool Signal;
    TWaitResult Expected;
  };
  for (const TCase c : {TCase{false, wrTimeout}, TCase{true, wrSignaled}}) {
    SCOPED_TRACE(c.Signal);
    std::atomic<int> result{-1};
    const int64_t start = clock->PerformanceCounter();
    std::thread waiter([&] { result = event.WaitFor(50); });
    ASSERT_TRUE(clock->WaitersAwait(1));
    if (c.Signal) {
      event.SetEvent();
    } else {
      clock->Advance(49ms);
      EXPECT_EQ(result.load(), -1);
      clock->Advance(1ms);
    }
    waiter.join();
    EXPECT_EQ(result.load(), c.Expected);
    EXPECT_EQ(clock->PerformanceCounter() - start, c.Signal ? 0 : 50 * kMs);
  }
  // A wait without time limit takes no alarm; one of 0 ms neither.
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
  EXPECT_EQ(clock->WaitersCount(), 0);
}

TEST(ManualClockServiceTest, OneAdvanceVisitsAlarmsAndTimersInDeadlineOrder) {
  auto clock = MakeRef<TManualClockService>();
  auto alarm = clock->AlarmCreate(15 * kMs);
  auto timer = clock->TimerCreate();
  timer->IntervalSet(10);
  std::vector<std::pair<int64_t, bool>> seen;  // when the timer fired, and whether the alarm had rung
  timer->OnTimerSet([&] { seen.emplace_back(clock->PerformanceCounter() / kMs, Readable(alarm->Handle())); });
  clock->Advance(30ms);
  EXPECT_EQ(seen, (std::vector<std::pair<int64_t, bool>>{{10, false}, {20, true}, {30, true}}));
  EXPECT_TRUE(alarm->Rung());
}

TEST(ManualClockServiceTest, AlarmsRingOnceDueAndRearmWhenSetAgain) {
  auto clock = MakeRef<TManualClockService>(1000 * kMs);
  auto alarm = clock->AlarmCreate(1010 * kMs);
  EXPECT_FALSE(alarm->Rung());
  EXPECT_FALSE(Readable(alarm->Handle()));
  EXPECT_EQ(clock->WaitersCount(), 1);
  clock->Advance(10ms);
  EXPECT_TRUE(alarm->Rung());
  EXPECT_TRUE(Readable(alarm->Handle()));
  EXPECT_EQ(clock->WaitersCount(), 0);
  // The next tick of a period: not rung until the clock gets there.
  alarm->Set(1020 * kMs);
  EXPECT_EQ(alarm->Deadline(), 1020 * kMs);
  EXPECT_FALSE(Readable(alarm->Handle()));
  // A deadline already passed rings at once.
  alarm->Set(999 * kMs);
  EXPECT_TRUE(Readable(alarm->Handle()));
  alarm.reset();
  EXPECT_EQ(clock->WaitersCount(), 0);
}

TEST(ManualClockServiceTest, PeriodicWakeUpsOnAbsoluteDeadlinesDoNotDrift) {
  // A driver thread that wants a tick every 10 ms sets its alarm to the next
  // multiple of the period; each wake-up happens at exactly that moment.
  auto clock = MakeRef<TManualClockService>();
  std::vector<int64_t> ticks;
  std::thread driver([&] {
    auto alarm = clock->AlarmCreate(10 * kMs);
    for (int64_t next = 10 * kMs; next <= 30 * kMs; next += 10 * kMs) {
      alarm->Set(next);
      pollfd fd{alarm->Handle(), POLLIN, 0};
      ::poll(&fd, 1, -1);
      ticks.push_back(clock->PerformanceCounter() / kMs);
    }
  });
  for (int i = 0; i < 3; ++i) {
    // A ring leaves no waiter until the driver has set its next tick.
    ASSERT_TRUE(clock->WaitersAwait(1));
    clock->Advance(10ms);
  }
  driver.join();
  EXPECT_EQ(ticks, (std::vector<int64_t>{10, 20, 30}));
}

// --- The system's clocks --------------------------------------------------------------

TEST(SystemClockServiceTest, IsTheDefaultAndReadsThePlatformClocks) {
  ASSERT_EQ(ClockServiceSlot.Installed(), nullptr);
  IRef<IClockService> clock = ClockServiceGet();
  ASSERT_NE(dynamic_cast<TSystemClockService*>(clock.get()), nullptr);
  const int64_t a = QueryPerformanceCounter();
  const int64_t b = clock->PerformanceCounter();
  EXPECT_GE(b, a);
  EXPECT_LT(b - a, 1000000000);
  EXPECT_LT(std::abs(clock->FileTime() - GetSystemTimeAsFileTime()), 10000000);
  EXPECT_THROW(clock->TimerCreate(), EInvalidOperation);
}

TEST(SystemClockServiceTest, SleepsAndAlarmsEndNoEarlierThanTheirDeadline) {
  IRef<IClockService> clock = ClockServiceGet();
  const int64_t sleepUntil = clock->PerformanceCounter() + 20 * kMs;
  clock->SleepUntil(sleepUntil);
  EXPECT_GE(QueryPerformanceCounter(), sleepUntil);

  const int64_t ringAt = clock->PerformanceCounter() + 20 * kMs;
  auto alarm = clock->AlarmCreate(ringAt);
  EXPECT_FALSE(alarm->Rung());
  ASSERT_TRUE(Readable(alarm->Handle(), 5000));
  EXPECT_GE(QueryPerformanceCounter(), ringAt);
  EXPECT_TRUE(alarm->Rung());
  // Setting it again clears the ring; a past deadline (even 0) rings at once.
  alarm->Set(clock->PerformanceCounter() + 60 * 1000 * kMs);
  EXPECT_FALSE(alarm->Rung());
  alarm->Set(0);
  EXPECT_TRUE(Readable(alarm->Handle(), 5000));
}

TEST(SystemClockServiceTest, FileTimeToLocalDateTimeAgreesWithNowAndKeepsFractions) {
  const double now = Now();
  const double converted = FileTimeToLocalDateTime(GetSystemTimeAsFileTime());
  EXPECT_NEAR((converted - now) * MSecsPerDay, 0.0, 1000.0);
  // Half a millisecond is kept, which Now() would round away (a day count
  // in a double resolves about a microsecond today).
  const int64_t t = FileTimeUnixEpoch + int64_t(20000) * 86400 * 10000000;
  EXPECT_NEAR((FileTimeToLocalDateTime(t + 5000) - FileTimeToLocalDateTime(t)) * MSecsPerDay, 0.5, 2e-3);
}

}  // namespace
}  // namespace kyx
