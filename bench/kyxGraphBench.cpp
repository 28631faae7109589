// The graph's painting and labelling costs against a 60 Hz frame (16.7 ms),
// offscreen at 96 dpi with the interface font loaded from its file:
//   BM_GraphScene_Paint: the graph scene of kyx-graph-gallery (axes, grids,
//     captions, header, legend, a block comment with a link; no curves) at
//     1 920 x 1 080 pixels, every pass painted by the graph into its
//     off-screen bitmap and copied onto a bitmap of that size; target: at
//     most 0.15 of a frame;
//   BM_Bitmap_Fill: one fill of that whole bitmap, the floor to compare the
//     scene with;
//   BM_ScaleText_FirstPaint: the bottom axis's scale text of 1 000 values on
//     a 1 920-pixel axis painted on the Qt canvas of a bitmap with its layout
//     dropped first (every label measured and thinned); target: at most half
//     a frame;
//   BM_ScaleText_CachedRepaint: the same labels painted again from the
//     cached layout; target: at most a tenth of a frame;
//   BM_ScaleValues_Log10: the tick values of a logarithmic axis from 20 to
//     20 000 over 1 920 pixels (40 pixels apart at least); target: at most a
//     twentieth of a frame;
//   BM_Graph_ElementByPointGet: the hit test of the mouse position over a
//     graph of 1 920 x 1 080 pixels with 8 curves of 32 768 points each (the
//     nearest point of every curve is looked up), at positions spread over
//     the plot; target: at most a hundredth of a frame per position;
//   BM_CrossLines_SnappingMove: the same graph's cross lines moved to the
//     next of those positions, snapping to the nearest point of the 8
//     curves (a search every move); target: at most 0.05 of a frame;
//   BM_RangeSelection_Paint: the range-selection layer of the scene at
//     1 920 x 1 080 painting a range selection whose two bands both lie in
//     the plot (two dimmed bands, their brighter crossing and the frame);
//     target: at most three times BM_Bitmap_Fill;
//   BM_PlotSync_Zoom: three scenes of 1 920 x 1 080 pixels in one plot
//     synchroniser; the first one's bottom axis zoomed (in and out in turn),
//     the synchroniser giving the range to the other two, then all three
//     painted; BM_PlotSync_SingleRepaint: one of them painted alone;
//   BM_PlotSync_SingleZoomRepaint: one scene outside the synchroniser
//     zoomed the same way and painted; target: the synced zoom at most 1.2
//     times three single zoomed repaints.
// The counter of_60Hz_frame is the mean wall-clock time per iteration over
// 16.7 ms; labels is the number of labels placed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph/Utils/kyxScaleValues.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_CrossLines.h"
#include "lib/Graph/kyxGraphLayer_RangeSelection.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "lib/Graph/kyxPlotSyncManager.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "tools/kyx-graph-gallery/kyxGraphScene.h"

namespace kyx {
namespace {

constexpr int32_t CGraphBenchAxisPixels = 1920;
constexpr int32_t CGraphBenchValues = 1000;

// A graph 2 000 pixels wide whose bottom axis runs over 1 920 pixels from 0
// to 999 with the values 0, 1, ..., 999, its labels painted on a bitmap.
class TGraphBenchScaleText : public TObject {
public:
  TGraphBenchScaleText() {
    Picture.SetPixelFormat(pf32bit);
    Picture.SetSize(CGraphBenchAxisPixels + 80, 300);
    Graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    Graph->SetBounds(0, 0, Picture.Width(), Picture.Height());
    // The plotting rectangle (40, 20, 1 960, 250).
    Graph->Margin()->LeftSet(40);
    Graph->Margin()->TopSet(20);
    Graph->Margin()->RightSet(Picture.Width() - 40 - CGraphBenchAxisPixels);
    Graph->Margin()->BottomSet(Picture.Height() - 250);
    TkyxGraphLayer_Axis* bottom = Graph->Axis_Bottom();
    bottom->ScaleLinesGet()->OnValuesGetSet(
        TkyxGraphLayer_ScaleLines_ValuesGetEvent::Of(this, &TGraphBenchScaleText::ValuesGet));
    bottom->AxisLineGet()->AxisTypeSet(gatNormal);
    bottom->AxisLineGet()->RangeSet(0, CGraphBenchValues - 1, 0);
    bottom->ScaleTextGet()->UnitsNameSet("Hz");
    Labels = bottom->ScaleTextGet();
  }
  ~TGraphBenchScaleText() override { delete Graph; }

  void ValuesGet(TkyxMeasuredData /*AFrom*/, TkyxMeasuredData /*ATo*/, std::vector<double>& AValues) {
    AValues.resize(CGraphBenchValues);
    for (int32_t i = 0; i < CGraphBenchValues; ++i) AValues[static_cast<size_t>(i)] = i;
  }

