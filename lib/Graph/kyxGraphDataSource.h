#pragma once
// Where a curve's values come from: the data source behind every data layer
// of a graph, the interface through which a source streams its points into a
// line processor, the data storage a layer saves its points to, and the two
// class registries by kind name through which stored curves are made again.
//
// A source hands its values out in one of two ways: through a forward cursor
// that fills its layer's point lists,
//
//   source->First();
//   while (!source->EOFGet()) { source->DataInit(list->Add()); source->Next(); }
//
// (which DataPointsInit does, sorting by X when the values arrived out of
// order), or all at once to a points processor, when PointsProcessorAccept
// answers true:
//
//   IRef<IkyxGraphDataSource_PointsProcessor> p = ...;  // the line processor
//   if (!source->PointsProcessorAccept(p.get())) ...      // draw from the point list
//
// A source that accepts a processor drives it in this order: DataXMaxGet and
// DataXMinGet once each, ProcessBegin once, PointProcess once per point in
// ascending X (the visible range and, where they exist, the last point before
// it and the first after it), ProcessEnd once, last, also when the pass ends
// by an exception. The source fills one context object for the whole pass.
//
// Sources and layers are made from their kind names:
//
//   TClass c = GraphDataSourcesGet()->ClassGet("DataSeries");
//   auto* source = static_cast<TkyxGraphDataSource*>(c->Create(graph));
//
// User-interface thread only.

#include <cstdint>
#include <string>

#include "lib/Common/kyxDisplaySettingsDefs.h"
#include "lib/Graph/kyxGraphElement.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class TkyxGraphLayer_Data;
class TkyxGraphLayer_DataPoint;
class TkyxGraphLayer_DataPoints;
class TkyxRegisteredClasses;

// How a layer's editing points are made.
enum TkyxGraphDataSource_EditingPointsKind : uint8_t {
  // A copy of all data points, made by the data layer.
  kyxgdsepkAll,
  // Made by the source in EditingPointsInit.
  kyxgdsepkCustom
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphDataSource_EditingPointsKind)

// How the line layer draws the editing points.
enum TkyxGraphDataSource_EditingPointsDrawingKind : uint8_t {
  // Separate markers.
  kyxgdsepdkNormal,
  // Markers in their own shapes, neighbours joined by dashed lines where
  // DataPointsDrawConnected says so.
  kyxgdsepdkUsingLines
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxGraphDataSource_EditingPointsDrawingKind)

// One point as a processor sees it during PointProcess. PointId is the index
// of the point in the source's own sequence, -1 for a point the source made
// up.
class TkyxGraphDataSource_PointsProcessor_Context_Arg {
public:
  int32_t PointId() const { return FPointId; }
  TkyxMeasuredData DataX() const { return FDataX; }
  TkyxMeasuredData DataY() const { return FDataY; }

protected:
  int32_t FPointId = 0;
  TkyxMeasuredData FDataY = 0;
  TkyxMeasuredData FDataX = 0;
};

// The writable form a source owns for a whole pass and fills before each
// PointProcess.
class TkyxGraphDataSource_PointsProcessor_Context : public TkyxGraphDataSource_PointsProcessor_Context_Arg {
public:
  void PointIdSet(int32_t AValue) { FPointId = AValue; }
  void DataXSet(TkyxMeasuredData AValue) { FDataX = AValue; }
  void DataYSet(TkyxMeasuredData AValue) { FDataY = AValue; }
};

// What a source streams its points into (the straight-line processor).
class IkyxGraphDataSource_PointsProcessor : public virtual IInterface {
public:
  // The largest X of the visible range, in data units.
  virtual double DataXMaxGet() = 0;
  // The smallest X of the visible range, in data units.
  virtual double DataXMinGet() = 0;
  // Ends a pass.
  virtual void ProcessEnd() = 0;
  // Begins a pass; ACount is how many points to prepare for (it may exceed
  // the number that follows; 0 announces an empty pass).
  virtual void ProcessBegin(int32_t ACount) = 0;
  // Takes one point; AContext is valid during the call only.
  virtual void PointProcess(const TkyxGraphDataSource_PointsProcessor_Context_Arg& AContext) = 0;

protected:
  ~IkyxGraphDataSource_PointsProcessor() = default;
};

// The source behind a data layer: abstract; a concrete source gives the
// cursor (First, EOFGet, Next, DataInit). Made with the graph as owner,
// connected after construction.
class TkyxGraphDataSource : public TkyxGraphElement {
  KYX_DECLARE_CLASS(TkyxGraphDataSource, TkyxGraphElement)
public:
  explicit TkyxGraphDataSource(TPersistent* AOwner);
  ~TkyxGraphDataSource() override;

