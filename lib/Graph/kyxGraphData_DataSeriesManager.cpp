/*
 * Keeps curves of graphs in step with data slots. LinkAdd finds or makes the line layer for a
 * caption and ties its series source to a slot through a link; UpdateAll then asks the links to
 * hand over outdated values and repaints the graphs concerned at a limited rate. A link passes
 * vectors on only while one of its layers is displayable; it watches the hidden ones and catches
 * up when they are shown. Changes are bracketed by BeginUpdate and EndUpdate on graph and source,
 * and the brackets are closed on failure too. Binding templates hold a plot and a transform for
 * the manager.
 */
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"

#include <algorithm>
#include <exception>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeries.h"
#include "lib/Graph/kyxGraphData_Transform.h"
#include "lib/Graph/kyxGraphElement.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/RTL/kyxHighResolutionTimeProvider.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

#define KYX_MANAGER_ASSERT(cond)                                                                  \
  do {                                                                                            \
    if (!(cond)) ::kyx::AssertFailed(nullptr, CkyxGraphData_DataSeriesManager_Module, __LINE__); \
  } while (0)

// The gap kept after every immediate repaint, and the interval of the 0 Hz
// setting, in days.
constexpr double CRepaintGapMin__days = 5.0 / static_cast<double>(MSecsPerDay);
constexpr double CRepaintIntervalOfZero__days = 10.0 / static_cast<double>(MSecsPerDay);

// The graph that owns a data-series source (EInvalidCast for any other owner).
TkyxGraph* ManagerGraphOf(TkyxGraphDataSource_DataSeries* ASource) {
  auto* graph = dynamic_cast<TkyxGraph*>(ASource->Owner());
  if (graph == nullptr) GraphElementInvalidCastRaise();
  return graph;
}

// Opens AGraph's bracket once: the first time it joins AGraphs.
void ManagerGraphBracketOpen(std::vector<TkyxGraph*>& AGraphs, TkyxGraph* AGraph) {
  // Several links may draw into one graph. One entry per graph means one BeginUpdate, which
  // matches the one EndUpdate per entry in ManagerGraphBracketsClose.
  if (std::find(AGraphs.begin(), AGraphs.end(), AGraph) != AGraphs.end()) return;
  AGraphs.push_back(AGraph);
  AGraph->BeginUpdate();
}

// Closes the bracket of every graph in AGraphs and, with ARepaint, paints
// its invalid area at once. Every graph is closed whatever fails; the first
// failure is kept in AFailure unless it holds one already, so that the
// caller passes on the exception that came first.
void ManagerGraphBracketsClose(const std::vector<TkyxGraph*>& AGraphs, bool ARepaint, std::exception_ptr& AFailure) {
  for (TkyxGraph* graph : AGraphs) {
    try {
      // The bracket is closed before the paint. If closing fails, only this graph's paint is
      // skipped and the loop goes on with the next graph.
      graph->EndUpdate();
      if (ARepaint) graph->Update();
    } catch (...) {
      if (!AFailure) AFailure = std::current_exception();
    }
  }
}

// The data-layers items of AGraph whose source is ASource, in index order.
std::vector<TkyxGraphLayer_DataLayersItem*> ManagerItemsOfSource(TkyxGraph* AGraph,
                                                                 const TkyxGraphDataSource* ASource) {
  // The result is an array of its own, so a caller can loop over it without depending on the live
  // layers list.
  TkyxGraphLayer_DataLayers* layers = AGraph->DataLayers();
  return TkyxGraphLayer_DataLayersItemFilter::ToArray(
      [ASource](TkyxGraphLayer_DataLayersItem* const& AItem, TkyxGraphLayer_DataLayersItem*& ATarget) {
        if (AItem->DataSourceExisting() != ASource) return false;
        ATarget = AItem;
        return true;
      },
      [layers](int32_t AIndex) { return layers->ItemGet(AIndex); }, layers->Count());
}

}  // namespace

// --- The link ------------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeries_Link) {
  using C = TkyxGraphDataSource_DataSeries_Link;
  b.Prop("DataSource", &C::DataSourceGet, &C::DataSourceSet).NoDefault();
}

