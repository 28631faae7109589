/*
 * Mirrors a filter's node graph in objects that can be stored, copied and compared without the
 * hardware. Reload builds nodes and connections from the live topology, and each new node
 * enumerates its property descriptions; ConnectedUpdate later drops or refetches the live nodes
 * while keeping the lists. Change notifications give items their topology pointer when they enter
 * a list and clear it when they leave, while loading finds that pointer on the storage's stack.
 * The getters for child lists and connection points create them on first use, so the raw fields
 * may still be null. Reported errors sit beside the graph and survive a reload.
 */
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"

#include <span>

#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/KS/ksFilter.h"
#include "lib/RTL/ksGUIDs.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

namespace {

// The multiplexer node type.
constexpr TGUID CkyxTopology_KSNODETYPE_MUX{
    0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

// The names of a property's access flags, in the order they are listed.
std::span<const TVarRec> TopologyAccessFlagNames() {
  // Entries come in pairs, mask first and then its name, so flags must be added two elements at a
  // time. The array is static because the returned span only points at it.
  static const TVarRec names[] = {0x1u,    "get", 0x2u,    "set", 0x100u,   "SS",  0x200u,  "BS",
                                  0x400u,  "rel", 0x800u,  ">ss", 0x1000u,  "<ss", 0x2000u, ">sr",
                                  0x4000u, "<sr", 0x8000u, ">sL", 0x10000u, "Def", 0x10000000u, "topo"};
  return names;
}

// Hands its argument back so that the null check can stand inside an expression, such as a
// constructor's initializer list, where a separate statement has no place.
const Exception* TopologyExceptionChecked(const Exception* AException) {
  KYX_ASSERT(AException != nullptr);
  return AException;
}

// A cleared variant becomes an empty string, so the loaders below need no case of their own for a
// text value that is absent.
std::string TopologyStringOf(const Variant& AValue) { return VarIsClear(AValue) ? std::string() : AValue.AsString(); }

}  // namespace

// --- TkyxSonyx_MeasurementHostConfigurationItemProperty -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItemProperty) {
  // _Description copes with a missing description by giving "n/a", but FullName and Id assert one.
  // An item made by the class factory therefore needs a description set or assigned before those
  // two are read.
  b.Prop("_Description", &TkyxSonyx_MeasurementHostConfigurationItemProperty::_DescriptionGet);
  b.Prop("FullName", &TkyxSonyx_MeasurementHostConfigurationItemProperty::FullNameGet);
  b.Prop("Id", &TkyxSonyx_MeasurementHostConfigurationItemProperty::IdGet);
}

TkyxSonyx_MeasurementHostConfigurationItemProperty::TkyxSonyx_MeasurementHostConfigurationItemProperty(
    const IRef<IkyxKSPropertyDescription>& ADescription)
    : FDescription(ADescription) {
  KYX_ASSERT(static_cast<bool>(ADescription));
}

// Pieces follow in a fixed order: value type, property set and property, access flags, member
// lists in braces, then collected errors. Since the errors are appended after a line break, the
// result covers more than one line when there are some.
std::string TkyxSonyx_MeasurementHostConfigurationItemProperty::PropDescriptionToString(
    const IRef<IkyxKSPropertyDescription>& AValue) {
  if (!AValue) return "n/a";
  std::string result = VarTypeAsText(AValue->ValueTypeDefaultGet());
  result += ", " + GUIDNameGet(AValue->SetIdGet(), "propset", false, "[!unknown GUID: %s]");
  const TTypeInfo* setType = AValue->SetTypeInfoGet();
  // Without type information for the set there is no name to look up, so the bare number stands
  // in: property id 4 ends up as ".4" after the set's name.
  result += "." + (setType != nullptr ? CaptionGet(setType, AValue->IdGet()) : Format("%u", {AValue->IdGet()}));
  result += " [access: " + FlagsToString(AValue->AccessFlagsGet(), TopologyAccessFlagNames()) + "]";
  result += " {";
  IRef<IkyxKSPropertyMembersList> lists = AValue->MembersListGet();
  // A null list of member lists is treated like an empty one, and both print as "{n/a}".
  const int32_t listCount = lists ? lists->CountGet() : 0;
  if (listCount == 0) result += "n/a";
  for (int32_t i = 0; i < listCount; ++i) {
    IRef<IkyxKSPropertyMembers> members = lists->ItemGet(i);
    if (i > 0) result += "; ";
    result += Format("(f:0x%8x,mf:0x%8x|[", {members->FlagsGet(), members->MembersFlagsGet()});
    const int32_t count = members->CountGet();
    // Here the list exists but has no members, which shows as "[n/a]" after its flags. That keeps
    // it distinct from the "{n/a}" of a property with no member lists at all.
    if (count == 0) result += "n/a";
    for (int32_t j = 0; j < count; ++j) {
      if (j > 0) result += ", ";
      result += members->ItemGet(j)->TextGet();
    }
    result += "]";
  }
  result += "}";
  const TStringList* errors = AValue->ErrorsGet();
  if (errors != nullptr && errors->Count() > 0) result += "\r\n" + errors->Text();
  return result;
}

