/*
 * Checks the path, file and version helpers, mostly against real files in a temporary folder made
 * for each test. Pure text functions such as PathJoin and VersionTextParse are run through tables
 * of inputs and results. The file functions are checked by what they leave on disk, read back as
 * raw bytes, and by the exceptions they raise. Some tests set environment variables, which apply
 * to the whole process.
 */
#include "lib/Common/kyxFileSystemUtils.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <regex>

#include "lib/Common/kyxStringUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/StringLists.h"
#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/platform/rtl/TestTempFolder.h"

using namespace kyx;
using kyx::test::FileBytes;
using kyx::test::PermissionsBoundRun;
using kyx::test::TTestTempFolder;

namespace {

// Copies the list into a vector, so that order and content can be compared in one expectation.
std::vector<std::string> Lines(const TStrings& AList) {
  std::vector<std::string> out;
  for (int32_t k = 0; k < AList.Count(); ++k) out.push_back(AList.Strings(k));
  return out;
}

TEST(kyxFileSystemUtilsTest, JoinAndSplit) {
  EXPECT_EQ(PathJoin("/a/", "/b.txt"), "/a/b.txt");
  EXPECT_EQ(PathJoin("/a", "b.txt"), "/a/b.txt");
  // The separator is added even when the folder is empty, so the result is a path from the root.
  EXPECT_EQ(PathJoin("", "b.txt"), "/b.txt");
  EXPECT_EQ(PathJoin("/a/", ""), "/a/");
  EXPECT_EQ(PathJoin("/a/", "c/d"), "/a/c/d");

  // The extension starts at the last dot, so "name.tar.gz" gives ".gz". Leading dots belong to the
  // name: ".profile" has no extension, and "..a.b" only has ".b". A dot in a folder name is not
  // considered.
  struct {
    const char* Path;
    const char* Folder;
    const char* Name;
    const char* Ext;
  } cases[] = {
      {"/x/y/name.tar.gz", "/x/y/", "name.tar", ".gz"},
      {"name", "", "name", ""},
      {"/x/.profile", "/x/", ".profile", ""},
      {"/x/..a.b", "/x/", "..a", ".b"},
      {"/x/a.", "/x/", "a", "."},
      {"/x/", "/x/", "", ""},
      {"/x.d/file", "/x.d/", "file", ""},
  };
  for (const auto& c : cases) {
    std::string folder, name, ext;
    PathSplitExt(c.Path, folder, name, ext);
    EXPECT_EQ(folder, c.Folder) << c.Path;
    EXPECT_EQ(name, c.Name) << c.Path;
    EXPECT_EQ(ext, c.Ext) << c.Path;
    PathSplit(c.Path, folder, name);
    // Splitting loses nothing: the folder keeps its final slash, so joining the two parts as plain
    // text gives the path back.
    EXPECT_EQ(folder + name, c.Path);
  }
  EXPECT_EQ(FileExtNoDotGet(".txt"), "txt");
  EXPECT_EQ(FileExtNoDotGet("txt"), "txt");
  EXPECT_EQ(FileExtNoDotGet(""), "");
}

TEST(kyxFileSystemUtilsTest, UniqueNames) {
  TTestTempFolder dir;
  // These files occupy the names the table asks for. "Profile (3)" and "Profile (4)" are both
  // taken, so a request for "Profile (3)" counts on from 3 and arrives at "Profile (5)".
  for (const char* name : {"Profile.txt", "Profile (3).txt", "Profile (4).txt", "Profile ().txt", "Profile(7).txt",
                           "(3).txt", "Big (99999999999).txt"})
    dir.FileMake(name, "");
  std::filesystem::create_directory(dir / "Taken (1).txt");  // a folder takes a name too
  dir.FileMake("Taken.txt", "");
  const std::string folder = dir.Path() + "/";
  struct {
    const char* Name;
    const char* Unique;
  } cases[] = {
      {"Free", "Free"},
      {"Profile", "Profile (1)"},
      {"Profile (3)", "Profile (5)"},
      {"Profile ()", "Profile () (1)"},
      {"Profile(7)", "Profile (8)"},  // the character before "(" is kept when it is no blank
      {"(3)", "(3) (1)"},              // "(" must stand after the second character
      {"Big (99999999999)", "Big (99999999999) (1)"},
      {"Taken", "Taken (2)"},
  };
  // The name is passed without its extension and comes back without it, while the check on disk
  // includes it. FilePathUniqueGet below takes and returns the whole path.
  for (const auto& c : cases) EXPECT_EQ(FileNameUniqueGet(c.Name, ".txt", folder), c.Unique) << c.Name;
  EXPECT_EQ(FilePathUniqueGet(dir / "Profile.txt"), dir / "Profile (1).txt");
  EXPECT_EQ(FilePathUniqueGet(dir / "New.txt"), dir / "New.txt");
  EXPECT_THROW(FileNameUniqueGet("", ".txt", folder), EAssertionFailed);

  // This variant adds a tilde and an eight-digit counter that starts at zero, and it too returns a
  // free name unchanged.
  const std::string base = dir / "log";
  EXPECT_EQ(FileNameUniqueTildeGet(base), base);
  dir.FileMake("log", "");
  EXPECT_EQ(FileNameUniqueTildeGet(base), base + "~00000000");
  dir.FileMake("log~00000000", "");
  EXPECT_EQ(FileNameUniqueTildeGet(base), base + "~00000001");
}

TEST(kyxFileSystemUtilsTest, SanitizeAndLongPaths) {
  // Forbidden characters become dots and the result is cut to the given length, so "a:b;c" with 3
  // gives "a.b".
  EXPECT_EQ(FileNameSanitize("a:b;c", 3), "a.b");
  EXPECT_EQ(FileNameSanitize("\"*/:;<>?\\|x", 100), "..........x");
  // The length counts characters, not bytes: the first one takes two bytes in UTF-8, yet two
  // characters are kept.
  EXPECT_EQ(FileNameSanitize("\u00B5:x", 2), "\u00B5.");
  EXPECT_EQ(FileNameSanitize("abc", 0), "");
  EXPECT_EQ(FileNameSanitize("tab\there", 20), "tab\there");
  // The path comes back unchanged at each of these lengths, on both sides of 260 characters.
  for (size_t length : {259u, 260u, 5000u}) {
    const std::string path = "/" + std::string(length - 1, 'a');
    EXPECT_EQ(LongPathPrefixAdd(path), path) << length;
  }
}

TEST(kyxFileSystemUtilsTest, FullPathsAndExpansion) {
  ::setenv("KYX_FS_TEST", "/opt/kyx", 1);
  EXPECT_EQ(LongPathNameGet("/a/b/../c"), "/a/c");
  // A relative path is completed with the current folder, and the file doesn't have to exist.
  EXPECT_EQ(LongPathNameGet("x"), (std::filesystem::current_path() / "x").string());
  // Only the quoted part is used and the argument after it dropped. The variable is then expanded
  // and ".." resolved, which turns "/opt/kyx/a/../b" into "/opt/kyx/b". Without a closing quote
  // the text runs to its end.
  EXPECT_EQ(PathUnquoteExpand("\"$KYX_FS_TEST/a/../b\" --flag"), "/opt/kyx/b");
  EXPECT_EQ(PathUnquoteExpand("${KYX_FS_TEST}/c"), "/opt/kyx/c");
  EXPECT_EQ(PathUnquoteExpand("\"%KYX_FS_TEST%/unclosed"), "/opt/kyx/unclosed");
  EXPECT_EQ(PathUnquoteExpand(""), "");
  EXPECT_FALSE(PathIsListedFolder("/"));
  EXPECT_FALSE(PathIsListedFolder("/usr/lib"));
}

TEST(kyxFileSystemUtilsTest, TempPathEndsWithSlash) {
  TTestTempFolder dir;
  const char* old = std::getenv("TMPDIR");
  // The value is copied because a later setenv may invalidate the pointer from getenv. The pointer
  // itself is used afterwards only to tell whether the variable was set, so that it can be unset
  // again if it wasn't.
  const std::string saved = old ? old : "";
  ::setenv("TMPDIR", dir.Path().c_str(), 1);
  EXPECT_EQ(TempPathGet(), dir.Path() + "/");
  if (old)
    ::setenv("TMPDIR", saved.c_str(), 1);
  else
    ::unsetenv("TMPDIR");
}

TEST(kyxFileSystemUtilsTest, FolderForceMovesAFileAside) {
  TTestTempFolder dir;
  FolderForce(dir / "a/b/c/");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "a/b/c"));
  FolderForce(dir / "a/b/c");  // exists: nothing happens

  // A file stands where the folder should go. It is renamed with a date and time added, and the
  // folder takes its place, so the old contents survive under the new name.
  dir.FileMake("ks", "log data");
  FolderForce(dir / "ks");
  EXPECT_TRUE(std::filesystem::is_directory(dir / "ks"));
  std::vector<std::string> moved;
  for (const auto& e : std::filesystem::directory_iterator(dir.Path()))
    if (e.path().filename().string().starts_with("ks.")) moved.push_back(e.path().filename().string());
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(std::regex_match(moved[0], std::regex(R"(ks\.\d{4}-\d{2}-\d{2}_\d{2}-\d{2}-\d{2}-\d{3})"))) << moved[0];
  EXPECT_EQ(FileBytes(dir / moved[0]), "log data");
}

