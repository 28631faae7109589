#include "lib/MediaServer/kyxAvRt.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/RealtimeThread.h"

namespace kyx {
namespace {

// ---- The task over fake libraries --------------------------------------

// A library whose calls are recorded and whose answers the test sets.
class TkyxAvRtTestBackend final : public TInterfacedObject, public virtual IAvrtBackend {
public:
  bool HasCharacteristics = true;
  bool HasPriority = true;
  bool HasRevert = true;
  uint32_t CharacteristicsError = 0;  // 0: the registration succeeds
  uint32_t PriorityError = 0;
  uint32_t RevertError = 0;
  TAvrtHandle NextHandle = 0x51;
  uint32_t NextIndex = 7;
  std::vector<std::string> Calls;

  bool FunctionPresent(TAvrtFunction AFunction) const noexcept override {
    switch (AFunction) {
      case TAvrtFunction::AvSetMmThreadCharacteristicsA: return HasCharacteristics;
      case TAvrtFunction::AvSetMmThreadPriority: return HasPriority;
      case TAvrtFunction::AvRevertMmThreadCharacteristics: return HasRevert;
    }
    return false;
  }
  TAvrtHandle AvSetMmThreadCharacteristicsA(const char* ATaskName, uint32_t* ATaskIndex) noexcept override {
    Calls.push_back(std::string("join ") + ATaskName + " " + std::to_string(*ATaskIndex));
    if (CharacteristicsError != 0) {
      AvrtLastErrorSet(CharacteristicsError);
      return 0;
    }
    *ATaskIndex = NextIndex;
    return NextHandle;
  }
  TAvrtBool AvSetMmThreadPriority(TAvrtHandle AHandle, int32_t APriority) noexcept override {
    Calls.push_back("priority " + std::to_string(AHandle) + " " + std::to_string(APriority));
    if (PriorityError != 0) {
      AvrtLastErrorSet(PriorityError);
      return 0;
    }
    return 1;
  }
  TAvrtBool AvRevertMmThreadCharacteristics(TAvrtHandle AHandle) noexcept override {
    Calls.push_back("revert " + std::to_string(AHandle));
    if (RevertError != 0) {
      AvrtLastErrorSet(RevertError);
      return 0;
    }
    return 1;
  }
};

class kyxAvRtFake : public ::testing::Test {
protected:
  IRef<TkyxAvRtTestBackend> FBackend = IRef<TkyxAvRtTestBackend>(new TkyxAvRtTestBackend());
  TServiceScope<IAvrtBackend> FScope{AvrtBackendSlot, FBackend};
};

TEST_F(kyxAvRtFake, SetupRegistersSetsThePriorityAndTheEndLeavesTheTask) {
  {
    TkyxAvrtTask task("Audio");
    EXPECT_EQ(task.LastErrorCode(), 6u);
    EXPECT_TRUE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_TRUE(task.Registered());
    EXPECT_EQ(task.Id(), 7u);
    EXPECT_EQ(task.LastErrorCode(), 0u);
    // A second Setup keeps the first registration and calls nothing.
    EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1247u);
    EXPECT_TRUE(task.Registered());
    EXPECT_EQ(task.Id(), 7u);
  }
  // The end sets the normal priority before it leaves.
  EXPECT_EQ(FBackend->Calls, (std::vector<std::string>{"join Audio 0", "priority 81 2", "priority 81 0", "revert 81"}));
}

TEST_F(kyxAvRtFake, ARefusedPriorityKeepsTheRegistrationAndTellsItsError) {
  FBackend->PriorityError = 87;
  TkyxAvrtTask task("Audio");
  EXPECT_TRUE(task.Setup(CkyxAvrtPriorityCritical));
  EXPECT_TRUE(task.Registered());
  EXPECT_EQ(task.LastErrorCode(), 87u);
}

TEST_F(kyxAvRtFake, ARefusedRegistrationLeavesNothingToRevert) {
  FBackend->CharacteristicsError = 1552;
  {
    TkyxAvrtTask task("Pro Audio");
    EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1552u);
    EXPECT_FALSE(task.Registered());
    EXPECT_EQ(task.Id(), 0u);
  }
  EXPECT_EQ(FBackend->Calls, (std::vector<std::string>{"join Pro Audio 0"}));
}

