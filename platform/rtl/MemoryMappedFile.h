#pragma once
// Files, file mappings and mapped views with the platform's handle-based
// calls, over POSIX open/mmap/msync. Handles of files and mappings come from
// one table and are closed with CloseHandle; a failing call answers its
// failure value and leaves the error (errno) for GetLastError.
//
//   THandle f = CreateFile("a.wav", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
//   THandle m = CreateFileMapping(f, PAGE_READONLY, 0);      // 0: the file's size
//   const void* p = MapViewOfFile(m, FILE_MAP_READ);         // the whole mapping
//   ...
//   UnmapViewOfFile(p); CloseHandle(m); CloseHandle(f);
//
// A mapping never reaches beyond the end of its file: a mapping larger than
// the file grows the file when the mapping is writable and is refused
// otherwise, so a view can never fault on first touch. An empty mapping is
// refused. Share modes and file attributes are accepted and have no effect.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Handles.h"

namespace kyx {


// Access rights of a file.
inline constexpr uint32_t GENERIC_READ = 0x80000000u;
inline constexpr uint32_t GENERIC_WRITE = 0x40000000u;
inline constexpr uint32_t GENERIC_ALL = 0x10000000u;
inline constexpr uint32_t FILE_SHARE_READ = 0x1;
inline constexpr uint32_t FILE_SHARE_WRITE = 0x2;
// Creation dispositions.
inline constexpr uint32_t CREATE_NEW = 1;
inline constexpr uint32_t CREATE_ALWAYS = 2;
inline constexpr uint32_t OPEN_EXISTING = 3;
inline constexpr uint32_t OPEN_ALWAYS = 4;
inline constexpr uint32_t TRUNCATE_EXISTING = 5;
// Attributes and flags.
inline constexpr uint32_t FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr uint32_t FILE_FLAG_WRITE_THROUGH = 0x80000000u;
inline constexpr uint32_t FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
// Page protections of a mapping.
inline constexpr uint32_t PAGE_READONLY = 0x02;
inline constexpr uint32_t PAGE_READWRITE = 0x04;
inline constexpr uint32_t PAGE_WRITECOPY = 0x08;
// Desired access of a view.
inline constexpr uint32_t FILE_MAP_COPY = 0x1;
inline constexpr uint32_t FILE_MAP_WRITE = 0x2;
inline constexpr uint32_t FILE_MAP_READ = 0x4;
inline constexpr uint32_t FILE_MAP_ALL_ACCESS = 0xF001F;

// The error of the calling thread's last failing call (errno values).
int32_t GetLastError();
void SetLastError(int32_t ACode);
// The system's text for an error code.
std::string SysErrorMessage(int32_t ACode);

// INVALID_HANDLE_VALUE on failure.
THandle CreateFile(const std::string& AFileName, uint32_t ADesiredAccess, uint32_t AShareMode,
                   uint32_t ACreationDisposition, uint32_t AFlagsAndAttributes);
// Closes a file or mapping handle; false for a handle that is not open.
bool CloseHandle(THandle AHandle);
bool GetFileSizeEx(THandle AFile, uint64_t& ASize);
// Moves the file pointer to AOffset from the beginning.
bool SetFilePointer(THandle AFile, uint64_t AOffset);
// Ends the file at its file pointer (shortens or grows it).
bool SetEndOfFile(THandle AFile);
bool DeleteFile(const std::string& AFileName);
bool FileExists(const std::string& AFileName);
// FileExists for each of AFileNames, the answers in the same order. Names
// that share a folder, when there are enough of them, are first looked for
// in one listing of that folder: a name listed there as a regular file
// exists (once one such name has passed the single check, which proves the
// folder may be searched); every other name, a folder that cannot be
// listed and a listing far longer than the names it serves fall back to the
// single check. Names compare byte for byte.
std::vector<bool> FilesExist(const std::vector<std::string>& AFileNames);

// A mapping of ASize bytes of AFile (0: the file's size); 0 on failure.
THandle CreateFileMapping(THandle AFile, uint32_t AProtect, uint64_t ASize);
// A view of the whole mapping; nullptr on failure. Write access needs a
// writable mapping; FILE_MAP_COPY gives private pages.
void* MapViewOfFile(THandle AMapping, uint32_t ADesiredAccess);
bool FlushViewOfFile(const void* AView);
bool UnmapViewOfFile(const void* AView);

}  // namespace kyx
