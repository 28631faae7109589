/*
 * Turns calls made in the control library's terms into Qt events and delivers them straight to the
 * control's widget. The public functions work out which button changed and which are held, then
 * pass through one shared path for mouse events and one for keys; the wheel builds its own event.
 * Delivery is synchronous: sendEvent returns after the widget has handled the event, so a test can
 * check the result on its next line.
 */
#include "platform/qt/QtTestInput.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>
#include <QWidget>

#include "platform/qt/QtControls.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Making the handle first lets a test send input to a control that has not been shown; a control
// still without a widget raises instead of dropping the event.
QWidget* QtTestWidget(TWinControl& AControl) {
  AControl.HandleNeeded();
  QWidget* widget = QtWidgetOf(&AControl);
  if (widget == nullptr) throw ENotSupportedException("The control has no Qt window");
  return widget;
}

Qt::KeyboardModifiers QtTestModifiers(TShiftState AKeys) {
  Qt::KeyboardModifiers modifiers;
  if (AKeys.Contains(ssShift)) modifiers |= Qt::ShiftModifier;
  if (AKeys.Contains(ssCtrl)) modifiers |= Qt::ControlModifier;
  if (AKeys.Contains(ssAlt)) modifiers |= Qt::AltModifier;
  return modifiers;
}

// Reads only the button members of the set; modifiers in the same set go through QtTestModifiers.
Qt::MouseButtons QtTestButtons(TShiftState AKeys) {
  Qt::MouseButtons buttons;
  if (AKeys.Contains(ssLeft)) buttons |= Qt::LeftButton;
  if (AKeys.Contains(ssRight)) buttons |= Qt::RightButton;
  if (AKeys.Contains(ssMiddle)) buttons |= Qt::MiddleButton;
  return buttons;
}

Qt::MouseButton QtTestButton(TMouseButton AButton) {
  switch (AButton) {
    case mbRight: return Qt::RightButton;
    case mbMiddle: return Qt::MiddleButton;
    default: return Qt::LeftButton;
  }
}

void QtTestMouse(TWinControl& AControl, QEvent::Type AType, Qt::MouseButton AButton, Qt::MouseButtons AButtons,
                 TShiftState AKeys, TPoint AClientPoint) {
  QWidget* widget = QtTestWidget(AControl);
  const QPointF local(AClientPoint.X, AClientPoint.Y);
  // Qt wants the widget's own point and the screen point, so the second is derived from the first.
  // The event can live on the stack because sendEvent neither keeps nor deletes it.
  QMouseEvent event(AType, local, widget->mapToGlobal(local), AButton, AButtons, QtTestModifiers(AKeys));
  QApplication::sendEvent(widget, &event);
}

void QtTestKey(TWinControl& AControl, QEvent::Type AType, uint16_t AKey, TShiftState AKeys) {
  int key = 0;
  QString text;
  if ((AKey >= 'A' && AKey <= 'Z') || (AKey >= '0' && AKey <= '9')) {
    key = AKey;
    // Letters come in as upper-case codes: 'A' (65) without ssShift gives the text "a" (97), with
    // it "A". Digits lie below the letters and keep their character even with ssShift, so no
    // shifted symbol is produced.
    text = QString(QChar(AKeys.Contains(ssShift) || AKey <= '9' ? AKey : AKey + ('a' - 'A')));
  } else {
    switch (AKey) {
      // Keys without a text here leave it empty, so the widget sees a key but no typed character.
      case VK_ESCAPE: key = Qt::Key_Escape; break;
      case VK_RETURN: key = Qt::Key_Return; text = QStringLiteral("\r"); break;
      case VK_SPACE: key = Qt::Key_Space; text = QStringLiteral(" "); break;
      case VK_LEFT: key = Qt::Key_Left; break;
      case VK_UP: key = Qt::Key_Up; break;
      case VK_RIGHT: key = Qt::Key_Right; break;
      case VK_DOWN: key = Qt::Key_Down; break;
      case VK_DELETE: key = Qt::Key_Delete; break;
      default: throw ENotSupportedException(Format("Key %d has no test input", {static_cast<int32_t>(AKey)}));
    }
  }
  QKeyEvent event(AType, key, QtTestModifiers(AKeys), text);
  // The widget is looked up only now, so an unsupported key raises before a window is made.
  QApplication::sendEvent(QtTestWidget(AControl), &event);
}

}  // namespace

void QtTestMousePress(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint) {
  const Qt::MouseButton button = QtTestButton(AButton);
  // Qt's button state on a press already includes the button going down, so callers need not put
  // it in AKeys.
  QtTestMouse(AControl, QEvent::MouseButtonPress, button, QtTestButtons(AKeys) | button, AKeys, AClientPoint);
}

void QtTestMouseRelease(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint) {
  const Qt::MouseButton button = QtTestButton(AButton);
  // On a release the state excludes the button going up, even when AKeys names it: mbLeft with
  // ssLeft and ssRight leaves only the right button.
  QtTestMouse(AControl, QEvent::MouseButtonRelease, button, QtTestButtons(AKeys) & ~Qt::MouseButtons(button), AKeys,
              AClientPoint);
}

void QtTestMouseMove(TWinControl& AControl, TShiftState AKeys, TPoint AClientPoint) {
  QtTestMouse(AControl, QEvent::MouseMove, Qt::NoButton, QtTestButtons(AKeys), AKeys, AClientPoint);
}

void QtTestMouseDoubleClick(TWinControl& AControl, TMouseButton AButton, TShiftState AKeys, TPoint AClientPoint) {
  const Qt::MouseButton button = QtTestButton(AButton);
  QtTestMousePress(AControl, AButton, AKeys, AClientPoint);
  QtTestMouseRelease(AControl, AButton, AKeys, AClientPoint);
  QtTestMousePress(AControl, AButton, AKeys, AClientPoint);
  QtTestMouse(AControl, QEvent::MouseButtonDblClick, button, QtTestButtons(AKeys) | button, AKeys, AClientPoint);
  QtTestMouseRelease(AControl, AButton, AKeys, AClientPoint);
}

void QtTestMouseWheel(TWinControl& AControl, TShiftState AKeys, int32_t ADelta, TPoint AClientPoint) {
  QWidget* widget = QtTestWidget(AControl);
  const QPointF local(AClientPoint.X, AClientPoint.Y);
  // The empty point is the pixel delta; ADelta goes in as the vertical angle delta.
  QWheelEvent event(local, widget->mapToGlobal(local), QPoint(), QPoint(0, ADelta), QtTestButtons(AKeys),
                    QtTestModifiers(AKeys), Qt::NoScrollPhase, false);
  QApplication::sendEvent(widget, &event);
}

void QtTestKeyPress(TWinControl& AControl, uint16_t AKey, TShiftState AKeys) {
  QtTestKey(AControl, QEvent::KeyPress, AKey, AKeys);
}

void QtTestKeyRelease(TWinControl& AControl, uint16_t AKey, TShiftState AKeys) {
  QtTestKey(AControl, QEvent::KeyRelease, AKey, AKeys);
}

}  // namespace kyx
