/*
 * Keeps graphs in step with each other, and pairs of graph elements equal in one property. PlotAdd
 * gives a graph a state, subscribes to its cross lines, selection and axes, and files the axes in
 * lists by domain key. A later change finds its partner axes through that key and is copied to
 * them; selections are matched by data owner instead. Copies run inside a TPropagation, whose
 * FSync_Initiator mark makes the handlers ignore changes the copy itself causes. The property
 * synchroniser works without the manager and spaces its copies with a timer.
 */
#include "lib/Graph/kyxPlotSyncManager.h"

#include <algorithm>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/ActnList.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ExtTimer.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

constexpr const char* CPlotSyncModule = "Graph/Sources/kyxPlotSyncManager";
constexpr const char* CPlotSyncUnit = "kyxPlotSyncManager";
constexpr const char* CPlotSyncManagerName = "_cPlotSyncManager";
// The least time between two copies of a synchroniser: 40 ms in days.
constexpr double CSynchronizeGap__days = 4.6296296296296297e-7;
// The timer's form of the gap above: 40 / 86,400,000 ms per day gives 4.63e-7 days. Change both
// together, or the timer and the time check disagree.
constexpr uint32_t CSynchronizeGap__ms = 40;

constexpr TkyxGraphAxisPosition CAxisPositions[] = {gapBottom, gapTop, gapLeft, gapRight};

// Takes the line from the caller, so that the failure names the place of the broken condition and
// not this helper.
void PlotSyncAssert(bool ACondition, int ALine) {
  if (!ACondition) AssertFailed(nullptr, CPlotSyncModule, ALine);
}

// Gives null for a null element as well as for one not owned by a graph. Callers rely on this to
// pass the result of a dynamic_cast straight in and test only the graph.
TkyxGraph* ElementGraphGet(const TkyxGraphElement* AElement) {
  return AElement != nullptr ? dynamic_cast<TkyxGraph*>(AElement->Owner()) : nullptr;
}

bool IsHorizontal(TkyxGraphAxisPosition APosition) { return APosition == gapBottom || APosition == gapTop; }

bool IsGraphGoing(const TkyxGraph* APlot) { return APlot->ComponentState().Contains(csDestroying); }

// The axes of a graph that exist, in the graph's position order.
std::vector<TkyxGraphLayer_Axis*> AxesOf(TkyxGraph* APlot) {
  std::vector<TkyxGraphLayer_Axis*> axes;
  TkyxGraphLayer_Axis_ByPosition* byPosition = APlot->Axis();
  if (byPosition == nullptr) return axes;
  // A position without an axis is skipped, so the result holds no null entries.
  for (TkyxGraphAxisPosition position : CAxisPositions)
    if (TkyxGraphLayer_Axis* axis = byPosition->ByPositionGet(position)) axes.push_back(axis);
  return axes;
}

}  // namespace

// --- Propagation brackets ------------------------------------------------------------------

// One propagation: marks the initiator for its lifetime, holds the graphs it
// touches (and the cross lines of them) in update brackets and closes them
// in reverse order, also when an exception passes.
class TkyxPlotSyncManager::TPropagation {
public:
  TPropagation(TkyxPlotSyncManager& AManager, TObject* AInitiator, TkyxGraph* AInitiatingPlot)
      : FManager(AManager), FInitiatingPlot(AInitiatingPlot) {
    // From here until Close the change handlers return at once. Without the mark, setting a
    // partner's value would start a propagation back to the initiator.
    FManager.FSync_Initiator = AInitiator;
  }
  // A copy would close the same brackets a second time from its own destructor.
  TPropagation(const TPropagation&) = delete;
  TPropagation& operator=(const TPropagation&) = delete;

  // The first graph touched repaints the initiating one first; every graph
  // touched gets one bracket.
  void Touch(TkyxGraph* APlot) {
    if (std::find(FPlots.begin(), FPlots.end(), APlot) != FPlots.end()) return;
    // The initiating graph is updated only when there is a target at all, and just once, since the
    // list is no longer empty afterwards.
    if (FPlots.empty() && FInitiatingPlot != nullptr) FInitiatingPlot->Update();
    APlot->BeginUpdate();
    FPlots.push_back(APlot);
  }
  void TouchElement(TkyxGraphElement* AElement) {
    if (std::find(FElements.begin(), FElements.end(), AElement) != FElements.end()) return;
    AElement->BeginUpdate();
    FElements.push_back(AElement);
  }
  // Closes the brackets; the first failure passes on once all are closed.
  void Close() {
    std::exception_ptr failure;
    auto closeAll = [&failure](auto& AList) {
      while (!AList.empty()) {
        auto* item = AList.back();
        // Taken off the list before EndUpdate, so that an item that throws is not closed again and
        // the loop still moves on to the rest.
        AList.pop_back();
        try {
          item->EndUpdate();
        } catch (...) {
          if (!failure) failure = std::current_exception();
        }
      }
    };
    // Elements were opened inside their graph's bracket, so they are closed before the graphs.
    closeAll(FElements);
    closeAll(FPlots);
    // Cleared only after the brackets are closed, because EndUpdate may send notifications held
    // back until then, and these must be ignored too. The null also tells the destructor that
    // nothing is left to do.
    FManager.FSync_Initiator = nullptr;
    if (failure) std::rethrow_exception(failure);
  }
  ~TPropagation() {
    // A null mark means Close has run, even if it ended by rethrowing. Otherwise the work threw
    // before Close, and the brackets are closed here.
    if (FManager.FSync_Initiator == nullptr) return;
    try {
      Close();
    } catch (...) {
      // An exception is passing already: the brackets are closed anyway.
    }
  }

