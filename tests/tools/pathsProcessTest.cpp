// Runs the roles' path tool as a process on the virtual-card fixtures of
// tests/data/hostconfig: the journal of control writes an activation makes,
// the endpoint infos and path parts it prints, unplugged cards and refused
// arguments.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ToolProcessRun.h"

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

// How often ANeedle occurs in AText.
int PathsTest_Occurrences(const std::string& AText, const std::string& ANeedle) {
  int count = 0;
  for (size_t at = AText.find(ANeedle); at != std::string::npos; at = AText.find(ANeedle, at + ANeedle.size()))
    ++count;
  return count;
}

// A folder of its own under the temporary folder, gone with the object.
class PathsTest_Folder {
public:
  PathsTest_Folder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyx-paths-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) FPath = pattern;
  }
  ~PathsTest_Folder() {
    if (!FPath.empty()) std::filesystem::remove_all(FPath);
  }
  PathsTest_Folder(const PathsTest_Folder&) = delete;
  PathsTest_Folder& operator=(const PathsTest_Folder&) = delete;
  const std::string& PathGet() const { return FPath; }

private:
  std::string FPath;
};

// Each case's card file, its activations, the exit code, the journal that
// closes the output under its card, and the failure the run reports (once)
// when a control cannot be switched. The playback role on the codec routes
// the line input away from the speaker. On the faulty card the line's mute
// refuses every write: the microphone is muted first, the failure is shown,
// the rest is printed and the exit code says that something failed. A node
// name from the card file with a line break, a tab and a backslash in it is
// escaped in the journal as the values are, so each write stays one line.
TEST(PathsProcess, ActivationsWriteTheirJournalAndAFailedControlSetsTheExitCode) {
  PathsTest_Folder folder;
  ASSERT_FALSE(folder.PathGet().empty());
  const std::string oddNames = folder.PathGet() + "/odd_names.json";
  {
    std::ifstream in(PathsTest_Fixture("two_input_codec.json"));
    std::stringstream text;
    text << in.rdbuf();
    std::string json = text.str();
    // In the JSON text: a line break, a tab and a backslash.
    const std::string from = "\"Mic Mute\"", to = "\"Mic\\nMute\\t\\\\\"";
    ASSERT_GT(PathsTest_Occurrences(json, from), 0);
    for (size_t at = json.find(from); at != std::string::npos; at = json.find(from, at + to.size()))
      json.replace(at, from.size(), to);
    std::ofstream(oddNames) << json;
  }
  struct Case {
    std::string Card;
    const char* Activations;
    int ExitCode;
    const char* CardLine;
    std::vector<std::string> Journal;
    const char* Failure;
  };
  const std::vector<Case> cases = {
      {PathsTest_Fixture("two_input_codec.json"), " --activate Stimulus=Speaker --activate StimulusSources=Playback", 0,
       "card=codec", {"write Line Monitor Mute|0|true", "write Line Monitor Mute|1|true"}, nullptr},
      {PathsTest_Fixture("faulty_controls.json"), " --activate 'Response=Line In'", 3, "card=faulty",
       {"write Mic Mute|0|true", "write Mic Mute|1|true"},
       "Exception EOleSysError: Could not update control \"Line Mute\" state"},
      {oddNames, " --activate 'Response=Line In'", 0, "card=codec",
       {"write Mic\\nMute\\t\\\\|0|true", "write Mic\\nMute\\t\\\\|1|true", "write Capture Source|master|2",
        "write Line Mute|0|false", "write Line Mute|1|false"},
       nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Card + c.Activations);
    const TToolProcessRun run = PathsTest_Run("--card '" + c.Card + "'" + c.Activations);
    EXPECT_EQ(run.ExitCode, c.ExitCode) << run.Out;
    EXPECT_EQ(PathsTest_Occurrences(run.Out, "Could not update control"), c.Failure == nullptr ? 0 : 1) << run.Out;
    if (c.Failure != nullptr) {
      EXPECT_EQ(PathsTest_Occurrences(run.Out, c.Failure), 1) << run.Out;
    }
    // Every role is printed whatever failed; the journal is the output's end.
    for (const char* role : {"AppInput", "Generator", "Response", "Stimulus"})
      EXPECT_NE(run.Out.find(std::string("role=") + role + "\t"), std::string::npos) << role;
    EXPECT_EQ(PathsTest_Starting(run.Out, "write "), c.Journal);
    const std::vector<std::string> lines = PathsTest_Lines(run.Out);
    const size_t cardLine = std::find(lines.begin(), lines.end(), c.CardLine) - lines.begin();
    ASSERT_LT(cardLine, lines.size()) << run.Out;
    EXPECT_EQ(std::vector<std::string>(lines.begin() + cardLine + 1, lines.end()), c.Journal);
  }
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
