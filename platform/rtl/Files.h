#pragma once
// File and folder operations of the platform's system unit, over POSIX.
// Paths use '/'. Existence tests follow symbolic links; FileExists and
// DeleteFile are in platform/rtl/MemoryMappedFile.h.
//
// Files are replaced atomically: FileWriteAtomic writes a temporary file
// beside the target and renames it over the target, so a reader sees the old
// or the new contents and never a half-written file.
//
//   FileWriteAtomic("/tmp/a.txt", "data");
//   std::string data = FileReadAll("/tmp/a.txt");
//   std::vector<TFileEntry> entries;
//   if (DirectoryEntriesGet("/tmp", entries) == EACCES) ...

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kyx {

bool DirectoryExists(const std::string& ADirectory);
// Whether anything has that name: file, folder or (even a dangling) link.
bool PathEntryExists(const std::string& APath);
// Creates the folder with all missing parents. False on failure, with the
// error (errno) in AErrorCode when given. An existing folder is success.
bool ForceDirectories(const std::string& ADirectory, int* AErrorCode = nullptr);
// rename(2): replaces an existing file of the new name atomically.
bool RenameFile(const std::string& AOldName, const std::string& ANewName);
// A rename that fails (EEXIST) rather than replace an existing entry of the
// new name, as moving a file does on the original platform.
bool RenameFileNoReplace(const std::string& AOldName, const std::string& ANewName);

// The whole file. A file that cannot be opened or read raises EFOpenError
// "Cannot open file \"%s\". %s".
std::string FileReadAll(const std::string& AFileName);
// Creates or replaces AFileName with AData through a temporary file in the
// same folder ("<name>.~tmp~XXXXXX") and an atomic rename; an existing
// file's permissions are kept. Failure raises EFCreateError
// "Cannot create file \"%s\". %s" and leaves the target as it was.
// A Durable write is flushed to the disk before the rename; a Volatile one
// (for files in folders that do not outlive the session, such as the
// per-user runtime folder) is not, and is replaced just as atomically.
enum class TFileDurability { Durable, Volatile };
void FileWriteAtomic(const std::string& AFileName, std::string_view AData,
                     TFileDurability ADurability = TFileDurability::Durable);
// The first half of FileWriteAtomic, for a caller that moves other files
// before the new one takes its name: writes AData to a new temporary file
// beside AFileName with the permissions AFileName has (or the usual ones)
// and returns its name; the caller renames it or removes it. Failure raises
// as FileWriteAtomic does and leaves no temporary file.
std::string FileWriteTemporary(const std::string& AFileName, std::string_view AData,
                               TFileDurability ADurability = TFileDurability::Durable);

struct TFileEntry {
  std::string Name;
  bool IsDirectory = false;  // a folder, or a link to one
  bool IsSymLink = false;
};
// The entries of a folder, without "." and "..", sorted by name (byte
// order). Returns 0, or the error (errno) that kept the folder from being
// read (ENOENT, ENOTDIR, EACCES, ...), with AEntries empty.
int DirectoryEntriesGet(const std::string& AFolder, std::vector<TFileEntry>& AEntries);
// Wildcard match of a file name: '*' any run of characters, '?' exactly
// one character; letters compare without regard to ASCII case, as file
// masks do on the original platform; "*.*" matches every name.
bool FileMaskMatch(std::string_view AName, std::string_view AMask);

// The text with environment variables replaced: $NAME, ${NAME} and %NAME%.
// A variable that is not set is left as it stands.
std::string ExpandEnvironmentStrings(std::string_view AText);
// The absolute form of a path: relative to the current folder, with "."
// and ".." resolved lexically and repeated separators removed (links are not
// resolved). An empty path stays empty.
std::string ExpandFileName(const std::string& AFileName);

// Opens the file for reading and writing and takes an exclusive, non-waiting
// lock on it (flock), then releases it. False when the file cannot be opened
// or another open file description holds a lock on it.
bool FileLockExclusiveTry(const std::string& AFileName);

// A file's version (major, minor, release, build) from its version resource.
// Executables on this system carry none, so only the running program (an
// empty name or the program's own path) has one: the version the build
// records in KYX_PROGRAM_VERSION ("major.minor.release.build"); without it
// the program has none either. False when there is no version.
bool FileVersionResourceGet(const std::string& AFileName, std::array<uint32_t, 4>& AVersion);

// The system's text for an error number (strerror).
std::string OSErrorText(int AErrorCode);

// A folder only this user may enter: created (its parent must exist) with
// mode 0700, or an existing folder of this user, whose mode is narrowed to
// 0700. A link, something other than a folder and another user's folder are
// refused with EACCES: what the program keeps there could otherwise be read
// or redirected. Returns 0 or the error (errno).
int PrivateDirectoryForce(const std::string& ADirectory);

}  // namespace kyx
