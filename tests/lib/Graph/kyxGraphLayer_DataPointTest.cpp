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
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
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

// Clearing under a held point (a refill while the user has a point
// selected): the element keeps its index without a record, shows nothing,
// and shows the record there once the list has it again ("*" after the
// refill); let go, it is handed out bound afresh.
TEST_F(kyxGraphDataPointsStorageTest, ClearUnderALockedPointKeepsItsIndexWithoutARecord) {
  Fill({1, 2, 3, 4});
  TkyxGraphLayer_DataPoint* held = FList->PointGet(2);
  held->PositionLock();
  FList->Clear();
  EXPECT_EQ(FList->Count(), 0);
  EXPECT_EQ(held->DataIndexGet(), 2);
  EXPECT_TRUE(held->PositionLockedGet());
  EXPECT_FALSE(held->DataValidGet());
  EXPECT_FALSE(held->Visible());
  ExpectDataPointAssertion([&] { held->DataGet(); });
  // Fewer points than its index: still nothing.
  Fill({5, 6});
  FList->PropertyChanged(FList, "*");
  EXPECT_FALSE(held->DataValidGet());
  Fill({7, 8});
  FList->PropertyChanged(FList, "*");
  ASSERT_TRUE(held->DataValidGet());
  EXPECT_EQ(held->DataGet(), FList->RecordAt(2));
  EXPECT_EQ(held->DataGet()->X, 7);
  EXPECT_EQ(FList->PointGet(2), held);
  held->PositionUnlock();
  FList->Clear();
  Fill({9, 10, 11});
  EXPECT_EQ(FList->PointGet(2)->DataGet()->X, 11);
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
  // Binding a locked element fails (clearing while locked does not: a
  // refill under a held point is checked with the data-series source).
  ExpectDataPointAssertion([&] { first->DataIndexSet(3); });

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

// Every road to a point's visibility (its own accessors, a pointer to the
// visible element, the published property that storage writes) reaches the
// record while the point is bound, and reads false unbound.
TEST_F(kyxGraphDataPointsStorageTest, VisibleReachesTheRecordOnEveryRoad) {
  Fill({1, 2});
  FList->RecordAt(1)->Visible = false;
  TkyxGraphLayer_DataPoint* point = FList->PointGet(1);
  TkyxGraphElement_Visible* asVisible = point;
  const TPropInfo* prop = GetPropInfo(point, "Visible");
  ASSERT_NE(prop, nullptr);

  EXPECT_FALSE(asVisible->Visible());
  EXPECT_EQ(GetOrdProp(point, prop), 0);
  // A hidden point is not at its default: storage keeps it.
  EXPECT_TRUE(IsStoredProp(point, prop));

  SetOrdProp(point, prop, 1);
  EXPECT_TRUE(FList->RecordAt(1)->Visible);
  EXPECT_TRUE(asVisible->Visible());
  asVisible->VisibleSet(false);
  EXPECT_FALSE(FList->RecordAt(1)->Visible);
  EXPECT_TRUE(FList->RecordAt(0)->Visible);

  // Re-bound to a shown record, the same element reads it.
  FList->PointGet(0);
  EXPECT_TRUE(asVisible->Visible());
  EXPECT_EQ(GetOrdProp(point, prop), 1);

  // Unbound: false, and writes are ignored.
  point->DataIndexSet(-1);
  EXPECT_FALSE(asVisible->Visible());
  SetOrdProp(point, prop, 1);
  EXPECT_FALSE(asVisible->Visible());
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
      for (int32_t i = 0; i < std::min(Count, ADataPoints->CapacityGet()); ++i) ADataPoints->RecordAt(i)->X = 100 + i;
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

// A source that keeps Y at or above 0 and refuses edits while Refuse is set.
class TRefusingSource : public TkyxGraphTestDataSource {
  KYX_DECLARE_CLASS(TRefusingSource, TkyxGraphTestDataSource)
public:
  explicit TRefusingSource(TPersistent* AOwner) : TkyxGraphTestDataSource(AOwner) {}
  void DataValidate(TkyxMeasuredData& ADataX, TkyxMeasuredData& ADataY) override { ADataY = std::max(ADataY, 0.0); }
  bool DataUpdatedHandle(TkyxGraphLayer_DataPoint* ADataPoint) override {
    ++Updates;
    return !Refuse;
  }
  bool Refuse = false;
  int Updates = 0;
};

}  // namespace

KYX_IMPLEMENT_CLASS(TRefusingSource) {}

namespace {

// A curve on a graph whose axes map one data unit to one pixel (X 0..560
// over the plot's 560 pixels from the left, Y 0..390 upwards over its 390
// pixels), so that whole data values lie on whole pixels.
class kyxGraphDataPointsOnLayerTest : public testing::Test {
protected:
  kyxGraphDataPointsOnLayerTest() {
    if (!GraphDataSourcesGet()->IsClassRegistered("Test Vectors (refusing)"))
      GraphDataSourcesGet()->ClassRegister("Test Vectors (refusing)", TRefusingSource::StaticClass(), nullptr);
    FCurve = std::make_unique<TkyxGraphTestCurve>(FGraph.Graph, "Line (editable)", "Test Vectors (refusing)");
    LineX()->AxisTypeSet(gatNormal);
    LineX()->RangeSet(0, 560, 0);
    LineY()->AxisTypeSet(gatNormal);
    LineY()->RangeSet(0, 390, 0);
  }
  TkyxGraphLayer_AxisLine_Base* LineX() { return FGraph.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* LineY() { return FGraph.Graph->Axis_Left()->AxisLineGet(); }
  TRefusingSource* Source() { return static_cast<TRefusingSource*>(FCurve->Source); }
  TkyxGraphLayer_Data* Layer() { return FCurve->Layer; }
  TkyxGraphLayer_DataPoints* Points() { return Layer()->DataPointsGet(); }
  void ValuesSet(std::vector<double> AX, std::vector<double> AY) {
    Source()->ValuesSet(std::move(AX), std::move(AY));
    Points();
  }
  int32_t Distance() { return GraphSelectionGet(FGraph.Graph)->Distance(); }

  TkyxGraphTestGraph FGraph;
  std::unique_ptr<TkyxGraphTestCurve> FCurve;
};

TEST_F(kyxGraphDataPointsOnLayerTest, AxesMapOneUnitToOnePixel) {
  const TRect rect = FGraph.Graph->Axis_Bottom()->GraphRect();
  EXPECT_EQ(LineX()->DataToCoord(0), rect.Left);
  EXPECT_EQ(LineX()->DataToCoord(560), rect.Right);
  EXPECT_EQ(LineX()->DataToCoord(101) - LineX()->DataToCoord(100), 1);
  EXPECT_EQ(LineY()->DataToCoord(100) - LineY()->DataToCoord(101), 1);
}

TEST_F(kyxGraphDataPointsOnLayerTest, CoordinatesCarryTheShiftsAndRoundTrip) {
  ValuesSet({100.25, 200}, {50.5, 10});
  const TRect rect = FGraph.Graph->Axis_Bottom()->GraphRect();
  const struct {
    double ShiftX, ShiftY;
  } cases[] = {{0, 0}, {7.5, 0}, {0, -20.25}, {-3, 4}};
  for (auto c : cases) {
    SCOPED_TRACE(testing::Message() << c.ShiftX << " " << c.ShiftY);
    Layer()->ShiftXSet(c.ShiftX);
    Layer()->ShiftYSet(c.ShiftY);
    TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
    // One unit per pixel from the plot's left and bottom edges.
    EXPECT_DOUBLE_EQ(point->CoordXGet(), rect.Left + 100.25 + c.ShiftX);
    EXPECT_DOUBLE_EQ(point->CoordYGet(), LineY()->DataToCoord(0) - (50.5 + c.ShiftY));
    EXPECT_EQ(point->PointGet().X, static_cast<int32_t>(Round(rect.Left + 100.25 + c.ShiftX)));
    EXPECT_DOUBLE_EQ(point->DisplayDataXGet(), 100.25 + c.ShiftX);
    EXPECT_DOUBLE_EQ(point->DisplayDataYGet(), 50.5 + c.ShiftY);
    // The setters undo the shifts.
    point->CoordXSet(point->CoordXGet() + 10);
    point->CoordYSet(point->CoordYGet() - 10);
    EXPECT_NEAR(point->DataGet()->X, 110.25, 1e-9);
    EXPECT_NEAR(point->DataGet()->Y, 60.5, 1e-9);
    point->DataGet()->X = 100.25;
    point->DataGet()->Y = 50.5;
  }
  // A shift that carries the coordinate beyond the axis line's limit.
  Layer()->ShiftXSet(3e9);
  EXPECT_EQ(Points()->PointGet(0)->CoordXGet(), 2147483647.0);
}

TEST_F(kyxGraphDataPointsOnLayerTest, CoordinatesOnALogarithmicAxis) {
  LineX()->AxisTypeSet(gatLogarithmic);
  LineX()->RangeSet(10, 10000, 0);
  ValuesSet({100, 1000}, {1, 2});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
  const TRect rect = FGraph.Graph->Axis_Bottom()->GraphRect();
  // 100 lies a third of the way from 10 to 10000 in decades.
  EXPECT_NEAR(point->CoordXGet(), rect.Left + (rect.Right - rect.Left) / 3.0, 1e-9);
  EXPECT_NEAR(point->DisplayDataXGet(), 100, 1e-9);
}

TEST_F(kyxGraphDataPointsOnLayerTest, CoordsSetValidatesStoresAndAnnounces) {
  ValuesSet({100, 200}, {50, 10});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
  point->PositionLock();
  TChangeRecorder recorder;
  recorder.Watch(point, "p");
  const double x = point->CoordXGet();
  const double y = point->CoordYGet();
  point->CoordsSet(x, y);
  EXPECT_TRUE(recorder.Log.empty());
  EXPECT_EQ(Source()->Updates, 0);

  point->CoordsSet(x + 5, y - 7);
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"p:DisplayDataX", "p:DisplayDataY"}));
  EXPECT_DOUBLE_EQ(point->DataGet()->X, 105);
  EXPECT_DOUBLE_EQ(point->DataGet()->Y, 57);
  // The source's validation keeps Y at 0: a move below it stores 0.
  point->CoordsSet(x, LineY()->DataToCoord(-30));
  EXPECT_DOUBLE_EQ(point->DataGet()->Y, 0);

  // A refused edit is announced, but the values stay.
  recorder.Log.clear();
  Source()->Refuse = true;
  point->CoordsSet(x + 50, y);
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"p:DisplayDataX", "p:DisplayDataY"}));
  EXPECT_DOUBLE_EQ(point->DataGet()->X, 100);
  EXPECT_DOUBLE_EQ(point->DataGet()->Y, 0);
  EXPECT_EQ(Source()->Updates, 3);
  recorder.Unwatch(point);
  point->PositionUnlock();
}

