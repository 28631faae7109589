/*
 * Checks how controls behave on a control service that records instead of opening real windows. A
 * probe control logs what reaches it. The fixture installs the service, points its painting at a
 * recording canvas and puts one probe on a form. The tests then drive either side, calling the
 * control and reading its recorded window, or feeding input to the window and reading the probe's
 * logs. Window-based tests show the form first, since a control has no window before that. A
 * separate table test checks a canvas's clip rectangle without any controls.
 */
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/RecordingControls.h"
#include "platform/rtl/ServiceSlot.h"

// Kept out of an unnamed namespace inside kyx: the test files are compiled
// in batches.
namespace kyx::recording_controls_test {

// A self-painting control that fills its client area and keeps what reached
// it: paints (with the paint-copy state and the canvas's clip rectangle),
// mouse presses, wheel deltas, key releases, focus changes, sizes, gestures.
class TProbe : public TCustomControl {
public:
  explicit TProbe(TComponent* AOwner) : TCustomControl(AOwner) {
    FControlStyle.Include(csOpaque);
  }

  // Both values are taken while the paint runs, because the paint-copy state is gone again once
  // PaintTo returns.
  struct TPaint {
    bool Copy;
    TRect ClipRect;
  };
  std::vector<TPaint> Paints;
  std::vector<std::pair<TMouseButton, TShiftState>> Presses;
  std::vector<int32_t> Wheels;
  std::vector<TPoint> WheelPoints;
  std::vector<std::pair<uint16_t, TShiftState>> KeyUps;
  std::vector<std::string> Focus;
  std::vector<TSize> Sizes;
  std::vector<TGestureEventInfo> Gestures;
  // Handed back through AHandled, so it decides what the window's Gesture call answers; the event
  // is logged either way.
  bool HandleGestures = true;
  bool PaintFails = false;

protected:
  // Logs and fills before it throws, so a failing paint still adds an entry to Paints and a fill
  // to the canvas.
  void Paint() override {
    Paints.push_back(TPaint{ControlState().Contains(csPaintCopy), Canvas()->ClipRect()});
    Canvas()->Brush()->SetColor(clRed);
    Canvas()->FillRect(ClientRect());
    if (PaintFails) throw std::runtime_error("paint fails");
  }
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override {
    Presses.emplace_back(AButton, AShift);
    TCustomControl::MouseDown(AButton, AShift, AX, AY);
  }
  // Answers true without calling the base class, so the wheel counts as handled here.
  bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) override {
    Wheels.push_back(AWheelDelta);
    WheelPoints.push_back(AMousePos);
    return true;
  }
  void KeyUp(uint16_t& AKey, TShiftState AShift) override { KeyUps.emplace_back(AKey, AShift); }
  // The name goes into each entry, so a log shows which probe it came from when a test uses two.
  void DoEnter() override { Focus.push_back(Name() + " enter"); }
  void DoExit() override { Focus.push_back(Name() + " exit"); }
  void Resize() override { Sizes.push_back(TSize{Width(), Height()}); }
  void DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled) override {
    Gestures.push_back(AEventInfo);
    AHandled = HandleGestures;
  }
};

class RecordingControlsTest : public ::testing::Test {
protected:
  // The member initializers have run by now: the service is installed and the form exists. The
  // form's corner at (100, 50) plus the probe's at (20, 30) puts the probe at (120, 80) on the
  // screen, which the position checks below build on.
  RecordingControlsTest() {
    FService->PaintCanvasSet(&FCanvas);
    FForm->SetBounds(100, 50, 400, 300);
    FProbe = Probe("a", 20, 30, 200, 100);
  }

  // The form owns the new probe, so the returned pointer must not be deleted and is dead once
  // FForm is reset.
  TProbe* Probe(const std::string& AName, int32_t AX, int32_t AY, int32_t AWidth, int32_t AHeight) {
    auto* probe = new TProbe(FForm.get());
    probe->SetName(AName);
    probe->SetParent(FForm.get());
    probe->SetBounds(AX, AY, AWidth, AHeight);
    return probe;
  }
  TRecordingControlWindow* Window(TWinControl* AControl) { return FService->WindowOf(AControl); }

