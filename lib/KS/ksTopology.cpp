/*
 * Reads the node graph of a kernel-streaming filter through property requests and gives each node
 * an object that reads, writes, describes and watches its properties. A topology fetches the node
 * types once, on first need, and publishes one list of node objects that it owns; the last entry
 * stands for the filter itself. Node requests are built around the node's id and pass through its
 * FKS member. Because drivers disagree on flags and value sizes, the request methods repeat a
 * refused request in another form before they give up. Requests made through a property
 * description carry the value in one 8-byte area, converted to and from a variant. A shared empty
 * topology answers with no nodes at all.
 */
#include "lib/KS/ksTopology.h"

#include <cstring>
#include <memory>

#include "lib/Common/kyxStringUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxKSFilterTopology) {}
KYX_IMPLEMENT_CLASS(TkyxKSFilterNode) {}

namespace {

// On this answer IdRequest and the description getters of a node ask again with other flags, and
// in one case with a longer request.
constexpr HRESULT CksTopologyNotFound = HResultFromWin32(ERROR_NOT_FOUND);
// Size of the block PropertiesEnum reuses for each property; a longer description gets a block of
// its own.
constexpr uint32_t CksTopologyWorkBufferSize = 1280;
// The value of a request through a description travels in this many bytes.
constexpr uint32_t CksTopologyValueAreaSize = 8;

// A driver that rejects a value size answers one of these.
bool ksTopologySizeErrorCheck(HRESULT AResult) {
  // DescriptionGet and DescriptionSet go on to another value size only after one of these two
  // answers; any other result, success or failure, ends the search.
  return AResult == HResultFromWin32(ERROR_INSUFFICIENT_BUFFER) || AResult == E_INVALIDARG;
}

// The value types whose bytes a variant carries as they are; anything else
// (arrays, strings, interfaces, nested variants, decimals) would need more
// than the raw area.
bool ksTopologyScalarTypeCheck(VARTYPE AType) {
  switch (AType) {
    case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY: case VT_DATE: case VT_ERROR: case VT_BOOL:
    case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8:
      return true;
    default:
      return false;
  }
}

// Takes the first sizeof(T) bytes of the area, which are its low bytes on a little-endian machine.
// An area of 0xFFFF read as int16_t gives -1, and read as int32_t gives 65535. The copy through
// memcpy avoids reading the integer through a pointer of another type.
template <class T>
T ksTopologyAreaRead(uint64_t AArea) {
  T value;
  std::memcpy(&value, &AArea, sizeof(T));
  return value;
}

// Replaces only the first sizeof(T) bytes and leaves the rest as they were, so the area has to
// start at zero if the upper bytes are to be zero.
template <class T>
void ksTopologyAreaWrite(uint64_t& AArea, T AValue) {
  std::memcpy(&AArea, &AValue, sizeof(T));
}

// The area's bytes as a variant of AType (a scalar type).
Variant ksTopologyAreaToVariant(VARTYPE AType, uint64_t AArea, uint32_t ASize) {
  switch (AType) {
    // An 8-byte Boolean counts as true if any bit of the area is set. For shorter sizes the low 32
    // bits are enough, because DescriptionRead clears the area first and the bytes the driver did
    // not write stay zero.
    case VT_BOOL: return Variant(ASize == 8 ? AArea != 0 : static_cast<uint32_t>(AArea) != 0);
    case VT_I2: return Variant(ksTopologyAreaRead<int16_t>(AArea));
    case VT_I4: return Variant(ksTopologyAreaRead<int32_t>(AArea));
    case VT_R4: return Variant(ksTopologyAreaRead<float>(AArea));
    case VT_R8: return Variant(ksTopologyAreaRead<double>(AArea));
    // Currency travels as a 64-bit integer in units of 1/10000, so 12345 becomes 1.2345.
    case VT_CY: return Variant::Currency(static_cast<double>(ksTopologyAreaRead<int64_t>(AArea)) / 10000.0);
    case VT_DATE: return Variant(TDateTime{ksTopologyAreaRead<double>(AArea)});
    case VT_ERROR: return Variant::Error(ksTopologyAreaRead<int32_t>(AArea));
    case VT_I1: return Variant(ksTopologyAreaRead<int8_t>(AArea));
    case VT_UI1: return Variant(ksTopologyAreaRead<uint8_t>(AArea));
    case VT_UI2: return Variant(ksTopologyAreaRead<uint16_t>(AArea));
    case VT_UI4: return Variant(ksTopologyAreaRead<uint32_t>(AArea));
    case VT_I8: return Variant(static_cast<long long>(ksTopologyAreaRead<int64_t>(AArea)));
    // After the scalar type check made by the callers, only VT_UI8 gets here.
    default: return Variant(static_cast<unsigned long long>(AArea));
  }
}

// The variant converted to AType, as the area's bytes (Boolean: 1 or 0).
uint64_t ksTopologyVariantToArea(const Variant& AValue, VARTYPE AType) {
  uint64_t area = 0;
  // A value that cannot be converted raises EVariantError, which DescriptionSet turns into
  // E_INVALIDARG.
  const Variant v = VarAsType(AValue, AType);
  switch (AType) {
    case VT_BOOL: area = v.AsBoolean() ? 1 : 0; break;
    case VT_I2: ksTopologyAreaWrite<int16_t>(area, static_cast<int16_t>(v.RawInt())); break;
    // A signed value narrower than the area is not extended: -1 as VT_I4 leaves
    // 0x00000000FFFFFFFF. DescriptionSet extends the sign itself before it sends such a value as 8
    // bytes.
    case VT_I4: ksTopologyAreaWrite<int32_t>(area, static_cast<int32_t>(v.RawInt())); break;
    case VT_R4: ksTopologyAreaWrite<float>(area, static_cast<float>(v.RawFloat())); break;
    case VT_R8: case VT_DATE: ksTopologyAreaWrite<double>(area, v.RawFloat()); break;
    case VT_CY: case VT_I8: ksTopologyAreaWrite<int64_t>(area, v.RawInt()); break;
    case VT_ERROR: ksTopologyAreaWrite<int32_t>(area, static_cast<int32_t>(v.RawInt())); break;
    case VT_I1: ksTopologyAreaWrite<int8_t>(area, static_cast<int8_t>(v.RawInt())); break;
    case VT_UI1: ksTopologyAreaWrite<uint8_t>(area, static_cast<uint8_t>(v.RawInt())); break;
    case VT_UI2: ksTopologyAreaWrite<uint16_t>(area, static_cast<uint16_t>(v.RawInt())); break;
    case VT_UI4: ksTopologyAreaWrite<uint32_t>(area, static_cast<uint32_t>(v.RawInt())); break;
    default: area = v.RawUInt(); break;
  }
  return area;
}

// A zero-filled block from the global heap, freed with the holder.
struct TksTopologyHeapBlock {
  // GPTR asks for fixed, zeroed memory, so the result can be used directly as a pointer.
  explicit TksTopologyHeapBlock(size_t ASize) : Data(ks::GlobalAlloc(ks::GPTR, ASize)) {}
  ~TksTopologyHeapBlock() {
    if (Data != nullptr) ks::GlobalFree(Data);
  }
  // A copy would free the same block a second time, so copying is ruled out.
  TksTopologyHeapBlock(const TksTopologyHeapBlock&) = delete;
  TksTopologyHeapBlock& operator=(const TksTopologyHeapBlock&) = delete;
  void* Data;
};

}  // namespace

