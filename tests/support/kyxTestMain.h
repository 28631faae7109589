#pragma once
// The body of every test program's main (the main.cpp of each test folder):
// the registrations of the libraries the program links, then GoogleTest.
// The modules register here, not from static initialisers, so every test
// finds them registered in the program's order whichever test files link.

#include <gtest/gtest.h>

namespace kyx {

// ARegister is the registration of the top library the program links (it
// calls those below it), or null for programs that link no library.
inline int TestMainRun(int argc, char** argv, void (*ARegister)()) {
  testing::InitGoogleTest(&argc, argv);
  if (ARegister != nullptr) ARegister();
  return RUN_ALL_TESTS();
}

}  // namespace kyx