// Only a file at the final path is moved aside. Here a parent is a file, so creation fails with
// ENOTDIR, the message names the requested folder, and the parent keeps its contents.
TEST(kyxFileSystemUtilsTest, FolderForceFailureNamesTheFolder) {
  TTestTempFolder dir;
  dir.FileMake("file", "x");
  const std::string path = dir / "file/sub";
  try {
    FolderForce(path);
    FAIL() << "no exception";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.Message(), "Unable to create folder \"" + path + "\"\r\nError: Not a directory");
    EXPECT_EQ(e.ErrorCode(), ENOTDIR);
  }
  EXPECT_EQ(FileBytes(dir / "file"), "x");
  EXPECT_THROW(FolderForce(""), EOSError);
}

// Files from deeper folders come first and those of the start folder last, by name within a
// folder. Matching ignores case, so "c.TXT" fits "*.txt", and hidden files are included.
TEST(kyxFileSystemUtilsTest, FilesFindListsSubfoldersFirst) {
  TTestTempFolder dir;
  dir.FileMake("b.txt", "");
  dir.FileMake("a.log", "");
  dir.FileMake(".hidden.txt", "");
  dir.FileMake("sub/c.TXT", "");
  dir.FileMake("sub/deeper/d.txt", "");
  dir.FileMake("sub/deeper/e.dat", "");
  std::filesystem::create_directory(dir / "folder.txt");  // folders are never listed
  std::filesystem::create_directory_symlink(dir / "sub", dir / "link");  // not followed
  const std::string root = dir.Path() + "/";

  TStringList list;
  // The search appends to the list, so the entry added here must still be first afterwards.
  list.Add("kept");
  FilesFind(dir.Path(), "*.txt", &list, true, true);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{"kept", root + "sub/deeper/d.txt", root + "sub/c.TXT",
                                                   root + ".hidden.txt", root + "b.txt"}));
  list.Clear();
  FilesFind(root, "*.txt", &list, false, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{root + ".hidden.txt", root + "b.txt"}));
  list.Clear();
  // The question mark stands for exactly one character, so only names with a single letter before
  // the dot match.
  FilesFind(root, "?.*", &list, false, false);
  EXPECT_EQ(Lines(list), (std::vector<std::string>{root + "a.log", root + "b.txt"}));
  list.Clear();
  // A start folder that doesn't exist gives an empty result, even with the last argument set to
  // true.
  FilesFind(dir / "none", "*", &list, true, true);
  EXPECT_EQ(list.Count(), 0);
}