// --- The empty topology ------------------------------------------------------------

class TkyxKSFilterTopology::_tEmpty : public TInterfacedObject, public IkyxKSFilterTopology {
public:
  // Both bases take part in reference counting, and these two overrides lead the interface's calls
  // to the one counter in TInterfacedObject.
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  uint32_t NodeCountGet() override { return 0; }
  // Every id is refused here, including -1, which a real topology answers with its filter node.
  IRef<IkyxKSFilterNode> NodeGet(int32_t ANodeId) override {
    throw EListError(Format("NodeId %d is out of bounds", {ANodeId}));
  }
  // The output list is cleared before the failure is returned, so a caller that ignores the result
  // sees an empty list and not its old contents. The two methods below do the same.
  HRESULT Get_Categories(std::vector<TGUID>& ACategories) override {
    ACategories.clear();
    return E_NOTIMPL;
  }
  HRESULT Get_Connections(std::vector<KSTOPOLOGY_CONNECTION>& AConnections) override {
    AConnections.clear();
    return E_NOTIMPL;
  }
  HRESULT Get_Nodes(std::vector<TGUID>& ANodes) override {
    ANodes.clear();
    return E_NOTIMPL;
  }
};

namespace {
// Never freed: the module's finalisation may run from the unit controller's
// own exit-time destruction, after a plain static would be gone.
TCriticalSection& ksTopologyEmptyLockGet() {
  static TCriticalSection* const lock = new TCriticalSection;
  return *lock;
}
// Holds one counted reference of its own while it is set. It is read and changed only under the
// lock above.
IkyxKSFilterTopology* ksTopologyEmpty = nullptr;
}  // namespace

// Creates the shared object on the first call, and again on the first call after EmptyRelease. The
// lock keeps two threads from creating one each.
IRef<IkyxKSFilterTopology> TkyxKSFilterTopology::Empty() {
  TCriticalSectionGuard guard(ksTopologyEmptyLockGet());
  if (ksTopologyEmpty == nullptr) {
    ksTopologyEmpty = new _tEmpty;
    // This reference belongs to the global pointer and is given back by EmptyRelease. Without it
    // the object would go away with the last caller's reference while the pointer still named it.
    ksTopologyEmpty->_AddRef();
  }
  return IRef<IkyxKSFilterTopology>(ksTopologyEmpty);
}

// Drops only the global's reference, so callers that still hold the empty topology keep it alive
// until they let go.
void TkyxKSFilterTopology::EmptyRelease() {
  IkyxKSFilterTopology* empty = nullptr;
  {
    TCriticalSectionGuard guard(ksTopologyEmptyLockGet());
    // The pointer is taken and cleared under the lock but released outside it, so the object's
    // destruction never runs while the lock is held.
    empty = ksTopologyEmpty;
    ksTopologyEmpty = nullptr;
  }
  if (empty != nullptr) empty->_Release();
}

// --- Topology ----------------------------------------------------------------------

TkyxKSFilterTopology::TkyxKSFilterTopology(IInterface* AController, TkyxKSUser* AKSParent)
    : TkyxKSContainedObjectGuarded(AController), FKS(AKSParent, this) {}

// The nodes belong to the list and are deleted outright, whatever references to them are still
// around. A topology whose nodes were never asked for has no list and nothing to free.
TkyxKSFilterTopology::~TkyxKSFilterTopology() {
  std::vector<TkyxKSFilterNode*>* nodes = FNodes.exchange(nullptr);
  if (nodes == nullptr) return;
  for (TkyxKSFilterNode* node : *nodes) delete node;
  delete nodes;
}

// Reads a list of equal-sized items in two requests: the first has no buffer and only learns the
// size, the second fetches the data. The data starts with a KSMULTIPLE_ITEM header whose Size
// counts the header too. Three GUIDs arrive as 8 + 3 * 16 = 56 bytes, and (56 - 8) / 16 gives back
// 3. AItems is left empty whenever no data was read.
HRESULT TkyxKSFilterTopology::MultipleItemRead(uint32_t APropId, std::vector<uint8_t>& AItems, uint32_t AItemSize) {
  AItems.clear();
  KSPROPERTY request{KSPROPSETID_Topology, APropId, KSPROPERTY_TYPE_GET};
  uint32_t size = 0;
  HRESULT hr = FKS.PropertyIOControl(&request, sizeof(request), nullptr, 0, size, TypeInfo<TKSPROPERTY_TOPOLOGY>());
  // With no size there is nothing to fetch, and the result of the size request goes to the caller
  // as it is.
  if (size == 0) return hr;
  TksTopologyHeapBlock buffer(size);
  uint32_t returned = 0;
  hr = FKS.PropertyIOControl(&request, sizeof(request), buffer.Data, size, returned, TypeInfo<TKSPROPERTY_TOPOLOGY>());
  if (SUCCEEDED(hr)) {
    KSMULTIPLE_ITEM header{};
    std::memcpy(&header, buffer.Data, sizeof(header));
    KYX_ASSERT(header.Size >= sizeof(KSMULTIPLE_ITEM) && (header.Size - sizeof(KSMULTIPLE_ITEM)) % AItemSize == 0);
    KYX_ASSERT(header.Size == returned);
    const uint32_t count = (header.Size - static_cast<uint32_t>(sizeof(KSMULTIPLE_ITEM))) / AItemSize;
    KYX_ASSERT(count == header.Count);
    // The items follow directly after the header, which is not copied to the caller.
    const auto* items = static_cast<const uint8_t*>(buffer.Data) + sizeof(KSMULTIPLE_ITEM);
    AItems.assign(items, items + size_t(count) * AItemSize);
  }
  return hr;
}

