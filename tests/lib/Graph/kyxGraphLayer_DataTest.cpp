// The curve layer base on a real graph: its axes, the value mapping, the
// loading of the data points from a source (connected or not, compatible or
// not, failing), the copies into the editing points, highlight and
// displayability, the hint, the hit test, the setters and the copy, and the
// view-option references.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph/kyxGraphLayer_DataTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// Exercises a curve layer through its public methods on a real graph, with a test source standing
// behind it. The fixture builds one layer item; a test fills the source, announces the change and
// then reads the layer, because loading happens on reading and not on the announcement. Counters
// and flags on the source, and an ear that records property names, show what the layer did in
// between. The tests at the end need no graph: they check named references that watch the objects
// they point to.
class DataLayerTest : public ::testing::Test {
protected:
  // Order matters here: the test kinds are registered before the item is given them by name, and
  // the layer and the source are fetched only once both kinds are set. The casts give null if the
  // item made some other type, which the first test asserts against.
  DataLayerTest() {
    DataLayerTestKindsRegister();
    // Bottom and left run to 100, top and right to 1000, so a value mapped through the wrong axis
    // lands at a clearly different place.
    FGraph.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 100, 0);
    FGraph.Graph->Axis_Left()->AxisLineGet()->RangeSet(0, 100, 0);
    FGraph.Graph->Axis_Top()->AxisLineGet()->RangeSet(0, 1000, 0);
    FGraph.Graph->Axis_Right()->AxisLineGet()->RangeSet(0, 1000, 0);
    FLayers = Create<TkyxGraphLayer_DataLayers>(FGraph.Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
    FItem = FLayers->Add();
    FItem->DataSourceKindSet(CDataLayerTestSourceKind);
    FItem->DataLayerKindSet(CDataLayerTestLayerKind);
    FLayer = dynamic_cast<TDataLayerTestLayer*>(FItem->DataLayerGet());
    FSource = dynamic_cast<TDataLayerTestSource*>(FItem->DataSourceGet());
  }
  // Only the list is deleted; the item, the layer and the source are borrowed from it. The body
  // runs before the members are destroyed, so the graph still exists while the layers go.
  ~DataLayerTest() override { delete FLayers; }

  // The source's points; the item hears the change and marks the layer's
  // points dirty.
  void PointsSet(std::vector<std::pair<double, double>> APoints) {
    // The points are in place before the announcement, so whoever reacts to it by reading gets the
    // new ones. Tests that assign Points directly skip the announcement, which works as long as
    // the layer has not loaded yet.
    FSource->Points = std::move(APoints);
    FSource->DataChanged();
  }
  // These two helpers ask the bottom and left axes, so they agree with the layer only while both
  // custom axis flags are off.
  double PixelX(double AX) { return FGraph.Graph->Axis_Bottom()->AxisLineGet()->DataToCoord(AX); }
  double PixelY(double AY) { return FGraph.Graph->Axis_Left()->AxisLineGet()->DataToCoord(AY); }

  TkyxGraphTestGraph FGraph;
  TkyxGraphLayer_DataLayers* FLayers = nullptr;
  TkyxGraphLayer_DataLayersItem* FItem = nullptr;
  TDataLayerTestLayer* FLayer = nullptr;
  TDataLayerTestSource* FSource = nullptr;
};

TEST_F(DataLayerTest, EachCustomFlagSwitchesOnlyItsOwnAxis) {
  ASSERT_NE(FLayer, nullptr);
  ASSERT_NE(FSource, nullptr);
  struct TCase {
    bool XCustom, YCustom;
    TkyxGraphLayer_Axis* X;
    TkyxGraphLayer_Axis* Y;
  };
  TkyxGraph* g = FGraph.Graph;
  // The flags choose independently: X between bottom and top, Y between left and right. From the
  // second case to the third both flags flip at once, so an axis that followed the other flag
  // would be noticed.
  const TCase cases[] = {{false, false, g->Axis_Bottom(), g->Axis_Left()},
                         {true, false, g->Axis_Top(), g->Axis_Left()},
                         {false, true, g->Axis_Bottom(), g->Axis_Right()},
                         {true, true, g->Axis_Top(), g->Axis_Right()}};
  for (const TCase& c : cases) {
    FLayer->AxisXCustomSet(c.XCustom);
    FLayer->AxisYCustomSet(c.YCustom);
    EXPECT_EQ(FLayer->AxisXGet(), c.X) << c.XCustom << c.YCustom;
    EXPECT_EQ(FLayer->AxisYGet(), c.Y) << c.XCustom << c.YCustom;
  }
}

