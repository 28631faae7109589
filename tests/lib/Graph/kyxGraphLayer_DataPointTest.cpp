#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using graphelementtest::TChangeRecorder;

// A point list of a graph without a data layer: everything that only
// stores, binds and locks.
class kyxGraphDataPointsStorageTest : public testing::Test {
protected:
  kyxGraphDataPointsStorageTest() { FList = Create<TkyxGraphLayer_DataPoints>(FGraph.Graph, nullptr, nullptr); }
  ~kyxGraphDataPointsStorageTest() override { delete FList; }

  // Appends points with the given X (Y = 10 X, ID = position).
  void Fill(const std::vector<double>& AX) {
    for (double x : AX) {
      PkyxGraphLayer_DataPoint_Data data = FList->Add()->DataGet();
      data->X = x;
      data->Y = 10 * x;
      data->ID = FList->Count() - 1;
    }
  }
  std::vector<double> Xs() {
    std::vector<double> result;
    for (int32_t i = 0; i < FList->Count(); ++i) result.push_back(FList->RecordAt(i)->X);
    return result;
  }

  TkyxGraphTestGraph FGraph;
  TkyxGraphLayer_DataPoints* FList = nullptr;
};

void ExpectDataPointAssertion(const std::function<void()>& AAction) {
  try {
    AAction();
    ADD_FAILURE() << "no assertion failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.Message()).find("Graph/Sources/kyxGraphLayer_DataPoint"), std::string::npos) << e.Message();
  }
}

TEST_F(kyxGraphDataPointsStorageTest, StorageDoublesTheRaisedCountWhenFull) {
  // Capacity after each of the first nine additions.
  const int32_t expected[] = {2, 4, 4, 8, 8, 8, 8, 16, 16};
  for (int32_t capacity : expected) {
    FList->Add();
    EXPECT_EQ(FList->CapacityGet(), capacity) << "after " << FList->Count() << " additions";
  }
  FList->Clear();
  EXPECT_EQ(FList->Count(), 0);
  EXPECT_EQ(FList->CapacityGet(), 0);
  Fill({1, 2, 3});
  EXPECT_EQ(FList->CapacityGet(), 4);
  // A smaller capacity cuts the count.
  FList->CapacitySet(2);
  EXPECT_EQ(FList->Count(), 2);
  EXPECT_THROW(FList->CapacitySet(-1), ERangeError);
}

TEST_F(kyxGraphDataPointsStorageTest, InsertMovesRecordsUpAndStartsAnActiveVisibleRecord) {
  Fill({1, 2, 3});
  FList->RecordAt(1)->Name = "two";
  TkyxGraphLayer_DataPoint* point = FList->Insert(1);
  EXPECT_EQ(point, FList->DataPointGet());
  EXPECT_EQ(point->DataIndexGet(), 1);
  EXPECT_EQ(Xs(), (std::vector<double>{1, 0, 2, 3}));
  const TkyxGraphLayer_DataPoint_Data& fresh = *point->DataGet();
  EXPECT_TRUE(fresh.Active);
  EXPECT_TRUE(fresh.Visible);
  EXPECT_EQ(fresh.Name, "");
  EXPECT_EQ(fresh.Kind, kyxgldpkNone);
  EXPECT_EQ(FList->RecordAt(2)->Name, "two");
  // The shared element was bound to 1 before and shows the new record now,
  // under the new record's (default) name.
  EXPECT_EQ(point->NameGet(), point->NameDefaultGet());
  FList->Insert(4);
  EXPECT_EQ(FList->Count(), 5);
  EXPECT_THROW(FList->Insert(6), ERangeError);
  EXPECT_THROW(FList->Insert(-1), ERangeError);
}

TEST_F(kyxGraphDataPointsStorageTest, LockedPointAfterInsertShowsTheRecordAtItsIndex) {
  Fill({1, 2, 3});
  TkyxGraphLayer_DataPoint* locked = FList->PointGet(0);
  locked->PositionLock();
  // Inserting at 0 renumbers nothing: the locked element stays on index 0,
  // which now holds the new record; the storage grows on the way.
  FList->Insert(0)->DataGet()->X = -5;
  EXPECT_EQ(FList->CapacityGet(), 8);
  EXPECT_EQ(locked->DataIndexGet(), 0);
  EXPECT_EQ(locked->DataGet()->X, -5);
  EXPECT_EQ(FList->PointGet(0), locked);
  EXPECT_EQ(FList->PointGet(1)->DataGet()->X, 1);
  locked->PositionUnlock();
}

