// The two walks over the media network: the visitor traversal and the
// path-endpoint search. Both only read the network.

#include <algorithm>

#include "lib/MediaServer/kyxSonyxwork.h"

namespace kyx {

// --- Path states ------------------------------------------------------------------------------

bool TkyxSonyxworkTraverse::_tState::IsInLoop() const noexcept {
  for (const _tState* state = Prev; state != nullptr; state = state->Prev)
    if (state->CP == CP) return true;
  return false;
}

bool TkyxSonyxworkTraverse::_tState::SameComponent(const _tState* APState) const noexcept {
  return APState != nullptr && APState->CP != nullptr && CP != nullptr &&
         APState->CP->ComponentGet() == CP->ComponentGet();
}

// --- The traverser ---------------------------------------------------------------------------

TkyxSonyxworkTraverse::_PtState TkyxSonyxworkTraverse::PStateGet() const {
  KYX_ASSERT(FPState != nullptr);
  return FPState;
}

bool TkyxSonyxworkTraverse::PointVisit(TkyxSonyxworkConnectionPointBase* APoint, _iTraverse* ATraverser,
                                       const _tVisitCall& ACall) {
  KYX_ASSERT(APoint != nullptr);
  KYX_ASSERT(ATraverser != nullptr);
  KYX_ASSERT(ACall.Code != nullptr);
  // The path's states live on the stack of the nested visits, so a visit
  // allocates nothing.
  _tState state(APoint, FPState);
  if (state.IsInLoop()) return false;
  if (state.Prev != nullptr) ++state.Prev->CountConnected;
  FPState = &state;
  bool result;
  try {
    result = ACall.Code(ACall.Data, ATraverser, APoint);
  } catch (...) {
    // The state dies with this frame; the walk ends with the exception.
    FPState = state.Prev;
    throw;
  }
  if (state.Prev != nullptr && state.Terminated) ++state.Prev->CountTerminated;
  FPState = state.Prev;
  return result;
}

IRef<TkyxSonyxworkTraverse::_iTraverse> TkyxSonyxworkTraverse::CoCreate(
    TkyxSonyxworkConnectionPointConnectionType ADirection, _tFuncRef AFunc) {
  return IRef<_iTraverse>(new _tTraverse_FuncRef(ADirection, std::move(AFunc)));
}

IRef<TkyxSonyxworkTraverse::_iTraverse> TkyxSonyxworkTraverse::CoCreate(
    TkyxSonyxworkConnectionPointConnectionType ADirection, _tFunc AFunc) {
  return IRef<_iTraverse>(new _tTraverse_Func(ADirection, AFunc));
}

TkyxSonyxworkTraverse::_tTraverse_FuncRef::_tTraverse_FuncRef(TkyxSonyxworkConnectionPointConnectionType ADirection,
                                                              _tFuncRef AFunc)
    : _tTraverse_Base(ADirection), FFunc(std::move(AFunc)) {
  KYX_ASSERT(static_cast<bool>(FFunc));
}

bool TkyxSonyxworkTraverse::_tTraverse_FuncRef::Traverse(TkyxSonyxworkConnectionPointBase* APoint) {
  constexpr auto call = [](void* AData, TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                           TkyxSonyxworkConnectionPointBase* ACP) {
    return static_cast<_tTraverse_FuncRef*>(AData)->FFunc(ATraverser, ACP);
  };
  return FTraverse.PointVisit(APoint, this, {call, this});
}

TkyxSonyxworkTraverse::_tTraverse_Func::_tTraverse_Func(TkyxSonyxworkConnectionPointConnectionType ADirection,
                                                        _tFunc AFunc)
    : _tTraverse_Base(ADirection), FFunc(AFunc) {
  KYX_ASSERT(FFunc.Assigned());
}

bool TkyxSonyxworkTraverse::_tTraverse_Func::Traverse(TkyxSonyxworkConnectionPointBase* APoint) {
  constexpr auto call = [](void* AData, TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                           TkyxSonyxworkConnectionPointBase* ACP) {
    return static_cast<_tTraverse_Func*>(AData)->FFunc(ATraverser, ACP);
  };
  return FTraverse.PointVisit(APoint, this, {call, this});
}

// --- One step of the visitor walk ------------------------------------------------------------

bool TkyxSonyxworkConnectionPoint::Traverse(TkyxSonyxworkTraverse::_iTraverse* ATraverser) {
  KYX_ASSERT(ATraverser != nullptr);
  const TkyxSonyxworkConnectionPointConnectionType dir = ATraverser->DirectionGet();
  const TkyxSonyxworkConnectionPointConnectionType opp = kyxSonyxworkOpposite(dir);
  int32_t count = 0;
  const TConnections& connections = FConnections[dir];
  if (!connections.empty()) {
    for (size_t k = 0; k < connections.size(); ++k) {
      const TkyxSonyxworkConnection* connection = connections[k];
      KYX_ASSERT(connection->PointGet(dir) == this);
      if (ATraverser->Traverse(connection->PointGet(opp))) ++count;
    }
    return count > 0;
  }
  // No connection leads on: cross the component to its points of the
  // walk's type, unless this point is one of them (or there are none), where
  // the walk ends.
  KYX_ASSERT(FComponent != nullptr);
  const TkyxSonyxworkComponent::TPoints& points = FComponent->ConnectionPointsGet(dir);
  if (points.empty() || std::find(points.begin(), points.end(), this) != points.end()) return true;
  for (size_t k = 0; k < points.size(); ++k)
    if (ATraverser->Traverse(points[k])) ++count;
  return count > 0;
}

bool TkyxSonyxworkConnectionPointBase::Traverse_Match(TkyxSonyxworkTraverse::_iTraverse* ATraverser,
                                                      TkyxSonyxworkConnectionPointBase* ACP, bool& AMatch) {
  if (ACP == this) AMatch = true;
  if (AMatch) return ACP == this;
  return ACP->Traverse(ATraverser);
}

// --- Path-endpoint search ----------------------------------------------------------------------

namespace {

// One search: the result in order of discovery and the points of the
// current branch.
class TkyxSonyxworkPathsEndpointsSearch {
public:
  TkyxSonyxworkPathsEndpointsSearch(TkyxSonyxworkConnectionPointConnectionType ADirection, int32_t APathLengthMax,
                                    TkyxSonyxworkConnectionPointAcceptFunc* AIsEndpoint)
      : FDir(ADirection), FOpp(kyxSonyxworkOpposite(ADirection)), FPathLengthMax(APathLengthMax),
        FIsEndpoint(AIsEndpoint) {}