TkyxGraphDataSource_DataSeries_Link::TkyxGraphDataSource_DataSeries_Link(TComponent* AOwner) : TComponent(AOwner) {}

TkyxGraphDataSource_DataSeries_Link::~TkyxGraphDataSource_DataSeries_Link() {
  // The handlers on hidden layers and on the transform would otherwise call
  // into a freed link when the layer is shown or the transform changes.
  LayersUnwatch();
  // Needs FTransform still set to find the handlers it removes, so the field is cleared only
  // afterwards.
  TransformUnwatch();
  FTransform = nullptr;
  if (FDataSource != nullptr) FreeNotificationRemoveFrom(FDataSource, this);
  FDataSource = nullptr;
  // The link owns these two slot objects. The source and the transform are not owned; it only
  // gives up its notifications on them.
  delete FDataSlotLink;
  FDataSlotLink = nullptr;
  delete FDataSlotTransformed;
  FDataSlotTransformed = nullptr;
}

// Takes the notification off the old source before adding it to the new one, so setting the same
// source again still leaves one registration.
void TkyxGraphDataSource_DataSeries_Link::DataSourceSet(TkyxGraphDataSource_DataSeries* AValue) {
  if (FDataSource != nullptr) FreeNotificationRemoveFrom(FDataSource, this);
  FDataSource = AValue;
  if (FDataSource != nullptr)
    FreeNotificationAddTo(FDataSource, TNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_Link::DataSourceFreed));
  // A new source has received nothing yet. With no last slot, the next CheckUpdateFrom hands over
  // a given slot's values whatever its time stamp says.
  FSlotLast = nullptr;
}

// Only stores the vector; it reaches the source with the next handover.
void TkyxGraphDataSource_DataSeries_Link::Data_ArgSet(const IRef<IkyxVectorOfDouble>& AValue) { FData_Arg = AValue; }

// Creates the slot link on first use. CheckUpdate and Invalidate test the field instead of calling
// this, so a link without a slot does not get one just by being checked.
TkyxGraphDataSource_DataSeries_Link::TSlotLink* TkyxGraphDataSource_DataSeries_Link::DataSlotLinkGet() {
  if (FDataSlotLink == nullptr) FDataSlotLink = new TSlotLink();
  return FDataSlotLink;
}

void TkyxGraphDataSource_DataSeries_Link::TransformSet(TkyxGraphDataSource_DataSeries_Transform* AValue) {
  // Without this return, setting the same transform again would invalidate the link and cause a
  // needless handover.
  if (AValue == FTransform) return;
  TransformUnwatch();
  FTransform = AValue;
  if (FTransform != nullptr) {
    FreeNotificationAddTo(FTransform, TNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_Link::TransformFreed));
    PropertyChangeNotificationAddTo(
        FTransform, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_Link::TransformChanged));
  }
  // What the source shows was computed with the previous transform, so it has to be handed over
  // again even though the slot's data did not change. This also holds when the transform is set to
  // null.
  Invalidate();
}

// Leaves FTransform itself as it is: both callers overwrite the field right after.
void TkyxGraphDataSource_DataSeries_Link::TransformUnwatch() {
  if (FTransform == nullptr) return;
  PropertyChangeNotificationRemoveFrom(FTransform, this);
  FreeNotificationRemoveFrom(FTransform, this);
}

void TkyxGraphDataSource_DataSeries_Link::TransformFreed(TObject* ASender) {
  if (ASender == FTransform) FTransform = nullptr;
}

// The property name is not looked at: whatever changes in the transform may change the resulting
// values.
void TkyxGraphDataSource_DataSeries_Link::TransformChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                           const std::string& APropertyName) {
  Invalidate();
}

// The link survives its source. Without one, DataLineVisibleCheck returns false, so both update
// checks do nothing until DataSourceSet supplies another.
void TkyxGraphDataSource_DataSeries_Link::DataSourceFreed(TObject* ASender) {
  if (ASender != FDataSource) return;
  FDataSource = nullptr;
  FSlotLast = nullptr;
}

