#pragma once
// A data source for the graph's tests: two vectors X and Y of equal length,
// handed out through the cursor and, when asked to, streamed into a points
// processor (the visible X range plus one point on either side, through one
// context object reused for the whole pass). Nothing in the library uses it.
//
//   kyxGraphTestDataSource_Register();     // kind "Test Vectors" in "Graph Data Sources"
//   auto* source = static_cast<TkyxGraphTestDataSource*>(item->DataSource());
//   source->ValuesSet({1, 2, 3}, {10, 20, 15});
//   source->ProcessorsAcceptSet(true);     // the line layer's processor is fed
//
// User-interface thread only.

#include <cstdint>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphDataSource.h"

namespace kyx {

class TkyxGraphTestDataSource : public TkyxGraphDataSource {
  KYX_DECLARE_CLASS(TkyxGraphTestDataSource, TkyxGraphDataSource)
public:
  explicit TkyxGraphTestDataSource(TPersistent* AOwner);
  ~TkyxGraphTestDataSource() override;

  // Replaces the values (equal lengths: assertion), puts the cursor before
  // the first point and announces "Values".
  void ValuesSet(std::vector<double> AX, std::vector<double> AY);
  const std::vector<double>& X() const { return FX; }
  const std::vector<double>& Y() const { return FY; }

  // Whether PointsProcessorAccept drives the processor: false at first. The
  // processor road needs X in ascending order.
  bool ProcessorsAccept() const { return FProcessorsAccept; }
  void ProcessorsAcceptSet(bool AValue) { FProcessorsAccept = AValue; }
  // Passes driven so far and the points given in the last one.
  int32_t ProcessorPassCount() const { return FProcessorPassCount; }
  int32_t ProcessorPointCount() const { return FProcessorPointCount; }

  bool EOFGet() const override;
  void First() override;
  void Next() override;
  // X, Y (corrected: NaN 0, infinities +-2147483647), ID = the index,
  // Active and Visible.
  void DataInit(TkyxGraphLayer_DataPoint* ADataPoint) override;
  bool PointsProcessorAccept(IkyxGraphDataSource_PointsProcessor* AProcessor) override;

private:
  std::vector<double> FX;
  std::vector<double> FY;
  size_t FCursor = 0;
  bool FProcessorsAccept = false;
  int32_t FProcessorPassCount = 0;
  int32_t FProcessorPointCount = 0;
};

// Registers TkyxGraphTestDataSource under "Test Vectors" in "Graph Data
// Sources" unless the kind is there already.
void kyxGraphTestDataSource_Register();

class TkyxGraph;
class TkyxGraphLayer_Data;
class TkyxGraphLayer_DataLayers;
class TkyxGraphLayer_DataLayersItem;

// One curve on a graph: a data-layers collection of its own with one item
// whose source is a TkyxGraphTestDataSource (kind ASourceKind, registered
// by the caller unless it is "Test Vectors") and whose layer is of
// ALayerKind (the two line kinds are registered here). The collection is freed with the fixture; the graph is not.
//
//   TkyxGraphTestGraph g;
//   TkyxGraphTestCurve curve(g.Graph);
//   curve.Source->ValuesSet({1, 2}, {3, 4});
//   curve.Layer->DataPointsGet()->Count();   // 2
struct TkyxGraphTestCurve {
  explicit TkyxGraphTestCurve(TkyxGraph* AGraph, const std::string& ALayerKind = "Line (editable)",
                              const std::string& ASourceKind = "Test Vectors");
  ~TkyxGraphTestCurve();
  TkyxGraphTestCurve(const TkyxGraphTestCurve&) = delete;
  TkyxGraphTestCurve& operator=(const TkyxGraphTestCurve&) = delete;

  TkyxGraphLayer_DataLayers* Layers = nullptr;
  TkyxGraphLayer_DataLayersItem* Item = nullptr;
  TkyxGraphLayer_Data* Layer = nullptr;
  TkyxGraphTestDataSource* Source = nullptr;
};

}  // namespace kyx