  // The grid builds the values when it paints; the labels only read them.
  void Paint() {
    Graph->Axis_Bottom()->ScaleLinesGet()->ValuesArrayBuild();
    Labels->PaintTo(*Picture.Canvas());
  }

  // The values and at least the two ends placed.
  bool Check(benchmark::State& AState) {
    const size_t placed = Labels->DrawInfosGet().size();
    AState.counters["labels"] = double(placed);
    AState.counters["values"] = Graph->Axis_Bottom()->ScaleLinesGet()->ValuesLengthGet();
    if (placed < 2 || Graph->Axis_Bottom()->ScaleLinesGet()->ValuesLengthGet() != CGraphBenchValues) {
      AState.SkipWithError("the labels are not laid out");
      return false;
    }
    return true;
  }

  TBitmap Picture;
  TkyxGraph* Graph = nullptr;
  TkyxGraphLayer_ScaleText_Base* Labels = nullptr;
};

void BM_ScaleText_FirstPaint(benchmark::State& AState) {
  TGraphBenchScaleText rig;
  rig.Paint();
  if (!rig.Check(AState)) return;
  BenchFrameTimed(AState, [&] {
    rig.Labels->ValuesInvalidate();
    rig.Paint();
  });
  rig.Check(AState);
}
BENCHMARK(BM_ScaleText_FirstPaint)->Name("BM_ScaleText_FirstPaint/1000values_1920px")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ScaleText_CachedRepaint(benchmark::State& AState) {
  TGraphBenchScaleText rig;
  rig.Paint();
  if (!rig.Check(AState)) return;
  BenchFrameTimed(AState, [&] { rig.Paint(); });
  rig.Check(AState);
}
BENCHMARK(BM_ScaleText_CachedRepaint)
    ->Name("BM_ScaleText_CachedRepaint/1000values_1920px")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The scene at 1 920 x 1 080 and a bitmap of that size to copy it onto.
class TGraphBenchScene {
public:
  TGraphBenchScene() {
    Target.SetPixelFormat(pf32bit);
    Target.SetSize(CGraphBenchSceneWidth, CGraphBenchSceneHeight);
    Graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    GraphSceneBuild(*Graph, CGraphBenchSceneWidth, CGraphBenchSceneHeight, 96);
  }
  ~TGraphBenchScene() { delete Graph; }

  static constexpr int32_t CGraphBenchSceneWidth = 1920;
  static constexpr int32_t CGraphBenchSceneHeight = 1080;
  TBitmap Target;
  TkyxGraph* Graph = nullptr;
};

void BM_GraphScene_Paint(benchmark::State& AState) {
  TGraphBenchScene scene;
  TCanvas& canvas = *scene.Target.Canvas();
  scene.Graph->PaintTo_(canvas);
  // The scene is there: labels on both configured axes.
  if (scene.Graph->Axis_Bottom()->ScaleTextGet()->DrawInfosGet().size() < 2 ||
      scene.Graph->Axis_Left()->ScaleTextGet()->DrawInfosGet().size() < 2) {
    AState.SkipWithError("the scene is not laid out");
    return;
  }
  BenchFrameTimed(AState, [&] { scene.Graph->PaintTo_(canvas); });
}
BENCHMARK(BM_GraphScene_Paint)->Name("BM_GraphScene_Paint/1920x1080")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_Bitmap_Fill(benchmark::State& AState) {
  TGraphBenchScene scene;
  TCanvas& canvas = *scene.Target.Canvas();
  canvas.Brush()->SetStyle(bsSolid);
  const TRect all{0, 0, scene.Target.Width(), scene.Target.Height()};
  int32_t i = 0;
  BenchFrameTimed(AState, [&] {
    // A colour of its own each time: no fill can be skipped as unchanged.
    canvas.Brush()->SetColor(static_cast<TColor>(0x00F0F0F0 ^ (++i & 0xF)));
    canvas.FillRect(all);
  });
}
BENCHMARK(BM_Bitmap_Fill)->Name("BM_Bitmap_Fill/1920x1080")->UseRealTime()->Unit(benchmark::kMillisecond);

class TGraphBenchLogAxis : public TObject {
public:
  double Distance(double AFrom, double ATo) {
    return std::fabs(std::log10(ATo) - std::log10(AFrom)) * CGraphBenchAxisPixels / 3.0;
  }
};

void BM_ScaleValues_Log10(benchmark::State& AState) {
  TGraphBenchLogAxis axis;
  const auto method = TkyxScaleValuesDistanceCalculateMethod::Of(&axis, &TGraphBenchLogAxis::Distance);
  int32_t count = 0;
  BenchFrameTimed(AState, [&] {
    auto values = TkyxScaleValues::Create_Log10(20, 20000, 40, method);
    count = values->Count();
    benchmark::DoNotOptimize(values);
  });
  AState.counters["values"] = count;
}
BENCHMARK(BM_ScaleValues_Log10)->Name("BM_ScaleValues_Log10/20_20000Hz_1920px")->UseRealTime()->Unit(benchmark::kMicrosecond);

// The scene's graph with 8 curves of 32 768 points each: random walks over
// the same X from 0 to 1 000, each curve 10 units above the one before.
class TGraphBenchCurves {
public:
  TGraphBenchCurves() {
    Target.SetPixelFormat(pf32bit);
    Target.SetSize(CWidth, CHeight);
    Graph = Create<TkyxGraph>(static_cast<TComponent*>(nullptr));
    GraphSceneBuild(*Graph, CWidth, CHeight, 96);
    Graph->BeginUpdate();
    Graph->DataLayers()->Clear();
    uint64_t state = 0x9E3779B97F4A7C15ull;
    for (int32_t curve = 0; curve < CCurves; ++curve) {
      TkyxGraphLayer_DataLayersItem* item = Graph->DataLayers()->Add();
      item->DataLayerKindSet("Line");
      auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
      line->ColorSet(static_cast<TColor>(0x00101010 * (curve + 1)));
      TkyxGraphLayer_DataPoints* points = line->DataPointsGet();
      points->CapacitySet(CPoints);
      double y = 10.0 * curve;
      for (int32_t i = 0; i < CPoints; ++i) {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        y += (static_cast<double>(state >> 11) / 9007199254740992.0 - 0.5) * 0.5;
        points->DataInsert(1000.0 * i / (CPoints - 1), y, i);
      }
      points->PropertyChanged("*");
    }
    Graph->Axis_Bottom()->AxisLineGet()->RangeSet(0, 1000, 0);
    Graph->Axis_Left()->AxisLineGet()->RangeSet(-20, 100, 0);
    Graph->EndUpdate();
    Graph->PaintTo_(*Target.Canvas());
  }
  ~TGraphBenchCurves() { delete Graph; }

