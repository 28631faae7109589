#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksEvents.h"
#include "platform/ks/KsApi.h"
#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

// --- A small driver behind the test events ---------------------------------------------

// Answers event requests as a kernel-streaming driver does: basic-support
// queries, enables (keeping the caller's handle) and disables, and sets the
// handle of an enabled event on request.
class TksEventsTestDriver {
public:
  struct TRequest {
    uint32_t Code;
    uint32_t Id;
    uint32_t Flags;
    uint32_t NodeId;
  };

  HRESULT IoControl(uint32_t ACode, const void* AIn, uint32_t AInSize, void* AOut, uint32_t AOutSize) {
    std::lock_guard<std::mutex> lock(FLock);
    if (ACode == IOCTL_KS_ENABLE_EVENT) {
      if (AInSize < 32 || AOutSize < sizeof(KSEVENTDATA)) return HResultFromWin32(ERROR_INVALID_PARAMETER);
      KSE_NODE request;
      std::memcpy(&request, AIn, sizeof(request));
      Requests.push_back({ACode, request.Event.Id, request.Event.Flags, request.NodeId});
      if (request.Event.Flags & KSEVENT_TYPE_BASICSUPPORT)
        return (request.Event.Flags & KSEVENT_TYPE_TOPOLOGY) ? SupportTopologyAnswer : SupportPlainAnswer;
      if (EnableRefused.count(request.Event.Id)) return HResultFromWin32(ERROR_NOT_SUPPORTED);
      // The event data travels in the output buffer.
      Enabled[request.Event.Id] = static_cast<const KSEVENTDATA*>(AOut)->Event;
      return S_OK;
    }
    if (ACode == IOCTL_KS_DISABLE_EVENT) {
      const HANDLE handle = static_cast<const KSEVENTDATA*>(AIn)->Event;
      uint32_t id = ~0u;
      for (const auto& [key, value] : Enabled)
        if (value == handle) id = key;
      Requests.push_back({ACode, id, 0, 0});
      if (FAILED(DisableAnswer)) return DisableAnswer;
      Enabled.erase(id);
      return S_OK;
    }
    return HResultFromWin32(ERROR_NOT_FOUND);
  }

  // Sets the handle of an enabled event, as the hardware's change would.
  void Signal(uint32_t AId) {
    std::lock_guard<std::mutex> lock(FLock);
    ASSERT_TRUE(Enabled.count(AId)) << AId;
    ks::SetEvent(Enabled[AId]);
  }
  int32_t CountOf(uint32_t ACode, uint32_t AId, uint32_t AFlag) {
    std::lock_guard<std::mutex> lock(FLock);
    int32_t n = 0;
    for (const TRequest& r : Requests)
      if (r.Code == ACode && r.Id == AId && (AFlag == 0 || (r.Flags & AFlag))) ++n;
    return n;
  }
  std::vector<TRequest> RequestsGet() {
    std::lock_guard<std::mutex> lock(FLock);
    return Requests;
  }
  bool EnabledCheck(uint32_t AId) {
    std::lock_guard<std::mutex> lock(FLock);
    return Enabled.count(AId) != 0;
  }

  std::atomic<bool> Open{true};
  HRESULT SupportTopologyAnswer = S_OK;
  HRESULT SupportPlainAnswer = S_OK;
  HRESULT DisableAnswer = S_OK;
  std::set<uint32_t> EnableRefused;

private:
  std::mutex FLock;
  std::vector<TRequest> Requests;
  std::map<uint32_t, HANDLE> Enabled;
};

class TksEventsTestContext : public TInterfacedObject {};

// What the test subscribers take: the event and the notification context.
using TksEventsTestNotifyProc = TMethod<void(TkyxKSEventBase* AEvent, const IRef<IInterface>& AContext)>;

// A node-like event whose requests go to the test driver: a KSE_NODE tail
// (node 7), with the topology flag when asked to.
class TksEventsTestEvent : public TkyxKSEventBase {
public:
  TksEventsTestEvent(TksEventsTestDriver* ADriver, uint32_t AId, bool ATopology)
      : TkyxKSEventBase(KSEVENTSETID_AudioControlChange, AId), FDriver(ADriver), FTopology(ATopology),
        FContext(new TksEventsTestContext()) {}
  IRef<IInterface> ContextGet() const { return FContext; }

protected:
  bool ContextValidCheck() override { return FDriver != nullptr && FDriver->Open; }
  HRESULT ContextIOControl(uint32_t AIoControl, const void* AIn, uint32_t AInSize, void* AOut, uint32_t AOutSize,
                           uint32_t* AReturned, OVERLAPPED*) override {
    if (AReturned) *AReturned = 0;
    return FDriver->IoControl(AIoControl, AIn, AInSize, AOut, AOutSize);
  }
  HRESULT RequestPrepare(TkyxKSE_Request*& ARequest) override {
    if (ARequest == nullptr) ARequest = RequestAllocate(sizeof(KSE_NODE));
    if (ARequest->State.dwSize != sizeof(KSE_NODE)) return E_INVALIDARG;
    const HRESULT result = TkyxKSEventBase::RequestPrepare(ARequest);
    if (FAILED(result)) return result;
    if (FTopology) ARequest->Event.Flags |= KSEVENT_TYPE_TOPOLOGY;
    auto* tail = reinterpret_cast<uint32_t*>(ARequest + 1);
    tail[0] = 7;
    tail[1] = 0;
    return result;
  }
  void ContextDetachInternal() override { FDriver = nullptr; }
  void NotificationContextRelease(IRef<IInterface>& AContext) override { AContext.reset(); }
  IRef<IInterface> NotificationContextGet() override { return FContext; }
  void SubscriberNotificationProcess(TkyxKSEventNotificationSubscriberEntry* AEntry,
                                     const IRef<IInterface>& AContext) override {
    KYX_ASSERT(AEntry != nullptr && AEntry->Event() == this);
    AEntry->Proc().As<void(TkyxKSEventBase*, const IRef<IInterface>&)>()(this, AContext);
  }

private:
  TksEventsTestDriver* FDriver;
  bool FTopology;
  IRef<IInterface> FContext;
};

