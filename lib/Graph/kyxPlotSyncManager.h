#pragma once
// Keeping several graphs in step.
//
// TkyxPlotSyncManager is a non-visual component that follows, for every
// graph registered with it, the cross lines (moving them in one graph moves
// them in the others to the same data value), the axis ranges (zooming or
// scrolling an axis gives the same range to the axes of the other graphs
// that show the same quantity) and the curve selection (selecting a curve
// selects the curves of the same data owner in the others). Axes show the
// same quantity when their domain keys (AxisDomainKey) are equal.
//
//   auto* sync = TkyxPlotSyncManager::Force(form);
//   sync->PlotAdd(graphMagnitude, actionSyncMagnitude);  // the action toggles it
//   sync->PlotAdd(graphPhase, nullptr);
//
// TkyxGraphPropertySynchonizer keeps one published property of two graph
// elements equal, copying at most once per 40 ms; the rest of a burst of
// changes is copied by its timer:
//
//   TkyxGraphPropertySynchonizers pairs;
//   pairs.Add(graphA->CrossLines(), graphB->CrossLines(), "CoordX", {});
//
// User-interface thread only; everything is driven by property-change
// announcements.

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Variant.h"

namespace kyx {

class TAction;
class TTimer;
class TkyxGraph;
class TkyxGraphElement;
class TkyxGraphLayer_Axis;
class TkyxGraphLayer_AxisLine_Base;
template <class T>
class TkyxObjectListT;

class TkyxPlotSyncManager : public TComponent {
  KYX_DECLARE_CLASS(TkyxPlotSyncManager, TComponent)
public:
  // The state of one registered graph.
  class _tPlotSyncState {
  public:
    TkyxGraph* Plot = nullptr;
    TAction* Action = nullptr;
    bool Disabled = false;
    // True for an existing state that is not Disabled.
    static bool Enabled(const _tPlotSyncState* AState) { return AState != nullptr && !AState->Disabled; }
  };
  // The axes of one domain key; the list drops an axis that is freed.
  class _tPlotSyncDomainState {
  public:
    explicit _tPlotSyncDomainState(const std::string& ADomainId);
    ~_tPlotSyncDomainState();
    std::string DomainId;
    TkyxObjectListT<TkyxGraphLayer_Axis>* PlotAxises;
  };

  explicit TkyxPlotSyncManager(TComponent* AOwner);
  // Ends every subscription on the graphs still registered and lets go of
  // the toggle actions' handlers.
  ~TkyxPlotSyncManager() override;

  // AOwner's component named "_cPlotSyncManager", made (owned by AOwner)
  // when there is none. AOwner must be given (assertion).
  static TkyxPlotSyncManager* Force(TComponent* AOwner);
  // Registers a graph (assertion when none); a registered graph stays as it
  // is. AAction_Toggle, when given, switches the graph's coupling.
  void PlotAdd(TkyxGraph* APlot, TAction* AAction_Toggle);
  // "{#d}:" + DomainId, or "{!!c}:" + the axis text's caption; then
  // "&&{#u}:" + the scale text's units name when that is not empty.
  static std::string AxisDomainKey(TkyxGraphLayer_Axis* AAxis);

  void ToggleActionExecute(TObject* Sender);
  void ToggleActionUpdate(TObject* Sender);

  // The axes of a domain key, or nullptr when the domain does not exist.
  const TkyxObjectListT<TkyxGraphLayer_Axis>* DomainAxesGet(const std::string& ADomainKey) const;

protected:
  void Notification(TComponent* AComponent, TOperation AOperation) override;

private:
  class TPropagation;

  _tPlotSyncState* StateGet(const TkyxGraph* APlot) const;
  // A state that exists, is not Disabled, and whose graph is not going.
  bool StateEnabled(const TkyxGraph* APlot) const;
  void Subscribe(TkyxGraph* APlot, bool ASubscribe);
  void AxisDomainUpdate(TkyxGraphLayer_Axis* AAxis);
  static bool OwnedDataLineExists(TkyxGraph* APlot);

  void CrossLinesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void SelectionChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void AxisRangeChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void AxisDomainChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                         const std::string& APropertyName);

