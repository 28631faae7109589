#include "platform/rtl/MemoryMappedFile.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace kyx {
namespace {

namespace fs = std::filesystem;

class MemoryMappedFileTest : public ::testing::Test {
protected:
  void SetUp() override {
    FPath = (fs::temp_directory_path() / ("kyx_mmf_" + std::to_string(::getpid()) + "_" +
                                          ::testing::UnitTest::GetInstance()->current_test_info()->name()))
                .string();
    std::ofstream(FPath, std::ios::binary) << "0123456789";
  }
  void TearDown() override { fs::remove(FPath); }
  std::string FPath;
};

TEST_F(MemoryMappedFileTest, ReadOnlyMappingCannotGrowOrBeWritten) {
  const THandle f = CreateFile(FPath, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  EXPECT_EQ(CreateFileMapping(f, PAGE_READONLY, 11), 0u);
  EXPECT_EQ(GetLastError(), EINVAL);
  EXPECT_EQ(CreateFileMapping(f, PAGE_READWRITE, 0), 0u);
  EXPECT_EQ(GetLastError(), EACCES);
  const THandle m = CreateFileMapping(f, PAGE_READONLY, 0);
  ASSERT_NE(m, 0u);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_WRITE), nullptr);
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_COPY), nullptr);
  const void* v = MapViewOfFile(m, FILE_MAP_READ);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::memcmp(v, "0123456789", 10), 0);
  EXPECT_TRUE(FlushViewOfFile(v));
  EXPECT_TRUE(UnmapViewOfFile(v));
  EXPECT_FALSE(UnmapViewOfFile(v));
  EXPECT_TRUE(CloseHandle(m));
  EXPECT_TRUE(CloseHandle(f));
  EXPECT_FALSE(CloseHandle(f));
  EXPECT_EQ(GetLastError(), EBADF);
}

TEST_F(MemoryMappedFileTest, MappingOutlivesItsFileHandleAndBlocksTruncation) {
  const THandle f = CreateFile(FPath, GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(f, INVALID_HANDLE_VALUE);
  const THandle m = CreateFileMapping(f, PAGE_READWRITE, 20);
  ASSERT_NE(m, 0u);
  uint64_t size = 0;
  EXPECT_TRUE(GetFileSizeEx(f, size));
  EXPECT_EQ(size, 20u);
  EXPECT_TRUE(SetFilePointer(f, 5));
  EXPECT_FALSE(SetEndOfFile(f));
  EXPECT_EQ(GetLastError(), EBUSY);
  EXPECT_TRUE(CloseHandle(f));
  auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS));
  ASSERT_NE(v, nullptr);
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

}  // namespace
}  // namespace kyx
