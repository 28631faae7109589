// Range comments driven directly on a real graph control: the band's place
// through zooms, clipping and its border, edge grabs and drags with the
// minimum thickness, whole-band moves, the axis they lie along, bound ids
// outside the pair, announcements, cursor and hit test, the painting order
// and the round trip through the graph's comment storage. Every pixel is
// taken from the axis lines' own mapping, not typed in.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComment_Range.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/StringLists.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
// A namespace of its own: the graph's tests are compiled in batches.
namespace range_comment_test {

constexpr TRecordingMetrics CMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9, .PixelsPerInch = 96};
// The plotting rectangle of the test graph.
constexpr TRect CPlot{60, 40, 620, 430};

// Collects what an object announces.
class TAnnouncements : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

// Answers edge drags with the value rounded to a whole number.
class TBorderMoveSnap : public TObject {
public:
  void Handle(TkyxGraphComment_Range* ASender, TkyxGraphComment_RangeBoundId AId, TkyxMeasuredData& AValue) {
    Senders.push_back(ASender);
    Ids.push_back(AId);
    AValue = std::round(AValue);
  }
  std::vector<TkyxGraphComment_Range*> Senders;
  std::vector<TkyxGraphComment_RangeBoundId> Ids;
};

int32_t PixelRound(double ACoord) { return static_cast<int32_t>(Round(ACoord)); }

class RangeCommentTest : public ::testing::Test {
protected:
  // Stored range and block comments are made by their registered names.
  static void SetUpTestSuite() {
    GraphTestUnitInitialize("kyxGraphComment_Range");
    GraphTestUnitInitialize("kyxGraphComment_BlockFloat");
  }

  void SetUp() override {
    AxisSet(XLine(), gatNormal, 0, 10);
    AxisSet(YLine(), gatNormal, 0, 100);
  }