  static constexpr int32_t CWidth = 1920;
  static constexpr int32_t CHeight = 1080;
  static constexpr int32_t CCurves = 8;
  static constexpr int32_t CPoints = 32768;
  TBitmap Target;
  TkyxGraph* Graph = nullptr;
};

// 64 positions on a grid over the plot of AGraph.
std::vector<TPoint> GraphBenchPlotPositions(TkyxGraph& AGraph) {
  const TRect plot = AGraph.GraphRect();
  std::vector<TPoint> positions;
  for (int32_t row = 0; row < 8; ++row)
    for (int32_t column = 0; column < 8; ++column)
      positions.push_back({plot.Left + (plot.Right - plot.Left) * (2 * column + 1) / 16,
                           plot.Top + (plot.Bottom - plot.Top) * (2 * row + 1) / 16});
  return positions;
}

void BM_Graph_ElementByPointGet(benchmark::State& AState) {
  TGraphBenchCurves bench;
  // 64 positions on a grid over the plot, visited in turn.
  const std::vector<TPoint> positions = GraphBenchPlotPositions(*bench.Graph);
  // The curves are there and a point on one of them is found.
  TkyxGraphSelectableElement* element = nullptr;
  auto* first = bench.Graph->DataLayers()->ItemGet(0)->DataLayerGet();
  TkyxGraphLayer_DataPoint* onCurve = first->DataPointsGet()->PointGet(TGraphBenchCurves::CPoints / 2);
  const TPoint atPoint = onCurve->PointGet();
  if (!bench.Graph->ElementByPointGet(atPoint, element) ||
      dynamic_cast<TkyxGraphLayer_DataPoint*>(element) == nullptr) {
    AState.SkipWithError("no curve point under the mouse");
    return;
  }
  size_t next = 0;
  int64_t found = 0;
  BenchFrameTimed(AState, [&] {
    element = nullptr;
    found += bench.Graph->ElementByPointGet(positions[next], element) ? 1 : 0;
    next = (next + 1) % positions.size();
    benchmark::DoNotOptimize(element);
  });
  AState.counters["found_share"] = AState.iterations() > 0 ? double(found) / double(AState.iterations()) : 0.0;
}
BENCHMARK(BM_Graph_ElementByPointGet)
    ->Name("BM_Graph_ElementByPointGet/8x32768points")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_CrossLines_SnappingMove(benchmark::State& AState) {
  TGraphBenchCurves bench;
  const std::vector<TPoint> positions = GraphBenchPlotPositions(*bench.Graph);
  TkyxGraphLayer_CrossLines* lines = bench.Graph->CrossLines();
  // A move snaps to a curve point.
  lines->CoordSet(positions[0].X, positions[0].Y, false);
  if (lines->NearestDataPoint() == nullptr) {
    AState.SkipWithError("the cross lines snapped to no point");
    return;
  }
  size_t next = 1;
  BenchFrameTimed(AState, [&] {
    lines->CoordSet(positions[next].X, positions[next].Y, false);
    next = (next + 1) % positions.size();
    benchmark::DoNotOptimize(lines->NearestDataPoint());
  });
}
BENCHMARK(BM_CrossLines_SnappingMove)
    ->Name("BM_CrossLines_SnappingMove/8x32768points")
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

void BM_RangeSelection_Paint(benchmark::State& AState) {
  TGraphBenchScene scene;
  TCanvas& canvas = *scene.Target.Canvas();
  TkyxGraph& graph = *scene.Graph;
  const TRect plot = graph.GraphRect();
  // A range selection over the middle third of the plot in both directions.
  TkyxGraphLayer_RangeSelection* range = graph.RangeSelection();
  range->SelectionTypeSet(kyxgstRange);
  range->SelectionStateSet(kyxgssCreated);
  range->CoordStartSet({plot.Left + plot.Width() / 3.0, plot.Top + plot.Height() / 3.0});
  range->CoordCurrentSet({plot.Left + 2 * plot.Width() / 3.0, plot.Top + 2 * plot.Height() / 3.0});
  graph.PaintTo_(canvas);
  if (range->SelectionRectsCount() != 2) {
    AState.SkipWithError("the selection has not both bands");
    return;
  }
  BenchFrameTimed(AState, [&] { range->PaintTo(canvas); });
}
BENCHMARK(BM_RangeSelection_Paint)
    ->Name("BM_RangeSelection_Paint/1920x1080")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// Three scenes whose axes one synchroniser couples.
class TGraphBenchSynced {
public:
  TGraphBenchSynced() {
    TkyxPlotSyncManager* sync = TkyxPlotSyncManager::Force(&Owner);
    for (TGraphBenchScene& scene : Scenes) sync->PlotAdd(scene.Graph, nullptr);
    for (TGraphBenchScene& scene : Scenes) scene.Graph->PaintTo_(*scene.Target.Canvas());
  }
  void Paint(int32_t AIndex) { Scenes[AIndex].Graph->PaintTo_(*Scenes[AIndex].Target.Canvas()); }
  TkyxGraphLayer_AxisLine_Base* Bottom(int32_t AIndex) { return Scenes[AIndex].Graph->Axis_Bottom()->AxisLineGet(); }

