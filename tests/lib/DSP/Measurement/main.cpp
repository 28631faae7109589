/*
 * Hands the measurement library's registration procedure to the shared test main.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/DSP/Measurement/kyxDSPMeasurement_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxDSPMeasurement_Register); }
