#pragma once
// The data-series manager: the one road by which analysis results and tool
// data reach the graphs. A tool binds each curve once (graph, caption,
// argument vector, data slot holding the values); the manager makes sure
// the graph has a line curve of that caption fed by a data-series source and
// keeps a link that remembers slot, argument and an optional transform.
// Whenever the tool has new data it calls UpdateAll: every link whose slot
// was updated since it last looked hands the (transformed) vectors to its
// source, and the changed graphs are repainted at once at most
// UpdateFrequencyMax__Hz times per second and never twice within 5 ms; the
// rest is left to the ordinary paint cycle.
//
//   auto* manager = Create<TkyxGraphDataSource_DataSeriesManager>(form);
//   manager->LinksBuilder().ForPlot(graph).UseArg(frequencies)
//       .Add("Left", leftSlot, nullptr)
//       .Add("Right", rightSlot, nullptr);
//   manager->LinkAdd2(graph, "Phase", frequencies, phaseSlot, nullptr)
//       .Interpolate(kyxliSpline)
//       .Transform(unwrap);
//   ...                       // the analysis writes the slots and stamps them
//   manager->UpdateAll();     // hands over what changed, repaints when due
//
// Hidden curves are neither transformed nor handed over; they catch up the
// moment they are shown. Repaint timing reads TkyxHighResolutionTimeProvider
// (the clock service), never a timer.
//
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/Math/kyxDataSlots.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class TkyxGraph;
class TkyxGraphDataSource;
class TkyxGraphDataSource_DataSeries;
class TkyxGraphDataSource_DataSeries_Transform;
class TkyxGraphLayer_Data;
class TkyxGraphLayer_Data_Line;
class TkyxGraphLayer_DataLayersItem;
class TkyxGraphDataSource_DataSeriesManager;

// The module that the consistency checks of this unit name.
inline constexpr const char* CkyxGraphData_DataSeriesManager_Module = "Graph/Sources/kyxGraphData_DataSeriesManager";

// --- The link of one curve ------------------------------------------------------------

// Remembers which slot, argument and transform feed one data-series source.
// Owned by the manager; freeing it anywhere takes it out of the manager's
// list. Published: DataSource.
class TkyxGraphDataSource_DataSeries_Link : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeries_Link, TComponent)
public:
  using TSlotLink = TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>;

  explicit TkyxGraphDataSource_DataSeries_Link(TComponent* AOwner);
  // Removes every handler it registered (on hidden layers, on its transform,
  // on its source), then frees its slot link and its transformed slot.
  ~TkyxGraphDataSource_DataSeries_Link() override;

  // The source of the data line; cleared when the source is freed.
  TkyxGraphDataSource_DataSeries* DataSourceGet() const { return FDataSource; }
  // Moves the free notification from the old source to the new one and
  // forgets the slot last handed over.
  void DataSourceSet(TkyxGraphDataSource_DataSeries* AValue);

  // The argument (X) vector.
  const IRef<IkyxVectorOfDouble>& Data_ArgGet() const { return FData_Arg; }
  void Data_ArgSet(const IRef<IkyxVectorOfDouble>& AValue);

  // Update stamp of the slot last handed over by CheckUpdateFrom.
  int64_t TSUpdatedGet() const { return FTSUpdated; }

  // Created on first read, without target.
  TSlotLink* DataSlotLinkGet();
  bool DataSlotLinkInUse() const { return FDataSlotLink != nullptr; }
  // The slot that receives the transformed values; nullptr until a
  // transform needed it.
  TkyxDataSlotVectorOfDouble* DataSlotTransformed() const { return FDataSlotTransformed; }

  // Cleared when the transform is freed.
  TkyxGraphDataSource_DataSeries_Transform* TransformGet() const { return FTransform; }
  // Same transform: nothing. Otherwise drops its handlers on the old one,
  // watches the new one (any change it announces invalidates the link) and
  // invalidates the link.
  void TransformSet(TkyxGraphDataSource_DataSeries_Transform* AValue);

  // When the curve is displayable and the slot link is outdated: marks it up
  // to date and hands the argument and the (transformed) values to the
  // source inside the source's update bracket; whether it did.
  bool CheckUpdate();
  // Hands ASlot's values over when the curve is displayable and ASlot is
  // another slot than the last one or stamped newer than TSUpdated; with no
  // slot the source gets two empty vectors. Whether it handed over.
  bool CheckUpdateFrom(TkyxDataSlotVectorOfDouble* ASlot);
  // Whether one of the graph's curves fed by this source is displayable to
  // the user. Hidden ones are watched: when one is shown, CheckUpdate runs
  // at once. False without a source; EInvalidCast when the source's owner is
  // not a graph.
  bool DataLineVisibleCheck();
  // The next check sees the slot as new again: slot link and transformed
  // slot invalidated, TSUpdated back to the slot link's stamp.
  void Invalidate();

