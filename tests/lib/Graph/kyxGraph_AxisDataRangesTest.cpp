#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using graphelementtest::TChangeRecorder;

const std::string AdrNbsp = "\xC2\xA0";

TkyxCanvasCoordinatePoint AdrPt(double AX, double AY) { return TkyxCanvasCoordinatePoint::Create(AX, AY); }

// A graph whose plot area is (0, 0, 1000, 500): the bottom axis shows
// 0 .. 1000 over pixels 0 .. 1000, the left axis 0 .. 500 from pixel 500 up
// to pixel 0; both linear.
class AxisDataRangesTest : public testing::Test {
protected:
  AxisDataRangesTest() {
    for (TkyxGraphLayer_Axis* axis : {static_cast<TkyxGraphLayer_Axis*>(G.Graph->Axis_Bottom()),
                                      static_cast<TkyxGraphLayer_Axis*>(G.Graph->Axis_Left())})
      axis->AxisLineGet()->AxisTypeSet(gatNormal);
    Bottom()->RangeSet(0, 1000, 0);
    Left()->RangeSet(0, 500, 0);
    Layer = Create<TkyxGraphLayer_RangeSelection>(static_cast<TPersistent*>(G.Graph));
    G.Graph->Selection()->SizeSet(5);
  }
  ~AxisDataRangesTest() override { delete Layer; }