// Apply is called with a null transform as well. FDataSlotTransformed goes into each call and
// belongs to this link: Invalidate marks it and the destructor deletes it.
IRef<IkyxVectorOfDouble> TkyxGraphDataSource_DataSeries_Link::ValuesGet(TkyxDataSlotVectorOfDouble* ASlot) {
  return TkyxGraphDataSource_DataSeries_Transform::Apply(FTransform, FData_Arg, ASlot, FDataSlotTransformed);
}

// The one place where vectors reach the source, used by both update checks. It needs a source,
// which DataLineVisibleCheck has established for them.
void TkyxGraphDataSource_DataSeries_Link::Handover(const IRef<IkyxVectorOfDouble>& AX,
                                                    const IRef<IkyxVectorOfDouble>& AY) {
  FDataSource->DataSetup(AX, AY);
}

bool TkyxGraphDataSource_DataSeries_Link::CheckUpdate() {
  // Comes first because it also sets the watch on hidden layers. A hidden curve is not brought up
  // to date here, so its slot link stays outdated and LayerChanged can catch up when the layer is
  // shown.
  if (!DataLineVisibleCheck()) return false;
  if (FDataSlotLink == nullptr || !FDataSlotLink->IsOutdated()) return false;
  // A link whose slot was freed has no target and is never outdated: its
  // curve keeps the vectors it last received (they are counted references,
  // so they outlive the slot).
  TkyxGraphDataSource_DataSeries* source = FDataSource;
  // A local copy, so that EndUpdate goes to the object that got BeginUpdate even if FDataSource is
  // set to something else during the handover.
  source->BeginUpdate();
  try {
    FDataSlotLink->UpToDateForce();
    TkyxDataSlotVectorOfDouble* slot = FDataSlotLink->Target();
    KYX_MANAGER_ASSERT(slot != nullptr);
    Handover(FData_Arg, ValuesGet(slot));
  } catch (...) {
    source->EndUpdate();
    throw;
  }
  source->EndUpdate();
  return true;
}

// The variant for callers that bring the slot themselves: it decides by slot identity and time
// stamp instead of by the slot link. With FTSUpdated at 7, the same slot at stamp 7 returns false
// and at stamp 8 hands over. A null slot empties the curve once; the next null call finds
// FSlotLast null and returns false.
bool TkyxGraphDataSource_DataSeries_Link::CheckUpdateFrom(TkyxDataSlotVectorOfDouble* ASlot) {
  if (!DataLineVisibleCheck()) return false;
  if (ASlot == FSlotLast && (ASlot == nullptr || ASlot->TSUpdated() <= FTSUpdated)) return false;
  TkyxGraphDataSource_DataSeries* source = FDataSource;
  source->BeginUpdate();
  try {
    if (ASlot != nullptr) {
      // Taken before the values are read, so that a change which raises the stamp during the
      // handover is still seen by the next call.
      FTSUpdated = ASlot->TSUpdated();
      Handover(FData_Arg, ValuesGet(ASlot));
    } else {
      FTSUpdated = 0;
      Handover(TkyxVectorOfDouble::Empty(), TkyxVectorOfDouble::Empty());
    }
  } catch (...) {
    source->EndUpdate();
    throw;
  }
  source->EndUpdate();
  // Reached only after a completed handover, so a slot whose first handover failed still counts as
  // new and is tried again.
  FSlotLast = ASlot;
  return true;
}

// Does more than answer: hidden layers of the source are put under watch on the way. That is why
// the loop does not stop at the first displayable layer. One displayable layer is enough for true;
// without a source the answer is false.
bool TkyxGraphDataSource_DataSeries_Link::DataLineVisibleCheck() {
  if (FDataSource == nullptr) return false;
  TkyxGraph* graph = ManagerGraphOf(FDataSource);
  bool result = false;
  for (TkyxGraphLayer_DataLayersItem* item : ManagerItemsOfSource(graph, FDataSource)) {
    TkyxGraphLayer_Data* layer = item->DataLayerGet();
    if (layer == nullptr) continue;
    if (layer->IsDisplayableToUserGet())
      result = true;
    else
      LayerWatch(layer);
  }
  return result;
}

