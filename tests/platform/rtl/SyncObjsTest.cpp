#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

TEST(EventTest, AutoResetLetsOneWaitThroughPerSignal) {
  TEvent event(false, false);
  EXPECT_FALSE(event.ManualReset());
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
  event.SetEvent();
  event.SetEvent();  // signals do not add up
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
  event.SetEvent();
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);

  TEvent initiallySet(false, true);
  EXPECT_EQ(initiallySet.WaitFor(0), wrSignaled);
  EXPECT_EQ(initiallySet.WaitFor(0), wrTimeout);
}

TEST(EventTest, ManualResetStaysSignalledUntilReset) {
  TEvent event(true, true);
  EXPECT_TRUE(event.ManualReset());
  EXPECT_EQ(event.WaitFor(0), wrSignaled);
  EXPECT_EQ(event.WaitFor(INFINITE), wrSignaled);
  event.ResetEvent();
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
  event.SetEvent();
  event.SetEvent();
  event.ResetEvent();  // one reset undoes any number of signals
  EXPECT_EQ(event.WaitFor(0), wrTimeout);
}

TEST(EventTest, WaitTimesOutNoEarlierThanAsked) {
  TEvent event(true, false);
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(event.WaitFor(40), wrTimeout);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 40ms);
}

TEST(EventTest, SignalFromAnotherThreadWakesTheWaiterAndPublishesItsWrites) {
  for (bool manual : {false, true}) {
    TEvent event(manual, false);
    std::vector<int> data;  // written before SetEvent, read after the wait
    std::thread setter([&] {
      std::this_thread::sleep_for(10ms);
      data.assign({1, 2, 3});
      event.SetEvent();
    });
    EXPECT_EQ(event.WaitFor(10000), wrSignaled) << "manual " << manual;
    EXPECT_EQ(data, (std::vector<int>{1, 2, 3}));
    setter.join();
  }
}

TEST(EventTest, AutoResetSignalReleasesExactlyOneOfTwoWaiters) {
  TEvent event(false, false);
  std::atomic<int> signaled{0}, timedOut{0};
  std::atomic<int> waiting{0};
  auto waiter = [&] {
    ++waiting;
    (event.WaitFor(500) == wrSignaled ? signaled : timedOut)++;
  };
  std::thread a(waiter), b(waiter);
  while (waiting.load() < 2) std::this_thread::yield();
  std::this_thread::sleep_for(20ms);
  event.SetEvent();
  a.join();
  b.join();
  EXPECT_EQ(signaled.load(), 1);
  EXPECT_EQ(timedOut.load(), 1);
}

struct TWaitAnyCase {
  const char* Name;
  std::vector<bool> Manual;
  std::vector<bool> Set;
  int32_t Index;
  // Which events are still signalled after the wait.
  std::vector<bool> SetAfter;
};

class EventWaitAnyTest : public ::testing::TestWithParam<TWaitAnyCase> {};

TEST_P(EventWaitAnyTest, LowestSignalledIndexWinsAndOnlyItsSignalIsTaken) {
  const TWaitAnyCase& c = GetParam();
  std::vector<std::unique_ptr<TEvent>> owned;
  std::vector<TEvent*> events;
  for (size_t i = 0; i < c.Manual.size(); ++i) {
    owned.push_back(std::make_unique<TEvent>(c.Manual[i], static_cast<bool>(c.Set[i])));
    events.push_back(owned.back().get());
  }
  int32_t index = 99;
  const TWaitResult result = WaitForMultipleEvents(events, 0, index);
  EXPECT_EQ(result, c.Index >= 0 ? wrSignaled : wrTimeout);
  EXPECT_EQ(index, c.Index);
  for (size_t i = 0; i < events.size(); ++i)
    EXPECT_EQ(events[i]->WaitFor(0) == wrSignaled, static_cast<bool>(c.SetAfter[i])) << "event " << i;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EventWaitAnyTest,
    ::testing::Values(
        TWaitAnyCase{"NoneSet", {false, true, false}, {false, false, false}, -1, {false, false, false}},
        TWaitAnyCase{"LastOnly", {false, true, false}, {false, false, true}, 2, {false, false, false}},
        TWaitAnyCase{"AutoBeforeAuto", {false, true, false}, {true, false, true}, 0, {false, false, true}},
        TWaitAnyCase{"ManualBeforeAuto", {false, true, false}, {false, true, true}, 1, {false, true, true}},
        TWaitAnyCase{"AllSet", {false, true, false}, {true, true, true}, 0, {false, true, true}},
        TWaitAnyCase{"ManyEvents", std::vector<bool>(40, false),
                     [] { std::vector<bool> v(40, false); v[33] = v[37] = true; return v; }(), 33,
                     [] { std::vector<bool> v(40, false); v[37] = true; return v; }()}),
    [](const auto& info) { return info.param.Name; });

