/*
 * Connects Qt widgets to controls that work with Windows messages. An event filter hands a
 * widget's events to TQtWindow::Event, which turns input, focus and paint into messages for the
 * control. When an input or focus message reaches default handling, DefWindowProc runs the
 * widget's own handling from inside the delivery, with FPending linking message and event.
 * Handlers may destroy the window, so code after a delivery checks a shared alive flag before it
 * touches members. The service at the end creates windows by class name and answers metric, cursor
 * and event loop calls.
 */
#include "platform/qt/QtControls.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QStyle>
#include <QTouchEvent>
#include <QVariant>
#include <QWheelEvent>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtForms.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Forms.h"

namespace kyx {

namespace {

// The dynamic property that leads from a widget back to its TQtWindow; set in the constructor,
// cleared in the destructor.
constexpr const char* CQtWindowProperty = "kyxControlWindow";

std::map<std::string, TQtWindowMaker>& QtWindowMakers() {
  // Created on first use, so registration does not depend on the order in which static objects are
  // initialized.
  static std::map<std::string, TQtWindowMaker> makers;
  return makers;
}

QColor QtControlsColor(TColor AColor) {
  const int32_t rgb = ColorToRGB(AColor);
  // Red is in the lowest byte: 0xFF8000 gives red 0, green 128 and blue 255.
  return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF);
}

// CursorSet and ScreenCursorSet deal with crDefault before they call this; a value not listed
// becomes the arrow.
Qt::CursorShape QtControlsCursorShape(TCursor ACursor) {
  switch (ACursor) {
    case crNone: return Qt::BlankCursor;
    case crArrow: return Qt::ArrowCursor;
    case crDrag: return Qt::DragMoveCursor;
    case crCross: return Qt::CrossCursor;
    case crIBeam: return Qt::IBeamCursor;
    case crSizeNESW: return Qt::SizeBDiagCursor;
    case crSizeNS: return Qt::SizeVerCursor;
    case crSizeNWSE: return Qt::SizeFDiagCursor;
    case crSizeWE: return Qt::SizeHorCursor;
    case crUpArrow: return Qt::UpArrowCursor;
    case crHourGlass: return Qt::WaitCursor;
    case crNo: return Qt::ForbiddenCursor;
    case crAppStart: return Qt::BusyCursor;
    case crHelp: return Qt::WhatsThisCursor;
    case crHandPoint: return Qt::PointingHandCursor;
    case crSizeAll: return Qt::SizeAllCursor;
    default: return Qt::ArrowCursor;
  }
}

intptr_t QtControlsModifierKeys(Qt::KeyboardModifiers AModifiers) {
  intptr_t keys = 0;
  if (AModifiers & Qt::ShiftModifier) keys |= MK_SHIFT;
  if (AModifiers & Qt::ControlModifier) keys |= MK_CONTROL;
  if (AModifiers & Qt::AltModifier) keys |= MK_ALT;
  return keys;
}

// Qt's buttons() describes the state after the event, so the release of the left button comes
// without MK_LBUTTON.
intptr_t QtControlsMouseKeys(Qt::MouseButtons AButtons, Qt::KeyboardModifiers AModifiers) {
  intptr_t keys = QtControlsModifierKeys(AModifiers);
  if (AButtons & Qt::LeftButton) keys |= MK_LBUTTON;
  if (AButtons & Qt::RightButton) keys |= MK_RBUTTON;
  if (AButtons & Qt::MiddleButton) keys |= MK_MBUTTON;
  return keys;
}

// The virtual key code of a Qt key; 0 for keys without one.
uint16_t QtControlsVirtualKey(int AKey) {
  // For letters and digits the Qt key and the virtual key code are the same number, e.g. 0x41 for
  // A. The function keys are an offset: F5 becomes VK_F1 + 4.
  if ((AKey >= Qt::Key_A && AKey <= Qt::Key_Z) || (AKey >= Qt::Key_0 && AKey <= Qt::Key_9))
    return static_cast<uint16_t>(AKey);
  if (AKey >= Qt::Key_F1 && AKey <= Qt::Key_F24) return static_cast<uint16_t>(VK_F1 + (AKey - Qt::Key_F1));
  switch (AKey) {
    case Qt::Key_Backspace: return VK_BACK;
    case Qt::Key_Tab:
    // Qt reports Shift+Tab as a key of its own; the Shift remains visible in the modifiers.
    case Qt::Key_Backtab: return VK_TAB;
    case Qt::Key_Return:
    case Qt::Key_Enter: return VK_RETURN;
    case Qt::Key_Shift: return VK_SHIFT;
    case Qt::Key_Control: return VK_CONTROL;
    case Qt::Key_Alt: return VK_MENU;
    case Qt::Key_Escape: return VK_ESCAPE;
    case Qt::Key_Space: return VK_SPACE;
    case Qt::Key_PageUp: return VK_PRIOR;
    case Qt::Key_PageDown: return VK_NEXT;
    case Qt::Key_End: return VK_END;
    case Qt::Key_Home: return VK_HOME;
    case Qt::Key_Left: return VK_LEFT;
    case Qt::Key_Up: return VK_UP;
    case Qt::Key_Right: return VK_RIGHT;
    case Qt::Key_Down: return VK_DOWN;
    case Qt::Key_Insert: return VK_INSERT;
    case Qt::Key_Delete: return VK_DELETE;
    case Qt::Key_Comma: return VK_OEM_COMMA;
    case Qt::Key_Period: return VK_OEM_PERIOD;
    default: return 0;
  }
}

intptr_t QtControlsPointLParam(const QPointF& APoint) {
  // Rounds to the nearest pixel: (10.6, 20.4) becomes (11, 20).
  const QPoint p = APoint.toPoint();
  return MakeLParam(p.x(), p.y());
}

}  // namespace

