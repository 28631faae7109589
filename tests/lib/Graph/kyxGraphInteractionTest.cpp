// How the graph control answers the mouse, the wheel, gestures and keys:
// clicks against drags on the manual clock, the zoom rectangle, scrolling,
// wheel bursts gathered by the 10 ms timer, the hint and cursor lookup of
// the 1 ms timer, the hint window, comment and link drags, the deletion
// prompts and the order in which elements are hit.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphCommentEditable.h"
#include "lib/Graph/kyxGraphComment_BlockFloat.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Comments.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraph_AxisDataRanges.h"
#include "lib/Graph/kyxGraphComment_Range.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/qt/QtTestInput.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/RecordingControls.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

using namespace std::chrono_literals;

// A selectable element that counts the capture hooks the graph calls.
class TCaptureProbe : public TkyxGraphSelectableElement {
  KYX_DECLARE_CLASS(TCaptureProbe, TkyxGraphSelectableElement)
public:
  explicit TCaptureProbe(TPersistent* AOwner) : TkyxGraphSelectableElement(AOwner) {}
  void MouseCapturedHandle() override { ++Captured; }
  void MouseCaptureReleasedHandle() override { ++Released; }
  int32_t Captured = 0;
  int32_t Released = 0;
};

KYX_IMPLEMENT_CLASS(TCaptureProbe) {}

// A graph of 640 x 480 pixels whose plotting rectangle is (60, 40, 620, 430),
// on the manual clock. The bottom and left axes show 0..100 (their default
// range too) and scroll; the top axis shows 0..10 but is locked, the right
// axis (0..10) is hidden, so neither may move when the plotting area is
// dragged. Input arrives as from a native window, through the recording
// window backend (or, without ARecordingWindows, through the Qt widgets of
// the test program's application).
struct TInteractionFixture : public TObject {
  explicit TInteractionFixture(bool ARecordingWindows = true) {
    if (ARecordingWindows) Controls.emplace(ControlServiceSlot, MakeRef<TRecordingControlService>());
    Graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    Graph->SetBounds(0, 0, 640, 480);
    TkyxGraphMargin* margin = Graph->Margin();
    margin->LeftSet(60);
    margin->TopSet(40);
    margin->RightSet(20);
    margin->BottomSet(50);
    for (TkyxGraphLayer_Axis* axis : Axes()) {
      const double to = axis == Graph->Axis_Top() || axis == Graph->Axis_Right() ? 10 : 100;
      axis->AxisLineGet()->AxisTypeSet(gatNormal);
      axis->AxisLineGet()->RangeDefault_FromSet(0);
      axis->AxisLineGet()->RangeDefault_ToSet(to);
      axis->AxisLineGet()->RangeSet(0, to, 0);
    }
    Graph->Axis_Top()->AxisLineGet()->RangeLockedSet(true);
    Graph->Axis_Right()->VisibleSet(false);
    Graph->OnZoomed = TNotifyEvent::Of(this, &TInteractionFixture::Zoomed);
    Graph->OnScrolled = TNotifyEvent::Of(this, &TInteractionFixture::Scrolled);
  }
  ~TInteractionFixture() { delete Graph; }
  TInteractionFixture(const TInteractionFixture&) = delete;
  TInteractionFixture& operator=(const TInteractionFixture&) = delete;

