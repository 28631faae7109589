#include "tests/support/kyxTestMain.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxMediaServer_Register); }
