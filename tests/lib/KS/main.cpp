#include "tests/support/kyxTestMain.h"
#include "lib/KS/kyxKS_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxKS_Register); }
