/*
 * Holds the description of a measurement host: its devices, the endpoints derived from them, the
 * gathered controls and the graph used to trace pins. Device changes arrive at DevicesChanged,
 * which attaches or detaches the device and asks for the endpoints to be synchronised. A nesting
 * lock with a request counter folds many such requests into one pass, so each lock needs its
 * unlock on failure paths too. Merge, copying and loading work inside that lock. One shared
 * instance is guarded by a separate recursive mutex and freed by the module's finalisation.
 */
#include "lib/DSP/kyxMeasurementChannelSettings.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <mutex>
#include <string>
#include <vector>

#include "lib/Common/kyxPropertyChangeNotificationLockList.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Storage.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Prompt.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationPresentationOptions) {
  using T = TkyxSonyx_MeasurementHostConfigurationPresentationOptions;
  // DefaultsApply sets these same two values, true here and false below; a change to a default has
  // to be made in both places.
  b.Prop("DevicesDisconnectedHide", &T::DevicesDisconnectedHide, &T::DevicesDisconnectedHideSet).Default(true);
  b.Prop("IncludeSysAudioDevice", &T::IncludeSysAudioDevice, &T::IncludeSysAudioDeviceSet).Default(false);
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfiguration) {
  using T = TkyxSonyx_MeasurementHostConfiguration;
  b.Prop("Devices", &T::DevicesGet);
  b.Prop("Endpoints", &T::EndpointsGet);
  b.Prop("PresentationOptions", &T::PresentationOptions);
  b.Prop("SystemId", &T::SystemId, &T::SystemIdSet);
}

namespace {

// The process-wide instance. It is made on first use and freed only by the
// module's finalisation, which clears the link first.
TkyxSonyx_MeasurementHostConfiguration* GkyxMeasurementChannelSettings_Local = nullptr;

// A function-local static is built on first use, so the order of static initialisation does not
// matter. The mutex is recursive because Local holds it while it creates the instance, and code
// run by that creation on the same thread may take it again through Local, IsLocal or the
// destructor.
std::recursive_mutex& hcRoot_LocalLock() {
  static std::recursive_mutex lock;
  return lock;
}

void hcRoot_Finalize() {
  TkyxSonyx_MeasurementHostConfiguration* local = nullptr;
  {
    // The guard covers just the swap of the pointer. The deletion comes after it, because
    // BeforeDestruction asserts that the object is no longer the linked one. If the instance was
    // not made, the delete acts on a null pointer and does nothing.
    std::lock_guard<std::recursive_mutex> guard(hcRoot_LocalLock());
    local = GkyxMeasurementChannelSettings_Local;
    GkyxMeasurementChannelSettings_Local = nullptr;
  }
  delete local;
  kyxMeasurementChannelSettings_TextsClear();
}

// A plain range test accepts the ASCII digits alone and copes with a negative char from a
// non-ASCII path, which std::isdigit may not be given.
bool hcRoot_IsDigit(char AChar) { return AChar >= '0' && AChar <= '9'; }

// Keeps the first failure of several steps that must all run.
void hcRoot_Keep(std::exception_ptr& AFailure) {
  // Must run inside a catch handler, since std::current_exception yields null elsewhere. A failure
  // already stored stays, so later ones are dropped.
  if (!AFailure) AFailure = std::current_exception();
}

}  // namespace

// --- TkyxSonyx_MeasurementHostConfigurationPresentationOptions -----------------------------------

void TkyxSonyx_MeasurementHostConfigurationPresentationOptions::DevicesDisconnectedHideSet(bool AValue) {
  PropertyUpdate("DevicesDisconnectedHide", FDevicesDisconnectedHide, AValue);
}

void TkyxSonyx_MeasurementHostConfigurationPresentationOptions::IncludeSysAudioDeviceSet(bool AValue) {
  PropertyUpdate("IncludeSysAudioDevice", FIncludeSysAudioDevice, AValue);
}

void TkyxSonyx_MeasurementHostConfigurationPresentationOptions::DefaultsApply() {
  inherited::DefaultsApply();
  DevicesDisconnectedHideSet(true);
  IncludeSysAudioDeviceSet(false);
}

void TkyxSonyx_MeasurementHostConfigurationPresentationOptions::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  // The cast gives null for a destination of another class and for a null pointer, and both end in
  // EInvalidCast. The values then go through the setters, so they take the same PropertyUpdate
  // path as any other change of the destination.
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationPresentationOptions*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->DevicesDisconnectedHideSet(FDevicesDisconnectedHide);
  dest->IncludeSysAudioDeviceSet(FIncludeSysAudioDevice);
}

bool TkyxSonyx_MeasurementHostConfigurationPresentationOptions::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  // The cast is unchecked: the caller must pass an item of this very class.
  auto* other = static_cast<TkyxSonyx_MeasurementHostConfigurationPresentationOptions*>(AItem);
  return FDevicesDisconnectedHide == other->FDevicesDisconnectedHide &&
         FIncludeSysAudioDevice == other->FIncludeSysAudioDevice;
}

// --- Construction and lifetime ----------------------------------------------------------------------

