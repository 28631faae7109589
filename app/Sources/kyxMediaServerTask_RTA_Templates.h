#pragma once
// Tool templates: what a measurement tool wants from every recorded input,
// turned into live machinery. A tool lists slot definitions (a data-slot
// kind of the analysis buffer client, optionally a graph and a transform);
// the template binds each distinct kind of each input to the buffer client,
// draws each plotted definition of each input as a curve through the tool's
// data-series manager, and collects each definition's vector into the
// input's runtime information whenever the client flushes.
//
//   auto* tmpl = Create<TkyxToolTemplate>(form);
//   tmpl->DataSlotDefsGet()->ForPlot(levelGraph)
//       .UseTransform(smoothing)
//       .Add(dsbskAcquisionRMS, {}, layerInit)
//       .ForPlot(timeGraph)
//       .Add(dsbskAcquision);
//   tmpl->MonitorSlotDefsGet()->ForPlot(scopeGraph).Add(dsbskScope);
//   tmpl->PlotManagerSet(manager);
//   infos = Create<TInputRuntimeInfos>(tmpl->SlotCountTotalGet() + 1, axes);
//   tmpl->BindingsReset(infos, true);           // task start
//   tmpl->BindingsInit(client, infos);
//   ... on the client's flush:
//   tmpl->ProcessorBuffersFlush(client, client->BuffersGet(), infos);
//   if (tmpl->DataReadyCheck(infos)) ... DataGet, DataRelease per input
//
// Index scheme of one input's runtime information (N data definitions, M
// monitor definitions): data vector 0 is the argument (X) vector of the kind
// of data definition 0; vectors and data links 1 .. N belong to the data
// definitions, N + 1 .. N + M to the monitor definitions; graph link j
// shows definition j + 1 (links 0 .. N - 1 main curves, N .. N + M - 1
// monitor curves).
//
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TInputRuntimeInfo;
class TInputRuntimeInfos;
class TInputRuntimeInfo_GraphLink;
class TkyxGraph;
class TkyxGraphLayer_Data_Line;
class TkyxGraphDataSource_DataSeries_Transform;
class TkyxMediaStreamSink_BufferClient_RTA;
namespace BufferClient_RTA {
class _tChannelBuffers;
class _tBuffers;
class _tDataSlotBinding;
}  // namespace BufferClient_RTA

class TkyxToolTemplate;
class TkyxToolTemplateSlotDefs;

// The module that the consistency checks of this unit name.
inline constexpr const char* CkyxMediaServerTask_RTA_Templates_Module = "kyxMediaServerTask_RTA_Templates";

// Which inputs take part: active and connected channels, or every connected one.
enum TkyxToolTemplateTargetChannels : uint8_t { kyxtttcActive, kyxtttcConnected };
KYX_DECLARE_ENUM_TYPEINFO(TkyxToolTemplateTargetChannels)

// --- Slot definitions -------------------------------------------------------------------

// One analysis result a tool wants from every input: a slot kind, and from
// the binding template the graph to draw it in (Plot, may be empty) and the
// transform on the way (Transform, may be empty). Published: SlotKind.
class TkyxToolTemplateSlotDef : public TkyxGraphDataSource_DataSeriesManager_BindingTemplate {
  KYX_DECLARE_CLASS(TkyxToolTemplateSlotDef, TkyxGraphDataSource_DataSeriesManager_BindingTemplate)
public:
  using _tSlotKind = BufferClient_RTA::_tSlotKind;
  using _tDataLink = TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>;
  // The caption of the curve of one input.
  using _tDataLineNameGet = std::function<std::string(TInputRuntimeInfo* ARuntimeInfo)>;
  // Styles a new curve of one input; must leave the layer registered with
  // the graph link (as DataLineInit does).
  using _tDataLayerInit =
      std::function<void(TInputRuntimeInfo_GraphLink* AGraphLink, TkyxGraphLayer_Data_Line* ALayer)>;

  TkyxToolTemplateSlotDef() = default;