private:
  // Y for the source: the slot's vector, or the transform's result.
  IRef<IkyxVectorOfDouble> ValuesGet(TkyxDataSlotVectorOfDouble* ASlot);
  void Handover(const IRef<IkyxVectorOfDouble>& AX, const IRef<IkyxVectorOfDouble>& AY);
  void LayerWatch(TkyxGraphLayer_Data* ALayer);
  void LayersUnwatch();
  void TransformUnwatch();
  void DataSourceFreed(TObject* ASender);
  void TransformFreed(TObject* ASender);
  void TransformChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void LayerFreed(TObject* ASender);
  void LayerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxGraphDataSource_DataSeries* FDataSource = nullptr;
  IRef<IkyxVectorOfDouble> FData_Arg;
  int64_t FTSUpdated = 0;
  TSlotLink* FDataSlotLink = nullptr;
  TkyxDataSlotVectorOfDouble* FDataSlotTransformed = nullptr;
  // Compared only, never dereferenced: the slot may be gone.
  const TkyxDataSlotVectorOfDouble* FSlotLast = nullptr;
  TkyxGraphDataSource_DataSeries_Transform* FTransform = nullptr;
  // Hidden layers that carry this link's change handler, so that the
  // handlers leave with the link.
  std::vector<TkyxGraphLayer_Data*> FLayersWatched;
};

// --- Binding templates ------------------------------------------------------------------

// A slot definition's plot and transform, for the tools that derive their
// own definitions from it; the manager never reads its templates. Both
// links are made on first use with the manager as owner and freed with the
// template. Published: Plot, Transform (the linked instance, or nil).
class TkyxGraphDataSource_DataSeriesManager_BindingTemplate : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeriesManager_BindingTemplate, TkyxCollectionItem)
public:
  using TPlotLink = TkyxComponent_LinkT<TkyxGraph>;
  using TTransformLink = TkyxComponent_LinkT<TkyxGraphDataSource_DataSeries_Transform>;

  TkyxGraphDataSource_DataSeriesManager_BindingTemplate() = default;
  ~TkyxGraphDataSource_DataSeriesManager_BindingTemplate() override;

  TkyxGraph* PlotGet() const;
  // A change of the linked graph announces "Plot".
  void PlotSet(TkyxGraph* AValue);
  TkyxGraphDataSource_DataSeries_Transform* TransformGet() const;
  void TransformSet(TkyxGraphDataSource_DataSeries_Transform* AValue);

private:
  // The manager (the collection's owner); nullptr outside a collection.
  TComponent* LinkOwnerGet();
  void PlotLinkChanged(TkyxComponent_LinkT<TkyxGraph>* ALink, TkyxGraph* APrevious);

  TPlotLink* FPlotLink = nullptr;
  TTransformLink* FTransformLink = nullptr;
};

// --- The manager ----------------------------------------------------------------------