// Watches one widget's events for its window.
class TQtWindowEvents : public QObject {
public:
  // The window owns this filter and takes it off the widget in its destructor, so the reference
  // stays valid while events arrive.
  explicit TQtWindowEvents(TQtWindow& AWindow) : FWindow(AWindow) {}
  bool eventFilter(QObject* AWatched, QEvent* AEvent) override { return FWindow.Event(AWatched, AEvent); }

private:
  TQtWindow& FWindow;
};

// --- TQtWindow ---------------------------------------------------------------

TQtWindow::TQtWindow(TWinControl& AControl, QWidget* AWidget)
    : FControl(AControl), FWidget(AWidget), FEvents(std::make_unique<TQtWindowEvents>(*this)) {
  // The pointer is stored as a TQtWindow*, the type that Of casts back to. A pointer to a derived
  // class with several bases could have another address.
  FWidget->setProperty(CQtWindowProperty, QVariant::fromValue(static_cast<void*>(this)));
  // Without this attribute Qt would offer touches as mouse events only, and the touch cases of
  // Event would not run.
  FWidget->setAttribute(Qt::WA_AcceptTouchEvents);
  // Lets moves without a pressed button arrive, which WM_MOUSEMOVE needs.
  FWidget->setMouseTracking(true);
  // Qt then no longer clears the background before a paint, so such a control must fill its whole
  // area.
  if (AControl.ControlStyle().Contains(csOpaque)) FWidget->setAttribute(Qt::WA_OpaquePaintEvent);
  FWidget->installEventFilter(FEvents.get());
}

// Clears the alive flag first, for the callers further up the stack that hold a copy of it. The
// widget may already be gone, for instance deleted with its parent widget, and then nothing
// remains to be done. The filter comes off before the widget is hidden or deleted, so that the
// events this causes do not reach a window under destruction.
TQtWindow::~TQtWindow() {
  *FAlive = false;
  QPointer<QWidget> widget = FWidget;
  if (widget.isNull()) return;
  widget->removeEventFilter(FEvents.get());
  widget->setProperty(CQtWindowProperty, QVariant());
  if (FInEvent > 0) {
    // The event that made the control let go of its window is still being
    // handled by the widget.
    widget->hide();
    widget->deleteLater();
  } else {
    delete widget.data();
  }
}

// Null for a widget that has no TQtWindow, or whose window has been destroyed.
TQtWindow* TQtWindow::Of(QWidget* AWidget) {
  if (AWidget == nullptr) return nullptr;
  const QVariant value = AWidget->property(CQtWindowProperty);
  return value.isValid() ? static_cast<TQtWindow*>(value.value<void*>()) : nullptr;
}

void TQtWindow::BoundsSet(int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
  // setGeometry can send Move and Resize before it returns. The flag stops Event from reporting
  // them to the control, which asked for these bounds; it is reset on an exception too, or later
  // moves by the user would go unreported.
  FSettingBounds = true;
  try {
    FWidget->setGeometry(ALeft, ATop, AWidth, AHeight);
  } catch (...) {
    FSettingBounds = false;
    throw;
  }
  FSettingBounds = false;
}

