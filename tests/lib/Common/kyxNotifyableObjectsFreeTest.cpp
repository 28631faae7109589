// Free notifications: who is told, in which order, and how subscriptions end.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"

namespace kyx {
namespace {

using TNotifyableFreeLog = std::vector<std::string>;

// A notifying observer (it has a free list of its own, so its subscriptions
// end by themselves when it dies).
class TWatcher : public TkyxPersistent {
public:
  TNotifyableFreeLog* Log = nullptr;
  std::string Name;
  TObject* LastSender = nullptr;
  std::function<void(TObject*)> OnFreed;

  void Freed(TObject* Sender) {
    LastSender = Sender;
    if (Log) Log->push_back(Name);
    if (OnFreed) OnFreed(Sender);
  }
  TNotifyEvent Handler() { return TNotifyEvent::Of(this, &TWatcher::Freed); }
};

// An observer that is no notifying object: no back link.
class TPlainWatcher : public TObject {
public:
  int Calls = 0;
  void Freed(TObject*) { ++Calls; }
};

class TOwnerObject : public TkyxPersistent {};

TWatcher* MakeWatcher(TNotifyableFreeLog& ALog, std::string AName) {
  auto* result = Create<TWatcher>();
  result->Log = &ALog;
  result->Name = std::move(AName);
  return result;
}

struct TFreeDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TNotifyableFreeOwned = std::unique_ptr<T, TFreeDeleter>;

TEST(FreeNotificationTest, FreedOwnerTellsItsObserversInReverseOrderWithItselfAsSender) {
  TNotifyableFreeLog log;
  std::vector<TNotifyableFreeOwned<TWatcher>> watchers;
  auto* owner = Create<TOwnerObject>();
  for (const char* name : {"A", "B", "C"}) {
    watchers.emplace_back(MakeWatcher(log, name));
    FreeNotificationAddTo(owner, watchers.back()->Handler());
  }
  EXPECT_EQ(owner->FreeNotifications()->Count(), 3);
  EXPECT_EQ(watchers[0]->FreeNotifications()->Count(), 1);  // the back link
  delete owner;
  EXPECT_EQ(log, (TNotifyableFreeLog{"C", "B", "A"}));
  for (auto& watcher : watchers) {
    EXPECT_EQ(watcher->LastSender, owner);
    EXPECT_EQ(watcher->FreeNotifications()->Count(), 0);
  }
}

TEST(FreeNotificationTest, ReceiverFreedFirstLeavesTheOwnersListWithoutBeingCalled) {
  TNotifyableFreeLog log;
  TNotifyableFreeOwned<TOwnerObject> owner(Create<TOwnerObject>());
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  auto* b = MakeWatcher(log, "B");
  FreeNotificationAddTo(owner.get(), a->Handler());
  FreeNotificationAddTo(owner.get(), b->Handler());
  delete b;
  EXPECT_EQ(owner->FreeNotifications()->Count(), 1);
  owner.reset();
  EXPECT_EQ(log, (TNotifyableFreeLog{"A"}));
}

// A part that is no notifying object and watches its owner: it takes its
// subscription back itself when it goes.
class TOwnedPartWatcher : public TObject {
public:
  TObject* Target = nullptr;
  int* Calls = nullptr;
  ~TOwnedPartWatcher() override { FreeNotificationRemoveFrom(Target, this); }
  void Freed(TObject*) { ++*Calls; }
};

// An owner that frees its part in its destructor, after its own
// destruction has begun, and notes what its free list then holds: a
// persistent object, and a list whose notification lists are its second base.
template <class TBase>
class TOwnerFreeingItsPart : public TBase {
public:
  using TBase::TBase;
  TOwnedPartWatcher* Part = nullptr;
  int32_t* CountAfterPart = nullptr;
  ~TOwnerFreeingItsPart() override {
    delete Part;
    TkyxFreeNotifications* list = this->FreeNotificationsExisting();
    *CountAfterPart = list != nullptr ? list->Count() : -1;
  }
};

TEST(FreeNotificationTest, APartFreedByItsDyingOwnerLeavesTheOwnersListAndIsNeverCalled) {
  struct TCase {
    const char* Title;
    std::function<TObject*(TOwnedPartWatcher*, int32_t*)> OwnerMake;
  };
  const auto make = [](auto* AOwner, TOwnedPartWatcher* APart, int32_t* ACountAfterPart) {
    AOwner->Part = APart;
    AOwner->CountAfterPart = ACountAfterPart;
    return static_cast<TObject*>(AOwner);
  };
  const TCase cases[] = {
      {"persistent", [&](TOwnedPartWatcher* APart, int32_t* ACount) {
         return make(Create<TOwnerFreeingItsPart<TkyxPersistent>>(), APart, ACount);
       }},
      {"object list", [&](TOwnedPartWatcher* APart, int32_t* ACount) {
         return make(Create<TOwnerFreeingItsPart<TkyxObjectList>>(true), APart, ACount);
       }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    int calls = 0;
    int32_t countAfterPart = -2;
    auto* part = Create<TOwnedPartWatcher>();
    part->Calls = &calls;
    TObject* owner = c.OwnerMake(part, &countAfterPart);
    part->Target = owner;
    FreeNotificationAddTo(owner, TNotifyEvent::Of(part, &TOwnedPartWatcher::Freed));
    ASSERT_EQ(FreeNotificationsOf(owner, false)->Count(), 1);
    delete owner;
    EXPECT_EQ(countAfterPart, 0);
    EXPECT_EQ(calls, 0);
  }
}

TEST(FreeNotificationTest, DeletingEntriesSilentlyOrNot) {
  TNotifyableFreeLog log;
  TNotifyableFreeOwned<TOwnerObject> owner(Create<TOwnerObject>());
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  TNotifyableFreeOwned<TWatcher> b(MakeWatcher(log, "B"));
  TkyxFreeNotifications* list = owner->FreeNotifications();
  list->Add(a->Handler());
  list->Add(b->Handler());

  list->Delete(a.get(), true);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(a->FreeNotifications()->Count(), 0);  // back link gone too
  EXPECT_TRUE(log.empty());

  list->Delete(a.get(), true);  // unknown receiver, silent: nothing
  try {
    list->Delete(a.get(), false);
    FAIL() << "deleting an unknown receiver passed";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "Free notification for object TWatcher does not exist");
  }

  // Not silent: the receiver hears it as if the owner were freed.
  list->Delete(0, false);
  EXPECT_EQ(log, (TNotifyableFreeLog{"B"}));
  EXPECT_EQ(b->LastSender, owner.get());
  EXPECT_EQ(list->Count(), 0);
  EXPECT_EQ(b->FreeNotifications()->Count(), 0);
}

// Short lists are scanned, long ones keep an index of their receivers: a
// list that grows past the scanned size, shrinks below it and grows again
// must find every receiver where it is, forget the ones that left and keep
// refusing a second entry, whatever its size.
TEST(FreeNotificationTest, ReceiversAreFoundWhereTheyAreAsTheListGrowsAndShrinks) {
  for (const int32_t count : {3, 8, 9, 40}) {
    SCOPED_TRACE("receivers: " + std::to_string(count));
    TNotifyableFreeLog log;
    TNotifyableFreeOwned<TOwnerObject> owner(Create<TOwnerObject>());
    TkyxFreeNotifications* list = owner->FreeNotifications();
    std::vector<TNotifyableFreeOwned<TWatcher>> watchers;
    for (int32_t i = 0; i < count; ++i) {
      watchers.emplace_back(MakeWatcher(log, std::to_string(i)));
      list->Add(watchers.back()->Handler());
    }
    const auto expectPlaces = [&](const std::vector<TWatcher*>& AListed) {
      ASSERT_EQ(list->Count(), static_cast<int32_t>(AListed.size()));
      for (size_t i = 0; i < AListed.size(); ++i) {
        EXPECT_EQ(list->IndexOf(AListed[i]), static_cast<int32_t>(i));
        EXPECT_EQ(list->ItemGet(static_cast<int32_t>(i))->Receiver(), AListed[i]);
        EXPECT_THROW(list->Add(AListed[i]->Handler()), Exception);
      }
    };
    std::vector<TWatcher*> listed;
    for (auto& w : watchers) listed.push_back(w.get());
    expectPlaces(listed);

    // Every other receiver leaves: the even ones silently, the odd ones by
    // dying (their back link takes the entry out).
    std::vector<TWatcher*> kept;
    std::vector<TWatcher*> gone;
    for (int32_t i = 0; i < count; ++i) {
      TWatcher* w = watchers[static_cast<size_t>(i)].get();
      if (i % 4 == 1) {
        list->Delete(w, true);
        gone.push_back(w);
      } else if (i % 4 == 3) {
        watchers[static_cast<size_t>(i)].reset();
      } else {
        kept.push_back(w);
      }
    }
    expectPlaces(kept);
    for (TWatcher* w : gone) EXPECT_EQ(list->IndexOf(w), -1);

    // The silent leavers come back at the end.
    for (TWatcher* w : gone) {
      list->Add(w->Handler());
      kept.push_back(w);
    }
    expectPlaces(kept);
    EXPECT_TRUE(log.empty());

    // Freeing the owner tells the receivers still listed, last first.
    std::vector<std::string> told;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) told.push_back((*it)->Name);
    owner.reset();
    EXPECT_EQ(log, told);
  }
}

TEST(FreeNotificationTest, RegistrationRulesAndErrors) {
  TNotifyableFreeLog log;
  TNotifyableFreeOwned<TOwnerObject> owner(Create<TOwnerObject>());
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  TkyxFreeNotifications* list = owner->FreeNotifications();

  FreeNotificationAddTo(owner.get(), a->Handler());
  FreeNotificationAddTo(owner.get(), a->Handler());
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->CheckAdd(a->Handler()), list->ItemGet(0));