  TkyxGraphLayer_AxisLine_Base* XLine() { return FGraph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* YLine() { return FGraph->Axis_Left()->AxisLineGet(); }
  static void AxisSet(TkyxGraphLayer_AxisLine_Base* ALine, TkyxGraphAxisType AType, double AFrom, double ATo) {
    ALine->AxisTypeSet(AType);
    ALine->RangeSet(AFrom, ATo, 0);
  }
  int32_t XPx(double AValue) { return PixelRound(XLine()->DataToCoord(AValue)); }
  int32_t YPx(double AValue) { return PixelRound(YLine()->DataToCoord(AValue)); }

  template <class T>
  T* RangeAdd(double AFrom, double ATo, const std::string& AText = "Gate") {
    auto* comment = Create<T>(FGraph);
    FGraph->Comments()->GraphCommentsGet()->Append(comment, FGraph->ID());
    comment->TextSet(AText);
    comment->Range_BoundSet(gcrbidFrom, AFrom);
    comment->Range_BoundSet(gcrbidTo, ATo);
    return comment;
  }
  void Paint(TkyxGraphComment_Range* AComment) {
    FCanvas.CallsClear();
    AComment->PaintTo(FCanvas);
  }
  void MouseAt(const TPoint& APoint) { FGraph->MouseMovePointPackedSet(GraphMouseMovePointPack(APoint)); }
  // The pixel of a bound along its comment's axis, rounded.
  static int32_t BoundPx(TkyxGraphComment_Range* AComment, TkyxGraphComment_RangeBoundId AId) {
    return PixelRound(AComment->ValueToCoord(AComment->Range_BoundGet(AId)));
  }

  TkyxGraphTestGraph FFixture{CMetrics, {0, 0, 640, 480}, CPlot};
  TkyxGraph* FGraph = FFixture.Graph;
  TRecordingCanvas& FCanvas = FFixture.Canvas;
};

// --- Placement --------------------------------------------------------------------------

TEST_F(RangeCommentTest, AnOpenFromBandStartsAtTheAxisStartThroughZoomsAndMovesOnlyItsTo) {
  auto* mark = RangeAdd<TkyxGraphComment_RangeX_Left>(0, 2.5);
  Paint(mark);
  EXPECT_EQ(mark->CommentRect(), (TRect{CPlot.Left, CPlot.Top, XPx(2.5), CPlot.Bottom}));
  EXPECT_EQ(mark->WidthGet(), XPx(2.5) - CPlot.Left);
  mark->WidthSet(7);
  EXPECT_EQ(mark->WidthGet(), XPx(2.5) - CPlot.Left);

  XLine()->RangeSet(1, 10, 0);
  Paint(mark);
  EXPECT_EQ(mark->Range_FromGet(), 1);
  EXPECT_EQ(mark->CommentRect(), (TRect{CPlot.Left, CPlot.Top, XPx(2.5), CPlot.Bottom}));

  // Dragging the band moves the To value by the step; From stays at the start.
  const double toBefore = XLine()->DataToCoord(2.5);
  mark->CoordSet({300, 200}, {337, 150});
  EXPECT_NEAR(XLine()->DataToCoord(mark->Range_ToGet()), toBefore + 37, 1e-6);
  EXPECT_EQ(mark->Range_FromGet(), 1);
}

struct TMoveCase {
  const char* Name;
  bool Horizontal;
  TkyxGraphAxisType Type;
  double AxisFrom, AxisTo, From, To;
  TPoint Step;
};

class RangeCommentMoveTest : public RangeCommentTest, public ::testing::WithParamInterface<TMoveCase> {};

TEST_P(RangeCommentMoveTest, CoordSetMovesBothBoundsByThePointersStepAlongTheAxis) {
  const TMoveCase& c = GetParam();
  TkyxGraphComment_Range* comment = nullptr;
  if (c.Horizontal) {
    AxisSet(XLine(), c.Type, c.AxisFrom, c.AxisTo);
    comment = RangeAdd<TkyxGraphComment_RangeX>(c.From, c.To);
  } else {
    AxisSet(YLine(), c.Type, c.AxisFrom, c.AxisTo);
    comment = RangeAdd<TkyxGraphComment_RangeY>(c.From, c.To);
  }
  TkyxGraphLayer_AxisLine_Base* line = c.Horizontal ? XLine() : YLine();
  const double along = c.Horizontal ? c.Step.X : c.Step.Y;
  comment->CoordSet({200, 200}, {200 + c.Step.X, 200 + c.Step.Y});
  EXPECT_NEAR(line->DataToCoord(comment->Range_FromGet()), line->DataToCoord(c.From) + along, 1e-6);
  EXPECT_NEAR(line->DataToCoord(comment->Range_ToGet()), line->DataToCoord(c.To) + along, 1e-6);
}

INSTANTIATE_TEST_SUITE_P(Axes, RangeCommentMoveTest,
                         ::testing::Values(TMoveCase{"BottomLinear", true, gatNormal, 0, 10, 2, 5, {-41, 13}},
                                           TMoveCase{"BottomLogarithmic", true, gatLogarithmic, 20, 20000, 100, 1000,
                                                     {57, -30}},
                                           TMoveCase{"LeftLinear", false, gatNormal, -50, 50, -10, 20, {25, -33}}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

// The band clipped to the plotting area, independently of the comment:
// the axis pixels of both values sorted, then held inside the area.
TRect ClippedBand(bool AHorizontal, int32_t AFromPx, int32_t AToPx) {
  const int32_t lo = std::min(AFromPx, AToPx), hi = std::max(AFromPx, AToPx);
  if (AHorizontal) return {std::clamp(lo, CPlot.Left, CPlot.Right), CPlot.Top, std::clamp(hi, CPlot.Left, CPlot.Right), CPlot.Bottom};
  return {CPlot.Left, std::clamp(lo, CPlot.Top, CPlot.Bottom), CPlot.Right, std::clamp(hi, CPlot.Top, CPlot.Bottom)};
}

TEST_F(RangeCommentTest, BandsAreClippedToThePlottingAreaAndTheirClippedEdgesAreNotDrawn) {
  struct TCase {
    const char* Name;
    bool Horizontal;
    double From, To;
    bool Painted;
    // The lines drawn, as the edges they are: for a bottom-axis band its
    // left and right edge, for a left-axis band its top and bottom edge.
    bool LowEdge, HighEdge;
  };
  const TCase cases[] = {
      {"XInside", true, 2, 6, true, true, true},
      {"XBeyondTheStart", true, -3, 4, true, false, true},
      {"XBeyondTheEnd", true, 7, 14, true, true, false},
      {"XOverTheWholeAxis", true, -1, 11, true, false, false},
      {"XLeftOfTheAxis", true, -8, -2, false, false, false},
      {"XRightOfTheAxis", true, 12, 30, false, false, false},
      // On the left axis the low pixel is the high value (the top edge).
      {"YInside", false, 20, 70, true, true, true},
      {"YBelowTheStart", false, -30, 50, true, true, false},
      {"YAboveTheEnd", false, 60, 150, true, false, true},
      {"YAboveTheAxis", false, 120, 180, false, false, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxGraphComment_Range* comment = nullptr;
    if (c.Horizontal) {
      comment = RangeAdd<TkyxGraphComment_RangeX>(c.From, c.To);
      comment->BordersSet(TBevelEdges{beLeft, beRight});
    } else {
      comment = RangeAdd<TkyxGraphComment_RangeY>(c.From, c.To);
      comment->BordersSet(TBevelEdges{beTop, beBottom});
    }
    comment->BorderPenWidthSet(2);
    const TRect untouched{1, 2, 3, 4};
    comment->CommentRectSet(untouched);
    Paint(comment);
    EXPECT_EQ(comment->IsOutOfView(), !c.Painted);
    if (!c.Painted) {
      EXPECT_TRUE(FCanvas.Calls().empty());
      EXPECT_EQ(comment->CommentRect(), untouched);
      delete comment;
      continue;
    }
    const TRect r = c.Horizontal ? ClippedBand(true, XPx(c.From), XPx(c.To))
                                 : ClippedBand(false, YPx(c.From), YPx(c.To));
    EXPECT_EQ(comment->CommentRect(), r);
    std::vector<std::pair<TPoint, TPoint>> expected;
    if (c.LowEdge)
      expected.push_back(c.Horizontal ? std::pair{r.TopLeft(), TPoint{r.Left, r.Bottom}}
                                      : std::pair{r.TopLeft(), TPoint{r.Right, r.Top}});
    if (c.HighEdge)
      expected.push_back(c.Horizontal ? std::pair{TPoint{r.Right, r.Top}, r.BottomRight()}
                                      : std::pair{TPoint{r.Left, r.Bottom}, r.BottomRight()});
    std::vector<std::pair<TPoint, TPoint>> drawn;
    for (const TRecordedCall* call : FCanvas.CallsOf(rckLine)) {
      drawn.emplace_back(call->A, call->B);
      EXPECT_EQ(call->Pen.Width, 2);
      EXPECT_EQ(call->Pen.Color, comment->BorderColor());
    }
    EXPECT_EQ(drawn, expected);
    EXPECT_TRUE(FCanvas.CallsOf(rckRectangle).empty());
    delete comment;
  }
}

TEST_F(RangeCommentTest, EmptyOrFullBordersFrameTheBandAsAnyComment) {
  auto* comment = RangeAdd<TkyxGraphComment_RangeX>(-2, 4);
  for (const TBevelEdges edges : {TBevelEdges{}, TBevelEdges{beLeft, beTop, beRight, beBottom}}) {
    comment->BordersSet(edges);
    Paint(comment);
    const std::vector<const TRecordedCall*> frames = FCanvas.CallsOf(rckRectangle);
    ASSERT_EQ(frames.size(), 1u);
    // The clipped band is framed as it stands, cut edge included.
    EXPECT_EQ(frames[0]->Rect, ClippedBand(true, XPx(-2), XPx(4)));
    EXPECT_TRUE(FCanvas.CallsOf(rckLine).empty());
  }
}

// Highlight (when selected and allowed), background, border, text, in this
// order; the comments layer draws nothing else for it.
TEST_F(RangeCommentTest, PaintingDrawsHighlightBackgroundBorderAndTextInOrder) {
  auto* comment = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  comment->BordersSet(TBevelEdges{beLeft, beRight});
  comment->SelectedSet(true);
  auto kinds = [&] {
    std::vector<TRecordedCallKind> result;
    for (const TRecordedCall& call : FCanvas.Calls())
      if (call.Kind != rckClip) result.push_back(call.Kind);
    return result;
  };
  Paint(comment);
  const std::vector<TRecordedCallKind> selected = kinds();
  EXPECT_EQ(selected, (std::vector<TRecordedCallKind>{rckAlphaBlend, rckAlphaBlend, rckLine, rckLine, rckTextOut}));
  // The highlight blends over a frame around the band, not over the band.
  const TRecordedCall* highlight = nullptr;
  for (const TRecordedCall& call : FCanvas.Calls())
    if (call.Kind == rckAlphaBlend) {
      highlight = &call;
      break;
    }
  ASSERT_NE(highlight, nullptr);
  const TRect band = comment->CommentRect();
  EXPECT_TRUE(RecordedCallClipAllows(*highlight, band.Left - 1, band.Top + 5));
  EXPECT_FALSE(RecordedCallClipAllows(*highlight, band.Left + 5, band.Top + 5));
  EXPECT_EQ(FCanvas.TextsGet(), std::vector<std::string>{"Gate"});

  comment->SelectionDisabledSet(true);
  Paint(comment);
  EXPECT_EQ(kinds(), (std::vector<TRecordedCallKind>{rckAlphaBlend, rckLine, rckLine, rckTextOut}));
  const std::vector<const TRecordedCall*> blends = FCanvas.CallsOf(rckAlphaBlend);
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_EQ(blends[0]->Rect, band);
}

// --- The axis ---------------------------------------------------------------------------

TEST_F(RangeCommentTest, TheAxisFollowsVisibilityAndUseAlternativeAxis) {
  auto* x = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  auto* y = RangeAdd<TkyxGraphComment_RangeY>(20, 60);
  TkyxGraphLayer_Axis* bottom = FGraph->Axis_Bottom();
  TkyxGraphLayer_Axis* top = FGraph->Axis_Top();
  TkyxGraphLayer_Axis* left = FGraph->Axis_Left();
  TkyxGraphLayer_Axis* right = FGraph->Axis_Right();
  struct TCase {
    const char* Name;
    bool BottomVisible, LeftVisible, XAlternative, YAlternative;
    TkyxGraphLayer_Axis *XAxis, *XNormal, *YAxis, *YNormal;
  };
  const TCase cases[] = {
      {"Shown", true, true, false, false, bottom, left, left, bottom},
      {"BottomHidden", false, true, false, false, top, left, left, top},
      {"LeftHidden", true, false, false, false, bottom, right, right, bottom},
      {"AlternativeWhileShown", true, true, true, true, top, left, right, bottom},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    bottom->VisibleSet(c.BottomVisible);
    left->VisibleSet(c.LeftVisible);
    x->UseAlternativeAxisSet(c.XAlternative);
    y->UseAlternativeAxisSet(c.YAlternative);
    EXPECT_EQ(x->AxisGet(), c.XAxis);
    EXPECT_EQ(x->AxisNormalGet(), c.XNormal);
    EXPECT_EQ(y->AxisGet(), c.YAxis);
    EXPECT_EQ(y->AxisNormalGet(), c.YNormal);
    // The minimum thickness goes with the direction of the axis.
    EXPECT_EQ(x->ThicknessMinGet(), 50);
    EXPECT_EQ(y->ThicknessMinGet(), 8);
  }

  // On the top axis the band follows the top axis's range.
  bottom->VisibleSet(true);
  left->VisibleSet(true);
  x->UseAlternativeAxisSet(true);
  y->UseAlternativeAxisSet(false);
  TkyxGraphLayer_AxisLine_Base* topLine = top->AxisLineGet();
  topLine->RangeSet(0, 20, 0);
  Paint(x);
  EXPECT_EQ(x->CommentRect(), (TRect{PixelRound(topLine->DataToCoord(2)), CPlot.Top,
                                     PixelRound(topLine->DataToCoord(6)), CPlot.Bottom}));
  EXPECT_NE(x->CommentRect().Right, XPx(6));
}

// --- Edge grabs -------------------------------------------------------------------------

TEST_F(RangeCommentTest, EdgesAreGrabbedAcrossTheFullReachOutsideAndHalfOfItInside) {
  auto* x = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  auto* y = RangeAdd<TkyxGraphComment_RangeY>(20, 60);
  for (TkyxGraphComment_CustomRange* c : {static_cast<TkyxGraphComment_CustomRange*>(x),
                                          static_cast<TkyxGraphComment_CustomRange*>(y)}) {
    c->BorderActivationSizeSet(16);
    c->BorderPenWidthSet(3);
    Paint(c);
  }
  struct TCase {
    const char* Name;
    TkyxGraphComment_CustomRange* Comment;
    TkyxGraphComment_RangeBoundId Edge;
    // Pixels from the edge along the axis, in the direction of growing pixels.
    int32_t Offset;
    bool Grabbed;
  };
  // Reach 16 + 3 = 19 outside, 19 div 2 = 9 inside, for a bottom axis whose
  // values grow to the right.
  const TCase cases[] = {
      {"XFrom19Outside", x, gcrbidFrom, -19, true},   {"XFrom20Outside", x, gcrbidFrom, -20, false},
      {"XFrom9Inside", x, gcrbidFrom, 9, true},       {"XFrom10Inside", x, gcrbidFrom, 10, false},
      {"XTo19Outside", x, gcrbidTo, 19, true},        {"XTo20Outside", x, gcrbidTo, 20, false},
      {"XTo9Inside", x, gcrbidTo, -9, true},          {"XTo10Inside", x, gcrbidTo, -10, false},
      // The left axis runs against its pixels: its From edge is the bottom
      // one, and the wide side of the zone lies inside the band.
      {"YFrom19Inside", y, gcrbidFrom, -19, true},    {"YFrom10Outside", y, gcrbidFrom, 10, false},
      {"YFrom9Outside", y, gcrbidFrom, 9, true},      {"YTo19Inside", y, gcrbidTo, 19, true},
      {"YTo10Outside", y, gcrbidTo, -10, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    const int32_t edge = BoundPx(c.Comment, c.Edge);
    // Far from the text, which sits at the band's top (bottom axis) or left.
    TPoint p{500, 300};
    c.Comment->PointCoordSet(edge + c.Offset, p);
    EXPECT_EQ(c.Comment->IsPointOnBorder(p), c.Grabbed);
  }

  // A disabled comment or a point in the text grabs nothing.
  TPoint near{XPx(2) - 2, 300};
  ASSERT_TRUE(x->IsPointOnBorder(near));
  x->EnabledSet(false);
  EXPECT_FALSE(x->IsPointOnBorder(near));
  x->EnabledSet(true);
  x->TextMargin_HorzSet(0);
  x->TextSet(std::string(60, 'W'));
  Paint(x);
  const TRect text = x->TextRect();
  ASSERT_LE(text.Left, XPx(2) + 1);
  EXPECT_FALSE(x->IsPointOnBorder({XPx(2) + 1, text.Top + 1}));
  EXPECT_TRUE(x->IsPointOnBorder({XPx(2) + 1, text.Bottom + 1}));
}

// A fixed level mark: activation size 0 leaves the pen's width on one side
// of the edge and half of it on the other (on the left axis the wide side
// lies inside the band, below its upper edge).
TEST_F(RangeCommentTest, ActivationSizeZeroLeavesOnlyThePenWidth) {
  auto* level = RangeAdd<TkyxGraphComment_RangeY_Bottom>(0, 40);
  level->BorderActivationSizeSet(0);
  level->BorderPenWidthSet(3);
  Paint(level);
  const int32_t edge = BoundPx(level, gcrbidTo);
  EXPECT_TRUE(level->IsPointOnBorder({500, edge + 3}));
  EXPECT_FALSE(level->IsPointOnBorder({500, edge + 4}));
  EXPECT_TRUE(level->IsPointOnBorder({500, edge - 1}));
  EXPECT_FALSE(level->IsPointOnBorder({500, edge - 2}));
  // The open edge at the axis start is never grabbed.
  EXPECT_FALSE(level->IsPointOnBorder({500, CPlot.Bottom}));
}

// --- Edge drags -------------------------------------------------------------------------

struct TDragCase {
  const char* Name;
  bool Horizontal;
  TkyxGraphComment_RangeBoundId Edge;
  // Pointer step along the axis per mouse move, and the moves.
  int32_t Step;
  int32_t Moves;
};

class RangeCommentDragTest : public RangeCommentTest, public ::testing::WithParamInterface<TDragCase> {};

// The pointer moves in small steps from the grabbed edge towards the other
// and beyond: the grabbed edge follows it, and once the band would be
// thinner than the minimum the other edge is pushed ahead of it.
TEST_P(RangeCommentDragTest, DraggingAnEdgePushesTheOtherAheadAtTheMinimumThickness) {
  const TDragCase& c = GetParam();
  TkyxGraphComment_CustomRange* comment = nullptr;
  if (c.Horizontal)
    comment = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  else
    comment = RangeAdd<TkyxGraphComment_RangeY>(20, 60);
  const int32_t minimum = c.Horizontal ? 50 : 8;
  const TkyxGraphComment_RangeBoundId other = TkyxGraphComment_RangeBound::Other(c.Edge);
  TPoint p{300, 300};
  comment->PointCoordSet(BoundPx(comment, c.Edge), p);
  comment->MovingStateSet(p);
  ASSERT_EQ(comment->BoundIdMoving(), c.Edge);
  bool pushed = false;
  for (int32_t i = 0; i < c.Moves; ++i) {
    TPoint next = p;
    comment->PointCoordSet(comment->PointCoordGet(p) + c.Step, next);
    const int32_t otherBefore = BoundPx(comment, other);
    comment->BorderMove(p, next);
    p = next;
    const int32_t at = comment->PointCoordGet(p);
    EXPECT_EQ(BoundPx(comment, c.Edge), at) << "move " << i;
    const int32_t gap = std::abs(BoundPx(comment, other) - at);
    if (BoundPx(comment, other) != otherBefore) {
      pushed = true;
      EXPECT_EQ(gap, minimum) << "move " << i;
    }
    EXPECT_GE(gap, minimum) << "move " << i;
  }
  EXPECT_TRUE(pushed);
  // The band keeps its order: From stays the lower value.
  EXPECT_LT(comment->Range_FromGet(), comment->Range_ToGet());
}

INSTANTIATE_TEST_SUITE_P(Cases, RangeCommentDragTest,
                         ::testing::Values(TDragCase{"XFromRightwards", true, gcrbidFrom, 10, 30},
                                           TDragCase{"XToLeftwards", true, gcrbidTo, -10, 30},
                                           // Upwards on the screen, towards higher values. The
                                           // steps are odd: a pointer as far from both edges
                                           // counts as nearer the From edge, which would stop
                                           // a To drag at 4-pixel steps exactly 8 pixels short.
                                           TDragCase{"YFromUpwards", false, gcrbidFrom, -3, 60},
                                           TDragCase{"YToDownwards", false, gcrbidTo, 3, 60}),
                         [](const auto& AInfo) { return std::string(AInfo.param.Name); });

TEST_F(RangeCommentTest, AnEdgeDragStopsWhenThePointerIsNearerTheOtherEdge) {
  auto* band = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  const int32_t from = XPx(2), to = XPx(6);
  band->MovingStateSet({from, 300});
  // Past the middle in one move: the To edge is the nearer one now.
  band->BorderMove({from, 300}, {(from + to) / 2 + 5, 300});
  EXPECT_EQ(band->Range_FromGet(), 2);
  EXPECT_EQ(band->Range_ToGet(), 6);

  // Without a press nothing is dragged.
  auto* fresh = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  ASSERT_EQ(fresh->BoundIdMoving(), CkyxGraphComment_RangeBoundIdNone);
  fresh->BorderMove({from, 300}, {from - 20, 300});
  EXPECT_EQ(fresh->Range_FromGet(), 2);
}

// Against an open bound nothing keeps a distance: the To edge follows the
// pointer to the start of the axis line and no further.
TEST_F(RangeCommentTest, AnEdgeFollowsThePointerDownToTheOpenBoundAtTheAxisStart) {
  auto* mark = RangeAdd<TkyxGraphComment_RangeX_Left>(0, 3);
  XLine()->RangeSet(1, 10, 0);
  TPoint p{XPx(3), 300};
  mark->MovingStateSet(p);
  ASSERT_EQ(mark->BoundIdMoving(), gcrbidTo);
  while (p.X > 0) {
    const TPoint next{p.X - 15, p.Y};
    mark->BorderMove(p, next);
    p = next;
    EXPECT_EQ(XPx(mark->Range_ToGet()), std::max(p.X, CPlot.Left));
  }
  EXPECT_NEAR(mark->Range_ToGet(), 1, 1e-9);
  EXPECT_EQ(mark->Range_FromGet(), 1);
}

TEST_F(RangeCommentTest, OnBorderMoveMayChangeTheValueAnEdgeDragSets) {
  auto* band = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  TBorderMoveSnap snap;
  band->OnBorderMoveSet(TkyxGraphComment_BorderMoveEvent::Of(&snap, &TBorderMoveSnap::Handle));
  const int32_t to = XPx(6);
  band->MovingStateSet({to, 300});
  band->BorderMove({to, 300}, {to + 40, 300});
  const double dragged = XLine()->CoordToData(to + 40);
  ASSERT_NE(dragged, std::round(dragged));
  EXPECT_EQ(band->Range_ToGet(), std::round(dragged));
  EXPECT_EQ(snap.Senders, std::vector<TkyxGraphComment_Range*>{band});
  EXPECT_EQ(snap.Ids, std::vector<TkyxGraphComment_RangeBoundId>{gcrbidTo});
}

// --- Bounds and announcements ------------------------------------------------------------

TEST_F(RangeCommentTest, BoundIdsOutsideThePairRaiseWithTheMethodName) {
  auto* band = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  const auto bad = static_cast<TkyxGraphComment_RangeBoundId>(7);
  auto* open = static_cast<TkyxGraphComment_RangeBound_Open*>(TkyxGraphComment_RangeBound_Open::StaticClass()->Create());
  std::unique_ptr<TkyxGraphComment_RangeBound_Open> openOwner(open);
  open->Setup(band, bad);
  const std::string suffix = ": Invalid Bound Id {TkyxGraphComment_RangeBoundId(!!invalid: 7)}";
  const struct {
    const char* Message;
    std::function<void()> Call;
  } cases[] = {
      {"TkyxGraphComment_RangeX.Range_BoundGet", [&] { band->Range_BoundGet(bad); }},
      {"TkyxGraphComment_RangeX.Range_BoundSet", [&] { band->Range_BoundSet(bad, 1); }},
      {"TkyxGraphComment_RangeX.BoundClassGet", [&] { band->BoundClassGet(bad); }},
      {"TkyxGraphComment_RangeBound_Open.ValueGet", [&] { open->ValueGet(); }},
  };
  for (const auto& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Message << " did not raise";
    } catch (const EkyxCaseExpressionNotHandled& E) {
      EXPECT_EQ(E.Message(), c.Message + suffix);
    }
  }
  EXPECT_EQ(band->Range_FromGet(), 2);
  EXPECT_EQ(band->Range_ToGet(), 6);
}

TEST_F(RangeCommentTest, BoundsAnnounceAsTheCommentsRangeAndOpenBoundsIgnoreValues) {
  auto* band = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  auto* mark = RangeAdd<TkyxGraphComment_RangeX_Right>(3, 0);
  TAnnouncements heard;
  for (TkyxGraphComment_Range* c : {static_cast<TkyxGraphComment_Range*>(band), static_cast<TkyxGraphComment_Range*>(mark)})
    c->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TAnnouncements::Changed));
  band->Range_BoundSet(gcrbidFrom, 2.5);
  band->Range_BoundSet(gcrbidFrom, 2.5);
  band->Range_ToSet(7);
  band->RangeUpdate(1, 4);
  band->BorderActivationSizeSet(16);
  band->BorderActivationSizeSet(16);
  EXPECT_EQ(band->Range_FromGet(), 1);
  EXPECT_EQ(band->Range_ToGet(), 5);
  EXPECT_EQ(band->BorderActivationSizeGet(), 16);
  EXPECT_EQ(heard.Names,
            (std::vector<std::string>{"Range_From", "Range_To", "Range_From", "Range_To", "BorderActivationSize"}));

  heard.Names.clear();
  mark->Range_BoundSet(gcrbidTo, 4);
  mark->Range_BoundSet(gcrbidFrom, 3.5);
  EXPECT_TRUE(heard.Names == std::vector<std::string>{"Range_From"}) << ::testing::PrintToString(heard.Names);
  EXPECT_EQ(mark->Range_ToGet(), 10);
  XLine()->RangeSet(-5, 8, 0);
  EXPECT_EQ(mark->Range_ToGet(), 8);
  // The open bound cannot be grabbed: the nearest bound is always the other.
  EXPECT_EQ(mark->Bound(gcrbidTo)->DistanceTo({CPlot.Right, 300}), CkyxGraphComment_RangeBoundDistanceNone);
  EXPECT_EQ(mark->BoundNearestGet({CPlot.Right, 300}), gcrbidFrom);
  // Equal distances: From first.
  band->Range_ToSet(1);
  EXPECT_EQ(band->BoundNearestGet({XPx(1) + 3, 300}), gcrbidFrom);
  band->PropertyChangeNotificationRemove(&heard);
  mark->PropertyChangeNotificationRemove(&heard);
}

// --- Cursor and hit test ----------------------------------------------------------------

TEST_F(RangeCommentTest, CursorAndHitTestFollowThePartUnderThePointer) {
  auto* x = RangeAdd<TkyxGraphComment_RangeX>(2, 6);
  auto* y = RangeAdd<TkyxGraphComment_RangeY>(20, 60);
  Paint(x);
  Paint(y);
  const TRect box = x->CommentRect();
  const TRect text = x->TextRect();
  const struct {
    const char* Name;
    TkyxGraphComment_CustomRange* Comment;
    TPoint Point;
    TCursor Cursor;
    bool Hit;
  } cases[] = {
      {"XEdge", x, {box.Left + 1, 300}, crSizeWE, true},
      {"YEdge", y, {300, y->CommentRect().Bottom - 1}, crSizeNS, true},
      {"Text", x, {text.Left + 2, text.Top + 2}, crIBeam, true},
      {"DeleteIcon", x, {box.Right - 8, box.Top + 3}, crHandPoint, true},
      {"AboveTheText", x, {box.Left + 40, box.Top + 3}, crSizeAll, true},
      // Below the text the band only answers at its edges.
      {"BelowTheText", x, {box.Left + 40, text.Bottom + 20}, crSizeAll, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    MouseAt(c.Point);
    EXPECT_EQ(c.Comment->CursorGet(), c.Cursor);
    EXPECT_EQ(c.Comment->MouseInSelection(c.Point), c.Hit);
    EXPECT_EQ(c.Comment->MouseInCommentRect(), c.Hit);
  }
  // A disabled comment shows the graph's own cursor.
  FGraph->SetCursor(crCross);
  x->EnabledSet(false);
  MouseAt({box.Left + 1, 300});
  EXPECT_EQ(x->CursorGet(), crCross);
}

// --- Copies and storage ------------------------------------------------------------------

TEST_F(RangeCommentTest, TheSixClassesAreMadeByTheirStoredNames) {
  for (const char* name : {"TkyxGraphComment_RangeX", "TkyxGraphComment_RangeX_Left", "TkyxGraphComment_RangeX_Right",
                           "TkyxGraphComment_RangeY", "TkyxGraphComment_RangeY_Bottom", "TkyxGraphComment_RangeY_Top"}) {
    std::unique_ptr<TkyxGraphComment> made(GraphStoredCommentCreate(name, FGraph));
    ASSERT_NE(made, nullptr) << name;
    EXPECT_EQ(made->ClassType()->Name(), name);
    EXPECT_EQ(made->Owner(), FGraph);
  }
}

TEST_F(RangeCommentTest, CopiesKeepTheValuesOfTheDynamicBounds) {
  XLine()->RangeSet(2, 10, 0);
  auto* band = RangeAdd<TkyxGraphComment_RangeY>(20, 60, "Trigger");
  auto* mark = RangeAdd<TkyxGraphComment_RangeX_Left>(0, 4.5, "Window");
  std::unique_ptr<TkyxGraph> other(Create<TkyxGraph>(nullptr));
  TkyxGraphComments* copies = other->Comments()->GraphCommentsGet();
  copies->Assign(FGraph->Comments()->GraphCommentsGet());
  ASSERT_EQ(copies->Count(), 2);
  auto* bandCopy = dynamic_cast<TkyxGraphComment_RangeY*>(copies->ItemGet(0));
  auto* markCopy = dynamic_cast<TkyxGraphComment_RangeX_Left*>(copies->ItemGet(1));
  ASSERT_NE(bandCopy, nullptr);
  ASSERT_NE(markCopy, nullptr);
  EXPECT_EQ(bandCopy->Range_FromGet(), band->Range_FromGet());
  EXPECT_EQ(bandCopy->Range_ToGet(), band->Range_ToGet());
  EXPECT_EQ(bandCopy->Text(), "Trigger");
  EXPECT_EQ(markCopy->Range_ToGet(), mark->Range_ToGet());
  // The open From lies at the start of the other graph's own axis.
  const double otherStart = other->Axis_Bottom()->AxisLineGet()->Range_FromGet();
  ASSERT_NE(otherStart, 2);
  EXPECT_EQ(mark->Range_FromGet(), 2);
  EXPECT_EQ(markCopy->Range_FromGet(), otherStart);
}

TEST_F(RangeCommentTest, StoredRangeCommentsRoundTripThroughTheGraphsCommentStorage) {
  auto* band = RangeAdd<TkyxGraphComment_RangeX>(1.25, 6.5, "Window");
  band->BackgroundColorSet(clAqua);
  band->TransparencySet(60);
  RangeAdd<TkyxGraphComment_RangeX_Left>(0, 3.75, "Distance");
  auto* block = Create<TkyxGraphComment_BlockFloat>(FGraph);
  FGraph->Comments()->GraphCommentsGet()->Append(block, "G9");
  block->TextSet("Note");
  RangeAdd<TkyxGraphComment_RangeY_Top>(42, 0, "Level");
  TkyxGraphComments* source = FGraph->Comments()->GraphCommentsGet();

  // Only the dynamic bounds are stored.
  TPlainText text;
  {
    std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
    storage->ObjectStore(kyxosdSave, source, "Comments", "");
  }
  std::vector<std::string> lines;
  for (int32_t i = 0; i < text.Lines()->Count(); ++i) lines.push_back(text.Lines()->Strings(i));
  auto keyed = [&](const std::string& APart) {
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& ALine) { return ALine.find(APart) != std::string::npos; });
  };
  EXPECT_EQ(keyed("GraphComment.0.Range_From="), 1) << ::testing::PrintToString(lines);
  EXPECT_EQ(keyed("GraphComment.0.Range_To="), 1);
  EXPECT_EQ(keyed("GraphComment.1.Range_From="), 0);
  EXPECT_EQ(keyed("GraphComment.1.Range_To="), 1);
  EXPECT_EQ(keyed("GraphComment.3.Range_From="), 1);
  EXPECT_EQ(keyed("GraphComment.3.Range_To="), 0);
  EXPECT_EQ(keyed("UseAlternativeAxis"), 0);

  for (const bool xml : {false, true}) {
    SCOPED_TRACE(xml ? "XML" : "plain text");
    std::unique_ptr<TkyxGraph> other(Create<TkyxGraph>(nullptr));
    TkyxGraphComments* loaded = other->Comments()->GraphCommentsGet();
    test::TTestTempFolder folder;
    if (xml) {
      const std::string path = folder / "comments.xml";
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, source, "Comments", path, "", false);
      TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdLoad, loaded, "Comments", path, "", false);
    } else {
      const std::string path = folder / "comments.txt";
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdSave, source, "Comments", path, "");
      TkyxRTTI_ObjectStorage_PlainText::ObjectPlainTextFile(kyxosdLoad, loaded, "Comments", path, "");
    }
    ASSERT_EQ(loaded->Count(), source->Count());
    for (int32_t i = 0; i < source->Count(); ++i) {
      TkyxGraphComment* from = source->ItemGet(i);
      TkyxGraphComment* made = loaded->ItemGet(i);
      EXPECT_EQ(made->ClassType(), from->ClassType()) << i;
      EXPECT_EQ(made->Owner(), other.get());
      EXPECT_EQ(made->Text(), from->Text());
      EXPECT_EQ(made->GraphID(), from->GraphID());
      EXPECT_EQ(made->BackgroundColor(), from->BackgroundColor());
      EXPECT_EQ(made->Transparency(), from->Transparency());
      auto* range = dynamic_cast<TkyxGraphComment_CustomRange*>(from);
      if (range == nullptr) continue;
      auto* madeRange = static_cast<TkyxGraphComment_CustomRange*>(made);
      for (const TkyxGraphComment_RangeBoundId id : {gcrbidFrom, gcrbidTo}) {
        if (dynamic_cast<TkyxGraphComment_RangeBound_Dynamic*>(range->Bound(id)) == nullptr) continue;
        EXPECT_EQ(madeRange->Range_BoundGet(id), range->Range_BoundGet(id)) << i << " / " << id;
      }
    }
  }
}

}  // namespace range_comment_test
}  // namespace kyx
