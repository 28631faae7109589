#pragma once
// Host-configuration trees for the device and interface tests, made on the
// linked virtual test cards the way the hardware refresh makes them: a device
// from the device list's data, an interface from its device path, pins from
// its filter's pins. Every test gets cards of its own name, so that the
// process-wide filter registry never hands one test a filter of another.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/ksFilter.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"

namespace kyx {

// Records the names the watched objects announce, in order; it stops
// watching when it goes or the object does.
class hcDevTree_Announcements : public TObject {
public:
  ~hcDevTree_Announcements() override {
    for (TkyxPersistent* object : FWatched) {
      object->PropertyChangeNotificationRemove(this);
      object->FreeNotificationRemove(this);
    }
  }
  void Watch(TkyxPersistent* AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &hcDevTree_Announcements::Changed));
    AObject->FreeNotificationForce(TNotifyEvent::Of(this, &hcDevTree_Announcements::Freed));
    FWatched.push_back(AObject);
  }
  void Freed(TObject* ASender) {
    for (auto it = FWatched.begin(); it != FWatched.end(); ++it)
      if (*it == ASender) {
        FWatched.erase(it);
        return;
      }
  }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    Names.push_back(AName);
    Initiators.push_back(AInitiator);
  }
  int32_t CountOf(const std::string& AName) const {
    int32_t n = 0;
    for (const std::string& name : Names) n += name == AName ? 1 : 0;
    return n;
  }
  std::vector<std::string> Names;
  std::vector<TObject*> Initiators;

private:
  std::vector<TkyxPersistent*> FWatched;
};

class hcDevTree_Cards : public ::testing::Test {
protected:
  void SetUp() override {
    // The process-wide filter registry, which the program's start-up makes.
    KSFiltersCreate();
    static int counter = 0;
    FPrefix = "hctree" + std::to_string(++counter) + "_";
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    for (TkyxVirtualCardDescription& card : kyxVirtualCard_HostTestDescriptions(2, FPrefix)) {
      // A component name of its own per card: the GUID-name table keeps what
      // it once read for a GUID, so tests that teach it a name must not
      // share the GUID with tests that asked before.
      KSCOMPONENTID& component = card.Filters[CkyxHostTestCard_WaveFilter].ComponentId;
      component.Name.D1 = 0x10000u + static_cast<uint32_t>(counter) * 2u + static_cast<uint32_t>(FCards.size());
      FComponentNames.push_back(component.Name);
      FCards.push_back(FDriver->CardAdd(std::move(card)));
    }
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  }
  void TearDown() override {
    FOwned.clear();
    KsDriverUnregister(FDriver.get());
  }

  std::string Path(uint32_t ACard, uint32_t AFilter) const { return FCards[ACard]->DevicePathGet(AFilter); }
  std::string KernelLink(uint32_t ACard, uint32_t AFilter) const {
    return kyxVirtualCard_SymbolicLink(FCards[ACard]->NameGet(), AFilter, FCards[ACard]->FilterGet(AFilter));
  }

  // The device list's entry of card ACard.
  IRef<IkyxSetupDiDevice> Enumerated(uint32_t ACard) {
    IRef<IkyxSetupDiDeviceList> list = TkyxSetupDiDeviceList::CoCreate(
        {KSCATEGORY_AUDIO}, {KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY});
    for (int32_t i = 0; i < list->CountGet(); ++i) {
      IRef<IkyxSetupDiDevice> device = list->ItemGet(i);
      if (device->InstanceIdGet().find(FCards[ACard]->NameGet()) != std::string::npos) return device;
    }
    ADD_FAILURE() << "card " << ACard << " is not listed";
    return {};
  }

  // An interface from its device path, with the pins of its filter when it
  // opens and tells its pin count.
  static TkyxSonyx_MeasurementHostDeviceInterface* InterfaceCreate(const std::string& AFriendlyName,
                                                                   const std::string& APath) {
    auto* itf = Create<TkyxSonyx_MeasurementHostDeviceInterface>(AFriendlyName, APath);
    IRef<IkyxKSFilter> filter = itf->_KSFilterGet();
    if (filter && filter->IsValidCheck()) {
      const uint32_t count = filter->PinCountGet();
      if (count != 0xFFFFFFFFu)
        for (uint32_t i = 0; i < count; ++i)
          itf->PinsGet()->Add(Create<TkyxSonyx_MeasurementHostDevicePin>(filter->PinGet(i)));
    }
    return itf;
  }

  // Card ACard as a connected device with its four interfaces, owned by the fixture.
  TkyxSonyx_MeasurementHostDevice* DeviceCreate(uint32_t ACard) {
    IRef<IkyxSetupDiDevice> info = Enumerated(ACard);
    if (!info) return nullptr;
    const TkyxSetupDiDriverInfo driver = info->DriverInfoGet();
    auto* device = Create<TkyxSonyx_MeasurementHostDevice>(
        info->FriendlyNameGet(), info->InstanceIdGet(), info->DescriptionGet(), info->LocationInfoGet(),
        info->ManufacturerGet(), info->CapabilitiesGet(), driver.Description, driver.Version,
        info->DisplayNumberGet());
    Own(device);
    IRef<IkyxSetupDiDeviceInterfaces> interfaces = info->InterfacesGet();
    for (int32_t i = 0; i < interfaces->CountGet(); ++i) {
      IRef<IkyxSetupDiDeviceInterface> entry = interfaces->ItemGet(i);
      device->Interfaces()->Add(InterfaceCreate(entry->FriendlyNameGet(), entry->PathGet()));
    }
    return device;
  }

  // The interface of filter AFilter of the device.
  TkyxSonyx_MeasurementHostDeviceInterface* InterfaceOf(TkyxSonyx_MeasurementHostDevice* ADevice, uint32_t ACard,
                                                        uint32_t AFilter) {
    TkyxSonyx_MeasurementHostDeviceInterface* itf = nullptr;
    EXPECT_TRUE(ADevice->Interfaces()->Find(Path(ACard, AFilter), itf)) << Path(ACard, AFilter);
    return itf;
  }

  template <class T>
  T* Own(T* AObject) {
    FOwned.emplace_back(AObject);
    return AObject;
  }

  std::string FPrefix;
  IRef<TkyxVirtualCardDriver> FDriver;
  std::vector<IRef<TkyxVirtualCard>> FCards;
  // The component name GUID of each card's wave filter.
  std::vector<TGUID> FComponentNames;
  // Freed in reverse order of making, before the driver goes.
  struct hcDevTree_Owned {
    explicit hcDevTree_Owned(TObject* AObject) : Object(AObject) {}
    hcDevTree_Owned(hcDevTree_Owned&& AOther) noexcept : Object(AOther.Object) { AOther.Object = nullptr; }
    hcDevTree_Owned& operator=(hcDevTree_Owned&&) = delete;
    ~hcDevTree_Owned() { delete Object; }
    TObject* Object;
  };
  struct hcDevTree_OwnedList {
    std::vector<hcDevTree_Owned> Items;
    void emplace_back(TObject* AObject) { Items.emplace_back(AObject); }
    void clear() {
      while (!Items.empty()) Items.pop_back();
    }
    ~hcDevTree_OwnedList() { clear(); }
  } FOwned;
};

}  // namespace kyx
