// The subscription observers: the process-wide list, the notification
// rounds under ObserversLock, and that lock on the main thread while a
// worker's observer carries work to the main thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksNodeEvents.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

class TksNodeEventsTestObserver : public TkyxKSEventsSubscriptionsObserver {
public:
  explicit TksNodeEventsTestObserver(std::string AName, std::vector<std::string>* ALog, bool ARaise = false)
      : FName(std::move(AName)), FLog(ALog), FRaise(ARaise) {}

protected:
  void DoNotify(const TkyxKSEventsSubscriptionsObserverNotification& ANotification) override {
    FLog->push_back(FName + ":subscribers=" + std::to_string(ANotification.Notification.EventNotification.SubscriberCount));
    if (FRaise) throw Exception("observer " + FName + " failed");
  }
  void DoNotifyFilterState(const TkyxKSFilterStateObserverNotification& ANotification) override {
    FLog->push_back(FName + (ANotification.FilterActive ? ":open" : ":close"));
    if (FRaise) throw Exception("observer " + FName + " failed");
  }

private:
  std::string FName;
  std::vector<std::string>* FLog;
  bool FRaise;
};

bool ksNodeEventsTest_LockFreeForOthers() {
  bool entered = false;
  std::thread other([&] {
    entered = TkyxKSEventsSubscriptionsObserver::ObserversLock().TryEnter();
    if (entered) TkyxKSEventsSubscriptionsObserver::ObserversLock().Leave();
  });
  other.join();
  return entered;
}

TEST(ksNodeEventsObservers, ListLivesFromFirstToLastObserver) {
  std::vector<std::string> log;
  ASSERT_FALSE(TkyxKSEventsSubscriptionsObserver::ObserversListAssigned());
  // With nobody listening a round notifies nobody and only takes the lock.
  ObserversFilterStateNotify({}, true);
  EXPECT_TRUE(log.empty());

  auto* first = kyx::Create<TksNodeEventsTestObserver>("first", &log);
  auto* second = kyx::Create<TksNodeEventsTestObserver>("second", &log);
  EXPECT_EQ(TkyxKSEventsSubscriptionsObserver::ObserversSnapshot(),
            (std::vector<TkyxKSEventsSubscriptionsObserver*>{first, second}));
  delete first;
  delete second;
  EXPECT_FALSE(TkyxKSEventsSubscriptionsObserver::ObserversListAssigned());

  auto* third = kyx::Create<TksNodeEventsTestObserver>("third", &log);
  EXPECT_TRUE(TkyxKSEventsSubscriptionsObserver::ObserversListAssigned());
  EXPECT_EQ(TkyxKSEventsSubscriptionsObserver::ObserversSnapshot().size(), 1u);
  delete third;
  EXPECT_FALSE(TkyxKSEventsSubscriptionsObserver::ObserversListAssigned());
}

TEST(ksNodeEventsObservers, RoundsRunInListOrderAndAnExceptionEndsTheRound) {
  std::vector<std::string> log;
  auto* a = kyx::Create<TksNodeEventsTestObserver>("a", &log);
  auto* b = kyx::Create<TksNodeEventsTestObserver>("b", &log, true);
  auto* c = kyx::Create<TksNodeEventsTestObserver>("c", &log);

  TkyxKSEventsSubscriptionChangedNotification changed{};
  changed.EventNotification.SubscriberCount = 2;
  EXPECT_THROW(ObserversSubscriptionsNotify({}, changed), Exception);
  EXPECT_EQ(log, (std::vector<std::string>{"a:subscribers=2", "b:subscribers=2"}));
  EXPECT_TRUE(ksNodeEventsTest_LockFreeForOthers());

  delete b;
  log.clear();
  ObserversFilterStateNotify({}, false);
  EXPECT_EQ(log, (std::vector<std::string>{"a:close", "c:close"}));
  delete a;
  delete c;
}

// A worker's observer holds ObserversLock and carries work to the main
// thread (as the mixer bridge does), while the main thread itself wants the
// lock for its own round: the main thread's Enter keeps serving, so both
// rounds finish.
class TksNodeEventsSynchronizingObserver : public TkyxKSEventsSubscriptionsObserver {
public:
  std::atomic<bool> InRound{false};
  std::atomic<bool> RanOnMainThread{false};
  std::atomic<int32_t> Rounds{0};

protected:
  void DoNotifyFilterState(const TkyxKSFilterStateObserverNotification&) override {
    ++Rounds;
    if (IsMainThread()) return;
    InRound = true;
    // Give the main thread time to block on the lock before the call is queued.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    TThread::Synchronize(nullptr, [this] { RanOnMainThread = IsMainThread(); });
  }
};

TEST(ksNodeEventsObserversThread, MainThreadServesWhileAWorkerRoundSynchronizes) {
  auto* observer = kyx::Create<TksNodeEventsSynchronizingObserver>();
  std::atomic<bool> workerDone{false};
  std::string workerError;
  std::thread worker([&] {
    try {
      ObserversFilterStateNotify({}, true);
    } catch (const std::exception& e) {
      workerError = e.what();
    }
    workerDone = true;
  });
  while (!observer->InRound) std::this_thread::yield();
  ObserversFilterStateNotify({}, true);  // blocks on the lock, serving meanwhile
  worker.join();
  EXPECT_TRUE(workerDone);
  EXPECT_EQ(workerError, "");
  EXPECT_TRUE(observer->RanOnMainThread);
  EXPECT_EQ(observer->Rounds, 2);
  delete observer;
}

}  // namespace
}  // namespace kyx