std::string TkyxSonyx_MeasurementHostConfigurationItemProperty::_DescriptionGet() const {
  return PropDescriptionToString(FDescription);
}

std::string TkyxSonyx_MeasurementHostConfigurationItemProperty::FullNameGet() const {
  KYX_ASSERT(static_cast<bool>(FDescription));
  return FDescription->CaptionGet();
}

uint32_t TkyxSonyx_MeasurementHostConfigurationItemProperty::IdGet() const {
  KYX_ASSERT(static_cast<bool>(FDescription));
  return FDescription->IdGet();
}

TGUID TkyxSonyx_MeasurementHostConfigurationItemProperty::SetIdGet() const {
  KYX_ASSERT(static_cast<bool>(FDescription));
  return FDescription->SetIdGet();
}

// Copies the reference, so source and destination then share one description object. The cast is
// unchecked and relies on the destination being of this class.
void TkyxSonyx_MeasurementHostConfigurationItemProperty::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  static_cast<TkyxSonyx_MeasurementHostConfigurationItemProperty*>(ADest)->FDescription = FDescription;
}

// An item of another class, or null, is simply unequal, because the cast is checked. The other
// EqualsInternal methods in this code cast unchecked and need an item of their own class.
bool TkyxSonyx_MeasurementHostConfigurationItemProperty::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = dynamic_cast<TkyxSonyx_MeasurementHostConfigurationItemProperty*>(AItem);
  if (other == nullptr) return false;
  // Two properties without description (a half-loaded item) say nothing
  // about each other.
  if (!FDescription || !other->FDescription) return false;
  return FDescription->MatchDescription(other->FDescription);
}

// --- TkyxSonyx_MeasurementHostConfigurationItemProperties ------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostConfigurationItemProperties) {}

// Scans in list order and passes over items without a description. AProperty is written on both
// ways out, so the caller need not preset it; the item found still belongs to the list.
bool TkyxSonyx_MeasurementHostConfigurationItemProperties::Lookup(
    const IRef<IkyxKSPropertyDescription>& ADescription,
    TkyxSonyx_MeasurementHostConfigurationItemProperty*& AProperty) const {
  KYX_ASSERT(static_cast<bool>(ADescription));
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostConfigurationItemProperty* item = ItemGet(i);
    if (item->Description() && ADescription->MatchDescription(item->Description())) {
      AProperty = item;
      return true;
    }
  }
  AProperty = nullptr;
  return false;
}

// The same scan for callers that know only the set and the id and hold no description object. Here
// the item's own description is asked whether it matches.
bool TkyxSonyx_MeasurementHostConfigurationItemProperties::Lookup(
    const TGUID& ASetId, uint32_t APropId, TkyxSonyx_MeasurementHostConfigurationItemProperty*& AProperty) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostConfigurationItemProperty* item = ItemGet(i);
    if (item->Description() && item->Description()->Match(ASetId, APropId)) {
      AProperty = item;
      return true;
    }
  }
  AProperty = nullptr;
  return false;
}

// --- TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem --------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem) {}

// The pointer is there only after the item has joined a topology's list or was loaded beneath one.
// On a free-standing item this asserts, whereas TopologyGet returns null.
TkyxSonyx_MeasurementHostDeviceInterfaceTopology* TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem::Topology_()
    const {
  KYX_ASSERT(FTopology != nullptr);
  return FTopology;
}

