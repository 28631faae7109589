// The prepared wait over events and waitable timers that the statistics
// update thread uses: which object wins, what taking one does, the time
// limit on the clock service, no allocation, no serving of the main
// thread's queue.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/WaitCodes.h"
#include "platform/rtl/WaitableTimer.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Events and timers share the set: the lowest ready index wins and only it
// is taken; taking a timer clears its expirations, so it is not ready again
// until its next period.
TEST(WaitObjectSetTest, TheLowestReadyObjectWinsAndTakingATimerClearsItsExpirations) {
  TEvent control(false, false);
  TWaitableTimer slow(1000);  // fires once after 10 us, then after a second
  // Long enough that no further expiry falls between the takes below on a
  // loaded machine; the sleep still covers two of its periods.
  TWaitableTimer fast(20);
  TWaitObjectSet set;
  set.EventAdd(&control);
  set.TimerAdd(&slow);
  set.TimerAdd(&fast);
  EXPECT_EQ(set.Count(), 3u);
  TWaitLimit limit;
  std::this_thread::sleep_for(45ms);  // both first expiries are due, fast's a few times
  control.SetEvent();
  EXPECT_EQ(set.Wait(0, limit), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(set.Wait(0, limit), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(set.Wait(0, limit), WAIT_OBJECT_0 + 2);
  // Several expirations of the fast timer were taken at once.
  EXPECT_EQ(fast.Take(), 0u);
  EXPECT_EQ(slow.Take(), 0u);
  EXPECT_EQ(set.Wait(0, limit), WAIT_TIMEOUT);
  // The fast timer's next period.
  EXPECT_EQ(set.Wait(INFINITE, limit), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(control.WaitFor(0), wrTimeout);
}

TEST(WaitObjectSetTest, AnEmptySetFailsAndAFullOneHoldsSixtyFourObjects) {
  TWaitObjectSet empty;
  TWaitLimit limit;
  EXPECT_EQ(empty.Wait(0, limit), WAIT_FAILED);
  EXPECT_EQ(empty.Wait(INFINITE, limit), WAIT_FAILED);

  std::vector<std::unique_ptr<TEvent>> events;
  TWaitObjectSet full;
  for (uint32_t i = 0; i < MAXIMUM_WAIT_OBJECTS; ++i) {
    events.push_back(std::make_unique<TEvent>(false, false));
    full.EventAdd(events.back().get());
  }
  EXPECT_THROW(full.EventAdd(events.front().get()), EAssertionFailed);
  events.back()->SetEvent();
  EXPECT_EQ(full.Wait(0, limit), WAIT_OBJECT_0 + MAXIMUM_WAIT_OBJECTS - 1);
}

TEST(WaitObjectSetTest, TheTimeLimitRunsOnTheManualClock) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope{IRef<IClockService>(clock.get())};
  TEvent a(false, false);
  TWaitObjectSet set;
  set.EventAdd(&a);
  TWaitLimit limit;
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = set.Wait(2, limit);
      done = true;
    });
    ASSERT_TRUE(clock->WaitersAwait(1));
    clock->Advance(1ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done);
    clock->Advance(1ms);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  }
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] { result = set.Wait(2, limit); });
  ASSERT_TRUE(clock->WaitersAwait(1));
  a.SetEvent();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

// The set is built on one thread and waited on by another; the waits
// allocate nothing.
TEST(WaitObjectSetTest, WaitingAllocatesNothing) {
  TEvent a(false, false);
  TWaitableTimer timer(1);
  TWaitObjectSet set;
  set.EventAdd(&a);
  set.TimerAdd(&timer);
  std::atomic<int64_t> allocations{-1};
  std::atomic<int32_t> timerWakes{0};
  std::thread waiter([&] {
    TWaitLimit limit;
    test::TAllocationGuard guard;
    for (int i = 0; i < 20; ++i)
      if (set.Wait(50, limit) == WAIT_OBJECT_0 + 1) ++timerWakes;
    set.Wait(0, limit);
    set.Wait(1, limit);
    allocations = guard.Allocations() + guard.Deallocations();
  });
  waiter.join();
  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(timerWakes.load(), 20);
}

TEST(WaitObjectSetTest, TheWaitDoesNotServeTheMainThreadsQueue) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<bool> ran{false};
  std::thread worker([&] { TThread::Queue(nullptr, [&] { ran = true; }); });
  worker.join();
  TEvent a(false, false);
  TWaitObjectSet set;
  set.EventAdd(&a);
  TWaitLimit limit;
  EXPECT_EQ(set.Wait(30, limit), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  CheckSynchronize(0);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kyx
