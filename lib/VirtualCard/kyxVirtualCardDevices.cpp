// What the virtual card driver reports of its cards as present devices.

#include "lib/VirtualCard/kyxVirtualCard.h"

namespace kyx {

namespace {

// The version a card's driver reports; cards have no firmware of their own.
constexpr const char* kyxVCDevices_DriverVersion = "1.0.0.0";

TKsDevice kyxVCDevices_Record(TkyxVirtualCard& ACard, const std::string& ADriverName) {
  TKsDevice device;
  device.InstanceId = ACard.InstanceIdGet();
  device.Description = "Virtual Card";
  device.FriendlyName = "Virtual Card (" + ACard.NameGet() + ")";
  device.Manufacturer = "Virtual Card";
  // A card's name is unique, and a card may be removed at any moment
  // without warning (CardRemove).
  device.Capabilities = CM_DEVCAP_UNIQUEID | CM_DEVCAP_REMOVABLE | CM_DEVCAP_SURPRISEREMOVALOK;
  device.Properties.emplace(CKsDeviceProperty_DriverDesc, ADriverName);
  device.Properties.emplace(CKsDeviceProperty_DriverVersion, kyxVCDevices_DriverVersion);
  for (uint32_t i = 0; i < ACard.FilterCountGet(); ++i) {
    const TkyxVirtualCardFilter filter = ACard.FilterGet(i);
    TKsDeviceInterface intf;
    intf.Category = filter.InterfaceClass;
    intf.Path = ACard.DevicePathGet(i);
    intf.FriendlyName = filter.Name;
    // The card opens a filter by its own path only, so every alias names
    // that path: whatever path the program meets opens the filter.
    for (const TGUID& aliasClass : filter.InterfaceAliases) intf.Aliases.push_back({aliasClass, intf.Path, false});
    device.Interfaces.push_back(std::move(intf));
  }
  return device;
}

}  // namespace

std::vector<TKsDevice> TkyxVirtualCardDriver::DevicesGet() {
  std::vector<TKsDevice> devices;
  for (const IRef<TkyxVirtualCard>& card : CardsGet()) devices.push_back(kyxVCDevices_Record(*card, NameGet()));
  return devices;
}

bool TkyxVirtualCardDriver::EndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow,
                                            TKsEndpointInfo& AInfo) {
  for (const IRef<TkyxVirtualCard>& card : CardsGet())
    for (uint32_t i = 0; i < card->FilterCountGet(); ++i) {
      if (!KsDeviceNameSame(card->DevicePathGet(i), APath)) continue;
      const TkyxVirtualCardFilter filter = card->FilterGet(i);
      if (APinId >= filter.Pins.size()) return false;
      const TkyxVirtualCardPin& pin = filter.Pins[APinId];
      if (!pin.EndpointInfo) return false;
      const bool streaming =
          pin.Communication != KSPIN_COMMUNICATION_NONE && pin.Communication != KSPIN_COMMUNICATION_BRIDGE;
      const bool render = streaming ? pin.DataFlow == KSPIN_DATAFLOW_IN : pin.DataFlow == KSPIN_DATAFLOW_OUT;
      if ((AFlow == kefRender) != render) return false;
      AInfo = *pin.EndpointInfo;
      return true;
    }
  return false;
}

}  // namespace kyx