HRESULT TkyxKSFilterTopology::Get_Categories(std::vector<TGUID>& ACategories) {
  std::vector<uint8_t> bytes;
  const HRESULT hr = MultipleItemRead(KSPROPERTY_TOPOLOGY_CATEGORIES, bytes, sizeof(TGUID));
  ACategories.resize(bytes.size() / sizeof(TGUID));
  // An empty vector may have a null data pointer, which memcpy must not be given, hence the check
  // here and in the two methods below.
  if (!bytes.empty()) std::memcpy(ACategories.data(), bytes.data(), bytes.size());
  return hr;
}

HRESULT TkyxKSFilterTopology::Get_Connections(std::vector<KSTOPOLOGY_CONNECTION>& AConnections) {
  std::vector<uint8_t> bytes;
  const HRESULT hr = MultipleItemRead(KSPROPERTY_TOPOLOGY_CONNECTIONS, bytes, sizeof(KSTOPOLOGY_CONNECTION));
  AConnections.resize(bytes.size() / sizeof(KSTOPOLOGY_CONNECTION));
  if (!bytes.empty()) std::memcpy(AConnections.data(), bytes.data(), bytes.size());
  return hr;
}

// Unlike the categories and connections, a failed node read that brought no data is passed on to
// the filter's current topology, if there is another one.
HRESULT TkyxKSFilterTopology::Get_Nodes(std::vector<TGUID>& ANodes) {
  std::vector<uint8_t> bytes;
  const HRESULT hr = MultipleItemRead(KSPROPERTY_TOPOLOGY_NODES, bytes, sizeof(TGUID));
  ANodes.resize(bytes.size() / sizeof(TGUID));
  if (!bytes.empty()) std::memcpy(ANodes.data(), bytes.data(), bytes.size());
  if (bytes.empty() && FAILED(hr)) {
    // A topology left over from before its filter was reopened (or one of a
    // pin instance) asks the filter's current topology. A pin instance is
    // no filter itself: its pin leads to the filter, so a driver whose pin
    // handles answer no topology requests still shows the filter's nodes.
    IRef<IkyxKSFilter> filter(dynamic_cast<IkyxKSFilter*>(Controller()));
    // Reached when the controller is not a filter. If it is a pin's I/O object, its pin is asked
    // for the filter; otherwise the filter stays empty and the driver's error is returned.
    if (!filter)
      if (auto* io = dynamic_cast<IkyxKSFilterPinIO*>(Controller()))
        if (IRef<IkyxKSFilterPin> pin = io->PinGet()) filter = pin->FilterGet();
    if (filter) {
      IRef<IkyxKSFilterTopology> current = filter->TopologyGet();
      // Without the comparison, a topology that is itself the filter's current one would call
      // itself without end.
      if (current && current.get() != static_cast<IkyxKSFilterTopology*>(this)) {
        ANodes.clear();
        return current->Get_Nodes(ANodes);
      }
    }
  }
  return hr;
}

// Builds the node list on the first call without a lock; later calls return the published one. If
// the driver names three nodes, the list has four entries: ids 0, 1 and 2 in the driver's order,
// then the filter node with id KSFILTER_NODE. The result of Get_Nodes is not looked at, so a
// failed read gives a list with just the filter node, and that list is kept like any other.
const std::vector<TkyxKSFilterNode*>& TkyxKSFilterTopology::NodesGet() {
  std::vector<TkyxKSFilterNode*>* nodes = FNodes.load(std::memory_order_acquire);
  if (nodes != nullptr) return *nodes;
  std::vector<TGUID> types;
  Get_Nodes(types);
  auto list = std::make_unique<std::vector<TkyxKSFilterNode*>>();
  try {
    // The position in the driver's list is the node id used in later requests, so the order must
    // not change.
    for (size_t i = 0; i < types.size(); ++i) list->push_back(new TkyxKSFilterNode(this, static_cast<uint32_t>(i), types[i]));
    list->push_back(new TkyxKSFilterNode(this, KSFILTER_NODE, CkyxKSNodeType_Filter));
  } catch (...) {
    // The vector holds plain pointers, so nodes already created have to be deleted by hand before
    // the exception goes on.
    for (TkyxKSFilterNode* node : *list) delete node;
    throw;
  }
  std::vector<TkyxKSFilterNode*>* expected = nullptr;
  // Only one thread can replace the null pointer. The winner hands its list over to FNodes, and
  // the release order makes the finished nodes visible to threads that load the pointer with
  // acquire.
  if (FNodes.compare_exchange_strong(expected, list.get(), std::memory_order_acq_rel)) return *list.release();
  // Another thread built the list first.
  for (TkyxKSFilterNode* node : *list) delete node;
  // The failed exchange has stored the winner's pointer in expected, so every thread ends up with
  // the same nodes.
  return *expected;
}

// Leaves out the filter node at the end of the list: four entries mean three nodes.
uint32_t TkyxKSFilterTopology::NodeCountGet() {
  const auto& nodes = NodesGet();
  return nodes.empty() ? 0 : static_cast<uint32_t>(nodes.size() - 1);
}