TEST_F(kyxAvRtFake, ARefusedRevertLeavesTheThreadRegistered) {
  TkyxAvrtTask task("Audio");
  ASSERT_TRUE(task.Setup(CkyxAvrtPriorityCritical));
  FBackend->RevertError = 5;
  EXPECT_FALSE(task.Revert());
  EXPECT_EQ(task.LastErrorCode(), 5u);
  EXPECT_TRUE(task.Registered());
  EXPECT_EQ(task.Id(), 7u);
  FBackend->RevertError = 0;
  EXPECT_TRUE(task.Revert());
  EXPECT_FALSE(task.Registered());
  EXPECT_EQ(task.Id(), 0u);
  EXPECT_EQ(task.LastErrorCode(), 0u);
}

TEST_F(kyxAvRtFake, ANeverRegisteredTaskMakesNoCallWhenDeleted) {
  { TkyxAvrtTask task("Audio"); }
  EXPECT_TRUE(FBackend->Calls.empty());
  EXPECT_FALSE(TkyxAvrtTask::Setup(nullptr, CkyxAvrtPriorityCritical));
  EXPECT_TRUE(FBackend->Calls.empty());
}

// A library without one of its calls: the operation needing it answers
// false with 1 and calls nothing.
TEST_F(kyxAvRtFake, AMissingCallAnswersInvalidFunction) {
  {
    FBackend->HasCharacteristics = false;
    TkyxAvrtTask task("Audio");
    EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1u);
    EXPECT_TRUE(FBackend->Calls.empty());
  }
  FBackend->HasCharacteristics = true;
  FBackend->HasPriority = false;
  {
    TkyxAvrtTask task("Audio");
    // Registered, though the priority could not be set.
    EXPECT_TRUE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1u);
    EXPECT_FALSE(task.SetPriority(CkyxAvrtPriorityNormal));
    FBackend->HasRevert = false;
    EXPECT_FALSE(task.Revert());
    EXPECT_EQ(task.LastErrorCode(), 1u);
    EXPECT_TRUE(task.Registered());
    FBackend->HasRevert = true;
  }
  EXPECT_EQ(FBackend->Calls, (std::vector<std::string>{"join Audio 0", "revert 81"}));
}

// Without the library every operation answers false and the reason set at
// creation stays.
TEST(kyxAvRt, WithoutTheLibraryNothingIsRegistered) {
  TServiceScope<IAvrtBackend> none(AvrtBackendSlot, nullptr);
  TkyxAvrtTask task("Audio");
  EXPECT_EQ(task.LastErrorCode(), 2u);
  EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
  EXPECT_FALSE(task.SetPriority(CkyxAvrtPriorityCritical));
  EXPECT_FALSE(task.Revert());
  EXPECT_EQ(task.LastErrorCode(), 2u);
  EXPECT_FALSE(task.Registered());
}

// ---- The task over the system's library --------------------------------

bool kyxAvRtTestSame(const TRealtimeScheduling& A, const TRealtimeScheduling& B) {
  return A.Policy == B.Policy && A.Priority == B.Priority && A.Nice == B.Nice && A.Class == B.Class;
}

// Gives up CAP_SYS_NICE on the calling thread for good (capabilities belong
// to a thread), so that the policy is granted only as RLIMIT_RTPRIO allows.
void kyxAvRtTestSysNiceDrop() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct caps[2] = {};
  ASSERT_EQ(::syscall(SYS_capget, &header, caps), 0) << std::strerror(errno);
  caps[CAP_TO_INDEX(CAP_SYS_NICE)].effective &= ~CAP_TO_MASK(CAP_SYS_NICE);
  caps[CAP_TO_INDEX(CAP_SYS_NICE)].permitted &= ~CAP_TO_MASK(CAP_SYS_NICE);
  ASSERT_EQ(::syscall(SYS_capset, &header, caps), 0) << std::strerror(errno);
}

