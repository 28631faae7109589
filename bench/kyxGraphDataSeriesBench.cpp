// The live scene of kyx-graph-gallery (kyxGraphLive.h) at 1 920 x 1 080
// pixels: 8 curves of 32 768 values each on a logarithmic frequency axis,
// fed from data slots through data-series sources by one data-series
// manager; the first curve shows both its areas, each with two bands. Every
// pass is painted by the graph into its off-screen bitmap and copied onto a
// bitmap of that size.
//   BM_DataSeries_FirstPaint_AllAreas, BM_DataSeries_Repaint_AllAreas: the
//     same two paints with every curve showing both areas of the first
//     curve, each with its two bands (16 areas);
//   BM_DataSeries_FirstPaint: the paint after new values were handed over
//     (every curve builds its pen moves again); target: at most one 60 Hz
//     frame; of_fill is its time over one fill of the whole bitmap measured
//     in the same run;
//   BM_DataSeries_Repaint: the paint again with unchanged values (the
//     curves draw from their cached pen moves); target: at most 0.3 of a
//     frame;
//   BM_DataSeries_UpdateAll: the manager's UpdateAll after all 8 slots
//     changed, without the paint (the graph has no window); target: at most
//     0.25 of a frame;
//   BM_DataSeries_Bitmap_Fill: one fill of the whole bitmap, the floor.
// pen_moves is the number of pen moves of all curves (the segments the
// canvas draws per paint).
// Only the named step is timed (manual time): the slots' writing and the
// hand-over before a paint are left out. The counter of_60Hz_frame is the
// mean time per step over 16.7 ms.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphUpdateBracket.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "tools/kyx-graph-gallery/kyxGraphLive.h"

namespace kyx {
namespace {

constexpr int32_t CDataSeriesBench_Width = 1920;
constexpr int32_t CDataSeriesBench_Height = 1080;
constexpr int32_t CDataSeriesBench_Curves = 8;
constexpr int32_t CDataSeriesBench_Points = 32768;

// The live scene on a graph without a window, a bitmap of its size to copy
// it onto, and the first values handed over.
class TDataSeriesBenchScene {
public:
  // AAllAreas: every curve takes both areas of the area curve.
  explicit TDataSeriesBenchScene(bool AAllAreas = false)
      : Graph(Create<TkyxGraph>(static_cast<TComponent*>(nullptr))), AllAreas(AAllAreas) {
    Target.SetPixelFormat(pf32bit);
    Target.SetSize(CDataSeriesBench_Width, CDataSeriesBench_Height);
    Scene = new TGraphLiveScene(*Graph, CDataSeriesBench_Width, CDataSeriesBench_Height, CDataSeriesBench_Curves,
                                CDataSeriesBench_Points);
    if (AllAreas) AreasCopy();
    Scene->Manager()->UpdateAll();
  }
  ~TDataSeriesBenchScene() {
    delete Scene;
    delete Graph;
  }

  void Paint() { Graph->PaintTo_(*Target.Canvas()); }

  TkyxGraphLayer_Data_Line* LineGet(int32_t AIndex) {
    TkyxGraphLayer_DataLayers* layers = Graph->DataLayersExisting();
    if (layers == nullptr || AIndex >= layers->Count()) return nullptr;
    return dynamic_cast<TkyxGraphLayer_Data_Line*>(layers->ItemGet(AIndex)->DataLayerGet());
  }

  // Both areas of the area curve (bounds, colours, bands) onto every curve.
  void AreasCopy() {
    TkyxGraphLayer_Data_Line* source = LineGet(CGraphLive_AreaCurve);
    if (source == nullptr) return;
    TkyxGraphUpdateBracket bracket{*Graph};
    for (int32_t i = 0; i < CDataSeriesBench_Curves; ++i) {
      TkyxGraphLayer_Data_Line* line = LineGet(i);
      if (line == nullptr || line == source) continue;
      line->AreaBelowGet()->ParametersGet()->Assign(source->AreaBelowGet()->ParametersGet());
      line->AreaAboveGet()->ParametersGet()->Assign(source->AreaAboveGet()->ParametersGet());
      line->AreaPositionSet(kyxlapBoth);
    }
  }

  // Whether the curve shows both areas with the live scene's bands each.
  static bool AreasShown(TkyxGraphLayer_Data_Line& ALine) {
    if (ALine.AreaPositionGet() != kyxlapBoth) return false;
    for (TkyxGraphLayer_Data_Line_AreaBounded* area : {ALine.AreaBelowGet(), ALine.AreaAboveGet()}) {
      TkyxGraphLineAreaRanges* ranges = area->ParametersGet()->RangesGet();
      if (ranges == nullptr || ranges->CountGet() != CGraphLive_AreaBands) return false;
    }
    return true;
  }