void TQtWindow::VisibleSet(bool AValue) { FWidget->setVisible(AValue); }
bool TQtWindow::Visible() const { return FWidget->isVisible(); }
void TQtWindow::EnabledSet(bool AValue) { FWidget->setEnabled(AValue); }
void TQtWindow::TextSet(const std::string& AValue) { FWidget->setWindowTitle(QString::fromStdString(AValue)); }

void TQtWindow::FontSet(const TFont& AFont) {
  FWidget->setFont(QtFontMake(AFont.Data()));
  QPalette palette = FWidget->palette();
  const QColor color = QtControlsColor(AFont.Color());
  // Which of the three roles colours the text depends on the kind of widget, so the font's colour
  // goes into each of them.
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::Text, color);
  palette.setColor(QPalette::ButtonText, color);
  FWidget->setPalette(palette);
}

void TQtWindow::ColorSet(TColor AValue) {
  // A control with csParentBackground leaves its background unfilled, so
  // that its parent's shows through (a transparent label).
  if (FControl.ControlStyle().Contains(csParentBackground)) {
    FWidget->setAutoFillBackground(false);
    FWidget->update();
    return;
  }
  // These two values name no colour to paint with, so palette and fill stay as they are.
  if (AValue == clDefault || AValue == clNone) return;
  QPalette palette = FWidget->palette();
  palette.setColor(QPalette::Window, QtControlsColor(AValue));
  FWidget->setPalette(palette);
  FWidget->setAutoFillBackground(true);
}

void TQtWindow::CursorSet(TCursor AValue) {
  // Without a cursor of its own the widget shows its parent's.
  if (AValue == crDefault)
    FWidget->unsetCursor();
  else
    FWidget->setCursor(QtControlsCursorShape(AValue));
}

void TQtWindow::HintSet(const std::string& AHint, bool AShow) {
  FWidget->setToolTip(AShow ? QString::fromStdString(AHint) : QString());
}

void TQtWindow::ParentSet(IControlWindow* AParent) {
  auto* parent = dynamic_cast<TQtWindow*>(AParent);
  // Qt's setParent hides the widget and moves it, so bounds and visibility are saved here and
  // restored afterwards. A null parent, or one that is not a TQtWindow, makes the widget a
  // top-level window.
  const QRect geometry = FWidget->geometry();
  const bool visible = FWidget->isVisible();
  FSettingBounds = true;
  FWidget->setParent(parent ? parent->Widget() : nullptr);
  FWidget->setGeometry(geometry);
  FSettingBounds = false;
  FWidget->setVisible(visible);
}

void TQtWindow::FocusSet() {
  QWidget* window = FWidget->window();
  // In an inactive window setFocus only notes the widget for later, so a visible window is
  // activated first.
  if (window->isVisible() && !window->isActiveWindow()) window->activateWindow();
  FWidget->setFocus(Qt::OtherFocusReason);
}

bool TQtWindow::Focused() const { return FWidget->hasFocus(); }
void TQtWindow::Invalidate() { FWidget->update(); }
// repaint() paints before it returns, so the control's WM_PAINT runs inside this call; Invalidate
// only queues a paint, and Qt merges repeated requests.
void TQtWindow::Update() { FWidget->repaint(); }
void TQtWindow::BringToFront() { FWidget->raise(); }
void TQtWindow::SendToBack() { FWidget->lower(); }

TPoint TQtWindow::ClientToScreen(TPoint APoint) const {
  const QPoint p = FWidget->mapToGlobal(QPoint(APoint.X, APoint.Y));
  return TPoint{p.x(), p.y()};
}

TPoint TQtWindow::ScreenToClient(TPoint APoint) const {
  const QPoint p = FWidget->mapFromGlobal(QPoint(APoint.X, APoint.Y));
  return TPoint{p.x(), p.y()};
}

TSize TQtWindow::NaturalSize() const {
  // A plain QWidget without a layout has no hint and reports -1 by -1.
  const QSize size = FWidget->sizeHint();
  return TSize{size.width(), size.height()};
}