TEST_F(DataLayerTest, ValueMappingIsTheYShiftForEverySmoothing) {
  const TkyxGraphLayerDataSmooth all[] = {gldsNone,         gldsOne24thOctave, gldsOne12thOctave, gldsOne6thOctave,
                                          gldsOne3rdOctave, gldsOne2ndOctave,  gldsOneOctave};
  for (double shift : {0.0, 2.5}) {
    FLayer->ShiftYSet(shift);
    for (TkyxGraphLayerDataSmooth smoothing : all) {
      FLayer->SmoothingSet(smoothing);
      // The values span magnitudes on purpose. At -1e300 a shift of 2.5 is absorbed entirely by
      // the rounding, while 0.1 loses low digits because its sum, 2.6, has coarser steps than 0.1
      // itself.
      for (double v : {-1e300, -3.0, 0.0, 0.1, 7.25, 1e12}) {
        EXPECT_EQ(FLayer->DataToLineData(v), v + shift) << smoothing;
        // Exact without a shift; within the rounding of the addition with one.
        const double back = FLayer->LineDataToData(FLayer->DataToLineData(v));
        // The tolerance grows with the operands, since the rounding error does too: for 0.1 with a
        // shift of 2.5 it is 4e-16 * 2.6, about 1e-15. A fixed bound would be too tight for 1e12
        // or too loose for 0.1.
        if (shift == 0)
          EXPECT_EQ(back, v) << smoothing;
        else
          EXPECT_NEAR(back, v, 4e-16 * (std::fabs(v) + shift)) << smoothing << " " << v;
      }
    }
  }
}

// Each setter runs twice with the same value, and that value differs from the default, so the
// first call must be heard and the second must not. Comparing the whole list also fixes the order
// and rules out additional announcements.
TEST_F(DataLayerTest, SettersAnnounceTheirNameOnceAndNothingForAnEqualValue) {
  TDataLayerTestEar ear(FLayer);
  FLayer->ShiftXSet(3);
  FLayer->ShiftXSet(3);
  FLayer->ShiftYSet(-1.5);
  FLayer->ShiftYSet(-1.5);
  FLayer->InvertedSet(true);
  FLayer->InvertedSet(true);
  FLayer->SmoothingSet(gldsOneOctave);
  FLayer->SmoothingSet(gldsOneOctave);
  FLayer->EditingSet(true);
  FLayer->EditingSet(true);
  FLayer->AxisXCustomSet(true);
  FLayer->AxisXCustomSet(true);
  FLayer->AxisYCustomSet(true);
  FLayer->AxisYCustomSet(true);
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"ShiftX", "ShiftY", "Inverted", "Smoothing", "Editing",
                                                 "AxisXCustom", "AxisYCustom"}));
}

TEST_F(DataLayerTest, ShiftAndSettingsAreCopiedButNotAxesOrEditing) {
  FLayer->ShiftXSet(4);
  FLayer->ShiftYSet(-2);
  FLayer->InvertedSet(true);
  FLayer->SmoothingSet(gldsOne3rdOctave);
  FLayer->AxisXCustomSet(true);
  FLayer->EditingSet(true);
  // The target is a second item of the same list with the same kinds, still at its defaults. The
  // axis flag and Editing are true on the original, so finding them false afterwards shows that
  // Assign left them out.
  TkyxGraphLayer_DataLayersItem* other = FLayers->Add();
  other->DataSourceKindSet(CDataLayerTestSourceKind);
  other->DataLayerKindSet(CDataLayerTestLayerKind);
  TkyxGraphLayer_Data* dest = other->DataLayerGet();
  dest->Assign(FLayer);
  EXPECT_EQ(dest->ShiftX(), 4);
  EXPECT_EQ(dest->ShiftY(), -2);
  EXPECT_TRUE(dest->Inverted());
  EXPECT_EQ(dest->Smoothing(), gldsOne3rdOctave);
  EXPECT_FALSE(dest->AxisXCustom());
  EXPECT_FALSE(dest->Editing());
}

