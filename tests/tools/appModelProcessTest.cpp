// Runs the application model's tool as a process: the folders by kind with
// the environment of a private home, data lines from JSON to a block and
// back, and refused arguments and inputs.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/kyxTestHomeScope.h"
#include "tests/tools/ToolProcessRun.h"

namespace {

using kyx::tests::TToolProcessRun;

// A private home for the tool (the test's own environment points there as
// well, and comes back when the test ends), and files written into it.
class TAppModelTest_Home {
public:
  const std::string& Path() const { return FScope.Root(); }
  std::string Write(const std::string& AName, const std::string& AText) const {
    const std::string path = Path() + "/" + AName;
    std::ofstream(path, std::ios::binary) << AText;
    return path;
  }

private:
  kyx::test::TTestHomeScope FScope;
};

// The tool with the environment pointed at AHome; standard error joins the
// output, where the tool gives its reasons.
TToolProcessRun AppModelTest_Run(const TAppModelTest_Home& AHome, const std::string& AArguments,
                                 const std::string& AInput = "/dev/null") {
  const std::string env = "HOME='" + AHome.Path() + "' XDG_CONFIG_HOME='" + AHome.Path() + "/cfg' XDG_DATA_HOME='" +
                          AHome.Path() + "/data' '" + KYX_APPMODEL + "' ";
  return kyx::tests::ToolProcessRun("env", env + AArguments + " 2>&1", AInput);
}

const char* const CAppModelTest_Markers = "--begin ---DATA--- --end '---END OF DATA---'";

TEST(AppModelProcess, FoldersPrintsEveryKindAsJson) {
  TAppModelTest_Home home;
  const TToolProcessRun run = AppModelTest_Run(home, "folders");
  ASSERT_EQ(run.ExitCode, 0) << run.Out;
  const std::string product = KYX_APPMODEL_PRODUCT_FOLDER;
  const std::string program = std::filesystem::path(KYX_APPMODEL).parent_path().string() + "/";
  EXPECT_EQ(run.Out, "{\"0\": \"" + program + "\", \"1\": \"" + home.Path() + "/Documents/" + product +
                         "/\", \"2\": \"" + home.Path() + "/cfg/" + product + "/\", \"3\": \"" + home.Path() +
                         "/data/" + product + "/\"}\n");
}

// The example of two lines A and B gives the example block; a list with a
// three-slot line comes back through block-read with its slot counts given.
TEST(AppModelProcess, BlockWriteAndBlockReadTurnLinesIntoABlockAndBack) {
  TAppModelTest_Home home;
  const std::string example = home.Write(
      "example.json", R"([{"name": "A", "points": [[100, 1.5], [200, 2]]}, {"name": "B", "points": [[200, -3.25], [300, 4]]}])");
  const TToolProcessRun block = AppModelTest_Run(home, std::string("block-write ") + CAppModelTest_Markers, example);
  ASSERT_EQ(block.ExitCode, 0) << block.Out;
  EXPECT_EQ(block.Out,
            "---DATA---\n\n\tA\tB\n100.0\t1.5\t\n200.0\t2.0\t-3.25\n300.0\t\t4.0\n\n---END OF DATA---\n");
  const TToolProcessRun lines =
      AppModelTest_Run(home, std::string("block-read ") + CAppModelTest_Markers, home.Write("example.txt", block.Out));
  ASSERT_EQ(lines.ExitCode, 0) << lines.Out;
  EXPECT_EQ(lines.Out,
            "[{\"name\": \"A\", \"points\": [[100, 1.5], [200, 2]]},\n"
            " {\"name\": \"B\", \"points\": [[200, -3.25], [300, 4]]}]\n");

  const std::string mixed = home.Write(
      "mixed.json", R"([{"name": "M", "points": [[1, 2, 3], [4, 5e-300, -6]]}, {"name": "N", "points": [[4, 1e-12]]}])");
  const TToolProcessRun mixedBlock = AppModelTest_Run(home, "block-write --begin '<B>' --end '<E>'", mixed);
  ASSERT_EQ(mixedBlock.ExitCode, 0) << mixedBlock.Out;
  const TToolProcessRun mixedLines = AppModelTest_Run(home, "block-read --begin '<b>' --end '<e>' --slots 3,2",
                                                      home.Write("mixed.txt", mixedBlock.Out));
  ASSERT_EQ(mixedLines.ExitCode, 0) << mixedLines.Out;
  EXPECT_EQ(mixedLines.Out,
            "[{\"name\": \"M\", \"points\": [[1, 2, 3], [4, 5e-300, -6]]},\n"
            " {\"name\": \"N\", \"points\": [[4, 1e-12]]}]\n");

  // A blank name leaves a header that is blank but for its quoted X cell:
  // the first row stays a row, and the name comes back as it was.
  const std::string blank = home.Write("blank.json", R"([{"name": " ", "points": [[1, 10], [2, 20], [3, 30]]}])");
  const TToolProcessRun blankBlock = AppModelTest_Run(home, std::string("block-write ") + CAppModelTest_Markers, blank);
  ASSERT_EQ(blankBlock.ExitCode, 0) << blankBlock.Out;
  EXPECT_EQ(blankBlock.Out, "---DATA---\n\n\"\"\t \n1.0\t10.0\n2.0\t20.0\n3.0\t30.0\n\n---END OF DATA---\n");
  const TToolProcessRun blankLines = AppModelTest_Run(home, std::string("block-read ") + CAppModelTest_Markers,
                                                      home.Write("blank.txt", blankBlock.Out));
  ASSERT_EQ(blankLines.ExitCode, 0) << blankLines.Out;
  EXPECT_EQ(blankLines.Out, "[{\"name\": \" \", \"points\": [[1, 10], [2, 20], [3, 30]]}]\n");
}

TEST(AppModelProcess, RefusesBadArgumentsAndInputsWithExitCodeTwo) {
  TAppModelTest_Home home;
  const std::string good = home.Write("good.json", R"([{"name": "A", "points": [[1, 2]]}])");
  const struct {
    const char* What;
    std::string Arguments;
    std::string Input;
  } cases[] = {
      {"no command", "", "/dev/null"},
      {"an unknown command", "blocks", "/dev/null"},
      {"folders with an option", "folders --begin x", "/dev/null"},
      {"no end marker", "block-write --begin x", good},
      {"an empty marker", "block-write --begin '' --end y", good},
      {"a repeated option", "block-write --begin x --begin y --end z", good},
      {"slots for the writer", "block-write --begin x --end y --slots 2", good},
      {"bad slot counts", "block-read --begin x --end y --slots 2,0", "/dev/null"},
      {"damaged JSON", "block-write --begin x --end y", home.Write("bad.json", "[{\"points\": [[1, 2]]")},
      {"no array", "block-write --begin x --end y", home.Write("obj.json", "{}")},
      {"points of different lengths", "block-write --begin x --end y",
       home.Write("ragged.json", R"([{"points": [[1, 2], [3]]}])")},
      {"a value that is no number", "block-write --begin x --end y",
       home.Write("text.json", R"([{"points": [[1, "2"]]}])")},
      {"a block whose X is no number", "block-read --begin x --end y",
       home.Write("badx.txt", "x\n\n\tA\n1.0\t2.0\nabc\t3.0\n\ny\n")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.What);
    const TToolProcessRun run = AppModelTest_Run(home, c.Arguments, c.Input);
    EXPECT_EQ(run.ExitCode, 2) << run.Out;
    EXPECT_FALSE(run.Out.empty());
  }
}

}  // namespace