TEST_F(kyxGraphDataPointsStorageTest, SharedElementFollowsTheStorageWhenItIsReplaced) {
  Fill({1, 2, 3});
  TkyxGraphLayer_DataPoint* point = FList->PointGet(2);
  // A new storage, and the element asked for the index it already has.
  FList->CapacitySet(1000);
  EXPECT_EQ(FList->PointGet(2), point);
  EXPECT_EQ(point->DataGet(), FList->RecordAt(2));
  EXPECT_EQ(point->DataGet()->X, 3);
}

TEST_F(kyxGraphDataPointsStorageTest, LockingKeepsTheElementAndTheListHandsOutAnother) {
  Fill({1, 2, 3, 4});
  TkyxGraphLayer_DataPoint* first = FList->PointGet(1);
  first->PositionLock();
  first->PositionLock();
  EXPECT_TRUE(first->PositionLockedGet());
  TkyxGraphLayer_DataPoint* second = FList->PointGet(2);
  EXPECT_NE(second, first);
  EXPECT_EQ(first->DataIndexGet(), 1);
  EXPECT_EQ(FList->PointGet(1), first);
  EXPECT_EQ(FList->DataPointGet(), second);
  // Binding a locked element fails; so does clearing while locked.
  ExpectDataPointAssertion([&] { first->DataIndexSet(3); });
  ExpectDataPointAssertion([&] { FList->Clear(); });

  // Counted: the first unlock keeps the lock.
  first->PositionUnlock();
  EXPECT_TRUE(first->PositionLockedGet());
  // The last unlock: the list has a shared element, so this one goes to the
  // pool, unbound, keeping its name.
  first->NameSet("kept");
  first->PositionUnlock();
  EXPECT_FALSE(first->PositionLockedGet());
  EXPECT_EQ(first->DataIndexGet(), -1);
  EXPECT_EQ(first->NameGet(), "kept");
  EXPECT_FALSE(first->DataValidGet());
  ExpectDataPointAssertion([&] { first->DataGet(); });
  ExpectDataPointAssertion([&] { first->PositionUnlock(); });

  // The pool is used before a new element is made.
  second->PositionLock();
  EXPECT_EQ(FList->PointGet(3), first);
  second->PositionUnlock();
  EXPECT_EQ(second->DataIndexGet(), -1);

  // Without a shared element an unlocked element becomes the shared one, bound.
  TkyxGraphLayer_DataPoint* third = FList->PointGet(0);
  third->PositionLock();
  third->PositionUnlock();
  EXPECT_EQ(FList->DataPointGet(), third);
  EXPECT_EQ(third->DataIndexGet(), 0);
  EXPECT_EQ(third->DataGet()->X, 1);
}

TEST_F(kyxGraphDataPointsStorageTest, LockingAnUnboundElementFails) {
  TkyxGraphLayer_DataPoint* point = FList->DataPointGet();
  EXPECT_EQ(point->DataIndexGet(), -1);
  ExpectDataPointAssertion([&] { point->PositionLock(); });
}

TEST_F(kyxGraphDataPointsStorageTest, AnElementFreedElsewhereIsForgottenAndLeavesItsRecordVisible) {
  Fill({1, 2});
  TkyxGraphLayer_DataPoint* point = FList->PointGet(1);
  delete point;
  EXPECT_TRUE(FList->RecordAt(1)->Visible);
  TkyxGraphLayer_DataPoint* next = FList->PointGet(1);
  EXPECT_EQ(next->DataGet(), FList->RecordAt(1));

  next->PositionLock();
  delete next;
  // Neither locked nor shared any more: a new element serves index 1.
  EXPECT_EQ(FList->PointGet(1)->DataGet()->X, 2);
}

TEST_F(kyxGraphDataPointsStorageTest, BindingTakesTheRecordsNameAndNamesAreMirroredBack) {
  Fill({1, 2, 3, 4, 5, 6});
  FList->RecordAt(2)->Name = "peak";
  TkyxGraphLayer_DataPoint* point = FList->PointGet(2);
  EXPECT_EQ(point->NameGet(), "peak");
  EXPECT_EQ(point->FriendlyNameGet(), "peak");
  point->NameSet("top");
  EXPECT_EQ(FList->RecordAt(2)->Name, "top");
  // Back to the default name: the record goes by its default again.
  point->NameSet(point->NameDefaultGet());
  EXPECT_EQ(FList->RecordAt(2)->Name, "");

  FList->PointGet(5);
  EXPECT_EQ(point->NameGet(), point->NameDefaultGet());
  ASSERT_FALSE(point->NameDefaultGet().empty());
  EXPECT_EQ(point->FriendlyNameGet(), point->NameDefaultGet() + "; point #5");

  point->DataIndexSet(-1);
  EXPECT_EQ(point->NameGet(), "(n/a)");
  EXPECT_EQ(point->FriendlyNameGet(), "(n/a)");
  EXPECT_FALSE(point->Visible());
}

