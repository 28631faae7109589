#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"

#include <cstdint>
#include <string>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoint) {
  b.Prop("Id", &TkyxSonyx_MeasurementHostEndpoint::IdGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoint_Software) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostEndpoints) {}

namespace {

// The configuration the pin's device belongs to; nothing for a pin outside a tree.
TkyxSonyx_MeasurementHostConfiguration* hcEndpoints_PinHost(const TkyxSonyx_MeasurementHostDevicePin* APin) {
  if (APin == nullptr || APin->InterfaceGet() == nullptr || APin->InterfaceGet()->Device() == nullptr)
    return nullptr;
  return APin->InterfaceGet()->Device()->Host();
}

// Any value that no object can have and that is not nothing.
TkyxSonyx_MeasurementHostDevicePin* const hcEndpoints_SoftwarePinNone =
    reinterpret_cast<TkyxSonyx_MeasurementHostDevicePin*>(~uintptr_t(0));

}  // namespace

// --- TkyxSonyx_MeasurementHostEndpoint -----------------------------------------------------------

TkyxSonyx_MeasurementHostEndpoint::TkyxSonyx_MeasurementHostEndpoint() = default;

TkyxSonyx_MeasurementHostEndpoint::TkyxSonyx_MeasurementHostEndpoint(const TkyxMediaServerEndpointId& AId)
    : FId(AId) {}

TkyxSonyx_MeasurementHostEndpoint::~TkyxSonyx_MeasurementHostEndpoint() {
  delete FChannels;
  FChannels = nullptr;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostEndpoint::SoftwarePinNone() {
  return hcEndpoints_SoftwarePinNone;
}

void TkyxSonyx_MeasurementHostEndpoint::BeforeDestruction() {
  // The pins outlive the endpoint only as long as they hold no handler of it.
  if (FSoftwarePin != nullptr && FSoftwarePin != hcEndpoints_SoftwarePinNone && FSoftwarePin != FAssociatedPin)
    FSoftwarePin->FreeNotificationRemove(this);
  FSoftwarePin = nullptr;
  if (FAssociatedPin != nullptr) {
    if (!FAssociatedPin->InDestroy()) FAssociatedPin->PropertyChangeNotificationRemove(this);
    FAssociatedPin->FreeNotificationRemove(this);
    FAssociatedPin = nullptr;
  }
  inherited::BeforeDestruction();
}

void TkyxSonyx_MeasurementHostEndpoint::HostSet(TkyxSonyx_MeasurementHostConfiguration* AValue) {
  if (AValue == FHost) return;
  KYX_ASSERT(FHost == nullptr || AValue == nullptr);
  KYX_ASSERT(AValue == nullptr || FAssociatedPin == nullptr || hcEndpoints_PinHost(FAssociatedPin) == AValue);
  FHost = AValue;
}

void TkyxSonyx_MeasurementHostEndpoint::AssociatedPinSet(TkyxSonyx_MeasurementHostDevicePin* APin) {
  if (APin == FAssociatedPin) return;
  if (APin != nullptr) {
    TkyxSonyx_MeasurementHostConfiguration* pinHost = hcEndpoints_PinHost(APin);
    if (FHost == nullptr)
      HostSet(pinHost);
    else
      KYX_ASSERT(pinHost == FHost);
    // The id check needs the configuration that generates the ids.
    KYX_ASSERT(FHost != nullptr);
    KYX_ASSERT(FHost->EndpointIdGenerate(APin) == FId);
  }
  if (TkyxSonyx_MeasurementHostDevicePin* old = FAssociatedPin) {
    if (!old->InDestroy()) old->PropertyChangeNotificationRemove(this);
    if (FSoftwarePin != old) old->FreeNotificationRemove(this);
  }
  FAssociatedPin = nullptr;
  PropertyUpdate("IsPinReady", FIsPinReady_Cached, IsPinReady());
  PropertyUpdate("IsPinConnected", FIsPinConnected_Cached, IsPinConnected());
  FAssociatedPin = APin;
  if (APin != nullptr) {
    APin->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::PinFreed));
    APin->PropertyChangeNotificationAdd(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::AssociatedPinChanged));
    StateRefresh();
  }
}

void TkyxSonyx_MeasurementHostEndpoint::PinFreed(TObject* ASender) {
  if (ASender == nullptr) return;
  if (ASender == FSoftwarePin) FSoftwarePin = nullptr;
  if (ASender == FAssociatedPin) {
    FAssociatedPin = nullptr;
    // An endpoint stands on its pin: without it there is nothing left to show or stream.
    FreeSafe();
  }
}

