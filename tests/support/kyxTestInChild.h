#pragma once
// Runs one test of this program in a process of its own: the program is
// started again with a filter for that test and KYX_TEST_IN_CHILD set. The
// new process starts with one thread, however many this one runs; a fork
// would copy the locks that other threads (sound-server clients, the
// statistics thread) hold at that moment, and the child could hang on one.
//
//   TEST(Foo_Child, Work) {
//     if (!TestInChild()) GTEST_SKIP() << "runs as the child of Foo.WorkEndsCleanly";
//     ...
//     std::exit(0);                 // the static destructors run here
//   }
//   TEST(Foo, WorkEndsCleanly) { EXPECT_EQ(TestInChildRun("Foo_Child.Work"), 0); }

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/rtl/KnownFolders.h"

extern char** environ;

namespace kyx {

inline bool TestInChild() { return std::getenv("KYX_TEST_IN_CHILD") != nullptr; }

// The child's exit status; -1 when a signal ended it, -2 when it could not
// be started. The child's output goes where this program's goes.
inline int TestInChildRun(const std::string& ATestName) {
  std::string program = ProgramFileGet();
  std::string filter = "--gtest_filter=" + ATestName;
  std::vector<char*> argv = {program.data(), filter.data(), nullptr};
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) env.emplace_back(*e);
  env.emplace_back("KYX_TEST_IN_CHILD=1");
  std::vector<char*> envp;
  for (std::string& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) return -2;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -2;
  if (WIFSIGNALED(status)) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

}  // namespace kyx
