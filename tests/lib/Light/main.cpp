#include "platform/qt/QtApplication.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Light/kyxLight_Registration.h"

// The controls and the canvas need the Qt application (offscreen in the
// tests); it stays for the whole run.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  return kyx::TestMainRun(argc, argv, &kyx::kyxLight_Register);
}