  // The order of these members matters. The scope needs the service before it, and the form comes
  // after the scope, so controls are created and destroyed while the service is still installed.
  IRef<TRecordingControlService> FService = MakeRef<TRecordingControlService>();
  TServiceScope<IControlService> FScope{ControlServiceSlot, FService};
  TRecordingCanvas FCanvas{{.Size = TSize{400, 300}}};
  std::unique_ptr<TForm> FForm = std::make_unique<TForm>(nullptr);
  TProbe* FProbe;
};

TEST_F(RecordingControlsTest, InvalidationsAreCountedAndPaintOnlyWhenUpdatedOrProcessed) {
  EXPECT_EQ(RecordingControlServiceGet().get(), FService.get());
  // No window before the form shows: invalidating makes none.
  FProbe->Invalidate();
  EXPECT_FALSE(FProbe->HandleAllocated());
  FForm->Show();
  TRecordingControlWindow* window = Window(FProbe);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(window->Visible());
  // Rectangles hold left, top, right, bottom: 20 + 200 = 220 and 30 + 100 = 130.
  EXPECT_EQ(window->Bounds(), (TRect{20, 30, 220, 130}));
  // Drops whatever showing the form counted, so the numbers below come from this test's own calls.
  window->CountsReset();

  FProbe->Update();  // nothing pending: nothing painted
  EXPECT_EQ(window->UpdateCount(), 1);
  EXPECT_EQ(window->PaintCount(), 0);
  FProbe->Invalidate();
  FProbe->Invalidate();
  EXPECT_EQ(window->InvalidateCount(), 2);
  EXPECT_TRUE(window->PaintPending());
  EXPECT_TRUE(FProbe->Paints.empty()) << "Invalidate alone paints later";
  FProbe->Update();
  // Two invalidations before one Update merge into a single paint.
  ASSERT_EQ(FProbe->Paints.size(), 1u);
  EXPECT_FALSE(FProbe->Paints[0].Copy);
  EXPECT_FALSE(window->PaintPending());
  const auto fills = FCanvas.CallsOf(rckFillRect);
  ASSERT_EQ(fills.size(), 1u);
  // The rectangle is in the control's own coordinates, starting at (0, 0) and not at its place
  // (20, 30) on the form.
  EXPECT_EQ(fills[0]->Rect, (TRect{0, 0, 200, 100})) << "Paint drew through the control's canvas";

  FProbe->Invalidate();
  FService->ProcessMessages();
  FService->ProcessMessages();
  // One paint came from Update above and one from the first ProcessMessages; the second run found
  // nothing pending.
  EXPECT_EQ(window->PaintCount(), 2) << "one paint per invalidation, however often the events run";
}

TEST_F(RecordingControlsTest, WindowStateFollowsTheControl) {
  FForm->Show();
  TRecordingControlWindow* window = Window(FProbe);
  FProbe->SetCursor(crSizeAll);
  FProbe->SetCursor(crDrag);
  FProbe->SetCursor(crDefault);
  // Three calls give four entries: the first crDefault was logged before any SetCursor here.
  EXPECT_EQ(window->CursorLog(), (std::vector<TCursor>{crDefault, crSizeAll, crDrag, crDefault}));
  FProbe->SetHint("tip");
  FProbe->SetShowHint(true);
  EXPECT_EQ(window->Hint(), "tip");
  EXPECT_TRUE(window->HintShown());
  FProbe->SetBounds(5, 6, 70, 80);
  EXPECT_EQ(window->Bounds(), (TRect{5, 6, 75, 86}));
  // Form corner, control corner and point add up: 100 + 5 + 1 = 106 and 50 + 6 + 2 = 58.
  EXPECT_EQ(window->ClientToScreen(TPoint{1, 2}), (TPoint{106, 58}));
  EXPECT_EQ(FProbe->ClientToScreen(TPoint{1, 2}), (TPoint{106, 58}));
  // Removes sizes logged by earlier bounds changes, so only the resize from the window's side
  // remains.
  FProbe->Sizes.clear();
  window->UserResize(90, 40);
  EXPECT_EQ(FProbe->Width(), 90);
  EXPECT_EQ(FProbe->Height(), 40);
  EXPECT_EQ(FProbe->Sizes, (std::vector<TSize>{{90, 40}})) << "WM_SIZE reached Resize";
  EXPECT_EQ(FService->SystemMetric(SM_CXVSCROLL, 192), 34);
}