TEST_F(kyxGraphDataPointsStorageTest, OnlyDisplayValuesAndSelectionReachObservers) {
  Fill({1, 2});
  TkyxGraphLayer_DataPoint* point = FList->PointGet(0);
  TChangeRecorder recorder;
  recorder.Watch(point, "p");
  point->PropertyChanged("Coords");
  point->NameSet("renamed");
  point->VisibleSet(false);
  point->PropertyChanged("Selected");
  point->PropertyChanged(FList, "DisplayDataX");  // not its own change
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"p:DisplayDataX", "p:DisplayDataY", "p:Selected"}));
  EXPECT_FALSE(FList->RecordAt(0)->Visible);
  EXPECT_FALSE(point->Visible());
  recorder.Unwatch(point);
}

TEST_F(kyxGraphDataPointsStorageTest, CursorFollowsTheKind) {
  Fill({1});
  TkyxGraphLayer_DataPoint* point = FList->PointGet(0);
  const struct {
    TkyxGraphLayer_DataPoint_Kind Kind;
    int Cursor;
  } cases[] = {{kyxgldpkNone, -21}, {kyxgldpkVertEditable, -7}, {kyxgldpkHorzEditable, -9}, {kyxgldpkBothEditable, -22}};
  for (auto c : cases) {
    point->KindSet(c.Kind);
    EXPECT_EQ(static_cast<int>(point->CursorGet()), c.Cursor);
  }
  point->KindSet(static_cast<TkyxGraphLayer_DataPoint_Kind>(7));
  try {
    point->CursorGet();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TkyxGraphLayer_DataPoint.CursorGet(): kind is not supported");
  }
  EXPECT_EQ(point->SelectableInModesGet(), TkyxGraphModes{gmView});
}

TEST_F(kyxGraphDataPointsStorageTest, SortOrdersRecordsByXAndLockedElementsKeepTheirIndex) {
  std::mt19937 random(43);
  std::uniform_int_distribution<int> value(-50, 50);
  std::vector<double> xs;
  for (int i = 0; i < 500; ++i) xs.push_back(value(random));
  Fill(xs);
  TkyxGraphLayer_DataPoint* locked = FList->PointGet(7);
  locked->PositionLock();
  FList->Sort();
  std::vector<double> sorted = xs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(Xs(), sorted);
  // Each record moved whole: its Y and ID still belong to its X.
  for (int32_t i = 0; i < FList->Count(); ++i) {
    const TkyxGraphLayer_DataPoint_Data& data = *FList->RecordAt(i);
    EXPECT_EQ(data.Y, 10 * data.X);
    EXPECT_EQ(xs[static_cast<size_t>(data.ID)], data.X);
  }
  EXPECT_EQ(locked->DataIndexGet(), 7);
  EXPECT_EQ(locked->DataGet()->X, sorted[7]);
  locked->PositionUnlock();

  // Sorted already, in reverse, all equal, one and none.
  for (const std::vector<double>& data :
       {std::vector<double>{1, 2, 3, 4}, {4, 3, 2, 1}, {5, 5, 5, 5}, {9}, std::vector<double>{}}) {
    FList->Clear();
    Fill(data);
    FList->Sort();
    std::vector<double> expected = data;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Xs(), expected);
  }
}

