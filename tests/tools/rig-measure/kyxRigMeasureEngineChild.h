#pragma once
// Engine-mode rigs in child processes. The program's host configuration
// follows the hardware for the life of a process, so a process makes one
// engine rig only: each run forks a child that makes the rig, runs the body
// and writes lines to a file the parent reads back.
//
//   const TRigEngineChild run = RigEngine_ChildRun(setup, [](TkyxRigMeasure& ARig, std::ostream& AOut) {
//     AOut << kyxRigMeasure_LevelRun(ARig, {}).RMS << "\n";
//   });
//   ASSERT_EQ(run.Error, "");
//   run.Lines;                          // what the body wrote, line by line
//
// The child has a home of its own (the sound-card list is written there) and
// 600 s to live. Main thread only.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/kyxTestHomeScope.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx::test {

struct TRigEngineChild {
  // Empty when the child ran its body; otherwise what went wrong ("failed:
  // <what the rig or the body raised>", "no child", the signal that ended it).
  std::string Error;
  std::vector<std::string> Lines;
};

// Runs ABody on an engine rig of ASetup (Engine set here) in a child process
// that writes to AReportPath; "failed: <what>" is its last line when the rig
// or the body raises. The child's process id (negative when the fork failed).
inline pid_t RigEngine_Fork(const TkyxRigMeasureSetup& ASetup, const std::string& AReportPath,
                            const std::function<void(TkyxRigMeasure&, std::ostream&)>& ABody) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  ::alarm(600);
  int code = 0;
  std::ofstream out(AReportPath, std::ios::binary);
  try {
    TkyxRigMeasureSetup setup = ASetup;
    setup.Engine = true;
    TkyxRigMeasure rig(setup);
    ABody(rig, out);
  } catch (const std::exception& e) {
    out << "failed: " << e.what() << "\n";
    code = 3;
  }
  out.close();
  std::_Exit(code);
}

// RigEngine_Fork in a home of its own, waited for; the lines it wrote.
inline TRigEngineChild RigEngine_ChildRun(const TkyxRigMeasureSetup& ASetup,
                                          const std::function<void(TkyxRigMeasure&, std::ostream&)>& ABody) {
  TTestHomeScope home;
  const std::string reportPath = home.Root() + "/engine-run.txt";
  const pid_t pid = RigEngine_Fork(ASetup, reportPath, ABody);
  TRigEngineChild run;
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
    run.Error = "no child";
    return run;
  }
  std::ifstream in(reportPath, std::ios::binary);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with("failed: "))
      run.Error = line;
    else
      run.Lines.push_back(line);
  }
  if (run.Error.empty() && !WIFEXITED(status)) run.Error = "child ended by signal " + std::to_string(WTERMSIG(status));
  return run;
}

}  // namespace kyx::test
