#pragma once
// The media network: the routing view of the host's audio hardware. Its
// vertices are connection points (pins) grouped into components (an
// interface as a whole, or one topology node inside it); its edges are
// connections pointing the way audio flows.
//
//   TkyxSonyxwork net;
//   auto* out = net.ConnectionPointForce(0, 0, 3, 1, kyxqzcctOutbound, false);   // node 3, pin 1
//   auto* pin = net.ConnectionPointForce(0, 0, kyxSonyxworkNodeIdInterface, 0, kyxqzcctOutbound, false);
//   net.ConnectionAdd(out, pin, false);
//   auto endpoints = net.EnumEndpoints({kyxqzccfSource, kyxqzccfSink}, -1, -1, kyxSonyxworkNodeIdInterface);
//   bool reachable = TkyxSonyxworkTraverse::TraverseT<bool>(
//       out, kyxqzcctOutbound, TkyxSonyxworkTraverse::_tParam<bool>::_tFuncArg::Of(
//           pin, &TkyxSonyxworkConnectionPointBase::Traverse_Match), false);
//
// The host configuration builds a network completely and then publishes it;
// afterwards it is only read, so it has no locks. Nothing is ever removed
// from a network while it lives. Every list is kept sorted by inserting at
// the right place, and lookups are binary searches in these orders (which
// give what a scan up to the first greater key would).
//
// Two walks read the network (kyxSonyxwork_Traverse.cpp): the visitor
// traversal (a traverser carries the direction, a visit function and the
// chain of path states) and the path-endpoint search EnumPathsEndpoints.

#include <cstdint>
#include <functional>
#include <vector>

#include "lib/Common/kyxFilterT.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Lists.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// --- Identity and enumerations ---------------------------------------------------------

// The node id of an interface's own component.
inline constexpr uint32_t kyxSonyxworkNodeIdInterface = 0xFFFFFFFFu;
// As a node id filter: any node (and the interface itself).
inline constexpr uint32_t kyxSonyxworkNodeIdAny = 0xFFFFFFFEu;
// As a device or interface id filter: any.
inline constexpr int32_t kyxSonyxworkIdAny = -1;

// The side of its component on which a point lies (Inbound where audio
// enters, Outbound where it leaves) and the direction of a walk (Inbound:
// against the flow, towards the sources; Outbound: with it).
enum TkyxSonyxworkConnectionPointConnectionType : uint8_t { kyxqzcctInbound, kyxqzcctOutbound };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyxworkConnectionPointConnectionType)

inline constexpr TkyxSonyxworkConnectionPointConnectionType kyxSonyxworkOpposite(
    TkyxSonyxworkConnectionPointConnectionType AType) noexcept {
  return AType == kyxqzcctInbound ? kyxqzcctOutbound : kyxqzcctInbound;
}

enum TkyxSonyxworkComponentCategory : uint8_t { qzccFunction, qzccAggregate };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyxworkComponentCategory)

enum TkyxSonyxworkConnectionPointConnectionFlag : uint8_t { kyxqzccfSource, kyxqzccfSink };
KYX_DECLARE_ENUM_TYPEINFO(TkyxSonyxworkConnectionPointConnectionFlag)
using TkyxSonyxworkConnectionPointConnectionFlags = TSet<TkyxSonyxworkConnectionPointConnectionFlag>;

// --- Exceptions --------------------------------------------------------------------------

// A graph that cannot be built as asked; the graph builders catch it (and its
// descendant) and report it into the interface's topology errors. The
// network stays valid.
KYX_EXCEPTION_CLASS(EkyxSonyxworkInitializationException, Exception);
// A pin asked for with the other type than it already has.
KYX_EXCEPTION_CLASS(EkyxSonyxworkDuplexConnectivityException, EkyxSonyxworkInitializationException);

class TkyxSonyxworkComponentBase;
class TkyxSonyxworkComponent;
class TkyxSonyxworkConnectionPointBase;
class TkyxSonyxworkConnectionPoint;
class TkyxSonyxworkConnection;

using TkyxSonyxworkConnectionPoints = std::vector<TkyxSonyxworkConnectionPointBase*>;
using TkyxSonyxworkConnectionPointFilter = TkyxFilter<TkyxSonyxworkConnectionPointBase*>;
using TkyxSonyxworkConnectionPointAcceptFunc = TkyxSonyxworkConnectionPointFilter::_iAcceptFunc;