void TkyxGraphDataSource_DataSeries_Link::LayerWatch(TkyxGraphLayer_Data* ALayer) {
  // Every check of a hidden curve comes through here, so a layer already in the list must not be
  // registered a second time.
  if (std::find(FLayersWatched.begin(), FLayersWatched.end(), ALayer) != FLayersWatched.end()) return;
  FLayersWatched.push_back(ALayer);
  FreeNotificationAddTo(ALayer, TNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_Link::LayerFreed));
  PropertyChangeNotificationAddTo(
      ALayer, TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphDataSource_DataSeries_Link::LayerChanged));
}

void TkyxGraphDataSource_DataSeries_Link::LayersUnwatch() {
  std::vector<TkyxGraphLayer_Data*> layers;
  // The member list is emptied before the handlers are removed, so anything called back meanwhile
  // finds no watched layers.
  layers.swap(FLayersWatched);
  for (TkyxGraphLayer_Data* layer : layers) {
    PropertyChangeNotificationRemoveFrom(layer, this);
    FreeNotificationRemoveFrom(layer, this);
  }
}

void TkyxGraphDataSource_DataSeries_Link::LayerFreed(TObject* ASender) {
  // Without this the list would keep a pointer to a freed layer, and LayersUnwatch would use it.
  std::erase(FLayersWatched, ASender);
}

// Catches up a curve that was hidden while its data changed. The watch stays in place after the
// layer is shown, so hiding and showing it again works with the same registration. CheckUpdate
// still returns early when the slot is not outdated.
void TkyxGraphDataSource_DataSeries_Link::LayerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                       const std::string& APropertyName) {
  if (!TkyxPersistent::PropertyChangeNameCheck("IsDisplayableToUser", APropertyName)) return;
  auto* layer = dynamic_cast<TkyxGraphLayer_Data*>(ASender);
  if (layer == nullptr || FDataSource == nullptr || !layer->IsDisplayableToUserGet()) return;
  // The layer may have been given another source since the watch was set; then its showing no
  // longer concerns this link.
  if (layer->DataLayersItem() == nullptr || layer->DataLayersItem()->DataSourceExisting() != FDataSource) return;
  CheckUpdate();
}

// Moves no data: it resets the marks the later checks go by, the slot link for CheckUpdate and
// FTSUpdated for CheckUpdateFrom. A slot link that is no longer valid is left alone.
void TkyxGraphDataSource_DataSeries_Link::Invalidate() {
  if (FDataSlotLink != nullptr && FDataSlotLink->IsValid()) FDataSlotLink->Invalidate();
  if (FDataSlotTransformed != nullptr) FDataSlotTransformed->Invalidate();
  FTSUpdated = FDataSlotLink != nullptr ? FDataSlotLink->TSNotified() : TkyxDataSlotLink::TSNotifiedNone;
}

// --- Binding templates ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeriesManager_BindingTemplate) {
  using C = TkyxGraphDataSource_DataSeriesManager_BindingTemplate;
  b.Prop("Plot", &C::PlotGet, &C::PlotSet).NoDefault();
  b.Prop("Transform", &C::TransformGet, &C::TransformSet).NoDefault();
}

TkyxGraphDataSource_DataSeriesManager_BindingTemplate::~TkyxGraphDataSource_DataSeriesManager_BindingTemplate() {
  // Both links go with the template, so that templates added and removed
  // leave no orphan links on the manager.
  delete FPlotLink;
  delete FTransformLink;
}

TComponent* TkyxGraphDataSource_DataSeriesManager_BindingTemplate::LinkOwnerGet() {
  // Null when the template is in no collection or the collection's owner is not a component. For
  // the manager's own templates the owner is the manager, which the constructor passes to the
  // collection.
  return Collection() != nullptr ? dynamic_cast<TComponent*>(Collection()->Owner()) : nullptr;
}

TkyxGraph* TkyxGraphDataSource_DataSeriesManager_BindingTemplate::PlotGet() const {
  // Reading creates no link: a template whose plot was never set just returns null.
  return TPlotLink::IsValid(FPlotLink) ? FPlotLink->InstanceGet() : nullptr;
}

