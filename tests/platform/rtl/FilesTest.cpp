/*
 * Checks the file helpers against a real file system: atomic writes, reading, folder listings,
 * masks, path and environment expansion, renames and locks. The tests that touch files build what
 * they need in a temporary folder of their own, call the helper, then look at the result through
 * system calls or a fresh listing. Failures come back in three ways, as an exception, an errno
 * value or false, and the tests pin which helper uses which.
 */
#include "platform/rtl/Files.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/rtl/Exceptions.h"
#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/platform/rtl/TestTempFolder.h"

using namespace kyx;
using kyx::test::FileBytes;
using kyx::test::PermissionsBoundRun;
using kyx::test::TTestTempFolder;

namespace {

std::vector<std::string> Names(const std::vector<TFileEntry>& AEntries) {
  std::vector<std::string> names;
  for (const auto& e : AEntries) names.push_back(e.Name);
  return names;
}

TEST(FilesTest, AtomicWriteReplacesAndLeavesNoTemporaryFile) {
  TTestTempFolder dir;
  const std::string file = dir / "a.txt";
  // The explicit length of 7 keeps the zero byte and what follows it; a write or read that stopped
  // there would lose four bytes.
  FileWriteAtomic(file, std::string("one\0two", 7));
  EXPECT_EQ(FileReadAll(file), std::string("one\0two", 7));
  ::chmod(file.c_str(), 0640);
  FileWriteAtomic(file, "");
  EXPECT_EQ(FileReadAll(file), "");
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u) << "a replaced file keeps its permissions";
  std::vector<TFileEntry> entries;
  ASSERT_EQ(DirectoryEntriesGet(dir.Path(), entries), 0);
  // The listing includes hidden names, so a leftover temporary file would show even if its name
  // began with a dot.
  EXPECT_EQ(Names(entries), std::vector<std::string>{"a.txt"});
}

// Both forms replace by rename: a reader that holds the old file keeps the
// old contents whole, the name shows the new ones, the permissions stay.
TEST(FilesTest, AtomicWriteOfEitherDurabilityReplacesByRenameAndKeepsTheMode) {
  for (const TFileDurability durability : {TFileDurability::Durable, TFileDurability::Volatile}) {
    SCOPED_TRACE(durability == TFileDurability::Durable ? "durable" : "volatile");
    TTestTempFolder dir;
    const std::string file = dir / "log.xml";
    FileWriteAtomic(file, "old contents", durability);
    ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
    struct stat before;
    ASSERT_EQ(::stat(file.c_str(), &before), 0);
    // The open descriptor keeps the old inode in use during the write, so its number cannot be
    // given to the new file and the comparison of inode numbers below means something.
    const int held = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    FileWriteAtomic(file, "new", durability);
    char buffer[32] = {};
    const ssize_t n = ::pread(held, buffer, sizeof(buffer), 0);
    ::close(held);
    EXPECT_EQ(std::string(buffer, n > 0 ? size_t(n) : 0), "old contents");
    EXPECT_EQ(FileReadAll(file), "new");
    struct stat after;
    ASSERT_EQ(::stat(file.c_str(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino) << "the file was rewritten in place";
    // The wider mask also covers the set-user, set-group and sticky bits, which a replaced file
    // must not gain.
    EXPECT_EQ(after.st_mode & 07777, 0600u);
    std::vector<TFileEntry> entries;
    ASSERT_EQ(DirectoryEntriesGet(dir.Path(), entries), 0);
    EXPECT_EQ(Names(entries), std::vector<std::string>{"log.xml"});
  }
}

TEST(FilesTest, FailedWriteRaisesAndCreatesNothing) {
  TTestTempFolder dir;
  const std::string file = dir / "missing/a.txt";
  try {
    FileWriteAtomic(file, "x");
    FAIL() << "no exception";
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message(), "Cannot create file \"" + file + "\". No such file or directory");
  }
  EXPECT_FALSE(PathEntryExists(dir / "missing"));
  // A folder cannot be replaced by a file: the folder stays, nothing is left over.
  std::filesystem::create_directory(dir / "sub");
  // The parent folder is writable here, so the failure comes from the target itself, and the
  // listing below must show no other entry.
  EXPECT_THROW(FileWriteAtomic(dir / "sub", "x"), EFCreateError);
  EXPECT_TRUE(DirectoryExists(dir / "sub"));
  std::vector<TFileEntry> entries;
  ASSERT_EQ(DirectoryEntriesGet(dir.Path(), entries), 0);
  EXPECT_EQ(Names(entries), std::vector<std::string>{"sub"});
}

TEST(FilesTest, ReadingWhatCannotBeOpenedRaises) {
  TTestTempFolder dir;
  try {
    FileReadAll(dir / "none");
    FAIL() << "no exception";
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message(), "Cannot open file \"" + (dir / "none") + "\". No such file or directory");
  }
  // On Linux a plain read-only open of a folder succeeds, so a successful open alone is not enough
  // to accept the path.
  EXPECT_THROW(FileReadAll(dir.Path()), EFOpenError);
}