// A notifying subscriber: freeing it removes its subscriptions.
class TksEventsTestSubscriber : public TkyxPersistent {
  KYX_DECLARE_CLASS(TksEventsTestSubscriber, TkyxPersistent)
public:
  void Heard(TkyxKSEventBase* AEvent, const IRef<IInterface>& AContext) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      ++FHeard[AEvent->EventId()];
      if (IsMainThread()) ++FHeardOnMain;
      if (!AContext) ++FWithoutContext;
    }
    if (OnHeard) OnHeard(AEvent);
  }
  TkyxKSEventSubscriberMethod Method() {
    return TkyxKSEventSubscriberMethod::Of(TksEventsTestNotifyProc::Of(this, &TksEventsTestSubscriber::Heard));
  }
  int32_t HeardOf(uint32_t AId) {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeard.count(AId) ? FHeard[AId] : 0;
  }
  int32_t HeardOnMain() {
    std::lock_guard<std::mutex> lock(FLock);
    return FHeardOnMain + FWithoutContext;
  }
  // Runs on the events thread, after the count.
  std::function<void(TkyxKSEventBase*)> OnHeard;

private:
  std::mutex FLock;
  std::map<uint32_t, int32_t> FHeard;
  int32_t FHeardOnMain = 0;
  int32_t FWithoutContext = 0;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TksEventsTestSubscriber) {}

namespace {

// Serves the main thread's queue until APredicate holds; false after 10 s.
bool ksEventsTest_WaitUntil(const std::function<bool()>& APredicate, uint32_t AMilliseconds = 10000) {
  const int64_t deadline = ClockServiceGet()->PerformanceCounter() + int64_t(AMilliseconds) * 1000000;
  while (!APredicate()) {
    if (ClockServiceGet()->PerformanceCounter() > deadline) return false;
    CheckSynchronize(1);
  }
  return true;
}

// Serves the main thread's queue for AMilliseconds.
void ksEventsTest_Serve(uint32_t AMilliseconds) {
  ksEventsTest_WaitUntil([] { return false; }, AMilliseconds);
}

// Ends the process when a test hangs: a deadlock must fail, not stall the run.
class TksEventsTestWatchdog {
public:
  explicit TksEventsTestWatchdog(const char* AWhat) : FWhat(AWhat), FThread([this] { Run(); }) {}
  ~TksEventsTestWatchdog() {
    FDone = true;
    FThread.join();
  }

private:
  void Run() {
    for (int i = 0; i < 3000 && !FDone; ++i) Sleep(10);
    if (FDone) return;
    std::fprintf(stderr, "deadlock: %s did not finish within 30 s\n", FWhat);
    std::abort();
  }
  const char* FWhat;
  std::atomic<bool> FDone{false};
  std::thread FThread;
};

TkyxEventsControlThread* ksEventsTest_ThreadOf(TkyxKSEventBase* AEvent) {
  auto* control = dynamic_cast<TkyxKSEventControl*>(AEvent->Control().get());
  return control ? control->ControlThread() : nullptr;
}

int32_t ksEventsTest_ThreadsCount() { return TkyxEventsControlThreadController::Instance()->ThreadsCount(); }

// An event list of test events over the test driver; the pool is shut down
// after each test, so each starts without threads.
class ksEventsThreadTest : public ::testing::Test {
protected:
  class TFactory : public TObject {
  public:
    TkyxKSEventBase* Create(uint32_t AId) { return new TksEventsTestEvent(Driver, AId, Topology); }
    TksEventsTestDriver* Driver = nullptr;
    bool Topology = true;
  };

  // The list's subscriptions-changed handler: what it heard.
  class TChangeLog : public TObject {
  public:
    void Changed(const TkyxKSEventsSubscriptionChangedNotification& ANotification) {
      EXPECT_EQ(ANotification.Events, Events);
      Counts.push_back({ANotification.EventNotification.Event->EventId(), ANotification.EventNotification.SubscriberCount});
    }
    TkyxKSEvents* Events = nullptr;
    std::vector<std::pair<uint32_t, int32_t>> Counts;
  };