// --- Traversal ---------------------------------------------------------------------------

// The visitor walk. A traverser (_iTraverse) carries the direction and a
// visit function; a point's Traverse visits its neighbours in that direction
// and the visit function decides at each whether the walk goes on (by
// calling that point's Traverse with the traverser it was given). A point
// already on the current path is refused without calling the visit
// function; a point reached again along another branch is visited again.
class TkyxSonyxworkTraverse {
public:
  struct _tState;
  using _PtState = _tState*;

  // The state of one visited point, on the stack of the visit that reached
  // it; the states of a path are chained through Prev.
  struct _tState {
    int32_t CountConnected;   // visits from this point that were not refused as loops
    int32_t CountTerminated;  // how many of those ended with Terminated set
    TkyxSonyxworkConnectionPointBase* CP;
    _PtState Prev;            // the state of the point this one was reached from
    bool Terminated;          // set by the visit function when the path ends here

    _tState(TkyxSonyxworkConnectionPointBase* ACP, _PtState APrev) noexcept
        : CountConnected(0), CountTerminated(0), CP(ACP), Prev(APrev), Terminated(false) {}
    // Some state along the Prev chain (from Prev on) has the same point.
    bool IsInLoop() const noexcept;
    bool ConnectionsTerminated() const noexcept { return CountTerminated > 0 && CountTerminated == CountConnected; }
    // APState is given and its point has the same component object.
    bool SameComponent(const _tState* APState) const noexcept;
  };

  class _iTraverse : public virtual IInterface {
  public:
    virtual TkyxSonyxworkConnectionPointConnectionType DirectionGet() = 0;
    // The state of the point being visited (assertion that a visit runs).
    virtual _PtState PStateGet() = 0;
    // Visits APoint.
    virtual bool Traverse(TkyxSonyxworkConnectionPointBase* APoint) = 0;
  };

  using _tFunc = TMethod<bool(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP)>;
  using _tFuncRef = std::function<bool(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP)>;
  template <class T>
  struct _tParam {
    using _tFuncArg = TMethod<bool(_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP, T& AArg)>;
  };

  // One bound visit call: code and its context, borrowed for one PointVisit
  // (so that a visit allocates nothing).
  struct _tVisitCall {
    bool (*Code)(void* AData, _iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP) = nullptr;
    void* Data = nullptr;
  };

  explicit TkyxSonyxworkTraverse(TkyxSonyxworkConnectionPointConnectionType ADirection) noexcept
      : FDirection(ADirection) {}

  TkyxSonyxworkConnectionPointConnectionType DirectionGet() const noexcept { return FDirection; }
  _PtState PStateGet() const;
  // Visits APoint with the visit function ACall for ATraverser (all given:
  // assertions): refused (false, nothing called) when APoint is on the
  // current path already; else counted in the parent's state and the visit
  // function's answer.
  bool PointVisit(TkyxSonyxworkConnectionPointBase* APoint, _iTraverse* ATraverser, const _tVisitCall& ACall);

  // The traversers: each owns its walk state and calls its kind of visit
  // function.
  class _tTraverse_Base;
  class _tTraverse_FuncRef;
  class _tTraverse_Func;
  template <class T>
  class _tTraverse_Func_T;

  static IRef<_iTraverse> CoCreate(TkyxSonyxworkConnectionPointConnectionType ADirection, _tFuncRef AFunc);
  static IRef<_iTraverse> CoCreate(TkyxSonyxworkConnectionPointConnectionType ADirection, _tFunc AFunc);
  template <class T>
  static IRef<_iTraverse> CoCreateT(TkyxSonyxworkConnectionPointConnectionType ADirection, T* APArg,
                                    typename _tParam<T>::_tFuncArg AFunc);
  // The typed walk from ACP (given: assertion): the visit functions work on a
  // copy of AArg, which is the result. ACP itself is never visited.
  template <class T>
  static T TraverseT(TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyxworkConnectionPointConnectionType ADirection,
                     typename _tParam<T>::_tFuncArg AFunc, T AArg);

private:
  TkyxSonyxworkConnectionPointConnectionType FDirection;
  _PtState FPState = nullptr;
};


// --- Components ----------------------------------------------------------------------------

