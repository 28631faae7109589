/*
 * Runs the Math tests, handing the library's registration function to the shared runner.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/Math/kyxMath_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxMath_Register); }
