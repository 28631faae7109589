/*
 * Checks files mapped into memory and the file handle beneath them, using real files in a
 * temporary directory. A TkyxFileMap opens nothing when constructed; asking for its size or data
 * opens the file and maps it, and it does so again after a change has closed both. Pointers from
 * Data_ are therefore good only until the next call that unmaps. Tests that read a file back
 * through a stream first unmap it and close the handle.
 */
#include "lib/RTL/kyxFileMap.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

class FileMapTest : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id and the test name keep runs at the same time out of each other's directories.
    FDir = fs::temp_directory_path() / ("kyx_filemap_" + std::to_string(::getpid()) + "_" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(FDir);
  }
  void TearDown() override { fs::remove_all(FDir); }
  std::string PathOf(const char* AName) const { return (FDir / AName).string(); }
  // Binary mode keeps the byte count equal to the text length. The temporary stream closes at the
  // end of the statement, so the file is complete before it is mapped.
  void Write(const std::string& APath, const std::string& AText) { std::ofstream(APath, std::ios::binary) << AText; }
  fs::path FDir;
};

// Returns a marker when nothing is raised, so the callers' comparison with an expected beginning
// fails and shows it.
std::string MessageOf(const std::function<void()>& AFunc) {
  try {
    AFunc();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no exception>";
}

TEST_F(FileMapTest, ReadsAFileInPlace) {
  const std::string path = PathOf("a.bin");
  Write(path, "hello, mapped world");
  TkyxFileMap map(path, path, FILE_MAP_READ);
  EXPECT_FALSE(map.IsCreated());
  EXPECT_FALSE(map.HFile()->IsCreated());
  // Asking for the size is enough to open and map the file, as the next line shows.
  EXPECT_EQ(map.MapSize(), 19u);
  EXPECT_TRUE(map.IsCreated());
  EXPECT_EQ(std::memcmp(map.Data_(), "hello, mapped world", 19), 0);
  EXPECT_EQ(map.Protect(), PAGE_READONLY);
  EXPECT_EQ(map.HFile()->AccessMode(), GENERIC_READ);
  EXPECT_EQ(map.HFile()->ShareMode(), FILE_SHARE_READ);
}

TEST_F(FileMapTest, EmptyReadOnlyFileIsRefusedWithTheStepNamed) {
  const std::string path = PathOf("empty.bin");
  Write(path, "");
  TkyxFileMap map(path, path, FILE_MAP_READ);
  const std::string msg = MessageOf([&] { map.Data_(); });
  // Searching backwards from position 0 can match only at the start, so this tests the beginning
  // of the message.
  EXPECT_EQ(msg.rfind("TkyxFileMap.HandleCreate() Failed LastErrorCode: ", 0), 0u) << msg;
  EXPECT_NE(map.LastErrorCode(), 0);
  EXPECT_FALSE(map.IsCreated());
  EXPECT_EQ(fs::file_size(path), 0u);
}

TEST_F(FileMapTest, EmptyWritableFileGetsAOneByteMapping) {
  const std::string path = PathOf("empty_rw.bin");
  TkyxFileMap map(path, path, FILE_MAP_ALL_ACCESS);  // OPEN_ALWAYS creates it
  // A mapping cannot be empty, so a writable file of no length is extended to one byte.
  EXPECT_EQ(map.MapSize(), 1u);
  static_cast<char*>(map.Data_())[0] = 'x';
  map.FlushView();
  map.MapUnprepare();
  map.HFile()->Close();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(in.get(), 'x');
}

TEST_F(FileMapTest, MapSizeChangesAndForce) {
  const std::string path = PathOf("grow.bin");
  Write(path, std::string(200, 'a'));
  TkyxFileMap map(path, path, FILE_MAP_WRITE);
  EXPECT_EQ(map.MapSize(), 200u);
  void* view = map.Data_();
  map.MapSizeSet(200);  // same size: the view stays
  EXPECT_EQ(map.Data_(), view);
  // 100 bytes fit into the 200 already mapped, so nothing changes and the spare 50 are not used. A
  // need of 300 does not fit: the new size becomes 300 + 50 = 350, and the old view is gone.
  EXPECT_FALSE(map.MapSizeForce(100, 50));
  EXPECT_TRUE(map.IsCreated());
  EXPECT_TRUE(map.MapSizeForce(300, 50));
  EXPECT_FALSE(map.IsCreated());  // unmapped and closed
  EXPECT_EQ(map.MapSize(), 350u);
  static_cast<char*>(map.Data_())[349] = 'z';
  map.FlushView();
  EXPECT_EQ(fs::file_size(path), 350u);
  // The sum would be 0x100000010, which does not fit into 32 bits. It has to raise, since wrapping
  // round would leave a size of only 0x10.
  EXPECT_THROW(map.MapSizeForce(0xFFFFFFF0u, 0x20), EIntOverflow);
}

TEST_F(FileMapTest, ChangingTheFileSettingsClosesMappingAndFile) {
  const std::string path = PathOf("settings.bin");
  Write(path, "0123456789");
  TkyxFileMap map(path, path, FILE_MAP_READ);
  map.Data_();
  ASSERT_TRUE(map.IsCreated());
  ASSERT_TRUE(map.HFile()->IsCreated());
  // A file mapped for reading has this access mode already, so even setting the same value closes
  // the mapping and the file.
  map.HFile()->AccessModeSet(GENERIC_READ);
  EXPECT_FALSE(map.IsCreated());
  EXPECT_FALSE(map.HFile()->IsCreated());
  EXPECT_EQ(std::memcmp(map.Data_(), "0123456789", 10), 0);  // reopens on demand
}

// A copy view gives the process its own copy of a page it writes to, so the file keeps its 'a'.
TEST_F(FileMapTest, CopyViewWritesStayPrivate) {
  const std::string path = PathOf("copy.bin");
  Write(path, "abc");
  TkyxFileMap map(path, path, FILE_MAP_COPY);
  static_cast<char*>(map.Data_())[0] = 'X';
  map.MapUnprepare();
  map.HFile()->Close();
  std::ifstream in(path, std::ios::binary);
  EXPECT_EQ(in.get(), 'a');
}

TEST_F(FileMapTest, CreateNewEmptiesTheFile) {
  const std::string path = PathOf("new.bin");
  Write(path, "old contents");
  auto map = TkyxFileMap::CreateNew(path, path, FILE_MAP_ALL_ACCESS);
  EXPECT_EQ(map->HFile()->Size(), 0u);
  EXPECT_EQ(map->HFile()->OpenMode(), CREATE_ALWAYS);
}

TEST_F(FileMapTest, HandleFileSizeDeleteAndErrors) {
  const std::string path = PathOf("file.bin");
  TkyxHandleFile f(path);
  EXPECT_FALSE(f.Exists());
  // Setting the size opens the file and thereby creates it, which the constructor did not do.
  f.SizeSet(1000);
  EXPECT_TRUE(f.Exists());
  EXPECT_EQ(f.Size(), 1000u);
  f.SizeSet(0);
  EXPECT_EQ(f.Size(), 0u);
  // One more than the largest signed 32-bit value.
  EXPECT_THROW(f.SizeSet(0x80000000u), ERangeError);
  f.Delete();
  EXPECT_FALSE(f.IsCreated());
  EXPECT_FALSE(fs::exists(path));

  TkyxHandleFile missing(PathOf("missing.bin"));
  // Without this, opening would create the file and there would be no error 2, file not found, to
  // report.
  missing.OpenModeSet(OPEN_EXISTING);
  const std::string msg = MessageOf([&] { missing.Size(); });
  EXPECT_EQ(msg.rfind("TkyxHandleFile.HandleGet() Invalid handle LastErrorCode: 2, LastErrorMessage: ", 0), 0u) << msg;
  EXPECT_EQ(missing.LastErrorCode(), 2);
}

TEST_F(FileMapTest, MappedFileKeepsItsSize) {
  const std::string path = PathOf("busy.bin");
  Write(path, std::string(64, 'b'));
  TkyxFileMap map(path, path, FILE_MAP_WRITE);
  map.Data_();
  // The system does not let a file be cut short while a view of it is mapped. The failure must
  // leave the view usable, which the last check confirms.
  const std::string msg = MessageOf([&] { map.HFile()->SizeSet(0); });
  EXPECT_EQ(msg.rfind("TkyxHandleFile.SizeSet() Fail to set end of file", 0), 0u) << msg;
  EXPECT_EQ(static_cast<const char*>(map.Data_())[63], 'b');
}

}  // namespace
}  // namespace kyx
