// Notifying object lists: the order and count of "ItemAdded" and
// "ItemExtracted", items that leave by being freed, item references, named
// lists and enumerators.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;

// One heard event: a change (sender, initiator, name) or a free ("<freed>").
struct TListsEvent {
  // The pointers serve as identities. Several tests compare events after the object has been
  // freed, so nothing here may dereference them.
  TObject* Sender;
  TObject* Initiator;
  std::string Name;
  bool operator==(const TListsEvent&) const = default;
};

// Used for failure messages. It prints addresses instead of asking the objects for a name, since
// they may already be gone.
std::ostream& operator<<(std::ostream& AOut, const TListsEvent& AEvent) {
  return AOut << "{" << AEvent.Sender << ", " << AEvent.Initiator << ", " << AEvent.Name << "}";
}

// Hears changes and frees of the objects it observes, in one log.
class TListsRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TListsRecorder, TkyxPersistent)
public:
  // Changes and frees from different objects share this one log, which lets a test check their
  // order relative to each other.
  std::vector<TListsEvent> Events;

  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TListsRecorder::Changed));
  }
  void ObserveFree(TObject* AObject) { FreeNotificationAddTo(AObject, TNotifyEvent::Of(this, &TListsRecorder::Freed)); }
  // The third argument is the object the change is about, for example the item that entered a
  // list; the second is not recorded.
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, AName});
  }
  // A free has no initiator, so nullptr is stored and the marker name sets it apart from a
  // property change.
  void Freed(TObject* Sender) { Events.push_back({Sender, nullptr, "<freed>"}); }
};
KYX_IMPLEMENT_CLASS(TListsRecorder) {}

class TItem : public TkyxPersistent {
  KYX_DECLARE_CLASS(TItem, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TItem) {}

// A sibling of TItem, not a descendant, so a list typed for TItem has to refuse it.
class TOtherItem : public TkyxPersistent {
  KYX_DECLARE_CLASS(TOtherItem, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TOtherItem) {}

// An object without notification lists.
class TPlain : public TObject {};

template <class T>
struct TListsDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
template <class T>
using TObjectListsOwned = std::unique_ptr<T, TListsDeleter<T>>;

const std::string ListsAdded = "ItemAdded";
const std::string ListsExtracted = "ItemExtracted";
const std::string ListsFreed = "<freed>";

class ObjectListTest : public ::testing::Test {
protected:
  // Being a fixture member, the recorder outlives the local lists and items of a test body and can
  // still receive their last notifications.
  TObjectListsOwned<TListsRecorder> Recorder{Create<TListsRecorder>()};
  std::vector<TListsEvent>& Events() { return Recorder->Events; }
};

// --- TkyxObjectList --------------------------------------------------------------

TEST_F(ObjectListTest, ItemsEnteringAndLeavingAreAnnouncedWithTheItemAsInitiator) {
  // The argument false makes the list non-owning, so the items stay with their own pointers and
  // leaving the list does not free them.
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(false)};
  TObjectListsOwned<TItem> a{Create<TItem>()}, b{Create<TItem>()}, c{Create<TItem>()};
  Recorder->Observe(list.get());

  list->Add(a.get());
  list->Insert(0, b.get());
  // The list is b, a at this point, so index 1 replaces a: a is announced as extracted first, then
  // c as added.
  list->SetItems(1, c.get());  // replaces a
  list->Extract(b.get());
  list->Remove(c.get());

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), a.get(), ListsAdded}, TListsEvent{list.get(), b.get(), ListsAdded},
                                    TListsEvent{list.get(), a.get(), ListsExtracted}, TListsEvent{list.get(), c.get(), ListsAdded},
                                    TListsEvent{list.get(), b.get(), ListsExtracted}, TListsEvent{list.get(), c.get(), ListsExtracted}));
  EXPECT_EQ(list->Count(), 0);
}

TEST_F(ObjectListTest, AnItemFreedElsewhereLeavesEveryListThatHoldsIt) {
  TObjectListsOwned<TkyxObjectList> first{Create<TkyxObjectList>(false)};
  TObjectListsOwned<TkyxObjectList> second{Create<TkyxObjectList>(false)};
  // A raw pointer, because the test deletes the item while both lists hold it, and neither list
  // owns it.
  auto* item = Create<TItem>();
  first->Add(item);
  second->Add(item);
  // Observing starts after the adds, so the log holds the departures alone.
  Recorder->Observe(first.get());
  Recorder->Observe(second.get());

  delete item;

  EXPECT_EQ(first->Count(), 0);
  EXPECT_EQ(second->Count(), 0);
  // Which list hears of the free first is not part of the contract, so the order is left open. The
  // item is compared by address after its death.
  EXPECT_THAT(Events(), ::testing::UnorderedElementsAre(TListsEvent{first.get(), item, ListsExtracted},
                                                        TListsEvent{second.get(), item, ListsExtracted}));
}