  std::vector<TkyxGraphLayer_Axis*> Axes() {
    return {Graph->Axis_Bottom(), Graph->Axis_Top(), Graph->Axis_Left(), Graph->Axis_Right()};
  }
  TkyxGraphLayer_AxisLine_Base* Bottom() { return Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* Left() { return Graph->Axis_Left()->AxisLineGet(); }
  TkyxGraphComments* Comments() { return Graph->Comments()->GraphCommentsGet(); }

  // The graph's recording window, made on first use.
  TRecordingControlWindow& Window() {
    Graph->HandleNeeded();
    return *RecordingControlServiceGet()->WindowOf(Graph);
  }
  void Down(const TPoint& APoint, TShiftState AKeys = {}, TMouseButton AButton = mbLeft, bool ADouble = false) {
    Window().MouseDown(AButton, AKeys, APoint.X, APoint.Y, ADouble);
  }
  void Move(const TPoint& APoint, TShiftState AKeys = {ssLeft}) { Window().MouseMove(AKeys, APoint.X, APoint.Y); }
  void Up(const TPoint& APoint, TShiftState AKeys = {}, TMouseButton AButton = mbLeft) {
    Window().MouseUp(AButton, AKeys, APoint.X, APoint.Y);
  }
  void Click(const TPoint& APoint, TShiftState AKeys = {}) {
    Down(APoint, AKeys);
    Up(APoint, AKeys);
  }
  void Wheel(int32_t ADelta, const TPoint& APoint, TShiftState AKeys = {}) {
    Window().MouseWheel(AKeys, ADelta, APoint.X, APoint.Y);
  }
  void Advance(std::chrono::nanoseconds ADelta) { Clock->Advance(ADelta); }
  // Lays out the elements (selection regions, comment boxes).
  void Paint() {
    Canvas.CallsClear();
    Graph->PaintTo_(Canvas);
  }
  // A block comment at the data point, 200 screen pixels wide.
  TkyxGraphComment_BlockFloat* NoteAdd(double AX, double AY, const std::string& AText) {
    auto* note = Create<TkyxGraphComment_BlockFloat>(static_cast<TPersistent*>(Graph));
    note->Data_XSet(AX);
    note->Data_YSet(AY);
    note->WidthSet(200);
    note->TextSet(AText);
    Comments()->Append(note, Graph->ID());
    Paint();
    return note;
  }
  TkyxGraphComment_Link* LinkAdd(TkyxGraphComment_BlockFloat* ANote, double AX, double AY) {
    auto* link = Create<TkyxGraphComment_Link>(static_cast<TPersistent*>(Graph));
    link->LinksSet(ANote->LinksGet());
    link->LinkEndXSet(AX);
    link->LinkEndYSet(AY);
    ANote->LinksGet()->Append(link);
    Paint();
    return link;
  }
  // A point of the box's top margin, above the text and away from the
  // borders and the delete icon.
  static TPoint MarginPoint(const TkyxGraphComment* AComment) {
    const TRect box = AComment->CommentRect();
    return TPoint{box.Left + box.Width() / 2, box.Top + (AComment->TextRect().Top - box.Top) / 2};
  }

  void Zoomed(TObject* /*ASender*/) { ++ZoomedCount; }
  void Scrolled(TObject* /*ASender*/) { ++ScrolledCount; }
  void Released(TMouseButton, TShiftState, const TPoint& AStart, const TPoint& AEnd, bool&) {
    ReleasedLog.push_back({AStart, AEnd});
  }
  void ContextPopup(TkyxGraph* AGraph, int32_t AX, int32_t AY) {
    EXPECT_EQ(AGraph, Graph);
    Popups.push_back({AX, AY});
  }
  void HintWindowShow(TkyxGraph* AGraph, TNotifyEvent AOnClose) {
    ++HintShown;
    HintPositionAsked = AGraph->HintWindowPositionGet(HintPosition);
    HintClose = AOnClose;
  }
  void KeyUp(TObject*, uint16_t& AKey, TShiftState) { Keys.push_back(AKey); }
  void GraphChanged(TObject*, TObject*, TObject*, const std::string& AName) { Announced.push_back(AName); }

  IRef<TManualClockService> Clock = MakeRef<TManualClockService>();
  TClockServiceScope ClockScope{Clock};
  std::optional<TServiceScope<IControlService>> Controls;
  TRecordingCanvas Canvas{TRecordingMetrics{.CharWidth = 7, .CellHeight = 12, .Ascent = 9}};
  TkyxGraph* Graph = nullptr;
  int32_t ZoomedCount = 0;
  int32_t ScrolledCount = 0;
  std::vector<std::pair<TPoint, TPoint>> ReleasedLog;
  std::vector<TPoint> Popups;
  int32_t HintShown = 0;
  bool HintPositionAsked = false;
  TPoint HintPosition;
  TNotifyEvent HintClose;
  std::vector<uint16_t> Keys;
  std::vector<std::string> Announced;
};

// --- Press, drag and release --------------------------------------------------------

// zeRangeSelection: Shift made the press a range selection, which takes the
// move and the release.
enum TZoomExpect { zeNone, zeIn, zeOut, zeRangeSelection };

struct TPressCase {
  const char* Name;
  TShiftState Keys;
  TPoint Press;
  // Milliseconds between the press and the one move; the release follows
  // at the move's point.
  int32_t HoldMs;
  TPoint MoveTo;
  // A click selects the background (the graph is in design mode).
  bool Click;
  // Pixels by which the bottom and left axes scrolled with the mouse.
  int32_t ScrollX;
  int32_t ScrollY;
  TZoomExpect Zoom;
  int32_t Zoomed;
  int32_t Scrolled;
};

void PrintTo(const TPressCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class TkyxGraphInteractionPress : public ::testing::TestWithParam<TPressCase> {};

TEST_P(TkyxGraphInteractionPress, ClickDragScrollOrZoomRectangle) {
  const TPressCase& c = GetParam();
  TInteractionFixture f;
  f.Graph->ModeSet(gmDesign);
  const double bottomAtPress = f.Bottom()->CoordToData(c.Press.X);
  const double leftAtPress = f.Left()->CoordToData(c.Press.Y);
  const double bottomSpan = f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet();
  const double rectFrom = f.Bottom()->CoordToData(std::min(c.Press.X, c.MoveTo.X));
  const double rectTo = f.Bottom()->CoordToData(std::max(c.Press.X, c.MoveTo.X));
  f.Graph->MouseUpEventAdd(TkyxGraph_MouseUpEvent::Of(&f, &TInteractionFixture::Released));

  f.Down(c.Press, c.Keys);
  f.Advance(std::chrono::milliseconds(c.HoldMs));
  TShiftState held = c.Keys;
  held.Include(ssLeft);
  f.Move(c.MoveTo, held);
  EXPECT_EQ(f.Graph->ZoomingByMouse(), c.Zoom == zeIn || c.Zoom == zeOut || (c.Keys == TShiftState{ssCtrl} && c.HoldMs >= 100));
  f.Up(c.MoveTo, c.Keys);

  EXPECT_EQ(f.Graph->Background()->SelectedGet(), c.Click);
  EXPECT_EQ(f.ZoomedCount, c.Zoomed);
  EXPECT_EQ(f.ScrolledCount, c.Scrolled);
  EXPECT_FALSE(f.Graph->ZoomingByMouse());
  EXPECT_EQ(f.Graph->MouseDownCapture(), nullptr);
  // The handlers hear every release that gets past the zoom rectangle.
  if (c.Zoom == zeNone) {
    ASSERT_EQ(f.ReleasedLog.size(), 1u);
    EXPECT_EQ(f.ReleasedLog[0].second, c.MoveTo);
  } else if (c.Zoom == zeRangeSelection) {
    EXPECT_TRUE(f.ReleasedLog.empty());
    EXPECT_EQ(f.Graph->RangeSelection()->SelectionState(), kyxgssCreated);
    EXPECT_EQ(f.Graph->RangeSelection()->RawCoordTo(), c.MoveTo);
  } else {
    EXPECT_TRUE(f.ReleasedLog.empty());
  }
  switch (c.Zoom) {
    case zeNone:
    case zeRangeSelection:
      // The content follows the mouse by whole pixels.
      EXPECT_NEAR(f.Bottom()->CoordToData(c.Press.X + c.ScrollX), bottomAtPress, 1e-9);
      EXPECT_NEAR(f.Left()->CoordToData(c.Press.Y + c.ScrollY), leftAtPress, 1e-9);
      break;
    case zeIn:
      EXPECT_NEAR(f.Bottom()->Range_FromGet(), rectFrom, 1e-9);
      EXPECT_NEAR(f.Bottom()->Range_ToGet(), rectTo, 1e-9);
      break;
    case zeOut:
      EXPECT_GT(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), bottomSpan * 1.5);
      break;
  }
  // The locked top axis never moves; the hidden right axis never scrolls
  // (a zoom rectangle is offered to every axis).
  EXPECT_EQ(f.Graph->Axis_Top()->AxisLineGet()->Range_FromGet(), 0);
  if (c.Zoomed == 0) EXPECT_EQ(f.Graph->Axis_Right()->AxisLineGet()->Range_FromGet(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TkyxGraphInteractionPress,
    ::testing::Values(
        // Within 3 pixels and under 0.1 s: a click.
        TPressCase{"ClickWithin3PixelsAnd99ms", {}, {300, 200}, 99, {303, 197}, true, 0, 0, zeNone, 0, 0},
        // 4 pixels before the drag time: a drag that scrolls the plotting area.
        TPressCase{"FourPixelsAtOnceDrag", {}, {300, 200}, 10, {304, 200}, false, 4, 0, zeNone, 0, 1},
        // Still for 0.1 s: a one-pixel move drags already.
        TPressCase{"HeldForTheDragTimeDrags", {}, {300, 200}, 101, {301, 199}, false, 1, -1, zeNone, 0, 1},
        // On the bottom axis below the plotting area only that axis scrolls,
        // and OnScrolled stays silent.
        TPressCase{"DragOnTheBottomAxisScrollsItAlone", {}, {300, 455}, 10, {320, 440}, false, 20, 0, zeNone, 0, 0},
        // Ctrl held for the drag time: a zoom rectangle, in; with Alt, out.
        TPressCase{"CtrlRectangleZoomsIn", {ssCtrl}, {200, 100}, 101, {400, 300}, false, 0, 0, zeIn, 1, 0},
        TPressCase{"CtrlAltRectangleZoomsOut", {ssCtrl, ssAlt}, {200, 100}, 101, {400, 300}, false, 0, 0, zeOut, 1,
                   0},
        // A rectangle too small for any axis changes nothing, OnZoomed still
        // follows, and the release goes on to the handlers and the click
        // handling, where Ctrl toggles what lies under the mouse (nothing).
        TPressCase{"RectangleChangingNothingGoesOn", {ssCtrl}, {200, 100}, 101, {203, 102}, false, 0, 0, zeNone, 1,
                   0},
        // Ctrl with Shift is no zoom rectangle: Shift starts a range selection,
        // which takes the drag; nothing scrolls.
        TPressCase{"CtrlShiftSelectsARangeInstead", {ssCtrl, ssShift}, {300, 200}, 101, {310, 210}, false, 0, 0,
                   zeRangeSelection, 0, 0}),
    [](const ::testing::TestParamInfo<TPressCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(TkyxGraphInteraction, ZoomRectangleFollowsTheKeysWhileTheButtonIsDown) {
  TInteractionFixture f;
  PropertyChangeNotificationAddTo(f.Graph, TkyxPropertyChangeNotifyEvent::Of(&f, &TInteractionFixture::GraphChanged));
  f.Down({200, 100}, {ssCtrl});
  f.Advance(101ms);
  f.Move({300, 201}, {ssCtrl, ssLeft});
  EXPECT_TRUE(f.Graph->ZoomingByMouse());
  EXPECT_EQ(f.Graph->Cursor(), crSizeAll);
  EXPECT_EQ(f.Graph->ZoomingByMouse_Direction(), gzdIncrease);
  f.Move({300, 201}, {ssCtrl, ssAlt, ssLeft});
  EXPECT_EQ(f.Graph->ZoomingByMouse_Direction(), gzdDecrease);
  // Ctrl let go: the rectangle ends and the move drags from where the press was.
  f.Move({310, 211}, {ssLeft});
  EXPECT_FALSE(f.Graph->ZoomingByMouse());
  EXPECT_EQ(f.Announced, (std::vector<std::string>{"ZoomingByMouse", "ZoomingByMouse", "ZoomingByMouse"}));
  EXPECT_EQ(f.Graph->Cursor(), crDrag);
  f.Up({310, 211});
  EXPECT_EQ(f.ZoomedCount, 0);
  EXPECT_EQ(f.Graph->Cursor(), crDefault);
  PropertyChangeNotificationRemoveFrom(f.Graph, &f);
}

TEST(TkyxGraphInteraction, RightClickDropsTheBackgroundFromAMultipleSelectionThenAsksForTheMenu) {
  TInteractionFixture f;
  f.Graph->ModeSet(gmDesign);
  TkyxGraphSelection* selection = f.Graph->Selection();
  selection->Select(f.Graph->Background());
  selection->Select(f.Graph->Axis_Bottom());
  f.Graph->OnContextPopup = TkyxGraphContextPopupEvent::Of(&f, &TInteractionFixture::ContextPopup);
  f.Down({300, 200}, {}, mbRight);
  f.Up({300, 200}, {}, mbRight);
  ASSERT_EQ(selection->Count(), 1);
  EXPECT_EQ(selection->ElementGet(0), f.Graph->Axis_Bottom());
  EXPECT_EQ(f.Popups, (std::vector<TPoint>{{300, 200}}));
  // The background alone stays selected.
  selection->Clear();
  selection->Select(f.Graph->Background());
  f.Down({310, 210}, {}, mbRight);
  f.Up({310, 210}, {}, mbRight);
  EXPECT_TRUE(f.Graph->Background()->SelectedGet());
  EXPECT_EQ(f.Popups.size(), 2u);
}

TEST(TkyxGraphInteraction, DoubleClickRevertsTheZoomWithoutOnZoomed) {
  TInteractionFixture f;
  f.Graph->ModeSet(gmDesign);
  f.Bottom()->RangeSet(20, 40, 0);
  f.Left()->RangeSet(50, 60, 0);
  f.Click({300, 200});
  ASSERT_TRUE(f.Graph->Background()->SelectedGet());
  f.Down({300, 200}, {}, mbLeft, true);
  f.Up({300, 200});
  EXPECT_EQ(f.Bottom()->Range_FromGet(), 0);
  EXPECT_EQ(f.Bottom()->Range_ToGet(), 100);
  EXPECT_EQ(f.Left()->Range_ToGet(), 100);
  EXPECT_EQ(f.ZoomedCount, 0);
  EXPECT_FALSE(f.Graph->Background()->SelectedGet());
}

// Constraints that let a scroll go on or not and may shorten it: the axis
// then scrolls by what is left of the distance.
class TScrollConstraints : public TkyxGraphLayer_AxisConstraintsBase {
public:
  explicit TScrollConstraints(TComponent* AOwner) : TkyxGraphLayer_AxisConstraintsBase(AOwner) {}
  bool RangeAllowedForceInternal(TkyxGraphLayer_Axis*, TkyxMeasuredData&, TkyxMeasuredData&) override {
    return true;
  }
  bool RangeAllowed(TkyxGraphLayer_Axis*, TkyxMeasuredData, TkyxMeasuredData) override { return true; }
  bool ScrollValidate(TkyxGraphLayer_Axis* AAxis, TkyxMeasuredData& AScrollFrom,
                      TkyxMeasuredData& AScrollTo) override {
    Asked.push_back({AAxis, AScrollFrom, AScrollTo});
    AScrollTo = AScrollFrom + (AScrollTo - AScrollFrom) * Share;
    return Allow;
  }
  bool Allow = true;
  double Share = 1;
  struct TAsked {
    TkyxGraphLayer_Axis* Axis;
    TkyxMeasuredData From, To;
  };
  std::vector<TAsked> Asked;
};

TEST(TkyxGraphInteraction, ConstraintsDecideWhetherAndHowFarTheirAxisScrolls) {
  struct TCase {
    const char* Name;
    bool Allow;
    double Share;
    // Pixels the bottom axis follows of the 40-pixel drag.
    int32_t ScrollX;
  };
  const TCase cases[] = {
      {"refused", false, 1, 0},
      {"shortened to half", true, 0.5, 20},
      {"let through", true, 1, 40},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    TScrollConstraints constraints(nullptr);
    constraints.Allow = c.Allow;
    constraints.Share = c.Share;
    f.Graph->Axis_Bottom()->ConstraintsSet(&constraints);
    // A constrained axis ignores its lock: the constraints decide.
    f.Bottom()->RangeLockedSet(true);
    const double bottomAt = f.Bottom()->CoordToData(300);
    const double bottomAtMouse = f.Bottom()->CoordToData(340);
    const double leftAt = f.Left()->CoordToData(200);
    f.Down({300, 200});
    f.Move({340, 230});
    f.Up({340, 230});
    // Asked once with the data values under the press and the mouse.
    ASSERT_EQ(constraints.Asked.size(), 1u);
    EXPECT_EQ(constraints.Asked[0].Axis, f.Graph->Axis_Bottom());
    EXPECT_NEAR(constraints.Asked[0].From, bottomAt, 1e-9);
    EXPECT_NEAR(constraints.Asked[0].To, bottomAtMouse, 1e-9);
    EXPECT_NEAR(f.Bottom()->CoordToData(300 + c.ScrollX), bottomAt, 1e-9);
    // The unconstrained left axis follows the mouse all the way.
    EXPECT_NEAR(f.Left()->CoordToData(230), leftAt, 1e-9);
    f.Graph->Axis_Bottom()->ConstraintsSet(nullptr);
  }
}

// --- Wheel ----------------------------------------------------------------------------------

struct TWheelCase {
  const char* Name;
  TShiftState Keys;
  // Bursts of wheel events 2 ms apart; each burst is processed before the next.
  std::vector<std::vector<int32_t>> Bursts;
  // The zoom steps in all (1.05f to the minus steps is the factor) and how
  // many zooms were announced: one per burst, whole step or not.
  int32_t Steps;
  int32_t Zoomed;
};

void PrintTo(const TWheelCase& ACase, std::ostream* AOut) { *AOut << ACase.Name; }

class TkyxGraphInteractionWheel : public ::testing::TestWithParam<TWheelCase> {};

TEST_P(TkyxGraphInteractionWheel, BurstsZoomAboutTheMouseOncePerTimerRun) {
  const TWheelCase& c = GetParam();
  TInteractionFixture f;
  const TPoint at{200, 300};
  const double fixedX = f.Bottom()->CoordToData(at.X);
  for (const std::vector<int32_t>& burst : c.Bursts) {
    const double spanBefore = f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet();
    const int32_t zoomedBefore = f.ZoomedCount;
    for (int32_t delta : burst) {
      f.Wheel(delta, at, c.Keys);
      f.Advance(2ms);
    }
    // Gathered: nothing happens until the timer has run 10 ms after the
    // last event.
    f.Advance(7ms);
    EXPECT_EQ(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), spanBefore);
    EXPECT_EQ(f.ZoomedCount, zoomedBefore);
    f.Advance(2ms);
  }
  f.Advance(100ms);
  const double span = f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet();
  EXPECT_NEAR(span / 100.0, std::pow(double(1.05f), -c.Steps), 1e-12);
  // About the mouse: the range keeps the value under it and the proportions
  // on either side.
  const double from = f.Bottom()->Range_FromGet();
  const double to = f.Bottom()->Range_ToGet();
  EXPECT_NEAR((fixedX - from) / (to - fixedX), fixedX / (100 - fixedX), 1e-9);
  EXPECT_EQ(f.ZoomedCount, c.Zoomed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TkyxGraphInteractionWheel,
    ::testing::Values(TWheelCase{"TwoNotchesWithin10msZoomOnceByTwoSteps", {}, {{120, 120}}, 2, 1},
                      TWheelCase{"BackwardNotchZoomsOut", {}, {{-120}}, -1, 1},
                      TWheelCase{"HalfNotchAloneZoomsNothingYetIsAnnounced", {}, {{60}}, 0, 1},
                      TWheelCase{"HalfNotchZoomsNothingAndIsCarried", {}, {{60}, {60}}, 1, 2},
                      TWheelCase{"OppositeNotchesCancel", {}, {{120, -120}}, 0, 1},
                      // With no data point selected Ctrl changes nothing: it zooms.
                      TWheelCase{"CtrlWithoutDataPointsZooms", {ssCtrl}, {{120}}, 1, 1},
                      TWheelCase{"ShiftThirteenNotchesGiveTwoSteps",
                                 {ssShift},
                                 {{120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120, 120}},
                                 2,
                                 1},
                      TWheelCase{"ShiftOneNotchGivesOneStep", {ssShift}, {{120}}, 1, 1},
                      TWheelCase{"ShiftOneNotchBackwardGivesOneStep", {ssShift}, {{-120}}, -1, 1}),
    [](const ::testing::TestParamInfo<TWheelCase>& AInfo) { return std::string(AInfo.param.Name); });

TEST(TkyxGraphInteraction, WheelHintTexts) {
  struct TCase {
    bool Horizontal, BothEditable, ShiftLatched;
    std::string Expected;
  };
  const std::vector<TCase> cases{
      {false, false, true, "Shift P1 up [wheel forward] / down [wheel backward]"},
      {true, false, true, "Shift P1 left [wheel backward] / right [wheel forward]"},
      {false, true, true,
       "Shift P1 up [wheel forward] / down [wheel backward]\r\n"
       "* hold \"Ctrl\" button to shift it left [wheel backward] / right [wheel forward]"},
      // The Ctrl line belongs to the vertical hint only.
      {true, true, false,
       "Shift P1 left [wheel backward] / right [wheel forward]\r\n** hold \"Shift\" button to shift fast"},
      {false, true, false,
       "Shift P1 up [wheel forward] / down [wheel backward]\r\n"
       "* hold \"Ctrl\" button to shift it left [wheel backward] / right [wheel forward]\r\n"
       "** hold \"Shift\" button to shift fast"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(TkyxGraph::MouseWheelHintTextGet("P1", c.Horizontal, c.BothEditable, c.ShiftLatched), c.Expected);
}

// --- Gestures and keys -----------------------------------------------------------------------

TEST(TkyxGraphInteraction, PinchZoomsByTheFingerDistanceAndPanDragsThenQuietsTheMouse) {
  TInteractionFixture f;
  auto gesture = [&](TGestureID AID, TPoint AAt, TInteractiveGestureFlags AFlags, int32_t ADistance) {
    TGestureEventInfo info;
    info.GestureID = AID;
    info.Location = AAt;
    info.Flags = AFlags;
    info.Distance = ADistance;
    return f.Window().Gesture(info);
  };
  const TPoint at{340, 235};
  const double fixedX = f.Bottom()->CoordToData(at.X);
  EXPECT_TRUE(gesture(igiZoom, at, {gfBegin}, 100));
  EXPECT_EQ(f.Bottom()->Range_ToGet(), 100);
  // The fingers twice as far apart: half the span, about the location.
  gesture(igiZoom, at, {}, 200);
  EXPECT_NEAR(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), 50, 1e-9);
  EXPECT_NEAR(f.Bottom()->CoordToData(at.X), fixedX, 1e-9);
  EXPECT_EQ(f.ZoomedCount, 0);
  gesture(igiZoom, at, {gfEnd}, 200);
  EXPECT_EQ(f.ZoomedCount, 1);

  // A pan drags the plotting area as the left button does.
  const double valueAt = f.Bottom()->CoordToData(300);
  gesture(igiPan, {300, 200}, {gfBegin}, 0);
  gesture(igiPan, {330, 200}, {}, 0);
  gesture(igiPan, {330, 200}, {gfEnd}, 0);
  EXPECT_NEAR(f.Bottom()->CoordToData(330), valueAt, 1e-9);
  EXPECT_EQ(f.ScrolledCount, 1);
  // Mouse moves right after the gesture are ignored for 0.1 s.
  f.Move({100, 100}, {});
  EXPECT_EQ(f.Graph->MouseMovePoint(), (TPoint{330, 200}));
  f.Advance(101ms);
  f.Move({100, 100}, {});
  EXPECT_EQ(f.Graph->MouseMovePoint(), (TPoint{100, 100}));
}

TEST(TkyxGraphInteraction, EscapeGoesToThePlatformWhileNothingTakesIt) {
  TInteractionFixture f;
  f.Graph->OnKeyUp = TKeyEvent::Of(&f, &TInteractionFixture::KeyUp);
  f.Window().KeyUp(VK_ESCAPE, {});
  f.Window().KeyUp('A', {ssCtrl});
  EXPECT_EQ(f.Keys, (std::vector<uint16_t>{VK_ESCAPE, 'A'}));
}

// --- The real widget -------------------------------------------------------------------------

// Qt's own mouse and wheel events on the graph's widget: the widget's
// translation (buttons, modifiers, screen position of the wheel) reaches
// the same handling as the messages above.
TEST(TkyxGraphInteraction, TheRealWidgetScrollsAndZooms) {
  TInteractionFixture f(false);
  auto* form = new TForm(nullptr);
  form->SetBounds(100, 80, 700, 560);
  f.Graph->SetParent(form);
  f.Graph->SetBounds(10, 20, 640, 480);
  form->Show();

  // A drag in the plotting area: the content follows the mouse.
  const double bottomAt = f.Bottom()->CoordToData(300);
  const double leftAt = f.Left()->CoordToData(200);
  QtTestMousePress(*f.Graph, mbLeft, {}, {300, 200});
  QtTestMouseMove(*f.Graph, {ssLeft}, {340, 230});
  QtTestMouseRelease(*f.Graph, mbLeft, {}, {340, 230});
  EXPECT_NEAR(f.Bottom()->CoordToData(340), bottomAt, 1e-9);
  EXPECT_NEAR(f.Left()->CoordToData(230), leftAt, 1e-9);
  EXPECT_EQ(f.ScrolledCount, 1);

  // Two notches: one zoom by two steps, about the mouse.
  const TPoint at{200, 300};
  const double fixedX = f.Bottom()->CoordToData(at.X);
  const double from0 = f.Bottom()->Range_FromGet();
  const double to0 = f.Bottom()->Range_ToGet();
  QtTestMouseWheel(*f.Graph, {}, 120, at);
  f.Advance(3ms);
  QtTestMouseWheel(*f.Graph, {}, 120, at);
  f.Advance(10ms);
  const double from = f.Bottom()->Range_FromGet();
  const double to = f.Bottom()->Range_ToGet();
  EXPECT_NEAR((to - from) / (to0 - from0), std::pow(double(1.05f), -2), 1e-12);
  EXPECT_NEAR((fixedX - from) / (to - fixedX), (fixedX - from0) / (to0 - fixedX), 1e-9);
  EXPECT_EQ(f.ZoomedCount, 1);

  // Ctrl held for the drag time: a zoom rectangle.
  const double rectFrom = f.Bottom()->CoordToData(200);
  const double rectTo = f.Bottom()->CoordToData(400);
  QtTestMousePress(*f.Graph, mbLeft, {ssCtrl}, {200, 100});
  f.Advance(101ms);
  QtTestMouseMove(*f.Graph, {ssCtrl, ssLeft}, {400, 300});
  EXPECT_TRUE(f.Graph->ZoomingByMouse());
  QtTestMouseRelease(*f.Graph, mbLeft, {ssCtrl}, {400, 300});
  EXPECT_NEAR(f.Bottom()->Range_FromGet(), rectFrom, 1e-9);
  EXPECT_NEAR(f.Bottom()->Range_ToGet(), rectTo, 1e-9);
  EXPECT_EQ(f.ZoomedCount, 2);

  f.Graph->SetParent(nullptr);
  delete form;
}

// --- Comments and links ----------------------------------------------------------------------

TEST(TkyxGraphInteraction, CommentsMoveByTheirMarginResizeByTheirBorderAndLinksByTheirArrow) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Resonance of the cabinet");
  const TRect box = note->CommentRect();
  const TPoint inMargin = TInteractionFixture::MarginPoint(note);
  f.Down(inMargin);
  EXPECT_EQ(f.Graph->MovingGraphComment(), note);
  f.Move({inMargin.X + 40, inMargin.Y + 25});
  f.Up({inMargin.X + 40, inMargin.Y + 25});
  EXPECT_EQ(f.Graph->MovingGraphComment(), nullptr);
  f.Paint();
  EXPECT_EQ(note->CommentRect().Left, box.Left + 40);
  EXPECT_EQ(note->CommentRect().Top, box.Top + 25);
  // Moving a comment scrolls nothing.
  EXPECT_EQ(f.Bottom()->Range_FromGet(), 0);

  // Pressed on its left border the box narrows from the left.
  const TRect moved = note->CommentRect();
  const TPoint onBorder{moved.Left, moved.Top + moved.Height() / 2};
  ASSERT_TRUE(note->IsPointOnBorder(onBorder, 3));
  f.Down(onBorder);
  f.Move({onBorder.X + 15, onBorder.Y});
  f.Up({onBorder.X + 15, onBorder.Y});
  f.Paint();
  EXPECT_EQ(note->CommentRect().Left, moved.Left + 15);
  EXPECT_EQ(note->CommentRect().Right, moved.Right);

  // The arrow head follows the mouse while the button is down.
  TkyxGraphComment_Link* link = f.LinkAdd(note, 70, 30);
  const TPoint arrow = link->ArrowPointGet();
  f.Down(arrow);
  EXPECT_TRUE(link->ArrowSelected());
  f.Move({arrow.X - 50, arrow.Y + 20});
  f.Up({arrow.X - 50, arrow.Y + 20});
  EXPECT_FALSE(link->ArrowSelected());
  EXPECT_NEAR(link->ArrowPointGet().X, arrow.X - 50, 1);
  EXPECT_NEAR(link->ArrowPointGet().Y, arrow.Y + 20, 1);

  // A drag from the band of the link moves neither the arrow nor the axes.
  f.Paint();
  const TPoint head = link->ArrowPointGet();
  const TPoint anchor = link->AnchorPointGet();
  const TPoint onBand{anchor.X + (head.X - anchor.X) * 7 / 10, anchor.Y + (head.Y - anchor.Y) * 7 / 10};
  TkyxGraphComment_LinkElementType part = kyxgleNone;
  ASSERT_TRUE(link->MouseInSelection2(onBand, part));
  ASSERT_EQ(part, kyxgleLink);
  f.Down(onBand);
  f.Move({onBand.X + 30, onBand.Y + 30});
  f.Up({onBand.X + 30, onBand.Y + 30});
  EXPECT_EQ(link->ArrowPointGet(), head);
  EXPECT_EQ(f.Bottom()->Range_FromGet(), 0);
}

TEST(TkyxGraphInteraction, DeletionsAskFirstAndAClickInTheTextEdits) {
  TInteractionFixture f;
  auto script = MakeRef<TScriptedPromptService>();
  TPromptServiceScope scope(script);
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Keep or drop");
  TkyxGraphComment_Link* link = f.LinkAdd(note, 80, 20);
  const TRect linkIcon = link->DeleteRectGet();
  const TPoint onLinkIcon{linkIcon.Left + linkIcon.Width() / 2, linkIcon.Top + linkIcon.Height() / 2};
  ASSERT_TRUE(link->MouseInDeleteRect(onLinkIcon));

  // Pressed in the icon but released elsewhere (a drag): no question.
  f.Down(onLinkIcon);
  f.Up({onLinkIcon.X + 2, onLinkIcon.Y + 40});
  EXPECT_TRUE(script->Prompts().empty());

  // No keeps the link, selected.
  script->AnswerAdd(mrNo);
  f.Click(onLinkIcon);
  ASSERT_EQ(script->Prompts().size(), 1u);
  EXPECT_EQ(script->Prompts()[0].Text, "The highlighted link is about to be deleted, do you want to proceed?");
  EXPECT_EQ(note->LinksGet()->Count(), 1);
  EXPECT_TRUE(link->SelectedGet());
  script->AnswerAdd(mrYes);
  f.Click(onLinkIcon);
  EXPECT_EQ(note->LinksGet()->Count(), 0);
  EXPECT_EQ(f.Graph->Selection()->Count(), 0);

  const TRect text = note->TextRect();
  f.Click({text.Left + 2, text.Top + 2});
  EXPECT_TRUE(note->IsEditing());

  const TRect box = note->CommentRect();
  const TPoint onIcon{box.Right - 8, box.Top + 8};
  ASSERT_TRUE(note->MouseInDeleteRect(onIcon));
  script->AnswerAdd(mrNo);
  f.Click(onIcon);
  ASSERT_EQ(script->Prompts().size(), 3u);
  EXPECT_EQ(script->Prompts()[2].Text,
            "The following comment is about to be deleted:\r\n\r\n\"Keep or drop\"\r\n\r\nDo you want to proceed?");
  EXPECT_EQ(f.Comments()->Count(), 1);
  script->AnswerAdd(mrYes);
  f.Click(onIcon);
  EXPECT_EQ(f.Comments()->Count(), 0);
  EXPECT_EQ(script->Failures(), 0u);
}

TEST(TkyxGraphInteraction, AddingALinkTellsTheUserWhatToDo) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Link me");
  f.Graph->LinkAddingSet(true);
  // Moving without a comment to link from.
  f.Move({500, 400}, {});
  EXPECT_EQ(f.Graph->Hint(),
            "Select the comment to be linked with pressing mouse's left button and holding it pressed");
  // A press anywhere on the block, the text included, picks it.
  const TRect text = note->TextRect();
  const TPoint inText{text.Left + 2, text.Top + 2};
  f.Down(inText);
  EXPECT_EQ(f.Graph->MovingGraphComment(), note);
  EXPECT_EQ(f.Graph->Hint(), "Move mouse to the position the comment to be linked to");
  f.Graph->SetHint("");
  f.Move({500, 400});
  EXPECT_EQ(f.Graph->Hint(), "Move mouse to the position the comment to be linked to");
  EXPECT_EQ(f.Graph->MouseMovePoint(), (TPoint{500, 400}));
  // The block does not move while a link is being added.
  EXPECT_EQ(note->TextRect(), text);
  f.Up({500, 400});
  f.Graph->LinkAddingSet(false);
}

TEST(TkyxGraphInteraction, ClickingASelectedElementOpensTheHintWindowEachTime) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Explain");
  f.Graph->OnHintWindowShow = TkyxGraphHintWindowShow::Of(&f, &TInteractionFixture::HintWindowShow);
  const TPoint p = TInteractionFixture::MarginPoint(note);

  // The first click selects and opens nothing.
  f.Click(p);
  EXPECT_TRUE(note->SelectedGet());
  EXPECT_EQ(f.HintShown, 0);
  EXPECT_EQ(f.Graph->HintWindowShowed(), kyxhwvsNone);
  // Each further click opens the window, which may ask where.
  f.Click(p);
  EXPECT_EQ(f.HintShown, 1);
  EXPECT_TRUE(f.HintPositionAsked);
  EXPECT_EQ(f.HintPosition, p);
  EXPECT_EQ(f.Graph->HintWindowShowed(), kyxhwvsShowing);
  TPoint after;
  EXPECT_FALSE(f.Graph->HintWindowPositionGet(after));
  f.HintClose(nullptr);
  EXPECT_EQ(f.Graph->HintWindowShowed(), kyxhwvsShowed);
  f.Click(p);
  EXPECT_EQ(f.HintShown, 2);
  EXPECT_TRUE(note->SelectedGet());
  // Asked while it has just closed, the window stays shut once.
  f.HintClose(nullptr);
  f.Graph->DoHintWindowShow();
  EXPECT_EQ(f.HintShown, 2);
  EXPECT_EQ(f.Graph->HintWindowShowed(), kyxhwvsNone);
  // Ctrl toggles the selection and opens nothing.
  f.Click(p, {ssCtrl});
  EXPECT_FALSE(note->SelectedGet());
  EXPECT_EQ(f.HintShown, 2);
}

TEST(TkyxGraphInteraction, TheCursorFollowsTheElementUnderTheMouseInTheTimerMessage) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Hover");
  const TPoint over = TInteractionFixture::MarginPoint(note);
  f.Move(over, {});
  EXPECT_EQ(f.Graph->Cursor(), crDefault);
  f.Advance(1ms);
  EXPECT_EQ(f.Graph->Cursor(), note->CursorGet());
  EXPECT_NE(f.Graph->Cursor(), crDefault);
  f.Move({600, 420}, {});
  f.Advance(1ms);
  EXPECT_EQ(f.Graph->Cursor(), crDefault);
}

// --- Hit tests and the capture ---------------------------------------------------------------

TEST(TkyxGraphInteraction, HitTestsPreferLinksThenSelectedCommentsThenTheTopOne) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* lower = f.NoteAdd(20, 80, "Lower");
  TkyxGraphComment_BlockFloat* upper = f.NoteAdd(22, 78, "Upper");
  TRect overlap;
  ASSERT_TRUE(IntersectRect(overlap, lower->CommentRect(), upper->CommentRect()));
  const TPoint both{overlap.Left + 3, overlap.Bottom - 3};
  TkyxGraphSelectableElement* element = nullptr;
  ASSERT_TRUE(f.Graph->ElementByPointGet(both, element));
  EXPECT_EQ(element, upper);
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, nullptr, {}),
            (TArrayOfkyxGraphSelectableElement{upper, lower}));
  lower->SelectedSet(true);
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, nullptr, {}),
            (TArrayOfkyxGraphSelectableElement{lower, upper}));

  // A link of the lower comment whose arrow lies over the upper one wins
  // over both comments.
  TkyxGraphComment_Link* link = f.LinkAdd(lower, f.Bottom()->CoordToData(both.X), f.Left()->CoordToData(both.Y));
  ASSERT_TRUE(link->MouseInSelection(both));
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, nullptr, {}), (TArrayOfkyxGraphSelectableElement{link}));
  // The class and the predicate narrow what counts.
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, TkyxGraphComment_BlockFloat::StaticClass(), {}),
            (TArrayOfkyxGraphSelectableElement{lower, upper}));
  auto notLower = TkyxGraphSelectableElementFilter::Accept(
      [lower](TkyxGraphSelectableElement* const& AElement) { return AElement != lower; });
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, TkyxGraphComment_BlockFloat::StaticClass(), notLower),
            (TArrayOfkyxGraphSelectableElement{upper}));
  // A hidden comment is not hit; neither is anything of a hidden comments layer.
  upper->VisibleSet(false);
  EXPECT_EQ(f.Graph->ElementsByPointGet(both, 5, TkyxGraphComment_BlockFloat::StaticClass(), {}),
            (TArrayOfkyxGraphSelectableElement{lower}));
  // The links of a hidden comment are not drawn and not hit either.
  lower->VisibleSet(false);
  EXPECT_TRUE(f.Graph->ElementsByPointGet(both, 5, nullptr, {}).empty());
  lower->VisibleSet(true);
  f.Graph->Comments()->VisibleSet(false);
  EXPECT_FALSE(f.Graph->ElementByPointGet(both, element));
  EXPECT_EQ(element, nullptr);

  EXPECT_THROW(f.Graph->ElementsByPointGet(both, 0, nullptr, {}), EAssertionFailed);
}