  // Runs AWork inside the propagation and closes it on either way out.
  template <class F>
  void Run(F&& AWork) {
    // If the work throws, Close below is skipped and the destructor does the closing while the
    // exception passes.
    AWork();
    Close();
  }

private:
  TkyxPlotSyncManager& FManager;
  TkyxGraph* FInitiatingPlot;
  std::vector<TkyxGraph*> FPlots;
  std::vector<TkyxGraphElement*> FElements;
};

// --- TkyxPlotSyncManager -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxPlotSyncManager) { (void)b; }

TkyxPlotSyncManager::_tPlotSyncDomainState::_tPlotSyncDomainState(const std::string& ADomainId)
    : DomainId(ADomainId), PlotAxises(new TkyxObjectListT<TkyxGraphLayer_Axis>(false)) {}

TkyxPlotSyncManager::_tPlotSyncDomainState::~_tPlotSyncDomainState() { delete PlotAxises; }

TkyxPlotSyncManager::TkyxPlotSyncManager(TComponent* AOwner) : TComponent(AOwner) {}

// Undoes what PlotAdd set up on objects that outlive the manager. Graphs already being destroyed
// are left alone, since their parts may be gone.
TkyxPlotSyncManager::~TkyxPlotSyncManager() {
  for (auto& [plot, state] : FSyncStates)
    if (!IsGraphGoing(plot)) Subscribe(plot, false);
  for (auto& [action, state] : FSyncStatesByAction) {
    // The handlers are taken off only while OnExecute is still the manager's own, so a handler
    // assigned by someone else later survives.
    if (action->OnExecute == TNotifyEvent::Of(this, &TkyxPlotSyncManager::ToggleActionExecute)) {
      action->OnExecute = nullptr;
      action->OnUpdate = nullptr;
    }
  }
  // This map holds plain pointers to states that FSyncStates owns, so it is emptied before them.
  FSyncStatesByAction.clear();
  FSync_Domains.clear();
  FSyncStates.clear();
}

// Gives one manager per owner: the fixed component name serves as the lookup key, so a second call
// with the same owner returns the first manager. The owner must not be null.
TkyxPlotSyncManager* TkyxPlotSyncManager::Force(TComponent* AOwner) {
  PlotSyncAssert(AOwner != nullptr, __LINE__);
  if (auto* existing = dynamic_cast<TkyxPlotSyncManager*>(AOwner->FindComponent(CPlotSyncManagerName)))
    return existing;
  auto* manager = Create<TkyxPlotSyncManager>(AOwner);
  manager->SetName(CPlotSyncManagerName);
  return manager;
}

// Builds the text by which axes count as partners: the domain id if there is one, else the
// caption, plus the units name if set. Id "time" with unit "s" gives "{#d}:time&&{#u}:s", and
// caption "Depth" alone gives "{!!c}:Depth". The different prefixes keep an id from matching a
// caption of the same wording, and axes with different units do not match.
std::string TkyxPlotSyncManager::AxisDomainKey(TkyxGraphLayer_Axis* AAxis) {
  std::string key;
  if (!AAxis->DomainIdGet().empty()) {
    key = "{#d}:" + AAxis->DomainIdGet();
  } else {
    TkyxGraphLayer_AxisText_Base* text = AAxis->AxisTextGet();
    key = "{!!c}:" + (text != nullptr ? text->CaptionGet() : std::string());
  }
  TkyxGraphLayer_ScaleText_Base* scale = AAxis->ScaleTextGet();
  if (scale != nullptr && !scale->UnitsNameGet().empty()) key += "&&{#u}:" + scale->UnitsNameGet();
  return key;
}

