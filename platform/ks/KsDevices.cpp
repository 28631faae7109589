/*
 * Gathers the devices of the registered drivers and searches them by interface path, alias
 * category or property name. Nothing is cached here: each path search asks the drivers for a new
 * list.
 */
#include "platform/ks/KsDevices.h"

#include <cstring>

#include "platform/ks/KsDriver.h"
#include "platform/ks/KsHandleTable.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

std::string KsDeviceErrorMessage(int32_t ACode) {
  char buffer[256];
  // This form of strerror_r returns the text's address, which need not be the buffer; the string
  // copies it before the buffer goes away.
  return strerror_r(ACode, buffer, sizeof(buffer));
}

bool KsDeviceNameSame(std::string_view A, std::string_view B) { return SameText(A, B); }

// The answer points into AInterface.Aliases, so it must not outlive that list or a change to it.
const TKsDeviceAlias* KsDeviceInterfaceAliasFind(const TKsDeviceInterface& AInterface, const TGUID& ACategory) {
  for (const TKsDeviceAlias& alias : AInterface.Aliases)
    if (alias.Category == ACategory) return &alias;
  return nullptr;
}

bool KsDevicePropertyGet(const TKsDevice& ADevice, std::string_view AName, std::string& AValue) {
  auto it = ADevice.Properties.find(AName);
  if (it == ADevice.Properties.end()) return false;
  AValue = it->second;
  return true;
}

namespace ks {

std::vector<TKsDevice> KsDevicesGet() {
  std::vector<TKsDevice> result;
  // Asked outside the registry's lock: a driver may take its own locks.
  for (const IRef<IKsDriver>& driver : KsDriversGet()) {
    IRef<IKsDeviceSource> source = driver.As<IKsDeviceSource>();
    if (!source) continue;
    std::vector<TKsDevice> devices = source->DevicesGet();
    for (TKsDevice& device : devices) result.push_back(std::move(device));
  }
  return result;
}

bool KsDeviceInterfaceFind(std::string_view APath, TKsDevice& ADevice, size_t& AInterface) {
  // The list is this call's own, so the match can be moved out; on false, ADevice and AInterface
  // stay untouched.
  for (TKsDevice& device : KsDevicesGet())
    for (size_t i = 0; i < device.Interfaces.size(); ++i)
      if (KsDeviceNameSame(device.Interfaces[i].Path, APath)) {
        ADevice = std::move(device);
        AInterface = i;
        return true;
      }
  return false;
}

}  // namespace ks

}  // namespace kyx
