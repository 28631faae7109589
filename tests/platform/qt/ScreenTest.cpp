// The screen's density as the Qt application reads it, in runs of this
// program on offscreen screens of 96, 120 and 144 pixels per inch, and the
// work area of the screen that counts.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <string>

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/qt/QtApplication.h"
#include "platform/qt/QtControls.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Screen.h"

namespace kyx {
namespace {

// Screens of 1280 x 800 side by side, the first the primary one, one per
// density given.
std::string ScreensConfigWrite(std::initializer_list<int> ADpis) {
  std::string path = testing::TempDir() + "kyx-screens";
  std::string screens;
  int x = 0;
  for (int dpi : ADpis) {
    path += "-" + std::to_string(dpi);
    if (!screens.empty()) screens += ", ";
    screens += "{\"name\": \"s" + std::to_string(x) + "\", \"x\": " + std::to_string(x) +
               ", \"y\": 0, \"width\": 1280, \"height\": 800, \"logicalDpi\": " + std::to_string(dpi) +
               ", \"logicalBaseDpi\": " + std::to_string(dpi) + ", \"dpr\": 1}";
    x += 1280;
  }
  path += ".json";
  std::ofstream(path) << "{\"screens\": [" << screens << "]}\n";
  return path;
}

// Exits with 0, or with the bits of what went wrong.
[[noreturn]] void ScreenRun(int ADpi, const std::string& AConfig) {
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + AConfig).c_str(), 1);
  int argc = 1;
  char name[] = "test_platform_qt";
  char* argv[] = {name, nullptr};
  int failed = ScreenPixelsPerInchX() == 96 ? 0 : 1;  // nothing installed yet
  {
    TQtApplication application(argc, argv);
    if (ScreenPixelsPerInchX() != ADpi || ScreenPixelsPerInchY() != ADpi) failed |= 2;
    QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    // A new font is 9 points at the screen's resolution; a bitmap's canvas
    // draws through the installed graphics service.
    TBitmap bitmap;
    bitmap.SetSize(8, 8);
    if (bitmap.Canvas()->Font()->Height() != -MulDiv(9, ADpi, 72)) failed |= 4;
    bitmap.Canvas()->Brush()->SetColor(clRed);
    bitmap.Canvas()->FillRect({0, 0, 8, 8});
    if (bitmap.PixelColorGet(7, 7) != clRed) failed |= 8;
    if (ScreenCanvasCreate()->PixelsPerInch() != ADpi) failed |= 16;
  }
  if (GraphicsServiceSlot.Get()) failed |= 32;
  std::_Exit(failed);
}

TEST(ScreenOnQt, TheApplicationReadsTheScreensDensity) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (int dpi : {96, 120, 144}) {
    const std::string config = ScreensConfigWrite({dpi});
    EXPECT_EXIT(ScreenRun(dpi, config), ::testing::ExitedWithCode(0), "")
        << dpi << " dpi. 1: not 96 before, 2: density, 4: default font height, 8: bitmap drawing, "
        << "16: screen canvas, 32: graphics service still installed after";
  }
}

// Exits with 0, or with the bits of what went wrong.
[[noreturn]] void MainFormScreenRun(const std::string& AConfig) {
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + AConfig).c_str(), 1);
  int argc = 1;
  char name[] = "test_platform_qt";
  char* argv[] = {name, nullptr};
  int failed = 0;
  {
    TQtApplication application(argc, argv);
    const auto screens = QGuiApplication::screens();
    if (screens.size() != 2 || QGuiApplication::primaryScreen()->logicalDotsPerInchX() != 96) std::_Exit(1);
    // The form (and its font) is made while there is no main form: the
    // primary screen answers.
    auto* form = new TForm(nullptr);
    if (ScreenPixelsPerInchY() != 96) failed |= 2;
    form->HandleNeeded();
    QtWidgetOf(form)->setScreen(screens[1]);
    Application()->SetMainForm(form);
    // From now on the main form's screen counts, not the primary one.
    if (ScreenPixelsPerInchX() != 144 || ScreenPixelsPerInchY() != 144) failed |= 4;
    delete form;
    if (ScreenPixelsPerInchY() != 96) failed |= 8;
  }
  std::_Exit(failed);
}

TEST(ScreenOnQt, TheMainFormsScreenCountsBeforeThePrimaryOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // A primary screen of 96 pixels per inch and a second one of 144 beside it.
  const std::string config = ScreensConfigWrite({96, 144});
  EXPECT_EXIT(MainFormScreenRun(config), ::testing::ExitedWithCode(0), "")
      << "1: not two screens with a primary of 96 dpi, 2: not the primary's before there is a main form, "
      << "4: not the main form's screen's, 8: not the primary's after the main form was freed";
}

// Exits with 0, or with the bits of what went wrong.
[[noreturn]] void WorkAreaRun(const std::string& AConfig) {
  ::setenv("QT_QPA_PLATFORM", ("offscreen:configfile=" + AConfig).c_str(), 1);
  int argc = 1;
  char name[] = "test_platform_qt";
  char* argv[] = {name, nullptr};
  int failed = ScreenWorkAreaGet() == CScreenWorkAreaDefault ? 0 : 1;  // nothing installed yet
  {
    TQtApplication application(argc, argv);
    const auto screens = QGuiApplication::screens();
    if (screens.size() != 2) std::_Exit(2);
    const QRect primary = QGuiApplication::primaryScreen()->availableGeometry();
    const QRect second = screens[1]->availableGeometry();
    if (ScreenWorkAreaGet() != Bounds(primary.x(), primary.y(), primary.width(), primary.height()) ||
        ScreenWorkAreaGet() != TRect{0, 0, 1280, 800})
      failed |= 4;
    auto* form = new TForm(nullptr);
    form->HandleNeeded();
    QtWidgetOf(form)->setScreen(screens[1]);
    Application()->SetMainForm(form);
    if (ScreenWorkAreaGet() != Bounds(second.x(), second.y(), second.width(), second.height()) ||
        ScreenWorkAreaGet() != TRect{1280, 0, 2560, 800})
      failed |= 8;
    delete form;
    if (ScreenWorkAreaGet() != TRect{0, 0, 1280, 800}) failed |= 16;
  }
  if (ScreenWorkAreaGet() != CScreenWorkAreaDefault) failed |= 32;
  std::_Exit(failed);
}

TEST(ScreenOnQt, TheWorkAreaIsThatOfTheMainFormsScreenElseThePrimaryOne) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Two screens of 1280 x 800 side by side: the second starts at x = 1280.
  const std::string config = ScreensConfigWrite({96, 144});
  EXPECT_EXIT(WorkAreaRun(config), ::testing::ExitedWithCode(0), "")
      << "1: not the default before the application, 2: not two screens, 4: not the primary screen's, "
      << "8: not the main form's screen's, 16: not the primary's after the main form was freed, "
      << "32: not the default after the application";
}

}  // namespace
}  // namespace kyx
