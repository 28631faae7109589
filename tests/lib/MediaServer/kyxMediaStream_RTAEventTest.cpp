// Analysis events on the test's main thread (the user-interface thread):
// sources and their codes, the ring's overflow, delivery, skipping, Stop and
// Start around hand-overs, handler failures and the links between sources,
// events and queues as either side goes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "tests/lib/MediaServer/kyxMediaStream_RTAEventTestUtil.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

using TRTAQueue = TkyxMediaStream_RTAEventQueue;
using TRTAArgs = TkyxMediaStream_RTAEventArgs;

using rtaevent_test::ServeUntil;
using rtaevent_test::WaitPlain;

// Records what the events it handles deliver, and may act on each.
class TRTAEventRecorder : public TComponent {
public:
  struct TCall {
    TkyxMediaStream_RTAEventBase* Sender;
    TRTAArgs Args;
  };
  explicit TRTAEventRecorder(TComponent* AOwner) : TComponent(AOwner) {}

  void Triggered(TkyxMediaStream_RTAEventBase* ASender, const TRTAArgs& AArgs) {
    Calls.push_back({ASender, AArgs});
    if (Action) Action(ASender, AArgs);
  }
  TkyxMediaStream_RTAEventBase::_tOnTriggered Handler() {
    return TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(this, &TRTAEventRecorder::Triggered);
  }
  std::vector<int64_t> Positions() const {
    std::vector<int64_t> result;
    for (const TCall& call : Calls) result.push_back(call.Args.Position);
    return result;
  }

  std::vector<TCall> Calls;
  std::function<void(TkyxMediaStream_RTAEventBase*, const TRTAArgs&)> Action;
};

class TRTAEventExceptionRecorder final : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override { Texts.push_back(AException.what()); }
  std::vector<std::string> Texts;
};

// A source of another class: its events carry another category.
class TRTAEventOtherSource : public TkyxMediaStream_RTAEventSource {};

// An owner with a queue, two events on it (handled by one recorder) and a
// source aimed at each event. Stops the queue and serves its last calls
// before it goes, so no test leaves a pump behind.
class kyxMediaStream_RTAEvent : public ::testing::Test {
protected:
  void SetUp() override {
    Owner = std::make_unique<TComponent>(nullptr);
    Queue = Create<TRTAQueue>(Owner.get());
    Recorder = Create<TRTAEventRecorder>(Owner.get());
    EventA = Create<TkyxMediaStream_RTAEvent>(Owner.get());
    EventB = Create<TkyxMediaStream_RTAEvent>(Owner.get());
    for (TkyxMediaStream_RTAEvent* event : {EventA, EventB}) {
      event->QueueSet(Queue);
      event->OnTriggeredSet(Recorder->Handler());
    }
    SourceA.TargetSet(EventA);
    SourceB.TargetSet(EventB);
  }
  void TearDown() override {
    if (Queue != nullptr) {
      Queue->Stop();
      EXPECT_TRUE(ServeUntil([&] { return !Queue->PumpAttached(); })) << "the pump never let the queue go";
    }
    Owner.reset();
  }
  // Starts the pump and waits (without serving) until it stands in its
  // hand-over with what was raised so far.
  void StartAndRaiseBlocked(const std::vector<int64_t>& APositions) {
    Queue->Start(tpNormal);
    for (int64_t position : APositions) SourceA.Trigger(position);
    ASSERT_TRUE(WaitPlain([&] { return Queue->Pumping(); })) << "the pump never began its hand-over";
  }
  int32_t Queued() const { return Queue->LogGet()->CountReadAvailableCalculate(1 << 30); }

  std::unique_ptr<TComponent> Owner;
  TRTAQueue* Queue = nullptr;
  TRTAEventRecorder* Recorder = nullptr;
  TkyxMediaStream_RTAEvent* EventA = nullptr;
  TkyxMediaStream_RTAEvent* EventB = nullptr;
  TkyxMediaStream_RTAEventSource SourceA;
  TkyxMediaStream_RTAEventSource SourceB;
};

