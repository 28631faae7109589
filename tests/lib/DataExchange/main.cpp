/*
 * Hands kyxDataExchange_Register to the shared test runner and returns its result.
 */
#include "tests/support/kyxTestMain.h"
#include "lib/DataExchange/kyxDataExchange_Registration.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, &kyx::kyxDataExchange_Register); }
