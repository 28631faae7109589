#pragma once
// The curve layer's tests share this: a recorded test graph with linear
// axes 0..100 on both sides, a data-layers collection of its own, and lines
// over the test source ("Test Vectors"), red unless a test says otherwise.
//
//   TLineTestFixture f;
//   TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 50, 100}, {10, 90, 10});
//   line->PaintTo(f.G.Canvas, gldpmNormal);
//
// User-interface thread.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "tests/lib/Graph/kyxGraphTestDataSource.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {

struct TLineTestFixture {
  // ABounds and AGraphRect as the test graph takes them.
  explicit TLineTestFixture(const TRecordingMetrics& AMetrics = {}, const TRect& ABounds = {0, 0, 640, 480},
                            const TRect& AGraphRect = {60, 40, 620, 430})
      : G(AMetrics, ABounds, AGraphRect) {
    kyxGraphTestDataSource_Register();
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    for (TkyxGraphLayer_AxisLine_Base* line : {LineX(), LineY()}) {
      line->AxisTypeSet(gatNormal);
      line->RangeSet(0, 100, 0);
    }
    Layers = Create<TkyxGraphLayer_DataLayers>(G.Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
  }
  ~TLineTestFixture() { delete Layers; }
  TLineTestFixture(const TLineTestFixture&) = delete;
  TLineTestFixture& operator=(const TLineTestFixture&) = delete;

  TkyxGraphLayer_AxisLine_Base* LineX() { return G.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* LineY() { return G.Graph->Axis_Left()->AxisLineGet(); }

  // A new curve over AX, AY of kind AKind, red.
  TkyxGraphLayer_Data_Line* LineAdd(std::vector<double> AX, std::vector<double> AY,
                                    const std::string& AKind = "Line (editable)") {
    TkyxGraphLayer_DataLayersItem* item = Layers->Add();
    item->DataSourceKindSet("Test Vectors");
    item->DataLayerKindSet(AKind);
    auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    SourceOf(item)->ValuesSet(std::move(AX), std::move(AY));
    EXPECT_NE(line, nullptr);
    line->ColorSet(clRed);
    return line;
  }
  static TkyxGraphTestDataSource* SourceOf(TkyxGraphLayer_DataLayersItem* AItem) {
    return dynamic_cast<TkyxGraphTestDataSource*>(AItem->DataSourceGet());
  }
  static TkyxGraphTestDataSource* SourceOf(TkyxGraphLayer_Data_Line* ALine) {
    return SourceOf(ALine->DataLayersItem());
  }

  // The pixel of a data point, as the axes map it.
  TPoint PixelOf(double AX, double AY) {
    return {static_cast<int32_t>(std::nearbyint(LineX()->DataToCoord(AX))),
            static_cast<int32_t>(std::nearbyint(LineY()->DataToCoord(AY)))};
  }

  TkyxGraphTestGraph G;
  TkyxGraphLayer_DataLayers* Layers = nullptr;
};

}  // namespace kyx