TkyxSonyx_MeasurementHostConfiguration::TkyxSonyx_MeasurementHostConfiguration() = default;

TkyxSonyx_MeasurementHostConfiguration::~TkyxSonyx_MeasurementHostConfiguration() {
  // The subscriptions go first, so that items leaving the lists during their destruction do not
  // call back into a configuration that is already partly torn down.
  if (FDevices != nullptr) FDevices->PropertyChangeNotificationRemove(this);
  if (FEndpoints != nullptr) FEndpoints->PropertyChangeNotificationRemove(this);
  // Endpoints first: they let go of their pins while the pins still exist.
  delete FEndpoints;
  FEndpoints = nullptr;
  // This list refers to controls that the interfaces own, so it goes before FDevices, whose
  // deletion takes those interfaces with it.
  delete FControls;
  FControls = nullptr;
  delete FNetwork;
  FNetwork = nullptr;
  delete FDevices;
  FDevices = nullptr;
  delete FPresentationOptions;
  FPresentationOptions = nullptr;
  std::lock_guard<std::recursive_mutex> guard(hcRoot_LocalLock());
  if (GkyxMeasurementChannelSettings_Local == this) GkyxMeasurementChannelSettings_Local = nullptr;
}

void TkyxSonyx_MeasurementHostConfiguration::AfterConstruction() {
  // The options exist from here on, unlike the lists, which wait until they are asked for.
  // AssignToInternal and Merge rely on this and use FPresentationOptions without a null test.
  FPresentationOptions = Create<TkyxSonyx_MeasurementHostConfigurationPresentationOptions>();
  FPresentationOptions->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(
      this, &TkyxSonyx_MeasurementHostConfiguration::PresentationOptionsChanged));
  inherited::AfterConstruction();
}

void TkyxSonyx_MeasurementHostConfiguration::BeforeDestruction() {
  // Everyone holds Local without counting: only the finalisation, which
  // clears the link first, may free it.
  KYX_ASSERT(!IsLocal(this));
  if (FIsHwConnected) {
    // A configuration that goes needs no graph or endpoints any more: the
    // requests of the disconnection are dropped before the lock is released.
    EndpointsLock();
    try {
      DisconnectFromHw();
    } catch (...) {
      FEndpointsSynchronizeRequestCount = 0;
      EndpointsUnlock();
      throw;
    }
    // With the counter at zero, EndpointsUnlock finds nothing pending, so it neither synchronises
    // nor announces. The failure path above clears it for the same reason.
    FEndpointsSynchronizeRequestCount = 0;
    EndpointsUnlock();
  }
  inherited::BeforeDestruction();
}

TkyxSonyx_MeasurementHostConfiguration* TkyxSonyx_MeasurementHostConfiguration::Local() {
  // Held across both test and creation, so two threads that arrive together cannot each make an
  // instance.
  std::lock_guard<std::recursive_mutex> guard(hcRoot_LocalLock());
  if (GkyxMeasurementChannelSettings_Local == nullptr)
    GkyxMeasurementChannelSettings_Local = Create<TkyxSonyx_MeasurementHostConfiguration>();
  return GkyxMeasurementChannelSettings_Local;
}

bool TkyxSonyx_MeasurementHostConfiguration::IsLocal(const TkyxSonyx_MeasurementHostConfiguration* AConfiguration) {
  // Needed because the link is null too until the instance is made; without this test a null
  // argument would then count as the local configuration. The query itself does not create the
  // instance.
  if (AConfiguration == nullptr) return false;
  std::lock_guard<std::recursive_mutex> guard(hcRoot_LocalLock());
  return AConfiguration == GkyxMeasurementChannelSettings_Local;
}

bool TkyxSonyx_MeasurementHostConfiguration::CreateContextApply() {
  EndpointsLock();
  try {
    // When the inherited step reports that it applied no context, the configuration takes its
    // content from the hardware. FIsHwConnected is set before the refresh, so a refresh that fails
    // halfway still leaves the flag that makes BeforeDestruction disconnect. The result is true in
    // both cases.
    if (!inherited::CreateContextApply()) {
      FIsHwConnected = true;
      HwRefresh();
    }
  } catch (...) {
    EndpointsUnlock();
    throw;
  }
  EndpointsUnlock();
  return true;
}

void TkyxSonyx_MeasurementHostConfiguration::DisconnectFromHw() {
  if (FDevices != nullptr) {
    // Each device asks for a synchronisation; one for all of them is enough.
    EndpointsLock();
    try {
      for (int32_t i = 0; i < FDevices->Count(); ++i) FDevices->ItemGet(i)->ConnectedUpdate(false);
    } catch (...) {
      EndpointsUnlock();
      throw;
    }
    EndpointsUnlock();
  }
  FIsHwConnected = false;
  FDeviceNotification = nullptr;
  PropertyChanged(this, "IsHwConnected");
}

void TkyxSonyx_MeasurementHostConfiguration::SystemIdSet(const std::string& AValue) {
  PropertyUpdate("SystemId", FSystemId, AValue);
}

