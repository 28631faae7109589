#pragma once
// Packing files and folders into a ZIP archive (the diagnostics report), and
// waiting until a file is free.
//
//   TStringList items;
//   items.Add(settingsFile);
//   items.Add(soundcardsFolder);     // packed with its contents
//   ZipFilesCreate(reportFolder + "/report.zip", &items);

#include <cstdint>
#include <string_view>

namespace kyx {

class TStrings;

// Creates the archive AZipFileName (an existing file is replaced, missing
// folders are made) and packs each listed file or folder into it under its
// last name, a folder with everything in it; a trailing '/' of an item is
// ignored. Items that do not exist, or whose folder does not, are skipped;
// an empty list gives the 22-byte empty archive. The extension must be
// ".zip" in any letter case (consistency check). A folder that cannot be
// made raises EOSError, a file that cannot be read EFOpenError, an archive
// that cannot be written EFCreateError. Main thread.
void ZipFilesCreate(std::string_view AZipFileName, const TStrings* AFiles);

// Waits until the file can be opened for reading and writing with an
// exclusive lock: first 1 s, then tries every 100 ms, serving the calls
// queued for the main thread between tries when it runs there. Returns 0
// when it could, else the seconds waited once more than 60 s have passed.
// The waits are on the clock service.
int32_t FileUnlockWait(std::string_view AFileName);

}  // namespace kyx