// --- TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode ----------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode) {
  // Id, Name, NameDefaultUsed, TypeId and TypeName are read back in StorageLoad by these same
  // strings. Renaming one here without changing it there would lose the value on loading.
  b.Prop("Id", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::Id);
  // Stored for whoever reads the file; never read back, so a node loaded
  // without its hardware is disconnected.
  b.Prop("IsConnected", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::IsConnectedGet);
  b.Prop("Name", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::Name);
  b.Prop("NameDefaultUsed", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::NameDefaultUsed);
  b.Prop("TypeId", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::TypeIdGet);
  b.Prop("TypeName", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::TypeName);
  b.Prop("Properties", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::PropertiesGet);
}

// Id, type and names are copied out of the live node, so they stay readable after F_KS is dropped.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode(
    const IRef<IkyxKSFilterNode>& ANode)
    : F_KS(ANode) {
  KYX_ASSERT(static_cast<bool>(ANode));
  FId = ANode->IdGet();
  FTypeId = ANode->TypeGet();
  FTypeName = ANode->TypeNameGet();
  std::string name;
  // A node with a name of its own stores it as such. Otherwise the text from NameGet is kept with
  // the flag set, so Name still has something to show while NameGetCheck reports that there is no
  // own name.
  if (ANode->NameGetCheck(name)) {
    FName = name;
    FNameDefaultUsed = false;
  } else {
    FNameDefaultUsed = true;
    FName = ANode->NameGet();
  }
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::~TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode() {
  delete FChannels;
  FChannels = nullptr;
}

// Runs for factory-made nodes too. They hold no live node, so nothing is enumerated for them and
// their property list is left alone.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::AfterConstruction() {
  inherited::AfterConstruction();
  // The properties are read once the node is whole (defaults would empty them).
  if (F_KS) PropertiesRefresh();
}

// Disconnecting only releases the live node: properties and cached channels stay, and no change is
// announced. Connecting needs a topology, its interface and that interface's filter, each of them
// asserted.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::ConnectedUpdate(bool AValue) {
  if (AValue == IsConnectedGet()) return;
  if (!AValue) {
    F_KS.reset();
    return;
  }
  TkyxSonyx_MeasurementHostDeviceInterface* intf = Topology_()->Interface_();
  KYX_ASSERT(intf != nullptr);
  IRef<IkyxKSFilter> filter = intf->_KSFilterGet();
  KYX_ASSERT(static_cast<bool>(filter));
  IRef<IkyxKSFilterTopology> topology = filter->TopologyGet();
  // Ids of ordinary nodes run from 0 to the node count less one. If the filter now has 5 nodes, a
  // stored node with id 5 stays disconnected without an error. The filter node's id, 0xFFFFFFFF,
  // would fail this test, so it is exempt and is fetched as -1.
  if (!IsFilterGet() && FId >= topology->NodeCountGet()) return;
  F_KS = topology->NodeGet(IsFilterGet() ? -1 : static_cast<int32_t>(FId));
  // The cached channels belong to the earlier connection. They are dropped before the change is
  // announced, so a listener that calls ChannelsGet finds null and not the old configuration.
  delete FChannels;
  FChannels = nullptr;
  PropertiesRefresh();
  // Announced last, once the live node is in place and the property refresh has run, so that
  // listeners meet the node in its new state.
  PropertyChanged(this, "Channels");
}

// A node that is in no topology contains no control. Otherwise both the interface object and the
// node id must agree, since node ids repeat from one interface to the next.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::ContainsControl(
    TkyxSonyx_MeasurementHostControl* AControl) const {
  return AControl != nullptr && FTopology != nullptr && AControl->Interface_() == FTopology->Interface_() &&
         AControl->NodeId() == FId;
}

// AName is overwritten in both cases, and is emptied when the node has no name of its own.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::NameGetCheck(std::string& AName) const {
  AName = FNameDefaultUsed ? std::string() : FName;
  return !FNameDefaultUsed;
}

// While the default name is in use the caller's text wins over the stored FName. A node flagged
// this way with FName "Volume" and ADefault "Node 3" answers "Node 3".
std::string TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::NameGetDefault(const std::string& ADefault) const {
  return FNameDefaultUsed ? ADefault : FName;
}

