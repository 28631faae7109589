/*
 * Checks how collections and their items report joining, leaving, moving and changing, and how
 * they build name paths. The item and collection classes override the virtual hooks and write a
 * short text for each call into a log that the fixture supplies through a global pointer. Tests
 * act on a collection, then compare the log as a whole, so both the presence and the order of
 * calls count. Entries from setup steps are cleared first where they would get in the way.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/rtl/Collections.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// Points at the running fixture's log, and is null outside a test, when Log drops its entries. The
// hooks have no other way to reach the fixture, since the collection creates its items itself.
std::vector<std::string>* GLog = nullptr;

void Log(const std::string& AEntry) {
  if (GLog) GLog->push_back(AEntry);
}

class TPointItem : public TCollectionItem {
  KYX_DECLARE_CLASS(TPointItem, TCollectionItem)
public:
  double Value = 0;
  // The ID is still readable here although the item has already left its collection.
  ~TPointItem() override { Log("~" + std::to_string(ID())); }
  // An override reached while the item is being freed proves that it leaves
  // its collection while still whole.
  void SetCollection(TCollection* AValue) override {
    // Logged before the inherited call, so the ID shown is the one from before the change. A new
    // item therefore logs "join 0" whatever ID it is about to get.
    Log(std::string(AValue ? "join" : "leave") + " " + std::to_string(ID()));
    TCollectionItem::SetCollection(AValue);
  }
  void AssignTo(TPersistent* ADest) override {
    if (auto* dest = dynamic_cast<TPointItem*>(ADest))
      dest->Value = Value;
    else
      TCollectionItem::AssignTo(ADest);
  }
  std::string DisplayName() override { return "Point " + std::to_string(Value); }
};

class TOtherItem : public TCollectionItem {
  KYX_DECLARE_CLASS(TOtherItem, TCollectionItem)
};

class TRecordingCollection : public TOwnedCollection {
public:
  TRecordingCollection(TPersistent* AOwner = nullptr) : TOwnedCollection(AOwner, TPointItem::StaticClass()) {}
  void Notify(TCollectionItem* AItem, TCollectionNotification AAction) override {
    // Indexed by the enumerator's value, so the order of these texts must match the order of
    // TCollectionNotification.
    static const char* const names[] = {"added", "extracting", "deleting"};
    Log(std::string(names[AAction]) + " " + std::to_string(AItem->ID()));
  }
  // A null item stands for a change of the whole collection, a non-null one for a change of that
  // item alone.
  void Update(TCollectionItem* AItem) override { Log(AItem ? "update " + std::to_string(AItem->ID()) : "update all"); }
};

class TOwnerObject : public TPersistent {
  KYX_DECLARE_CLASS(TOwnerObject, TPersistent)
public:
  std::string Path = "Form1.Graph";
  std::string GetNamePath() override { return Path; }
};

// Publishes its collection, so that the collection can find its property name.
class TGraphOwner : public TOwnerObject {
  KYX_DECLARE_CLASS(TGraphOwner, TOwnerObject)
public:
  TOwnedCollection* Other = nullptr;
  TOwnedCollection* Points = nullptr;
  TOwnedCollection* OtherGet() const { return Other; }
  TOwnedCollection* PointsGet() const { return Points; }
};

}  // namespace

KYX_IMPLEMENT_CLASS(TPointItem) {}
KYX_IMPLEMENT_CLASS(TOtherItem) {}
KYX_IMPLEMENT_CLASS(TOwnerObject) {}
KYX_IMPLEMENT_CLASS(TGraphOwner) {
  // Other stays null in the tests, so the search for a collection's property name has to go on
  // past a property that does not hold it.
  b.Prop("Other", &TGraphOwner::OtherGet);
  b.Prop("Points", &TGraphOwner::PointsGet);
}

namespace {

// Connects the global log for the length of one test. Collections local to a test body are
// destroyed before TearDown runs, so their last entries still find the log in place.
class CollectionTest : public ::testing::Test {
protected:
  void SetUp() override { GLog = &FLog; }
  void TearDown() override { GLog = nullptr; }
  std::vector<std::string> FLog;
};

TEST_F(CollectionTest, AddGivesIncreasingIdsAndAnnouncesEachItem) {
  TRecordingCollection points;
  points.Add();
  points.Add();
  // Leaves the item with ID 1 at index 0. The next Add hands out ID 2, although the count is back
  // to 1.
  points.Delete(0);
  points.Add();
  EXPECT_EQ(points.Items(0)->ID(), 1);
  EXPECT_EQ(points.Items(1)->ID(), 2);  // IDs are never reused
  EXPECT_EQ(points.FindItemID(2), points.Items(1));
  EXPECT_EQ(points.FindItemID(0), nullptr);
  EXPECT_EQ(FLog, (std::vector<std::string>{
                      "join 0", "added 0", "update all",                                  // Add
                      "join 0", "added 1", "update all",                                  // (ID set on joining)
                      "deleting 0", "leave 0", "extracting 0", "update all", "~0",        // Delete
                      "join 0", "added 2", "update all"}));
}

TEST_F(CollectionTest, UpdatesAreHeldBackUntilTheOutermostEndUpdate) {
  TRecordingCollection points;
  points.BeginUpdate();
  points.BeginUpdate();
  points.Add();
  points.Add();
  points.EndUpdate();
  // One BeginUpdate is still open here, so this change is held back as well and is covered by the
  // single "update all" of the last EndUpdate.
  points.Items(0)->SetDisplayName("x");
  FLog.clear();
  points.EndUpdate();
  EXPECT_EQ(FLog, (std::vector<std::string>{"update all"}));
  FLog.clear();
  points.Items(1)->SetDisplayName("y");  // a change of one item
  EXPECT_EQ(FLog, (std::vector<std::string>{"update 1"}));
}

TEST_F(CollectionTest, SetIndexMovesTheItemAndReportsAllItemsChanged) {
  TRecordingCollection points;
  for (int i = 0; i < 3; ++i) points.Add();
  TCollectionItem* last = points.Items(2);
  FLog.clear();
  // Items with IDs 0, 1, 2 end up in the order 2, 0, 1. As several indexes change, the report is
  // for the whole collection.
  last->SetIndex(0);
  EXPECT_EQ(points.Items(0), last);
  EXPECT_EQ(last->Index(), 0);
  EXPECT_EQ(points.Items(1)->ID(), 0);
  EXPECT_EQ(FLog, (std::vector<std::string>{"update all"}));
  try {
    // With three items the valid indexes are 0 to 2. The refused move must leave the item where it
    // was.
    last->SetIndex(3);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "List index out of bounds (3)");
  }
  EXPECT_EQ(last->Index(), 0);

  TCollectionItem* inserted = points.Insert(1);
  EXPECT_EQ(inserted->Index(), 1);
  EXPECT_EQ(points.Count(), 4);
  EXPECT_THROW(points.Insert(9), EListError);
  EXPECT_EQ(points.Count(), 4);  // nothing added
}

TEST_F(CollectionTest, SetCollectionMovesTheItemBetweenCollections) {
  TRecordingCollection first;
  TRecordingCollection second;
  second.Add();
  second.Add();
  first.Add();
  auto* item = static_cast<TPointItem*>(first.Add());
  FLog.clear();
  // The item is extracted from the first collection under its old ID 1, and the second then gives
  // it 2. Each collection reports its own "update all", after "extracting" and "added"
  // respectively.
  item->SetCollection(&second);
  EXPECT_EQ(FLog, (std::vector<std::string>{"join 1", "extracting 1", "update all", "added 2", "update all"}));
  EXPECT_EQ(item->Collection(), &second);
  EXPECT_EQ(item->ID(), 2);  // the new collection's next ID
  EXPECT_EQ(first.Count(), 1);
  EXPECT_EQ(second.Count(), 3);
  item->SetCollection(nullptr);
  EXPECT_EQ(item->Index(), -1);
  EXPECT_EQ(item->GetNamePath(), "TPointItem");
  // An item without a collection has no owner to free it, so the test has to.
  delete item;
}

TEST_F(CollectionTest, FreedItemLeavesWhileWholeAndFreedCollectionFreesItemsLastFirst) {
  auto* points = new TRecordingCollection();
  for (int i = 0; i < 3; ++i) points->Add();
  FLog.clear();
  // Freeing an item directly gives no "deleting" entry, unlike Delete(0) on the collection. The
  // item takes itself out through SetCollection.
  delete points->Items(1);
  EXPECT_EQ(FLog, (std::vector<std::string>{"leave 1", "extracting 1", "update all", "~1"}));
  EXPECT_EQ(points->Count(), 2);
  FLog.clear();
  delete points;
  // No Update while the collection goes.
  EXPECT_EQ(FLog, (std::vector<std::string>{"leave 2", "extracting 2", "~2", "leave 0", "extracting 0", "~0"}));
}

TEST_F(CollectionTest, OnlyItemsOfTheItemClassMayJoin) {
  TRecordingCollection points;
  TOtherItem stranger;
  try {
    // The class check comes before the item is attached: afterwards the collection is still empty
    // and the item still has no collection.
    stranger.SetCollection(&points);
    FAIL();
  } catch (const EListError& e) {
    EXPECT_EQ(e.Message(), "Invalid property value");
  }
  EXPECT_EQ(points.Count(), 0);
  EXPECT_EQ(stranger.Collection(), nullptr);
}

TEST_F(CollectionTest, NamePathsFollowOwnerPropertyAndIndex) {
  TOwnerObject owner;
  TRecordingCollection points(&owner);
  points.Add();
  points.Add();
  EXPECT_EQ(points.Owner(), &owner);
  EXPECT_EQ(points.GetNamePath(), "TRecordingCollection");  // property unknown
  // With a property name set, the path is the owner's path, a dot and that name. Items add their
  // index in brackets.
  points.SetPropName("Points");
  EXPECT_EQ(points.GetNamePath(), "Form1.Graph.Points");
  EXPECT_EQ(points.Items(1)->GetNamePath(), "Form1.Graph.Points[1]");
  EXPECT_EQ(points.Items(1)->GetOwner(), &points);
  owner.Path = "";
  EXPECT_EQ(points.GetNamePath(), "TRecordingCollection");

  // TOtherItem does not override DisplayName, so the inherited version answers with the class
  // name.
  TCollection plain(TOtherItem::StaticClass());
  EXPECT_EQ(plain.Add()->DisplayName(), "TOtherItem");

  // Without a name set, the owner's published property that holds the
  // collection names it.
  TGraphOwner graph;
  TRecordingCollection series(&graph);
  // The name is found by comparing the owner's published values with the collection, so the
  // property must hold it before PropName is asked.
  graph.Points = &series;
  EXPECT_EQ(series.PropName(), "Points");
  EXPECT_EQ(series.GetNamePath(), "Form1.Graph.Points");
  TRecordingCollection unpublished(&graph);
  EXPECT_EQ(unpublished.GetNamePath(), "TRecordingCollection");
}

TEST_F(CollectionTest, AssignCopiesItemByItemInsideOneUpdate) {
  TRecordingCollection source;
  TRecordingCollection target;
  static_cast<TPointItem*>(source.Add())->Value = 1.5;
  static_cast<TPointItem*>(source.Add())->Value = 2.5;
  target.Add();
  target.Add();
  target.Add();
  FLog.clear();
  // The three old items give way to two new ones, whose values arrive through
  // TPointItem::AssignTo. However many items change, one "update all" is sent.
  target.Assign(&source);
  ASSERT_EQ(target.Count(), 2);
  EXPECT_EQ(static_cast<TPointItem*>(target.Items(0))->Value, 1.5);
  EXPECT_EQ(static_cast<TPointItem*>(target.Items(1))->Value, 2.5);
  EXPECT_EQ(std::count(FLog.begin(), FLog.end(), "update all"), 1);
  target.Assign(&target);  // assigning to itself keeps the items
  EXPECT_EQ(target.Count(), 2);

  TOwnerObject other;
  EXPECT_THROW(target.Assign(&other), EConvertError);
}

TEST_F(CollectionTest, StackCollectionFreesItemsInItsDestructor) {
  {
    TRecordingCollection points;
    points.Add();
    points.Add();
    FLog.clear();
  }
  // There are no "extracting" entries here, unlike after delete on a heap collection. Once the
  // base destructor runs, the TRecordingCollection part is gone and its Notify override is no
  // longer reached. The items are whole objects themselves, so their own "leave" entries still
  // appear.
  EXPECT_EQ(FLog, (std::vector<std::string>{"leave 1", "~1", "leave 0", "~0"}));
}

}  // namespace
}  // namespace kyx