void TkyxSonyx_MeasurementHostEndpoint::StateRefresh() {
  if (IsReady() && FChannels == nullptr) FChannelsConfigLast = 0;
  if (IsPinConnected() && TkyxSonyx_MeasurementHostDeviceInterface::ConnectedGet(FAssociatedPin->InterfaceGet())) {
    const TkyxKSFilterDeviceBus bus = FAssociatedPin->InterfaceGet()->Bus();
    PropertyUpdate("IsUSBDevice", FIsUSBDevice_Cached, bus == kyxksfdbUSB);
    PropertyUpdate("IsHDAudio", FIsHDAudio_Cached, bus == kyxksfdbHDAudio);
  }
  // A pin that had no software pin may have one now: the next read looks again.
  if (FSoftwarePin == hcEndpoints_SoftwarePinNone) FSoftwarePin = nullptr;
  PropertyUpdate("IsPinConnected", FIsPinConnected_Cached, IsPinConnected());
  PropertyUpdate("IsPinReady", FIsPinReady_Cached, IsPinReady());
  PropertyUpdate("IsReady", FPinIOReady_Cached, IsReady());
}

void TkyxSonyx_MeasurementHostEndpoint::AssociatedPinChanged(TObject*, TObject*, TObject* AInitiator,
                                                             const std::string& APropertyName) {
  if (FAssociatedPin == nullptr || AInitiator != FAssociatedPin) return;
  static const TkyxPropertyNames names = {"Connected", "IOReady",
                                          TkyxSonyx_MeasurementHostDevicePin::PropName_KSPin_Of("IOResetPending")};
  if (!TkyxPersistent::PropertyChangeNamesCheck(names, APropertyName)) return;
  if (FAssociatedPin->IOResetPendingGet())
    PropertyUpdate("IsReady", FPinIOReady_Cached, IsReady());
  else
    StateRefresh();
}

// --- Derived states

bool TkyxSonyx_MeasurementHostEndpoint::IsPinValid() const { return FAssociatedPin != nullptr; }

bool TkyxSonyx_MeasurementHostEndpoint::IsPinConnected() const {
  return IsPinValid() && FAssociatedPin->ConnectedGet();
}

bool TkyxSonyx_MeasurementHostEndpoint::IsPinReady() const {
  if (!IsPinConnected()) return false;
  const TkyxKSFilterPinInstantiation state = FAssociatedPin->KSPinGet()->InstantiationGet();
  return state == kyxksfpiPossible || state == kyxksfpiOK || state == kyxksfpiHardware;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsBlocked() const {
  if (!IsPinConnected()) return false;
  const TkyxKSFilterPinInstantiation state = FAssociatedPin->KSPinGet()->InstantiationGet();
  return state == kyxksfpiBlocked || state == kyxksfpiBlockedByAnotherInstanceInThisProcess;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsIOAvailable() const {
  return IsPinConnected() && FAssociatedPin->KindGet() == kyxqzmhdpkSoftware;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsIOReady() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  return io && io->IsValidCheck();
}

bool TkyxSonyx_MeasurementHostEndpoint::IsResetPending() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPin> pin = FAssociatedPin->KSPinGet();
  if (pin->IsIOResetPendingCheck()) return true;
  IRef<IkyxKSFilterPinIO> io = pin->IOGet();
  return io && io->IsResetPendingCheck();
}

bool TkyxSonyx_MeasurementHostEndpoint::IsReady() const { return IsIOReady() && !IsResetPending(); }

bool TkyxSonyx_MeasurementHostEndpoint::IsActive() const {
  if (!IsIOAvailable()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  if (!io) return false;
  const TKSSTATE state = io->StateGet();
  return state == KSSTATE_PAUSE || state == KSSTATE_RUN;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsRealtimeIO() const {
  if (!IsPinConnected()) return false;
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  return io && (io->ModeFlagsGet() & (TkyxKSFilterPinIOModeFlags(1) << kyxksfpiodmRealTime)) != 0;
}

bool TkyxSonyx_MeasurementHostEndpoint::IsRemovalPending() const {
  return IsPinConnected() && FAssociatedPin->InterfaceGet() != nullptr &&
         FAssociatedPin->InterfaceGet()->IsRemovalPendingGet();
}

// --- Software pin

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostEndpoint::SoftwarePinGet() {
  if (FSoftwarePin == nullptr && FAssociatedPin != nullptr) SoftwarePinCheckRefresh();
  return FSoftwarePin == hcEndpoints_SoftwarePinNone ? nullptr : FSoftwarePin;
}

void TkyxSonyx_MeasurementHostEndpoint::SoftwarePinCheckRefresh() {
  if (FAssociatedPin == nullptr) return;
  KYX_ASSERT(FHost != nullptr);
  const TkyxSonyxworkConnectionPointConnectionType direction =
      FAssociatedPin->DataFlowGet() == kyxqzmhdpdfOutput ? kyxqzcctOutbound : kyxqzcctInbound;
  TkyxSonyx_MeasurementHostDevicePin* found = FHost->SoftwarePinLookup(FAssociatedPin, direction);
  if (found == FSoftwarePin || (found == nullptr && FSoftwarePin == hcEndpoints_SoftwarePinNone)) return;
  if (FSoftwarePin != nullptr && FSoftwarePin != hcEndpoints_SoftwarePinNone && FSoftwarePin != FAssociatedPin)
    FSoftwarePin->FreeNotificationRemove(this);
  if (found != nullptr) {
    FSoftwarePin = found;
    found->FreeNotificationForce(TNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostEndpoint::PinFreed));
  } else {
    FSoftwarePin = hcEndpoints_SoftwarePinNone;
  }
  PropertyChanged(this, "SoftwarePin");
}

// --- Pin input/output

HRESULT TkyxSonyx_MeasurementHostEndpoint::IODisable() {
  if (!IsReady()) return S_FALSE;
  // Observers let go of the stream before the pin closes under them.
  PropertyChanged(this, "IODisable");
  IRef<IkyxKSFilterPinIO> io = FAssociatedPin->KSPinGet()->IOGet();
  if (io && io->IsValidCheck()) io->Close();
  return S_OK;
}

// --- Published keys

std::string TkyxSonyx_MeasurementHostEndpoint::FriendlyNameGet() { return FName; }

std::string TkyxSonyx_MeasurementHostEndpoint::ChannelsGet() {
  return FChannels != nullptr ? FChannels->ToString() : std::string("(n/a)");
}

std::string TkyxSonyx_MeasurementHostEndpoint::PathGet() { return FPath; }

// --- Copy, compare, load

bool TkyxSonyx_MeasurementHostEndpoint::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  return FId == static_cast<TkyxSonyx_MeasurementHostEndpoint*>(AItem)->FId;
}

void TkyxSonyx_MeasurementHostEndpoint::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  // The copy stands on the same pin of its own tree; a copy outside any
  // configuration (a lone clone) has no tree to find it in.
  if (FAssociatedPin != nullptr && dest->FHost != nullptr) {
    TkyxSonyx_MeasurementHostDeviceInterface* sourceInterface = FAssociatedPin->InterfaceGet();
    KYX_ASSERT(sourceInterface != nullptr && sourceInterface->Device() != nullptr);
    TkyxSonyx_MeasurementHostDevice* device =
        dest->FHost->DevicesGet()->ByInstanceIdGet(sourceInterface->Device()->InstanceId());
    TkyxSonyx_MeasurementHostDeviceInterface* destInterface =
        device->Interfaces()->ByDevicePathGet(sourceInterface->DevicePath());
    dest->AssociatedPinSet(destInterface->PinsGet()->ByKSPinIdGet(FAssociatedPin->KSPinIdGet()));
  }
  dest->FId = FId;
  dest->FName = FName;
  dest->FPath = FPath;
}