  _tSlotKind SlotKindGet() const { return FSlotKind; }
  // A different kind is stored and announced ("SlotKind").
  void SlotKindSet(_tSlotKind AValue);
  const _tDataLineNameGet& OnDataLineNameGetGet() const { return FOnDataLineNameGet; }
  void OnDataLineNameGetSet(const _tDataLineNameGet& AValue) { FOnDataLineNameGet = AValue; }
  const _tDataLayerInit& OnDataLayerInitGet() const { return FOnDataLayerInit; }
  void OnDataLayerInitSet(const _tDataLayerInit& AValue) { FOnDataLayerInit = AValue; }

  // From another slot definition: SlotKind, Plot, Transform and both
  // callbacks. Anything else as the persistent base does.
  void Assign(TPersistent* ASource) override;

  // The template owning the collection; nullptr outside one.
  TkyxToolTemplate* ToolTemplateGet() const;
  // The definition belongs to its template's MonitorSlotDefs.
  bool IsMonitor() const;

  // OnDataLineNameGet's caption when set; else "[#%d]%s - %s" of the
  // input channel's ChannelIndex, its Name and the caption of SlotKind.
  // The input and its channel must be given (consistency check).
  std::string DataLineNameGet(TInputRuntimeInfo* ARuntimeInfo) const;
  // OnDataLayerInit when set; else the graph link's DataLineInit_Monitor
  // for a monitor definition, DataLineInit for a data definition.
  void DataLayerInit(TInputRuntimeInfo_GraphLink* AGraphLink, TkyxGraphLayer_Data_Line* ALayer) const;
  // The input's data link of this definition: index i + 1 for data
  // definition i, N + i + 1 for monitor definition i.
  _tDataLink* DataLinkGet(TInputRuntimeInfo* ARuntimeInfo) const;
  // Element i + 1 of AData (as collected by TkyxToolTemplate::DataGet) for
  // data definition i; a monitor definition fails a consistency check, an
  // index outside AData raises ERangeError.
  IRef<IkyxVectorOfDouble> DataGet(const std::vector<IRef<IkyxVectorOfDouble>>& AData) const;

private:
  // The index of this definition's data vector and data link.
  int32_t DataIndexGet() const;

  _tSlotKind FSlotKind = BufferClient_RTA::dsbskAcquision;
  _tDataLineNameGet FOnDataLineNameGet;
  _tDataLayerInit FOnDataLayerInit;
};

// An ordered collection of slot definitions owned by a template; the
// position of a definition fixes the index of its vector, data link and
// graph link.
class TkyxToolTemplateSlotDefs : public TkyxOwnedCollectionT<TkyxToolTemplateSlotDef> {
public:
  using _tSlotKind = BufferClient_RTA::_tSlotKind;
  using _tDataLineNameGet = TkyxToolTemplateSlotDef::_tDataLineNameGet;
  using _tDataLayerInit = TkyxToolTemplateSlotDef::_tDataLayerInit;

  // Fills a collection in a chain; each call returns a new adder, and an
  // adder converts to the definition it added last.
  struct _tSlotDefAddHelper {
    TkyxToolTemplateSlotDefs* Collection = nullptr;
    TkyxGraph* Plot = nullptr;
    TkyxGraphDataSource_DataSeries_Transform* Transform = nullptr;
    TkyxToolTemplateSlotDef* LastAdded = nullptr;

    // Appends a definition of AKind with the adder's Plot and Transform and
    // the given callbacks (either may be empty); the adder with LastAdded
    // the new definition. An adder without collection fails a consistency
    // check.
    _tSlotDefAddHelper Add(_tSlotKind AKind, const _tDataLineNameGet& AOnDataLineNameGet = {},
                           const _tDataLayerInit& AOnDataLayerInit = {}) const;
    // A fresh adder on the same collection: that graph (or none), no
    // transform, nothing added.
    _tSlotDefAddHelper ForPlot(TkyxGraph* APlot) const;
    _tSlotDefAddHelper NoPlot() const;
    // The same adder with Transform replaced.
    _tSlotDefAddHelper UseTransform(TkyxGraphDataSource_DataSeries_Transform* ATransform) const;

    operator TkyxToolTemplateSlotDef*() const { return LastAdded; }
  };

  explicit TkyxToolTemplateSlotDefs(TPersistent* AOwner) : TkyxOwnedCollectionT<TkyxToolTemplateSlotDef>(AOwner) {}

