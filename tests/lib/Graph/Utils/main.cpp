#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "tests/support/kyxTestMain.h"
#include "lib/Graph/Utils/kyxGraphUtils_Registration.h"

// The drawing helpers paint on the canvas, which needs the Qt application
// (offscreen in the tests); it stays for the whole run. The forms' face is
// shown in DejaVu Sans, loaded from its file so that no font configuration
// of the machine takes part.
int main(int argc, char** argv) {
  kyx::TQtApplication application(argc, argv);
  kyx::QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
  return kyx::TestMainRun(argc, argv, &kyx::kyxGraphUtils_Register);
}
