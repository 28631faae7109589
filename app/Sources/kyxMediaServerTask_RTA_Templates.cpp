/*
 * Keeps the analysis slots a tool asks for bound to a buffer client, shown as curves and gathered
 * as vectors, separately for each input. BindingsInit fills FSlotBindings, the map from input
 * index and slot kind to a binding. On a flush, ProcessorBuffersFlush first lets BindingsUpdate
 * refresh the input's active flag, data links and curves, and then SlotsCollect takes the vectors
 * of outdated links; this order matters because collecting checks that binding and link aim at the
 * same slot. The position of a definition in its collection decides which vector, data link and
 * graph link it uses, so the methods share one offset arithmetic. Tools then read through
 * DataReadyCheck and DataGet and empty the vectors with DataRelease.
 */
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"

#include <algorithm>
#include <utility>

#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The do/while wrapper makes the check a single statement, so it can stand in an unbraced if/else.
// __LINE__ expands where the macro is used, so a failure names the line of the check itself.
#define KYX_TEMPLATES_ASSERT(cond)                                                                    \
  do {                                                                                                \
    if (!(cond)) ::kyx::AssertFailed(nullptr, CkyxMediaServerTask_RTA_Templates_Module, __LINE__);    \
  } while (0)

// A missing vector counts the same as one of dimension 0. The null test must come first, because
// DimentionGet is called through the reference.
bool DataVectorEmptyCheck(const IRef<IkyxVectorOfDouble>& AVector) {
  return !AVector || AVector->DimentionGet() == 0;
}

// Graph link AIndex of the input, or nullptr when the input has fewer (an
// input whose channel went away keeps no graph links).
TInputRuntimeInfo_GraphLink* GraphLinkFind(TInputRuntimeInfo* ARuntimeInfo, int32_t AIndex) {
  // Only the upper bound is tested; callers pass an offset plus a loop index, which is not
  // negative.
  return AIndex < ARuntimeInfo->GraphLinkCount() ? ARuntimeInfo->GraphLinkGet(AIndex) : nullptr;
}

// Accepts a null graph link, so that the result of GraphLinkFind can be passed straight in, and
// calls the setter only when there is a curve to remove.
void CurvePlaceEmpty(TInputRuntimeInfo_GraphLink* AGraphLink, bool AMonitor) {
  if (AGraphLink != nullptr && AGraphLink->LayersItemsGet(AMonitor) != nullptr)
    AGraphLink->LayersItemsSet(AMonitor, nullptr);
}

}  // namespace

KYX_ENUM_TYPEINFO(TkyxToolTemplateTargetChannels, "kyxtttcActive", "kyxtttcConnected")

// --- Slot definitions -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxToolTemplateSlotDef) {
  using C = TkyxToolTemplateSlotDef;
  // This default equals the initial value of FSlotKind in the class; the two have to change
  // together.
  b.Prop("SlotKind", &C::SlotKindGet, &C::SlotKindSet).Default(BufferClient_RTA::dsbskAcquision);
}

void TkyxToolTemplateSlotDef::SlotKindSet(_tSlotKind AValue) {
  if (AValue == FSlotKind) return;
  FSlotKind = AValue;
  PropertyChanged("SlotKind");
}

void TkyxToolTemplateSlotDef::Assign(TPersistent* ASource) {
  // The cast gives nullptr for a null source as well as for an object of another class, so both
  // cases go to the base.
  auto* source = dynamic_cast<TkyxToolTemplateSlotDef*>(ASource);
  if (source == nullptr) {
    TkyxGraphDataSource_DataSeriesManager_BindingTemplate::Assign(ASource);
    return;
  }
  SlotKindSet(source->SlotKindGet());
  PlotSet(source->PlotGet());
  TransformSet(source->TransformGet());
  // The callbacks are copied straight into the fields: unlike a changed kind, they are not
  // announced.
  FOnDataLineNameGet = source->FOnDataLineNameGet;
  FOnDataLayerInit = source->FOnDataLayerInit;
}

// Works because the template passes itself as owner when it creates its two collections. A
// collection owned by anything else fails the cast and gives nullptr.
TkyxToolTemplate* TkyxToolTemplateSlotDef::ToolTemplateGet() const {
  TCollection* collection = Collection();
  return collection != nullptr ? dynamic_cast<TkyxToolTemplate*>(collection->Owner()) : nullptr;
}