void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::PropertiesRefresh() {
  if (!F_KS) return;
  // Enumerating into a local vector first means that the present list is cleared only after the
  // enumeration has succeeded.
  std::vector<IRef<IkyxKSPropertyDescription>> descriptions;
  if (FAILED(F_KS->PropertiesEnum(descriptions))) return;
  TkyxSonyx_MeasurementHostConfigurationItemProperties* properties = PropertiesGet();
  properties->Clear();
  // The callback supplies the new item, so each property is built around its description and not
  // by the class factory's empty form.
  for (const IRef<IkyxKSPropertyDescription>& description : descriptions)
    properties->AddNew([&description](TkyxSonyx_MeasurementHostConfigurationItemProperty*& AItem) {
      AItem = Create<TkyxSonyx_MeasurementHostConfigurationItemProperty>(description);
    });
}

// Compares the stored type, so it also works while the node is disconnected.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::IsMuxGet() const {
  return TypeIs(CkyxTopology_KSNODETYPE_MUX);
}

// The text form is what gets stored; StorageLoad turns it back with StringToGUID.
std::string TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::TypeIdGet() const { return GUIDToString(FTypeId); }

// Creates the list on first use. Code that must not create one, such as AssignToInternal, tests
// FProperties directly.
TkyxSonyx_MeasurementHostConfigurationItemProperties*
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::PropertiesGet() {
  return ObjectPropertyForce(FProperties, "Properties");
}

IRef<IkyxKSFilterNode> TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::_KSGet() const {
  if (!F_KS) OleError(E_ACCESSDENIED);
  return F_KS;
}

// Takes ownership: the node deletes the wrapper when another replaces it, when it reconnects and
// in its destructor. The identity test keeps a repeated call with the same pointer from deleting
// the object it is meant to keep.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::ChannelsSet(TkyxChannelsConfigWrapper* AValue) {
  if (AValue == FChannels) return;
  delete FChannels;
  FChannels = AValue;
}

// Stack index 0 is the node itself, 1 its list and 2 the topology, so a change in how these
// objects nest must change the index too. If something else is found there, the checked cast
// leaves FTopology null.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                                       const std::string& AObjectName) {
  // The node is loaded while its list creates it, before it is added: the
  // topology is found on the walk (node, list, topology).
  FTopology = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopology*>(AStorage->ObjectFromStoreStackLookup(2));
  // An absent id becomes 0. Reading 64 bits wide leaves room for the filter node's id: 4294967295
  // and -1 both narrow to 0xFFFFFFFF.
  const Variant id = AStorage->ReadValue(this, AObjectName, "Id", TypeInfo<uint32_t>(), false);
  FId = VarIsClear(id) ? 0 : static_cast<uint32_t>(id.AsInt64());
  FName = TopologyStringOf(AStorage->ReadValue(this, AObjectName, "Name", TypeInfo<std::string>(), true));
  const Variant nameDefault = AStorage->ReadValue(this, AObjectName, "NameDefaultUsed", TypeInfo<bool>(), false);
  FNameDefaultUsed = !VarIsClear(nameDefault) && nameDefault.AsBoolean();
  const std::string typeId =
      TopologyStringOf(AStorage->ReadValue(this, AObjectName, "TypeId", TypeInfo<std::string>(), false));
  // An empty text is never passed to StringToGUID; the type becomes a zeroed GUID instead.
  FTypeId = typeId.empty() ? TGUID{} : StringToGUID(typeId);
  FTypeName = TopologyStringOf(AStorage->ReadValue(this, AObjectName, "TypeName", TypeInfo<std::string>(), true));
  inherited::StorageLoad(AStorage, AObjectName);
}

// The live node, the cached channels and the topology pointer are not copied. A freshly made copy
// is therefore disconnected, and it receives its topology from the list it is added to.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode*>(ADest);
  dest->FId = FId;
  dest->FName = FName;
  dest->FNameDefaultUsed = FNameDefaultUsed;
  dest->FTypeId = FTypeId;
  dest->FTypeName = FTypeName;
  // Testing the field avoids creating an empty list in the source. The destination's properties
  // then stay as they are.
  if (FProperties == nullptr) return;
  TkyxSonyx_MeasurementHostConfigurationItemProperties* destProperties = dest->PropertiesGet();
  for (int32_t i = 0; i < FProperties->Count(); ++i) {
    TkyxSonyx_MeasurementHostConfigurationItemProperty* source = FProperties->ItemGet(i);
    TkyxSonyx_MeasurementHostConfigurationItemProperty* existing = nullptr;
    // This merges and does not replace. With source A, B and destination B, A is not found and is
    // added as a copy, while B is found and assigned in place. Properties that only the
    // destination has remain, and a source item without a description takes the copy route.
    if (source->Description() && destProperties->Lookup(source->Description(), existing))
      existing->Assign(source);
    else
      destProperties->AddCopy(source, i);
  }
}

