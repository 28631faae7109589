// Runs kyx-analysis-loop: a sine of amplitude 0.5 through y = Σ a_k·x^k
// into the analysis buffer client. For x = 0.5·sin the harmonics of the
// polynomials below are known in closed form: with x + 0.1·x² + 0.2·x³ the
// second and third harmonics are 0.0125 and 0.00625 against a fundamental of
// 0.51875, a THD of √5/83; with x + 0.2·x³ only the third remains, 1/83; a
// wire leaves none. Every acquisition after the loop delay must show that
// figure within 0.001 dB, the acquisitions follow each other every 100 ms,
// and the counts show one per trigger, no overrun and one generator start.
// Bad options give exit code 2.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::ToolJsonField;
using kyx::tests::ToolProcessRun;

constexpr int64_t CAnalysisLoop_Acquisition = 4800;  // 100 ms at 48 kHz
constexpr int64_t CAnalysisLoop_Delay = 1234;

struct TAnalysisLoopLine {
  int64_t Position = 0;
  double THD = NAN;
};

// The acquisition lines and the counts line of one run.
struct TAnalysisLoopRun {
  int ExitCode = -1;
  std::vector<TAnalysisLoopLine> Acquisitions;
  std::string Counts;
  int32_t Other = 0;
};

TAnalysisLoopRun AnalysisLoop_Run(const std::string& AArguments) {
  const auto run = ToolProcessRun(KYX_ANALYSIS_LOOP, AArguments);
  TAnalysisLoopRun result;
  result.ExitCode = run.ExitCode;
  std::istringstream in(run.Out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("{\"counts\": {")) {
      result.Counts = line;
    } else if (line.starts_with("{\"position\": ")) {
      TAnalysisLoopLine a;
      a.Position = std::stoll(ToolJsonField(line, "position").substr(1));
      const std::string thd = ToolJsonField(line, "thd").substr(1);
      a.THD = thd == "null" ? NAN : std::stod(thd);
      result.Acquisitions.push_back(a);
    } else {
      ++result.Other;
    }
  }
  return result;
}

// The count of source AName in a counts line; -1 when missing.
int64_t AnalysisLoop_Count(const std::string& ACounts, const std::string& AName) {
  const std::regex field("\"" + AName + "\": ([0-9]+)");
  std::smatch match;
  return std::regex_search(ACounts, match, field) ? std::stoll(match[1].str()) : -1;
}

struct TAnalysisLoopCase {
  const char* Arguments;
  int32_t Acquisitions;
  // Percent; 0 for a wire.
  double THD;
  friend void PrintTo(const TAnalysisLoopCase& ACase, std::ostream* AOut) { *AOut << ACase.Arguments; }
};

class AnalysisLoopProcess : public ::testing::TestWithParam<TAnalysisLoopCase> {};

TEST_P(AnalysisLoopProcess, EachAcquisitionAfterTheLoopDelayShowsThePolynomialsDistortion) {
  const TAnalysisLoopCase& c = GetParam();
  const TAnalysisLoopRun run = AnalysisLoop_Run(c.Arguments);
  ASSERT_EQ(run.ExitCode, 0);
  EXPECT_EQ(run.Other, 0);
  ASSERT_EQ(int32_t(run.Acquisitions.size()), c.Acquisitions);
  int32_t measured = 0;
  for (size_t i = 0; i < run.Acquisitions.size(); ++i) {
    const TAnalysisLoopLine& a = run.Acquisitions[i];
    EXPECT_EQ(a.Position, int64_t(i) * CAnalysisLoop_Acquisition);
    if (a.Position < CAnalysisLoop_Delay) continue;
    ++measured;
    if (c.THD > 0) {
      EXPECT_LE(std::fabs(20 * std::log10(a.THD / c.THD)), 0.001) << "at " << a.Position << ": " << a.THD << " %";
    } else {
      EXPECT_LT(a.THD, 1e-4) << "at " << a.Position;
    }
  }
  EXPECT_EQ(measured, c.Acquisitions - 1);
  ASSERT_FALSE(run.Counts.empty());
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "AcquisionStart"), c.Acquisitions);
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "AcquisionDone"), c.Acquisitions);
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "QueueXRUN"), 0);
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "AcquisionCanceled"), 0);
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "Started"), 1);
  EXPECT_EQ(AnalysisLoop_Count(run.Counts, "Finished"), 0);
}

INSTANTIATE_TEST_SUITE_P(Polynomials, AnalysisLoopProcess,
                         ::testing::Values(TAnalysisLoopCase{"", 10, std::sqrt(5.0) / 83 * 100},
                                           TAnalysisLoopCase{"--seconds 0.5 --freq 3000 --poly 0,1,0,0.2", 5,
                                                             100.0 / 83},
                                           TAnalysisLoopCase{"--seconds 0.3 --freq 440 --poly 0,1", 3, 0}));

TEST(AnalysisLoopProcessUsage, BadOptionsGiveExitCodeTwo) {
  for (const char* arguments : {"--poly x", "--poly 1,,2", "--freq 24000", "--freq 0", "--seconds 0", "--seconds",
                                "--rate 44100"}) {
    EXPECT_EQ(ToolProcessRun(KYX_ANALYSIS_LOOP, std::string(arguments) + " 2>/dev/null").ExitCode, 2) << arguments;
  }
}

}  // namespace