TEST(kyxMediaStream_RTAEventSource, CodesAreConsecutiveAndSourceIndexOfTellsSourcesApart) {
  TkyxMediaStream_RTAEventSource first;
  TkyxMediaStream_RTAEventSource second;
  TRTAEventOtherSource other;
  EXPECT_GE(first.Code(), 1);
  EXPECT_EQ(second.Code(), first.Code() + 1);
  EXPECT_EQ(other.Code(), second.Code() + 1);
  EXPECT_EQ(first.CategoryGet(), second.CategoryGet());
  EXPECT_NE(first.CategoryGet(), other.CategoryGet());

  const TRTAArgs bySecond = TRTAArgs::Of_(7, second.Code(), second.CategoryGet());
  // The right code under another class's category names no source.
  const TRTAArgs wrongCategory = TRTAArgs::Of_(7, second.Code(), other.CategoryGet());
  struct TCase {
    const char* Name;
    TRTAArgs Args;
    std::vector<TkyxMediaStream_RTAEventSource*> Sources;
    int32_t Expected;
  };
  const TCase cases[] = {
      {"first, second", bySecond, {&first, &second}, 1},
      {"second, first", bySecond, {&second, &first}, 0},
      {"without the raiser", bySecond, {&first, &other}, -1},
      {"null entries skipped", bySecond, {nullptr, &second}, 1},
      {"empty", bySecond, {}, -1},
      {"category differs", wrongCategory, {&first, &second}, -1},
      {"other class", TRTAArgs::Of_(0, other.Code(), other.CategoryGet()), {&first, &second, &other}, 2},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(c.Args.SourceIndexOf(std::span<TkyxMediaStream_RTAEventSource* const>(c.Sources)), c.Expected)
        << c.Name;
  }
  EXPECT_FALSE(TkyxMediaStream_RTAEventSource::IsSourceOf(nullptr, bySecond));
}

TEST_F(kyxMediaStream_RTAEvent, ArgumentsReachTheHandlerOfTheRaisedEvent) {
  Queue->Start(tpNormal);
  SourceA.Trigger(10);
  SourceB.Trigger(20);
  ASSERT_TRUE(ServeUntil([&] { return Recorder->Calls.size() == 2; }));
  EXPECT_EQ(Recorder->Calls[0].Sender, EventA);
  EXPECT_EQ(Recorder->Calls[1].Sender, EventB);
  EXPECT_EQ(Recorder->Calls[0].Args.Position, 10);
  EXPECT_EQ(Recorder->Calls[1].Args.Position, 20);
  EXPECT_EQ(Recorder->Calls[1].Args.SourceIndexOf({&SourceA, &SourceB}), 1);
  EXPECT_EQ(Recorder->Calls[0].Args.SourceIndexOf({&SourceA, &SourceB}), 0);
}

TEST_F(kyxMediaStream_RTAEvent, AFullRingKeepsTheNewestEntriesAndCountsTheDropped) {
  struct TCase {
    int32_t Capacity;
    int32_t Raised;
  };
  for (const TCase c : {TCase{1000, 1001}, TCase{1000, 1000}, TCase{3, 5}, TCase{1, 4}}) {
    SCOPED_TRACE(testing::Message() << "capacity " << c.Capacity << ", raised " << c.Raised);
    Recorder->Calls.clear();
    Queue->CapacitySet(c.Capacity);
    // The pump stands in its hand-over after the first entry; the rest pile
    // up meanwhile.
    StartAndRaiseBlocked({0});
    for (int32_t i = 1; i < c.Raised; ++i) SourceA.Trigger(i);
    const int32_t kept = std::min(c.Capacity, c.Raised);
    EXPECT_EQ(Queued(), kept);
    EXPECT_EQ(Queue->LogGet()->EntriesMissedCount(), c.Raised - kept);
    Queue->Pump();
    std::vector<int64_t> expected;
    for (int32_t i = c.Raised - kept; i < c.Raised; ++i) expected.push_back(i);
    EXPECT_EQ(Recorder->Positions(), expected);
    Queue->Stop();
    ASSERT_TRUE(ServeUntil([&] { return !Queue->PumpAttached(); }));
  }
}

