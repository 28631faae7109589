/*
 * Turns two kind names into a working curve: an item looks up the registered classes, makes its
 * layer and its source, and owns both. The source is made as soon as its kind is set, the layer
 * when something first asks for it, so the kinds must be in place before either object can be
 * assigned into. Changes of both objects pass through the item to its own listeners, and a source
 * change first marks the layer's points for reloading. The collection searches these layers by
 * caption or by distance to a mouse position, making missing layers on the way.
 */
#include "lib/Graph/kyxGraphLayer_DataLayers.h"

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraphComments.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The value that stands for "no Y" (the largest pixel coordinate): the
// points' search then compares by X.
constexpr double CNoCoordY = TkyxGraphAxisLineMapping::CCoordMax;

}  // namespace

// --- Item

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataLayersItem_PropertiesStub) {
  using C = TkyxGraphLayer_DataLayersItem_PropertiesStub;
  // Reading a stored item depends on the kinds coming first: without them DataLayerSet and
  // DataSourceSet find no object to assign into and do nothing.
  b.Prop("DataSourceKind", &C::DataSourceKindGet, &C::DataSourceKindSet).NoDefault();
  b.Prop("DataLayerKind", &C::DataLayerKindGet, &C::DataLayerKindSet).NoDefault();
}

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataLayersItem) {
  using C = TkyxGraphLayer_DataLayersItem;
  b.Prop("Caption", &C::CaptionGet, &C::CaptionSet).NoDefault();
  b.Prop("DataLayer", &C::DataLayerGet, &C::DataLayerSet).NoDefault();
  b.Prop("DataSource", &C::DataSourceGet, &C::DataSourceSet).NoDefault();
}

// After BeforeDestruction both fields are null and these two calls do nothing.
TkyxGraphLayer_DataLayersItem::~TkyxGraphLayer_DataLayersItem() {
  DataLayerFree();
  DataSourceFree();
}

void TkyxGraphLayer_DataLayersItem::BeforeDestruction() {
  // From here on the getters make nothing (InDestroy); the layer and the
  // source go while the item is still whole.
  inherited::BeforeDestruction();
  // The layer goes first because it reaches its source through this item.
  DataLayerFree();
  DataSourceFree();
}

namespace {

// Frees an owned object the item listens to, after it stopped listening.
template <class T>
void DataLayersItemOwnedFree(T*& AField, TObject* AReceiver) {
  T* object = AField;
  // Cleared before the delete, so code that runs during it finds an empty field instead of the
  // dying object.
  AField = nullptr;
  if (object == nullptr) return;
  // Announcements made by the object's own destructor must not reach the item any more.
  object->PropertyChangeNotificationRemove(AReceiver);
  delete object;
}

}  // namespace

void TkyxGraphLayer_DataLayersItem::DataLayerFree() { DataLayersItemOwnedFree(FDataLayer, this); }

void TkyxGraphLayer_DataLayersItem::DataSourceFree() { DataLayersItemOwnedFree(FDataSource, this); }

std::string TkyxGraphLayer_DataLayersItem::CaptionGet() const {
  if (!FCaption.empty()) return FCaption;
  // Built on each call and never stored, so the text follows the ID and FCaption stays empty.
  return Format("Curve %d", {ID()});
}

void TkyxGraphLayer_DataLayersItem::CaptionSet(const std::string& AValue) {
  // The default text counts as different from an empty field.
  if (AValue == FCaption) return;
  FCaption = AValue;
  PropertyChanged(this, "Caption");
}

void TkyxGraphLayer_DataLayersItem::DataLayerKindSet(const std::string& AValue) {
  if (AValue == FDataLayerKind) return;
  FDataLayerKind = AValue;
  // The old layer's settings go with it; its successor starts from its own defaults.
  DataLayerFree();
  PropertyChanged(this, "DataLayerKind");
}

void TkyxGraphLayer_DataLayersItem::DataSourceKindSet(const std::string& AValue) {
  if (AValue == FDataSourceKind) return;
  FDataSourceKind = AValue;
  DataSourceFree();
  // Made now because VisibleGet looks only at the field and would report the curve as hidden until
  // someone asked for the source. With an empty kind this makes nothing.
  DataSourceGet();
  PropertyChanged(this, "DataSourceKind");
}

