/*
 * Keeps the sockets of a device pin and the physical links between pins in step with what the
 * kernel-streaming driver reports, and turns those links into network connections. Jack
 * descriptions flow from the driver's pin through the jack list into the single jacks, which raise
 * change notifications; storage and assignment fill the same fields directly. A physical
 * connection stores its far end as a symbolic link and a pin number and resolves it on demand,
 * walking from its own Pin up to the host configuration. That walk needs Pin to be set first,
 * which loading does from the storage's object stack.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"

#include <algorithm>

#include "lib/Common/kyxRTTI_ObjectStorage.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePinJack) {
  using T = TkyxSonyx_MeasurementHostDevicePinJack;
  // The jack's properties are published without setters: new values come in through Update,
  // AssignToInternal or StorageLoad. FriendlyName is computed from the others, so StorageLoad does
  // not read it back.
  b.Prop("Channels", &T::ChannelsGet);
  b.Prop("Color", &T::ColorGet);
  b.Prop("ConnectionType", &T::ConnectionTypeGet);
  b.Prop("FriendlyName", &T::FriendlyNameGet);
  b.Prop("IsConnected", &T::IsConnectedGet);
  b.Prop("GeoLocation", &T::GeoLocationGet);
  b.Prop("GenLocation", &T::GenLocationGet);
  b.Prop("PortConnection", &T::PortConnectionGet);
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePinJacks) {}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePhysicalConnection) {
  using T = TkyxSonyx_MeasurementHostDevicePhysicalConnection;
  b.Alias("PhysicalConnection");
  // Computed from the link fields at each request, hence no setter; the setters of both link
  // fields announce it as changed.
  b.Prop("__LinkFriendlyName", &T::__LinkFriendlyNameGet);
  b.Prop("Active", &T::ActiveGet, &T::ActiveSet);
  b.Prop("LinkSymbolicName", &T::LinkSymbolicNameGet, &T::LinkSymbolicNameSet);
  b.Prop("LinkKSPinId", &T::LinkKSPinIdGet, &T::LinkKSPinIdSet);
  // Neither pin is stored. StorageLoad takes Pin from the object stack, and LinkPin is looked up
  // from the symbolic name and the pin number.
  b.Prop("Pin", &T::PinGet, &T::PinSet).Stored(false);
  b.Prop("LinkPin", &T::LinkPinGet).Stored(false);
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDevicePhysicalConnections) {}

namespace {

template <class E>
std::string JacksCaption(E AValue) {
  return EnumCaptionGet(TypeInfo<E>(), static_cast<int64_t>(AValue), " ");
}

template <class E>
E JacksStoredEnumRead(TkyxRTTI_ObjectStorage* AStorage, TObject* AObject, const std::string& AObjectName,
                      const std::string& AName) {
  return static_cast<E>(AStorage->ReadValue(AObject, AObjectName, AName, TypeInfo<E>(), false).AsInteger());
}

// The driver's colour has red in the third byte and blue in the lowest.
uint32_t JacksColorFromDriver(uint32_t AColor) {
  // Swaps the lowest and the third byte and leaves the other two in place: 0x00112233 becomes
  // 0x00332211. The swap is its own inverse, so applying it twice gives the driver's value again.
  return (AColor & 0xFF00FF00u) | ((AColor & 0xFFu) << 16) | ((AColor >> 16) & 0xFFu);
}

}  // namespace

// --- Jack --------------------------------------------------------------------------------------

TkyxSonyx_MeasurementHostDevicePinJack::TkyxSonyx_MeasurementHostDevicePinJack(
    const KSJACK_DESCRIPTION& ADescription) {
  // Construction takes the same path as a later refresh, so a jack built from a description has
  // its channel mapping from the start, while one built without a description gets it on first
  // request.
  Update(ADescription);
}

// The jack owns its mapping. It may still be null here when nothing asked for it, which delete
// accepts.
TkyxSonyx_MeasurementHostDevicePinJack::~TkyxSonyx_MeasurementHostDevicePinJack() { delete ChannelMapping; }

// Creates the mapping on first use. Const readers such as ChannelsGet and the list's calculations
// cannot call this and have to handle a null ChannelMapping themselves.
TkyxChannelsConfigWrapper* TkyxSonyx_MeasurementHostDevicePinJack::ChannelMappingGet() {
  if (ChannelMapping == nullptr) ChannelMapping = new TkyxChannelsConfigWrapper();
  return ChannelMapping;
}

void TkyxSonyx_MeasurementHostDevicePinJack::Update(const KSJACK_DESCRIPTION& ADescription) {
  TkyxChannelsConfigWrapper* mapping = ChannelMappingGet();
  // Mask and text are both taken before ConfigSet overwrites them. "Channels" is published as
  // text, so a change of either one counts as a change of the property.
  const uint32_t maskBefore = mapping->Config();
  const std::string channelsBefore = mapping->ToString();
  mapping->ConfigSet(ADescription.ChannelMapping);
  if (mapping->Config() != maskBefore || mapping->ToString() != channelsBefore) PropertyChanged("Channels");
  PropertyUpdate("Color", Color, JacksColorFromDriver(ADescription.Color));
  PropertyUpdate("ConnectionType", ConnectionType, static_cast<EPcxConnectionType>(ADescription.ConnectionType));
  PropertyUpdate("GeoLocation", GeoLocation, static_cast<EPcxGeoLocation>(ADescription.GeoLocation));
  PropertyUpdate("GenLocation", GenLocation, static_cast<EPcxGenLocation>(ADescription.GenLocation));
  PropertyUpdate("PortConnection", PortConnection, static_cast<EPcxPortConnection>(ADescription.PortConnection));
  // The driver's flag is an integer in which any nonzero value means true; it is reduced to a bool
  // before it meets the stored one.
  PropertyUpdate("IsConnected", IsConnected, ADescription.IsConnected != 0);
}

// Touches the plug state alone. Channels, colour and locations keep their last known values, so
// the socket can still be described while nothing is plugged in.
void TkyxSonyx_MeasurementHostDevicePinJack::UpdateDisconnected() { PropertyUpdate("IsConnected", IsConnected, false); }

// Both conditions must hold: the port is a jack, or a jack combined with an integrated device, and
// it has a geometric location. A purely integrated port fails the first test, and a jack port
// marked as having no applicable location fails the second. ChannelCountAccept uses this to choose
// the jacks that count.
bool TkyxSonyx_MeasurementHostDevicePinJack::PortIsJack() const {
  return (PortConnection == ePortConnJack || PortConnection == ePortConnBothIntegratedAndJack) &&
         GeoLocation != eGeoLocNotApplicable;
}

// A jack without a mapping shows the text of a default wrapper. The temporary keeps this getter
// const and leaves the mapping uncreated.
std::string TkyxSonyx_MeasurementHostDevicePinJack::ChannelsGet() const {
  return ChannelMapping != nullptr ? ChannelMapping->ToString() : TkyxChannelsConfigWrapper().ToString();
}

std::string TkyxSonyx_MeasurementHostDevicePinJack::FriendlyNameGet() const {
  return Format("(%s) %s %s @ %s, %s", {ChannelsGet(), JacksCaption(ConnectionType), JacksCaption(PortConnection),
                                        JacksCaption(GenLocation), JacksCaption(GeoLocation)});
}

void TkyxSonyx_MeasurementHostDevicePinJack::DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) {
  inherited::DoPropertyChanged(AInitiator, APropertyName);
  // Reacts to this jack's own changes and ignores notifications that another object started.
  if (AInitiator != this) return;
  // These are the five properties FriendlyNameGet puts in its text; a property added to that text
  // must be added here too, or listeners keep showing the old name. Color and IsConnected are left
  // out because the text does not use them. "FriendlyName" is not in the list either, so
  // announcing it does not set off another round.
  for (const char* name : {"Channels", "ConnectionType", "GeoLocation", "GenLocation", "PortConnection"})
    if (APropertyName == name) {
      PropertyChanged("FriendlyName");
      return;
    }
}

void TkyxSonyx_MeasurementHostDevicePinJack::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDevicePinJack*>(ADest);
  // The mask is copied into the destination's own wrapper. Copying the pointer would make both
  // destructors delete the same object.
  dest->ChannelMappingGet()->ConfigSet(ChannelMaskGet());
  dest->Color = Color;
  dest->ConnectionType = ConnectionType;
  dest->GeoLocation = GeoLocation;
  dest->GenLocation = GenLocation;
  dest->PortConnection = PortConnection;
  dest->IsConnected = IsConnected;
}

bool TkyxSonyx_MeasurementHostDevicePinJack::EqualsInternal(TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* jack = static_cast<TkyxSonyx_MeasurementHostDevicePinJack*>(AItem);
  // Channels are compared by mask, not by text. The plug state takes part, so two descriptions of
  // the same socket, one plugged and one empty, are unequal.
  return ChannelMaskGet() == jack->ChannelMaskGet() && Color == jack->Color &&
         ConnectionType == jack->ConnectionType && GeoLocation == jack->GeoLocation &&
         GenLocation == jack->GenLocation && PortConnection == jack->PortConnection &&
         IsConnected == jack->IsConnected;
}

void TkyxSonyx_MeasurementHostDevicePinJack::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                        const std::string& AObjectName) {
  const std::string channels =
      AStorage->ReadValue(this, AObjectName, "Channels", TypeInfo<std::string>(), false).AsString();
  // The mapping is restored from its text form, the same form ChannelsGet publishes.
  ChannelMappingGet()->LoadFromString(channels);
  // The stored colour already has its bytes swapped, so it is taken as it is; sending it through
  // JacksColorFromDriver would exchange red and blue.
  Color = AStorage->ReadValue(this, AObjectName, "Color", TypeInfo<uint32_t>(), false).AsCardinal();
  ConnectionType = JacksStoredEnumRead<EPcxConnectionType>(AStorage, this, AObjectName, "ConnectionType");
  GeoLocation = JacksStoredEnumRead<EPcxGeoLocation>(AStorage, this, AObjectName, "GeoLocation");
  GenLocation = JacksStoredEnumRead<EPcxGenLocation>(AStorage, this, AObjectName, "GenLocation");
  PortConnection = JacksStoredEnumRead<EPcxPortConnection>(AStorage, this, AObjectName, "PortConnection");
  IsConnected = AStorage->ReadValue(this, AObjectName, "IsConnected", TypeInfo<bool>(), false).AsBoolean();
  inherited::StorageLoad(AStorage, AObjectName);
}

// --- Jacks -------------------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDevicePinJacks::UpdateFrom(const IRef<IkyxKSFilterPin>& AKSPin) {
  KYX_ASSERT(static_cast<bool>(AKSPin));
  TArrayOfKSJACK_DESCRIPTION descriptions;
  // A failed query empties the list, unlike a successful query with zero descriptions, which keeps
  // the jacks and marks them disconnected further down.
  if (FAILED(AKSPin->JackDescriptionsGet(descriptions))) {
    Clear();
    return;
  }
  const auto described = static_cast<int32_t>(descriptions.size());
  // Jacks are matched to descriptions by position. With 1 jack and 3 descriptions, jack 0 is
  // updated and two are added; with 3 jacks and 2 descriptions, jacks 0 and 1 are updated and the
  // third is deleted at the end. Updating in place keeps the jack objects, and whatever refers to
  // them, alive across a refresh.
  const int32_t kept = std::min(Count(), described);
  for (int32_t i = 0; i < kept; ++i) ItemGet(i)->Update(descriptions[static_cast<size_t>(i)]);
  for (int32_t i = kept; i < described; ++i)
    AddNew([&](TkyxSonyx_MeasurementHostDevicePinJack*& AJack) {
      AJack = Create<TkyxSonyx_MeasurementHostDevicePinJack>(descriptions[static_cast<size_t>(i)]);
    });
  // A driver that reports no jacks at all is taken to mean "nothing plugged
  // in", not "no jacks": the user keeps seeing the sockets.
  if (described == 0) {
    // The return after this loop matters: with described at 0 the deletion below would run down to
    // index 0 and remove every jack.
    for (int32_t i = 0; i < Count(); ++i) ItemGet(i)->UpdateDisconnected();
    return;
  }
  // Deletes from the end so that the indexes still to be visited do not shift.
  for (int32_t i = Count() - 1; i >= described; --i) Delete(i);
}

// Joins the masks of the jacks with OR, so masks 0x3 and 0xC give 0xF, and a channel served by two
// jacks appears once. Jacks without a mapping, or whose mapping fails its validity check, add
// nothing. False means that no channel was found, and AMapping is then 0.
bool TkyxSonyx_MeasurementHostDevicePinJacks::ChannelMappingTotalCalculate(uint32_t& AMapping) const {
  AMapping = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePinJack* jack = ItemGet(i);
    uint32_t mask = 0;
    if (jack->ChannelMapping != nullptr && jack->ChannelMapping->ValidCheckConfigGet(mask)) AMapping |= mask;
  }
  return AMapping != 0;
}

uint32_t TkyxSonyx_MeasurementHostDevicePinJacks::ChannelMappingTotalCalculate() const {
  uint32_t mapping = 0;
  return ChannelMappingTotalCalculate(mapping) ? mapping : 0;
}

bool TkyxSonyx_MeasurementHostDevicePinJacks::ChannelCountAccept(int32_t ACount) const {
  uint32_t mapping = 0;
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePinJack* jack = ItemGet(i);
    uint32_t mask = 0;
    // Unlike ChannelMappingTotalCalculate, this counts real jacks only, so integrated ports do not
    // restrict the channel count.
    if (jack->PortIsJack() && jack->ChannelMapping != nullptr && jack->ChannelMapping->ValidCheckConfigGet(mask))
      mapping |= mask;
  }
  // With no usable mask there is nothing to check against, and any count is accepted. Otherwise
  // ACount must equal the channel count of the joined mask, not the sum over the jacks: two jacks
  // that both carry 0x3 still give 0x3.
  return mapping == 0 || ACount == static_cast<int32_t>(TkyxChannelsConfigWrapper::ChannelCountCalculate(mapping));
}

// --- Physical connection -------------------------------------------------------------------------

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::ActiveSet(bool AValue) {
  if (AValue == Active) return;
  Active = AValue;
  PropertyChanged("Active");
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkSymbolicNameSet(const std::string& AValue) {
  if (AValue == LinkSymbolicName) return;
  // The field is assigned before either notification, so a listener that reads the friendly name
  // in response already resolves the new link.
  LinkSymbolicName = AValue;
  PropertyChanged("LinkSymbolicName");
  PropertyChanged("__LinkFriendlyName");
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkKSPinIdSet(uint32_t AValue) {
  if (AValue == LinkKSPinId) return;
  LinkKSPinId = AValue;
  PropertyChanged("LinkKSPinId");
  PropertyChanged("__LinkFriendlyName");
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostDevicePhysicalConnection::PinGet() const {
  return PinRef;
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::PinSet(TkyxSonyx_MeasurementHostDevicePin* APin) {
  PinRef = TkyxObjectReferenceT<TkyxSonyx_MeasurementHostDevicePin>::_tVar(APin);
}

bool TkyxSonyx_MeasurementHostDevicePhysicalConnection::Match(const std::string& ALinkSymbolicName,
                                                              uint32_t ALinkKSPinId) const {
  // The pin number must be equal, while the symbolic link is compared without regard to letter
  // case. PhysicalConnections::Find applies the same rule, so change the two together.
  return LinkKSPinId == ALinkKSPinId && SameText(LinkSymbolicName, ALinkSymbolicName);
}

bool TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkInterfaceFind(
    TkyxSonyx_MeasurementHostDeviceInterface*& AInterface) const {
  AInterface = nullptr;
  TkyxSonyx_MeasurementHostDevicePin* pin = PinGet();
  // The far interface can be found only through the host that this connection's own pin belongs
  // to, so a gap anywhere in the chain from pin to interface, device and host gives false with
  // AInterface null.
  if (pin == nullptr || pin->Interface_ == nullptr || pin->Interface_->Device() == nullptr) return false;
  TkyxSonyx_MeasurementHostConfiguration* host = pin->Interface_->Device()->Host();
  if (host == nullptr) return false;
  int32_t deviceIndex = -1;
  int32_t interfaceIndex = -1;
  if (!host->InterfaceLookup(LinkSymbolicName, deviceIndex, interfaceIndex)) return false;
  AInterface = host->DevicesGet()->ItemGet(deviceIndex)->Interfaces()->ItemGet(interfaceIndex);
  return true;
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkPinFind() const {
  TkyxSonyx_MeasurementHostDeviceInterface* itf = nullptr;
  // Gives null instead of raising when the far end cannot be resolved, which suits display and
  // probing; LinkPinGet is the variant that raises.
  if (!LinkInterfaceFind(itf)) return nullptr;
  TkyxSonyx_MeasurementHostDevicePin* pin = nullptr;
  itf->PinsGet()->ByKSPinIdFind(LinkKSPinId, pin);
  return pin;
}

std::string TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkPinMissingReason() const {
  TkyxSonyx_MeasurementHostDevicePin* pin = PinGet();
  // Tests the chain in the same order as LinkInterfaceFind, so the first gap is the one named.
  // Meant to be called after LinkPinFind has failed: if the interface is found here, the pin on it
  // must be what is missing.
  if (pin == nullptr) return "Invalid Pin";
  if (pin->Interface_ == nullptr) return "Invalid Pin Interface";
  if (pin->Interface_->Device() == nullptr) return "Invalid Pin Device";
  if (pin->Interface_->Device()->Host() == nullptr) return "Invalid Host";
  TkyxSonyx_MeasurementHostDeviceInterface* itf = nullptr;
  if (LinkInterfaceFind(itf)) return "Link Pin could not be found";
  return "Link Interface could not be found";
}

TkyxSonyx_MeasurementHostDevicePin* TkyxSonyx_MeasurementHostDevicePhysicalConnection::LinkPinGet() const {
  // Asking for the friendly name in the message cannot lead back here: __LinkFriendlyNameGet goes
  // through LinkPinFind and falls back to its "!!{...}" text.
  if (TkyxSonyx_MeasurementHostDevicePin* pin = LinkPinFind()) return pin;
  throw EkyxSonyxworkInitializationException("Could not find Pin connection: " + LinkPinMissingReason() + "\r\n  " +
                                             __LinkFriendlyNameGet());
}

std::string TkyxSonyx_MeasurementHostDevicePhysicalConnection::__LinkFriendlyNameGet() const {
  TkyxSonyx_MeasurementHostDevicePin* pin = LinkPinFind();
  if (pin == nullptr)
    return Format("!!{Link Pin could not be found: [#%d::%s]}", {static_cast<int64_t>(LinkKSPinId), LinkSymbolicName});
  TkyxSonyx_MeasurementHostDeviceInterface* itf = pin->Interface_;
  std::string result = itf->Device()->FriendlyName();
  // The interface's name is left out when it only repeats the device's. Device "Card", interface
  // "Line" and pin "In" give "Card::Line::In"; if the interface is also called "Card", the result
  // is "Card::In".
  if (itf->FriendlyName() != itf->Device()->FriendlyName()) result += "::" + itf->FriendlyName();
  return result + "::" + pin->FriendlyName;
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  inherited::AssignToInternal(ADest);
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDevicePhysicalConnection*>(ADest);
  // Uses the setters, so the destination announces what really changes. This method does not copy
  // Pin, which ties a connection to its own place in the tree.
  dest->LinkKSPinIdSet(LinkKSPinId);
  dest->LinkSymbolicNameSet(LinkSymbolicName);
  dest->ActiveSet(Active);
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                                   const std::string& AObjectName) {
  // The owning pin is not in the stored data, so the first pin met on the stack of objects being
  // loaded is taken. If there is none, Pin stays as it was.
  for (int32_t depth = 0; depth < AStorage->ObjectStoreStackCount(); ++depth)
    if (auto* pin = dynamic_cast<TkyxSonyx_MeasurementHostDevicePin*>(AStorage->ObjectFromStoreStackLookup(depth))) {
      PinSet(pin);
      break;
    }
  inherited::StorageLoad(AStorage, AObjectName);
}

void TkyxSonyx_MeasurementHostDevicePhysicalConnection::NetworkConnectionCheckForce(TkyxSonyxwork* ANetwork) {
  KYX_ASSERT(ANetwork != nullptr);
  TkyxSonyx_MeasurementHostDevicePin* pin = PinGet();
  // This call also guards what follows: LinkPinGet raises if this connection's pin, its interface,
  // device or host is missing, so pin and its chain can be dereferenced from here on.
  TkyxSonyx_MeasurementHostDevicePin* linkPin = LinkPinGet();
  // The link should be known from both ends. If the far pin has no connection back to this one, it
  // is told to read its own from the driver.
  if (!linkPin->PhysicalConnectionsGet()->Exists(pin)) linkPin->PhysicalConnectionCheckUpdate();
  // Direction 0 makes this pin the source, 1 makes the linked pin the source, and 2 means this
  // pin's data flow does not decide. In that case the linked pin's flow does: an input there gives
  // 1, anything else 0.
  int direction = pin->DataFlow == kyxqzmhdpdfInput ? 0 : pin->DataFlow == kyxqzmhdpdfOutput ? 1 : 2;
  if (direction == 2) direction = linkPin->DataFlow == kyxqzmhdpdfInput ? 1 : 0;
  // A software pin at either end reverses the result, once even when both ends are software. For
  // example, a software output pin starts with 1 and ends with 0, so it becomes the source.
  if (pin->Kind == kyxqzmhdpkSoftware || linkPin->Kind == kyxqzmhdpkSoftware) direction = 1 - direction;
  TkyxSonyx_MeasurementHostDevicePin* source = direction == 1 ? linkPin : pin;
  TkyxSonyx_MeasurementHostDevicePin* destination = direction == 1 ? pin : linkPin;

  TkyxSonyx_MeasurementHostConfiguration* host = pin->Interface_->Device()->Host();
  auto pointForce = [&](TkyxSonyx_MeasurementHostDevicePin* APin, TkyxSonyxworkConnectionPointConnectionType AType) {
    TkyxSonyx_MeasurementHostDeviceInterface* itf = APin->Interface_;
    TkyxSonyx_MeasurementHostDevice* device = itf->Device();
    // The network addresses a point by the current positions of device and interface in their
    // lists, so both are looked up at the time of the call.
    const int32_t deviceId = device->Host()->DevicesGet()->IndexOf(device);
    const int32_t interfaceId = device->Interfaces()->IndexOf(itf);
    try {
      return ANetwork->ConnectionPointForce(deviceId, interfaceId, kyxSonyxworkNodeIdInterface, APin->KSPinId, AType,
                                            false);
    } catch (const EkyxSonyxworkDuplexConnectivityException& e) {
      // A pin that is both source and sink of links: recorded, then allowed.
      itf->TopologyGet()->ErrorsGet()->Report(&e);
      return ANetwork->ConnectionPointForce(deviceId, interfaceId, kyxSonyxworkNodeIdInterface, APin->KSPinId, AType,
                                            true);
    }
  };
  (void)host;
  // Both connection points must exist before ConnectionAdd can join them. An exception other than
  // the duplex one leaves this method before any connection is added.
  TkyxSonyxworkConnectionPointBase* from = pointForce(source, kyxqzcctOutbound);
  TkyxSonyxworkConnectionPointBase* to = pointForce(destination, kyxqzcctInbound);
  ANetwork->ConnectionAdd(from, to, false);
}

// --- Physical connections ---------------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDevicePhysicalConnections::Exists(TkyxSonyx_MeasurementHostDevicePin* APin) const {
  return CountFiltered([APin](TkyxSonyx_MeasurementHostDevicePhysicalConnection* AConnection) {
           // LinkPinGet raises for a connection whose far pin cannot be resolved, so this question
           // can end in an exception instead of false.
           return AConnection->LinkPinGet() == APin;
         }, 0) > 0;
}

bool TkyxSonyx_MeasurementHostDevicePhysicalConnections::Find(
    const std::string& ALinkSymbolicName, uint32_t APinId,
    TkyxSonyx_MeasurementHostDevicePhysicalConnection*& AConnection) const {
  const std::vector<TkyxSonyx_MeasurementHostDevicePhysicalConnection*> found =
      Filter([&](TkyxSonyx_MeasurementHostDevicePhysicalConnection* AItem) {
        return AItem->LinkKSPinId == APinId && SameText(AItem->LinkSymbolicName, ALinkSymbolicName);
      });
  AConnection = found.empty() ? nullptr : found.front();
  return AConnection != nullptr;
}

// --- The pin's physical connection ---------------------------------------------------------------------

bool TkyxSonyx_MeasurementHostDevicePin::PhysicalConnectionCheckUpdate() {
  // The driver can be asked only while the pin is connected; otherwise the known connections and
  // their Active flags stay untouched.
  if (!ConnectedGet()) return false;
  std::string symbolicLink;
  uint32_t pinId = 0;
  const bool read = SUCCEEDED(KSPin->PhysicalConnectionGet(symbolicLink, pinId));
  TkyxSonyx_MeasurementHostDevicePhysicalConnections* connections = PhysicalConnectionsGet();
  bool active = false;
  for (int32_t i = 0; i < connections->Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePhysicalConnection* connection = connections->ItemGet(i);
    // A failed read matches nothing, so the known connections all become inactive and none is
    // added. Connections are not removed here: if the driver reports A, then B, then A again, A is
    // switched off and B added, after which A is switched back on and B off, without a second
    // entry for A.
    const bool match = read && connection->Match(symbolicLink, pinId);
    connection->ActiveSet(match);
    active = active || match;
  }
  if (read && !active)
    connections->AddNew([&](TkyxSonyx_MeasurementHostDevicePhysicalConnection*& AConnection) {
      AConnection = Create<TkyxSonyx_MeasurementHostDevicePhysicalConnection>();
      AConnection->LinkSymbolicNameSet(symbolicLink);
      AConnection->LinkKSPinIdSet(pinId);
      AConnection->ActiveSet(true);
    });
  // Tells whether the driver gave an answer, not whether anything changed.
  return read;
}

// --- Registration ---------------------------------------------------------------------------------------

void kyxMeasurementChannelSettings_Jacks_Register() {
  // List classes are registered along with their items. A class added to this module needs an
  // entry here besides its KYX_IMPLEMENT_CLASS block.
  for (TClass c : {TkyxSonyx_MeasurementHostDevicePinJack::StaticClass(),
                   TkyxSonyx_MeasurementHostDevicePinJacks::StaticClass(),
                   TkyxSonyx_MeasurementHostDevicePhysicalConnection::StaticClass(),
                   TkyxSonyx_MeasurementHostDevicePhysicalConnections::StaticClass()})
    RegisterClass(c);
}

}  // namespace kyx