  // An adder on this collection with that graph (or none), no transform,
  // nothing added.
  _tSlotDefAddHelper ForPlot(TkyxGraph* APlot);
  _tSlotDefAddHelper NoPlot();
};

// --- The template -------------------------------------------------------------------------

// Published: DataSlotDefs, MonitorSlotDefs, PlotManager, TargetChannels.
class TkyxToolTemplate : public TComponent {
  KYX_DECLARE_CLASS(TkyxToolTemplate, TComponent)
public:
  using _tSlotKind = BufferClient_RTA::_tSlotKind;
  using _tDataSlotBinding = BufferClient_RTA::_tDataSlotBinding;
  using _tChannelBuffers = BufferClient_RTA::_tChannelBuffers;
  using _tBuffers = BufferClient_RTA::_tBuffers;
  using _tDataVectors = std::vector<IRef<IkyxVectorOfDouble>>;
  using TPlotManagerLink = TkyxComponent_LinkT<TkyxGraphDataSource_DataSeriesManager>;

  // The bindings of one input, one per slot kind; freeing it frees them.
  class _tSlotKindBindings {
  public:
    _tSlotKindBindings() = default;
    _tSlotKindBindings(const _tSlotKindBindings&) = delete;
    _tSlotKindBindings& operator=(const _tSlotKindBindings&) = delete;
    ~_tSlotKindBindings();

    // nullptr when the kind has none.
    _tDataSlotBinding* Find(_tSlotKind AKind) const;
    int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
    // Takes ownership; the kind must have no binding yet (consistency check).
    void Add(_tSlotKind AKind, _tDataSlotBinding* ABinding);
    // The binding of AKind handed out of the dictionary (no longer owned by
    // it); nullptr when the kind has none.
    _tDataSlotBinding* Extract(_tSlotKind AKind);

  private:
    std::map<_tSlotKind, _tDataSlotBinding*> FItems;
  };
  // Input index -> the bindings of that input.
  using _tSlotBindings = std::map<int32_t, std::unique_ptr<_tSlotKindBindings>>;

  explicit TkyxToolTemplate(TComponent* AOwner);
  // Frees the slot-binding map (and every binding), then both collections.
  ~TkyxToolTemplate() override;

  // --- Published
  TkyxToolTemplateSlotDefs* DataSlotDefsGet() const { return FDataSlotDefs; }
  // Copies the items of AValue.
  void DataSlotDefsSet(TkyxToolTemplateSlotDefs* AValue);
  TkyxToolTemplateSlotDefs* MonitorSlotDefsGet() const { return FMonitorSlotDefs; }
  void MonitorSlotDefsSet(TkyxToolTemplateSlotDefs* AValue);
  // Held through a component link: empty once the manager is freed.
  TkyxGraphDataSource_DataSeriesManager* PlotManagerGet() const;
  void PlotManagerSet(TkyxGraphDataSource_DataSeriesManager* AValue);
  TkyxToolTemplateTargetChannels TargetChannelsGet() const { return FTargetChannels; }
  // A different value is stored and announced ("TargetChannels").
  void TargetChannelsSet(TkyxToolTemplateTargetChannels AValue);

  // N + M.
  int32_t SlotCountTotalGet() const;
  // The slot-binding map (input index -> slot kind -> binding).
  const _tSlotBindings& SlotBindingsGet() const { return FSlotBindings; }
  // The binding of AKind of input AInputIndex; nullptr when there is none.
  _tDataSlotBinding* SlotBindingFind(int32_t AInputIndex, _tSlotKind AKind) const;