TEST(TkyxGraphInteraction, DesignModeHitsTheFixedLayersTheirPartFirstAndACopyHitsNothing) {
  TInteractionFixture f;
  TkyxGraphComment_BlockFloat* note = f.NoteAdd(20, 80, "Not in design mode");
  f.Graph->ModeSet(gmDesign);
  f.Paint();
  TkyxGraphLayer* labels = f.Graph->Axis_Bottom()->LayerGet(galtScaleText);
  ASSERT_GT(labels->SelectionRectsCount(), 0);
  const TRect label = labels->SelectionRects()[0];
  const TPoint onLabel{(label.Left + label.Right) / 2, (label.Top + label.Bottom) / 2};
  // The part of the axis under the point; the axis itself when only axes count.
  TkyxGraphSelectableElement* element = nullptr;
  ASSERT_TRUE(f.Graph->ElementByPointGet(onLabel, element));
  EXPECT_EQ(element, labels);
  EXPECT_EQ(f.Graph->ElementsByPointGet(onLabel, 3, TkyxGraphLayer_Axis::StaticClass(), {}),
            (TArrayOfkyxGraphSelectableElement{f.Graph->Axis_Bottom()}));
  // Comments are reached through their layer in design mode, not one by one.
  EXPECT_FALSE(f.Graph->ElementByPointGet(TInteractionFixture::MarginPoint(note), element) && element == note);

  // While the graph paints a copy of itself nothing is hit and a press is ignored.
  f.Graph->ControlStateInclude(csPaintCopy);
  EXPECT_TRUE(f.Graph->ElementsByPointGet(onLabel, 3, nullptr, {}).empty());
  f.Down({300, 200});
  f.Move({350, 250});
  f.Up({350, 250});
  f.Graph->ControlStateExclude(csPaintCopy);
  EXPECT_EQ(f.Bottom()->Range_FromGet(), 0);
  EXPECT_EQ(f.Graph->MouseMovePoint(), (TPoint{}));
  EXPECT_EQ(f.Graph->Selection()->Count(), 0);
}

