/*
 * Wraps POSIX calls for reading, replacing, listing and locking files, creating folders, and
 * expanding paths and text. A file is replaced in two steps: FileWriteTemporary fills a temporary
 * file beside the target, then FileWriteAtomic renames it over the target. Failures of whole-file
 * reads and writes are thrown with the system's error text, while the other operations return
 * false or an errno value. Descriptors are held by a small owner object, so early returns and
 * exceptions still close them. Little state is shared beyond errno, which must be read before
 * another call can change it.
 */
#include "platform/rtl/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/KnownFolders.h"

namespace kyx {

namespace {

// Sole owner of a descriptor. A negative one, as a failed open returns, is accepted and never
// closed by the destructor.
class TFd {
public:
  explicit TFd(int AFd) : FFd(AFd) {}
  ~TFd() {
    if (FFd >= 0) ::close(FFd);
  }
  TFd(const TFd&) = delete;
  TFd& operator=(const TFd&) = delete;
  int Get() const { return FFd; }
  // Closes now and reports the error close gives (0 when it succeeds).
  int Close() {
    const int fd = FFd;
    // Forgotten before the close, so the destructor cannot close the same number again after it
    // has been given to another file.
    FFd = -1;
    return ::close(fd) == 0 ? 0 : errno;
  }

private:
  int FFd;
};

// Changes only a to z, so the bytes of multi-byte characters pass through unaltered.
char AsciiUpper(char AChar) { return (AChar >= 'a' && AChar <= 'z') ? static_cast<char>(AChar - 'a' + 'A') : AChar; }

// Length announced by a lead byte, for example 2 for 0xC3. A stray continuation byte counts as 1,
// so a scan over malformed text still moves forward.
size_t Utf8Length(unsigned char ALead) {
  if (ALead < 0x80) return 1;
  if ((ALead & 0xE0) == 0xC0) return 2;
  if ((ALead & 0xF0) == 0xE0) return 3;
  if ((ALead & 0xF8) == 0xF0) return 4;
  return 1;
}

// One character (a UTF-8 sequence) at a time, so that '?' stands for one
// character and not for one byte.
bool MaskMatch(std::string_view AName, std::string_view AMask) {
  size_t n = 0, m = 0;
  // Where to resume after a mismatch: the mask just past the last '*', and the first name
  // character that '*' has not yet taken. Only the last '*' needs retrying. With "*.txt" and
  // "abc.txt", the '*' takes a, b and c in turn before ".txt" fits.
  size_t starMask = std::string_view::npos, starName = 0;
  while (n < AName.size()) {
    if (m < AMask.size() && AMask[m] == '*') {
      starMask = ++m;
      starName = n;
      continue;
    }
    // Clamped because a sequence cut off at the end of the name would otherwise be read past its
    // end.
    const size_t len = std::min(Utf8Length(static_cast<unsigned char>(AName[n])), AName.size() - n);
    if (m < AMask.size()) {
      if (AMask[m] == '?') {
        n += len;
        ++m;
        continue;
      }
      const size_t mlen = std::min(Utf8Length(static_cast<unsigned char>(AMask[m])), AMask.size() - m);
      if (mlen == len) {
        bool same = true;
        for (size_t k = 0; k < len && same; ++k) same = AsciiUpper(AName[n + k]) == AsciiUpper(AMask[m + k]);
        if (same) {
          n += len;
          m += mlen;
          continue;
        }
      }
    }
    if (starMask == std::string_view::npos) return false;
    // Let the last '*' take one more character and try again.
    starName += std::min(Utf8Length(static_cast<unsigned char>(AName[starName])), AName.size() - starName);
    n = starName;
    m = starMask;
  }
  while (m < AMask.size() && AMask[m] == '*') ++m;
  // The name is used up here, so anything left in the mask besides '*' means no match.
  return m == AMask.size();
}

bool IsNameChar(char AChar) {
  return (AChar >= 'A' && AChar <= 'Z') || (AChar >= 'a' && AChar <= 'z') || (AChar >= '0' && AChar <= '9') ||
         AChar == '_';
}

}  // namespace

std::string OSErrorText(int AErrorCode) {
  char buffer[256];
  // This relies on the GNU strerror_r, which returns the text's address; that may be a static
  // string rather than the buffer.
  return strerror_r(AErrorCode, buffer, sizeof(buffer));
}

bool DirectoryExists(const std::string& ADirectory) {
  struct stat st;
  return ::stat(ADirectory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathEntryExists(const std::string& APath) {
  struct stat st;
  // lstat looks at the link itself, which is why a dangling link counts as existing.
  return ::lstat(APath.c_str(), &st) == 0;
}

bool ForceDirectories(const std::string& ADirectory, int* AErrorCode) {
  auto fail = [&](int AError) {
    if (AErrorCode) *AErrorCode = AError;
    return false;
  };
  if (ADirectory.empty()) return fail(ENOENT);
  if (DirectoryExists(ADirectory)) return true;
  // Each missing level in turn, from the top, so that the error names the
  // level that could not be made.
  size_t pos = 0;
  while (pos != std::string::npos) {
    // Searching from pos + 1 skips a leading '/': "/a/b" gives "/a", then "/a/b". At the last
    // level find returns npos, which makes substr take the whole path and ends the loop.
    pos = ADirectory.find('/', pos + 1);
    const std::string level = ADirectory.substr(0, pos);
    if (level.empty() || DirectoryExists(level)) continue;
    if (::mkdir(level.c_str(), 0777) != 0) {
      // Something other than a folder in the way says more as ENOTDIR.
      if (errno != EEXIST) return fail(errno);
      // EEXIST alone is no failure: another process may have made this level since the test above.
      if (!DirectoryExists(level)) return fail(ENOTDIR);
    }
  }
  return true;
}

bool RenameFile(const std::string& AOldName, const std::string& ANewName) {
  return ::rename(AOldName.c_str(), ANewName.c_str()) == 0;
}

bool RenameFileNoReplace(const std::string& AOldName, const std::string& ANewName) {
  if (::renameat2(AT_FDCWD, AOldName.c_str(), AT_FDCWD, ANewName.c_str(), RENAME_NOREPLACE) == 0) return true;
  // Any other error, EEXIST included, is final and stays in errno for the caller.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // A file system without the flag: test first (a small race remains).
  if (PathEntryExists(ANewName)) {
    errno = EEXIST;
    return false;
  }
  return ::rename(AOldName.c_str(), ANewName.c_str()) == 0;
}

std::string FileReadAll(const std::string& AFileName) {
  auto fail = [&](int AError) -> std::string {
    throw EFOpenError("Cannot open file \"" + AFileName + "\". " + OSErrorText(AError));
  };
  TFd fd(::open(AFileName.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.Get() < 0) return fail(errno);
  struct stat st;
  if (::fstat(fd.Get(), &st) != 0) return fail(errno);
  // Opening a folder read-only succeeds, so it has to be refused explicitly.
  if (S_ISDIR(st.st_mode)) return fail(EISDIR);
  std::string data;
  // The size is only a reservation. The loop reads until end of file, so a file that grows or
  // reports size 0 is still read whole.
  if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.Get(), buffer, sizeof(buffer));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    if (n == 0) break;
    data.append(buffer, static_cast<size_t>(n));
  }
  return data;
}

std::string FileWriteTemporary(const std::string& AFileName, std::string_view AData, TFileDurability ADurability) {
  auto fail = [&](int AError) {
    throw EFCreateError("Cannot create file \"" + AFileName + "\". " + OSErrorText(AError));
  };
  if (AFileName.empty() || AFileName.back() == '/') fail(EISDIR);
  // mkstemp overwrites the six X characters in place, so temp then holds the real name. Being in
  // the target's folder keeps the later rename within one file system.
  std::string temp = AFileName + ".~tmp~XXXXXX";
  TFd fd(::mkstemp(temp.data()));
  if (fd.Get() < 0) fail(errno);
  // Removes the temporary file and then throws, so control never returns to the caller of discard.
  // The descriptor is closed as the stack unwinds.
  auto discard = [&](int AError) {
    ::unlink(temp.c_str());
    fail(AError);
  };
  struct stat st;
  // mkstemp makes the file private; a new file gets the usual permissions
  // (subject to the umask), a replaced one keeps its own.
  mode_t mode;
  if (::stat(AFileName.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    // The umask can only be read by setting it, so it is put back at once. With a umask of 022, a
    // new file gets 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd.Get(), mode) != 0) discard(errno);
  const char* p = AData.data();
  size_t left = AData.size();
  while (left > 0) {
    // write may take only part of the data, so the pointer and the remaining count advance by what
    // was accepted.
    const ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      discard(errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (ADurability == TFileDurability::Durable && ::fsync(fd.Get()) != 0) discard(errno);
  // Some file systems report a failed write only on close, so this is checked before the name is
  // handed out for renaming.
  if (const int error = fd.Close(); error != 0) discard(error);
  return temp;
}

void FileWriteAtomic(const std::string& AFileName, std::string_view AData, TFileDurability ADurability) {
  const std::string temp = FileWriteTemporary(AFileName, AData, ADurability);
  if (::rename(temp.c_str(), AFileName.c_str()) != 0) {
    // Saved first, because unlink may overwrite errno.
    const int error = errno;
    ::unlink(temp.c_str());
    throw EFCreateError("Cannot create file \"" + AFileName + "\". " + OSErrorText(error));
  }
}

int DirectoryEntriesGet(const std::string& AFolder, std::vector<TFileEntry>& AEntries) {
  AEntries.clear();
  DIR* dir = ::opendir(AFolder.c_str());
  if (dir == nullptr) return errno;
  const std::string prefix = (!AFolder.empty() && AFolder.back() == '/') ? AFolder : AFolder + "/";
  int error = 0;
  for (;;) {
    // readdir returns null both at the end and on an error; only an errno cleared beforehand tells
    // them apart.
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    TFileEntry item;
    item.Name = name;
    // The folder's own record of the entry's type answers for most file
    // systems: a look at the entry itself is needed only for a link (is its
    // target a folder?) or where the type is not recorded.
    if (entry->d_type == DT_REG || entry->d_type == DT_DIR || entry->d_type == DT_FIFO ||
        entry->d_type == DT_SOCK || entry->d_type == DT_CHR || entry->d_type == DT_BLK) {
      item.IsDirectory = entry->d_type == DT_DIR;
    } else {
      struct stat st;
      const std::string path = prefix + name;
      // An entry that cannot be examined, perhaps because it was just deleted, is still listed,
      // with both flags false.
      if (::lstat(path.c_str(), &st) == 0) {
        item.IsSymLink = S_ISLNK(st.st_mode);
        if (item.IsSymLink) {
          struct stat target;
          // stat follows the link; a dangling one fails here and is listed as a link that is not a
          // folder.
          item.IsDirectory = ::stat(path.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        } else {
          item.IsDirectory = S_ISDIR(st.st_mode);
        }
      }
    }
    AEntries.push_back(std::move(item));
  }
  ::closedir(dir);
  if (error != 0) {
    AEntries.clear();
    return error;
  }
  std::sort(AEntries.begin(), AEntries.end(),
            [](const TFileEntry& A, const TFileEntry& B) { return A.Name < B.Name; });
  return 0;
}

bool FileMaskMatch(std::string_view AName, std::string_view AMask) {
  // Matched literally, this mask would demand a dot and miss names such as "README".
  if (AMask == "*.*") return true;
  return MaskMatch(AName, AMask);
}

// Scans once from left to right. Inserted values are not scanned again, and a variable set to an
// empty value vanishes from the text.
std::string ExpandEnvironmentStrings(std::string_view AText) {
  std::string out;
  out.reserve(AText.size());
  size_t i = 0;
  auto value = [](const std::string& AName, std::string& AValue) {
    const char* v = std::getenv(AName.c_str());
    if (v == nullptr) return false;
    AValue = v;
    return true;
  };
  while (i < AText.size()) {
    const char c = AText[i];
    std::string v;
    if (c == '$' && i + 1 < AText.size() && AText[i + 1] == '{') {
      const size_t close = AText.find('}', i + 2);
      if (close != std::string_view::npos && close > i + 2 &&
          value(std::string(AText.substr(i + 2, close - i - 2)), v)) {
        out += v;
        i = close + 1;
        continue;
      }
    } else if (c == '$') {
      size_t end = i + 1;
      while (end < AText.size() && IsNameChar(AText[end])) ++end;
      if (end > i + 1 && value(std::string(AText.substr(i + 1, end - i - 1)), v)) {
        out += v;
        i = end;
        continue;
      }
    } else if (c == '%') {
      // If the name is not set, only this '%' is copied and the scan goes on, so the closing '%'
      // may open the next name: with only B set, "%A%B%" becomes "%A" followed by B's value.
      const size_t close = AText.find('%', i + 1);
      if (close != std::string_view::npos && close > i + 1 &&
          value(std::string(AText.substr(i + 1, close - i - 1)), v)) {
        out += v;
        i = close + 1;
        continue;
      }
    }
    out.push_back(c);
    ++i;
  }
  return out;
}

std::string ExpandFileName(const std::string& AFileName) {
  if (AFileName.empty()) return {};
  std::error_code ec;
  std::filesystem::path p = std::filesystem::absolute(AFileName, ec);
  // When the current folder cannot be determined, the path is normalised as given and may stay
  // relative.
  if (ec) p = AFileName;
  std::string s = p.lexically_normal().string();
  // lexically_normal keeps a trailing separator for "dir/."; a folder path
  // written with its separator keeps it, others lose it.
  if (s.size() > 1 && s.back() == '/' && AFileName.back() != '/') s.pop_back();
  return s;
}

bool FileLockExclusiveTry(const std::string& AFileName) {
  TFd fd(::open(AFileName.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.Get() < 0) return false;
  // flock locks belong to the open file description, so a lock this process holds through another
  // open also makes this fail. The answer holds only for the moment of the call.
  if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) return false;
  ::flock(fd.Get(), LOCK_UN);
  return true;
}

bool FileVersionResourceGet(const std::string& AFileName, std::array<uint32_t, 4>& AVersion) {
  AVersion = {0, 0, 0, 0};
#ifdef KYX_PROGRAM_VERSION
  bool own = AFileName.empty();
  if (!own) {
    std::error_code ec;
    // Compares the files themselves and not the spelling of the paths, so a link to the program
    // counts as the program. A path that does not exist sets ec and is not a match.
    own = std::filesystem::equivalent(AFileName, ProgramFileGet(), ec) && !ec;
  }
  if (!own) return false;
  const char* text = KYX_PROGRAM_VERSION;
  // Parts that are absent stay 0: "3.1" gives 3, 1, 0, 0.
  for (size_t k = 0; k < 4 && *text; ++k) {
    char* end;
    AVersion[k] = static_cast<uint32_t>(std::strtoul(text, &end, 10));
    text = (*end == '.') ? end + 1 : end;
  }
  return true;
#else
  return false;
#endif
}

int PrivateDirectoryForce(const std::string& ADirectory) {
  if (ADirectory.empty()) return ENOENT;
  // Creating first, rather than testing first, leaves no gap in which another process could put
  // something at that name unnoticed.
  if (::mkdir(ADirectory.c_str(), 0700) == 0) {
    // The umask may have taken bits; it cannot have added any.
    return ::chmod(ADirectory.c_str(), 0700) == 0 ? 0 : errno;
  }
  if (errno != EEXIST) return errno;
  struct stat st;
  // lstat rather than stat, so that a link to a folder fails the S_ISDIR test below instead of
  // being followed.
  if (::lstat(ADirectory.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid()) return EACCES;
  if ((st.st_mode & 07777) != 0700 && ::chmod(ADirectory.c_str(), 0700) != 0) return errno;
  return 0;
}

}  // namespace kyx
