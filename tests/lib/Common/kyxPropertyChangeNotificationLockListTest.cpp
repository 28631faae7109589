// The batch lock over change lists: lock and release order, the notify
// callbacks, dropped changes, other parties' locks, senders freed while
// locked, the counted holder's last release, and the consistency checks.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxPropertyChangeNotificationLockList.h"
#include "platform/rtl/Classes.h"

namespace kyx {
namespace {

using ::testing::HasSubstr;
using TLockListLog = std::vector<std::string>;

class TLockListSource : public TkyxPersistent {
public:
  std::string Name;
};

// Records the changes delivered to it as "<sender name>:<property>".
class TLockListObserver : public TkyxPersistent {
public:
  TLockListLog Log;
  void Changed(TObject* ASender, TObject*, TObject*, const std::string& APropertyName) {
    Log.push_back(static_cast<TLockListSource*>(ASender)->Name + ":" + APropertyName);
  }
  TkyxPropertyChangeNotifyEvent Handler() {
    return TkyxPropertyChangeNotifyEvent::Of(this, &TLockListObserver::Changed);
  }
};

// Records each lock notification as "+A" / "-A", with "(locked)" when the
// list was locked at the time of the call, then hands it on when asked to.
class TLockListNotifyRecorder : public TObject {
public:
  TLockListLog Log;
  TkyxPropertyChangeNotificationsLockList_LockNotify Forward;
  void Notify(TkyxPropertyChangeNotifications* ANotification, bool AAdded) {
    Log.push_back(std::string(AAdded ? "+" : "-") + static_cast<TLockListSource*>(ANotification->Sender())->Name +
                  (ANotification->Locked() ? "(locked)" : ""));
    if (Forward.Assigned()) Forward(ANotification, AAdded);
  }
  TkyxPropertyChangeNotificationsLockList_LockNotify Handler() {
    return TkyxPropertyChangeNotificationsLockList_LockNotify::Of(this, &TLockListNotifyRecorder::Notify);
  }
};

struct TLockListDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TLockListOwned = std::unique_ptr<T, TLockListDeleter>;

TkyxPropertyChangeNotificationsLockList_ComObject* LockListHolderOf(
    const IRef<IkyxPropertyChangeNotificationsLockList>& ALocks) {
  return dynamic_cast<TkyxPropertyChangeNotificationsLockList_ComObject*>(ALocks.get());
}

// Three observed sources A, B, C.
class PropertyChangeLockListTest : public ::testing::Test {
protected:
  void SetUp() override {
    for (const char* name : {"A", "B", "C"}) {
      FSources.emplace_back(Create<TLockListSource>());
      FSources.back()->Name = name;
      FSources.back()->PropertyChangeNotificationAdd(FObserver->Handler());
    }
  }
  TLockListSource* Source(size_t AIndex) { return FSources[AIndex].get(); }
  TkyxPropertyChangeNotifications* List(size_t AIndex) { return FSources[AIndex]->PropertyChangeNotifications(); }
  bool Locked(size_t AIndex) { return List(AIndex)->Locked(); }
  int32_t FreeCount(size_t AIndex) { return FSources[AIndex]->FreeNotifications()->Count(); }

  TLockListOwned<TLockListObserver> FObserver{Create<TLockListObserver>()};
  std::vector<TLockListOwned<TLockListSource>> FSources;
};

TEST_F(PropertyChangeLockListTest, ReleaseAllUnlocksTheLastLockedFirstAndNotifiesAfterEachStep) {
  TLockListOwned<TkyxPropertyChangeNotificationsLockList> locks(Create<TkyxPropertyChangeNotificationsLockList>());
  TLockListNotifyRecorder recorder;
  locks->OnLockNotifySet(recorder.Handler());

  locks->AddLock(List(0));
  locks->AddLockObj(Source(1));
  locks->AddLock(List(2));
  EXPECT_EQ(recorder.Log, (TLockListLog{"+A(locked)", "+B(locked)", "+C(locked)"}));
  ASSERT_EQ(locks->Count(), 3);
  EXPECT_EQ(locks->Item(1), List(1));

  // A single release takes out only its own entry and keeps the others' order.
  recorder.Log.clear();
  locks->ReleaseLockObj(Source(1));
  EXPECT_EQ(recorder.Log, TLockListLog{"-B"});
  EXPECT_FALSE(Locked(1));
  EXPECT_TRUE(Locked(0));
  EXPECT_TRUE(Locked(2));
  ASSERT_EQ(locks->Count(), 2);
  EXPECT_EQ(locks->Item(0), List(0));
  EXPECT_EQ(locks->Item(1), List(2));

  recorder.Log.clear();
  locks->AddLock(List(1));
  locks->ReleaseAll();
  EXPECT_EQ(recorder.Log, (TLockListLog{"+B(locked)", "-B", "-C", "-A"}));
  EXPECT_EQ(locks->Count(), 0);
  for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Locked(i)) << i;