// --- Lists ------------------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostDevices* TkyxSonyx_MeasurementHostConfiguration::DevicesGet() {
  // The state check runs just when a list has to be made. A list that exists is returned whatever
  // the state, so it can still be read while the configuration is being destroyed. EndpointsGet
  // and ControlsGet follow the same pattern.
  if (FDevices == nullptr) {
    EkyxDestroyInProgress::StateCheckRaise(State());
    FDevices = Create<TkyxSonyx_MeasurementHostDevices>();
    FDevices->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostConfiguration::DevicesChanged));
  }
  return FDevices;
}

TkyxSonyx_MeasurementHostEndpoints* TkyxSonyx_MeasurementHostConfiguration::EndpointsGet() {
  if (FEndpoints == nullptr) {
    EkyxDestroyInProgress::StateCheckRaise(State());
    FEndpoints = Create<TkyxSonyx_MeasurementHostEndpoints>();
    FEndpoints->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostConfiguration::EndpointsChanged));
  }
  return FEndpoints;
}

TkyxSonyx_MeasurementHostControls* TkyxSonyx_MeasurementHostConfiguration::ControlsGet() {
  if (FControls == nullptr) {
    EkyxDestroyInProgress::StateCheckRaise(State());
    FControls = Create<TkyxSonyx_MeasurementHostControls>();
    // The interfaces own their controls; this list only gathers them.
    FControls->ItemsGet()->SetOwnsObjects(false);
  }
  return FControls;
}

// --- Controls ---------------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostConfiguration::ControlsUpdate(TkyxSonyx_MeasurementHostControl* AControl,
                                                            const std::string& AChange) {
  TkyxSonyx_MeasurementHostControls* controls = ControlsGet();
  // A control already gathered is announced again instead of being added twice. Merge depends on
  // this: DevicesChanged gathers the controls of a new device while the list is in the lock list,
  // and InterfacesAddedAnnounce later comes through here to tell the observers. Changes with other
  // names are ignored.
  if (AChange == "ItemAdded") {
    if (controls->Contains(AControl))
      controls->PropertyChanged(AControl, "ItemAdded");
    else
      controls->Add(AControl);
  } else if (AChange == "ItemExtracted") {
    // Extract takes the control out without freeing it, as it belongs to its interface. One that
    // was not gathered is passed over.
    if (controls->Contains(AControl)) controls->Extract(AControl);
  }
}

void TkyxSonyx_MeasurementHostConfiguration::InterfaceControlsUpdate(TkyxSonyx_MeasurementHostDeviceInterface* AInterface,
                                                                     const std::string& AChange) {
  KYX_ASSERT(AInterface != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = AInterface->ControlsGet();
  for (int32_t i = 0; i < controls->Count(); ++i) ControlsUpdate(controls->ItemGet(i), AChange);
}

void TkyxSonyx_MeasurementHostConfiguration::DeviceControlsUpdate(TkyxSonyx_MeasurementHostDevice* ADevice,
                                                                  const std::string& AChange) {
  KYX_ASSERT(ADevice != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = ADevice->Interfaces();
  // The change goes down from device to interfaces to controls and ends in ControlsUpdate. That
  // method alters the gathered list and not the interface's own one, so the indices of these loops
  // stay valid during an extraction.
  for (int32_t i = 0; i < interfaces->Count(); ++i) InterfaceControlsUpdate(interfaces->ItemGet(i), AChange);
}

// --- Change handlers and announcements ---------------------------------------------------------------

void TkyxSonyx_MeasurementHostConfiguration::DevicesChanged(TObject* ASender, TObject*, TObject* AInitiator,
                                                            const std::string& AName) {
  if (InDestroy()) return;
  const bool added = SameText(AName, "ItemAdded");
  const bool extracted = SameText(AName, "ItemExtracted");
  if (!added && !extracted && !SameText(AName, "Connected")) return;
  // The initiator decides the route. A device is attached or detached, or has merely changed its
  // connection, and each case asks for a synchronisation; a control goes to the gathered list and
  // needs none. A device already in destruction skips the detaching but still causes the request.
  if (auto* device = dynamic_cast<TkyxSonyx_MeasurementHostDevice*>(AInitiator)) {
    if ((added || extracted) && !device->InDestroy()) {
      if (added) {
        // The host is set first, then the device is subscribed to, so its later connection and
        // control changes arrive at this same handler, and then its controls are gathered.
        // Extraction below undoes these steps in reverse, so the controls leave while the device
        // still has its host.
        device->HostSet(this);
        device->PropertyChangeNotificationForce(
            TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostConfiguration::DevicesChanged));
        DeviceControlsUpdate(device, "ItemAdded");
      } else {
        DeviceControlsUpdate(device, "ItemExtracted");
        device->PropertyChangeNotificationRemove(this);
        device->HostSet(nullptr);
      }
    }
    EndpointsSynchronizeRequest();
  } else if (auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AInitiator)) {
    ControlsUpdate(control, AName);
  } else if (extracted && ASender == FDevices && FDevices != nullptr) {
    // A device freed while listed leaves the list once it is no device any
    // more: it cannot be detached, but the graph must lose it.
    EndpointsSynchronizeRequest();
  }
}