TEST_F(kyxGraphDataPointsOnLayerTest, EditablePointsWriteTheDisplayedValues) {
  ValuesSet({100, 200}, {50, 10});
  Layer()->ShiftXSet(12);
  Layer()->ShiftYSet(-5);
  TkyxGraphLayer_DataPoints* editing = Layer()->EditingPointsGet();
  ASSERT_EQ(editing->Count(), 2);
  auto* point = dynamic_cast<TkyxGraphLayer_DataPointEditable*>(editing->PointGet(1));
  ASSERT_NE(point, nullptr);
  point->DisplayDataXSet(300);
  point->DisplayDataYSet(40);
  EXPECT_NEAR(point->DisplayDataXGet(), 300, 1e-9);
  EXPECT_NEAR(point->DisplayDataYGet(), 40, 1e-9);
  // Stored without the shifts.
  EXPECT_NEAR(point->DataGet()->X, 288, 1e-9);
  EXPECT_NEAR(point->DataGet()->Y, 45, 1e-9);
  // Stored under the published names, readable and writable for the editable class only.
  const TPropInfo* info = GetPropInfo(point, "DisplayDataX");
  ASSERT_NE(info, nullptr);
  EXPECT_TRUE(info->HasSetter());
  EXPECT_FALSE(GetPropInfo(Points()->PointGet(0), "DisplayDataX")->HasSetter());

  EXPECT_TRUE(point->IsEditingPoint());
  EXPECT_FALSE(Points()->PointGet(0)->IsEditingPoint());
  EXPECT_TRUE(Source()->DataPointsDrawConnected(editing, point, point));
  EXPECT_FALSE(Source()->DataPointsDrawConnected(Points(), point, point));
}

