/*
 * Exercises file handles, mappings and views that follow the Windows calling style but report
 * errno values through GetLastError, and the check for many files at once. The mapping tests open
 * a ten-byte file, create a mapping on the handle and a view on the mapping, and try what each
 * level permits. They also close these in different orders to show which one keeps the file
 * mapped. The FilesExist tests build folders with awkward entries and require the batch answer to
 * equal the single check for every path.
 */
#include "platform/rtl/MemoryMappedFile.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/platform/rtl/PermissionsBound.h"
#include "tests/platform/rtl/TestTempFolder.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

class MemoryMappedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name make the path unique, so tests running in parallel
    // processes do not share a file.
    FPath = (fs::temp_directory_path() / ("kyx_mmf_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    // The temporary stream is closed at the end of the statement, so the ten bytes are in the file
    // before a test opens it.
    std::ofstream(FPath, std::ios::binary) << "0123456789";
  }
  // Also fits the test that deletes the file itself, as removing a missing file does not throw.
  void TearDown() override { fs::remove(FPath); }
  std::string FPath;
};

TEST_F(MemoryMappedFileTest, ReadOnlyMappingCannotGrowOrBeWritten) {
  const THandle f = CreateFile(FPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Eleven bytes would need the ten-byte file to grow, which a read-only mapping cannot do. A
  // failed mapping is 0, while a failed CreateFile is INVALID_HANDLE_VALUE.
  EXPECT_EQ(CreateFileMapping(f, PAGE_READONLY, 11), 0u);
  EXPECT_EQ(GetLastError(), EINVAL);
  // The handle was opened for reading only, so a writable mapping is an access error and not an
  // argument error.
  EXPECT_EQ(CreateFileMapping(f, PAGE_READWRITE, 0), 0u);
  EXPECT_EQ(GetLastError(), EACCES);
  // Size 0 means the present size of the file, here ten bytes.
  const THandle m = CreateFileMapping(f, PAGE_READONLY, 0);
  ASSERT_NE(m, 0u);
  // A view cannot ask for more than its mapping grants. The copy view is refused as well on a
  // read-only mapping.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE), nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_COPY), nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, "0123456789", 10), 0);
  EXPECT_TRUE(FlushViewOfFile(v));
  EXPECT_TRUE(UnmapViewOfFile(v));
  // A view can be unmapped once; the address is unknown afterwards. The same holds for the handle
  // closed twice below, which reports EBADF.
  EXPECT_FALSE(UnmapViewOfFile(v));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_FALSE(CloseHandle(f));
  EXPECT_EQ(GetLastError(), EBADF);
}

TEST_F(MemoryMappedFileTest, MappingOutlivesItsFileHandleAndBlocksTruncation) {
  const THandle f = CreateFile(FPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Creating the mapping extends the file from 10 to 20 bytes at once, before any view exists.
  const THandle m = CreateFileMapping(f, PAGE_READWRITE, 20);
  ASSERT_NE(m, 0u);
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(f, size));
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(SetFilePointer(f, 5));
  // Would cut the file to 5 bytes beneath a mapping of 20. It is refused with EBUSY while the
  // mapping lives.
  EXPECT_FALSE(SetEndOfFile(f));
  EXPECT_EQ(GetLastError(), EBUSY);
  // Closed before the view is made: the mapping alone must be enough from here on.
  EXPECT_TRUE(CloseHandle(f));
  auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS));
  ASSERT_NE(v, nullptr);
  // The last byte of the mapping, beyond the original ten, so reading it back proves that both the
  // growth and the write reached the file.
  v[19] = 'Z';
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_TRUE(CloseHandle(m));
  std::ifstream in(FPath, std::ios::binary);
  in.seekg(19);
  EXPECT_EQ(in.get(), 'Z');
}

TEST_F(MemoryMappedFileTest, OpenModesAndDirectories) {
  EXPECT_EQ(CreateFile(FPath, GENERIC_READ, 0, CREATE_NEW, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), EEXIST);
  EXPECT_EQ(CreateFile(fs::temp_directory_path().string(), GENERIC_READ, 0, OPEN_EXISTING, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), EISDIR);
  const THandle f = CreateFile(FPath, GENERIC_READ | GENERIC_WRITE, 0, TRUNCATE_EXISTING, 0);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  // Starts at 1 so that the 0 expected below must have been written by the call.
  uint64_t size = 1;
  EXPECT_TRUE(GetFileSizeEx(f, size));
  EXPECT_EQ(size, 0u);
  EXPECT_EQ(CreateFileMapping(f, PAGE_READWRITE, 0), 0u);  // nothing to map
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_FALSE(SysErrorMessage(ENOENT).empty());
  EXPECT_TRUE(DeleteFile(FPath));
  EXPECT_FALSE(FileExists(FPath));
  EXPECT_FALSE(DeleteFile(FPath));
}


// The batch answers of FilesExist against the single check, for names of
// one folder numerous enough to be looked up in a listing of it, and for
// the folders where the listing must not be believed.
struct TFilesExistCase {
  std::string Path;
  bool Exists;
};