  void SetUp() override {
    FFactory.Driver = &Driver;
    Events = new TkyxKSEvents(TkyxKSEventCreateMethod::Of(&FFactory, &TFactory::Create),
                              TkyxKSEventsSubscriptionChangedEvent::Of(&ChangeLog, &TChangeLog::Changed));
    ChangeLog.Events = Events;
  }
  void TearDown() override {
    Events->ContextDetachAll();
    delete Events;
    TkyxEventsControlThreadController::InstanceShutdown();
  }
  TksEventsTestSubscriber* SubscriberMake() {
    Subscribers.push_back(Create<TksEventsTestSubscriber>());
    return Subscribers.back();
  }
  void SubscribersFree() {
    for (TksEventsTestSubscriber* subscriber : Subscribers) delete subscriber;
    Subscribers.clear();
  }

  TksEventsTestDriver Driver;
  TkyxKSEvents* Events = nullptr;
  TChangeLog ChangeLog;
  std::vector<TksEventsTestSubscriber*> Subscribers;

private:
  TFactory FFactory;

protected:
  TFactory& Factory() { return FFactory; }
};

TEST_F(ksEventsThreadTest, SubscribingTwiceGivesSFalseOneEntryAndEnablesOnce) {
  TksEventsTestSubscriber* first = SubscriberMake();
  TksEventsTestSubscriber* second = SubscriberMake();
  EXPECT_EQ(Events->Subscribe(0, first->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(0, first->Method()), S_FALSE);
  ASSERT_EQ(Events->Count(), 1);
  TkyxKSEventBase* event = Events->Find(0);
  EXPECT_EQ(event->SubscribersCount(), 1);
  EXPECT_TRUE(event->Enabled());
  EXPECT_EQ(Events->Subscribe(0, second->Method()), S_OK);
  EXPECT_EQ(event->SubscribersCount(), 2);
  EXPECT_EQ(Driver.CountOf(IOCTL_KS_ENABLE_EVENT, 0, KSEVENT_TYPE_ENABLE), 1);
  EXPECT_EQ(ksEventsTest_ThreadsCount(), 1);
  // The list relays every change of the count, and only changes.
  EXPECT_EQ(ChangeLog.Counts, (std::vector<std::pair<uint32_t, int32_t>>{{0, 1}, {0, 2}}));

  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return first->HeardOf(0) == 1 && second->HeardOf(0) == 1; }));
  EXPECT_EQ(first->HeardOnMain() + second->HeardOnMain(), 0);

  EXPECT_EQ(Events->Unsubscribe(0, first->Method()), S_OK);
  EXPECT_EQ(Events->Unsubscribe(0, first->Method()), S_FALSE);
  EXPECT_TRUE(event->Enabled());
  EXPECT_EQ(Events->Unsubscribe(0, second->Method()), S_OK);
  EXPECT_FALSE(event->Enabled());
  EXPECT_FALSE(event->Control());
  EXPECT_EQ(Driver.CountOf(IOCTL_KS_DISABLE_EVENT, 0, 0), 1);
  // The last event of the thread went: the remover returned once it had gone.
  EXPECT_EQ(ksEventsTest_ThreadsCount(), 0);
  SubscribersFree();
}

TEST_F(ksEventsThreadTest, TheSixtyThirdEventStartsASecondThreadAndEachThreadEndsWithItsLastEvent) {
  TksEventsTestSubscriber* subscriber = SubscriberMake();
  for (uint32_t id = 0; id < 63; ++id) ASSERT_EQ(Events->Subscribe(id, subscriber->Method()), S_OK) << id;
  EXPECT_EQ(ksEventsTest_ThreadsCount(), 2);
  TkyxEventsControlThread* full = ksEventsTest_ThreadOf(Events->Find(0));
  TkyxEventsControlThread* second = ksEventsTest_ThreadOf(Events->Find(62));
  ASSERT_NE(full, nullptr);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(full, second);
  for (uint32_t id = 1; id < 62; ++id) EXPECT_EQ(ksEventsTest_ThreadOf(Events->Find(id)), full) << id;
  EXPECT_EQ(full->HandlerUnusedCount(), 0u);
  EXPECT_EQ(second->HandlerUnusedCount(), 61u);

  // A thread holding 62 events gives one up, and still watches the others.
  EXPECT_EQ(Events->Unsubscribe(0, subscriber->Method()), S_OK);
  EXPECT_FALSE(Events->Find(0)->Control());
  EXPECT_EQ(full->HandlerUnusedCount(), 1u);
  Driver.Signal(61);
  Driver.Signal(62);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return subscriber->HeardOf(61) == 1 && subscriber->HeardOf(62) == 1; }));

  // The second thread's only event goes: the thread is gone when the call returns.
  auto controller = TkyxEventsControlThreadController::Instance();
  EXPECT_TRUE(controller->RunningCheck(second));
  EXPECT_EQ(Events->Unsubscribe(62, subscriber->Method()), S_OK);
  EXPECT_FALSE(controller->RunningCheck(second));
  EXPECT_EQ(controller->ThreadsCount(), 1);
  EXPECT_TRUE(controller->RunningCheck(full));
  // A new event fills the free handle of the first thread.
  EXPECT_EQ(Events->Subscribe(0, subscriber->Method()), S_OK);
  EXPECT_EQ(ksEventsTest_ThreadOf(Events->Find(0)), full);
  EXPECT_EQ(controller->ThreadsCount(), 1);
  SubscribersFree();
}

