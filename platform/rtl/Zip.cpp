#include "platform/rtl/Zip.h"

#include <zip.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"

namespace kyx {

struct TZipWriter::TImpl {
  std::string FileName;
  zip_t* Archive = nullptr;

  [[noreturn]] void Fail(const std::string& AReason) const {
    throw EFCreateError("Cannot create file \"" + FileName + "\". " + AReason);
  }
  std::string ArchiveError() const { return zip_strerror(Archive); }
  void Discard() {
    if (Archive != nullptr) zip_discard(Archive);
    Archive = nullptr;
  }
  void Check() const {
    if (Archive == nullptr) Fail("The archive is already finished.");
  }
};

TZipWriter::TZipWriter(const std::string& AFileName) : FImpl(std::make_unique<TImpl>()) {
  FImpl->FileName = AFileName;
  int error = 0;
  // Truncation happens only when the archive is closed: libzip writes a
  // temporary file beside the target and renames it over the target.
  FImpl->Archive = zip_open(AFileName.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (FImpl->Archive == nullptr) {
    zip_error_t ze;
    zip_error_init_with_code(&ze, error);
    const std::string text = zip_error_strerror(&ze);
    zip_error_fini(&ze);
    FImpl->Fail(text);
  }
}

TZipWriter::~TZipWriter() { FImpl->Discard(); }

void TZipWriter::FileAdd(const std::string& ASourceFile, const std::string& AEntryName) {
  FImpl->Check();
  // Refuse what cannot be read now rather than failing the whole archive at
  // Commit.
  struct stat st;
  int error = 0;
  if (::stat(ASourceFile.c_str(), &st) != 0)
    error = errno;
  else if (S_ISDIR(st.st_mode))
    error = EISDIR;
  else if (::access(ASourceFile.c_str(), R_OK) != 0)
    error = errno;
  if (error != 0) throw EFOpenError("Cannot open file \"" + ASourceFile + "\". " + OSErrorText(error));
  zip_source_t* source = zip_source_file(FImpl->Archive, ASourceFile.c_str(), 0, -1);
  if (source == nullptr)
    throw EFOpenError("Cannot open file \"" + ASourceFile + "\". " + FImpl->ArchiveError());
  if (zip_file_add(FImpl->Archive, AEntryName.c_str(), source, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8) < 0) {
    zip_source_free(source);
    FImpl->Fail(FImpl->ArchiveError());
  }
}

void TZipWriter::FolderAdd(const std::string& AEntryName) {
  FImpl->Check();
  std::string name = AEntryName;
  while (!name.empty() && name.back() == '/') name.pop_back();
  // A folder that is already there (added before, or as the parent of a
  // replaced entry) stays as it is.
  if (zip_name_locate(FImpl->Archive, (name + "/").c_str(), ZIP_FL_ENC_UTF_8) >= 0) return;
  if (zip_dir_add(FImpl->Archive, name.c_str(), ZIP_FL_ENC_UTF_8) < 0) FImpl->Fail(FImpl->ArchiveError());
}

int64_t TZipWriter::EntryCount() const {
  return FImpl->Archive == nullptr ? 0 : zip_get_num_entries(FImpl->Archive, 0);
}

void TZipWriter::Commit() {
  FImpl->Check();
  if (zip_get_num_entries(FImpl->Archive, 0) == 0) {
    // libzip removes an archive without entries instead of writing one.
    FImpl->Discard();
    FileWriteAtomic(FImpl->FileName, CZipEmptyArchive);
    return;
  }
  if (zip_close(FImpl->Archive) != 0) {
    const std::string text = FImpl->ArchiveError();
    FImpl->Discard();
    FImpl->Fail(text);
  }
  FImpl->Archive = nullptr;
}

}  // namespace kyx
