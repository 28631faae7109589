#pragma once
// Host configurations for the tests of the root and its synchronisation:
// linked virtual cards, a configuration made without hardware (from a
// storage context), and the tree the hardware refresh would build, made with
// the same constructors (a device from its enumeration data, an interface
// from its device path, a pin from its filter's pin).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/XmlDocument.h"

namespace kyx {

// ACount linked host test cards named APrefix + index, registered for the
// life of the object, with the process-wide filter registry.
class hcTree_Cards {
public:
  explicit hcTree_Cards(uint32_t ACount, const std::string& APrefix) : Prefix(APrefix) {
    Driver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& d : kyxVirtualCard_HostTestDescriptions(ACount, APrefix))
      Cards.push_back(Driver->CardAdd(std::move(d)));
    KsDriverRegister(IRef<IKsDriver>(Driver.get()));
    KSFiltersCreate();
  }
  // Whatever holds the cards' filters must be gone by now.
  ~hcTree_Cards() {
    KSFiltersRelease();
    KsDriverUnregister(Driver.get());
  }
  hcTree_Cards(const hcTree_Cards&) = delete;
  hcTree_Cards& operator=(const hcTree_Cards&) = delete;

  std::string Path(uint32_t ACard, uint32_t AFilter) const { return Cards[ACard]->DevicePathGet(AFilter); }

  std::string Prefix;
  IRef<TkyxVirtualCardDriver> Driver;
  std::vector<IRef<TkyxVirtualCard>> Cards;
};

// A configuration that never touches the hardware: it is loaded from AXml
// (an empty configuration by default).
inline std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration> hcTree_ConfigFromXml(
    const std::string& AXml = "<TkyxSonyx_MeasurementHostConfiguration/>") {
  IRef<IXmlDocument> document = XmlDocumentCreate();
  if (!document->LoadFromText(AXml)) throw Exception("hcTree_ConfigFromXml: not XML");
  std::unique_ptr<TkyxRTTI_ObjectStorage_XML> storage(Create<TkyxRTTI_ObjectStorage_XML>(document, false));
  return std::unique_ptr<TkyxSonyx_MeasurementHostConfiguration>(
      static_cast<TkyxSonyx_MeasurementHostConfiguration*>(TkyxSonyx_MeasurementHostConfigurationItem::CreateFromStorage(
          TkyxSonyx_MeasurementHostConfiguration::StaticClass(), storage.get(), "", "")));
}

inline std::string hcTree_ConfigToXml(TkyxSonyx_MeasurementHostConfiguration* AConfig) {
  IRef<IXmlDocument> document = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(AConfig, "", "");
  if (!document) throw Exception("hcTree_ConfigToXml: the configuration could not be stored");
  return document->SaveToText(true, "");
}

// The devices of the enumeration whose instance ids hold APrefix, with their
// interfaces and pins, added to AConfig under one endpoint lock.
inline void hcTree_Fill(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& APrefix) {
  IRef<IkyxSetupDiDeviceList> list =
      TkyxSetupDiDeviceList::CoCreate({KSCATEGORY_AUDIO}, {KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY});
  AConfig->EndpointsLock();
  try {
    for (int32_t i = 0; i < list->CountGet(); ++i) {
      IRef<IkyxSetupDiDevice> d = list->ItemGet(i);
      if (d->InstanceIdGet().find(APrefix) == std::string::npos) continue;
      auto* device = Create<TkyxSonyx_MeasurementHostDevice>(
          d->FriendlyNameGet(), d->InstanceIdGet(), d->DescriptionGet(), d->LocationInfoGet(), d->ManufacturerGet(),
          d->CapabilitiesGet(), d->DriverInfoGet().Description, d->DriverInfoGet().Version, d->DisplayNumberGet());
      IRef<IkyxSetupDiDeviceInterfaces> interfaces = d->InterfacesGet();
      for (int32_t j = 0; j < interfaces->CountGet(); ++j) {
        auto* iface = Create<TkyxSonyx_MeasurementHostDeviceInterface>(interfaces->ItemGet(j)->FriendlyNameGet(),
                                                                        interfaces->ItemGet(j)->PathGet());
        IRef<IkyxKSFilter> filter = iface->_KSFilterGet();
        if (filter && filter->IsValidCheck() && filter->PinCountGet() != 0xFFFFFFFFu)
          for (uint32_t p = 0; p < filter->PinCountGet(); ++p)
            iface->PinsGet()->Add(Create<TkyxSonyx_MeasurementHostDevicePin>(filter->PinGet(p)));
        if (iface->PinsGet()->Count() == 0)
          delete iface;
        else
          device->Interfaces()->Add(iface);
      }
      AConfig->DevicesGet()->Add(device);
    }
  } catch (...) {
    AConfig->EndpointsUnlock();
    throw;
  }
  AConfig->EndpointsUnlock();
}

// The interface of AConfig whose path is APath (case ignored).
inline TkyxSonyx_MeasurementHostDeviceInterface* hcTree_Interface(TkyxSonyx_MeasurementHostConfiguration* AConfig,
                                                                 const std::string& APath) {
  TkyxSonyx_MeasurementHostDevices* devices = AConfig->DevicesGet();
  for (int32_t i = 0; i < devices->Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterface* iface = nullptr;
    if (devices->ItemGet(i)->Interfaces()->Find(APath, iface)) return iface;
  }
  throw Exception("hcTree_Interface: no interface " + APath);
}

inline TkyxSonyx_MeasurementHostDevicePin* hcTree_Pin(TkyxSonyx_MeasurementHostConfiguration* AConfig,
                                                     const std::string& APath, uint32_t APinId) {
  return hcTree_Interface(AConfig, APath)->PinsGet()->ByKSPinIdGet(APinId);
}

// The ids of the list's endpoints in list order.
inline std::vector<std::string> hcTree_EndpointIds(TkyxSonyx_MeasurementHostConfiguration* AConfig) {
  std::vector<std::string> ids;
  TkyxSonyx_MeasurementHostEndpoints* endpoints = AConfig->EndpointsGet();
  for (int32_t i = 0; i < endpoints->Count(); ++i) ids.push_back(endpoints->ItemGet(i)->Id());
  return ids;
}

}  // namespace kyx