void TkyxSonyx_MeasurementHostConfiguration::EndpointsChanged(TObject* ASender, TObject*, TObject* AInitiator,
                                                              const std::string& AName) {
  const bool added = AName == "ItemAdded";
  if (!added && AName != "ItemExtracted") return;
  auto* endpoint = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(AInitiator);
  if (endpoint == nullptr) return;
  if (added) {
    endpoint->HostSet(this);
    // The list relays what its endpoints announce.
    if (ASender == FEndpoints)
      endpoint->PropertyChangeNotificationForce(
          TkyxPropertyChangeNotifyEvent::Of(static_cast<TkyxPersistent*>(FEndpoints), &TkyxPersistent::PropertyChangeNotify));
  } else {
    // An endpoint that is being destroyed keeps its subscription untouched, but its host link is
    // cleared in either case.
    if (ASender == FEndpoints && !endpoint->InDestroy()) endpoint->PropertyChangeNotificationRemove(FEndpoints);
    endpoint->HostSet(nullptr);
  }
}

void TkyxSonyx_MeasurementHostConfiguration::DevicesAddedAnnounce(
    const std::vector<TkyxSonyx_MeasurementHostDevice*>* AList) {
  if (AList == nullptr) return;
  TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
  // The configuration attached these devices already; the other observers learn of them now.
  devices->PropertyChangeNotificationRemove(this);
  const auto resubscribe = [&] {
    devices->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostConfiguration::DevicesChanged));
  };
  // The subscription must return on both paths. Without it the configuration would miss later
  // additions, extractions and connection changes.
  try {
    for (TkyxSonyx_MeasurementHostDevice* device : *AList) devices->PropertyChanged(device, "ItemAdded");
  } catch (...) {
    resubscribe();
    throw;
  }
  resubscribe();
}

void TkyxSonyx_MeasurementHostConfiguration::InterfacesAddedAnnounce(
    const std::vector<TkyxSonyx_MeasurementHostDeviceInterface*>* AList) {
  if (AList == nullptr) return;
  for (TkyxSonyx_MeasurementHostDeviceInterface* iface : *AList) {
    TkyxSonyx_MeasurementHostDevice* device = iface->Device();
    KYX_ASSERT(device != nullptr);
    TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = device->Interfaces();
    // The device's own handler attached the interface already: it is taken
    // out while its list announces, and put back with the same handler.
    TkyxPropertyChangeNotifyEvent handler;
    TkyxPropertyChangeNotifications* notifications = interfaces->PropertyChangeNotificationsExisting();
    int32_t index = -1;
    // The subscription is looked up by its owner, the device. Its handler is copied before the
    // entry is deleted, since the entry is the source for putting it back. If no entry is found,
    // handler stays empty and resubscribe does nothing.
    if (notifications != nullptr && notifications->Find(device, index)) {
      handler = notifications->ItemGet(index)->OnChanged();
      notifications->Delete(index);
    }
    const auto resubscribe = [&] {
      if (handler) interfaces->PropertyChangeNotificationForce(handler);
    };
    try {
      interfaces->PropertyChanged(iface, "ItemAdded");
      // The controls are announced here explicitly because the device's handler is out at this
      // moment.
      InterfaceControlsUpdate(iface, "ItemAdded");
    } catch (...) {
      resubscribe();
      throw;
    }
    resubscribe();
  }
}

void TkyxSonyx_MeasurementHostConfiguration::EndpointsIODisable(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  // The field is read directly, because EndpointsGet would create a list just to find it empty. An
  // endpoint without a pin, on another interface or not ready is left alone.
  if (FEndpoints == nullptr) return;
  for (int32_t i = 0; i < FEndpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = FEndpoints->ItemGet(i);
    TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
    if (pin != nullptr && pin->InterfaceGet() == AInterface && endpoint->IsReady()) endpoint->IODisable();
  }
}

// --- Endpoint lock ----------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostConfiguration::EndpointsLock() {
  // Locks nest, and just the outermost unlock can start a synchronisation. A caller that left by
  // an exception without unlocking would hold back all later requests, which is why callers also
  // unlock in their catch blocks.
  ++FEndpointsLockCount;
  KYX_ASSERT(FEndpointsLockCount > 0);
}

void TkyxSonyx_MeasurementHostConfiguration::EndpointsUnlock() {
  --FEndpointsLockCount;
  KYX_ASSERT(FEndpointsLockCount >= 0);
  // Two locks, three requests and two unlocks run like this: the first unlock leaves the count at
  // 1 and does nothing; the second reaches 0 with 3 requests pending, which give one
  // synchronisation and one "*" announcement.
  if (FEndpointsLockCount == 0 && FEndpointsSynchronizeRequestCount > 0) {
    EndpointsSynchronizeRequest();
    TkyxSonyx_MeasurementHostEndpoints* endpoints = EndpointsGet();
    endpoints->PropertyChanged(endpoints, "*");
  }
}