TEST_F(kyxGraphDataPointsOnLayerTest, HintNamesCurvePointAndBothValues) {
  ValuesSet({100, 200}, {50, 12.5});
  FGraph.Graph->Axis_Bottom()->AxisTextGet()->CaptionSet("Frequency");
  FGraph.Graph->Axis_Left()->AxisTextGet()->CaptionSet("Level");
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(1);
  const std::string y = FGraph.Graph->Axis_Left()->ScaleTextGet()->ValueFormat(12.5, {});
  const std::string x = FGraph.Graph->Axis_Bottom()->ScaleTextGet()->ValueFormat(200, {});
  // The stored values count, without the shifts.
  Layer()->ShiftYSet(100);
  EXPECT_EQ(point->HintGet(), Layer()->CaptionGet() + "\r\n" + point->FriendlyNameGet() + "\r\n" + y +
                                  " (Y, Level)\r\nat " + x + " (X, Frequency)");
  EXPECT_FALSE(Layer()->CaptionGet().empty());
  EXPECT_EQ(point->DataLayerGet(), Layer()->NameGet());
}

TEST_F(kyxGraphDataPointsOnLayerTest, HitTestsTakeTheShapesArea) {
  ValuesSet({100}, {100});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
  const TPoint p = point->PointGet();
  ASSERT_EQ(point->CoordXGet(), p.X);
  ASSERT_EQ(point->CoordYGet(), p.Y);
  const int32_t d = Distance();
  ASSERT_EQ(d % 2, 0);
  const struct {
    TkyxGraphLayer_DataPoint_Shape Shape;
    int32_t Dx, Dy;
    bool Hit;
  } cases[] = {
      {kyxgldpsVertLine, 0, -2 * d, true},     {kyxgldpsVertLine, 0, 2 * d, true},
      {kyxgldpsVertLine, 0, -2 * d - 1, false}, {kyxgldpsVertLine, d / 2, 0, true},
      {kyxgldpsVertLine, d / 2 + 1, 0, false}, {kyxgldpsVertLine, -(d / 2 + 1), 0, false},
      {kyxgldpsDefault, d, 0, true},           {kyxgldpsDefault, 0, -d, true},
      {kyxgldpsDefault, d + 1, 0, false},      {kyxgldpsDefault, 0, 2 * d, false},
      // Inside the square, outside the disc.
      {kyxgldpsEllipse, 3 * d / 4, 3 * d / 4, false}, {kyxgldpsEllipse, d / 2, d / 2, true},
  };
  for (auto c : cases) {
    point->ShapeSet(c.Shape);
    EXPECT_EQ(point->MouseInSelection(TPoint{p.X + c.Dx, p.Y + c.Dy}), c.Hit)
        << static_cast<int>(c.Shape) << " " << c.Dx << " " << c.Dy;
  }
}

