#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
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


TEST(CriticalSectionTest, PriorityInheritingSectionUsesTheInheritProtocolAndThePlainOneNone) {
  TCriticalSection plain;
  TPriorityInheritingCriticalSection inheriting;
  EXPECT_EQ(plain.ProtocolGet(), PTHREAD_PRIO_NONE);
  EXPECT_EQ(inheriting.ProtocolGet(), PTHREAD_PRIO_INHERIT);
}

// Both kinds of section: recursion, exclusion of other threads, the held
// count (a section that allows Synchronize does not count) and the check of
// a leave by a thread that does not hold it.
TEST(CriticalSectionTest, PriorityInheritingSectionIsARecursiveCountedSectionLikeThePlainOne) {
  struct TCase {
    const char* Name;
    std::function<std::unique_ptr<TCriticalSection>()> Make;
    int32_t HeldWhenEntered;
  };
  const TCase cases[] = {
      {"plain", [] { return std::make_unique<TCriticalSection>(); }, 1},
      {"inheriting", [] { return std::make_unique<TPriorityInheritingCriticalSection>(); }, 1},
      {"inheriting, Synchronize allowed",
       [] { return std::make_unique<TPriorityInheritingCriticalSection>(TCriticalSection::suAllowed); }, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TCriticalSection> cs = c.Make();
    auto otherTryEnter = [&] {
      bool got = false;
      std::thread([&] {
        got = cs->TryEnter();
        if (got) cs->Leave();
      }).join();
      return got;
    };
    EXPECT_THROW(cs->Leave(), EAssertionFailed);
    cs->Enter();
    EXPECT_TRUE(cs->TryEnter());
    EXPECT_EQ(CriticalSectionsHeld(), c.HeldWhenEntered);
    EXPECT_FALSE(otherTryEnter());
    cs->Leave();
    EXPECT_FALSE(otherTryEnter());
    cs->Leave();
    EXPECT_EQ(CriticalSectionsHeld(), 0);
    EXPECT_TRUE(otherTryEnter());
    int64_t counter = 0;  // guarded by the section only
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 5000; ++i) {
          TCriticalSectionGuard guard(*cs);
          ++counter;
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(counter, 15000);
  }
}

// The scheduler's view of a thread: its state letter and its effective
// priority (for a real-time thread -1 - its real-time priority, boosts
// included).
struct TSyncPiThreadStat {
  char State = '?';
  int Priority = 0;
};

TSyncPiThreadStat SyncPiThreadStatOf(pid_t ATid) {
  std::ifstream file("/proc/self/task/" + std::to_string(ATid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  TSyncPiThreadStat result;
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return result;
  std::istringstream fields(text.substr(close + 1));
  std::string field;
  // After the name: state (field 3) ... priority (field 18).
  for (int index = 3; index <= 18 && fields >> field; ++index) {
    if (index == 3) result.State = field[0];
    if (index == 18) result.Priority = std::stoi(field);
  }
  return result;
}

bool SyncPiFifoSet(int APriority) {
  sched_param param{};
  param.sched_priority = APriority;
  return pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0;
}

// A real-time thread of priority 1 holds the section; one of priority 20
// blocks in Enter. Once the waiter sleeps in the lock, the holder's
// effective priority is the waiter's for the inheriting section and stays
// its own for the plain one. Returns the holder's priority seen then, or
// nothing when real-time scheduling is not permitted.
std::optional<int> SyncPiHolderPriorityWhileAWaiterBlocks(TCriticalSection& ASection) {
  std::atomic<bool> permitted{true};
  std::atomic<pid_t> waiterTid{0};
  std::atomic<bool> held{false};
  std::atomic<bool> released{false};
  std::optional<int> seen;
  std::thread holder([&] {
    if (!SyncPiFifoSet(1)) {
      permitted = false;
      return;
    }
    ASection.Enter();
    held = true;
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (waiterTid.load() == 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    const pid_t waiter = waiterTid.load();
    while (waiter != 0 && SyncPiThreadStatOf(waiter).State != 'S' && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    if (waiter != 0 && SyncPiThreadStatOf(waiter).State == 'S')
      seen = SyncPiThreadStatOf(static_cast<pid_t>(::syscall(SYS_gettid))).Priority;
    released = true;
    ASection.Leave();
  });
  std::thread waiter([&] {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!held && permitted && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    if (!held || !SyncPiFifoSet(20)) {
      waiterTid = -1;
      return;
    }
    waiterTid = static_cast<pid_t>(::syscall(SYS_gettid));
    ASection.Enter();
    EXPECT_TRUE(released.load());
    ASection.Leave();
  });
  holder.join();
  waiter.join();
  if (!permitted || waiterTid.load() < 0) return std::nullopt;
  return seen.has_value() ? seen : std::optional<int>(0);
}

TEST(CriticalSectionTest, PriorityInheritingSectionLendsTheWaitersPriorityToTheHolder) {
  TPriorityInheritingCriticalSection inheriting;
  const std::optional<int> boosted = SyncPiHolderPriorityWhileAWaiterBlocks(inheriting);
  if (!boosted) GTEST_SKIP() << "real-time scheduling is not permitted here";
  EXPECT_EQ(*boosted, -21);
  TCriticalSection plain(TCriticalSection::suRefused, TCriticalSection::mwPlain);
  const std::optional<int> own = SyncPiHolderPriorityWhileAWaiterBlocks(plain);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(*own, -2);
}

}  // namespace
}  // namespace kyx