  try {
    list->Add(a->Handler());
    FAIL() << "a second entry was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "Free notification for object TWatcher already exists");
  }
  // Another method of a registered receiver is a programming error.
  TNotifyableFreeOwned<TWatcher> other(MakeWatcher(log, "O"));
  const auto foreign = TNotifyEvent::Bind(a.get(), other.get(), &TWatcher::Freed);
  EXPECT_THROW(list->CheckAdd(foreign), EAssertionFailed);
  EXPECT_THROW(list->Add(owner.get(), nullptr, a->Handler()), EAssertionFailed);
  EXPECT_THROW(list->Add(nullptr, nullptr, a->Handler()), EkyxDestroyInProgress);
  EXPECT_THROW(FreeNotificationAddTo(owner.get(), TNotifyEvent()), EAssertionFailed);
}

TEST(FreeNotificationTest, NonNotifyingReceiverGetsNoBackLinkAndUnsubscribesItself) {
  TNotifyableFreeOwned<TOwnerObject> owner(Create<TOwnerObject>());
  TPlainWatcher plain;
  FreeNotificationAddTo(owner.get(), TNotifyEvent::Of(&plain, &TPlainWatcher::Freed));
  EXPECT_EQ(owner->FreeNotifications()->ItemGet(0)->ReceiverFreeNotifications(), nullptr);
  FreeNotificationRemoveFrom(owner.get(), &plain);
  EXPECT_EQ(owner->FreeNotifications()->Count(), 0);
  FreeNotificationAddTo(owner.get(), TNotifyEvent::Of(&plain, &TPlainWatcher::Freed));
  owner.reset();
  EXPECT_EQ(plain.Calls, 1);
}