TEST_F(kyxGraphDataPointsOnLayerTest, DragsStayTwoPixelsInsideThePlot) {
  ValuesSet({100.3}, {50.4});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
  point->PositionLock();
  const TRect rect = point->GraphRect();
  const int32_t x0 = point->PointGet().X;
  const int32_t y0 = point->PointGet().Y;
  const struct {
    TkyxGraphLayer_DataPoint_Kind Kind;
    TPoint Delta;
    TPoint Expected;
  } cases[] = {
      {kyxgldpkVertEditable, {0, -1000}, {x0, rect.Top + 2}},
      {kyxgldpkVertEditable, {30, 1000}, {x0, rect.Bottom - 2}},
      {kyxgldpkHorzEditable, {-1000, 9}, {rect.Left + 2, y0}},
      {kyxgldpkHorzEditable, {1000, 0}, {rect.Right - 2, y0}},
      {kyxgldpkBothEditable, {-20, 15}, {x0 - 20, y0 + 15}},
  };
  for (auto c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Kind));
    point->DataGet()->X = 100.3;
    point->DataGet()->Y = 50.4;
    point->KindSet(c.Kind);
    point->Shift(TPoint{200, 200}, TPoint{200 + c.Delta.X, 200 + c.Delta.Y});
    // The direction that does not move snaps to its pixel.
    EXPECT_NEAR(point->CoordXGet(), c.Expected.X, 1e-9);
    EXPECT_NEAR(point->CoordYGet(), c.Expected.Y, 1e-9);
  }
  point->DataGet()->X = 100.3;
  point->KindSet(kyxgldpkNone);
  point->Shift(TPoint{0, 0}, TPoint{10, 10});
  EXPECT_EQ(point->DataGet()->X, 100.3);
  point->PositionUnlock();
}

