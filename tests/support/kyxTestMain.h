#pragma once
// The body of every test program's main (the main.cpp of each test folder):
// the registrations of the libraries the program links, then GoogleTest.
// The modules register here, not from static initialisers, so every test
// finds them registered in the program's order whichever test files link.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

namespace kyx {

// ARegister is the registration of the top library the program links (it
// calls those below it), or null for programs that link no library.
inline int TestMainRun(int argc, char** argv, void (*ARegister)()) {
  testing::InitGoogleTest(&argc, argv);
  // A death test's child is the program started again for that test alone,
  // not a fork of this process: the programs run threads (sound-server
  // clients, the statistics thread), and a forked child can wait for ever on
  // a lock one of them held at the fork (the sanitizers' allocator among them).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  if (ARegister != nullptr) ARegister();
  return RUN_ALL_TESTS();
}

// The same for programs whose tests open streaming pins: each pin writes
// its format-option log to the user's runtime folder, and test processes run
// side by side (one per case), so each process gets a runtime folder of its
// own (named after AName), removed when the tests end.
inline int TestMainRunInOwnRuntimeFolder(int argc, char** argv, const char* AName, void (*ARegister)()) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path runtime = fs::temp_directory_path() / (std::string("kyx-test-") + AName + "-" +
                                                        std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const int result = TestMainRun(argc, argv, ARegister);
  std::error_code ignored;
  fs::remove_all(runtime, ignored);
  return result;
}

}  // namespace kyx
