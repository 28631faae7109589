#pragma once
// The per-input state of a measurement tool: for every connected channel of
// the recording device, the data vectors its tool template collects (each
// with a data-slot link) and, per slot definition, the curves that show it.
//
//   auto* infos = Create<TInputRuntimeInfos>(slotCountTotal + 1,
//                                            TkyxGraphAxisPositions{gapBottom, gapLeft, gapRight});
//   infos->ChannelsSet(device->Channels());       // one input per connected channel, in order
//   TInputRuntimeInfo* input = infos->ItemGet(0);
//   input->DataLinkGetForce(1)->TargetSet(slot);  // data definition 0
//   input->DataVectorSet(1, slot->Vector);
//   manager->LinkAdd(graph, caption, arg, slot,
//                    [&](TkyxGraphLayer_Data_Line* ALine) { input->GraphLinkGet(0)->DataLineInit(ALine); },
//                    nullptr);                     // the graph link now holds the curve
//
// Data-vector index scheme: 0 the argument (X) vector, 1 .. N the data slot
// definitions, N + 1 .. N + M the monitor slot definitions; graph link j
// shows slot definition j + 1. The list follows the channels' "Connected"
// and "SpeakerPositions" changes; an input follows its channel's "Active"
// and "Color". Main (user-interface) thread only.

#include <cstdint>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_References.h"
#include "lib/Common/kyxRTTI_ObjectStorage_Defaults.h"
#include "lib/Graph/kyxGraphTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TSoundcardDeviceChannel;
class TSoundcardDeviceChannels;
class TkyxGraphDataSource_DataSeries_Link;
class TkyxGraphLayer_DataLayersItem;
class TkyxGraphLayer_Data_Line;

// Whether the curves of an inactive graph link stay shown (glvDefault) or
// are hidden (glvActiveOnly). Scoped: the graph's cross lines have a
// glvDefault of their own in the same namespace.
enum class TGraphLinkVisibility : uint8_t { glvDefault, glvActiveOnly };
KYX_DECLARE_ENUM_TYPEINFO(TGraphLinkVisibility)

// The curves of one slot definition of one input: a main curve and a
// monitor curve (each a data-layers item of a graph, owned), the data-series
// links that feed them (owned), their colours, axes and visibility.
// Published: Active (default true), Visibility (default glvDefault).
class TInputRuntimeInfo_GraphLink : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TInputRuntimeInfo_GraphLink, TkyxRTTI_Object_Default)
public:
  // Color_Monitor clNone, Active true, Visibility glvDefault.
  explicit TInputRuntimeInfo_GraphLink(TkyxGraphAxisPositions AAxisPositions);
  // Frees both curves and both data-series links.
  ~TInputRuntimeInfo_GraphLink() override;

  bool Active() const { return FActive; }
  // Announces "Active" when it changes; the curves then show or hide.
  void ActiveSet(bool AValue);
  TGraphLinkVisibility Visibility() const { return FVisibility; }
  // Announces "Visibility" when it changes; the curves then show or hide.
  void VisibilitySet(TGraphLinkVisibility AValue);
  TkyxGraphAxisPositions AxisPositions() const { return FAxisPositions; }

  TColor Color() const { return FColor; }
  // Stores; the main curve, when there is one, takes the colour.
  void ColorSet(TColor AValue);
  // clNone: the monitor curve's colour is derived from Color.
  TColor Color_Monitor() const { return FColor_Monitor; }
  // Stores; the monitor curve, when there is one, takes its colour anew.
  void Color_MonitorSet(TColor AValue);

  // Styles a new main curve: Color, 2 pt, the second X axis with gapTop and
  // the second Y axis with gapRight in AxisPositions, selected with
  // glvDefault; its data-layers item becomes the main curve.
  void DataLineInit(TkyxGraphLayer_Data_Line* ALine);
  // Styles a new monitor curve: Color_Monitor, or, when that is clNone and
  // Color is not, the colour 0.66 of the way from the graph background's
  // InColor to Color; 1 pt, the same axes; its item becomes the monitor curve.
  void DataLineInit_Monitor(TkyxGraphLayer_Data_Line* ALine);

  // The monitor (true) or main (false) curve; nullptr when empty.
  TkyxGraphLayer_DataLayersItem* LayersItemsGet(bool AMonitor) const { return FLayersItems[AMonitor ? 1 : 0]; }
  // Another item frees the one held before; nullptr empties the place. The
  // curves' visibility is applied afterwards. A curve freed elsewhere
  // empties its place.
  void LayersItemsSet(bool AMonitor, TkyxGraphLayer_DataLayersItem* AValue);
  TkyxGraphLayer_DataLayersItem* LayersItem() const { return LayersItemsGet(false); }
  TkyxGraphLayer_DataLayersItem* LayersItem_Monitor() const { return LayersItemsGet(true); }

  // Place 0 feeds the main curve, place 1 the monitor curve; another index
  // is ERangeError. Another link frees the one held before; a link freed
  // elsewhere empties its place.
  TkyxGraphDataSource_DataSeries_Link* DataSeriesLinkGet(int32_t AIndex) const;
  void DataSeriesLinkSet(int32_t AIndex, TkyxGraphDataSource_DataSeries_Link* AValue);
  TkyxGraphDataSource_DataSeries_Link* DataSeriesLink() const { return DataSeriesLinkGet(0); }
  TkyxGraphDataSource_DataSeries_Link* DataSeriesLink_Monitor() const { return DataSeriesLinkGet(1); }