TEST_F(RecordingControlsTest, FocusMovesBetweenControlsAndTheScreenFollows) {
  TProbe* b = Probe("b", 0, 0, 10, 10);
  FForm->Show();
  FProbe->SetFocus();
  EXPECT_EQ(Screen()->ActiveForm(), FForm.get());
  EXPECT_EQ(Screen()->ActiveControl(), FProbe);
  EXPECT_TRUE(FProbe->Focused());
  b->SetFocus();
  EXPECT_EQ(Screen()->ActiveControl(), b);
  EXPECT_FALSE(FProbe->Focused());
  // Each probe keeps its own log, so this shows the order within one control, not whether a's exit
  // came before b's enter.
  EXPECT_EQ(FProbe->Focus, (std::vector<std::string>{"a enter", "a exit"}));
  EXPECT_EQ(b->Focus, (std::vector<std::string>{"b enter"}));
  // Both probes are destroyed with the form, so from here on only the screen and the service may
  // be asked.
  FForm.reset();  // the active form goes: the screen lets go of it
  EXPECT_EQ(Screen()->ActiveForm(), nullptr);
  EXPECT_EQ(FService->FocusedWindow(), nullptr);
}

TEST_F(RecordingControlsTest, InputArrivesAsTheMessagesOfANativeWindow) {
  FForm->Show();
  TRecordingControlWindow* window = Window(FProbe);
  window->MouseDown(mbLeft, {}, 3, 4);
  window->MouseDown(mbLeft, {}, 3, 4, true);
  window->MouseDown(mbRight, TShiftState{ssCtrl}, 3, 4, true);
  window->MouseDown(mbMiddle, {}, 3, 4);
  using P = std::pair<TMouseButton, TShiftState>;
  // The pressed button is added to the shift state passed in, and the final true argument adds
  // ssDouble. Right with ssCtrl and true thus arrives as ssRight, ssCtrl, ssDouble.
  EXPECT_EQ(FProbe->Presses, (std::vector<P>{{mbLeft, TShiftState{ssLeft}},
                                             {mbLeft, TShiftState{ssLeft, ssDouble}},
                                             {mbRight, TShiftState{ssRight, ssCtrl, ssDouble}},
                                             {mbMiddle, TShiftState{ssMiddle}}}));
  // Wheel deltas pass as they come (screen position), finer ones included;
  // a delta beyond 16 bits is cut.
  window->MouseWheel({}, 40, 10, 10);
  window->MouseWheel({}, -120, 10, 10);
  window->MouseWheel({}, 100000, 10, 10);
  // 100000 does not fit a signed 16-bit value and is held at the largest one, 32767, rather than
  // wrapping.
  EXPECT_EQ(FProbe->Wheels, (std::vector<int32_t>{40, -120, 32767}));
  // Client (10, 10) on the screen: 100 + 20 + 10 = 130 and 50 + 30 + 10 = 90.
  EXPECT_EQ(FProbe->WheelPoints[0], (TPoint{130, 90}));
  window->KeyUp(VK_ESCAPE, {});
  window->KeyUp(VK_ESCAPE, TShiftState{ssShift});
  using K = std::pair<uint16_t, TShiftState>;
  EXPECT_EQ(FProbe->KeyUps, (std::vector<K>{{VK_ESCAPE, TShiftState{}}, {VK_ESCAPE, TShiftState{ssShift}}}));
}

