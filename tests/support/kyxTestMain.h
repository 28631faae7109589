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
#include <vector>

namespace kyx {

// ARegister is the registration of the top library the program links (it
// calls those below it), or null for programs that link no library.
// The texts of a list separated by "|".
inline std::vector<std::string> TestNameParts(const std::string& AList) {
  std::vector<std::string> parts;
  for (size_t begin = 0; begin <= AList.size();) {
    size_t end = AList.find('|', begin);
    if (end == std::string::npos) end = AList.size();
    if (end > begin) parts.push_back(AList.substr(begin, end - begin));
    begin = end + 1;
  }
  return parts;
}

// Narrows the program's case filter to the cases whose full name
// ("Suite.Case", with a parameterised case's prefix and suffix) contains one
// of AParts (any name when AParts is empty) and none of ALeftOut, each a list
// of texts separated by "|": a sanitizer run that starts one process per
// program, not one per case, checks only the cases it is meant for. Cases
// the filter already leaves out stay out.
inline void TestFilterNarrow(const std::string& AParts, const std::string& ALeftOut) {
  const std::vector<std::string> parts = TestNameParts(AParts);
  const std::vector<std::string> leftOut = TestNameParts(ALeftOut);
  const auto contains = [](const std::string& AName, const std::vector<std::string>& AList) {
    for (const std::string& part : AList)
      if (AName.find(part) != std::string::npos) return true;
    return false;
  };
  std::string excluded;
  const testing::UnitTest* unit = testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const testing::TestSuite* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const std::string name = std::string(suite->name()) + "." + suite->GetTestInfo(t)->name();
      const bool kept = parts.empty() || contains(name, parts);
      if (!kept || contains(name, leftOut)) excluded += (excluded.empty() ? "" : ":") + name;
    }
  }
  if (excluded.empty()) return;
  std::string filter = GTEST_FLAG_GET(filter);
  filter += (filter.find('-') == std::string::npos ? "-" : ":") + excluded;
  GTEST_FLAG_SET(filter, filter);
}

inline int TestMainRun(int argc, char** argv, void (*ARegister)()) {
  testing::InitGoogleTest(&argc, argv);
  const char* parts = std::getenv("KYX_TEST_NAMES_CONTAINING");
  const char* leftOut = std::getenv("KYX_TEST_NAMES_LEFT_OUT");
  if ((parts != nullptr && *parts != '\0') || (leftOut != nullptr && *leftOut != '\0'))
    TestFilterNarrow(parts != nullptr ? parts : "", leftOut != nullptr ? leftOut : "");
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
