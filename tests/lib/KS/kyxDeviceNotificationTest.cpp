/*
 * Drives device notification observers with posted device changes and a clock moved by hand, then
 * checks which handler calls come out, in which order and at which moment. A test registers
 * recorders through the fixture's Observe, posts changes, moves time with Advance and compares Log
 * with lists built by kyxDN_Phases. Recorders made by Observe write into that one Log, so it also
 * shows the order between observers. Other tests cover the filter record's bytes, holds and their
 * release, handlers that cause new changes, a release from a worker thread, and a virtual card as
 * the source of the changes.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "lib/KS/kyxDeviceNotification.h"
#include "lib/MediaServer/kyxDeviceNotificationHold.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/PowerBroadcast.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// The defaulted equality covers all three fields, so comparing two vectors of calls checks
// content, count and order at once.
struct TkyxDN_Call {
  std::string Who;
  int Code;
  int Action;
  friend bool operator==(const TkyxDN_Call&, const TkyxDN_Call&) = default;
};
// Lets a failed comparison print calls in readable form: a suspend call for "a" starts with
// "a:255/", followed by the phase.
std::ostream& operator<<(std::ostream& AOut, const TkyxDN_Call& ACall) {
  return AOut << ACall.Who << ":" << ACall.Code << "/" << ACall.Action;
}

// Three phases of one code for one observer, or for several observers phase
// by phase.
std::vector<TkyxDN_Call> kyxDN_Phases(int ACode, std::vector<std::string> AWho = {"a"}) {
  std::vector<TkyxDN_Call> result;
  // The phase is the outer loop: for {"a", "b"} the result is a Begin, b Begin, a Execute, b
  // Execute, a End, b End. Where one observer must finish before the next starts, tests append two
  // separate results instead.
  for (int action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd})
    for (const std::string& who : AWho) result.push_back({who, ACode, action});
  return result;
}

// Handlers of any observer under way on this thread, and the calls that
// came while one was (a delivery nested inside a handler).
thread_local int GkyxDN_HandlerDepth = 0;
// The fixture does not reset this counter; a test that reads it must set it to zero first. Being
// per thread, it shows the reading thread's calls alone.
thread_local int GkyxDN_NestedCalls = 0;

// An observer's object; a component, so that it keeps a free list.
class TkyxDN_Recorder : public TComponent {
public:
  // Keeps a reference to the caller's log, so the log must outlive the recorder.
  TkyxDN_Recorder(std::vector<TkyxDN_Call>& ALog, std::string AName)
      : TComponent(nullptr), FLog(ALog), FName(std::move(AName)) {}
  void Handle(TkyxDeviceNotificationCode ACode, TkyxDeviceNotificationProcessingAction AAction) {
    // Tested before the depth goes up: an outermost call sees 0 and counts nothing, while a call
    // made from inside a handler sees at least 1.
    if (GkyxDN_HandlerDepth > 0) ++GkyxDN_NestedCalls;
    ++GkyxDN_HandlerDepth;
    // The destructor lowers the depth also when the throw below leaves the handler. Without that,
    // later calls on this thread would count as nested.
    struct TDepth {
      ~TDepth() { --GkyxDN_HandlerDepth; }
    } depth;
    // Logged before anything can throw, so a raising call still appears in the log.
    FLog.push_back({FName, ACode, AAction});
    if (!IsMainThread()) ++OffMainCalls;
    // Raises each time the chosen phase comes, not once: two delivered codes give two reports.
    if (RaiseAt == static_cast<int>(AAction)) throw EInvalidOperation(FName + " failed");
    // The exchange empties OnBegin before the stored function runs. A Begin caused by that
    // function then finds nothing to run, so one request cannot set off an endless chain of
    // changes.
    if (AAction == kyxdnpaBegin && OnBegin) std::exchange(OnBegin, nullptr)();
  }
  TkyxDeviceNotificationHandleProc Proc() { return TkyxDeviceNotificationHandleProc::Of(this, &TkyxDN_Recorder::Handle); }
  int RaiseAt = -1;
  int OffMainCalls = 0;
  // Runs once, inside the next Begin.
  std::function<void()> OnBegin;

private:
  std::vector<TkyxDN_Call>& FLog;
  std::string FName;
};

// Collects the text of exceptions handed to the application's handler, so tests can tell a
// reported failure from a silent one.
class TkyxDN_Reports : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override { Messages.push_back(AException.what()); }
  std::vector<std::string> Messages;
};

class kyxDeviceNotification : public testing::Test {
protected:
  void SetUp() override {
    // The manual clock goes in before a test can create an observer, so the notification timers
    // run on it and nothing falls due until Advance is called.
    FClock = MakeRef<TManualClockService>();
    FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()));
    FReports = MakeRef<TkyxDN_Reports>();
    FReportsScope = std::make_unique<TServiceScope<IkyxApplicationExceptionHandler>>(
        ApplicationExceptionHandlerSlot, IRef<IkyxApplicationExceptionHandler>(FReports.get()));
  }
  void TearDown() override {
    // Observers go before the recorders whose handlers they hold, and both before the services.
    // The scopes are then undone in the reverse order of SetUp.
    FObservers.clear();
    FRecorders.clear();
    FReportsScope.reset();
    FClockScope.reset();
  }

  // The defaults, a null class and an empty name, give an observer that hears device changes of
  // any class. The returned pointer stays owned by FRecorders and is valid until that vector is
  // cleared.
  TkyxDN_Recorder* Observe(const std::string& AWho, const TGUID& AClass = TGUID{}, const std::string& AName = "") {
    // Recorders are held by pointer, so growth of the vector does not move them, and bound
    // handlers and returned pointers stay good.
    FRecorders.push_back(std::make_unique<TkyxDN_Recorder>(Log, AWho));
    IRef<IkyxDeviceNotification> observer =
        DeviceNotificationObserverAdd(FRecorders.back()->Proc(), DeviceInterfaceFilterCreate(AClass, AName));
    // An ASSERT cannot be used here, because it returns without a value and this function returns
    // a pointer.
    EXPECT_TRUE(observer);
    FObservers.push_back(observer);
    return FRecorders.back().get();
  }
  // Timers that fall due within the step have run when this returns, so Log can be compared right
  // after.
  void Advance(std::chrono::milliseconds ADelta) { FClock->Advance(ADelta); }

public:
  std::vector<TkyxDN_Call> Log;
  IRef<TManualClockService> FClock;
  IRef<TkyxDN_Reports> FReports;
  // Has to be public: TLeaver below erases from it through a plain fixture pointer, which
  // protected access would not allow. Each entry keeps its observer registered; dropping the last
  // reference unregisters it.
  std::vector<IRef<IkyxDeviceNotification>> FObservers;
  std::vector<std::unique_ptr<TkyxDN_Recorder>> FRecorders;

private:
  std::unique_ptr<TClockServiceScope> FClockScope;
  std::unique_ptr<TServiceScope<IkyxApplicationExceptionHandler>> FReportsScope;
};

const TGUID CkyxDN_ClassA{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
// Differs from class A in the last byte alone, so a comparison that stops short of 16 bytes would
// take the two as equal.
const TGUID CkyxDN_ClassB{0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

TEST(kyxDeviceNotificationFilter, RecordLayoutAndMatch) {
  struct TCase {
    TGUID Class;
    std::string Name;
  };
  for (const TCase& c : {TCase{TGUID{}, ""}, TCase{CkyxDN_ClassA, "abc"}, TCase{CkyxDN_ClassB, "\\\\?\\usb#x"}}) {
    SCOPED_TRACE(c.Name);
    IRef<IkyxDeviceNotificationFilter> filter = DeviceInterfaceFilterCreate(c.Class, c.Name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(filter->PDataGet());
    uint32_t size, type, reserved;
    // Fields are copied out at fixed offsets instead of being read through the struct, so the test
    // pins the byte layout itself.
    std::memcpy(&size, bytes, 4);
    std::memcpy(&type, bytes + 4, 4);
    std::memcpy(&reserved, bytes + 8, 4);
    // The name starts at byte 28 and is followed by four zero bytes. For "abc" the size is 35:
    // text in bytes 28 to 30, zeros in 31 to 34.
    EXPECT_EQ(size, 32 + c.Name.size());
    EXPECT_EQ(type, 5u);
    EXPECT_EQ(reserved, 0u);
    EXPECT_EQ(std::memcmp(bytes + 12, &c.Class, 16), 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 28)), c.Name);
    EXPECT_EQ(bytes[28 + c.Name.size()], 0);
    // Nothing but zeros up to the record's end.
    for (size_t i = 28 + c.Name.size(); i < size; ++i) EXPECT_EQ(bytes[i], 0) << i;
  }
  IRef<IkyxDeviceNotificationFilter> a = DeviceInterfaceFilterCreate(CkyxDN_ClassA, "name");
  // Both filters are separate objects, so equality must come from class and name, not from
  // identity. The temporary lives until the end of the statement, which covers the Match call.
  EXPECT_EQ(a->Match(DeviceInterfaceFilterCreate(CkyxDN_ClassA, "name").get()), kyxdnrEquals);
  // Names compare with case, and a longer name with the same beginning is no match either. Just
  // the absence of equality is checked, not which other relationship comes back.
  EXPECT_NE(a->Match(DeviceInterfaceFilterCreate(CkyxDN_ClassA, "Name").get()), kyxdnrEquals);
  EXPECT_NE(a->Match(DeviceInterfaceFilterCreate(CkyxDN_ClassA, "name2").get()), kyxdnrEquals);
  EXPECT_NE(a->Match(DeviceInterfaceFilterCreate(CkyxDN_ClassB, "name").get()), kyxdnrEquals);
  EXPECT_THROW(a->Match(nullptr), EAssertionFailed);
}

TEST_F(kyxDeviceNotification, ABurstGivesOneArrivalThenOneDevNodesChangedAfterAQuietSecond) {
  Observe("a");
  // Each change starts the second anew. With posts at 0, 500 and 1000 ms, nothing has come at 1999
  // ms and all of it comes at 2000 ms. The two arrivals merge into one code although their classes
  // differ.
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  Advance(500ms);
  KsDeviceNodesChanged();
  Advance(500ms);
  KsDeviceInterfaceArrival(CkyxDN_ClassB, "p2");
  Advance(999ms);
  EXPECT_TRUE(Log.empty());
  Advance(1ms);
  std::vector<TkyxDN_Call> expected = kyxDN_Phases(kyxdncDeviceArrival);
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDevNodes_Changed)) expected.push_back(call);
  EXPECT_EQ(Log, expected);
  Log.clear();
  Advance(5000ms);
  EXPECT_TRUE(Log.empty());
}

TEST_F(kyxDeviceNotification, ARemovalShortensTheWaitTo20msAndTheNextProcessingWaitsASecondAgain) {
  Observe("a");
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  Advance(300ms);
  // Posted at 300 ms, the removal makes the whole queue due at 320 ms instead of 1000 ms. The
  // waiting arrival goes out with it, and first.
  KsDeviceInterfaceRemoveComplete(CkyxDN_ClassA, "p1");
  Advance(19ms);
  EXPECT_TRUE(Log.empty());
  Advance(1ms);
  std::vector<TkyxDN_Call> expected = kyxDN_Phases(kyxdncDeviceArrival);
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDeviceRemoveComplete)) expected.push_back(call);
  EXPECT_EQ(Log, expected);

  Log.clear();
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  // The short wait belonged to the queue that held the removal. A new arrival gets nothing at 20
  // ms and is delivered at 20 + 980 = 1000 ms.
  Advance(20ms);
  EXPECT_TRUE(Log.empty());
  Advance(980ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceArrival));
}

TEST_F(kyxDeviceNotification, SuspendAndResumeReachObserversAtOnce) {
  Observe("a");
  PowerBroadcastPost(PBT_APMSUSPEND);
  // The clock has not moved, so the call was made inside the post itself. Observers see suspend as
  // code 255 and resume as 254.
  EXPECT_EQ(Log, kyxDN_Phases(255));
  Log.clear();
  PowerBroadcastPost(PBT_APMRESUMESUSPEND);
  EXPECT_EQ(Log, kyxDN_Phases(254));
  Log.clear();
  PowerBroadcastPost(10);  // a battery report: not an event of the observers
  Advance(2000ms);
  EXPECT_TRUE(Log.empty());
}

TEST_F(kyxDeviceNotification, ObserversOfEqualFiltersShareTheDeliveryPhaseByPhase) {
  // Class and name are the same in both filters, so the two observers take turns within each
  // phase. With different filters, one observer gets its three phases before the other starts.
  Observe("a", CkyxDN_ClassA, "x");
  Observe("b", CkyxDN_ClassA, "x");
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  Advance(1000ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceArrival, {"a", "b"}));
}

TEST_F(kyxDeviceNotification, ARaisingObserverDoesNotStopTheNextNorLaterEvents) {
  // The failure in Begin does not cost "a" its own later phases: its Execute and End are still
  // expected, for both codes.
  Observe("a")->RaiseAt = kyxdnpaBegin;
  Observe("b");
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  KsDeviceInterfaceRemoveComplete(CkyxDN_ClassA, "p1");
  Advance(20ms);
  std::vector<TkyxDN_Call> expected = kyxDN_Phases(kyxdncDeviceArrival, {"a", "b"});
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDeviceRemoveComplete, {"a", "b"})) expected.push_back(call);
  EXPECT_EQ(Log, expected);
  // One report per delivered code, since "a" raises in the Begin of the arrival and again in that
  // of the removal.
  EXPECT_EQ(FReports->Messages, (std::vector<std::string>{"a failed", "a failed"}));
}

TEST_F(kyxDeviceNotification, AClassFilterHearsItsClassTheNullClassHearsEvery) {
  Observe("a", CkyxDN_ClassA);
  Observe("all");
  KsDeviceInterfaceArrival(CkyxDN_ClassB, "p1");
  Advance(1000ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceArrival, {"all"}));
  Log.clear();
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  Advance(1000ms);
  // Each window delivers its own queue: "a" first (registered first).
  std::vector<TkyxDN_Call> expected = kyxDN_Phases(kyxdncDeviceArrival, {"a"});
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDeviceArrival, {"all"})) expected.push_back(call);
  EXPECT_EQ(Log, expected);
}

TEST_F(kyxDeviceNotification, ReleasingTheLastObserverUnregistersAndDropsWhatWasQueued) {
  Observe("a", CkyxDN_ClassA, "r");
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  // These are the last references to the observer, while its recorder stays alive. The calls
  // therefore stop because of the unregistering, not because the handler's object is gone.
  FObservers.clear();
  EXPECT_EQ(FClock->RunningTimersCount(), 0);
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p2");
  Advance(2000ms);
  EXPECT_TRUE(Log.empty());
  // Registered again for the new observer, which hears only what follows.
  Observe("b", CkyxDN_ClassA, "r");
  // A removal is used so that a leftover arrival of p1 or p2 would show up as an extra code before
  // it.
  KsDeviceInterfaceRemoveComplete(CkyxDN_ClassA, "p1");
  Advance(20ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceRemoveComplete, {"b"}));
}

TEST_F(kyxDeviceNotification, AnObserverLeavingWhileToldIsNotCalledAgain) {
  struct TLeaver : TObject {
    kyxDeviceNotification* Test = nullptr;
    int Calls = 0;
    void Handle(TkyxDeviceNotificationCode, TkyxDeviceNotificationProcessingAction) {
      ++Calls;
      // Drops the leaver's own observer in the middle of its delivery. It must have been
      // registered first, so that begin() is its entry; a second call would erase "b" instead.
      Test->FObservers.erase(Test->FObservers.begin());
    }
  } leaver;
  leaver.Test = this;
  FObservers.push_back(DeviceNotificationObserverAdd(TkyxDeviceNotificationHandleProc::Of(&leaver, &TLeaver::Handle),
                                                     DeviceInterfaceFilterCreate(TGUID{}, "")));
  Observe("b");
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  Advance(1000ms);
  // Begin is the one call: Execute and End of the same delivery no longer reach the leaver, while
  // "b", which has an equal filter, gets all three phases.
  EXPECT_EQ(leaver.Calls, 1);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceArrival, {"b"}));
}

TEST_F(kyxDeviceNotification, FreeingTheHandlersObjectClearsTheHandler) {
  Observe("a");
  ASSERT_TRUE(FObservers[0]->HandleProcGet().Assigned());
  // Frees the handler's object while the observer stays registered. The observer must notice this
  // and empty its handler, or the post below would call into a destroyed recorder.
  FRecorders.clear();
  EXPECT_FALSE(FObservers[0]->HandleProcGet().Assigned());
  PowerBroadcastPost(PBT_APMSUSPEND);  // nobody left to call
  EXPECT_TRUE(Log.empty());
}

// While a media server request holds device notifications, a window that
// would deliver keeps its queue; the release delivers it once, in the usual
// three phases, without waiting for the timer again.
TEST_F(kyxDeviceNotification, AChangeDuringAHoldIsDeliveredOnceAfterTheRelease) {
  ASSERT_TRUE(DeviceNotificationsReleaseHandlerSlot.Installed());
  Observe("a");
  Observe("b", CkyxDN_ClassA);
  DeviceNotificationsHold();
  DeviceNotificationsHold();  // holds nest
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p1");
  KsDeviceNodesChanged();
  Advance(5000ms);
  // Suspend and resume are no device changes: they still arrive at once.
  PowerBroadcastPost(PBT_APMSUSPEND);
  std::vector<TkyxDN_Call> expected = kyxDN_Phases(255, {"a"});
  for (const TkyxDN_Call& call : kyxDN_Phases(255, {"b"})) expected.push_back(call);
  EXPECT_EQ(Log, expected);
  Log.clear();
  // The count goes from 2 to 1, so the queue stays held however long the clock runs.
  DeviceNotificationsRelease();
  Advance(5000ms);
  EXPECT_TRUE(Log.empty());
  // The count reaches 0 and delivery happens inside this call: Log is compared below without
  // another Advance.
  DeviceNotificationsRelease();
  EXPECT_EQ(DeviceNotificationsHoldCount(), 0);
  // Each window delivers its own queue, in registry order.
  expected = kyxDN_Phases(kyxdncDeviceArrival, {"a"});
  // The change of device nodes carries no class, so "b" hears it too, despite its class filter.
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDevNodes_Changed, {"a"})) expected.push_back(call);
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDeviceArrival, {"b"})) expected.push_back(call);
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDevNodes_Changed, {"b"})) expected.push_back(call);
  EXPECT_EQ(Log, expected);
  Log.clear();
  Advance(5000ms);
  EXPECT_TRUE(Log.empty());
  EXPECT_EQ(FClock->RunningTimersCount(), 0);
  // Processing goes on as before once nothing holds it.
  KsDeviceInterfaceArrival(CkyxDN_ClassA, "p2");
  Advance(1000ms);
  expected = kyxDN_Phases(kyxdncDeviceArrival, {"a"});
  for (const TkyxDN_Call& call : kyxDN_Phases(kyxdncDeviceArrival, {"b"})) expected.push_back(call);
  EXPECT_EQ(Log, expected);
}

// An observer's handler that makes a media server request (which holds the
// notifications and releases them at its end) while another change comes
// in: the change waits for the delivery under way to finish, whether that
// delivery came from the timer, from a release, from the sweep of the other
// windows after a timer's delivery, or from a caller that runs the handler's
// phases itself; no handler is ever entered from inside another.
TEST_F(kyxDeviceNotification, AChangeDuringAHandlersRequestWaitsForTheDeliveryUnderWay) {
  ASSERT_TRUE(DeviceNotificationsReleaseHandlerSlot.Installed());
  const TGUID& classA = CkyxDN_ClassA;
  const TGUID& classB = CkyxDN_ClassB;
  // Builds a handler action that posts a change between hold and release. The release then falls
  // inside a running Begin, the moment at which a delivery could nest.
  auto request = [](std::function<void()> AChange) {
    return [AChange] {
      DeviceNotificationsHold();
      AChange();
      DeviceNotificationsRelease();
    };
  };
  // Lists whole deliveries one after another, three phases each, for the cases where phases of
  // different observers do not mix.
  auto phases = [](std::vector<std::pair<int, std::string>> ADeliveries) {
    std::vector<TkyxDN_Call> result;
    for (const auto& [code, who] : ADeliveries)
      for (const TkyxDN_Call& call : kyxDN_Phases(code, {who})) result.push_back(call);
    return result;
  };
  // Run sets up its observers, causes the changes and returns the calls expected in Log by then.
  struct TCase {
    const char* Name;
    std::function<std::vector<TkyxDN_Call>()> Run;
  };
  const TCase cases[] = {
      {"a delivery by the release of a hold",
       [&] {
         // The request runs in the arrival's Begin. The new change must wait for the arrival's
         // Execute and End, and then go out without a timer tick.
         Observe("a")->OnBegin = request([] { KsDeviceNodesChanged(); });
         DeviceNotificationsHold();
         KsDeviceInterfaceArrival(classA, "p1");
         DeviceNotificationsRelease();
         return phases({{kyxdncDeviceArrival, "a"}, {kyxdncDevNodes_Changed, "a"}});
       }},
      {"a delivery by the timer",
       [&] {
         Observe("a")->OnBegin = request([] { KsDeviceNodesChanged(); });
         KsDeviceInterfaceArrival(classA, "p1");
         Advance(1000ms);
         return phases({{kyxdncDeviceArrival, "a"}, {kyxdncDevNodes_Changed, "a"}});
       }},
      {"the other windows served after the timer's delivery",
       [&] {
         // A change of class B reaches only the window of every class.
         TkyxDN_Recorder* a = Observe("a", classA);
         TkyxDN_Recorder* all = Observe("all");
         // p1 reaches "all" alone. Its Begin posts p2, which both windows queue. The window of
         // "all" empties its own queue first, then "a" gets p2, and the Begin of "a" posts p3,
         // heard by "all" alone. That gives all, all, a, all, although "a" was registered first.
         all->OnBegin = request([&] { KsDeviceInterfaceArrival(classA, "p2"); });
         a->OnBegin = request([&] { KsDeviceInterfaceArrival(classB, "p3"); });
         KsDeviceInterfaceArrival(classB, "p1");
         Advance(1000ms);
         return phases({{kyxdncDeviceArrival, "all"},
                        {kyxdncDeviceArrival, "all"},
                        {kyxdncDeviceArrival, "a"},
                        {kyxdncDeviceArrival, "all"}});
       }},
      {"a caller's own three phases, with a change queued before",
       [&] {
         TkyxDN_Recorder* a = Observe("a");
         a->OnBegin = request([] { KsDeviceNodesChanged(); });
         KsDeviceInterfaceArrival(classA, "p1");
         // The handler is called directly here, not by a window. The release inside Begin makes
         // the queued p1 due as well, yet both p1 and the new change have to wait until this
         // function has finished its three phases.
         DeviceNotificationsDeliveryRun([&] {
           for (TkyxDeviceNotificationProcessingAction action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd})
             a->Handle(kyxdncDevNodes_Changed, action);
         });
         return phases({{kyxdncDevNodes_Changed, "a"}, {kyxdncDeviceArrival, "a"}, {kyxdncDevNodes_Changed, "a"}});
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    GkyxDN_NestedCalls = 0;
    Log.clear();
    const std::vector<TkyxDN_Call> expected = c.Run();
    EXPECT_EQ(Log, expected);
    EXPECT_EQ(GkyxDN_NestedCalls, 0);
    EXPECT_EQ(DeviceNotificationsHoldCount(), 0);
    // Nothing is left for a later tick.
    Log.clear();
    Advance(5000ms);
    EXPECT_TRUE(Log.empty());
    EXPECT_TRUE(FReports->Messages.empty());
    // The cases share one fixture, so observers of this case must be gone before the next one
    // posts changes. The order is that of TearDown.
    FObservers.clear();
    FRecorders.clear();
  }
}

// A request from a worker ends there: the release reaches the windows on
// the main thread.
TEST_F(kyxDeviceNotification, AReleaseFromAWorkerDeliversOnTheMainThread) {
  TkyxDN_Recorder* recorder = Observe("a");
  DeviceNotificationsHold();
  KsDeviceInterfaceRemoveComplete(CkyxDN_ClassA, "p1");
  Advance(1000ms);
  // Has to stand before the thread starts: a fatal failure with a joinable thread still in scope
  // would end the whole program.
  ASSERT_TRUE(Log.empty());
  std::atomic<bool> done{false};
  std::thread worker([&done] {
    DeviceNotificationsRelease();
    done.store(true);
  });
  // The worker's release waits for the main thread to serve it. The clock
  // is the manual one, so the main thread polls without a time limit.
  for (int i = 0; i < 5000 && !done.load(); ++i) {
    CheckSynchronize(0);
    std::this_thread::sleep_for(1ms);
  }
  CheckSynchronize(0);
  worker.join();
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceRemoveComplete));
  EXPECT_EQ(recorder->OffMainCalls, 0);
}

// A filter that the device-change source refuses: another device type.
class TkyxDN_RefusedFilter : public TInterfacedObject, public IkyxDeviceNotificationFilter {
public:
  TkyxDN_RefusedFilter() {
    FData.dbcc_size = sizeof(FData);
    // The size is that of a regular record and the other fields are zero, so the device type is
    // what sets this record apart.
    FData.dbcc_devicetype = 2;
  }
  const DEV_BROADCAST_DEVICEINTERFACE_A* PDataGet() override { return &FData; }
  TkyxDeviceNotificationRelationship Match(IkyxDeviceNotificationFilter* AFilter) override {
    return AFilter->PDataGet()->dbcc_devicetype == 2 ? kyxdnrEquals : kyxdnrGreaterThan;
  }

private:
  DEV_BROADCAST_DEVICEINTERFACE_A FData{};
};

TEST_F(kyxDeviceNotification, ARefusedRegistrationGivesNoObserverAndNoError) {
  std::vector<TkyxDN_Call> log;
  // Made by hand with its own log, because Observe treats an empty observer as a test failure.
  auto recorder = std::make_unique<TkyxDN_Recorder>(log, "r");
  EXPECT_FALSE(DeviceNotificationObserverAdd(recorder->Proc(), MakeRef<TkyxDN_RefusedFilter>()));
  EXPECT_TRUE(FReports->Messages.empty());
  EXPECT_EQ(FClock->RunningTimersCount(), 0);
}

TEST_F(kyxDeviceNotification, InternalChecksNameTheModule) {
  Observe("a");
  // Passes when the action raises EAssertionFailed with the module's name in its text. Another
  // kind of exception is not caught here and fails the test through gtest.
  auto expectAssertion = [](auto AAction) {
    try {
      AAction();
      ADD_FAILURE() << "no assertion";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.what()).find("kyxDeviceNotification"), std::string::npos) << e.what();
    }
  };
  // This observer already has a handler, and setting one a second time is refused.
  expectAssertion([&] { FObservers[0]->HandleProcSet(FRecorders[0]->Proc()); });
  // Built directly, without DeviceNotificationObserverAdd, so it has no handler yet; giving it an
  // empty one is refused as well.
  IRef<IkyxDeviceNotification> bare(new TkyxDeviceNotification(DeviceInterfaceFilterCreate(TGUID{}, "")));
  expectAssertion([&] { bare->HandleProcSet(TkyxDeviceNotificationHandleProc()); });
  expectAssertion([&] { TkyxDeviceNotification_Window::NotificationRegister(nullptr); });
  expectAssertion([&] { TkyxDeviceNotification(nullptr); });
}

// The whole road: a card added at run time, its interfaces posted by the
// virtual card's driver, coalesced and delivered to an observer.
TEST_F(kyxDeviceNotification, AVirtualCardAddedAtRunTimeReachesAnObserver) {
  IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
  Observe("render", KSCATEGORY_RENDER);

  struct TRawReceiver : IKsMessageReceiver {
    std::vector<std::pair<TGUID, std::string>> Records;
    // Receives the source's messages directly, without the waiting and merging the observers get.
    // Class and name are copied out during the call, so Records does not depend on the message's
    // memory afterwards.
    void WindowMessage(uint32_t AMessage, uintptr_t AWParam, intptr_t ALParam) override {
      if (AMessage != WM_DEVICECHANGE || AWParam != DBT_DEVICEARRIVAL) return;
      const auto* record = reinterpret_cast<const DEV_BROADCAST_DEVICEINTERFACE_A*>(ALParam);
      EXPECT_EQ(record->dbcc_size, 32 + std::strlen(record->dbcc_name));
      Records.emplace_back(record->dbcc_classguid, record->dbcc_name);
    }
  } raw;
  DEV_BROADCAST_DEVICEINTERFACE_A topology{};
  topology.dbcc_size = sizeof(topology);
  topology.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
  topology.dbcc_classguid = KSCATEGORY_TOPOLOGY;
  const HDEVNOTIFY rawHandle = ks::RegisterDeviceNotificationA(&raw, &topology, DEVICE_NOTIFY_WINDOW_HANDLE);
  ASSERT_NE(rawHandle, 0u);

  IRef<TkyxVirtualCard> card = driver->CardAdd(kyxVirtualCard_DefaultDescription("runtime card"));
  // No Advance was needed, so the message came during CardAdd. The check is fatal because
  // Records[0] is read next.
  ASSERT_EQ(raw.Records.size(), 1u);
  EXPECT_EQ(raw.Records[0].first, KSCATEGORY_TOPOLOGY);
  EXPECT_EQ(raw.Records[0].second, card->DevicePathGet(1));
  // The registration refers to the local receiver, so it ends before that object goes out of
  // scope.
  EXPECT_TRUE(ks::UnregisterDeviceNotification(rawHandle));

  // The same card reaches the observer after the quiet second, as one arrival; its removal below
  // needs 20 ms.
  Advance(1000ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceArrival, {"render"}));
  Log.clear();
  driver->CardRemove(card.get());
  Advance(20ms);
  EXPECT_EQ(Log, kyxDN_Phases(kyxdncDeviceRemoveComplete, {"render"}));
}

}  // namespace
}  // namespace kyx