// Names and properties do not count, so a node that was renamed or gained a property still equals
// its earlier copy.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode*>(AItem);
  return FId == other->FId && FTypeId == other->FTypeId;
}

// --- TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes -------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes) {}

// Searches by id because list position and id differ: after Reload the filter node is at index 0
// and node 0 at index 1. A missing id throws, so callers get no null to test for.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes::ByIdGet(
    uint32_t AId) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = ItemGet(i);
    if (node->Id() == AId) return node;
  }
  // As a signed number: the filter node reads -1, as the driver's ids do.
  throw EListError(Format("Invalid KS Node Id: %d", {static_cast<int32_t>(AId)}));
}

// --- Connection points and connections -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint) {
  // StorageLoad reads both values back under these same names.
  b.Prop("NodeId", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::NodeId);
  b.Prop("PinId", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::PinId);
}

// The node is looked up by id on each call and no pointer is kept, so a point does not dangle when
// nodes are replaced. The point must have its topology (assertion), and an id without a node
// throws EListError. The id 0xFFFFFFFF leads to the filter node.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode*
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::NodeGet() const {
  return Topology_()->NodeGet(FNodeId);
}

// A point lies one level deeper than a node, hence index 3 and not 2. Absent ids load as 0.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                                                  const std::string& AObjectName) {
  // Point, connection, list, topology.
  FTopology = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopology*>(AStorage->ObjectFromStoreStackLookup(3));
  const Variant nodeId = AStorage->ReadValue(this, AObjectName, "NodeId", TypeInfo<uint32_t>(), false);
  FNodeId = VarIsClear(nodeId) ? 0 : static_cast<uint32_t>(nodeId.AsInt64());
  const Variant pinId = AStorage->ReadValue(this, AObjectName, "PinId", TypeInfo<uint32_t>(), false);
  FPinId = VarIsClear(pinId) ? 0 : static_cast<uint32_t>(pinId.AsInt64());
  inherited::StorageLoad(AStorage, AObjectName);
}

// The topology pointer is left out, because the destination belongs to its own connection and
// list.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint*>(ADest);
  dest->FNodeId = FNodeId;
  dest->FPinId = FPinId;
}

bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint*>(AItem);
  return FNodeId == other->FNodeId && FPinId == other->FPinId;
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection) {
  // AsString is derived from the two points, which hold the actual data. "From" and "To_" are also
  // the names that FromGet and ToGet pass when they create the points.
  b.Prop("AsString", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::AsStringGet);
  b.Prop("From", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::FromGet);
  b.Prop("To_", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::ToGet);
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection(
    const TKSTOPOLOGY_CONNECTION& AConnectionInfo) {
  // Calling the getter first creates the point, which is why the next line can use FFrom directly.
  // The same order holds for ToGet and FTo.
  FromGet()->NodeIdSet(AConnectionInfo.FromNode);
  FFrom->PinIdSet(AConnectionInfo.FromNodePin);
  ToGet()->NodeIdSet(AConnectionInfo.ToNode);
  FTo->PinIdSet(AConnectionInfo.ToNodePin);
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::
    ~TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection() = default;

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint*
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::FromGet() {
  return ObjectPropertyForce(FFrom, "From");
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint*
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::ToGet() {
  return ObjectPropertyForce(FTo, "To_");
}

std::string TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::AsStringGet() const {
  // The getters may have to create a missing point and so are not const; even printing a
  // connection can allocate. Ids print as signed numbers, so a link from pin 0 of the filter to
  // pin 1 of node 2 reads "(-1, 0) |- (2, 1)".
  auto* self = const_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*>(this);
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* from = self->FromGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* to = self->ToGet();
  return Format("(%d, %d) |- (%d, %d)", {static_cast<int32_t>(from->NodeId()), static_cast<int32_t>(from->PinId()),
                                         static_cast<int32_t>(to->NodeId()), static_cast<int32_t>(to->PinId())});
}

// Using the getters on both sides creates any missing point, so neither Assign meets a null
// pointer.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*>(ADest);
  dest->FromGet()->Assign(FromGet());
  dest->ToGet()->Assign(ToGet());
}

// Both ends must agree, and direction counts: the same two points swapped form a different
// connection. A missing point is created here and compares as node 0, pin 0.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*>(AItem);
  return FromGet()->Equals(other->FromGet()) && ToGet()->Equals(other->ToGet());
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections) {}

// This list derives from the untyped base, not from the ItemsT template used by the other lists,
// so it names its item class itself.
TkyxSonyx_MeasurementHostConfigurationItemClass
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections::ItemClassDefaultGet() const {
  return TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection::StaticClass();
}

// Gives the untyped base's item its real type. An item of another class throws here, so callers
// may use the result without a null test.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections::ItemGet(int32_t AIndex) const {
  auto* item = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*>(inherited::ItemGet(AIndex));
  if (item == nullptr) throw EInvalidCast("Invalid class typecast");
  return item;
}