TEST(kyxFileSystemUtilsTest, FilesFindAccessDenied) {
  TTestTempFolder dir;
  dir.FileMake("closed/x.txt", "");
  dir.FileMake("y.txt", "");
  // Without permissions the subfolder can't be listed. With the last argument false it is skipped
  // and "y.txt" is still found; with true the same search raises EOSError.
  ASSERT_EQ(::chmod((dir / "closed").c_str(), 0), 0);
  PermissionsBoundRun([&] {
    TStringList list;
    FilesFind(dir.Path(), "*.txt", &list, true, false);
    EXPECT_EQ(Lines(list), std::vector<std::string>{dir / "y.txt"});
    EXPECT_THROW(FilesFind(dir.Path(), "*.txt", &list, true, true), EOSError);
  });
}

TEST(kyxFileSystemUtilsTest, TextFilesRoundTripWithAndWithoutMark) {
  TTestTempFolder dir;
  // The text covers what a conversion could damage: CR LF line ends, characters outside ASCII, and
  // one beyond U+FFFF that needs two UTF-16 units.
  const std::string text = "Key=Value\r\n\u00B5s \u00B0C \u20AC \U0001F600\r\nlast";
  const std::string with = dir / "with.txt", without = dir / "without.txt";
  TextFileWrite(text, with, true);
  TextFileWrite(text, without, false);
  // The file holds UTF-16 with the low byte first, and the mark FF FE precedes it only when asked
  // for. The lengths are explicit because the expected bytes contain NUL.
  EXPECT_EQ(FileBytes(with).substr(0, 4), std::string("\xFF\xFEK\0", 4));
  EXPECT_EQ(FileBytes(without).substr(0, 4), std::string("K\0e\0", 4));
  EXPECT_EQ(TextFileRead(with), text);
  EXPECT_EQ(TextFileRead(without), text);
  // Replacing keeps no trace of the longer old contents.
  TextFileWrite("x", with, false);
  EXPECT_EQ(FileBytes(with), std::string("x\0", 2));
  EXPECT_EQ(TextFileRead(with), "x");
}

