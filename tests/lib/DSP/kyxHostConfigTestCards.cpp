#include "tests/lib/DSP/kyxHostConfigTestCards.h"

#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilter.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {

TkyxHostConfigTestCards::TkyxHostConfigTestCards(uint32_t ACount, const std::string& APrefix)
    : FDriver(MakeRef<TkyxVirtualCardDriver>()) {
  for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(ACount, APrefix))
    FCards.push_back(FDriver->CardAdd(std::move(card)));
  KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  FRegistered = true;
  if (KSFilters() == nullptr) {
    KSFiltersCreate();
    FRegistryStarted = true;
  }
}

TkyxHostConfigTestCards::~TkyxHostConfigTestCards() {
  Unregister();
  if (FRegistryStarted) KSFiltersRelease();
}

std::string TkyxHostConfigTestCards::InstanceIdGet(uint32_t AIndex) const {
  return "VIRTUAL\\" + Card(AIndex)->NameGet();
}

std::string TkyxHostConfigTestCards::DevicePathGet(uint32_t ACard, uint32_t AFilter) const {
  return Card(ACard)->DevicePathGet(AFilter);
}

TkyxHostConfigTestCards_Configuration TkyxHostConfigTestCards::ConfigurationConnect() const {
  return TkyxHostConfigTestCards_Configuration(Create<TkyxSonyx_MeasurementHostConfiguration>());
}

TkyxSonyx_MeasurementHostDevice* TkyxHostConfigTestCards::DeviceGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard) const {
  TkyxSonyx_MeasurementHostDevice* device = nullptr;
  AConfiguration->DevicesGet()->Find(InstanceIdGet(ACard), device);
  return device;
}

TkyxSonyx_MeasurementHostDeviceInterface* TkyxHostConfigTestCards::InterfaceGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard, uint32_t AFilter) const {
  TkyxSonyx_MeasurementHostDevice* device = DeviceGet(AConfiguration, ACard);
  TkyxSonyx_MeasurementHostDeviceInterface* intf = nullptr;
  if (device != nullptr) device->Interfaces()->Find(DevicePathGet(ACard, AFilter), intf);
  return intf;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxHostConfigTestCards::PinGet(
    TkyxSonyx_MeasurementHostConfiguration* AConfiguration, uint32_t ACard, uint32_t AFilter, uint32_t APin) const {
  TkyxSonyx_MeasurementHostDeviceInterface* intf = InterfaceGet(AConfiguration, ACard, AFilter);
  TkyxSonyx_MeasurementHostDevicePin* pin = nullptr;
  if (intf != nullptr) intf->PinsGet()->ByKSPinIdFind(APin, pin);
  return pin;
}

void TkyxHostConfigTestCards::Unregister() {
  if (!FRegistered) return;
  KsDriverUnregister(FDriver.get());
  FRegistered = false;
}

void TkyxHostConfigTestCards::MainThreadServe() {
  while (CheckSynchronize(0)) {
  }
}

}  // namespace kyx
