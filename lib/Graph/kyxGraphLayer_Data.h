#pragma once
// The base of every curve layer of the graph: one list of data points,
// filled by the item's data source, drawn against two axes of the graph.
//
// A data layer is made by its data-layers item (kyxGraphLayer_DataLayers)
// from a class registered by kind name; the item owns the layer and the
// layer's data source, gives the layer its default caption and is the
// layer's way to its source:
//
//   TkyxGraphLayer_Data* layer = item->DataLayerGet();
//   TkyxGraphLayer_DataPoints* points = layer->DataPointsGet();   // loads on first use
//   double y = layer->DataToLineData(value);                      // value + ShiftY
//
// The layer also maps measured values to drawn ones (a vertical offset in
// data units; the horizontal shift is in pixels and added by the points),
// decides whether it is highlighted or displayable, hit-tests the mouse
// against its nearest point and keeps a second point list for editing.
//
// Concrete layer classes are created with the graph and their item through
// CreateOf; each describes its factory in its KYX_IMPLEMENT_CLASS:
//
//   KYX_IMPLEMENT_CLASS(TkyxGraphLayer_Data_Line_ReadOnly) { GraphDataLayerFactoryDescribe(b); ... }
//
// Also here: named, weak references to view-option objects of a line.
// User-interface thread only.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "lib/Graph/kyxGraphSelectableElement.h"

namespace kyx {

class TCanvas;
class TkyxGraphLayer_Axis;
class TkyxGraphLayer_DataLayersItem;
class TkyxGraphLayer_DataPoints;
class TkyxGraphDataSource;
class TkyxGraphDataStorage;
class TkyxNamedObjectList;
struct TkyxGraphLayer_DataPoint_Data;

// The module that the consistency checks of the curve data units name
// (the layer, its collection, the point lists and the data sources).
inline constexpr const char* CkyxGraphLayer_DataPoint_Module = "Graph/Sources/kyxGraphLayer_DataPoint";

// How the graph asks a curve to paint: normally, selected, dimmed behind a
// selected curve, or only its filled areas.
enum TkyxGraphLayer_DataPaintMode : uint8_t { gldpmNormal, gldpmSelected, gldpmDisabled, gldpmArea };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_DataPaintMode)

// The stored smoothing setting of a curve; it does not change drawn values.
enum TkyxGraphLayerDataSmooth : uint8_t {
  gldsNone,
  gldsOne24thOctave,
  gldsOne12thOctave,
  gldsOne6thOctave,
  gldsOne3rdOctave,
  gldsOne2ndOctave,
  gldsOneOctave
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayerDataSmooth)

// Which point list the nearest-point search of the collection looks into.
enum TkyxGraphLayer_PointKind : uint8_t { kyxglpkEditing, kyxglpkData };
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphLayer_PointKind)

