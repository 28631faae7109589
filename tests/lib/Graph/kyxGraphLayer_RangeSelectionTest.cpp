#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <memory>
#include <cmath>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/RecordingCanvas.h"
#include "tests/lib/Graph/kyxGraphElementTestGraph.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

using TRel = TkyxGraphLayer_RangeSelection::TkyxPointToRangeRelationship;
using L = TkyxGraphLayer_RangeSelection;
using graphelementtest::TChangeRecorder;

const std::string NBSP = "\xC2\xA0";

TkyxCanvasCoordinatePoint Pt(double AX, double AY) { return TkyxCanvasCoordinatePoint::Create(AX, AY); }

// A range-selection layer on a real graph of 640 x 480 whose plot area is
// (60, 40, 620, 430); the layer is driven directly, as the graph will.
class RangeSelectionTest : public testing::Test {
protected:
  RangeSelectionTest() {
    Layer = Create<TkyxGraphLayer_RangeSelection>(static_cast<TPersistent*>(G.Graph));
    G.Graph->Selection()->SizeSet(5);
  }
  ~RangeSelectionTest() override { delete Layer; }

  // A selection made directly and painted, so that its rectangles exist.
  void Select(TkyxCanvasCoordinatePoint AStart, TkyxCanvasCoordinatePoint ACurrent,
              TkyxGraphSelectionType AType = kyxgstBlock) {
    Layer->SelectionStateSet(kyxgssCreated);
    Layer->SelectionTypeSet(AType);
    Layer->CoordStartSet(AStart);
    Layer->CoordCurrentSet(ACurrent);
    PaintRecorded();
  }
  void PaintRecorded() {
    G.Canvas.CallsClear();
    Layer->PaintTo(G.Canvas);
  }
  // The graph's own press starts its drag clock; once the drag time has
  // passed, the graph reports the drag as started.
  void DragStart(const TPoint& APoint) {
    GraphMouseDown(*G.Graph, APoint);
    Clock->Advance(std::chrono::milliseconds(500));
  }
  bool Down(int32_t AX, int32_t AY, TShiftState AShift = {}, TMouseButton AButton = mbLeft) {
    bool handled = false;
    Layer->MouseDown(AButton, AShift, AX, AY, handled);
    return handled;
  }
  bool Move(int32_t AX, int32_t AY, TShiftState AShift = {ssLeft}) {
    bool handled = false;
    Layer->MouseMove(AShift, AX, AY, handled);
    return handled;
  }
  bool Up(int32_t AX, int32_t AY, TShiftState AShift = {}, TMouseButton AButton = mbLeft) {
    bool handled = false;
    Layer->MouseUp(AButton, AShift, AX, AY, handled);
    return handled;
  }
  TRect Block() { return Layer->SelectionRectByTypeGet(kyxgstBlock); }

  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{Clock};
  TkyxGraphTestGraph G{TRecordingMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9}};
  TkyxGraphLayer_RangeSelection* Layer = nullptr;
};

// --- Relationships and cursors --------------------------------------------------------

TEST(RangeSelectionRelationship, EdgesGrabDevOutsideAndAtMostFortyPercentInside) {
  struct TCase {
    double A, B, Dev;
    // The first coordinate of Min, Inner, Max and Above; Below before.
    double MinFrom, InnerFrom, MaxFrom, AboveFrom;
  } cases[] = {
      // 100..200 at Size 5: dev 3.5, m = 3.5.
      {100, 200, 3.5, 96.5, 103.5, 196.5, 203.5},
      // The same range given the other way round.
      {200, 100, 3.5, 96.5, 103.5, 196.5, 203.5},
      // 100..104: m = 0.4 * 4 = 1.6, one inner pixel.
      {100, 104, 3.5, 96.5, 101.6, 102.4, 107.5},
  };
  for (const TCase& c : cases) {
    for (double p = c.MinFrom - 3; p < c.AboveFrom + 3; p += 0.25) {
      const TRel expected = p < c.MinFrom     ? L::kyxptrrBelow
                            : p < c.InnerFrom ? L::kyxptrrMin
                            : p < c.MaxFrom   ? L::kyxptrrInner
                            : p < c.AboveFrom ? L::kyxptrrMax
                                              : L::kyxptrrAbove;
      EXPECT_EQ(L::PointToRangeRelationshipGet(p, c.A, c.B, c.Dev), expected) << c.A << ".." << c.B << " at " << p;
    }
  }
  // The point overload takes the component of its axis.
  EXPECT_EQ(L::PointToRangeRelationshipGet(kyxccaY, Pt(150, 101), Pt(0, 100), Pt(0, 104), 3.5), L::kyxptrrMin);
  EXPECT_EQ(L::PointToRangeRelationshipGet(kyxccaX, Pt(150, 101), Pt(0, 100), Pt(0, 104), 3.5), L::kyxptrrAbove);
}