// Three occurrences minus one extracted leave two, and the free has to announce two departures,
// one per occurrence. Had the extraction ended the free subscription, the list would keep two
// dangling pointers.
TEST_F(ObjectListTest, AnItemListedTwiceLeavesWithAllItsOccurrencesWhenFreed) {
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(false)};
  auto* item = Create<TItem>();
  list->Add(item);
  list->Add(item);
  list->Add(item);
  // One occurrence leaving must not end the watch over the others.
  list->Extract(item);
  Recorder->Observe(list.get());

  delete item;

  EXPECT_EQ(list->Count(), 0);
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), item, ListsExtracted}, TListsEvent{list.get(), item, ListsExtracted}));
}

// The order matters to observers: when "ItemExtracted" arrives the item is still alive and can be
// inspected; the free follows.
TEST_F(ObjectListTest, AnOwningListAnnouncesADeletedItemBeforeFreeingIt) {
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(true)};
  auto* item = Create<TItem>();
  list->Add(item);
  Recorder->Observe(list.get());
  Recorder->ObserveFree(item);

  list->Delete(0);

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), item, ListsExtracted}, TListsEvent{item, nullptr, ListsFreed}));
}

TEST_F(ObjectListTest, ExtractingFromAnOwningListDoesNotFree) {
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(true)};
  // Extract hands the item back to the caller even from an owning list, so this pointer is what
  // frees it in the end.
  TObjectListsOwned<TItem> item{Create<TItem>()};
  list->Add(item.get());
  Recorder->ObserveFree(item.get());

  EXPECT_EQ(list->Extract(item.get()), item.get());
  EXPECT_TRUE(Events().empty());
}

// The exception from the observer reaches the caller, but not before the item has left the list
// and been freed; otherwise an item that is in no list would leak.
TEST_F(ObjectListTest, AHandlerThatRaisesStillLetsAnOwningListFreeTheDeletedItem) {
  struct TRaiser : TkyxPersistent {
    void Changed(TObject*, TObject*, TObject*, const std::string&) { throw EAbort("refused"); }
  };
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(true)};
  auto* item = Create<TItem>();
  list->Add(item);
  TObjectListsOwned<TRaiser> raiser{Create<TRaiser>()};
  // Subscribed after the Add, since this handler raises on any change and would refuse the entry
  // as well.
  PropertyChangeNotificationAddTo(list.get(), TkyxPropertyChangeNotifyEvent::Of(raiser.get(), &TRaiser::Changed));
  Recorder->ObserveFree(item);

  EXPECT_THROW(list->Delete(0), EAbort);
  EXPECT_EQ(list->Count(), 0);
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{item, nullptr, ListsFreed}));
}

// Items go from index 2 down to 0, and each is announced and then freed before the next one is
// touched. The observers of the list itself are told last, when it holds nothing any more.
TEST_F(ObjectListTest, ClearingAndDestroyingAnOwningListAnnounceTheItemsLastFirstThenTellTheListsObservers) {
  // A raw pointer, as the delete below is the step under test.
  auto* list = Create<TkyxObjectList>(true);
  TItem* items[3] = {Create<TItem>(), Create<TItem>(), Create<TItem>()};
  for (TItem* item : items) list->Add(item);
  Recorder->Observe(list);
  Recorder->ObserveFree(list);
  for (TItem* item : items) Recorder->ObserveFree(item);

  delete list;

  EXPECT_THAT(Events(),
              ElementsAre(TListsEvent{list, items[2], ListsExtracted}, TListsEvent{items[2], nullptr, ListsFreed},
                          TListsEvent{list, items[1], ListsExtracted}, TListsEvent{items[1], nullptr, ListsFreed},
                          TListsEvent{list, items[0], ListsExtracted}, TListsEvent{items[0], nullptr, ListsFreed},
                          TListsEvent{list, nullptr, ListsFreed}));
}

TEST_F(ObjectListTest, ItemsWithoutNotificationListsCanBeListed) {
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(true)};
  // TPlain cannot carry a free subscription, so the recorder hears it through the list alone. The
  // owning list frees it in Delete, and the expected events below use its address alone.
  auto* plain = new TPlain();
  Recorder->Observe(list.get());

  list->Add(plain);
  list->Delete(0);

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), plain, ListsAdded}, TListsEvent{list.get(), plain, ListsExtracted}));
}

// Covers a list whose lifetime ends with its scope instead of a delete: its destructor must
// announce and free the items in the same way.
TEST_F(ObjectListTest, ListsOffTheHeapStillAnnounceTheirItemsLeaving) {
  auto* item = Create<TItem>();
  TObject* sender = nullptr;
  {
    TkyxObjectList list(true);
    // The address is kept for the comparison after the block, when the list no longer exists.
    sender = &list;
    list.Add(item);
    // Only changes of the list are observed, not its free, so no "<freed>" event for the list is
    // expected.
    Recorder->Observe(&list);
    Recorder->ObserveFree(item);
  }
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{sender, item, ListsExtracted}, TListsEvent{item, nullptr, ListsFreed}));
}

// --- TkyxPersistentObjectList ------------------------------------------------------

