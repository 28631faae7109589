/*
 * Hands the path library's registration function to TestMainRun, whose result becomes the exit
 * code.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/MediaServer/Path/kyxMediaServerPath_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxMediaServerPath_Register); }