  TkyxGraphLayer_AxisLine_Base* Bottom() { return G.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* Left() { return G.Graph->Axis_Left()->AxisLineGet(); }
  // The selection's points; no item follows them yet.
  void Select(TkyxCanvasCoordinatePoint AStart, TkyxCanvasCoordinatePoint ACurrent) {
    Layer->SelectionStateSet(kyxgssCreated);
    Layer->CoordStartSet(AStart);
    Layer->CoordCurrentSet(ACurrent);
  }
  TkyxGraph_AxisDataRange* Range(TkyxGraphAxisPosition APosition = gapBottom) {
    return Layer->DataRanges()->Force(Layer, APosition);
  }
  // The selection's extent in pixels on X.
  std::pair<int32_t, int32_t> XPixels() { return {Layer->RawCoordFrom().X, Layer->RawCoordTo().X}; }

  TkyxGraphTestGraph G{TRecordingMetrics{}, TRect{0, 0, 1100, 600}, TRect{0, 0, 1000, 500}};
  TkyxGraphLayer_RangeSelection* Layer = nullptr;
};

using TPixels = std::pair<int32_t, int32_t>;

// --- Values --------------------------------------------------------------------------------

TEST_F(AxisDataRangesTest, BoundsOfTheSelectionInDataOnEachAxis) {
  Select(AdrPt(200, 100), AdrPt(100, 300));
  TkyxGraph_AxisDataRange* x = Range(gapBottom);
  EXPECT_DOUBLE_EQ(x->From_(), 100);
  EXPECT_DOUBLE_EQ(x->To_(), 200);
  EXPECT_DOUBLE_EQ(x->Delta_(), 100);
  // The selection started at its right edge.
  EXPECT_EQ(x->Delta_StartAtBound(), kyxgadrbTo);
  // On the left axis pixel 300 is 200 and pixel 100 is 400.
  TkyxGraph_AxisDataRange* y = Range(gapLeft);
  EXPECT_DOUBLE_EQ(y->From_(), 200);
  EXPECT_DOUBLE_EQ(y->To_(), 400);
  // The published properties read the same.
  EXPECT_DOUBLE_EQ(GetFloatProp(x, "Delta_"), 100);
  EXPECT_EQ(GetStrProp(x, "Axis_"), "Bottom");
}

TEST_F(AxisDataRangesTest, DeltaMovesTheBoundAwayFromTheStart) {
  Select(AdrPt(200, 100), AdrPt(100, 300));
  TkyxGraph_AxisDataRange* x = Range();
  x->Delta_Set(50);
  EXPECT_EQ(XPixels(), (TPixels{150, 200}));
  EXPECT_DOUBLE_EQ(x->From_(), 150);
  Select(AdrPt(100, 100), AdrPt(200, 300));
  EXPECT_EQ(x->Delta_StartAtBound(), kyxgadrbFrom);
  x->Delta_Set(30);
  EXPECT_EQ(XPixels(), (TPixels{100, 130}));
}

TEST_F(AxisDataRangesTest, BoundsAreCutToTheVisibleRange) {
  Select(AdrPt(-50, 100), AdrPt(1200, 300));
  TkyxGraph_AxisDataRange* x = Range();
  EXPECT_DOUBLE_EQ(x->From_(), 0);
  EXPECT_DOUBLE_EQ(x->To_(), 1000);
  // Setting a bound moves the edge that shows it, even when that edge lies
  // beyond the plot.
  x->From_Set(100);
  EXPECT_EQ(XPixels(), (TPixels{100, 1200}));
}

TEST_F(AxisDataRangesTest, EdgesNeverCrossAndSmallChangesMoveOnePixel) {
  const struct {
    const char* Name;
    bool SetTo;
    double Value;
    TPixels After;
  } cases[] = {
      {"To below From", true, 50, {100, 200}},
      {"To onto From", true, 100, {100, 200}},
      {"From above To", false, 250, {100, 200}},
      {"To a fraction up", true, 200.3, {100, 201}},
      {"To a fraction down", true, 199.8, {100, 199}},
      {"From a fraction down", false, 99.9, {99, 200}},
      {"To unchanged", true, 200, {100, 200}},
      {"To whole pixels", true, 420, {100, 420}},
      // No number, no edge: not pixel 0 (where the mapping puts NaN).
      {"From NaN", false, NAN, {100, 200}},
      {"To infinite", true, INFINITY, {100, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    Select(AdrPt(100, 100), AdrPt(200, 300));
    TkyxGraph_AxisDataRange* x = Range();
    if (c.SetTo)
      x->To_Set(c.Value);
    else
      x->From_Set(c.Value);
    EXPECT_EQ(XPixels(), c.After);
  }
  // One pixel of room: a fractional change cannot move the edge onto the
  // other one.
  Select(AdrPt(100, 100), AdrPt(101, 300));
  Range()->To_Set(100.6);
  EXPECT_EQ(XPixels(), (TPixels{100, 101}));
}

TEST_F(AxisDataRangesTest, ContainsPointWithinTheDeviation) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  const struct {
    TkyxGraphAxisPosition Position;
    TPoint Point;
    bool Inside;
  } cases[] = {{gapBottom, {97, 0}, true},   {gapBottom, {96, 0}, false},  {gapBottom, {203, 999}, true},
               {gapBottom, {204, 0}, false}, {gapLeft, {0, 97}, true},     {gapLeft, {0, 96}, false},
               {gapLeft, {999, 303}, true},  {gapLeft, {0, 304}, false}};
  for (const auto& c : cases)
    EXPECT_EQ(Range(c.Position)->ContainsPoint(c.Point, 3.5), c.Inside) << c.Position << " " << c.Point.X << ","
                                                                           << c.Point.Y;
}

// --- Following the axis ----------------------------------------------------------------------

// After a drag that set both caches to 100 and 200, a zoom out to 0 .. 2000
// puts the selection on pixels 50 .. 100; a range of 300 .. 500, which does
// not overlap the caches, keeps the upper edge (it may not pass the lower
// one) and moves the lower edge to pixel 0 (300).
TEST_F(AxisDataRangesTest, ZoomAndScrollMoveTheSelectionBackOntoItsData) {
  Select(AdrPt(150, 100), AdrPt(250, 300));
  TkyxGraph_AxisDataRange* x = Range();
  Layer->CoordStartSet(AdrPt(100, 100));
  Layer->CoordCurrentSet(AdrPt(200, 300));
  EXPECT_DOUBLE_EQ(x->Cache_From(), 100);
  EXPECT_DOUBLE_EQ(x->Cache_To(), 200);
  Bottom()->RangeSet(0, 2000, 0);
  EXPECT_EQ(XPixels(), (TPixels{50, 100}));
  EXPECT_DOUBLE_EQ(x->From_(), 100);
  EXPECT_DOUBLE_EQ(x->To_(), 200);
  Bottom()->RangeSet(300, 500, 0);
  EXPECT_EQ(XPixels(), (TPixels{0, 100}));
  EXPECT_DOUBLE_EQ(x->From_(), 300);
  // The re-application kept the caches.
  EXPECT_DOUBLE_EQ(x->Cache_From(), 100);
  EXPECT_DOUBLE_EQ(x->Cache_To(), 200);
}

// Two X axes over the same pixels: each one's re-application after a zoom
// moves the shared edges, and the other item must not take those rounded
// pixels as its data. Zoomed in and out around pixel 430 several times (both
// axes, as a wheel does), the bottom range comes back onto its data to the
// pixel and its caches never change.
TEST_F(AxisDataRangesTest, ZoomingTwoAxesOfOneDirectionKeepsEachOnesData) {
  struct TCase {
    const char* Name;
    TkyxGraphAxisType Type;
    double From, To;
  };
  const TCase cases[] = {{"linear", gatNormal, 0, 1000}, {"logarithmic", gatLogarithmic, 20, 20000}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxGraphLayer_AxisLine_Base* top = G.Graph->Axis_Top()->AxisLineGet();
    G.Graph->Axis_Top()->VisibleSet(true);
    top->AxisTypeSet(gatNormal);
    top->RangeSet(0, 7, 0);
    Bottom()->AxisTypeSet(c.Type);
    Bottom()->RangeSet(c.From, c.To, 0);
    Select(AdrPt(213, 100), AdrPt(777, 300));
    TkyxGraph_AxisDataRange* x = Range(gapBottom);
    TkyxGraph_AxisDataRange* t = Range(gapTop);
    const double from = x->From_(), to = x->To_();
    const double topFrom = t->From_(), topTo = t->To_();
    // Zooms the line by AFactor around pixel 430, keeping that pixel's value.
    auto zoom = [](TkyxGraphLayer_AxisLine_Base* ALine, double AFactor) {
      const double a = ALine->CoordToData(430 - 430 / AFactor);
      const double b = ALine->CoordToData(430 + 570 / AFactor);
      ALine->RangeSet(a, b, 0);
    };
    for (const double factor : {1.1025, 1.1025, 1 / 1.1025, 1.3, 1 / 1.3, 1 / 1.1025}) {
      zoom(Bottom(), factor);
      zoom(top, factor);
    }
    EXPECT_NEAR(Bottom()->Range_FromGet(), c.From, std::abs(c.From) * 1e-9 + 1e-9);
    EXPECT_DOUBLE_EQ(x->Cache_From(), from);
    EXPECT_DOUBLE_EQ(x->Cache_To(), to);
    EXPECT_DOUBLE_EQ(t->Cache_From(), topFrom);
    EXPECT_DOUBLE_EQ(t->Cache_To(), topTo);
    EXPECT_EQ(XPixels(), (TPixels{213, 777}));
    G.Graph->Axis_Top()->VisibleSet(false);
    Layer->DataRanges()->Delete(Layer, gapTop);
    Layer->DataRanges()->Delete(Layer, gapBottom);
  }
}

// A new item takes both caches from the selection: a zoom before any drag
// keeps the selection on its data instead of moving an edge to 0.
TEST_F(AxisDataRangesTest, NewItemSeedsItsCachesFromTheSelection) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  TkyxGraph_AxisDataRange* x = Range();
  EXPECT_DOUBLE_EQ(x->Cache_From(), 100);
  EXPECT_DOUBLE_EQ(x->Cache_To(), 200);
  // A single bound set on the line counts as a zoom too.
  Bottom()->Range_ToSet(2000);
  EXPECT_EQ(XPixels(), (TPixels{50, 100}));
}

// A bound typed into the item survives the next zoom.
TEST_F(AxisDataRangesTest, TypedBoundIsKeptForTheNextZoom) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  TkyxGraph_AxisDataRange* x = Range();
  x->To_Set(300);
  x->From_Set(120.4);
  EXPECT_DOUBLE_EQ(x->Cache_To(), 300);
  EXPECT_DOUBLE_EQ(x->Cache_From(), 120.4);
  Bottom()->RangeSet(0, 2000, 0);
  EXPECT_EQ(XPixels(), (TPixels{60, 150}));
  // A refused value is no typed bound: the cache stays.
  x->To_Set(10);
  x->To_Set(NAN);
  x->Delta_Set(NAN);
  EXPECT_DOUBLE_EQ(x->Cache_To(), 300);
  EXPECT_DOUBLE_EQ(x->Cache_From(), 120.4);
  EXPECT_EQ(XPixels(), (TPixels{60, 150}));
}