TEST_F(DataLayerTest, DefaultsTypeAndSelectableModes) {
  EXPECT_EQ(TkyxGraphLayer_Data::Type_Get(), static_cast<TkyxGraphLayerType>(255));
  EXPECT_EQ(FLayer->Type_(), static_cast<TkyxGraphLayerType>(255));
  EXPECT_EQ(FLayer->SelectableInModesGet(), TkyxGraphModes{gmView});
  EXPECT_FALSE(FLayer->Inverted());
  EXPECT_EQ(FLayer->ShiftX(), 0);
  EXPECT_EQ(FLayer->ShiftY(), 0);
  EXPECT_EQ(FLayer->Smoothing(), gldsNone);
  EXPECT_FALSE(FLayer->DataPointsShow());
  // Asking for the existing lists does not create them. These checks have to come before anything
  // that reads the points, since DataPointsGet and EditingPointsGet do create their list.
  EXPECT_EQ(FLayer->DataPointsExisting(), nullptr);
  EXPECT_EQ(FLayer->EditingPointsExisting(), nullptr);
  // The default caption is the item's.
  EXPECT_EQ(FLayer->CaptionGet(), "Curve 0");
  // The layer has no caption of its own here, so a new caption on the item shows through at once.
  FItem->CaptionSet("Left channel");
  EXPECT_EQ(FLayer->CaptionGet(), "Left channel");
}

TEST_F(DataLayerTest, PointsLoadOnFirstReadAndAfterEachChangeOfTheSource) {
  // Assigned without an announcement: a layer that has never loaded counts as dirty, so the first
  // read fetches the points anyway. The X values 1, 3, 2 end up as 1, 2, 3, which puts 2 at index
  // 1.
  FSource->Points = {{1, 10}, {3, 30}, {2, 20}};
  TkyxGraphLayer_DataPoints* points = FLayer->DataPointsGet();
  ASSERT_EQ(points->Count(), 3);
  // Loaded in order of X (the source delivered an inversion).
  EXPECT_EQ(points->PointGet(1)->DataGet()->X, 2);
  EXPECT_EQ(FSource->Loads, 1);
  FLayer->DataPointsGet();
  EXPECT_EQ(FSource->Loads, 1);  // clean: no reload
  // One announcement followed by one read costs exactly one more load, taking the counter from 1
  // to 2.
  PointsSet({{5, 50}});
  EXPECT_EQ(FLayer->DataPointsGet()->Count(), 1);
  EXPECT_EQ(FSource->Loads, 2);
}

TEST_F(DataLayerTest, ADisconnectedSourceKeepsThePointsDirtyAndEveryReadTriesAgain) {
  FSource->Points = {{1, 10}};
  // The connection is checked before the source is asked for points, so the two reads below give
  // an empty list and leave the load counter at 0. Had the first read cleared the dirty mark, the
  // read after reconnecting would still find nothing.
  FSource->ConnectedSet(false);
  EXPECT_EQ(FLayer->DataPointsGet()->Count(), 0);
  EXPECT_EQ(FLayer->DataPointsGet()->Count(), 0);
  EXPECT_EQ(FSource->Loads, 0);
  FSource->ConnectedSet(true);
  EXPECT_EQ(FLayer->DataPointsGet()->Count(), 1);
  EXPECT_EQ(FSource->Loads, 1);
}