// Paints into another canvas carry the paint-copy state for their duration
// only, a failing one too, and see the target's area from their own origin.
TEST_F(RecordingControlsTest, PaintToMarksACopyAndClearsTheMarkAfterwards) {
  TRecordingCanvas target({.Size = TSize{300, 200}});
  FProbe->PaintTo(target, 40, 50);
  ASSERT_EQ(FProbe->Paints.size(), 1u);
  EXPECT_TRUE(FProbe->Paints[0].Copy);
  // The 300 x 200 target seen from an origin at (40, 50): left 0 - 40 = -40, top 0 - 50 = -50,
  // right 300 - 40 = 260, bottom 200 - 50 = 150.
  EXPECT_EQ(FProbe->Paints[0].ClipRect, (TRect{-40, -50, 260, 150}));
  EXPECT_FALSE(FProbe->ControlState().Contains(csPaintCopy));
  // The target records its own coordinates, so the probe's fill of (0, 0, 200, 100) appears moved
  // by (40, 50).
  EXPECT_EQ(target.CallsOf(rckFillRect)[0]->Rect, (TRect{40, 50, 240, 150}));

  FProbe->PaintFails = true;
  EXPECT_THROW(FProbe->PaintTo(target, 0, 0), std::runtime_error);
  EXPECT_FALSE(FProbe->ControlState().Contains(csPaintCopy)) << "the mark goes after a failing paint";

  // The child paints as a copy too; the form's own paint is not one.
  FProbe->PaintFails = false;
  // The failing paint was logged too; without this the count below would include it.
  FProbe->Paints.clear();
  FForm->PaintTo(target, 0, 0);
  ASSERT_EQ(FProbe->Paints.size(), 1u);
  EXPECT_TRUE(FProbe->Paints[0].Copy);
  EXPECT_FALSE(FForm->ControlState().Contains(csPaintCopy));
  FForm->Show();
  FProbe->Invalidate();
  FProbe->Update();
  // Looks at the latest entry, as the copy made through the form is still in the list.
  EXPECT_FALSE(FProbe->Paints.back().Copy);
}

// The gesture events the touch manager asks for reach DoGesture; others
// and controls without csGestures get nothing.
TEST_F(RecordingControlsTest, GesturesReachOnlyControlsThatAskForThem) {
  FForm->Show();
  TRecordingControlWindow* window = Window(FProbe);
  const TGestureEventInfo zoom{igiZoom, TPoint{5, 5}, TInteractiveGestureFlags{gfBegin}, 80};
  const TGestureEventInfo pan{igiPan, TPoint{5, 5}, TInteractiveGestureFlags{gfBegin}, 0};
  EXPECT_FALSE(window->Gesture(zoom)) << "nothing asked for by default";
  FProbe->Touch()->SetInteractiveGestures(TInteractiveGestures{igZoom});
  EXPECT_TRUE(window->Gesture(zoom));
  EXPECT_FALSE(window->Gesture(pan));
  FProbe->HandleGestures = false;
  EXPECT_FALSE(window->Gesture(zoom)) << "an unhandled gesture answers 0";
  // The handled zoom and the unhandled one were both delivered; the pan and the first zoom were
  // not.
  ASSERT_EQ(FProbe->Gestures.size(), 2u);
  EXPECT_EQ(FProbe->Gestures[0].Distance, 80);
  // ControlStyle is changed as a local value and set back, since editing the local set alone does
  // not reach the control.
  TControlStyle style = FProbe->ControlStyle();
  style.Exclude(csGestures);
  FProbe->SetControlStyle(style);
  EXPECT_FALSE(window->Gesture(zoom));
  // HandleGestures is still false, so the answer above would be false even for a delivered event;
  // the unchanged count shows that none arrived.
  EXPECT_EQ(FProbe->Gestures.size(), 2u);

  // The touch manager's settings copy, they are not shared.
  TProbe* other = Probe("other", 0, 0, 10, 10);
  FProbe->Touch()->SetInteractiveGestureOptions(TInteractiveGestureOptions{igoPanInertia});
  other->SetTouch(FProbe->Touch());
  EXPECT_EQ(other->Touch()->InteractiveGestures(), TInteractiveGestures{igZoom});
  EXPECT_EQ(other->Touch()->InteractiveGestureOptions(), TInteractiveGestureOptions{igoPanInertia});
  EXPECT_NE(other->Touch(), FProbe->Touch());
}