// Switching the scale re-applies the data too: on a logarithmic axis over
// 10 .. 1000 the edges go to the pixels of the cached values.
TEST_F(AxisDataRangesTest, ScaleTypeChangeReappliesTheData) {
  Bottom()->RangeSet(10, 1000, 0);
  Select(AdrPt(10, 100), AdrPt(900, 300));
  TkyxGraph_AxisDataRange* x = Range();
  const double from = x->Cache_From();
  const double to = x->Cache_To();
  ASSERT_NEAR(from, 10 + 10 * 0.99, 1e-9);
  Bottom()->AxisTypeSet(gatLogarithmic);
  auto pixel = [](double AValue) {
    return static_cast<int32_t>(std::nearbyint(1000 * std::log(AValue / 10) / std::log(100.0)));
  };
  EXPECT_EQ(XPixels(), (TPixels{pixel(from), pixel(to)}));
  EXPECT_NEAR(x->From_(), from, from * 0.01);
}

// On a logarithmic axis the way back from pixel to pixel is not exact: a
// dragged lower edge still updates the lower cache.
TEST_F(AxisDataRangesTest, DraggedEdgeOnALogarithmicAxisUpdatesItsOwnCache) {
  Bottom()->RangeSet(10, 10000, 0);
  Bottom()->AxisTypeSet(gatLogarithmic);
  Select(AdrPt(300, 100), AdrPt(600, 300));
  TkyxGraph_AxisDataRange* x = Range();
  const double to = x->Cache_To();
  for (int32_t p = 301; p < 340; ++p) {
    Layer->CoordStartSet(AdrPt(p, 100));
    EXPECT_DOUBLE_EQ(x->Cache_From(), Bottom()->CoordToData(p)) << p;
    EXPECT_DOUBLE_EQ(x->Cache_To(), to) << p;
  }
}