TEST_F(DataLayerTest, AnIncompatibleListIsReplacedWhenThePointsAreDirty) {
  FSource->Points = {{1, 10}};
  TkyxGraphLayer_DataPoints* first = FLayer->DataPointsGet();
  // Compatibility is looked at only when a reload is due. Replacing the list on a clean read would
  // invalidate pointers that callers obtained from an earlier one.
  FSource->Compatible = false;
  EXPECT_EQ(FLayer->DataPointsGet(), first);  // not dirty: kept
  PointsSet({{1, 10}, {2, 20}});
  // From here on the test uses only the new list, as the one behind first has been replaced. The
  // new list must also be the one the layer keeps and must name this layer as its owner.
  TkyxGraphLayer_DataPoints* second = FLayer->DataPointsGet();
  EXPECT_EQ(second->Count(), 2);
  EXPECT_EQ(FLayer->DataPointsExisting(), second);
  EXPECT_EQ(second->DataLayer(), FLayer);
}

TEST_F(DataLayerTest, AFailedReadHidesAndDeselectsTheLayerWhichCanBeShownAgain) {
  FSource->Points = {{1, 10}};
  FSource->Fail = true;
  // Selected before the failure, so that the loss of the selection can be observed.
  FLayer->SelectedSet(true);
  ASSERT_TRUE(FLayer->SelectedGet());
  // Asking for visibility loads the points, so the source's exception reaches the caller. The
  // layer has hidden and deselected itself by then, and the second question answers false without
  // throwing although the source still fails. That keeps one bad source from raising the same
  // error on each later query.
  EXPECT_THROW(FLayer->IsVisibleToUserGet(), Exception);
  EXPECT_FALSE(FLayer->Visible());
  EXPECT_FALSE(FLayer->SelectedGet());
  EXPECT_FALSE(FLayer->IsVisibleToUserGet());
  FSource->Fail = false;
  // Recovery takes two steps: the announcement makes the points load again, and the caller turns
  // Visible back on, because the failure had switched it off.
  PointsSet({{1, 10}});
  FLayer->VisibleSet(true);
  EXPECT_TRUE(FLayer->IsVisibleToUserGet());
}

TEST_F(DataLayerTest, AnEmptyLayerIsNotVisibleToTheUser) {
  // Displayable does not depend on having points, visible does. Both the points and the Visible
  // flag are needed for the second.
  EXPECT_TRUE(FLayer->IsDisplayableToUserGet());
  EXPECT_FALSE(FLayer->IsVisibleToUserGet());
  PointsSet({{1, 10}});
  EXPECT_TRUE(FLayer->IsVisibleToUserGet());
  FLayer->VisibleSet(false);
  EXPECT_FALSE(FLayer->IsVisibleToUserGet());
}

TEST_F(DataLayerTest, DisplayabilityIsAnnouncedWhenItChanges) {
  TDataLayerTestEar ear(FLayer);
  FLayer->VisibleSet(false);  // displayable from the start: its hiding is heard
  FLayer->VisibleSet(true);
  FLayer->SelectedSet(true);  // displayable already: nothing
  // Counted by name because the ear also records other properties that change along the way.
  // Hiding and showing give one announcement each, hence 2.
  int displayable = 0;
  for (const std::string& name : ear.Heard) displayable += name == "IsDisplayableToUser";
  EXPECT_EQ(displayable, 2);
  EXPECT_TRUE(FLayer->IsDisplayableToUserGet());
}

// Highlighting follows the selection of the layer's points and leaves the layer itself unselected.
// It is announced once when the point enters the selection and once when it leaves.
TEST_F(DataLayerTest, ASelectedPointHighlightsItsLayerUntilItLeavesTheSelection) {
  PointsSet({{1, 10}, {2, 20}});
  TkyxGraphLayer_DataPoint* point = FLayer->DataPointsGet()->PointGet(1);
  TDataLayerTestEar ear(FLayer);
  EXPECT_FALSE(FLayer->HighlightedGet());
  point->SelectedSet(true);
  EXPECT_TRUE(FLayer->HighlightedGet());
  EXPECT_FALSE(FLayer->SelectedGet());
  point->SelectedSet(false);
  EXPECT_FALSE(FLayer->HighlightedGet());
  int highlighted = 0;
  for (const std::string& name : ear.Heard) highlighted += name == "Highlighted";
  EXPECT_EQ(highlighted, 2);
}

