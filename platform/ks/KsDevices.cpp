#include "platform/ks/KsDevices.h"

#include "platform/ks/KsDriver.h"
#include "platform/ks/KsHandleTable.h"

namespace kyx {

namespace {

char KsDevices_LowerAscii(char C) { return (C >= 'A' && C <= 'Z') ? static_cast<char>(C - 'A' + 'a') : C; }

}  // namespace

bool KsDeviceNameSame(std::string_view A, std::string_view B) {
  if (A.size() != B.size()) return false;
  for (size_t i = 0; i < A.size(); ++i)
    if (KsDevices_LowerAscii(A[i]) != KsDevices_LowerAscii(B[i])) return false;
  return true;
}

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
