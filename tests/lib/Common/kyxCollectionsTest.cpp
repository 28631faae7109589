// Notifying collections: items entering, leaving and moving, relayed item
// changes with their initiator, destruction order, typed access and Match.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Collections.h"

namespace kyx {
namespace {

using ::testing::ElementsAre;

// One recorded notification. Objects are compared and printed by address only, so an event can
// still be checked after its sender or initiator has been destroyed.
struct TCollectionsEvent {
  TObject* Sender;
  TObject* Initiator;
  std::string Name;
  bool operator==(const TCollectionsEvent&) const = default;
};

std::ostream& operator<<(std::ostream& AOut, const TCollectionsEvent& AEvent) {
  return AOut << "{" << AEvent.Sender << ", " << AEvent.Initiator << ", " << AEvent.Name << "}";
}

// Puts property changes and free notices into one list, so that a test can check their order
// relative to each other.
class TRecorder : public TkyxPersistent {
  KYX_DECLARE_CLASS(TRecorder, TkyxPersistent)
public:
  std::vector<TCollectionsEvent> Events;
  void Observe(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &TRecorder::Changed));
  }
  void ObserveFree(TObject* AObject) { FreeNotificationAddTo(AObject, TNotifyEvent::Of(this, &TRecorder::Freed)); }
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    Events.push_back({ASender, AInitiator, AName});
  }
  void Freed(TObject* Sender) { Events.push_back({Sender, nullptr, "<freed>"}); }
};
KYX_IMPLEMENT_CLASS(TRecorder) {}

class TReadOut : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TReadOut, TkyxCollectionItem)
public:
  int32_t Digits() const { return FDigits; }
  void DigitsSet(int32_t AValue) { TkyxPersistent::PropertyUpdateTC<int32_t>(this, "Digits", FDigits, AValue); }

private:
  int32_t FDigits = 0;
};
KYX_IMPLEMENT_CLASS(TReadOut) {}

// Adds nothing to its base; it gives the Match test an item whose class differs though it derives
// from the collection's item class.
class TWideReadOut : public TReadOut {
  KYX_DECLARE_CLASS(TWideReadOut, TReadOut)
};
KYX_IMPLEMENT_CLASS(TWideReadOut) {}

// A sub-object whose changes an item relays as its own.
class TCollectionsPart : public TkyxPersistent {
  KYX_DECLARE_CLASS(TCollectionsPart, TkyxPersistent)
};
KYX_IMPLEMENT_CLASS(TCollectionsPart) {}

template <class T>
struct TDeleter {
  void operator()(T* AObject) const { delete AObject; }
};
template <class T>
using TCollectionsOwned = std::unique_ptr<T, TDeleter<T>>;

const std::string Added = "ItemAdded";
const std::string Extracted = "ItemExtracted";
const std::string Freed = "<freed>";

class CollectionTest : public ::testing::Test {
protected:
  // As a fixture member it outlives the collections that tests declare locally, whose destructors
  // still announce their items to it.
  TCollectionsOwned<TRecorder> Recorder{Create<TRecorder>()};
  std::vector<TCollectionsEvent>& Events() { return Recorder->Events; }
};

TEST_F(CollectionTest, ItemsAddedAndTheirChangesAreAnnouncedOnTheCollection) {
  TkyxCollectionT<TReadOut> readOuts;
  Recorder->Observe(&readOuts);

  TReadOut* first = readOuts.Add();
  // The callback runs once the item is already in the collection: its "Digits" event comes after
  // its "ItemAdded" event.
  TReadOut* second = readOuts.AddInit([](TReadOut* AItem) { AItem->DigitsSet(3); });
  first->DigitsSet(2);
  first->DigitsSet(2);  // unchanged: nothing

  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{&readOuts, first, Added}, TCollectionsEvent{&readOuts, second, Added},
                                    TCollectionsEvent{&readOuts, second, "Digits"}, TCollectionsEvent{&readOuts, first, "Digits"}));
}