// Runs the widget's own handling of the event behind AMessage. It acts once for each delivery, and
// only for the message being delivered, recognized by its address; a copy, or a message that came
// from no event, does nothing here.
void TQtWindow::DefWindowProc(TMessage& AMessage) {
  TPendingEvent* pending = FPending;
  if (pending == nullptr || pending->Message != &AMessage || pending->Done) return;
  pending->Done = true;
  if (pending->Event == nullptr) return;
  // event() is protected in QWidget but public in QObject, hence the base pointer. The direct call
  // also passes by the event filter, so the event does not come back to Event.
  QObject* widget = FWidget;
  if (AMessage.Msg == WM_CHAR) {
    // The widget types the character the handlers left in the message.
    auto* original = static_cast<QKeyEvent*>(pending->Event);
    const QChar ch(static_cast<char16_t>(AMessage.WParam));
    // Differs when a handler changed the character, say from a to A, or when the key typed
    // several: for the text "ab" each WM_CHAR types its own letter through a new event. Acceptance
    // is copied back, because Event looks at the event Qt sent.
    if (original->text() != QString(ch)) {
      QKeyEvent typed(QEvent::KeyPress, original->key(), original->modifiers(), QString(ch));
      widget->event(&typed);
      if (typed.isAccepted()) pending->Event->accept();
      return;
    }
  }
  widget->event(pending->Event);
}

// Delivers a message with its Qt event open for DefWindowProc. ANative may be null: then default
// handling finds nothing to run. Deliveries can nest, so the outer entry is put back at the end,
// also on an exception; the entry lives on this stack frame and must not stay in FPending. If the
// window died meanwhile, FPending is gone too and is left alone.
bool TQtWindow::DeliverNative(TMessage& AMessage, QEvent* ANative) {
  TPendingEvent pending{&AMessage, ANative, false};
  TPendingEvent* outer = FPending;
  FPending = &pending;
  const std::shared_ptr<bool> alive = FAlive;
  bool reached;
  try {
    reached = Deliver(AMessage);
  } catch (...) {
    if (*alive) FPending = outer;
    throw;
  }
  if (*alive) FPending = outer;
  return reached;
}

// Hook for derived windows: returning true ends the event before a message is made of it.
bool TQtWindow::EventFilter(QEvent* /*AEvent*/) { return false; }

// Event takes false to mean that a handler consumed the message, so that default handling did not
// see it.
bool TQtWindow::Deliver(TMessage& AMessage) { return FControl.WindowMessage(AMessage); }