TEST_F(DataLayerTest, APointOfAnotherLayerDoesNotHighlight) {
  TkyxGraphLayer_DataLayersItem* other = FLayers->Add();
  other->DataSourceKindSet(CDataLayerTestSourceKind);
  other->DataLayerKindSet(CDataLayerTestLayerKind);
  dynamic_cast<TDataLayerTestSource*>(other->DataSourceGet())->Points = {{1, 1}};
  // Both layers live in the same graph, so a layer has to check that a selected point belongs to
  // it and not merely that some point is selected.
  other->DataLayerGet()->DataPointsGet()->PointGet(0)->SelectedSet(true);
  EXPECT_TRUE(other->DataLayerGet()->HighlightedGet());
  EXPECT_FALSE(FLayer->HighlightedGet());
}

TEST_F(DataLayerTest, HintIsTheCaptionAndTheSourceHintWithoutTheLeadingName) {
  struct TCase {
    std::string Caption, SourceHint, Expected;
  };
  // The hint is the caption, then a line break and the source's hint if there is one. The layer's
  // name is cut from the source's hint only at its very start, which leaves ": 12 points" in the
  // second case; in the third it stands at the end and stays.
  const std::string name = FLayer->NameGet();
  ASSERT_EQ(name, std::string("Data ") + CDataLayerTestLayerKind);
  const TCase cases[] = {
      {"Left", "", "Left"},
      {"Left", name + ": 12 points", "Left\r\n: 12 points"},
      {"Left", "12 points of " + name, "Left\r\n12 points of " + name},
  };
  for (const TCase& c : cases) {
    FItem->CaptionSet(c.Caption);
    FSource->HintText = c.SourceHint;
    EXPECT_EQ(FLayer->HintGet(), c.Expected);
  }
  // An explicitly empty caption on the layer gives the layer's name.
  FLayer->CaptionSet("");
  FItem->CaptionSet("");
  FSource->HintText = "";
  // The expectation depends on what CaptionGet answers: the name stands in only for an empty
  // caption. With no source hint there is no line break either.
  EXPECT_EQ(FLayer->HintGet(), FLayer->CaptionGet().empty() ? name : FLayer->CaptionGet());
}

TEST_F(DataLayerTest, HitTestFindsTheNearestPointUnderTheMouse) {
  PointsSet({{10, 10}, {50, 50}, {90, 20}});
  // The casts drop the fraction, so the mouse position can be up to a pixel away from the point in
  // each direction; the hit distance has to cover that.
  const TPoint onPoint{static_cast<int32_t>(PixelX(50)), static_cast<int32_t>(PixelY(50))};
  EXPECT_TRUE(FLayer->MouseInSelection(onPoint));
  const int32_t d = GraphSelectionGet(FGraph.Graph)->Distance();
  // The offset is derived from the selection's own distance, so it stays outside the reach if that
  // distance is changed. The added 5 keeps it off the point even for a distance of 0.
  EXPECT_FALSE(FLayer->MouseInSelection({onPoint.X + 3 * d + 5, onPoint.Y + 3 * d + 5}));
  FLayer->VisibleSet(false);
  EXPECT_FALSE(FLayer->MouseInSelection(onPoint));
}

TEST_F(DataLayerTest, CopyingIntoTheEditingPointsGoesThroughPixelsAndMakesThemVerticallyEditable) {
  // The values 150 and -20 lie outside the left axis range of 0 to 100, so matching coordinates
  // below show that the copy does not clamp points to the visible range.
  PointsSet({{10, 10}, {50, 150}, {90, -20}});
  FLayer->ShiftXSet(7);
  TkyxGraphLayer_DataPoints* editing = FLayer->EditingPointsGet();
  FLayer->DataPointsToEditingPoints();
  ASSERT_EQ(editing->Count(), 3);
  TkyxGraphLayer_DataPoints* data = FLayer->DataPointsGet();
  for (int32_t i = 0; i < 3; ++i) {
    // The comparison is made in coordinates because the copy promises the same place on the graph.
    // The 1e-9 allows for rounding in the conversions.
    const double coordX = data->PointGet(i)->CoordXGet();
    const double coordY = data->PointGet(i)->CoordYGet();
    TkyxGraphLayer_DataPoint* point = editing->PointGet(i);
    EXPECT_EQ(point->KindGet(), kyxgldpkVertEditable);
    EXPECT_NEAR(point->CoordXGet(), coordX, 1e-9) << i;
    EXPECT_NEAR(point->CoordYGet(), coordY, 1e-9) << i;
  }
}

