// Runs the media server soak rig as a process for about a second and reads
// its one JSON line.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// The arguments join the command line unchanged, so a caller can append a shell redirection, as
// the last refusal below does.
TToolProcessRun MssSoakTest_Run(const std::string& AArguments) {
  return kyx::tests::ToolProcessRun(KYX_MSS_SOAK, AArguments);
}

std::string MssSoakTest_Field(const std::string& AJson, const std::string& AName) {
  return kyx::tests::ToolJsonField(AJson, AName);
}

TEST(MssSoakProcessTest, TwoStreamsForASecondAreProcessedWithoutServerThreadAllocations) {
  const TToolProcessRun run = MssSoakTest_Run("--streams 2 --seconds 1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  // One line of one object.
  ASSERT_FALSE(run.Out.empty());
  // On an empty string both sides would wrap to npos and compare equal, so this proves a closing
  // line break only after the check above.
  EXPECT_EQ(run.Out.find('\n'), run.Out.size() - 1) << run.Out;
  EXPECT_EQ(run.Out.front(), '{');

  EXPECT_EQ(MssSoakTest_Field(run.Out, "streams"), "2");
  EXPECT_EQ(MssSoakTest_Field(run.Out, "buffers_per_stream"), "3");
  // 960 frames at 48000 Hz last 20 ms, which gives the 50 periods a second used below.
  EXPECT_EQ(MssSoakTest_Field(run.Out, "frames_per_buffer"), "960");
  EXPECT_EQ(MssSoakTest_Field(run.Out, "sample_rate"), "48000");
  const double seconds = std::atof(MssSoakTest_Field(run.Out, "seconds").c_str());
  // atof gives 0 for text that is no number, which fails this bound too.
  EXPECT_GE(seconds, 0.99);
  EXPECT_LT(seconds, 3.0);

  // 50 periods a second; a loaded machine may delay the driver's ticks, not
  // make them more.
  const std::string list = MssSoakTest_Field(run.Out, "buffers_processed_per_stream");
  // The shortest list is "[]"; the loop below starts behind the bracket.
  ASSERT_GE(list.size(), 2u) << run.Out;
  std::vector<long> processed;
  // For "[50,49]", strtol reads 50 and stops at the comma, p steps over it, then 49 ends at the
  // bracket and so does the loop.
  for (const char* p = list.c_str() + 1; *p != ']' && *p != 0;) {
    char* end = nullptr;
    processed.push_back(std::strtol(p, &end, 10));
    p = *end == ',' ? end + 1 : end;
  }
  ASSERT_EQ(processed.size(), 2u) << run.Out;
  for (long count : processed) {
    EXPECT_GE(count, 20) << run.Out;
    EXPECT_LE(count, 60) << run.Out;
  }

  // Only the field's presence is required, as its count may vary with the machine's load.
  EXPECT_FALSE(MssSoakTest_Field(run.Out, "missed_completions").empty());
  EXPECT_EQ(MssSoakTest_Field(run.Out, "server_thread_allocations"), "0") << run.Out;
  const std::string cpu = MssSoakTest_Field(run.Out, "server_cpu_fraction");
  ASSERT_FALSE(cpu.empty());
  EXPECT_GT(std::atof(cpu.c_str()), 0.0);
  EXPECT_LT(std::atof(cpu.c_str()), 1.0);
  const std::string fifo = MssSoakTest_Field(run.Out, "sched_fifo");
  // Either value passes, because real-time scheduling depends on the privileges of the process.
  EXPECT_TRUE(fifo == "true" || fifo == "false") << run.Out;
}

TEST(MssSoakProcessTest, BadArgumentsAndTooManySignalsAreRefused) {
  // In turn: an option without its value, a value that is no number, an unknown option.
  EXPECT_EQ(MssSoakTest_Run("--streams").ExitCode, 2);
  EXPECT_EQ(MssSoakTest_Run("--streams x").ExitCode, 2);
  EXPECT_EQ(MssSoakTest_Run("--nothing 1").ExitCode, 2);
  // 8 streams of 8 buffers need 64 signals beside the server's own 7.
  const TToolProcessRun run = MssSoakTest_Run("--streams 8 --buffers 8 --seconds 0.1 2>/dev/null");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
}

}  // namespace
