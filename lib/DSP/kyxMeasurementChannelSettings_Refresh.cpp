// The configuration's hold on the hardware: the enumeration of the audio
// devices, the refresh that brings the tree in line with it (devices and
// interfaces matched by instance id and device path, new ones made with the
// constructors the storage does not use, vanished ones disconnected and never
// deleted), and the device-change and power notifications that run it again.
//
// A refresh is one batch: the three lists and every device it touches hold
// their notifications back and the endpoint synchronisation waits for the
// batch's end; afterwards only what observers must learn is announced.

#include <algorithm>
#include <exception>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxPropertyChangeNotificationLockList.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SystemInfo.h"

namespace kyx {

// The work lists of one refresh. The snapshots tell afterwards which
// endpoints and controls are new and which endpoints changed their state.
struct TkyxSonyx_MeasurementHostConfiguration::_tHwRefreshWork {
  IRef<IkyxPropertyChangeNotificationsLockList> Locks;
  std::vector<TkyxSonyx_MeasurementHostDevice*> DevicesAdded;
  std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> InterfacesAdded;
  std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> InterfacesReconnected;
  std::vector<std::pair<TkyxSonyx_MeasurementHostEndpoint*, std::string>> Status;
  std::vector<TkyxSonyx_MeasurementHostControl*> Controls;
  // Interfaces of the enumeration that got no pins because their filter was
  // busy or not ready when it was opened: instance id and path.
  std::vector<std::pair<std::string, std::string>> InterfacesDropped;
};

namespace {

template <class T>
bool hwRefresh_Contains(const std::vector<T*>& AList, const T* AItem) {
  return std::find(AList.begin(), AList.end(), AItem) != AList.end();
}

// The endpoint's state as observers see it, compared before and after the
// batch: the three state flags its status text is made from.
std::string hwRefresh_StatusText(const TkyxSonyx_MeasurementHostEndpoint* AEndpoint) {
  std::string text;
  text += AEndpoint->IsPinConnected() ? 'C' : '-';
  text += AEndpoint->IsPinReady() ? 'P' : '-';
  text += AEndpoint->IsReady() ? 'R' : '-';
  return text;
}

int32_t hwRefresh_ConnectedCount(TkyxSonyx_MeasurementHostDevice* ADevice) {
  int32_t count = 0;
  TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = ADevice->Interfaces();
  for (int32_t i = 0; i < interfaces->Count(); ++i) count += interfaces->ItemGet(i)->Connected() ? 1 : 0;
  return count;
}

// Added and removed hardware between the baseline and an enumeration; a
// list without entries counts as none.
void hwRefresh_Differences(const IRef<IkyxSetupDiDeviceList>& ABaseline, const IRef<IkyxSetupDiDeviceList>& ACurrent,
                           IRef<IkyxSetupDiDeviceList>& AAdded, IRef<IkyxSetupDiDeviceList>& ARemoved) {
  AAdded = ACurrent;
  ARemoved = nullptr;
  if (ABaseline) {
    AAdded = ACurrent->Exclude(ABaseline);
    ARemoved = ABaseline->Exclude(ACurrent);
  }
  if (AAdded && AAdded->CountGet() == 0) AAdded = nullptr;
  if (ARemoved && ARemoved->CountGet() == 0) ARemoved = nullptr;
}

// Some of an enumeration's interfaces: the devices of a source list, each
// with the interfaces a selection keeps, in the source's order; a device
// left without interfaces is omitted. The device values are the source's.
// Immutable, as the enumeration is.
using hwRefresh_Keeps = std::function<bool(IkyxSetupDiDevice&, IkyxSetupDiDeviceInterface&)>;

class hwRefresh_SubsetInterfaces : public TInterfacedObject, public IkyxSetupDiDeviceInterfaces {
public:
  explicit hwRefresh_SubsetInterfaces(std::vector<IRef<IkyxSetupDiDeviceInterface>> AItems) : FItems(std::move(AItems)) {}
  int32_t CountGet() override { return static_cast<int32_t>(FItems.size()); }
  IRef<IkyxSetupDiDeviceInterface> ItemGet(int32_t AIndex) override {
    if (AIndex < 0 || AIndex >= CountGet()) throw EArgumentOutOfRangeException("Argument out of range");
    return FItems[static_cast<size_t>(AIndex)];
  }
  bool Contains(const std::string& AInterfacePath) override {
    return std::any_of(FItems.begin(), FItems.end(),
                       [&](const auto& AItem) { return KsDeviceNameSame(AItem->PathGet(), AInterfacePath); });
  }

private:
  std::vector<IRef<IkyxSetupDiDeviceInterface>> FItems;
};

class hwRefresh_SubsetDevice : public TInterfacedObject, public IkyxSetupDiDevice {
public:
  hwRefresh_SubsetDevice(IRef<IkyxSetupDiDevice> ASource, IRef<IkyxSetupDiDeviceInterfaces> AInterfaces)
      : FSource(std::move(ASource)), FInterfaces(std::move(AInterfaces)) {}
  TkyxSetupDiDeviceCapabilities CapabilitiesGet() override { return FSource->CapabilitiesGet(); }
  std::string DescriptionGet() override { return FSource->DescriptionGet(); }
  uint32_t DisplayNumberGet() override { return FSource->DisplayNumberGet(); }
  TkyxSetupDiDriverInfo DriverInfoGet() override { return FSource->DriverInfoGet(); }
  std::string FriendlyNameGet() override { return FSource->FriendlyNameGet(); }
  std::string InstanceIdGet() override { return FSource->InstanceIdGet(); }
  IRef<IkyxSetupDiDeviceInterfaces> InterfacesGet() override { return FInterfaces; }
  std::string LocationInfoGet() override { return FSource->LocationInfoGet(); }
  std::string ManufacturerGet() override { return FSource->ManufacturerGet(); }
  const TkyxSetupDiDeviceProperties& PropertiesGet() override { return FSource->PropertiesGet(); }

private:
  IRef<IkyxSetupDiDevice> FSource;
  IRef<IkyxSetupDiDeviceInterfaces> FInterfaces;
};

class hwRefresh_SubsetList : public TInterfacedObject, public IkyxSetupDiDeviceList {
public:
  hwRefresh_SubsetList(IkyxSetupDiDeviceList& ASource, const hwRefresh_Keeps& AKeeps) {
    for (int32_t d = 0; d < ASource.CountGet(); ++d) {
      IRef<IkyxSetupDiDevice> device = ASource.ItemGet(d);
      IRef<IkyxSetupDiDeviceInterfaces> interfaces = device->InterfacesGet();
      std::vector<IRef<IkyxSetupDiDeviceInterface>> kept;
      for (int32_t i = 0; i < interfaces->CountGet(); ++i) {
        IRef<IkyxSetupDiDeviceInterface> item = interfaces->ItemGet(i);
        if (AKeeps(*device, *item)) kept.push_back(item);
      }
      if (kept.empty()) continue;
      FItems.push_back(MakeRef<hwRefresh_SubsetDevice>(
          device, IRef<IkyxSetupDiDeviceInterfaces>(MakeRef<hwRefresh_SubsetInterfaces>(std::move(kept)).get())));
    }
  }
  int32_t CountGet() override { return static_cast<int32_t>(FItems.size()); }
  IRef<IkyxSetupDiDevice> ItemGet(int32_t AIndex) override {
    if (AIndex < 0 || AIndex >= CountGet()) throw EArgumentOutOfRangeException("Argument out of range");
    return IRef<IkyxSetupDiDevice>(FItems[static_cast<size_t>(AIndex)].get());
  }
  bool Contains(const std::string& AInstanceId) override {
    IRef<IkyxSetupDiDevice> device;
    return Find(AInstanceId, device);
  }
  bool ContainsInterface(const std::string& AInterfacePath) override {
    return std::any_of(FItems.begin(), FItems.end(),
                       [&](const auto& ADevice) { return ADevice->InterfacesGet()->Contains(AInterfacePath); });
  }
  // As the enumeration's own: the interfaces whose paths the same device of
  // ADevices lacks, all of them when ADevices lacks the device.
  IRef<IkyxSetupDiDeviceList> Exclude(const IRef<IkyxSetupDiDeviceList>& ADevices) override {
    KYX_ASSERT(ADevices);
    IRef<IkyxSetupDiDeviceList> self(static_cast<IkyxSetupDiDeviceList*>(this));
    if (CountGet() == 0 || ADevices->CountGet() == 0) return self;
    if (ADevices == self) return IRef<IkyxSetupDiDeviceList>(MakeRef<TkyxSetupDiDeviceList>().get());
    return IRef<IkyxSetupDiDeviceList>(
        MakeRef<hwRefresh_SubsetList>(*this, [&](IkyxSetupDiDevice& ADevice, IkyxSetupDiDeviceInterface& AItem) {
          IRef<IkyxSetupDiDevice> other;
          return !ADevices->Find(ADevice.InstanceIdGet(), other) || !other->InterfacesGet()->Contains(AItem.PathGet());
        }).get());
  }
  bool Find(const std::string& AInstanceId, IRef<IkyxSetupDiDevice>& ADevice) override {
    ADevice = nullptr;
    for (const auto& device : FItems)
      if (KsDeviceNameSame(device->InstanceIdGet(), AInstanceId)) {
        ADevice = IRef<IkyxSetupDiDevice>(device.get());
        return true;
      }
    return false;
  }

private:
  std::vector<IRef<hwRefresh_SubsetDevice>> FItems;
};

// Whether an interface that got no pins did so because its filter was busy
// or not ready yet, so that it may open later without any further hardware
// change. A filter that opened and told no pin count was not. The reads the
// interface made since have replaced the open's error, so a filter that did
// not open is asked once more.
bool hwRefresh_IsBusy(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  IRef<IkyxKSFilter> filter = AInterface->_KSFilterGet();
  if (filter && filter->IsValidCheck()) return false;
  IRef<IkyxKSFilter> again = KSFilterByDevicePathGet(AInterface->DevicePath());
  if (!again) return false;
  if (again->IsValidCheck()) return true;
  const uint32_t code = again->LastOSErrorCodeGet();
  return code == ERROR_BUSY || code == ERROR_NOT_READY;
}

// The baseline after a refresh: the enumeration without the interfaces that
// were busy, so that the next refresh tries them again and picks them up once
// they open. Interfaces that failed otherwise stay in it: they are tried
// again only when the hardware changes.
IRef<IkyxSetupDiDeviceList> hwRefresh_Baseline(const IRef<IkyxSetupDiDeviceList>& ACurrent,
                                               const std::vector<std::pair<std::string, std::string>>& ADropped) {
  if (ADropped.empty()) return ACurrent;
  return IRef<IkyxSetupDiDeviceList>(
      MakeRef<hwRefresh_SubsetList>(*ACurrent, [&](IkyxSetupDiDevice& ADevice, IkyxSetupDiDeviceInterface& AItem) {
        return std::none_of(ADropped.begin(), ADropped.end(), [&](const auto& AEntry) {
          return KsDeviceNameSame(AEntry.first, ADevice.InstanceIdGet()) && KsDeviceNameSame(AEntry.second, AItem.PathGet());
        });
      }).get());
}

// Keeps the first failure of several steps that must all run.
void hwRefresh_Keep(std::exception_ptr& AFailure) {
  if (!AFailure) AFailure = std::current_exception();
}

}  // namespace

IRef<IkyxSetupDiDeviceList> TkyxSonyx_MeasurementHostConfiguration::DeviceInfosLoad() {
  if (FDeviceInfosLoad_Cache) return FDeviceInfosLoad_Cache;
  std::vector<TGUID> categories{KSCATEGORY_AUDIO};
  if (FPresentationOptions != nullptr && FPresentationOptions->IncludeSysAudioDevice())
    categories.push_back(KSCATEGORY_AUDIO_DEVICE);
  FDeviceInfosLoad_Cache =
      TkyxSetupDiDeviceList::CoCreate(categories, {KSCATEGORY_CAPTURE, KSCATEGORY_RENDER, KSCATEGORY_TOPOLOGY});
  return FDeviceInfosLoad_Cache;
}

bool TkyxSonyx_MeasurementHostConfiguration::HwRefresh() {
  std::exception_ptr failure;
  try {
    IRef<IkyxSetupDiDeviceList> current = DeviceInfosLoad();
    IRef<IkyxSetupDiDeviceList> added;
    IRef<IkyxSetupDiDeviceList> removed;
    hwRefresh_Differences(FDevicesCached, current, added, removed);
    if (added || removed) {
      _tHwRefreshWork work;
      work.Locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
      work.Locks->AddLockObj(ControlsGet());
      work.Locks->AddLockObj(EndpointsGet());
      work.Locks->AddLockObj(DevicesGet());
      EndpointsLock();
      try {
        TkyxSonyx_MeasurementHostEndpoints* endpoints = EndpointsGet();
        for (int32_t i = 0; i < endpoints->Count(); ++i) {
          TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
          work.Status.emplace_back(endpoint, hwRefresh_StatusText(endpoint));
        }
        TkyxSonyx_MeasurementHostControls* controls = ControlsGet();
        for (int32_t i = 0; i < controls->Count(); ++i) work.Controls.push_back(controls->ItemGet(i));
        DevicesUpdate(work, added.get(), removed.get());
      } catch (...) {
        hwRefresh_Keep(failure);
      }

      // The batch closes whatever happened; the synchronisation asked for by
      // the changes runs in the unlock, while the lists still hold back.
      try {
        FDevicesCached = hwRefresh_Baseline(current, work.InterfacesDropped);
      } catch (...) {
        FDevicesCached = current;
        hwRefresh_Keep(failure);
      }
      try {
        EndpointsUnlock();
      } catch (...) {
        hwRefresh_Keep(failure);
      }
      work.Locks->ReleaseAll();

      try {
        LinkedInterfacesRefresh(work);
      } catch (...) {
        hwRefresh_Keep(failure);
      }
      bool interfacesAnnounced = false;
      try {
        DevicesAddedAnnounce(&work.DevicesAdded);
        InterfacesAddedAnnounce(&work.InterfacesAdded);
        interfacesAnnounced = true;
      } catch (...) {
        hwRefresh_Keep(failure);
      }
      TkyxSonyx_MeasurementHostEndpoints* endpoints = EndpointsGet();
      for (int32_t i = 0; i < endpoints->Count(); ++i) {
        TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
        try {
          const auto before = std::find_if(work.Status.begin(), work.Status.end(),
                                           [&](const auto& AEntry) { return AEntry.first == endpoint; });
          // The synchronisation's own "ItemAdded" was held back with the
          // list; without it the list would never relay the endpoint's
          // changes. This holds as well when the list was empty before.
          if (before == work.Status.end()) {
            endpoints->PropertyChanged(endpoint, "ItemAdded");
            continue;
          }
          endpoint->SoftwarePinCheckRefresh();
          if (hwRefresh_StatusText(endpoint) == before->second) continue;
          endpoints->PropertiesChanged(endpoint, {"IsPinConnected", "IsPinReady", "IsReady", "Status"});
        } catch (const std::exception& e) {
          ApplicationExceptionHandlerGet()->HandleException(e);
        }
      }
      try {
        // The controls of the interfaces added to devices already in the tree
        // were announced with their interfaces; each new control is told once.
        for (TkyxSonyx_MeasurementHostDeviceInterface* intf : work.InterfacesAdded) {
          if (!interfacesAnnounced) break;
          TkyxSonyx_MeasurementHostDeviceInterfaceControls* own = intf->ControlsGet();
          for (int32_t i = 0; i < own->Count(); ++i) work.Controls.push_back(own->ItemGet(i));
        }
        TkyxSonyx_MeasurementHostControls* controls = ControlsGet();
        for (int32_t i = 0; i < controls->Count(); ++i) {
          TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
          if (!hwRefresh_Contains(work.Controls, control)) controls->PropertyChanged(control, "ItemAdded");
        }
      } catch (...) {
        hwRefresh_Keep(failure);
      }
    }
  } catch (...) {
    hwRefresh_Keep(failure);
  }

  if (!FDeviceNotification)
    FDeviceNotification = DeviceNotificationObserverAdd(
        TkyxDeviceNotificationHandleProc::Of(this, &TkyxSonyx_MeasurementHostConfiguration::DeviceNotificationHandle),
        DeviceInterfaceFilterCreate(TGUID{}, ""));
  SystemIdSet(GetComputerName());
  if (failure) std::rethrow_exception(failure);
  return true;
}

void TkyxSonyx_MeasurementHostConfiguration::DevicesUpdate(_tHwRefreshWork& AWork, IkyxSetupDiDeviceList* AAdded,
                                                           IkyxSetupDiDeviceList* ARemoved) {
  TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
  if (ARemoved != nullptr) {
    for (int32_t r = 0; r < ARemoved->CountGet(); ++r) {
      IRef<IkyxSetupDiDevice> gone = ARemoved->ItemGet(r);
      TkyxSonyx_MeasurementHostDevice* device = nullptr;
      if (!devices->Find(gone->InstanceIdGet(), device)) continue;
      AWork.Locks->AddLockObj(device);
      AWork.Locks->AddLockObj(device->Interfaces());
      std::exception_ptr failure;
      try {
        std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> interfaces;
        IRef<IkyxSetupDiDeviceInterfaces> goneInterfaces = gone->InterfacesGet();
        for (int32_t i = 0; i < goneInterfaces->CountGet(); ++i) {
          TkyxSonyx_MeasurementHostDeviceInterface* intf = nullptr;
          if (device->Interfaces()->Find(goneInterfaces->ItemGet(i)->PathGet(), intf)) interfaces.push_back(intf);
        }
        // Every endpoint lets go of its pin before any interface closes its filter.
        for (TkyxSonyx_MeasurementHostDeviceInterface* intf : interfaces) EndpointsIODisable(intf);
        for (TkyxSonyx_MeasurementHostDeviceInterface* intf : interfaces) intf->ConnectedUpdate(false);
      } catch (...) {
        failure = std::current_exception();
      }
      if (hwRefresh_ConnectedCount(device) == 0) device->ConnectedUpdate(false);
      if (failure) std::rethrow_exception(failure);
    }
  }

  if (AAdded == nullptr) return;
  for (int32_t a = 0; a < AAdded->CountGet(); ++a) {
    IRef<IkyxSetupDiDevice> found = AAdded->ItemGet(a);
    int32_t connectedCount = 0;
    bool lockedHere = false;
    TkyxSonyx_MeasurementHostDevice* device = nullptr;
    const bool isNew = !devices->Find(found->InstanceIdGet(), device);
    if (isNew) {
      const TkyxSetupDiDriverInfo driver = found->DriverInfoGet();
      device = Create<TkyxSonyx_MeasurementHostDevice>(
          found->FriendlyNameGet(), found->InstanceIdGet(), found->DescriptionGet(), found->LocationInfoGet(),
          found->ManufacturerGet(), found->CapabilitiesGet(), driver.Description, driver.Version,
          found->DisplayNumberGet());
    }
    std::exception_ptr failure;
    try {
      // A device that is also in the removed list was locked there already.
      if (ARemoved == nullptr || !ARemoved->Contains(found->InstanceIdGet())) {
        AWork.Locks->AddLockObj(device);
        AWork.Locks->AddLockObj(device->Interfaces());
        lockedHere = true;
      }
      IRef<IkyxSetupDiDeviceInterfaces> interfaces = found->InterfacesGet();
      for (int32_t i = 0; i < interfaces->CountGet(); ++i) {
        IRef<IkyxSetupDiDeviceInterface> entry = interfaces->ItemGet(i);
        TkyxSonyx_MeasurementHostDeviceInterface* intf = nullptr;
        if (!device->Interfaces()->Find(entry->PathGet(), intf))
          intf = Create<TkyxSonyx_MeasurementHostDeviceInterface>(entry->FriendlyNameGet(), entry->PathGet());
        if (intf->Device() == nullptr) {
          try {
            InterfacePinsCreate(intf);
          } catch (...) {
            delete intf;
            throw;
          }
          // A filter that cannot be opened or tells no pin count gives no
          // interface at all.
          if (intf->PinsGet()->Count() == 0) {
            // One that was busy is tried again by the next refresh.
            if (hwRefresh_IsBusy(intf))
              AWork.InterfacesDropped.emplace_back(found->InstanceIdGet(), entry->PathGet());
            delete intf;
            continue;
          }
          device->Interfaces()->Add(intf);
        } else if (!intf->Connected()) {
          intf->ConnectedUpdate(true);
          AWork.InterfacesReconnected.push_back(intf);
        }
        if (intf->Device() == nullptr) {
          // The list's own announcement was held back by the lock; the
          // device's handler attaches the interface as it would have.
          if (!hwRefresh_Contains(AWork.DevicesAdded, device)) AWork.InterfacesAdded.push_back(intf);
          device->InterfacesChangeNotify(device->Interfaces(), device, intf, "ItemAdded");
        }
      }
      connectedCount = hwRefresh_ConnectedCount(device);
    } catch (...) {
      failure = std::current_exception();
    }
    const bool empty = device->Interfaces()->Count() == 0;
    if (empty && lockedHere) {
      AWork.Locks->ReleaseLockObj(device->Interfaces());
      AWork.Locks->ReleaseLockObj(device);
      lockedHere = false;
    }
    if (empty) {
      // A device in the tree that kept no interface leaves the list with it.
      std::erase(AWork.DevicesAdded, device);
      delete device;
    } else {
      try {
        if (devices->IndexOf(device) < 0) {
          AWork.DevicesAdded.push_back(device);
          devices->Add(device);
          TkyxSonyx_MeasurementHostDeviceInterfaces* own = device->Interfaces();
          std::erase_if(AWork.InterfacesAdded, [own](TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
            return own->IndexOf(AInterface) >= 0;
          });
          DevicesChanged(devices, this, device, "ItemAdded");
        }
        if (!device->Connected() && connectedCount > 0) {
          // The reconnection reaches the device's observers.
          if (lockedHere) AWork.Locks->ReleaseLockObj(device);
          device->ConnectedUpdate(true);
        }
      } catch (...) {
        if (isNew) {
          std::erase(AWork.DevicesAdded, device);
          delete device;
        }
        throw;
      }
    }
    if (failure) std::rethrow_exception(failure);
  }
}

void TkyxSonyx_MeasurementHostConfiguration::InterfacePinsCreate(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  IRef<IkyxKSFilter> filter = AInterface->_KSFilterGet();
  if (!filter) filter = KSFilterByDevicePathGet(AInterface->DevicePath());
  if (!filter || !filter->IsValidCheck()) return;
  const uint32_t count = filter->PinCountGet();
  if (count == 0xFFFFFFFFu) return;
  for (uint32_t id = 0; id < count; ++id) {
    auto* pin = Create<TkyxSonyx_MeasurementHostDevicePin>(filter->PinGet(id));
    try {
      AInterface->PinsGet()->Add(pin);
    } catch (...) {
      delete pin;
      throw;
    }
  }
}

void TkyxSonyx_MeasurementHostConfiguration::LinkedInterfacesRefresh(_tHwRefreshWork& AWork) {
  std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> toRefresh;
  const auto collect = [&](TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
    TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = AInterface->PinsExisting();
    if (pins == nullptr) return;
    for (int32_t p = 0; p < pins->Count(); ++p) {
      TkyxSonyx_MeasurementHostDevicePhysicalConnections* links = pins->ItemGet(p)->PhysicalConnectionsExisting();
      if (links == nullptr) continue;
      for (int32_t l = 0; l < links->Count(); ++l) {
        TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = links->ItemGet(l);
        if (!link->ActiveGet()) continue;
        // A link to hardware that is not present (its other end unplugged or
        // never enumerated) has nothing to refresh.
        TkyxSonyx_MeasurementHostDevicePin* other = link->LinkPinFind();
        TkyxSonyx_MeasurementHostDeviceInterface* intf = other != nullptr ? other->InterfaceGet() : nullptr;
        if (intf == nullptr || hwRefresh_Contains(toRefresh, intf) || hwRefresh_Contains(AWork.InterfacesAdded, intf) ||
            hwRefresh_Contains(AWork.InterfacesReconnected, intf))
          continue;
        toRefresh.push_back(intf);
      }
    }
  };
  for (TkyxSonyx_MeasurementHostDeviceInterface* intf : AWork.InterfacesAdded) collect(intf);
  for (TkyxSonyx_MeasurementHostDeviceInterface* intf : AWork.InterfacesReconnected) collect(intf);
  for (TkyxSonyx_MeasurementHostDeviceInterface* intf : toRefresh) intf->Refresh();
}


void TkyxSonyx_MeasurementHostConfiguration::DeviceNotificationHandle(TkyxDeviceNotificationCode ACode,
                                                                      TkyxDeviceNotificationProcessingAction AAction) {
  if (!FDeviceNotification) return;
  if (ACode == CkyxDeviceNotificationCode_Suspend) {
    // Everything goes to sleep disconnected; the next refresh treats every
    // device present then as added and finds the stored ones again.
    if (AAction == kyxdnpaBegin) {
      EndpointsLock();
    } else if (AAction == kyxdnpaExecute) {
      TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
      for (int32_t i = 0; i < devices->Count(); ++i) devices->ItemGet(i)->ConnectedUpdate(false);
    } else {
      // The baseline goes first: a synchronisation that fails in the unlock
      // must not leave the resume without differences to find.
      FDevicesCached = nullptr;
      EndpointsUnlock();
    }
    return;
  }
  const bool resume = ACode == CkyxDeviceNotificationCode_Resume;
  // One enumeration per event: arrivals and removals compare against the
  // enumeration cached already.
  if ((resume || ACode == kyxdncDevNodes_Changed) && AAction == kyxdnpaBegin) FDeviceInfosLoad_Cache = nullptr;
  if (!resume && ACode != kyxdncDeviceArrival && ACode != kyxdncDeviceRemoveComplete && ACode != kyxdncDevNodes_Changed)
    return;
  IRef<IkyxSetupDiDeviceList> added;
  IRef<IkyxSetupDiDeviceList> removed;
  hwRefresh_Differences(FDevicesCached, DeviceInfosLoad(), added, removed);
  if (AAction == kyxdnpaExecute) return;

  if (AAction == kyxdnpaBegin) {
    if (!removed) return;
    KYX_ASSERT(!FDeviceNotificationHandle_RemovalPending);
    FDeviceNotificationHandle_RemovalPending = true;
    EndpointsLock();
    TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
    for (int32_t r = 0; r < removed->CountGet(); ++r) {
      IRef<IkyxSetupDiDevice> gone = removed->ItemGet(r);
      TkyxSonyx_MeasurementHostDevice* device = nullptr;
      if (!devices->Find(gone->InstanceIdGet(), device)) continue;
      std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> interfaces;
      IRef<IkyxSetupDiDeviceInterfaces> goneInterfaces = gone->InterfacesGet();
      for (int32_t i = 0; i < goneInterfaces->CountGet(); ++i) {
        TkyxSonyx_MeasurementHostDeviceInterface* intf = nullptr;
        if (device->Interfaces()->Find(goneInterfaces->ItemGet(i)->PathGet(), intf)) interfaces.push_back(intf);
      }
      for (TkyxSonyx_MeasurementHostDeviceInterface* intf : interfaces) intf->RemovalPending();
      for (TkyxSonyx_MeasurementHostDeviceInterface* intf : interfaces) EndpointsIODisable(intf);
      for (TkyxSonyx_MeasurementHostDeviceInterface* intf : interfaces) intf->ConnectedUpdate(false);
      if (hwRefresh_ConnectedCount(device) == 0 && device->Connected()) device->ConnectedUpdate(false);
    }
    return;
  }

  // End: the removal's endpoint lock goes even when the refresh fails, or
  // the endpoints would never be synchronised again.
  std::exception_ptr failure;
  if (added) {
    try {
      HwRefresh();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (FDeviceNotificationHandle_RemovalPending) {
    FDeviceNotificationHandle_RemovalPending = false;
    try {
      if (!added) FDevicesCached = DeviceInfosLoad();
    } catch (...) {
      hwRefresh_Keep(failure);
    }
    EndpointsUnlock();
  }
  if (failure) std::rethrow_exception(failure);
}

void TkyxSonyx_MeasurementHostConfiguration::DeviceNodesChangedHandle() {
  DeviceNotificationsDeliveryRun([this] {
    for (TkyxDeviceNotificationProcessingAction action : {kyxdnpaBegin, kyxdnpaExecute, kyxdnpaEnd})
      DeviceNotificationHandle(kyxdncDevNodes_Changed, action);
  });
}

void TkyxSonyx_MeasurementHostConfiguration::PresentationOptionsChanged(TObject*, TObject*, TObject* AInitiator,
                                                                        const std::string& APropertyName) {
  // The enumeration is redone with or without the system audio device's
  // category, as if the device nodes had changed.
  if (AInitiator == FPresentationOptions && FIsHwConnected &&
      PropertyChangeNameCheck("IncludeSysAudioDevice", APropertyName)) {
    DeviceNodesChangedHandle();
  }
  PropertyChanged(AInitiator, APropertyName);
}

}  // namespace kyx