TEST_F(ObjectListTest, APersistentListRelaysItsItemsEnteringAndLeaving) {
  // The sender expected below is this list and not the inner one that holds the items: it passes
  // the inner announcements on under its own identity.
  TObjectListsOwned<TkyxPersistentObjectList> list{Create<TkyxPersistentObjectList>(false)};
  TObjectListsOwned<TItem> a{Create<TItem>()};
  auto* b = Create<TItem>();
  Recorder->Observe(list.get());

  list->Add(a.get());
  list->Add(b);
  delete b;  // freed while listed
  list->Extract(a.get());

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), a.get(), ListsAdded}, TListsEvent{list.get(), b, ListsAdded},
                                    TListsEvent{list.get(), b, ListsExtracted}, TListsEvent{list.get(), a.get(), ListsExtracted}));
}

TEST_F(ObjectListTest, ItemChangesReachAPersistentListOnlyThroughAnOwnersRegistration) {
  TObjectListsOwned<TkyxPersistentObjectList> list{Create<TkyxPersistentObjectList>(true)};
  auto* item = Create<TItem>();
  list->Add(item);
  Recorder->Observe(list.get());

  // Being listed does not subscribe the list to changes of the item, so this one reaches nobody.
  item->PropertyChanged("Gain");
  EXPECT_TRUE(Events().empty());

  // With its PropertyChangeNotify registered on the item, the list passes the change on: the
  // sender becomes the list, while the item stays the initiator.
  PropertyChangeNotificationAddTo(item,
                                  TkyxPropertyChangeNotifyEvent::Of(list.get(), &TkyxPersistent::PropertyChangeNotify));
  item->PropertyChanged("Gain");
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list.get(), item, "Gain"}));
}

// Each case adds a third item to a list of two, so Expected is 2 for an append and otherwise the
// requested Position. A Position of -1 stands for no request.
struct TAddCase {
  int32_t Position;
  TkyxPersistentObjectState State;
  int32_t Expected;
};

void PrintTo(const TAddCase& ACase, std::ostream* AOut) {
  *AOut << "position " << ACase.Position << " state " << static_cast<int>(ACase.State);
}

class PersistentListAddTest : public ::testing::TestWithParam<TAddCase> {};

TEST_P(PersistentListAddTest, TheItemBeingAddedPositionPlacesTheNewItem) {
  const TAddCase& c = GetParam();
  TObjectListsOwned<TkyxPersistentObjectList> list{Create<TkyxPersistentObjectList>(true)};
  // These two go in before the position and state are set, so they are appended in each case.
  list->Add(Create<TItem>());
  list->Add(Create<TItem>());
  list->ItemBeingAdded_PositionSet(c.Position);
  // While loading or assigning, the requested position is ignored and the item is appended:
  // position 0 gives index 2. In the saving state the position still counts, so 0 gives 0.
  list->StateSet(c.State);
  auto* item = Create<TItem>();

  EXPECT_EQ(list->Add(item), c.Expected);
  EXPECT_EQ(list->IndexOf(item), c.Expected);
  // Puts the list back in its normal state before the owning pointer destroys it.
  list->StateSet(kyxposReady);
}

INSTANTIATE_TEST_SUITE_P(Cases, PersistentListAddTest,
                         ::testing::Values(TAddCase{-1, kyxposReady, 2}, TAddCase{0, kyxposReady, 0},
                                           TAddCase{1, kyxposReady, 1}, TAddCase{2, kyxposReady, 2},
                                           TAddCase{0, kyxposLoading, 2}, TAddCase{0, kyxposAssigning, 2},
                                           TAddCase{0, kyxposSaving, 0}));

// Creation through a class reference passes no ownership argument, so this fixes the default: the
// list owns its items.
TEST_F(ObjectListTest, ListsMadeThroughTheirClassOwnTheirItems) {
  for (TClass listClass : {TkyxPersistentObjectList::StaticClass(), TkyxNamedObjectList::StaticClass()}) {
    // The cast is valid because both classes in the loop are TkyxPersistentObjectList or derive
    // from it; a class added to the loop has to do the same.
    TObjectListsOwned<TkyxPersistentObjectList> list{static_cast<TkyxPersistentObjectList*>(listClass->Create())};
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(list->ItemsGet()->OwnsObjects()) << listClass->Name();
    EXPECT_EQ(list->State(), kyxposReady);
  }
}

// Unlike TkyxObjectList, which accepts the same item several times, a persistent list holds an
// item once. The refused second Add leaves the first entry in place.
TEST_F(ObjectListTest, AddingAnItemTwiceToAPersistentListIsAnAssertionFailure) {
  TObjectListsOwned<TkyxPersistentObjectList> list{Create<TkyxPersistentObjectList>(true)};
  auto* item = Create<TItem>();
  list->Add(item);
  EXPECT_THROW(list->Add(item), EAssertionFailed);
  EXPECT_EQ(list->Count(), 1);
}