TEST_F(CollectionTest, ChangesRelayedThroughAnItemKeepTheirInitiator) {
  TkyxCollectionT<TReadOut> readOuts;
  TReadOut* item = readOuts.Add();
  TCollectionsOwned<TCollectionsPart> part{Create<TCollectionsPart>()};
  // Chains the part to the item, which in turn relays to its collection. At the end the sender is
  // the collection, while the initiator is still the part where the change began.
  PropertyChangeNotificationAddTo(part.get(),
                                  TkyxPropertyChangeNotifyEvent::Of(item, &TkyxCollectionItem::PropertyChangeNotify));
  Recorder->Observe(&readOuts);

  part->PropertyChanged("Unit");

  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{&readOuts, part.get(), "Unit"}));
}

TEST_F(CollectionTest, MovingAnItemAnnouncesItOnBothCollectionsAndMovesTheRelay) {
  TkyxCollectionT<TReadOut> from, to;
  // Added before the recorder observes the collection, so this entry isn't among the expected
  // events.
  TReadOut* item = from.Add();
  Recorder->Observe(&from);
  Recorder->Observe(&to);

  // The item leaves the old collection before it enters the new one, and its later changes are
  // heard only on the new one.
  item->SetCollection(&to);
  item->SetCollection(&to);  // the same: nothing
  item->DigitsSet(4);

  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{&from, item, Extracted}, TCollectionsEvent{&to, item, Added},
                                    TCollectionsEvent{&to, item, "Digits"}));
  EXPECT_EQ(from.Count(), 0);
  EXPECT_EQ(to.ItemGet(0), item);
}

TEST_F(CollectionTest, DeletingOrFreeingAnItemAnnouncesItsLeaveBeforeItsObserversHearItIsFreed) {
  TkyxCollectionT<TReadOut> readOuts;
  TReadOut* a = readOuts.Add();
  TReadOut* b = readOuts.Add();
  Recorder->Observe(&readOuts);
  Recorder->ObserveFree(a);
  Recorder->ObserveFree(b);

  readOuts.Delete(0);
  // Deleting the item directly must also take it out of its collection, or the collection would
  // keep a dangling pointer; the count of 0 below covers both ways.
  delete b;

  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{&readOuts, a, Extracted}, TCollectionsEvent{a, nullptr, Freed},
                                    TCollectionsEvent{&readOuts, b, Extracted}, TCollectionsEvent{b, nullptr, Freed}));
  EXPECT_EQ(readOuts.Count(), 0);
}

TEST_F(CollectionTest, FreeingACollectionAnnouncesEveryItemBeforeItsObserversAreTold) {
  auto* readOuts = Create<TkyxCollectionT<TReadOut>>();
  TReadOut* a = readOuts->Add();
  TReadOut* b = readOuts->Add();
  Recorder->Observe(readOuts);
  Recorder->ObserveFree(readOuts);

  delete readOuts;

  // Items leave from the last to the first, and the collection's own free notice comes after them.
  // The deleted pointers serve only as addresses here.
  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{readOuts, b, Extracted}, TCollectionsEvent{readOuts, a, Extracted},
                                    TCollectionsEvent{readOuts, nullptr, Freed}));
}

TEST_F(CollectionTest, ACollectionOffTheHeapAnnouncesItsItemsAsWell) {
  TObject* sender = nullptr;
  // Both addresses are kept outside the block because the collection and its item are gone when
  // the events are compared.
  TObject* item = nullptr;
  {
    TkyxCollectionT<TReadOut> readOuts;
    sender = &readOuts;
    item = readOuts.Add();
    Recorder->Observe(&readOuts);
  }
  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{sender, item, Extracted}));
}

