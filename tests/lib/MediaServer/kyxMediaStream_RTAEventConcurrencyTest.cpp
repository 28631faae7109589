// Analysis events across threads (run under ThreadSanitizer): a raising
// thread that never waits for a user-interface thread serving nothing,
// Start/Stop cycles while events are raised, and targets and queues that go
// while a thread raises through them.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <latch>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "tests/lib/MediaServer/kyxMediaStream_RTAEventTestUtil.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {
namespace {

using TRTAConcQueue = TkyxMediaStream_RTAEventQueue;
using TRTAConcArgs = TkyxMediaStream_RTAEventArgs;

constexpr int64_t CRTAConc_Second__ns = 1000000000LL;
// The fewest Start/Stop cycles (or create/delete rounds) a run makes.
constexpr int32_t CRTAConc_CyclesMin = 5;

using rtaevent_test::Now__ns;
using rtaevent_test::ServeUntil;
using rtaevent_test::WaitPlain;

// A handler object that forwards to a function.
class TRTAConcHandler : public TComponent {
public:
  explicit TRTAConcHandler(TComponent* AOwner) : TComponent(AOwner) {}
  void Triggered(TkyxMediaStream_RTAEventBase* ASender, const TRTAConcArgs& AArgs) { Action(ASender, AArgs); }
  TkyxMediaStream_RTAEventBase::_tOnTriggered Handler() {
    return TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(this, &TRTAConcHandler::Triggered);
  }
  std::function<void(TkyxMediaStream_RTAEventBase*, const TRTAConcArgs&)> Action;
};

TEST(kyxMediaStream_RTAEventConcurrency, RaisingNeverWaitsForAUserInterfaceThatServesNothing) {
  constexpr int32_t CRaised = 5000;
  TComponent owner(nullptr);
  auto* queue = Create<TRTAConcQueue>(&owner);
  auto* handler = Create<TRTAConcHandler>(&owner);
  auto* event = Create<TkyxMediaStream_RTAEvent>(&owner);
  std::vector<int64_t> delivered;
  handler->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAConcArgs& AArgs) {
    delivered.push_back(AArgs.Position);
  };
  event->OnTriggeredSet(handler->Handler());
  event->QueueSet(queue);
  TkyxMediaStream_RTAEventSource source;
  source.TargetSet(event);
  queue->Start(tpHighest);
  // One raise first, so that the pump stands in its hand-over (waiting for
  // this thread, which serves nothing) before the raiser begins; the ring
  // drops that entry among the oldest.
  source.Trigger(-1);
  ASSERT_TRUE(WaitPlain([&] { return queue->Pumping(); })) << "the pump never began its hand-over";

  // The latch: the raising thread counts it down when done; the main thread
  // waits for it without serving anything and gives up (the watchdog) when
  // the raiser has not finished in time, which only a blocked raiser would do.
  std::atomic<int32_t> raised{0};
  std::latch done(1);
  std::thread raiser([&] {
    for (int32_t i = 0; i < CRaised; ++i) {
      source.Trigger(i);
      raised.store(i + 1, std::memory_order_release);
    }
    done.count_down();
  });
  const bool finished = WaitPlain([&] { return done.try_wait(); });
  EXPECT_TRUE(finished) << "the raising thread blocked after " << raised.load() << " events";
  // The pump stood in its hand-over all along, waiting for this thread.
  EXPECT_TRUE(queue->Pumping());
  EXPECT_EQ(queue->LogGet()->EntriesMissedCount(), CRaised + 1 - 1000) << "the ring dropped the oldest only";
  EXPECT_TRUE(delivered.empty());
  if (!finished) queue->Pump();  // lets a blocked raiser go before the join
  raiser.join();

  const int32_t kept = queue->CapacityGet();
  ASSERT_EQ(kept, 1000) << "the default ring";
  EXPECT_EQ(queue->LogGet()->CountReadAvailableCalculate(CRaised), kept);
  queue->Pump();
  ASSERT_EQ(delivered.size(), size_t(kept));
  for (int32_t i = 0; i < kept; ++i) ASSERT_EQ(delivered[size_t(i)], CRaised - kept + i) << "entry " << i;
  queue->Stop();
  EXPECT_TRUE(ServeUntil([&] { return !queue->PumpAttached(); }));
}