TEST_F(ObjectListTest, DestroyingAPersistentListAnnouncesItsItemsWhileItIsAlreadyDestroying) {
  auto* list = Create<TkyxPersistentObjectList>(true);
  TItem* a = Create<TItem>();
  TItem* b = Create<TItem>();
  list->Add(a);
  list->Add(b);

  // What an observer sees of the list while it goes: no inner list any more.
  struct TProbe : TkyxPersistent {
    std::vector<std::string> Seen;
    // Runs while the list is being destroyed and tries the calls an observer might make. Both
    // exceptions are caught here, because one leaving the handler would travel into the
    // destructor.
    void Changed(TObject* ASender, TObject*, TObject*, const std::string& AName) {
      auto* l = static_cast<TkyxPersistentObjectList*>(ASender);
      // Count has to answer 0 instead of failing when the inner list is gone, even though items
      // are still being announced.
      Seen.push_back(AName + (l->State() == kyxposDestroying ? " destroying" : " ready") + " count " +
                     std::to_string(l->Count()));
      try {
        l->ItemGet(0);
      } catch (const EListError& e) {
        Seen.push_back(e.Message());
      }
      // ItemGet and Delete both raise EListError in this state but with different texts, so each
      // is caught and recorded separately.
      try {
        l->Delete(0);
      } catch (const EListError& e) {
        Seen.push_back(e.Message());
      }
    }
  };
  TObjectListsOwned<TProbe> probe{Create<TProbe>()};
  PropertyChangeNotificationAddTo(list, TkyxPropertyChangeNotifyEvent::Of(probe.get(), &TProbe::Changed));
  Recorder->Observe(list);

  delete list;

  // The last item leaves first, as with the plain list.
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{list, b, ListsExtracted}, TListsEvent{list, a, ListsExtracted}));
  // Two departing items with three entries each: the state and count, the ItemGet message and the
  // Delete message.
  ASSERT_EQ(probe->Seen.size(), 6u);
  EXPECT_EQ(probe->Seen[0], "ItemExtracted destroying count 0");
  EXPECT_EQ(probe->Seen[1], "List Index out of bounds: 0");
  EXPECT_EQ(probe->Seen[2], "TkyxPersistentObjectList.Delete(0): list index out of bounds");
}

TEST_F(ObjectListTest, TheTypedListChecksItsItemsClasses) {
  TObjectListsOwned<TkyxPersistentObjectListT<TItem>> list{Create<TkyxPersistentObjectListT<TItem>>(true)};
  // Owned by the test, since the list refuses the object and so never takes it over.
  TObjectListsOwned<TOtherItem> other{Create<TOtherItem>()};

  EXPECT_THROW(list->AddObject(other.get()), EAssertionFailed);
  EXPECT_THROW(list->IndexOfObject(other.get()), EAssertionFailed);
  // A null object passes the class check and is simply not found; the assertion is for objects of
  // a wrong class.
  EXPECT_EQ(list->IndexOfObject(nullptr), -1);
  EXPECT_EQ(list->Count(), 0);
}

TEST_F(ObjectListTest, TheTypedListAddsMergesAndEnumerates) {
  TObjectListsOwned<TkyxPersistentObjectListT<TItem>> list{Create<TkyxPersistentObjectListT<TItem>>(true)};
  TItem* a = Create<TItem>();
  TItem* b = Create<TItem>();
  TItem* c = Create<TItem>();
  TItem* pending = a;

  // Clears the variable once the list has the item, so the caller is not left with a second
  // pointer that looks like ownership.
  EXPECT_EQ(list->AddAndNil(pending), 0);
  EXPECT_EQ(pending, nullptr);
  // Merge skips what is already listed. From b, a, c, b it takes b and c: a is in the list, and
  // the second b is by then too. The result is a, b, c, so the next new item gets index 3.
  list->Merge({b, a, c, b});
  EXPECT_EQ(list->AddNew([] { return Create<TItem>(); }), 3);
  EXPECT_TRUE(list->Contains(c));

  std::vector<TItem*> seen;
  for (TItem* item : *list) seen.push_back(item);
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0], a);
  EXPECT_EQ(seen[1], b);
  EXPECT_EQ(seen[2], c);
  EXPECT_EQ(seen[3], list->ItemTGet(3));

  // MoveNext has to be called before the first item; four calls succeed, and further calls keep
  // returning false instead of failing or starting over.
  auto e = list->GetEnumerator();
  int32_t n = 0;
  while (e.MoveNext()) ++n;
  EXPECT_EQ(n, 4);
  EXPECT_FALSE(e.MoveNext());
}

TEST_F(ObjectListTest, AddNewFreesANewItemThatCannotBeAddedButNeverAListedOne) {
  TObjectListsOwned<TkyxPersistentObjectListT<TItem>> list{Create<TkyxPersistentObjectListT<TItem>>(true)};
  TItem* listed = Create<TItem>();
  list->Add(listed);
  Recorder->ObserveFree(listed);

  // The factory returns an item the list already holds, so the add fails its assertion. Freeing
  // the item here, as is done with a new one, would destroy a live entry.
  EXPECT_THROW(list->AddNew([listed] { return listed; }), EAssertionFailed);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_TRUE(Events().empty());

  // An observer refuses the new item after it got in: it is freed, and so
  // leaves the list again.
  struct TRefuser : TkyxPersistent {
    void Changed(TObject*, TObject*, TObject*, const std::string& AName) {
      // Refuses the entry alone. Raising on "ItemExtracted" too would interfere with the removal
      // that follows when the new item is freed.
      if (AName == "ItemAdded") throw EAbort("refused");
    }
  };
  TObjectListsOwned<TRefuser> refuser{Create<TRefuser>()};
  PropertyChangeNotificationAddTo(list.get(), TkyxPropertyChangeNotifyEvent::Of(refuser.get(), &TRefuser::Changed));
  TItem* fresh = nullptr;
  // The item is in the list when the observer raises. AddNew frees it, the free takes it out of
  // the list, and the count is back to 1.
  EXPECT_THROW(list->AddNew([&] { return fresh = Create<TItem>(); }), EAbort);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_EQ(list->ItemTGet(0), listed);
}

