/*
 * Checks how the folder lookup in platform/rtl answers for each folder kind under controlled
 * surroundings. The fixture clears the relevant variables and builds a throwaway home, then each
 * test sets just the variables or files its case needs and compares the returned path. Most tests
 * only ask for a path; those for the runtime fallback and for creation also look at the disk,
 * where type and permission bits matter. Failures to provide a folder are expected as EOSError.
 * The environment and the umask belong to the whole process, so each change has to be undone
 * before other tests run.
 */
#include <gtest/gtest.h>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/KnownFolders.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// Points HOME, TMPDIR and the XDG variables at a fresh folder and puts the
// process's environment back afterwards.
class KnownFolders : public ::testing::Test {
protected:
  // The old values are saved before the first assertion that can fail. gtest still runs TearDown
  // after a fatal failure here, so the environment comes back even when the folder could not be
  // made.
  void SetUp() override {
    for (const char* name : {"HOME", "TMPDIR", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_RUNTIME_DIR"}) {
      const char* v = std::getenv(name);
      // An unset variable is kept as nullopt, apart from one set to the empty string, so that
      // TearDown can restore either state exactly.
      FSaved[name] = v ? std::optional<std::string>(v) : std::nullopt;
      ::unsetenv(name);
    }
    // mkdtemp overwrites the X's in place, so the pattern has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/kyx-known-folders-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FRoot = pattern;
    FHome = FRoot + "/home";
    fs::create_directories(FHome);
    ::setenv("HOME", FHome.c_str(), 1);
  }
  void TearDown() override {
    for (const auto& [name, value] : FSaved) {
      if (value) ::setenv(name.c_str(), value->c_str(), 1);
      else ::unsetenv(name.c_str());
    }
    std::error_code ec;
    // A test may have narrowed the permissions of the root, so the owner's rights are restored
    // before the removal. Both calls take an error code, so a failure here does not throw out of
    // TearDown.
    fs::permissions(FRoot, fs::perms::owner_all, ec);
    fs::remove_all(FRoot, ec);
  }
  void UserDirsWrite(const std::string& AText) {
    fs::create_directories(FHome + "/.config");
    std::ofstream(FHome + "/.config/user-dirs.dirs") << AText;
  }
  // Uses lstat, so a link standing at the path would show its own mode and not that of its target.
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  static unsigned ModeOf(const std::string& APath) {
    struct stat st {};
    EXPECT_EQ(::lstat(APath.c_str(), &st), 0) << APath;
    return st.st_mode & 07777;
  }

  std::map<std::string, std::optional<std::string>> FSaved;
  std::string FRoot;
  std::string FHome;
};

TEST_F(KnownFolders, BaseDirectoriesFollowTheEnvironmentWithHomeFallbacks) {
  struct TCase {
    TKnownFolder Folder;
    const char* Variable;
    const char* Fallback;  // below HOME, or absolute
  };
  const TCase cases[] = {
      {TKnownFolder::AppData, "XDG_CONFIG_HOME", "/.config"},
      {TKnownFolder::LocalAppData, "XDG_DATA_HOME", "/.local/share"},
      {TKnownFolder::Temp, "TMPDIR", nullptr},
  };
  for (const TCase& c : cases) {
    // A null Fallback stands for the one folder that does not lie below HOME: the temporary folder
    // falls back to /tmp.
    const std::string fallback = c.Fallback ? FHome + c.Fallback : std::string("/tmp");
    SCOPED_TRACE(c.Variable);
    ::unsetenv(c.Variable);
    EXPECT_EQ(KnownFolderPath(c.Folder), fallback);
    ::setenv(c.Variable, "", 1);
    // A variable set to the empty string counts as unset.
    EXPECT_EQ(KnownFolderPath(c.Folder), fallback);
    ::setenv(c.Variable, "relative/folder", 1);  // invalid by the base-directory rules
    EXPECT_EQ(KnownFolderPath(c.Folder), fallback);
    ::setenv(c.Variable, (FRoot + "/set//").c_str(), 1);
    // Trailing slashes are dropped, so "<root>/set//" comes back as "<root>/set". The folder need
    // not exist.
    EXPECT_EQ(KnownFolderPath(c.Folder), FRoot + "/set");
    ::unsetenv(c.Variable);
  }
}

TEST_F(KnownFolders, HomeFallsBackToThePasswordDatabase) {
  ::unsetenv("HOME");
  const struct passwd* pw = ::getpwuid(::getuid());
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(HomeFolderGet(), fs::path(pw->pw_dir).string());
  // SetUp left XDG_CONFIG_HOME unset, so this path is built on the home from the password database
  // too.
  EXPECT_EQ(KnownFolderPath(TKnownFolder::AppData), HomeFolderGet() + "/.config");
}

TEST_F(KnownFolders, DocumentsComeFromUserDirsOrDefaultToHomeDocuments) {
  struct TCase {
    const char* File;  // nullptr: no file
    std::string Expected;
  };
  // The cases fix the parsing rules: leading blanks are allowed, \" inside the quotes becomes a
  // plain quote, the last assignment wins, and quotes are optional. $HOME is replaced only as a
  // whole name, so $HOMEWORK/x is not read as the home followed by WORK/x and gives the default,
  // as a relative path does.
  const TCase cases[] = {
      {nullptr, FHome + "/Documents"},
      {"XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n", FHome + "/Documents"},
      {"# comment\nXDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n", FHome + "/Dokumente"},
      {"  XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n", "/srv/docs"},
      {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Files\\\"\"\n", FHome + "/My \"Files\""},
      {"XDG_DOCUMENTS_DIR=\"$HOME/\"\n", FHome},  // the documents folder switched off: home
      {"XDG_DOCUMENTS_DIR=\"$HOMEWORK/x\"\n", FHome + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"relative\"\n", FHome + "/Documents"},
      {"#XDG_DOCUMENTS_DIR=\"/commented\"\n", FHome + "/Documents"},
      {"XDG_DOCUMENTS_DIR=\"/first\"\nXDG_DOCUMENTS_DIR=\"/second\"\n", "/second"},
      {"XDG_DOCUMENTS_DIR=$HOME/Unquoted\n", FHome + "/Unquoted"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.File ? c.File : "(no file)");
    // Removes what the previous case wrote, so that the null case really runs without a file.
    // Removing a missing file is no error for fs::remove.
    fs::remove(FHome + "/.config/user-dirs.dirs");
    if (c.File) UserDirsWrite(c.File);
    EXPECT_EQ(KnownFolderPath(TKnownFolder::Documents), c.Expected);
  }
}

TEST_F(KnownFolders, UserDirsAreReadFromTheConfigHome) {
  const std::string config = FRoot + "/cfg";
  fs::create_directories(config);
  // No such file is written below HOME/.config, so Papers can only come from the folder named by
  // XDG_CONFIG_HOME. $HOME inside the file still means the home folder, not the config folder.
  std::ofstream(config + "/user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  EXPECT_EQ(KnownFolderPath(TKnownFolder::Documents), FHome + "/Papers");
}

TEST_F(KnownFolders, RuntimeFolderComesFromTheEnvironment) {
  ::setenv("XDG_RUNTIME_DIR", (FRoot + "/run").c_str(), 1);
  EXPECT_EQ(KnownFolderPath(TKnownFolder::Runtime), FRoot + "/run");
}

TEST_F(KnownFolders, RuntimeFallbackIsAPrivateFolderInTheTemporaryFolder) {
  ::setenv("TMPDIR", FRoot.c_str(), 1);
  const std::string expected = FRoot + "/kyx-runtime-" + std::to_string(::getuid());
  // With this mask a plain mkdir with 0700 would leave 0500, so the 0700 expected below needs the
  // mode to be set explicitly. The old mask is put back before anything else creates files.
  const mode_t oldMask = ::umask(0277);  // a umask must not leave it unwritable
  const std::string path = KnownFolderPath(TKnownFolder::Runtime);
  ::umask(oldMask);
  EXPECT_EQ(path, expected);
  EXPECT_TRUE(fs::is_directory(path));
  EXPECT_EQ(ModeOf(path), 0700u);

  // Reused when it is ours; opened permissions are closed again.
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
  EXPECT_EQ(KnownFolderPath(TKnownFolder::Runtime), expected);
  EXPECT_EQ(ModeOf(path), 0700u);
}

TEST_F(KnownFolders, RuntimeFallbackRefusesWhatIsNotAPrivateFolder) {
  ::setenv("TMPDIR", FRoot.c_str(), 1);
  const std::string path = FRoot + "/kyx-runtime-" + std::to_string(::getuid());
  // A link planted there could redirect the program's private files.
  fs::create_directories(FRoot + "/elsewhere");
  // The link leads to a real folder of the same user, so a check that followed links would accept
  // it. The refusal depends on looking at the link itself.
  fs::create_directory_symlink(FRoot + "/elsewhere", path);
  EXPECT_THROW(KnownFolderPath(TKnownFolder::Runtime), EOSError);
  // Removes only the link, not its target, which frees the name for the regular file tried next.
  fs::remove(path);
  std::ofstream(path) << "x";
  EXPECT_THROW(KnownFolderPath(TKnownFolder::Runtime), EOSError);
}

TEST_F(KnownFolders, CreateMakesMissingFoldersAndFailsOnAFileInTheWay) {
  ::setenv("XDG_DATA_HOME", (FRoot + "/a/b/c").c_str(), 1);
  EXPECT_FALSE(fs::exists(FRoot + "/a"));
  EXPECT_EQ(KnownFolderPath(TKnownFolder::LocalAppData), FRoot + "/a/b/c");
  EXPECT_FALSE(fs::exists(FRoot + "/a"));  // asked without creating
  EXPECT_EQ(KnownFolderPath(TKnownFolder::LocalAppData, true), FRoot + "/a/b/c");
  EXPECT_TRUE(fs::is_directory(FRoot + "/a/b/c"));
  // No bits for group or others may be set on the innermost folder.
  EXPECT_EQ(ModeOf(FRoot + "/a/b/c") & 0077, 0u);

  // A regular file as a parent cannot hold a subfolder, so creating "<root>/file/sub" has to fail.
  std::ofstream(FRoot + "/file") << "x";
  ::setenv("XDG_CONFIG_HOME", (FRoot + "/file/sub").c_str(), 1);
  EXPECT_THROW(KnownFolderPath(TKnownFolder::AppData, true), EOSError);
}

TEST_F(KnownFolders, ProgramFolderHoldsTheRunningExecutable) {
  const fs::path exe = fs::canonical("/proc/self/exe");
  EXPECT_EQ(ProgramFileGet(), exe.string());
  EXPECT_EQ(KnownFolderPath(TKnownFolder::Program), exe.parent_path().string());
}

TEST(KnownFolderIds, ShellFolderIdentifiersMapToFolders) {
  TKnownFolder f{};
  // ASSERT stops the test on a refusal, since f would then still hold the answer of an earlier
  // call.
  ASSERT_TRUE(KnownFolderFromCSIDL(5, f));
  EXPECT_EQ(f, TKnownFolder::Documents);
  ASSERT_TRUE(KnownFolderFromCSIDL(26, f));
  EXPECT_EQ(f, TKnownFolder::AppData);
  ASSERT_TRUE(KnownFolderFromCSIDL(28, f));
  EXPECT_EQ(f, TKnownFolder::LocalAppData);
  EXPECT_FALSE(KnownFolderFromCSIDL(0, f));
  EXPECT_FALSE(KnownFolderFromCSIDL(35, f));
}

}  // namespace
}  // namespace kyx