// --- Errors ------------------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError) {
  // Apart from being published, these names are the keys StorageLoad reads, so both places must
  // change together.
  b.Prop("ReportCount", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::ReportCount);
  b.Prop("DateReportedFirst", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::DateReportedFirst);
  b.Prop("DateReportedLast", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::DateReportedLast);
  b.Prop("Description", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::Description);
  b.Prop("ExceptionClass", &TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::ExceptionClass);
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError(
    const std::string& AMessage, const std::string& AClass)
    : FReportCount(1), FDescription(AMessage), FExceptionClass(AClass) {
  // The clock is read once and the value copied, so a new error has exactly equal first and last
  // dates.
  FDateReportedFirst = TkyxHighResolutionTimeProvider::GetCurrentTime();
  FDateReportedLast = FDateReportedFirst;
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError(
    const Exception* AException)
    : TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError(TopologyExceptionChecked(AException)->Message(),
                                                            AException->ClassName()) {}

// Both a test and an update: when it returns true, the report has already been counted and the
// last date moved. The first date stays, and a mismatch changes nothing.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::CheckProcess(const std::string& AMessage,
                                                                         const std::string& AClass) {
  if (AClass != FExceptionClass || AMessage != FDescription) return false;
  FDateReportedLast = TkyxHighResolutionTimeProvider::GetCurrentTime();
  ++FReportCount;
  return true;
}

bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::ExceptionCheckProcess(const Exception* AException) {
  if (AException == nullptr) return false;
  return CheckProcess(AException->Message(), AException->ClassName());
}

// Compares a full snapshot, so an error reported once more no longer matches a copy taken before,
// as its count and last date have moved on. EqualsInternal is the looser test.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::Match(
    const TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError* AError) const {
  return AError != nullptr && FExceptionClass == AError->FExceptionClass &&
         FDateReportedFirst == AError->FDateReportedFirst && FDateReportedLast == AError->FDateReportedLast &&
         FDescription == AError->FDescription && FReportCount == AError->FReportCount;
}

void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::StorageLoad(TkyxRTTI_ObjectStorage* AStorage,
                                                                        const std::string& AObjectName) {
  inherited::StorageLoad(AStorage, AObjectName);
  FExceptionClass =
      TopologyStringOf(AStorage->ReadValue(this, AObjectName, "ExceptionClass", TypeInfo<std::string>(), true));
  const Variant first = AStorage->ReadValue(this, AObjectName, "DateReportedFirst", TypeInfo<TDateTime>(), false);
  FDateReportedFirst = VarIsClear(first) ? TDateTime() : first.AsDateTime();
  const Variant last = AStorage->ReadValue(this, AObjectName, "DateReportedLast", TypeInfo<TDateTime>(), false);
  FDateReportedLast = VarIsClear(last) ? TDateTime() : last.AsDateTime();
  FDescription = TopologyStringOf(AStorage->ReadValue(this, AObjectName, "Description", TypeInfo<std::string>(), true));
  // An absent count loads as 0, not as the 1 a newly reported error starts with; the next matching
  // report then makes it 1.
  const Variant count = AStorage->ReadValue(this, AObjectName, "ReportCount", TypeInfo<int32_t>(), false);
  FReportCount = VarIsClear(count) ? 0 : count.AsInteger();
}