TEST(kyxFileSystemUtilsTest, TextFileReadOfOtherFiles) {
  TTestTempFolder dir;
  // A missing file reads as empty text, unlike FileToAnsiString, which raises an exception.
  EXPECT_EQ(TextFileRead(dir / "none"), "");
  EXPECT_EQ(TextFileRead(dir.FileMake("empty", "")), "");
  // A file without a UTF-16 mark may also be UTF-8. Its own mark is removed if present, and an
  // invalid byte becomes U+FFFD.
  EXPECT_EQ(TextFileRead(dir.FileMake("utf8", "a = \xC2\xB5s\nb")), "a = \u00B5s\nb");
  EXPECT_EQ(TextFileRead(dir.FileMake("bom8", "\xEF\xBB\xBFkey")), "key");
  EXPECT_EQ(TextFileRead(dir.FileMake("bad", "a\xFF" "b")), "a\uFFFD" "b");
  // After the mark, "a" takes two bytes and a single byte is left over. It can't form a UTF-16
  // unit and is dropped.
  EXPECT_EQ(TextFileRead(dir.FileMake("odd", std::string("\xFF\xFE" "a\0b", 5))), "a");
  EXPECT_EQ(TextFileRead(dir.FileMake("mark", "\xFF\xFE")), "");
  EXPECT_EQ(TextFileRead(dir.FileMake("one", "z")), "z");
}

