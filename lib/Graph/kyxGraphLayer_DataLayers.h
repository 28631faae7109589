#pragma once
// A graph's curves: a collection whose items each own one data layer and
// that layer's data source, both made on demand from the kind names under
// which their classes are registered ("Graph Data Layers", "Graph Data
// Sources"). A curve is thereby storable as plain data: the two kinds, a
// caption and the two objects' own properties.
//
//   auto* layers = Create<TkyxGraphLayer_DataLayers>(graph, TkyxGraphLayer_DataLayersItem::StaticClass());
//   TkyxGraphLayer_DataLayersItem* item = layers->Add();   // Caption "Curve 0"
//   item->DataSourceKindSet("DataSeries");                  // source made at once
//   item->DataLayerKindSet("Line");                         // layer made on first use
//   TkyxGraphLayer_Data* layer = item->DataLayerGet();      // Name "Data Line"
//
// The collection also finds layers by caption and the data point nearest
// to a mouse position across all curves. User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxFilterT.h"
#include "lib/Common/kyxNotifyableObjects_Collections.h"
#include "lib/Graph/kyxGraphLayer_Data.h"

namespace kyx {

class TkyxGraphDataSource;
class TkyxGraphLayer_DataPoint;

// Declares the two kind properties, so that they come first in property
// order (source kind, then layer kind).
class TkyxGraphLayer_DataLayersItem_PropertiesStub : public TkyxCollectionItem {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataLayersItem_PropertiesStub, TkyxCollectionItem)
public:
  TkyxGraphLayer_DataLayersItem_PropertiesStub() = default;

  virtual std::string DataLayerKindGet() const = 0;
  virtual void DataLayerKindSet(const std::string& AValue) = 0;
  virtual std::string DataSourceKindGet() const = 0;
  virtual void DataSourceKindSet(const std::string& AValue) = 0;
};

// One curve: its kinds, its caption, its layer and its source (both owned).
// Published, in this order: DataSourceKind, DataLayerKind, Caption,
// DataLayer, DataSource (no declared defaults).
class TkyxGraphLayer_DataLayersItem : public TkyxGraphLayer_DataLayersItem_PropertiesStub {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataLayersItem, TkyxGraphLayer_DataLayersItem_PropertiesStub)
public:
  // No kinds, no caption, no layer and no source.
  TkyxGraphLayer_DataLayersItem() = default;
  // Frees the layer, then the source.
  ~TkyxGraphLayer_DataLayersItem() override;
  void BeforeDestruction() override;

  // The stored caption, else "Curve %d" with the item's collection ID.
  std::string CaptionGet() const;
  void CaptionSet(const std::string& AValue);
  std::string DisplayName() override { return CaptionGet(); }
  // Into another item: its published properties in their order (the
  // kinds, the stored caption, then the layer and the source, each
  // assigned into the destination's own); a collection's Assign copies
  // curves this way.
  void AssignTo(TPersistent* ADest) override;

  std::string DataLayerKindGet() const override { return FDataLayerKind; }
  // Changed: store, free the layer (the next DataLayerGet makes one of the
  // new kind), announce "DataLayerKind".
  void DataLayerKindSet(const std::string& AValue) override;
  std::string DataSourceKindGet() const override { return FDataSourceKind; }
  // Changed: store, free the source, make the new one at once, announce
  // "DataSourceKind".
  void DataSourceKindSet(const std::string& AValue) override;

  // Made on first use from the kind; nothing without a kind or while the
  // item is being destroyed.
  TkyxGraphLayer_Data* DataLayerGet();
  // Assigns AValue into the item's own layer (made first when needed).
  void DataLayerSet(TkyxGraphLayer_Data* AValue);
  TkyxGraphDataSource* DataSourceGet();
  void DataSourceSet(TkyxGraphDataSource* AValue);
  // The source when the item holds one; never makes it.
  TkyxGraphDataSource* DataSourceExisting() const { return FDataSource; }
  TkyxGraphLayer_Data* DataLayerExisting() const { return FDataLayer; }

  // The Graph of the owning data-layers collection (EInvalidCast when the
  // collection is of another kind).
  TPersistent* GraphGet() const;
  // The layer is Visible and the item already holds a source.
  bool VisibleGet();
  void VisibleSet(bool AValue);
  // Visible, or the layer is Selected.
  bool VisibleToUserGet();

private:
  void DataLayerChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void DataSourceChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                         const std::string& APropertyName);
  void DataLayerFree();
  void DataSourceFree();

  std::string FCaption;
  TkyxGraphLayer_Data* FDataLayer = nullptr;
  std::string FDataLayerKind;
  TkyxGraphDataSource* FDataSource = nullptr;
  std::string FDataSourceKind;
};

// The curves of one graph.
class TkyxGraphLayer_DataLayers : public TkyxCollectionT<TkyxGraphLayer_DataLayersItem> {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataLayers, TkyxCollection)
public:
  // Stores the graph (not owned), then makes the collection for AItemClass
  // (TkyxGraphLayer_DataLayersItem or a descendant).
  TkyxGraphLayer_DataLayers(TPersistent* AGraph, TClass AItemClass);

  TPersistent* Graph() const { return FGraph; }
  // The owner for the name path and storage: the graph.
  TPersistent* GetOwner() override { return FGraph; }

  // The first layer (in item order) whose caption equals ALayerCaption,
  // letter case ignored; the layers are made when needed.
  bool LayerByCaptionGet(const std::string& ALayerCaption, TkyxGraphLayer_Data*& ADataLayer);
  // The point nearest to (AX, AY) (the graph's pixels; AY 2147483647 means
  // "by X alone"): first among the selected line layers, then among the
  // layers of selected points, then among all line layers from the last
  // item to the first. Equal distances: the layer searched first wins.
  bool NearestPointGet(TkyxGraphLayer_PointKind APointKind, double AX, double AY,
                       TkyxGraphLayer_DataPoint*& APoint);

private:
  TPersistent* FGraph;
};

// Picks data-layers items out of a source of items (the data-series manager
// filters the collection with it).
using TkyxGraphLayer_DataLayersItemFilter =
    TkyxFilter<TkyxGraphLayer_DataLayersItem*>::_tTarget<TkyxGraphLayer_DataLayersItem*>;

}  // namespace kyx