bool TkyxToolTemplateSlotDef::IsMonitor() const {
  TkyxToolTemplate* owner = ToolTemplateGet();
  // Membership is decided by comparing collection pointers, so it holds only as long as the
  // template keeps the same collection objects.
  return owner != nullptr && Collection() == owner->MonitorSlotDefsGet();
}

// Index 0 is left free for the argument vector, hence the + 1. With two data definitions, the
// second one (Index 1) gets 2 and the first monitor definition gets 2 + 0 + 1 = 3. Adding a data
// definition therefore moves the index of every monitor definition.
int32_t TkyxToolTemplateSlotDef::DataIndexGet() const {
  TkyxToolTemplate* owner = ToolTemplateGet();
  KYX_TEMPLATES_ASSERT(owner != nullptr);
  if (Collection() == owner->MonitorSlotDefsGet()) return owner->DataSlotDefsGet()->Count() + Index() + 1;
  return Index() + 1;
}

std::string TkyxToolTemplateSlotDef::DataLineNameGet(TInputRuntimeInfo* ARuntimeInfo) const {
  // The callback is asked before the checks, so it also receives a null input and has to cope with
  // it.
  if (FOnDataLineNameGet) return FOnDataLineNameGet(ARuntimeInfo);
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  TSoundcardDeviceChannel* channel = ARuntimeInfo->Channel();
  KYX_TEMPLATES_ASSERT(channel != nullptr);
  // Channel index 3 with the name "Mic" gives "[#3]Mic - " followed by the caption of the kind.
  return Format("[#%d]%s - %s", {channel->ChannelIndex(), channel->Name(),
                                 EnumCaptionGet(TypeInfo<_tSlotKind>(), FSlotKind, " ")});
}

void TkyxToolTemplateSlotDef::DataLayerInit(TInputRuntimeInfo_GraphLink* AGraphLink,
                                            TkyxGraphLayer_Data_Line* ALayer) const {
  // The callback replaces the default entirely, including the registration of the layer with the
  // graph link, which CurveAdd checks afterwards.
  if (FOnDataLayerInit) {
    FOnDataLayerInit(AGraphLink, ALayer);
    return;
  }
  KYX_TEMPLATES_ASSERT(AGraphLink != nullptr);
  if (IsMonitor())
    AGraphLink->DataLineInit_Monitor(ALayer);
  else
    AGraphLink->DataLineInit(ALayer);
}

TkyxToolTemplateSlotDef::_tDataLink* TkyxToolTemplateSlotDef::DataLinkGet(TInputRuntimeInfo* ARuntimeInfo) const {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  return ARuntimeInfo->DataLinkGetForce(DataIndexGet());
}

IRef<IkyxVectorOfDouble> TkyxToolTemplateSlotDef::DataGet(const std::vector<IRef<IkyxVectorOfDouble>>& AData) const {
  TkyxToolTemplate* owner = ToolTemplateGet();
  KYX_TEMPLATES_ASSERT(owner != nullptr && Collection() == owner->DataSlotDefsGet());
  // Element 0 is the argument vector. With three elements, the definitions at Index 0 and 1 read
  // elements 1 and 2, while Index 2 would need element 3 and raises the error.
  const size_t index = static_cast<size_t>(Index()) + 1;
  if (index >= AData.size()) throw ERangeError("Range check error");
  return AData[index];
}

// --- Filling a collection -----------------------------------------------------------------

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::_tSlotDefAddHelper::Add(
    _tSlotKind AKind, const _tDataLineNameGet& AOnDataLineNameGet, const _tDataLayerInit& AOnDataLayerInit) const {
  KYX_TEMPLATES_ASSERT(Collection != nullptr);
  // Starting from a copy carries Plot and Transform on to the next Add in the chain; only
  // LastAdded differs.
  _tSlotDefAddHelper result = *this;
  TkyxToolTemplateSlotDef* def = Collection->Add();
  def->PlotSet(Plot);
  def->SlotKindSet(AKind);
  def->OnDataLineNameGetSet(AOnDataLineNameGet);
  def->OnDataLayerInitSet(AOnDataLayerInit);
  // Without a transform in the adder, the definition keeps whatever it was created with.
  if (Transform != nullptr) def->TransformSet(Transform);
  result.LastAdded = def;
  return result;
}

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::_tSlotDefAddHelper::ForPlot(
    TkyxGraph* APlot) const {
  KYX_TEMPLATES_ASSERT(Collection != nullptr);
  // Going back to the collection drops the transform: in
  // ForPlot(a).UseTransform(t).Add(k1).ForPlot(b).Add(k2) only the first definition gets t.
  return Collection->ForPlot(APlot);
}

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::_tSlotDefAddHelper::NoPlot() const {
  return ForPlot(nullptr);
}

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::_tSlotDefAddHelper::UseTransform(
    TkyxGraphDataSource_DataSeries_Transform* ATransform) const {
  // Affects only definitions added later through the returned adder; those already added keep
  // their transform.
  _tSlotDefAddHelper result = *this;
  result.Transform = ATransform;
  return result;
}

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::ForPlot(TkyxGraph* APlot) {
  _tSlotDefAddHelper result;
  result.Collection = this;
  result.Plot = APlot;
  return result;
}

