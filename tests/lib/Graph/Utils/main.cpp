#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Graph/Utils/kyxGraphUtils_Registration.h"

// The drawing helpers paint on the canvas, which needs the Qt application
// (offscreen in the tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, &kyx::kyxGraphUtils_Register);
}
