#include "platform/qt/QtKeyboardState.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <thread>

#include "tests/platform/qt/QtTestApplication.h"

namespace kyx {
namespace {

// The key events a window of the program receives, as the window system
// would deliver them; the modifiers stay those the window system reports.
class QtKeyboardStateTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }

  void Key(QEvent::Type AType, int AKey, quint32 AScanCode = 0, bool ARepeat = false,
           Qt::KeyboardModifiers AModifiers = Qt::NoModifier) {
    QKeyEvent event(AType, AKey, AModifiers, AScanCode, 0, 0, QString(), ARepeat);
    QApplication::sendEvent(&FWindow, &event);
  }

  QWidget FWindow;
};

TEST_F(QtKeyboardStateTest, FollowsPressesAndReleasesOfTheProgramsWindows) {
  auto keyboard = MakeRef<TQtKeyboardStateService>();
  EXPECT_FALSE(keyboard->AnyKeyDown());
  Key(QEvent::KeyPress, Qt::Key_A);
  Key(QEvent::KeyPress, Qt::Key_B);
  EXPECT_TRUE(keyboard->AnyKeyDown());
  Key(QEvent::KeyRelease, Qt::Key_A);
  EXPECT_TRUE(keyboard->AnyKeyDown());  // B is still held
  // A repeated release (auto-repeat) does not end a held key.
  Key(QEvent::KeyRelease, Qt::Key_B, 0, true);
  EXPECT_TRUE(keyboard->AnyKeyDown());
  Key(QEvent::KeyRelease, Qt::Key_B);
  EXPECT_FALSE(keyboard->AnyKeyDown());
}

TEST_F(QtKeyboardStateTest, ScanCodeNamesTheKeyWhateverShiftDidToItsCode) {
  auto keyboard = MakeRef<TQtKeyboardStateService>();
  Key(QEvent::KeyPress, Qt::Key_1, 10);
  Key(QEvent::KeyRelease, Qt::Key_Exclam, 10);  // released after Shift went down
  EXPECT_FALSE(keyboard->AnyKeyDown());
}

TEST_F(QtKeyboardStateTest, LosingTheFocusReleasesEveryKeyAndOtherThreadsSeeNone) {
  auto keyboard = MakeRef<TQtKeyboardStateService>();
  Key(QEvent::KeyPress, Qt::Key_Space);
  bool seenOnWorker = true;
  std::thread([&] { seenOnWorker = keyboard->AnyKeyDown(); }).join();
  EXPECT_FALSE(seenOnWorker);
  EXPECT_TRUE(keyboard->AnyKeyDown());
  QEvent deactivate(QEvent::ApplicationDeactivate);
  QApplication::sendEvent(QApplication::instance(), &deactivate);
  EXPECT_FALSE(keyboard->AnyKeyDown());
}

TEST_F(QtKeyboardStateTest, KeysBeforeTheServiceExistedAreNotSeen) {
  Key(QEvent::KeyPress, Qt::Key_C);
  auto keyboard = MakeRef<TQtKeyboardStateService>();
  EXPECT_FALSE(keyboard->AnyKeyDown());
  Key(QEvent::KeyRelease, Qt::Key_C);
  EXPECT_FALSE(keyboard->AnyKeyDown());
}

}  // namespace
}  // namespace kyx