TEST_F(RangeSelectionTest, CursorFollowsTheRelationshipsOfTheMouseOnBothAxes) {
  Select(Pt(100, 100), Pt(200, 200));
  // Below, Min, Inner, Max, Above on each axis.
  const int32_t coords[5] = {90, 101, 150, 199, 210};
  const TCursor expected[5][5] = {
      {crDefault, crSizeNS, crSizeAll, crSizeNS, crDefault},
      {crSizeWE, crSizeNWSE, crSizeWE, crSizeNESW, crSizeWE},
      {crSizeAll, crSizeNS, crSizeAll, crSizeNS, crSizeAll},
      {crSizeWE, crSizeNESW, crSizeWE, crSizeNWSE, crSizeWE},
      {crDefault, crSizeNS, crSizeAll, crSizeNS, crDefault},
  };
  for (int x = 0; x < 5; ++x)
    for (int y = 0; y < 5; ++y) {
      Move(coords[x], coords[y], {});
      EXPECT_EQ(Layer->CursorGet(), expected[x][y]) << coords[x] << ", " << coords[y];
    }
  // The edge cursor shows from a - dev on.
  Move(97, 150, {});
  EXPECT_EQ(Layer->CursorGet(), crSizeWE);
  Move(96, 150, {});
  EXPECT_EQ(Layer->CursorGet(), crSizeAll);
}

// --- Creating --------------------------------------------------------------------------

TEST_F(RangeSelectionTest, ShiftPressCreatesAndReleaseFinishesTheSelection) {
  for (bool alt : {false, true}) {
    SCOPED_TRACE(alt);
    TShiftState keys{ssShift};
    if (alt) keys.Include(ssAlt);
    EXPECT_TRUE(Down(100, 50, keys));
    EXPECT_EQ(Layer->CoordStart().X, 100);
    EXPECT_EQ(Layer->CoordStart().Y, 50);
    EXPECT_EQ(Layer->CoordCurrent().X, 101);
    EXPECT_EQ(Layer->CoordCurrent().Y, 51);
    EXPECT_EQ(Layer->SelectionState(), kyxgssCreating);
    EXPECT_EQ(Layer->SelectionType(), alt ? kyxgstBlock : kyxgstRange);
    EXPECT_TRUE(Layer->IsActive());
    EXPECT_TRUE(Up(100, 50));
    // A release without a move leaves one pixel on each axis.
    EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
    EXPECT_EQ(Layer->RawCoordFrom(), (TPoint{100, 50}));
    EXPECT_EQ(Layer->RawCoordTo(), (TPoint{100, 50}));
    EXPECT_TRUE(Layer->SelectedGet());
  }
  // A press with Shift and the right button replaces the selection but is
  // not the layer's.
  EXPECT_FALSE(Down(300, 200, {ssShift}, mbRight));
  EXPECT_EQ(Layer->SelectionState(), kyxgssCreating);
}

TEST_F(RangeSelectionTest, MovesWhileCreatingFollowTheMouseUntilShiftOrTheButtonIsLetGo) {
  Down(100, 50, {ssShift});
  EXPECT_TRUE(Move(300, 80, {ssShift, ssLeft}));
  EXPECT_EQ(Layer->RawCoordFrom(), (TPoint{100, 50}));
  EXPECT_EQ(Layer->RawCoordTo(), (TPoint{300, 80}));
  EXPECT_FALSE(Move(310, 90, {ssLeft}));
  EXPECT_EQ(Layer->SelectionState(), kyxgssNone);
  EXPECT_FALSE(Layer->IsActive());
}

