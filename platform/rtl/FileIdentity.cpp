/*
 * Reads a file's device and inode numbers with stat and compares two paths by them.
 */
#include "platform/rtl/FileIdentity.h"

#include <sys/stat.h>

namespace kyx {

bool FileIdentityGet(const std::string& APath, TFileIdentity& AIdentity) {
  if (APath.empty()) return false;
  struct stat info {};
  if (::stat(APath.c_str(), &info) != 0) return false;
  AIdentity.Device = static_cast<uint64_t>(info.st_dev);
  AIdentity.Node = static_cast<uint64_t>(info.st_ino);
  return true;
}

bool FileSameCheck(const std::string& APath1, const std::string& APath2) {
  TFileIdentity identity1, identity2;
  // Both lookups must succeed first; otherwise two missing files would match through their zero
  // identities.
  return FileIdentityGet(APath1, identity1) && FileIdentityGet(APath2, identity2) && identity1 == identity2;
}

}  // namespace kyx
