/*
 * Keeps the persistent picture of one kernel streaming filter: its device path, bus, component
 * identity, topology, pins and controls, whether read from live hardware or from storage. An
 * interface opens its filter by path, checks that the stored pins still fit, then hands the
 * connection down to topology, controls and pins, and a refresh rebuilds the controls from the
 * node properties. Pins and controls report back through change notifications, which set their
 * owner and rebind controls when a pin's IO state changes. Merging copies a stored picture into a
 * disconnected one, item by item if the topologies are equal, wholesale if not.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"

#include <array>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxKSFilterDeviceBus, "kyxksfdbStandard", "kyxksfdbUSB", "kyxksfdbHDAudio")

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostComponentId_Base) {
  // Published on the base, so both derived identities carry it; the one without data answers with
  // the text of a zeroed GUID.
  b.Prop("Component", &TkyxSonyx_MeasurementHostComponentId_Base::ComponentGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostComponentId_None) {}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostComponentId) {
  using T = TkyxSonyx_MeasurementHostComponentId;
  b.Prop("Manufacturer", &T::Manufacturer);
  b.Prop("Product", &T::Product);
  b.Prop("Name", &T::Name);
  b.Prop("Revision", &T::Revision);
  b.Prop("Version", &T::Version);
  b.Prop("_Description", &T::_Description);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterface) {
  using T = TkyxSonyx_MeasurementHostDeviceInterface;
  b.Prop("Bus", &T::Bus);
  b.Prop("Connected", &T::Connected);
  b.Prop("DevicePath", &T::DevicePath);
  b.Prop("DisplayName", &T::DisplayNameProp);
  b.Prop("FriendlyName", &T::FriendlyName);
  // The property is declared with the base class, so the concrete class name is stored beside the
  // object. StorageLoad needs that name before it can create the right kind of identity.
  b.Prop("ComponentIdClass", &T::ComponentIdClassGet);
  b.Prop("ComponentId", &T::ComponentIdProp);
  b.Prop("Pins", &T::PinsGet);
  b.Prop("Topology", &T::TopologyGet);
  b.Prop("Controls", &T::ControlsGet);
}
KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaces) {}

namespace {

std::string GUIDText(const TGUID& AGUID) { return GUIDToString(AGUID); }

// The name under which the storage walks a sub-object of the object being
// loaded: a store keyed by paths puts the owner's path in front.
std::string SubObjectNameGet(TkyxRTTI_ObjectStorage* AStorage, const std::string& AObjectName,
                             const std::string& APropName) {
  // Other storages get the bare property name, since they are not recognised here as keyed by
  // path.
  if (dynamic_cast<TkyxRTTI_ObjectStorage_PlainText*>(AStorage) != nullptr)
    return TPlainText::NameEncode(AObjectName, APropName);
  return APropName;
}

// A value that is absent from the storage comes back as a cleared Variant and turns into an empty
// string, so callers cannot tell a missing entry from an empty one.
std::string StringRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                       const char* AName) {
  const Variant v = AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<std::string>(), false);
  return VarIsClear(v) ? std::string() : v.AsString();
}

// Same rule as StringRead: a missing entry reads as 0.
uint32_t CardinalRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                      const char* AName) {
  const Variant v = AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<uint32_t>(), false);
  return VarIsClear(v) ? 0 : v.AsCardinal();
}

}  // namespace

// --- Component identity -------------------------------------------------------------------

std::string TkyxSonyx_MeasurementHostComponentId_None::ComponentGet() const { return GUIDText(TGUID{}); }

// There is no data to copy, so the work is the class check: the destination must be exactly this
// class, not a descendant.
void TkyxSonyx_MeasurementHostComponentId_None::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  KYX_ASSERT(ADest != nullptr && ADest->ClassType() == ClassType());
}

// Two items of this class hold nothing that could differ, so matching the class is enough. Null
// gives false.
bool TkyxSonyx_MeasurementHostComponentId_None::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  return AItem != nullptr && AItem->ClassType() == ClassType();
}

// FDescription is still empty here, so _Description builds the text from the GUIDs just copied and
// the constructor keeps it. Later calls return the kept text without another name lookup.
TkyxSonyx_MeasurementHostComponentId::TkyxSonyx_MeasurementHostComponentId(const KSCOMPONENTID& AData)
    : FData(AData) {
  FDescription = _Description();
}

std::string TkyxSonyx_MeasurementHostComponentId::ComponentGet() const { return GUIDText(FData.Component); }
TkyxMediaCategory_GUIDS TkyxSonyx_MeasurementHostComponentId::Manufacturer() const {
  return GUIDText(FData.Manufacturer);
}
TkyxMediaCategory_GUIDS TkyxSonyx_MeasurementHostComponentId::Product() const { return GUIDText(FData.Product); }
TkyxMediaCategory_GUIDS TkyxSonyx_MeasurementHostComponentId::Name() const { return GUIDText(FData.Name); }

// A text that is already held wins over the GUIDs. After a load this means that the stored wording
// is shown even if the name lookup would now give another one; if the stored text was empty, it is
// built anew on each call.
std::string TkyxSonyx_MeasurementHostComponentId::_Description() const {
  if (!FDescription.empty()) return FDescription;
  const std::array<TGUID, 4> guids{FData.Name, FData.Product, FData.Component, FData.Manufacturer};
  // The order is name, product, component, manufacturer, and the loop below joins the results with
  // commas: names A, B, C and D give "A, B, C, D". A GUID without a known name is shown through
  // the bracketed pattern instead of being dropped.
  const std::vector<std::string> names = GUIDNamesOf(guids, "", true, "[!unknown GUID: %s]");
  std::string result;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) result += ", ";
    result += names[i];
  }
  return result;
}

void TkyxSonyx_MeasurementHostComponentId::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                       const std::string& AObjectName) {
  FData.Component = StringToGUID(StringRead(AStorage, this, AObjectName, "Component"));
  FData.Manufacturer = StringToGUID(StringRead(AStorage, this, AObjectName, "Manufacturer"));
  FData.Product = StringToGUID(StringRead(AStorage, this, AObjectName, "Product"));
  FData.Name = StringToGUID(StringRead(AStorage, this, AObjectName, "Name"));
  FData.Revision = CardinalRead(AStorage, this, AObjectName, "Revision");
  FData.Version = CardinalRead(AStorage, this, AObjectName, "Version");
  FDescription = StringRead(AStorage, this, AObjectName, "_Description");
  inherited::StorageLoad(AStorage, AObjectName);
}

// The destination gets the text from _Description rather than the raw field, so it holds a built
// description even when this object's own field is empty.
void TkyxSonyx_MeasurementHostComponentId::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostComponentId*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  dest->FData = FData;
  dest->FDescription = _Description();
}

// The cast is unchecked, so AItem must be non-null and of this class. The description does not
// count: two identities with equal GUIDs, version and revision are equal even if their stored
// texts differ.
bool TkyxSonyx_MeasurementHostComponentId::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  const KSCOMPONENTID& other = static_cast<TkyxSonyx_MeasurementHostComponentId*>(AItem)->FData;
  return FData.Manufacturer == other.Manufacturer && FData.Product == other.Product &&
         FData.Component == other.Component && FData.Name == other.Name && FData.Version == other.Version &&
         FData.Revision == other.Revision;
}

// --- Device interfaces ------------------------------------------------------------------------

TkyxSonyx_MeasurementHostDeviceInterface::TkyxSonyx_MeasurementHostDeviceInterface() = default;

// Opens the filter at once, so an interface made this way starts connected when a filter object is
// returned for the path. FBus is asked for only if the filter is valid; otherwise it keeps its
// initial value.
TkyxSonyx_MeasurementHostDeviceInterface::TkyxSonyx_MeasurementHostDeviceInterface(const std::string& AFriendlyName,
                                                                                   const std::string& ADevicePath)
    : FDevicePath(ADevicePath), FFriendlyName(AFriendlyName) {
  FKSFilter = KSFilterByDevicePathGet(FDevicePath);
  if (FKSFilter && FKSFilter->IsValidCheck()) FBus = FKSFilter->DeviceBusGet();
  FConnected = static_cast<bool>(FKSFilter);
}

// Handlers are taken off the pins one by one as well as off the list, because PinsChangeNotify is
// attached to both. The component identity is owned here and freed here.
TkyxSonyx_MeasurementHostDeviceInterface::~TkyxSonyx_MeasurementHostDeviceInterface() {
  // The base's destructor frees pins and controls, which still announce
  // while they go; by then this object is no interface any more.
  if (FPins != nullptr) {
    for (int32_t i = 0; i < FPins->Count(); ++i) FPins->ItemGet(i)->PropertyChangeNotificationRemove(this);
    FPins->PropertyChangeNotificationRemove(this);
  }
  if (FControls != nullptr) FControls->PropertyChangeNotificationRemove(this);
  delete FComponentId;
  FComponentId = nullptr;
}

// Disconnecting happens here and not in the destructor, because it calls into pins, controls and
// topology and announces "Connected" to listeners, all of which need an object that is still
// whole.
void TkyxSonyx_MeasurementHostDeviceInterface::BeforeDestruction() {
  if (FConnected) ConnectedUpdate(false);
  inherited::BeforeDestruction();
}

// Static so that it can be asked with a null interface, which counts as not connected.
bool TkyxSonyx_MeasurementHostDeviceInterface::ConnectedGet(const TkyxSonyx_MeasurementHostDeviceInterface* AInterface) {
  return AInterface != nullptr && AInterface->FConnected;
}

// The owner can go from none to a device or from a device to none. Moving straight from one device
// to another trips the assertion, so it has to be cleared first. Setting the same value again does
// nothing.
void TkyxSonyx_MeasurementHostDeviceInterface::DeviceSet(TkyxSonyx_MeasurementHostDevice* AValue) {
  if (AValue == FDevice) return;
  KYX_ASSERT(FDevice == nullptr || AValue == nullptr);
  FDevice = AValue;
}

// The mark stays until ConnectedUpdate(true) clears it, even if that connection attempt then
// fails.
void TkyxSonyx_MeasurementHostDeviceInterface::RemovalPending() { FIsRemovalPending = true; }

// The name is worked out on first demand and then kept. Refresh computes it again, which is also
// where a change is announced.
std::string TkyxSonyx_MeasurementHostDeviceInterface::DisplayNameGet() {
  if (!FDisplayNameValid) {
    FDisplayNameCached = DisplayNameCompute();
    FDisplayNameValid = true;
  }
  return FDisplayNameCached;
}

// The interface's own friendly name comes first, then the device's name if that is empty. A
// generic name is replaced by the known name of the component's Name GUID. For example, "USB Audio
// Device" gives way to the looked-up name, but stays if the GUID is unknown or the filter reported
// no component identity.
std::string TkyxSonyx_MeasurementHostDeviceInterface::DisplayNameCompute() {
  std::string name = FFriendlyName;
  if (name.empty() && FDevice != nullptr) name = FDevice->DisplayNameGet();
  if (FDevice == nullptr) return name;
  const std::string& description = FDevice->Description();
  // The second case catches a device whose description mentions USB and whose interface merely
  // repeats it. The search for "USB" is case-sensitive, while the name comparisons ignore case.
  const bool generic = SameText(name, "USB Audio Device") ||
                       (description.find("USB") != std::string::npos && SameText(name, description));
  if (!generic) return name;
  if (auto* id = dynamic_cast<TkyxSonyx_MeasurementHostComponentId*>(ComponentIdGet())) {
    // "##" is the answer asked for when the GUID has no name, so getting it back means that the
    // generic name has to stay.
    const std::string known = GUIDNameGet(id->Data().Name, "", true, "##");
    if (known != "##") name = known;
  }
  return name;
}

// Asks the filter once and keeps the answer. A failed query is kept too, as the identity without
// data, so the driver is not asked again on every call and callers get an object in both cases.
TkyxSonyx_MeasurementHostComponentId_Base* TkyxSonyx_MeasurementHostDeviceInterface::ComponentIdGet() {
  if (FComponentId == nullptr) {
    KSCOMPONENTID data{};
    const HRESULT hr = _KSFilterGet()->ComponentIDGet(data);
    if (FAILED(hr))
      FComponentId = Create<TkyxSonyx_MeasurementHostComponentId_None>();
    else
      FComponentId = Create<TkyxSonyx_MeasurementHostComponentId>(data);
  }
  return FComponentId;
}

std::string TkyxSonyx_MeasurementHostDeviceInterface::ComponentIdClassGet() {
  return ComponentIdGet()->ClassType()->Name();
}

// Takes a clone, so the caller keeps its own object. The clone is made before the previous
// identity is deleted, which keeps the call valid when AComponentId is the very object held here.
void TkyxSonyx_MeasurementHostDeviceInterface::ComponentIdSet(TkyxSonyx_MeasurementHostComponentId_Base* AComponentId) {
  KYX_ASSERT(AComponentId != nullptr);
  auto* copy = static_cast<TkyxSonyx_MeasurementHostComponentId_Base*>(AComponentId->Clone());
  TkyxSonyx_MeasurementHostComponentId_Base* previous = FComponentId;
  FComponentId = copy;
  delete previous;
}

// Opens the filter on demand, even while FConnected is false. Once initialised, an interface that
// belongs to a host may call this only while that host is connected to the hardware.
IRef<IkyxKSFilter> TkyxSonyx_MeasurementHostDeviceInterface::_KSFilterGet() {
  if (State() != kyxposInitializing && FDevice != nullptr && FDevice->Host() != nullptr)
    KYX_ASSERT(FDevice->Host()->IsHwConnected());
  if (!FKSFilter) FKSFilter = KSFilterByDevicePathGet(FDevicePath);
  return FKSFilter;
}

TkyxSonyx_MeasurementHostDeviceInterfacePins* TkyxSonyx_MeasurementHostDeviceInterface::PinsGet() {
  if (FPins != nullptr) return FPins;
  ObjectPropertyForce(FPins, "Pins");
  // From here on, PinsChangeNotify hears of pins that are added or extracted; it is what gives
  // them their interface.
  FPins->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDeviceInterface::PinsChangeNotify));
  return FPins;
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TkyxSonyx_MeasurementHostDeviceInterface::TopologyGet() {
  if (FTopology != nullptr) return FTopology;
  ObjectPropertyForce(FTopology, "Topology");
  // The owner is set before the reload, so the topology already knows its interface while it is
  // being filled.
  FTopology->Interface_Set(this);
  // An interface made from the enumeration takes its topology from the
  // filter while it is initialised; stored ones load theirs.
  if (State() == kyxposInitializing && FKSFilter && FKSFilter->IsValidCheck()) FTopology->Reload(FKSFilter->TopologyGet());
  return FTopology;
}

// During initialisation the list is filled from the node properties, but only if the topology has
// already been created. FControls is set and subscribed before the fill, so each control added by
// it passes through ControlsChangeNotify and gets its interface.
TkyxSonyx_MeasurementHostDeviceInterfaceControls* TkyxSonyx_MeasurementHostDeviceInterface::ControlsGet() {
  if (FControls != nullptr) return FControls;
  ObjectPropertyForce(FControls, "Controls");
  FControls->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDeviceInterface::ControlsChangeNotify));
  if (State() == kyxposInitializing && FTopology != nullptr) ControlsUpdate(FControls);
  return FControls;
}

// Moves between connected and disconnected; a call with the current state does nothing. Connecting
// can fail in three ways: opening throws, the filter is missing or invalid, or the pin count
// differs. Each leaves FConnected false and the filter released, with no "Connected" announcement.
// Exceptions from opening go to the application's handler and do not reach the caller.
void TkyxSonyx_MeasurementHostDeviceInterface::ConnectedUpdate(bool AValue) {
  if (AValue == FConnected) return;
  if (AValue) {
    FIsRemovalPending = false;
  } else {
    // The order matters: endpoint IO is stopped first, then the children let go while the filter
    // can still supply its topology for unbinding, and only then is the filter closed and
    // released.
    if (FDevice != nullptr && FDevice->Host() != nullptr) FDevice->Host()->EndpointsIODisable(this);
    ChildrenConnectedUpdate(false, FKSFilter);
    if (FKSFilter && FKSFilter->IsValidCheck()) FKSFilter->Close();
    FKSFilter.reset();
  }
  // Set before the filter is opened because Refresh, further down, returns at once while
  // FConnected is false. The failure paths below take it back.
  FConnected = AValue;
  if (!AValue) {
    PropertyChanged("Connected");
    return;
  }
  try {
    FKSFilter = KSFilterByDevicePathGet(FDevicePath);
  } catch (const std::exception& E) {
    ApplicationExceptionHandlerGet()->HandleException(E);
    FConnected = false;
    FKSFilter.reset();
    return;
  }
  if (!FKSFilter || !FKSFilter->IsValidCheck()) {
    FConnected = false;
    FKSFilter.reset();
    return;
  }
  // A driver update may change the filter's pin factories; the stored pins
  // then no longer describe it. The interface stays disconnected and says
  // why, instead of failing the refresh that connects every interface.
  const uint32_t pinCount = FKSFilter->PinCountGet();
  const int32_t storedCount = PinsGet()->Count();
  // With 3 stored pins and a filter that now reports 4, the counts 3 and 4 go into the topology's
  // error list and the interface stays disconnected. Past this check ChildrenConnectedUpdate can
  // use the filter's count as an index range for the stored pins.
  if (static_cast<int64_t>(pinCount) != storedCount) {
    TopologyGet()->ErrorsGet()->Report(
        Format(CkyxSonyx_PinCountChangedText, {static_cast<int64_t>(storedCount), static_cast<int64_t>(pinCount)}),
        CkyxSonyx_PinCountChangedClass);
    FConnected = false;
    FKSFilter.reset();
    return;
  }
  PropertyUpdateT<TkyxKSFilterDeviceBus>("Bus", FBus, FKSFilter->DeviceBusGet());
  // The children are connected before Refresh, which skips pins that are not connected.
  // "Connected" is announced last, when listeners can already read the refreshed state.
  ChildrenConnectedUpdate(true, FKSFilter);
  Refresh();
  PropertyChanged("Connected");
}

// Connecting goes topology, controls, pins; disconnecting goes the other way round. Connecting
// needs a non-null filter whose pin count matches the stored pins, which ConnectedUpdate has
// checked. Disconnecting accepts a null filter: the bindings are then removed without a topology.
void TkyxSonyx_MeasurementHostDeviceInterface::ChildrenConnectedUpdate(bool AValue, const IRef<IkyxKSFilter>& AFilter) {
  IRef<IkyxKSFilterTopology> ksTopology;
  if (AFilter && AFilter->IsValidCheck()) ksTopology = AFilter->TopologyGet();
  if (AValue) {
    TopologyGet()->ConnectedUpdate(true);
    if (ksTopology && FControls != nullptr)
      for (int32_t i = 0; i < FControls->Count(); ++i) FControls->ItemGet(i)->TopologyBind(ksTopology, true);
    const uint32_t pinCount = AFilter->PinCountGet();
    TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = PinsGet();
    for (uint32_t i = 0; i < pinCount; ++i) pins->ItemGet(static_cast<int32_t>(i))->ConnectedUpdate(true);
    return;
  }
  // Disconnecting looks at the fields and not the getters, so that it does not create pins,
  // controls or a topology just to disconnect them.
  if (FPins != nullptr)
    for (int32_t i = 0; i < FPins->Count(); ++i) FPins->ItemGet(i)->ConnectedUpdate(false);
  if (FControls != nullptr)
    for (int32_t i = 0; i < FControls->Count(); ++i) {
      TkyxSonyx_MeasurementHostControl* control = FControls->ItemGet(i);
      if (ksTopology) control->TopologyBind(ksTopology, false);
      // Bindings to nodes of earlier topologies of the filter go as well.
      while (control->KSNodeBindings().Count() > 0) {
        const int32_t last = control->KSNodeBindings().Count() - 1;
        control->KSNodeBind(control->KSNodeBindings().Item(last)->KSNode(), false);
      }
    }
  if (FTopology != nullptr) FTopology->ConnectedUpdate(false);
}

// Node properties are read again first, because ControlsUpdate derives the controls from them.
// Does nothing while disconnected.
void TkyxSonyx_MeasurementHostDeviceInterface::Refresh() {
  if (!FConnected) return;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = TopologyGet()->NodesGet();
  for (int32_t i = 0; i < nodes->Count(); ++i) nodes->ItemGet(i)->PropertiesRefresh();
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = PinsGet();
  for (int32_t i = 0; i < pins->Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePin* pin = pins->ItemGet(i);
    if (!pin->ConnectedGet()) continue;
    const bool hasJacks = pin->JacksExisting() != nullptr && pin->JacksExisting()->Count() > 0;
    // Jack data is skipped only if the pin's earlier jack query failed and it has no jacks. A pin
    // that does have jacks is checked even after a failure, so that its existing entries are
    // brought up to date.
    if (!FAILED(pin->hrStatus_Event_PinCaps_JackInfo) || hasJacks) pin->JacksCheckRefresh();
  }
  ControlsUpdate(ControlsGet());
  const std::string previous = FDisplayNameCached;
  const bool wasValid = FDisplayNameValid;
  FDisplayNameCached = DisplayNameCompute();
  FDisplayNameValid = true;
  // If nobody had asked for the name before, there is no old value to differ from and nothing is
  // announced.
  if (wasValid && previous != FDisplayNameCached) PropertyChanged("DisplayName");
}

bool TkyxSonyx_MeasurementHostDeviceInterface::SymbolicLinkMatch(const std::string& AValue) const {
  if (SameText(AValue, FDevicePath)) return true;
  // The notifications give the kernel's form "\??\name", the enumeration
  // "\\?\name": past their first two characters the two are the same.
  if (AValue.size() >= 2 && AValue.compare(0, 2, "\\?") == 0 && FDevicePath.size() >= 2 &&
      FDevicePath.compare(0, 2, "\\\\") == 0)
    return SameText(std::string_view(AValue).substr(2), std::string_view(FDevicePath).substr(2));
  return false;
}

bool TkyxSonyx_MeasurementHostDeviceInterface::DevicePathEquals(const std::string& ADevicePath) const {
  return SameText(FDevicePath, ADevicePath);
}

// Brings the list in line with the node properties. For each property that maps to a control
// class, a fresh control is built as a probe; it either updates a matching entry and is deleted,
// or joins the list itself. Entries that match no property are left in place.
void TkyxSonyx_MeasurementHostDeviceInterface::ControlsUpdate(TkyxSonyx_MeasurementHostDeviceInterfaceControls* AControls) {
  KYX_ASSERT(AControls != nullptr);
  // The list's insert position is borrowed for the walk, so new controls land in node and property
  // order. The caller's value is put back at the end.
  const int32_t pending = AControls->ItemBeingAdded_Position();
  AControls->ItemBeingAdded_PositionSet(0);
  int32_t position = 0;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = TopologyGet()->NodesGet();
  for (int32_t n = 0; n < nodes->Count(); ++n) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = nodes->ItemGet(n);
    if (node->IsFilterGet()) continue;
    TkyxSonyx_MeasurementHostConfigurationItemProperties* properties = node->PropertiesGet();
    for (int32_t p = 0; p < properties->Count(); ++p) {
      const IRef<IkyxKSPropertyDescription>& desc = properties->ItemGet(p)->Description();
      if (!desc) continue;
      TkyxSonyx_MeasurementHostChannelControlClass controlClass = nullptr;
      uint8_t channelKind = CkyxSonyx_ChannelKindNone;
      if (!ControlKindLookup(desc->SetIdGet(), desc->IdGet(), controlClass, channelKind) || controlClass == nullptr)
        continue;
      auto* fresh = Create<TkyxSonyx_MeasurementHostControl>(node, desc, controlClass);
      TkyxSonyx_MeasurementHostControl* found = nullptr;
      int32_t foundIndex = -1;
      // The search starts at position, so entries already passed are not matched twice. With the
      // list A, B: a match on A moves position from 0 to 1; a new control added at index 1 moves
      // it to 2, where B now stands and can still be found.
      for (int32_t i = position; i < AControls->Count(); ++i) {
        TkyxSonyx_MeasurementHostControl* control = AControls->ItemGet(i);
        if (control->NodeId() == node->Id() && control->PropMatchD(desc)) {
          found = control;
          foundIndex = i;
          break;
        }
      }
      if (found != nullptr) {
        found->Assign(fresh);
        // The kept control needs a binding to the live node only if it has none. The probe's
        // binding is released before it is deleted, so the node is not left tied to a freed
        // control.
        if (node->IsConnectedGet()) {
          if (!found->IsConnectedGet()) found->KSNodeBind(node->_KSGet(), true);
          fresh->KSNodeBind(node->_KSGet(), false);
        }
        delete fresh;
        // A match further along does not move position, so the entries in between can still be
        // matched by later properties.
        if (foundIndex == position) ++position;
      } else if (fresh->IsValidGet() || fresh->IsDefault()) {
        // AddAndNil clears the variable it is given, so it gets a copy of the pointer. Ownership
        // passes to the list.
        TkyxSonyx_MeasurementHostControl* added = fresh;
        const int32_t index = AControls->AddAndNil(added);
        position = index + 1;
      } else {
        // Neither valid nor a default, so the probe is dropped, again unbinding it before the
        // delete.
        if (node->IsConnectedGet()) fresh->KSNodeBind(node->_KSGet(), false);
        delete fresh;
      }
      AControls->ItemBeingAdded_PositionSet(position);
    }
  }
  AControls->ItemBeingAdded_PositionSet(pending);
}

void TkyxSonyx_MeasurementHostDeviceInterface::ControlsTopologyBind(const IRef<IkyxKSFilterTopology>& ATopology,
                                                                    bool AValue) {
  if (FControls == nullptr) return;
  for (int32_t i = 0; i < FControls->Count(); ++i) FControls->ItemGet(i)->TopologyBind(ATopology, AValue);
}

// Fills gaps only: a node that already has a control for the property is left alone, so running
// this again adds no duplicates.
void TkyxSonyx_MeasurementHostDeviceInterface::ControlsDefaultsAdd() {
  // The default controls of volume, mute and AGC nodes come from the kinds'
  // table; a property the table does not list makes none.
  struct TDefault {
    const TGUID* NodeType;
    TKSPROPERTY_AUDIO PropId;
    bool NodeEnableExcludes;
    IRef<IkyxKSPropertyDescription> (*Description)();
  };
  static constexpr TGUID CVolume{0x3A5ACC00, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
  static constexpr TGUID CMute{0x02B223C0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
  static constexpr TGUID CAgc{0xE88C9BA0, 0xC557, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
  // The flag excludes mute and AGC defaults on nodes that already have an enable control. A mute
  // node with such a control gets no mute default, while a volume node with one still gets its
  // volume default.
  static constexpr TDefault CDefaults[] = {
      {&CVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, false, &AudioVolumeLevelPropertyDescriptionGet},
      {&CMute, KSPROPERTY_AUDIO_MUTE, true, &AudioMutePropertyDescriptionGet},
      {&CAgc, KSPROPERTY_AUDIO_AGC, true, &AudioAGCPropertyDescriptionGet}};
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = ControlsGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = TopologyGet()->NodesGet();
  for (int32_t n = 0; n < nodes->Count(); ++n) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = nodes->ItemGet(n);
    if (node->IsFilterGet()) continue;
    for (const TDefault& d : CDefaults) {
      if (!node->TypeIs(*d.NodeType)) continue;
      TkyxSonyx_MeasurementHostControl* existing = nullptr;
      if (controls->LookupT(node, d.PropId, existing)) continue;
      if (d.NodeEnableExcludes && controls->LookupT(node, KSPROPERTY_TOPOLOGYNODE_ENABLE, existing)) continue;
      TkyxSonyx_MeasurementHostChannelControlClass controlClass = nullptr;
      uint8_t channelKind = CkyxSonyx_ChannelKindNone;
      if (!ControlKindLookup(KSPROPSETID_Audio, d.PropId, controlClass, channelKind) || controlClass == nullptr)
        continue;
      IRef<IkyxKSPropertyDescription> desc = d.Description();
      // The description function and the property id stand side by side in the table and must name
      // the same property.
      KYX_ASSERT(desc && desc->IdGet() == static_cast<uint32_t>(d.PropId));
      controls->AddNew([&](TkyxSonyx_MeasurementHostControl*& AItem) {
        AItem = Create<TkyxSonyx_MeasurementHostControl>(node, desc, controlClass);
      });
    }
  }
}

void TkyxSonyx_MeasurementHostDeviceInterface::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                           const std::string& AObjectName) {
  // The device holds the interfaces list, which holds this interface.
  if (AStorage->ObjectStoreStackCount() > 2) {
    TObject* owner = AStorage->ObjectFromStoreStackLookup(2);
    auto* device = dynamic_cast<TkyxSonyx_MeasurementHostDevice*>(owner);
    if (owner != nullptr && device == nullptr) throw EInvalidCast("Invalid class typecast");
    DeviceSet(device);
  }
  // Any open filter belongs to the path held before the load. Releasing it makes the next
  // _KSFilterGet open the one for the path read below.
  FKSFilter.reset();
  const Variant bus = AStorage->ReadValue(this, AObjectName, "Bus", TypeInfo<TkyxKSFilterDeviceBus>(), false);
  FBus = VarIsClear(bus) ? kyxksfdbStandard : static_cast<TkyxKSFilterDeviceBus>(bus.AsInteger());
  FDevicePath = StringRead(AStorage, this, AObjectName, "DevicePath");
  FFriendlyName = StringRead(AStorage, this, AObjectName, "FriendlyName");
  const std::string className = StringRead(AStorage, this, AObjectName, "ComponentIdClass");
  const TClass componentClass = GetClass(className);
  // The stored name must resolve to a registered class derived from the identity base; otherwise
  // nothing can be created from it.
  KYX_ASSERT(componentClass != nullptr &&
             componentClass->InheritsFrom(TkyxSonyx_MeasurementHostComponentId_Base::StaticClass()));
  // The storage gives the stored object the property's own name as class
  // alias only when it is of the property's declared class.
  const std::string alias =
      componentClass == TkyxSonyx_MeasurementHostComponentId_Base::StaticClass() ? "ComponentId" : "";
  // The new identity is created before the old one is deleted, so an exception while loading
  // leaves the existing one in place.
  auto* loaded = static_cast<TkyxSonyx_MeasurementHostComponentId_Base*>(
      TkyxSonyx_MeasurementHostConfigurationItem::CreateFromStorage(
          componentClass, AStorage, SubObjectNameGet(AStorage, AObjectName, "ComponentId"), alias));
  delete FComponentId;
  FComponentId = loaded;
  inherited::StorageLoad(AStorage, AObjectName);
}

void TkyxSonyx_MeasurementHostDeviceInterface::ItemInitialize(TkyxRTTI_ObjectStorage* AStorage,
                                                              const std::string& AStorageObjectName) {
  inherited::ItemInitialize(AStorage, AStorageObjectName);
  // Runs after the inherited step, so that controls which are already there are found and only
  // missing defaults are added.
  ControlsDefaultsAdd();
}

// Decides whether this interface may be merged into ADest. With equal topologies the pins must
// also match one by one; with different ones there is nothing to compare and the merge may go
// ahead. A failure raised as an Exception does not leave the method: it is entered in ADest's
// topology errors, and false is returned.
bool TkyxSonyx_MeasurementHostDeviceInterface::MergeCheck(TkyxSonyx_MeasurementHostDeviceInterface* ADest) {
  try {
    if (ADest->TopologyGet()->Equals(TopologyGet())) {
      TkyxSonyx_MeasurementHostDeviceInterfacePins* destPins = ADest->PinsGet();
      TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = PinsGet();
      KYX_ASSERT(destPins->Count() == pins->Count());
      for (int32_t i = 0; i < pins->Count(); ++i) {
        TkyxSonyx_MeasurementHostDevicePin* source = pins->ItemGet(i);
        TkyxSonyx_MeasurementHostDevicePin* dest = destPins->ItemGet(i);
        if (!dest->Match(source))
          KYX_ASSERT_MSG(false, Format("Pin #%d [ks: %d], \"%s (%s)\"",
                                       {static_cast<int64_t>(i), static_cast<int64_t>(source->KSPinIdGet()),
                                        source->FriendlyNameGet(), dest->FriendlyNameGet()})
                                     .c_str());
      }
    }
  } catch (const Exception& E) {
    ADest->TopologyGet()->ErrorsGet()->Report("(\"" + ADest->FFriendlyName + "\" merge error) " + E.Message(),
                                              E.ClassName());
    return false;
  }
  return true;
}

void TkyxSonyx_MeasurementHostDeviceInterface::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(ADest);
  if (dest == nullptr) throw EInvalidCast("Invalid class typecast");
  // A connected interface describes the hardware as it is now.
  if (dest->FConnected) return;
  // A refused merge leaves the destination's own fields and children as they were; MergeCheck has
  // already recorded the reason there.
  if (!MergeCheck(dest)) return;
  dest->FFriendlyName = FFriendlyName;
  dest->FBus = FBus;
  dest->FDevicePath = FDevicePath;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = TopologyGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* destTopology = dest->TopologyGet();
  // Equal topologies are merged in place, so the destination's node, connection and pin objects
  // survive and can be paired by index. Otherwise indexes have no common meaning, and topology,
  // pins and controls are assigned as whole lists.
  if (destTopology->Equals(topology)) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = topology->NodesGet();
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* destNodes = destTopology->NodesGet();
    for (int32_t i = 0; i < nodes->Count(); ++i) destNodes->ItemGet(i)->Assign(nodes->ItemGet(i));
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* connections = topology->ConnectionsGet();
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* destConnections = destTopology->ConnectionsGet();
    for (int32_t i = 0; i < connections->Count(); ++i) destConnections->ItemGet(i)->Assign(connections->ItemGet(i));
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* errors = topology->ErrorsGet();
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* destErrors = destTopology->ErrorsGet();
    for (int32_t i = 0; i < errors->Count(); ++i)
      if (!destErrors->Contains(errors->ItemGet(i))) destErrors->AddCopy(errors->ItemGet(i), -1);
    TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = PinsGet();
    TkyxSonyx_MeasurementHostDeviceInterfacePins* destPins = dest->PinsGet();
    for (int32_t i = 0; i < pins->Count(); ++i) destPins->ItemGet(i)->Assign(pins->ItemGet(i));
    TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = ControlsGet();
    TkyxSonyx_MeasurementHostDeviceInterfaceControls* destControls = dest->ControlsGet();
    // A differing count is recorded but does not stop the merge.
    if (controls->Count() != destControls->Count())
      destErrors->Report(Format("Control Count mismatch: %d to %d",
                                {static_cast<int64_t>(controls->Count()), static_cast<int64_t>(destControls->Count())}),
                         "(merge conflict)");
    for (int32_t i = 0; i < controls->Count(); ++i) {
      TkyxSonyx_MeasurementHostControl* control = controls->ItemGet(i);
      TkyxSonyx_MeasurementHostControl* found = nullptr;
      // Controls are paired by node and property, not by index, since the two lists may differ.
      // One that is missing in the destination is copied in at its source index; extra ones in the
      // destination stay.
      if (destControls->Lookup(destTopology->NodeGet(control->NodeId()), control->PropDescriptionGet(), found))
        found->Assign(control);
      else
        destControls->AddCopy(control, i);
    }
  } else {
    destTopology->Assign(topology);
    dest->PinsGet()->Assign(PinsGet());
    dest->ControlsGet()->Assign(ControlsGet());
  }
  dest->ComponentIdSet(ComponentIdGet());
}

// Path and pins decide. Friendly name, bus, topology and controls may differ between equal
// interfaces. The cast is unchecked, so AItem must be an interface.
bool TkyxSonyx_MeasurementHostDeviceInterface::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AItem);
  return SameText(FDevicePath, other->FDevicePath) && PinsGet()->Equals(other->PinsGet());
}

// Serves both the pin list and the pins themselves. An added pin gets this same handler, which is
// how its "IOReady" changes arrive here; an extracted pin loses it before its interface is
// cleared.
void TkyxSonyx_MeasurementHostDeviceInterface::PinsChangeNotify(TObject*, TObject*, TObject* AInitiator,
                                                                const std::string& APropertyName) {
  auto* pin = dynamic_cast<TkyxSonyx_MeasurementHostDevicePin*>(AInitiator);
  if (pin == nullptr) return;
  if (SameText(APropertyName, "ItemAdded")) {
    pin->Interface_Set(this);
    pin->PropertyChangeNotificationForce(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDeviceInterface::PinsChangeNotify));
  } else if (SameText(APropertyName, "ItemExtracted")) {
    pin->PropertyChangeNotificationRemove(this);
    pin->Interface_Set(nullptr);
  } else if (SameText(APropertyName, "IOReady")) {
    // The topology the pin reloaded from: asking the live pin instead could
    // build and open an object, and after a rebuild names another topology.
    if (IRef<IkyxKSFilterTopology> ioTopology = pin->IOTopologySourceGet())
      ControlsTopologyBind(ioTopology, pin->IOReadyGet());
  }
}

void TkyxSonyx_MeasurementHostDeviceInterface::ControlsChangeNotify(TObject*, TObject*, TObject* AInitiator,
                                                                    const std::string& APropertyName) {
  auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AInitiator);
  if (control == nullptr) return;
  const bool added = SameText(APropertyName, "ItemAdded");
  if (!added && !SameText(APropertyName, "ItemExtracted")) return;
  // The interface is set or cleared before the event is passed on, so this object's own listeners
  // see the control in its new state.
  control->Interface_Set(added ? this : nullptr);
  PropertyChanged(AInitiator, APropertyName);
}

// --- Interfaces list ------------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDeviceInterfaces::Find(const std::string& ADevicePath,
                                                     TkyxSonyx_MeasurementHostDeviceInterface*& AInterface) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterface* itf = ItemGet(i);
    if (itf->DevicePathEquals(ADevicePath)) {
      AInterface = itf;
      return true;
    }
  }
  AInterface = nullptr;
  return false;
}

// For callers that need the interface to exist: a missing path raises EListError instead of
// returning null.
TkyxSonyx_MeasurementHostDeviceInterface* TkyxSonyx_MeasurementHostDeviceInterfaces::ByDevicePathGet(
    const std::string& ADevicePath) const {
  TkyxSonyx_MeasurementHostDeviceInterface* itf = nullptr;
  if (!Find(ADevicePath, itf)) throw EListError(Format("Interface \"%s\" could not be found", {ADevicePath}));
  return itf;
}

// --- Registrations -------------------------------------------------------------------------------

void kyxMeasurementChannelSettings_Interfaces_Register() {
  // Registers the identity base unless its name already resolves to it, so repeated calls do no
  // harm. StorageLoad looks identity classes up by name and accepts the base as well.
  if (GetClass(TkyxSonyx_MeasurementHostComponentId_Base::StaticClass()->Name()) !=
      TkyxSonyx_MeasurementHostComponentId_Base::StaticClass())
    RegisterClass(TkyxSonyx_MeasurementHostComponentId_Base::StaticClass());
}

}  // namespace kyx
