#include "platform/rtl/MemoryMappedFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <unordered_map>

namespace kyx {

namespace {

enum class THandleKind { File, Mapping };

struct THandleEntry {
  THandleKind Kind;
  int Fd;
  uint32_t Access = 0;    // files: GENERIC_* rights
  uint32_t Protect = 0;   // mappings: PAGE_*
  uint64_t Size = 0;      // mappings: bytes
  dev_t Dev = 0;          // mappings: the file mapped
  ino_t Ino = 0;
};

struct THandleTable {
  std::mutex Lock;
  std::unordered_map<THandle, THandleEntry> Handles;
  std::map<const void*, size_t> Views;
  // Handle values start well away from 0 and INVALID_HANDLE_VALUE, the
  // failure values of mappings and files.
  THandle Next = 0x100;
};

THandleTable& Table() {
  static THandleTable* table = new THandleTable;  // outlives every static object that holds handles
  return *table;
}

thread_local int32_t GLastError = 0;

bool Fail(int32_t ACode) {
  GLastError = ACode;
  return false;
}

bool FileEntryGet(THandle AFile, THandleEntry& AEntry) {
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  auto it = t.Handles.find(AFile);
  if (it == t.Handles.end() || it->second.Kind != THandleKind::File) return Fail(EBADF);
  AEntry = it->second;
  return true;
}

bool FileSizeOfFd(int AFd, uint64_t& ASize) {
  struct stat st;
  if (fstat(AFd, &st) != 0) return Fail(errno);
  ASize = uint64_t(st.st_size);
  return true;
}

bool CanRead(uint32_t AAccess) { return (AAccess & (GENERIC_READ | GENERIC_ALL)) != 0; }
bool CanWrite(uint32_t AAccess) { return (AAccess & (GENERIC_WRITE | GENERIC_ALL)) != 0; }

}  // namespace

int32_t GetLastError() { return GLastError; }
void SetLastError(int32_t ACode) { GLastError = ACode; }

std::string SysErrorMessage(int32_t ACode) {
  char buffer[256];
  // The GNU form answers a pointer that need not be the buffer.
  const char* text = strerror_r(ACode, buffer, sizeof(buffer));
  return text ? std::string(text) : std::string();
}

THandle CreateFile(const std::string& AFileName, uint32_t ADesiredAccess, uint32_t AShareMode,
                   uint32_t ACreationDisposition, uint32_t AFlagsAndAttributes) {
  int flags = O_CLOEXEC;
  const bool r = CanRead(ADesiredAccess), w = CanWrite(ADesiredAccess);
  if (r && w) flags |= O_RDWR;
  else if (w) flags |= O_WRONLY;
  else flags |= O_RDONLY;
  switch (ACreationDisposition) {
    case CREATE_NEW: flags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: flags |= O_CREAT | O_TRUNC; break;
    case OPEN_EXISTING: break;
    case OPEN_ALWAYS: flags |= O_CREAT; break;
    case TRUNCATE_EXISTING: flags |= O_TRUNC; break;
    default: Fail(EINVAL); return INVALID_HANDLE_VALUE;
  }
  if ((flags & O_TRUNC) != 0 && !w) {
    Fail(EACCES);
    return INVALID_HANDLE_VALUE;
  }
  const int fd = ::open(AFileName.c_str(), flags, 0666);
  if (fd < 0) {
    Fail(errno);
    return INVALID_HANDLE_VALUE;
  }
  // Only regular files can be sized and mapped.
  struct stat st;
  const int code = fstat(fd, &st) != 0 ? errno : S_ISREG(st.st_mode) ? 0 : S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  if (code != 0) {
    ::close(fd);
    Fail(code);
    return INVALID_HANDLE_VALUE;
  }
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  const THandle h = t.Next++;
  t.Handles.emplace(h, THandleEntry{THandleKind::File, fd, ADesiredAccess, 0, 0});
  return h;
}

bool CloseHandle(THandle AHandle) {
  THandleTable& t = Table();
  int fd;
  {
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Handles.find(AHandle);
    if (it == t.Handles.end()) return Fail(EBADF);
    fd = it->second.Fd;
    t.Handles.erase(it);
  }
  if (::close(fd) != 0) return Fail(errno);
  return true;
}

bool GetFileSizeEx(THandle AFile, uint64_t& ASize) {
  THandleEntry e;
  if (!FileEntryGet(AFile, e)) return false;
  return FileSizeOfFd(e.Fd, ASize);
}

bool SetFilePointer(THandle AFile, uint64_t AOffset) {
  THandleEntry e;
  if (!FileEntryGet(AFile, e)) return false;
  if (AOffset > uint64_t(INT64_MAX)) return Fail(EINVAL);
  if (::lseek(e.Fd, off_t(AOffset), SEEK_SET) < 0) return Fail(errno);
  return true;
}

bool SetEndOfFile(THandle AFile) {
  THandleEntry e;
  if (!FileEntryGet(AFile, e)) return false;
  const off_t at = ::lseek(e.Fd, 0, SEEK_CUR);
  if (at < 0) return Fail(errno);
  // Cutting a mapped file would make its views fault; like the platform, a
  // file with a mapping keeps its size.
  struct stat st;
  if (fstat(e.Fd, &st) != 0) return Fail(errno);
  {
    THandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Lock);
    for (const auto& [h, entry] : t.Handles)
      if (entry.Kind == THandleKind::Mapping && entry.Dev == st.st_dev && entry.Ino == st.st_ino) return Fail(EBUSY);
  }
  if (::ftruncate(e.Fd, at) != 0) return Fail(errno);
  return true;
}