TkyxPlotSyncManager::_tPlotSyncState* TkyxPlotSyncManager::StateGet(const TkyxGraph* APlot) const {
  // The map's key type is a non-const pointer; the cast serves the lookup only, and the graph is
  // not changed.
  auto found = FSyncStates.find(const_cast<TkyxGraph*>(APlot));
  return found != FSyncStates.end() ? found->second.get() : nullptr;
}

bool TkyxPlotSyncManager::StateEnabled(const TkyxGraph* APlot) const {
  return APlot != nullptr && _tPlotSyncState::Enabled(StateGet(APlot)) && !IsGraphGoing(APlot);
}

// Returns the manager's own list, not a copy, or null for a key that no axis has had. The list
// changes as axes move between domains.
const TkyxObjectListT<TkyxGraphLayer_Axis>* TkyxPlotSyncManager::DomainAxesGet(const std::string& ADomainKey) const {
  auto found = FSync_Domains.find(ADomainKey);
  return found != FSync_Domains.end() ? found->second->PlotAxises : nullptr;
}

// Takes a graph into synchronisation, with an optional action that switches it on and off. A graph
// already known is left as it is, and the action passed with the second call is ignored. An action
// may serve only one graph.
void TkyxPlotSyncManager::PlotAdd(TkyxGraph* APlot, TAction* AAction_Toggle) {
  PlotSyncAssert(APlot != nullptr, __LINE__);
  if (StateGet(APlot) != nullptr) return;
  APlot->FreeNotification(this);
  auto state = std::make_unique<_tPlotSyncState>();
  state->Plot = APlot;
  state->Action = AAction_Toggle;
  // Kept because the state itself moves into FSyncStates below, while the action map goes on
  // pointing to it.
  _tPlotSyncState* stateRef = state.get();
  try {
    if (AAction_Toggle != nullptr) {
      PlotSyncAssert(FSyncStatesByAction.count(AAction_Toggle) == 0, __LINE__);
      FSyncStatesByAction[AAction_Toggle] = stateRef;
    }
    FSyncStates.emplace(APlot, std::move(state));
  } catch (...) {
    if (AAction_Toggle != nullptr) {
      auto found = FSyncStatesByAction.find(AAction_Toggle);
      // Compares the state as well: when the assertion failed because the action already serves
      // another graph, that graph's entry must stay.
      if (found != FSyncStatesByAction.end() && found->second == stateRef) FSyncStatesByAction.erase(found);
    }
    throw;
  }
  // Done once the state is stored, since AxisDomainChanged ignores graphs that have none. The axes
  // are then filed by their present keys, so they have partners without waiting for a change.
  Subscribe(APlot, true);
  for (TkyxGraphLayer_Axis* axis : AxesOf(APlot)) AxisDomainUpdate(axis);
  if (AAction_Toggle != nullptr) {
    AAction_Toggle->FreeNotification(this);
    AAction_Toggle->OnExecute = TNotifyEvent::Of(this, &TkyxPlotSyncManager::ToggleActionExecute);
    AAction_Toggle->OnUpdate = TNotifyEvent::Of(this, &TkyxPlotSyncManager::ToggleActionUpdate);
  }
}

// Adds or removes the notifications by the same walk, so both cover the same objects. It sees the
// axes that exist at the time of the call, and parts that are null are skipped.
void TkyxPlotSyncManager::Subscribe(TkyxGraph* APlot, bool ASubscribe) {
  auto subscribe = [this, ASubscribe](TObject* AObject, TkyxPropertyChangeNotifyEvent AHandler) {
    if (AObject == nullptr) return;
    if (ASubscribe)
      PropertyChangeNotificationAddTo(AObject, AHandler);
    else
      PropertyChangeNotificationRemoveFrom(AObject, this);
  };
  subscribe(APlot->CrossLines(), TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPlotSyncManager::CrossLinesChanged));
  subscribe(APlot->Selection(), TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPlotSyncManager::SelectionChanged));
  // One handler serves the axis, its caption and its scale text, because each of them supplies a
  // piece of the domain key.
  const auto domainChanged = TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPlotSyncManager::AxisDomainChanged);
  for (TkyxGraphLayer_Axis* axis : AxesOf(APlot)) {
    subscribe(axis->AxisLineGet(), TkyxPropertyChangeNotifyEvent::Of(this, &TkyxPlotSyncManager::AxisRangeChanged));
    subscribe(axis, domainChanged);
    subscribe(axis->AxisTextGet(), domainChanged);
    subscribe(axis->ScaleTextGet(), domainChanged);
  }
}

