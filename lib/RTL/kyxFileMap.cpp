/*
 * Owns file and file-mapping handles that are opened on first use and closed in a fixed order. A
 * request for a handle goes through HandleGet, which asks the subclass's HandleCreate and keeps
 * the result until HandleClose. A map owns its file object and hooks that file's close callback,
 * so closing the file or changing one of its settings first unmaps the view and closes the
 * mapping. Creation runs the other way: file, then mapping, then view.
 */
#include "lib/RTL/kyxFileMap.h"

#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

// --- TkyxKernelObject ------------------------------------------------------------------

TkyxKernelObject::TkyxKernelObject(THandle AInvalidHandle) : FHandle(AInvalidHandle), FInvalidHandle(AInvalidHandle) {}

TkyxKernelObject::~TkyxKernelObject() {
  try {
    HandleClose();
  } catch (...) {
    // Nothing is left to release it with.
  }
}

THandle TkyxKernelObject::HandleGet() {
  // A failed HandleCreate stores the invalid value again, so the object still counts as not
  // created and the next call makes a new attempt.
  if (FHandle == FInvalidHandle) {
    FHandle = HandleCreate();
    if (FHandle == FInvalidHandle) LastErrorRaise("HandleGet", "Invalid handle");
  }
  return FHandle;
}

void TkyxKernelObject::HandleClose() {
  if (FHandle == FInvalidHandle) return;
  // The callback runs while the handle is still valid, because a file map uses it to drop its view
  // and mapping before the file beneath them goes. If it throws, the handle stays open.
  if (FOnHandleClose) FOnHandleClose();
  if (!CloseHandle(FHandle)) LastErrorRaise("HandleClose", "Failed");
  FHandle = FInvalidHandle;
}

void TkyxKernelObject::LastErrorRaise(std::string_view AMethodName, std::string_view AText) {
  // The code is read before anything else, since formatting the message could make system calls
  // that replace it.
  FLastErrorCode = GetLastError();
  throw Exception(Format("%s.%s() %s LastErrorCode: %d, LastErrorMessage: %s",
                         {ClassName(), AMethodName, AText, FLastErrorCode, SysErrorMessage(FLastErrorCode)}));
}

// --- TkyxHandleFile --------------------------------------------------------------------

TkyxHandleFile::TkyxHandleFile(std::string AFileName)
    : TkyxKernelObject(INVALID_HANDLE_VALUE), FFileName(std::move(AFileName)) {}

void TkyxHandleFile::AccessModeSet(uint32_t AValue) {
  // The access mode takes effect only when the file is opened, so the old handle has to go first.
  // If closing throws, the old value stays. The other three setters follow the same order.
  HandleClose();
  FAccessMode = AValue;
}

void TkyxHandleFile::AttributesSet(uint32_t AValue) {
  HandleClose();
  FAttributes = AValue;
}

void TkyxHandleFile::OpenModeSet(uint32_t AValue) {
  HandleClose();
  FOpenMode = AValue;
}

void TkyxHandleFile::ShareModeSet(uint32_t AValue) {
  HandleClose();
  FShareMode = AValue;
}

THandle TkyxHandleFile::HandleCreate() {
  return CreateFile(FFileName, FAccessMode, FShareMode, FOpenMode, FAttributes);
}

uint32_t TkyxHandleFile::Size() {
  uint64_t size = 0;
  if (!GetFileSizeEx(HandleGet(), size)) LastErrorRaise("SizeGet", "Failed");
  return uint32_t(size);
}

void TkyxHandleFile::SizeSet(uint32_t AValue) {
  // Checked before HandleGet, so a value out of range does not open, or create, the file.
  if (AValue > uint32_t(INT32_MAX)) RaiseRangeError();
  const THandle h = HandleGet();
  if (!SetFilePointer(h, AValue)) LastErrorRaise("SizeSet", "Fail to set file pointer");
  if (!SetEndOfFile(h)) LastErrorRaise("SizeSet", "Fail to set end of file");
}

void TkyxHandleFile::Delete() {
  HandleClose();
  DeleteFile(FFileName);
}

bool TkyxHandleFile::Exists() const { return IsCreated() || FileExists(FFileName); }

// --- TkyxFileMap -----------------------------------------------------------------------

TkyxFileMap::TkyxFileMap(std::string AName, std::string AFileName, uint32_t AAccessMode)
    : TkyxFileMap(std::move(AName), std::move(AFileName), AAccessMode, OPEN_ALWAYS) {}