TEST_F(ksEventsThreadTest, FireAllReachesOnlyWatchedEventsOnceEachOnAnEventsThread) {
  TksEventsTestSubscriber* subscriber = SubscriberMake();
  Driver.EnableRefused = {2};
  EXPECT_EQ(Events->Subscribe(0, subscriber->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(1, subscriber->Method()), S_OK);
  // Supported, but the enable fails: kept as a subscription, not watched.
  EXPECT_EQ(Events->Subscribe(2, subscriber->Method()), HResultFromWin32(ERROR_NOT_SUPPORTED));
  EXPECT_FALSE(Events->Find(2)->Enabled());
  EXPECT_FALSE(Events->Find(2)->Control());
  EXPECT_EQ(Events->Find(2)->SubscribersCount(), 1);
  // Subscribed and left again: disabled, not watched.
  EXPECT_EQ(Events->Subscribe(3, subscriber->Method()), S_OK);
  EXPECT_EQ(Events->Unsubscribe(3, subscriber->Method()), S_OK);

  IRef<IkyxKSEvents> reference = Events->ReferenceCoCreate();
  reference->FireAll();
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return subscriber->HeardOf(0) == 1 && subscriber->HeardOf(1) == 1; }));
  ksEventsTest_Serve(200);
  EXPECT_EQ(subscriber->HeardOf(0), 1);
  EXPECT_EQ(subscriber->HeardOf(1), 1);
  EXPECT_EQ(subscriber->HeardOf(2), 0);
  EXPECT_EQ(subscriber->HeardOf(3), 0);
  EXPECT_EQ(subscriber->HeardOnMain(), 0);

  // The handle of an unwatched event stays set until a thread watches it.
  EXPECT_EQ(Events->Subscribe(3, subscriber->Method()), S_OK);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return subscriber->HeardOf(3) == 1; }));
  SubscribersFree();
}

TEST_F(ksEventsThreadTest, AFreedSubscriberLeavesAndItsOnlyEventIsDisabled) {
  TksEventsTestSubscriber* leaving = SubscriberMake();
  TksEventsTestSubscriber* staying = Create<TksEventsTestSubscriber>();
  EXPECT_EQ(Events->Subscribe(0, leaving->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(1, leaving->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(1, staying->Method()), S_OK);
  SubscribersFree();
  EXPECT_EQ(Events->Find(0)->SubscribersCount(), 0);
  EXPECT_FALSE(Events->Find(0)->Enabled());
  EXPECT_FALSE(Events->Find(0)->Control());
  EXPECT_EQ(Driver.CountOf(IOCTL_KS_DISABLE_EVENT, 0, 0), 1);
  EXPECT_EQ(Events->Find(1)->SubscribersCount(), 1);
  EXPECT_TRUE(Events->Find(1)->Enabled());
  Driver.Signal(1);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return staying->HeardOf(1) == 1; }));
  delete staying;
  EXPECT_FALSE(Events->Find(1)->Enabled());
  EXPECT_EQ(ksEventsTest_ThreadsCount(), 0);
}

