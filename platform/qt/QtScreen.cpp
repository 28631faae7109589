#include "platform/qt/QtScreen.h"

#include <QGuiApplication>
#include <QPointer>
#include <QRect>
#include <QScreen>
#include <QThread>
#include <QWidget>

#include <cmath>

#include "platform/qt/QtControls.h"
#include "platform/rtl/Forms.h"

namespace kyx {

namespace {

// 0: not read yet.
std::atomic<int32_t> KeptX{0};
std::atomic<int32_t> KeptY{0};
QPointer<QWidget> MainWindow;

// Reads and keeps the density; 96 while there is no application or screen
// (not kept, so that the first read with a screen counts).
void DensityRead() {
  if (KeptX.load() != 0) return;
  if (!QGuiApplication::instance()) return;
  QScreen* screen = MainWindow ? MainWindow->screen() : nullptr;
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  KeptY.store(static_cast<int32_t>(std::lround(screen->logicalDotsPerInchY())));
  KeptX.store(static_cast<int32_t>(std::lround(screen->logicalDotsPerInchX())));
}

// The screen of the program's main form, asked anew each time on the
// thread of the QApplication (elsewhere the kept value answers); nullptr
// while there is no main form with a window.
QScreen* MainFormScreen() {
  const QCoreApplication* application = QGuiApplication::instance();
  if (!application || QThread::currentThread() != application->thread()) return nullptr;
  const TCustomForm* form = Application()->MainForm();
  QWidget* window = form && form->HandleAllocated() ? QtWidgetOf(form) : nullptr;
  return window ? window->screen() : nullptr;
}

int32_t Kept(const std::atomic<int32_t>& AValue) {
  if (const QScreen* screen = MainFormScreen()) {
    const double dpi = &AValue == &KeptX ? screen->logicalDotsPerInchX() : screen->logicalDotsPerInchY();
    return static_cast<int32_t>(std::lround(dpi));
  }
  DensityRead();
  const int32_t value = AValue.load();
  return value > 0 ? value : 96;
}

}  // namespace

TRect TQtScreenService::WorkArea() {
  const QCoreApplication* application = QGuiApplication::instance();
  if (!application || QThread::currentThread() != application->thread()) return CScreenWorkAreaDefault;
  const QScreen* screen = MainFormScreen();
  if (!screen && MainWindow) screen = MainWindow->screen();
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return CScreenWorkAreaDefault;
  const QRect area = screen->availableGeometry();
  if (area.isEmpty()) return CScreenWorkAreaDefault;
  return Bounds(area.x(), area.y(), area.width(), area.height());
}

int32_t TQtScreenService::PixelsPerInchX() { return Kept(KeptX); }

int32_t TQtScreenService::PixelsPerInchY() { return Kept(KeptY); }

void QtScreenMainWindowSet(QWidget* AWindow) {
  MainWindow = AWindow;
  KeptX.store(0);
  KeptY.store(0);
}

}  // namespace kyx
