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
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// Of several signalled events the lowest index wins and only its signal is
// taken: an auto-reset event behind it stays signalled, a manual-reset one
// is never taken.
TEST(EventWaitSetTest, TheLowestSignalledIndexWinsAndOnlyItsSignalIsTaken) {
  TEvent autoA(false, false), autoB(false, false), manual(true, false);
  TEvent* events[] = {&autoA, &autoB, &manual};
  TEventWaitSet set;
  set.Assign(events);
  EXPECT_EQ(set.Count(), 3u);
  EXPECT_EQ(set.Wait(0), WAIT_TIMEOUT);
  manual.SetEvent();
  autoB.SetEvent();
  autoA.SetEvent();
  EXPECT_EQ(set.Wait(0), WAIT_OBJECT_0 + 0);
  EXPECT_EQ(set.Wait(0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(set.Wait(INFINITE), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(set.Wait(5), WAIT_OBJECT_0 + 2);
  EXPECT_EQ(autoA.WaitFor(0), wrTimeout);
  EXPECT_EQ(autoB.WaitFor(0), wrTimeout);
  manual.ResetEvent();
  EXPECT_EQ(set.Wait(0), WAIT_TIMEOUT);
  // A replaced event is waited on at its position.
  TEvent other(false, true);
  set.EventSet(1, &other);
  EXPECT_EQ(set.Wait(0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(other.WaitFor(0), wrTimeout);
}

TEST(EventWaitSetTest, AnEmptySetFails) {
  TEventWaitSet set;
  EXPECT_EQ(set.Wait(0), WAIT_FAILED);
  EXPECT_EQ(set.Wait(10), WAIT_FAILED);
  TEvent a;
  TEvent* events[] = {&a};
  set.Assign(events);
  set.Assign(std::span<TEvent* const>());
  EXPECT_EQ(set.Count(), 0u);
  EXPECT_EQ(set.Wait(INFINITE), WAIT_FAILED);
}

TEST(EventWaitSetTest, TheTimeLimitRunsOnTheManualClock) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope{IRef<IClockService>(clock.get())};
  TEvent a(false, false);
  TEvent* events[] = {&a};
  TEventWaitSet set;
  set.Assign(events);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    std::atomic<uint32_t> result{0};
    std::atomic<bool> done{false};
    std::thread waiter([&] {
      result = set.Wait(5);
      done = true;
    });
    ASSERT_TRUE(clock->WaitersAwait(1));
    clock->Advance(4ms);
    std::this_thread::sleep_for(20ms);
    EXPECT_FALSE(done);
    clock->Advance(1ms);
    waiter.join();
    EXPECT_EQ(result.load(), WAIT_TIMEOUT);
  }
  // A signal before the limit still wins.
  std::atomic<uint32_t> result{0};
  std::thread waiter([&] { result = set.Wait(5); });
  ASSERT_TRUE(clock->WaitersAwait(1));
  a.SetEvent();
  waiter.join();
  EXPECT_EQ(result.load(), WAIT_OBJECT_0);
}

TEST(EventWaitSetTest, TheTimeLimitRunsOnTheSystemClock) {
  TEvent a(false, false);
  TEvent* events[] = {&a};
  TEventWaitSet set;
  set.Assign(events);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(set.Wait(30), WAIT_TIMEOUT);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 30ms);
  EXPECT_LT(elapsed, 3s);
}

// The media server thread waits in a loop: neither the wait nor a change of
// its events may allocate.
TEST(EventWaitSetTest, WaitingAndChangingEventsAllocateNothing) {
  std::vector<std::unique_ptr<TEvent>> owned;
  std::vector<TEvent*> events;
  for (int i = 0; i < 63; ++i) {
    owned.push_back(std::make_unique<TEvent>(false, false));
    events.push_back(owned.back().get());
  }
  TEventWaitSet set;
  set.Assign(events);
  TEvent spare(false, false);
  test::TAllocationGuard guard;
  events[40]->SetEvent();
  EXPECT_EQ(set.Wait(0), WAIT_OBJECT_0 + 40);
  events[62]->SetEvent();
  EXPECT_EQ(set.Wait(INFINITE), WAIT_OBJECT_0 + 62);
  EXPECT_EQ(set.Wait(2), WAIT_TIMEOUT);
  set.EventSet(3, &spare);
  spare.SetEvent();
  EXPECT_EQ(set.Wait(2), WAIT_OBJECT_0 + 3);
  set.Assign(events);
  EXPECT_EQ(guard.Allocations(), 0);
}

// Unlike the serving waits, the set's wait on the main thread leaves the
// queued calls for the main thread's own turn.
TEST(EventWaitSetTest, TheWaitDoesNotServeTheMainThreadsQueue) {
  ASSERT_TRUE(IsMainThread());
  std::atomic<bool> ran{false};
  TEvent queued(true, false);
  std::thread worker([&] {
    TThread::Queue(nullptr, [&] { ran = true; });
    queued.SetEvent();
  });
  worker.join();
  ASSERT_EQ(queued.WaitFor(0), wrSignaled);
  TEvent a(false, false);
  TEvent* events[] = {&a};
  TEventWaitSet set;
  set.Assign(events);
  EXPECT_EQ(set.Wait(30), WAIT_TIMEOUT);
  EXPECT_FALSE(ran);
  CheckSynchronize(0);
  EXPECT_TRUE(ran);
}

}  // namespace
}  // namespace kyx