// --- Item references -----------------------------------------------------------------

class ItemReferenceTest : public ObjectListTest {
protected:
  // Member order matters: A and B are initialised by AddItem, which uses List, and Ref is created
  // from List. Declaring List later would use it before it exists.
  TObjectListsOwned<TkyxPersistentObjectListT<TItem>> List{Create<TkyxPersistentObjectListT<TItem>>(true)};
  // A gets index 0 and B index 1; the tests rely on these as the ids.
  TItem* A = AddItem();
  TItem* B = AddItem();
  TObjectListsOwned<TkyxPersistentObjectListT<TItem>::_tItemReference> Ref{List->ItemReferenceCreate()};

  TItem* AddItem() {
    TItem* item = Create<TItem>();
    List->Add(item);
    return item;
  }
};

TEST_F(ItemReferenceTest, SettingTheItemAnnouncesValidityThenInstance) {
  Recorder->Observe(Ref.get());
  EXPECT_FALSE(Ref->IsValid());
  // An Id of -1 marks an empty reference.
  EXPECT_EQ(Ref->Id(), -1);

  // From empty to B both validity and instance change, so two events follow. Setting B again gives
  // none, and going from B to A gives "Instance" alone, as the reference was valid before and
  // after.
  Ref->InstanceSet(B);
  Ref->InstanceSet(B);  // the same: nothing
  Ref->InstanceSet(A);

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{Ref.get(), Ref.get(), "IsValid"}, TListsEvent{Ref.get(), Ref.get(), "Instance"},
                                    TListsEvent{Ref.get(), Ref.get(), "Instance"}));
  EXPECT_EQ(Ref->Instance(), A);
  EXPECT_EQ(Ref->Id(), 0);
  // The published property must agree with the direct getter.
  EXPECT_EQ(GetOrdProp(Ref.get(), "Id"), 0);
}

TEST_F(ItemReferenceTest, TheIdSelectsAndClears) {
  SetOrdProp(Ref.get(), "Id", 1);
  EXPECT_EQ(Ref->Instance(), B);
  // The list has indexes 0 and 1, so 2 is out of range. The reference is left on B, not cleared.
  EXPECT_THROW(Ref->IdSet(2), EListError);
  EXPECT_EQ(Ref->Instance(), B);
  // -1 is the one value outside the index range that is accepted, and it clears the reference.
  // After that Instance() raises instead of returning null, so callers check IsValid first.
  Ref->IdSet(-1);
  EXPECT_FALSE(Ref->IsValid());
  EXPECT_THROW(Ref->Instance(), EAssertionFailed);
}

TEST_F(ItemReferenceTest, AnItemExtractedFromTheListInvalidatesTheReference) {
  Ref->InstanceSet(B);
  Recorder->Observe(Ref.get());

  // Extract does not free, so the item needs a new owner here. The test thus shows that leaving
  // the list is enough to empty the reference, even with the item still alive.
  TObjectListsOwned<TItem> extracted{static_cast<TItem*>(List->Extract(B))};

  EXPECT_THAT(Events(), ElementsAre(TListsEvent{Ref.get(), Ref.get(), "IsValid"}, TListsEvent{Ref.get(), Ref.get(), "Instance"}));
  EXPECT_FALSE(Ref->IsValid());
  EXPECT_EQ(Ref->Id(), -1);

  // Another item leaving is no concern of the reference.
  TItem* c = AddItem();
  Ref->InstanceSet(A);
  Events().clear();
  // The list is A, c after B has left, and the reference points to A. Deleting c must therefore
  // announce nothing.
  List->Delete(List->IndexOf(c));
  EXPECT_TRUE(Events().empty());
  EXPECT_EQ(Ref->Instance(), A);
}

TEST_F(ItemReferenceTest, AnItemFreedOrAListFreedLeavesAnEmptyReference) {
  Ref->InstanceSet(B);
  Recorder->Observe(Ref.get());
  // The item is freed directly, not through the list; the reference still ends up empty and
  // announces validity and instance.
  delete B;
  EXPECT_FALSE(Ref->IsValid());
  EXPECT_EQ(Events().size(), 2u);

  Ref->InstanceSet(A);
  Events().clear();
  // The reference outlives its list, so it has to drop its pointer to the list, which the List()
  // check below confirms.
  List.reset();
  EXPECT_FALSE(Ref->IsValid());
  EXPECT_EQ(Ref->List(), nullptr);
  // The item left first (one announcement pair), then the list went (a second one).
  EXPECT_THAT(Events(), ElementsAre(TListsEvent{Ref.get(), Ref.get(), "IsValid"}, TListsEvent{Ref.get(), Ref.get(), "Instance"},
                                    TListsEvent{Ref.get(), Ref.get(), "Instance"}, TListsEvent{Ref.get(), Ref.get(), "IsValid"}));
}