TEST_F(RangeSelectionTest, ChangesAreAnnouncedOnceAndCancelDropsRegionsAndSelection) {
  TChangeRecorder recorder;
  recorder.Watch(Layer, "s");
  // Points compare exactly: a NaN coordinate is never equal.
  Layer->CoordCurrentSet(Pt(200, NAN));
  Layer->CoordCurrentSet(Pt(200, NAN));
  Layer->CoordCurrentSet(Pt(200, 50));
  Layer->CoordCurrentSet(Pt(200, 50));
  EXPECT_EQ(recorder.Log, (std::vector<std::string>{"s:CoordCurrent", "s:CoordCurrent", "s:CoordCurrent"}));
  Select(Pt(100, 100), Pt(200, 200));
  Layer->SelectedSet(true);
  EXPECT_FALSE(Layer->SelectionRegionsEmpty());
  recorder.Log.clear();
  // Unchanged values announce nothing.
  Layer->CoordStartSet(Pt(100, 100));
  Layer->SelectionStateSet(kyxgssCreated);
  EXPECT_TRUE(recorder.Log.empty());
  Layer->Cancel();
  EXPECT_EQ(Layer->SelectionState(), kyxgssNone);
  EXPECT_TRUE(Layer->SelectionRegionsEmpty());
  EXPECT_FALSE(Layer->SelectedGet());
  EXPECT_EQ(recorder.Log.back(), "s:SelectionState");
  // Nothing is painted without a selection.
  PaintRecorded();
  EXPECT_TRUE(G.Canvas.Calls().empty());
  recorder.Unwatch(Layer);
}

TEST_F(RangeSelectionTest, AnUnknownTypeHasNoRectangle) {
  Select(Pt(100, 100), Pt(200, 200));
  try {
    Layer->SelectionRectByTypeGet(static_cast<TkyxGraphSelectionType>(7));
    FAIL() << "no exception";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(std::string(e.Message()).find("SelectionRectByTypeGet"), std::string::npos) << e.Message();
    EXPECT_NE(std::string(e.Message()).find("Unknown Selection Type"), std::string::npos) << e.Message();
  }
  // A range spans the plot height; the raw corners are the same for both types.
  EXPECT_EQ(Layer->SelectionRectByTypeGet(kyxgstRange), (TRect{100, 40, 200, 430}));
  EXPECT_EQ(Block(), (TRect{100, 100, 200, 200}));
}

// --- Grabbing and dragging ----------------------------------------------------------------

// X 100..200 at Size 5: a press at 100..103 grabs the lower edge, 104..196
// the inside, 197..199 the upper edge (seen by a drag of 10 pixels); 98, 99
// and 200 lie outside the rectangle and cancel.
TEST_F(RangeSelectionTest, PressesAcrossTheSelectionGrabEdgeInsideOrCancel) {
  for (int32_t x = 98; x <= 200; ++x) {
    SCOPED_TRACE(x);
    Select(Pt(100, 100), Pt(200, 200));
    DragStart({x, 150});
    const bool handled = Down(x, 150);
    const bool inside = x >= 100 && x < 200;
    EXPECT_EQ(handled, inside);
    if (!inside) {
      EXPECT_EQ(Layer->SelectionState(), kyxgssNone);
      GraphMouseUp(*G.Graph, {x, 150});
      continue;
    }
    EXPECT_TRUE(Move(x + 10, 160));
    EXPECT_EQ(Layer->SelectionState(), kyxgssMoving);
    // An edge goes to the mouse on its axis only; the inside moves by the
    // mouse's way on both axes.
    const TRect block = Block();
    if (x <= 103)
      EXPECT_EQ(block, (TRect{x + 10, 100, 200, 200}));
    else if (x <= 196)
      EXPECT_EQ(block, (TRect{110, 110, 210, 210}));
    else
      EXPECT_EQ(block, (TRect{100, 100, x + 10, 200}));
    EXPECT_TRUE(Up(x + 10, 160));
    EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
    EXPECT_TRUE(Layer->SelectedGet());
    GraphMouseUp(*G.Graph, {x + 10, 160});
  }
}

TEST_F(RangeSelectionTest, ThinSelectionKeepsOneInnerPixel) {
  // 100..104: 100 and 101 grab the lower edge, 102 the inside, 103 the
  // upper; each press is dragged 10 pixels right and down.
  const struct {
    int32_t X;
    TRect After;
  } cases[] = {{100, {104, 100, 110, 200}}, {101, {104, 100, 111, 200}}, {102, {110, 110, 114, 210}},
               {103, {100, 100, 113, 200}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.X);
    Select(Pt(100, 100), Pt(104, 200));
    DragStart({c.X, 150});
    ASSERT_TRUE(Down(c.X, 150));
    Move(c.X + 10, 160);
    EXPECT_EQ(Block(), c.After);
    Up(c.X + 10, 160);
    GraphMouseUp(*G.Graph, {c.X + 10, 160});
  }
}

