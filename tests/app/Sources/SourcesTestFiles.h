#pragma once
// What the file-handling tests of the sources share: a file's bytes,
// writing a file together with its folders, and the paths below a folder.

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

namespace kyx {

// The file's bytes; empty when it cannot be read.
inline std::string SourcesTestFileRead(const std::string& APath) {
  std::ifstream in(APath, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Writes AText as the file's bytes, making its folders first.
inline void SourcesTestFileWrite(const std::string& APath, const std::string& AText) {
  std::filesystem::create_directories(std::filesystem::path(APath).parent_path());
  std::ofstream(APath, std::ios::binary) << AText;
}

// Every path below ARoot, relative to it, except those below AExcept.
inline std::set<std::string> SourcesTestTree(const std::string& ARoot, const std::string& AExcept) {
  namespace fs = std::filesystem;
  std::set<std::string> paths;
  for (auto it = fs::recursive_directory_iterator(ARoot); it != fs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().string();
    if (!AExcept.empty() && path.rfind(AExcept, 0) == 0) continue;
    paths.insert(fs::relative(it->path(), ARoot).string());
  }
  return paths;
}

}  // namespace kyx
