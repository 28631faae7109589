// Runs the kernel-streaming device lister over the default virtual card and
// holds its text to a golden file. After a deliberate change of what the
// card or the lister reports, write the file anew with
//   build/tools/kyx-ksdump/kyx-ksdump --no-alsa > tests/tools/data/ksdump_default_card.txt
// and read the difference before committing it.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

namespace fs = std::filesystem;

std::string KsDumpTest_FileText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct TKsDumpTestResult {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
};

class KsDumpProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kyx_ksdump_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
  }
  void TearDown() override { fs::remove_all(FFolder); }

  TKsDumpTestResult Run(const std::string& AArguments) {
    const fs::path out = FFolder / "out.txt";
    const fs::path err = FFolder / "err.txt";
    const std::string command =
        "'" + std::string(KYX_KSDUMP) + "' " + AArguments + " >'" + out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    TKsDumpTestResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = KsDumpTest_FileText(out);
    result.Err = KsDumpTest_FileText(err);
    return result;
  }

  static std::string Golden() { return KsDumpTest_FileText(fs::path(KYX_TEST_DATA_DIR) / "ksdump_default_card.txt"); }

  fs::path FFolder;
};

TEST_F(KsDumpProcessTest, TheDefaultCardIsListedAsTheGoldenFileHoldsIt) {
  const std::string golden = Golden();
  ASSERT_FALSE(golden.empty());
  const TKsDumpTestResult r = Run("--no-alsa");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Err, "");
  EXPECT_EQ(r.Out, golden);
  // Run to run the same.
  EXPECT_EQ(Run("--no-alsa").Out, r.Out);
}

TEST_F(KsDumpProcessTest, APathShowsThatFilterAloneUnderItsDevice) {
  const std::string golden = Golden();
  const size_t deviceEnd = golden.find('\n') + 1;
  const size_t topology = golden.find("  filter \\\\?\\virtual#kyx#1#");
  ASSERT_NE(topology, std::string::npos);
  const size_t pathEnd = golden.find('\n', topology);
  const std::string path = golden.substr(topology + 9, pathEnd - topology - 9);

  // The topology filter is the last block of the listing; letter case of the
  // path does not matter.
  std::string upper = path;
  for (char& ch : upper) ch = char(std::toupper(static_cast<unsigned char>(ch)));
  const TKsDumpTestResult r = Run("--no-alsa --path '" + upper + "'");
  EXPECT_EQ(r.ExitCode, 0) << r.Err;
  EXPECT_EQ(r.Out, golden.substr(0, deviceEnd) + golden.substr(topology));

  const TKsDumpTestResult none = Run("--path '\\\\?\\nothing#here'");
  EXPECT_EQ(none.ExitCode, 1);
  EXPECT_EQ(none.Out, "");
  EXPECT_NE(none.Err.find("no listed filter has the path"), std::string::npos) << none.Err;
}

TEST_F(KsDumpProcessTest, VirtualCardsCanBeLeftOutAndUnknownArgumentsAreRefused) {
  const TKsDumpTestResult noVirtual = Run("--no-virtual --no-alsa");
  EXPECT_EQ(noVirtual.ExitCode, 0) << noVirtual.Err;
  EXPECT_EQ(noVirtual.Out, "");

  for (const char* args : {"--bogus", "--path"}) {
    const TKsDumpTestResult r = Run(args);
    EXPECT_EQ(r.ExitCode, 2) << args;
    EXPECT_EQ(r.Out, "") << args;
    EXPECT_NE(r.Err.find("usage: kyx-ksdump"), std::string::npos) << args;
  }
}

}  // namespace
