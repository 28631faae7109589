// The filled areas of curves on a graph of 1 920 x 1 080 pixels: 8 curves
// of 32 768 values each over a logarithmic X axis (20 .. 20 000), every curve
// with both areas shown, each area with two bands, painted onto a 32-bit
// bitmap through the Qt canvas (the area pass only: the curves' pen moves
// are cached after the first paint, the columns after the first blend).
//   BM_LineArea_Below, BM_LineArea_Above: one area of one curve, repainted;
//   BM_LineArea_All: the area pass of all 8 curves (16 areas); target: well
//     below one 60 Hz frame (16.7 ms);
//   BM_LineArea_Bitmap_Fill: one fill of the whole bitmap, the floor.
// filled_rows counts the rows of the bitmap's middle column the areas
// changed (that the scene fills what it should).
// The counter of_60Hz_frame is the mean time per iteration over 16.7 ms.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeries.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "lib/Math/kyxMath_Data.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"

namespace kyx {
namespace {

constexpr int32_t CAreaBench_Width = 1920;
constexpr int32_t CAreaBench_Height = 1080;
constexpr int32_t CAreaBench_Curves = 8;
constexpr int32_t CAreaBench_Points = 32768;

IRef<IkyxVectorOfDouble> AreaBenchVector(const std::vector<double>& AValues) {
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(static_cast<int32_t>(AValues.size()));
  double* data = result.As<IkyxVectorOfDouble_Buffer>()->PDataGet();
  for (size_t i = 0; i < AValues.size(); ++i) data[i] = AValues[i];
  return result;
}

// The graph, its curves over data-series sources, and the bitmap painted on.
class TAreaBenchScene {
public:
  TAreaBenchScene() : Graph(Create<TkyxGraph>(static_cast<TComponent*>(nullptr))) {
    Graph->SetBounds(0, 0, CAreaBench_Width, CAreaBench_Height);
    Graph->Margin()->LeftSet(60);
    Graph->Margin()->TopSet(20);
    Graph->Margin()->RightSet(20);
    Graph->Margin()->BottomSet(40);
    TkyxGraphLayer_AxisLine_Base* axisX = Graph->Axis_Bottom()->AxisLineGet();
    TkyxGraphLayer_AxisLine_Base* axisY = Graph->Axis_Left()->AxisLineGet();
    axisX->AxisTypeSet(gatLogarithmic);
    axisX->RangeSet(20, 20000, 0);
    axisY->AxisTypeSet(gatNormal);
    axisY->RangeSet(-4, 4, 0);
    Layers = Create<TkyxGraphLayer_DataLayers>(Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
    std::vector<double> x(CAreaBench_Points), y(CAreaBench_Points);
    for (int32_t i = 0; i < CAreaBench_Points; ++i) x[size_t(i)] = 20.0 * std::pow(1000.0, double(i) / (CAreaBench_Points - 1));
    for (int32_t c = 0; c < CAreaBench_Curves; ++c) {
      // Slow waves between -3 and 3 with a ripple: both areas have rows to
      // fill beyond their bounds.
      for (int32_t i = 0; i < CAreaBench_Points; ++i) {
        const double t = double(i) / CAreaBench_Points;
        y[size_t(i)] = 3 * std::sin(6.2831853 * (1.5 * t + 0.1 * c)) + 0.2 * std::sin(0.37 * i);
      }
      TkyxGraphLayer_DataLayersItem* item = Layers->Add();
      item->DataSourceKindSet("DataSeries");
      item->DataLayerKindSet("Line");
      auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
      line->ColorSet(static_cast<TColor>(0x00200000 * c + 0x40));
      dynamic_cast<TkyxGraphDataSource_DataSeries*>(item->DataSourceGet())
          ->DataSetup(AreaBenchVector(x), AreaBenchVector(y));
      for (TkyxGraphLayer_Data_Line_AreaBounded* area : {line->AreaBelowGet(), line->AreaAboveGet()}) {
        TkyxGraphLineAreaParameters* p = area->ParametersGet();
        p->RangeGet(0)->SpanSet(0.5);
        p->RangeGet(1)->SpanSet(1);
        p->RangeGet(1)->LeaveColorSet(clLime);
      }
      line->AreaPositionSet(kyxlapBoth);
      Lines.push_back(line);
    }
    Target.SetPixelFormat(pf32bit);
    Target.SetSize(CAreaBench_Width, CAreaBench_Height);
    Clear();
  }
  ~TAreaBenchScene() {
    delete Layers;
    delete Graph;
  }

  void Clear() {
    TCanvas& canvas = *Target.Canvas();
    canvas.Brush()->SetStyle(bsSolid);
    canvas.Brush()->SetColor(clWhite);
    canvas.FillRect({0, 0, CAreaBench_Width, CAreaBench_Height});
  }
  void AreasPaint(int32_t ACurves) {
    for (int32_t c = 0; c < ACurves; ++c) Lines[size_t(c)]->PaintTo(*Target.Canvas(), gldpmArea);
  }
  int32_t FilledRows() {
    int32_t rows = 0;
    for (int32_t y = 0; y < CAreaBench_Height; ++y) rows += Target.Canvas()->Pixels(CAreaBench_Width / 2, y) != clWhite;
    return rows;
  }

  TkyxGraph* Graph;
  TkyxGraphLayer_DataLayers* Layers = nullptr;
  std::vector<TkyxGraphLayer_Data_Line*> Lines;
  TBitmap Target;
};

void AreaBenchOne(benchmark::State& AState, TkyxLineAreaPosition APosition) {
  TAreaBenchScene scene;
  scene.Lines[0]->AreaPositionSet(APosition);
  scene.AreasPaint(1);
  AState.counters["filled_rows"] = scene.FilledRows();
  BenchFrameTimedManual(AState, [] {}, [&] { scene.AreasPaint(1); });
}

void BM_LineArea_Below(benchmark::State& AState) { AreaBenchOne(AState, kyxlapBelow); }
BENCHMARK(BM_LineArea_Below)->Name("BM_LineArea_Below/32768_1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LineArea_Above(benchmark::State& AState) { AreaBenchOne(AState, kyxlapAbove); }
BENCHMARK(BM_LineArea_Above)->Name("BM_LineArea_Above/32768_1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LineArea_All(benchmark::State& AState) {
  TAreaBenchScene scene;
  scene.AreasPaint(CAreaBench_Curves);
  AState.counters["filled_rows"] = scene.FilledRows();
  BenchFrameTimedManual(AState, [] {}, [&] { scene.AreasPaint(CAreaBench_Curves); });
}
BENCHMARK(BM_LineArea_All)->Name("BM_LineArea_All/8x32768_1920x1080")->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_LineArea_Bitmap_Fill(benchmark::State& AState) {
  TAreaBenchScene scene;
  BenchFrameTimedManual(AState, [] {}, [&] { scene.Clear(); });
}
BENCHMARK(BM_LineArea_Bitmap_Fill)
    ->Name("BM_LineArea_Bitmap_Fill/1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph_Register); }
