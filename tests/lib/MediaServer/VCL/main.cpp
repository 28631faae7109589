/*
 * Runs the test program through TestMainRun, with kyxMediaServerVCL_Register as its registration
 * callback.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxMediaServerVCL_Register); }