// With an empty source the copy does nothing at all, rather than clearing the target, so a point
// placed by hand survives.
TEST_F(DataLayerTest, CopyingWithoutDataPointsLeavesTheEditingPointsAlone) {
  TkyxGraphLayer_DataPoints* editing = FLayer->EditingPointsGet();
  editing->CoordAdd(100, 100);
  FLayer->DataPointsToEditingPoints();
  EXPECT_EQ(editing->Count(), 1);
}

// A load leaves a refresh request behind, and the next EditingPointsGet serves and clears it.
// Later reads must not copy again, or they would undo edits; switching Editing on places a new
// request. Deleting a point makes the difference visible: the count stays at 1 until the switch
// brings it back to 2.
TEST_F(DataLayerTest, SwitchingEditingOnRefreshesTheEditingPointsOnce) {
  PointsSet({{10, 10}, {20, 20}});
  FLayer->DataPointsGet();
  TkyxGraphLayer_DataPoints* editing = FLayer->EditingPointsGet();
  EXPECT_EQ(editing->Count(), 2);  // the load requested a refresh
  editing->PointDelete(0);
  EXPECT_EQ(FLayer->EditingPointsGet()->Count(), 1);  // no request pending
  FLayer->EditingSet(true);
  EXPECT_EQ(FLayer->EditingPointsGet()->Count(), 2);
}

TEST_F(DataLayerTest, EditingPointsInitTakesPositionsAndKindsAndIgnoresAnEmptyArray) {
  PointsSet({{10, 10}});
  FLayer->DataPointsGet();
  // This read serves the refresh that the load requested, so the single point seen here is the
  // copied one and the empty array below has something to leave alone.
  TkyxGraphLayer_DataPoints* editing = FLayer->EditingPointsGet();
  ASSERT_EQ(editing->Count(), 1);
  FLayer->EditingPointsInit({});
  EXPECT_EQ(editing->Count(), 1);
  // X and Y in these records are coordinates, not data values, which is why they are checked
  // through CoordXGet and CoordYGet. They are given in falling X order, 300 before 200, so the
  // sort has to swap them and carry each kind along with its point.
  std::vector<TkyxGraphLayer_DataPoint_Data> records(2);
  records[0].X = 300;
  records[0].Y = 100;
  records[0].Kind = kyxgldpkBothEditable;
  records[0].Visible = true;
  records[1].X = 200;
  records[1].Y = 120;
  records[1].Kind = kyxgldpkNone;
  FLayer->EditingPointsInit(records);
  ASSERT_EQ(editing->Count(), 2);
  // Sorted by X after the positions were taken.
  EXPECT_NEAR(editing->PointGet(0)->CoordXGet(), 200, 1e-9);
  EXPECT_EQ(editing->PointGet(0)->KindGet(), kyxgldpkNone);
  EXPECT_NEAR(editing->PointGet(1)->CoordXGet(), 300, 1e-9);
  EXPECT_NEAR(editing->PointGet(1)->CoordYGet(), 100, 1e-9);
  EXPECT_EQ(editing->PointGet(1)->KindGet(), kyxgldpkBothEditable);
}

TEST_F(DataLayerTest, SaveHandsTheDataPointsAndTheRangeToTheStorage) {
  PointsSet({{1, 1}});
  TDataLayerTestStorage* storage = Create<TDataLayerTestStorage>(nullptr);
  // The range is passed through and not applied: the only point, at X = 1, lies outside 2 to 8,
  // yet the storage still receives the layer's whole list.
  FLayer->Save(storage, 2, 8);
  EXPECT_EQ(storage->Saved, FLayer->DataPointsGet());
  EXPECT_EQ(storage->From, 2);
  EXPECT_EQ(storage->To, 8);
  delete storage;
}

