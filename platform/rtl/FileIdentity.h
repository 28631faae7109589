#pragma once
// The identity of a file on disk: the device and the index node it lives
// at. Two paths name the same file when their identities are equal, however
// they are spelled: through a symbolic link, a hard link, "." and "..", or
// another letter case on a file system that ignores case.
//
//   if (!FileSameCheck(oldPath, newPath)) DeleteFile(oldPath);

#include <cstdint>
#include <string>

namespace kyx {

struct TFileIdentity {
  uint64_t Device = 0;
  uint64_t Node = 0;

  bool operator==(const TFileIdentity& AOther) const { return Device == AOther.Device && Node == AOther.Node; }
  bool operator!=(const TFileIdentity& AOther) const { return !(*this == AOther); }
};

// The identity of the file APath names, symbolic links followed. False
// (AIdentity untouched) when nothing can be found there.
bool FileIdentityGet(const std::string& APath, TFileIdentity& AIdentity);

// Both paths lead to one existing file. False when either leads nowhere.
bool FileSameCheck(const std::string& APath1, const std::string& APath2);

}  // namespace kyx
