// Runs the stream statistics rig as a process and reads its one JSON line
// and its dump.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

TToolProcessRun StreamStatsTest_Run(const std::string& AArguments) {
  return kyx::tests::ToolProcessRun(KYX_STREAMSTATS, AArguments + " 2>/dev/null");
}

std::string StreamStatsTest_Field(const std::string& AJson, const std::string& AName) {
  return kyx::tests::ToolJsonField(AJson, AName);
}

TEST(StreamStatsProcessTest, ASecondOfA44099Point7HzStreamFitsItsRateAndWritesTheDump) {
  char folder[] = "/tmp/kyx-streamstats-XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string dump = std::string(folder) + "/stats.txt";
  const TToolProcessRun run =
      StreamStatsTest_Run("--rate 44099.7 --seconds 1 --bytes-per-frame 8 --dump '" + dump + "'");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  ASSERT_FALSE(run.Out.empty());
  EXPECT_EQ(run.Out.find('\n'), run.Out.size() - 1) << run.Out;
  EXPECT_EQ(run.Out.front(), '{');

  // About 0.85 s of samples after the settle time: well within 0.2 Hz.
  EXPECT_NEAR(std::atof(StreamStatsTest_Field(run.Out, "rate").c_str()), 44099.7, 0.2) << run.Out;
  EXPECT_GT(std::atof(StreamStatsTest_Field(run.Out, "r2").c_str()), 0.99999) << run.Out;
  EXPECT_GT(std::atof(StreamStatsTest_Field(run.Out, "start").c_str()), 0.0) << run.Out;
  const int entries = std::atoi(StreamStatsTest_Field(run.Out, "entries").c_str());
  EXPECT_GT(entries, 100) << run.Out;
  EXPECT_LE(entries, 250) << run.Out;
  EXPECT_EQ(StreamStatsTest_Field(run.Out, "standard_rate"), "44100");
  // The delay measurement's maximum (2650 ms) has not passed yet.
  EXPECT_EQ(StreamStatsTest_Field(run.Out, "ready"), "false");

  std::ifstream file(dump, std::ios::binary);
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  const std::string content = text.str();
  EXPECT_EQ(content.rfind("Ident:\tkyx-streamstats\r\n", 0), 0u) << content.substr(0, 200);
  EXPECT_NE(content.find("Bytes-per-frame(sample):\t8\r\n"), std::string::npos);
  EXPECT_NE(content.find("UpdateInterval, ms:\t4\r\n"), std::string::npos);
  // The stream was opened at its nominal rate, not at the rounded actual one.
  EXPECT_NE(content.find("Sample Rate, Hz:\t44100\r\n"), std::string::npos);
  // One line per held entry after the column line.
  const size_t columns = content.find("dTS(u), ms\r\n");
  ASSERT_NE(columns, std::string::npos);
  size_t lines = 0;
  for (size_t i = columns + 12; i < content.size(); ++i) lines += content[i] == '\n';
  // The fit may add the start entry, which the log does not hold.
  EXPECT_GE(lines + 1, static_cast<size_t>(entries));
  std::remove(dump.c_str());
  ::rmdir(folder);
}

TEST(StreamStatsProcessTest, BadArgumentsAreRefused) {
  for (const char* arguments : {"", "--rate 48000 --seconds 1", "--rate x --seconds 1 --bytes-per-frame 4",
                                "--rate 48000 --seconds 1 --bytes-per-frame 2.5", "--rate 48000 --seconds 1 --bytes-per-frame 4 --frames 3"}) {
    SCOPED_TRACE(arguments);
    const TToolProcessRun run = StreamStatsTest_Run(arguments);
    EXPECT_EQ(run.ExitCode, 2);
    EXPECT_TRUE(run.Out.empty());
  }
}

}  // namespace