  // Builds the slot-binding map for every input of ARuntimeInfos: inactive
  // inputs lose their bindings; active ones keep the binding of every kind
  // still asked for, get a new one (channel = input index) for every new
  // kind, one per kind, and lose the others. Every binding kept or made gets
  // AProcessor as its data source. Nothing without runtime infos.
  void BindingsInit(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, TInputRuntimeInfos* ARuntimeInfos);
  // The input's Active := RuntimeInfoActiveCheck, then SlotsBindingsUpdate
  // of the data definitions (offset 0) and of the monitor definitions
  // (offset N) over ABuffers.
  void BindingsUpdate(TInputRuntimeInfo* ARuntimeInfo, _tChannelBuffers* ABuffers);
  // For definition j of ASlotDefs (a collection of this template) with
  // graph link AOffset + j and data link AOffset + j + 1 of the input: an
  // active input points the link at the buffers' slot of the kind and makes
  // the curve when the definition has a Plot and a manager is set; an
  // inactive one loses the curve, the link's target and the data vector.
  void SlotsBindingsUpdate(TInputRuntimeInfo* ARuntimeInfo, _tChannelBuffers* ABuffers,
                           TkyxToolTemplateSlotDefs* ASlotDefs, int32_t AOffset);
  // BindingsReset of every input; nothing without runtime infos.
  void BindingsReset(TInputRuntimeInfos* ARuntimeInfos, bool ADataRelease);
  // With ADataRelease, DataRelease first; then every graph link loses both
  // curves and both data-series links, and the input's entry leaves the
  // slot-binding map (its bindings are freed).
  void BindingsReset(TInputRuntimeInfo* ARuntimeInfo, bool ADataRelease);
  // The flush step: for inputs 0 .. min(inputs, buffers) - 1, BindingsUpdate
  // and, when the input is active, the data group collected (vector 0 := the
  // argument of data definition 0's kind when a data slot was taken), then
  // the monitor group. Nothing without runtime infos or definitions.
  void ProcessorBuffersFlush(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, _tBuffers* ABuffers,
                             TInputRuntimeInfos* ARuntimeInfos);
  // Data vectors 0 .. N of the input are all present and not empty.
  bool DataReadyCheck(TInputRuntimeInfo* ARuntimeInfo) const;
  // Some active input passes the check above; false without runtime infos.
  bool DataReadyCheck(TInputRuntimeInfos* ARuntimeInfos) const;
  // AData := data vectors 0 .. N in order, stopping with false at the first
  // missing or empty one and, when ATSAfter is not TSNotifiedNone, at the
  // first index i >= 1 whose data link was notified at or before ATSAfter.
  // AData keeps what was copied up to and including the stopping vector.
  bool DataGet(TInputRuntimeInfo* ARuntimeInfo, _tDataVectors& AData,
               int64_t ATSAfter = TkyxDataSlotLink::TSNotifiedNone) const;
  // Data vectors 0 .. N emptied and the main curves of graph links 0 .. N - 1
  // freed; monitor vectors and curves stay.
  void DataRelease(TInputRuntimeInfo* ARuntimeInfo);
  void DataRelease(TInputRuntimeInfos* ARuntimeInfos);

  // False without the input or its channel, for a channel not Connected,
  // and (with kyxtttcActive) for one not Active.
  bool RuntimeInfoActiveCheck(const TInputRuntimeInfo* ARuntimeInfo) const;

private:
  // Takes the group's outdated slots into the input's vectors; how many.
  int32_t SlotsCollect(TInputRuntimeInfo* ARuntimeInfo, int32_t AInputIndex, TkyxToolTemplateSlotDefs* ASlotDefs,
                       int32_t AOffset);
  // Adds the curve of ASlotDef for the input to graph link AGraphLink.
  void CurveAdd(TkyxToolTemplateSlotDef* ASlotDef, TInputRuntimeInfo* ARuntimeInfo,
                TInputRuntimeInfo_GraphLink* AGraphLink, bool AMonitor, _tChannelBuffers* ABuffers,
                TkyxDataSlotVectorOfDouble* ASlot);

  TkyxToolTemplateSlotDefs* FDataSlotDefs = nullptr;
  TkyxToolTemplateSlotDefs* FMonitorSlotDefs = nullptr;
  TPlotManagerLink* FPlotManagerLink = nullptr;
  TkyxToolTemplateTargetChannels FTargetChannels = kyxtttcActive;
  _tSlotBindings FSlotBindings;
};

// Registers the module "kyxMediaServerTask_RTA_Templates" (group 2), whose
// start registers the template's and the slot definition's classes by name.
void kyxMediaServerTask_RTA_Templates_UnitRegister();

}  // namespace kyx