// Keeps the rule that an axis stands in one domain list at most, and there once. If a caption
// changes from "Depth" to "Time", the axis leaves the list of the first key and joins that of the
// second, which is made if needed. A list left empty stays in the map.
void TkyxPlotSyncManager::AxisDomainUpdate(TkyxGraphLayer_Axis* AAxis) {
  const std::string key = AxisDomainKey(AAxis);
  for (auto& [domainKey, domain] : FSync_Domains)
    if (domainKey != key) domain->PlotAxises->Remove(AAxis);
  std::unique_ptr<_tPlotSyncDomainState>& domain = FSync_Domains[key];
  if (domain == nullptr) domain = std::make_unique<_tPlotSyncDomainState>(key);
  if (!domain->PlotAxises->Contains(AAxis)) domain->PlotAxises->Add(AAxis);
}

// Only flips the flag. Nothing is copied at this moment; a graph switched on again follows from
// the next change on.
void TkyxPlotSyncManager::ToggleActionExecute(TObject* Sender) {
  auto found = FSyncStatesByAction.find(dynamic_cast<TAction*>(Sender));
  if (found != FSyncStatesByAction.end()) found->second->Disabled = !found->second->Disabled;
}

void TkyxPlotSyncManager::ToggleActionUpdate(TObject* Sender) {
  auto* action = dynamic_cast<TAction*>(Sender);
  if (action == nullptr) return;
  try {
    auto found = FSyncStatesByAction.find(action);
    const bool registered = found != FSyncStatesByAction.end();
    // An action whose graph is gone no longer has an entry, so it is shown unchecked and greyed
    // out.
    action->SetChecked(registered && _tPlotSyncState::Enabled(found->second));
    action->SetEnabled(registered);
  } catch (...) {
    action->SetChecked(false);
    action->SetEnabled(false);
    throw;
  }
}

// Forgets a graph or an action that is going away, so that no map keeps a dangling pointer. Other
// operations than removal are of no interest.
void TkyxPlotSyncManager::Notification(TComponent* AComponent, TOperation AOperation) {
  TComponent::Notification(AComponent, AOperation);
  if (AOperation != opRemove) return;
  // A component being freed is heard from its base destructor, when it no
  // longer is a graph or an action: it is found by its address alone.
  for (auto it = FSyncStates.begin(); it != FSyncStates.end(); ++it) {
    if (static_cast<TComponent*>(it->first) != AComponent) continue;
    // The action's entry points to the state erased below, so it must go first.
    if (it->second->Action != nullptr) FSyncStatesByAction.erase(it->second->Action);
    // The axes of the graph leave the domain lists as they are freed.
    FSyncStates.erase(it);
    return;
  }
  for (auto it = FSyncStatesByAction.begin(); it != FSyncStatesByAction.end(); ++it) {
    if (static_cast<TComponent*>(it->first) != AComponent) continue;
    // An action that only leaves its owner is still whole: it lets go of
    // the handlers.
    if (auto* action = dynamic_cast<TAction*>(AComponent);
        action != nullptr && action->OnExecute == TNotifyEvent::Of(this, &TkyxPlotSyncManager::ToggleActionExecute)) {
      action->OnUpdate = nullptr;
      action->OnExecute = nullptr;
    }
    // The graph stays synchronised without its action. Clearing the pointer keeps a later removal
    // of the graph from looking up an action that no longer exists.
    it->second->Action = nullptr;
    FSyncStatesByAction.erase(it);
    return;
  }
}

// True as soon as one data line has a data owner. SelectionChanged uses it for the source and for
// each target, and relies on a true result to mean that the data layers exist.
bool TkyxPlotSyncManager::OwnedDataLineExists(TkyxGraph* APlot) {
  TkyxGraphLayer_DataLayers* layers = APlot->DataLayersExisting();
  if (layers == nullptr) return false;
  for (int32_t i = 0; i < layers->Count(); ++i) {
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(layers->ItemGet(i)->DataLayerExisting());
    if (line != nullptr && line->DataOwnerGet() != nullptr) return true;
  }
  return false;
}