// These functions move bytes without conversion, so NUL and FF must come back as written. Writing
// an empty string leaves an empty file, not the old contents.
TEST(kyxFileSystemUtilsTest, ByteFilesOfStringUtils) {
  TTestTempFolder dir;
  const std::string file = dir / "bytes.bin";
  const std::string data("\0\x01\xFFtext", 7);
  AnsiStringToFile(data, file);
  EXPECT_EQ(FileToAnsiString(file), data);
  AnsiStringToFile("", file);
  EXPECT_EQ(FileToAnsiString(file), "");
  EXPECT_THROW(FileToAnsiString(dir / "none"), EFOpenError);
  EXPECT_THROW(AnsiStringToFile("x", dir / "no/such/folder"), EFCreateError);
}

TEST(kyxFileSystemUtilsTest, VersionTexts) {
  const TkyxFileVersion v = {10, 2, 3, 4};
  // The second argument is a bit mask with one bit for each of the four parts, the lowest for the
  // first. So 7 selects the first three, and 0x0A selects the second and fourth, giving "2.4".
  EXPECT_EQ(VersionToText(v, 7), "10.2.3");
  EXPECT_EQ(VersionToText(v, 15), "10.2.3.4");
  EXPECT_EQ(VersionToText(v, 0x0A), "2.4");
  EXPECT_EQ(VersionToText(v, 0), "");
  EXPECT_EQ(VersionToText({4294967295u, 0, 0, 0}, 1), "4294967295");

  // Dots, commas and blanks separate the pieces. A piece that is no number, or too large like
  // 99999999999, counts as 0 but keeps its place, so "1.x.3" gives 1, 0, 3, 0. Missing parts are 0
  // and a fifth is ignored.
  struct {
    const char* Text;
    TkyxFileVersion Version;
  } parses[] = {
      {"1.2.3.4", {1, 2, 3, 4}},   {"1.1.1", {1, 1, 1, 0}}, {"", {0, 0, 0, 0}},         {"  ", {0, 0, 0, 0}},
      {"1,2", {1, 2, 0, 0}},       {"1.x.3", {1, 0, 3, 0}}, {"1.2.3.4.5", {1, 2, 3, 4}}, {"1 2", {1, 2, 0, 0}},
      {" 6.1 ", {6, 1, 0, 0}},
      {"\"1.2\".3", {0, 3, 0, 0}},  // quotes group: "1.2" is one piece, and no number
      {"99999999999.1", {0, 1, 0, 0}},
  };
  for (const auto& p : parses) EXPECT_EQ(VersionTextParse(p.Text), p.Version) << p.Text;
  // A negative part is an error, not a zero like other unusable pieces.
  EXPECT_THROW(VersionTextParse("1.-2"), ERangeError);

  // Parts are compared as numbers from the first on, so 1.10 is above 1.9, and missing parts count
  // as 0.
  struct {
    const char* A;
    const char* B;
    int32_t Result;
  } compares[] = {
      {"1.10", "1.9", 1},   {"1,2", "1.2.0.0", 0}, {"1.1.1", "1.1.1.0", 0}, {"2", "10", -1},
      {"", "0.0.0.0", 0},   {"1.0.0.1", "1", 1},   {"3000000000", "1", -1},  // out of the field's signed range: 0
  };
  for (const auto& c : compares) {
    EXPECT_EQ(VersionTextCompare(c.A, c.B), c.Result) << c.A << " vs " << c.B;
    // Swapping the two texts must only change the sign, which checks both directions with one
    // table.
    EXPECT_EQ(VersionTextCompare(c.B, c.A), -c.Result) << c.B << " vs " << c.A;
  }
}

TEST(kyxFileSystemUtilsTest, FilesWithoutVersionResourceAreZero) {
  TTestTempFolder dir;
  const std::string file = dir.FileMake("plain.bin", "data");
  EXPECT_EQ(FileVersionGet(file), (TkyxFileVersion{0, 0, 0, 0}));
  // A file without version data gives zeros, not an empty text, and the mask still decides how
  // many are shown. A missing file behaves the same.
  EXPECT_EQ(FileVersionTextGet(file, 7), "0.0.0");
  EXPECT_EQ(FileVersionTextGet(dir / "none", 15), "0.0.0.0");
}

}  // namespace