void TkyxSonyx_MeasurementHostConfiguration::EndpointsSynchronizeRequest() {
  if (FEndpointsLockCount <= 0) {
    EndpointsSynchronize();
    // Cleared after the pass has succeeded. If the synchronisation throws, pending requests stay
    // counted, and the next unlock that reaches zero tries again.
    FEndpointsSynchronizeRequestCount = 0;
  } else {
    ++FEndpointsSynchronizeRequestCount;
  }
}

// --- Endpoint ids -----------------------------------------------------------------------------------

TkyxMediaServerEndpointId TkyxSonyx_MeasurementHostConfiguration::EndpointIdGenerate(
    TkyxSonyx_MeasurementHostDevicePin* APin) {
  KYX_ASSERT(APin != nullptr);
  KYX_ASSERT(APin->InterfaceGet() != nullptr);
  // An interface path "dev" and pin 3 give "dev::3". EndpointIdResolve takes this apart again, so
  // the two must change together.
  return APin->InterfaceGet()->DevicePath() + "::" + std::to_string(APin->KSPinIdGet());
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostConfiguration::EndpointIdResolve(
    const TkyxMediaServerEndpointId& AId) {
  // From the end: digits are the pin number, two colons end it; a device
  // path may itself hold colons, so the scan never looks further.
  int32_t colons = 0;
  bool digit = false;
  size_t start = AId.size();
  // For "path::12" the scan meets 2 and 1, which moves start to 6, then two colons, and stops. The
  // pin number is 12 and the path is the first 6 - 2 = 4 characters, "path". The decrement inside
  // the condition lets the unsigned index reach 0 without wrapping; an empty id skips the loop and
  // ends in the exception.
  for (size_t i = AId.size(); i-- > 0;) {
    const char c = AId[i];
    if (hcRoot_IsDigit(c)) {
      start = i;
      digit = true;
    } else if (c == ':') {
      if (++colons == 2) break;
    } else {
      break;
    }
  }
  if (colons == 2 && digit && start >= 2) {
    const int32_t pinId = StrToInt(std::string_view(AId).substr(start));
    const std::string path = AId.substr(0, start - 2);
    TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
    for (int32_t i = 0; i < devices->Count(); ++i) {
      TkyxSonyx_MeasurementHostDeviceInterface* iface = nullptr;
      if (devices->ItemGet(i)->Interfaces()->Find(path, iface))
        return iface->PinsGet()->ByKSPinIdGet(static_cast<uint32_t>(pinId));
    }
  }
  throw EkyxNotSupported(Format("Invalid Endpoint Id (%s)", {AId}));
}

// --- Graph lookups ----------------------------------------------------------------------------------

TkyxSonyxwork* TkyxSonyx_MeasurementHostConfiguration::NetworkGet() const {
  // The graph must have been built before any lookup; it is not created on demand as the lists
  // are.
  KYX_ASSERT(FNetwork != nullptr);
  return FNetwork;
}

int32_t TkyxSonyx_MeasurementHostConfiguration::DeviceIndexOf(TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  // Positions in the lists serve as the device and interface ids of the graph. Taking out device 1
  // of three turns device 2 into device 1, so a graph built earlier no longer fits the lists and
  // has to be rebuilt before it is used again.
  return DevicesGet()->IndexOf(AInterface->Device());
}

int32_t TkyxSonyx_MeasurementHostConfiguration::InterfaceIndexOf(
    TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  KYX_ASSERT(AInterface->Device() != nullptr);
  return AInterface->Device()->Interfaces()->IndexOf(AInterface);
}

TkyxSonyx_MeasurementHostDeviceInterface* TkyxSonyx_MeasurementHostConfiguration::InterfaceByIndicesGet(
    int32_t ADeviceId, int32_t AInterfaceId) {
  TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
  // The ids may come from a graph component, so both are checked before use; a negative id or one
  // equal to the count raises EListError.
  if (ADeviceId < 0 || ADeviceId >= devices->Count())
    throw EListError(Format("List Index out of bounds: %d", {ADeviceId}));
  TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = devices->ItemGet(ADeviceId)->Interfaces();
  if (AInterfaceId < 0 || AInterfaceId >= interfaces->Count())
    throw EListError(Format("List Index out of bounds: %d", {AInterfaceId}));
  return interfaces->ItemGet(AInterfaceId);
}

TkyxSonyxworkComponentBase* TkyxSonyx_MeasurementHostConfiguration::NetworkComponentGet(
    TkyxSonyx_MeasurementHostDeviceInterface* AInterface, uint32_t ANodeId) {
  KYX_ASSERT(AInterface != nullptr);
  return NetworkGet()->ComponentGet(DeviceIndexOf(AInterface), InterfaceIndexOf(AInterface), ANodeId);
}

TkyxSonyxworkConnectionPointBase* TkyxSonyx_MeasurementHostConfiguration::NetworkConnectionPoint_ByPinGet(
    TkyxSonyx_MeasurementHostDevicePin* APin) {
  KYX_ASSERT(APin != nullptr);
  TkyxSonyx_MeasurementHostDeviceInterface* iface = APin->InterfaceGet();
  KYX_ASSERT(iface != nullptr);
  // A device pin is a connection point on the graph component that stands for the interface
  // itself, hence the fixed node id. NetworkConnectionPoint_PinGet goes the opposite way and
  // asserts that same node id, since a point on a topology node has no device pin.
  return NetworkGet()->ConnectionPointGet(DeviceIndexOf(iface), InterfaceIndexOf(iface), kyxSonyxworkNodeIdInterface,
                                          APin->KSPinIdGet());
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostConfiguration::NetworkConnectionPoint_PinGet(
    TkyxSonyxworkConnectionPointBase* ACP) {
  KYX_ASSERT(ACP != nullptr);
  TkyxSonyxworkComponentBase* component = ACP->ComponentGet();
  KYX_ASSERT(component != nullptr && component->NodeIdGet() == kyxSonyxworkNodeIdInterface);
  return InterfaceByIndicesGet(component->DeviceIdGet(), component->InterfaceIdGet())
      ->PinsGet()
      ->ByKSPinIdGet(ACP->PinIdGet());
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* TkyxSonyx_MeasurementHostConfiguration::NodeByNetworkComponentGet(
    TkyxSonyxworkComponentBase* AComponent) {
  KYX_ASSERT(AComponent != nullptr);
  return InterfaceByIndicesGet(AComponent->DeviceIdGet(), AComponent->InterfaceIdGet())
      ->TopologyGet()
      ->NodesGet()
      ->ByIdGet(AComponent->NodeIdGet());
}

TkyxSonyx_MeasurementHostDeviceInterface* TkyxSonyx_MeasurementHostConfiguration::InterfaceOf(
    TkyxSonyxworkConnectionPointBase* ACP) {
  KYX_ASSERT(ACP != nullptr && ACP->ComponentGet() != nullptr);
  return InterfaceByIndicesGet(ACP->ComponentGet()->DeviceIdGet(), ACP->ComponentGet()->InterfaceIdGet());
}

bool TkyxSonyx_MeasurementHostConfiguration::InterfaceLookup(const std::string& ASymbolicName, int32_t& ADeviceIndex,
                                                             int32_t& AInterfaceIndex) {
  TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
  for (int32_t i = 0; i < devices->Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = devices->ItemGet(i)->Interfaces();
    // The first match in list order wins, and its indices suit InterfaceByIndicesGet. Without a
    // match the output arguments keep their old values, so the result must be tested first.
    for (int32_t j = 0; j < interfaces->Count(); ++j)
      if (interfaces->ItemGet(j)->SymbolicLinkMatch(ASymbolicName)) {
        ADeviceIndex = i;
        AInterfaceIndex = j;
        return true;
      }
  }
  return false;
}

bool TkyxSonyx_MeasurementHostConfiguration::PathExists(TkyxSonyx_MeasurementHostDevicePin* APinFrom,
                                                        TkyxSonyx_MeasurementHostDevicePin* APinTo) {
  TkyxSonyxworkConnectionPointBase* from = NetworkConnectionPoint_ByPinGet(APinFrom);
  TkyxSonyxworkConnectionPointBase* to = NetworkConnectionPoint_ByPinGet(APinTo);
  // Walks the graph outbound from the first pin, with the target point itself as the judge of each
  // match; false is the result when the walk ends without one. The direction matters: a path from
  // A to B says nothing about B to A.
  return kyxSonyx_MeasurementHost_TraverseBool(
      from, kyxqzcctOutbound,
      TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg::Of(to, &TkyxSonyxworkConnectionPointBase::Traverse_Match),
      false);
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostConfiguration::SoftwarePinLookup(
    TkyxSonyx_MeasurementHostDevicePin* AEndpointPin, TkyxSonyxworkConnectionPointConnectionType AConnectionType) {
  KYX_ASSERT(AEndpointPin != nullptr);
  // A pin that is not in the graph (its topology could not be built, say)
  // has no software pin; the endpoints on such pins stay as they are.
  TkyxSonyxworkConnectionPointBase* start = nullptr;
  // Just the list error is turned into "no software pin"; other exceptions pass through to the
  // caller.
  try {
    start = NetworkConnectionPoint_ByPinGet(AEndpointPin);
  } catch (const EListError&) {
    return nullptr;
  }
  return kyxSonyx_MeasurementHost_TraversePin(
      start, AConnectionType,
      TkyxSonyxworkTraverse::_tParam<TkyxSonyx_MeasurementHostDevicePin*>::_tFuncArg::Of(
          AEndpointPin, &TkyxSonyx_MeasurementHostDevicePin::Traverse_SoftwarePinAccept),
      nullptr);
}

// --- Copy, compare, merge ---------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostConfiguration::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostConfiguration*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  // The lock collects the requests raised while the devices are copied. The explicit
  // synchronisation below is still needed, because the comparison of ids that follows works on the
  // destination's finished endpoints.
  dest->EndpointsLock();
  try {
    inherited::AssignToInternal(ADest);
    dest->DevicesGet()->Assign(DevicesGet());
    dest->EndpointsSynchronize();
    // Synchronisation never removes endpoints, so a list that kept stale
    // ones on either side differs after it: the destination takes the
    // source's ids, bound as the synchronisation binds them, and only those.
    if (FEndpoints != nullptr) {
      TkyxSonyx_MeasurementHostEndpoints* destEndpoints = dest->EndpointsGet();
      TkyxSonyx_MeasurementHostEndpoint* found = nullptr;
      // Runs backwards so that a deletion does not shift the entries still to be visited.
      for (int32_t i = destEndpoints->Count() - 1; i >= 0; --i)
        if (!FEndpoints->Find(destEndpoints->ItemGet(i)->Id(), found)) destEndpoints->Delete(i);
      for (int32_t i = 0; i < FEndpoints->Count(); ++i) {
        TkyxSonyx_MeasurementHostEndpoint* source = FEndpoints->ItemGet(i);
        if (destEndpoints->Find(source->Id(), found)) continue;
        TkyxSonyx_MeasurementHostEndpoint* endpoint =
            source->ClassType() == TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass()
                ? Create<TkyxSonyx_MeasurementHostEndpoint_Software>(source->Id())
                : Create<TkyxSonyx_MeasurementHostEndpoint>(source->Id());
        try {
          destEndpoints->Add(endpoint);
        } catch (...) {
          // Ownership passes to the list on insertion. If Add fails after inserting, the list
          // frees the endpoint; if it fails before, it must be freed here.
          if (!destEndpoints->Contains(endpoint)) delete endpoint;
          throw;
        }
        // The pin is resolved among the destination's own devices. Taking over the source's
        // pointer would tie the copy to pins of another configuration.
        if (source->AssociatedPin() != nullptr) endpoint->AssociatedPinSet(dest->EndpointIdResolve(endpoint->Id()));
      }
    }
  } catch (...) {
    dest->EndpointsUnlock();
    throw;
  }
  dest->EndpointsUnlock();
  KYX_ASSERT(FEndpoints != nullptr && dest->FEndpoints != nullptr);
  // Equal counts and a matching id for each source endpoint mean that the settings can be copied
  // pair by pair; the order of the two lists may differ.
  KYX_ASSERT(FEndpoints->Count() == dest->FEndpoints->Count());
  for (int32_t i = 0; i < FEndpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* source = FEndpoints->ItemGet(i);
    TkyxSonyx_MeasurementHostEndpoint* target = dest->FEndpoints->ByIdGet(source->Id());
    KYX_ASSERT(target->Equals(source));
    target->Assign(source);
  }
  dest->FPresentationOptions->Assign(FPresentationOptions);
  dest->SystemIdSet(FSystemId);
}

bool TkyxSonyx_MeasurementHostConfiguration::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostConfiguration*>(AItem);
  // Two configurations count as equal when their devices are; endpoints, presentation options and
  // system id play no part.
  return DevicesGet()->Equals(other->DevicesGet());
}

void TkyxSonyx_MeasurementHostConfiguration::Merge(TkyxSonyx_MeasurementHostConfiguration* ASource) {
  if (ASource == nullptr) return;
  std::vector<TkyxSonyx_MeasurementHostDevice*> devicesAdded;
  std::vector<TkyxSonyx_MeasurementHostDeviceInterface*> interfacesAdded;
  std::vector<TkyxMediaServerEndpointId> endpointIds;
  TkyxSonyx_MeasurementHostEndpoints* endpoints = EndpointsGet();
  // Remembers the ids present before the merge. If these are A and B, and A, B and C exist
  // afterwards, batchClose announces C alone.
  for (int32_t i = 0; i < endpoints->Count(); ++i) endpointIds.push_back(endpoints->ItemGet(i)->Id());
  TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
  IRef<IkyxPropertyChangeNotificationsLockList> locks = TkyxPropertyChangeNotificationsLockList::CoCreate();
  locks->AddLockObj(ControlsGet());
  locks->AddLockObj(endpoints);
  locks->AddLockObj(devices);
  EndpointsLock();
  // The batch closes step by step whatever fails; the first failure is the
  // one that propagates.
  std::exception_ptr failure;
  // The order counts: the lists are released and the endpoints unlocked before anything is
  // announced, so observers that react to a new device can already find its endpoints. Each step
  // has its own handler, so one failure cannot leave the configuration locked.
  const auto batchClose = [&] {
    try {
      locks->ReleaseAll();
    } catch (...) {
      hcRoot_Keep(failure);
    }
    try {
      EndpointsUnlock();
    } catch (...) {
      hcRoot_Keep(failure);
    }
    try {
      DevicesAddedAnnounce(&devicesAdded);
    } catch (...) {
      hcRoot_Keep(failure);
    }
    try {
      InterfacesAddedAnnounce(&interfacesAdded);
    } catch (...) {
      hcRoot_Keep(failure);
    }
    for (int32_t i = 0; i < endpoints->Count(); ++i) {
      TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
      if (std::find(endpointIds.begin(), endpointIds.end(), endpoint->Id()) != endpointIds.end()) continue;
      try {
        endpoints->PropertyChanged(endpoint, "ItemAdded");
      } catch (...) {
        hcRoot_Keep(failure);
      }
    }
  };
  try {
    FPresentationOptions->Assign(ASource->FPresentationOptions);
    TkyxSonyx_MeasurementHostDevices* sourceDevices = ASource->DevicesGet();
    for (int32_t i = 0; i < sourceDevices->Count(); ++i) {
      TkyxSonyx_MeasurementHostDevice* source = sourceDevices->ItemGet(i);
      TkyxSonyx_MeasurementHostDevice* device = nullptr;
      // A device known by its instance id takes in the source's data and keeps its identity, so it
      // is not announced as added. An unknown one is cloned, which leaves the source's list as it
      // was.
      if (devices->Find(source->InstanceId(), device)) {
        device->Merge(source);
        continue;
      }
      device = static_cast<TkyxSonyx_MeasurementHostDevice*>(source->Clone());
      bool deviceLocked = false;
      bool interfacesLocked = false;
      try {
        devices->Add(device);
        locks->AddLockObj(device);
        deviceLocked = true;
        locks->AddLockObj(device->Interfaces());
        interfacesLocked = true;
        // Attaches the device by a direct call, since the list is in the lock list at this point.
        // The synchronisation it asks for is merely counted, because the endpoints are locked.
        DevicesChanged(devices, this, device, "ItemAdded");
        devicesAdded.push_back(device);
        for (int32_t j = 0; j < device->Interfaces()->Count(); ++j)
          interfacesAdded.push_back(device->Interfaces()->ItemGet(j));
      } catch (...) {
        // The lock list must not keep the notifications of a device that goes.
        if (interfacesLocked) locks->ReleaseLockObj(device->Interfaces());
        if (deviceLocked) locks->ReleaseLockObj(device);
        std::erase(devicesAdded, device);
        delete device;
        throw;
      }
    }
    EndpointsSynchronize();
  } catch (...) {
    // Stored and not rethrown, so that batchClose still runs. As hcRoot_Keep fills an empty slot
    // alone, this failure takes precedence over later ones.
    failure = std::current_exception();
  }
  batchClose();
  if (failure) std::rethrow_exception(failure);

  TkyxSonyx_MeasurementHostEndpoints* sourceEndpoints = ASource->EndpointsGet();
  for (int32_t i = 0; i < sourceEndpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* source = sourceEndpoints->ItemGet(i);
    try {
      // Settings are copied after the batch, when the new endpoints exist. A failure concerns one
      // endpoint: on OK the loop goes on with the next, otherwise the exception propagates and the
      // endpoints handled so far keep their new settings.
      endpoints->ByIdGet(source->Id())->Assign(source);
    } catch (const std::exception& e) {
      const std::string text = "Could not save endpoint \"" + source->FriendlyNameGet() + "\" information:\r\n  " +
                               e.what() + "\r\nIgnore?";
      if (MessageBox("Confirmation", text, mtConfirmation, {mbOK, mbCancel}) != mrOk) throw;
    }
  }
}

// --- Loading ----------------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostConfiguration::StateUpdateBegin() {
  // Nothing is rebuilt until every stored item is read.
  if (State() == kyxposLoading) EndpointsLock();
  inherited::StateUpdateBegin();
}

void TkyxSonyx_MeasurementHostConfiguration::StateUpdateEnd() {
  // This test must agree with the one in StateUpdateBegin: the lock taken there for loading is
  // released here. If the two differed, the lock count would go out of balance.
  if (StatePrevious() != kyxposLoading) {
    inherited::StateUpdateEnd();
    return;
  }
  try {
    inherited::StateUpdateEnd();
    TkyxSonyx_MeasurementHostDevices* devices = DevicesGet();
    // Gathers the controls of the loaded devices before the endpoints are built. One that was
    // gathered earlier is not added twice.
    for (int32_t i = 0; i < devices->Count(); ++i) DeviceControlsUpdate(devices->ItemGet(i), "ItemAdded");
    EndpointsSynchronize();
  } catch (...) {
    EndpointsUnlock();
    throw;
  }
  EndpointsUnlock();
}

// --- Registration -----------------------------------------------------------------------------------

void kyxMeasurementChannelSettings_UnitRegister() {
  // The module's classes by name in its order and its storage handlers;
  // the per-file registrations add the classes outside that list.
  kyxMeasurementChannelSettings_Storage_Register();
  // Registers the class unless its name already leads to it. With the unit test below, this lets
  // the function be called repeatedly.
  if (GetClass(TkyxSonyx_MeasurementHostConfigurationPresentationOptions::StaticClass()->Name()) !=
      TkyxSonyx_MeasurementHostConfigurationPresentationOptions::StaticClass())
    RegisterClass(TkyxSonyx_MeasurementHostConfigurationPresentationOptions::StaticClass());
  kyxMeasurementChannelSettings_Endpoints_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  // Hands the unit's start and end to the controller; hcRoot_Finalize is what later frees the
  // shared configuration.
  if (!units->IsUnitRegistered("kyxMeasurementChannelSettings"))
    units->UnitRegister("kyxMeasurementChannelSettings", &kyxMeasurementChannelSettings_Storage_Initialize,
                        &hcRoot_Finalize, 2, false);
}

}  // namespace kyx