// Moves the cross lines of partner graphs to the same data value, not to the same pixel. A change
// of CoordX goes out through the horizontal axes, one of CoordY through the vertical ones.
void TkyxPlotSyncManager::CrossLinesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                            const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  if (FSync_Initiator != nullptr) return;
  const bool changedX = TkyxPersistent::PropertyChangeNameCheck("CoordX", APropertyName);
  const bool changedY = TkyxPersistent::PropertyChangeNameCheck("CoordY", APropertyName);
  if (!changedX && !changedY) return;
  auto* lines = dynamic_cast<TkyxGraphLayer_CrossLines*>(AInitiator);
  TkyxGraph* plot = ElementGraphGet(lines);
  // A null graph also covers the case that the initiator was no cross lines object, so the lines
  // may be used once this test has passed the graph.
  if (plot == nullptr || !StateEnabled(plot) || !lines->Visible()) return;

  TPropagation propagation(*this, lines, plot);
  propagation.Run([&] {
    for (TkyxGraphLayer_Axis* axisA : AxesOf(plot)) {
      if (!axisA->Visible()) continue;
      auto domain = FSync_Domains.find(AxisDomainKey(axisA));
      if (domain == FSync_Domains.end()) continue;
      TkyxObjectListT<TkyxGraphLayer_Axis>* axes = domain->second->PlotAxises;
      // With a single axis in the domain there is nobody to tell.
      if (axes->Count() <= 1) continue;
      const TkyxGraphAxisPosition positionA = axisA->PositionGet();
      if (!(changedX && IsHorizontal(positionA)) && !(changedY && !IsHorizontal(positionA))) continue;
      const int32_t indexA = axes->IndexOf(axisA);
      for (int32_t i = 0; i < axes->Count(); ++i) {
        if (i == indexA) continue;
        TkyxGraphLayer_Axis* axisB = axes->ItemGet(i);
        TkyxGraph* target = ElementGraphGet(axisB);
        // The initiating graph's own lines are where the user put them.
        if (target == nullptr || target == plot || !axisB->Visible()) continue;
        // Both sides must be switched on: the initiating graph was tested above, the target is
        // tested here.
        _tPlotSyncState* targetState = StateGet(target);
        if (targetState == nullptr || targetState->Disabled || IsGraphGoing(target)) continue;
        TkyxGraphLayer_CrossLines* targetLines = target->CrossLines();
        if (targetLines == nullptr) continue;
        propagation.Touch(target);
        propagation.TouchElement(targetLines);
        TkyxGraphLayer_AxisLine_Base* lineA = axisA->AxisLineGet();
        // Goes from pixel to data value on one axis and back to a pixel on the other. If both show
        // 0 to 100 linearly from pixel 0, one over 200 pixels and the other over 400, then pixel
        // 50 means value 25 and becomes pixel 100.
        const TkyxMeasuredData value = lineA->CoordToData(lines->Coord_Get(positionA));
        const double pixel = axisB->AxisLineGet()->DataToCoord(value);
        targetLines->Coord_Set(axisB->PositionGet(), pixel);
        target->Update();
      }
    }
  });
}

// Copies a changed axis range to the other visible axes of the same domain. Unlike the cross
// lines, other axes of the initiating graph follow too; only the changed line itself is left out.
void TkyxPlotSyncManager::AxisRangeChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                           const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  if (FSync_Initiator != nullptr) return;
  if (!TkyxPersistent::PropertyChangeNameCheck("Range_From", APropertyName) &&
      !TkyxPersistent::PropertyChangeNameCheck("Range_To", APropertyName))
    return;
  auto* line = dynamic_cast<TkyxGraphLayer_AxisLine_Base*>(AInitiator);
  auto* axis = line != nullptr ? dynamic_cast<TkyxGraphLayer_Axis*>(line->AxisGet()) : nullptr;
  TkyxGraph* plot = ElementGraphGet(axis);
  if (plot == nullptr || !StateEnabled(plot) || !axis->Visible()) return;
  auto domain = FSync_Domains.find(AxisDomainKey(axis));
  if (domain == FSync_Domains.end()) return;
  TkyxObjectListT<TkyxGraphLayer_Axis>* axes = domain->second->PlotAxises;
  // An axis not filed under its present key does not pass its range on.
  if (axes->IndexOf(axis) < 0) return;

  TPropagation propagation(*this, line, plot);
  propagation.Run([&] {
    for (int32_t i = 0; i < axes->Count(); ++i) {
      TkyxGraphLayer_Axis* other = axes->ItemGet(i);
      TkyxGraphLayer_AxisLine_Base* otherLine = other->AxisLineGet();
      if (otherLine == line || otherLine == nullptr || !other->Visible()) continue;
      TkyxGraph* target = ElementGraphGet(other);
      if (target == nullptr || !StateEnabled(target)) continue;
      propagation.Touch(target);
      // The complete range is copied whichever end changed, so partners that had drifted apart
      // agree again afterwards.
      otherLine->RangeSet(line->Range_FromGet(), line->Range_ToGet(), 0);
      target->Update();
    }
  });
}