TEST_F(ksEventsThreadTest, BasicSupportRefusedWithTheTopologyFlagIsAskedAgainWithout) {
  const HRESULT notFound = HResultFromWin32(ERROR_NOT_FOUND);
  struct TCase {
    const char* Name;
    bool Topology;
    HRESULT TopologyAnswer, PlainAnswer;
    bool Open;
    HRESULT Subscribed;
    std::vector<uint32_t> QueryFlags;  // of the basic-support queries, in order
  };
  const uint32_t basic = KSEVENT_TYPE_BASICSUPPORT, topology = KSEVENT_TYPE_TOPOLOGY;
  const TCase cases[] = {
      {"node event, topology flag refused", true, notFound, S_OK, true, S_OK, {basic | topology, basic}},
      {"node event, accepted", true, S_OK, notFound, true, S_OK, {basic | topology}},
      {"pin event, plain refused", false, S_OK, notFound, true, S_OK, {basic, basic | topology}},
      {"refused both ways", true, notFound, notFound, true, notFound, {basic | topology, basic}},
      {"lost context", true, S_OK, S_OK, false, E_ACCESSDENIED, {}},
  };
  for (const TCase& c : cases) {
    TksEventsTestDriver driver;
    driver.SupportTopologyAnswer = c.TopologyAnswer;
    driver.SupportPlainAnswer = c.PlainAnswer;
    driver.Open = c.Open;
    // An unsupported event is refused by the driver's enable as well.
    if (FAILED(c.Subscribed)) driver.EnableRefused = {5};
    Factory().Driver = &driver;
    Factory().Topology = c.Topology;
    TkyxKSEvents events(TkyxKSEventCreateMethod::Of(&Factory(), &TFactory::Create), {});
    TksEventsTestSubscriber* subscriber = SubscriberMake();
    EXPECT_EQ(events.Subscribe(5, subscriber->Method()), c.Subscribed) << c.Name;
    TkyxKSEventBase* event = events.Find(5);
    EXPECT_EQ(event->Supported(), SUCCEEDED(c.Subscribed)) << c.Name;
    EXPECT_EQ(event->Enabled(), SUCCEEDED(c.Subscribed)) << c.Name;
    EXPECT_EQ(event->SubscribersCount(), 1) << c.Name;
    std::vector<uint32_t> flags;
    for (const auto& r : driver.RequestsGet()) {
      if (r.Code == IOCTL_KS_ENABLE_EVENT && (r.Flags & basic)) flags.push_back(r.Flags);
      EXPECT_EQ(r.Id, 5u) << c.Name;
      if (r.Code == IOCTL_KS_ENABLE_EVENT) {
        EXPECT_EQ(r.NodeId, 7u) << c.Name;
      }
    }
    EXPECT_EQ(flags, c.QueryFlags) << c.Name;
    // Asked once: a second subscriber finds the answer kept.
    TksEventsTestSubscriber* another = SubscriberMake();
    EXPECT_EQ(events.Subscribe(5, another->Method()), SUCCEEDED(c.Subscribed) ? S_OK : c.Subscribed) << c.Name;
    EXPECT_EQ(driver.CountOf(IOCTL_KS_ENABLE_EVENT, 5, basic), static_cast<int32_t>(c.QueryFlags.size())) << c.Name;
    events.ContextDetachAll();
    SubscribersFree();
  }
  Factory().Driver = &Driver;
}

TEST_F(ksEventsThreadTest, UnsubscribeWithAnUnknownIdOrAnIncompleteMethodIsInvalidArg) {
  TksEventsTestSubscriber* subscriber = SubscriberMake();
  EXPECT_EQ(Events->Unsubscribe(4, subscriber->Method()), E_INVALIDARG);
  EXPECT_EQ(Events->Subscribe(4, TkyxKSEventSubscriberMethod()), E_INVALIDARG);
  EXPECT_EQ(Events->Count(), 0);
  EXPECT_EQ(Events->Subscribe(4, subscriber->Method()), S_OK);
  EXPECT_EQ(Events->Unsubscribe(5, subscriber->Method()), E_INVALIDARG);
  EXPECT_EQ(Events->Unsubscribe(4, TkyxKSEventSubscriberMethod()), E_INVALIDARG);
  EXPECT_EQ(Events->Unsubscribe(4, subscriber->Method()), S_OK);
  SubscribersFree();
}

TEST_F(ksEventsThreadTest, DetachedEventsGoAndReferencesDisconnectWithTheirList) {
  TksEventsTestSubscriber* subscriber = SubscriberMake();
  auto* events = new TkyxKSEvents(TkyxKSEventCreateMethod::Of(&Factory(), &TFactory::Create), {});
  EXPECT_EQ(events->Subscribe(1, subscriber->Method()), S_OK);
  EXPECT_EQ(events->Subscribe(2, subscriber->Method()), S_OK);
  // The event is a notifying object: its free list tells when it goes.
  struct TWatcher : public TObject {
    void Freed(TObject*) { ++Count; }
    int Count = 0;
  } watcher;
  for (int32_t i = 0; i < events->Count(); ++i)
    events->Item(i)->FreeNotificationsGet()->Add(&watcher, nullptr, TNotifyEvent::Of(&watcher, &TWatcher::Freed));
  IRef<IkyxKSEvents> reference = events->ReferenceCoCreate();
  EXPECT_TRUE(reference->ConnectedGet());
  EXPECT_EQ(reference->TargetGet(), events);
  events->ContextDetachAll();
  // Nothing else held them: both went and left the list.
  EXPECT_EQ(watcher.Count, 2);
  EXPECT_EQ(events->Count(), 0);
  EXPECT_EQ(Driver.CountOf(IOCTL_KS_DISABLE_EVENT, 1, 0), 1);
  EXPECT_EQ(ksEventsTest_ThreadsCount(), 0);
  delete events;
  EXPECT_FALSE(reference->ConnectedGet());
  reference->FireAll();
  EXPECT_THROW(reference->TargetGet(), EAssertionFailed);
  SubscribersFree();
}

// --- The wait set's hand-over ---------------------------------------------------------

// What the guarded thread saw; it outlives the thread, which frees itself.
struct TksEventsTestSwapLog {
  std::atomic<int32_t> Swaps{0};
  std::atomic<int64_t> Allocations{0};
  std::atomic<int64_t> Deallocations{0};
};