IRef<IkyxKSFilterNode> TkyxKSFilterTopology::NodeGet(int32_t ANodeId) {
  const auto& nodes = NodesGet();
  // The id -1 asks for the filter node, which NodesGet always puts last.
  if (ANodeId == -1) return IRef<IkyxKSFilterNode>(nodes.back());
  // Other negative ids have to be refused before the cast to size_t below, which would turn them
  // into huge positive numbers.
  if (ANodeId < 0) throw ERangeError("Range check error");
  if (static_cast<size_t>(ANodeId) >= nodes.size())
    throw EArgumentOutOfRangeException(Format("NodeId %d is out of bounds", {ANodeId}));
  return IRef<IkyxKSFilterNode>(nodes[static_cast<size_t>(ANodeId)]);
}

// Goes through the nodes only if the list already exists. Building it here would send requests to
// the driver just to switch off events that nobody could have subscribed to.
void TkyxKSFilterTopology::NodeEventsDisable() {
  std::vector<TkyxKSFilterNode*>* nodes = FNodes.load(std::memory_order_acquire);
  if (nodes == nullptr) return;
  for (TkyxKSFilterNode* node : *nodes) node->Events()->DisableAll();
}

// --- Node --------------------------------------------------------------------------

TkyxKSFilterNode::TkyxKSFilterNode(TkyxKSFilterTopology* ATopology, uint32_t AId, const TkyxKSFilterNodeType& AType)
    : TkyxKSContainedObject(static_cast<IkyxKSFilterTopology*>(ATopology)),
      FKS(&ATopology->KS(), this),
      FId(AId),
      FType(AType),
      FTopology(ATopology) {
  // The event list calls back into this node to create an event and to report changed
  // subscriptions, so it must not outlive the node; the destructor deletes it.
  FEvents = new TkyxKSEvents(TkyxKSEventCreateMethod::Of(this, &TkyxKSFilterNode::NodeEventCreate),
                             TkyxKSEventsSubscriptionChangedEvent::Of(this, &TkyxKSFilterNode::NodeSubscriptionsChanged));
}

TkyxKSFilterNode::~TkyxKSFilterNode() {
  FEvents->ContextDetachAll();
  delete FEvents;
}

// Sends one get or set for this node and, if AChannel is given, for one channel of it. AFlags
// holds only the kind of request, because the topology flag is added here. With ARetry, a
// not-found answer leads to one more try without that flag: a get goes out as KSPROPERTY_TYPE_GET
// | KSPROPERTY_TYPE_TOPOLOGY and then as KSPROPERTY_TYPE_GET alone.
HRESULT TkyxKSFilterNode::IdRequest(const TGUID& ASet, uint32_t APropId, const uint32_t* AChannel, uint32_t AFlags,
                                    void* AValue, uint32_t ASize, bool ARetry, const TTypeInfo* ATypeInfo) {
  // The longer structure begins with the plain node request, so one variable serves both forms and
  // requestSize decides how much of it the driver sees.
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {ASet, APropId, AFlags | KSPROPERTY_TYPE_TOPOLOGY};
  request.NodeProperty.NodeId = FId;
  request.NodeProperty.Reserved = 0;
  uint32_t requestSize = sizeof(KSP_NODE);
  if (AChannel != nullptr) {
    request.Channel = static_cast<int32_t>(*AChannel);
    requestSize = sizeof(KSNODEPROPERTY_AUDIO_CHANNEL);
  }
  HRESULT hr = FKS.PropertyIOControl(&request, requestSize, AValue, ASize, ATypeInfo);
  if (hr == CksTopologyNotFound && ARetry) {
    request.NodeProperty.Property.Flags = AFlags;
    hr = FKS.PropertyIOControl(&request, requestSize, AValue, ASize, ATypeInfo);
  }
  return hr;
}

std::string TkyxKSFilterNode::NameGet() { return NameGetDefault(TypeNameGet()); }

// The name is worked out from the type GUID once and then kept. A GUID without a known name is
// shown in the bracketed form.
std::string TkyxKSFilterNode::TypeNameGet() {
  if (FTypeName.empty()) FTypeName = GUIDNameGet(FType, "node", false, "[!unknown GUID: %s]");
  return FTypeName;
}

// Describes a node property as it applies to one channel. The set, the id and the default value
// type come from the node-level description, so that one has to be obtained first. A not-found
// answer is retried without the topology flag, as in IdRequest.
HRESULT TkyxKSFilterNode::ChannelPropertyDescriptionGet(const IRef<IkyxKSPropertyDescription>& ANodePropertyDescription,
                                                        uint32_t AChannel,
                                                        IRef<IkyxKSPropertyDescription>& ADescription) {
  ADescription.reset();
  if (!ANodePropertyDescription) return E_INVALIDARG;
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {ANodePropertyDescription->SetIdGet(), ANodePropertyDescription->IdGet(),
                                   KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT};
  request.NodeProperty.NodeId = FId;
  request.Channel = static_cast<int32_t>(AChannel);
  const VARTYPE type = ANodePropertyDescription->ValueTypeDefaultGet();
  const TTypeInfo* typeInfo = ANodePropertyDescription->SetTypeInfoGet();
  HRESULT hr = FKS.PropertyDescriptionGet(&request, sizeof(request), type, ADescription, typeInfo);
  if (hr == CksTopologyNotFound) {
    request.NodeProperty.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
    hr = FKS.PropertyDescriptionGet(&request, sizeof(request), type, ADescription, typeInfo);
  }
  return hr;
}

// The driver's value is read as four bytes, and any non-zero value counts as true. AValue is
// assigned even when the request fails, so the result code has to be checked before the value is
// used.
HRESULT TkyxKSFilterNode::ChannelPropertyGet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool& AValue) {
  uint32_t value = 0;
  const HRESULT hr = ChannelPropertyGet_Fixed(APropID, AChannel, &value, sizeof(value));
  AValue = value != 0;
  return hr;
}

HRESULT TkyxKSFilterNode::ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t& AValue) {
  return ChannelPropertyGet_Fixed(APropID, AChannel, &AValue, sizeof(AValue));
}