TEST(TkyxGraphInteraction, TheCaptureReleasesThePreviousElementAndForgetsAFreedOne) {
  TInteractionFixture f;
  auto* first = Create<TCaptureProbe>(static_cast<TPersistent*>(f.Graph));
  auto* second = Create<TCaptureProbe>(static_cast<TPersistent*>(f.Graph));
  f.Graph->MouseDownCaptureSet(first);
  EXPECT_EQ(first->Captured, 1);
  f.Graph->MouseDownCaptureSet(second);
  EXPECT_EQ(first->Released, 1);
  EXPECT_EQ(second->Captured, 1);
  delete second;
  EXPECT_EQ(f.Graph->MouseDownCapture(), nullptr);
  // Freed elements are no longer followed: a later capture of the first
  // and its release work as before.
  f.Graph->MouseDownCaptureSet(first);
  f.Graph->MouseDownCaptureSet(nullptr);
  EXPECT_EQ(first->Captured, 2);
  EXPECT_EQ(first->Released, 2);
  delete first;
  EXPECT_EQ(f.Graph->MouseDownCapture(), nullptr);
}

}  // namespace
}  // namespace kyx

namespace kyx {
namespace {

// --- Curves -------------------------------------------------------------------------------------

// A curve over the test source's vectors, of the layer kind AKind.
TkyxGraphLayer_Data* InteractionCurveAdd(TInteractionFixture& AFixture, std::vector<double> AX, std::vector<double> AY,
                              const char* AKind = "Line (editable)") {
  kyxGraphTestDataSource_Register();
  GraphDataLayersRegister();
  TkyxGraphLayer_DataLayersItem* item = AFixture.Graph->DataLayers()->Add();
  item->DataSourceKindSet("Test Vectors");
  item->DataLayerKindSet(AKind);
  static_cast<TkyxGraphTestDataSource*>(item->DataSourceGet())->ValuesSet(std::move(AX), std::move(AY));
  TkyxGraphLayer_Data* layer = item->DataLayerGet();
  EXPECT_NE(layer, nullptr);
  return layer;
}

// The peaked curve of the tests: its point 2 lies in the middle of the plot.
TkyxGraphLayer_Data* InteractionPeakAdd(TInteractionFixture& AFixture) {
  return InteractionCurveAdd(AFixture, {10, 30, 50, 70, 90}, {20, 40, 60, 40, 20});
}

// The pixel of point AIndex of a curve's data (or editing) points.
TPoint InteractionCurvePixel(TkyxGraphLayer_Data* ALayer, int32_t AIndex, bool AEditing = false) {
  TkyxGraphLayer_DataPoints* points = AEditing ? ALayer->EditingPointsGet() : ALayer->DataPointsGet();
  return points->PointGet(AIndex)->PointGet();
}

TPoint InteractionPointOffset(const TPoint& APoint, int32_t ADX, int32_t ADY) {
  return TPoint{APoint.X + ADX, APoint.Y + ADY};
}

std::vector<TkyxGraphSelectableElement*> InteractionSelected(TkyxGraph* AGraph) {
  std::vector<TkyxGraphSelectableElement*> result;
  for (int32_t i = 0; i < AGraph->Selection()->Count(); ++i) result.push_back(AGraph->Selection()->ElementGet(i));
  return result;
}

TEST(TkyxGraphInteraction, CurvesAreHitByAnEditingPointThenTheNearestPointThenTheCurve) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* first = InteractionPeakAdd(f);
  TkyxGraphLayer_Data* second = InteractionPeakAdd(f);
  const TPoint peak = InteractionCurvePixel(first, 2);
  const TPoint near = InteractionPointOffset(peak, 3, 3);