// Touch on a control that asks for gestures becomes gestures; a touch that
// made none is a click; without gestures a finger is the left button.
TEST_F(RecordingControlsTest, TouchBecomesGesturesOrClicks) {
  FForm->Show();
  TRecordingControlWindow* window = Window(FProbe);
  window->Touch(tpBegin, {{1, TPoint{10, 10}}});
  window->Touch(tpEnd, {{1, TPoint{10, 10}}});
  ASSERT_EQ(FProbe->Presses.size(), 1u) << "plain touch presses the left button";
  FProbe->Touch()->SetInteractiveGestures(TInteractiveGestures{igZoom, igPan});
  FProbe->Touch()->SetInteractiveGestureOptions(TInteractiveGestureOptions{igoPanSingleFingerVertical});
  window->Touch(tpBegin, {{1, TPoint{10, 10}}});
  // The finger moved only by (1, 2), which still counts as a tap and makes no gesture.
  window->Touch(tpEnd, {{1, TPoint{11, 12}}});
  EXPECT_EQ(FProbe->Presses.size(), 2u) << "a tap clicks";
  EXPECT_TRUE(FProbe->Gestures.empty());
  window->Touch(tpBegin, {{1, TPoint{10, 10}}});
  window->Touch(tpUpdate, {{1, TPoint{12, 30}}});
  window->Touch(tpEnd, {{1, TPoint{12, 30}}});
  EXPECT_EQ(FProbe->Presses.size(), 2u) << "a pan is no click";
  // One gesture each for begin, update and end.
  ASSERT_EQ(FProbe->Gestures.size(), 3u);
  // The finger went from (10, 10) to (12, 30). The vertical move is taken over, while x stays at
  // its starting 10.
  EXPECT_EQ(FProbe->Gestures[1].Location, (TPoint{10, 30})) << "only the vertical direction is allowed";
}

// The clip rectangle: the device's extent, narrowed to the clip region's box.
TEST(CanvasClipRect, IsTheExtentNarrowedToTheClipBox) {
  // The Clip steps are combined in order; an empty list means that no clip region is selected at
  // all.
  struct TCase {
    const char* Name;
    TSize Size;
    std::vector<std::pair<TRect, TRegionCombineMode>> Clip;
    TRect Expected;
  };
  // Expected values are bounding boxes, not exact shapes. In "union", the boxes (10, 10, 20, 20)
  // and (50, 5, 60, 15) give (10, 5, 60, 20), gap included. A size of {0, 0} stands for an unknown
  // extent, which does not narrow the clip.
  const std::vector<TCase> cases{
      {"extent alone", {300, 200}, {}, {0, 0, 300, 200}},
      {"unknown extent, no clip", {0, 0}, {}, {}},
      {"clip inside", {300, 200}, {{{10, 20, 50, 60}, RGN_COPY}}, {10, 20, 50, 60}},
      {"clip beyond the extent", {300, 200}, {{{-10, 150, 500, 400}, RGN_COPY}}, {0, 150, 300, 200}},
      {"unknown extent: the box", {0, 0}, {{{-10, 150, 500, 400}, RGN_COPY}}, {-10, 150, 500, 400}},
      {"union", {300, 200}, {{{10, 10, 20, 20}, RGN_COPY}, {{50, 5, 60, 15}, RGN_OR}}, {10, 5, 60, 20}},
      {"intersection", {300, 200}, {{{10, 10, 40, 40}, RGN_COPY}, {{30, 0, 90, 35}, RGN_AND}}, {30, 10, 40, 35}},
      {"disjoint intersection", {300, 200}, {{{10, 10, 20, 20}, RGN_COPY}, {{30, 30, 40, 40}, RGN_AND}}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRecordingCanvas canvas({.Size = c.Size});
    if (!c.Clip.empty()) {
      TRegion region;
      // Each list starts with RGN_COPY, which replaces the new region's content, so the later
      // modes work on the first rectangle.
      for (const auto& [rect, mode] : c.Clip) region.Combine(TRegion::RectRegion(rect), mode);
      canvas.SelectClipRgn(&region);
    }
    EXPECT_EQ(canvas.ClipRect(), c.Expected);
  }
  TCanvas none;
  EXPECT_EQ(none.ClipRect(), TRect{}) << "no device: empty";
}

}  // namespace kyx::recording_controls_test
