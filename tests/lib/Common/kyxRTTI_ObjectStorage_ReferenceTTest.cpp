// Keyed references: attaching by key, following renames and extractions,
// letting go of freed items and lists, and storing the key.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_ReferenceT.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace reference_test {

// Checks a reference that stores a key and looks up the matching list item when asked for it. A
// card announces a new name, the card list passes on what its inner list reports, and the
// reference class supplies three hooks: find an item by key, offer a default, and read the key of
// an item. A watch hooked to the reference records the notices it sends. The tests clear that
// record, or hook the watch late, so that the counts cover the tested step and not the
// preparations.
class TCard : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TCard, TkyxRTTI_Object_Default)
public:
  using TkyxRTTI_Object_Default::TkyxRTTI_Object_Default;
  const std::string& Name() const { return FName; }
  // The name goes through PropertyUpdate instead of a plain assignment because the rename test
  // expects a notice under "Name" whose initiator is the card.
  void NameSet(const std::string& A) { PropertyUpdate("Name", FName, A); }

private:
  std::string FName;
};
KYX_IMPLEMENT_CLASS(TCard) { b.Prop("Name", &TCard::Name, &TCard::NameSet); }

class TCards : public TkyxRTTI_Object_Collection<TCard> {
  KYX_DECLARE_CLASS(TCards, TkyxRTTI_Object_Default)
public:
  TCards() : TkyxRTTI_Object_Collection<TCard>(nullptr), FList(Create<TkyxPersistentObjectListT<TCard>>(true)) {
    // FList is private, so users of the list can hear of changes only through TCards itself; the
    // inner list therefore reports to this object's own PropertyChangeNotify.
    FList->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &TCards::PropertyChangeNotify));
  }
  ~TCards() override { delete FList; }
  int32_t CountGet() const override { return FList->Count(); }
  TCard* ItemGet(int32_t AIndex) const override { return FList->ItemTGet(AIndex); }
  int32_t IndexOf(TCard* AItem) const override { return FList->IndexOf(AItem); }
  TCard* AddNamed(const std::string& AName) {
    TCard* card = Create<TCard>(this);
    // The card is named before it joins the list, so whoever reacts to the addition already finds
    // it under its key.
    card->NameSet(AName);
    FList->Add(card);
    return card;
  }
  // The caller must free the returned card, as the tests do. The cast holds because AddNamed is
  // the one way into FList and adds TCard objects.
  TCard* Extract(TCard* AItem) { return static_cast<TCard*>(FList->Extract(AItem)); }

private:
  TkyxPersistentObjectListT<TCard>* FList;
};
KYX_IMPLEMENT_CLASS(TCards) {}

class TCardRef : public TkyxRTTI_Object_ReferenceByName<TCard, TCards> {
public:
  using TkyxRTTI_Object_ReferenceByName::TkyxRTTI_Object_ReferenceByName;
  // Points to a card that belongs to the list; null means that no default is offered.
  TCard* Default = nullptr;

protected:
  // With equal names the first card in list order wins. On a miss AInstance is left untouched, and
  // a list must be set, since Instances() is used without a null test.
  bool InstanceFindByKey(const std::string& AKey, TCard*& AInstance) override {
    for (int32_t i = 0; i < Instances()->CountGet(); ++i)
      if (Instances()->ItemGet(i)->Name() == AKey) {
        AInstance = Instances()->ItemGet(i);
        return true;
      }
    return false;
  }
  bool InstanceDefaultGet(TCard*& AInstance) override {
    AInstance = Default;
    return Default != nullptr;
  }
  // Must give the same text that InstanceFindByKey compares, or a key taken from a card would not
  // lead back to it.
  std::string KeyOfInstance(TCard* AInstance) override { return AInstance->Name(); }
};

struct TWatch : TObject {
  std::vector<std::pair<TObject*, std::string>> Changes;
  // Keeps the initiator and drops the first two arguments, so a test can tell a relayed change of
  // a card from a change of the reference itself.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) { Changes.push_back({AInitiator, AName}); }
  int Count(const std::string& AName) const {
    int n = 0;
    for (const auto& c : Changes) n += c.second == AName;
    return n;
  }
};

struct TFixture {
  std::unique_ptr<TCards> Cards{Create<TCards>()};
  std::unique_ptr<TCardRef> Ref{Create<TCardRef>(nullptr, Cards.get())};
  TWatch Watch;
  TFixture() {
    // The cards come before the watch is hooked up, so Changes starts empty. Positions 0 to 4 hold
    // A to E.
    for (const char* name : {"A", "B", "C", "D", "E"}) Cards->AddNamed(name);
    Ref->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&Watch, &TWatch::Changed));
  }
  // Watch is declared last and is destroyed first, so it has to be unhooked here while both
  // objects live. Ref then goes before Cards, the list it refers to.
  ~TFixture() { Ref->PropertyChangeNotificationRemove(&Watch); }
};

