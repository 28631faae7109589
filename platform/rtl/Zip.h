#pragma once
// Writing ZIP archives (deflate), over libzip.
//
// The archive is built in memory as a list of entries and written by
// Commit, through a temporary file beside the target and an atomic rename:
// until then an existing file of that name stays untouched, and a failed
// Commit leaves nothing half-written under the name. An archive without
// entries is the 22-byte end record alone. The files are read at Commit.
//
//   TZipWriter zip("/tmp/report.zip");
//   zip.FolderAdd("Logs/");
//   zip.FileAdd("/var/tmp/run.log", "Logs/run.log");
//   zip.Commit();

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kyx {

// The end-of-central-directory record of an archive without entries.
inline constexpr std::string_view CZipEmptyArchive{"PK\x05\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0", 22};

class TZipWriter {
public:
  // Failure to start an archive raises EFCreateError.
  explicit TZipWriter(const std::string& AFileName);
  // Without Commit nothing is written.
  ~TZipWriter();
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;

  // Entry names are UTF-8 with '/' between folders; an entry of an existing
  // name replaces it. A source file that cannot be read raises EFOpenError.
  void FileAdd(const std::string& ASourceFile, const std::string& AEntryName);
  // AEntryName ends with '/'.
  void FolderAdd(const std::string& AEntryName);
  int64_t EntryCount() const;
  // Writes the archive; failure raises EFCreateError "Cannot create file
  // \"%s\". %s". The writer is finished afterwards, even on failure.
  void Commit();

private:
  struct TImpl;
  std::unique_ptr<TImpl> FImpl;
};

}  // namespace kyx
