/*
 * Keeps the inputs of a measurement tool in step with the channels of the recording device.
 * Notifications from the channel list lead to ChannelRuleApply, which drops, reassigns or appends
 * inputs; ChannelSet on an input then discards what was collected and builds graph links for the
 * new channel. Graph links own their curves, so rebuilding the links or resetting an input also
 * frees the curves. Channels and curves may be freed elsewhere, so the raw pointers to them are
 * paired with free notifications, which are withdrawn before the holder itself lets go.
 */
#include "app/Sources/InputRuntimeInfo.h"

#include <algorithm>
#include <utility>

#include "app/Sources/SoundcardDeviceChannels.h"
#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Common/kyxNotifyableObjects_References.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

// The names stand in the order of the enumerators; a new enumerator needs its name at the same
// position.
KYX_ENUM_TYPEINFO(TGraphLinkVisibility, "glvDefault", "glvActiveOnly")

namespace {

// A monitor curve whose colour is derived lies this far from the plot's
// background towards the main curve's colour: visibly the same hue, but
// paler than the curve it accompanies.
constexpr double CMonitorColorPosition = 0.66;

// Curve thickness of the main and the monitor curve, points.
constexpr TkyxLineSize CMainCurveThickness__pt = 2;
constexpr TkyxLineSize CMonitorCurveThickness__pt = 1;

using TLinkReference = TkyxObjectReferenceT<TkyxGraphDataSource_DataSeries_Link>;

}  // namespace

// --- TInputRuntimeInfo_GraphLink ----------------------------------------------------------

KYX_IMPLEMENT_CLASS(TInputRuntimeInfo_GraphLink) {
  using T = TInputRuntimeInfo_GraphLink;
  // The declared defaults equal the initial values of FActive and FVisibility in the class; change
  // both places together.
  b.Prop("Active", &T::Active, &T::ActiveSet).Default(true);
  b.Prop("Visibility", &T::Visibility, &T::VisibilitySet).Default(TGraphLinkVisibility::glvDefault);
}

TInputRuntimeInfo_GraphLink::TInputRuntimeInfo_GraphLink(TkyxGraphAxisPositions AAxisPositions)
    : TkyxRTTI_Object_Default(nullptr), FAxisPositions(AAxisPositions) {}

// Each place is emptied before its object is deleted, so nothing that runs during the deletion can
// reach a half-destroyed curve or link through this object. The free notification is withdrawn
// first, since LayersItemFreed has no work left here.
TInputRuntimeInfo_GraphLink::~TInputRuntimeInfo_GraphLink() {
  for (TkyxGraphLayer_DataLayersItem*& item : FLayersItems) {
    TkyxGraphLayer_DataLayersItem* held = std::exchange(item, nullptr);
    if (held == nullptr) continue;
    FreeNotificationRemoveFrom(held, this);
    delete held;
  }
  for (auto& place : FDataSeriesLinks) {
    TkyxGraphDataSource_DataSeries_Link* held = place;
    place = TLinkReference::_tVar();
    delete held;
  }
}

void TInputRuntimeInfo_GraphLink::ActiveSet(bool AValue) {
  if (PropertyUpdate("Active", FActive, AValue)) VisibilityUpdate();
}

void TInputRuntimeInfo_GraphLink::VisibilitySet(TGraphLinkVisibility AValue) {
  if (PropertyUpdate("Visibility", FVisibility, AValue)) VisibilityUpdate();
}

void TInputRuntimeInfo_GraphLink::ColorSet(TColor AValue) {
  FColor = AValue;
  CurveColorApply(false);
}

void TInputRuntimeInfo_GraphLink::Color_MonitorSet(TColor AValue) {
  FColor_Monitor = AValue;
  CurveColorApply(true);
}

void TInputRuntimeInfo_GraphLink::AxesApply(TkyxGraphLayer_Data_Line* ALine) const {
  ALine->AxisXCustomSet(FAxisPositions.Contains(gapTop));
  ALine->AxisYCustomSet(FAxisPositions.Contains(gapRight));
}