  auto single = [&](const TPoint& APoint, TClass AClass = nullptr) -> TkyxGraphSelectableElement* {
    const TArrayOfkyxGraphSelectableElement found = f.Graph->ElementsByPointGet(APoint, 1, AClass, {});
    return found.empty() ? nullptr : found.front();
  };

  // The nearest data point; at equal distances the later curve's.
  auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(single(near));
  ASSERT_NE(point, nullptr);
  EXPECT_FALSE(point->IsEditingPoint());
  EXPECT_EQ(point->DataPointsGet()->DataLayer(), second);
  EXPECT_EQ(point->DataIndexGet(), 2);
  // Asked for more, the curves themselves, from the last to the first.
  EXPECT_EQ(f.Graph->ElementsByPointGet(near, 5, nullptr, {}),
            (TArrayOfkyxGraphSelectableElement{second, first}));
  // Farther from every point than the selection distance: nothing.
  EXPECT_EQ(single(InteractionPointOffset(peak, 0, 60)), nullptr);
  EXPECT_TRUE(f.Graph->ElementsByPointGet(InteractionPointOffset(peak, 0, 60), 5, nullptr, {}).empty());
  // A class that points do not have gives the curve of the nearest point.
  EXPECT_EQ(single(near, TkyxGraphLayer_Data::StaticClass()), second);
  // A hidden point cannot be hit; its curve still can.
  second->DataPointsGet()->PointGet(2)->VisibleSet(false);
  EXPECT_EQ(single(near), second);
  second->DataPointsGet()->PointGet(2)->VisibleSet(true);
  // A curve being edited offers its editing point first.
  first->EditingSet(true);
  auto* editing = dynamic_cast<TkyxGraphLayer_DataPoint*>(single(near));
  ASSERT_NE(editing, nullptr);
  EXPECT_TRUE(editing->IsEditingPoint());
  EXPECT_EQ(editing->DataPointsGet()->DataLayer(), first);
  EXPECT_EQ(editing->DataIndexGet(), 2);
  // In design mode curves are not looked at.
  f.Graph->ModeSet(gmDesign);
  TkyxGraphSelectableElement* inDesign = single(near);
  EXPECT_NE(inDesign, first);
  EXPECT_NE(inDesign, second);
  EXPECT_EQ(dynamic_cast<TkyxGraphLayer_DataPoint*>(inDesign), nullptr);
}

TEST(TkyxGraphInteraction, AnEditingPointIsDraggedSelectedAloneThenItsCurveAndStaysInsideThePlot) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  curve->EditingSet(true);
  const TPoint start = InteractionCurvePixel(curve, 2, true);
  const double bottomFrom = f.Bottom()->Range_FromGet();
  const double leftFrom = f.Left()->Range_FromGet();

