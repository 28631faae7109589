#include "lib/MediaServer/kyxAvRt.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "platform/rtl/RealtimeThread.h"

namespace kyx {
namespace {

bool kyxAvRtTestSame(const TRealtimeScheduling& A, const TRealtimeScheduling& B) {
  return A.Policy == B.Policy && A.Priority == B.Priority && A.Nice == B.Nice && A.Class == B.Class;
}

// Runs ABody on a thread of its own, so that the test program's thread keeps
// its scheduling whatever the body does.
template <class TBody>
void kyxAvRtTestOnThread(TBody ABody) {
  std::thread worker(ABody);
  worker.join();
}

// Setup answers whether the thread runs the Audio policy now; a second Setup
// keeps the registration; the end of the object gives the thread back what
// it had. Which branch runs depends on the machine's privilege.
TEST(kyxAvRt, SetupJoinsTheAudioPolicyAndTheEndGivesThePreviousSchedulingBack) {
  kyxAvRtTestOnThread([] {
    const TRealtimeScheduling before = RealtimeSchedulingGet();
    ASSERT_FALSE(before.IsAudioPolicy());
    bool granted = false;
    {
      TkyxAvrtTask task("Audio");
      EXPECT_EQ(task.LastErrorCode(), 6u);
      granted = task.Setup(CkyxAvrtPriorityCritical);
      const TRealtimeScheduling during = RealtimeSchedulingGet();
      if (granted) {
        EXPECT_TRUE(task.Registered());
        EXPECT_EQ(task.LastErrorCode(), 0u);
        EXPECT_TRUE(during.IsAudioPolicy());
        EXPECT_EQ(during.Priority, CRealtimeAudioPriority);
        EXPECT_EQ(RealtimeClassCurrent(), TRealtimeClass::Audio);
        EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
        EXPECT_EQ(task.LastErrorCode(), 1247u);
        EXPECT_TRUE(RealtimeSchedulingGet().IsAudioPolicy());
      } else {
        EXPECT_FALSE(task.Registered());
        EXPECT_EQ(task.LastErrorCode(), 1u);
        EXPECT_TRUE(kyxAvRtTestSame(during, before));
      }
    }
    EXPECT_TRUE(kyxAvRtTestSame(RealtimeSchedulingGet(), before));
    std::printf("[ info ] Audio task %s on this machine\n", granted ? "granted" : "refused");
  });
}

// The refusal forced: a child without privilege and with RLIMIT_RTPRIO 0
// (root ignores the limit, so it gives up root first). Setup answers false
// and leaves the thread exactly as it was, so the caller's own fallback
// decides; the object's end changes nothing.
TEST(kyxAvRtDeathTest, RefusedSetupAnswersFalseAndLeavesTheThreadAsItWas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) std::_Exit(11);
    int code = 0;
    kyxAvRtTestOnThread([&code] {
      const TRealtimeScheduling before = RealtimeSchedulingGet();
      {
        TkyxAvrtTask task("Audio");
        if (task.Setup(CkyxAvrtPriorityCritical)) code = 20;
        else if (task.LastErrorCode() != 1) code = 21;
        else if (!kyxAvRtTestSame(RealtimeSchedulingGet(), before)) code = 22;
      }
      if (code == 0 && !kyxAvRtTestSame(RealtimeSchedulingGet(), before)) code = 23;
    });
    std::fprintf(stderr, "child result %d\n", code);
    std::_Exit(code);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "child result 0");
}

TEST(kyxAvRt, AnUnknownTaskRegistersNothing) {
  kyxAvRtTestOnThread([] {
    const TRealtimeScheduling before = RealtimeSchedulingGet();
    TkyxAvrtTask task("Pro Audio");
    EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1552u);
    EXPECT_FALSE(task.Revert());
    EXPECT_TRUE(kyxAvRtTestSame(RealtimeSchedulingGet(), before));
  });
}

}  // namespace
}  // namespace kyx
