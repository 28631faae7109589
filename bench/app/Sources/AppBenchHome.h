#pragma once
// What the application benches share: a private home for the process, so
// that a bench never reads or writes the user's own folders.

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace kyx {

// Makes a fresh temporary folder whose name starts with APrefix and points
// HOME at it for the rest of the process; XDG_CONFIG_HOME and XDG_DATA_HOME
// are unset (their fallbacks then lie in it). Returns the folder; empty when
// none could be made, and then the environment is left as it was.
inline std::string AppBench_PrivateHomeMake(const std::string& APrefix) {
  std::string home = (std::filesystem::temp_directory_path() / (APrefix + "-XXXXXX")).string();
  if (::mkdtemp(home.data()) == nullptr) return std::string();
  ::setenv("HOME", home.c_str(), 1);
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_DATA_HOME");
  return home;
}

// Removes a folder AppBench_PrivateHomeMake made; nothing for an empty one.
inline void AppBench_PrivateHomeRemove(const std::string& AHome) {
  std::error_code ignored;
  if (!AHome.empty()) std::filesystem::remove_all(AHome, ignored);
}

}  // namespace kyx