  // Published `Connected`, declared default true: while false, the changes
  // the source announces are swallowed and its layer does not refill its
  // points from it. Unchanged: nothing; else ChangeCheck, store, announce
  // "Connected" (which only switching on lets through).
  bool Connected() const { return ConnectedGet(); }
  virtual void ConnectedSet(bool AValue);
  virtual bool ConnectedGet() const;

  // How the editing points are drawn: kyxgdsepdkNormal.
  virtual TkyxGraphDataSource_EditingPointsDrawingKind DrawingKindGet() const;
  // The cursor stands behind the last point (or there are none).
  virtual bool EOFGet() const = 0;
  // Text the data layer puts into its hint: empty.
  virtual std::string HintGet() const;
  // Puts the cursor on the first point.
  virtual void First() = 0;
  // Moves the cursor to the following point.
  virtual void Next() = 0;
  // How the editing points are made: kyxgdsepkAll.
  virtual TkyxGraphDataSource_EditingPointsKind KindGet() const;
  // Fills the point's record from the point under the cursor (at least X
  // and Y) without moving the cursor.
  virtual void DataInit(TkyxGraphLayer_DataPoint* ADataPoint) = 0;
  // Whether the layer may keep the list: true when it is assigned.
  virtual bool DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints);
  // A new list of TkyxGraphLayer_DataPoint for the graph and layer.
  virtual TkyxGraphLayer_DataPoints* DataPointsCreate(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer);
  // Whether the line layer joins two neighbouring points of the list: true
  // exactly for the layer's editing-points list.
  virtual bool DataPointsDrawConnected(TkyxGraphLayer_DataPoints* ADataPoints, TkyxGraphLayer_DataPoint* ADataPoint1,
                                       TkyxGraphLayer_DataPoint* ADataPoint2);
  // Clears the list and fills it from the cursor; sorts it by X only when
  // an X arrived below its predecessor. The list must be given (assertion).
  virtual void DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints);
  // Called after a moved point stored its new values; false takes the edit
  // back. True.
  virtual bool DataUpdatedHandle(TkyxGraphLayer_DataPoint* ADataPoint);
  // May correct the values a point is about to be moved to; leaves them.
  virtual void DataValidate(TkyxMeasuredData& ADataX, TkyxMeasuredData& ADataY);
  // A new list of TkyxGraphLayer_DataPointEditable for the graph and layer.
  virtual TkyxGraphLayer_DataPoints* EditingPointsCreate(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer);
  // The list EditingPointsCreate makes by default; also the one of a curve
  // without a source.
  static TkyxGraphLayer_DataPoints* EditingPointsCreateDefault(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer);
  // Fills the editing points when KindGet is kyxgdsepkCustom; the base has
  // none (EAbstractError).
  virtual void EditingPointsInit(TkyxGraphLayer_DataPoints* APoints);
  // Whether the source drives the processor (then the processor's result is
  // drawn): false.
  virtual bool PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor);
  // False.
  virtual bool IsSelectionSynchronizedWith(TkyxGraphDataSource* ADataSource);

protected:
  // Passes a change on only while connected.
  void DoPropertyChanged(TObject* AInitiator, const std::string& APropertyName) override;
  // Connected := true, without announcement.
  void Initialize() override;

private:
  bool FConnected = false;
};

// Where a data layer saves its points (TkyxGraphLayer_Data's Save). Holds no
// data of its own; the system defines no concrete storage.
class TkyxGraphDataStorage : public TComponent {
  KYX_DECLARE_CLASS(TkyxGraphDataStorage, TComponent)
public:
  explicit TkyxGraphDataStorage(TComponent* AOwner);
  ~TkyxGraphDataStorage() override;
  // The inherited steps, then CreateInit.
  void AfterConstruction() override;

  // Saves the points of the list that lie within the range.
  virtual void Save(TkyxGraphLayer_DataPoints* ADataPoints, double ARangeFrom, double ARangeTo) = 0;

protected:
  // Initialisation hook run once the storage is constructed; empty.
  virtual void CreateInit();
};

// A value as it may leave a data source: NaN becomes 0 and an infinite
// value its sign times 2147483647; every other value stays.
TkyxMeasuredData DataSourceValueCorrect(TkyxMeasuredData AValue);

// The kind-name table "Graph Data Sources", created on first use.
TkyxRegisteredClasses* GraphDataSourcesGet();
// The kind-name table "Graph Data Layers", created on first use.
TkyxRegisteredClasses* GraphDataLayersGet();
// Registers "Line (editable)" and then "Line" in "Graph Data Layers"; a
// kind that is registered already is left as it is.
void GraphDataLayersRegister();

}  // namespace kyx
