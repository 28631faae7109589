/*
 * Checks single-instance control mostly between real processes: a test starts copies of a peer
 * program and judges them by their exit codes and the lines they print. The copies of one test
 * share a fresh runtime folder, where the lock file lies, so they meet each other but not those of
 * another test. The first copy must have printed "running" before the next one starts, or it would
 * be open which of them takes the lock. The last two tests call the lock-file function and the
 * controller inside the test process itself.
 */
#include "lib/Common/kyxAppSingleInstanceController.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/rtl/SingleInstance.h"
#include "tests/platform/rtl/TestTempFolder.h"

extern char** environ;

namespace kyx {
namespace {

const char* const CPeerName = "kyx_single_instance_peer";

// One run of the peer program, its stdout and stderr read through a pipe,
// with the runtime folder of the test.
class TPeer {
public:
  TPeer(const std::string& ARuntimeFolder, std::vector<std::string> AArgs) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) throw std::runtime_error("pipe");
    std::vector<std::string> env;
    // The inherited entry is left out so that the one added below is the only one; 16 is the
    // length of the compared prefix.
    for (char** e = environ; *e; ++e)
      if (std::strncmp(*e, "XDG_RUNTIME_DIR=", 16) != 0) env.emplace_back(*e);
    env.push_back("XDG_RUNTIME_DIR=" + ARuntimeFolder);
    AArgs.insert(AArgs.begin(), KYX_SINGLE_INSTANCE_PEER);
    // These arrays point into the strings of AArgs and env, so neither may change from here until
    // the exec. They are built before the fork, which leaves the child only plain system calls.
    std::vector<char*> argv, envp;
    for (auto& a : AArgs) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    FPid = ::fork();
    if (FPid == 0) {
      ::dup2(pipeFds[1], 1);
      ::dup2(pipeFds[1], 2);
      ::close(pipeFds[0]);
      ::close(pipeFds[1]);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    ::close(pipeFds[1]);
    // With the parent's write end closed, a read reports the end of output once no process holds
    // the pipe for writing.
    FOutput = pipeFds[0];
  }
  ~TPeer() {
    // A peer already waited for is skipped, as its process id may belong to another process by
    // now.
    if (FPid > 0 && !FExited) {
      ::kill(FPid, SIGKILL);
      ::waitpid(FPid, nullptr, 0);
    }
    ::close(FOutput);
  }
  // The next line of output; empty after ATimeoutMs without one.
  std::string LineRead(int ATimeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    for (;;) {
      // The buffer is searched before the clock: after a chunk "running\nact" this call returns
      // "running", and "act" stays for the next one.
      const size_t end = FBuffer.find('\n');
      if (end != std::string::npos) {
        std::string line = FBuffer.substr(0, end);
        FBuffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::string();
      pollfd fd{FOutput, POLLIN, 0};
      // A timeout or an interrupted poll goes round again, and the deadline check above ends the
      // loop.
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[256];
      const ssize_t n = ::read(FOutput, chunk, sizeof(chunk));
      // At the end of output an unfinished last line is not returned.
      if (n <= 0) return std::string();
      FBuffer.append(chunk, static_cast<size_t>(n));
    }
  }
  // The exit code, or -1 when the peer has not ended within ATimeoutMs.
  int Wait(int ATimeoutMs = 10000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeoutMs);
    while (!FExited) {
      int status = 0;
      // Asked before the deadline is checked, so even a timeout of 0 notices a peer that has
      // ended.
      if (::waitpid(FPid, &status, WNOHANG) == FPid) {
        FExited = true;
        // Death by a signal is told apart from a normal exit: SIGKILL (9) gives 137.
        FExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return -1;
      ::usleep(5000);
    }
    return FExitCode;
  }
  bool Ended() { return Wait(0) != -1; }

private:
  pid_t FPid = -1;
  int FOutput = -1;
  std::string FBuffer;
  bool FExited = false;
  int FExitCode = -1;
};

TEST(kyxAppSingleInstanceController, SecondInstanceActivatesAndQuitClosesTheFirst) {
  test::TTestTempFolder runtime;
  TPeer first(runtime.Path(), {"close"});
  ASSERT_EQ(first.LineRead(), "running");
  EXPECT_TRUE(std::filesystem::exists(runtime / (std::string(CPeerName) + ".lock")));

  TPeer second(runtime.Path(), {"close"});
  EXPECT_EQ(second.Wait(), 10);
  EXPECT_EQ(first.LineRead(), "activated");

  TPeer quitter(runtime.Path(), {"close", "--quit"});
  EXPECT_EQ(quitter.Wait(), 11);
  // The quitting instance ends only once the first one has let the lock go
  // (the first process itself may still be on its way out).
  {
    const std::string lock = runtime / (std::string(CPeerName) + ".lock");
    // Opened without O_CREAT, so the lock file must still exist after its release.
    const int fd = ::open(lock.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    ::close(fd);
  }
  EXPECT_EQ(first.Wait(), 0);
  // The line is still readable after the exit because the pipe keeps what was written.
  EXPECT_EQ(first.LineRead(), "close-request");

  TPeer lonelyQuit(runtime.Path(), {"close", "--quit"});
  // With no instance left to close, the code is 10, not the 11 of a quit that closed one.
  EXPECT_EQ(lonelyQuit.Wait(), 10);
}

TEST(kyxAppSingleInstanceController, QuitAbortedEndsTheWaitingInstanceWithExitCode1) {
  test::TTestTempFolder runtime;
  TPeer first(runtime.Path(), {"abort"});
  ASSERT_EQ(first.LineRead(), "running");
  TPeer quitter(runtime.Path(), {"abort", "--quit"});
  EXPECT_EQ(quitter.Wait(), 1);
  EXPECT_EQ(first.LineRead(), "close-request");
  EXPECT_FALSE(first.Ended());
}

TEST(kyxAppSingleInstanceController, UnreachableRunningInstanceIsReported) {
  test::TTestTempFolder runtime;
  // A lock held by a process that serves no messages.
  TLockFileResult result;
  int code = 0;
  // The test process holds the lock itself, so the peers find it taken but get no answer.
  int lock = LockFileOpen(runtime / (std::string(CPeerName) + ".lock"), result, code);
  ASSERT_EQ(result, TLockFileResult::Locked);
  TPeer second(runtime.Path(), {"close"});
  EXPECT_EQ(second.Wait(), 12);
  EXPECT_EQ(second.LineRead(), "Another instance is already running");
  TPeer quitter(runtime.Path(), {"close", "--quit"});
  EXPECT_EQ(quitter.Wait(), 12);
  EXPECT_EQ(quitter.LineRead(), "Failed to process \"Quit\" command.");
  LockFileClose(lock);
  EXPECT_EQ(lock, INVALID_LOCK_HANDLE);
}

TEST(kyxAppSingleInstanceController, LockFileIsNotOpenedThroughALink) {
  test::TTestTempFolder dir;
  const std::string target = dir.FileMake("target", "");
  std::filesystem::create_symlink(target, dir / "link.lock");
  TLockFileResult result;
  int code = 0;
  // The target exists, so the failure comes from the link itself.
  EXPECT_EQ(LockFileOpen(dir / "link.lock", result, code), INVALID_LOCK_HANDLE);
  EXPECT_EQ(result, TLockFileResult::Failed);
  EXPECT_EQ(code, ELOOP);
}

TEST(kyxAppSingleInstanceController, MessageArrivingTwiceIsHandledOnce) {
  auto* controller = TkyxAppSingleInstanceController::Instance();
  // The controller is shared by the whole process and takes its name once, so a name set earlier
  // is kept and read back below.
  if (controller->AppName().empty()) controller->Initialize("Station");
  EXPECT_THROW(controller->Initialize("Other"), EAssertionFailed);
  const std::string name = controller->AppName();
  int activations = 0, closes = 0;
  controller->OnApplicationActivate = [&] { ++activations; };
  controller->OnCloseRequest = [&] { ++closes; };
  EXPECT_TRUE(controller->AppMessageHandle(name + " --activate", 100));
  // The same text with the same number is a repeat: it still returns true but activates nothing.
  EXPECT_TRUE(controller->AppMessageHandle(name + " --activate", 100));
  EXPECT_EQ(activations, 1);
  EXPECT_TRUE(controller->AppMessageHandle(name + " --activate", 101));
  EXPECT_EQ(activations, 2);
  // Number 101 was used before, but with another text, so this is no repeat; a quit also
  // activates, which brings the count to 3.
  EXPECT_TRUE(controller->AppMessageHandle(name + " --quit", 101));
  EXPECT_EQ(closes, 1);
  EXPECT_EQ(activations, 3);
  EXPECT_FALSE(controller->QuitAborted());
  EXPECT_TRUE(controller->AppMessageHandle(name + " --quit-aborted", 102));
  EXPECT_TRUE(controller->QuitAborted());
  EXPECT_FALSE(controller->AppMessageHandle(name + " --other", 103));
  EXPECT_FALSE(controller->AppMessageHandle("Other --activate", 104));
  // The handlers refer to locals of this test and the controller outlives them.
  controller->OnApplicationActivate = nullptr;
  controller->OnCloseRequest = nullptr;
}

}  // namespace
}  // namespace kyx
