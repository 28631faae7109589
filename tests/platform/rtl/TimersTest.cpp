/*
 * Drives timers on a clock that moves only when a test advances it, so firing times can be
 * compared exactly and no test waits. The fixture's timers append their name and the clock's
 * current millisecond to a shared list, and the tests compare that list with the expected
 * sequence. Other tests cover handlers that stop, destroy or re-enter, a timer that outlives its
 * clock, and the installed clock service as the source of timers.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Timers.h"

namespace kyx {
namespace {

struct TFiring {
  std::string Timer;
  uint64_t At;
  // Lets whole vectors of firings be compared with EXPECT_EQ.
  bool operator==(const TFiring&) const = default;
};

// GoogleTest finds this operator by argument lookup and prints a mismatch as, for example, A@30.
std::ostream& operator<<(std::ostream& AStream, const TFiring& AFiring) {
  return AStream << AFiring.Timer << "@" << AFiring.At;
}

// Timers on the manual clock, in milliseconds.
class TManualTimers {
public:
  std::unique_ptr<ITimer> TimerCreate() { return FClock->TimerCreate(); }
  void Advance(uint64_t AMilliseconds) { FClock->Advance(std::chrono::milliseconds(AMilliseconds)); }
  // The counter is in nanoseconds; dividing by 1000000 gives whole milliseconds.
  uint64_t Now() const { return static_cast<uint64_t>(FClock->PerformanceCounter() / 1000000); }
  int32_t RunningCount() const { return FClock->RunningTimersCount(); }

private:
  IRef<TManualClockService> FClock = MakeRef<TManualClockService>();
};

class ManualTimerTest : public ::testing::Test {
protected:
  std::unique_ptr<ITimer> Make(const std::string& AName, uint32_t AInterval) {
    auto timer = FService.TimerCreate();
    timer->IntervalSet(AInterval);
    // The handler captures the fixture, so a timer made here must not outlive it. The tests hold
    // them in locals, which go first.
    timer->OnTimerSet([this, AName] { FFired.push_back({AName, FService.Now()}); });
    return timer;
  }

  TManualTimers FService;
  std::vector<TFiring> FFired;
};

TEST_F(ManualTimerTest, NewTimersFollowThePlatformDefaults) {
  auto timer = FService.TimerCreate();
  EXPECT_EQ(timer->Interval(), 1000u);
  EXPECT_TRUE(timer->Enabled());
  EXPECT_EQ(FService.RunningCount(), 0);  // no handler yet
}

TEST_F(ManualTimerTest, AdvanceFiresDueTimersInOrderOfDueTimeThenCreation) {
  auto a = Make("A", 30);
  auto b = Make("B", 50);
  // Stopping at 149 leaves both timers due at 150 (5 * 30 and 3 * 50). The last millisecond then
  // fires both, A first because it was created first.
  FService.Advance(149);
  FService.Advance(1);
  EXPECT_EQ(FFired, (std::vector<TFiring>{{"A", 30}, {"B", 50}, {"A", 60}, {"A", 90}, {"B", 100},
                                          {"A", 120}, {"A", 150}, {"B", 150}}));
  EXPECT_EQ(FService.Now(), 150u);
}

TEST_F(ManualTimerTest, OnlyEnabledTimersWithIntervalAndHandlerRun) {
  auto disabled = Make("disabled", 10);
  disabled->EnabledSet(false);
  auto zero = Make("zero", 0);
  auto silent = FService.TimerCreate();
  silent->IntervalSet(10);
  EXPECT_EQ(FService.RunningCount(), 0);
  FService.Advance(100);
  EXPECT_TRUE(FFired.empty());
}

TEST_F(ManualTimerTest, ChangingIntervalOrEnabledStartsTheCountAgain) {
  auto timer = Make("T", 30);
  FService.Advance(20);
  timer->IntervalSet(40);  // due at 60, not at 30 or 40
  FService.Advance(45);
  EXPECT_EQ(FFired, (std::vector<TFiring>{{"T", 60}}));
  // The clock stands at 65, so the firing that would be due at 100 is dropped.
  timer->EnabledSet(false);
  FService.Advance(100);
  timer->EnabledSet(true);  // at 165: due at 205
  FService.Advance(39);
  EXPECT_EQ(FFired.size(), 1u);
  FService.Advance(1);
  EXPECT_EQ(FFired.back(), (TFiring{"T", 205}));
  timer->IntervalSet(40);  // unchanged: the count goes on
  FService.Advance(40);
  EXPECT_EQ(FFired.back(), (TFiring{"T", 245}));
}

TEST_F(ManualTimerTest, HandlerMayDisableOrDestroyItsOwnTimer) {
  auto once = FService.TimerCreate();
  once->IntervalSet(10);
  int onceCount = 0;
  once->OnTimerSet([&] {
    ++onceCount;
    once->EnabledSet(false);
  });
  std::unique_ptr<ITimer> doomed = FService.TimerCreate();
  doomed->IntervalSet(15);
  int doomedCount = 0;
  doomed->OnTimerSet([&] {
    ++doomedCount;
    // Destroying the timer is the handler's last act, since its own closure may go with it. The
    // advance in progress must carry on without touching the dead timer.
    doomed.reset();
  });
  FService.Advance(100);
  EXPECT_EQ(onceCount, 1);
  EXPECT_EQ(doomedCount, 1);
  EXPECT_EQ(doomed, nullptr);
  EXPECT_EQ(FService.RunningCount(), 0);
}

TEST_F(ManualTimerTest, AdvancingFromAHandlerFailsTheConsistencyCheck) {
  auto timer = FService.TimerCreate();
  timer->IntervalSet(10);
  timer->OnTimerSet([&] { FService.Advance(5); });
  // The inner advance throws through the handler and out of the outer one.
  EXPECT_THROW(FService.Advance(10), EAssertionFailed);
  // The service is usable again afterwards.
  timer->OnTimerSet([] {});
  EXPECT_NO_THROW(FService.Advance(20));
}

TEST_F(ManualTimerTest, TimerOutlivingItsServiceNeverFires) {
  std::unique_ptr<ITimer> timer;
  {
    IRef<TManualClockService> service = MakeRef<TManualClockService>();
    timer = service->TimerCreate();
    timer->IntervalSet(10);
    timer->OnTimerSet([] { FAIL() << "fired"; });
  }
  // The clock went with the block above, so disabling and destroying the timer must work without
  // it.
  timer->EnabledSet(false);
  timer.reset();
}

TEST(TimerServiceTest, TimersComeFromTheInstalledClockService) {
  // The system's clocks have no event loop to run timers on.
  ASSERT_EQ(ClockServiceSlot.Installed(), nullptr);
  EXPECT_THROW(ClockServiceGet()->TimerCreate(), EInvalidOperation);
  auto manual = MakeRef<TManualClockService>();
  // Installed for the rest of this test and removed when the scope ends.
  TClockServiceScope scope(manual);
  auto timer = ClockServiceGet()->TimerCreate();
  int fired = 0;
  timer->IntervalSet(10);
  timer->OnTimerSet([&] { ++fired; });
  manual->Advance(std::chrono::milliseconds(25));
  // Due at 10 and 20; the next firing, at 30, lies beyond the 25 ms advanced.
  EXPECT_EQ(fired, 2);
}

}  // namespace
}  // namespace kyx
