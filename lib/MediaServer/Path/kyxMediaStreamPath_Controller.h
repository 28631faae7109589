#pragma once
// Signal paths and the path controller.
//
// A path (TkyxSonyxworkPath) is the ordered, owning list of the parts a
// signal passes, from the part where it ends (a sink) to the part where it
// starts (a source): one part per connection point of the media network on
// the way, one per audio control met on a topology node, each with a scope
// that says where in the hardware it lies (later scopes shortened by a
// reference to an earlier part).
//
// A path controller keeps the path of one endpoint of the host
// configuration. It builds the path on first read, rebuilds it on Refresh
// or when a multiplexer or mute control on the path changes (the stored
// path is replaced only when the new one differs), and puts the control
// states of a stored path back onto the hardware:
//
//   auto* ctrl = Create<TkyxSonyxworkPathController>(endpoint);
//   TkyxSonyxworkPath* path = ctrl->PathParts();     // built now
//   ctrl->Refresh();                                 // "*" + "PathParts" only on a change
//   ctrl->Assign(storedPath);                        // stored control states -> hardware
//
// The controller frees itself when its endpoint is freed; its owner must
// watch its release. User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "lib/Math/kyxSonyx_Persistent.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxSonyxworkPathController_PartScopeBuilder;

// --- Path -------------------------------------------------------------------------------

// The owning list of a path's parts. As a part list it attaches the
// reference entries of its parts' scopes to itself (each entry's RefId
// indexes this list) for as long as their part belongs to it; a stored path
// is the stored list of its parts.
class TkyxSonyxworkPath : public TkyxSonyxworkPathParts {
  KYX_DECLARE_CLASS(TkyxSonyxworkPath, TkyxSonyxworkPathParts)
public:
  // Index of the first part that IsEqualTo APart (with AOption); -1 when
  // none or APart is none. For a source part the search runs from the last
  // part to the first, else from the first to the last.
  int32_t FindSame(TkyxSonyxworkPathPart* APart, TkyxSonyxworkPathPartComareControlStateOption AOption) const;
  // Same number of parts and part i equal to part i of APath for every i
  // (two empty paths are equal; APath none counts as empty).
  bool IsEqualTo(const TkyxSonyxworkPath* APath, TkyxSonyxworkPathPartComareControlStateOption AOption) const;
};

// --- Path controller ----------------------------------------------------------------------

class TkyxSonyxworkPathController : public TkyxSonyx_Persistent_WrapperT<TkyxSonyx_MeasurementHostEndpoint> {
  KYX_DECLARE_CLASS(TkyxSonyxworkPathController, TkyxSonyx_Persistent)
public:
  using _tTraverse = TkyxSonyxworkTraverse;
  using _iTraverse = TkyxSonyxworkTraverse::_iTraverse;
  using TAcceptFunc = TkyxSonyxworkConnectionPointAcceptFunc;

  // ATarget: the endpoint whose path is kept (EkyxDestroyInProgress while it
  // is being destroyed; given: assertion). AFilter: which connection points
  // may be part of the path (none: all). ATruncateTerminated: leave out the
  // branches that every way ended cut. AFilterTerminated: which cut points
  // stay anyway (none: no point). Both filters are held (counted).
  explicit TkyxSonyxworkPathController(TkyxSonyx_MeasurementHostEndpoint* ATarget, TAcceptFunc* AFilter = nullptr,
                                       bool ATruncateTerminated = false, TAcceptFunc* AFilterTerminated = nullptr);
  // The target's pin must have a data flow direction (assertion); starts
  // watching the path controls.
  void AfterConstruction() override;
  ~TkyxSonyxworkPathController() override;

  // The path, built on first read and again on every read while it is
  // empty. When the build fails the path is left empty and the failure
  // propagates. EkyxDestroyInProgress while the controller is being
  // destroyed.
  TkyxSonyxworkPath* PathParts();
  TkyxSonyxworkPath* PathPartsGet() { return PathParts(); }
  bool TruncateTerminated() const { return FTruncateTerminated; }
  // Every audio control met on a topology node during builds (appended,
  // never removed by a build); the list does not own them.
  TkyxPersistentObjectListT<TkyxSonyx_MeasurementHostControl>* PathControls() const { return FPathControls; }

