// The floating block comment and its links on the graph control: placement
// at data points through zooms, moves and border drags, cursors, link
// anchors, the hit order of a link's parts, painting, copies and storage.
// Text is measured with the recording metrics (7 pixels per character, 12 per
// line), which the graph's own canvas measures with too, so every box is exact.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/Screen.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {

// A link that refuses to be copied, to show what a failed copy leaves.
class TBlockFloatTestRefusingLink : public TkyxGraphComment_Link {
  KYX_DECLARE_CLASS(TBlockFloatTestRefusingLink, TkyxGraphComment_Link)
public:
  explicit TBlockFloatTestRefusingLink(TPersistent* AOwner) : TkyxGraphComment_Link(AOwner) { ++Alive; }
  ~TBlockFloatTestRefusingLink() override { --Alive; }
  void AssignTo(TPersistent*) override { throw Exception("Copy refused"); }
  static inline int32_t Alive = 0;
};

KYX_IMPLEMENT_CLASS(TBlockFloatTestRefusingLink) {}

namespace {

constexpr TRecordingMetrics CMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9, .PixelsPerInch = 96};

// Collects what an object announces.
class TAnnouncements : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

class BlockFloatTest : public ::testing::Test {
protected:
  void SetUp() override {
    AxisSet(XLine(), gatNormal, 0, 100);
    AxisSet(YLine(), gatNormal, -10, 10);
  }

