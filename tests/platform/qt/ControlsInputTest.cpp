/*
 * Sends synthetic Qt events to the widget of a self-painting probe and checks what its virtual
 * methods receive after translation: buttons, shift states, wheel deltas, keys, focus, sizes and
 * gestures. The probe records its calls in lists, and the tests compare those lists whole, so an
 * extra or reordered call fails as well. The fixture builds form and probe without showing them; a
 * test first does what must precede the window, then shows the form. Painting tests also read
 * pixels back from the widget and from a bitmap.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QEventPoint>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/qt/QtTestInput.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Forms.h"
#include "tests/platform/qt/ControlsTestSupport.h"
#include "tests/platform/rtl/GesturesText.h"

// Kept out of an unnamed namespace inside kyx: the test files are compiled
// in batches.
namespace kyx::test::controls_input_test {

// A self-painting control like the graph: opaque, and keeping what reached
// it through the control layer.
class TInputProbe : public TCustomControl {
public:
  // The style is set in the constructor, before a window can exist, because making the window
  // turns it into a widget attribute.
  explicit TInputProbe(TComponent* AOwner, bool AOpaque = true) : TCustomControl(AOwner) {
    if (AOpaque) FControlStyle.Include(csOpaque);
  }

  struct TPaint {
    // Whether the paint came from PaintTo rather than from the widget.
    bool Copy;
    TRect ClipRect;
  };
  std::vector<TPaint> Paints;
  std::vector<std::pair<TMouseButton, TShiftState>> Presses;
  int32_t Releases = 0;
  std::vector<TShiftState> Moves;
  std::vector<std::pair<int32_t, TShiftState>> Wheels;
  std::vector<std::pair<uint16_t, TShiftState>> KeyUps;
  std::vector<std::string> Focus;
  int32_t Resizes = 0;
  std::vector<TGestureEventInfo> Gestures;

protected:
  void Paint() override {
    // Both values are taken inside Paint because they hold only there: outside painting the copy
    // state is gone and the clip rectangle is empty.
    Paints.push_back(TPaint{ControlState().Contains(csPaintCopy), Canvas()->ClipRect()});
    Canvas()->Brush()->SetColor(clRed);
    Canvas()->FillRect(ClientRect());
  }
  void MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override {
    Presses.emplace_back(AButton, AShift);
  }
  void MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) override { ++Releases; }
  void MouseMove(TShiftState AShift, int32_t AX, int32_t AY) override { Moves.push_back(AShift); }
  bool DoMouseWheel(TShiftState AShift, int32_t AWheelDelta, TPoint AMousePos) override {
    // Returning true takes the wheel, and that reaches the sender as an accepted event. The
    // fixture's Wheel helper relies on it to tell delivered from undelivered turns.
    Wheels.emplace_back(AWheelDelta, AShift);
    return true;
  }
  void KeyUp(uint16_t& AKey, TShiftState AShift) override { KeyUps.emplace_back(AKey, AShift); }
  // The name goes into the entry so that two probes in one test stay distinguishable.
  void DoEnter() override { Focus.push_back(Name() + " enter"); }
  void DoExit() override { Focus.push_back(Name() + " exit"); }
  void Resize() override { ++Resizes; }
  void DoGesture(const TGestureEventInfo& AEventInfo, bool& AHandled) override {
    // The record is stored by value, so the list can be read after the gesture has ended.
    Gestures.push_back(AEventInfo);
    AHandled = true;
  }
};

class ControlsInputTest : public ControlsQtTest {
protected:
  ControlsInputTest() {
    // Nothing is shown here, so a test can still set touch options or check that no window exists.
    // The form owns the probe, which is why FProbe is a plain pointer.
    FForm->SetBounds(200, 100, 300, 200);
    FProbe = Probe("probe", 20, 30, 120, 80);
  }
  TInputProbe* Probe(const std::string& AName, int32_t AX, int32_t AY, int32_t AW, int32_t AH, bool AOpaque = true) {
    auto* probe = new TInputProbe(FForm.get(), AOpaque);
    probe->SetName(AName);
    probe->SetParent(FForm.get());
    probe->SetBounds(AX, AY, AW, AH);
    return probe;
  }
  QWidget* Widget() { return QtWidgetOf(FProbe); }
  // AButton is the button that caused the event and AButtons those held after it. A release
  // therefore passes no held buttons, and a move passes no causing button.
  void Mouse(QEvent::Type AType, Qt::MouseButton AButton, Qt::MouseButtons AButtons,
             Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    const QPointF local(10, 12);
    QMouseEvent event(AType, local, Widget()->mapToGlobal(local), AButton, AButtons, AModifiers);
    QApplication::sendEvent(Widget(), &event);
  }
  bool Wheel(QPoint AAngle, Qt::KeyboardModifiers AModifiers = Qt::NoModifier,
             Qt::ScrollPhase APhase = Qt::NoScrollPhase) {
    const QPointF local(10, 12);
    QWheelEvent event(local, Widget()->mapToGlobal(local), QPoint(), AAngle, Qt::NoButton, AModifiers, APhase, false);
    // Qt creates events as accepted. Clearing the flag first makes a true result come from the
    // delivery itself.
    event.setAccepted(false);
    QApplication::sendEvent(Widget(), &event);
    return event.isAccepted();
  }

  std::unique_ptr<TForm> FForm = std::make_unique<TForm>(nullptr);
  TInputProbe* FProbe;
};

// Painting: Invalidate paints later, Update at once, nothing without a
// window; the widget of an opaque control fills no background.
TEST_F(ControlsInputTest, InvalidatePaintsLaterUpdateAtOnceAndOpaqueWidgetsFillNothing) {
  FProbe->Invalidate();
  FProbe->Update();
  EXPECT_FALSE(FProbe->HandleAllocated()) << "painting requests make no window";
  TInputProbe* plain = Probe("plain", 0, 0, 10, 10, false);
  FForm->Show();
  // Lets the first paint after showing happen now, so that the count taken below is a steady
  // starting point.
  QApplication::processEvents();
  EXPECT_TRUE(Widget()->testAttribute(Qt::WA_OpaquePaintEvent));
  EXPECT_FALSE(QtWidgetOf(plain)->testAttribute(Qt::WA_OpaquePaintEvent));
  // Without mouse tracking Qt does not deliver a move while no button is held.
  EXPECT_TRUE(Widget()->hasMouseTracking());

  const size_t painted = FProbe->Paints.size();
  FProbe->Invalidate();
  EXPECT_EQ(FProbe->Paints.size(), painted) << "Invalidate only asks";
  QApplication::processEvents();
  EXPECT_EQ(FProbe->Paints.size(), painted + 1);
  FProbe->Invalidate();
  FProbe->Update();
  // An assertion that stops the test, since the next lines read the last entry. One paint came
  // from the event loop and one from Update.
  ASSERT_EQ(FProbe->Paints.size(), painted + 2) << "Update paints what is pending now";
  EXPECT_FALSE(FProbe->Paints.back().Copy);
  EXPECT_EQ(FProbe->Paints.back().ClipRect, (TRect{0, 0, 120, 80}));
  // The widget's pixels are the control's own, the form's colour nowhere.
  const QImage image = Widget()->grab().toImage();
  // Grabbing renders the widget and so adds a paint of its own; the checks after it look at the
  // last entry instead of the count. The two pixels are opposite corners of the 120 x 80 probe.
  EXPECT_EQ(QColor(image.pixel(0, 0)), QColor(Qt::red));
  EXPECT_EQ(QColor(image.pixel(119, 79)), QColor(Qt::red));

  // A copy into a bitmap is marked as one and sees the bitmap from its origin.
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(200, 150);
  FProbe->PaintTo(*bitmap.Canvas(), 30, 40);
  ASSERT_TRUE(FProbe->Paints.back().Copy);
  // The 200 x 150 bitmap seen from a control placed at (30, 40): left 0 - 30, top 0 - 40, right
  // 200 - 30, bottom 150 - 40.
  EXPECT_EQ(FProbe->Paints.back().ClipRect, (TRect{-30, -40, 170, 110}));
  EXPECT_FALSE(FProbe->ControlState().Contains(csPaintCopy));
  EXPECT_EQ(bitmap.PixelColorGet(30, 40), clRed);
  // The last pixel of the copy: 30 + 120 - 1 and 40 + 80 - 1.
  EXPECT_EQ(bitmap.PixelColorGet(149, 119), clRed);
  EXPECT_EQ(FProbe->Canvas()->ClipRect(), TRect{}) << "outside painting the canvas only measures";
}

TEST_F(ControlsInputTest, EveryCursorHasItsShape) {
  FForm->Show();
  const std::vector<std::pair<TCursor, Qt::CursorShape>> table{
      {crArrow, Qt::ArrowCursor},        {crNone, Qt::BlankCursor},      {crCross, Qt::CrossCursor},
      {crIBeam, Qt::IBeamCursor},        {crSizeNESW, Qt::SizeBDiagCursor}, {crSizeNS, Qt::SizeVerCursor},
      {crSizeNWSE, Qt::SizeFDiagCursor}, {crSizeWE, Qt::SizeHorCursor},  {crUpArrow, Qt::UpArrowCursor},
      {crHourGlass, Qt::WaitCursor},     {crDrag, Qt::DragMoveCursor},   {crNo, Qt::ForbiddenCursor},
      {crAppStart, Qt::BusyCursor},      {crHelp, Qt::WhatsThisCursor},  {crHandPoint, Qt::PointingHandCursor},
      {crSizeAll, Qt::SizeAllCursor},
  };
  for (const auto& [cursor, shape] : table) {
    SCOPED_TRACE(static_cast<int>(cursor));
    FProbe->SetCursor(cursor);
    // The attribute is checked beside the shape because a widget with no cursor of its own can
    // also report an arrow, which would let crArrow pass unset.
    EXPECT_TRUE(Widget()->testAttribute(Qt::WA_SetCursor));
    EXPECT_EQ(Widget()->cursor().shape(), shape);
  }
  FProbe->SetCursor(crDefault);
  EXPECT_FALSE(Widget()->testAttribute(Qt::WA_SetCursor)) << "crDefault leaves the widget's own";
}

// Qt reports the second press of a double click twice: as a press and as a
// double click, which carries ssDouble for every button.
TEST_F(ControlsInputTest, DoubleClicksCarrySsDoubleAndMovesArriveWithoutButtons) {
  FForm->Show();
  Mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton);
  Mouse(QEvent::MouseMove, Qt::NoButton, Qt::NoButton, Qt::ControlModifier);
  EXPECT_EQ(FProbe->Moves, (std::vector<TShiftState>{TShiftState{}, TShiftState{ssCtrl}}));
  // Each round gives three MouseDown calls and two releases, so three buttons make nine presses
  // and six releases.
  for (Qt::MouseButton button : {Qt::LeftButton, Qt::RightButton, Qt::MiddleButton}) {
    Mouse(QEvent::MouseButtonPress, button, button);
    Mouse(QEvent::MouseButtonRelease, button, Qt::NoButton);
    Mouse(QEvent::MouseButtonPress, button, button);
    // Shift is held for this event alone, which shows that the third press takes its state from
    // the double click and not from the press before it.
    Mouse(QEvent::MouseButtonDblClick, button, button, Qt::ShiftModifier);
    Mouse(QEvent::MouseButtonRelease, button, Qt::NoButton);
  }
  using P = std::pair<TMouseButton, TShiftState>;
  const std::vector<P> expected{
      {mbLeft, TShiftState{ssLeft}},     {mbLeft, TShiftState{ssLeft}},     {mbLeft, TShiftState{ssLeft, ssShift, ssDouble}},
      {mbRight, TShiftState{ssRight}},   {mbRight, TShiftState{ssRight}},   {mbRight, TShiftState{ssRight, ssShift, ssDouble}},
      {mbMiddle, TShiftState{ssMiddle}}, {mbMiddle, TShiftState{ssMiddle}}, {mbMiddle, TShiftState{ssMiddle, ssShift, ssDouble}},
  };
  EXPECT_EQ(FProbe->Presses, expected);
  EXPECT_EQ(FProbe->Releases, 6);
}

// Fine wheel steps arrive as they come and add up to a notch; the start and
// end of a touchpad scroll carry no delta and are not delivered, nor is a
// tilt of the wheel sideways (only Alt turns the wheel horizontal).
TEST_F(ControlsInputTest, WheelDeltasOfFineStepsAddUpToANotch) {
  FForm->Show();
  EXPECT_TRUE(Wheel(QPoint(0, 40), Qt::NoModifier, Qt::ScrollUpdate));
  EXPECT_FALSE(Wheel(QPoint(0, 0), Qt::NoModifier, Qt::ScrollBegin)) << "no delta: left to the widget";
  EXPECT_TRUE(Wheel(QPoint(0, 40), Qt::ShiftModifier));
  EXPECT_TRUE(Wheel(QPoint(0, 40)));
  // With Alt the horizontal part of the angle is used, and its sign is kept.
  EXPECT_TRUE(Wheel(QPoint(-120, 0), Qt::AltModifier)) << "a turned (horizontal) wheel counts";
  EXPECT_FALSE(Wheel(QPoint(120, 0))) << "a tilted wheel without Alt is no wheel";
  // The delta is limited to the largest signed 16-bit value. Cut to 16 bits instead, 40000 would
  // arrive as -25536 and scroll the other way.
  EXPECT_TRUE(Wheel(QPoint(0, 40000)));
  using W = std::pair<int32_t, TShiftState>;
  // Seven turns were sent and five arrive: the empty one and the tilted one leave no entry.
  EXPECT_EQ(FProbe->Wheels, (std::vector<W>{{40, TShiftState{}},
                                            {40, TShiftState{ssShift}},
                                            {40, TShiftState{}},
                                            {-120, TShiftState{ssAlt}},
                                            {32767, TShiftState{}}}));
  int32_t sum = 0;
  // The first three entries are 40 each, so a control that adds them up reaches one notch of 120.
  for (size_t i = 0; i < 3; ++i) sum += FProbe->Wheels[i].first;
  EXPECT_EQ(sum, 120);
}

TEST_F(ControlsInputTest, KeyReleasesResizesAndFocusReachTheControl) {
  TInputProbe* other = Probe("other", 150, 30, 50, 50);
  FForm->Show();
  // Created after showing, so the WM_SIZE of making the window is not in the log.
  ControlsMessageLog log(*FProbe, {WM_KEYUP, WM_SIZE});
  for (Qt::KeyboardModifiers modifiers : {Qt::KeyboardModifiers(Qt::NoModifier), Qt::KeyboardModifiers(Qt::ShiftModifier)}) {
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, modifiers);
    QApplication::sendEvent(Widget(), &release);
  }
  using K = std::pair<uint16_t, TShiftState>;
  EXPECT_EQ(FProbe->KeyUps, (std::vector<K>{{VK_ESCAPE, TShiftState{}}, {VK_ESCAPE, TShiftState{ssShift}}}));

  // The window resized by someone else: the control takes the size (WM_SIZE).
  const int32_t resizes = FProbe->Resizes;
  Widget()->resize(90, 70);
  EXPECT_EQ(FProbe->Width(), 90);
  EXPECT_EQ(FProbe->Height(), 70);
  // Exactly one more: taking over the widget's size must not send it back as another resize.
  EXPECT_EQ(FProbe->Resizes, resizes + 1);
  EXPECT_EQ(log.Messages(), (std::vector<uint32_t>{WM_KEYUP, WM_KEYUP, WM_SIZE}));

  // Keyboard focus belongs to a widget in the active window, so the form is activated before
  // SetFocus, and the event loop runs before the result is read.
  QApplication::setActiveWindow(QtWidgetOf(FForm.get()));
  FProbe->SetFocus();
  QApplication::processEvents();
  EXPECT_EQ(Screen()->ActiveControl(), FProbe);
  other->SetFocus();
  QApplication::processEvents();
  EXPECT_EQ(Screen()->ActiveControl(), other);
  EXPECT_EQ(FProbe->Focus, (std::vector<std::string>{"probe enter", "probe exit"}));
  EXPECT_EQ(other->Focus, (std::vector<std::string>{"other enter"}));
}

// Touch on a control that asks for gestures: two fingers zoom, a tap clicks.
TEST_F(ControlsInputTest, TouchOfAGestureControlBecomesGesturesAndATapAClick) {
  // Gestures are asked for before the form is shown, so the window is made with them already set.
  FProbe->Touch()->SetInteractiveGestures(TInteractiveGestures{igZoom, igPan});
  FProbe->Touch()->SetInteractiveGestureOptions(
      TInteractiveGestureOptions{igoPanSingleFingerHorizontal, igoPanSingleFingerVertical});
  FForm->Show();
  QPointingDevice device("kyx touch", 4712, QInputDevice::DeviceType::TouchScreen,
                         QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position, 2, 0);
  // Numbers the points from 1 in list order, so the same place in the list is the same finger in
  // successive calls. Global positions come from the widget, as a real touch would have them.
  auto send = [&](QEvent::Type AType, std::vector<std::pair<QEventPoint::State, QPoint>> APoints) {
    QList<QEventPoint> points;
    int id = 1;
    for (const auto& [state, local] : APoints)
      points.append(QEventPoint(id++, state, QPointF(local), Widget()->mapToGlobal(QPointF(local))));
    QTouchEvent event(AType, &device, Qt::NoModifier, points);
    QApplication::sendEvent(Widget(), &event);
  };
  using S = QEventPoint::State;
  send(QEvent::TouchBegin, {{S::Pressed, QPoint(10, 10)}, {S::Pressed, QPoint(40, 50)}});
  send(QEvent::TouchUpdate, {{S::Stationary, QPoint(10, 10)}, {S::Updated, QPoint(70, 90)}});
  send(QEvent::TouchEnd, {{S::Released, QPoint(10, 10)}, {S::Released, QPoint(70, 90)}});
  // The location is the midpoint and the number the distance. (10,10) and (40,50) give (25,30) and
  // the root of 30² + 40², 50; with the second finger at (70,90) it is (40,50) and the root of 60²
  // + 80², 100.
  EXPECT_EQ(GestureEventsText(FProbe->Gestures), "zoom+ (25,30) 50; zoom (40,50) 100; zoom- (40,50) 100; ");
  // Two fingers must not also leave a click behind.
  EXPECT_TRUE(FProbe->Presses.empty());

  FProbe->Gestures.clear();
  send(QEvent::TouchBegin, {{S::Pressed, QPoint(5, 6)}});
  // The finger lifts one pixel away from where it went down and still counts as a tap, although
  // panning with one finger is enabled.
  send(QEvent::TouchEnd, {{S::Released, QPoint(6, 6)}});
  EXPECT_TRUE(FProbe->Gestures.empty());
  ASSERT_EQ(FProbe->Presses.size(), 1u) << "a tap is a left click";
  EXPECT_EQ(FProbe->Presses[0].first, mbLeft);
  EXPECT_EQ(FProbe->Releases, 1);
}

// A touchpad pinch: a nominal distance scaled by the pinch; a pan moves the
// location by its deltas. Without igZoom the pinch is left to the widget.
TEST_F(ControlsInputTest, TouchpadGesturesBecomeZoomAndPan) {
  FProbe->Touch()->SetInteractiveGestures(TInteractiveGestures{igZoom, igPan});
  FForm->Show();
  QPointingDevice pad("kyx pad", 4713, QInputDevice::DeviceType::TouchPad, QPointingDevice::PointerType::Finger,
                      QInputDevice::Capability::Position, 2, 0);
  // The position stays at (30,20) in every call, so a location that changes in the result can only
  // come from the deltas.
  auto send = [&](Qt::NativeGestureType AType, double AValue, QPointF ADelta = QPointF()) {
    const QPointF local(30, 20);
    QNativeGestureEvent event(AType, &pad, 2, local, local, Widget()->mapToGlobal(local), AValue, ADelta);
    event.setAccepted(false);
    QApplication::sendEvent(Widget(), &event);
    return event.isAccepted();
  };
  send(Qt::BeginNativeGesture, 0);
  // Each value is a relative change of the distance so far: 10000 x 1.1 = 11000, then 11000 x 0.5
  // = 5500.
  send(Qt::ZoomNativeGesture, 0.1);
  send(Qt::ZoomNativeGesture, -0.5);
  send(Qt::EndNativeGesture, 0);
  send(Qt::BeginNativeGesture, 0);
  // Each pan adds its delta to the last location: (30,20), (35,18), (40,16).
  send(Qt::PanNativeGesture, 0, QPointF(5, -2));
  send(Qt::PanNativeGesture, 0, QPointF(5, -2));
  send(Qt::EndNativeGesture, 0);
  // The begin event is the same for both kinds, so the opening "zoom+" or "pan+" can only come
  // with the first zoom or pan that follows it.
  EXPECT_EQ(GestureEventsText(FProbe->Gestures),
            "zoom+ (30,20) 10000; zoom (30,20) 11000; zoom (30,20) 5500; zoom- (30,20) 5500; "
            "pan+ (30,20); pan (35,18); pan (40,16); pan- (40,16); ");
  FProbe->Gestures.clear();
  FProbe->Touch()->SetInteractiveGestures(TInteractiveGestures{igPan});
  // Not accepted, so the pinch remains for the widget, and no gesture is recorded.
  EXPECT_FALSE(send(Qt::ZoomNativeGesture, 0.1));
  EXPECT_TRUE(FProbe->Gestures.empty());
}

// The Qt-free test input reaches the control through its widget's own
// translation.
TEST_F(ControlsInputTest, TestInputGoesThroughTheWidget) {
  FForm->Show();
  // Only Ctrl is passed, yet the probe sees ssLeft too: the helper adds the pressed button to the
  // state.
  QtTestMousePress(*FProbe, mbLeft, TShiftState{ssCtrl}, TPoint{5, 5});
  QtTestMouseMove(*FProbe, TShiftState{ssLeft, ssCtrl}, TPoint{9, 5});
  QtTestMouseRelease(*FProbe, mbLeft, TShiftState{ssCtrl}, TPoint{9, 5});
  // Plays the whole sequence of press, release, press, double click and release. That gives three
  // presses and two releases, which together with the left button's release makes three.
  QtTestMouseDoubleClick(*FProbe, mbRight, {}, TPoint{9, 5});
  QtTestMouseWheel(*FProbe, TShiftState{ssShift}, -120, TPoint{9, 5});
  QtTestKeyRelease(*FProbe, VK_ESCAPE, {});
  using P = std::pair<TMouseButton, TShiftState>;
  EXPECT_EQ(FProbe->Presses, (std::vector<P>{{mbLeft, TShiftState{ssLeft, ssCtrl}},
                                             {mbRight, TShiftState{ssRight}},
                                             {mbRight, TShiftState{ssRight}},
                                             {mbRight, TShiftState{ssRight, ssDouble}}}));
  EXPECT_EQ(FProbe->Moves, (std::vector<TShiftState>{TShiftState{ssLeft, ssCtrl}}));
  EXPECT_EQ(FProbe->Releases, 3);
  using W = std::pair<int32_t, TShiftState>;
  EXPECT_EQ(FProbe->Wheels, (std::vector<W>{{-120, TShiftState{ssShift}}}));
  using K = std::pair<uint16_t, TShiftState>;
  EXPECT_EQ(FProbe->KeyUps, (std::vector<K>{{VK_ESCAPE, TShiftState{}}}));
  // Presses are refused by an exception, while the release of a key above goes through.
  EXPECT_THROW(QtTestKeyPress(*FProbe, VK_F1, {}), ENotSupportedException);
}

}  // namespace kyx::test::controls_input_test