TkyxToolTemplateSlotDefs::_tSlotDefAddHelper TkyxToolTemplateSlotDefs::NoPlot() { return ForPlot(nullptr); }

// --- The bindings of one input --------------------------------------------------------------

TkyxToolTemplate::_tSlotKindBindings::~_tSlotKindBindings() {
  // The map stores raw pointers, so erasing an entry alone would not free its binding; what is
  // still here at the end is deleted by hand.
  for (auto& [kind, binding] : FItems) delete binding;
}

TkyxToolTemplate::_tDataSlotBinding* TkyxToolTemplate::_tSlotKindBindings::Find(_tSlotKind AKind) const {
  const auto it = FItems.find(AKind);
  return it != FItems.end() ? it->second : nullptr;
}

void TkyxToolTemplate::_tSlotKindBindings::Add(_tSlotKind AKind, _tDataSlotBinding* ABinding) {
  // A duplicate kind has to be refused: emplace would keep the old entry and silently leave the
  // new binding outside the dictionary.
  KYX_TEMPLATES_ASSERT(ABinding != nullptr && FItems.find(AKind) == FItems.end());
  FItems.emplace(AKind, ABinding);
}

TkyxToolTemplate::_tDataSlotBinding* TkyxToolTemplate::_tSlotKindBindings::Extract(_tSlotKind AKind) {
  const auto it = FItems.find(AKind);
  if (it == FItems.end()) return nullptr;
  _tDataSlotBinding* result = it->second;
  // Only the entry goes, the binding lives on. The caller must put it into another dictionary or
  // delete it; BindingsInit does the former at once.
  FItems.erase(it);
  return result;
}

// --- The template -------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxToolTemplate) {
  using C = TkyxToolTemplate;
  b.Prop("DataSlotDefs", &C::DataSlotDefsGet, &C::DataSlotDefsSet).NoDefault();
  b.Prop("MonitorSlotDefs", &C::MonitorSlotDefsGet, &C::MonitorSlotDefsSet).NoDefault();
  b.Prop("PlotManager", &C::PlotManagerGet, &C::PlotManagerSet);
  b.Prop("TargetChannels", &C::TargetChannelsGet, &C::TargetChannelsSet).Default(kyxtttcActive);
}

TkyxToolTemplate::TkyxToolTemplate(TComponent* AOwner)
    : TComponent(AOwner),
      FDataSlotDefs(Create<TkyxToolTemplateSlotDefs>(static_cast<TPersistent*>(this))),
      FMonitorSlotDefs(Create<TkyxToolTemplateSlotDefs>(static_cast<TPersistent*>(this))) {}

TkyxToolTemplate::~TkyxToolTemplate() {
  // The bindings go first, while the collections and the component that was passed as their owner
  // still exist.
  FSlotBindings.clear();
  delete FDataSlotDefs;
  FDataSlotDefs = nullptr;
  delete FMonitorSlotDefs;
  FMonitorSlotDefs = nullptr;
  // The link clears its field as it goes: it must go while the field exists.
  delete FPlotManagerLink;
}

// Only the items are replaced and the collection object stays, which keeps the pointer comparisons
// in IsMonitor and SlotsBindingsUpdate valid.
void TkyxToolTemplate::DataSlotDefsSet(TkyxToolTemplateSlotDefs* AValue) { FDataSlotDefs->Assign(AValue); }

void TkyxToolTemplate::MonitorSlotDefsSet(TkyxToolTemplateSlotDefs* AValue) { FMonitorSlotDefs->Assign(AValue); }

