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
//     twentieth of a frame.
// The counter of_60Hz_frame is the mean wall-clock time per iteration over
// 16.7 ms; labels is the number of labels placed.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph/Utils/kyxScaleValues.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphMargin.h"
#include "lib/Graph/kyxGraph_Registration.h"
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

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph_Register); }