private:
  // Shown = Active or glvDefault: both curves that exist get Visible and
  // Selected = shown.
  void VisibilityUpdate();
  void LayersItemFreed(TObject* ASender);
  void CurveColorApply(bool AMonitor);
  void AxesApply(TkyxGraphLayer_Data_Line* ALine) const;
  TColor MonitorColorGet(TkyxGraphLayer_Data_Line* ALine) const;

  bool FActive = true;
  TGraphLinkVisibility FVisibility = TGraphLinkVisibility::glvDefault;
  TkyxGraphAxisPositions FAxisPositions;
  TColor FColor = clBlack;
  TColor FColor_Monitor = clNone;
  TkyxGraphLayer_DataLayersItem* FLayersItems[2] = {nullptr, nullptr};
  TkyxObjectReferenceT<TkyxGraphDataSource_DataSeries_Link>::_tVar FDataSeriesLinks[2];
};

// One input of a tool: its channel, the collected data vectors with one
// data-slot link each, and DataVectorsCount - 1 graph links. Owned by its
// TInputRuntimeInfos. Published: Active (default true), AxisPositions
// (default {gapBottom, gapLeft}).
class TInputRuntimeInfo : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TInputRuntimeInfo, TkyxRTTI_Object_Default)
public:
  using TDataLink = TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>;

  explicit TInputRuntimeInfo(TkyxPersistent* AOwner = nullptr);
  // Leaves the channel, resets, frees the data links and graph links.
  ~TInputRuntimeInfo() override;

  bool Active() const { return FActive; }
  // Announces "Active" when it changes; becoming inactive resets the input.
  void ActiveSet(bool AValue);
  TkyxGraphAxisPositions AxisPositions() const { return FAxisPositions; }
  // A change rebuilds the graph links.
  void AxisPositionsSet(TkyxGraphAxisPositions AValue);
  // nullptr once the channel is freed.
  TSoundcardDeviceChannel* Channel() const { return FChannel; }
  // Another channel: leaves the old one; a new one is watched ("Active",
  // "Color", its release), the input is reset and the graph links are made
  // anew for it, each taking the channel's Active and keeping the Visibility
  // the link of its position had.
  void ChannelSet(TSoundcardDeviceChannel* AValue);

  int32_t DataVectorsCount() const { return static_cast<int32_t>(FDataVectors.size()); }
  // Releases every data vector (also for the same count); another count
  // resizes the vectors and the links (freeing those beyond it) and rebuilds
  // the graph links. A negative count is ERangeError.
  void DataVectorsCountSet(int32_t AValue);

  // The data link of AIndex, made without target on first use; ERangeError
  // outside 0 .. DataVectorsCount - 1.
  TDataLink* DataLinkGetForce(int32_t AIndex);
  // Exception "Invalid index (%d) of data vector (%d items)" outside
  // 0 .. DataVectorsCount - 1. A vector may be empty (nothing collected).
  IRef<IkyxVectorOfDouble> DataVectorGet(int32_t AIndex) const;
  void DataVectorSet(int32_t AIndex, const IRef<IkyxVectorOfDouble>& AValue);

  int32_t GraphLinkCount() const { return static_cast<int32_t>(FGraphLinks.size()); }
  // ERangeError outside 0 .. GraphLinkCount - 1.
  TInputRuntimeInfo_GraphLink* GraphLinkGet(int32_t AIndex) const;
  // Position in the owning list; -1 without one.
  int32_t ItemIndex() const;
  // Active, and every data vector present.
  bool IsValid() const;

  // Releases the data vectors, detaches every data link from its slot and
  // frees the main and monitor curves of every graph link.
  void Reset();