TEST(kyxMediaStream_RTAEventConcurrency, StartStopCyclesNeverDeliverOneRunsEventsInTheNext) {
  TComponent owner(nullptr);
  auto* queue = Create<TRTAConcQueue>(&owner);
  auto* handler = Create<TRTAConcHandler>(&owner);
  auto* event = Create<TkyxMediaStream_RTAEvent>(&owner);
  event->OnTriggeredSet(handler->Handler());
  event->QueueSet(queue);
  TkyxMediaStream_RTAEventSource source;
  source.TargetSet(event);

  // A run's number and the raises are ordered by this lock, so that an
  // event raised under run N's number was queued before run N ended. The
  // raiser holds it only around one Trigger, which never waits. The lock is
  // not fair: the raiser stands back while the main thread asks for it, so
  // that its Start and Stop are never starved.
  std::mutex boundary;
  int64_t run = -1;  // -1: between runs
  std::atomic<bool> quit{false};
  std::atomic<bool> mainWaiting{false};
  std::atomic<int64_t> raisedTotal{0};
  // The main thread's side of the lock.
  const auto boundaryLock = [&] {
    mainWaiting.store(true, std::memory_order_release);
    std::unique_lock<std::mutex> lock(boundary);
    mainWaiting.store(false, std::memory_order_release);
    return lock;
  };
  std::thread raiser([&] {
    while (!quit.load(std::memory_order_acquire)) {
      while (mainWaiting.load(std::memory_order_acquire)) std::this_thread::yield();
      std::lock_guard<std::mutex> lock(boundary);
      source.Trigger(run);
      raisedTotal.fetch_add(1, std::memory_order_relaxed);
    }
  });

  int64_t current = -1;
  int64_t foreign = 0;
  int64_t deliveredTotal = 0;
  int32_t deliveredInRun = 0;
  bool stopInHandler = false;
  bool stoppedByHandler = false;
  handler->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAConcArgs& AArgs) {
    // Entries raised under this run's number; those raised after a Stop
    // from a handler may still come in the same delivery pass.
    if (AArgs.Position != current) ++foreign;
    ++deliveredTotal;
    ++deliveredInRun;
    if (stopInHandler && !stoppedByHandler && deliveredInRun >= 3) {
      stoppedByHandler = true;
      queue->Stop();
    }
  };

  const int64_t end = Now__ns() + CRTAConc_Second__ns;
  int32_t cycles = 0;
  // About a second, and at least the cycles checked below however slow the
  // machine (each step has its own bounded wait).
  while (Now__ns() < end || cycles < CRTAConc_CyclesMin) {
    {
      const std::unique_lock<std::mutex> lock = boundaryLock();
      current = ++run;
      stopInHandler = (cycles % 2) == 1;
      stoppedByHandler = false;
      deliveredInRun = 0;
      queue->Start(cycles % 3 == 0 ? tpHigher : tpNormal);
    }
    // Serve until a few events of this run arrived (or a handler stopped it).
    ASSERT_TRUE(ServeUntil([&] { return deliveredInRun >= 3 || stoppedByHandler; }))
        << "run " << current << " delivered nothing";
    {
      const std::unique_lock<std::mutex> lock = boundaryLock();
      if (!stoppedByHandler) queue->Stop();
      run = -1;
      current = -2;  // nothing may be delivered between runs
    }
    ++cycles;
  }
  quit.store(true, std::memory_order_release);
  raiser.join();
  queue->Stop();
  EXPECT_TRUE(ServeUntil([&] { return !queue->PumpAttached(); }));
  for (int32_t i = 0; i < 10; ++i) CheckSynchronize(1);
  EXPECT_EQ(foreign, 0) << "events delivered outside the run that raised them, over " << cycles << " cycles";
  EXPECT_GE(cycles, CRTAConc_CyclesMin);
  EXPECT_GT(deliveredTotal, 0);
  EXPECT_GT(raisedTotal.load(), deliveredTotal) << "most raises fall between runs or are discarded";
}

TEST(kyxMediaStream_RTAEventConcurrency, TargetsAndQueuesGoWhileAThreadRaisesThroughThem) {
  TComponent owner(nullptr);
  auto* handler = Create<TRTAConcHandler>(&owner);
  int64_t delivered = 0;
  handler->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAConcArgs&) { ++delivered; };
  TkyxMediaStream_RTAEventSource source;

  std::atomic<bool> quit{false};
  std::atomic<int64_t> raised{0};
  std::thread raiser([&] {
    for (int64_t i = 0; !quit.load(std::memory_order_acquire); ++i) {
      source.Trigger(i);
      raised.fetch_add(1, std::memory_order_relaxed);
    }
  });

  const int64_t end = Now__ns() + CRTAConc_Second__ns;
  int32_t rounds = 0;
  while (Now__ns() < end || rounds < CRTAConc_CyclesMin) {
    auto* queue = Create<TRTAConcQueue>(&owner);
    auto* event = Create<TkyxMediaStream_RTAEvent>(&owner);
    event->OnTriggeredSet(handler->Handler());
    event->QueueSet(queue);
    source.TargetSet(event);
    queue->Start(tpNormal);
    const int64_t before = delivered;
    ASSERT_TRUE(ServeUntil([&] { return delivered > before; })) << "round " << rounds;
    // Alternately the event goes first (the source must forget it before
    // its parts go) or the queue does (its events and its pump let go).
    if (rounds % 2 == 0) {
      delete event;
      EXPECT_EQ(source.TargetGet(), nullptr);
      delete queue;
    } else {
      delete queue;
      EXPECT_EQ(event->QueueGet(), nullptr);
      delete event;
    }
    ++rounds;
  }
  quit.store(true, std::memory_order_release);
  raiser.join();
  // Lets the ended pumps' end handlers run.
  for (int32_t i = 0; i < 20; ++i) CheckSynchronize(1);
  EXPECT_GE(rounds, CRTAConc_CyclesMin);
  EXPECT_GT(raised.load(), delivered);
}

}  // namespace
}  // namespace kyx