TEST_F(kyxMediaStream_RTAEvent, WithoutPumpTheEntryStaysQueuedAndTheNextStartDropsIt) {
  // The real-time side raises nothing when no pump is attached.
  EXPECT_NO_THROW(SourceA.Trigger(1));
  EXPECT_NO_THROW(Queue->Trigger(EventB, TRTAArgs::Of_(2, 0, 0)));
  EXPECT_EQ(Queued(), 2);
  Queue->Pump();  // no pump: returns at once
  EXPECT_TRUE(Recorder->Calls.empty());

  Queue->Start(tpNormal);
  EXPECT_EQ(Queued(), 0) << "Start empties the ring";
  SourceA.Trigger(3);
  ASSERT_TRUE(ServeUntil([&] { return !Recorder->Calls.empty(); }));
  EXPECT_TRUE(ServeUntil([&] { return Queued() == 0 && !Queue->Pumping(); }));
  EXPECT_EQ(Recorder->Positions(), std::vector<int64_t>{3});
}

TEST_F(kyxMediaStream_RTAEvent, EntriesOfEventsDestroyedOrMovedMeanwhileAreSkipped) {
  TRTAQueue* other = Create<TRTAQueue>(Owner.get());
  StartAndRaiseBlocked({1});
  SourceB.Trigger(2);
  SourceA.Trigger(3);
  SourceB.Trigger(4);
  EventA->QueueSet(other);
  delete EventB;
  EventB = nullptr;
  EXPECT_EQ(SourceB.TargetGet(), nullptr) << "the source forgets its destroyed target";
  EXPECT_NO_THROW(SourceB.Trigger(5));
  SourceA.Trigger(6);  // now queued on the other queue
  EXPECT_EQ(other->LogGet()->CountReadAvailableCalculate(10), 1);
  Queue->Pump();
  EXPECT_TRUE(Recorder->Calls.empty()) << "only entries of events that left the queue were queued";
  EXPECT_EQ(Queued(), 0);
}

TEST_F(kyxMediaStream_RTAEvent, ANewEventWhereADestroyedOneWasGetsNoneOfItsEntries) {
  // Both events live in the same storage, so the second has the first's
  // address for certain.
  alignas(TkyxMediaStream_RTAEvent) unsigned char storage[sizeof(TkyxMediaStream_RTAEvent)];
  auto* first = new (storage) TkyxMediaStream_RTAEvent(nullptr);
  first->QueueSet(Queue);
  first->OnTriggeredSet(Recorder->Handler());
  TkyxMediaStream_RTAEventSource source;
  source.TargetSet(first);
  Queue->Start(tpNormal);
  source.Trigger(7);
  ASSERT_TRUE(WaitPlain([&] { return Queue->Pumping(); })) << "the pump never began its hand-over";
  first->~TkyxMediaStream_RTAEvent();
  auto* second = new (storage) TkyxMediaStream_RTAEvent(nullptr);
  ASSERT_EQ(static_cast<void*>(second), static_cast<void*>(first));
  second->QueueSet(Queue);
  second->OnTriggeredSet(Recorder->Handler());
  SourceA.Trigger(1);
  Queue->Pump();
  EXPECT_EQ(Recorder->Positions(), std::vector<int64_t>{1}) << "the destroyed event's entry was skipped";
  second->~TkyxMediaStream_RTAEvent();
}

TEST_F(kyxMediaStream_RTAEvent, AHandlerThatFreesItsQueueEndsTheDelivery) {
  // Run under the address sanitizer: the delivery pass must not touch the
  // freed queue after the handler returns.
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs& AArgs) {
    if (AArgs.Position != 1) return;
    delete Queue;
    Queue = nullptr;
  };
  StartAndRaiseBlocked({1, 2, 3});
  ASSERT_TRUE(ServeUntil([&] { return Queue == nullptr; }));
  for (int32_t i = 0; i < 10; ++i) CheckSynchronize(1);
  EXPECT_EQ(Recorder->Positions(), std::vector<int64_t>{1}) << "nothing is delivered after the queue went";
  EXPECT_EQ(EventA->QueueGet(), nullptr);
  EXPECT_EQ(EventB->QueueGet(), nullptr);
  // The events stay usable: a raise without a queue does nothing.
  EXPECT_NO_THROW(SourceA.Trigger(4));
}