void TkyxGraphDataSource_DataSeriesManager_BindingTemplate::PlotSet(TkyxGraph* AValue) {
  // The change is not announced here but in PlotLinkChanged, the handler given to the link.
  TPlotLink::Force(FPlotLink, LinkOwnerGet(),
                   TPlotLink::TOnInstanceChanged::Of(
                       this, &TkyxGraphDataSource_DataSeriesManager_BindingTemplate::PlotLinkChanged))
      ->InstanceSet(AValue);
}

void TkyxGraphDataSource_DataSeriesManager_BindingTemplate::PlotLinkChanged(TkyxComponent_LinkT<TkyxGraph>* ALink,
                                                                            TkyxGraph* APrevious) {
  PropertyChanged("Plot");
}

TkyxGraphDataSource_DataSeries_Transform* TkyxGraphDataSource_DataSeriesManager_BindingTemplate::TransformGet() const {
  return TTransformLink::IsValid(FTransformLink) ? FTransformLink->InstanceGet() : nullptr;
}

void TkyxGraphDataSource_DataSeriesManager_BindingTemplate::TransformSet(
    TkyxGraphDataSource_DataSeries_Transform* AValue) {
  // No handler is passed, so unlike Plot a change of the transform is not announced by the
  // template.
  TTransformLink::Force(FTransformLink, LinkOwnerGet())->InstanceSet(AValue);
}

// --- Result records --------------------------------------------------------------------------------

TkyxGraphDataSource_DataSeriesManager::_tLinkAdded TkyxGraphDataSource_DataSeriesManager::_tLinkAdded::Interpolate(
    TkyxLineInterpolation AInterpolation) const {
  // Returns the record by value so that calls can be chained, as in
  // LinkAdd(...).Interpolate(...).Transform(...). The record only points to the link and the item
  // and owns neither.
  KYX_MANAGER_ASSERT(DataLayersItem != nullptr);
  auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(DataLayersItem->DataLayerGet());
  if (line == nullptr) GraphElementInvalidCastRaise();
  line->InterpolationSet(AInterpolation);
  return *this;
}

TkyxGraphDataSource_DataSeriesManager::_tLinkAdded TkyxGraphDataSource_DataSeriesManager::_tLinkAdded::Transform(
    TkyxGraphDataSource_DataSeries_Transform* ATransform) const {
  KYX_MANAGER_ASSERT(Link != nullptr);
  // TransformSet invalidates the link, so values handed over earlier are replaced at the next
  // update check.
  Link->TransformSet(ATransform);
  return *this;
}

// Starts over for another plot: the argument vector and the last added link are dropped, so UseArg
// has to follow ForPlot and not precede it.
TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper
TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper::ForPlot(TkyxGraph* APlot) const {
  return _tLinkAddHelper{Manager, APlot, nullptr, nullptr};
}

// Keeps the plot, so several argument vectors can be used in turn for one plot.
TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper::UseArg(
    const IRef<IkyxVectorOfDouble>& AData_Arg) const {
  return _tLinkAddHelper{Manager, Plot, AData_Arg, nullptr};
}

// Works on a copy and leaves this helper as it was, so calls can be chained and one prepared
// helper can serve several curves. Plot and argument vector must be set by now, because LinkAdd
// uses the plot and asserts the vector.
TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper::Add(
    const std::string& ACaption, TkyxDataSlotVectorOfDouble* ASlot, const TLineInit& ALineInit) const {
  _tLinkAddHelper result = *this;
  result.LastAdded = Manager->LinkAdd(Plot, ACaption, Data_Arg, ASlot, ALineInit, nullptr).Link;
  return result;
}

// --- The manager ----------------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxGraphDataSource_DataSeriesManager) {
  using C = TkyxGraphDataSource_DataSeriesManager;
  b.Prop("BindingTemplates", &C::BindingTemplatesGet, &C::BindingTemplatesSet).NoDefault();
  b.Prop("UpdateFrequencyMax__Hz", &C::UpdateFrequencyMax__HzGet, &C::UpdateFrequencyMax__HzSet).Default(50);
}

// The next repaint is allowed from the moment of construction, so the first later UpdateAll may
// paint at once.
TkyxGraphDataSource_DataSeriesManager::TkyxGraphDataSource_DataSeriesManager(TComponent* AOwner)
    : TComponent(AOwner),
      FBindingTemplates(Create<TBindingTemplates>(static_cast<TPersistent*>(this))),
      FUpdateAvailableNext(TkyxHighResolutionTimeProvider::GetCurrentTime()) {}