TEST(FilesTest, DirectoryEntriesAreSortedAndTyped) {
  TTestTempFolder dir;
  dir.FileMake("b.txt", "");
  dir.FileMake(".hidden", "");
  std::filesystem::create_directory(dir / "a");
  std::filesystem::create_directory_symlink(dir / "a", dir / "c");
  std::filesystem::create_symlink(dir / "b.txt", dir / "d");
  std::filesystem::create_symlink(dir / "gone", dir / "e");
  std::vector<TFileEntry> entries;
  ASSERT_EQ(DirectoryEntriesGet(dir.Path() + "/", entries), 0);
  // Asserted rather than expected, because the checks below index the entries by position. The
  // order is by byte, which puts the dot before the letters.
  ASSERT_EQ(Names(entries), (std::vector<std::string>{".hidden", "a", "b.txt", "c", "d", "e"}));
  EXPECT_TRUE(entries[1].IsDirectory);
  EXPECT_FALSE(entries[1].IsSymLink);
  EXPECT_FALSE(entries[2].IsDirectory);
  // IsDirectory follows a link to its target while IsSymLink describes the entry itself, so a link
  // to a folder has both set. The dangling link "e" is still listed, as a link that is no
  // directory.
  EXPECT_TRUE(entries[3].IsDirectory && entries[3].IsSymLink);
  EXPECT_TRUE(!entries[4].IsDirectory && entries[4].IsSymLink);
  EXPECT_TRUE(!entries[5].IsDirectory && entries[5].IsSymLink);
  EXPECT_EQ(DirectoryEntriesGet(dir / "none", entries), ENOENT);
  // The six entries of the earlier call are gone: a failed listing empties the vector.
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(DirectoryEntriesGet(dir / "b.txt", entries), ENOTDIR);
}

TEST(FilesTest, UnreadableFolderReportsAccessDenied) {
  TTestTempFolder dir;
  std::filesystem::create_directory(dir / "closed");
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  // Root may read a folder whatever its mode, so mode 0 gives EACCES only where permission bits
  // bind the process.
  PermissionsBoundRun([&] {
    std::vector<TFileEntry> entries;
    EXPECT_EQ(DirectoryEntriesGet(dir / "closed", entries), EACCES);
  });
}

TEST(FilesTest, FileMasks) {
  // Case is ignored and '?' takes one character, not one byte: the micro sign has two bytes and
  // still matches. "*.*" also takes a name without a dot, brackets are plain characters, and an
  // empty mask matches not even "a". For "abab" against "*ab" the star must give up its first try
  // at "ab" and move on to the second.
  struct {
    const char* Name;
    const char* Mask;
    bool Match;
  } cases[] = {
      {"a.txt", "*.txt", true},     {"A.TXT", "*.txt", true},     {"a.txt.bak", "*.txt", false},
      {"a.txt", "*", true},         {"noext", "*.*", true},       {"abc", "a?c", true},
      {"ac", "a?c", false},         {"\u00B5s", "?s", true},      {"abab", "*ab", true},
      {"x.zsoundcard", "*.zsoundcard", true}, {"a", "", false},   {"", "*", true},
      {"abc", "a*b*c", true},       {"abcb", "a*c", false},       {"[a]", "[a]", true},
  };
  for (const auto& c : cases) EXPECT_EQ(FileMaskMatch(c.Name, c.Mask), c.Match) << c.Name << " ~ " << c.Mask;
}