class TkyxGraphDataSource_DataSeriesManager : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeriesManager, TComponent)
public:
  using TLink = TkyxGraphDataSource_DataSeries_Link;
  using TBindingTemplates = TkyxOwnedCollectionT<TkyxGraphDataSource_DataSeriesManager_BindingTemplate>;
  // Styles a new or rebound line (called before the line initialiser).
  using _tOnDataLineAdded = TMethod<void(TkyxGraphDataSource_DataSeriesManager* AManager,
                                         TkyxDataSlotVectorOfDouble* ASlot, TkyxGraphLayer_Data_Line* ADataLine)>;
  // Called once the link is bound and listed.
  using _tOnDataLineAdded2 = TMethod<void(TkyxGraphDataSource_DataSeriesManager* AManager,
                                          TkyxGraphLayer_Data_Line* ADataLine, TLink* ALink)>;
  using TLineInit = std::function<void(TkyxGraphLayer_Data_Line* ALine)>;

  // What LinkAdd bound: the link and the curve's data-layers item. Calls
  // chain after LinkAdd.
  struct _tLinkAdded {
    TLink* Link = nullptr;
    TkyxGraphLayer_DataLayersItem* DataLayersItem = nullptr;

    operator TLink*() const { return Link; }
    operator TkyxGraphLayer_DataLayersItem*() const { return DataLayersItem; }
    // Sets the line's Interpolation; the item is required (assertion).
    _tLinkAdded Interpolate(TkyxLineInterpolation AInterpolation) const;
    // Sets the link's Transform; the link is required (assertion).
    _tLinkAdded Transform(TkyxGraphDataSource_DataSeries_Transform* ATransform) const;
  };

  // Binds several curves of one plot and argument in a chain (LinksBuilder).
  struct _tLinkAddHelper {
    TkyxGraphDataSource_DataSeriesManager* Manager = nullptr;
    TkyxGraph* Plot = nullptr;
    IRef<IkyxVectorOfDouble> Data_Arg;
    TLink* LastAdded = nullptr;

    // A copy with that plot, no argument and no last link.
    _tLinkAddHelper ForPlot(TkyxGraph* APlot) const;
    // A copy with that argument and no last link.
    _tLinkAddHelper UseArg(const IRef<IkyxVectorOfDouble>& AData_Arg) const;
    // LinkAdd with the helper's plot and argument and no data owner; a copy
    // whose LastAdded is the new link.
    _tLinkAddHelper Add(const std::string& ACaption, TkyxDataSlotVectorOfDouble* ASlot,
                        const TLineInit& ALineInit) const;
  };

  // Templates made, 50 Hz, the repaint clock starting now.
  explicit TkyxGraphDataSource_DataSeriesManager(TComponent* AOwner);
  // Frees the link list and the templates; the links go with the components.
  ~TkyxGraphDataSource_DataSeriesManager() override;

  // --- Published
  TBindingTemplates* BindingTemplatesGet() const { return FBindingTemplates; }
  // Assigns the items of AValue.
  void BindingTemplatesSet(TBindingTemplates* AValue);
  const _tOnDataLineAdded& OnDataLineAddedGet() const { return FOnDataLineAdded; }
  void OnDataLineAddedSet(const _tOnDataLineAdded& AValue) { FOnDataLineAdded = AValue; }
  const _tOnDataLineAdded2& OnDataLineAdded2Get() const { return FOnDataLineAdded2; }
  void OnDataLineAdded2Set(const _tOnDataLineAdded2& AValue) { FOnDataLineAdded2 = AValue; }
  // Immediate repaints per second at most; 0 counts as 100.
  uint32_t UpdateFrequencyMax__HzGet() const { return FUpdateFrequencyMax__Hz; }
  void UpdateFrequencyMax__HzSet(uint32_t AValue) { FUpdateFrequencyMax__Hz = AValue; }

  // --- Links
  // The links in the order of their creation; nullptr before the first LinkAdd.
  const TkyxComponentList<TLink>* Links() const { return FLinks; }
  int32_t LinksCount() const;
  // The earliest moment (days) of the next immediate repaint.
  double UpdateAvailableNext() const { return FUpdateAvailableNext; }

  // Binds the curve ACaption of APlot (made when missing) to AData_Arg and
  // ASlot; the argument's count must equal the slot's dimension (assertion).
  // Adding a caption again rebinds the same curve and link. When a step
  // fails, a link this call created is freed and the exception passes on.
  _tLinkAdded LinkAdd(TkyxGraph* APlot, const std::string& ACaption, const IRef<IkyxVectorOfDouble>& AData_Arg,
                      TkyxDataSlotVectorOfDouble* ASlot, const TLineInit& ALineInit, TObject* ADataOwner);
  _tLinkAdded LinkAdd2(TkyxGraph* APlot, const std::string& ACaption, const IRef<IkyxVectorOfDouble>& AData_Arg,
                       TkyxDataSlotVectorOfDouble* ASlot, TObject* ADataOwner);
  // The first link feeding ADataLayersItem's source when that item's line
  // belongs to ADataOwner.
  bool LinkFind(TObject* ADataOwner, TkyxGraphLayer_DataLayersItem* ADataLayersItem, TLink*& ALink);
  // Updates every link; the graphs of outdated links get BeginUpdate and
  // join AGraphs. With AGraphs nullptr the brackets close at once (no
  // immediate repaint); otherwise the caller closes them.
  void LinksCheckUpdate(std::vector<TkyxGraph*>* AGraphs);
  // LinksCheckUpdate, then every bracket closed and, when due, the changed
  // graphs repainted at once. Brackets close also when a link raises; the
  // exception then passes on.
  void UpdateAll();
  // Empties every bound curve (the curves stay) and frees the links.
  void Reset();
  void LinksInvalidate();
  _tLinkAddHelper LinksBuilder();

private:
  TLink* LinkOfSource(const TkyxGraphDataSource* ASource) const;

  TBindingTemplates* FBindingTemplates = nullptr;
  TkyxComponentList<TLink>* FLinks = nullptr;
  _tOnDataLineAdded FOnDataLineAdded;
  _tOnDataLineAdded2 FOnDataLineAdded2;
  double FUpdateAvailableNext = 0;
  uint32_t FUpdateFrequencyMax__Hz = 50;
};

// Registers the manager's, the link's and the template's classes by name.
void kyxGraphData_DataSeriesManager_UnitRegister();

}  // namespace kyx