class TksEventsTestGuardedThread : public TkyxEventsControlThread {
public:
  explicit TksEventsTestGuardedThread(TksEventsTestSwapLog* ALog) : FLog(ALog) {}

protected:
  void ControlsUpdateHandle() override {
    int64_t allocations, deallocations;
    {
      test::TAllocationGuard guard;
      TkyxEventsControlThread::ControlsUpdateHandle();
      allocations = guard.Allocations();
      deallocations = guard.Deallocations();
    }
    FLog->Allocations += allocations;
    FLog->Deallocations += deallocations;
    ++FLog->Swaps;
  }

private:
  TksEventsTestSwapLog* FLog;
};

class TksEventsTestHandleEvent : public TInterfacedObject, public IkyxKSEvent {
public:
  TksEventsTestHandleEvent() : FHandle(ks::CreateEventW(false, false)) {}
  ~TksEventsTestHandleEvent() override { ks::CloseHandle(FHandle); }
  HANDLE EventHandleGet() override { return FHandle; }
  HRESULT NotificationProcess() override {
    ++Processed;
    return S_OK;
  }
  std::atomic<int32_t> Processed{0};

private:
  HANDLE FHandle;
};

TEST(ksEventsThreadSwapTest, TheWaitSetSwapAllocatesNothingOnTheEventsThread) {
  TksEventsTestSwapLog log;
  struct TGone : public TObject {
    void Freed(TObject*) { Gone = true; }
    std::atomic<bool> Gone{false};
  } gone;
  auto* thread = new TksEventsTestGuardedThread(&log);
  thread->FreeOnTerminateSet(true);
  thread->FreeNotificationAdd(&gone, TNotifyEvent::Of(&gone, &TGone::Freed));
  thread->Start();
  IRef<TksEventsTestHandleEvent> a(new TksEventsTestHandleEvent());
  IRef<TksEventsTestHandleEvent> b(new TksEventsTestHandleEvent());
  int64_t callerAllocations;
  {
    test::TAllocationGuard caller;
    EXPECT_EQ(thread->HandlerNotify(IRef<IkyxKSEvent>(a.get()), true), S_OK);
    callerAllocations = caller.Allocations();
  }
  EXPECT_EQ(thread->HandlerNotify(IRef<IkyxKSEvent>(b.get()), true), S_OK);
  EXPECT_EQ(thread->HandlerUnusedCount(), 60u);
  ks::SetEvent(b->EventHandleGet());
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return b->Processed == 1; }));
  EXPECT_EQ(thread->HandlerNotify(IRef<IkyxKSEvent>(a.get()), false), S_OK);
  ks::SetEvent(a->EventHandleGet());
  ks::SetEvent(b->EventHandleGet());
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return b->Processed == 2; }));
  EXPECT_EQ(thread->HandlerNotify(IRef<IkyxKSEvent>(b.get()), false), S_FALSE);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return gone.Gone.load(); }));
  EXPECT_EQ(a->Processed, 0);
  EXPECT_EQ(log.Swaps, 4);
  EXPECT_EQ(log.Allocations, 0);
  EXPECT_EQ(log.Deallocations, 0);
  // The records are made by the caller.
  EXPECT_GT(callerAllocations, 0);
}

// --- Subscribers that call into the main thread ---------------------------------------

// A subscriber's call waits for the main thread (TThread::Synchronize)
// while the main thread changes the event's subscriptions: subscribing
// another receiver, or freeing a receiver whose call has ended, returns at
// once (no lock is held over the calls); the waiting call runs afterwards.
TEST_F(ksEventsThreadTest, ASubscriberWaitingForTheMainThreadDoesNotHoldUpItsEventsSubscriptions) {
  struct TCase {
    const char* Name;
    bool FreeReceiver;
  };
  const TCase cases[] = {{"subscribe another receiver", false}, {"free a subscribed receiver", true}};
  for (const TCase& c : cases) {
    TksEventsTestWatchdog watchdog(c.Name);
    TksEventsTestSubscriber* holder = Create<TksEventsTestSubscriber>();
    TksEventsTestSubscriber* other = Create<TksEventsTestSubscriber>();
    std::atomic<bool> inside{false};
    std::atomic<bool> ranOnMain{false};
    holder->OnHeard = [&](TkyxKSEventBase*) {
      inside = true;
      TThread::Synchronize(TThread::CurrentThread(), [&] { ranOnMain = IsMainThread(); });
    };
    // The receiver to be freed comes first, so the events thread has called
    // it before it blocks in the holder's call.
    if (c.FreeReceiver) {
      ASSERT_EQ(Events->Subscribe(0, other->Method()), S_OK) << c.Name;
    }
    ASSERT_EQ(Events->Subscribe(0, holder->Method()), S_OK) << c.Name;
    Driver.Signal(0);
    while (!inside) Sleep(1);
    if (c.FreeReceiver) {
      delete other;
      other = nullptr;
    } else {
      EXPECT_EQ(Events->Subscribe(0, other->Method()), S_OK) << c.Name;
    }
    // Nothing served the queue yet: the holder's call still waits.
    EXPECT_FALSE(ranOnMain) << c.Name;
    EXPECT_EQ(Events->Find(0)->SubscribersCount(), c.FreeReceiver ? 1 : 2) << c.Name;
    ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return ranOnMain.load(); })) << c.Name;
    ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return holder->HeardOf(0) == 1; })) << c.Name;
    delete holder;
    delete other;
    EXPECT_FALSE(Events->Find(0)->Enabled()) << c.Name;
  }
}