TkyxGraphDataSource_DataSeriesManager::~TkyxGraphDataSource_DataSeriesManager() {
  delete FLinks;
  // Cleared so that a method reached later in the teardown sees no list; LinksCount then gives 0.
  FLinks = nullptr;
  delete FBindingTemplates;
  FBindingTemplates = nullptr;
}

void TkyxGraphDataSource_DataSeriesManager::BindingTemplatesSet(TBindingTemplates* AValue) {
  // The manager keeps its own collection and takes over only the contents, so AValue stays with
  // the caller.
  FBindingTemplates->Assign(AValue);
}

int32_t TkyxGraphDataSource_DataSeriesManager::LinksCount() const { return FLinks != nullptr ? FLinks->Count() : 0; }

// Returns the first match. LinkAdd looks here before it makes a link, which keeps the list at one
// link per source.
TkyxGraphDataSource_DataSeriesManager::TLink* TkyxGraphDataSource_DataSeriesManager::LinkOfSource(
    const TkyxGraphDataSource* ASource) const {
  if (FLinks == nullptr) return nullptr;
  for (int32_t i = 0; i < FLinks->Count(); ++i)
    if (FLinks->Items(i)->DataSourceGet() == ASource) return FLinks->Items(i);
  return nullptr;
}

// The caption identifies the curve within the plot: a second call with the same caption finds the
// first call's item and link and ties them to the new slot instead of adding another curve.
TkyxGraphDataSource_DataSeriesManager::_tLinkAdded TkyxGraphDataSource_DataSeriesManager::LinkAdd(
    TkyxGraph* APlot, const std::string& ACaption, const IRef<IkyxVectorOfDouble>& AData_Arg,
    TkyxDataSlotVectorOfDouble* ASlot, const TLineInit& ALineInit, TObject* ADataOwner) {
  // X and Y are paired by index, so an argument vector of 100 values needs a slot of 100.
  KYX_MANAGER_ASSERT(AData_Arg && ASlot != nullptr && AData_Arg->DimentionGet() == ASlot->Dimention());
  // Only a link made here is freed on failure: a link found for the curve
  // belongs to an earlier binding that stays valid.
  TLink* created = nullptr;
  try {
    TkyxGraphLayer_DataLayers* layers = APlot->DataLayers();
    const std::vector<TkyxGraphLayer_DataLayersItem*> found = TkyxGraphLayer_DataLayersItemFilter::ToArray(
        [&ACaption](TkyxGraphLayer_DataLayersItem* const& AItem, TkyxGraphLayer_DataLayersItem*& ATarget) {
          if (AItem->DataLayerKindGet() != "Line" || AItem->DataSourceKindGet() != "DataSeries") return false;
          TkyxGraphLayer_Data* layer = AItem->DataLayerGet();
          if (layer == nullptr || layer->CaptionGet() != ACaption) return false;
          ATarget = AItem;
          return true;
        },
        [layers](int32_t AIndex) { return layers->ItemGet(AIndex); }, layers->Count());
    // If several curves carry the caption, the first in index order is taken.
    TkyxGraphLayer_DataLayersItem* item = found.empty() ? layers->Add() : found.front();

    // The kinds are set before the source and the layer are fetched, since a newly added item must
    // have both for the casts below to succeed. An item that was found already has these kinds.
    item->DataLayerKindSet("Line");
    item->DataSourceKindSet("DataSeries");
    item->VisibleSet(true);
    auto* source = dynamic_cast<TkyxGraphDataSource_DataSeries*>(item->DataSourceGet());
    if (source == nullptr) GraphElementInvalidCastRaise();

    TLink* link = LinkOfSource(source);
    if (link == nullptr) {
      link = created = Create<TLink>(static_cast<TComponent*>(this));
      link->DataSourceSet(source);
    }

    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    if (line == nullptr) GraphElementInvalidCastRaise();
    line->CaptionSet(ACaption);
    // A null owner leaves the owner set by an earlier call in place, and LinkFind compares with
    // that one.
    if (ADataOwner != nullptr) line->DataOwnerSet(ADataOwner);

    // The event runs before ALineInit, so the caller's own settings for the line have the last
    // word.
    if (FOnDataLineAdded) FOnDataLineAdded(this, ASlot, line);
    if (ALineInit) ALineInit(line);

    // The argument vector goes in before the slot, so that no handover can pair the new slot's
    // values with the previous argument vector.
    link->Data_ArgSet(AData_Arg);
    link->DataSlotLinkGet()->TargetSet(ASlot);

    if (FLinks == nullptr) FLinks = new TkyxComponentList<TLink>();
    // A reused link is normally in the list already; a second entry would have it checked twice in
    // each round.
    if (FLinks->IndexOf(link) < 0) FLinks->Add(link);

    // Fires when the link is complete and listed, unlike the first event, which comes before slot
    // and argument vector are set.
    if (FOnDataLineAdded2) FOnDataLineAdded2(this, line, link);
    return _tLinkAdded{link, item};
  } catch (...) {
    delete created;
    throw;
  }
}