TEST_F(kyxMediaStream_RTAEvent, StopFromAHandlerReturnsAtOnceAndThePumpLeavesAfterTheDelivery) {
  bool stopReturned = false;
  bool processingInStop = false;
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs& AArgs) {
    if (AArgs.Position != 1) return;
    Queue->Stop();
    stopReturned = true;
    processingInStop = Queue->LogProcessing();
    EXPECT_TRUE(Queue->PumpAttached()) << "the pump stays until the delivery ends";
    // Raised after the Stop, while the hand-over still runs.
    SourceA.Trigger(100);
  };
  StartAndRaiseBlocked({1, 2});
  Queue->Pump();
  EXPECT_TRUE(stopReturned);
  EXPECT_TRUE(processingInStop);
  EXPECT_FALSE(Queue->PumpAttached()) << "detached when LogProcess ended";
  EXPECT_FALSE(Queue->Pumping());
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{1, 2}));

  // The next run starts clean: the entry raised after that Stop is not
  // delivered in it.
  Recorder->Action = nullptr;
  Queue->Start(tpNormal);
  SourceA.Trigger(200);
  ASSERT_TRUE(ServeUntil([&] { return Recorder->Calls.size() >= 3; }));
  EXPECT_TRUE(ServeUntil([&] { return Queued() == 0 && !Queue->Pumping(); }));
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{1, 2, 200}));
}

TEST_F(kyxMediaStream_RTAEvent, StopWithoutHandOverDiscardsWhileAnotherQueueHoldsTheHandOver) {
  // The other queue's pump stands in its hand-over (the main thread serves
  // nothing), so this queue's pump cannot begin one: the lock is process-wide.
  TRTAQueue* holder = Create<TRTAQueue>(Owner.get());
  auto* holderEvent = Create<TkyxMediaStream_RTAEvent>(Owner.get());
  holderEvent->QueueSet(holder);
  holderEvent->OnTriggeredSet(Recorder->Handler());
  holder->Start(tpNormal);
  holderEvent->Trigger(-1, 0, 0);
  ASSERT_TRUE(WaitPlain([&] { return holder->Pumping(); }));

  Queue->Start(tpNormal);
  SourceA.Trigger(1);
  SourceA.Trigger(2);
  ASSERT_TRUE(WaitPlain([&] { return Queue->PumpAttached() && Queued() == 2; }));
  EXPECT_FALSE(Queue->Pumping()) << "only one pump of the process stands in a hand-over";
  Queue->Stop();
  EXPECT_EQ(Queued(), 0) << "Stop discards what is queued";
  EXPECT_EQ(Queue->LogGet()->EntriesMissedCount(), 0);

  holder->Stop();  // delivers the holder's waiting hand-over
  EXPECT_TRUE(ServeUntil([&] { return !Queue->PumpAttached() && !holder->PumpAttached(); }));
  ASSERT_EQ(Recorder->Calls.size(), 1u);
  EXPECT_EQ(Recorder->Calls[0].Sender, holderEvent) << "no handler ran for the discarded entries";
}

TEST_F(kyxMediaStream_RTAEvent, StopDuringAHandOverDeliversItThenANewRunsPumpReturnsAtOnce) {
  StartAndRaiseBlocked({1});
  Queue->Stop();
  EXPECT_EQ(Recorder->Positions(), std::vector<int64_t>{1}) << "the waiting hand-over delivered";
  EXPECT_FALSE(Queue->PumpAttached());
  EXPECT_FALSE(Queue->Pumping()) << "the flag goes with the detached pump";

  Queue->Start(tpNormal);
  EXPECT_TRUE(Queue->PumpAttached());
  const int64_t t0 = rtaevent_test::Now__ns();
  Queue->Pump();
  EXPECT_LT(rtaevent_test::Now__ns() - t0, 2000000000LL) << "Pump with an empty ring returns at once";
  SourceA.Trigger(2);
  ASSERT_TRUE(ServeUntil([&] { return Recorder->Calls.size() == 2; }));
}