  // Builds the path anew. When it equals the stored one (same parts, scopes
  // and control states) nothing is announced; else the stored path takes
  // copies of the new parts and announces "*", then the controller
  // "PathParts" (also when the copy failed).
  void Refresh();

  // The accept filter's answer for ACP; true without a filter.
  bool ConnectionPointAccept(TkyxSonyxworkConnectionPointBase* ACP);
  // The terminated filter's answer for ACP; false without a filter.
  bool ConnectionPointTerminatedAccept(TkyxSonyxworkConnectionPointBase* ACP);

  // The walk over the media network from APin's connection point (the pin
  // given: assertion): against the flow (Inbound) from a capture pin
  // (data flow Input), with it (Outbound) otherwise. The start point is
  // visited like every other point; the result is the visit's answer for
  // it. Without a connection point for the pin nothing is visited (false).
  static bool TraverseDefault(TkyxSonyx_MeasurementHostDevicePin* APin, const _tTraverse::_tFuncRef& AFunc);
  static bool TraverseDefault(TkyxSonyx_MeasurementHostDevicePin* APin, const _tTraverse::_tFunc& AFunc);
  // The same with an argument record handed to every visit.
  template <class T>
  static bool TraverseDefault(TkyxSonyx_MeasurementHostDevicePin* APin, T& AArg,
                              typename _tTraverse::_tParam<T>::_tFuncArg AFunc) {
    TkyxSonyxworkConnectionPointConnectionType direction;
    TkyxSonyxworkConnectionPointBase* cp = TraverseStartGet(APin, direction);
    if (cp == nullptr) return false;
    IRef<_iTraverse> traverser = _tTraverse::CoCreateT<T>(direction, &AArg, AFunc);
    return traverser->Traverse(cp);
  }
  // The walk direction for APin and its connection point (none when the
  // pin has none); APin given (assertion).
  static TkyxSonyxworkConnectionPointBase* TraverseStartGet(TkyxSonyx_MeasurementHostDevicePin* APin,
                                                            TkyxSonyxworkConnectionPointConnectionType& ADirection);

  // From a path: puts its stored control states back onto the hardware.
  // Its first part must be a sink of the same type as the first part of
  // this controller's path, and both must have parts (assertions). Each
  // control part's scope is resolved against the target's host; a failing
  // control write is skipped, a resolved item that is no control is an
  // error. From anything else: the inherited assignment.
  void Assign(TPersistent* ASource) override;

protected:
  // Into a path: the path takes copies of this controller's parts.
  void AssignTo(TPersistent* ADest) override;
  // Copying into another controller: EkyxNotSupported ("Assign").
  void AssignToInternal(TkyxSonyx_Persistent* ADest) override;

private:
  friend class TkyxSonyxworkPathController_PartScopeBuilder;
  class _tPathBuilder;
  friend class _tPathBuilder;

  // Fills APath (given: assertion) with the parts of the target's path; a
  // nested call during a build leaves it unchanged. A part that fails to be
  // made is freed and the failure propagates (earlier parts stay).
  void PathPartsBuild(TkyxSonyxworkPath* APath);
  // Fills the scope of APart (at ACP, for control ACtrl when a control part)
  // before it joins AParts, shortened against the parts already there.
  void PartScopeBuild(TkyxSonyxworkPathParts* AParts, TkyxSonyxworkPathPart* APart,
                      TkyxSonyxworkConnectionPointBase* ACP, TkyxSonyx_MeasurementHostControl* ACtrl);
  void PathControlChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                          const std::string& APropertyName);

  bool FBuilding = false;
  IRef<TAcceptFunc> FFilter_;
  IRef<TAcceptFunc> FFilterTerminated;
  TkyxPersistentObjectListT<TkyxSonyx_MeasurementHostControl>* FPathControls = nullptr;
  TkyxSonyxworkPath* FPathParts = nullptr;
  bool FTruncateTerminated = false;
};

}  // namespace kyx
