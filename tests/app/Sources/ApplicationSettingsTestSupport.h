#pragma once
// What the application-settings and application-entry tests share: the
// start of the registered modules whose start registers what the settings'
// files need (the storage handlers of the lists, the data-line classes, the
// texts), once per process; and work run in a child process, for what
// must stay out of the test process (the process-wide entry, registered
// tools, the host configuration); and the files below a folder.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <system_error>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "tests/app/Sources/DataPointsTestSupport.h"

namespace kyx {

inline void ApplicationSettingsTestModulesStart() {
  static const bool started = [] {
    const TkyxUnitEntries& entries = TkyxUnitController::Instance()->UnitEntries();
    for (const char* name : {"DataLines", "Soundcards", "Tool", "ElectronicsCalibrations", "Microphones",
                             "SettingsProfiles", "GraphSettings", "ApplicationSettings"}) {
      for (int32_t i = 0; i < entries.Count(); ++i) {
        const TkyxUnitEntry* entry = entries.ItemGet(i);
        if (entry->Name() == name && entry->InitializeProc()) entry->InitializeProc()();
      }
    }
    return true;
  }();
  (void)started;
}

// AWork's text from a child process (AWork's failure: " failed: " and its
// message); the text goes through the file AReportPath. "child failed"
// when the child did not end normally.
inline std::string ApplicationSettingsTestInChild(const std::string& AReportPath,
                                                  const std::function<std::string()>& AWork) {
  std::remove(AReportPath.c_str());
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(60);
    std::string report;
    try {
      report = AWork();
    } catch (const std::exception& e) {
      report += std::string(" failed: ") + e.what();
    }
    std::ofstream(AReportPath, std::ios::binary) << report;
    std::_Exit(0);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "child failed";
  return DataPointsTestFileRead(AReportPath);
}

// Every file below AFolder (relative path -> bytes); none when AFolder is
// missing.
inline std::map<std::string, std::string> ApplicationSettingsTestFiles(const std::string& AFolder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  std::error_code ignored;
  if (!fs::exists(AFolder, ignored)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(AFolder)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), AFolder).string()] = DataPointsTestFileRead(entry.path().string());
  }
  return files;
}

}  // namespace kyx
