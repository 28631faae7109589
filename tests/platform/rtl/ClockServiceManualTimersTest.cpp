// Manual timers with real-time waits: readings and timers follow the manual
// clock (or the system's readings), while sleeps, alarms and timed waits
// last their span in real time whatever the manual clock does.
#include "platform/rtl/ClockServiceManualTimers.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <limits>

#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

constexpr int64_t CManualTimers_Ms = 1000000;

bool ManualTimers_Readable(int AHandle, int ATimeoutMs) {
  pollfd fd{AHandle, POLLIN, 0};
  return ::poll(&fd, 1, ATimeoutMs) > 0;
}

TEST(ClockServiceManualTimers, ReadingsAndTimersFollowTheManualClockAndFireOnlyOnAdvance) {
  auto manual = MakeRef<TManualClockService>(5 * CManualTimers_Ms, FileTimeUnixEpoch);
  auto clock = MakeRef<TManualTimersClockService>(manual);
  EXPECT_EQ(clock->ManualGet(), manual.get());
  TClockServiceScope scope(IRef<IClockService>(clock.get()));
  std::unique_ptr<ITimer> timer = ClockServiceGet()->TimerCreate();
  int32_t fired = 0;
  timer->IntervalSet(10);
  timer->OnTimerSet([&] { ++fired; });
  timer->EnabledSet(true);
  // Real time passes; the readings and the timer stand.
  Sleep(20);
  EXPECT_EQ(ClockServiceGet()->PerformanceCounter(), 5 * CManualTimers_Ms);
  EXPECT_EQ(ClockServiceGet()->FileTime(), FileTimeUnixEpoch);
  EXPECT_EQ(fired, 0);
  manual->Advance(35ms);
  EXPECT_EQ(ClockServiceGet()->PerformanceCounter(), 40 * CManualTimers_Ms);
  EXPECT_EQ(ClockServiceGet()->FileTime(), FileTimeUnixEpoch + 35 * 10000);
  EXPECT_EQ(fired, 3);
}

TEST(ClockServiceManualTimers, SleepsAlarmsAndTimedWaitsPassInRealTimeWhileTheManualClockStands) {
  auto clock = MakeRef<TManualTimersClockService>();
  TClockServiceScope scope(IRef<IClockService>(clock.get()));
  const auto start = std::chrono::steady_clock::now();
  Sleep(30);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 25ms);

  TEvent event(false, false);
  const auto waitStart = std::chrono::steady_clock::now();
  EXPECT_EQ(event.WaitFor(30), wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - waitStart, 25ms);

  // An alarm keeps its deadline on the manual counter and rings that span
  // later in real time; one set in the past rings at once.
  std::unique_ptr<IClockAlarm> alarm = clock->AlarmCreate(clock->PerformanceCounter() + 20 * CManualTimers_Ms);
  EXPECT_EQ(alarm->Deadline(), 20 * CManualTimers_Ms);
  EXPECT_FALSE(alarm->Rung());
  EXPECT_TRUE(ManualTimers_Readable(alarm->Handle(), 10000));
  EXPECT_TRUE(alarm->Rung());
  alarm->Set(-CManualTimers_Ms);
  EXPECT_TRUE(ManualTimers_Readable(alarm->Handle(), 0));
  EXPECT_EQ(clock->PerformanceCounter(), 0);
}

struct TManualTimersDeadlineCase {
  const char* Name;
  TManualTimersClockService::TReadings Readings;
  int64_t Deadline;  // relative to the service's now, except the extremes
  bool Relative;
  // What the system deadline is, relative to the system's now (or absolute).
  int64_t Expected;
  bool ExpectedRelative;
};

class ClockServiceManualTimersDeadline : public ::testing::TestWithParam<TManualTimersDeadlineCase> {};

TEST_P(ClockServiceManualTimersDeadline, MapsOntoTheSystemCounter) {
  const TManualTimersDeadlineCase& c = GetParam();
  auto clock = MakeRef<TManualTimersClockService>(MakeRef<TManualClockService>(1000 * CManualTimers_Ms), c.Readings);
  TSystemClockService system;
  const int64_t deadline = c.Relative ? clock->PerformanceCounter() + c.Deadline : c.Deadline;
  const int64_t before = system.PerformanceCounter();
  const int64_t mapped = clock->SystemDeadlineOf(deadline);
  const int64_t after = system.PerformanceCounter();
  if (c.ExpectedRelative) {
    EXPECT_GE(mapped, before + c.Expected);
    EXPECT_LE(mapped, after + c.Expected);
  } else {
    EXPECT_EQ(mapped, c.Expected);
  }
}

constexpr int64_t CManualTimers_Max = std::numeric_limits<int64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Cases, ClockServiceManualTimersDeadline,
    ::testing::Values(
        TManualTimersDeadlineCase{"ahead", TManualTimersClockService::TReadings::Manual, 50 * CManualTimers_Ms, true,
                                  50 * CManualTimers_Ms, true},
        TManualTimersDeadlineCase{"passed", TManualTimersClockService::TReadings::Manual, -7 * CManualTimers_Ms, true,
                                  0, true},
        // An infinite wait stays infinite instead of wrapping into the past.
        TManualTimersDeadlineCase{"infinite", TManualTimersClockService::TReadings::Manual, CManualTimers_Max, false,
                                  CManualTimers_Max, false},
        TManualTimersDeadlineCase{"system", TManualTimersClockService::TReadings::System, 12345, false, 12345, false}),
    [](const ::testing::TestParamInfo<TManualTimersDeadlineCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(ClockServiceManualTimers, SystemReadingsComeFromTheSystemAndTimersStillFromTheManualClock) {
  auto manual = MakeRef<TManualClockService>();
  auto clock = MakeRef<TManualTimersClockService>(manual, TManualTimersClockService::TReadings::System);
  TSystemClockService system;
  const int64_t before = system.PerformanceCounter();
  const int64_t reading = clock->PerformanceCounter();
  EXPECT_GE(reading, before);
  EXPECT_LE(reading, system.PerformanceCounter());
  TClockServiceScope scope(IRef<IClockService>(clock.get()));
  std::unique_ptr<ITimer> timer = ClockServiceGet()->TimerCreate();
  int32_t fired = 0;
  timer->IntervalSet(5);
  timer->OnTimerSet([&] { ++fired; });
  timer->EnabledSet(true);
  manual->Advance(12ms);
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace kyx