TEST_F(kyxMediaStream_RTAEvent, StartRightAfterStopGivesTheNewRunAPump) {
  Queue->Start(tpNormal);
  for (int32_t round = 0; round < 20; ++round) {
    Queue->Stop();
    Queue->Start(tpNormal);  // the old pump may still be ending
    ASSERT_TRUE(Queue->PumpAttached());
    SourceA.Trigger(round);
    ASSERT_TRUE(ServeUntil([&] { return Recorder->Calls.size() == size_t(round + 1); }))
        << "round " << round << " got no delivery";
  }
  EXPECT_EQ(Recorder->Positions().back(), 19);
}

TEST_F(kyxMediaStream_RTAEvent, PumpWithoutPumpThreadOrFromAHandlerReturnsAtOnce) {
  SourceA.Trigger(1);
  Queue->Pump();  // no pump: nothing served, nothing delivered
  EXPECT_TRUE(Recorder->Calls.empty());

  // From a handler, with entries still queued: the hand-over in progress is
  // the caller, so a Pump that waited for another would never end.
  int32_t pumpsReturned = 0;
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs&) {
    Queue->Pump();
    ++pumpsReturned;
  };
  StartAndRaiseBlocked({2, 3});
  Queue->Pump();
  EXPECT_EQ(pumpsReturned, 2);
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{2, 3}));
}

TEST_F(kyxMediaStream_RTAEvent, AHandlerThatRaisesAgainDoesNotHoldTheUserInterfaceThread) {
  // Each delivery raises the next entry; one pass must end with what it
  // found, or the user-interface thread never leaves it.
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs& AArgs) {
    if (AArgs.Position < 100000) SourceA.Trigger(AArgs.Position + 1);
  };
  SourceA.Trigger(0);
  SourceA.Trigger(1000);
  Queue->LogProcess();
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{0, 1000}));
  EXPECT_EQ(Queued(), 2) << "the entries the handlers raised wait for the next pass";
  Queue->LogProcess();
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{0, 1000, 1, 1001}));
}

TEST_F(kyxMediaStream_RTAEvent, AHandlersExceptionGoesToTheApplicationAndDeliveryGoesOn) {
  auto handler = MakeRef<TRTAEventExceptionRecorder>();
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, handler);
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs& AArgs) {
    if (AArgs.Position == 2) throw Exception("handler failed at 2");
    if (AArgs.Position == 3) throw 42;
  };
  StartAndRaiseBlocked({1, 2, 3, 4});
  Queue->Pump();
  EXPECT_EQ(Recorder->Positions(), (std::vector<int64_t>{1, 2, 3, 4}));
  ASSERT_EQ(handler->Texts.size(), 2u);
  EXPECT_EQ(handler->Texts[0], "handler failed at 2");
  EXPECT_FALSE(Queue->LogProcessing()) << "cleared after the failures";
}

TEST_F(kyxMediaStream_RTAEvent, EventsListFollowsQueueChangesAndDestruction) {
  TRTAQueue* other = Create<TRTAQueue>(Owner.get());
  TRTAQueue::_tEvents* events = Queue->EventsGet();
  EXPECT_EQ(events->Count(), 2);
  EventA->QueueSet(other);
  EXPECT_EQ(events->IndexOf(EventA), -1);
  EXPECT_EQ(other->EventsGet()->IndexOf(EventA), 0);
  EXPECT_EQ(EventA->QueueGet(), other);
  delete EventB;
  EventB = nullptr;
  EXPECT_EQ(events->Count(), 0);

  // A queue that goes lets its events go: they no longer queue anything.
  delete other;
  EXPECT_EQ(EventA->QueueGet(), nullptr);
  EXPECT_NO_THROW(SourceA.Trigger(1));
  EXPECT_EQ(Queued(), 0);
  EventA->QueueSet(Queue);
  EXPECT_EQ(events->IndexOf(EventA), 0);
}