void TkyxGraphLayer_DataLayersItem::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TkyxGraphLayer_DataLayersItem*>(ADest);
  if (dest == nullptr) {
    inherited::AssignTo(ADest);
    return;
  }
  // The kinds go first, so that the destination has objects of the right classes when the layer
  // and source are assigned below. Where a kind is already equal, the destination keeps its
  // existing object and only takes over the properties.
  dest->DataSourceKindSet(FDataSourceKind);
  dest->DataLayerKindSet(FDataLayerKind);
  // The field, not CaptionGet: a default caption stays the destination's
  // own default.
  dest->CaptionSet(FCaption);
  if (TkyxGraphLayer_Data* layer = DataLayerGet()) dest->DataLayerSet(layer);
  if (TkyxGraphDataSource* source = DataSourceGet()) dest->DataSourceSet(source);
}

TkyxGraphLayer_Data* TkyxGraphLayer_DataLayersItem::DataLayerGet() {
  if (FDataLayer != nullptr) return FDataLayer;
  if (FDataLayerKind.empty() || InDestroy()) return nullptr;
  TClass layerClass = GraphDataLayersGet()->ClassGet(FDataLayerKind);
  TkyxGraphLayer_Data* layer = TkyxGraphLayer_Data::CreateOf(layerClass, GraphGet(), this);
  // Stored before the subscription and the naming: a listener that calls DataLayerGet in response
  // to either gets this layer instead of starting a second one.
  FDataLayer = layer;
  layer->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_DataLayersItem::DataLayerChanged));
  layer->NameSet(Format("Data %s", {FDataLayerKind}));
  return layer;
}

void TkyxGraphLayer_DataLayersItem::DataLayerSet(TkyxGraphLayer_Data* AValue) {
  TkyxGraphLayer_Data* layer = DataLayerGet();
  // Copies the properties; AValue stays with its owner. Without a layer kind there is nothing to
  // copy into and the call has no effect.
  if (layer != nullptr && AValue != layer) layer->Assign(AValue);
}

TkyxGraphDataSource* TkyxGraphLayer_DataLayersItem::DataSourceGet() {
  if (FDataSource != nullptr) return FDataSource;
  if (FDataSourceKind.empty() || InDestroy()) return nullptr;
  TClass sourceClass = GraphDataSourcesGet()->ClassGet(FDataSourceKind);
  auto* graph = dynamic_cast<TComponent*>(GraphGet());
  TObject* created = sourceClass->Create(graph);
  auto* source = dynamic_cast<TkyxGraphDataSource*>(created);
  if (source == nullptr) {
    // The field never received this object, so it is freed here before the check fails.
    delete created;
    AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, __LINE__);
  }
  FDataSource = source;
  source->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxGraphLayer_DataLayersItem::DataSourceChanged));
  return source;
}

void TkyxGraphLayer_DataLayersItem::DataSourceSet(TkyxGraphDataSource* AValue) {
  TkyxGraphDataSource* source = DataSourceGet();
  if (source != nullptr && AValue != source) source->Assign(AValue);
}

void TkyxGraphLayer_DataLayersItem::DataLayerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                     const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  PropertyChanged(AInitiator, APropertyName);
}

void TkyxGraphLayer_DataLayersItem::DataSourceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                                      const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  // DataLayerGet may make the layer here, if a kind is set and none has been needed so far.
  if (DataLayerGet() != nullptr && DataSourceGet() != nullptr) {
    // Only the invalidation is held back; the change itself is relayed below.
    TkyxGraphNotificationsLock lock(PropertyChangeNotifications());
    FDataLayer->_DataPointsInvalidate();
  }
  // Runs after the lock's block has ended, and also when there is no layer, so listeners hear of
  // the source's change with its original initiator.
  PropertyChanged(AInitiator, APropertyName);
}

TPersistent* TkyxGraphLayer_DataLayersItem::GraphGet() const {
  auto* layers = dynamic_cast<TkyxGraphLayer_DataLayers*>(Collection());
  // An item outside any collection ends here too, since the cast of null gives null.
  if (layers == nullptr) GraphElementInvalidCastRaise();
  return layers->Graph();
}

bool TkyxGraphLayer_DataLayersItem::VisibleGet() {
  TkyxGraphLayer_Data* layer = DataLayerGet();
  // The source is tested by its field, so asking for visibility may make the layer but never the
  // source.
  return layer != nullptr && layer->Visible() && FDataSource != nullptr;
}

void TkyxGraphLayer_DataLayersItem::VisibleSet(bool AValue) {
  if (AValue == VisibleGet()) return;
  TkyxGraphLayer_Data* layer = DataLayerGet();
  if (layer == nullptr) return;
  layer->VisibleSet(AValue);
  PropertyChanged(this, "Visible");
}

bool TkyxGraphLayer_DataLayersItem::VisibleToUserGet() {
  if (VisibleGet()) return true;
  TkyxGraphLayer_Data* layer = DataLayerGet();
  // A selected layer counts even when it is hidden or has no source.
  return layer != nullptr && layer->SelectedGet();
}

