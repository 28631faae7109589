#pragma once
// What the tests of the stock and common controls share: the Qt
// application with the control and graphics services of the Qt side and
// the controls' window classes, the pinned font loaded by path, a shown
// form to put controls on, a window procedure that records the messages a
// control sees, and synthetic input sent to a control's widget (through its
// event filter, as the user's input arrives).

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWidget>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/qt/QtCanvas.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtFonts.h"
#include "platform/qt/QtStdCtrls.h"
#include "platform/rtl/Controls.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/ServiceSlot.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx::test {

class StdCtrlsQtTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() {
    QtTestApplicationEnsure();
    QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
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

  TServiceScope<IControlService> FControls{ControlServiceSlot, MakeRef<TQtControlService>()};
  TServiceScope<IGraphicsService> FGraphics{GraphicsServiceSlot, MakeRef<TQtGraphicsService>()};
  std::unique_ptr<TForm> Form;
};

// Replaces a control's WindowProc, passes every message on to the saved one
// and keeps the watched messages with their WParam.
class StdCtrlsMessageLog : public TObject {
public:
  struct TEntry {
    uint32_t Msg;
    intptr_t WParam;
  };

  StdCtrlsMessageLog(TControl& AControl, std::vector<uint32_t> AWatched)
      : FControl(AControl), FWatched(std::move(AWatched)), FSaved(AControl.WindowProc()) {
    AControl.WindowProcSet(TWndMethod::Of(this, &StdCtrlsMessageLog::Proc));
  }
  ~StdCtrlsMessageLog() override {
    if (FControl.WindowProc().Data() == this) FControl.WindowProcSet(FSaved);
  }

  std::vector<uint32_t> Messages() const {
    std::vector<uint32_t> result;
    for (const TEntry& e : Entries) result.push_back(e.Msg);
    return result;
  }
  std::vector<TEntry> Entries;

private:
  void Proc(TMessage& AMessage) {
    for (uint32_t watched : FWatched)
      if (watched == AMessage.Msg) Entries.push_back(TEntry{AMessage.Msg, AMessage.WParam});
    FSaved(AMessage);
  }

  TControl& FControl;
  std::vector<uint32_t> FWatched;
  TWndMethod FSaved;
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
