#include "platform/qt/QtClipboard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/qt/QtApplication.h"
#include "platform/rtl/Exceptions.h"
#include "tests/platform/qt/QtTestApplication.h"

namespace kyx {
namespace {

// The offscreen platform keeps a clipboard of the process, which is what
// these cases see; a desktop session's clipboard behaves the same towards
// the program.
class QtClipboardTest : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::QtTestApplicationEnsure(); }
};

TEST_F(QtClipboardTest, TextGoesToTheSystemClipboardAndComesBackAsUtf8) {
  auto clipboard = MakeRef<TQtClipboardService>();
  // Tabs, CR LF line ends and characters outside ASCII, as a copied table has.
  const std::string table = "Frequency, Hz\tLevel, dB\u00B5V\r\n1000.0\t-3.25\r\n\u0424\u0430\u0437\u0430\t\u2126\r\n";
  clipboard->TextSet(table);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), QString::fromUtf8(table.c_str()));
  EXPECT_EQ(clipboard->TextGet(), table);
  // What another program put there reads back too.
  QGuiApplication::clipboard()->setText(QStringLiteral("pasted elsewhere"));
  EXPECT_EQ(clipboard->TextGet(), "pasted elsewhere");
  clipboard->TextSet("");
  EXPECT_EQ(clipboard->TextGet(), "");
}

TEST_F(QtClipboardTest, OtherThreadsAreRefusedAndTheClipboardKeepsItsText) {
  auto clipboard = MakeRef<TQtClipboardService>();
  clipboard->TextSet("kept");
  std::string setError, getError;
  std::thread worker([&] {
    try {
      clipboard->TextSet("from a worker");
    } catch (const EAssertionFailed& e) {
      setError = e.Message();
    }
    try {
      clipboard->TextGet();
    } catch (const EAssertionFailed& e) {
      getError = e.Message();
    }
  });
  worker.join();
  EXPECT_EQ(setError.rfind("The clipboard is used outside the main thread (", 0), 0u) << setError;
  EXPECT_EQ(getError.rfind("The clipboard is used outside the main thread (", 0), 0u) << getError;
  EXPECT_EQ(clipboard->TextGet(), "kept");
}

// In a fresh run of this program, before any QApplication: both calls are
// refused, and the message names the missing application.
TEST(QtClipboardApplication, WithoutAQtApplicationTheClipboardIsRefused) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        auto clipboard = MakeRef<TQtClipboardService>();
        int refused = 0;
        try {
          clipboard->TextSet("nowhere");
        } catch (const EAssertionFailed& e) {
          std::fprintf(stderr, "set: %s\n", e.Message().c_str());
          ++refused;
        }
        try {
          clipboard->TextGet();
        } catch (const EAssertionFailed& e) {
          std::fprintf(stderr, "get: %s\n", e.Message().c_str());
          ++refused;
        }
        std::_Exit(refused == 2 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "set: No Qt application exists \\(.*\nget: No Qt application exists \\(");
}

// Run in a process of its own: the Qt application makes its own
// QApplication. Exits with 0, or with the bits of what went wrong.
[[noreturn]] void QtClipboardApplicationRun() {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
  int argc = 1;
  char name[] = "test_platform_qt";
  char* argv[] = {name, nullptr};
  int failed = ClipboardServiceGet() ? 1 : 0;
  {
    TQtApplication application(argc, argv);
    ClipboardTextSet("copied");
    if (QGuiApplication::clipboard()->text() != QStringLiteral("copied")) failed |= 2;
  }
  if (ClipboardServiceGet()) failed |= 4;
  std::_Exit(failed);
}

// A fresh run of this program that runs only this statement, so that no
// QApplication of the other cases is there.
TEST(QtClipboardApplication, TheQtApplicationInstallsTheClipboardForItsLifetime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(QtClipboardApplicationRun(), ::testing::ExitedWithCode(0), "")
      << "1: a clipboard before, 2: the copy missed Qt's clipboard, 4: still installed after";
}

}  // namespace
}  // namespace kyx