// Setup answers whether the thread runs the first-in-first-out policy now,
// never raises, and the end of the object gives the thread back what it had.
// Which branch runs depends on the thread's privilege: run on a thread with
// the process's privilege and on one without CAP_SYS_NICE.
void kyxAvRtTestSystemTask(bool ADropSysNice) {
  std::thread worker([ADropSysNice] {
    if (ADropSysNice) kyxAvRtTestSysNiceDrop();
    const TRealtimeScheduling before = RealtimeSchedulingGet();
    ASSERT_FALSE(before.IsAudioPolicy());
    bool granted = false;
    {
      TkyxAvrtTask task("Audio");
      EXPECT_EQ(task.LastErrorCode(), 6u);
      EXPECT_NO_THROW(granted = task.Setup(CkyxAvrtPriorityCritical));
      if (granted) {
        EXPECT_EQ(task.LastErrorCode(), 0u);
        EXPECT_NE(task.Id(), 0u);
        EXPECT_EQ(sched_getscheduler(0), SCHED_FIFO);
        sched_param param{};
        ASSERT_EQ(sched_getparam(0, &param), 0);
        EXPECT_EQ(param.sched_priority, CRealtimeAudioPriority);
        EXPECT_EQ(RealtimeClassCurrent(), TRealtimeClass::Audio);
        EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
        EXPECT_EQ(task.LastErrorCode(), 1247u);
        // Setting the normal priority keeps the thread in the task.
        EXPECT_TRUE(task.SetPriority(CkyxAvrtPriorityNormal));
        EXPECT_EQ(sched_getscheduler(0), SCHED_FIFO);
      } else {
        EXPECT_FALSE(task.Registered());
        EXPECT_NE(task.LastErrorCode(), 0u);
        EXPECT_TRUE(kyxAvRtTestSame(RealtimeSchedulingGet(), before));
      }
    }
    EXPECT_TRUE(kyxAvRtTestSame(RealtimeSchedulingGet(), before));
    std::printf("[ info ] Audio task %s (CAP_SYS_NICE %s)\n", granted ? "granted" : "refused",
                ADropSysNice ? "given up" : "as the process has it");
  });
  worker.join();
}

TEST(kyxAvRtSystem, SetupJoinsTheFirstInFirstOutPolicyUntilTheTaskEnds) { kyxAvRtTestSystemTask(false); }

TEST(kyxAvRtSystem, SetupWithoutSysNiceAnswersWhatTheLimitsGrant) { kyxAvRtTestSystemTask(true); }

// The refusal forced: a child without privilege and with RLIMIT_RTPRIO 0
// (root ignores the limit, so it gives up root first). Setup answers false
// and leaves the thread exactly as it was, so the caller's own fallback
// decides; the object's end changes nothing.
TEST(kyxAvRtSystemDeathTest, RefusedSetupAnswersFalseAndLeavesTheThreadAsItWas) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto child = [] {
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) std::_Exit(10);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) std::_Exit(11);
    int code = 0;
    std::thread worker([&code] {
      const TRealtimeScheduling before = RealtimeSchedulingGet();
      {
        TkyxAvrtTask task("Audio");
        if (task.Setup(CkyxAvrtPriorityCritical)) code = 20;
        else if (task.LastErrorCode() == 0 || task.Registered()) code = 21;
        else if (!kyxAvRtTestSame(RealtimeSchedulingGet(), before)) code = 22;
      }
      if (code == 0 && !kyxAvRtTestSame(RealtimeSchedulingGet(), before)) code = 23;
    });
    worker.join();
    std::fprintf(stderr, "child result %d\n", code);
    std::_Exit(code);
  };
  EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "child result 0");
}

TEST(kyxAvRtSystem, AnUnknownTaskRegistersNothing) {
  std::thread worker([] {
    const TRealtimeScheduling before = RealtimeSchedulingGet();
    TkyxAvrtTask task("Pro Audio");
    EXPECT_FALSE(task.Setup(CkyxAvrtPriorityCritical));
    EXPECT_EQ(task.LastErrorCode(), 1552u);
    EXPECT_FALSE(task.Revert());
    EXPECT_EQ(task.LastErrorCode(), 6u);
    EXPECT_TRUE(kyxAvRtTestSame(RealtimeSchedulingGet(), before));
  });
  worker.join();
}

}  // namespace
}  // namespace kyx