HRESULT TkyxKSFilterNode::ChannelPropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, uint32_t& AValue) {
  return ChannelPropertyGet_Fixed(APropID, AChannel, &AValue, sizeof(AValue));
}

HRESULT TkyxKSFilterNode::ChannelPropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription,
                                             uint32_t AChannel, Variant& AValue) {
  return DescriptionGet(APropDescription, &AChannel, AValue);
}

HRESULT TkyxKSFilterNode::ChannelPropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, void* AValue,
                                                   uint32_t ASize) {
  return IdRequest(KSPROPSETID_Audio, APropID, &AChannel, KSPROPERTY_TYPE_GET, AValue, ASize, true,
                   TypeInfo<TKSPROPERTY_AUDIO>());
}

HRESULT TkyxKSFilterNode::ChannelPropertySet_d(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, bool AValue) {
  // True is sent as -1, that is with all 32 bits set, and not as 1. DescriptionWrite falls back to
  // the same pattern when a driver refuses 1.
  const int32_t value = AValue ? -1 : 0;
  return ChannelPropertySet_Fixed(APropID, AChannel, &value, sizeof(value));
}

HRESULT TkyxKSFilterNode::ChannelPropertySet(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, int32_t AValue) {
  return ChannelPropertySet_Fixed(APropID, AChannel, &AValue, sizeof(AValue));
}

HRESULT TkyxKSFilterNode::ChannelPropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription,
                                             uint32_t AChannel, const Variant& AValue) {
  return DescriptionSet(APropDescription, &AChannel, AValue);
}

HRESULT TkyxKSFilterNode::ChannelPropertySet_Fixed(TKSPROPERTY_AUDIO APropID, uint32_t AChannel, const void* AValue,
                                                   uint32_t ASize) {
  // IdRequest takes a pointer to writable memory, so the constant input is copied first and the
  // caller's value cannot be changed by the request.
  std::vector<uint8_t> value(static_cast<const uint8_t*>(AValue), static_cast<const uint8_t*>(AValue) + ASize);
  return IdRequest(KSPROPSETID_Audio, APropID, &AChannel, KSPROPERTY_TYPE_SET, value.data(), ASize, true,
                   TypeInfo<TKSPROPERTY_AUDIO>());
}

HRESULT TkyxKSFilterNode::EventNotificationAdd(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent,
                                               const TkyxKSNodeEventNotifyProc& AProc) {
  if (!AProc.Assigned()) return E_INVALIDARG;
  return FEvents->Subscribe(static_cast<uint32_t>(AEvent), TkyxKSEventSubscriberMethod::Of(AProc));
}

HRESULT TkyxKSFilterNode::EventNotificationRemove(TKSEVENT_AUDIO_CONTROL_CHANGE AEvent,
                                                  const TkyxKSNodeEventNotifyProc& AProc) {
  if (!AProc.Assigned()) return E_INVALIDARG;
  // The subscriber is built anew from the procedure, so callers need to keep only the procedure
  // they passed to EventNotificationAdd.
  return FEvents->Unsubscribe(static_cast<uint32_t>(AEvent), TkyxKSEventSubscriberMethod::Of(AProc));
}

// Tells a name given by the driver from a missing one: the default is empty, so an empty result
// means that the node has no name of its own.
bool TkyxKSFilterNode::NameGetCheck(std::string& AName) {
  AName = NameGetDefault("");
  return !AName.empty();
}

// Asks the driver at most once per node. A failed read or an empty name is stored as the marker
// character and not as ADefault, because callers pass different defaults: NameGet the type name,
// NameGetCheck an empty string.
std::string TkyxKSFilterNode::NameGetDefault(const std::string& ADefault) {
  if (FName.empty()) {
    std::string name;
    if (FAILED(PropertyGet(KSPROPERTY_TOPOLOGY_NAME, name)) || name.empty())
      FName = "\x01";  // read once: a node without a name is not asked again
    else
      FName = name;
  }
  return FName == "\x01" ? ADefault : FName;
}