TkyxGraphDataSource_DataSeriesManager* TkyxToolTemplate::PlotManagerGet() const {
  // The link field is null until PlotManagerSet first makes a link, so it is tested before it is
  // followed.
  return TPlotManagerLink::IsValid(FPlotManagerLink) ? FPlotManagerLink->InstanceGet() : nullptr;
}

void TkyxToolTemplate::PlotManagerSet(TkyxGraphDataSource_DataSeriesManager* AValue) {
  TPlotManagerLink::Force(FPlotManagerLink, this)->InstanceSet(AValue);
}

// Rebuilds no bindings itself: the new value takes effect when RuntimeInfoActiveCheck next runs,
// in BindingsInit or BindingsUpdate.
void TkyxToolTemplate::TargetChannelsSet(TkyxToolTemplateTargetChannels AValue) {
  TkyxPersistent::PropertyUpdateTC(this, "TargetChannels", FTargetChannels, AValue);
}

int32_t TkyxToolTemplate::SlotCountTotalGet() const { return FDataSlotDefs->Count() + FMonitorSlotDefs->Count(); }

TkyxToolTemplate::_tDataSlotBinding* TkyxToolTemplate::SlotBindingFind(int32_t AInputIndex, _tSlotKind AKind) const {
  const auto it = FSlotBindings.find(AInputIndex);
  return it != FSlotBindings.end() ? it->second->Find(AKind) : nullptr;
}

bool TkyxToolTemplate::RuntimeInfoActiveCheck(const TInputRuntimeInfo* ARuntimeInfo) const {
  if (ARuntimeInfo == nullptr) return false;
  const TSoundcardDeviceChannel* channel = ARuntimeInfo->Channel();
  if (channel == nullptr || !channel->Connected()) return false;
  return FTargetChannels != kyxtttcActive || channel->Active();
}

void TkyxToolTemplate::BindingsInit(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                    TInputRuntimeInfos* ARuntimeInfos) {
  if (ARuntimeInfos == nullptr) return;
  for (int32_t i = 0; i < ARuntimeInfos->Count(); ++i) {
    TInputRuntimeInfo* info = ARuntimeInfos->ItemGet(i);
    info->ActiveSet(RuntimeInfoActiveCheck(info));
    if (!info->Active()) {
      // Erasing the entry destroys the input's dictionary and with it the bindings.
      FSlotBindings.erase(i);
      continue;
    }
    // A new dictionary is filled while the old one is emptied, so what remains in the old one is
    // exactly what is no longer wanted. With old kinds A and B and definitions now asking for B
    // and C, B is moved over, C is created and A is freed with previous.
    auto bindings = std::make_unique<_tSlotKindBindings>();
    std::unique_ptr<_tSlotKindBindings> previous;
    if (const auto it = FSlotBindings.find(i); it != FSlotBindings.end()) {
      previous = std::move(it->second);
      FSlotBindings.erase(it);
    }
    for (TkyxToolTemplateSlotDefs* defs : {FDataSlotDefs, FMonitorSlotDefs})
      for (TkyxToolTemplateSlotDef* def : *defs) {
        const _tSlotKind kind = def->SlotKindGet();
        // Extract hands out a kind once. A second definition of the same kind therefore gets
        // nullptr here and is caught by the lookup in the new dictionary.
        _tDataSlotBinding* binding = previous ? previous->Extract(kind) : nullptr;
        if (binding == nullptr) {
          // A second definition of a kind shares the binding of the first.
          if (bindings->Find(kind) != nullptr) continue;
          binding = Create<_tDataSlotBinding>(static_cast<TComponent*>(this));
          bindings->Add(kind, binding);
          binding->SlotKindSet(kind);
          binding->ChannelSet(i);
        } else {
          bindings->Add(kind, binding);
        }
        // Kept bindings are set as well, since the processor may differ from the one of the
        // previous call.
        binding->DataSourceSet(AProcessor);
      }
    FSlotBindings[i] = std::move(bindings);
    // previous goes here with the bindings of kinds no longer asked for.
  }
}

void TkyxToolTemplate::BindingsUpdate(TInputRuntimeInfo* ARuntimeInfo, _tChannelBuffers* ABuffers) {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  // Evaluated again on every update, so a channel that was disconnected or deactivated since the
  // last flush loses its curves and targets in the calls below.
  ARuntimeInfo->ActiveSet(RuntimeInfoActiveCheck(ARuntimeInfo));
  SlotsBindingsUpdate(ARuntimeInfo, ABuffers, FDataSlotDefs, 0);
  SlotsBindingsUpdate(ARuntimeInfo, ABuffers, FMonitorSlotDefs, FDataSlotDefs->Count());
}

