#include "lib/MMSystem/kyxMMSystem_Registration.h"
#include "tests/support/kyxTestMain.h"

// Streaming pins write their format-option logs to the runtime folder: each
// test process gets one of its own.
int main(int argc, char** argv) {
  return kyx::TestMainRunInOwnRuntimeFolder(argc, argv, "mmsystem", &kyx::kyxMMSystem_Register);
}
