#include "tests/support/kyxTestMain.h"

int main(int argc, char** argv) { return kyx::TestMainRun(argc, argv, nullptr); }