  void Visit(TkyxSonyxworkConnectionPoint* APoint, int32_t ADepth) {
    if (IsEndpoint(APoint, ADepth) || OnBranch(APoint)) return;
    FBranch.push_back(APoint);
    const TkyxSonyxworkConnectionPoint::TConnections& connections = APoint->ConnectionsGet(FDir);
    if (!connections.empty())
      VisitConnections(connections, ADepth);
    else
      VisitComponent(APoint->Component(), ADepth + 1);
    KYX_ASSERT(!FBranch.empty() && FBranch.back() == APoint);
    FBranch.pop_back();
  }

  TkyxSonyxworkConnectionPoints& Result() { return FResult; }

private:
  bool IsEndpoint(const TkyxSonyxworkConnectionPoint* APoint, int32_t ADepth) const {
    if (APoint->ConnectionCountGet(FDir) == 0) {
      const TkyxSonyxworkComponent* component = APoint->Component();
      if (component == nullptr || component->IsAggregate() || component->ConnectionPoints_Count(FDir) == 0)
        return true;
    }
    if (FPathLengthMax > 0 && ADepth > FPathLengthMax) return true;
    return FIsEndpoint != nullptr && FIsEndpoint->Accept(const_cast<TkyxSonyxworkConnectionPoint*>(APoint));
  }

  bool OnBranch(const TkyxSonyxworkConnectionPoint* APoint) const {
    return std::find(FBranch.begin(), FBranch.end(), APoint) != FBranch.end();
  }

  void Add(TkyxSonyxworkConnectionPoint* APoint) {
    if (std::find(FResult.begin(), FResult.end(), APoint) == FResult.end()) FResult.push_back(APoint);
  }

  // Connections between interface pins may close a cycle once a pin is
  // allowed both ways, and a bounded search may come round a cycle to a
  // point it passed. A point met again on the current branch therefore
  // ends that branch without being an end itself: the start is never in the
  // result, and the visitor walk likewise refuses a point already on its
  // path.
  void VisitConnections(const TkyxSonyxworkConnectionPoint::TConnections& AConnections, int32_t ADepth) {
    for (size_t k = 0; k < AConnections.size(); ++k) {
      TkyxSonyxworkConnectionPoint* farPoint = AConnections[k]->PointGet(FOpp);
      if (OnBranch(farPoint)) continue;
      if (IsEndpoint(farPoint, ADepth + 1)) {
        Add(farPoint);
      } else if (!VisitComponent(farPoint->Component(), ADepth + 1)) {
        FBranch.push_back(farPoint);
        VisitConnections(farPoint->ConnectionsGet(FDir), ADepth + 1);
        FBranch.pop_back();
      }
    }
  }

  bool VisitComponent(TkyxSonyxworkComponent* AComponent, int32_t ADepth) {
    if (AComponent == nullptr || !AComponent->IsFunction()) return false;
    const TkyxSonyxworkComponent::TPoints& points = AComponent->ConnectionPointsGet(FDir);
    if (points.empty()) return false;
    for (size_t k = 0; k < points.size(); ++k) {
      if (OnBranch(points[k])) continue;
      if (IsEndpoint(points[k], ADepth))
        Add(points[k]);
      else
        Visit(points[k], ADepth);
    }
    return true;
  }

  const TkyxSonyxworkConnectionPointConnectionType FDir;
  const TkyxSonyxworkConnectionPointConnectionType FOpp;
  const int32_t FPathLengthMax;
  TkyxSonyxworkConnectionPointAcceptFunc* const FIsEndpoint;
  TkyxSonyxworkConnectionPoints FResult;
  std::vector<TkyxSonyxworkConnectionPoint*> FBranch;
};

}  // namespace

TkyxSonyxworkConnectionPoints TkyxSonyxworkConnectionPoint::EnumPathsEndpoints(
    TkyxSonyxworkConnectionPointConnectionType AConnectionType, TkyxSonyxworkConnectionPointAcceptFunc* AFilter,
    int32_t APathLengthMax, TkyxSonyxworkConnectionPointAcceptFunc* AIsEndpoint) {
  TkyxSonyxworkPathsEndpointsSearch search(AConnectionType, APathLengthMax, AIsEndpoint);
  search.Visit(this, 1);
  TkyxSonyxworkConnectionPoints& found = search.Result();
  if (AFilter == nullptr) return std::move(found);
  TkyxSonyxworkConnectionPoints result;
  result.reserve(found.size());
  for (TkyxSonyxworkConnectionPointBase* point : found)
    if (AFilter->Accept(point)) result.push_back(point);
  return result;
}

}  // namespace kyx
