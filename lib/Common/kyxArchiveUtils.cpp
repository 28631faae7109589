/*
 * Packs listed files and folders into a new ZIP file and, separately, waits for a file to become
 * lockable. ZipFilesCreate removes an old target, then stores each item under its last name,
 * handing folders to FolderPack, which calls itself for subfolders; the archive is committed after
 * the last item. FileUnlockWait polls for the lock, timed by the clock service.
 */
#include "lib/Common/kyxArchiveUtils.h"

#include <string>
#include <vector>

#include "lib/Common/kyxFileSystemUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/Zip.h"

namespace kyx {

namespace {

// The folder's contents under AEntry ("Name/"), subfolders included; links
// to folders are not followed, so that a link back up cannot loop.
void FolderPack(TZipWriter& AZip, const std::string& AFolder, const std::string& AEntry) {
  // The folder gets its own entry, so an empty one still shows up in the archive.
  AZip.FolderAdd(AEntry);
  std::vector<TFileEntry> entries;
  if (const int error = DirectoryEntriesGet(AFolder, entries); error != 0)
    RaiseLastOSError(error, AFolder);
  for (const TFileEntry& entry : entries) {
    const std::string path = AFolder + "/" + entry.Name;
    if (entry.IsDirectory) {
      if (!entry.IsSymLink) FolderPack(AZip, path, AEntry + entry.Name + "/");
    } else {
      AZip.FileAdd(path, AEntry + entry.Name);
    }
  }
}

}  // namespace

void ZipFilesCreate(std::string_view AZipFileName, const TStrings* AFiles) {
  const std::string zipName(AZipFileName);
  std::string folder, name, ext;
  PathSplitExt(zipName, folder, name, ext);
  // This check comes before the deletion, so that a wrong name does not cost an existing file.
  KYX_ASSERT(SameText(ext, ".zip"));
  KYX_ASSERT(AFiles != nullptr);
  if (FileExists(zipName)) DeleteFile(zipName);
  if (!folder.empty()) {
    int error = 0;
    if (!ForceDirectories(folder, &error)) RaiseLastOSError(error, folder);
  }
  TZipWriter zip(zipName);
  for (int32_t i = 0; i < AFiles->Count(); ++i) {
    // A trailing slash would leave no last name to store under: "/tmp/logs/" becomes "/tmp/logs",
    // while a lone "/" is kept.
    std::string item = AFiles->Strings(i);
    while (item.size() > 1 && item.back() == '/') item.pop_back();
    std::string itemFolder, itemName;
    PathSplit(item, itemFolder, itemName);
    if (itemName.empty()) continue;
    if (!itemFolder.empty() && !DirectoryExists(itemFolder)) continue;
    if (DirectoryExists(item))
      FolderPack(zip, item, itemName + "/");
    else if (FileExists(item))
      zip.FileAdd(item, itemName);
  }
  zip.Commit();
}

int32_t FileUnlockWait(std::string_view AFileName) {
  constexpr int64_t CNsPerMs = 1000000;
  IRef<IClockService> clock = ClockServiceGet();
  const std::string name(AFileName);
  clock->SleepUntil(clock->PerformanceCounter() + 1000 * CNsPerMs);
  const int64_t start = clock->PerformanceCounter();
  for (;;) {
    if (FileLockExclusiveTry(name)) return 0;
    if (IsMainThread()) CheckSynchronize();
    clock->SleepUntil(clock->PerformanceCounter() + 100 * CNsPerMs);
    // Whole seconds, counted after the first 1 s pause: 60.9 s gives 60 and goes on, so a timeout
    // returns at least 61 and cannot be mistaken for 0.
    const int64_t waited = (clock->PerformanceCounter() - start) / (1000 * CNsPerMs);
    if (waited > 60) return static_cast<int32_t>(waited);
  }
}

}  // namespace kyx
