// Property-change lists: delivery order, locking, nesting, re-entrant
// changes of the list during a notification, name matching.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"

namespace kyx {
namespace {

using TNotifyableChangeLog = std::vector<std::string>;

// An observer that records each call as "<name>:<property>" and can run an
// action from inside its handler.
class TObserver : public TkyxPersistent {
public:
  // Borrowed, not owned. It stays null for observers made with Create alone, and Changed then
  // records nothing, so a test that compares a log has to use MakeObserver.
  TNotifyableChangeLog* Log = nullptr;
  std::string Name;
  // Receives the observer and the property name. It may stay empty, in which case a call is only
  // recorded.
  std::function<void(TObserver&, const std::string&)> OnCall;
  // These three keep the arguments of the latest call only, so a nested announcement overwrites
  // what the outer one stored. They serve for comparing addresses and own nothing.
  TObject* LastSender = nullptr;
  TObject* LastReceiver = nullptr;
  TObject* LastInitiator = nullptr;

  // The entry is written before OnCall runs, so whatever the action sets off is logged after the
  // call that caused it. Name "A" and property "Gain" give "A:Gain".
  void Changed(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName) {
    LastSender = ASender;
    LastReceiver = AReceiver;
    LastInitiator = AInitiator;
    if (Log) Log->push_back(Name + ":" + APropertyName);
    if (OnCall) OnCall(*this, APropertyName);
  }
  // The event is bound to this observer, which makes it the receiver; that is why the tests can
  // later remove the registration by passing the observer's address.
  TkyxPropertyChangeNotifyEvent Handler() { return TkyxPropertyChangeNotifyEvent::Of(this, &TObserver::Changed); }
};

class TSource : public TkyxPersistent {};

// The caller owns the result and must delete it. Only the address of ALog is kept, so the log has
// to outlive every call the observer can still get.
TObserver* MakeObserver(TNotifyableChangeLog& ALog, std::string AName) {
  auto* result = Create<TObserver>();
  result->Log = &ALog;
  result->Name = std::move(AName);
  return result;
}

// Deletes through the TObject base, so one deleter fits every class of the tests; the virtual
// destructor takes care of the derived parts.
struct TChangeDeleter {
  void operator()(TObject* AObject) const { delete AObject; }
};
template <class T>
using TNotifyableChangeOwned = std::unique_ptr<T, TChangeDeleter>;

// One source with three observers registered in the order A, B, C, so Observer(0) to Observer(2)
// match both the names and the first positions in the list.
class PropertyChangeListTest : public ::testing::Test {
protected:
  // Also called by hand in the table test below. It replaces the source but appends to FObservers,
  // so that vector must be emptied first or Observer(0) would still be one from the previous set.
  void SetUp() override {
    FSource.reset(Create<TSource>());
    for (const char* name : {"A", "B", "C"}) {
      FObservers.emplace_back(MakeObserver(FLog, name));
      FSource->PropertyChangeNotificationAdd(FObservers.back()->Handler());
    }
  }
  TkyxPropertyChangeNotifications* List() { return FSource->PropertyChangeNotifications(); }
  TObserver& Observer(size_t AIndex) { return *FObservers[AIndex]; }