void TkyxSonyx_MeasurementHostEndpoint::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                    const std::string& AObjectName) {
  KYX_ASSERT(AStorage != nullptr);
  // Depth 0 is the endpoint, 1 its list, 2 the configuration.
  auto* host = dynamic_cast<TkyxSonyx_MeasurementHostConfiguration*>(AStorage->ObjectFromStoreStackLookup(2));
  KYX_ASSERT(host != nullptr);
  HostSet(host);
  const Variant id = AStorage->ReadValue(this, AObjectName, "Id", TypeInfo<std::string>(), false);
  FId = VarIsClear(id) ? std::string() : id.AsString();
  AssociatedPinSet(host->EndpointIdResolve(FId));
  inherited::StorageLoad(AStorage, AObjectName);
}

// --- TkyxSonyx_MeasurementHostEndpoint_Software ----------------------------------------------------

TkyxSonyx_MeasurementHostEndpoint_Software::TkyxSonyx_MeasurementHostEndpoint_Software() = default;

TkyxSonyx_MeasurementHostEndpoint_Software::TkyxSonyx_MeasurementHostEndpoint_Software(
    const TkyxMediaServerEndpointId& AId)
    : TkyxSonyx_MeasurementHostEndpoint(AId) {}

// --- TkyxSonyx_MeasurementHostEndpoints ------------------------------------------------------------

bool TkyxSonyx_MeasurementHostEndpoints::Find(const TkyxMediaServerEndpointId& AId,
                                              TkyxSonyx_MeasurementHostEndpoint*& AEndpoint) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = ItemGet(i);
    if (endpoint->Id() == AId) {
      AEndpoint = endpoint;
      return true;
    }
  }
  AEndpoint = nullptr;
  return false;
}

TkyxSonyx_MeasurementHostEndpoint* TkyxSonyx_MeasurementHostEndpoints::ByIdGet(
    const TkyxMediaServerEndpointId& AId) const {
  TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
  if (!Find(AId, endpoint))
    throw EListError(Format("Invalid Endpoint Id: #%s", {AId.empty() ? std::string("<empty>") : AId}));
  return endpoint;
}

void kyxMeasurementChannelSettings_Endpoints_Register() {
  for (TClass c : {TkyxSonyx_MeasurementHostEndpoint::StaticClass(),
                   TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass(),
                   TkyxSonyx_MeasurementHostEndpoints::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