void TkyxToolTemplate::SlotsBindingsUpdate(TInputRuntimeInfo* ARuntimeInfo, _tChannelBuffers* ABuffers,
                                           TkyxToolTemplateSlotDefs* ASlotDefs, int32_t AOffset) {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr && ASlotDefs != nullptr);
  const bool monitor = ASlotDefs == FMonitorSlotDefs;
  const bool active = ARuntimeInfo->Active();
  for (int32_t j = 0; j < ASlotDefs->Count(); ++j) {
    TkyxToolTemplateSlotDef* def = ASlotDefs->ItemGet(j);
    // With two data definitions, the first monitor definition has AOffset 2 and j 0: data link and
    // vector 3, graph link 2.
    const int32_t index = AOffset + j + 1;
    TkyxToolTemplateSlotDef::_tDataLink* link = ARuntimeInfo->DataLinkGetForce(index);
    if (active) {
      // Buffers are needed only for an active input; an inactive one can be cleaned up without
      // them.
      KYX_TEMPLATES_ASSERT(ABuffers != nullptr);
      // An active input must have a graph link for each definition. Only the inactive branch
      // allows for fewer, through GraphLinkFind.
      TInputRuntimeInfo_GraphLink* graphLink = ARuntimeInfo->GraphLinkGet(AOffset + j);
      TkyxDataSlotVectorOfDouble* slot = ABuffers->SlotGetForce(def->SlotKindGet());
      if (link->Target() != slot) {
        // The curve shows the old slot: it is made again for the new one.
        CurvePlaceEmpty(graphLink, monitor);
        link->TargetSet(slot);
      }
      // Without a manager (freed, or never set) nothing can draw the curve.
      if (def->PlotGet() == nullptr || PlotManagerGet() == nullptr)
        CurvePlaceEmpty(graphLink, monitor);
      else if (graphLink->LayersItemsGet(monitor) == nullptr)
        CurveAdd(def, ARuntimeInfo, graphLink, monitor, ABuffers, slot);
    } else {
      TInputRuntimeInfo_GraphLink* graphLink = GraphLinkFind(ARuntimeInfo, AOffset + j);
      const bool curve = graphLink != nullptr && graphLink->LayersItemsGet(monitor) != nullptr;
      // With neither a target nor a curve left there is nothing to undo, so repeated flushes of an
      // inactive input do no further work. The index starts at 1, so vector 0 is not emptied here.
      if (link->IsValid() || curve) {
        CurvePlaceEmpty(graphLink, monitor);
        link->TargetSet(nullptr);
        ARuntimeInfo->DataVectorSet(index, nullptr);
      }
    }
  }
}

// The caller must have checked that the definition has a plot and that a manager is set, because
// PlotManagerGet is followed here without a test.
void TkyxToolTemplate::CurveAdd(TkyxToolTemplateSlotDef* ASlotDef, TInputRuntimeInfo* ARuntimeInfo,
                                TInputRuntimeInfo_GraphLink* AGraphLink, bool AMonitor, _tChannelBuffers* ABuffers,
                                TkyxDataSlotVectorOfDouble* ASlot) {
  TSoundcardDeviceChannel* channel = ARuntimeInfo->Channel();
  KYX_TEMPLATES_ASSERT(channel != nullptr);
  // Set before the curve is made, so that the layer initialisation, which receives this graph
  // link, already finds the channel's colour.
  AGraphLink->ColorSet(channel->Color());
  const TkyxGraphDataSource_DataSeriesManager::_tLinkAdded added = PlotManagerGet()->LinkAdd(
      ASlotDef->PlotGet(), ASlotDef->DataLineNameGet(ARuntimeInfo), ABuffers->Slot_ArgGet(ASlotDef->SlotKindGet()),
      ASlot,
      [ASlotDef, AGraphLink](TkyxGraphLayer_Data_Line* ALayer) { ASlotDef->DataLayerInit(AGraphLink, ALayer); },
      nullptr);
  added.Link->TransformSet(ASlotDef->TransformGet());
  // Confirms that the layer initialisation registered the new layer in the right place of the
  // graph link. Otherwise the next update would find that place empty and add the curve again.
  KYX_TEMPLATES_ASSERT(added.DataLayersItem != nullptr && AGraphLink->LayersItemsGet(AMonitor) == added.DataLayersItem);
  // Place 0 holds the main series and place 1 the monitor series; BindingsReset clears the same
  // two.
  AGraphLink->DataSeriesLinkSet(AMonitor ? 1 : 0, added.Link);
}