// An explicit monitor colour wins; with both colours clNone the result is clNone. Only the derived
// case needs the graph, so there the line must already belong to a data-layers item inside a
// graph, or the assertions fail.
TColor TInputRuntimeInfo_GraphLink::MonitorColorGet(TkyxGraphLayer_Data_Line* ALine) const {
  if (FColor_Monitor != clNone || FColor == clNone) return FColor_Monitor;
  TkyxGraphLayer_DataLayersItem* item = ALine->DataLayersItem();
  KYX_ASSERT(item != nullptr);
  auto* graph = dynamic_cast<TkyxGraph*>(item->GraphGet());
  KYX_ASSERT(graph != nullptr);
  return TColorGradient::Create(graph->Background()->InColor(), FColor, 0, 1).GetAt(CMonitorColorPosition);
}

// The line is styled before LayersItemsSet takes over its item, because that call ends in
// VisibilityUpdate, which has the last word on Visible and Selected. It also deletes the main
// curve held before, if that is another item.
void TInputRuntimeInfo_GraphLink::DataLineInit(TkyxGraphLayer_Data_Line* ALine) {
  KYX_ASSERT(ALine != nullptr);
  ALine->ColorSet(FColor);
  ALine->CurveThickness__ptSet(CMainCurveThickness__pt);
  AxesApply(ALine);
  if (FVisibility == TGraphLinkVisibility::glvDefault) ALine->SelectedSet(true);
  LayersItemsSet(false, ALine->DataLayersItem());
}

void TInputRuntimeInfo_GraphLink::DataLineInit_Monitor(TkyxGraphLayer_Data_Line* ALine) {
  KYX_ASSERT(ALine != nullptr);
  ALine->ColorSet(MonitorColorGet(ALine));
  ALine->CurveThickness__ptSet(CMonitorCurveThickness__pt);
  AxesApply(ALine);
  LayersItemsSet(true, ALine->DataLayersItem());
}

// Without a curve in the place, or with a layer that is not a line, nothing happens. The stored
// colour is not lost: the DataLineInit methods read it when a curve arrives.
void TInputRuntimeInfo_GraphLink::CurveColorApply(bool AMonitor) {
  TkyxGraphLayer_DataLayersItem* item = LayersItemsGet(AMonitor);
  if (item == nullptr) return;
  auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
  if (line == nullptr) return;
  line->ColorSet(AMonitor ? MonitorColorGet(line) : FColor);
}

// The new item is in place before the old one is deleted, and the old one's notification is
// withdrawn, so its deletion cannot empty the place again. Passing the item already held deletes
// nothing and only applies the visibility anew.
void TInputRuntimeInfo_GraphLink::LayersItemsSet(bool AMonitor, TkyxGraphLayer_DataLayersItem* AValue) {
  TkyxGraphLayer_DataLayersItem*& place = FLayersItems[AMonitor ? 1 : 0];
  if (place != AValue) {
    TkyxGraphLayer_DataLayersItem* old = place;
    if (old != nullptr) FreeNotificationRemoveFrom(old, this);
    place = AValue;
    if (AValue != nullptr)
      FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TInputRuntimeInfo_GraphLink::LayersItemFreed));
    delete old;
  }
  VisibilityUpdate();
}

// The curve is already being freed by someone else, so the place is only emptied; deleting here
// would free it twice.
void TInputRuntimeInfo_GraphLink::LayersItemFreed(TObject* ASender) {
  for (TkyxGraphLayer_DataLayersItem*& item : FLayersItems)
    if (item == ASender) item = nullptr;
}

void TInputRuntimeInfo_GraphLink::VisibilityUpdate() {
  // Only an inactive link with glvActiveOnly hides its curves; the other three combinations show
  // them.
  const bool shown = FActive || FVisibility == TGraphLinkVisibility::glvDefault;
  for (TkyxGraphLayer_DataLayersItem* item : FLayersItems) {
    if (item == nullptr) continue;
    TkyxGraphLayer_Data* layer = item->DataLayerGet();
    if (layer == nullptr) continue;
    layer->VisibleSet(shown);
    layer->SelectedSet(shown);
  }
}

TkyxGraphDataSource_DataSeries_Link* TInputRuntimeInfo_GraphLink::DataSeriesLinkGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex > 1) RaiseRangeError();
  return FDataSeriesLinks[AIndex];
}

