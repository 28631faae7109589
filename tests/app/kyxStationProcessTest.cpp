// Runs the built program in a folder of its own, the way a translator does
// to get a language file, and checks what it leaves there.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "platform/rtl/CodePages.h"

namespace {

namespace fs = std::filesystem;

std::string FileText(const fs::path& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A language file as text: UTF-16 little endian after its byte-order mark.
std::string LanguageFileText(const fs::path& APath) {
  const std::string bytes = FileText(APath);
  if (bytes.compare(0, 2, "\xFF\xFE") != 0) return "<no byte-order mark>";
  return kyx::Utf16LEToUtf8(std::string_view(bytes).substr(2));
}

// The fixed header of every language file: 16 lines of 92 characters.
constexpr size_t HeaderSize = 16 * (92 + 2);

class StationProcessTest : public ::testing::Test {
protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "kyx_station_XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    FFolder = pattern;
    fs::create_directory(FFolder / "runtime");
    fs::permissions(FFolder / "runtime", fs::perms::owner_all, fs::perm_options::replace);
    // The user's folders of the child: an empty home of its own.
    fs::create_directory(FFolder / "home");
    fs::copy_file(KYX_STATION, FFolder / "kyx_station");
  }
  void TearDown() override { fs::remove_all(FFolder); }

  struct TResult {
    int ExitCode = -1;
    std::string Out;
    std::string Err;
  };

  // Runs the program copy with these arguments and without a display, so
  // that its prompts go to stderr, and with its user's folders in the
  // test's own home.
  TResult Run(const std::string& AArguments) {
    const fs::path out = FFolder / "runtime" / "out.txt";
    const fs::path err = FFolder / "runtime" / "err.txt";
    const fs::path home = FFolder / "home";
    const std::string command = "cd '" + FFolder.string() +
                                "' && env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM XDG_RUNTIME_DIR='" +
                                (FFolder / "runtime").string() + "' HOME='" + home.string() + "' XDG_CONFIG_HOME='" +
                                (home / ".config").string() + "' XDG_DATA_HOME='" + (home / ".local/share").string() +
                                "' ./kyx_station " + AArguments + " >'" +
                                out.string() + "' 2>'" + err.string() + "' </dev/null";
    const int status = std::system(command.c_str());
    TResult result;
    result.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.Out = FileText(out);
    result.Err = FileText(err);
    fs::remove(out);
    fs::remove(err);
    return result;
  }

  // The names in the program's folder, the runtime folder and the home
  // left out.
  std::set<std::string> FolderNames() const {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(FFolder)) {
      const std::string name = entry.path().filename().string();
      if (name != "runtime" && name != "home") names.insert(name);
    }
    return names;
  }

  fs::path FFolder;
};

TEST_F(StationProcessTest, LanguageSwitchWritesTheLanguageFileBesideTheProgram) {
  const TResult first = Run("-lang de");
  EXPECT_EQ(first.ExitCode, 0) << first.Err;
  const fs::path file = FFolder / "language_de.txt";
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"kyx_station", "language_de.txt"}));
  EXPECT_NE(first.Err.find("[Information] Language file \"" + file.string() + "\" was created successfully"),
            std::string::npos)
      << first.Err;
  // The program ended without going on to the main window.
  EXPECT_EQ(first.Out, "");

  const std::string text = LanguageFileText(file);
  const std::string golden = LanguageFileText(KYX_LANGUAGE_GOLDEN);
  ASSERT_GT(golden.size(), HeaderSize);
  EXPECT_EQ(text.substr(0, HeaderSize), golden.substr(0, HeaderSize));
  // The modules registered their texts before the file was written; in
  // German every one of them waits for its translation.
  const std::string entries = text.substr(std::min(text.size(), HeaderSize));
  EXPECT_NE(entries.find("=*** "), std::string::npos) << entries.substr(0, 200);
  EXPECT_EQ(entries.find("\r\n\r\n"), std::string::npos);

  // A second run rewrites the same file and leaves nothing else behind.
  const std::string bytes = FileText(file);
  const TResult second = Run("-LNG de");
  EXPECT_EQ(second.ExitCode, 0) << second.Err;
  EXPECT_EQ(FileText(file), bytes);
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"kyx_station", "language_de.txt"}));
}

TEST_F(StationProcessTest, LanguageSwitchWithoutCultureWritesEnglish) {
  const TResult result = Run("/LANGUAGE");
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"kyx_station", "language_en.txt"}));
  const std::string text = LanguageFileText(FFolder / "language_en.txt");
  ASSERT_GT(text.size(), HeaderSize);
  EXPECT_EQ(text.find("*** "), std::string::npos);
}

TEST_F(StationProcessTest, BrokenLanguageFileIsReportedAndKept) {
  const std::string broken = std::string("\xFF\xFE", 2) + kyx::Utf8ToUtf16LE("bad key=1");
  std::ofstream(FFolder / "language_fr.txt", std::ios::binary) << broken;
  const TResult result = Run("/l fr");
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_NE(result.Err.find("Unexpected error occured:\r\n  Invalid tocken \"Text\" at 1 row and 5 column."),
            std::string::npos)
      << result.Err;
  EXPECT_EQ(result.Err.find("was created successfully"), std::string::npos);
  EXPECT_EQ(FileText(FFolder / "language_fr.txt"), broken);
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"kyx_station", "language_fr.txt"}));
}

TEST_F(StationProcessTest, PlainStartReachesTheEndOfTheStartUp) {
  const TResult result = Run("");
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_NE(result.Out.find("the main window does not exist yet"), std::string::npos) << result.Out;
  EXPECT_EQ(FolderNames(), (std::set<std::string>{"kyx_station"}));
}

}  // namespace
