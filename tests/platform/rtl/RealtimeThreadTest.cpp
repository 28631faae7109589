#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RealtimeThread.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {
namespace {

class TRealtimeBodyThread : public TThread {
public:
  explicit TRealtimeBodyThread(std::function<void()> ABody) : FBody(std::move(ABody)) {}

protected:
  void Execute() override { FBody(); }

private:
  std::function<void()> FBody;
};

// What the system says about the calling thread's scheduling.
struct TSchedulingSeen {
  int Policy = -1;
  int Priority = -1;
  int Nice = 100;
};

TSchedulingSeen SchedulingOfThisThread() {
  TSchedulingSeen seen;
  seen.Policy = sched_getscheduler(0);
  sched_param param{};
  if (sched_getparam(0, &param) == 0) seen.Priority = param.sched_priority;
  seen.Nice = getpriority(PRIO_PROCESS, CurrentThreadId());
  return seen;
}

// Runs a TThread of AClass and returns what its body saw, and whether the
// class was granted.
TSchedulingSeen RunInClass(TRealtimeClass AClass, bool& AGranted, bool& ARan) {
  TSchedulingSeen seen;
  TRealtimeBodyThread thread([&] { seen = SchedulingOfThisThread(); });
  thread.RealtimeClassSet(AClass);
  thread.Start();
  thread.WaitFor();
  AGranted = thread.RealtimeGranted();
  ARan = seen.Policy != -1;
  return seen;
}

// Whether the class is granted depends on the machine (privilege,
// RLIMIT_RTPRIO, the container); what the thread reports must match what the
// system applied either way.
TEST(RealtimeThreadTest, EachClassIsAppliedOnTheThreadOrItsFallbackIsReported) {
  const int inheritedPolicy = sched_getscheduler(0);
  struct TCase {
    TRealtimeClass Class;
    int Policy, Priority;
  };
  const TCase cases[] = {
      {TRealtimeClass::Normal, inheritedPolicy, 0},
      {TRealtimeClass::Audio, SCHED_FIFO, CRealtimeAudioPriority},
      {TRealtimeClass::Lowest, SCHED_IDLE, 0},
  };
  for (const TCase& c : cases) {
    bool granted = false, ran = false;
    const TSchedulingSeen seen = RunInClass(c.Class, granted, ran);
    SCOPED_TRACE(static_cast<int>(c.Class));
    ASSERT_TRUE(ran);
    if (granted) {
      EXPECT_EQ(seen.Policy, c.Policy);
      EXPECT_EQ(seen.Priority, c.Priority);
    } else {
      EXPECT_NE(c.Class, TRealtimeClass::Normal);
      EXPECT_EQ(seen.Policy, inheritedPolicy);
      if (c.Class == TRealtimeClass::Lowest) {
        EXPECT_EQ(seen.Nice, 19);
      }
    }
  }
}

// Forces the refusal: a child process without privilege and with
// RLIMIT_RTPRIO 0 (root ignores the limit, so the child gives up root first).
// Two audio threads start there; both must run at the inherited policy, report
// the fallback, and the process must say so on exactly one line.
TEST(RealtimeThreadDeathTest, RefusedAudioClassRunsTheThreadAndIsLoggedOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    std::FILE* capture = std::tmpfile();
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) std::_Exit(11);
    std::fflush(stderr);
    const int savedStderr = dup(STDERR_FILENO);
    dup2(fileno(capture), STDERR_FILENO);
    int code = 0;
    for (int i = 0; i < 2 && code == 0; ++i) {
      bool granted = true, ran = false;
      const TSchedulingSeen seen = RunInClass(TRealtimeClass::Audio, granted, ran);
      if (!ran) code = 20;
      else if (granted) code = 21;
      else if (seen.Policy != SCHED_OTHER) code = 22;
    }
    std::fflush(stderr);
    dup2(savedStderr, STDERR_FILENO);
    std::rewind(capture);
    int lines = 0;
    bool named = false;
    char line[512];
    while (std::fgets(line, sizeof(line), capture)) {
      ++lines;
      named = named || std::string(line).find("audio threads were refused SCHED_FIFO priority 20") != std::string::npos;
    }
    if (code == 0 && (lines != 1 || !named)) code = 30 + lines;
    std::fprintf(stderr, "child result %d\n", code);
    std::_Exit(code);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "child result 0");
}