void TInputRuntimeInfo_GraphLink::DataSeriesLinkSet(int32_t AIndex, TkyxGraphDataSource_DataSeries_Link* AValue) {
  // DataSeriesLinkGet also checks the index, so the write to FDataSeriesLinks below needs no check
  // of its own.
  TkyxGraphDataSource_DataSeries_Link* old = DataSeriesLinkGet(AIndex);
  if (old == AValue) return;
  // An empty-allowing reference: a link freed by its manager leaves the place empty.
  FDataSeriesLinks[AIndex] =
      AValue != nullptr ? TLinkReference::_tVar(TLinkReference::CoCreate(AValue, {}, {}, true)) : TLinkReference::_tVar();
  // Deleted last, when the place no longer refers to it. With the order reversed, the place would
  // still be tied to the old link while that link is destroyed.
  delete old;
}

// --- TInputRuntimeInfo --------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TInputRuntimeInfo) {
  using T = TInputRuntimeInfo;
  b.Prop("Active", &T::Active, &T::ActiveSet).Default(true);
  b.Prop("AxisPositions", &T::AxisPositions, &T::AxisPositionsSet)
      .Default(TkyxGraphAxisPositions{gapBottom, gapLeft});
}

TInputRuntimeInfo::TInputRuntimeInfo(TkyxPersistent* AOwner) : TkyxRTTI_Object_Default(AOwner) {}

TInputRuntimeInfo::~TInputRuntimeInfo() {
  // The channel is left first, so that its changes can no longer call into an input that is being
  // taken apart. Reset then detaches the data links from their slots before they are deleted
  // below.
  ChannelUnwatch();
  Reset();
  GraphLinksClear();
  for (TDataLink*& link : FDataLinks) delete std::exchange(link, nullptr);
}

void TInputRuntimeInfo::ActiveSet(bool AValue) {
  // Setting false twice returns here, so a repeated deactivation neither resets nor announces
  // anything.
  if (FActive == AValue) return;
  // Observers of "Active" see the inactive input already emptied.
  if (!AValue) Reset();
  PropertyUpdate("Active", FActive, AValue);
}

void TInputRuntimeInfo::AxisPositionsSet(TkyxGraphAxisPositions AValue) {
  // The new graph links start with empty places and default Visibility; unlike ChannelSet, this
  // path does not carry the old Visibility over.
  if (PropertyUpdateT("AxisPositions", FAxisPositions, AValue)) GraphLinksRebuild();
}

// The channel already held returns at once and keeps all collected data, which ChannelRuleApply
// relies on for inputs that stay put. With nullptr the input only stops watching: its vectors,
// data links and graph links remain.
void TInputRuntimeInfo::ChannelSet(TSoundcardDeviceChannel* AValue) {
  if (FChannel == AValue) return;
  ChannelUnwatch();
  if (AValue == nullptr) return;
  FChannel = AValue;
  FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TInputRuntimeInfo::ChannelFreed));
  TkyxRTTI_Object_ChangeNotifications* notifications = AValue->ChangeNotificationsGet();
  notifications->Add({"Active"}, TNotifyEvent::Of(this, &TInputRuntimeInfo::ChannelActiveChanged));
  notifications->Add({"Color"}, TNotifyEvent::Of(this, &TInputRuntimeInfo::ChannelColorChanged));
  Reset();
  // Links made for another channel carry that channel's side (left or right
  // axis) and monitor colour; the new channel gets links of its own. How the
  // tool shows inactive links is no matter of the channel: it stays.
  std::vector<TGraphLinkVisibility> visibilities;
  visibilities.reserve(FGraphLinks.size());
  // Read before GraphLinksRebuild, which deletes these links.
  for (const TInputRuntimeInfo_GraphLink* link : FGraphLinks) visibilities.push_back(link->Visibility());
  GraphLinksRebuild();
  // The two counts can differ: an input that gets its first channel had no links, so there is
  // nothing to carry over and the loop does not run.
  for (size_t g = 0; g < std::min(visibilities.size(), FGraphLinks.size()); ++g)
    FGraphLinks[g]->VisibilitySet(visibilities[g]);
}

