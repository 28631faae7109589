// Runs kyx-measure: a periodic ZUQ measurement on the measurement rig
// through a device under test of 50 frames prints one line per period with
// the delay of 50 frames (±1) and a full correlation, then the closing line
// with the calculator ready, the one statement done and the status "done".
// Bad arguments give exit code 2 and nothing on standard output.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::ToolJsonField;
using kyx::tests::ToolProcessRun;

// A field's text without the blank after the colon.
std::string Measure_Field(const std::string& ALine, const std::string& AName) {
  std::string text = ToolJsonField(ALine, AName);
  if (!text.empty() && text[0] == ' ') text.erase(0, 1);
  return text;
}

TEST(MeasureProcess, APeriodicRunPrintsEachPeriodsDelayAndTheClosingState) {
  const auto run = ToolProcessRun(KYX_MEASURE, "--task periodic --signal zuq --periods 3 --dut delay=50 2>&1");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  std::istringstream in(run.Out);
  std::string line;
  std::vector<std::string> acquisitions;
  std::string closing;
  while (std::getline(in, line)) {
    if (line.starts_with("{\"position\": "))
      acquisitions.push_back(line);
    else if (line.starts_with("{\"calculator\": "))
      closing = line;
    else
      ADD_FAILURE() << "unexpected line: " << line;
  }
  ASSERT_EQ(acquisitions.size(), 3u) << run.Out;
  int64_t previous = -1;
  for (const std::string& a : acquisitions) {
    EXPECT_LE(std::llabs(std::stoll(Measure_Field(a, "delay_full")) - 50), 1) << a;
    EXPECT_EQ(Measure_Field(a, "delay"), Measure_Field(a, "delay_full")) << a;
    EXPECT_GE(std::stod(Measure_Field(a, "ratio_full")), 99.0) << a;
    const int64_t position = std::stoll(Measure_Field(a, "position"));
    EXPECT_GT(position, previous) << a;
    previous = position;
  }
  EXPECT_EQ(closing, "{\"calculator\": \"sscReady\", \"statements\": [\"mstssDone\"], \"status\": \"done\"}");
}

struct TMeasureUsageCase {
  const char* Arguments;
  friend void PrintTo(const TMeasureUsageCase& ACase, std::ostream* AOut) { *AOut << ACase.Arguments; }
};

class MeasureUsageProcess : public ::testing::TestWithParam<TMeasureUsageCase> {};

TEST_P(MeasureUsageProcess, BadArgumentsGiveExitCode2AndNoOutput) {
  const auto run = ToolProcessRun(KYX_MEASURE, std::string(GetParam().Arguments) + " 2>/dev/null");
  EXPECT_EQ(run.ExitCode, 2);
  EXPECT_EQ(run.Out, "");
}

INSTANTIATE_TEST_SUITE_P(Arguments, MeasureUsageProcess,
                         ::testing::Values(TMeasureUsageCase{""}, TMeasureUsageCase{"--task scope"},
                                           TMeasureUsageCase{"--task periodic --signal noise"},
                                           TMeasureUsageCase{"--task periodic --freq 24000"},
                                           TMeasureUsageCase{"--task periodic --periods 0"},
                                           TMeasureUsageCase{"--task periodic --rate 8000"},
                                           TMeasureUsageCase{"--task periodic --periods"},
                                           TMeasureUsageCase{"--task periodic --dut bogus=1"},
                                           TMeasureUsageCase{"--task periodic --colour red"}));

}  // namespace