TEST_F(kyxGraphDataPointsStorageTest, RangeUpdateWidensOrResetsTheBounds) {
  double minX = 7, maxX = 8, minY = 9, maxY = 10;
  EXPECT_FALSE(FList->RangeUpdate(minX, maxX, minY, maxY, true, true));
  EXPECT_EQ((std::vector<double>{minX, maxX, minY, maxY}), (std::vector<double>{7, 8, 9, 10}));
  Fill({3, -2, 5});
  FList->RecordAt(1)->Active = false;
  FList->RecordAt(1)->Visible = false;
  // Starting from wide bounds: a reset direction takes the points' own span.
  const struct {
    bool ResetX, ResetY;
    std::vector<double> Expected;
  } cases[] = {{true, true, {-2, 5, -20, 50}},
               {true, false, {-2, 5, -100, 100}},
               {false, true, {-100, 100, -20, 50}},
               {false, false, {-100, 100, -100, 100}}};
  for (const auto& c : cases) {
    double bounds[] = {-100, 100, -100, 100};
    EXPECT_TRUE(FList->RangeUpdate(bounds[0], bounds[1], bounds[2], bounds[3], c.ResetX, c.ResetY));
    EXPECT_EQ(std::vector<double>(bounds, bounds + 4), c.Expected) << c.ResetX << c.ResetY;
  }
}

TEST_F(kyxGraphDataPointsStorageTest, DeleteInsertByValueAndLoad) {
  Fill({1, 2, 3});
  FList->PointDelete(0);
  EXPECT_EQ(Xs(), (std::vector<double>{2, 3}));
  EXPECT_THROW(FList->PointDelete(2), ERangeError);

  const double inf = std::numeric_limits<double>::infinity();
  FList->DataInsert(std::nan(""), -inf, 1);
  FList->DataInsert(inf, 4, 0);
  EXPECT_EQ(Xs(), (std::vector<double>{2147483647.0, 2, 0, 3}));
  EXPECT_EQ(FList->RecordAt(2)->Y, -2147483647.0);
  EXPECT_TRUE(FList->RecordAt(2)->Active);

  struct TLoader : TObject {
    int32_t Count = 0;
    void Load(TkyxGraphLayer_DataPoints* ADataPoints, int32_t& ACountLoaded) {
      for (int32_t i = 0; i < Count; ++i) ADataPoints->RecordAt(i)->X = 100 + i;
      ACountLoaded = Count;
    }
  } loader;
  FList->CapacitySet(6);
  loader.Count = 6;
  FList->Load(TkyxGraphLayer_DataPointsLoadProc::Of(&loader, &TLoader::Load));
  EXPECT_EQ(Xs(), (std::vector<double>{100, 101, 102, 103, 104, 105}));
  loader.Count = 7;
  ExpectDataPointAssertion([&] { FList->Load(TkyxGraphLayer_DataPointsLoadProc::Of(&loader, &TLoader::Load)); });
  ExpectDataPointAssertion([&] { FList->Load(TkyxGraphLayer_DataPointsLoadProc()); });
  EXPECT_EQ(FList->Count(), 6);
}

TEST_F(kyxGraphDataPointsStorageTest, AssignToCopiesRecordsCapacityAndCount) {
  Fill({1, 2, 3});
  FList->RecordAt(2)->Name = "three";
  auto* target = Create<TkyxGraphLayer_DataPoints>(FGraph.Graph, nullptr, nullptr);
  for (int i = 0; i < 7; ++i) target->Add();
  TkyxGraphLayer_DataPoint* shared = target->PointGet(5);
  TChangeRecorder recorder;
  recorder.Watch(target, "t");
  FList->AssignTo(target);
  // The count follows the source: no records of the target's own remain.
  EXPECT_EQ(target->Count(), 3);
  EXPECT_EQ(target->CapacityGet(), FList->CapacityGet());
  EXPECT_EQ(target->RecordAt(2)->Name, "three");
  EXPECT_EQ(target->RecordAt(1)->X, 2);
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"t:*"}));
  // "*" rebinds the shared element, which stood beyond the new count.
  EXPECT_EQ(shared->DataIndexGet(), 0);
  EXPECT_EQ(shared->DataGet(), target->RecordAt(0));
  recorder.Unwatch(target);
  delete target;
}

TEST_F(kyxGraphDataPointsStorageTest, PointFilterPicksDataPointsOutOfSelectableElements) {
  Fill({1});
  TkyxGraphLayer_DataPoint* point = FList->PointGet(0);
  std::vector<TkyxGraphSelectableElement*> elements{FGraph.Graph->Axis_Bottom(), point, nullptr};
  std::vector<TkyxGraphLayer_DataPoint*> points =
      TkyxGraphLayer_DataPointFilter::Convert(&TkyxGraphLayer_DataPointFilter::_Cast, elements);
  EXPECT_EQ(points, (std::vector<TkyxGraphLayer_DataPoint*>{point}));
}

}  // namespace
}  // namespace kyx