// --- Collection

KYX_IMPLEMENT_CLASS(TkyxGraphLayer_DataLayers) { (void)b; }

TkyxGraphLayer_DataLayers::TkyxGraphLayer_DataLayers(TPersistent* AGraph, TClass AItemClass)
    : TkyxCollectionT<TkyxGraphLayer_DataLayersItem>(AItemClass), FGraph(AGraph) {}

bool TkyxGraphLayer_DataLayers::LayerByCaptionGet(const std::string& ALayerCaption, TkyxGraphLayer_Data*& ADataLayer) {
  for (int32_t i = 0; i < Count(); ++i) {
    TkyxGraphLayer_Data* layer = ItemGet(i)->DataLayerGet();
    // Without a match ADataLayer keeps the caller's value; only the result tells whether it was
    // set.
    if (layer != nullptr && SameText(layer->CaptionGet(), ALayerCaption)) {
      ADataLayer = layer;
      return true;
    }
  }
  return false;
}

namespace {

// One layer's part of the nearest-point search; the best distance is shared
// by all passes.
void NearestPointSearch(TkyxGraphLayer_Data* ALayer, TkyxGraphLayer_PointKind APointKind, double AX, double AY,
                        double& ABestDistance, TkyxGraphLayer_DataPoint*& APoint) {
  if (ALayer == nullptr || !ALayer->IsVisibleToUserGet()) return;
  // The position is converted anew for each layer, because two curves may use different axes and
  // the same pixel then means different values.
  const double x = ALayer->AxisXGet()->AxisLineGet()->CoordToData(AX);
  // The "no Y" value must arrive at FindNearest unchanged; converted, it would look like an
  // ordinary data value.
  const double y = AY == CNoCoordY ? AY : ALayer->AxisYGet()->AxisLineGet()->CoordToData(AY);
  TkyxGraphLayer_DataPoints* points = nullptr;
  switch (APointKind) {
    case kyxglpkEditing: {
      if (!ALayer->Editing()) return;
      TkyxGraphLayer_DataPoints* editing = ALayer->EditingPointsGet();
      // When both lists are the same object there are no separate editing points to find.
      if (editing == ALayer->DataPointsGet()) return;
      points = editing;
      break;
    }
    case kyxglpkData:
      points = ALayer->DataPointsGet();
      break;
    default:
      AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, __LINE__);
  }
  int32_t index = -1;
  double distance = 0;
  // Strictly less, so a tie keeps the earlier find: after a distance of 4, another 4 changes
  // nothing and a 3 replaces it.
  if (points->FindNearest(x, y, index, distance) && distance < ABestDistance) {
    ABestDistance = distance;
    APoint = points->PointGet(index);
  }
}

}  // namespace

bool TkyxGraphLayer_DataLayers::NearestPointGet(TkyxGraphLayer_PointKind APointKind, double AX, double AY,
                                                TkyxGraphLayer_DataPoint*& APoint) {
  APoint = nullptr;
  double best = TkyxGraphAxisLineMapping::CCoordMax;
  if (FGraph == nullptr) AssertFailed(nullptr, CkyxGraphLayer_DataPoint_Module, __LINE__);
  // The elements are copied: a search may lock points, which changes nothing
  // in the selection, but the list must not move under the loop.
  const std::vector<TkyxGraphSelectableElement*> selected = GraphSelectionGet(FGraph)->Elements();
  for (TkyxGraphSelectableElement* element : selected) {
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(element);
    if (line != nullptr) NearestPointSearch(line, APointKind, AX, AY, best, APoint);
  }
  // Any hit among the selected lines ends the search, even if another curve is nearer: a selected
  // line's point at distance 10 wins over an unselected one's at 2.
  if (APoint != nullptr) return true;
  for (TkyxGraphSelectableElement* element : selected) {
    auto* point = dynamic_cast<TkyxGraphLayer_DataPoint*>(element);
    // A selected point that belongs to no list leads to no layer.
    if (point == nullptr || point->DataPointsGet() == nullptr) continue;
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(point->DataPointsGet()->DataLayer());
    // Several selected points of one line search it repeatedly; the strict comparison keeps the
    // result the same.
    if (line != nullptr) NearestPointSearch(line, APointKind, AX, AY, best, APoint);
  }
  if (APoint != nullptr) return true;
  // Reached only with APoint still null, so best still has its starting value. Layers that are not
  // lines are passed over.
  for (int32_t i = Count() - 1; i >= 0; --i) {
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(ItemGet(i)->DataLayerGet());
    if (line != nullptr) NearestPointSearch(line, APointKind, AX, AY, best, APoint);
  }
  return APoint != nullptr;
}

}  // namespace kyx