TEST_F(RangeSelectionTest, DraggedEdgePassingTheOtherMovesTheFormerOppositeEdgeNext) {
  Select(Pt(100, 100), Pt(200, 200));
  DragStart({101, 150});
  ASSERT_TRUE(Down(101, 150));
  Move(250, 150);
  EXPECT_EQ(Block(), (TRect{200, 100, 250, 200}));
  Move(260, 150);
  EXPECT_EQ(Block(), (TRect{250, 100, 260, 200}));
}

TEST_F(RangeSelectionTest, RightEdgeOfABlockDraggedUpAndDownKeepsY) {
  Select(Pt(100, 100), Pt(200, 200));
  DragStart({199, 150});
  ASSERT_TRUE(Down(199, 150));
  for (int32_t y : {50, 300, 120}) {
    Move(220, y);
    EXPECT_EQ(Block(), (TRect{100, 100, 220, 200})) << y;
  }
}

TEST_F(RangeSelectionTest, NothingMovesBeforeTheGraphReportsTheDragStarted) {
  Select(Pt(100, 100), Pt(200, 200));
  GraphMouseDown(*G.Graph, {150, 150});
  ASSERT_TRUE(Down(150, 150));
  EXPECT_TRUE(Move(170, 170));
  EXPECT_EQ(Block(), (TRect{100, 100, 200, 200}));
  EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
  Clock->Advance(std::chrono::milliseconds(500));
  Move(170, 170);
  EXPECT_EQ(Block(), (TRect{120, 120, 220, 220}));
}

TEST_F(RangeSelectionTest, ClicksOutsideCancelOnlyWithTheLeftButtonAndWithoutAHintWindow) {
  Select(Pt(100, 100), Pt(200, 200));
  EXPECT_FALSE(Down(300, 300, {}, mbRight));
  EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
  // A right press inside selects the layer.
  EXPECT_FALSE(Layer->SelectedGet());
  EXPECT_FALSE(Down(150, 150, {}, mbRight));
  EXPECT_TRUE(Layer->SelectedGet());
  EXPECT_FALSE(Down(300, 300));
  EXPECT_EQ(Layer->SelectionState(), kyxgssNone);
  // While the graph's hint window is being shown, and once it is shown, a
  // left click outside keeps the selection.
  struct THints : TObject {
    void Show(TkyxGraph*, TNotifyEvent AOnClose) { Close = AOnClose; }
    TNotifyEvent Close;
  } hints;
  G.Graph->OnHintWindowShow = TkyxGraphHintWindowShow::Of(&hints, &THints::Show);
  G.Graph->DoHintWindowShow();
  ASSERT_EQ(G.Graph->HintWindowShowed(), kyxhwvsShowing);
  Select(Pt(100, 100), Pt(200, 200));
  EXPECT_FALSE(Down(300, 300));
  EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
  hints.Close(G.Graph);
  ASSERT_EQ(G.Graph->HintWindowShowed(), kyxhwvsShowed);
  EXPECT_FALSE(Down(300, 300));
  EXPECT_EQ(Layer->SelectionState(), kyxgssCreated);
}

TEST_F(RangeSelectionTest, ReleasesOutsideADragSelectOrDeselect) {
  Select(Pt(100, 100), Pt(200, 200));
  EXPECT_FALSE(Up(150, 150));
  EXPECT_TRUE(Layer->SelectedGet());
  EXPECT_FALSE(Up(300, 300, {}, mbRight));
  EXPECT_TRUE(Layer->SelectedGet());
  EXPECT_FALSE(Up(300, 300));
  EXPECT_FALSE(Layer->SelectedGet());
}

// --- Fitting to the plot area ------------------------------------------------------------------

TEST_F(RangeSelectionTest, ResizedPlotAreaScalesThePointsAndKeepsAPixel) {
  G.GraphRectSet({40, 40, 440, 430});
  Select(Pt(240, 100), Pt(241, 200));
  G.GraphRectSet({40, 40, 240, 430});
  PaintRecorded();
  // 240 in 40 + 400 maps to 140 in 40 + 200; 241 to 140.5, rounded to even
  // 140, and pushed one pixel on to keep the selection a pixel wide.
  EXPECT_EQ(Layer->CoordStart().X, 140);
  EXPECT_EQ(Layer->CoordCurrent().X, 141);
  EXPECT_EQ(Layer->CoordStart().Y, 100);
  EXPECT_EQ(Layer->GraphScaleRectLast(), (TRect{40, 40, 240, 430}));
}

