#pragma once
// What the application-settings and application-entry tests share: the
// start of the registered modules whose start registers what the settings'
// files need (the storage handlers of the lists, the data-line classes, the
// texts), once per process; and work run in a child process, for what
// must stay out of the test process (the process-wide entry, registered
// tools, the host configuration).

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "lib/Common/kyxUnitEntryUtils.h"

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
  std::ifstream in(AReportPath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kyx