// Carries a selection to the other graphs by data owner: their lines are selected exactly when
// their owner also has a selected line here. Axis domains play no part, and neither does the
// Disabled flag of the graphs.
void TkyxPlotSyncManager::SelectionChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                           const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  if (FSync_Initiator != nullptr || APropertyName != "Element") return;
  auto* selection = dynamic_cast<TkyxGraphSelection*>(AInitiator);
  TkyxGraph* plot = ElementGraphGet(selection);
  if (plot == nullptr || IsGraphGoing(plot) || !OwnedDataLineExists(plot)) return;

  // Collects each owner once. It stays empty when nothing with an owner is selected, and the loop
  // below then deselects the owned lines of the other graphs.
  std::vector<TObject*> owners;
  for (TkyxGraphSelectableElement* element : selection->Elements()) {
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(element);
    if (line == nullptr || line->DataOwnerGet() == nullptr) continue;
    if (std::find(owners.begin(), owners.end(), line->DataOwnerGet()) == owners.end())
      owners.push_back(line->DataOwnerGet());
  }

  // Without an initiating graph, Touch does not update it before the first target.
  TPropagation propagation(*this, selection, nullptr);
  propagation.Run([&] {
    for (auto& [target, state] : FSyncStates) {
      if (target == plot || IsGraphGoing(target) || !OwnedDataLineExists(target)) continue;
      propagation.Touch(target);
      propagation.TouchElement(target->Selection());
      TkyxGraphLayer_DataLayers* layers = target->DataLayersExisting();
      for (int32_t i = 0; i < layers->Count(); ++i) {
        auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(layers->ItemGet(i)->DataLayerExisting());
        // Lines without a data owner have no counterpart elsewhere and keep their selection.
        if (line == nullptr || line->DataOwnerGet() == nullptr) continue;
        line->SelectedSet(std::find(owners.begin(), owners.end(), line->DataOwnerGet()) != owners.end());
      }
    }
  });
}

// Files an axis anew when a part of its domain key changes. The three branches lead from the
// changed object back to its axis: directly for the id, from the caption text, and through the
// axis line for the units name. Any other property leaves the axis null and ends the call.
void TkyxPlotSyncManager::AxisDomainChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                            const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  TkyxGraphLayer_Axis* axis = nullptr;
  if (auto* changedAxis = dynamic_cast<TkyxGraphLayer_Axis*>(AInitiator)) {
    if (TkyxPersistent::PropertyChangeNameCheck("DomainId", APropertyName)) axis = changedAxis;
  } else if (auto* text = dynamic_cast<TkyxGraphLayer_AxisText_Base*>(AInitiator)) {
    if (TkyxPersistent::PropertyChangeNameCheck("Caption", APropertyName))
      axis = dynamic_cast<TkyxGraphLayer_Axis*>(text->AxisGet());
  } else if (auto* scale = dynamic_cast<TkyxGraphLayer_ScaleText_Base*>(AInitiator)) {
    if (TkyxPersistent::PropertyChangeNameCheck("UnitsName", APropertyName)) {
      TkyxGraphLayer_AxisLine_Base* line = scale->AxisLineGet();
      axis = line != nullptr ? dynamic_cast<TkyxGraphLayer_Axis*>(line->AxisGet()) : nullptr;
    }
  }
  if (axis == nullptr || axis->InDestroy()) return;
  // An axis of a graph that is going would not stay listed.
  TkyxGraph* plot = ElementGraphGet(axis);
  if (plot == nullptr || StateGet(plot) == nullptr || IsGraphGoing(plot)) return;
  AxisDomainUpdate(axis);
}

// --- TkyxGraphPropertySynchonizer ----------------------------------------------------------

KYX_ENUM_TYPEINFO(TkyxPropertySynchonizeDirection, "psdDirect", "psdReverse")

KYX_IMPLEMENT_CLASS(TkyxGraphPropertySynchonizer) {
  using T = TkyxGraphPropertySynchonizer;
  b.Prop("Instance1", &T::Instance1Get, &T::Instance1Set).NoDefault();
  b.Prop("Instance2", &T::Instance2Get, &T::Instance2Set).NoDefault();
  b.Prop("PropertyName", &T::PropertyNameGet, &T::PropertyNameSet).NoDefault();
}

// The timer stays off until a copy has to wait. It acts as a one-shot, since SynchronizeExecute
// switches it off again.
TkyxGraphPropertySynchonizer::TkyxGraphPropertySynchonizer() {
  FSynchronizeTimer = new TTimer(nullptr);
  FSynchronizeTimer->SetEnabled(false);
  FSynchronizeTimer->SetInterval(CSynchronizeGap__ms);
  FSynchronizeTimer->SetOnTimer(TNotifyEvent::Of(this, &TkyxGraphPropertySynchonizer::SynchronizeTimerTick));
}