TEST_F(kyxGraphDataPointsOnLayerTest, DataVGetAnswersForTheLayersAxesOnly) {
  ValuesSet({100}, {7});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(0);
  EXPECT_EQ(point->DataVGet(FGraph.Graph->Axis_Bottom()), 100);
  EXPECT_EQ(point->DataVGet(FGraph.Graph->Axis_Left()), 7);
  try {
    point->DataVGet(FGraph.Graph->Axis_Top());
    ADD_FAILURE();
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("DataVGet"), std::string::npos);
    EXPECT_NE(e.Message().find("Invalid Axis"), std::string::npos);
  }
  ExpectDataPointAssertion([&] { point->DataVGet(nullptr); });
}

TEST_F(kyxGraphDataPointsOnLayerTest, DataXIndexGetTiesGoToTheHigherIndex) {
  ValuesSet({0, 1}, {0, 0});
  // Distances are whole pixels, rounded half to even.
  const struct {
    double X;
    int32_t Index;
  } cases[] = {{0.4, 0}, {0.45, 0}, {0.5, 1}, {0.55, 1}, {-3, 0}, {4, 1}, {0, 0}, {1, 1}};
  for (auto c : cases) {
    int32_t index = -1;
    EXPECT_TRUE(Points()->DataXIndexGet(c.X, 0, 1, index));
    EXPECT_EQ(index, c.Index) << c.X;
  }
  int32_t index = -1;
  Points()->DataXIndexGet(5, 1, 1, index);
  EXPECT_EQ(index, 1);
  ExpectDataPointAssertion([&] { Points()->DataXIndexGet(5, 1, 0, index); });

  // A longer list against a scan of all points by the same rule.
  std::mt19937 random(7);
  std::uniform_real_distribution<double> position(0, 560);
  std::vector<double> xs(300);
  for (double& x : xs) x = position(random);
  std::sort(xs.begin(), xs.end());
  ValuesSet(xs, std::vector<double>(xs.size(), 1.0));
  for (int i = 0; i < 500; ++i) {
    const double x = position(random) * 1.1 - 28;
    double best = 1e300;
    for (double candidate : xs) best = std::min(best, LineX()->Distance(candidate, x));
    Points()->DataXIndexGet(x, 0, static_cast<int32_t>(xs.size()) - 1, index);
    EXPECT_EQ(LineX()->Distance(xs[static_cast<size_t>(index)], x), best) << x;
  }
}

TEST_F(kyxGraphDataPointsOnLayerTest, FindNearestTiesXOnlyAndWalkLimits) {
  int32_t index = -1;
  double distance = -1;
  EXPECT_FALSE(Points()->FindNearest(1, 1, index, distance));
  EXPECT_EQ(index, -1);

  // Two points at the same pixel distance on either side, equal Y.
  ValuesSet({100, 104}, {50, 50});
  EXPECT_TRUE(Points()->FindNearest(102, 50, index, distance));
  EXPECT_EQ(index, 1);
  EXPECT_EQ(distance, 2);

  // By X alone the far-off Y does not count.
  ValuesSet({100, 103}, {50, 300});
  Points()->FindNearest(102.6, 50, index, distance);
  EXPECT_EQ(index, 0);
  Points()->FindNearest(102.6, 2147483647.0, index, distance);
  EXPECT_EQ(index, 1);
  EXPECT_NEAR(distance, 0.4, 1e-9);

  // Beyond the selection distance in X a point is not looked at.
  const double d = Distance();
  ValuesSet({100, 100 + d + 1, 200}, {300, 50, 300});
  Points()->FindNearest(100, 50, index, distance);
  EXPECT_EQ(index, 0);
  ValuesSet({100, 100 + d, 200}, {300, 50, 300});
  Points()->FindNearest(100, 50, index, distance);
  EXPECT_EQ(index, 1);

  // A walk that visited more than 20 points stops at the first one a whole
  // pixel away: the exact hit two pixels below is not reached behind 25
  // points on one pixel, but is behind 5.
  for (int crowd : {5, 25}) {
    std::vector<double> xs{98, 99};
    std::vector<double> ys{50, 300};
    xs.insert(xs.end(), static_cast<size_t>(crowd), 100.0);
    ys.insert(ys.end(), static_cast<size_t>(crowd), 300.0);
    ValuesSet(xs, ys);
    Points()->FindNearest(100, 50, index, distance);
    EXPECT_EQ(index == 0, crowd == 5) << crowd << " " << index;
  }
}