TEST(FreeNotificationTest, ObserversMayFreeOtherObserversAndThemselvesWhileBeingTold) {
  TNotifyableFreeLog log;
  auto* owner = Create<TOwnerObject>();
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  auto* b = MakeWatcher(log, "B");
  auto* dependent = Create<TOwnerObject>();  // cannot outlive the owner
  TNotifyableFreeOwned<TWatcher> c(MakeWatcher(log, "C"));
  TNotifyableFreeOwned<TWatcher> dependentWatcher(MakeWatcher(log, "dependent gone"));
  FreeNotificationAddTo(owner, a->Handler());
  FreeNotificationAddTo(owner, b->Handler());
  owner->FreeNotifications()->Add(TNotifyEvent::Of(dependent, &TkyxPersistent::FreeOnNotify));
  FreeNotificationAddTo(owner, c->Handler());
  FreeNotificationAddTo(dependent, dependentWatcher->Handler());
  // C is told first and frees B, which therefore is never told.
  c->OnFreed = [&](TObject*) { delete b; };
  delete owner;
  EXPECT_EQ(log, (TNotifyableFreeLog{"C", "dependent gone", "A"}));
  EXPECT_EQ(dependentWatcher->LastSender, dependent);
}

TEST(FreeNotificationTest, SubscribingToAnObjectThatIsBeingDestroyedRaises) {
  TNotifyableFreeLog log;
  auto* owner = Create<TOwnerObject>();
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  TNotifyableFreeOwned<TWatcher> late(MakeWatcher(log, "L"));
  FreeNotificationAddTo(owner, a->Handler());
  std::string seen;
  a->OnFreed = [&](TObject* Sender) {
    try {
      FreeNotificationAddTo(Sender, late->Handler());
    } catch (const EkyxDestroyInProgress& e) {
      seen = e.Message();
    }
    // Removing never fails, whatever the state.
    FreeNotificationRemoveFrom(Sender, a.get());
    static_cast<TkyxPersistent*>(Sender)->FreeNotificationRemove(a.get());
  };
  delete owner;
  EXPECT_EQ(seen, "Object is being finalized");
  EXPECT_EQ(late->FreeNotifications()->Count(), 0);
}