// While the plot area has no width the points and the last real area stay
// (no division by zero, no NaN); once it is back the points scale from the
// last real area.
TEST_F(RangeSelectionTest, PlotAreaWithoutExtentKeepsTheLastRealArea) {
  G.GraphRectSet({40, 40, 440, 430});
  Select(Pt(240, 100), Pt(340, 200));
  G.GraphRectSet({300, 40, 300, 430});
  ASSERT_EQ(G.Graph->GraphRect().Width(), 0);
  EXPECT_NO_THROW(PaintRecorded());
  EXPECT_EQ(Layer->CoordStart().X, 240);
  EXPECT_EQ(Layer->CoordCurrent().X, 340);
  EXPECT_EQ(Layer->GraphScaleRectLast(), (TRect{40, 40, 440, 430}));
  G.GraphRectSet({40, 40, 240, 430});
  PaintRecorded();
  EXPECT_EQ(Layer->CoordStart().X, 140);
  EXPECT_EQ(Layer->CoordCurrent().X, 190);
}

// A selection begun while the plot area had no height has no area to scale
// from: the next real area is taken over as it is.
TEST_F(RangeSelectionTest, DegenerateLastAreaIsTakenOverUnscaled) {
  G.GraphRectSet({40, 200, 440, 200});
  Down(100, 50, TShiftState{ssShift, ssAlt});
  Move(200, 150, {ssShift, ssLeft});
  Up(200, 150);
  ASSERT_EQ(Layer->GraphScaleRectLast().Height(), 0);
  G.GraphRectSet({40, 40, 440, 430});
  EXPECT_NO_THROW(PaintRecorded());
  EXPECT_EQ(Block(), (TRect{100, 50, 200, 150}));
  EXPECT_EQ(Layer->GraphScaleRectLast(), (TRect{40, 40, 440, 430}));
}

// --- Painting ----------------------------------------------------------------------------

// The bounding box of a rectangle's clip region as the recording holds it.
TRect ClipRectOf(const TRecordedCall& ACall) {
  TRect r{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
  for (const TRegion::TStep& step : ACall.Clip.Steps())
    for (const TPoint& p : step.Points) {
      r.Left = std::min(r.Left, p.X);
      r.Top = std::min(r.Top, p.Y);
      r.Right = std::max(r.Right, p.X);
      r.Bottom = std::max(r.Bottom, p.Y);
    }
  return r;
}

TEST_F(RangeSelectionTest, RangeHighlightBlendsOverBothBandsClippedToEachThenTheBlock) {
  Select(Pt(100, 100), Pt(200, 200), kyxgstRange);
  const TRect client{0, 0, 640, 480};
  std::vector<TRect> clips;
  for (const TRecordedCall* blend : G.Canvas.CallsOf(rckAlphaBlend)) {
    EXPECT_EQ(blend->Rect, client);
    ASSERT_TRUE(blend->Clipped);
    clips.push_back(ClipRectOf(*blend));
  }
  // The horizontal band, the vertical band, then the block within the plot.
  EXPECT_EQ(clips, (std::vector<TRect>{{60, 100, 620, 200}, {100, 40, 200, 430}, {100, 100, 200, 200}}));
  // Afterwards the clip is the client rectangle again.
  const TRecordedCall* last = G.Canvas.CallsOf(rckClip).back();
  EXPECT_EQ(ClipRectOf(*last), client);
  // Both bands are the layer's regions.
  EXPECT_TRUE(Layer->MouseInSelection({600, 150}));
  EXPECT_TRUE(Layer->MouseInSelection({150, 420}));
  EXPECT_FALSE(Layer->MouseInSelection({300, 300}));
}

TEST_F(RangeSelectionTest, FrameIsDottedUnlessThinScaledAndCutToTheClient) {
  struct TCase {
    const char* Name;
    TkyxCanvasCoordinatePoint A, B;
    int32_t PixelsPerInch;
    TRect Frame;
    TPenStyle Style;
    int32_t Width;
  } cases[] = {
      {"wide", Pt(100, 100), Pt(200, 200), 96, {99, 99, 201, 201}, psDot, 1},
      // 2 x Size = 10: a frame 10 high is solid, 11 high dotted.
      {"thin", Pt(100, 100), Pt(200, 108), 96, {99, 99, 201, 109}, psSolid, 1},
      {"just wide enough", Pt(100, 100), Pt(200, 109), 96, {99, 99, 201, 110}, psDot, 1},
      {"cut", Pt(-20, 100), Pt(50, 200), 96, {0, 99, 51, 201}, psDot, 1},
      {"printer", Pt(100, 100), Pt(200, 200), 288, {99, 99, 201, 201}, psDot, 3},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingCanvas canvas{TRecordingMetrics{.PixelsPerInch = c.PixelsPerInch}};
    Select(c.A, c.B);
    Layer->PaintTo(canvas);
    const auto frames = canvas.CallsOf(rckRectangle);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]->Rect, c.Frame);
    EXPECT_EQ(frames[0]->Pen.Style, c.Style);
    EXPECT_EQ(frames[0]->Pen.Width, c.Width);
    EXPECT_EQ(frames[0]->Pen.Color, clBlue);
    EXPECT_EQ(frames[0]->Brush.Style, bsClear);
  }
}