TEST(FilesTest, EnvironmentExpansion) {
  ::setenv("KYX_TEST_VAR", "/opt/x", 1);
  ::unsetenv("KYX_TEST_UNSET");
  EXPECT_EQ(ExpandEnvironmentStrings("$KYX_TEST_VAR/a"), "/opt/x/a");
  // The braces end the name; without them the following "b" would be read as part of it.
  EXPECT_EQ(ExpandEnvironmentStrings("${KYX_TEST_VAR}b"), "/opt/xb");
  EXPECT_EQ(ExpandEnvironmentStrings("%KYX_TEST_VAR%\\c"), "/opt/x\\c");
  // An unset variable stays in the text as written, in each of the three notations, instead of
  // becoming empty.
  EXPECT_EQ(ExpandEnvironmentStrings("$KYX_TEST_UNSET/${KYX_TEST_UNSET}/%KYX_TEST_UNSET%"),
            "$KYX_TEST_UNSET/${KYX_TEST_UNSET}/%KYX_TEST_UNSET%");
  EXPECT_EQ(ExpandEnvironmentStrings("100% $ ${ %"), "100% $ ${ %");
}

TEST(FilesTest, ExpandFileNameGivesAbsoluteNormalPaths) {
  EXPECT_EQ(ExpandFileName("/a/./b/../c"), "/a/c");
  // A trailing slash survives the normalising, and an empty name stays empty instead of becoming
  // the current folder.
  EXPECT_EQ(ExpandFileName("/a/b/"), "/a/b/");
  EXPECT_EQ(ExpandFileName("/a//b"), "/a/b");
  EXPECT_EQ(ExpandFileName(""), "");
  EXPECT_EQ(ExpandFileName("rel/x"), (std::filesystem::current_path() / "rel/x").string());
}

TEST(FilesTest, FoldersAndRenames) {
  TTestTempFolder dir;
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c"));
  EXPECT_TRUE(DirectoryExists(dir / "a/b/c"));
  // A folder that exists already counts as success, with or without the trailing slash.
  EXPECT_TRUE(ForceDirectories(dir / "a/b/c/"));
  dir.FileMake("f", "file");
  int error = 0;
  EXPECT_FALSE(ForceDirectories(dir / "f/g", &error));
  EXPECT_EQ(error, ENOTDIR);
  EXPECT_FALSE(ForceDirectories("", &error));

  dir.FileMake("g", "other");
  // The target exists, so the rename is refused and both files stay; RenameFile further down
  // replaces the target.
  EXPECT_FALSE(RenameFileNoReplace(dir / "f", dir / "g"));
  EXPECT_EQ(FileBytes(dir / "g"), "other");
  EXPECT_TRUE(RenameFileNoReplace(dir / "f", dir / "h"));
  EXPECT_EQ(FileBytes(dir / "h"), "file");
  EXPECT_TRUE(RenameFile(dir / "h", dir / "g"));
  EXPECT_EQ(FileBytes(dir / "g"), "file");
}

TEST(FilesTest, ExclusiveLockTry) {
  TTestTempFolder dir;
  const std::string file = dir.FileMake("locked", "x");
  // The try must have released its lock on return: the flock call below has no LOCK_NB and would
  // block on a lock still held.
  EXPECT_TRUE(FileLockExclusiveTry(file));
  const int fd = ::open(file.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  // The lock belongs to this open file description, so it conflicts with a second open of the file
  // even inside one process.
  ASSERT_EQ(::flock(fd, LOCK_SH), 0);
  EXPECT_FALSE(FileLockExclusiveTry(file));
  ::close(fd);
  EXPECT_TRUE(FileLockExclusiveTry(file));
  EXPECT_FALSE(FileLockExclusiveTry(dir / "none"));
}

TEST(FilesTest, OrdinaryFilesHaveNoVersion) {
  TTestTempFolder dir;
  // Starts with non-zero numbers so that the clearing on failure can be seen.
  std::array<uint32_t, 4> version = {1, 2, 3, 4};
  // The literal is split because 'E' is a hexadecimal digit and would otherwise be read into the
  // \x7F escape.
  EXPECT_FALSE(FileVersionResourceGet(dir.FileMake("lib.so", "\x7F" "ELF"), version));
  EXPECT_EQ(version, (std::array<uint32_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(FileVersionResourceGet(dir / "none", version));
}

}  // namespace