TEST_F(CollectionTest, AnItemNeedsANotifyingCollection) {
  TCollection plain(TReadOut::StaticClass());
  // The item's class refuses a plain TCollection as its home, and the count below shows that the
  // failed item isn't left in the list.
  EXPECT_THROW(plain.Add(), EInvalidCast);
  EXPECT_EQ(plain.Count(), 0);

  TCollectionsOwned<TReadOut> loose{Create<TReadOut>()};
  // Here the object already exists, and its Create method is called with no collection to join,
  // which it refuses.
  EXPECT_THROW(loose->Create(nullptr), EkyxDestroyInProgress);
}

TEST_F(CollectionTest, TheCollectionAcceptsOnlyPersistentInitiatorsForItsOwnRelay) {
  TkyxCollectionT<TReadOut> readOuts;
  TCollectionsOwned<TCollectionsPart> part{Create<TCollectionsPart>()};
  TObject plain;
  Recorder->Observe(&readOuts);

  readOuts.PropertyChangeNotify(part.get(), &readOuts, part.get(), "A");
  readOuts.PropertyChangeNotify(nullptr, &readOuts, nullptr, "B");
  // A plain TObject as initiator fails the cast before anything is announced, so "C" is missing
  // from the expected events, whereas a null initiator passes.
  EXPECT_THROW(readOuts.PropertyChangeNotify(nullptr, &readOuts, &plain, "C"), EInvalidCast);

  EXPECT_THAT(Events(), ElementsAre(TCollectionsEvent{&readOuts, part.get(), "A"}, TCollectionsEvent{&readOuts, nullptr, "B"}));
}

TEST_F(CollectionTest, MatchComparesCountsClassesAndOptionallyTheItems) {
  TkyxCollectionT<TReadOut> a, b;
  EXPECT_TRUE(a.Match(&b));
  EXPECT_FALSE(a.Match(nullptr));

  a.Add()->DigitsSet(1);
  EXPECT_FALSE(a.Match(&b));
  b.Add()->DigitsSet(2);
  // Without a comparison function only counts and classes matter, so the items match although
  // their digits are 1 and 2.
  EXPECT_TRUE(a.Match(&b));
  const auto sameDigits = [](TCollectionItem* A, TCollectionItem* B) {
    return static_cast<TReadOut*>(A)->Digits() == static_cast<TReadOut*>(B)->Digits();
  };
  EXPECT_FALSE(a.Match(&b, sameDigits));
  static_cast<TReadOut*>(b.Items(0))->DigitsSet(1);
  EXPECT_TRUE(a.Match(&b, sameDigits));

  // Equal counts, one item of another class.
  TkyxCollectionT<TReadOut> c;
  c.Add();
  auto* wide = Create<TWideReadOut>();
  // Joins c through the item's own Create, giving c two items. After the next Add a has two as
  // well, so only the class of the second item can make Match fail.
  wide->Create(&c);
  a.Add();
  EXPECT_FALSE(a.Match(&c));
}

TEST_F(CollectionTest, TheEnumeratorWalksTheItemsInOrder) {
  TkyxCollectionT<TReadOut> readOuts;
  std::vector<TReadOut*> added{readOuts.Add(), readOuts.Add(), readOuts.Add()};
  std::vector<TReadOut*> seen;
  for (TReadOut* item : readOuts) seen.push_back(item);
  EXPECT_EQ(seen, added);

  TkyxCollectionT<TReadOut> empty;
  // An enumerator starts before the first item, so MoveNext must be called before an item is read,
  // and on an empty collection it returns false at once.
  auto e = empty.GetEnumerator();
  EXPECT_FALSE(e.MoveNext());
}

TEST_F(CollectionTest, AnOwnedCollectionReportsItsOwner) {
  TCollectionsOwned<TCollectionsPart> owner{Create<TCollectionsPart>()};
  TkyxOwnedCollectionT<TReadOut> readOuts(owner.get());
  EXPECT_EQ(readOuts.Owner(), owner.get());
  // An item's owner is the collection that holds it, not the object that owns the collection.
  EXPECT_EQ(readOuts.Add()->GetOwner(), &readOuts);
}

}  // namespace
}  // namespace kyx