TEST(EventTest, WaitAnyWakesOnASignalFromAnotherThreadAndTimesOut) {
  TEvent a(false, false), b(false, false), c(true, false);
  TEvent* events[] = {&a, &b, &c};
  int32_t index = 99;
  std::thread setter([&] {
    std::this_thread::sleep_for(20ms);
    c.SetEvent();
  });
  EXPECT_EQ(WaitForMultipleEvents(events, 10000, index), wrSignaled);
  EXPECT_EQ(index, 2);
  setter.join();

  c.ResetEvent();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleEvents(events, 30, index), wrTimeout);
  EXPECT_EQ(index, -1);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);

  EXPECT_EQ(WaitForMultipleEvents({}, 0, index), wrError);
  EXPECT_EQ(index, -1);
}

// A wait on the caller's own alarm: the alarm's deadline ends it (the
// timeout argument is ignored), a signalled event still wins, and the wait
// takes no alarm of its own, so a thread waiting in a loop allocates
// nothing.
TEST(EventTest, WaitAnyOnTheCallersAlarmEndsWhenItRingsAndAllocatesNothing) {
  auto clock = MakeRef<TManualClockService>();
  TClockServiceScope scope{IRef<IClockService>(clock.get())};
  TEvent a(false, false);
  TEvent* events[] = {&a};
  std::unique_ptr<IClockAlarm> alarm = clock->AlarmCreate(clock->PerformanceCounter() + 5'000'000);
  int32_t index = 99;
  a.SetEvent();
  EXPECT_EQ(WaitForMultipleEvents(events, 0, alarm.get(), index), wrSignaled);
  EXPECT_EQ(index, 0);

  std::atomic<bool> done{false};
  TWaitResult result = wrError;
  int64_t allocations = -1;
  std::thread waiter([&] {
    test::TAllocationGuard guard;
    int32_t waiterIndex = 99;
    result = WaitForMultipleEvents(events, 0, alarm.get(), waiterIndex);
    allocations = guard.Allocations();
    done = true;
  });
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(done) << "a timeout of 0 would have ended the wait at once";
  clock->Advance(5ms);
  waiter.join();
  EXPECT_EQ(result, wrTimeout);
  EXPECT_EQ(allocations, 0);
  EXPECT_TRUE(alarm->Rung());
}

TEST(CriticalSectionTest, RecursiveOwnerKeepsOtherThreadsOutUntilItLeavesAsOftenAsItEntered) {
  TCriticalSection cs;
  auto otherTryEnter = [&] {
    bool got = false;
    std::thread([&] {
      got = cs.TryEnter();
      if (got) cs.Leave();
    }).join();
    return got;
  };
  cs.Enter();
  EXPECT_TRUE(cs.TryEnter());
  cs.Enter();
  EXPECT_FALSE(otherTryEnter());
  cs.Leave();
  cs.Leave();
  EXPECT_FALSE(otherTryEnter());
  cs.Leave();
  EXPECT_TRUE(otherTryEnter());
  {
    TCriticalSectionGuard guard(cs);
    EXPECT_FALSE(otherTryEnter());
  }
  EXPECT_TRUE(otherTryEnter());
}

