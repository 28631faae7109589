#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>

#include "lib/MMSystem/kyxMMSystem_Registration.h"
#include "tests/support/kyxTestMain.h"

// Filters opened by the bridge's tests may write their pins' format-option
// logs to the user's runtime folder; each test process gets one of its own.
int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::random_device random;
  const fs::path runtime =
      fs::temp_directory_path() / ("kyx-test-mmsystem-" + std::to_string(random()) + "-" + std::to_string(random()));
  fs::create_directory(runtime);
  fs::permissions(runtime, fs::perms::owner_all, fs::perm_options::replace);
  ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  const int result = kyx::TestMainRun(argc, argv, &kyx::kyxMMSystem_Register);
  std::error_code ignored;
  fs::remove_all(runtime, ignored);
  return result;
}