  // Every curve holds all its values and the area curve shows its areas;
  // pen_moves counts the pen moves of all curves (what the canvas draws).
  bool Check(benchmark::State& AState) {
    TkyxGraphLayer_DataLayers* layers = Graph->DataLayersExisting();
    bool ok = layers != nullptr && layers->Count() == CDataSeriesBench_Curves;
    size_t moves = 0;
    for (int32_t i = 0; ok && i < layers->Count(); ++i) {
      auto* line = dynamic_cast<TkyxGraphLayer_Data_Line*>(layers->ItemGet(i)->DataLayerGet());
      ok = line != nullptr && line->DataPointsGet()->Count() == CDataSeriesBench_Points &&
           ((i != CGraphLive_AreaCurve && !AllAreas) || AreasShown(*line));
      if (!ok) break;
      TkyxGraphLayer_Data_LineProcessor_Instructions instructions;
      std::vector<int32_t> visible;
      line->DrawInstructionsGet(instructions, line->CanvasRectGet(), visible);
      moves += instructions.size();
    }
    if (!ok) AState.SkipWithError("the live scene is not set up");
    AState.counters["pen_moves"] = double(moves);
    return ok;
  }

  TBitmap Target;
  TkyxGraph* Graph;
  TGraphLiveScene* Scene = nullptr;
  bool AllAreas = false;
};

// The mean time of one fill of the whole of ABitmap, each in a colour of its
// own (no fill can be skipped as unchanged).
double DataSeriesBenchFill(TBitmap& ABitmap, int32_t ACount) {
  TCanvas& canvas = *ABitmap.Canvas();
  canvas.Brush()->SetStyle(bsSolid);
  const TRect all{0, 0, ABitmap.Width(), ABitmap.Height()};
  const auto start = std::chrono::steady_clock::now();
  for (int32_t i = 0; i < ACount; ++i) {
    canvas.Brush()->SetColor(static_cast<TColor>(0x00F0F0F0 ^ (i & 0xF)));
    canvas.FillRect(all);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / ACount;
}

// The scene's paint, timed after APrepare (bench) in each iteration, and its
// time over one fill of the whole bitmap in the same run (of_fill).
template <class FPrepare>
void DataSeriesBenchPaint(benchmark::State& AState, bool AAllAreas, FPrepare&& APrepare) {
  TDataSeriesBenchScene bench(AAllAreas);
  bench.Paint();
  if (!bench.Check(AState)) return;
  const double fill = DataSeriesBenchFill(bench.Target, 50);
  const double paint = BenchFrameTimedManual(AState, [&] { APrepare(bench); }, [&] { bench.Paint(); });
  AState.counters["of_fill"] = paint / fill;
}

void DataSeriesBenchNewValues(TDataSeriesBenchScene& ABench) {
  ABench.Scene->SlotsUpdate();
  ABench.Scene->Manager()->UpdateAll();
}

void BM_DataSeries_FirstPaint(benchmark::State& AState) {
  DataSeriesBenchPaint(AState, false, DataSeriesBenchNewValues);
}
BENCHMARK(BM_DataSeries_FirstPaint)
    ->Name("BM_DataSeries_FirstPaint/8x32768_1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DataSeries_Repaint(benchmark::State& AState) {
  DataSeriesBenchPaint(AState, false, [](TDataSeriesBenchScene&) {});
}
BENCHMARK(BM_DataSeries_Repaint)
    ->Name("BM_DataSeries_Repaint/8x32768_1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DataSeries_FirstPaint_AllAreas(benchmark::State& AState) {
  DataSeriesBenchPaint(AState, true, DataSeriesBenchNewValues);
}
BENCHMARK(BM_DataSeries_FirstPaint_AllAreas)
    ->Name("BM_DataSeries_FirstPaint_AllAreas/8x32768_1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DataSeries_Repaint_AllAreas(benchmark::State& AState) {
  DataSeriesBenchPaint(AState, true, [](TDataSeriesBenchScene&) {});
}
BENCHMARK(BM_DataSeries_Repaint_AllAreas)
    ->Name("BM_DataSeries_Repaint_AllAreas/8x32768_1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DataSeries_UpdateAll(benchmark::State& AState) {
  TDataSeriesBenchScene bench;
  bench.Paint();
  if (!bench.Check(AState)) return;
  BenchFrameTimedManual(
      AState, [&] { bench.Scene->SlotsUpdate(); }, [&] { bench.Scene->Manager()->UpdateAll(); });
  // Every curve took the last values.
  bench.Check(AState);
}
BENCHMARK(BM_DataSeries_UpdateAll)
    ->Name("BM_DataSeries_UpdateAll/8x32768")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void BM_DataSeries_Bitmap_Fill(benchmark::State& AState) {
  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(CDataSeriesBench_Width, CDataSeriesBench_Height);
  BenchFrameTimedManual(AState, [] {}, [&] { DataSeriesBenchFill(target, 1); });
}
BENCHMARK(BM_DataSeries_Bitmap_Fill)
    ->Name("BM_DataSeries_Bitmap_Fill/1920x1080")
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph_Register); }
