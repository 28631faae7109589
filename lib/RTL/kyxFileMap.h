#pragma once
// Owners of the platform's file and file-mapping handles: a generic owner of
// one handle, created on first use and closed on destruction; a file; and a
// file mapping with its mapped view, through which a file's bytes are read
// (and written) in place. Every failing system call raises an Exception
// "<class>.<method>() <text> LastErrorCode: <code>, LastErrorMessage: <text>".
//
//   TkyxFileMap map("a.wav", "a.wav", FILE_MAP_READ);
//   map.MapSizeSet(map.HFile()->Size());
//   const uint8_t* bytes = static_cast<const uint8_t*>(map.Data_());
//
// A file map steps through: prepared (nothing open) -> file open (size
// queried) -> mapping created (HandleGet, MapSize, Data_) -> view mapped
// (Data_). A new MapSize or MapUnprepare go back to the file-open state;
// closing the file, or changing one of its settings, to the prepared state.
// Objects are used by one thread at a time.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/rtl/MemoryMappedFile.h"
#include "platform/rtl/Object.h"

namespace kyx {

using TkyxHandleEvent = std::function<void()>;

class TkyxKernelObject : public TObject {
public:
  explicit TkyxKernelObject(THandle AInvalidHandle);
  // Closes the handle; a failure to close is not reported from here.
  ~TkyxKernelObject() override;

  // The handle, created on demand; a handle that cannot be made raises
  // ("HandleGet", "Invalid handle").
  THandle Handle() { return HandleGet(); }
  THandle HandleGet();
  // Calls OnHandleClose first, then closes; a failure raises ("HandleClose",
  // "Failed") and keeps the handle.
  void HandleClose();
  THandle InvalidHandle() const { return FInvalidHandle; }
  bool IsCreated() const { return FHandle != FInvalidHandle; }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& Name() const { return FName; }
  void OnHandleCloseSet(TkyxHandleEvent AEvent) { FOnHandleClose = std::move(AEvent); }

protected:
  // A new handle, or the invalid value.
  virtual THandle HandleCreate() = 0;
  [[noreturn]] void LastErrorRaise(std::string_view AMethodName, std::string_view AText);

  THandle FHandle;
  THandle FInvalidHandle;
  int32_t FLastErrorCode = 0;
  std::string FName;
  TkyxHandleEvent FOnHandleClose;
};

class TkyxHandleFile : public TkyxKernelObject {
public:
  // Read and write access, normal attributes, exclusive, OPEN_ALWAYS.
  explicit TkyxHandleFile(std::string AFileName);

  // Each setter closes the handle first; the next use reopens.
  uint32_t AccessMode() const { return FAccessMode; }
  void AccessModeSet(uint32_t AValue);
  uint32_t Attributes() const { return FAttributes; }
  void AttributesSet(uint32_t AValue);
  uint32_t OpenMode() const { return FOpenMode; }
  void OpenModeSet(uint32_t AValue);
  uint32_t ShareMode() const { return FShareMode; }
  void ShareModeSet(uint32_t AValue);
  const std::string& FileName() const { return FFileName; }

  // The low 32 bits of the file's size; opens the file.
  uint32_t Size();
  // Values above 2^31-1 are range errors.
  void SizeSet(uint32_t AValue);

  void Close() { HandleClose(); }
  // Closes the file and deletes it (whether that succeeds is not reported).
  void Delete();
  // The file is open or exists.
  bool Exists() const;

protected:
  THandle HandleCreate() override;

private:
  uint32_t FAccessMode = GENERIC_READ | GENERIC_WRITE;
  uint32_t FAttributes = FILE_ATTRIBUTE_NORMAL;
  uint32_t FOpenMode = OPEN_ALWAYS;
  uint32_t FShareMode = 0;
  std::string FFileName;
};

class TkyxFileMap : public TkyxKernelObject {
public:
  // AAccessMode is the view's access: FILE_MAP_READ opens the file for
  // reading, FILE_MAP_COPY for private writes, anything else for reading and
  // writing. The file is opened with OPEN_ALWAYS.
  TkyxFileMap(std::string AName, std::string AFileName, uint32_t AAccessMode);
  // The same with CREATE_ALWAYS, which empties an existing file.
  static std::unique_ptr<TkyxFileMap> CreateNew(std::string AName, std::string AFileName, uint32_t AAccessMode);
  ~TkyxFileMap() override;

  uint32_t AccessMode() const { return FAccessMode; }
  // The view of the whole mapping, mapped on demand.
  void* Data_() { return DataGet(); }
  void* DataGet();
  TkyxHandleFile* HFile() const { return FHFile.get(); }
  // The size of the mapping, created on demand.
  uint32_t MapSize();
  // A new size unmaps and closes the current mapping; the next use creates
  // one of that size (0: the file's size), growing the file when writable.
  void MapSizeSet(uint32_t AValue);
  // False when ANewSize does not exceed MapSize; otherwise MapSize becomes
  // ANewSize + AReserve.
  bool MapSizeForce(uint32_t ANewSize, uint32_t AReserve);
  uint32_t Protect() const { return FProtect; }

  virtual void FlushView();
  void UnmapView();
  // Unmaps the view and closes the mapping.
  virtual void MapUnprepare();

protected:
  THandle HandleCreate() override;

private:
  TkyxFileMap(std::string AName, std::string AFileName, uint32_t AAccessMode, uint32_t AOpenMode);
  void MapPrepare();

  void* FData = nullptr;
  std::unique_ptr<TkyxHandleFile> FHFile;
  uint32_t FAccessMode;
  uint32_t FMapCreateSize = 0;
  uint32_t FMapSize = 0;
  uint32_t FProtect = PAGE_READONLY;
};

}  // namespace kyx
