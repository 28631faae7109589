/*
 * Drives a timer on a manual clock, so that ticks fall at exact milliseconds without sleeping. The
 * fixture installs the clock and hands out a counter as the handler; a test advances the clock,
 * then reads the tick count and the number of running timers. The last test installs the system
 * clock service instead, where starting a timer raises.
 */
#include "platform/rtl/ExtTimer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

class TTickCounter : public TObject {
public:
  void Tick(TObject* ASender) {
    ++Ticks;
    Sender = ASender;
    // Runs after the count and the sender are stored, since the action may delete the timer that
    // is calling. The counter itself outlives that timer.
    if (Action) Action();
  }
  int Ticks = 0;
  TObject* Sender = nullptr;
  std::function<void()> Action;
};

class ExtTimer : public ::testing::Test {
protected:
  // Members are built in this order and destroyed in reverse: the scope needs the clock to exist,
  // and it ends while the clock is still held.
  IRef<TManualClockService> FClock = MakeRef<TManualClockService>();
  TClockServiceScope FScope{IRef<IClockService>(FClock.get())};
  TTickCounter FCounter;
  TNotifyEvent Tick() { return TNotifyEvent::Of(&FCounter, &TTickCounter::Tick); }
};

TEST_F(ExtTimer, TicksEveryIntervalWithItselfAsSender) {
  TTimer timer(nullptr);
  EXPECT_TRUE(timer.Enabled());
  EXPECT_EQ(timer.Interval(), 1000u);
  timer.SetInterval(40);
  timer.SetOnTimer(Tick());
  FClock->Advance(39ms);
  EXPECT_EQ(FCounter.Ticks, 0);
  FClock->Advance(1ms);
  EXPECT_EQ(FCounter.Ticks, 1);
  EXPECT_EQ(FCounter.Sender, &timer);
  // One step of 120 ms holds three intervals of 40 ms, and each is delivered: 1 + 3 = 4.
  FClock->Advance(120ms);
  EXPECT_EQ(FCounter.Ticks, 4);
}

// The timer runs exactly while it is enabled, has a non-zero interval and a
// handler.
TEST_F(ExtTimer, RunsOnlyWhileEnabledWithIntervalAndHandler) {
  struct TCase {
    bool Enabled;
    uint32_t Interval;
    bool Handler;
    bool Runs;
  };
  const TCase cases[] = {
      {true, 10, true, true}, {false, 10, true, false}, {true, 0, true, false}, {true, 10, false, false}};
  for (const TCase& c : cases) {
    FCounter.Ticks = 0;
    TTimer timer(nullptr);
    timer.SetInterval(c.Interval);
    timer.SetEnabled(c.Enabled);
    if (c.Handler) timer.SetOnTimer(Tick());
    EXPECT_EQ(FClock->RunningTimersCount(), c.Runs ? 1 : 0);
    // 25 ms hold two whole intervals of 10 ms, so a running timer ticks twice.
    FClock->Advance(25ms);
    EXPECT_EQ(FCounter.Ticks, c.Runs ? 2 : 0) << c.Enabled << " " << c.Interval << " " << c.Handler;
  }
  // The timers died at the end of their rounds and must have left the clock.
  EXPECT_EQ(FClock->RunningTimersCount(), 0);
}

TEST_F(ExtTimer, ChangingIntervalOrHandlerRestartsTheCountButTheSameIntervalDoesNot) {
  TTimer timer(nullptr);
  timer.SetInterval(30);
  timer.SetOnTimer(Tick());
  FClock->Advance(20ms);
  timer.SetInterval(30);  // unchanged: the count goes on
  FClock->Advance(10ms);
  EXPECT_EQ(FCounter.Ticks, 1);
  FClock->Advance(20ms);
  timer.SetInterval(25);  // counts from now
  // Had the earlier 20 ms counted, the new interval of 25 would have ended within this step.
  FClock->Advance(20ms);
  EXPECT_EQ(FCounter.Ticks, 1);
  FClock->Advance(5ms);
  EXPECT_EQ(FCounter.Ticks, 2);
  FClock->Advance(20ms);
  timer.SetOnTimer(Tick());  // the same handler again restarts too
  FClock->Advance(20ms);
  EXPECT_EQ(FCounter.Ticks, 2);
  FClock->Advance(5ms);
  EXPECT_EQ(FCounter.Ticks, 3);
}

TEST_F(ExtTimer, AHandlerMayDisableOrFreeItsOwnTimer) {
  auto* timer = new TTimer(nullptr);
  timer->SetInterval(10);
  timer->SetOnTimer(Tick());
  FCounter.Action = [&] { timer->SetEnabled(false); };
  FClock->Advance(50ms);
  EXPECT_EQ(FCounter.Ticks, 1);
  EXPECT_EQ(FClock->RunningTimersCount(), 0);

  timer->SetEnabled(true);
  // Deleting the timer inside its own handler means that nothing may touch it once the handler
  // returns. Of the five intervals in the 50 ms only the first ticks.
  FCounter.Action = [&] {
    delete timer;
    timer = nullptr;
  };
  FClock->Advance(50ms);
  EXPECT_EQ(FCounter.Ticks, 2);
  EXPECT_EQ(timer, nullptr);
  EXPECT_EQ(FClock->RunningTimersCount(), 0);
}

TEST(ExtTimerWithoutTimers, NeedsTheTimerServiceOnlyOnceItRuns) {
  TClockServiceScope scope(MakeRef<TSystemClockService>());
  TTimer timer(nullptr);
  timer.SetInterval(10);
  TTickCounter counter;
  // A new timer is enabled and has its interval, so the handler is the last condition missing and
  // assigning it is what starts the timer and raises.
  EXPECT_THROW(timer.SetOnTimer(TNotifyEvent::Of(&counter, &TTickCounter::Tick)), EInvalidOperation);
}

}  // namespace
}  // namespace kyx