// Translates one event into messages. Returning true keeps the event from the widget, false lets
// the widget handle it in the usual way.
bool TQtWindow::Event(QObject* AWatched, QEvent* AEvent) {
  if (AWatched != FWidget) return false;
  // After a delivery the window may be gone: then the event ends there.
  const std::shared_ptr<bool> alive = FAlive;
  // Counts the events under way in FInEvent. While it is above 0 the destructor defers the
  // widget's deletion, because Qt is still using the widget. The count is a member, so it is
  // lowered only if the window still exists.
  struct TDepth {
    int32_t& Count;
    const std::shared_ptr<bool>& Alive;
    TDepth(int32_t& ACount, const std::shared_ptr<bool>& AAlive) : Count(ACount), Alive(AAlive) { ++Count; }
    ~TDepth() {
      if (*Alive) --Count;
    }
  } depth(FInEvent, alive);
  if (EventFilter(AEvent)) return true;
  if (!*alive) return true;
  // Input goes through the control's window procedure; the widget's own
  // handling runs inside it, when the message reaches DefaultHandler
  // (DefWindowProc below), so the event never reaches the widget otherwise.
  auto deliverInput = [&](TMessage& AMessage, QEvent* ANative) {
    const bool reached = DeliverNative(AMessage, ANative);
    // A consumed event is accepted, or Qt would offer it to the parent widget next. Otherwise the
    // widget's own handling has decided.
    if (*alive && !reached) AEvent->accept();
    return true;
  };
  switch (AEvent->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick: {
      auto* event = static_cast<QMouseEvent*>(AEvent);
      // True for a double click too, but the choices below test twice first.
      const bool press = AEvent->type() != QEvent::MouseButtonRelease;
      const bool twice = AEvent->type() == QEvent::MouseButtonDblClick;
      uint32_t msg;
      switch (event->button()) {
        case Qt::LeftButton: msg = twice ? WM_LBUTTONDBLCLK : press ? WM_LBUTTONDOWN : WM_LBUTTONUP; break;
        case Qt::RightButton: msg = twice ? WM_RBUTTONDBLCLK : press ? WM_RBUTTONDOWN : WM_RBUTTONUP; break;
        case Qt::MiddleButton: msg = twice ? WM_MBUTTONDBLCLK : press ? WM_MBUTTONDOWN : WM_MBUTTONUP; break;
        // Further buttons have no message here and go straight to the widget.
        default: return false;
      }
      TMessage message{msg, QtControlsMouseKeys(event->buttons(), event->modifiers()),
                       QtControlsPointLParam(event->position()), 0};
      return deliverInput(message, AEvent);
    }
    case QEvent::MouseMove: {
      auto* event = static_cast<QMouseEvent*>(AEvent);
      TMessage message{WM_MOUSEMOVE, QtControlsMouseKeys(event->buttons(), event->modifiers()),
                       QtControlsPointLParam(event->position()), 0};
      return deliverInput(message, AEvent);
    }
    case QEvent::Wheel: {
      auto* event = static_cast<QWheelEvent*>(AEvent);
      // Qt turns the wheel horizontal while Alt is held: that one is still
      // the wheel. A tilted (horizontal) wheel without Alt is not.
      const QPoint angle = event->angleDelta();
      const bool turned = angle.y() == 0 && event->modifiers().testFlag(Qt::AltModifier);
      // The delta has to fit the signed upper 16 bits of WParam. One usual wheel notch is 120;
      // with Shift held it goes out with MK_SHIFT in the lower half and 120 in the upper.
      const int32_t delta = std::clamp(turned ? angle.x() : angle.y(), -32768, 32767);
      if (delta == 0) return false;
      const intptr_t keys = QtControlsMouseKeys(event->buttons(), event->modifiers());
      // Unlike the button and move messages, this one carries screen coordinates, as on Windows.
      TMessage message{WM_MOUSEWHEEL, MakeLParam(static_cast<int32_t>(keys), delta),
                       QtControlsPointLParam(event->globalPosition()), 0};
      return deliverInput(message, AEvent);
    }
    case QEvent::KeyPress:
    case QEvent::KeyRelease: {
      auto* event = static_cast<QKeyEvent*>(AEvent);
      const bool press = AEvent->type() == QEvent::KeyPress;
      const intptr_t modifiers = QtControlsModifierKeys(event->modifiers());
      const uint16_t key = QtControlsVirtualKey(event->key());
      // Qt gives a release its text as well; dropping it sends the characters only once, on the
      // press.
      const QString text = press ? event->text() : QString();
      if (key == 0 && text.isEmpty()) return false;
      if (key != 0) {
        // A key that types characters is handled by the widget with its
        // characters (WM_CHAR), as the original platform does.
        TMessage message{press ? WM_KEYDOWN : WM_KEYUP, key, modifiers, 0};
        // Pressing A delivers WM_KEYDOWN without an event and then WM_CHAR with it, so the widget
        // handles the press once. Left has no text: WM_KEYDOWN carries the event and the loop
        // below does nothing.
        const bool reached = DeliverNative(message, text.isEmpty() ? AEvent : nullptr);
        if (!*alive) return true;
        // A consumed key down also swallows the characters it would have typed.
        if (!reached) {
          AEvent->accept();
          return true;
        }
      }
      // With Alt held the characters go as WM_SYSCHAR: the form's controls
      // may take them as accelerators, and a taken one is eaten. A plain
      // printable character that the focused widget leaves is offered to the
      // form's controls as well (CM_DIALOGCHAR), and eaten when taken.
      const Qt::KeyboardModifiers held = event->modifiers();
      const bool ctrl = held.testFlag(Qt::ControlModifier);
      // Ctrl with Alt can be AltGr, which types ordinary characters, so the pair counts as
      // WM_CHAR. The test of ctrl below still keeps those characters from the form.
      const bool alt = held.testFlag(Qt::AltModifier) && !ctrl;
      for (QChar ch : text) {
        TMessage message{alt ? WM_SYSCHAR : WM_CHAR, ch.unicode(), modifiers, 0};
        const bool reached = DeliverNative(message, AEvent);
        if (!*alive) return true;
        if (alt) {
          if (!reached) AEvent->accept();
          continue;
        }
        // The form gets its turn only if no handler consumed the character, the widget did not use
        // it, and the focus is still here after the delivery.
        if (!reached || AEvent->isAccepted() || ctrl || !ch.isPrint() || !FWidget->hasFocus()) continue;
        TCustomForm* form = GetParentForm(&FControl);
        if (form == nullptr || form->Perform(CM_DIALOGCHAR, ch.unicode(), modifiers) == 0) continue;
        AEvent->accept();
        // The form's handler can also have freed this window.
        if (!*alive) return true;
      }
      return true;
    }
    case QEvent::FocusIn: {
      TMessage message{WM_SETFOCUS, 0, 0, 0};
      // If a handler consumes the message, the widget does not see the change of focus; the same
      // holds for FocusOut.
      DeliverNative(message, AEvent);
      return true;
    }
    case QEvent::FocusOut: {
      TMessage message{WM_KILLFOCUS, 0, 0, 0};
      DeliverNative(message, AEvent);
      return true;
    }
    case QEvent::NativeGesture:
      return GestureNative(AEvent);
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
      if (GesturesWanted()) return GestureTouch(AEvent);
      auto* event = static_cast<QTouchEvent*>(AEvent);
      if (event->points().isEmpty()) return false;
      const QEventPoint& point = event->points().first();
      const intptr_t lparam = QtControlsPointLParam(point.globalPosition());
      // Only the lower 16 bits of the id are sent, and only the first finger is followed.
      const intptr_t wparam = point.id() & 0xFFFF;
      bool reached = true;
      if (AEvent->type() == QEvent::TouchBegin) {
        TMessage gesture{WM_GESTURENOTIFY, 0, lparam, 0};
        // If a handler takes either message of a touch begin, no mouse press follows.
        reached = Deliver(gesture) && reached;
        if (!*alive) return true;
      }
      uint32_t msg = WM_POINTERUPDATE;
      if (AEvent->type() == QEvent::TouchEnd) msg = WM_POINTERUP;
      if (AEvent->type() == QEvent::TouchCancel) msg = WM_POINTERCAPTURECHANGED;
      TMessage message{msg, wparam, lparam, 0};
      reached = Deliver(message) && reached;
      if (!*alive) return true;
      // The touch stays with this window (so that its updates and its end
      // arrive here too); pointer input that reached the default handling
      // goes on as the left mouse button, as the original platform promotes
      // unhandled pointer messages.
      event->accept();
      if (reached && AEvent->type() != QEvent::TouchCancel) {
        const QEvent::Type type = AEvent->type() == QEvent::TouchBegin  ? QEvent::MouseButtonPress
                                  : AEvent->type() == QEvent::TouchEnd ? QEvent::MouseButtonRelease
                                                                       : QEvent::MouseMove;
        // As in real mouse events, a release reports no button held, and a move names no button as
        // its cause.
        const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
        QMouseEvent mouse(type, point.position(), point.globalPosition(),
                          type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, event->modifiers());
        // The event passes through the filter again, so the control receives it as WM_LBUTTONDOWN,
        // WM_MOUSEMOVE or WM_LBUTTONUP.
        QCoreApplication::sendEvent(FWidget, &mouse);
      }
      return true;
    }
    case QEvent::Move:
    case QEvent::Resize: {
      // Only changes from elsewhere are reported, such as the user resizing a window.
      if (FSettingBounds) return false;
      const QRect g = FWidget->geometry();
      FControl.WindowBoundsChanged(g.x(), g.y(), g.width(), g.height());
      return false;
    }
    case QEvent::Paint: {
      bool reached;
      {
        QPainter painter(FWidget);
        // Declared after the painter, so it is destroyed before it. The pointer in the message is
        // good only during the delivery.
        std::unique_ptr<TCanvas> canvas = QtCanvasCreate(painter);
        TMessage message{WM_PAINT, reinterpret_cast<intptr_t>(canvas.get()), 0, 0};
        reached = Deliver(message);
      }
      // The widget paints itself after the control's painter has ended.
      if (reached && *alive) static_cast<QObject*>(FWidget)->event(AEvent);
      return true;
    }
    default:
      return false;
  }
}