  f.Down(start);
  f.Advance(150ms);
  f.Move(InteractionPointOffset(start, 0, -20));
  TkyxGraphLayer_DataPoint* point = curve->EditingPointsGet()->PointGet(2);
  // The point follows the mouse up; an up-and-down point keeps its X.
  EXPECT_EQ(point->PointGet(), InteractionPointOffset(start, 0, -20));
  EXPECT_NEAR(point->DataGet()->Y, f.Left()->CoordToData(start.Y - 20), 1e-9);
  EXPECT_EQ(f.Graph->MouseDownCapture(), point);
  EXPECT_EQ(InteractionSelected(f.Graph), (std::vector<TkyxGraphSelectableElement*>{point}));
  // The next move selects the curve in its place and goes on dragging,
  // here far above the plot: the point stops 2 pixels inside its top.
  f.Move(InteractionPointOffset(start, 30, -400));
  EXPECT_EQ(point->PointGet(), (TPoint{start.X, 40 + 2}));
  EXPECT_EQ(InteractionSelected(f.Graph), (std::vector<TkyxGraphSelectableElement*>{curve}));
  // Nothing scrolled, and the release after dragging points is no scroll.
  f.Up(InteractionPointOffset(start, 30, -400));
  EXPECT_EQ(f.Bottom()->Range_FromGet(), bottomFrom);
  EXPECT_EQ(f.Left()->Range_FromGet(), leftFrom);
  EXPECT_EQ(f.ScrolledCount, 0);
  EXPECT_EQ(f.Graph->MouseDownCapture(), nullptr);
  EXPECT_FALSE(point->PositionLockedGet());

  // A data point (not draggable) under the press: the plot scrolls.
  curve->EditingSet(false);
  const TPoint data = InteractionCurvePixel(curve, 1);
  const double y = curve->DataPointsGet()->PointGet(1)->DataGet()->Y;
  f.Down(data);
  f.Advance(150ms);
  f.Move(InteractionPointOffset(data, 0, 30));
  f.Up(InteractionPointOffset(data, 0, 30));
  EXPECT_NE(f.Left()->Range_FromGet(), leftFrom);
  EXPECT_EQ(curve->DataPointsGet()->PointGet(1)->DataGet()->Y, y);
  EXPECT_EQ(f.ScrolledCount, 1);
}

TEST(TkyxGraphInteraction, AScrollThatPassesAnEditingPointDoesNotTakeIt) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  curve->EditingSet(true);
  // Locked axes: the plot stays put while the mouse runs over the point.
  f.Bottom()->RangeLockedSet(true);
  f.Left()->RangeLockedSet(true);
  const TPoint peak = InteractionCurvePixel(curve, 2, true);
  const double y = curve->EditingPointsGet()->PointGet(2)->DataGet()->Y;
  f.Down(InteractionPointOffset(peak, -60, 0));
  f.Advance(150ms);
  for (int32_t dx = -50; dx <= 20; dx += 10) f.Move(InteractionPointOffset(peak, dx, 0));
  f.Up(InteractionPointOffset(peak, 20, 0));
  EXPECT_EQ(curve->EditingPointsGet()->PointGet(2)->DataGet()->Y, y);
  EXPECT_TRUE(f.Graph->Selection()->Count() == 0);
}

TEST(TkyxGraphInteraction, ClickingADataPointSelectsItWithItsCurveAndHoveringShowsTheirHints) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  const TPoint peak = InteractionCurvePixel(curve, 2);
  f.Click(InteractionPointOffset(peak, 1, 1));
  ASSERT_EQ(f.Graph->Selection()->Count(), 2);
  auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(f.Graph->Selection()->ElementGet(0));
  ASSERT_NE(point, nullptr);
  EXPECT_EQ(point->DataIndexGet(), 2);
  EXPECT_EQ(f.Graph->Selection()->ElementGet(1), curve);
  f.Graph->Selection()->Clear();

  // Hovering: the point's hint and cursor, looked up in the timer message.
  f.Graph->SetHint("");
  f.Move(InteractionPointOffset(peak, 2, 0), {});
  EXPECT_EQ(f.Graph->Hint(), "");
  f.Advance(1ms);
  TkyxGraphLayer_DataPoint* hovered = curve->DataPointsGet()->PointGet(2);
  EXPECT_EQ(f.Graph->Hint(), hovered->HintGet());
  EXPECT_NE(f.Graph->Hint().find("\r\n"), std::string::npos);
  EXPECT_EQ(f.Graph->Cursor(), crHandPoint);
  // A hidden point leaves its curve's hint.
  hovered->VisibleSet(false);
  f.Move(InteractionPointOffset(peak, 0, 2), {});
  f.Advance(1ms);
  EXPECT_EQ(f.Graph->Hint(), curve->HintGet());
  EXPECT_EQ(f.Graph->Cursor(), curve->CursorGet());
  // Over nothing the cursor is the default and the hint stays.
  f.Move(InteractionPointOffset(peak, 0, 100), {});
  f.Advance(1ms);
  EXPECT_EQ(f.Graph->Cursor(), crDefault);
  EXPECT_EQ(f.Graph->Hint(), curve->HintGet());
}

TEST(TkyxGraphInteraction, AnEditingPointUnderTheWheelTakesItAndShiftsByPixelsUntilTheMouseLeaves) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  curve->EditingSet(true);
  const TPoint at = InteractionCurvePixel(curve, 2, true);
  TkyxGraphLayer_DataPoint* point = curve->EditingPointsGet()->PointGet(2);
  point->NameSet("Peak");
  const double spanX = f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet();

  struct TCase {
    const char* Name;
    TkyxGraphLayer_DataPoint_Kind Kind;
    TShiftState Keys;
    std::vector<int32_t> Burst;
    // The move in pixels (right and down positive) and the hint shown.
    TPoint Moved;
    bool Horizontal;
  };
  const TCase cases[] = {
      {"two notches move up two pixels", kyxgldpkVertEditable, {}, {120, 120}, {0, -2}, false},
      {"backward moves down", kyxgldpkVertEditable, {}, {-120}, {0, 1}, false},
      {"Shift moves fast", kyxgldpkVertEditable, {ssShift}, {120}, {0, -10}, false},
      {"a sideways point moves right", kyxgldpkHorzEditable, {}, {120}, {1, 0}, true},
      {"Ctrl shifts a both-ways point sideways", kyxgldpkBothEditable, {ssCtrl}, {-120}, {-1, 0}, true},
      {"a both-ways point without Ctrl moves up", kyxgldpkBothEditable, {}, {120}, {0, -1}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    point->KindSet(c.Kind);
    const double x = point->CoordXGet();
    const double y = point->CoordYGet();
    for (int32_t delta : c.Burst) f.Wheel(delta, at, c.Keys);
    EXPECT_TRUE(point->SelectedGet());
    EXPECT_EQ(f.Graph->Cursor(), c.Horizontal ? crSizeWE : crSizeNS);
    EXPECT_EQ(f.Graph->Hint(), TkyxGraph::MouseWheelHintTextGet("Peak", c.Horizontal, c.Kind == kyxgldpkBothEditable,
                                                                c.Keys.Contains(ssShift)));
    f.Advance(15ms);
    EXPECT_NEAR(point->CoordXGet(), double(Round(x) + c.Moved.X), 1e-6);
    EXPECT_NEAR(point->CoordYGet(), double(Round(y) + c.Moved.Y), 1e-6);
    // The wheel shifted the point and zoomed nothing.
    EXPECT_EQ(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), spanX);
    EXPECT_EQ(f.ZoomedCount, 0);
    // The hint stands while the point holds the wheel.
    f.Move(InteractionPointOffset(at, 1, 1), {});
    f.Advance(1ms);
    EXPECT_EQ(f.Graph->Cursor(), c.Horizontal ? crSizeWE : crSizeNS);
  }

  // Leaving the selection's Size around the start gives the wheel back: the
  // point is as unselected as before and unlocked, and the wheel zooms.
  f.Move(InteractionPointOffset(at, f.Graph->Selection()->Size() + 1, 0), {});
  EXPECT_FALSE(point->SelectedGet());
  EXPECT_FALSE(point->PositionLockedGet());
  f.Wheel(120, InteractionPointOffset(at, 0, 150));
  f.Advance(15ms);
  EXPECT_EQ(f.ZoomedCount, 1);
  EXPECT_NE(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), spanX);
}

// A curve that goes while one of its points holds the wheel or is dragged
// leaves nothing behind that the next wheel, move or release would touch.
TEST(TkyxGraphInteraction, ACurveFreedWhileItsPointHoldsTheWheelOrIsDraggedIsForgotten) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  curve->EditingSet(true);
  const TPoint at = InteractionCurvePixel(curve, 2, true);
  f.Wheel(120, at);
  ASSERT_TRUE(curve->EditingPointsGet()->PointGet(2)->SelectedGet());
  f.Graph->DataLayers()->Delete(0);
  // The burst finds no point to shift: it zooms.
  f.Advance(15ms);
  EXPECT_EQ(f.ZoomedCount, 1);
  f.Move(InteractionPointOffset(at, 0, 100), {});
  f.Wheel(120, at);
  f.Advance(15ms);
  EXPECT_EQ(f.ZoomedCount, 2);

  curve = InteractionPeakAdd(f);
  curve->EditingSet(true);
  const TPoint start = InteractionCurvePixel(curve, 2, true);
  f.Down(start);
  f.Advance(150ms);
  f.Move(InteractionPointOffset(start, 0, -20));
  ASSERT_NE(f.Graph->MouseDownCapture(), nullptr);
  f.Graph->DataLayers()->Delete(0);
  EXPECT_EQ(f.Graph->MouseDownCapture(), nullptr);
  // Still dragging points, of a curve that is no more: nothing moves.
  const double bottomFrom = f.Bottom()->Range_FromGet();
  f.Move(InteractionPointOffset(start, 0, -40));
  f.Up(InteractionPointOffset(start, 0, -40));
  EXPECT_EQ(f.Bottom()->Range_FromGet(), bottomFrom);
  EXPECT_EQ(f.ScrolledCount, 0);
}