TkyxGraphPropertySynchonizer::TkyxGraphPropertySynchonizer(TkyxGraphElement* AInstance1,
                                                           TkyxGraphElement* AInstance2,
                                                           const std::string& APropertyName,
                                                           TkyxGraphPropertySynchonizer_OnSynchronize AOnSynchronize)
    : TkyxGraphPropertySynchonizer() {
  // The lock keeps the setters from copying while the pair is incomplete or the handler is not yet
  // set. One copy from the first to the second instance follows after the unlock.
  LockBegin();
  try {
    Instance1Set(AInstance1);
    Instance2Set(AInstance2);
    PropertyNameSet(APropertyName);
    OnSynchronizeSet(AOnSynchronize);
  } catch (...) {
    LockEnd();
    InstanceSet(FInstance1, nullptr);
    InstanceSet(FInstance2, nullptr);
    delete FSynchronizeTimer;
    throw;
  }
  LockEnd();
  Synchronize(FInstance1, FInstance2);
}

// The timer is stopped first, so no tick arrives during the teardown, but freed last, because
// InstanceSet still uses it.
TkyxGraphPropertySynchonizer::~TkyxGraphPropertySynchonizer() {
  FSynchronizeTimer->SetEnabled(false);
  LockBegin();
  InstanceSet(FInstance1, nullptr);
  InstanceSet(FInstance2, nullptr);
  delete FSynchronizeTimer;
  FSynchronizeTimer = nullptr;
}

void TkyxGraphPropertySynchonizer::Instance1Set(TkyxGraphElement* AValue) { InstanceSet(FInstance1, AValue); }

void TkyxGraphPropertySynchonizer::Instance2Set(TkyxGraphElement* AValue) { InstanceSet(FInstance2, AValue); }

void TkyxGraphPropertySynchonizer::InstanceUnwatch(TkyxGraphElement* AInstance) {
  // The other field may still hold the same element: keep its subscriptions.
  if (AInstance == nullptr || AInstance == FInstance1 || AInstance == FInstance2) return;
  PropertyChangeNotificationRemoveFrom(AInstance, this);
  FreeNotificationRemoveFrom(AInstance, this);
}

// Puts an element into one of the two fields, moves the subscriptions with it and starts a copy
// from the first to the second instance.
void TkyxGraphPropertySynchonizer::InstanceSet(TkyxGraphElement*& AField, TkyxGraphElement* AValue) {
  if (AField == AValue) return;
  TkyxGraphElement* old = AField;
  // Cleared before InstanceUnwatch, which compares with both fields. If both held the same
  // element, it now finds it in the other field only and keeps the subscriptions; otherwise it
  // removes them.
  AField = nullptr;
  InstanceUnwatch(old);
  // Drops a copy still waiting for the old pair.
  if (FSynchronizeTimer != nullptr) FSynchronizeTimer->SetEnabled(false);
  AField = AValue;
  if (AValue != nullptr) {
    FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TkyxGraphPropertySynchonizer::InstanceFreed));
    PropertyChangeNotificationAddTo(
        AValue, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphPropertySynchonizer::InstanceChanged));
  }
  Synchronize(FInstance1, FInstance2);
}

void TkyxGraphPropertySynchonizer::PropertyNameSet(const std::string& AValue) {
  if (AValue == FPropertyName) return;
  FPropertyName = AValue;
  Synchronize(FInstance1, FInstance2);
}

void TkyxGraphPropertySynchonizer::OnSynchronizeSet(const TkyxGraphPropertySynchonizer_OnSynchronize& AValue) {
  if (AValue == FOnSynchronize) return;
  FOnSynchronize = AValue;
  Synchronize(FInstance1, FInstance2);
}

// Tests both fields, since the same element may stand in each. Subscriptions go when the second
// field lets go of it.
void TkyxGraphPropertySynchonizer::InstanceFreed(TObject* Sender) {
  if (Sender == FInstance1) InstanceSet(FInstance1, nullptr);
  if (Sender == FInstance2) InstanceSet(FInstance2, nullptr);
}

void TkyxGraphPropertySynchonizer::InstanceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                   const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // Locked means a copy is running or the object is being set up or torn down. A change the copy
  // makes in the destination therefore does not start a copy back.
  if (IsLocked() || FPropertyName.empty()) return;
  if (AInitiator == nullptr || (AInitiator != FInstance1 && AInitiator != FInstance2)) return;
  // The name "*" stands for a change of unnamed extent, so it counts as a change of the watched
  // property.
  if (APropertyName != "*" && APropertyName != FPropertyName) return;
  auto* changed = static_cast<TkyxGraphElement*>(AInitiator);
  // The element that changed is the source, whichever field holds it.
  Synchronize(changed, changed == FInstance1 ? FInstance2 : FInstance1);
}