bool TQtWindow::GesturesWanted() const {
  return FControl.ControlStyle().Contains(csGestures) && !FControl.Touch()->InteractiveGestures().Empty();
}

bool TQtWindow::GestureDeliver(const TGestureEventInfo& AInfo) {
  // The message points at the caller's record, which a handler must not keep. The handler answers
  // through Result.
  TMessage message{CM_GESTURE, 0, reinterpret_cast<intptr_t>(&AInfo), 0};
  Deliver(message);
  return message.Result != 0;
}

bool TQtWindow::GestureTouch(QEvent* AEvent) {
  auto* event = static_cast<QTouchEvent*>(AEvent);
  TTouchPhase phase = tpUpdate;
  if (AEvent->type() == QEvent::TouchBegin) phase = tpBegin;
  if (AEvent->type() == QEvent::TouchEnd) phase = tpEnd;
  if (AEvent->type() == QEvent::TouchCancel) phase = tpCancel;
  std::vector<TTouchPoint> points;
  for (const QEventPoint& point : event->points()) {
    // A finger lifted while others stay down is no longer part of the touch.
    if (phase == tpUpdate && point.state() == QEventPoint::State::Released) continue;
    // From the global position, which every touch event carries (the local
    // one is filled in only on the way through the application).
    const QPoint p = FWidget->mapFromGlobal(point.globalPosition()).toPoint();
    // Points are handed on in client coordinates, with their ids to tell the fingers apart.
    points.push_back(TTouchPoint{point.id(), TPoint{p.x(), p.y()}});
  }
  event->accept();
  std::vector<TGestureEventInfo> gestures;
  const bool tap = FGestures.Touch(phase, points, *FControl.Touch(), gestures);
  const std::shared_ptr<bool> alive = FAlive;
  // The list is local, so it survives even if a handler frees the window; delivery then stops.
  for (const TGestureEventInfo& info : gestures) {
    GestureDeliver(info);
    if (!*alive) return true;
  }
  if (tap && !event->points().isEmpty()) {
    // A touch without a gesture is a click of the left button.
    const QEventPoint& point = event->points().first();
    const QPointF local = FWidget->mapFromGlobal(point.globalPosition());
    QMouseEvent press(QEvent::MouseButtonPress, local, point.globalPosition(), Qt::LeftButton, Qt::LeftButton,
                      event->modifiers());
    QCoreApplication::sendEvent(FWidget, &press);
    if (!*alive) return true;
    QMouseEvent release(QEvent::MouseButtonRelease, local, point.globalPosition(), Qt::LeftButton, Qt::NoButton,
                        event->modifiers());
    QCoreApplication::sendEvent(FWidget, &release);
  }
  return true;
}