class TkyxSonyxworkComponentBase : public TObject {
public:
  virtual int32_t DeviceIdGet() const = 0;
  virtual int32_t InterfaceIdGet() const = 0;
  virtual uint32_t NodeIdGet() const = 0;
  virtual int32_t ConnectionPoints_Count(TkyxSonyxworkConnectionPointConnectionType AType) const = 0;
  // The sum of the connections of role AType over the points of type AType.
  virtual int32_t Connections_Count(TkyxSonyxworkConnectionPointConnectionType AType) const = 0;
  // Only the path length 1 exists for a component: its points of type
  // AConnectionType; any other length raises EkyxNotImplemented.
  virtual TkyxSonyxworkConnectionPoints EnumPathsEndpoints(TkyxSonyxworkConnectionPointConnectionType AConnectionType,
                                                           int32_t APathLengthMax) = 0;

  // -1 as device or interface id means any; kyxSonyxworkNodeIdAny any node.
  bool FilterAccept(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId) const;
  // The same, false for a missing component.
  static bool FilterAccept(const TkyxSonyxworkComponentBase* AComponent, int32_t ADeviceId, int32_t AInterfaceId,
                           uint32_t ANodeId) {
    return AComponent != nullptr && AComponent->FilterAccept(ADeviceId, AInterfaceId, ANodeId);
  }
  // AComponent is given and has the same three ids.
  bool IsEqualTo(const TkyxSonyxworkComponentBase* AComponent) const;

  TkyxSonyxworkComponentCategory CategoryGet() const {
    return NodeIdGet() == kyxSonyxworkNodeIdInterface ? qzccAggregate : qzccFunction;
  }
  bool IsFunction() const { return CategoryGet() == qzccFunction; }
  bool IsAggregate() const { return CategoryGet() == qzccAggregate; }
};

class TkyxSonyxworkComponent final : public TkyxSonyxworkComponentBase {
public:
  using TPoints = std::vector<TkyxSonyxworkConnectionPoint*>;

  TkyxSonyxworkComponent(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId) noexcept
      : FDeviceId(ADeviceId), FInterfaceId(AInterfaceId), FNodeId(ANodeId) {}
  // Its points forget it.
  ~TkyxSonyxworkComponent() override;

  int32_t DeviceIdGet() const override { return FDeviceId; }
  int32_t InterfaceIdGet() const override { return FInterfaceId; }
  uint32_t NodeIdGet() const override { return FNodeId; }
  int32_t ConnectionPoints_Count(TkyxSonyxworkConnectionPointConnectionType AType) const override;
  int32_t Connections_Count(TkyxSonyxworkConnectionPointConnectionType AType) const override;
  TkyxSonyxworkConnectionPoints EnumPathsEndpoints(TkyxSonyxworkConnectionPointConnectionType AConnectionType,
                                                   int32_t APathLengthMax) override;

  // The points of type AType in order of creation (not owned).
  TPoints& ConnectionPointsGet(TkyxSonyxworkConnectionPointConnectionType AType) { return FConnectionPoints[AType]; }
  const TPoints& ConnectionPointsGet(TkyxSonyxworkConnectionPointConnectionType AType) const {
    return FConnectionPoints[AType];
  }

private:
  int32_t FDeviceId;
  int32_t FInterfaceId;
  uint32_t FNodeId;
  // An empty vector holds no memory: the lists cost nothing until needed.
  TPoints FConnectionPoints[2];
};

// --- Connection points -----------------------------------------------------------------------

class TkyxSonyxworkConnectionPointBase : public TObject {
public:
  // Source when the point starts a connection, Sink when one ends at it.
  virtual TkyxSonyxworkConnectionPointConnectionFlags FlagsGet() const = 0;
  virtual TkyxSonyxworkComponentBase* ComponentGet() const = 0;
  virtual uint32_t PinIdGet() const = 0;
  // The connections of role AConnectionType: Inbound those ending here,
  // Outbound those starting here.
  virtual int32_t ConnectionCountGet(TkyxSonyxworkConnectionPointConnectionType AConnectionType) const = 0;
  // The points at which the paths from this point end in direction
  // AConnectionType: each once, in order of discovery, limited to
  // APathLengthMax steps when above 0, stopped at points that AIsEndpoint
  // accepts (when given), and filtered by AFilter (when given) afterwards.
  // This point itself is never in the result.
  virtual TkyxSonyxworkConnectionPoints EnumPathsEndpoints(TkyxSonyxworkConnectionPointConnectionType AConnectionType,
                                                           TkyxSonyxworkConnectionPointAcceptFunc* AFilter,
                                                           int32_t APathLengthMax,
                                                           TkyxSonyxworkConnectionPointAcceptFunc* AIsEndpoint) = 0;
  // Flags counting only connections whose far point's component belongs to
  // ADeviceId / AInterfaceId (-1: any); FlagsGet when both are -1.
  virtual TkyxSonyxworkConnectionPointConnectionFlags FlagsGetFiltered(int32_t ADeviceId,
                                                                       int32_t AInterfaceId) const = 0;
  // One step of the visitor walk from this point (ATraverser given:
  // assertion): visits the far ends of its connections of the walk's role,
  // or, without such connections, crosses its component to the points of
  // the walk's type; true when a visit answered true or the walk ends here.
  virtual bool Traverse(TkyxSonyxworkTraverse::_iTraverse* ATraverser) = 0;

