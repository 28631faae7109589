#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"

// The pictures are decoded by Qt's image readers (the image codec service
// of the Qt application, offscreen in the tests).
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, nullptr);
}