// --- Named lists ----------------------------------------------------------------------

class NamedListTest : public ObjectListTest {
protected:
  TObjectListsOwned<TkyxNamedObjectList> List{Create<TkyxNamedObjectList>()};
  // AddNew with a name alone needs a class to create, and this default supplies it.
  NamedListTest() { List->ItemClassDefaultSet(TkyxNamedPersistent::StaticClass()); }
};

TEST_F(NamedListTest, NamesAreFoundWithoutRegardToLetterCase) {
  TkyxNamedPersistent* speaker = List->AddNew("Speaker");

  EXPECT_EQ(List->ByNameGet("speaker"), speaker);
  EXPECT_EQ(List->IndexOf("SPEAKER"), 0);
  // Force returns the existing item when the name is found, again ignoring case, instead of
  // creating a second one.
  EXPECT_EQ(List->Force("sPeAkEr"), speaker);
  // A missing name gives -1 from IndexOf but an exception from ByNameGet, so use IndexOf to test
  // for presence.
  EXPECT_EQ(List->IndexOf("Microphone"), -1);
  EXPECT_THROW(List->ByNameGet("Microphone"), EStringListError);
}

TEST_F(NamedListTest, ANameThatIsTakenIsRefusedAndTheNewItemFreed) {
  List->AddNew("Speaker");
  Recorder->Observe(List.get());

  // The names differ in case alone, which still counts as taken. The item was already created by
  // then, so it has to be freed again.
  EXPECT_THROW(List->AddNew("speaker"), EStringListError);

  EXPECT_EQ(List->Count(), 1);
  // The name is taken before the entry is relayed, so observers only hear
  // the refused item leave again.
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].Name, ListsExtracted);
  // The initiator is not the item still held, so it was the refused one that left.
  EXPECT_NE(Events()[0].Initiator, List->ItemGet(0));
}

TEST_F(NamedListTest, ARenamedItemIsFoundUnderItsNewNameOnly) {
  TkyxNamedPersistent* item = List->AddNew("Left");

  // The list hears the name change from the item and moves its entry; nothing is called on the
  // list itself.
  item->NameSet("Right");

  EXPECT_EQ(List->IndexOf("Left"), -1);
  EXPECT_THROW(List->ByNameGet("Left"), EStringListError);
  EXPECT_EQ(List->ByNameGet("right"), item);
  // The old name is free for another item.
  EXPECT_NE(List->AddNew("Left"), item);
}

TEST_F(NamedListTest, ARenameToANameAnotherItemHoldsIsUndone) {
  TkyxNamedPersistent* left = List->AddNew("Left");
  TkyxNamedPersistent* right = List->AddNew("Right");
  std::vector<std::string> heard;
  struct TListener : TkyxPersistent {
    std::vector<std::string>* Heard;
    void Changed(TObject* ASender, TObject*, TObject*, const std::string&) {
      // Records the name the item has at that moment, not the property name, so a visible "LEFT"
      // would show up in the log.
      Heard->push_back(static_cast<TkyxNamedPersistent*>(ASender)->Name());
    }
  };
  TObjectListsOwned<TListener> listener{Create<TListener>()};
  listener->Heard = &heard;
  // Subscribed after the item joined the list, so the handler of the list comes first and can stop
  // the rename before this listener hears it.
  PropertyChangeNotificationAddTo(right, TkyxPropertyChangeNotifyEvent::Of(listener.get(), &TListener::Changed));

  // "LEFT" collides with "Left" because case is ignored. The list raises, the item takes its old
  // name back, and the exception reaches the caller.
  EXPECT_THROW(right->NameSet("LEFT"), EStringListError);

  EXPECT_EQ(right->Name(), "Right");
  EXPECT_EQ(List->ByNameGet("Right"), right);
  EXPECT_EQ(List->ByNameGet("Left"), left);
  // The list refused the rename before later observers heard it; they only
  // hear the old name announced again.
  EXPECT_THAT(heard, ElementsAre("Right"));
}

TEST_F(NamedListTest, ItemsLeavingTakeTheirNamesAlong) {
  TkyxNamedPersistent* a = List->AddNew("A");
  List->AddNew("B");
  TObjectListsOwned<TkyxNamedPersistent> extracted{static_cast<TkyxNamedPersistent*>(List->Extract(a))};
  // Covers the second way out: "A" was extracted and lives on, while "B" is freed while still
  // listed. Both names must be gone.
  delete List->ByNameGet("B");

  EXPECT_EQ(List->Count(), 0);
  EXPECT_EQ(List->IndexOf("A"), -1);
  EXPECT_EQ(List->IndexOf("B"), -1);
  // An item that has left is not followed any more.
  extracted->NameSet("C");
  EXPECT_EQ(List->IndexOf("C"), -1);
}

