#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"

// The pictures are decoded through the Qt application's image codecs
// (offscreen in the tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, nullptr);
}
