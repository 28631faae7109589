#pragma once
// The Qt side of the control core: native windows of controls as QWidgets,
// the table of widget makers by window class name, and the control service
// that the Qt application installs.
//
// A TQtWindow owns one QWidget and watches its events: input (mouse, wheel,
// keys, focus) becomes WM_* messages that go through the control's
// WindowProc, and the widget's own handling of the event runs inside the
// control's DefaultHandler, so code after an inherited WndProc call sees
// its effects; a message that the chain swallows never reaches the widget.
// Characters typed with Alt held go as WM_SYSCHAR; a plain printable one
// that the focused widget leaves is offered to the form's controls
// (CM_DIALOGCHAR). A character a control takes there is eaten.
// Touch becomes pointer messages (promoted to left-button mouse messages
// when they reach DefaultHandler). A control whose touch manager asks for
// gestures (and whose style holds csGestures) gets the touch as gestures
// instead (TGestureRecognizer, CM_GESTURE); a touch that made no gesture
// arrives as a left click. Touchpad pinches and pans (native gestures)
// become zoom and pan gestures as well: a pinch reports a nominal finger
// distance of CQtNativeZoomDistance pixels at its start, scaled by the
// pinch since, so that the ratio of two distances is the pinch's own.
// The mouse is tracked without a button held (WM_MOUSEMOVE). The second
// press of a double click arrives twice, as the press Qt reports and then
// as WM_xBUTTONDBLCLK (ssDouble in the press's shift state). A wheel event
// carries Qt's angle delta (120 a notch; finer wheels and touchpads send
// parts of it, which add up); events without a delta (the start and end of
// a touchpad scroll) are left to the widget. A control with csOpaque in
// its style paints every pixel itself: its widget has WA_OpaquePaintEvent
// (set when the window is made) and no background is filled under it.
// Moves and resizes that the
// program did not make (the user resizing a form) update the control's
// bounds. A paint event becomes WM_PAINT with a canvas on the widget (WParam);
// the widget paints itself afterwards only when the message reached
// DefaultHandler, so a control that paints itself and does not pass
// WM_PAINT on replaces the widget's own painting.
//
// The standard controls register their widgets by window class name:
//
//   QtWindowClassRegister("BUTTON", [](TWinControl& c, const TCreateParams& p, QWidget* parent) {
//     return std::make_unique<TQtButtonWindow>(c, p, parent);   // derives from TQtWindow
//   });
//
// The class "" (and any class nobody registered, for self-painted
// controls and forms) gets a plain QWidget.

#include <functional>
#include <memory>
#include <string>

#include "platform/rtl/Controls.h"
#include "platform/rtl/Gestures.h"
#include "platform/rtl/Interfaces.h"

class QWidget;
class QEvent;
class QObject;

namespace kyx {

class TQtWindowEvents;

// The finger distance a touchpad pinch starts from (see above).
constexpr int32_t CQtNativeZoomDistance = 10000;

// One control's widget. Derived windows make their own widget and pass it
// here; the widget is deleted with the window (after the children's windows
// let go of theirs).
class TQtWindow : public IControlWindow {
public:
  // Takes AWidget (made as a child of the parent's widget, or top-level)
  // and starts watching its events.
  TQtWindow(TWinControl& AControl, QWidget* AWidget);
  ~TQtWindow() override;
  TQtWindow(const TQtWindow&) = delete;
  TQtWindow& operator=(const TQtWindow&) = delete;

  QWidget* Widget() const { return FWidget; }
  TWinControl& Control() const { return FControl; }

  void BoundsSet(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) override;
  void VisibleSet(bool AValue) override;
  bool Visible() const override;
  void EnabledSet(bool AValue) override;
  void TextSet(const std::string& AValue) override;
  void FontSet(const TFont& AFont) override;
  void ColorSet(TColor AValue) override;
  void CursorSet(TCursor AValue) override;
  void HintSet(const std::string& AHint, bool AShow) override;
  void ParentSet(IControlWindow* AParent) override;
  void FocusSet() override;
  bool Focused() const override;
  void Invalidate() override;
  void Update() override;
  void BringToFront() override;
  void SendToBack() override;
  TPoint ClientToScreen(TPoint APoint) const override;
  TPoint ScreenToClient(TPoint APoint) const override;
  TSize NaturalSize() const override;
  // For the message of an input event on its way (from DefaultHandler):
  // runs the widget's own handling of that event now, once (for WM_CHAR
  // with the character the handlers left). Nothing for other messages.
  void DefWindowProc(TMessage& AMessage) override;

  // A derived window's hook for an event of its widget before the generic
  // handling; true ends the event's handling (eaten).
  virtual bool EventFilter(QEvent* AEvent);

  // The window of a widget made by this layer, nullptr for other widgets.
  static TQtWindow* Of(QWidget* AWidget);

protected:
  // Sends AMessage through the control's WindowProc; true when it reached
  // DefaultHandler (the event should go on to the widget).
  bool Deliver(TMessage& AMessage);
  // Deliver, with ANative (may be nullptr) as the event whose own handling
  // DefWindowProc runs when the message reaches DefaultHandler.
  bool DeliverNative(TMessage& AMessage, QEvent* ANative);

private:
  friend class TQtWindowEvents;
  bool Event(QObject* AWatched, QEvent* AEvent);
  // Touch of a control that asks for gestures; a native gesture event.
  bool GestureTouch(QEvent* AEvent);
  bool GestureNative(QEvent* AEvent);
  // Delivers one gesture event; true when the control handled it.
  bool GestureDeliver(const TGestureEventInfo& AInfo);
  bool GesturesWanted() const;

  TWinControl& FControl;
  QWidget* FWidget;
  std::unique_ptr<TQtWindowEvents> FEvents;
  // Set while the program sets the bounds, so that the widget's own move
  // and resize events are not reported back as changes.
  bool FSettingBounds = false;
  // Events of the widget being handled; the widget is deleted later when
  // its window goes inside one of them.
  int32_t FInEvent = 0;
  // Cleared when the window goes, which a message handler may cause while
  // an event of the widget is being handled.
  std::shared_ptr<bool> FAlive = std::make_shared<bool>(true);
  struct TPendingEvent {
    const TMessage* Message;
    QEvent* Event;
    bool Done;
  };
  TPendingEvent* FPending = nullptr;
  TGestureRecognizer FGestures;
  // The touchpad gesture under way (sgiNoGesture: none), its location and
  // its nominal finger distance.
  TGestureID FNativeGesture = sgiNoGesture;
  double FNativeX = 0;
  double FNativeY = 0;
  double FNativeDistance = 0;
};

using TQtWindowMaker =
    std::function<std::unique_ptr<IControlWindow>(TWinControl& AControl, const TCreateParams& AParams, QWidget* AParent)>;

// Registers the maker of a window class (a later registration of the same
// name replaces the earlier one).
void QtWindowClassRegister(const std::string& AClassName, TQtWindowMaker AMaker);

// The widget of a control's window; nullptr when the window does not exist.
QWidget* QtWidgetOf(const TWinControl* AControl);

// The control service on Qt widgets; the Qt application installs it.
class TQtControlService : public TInterfacedObject, public IControlService {
public:
  std::unique_ptr<IControlWindow> WindowCreate(TWinControl& AControl, const TCreateParams& AParams,
                                               IControlWindow* AParent) override;
  int32_t SystemMetric(TSystemMetric AIndex, int32_t ADpi) override;
  TPoint CursorPos() override;
  void ScreenCursorSet(TCursor AValue) override;
  void ProcessMessages() override;
};

}  // namespace kyx