// Count and dates travel with the copy, so later reports against it continue from the source's
// totals.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError*>(ADest);
  dest->FReportCount = FReportCount;
  dest->FDateReportedFirst = FDateReportedFirst;
  dest->FDateReportedLast = FDateReportedLast;
  dest->FDescription = FDescription;
  dest->FExceptionClass = FExceptionClass;
}

// Only class and message identify a problem here. Two records of it with different counts or dates
// are equal, although Match tells them apart.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError*>(AItem);
  return FExceptionClass == other->FExceptionClass && FDescription == other->FDescription;
}

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors) {}

// CheckProcess does the counting, so the loop stops at the first entry that accepts the report.
// Reporting "Pin count changed: 2 to 3" twice under one class leaves one entry with count 2, while
// "2 to 4" adds a second, because the whole message must agree.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors::Report(const std::string& AMessage,
                                                                    const std::string& AClass) {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->CheckProcess(AMessage, AClass)) return;
  AddNew([&](TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError*& AItem) {
    AItem = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError>(AMessage, AClass);
  });
}

// Only the message and the class name are taken from the exception, so it need not outlive the
// call.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors::Report(const Exception* AException) {
  KYX_ASSERT(AException != nullptr);
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->ExceptionCheckProcess(AException)) return;
  AddNew([&](TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError*& AItem) {
    AItem = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError>(AException);
  });
}

// A null AError gives false, since Match rejects it. An entry that has been reported again since
// AError was copied is not found either.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors::Contains(
    const TkyxSonyx_MeasurementHostDeviceInterfaceTopologyError* AError) const {
  for (int32_t i = 0; i < Count(); ++i)
    if (ItemGet(i)->Match(AError)) return true;
  return false;
}

// --- TkyxSonyx_MeasurementHostDeviceInterfaceTopology ------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxSonyx_MeasurementHostDeviceInterfaceTopology) {
  b.Prop("Nodes", &TkyxSonyx_MeasurementHostDeviceInterfaceTopology::NodesGet);
  b.Prop("Connections", &TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ConnectionsGet);
  b.Prop("Errors", &TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ErrorsGet);
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopology::~TkyxSonyx_MeasurementHostDeviceInterfaceTopology() {
  // The lists go while this object is whole: their items' leaving reaches
  // the handlers below.
  delete FNodes;
  FNodes = nullptr;
  // The connections can go after the nodes, because ConnectionsChanged touches only the
  // connection's own two points and never looks up a node.
  delete FConnections;
  FConnections = nullptr;
  delete FErrors;
  FErrors = nullptr;
}

// Keeps the stored nodes and has each look itself up again by id, whereas Reload replaces them.
// The connection list is not read again.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ConnectedUpdate(bool AValue) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = NodesGet();
  for (int32_t i = 0; i < nodes->Count(); ++i) nodes->ItemGet(i)->ConnectedUpdate(AValue);
}

TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* TkyxSonyx_MeasurementHostDeviceInterfaceTopology::NodeGet(
    uint32_t ANodeId) {
  return NodesGet()->ByIdGet(ANodeId);
}

void TkyxSonyx_MeasurementHostDeviceInterfaceTopology::Reload(const IRef<IkyxKSFilterTopology>& AKSTopology) {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* nodes = NodesGet();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* connections = ConnectionsGet();
  // When the filter goes away, the live nodes are released explicitly before the lists are
  // emptied. When a new topology is given, the old nodes are just cleared from the list.
  if (!AKSTopology && nodes->Count() > 0) ConnectedUpdate(false);
  connections->Clear();
  nodes->Clear();
  if (!AKSTopology) return;

  KYX_ASSERT(nodes->Count() == 0);
  auto nodeAdd = [nodes](const IRef<IkyxKSFilterNode>& AKSNode) {
    auto* node = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode>(AKSNode);
    // Until the list holds the node, this code owns it. Add may throw before or after taking it
    // in, for instance from a change handler, so Contains decides whether the node still has to be
    // deleted here; deleting one the list holds would free it twice.
    try {
      nodes->Add(node);
    } catch (...) {
      if (!nodes->Contains(node)) delete node;
      throw;
    }
  };
  // Index -1 asks for the node that stands for the filter. It goes in first, so a filter with 3
  // nodes gives the ids 0xFFFFFFFF, 0, 1, 2 in list order.
  nodeAdd(AKSTopology->NodeGet(-1));
  const uint32_t nodeCount = AKSTopology->NodeCountGet();
  for (uint32_t id = 0; id < nodeCount; ++id) nodeAdd(AKSTopology->NodeGet(static_cast<int32_t>(id)));

  KYX_ASSERT(connections->Count() == 0);
  std::vector<TKSTOPOLOGY_CONNECTION> records;
  // If the connections cannot be read, the nodes loaded so far stay, the connection list stays
  // empty and the caller is not told.
  if (FAILED(AKSTopology->Get_Connections(records))) return;
  for (const TKSTOPOLOGY_CONNECTION& record : records) {
    auto* connection = Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection>(record);
    // The same handover of ownership as for nodes: delete only what the list did not take.
    try {
      connections->Add(connection);
    } catch (...) {
      if (!connections->Contains(connection)) delete connection;
      throw;
    }
  }
}