  TkyxGraphLayer_AxisLine_Base* XLine() { return FGraph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* YLine() { return FGraph->Axis_Left()->AxisLineGet(); }
  static void AxisSet(TkyxGraphLayer_AxisLine_Base* ALine, TkyxGraphAxisType AType, double AFrom, double ATo) {
    ALine->AxisTypeSet(AType);
    ALine->RangeSet(AFrom, ATo, 0);
  }
  int32_t XPixel(double AValue) { return static_cast<int32_t>(std::nearbyint(XLine()->DataToCoord(AValue))); }
  int32_t YPixel(double AValue) { return static_cast<int32_t>(std::nearbyint(YLine()->DataToCoord(AValue))); }

  TkyxGraphComment_BlockFloat* BlockAdd(double AX, double AY, const std::string& AText = "Peak") {
    auto* block = Create<TkyxGraphComment_BlockFloat>(FGraph);
    FGraph->Comments()->GraphCommentsGet()->Append(block, FGraph->ID());
    block->TextSet(AText);
    block->Data_XSet(AX);
    block->Data_YSet(AY);
    return block;
  }
  TkyxGraphComment_Link* LinkAdd(TkyxGraphComment_BlockFloat* ABlock, const TPoint& AArrow) {
    auto* link = Create<TkyxGraphComment_Link>(FGraph);
    link->LinksSet(ABlock->LinksGet());
    ABlock->LinksGet()->Append(link);
    link->ArrowSet(AArrow);
    return link;
  }
  void Paint(TkyxGraphComment_BlockFloat* ABlock) {
    FCanvas.CallsClear();
    ABlock->PaintTo(FCanvas);
  }
  void MouseAt(const TPoint& APoint) { FGraph->MouseMovePointPackedSet(GraphMouseMovePointPack(APoint)); }

  TkyxGraphTestGraph FFixture{CMetrics};
  TkyxGraph* FGraph = FFixture.Graph;
  TRecordingCanvas& FCanvas = FFixture.Canvas;
};

// --- Placement ----------------------------------------------------------------

// Greedy word wrap at AWidth with the canvas's text widths (every word
// narrower than AWidth, single spaces): the number of lines and the widest.
int32_t WrappedLines(TCanvas& ACanvas, const std::string& AText, int32_t AWidth, int32_t& AWidest) {
  std::vector<std::string> words;
  for (size_t at = 0; at <= AText.size();) {
    const size_t space = std::min(AText.find(' ', at), AText.size());
    words.push_back(AText.substr(at, space - at));
    at = space + 1;
  }
  int32_t lines = 0;
  AWidest = 0;
  std::string line;
  for (const std::string& word : words) {
    if (!line.empty() && ACanvas.TextWidth(line + " " + word) <= AWidth) {
      line += " " + word;
      continue;
    }
    if (!line.empty()) AWidest = std::max(AWidest, ACanvas.TextWidth(line));
    line = word;
    ++lines;
  }
  AWidest = std::max(AWidest, ACanvas.TextWidth(line));
  return lines;
}


TEST_F(BlockFloatTest, TheFirstLayoutPlacesTheBoxBeforeAnyPaint) {
  auto* block = Create<TkyxGraphComment_BlockFloat>(FGraph);
  FGraph->Comments()->GraphCommentsGet()->Append(block, FGraph->ID());
  // Data 10, 10 and the placeholder text, wrapped at 80 pixels.
  const int32_t x = XPixel(10), y = YPixel(10);
  EXPECT_EQ(block->CommentRect().TopLeft(), (TPoint{x, y}));
  EXPECT_EQ(block->CommentRect().Width(), 100);
  EXPECT_EQ(block->TextRect().Left, x + 10);
  EXPECT_EQ(block->TextRect().Top, y + 10);
  int32_t widest = 0;
  const int32_t lines = WrappedLines(FCanvas, std::string(CkyxGraphComment_TextPlaceholder), 80, widest);
  EXPECT_EQ(block->TextRect().Width(), widest);
  EXPECT_EQ(block->TextRect().Height(), lines * CMetrics.CellHeight);
  EXPECT_EQ(block->CommentRect().Height(), block->TextRect().Height() + 20);
  EXPECT_TRUE(block->MouseInSelection({x + 1, y + 1}));
}

struct TZoomCase {
  const char* Name;
  TkyxGraphAxisType Type;
  double From, To, ZoomFrom, ZoomTo, DataX;
};

class BlockFloatZoomTest : public BlockFloatTest, public ::testing::WithParamInterface<TZoomCase> {};

TEST_P(BlockFloatZoomTest, ZoomingMovesTheCornerWithItsDataAndKeepsThePixelWidth) {
  const TZoomCase& c = GetParam();
  AxisSet(XLine(), c.Type, c.From, c.To);
  auto* block = BlockAdd(c.DataX, 5);
  block->WidthSet(140);
  Paint(block);
  const int32_t before = block->CommentRect().Left;
  EXPECT_EQ(before, XPixel(c.DataX));
  EXPECT_EQ(block->CommentRect(), (TRect{before, YPixel(5), before + 140, YPixel(5) + 12 + 20}));
  // The text rectangle is as wide as the text measures (one line here).
  const int32_t textWidth = FCanvas.TextWidth("Peak");
  EXPECT_EQ(block->TextRect(), (TRect{before + 10, YPixel(5) + 10, before + 10 + textWidth, YPixel(5) + 22}));

  XLine()->RangeSet(c.ZoomFrom, c.ZoomTo, 0);
  Paint(block);
  EXPECT_EQ(block->CommentRect().Left, XPixel(c.DataX));
  EXPECT_NE(block->CommentRect().Left, before);
  EXPECT_EQ(block->CommentRect().Width(), 140);
  EXPECT_EQ(block->Data_XGet(), c.DataX);
}

INSTANTIATE_TEST_SUITE_P(Axes, BlockFloatZoomTest,
                         ::testing::Values(TZoomCase{"Linear", gatNormal, 0, 100, 10, 60, 25},
                                           TZoomCase{"Logarithmic", gatLogarithmic, 20, 20000, 100, 2000, 500}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(BlockFloatTest, TheBoxFollowsTheTextItWraps) {
  const struct {
    const char* Text;
    int32_t Width;
  } cases[] = {{"one two three four five six seven", 100},
               {"one two three four five six seven", 150},
               {"Please type here comment text", 100},
               {"Peak", 60}};
  for (const auto& c : cases) {
    auto* block = BlockAdd(20, 0, c.Text);
    block->WidthSet(c.Width);
    Paint(block);
    int32_t widest = 0;
    const int32_t lines = WrappedLines(FCanvas, c.Text, c.Width - 20, widest);
    const TRect box = block->CommentRect();
    EXPECT_EQ(block->TextRect(), (TRect{box.Left + 10, box.Top + 10, box.Left + 10 + widest,
                                        box.Top + 10 + lines * CMetrics.CellHeight}))
        << c.Text << " / " << c.Width;
    EXPECT_EQ(box.Height(), lines * CMetrics.CellHeight + 20) << c.Text << " / " << c.Width;
    EXPECT_EQ(box.Width(), c.Width);
    delete block;
  }
}

// Sizes are kept in screen pixels and painted in the graph canvas's: on a
// graph canvas of twice the screen's resolution (as while printing) the box
// is twice as wide and its margins twice as large; the first layout uses
// them as they stand.
TEST(BlockFloatResolution, PaintingConvertsScreenPixelsToTheGraphCanvas) {
  TScreenDensityScope screen(96);
  TRecordingMetrics metrics = CMetrics;
  metrics.PixelsPerInch = 192;
  TkyxGraphTestGraph graph(metrics);
  graph.Graph->Canvas()->Font()->SetPixelsPerInch(192);
  TkyxGraphLayer_AxisLine_Base* xLine = graph.Graph->Axis_Bottom()->AxisLineGet();
  TkyxGraphLayer_AxisLine_Base* yLine = graph.Graph->Axis_Left()->AxisLineGet();
  xLine->AxisTypeSet(gatNormal);
  xLine->RangeSet(0, 100, 0);
  yLine->AxisTypeSet(gatNormal);
  yLine->RangeSet(-10, 10, 0);
  auto* block = Create<TkyxGraphComment_BlockFloat>(graph.Graph);
  graph.Graph->Comments()->GraphCommentsGet()->Append(block, graph.Graph->ID());
  block->TextSet("Peak");
  block->Data_XSet(20);
  block->Data_YSet(0);
  EXPECT_EQ(block->CommentRect().Width(), 100);

  graph.Paint();
  const int32_t x = static_cast<int32_t>(std::nearbyint(xLine->DataToCoord(20)));
  const int32_t y = static_cast<int32_t>(std::nearbyint(yLine->DataToCoord(0)));
  const int32_t h = graph.Canvas.TextHeight("Peak");
  EXPECT_EQ(block->CommentRect(), (TRect{x, y, x + 200, y + h + 40}));
  EXPECT_EQ(block->TextRect().TopLeft(), (TPoint{x + 20, y + 20}));
}

struct TMoveCase {
  const char* Name;
  TkyxGraphAxisType Type;
  double From, To;
};

class BlockFloatMoveTest : public BlockFloatTest, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(BlockFloatMoveTest, CoordSetMovesTheCornerByThePointersStep) {
  const TMoveCase& c = GetParam();
  AxisSet(XLine(), c.Type, c.From, c.To);
  AxisSet(YLine(), c.Type, c.From, c.To);
  auto* block = BlockAdd(std::sqrt(c.From * c.To), std::sqrt(c.From * c.To));
  const double x0 = XLine()->DataToCoord(block->Data_XGet());
  const double y0 = YLine()->DataToCoord(block->Data_YGet());
  block->CoordSet({200, 200}, {237, 181});
  EXPECT_NEAR(XLine()->DataToCoord(block->Data_XGet()), x0 + 37, 1e-6);
  EXPECT_NEAR(YLine()->DataToCoord(block->Data_YGet()), y0 - 19, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Axes, BlockFloatMoveTest,
                         ::testing::Values(TMoveCase{"Linear", gatNormal, 1, 100},
                                           TMoveCase{"Logarithmic", gatLogarithmic, 20, 20000}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// --- Resizing -------------------------------------------------------------------

struct TDragCase {
  const char* Name;
  bool GrabLeft;        // MovingStateSet at the left border, else the right
  int32_t From;         // the previous pointer x, relative to the left border
  int32_t To;           // the new pointer x, relative to the left border
  int32_t Left;         // the left border afterwards, relative to where it was
  int32_t Width;
};

class BlockFloatDragTest : public BlockFloatTest, public ::testing::WithParamInterface<TDragCase> {};

TEST_P(BlockFloatDragTest, BorderMoveKeepsAtLeastFiftyPixels) {
  const TDragCase& c = GetParam();
  auto* block = BlockAdd(30, 5);
  Paint(block);
  const int32_t xL = block->CommentRect().Left, y = block->CommentRect().Top + 2;
  block->MovingStateSet({c.GrabLeft ? xL + 1 : xL + 100 - 1, y});
  EXPECT_EQ(block->IsLeftBorderMoving(), c.GrabLeft);
  block->BorderMove({xL + c.From, y}, {xL + c.To, y});
  EXPECT_EQ(XPixel(block->Data_XGet()), xL + c.Left);
  EXPECT_EQ(block->WidthGet(), c.Width);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BlockFloatDragTest,
    ::testing::Values(TDragCase{"RightOutwards", false, 100, 160, 0, 160},
                      TDragCase{"RightToThirtyPixelsStopsAtFifty", false, 100, 30, 0, 50},
                      TDragCase{"LeftOutwards", true, 0, -40, -40, 140},
                      TDragCase{"LeftInwards", true, 0, 25, 25, 75},
                      TDragCase{"LeftWithinFiftyOfTheRightStaysFiftyLeftOfIt", true, 0, 80, 50, 50},
                      TDragCase{"LeftPastTheRightBorder", true, 0, 130, 50, 50},
                      TDragCase{"StepNearerTheOtherBorderIsIgnored", true, 70, 90, 0, 100}),
    [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(BlockFloatTest, BorderGrabsNeedThePointOutsideTheTextAndWithinTheSelectionSize) {
  auto* block = BlockAdd(30, 5);
  Paint(block);
  const TRect box = block->CommentRect();
  const int32_t above = box.Top + 3;  // above the text, which starts 10 below the top
  ASSERT_EQ(FGraph->Selection()->Size(), 4);
  EXPECT_TRUE(block->IsPointOnBorder({box.Left + 3, above}, 3));
  EXPECT_TRUE(block->IsPointOnBorder({box.Left - 3, above}, 3));
  EXPECT_FALSE(block->IsPointOnBorder({box.Left + 4, above}, 3));
  EXPECT_TRUE(block->IsPointOnBorder({box.Right - 3, above}, 3));
  EXPECT_FALSE(block->IsPointOnBorder({box.Right - 4, above}, 3));
  // The height plays no part: the graph asks only about the box under the pointer.
  EXPECT_TRUE(block->IsPointOnBorder({box.Left, box.Bottom + 50}, 3));

  // Without horizontal margins the text reaches the borders: a point in it
  // is never a grab, however near the border.
  block->TextMargin_HorzSet(0);
  Paint(block);
  const TRect text = block->TextRect();
  ASSERT_EQ(text.Left, box.Left);
  EXPECT_FALSE(block->IsPointOnBorder({text.Left + 1, text.Top + 1}, 3));
  EXPECT_TRUE(block->IsPointOnBorder({text.Left + 1, text.Top - 1}, 3));
}

TEST_F(BlockFloatTest, CursorFollowsThePartUnderTheLastMousePosition) {
  auto* block = BlockAdd(30, 5);
  Paint(block);
  const TRect box = block->CommentRect();
  const TRect text = block->TextRect();
  const struct {
    TPoint Point;
    TCursor Cursor;
  } cases[] = {
      {{box.Left + 1, box.Top + 3}, crSizeWE},
      {{box.Right - 2, box.Top + 12}, crSizeWE},
      {{text.Left + 5, text.Top + 5}, crIBeam},
      {{box.Right - 8, box.Top + 3}, crHandPoint},
      {{box.Left + 30, box.Top + 3}, crSizeAll},
      {{box.Left + 30, box.Bottom - 2}, crSizeAll},
  };
  for (const auto& c : cases) {
    MouseAt(c.Point);
    EXPECT_EQ(block->CursorGet(), c.Cursor) << c.Point.X << "," << c.Point.Y;
  }
}

// --- Links ----------------------------------------------------------------------

TEST_F(BlockFloatTest, LinkEndsMapThroughTheAxesAndArrowSetAnnouncesOnce) {
  auto* block = BlockAdd(30, 5);
  AxisSet(XLine(), gatLogarithmic, 20, 20000);
  auto* link = LinkAdd(block, {300, 300});
  EXPECT_EQ(link->ArrowPointGet(), (TPoint{300, 300}));
  EXPECT_NEAR(XLine()->DataToCoord(link->LinkEndXGet()), 300, 1e-6);
  EXPECT_EQ(link->CommentGet(), block);
  EXPECT_EQ(link->ArrowRectGet(), (TRect{295, 295, 305, 305}));
  EXPECT_EQ(link->DeleteRectGet(), (TRect{305, 279, 321, 295}));

  TAnnouncements heard;
  link->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  link->ArrowSet({250, 120});
  EXPECT_EQ(heard.Names, std::vector<std::string>{"*"});
  EXPECT_EQ(link->ArrowPointGet(), (TPoint{250, 120}));
  link->PointsSet({0, 0}, {260, 130});
  EXPECT_EQ(link->ArrowPointGet(), (TPoint{260, 130}));
  link->PropertyChangeNotificationRemove(&heard);
}

// Where the segment from the box's centre to the arrow point crosses the
// box's outline, worked out here edge by edge (left, top, right, bottom).
TPoint OutlineCrossing(const TRect& R, const TPoint& AArrow) {
  const double cx = R.Left + R.Width() / 2, cy = R.Top + R.Height() / 2;
  const double dx = AArrow.X - cx, dy = AArrow.Y - cy;
  struct TEdge {
    bool Vertical;
    double At, From, To;
  } edges[] = {{true, double(R.Left), double(R.Top), double(R.Bottom)},
               {false, double(R.Top), double(R.Left), double(R.Right)},
               {true, double(R.Right), double(R.Top), double(R.Bottom)},
               {false, double(R.Bottom), double(R.Left), double(R.Right)}};
  for (const TEdge& e : edges) {
    const double d = e.Vertical ? dx : dy;
    if (d == 0) continue;
    const double t = (e.At - (e.Vertical ? cx : cy)) / d;
    if (t < 0 || t > 1) continue;
    const double other = e.Vertical ? cy + t * dy : cx + t * dx;
    if (other < e.From || other > e.To) continue;
    const int32_t o = static_cast<int32_t>(std::nearbyint(other));
    const int32_t at = static_cast<int32_t>(e.At);
    return e.Vertical ? TPoint{at, o} : TPoint{o, at};
  }
  return {-1, -1};
}

TEST_F(BlockFloatTest, TheLineLeavesTheBoxWhereTheCentreToArrowSegmentCrossesItsOutline) {
  auto* block = BlockAdd(30, 5);
  Paint(block);
  const TRect r = block->CommentRect();  // 100 x 32
  const struct {
    const char* Name;
    TPoint Arrow;
  } cases[] = {
      {"BelowLeftThroughLeft", {r.Left - 150, r.Bottom + 14}},
      {"BelowLeftThroughBottom", {r.Left - 50, r.Bottom + 100}},
      {"Above", {r.Left + 70, r.Top - 80}},
      {"Right", {r.Right + 90, r.Top + 5}},
  };
  for (const auto& c : cases) {
    auto* link = LinkAdd(block, c.Arrow);
    const TPoint expected = OutlineCrossing(r, c.Arrow);
    EXPECT_EQ(link->AnchorPointGet(), expected) << c.Name;
    delete link;
  }
  const TPoint viaLeft = OutlineCrossing(r, {r.Left - 150, r.Bottom + 14});
  EXPECT_EQ(viaLeft.X, r.Left);
  const TPoint viaBottom = OutlineCrossing(r, {r.Left - 50, r.Bottom + 100});
  EXPECT_EQ(viaBottom.Y, r.Bottom);

  // An arrow point inside the box: the line is that one point.
  auto* inside = LinkAdd(block, {r.Left + 10, r.Top + 10});
  EXPECT_EQ(inside->AnchorPointGet(), inside->ArrowPointGet());
  delete inside;

  // A box of no size has no outline to cross: the line starts at the box's
  // one point instead of at a crossing that does not exist.
  block->CommentRectSet(PointRectGet({r.Left + 7, r.Top + 9}));
  auto* dot = LinkAdd(block, {r.Left + 200, r.Top + 150});
  EXPECT_EQ(dot->AnchorPointGet(), (TPoint{r.Left + 7, r.Top + 9}));
  FCanvas.CallsClear();
  dot->PaintTo(FCanvas);
  const auto pixels = FCanvas.CallsOf(rckPixelSet);
  ASSERT_FALSE(pixels.empty());
  EXPECT_EQ(pixels.front()->A, (TPoint{r.Left + 7, r.Top + 9}));
  EXPECT_EQ(pixels.back()->A, dot->ArrowPointGet());
}

TEST_F(BlockFloatTest, HitsTryTheDeleteIconThenTheArrowHeadThenTheBand) {
  auto* block = BlockAdd(60, 5);
  Paint(block);
  const TRect r = block->CommentRect();
  // Below and left of the box: the line rises to the right, through the
  // delete icon that touches the arrow head's upper right.
  const TPoint a{r.Left - 80, r.Bottom + 80};
  auto* link = LinkAdd(block, a);
  const TPoint anchor = link->AnchorPointGet();
  ASSERT_EQ(anchor.Y, r.Bottom);
  const struct {
    const char* Name;
    TPoint Point;
    TkyxGraphComment_LinkElementType Type;
  } cases[] = {
      {"IconOverBand", {a.X + 10, a.Y - 10}, kyxgleDeleteIcon},
      {"IconOffBand", {a.X + 20, a.Y - 20}, kyxgleDeleteIcon},
      {"HeadOverBand", {a.X + 3, a.Y - 3}, kyxgleArrow},
      {"HeadOffBand", {a.X - 4, a.Y + 4}, kyxgleArrow},
      {"Band", {(a.X + anchor.X) / 2, (a.Y + anchor.Y) / 2}, kyxgleLink},
      {"Nothing", {a.X + 40, a.Y + 20}, kyxgleNone},
  };
  for (const auto& c : cases) {
    TkyxGraphComment_LinkElementType type = kyxgleLink;
    EXPECT_EQ(link->MouseInSelection2(c.Point, type), c.Type != kyxgleNone) << c.Name;
    EXPECT_EQ(type, c.Type) << c.Name;
    EXPECT_EQ(link->HitElementGet(), c.Type) << c.Name;
    EXPECT_EQ(link->MouseInSelection(c.Point), c.Type != kyxgleNone) << c.Name;
  }
  EXPECT_TRUE(link->MouseInDeleteRect({a.X + 10, a.Y - 10}));
  EXPECT_FALSE(link->MouseInDeleteRect({a.X + 3, a.Y - 3}));
}

// The band is hit exactly where the selection highlight of the selected
// link is clipped to, and reaches 1 + Size pixels to either side of the
// line; sizes outside 1..10 (a damaged stored file) are used as 1 or 10.
TEST_F(BlockFloatTest, TheBandHitMatchesTheHighlightClipForEverySelectionSize) {
  auto* block = BlockAdd(60, 5);
  Paint(block);
  const TRect r = block->CommentRect();
  const int32_t cy = r.Top + r.Height() / 2;
  const TPoint a{r.Left - 100, cy};  // a level line into the left edge
  auto* link = LinkAdd(block, a);
  link->SelectedSet(true);
  const struct {
    uint8_t Size;
    int32_t Reach;  // 1 + the size used
  } cases[] = {{0, 2}, {1, 2}, {4, 5}, {10, 11}, {40, 11}};
  for (const auto& c : cases) {
    FGraph->Selection()->SizeSet(c.Size);
    FCanvas.CallsClear();
    link->PaintTo(FCanvas);
    const auto clips = FCanvas.CallsOf(rckClip);
    ASSERT_GE(clips.size(), 2u);
    ASSERT_TRUE(clips[0]->Clipped);
    const TRegion& band = clips[0]->Clip;
    // The highlight blend happens inside that clip, over the client area.
    const auto blends = FCanvas.CallsOf(rckAlphaBlend);
    ASSERT_EQ(blends.size(), 1u);
    EXPECT_TRUE(blends[0]->Clipped);
    EXPECT_EQ(blends[0]->Rect, FGraph->ClientRect());
    for (int32_t y = cy - 16; y <= cy + 16; ++y)
      for (int32_t x = a.X - 30; x <= r.Left + 5; ++x) {
        const TPoint p{x, y};
        TkyxGraphComment_LinkElementType expected = kyxgleNone;
        if (link->DeleteRectGet().Contains(p))
          expected = kyxgleDeleteIcon;
        else if (link->ArrowRectGet().Contains(p))
          expected = kyxgleArrow;
        else if (RegionContainsPixel(band, x, y))
          expected = kyxgleLink;
        TkyxGraphComment_LinkElementType type = kyxgleNone;
        link->MouseInSelection2(p, type);
        ASSERT_EQ(type, expected) << int(c.Size) << ": " << x << "," << y;
      }
    // Halfway along the line: rows cy - Reach .. cy + Reach - 1.
    const int32_t mid = (a.X + r.Left) / 2;
    EXPECT_TRUE(link->MouseInSelection({mid, cy - c.Reach})) << int(c.Size);
    EXPECT_TRUE(link->MouseInSelection({mid, cy + c.Reach - 1})) << int(c.Size);
    EXPECT_FALSE(link->MouseInSelection({mid, cy - c.Reach - 1})) << int(c.Size);
    EXPECT_FALSE(link->MouseInSelection({mid, cy + c.Reach})) << int(c.Size);
  }
}

std::unique_ptr<TBitmap> IconBitmap(int32_t ASize) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetSize(ASize, ASize);
  return bitmap;
}

TEST_F(BlockFloatTest, ALinkPaintsItsLineHeadAndTheIconOfThePartUnderThePointer) {
  auto* block = BlockAdd(60, 5);
  Paint(block);
  const TRect r = block->CommentRect();
  const TPoint a{r.Left - 60, r.Top + r.Height() / 2};
  auto* link = LinkAdd(block, a);
  // The active icon 16 pixels, the inactive one 12, to tell them apart.
  auto active = IconBitmap(16), inactive = IconBitmap(12);
  FGraph->Comments()->Button_DeleteGet()->PictureGet()->SetGraphic(active.get());
  FGraph->Comments()->Button_Delete_NotActiveGet()->PictureGet()->SetGraphic(inactive.get());

  FCanvas.CallsClear();
  link->PaintTo(FCanvas);
  const auto pixels = FCanvas.CallsOf(rckPixelSet);
  // A level line from the left edge to the arrow point, both ends included.
  ASSERT_EQ(pixels.size(), static_cast<size_t>(r.Left - a.X + 1));
  EXPECT_EQ(pixels.front()->A, link->AnchorPointGet());
  EXPECT_EQ(pixels.back()->A, a);
  for (const TRecordedCall* p : pixels) EXPECT_EQ(p->Color, clBlack);
  auto ellipses = FCanvas.CallsOf(rckEllipse);
  ASSERT_EQ(ellipses.size(), 1u);
  EXPECT_EQ(ellipses[0]->Rect, link->ArrowRectGet());
  EXPECT_EQ(ellipses[0]->Brush.Color, clBlack);
  EXPECT_TRUE(FCanvas.CallsOf(rckCopyRect).empty());
  EXPECT_TRUE(FCanvas.CallsOf(rckClip).empty());

  link->ArrowSelectedSet(true);
  TkyxGraphComment_LinkElementType type;
  link->MouseInSelection2(a, type);  // on the head: the inactive icon
  FCanvas.CallsClear();
  link->PaintTo(FCanvas);
  ellipses = FCanvas.CallsOf(rckEllipse);
  ASSERT_EQ(ellipses.size(), 1u);
  EXPECT_EQ(ellipses[0]->Brush.Color, clGreen);
  EXPECT_EQ(ellipses[0]->Pen.Color, clGreen);
  auto icons = FCanvas.CallsOf(rckCopyRect);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]->Rect, Bounds(link->DeleteRectGet().Left, link->DeleteRectGet().Top, 12, 12));

  link->MouseInSelection2(link->DeleteRectGet().TopLeft(), type);  // on the icon: the active one
  FCanvas.CallsClear();
  link->PaintTo(FCanvas);
  icons = FCanvas.CallsOf(rckCopyRect);
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0]->Rect, link->DeleteRectGet());
  FGraph->Comments()->Button_DeleteGet()->PictureGet()->SetGraphic(nullptr);
  FGraph->Comments()->Button_Delete_NotActiveGet()->PictureGet()->SetGraphic(nullptr);
}

// An arrow point far outside the graph (data far beyond the axis range)
// costs no more pixels than the visible part of its line.
TEST_F(BlockFloatTest, AFarArrowPointDrawsOnlyTheVisiblePartOfItsLine) {
  auto* block = BlockAdd(60, 5);
  Paint(block);
  auto* link = Create<TkyxGraphComment_Link>(FGraph);
  link->LinksSet(block->LinksGet());
  block->LinksGet()->Append(link);
  link->LinkEndXSet(-1e12);
  link->LinkEndYSet(-3);
  FCanvas.CallsClear();
  link->PaintTo(FCanvas);
  const TRect visible = FGraph->ClientRect().Inflate(1, 1);
  const auto pixels = FCanvas.CallsOf(rckPixelSet);
  ASSERT_FALSE(pixels.empty());
  EXPECT_LE(pixels.size(), static_cast<size_t>(visible.Width() + visible.Height()));
  for (const TRecordedCall* p : pixels) EXPECT_TRUE(visible.Contains(p->A)) << p->A.X << "," << p->A.Y;
  EXPECT_EQ(pixels.front()->A, link->AnchorPointGet());
  // Its band and icon squares still come out in 32 bits.
  TkyxGraphComment_LinkElementType type = kyxgleLink;
  EXPECT_NO_THROW(link->MouseInSelection2({100, 100}, type));
  EXPECT_EQ(type, kyxgleNone);
  EXPECT_LT(link->ArrowRectGet().Left, link->ArrowRectGet().Right);
  // A NaN end puts the arrow at pixel 0.
  link->LinkEndXSet(std::nan(""));
  EXPECT_EQ(link->ArrowPointGet().X, 0);
}

TEST_F(BlockFloatTest, APaintedBlockDrawsItsPartsInOrder) {
  auto* block = BlockAdd(60, 5, "Please type here comment text");
  LinkAdd(block, {100, 400});
  block->SelectedSet(true);
  Paint(block);
  const auto& calls = FCanvas.Calls();
  // The selection frame (a clipped blend) comes first, then the
  // background blend, the border, the greyed placeholder, the link's line.
  std::vector<TRecordedCallKind> kinds;
  for (const TRecordedCall& c : calls)
    if (c.Kind != rckClip && (kinds.empty() || kinds.back() != c.Kind)) kinds.push_back(c.Kind);
  ASSERT_GE(kinds.size(), 5u);
  EXPECT_EQ(kinds[0], rckAlphaBlend);
  const auto rects = FCanvas.CallsOf(rckRectangle);
  ASSERT_EQ(rects.size(), 1u);
  EXPECT_EQ(rects[0]->Rect, block->CommentRect());
  const auto texts = FCanvas.CallsOf(rckTextOut);
  ASSERT_FALSE(texts.empty());
  for (const TRecordedCall* t : texts) {
    EXPECT_EQ(t->TextState.TextColor, clInactiveCaption);
    EXPECT_TRUE(block->TextRect().Contains(t->A));
  }
  EXPECT_FALSE(FCanvas.CallsOf(rckPixelSet).empty());
  EXPECT_EQ(FCanvas.CallsOf(rckEllipse).size(), 1u);
}

// --- Through the graph's mouse handling ------------------------------------------------

TEST_F(BlockFloatTest, TheGraphsMouseResizesMovesAndDragsArrowHeads) {
  auto* block = BlockAdd(30, 5);
  const TPoint a{150, 380};
  auto* link = LinkAdd(block, a);
  FFixture.Paint();
  TRect box = block->CommentRect();

  // The right border, grabbed above the text.
  GraphMouseDrag(*FGraph, {box.Right - 1, box.Top + 3}, {box.Right + 39, box.Top + 3});
  EXPECT_EQ(block->WidthGet(), 139);
  EXPECT_EQ(XPixel(block->Data_XGet()), box.Left);

  // The box, taken by a point outside its text.
  FFixture.Paint();
  box = block->CommentRect();
  GraphMouseDrag(*FGraph, {box.Left + 60, box.Bottom - 3}, {box.Left + 80, box.Bottom + 17});
  EXPECT_EQ(XPixel(block->Data_XGet()), box.Left + 20);
  EXPECT_EQ(YPixel(block->Data_YGet()), box.Top + 20);
  EXPECT_EQ(block->WidthGet(), 139);

  // The arrow head: green while dragged, the end follows the pointer.
  FFixture.Paint();
  GraphMouseDown(*FGraph, a);
  EXPECT_TRUE(link->ArrowSelected());
  GraphMouseMove(*FGraph, {a.X + 30, a.Y - 10});
  GraphMouseUp(*FGraph, {a.X + 30, a.Y - 10});
  EXPECT_FALSE(link->ArrowSelected());
  EXPECT_EQ(link->ArrowPointGet(), (TPoint{a.X + 30, a.Y - 10}));
}

// --- Lists, copies and storage ----------------------------------------------------------

TEST_F(BlockFloatTest, TheLinksListOwnsItsLinksAndForgetsOnesFreedElsewhere) {
  auto* block = BlockAdd(30, 5);
  TkyxGraphComment_Links* links = block->LinksGet();
  EXPECT_EQ(links->CommentGet(), block);
  EXPECT_THROW(links->Append(nullptr), EAssertionFailed);
  auto* first = LinkAdd(block, {100, 100});
  auto* second = LinkAdd(block, {120, 300});
  ASSERT_EQ(links->Count(), 2);
  EXPECT_EQ(links->ItemGet(1), second);

  TAnnouncements heard;
  block->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  second->ArrowSet({130, 310});  // a link's change reaches the block (and so the graph)
  EXPECT_EQ(heard.Names, std::vector<std::string>{"*"});
  delete first;
  EXPECT_EQ(links->Count(), 1);
  EXPECT_EQ(links->ItemGet(0), second);
  block->PropertyChangeNotificationRemove(&heard);

  bool freed = false;
  struct TWatch : TObject {
    bool* Flag;
    void Freed(TObject*) { *Flag = true; }
  } watch;
  watch.Flag = &freed;
  second->FreeNotificationForce(TNotifyEvent::Of(&watch, &TWatch::Freed));
  block->Delete();
  EXPECT_TRUE(freed);
}

TEST_F(BlockFloatTest, ACopiedBlockCarriesItsLinksRecreatedWithTheGraphAsOwner) {
  auto* source = BlockAdd(42.5, -3.25, "Resonance");
  source->WidthSet(130);
  LinkAdd(source, {100, 200});
  LinkAdd(source, {500, 100});

  auto* copy = Create<TkyxGraphComment_BlockFloat>(FGraph);
  FGraph->Comments()->GraphCommentsGet()->Append(copy, FGraph->ID());
  TAnnouncements heard;
  copy->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  copy->Assign(source);
  EXPECT_EQ(heard.Names, std::vector<std::string>{"*"});
  copy->PropertyChangeNotificationRemove(&heard);

  EXPECT_EQ(copy->Data_XGet(), 42.5);
  EXPECT_EQ(copy->Data_YGet(), -3.25);
  EXPECT_EQ(copy->WidthGet(), 130);
  EXPECT_EQ(copy->Text(), "Resonance");
  ASSERT_EQ(copy->LinksGet()->Count(), 2);
  for (int32_t i = 0; i < 2; ++i) {
    TkyxGraphComment_Link* made = copy->LinksGet()->ItemGet(i);
    TkyxGraphComment_Link* from = source->LinksGet()->ItemGet(i);
    EXPECT_NE(made, from);
    EXPECT_EQ(made->Owner(), FGraph);
    EXPECT_EQ(made->LinksGet(), copy->LinksGet());
    EXPECT_EQ(made->CommentGet(), copy);
    EXPECT_EQ(made->LinkEndXGet(), from->LinkEndXGet());
    EXPECT_EQ(made->LinkEndYGet(), from->LinkEndYGet());
  }
  // Copying again replaces the links.
  copy->Assign(source);
  EXPECT_EQ(copy->LinksGet()->Count(), 2);
  EXPECT_EQ(source->LinksGet()->Count(), 2);
  // A list copied onto itself keeps its links as they are.
  TkyxGraphComment_Link* first = copy->LinksGet()->ItemGet(0);
  copy->LinksGet()->Assign(copy->LinksGet());
  ASSERT_EQ(copy->LinksGet()->Count(), 2);
  EXPECT_EQ(copy->LinksGet()->ItemGet(0), first);
}

// A link that cannot be copied is freed again and the failure reaches the
// caller; the links copied before it stay in the destination.
TEST_F(BlockFloatTest, AFailedLinkCopyFreesTheNewLinkAndPassesTheFailureOn) {
  auto* source = BlockAdd(42.5, -3.25);
  LinkAdd(source, {100, 200});
  auto* refusing = Create<TBlockFloatTestRefusingLink>(FGraph);
  refusing->LinksSet(source->LinksGet());
  source->LinksGet()->Append(refusing);
  auto* copy = BlockAdd(10, 0);
  LinkAdd(copy, {300, 300});
  ASSERT_EQ(TBlockFloatTestRefusingLink::Alive, 1);

  EXPECT_THROW(copy->LinksGet()->Assign(source->LinksGet()), Exception);
  ASSERT_EQ(copy->LinksGet()->Count(), 1);
  EXPECT_EQ(copy->LinksGet()->ItemGet(0)->LinkEndXGet(), source->LinksGet()->ItemGet(0)->LinkEndXGet());
  EXPECT_EQ(TBlockFloatTestRefusingLink::Alive, 1);
  EXPECT_EQ(source->LinksGet()->ItemGet(1), refusing);
}

TEST_F(BlockFloatTest, CopyingAGraphsCommentsCarriesTheLinksIntoTheOtherGraph) {
  auto* source = BlockAdd(42.5, -3.25);
  LinkAdd(source, {100, 200});
  TkyxGraphTestGraph otherGraph(CMetrics);
  TkyxGraph* other = otherGraph.Graph;
  other->Comments()->GraphCommentsGet()->Assign(FGraph->Comments()->GraphCommentsGet());
  ASSERT_EQ(other->Comments()->GraphCommentsGet()->Count(), 1);
  auto* copy = dynamic_cast<TkyxGraphComment_BlockFloat*>(other->Comments()->GraphCommentsGet()->ItemGet(0));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->Owner(), other);
  ASSERT_EQ(copy->LinksGet()->Count(), 1);
  EXPECT_EQ(copy->LinksGet()->ItemGet(0)->Owner(), other);
  EXPECT_EQ(copy->LinksGet()->ItemGet(0)->LinkEndXGet(), source->LinksGet()->ItemGet(0)->LinkEndXGet());
}

TEST_F(BlockFloatTest, StoredPropertiesAndTheRegisteredClass) {
  const struct {
    TClass Class;
    const char* Name;
    bool Writable;
    bool HasDefault;
  } props[] = {{TkyxGraphComment_BlockFloat::StaticClass(), "Data_X", true, true},
               {TkyxGraphComment_BlockFloat::StaticClass(), "Data_Y", true, true},
               {TkyxGraphComment_BlockFloat::StaticClass(), "Links", false, false},
               {TkyxGraphComment_BlockFloat::StaticClass(), "Width", true, false},
               {TkyxGraphComment_Link::StaticClass(), "LinkEndX", true, true},
               {TkyxGraphComment_Link::StaticClass(), "LinkEndY", true, true}};
  for (const auto& p : props) {
    const TPropInfo* info = TkyxPersistent::PropInfoGet(p.Class, p.Name, false);
    ASSERT_NE(info, nullptr) << p.Name;
    EXPECT_EQ(info->HasSetter(), p.Writable) << p.Name;
    if (p.Writable) {
      EXPECT_EQ(info->Default, p.HasDefault ? 0 : NoDefault) << p.Name;
    }
  }
  auto* block = BlockAdd(1, 2);
  EXPECT_EQ(block->Data_XGet(), 1);
  auto* fresh = Create<TkyxGraphComment_BlockFloat>(FGraph);
  EXPECT_EQ(fresh->Data_XGet(), 10.0);
  EXPECT_EQ(fresh->Data_YGet(), 10.0);
  EXPECT_EQ(fresh->WidthGet(), 100);
  EXPECT_EQ(fresh->LinksExisting(), nullptr);
  delete fresh;

  // The module's start-up registers the class by name (a second pass over
  // every module would stop at the controller's question).
  GraphTestUnitInitialize("kyxGraphComment_BlockFloat");
  EXPECT_EQ(FindClass("TkyxGraphComment_BlockFloat"), TkyxGraphComment_BlockFloat::StaticClass());
  std::unique_ptr<TkyxGraphComment> stored(GraphStoredCommentCreate("TkyxGraphComment_BlockFloat", FGraph));
  EXPECT_NE(dynamic_cast<TkyxGraphComment_BlockFloat*>(stored.get()), nullptr);
}

TEST_F(BlockFloatTest, SettersAnnounceChangesOnlyAndNaNAlwaysCounts) {
  auto* block = BlockAdd(30, 5);
  auto* link = LinkAdd(block, {100, 100});
  TAnnouncements heard;
  block->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  link->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  block->Data_XSet(30);
  block->Data_YSet(5);
  block->WidthSet(100);
  EXPECT_TRUE(heard.Names.empty());
  block->Data_XSet(std::nan(""));
  block->Data_XSet(std::nan(""));
  block->Data_YSet(6);
  block->WidthSet(120);
  link->LinkEndXSet(std::nan(""));
  link->LinkEndXSet(std::nan(""));
  link->LinkEndYSet(1.5);
  link->LinkEndYSet(1.5);
  // The link's own changes reach the block as well (through its list).
  EXPECT_EQ(heard.Names, (std::vector<std::string>{"Data_X", "Data_X", "Data_Y", "Width", "LinkEndX", "LinkEndX",
                                                   "LinkEndX", "LinkEndX", "LinkEndY", "LinkEndY"}));
  block->PropertyChangeNotificationRemove(&heard);
  link->PropertyChangeNotificationRemove(&heard);
}

}  // namespace
}  // namespace kyx