TEST_F(RangeSelectionTest, DataRangesFollowTheVisibleAxesTheSelectionCovers) {
  G.Graph->Axis_Top()->VisibleSet(true);
  G.Graph->Axis_Right()->VisibleSet(false);
  auto positions = [&] {
    std::vector<TkyxGraphAxisPosition> result;
    for (TkyxGraph_AxisDataRange* r : *Layer->DataRanges()) result.push_back(r->Axis()->PositionGet());
    return result;
  };
  Select(Pt(100, 100), Pt(200, 200));
  EXPECT_EQ(positions(), (std::vector<TkyxGraphAxisPosition>{gapBottom, gapTop, gapLeft}));
  // A range whose Y span lies above the plot: only the vertical band is
  // highlighted (one blend) and only the X axes keep a data range.
  Select(Pt(100, 5), Pt(200, 20), kyxgstRange);
  EXPECT_EQ(positions(), (std::vector<TkyxGraphAxisPosition>{gapBottom, gapTop}));
  const auto blends = G.Canvas.CallsOf(rckAlphaBlend);
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_EQ(ClipRectOf(*blends[0]), (TRect{100, 40, 200, 430}));
  // A hidden axis loses its range at the next paint; after Cancel the list
  // keeps its last content.
  G.Graph->Axis_Top()->VisibleSet(false);
  PaintRecorded();
  EXPECT_EQ(positions(), (std::vector<TkyxGraphAxisPosition>{gapBottom}));
  Layer->Cancel();
  PaintRecorded();
  EXPECT_EQ(positions(), (std::vector<TkyxGraphAxisPosition>{gapBottom}));
}

