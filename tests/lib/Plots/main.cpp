#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Plots/kyxPlots_Registration.h"

// The plot's bitmaps and canvases need the Qt application (offscreen in the
// tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, &kyx::kyxPlots_Register);
}
