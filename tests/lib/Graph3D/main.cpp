#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Graph3D/kyxGraph3D_Registration.h"

// The canvases, bitmaps and controls need the Qt application (offscreen in
// the tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, &kyx::kyxGraph3D_Register);
}
