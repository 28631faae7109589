#pragma once
// Points the user's folders at a fresh temporary folder for the life of the
// scope, so that a test never reads or writes the real home: HOME becomes
// Home() (made empty), XDG_CONFIG_HOME and XDG_DATA_HOME are unset (their
// fallbacks then lie in Home()). The variables come back as they were and
// the folder is removed when the scope ends.
//
//   test::TTestHomeScope home;
//   ::setenv("XDG_DATA_HOME", (home.Root() + "/data").c_str(), 1);   // restored too
//
// Main thread only: the environment is the process's.

#include <stdlib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kyx::test {

class TTestHomeScope {
public:
  TTestHomeScope() {
    for (const char* name : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"}) {
      const char* value = ::getenv(name);
      FSaved[name] = value ? std::optional<std::string>(value) : std::nullopt;
    }
    std::string pattern = (std::filesystem::temp_directory_path() / "kyx-home-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("No temporary home: " + pattern);
    FRoot = pattern;
    FHome = FRoot + "/home";
    std::filesystem::create_directory(FHome);
    ::setenv("HOME", FHome.c_str(), 1);
    ::unsetenv("XDG_CONFIG_HOME");
    ::unsetenv("XDG_DATA_HOME");
  }
  ~TTestHomeScope() {
    for (const auto& [name, value] : FSaved) {
      if (value)
        ::setenv(name.c_str(), value->c_str(), 1);
      else
        ::unsetenv(name.c_str());
    }
    std::error_code ignored;
    std::filesystem::remove_all(FRoot, ignored);
  }
  TTestHomeScope(const TTestHomeScope&) = delete;
  TTestHomeScope& operator=(const TTestHomeScope&) = delete;

  // The temporary folder; Home() lies in it, and tests may make more there.
  const std::string& Root() const { return FRoot; }
  const std::string& Home() const { return FHome; }

private:
  std::map<std::string, std::optional<std::string>> FSaved;
  std::string FRoot;
  std::string FHome;
};

}  // namespace kyx::test