TEST_F(AxisDataRangesTest, BoundChangesAnnounceDeltaAndTheEditorRanges) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  TkyxGraph_AxisDataRange* x = Range();
  TChangeRecorder recorder;
  recorder.Watch(x, "r");
  Layer->CoordCurrentSet(AdrPt(210, 300));
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"r:Delta_", "r:Delta__Range", "r:To__Range", "r:From__Range",
                                                     "r:To_"}));
  // A move along the other axis leaves the bound as it was: nothing.
  recorder.Log.clear();
  Layer->CoordCurrentSet(AdrPt(210, 320));
  EXPECT_TRUE(recorder.Log.empty());
  // The item's own edge moves are hidden from its selection handler.
  x->From_Set(150);
  EXPECT_TRUE(recorder.Log.empty());
  G.Graph->Axis_Bottom()->CaptionSet("Time");
  G.Graph->Axis_Bottom()->AxisTextGet()->CaptionSet("Delay");
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"r:Axis_", "r:Axis_"}));
  EXPECT_EQ(x->Axis_(), "Delay" + AdrNbsp + "(Time)");
  recorder.Unwatch(x);
}

// --- Names ---------------------------------------------------------------------------------------

TEST_F(AxisDataRangesTest, AxisNamesAreCleanedAndFollowTheTitle) {
  const struct {
    const char* Caption;
    const char* Name;
    const char* Title;
    std::string Expected;
  } cases[] = {
      {"", "AxisBottom", "Frequency", "Frequency" + AdrNbsp + "(Bottom)"},
      {"", "AxisBottom", "", "Bottom"},
      {"", "", "", "Bottom"},
      {"Axis", "Lower", "Level", "Level" + AdrNbsp + "(Lower)"},
      {"\tTime axis\x01", "", "", "Time"},
      {"Time AXIS of day", "", "", "Time" + AdrNbsp + " of day"},
      {"My\xC2\xA0own  x", "", "", "My" + AdrNbsp + "own  x"},
      {"aXiS", "AXIS", "", "Bottom"},
  };
  TkyxGraphLayer_Axis* axis = G.Graph->Axis_Bottom();
  Select(AdrPt(100, 100), AdrPt(200, 300));
  TkyxGraph_AxisDataRange* x = Range();
  for (const auto& c : cases) {
    axis->NameSet(c.Name);
    axis->CaptionSet(c.Caption);
    axis->AxisTextGet()->CaptionSet(c.Title);
    EXPECT_EQ(x->Axis_(), c.Expected) << "'" << c.Caption << "' '" << c.Name << "' '" << c.Title << "'";
  }
}