  // ACP is given, has the same pin id and a component with the same ids.
  bool IsEqualTo(const TkyxSonyxworkConnectionPointBase* ACP) const;
  // A visit function whose target is this point: AMatch becomes true when
  // ACP is this point; once matched every point answers false (ACP is this
  // point) without being walked beyond, else the walk goes on from ACP.
  bool Traverse_Match(TkyxSonyxworkTraverse::_iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP,
                      bool& AMatch);

  int32_t InboundCount() const { return ConnectionCountGet(kyxqzcctInbound); }
  int32_t OutboundCount() const { return ConnectionCountGet(kyxqzcctOutbound); }
};

class TkyxSonyxworkConnectionPoint final : public TkyxSonyxworkConnectionPointBase {
public:
  using TConnections = std::vector<TkyxSonyxworkConnection*>;

  // AComponent must be given (assertion); the point appends itself to its
  // list of type AType.
  TkyxSonyxworkConnectionPoint(TkyxSonyxworkComponent* AComponent, uint32_t APinId,
                               TkyxSonyxworkConnectionPointConnectionType AType);
  // Leaves the connections that still hold it and its component's lists.
  ~TkyxSonyxworkConnectionPoint() override;

  TkyxSonyxworkConnectionPointConnectionFlags FlagsGet() const override;
  TkyxSonyxworkComponentBase* ComponentGet() const override { return FComponent; }
  TkyxSonyxworkComponent* Component() const { return FComponent; }
  uint32_t PinIdGet() const override { return FPinId; }
  int32_t ConnectionCountGet(TkyxSonyxworkConnectionPointConnectionType AConnectionType) const override {
    return static_cast<int32_t>(FConnections[AConnectionType].size());
  }
  TkyxSonyxworkConnectionPoints EnumPathsEndpoints(TkyxSonyxworkConnectionPointConnectionType AConnectionType,
                                                   TkyxSonyxworkConnectionPointAcceptFunc* AFilter,
                                                   int32_t APathLengthMax,
                                                   TkyxSonyxworkConnectionPointAcceptFunc* AIsEndpoint) override;
  TkyxSonyxworkConnectionPointConnectionFlags FlagsGetFiltered(int32_t ADeviceId, int32_t AInterfaceId) const override;
  bool Traverse(TkyxSonyxworkTraverse::_iTraverse* ATraverser) override;

  // The connections of a role (Inbound: ending here; Outbound: starting here),
  // in order of creation, not owned. They do not depend on the point's type.
  TConnections& ConnectionsGet(TkyxSonyxworkConnectionPointConnectionType ARole) { return FConnections[ARole]; }
  const TConnections& ConnectionsGet(TkyxSonyxworkConnectionPointConnectionType ARole) const {
    return FConnections[ARole];
  }
  TConnections& InboundConnections() { return FConnections[kyxqzcctInbound]; }
  TConnections& OutboundConnections() { return FConnections[kyxqzcctOutbound]; }

private:
  friend class TkyxSonyxworkComponent;
  TkyxSonyxworkComponent* FComponent;
  uint32_t FPinId;
  TConnections FConnections[2];
};

// --- Connections ------------------------------------------------------------------------------

class TkyxSonyxworkConnectionBase : public TObject {
public:
  virtual TkyxSonyxworkConnectionPointBase* FromGet() const = 0;
  virtual TkyxSonyxworkConnectionPointBase* To_Get() const = 0;
};

class TkyxSonyxworkConnection final : public TkyxSonyxworkConnectionBase {
public:
  // Both points must be given (assertions); the connection appends itself to
  // the From point's Outbound list, then to the To point's Inbound list.
  TkyxSonyxworkConnection(TkyxSonyxworkConnectionPoint* AConnectionPointFrom,
                          TkyxSonyxworkConnectionPoint* AConnectionPointTo);
  // Leaves both points' lists.
  ~TkyxSonyxworkConnection() override;