// The numeric values are pinned, so inserting or reordering entries fails here, while appending
// one after the last leaves these numbers unchanged.
TEST_F(DataLayerTest, PaintModesAreEnumeratedInTheirOrder) {
  EXPECT_EQ(static_cast<int>(gldpmNormal), 0);
  EXPECT_EQ(static_cast<int>(gldpmSelected), 1);
  EXPECT_EQ(static_cast<int>(gldpmDisabled), 2);
  EXPECT_EQ(static_cast<int>(gldpmArea), 3);
  EXPECT_EQ(static_cast<int>(kyxglpkEditing), 0);
  EXPECT_EQ(static_cast<int>(kyxglpkData), 1);
}

// --- View-option references

TEST(DataLayerViewOptions, ReferencesAreFoundByNameAndLeaveWhenTheirObjectGoes) {
  // The list pairs names with objects it watches. An entry disappears when its object is deleted,
  // so a lookup cannot return a dead pointer.
  auto* refs = Create<TkyxGraphLayer_Data_LineViewOptionsRef>();
  EXPECT_TRUE(refs->IsNoneGet());
  TkyxPersistent* instance = nullptr;
  EXPECT_FALSE(refs->Lookup("Grid", instance));
  TDataLayerTestEar ear(refs);
  auto* grid = Create<TkyxPersistent>();
  auto* marks = Create<TkyxPersistent>();
  refs->Add("Grid", grid);
  refs->CheckAdd("Marks", marks);
  refs->CheckAdd("Marks", marks);  // known with the same object: nothing
  EXPECT_EQ(refs->Items()->Count(), 2);
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"ItemAdded", "ItemAdded"}));
  ASSERT_TRUE(refs->Lookup("Marks", instance));
  EXPECT_EQ(instance, marks);
  EXPECT_EQ(refs->InstanceGet(0), grid);
  // CheckAdd tolerates a known name only with the object already stored under it; a different
  // object for "Grid" is treated as a programming error and does not replace the entry.
  EXPECT_THROW(refs->CheckAdd("Grid", marks), EAssertionFailed);
  delete grid;
  EXPECT_FALSE(refs->Lookup("Grid", instance));
  EXPECT_EQ(refs->Items()->Count(), 1);
  EXPECT_EQ(ear.Heard.back(), "ItemExtracted");
  delete marks;
  EXPECT_TRUE(refs->IsNoneGet());
  // The ear is a local that outlives refs, so it has to let go before the list is deleted.
  ear.Forget();
  delete refs;
}

TEST(DataLayerViewOptions, AReferenceNeedsAnObject) {
  EXPECT_THROW(TkyxGraphLayer_Data_LineViewOptionRef::CreateRef("Grid", nullptr), EAssertionFailed);
  auto* refs = Create<TkyxGraphLayer_Data_LineViewOptionsRef>();
  // An index into an empty list raises an assertion instead of returning null.
  EXPECT_THROW(refs->InstanceGet(0), EAssertionFailed);
  delete refs;
}

TEST(DataLayerViewOptions, ChangingTheInstanceMovesTheSubscriptionAndAnnounces) {
  auto* a = Create<TkyxPersistent>();
  auto* b = Create<TkyxPersistent>();
  TkyxGraphLayer_Data_LineViewOptionRef* ref = TkyxGraphLayer_Data_LineViewOptionRef::CreateRef("Grid", a);
  TDataLayerTestEar ear(ref);
  // Setting the object already held is silent, so the single "Instance" heard comes from the
  // change to b.
  ref->InstanceSet(a);
  ref->InstanceSet(b);
  EXPECT_EQ(ear.Heard, (std::vector<std::string>{"Instance"}));
  delete a;  // no longer watched: the reference stays
  EXPECT_EQ(ref->Instance(), b);
  ear.Forget();
  // The reference goes before b, while the object it now watches still exists.
  delete ref;
  delete b;
}

}  // namespace
}  // namespace kyx