// --- Editor ranges ----------------------------------------------------------------------------------

TEST_F(AxisDataRangesTest, EditorRangesAndPixelStepsOnLinearAndLogarithmicAxes) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  Variant lo, hi, step;
  TkyxGraph_AxisDataRange* x = Range();
  x->From__RangeGet(lo, hi, step);
  EXPECT_DOUBLE_EQ(lo.AsDouble(), 0);
  EXPECT_DOUBLE_EQ(hi.AsDouble(), 200);
  EXPECT_NEAR(step.AsDouble(), 1, 1e-9);
  x->Delta__RangeGet(lo, hi, step);
  EXPECT_EQ(lo.Type(), varInteger);
  EXPECT_EQ(lo.AsInteger(), 0);
  EXPECT_DOUBLE_EQ(hi.AsDouble(), 900);

  // Logarithmic: 10 .. 10000 over 1000 pixels on the bottom, 1 .. 1000 over
  // 500 pixels on the left; a pixel step at x is x (1 - e^-r) below and
  // x (e^r - 1) above, r the natural log per pixel; the smaller counts.
  Bottom()->RangeSet(10, 10000, 0);
  Bottom()->AxisTypeSet(gatLogarithmic);
  Left()->RangeSet(1, 1000, 0);
  Left()->AxisTypeSet(gatLogarithmic);
  Select(AdrPt(100, 100), AdrPt(200, 300));
  struct TCase {
    TkyxGraphAxisPosition Position;
    double R;
  } cases[] = {{gapBottom, std::log(1000.0) / 1000}, {gapLeft, std::log(1000.0) / 500}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Position);
    TkyxGraph_AxisDataRange* r = Range(c.Position);
    const double from = r->From_();
    const double to = r->To_();
    r->From__RangeGet(lo, hi, step);
    EXPECT_NEAR(step.AsDouble(), from * (1 - std::exp(-c.R)), from * 1e-9);
    EXPECT_DOUBLE_EQ(hi.AsDouble(), to);
    r->To__RangeGet(lo, hi, step);
    EXPECT_DOUBLE_EQ(lo.AsDouble(), from);
    EXPECT_NEAR(step.AsDouble(), to * (1 - std::exp(-c.R)), to * 1e-9);
    r->Delta__RangeGet(lo, hi, step);
    const double rangeFrom = c.Position == gapBottom ? 10 : 1;
    const double rangeTo = c.Position == gapBottom ? 10000 : 1000;
    if (r->Delta_StartAtBound() == kyxgadrbTo) {
      EXPECT_NEAR(hi.AsDouble(), to - rangeFrom, 1e-9 * to);
      EXPECT_NEAR(step.AsDouble(), from * (1 - std::exp(-c.R)), from * 1e-9);
    } else {
      EXPECT_NEAR(hi.AsDouble(), rangeTo - from, 1e-9 * rangeTo);
      EXPECT_NEAR(step.AsDouble(), to * (1 - std::exp(-c.R)), to * 1e-9);
    }
  }
  // The bottom range starts at the selection's start (left), the left one
  // at its end (the start's Y is the upper value).
  EXPECT_EQ(Range(gapBottom)->Delta_StartAtBound(), kyxgadrbFrom);
  EXPECT_EQ(Range(gapLeft)->Delta_StartAtBound(), kyxgadrbTo);
}