// The early return keeps the subscription to a single one, made when the list is created. Without
// it, added nodes would not get their topology pointer, and Topology_ would assert on them.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* TkyxSonyx_MeasurementHostDeviceInterfaceTopology::NodesGet() {
  if (FNodes != nullptr) return FNodes;
  ObjectPropertyForce(FNodes, "Nodes");
  FNodes->PropertyChangeNotifications()->Add(
      this, FreeNotifications(),
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDeviceInterfaceTopology::NodesChanged));
  return FNodes;
}

// Subscribes once, like NodesGet, but to a handler of its own, because the pointer has to go to a
// connection's two points and not to the connection.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections*
TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ConnectionsGet() {
  if (FConnections != nullptr) return FConnections;
  ObjectPropertyForce(FConnections, "Connections");
  FConnections->PropertyChangeNotifications()->Add(
      this, FreeNotifications(),
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ConnectionsChanged));
  return FConnections;
}

// No handler is attached, as errors are not topology items and carry no pointer to be kept up to
// date.
TkyxSonyx_MeasurementHostDeviceInterfaceTopologyErrors* TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ErrorsGet() {
  return ObjectPropertyForce(FErrors, "Errors");
}

// The initiator is the item that was added or extracted. Other initiators and other property
// names, such as a node's "Channels", are ignored.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopology::NodesChanged(TObject*, TObject*, TObject* AInitiator,
                                                                    const std::string& APropertyName) {
  auto* item = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyItem*>(AInitiator);
  if (item == nullptr) return;
  if (APropertyName == "ItemAdded")
    item->TopologySet(this);
  else if (APropertyName == "ItemExtracted")
    item->TopologySet(nullptr);
}

// A connection has no topology pointer itself, so both of its points receive it. On extraction the
// pointer stays null, which clears the points; any other property name leaves them alone.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopology::ConnectionsChanged(TObject*, TObject*, TObject* AInitiator,
                                                                          const std::string& APropertyName) {
  auto* connection = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnection*>(AInitiator);
  if (connection == nullptr) return;
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology = nullptr;
  if (APropertyName == "ItemAdded")
    topology = this;
  else if (APropertyName != "ItemExtracted")
    return;
  connection->FromGet()->TopologySet(topology);
  connection->ToGet()->TopologySet(topology);
}

// The interface is not copied. A copy needs its own Interface_Set before its nodes can be
// connected, since ConnectedUpdate on a node asserts the interface.
void TkyxSonyx_MeasurementHostDeviceInterfaceTopology::AssignToInternal(TkyxSonyx_Persistent* ADest) {
  auto* dest = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopology*>(ADest);
  dest->NodesGet()->Assign(NodesGet());
  dest->ConnectionsGet()->Assign(ConnectionsGet());
  dest->ErrorsGet()->Assign(ErrorsGet());
}

// Connections are compared first, and the nodes only when those agree. As node equality looks at
// id and type, a changed name or property leaves two topologies equal.
bool TkyxSonyx_MeasurementHostDeviceInterfaceTopology::EqualsInternal(
    TkyxSonyx_MeasurementHostConfigurationItem* AItem) {
  auto* other = static_cast<TkyxSonyx_MeasurementHostDeviceInterfaceTopology*>(AItem);
  return ConnectionsGet()->Equals(other->ConnectionsGet()) && NodesGet()->Equals(other->NodesGet());
}

}  // namespace kyx