// Turns native gesture events, such as a trackpad sends, into the control's gestures.
// FNativeGesture, the position and the distance persist between events: a first zoom or pan sends
// gfBegin, later ones update it, and gfEnd goes out when the gesture ends or another kind starts.
bool TQtWindow::GestureNative(QEvent* AEvent) {
  auto* event = static_cast<QNativeGestureEvent*>(AEvent);
  if (!GesturesWanted()) return false;
  const std::shared_ptr<bool> alive = FAlive;
  auto deliver = [&](TInteractiveGestureFlags AFlags) {
    TGestureEventInfo info;
    info.GestureID = FNativeGesture;
    info.Location = TPoint{static_cast<int32_t>(std::lround(FNativeX)), static_cast<int32_t>(std::lround(FNativeY))};
    info.Flags = AFlags;
    // Only a zoom has a distance, rounded and kept between 1 and the largest 32-bit integer.
    if (FNativeGesture == igiZoom)
      info.Distance = static_cast<int32_t>(std::lround(std::clamp(FNativeDistance, 1.0, 2147483647.0)));
    return GestureDeliver(info);
  };
  auto end = [&]() {
    if (FNativeGesture == sgiNoGesture) return;
    deliver(TInteractiveGestureFlags{gfEnd});
    if (*alive) FNativeGesture = sgiNoGesture;  // the handler may have freed the window
  };
  // A gesture of another kind ends the one under way and begins anew.
  auto begin = [&](TGestureID AID) {
    // True means that the gesture is open and the window alive. On false the callers return at
    // once, without touching members.
    if (FNativeGesture == AID) return true;
    end();
    if (!*alive) return false;
    FNativeGesture = AID;
    FNativeX = event->position().x();
    FNativeY = event->position().y();
    FNativeDistance = CQtNativeZoomDistance;
    deliver(TInteractiveGestureFlags{gfBegin});
    return static_cast<bool>(*alive);
  };
  switch (event->gestureType()) {
    case Qt::BeginNativeGesture:
      end();  // one whose end was lost
      event->accept();
      return true;
    case Qt::EndNativeGesture:
      end();
      event->accept();
      return true;
    case Qt::ZoomNativeGesture:
      if (!FControl.Touch()->GestureWanted(igiZoom)) return false;
      if (!begin(igiZoom)) return true;
      FNativeX = event->position().x();
      FNativeY = event->position().y();
      // The events carry relative steps: from a distance of 200, a value of 0.1 gives 220 and a
      // following -0.5 gives 110. The limit at 0 keeps the distance from turning negative.
      FNativeDistance *= std::max(1.0 + event->value(), 0.0);
      deliver(TInteractiveGestureFlags{});
      event->accept();
      return true;
    case Qt::PanNativeGesture:
      if (!FControl.Touch()->GestureWanted(igiPan)) return false;
      if (!begin(igiPan)) return true;
      // Deltas are added up unrounded, so that small ones count: from 100, two of 0.4 give 100.8,
      // sent as 101.
      FNativeX += event->delta().x();
      FNativeY += event->delta().y();
      deliver(TInteractiveGestureFlags{});
      event->accept();
      return true;
    default:
      return false;
  }
}