void TInputRuntimeInfo::ChannelUnwatch() {
  // FChannel is cleared before the notifications are withdrawn, so the handlers, which test it,
  // would do nothing if they were still called.
  TSoundcardDeviceChannel* channel = std::exchange(FChannel, nullptr);
  if (channel == nullptr) return;
  channel->ChangeNotificationsRemove(this);
  FreeNotificationRemoveFrom(channel, this);
}

void TInputRuntimeInfo::ChannelFreed(TObject* ASender) {
  // No notification is withdrawn, as the channel itself is going away. The graph links stay until
  // the next rebuild.
  if (ASender == FChannel) FChannel = nullptr;
}

void TInputRuntimeInfo::ChannelActiveChanged(TObject*) {
  if (FChannel == nullptr) return;
  const bool active = FChannel->Active();
  for (TInputRuntimeInfo_GraphLink* link : FGraphLinks) link->ActiveSet(active);
}

void TInputRuntimeInfo::ChannelColorChanged(TObject*) {
  if (FChannel == nullptr) return;
  const TColor color = FChannel->Color();
  for (TInputRuntimeInfo_GraphLink* link : FGraphLinks) {
    link->ColorSet(color);
    link->Color_MonitorSet(color);
  }
}

void TInputRuntimeInfo::DataVectorsCountSet(int32_t AValue) {
  if (AValue < 0) RaiseRangeError();
  // Runs before the comparison of counts, so setting the same count serves to drop the collected
  // vectors while data links and graph links survive.
  for (IRef<IkyxVectorOfDouble>& vector : FDataVectors) vector = IRef<IkyxVectorOfDouble>();
  if (AValue == DataVectorsCount()) return;
  const auto count = static_cast<size_t>(AValue);
  FDataVectors.resize(count);
  // Links beyond the new count must be deleted before the resize drops their pointers. Going from
  // 4 vectors to 3 deletes link 3; when the count grows, the loop does not run and the added
  // places start as nullptr.
  for (size_t i = count; i < FDataLinks.size(); ++i) delete std::exchange(FDataLinks[i], nullptr);
  FDataLinks.resize(count, nullptr);
  GraphLinksRebuild();
}

TInputRuntimeInfo::TDataLink* TInputRuntimeInfo::DataLinkGetForce(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= static_cast<int32_t>(FDataLinks.size())) RaiseRangeError();
  // The place itself is passed on, so a link made here is kept in FDataLinks, which owns it.
  return TkyxDataSlotDefs::LinkGetForceT(FDataLinks[static_cast<size_t>(AIndex)]);
}

void TInputRuntimeInfo::DataVectorIndexCheck(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= DataVectorsCount())
    throw Exception(Format("Invalid index (%d) of data vector (%d items)", {AIndex, DataVectorsCount()}));
}

IRef<IkyxVectorOfDouble> TInputRuntimeInfo::DataVectorGet(int32_t AIndex) const {
  DataVectorIndexCheck(AIndex);
  return FDataVectors[static_cast<size_t>(AIndex)];
}

void TInputRuntimeInfo::DataVectorSet(int32_t AIndex, const IRef<IkyxVectorOfDouble>& AValue) {
  DataVectorIndexCheck(AIndex);
  FDataVectors[static_cast<size_t>(AIndex)] = AValue;
}

TInputRuntimeInfo_GraphLink* TInputRuntimeInfo::GraphLinkGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= GraphLinkCount()) RaiseRangeError();
  return FGraphLinks[static_cast<size_t>(AIndex)];
}

int32_t TInputRuntimeInfo::ItemIndex() const {
  // The input knows its list only through its owner; one made without an owner, or with an owner
  // of another class, has no index.
  const auto* list = dynamic_cast<const TInputRuntimeInfos*>(Owner());
  if (list == nullptr || list->FItems == nullptr) return -1;
  return list->FItems->IndexOf(const_cast<TInputRuntimeInfo*>(this));
}

bool TInputRuntimeInfo::IsValid() const {
  // With no data vectors the test over them is true, so such an input is valid whenever it is
  // active.
  return FActive && std::all_of(FDataVectors.begin(), FDataVectors.end(),
                                [](const IRef<IkyxVectorOfDouble>& AVector) { return static_cast<bool>(AVector); });
}