private:
  void GraphLinksClear();
  void GraphLinksRebuild();
  void ChannelUnwatch();
  void ChannelFreed(TObject* ASender);
  void ChannelActiveChanged(TObject* ASender);
  void ChannelColorChanged(TObject* ASender);
  void DataVectorIndexCheck(int32_t AIndex) const;

  bool FActive = true;
  TkyxGraphAxisPositions FAxisPositions{gapBottom, gapLeft};
  TSoundcardDeviceChannel* FChannel = nullptr;
  std::vector<IRef<IkyxVectorOfDouble>> FDataVectors;
  std::vector<TDataLink*> FDataLinks;
  std::vector<TInputRuntimeInfo_GraphLink*> FGraphLinks;
};

// The inputs of one tool, one per connected channel of the recording
// device, in channel order.
class TInputRuntimeInfos : public TkyxRTTI_Object_Default {
  KYX_DECLARE_CLASS(TInputRuntimeInfos, TkyxRTTI_Object_Default)
public:
  // Every input gets ADataVectorsCount data vectors and AAxisPositions.
  TInputRuntimeInfos(int32_t ADataVectorsCount, TkyxGraphAxisPositions AAxisPositions);
  // Leaves the channels and frees the inputs.
  ~TInputRuntimeInfos() override;

  TSoundcardDeviceChannels* Channels() const { return FChannels; }
  // Another list: the inputs are freed and the old list left; the new one is
  // watched (its release, "SpeakerPositions", each channel's "Connected")
  // and the inputs follow its connected channels at once.
  void ChannelsSet(TSoundcardDeviceChannels* AValue);
  int32_t DataVectorsCount() const { return FDataVectorsCount; }
  TkyxGraphAxisPositions AxisPositions() const { return FAxisPositions; }

  int32_t Count() const;
  // EListError "List Index out of bounds: %d" before any input was made;
  // otherwise an index outside the inputs is the list's range error.
  TInputRuntimeInfo* ItemGet(int32_t AIndex) const;
  // Every input's Active := false.
  void Deactivate();

protected:
  friend class TInputRuntimeInfo;

  // Makes a new input for the list (AOwner: this); descendants make their own kind.
  virtual TInputRuntimeInfo* ItemCreate(TkyxPersistent* AOwner, int32_t AItemIndex);

private:
  TkyxRTTI_Object_Default* ItemCreateHandle(TkyxPersistent* AOwner, int32_t AItemIndex);
  TkyxRTTI_PersistentObjectList* ItemsForce();
  void ChannelsUnwatch();
  void ChannelsFreed(TObject* ASender);
  void ChannelsChanged(TObject* ASender);
  // The inputs follow the connected channels: inputs whose channel is gone or
  // not connected are deleted (the last first), then the k-th connected
  // channel goes to input k, new inputs appended as needed.
  void ChannelRuleApply();

  int32_t FDataVectorsCount;
  TkyxGraphAxisPositions FAxisPositions;
  TSoundcardDeviceChannels* FChannels = nullptr;
  TkyxRTTI_PersistentObjectList* FItems = nullptr;
};

// Registers the module "InputRuntimeInfo" (group 2), whose start registers
// the three classes by name. Calling it again registers nothing more.
void InputRuntimeInfo_UnitRegister();

}  // namespace kyx
