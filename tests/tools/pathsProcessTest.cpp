// Runs the roles' path tool as a process on the virtual-card fixtures of
// tests/data/hostconfig: the journal of control writes an activation makes,
// the endpoint infos and path parts it prints, unplugged cards and refused
// arguments.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "tests/tools/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

std::string PathsTest_Fixture(const std::string& AName) {
  return std::string(KYX_TEST_SHARED_DATA_DIR) + "/hostconfig/" + AName;
}

// Standard output and error together: the tool's reasons go to the latter.
TToolProcessRun PathsTest_Run(const std::string& AArguments) {
  return kyx::tests::ToolProcessRun(KYX_PATHS, AArguments + " 2>&1");
}

std::vector<std::string> PathsTest_Lines(const std::string& AText) {
  std::vector<std::string> lines;
  std::istringstream in(AText);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lines that start with APrefix.
std::vector<std::string> PathsTest_Starting(const std::string& AText, const std::string& APrefix) {
  std::vector<std::string> out;
  for (const std::string& line : PathsTest_Lines(AText))
    if (line.rfind(APrefix, 0) == 0) out.push_back(line);
  return out;
}

// The endpoint lines of a role ("endpoint=...\tactive=...\t..."), without
// the role's field; path-part lines are left out.
std::vector<std::string> PathsTest_Infos(const std::string& AText, const std::string& ARole) {
  std::vector<std::string> out;
  for (const std::string& line : PathsTest_Starting(AText, "role=" + ARole + "\t"))
    if (line.find("\tpart=") == std::string::npos) out.push_back(line.substr(line.find('\t') + 1));
  return out;
}

// The parameters of the path parts of one role's endpoint, in order.
std::vector<std::string> PathsTest_Parameters(const std::string& AText, const std::string& ARole,
                                              const std::string& AEndpoint) {
  std::vector<std::string> out;
  for (const std::string& line : PathsTest_Starting(AText, "role=" + ARole + "\tendpoint=" + AEndpoint + "\tpart=")) {
    const std::string parameters = line.substr(line.find("\tparameters=") + 12);
    if (!parameters.empty()) out.push_back(parameters);
  }
  return out;
}

// The codec starts on the microphone with the line muted. Activating the
// line input as the response mutes the microphone's way, selects the line
// at the capture multiplexer and unmutes the line, exactly these writes in
// this order; the line's path then shows the switched states, and it is the
// active response with the capture pin as the active application input.
// Without an activation nothing is written.
TEST(PathsProcess, ResponseActivationWritesTheCodecsJournal) {
  const TToolProcessRun run =
      PathsTest_Run("--card '" + PathsTest_Fixture("two_input_codec.json") + "' --activate 'Response=Line In'");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::vector<std::string> lines = PathsTest_Lines(run.Out);
  const std::vector<std::string> journal = PathsTest_Starting(run.Out, "write ");
  EXPECT_EQ(journal, (std::vector<std::string>{"write Mic Mute|0|true", "write Mic Mute|1|true",
                                               "write Capture Source|master|2", "write Line Mute|0|false",
                                               "write Line Mute|1|false"}));
  // The journal closes the output, under its card.
  ASSERT_GE(lines.size(), journal.size() + 1);
  EXPECT_EQ(lines[lines.size() - journal.size() - 1], "card=codec");

  EXPECT_EQ(PathsTest_Infos(run.Out, "Response"),
            (std::vector<std::string>{"endpoint=Mic\tactive=false\tcategory=MICROPHONE\tstatus=Hardware",
                                      "endpoint=Line In\tactive=true\tcategory=LINE_CONNECTOR\tstatus=Hardware"}));
  const std::vector<std::string> appInput = PathsTest_Infos(run.Out, "AppInput");
  ASSERT_EQ(appInput.size(), 1u);
  EXPECT_EQ(appInput[0].rfind("endpoint=Capture\tactive=true\t", 0), 0u) << appInput[0];
  // Line volume, capture source on input 2, line mute open.
  EXPECT_EQ(PathsTest_Parameters(run.Out, "Response", "Line In"),
            (std::vector<std::string>{"FL = 0; FR = 0", "[*] = 2", "FL = False; FR = False"}));
  const std::vector<std::string> parts = PathsTest_Starting(run.Out, "role=Response\tendpoint=Line In\tpart=");
  ASSERT_FALSE(parts.empty());
  EXPECT_NE(parts.front().find("\tpart=0\ttype=kyxqzpptSink\tscope=(0) - "), std::string::npos) << parts.front();
  EXPECT_NE(parts.back().find("\ttype=kyxqzpptSource\t"), std::string::npos) << parts.back();

  const TToolProcessRun still = PathsTest_Run("--card '" + PathsTest_Fixture("two_input_codec.json") + "'");
  ASSERT_EQ(still.ExitCode, 0) << still.Out;
  EXPECT_EQ(PathsTest_Starting(still.Out, "write "), std::vector<std::string>{});
  EXPECT_EQ(PathsTest_Infos(still.Out, "Response"),
            (std::vector<std::string>{"endpoint=Mic\tactive=true\tcategory=MICROPHONE\tstatus=Hardware",
                                      "endpoint=Line In\tactive=false\tcategory=LINE_CONNECTOR\tstatus=Hardware"}));
}

// The second card of two_cards.json is unplugged after the configuration met
// it: its endpoints are offered only with --accept-disconnected, as not
// connected; a name both cards carry is then refused as ambiguous.
TEST(PathsProcess, AnUnpluggedCardIsOfferedOnlyWhenDisconnectedEndpointsAreAccepted) {
  const std::string card = "--card '" + PathsTest_Fixture("two_cards.json") + "'";
  const TToolProcessRun plugged = PathsTest_Run(card);
  ASSERT_EQ(plugged.ExitCode, 0) << plugged.Out;
  EXPECT_EQ(PathsTest_Infos(plugged.Out, "Stimulus"),
            std::vector<std::string>{"endpoint=Headphones\tactive=true\tcategory=HEADPHONES\tstatus=Hardware"});
  EXPECT_EQ(PathsTest_Infos(plugged.Out, "Generator").size(), 1u);

  const TToolProcessRun all = PathsTest_Run(card + " --accept-disconnected");
  ASSERT_EQ(all.ExitCode, 0) << all.Out;
  EXPECT_EQ(PathsTest_Infos(all.Out, "Stimulus"),
            (std::vector<std::string>{"endpoint=Headphones\tactive=true\tcategory=HEADPHONES\tstatus=Hardware",
                                      "endpoint=Headphones\tactive=false\tcategory=HEADPHONES\tstatus=Not Connected"}));
  EXPECT_EQ(PathsTest_Infos(all.Out, "Generator").size(), 2u);

  const TToolProcessRun ambiguous = PathsTest_Run(card + " --accept-disconnected --activate Stimulus=Headphones");
  EXPECT_EQ(ambiguous.ExitCode, 1);
  EXPECT_NE(ambiguous.Out.find("Stimulus offers more than one endpoint named \"Headphones\""), std::string::npos)
      << ambiguous.Out;
}

TEST(PathsProcess, BadArgumentsAreRefused) {
  const std::string codec = "--card '" + PathsTest_Fixture("two_input_codec.json") + "'";
  struct Case {
    const char* Arguments;
    int ExitCode;
    const char* Says;
  };
  const std::vector<Case> cases = {
      {"", 2, "usage: kyx-paths"},
      {" --activate Listener=Mic", 2, "usage: kyx-paths"},
      {" --activate Response", 2, "usage: kyx-paths"},
      {" --activate 'Response=Speaker'", 1, "Response offers no endpoint named \"Speaker\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Arguments);
    const TToolProcessRun run = PathsTest_Run(std::string(c.Arguments).empty() ? "" : codec + c.Arguments);
    EXPECT_EQ(run.ExitCode, c.ExitCode);
    EXPECT_NE(run.Out.find(c.Says), std::string::npos) << run.Out;
    EXPECT_EQ(PathsTest_Starting(run.Out, "role="), std::vector<std::string>{});
  }
  const TToolProcessRun missing = PathsTest_Run("--card /nonexistent/cards.json");
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_NE(missing.Out.find("/nonexistent/cards.json"), std::string::npos) << missing.Out;
}

}  // namespace
