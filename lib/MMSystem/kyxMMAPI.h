#pragma once
// The multimedia-device wrapper: counts the devices of one kind, reads
// their capability GUIDs, sends driver messages by device id, words result
// codes, and asks each device's driver for the device interface path behind
// it, so that a mixer can be found by the path under which the
// kernel-streaming layer opens its filter.
//
// Nothing here is instantiated and nothing keeps state: every operation is a
// class operation. The four device-kind operations are slots of a class
// record (TkyxMMWrapperClassRec) that each kind hands out through
// ClassRef(); the other operations take the record and dispatch through it,
// as a class method of the kind would:
//
//   intptr_t id = 0;
//   if (TkyxMMWrapper_mixer::DeviceIdByInterfaceLookup(filter->PathGet(), id)) ...
//   TkyxMMWrapper_mixer::GetErrorText(MMSYSERR_INVALHANDLE);   // "device handle is invalid"
//
// Driver failures never raise: an interface query that fails answers a text
// that begins with "!" and names the device and the reason.

#include <cstdint>
#include <string>

#include "platform/ks/KsMixer.h"
#include "platform/rtl/Guid.h"

namespace kyx {

class TStrings;

// The failure text of an interface query: device id, reason.
inline constexpr const char* CkyxMMWrapper_InterfaceFailureFormat = "!device #%d, failed to get interface: %s";

// The overridable class operations of one kind of multimedia device, in slot
// order.
struct TkyxMMWrapperClassRec {
  // The manufacturer, product and name GUIDs of the device's capability
  // record; the outputs stay untouched on failure.
  MMRESULT (*DeviceGuidsGet)(intptr_t ADeviceId, TGUID& AManufacturerGuid, TGUID& AProductGuid, TGUID& ANameGuid);
  int32_t (*DeviceCountGet)();
  // A driver message to the device addressed by its id.
  MMRESULT (*DeviceMessage)(intptr_t ADeviceId, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2);
  std::string (*GetErrorText)(MMRESULT AResult);
};
using TkyxMMWrapperClass = const TkyxMMWrapperClassRec*;

// The logic shared by every kind. Its own device operations are abstract
// (EAbstractError); its error texts are those of the general codes.
class TkyxMMWrapper {
public:
  TkyxMMWrapper() = delete;

  static TkyxMMWrapperClass ClassRef();

  // The slots' implementations of the base.
  static MMRESULT DeviceGuidsGet(intptr_t ADeviceId, TGUID& AManufacturerGuid, TGUID& AProductGuid,
                                 TGUID& ANameGuid);
  static int32_t DeviceCountGet();
  static MMRESULT DeviceMessage(intptr_t ADeviceId, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2);
  // The table text of codes 1 to 21; "#unknown error: 0x%s" with eight
  // upper-case hexadecimal digits for 0 and every code above 21.
  static std::string GetErrorText(MMRESULT AResult);

  // A string the driver of device ADeviceId answers in two steps: its size
  // in bytes through AMessageSize, then the zero-terminated UTF-16 text into
  // a zero-filled block of that size through AMessageData. A failure gives
  // AFailureFormat filled with the id and the reason ("no data", "size: "
  // and the size query's text, or the data query's text).
  static std::string DriverStringQuery(TkyxMMWrapperClass AClass, intptr_t ADeviceId, uint32_t AMessageData,
                                       uint32_t AMessageSize, const std::string& AFailureFormat);
  // The device interface path of the device's driver, or the failure text.
  static std::string DeviceInterfaceGet(TkyxMMWrapperClass AClass, intptr_t ADeviceId,
                                        const std::string& AFailureFormat);
  // The lowest device id whose interface path equals AInterface ignoring the
  // case of ASCII letters; ADeviceId stays untouched when none does.
  static bool DeviceIdByInterfaceLookup(TkyxMMWrapperClass AClass, const std::string& AInterface,
                                        intptr_t& ADeviceId);
  // Appends one line per device, its path or failure text, with the device
  // id as the line's object value. AList must be given (assertion).
  static void InterfacesEnum(TkyxMMWrapperClass AClass, TStrings* AList);
};

// The mixer devices.
class TkyxMMWrapper_mixer : public TkyxMMWrapper {
public:
  TkyxMMWrapper_mixer() = delete;

  static TkyxMMWrapperClass ClassRef();

  // A negative id raises ERangeError before any call.
  static MMRESULT DeviceGuidsGet(intptr_t ADeviceId, TGUID& AManufacturerGuid, TGUID& AProductGuid,
                                 TGUID& ANameGuid);
  // A count beyond the signed 32-bit range raises ERangeError.
  static int32_t DeviceCountGet();
  static MMRESULT DeviceMessage(intptr_t ADeviceId, uint32_t AMessage, uintptr_t AParam1, uintptr_t AParam2);
  // The three mixer codes, then the base's texts.
  static std::string GetErrorText(MMRESULT AResult);

  // The shared operations called on the mixer kind.
  static std::string DriverStringQuery(intptr_t ADeviceId, uint32_t AMessageData, uint32_t AMessageSize,
                                       const std::string& AFailureFormat) {
    return TkyxMMWrapper::DriverStringQuery(ClassRef(), ADeviceId, AMessageData, AMessageSize, AFailureFormat);
  }
  static std::string DeviceInterfaceGet(intptr_t ADeviceId,
                                        const std::string& AFailureFormat = CkyxMMWrapper_InterfaceFailureFormat) {
    return TkyxMMWrapper::DeviceInterfaceGet(ClassRef(), ADeviceId, AFailureFormat);
  }
  static bool DeviceIdByInterfaceLookup(const std::string& AInterface, intptr_t& ADeviceId) {
    return TkyxMMWrapper::DeviceIdByInterfaceLookup(ClassRef(), AInterface, ADeviceId);
  }
  static void InterfacesEnum(TStrings* AList) { TkyxMMWrapper::InterfacesEnum(ClassRef(), AList); }
};

}  // namespace kyx