// Empties the contents but keeps the structure: the vector places, the data link objects and the
// graph links remain, so callers can collect again without a rebuild. Data-series links held by
// the graph links are not touched.
void TInputRuntimeInfo::Reset() {
  for (IRef<IkyxVectorOfDouble>& vector : FDataVectors) vector = IRef<IkyxVectorOfDouble>();
  for (TDataLink* link : FDataLinks)
    if (link != nullptr && link->IsValid()) link->TargetSet(nullptr);
  for (TInputRuntimeInfo_GraphLink* link : FGraphLinks) {
    link->LayersItemsSet(false, nullptr);
    link->LayersItemsSet(true, nullptr);
  }
}

void TInputRuntimeInfo::GraphLinksClear() {
  // Moved to a local first, so that anything that asks for graph links during the deletions finds
  // an empty list rather than dangling pointers.
  std::vector<TInputRuntimeInfo_GraphLink*> links = std::move(FGraphLinks);
  FGraphLinks.clear();
  for (auto it = links.rbegin(); it != links.rend(); ++it) delete *it;
}

// The old links go in every case; without a channel none are made, because axis side and Active
// come from it. Pointers obtained from GraphLinkGet are invalid afterwards.
void TInputRuntimeInfo::GraphLinksRebuild() {
  GraphLinksClear();
  if (FChannel == nullptr) return;
  TkyxGraphAxisPositions axes = FAxisPositions;
  // Both vertical axes (or neither): the channels alternate, even ones on
  // the left axis, odd ones on the right.
  if (axes.Contains(gapLeft) == axes.Contains(gapRight)) {
    // With bottom, left and right given, channel 3 ends with bottom and right, channel 2 with
    // bottom and left. A set with just one vertical axis never gets here and is used as it is for
    // every channel.
    axes.Exclude(gapLeft).Exclude(gapRight);
    axes.Include(FChannel->ChannelIndex() % 2 != 0 ? gapRight : gapLeft);
  }
  const bool active = FChannel->Active();
  // Vector 0 is the argument and has no curve: 4 vectors give 3 links. The lower bound keeps a
  // count of 0 from becoming -1, which would turn into a huge size in reserve.
  const int32_t count = std::max(DataVectorsCount() - 1, 0);
  FGraphLinks.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    FGraphLinks.push_back(Create<TInputRuntimeInfo_GraphLink>(axes));
    FGraphLinks.back()->ActiveSet(active);
  }
}

// --- TInputRuntimeInfos -------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TInputRuntimeInfos) {}

TInputRuntimeInfos::TInputRuntimeInfos(int32_t ADataVectorsCount, TkyxGraphAxisPositions AAxisPositions)
    : TkyxRTTI_Object_Default(nullptr), FDataVectorsCount(ADataVectorsCount), FAxisPositions(AAxisPositions) {
  if (ADataVectorsCount < 0) RaiseRangeError();
}

TInputRuntimeInfos::~TInputRuntimeInfos() {
  // Done before the inputs are deleted, so that no channel change can run ChannelRuleApply on a
  // list under destruction.
  ChannelsUnwatch();
  delete std::exchange(FItems, nullptr);
}

TkyxRTTI_Object_Default* TInputRuntimeInfos::ItemCreateHandle(TkyxPersistent* AOwner, int32_t AItemIndex) {
  return ItemCreate(AOwner, AItemIndex);
}

TInputRuntimeInfo* TInputRuntimeInfos::ItemCreate(TkyxPersistent* AOwner, int32_t) {
  return Create<TInputRuntimeInfo>(AOwner);
}

// The list is made when the first input is needed. Its callback goes through ItemCreateHandle to
// the virtual ItemCreate, which lets descendants supply their own kind of input.
TkyxRTTI_PersistentObjectList* TInputRuntimeInfos::ItemsForce() {
  if (FItems == nullptr)
    FItems = Create<TkyxRTTI_PersistentObjectList>(
        this, TkyxRTTI_PersistentObjectList_NewItemCreate::Of(this, &TInputRuntimeInfos::ItemCreateHandle));
  return FItems;
}

int32_t TInputRuntimeInfos::Count() const { return FItems != nullptr ? FItems->CountGet() : 0; }

