/*
 * Hands the command line and one registration callback to TestMainRun.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/VirtualCard/kyxVirtualCard_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxVirtualCard_Register); }