bool DeleteFile(const std::string& AFileName) {
  if (::unlink(AFileName.c_str()) != 0) return Fail(errno);
  return true;
}

bool FileExists(const std::string& AFileName) {
  struct stat st;
  return ::stat(AFileName.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

namespace {

// A listing pays for itself from this many names of one folder on: opening,
// reading and closing a folder costs about three single checks.
constexpr size_t CFilesExistListingNamesMin = 8;
// Reading an entry costs about a tenth of a single check: a listing longer
// than this many entries per name it serves is given up.
constexpr size_t CFilesExistListingEntriesPerName = 8;
// The folders a batch looks at together; names in further folders take the
// single check.
constexpr size_t CFilesExistListingFoldersMax = 8;

// The length of APath's folder part ("" for a name alone) and the name: the
// part after the last '/'. False for a path only the single check may
// answer: one the system would refuse as too long, or one with a NUL byte
// (the system sees the path only up to it).
bool FilesExistPathSplit(const std::string& APath, std::string_view& AFolder, std::string_view& AName) {
  if (APath.size() >= PATH_MAX || std::memchr(APath.data(), 0, APath.size()) != nullptr) return false;
  const std::string_view path(APath);
  const auto* slash = static_cast<const char*>(::memrchr(path.data(), '/', path.size()));
  const size_t folderSize = slash == nullptr ? 0 : static_cast<size_t>(slash - path.data()) + 1;
  AFolder = path.substr(0, folderSize);
  AName = path.substr(folderSize);
  return true;
}

// A name looked for in a listing, found by its hash first.
struct TFilesExistName {
  size_t Hash;
  std::string_view Name;
  size_t Index;  // into the batch
  bool operator<(const TFilesExistName& AOther) const { return Hash < AOther.Hash; }
};

// Marks in AListed the names of ANames (sorted by hash) that AFolder lists
// as regular files. False when the folder cannot be opened or lists more
// than AEntriesMax entries.
bool FilesExistFolderList(std::string_view AFolder, const std::vector<TFilesExistName>& ANames, size_t AEntriesMax,
                          std::vector<bool>& AListed) {
  // "a/b/" opens as the folder "a/b" does; a name alone lies in ".".
  const std::string folder = AFolder.empty() ? std::string(".") : std::string(AFolder);
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  // Room for about as many entries as the listing may hold, so that a large
  // folder is given up after one read.
  const size_t size = std::clamp<size_t>(AEntriesMax * 40, 4096, 32768);
  const std::unique_ptr<char[]> buffer = std::make_unique_for_overwrite<char[]>(size);
  size_t entries = 0;
  bool complete = false;
  for (;;) {
    const ssize_t got = ::getdents64(fd, buffer.get(), size);
    if (got <= 0) {
      complete = got == 0;
      break;
    }
    for (ssize_t at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const struct dirent64*>(buffer.get() + at);
      at += entry->d_reclen;
      ++entries;
      if (entry->d_type != DT_REG) continue;
      const std::string_view name(entry->d_name);
      const TFilesExistName key{std::hash<std::string_view>()(name), name, 0};
      for (auto match = std::lower_bound(ANames.begin(), ANames.end(), key);
           match != ANames.end() && match->Hash == key.Hash; ++match)
        if (match->Name == name) AListed[match->Index] = true;
    }
    if (entries > AEntriesMax) break;
  }
  ::close(fd);
  return complete;
}

}  // namespace

std::vector<bool> FilesExist(const std::vector<std::string>& AFileNames) {
  const size_t count = AFileNames.size();
  std::vector<bool> result(count, false);
  std::vector<bool> decided(count, false);
  // The names of each folder, up to the folders a batch looks at.
  std::vector<std::string_view> folders;
  std::vector<std::vector<TFilesExistName>> groups;
  for (size_t i = 0; i < count; ++i) {
    std::string_view folder, name;
    if (!FilesExistPathSplit(AFileNames[i], folder, name)) continue;
    const size_t at = static_cast<size_t>(std::find(folders.begin(), folders.end(), folder) - folders.begin());
    if (at == folders.size()) {
      if (folders.size() == CFilesExistListingFoldersMax) continue;
      folders.push_back(folder);
      groups.emplace_back();
    }
    groups[at].push_back(TFilesExistName{0, name, i});
  }
  std::vector<bool> found(count, false);
  for (size_t g = 0; g < groups.size(); ++g) {
    std::vector<TFilesExistName>& names = groups[g];
    if (names.size() < CFilesExistListingNamesMin) continue;
    for (TFilesExistName& name : names) name.Hash = std::hash<std::string_view>()(name.Name);
    std::sort(names.begin(), names.end());
    if (!FilesExistFolderList(folders[g], names, names.size() * CFilesExistListingEntriesPerName, found)) continue;
    // A listing needs leave to read the folder, the single check leave to
    // search it: the first listed name takes the single check, and only
    // when it passes do the others take the listing's word.
    size_t probe = count;
    for (const TFilesExistName& name : names)
      if (found[name.Index]) {
        probe = name.Index;
        break;
      }
    if (probe == count) continue;
    decided[probe] = true;
    result[probe] = FileExists(AFileNames[probe]);
    if (!result[probe]) continue;
    for (const TFilesExistName& name : names)
      if (found[name.Index]) {
        decided[name.Index] = true;
        result[name.Index] = true;
      }
  }
  for (size_t i = 0; i < count; ++i)
    if (!decided[i]) result[i] = FileExists(AFileNames[i]);
  return result;
}

THandle CreateFileMapping(THandle AFile, uint32_t AProtect, uint64_t ASize) {
  THandleEntry file;
  if (!FileEntryGet(AFile, file)) return 0;
  const bool writable = AProtect == PAGE_READWRITE;
  if (AProtect != PAGE_READONLY && AProtect != PAGE_WRITECOPY && !writable) {
    Fail(EINVAL);
    return 0;
  }
  if (!CanRead(file.Access) || (writable && !CanWrite(file.Access))) {
    Fail(EACCES);
    return 0;
  }
  struct stat st;
  if (fstat(file.Fd, &st) != 0) {
    Fail(errno);
    return 0;
  }
  const uint64_t fileSize = uint64_t(st.st_size);
  const uint64_t size = ASize != 0 ? ASize : fileSize;
  // An empty mapping cannot be made, and pages past the end of the file
  // would fault on first touch: such mappings are refused, unless the
  // mapping may write and the file can grow to its size.
  if (size == 0) {
    Fail(EINVAL);
    return 0;
  }
  if (size > fileSize) {
    if (!writable) {
      Fail(EINVAL);
      return 0;
    }
    if (size > uint64_t(INT64_MAX) || ::ftruncate(file.Fd, off_t(size)) != 0) {
      Fail(size > uint64_t(INT64_MAX) ? EINVAL : errno);
      return 0;
    }
  }
  const int fd = ::fcntl(file.Fd, F_DUPFD_CLOEXEC, 0);
  if (fd < 0) {
    Fail(errno);
    return 0;
  }
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  const THandle h = t.Next++;
  t.Handles.emplace(h, THandleEntry{THandleKind::Mapping, fd, 0, AProtect, size, st.st_dev, st.st_ino});
  return h;
}

void* MapViewOfFile(THandle AMapping, uint32_t ADesiredAccess) {
  THandleEntry m;
  {
    THandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Handles.find(AMapping);
    if (it == t.Handles.end() || it->second.Kind != THandleKind::Mapping) {
      Fail(EBADF);
      return nullptr;
    }
    m = it->second;
  }
  int prot = PROT_READ;
  int flags = MAP_SHARED;
  if ((ADesiredAccess & FILE_MAP_WRITE) != 0) {
    if (m.Protect != PAGE_READWRITE) {
      Fail(EACCES);
      return nullptr;
    }
    prot |= PROT_WRITE;
  } else if ((ADesiredAccess & FILE_MAP_COPY) != 0) {
    if (m.Protect == PAGE_READONLY) {
      Fail(EACCES);
      return nullptr;
    }
    prot |= PROT_WRITE;
    flags = MAP_PRIVATE;
  } else if ((ADesiredAccess & FILE_MAP_READ) == 0) {
    Fail(EINVAL);
    return nullptr;
  }
  if (m.Size > SIZE_MAX) {
    Fail(ENOMEM);
    return nullptr;
  }
  void* p = ::mmap(nullptr, size_t(m.Size), prot, flags, m.Fd, 0);
  if (p == MAP_FAILED) {
    Fail(errno);
    return nullptr;
  }
  THandleTable& t = Table();
  std::lock_guard<std::mutex> lock(t.Lock);
  t.Views[p] = size_t(m.Size);
  return p;
}

bool FlushViewOfFile(const void* AView) {
  size_t size;
  {
    THandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Views.find(AView);
    if (it == t.Views.end()) return Fail(EINVAL);
    size = it->second;
  }
  if (::msync(const_cast<void*>(AView), size, MS_SYNC) != 0) return Fail(errno);
  return true;
}

bool UnmapViewOfFile(const void* AView) {
  size_t size;
  {
    THandleTable& t = Table();
    std::lock_guard<std::mutex> lock(t.Lock);
    auto it = t.Views.find(AView);
    if (it == t.Views.end()) return Fail(EINVAL);
    size = it->second;
    t.Views.erase(it);
  }
  if (::munmap(const_cast<void*>(AView), size) != 0) return Fail(errno);
  return true;
}

}  // namespace kyx
