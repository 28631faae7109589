/*
 * Starts the test program, passing the registration function to the shared runner.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/Common/kyxCommon_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxCommon_Register); }