void TkyxToolTemplate::BindingsReset(TInputRuntimeInfos* ARuntimeInfos, bool ADataRelease) {
  if (ARuntimeInfos == nullptr) return;
  for (int32_t i = 0; i < ARuntimeInfos->Count(); ++i) BindingsReset(ARuntimeInfos->ItemGet(i), ADataRelease);
}

void TkyxToolTemplate::BindingsReset(TInputRuntimeInfo* ARuntimeInfo, bool ADataRelease) {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  // Without ADataRelease the vectors collected so far stay readable after the reset.
  if (ADataRelease) DataRelease(ARuntimeInfo);
  // The input may have fewer graph links than there are definitions: with three definitions and
  // two links, two are cleared.
  const int32_t count = std::min(SlotCountTotalGet(), ARuntimeInfo->GraphLinkCount());
  for (int32_t g = 0; g < count; ++g) {
    TInputRuntimeInfo_GraphLink* graphLink = ARuntimeInfo->GraphLinkGet(g);
    graphLink->LayersItemsSet(false, nullptr);
    graphLink->DataSeriesLinkSet(0, nullptr);
    graphLink->LayersItemsSet(true, nullptr);
    graphLink->DataSeriesLinkSet(1, nullptr);
  }
  // BindingsInit stores entries under the input's position in the list, so ItemIndex must be that
  // position. After this, the input delivers no vectors until BindingsInit runs again.
  FSlotBindings.erase(ARuntimeInfo->ItemIndex());
}

int32_t TkyxToolTemplate::SlotsCollect(TInputRuntimeInfo* ARuntimeInfo, int32_t AInputIndex,
                                       TkyxToolTemplateSlotDefs* ASlotDefs, int32_t AOffset) {
  const auto entry = FSlotBindings.find(AInputIndex);
  // An input that became active only after BindingsInit has no entry and yields nothing until the
  // next BindingsInit.
  if (entry == FSlotBindings.end()) return 0;
  int32_t result = 0;
  for (int32_t j = 0; j < ASlotDefs->Count(); ++j) {
    // Looked up by kind, so definitions of one kind share the binding, yet each has its own data
    // link and takes the vector for itself.
    _tDataSlotBinding* binding = entry->second->Find(ASlotDefs->ItemGet(j)->SlotKindGet());
    if (binding == nullptr) continue;
    const int32_t index = AOffset + j + 1;
    TkyxToolTemplateSlotDef::_tDataLink* link = ARuntimeInfo->DataLinkGetForce(index);
    // Holds only if BindingsUpdate has already pointed the input's link at the current slot, so it
    // must run before collecting.
    KYX_TEMPLATES_ASSERT(binding->DataLinkGet()->Target() == link->Target());
    if (!link->IsValid() || !link->IsOutdated()) continue;
    ARuntimeInfo->DataVectorSet(index, link->Target()->Vector);
    // Both links are marked, otherwise the same data would be taken again on the next flush.
    link->UpToDateForce();
    binding->DataLinkGet()->UpToDateForce();
    ++result;
  }
  return result;
}

void TkyxToolTemplate::ProcessorBuffersFlush(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, _tBuffers* ABuffers,
                                             TInputRuntimeInfos* ARuntimeInfos) {
  if (ARuntimeInfos == nullptr || SlotCountTotalGet() == 0 || ABuffers == nullptr) return;
  // With four inputs and two channel buffers, only inputs 0 and 1 are handled; the others keep
  // their state, including their active flag.
  const int32_t count = std::min(ARuntimeInfos->Count(), ABuffers->Count());
  const int32_t dataCount = FDataSlotDefs->Count();
  for (int32_t i = 0; i < count; ++i) {
    TInputRuntimeInfo* info = ARuntimeInfos->ItemGet(i);
    _tChannelBuffers* buffers = ABuffers->Items(i);
    // Must precede the test of Active: it refreshes that flag and also clears up inputs that have
    // just become inactive.
    BindingsUpdate(info, buffers);
    if (!info->Active()) continue;
    // A count above 0 proves that data definition 0 exists, so ItemGet(0) is valid. The argument
    // comes from that definition's kind even if only another data slot was outdated.
    if (SlotsCollect(info, i, FDataSlotDefs, 0) > 0)
      info->DataVectorSet(0, buffers->Slot_ArgGet(FDataSlotDefs->ItemGet(0)->SlotKindGet()));
    SlotsCollect(info, i, FMonitorSlotDefs, dataCount);
  }
}

