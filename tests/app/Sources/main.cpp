/*
 * Runs the shared test main with the app sources' registration as its callback.
 */
#include "tests/support/kyxTestMain.h"
#include "app/Sources/kyxSources_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxSources_Register); }
