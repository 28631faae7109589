#pragma once
// What the tests of the stock and common controls share beyond the control
// core's test support (Qt application, services, pinned font, message
// log): the controls' window classes, a shown and active form to put
// controls on, an event counter, and synthetic input sent to a control's
// widget (through its event filter, as the user's input arrives).

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdint>
#include <memory>

#include "platform/qt/QtControls.h"
#include "platform/qt/QtStdCtrls.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "tests/platform/qt/ControlsTestSupport.h"

namespace kyx::test {

class StdCtrlsQtTest : public ControlsQtTest {
protected:
  static void SetUpTestSuite() {
    ControlsQtTest::SetUpTestSuite();
    QtStdCtrlsRegister();
  }

  void SetUp() override {
    Form = std::make_unique<TForm>(nullptr);
    Form->SetBounds(100, 100, 400, 300);
    Form->Font()->SetName("DejaVu Sans");
    Form->Font()->SetHeight(-12);
  }
  void TearDown() override { Form.reset(); }

  // AControl on the form at the given bounds, its window made.
  template <class T>
  T* Place(T* AControl, int32_t ALeft, int32_t ATop, int32_t AWidth, int32_t AHeight) {
    AControl->SetParent(Form.get());
    AControl->SetBounds(ALeft, ATop, AWidth, AHeight);
    Form->Show();
    AControl->HandleNeeded();
    // The form is the active window, so that focus changes arrive.
    QWidget* window = QtWidgetOf(Form.get());
    if (!window->isActiveWindow()) {
      window->activateWindow();
      QApplication::processEvents();
    }
    return AControl;
  }

  std::unique_ptr<TForm> Form;
};

// Counts the events a control fires.
class StdCtrlsCounter : public TObject {
public:
  int32_t Count = 0;
  void Fired(TObject*) { ++Count; }
  TNotifyEvent Event() { return TNotifyEvent::Of(this, &StdCtrlsCounter::Fired); }
};

// A left click (press and release) at APoint of the widget.
inline void StdCtrlsClick(QWidget* AWidget, QPoint APoint) {
  const QPointF local(APoint);
  const QPointF global(AWidget->mapToGlobal(APoint));
  QMouseEvent press(QEvent::MouseButtonPress, local, global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(AWidget, &press);
  QMouseEvent release(QEvent::MouseButtonRelease, local, global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
  QCoreApplication::sendEvent(AWidget, &release);
}

// A key pressed and released on the widget, with the text it types.
inline void StdCtrlsKey(QWidget* AWidget, int AKey, const QString& AText = QString()) {
  QKeyEvent press(QEvent::KeyPress, AKey, Qt::NoModifier, AText);
  QCoreApplication::sendEvent(AWidget, &press);
  QKeyEvent release(QEvent::KeyRelease, AKey, Qt::NoModifier, AText);
  QCoreApplication::sendEvent(AWidget, &release);
}

// Types each character of AText.
inline void StdCtrlsType(QWidget* AWidget, const QString& AText) {
  for (QChar ch : AText) {
    const int key = ch.isLetter() ? Qt::Key_A + (ch.toUpper().unicode() - 'A') : ch.unicode();
    StdCtrlsKey(AWidget, key, QString(ch));
  }
}

}  // namespace kyx::test
