#pragma once
// The data-series source: a curve given as two vectors of doubles of equal
// length, X ascending and Y, shared with whoever made them and never written.
//
//   TClass c = GraphDataSourcesGet()->ClassGet("DataSeries");
//   auto* series = static_cast<TkyxGraphDataSource_DataSeries*>(item->DataSource());
//   series->DataSetup(x, y);      // announces "Data"; the layer reloads
//
// The source streams its points straight from the vectors into the line
// processors (PointsProcessorAccept: the visible range plus one point on
// either side), hands its own point list (TkyxGraphLayer_DataPoints_DataSeries)
// the vectors without copying them, and copies them into any other kind of
// point list (which releases the vectors: walking the cursor past the end
// drops them). Every value leaving the source is corrected: NaN becomes 0 and
// an infinity its sign times 2147483647.
//
// Failures: "EOF reached" from Next and DataInit at the end; consistency
// checks of the module "Graph/Sources/kyxGraphData_DataSeries".
//
// User-interface thread only; the vectors may be shared with other readers.

#include <cstdint>
#include <string>

#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Interfaces.h"

namespace kyx {

class IkyxVectorOfDouble;

// The module name of this unit's consistency checks.
extern const char* const CkyxGraphData_DataSeries_Module;

// Two vectors, a forward cursor over them, value correction, the points
// pass and the copy into other point lists.
class TkyxGraphDataSource_Data_Base : public TkyxGraphDataSource {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_Data_Base, TkyxGraphDataSource)
public:
  explicit TkyxGraphDataSource_Data_Base(TPersistent* AOwner);
  ~TkyxGraphDataSource_Data_Base() override;

  // NaN: 0; an infinity: its sign times 2147483647; else the value.
  static double DataCorrect(double AValue);

  // The vectors (reading one unassigned is an assertion failure).
  IRef<IkyxVectorOfDouble> DataXGet() const;
  IRef<IkyxVectorOfDouble> DataYGet() const;
  // Both vectors assigned.
  bool DataAssigned() const { return DataAssignedGet(); }
  virtual bool DataAssignedGet() const;
  // The cursor: 0 after DataSetup and First, -1 after the vectors were
  // released.
  int32_t IndexGet() const { return FIndex; }

  // Both assigned and of one count (assertion); stores them, cursor 0.
  virtual void DataSetup(const IRef<IkyxVectorOfDouble>& AX, const IRef<IkyxVectorOfDouble>& AY);
  // The name of the data point at AIndex: empty.
  virtual std::string DataPointNameGet(int32_t AIndex);

  // True without both vectors (after First); else the cursor outside
  // 0 .. count - 1.
  bool EOFGet() const override;
  void First() override;
  // "EOF reached" at the end; past the last index the vectors are released.
  void Next() override;
  // "EOF reached" at the end; else ID, X, Y (corrected), Visible, Active.
  void DataInit(TkyxGraphLayer_DataPoint* ADataPoint) override;
  // True for a TkyxGraphLayer_DataPoints_DataSeries.
  bool DataPointsCompatibleCheck(TkyxGraphLayer_DataPoints* ADataPoints) override;
  // A TkyxGraphLayer_DataPoints_DataSeries.
  TkyxGraphLayer_DataPoints* DataPointsCreate(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer) override;
  // Nothing for a compatible list (its elements fetch their records again
  // when the layer announces the reload); any other list gets a copy of the
  // points, and the vectors are released.
  void DataPointsInit(TkyxGraphLayer_DataPoints* ADataPoints) override;
  // The points pass; false only without a processor.
  bool PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor) override;

  // The corrected values at an index of the vectors (which must be held).
  double DataXAt(int32_t AIndex) const;
  double DataYAt(int32_t AIndex) const;
  // The vectors' values as the point machinery reads them (corrected), or
  // an empty view without vectors.
  TkyxGraphLayer_DataPoints_Values ValuesGet() const;

protected:
  // Called after the vectors were released; empty.
  virtual void DataReleased();
  // Drops both vectors, cursor -1, then DataReleased.
  void DataRelease();