// Asks the driver which property sets the node supports, then probes each id of the two known sets
// and describes those that answer. The returned code is that of the set list request; an id that
// fails is left out and does not change it.
HRESULT TkyxKSFilterNode::PropertiesEnum(std::vector<IRef<IkyxKSPropertyDescription>>& ADescriptions) {
  ADescriptions.assign(CkyxKSNodePropertiesMax, IRef<IkyxKSPropertyDescription>());
  KSP_NODE request{};
  request.Property = {TGUID{}, 0, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_SETSUPPORT};
  request.NodeId = FId;
  uint32_t count = 0;
  HRESULT hr = FKS.PropertyIOControl(&request, sizeof(request), nullptr, 0, count);
  // Only S_FALSE together with a size means that there is a list to fetch. Any other answer ends
  // the search with no descriptions and is returned unchanged.
  if (hr != S_FALSE || count == 0) {
    ADescriptions.clear();
    return hr;
  }
  // The list is made of whole GUIDs of 16 bytes: 48 bytes are three sets, while 40 bytes cannot be
  // split and are refused.
  if (count % sizeof(TGUID) != 0) return E_UNEXPECTED;
  // The set list gets a block of its own size: a driver may name more sets
  // than the work buffer holds.
  std::vector<TGUID> sets(count / sizeof(TGUID));
  uint32_t returned = 0;
  hr = FKS.PropertyIOControl(&request, sizeof(request), sets.data(), count, returned);
  if (FAILED(hr)) return hr;
  TksTopologyHeapBlock work(CksTopologyWorkBufferSize);

  // Counts the filled entries and is also the next free index, so descriptions lie without gaps in
  // the order they were found.
  int32_t described = 0;
  for (const TGUID& set : sets) {
    uint32_t idCount = 0;
    const TTypeInfo* typeInfo = nullptr;
    if (set == KSPROPSETID_TopologyNode) {
      // The number of ids to try, from 0 to 2 here and from 0 to 38 for the audio set. Sets other
      // than these two are skipped.
      idCount = 3;
      typeInfo = TypeInfo<TKSPROPERTY_TOPOLOGYNODE>();
    } else if (set == KSPROPSETID_Audio) {
      idCount = 39;
      typeInfo = TypeInfo<TKSPROPERTY_AUDIO>();
    } else {
      continue;
    }
    for (uint32_t id = 0; id < idCount; ++id) {
      // A driver that names a set twice cannot make more descriptions than
      // a node can have.
      if (described >= CkyxKSNodePropertiesMax) break;
      KSP_NODE probe{};
      probe.Property = {set, id, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT};
      probe.NodeId = FId;
      uint32_t access = 0;
      HRESULT probeResult = FKS.PropertyIOControl(&probe, sizeof(probe), &access, sizeof(access), typeInfo);
      // A not-found answer drops the id at once, while any other failure gets a second try without
      // the topology flag. The flags that worked stay in probe and are used for the description
      // reads below.
      if (FAILED(probeResult) && probeResult != CksTopologyNotFound) {
        probe.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
        probeResult = FKS.PropertyIOControl(&probe, sizeof(probe), &access, sizeof(access), typeInfo);
      }
      if (FAILED(probeResult)) continue;

      // The block is shared by all ids. If the read below failed without writing anything, the
      // DescriptionSize of the previous property would otherwise be taken for this one.
      std::memset(work.Data, 0, CksTopologyWorkBufferSize);
      uint32_t got = 0;
      HRESULT readResult =
          FKS.PropertyIOControl(&probe, sizeof(probe), work.Data, sizeof(KSPROPERTY_DESCRIPTION), got, typeInfo);
      const void* data = work.Data;
      size_t dataSize = sizeof(KSPROPERTY_DESCRIPTION);
      std::unique_ptr<TksTopologyHeapBlock> large;
      // The first read fetches only the fixed header, and this field tells how long the whole
      // description is. A description of 200 bytes is read again into the work block, and one of
      // 2000 bytes into a block of its own; one no longer than the header needs no second read.
      const uint32_t descriptionSize = static_cast<const KSPROPERTY_DESCRIPTION*>(work.Data)->DescriptionSize;
      if (descriptionSize > sizeof(KSPROPERTY_DESCRIPTION)) {
        void* target = work.Data;
        if (descriptionSize > CksTopologyWorkBufferSize) {
          // The holder is declared outside this branch because data still points into the block
          // when the description is created below.
          large = std::make_unique<TksTopologyHeapBlock>(descriptionSize);
          target = large->Data;
        }
        readResult = FKS.PropertyIOControl(&probe, sizeof(probe), target, descriptionSize, got, typeInfo);
        data = target;
        dataSize = descriptionSize;
      }
      IRef<IkyxKSPropertyDescription> description;
      if (SUCCEEDED(KSPropertyDescriptionCreate(set, typeInfo, id, data, dataSize, description)) && description) {
        // A property that answered the probe but whose description could not be read is still
        // listed, with the read error added to its error list.
        if (FAILED(readResult)) {
          auto* errors = const_cast<TStringList*>(description->ErrorsGet());
          errors->AddObject(ResultCodeText(readResult),
                            new TkyxKSPropertyDescriptionError(std::make_exception_ptr(
                                EOleSysError(ResultCodeText(readResult), readResult))));
        }
        ADescriptions[static_cast<size_t>(described++)] = description;
      }
    }
  }
  // Cuts off the entries that were reserved at the start but not filled.
  ADescriptions.resize(static_cast<size_t>(described));
  return hr;
}

// Tries up to four request forms and stops at the first answer other than not found, be it success
// or another error. The plain node request comes first, with and without the topology flag, then
// the longer one with a channel, again with and without it. Channel is set to -1, and the driver
// sees it only in the last two forms.
HRESULT TkyxKSFilterNode::PropertyDescriptionGet(TKSPROPERTY_AUDIO APropID, VARTYPE APropTypeDefault,
                                                 IRef<IkyxKSPropertyDescription>& ADescription) {
  const TTypeInfo* typeInfo = TypeInfo<TKSPROPERTY_AUDIO>();
  KSNODEPROPERTY_AUDIO_CHANNEL request{};
  request.NodeProperty.Property = {KSPROPSETID_Audio, APropID, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT};
  request.NodeProperty.NodeId = FId;
  request.Channel = -1;
  const struct {
    uint32_t Size;
    uint32_t Flags;
  } attempts[] = {{sizeof(KSP_NODE), KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT},
                  {sizeof(KSP_NODE), KSPROPERTY_TYPE_BASICSUPPORT},
                  {sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT},
                  {sizeof(KSNODEPROPERTY_AUDIO_CHANNEL), KSPROPERTY_TYPE_BASICSUPPORT}};
  HRESULT hr = CksTopologyNotFound;
  for (const auto& attempt : attempts) {
    request.NodeProperty.Property.Flags = attempt.Flags;
    hr = FKS.PropertyDescriptionGet(&request, attempt.Size, APropTypeDefault, ADescription, typeInfo);
    if (hr != CksTopologyNotFound) break;
  }
  return hr;
}

// Properties of this set are asked for without a channel, so there are just two forms: with the
// topology flag and, after a not-found answer, without it.
HRESULT TkyxKSFilterNode::PropertyDescriptionGet(TKSPROPERTY_TOPOLOGYNODE APropID, VARTYPE APropTypeDefault,
                                                 IRef<IkyxKSPropertyDescription>& ADescription) {
  const TTypeInfo* typeInfo = TypeInfo<TKSPROPERTY_TOPOLOGYNODE>();
  KSP_NODE request{};
  request.Property = {KSPROPSETID_TopologyNode, APropID, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_BASICSUPPORT};
  request.NodeId = FId;
  HRESULT hr = FKS.PropertyDescriptionGet(&request, sizeof(request), APropTypeDefault, ADescription, typeInfo);
  if (hr == CksTopologyNotFound) {
    request.Property.Flags = KSPROPERTY_TYPE_BASICSUPPORT;
    hr = FKS.PropertyDescriptionGet(&request, sizeof(request), APropTypeDefault, ADescription, typeInfo);
  }
  return hr;
}