// A real-time thread must not wait for the main thread, and nobody may wait
// for it while holding a lock the main thread may be waiting for: both
// calls fail the consistency check and the call never runs.
TEST(ThreadRulesTest, SynchronizeFailsOnAnAudioThreadAndUnderAHeldCriticalSection) {
  TCriticalSection section;
  struct TCase {
    const char* Name;
    TRealtimeClass Class;
    bool HoldSection;
  };
  const TCase cases[] = {
      {"audio thread", TRealtimeClass::Audio, false},
      {"section held", TRealtimeClass::Normal, true},
  };
  for (const TCase& c : cases) {
    bool served = false;
    TRealtimeBodyThread thread([&] {
      if (c.HoldSection) section.Enter();
      try {
        TThread::Synchronize(TThread::CurrentThread(), [&] { served = true; });
      } catch (...) {
        if (c.HoldSection) section.Leave();
        throw;
      }
    });
    thread.RealtimeClassSet(c.Class);
    thread.Start();
    thread.WaitFor();
    EXPECT_FALSE(served) << c.Name;
    ASSERT_TRUE(thread.FatalException()) << c.Name;
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EAssertionFailed) << c.Name;
  }
  // Once the section is left, the same worker may synchronise.
  bool served = false;
  TRealtimeBodyThread thread([&] {
    { TCriticalSectionGuard hold(section); }
    TThread::Synchronize(nullptr, [&] { served = true; });
  });
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(thread.FatalException());
  EXPECT_TRUE(served);
  // A section made to be held across Synchronize does not count, and the
  // main thread still gets it through its serving Enter.
  TCriticalSection tolerated(TCriticalSection::suAllowed);
  bool servedUnderLock = false;
  TRealtimeBodyThread holder([&] {
    TCriticalSectionGuard hold(tolerated);
    EXPECT_EQ(CriticalSectionsHeld(), 0);
    TThread::Synchronize(nullptr, [&] { servedUnderLock = true; });
  });
  holder.Start();
  while (!servedUnderLock) CheckSynchronize(1);
  { TCriticalSectionGuard hold(tolerated); }
  holder.WaitFor();
  EXPECT_FALSE(holder.FatalException());
}

// An audio thread may synchronise only inside an open hand-over scope;
// scopes nest, the check returns when the last one closes, and a held
// critical section still fails inside one.
TEST(ThreadRulesTest, AudioThreadSynchronizesOnlyInsideAHandOverScope) {
  struct TCase {
    const char* Name;
    int Scopes;        // scopes opened before the call
    int Closed;        // of those, closed again (innermost first) before it
    bool HoldSection;  // a critical section held across the call
    bool Allowed;
  };
  const TCase cases[] = {
      {"no scope", 0, 0, false, false},
      {"one scope", 1, 0, false, true},
      {"nested scopes", 2, 0, false, true},
      {"outer scope after the inner closed", 2, 1, false, true},
      {"scope opened and closed", 1, 1, false, false},
      {"scope and held section", 1, 0, true, false},
  };
  TCriticalSection section;
  for (const TCase& c : cases) {
    bool served = false;
    bool servedOnMain = false;
    bool activeInside = false;
    bool activeAfter = true;
    bool failed = false;
    TRealtimeBodyThread thread([&] {
      {
        std::vector<std::unique_ptr<TSynchronizeOnAudioThreadScope>> scopes;
        for (int i = 0; i < c.Scopes; ++i) scopes.push_back(std::make_unique<TSynchronizeOnAudioThreadScope>());
        for (int i = 0; i < c.Closed; ++i) scopes.pop_back();
        activeInside = TSynchronizeOnAudioThreadScope::Active();
        if (c.HoldSection) section.Enter();
        try {
          TThread::Synchronize(TThread::CurrentThread(), [&] {
            served = true;
            servedOnMain = IsMainThread();
          });
        } catch (const EAssertionFailed&) {
          failed = true;
        }
        if (c.HoldSection) section.Leave();
      }
      activeAfter = TSynchronizeOnAudioThreadScope::Active();
      // Once every scope is closed the check is back.
      TThread::Synchronize(TThread::CurrentThread(), [] {});
    });
    thread.RealtimeClassSet(TRealtimeClass::Audio);
    thread.Start();
    thread.WaitFor();
    EXPECT_EQ(activeInside, c.Scopes > c.Closed) << c.Name;
    EXPECT_FALSE(activeAfter) << c.Name;
    EXPECT_EQ(served, c.Allowed) << c.Name;
    EXPECT_EQ(servedOnMain, c.Allowed) << c.Name;
    EXPECT_EQ(failed, !c.Allowed) << c.Name;
    ASSERT_TRUE(thread.FatalException()) << c.Name;
    EXPECT_THROW(std::rethrow_exception(thread.FatalException()), EAssertionFailed) << c.Name;
  }
  // The scope is per thread: one open on the main thread lets no audio
  // thread through.
  TSynchronizeOnAudioThreadScope mainScope;
  bool served = false;
  TRealtimeBodyThread thread([&] { TThread::Synchronize(nullptr, [&] { served = true; }); });
  thread.RealtimeClassSet(TRealtimeClass::Audio);
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(served);
  EXPECT_TRUE(thread.FatalException());
}

// OnTerminate is synchronised into the main thread after Execute: an audio
// thread may have one.
TEST(ThreadRulesTest, AnAudioThreadsOnTerminateRunsOnTheMainThread) {
  struct TReceiver : TObject {
    bool Ran = false;
    void Done(TObject*) { Ran = IsMainThread(); }
  } receiver;
  TRealtimeBodyThread thread([] {});
  thread.RealtimeClassSet(TRealtimeClass::Audio);
  thread.OnTerminateSet(TNotifyEvent::Of(&receiver, &TReceiver::Done));
  thread.Start();
  thread.WaitFor();
  EXPECT_FALSE(thread.FatalException());
  EXPECT_TRUE(receiver.Ran);
}

}  // namespace
}  // namespace kyx
