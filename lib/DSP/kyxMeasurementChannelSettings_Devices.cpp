/*
 * Keeps the stored picture of an audio device in step with its interfaces, its level settings and
 * the configuration that hosts it. A device makes and watches its two lists in AfterConstruction,
 * before anything fills them, and from then on the list announcements drive the links: an
 * interface that is added gets its device and reports back to the same handler, one that is
 * extracted loses both. When a host is set, each such change also updates the host's controls and
 * asks it to rebuild the endpoints. Connection state runs down from device to interfaces, while
 * interface announcements of "Connected" run up through the device to its own listeners. Loading,
 * assigning and merging fill the fields first and the interfaces after them or one by one, so the
 * handler works on a device that already has its identity.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"

#include <cmath>

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// The texts stand in the order of the enumerators in the header, so a new unit needs its text at
// the same position in both places.
KYX_ENUM_TYPEINFO(TkyxSonyx_Property_Unit_LineNominalLevel, "kyxqzpu_dBV", "kyxqzpu_dBu")
KYX_ENUM_TYPEINFO(TkyxSonyx_Property_Unit_MicPreamp, "kyxqzpumpa_dB")

KYX_IMPLEMENT_CLASS(TkyxSonyx_Property_Double) {
  b.Prop("Value", &TkyxSonyx_Property_Double::Value, &TkyxSonyx_Property_Double::ValueSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_LineNominalLevel) {
  b.Prop("Units", &TkyxSonyx_LineNominalLevel::Units, &TkyxSonyx_LineNominalLevel::UnitsSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MicPreamp) {
  b.Prop("Units", &TkyxSonyx_MicPreamp::Units, &TkyxSonyx_MicPreamp::UnitsSet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceLine) {
  b.Prop("Name", &TkyxSonyx_MeasurementHostDeviceLine::Name);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceLines) {}
// The properties here have getters and no setters, so the texts of a loaded device come from
// StorageLoad, which reads them by these same names. Renaming a property means renaming it there
// too.
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevice) {
  using T = TkyxSonyx_MeasurementHostDevice;
  b.Prop("Capabilities", &T::Capabilities);
  b.Prop("Connected", &T::Connected);
  b.Prop("Description", &T::Description);
  b.Prop("DisplayName", &T::DisplayNameGet);
  b.Prop("DisplayNumber", &T::DisplayNumber);
  b.Prop("DriverDescription", &T::DriverDescription);
  b.Prop("DriverVersion", &T::DriverVersion);
  b.Prop("FriendlyName", &T::FriendlyName);
  b.Prop("InstanceId", &T::InstanceId);
  b.Prop("Interfaces", &T::Interfaces);
  b.Prop("Lines", &T::Lines);
  b.Prop("LocationInfo", &T::LocationInfo);
  b.Prop("Manufacturer", &T::Manufacturer);
  b.Prop("MicPreamp", &T::MicPreampGet);
  b.Prop("NominalLevel", &T::NominalLevelGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevices) {}

// --- Level properties ---------------------------------------------------------------------

void TkyxSonyx_Property_Double::ValueSet(double AValue) {
  // Written as "not equal" so that a NaN on either side is a change.
  if (!(AValue == FValue)) {
    // The field is written before the announcement, so a listener that reads Value back gets the
    // new number.
    FValue = AValue;
    PropertyChanged("Value");
  }
}

bool TkyxSonyx_Property_Double::Equals(TkyxSonyx_Property_Double* AProperty) {
  // The overrides in the derived classes rely on this class check: they call it first, and &&
  // stops before their static_cast when the classes differ.
  if (AProperty == nullptr || AProperty->ClassType() != ClassType()) return false;
  return FValue == AProperty->FValue;
}

void TkyxSonyx_Property_Double::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  // Going through the setter makes the destination announce "Value", and only if its number really
  // changes. A destination that is not a level property is passed over without an error.
  if (auto* dest = dynamic_cast<TkyxSonyx_Property_Double*>(ADest)) dest->ValueSet(FValue);
}

void TkyxSonyx_LineNominalLevel::UnitsSet(TkyxSonyx_Property_Unit_LineNominalLevel AValue) {
  if (AValue == FUnits) return;
  FUnits = AValue;
  PropertyChanged("Units");
}

void TkyxSonyx_LineNominalLevel::DefaultsApply() {
  inherited::DefaultsApply();
  // Defaults go straight into the fields, so applying them announces nothing, unlike ValueSet and
  // UnitsSet.
  FUnits = kyxqzpu_dBV;
  FValue = -10;
}

bool TkyxSonyx_LineNominalLevel::Equals(TkyxSonyx_Property_Double* AProperty) {
  return inherited::Equals(AProperty) && static_cast<TkyxSonyx_LineNominalLevel*>(AProperty)->FUnits == FUnits;
}

void TkyxSonyx_LineNominalLevel::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  // Value has already been assigned by the inherited step, so the two changes are announced apart.
  // Assigning 4 dBu to a level of -10 dBV announces "Value" while the units still read dBV, then
  // "Units"; a listener that needs the pair must handle both.
  if (auto* dest = dynamic_cast<TkyxSonyx_LineNominalLevel*>(ADest)) dest->UnitsSet(FUnits);
}

void TkyxSonyx_MicPreamp::UnitsSet(TkyxSonyx_Property_Unit_MicPreamp AValue) {
  if (AValue == FUnits) return;
  FUnits = AValue;
  PropertyChanged("Units");
}

void TkyxSonyx_MicPreamp::DefaultsApply() {
  inherited::DefaultsApply();
  FValue = 20;
}

bool TkyxSonyx_MicPreamp::Equals(TkyxSonyx_Property_Double* AProperty) {
  return inherited::Equals(AProperty) && static_cast<TkyxSonyx_MicPreamp*>(AProperty)->FUnits == FUnits;
}

void TkyxSonyx_MicPreamp::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  if (auto* dest = dynamic_cast<TkyxSonyx_MicPreamp*>(ADest)) dest->UnitsSet(FUnits);
}

// --- Device lines ------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDeviceLine::DeviceSet(TkyxSonyx_MeasurementHostDevice* AValue) {
  if (AValue == FDevice) return;
  KYX_ASSERT(FDevice == nullptr || AValue == nullptr);
  FDevice = AValue;
}

// --- Devices -----------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostDevice::TkyxSonyx_MeasurementHostDevice() = default;

// FInterfaces and FLines are still null while this runs, as AfterConstruction makes them, so
// nothing here may call ConnectedUpdate or reach for an interface. The connected flag is simply
// set, without opening or asking any interface.
TkyxSonyx_MeasurementHostDevice::TkyxSonyx_MeasurementHostDevice(
    const std::string& AFriendlyName, const std::string& AInstanceId, const std::string& ADescription,
    const std::string& ALocationInfo, const std::string& AManufacturer, TkyxSetupDiDeviceCapabilities ACapabilities,
    const std::string& ADriverDescription, const std::string& ADriverVersion, uint32_t ADisplayNumber)
    : FCapabilities(ACapabilities),
      FConnected(true),
      FDescription(ADescription),
      FDisplayNumber(ADisplayNumber),
      FDriverDescription(ADriverDescription),
      FDriverVersion(ADriverVersion),
      FFriendlyName(AFriendlyName),
      FInstanceId(AInstanceId),
      FLocationInfo(ALocationInfo),
      FManufacturer(AManufacturer) {}

TkyxSonyx_MeasurementHostDevice::~TkyxSonyx_MeasurementHostDevice() {
  // The base's destructor frees the lists, whose items still announce while
  // they go; by then this object is no device any more.
  if (FInterfaces != nullptr) {
    // InterfacesChangeNotify registered this device on each interface as well as on the list, so
    // both registrations have to go.
    for (int32_t i = 0; i < FInterfaces->Count(); ++i) FInterfaces->ItemGet(i)->PropertyChangeNotificationRemove(this);
    FInterfaces->PropertyChangeNotificationRemove(this);
  }
  if (FLines != nullptr) FLines->PropertyChangeNotificationRemove(this);
}

void TkyxSonyx_MeasurementHostDevice::AfterConstruction() {
  // The lists must exist before a create context (clone, storage) fills them.
  ObjectPropertyForce(FInterfaces, "Interfaces");
  // Watching starts before the inherited step at the end, so an interface added by that step
  // already passes through InterfacesChangeNotify and gets its device.
  FInterfaces->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevice::InterfacesChangeNotify));
  ObjectPropertyForce(FLines, "Lines");
  FLines->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevice::LinesChangeNotify));
  inherited::AfterConstruction();
}

void TkyxSonyx_MeasurementHostDevice::BeforeDestruction() {
  // This has to happen here and not in the base's destructor, because ConnectedUpdate walks
  // FInterfaces and announces through a device that must still be whole.
  if (FConnected) ConnectedUpdate(false);
  inherited::BeforeDestruction();
}

bool TkyxSonyx_MeasurementHostDevice::ConnectedGet(const TkyxSonyx_MeasurementHostDevice* ADevice) {
  return ADevice != nullptr && ADevice->FConnected;
}

std::string TkyxSonyx_MeasurementHostDevice::DisplayNameGet() const {
  std::string name = FFriendlyName.empty() ? FDescription : FFriendlyName;
  // Display number 1 with the friendly name "Speakers" gives "2 - Speakers"; number 0 leaves plain
  // "Speakers". Widening to 64 bits before adding 1 keeps the largest 32-bit number from wrapping
  // round to 0.
  if (FDisplayNumber != 0) name = Format("%d - %s", {static_cast<int64_t>(FDisplayNumber) + 1, name});
  return name;
}

void TkyxSonyx_MeasurementHostDevice::HostSet(TkyxSonyx_MeasurementHostConfiguration* AValue) {
  if (AValue == FHost) return;
  KYX_ASSERT(FHost == nullptr || AValue == nullptr);
  FHost = AValue;
}

TkyxSonyx_MicPreamp* TkyxSonyx_MeasurementHostDevice::MicPreampGet() {
  return ObjectPropertyForce(FMicPreamp, "MicPreamp");
}

TkyxSonyx_LineNominalLevel* TkyxSonyx_MeasurementHostDevice::NominalLevelGet() {
  return ObjectPropertyForce(FNominalLevel, "NominalLevel");
}

void TkyxSonyx_MeasurementHostDevice::ConnectedUpdate(bool AValue) {
  if (AValue == FConnected) return;
  // The flag changes before the walk, so whoever hears an interface's "Connected" passed on
  // meanwhile finds the device in its new state, and a nested call with the same value returns at
  // once. True is taken as given here, even if no interface manages to connect; TryConnect is the
  // variant that checks.
  FConnected = AValue;
  for (int32_t i = 0; i < FInterfaces->Count(); ++i) FInterfaces->ItemGet(i)->ConnectedUpdate(AValue);
  PropertyChanged("Connected");
}

void TkyxSonyx_MeasurementHostDevice::TryConnect() {
  if (FConnected) return;
  int32_t connected = 0;
  for (int32_t i = 0; i < FInterfaces->Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterface* itf = FInterfaces->ItemGet(i);
    itf->ConnectedUpdate(true);
    // ConnectedUpdate(true) is only an attempt, so the outcome is read back from the interface.
    // With three interfaces of which one connects, the count is 1 and the device becomes
    // connected; with none, or with an empty list, it stays disconnected and announces nothing.
    // During this loop the device itself still reads as disconnected.
    if (itf->Connected()) ++connected;
  }
  if (connected == 0) return;
  FConnected = true;
  PropertyChanged("Connected");
}

bool TkyxSonyx_MeasurementHostDevice::InstanceIdEquals(const std::string& AInstanceId) const {
  return SameText(FInstanceId, AInstanceId);
}

void TkyxSonyx_MeasurementHostDevice::Merge(TkyxSonyx_MeasurementHostDevice* ASource) {
  KYX_ASSERT(ASource != nullptr);
  // Only interfaces are merged: the stored device keeps its own texts, level settings and
  // connection flag. If it holds paths A and B and the source holds B and C, then B is assigned, C
  // is added as a copy and A stays untouched.
  TkyxSonyx_MeasurementHostDeviceInterfaces* sources = ASource->Interfaces();
  for (int32_t i = 0; i < sources->Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterface* source = sources->ItemGet(i);
    TkyxSonyx_MeasurementHostDeviceInterface* stored = nullptr;
    if (FInterfaces->Find(source->DevicePath(), stored)) {
      stored->Assign(source);
      continue;
    }
    TkyxSonyx_PersistentItems::_tItemCreateContext context;
    // The copy is made with the source's actual class, so a derived interface does not shrink to
    // its base. The source interface itself stays in the source device's list.
    context.ItemClass = source->ClassType();
    FInterfaces->ItemNameGetCheck(source, context.ItemObjectName);
    TkyxSonyx_Persistent* created = FInterfaces->ItemCreate(context);
    try {
      // The copy is filled before it is added, because Add announces "ItemAdded" and the handler
      // then passes the interface on to the host's controls and endpoints.
      created->Assign(source);
      FInterfaces->Add(created);
    } catch (...) {
      // Add can raise after the list has taken the item, for instance from a listener. From then
      // on the list owns it, so it is deleted here only when the list does not hold it; otherwise
      // it would be freed twice.
      if (FInterfaces->IndexOf(created) < 0) delete created;
      throw;
    }
  }
}

void TkyxSonyx_MeasurementHostDevice::StorageLoad(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName) {
  // The configuration holds the devices list, which holds this device; a
  // device loaded outside a configuration has none.
  if (AStorage->ObjectStoreStackCount() > 2) {
    TObject* owner = AStorage->ObjectFromStoreStackLookup(2);
    auto* host = dynamic_cast<TkyxSonyx_MeasurementHostConfiguration*>(owner);
    if (owner != nullptr && host == nullptr) throw EInvalidCast("Invalid class typecast");
    HostSet(host);
  }
  auto readString = [&](const char* AName, std::string& AField) {
    const Variant v = AStorage->ReadValue(this, AObjectName, AName, TypeInfo<std::string>(), false);
    // A value missing from the storage clears the field instead of keeping its earlier text.
    AField = VarIsClear(v) ? std::string() : v.AsString();
  };
  readString("Description", FDescription);
  readString("FriendlyName", FFriendlyName);
  readString("InstanceId", FInstanceId);
  readString("LocationInfo", FLocationInfo);
  readString("Manufacturer", FManufacturer);
  readString("DriverDescription", FDriverDescription);
  readString("DriverVersion", FDriverVersion);
  const Variant number = AStorage->ReadValue(this, AObjectName, "DisplayNumber", TypeInfo<uint32_t>(), false);
  FDisplayNumber = VarIsClear(number) ? 0 : number.AsCardinal();
  // The inherited load comes last, so any interface it adds finds the device's host and identity
  // in place when InterfacesChangeNotify runs.
  inherited::StorageLoad(AStorage, AObjectName);
}

void TkyxSonyx_MeasurementHostDevice::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostDevice*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  // The fields are copied without announcements. FConnected and FHost are left out on purpose of
  // the copy being plain data: a fresh clone starts disconnected and without a host, and an
  // existing destination keeps its own.
  dest->FCapabilities = FCapabilities;
  dest->FDescription = FDescription;
  dest->FDisplayNumber = FDisplayNumber;
  dest->FDriverDescription = FDriverDescription;
  dest->FDriverVersion = FDriverVersion;
  dest->FFriendlyName = FFriendlyName;
  dest->FLocationInfo = FLocationInfo;
  dest->FInstanceId = FInstanceId;
  dest->FManufacturer = FManufacturer;
  dest->MicPreampGet()->Assign(MicPreampGet());
  dest->NominalLevelGet()->Assign(NominalLevelGet());
  // The interfaces follow once the identity is copied, since adding them runs the destination's
  // handler, which may call on its host.
  dest->FInterfaces->Assign(FInterfaces);
}

bool TkyxSonyx_MeasurementHostDevice::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDevice*>(AItem);
  // The id is the cheapest test and ends the comparison early. The other texts, the display number
  // and the connection state do not count, so two devices that differ only in driver version are
  // equal. Comparing can create the level objects on either side, with their defaults.
  return FInstanceId == other->FInstanceId && FInterfaces->Equals(other->FInterfaces) &&
         MicPreampGet()->Equals(other->MicPreampGet()) && NominalLevelGet()->Equals(other->NominalLevelGet());
}

void TkyxSonyx_MeasurementHostDevice::InterfacesChangeNotify(TObject*, TObject*, TObject* AInitiator,
                                                             const std::string& APropertyName) {
  if (InDestroy()) return;
  // 0 stands for added, 1 for extracted and -1 for anything else. Both the interfaces list and the
  // single interfaces report to this handler, so the initiator's class decides what a change
  // means.
  const int32_t event = SameText(APropertyName, "ItemAdded") ? 0 : SameText(APropertyName, "ItemExtracted") ? 1 : -1;
  if (event >= 0) {
    if (auto* itf = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AInitiator)) {
      if (event == 0) {
        // An interface already being destroyed gets neither device nor registration, though the
        // host below is still told of the change.
        if (!itf->InDestroy()) {
          itf->DeviceSet(this);
          itf->PropertyChangeNotificationForce(
              TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDevice::InterfacesChangeNotify));
        }
      } else {
        // The registration goes first, so nothing the interface announces while it is detached
        // comes back here.
        itf->PropertyChangeNotificationRemove(this);
        itf->DeviceSet(nullptr);
      }
      // The host is told after the link to the device has been set or cleared. The rebuild is only
      // a request: while the host's endpoint lock is held it is counted, and a batch of changes
      // ends in one rebuild.
      if (FHost != nullptr) {
        FHost->InterfaceControlsUpdate(itf, APropertyName);
        FHost->EndpointsSynchronizeRequest();
      }
    } else if (dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AInitiator) != nullptr) {
      // A control added to or extracted from an interface is passed on with the control as
      // initiator, so listeners further up can tell it from a change of interfaces.
      PropertyChanged(AInitiator, APropertyName);
    }
    return;
  }
  // Of the remaining announcements only an interface's "Connected" is passed on; the rest stop
  // here.
  if (dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AInitiator) != nullptr && SameText(APropertyName, "Connected"))
    PropertyChanged(AInitiator, APropertyName);
}

void TkyxSonyx_MeasurementHostDevice::LinesChangeNotify(TObject*, TObject*, TObject* AInitiator,
                                                        const std::string& APropertyName) {
  if (InDestroy()) return;
  auto* line = dynamic_cast<TkyxSonyx_MeasurementHostDeviceLine*>(AInitiator);
  // The cast also gives null for a missing initiator, so announcements that do not come from a
  // line are ignored.
  if (line == nullptr) return;
  if (SameText(APropertyName, "ItemAdded"))
    line->DeviceSet(this);
  else if (SameText(APropertyName, "ItemExtracted"))
    line->DeviceSet(nullptr);
}

// --- Devices list --------------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDevices::Find(const std::string& AInstanceId,
                                            TkyxSonyx_MeasurementHostDevice*& ADevice) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDevice* device = ItemGet(i);
    if (device->InstanceIdEquals(AInstanceId)) {
      ADevice = device;
      return true;
    }
  }
  // The output is cleared on failure, so a caller's earlier pointer never survives a failed
  // search.
  ADevice = nullptr;
  return false;
}

TkyxSonyx_MeasurementHostDevice* TkyxSonyx_MeasurementHostDevices::ByInstanceIdGet(
    const std::string& AInstanceId) const {
  TkyxSonyx_MeasurementHostDevice* device = nullptr;
  if (!Find(AInstanceId, device)) throw EListError(Format("Device \"%s\" could not be found.", {AInstanceId}));
  return device;
}

// --- Registrations -------------------------------------------------------------------------------

void kyxMeasurementChannelSettings_Devices_Register() {
  // A class already registered under its name is skipped, which is what lets this run more than
  // once.
  for (TClass c : {TkyxSonyx_Property_Double::StaticClass(), TkyxSonyx_LineNominalLevel::StaticClass(),
                   TkyxSonyx_MicPreamp::StaticClass(), TkyxSonyx_MeasurementHostDeviceLine::StaticClass(),
                   TkyxSonyx_MeasurementHostDeviceLines::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace kyx