// --- Makers and service ------------------------------------------------------

void QtWindowClassRegister(const std::string& AClassName, TQtWindowMaker AMaker) {
  // A second registration under the same name replaces the first.
  QtWindowMakers()[AClassName] = std::move(AMaker);
}

// Null for no control, for a control without a window, and for a window that is not a Qt one.
QWidget* QtWidgetOf(const TWinControl* AControl) {
  if (AControl == nullptr) return nullptr;
  auto* window = dynamic_cast<TQtWindow*>(AControl->WindowGet());
  return window ? window->Widget() : nullptr;
}

// A window class name decides first, through its registered maker. Without one, a window with no
// parent becomes a form window, and one with a parent a plain child widget. The caller owns the
// result.
std::unique_ptr<IControlWindow> TQtControlService::WindowCreate(TWinControl& AControl, const TCreateParams& AParams,
                                                                IControlWindow* AParent) {
  QWidget* parent = nullptr;
  if (AParent != nullptr) {
    auto* parentWindow = dynamic_cast<TQtWindow*>(AParent);
    if (parentWindow == nullptr) throw ENotSupportedException("The parent window is not a Qt window");
    parent = parentWindow->Widget();
  }
  auto& makers = QtWindowMakers();
  if (!AParams.WinClassName.empty()) {
    auto it = makers.find(AParams.WinClassName);
    if (it == makers.end())
      throw ENotSupportedException(Format("Window class %s is not registered", {AParams.WinClassName}));
    return it->second(AControl, AParams, parent);
  }
  if (parent == nullptr) return QtFormWindowCreate(AControl, AParams);
  return std::make_unique<TQtWindow>(AControl, new QWidget(parent));
}

int32_t TQtControlService::SystemMetric(TSystemMetric AIndex, int32_t ADpi) {
  QStyle* style = QApplication::style();
  // An index not listed below yields 0.
  int32_t value = 0;
  switch (AIndex) {
    case SM_CXVSCROLL:
    case SM_CYHSCROLL:
      value = style->pixelMetric(QStyle::PM_ScrollBarExtent);
      break;
    case SM_CXBORDER:
    case SM_CYBORDER:
      value = style->pixelMetric(QStyle::PM_DefaultFrameWidth);
      break;
    case SM_CXEDGE:
    case SM_CYEDGE:
      // An edge counts as two borders: a frame width of 1 gives 2.
      value = 2 * style->pixelMetric(QStyle::PM_DefaultFrameWidth);
      break;
  }
  // The style scales its metrics to the primary screen's density.
  QScreen* screen = QGuiApplication::primaryScreen();
  const int32_t screenDpi = screen ? static_cast<int32_t>(screen->logicalDotsPerInchX() + 0.5) : 96;
  // An ADpi of 0 or less asks for the unscaled value. Otherwise 16 pixels on a 96 dpi screen
  // become 24 for 144 dpi.
  if (ADpi <= 0 || screenDpi <= 0 || ADpi == screenDpi) return value;
  return MulDiv(value, ADpi, screenDpi);
}

TPoint TQtControlService::CursorPos() {
  const QPoint p = QCursor::pos();
  return TPoint{p.x(), p.y()};
}

// Qt keeps override cursors on a stack. Emptying it first leaves one entry at most, and none for
// crDefault, where the widgets' own cursors show again.
void TQtControlService::ScreenCursorSet(TCursor AValue) {
  while (QGuiApplication::overrideCursor() != nullptr) QGuiApplication::restoreOverrideCursor();
  if (AValue != crDefault) QGuiApplication::setOverrideCursor(QCursor(QtControlsCursorShape(AValue)));
}

void TQtControlService::ProcessMessages() {
  QCoreApplication::processEvents();
  // processEvents can leave deferred deletions waiting until control returns to the event loop.
  // This call asks for them now, among them widgets that the TQtWindow destructor gave to
  // deleteLater.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace kyx
