// The line processors' costs against a 60 Hz frame (16.7 ms), on a plot
// 1 920 pixels wide:
//   BM_LineProcessor_PointsPass/linear, /log: 10^6 random-walk points of a
//     curve streamed into the straight processor through its points-processor
//     interface (ProcessBegin, PointProcess with one reused context,
//     ProcessEnd), on a linear X axis from 0 to 1 000 and a logarithmic one
//     from 20 to 20 000; target: at most twice the plain loop below;
//   BM_LineProcessor_PlainMinMax/linear, /log: the anchor, a plain loop over
//     the same arrays that computes each point's pixel column and keeps the
//     per-column minimum and maximum;
//   BM_LineProcessor_PointsGet/linear: the same curve from the line's point
//     list (the road of a source that does not stream its points).
// The counter of_60Hz_frame is the mean wall-clock time per iteration over
// 16.7 ms; allocations counts the calls of operator new during one pass of
// the processor (ProcessBegin to ProcessEnd: only its two result lists),
// instructions the length of the result.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

constexpr int32_t CLineBenchColumns = 1920;
constexpr int32_t CLineBenchPoints = 1000000;

// A graph whose plot is 1 920 x 400 pixels, a line layer of kind "Line"
// without a source, and a random walk of 10^6 points across the X range.
class TLineBenchRig {
public:
  explicit TLineBenchRig(bool ALogX) {
    Graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    Graph->SetBounds(0, 0, CLineBenchColumns + 80, 460);
    // The plotting rectangle (40, 20, 1 960, 420).
    Graph->Margin()->LeftSet(40);
    Graph->Margin()->TopSet(20);
    Graph->Margin()->RightSet(40);
    Graph->Margin()->BottomSet(40);
    AxisX = Graph->Axis_Bottom()->AxisLineGet();
    AxisY = Graph->Axis_Left()->AxisLineGet();
    AxisX->AxisTypeSet(ALogX ? gatLogarithmic : gatNormal);
    if (ALogX) AxisX->RangeSet(20, 20000, 0);
    else AxisX->RangeSet(0, 1000, 0);
    AxisY->AxisTypeSet(gatNormal);
    AxisY->RangeSet(-1, 1, 0);
    Layers = Create<TkyxGraphLayer_DataLayers>(Graph, TkyxGraphLayer_DataLayersItem::StaticClass());
    TkyxGraphLayer_DataLayersItem* item = Layers->Add();
    item->DataLayerKindSet("Line");
    Line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    Line->ColorSet(clBlue);
    Line->InterpolationSet(kyxliNone);
    Rect = Graph->GraphRect();

    std::mt19937_64 random(ALogX ? 2 : 1);
    std::uniform_real_distribution<double> unit(0, 1);
    X.resize(CLineBenchPoints);
    Y.resize(CLineBenchPoints);
    const double from = ALogX ? std::log(20.0) : 0, to = ALogX ? std::log(20000.0) : 1000;
    double walk = 0;
    for (int32_t i = 0; i < CLineBenchPoints; ++i) {
      const double t = from + (to - from) * (i + unit(random)) / CLineBenchPoints;
      X[size_t(i)] = ALogX ? std::exp(t) : t;
      walk = std::clamp(walk + (unit(random) - 0.5) * 0.02, -0.95, 0.95);
      Y[size_t(i)] = walk;
    }
    // The anchor's mapping: pixel = CoordFrom + (f(x) - f(from)) * Ratio.
    LogX = ALogX;
    AnchorFrom = ALogX ? std::log(AxisX->Range_FromGet()) : AxisX->Range_FromGet();
    AnchorCoordFrom = AxisX->DataToCoord(AxisX->Range_FromGet());
    const double anchorTo = ALogX ? std::log(AxisX->Range_ToGet()) : AxisX->Range_ToGet();
    AnchorRatio = (AxisX->DataToCoord(AxisX->Range_ToGet()) - AnchorCoordFrom) / (anchorTo - AnchorFrom);
  }
  ~TLineBenchRig() {
    delete Layers;
    delete Graph;
  }

  // One pass of the main road; AAllocations gets the pass's allocations.
  size_t PointsPass(int64_t& AAllocations) {
    IRef<TkyxGraphLayer_Data_LineProcessor_Normal> processor =
        MakeRef<TkyxGraphLayer_Data_LineProcessor_Normal>(Line, Rect);
    IkyxGraphDataSource_PointsProcessor* pp = processor.get();
    TkyxGraphDataSource_PointsProcessor_Context context;
    test::TAllocationGuard guard;
    pp->ProcessBegin(CLineBenchPoints);
    for (int32_t i = 0; i < CLineBenchPoints; ++i) {
      context.PointIdSet(i);
      context.DataXSet(X[size_t(i)]);
      context.DataYSet(Y[size_t(i)]);
      pp->PointProcess(context);
    }
    pp->ProcessEnd();
    AAllocations = guard.Allocations();
    return processor->InstructionsGet().size();
  }

  // The anchor: each point's column, per-column minimum and maximum.
  void PlainMinMax() {
    const int32_t width = Rect.Right - Rect.Left + 1;
    Min.assign(size_t(width), 1e300);
    Max.assign(size_t(width), -1e300);
    for (int32_t i = 0; i < CLineBenchPoints; ++i) {
      const double x = LogX ? std::log(X[size_t(i)]) : X[size_t(i)];
      int32_t column = static_cast<int32_t>(std::nearbyint(AnchorCoordFrom + (x - AnchorFrom) * AnchorRatio)) - Rect.Left;
      column = std::clamp(column, 0, width - 1);
      const double y = Y[size_t(i)];
      Min[size_t(column)] = std::min(Min[size_t(column)], y);
      Max[size_t(column)] = std::max(Max[size_t(column)], y);
    }
  }