// Copies at once if the last copy is more than 40 ms old, else leaves it to the timer. With a copy
// at 0 ms, a change at 10 ms starts the timer, which is due at about 50 ms; a change at 30 ms adds
// no second one. The delayed copy reads the value then current, so the last change is not lost.
void TkyxGraphPropertySynchonizer::Synchronize(TkyxGraphElement* ASource, TkyxGraphElement* ADest) {
  if (IsLocked() || ASource == nullptr || ADest == nullptr || FPropertyName.empty()) return;
  // Set even when a copy is already waiting, so the element changed last decides which way the
  // delayed copy goes.
  FSynchronizeDirection = ASource != FInstance1 ? psdReverse : psdDirect;
  if (TkyxHighResolutionTimeProvider::GetCurrentTime() - FSynchronizeTime > CSynchronizeGap__days) {
    FSynchronizeTimer->SetEnabled(false);
    SynchronizeExecute();
  } else if (!FSynchronizeTimer->Enabled()) {
    FSynchronizeTimer->SetEnabled(true);
  }
}

void TkyxGraphPropertySynchonizer::SynchronizeTimerTick(TObject* Sender) {
  (void)Sender;
  SynchronizeExecute();
}

// Does the copy, called directly or by the timer. It looks up the instances anew from the
// direction, since time may have passed since the request.
void TkyxGraphPropertySynchonizer::SynchronizeExecute() {
  FSynchronizeTimer->SetEnabled(false);
  LockBegin();
  try {
    TkyxGraphElement* source = FSynchronizeDirection == psdDirect ? FInstance1 : FInstance2;
    TkyxGraphElement* dest = FSynchronizeDirection == psdDirect ? FInstance2 : FInstance1;
    if (source != nullptr && dest != nullptr) {
      // The property is looked up separately in each class, because the two elements need not be
      // of the same class; they only share the property name.
      const TPropInfo* sourceInfo = TkyxPersistent::PropInfoGet(source->ClassType(), FPropertyName, true);
      Variant value = GetPropValue(source, sourceInfo, true);
      bool handled = false;
      if (FOnSynchronize) FOnSynchronize(this, source, dest, value, handled);
      // The handler can take over the transfer by setting handled; otherwise the value is written
      // as usual.
      if (!handled) SetPropValue(dest, TkyxPersistent::PropInfoGet(dest->ClassType(), FPropertyName, true), value);
      TkyxGraph* sourcePlot = ElementGraphGet(source);
      TkyxGraph* destPlot = ElementGraphGet(dest);
      // The destination is updated at once only if its last painting lags behind the source's by
      // more than 40 ms. A lag of 100 ms does so, one of 20 ms does not.
      if (sourcePlot != nullptr && destPlot != nullptr && destPlot->Visible() &&
          sourcePlot->PaintLastTime() - destPlot->PaintLastTime() > CSynchronizeGap__days)
        destPlot->Update();
    }
  } catch (...) {
    LockEnd();
    // A failed copy counts for the gap as well, so a property that cannot be copied is not tried
    // again on each quick change.
    FSynchronizeTime = TkyxHighResolutionTimeProvider::GetCurrentTime();
    throw;
  }
  LockEnd();
  FSynchronizeTime = TkyxHighResolutionTimeProvider::GetCurrentTime();
}

// --- TkyxGraphPropertySynchonizers ---------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphPropertySynchonizers) { (void)b; }

// The list owns its synchronisers: removing one or freeing the list ends its synchronisation.
TkyxGraphPropertySynchonizers::TkyxGraphPropertySynchonizers() : TObjectList(true) {}

// The new synchroniser copies from the first to the second instance while it is being created, so
// the two already agree, unless something is missing or the copy is waiting. The returned pointer
// stays the list's property.
TkyxGraphPropertySynchonizer* TkyxGraphPropertySynchonizers::Add(
    TkyxGraphElement* AInstance1, TkyxGraphElement* AInstance2, const std::string& APropertyName,
    TkyxGraphPropertySynchonizer_OnSynchronize AOnSynchronize) {
  auto* synchronizer =
      Create<TkyxGraphPropertySynchonizer>(AInstance1, AInstance2, APropertyName, AOnSynchronize);
  TObjectList::Add(synchronizer);
  return synchronizer;
}

TkyxGraphPropertySynchonizer* TkyxGraphPropertySynchonizers::ItemGet(int32_t AIndex) const {
  // The cast is unchecked and holds as long as the list contains nothing but synchronisers, as Add
  // puts in.
  return static_cast<TkyxGraphPropertySynchonizer*>(Items(AIndex));
}

// --- Registration --------------------------------------------------------------------------

namespace {

// Registers the classes so that they can be found by name.
void PlotSyncManager_Initialize() {
  RegisterClass(TkyxPlotSyncManager::StaticClass());
  RegisterClass(TkyxGraphPropertySynchonizer::StaticClass());
}

}  // namespace

void kyxPlotSyncManager_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CPlotSyncUnit))
    units->UnitRegister(CPlotSyncUnit, &PlotSyncManager_Initialize, nullptr, 2, false);
}

}  // namespace kyx