TEST_F(kyxGraphDataPointsOnLayerTest, FindTakesVisiblePointsAroundTheRangeCentre) {
  ValuesSet({10, 20, 30, 40, 50, 60}, {5, 5, 5, 5, 5, 5});
  int32_t centre = -7, from = -8, to = -9;
  EXPECT_TRUE(Points()->Find(25, 45, centre, from, to));
  EXPECT_EQ(centre, 2);
  EXPECT_EQ(from, 2);
  EXPECT_EQ(to, 4);
  ExpectDataPointAssertion([&] { Points()->Find(45, 45, centre, from, to); });

  // No point inside the visible ranges: the outputs stay.
  ValuesSet({-10, 600}, {5, 5});
  centre = -7, from = -8, to = -9;
  EXPECT_FALSE(Points()->Find(25, 45, centre, from, to));
  EXPECT_EQ((std::vector<int32_t>{centre, from, to}), (std::vector<int32_t>{-7, -8, -9}));
  ValuesSet({100, 200}, {-5, 400});
  EXPECT_FALSE(Points()->Find(25, 45, centre, from, to));
}

TEST_F(kyxGraphDataPointsOnLayerTest, CoordAddAppendsAtAPixelWithAFreshRecord) {
  ValuesSet({100, 200}, {50, 10});
  TkyxGraphLayer_DataPoints* points = Points();
  // The slot behind the count still holds a deleted record.
  points->RecordAt(1)->Name = "old";
  points->RecordAt(1)->Kind = kyxgldpkBothEditable;
  points->PointDelete(1);
  const TRect rect = FGraph.Graph->Axis_Bottom()->GraphRect();
  TkyxGraphLayer_DataPoint* point = points->CoordAdd(rect.Left + 30, LineY()->DataToCoord(0) - 40);
  EXPECT_EQ(points->Count(), 2);
  EXPECT_EQ(point->DataIndexGet(), 1);
  const TkyxGraphLayer_DataPoint_Data& data = *point->DataGet();
  EXPECT_NEAR(data.X, 30, 1e-9);
  EXPECT_NEAR(data.Y, 40, 1e-9);
  EXPECT_EQ(data.Name, "");
  EXPECT_EQ(data.Kind, kyxgldpkNone);
  EXPECT_TRUE(data.Active);
  EXPECT_TRUE(data.Visible);
  // NaN is pixel 0, infinity the largest pixel.
  point = points->CoordAdd(std::nan(""), std::numeric_limits<double>::infinity());
  EXPECT_EQ(point->DataIndexGet(), 2);
  EXPECT_NEAR(point->DataGet()->X, LineX()->CoordToData(0), 1e-9);
  EXPECT_DOUBLE_EQ(point->DataGet()->Y, LineY()->CoordToData(2147483647.0));
}

TEST_F(kyxGraphDataPointsOnLayerTest, SelectionAndCaptureLockThePoint) {
  ValuesSet({100, 200}, {50, 10});
  TkyxGraphLayer_DataPoint* point = Points()->PointGet(1);
  EXPECT_FALSE(Layer()->HighlightedGet());
  point->SelectedSet(true);
  EXPECT_TRUE(point->PositionLockedGet());
  EXPECT_TRUE(Layer()->HighlightedGet());
  EXPECT_NE(Points()->PointGet(0), point);
  point->MouseCapturedHandle();
  point->SelectedSet(false);
  EXPECT_TRUE(point->PositionLockedGet());
  point->MouseCaptureReleasedHandle();
  EXPECT_FALSE(point->PositionLockedGet());
  EXPECT_FALSE(Layer()->HighlightedGet());
}

}  // namespace
}  // namespace kyx
