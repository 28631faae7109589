#include "lib/MMSystem/kyxMMAPI.h"

#include <array>
#include <limits>
#include <string_view>

#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The general multimedia codes 1 to 21, by code.
constexpr std::array<const char*, 21> CkyxMMAPI_ErrorTexts = {
    "unspecified error",
    "device ID out of range",
    "driver failed enable",
    "device already allocated",
    "device handle is invalid",
    "no device driver present",
    "memory allocation error",
    "function isn't supported",
    "error value out of range",
    "invalid flag passed",
    "invalid parameter passed",
    "handle being used simultaneously on another thread (eg callback)",
    "specified alias not found",
    "bad registry database",
    "registry key not found",
    "registry read error",
    "registry write error",
    "registry delete error",
    "registry value not found",
    "driver does not call DriverCallback",
    "more data to be returned",
};

std::string kyxMMAPI_Hex8(uint32_t AValue) {
  static const char CDigits[] = "0123456789ABCDEF";
  std::string text(8, '0');
  for (int i = 7; i >= 0; --i, AValue >>= 4) text[static_cast<size_t>(i)] = CDigits[AValue & 0xF];
  return text;
}

// The driver's answer block from the global heap, freed however the query
// ends.
struct TkyxMMAPI_GlobalBlock {
  explicit TkyxMMAPI_GlobalBlock(uint32_t ASize) : Data(ks::GlobalAlloc(ks::GMEM_ZEROINIT, ASize)) {
    if (Data == nullptr) throw EOutOfMemory("Out of memory");
  }
  ~TkyxMMAPI_GlobalBlock() { ks::GlobalFree(Data); }
  TkyxMMAPI_GlobalBlock(const TkyxMMAPI_GlobalBlock&) = delete;
  TkyxMMAPI_GlobalBlock& operator=(const TkyxMMAPI_GlobalBlock&) = delete;
  void* Data;
};

// The zero-terminated UTF-16 text at the start of a block of ASize bytes.
// A driver may fill the whole block without a terminator; the read stops at
// the block's end then.
std::string kyxMMAPI_BlockText(const void* AData, uint32_t ASize) {
  const auto* bytes = static_cast<const uint8_t*>(AData);
  const uint32_t units = ASize / 2;
  uint32_t length = 0;
  while (length < units && (bytes[2 * length] != 0 || bytes[2 * length + 1] != 0)) ++length;
  return Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(bytes), size_t(length) * 2));
}

}  // namespace

// --- The base -------------------------------------------------------------------------

TkyxMMWrapperClass TkyxMMWrapper::ClassRef() {
  static const TkyxMMWrapperClassRec rec{&TkyxMMWrapper::DeviceGuidsGet, &TkyxMMWrapper::DeviceCountGet,
                                         &TkyxMMWrapper::DeviceMessage, &TkyxMMWrapper::GetErrorText};
  return &rec;
}

MMRESULT TkyxMMWrapper::DeviceGuidsGet(intptr_t, TGUID&, TGUID&, TGUID&) { throw EAbstractError("Abstract Error"); }

int32_t TkyxMMWrapper::DeviceCountGet() { throw EAbstractError("Abstract Error"); }

MMRESULT TkyxMMWrapper::DeviceMessage(intptr_t, uint32_t, uintptr_t, uintptr_t) {
  throw EAbstractError("Abstract Error");
}

std::string TkyxMMWrapper::GetErrorText(MMRESULT AResult) {
  if (AResult >= 1 && AResult <= CkyxMMAPI_ErrorTexts.size()) return CkyxMMAPI_ErrorTexts[AResult - 1];
  return Format("#unknown error: 0x%s", {kyxMMAPI_Hex8(AResult)});
}

std::string TkyxMMWrapper::DriverStringQuery(TkyxMMWrapperClass AClass, intptr_t ADeviceId, uint32_t AMessageData,
                                             uint32_t AMessageSize, const std::string& AFailureFormat) {
  KYX_ASSERT(AClass != nullptr);
  uint32_t size = 0;
  const MMRESULT sizeResult = AClass->DeviceMessage(ADeviceId, AMessageSize, reinterpret_cast<uintptr_t>(&size), 0);
  // A size is taken whatever the size query answered: some drivers report
  // the size together with a warning code.
  if (size > 0) {
    TkyxMMAPI_GlobalBlock block(size);
    const MMRESULT dataResult =
        AClass->DeviceMessage(ADeviceId, AMessageData, reinterpret_cast<uintptr_t>(block.Data), size);
    if (dataResult == MMSYSERR_NOERROR) return kyxMMAPI_BlockText(block.Data, size);
    return Format(AFailureFormat, {ADeviceId, AClass->GetErrorText(dataResult)});
  }
  if (sizeResult == MMSYSERR_NOERROR) return Format(AFailureFormat, {ADeviceId, "no data"});
  return Format(AFailureFormat, {ADeviceId, "size: " + AClass->GetErrorText(sizeResult)});
}