// The highlight's pixels on a real bitmap: the range's bands carry the
// highlight at 30 % of its bytes (70 % transparency), their crossing gets
// both bands and the highlight at 40 % over them; a block gets the
// highlight itself.
TEST_F(RangeSelectionTest, TintPixelsOfRangeAndBlock) {
  struct TBgra {
    double B, G, R, A;
  };
  TBitmap* highlightBitmap = G.Graph->Selection()->HighlightBitmapGet();
  const uint8_t* h = highlightBitmap->ScanLine(0);
  const TBgra hp{double(h[0]), double(h[1]), double(h[2]), double(h[3])};
  // BitmapTransparencyApply: each byte times (100 - percent) / 100 in single
  // precision, rounded up.
  auto scaled = [](const TBgra& APixel, int APercent) {
    const float f = static_cast<float>(100 - APercent) / 100.0f;
    auto one = [&](double AByte) { return std::ceil(static_cast<double>(static_cast<float>(AByte) * f)); };
    return TBgra{one(APixel.B), one(APixel.G), one(APixel.R), one(APixel.A)};
  };
  // Premultiplied source over the destination.
  auto over = [](const TBgra& ADest, const TBgra& ASource) {
    const double k = (255 - ASource.A) / 255.0;
    return TBgra{ASource.B + ADest.B * k, ASource.G + ADest.G * k, ASource.R + ADest.R * k,
                 ASource.A + ADest.A * k};
  };
  const TBgra white{255, 255, 255, 255};
  const TBgra w70 = scaled(hp, 70);
  const TBgra w60 = scaled(hp, 60);
  auto paint = [&](TkyxGraphSelectionType AType) {
    auto bitmap = std::make_unique<TBitmap>();
    bitmap->SetPixelFormat(pf32bit);
    bitmap->SetSize(640, 480);
    bitmap->Canvas()->Brush()->SetColor(clWhite);
    bitmap->Canvas()->FillRect({0, 0, 640, 480});
    Select(Pt(100, 100), Pt(200, 200), AType);
    Layer->PaintTo(*bitmap->Canvas());
    return bitmap;
  };
  auto expectPixel = [](const TBitmap& ABitmap, int32_t AX, int32_t AY, const TBgra& AExpected) {
    const uint8_t* p = ABitmap.ScanLine(AY) + 4 * AX;
    const double got[4] = {double(p[0]), double(p[1]), double(p[2]), double(p[3])};
    const double want[4] = {AExpected.B, AExpected.G, AExpected.R, AExpected.A};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1.0) << "(" << AX << ", " << AY << ") byte " << i;
  };
  ASSERT_LT(hp.A, 255);  // the highlight is translucent
  {
    auto bitmap = paint(kyxgstRange);
    expectPixel(*bitmap, 300, 150, over(white, w70));  // the horizontal band
    expectPixel(*bitmap, 150, 300, over(white, w70));  // the vertical band
    expectPixel(*bitmap, 150, 150, over(over(over(white, w70), w70), w60));
    expectPixel(*bitmap, 300, 300, white);
    expectPixel(*bitmap, 30, 150, white);  // the band stops at the plot area
    // The dotted frame: blue dots and gaps along its top edge.
    int blue = 0, other = 0;
    for (int32_t x = 101; x < 199; ++x)
      (bitmap->PixelColorGet(x, 99) == clBlue ? blue : other)++;
    EXPECT_GT(blue, 20);
    EXPECT_GT(other, 20);
  }
  {
    auto bitmap = paint(kyxgstBlock);
    expectPixel(*bitmap, 150, 150, over(white, hp));
    expectPixel(*bitmap, 300, 150, white);
    expectPixel(*bitmap, 150, 300, white);
  }
}

// --- Hint ------------------------------------------------------------------------------------

// Bottom: 10 Hz a pixel from 0 Hz at x 60; left: 1 V a pixel from 0 V at y 430.
class RangeSelectionHintTest : public RangeSelectionTest {
protected:
  RangeSelectionHintTest() {
    G.Graph->Axis_Top()->VisibleSet(false);
    TkyxGraphLayer_Axis* bottom = G.Graph->Axis_Bottom();
    bottom->AxisLineGet()->AxisTypeSet(gatNormal);
    bottom->AxisLineGet()->RangeSet(0, 5600, 0);
    bottom->ScaleTextGet()->UnitsNameSet("Hz");
    bottom->AxisTextGet()->CaptionSet("Frequency");
    TkyxGraphLayer_Axis* left = G.Graph->Axis_Left();
    left->AxisLineGet()->RangeSet(0, 390, 0);
    left->ScaleTextGet()->UnitsNameSet("V");
    Select(Pt(260, 130), Pt(110, 330));
  }
};

TEST_F(RangeSelectionHintTest, LinesOfTheRangesUnderTheMousePaddedWithNoBreakSpaces) {
  Move(150, 200, {});
  std::string pad;
  for (int i = 0; i < 14; ++i) pad += NBSP;
  EXPECT_EQ(Layer->Hint(), "Frequency" + NBSP + "(Bottom) range:" + NBSP + "1.5 kHz (500 Hz to 2 kHz)\r\n" +
                               "Left range" + pad + ":" + NBSP + "200 V (100 V to 300 V)");
  // Outside the left range's extent (more than dev below it) only the
  // bottom line is left, unpadded.
  Move(150, 333, {});
  EXPECT_EQ(Layer->Hint(), "Frequency" + NBSP + "(Bottom) range:" + NBSP + "1.5 kHz (500 Hz to 2 kHz)\r\n" +
                               "Left range" + pad + ":" + NBSP + "200 V (100 V to 300 V)");
  Move(150, 334, {});
  EXPECT_EQ(Layer->Hint(), "Frequency" + NBSP + "(Bottom) range:" + NBSP + "1.5 kHz (500 Hz to 2 kHz)");
  Move(400, 400, {});
  EXPECT_EQ(Layer->Hint(), "");
}

}  // namespace
}  // namespace kyx