class TkyxGraphLayer_Data : public TkyxGraphLayer {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data, TkyxGraphLayer)
public:
  // Stores the item (not owned), then the selectable element with the graph
  // as owner. Create with Create<T> or CreateOf, which run Initialize.
  TkyxGraphLayer_Data(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* ADataLayersItem);
  // Frees the data points, then the editing points.
  ~TkyxGraphLayer_Data() override;

  // A new layer of AClass (a data-layer class whose class description calls
  // GraphDataLayerFactoryDescribe: consistency check) for the graph and item.
  static TkyxGraphLayer_Data* CreateOf(TClass AClass, TPersistent* AGraph,
                                       TkyxGraphLayer_DataLayersItem* ADataLayersItem);

  // A data layer is none of the graph's fixed layers: 255.
  static TkyxGraphLayerType Type_Get();
  static TkyxGraphLayerClass ClassRef() { return ClassRefOf<TkyxGraphLayer_Data>(); }
  TkyxGraphLayerClass ClassRefGet() const override { return ClassRef(); }

  // --- Axes: the top (right) axis when the custom flag is set, else the
  // bottom (left) one.
  TkyxGraphLayer_Axis* AxisXGet() const;
  TkyxGraphLayer_Axis* AxisYGet() const;
  bool AxisXCustom() const { return FAxisXCustom; }
  void AxisXCustomSet(bool AValue);
  bool AxisYCustom() const { return FAxisYCustom; }
  void AxisYCustomSet(bool AValue);

  TkyxGraphLayer_DataLayersItem* DataLayersItem() const { return FDataLayersItem; }
  // The item's data source (the item must exist: consistency check).
  TkyxGraphDataSource* DataSourceGet() const;

  // --- Point lists
  // The data points: created on first use (by the data source when there
  // is one), reloaded from a connected source while dirty.
  TkyxGraphLayer_DataPoints* DataPointsGet();
  // The editing points: created by the data source on first use; refreshed
  // once per pending request.
  TkyxGraphLayer_DataPoints* EditingPointsGet();
  // The lists as they are, never made or refreshed (nil before first use).
  TkyxGraphLayer_DataPoints* DataPointsExisting() const { return FDataPoints; }
  TkyxGraphLayer_DataPoints* EditingPointsExisting() const { return FEditingPoints; }
  // The points must be reloaded on the next DataPointsGet.
  void _DataPointsInvalidate();
  // One more pending refresh request for the editing points.
  void EditingPointsInvalidate();
  void DataPointsToEditingPoints();
  void EditingPointsToDataPoints();
  // Replaces the editing points' positions (pixel coordinates) by the
  // records'; nothing for an empty array.
  void EditingPointsInit(const std::vector<TkyxGraphLayer_DataPoint_Data>& APoints);
  // Whether markers are drawn for all points; false in the base.
  bool DataPointsShow() const { return DataPointsShowGet(); }
  virtual bool DataPointsShowGet() const;
  // Whether markers are drawn for the given visible point indices; false in
  // the base.
  virtual bool DataPointsShowCheck(const std::vector<int32_t>& AVisibleIndices);

  // --- Value mapping: drawn value = measured value + ShiftY.
  TkyxMeasuredData DataToLineData(TkyxMeasuredData AData) const;
  TkyxMeasuredData LineDataToData(TkyxMeasuredData AData) const;

  // --- Plain announced settings
  bool Editing() const { return FEditing; }
  virtual void EditingSet(bool AValue);
  bool Inverted() const { return FInverted; }
  void InvertedSet(bool AValue);
  TkyxGraphLayerDataSmooth Smoothing() const { return FSmoothing; }
  void SmoothingSet(TkyxGraphLayerDataSmooth AValue);
  // Horizontal shift in pixels (added by the points to their X coordinate).
  TkyxMeasuredData ShiftX() const { return FShiftX; }
  void ShiftXSet(TkyxMeasuredData AValue);
  // Vertical shift in data units (added by DataToLineData).
  TkyxMeasuredData ShiftY() const { return FShiftY; }
  void ShiftYSet(TkyxMeasuredData AValue);

  // --- State
  // Selected, or one of its points is in the graph's selection.
  bool HighlightedGet() const;
  // Recomputes Highlighted; announces "Highlighted" when it changed.
  void HighlightedCheckNotify();
  // Visible or Selected or Highlighted.
  bool IsDisplayableToUserGet() const;
  // Displayable and holding at least one point. A failure while the points
  // are read hides and deselects the layer and passes on. Inside a paint
  // round the answer is kept until the layer announces a change or its
  // points are invalidated.
  bool IsVisibleToUserGet();
  // A paint of the graph: the passes ask every curve whether it shows
  // several times, and each ask may read the points. Between Begin and End
  // the first ask reads them and the others take its answer.
  void PaintRoundBegin();
  void PaintRoundEnd();
  // Caption (Name when empty), then "\r\n" and the source's hint without a
  // leading copy of Name, when there is one.
  std::string HintGet() const;
  // Whether the filled areas are shown.
  virtual bool IsAreaVisible() = 0;

  // --- Painting and hit tests
  // The paint entry of the graph's passes; the base does nothing.
  virtual void PaintTo(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode);
  using TkyxGraphLayer::PaintTo;
  // Whether the nearest data point is under APoint.
  bool MouseInSelection(const TPoint& APoint) override;
  // Data layers are selectable in view mode only.
  TkyxGraphModes SelectableInModesGet() const override;
  void VisibleSet(bool AValue) override;
  // The inherited behaviour (the design's SelectionRectsClear).
  void SelectionRegionsClear() override;

  // Hands DataPoints and the range to the storage's Save.
  void Save(TkyxGraphDataStorage* ADataStorage, double ARangeFrom, double ARangeTo);

protected:
  // Re-announces a change of one of the point lists as the layer's own.
  virtual void DataPointsChangedHandle(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                       const std::string& APropertyName);
  // After the inherited handling, "Visible", "Selected" and "Highlighted"
  // recompute IsDisplayableToUser and announce it when it changed.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // ShiftX, ShiftY, Inverted, Smoothing, through their setters.
  void AssignToInternal(TPersistent* ADest) override;
  // The item's Caption; the element's default without an item.
  std::string CaptionDefaultGet() const override;
  // Inverted false, ShiftY 0, Smoothing gldsNone.
  void Initialize() override;