  // Nothing kept: a second ReleaseAll and the destruction do nothing.
  recorder.Log.clear();
  locks->ReleaseAll();
  locks.reset();
  EXPECT_TRUE(recorder.Log.empty());
}

TEST_F(PropertyChangeLockListTest, DestroyingTheLockListReleasesWhatItKeepsLastFirst) {
  TLockListNotifyRecorder recorder;
  auto* locks = Create<TkyxPropertyChangeNotificationsLockList>();
  locks->OnLockNotifySet(recorder.Handler());
  locks->AddLockObj(Source(2));
  locks->AddLockObj(Source(0));
  recorder.Log.clear();
  delete locks;
  EXPECT_EQ(recorder.Log, (TLockListLog{"-A", "-C"}));
  EXPECT_FALSE(Locked(0));
  EXPECT_FALSE(Locked(2));
}

TEST_F(PropertyChangeLockListTest, ChangesAnnouncedWhileLockedAreNeverDelivered) {
  auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
  locks->AddLockObj(Source(0));
  Source(0)->PropertyChanged("Gain");
  Source(0)->PropertyChanged("Name");
  Source(1)->PropertyChanged("Gain");  // not locked
  EXPECT_EQ(FObserver->Log, TLockListLog{"B:Gain"});
  EXPECT_EQ(List(0)->SupressedCount(), 2);

  locks->ReleaseAll();
  EXPECT_EQ(FObserver->Log, TLockListLog{"B:Gain"});  // the release replays nothing
  Source(0)->PropertyChanged("Level");
  EXPECT_EQ(FObserver->Log, (TLockListLog{"B:Gain", "A:Level"}));

  // The interface stays usable after an early ReleaseAll.
  locks->AddLockObj(Source(0));
  Source(0)->PropertyChanged("Level");
  locks.reset();
  EXPECT_EQ(FObserver->Log, (TLockListLog{"B:Gain", "A:Level"}));
  EXPECT_FALSE(Locked(0));
}

TEST_F(PropertyChangeLockListTest, AnotherPartysLockOutlivesTheLockListsRelease) {
  List(0)->Lock();
  {
    auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
    locks->AddLockObj(Source(0));
    locks->ReleaseLockObj(Source(0));
    EXPECT_TRUE(Locked(0));
    locks->AddLockObj(Source(0));
  }
  EXPECT_TRUE(Locked(0));
  Source(0)->PropertyChanged("Gain");
  EXPECT_TRUE(FObserver->Log.empty());

  List(0)->Unlock();
  EXPECT_FALSE(Locked(0));
  Source(0)->PropertyChanged("Gain");
  EXPECT_EQ(FObserver->Log, TLockListLog{"A:Gain"});
}

TEST_F(PropertyChangeLockListTest, LastReferenceReleasesEveryLockLastLockedFirst) {
  auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
  TkyxPropertyChangeNotificationsLockList* impl = LockListHolderOf(locks)->Impl();
  // Listen in on the holder's own handler and keep it working.
  TLockListNotifyRecorder recorder;
  recorder.Forward = impl->OnLockNotify();
  impl->OnLockNotifySet(recorder.Handler());

  for (size_t i = 0; i < 3; ++i) locks->AddLockObj(Source(i));
  // The holder follows every locked sender's free notifications...
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(FreeCount(i), 1) << i;

  recorder.Log.clear();
  IRef<IkyxPropertyChangeNotificationsLockList> second = locks;
  locks.reset();
  EXPECT_TRUE(recorder.Log.empty());  // another reference keeps the batch
  EXPECT_TRUE(Locked(0));

  second.reset();
  EXPECT_EQ(recorder.Log, (TLockListLog{"-C", "-B", "-A"}));
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(Locked(i)) << i;
    // ...and leaves them with the lock.
    EXPECT_EQ(FreeCount(i), 0) << i;
  }
}

TEST_F(PropertyChangeLockListTest, FreedSenderLeavesTheLockListWithoutARelease) {
  auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
  TkyxPropertyChangeNotificationsLockList* impl = LockListHolderOf(locks)->Impl();
  TLockListNotifyRecorder recorder;
  recorder.Forward = impl->OnLockNotify();
  impl->OnLockNotifySet(recorder.Handler());
  for (size_t i = 0; i < 3; ++i) locks->AddLockObj(Source(i));
  recorder.Log.clear();

  FSources[1].reset();  // B goes while locked; its change list goes with it
  ASSERT_EQ(impl->Count(), 2);
  EXPECT_EQ(impl->Item(0), List(0));
  EXPECT_EQ(impl->Item(1), List(2));
  EXPECT_TRUE(recorder.Log.empty());

  locks->ReleaseAll();
  EXPECT_EQ(recorder.Log, (TLockListLog{"-C", "-A"}));
  EXPECT_FALSE(Locked(0));
  EXPECT_FALSE(Locked(2));
}