// Removing a subscriber while the events thread calls it: the removal
// returns only once that call has ended, unless it comes from within the
// call itself or from main-thread work the call waits for (marked as such);
// a removed subscriber is never called afterwards.
TEST_F(ksEventsThreadTest, RemovingASubscriberWhoseCallIsRunning) {
  enum class TFrom { Main, WithinTheCall, HandOverMarked, HandOverUnmarkedServed };
  struct TCase {
    const char* Name;
    TFrom From;
  };
  const TCase cases[] = {{"from the main thread while the call runs", TFrom::Main},
                         {"from within the call", TFrom::WithinTheCall},
                         {"from the main-thread work the call waits for", TFrom::HandOverMarked},
                         {"from the main thread while the call waits for it", TFrom::HandOverUnmarkedServed}};
  for (const TCase& c : cases) {
    TksEventsTestWatchdog watchdog(c.Name);
    TksEventsTestSubscriber* target = Create<TksEventsTestSubscriber>();
    TksEventsTestSubscriber* after = Create<TksEventsTestSubscriber>();
    std::atomic<bool> inside{false};
    std::atomic<bool> callEnded{false};
    std::atomic<bool> removalReturned{false};
    std::atomic<bool> endedBeforeRemovalReturned{false};
    HRESULT removal = E_FAIL;
    std::atomic<bool> handOverRan{false};
    target->OnHeard = [&](TkyxKSEventBase* AEvent) {
      if (target->HeardOf(0) > 1) return;
      inside = true;
      switch (c.From) {
        case TFrom::Main:
          // Long enough for the main thread to be in its removal.
          Sleep(50);
          break;
        case TFrom::WithinTheCall:
          removal = AEvent->Unsubscribe(target->Method());
          removalReturned = true;
          break;
        case TFrom::HandOverMarked: {
          const std::thread::id delivering = std::this_thread::get_id();
          TThread::Synchronize(TThread::CurrentThread(), [&, delivering] {
            TkyxKSEventHandOverScope handOver(delivering);
            removal = AEvent->Unsubscribe(target->Method());
            removalReturned = true;
            handOverRan = true;
          });
          break;
        }
        case TFrom::HandOverUnmarkedServed:
          TThread::Synchronize(TThread::CurrentThread(), [&] { handOverRan = true; });
          break;
      }
      callEnded = true;
    };
    ASSERT_EQ(Events->Subscribe(0, target->Method()), S_OK) << c.Name;
    ASSERT_EQ(Events->Subscribe(0, after->Method()), S_OK) << c.Name;
    Driver.Signal(0);
    while (!inside) Sleep(1);
    if (c.From == TFrom::Main || c.From == TFrom::HandOverUnmarkedServed) {
      removal = Events->Find(0)->Unsubscribe(target->Method());
      endedBeforeRemovalReturned = callEnded.load();
      removalReturned = true;
      EXPECT_TRUE(endedBeforeRemovalReturned) << c.Name;
    }
    ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return removalReturned.load() && after->HeardOf(0) == 1; })) << c.Name;
    EXPECT_EQ(removal, S_OK) << c.Name;
    if (c.From == TFrom::HandOverMarked || c.From == TFrom::HandOverUnmarkedServed) {
      EXPECT_TRUE(handOverRan) << c.Name;
    }
    EXPECT_EQ(Events->Find(0)->SubscribersCount(), 1) << c.Name;
    // A second change reaches only the one left.
    Driver.Signal(0);
    ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return after->HeardOf(0) == 2; })) << c.Name;
    EXPECT_EQ(target->HeardOf(0), 1) << c.Name;
    delete after;
    delete target;
    EXPECT_FALSE(Events->Find(0)->Enabled()) << c.Name;
  }
}

// Work a delivery waits for changes whether the event is enabled (its last
// subscriber leaves, then one arrives): the change cannot wait for the
// delivering thread, so it is made once the delivery has returned.
TEST_F(ksEventsThreadTest, EnablingChangesMadeFromAHandOverFollowTheDelivery) {
  TksEventsTestWatchdog watchdog("enabling from a hand-over");
  TksEventsTestSubscriber* target = Create<TksEventsTestSubscriber>();
  TksEventsTestSubscriber* later = Create<TksEventsTestSubscriber>();
  std::atomic<bool> removed{false};
  std::atomic<bool> resubscribed{false};
  target->OnHeard = [&](TkyxKSEventBase* AEvent) {
    const std::thread::id delivering = std::this_thread::get_id();
    TThread::Synchronize(TThread::CurrentThread(), [&, AEvent, delivering] {
      TkyxKSEventHandOverScope handOver(delivering);
      if (!removed) {
        AEvent->Unsubscribe(target->Method());
        removed = true;
      } else {
        // Another event, not enabled yet.
        Events->Subscribe(1, later->Method());
        resubscribed = true;
      }
    });
  };
  ASSERT_EQ(Events->Subscribe(0, target->Method()), S_OK);
  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return removed && !Events->Find(0)->Enabled(); }));
  EXPECT_EQ(Events->Find(0)->SubscribersCount(), 0);
  // Another event enabled from a hand-over: its subscriber hears its next change.
  ASSERT_EQ(Events->Subscribe(0, target->Method()), S_OK);
  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil(
      [&] { return resubscribed && Events->Find(1) != nullptr && Events->Find(1)->Enabled(); }));
  Driver.Signal(1);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return later->HeardOf(1) == 1; }));
  delete later;
  delete target;
  EXPECT_FALSE(Events->Find(0)->Enabled());
  EXPECT_FALSE(Events->Find(1)->Enabled());
}