// Checks each expectation against FileExists and FilesExist, so a wrong table entry and a wrong
// batch answer can be told apart. The size assertion comes first because the loop indexes the
// answers by case.
void FilesExistCheck(const std::vector<TFilesExistCase>& ACases) {
  std::vector<std::string> paths;
  for (const auto& c : ACases) paths.push_back(c.Path);
  const std::vector<bool> answers = FilesExist(paths);
  ASSERT_EQ(answers.size(), ACases.size());
  for (size_t i = 0; i < ACases.size(); ++i) {
    EXPECT_EQ(FileExists(ACases[i].Path), ACases[i].Exists) << ACases[i].Path;
    EXPECT_EQ(answers[i], ACases[i].Exists) << ACases[i].Path;
  }
}

// Nine documents in AFolder, as a slot's recent list holds them.
std::vector<TFilesExistCase> FilesExistDocumentsMake(const kyx::test::TTestTempFolder& ADir, const std::string& AFolder) {
  std::vector<TFilesExistCase> cases;
  for (int i = 1; i <= 9; ++i) {
    const std::string name = AFolder + "/Document " + std::to_string(i) + ".x";
    ADir.FileMake(name, "data");
    cases.push_back({ADir / name, true});
  }
  return cases;
}

TEST(FilesExistTest, AnswersAsTheSingleCheckInAListedFolder) {
  kyx::test::TTestTempFolder dir;
  // The nine documents make the folder frequent enough in the batch for its listing to be used,
  // which the odd names added below then have to survive.
  std::vector<TFilesExistCase> cases = FilesExistDocumentsMake(dir, "docs");
  const std::string docs = dir / "docs";
  fs::create_directory(docs + "/Folder.x");
  fs::create_symlink(docs + "/Document 1.x", docs + "/Link.x");
  // The target is never created. The name appears in a listing although the file cannot be
  // reached, so an entry that is a link has to be followed.
  fs::create_symlink(docs + "/Gone.x", docs + "/Dangling.x");
  fs::create_directory_symlink(docs + "/Folder.x", docs + "/FolderLink.x");
  ASSERT_EQ(::mkfifo((docs + "/Pipe.x").c_str(), 0600), 0);
  dir.FileMake("docs/Folder.x/Inner.x", "data");
  fs::create_directory_symlink(docs, dir / "docs-link");
  // Only regular files count, directly or through links; folders and pipes do not. The NUL is
  // added as a one-character string because a literal would end there. The 300-letter name exceeds
  // the usual limit for one name and the 5000-letter one the limit for a whole path, and both must
  // simply be answered false.
  const std::vector<TFilesExistCase> more = {
      {docs + "/Missing.x", false},
      {docs + "/Folder.x", false},
      {docs + "/Link.x", true},
      {docs + "/Dangling.x", false},
      {docs + "/FolderLink.x", false},
      {docs + "/Pipe.x", false},
      {docs + "/document 1.x", false},          // only the letter case differs
      {docs + "/DOCUMENT 2.X", false},
      {docs + "/Folder.x/../Document 3.x", true},  // ".." in the folder part
      {docs + "/Folder.x/..", false},
      {docs + "/.", false},
      {docs + "/", false},
      {docs + "/Document 4.x/", false},          // a file is no folder
      {docs + "//Document 5.x", true},
      {docs + "/Document 6.x", true},             // twice in one batch
      {dir / "docs-link/Document 7.x", true},     // through a link to the folder
      {docs + "/Folder.x/Inner.x", true},
      {docs + "/Document 8.x" + std::string(1, '\0') + "more", true},  // the system sees up to the NUL
      {docs + "/" + std::string(300, 'a'), false},
      {docs + "/" + std::string(5000, 'a'), false},
      {"", false},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  FilesExistCheck(cases);
}

TEST(FilesExistTest, FolderThatCannotBeListedOrSearched) {
  kyx::test::TTestTempFolder dir;
  const std::vector<TFilesExistCase> searchOnly = FilesExistDocumentsMake(dir, "search-only");
  std::vector<TFilesExistCase> listOnly = FilesExistDocumentsMake(dir, "list-only");
  // Without search permission the names can be listed but the files not reached, so all answers
  // are false although the files exist.
  for (auto& c : listOnly) c.Exists = false;
  // 0311 leaves the owner write and search but no read: listing fails, yet each file can still be
  // found by name. 0644 is the reverse case. The modes are set after the files are made, since
  // creating them needs search permission.
  ASSERT_EQ(::chmod((dir / "search-only").c_str(), 0311), 0);
  ASSERT_EQ(::chmod((dir / "list-only").c_str(), 0644), 0);
  kyx::test::PermissionsBoundRun([&] {
    FilesExistCheck(searchOnly);
    FilesExistCheck(listOnly);
  });
}

TEST(FilesExistTest, LargeFolderAndFewNames) {
  kyx::test::TTestTempFolder dir;
  std::vector<TFilesExistCase> cases = FilesExistDocumentsMake(dir, "large");
  // Padding that makes the listing far longer than the batch. The numbers run from 0 to 1999, so
  // Other 1999.x is the last one made.
  for (int i = 0; i < 2000; ++i) dir.FileMake("large/Other " + std::to_string(i) + ".x", "");
  cases.push_back({dir / "large/Missing.x", false});
  cases.push_back({dir / "large/Other 1999.x", true});
  // Two names of another folder: no listing for them.
  cases.push_back({dir.FileMake("few/One.x", "data"), true});
  cases.push_back({dir / "few/Two.x", false});
  FilesExistCheck(cases);
  EXPECT_TRUE(FilesExist({}).empty());
}

}  // namespace
}  // namespace kyx