TEST(kyxRTTI_Object_Reference, AttachesByKeyOnFirstRequestAndStoresTheKey) {
  TFixture f;
  {
    // The text and its storage end with this block, so the lookup further down has nothing but the
    // loaded key to work from.
    TPlainText text;
    text.Lines()->SetText("Name=C\r\n");
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdLoad, f.Ref.get(), "", "");
  }
  EXPECT_EQ(f.Ref->InstanceGet(), f.Cards->ItemGet(2));
  EXPECT_EQ(f.Ref->InstanceIndex(), 2);
  TPlainText saved;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&saved));
  storage->ObjectStore(kyxosdSave, f.Ref.get(), "", "");
  EXPECT_EQ(saved.ReadString("", "Name", ""), "C");

  // An unknown key gives nothing, unless a default item is offered.
  f.Ref->KeySet("Z");
  EXPECT_EQ(f.Ref->InstanceGet(), nullptr);
  f.Ref->Default = f.Cards->ItemGet(4);
  // Drops the notices of setting "Z", so the count of 1 belongs to the lookup that takes the
  // default and replaces "Z" by "E".
  f.Watch.Changes.clear();
  EXPECT_EQ(f.Ref->InstanceGet(), f.Cards->ItemGet(4));
  EXPECT_EQ(f.Ref->KeyGet(), "E");
  EXPECT_EQ(f.Watch.Count("Name"), 1);
  // Setting the key to its current value changes nothing.
  f.Watch.Changes.clear();
  f.Ref->KeySet("E");
  EXPECT_TRUE(f.Watch.Changes.empty());
  EXPECT_EQ(f.Ref->InstanceGet(), f.Cards->ItemGet(4));
}

TEST(kyxRTTI_Object_Reference, RenamingTheItemChangesTheKeyAndIsRelayedOnce) {
  TFixture f;
  f.Ref->KeySet("B");
  TCard* b = f.Ref->InstanceGet();
  f.Watch.Changes.clear();
  b->NameSet("Bee");
  EXPECT_EQ(f.Ref->KeyGet(), "Bee");
  // Stops the test when the count is wrong, because the next lines index the first entry.
  ASSERT_EQ(f.Watch.Changes.size(), 1u);
  EXPECT_EQ(f.Watch.Changes[0].first, b);
  EXPECT_EQ(f.Watch.Changes[0].second, "Name");
}

TEST(kyxRTTI_Object_Reference, ExtractionMovesToTheNeighbour) {
  struct TCase {
    int Attached;
    std::string Expected;
  };
  const TCase cases[] = {
      {2, "D"},  // position 2 of five: the item that then stands at 2
      {4, "D"},  // the last: the new last
  };
  for (const TCase& c : cases) {
    TFixture f;
    TCard* item = f.Cards->ItemGet(c.Attached);
    f.Ref->InstanceSet(item);
    // Taking out C leaves A, B, D, E with D at 2. Taking out E leaves A to D, where 4 is past the
    // end and the last card is D at 3. The card is freed at once, so the reference must have left
    // it by then.
    delete f.Cards->Extract(item);
    EXPECT_EQ(f.Ref->KeyGet(), c.Expected);
    EXPECT_EQ(f.Ref->InstanceGet()->Name(), c.Expected);
  }
  // The only item: no item, an empty key, announced once.
  std::unique_ptr<TCards> cards(Create<TCards>());
  TCard* only = cards->AddNamed("Only");
  std::unique_ptr<TCardRef> ref(Create<TCardRef>(nullptr, cards.get()));
  ref->InstanceSet(only);
  TWatch watch;
  ref->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&watch, &TWatch::Changed));
  delete cards->Extract(only);
  EXPECT_EQ(ref->InstanceGet(), nullptr);
  EXPECT_EQ(ref->KeyGet(), "");
  EXPECT_EQ(watch.Count("Name"), 1);
  // The watch is destroyed before the reference, which must not keep a handler into it.
  ref->PropertyChangeNotificationRemove(&watch);
}

TEST(kyxRTTI_Object_Reference, ClearingANewListAndFreedObjects) {
  TFixture f;
  f.Ref->KeySet("C");
  EXPECT_NE(f.Ref->InstanceGet(), nullptr);
  f.Ref->InstanceSet(nullptr);
  EXPECT_EQ(f.Ref->KeyGet(), "");
  // On a detached reference with a key, nothing clears the key and announces it; a second call changes nothing.
  f.Ref->KeySet("D");
  f.Watch.Changes.clear();
  f.Ref->InstanceSet(nullptr);
  EXPECT_EQ(f.Ref->KeyGet(), "");
  EXPECT_EQ(f.Watch.Count("Name"), 1);
  f.Ref->InstanceSet(nullptr);
  EXPECT_EQ(f.Watch.Count("Name"), 1);

  // A new list keeps the key.
  std::unique_ptr<TCards> other(Create<TCards>());
  other->AddNamed("X");
  // Both lists have a "B" at position 1, so key and index cannot show the move to the new list;
  // only the pointer can.
  TCard* b2 = other->AddNamed("B");
  f.Ref->KeySet("B");
  EXPECT_EQ(f.Ref->InstanceGet(), f.Cards->ItemGet(1));
  f.Ref->InstancesSet(other.get());
  EXPECT_EQ(f.Ref->KeyGet(), "B");
  EXPECT_EQ(f.Ref->InstanceGet(), b2);
  // The freed item is let go; the freed list too.
  delete other->Extract(b2);
  other.reset();
  EXPECT_EQ(f.Ref->Instances(), nullptr);
  EXPECT_EQ(f.Ref->InstanceGet(), nullptr);
}

}  // namespace reference_test
}  // namespace kyx
