/*
 * Hands this library's registration function to the shared test runner.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/RTL/kyxRTL_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxRTL_Register); }
