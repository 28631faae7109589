#pragma once
// The one QApplication of a test process: made on the first call, on the
// calling (main) thread, and kept to the end of the process. The platform
// is the one QT_QPA_PLATFORM names (CTest sets "offscreen").

#include <QApplication>

namespace kyx::test {

inline void QtTestApplicationEnsure() {
  if (!QApplication::instance()) {
    static int argc = 1;
    static char name[] = "test_platform_qt";
    static char* argv[] = {name, nullptr};
    new QApplication(argc, argv);  // lives as long as the process
  }
}

}  // namespace kyx::test