TEST(TkyxGraphInteraction, CtrlAndTheWheelSizeTheSelectedDataPointInsteadOfZooming) {
  TInteractionFixture f;
  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  f.Click(InteractionCurvePixel(curve, 2));
  auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(f.Graph->Selection()->ElementGet(0));
  ASSERT_NE(point, nullptr);
  const double size = point->DataGet()->Size;
  const TPoint away{200, 380};
  struct TCase {
    std::vector<int32_t> Burst;
    double Change;
  };
  // Per burst by the sign of its steps, however many.
  for (const TCase& c : {TCase{{120}, 0.3}, TCase{{-120, -120, -120}, -0.3}, TCase{{-120}, -0.3}}) {
    const double before = point->DataGet()->Size;
    for (int32_t delta : c.Burst) f.Wheel(delta, away, {ssCtrl});
    f.Advance(15ms);
    EXPECT_NEAR(point->DataGet()->Size, before + c.Change, 1e-12);
  }
  EXPECT_NEAR(point->DataGet()->Size, size - 0.3, 1e-12);
  EXPECT_EQ(f.ZoomedCount, 0);
  EXPECT_EQ(f.Bottom()->Range_ToGet() - f.Bottom()->Range_FromGet(), 100);
  // Released before the timer runs, Ctrl no longer sizes: the burst zooms.
  f.Wheel(120, away, {ssCtrl});
  f.Wheel(120, away, {});
  f.Advance(15ms);
  EXPECT_EQ(f.ZoomedCount, 1);
  EXPECT_NEAR(point->DataGet()->Size, size - 0.3, 1e-12);
}

// --- The range selection and the cross lines through the graph's messages --------------------

// A Shift drag makes a range selection that takes the moves (cursor and hint
// from the layer) and the release; nothing scrolls. After a paint the
// hovered selection gives the hint in the timer message, a press on its edge
// resizes it, a plain Escape cancels it without reaching the platform, and a
// left press outside cancels a new one.
TEST(TkyxGraphInteraction, AShiftDragSelectsARangeThatHintsResizesAndCancels) {
  TInteractionFixture f;
  f.Graph->OnKeyUp = TKeyEvent::Of(&f, &TInteractionFixture::KeyUp);
  TkyxGraphLayer_RangeSelection* range = f.Graph->RangeSelection();
  const double bottomFrom = f.Bottom()->Range_FromGet();

  f.Down({200, 150}, {ssShift});
  EXPECT_EQ(range->SelectionState(), kyxgssCreating);
  EXPECT_EQ(range->SelectionType(), kyxgstRange);
  f.Advance(101ms);
  f.Move({300, 250}, {ssShift, ssLeft});
  EXPECT_EQ(f.Graph->Cursor(), range->CursorGet());
  f.Up({300, 250}, {ssShift});
  EXPECT_EQ(range->SelectionState(), kyxgssCreated);
  EXPECT_TRUE(range->SelectedGet());
  EXPECT_EQ(range->RawCoordFrom(), (TPoint{200, 150}));
  EXPECT_EQ(range->RawCoordTo(), (TPoint{300, 250}));
  EXPECT_EQ(f.Bottom()->Range_FromGet(), bottomFrom);
  EXPECT_EQ(f.ScrolledCount, 0);

  // Hovering inside: the timer message takes the layer's hint and cursor.
  f.Paint();
  f.Move({250, 200}, {});
  f.Advance(1ms);
  const std::string hint = range->Hint();
  EXPECT_NE(hint.find("range"), std::string::npos) << hint;
  EXPECT_EQ(f.Graph->Hint(), hint);
  EXPECT_EQ(f.Graph->Cursor(), crSizeAll);
  // The hit test finds the selection before anything else.
  TkyxGraphSelectableElement* hit = nullptr;
  EXPECT_TRUE(f.Graph->ElementByPointGet({250, 200}, hit));
  EXPECT_EQ(hit, range);

  // The right edge dragged 50 pixels to the right; the move shows the layer's
  // cursor and hint.
  f.Down({300, 200});
  f.Advance(101ms);
  f.Move({350, 200}, {ssLeft});
  EXPECT_EQ(range->SelectionState(), kyxgssMoving);
  EXPECT_EQ(f.Graph->Cursor(), crSizeWE);
  EXPECT_EQ(f.Graph->Hint(), range->Hint());
  f.Up({350, 200});
  EXPECT_EQ(range->RawCoordFrom().X, 200);
  EXPECT_EQ(range->RawCoordTo().X, 350);
  EXPECT_EQ(f.Bottom()->Range_FromGet(), bottomFrom);

  // Escape with a modifier goes to the platform; plain Escape cancels.
  f.Window().KeyUp(VK_ESCAPE, {ssCtrl});
  EXPECT_TRUE(range->IsActive());
  f.Window().KeyUp(VK_ESCAPE, {});
  EXPECT_FALSE(range->IsActive());
  EXPECT_FALSE(range->SelectedGet());
  EXPECT_EQ(f.Keys, (std::vector<uint16_t>{VK_ESCAPE}));

  // A left press outside a selection cancels it.
  f.Down({100, 100}, {ssShift});
  f.Up({150, 150}, {ssShift});
  f.Paint();
  ASSERT_TRUE(range->IsActive());
  f.Click({500, 300});
  EXPECT_FALSE(range->IsActive());
}