TEST_F(NamedListTest, AVariantSelectsByPositionOnlyWhenItIsANarrowInteger) {
  // The names are the opposite of the positions, so the result tells which rule applied. An
  // int32_t 0 selects position 0, the item "1". An int64_t 0 is looked up as the name "0", which
  // is at position 1. The double 1.0 is also turned into text and finds "1".
  TkyxNamedPersistent* one = List->AddNew("1");   // position 0
  TkyxNamedPersistent* zero = List->AddNew("0");  // position 1
  struct TCase {
    Variant Index;
    TObject* Expected;
  };
  const TCase cases[] = {
      {Variant(int32_t(0)), one},  {Variant(uint8_t(1)), zero},   {Variant(int8_t(0)), one},
      {Variant(int16_t(1)), zero}, {Variant(uint16_t(0)), one},   {Variant(uint32_t(1)), zero},
      {Variant(int64_t(0)), zero}, {Variant(std::string("1")), one}, {Variant(1.0), one},
  };
  // The variant type is printed on failure, because the nine cases have no titles.
  for (const TCase& c : cases) EXPECT_EQ(List->ItemGet(c.Index), c.Expected) << VarType(c.Index);
}

TEST_F(NamedListTest, NamesEnumCopiesTheNamesWithTheirItems) {
  TkyxNamedPersistent* b = List->AddNew("b");
  TkyxNamedPersistent* a = List->AddNew("a");
  TStringList names;

  List->NamesEnum(&names);

  // The items were added as b, a but come out as a, b: the names are delivered in sorted order,
  // each with its own item.
  ASSERT_EQ(names.Count(), 2);
  EXPECT_EQ(names.Strings(0), "a");
  EXPECT_EQ(names.Objects(0), a);
  EXPECT_EQ(names.Strings(1), "b");
  EXPECT_EQ(names.Objects(1), b);
}

TEST_F(NamedListTest, AnItemNameHandlerNamesTheItems) {
  struct TNamer : TkyxPersistent {
    std::string Name(TObject*) { return "name"; }
    std::string Other(TObject*) { return "other"; }
  };
  TObjectListsOwned<TNamer> namer{Create<TNamer>()};
  TObjectListsOwned<TkyxNamedObjectList> list{Create<TkyxNamedObjectList>(true)};
  // The handler is set while the list is empty, so the first item is already named through it.
  // TItem brings no name of its own.
  list->OnItemNameSet(TkyxNamedObjectList_OnItemName::Of(namer.get(), &TNamer::Other));
  list->Add(Create<TItem>());

  EXPECT_EQ(list->ItemNameGet(list->ItemGet(0)), "other");
  EXPECT_EQ(list->IndexOf("OTHER"), 0);
  // By now an item is filed under a name from the first handler. A different handler would make
  // that name wrong, so the change is refused.
  EXPECT_THROW(list->OnItemNameSet(TkyxNamedObjectList_OnItemName::Of(namer.get(), &TNamer::Name)), EAssertionFailed);
}

TEST_F(NamedListTest, ItemsNamedByAHandlerAreFollowedWhenTheirNameChanges) {
  // The name comes from another property of the item.
  struct TLabelled : TItem {
    std::string Label;
    // Goes through PropertyUpdate, so the change is announced and the list can learn of it.
    void LabelSet(const std::string& AValue) { PropertyUpdate("Label", Label, AValue); }
  };
  struct TNamer : TkyxPersistent {
    // The cast is unchecked, so this list must hold nothing but TLabelled items.
    std::string Name(TObject* AItem) { return static_cast<TLabelled*>(AItem)->Label; }
  };
  TObjectListsOwned<TNamer> namer{Create<TNamer>()};
  TObjectListsOwned<TkyxNamedObjectList> list{Create<TkyxNamedObjectList>(true)};
  list->OnItemNameSet(TkyxNamedObjectList_OnItemName::Of(namer.get(), &TNamer::Name));
  auto* item = Create<TLabelled>();
  // Assigned directly, as nobody listens yet; the list asks for the name when the item is added.
  item->Label = "Input";
  list->Add(item);

  // The announced property is "Label", not a name, yet the list asks the handler again and files
  // the item under "Output".
  item->LabelSet("Output");

  EXPECT_EQ(list->IndexOf("Input"), -1);
  EXPECT_EQ(list->ByNameGet("output"), item);
}

TEST_F(NamedListTest, ForceChecksTheClassOfAnExistingItem) {
  List->AddNew("Speaker");
  // An existing item of the wrong class is refused instead of being returned or replaced.
  EXPECT_THROW(List->Force("Speaker", TItem::StaticClass()), EAssertionFailed);
  // Here the name is free and the class itself is the problem: TItem does not fit this list. The
  // count below shows that nothing was left behind.
  EXPECT_THROW(List->AddNew("Other", TItem::StaticClass()), EAssertionFailed);
  EXPECT_EQ(List->Count(), 1);
}

