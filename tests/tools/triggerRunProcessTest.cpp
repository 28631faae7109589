// Runs kyx-trigger-run on signal files of the trigger's reference cases
// (tests/reference/make_trigger.py) and compares what it prints with the
// reference logs: the state changes in order, the wait time-outs and skipped
// periods as a set. Bad options and unreadable files give exit code 2.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// The lines of one run of trigger_cases.txt: the state lines "<position>
// <state>" in order and the positions of the "expired" lines, sorted.
struct TTriggerRunLog {
  std::vector<std::string> States;
  std::vector<int64_t> Expired;
};

void TriggerRun_LineAdd(const std::string& ALine, TTriggerRunLog& ALog) {
  std::istringstream words(ALine);
  std::string first;
  words >> first;
  if (first == "expired") {
    int64_t position = 0;
    words >> position;
    ALog.Expired.push_back(position);
  } else if (!first.empty()) {
    std::string state;
    words >> state;
    ALog.States.push_back(first + " " + state);
  }
}

// The reference run of case ACase at ARate from position 0.
TTriggerRunLog TriggerRun_Expected(const std::string& ACase, uint32_t ARate) {
  std::ifstream in(std::string(KYX_TRIGGER_DATA_DIR) + "/trigger_cases.txt");
  TTriggerRunLog log;
  std::string line;
  bool inCase = false;
  bool inRun = false;
  const std::string header = "expect " + std::to_string(ARate) + " 0 ";
  while (std::getline(in, line)) {
    if (line.starts_with("case ")) inCase = line == "case " + ACase;
    if (!inCase) continue;
    if (inRun) {
      if (line == "end") break;
      TriggerRun_LineAdd(line, log);
    } else if (line.starts_with(header)) {
      inRun = true;
    }
  }
  std::sort(log.Expired.begin(), log.Expired.end());
  return log;
}

TTriggerRunLog TriggerRun_Parse(const std::string& AOut) {
  TTriggerRunLog log;
  std::istringstream in(AOut);
  std::string line;
  while (std::getline(in, line)) TriggerRun_LineAdd(line, log);
  std::sort(log.Expired.begin(), log.Expired.end());
  return log;
}

struct TTriggerRunCase {
  const char* Case;
  const char* Signal;
  uint32_t Rate;
  const char* Options;
  friend void PrintTo(const TTriggerRunCase& ACase, std::ostream* AOut) {
    *AOut << ACase.Case << " @ " << ACase.Rate;
  }
};

class TriggerRunProcess : public ::testing::TestWithParam<TTriggerRunCase> {};

TEST_P(TriggerRunProcess, PrintsTheReferenceLogInEveryChunking) {
  const TTriggerRunCase& c = GetParam();
  const TTriggerRunLog expected = TriggerRun_Expected(c.Case, c.Rate);
  ASSERT_FALSE(expected.States.empty()) << "no reference for " << c.Case;
  const std::string file =
      std::string(KYX_TRIGGER_DATA_DIR) + "/trigger_" + c.Signal + "_" + std::to_string(c.Rate) + ".f64";
  for (const char* chunk : {"1", "333", "4096"}) {
    SCOPED_TRACE(std::string("--chunk ") + chunk);
    const TToolProcessRun run = kyx::tests::ToolProcessRun(
        KYX_TRIGGER_RUN, "--rate " + std::to_string(c.Rate) + " " + c.Options + " --chunk " + chunk + " '" + file + "'");
    ASSERT_EQ(run.ExitCode, 0) << run.Out;
    const TTriggerRunLog got = TriggerRun_Parse(run.Out);
    EXPECT_EQ(got.States, expected.States) << run.Out;
    EXPECT_EQ(got.Expired, expected.Expired) << run.Out;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TriggerRunProcess,
    ::testing::Values(
        TTriggerRunCase{"steps_raise_noisy", "steps", 48000,
                        "--mode raise --level 0.1 --acq 1 --pre 0.2 --hold 0.3 --wait 2.5"},
        TTriggerRunCase{"burst_fall_pre_is_acq", "burst", 44100,
                        "--mode fall --level -0.25 --acq 1.5 --pre 1.5 --hold 0 --wait 2"},
        TTriggerRunCase{"disabled_no_pretrigger", "steps", 96000, "--mode disabled --acq 1 --pre 0 --hold 0.6"},
        TTriggerRunCase{"periodic_decimation_unlimited", "steps", 192000,
                        "--mode periodic --period 2 --delay 0.3 --count 0 --acq 3 --pre 1 --hold 0.5"}));

TEST(TriggerRunProcessUsage, BadOptionsAndUnreadableFilesGiveExitCodeTwo) {
  const std::string file = std::string(KYX_TRIGGER_DATA_DIR) + "/trigger_steps_48000.f64";
  const std::string odd = ::testing::TempDir() + "trigger_run_odd.f64";
  std::ofstream(odd, std::ios::binary) << "12345";
  const std::string cases[] = {
      "--mode raise --chunk 960 '" + file + "'",                          // no rate
      "--rate 48000 --chunk 960 '" + file + "'",                          // no mode
      "--rate 48000 --mode raise '" + file + "'",                         // no chunk
      "--rate 48000 --mode raise --chunk 960",                            // no file
      "--rate 48000 --mode sideways --chunk 960 '" + file + "'",          // unknown mode
      "--rate 48000 --mode raise --chunk 0 '" + file + "'",               // empty chunks
      "--rate 48000 --mode raise --chunk 960 --acq 0 '" + file + "'",     // no acquisition
      "--rate 48000 --mode raise --chunk 960 --hold -1 '" + file + "'",   // negative hold-off
      "--rate 48000 --mode raise --chunk 960 --acq 2 --pre 3 '" + file + "'",  // pretrigger beyond it
      "--rate 48000 --mode periodic --chunk 960 --period 0 '" + file + "'",    // no period
      "--rate 48000 --mode raise --chunk 960 --count x '" + file + "'",  // not a number
      "--rate 48000 --mode raise --chunk 960 --colour blue '" + file + "'",   // unknown option
      "--rate 48000 --mode raise --chunk 960 '" + file + ".missing'",     // unreadable
      "--rate 48000 --mode raise --chunk 960 '" + odd + "'",             // not whole doubles
  };
  for (const std::string& arguments : cases) {
    const TToolProcessRun run = kyx::tests::ToolProcessRun(KYX_TRIGGER_RUN, arguments + " 2>&1");
    EXPECT_EQ(run.ExitCode, 2) << arguments << "\n" << run.Out;
    EXPECT_NE(run.Out.find("kyx-trigger-run: "), std::string::npos) << arguments << "\n" << run.Out;
  }
}

}  // namespace