// Escape cancels an active range selection first, else resets an active
// pin of the cross lines; with neither it goes to the platform.
TEST(TkyxGraphInteraction, EscapeCancelsTheRangeSelectionBeforeTheCrossLinesPin) {
  struct TCase {
    const char* Name;
    bool Range, Pin;
    bool RangeAfter, PinAfter, ToPlatform;
  } const cases[] = {
      {"Both", true, true, false, true, false},
      {"RangeOnly", true, false, false, false, false},
      {"PinOnly", false, true, false, false, false},
      {"Neither", false, false, false, false, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    f.Graph->OnKeyUp = TKeyEvent::Of(&f, &TInteractionFixture::KeyUp);
    if (c.Range) {
      f.Down({200, 150}, {ssShift});
      f.Up({260, 190}, {ssShift});
    }
    if (c.Pin) f.Graph->CrossLines()->Coords_PinUpdate({120, 130});
    f.Window().KeyUp(VK_ESCAPE, {});
    EXPECT_EQ(f.Graph->RangeSelection()->IsActive(), c.RangeAfter);
    EXPECT_EQ(f.Graph->CrossLines()->Coords_PinActiveCheck(), c.PinAfter);
    EXPECT_EQ(f.Keys.size(), c.ToPlatform ? 1u : 0u);
  }
}

// In view mode a press or a move puts the cross lines on the mouse: on the
// nearest curve point, unless Shift or Ctrl is held; in design mode they
// stay where they are.
TEST(TkyxGraphInteraction, PressesAndMovesPutTheCrossLinesOnTheMouseSnappingWithoutShiftOrCtrl) {
  struct TCase {
    const char* Name;
    TkyxGraphMode Mode;
    bool Press;
    TShiftState Keys;
    bool Snapped;
  } const cases[] = {
      {"PressPlain", gmView, true, {}, true},
      {"PressCtrl", gmView, true, {ssCtrl}, false},
      {"PressShift", gmView, true, {ssShift}, false},
      {"MovePlain", gmView, false, {}, true},
      {"MoveShift", gmView, false, {ssShift}, false},
      {"DesignPress", gmDesign, true, {}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
    f.Graph->ModeSet(c.Mode);
    TkyxGraphLayer_CrossLines* lines = f.Graph->CrossLines();
    const double x0 = lines->CoordXGet();
    const double y0 = lines->CoordYGet();
    TkyxGraphLayer_DataPoint* const nearest0 = lines->NearestDataPoint();
    const TPoint peak = InteractionCurvePixel(curve, 2);
    const TPoint at = InteractionPointOffset(peak, 4, 3);
    if (c.Press)
      f.Down(at, c.Keys);
    else
      f.Move(at, c.Keys);
    const TPoint expected = c.Mode == gmDesign ? TPoint{int32_t(Round(x0)), int32_t(Round(y0))} : c.Snapped ? peak : at;
    EXPECT_EQ(Round(lines->CoordXGet()), expected.X);
    EXPECT_EQ(Round(lines->CoordYGet()), expected.Y);
    if (c.Mode == gmDesign)
      EXPECT_EQ(lines->NearestDataPoint(), nearest0);
    else
      EXPECT_EQ(lines->NearestDataPoint() != nullptr, c.Snapped);
    if (c.Press) f.Up(at, c.Keys);
  }
}

// With Ctrl, no press in progress and an active pin, the pin follows the
// mouse; otherwise it stays.
TEST(TkyxGraphInteraction, TheCrossLinesPinFollowsACtrlMoveWithoutAPress) {
  struct TCase {
    const char* Name;
    bool Pressed;
    TShiftState Keys;
    bool Follows;
  } const cases[] = {
      {"CtrlFree", false, {ssCtrl}, true},
      {"PlainFree", false, {}, false},
      {"CtrlPressed", true, {ssCtrl, ssLeft}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    TkyxGraphLayer_CrossLines* lines = f.Graph->CrossLines();
    lines->Coords_PinUpdate({100, 100});
    if (c.Pressed) f.Down({300, 200}, {ssCtrl});
    f.Move({150, 120}, c.Keys);
    EXPECT_EQ(lines->Coords_Pin(), (c.Follows ? TPoint{150, 120} : TPoint{100, 100}));
    if (c.Pressed) f.Up({150, 120}, {ssCtrl});
  }
  // An inactive pin does not start to follow.
  TInteractionFixture f;
  f.Move({150, 120}, {ssCtrl});
  EXPECT_FALSE(f.Graph->CrossLines()->Coords_PinActiveCheck());
}

// A click on nothing in view mode puts the cross lines on the release point,
// not aligned to the data; a pinch puts them on its location unaligned and a
// pan on its location aligned.
TEST(TkyxGraphInteraction, ClicksAndGesturesPutTheCrossLinesOnTheirPoint) {
  TInteractionFixture f;
  TkyxGraphLayer_CrossLines* lines = f.Graph->CrossLines();
  f.Down({300, 200});
  f.Up({302, 201});
  EXPECT_EQ(lines->CoordXGet(), 302);
  EXPECT_EQ(lines->CoordYGet(), 201);

  TkyxGraphLayer_Data* curve = InteractionPeakAdd(f);
  const TPoint peak = InteractionCurvePixel(curve, 2);
  const TPoint near = InteractionPointOffset(peak, 3, 4);
  auto gesture = [&](TGestureID AID, TInteractiveGestureFlags AFlags) {
    TGestureEventInfo info;
    info.GestureID = AID;
    info.Location = near;
    info.Flags = AFlags;
    info.Distance = 100;
    return f.Window().Gesture(info);
  };
  gesture(igiZoom, {gfBegin});
  EXPECT_EQ(lines->CoordXGet(), near.X);
  EXPECT_EQ(lines->CoordYGet(), near.Y);
  gesture(igiZoom, {gfEnd});
  f.Advance(200ms);
  lines->CoordSet(100, 100, true);
  gesture(igiPan, {gfBegin});
  EXPECT_EQ(Round(lines->CoordXGet()), peak.X);
  EXPECT_EQ(Round(lines->CoordYGet()), peak.Y);
  gesture(igiPan, {gfEnd});
}

// The point the cross lines snapped to is the hit test's candidate while
// they are visible and align by data, even when another point lies nearer
// the mouse; otherwise the nearest point is.
TEST(TkyxGraphInteraction, TheCrossLinesSnappedPointIsTheHitTestsCandidate) {
  struct TCase {
    const char* Name;
    bool Visible;
    TkyxGraphLayer_CrossLines_Behavior Behavior;
    bool Candidate;
  } const cases[] = {
      {"VisibleAligned", true, glclbAlignByData, true},
      {"Hidden", false, glclbAlignByData, false},
      {"Free", true, glclbFree, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    // Two points 1 unit (5.6 pixels) apart.
    TkyxGraphLayer_Data* curve = InteractionCurveAdd(f, {50, 51}, {50, 50});
    const TPoint a = InteractionCurvePixel(curve, 0);
    const TPoint b = InteractionCurvePixel(curve, 1);
    ASSERT_GT(b.X - a.X, 4);
    TkyxGraphLayer_CrossLines* lines = f.Graph->CrossLines();
    lines->CoordSet(a.X, a.Y, false);
    ASSERT_NE(lines->NearestDataPoint(), nullptr);
    ASSERT_EQ(lines->NearestDataPoint()->DataIndexGet(), 0);
    lines->VisibleSet(c.Visible);
    lines->BehaviorSet(c.Behavior);
    TkyxGraphSelectableElement* hit = nullptr;
    ASSERT_TRUE(f.Graph->ElementByPointGet({b.X - 1, b.Y}, hit));
    auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(hit);
    ASSERT_NE(point, nullptr);
    EXPECT_EQ(point->DataIndexGet(), c.Candidate ? 0 : 1);
    // The search for the nearer point leaves the lines on theirs.
    ASSERT_NE(lines->NearestDataPoint(), nullptr);
    EXPECT_EQ(lines->NearestDataPoint()->DataIndexGet(), 0);
  }
}

// In design mode the cross lines are hit before the fixed layers, and
// entering design mode puts hidden cross lines
// in the middle of the bottom and left axes.
TEST(TkyxGraphInteraction, DesignModeHitsTheCrossLinesFirst) {
  TInteractionFixture f;
  TkyxGraphLayer_CrossLines* lines = f.Graph->CrossLines();
  lines->VisibleSet(false);
  f.Graph->ModeSet(gmDesign);
  EXPECT_DOUBLE_EQ(lines->CoordXGet(), f.Bottom()->DataToCoord(50));
  EXPECT_DOUBLE_EQ(lines->CoordYGet(), f.Left()->DataToCoord(50));
  f.Paint();
  const TPoint onLine{int32_t(Round(lines->CoordXGet())), 100};
  TkyxGraphSelectableElement* hit = nullptr;
  ASSERT_TRUE(f.Graph->ElementByPointGet(onLine, hit));
  EXPECT_TRUE(hit == lines || hit == lines->SelectedLayer()) << hit->ClassName();
  // Away from both lines something else, or nothing, is hit.
  f.Graph->ElementByPointGet({onLine.X + 40, 100}, hit);
  EXPECT_TRUE(hit != lines && (hit == nullptr || hit != lines->SelectedLayer()));
}

// A press on a range comment's edge resizes it by the drag (the other edge
// stays); a press in its caption strip beside the text moves both edges.
TEST(TkyxGraphInteraction, ARangeCommentIsResizedByItsEdgeAndMovedByItsInside) {
  GraphTestUnitInitialize("kyxGraphComment_Range");
  struct TCase {
    const char* Name;
    bool OnEdge;
    bool FromMoves, ToMoves;
  } const cases[] = {
      {"Edge", true, true, false},
      {"Strip", false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TInteractionFixture f;
    auto* band = Create<TkyxGraphComment_RangeX>(static_cast<TPersistent*>(f.Graph));
    f.Comments()->Append(band, f.Graph->ID());
    band->TextSet("Gate");
    band->Range_BoundSet(gcrbidFrom, 20);
    band->Range_BoundSet(gcrbidTo, 60);
    f.Paint();
    const int32_t from = int32_t(Round(band->ValueToCoord(20)));
    const TRect text = band->TextRect();
    const TPoint press = c.OnEdge ? TPoint{from + 1, 300} : TPoint{text.Right + 10, (text.Top + text.Bottom) / 2};
    ASSERT_LT(press.X, int32_t(Round(band->ValueToCoord(60))) - 10);
    f.Down(press);
    f.Advance(101ms);
    f.Move({press.X + 28, 300});
    f.Up({press.X + 28, 300});
    // 28 pixels are 5 units of the bottom axis (5.6 pixels per unit).
    EXPECT_NEAR(band->Range_BoundGet(gcrbidFrom), c.FromMoves ? 25 : 20, 0.2);
    EXPECT_NEAR(band->Range_BoundGet(gcrbidTo), c.ToMoves ? 65 : 60, 0.2);
    EXPECT_EQ(f.Bottom()->Range_FromGet(), 0);
  }
}

// The real widget offscreen: Qt's own events Shift-drag a range, drag its
// edge and press Escape.
TEST(TkyxGraphInteraction, TheRealWidgetSelectsARangeResizesItAndEscapeCancelsIt) {
  TInteractionFixture f(false);
  auto* form = new TForm(nullptr);
  form->SetBounds(100, 80, 700, 560);
  f.Graph->SetParent(form);
  f.Graph->SetBounds(10, 20, 640, 480);
  form->Show();
  TkyxGraphLayer_RangeSelection* range = f.Graph->RangeSelection();

  QtTestMousePress(*f.Graph, mbLeft, {ssShift}, {200, 150});
  QtTestMouseMove(*f.Graph, {ssShift, ssLeft}, {300, 250});
  QtTestMouseRelease(*f.Graph, mbLeft, {ssShift}, {300, 250});
  ASSERT_EQ(range->SelectionState(), kyxgssCreated);
  EXPECT_EQ(range->RawCoordFrom(), (TPoint{200, 150}));
  EXPECT_EQ(range->RawCoordTo(), (TPoint{300, 250}));
  f.Paint();

  QtTestMousePress(*f.Graph, mbLeft, {}, {300, 200});
  f.Advance(101ms);
  QtTestMouseMove(*f.Graph, {ssLeft}, {360, 200});
  QtTestMouseRelease(*f.Graph, mbLeft, {}, {360, 200});
  EXPECT_EQ(range->RawCoordTo().X, 360);
  EXPECT_EQ(range->RawCoordFrom().X, 200);
  EXPECT_EQ(f.ScrolledCount, 0);

  QtTestKeyPress(*f.Graph, VK_ESCAPE, {});
  QtTestKeyRelease(*f.Graph, VK_ESCAPE, {});
  EXPECT_FALSE(range->IsActive());

  f.Graph->SetParent(nullptr);
  delete form;
}

// The data ranges of a selection keep their data through a wheel zoom of
// the graph, on a linear and on a logarithmic axis: the selection moves
// with the content (to the pixel).
TEST(TkyxGraphInteraction, ASelectionKeepsItsDataThroughAWheelZoom) {
  for (const TkyxGraphAxisType type : {gatNormal, gatLogarithmic}) {
    SCOPED_TRACE(type == gatNormal ? "linear" : "logarithmic");
    TInteractionFixture f;
    f.Bottom()->AxisTypeSet(type);
    f.Bottom()->RangeSet(type == gatNormal ? 0 : 20, type == gatNormal ? 100 : 20000, 0);
    f.Down({200, 150}, {ssShift});
    f.Up({300, 250}, {ssShift});
    f.Paint();
    TkyxGraphLayer_RangeSelection* range = f.Graph->RangeSelection();
    TkyxGraph_AxisDataRange* data = range->DataRanges()->ByAxisPositionGet(gapBottom);
    const double from = data->From_();
    const double to = data->To_();
    EXPECT_NEAR(from, f.Bottom()->CoordToData(200), 1e-9);
    f.Wheel(240, {400, 200});
    f.Advance(10ms);
    f.Paint();
    EXPECT_NEAR(range->RawCoordFrom().X, f.Bottom()->DataToCoord(from), 1.0);
    EXPECT_NEAR(range->RawCoordTo().X, f.Bottom()->DataToCoord(to), 1.0);
  }
}

}  // namespace
}  // namespace kyx
