#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "tests/support/kyxTestMain.h"
#include "lib/KS/kyxKS_Registration.h"

// Every streaming pin writes its format-option log to the user's runtime
// folder. Test processes run side by side (one per case), so each gets a
// runtime folder of its own and leaves the user's alone.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path runtime =
      fs::temp_directory_path() / ("kyx-test-mediaserver-ks-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const int result = kyx::TestMainRun(argc, argv, &kyx::kyxKS_Register);
  std::error_code ignored;
  fs::remove_all(runtime, ignored);
  return result;
}
