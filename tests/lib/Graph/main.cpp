#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Graph/kyxGraph_Registration.h"

// The canvas, the memo and the pictures need the Qt application (offscreen
// in the tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, &kyx::kyxGraph_Register);
}