// --- The list ------------------------------------------------------------------------------------

TEST_F(AxisDataRangesTest, ListFindsForcesAndDeletesByPosition) {
  Select(AdrPt(100, 100), AdrPt(200, 300));
  TkyxGraph_AxisDataRanges* list = Layer->DataRanges();
  TkyxGraph_AxisDataRange* bottom = list->Force(Layer, gapBottom);
  TkyxGraph_AxisDataRange* left = list->Force(Layer, gapLeft);
  EXPECT_EQ(list->Force(Layer, gapBottom), bottom);
  EXPECT_EQ(list->Count(), 2);
  EXPECT_EQ(list->IndexOf(gapLeft), 1);
  EXPECT_TRUE(list->Contains(gapBottom));
  EXPECT_FALSE(list->Contains(gapTop));
  EXPECT_EQ(list->ByAxisPositionGet(gapLeft), left);
  try {
    list->ByAxisPositionGet(gapRight);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_EQ(std::string(e.Message()), "List Index out of bounds: -1");
  }
  list->Delete(Layer, gapBottom);
  EXPECT_EQ(list->Count(), 1);
  EXPECT_FALSE(list->Contains(gapBottom));
  list->Delete(Layer, gapBottom);
  EXPECT_EQ(list->Count(), 1);
  for (auto call : {0, 1, 2}) {
    try {
      if (call == 0) list->Force(nullptr, gapBottom);
      if (call == 1) list->Delete(nullptr, gapBottom);
      if (call == 2) Create<TkyxGraph_AxisDataRange>(static_cast<TkyxGraphLayer_RangeSelection*>(nullptr), gapBottom);
      FAIL() << "no check " << call;
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.Message()).find("Graph/Sources/kyxGraphLayer_RangeSelection"), std::string::npos)
          << e.Message();
    }
  }
}

// An item in another list is freed with its selection and leaves that list.
TEST_F(AxisDataRangesTest, ItemsGoWithTheirSelection) {
  auto* other = Create<TkyxGraphLayer_RangeSelection>(static_cast<TPersistent*>(G.Graph));
  other->SelectionStateSet(kyxgssCreated);
  other->CoordStartSet(AdrPt(100, 100));
  other->CoordCurrentSet(AdrPt(200, 300));
  auto* list = Create<TkyxGraph_AxisDataRanges>();
  list->Force(other, gapBottom);
  other->DataRanges()->Force(other, gapLeft);
  EXPECT_EQ(list->Count(), 1);
  delete other;
  EXPECT_EQ(list->Count(), 0);
  delete list;
}

}  // namespace
}  // namespace kyx