TEST(CriticalSectionTest, LeavingASectionNotHeldFailsTheConsistencyCheck) {
  TCriticalSection cs;
  EXPECT_THROW(cs.Leave(), EAssertionFailed);
  cs.Enter();
  bool raised = false;
  std::thread([&] {
    try {
      cs.Leave();
    } catch (const EAssertionFailed&) {
      raised = true;
    }
  }).join();
  EXPECT_TRUE(raised);
  cs.Leave();
  EXPECT_TRUE(cs.TryEnter());
  cs.Leave();
}

TEST(CriticalSectionTest, ExcludesConcurrentWriters) {
  TCriticalSection cs;
  int64_t counter = 0;  // guarded by cs only
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20000; ++i) {
        TCriticalSectionGuard outer(cs);
        TCriticalSectionGuard inner(cs);
        ++counter;
      }
    });
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(counter, 80000);
}

// The worker holds the section until a call it queued for the main thread
// has run; a main thread that only blocked in Enter would never run it.
TEST(CriticalSectionTest, MainThreadEnterServesTheQueueWhileAWorkerHoldsTheSection) {
  ASSERT_TRUE(IsMainThread());
  TCriticalSection cs;
  TEvent served(true, false);
  std::atomic<bool> held{false};
  TWaitResult workerWait = wrError;
  std::thread worker([&] {
    TCriticalSectionGuard guard(cs);
    held = true;
    TThread::Queue(nullptr, [&] { served.SetEvent(); });
    workerWait = served.WaitFor(10000);
  });
  while (!held) std::this_thread::yield();  // not a serving wait
  cs.Enter();
  EXPECT_EQ(CriticalSectionsHeld(), 1);
  cs.Leave();
  worker.join();
  EXPECT_EQ(workerWait, wrSignaled);
}

// A plain section never runs the main thread's queue: the call the worker
// queued while holding it runs only at the main thread's next serving wait,
// after Enter returned.
TEST(CriticalSectionTest, MainThreadEnterOfAPlainSectionServesNothing) {
  ASSERT_TRUE(IsMainThread());
  TCriticalSection cs(TCriticalSection::suRefused, TCriticalSection::mwPlain);
  std::atomic<bool> held{false};
  std::atomic<bool> queued{false};
  std::atomic<bool> ran{false};
  std::thread worker([&] {
    TCriticalSectionGuard guard(cs);
    held = true;
    TThread::Queue(nullptr, [&] { ran = true; });
    queued = true;
    // Long enough for a serving Enter to have run the call.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  while (!held || !queued) std::this_thread::yield();  // not a serving wait
  cs.Enter();
  EXPECT_FALSE(ran.load());
  cs.Leave();
  worker.join();
  CheckSynchronize(0);
  EXPECT_TRUE(ran.load());
}

// The main thread's pause between tries is real time: under a manual clock
// that nobody advances (as in tests of drivers with timed requests), Enter
// still gets the section as soon as the worker lets it go.
TEST(CriticalSectionTest, MainThreadEnterUnderAManualClockGetsTheSectionOnceItIsLeft) {
  ASSERT_TRUE(IsMainThread());
  TClockServiceScope scope(MakeRef<TManualClockService>());
  TCriticalSection cs;
  std::atomic<bool> held{false};
  std::thread worker([&] {
    TCriticalSectionGuard guard(cs);
    held = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  });
  while (!held) std::this_thread::yield();
  cs.Enter();
  cs.Leave();
  worker.join();
  SUCCEED();
}

TEST(CriticalSectionTest, HeldCountCountsEachSectionOnceWhateverItsRecursion) {
  TCriticalSection a, b;
  EXPECT_EQ(CriticalSectionsHeld(), 0);
  a.Enter();
  a.Enter();
  ASSERT_TRUE(b.TryEnter());
  EXPECT_EQ(CriticalSectionsHeld(), 2);
  std::thread([] { EXPECT_EQ(CriticalSectionsHeld(), 0); }).join();
  a.Leave();
  EXPECT_EQ(CriticalSectionsHeld(), 2);
  a.Leave();
  b.Leave();
  EXPECT_EQ(CriticalSectionsHeld(), 0);
}

}  // namespace
}  // namespace kyx
