/*
 * Holds a directed graph in which components group pins and connections join an output pin to an
 * input pin, and answers lookups and endpoint queries on it. The network owns the objects in three
 * key-sorted lists, while components, pins and connections reach each other through raw pointers
 * that constructors enter and destructors take out. An addition searches first and then inserts at
 * the index the search gave; if the insert throws, deleting the new object also undoes its links.
 * Pins must exist before ConnectionAdd can join them, and ConnectionPointForce makes a missing
 * component on the way.
 */
#include "lib/MediaServer/kyxSonyxwork.h"

#include <algorithm>
#include <tuple>
#include <utility>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Format.h"

namespace kyx {

// The strings follow the order of the enumerators in the header, so a new enumerator needs its
// name at the same position.
KYX_ENUM_TYPEINFO(TkyxSonyxworkConnectionPointConnectionType, "kyxqzcctInbound", "kyxqzcctOutbound")
KYX_ENUM_TYPEINFO(TkyxSonyxworkComponentCategory, "qzccFunction", "qzccAggregate")
KYX_ENUM_TYPEINFO(TkyxSonyxworkConnectionPointConnectionFlag, "kyxqzccfSource", "kyxqzccfSink")

namespace {

// Points and connections are ordered by object identity; any fixed total
// order serves, since nothing beyond the lookups relies on it.
inline uintptr_t SonyxworkIdentity(const void* AObject) noexcept { return reinterpret_cast<uintptr_t>(AObject); }

// The keys of the three sorted lists. The lists are kept in key order, so a
// lookup is a binary search: the same answer as a scan up to the first
// greater key, without making the build of a device quadratic.
using SonyxworkComponentKey = std::tuple<int32_t, int32_t, uint32_t>;
using SonyxworkPointKey = std::pair<uintptr_t, uint32_t>;
using SonyxworkConnectionKey = std::pair<uintptr_t, uintptr_t>;

// The node id is compared unsigned, so the interface's own component (0xFFFFFFFF) sorts behind its
// topology nodes: (0, 0, 3) comes before (0, 0, 0xFFFFFFFF).
inline SonyxworkComponentKey SonyxworkComponentKeyOf(const TObject* AItem) noexcept {
  auto* component = static_cast<const TkyxSonyxworkComponent*>(AItem);
  return {component->DeviceIdGet(), component->InterfaceIdGet(), component->NodeIdGet()};
}
// The key is read from the live point, so its component pointer and pin id must not change while
// the point is in the sorted list. Pins of one component lie side by side in ascending pin order.
inline SonyxworkPointKey SonyxworkPointKeyOf(const TObject* AItem) noexcept {
  auto* point = static_cast<const TkyxSonyxworkConnectionPoint*>(AItem);
  return {SonyxworkIdentity(point->Component()), point->PinIdGet()};
}
// The From point leads the key, so connections that start at the same point are neighbours in the
// list.
inline SonyxworkConnectionKey SonyxworkConnectionKeyOf(const TObject* AItem) noexcept {
  auto* connection = static_cast<const TkyxSonyxworkConnection*>(AItem);
  return {SonyxworkIdentity(connection->PointGet(kyxqzcctOutbound)),
          SonyxworkIdentity(connection->PointGet(kyxqzcctInbound))};
}

// Erases the first match and keeps the order of the rest. An absent item is no error, which the
// point's destructor relies on when it tries both lists of its component.
template <class TList, class TItem>
void SonyxworkListRemove(TList& AList, TItem* AItem) {
  auto it = std::find(AList.begin(), AList.end(), AItem);
  if (it != AList.end()) AList.erase(it);
}

// Device and interface print as they are, the node and pin as signed, so
// that the interface's own node shows as -1.
std::vector<TVarRec> SonyxworkPointArgs(const TkyxSonyxworkConnectionPointBase* APoint) {
  // The point must still have its component; the result is used straight away.
  const TkyxSonyxworkComponentBase* component = APoint->ComponentGet();
  return {component->DeviceIdGet(), component->InterfaceIdGet(), static_cast<int32_t>(component->NodeIdGet()),
          static_cast<int32_t>(APoint->PinIdGet())};
}

}  // namespace

// --- Components ----------------------------------------------------------------------------

bool TkyxSonyxworkComponentBase::FilterAccept(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId) const {
  // Each id passes when it matches or is its own wildcard: (0, -1, kyxSonyxworkNodeIdAny) accepts
  // every component of device 0. As a node id, 0xFFFFFFFF is no wildcard but selects only the
  // interface's own component.
  return (DeviceIdGet() == ADeviceId || ADeviceId == kyxSonyxworkIdAny) &&
         (InterfaceIdGet() == AInterfaceId || AInterfaceId == kyxSonyxworkIdAny) &&
         (NodeIdGet() == ANodeId || ANodeId == kyxSonyxworkNodeIdAny);
}

// Compares ids and not addresses, so components of two different networks can be equal.
bool TkyxSonyxworkComponentBase::IsEqualTo(const TkyxSonyxworkComponentBase* AComponent) const {
  return AComponent != nullptr && AComponent->DeviceIdGet() == DeviceIdGet() &&
         AComponent->InterfaceIdGet() == InterfaceIdGet() && AComponent->NodeIdGet() == NodeIdGet();
}

TkyxSonyxworkComponent::~TkyxSonyxworkComponent() {
  // Clearing the back pointer makes a point that outlives its component skip the component's lists
  // in its own destructor.
  for (TPoints& points : FConnectionPoints)
    for (TkyxSonyxworkConnectionPoint* point : points) point->FComponent = nullptr;
}

int32_t TkyxSonyxworkComponent::ConnectionPoints_Count(TkyxSonyxworkConnectionPointConnectionType AType) const {
  return static_cast<int32_t>(FConnectionPoints[AType].size());
}

// Only connections whose role equals the list's type count. An Outbound pin with two outgoing
// connections and one incoming adds 2 to the Outbound sum, and its incoming one appears in neither
// sum.
int32_t TkyxSonyxworkComponent::Connections_Count(TkyxSonyxworkConnectionPointConnectionType AType) const {
  int32_t result = 0;
  for (const TkyxSonyxworkConnectionPoint* point : FConnectionPoints[AType]) result += point->ConnectionCountGet(AType);
  return result;
}

TkyxSonyxworkConnectionPoints TkyxSonyxworkComponent::EnumPathsEndpoints(
    TkyxSonyxworkConnectionPointConnectionType AConnectionType, int32_t APathLengthMax) {
  // Zero is refused too, although the search of the same name on a point takes it as no limit.
  if (APathLengthMax != 1) throw EkyxNotImplemented(this, "EnumPathsEndpoints");
  const TPoints& points = FConnectionPoints[AConnectionType];
  // The result is a copy of the pointers, so points added later do not show up in it; the points
  // stay owned elsewhere.
  return TkyxSonyxworkConnectionPoints(points.begin(), points.end());
}

// --- Connection points -----------------------------------------------------------------------

bool TkyxSonyxworkConnectionPointBase::IsEqualTo(const TkyxSonyxworkConnectionPointBase* ACP) const {
  // Two points without a component are not equal, even with the same pin id.
  if (ACP == nullptr || ACP->PinIdGet() != PinIdGet()) return false;
  const TkyxSonyxworkComponentBase* own = ComponentGet();
  const TkyxSonyxworkComponentBase* other = ACP->ComponentGet();
  return own != nullptr && other != nullptr && own->IsEqualTo(other);
}

TkyxSonyxworkConnectionPoint::TkyxSonyxworkConnectionPoint(TkyxSonyxworkComponent* AComponent, uint32_t APinId,
                                                           TkyxSonyxworkConnectionPointConnectionType AType)
    : FComponent(AComponent), FPinId(APinId) {
  KYX_ASSERT(AComponent != nullptr);
  // The point stores no type of its own: the list it is entered in here is the only record of
  // whether it is Inbound or Outbound.
  AComponent->ConnectionPointsGet(AType).push_back(this);
}

// The connections are not deleted here. Their slot for this point becomes null, and their
// destructor then leaves that side alone.
TkyxSonyxworkConnectionPoint::~TkyxSonyxworkConnectionPoint() {
  // In the Inbound list this point is the connections' To (their Inbound
  // slot), in the Outbound list their From.
  for (int role = kyxqzcctInbound; role <= kyxqzcctOutbound; ++role)
    for (TkyxSonyxworkConnection* connection : FConnections[role])
      if (connection->FConnectionPoint[role] == this) connection->FConnectionPoint[role] = nullptr;
  if (FComponent != nullptr) {
    // Both lists are tried because the point does not know its type; the removal from the wrong
    // one finds nothing.
    SonyxworkListRemove(FComponent->ConnectionPointsGet(kyxqzcctInbound), this);
    SonyxworkListRemove(FComponent->ConnectionPointsGet(kyxqzcctOutbound), this);
  }
}

// The flags come from the existing connections and not from the point's type: a pin with
// connections both ways has both flags, an unconnected one has none.
TkyxSonyxworkConnectionPointConnectionFlags TkyxSonyxworkConnectionPoint::FlagsGet() const {
  TkyxSonyxworkConnectionPointConnectionFlags result;
  if (!FConnections[kyxqzcctOutbound].empty()) result.Include(kyxqzccfSource);
  if (!FConnections[kyxqzcctInbound].empty()) result.Include(kyxqzccfSink);
  return result;
}

TkyxSonyxworkConnectionPointConnectionFlags TkyxSonyxworkConnectionPoint::FlagsGetFiltered(int32_t ADeviceId,
                                                                                           int32_t AInterfaceId) const {
  // With both ids open the far ends are not looked at; having a connection is enough.
  if (ADeviceId == kyxSonyxworkIdAny && AInterfaceId == kyxSonyxworkIdAny) return FlagsGet();
  // The far end decides: a connection whose far point is gone counts for
  // nothing.
  auto anyFarAccepted = [&](TkyxSonyxworkConnectionPointConnectionType ARole) {
    // A connection starting here (Outbound) has its far end in the Inbound slot, the To point, and
    // the other way round.
    const TkyxSonyxworkConnectionPointConnectionType far = kyxSonyxworkOpposite(ARole);
    for (const TkyxSonyxworkConnection* connection : FConnections[ARole]) {
      const TkyxSonyxworkConnectionPoint* point = connection->PointGet(far);
      if (point != nullptr &&
          TkyxSonyxworkComponentBase::FilterAccept(point->ComponentGet(), ADeviceId, AInterfaceId,
                                                   kyxSonyxworkNodeIdAny))
        return true;
    }
    return false;
  };
  // A pin whose only connection leads to device 1 gets Source when asked for device 1 and the
  // empty set when asked for device 0.
  TkyxSonyxworkConnectionPointConnectionFlags result;
  if (anyFarAccepted(kyxqzcctOutbound)) result.Include(kyxqzccfSource);
  if (anyFarAccepted(kyxqzcctInbound)) result.Include(kyxqzccfSink);
  return result;
}

// --- Connections ------------------------------------------------------------------------------

TkyxSonyxworkConnection::TkyxSonyxworkConnection(TkyxSonyxworkConnectionPoint* AConnectionPointFrom,
                                                 TkyxSonyxworkConnectionPoint* AConnectionPointTo)
    : FConnectionPoint{AConnectionPointTo, AConnectionPointFrom} {
  // The slots are indexed by role, which is why the initialiser lists To first (Inbound is 0) and
  // From second (Outbound is 1).
  KYX_ASSERT(AConnectionPointFrom != nullptr);
  KYX_ASSERT(AConnectionPointTo != nullptr);
  AConnectionPointFrom->OutboundConnections().push_back(this);
  try {
    AConnectionPointTo->InboundConnections().push_back(this);
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the From point would keep a
    // dangling pointer. The entry just appended is still the last one, so pop_back removes exactly
    // it.
    AConnectionPointFrom->OutboundConnections().pop_back();
    throw;
  }
}

TkyxSonyxworkConnection::~TkyxSonyxworkConnection() {
  // A slot is null once its point has been destroyed; then there is no list left to leave.
  if (TkyxSonyxworkConnectionPoint* from = FConnectionPoint[kyxqzcctOutbound])
    SonyxworkListRemove(from->OutboundConnections(), this);
  if (TkyxSonyxworkConnectionPoint* to = FConnectionPoint[kyxqzcctInbound])
    SonyxworkListRemove(to->InboundConnections(), this);
}

// --- The network -------------------------------------------------------------------------------

TkyxSonyxwork::~TkyxSonyxwork() {
  // A connection's destructor edits the lists of its points and a point's destructor those of its
  // component, so the owners of those lists must go later.
  FConnections.Clear();
  FConnectionPoints.Clear();
  FComponents.Clear();
}

TkyxSonyxworkComponent* TkyxSonyxwork::ComponentFind(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId,
                                                     int32_t& AIndex) const {
  // Wildcards belong to filters only; a lookup needs one exact key, and a component stored under a
  // wildcard id could not be told from a filter.
  KYX_ASSERT(ADeviceId != kyxSonyxworkIdAny);
  KYX_ASSERT(AInterfaceId != kyxSonyxworkIdAny);
  KYX_ASSERT(ANodeId != kyxSonyxworkNodeIdAny);
  const SonyxworkComponentKey key{ADeviceId, AInterfaceId, ANodeId};
  // Finds the first component whose key is not less than the one sought. With nodes 1, 3 and 7 in
  // one interface, node 5 gives nullptr and AIndex 2, and node 9 gives AIndex 3, the end of the
  // list.
  auto it = std::lower_bound(FComponents.begin(), FComponents.end(), key, [](void* AItem, const SonyxworkComponentKey& AKey) {
    return SonyxworkComponentKeyOf(static_cast<TObject*>(AItem)) < AKey;
  });
  AIndex = static_cast<int32_t>(it - FComponents.begin());
  if (it != FComponents.end()) {
    TkyxSonyxworkComponent* component = FComponents.Items(AIndex);
    if (SonyxworkComponentKeyOf(component) == key) return component;
  }
  return nullptr;
}

TkyxSonyxworkComponentBase* TkyxSonyxwork::ComponentForce(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId) {
  int32_t index;
  if (TkyxSonyxworkComponent* existing = ComponentFind(ADeviceId, AInterfaceId, ANodeId, index)) return existing;
  auto* component = new TkyxSonyxworkComponent(ADeviceId, AInterfaceId, ANodeId);
  try {
    // The index comes from the failed search, so nothing may change the list in between, or the
    // order that the binary searches need is lost.
    FComponents.Insert(index, component);
  } catch (...) {
    delete component;
    throw;
  }
  return component;
}

TkyxSonyxworkComponentBase* TkyxSonyxwork::ComponentGet(int32_t ADeviceId, int32_t AInterfaceId,
                                                        uint32_t ANodeId) const {
  int32_t index;
  TkyxSonyxworkComponent* component = ComponentFind(ADeviceId, AInterfaceId, ANodeId, index);
  if (component == nullptr) throw EListError("Component not found");
  return component;
}

TkyxSonyxworkConnectionPoint* TkyxSonyxwork::ConnectionPointFind(const TkyxSonyxworkComponent* AComponent,
                                                                uint32_t APinId, int32_t& AIndex) const {
  // The component's address is part of the key, so only the very component object of this network
  // finds its pins; an equal one from another network does not.
  const SonyxworkPointKey key{SonyxworkIdentity(AComponent), APinId};
  auto it = std::lower_bound(FConnectionPoints.begin(), FConnectionPoints.end(), key,
                             [](void* AItem, const SonyxworkPointKey& AKey) {
                               return SonyxworkPointKeyOf(static_cast<TObject*>(AItem)) < AKey;
                             });
  AIndex = static_cast<int32_t>(it - FConnectionPoints.begin());
  if (it != FConnectionPoints.end()) {
    TkyxSonyxworkConnectionPoint* point = FConnectionPoints.Items(AIndex);
    if (SonyxworkPointKeyOf(point) == key) return point;
  }
  return nullptr;
}

TkyxSonyxworkConnectionPoint* TkyxSonyxwork::ConnectionPointOf(TkyxSonyxworkConnectionPointBase* APoint) const {
  // The cast yields nullptr for a null argument as well as for another implementation of the base
  // class.
  auto* point = dynamic_cast<TkyxSonyxworkConnectionPoint*>(APoint);
  if (point == nullptr || point->Component() == nullptr) return nullptr;
  int32_t index;
  // Membership is tested by looking up the point's own key and comparing addresses. A point of
  // another network has another component object, so the search misses it.
  return ConnectionPointFind(point->Component(), point->PinIdGet(), index) == point ? point : nullptr;
}

TkyxSonyxworkConnectionPointBase* TkyxSonyxwork::ConnectionPointForce(int32_t ADeviceId, int32_t AInterfaceId,
                                                                      uint32_t ANodeId, uint32_t APinId,
                                                                      TkyxSonyxworkConnectionPointConnectionType AType,
                                                                      bool ADuplexConnectivityAllow) {
  // A component made here stays in the network, without pins, if making the point fails
  // afterwards.
  auto* component = static_cast<TkyxSonyxworkComponent*>(ComponentForce(ADeviceId, AInterfaceId, ANodeId));
  int32_t index;
  if (TkyxSonyxworkConnectionPoint* existing = ConnectionPointFind(component, APinId, index)) {
    const auto& own = component->ConnectionPointsGet(AType);
    // Being in the list of AType is the test for the type. Pin 1 made as Outbound and asked for as
    // Inbound raises the exception, or with ADuplexConnectivityAllow is returned while remaining
    // in the Outbound list only.
    if (ADuplexConnectivityAllow || std::find(own.begin(), own.end(), existing) != own.end()) return existing;
    const auto& other = component->ConnectionPointsGet(kyxSonyxworkOpposite(AType));
    const std::vector<TVarRec> args = SonyxworkPointArgs(existing);
    if (std::find(other.begin(), other.end(), existing) != other.end())
      throw EkyxSonyxworkDuplexConnectivityException(
          Format("Superfluous Connection Pin (supports both in/out directions) detected: d%d:i%d:n%d:p%d.", args));
    // Reached only when the point is in neither list of its component, although its constructor
    // enters it in one.
    throw EkyxSonyxworkDuplexConnectivityException(
        Format("Unexpected internal error occured while adding Connection Pin d%d:i%d:n%d:p%d.\r\n"
               "It is highly recommended to relaunch the application.",
               args));
  }
  auto* point = new TkyxSonyxworkConnectionPoint(component, APinId, AType);
  try {
    FConnectionPoints.Insert(index, point);
  } catch (...) {
    // The constructor has already entered the point in its component's list; the destructor takes
    // it out again.
    delete point;
    throw;
  }
  return point;
}

TkyxSonyxworkConnectionPointBase* TkyxSonyxwork::ConnectionPointGet(int32_t ADeviceId, int32_t AInterfaceId,
                                                                    uint32_t ANodeId, uint32_t APinId) const {
  auto* component = static_cast<TkyxSonyxworkComponent*>(ComponentGet(ADeviceId, AInterfaceId, ANodeId));
  int32_t index;
  TkyxSonyxworkConnectionPoint* point = ConnectionPointFind(component, APinId, index);
  if (point == nullptr) throw EListError("Connection Point not found");
  return point;
}

void TkyxSonyxwork::ConnectionAdd(TkyxSonyxworkConnectionPointBase* AFrom, TkyxSonyxworkConnectionPointBase* ATo,
                                  bool AForceNew) {
  TkyxSonyxworkConnectionPoint* from = ConnectionPointOf(AFrom);
  KYX_ASSERT(from != nullptr);
  TkyxSonyxworkConnectionPoint* to = ConnectionPointOf(ATo);
  KYX_ASSERT(to != nullptr);
  // Only topology nodes are refused; two pins of an interface's own component may be joined
  // directly, since it is an aggregate.
  if (from->Component() == to->Component() && from->Component()->IsFunction()) {
    std::vector<TVarRec> args = SonyxworkPointArgs(from);
    // The four values of each end are joined to the eight that the format string takes, From
    // first.
    for (const TVarRec& arg : SonyxworkPointArgs(to)) args.push_back(arg);
    throw EkyxSonyxworkInitializationException(
        Format("Superfluous Node self-connection detected: d%d:i%d:n%d:p%d -> d%d:i%d:n%d:p%d.", args));
  }
  // The key has a direction: a connection from A to B does not count as a duplicate of one from B
  // to A.
  const SonyxworkConnectionKey key{SonyxworkIdentity(from), SonyxworkIdentity(to)};
  auto it = std::lower_bound(FConnections.begin(), FConnections.end(), key,
                             [](void* AItem, const SonyxworkConnectionKey& AKey) {
                               return SonyxworkConnectionKeyOf(static_cast<TObject*>(AItem)) < AKey;
                             });
  const int32_t index = static_cast<int32_t>(it - FConnections.begin());
  // An existing connection makes the call a no-op, so builders may report the same edge repeatedly
  // as long as AForceNew is false.
  if (it != FConnections.end() && SonyxworkConnectionKeyOf(FConnections.Items(index)) == key) {
    KYX_ASSERT(!AForceNew);
    return;
  }
  auto* connection = new TkyxSonyxworkConnection(from, to);
  try {
    FConnections.Insert(index, connection);
  } catch (...) {
    // By now both points list the connection; its destructor removes it from both.
    delete connection;
    throw;
  }
}

TkyxSonyxworkConnectionPointConnectionFlags TkyxSonyxwork::ConnectionPointConnectionFlagsGet(
    TkyxSonyxworkConnectionPointBase* AConnectionPoint, int32_t ADeviceId, int32_t AInterfaceId) const {
  TkyxSonyxworkConnectionPoint* point = ConnectionPointOf(AConnectionPoint);
  KYX_ASSERT(point != nullptr);
  return point->FlagsGetFiltered(ADeviceId, AInterfaceId);
}

TkyxSonyxworkConnectionPoints TkyxSonyxwork::EnumEndpoints(TkyxSonyxworkConnectionPointConnectionFlags AFlags,
                                                           int32_t ADeviceId, int32_t AInterfaceId,
                                                           uint32_t ANodeId) const {
  static constexpr TkyxSonyxworkConnectionPointConnectionFlags source{kyxqzccfSource};
  static constexpr TkyxSonyxworkConnectionPointConnectionFlags sink{kyxqzccfSink};
  TkyxSonyxworkConnectionPoints result;
  const int32_t count = FConnectionPoints.Count();
  // The result follows the list's order, which is by component address and then pin id, so only
  // the pins within one component come in numeric order.
  for (int32_t index = 0; index < count; ++index) {
    TkyxSonyxworkConnectionPoint* point = FConnectionPoints.Items(index);
    if (!TkyxSonyxworkComponentBase::FilterAccept(point->ComponentGet(), ADeviceId, AInterfaceId, ANodeId)) continue;
    // Device and interface ids are applied twice, to the point's own component and here to the far
    // ends; the node id limits only the point itself. A pin of device 0 connected solely to device
    // 1 has no flags under a filter for device 0 and is left out.
    const TkyxSonyxworkConnectionPointConnectionFlags flags = point->FlagsGetFiltered(ADeviceId, AInterfaceId);
    // Both or neither: the point is no end of a path.
    if ((flags == source || flags == sink) && flags <= AFlags) result.push_back(point);
  }
  return result;
}

IRef<TkyxSonyxworkConnectionPointAcceptFunc> TkyxSonyxwork::MultipleIncoming() {
  // The lambda captures nothing and judges by the point alone, so one instance serves every
  // network.
  static const IRef<TkyxSonyxworkConnectionPointAcceptFunc> predicate =
      TkyxSonyxworkConnectionPointFilter::Accept(
          TkyxSonyxworkConnectionPointFilter::_tAcceptFuncImpl_Ref::_tImpl(
              [](TkyxSonyxworkConnectionPointBase* const& APoint) {
                // A point that also receives a connection is refused, as is one without any
                // connection.
                if (APoint == nullptr || APoint->FlagsGet() != TkyxSonyxworkConnectionPointConnectionFlags{kyxqzccfSource})
                  return false;
                auto* node = dynamic_cast<const TkyxSonyxworkComponent*>(APoint->ComponentGet());
                if (node == nullptr || !node->IsFunction()) return false;
                const auto& inputs = node->ConnectionPointsGet(kyxqzcctInbound);
                // Two input pins are enough even if unconnected. A single input pin needs at least
                // two incoming connections: fed by three it is accepted, fed by one it is not, and
                // a node without inputs is refused.
                return inputs.size() > 1 || (inputs.size() == 1 && inputs.front()->ConnectionCountGet(kyxqzcctInbound) > 1);
              }));
  return predicate;
}

}  // namespace kyx
