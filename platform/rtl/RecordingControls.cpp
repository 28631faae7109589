/*
 * Stands in for a window system: windows store what the control layer sets, and input helpers
 * build native-style messages and hand them to the control through Deliver. The service holds the
 * state that the windows share, namely the list of live windows, the focused one and the paint
 * canvas. Painting takes two steps: Invalidate marks a window, then Update or ProcessMessages
 * paints it if a canvas is set. Windows add themselves to the service's list when constructed and
 * leave it when destroyed, and the service checks that list before it uses a window pointer.
 */
#include "platform/rtl/RecordingControls.h"

#include <algorithm>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/Forms.h"

namespace kyx {

namespace {

// Mouse messages carry these flags in WParam, key messages in LParam. Shift states without a flag
// here are dropped.
intptr_t RecordingKeys(TShiftState AShift) {
  intptr_t keys = 0;
  if (AShift.Contains(ssShift)) keys |= MK_SHIFT;
  if (AShift.Contains(ssCtrl)) keys |= MK_CONTROL;
  if (AShift.Contains(ssAlt)) keys |= MK_ALT;
  if (AShift.Contains(ssLeft)) keys |= MK_LBUTTON;
  if (AShift.Contains(ssRight)) keys |= MK_RBUTTON;
  if (AShift.Contains(ssMiddle)) keys |= MK_MBUTTON;
  return keys;
}

TShiftStateItem RecordingButtonShift(TMouseButton AButton) {
  switch (AButton) {
    case mbRight: return ssRight;
    case mbMiddle: return ssMiddle;
    default: return ssLeft;
  }
}

}  // namespace

// --- TRecordingControlWindow ---------------------------------------------------

TRecordingControlWindow::TRecordingControlWindow(TRecordingControlService& AService, TWinControl& AControl,
                                                 const TCreateParams& AParams, TRecordingControlWindow* AParent)
    : FService(AService),
      FControl(AControl),
      FParams(AParams),
      FParent(AParent),
      FBounds(kyx::Bounds(AParams.X, AParams.Y, AParams.Width, AParams.Height)),
      FText(AParams.Caption) {
  FService.FWindows.push_back(this);
}

// Clears the pointers that other windows and the service hold to this one. A focused window goes
// without WM_KILLFOCUS, and its children become windows without a parent.
TRecordingControlWindow::~TRecordingControlWindow() {
  auto& windows = FService.FWindows;
  windows.erase(std::remove(windows.begin(), windows.end(), this), windows.end());
  for (TRecordingControlWindow* other : windows)
    if (other->FParent == this) other->FParent = nullptr;
  if (FService.FFocused == this) FService.FFocused = nullptr;
}

// Only stores the bounds; unlike UserResize, it does not call back into the control.
void TRecordingControlWindow::BoundsSet(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  FBounds = kyx::Bounds(ALeft, ATop, AWidth, AHeight);
}

void TRecordingControlWindow::VisibleSet(bool AValue) { FVisible = AValue; }

void TRecordingControlWindow::FontSet(const TFont& /*AFont*/) {}

void TRecordingControlWindow::CursorSet(TCursor AValue) {
  FCursor = AValue;
  FCursorLog.push_back(AValue);
}

void TRecordingControlWindow::HintSet(const std::string& AHint, bool AShow) {
  FHint = AHint;
  FHintShown = AShow;
}

// nullptr, or a window of another backend, leaves this window without a parent, so its bounds then
// count as screen coordinates.
void TRecordingControlWindow::ParentSet(IControlWindow* AParent) {
  FParent = dynamic_cast<TRecordingControlWindow*>(AParent);
}

void TRecordingControlWindow::FocusSet() {
  TRecordingControlWindow* previous = FService.FFocused;
  if (previous == this) return;
  // Set before any message goes out, so a WM_KILLFOCUS handler already sees the new owner, and the
  // later check can tell when a handler has moved the focus again.
  FService.FFocused = this;
  if (previous != nullptr) {
    TMessage kill{WM_KILLFOCUS, 0, 0, 0};
    previous->Deliver(kill);
  }
  // The window system activates the form of the window that takes the focus.
  if (TCustomForm* form = GetParentForm(&FControl); form != nullptr && !form->Active()) {
    // The old form is deactivated before the new one is activated, so handlers see the two changes
    // in that order.
    if (TCustomForm* active = Screen()->ActiveForm(); active != nullptr && active != form) active->ActiveChanged(false);
    form->ActiveChanged(true);
  }
  if (FService.FFocused != this) return;  // a handler moved the focus on
  TMessage set{WM_SETFOCUS, 0, 0, 0};
  Deliver(set);
}

bool TRecordingControlWindow::Focused() const { return FService.FFocused == this; }

// Repeated calls merge into one paint: three Invalidates and one Update with a canvas set give an
// invalidate count of 3 and a paint count of 1.
void TRecordingControlWindow::Invalidate() {
  ++FInvalidateCount;
  FPaintPending = true;
}

// Without a canvas the mark stays, so the paint is made up by a later Update or ProcessMessages
// once a canvas is set.
void TRecordingControlWindow::Update() {
  ++FUpdateCount;
  if (FPaintPending && FService.FPaintCanvas != nullptr) PaintNow(*FService.FPaintCanvas);
}

// Adds up the offsets along the parent chain, each window's bounds being relative to its parent.
// For a window at (10, 20) in a parent at (100, 50), the point (5, 5) becomes (115, 75).
TPoint TRecordingControlWindow::ClientToScreen(TPoint APoint) const {
  for (const TRecordingControlWindow* w = this; w != nullptr; w = w->FParent) {
    APoint.X += w->FBounds.Left;
    APoint.Y += w->FBounds.Top;
  }
  return APoint;
}

TPoint TRecordingControlWindow::ScreenToClient(TPoint APoint) const {
  const TPoint origin = ClientToScreen(TPoint{});
  return TPoint{APoint.X - origin.X, APoint.Y - origin.Y};
}

void TRecordingControlWindow::DefWindowProc(TMessage& /*AMessage*/) {}

void TRecordingControlWindow::CountsReset() {
  FInvalidateCount = 0;
  FUpdateCount = 0;
  FPaintCount = 0;
  FCursorLog.clear();
}

// The mark is cleared before delivery, so an Invalidate made while painting stays pending for the
// next paint instead of being lost.
void TRecordingControlWindow::PaintNow(TCanvas& ACanvas) {
  ++FPaintCount;
  FPaintPending = false;
  TMessage message{WM_PAINT, reinterpret_cast<intptr_t>(&ACanvas), 0, 0};
  Deliver(message);
}

bool TRecordingControlWindow::Deliver(TMessage& AMessage) { return FControl.WindowMessage(AMessage); }

// The flags include the button just pressed, as in a native press message. ADouble only selects
// the message; the first press of the pair has to be sent separately.
void TRecordingControlWindow::MouseDown(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY,
                                        bool ADouble) {
  AShift.Include(RecordingButtonShift(AButton));
  uint32_t msg;
  switch (AButton) {
    case mbRight: msg = ADouble ? WM_RBUTTONDBLCLK : WM_RBUTTONDOWN; break;
    case mbMiddle: msg = ADouble ? WM_MBUTTONDBLCLK : WM_MBUTTONDOWN; break;
    default: msg = ADouble ? WM_LBUTTONDBLCLK : WM_LBUTTONDOWN; break;
  }
  TMessage message{msg, RecordingKeys(AShift), MakeLParam(AX, AY), 0};
  Deliver(message);
}

// The released button is taken out of the flags even if the caller passed it as held, which Touch
// does.
void TRecordingControlWindow::MouseUp(TMouseButton AButton, TShiftState AShift, int32_t AX, int32_t AY) {
  AShift.Exclude(RecordingButtonShift(AButton));
  uint32_t msg;
  switch (AButton) {
    case mbRight: msg = WM_RBUTTONUP; break;
    case mbMiddle: msg = WM_MBUTTONUP; break;
    default: msg = WM_LBUTTONUP; break;
  }
  TMessage message{msg, RecordingKeys(AShift), MakeLParam(AX, AY), 0};
  Deliver(message);
}

void TRecordingControlWindow::MouseMove(TShiftState AShift, int32_t AX, int32_t AY) {
  TMessage message{WM_MOUSEMOVE, RecordingKeys(AShift), MakeLParam(AX, AY), 0};
  Deliver(message);
}

// The flags and the delta share one value, 16 bits each, hence the clamp: 40000 is sent as 32767,
// where plain truncation would turn it into -25536. The position goes out in screen coordinates,
// unlike in the other mouse messages.
void TRecordingControlWindow::MouseWheel(TShiftState AShift, int32_t ADelta, int32_t AX, int32_t AY) {
  const int32_t delta = std::clamp(ADelta, -32768, 32767);
  TMessage message{WM_MOUSEWHEEL, MakeLParam(static_cast<int32_t>(RecordingKeys(AShift)), delta),
                   PointToLParam(ClientToScreen(TPoint{AX, AY})), 0};
  Deliver(message);
}

void TRecordingControlWindow::KeyDown(uint16_t AKey, TShiftState AShift) {
  TMessage message{WM_KEYDOWN, AKey, RecordingKeys(AShift), 0};
  Deliver(message);
}

void TRecordingControlWindow::KeyUp(uint16_t AKey, TShiftState AShift) {
  TMessage message{WM_KEYUP, AKey, RecordingKeys(AShift), 0};
  Deliver(message);
}

// The message carries a pointer to the caller's structure, valid only during delivery. Result
// starts at 0, so an event that nobody answers counts as not handled.
bool TRecordingControlWindow::Gesture(const TGestureEventInfo& AEventInfo) {
  TMessage message{CM_GESTURE, 0, reinterpret_cast<intptr_t>(&AEventInfo), 0};
  Deliver(message);
  return message.Result != 0;
}

// Takes one of two paths: plain mouse messages when the control asks for no interactive gestures
// or lacks csGestures, otherwise the recogniser. A call without points does nothing, so the end of
// a touch must still name a finger for the button to be released. FGestures lasts as long as the
// window, so successive phases reach the same recogniser.
void TRecordingControlWindow::Touch(TTouchPhase APhase, const std::vector<TTouchPoint>& APoints) {
  if (APoints.empty()) return;
  const TPoint first = APoints.front().Position;
  if (FControl.Touch()->InteractiveGestures().Empty() || !FControl.ControlStyle().Contains(csGestures)) {
    // Plain touch: the first finger as the left button.
    if (APhase == tpBegin) MouseDown(mbLeft, {}, first.X, first.Y);
    if (APhase == tpUpdate) MouseMove(TShiftState{ssLeft}, first.X, first.Y);
    if (APhase == tpEnd || APhase == tpCancel) MouseUp(mbLeft, TShiftState{ssLeft}, first.X, first.Y);
    return;
  }
  std::vector<TGestureEventInfo> events;
  const bool tap = FGestures.Touch(APhase, APoints, *FControl.Touch(), events);
  // Gestures go out before the click of a tap, and the click's press and release share one
  // position.
  for (const TGestureEventInfo& info : events) Gesture(info);
  if (tap) {
    MouseDown(mbLeft, {}, first.X, first.Y);
    MouseUp(mbLeft, TShiftState{ssLeft}, first.X, first.Y);
  }
}

// The stored bounds change first, so a handler that asks the window for its size during the
// notification gets the new one. The position stays.
void TRecordingControlWindow::UserResize(int32_t AWidth, int32_t AHeight) {
  FBounds = kyx::Bounds(FBounds.Left, FBounds.Top, AWidth, AHeight);
  FControl.WindowBoundsChanged(FBounds.Left, FBounds.Top, AWidth, AHeight);
}

// --- TRecordingControlService ----------------------------------------------------

TRecordingControlService::TRecordingControlService() = default;

TRecordingControlService::~TRecordingControlService() {
  for (TRecordingControlWindow* window : FWindows) window->FParent = nullptr;
}

// The list check also rejects a window that belongs to another recording service.
TRecordingControlWindow* TRecordingControlService::WindowOf(const TWinControl* AControl) const {
  if (AControl == nullptr) return nullptr;
  auto* window = dynamic_cast<TRecordingControlWindow*>(AControl->WindowGet());
  if (window == nullptr || std::find(FWindows.begin(), FWindows.end(), window) == FWindows.end()) return nullptr;
  return window;
}

// The caller owns the window; FWindows holds only plain pointers, which the window's constructor
// adds and its destructor removes.
std::unique_ptr<IControlWindow> TRecordingControlService::WindowCreate(TWinControl& AControl,
                                                                       const TCreateParams& AParams,
                                                                       IControlWindow* AParent) {
  return std::make_unique<TRecordingControlWindow>(*this, AControl, AParams,
                                                   dynamic_cast<TRecordingControlWindow*>(AParent));
}

// A metric not listed here gives 0, and an ADpi of 0 or less gives the unscaled value. At 192 dpi
// the scroll bar is 17 * 192 / 96 = 34.
int32_t TRecordingControlService::SystemMetric(TSystemMetric AIndex, int32_t ADpi) {
  int32_t value = 0;
  switch (AIndex) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL: value = 17; break;
    case SM_CXBORDER:
    case SM_CYBORDER: value = 1; break;
    case SM_CXEDGE:
    case SM_CYEDGE: value = 2; break;
  }
  return ADpi > 0 ? MulDiv(value, ADpi, 96) : value;
}

// Works on a copy of the list, because handlers may change FWindows during the loop. A window
// created by a paint is therefore not visited until the next call.
void TRecordingControlService::ProcessMessages() {
  if (FPaintCanvas == nullptr) return;
  // A paint may make or free windows: each is looked up again before it paints.
  const std::vector<TRecordingControlWindow*> windows = FWindows;
  for (TRecordingControlWindow* window : windows) {
    if (std::find(FWindows.begin(), FWindows.end(), window) == FWindows.end()) continue;
    if (window->FPaintPending) window->PaintNow(*FPaintCanvas);
  }
}

IRef<TRecordingControlService> RecordingControlServiceGet() {
  return ControlServiceSlot.Get().As<TRecordingControlService>();
}

}  // namespace kyx