TEST_F(kyxMediaStream_RTAEvent, DestroyingAQueueDeliversAWaitingHandOverAndRefusesItsEventsList) {
  auto handler = MakeRef<TRTAEventExceptionRecorder>();
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot, handler);
  Recorder->Action = [&](TkyxMediaStream_RTAEventBase*, const TRTAArgs&) { Queue->EventsGet(); };
  StartAndRaiseBlocked({1});
  delete Queue;
  Queue = nullptr;
  EXPECT_EQ(Recorder->Positions(), std::vector<int64_t>{1});
  ASSERT_EQ(handler->Texts.size(), 1u);
  EXPECT_NE(handler->Texts[0].find("Object is being finalized"), std::string::npos) << handler->Texts[0];
  EXPECT_EQ(EventA->QueueGet(), nullptr);
  // The pump thread ends on its own without the queue; serving lets its end
  // handler run.
  for (int32_t i = 0; i < 20; ++i) CheckSynchronize(1);
}

TEST_F(kyxMediaStream_RTAEvent, TheTraceRingRecordsQueuedTriggeredProcessedPerEvent) {
  StartAndRaiseBlocked({5});
  Queue->Pump();
  TRTAQueue::_tDbgLogEntry trace[4];
  int32_t read = 0;
  ASSERT_TRUE(Queue->DbgLogGet()->Read(std::span<TRTAQueue::_tDbgLogEntry>(trace), 4, read));
  ASSERT_EQ(read, 3);
  const TRTAQueue::_tDbgLogAction actions[] = {TRTAQueue::dlaQueued, TRTAQueue::dlaTriggered,
                                                TRTAQueue::dlaProcessed};
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(trace[i].Action, actions[i]);
    EXPECT_EQ(trace[i].Event.Event, EventA);
    EXPECT_EQ(trace[i].Event.Args.Position, 5);
    EXPECT_EQ(trace[i].Event.Args.Code, SourceA.Code());
    if (i > 0) {
      EXPECT_GE(trace[i].ts, trace[i - 1].ts);
    }
  }
}

TEST_F(kyxMediaStream_RTAEvent, CapacityResizesBothRings) {
  EXPECT_EQ(Queue->CapacityGet(), 1000);
  EXPECT_EQ(Queue->DbgLogGet()->Capacity(), 3000);
  Queue->CapacitySet(4);
  EXPECT_EQ(Queue->CapacityGet(), 4);
  EXPECT_EQ(Queue->DbgLogGet()->Capacity(), 12);
  EXPECT_EQ(GetOrdProp(Queue, "Capacity"), 4);
  EXPECT_THROW(Queue->CapacitySet(0), EAssertionFailed);
}

TEST_F(kyxMediaStream_RTAEvent, AssignCopiesHandlerQueueAndTarget) {
  auto* copy = Create<TkyxMediaStream_RTAEvent>(Owner.get());
  copy->Assign(EventA);
  EXPECT_EQ(copy->QueueGet(), Queue);
  EXPECT_EQ(copy->OnTriggered(), Recorder->Handler());
  EXPECT_EQ(Queue->EventsGet()->IndexOf(copy), 2);

  TkyxMediaStream_RTAEventSource source;
  source.Assign(&SourceB);
  EXPECT_EQ(source.TargetGet(), EventB);
  EXPECT_NE(source.Code(), SourceB.Code());
}

TEST_F(kyxMediaStream_RTAEvent, UnlinkedEndsIgnoreTriggerAndAFreedHandlerIsForgotten) {
  TkyxMediaStream_RTAEventSource loose;
  EXPECT_NO_THROW(loose.Trigger(1));
  auto* lonely = Create<TkyxMediaStream_RTAEvent>(Owner.get());
  EXPECT_NO_THROW(lonely->Trigger(1, 2, 3));
  EXPECT_EQ(Queued(), 0);

  delete Recorder;
  Recorder = nullptr;
  EXPECT_FALSE(EventA->OnTriggered().Assigned());
  EXPECT_NO_THROW(EventA->DoTriggered(TRTAArgs::Of_(1, 2, 3)));
}

TEST(kyxMediaStream_RTAEventPumpThread, CreateWithoutQueueFailsTheAssertion) {
  EXPECT_THROW(TkyxMediaStream_RTAEventQueue::_tPumpThread(nullptr), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