HRESULT TkyxKSFilterNode::PropertyGet(TKSPROPERTY_TOPOLOGYNODE APropID, bool& AValue) {
  uint32_t value = 0;
  const HRESULT hr = PropertyGet_Fixed(APropID, &value, sizeof(value));
  AValue = value != 0;
  return hr;
}

HRESULT TkyxKSFilterNode::PropertyGet(TKSPROPERTY_AUDIO APropID, uint32_t& AValue) {
  return PropertyGet_Fixed(APropID, &AValue, sizeof(AValue));
}

// Reads a UTF-16 text in two requests, the first for its size in bytes, and returns it as UTF-8.
// AValue stays empty on failure, and also when the driver reports no size, which may come with a
// success code; NameGetDefault therefore checks for an empty name as well.
HRESULT TkyxKSFilterNode::PropertyGet(TKSPROPERTY_TOPOLOGY APropID, std::string& AValue) {
  AValue.clear();
  KSP_NODE request{};
  request.Property = {KSPROPSETID_Topology, APropID, KSPROPERTY_TYPE_TOPOLOGY | KSPROPERTY_TYPE_GET};
  // Drivers name the filter itself under node 0.
  request.NodeId = FId == KSFILTER_NODE ? 0 : FId;
  uint32_t count = 0;
  HRESULT hr = FKS.PropertyIOControl(&request, sizeof(request), nullptr, 0, count, TypeInfo<TKSPROPERTY_TOPOLOGY>());
  if (count == 0) return hr;
  // The size is in bytes and a character takes two. The name "Mic" with its terminator comes as 8
  // bytes, so chars is 4; the last character is zero, length drops to 3, and 6 bytes are
  // converted. An odd byte at the end is ignored.
  const uint32_t chars = count / 2;
  std::vector<char16_t> text(chars + 1, u'\0');
  uint32_t returned = 0;
  hr = FKS.PropertyIOControl(&request, sizeof(request), text.data(), chars * 2, returned,
                             TypeInfo<TKSPROPERTY_TOPOLOGY>());
  if (SUCCEEDED(hr)) {
    size_t length = chars;
    // The terminator is removed only if the driver counted it, so texts sent without one keep
    // their last character.
    if (length > 0 && text[length - 1] == u'\0') --length;
    AValue = Utf16LEToUtf8(std::string_view(reinterpret_cast<const char*>(text.data()), length * 2));
  }
  return hr;
}

HRESULT TkyxKSFilterNode::PropertyGet(const IRef<IkyxKSPropertyDescription>& APropDescription, Variant& AValue) {
  return DescriptionGet(APropDescription, nullptr, AValue);
}

// Properties of this set are requested once: the retry without the topology flag is switched off
// here, unlike in the audio version below.
HRESULT TkyxKSFilterNode::PropertyGet_Fixed(TKSPROPERTY_TOPOLOGYNODE APropID, void* AValue, uint32_t ASize) {
  return IdRequest(KSPROPSETID_TopologyNode, APropID, nullptr, KSPROPERTY_TYPE_GET, AValue, ASize, false,
                   TypeInfo<TKSPROPERTY_TOPOLOGYNODE>());
}

HRESULT TkyxKSFilterNode::PropertyGet_Fixed(TKSPROPERTY_AUDIO APropID, void* AValue, uint32_t ASize) {
  return IdRequest(KSPROPSETID_Audio, APropID, nullptr, KSPROPERTY_TYPE_GET, AValue, ASize, true,
                   TypeInfo<TKSPROPERTY_AUDIO>());
}

// Returns the text, or on failure a message built from ADefault. With "%d" in it, the error code
// and then the message are filled in; with only "%s", just the message; without either, ADefault
// is returned as it is. A text that was read successfully but is empty is returned empty.
std::string TkyxKSFilterNode::PropertyGet_StringDef(TKSPROPERTY_TOPOLOGY APropID, const std::string& ADefault) {
  std::string value;
  if (SUCCEEDED(PropertyGet(APropID, value))) return value;
  const auto code = static_cast<int32_t>(FKS.LastOSErrorCodeGet());
  // A negative code already is an HRESULT. Others are Win32 codes and are converted first: 5
  // becomes 0x80070005.
  std::string message = HResultMessage(code < 0 ? code : HResultFromWin32(static_cast<uint32_t>(code)));
  if (message.empty()) message = Format("Error %d", {code});
  if (ADefault.find("%d") != std::string::npos) return Format(ADefault, {code, message});
  if (ADefault.find("%s") != std::string::npos) return Format(ADefault, {message});
  return ADefault;
}

HRESULT TkyxKSFilterNode::PropertySet(TKSPROPERTY_AUDIO APropID, int32_t AValue) {
  return PropertySet_Fixed(APropID, &AValue, sizeof(AValue));
}

HRESULT TkyxKSFilterNode::PropertySet(const IRef<IkyxKSPropertyDescription>& APropDescription, const Variant& AValue) {
  return DescriptionSet(APropDescription, nullptr, AValue);
}

HRESULT TkyxKSFilterNode::PropertySet_Fixed(TKSPROPERTY_AUDIO APropID, const void* AValue, uint32_t ASize) {
  std::vector<uint8_t> value(static_cast<const uint8_t*>(AValue), static_cast<const uint8_t*>(AValue) + ASize);
  return IdRequest(KSPROPSETID_Audio, APropID, nullptr, KSPROPERTY_TYPE_SET, value.data(), ASize, true,
                   TypeInfo<TKSPROPERTY_AUDIO>());
}

// The namespace has to be written out here and below, because the plain name would find the member
// function itself and not the free function.
TkyxKSEventBase* TkyxKSFilterNode::NodeEventCreate(uint32_t AEventId) { return kyx::NodeEventCreate(this, AEventId); }

void TkyxKSFilterNode::NodeSubscriptionsChanged(const TkyxKSEventsSubscriptionChangedNotification& ANotification) {
  kyx::NodeSubscriptionsChanged(this, ANotification);
}

// --- Requests through a description --------------------------------------------------