// Every kind of notifying object can be locked by object, and each one freed
// while locked leaves the lock list, though some free their change list
// before they tell their observers.
TEST(PropertyChangeLockListKindsTest, EachKindOfNotifyingObjectIsLockedAndForgottenWhenFreed) {
  struct TCase {
    const char* Kind;
    std::function<TObject*()> Make;
  };
  const TCase cases[] = {
      {"persistent", [] { return static_cast<TObject*>(Create<TLockListSource>()); }},
      {"object list", [] { return static_cast<TObject*>(Create<TkyxObjectList>()); }},
      {"persistent object list", [] { return static_cast<TObject*>(Create<TkyxPersistentObjectList>()); }},
      {"component", [] { return static_cast<TObject*>(Create<TComponent>(nullptr)); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    TLockListOwned<TObject> kept(c.Make());
    TObject* freed = c.Make();
    auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
    TkyxPropertyChangeNotificationsLockList* impl = LockListHolderOf(locks)->Impl();

    locks->AddLockObj(kept.get());
    locks->AddLockObj(freed);
    TkyxPropertyChangeNotifications* keptList = PropertyChangeNotificationsOf(kept.get(), false);
    EXPECT_TRUE(keptList->Locked());
    EXPECT_TRUE(PropertyChangeNotificationsOf(freed, false)->Locked());

    delete freed;
    ASSERT_EQ(impl->Count(), 1);
    EXPECT_EQ(impl->Item(0), keptList);
    locks.reset();
    EXPECT_FALSE(keptList->Locked());
  }
}

// --- Consistency checks ----------------------------------------------------------

std::string LockListFailureOf(const std::function<void()>& AAction) {
  try {
    AAction();
  } catch (const EAssertionFailed& e) {
    return e.Message();
  }
  return "no failure";
}

TEST_F(PropertyChangeLockListTest, MisuseFailsTheConsistencyChecksOfTheLockList) {
  struct TCase {
    const char* What;
    std::function<void(IkyxPropertyChangeNotificationsLockList&)> Misuse;
  };
  const TCase cases[] = {
      {"release before any lock", [this](auto& ALocks) { ALocks.ReleaseLock(List(0)); }},
      {"release of nothing", [](auto& ALocks) { ALocks.ReleaseLock(nullptr); }},
      {"lock of nothing", [](auto& ALocks) { ALocks.AddLock(nullptr); }},
      {"second lock of a list",
       [this](auto& ALocks) {
         ALocks.AddLock(List(0));
         ALocks.AddLockObj(Source(0));
       }},
      {"release of a list not kept",
       [this](auto& ALocks) {
         ALocks.AddLock(List(0));
         ALocks.ReleaseLockObj(Source(1));
       }},
      {"second release of a list",
       [this](auto& ALocks) {
         ALocks.AddLock(List(0));
         ALocks.ReleaseLock(List(0));
         ALocks.ReleaseLock(List(0));
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    {
      auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
      std::string message = LockListFailureOf([&] { c.Misuse(*locks); });
      EXPECT_THAT(message, HasSubstr("Assertion failure ("));
      EXPECT_THAT(message, HasSubstr("Common/kyxPropertyChangeNotificationLockList.cpp, line "));
      // A refused call changed nothing: the one lock that was taken is
      // undone by the one release at the end.
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(Locked(i)) << i;
  }
}

TEST_F(PropertyChangeLockListTest, NilObjectAndForeignUnlockFailTheChecksOfTheLists) {
  auto locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
  EXPECT_THAT(LockListFailureOf([&] { locks->AddLockObj(nullptr); }), HasSubstr("kyxNotifyableObjects.cpp"));
  EXPECT_THAT(LockListFailureOf([&] { locks->ReleaseLockObj(nullptr); }), HasSubstr("kyxNotifyableObjects.cpp"));

  // Another party undid this lock list's lock: its own release finds the
  // count at 0 and the entry stays kept.
  locks->AddLockObj(Source(0));
  List(0)->Unlock();
  EXPECT_THAT(LockListFailureOf([&] { locks->ReleaseAll(); }), HasSubstr("kyxPropertyChangeNotification.cpp"));
  TkyxPropertyChangeNotificationsLockList* impl = LockListHolderOf(locks)->Impl();
  EXPECT_EQ(impl->Count(), 1);
  // Put the count back so that the holder's last release can undo it.
  List(0)->Lock();
  locks.reset();
  EXPECT_FALSE(Locked(0));
}

}  // namespace
}  // namespace kyx
