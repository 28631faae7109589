// Runs the host configuration's dump as a process: the tree it prints for
// linked virtual cards, and the same tree printed again from the XML it
// stored, with no cards present.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <regex>
#include <string>

#include "tests/support/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

TToolProcessRun HostDumpTest_Run(const std::string& AArguments) {
  return kyx::tests::ToolProcessRun(KYX_HOSTDUMP, AArguments + " 2>/dev/null");
}

int HostDumpTest_Count(const std::string& AText, const std::string& APattern) {
  const std::regex pattern(APattern);
  return static_cast<int>(std::distance(std::sregex_iterator(AText.begin(), AText.end(), pattern), std::sregex_iterator()));
}

class HostDumpProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    char folder[] = "/tmp/kyx-hostdump-XXXXXX";
    ASSERT_NE(::mkdtemp(folder), nullptr);
    FFolder = folder;
  }
  void TearDown() override { std::filesystem::remove_all(FFolder); }
  std::string FFolder;
};

// Two linked cards: two devices of two interfaces each (the filter without
// a pin count and the one that cannot open are left out), every pin with
// its kind, flow and name, ten endpoints (the linked jacks are none) and
// the graph's size.
TEST_F(HostDumpProcessTest, TwoLinkedCardsPrintTheirTreeAsOneJsonLine) {
  const TToolProcessRun run = HostDumpTest_Run("--virtual 2");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  ASSERT_FALSE(run.Out.empty());
  EXPECT_EQ(run.Out.find('\n'), run.Out.size() - 1);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"instanceId\":\"VIRTUAL\\\\\\\\host[01]\""), 2) << run.Out;
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"path\":"), 4);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\\\\\\\\synth\""), 0);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\\\\\\\\spdif\""), 0);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\\{\"id\":[0-9]+,\"kind\":\"(software|physical|internal)\",\"flow\":\"(input|"
                                        "output|none)\",\"name\":\"[^\"]+\"\\}"),
            20);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"kind\":\"software\""), 4);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"kind\":\"internal\""), 8);
  EXPECT_NE(run.Out.find("{\"id\":1,\"kind\":\"physical\",\"flow\":\"input\",\"name\":\"Speakers\"}"),
            std::string::npos);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"nodes\":11,\"connections\":14"), 2);
  const std::smatch endpoints = [&] {
    std::smatch m;
    std::regex_search(run.Out, m, std::regex("\"endpoints\":\\[([^\\]]*)\\]"));
    return m;
  }();
  ASSERT_FALSE(endpoints.empty());
  EXPECT_EQ(HostDumpTest_Count(endpoints[1].str(), "::[0-9]+\""), 10);
  EXPECT_NE(run.Out.find("\"graph\":{\"components\":28,"), std::string::npos) << run.Out.substr(run.Out.find("graph"));
  // The same cards give the same text.
  EXPECT_EQ(HostDumpTest_Run("--virtual 2").Out, run.Out);
}

TEST_F(HostDumpProcessTest, StoredTreeLoadsWithoutHardwareIntoTheSameJson) {
  const std::string xml = FFolder + "/host.xml";
  const TToolProcessRun stored = HostDumpTest_Run("--virtual 3 --xml '" + xml + "'");
  ASSERT_EQ(stored.ExitCode, 0);
  ASSERT_TRUE(std::filesystem::exists(xml));
  const TToolProcessRun loaded = HostDumpTest_Run("--load '" + xml + "'");
  ASSERT_EQ(loaded.ExitCode, 0);
  EXPECT_EQ(loaded.Out, stored.Out);
  EXPECT_EQ(HostDumpTest_Count(loaded.Out, "\"instanceId\""), 3);
  // With no cards at all the tree is empty.
  EXPECT_EQ(HostDumpTest_Run("--virtual 0").Out,
            "{\"devices\":[],\"endpoints\":[],\"graph\":{\"components\":0,\"connectionPoints\":0,\"connections\":0}}\n");
}

// The program's own configuration, one line per endpoint: every key on each
// line, and one line whole.
TEST_F(HostDumpProcessTest, LocalPrintsEachEndpointAsOneJsonLine) {
  const TToolProcessRun run = HostDumpTest_Run("--virtual 2 --local");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\n"), 10);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "(^|\n)\\{\"id\":\"[^\"]+::[0-9]+\",\"name\":\"[^\"]+\",\"path\":\"[^\"]*\","
                                        "\"status\":\"[^\"]+\",\"channels\":\"[^\"]+\",\"format\":(null|\\{[^}]*\\}),"
                                        "\"controls\":\\[[^\\]]*\\]\\}(?=\n)"),
            10)
      << run.Out;
  EXPECT_NE(run.Out.find("{\"id\":\"\\\\\\\\?\\\\virtual#host1#1#{6994ad04-93ef-11d0-a3cc-00a0c9223196}\\\\topology::4\","
                         "\"name\":\"CD Audio\",\"path\":\">> [p:1:1:4]CD Audio > CD Volume > Playback Mix > Master Mute > "
                         "[p:1:1:1]Speakers\",\"status\":\"Hardware\",\"channels\":\"FL, FR\",\"format\":null,"),
            std::string::npos)
      << run.Out;
  // Nothing is open yet: the streaming pins may be opened.
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"status\":\"Possible\""), 4);
  EXPECT_EQ(HostDumpTest_Run("--virtual 0 --local").Out, "");
}

// Every streaming endpoint negotiated to stereo 16 bits at the rate and
// opened; the hardware endpoints stay as they are. A rate the cards do not
// take fails.
TEST_F(HostDumpProcessTest, OpenNegotiatesAndOpensEveryStreamingEndpoint) {
  const TToolProcessRun run = HostDumpTest_Run("--virtual 2 --open 48000");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\n"), 10);
  EXPECT_EQ(HostDumpTest_Count(run.Out, "wave::[02]\",[^\n]*\"status\":\"Ready \\(RT-E\\)\",[^\n]*\"format\":\\{\"rate\":48000,"
                                        "\"bits\":16,\"validBits\":[0-9]+,\"channels\":2,"),
            4)
      << run.Out;
  EXPECT_EQ(HostDumpTest_Count(run.Out, "\"format\":null"), 6);
  EXPECT_EQ(HostDumpTest_Run("--virtual 2 --open 12345").ExitCode, 1);
}

TEST_F(HostDumpProcessTest, WrongArgumentsAndMissingFilesFail) {
  EXPECT_EQ(HostDumpTest_Run("").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--virtual two").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--virtual 2 --load x.xml").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--local").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--virtual 2 --open fast").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--virtual 2 --open 0").ExitCode, 2);
  EXPECT_EQ(HostDumpTest_Run("--virtual 2 --local --xml x.xml").ExitCode, 2);
  const TToolProcessRun missing = HostDumpTest_Run("--load '" + FFolder + "/none.xml'");
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Out, "");
}

}  // namespace
