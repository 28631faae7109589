/*
 * Hands kyxDSP_Register to the shared test runner and returns its result.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/DSP/kyxDSP_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxDSP_Register); }
