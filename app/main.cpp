// The program's entry point. The main window does not exist yet: until it does,
// the program only reports what was built.
#include <cstdio>

#include "lib/RTL/kyxCommandLine.h"

int main(int argc, char** argv) {
  kyx::CommandLineArgsSet(argc, argv);
  std::puts("Audio measurement station: the component library is built; the main window does not exist yet.");
  return 0;
}