private:
  // The load procedure of the copy into another point list.
  void DataPointsLoad(TkyxGraphLayer_DataPoints* ADataPoints, int32_t& ACountLoaded);

  IRef<IkyxVectorOfDouble> FDataX;
  IRef<IkyxVectorOfDouble> FDataY;
  // Rewound by EOFGet when no vectors are held.
  mutable int32_t FIndex = -1;
};

// The registered source ("DataSeries" in "Graph Data Sources").
class TkyxGraphDataSource_DataSeries : public TkyxGraphDataSource_Data_Base {
  KYX_DECLARE_CLASS(TkyxGraphDataSource_DataSeries, TkyxGraphDataSource_Data_Base)
public:
  explicit TkyxGraphDataSource_DataSeries(TPersistent* AOwner);
  ~TkyxGraphDataSource_DataSeries() override;

  // The inherited steps, then "Data" is announced unless the source held
  // an empty Y vector and the new one is empty too, so data after a
  // cleared curve reaches the graph.
  void DataSetup(const IRef<IkyxVectorOfDouble>& AX, const IRef<IkyxVectorOfDouble>& AY) override;
  // The inherited hint, else the Caption.
  std::string HintGet() const override;
};

// A point element with a record of its own, filled from the source's
// vectors whenever it is bound to an index.
class TkyxGraphLayer_DataPoint_DataSeries : public TkyxGraphLayer_DataPoint {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataPoint_DataSeries, TkyxGraphLayer_DataPoint)
public:
  explicit TkyxGraphLayer_DataPoint_DataSeries(TkyxGraphLayer_DataPoints* ADataPoints);
  ~TkyxGraphLayer_DataPoint_DataSeries() override;
  // Active and Visible true; Kind and Shape their first values.
  void AfterConstruction() override;

  static TkyxGraphLayer_DataPointClass ClassRef();

protected:
  // Fills the own record from the source at AIndex (ID, X, Y, Name).
  PkyxGraphLayer_DataPoint_Data DataRecordGet(int32_t AIndex) override;
  // The list's DataPointNameDefaultGetInternal.
  std::string NameDefaultGetInternal() const override;

private:
  TkyxGraphLayer_DataPoint_Data FPointData;
};

// The point list of a data-series layer: no records; its count and values
// are those of the layer's source.
class TkyxGraphLayer_DataPoints_DataSeries : public TkyxGraphLayer_DataPoints {
  KYX_DECLARE_CLASS(TkyxGraphLayer_DataPoints_DataSeries, TkyxGraphLayer_DataPoints)
public:
  TkyxGraphLayer_DataPoints_DataSeries(TPersistent* AGraph, TkyxGraphLayer_Data* ADataLayer,
                                       TkyxGraphLayer_DataPointClass ADataPointClass);
  ~TkyxGraphLayer_DataPoints_DataSeries() override;

  // TkyxGraphLayer_DataPoint_DataSeries.
  TkyxGraphLayer_DataPointClass DataPointClassDefaultGet() const override;
  // The X count of the source's vectors; 0 without source or vectors.
  int32_t CountGet() const override;
  // The source's vectors, corrected.
  TkyxGraphLayer_DataPoints_Values ValuesGet() override;
  // The search of the base list done on the raw vectors.
  bool Find(TkyxMeasuredData ADataXFrom, TkyxMeasuredData ADataXTo, int32_t& AIndexCenter, int32_t& AIndexMin,
            int32_t& AIndexMax) override;
  // Rewinds the source; false when it holds no vectors.
  bool FindNearest(TkyxMeasuredData ADataX, TkyxMeasuredData ADataY, int32_t& AIndex, double& ADistance) override;

  // The default name of the points: empty.
  virtual std::string DataPointNameDefaultGetInternal() const;
  // The layer's source (none: nullptr; of another class: EInvalidCast).
  TkyxGraphDataSource_Data_Base* SourceGet() const;

protected:
  // Only the current count is accepted (assertion).
  void CapacityChange(int32_t ANewCapacity) override;
};

// Registers "DataSeries" in "Graph Data Sources" at start-up.
void kyxGraphData_DataSeries_UnitRegister();

}  // namespace kyx