  TkyxSonyxworkConnectionPointBase* FromGet() const override { return FConnectionPoint[kyxqzcctOutbound]; }
  TkyxSonyxworkConnectionPointBase* To_Get() const override { return FConnectionPoint[kyxqzcctInbound]; }
  // The point of a role: Inbound the To point, Outbound the From point;
  // nullptr once that point is gone.
  TkyxSonyxworkConnectionPoint* PointGet(TkyxSonyxworkConnectionPointConnectionType AType) const {
    return FConnectionPoint[AType];
  }

private:
  friend class TkyxSonyxworkConnectionPoint;
  TkyxSonyxworkConnectionPoint* FConnectionPoint[2];
};

// --- The network -------------------------------------------------------------------------------

class TkyxSonyxwork : public TObject {
public:
  TkyxSonyxwork() = default;
  // Connections first, then points, then components, so that each finds its
  // partners alive.
  ~TkyxSonyxwork() override;

  // The component with these ids, made when missing. Device or interface id
  // -1 and node id kyxSonyxworkNodeIdAny are assertion failures.
  TkyxSonyxworkComponentBase* ComponentForce(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId);
  // The existing component; EListError "Component not found" otherwise.
  TkyxSonyxworkComponentBase* ComponentGet(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId) const;
  // The point with these ids, made (with its component) when missing. An
  // existing point asked for with the other type is returned only with
  // ADuplexConnectivityAllow (keeping its first type), else
  // EkyxSonyxworkDuplexConnectivityException.
  TkyxSonyxworkConnectionPointBase* ConnectionPointForce(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId,
                                                         uint32_t APinId,
                                                         TkyxSonyxworkConnectionPointConnectionType AType,
                                                         bool ADuplexConnectivityAllow);
  // The existing point; EListError "Component not found" or "Connection
  // Point not found" otherwise.
  TkyxSonyxworkConnectionPointBase* ConnectionPointGet(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId,
                                                       uint32_t APinId) const;
  // A connection from AFrom to ATo (points of this network: assertions),
  // unless one exists (then an assertion failure with AForceNew). Two pins
  // of one topology node raise EkyxSonyxworkInitializationException.
  void ConnectionAdd(TkyxSonyxworkConnectionPointBase* AFrom, TkyxSonyxworkConnectionPointBase* ATo, bool AForceNew);
  // AConnectionPoint's FlagsGetFiltered; it must be a point of this network
  // (assertion).
  TkyxSonyxworkConnectionPointConnectionFlags ConnectionPointConnectionFlagsGet(
      TkyxSonyxworkConnectionPointBase* AConnectionPoint, int32_t ADeviceId, int32_t AInterfaceId) const;
  // In point order, the points of components passing FilterAccept whose
  // filtered flags are exactly one flag of AFlags.
  TkyxSonyxworkConnectionPoints EnumEndpoints(TkyxSonyxworkConnectionPointConnectionFlags AFlags, int32_t ADeviceId,
                                              int32_t AInterfaceId, uint32_t ANodeId) const;
  // The one shared predicate accepting the output of a node where several
  // signals meet: a point whose flags are exactly {Source}, on a topology
  // node with more than one Inbound point or one fed by several
  // connections. Made on the first call (without a lock).
  static IRef<TkyxSonyxworkConnectionPointAcceptFunc> MultipleIncoming();

  int32_t ComponentCount() const { return FComponents.Count(); }
  // A bad index is the list's index error.
  TkyxSonyxworkComponentBase* ComponentByIndexGet(int32_t AIndex) const { return FComponents.Items(AIndex); }
  int32_t ConnectionCount() const { return FConnections.Count(); }
  TkyxSonyxworkConnectionBase* ConnectionGet(int32_t AIndex) const { return FConnections.Items(AIndex); }
  int32_t ConnectionPointCount() const { return FConnectionPoints.Count(); }
  TkyxSonyxworkConnectionPointBase* ConnectionPointByIndexGet(int32_t AIndex) const {
    return FConnectionPoints.Items(AIndex);
  }

private:
  // The component with these ids, or nullptr; AIndex the place where it
  // would be inserted.
  TkyxSonyxworkComponent* ComponentFind(int32_t ADeviceId, int32_t AInterfaceId, uint32_t ANodeId,
                                        int32_t& AIndex) const;
  TkyxSonyxworkConnectionPoint* ConnectionPointFind(const TkyxSonyxworkComponent* AComponent, uint32_t APinId,
                                                    int32_t& AIndex) const;
  // APoint as a point of this network, or nullptr.
  TkyxSonyxworkConnectionPoint* ConnectionPointOf(TkyxSonyxworkConnectionPointBase* APoint) const;