std::string TkyxMMWrapper::DeviceInterfaceGet(TkyxMMWrapperClass AClass, intptr_t ADeviceId,
                                              const std::string& AFailureFormat) {
  return DriverStringQuery(AClass, ADeviceId, DRV_QUERYDEVICEINTERFACE, DRV_QUERYDEVICEINTERFACESIZE, AFailureFormat);
}

bool TkyxMMWrapper::DeviceIdByInterfaceLookup(TkyxMMWrapperClass AClass, const std::string& AInterface,
                                              intptr_t& ADeviceId) {
  KYX_ASSERT(AClass != nullptr);
  const int32_t count = AClass->DeviceCountGet();
  for (int32_t id = 0; id < count; ++id) {
    if (SameText(DeviceInterfaceGet(AClass, id, CkyxMMWrapper_InterfaceFailureFormat), AInterface)) {
      ADeviceId = id;
      return true;
    }
  }
  return false;
}

void TkyxMMWrapper::InterfacesEnum(TkyxMMWrapperClass AClass, TStrings* AList) {
  KYX_ASSERT(AClass != nullptr);
  KYX_ASSERT(AList != nullptr);
  const int32_t count = AClass->DeviceCountGet();
  for (int32_t id = 0; id < count; ++id)
    AList->AddObject(DeviceInterfaceGet(AClass, id, CkyxMMWrapper_InterfaceFailureFormat),
                     reinterpret_cast<TObject*>(static_cast<intptr_t>(id)));
}

// --- Mixers ---------------------------------------------------------------------------

TkyxMMWrapperClass TkyxMMWrapper_mixer::ClassRef() {
  static const TkyxMMWrapperClassRec rec{&TkyxMMWrapper_mixer::DeviceGuidsGet, &TkyxMMWrapper_mixer::DeviceCountGet,
                                         &TkyxMMWrapper_mixer::DeviceMessage, &TkyxMMWrapper_mixer::GetErrorText};
  return &rec;
}

MMRESULT TkyxMMWrapper_mixer::DeviceGuidsGet(intptr_t ADeviceId, TGUID& AManufacturerGuid, TGUID& AProductGuid,
                                             TGUID& ANameGuid) {
  if (ADeviceId < 0) RaiseRangeError();
  MIXERCAPS2W caps{};
  const MMRESULT result = ks::mixerGetDevCapsW(static_cast<uintptr_t>(ADeviceId), &caps, sizeof(caps));
  if (result == MMSYSERR_NOERROR) {
    AManufacturerGuid = caps.ManufacturerGuid;
    AProductGuid = caps.ProductGuid;
    ANameGuid = caps.NameGuid;
  }
  return result;
}

int32_t TkyxMMWrapper_mixer::DeviceCountGet() {
  const uint32_t count = ks::mixerGetNumDevs();
  if (count > uint32_t(std::numeric_limits<int32_t>::max())) RaiseRangeError();
  return static_cast<int32_t>(count);
}

MMRESULT TkyxMMWrapper_mixer::DeviceMessage(intptr_t ADeviceId, uint32_t AMessage, uintptr_t AParam1,
                                            uintptr_t AParam2) {
  // A device id in the place of the handle addresses the device itself.
  return ks::mixerMessage(static_cast<HMIXER>(ADeviceId), AMessage, AParam1, AParam2);
}

std::string TkyxMMWrapper_mixer::GetErrorText(MMRESULT AResult) {
  switch (AResult) {
    case MIXERR_INVALLINE: return "Invalid line";
    case MIXERR_INVALCONTROL: return "Invalid control";
    case MIXERR_INVALVALUE: return "Invalid value";
    default: return TkyxMMWrapper::GetErrorText(AResult);
  }
}

}  // namespace kyx