TkyxGraphDataSource_DataSeriesManager::_tLinkAdded TkyxGraphDataSource_DataSeriesManager::LinkAdd2(
    TkyxGraph* APlot, const std::string& ACaption, const IRef<IkyxVectorOfDouble>& AData_Arg,
    TkyxDataSlotVectorOfDouble* ASlot, TObject* ADataOwner) {
  return LinkAdd(APlot, ACaption, AData_Arg, ASlot, nullptr, ADataOwner);
}

bool TkyxGraphDataSource_DataSeriesManager::LinkFind(TObject* ADataOwner,
                                                     TkyxGraphLayer_DataLayersItem* ADataLayersItem, TLink*& ALink) {
  // Cleared first, so the caller gets a defined null with every false result.
  ALink = nullptr;
  if (FLinks == nullptr || ADataLayersItem == nullptr) return false;
  auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(ADataLayersItem->DataLayerGet());
  // The caller gets a link only for a line it owns. A null ADataOwner matches lines without an
  // owner.
  if (line == nullptr || line->DataOwnerGet() != ADataOwner) return false;
  ALink = LinkOfSource(ADataLayersItem->DataSourceGet());
  return ALink != nullptr;
}

// Hands over the values of outdated links, with one bracket around each graph concerned. The first
// failure ends the round, and the links after it wait for the next call. Brackets are closed here
// without painting, unless the caller passed its own list and closes them itself, as UpdateAll
// does.
void TkyxGraphDataSource_DataSeriesManager::LinksCheckUpdate(std::vector<TkyxGraph*>* AGraphs) {
  if (FLinks == nullptr) return;
  std::vector<TkyxGraph*> own;
  std::vector<TkyxGraph*>& graphs = AGraphs != nullptr ? *AGraphs : own;
  std::exception_ptr failure;
  try {
    // By index, read afresh: an update may free links (and so shorten the list).
    for (int32_t i = 0; i < FLinks->Count(); ++i) {
      TLink* link = FLinks->Items(i);
      // DataSlotLinkInUse is tested first because DataSlotLinkGet would create a slot link. Only a
      // link with something to hand over opens a bracket on its graph.
      if (link->DataSlotLinkInUse() && link->DataSlotLinkGet()->IsOutdated() && link->DataSourceGet() != nullptr)
        ManagerGraphBracketOpen(graphs, ManagerGraphOf(link->DataSourceGet()));
      // Called for links that are up to date as well, since the check also sets the watches on
      // hidden layers.
      link->CheckUpdate();
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // With the caller's list the caller closes the brackets.
  if (AGraphs == nullptr) ManagerGraphBracketsClose(own, false, failure);
  if (failure) std::rethrow_exception(failure);
}

// Limits the repaints, not the data: every call hands over what is outdated, and only the
// immediate painting waits until it is due.
void TkyxGraphDataSource_DataSeriesManager::UpdateAll() {
  std::vector<TkyxGraph*> graphs;
  std::exception_ptr failure;
  try {
    LinksCheckUpdate(&graphs);
  } catch (...) {
    failure = std::current_exception();
  }
  // Read after the handovers, so the time they took does not count towards the interval.
  const double now = TkyxHighResolutionTimeProvider::GetCurrentTime();
  const bool due = now > FUpdateAvailableNext;
  if (due) {
    // Times are in days. At 50 Hz, 1000.0 / 50 gives 20 ms, which is then divided by the
    // milliseconds of a day. Zero is handled apart because it would divide by zero.
    const double interval = FUpdateFrequencyMax__Hz == 0
                                ? CRepaintIntervalOfZero__days
                                : 1000.0 / FUpdateFrequencyMax__Hz / static_cast<double>(MSecsPerDay);
    // Set before painting, so an UpdateAll called from within a repaint finds the next one not yet
    // due while the interval runs. With 20 ms and repaints that took 30 ms, the maximum below
    // moves it to 35 ms after now.
    FUpdateAvailableNext = now + interval;
  }
  ManagerGraphBracketsClose(graphs, due, failure);
  // Counted from the end of the repaints: a repaint that took longer than
  // the interval still leaves the user-interface thread a gap.
  if (due)
    FUpdateAvailableNext =
        std::max(FUpdateAvailableNext, TkyxHighResolutionTimeProvider::GetCurrentTime() + CRepaintGapMin__days);
  if (failure) std::rethrow_exception(failure);
}

// Empties the curves and deletes the links. The layers items stay in their graphs, so a later
// LinkAdd with the same caption finds them again.
void TkyxGraphDataSource_DataSeriesManager::Reset() {
  if (FLinks == nullptr) return;
  std::vector<TkyxGraph*> graphs;
  std::exception_ptr failure;
  try {
    // The loop ends because each delete shortens the list; taking the last link each time avoids
    // any index shift.
    while (FLinks->Count() > 0) {
      TLink* link = FLinks->Last();
      if (TkyxGraphDataSource_DataSeries* source = link->DataSourceGet()) {
        ManagerGraphBracketOpen(graphs, ManagerGraphOf(source));
        // The source keeps counted references of its own, so without this the curve would stay
        // drawn after its link is gone.
        source->DataSetup(TkyxVectorOfDouble::Empty(), TkyxVectorOfDouble::Empty());
      }
      // Its free notification takes it out of the list.
      delete link;
    }
  } catch (...) {
    failure = std::current_exception();
  }
  ManagerGraphBracketsClose(graphs, false, failure);
  if (failure) std::rethrow_exception(failure);
}

// The curves do not change here; the next UpdateAll or LinksCheckUpdate does the handover.
void TkyxGraphDataSource_DataSeriesManager::LinksInvalidate() {
  if (FLinks == nullptr) return;
  for (int32_t i = 0; i < FLinks->Count(); ++i) FLinks->Items(i)->Invalidate();
}

// Starts without plot and argument vector, so the chain runs
// LinksBuilder().ForPlot(p).UseArg(x).Add(...).Add(...), with both set before the first Add.
TkyxGraphDataSource_DataSeriesManager::_tLinkAddHelper TkyxGraphDataSource_DataSeriesManager::LinksBuilder() {
  return _tLinkAddHelper{this, nullptr, nullptr, nullptr};
}

// --- Registration -----------------------------------------------------------------------------------

namespace {

constexpr const char* CDataSeriesManagerUnitName = "kyxGraphData_DataSeriesManager";

// Registers the classes by name, which lets the streaming system create them when a stored
// component is loaded.
void DataSeriesManager_Initialize() {
  RegisterClass(TkyxGraphDataSource_DataSeriesManager::StaticClass());
  RegisterClass(TkyxGraphDataSource_DataSeries_Link::StaticClass());
  RegisterClass(TkyxGraphDataSource_DataSeriesManager_BindingTemplate::StaticClass());
}

}  // namespace

// Repeated calls have no further effect, as the name is looked up first. The classes are
// registered only when the handed-over procedure runs.
void kyxGraphData_DataSeriesManager_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered(CDataSeriesManagerUnitName))
    units->UnitRegister(CDataSeriesManagerUnitName, &DataSeriesManager_Initialize, nullptr, 2, false);
}

}  // namespace kyx

#undef KYX_MANAGER_ASSERT