  // Members die in reverse order: the observers first, which takes their registrations out of a
  // list that still exists, then the source, and the log they write to last.
  TNotifyableChangeLog FLog;
  TNotifyableChangeOwned<TSource> FSource;
  std::vector<TNotifyableChangeOwned<TObserver>> FObservers;
};

TEST_F(PropertyChangeListTest, HandlersRunInRegistrationOrderWithSenderReceiverAndInitiator) {
  // A separate object as initiator keeps sender, receiver and initiator three different addresses,
  // so a mix-up of the arguments shows.
  TNotifyableChangeOwned<TSource> initiator(Create<TSource>());
  FSource->PropertyChanged(initiator.get(), "Gain");
  EXPECT_EQ(FLog, (TNotifyableChangeLog{"A:Gain", "B:Gain", "C:Gain"}));
  EXPECT_EQ(Observer(1).LastSender, FSource.get());
  EXPECT_EQ(Observer(1).LastReceiver, &Observer(1));
  EXPECT_EQ(Observer(1).LastInitiator, initiator.get());
  // The Notified mark of each registration is still set once the round is over.
  for (int32_t i = 0; i < List()->Count(); ++i) EXPECT_TRUE(List()->ItemGet(i)->Notified());
}

// Locks nest: two Lock calls need two Unlock calls before changes are delivered again. The count
// goes up once per dropped change, not once per observer, so X, Y and Z give 3 although three
// observers are registered.
TEST_F(PropertyChangeListTest, LockedListDropsAndCountsChangesAndUnlockDeliversNothing) {
  EXPECT_EQ(List()->Lock(), 1);
  EXPECT_EQ(List()->Lock(), 2);
  EXPECT_TRUE(List()->Locked());
  FSource->PropertyChanged("X");
  FSource->PropertyChanged("Y");
  FSource->PropertyChanged("Z");
  EXPECT_EQ(List()->SupressedCount(), 3);
  EXPECT_EQ(List()->Unlock(), 1);
  EXPECT_EQ(List()->Unlock(), 0);
  EXPECT_FALSE(List()->Locked());
  EXPECT_TRUE(FLog.empty());
  // Unlocking leaves the count readable; it is the next delivered change, W, that takes it back to
  // 0.
  EXPECT_EQ(List()->SupressedCount(), 3);
  FSource->PropertyChanged("W");
  EXPECT_EQ(FLog, (TNotifyableChangeLog{"A:W", "B:W", "C:W"}));
  EXPECT_EQ(List()->SupressedCount(), 0);
  // An Unlock without a matching Lock raises instead of taking the lock count below zero.
  EXPECT_THROW(List()->Unlock(), EAssertionFailed);
}

class TProcessedCounter : public TObject {
public:
  int Calls = 0;
  // Starts as true so that the later check for false can pass only if Processed has really run.
  bool PendingSeen = true;
  // The event's sender is the list itself, not the source, so the cast holds only while this
  // handler is attached to a change list. IsPending is read here, during the event, because that
  // is the moment under test.
  void Processed(TObject* Sender) {
    ++Calls;
    PendingSeen = static_cast<TkyxPropertyChangeNotifications*>(Sender)->IsPending();
  }
};

TEST_F(PropertyChangeListTest, NestedAnnouncementRunsInsideAndProcessedFiresOnceAfterTheOutermost) {
  TProcessedCounter counter;
  List()->OnNotificationsProcessedSet(TNotifyEvent::Of(&counter, &TProcessedCounter::Processed));
  // Reacting to "Outer" alone ends the recursion: the nested "Inner" reaches this handler too and
  // must not announce again.
  Observer(0).OnCall = [&](TObserver&, const std::string& AName) {
    if (AName == "Outer") FSource->PropertyChanged("Inner");
  };
  FSource->PropertyChanged("Outer");
  // Every handler hears both announcements once; the inner one completes
  // inside the first handler of the outer one.
  EXPECT_EQ(FLog, (TNotifyableChangeLog{"A:Outer", "A:Inner", "B:Inner", "C:Inner", "B:Outer", "C:Outer"}));
  EXPECT_EQ(counter.Calls, 1);
  EXPECT_FALSE(counter.PendingSeen);
}

// Handlers that change the list while it notifies: every registration that
// stays is called exactly once, removed ones are not called after removal,
// added ones are called in the same round.
TEST_F(PropertyChangeListTest, HandlersThatChangeTheListDuringANotificationCallEveryoneAtMostOnce) {
  // Keeps an observer added by an action alive after the handler returns; if it died there, its
  // registration would go with it and D would never be called.
  std::vector<TNotifyableChangeOwned<TObserver>> extra;
  struct TCase {
    const char* Title;
    size_t Actor;
    std::function<void()> Action;
    TNotifyableChangeLog Expected;
  };
  // The actions capture by reference and look up FSource and FObservers only when they run, so
  // they act on the set rebuilt for their own case. Removing a registration does not delete the
  // observer, so a handler that removes itself keeps running on a live object.
  const std::vector<TCase> cases = {
      {"removes itself", 1, [&] { FSource->PropertyChangeNotificationRemove(&Observer(1)); },
       {"A:P", "B:P", "C:P"}},
      {"the first removes itself", 0, [&] { FSource->PropertyChangeNotificationRemove(&Observer(0)); },
       {"A:P", "B:P", "C:P"}},
      {"removes a later one", 0, [&] { FSource->PropertyChangeNotificationRemove(&Observer(2)); },
       {"A:P", "B:P"}},
      {"removes an earlier one", 2, [&] { FSource->PropertyChangeNotificationRemove(&Observer(0)); },
       {"A:P", "B:P", "C:P"}},
      {"removes everyone", 0, [&] { List()->Clear(); }, {"A:P"}},
      {"adds a new one", 1,
       [&] {
         extra.emplace_back(MakeObserver(FLog, "D"));
         FSource->PropertyChangeNotificationAdd(extra.back()->Handler());
       },
       {"A:P", "B:P", "C:P", "D:P"}},
      {"frees a later receiver", 0, [&] { FObservers[2].reset(); }, {"A:P", "B:P"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    // The fixture does not override TearDown, so the actual reset is done by the clears and the
    // SetUp call that follow. The observers go while their source still exists, and the log is
    // emptied before the new round.
    TearDown();
    FObservers.clear();
    extra.clear();
    FLog.clear();
    SetUp();
    // Lets the action run once only. Should the list call the actor twice, the log shows the
    // repeated entry without the list being changed a second time.
    bool acted = false;
    Observer(c.Actor).OnCall = [&](TObserver&, const std::string&) {
      if (acted) return;
      acted = true;
      c.Action();
    };
    FSource->PropertyChanged("P");
    EXPECT_EQ(FLog, c.Expected);
  }
}

// A short list keeps its registrations in place and moves them elsewhere
// when it grows: growing and shrinking while it notifies must neither skip
// nor repeat anyone.
TEST(PropertyChangeShortListTest, GrowingOrShrinkingAShortListDuringANotification) {
  // Actor and Removed are indexes into the observers registered at the start, not positions in the
  // list. Added counts the new observers, named D and E in that order.
  struct TCase {
    const char* Title;
    size_t Registered;
    size_t Actor;
    size_t Added;
    std::vector<size_t> Removed;
    TNotifyableChangeLog Expected;
  };
  // In the third case B is at position 1 when the list grows from 2 to 4. Removing A then moves B,
  // D and E down by one, so a round that simply went on to position 2 would skip D.
  const std::vector<TCase> cases{
      {"the only one adds two", 1, 0, 2, {}, {"A:P", "D:P", "E:P"}},
      {"the first of two adds one", 2, 0, 1, {}, {"A:P", "B:P", "D:P"}},
      {"the second of two adds two and removes the first", 2, 1, 2, {0}, {"A:P", "B:P", "D:P", "E:P"}},
      {"the first of two adds one and removes the second", 2, 0, 1, {1}, {"A:P", "D:P"}},
      {"the first of three removes the others", 3, 0, 0, {1, 2}, {"A:P"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Title);
    TNotifyableChangeLog log;
    TNotifyableChangeOwned<TSource> source(Create<TSource>());
    std::vector<TNotifyableChangeOwned<TObserver>> observers;
    const char* names[] = {"A", "B", "C"};
    for (size_t i = 0; i < c.Registered; ++i) {
      observers.emplace_back(MakeObserver(log, names[i]));
      source->PropertyChangeNotificationAdd(observers.back()->Handler());
    }
    std::vector<TNotifyableChangeOwned<TObserver>> added;
    bool acted = false;
    observers[c.Actor]->OnCall = [&](TObserver&, const std::string&) {
      if (acted) return;
      acted = true;
      const char* addedNames[] = {"D", "E"};
      // Adding comes before removing, so the list reaches its largest size during the round and
      // then shrinks in the same handler call: 2, then 4, then 3 in the third case.
      for (size_t i = 0; i < c.Added; ++i) {
        added.emplace_back(MakeObserver(log, addedNames[i]));
        source->PropertyChangeNotificationAdd(added.back()->Handler());
      }
      for (size_t index : c.Removed) source->PropertyChangeNotificationRemove(observers[index].get());
    };
    source->PropertyChanged("P");
    EXPECT_EQ(log, c.Expected);
    EXPECT_EQ(source->PropertyChangeNotifications()->Count(),
              static_cast<int32_t>(c.Registered + c.Added - c.Removed.size()));
    // The next announcement reaches those left, in registration order.
    TNotifyableChangeLog again;
    // Builds the expected order from the observers not removed, followed by the added ones. The
    // actor's flag is already set, so "Q" changes nothing in the list.
    for (size_t i = 0; i < observers.size(); ++i)
      if (std::find(c.Removed.begin(), c.Removed.end(), i) == c.Removed.end())
        again.push_back(observers[i]->Name + ":Q");
    for (const auto& observer : added) again.push_back(observer->Name + ":Q");
    log.clear();
    source->PropertyChanged("Q");
    EXPECT_EQ(log, again);
  }
}

// Not a TkyxPersistent, so it has no free list to link to: it is registered with a null one and
// has to be taken out by hand before it goes out of scope.
class TThrowing : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string&) { throw EConvertError("handler failed"); }
};

TEST_F(PropertyChangeListTest, RaisingHandlerStopsTheRoundButRestoresTheCountsAndStillReportsProcessed) {
  TThrowing thrower;
  // C is taken out and added again behind the thrower, giving A, B, thrower, C. The missing "C:P"
  // in the log then proves that the round stopped at the exception.
  List()->Delete(&Observer(2), false);
  List()->Add(&thrower, nullptr, TkyxPropertyChangeNotifyEvent::Of(&thrower, &TThrowing::Changed));
  FSource->PropertyChangeNotificationAdd(Observer(2).Handler());
  TProcessedCounter counter;
  List()->OnNotificationsProcessedSet(TNotifyEvent::Of(&counter, &TProcessedCounter::Processed));
  EXPECT_THROW(FSource->PropertyChanged("P"), EConvertError);
  EXPECT_EQ(FLog, (TNotifyableChangeLog{"A:P", "B:P"}));
  // The exception leaves through the notifying code, yet the pending state is undone; otherwise
  // the list would count as being inside a notification from then on.
  EXPECT_FALSE(List()->IsPending());
  EXPECT_EQ(counter.Calls, 1);
  // The thrower is a local that dies before the fixture's list, which would be left with a
  // registration for a dead object.
  List()->Delete(&thrower, false);
}

TEST_F(PropertyChangeListTest, RegistrationDiesWithItsReceiver) {
  EXPECT_EQ(List()->Count(), 3);
  // Deletes B but leaves an empty slot in FObservers, so the indexes of A and C do not shift.
  FObservers[1].reset();
  EXPECT_EQ(List()->Count(), 2);
  FSource->PropertyChanged("P");
  EXPECT_EQ(FLog, (TNotifyableChangeLog{"A:P", "C:P"}));
}

TEST_F(PropertyChangeListTest, ReceiverThatOutlivesTheListLeavesNoSubscriptionBehind) {
  // Fetched before the source goes, as it belongs to the observer and stays valid afterwards,
  // whereas List() can no longer be used once FSource is reset.
  TkyxFreeNotifications* observerFrees = Observer(0).FreeNotifications();
  EXPECT_EQ(observerFrees->Count(), 1);  // the registration's subscription
  FSource.reset();
  EXPECT_EQ(observerFrees->Count(), 0);
  EXPECT_TRUE(FLog.empty());  // dropping a list calls no handler
}

// Two ways to fail are told apart: messages that name the receiver's class for a duplicate or
// unknown receiver, and exception types for arguments that do not fit.
TEST_F(PropertyChangeListTest, RegistrationErrorsNameTheReceiverClass) {
  try {
    FSource->PropertyChangeNotificationAdd(Observer(0).Handler());
    FAIL() << "a second registration was accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "Property change notification for object TObserver already exists");
  }
  TNotifyableChangeOwned<TObserver> stranger(MakeObserver(FLog, "S"));
  try {
    List()->Delete(stranger.get(), false);
    FAIL() << "deleting an unknown receiver passed";
  } catch (const Exception& e) {
    EXPECT_EQ(std::string(e.Message()), "Property change notification for object TObserver does not exist");
  }
  List()->Delete(stranger.get(), true);  // silent: nothing
  EXPECT_EQ(List()->Count(), 3);
  // The receiver passed in must be the one the handler is bound to; here the source is given with
  // a handler of A. A null receiver, below, is reported as an object being destroyed.
  EXPECT_THROW(List()->Add(FSource.get(), nullptr, Observer(0).Handler()), EAssertionFailed);
  EXPECT_THROW(List()->Add(nullptr, nullptr, Observer(0).Handler()), EkyxDestroyInProgress);
}

// Unlike PropertyChangeNotificationAdd, which raises on a duplicate, the AddTo and RemoveFrom
// forms can be repeated: the second call of each leaves the count at 4 and at 3.
TEST_F(PropertyChangeListTest, AddToTwiceWithTheSameHandlerKeepsOneRegistration) {
  TNotifyableChangeOwned<TObserver> d(MakeObserver(FLog, "D"));
  PropertyChangeNotificationAddTo(FSource.get(), d->Handler());
  PropertyChangeNotificationAddTo(FSource.get(), d->Handler());
  EXPECT_EQ(List()->Count(), 4);
  PropertyChangeNotificationRemoveFrom(FSource.get(), d.get());
  PropertyChangeNotificationRemoveFrom(FSource.get(), d.get());
  EXPECT_EQ(List()->Count(), 3);
}

TEST(PropertyChangeNameTest, NameRulesTable) {
  struct TCase {
    const char* Observed;
    const char* Changed;
    bool Exact;
    bool Expected;
  };
  // A star at the end needs at least one more character in its place: "Gain*" has five, so it
  // takes "GainLeft" but not the four of "Gain". The observed names ItemAdded and ItemExtracted
  // accept no wildcard from the changed side, not even "*", though letter case is still ignored.
  // Two patterns do not match each other.
  const TCase cases[] = {
      {"Gain", "Gain", false, true},
      {"Gain", "GAIN", false, true},         // names ignore letter case
      {"Gain", "Gai", false, false},
      {"*", "Anything", false, true},
      {"*", "Anything", true, false},        // exact matching: no wildcard
      {"Gain", "*", false, true},            // a change announced as "*" reaches everyone
      {"Item*", "ItemAdded", false, true},
      {"Item*", "ItemExtracted", false, true},
      {"Item*", "Item", false, false},       // shorter than the pattern with its star
      {"Item*", "itemAdded", false, false},  // prefixes compare with case
      {"ItemAdded", "itemadded", false, true},
      {"ItemAdded", "*", false, false},      // exact-match name
      {"ItemAdded", "Item*", false, false},
      {"itemextracted", "Item*", false, false},
      {"GainLeft", "Gain*", false, true},    // the changed name may carry the star
      {"Gain", "Gain*", false, false},
      {"Ga*", "G*", false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Observed) + " / " + c.Changed);
    EXPECT_EQ(TkyxPersistent::PropertyChangeNameCheck(c.Observed, c.Changed, c.Exact), c.Expected);
  }
}

TEST(PropertyChangeNameTest, InitiatorFormsAndIndexOf) {
  TNotifyableChangeOwned<TSource> source(Create<TSource>());
  TNotifyableChangeOwned<TObserver> other(Create<TObserver>());
  // With an object as first argument the names count only if that object is also the initiator.
  // The forms that take a class ask instead whether the initiator is an instance of it; a null
  // initiator never is, while a null class raises.
  EXPECT_TRUE(source->PropertyChangeNameCheck(source.get(), "Gain", "gain"));
  EXPECT_FALSE(source->PropertyChangeNameCheck(other.get(), "Gain", "gain"));
  EXPECT_TRUE(TkyxPersistent::PropertyChangeNameCheck(TObserver::StaticClass(), other.get(), "Gain", "Gain"));
  EXPECT_FALSE(TkyxPersistent::PropertyChangeNameCheck(TkyxPersistent::StaticClass(), nullptr, "Gain", "Gain"));
  EXPECT_THROW(TkyxPersistent::PropertyChangeNameCheck(TClass(nullptr), other.get(), "G", "G"), EAssertionFailed);
  // One matching name in the list is enough: "X" fails and "Level*" takes "LevelLeft".
  EXPECT_TRUE(TkyxPersistent::PropertyChangeNamesCheck(source.get(), source.get(), {"X", "Level*"}, "LevelLeft"));
  EXPECT_FALSE(TkyxPersistent::PropertyChangeNamesCheck(source.get(), other.get(), {"X", "Level*"}, "LevelLeft"));

  // Positions are found without wildcards.
  EXPECT_EQ(source->PropertyChangeNameIndexOf(source.get(), {"A*", "Ab"}, "Ab"), 1);
  // With wildcards "A*" would not let "Ab" or "Ac" get past position 0. Compared as plain text,
  // ignoring case, "aB" is found at 1 and "Ac" nowhere.
  EXPECT_EQ(source->PropertyChangeNameIndexOf(source.get(), {"A*", "Ab"}, "aB"), 1);
  EXPECT_EQ(source->PropertyChangeNameIndexOf(source.get(), {"A*", "Ab"}, "Ac"), -1);
  EXPECT_EQ(source->PropertyChangeNameIndexOf(other.get(), {"A*", "Ab"}, "Ab"), -1);
  EXPECT_EQ(TkyxPersistent::PropertyChangeNameIndexOfC(TkyxPersistent::StaticClass(), other.get(),
                                                       {"ItemAdded", "ItemExtracted"}, "itemextracted"),
            1);
  EXPECT_EQ(TkyxPersistent::PropertyChangeNameIndexOfC(TkyxPersistent::StaticClass(), nullptr, {"A"}, "A"), -1);
}

// A component that publishes PropertyChanged hears its own changes first.
class TPublishingComponent : public TComponent, public TkyxPublishedPropertyChanged {
public:
  using TComponent::TComponent;
  // What the component hears through its own override, kept apart from the observer's log so that
  // the order of the two can be checked.
  TNotifyableChangeLog Own;
  void PropertyChanged(TObject*, const std::string& APropertyName) override { Own.push_back(APropertyName); }
};

TEST(ComponentChangeTest, PublishedPropertyChangedHearsOwnChangesFirstButNotWhileDestroying) {
  TNotifyableChangeLog log;
  auto* component = Create<TPublishingComponent>(nullptr);
  // The component has no list yet; announcing a change creates the helper child that is looked up
  // by name below.
  PropertyChangedOf(component, "Caption");
  EXPECT_EQ(component->Own, (TNotifyableChangeLog{"Caption"}));
  EXPECT_NE(component->FindComponent("kyxComponentPropertyChangeNotifications"), nullptr);

  TNotifyableChangeOwned<TObserver> observer(MakeObserver(log, "O"));
  // Notes how many changes the component has heard by the time the observer is called. A 2 during
  // "Width" means that "Caption" and "Width" had both reached it before the observer.
  observer->OnCall = [&](TObserver&, const std::string&) { log.push_back("own so far: " + std::to_string(component->Own.size())); };
  PropertyChangeNotificationAddTo(component, observer->Handler());
  PropertyChangedOf(component, "Width");
  EXPECT_EQ(log, (TNotifyableChangeLog{"O:Width", "own so far: 2"}));
  EXPECT_EQ(observer->LastInitiator, component);

  // While the component is being destroyed only its observers hear changes.
  component->Destroying();
  // Passing false asks only for the list that already exists, which is still available during
  // destruction. Passing true, further down, yields null in the same state.
  PropertyChangeNotificationsOf(component, false)->Notify(component, "Late");
  EXPECT_EQ(component->Own, (TNotifyableChangeLog{"Caption", "Width"}));
  EXPECT_EQ(log.back(), "own so far: 2");
  EXPECT_EQ(PropertyChangeNotificationsOf(component, true), nullptr);
  delete component;
}

TEST(ComponentChangeTest, PlainComponentGetsAListWithItselfAsSender) {
  TNotifyableChangeLog log;
  auto* component = Create<TComponent>(nullptr);
  TNotifyableChangeOwned<TObserver> observer(MakeObserver(log, "O"));
  PropertyChangeNotificationAddTo(component, observer->Handler());
  // Component and initiator are passed separately here: the component arrives as sender, not the
  // helper that holds the list, and the observer arrives as its own initiator.
  TkyxPersistent::PropertyChangedC(component, observer.get(), "Left");
  EXPECT_EQ(log, (TNotifyableChangeLog{"O:Left"}));
  EXPECT_EQ(observer->LastSender, component);
  EXPECT_EQ(observer->LastInitiator, observer.get());
  delete component;
  // The registration died with its list; the observer is still fine.
  EXPECT_EQ(observer->FreeNotifications()->Count(), 0);
}

}  // namespace
}  // namespace kyx