TInputRuntimeInfo* TInputRuntimeInfos::ItemGet(int32_t AIndex) const {
  if (FItems == nullptr) throw EListError(Format("List Index out of bounds: %d", {AIndex}));
  return static_cast<TInputRuntimeInfo*>(FItems->ItemTGet(AIndex));
}

void TInputRuntimeInfos::Deactivate() {
  // Each input is emptied before it announces the change. ChannelRuleApply does not switch inputs
  // on again, so one that stays in the list remains inactive until ActiveSet(true).
  for (int32_t i = 0; i < Count(); ++i) ItemGet(i)->ActiveSet(false);
}

void TInputRuntimeInfos::ChannelsSet(TSoundcardDeviceChannels* AValue) {
  if (FChannels == AValue) return;
  if (FChannels != nullptr) {
    // The old list is left before its inputs are freed; each input then leaves its own channel in
    // its destructor.
    ChannelsUnwatch();
    if (FItems != nullptr) FItems->Clear();
  }
  if (AValue == nullptr) return;
  FChannels = AValue;
  FreeNotificationAddTo(AValue, TNotifyEvent::Of(this, &TInputRuntimeInfos::ChannelsFreed));
  TkyxRTTI_Object_ChangeNotifications* notifications = AValue->ChangeNotificationsGet();
  notifications->Add({"SpeakerPositions"}, TNotifyEvent::Of(this, &TInputRuntimeInfos::ChannelsChanged));
  notifications->Add(TSoundcardDeviceChannel::StaticClass(), {"Connected"},
                     TNotifyEvent::Of(this, &TInputRuntimeInfos::ChannelsChanged));
  // Later calls come from notifications; this one creates the inputs for the channels that are
  // connected already.
  ChannelRuleApply();
}

void TInputRuntimeInfos::ChannelsUnwatch() {
  TSoundcardDeviceChannels* channels = std::exchange(FChannels, nullptr);
  if (channels == nullptr) return;
  channels->ChangeNotificationsRemove(this);
  FreeNotificationRemoveFrom(channels, this);
}

void TInputRuntimeInfos::ChannelsFreed(TObject* ASender) {
  if (ASender != FChannels) return;
  FChannels = nullptr;
  // The inputs belong to channels of the list being freed, so they go with it.
  if (FItems != nullptr) FItems->Clear();
}

void TInputRuntimeInfos::ChannelsChanged(TObject*) { ChannelRuleApply(); }

// Removing first lets surviving inputs slide into the right position. With channels 0, 1 and 2
// connected, losing channel 1 removes input 1; the input of channel 2 moves to position 1 and is
// matched there with its own channel, so it keeps its data. When channel 1 returns, input 1 is
// given channel 1 and reset, and a new input is appended for channel 2.
void TInputRuntimeInfos::ChannelRuleApply() {
  if (FChannels == nullptr) return;
  // Backwards, because a removal shifts the inputs behind it and a forward loop would skip one.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    TInputRuntimeInfo* input = ItemGet(i);
    if (!TSoundcardDeviceChannel::ConnectedOf(input->Channel())) FItems->Remove(input);
  }
  int32_t k = 0;
  for (int32_t j = 0; j < FChannels->Count(); ++j) {
    TSoundcardDeviceChannel* channel = FChannels->ItemGet(j);
    if (!channel->Connected()) continue;
    if (k < Count()) {
      ItemGet(k)->ChannelSet(channel);
    } else {
      auto* input = dynamic_cast<TInputRuntimeInfo*>(ItemsForce()->AddNew());
      KYX_ASSERT(input != nullptr);
      // Count and axes first: the channel then builds the graph links once.
      input->AxisPositionsSet(FAxisPositions);
      input->DataVectorsCountSet(FDataVectorsCount);
      input->ChannelSet(channel);
    }
    ++k;
  }
}

// --- Registration -------------------------------------------------------------------------

namespace {

void InputRuntimeInfo_Initialize() {
  for (const TClass c : {TInputRuntimeInfos::StaticClass(), TInputRuntimeInfo::StaticClass(),
                         TInputRuntimeInfo_GraphLink::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void InputRuntimeInfo_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("InputRuntimeInfo"))
    units->UnitRegister("InputRuntimeInfo", &InputRuntimeInfo_Initialize, nullptr, 2, false);
}

}  // namespace kyx