TEST(ComponentFreeNotificationTest, ComponentGetsOneHelperAndTellsObserversWithItselfAsSender) {
  TNotifyableFreeLog log;
  auto* component = Create<TComponent>(nullptr);
  TNotifyableFreeOwned<TWatcher> a(MakeWatcher(log, "A"));
  TNotifyableFreeOwned<TWatcher> b(MakeWatcher(log, "B"));
  FreeNotificationAddTo(component, a->Handler());
  FreeNotificationAddTo(component, b->Handler());
  ASSERT_EQ(component->ComponentCount(), 1);
  EXPECT_EQ(component->Components(0)->Name(), "kyxComponentFreeNotifications");
  EXPECT_EQ(FreeNotificationsOf(component, false)->Owner(), component);
  delete component;
  EXPECT_EQ(log, (TNotifyableFreeLog{"B", "A"}));
  EXPECT_EQ(a->LastSender, component);
}

TEST(ComponentFreeNotificationTest, ChildOfTheHelpersNameWithAnotherClassGivesNoList) {
  auto* component = Create<TComponent>(nullptr);
  auto* impostor = Create<TComponent>(component);
  impostor->SetName("kyxComponentFreeNotifications");
  EXPECT_EQ(FreeNotificationsOf(component, false), nullptr);
  delete component;
}

TEST(ComponentFreeNotificationTest, DestroyingComponentGivesNoNewList) {
  auto* component = Create<TComponent>(nullptr);
  component->Destroying();
  EXPECT_EQ(FreeNotificationsOf(component, true), nullptr);
  EXPECT_THROW(FreeNotificationsOf(component, false), EkyxDestroyInProgress);
  delete component;
}

}  // namespace
}  // namespace kyx