  TObjectListT<TkyxSonyxworkComponent> FComponents;
  TObjectListT<TkyxSonyxworkConnectionPoint> FConnectionPoints;
  TObjectListT<TkyxSonyxworkConnection> FConnections;
};

// --- Traversers -----------------------------------------------------------------------------------

class TkyxSonyxworkTraverse::_tTraverse_Base : public TInterfacedObject, public TkyxSonyxworkTraverse::_iTraverse {
public:
  explicit _tTraverse_Base(TkyxSonyxworkConnectionPointConnectionType ADirection) noexcept : FTraverse(ADirection) {}
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  TkyxSonyxworkConnectionPointConnectionType DirectionGet() override { return FTraverse.DirectionGet(); }
  _PtState PStateGet() override { return FTraverse.PStateGet(); }

protected:
  TkyxSonyxworkTraverse FTraverse;
};

class TkyxSonyxworkTraverse::_tTraverse_FuncRef final : public TkyxSonyxworkTraverse::_tTraverse_Base {
public:
  // AFunc must be given (assertion).
  _tTraverse_FuncRef(TkyxSonyxworkConnectionPointConnectionType ADirection, _tFuncRef AFunc);
  bool Traverse(TkyxSonyxworkConnectionPointBase* APoint) override;

private:
  _tFuncRef FFunc;
};

class TkyxSonyxworkTraverse::_tTraverse_Func final : public TkyxSonyxworkTraverse::_tTraverse_Base {
public:
  // AFunc must be assigned (assertion).
  _tTraverse_Func(TkyxSonyxworkConnectionPointConnectionType ADirection, _tFunc AFunc);
  bool Traverse(TkyxSonyxworkConnectionPointBase* APoint) override;

private:
  _tFunc FFunc;
};

template <class T>
class TkyxSonyxworkTraverse::_tTraverse_Func_T final : public TkyxSonyxworkTraverse::_tTraverse_Base {
public:
  using _tFuncArg = typename _tParam<T>::_tFuncArg;
  // AFunc must be assigned (assertion); APArg is the caller's, kept alive by
  // it for the traverser's life.
  _tTraverse_Func_T(TkyxSonyxworkConnectionPointConnectionType ADirection, T* APArg, _tFuncArg AFunc)
      : _tTraverse_Base(ADirection), FPArg(APArg), FFunc(AFunc) {
    KYX_ASSERT(FFunc.Assigned());
  }
  bool Traverse(TkyxSonyxworkConnectionPointBase* APoint) override {
    return FTraverse.PointVisit(APoint, this, {&Call, this});
  }

private:
  static bool Call(void* AData, _iTraverse* ATraverser, TkyxSonyxworkConnectionPointBase* ACP) {
    auto* self = static_cast<_tTraverse_Func_T*>(AData);
    return self->FFunc(ATraverser, ACP, *self->FPArg);
  }
  T* FPArg;
  _tFuncArg FFunc;
};

// --- Typed traversal (templates) ----------------------------------------------------------------

template <class T>
IRef<TkyxSonyxworkTraverse::_iTraverse> TkyxSonyxworkTraverse::CoCreateT(
    TkyxSonyxworkConnectionPointConnectionType ADirection, T* APArg, typename _tParam<T>::_tFuncArg AFunc) {
  return IRef<_iTraverse>(new _tTraverse_Func_T<T>(ADirection, APArg, AFunc));
}

template <class T>
T TkyxSonyxworkTraverse::TraverseT(TkyxSonyxworkConnectionPointBase* ACP,
                                   TkyxSonyxworkConnectionPointConnectionType ADirection,
                                   typename _tParam<T>::_tFuncArg AFunc, T AArg) {
  KYX_ASSERT(ACP != nullptr);
  T result = AArg;
  IRef<_iTraverse> traverser = CoCreateT<T>(ADirection, &result, AFunc);
  ACP->Traverse(traverser.get());
  return result;
}

}  // namespace kyx
