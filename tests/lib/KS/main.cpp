#include "tests/support/kyxTestMain.h"
#include "lib/KS/kyxKS_Registration.h"

// Streaming pins write their format-option logs to the runtime folder: each
// test process gets one of its own.
int main(int argc, char** argv) {
  return kyx::TestMainRunInOwnRuntimeFolder(argc, argv, "ks", &kyx::kyxKS_Register);
}
