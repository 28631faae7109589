/*
 * Compares what the system queries report with an independent source: the kernel's host name file,
 * the test framework's copy of the arguments, and memory the test itself fills. The keep-awake
 * tests go through one replaceable service behind the free functions. A recorder takes its place
 * for one test, which has to put the previous service back, since later requests would otherwise
 * still reach the recorder.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/rtl/SystemInfo.h"

namespace kyx {
namespace {

TEST(SystemInfo, ComputerNameIsTheKernelsHostNameWithoutDomain) {
  std::string kernel;
  std::ifstream("/proc/sys/kernel/hostname") >> kernel;
  ASSERT_FALSE(kernel.empty());
  // Without a dot, find gives npos and substr keeps the whole name; "box.lan" becomes "box".
  const std::string expected = kernel.substr(0, kernel.find('.'));
  EXPECT_EQ(GetComputerName(), expected);
  EXPECT_EQ(GetComputerName(), GetComputerName());
}

TEST(SystemInfo, ProcessArgumentsAreThoseTheProcessWasStartedWith) {
  // The test framework keeps the untouched argument vector of main.
  const std::vector<std::string> expected = ::testing::internal::GetArgvs();
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(ProcessArgumentsGet(), expected);
}

TEST(SystemInfo, ProcessMemoryGrowsWithTouchedMemory) {
  TProcessMemoryCounters before;
  ASSERT_TRUE(GetProcessMemoryInfo(before));
  EXPECT_GT(before.ResidentBytes, 0u);
  EXPECT_GT(before.PrivateBytes, 0u);

  constexpr size_t size = 64u << 20;
  std::unique_ptr<char[]> block(new char[size]);
  std::memset(block.get(), 1, size);  // resident only once touched

  TProcessMemoryCounters after;
  ASSERT_TRUE(GetProcessMemoryInfo(after));
  // Nine tenths of 64 MiB is 57.6 MiB; the slack allows for other pages given back between the two
  // readings.
  EXPECT_GE(after.ResidentBytes, before.ResidentBytes + size * 9 / 10);
  EXPECT_GE(after.PrivateBytes, before.PrivateBytes + size * 9 / 10);
  volatile char keep = block[size - 1];
  (void)keep;
}

// Stands in for a desktop session that honours keep-awake requests.
class TRecordingExecutionState : public TInterfacedObject, public IExecutionStateService {
public:
  uint32_t SetThreadExecutionState(uint32_t AFlags) override {
    Calls.push_back(AFlags);
    // Returns the state held before the call, so the test's second request gets back the flags of
    // its first.
    return std::exchange(State, AFlags);
  }
  bool Available() const override { return true; }
  uint32_t State = ES_CONTINUOUS;
  std::vector<uint32_t> Calls;
};

TEST(SystemInfo, DefaultExecutionStateServiceDoesNothingAndSaysSo) {
  // nullptr brings in the do-nothing service; the getter still returns an object, which the next
  // line calls without a check.
  ExecutionStateServiceSet(nullptr);
  EXPECT_FALSE(ExecutionStateServiceGet()->Available());
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED), 0u);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), 0u);
}

TEST(SystemInfo, InstalledExecutionStateServiceReceivesTheRequests) {
  auto service = MakeRef<TRecordingExecutionState>();
  const IRef<IExecutionStateService> previous = ExecutionStateServiceSet(service);
  EXPECT_FALSE(previous->Available());

  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED), ES_CONTINUOUS);
  EXPECT_EQ(SetThreadExecutionState(ES_CONTINUOUS), ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_AWAYMODE_REQUIRED);
  EXPECT_EQ(service->Calls.size(), 2u);

  // The recorder has two bases, so its pointer is converted to the interface before the addresses
  // are compared.
  EXPECT_EQ(ExecutionStateServiceSet(previous).get(), static_cast<IExecutionStateService*>(service.get()));
  EXPECT_FALSE(ExecutionStateServiceGet()->Available());
}

}  // namespace
}  // namespace kyx