HRESULT TkyxKSFilterNode::DescriptionRead(const IRef<IkyxKSPropertyDescription>& ADescription,
                                          const uint32_t* AChannel, uint32_t ASize, Variant& AValue) {
  // The area must start at zero: a driver that writes one or two bytes leaves the others
  // untouched, and the Boolean test looks at 32 bits.
  uint64_t area = 0;
  const HRESULT hr = IdRequest(ADescription->SetIdGet(), ADescription->IdGet(), AChannel, KSPROPERTY_TYPE_GET, &area,
                               ASize, true, ADescription->SetTypeInfoGet());
  // AValue is not touched on failure, so the trials in DescriptionGet leave the caller's variant
  // alone until one of them succeeds.
  if (FAILED(hr)) return hr;
  AValue = ksTopologyAreaToVariant(ADescription->ValueTypeDefaultGet(), area, ASize);
  return hr;
}

HRESULT TkyxKSFilterNode::DescriptionWrite(const IRef<IkyxKSPropertyDescription>& ADescription,
                                           const uint32_t* AChannel, uint32_t ASize, uint64_t& AArea, bool ATrue) {
  HRESULT hr = IdRequest(ADescription->SetIdGet(), ADescription->IdGet(), AChannel, KSPROPERTY_TYPE_SET, &AArea, ASize,
                         true, ADescription->SetTypeInfoGet());
  // ATrue limits the second try to a Boolean that is being set to true, as false has no other
  // pattern. AArea is passed by reference, so once all bits are set, the later sizes tried by
  // DescriptionSet use that pattern too.
  if (hr == E_INVALIDARG && ADescription->ValueTypeDefaultGet() == VT_BOOL && ATrue) {
    // Some drivers take only all bits set as true.
    AArea = ~uint64_t(0);
    hr = IdRequest(ADescription->SetIdGet(), ADescription->IdGet(), AChannel, KSPROPERTY_TYPE_SET, &AArea, ASize, true,
                   ADescription->SetTypeInfoGet());
  }
  return hr;
}

// Reads a property with the type and size its description gives. For a Boolean whose size the
// driver rejects, the other sizes are tried and the one that gets a different answer is remembered
// for the node.
HRESULT TkyxKSFilterNode::DescriptionGet(const IRef<IkyxKSPropertyDescription>& ADescription,
                                         const uint32_t* AChannel, Variant& AValue) {
  if (!ADescription) return E_POINTER;
  const VARTYPE type = ADescription->ValueTypeDefaultGet();
  const uint32_t size = ADescription->ValueSizeInBytesGet();
  // The area holds 8 bytes and a variant only scalar values: anything else
  // would be read past the area or handed out as raw bytes.
  if (size > CksTopologyValueAreaSize || !ksTopologyScalarTypeCheck(type)) return E_NOTIMPL;
  // The remembered size applies to all Boolean properties of this node, with or without a channel,
  // and replaces the size in the description. Zero means that none has been found yet.
  if (type == VT_BOOL && FValueSize_Boolean != 0) return DescriptionRead(ADescription, AChannel, FValueSize_Boolean, AValue);
  const HRESULT first = DescriptionRead(ADescription, AChannel, size, AValue);
  if (!ksTopologySizeErrorCheck(first) || type != VT_BOOL) return first;
  // The size from the description has already been tried and is skipped. With a description of 4
  // bytes the trials are 8, 2 and 1.
  for (const uint32_t trial : {4u, 8u, 2u, 1u}) {
    if (trial == size) continue;
    const HRESULT hr = DescriptionRead(ADescription, AChannel, trial, AValue);
    if (ksTopologySizeErrorCheck(hr)) continue;
    // Any answer other than a size error settles the size, even if the request failed for another
    // reason.
    FValueSize_Boolean = trial;
    return hr;
  }
  // If no size is accepted, the caller gets the answer to the size the description gave.
  return first;
}

// Writes a property with the size from its description and, for VT_I4 and VT_BOOL, tries other
// sizes while the driver answers with a size error. A Boolean described with 2 bytes is sent as 2,
// 4, 8 and then 1; a VT_I4 gets only the extra try with 8. The size that worked is not remembered.
HRESULT TkyxKSFilterNode::DescriptionSet(const IRef<IkyxKSPropertyDescription>& ADescription,
                                         const uint32_t* AChannel, const Variant& AValue) {
  if (!ADescription) return E_POINTER;
  const VARTYPE type = ADescription->ValueTypeDefaultGet();
  const uint32_t size = ADescription->ValueSizeInBytesGet();
  if (size > CksTopologyValueAreaSize || !ksTopologyScalarTypeCheck(type)) return E_NOTIMPL;
  uint64_t area = 0;
  try {
    area = ksTopologyVariantToArea(AValue, type);
  } catch (const EVariantError&) {
    return E_INVALIDARG;
  }
  // Worked out once before the first write, because DescriptionWrite may change the area.
  const bool isTrue = type == VT_BOOL && area != 0;
  HRESULT hr = DescriptionWrite(ADescription, AChannel, size, area, isTrue);
  if (!ksTopologySizeErrorCheck(hr) || (type != VT_I4 && type != VT_BOOL)) return hr;
  if (type == VT_BOOL && size != 4) hr = DescriptionWrite(ADescription, AChannel, 4, area, isTrue);
  if (ksTopologySizeErrorCheck(hr) && size != 8) {
    // The upper half of the area is zero so far, so -5 is held as 0x00000000FFFFFFFB and would be
    // read as 4294967291 from 8 bytes. Extending the sign gives 0xFFFFFFFFFFFFFFFB, which is -5
    // again.
    if (type == VT_I4) area = static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(area)));
    hr = DescriptionWrite(ADescription, AChannel, 8, area, isTrue);
  }
  if (type == VT_BOOL) {
    // Each further size is sent only while hr is still a size error, so the first other answer
    // passes through the remaining steps unchanged.
    if (ksTopologySizeErrorCheck(hr) && size != 2) hr = DescriptionWrite(ADescription, AChannel, 2, area, isTrue);
    if (ksTopologySizeErrorCheck(hr) && size != 1) hr = DescriptionWrite(ADescription, AChannel, 1, area, isTrue);
  }
  return hr;
}

}  // namespace kyx