  // The synchroniser (its owner declared last) goes before the graphs.
  TGraphBenchScene Scenes[3];
  TComponent Owner{nullptr};
};

void BM_PlotSync_Zoom(benchmark::State& AState) {
  TGraphBenchSynced synced;
  int32_t i = 0;
  const auto zoom = [&] {
    const bool in = (++i & 1) != 0;
    synced.Bottom(0)->RangeSet(in ? 40 : 20, in ? 10000 : 20000, 0);
    for (int32_t k = 0; k < 3; ++k) synced.Paint(k);
  };
  zoom();
  if (synced.Bottom(2)->Range_FromGet() != 40 || synced.Bottom(2)->Range_ToGet() != 10000) {
    AState.SkipWithError("the zoom did not reach the third graph");
    return;
  }
  BenchFrameTimed(AState, zoom);
}
BENCHMARK(BM_PlotSync_Zoom)->Name("BM_PlotSync_Zoom/3x1920x1080")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_PlotSync_SingleRepaint(benchmark::State& AState) {
  TGraphBenchSynced synced;
  BenchFrameTimed(AState, [&] { synced.Paint(0); });
}
BENCHMARK(BM_PlotSync_SingleRepaint)
    ->Name("BM_PlotSync_SingleRepaint/1920x1080")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// One scene outside any synchroniser zoomed as the first of the three is
// and painted: the work each synced graph cannot avoid (its labels laid out
// anew for the new range). Three of these are the floor of BM_PlotSync_Zoom.
void BM_PlotSync_SingleZoomRepaint(benchmark::State& AState) {
  TGraphBenchScene scene;
  TCanvas& canvas = *scene.Target.Canvas();
  scene.Graph->PaintTo_(canvas);
  int32_t i = 0;
  BenchFrameTimed(AState, [&] {
    const bool in = (++i & 1) != 0;
    scene.Graph->Axis_Bottom()->AxisLineGet()->RangeSet(in ? 40 : 20, in ? 10000 : 20000, 0);
    scene.Graph->PaintTo_(canvas);
  });
}
BENCHMARK(BM_PlotSync_SingleZoomRepaint)
    ->Name("BM_PlotSync_SingleZoomRepaint/1920x1080")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph_Register); }