  // The line's point list holds the same points.
  void PointListFill() {
    TkyxGraphLayer_DataPoints* points = Line->DataPointsGet();
    points->CapacitySet(CLineBenchPoints);
    for (int32_t i = 0; i < CLineBenchPoints; ++i) points->DataInsert(X[size_t(i)], Y[size_t(i)], i);
  }
  size_t PointsGet() {
    IRef<TkyxGraphLayer_Data_LineProcessor_Normal> processor =
        MakeRef<TkyxGraphLayer_Data_LineProcessor_Normal>(Line, Rect);
    std::vector<int32_t> visible;
    return processor->PointsGet(visible).size();
  }

  TkyxGraph* Graph = nullptr;
  TkyxGraphLayer_DataLayers* Layers = nullptr;
  TkyxGraphLayer_Data_Line* Line = nullptr;
  TkyxGraphLayer_AxisLine_Base* AxisX = nullptr;
  TkyxGraphLayer_AxisLine_Base* AxisY = nullptr;
  TRect Rect;
  std::vector<double> X, Y, Min, Max;
  bool LogX = false;
  double AnchorFrom = 0, AnchorCoordFrom = 0, AnchorRatio = 1;
};

void BM_LineProcessor_PointsPass(benchmark::State& AState) {
  TLineBenchRig rig(AState.range(0) != 0);
  if (rig.Rect.Right - rig.Rect.Left != CLineBenchColumns) {
    AState.SkipWithError("the plot is not 1 920 pixels wide");
    return;
  }
  int64_t allocations = 0;
  size_t instructions = 0;
  BenchFrameTimed(AState, [&] { instructions = rig.PointsPass(allocations); });
  AState.counters["allocations"] = double(allocations);
  AState.counters["instructions"] = double(instructions);
  if (instructions == 0 || instructions > size_t(4 * (CLineBenchColumns + 1)))
    AState.SkipWithError("the pass did not reduce the curve to the plot's columns");
}
BENCHMARK(BM_LineProcessor_PointsPass)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->Name("BM_LineProcessor_PointsPass/1e6points_1920px")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LineProcessor_PlainMinMax(benchmark::State& AState) {
  TLineBenchRig rig(AState.range(0) != 0);
  BenchFrameTimed(AState, [&] {
    rig.PlainMinMax();
    benchmark::DoNotOptimize(rig.Min.data());
    benchmark::DoNotOptimize(rig.Max.data());
  });
}
BENCHMARK(BM_LineProcessor_PlainMinMax)
    ->ArgName("log")
    ->Arg(0)
    ->Arg(1)
    ->Name("BM_LineProcessor_PlainMinMax/1e6points_1920px")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_LineProcessor_PointsGet(benchmark::State& AState) {
  TLineBenchRig rig(false);
  rig.PointListFill();
  size_t instructions = 0;
  BenchFrameTimed(AState, [&] { instructions = rig.PointsGet(); });
  AState.counters["instructions"] = double(instructions);
  if (instructions == 0) AState.SkipWithError("the point list drew nothing");
}
BENCHMARK(BM_LineProcessor_PointsGet)
    ->Name("BM_LineProcessor_PointsGet/1e6points_1920px/linear")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// BEGIN spline processor (its owner adds the case here)
// BM_LineProcessor_Spline/1e5points_1920px: every tenth point of the linear
// walk (10^5 points across the plot) drawn by the spline processor from the
// line's point list, the spline table built beforehand (the line keeps it
// until its points change); target: at most a tenth of a frame. Counters:
// instructions, and allocations per rebuild (the column pool's records and
// the result lists).
constexpr int32_t CLineBenchSplinePoints = 100000;

void BM_LineProcessor_Spline(benchmark::State& AState) {
  TLineBenchRig rig(false);
  rig.Line->InterpolationSet(kyxliSpline);
  TkyxGraphLayer_DataPoints* points = rig.Line->DataPointsGet();
  points->CapacitySet(CLineBenchSplinePoints);
  const int32_t step = CLineBenchPoints / CLineBenchSplinePoints;
  for (int32_t i = 0; i < CLineBenchSplinePoints; ++i)
    points->DataInsert(rig.X[size_t(i * step)], rig.Y[size_t(i * step)], i);
  rig.Line->DataInterpolate(rig.X[0]);
  size_t instructions = 0;
  int64_t allocations = 0;
  BenchFrameTimed(AState, [&] {
    test::TAllocationGuard guard;
    IRef<IkyxGraphLayer_Data_LineProcessor> processor =
        MakeRef<TkyxGraphLayer_Data_LineProcessor_AkimaSpline>(rig.Line, rig.Rect);
    std::vector<int32_t> visible;
    instructions = processor->PointsGet(visible).size();
    allocations = guard.Allocations();
  });
  AState.counters["instructions"] = double(instructions);
  AState.counters["allocations"] = double(allocations);
  if (instructions == 0 || instructions > size_t(4 * (CLineBenchColumns + 3)))
    AState.SkipWithError("the spline was not reduced to the plot's columns");
}
BENCHMARK(BM_LineProcessor_Spline)
    ->Name("BM_LineProcessor_Spline/1e5points_1920px")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
// END spline processor

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph_Register); }