TkyxFileMap::TkyxFileMap(std::string AName, std::string AFileName, uint32_t AAccessMode, uint32_t AOpenMode)
    : TkyxKernelObject(0), FHFile(std::make_unique<TkyxHandleFile>(std::move(AFileName))), FAccessMode(AAccessMode) {
  FName = std::move(AName);
  // No file is open yet, so this and the settings made in MapPrepare just store values.
  FHFile->OpenModeSet(AOpenMode);
  MapPrepare();
}

std::unique_ptr<TkyxFileMap> TkyxFileMap::CreateNew(std::string AName, std::string AFileName, uint32_t AAccessMode) {
  return std::unique_ptr<TkyxFileMap>(new TkyxFileMap(std::move(AName), std::move(AFileName), AAccessMode, CREATE_ALWAYS));
}

TkyxFileMap::~TkyxFileMap() {
  try {
    MapUnprepare();
  } catch (...) {
    // Nothing is left to release it with.
  }
  // The file goes before the mapping's own handle bookkeeping; its close
  // callback must not reach this half-destroyed object.
  FHFile->OnHandleCloseSet(nullptr);
  FHFile.reset();
}

void TkyxFileMap::MapPrepare() {
  FHFile->AttributesSet(FILE_FLAG_WRITE_THROUGH | FILE_FLAG_RANDOM_ACCESS | FILE_ATTRIBUTE_NORMAL);
  switch (FAccessMode) {
    case FILE_MAP_READ:
      FHFile->AccessModeSet(GENERIC_READ);
      FProtect = PAGE_READONLY;
      break;
    case FILE_MAP_COPY:
      FHFile->AccessModeSet(GENERIC_READ);
      FProtect = PAGE_WRITECOPY;
      break;
    default:
      FHFile->AccessModeSet(GENERIC_READ | GENERIC_WRITE);
      FProtect = PAGE_READWRITE;
      break;
  }
  FHFile->ShareModeSet(FILE_SHARE_READ);
  FHFile->OnHandleCloseSet([this] { MapUnprepare(); });
}

THandle TkyxFileMap::HandleCreate() {
  // Asking for the size opens the file. A 5000-byte file with FMapCreateSize 0 gives an FMapSize
  // of 5000, with 8192 requested it gives 8192, and an empty file with no request gives 1.
  const uint32_t fileSize = FHFile->Size();
  // An empty mapping cannot be made.
  if (fileSize == 0 && FMapCreateSize == 0) FMapCreateSize = 1;
  const THandle h = CreateFileMapping(FHFile->Handle(), FProtect, FMapCreateSize);
  if (h == 0) LastErrorRaise("HandleCreate", "Failed");
  FMapSize = FMapCreateSize != 0 ? FMapCreateSize : fileSize;
  return h;
}

void* TkyxFileMap::DataGet() {
  if (FData == nullptr) {
    void* p = MapViewOfFile(HandleGet(), FAccessMode);
    if (p == nullptr) LastErrorRaise("DataGet", "Failed");
    FData = p;
  }
  return FData;
}

void TkyxFileMap::FlushView() {
  if (FData != nullptr && !FlushViewOfFile(FData)) LastErrorRaise("FlushView", "Failed");
}

void TkyxFileMap::UnmapView() {
  if (FData == nullptr) return;
  if (!UnmapViewOfFile(FData)) LastErrorRaise("UnmapView", "Failed");
  FData = nullptr;
}

void TkyxFileMap::MapUnprepare() {
  // The view goes before the mapping it belongs to. If unmapping throws, the mapping handle is
  // kept too.
  UnmapView();
  HandleClose();
}

uint32_t TkyxFileMap::MapSize() {
  HandleGet();
  return FMapSize;
}

void TkyxFileMap::MapSizeSet(uint32_t AValue) {
  // Asking for the current size keeps the mapping and the pointers DataGet handed out; a different
  // size makes those pointers stale.
  if (IsCreated() && AValue != FMapSize) MapUnprepare();
  FMapCreateSize = AValue;
}

bool TkyxFileMap::MapSizeForce(uint32_t ANewSize, uint32_t AReserve) {
  // MapSize creates the mapping if there is none. With 1000 bytes mapped, a call with 1500 and 500
  // sets the size to 2000, while a call with 1000 and 500 returns false.
  if (ANewSize <= MapSize()) return false;
  MapSizeSet(CheckedAdd(ANewSize, AReserve));
  return true;
}

}  // namespace kyx