// --- Enumerators ----------------------------------------------------------------------

TEST(EnumObjectsTest, TheEmptyEnumeratorIsSharedAndEmpty) {
  IRef<IkyxEnumObjects> empty = TkyxEnumObjects_Empty::Instance();
  // Both calls must give the same object, so an empty enumeration needs no new instance.
  EXPECT_EQ(empty, TkyxEnumObjects_Empty::Instance());
  EXPECT_EQ(empty->CountGet(), 0);
  EXPECT_EQ(empty->IndexOf(nullptr), -1);
  try {
    empty->ItemGet(0);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Enum is empty");
  }
}

TEST_F(ObjectListTest, AnEnumeratorOutlivesItsListAndAnnouncesItsLoss) {
  auto* list = Create<TkyxObjectList>(true);
  TItem* item = Create<TItem>();
  list->Add(item);
  // The interface reference keeps the enumerator alive independently of the list, so it has to
  // notice when the list is freed.
  IRef<IkyxEnumObjects> items = TkyxEnumObjects_ObjectList::CoCreate(list);
  IRef<IkyxNotifyable> notifying = items.As<IkyxNotifyable>();
  ASSERT_TRUE(notifying);
  EXPECT_EQ(notifying->StateGet(), kyxposReady);
  // The recorder subscribes to a TObject, and the interface is not one, so the cast crosses over
  // to the object that implements it.
  Recorder->Observe(dynamic_cast<TObject*>(notifying.get()));
  EXPECT_EQ(items->CountGet(), 1);
  EXPECT_EQ(items->ItemGet(0), item);
  EXPECT_EQ(items->IndexOf(item), 0);

  delete list;

  // After the loss the enumerator behaves as an empty one: no items, nothing found, and an
  // exception on access instead of a read from the freed list.
  EXPECT_EQ(items->CountGet(), 0);
  EXPECT_EQ(items->IndexOf(item), -1);
  EXPECT_THROW(items->ItemGet(0), EListError);
  ASSERT_EQ(Events().size(), 1u);
  // The loss of the whole content is announced as one change named "*", not as a departure per
  // item.
  EXPECT_EQ(Events()[0].Name, "*");
}

// A reference-counted controller that is notifying.
class TController : public TInterfacedObject, public IkyxNotifyable {
public:
  // The member initialisers have set both list pointers to null before this body runs, so Setup
  // starts from defined values.
  TController() { FImpl = TkyxNotifyableImpl::Setup(this, FChanges, FFrees); }
  // The controller owns the two notification lists and the implementation object, and frees them
  // here.
  ~TController() override {
    delete FChanges;
    delete FFrees;
    delete FImpl;
  }
  // Both bases declare the counting methods, so they are forwarded to the one counter in
  // TInterfacedObject. References through either base then keep the same object alive.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  TkyxPropertyChangeNotifications* ChangeNotificationsGet() override { return FImpl->ChangeNotificationsGet(); }
  TkyxFreeNotifications* FreeNotificationsGet() override { return FImpl->FreeNotificationsGet(); }
  TkyxPersistentObjectState StateGet() override { return kyxposReady; }
  bool IsSourceOfNotification(TObject* AInitiator, const TkyxPropertyNames& ANames, const std::string& AName,
                              bool AExact) override {
    return FImpl->IsSourceOfNotification(AInitiator, ANames, AName, AExact);
  }

private:
  TkyxNotifyableImpl* FImpl;
  TkyxPropertyChangeNotifications* FChanges = nullptr;
  TkyxFreeNotifications* FFrees = nullptr;
};

TEST_F(ObjectListTest, AContainedEnumeratorCountsOnItsControllerAndGoesWithItsLastReference) {
  TObjectListsOwned<TkyxObjectList> list{Create<TkyxObjectList>(true)};
  IRef<TController> controller(new TController());
  // Later counts are compared with this one, so the test does not depend on the number the
  // controller starts with.
  const int32_t before = controller->RefCount();
  {
    IRef<IkyxEnumObjects> items = TkyxEnumObjects_ObjectList::CoCreateContained(controller.get(), list.get());
    // A contained enumerator holds no separate count toward its controller: taking a reference to
    // it raises the count of the controller by one, and a copy raises it again.
    EXPECT_EQ(controller->RefCount(), before + 1);
    IRef<IkyxEnumObjects> second = items;
    EXPECT_EQ(controller->RefCount(), before + 2);
    // The implementation object behind it: it goes with the contained object.
    Recorder->ObserveFree(items.As<IkyxNotifyable>()->FreeNotificationsGet()->Owner());
    // The list was created empty, so 0 is the correct count here and not a sign of a lost list.
    EXPECT_EQ(items->CountGet(), 0);
  }
  // Leaving the block drops both references. The controller is back at its earlier count and stays
  // alive, while the enumerator is freed exactly once.
  EXPECT_EQ(controller->RefCount(), before);
  ASSERT_EQ(Events().size(), 1u);
  EXPECT_EQ(Events()[0].Name, ListsFreed);
}

}  // namespace
}  // namespace kyx