  std::map<TkyxGraph*, std::unique_ptr<_tPlotSyncState>> FSyncStates;
  std::map<TAction*, _tPlotSyncState*> FSyncStatesByAction;
  std::map<std::string, std::unique_ptr<_tPlotSyncDomainState>> FSync_Domains;
  TObject* FSync_Initiator = nullptr;
};

// psdDirect copies instance 1 into instance 2, psdReverse the other way.
enum TkyxPropertySynchonizeDirection : uint8_t { psdDirect, psdReverse };
KYX_DECLARE_ENUM_TYPEINFO(TkyxPropertySynchonizeDirection)

class TkyxGraphPropertySynchonizer;
// May change the value on its way, or copy it itself (AHandled := true).
using TkyxGraphPropertySynchonizer_OnSynchronize =
    TMethod<void(TkyxGraphPropertySynchonizer* ASender, TkyxGraphElement* ASource, TkyxGraphElement* ADest,
                 Variant& AValue, bool& AHandled)>;

class TkyxGraphPropertySynchonizer : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphPropertySynchonizer, TkyxPersistent)
public:
  // The class factory's form: no instances, no property.
  TkyxGraphPropertySynchonizer();
  // Sets the four values without copying, then requests a copy from
  // instance 1 to instance 2.
  TkyxGraphPropertySynchonizer(TkyxGraphElement* AInstance1, TkyxGraphElement* AInstance2,
                               const std::string& APropertyName,
                               TkyxGraphPropertySynchonizer_OnSynchronize AOnSynchronize);
  // Stops the timer and lets go of both instances.
  ~TkyxGraphPropertySynchonizer() override;

  TkyxGraphElement* Instance1Get() const { return FInstance1; }
  void Instance1Set(TkyxGraphElement* AValue);
  TkyxGraphElement* Instance2Get() const { return FInstance2; }
  void Instance2Set(TkyxGraphElement* AValue);
  const std::string& PropertyNameGet() const { return FPropertyName; }
  void PropertyNameSet(const std::string& AValue);
  const TkyxGraphPropertySynchonizer_OnSynchronize& OnSynchronizeGet() const { return FOnSynchronize; }
  void OnSynchronizeSet(const TkyxGraphPropertySynchonizer_OnSynchronize& AValue);
  TkyxPropertySynchonizeDirection SynchronizeDirectionGet() const { return FSynchronizeDirection; }

  void LockBegin() { ++FLockCount; }
  void LockEnd() { --FLockCount; }
  bool IsLocked() const { return FLockCount > 0; }

  // Copies from ASource to ADest at once when the last copy is more than
  // 40 ms old, else arms the timer (a running timer is not restarted).
  void Synchronize(TkyxGraphElement* ASource, TkyxGraphElement* ADest);
  // The copy itself (the timer's tick).
  void SynchronizeExecute();

private:
  void InstanceSet(TkyxGraphElement*& AField, TkyxGraphElement* AValue);
  void InstanceUnwatch(TkyxGraphElement* AInstance);
  void InstanceFreed(TObject* Sender);
  void InstanceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void SynchronizeTimerTick(TObject* Sender);

  TkyxGraphElement* FInstance1 = nullptr;
  TkyxGraphElement* FInstance2 = nullptr;
  int32_t FLockCount = 0;
  TkyxGraphPropertySynchonizer_OnSynchronize FOnSynchronize;
  TkyxPropertySynchonizeDirection FSynchronizeDirection = psdDirect;
  TTimer* FSynchronizeTimer = nullptr;
  TDateTime FSynchronizeTime = 0;
  std::string FPropertyName;
};

// Owns its synchronisers.
class TkyxGraphPropertySynchonizers : public TObjectList {
  KYX_DECLARE_CLASS(TkyxGraphPropertySynchonizers, TObjectList)
public:
  TkyxGraphPropertySynchonizers();
  TkyxGraphPropertySynchonizer* Add(TkyxGraphElement* AInstance1, TkyxGraphElement* AInstance2,
                                    const std::string& APropertyName,
                                    TkyxGraphPropertySynchonizer_OnSynchronize AOnSynchronize);
  TkyxGraphPropertySynchonizer* ItemGet(int32_t AIndex) const;
};

// Registers the unit's classes.
void kyxPlotSyncManager_UnitRegister();

}  // namespace kyx
