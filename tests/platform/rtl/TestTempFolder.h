#pragma once
// A fresh folder for one test, removed with everything in it afterwards.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace kyx::test {

class TTestTempFolder {
public:
  TTestTempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "kyx_test_XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    FPath = pattern;
  }
  ~TTestTempFolder() {
    std::error_code ec;
    // Folders a test made unreadable must be opened again to be removed.
    for (auto it = std::filesystem::recursive_directory_iterator(FPath, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
      if (it->is_directory(ec) && !it->is_symlink(ec))
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(FPath, ec);
  }
  TTestTempFolder(const TTestTempFolder&) = delete;
  TTestTempFolder& operator=(const TTestTempFolder&) = delete;

  // The folder, without a trailing '/'.
  const std::string& Path() const { return FPath; }
  std::string operator/(const std::string& AName) const { return FPath + "/" + AName; }

  // Writes a file (bytes as given) and returns its path.
  std::string FileMake(const std::string& AName, const std::string& AData) const {
    const std::string path = *this / AName;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << AData;
    return path;
  }

private:
  std::string FPath;
};

inline std::string FileBytes(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace kyx::test