// An entry taken out by an earlier subscriber's call during the same
// delivery is not called by that delivery.
TEST_F(ksEventsThreadTest, AnEntryRemovedDuringADeliveryIsNotCalledByIt) {
  TksEventsTestWatchdog watchdog("removed during a delivery");
  TksEventsTestSubscriber* first = Create<TksEventsTestSubscriber>();
  TksEventsTestSubscriber* second = Create<TksEventsTestSubscriber>();
  first->OnHeard = [&](TkyxKSEventBase* AEvent) { AEvent->Unsubscribe(second->Method()); };
  ASSERT_EQ(Events->Subscribe(0, first->Method()), S_OK);
  ASSERT_EQ(Events->Subscribe(0, second->Method()), S_OK);
  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return first->HeardOf(0) == 1; }));
  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return first->HeardOf(0) == 2; }));
  EXPECT_EQ(second->HeardOf(0), 0);
  delete second;
  delete first;
}

// A subscriber's exception reaches the application's report on the main
// thread (carried there from under the subscriber lock); the others still hear.
TEST_F(ksEventsThreadTest, ASubscribersExceptionIsReportedAndTheOthersStillHear) {
  class TRecorder : public TInterfacedObject, public IkyxApplicationExceptionHandler {
  public:
    void HandleException(const std::exception& AException) override {
      Messages.push_back(AException.what());
      OnMain = IsMainThread();
    }
    std::vector<std::string> Messages;
    bool OnMain = false;
  };
  IRef<TRecorder> recorder(new TRecorder());
  TServiceScope<IkyxApplicationExceptionHandler> scope(ApplicationExceptionHandlerSlot,
                                                       IRef<IkyxApplicationExceptionHandler>(recorder.get()));
  TksEventsTestSubscriber* failing = SubscriberMake();
  TksEventsTestSubscriber* hearing = SubscriberMake();
  failing->OnHeard = [](TkyxKSEventBase*) { throw EInvalidOperation("subscriber failed"); };
  EXPECT_EQ(Events->Subscribe(0, failing->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(0, hearing->Method()), S_OK);
  Driver.Signal(0);
  ASSERT_TRUE(ksEventsTest_WaitUntil([&] { return hearing->HeardOf(0) == 1 && !recorder->Messages.empty(); }));
  EXPECT_EQ(recorder->Messages, std::vector<std::string>{"subscriber failed"});
  EXPECT_TRUE(recorder->OnMain);
  SubscribersFree();
}

// At the program's end the pool ends every thread; the registrations of the
// threads' events forget them, and the pool takes no event afterwards.
TEST_F(ksEventsThreadTest, ShutdownEndsEveryThreadAndThePoolTakesNoEventAfterwards) {
  TksEventsTestSubscriber* subscriber = SubscriberMake();
  EXPECT_EQ(Events->Subscribe(0, subscriber->Method()), S_OK);
  EXPECT_EQ(Events->Subscribe(1, subscriber->Method()), S_OK);
  IRef<TkyxEventsControlThreadController> controller = TkyxEventsControlThreadController::Instance();
  EXPECT_EQ(controller->ThreadsCount(), 1);
  controller->Shutdown();
  EXPECT_EQ(controller->ThreadsCount(), 0);
  EXPECT_EQ(ksEventsTest_ThreadOf(Events->Find(0)), nullptr);
  EXPECT_EQ(ksEventsTest_ThreadOf(Events->Find(1)), nullptr);
  IRef<TksEventsTestHandleEvent> late(new TksEventsTestHandleEvent());
  EXPECT_THROW(controller->NotificationBegin(IRef<IkyxKSEvent>(late.get())), EAssertionFailed);
  // Leaving afterwards still works: nothing is left to take the events out of.
  EXPECT_EQ(Events->Unsubscribe(0, subscriber->Method()), S_OK);
  EXPECT_FALSE(Events->Find(0)->Enabled());
  SubscribersFree();
}

TEST(ksEventsFormatSettingsTest, TheSystemDefaultIsKept) {
  const TFormatSettings kept = FormatSettingsSystemDefaultGet();
  EXPECT_EQ(kept.DecimalSeparator, TkyxFormatSettings::SystemDefault().DecimalSeparator);
  EXPECT_EQ(FormatSettingsSystemDefaultGet().ThousandSeparator, kept.ThousandSeparator);
}

}  // namespace
}  // namespace kyx