private:
  // Unchanged: false; else the change check, store, (selection regions
  // cleared,) announce AName.
  template <class V>
  bool SettingUpdate(V& AField, V AValue, const char* AName, bool ASelectionClear);
  void DataPointsUpdate();
  void PointsCopy(TkyxGraphLayer_DataPoints* ASource, TkyxGraphLayer_DataPoints* ATarget);
  void EditingPointsFreed(TObject* Sender);
  bool StateDestroying() const;

  bool FAxisXCustom = false;
  bool FAxisYCustom = false;
  TkyxGraphLayer_DataLayersItem* FDataLayersItem = nullptr;
  TkyxGraphLayer_DataPoints* FDataPoints = nullptr;
  TkyxGraphLayer_DataPoints* FEditingPoints = nullptr;
  int32_t FEditingPointsUpdateCount = 0;
  bool FEditing = false;
  bool FHighlighted = false;
  bool FInverted = false;
  TkyxMeasuredData FShiftX = 0;
  TkyxMeasuredData FShiftY = 0;
  TkyxGraphLayerDataSmooth FSmoothing = gldsNone;
  bool FIsDisplayableToUserCached = false;
  // The paint round's answer of IsVisibleToUserGet: -1 not asked yet.
  bool FPaintRound = false;
  int8_t FPaintRoundVisibleToUser = -1;
  // A new layer has never loaded: its first read of DataPoints loads, also
  // from a source that holds its values already and announces nothing new.
  bool _FDataPointsDirty = true;
  bool _FDataPointsInitializing = false;
};

namespace detail {
using TGraphDataLayerFactory =
    std::function<TkyxGraphLayer_Data*(TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* ADataLayersItem)>;
void GraphDataLayerFactoryRegister(TClass AClass, TGraphDataLayerFactory AFactory);
}  // namespace detail

// Gives the data-layer class T the factory through which
// TkyxGraphLayer_Data::CreateOf makes it; call it from T's KYX_IMPLEMENT_CLASS.
template <class T>
void GraphDataLayerFactoryDescribe(TClassBuilder<T>& b) {
  detail::GraphDataLayerFactoryRegister(
      &b.Info(), [](TPersistent* AGraph, TkyxGraphLayer_DataLayersItem* AItem) -> TkyxGraphLayer_Data* {
        return Create<T>(AGraph, AItem);
      });
}

// A named, weak reference to a view-option object: it clears itself and
// goes (leaving its list) when the object is freed.
class TkyxGraphLayer_Data_LineViewOptionRef : public TkyxNamedPersistent {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_LineViewOptionRef, TkyxNamedPersistent)
public:
  TkyxGraphLayer_Data_LineViewOptionRef() = default;
  ~TkyxGraphLayer_Data_LineViewOptionRef() override;
  // AInstance must be given (consistency check).
  static TkyxGraphLayer_Data_LineViewOptionRef* CreateRef(const std::string& AName, TkyxPersistent* AInstance);

  TkyxPersistent* Instance() const { return FInstance; }
  // Unchanged: nothing; else moves the free subscription to the new object
  // and announces "Instance".
  void InstanceSet(TkyxPersistent* AInstance);

private:
  void InstanceFreed(TObject* Sender);

  TkyxPersistent* FInstance = nullptr;
};

// The named view-option references of a line; the list is made by the
// first Add.
class TkyxGraphLayer_Data_LineViewOptionsRef : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxGraphLayer_Data_LineViewOptionsRef, TkyxPersistent)
public:
  TkyxGraphLayer_Data_LineViewOptionsRef() = default;
  ~TkyxGraphLayer_Data_LineViewOptionsRef() override;

  void Add(const std::string& AName, TkyxPersistent* AInstance);
  // A known name must hold AInstance (consistency check); else Add.
  void CheckAdd(const std::string& AName, TkyxPersistent* AInstance);
  bool Lookup(const std::string& AName, TkyxPersistent*& AInstance) const;
  // The list must exist (consistency check).
  TkyxPersistent* InstanceGet(int32_t AIndex) const;
  TkyxNamedObjectList* Items() const { return FItems; }
  bool IsNoneGet() const;

private:
  void ItemsChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);

  TkyxNamedObjectList* FItems = nullptr;
};

}  // namespace kyx