bool TkyxToolTemplate::DataReadyCheck(TInputRuntimeInfo* ARuntimeInfo) const {
  if (ARuntimeInfo == nullptr) return false;
  const int32_t dataCount = FDataSlotDefs->Count();
  // The bound is inclusive because the argument vector comes before the data vectors: two
  // definitions mean three tests. With no data definitions only vector 0 is tested, and the flush
  // does not fill it in that case.
  for (int32_t i = 0; i <= dataCount; ++i)
    if (DataVectorEmptyCheck(ARuntimeInfo->DataVectorGet(i))) return false;
  return true;
}

bool TkyxToolTemplate::DataReadyCheck(TInputRuntimeInfos* ARuntimeInfos) const {
  if (ARuntimeInfos == nullptr) return false;
  for (int32_t i = 0; i < ARuntimeInfos->Count(); ++i) {
    TInputRuntimeInfo* info = ARuntimeInfos->ItemGet(i);
    // One ready input is enough for true, so a caller still has to check each input before using
    // its data.
    if (info->Active() && DataReadyCheck(info)) return true;
  }
  return false;
}

bool TkyxToolTemplate::DataGet(TInputRuntimeInfo* ARuntimeInfo, _tDataVectors& AData, int64_t ATSAfter) const {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  const int32_t dataCount = FDataSlotDefs->Count();
  // The size is N + 1 even when the result is false, and entries behind the stopping point stay
  // null. With two definitions and vector 1 missing, element 0 is filled and elements 1 and 2 are
  // null.
  AData.assign(static_cast<size_t>(dataCount) + 1, IRef<IkyxVectorOfDouble>());
  // The time test demands data strictly newer than ATSAfter: for 50, a link notified at 50 stops
  // the copy and one notified at 51 passes.
  for (int32_t i = 0; i <= dataCount; ++i) {
    AData[static_cast<size_t>(i)] = ARuntimeInfo->DataVectorGet(i);
    if (DataVectorEmptyCheck(AData[static_cast<size_t>(i)])) return false;
    // The argument vector has no link of its own: it is never tested.
    if (i >= 1 && ATSAfter != TkyxDataSlotLink::TSNotifiedNone &&
        ARuntimeInfo->DataLinkGetForce(i)->TSNotified() <= ATSAfter)
      return false;
  }
  return true;
}

void TkyxToolTemplate::DataRelease(TInputRuntimeInfo* ARuntimeInfo) {
  KYX_TEMPLATES_ASSERT(ARuntimeInfo != nullptr);
  const int32_t dataCount = FDataSlotDefs->Count();
  // The data links keep their targets and stay up to date, so a vector returns only once its slot
  // has new data. The curve is made again by the next update of an active input.
  for (int32_t i = 0; i <= dataCount; ++i) ARuntimeInfo->DataVectorSet(i, nullptr);
  const int32_t count = std::min(dataCount, ARuntimeInfo->GraphLinkCount());
  for (int32_t g = 0; g < count; ++g) CurvePlaceEmpty(ARuntimeInfo->GraphLinkGet(g), false);
}

void TkyxToolTemplate::DataRelease(TInputRuntimeInfos* ARuntimeInfos) {
  if (ARuntimeInfos == nullptr) return;
  for (int32_t i = 0; i < ARuntimeInfos->Count(); ++i) DataRelease(ARuntimeInfos->ItemGet(i));
}

// --- Registration -------------------------------------------------------------------

namespace {

// A class already registered under its name is skipped, so running this twice does no harm.
void ToolTemplatesInitialize() {
  for (const TClass c : {TkyxToolTemplate::StaticClass(), TkyxToolTemplateSlotDef::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_RTA_Templates_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test lets the function be called repeatedly without registering the unit twice.
  if (!units->IsUnitRegistered("kyxMediaServerTask_RTA_Templates"))
    units->UnitRegister("kyxMediaServerTask_RTA_Templates", &ToolTemplatesInitialize, nullptr, 2, false);
}

}  // namespace kyx
