// The 3-D graph's render and paint of a Gaussian hill against a 60 Hz
// frame: BM_Graph3D_HillRenderAndPaint/<ResolutionPixels> builds the patch
// tree anew (RenderLevelMax 8) and paints the control at 800 x 600 in the
// waterfall's view (Alpha 45, Beta -45, dimetric, zoom 95 %) with the colour legend,
// every iteration: the gallery's hill (tools/kyx-graph3d-gallery), coloured
// by the legend's scheme, with grid lines every 10.
// Target: of_60Hz_frame at most 2 at ResolutionPixels 16 (the coarse first
// picture of the refinement); 1 (the finest) is reported.
// The paint is one of the control's window (the recording window backend
// paints it on an off-screen picture), not a copy, which would render at
// ResolutionPixels 1 whatever was set.
// Figures come from a Release build run with `taskset -c 7`.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph3D/kyxGraph3D.h"
#include "lib/Graph3D/kyxGraph3D_Registration.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/RecordingControls.h"
#include "tools/kyx-graph3d-gallery/kyxGraph3DGalleryHill.h"

namespace kyx {
namespace {

constexpr int32_t CGraph3DBenchWidth = 800;
constexpr int32_t CGraph3DBenchHeight = 600;

void BM_Graph3D_HillRenderAndPaint(benchmark::State& AState) {
  const auto resolution = static_cast<uint8_t>(AState.range(0));
  TServiceScope<IControlService> controls{ControlServiceSlot, MakeRef<TRecordingControlService>()};
  std::unique_ptr<TkyxGraph3D> graph(Create<TkyxGraph3D>(static_cast<TComponent*>(nullptr)));
  graph->SetBounds(0, 0, CGraph3DBenchWidth, CGraph3DBenchHeight);
  graph->DynamicResolutionSet(false);
  TGraph3DGalleryHill hill(graph.get());
  TkyxSurface3D* surface = graph->Surface();
  graph->BeginUpdate();
  TkyxProjection* projection = graph->Projection();
  Graph3DGallery_WaterfallViewSet(*projection);
  projection->ResolutionPixelsMaxSet(resolution);
  projection->ResolutionPixelsSet(resolution);
  graph->EndUpdate();

  TBitmap screen;
  screen.SetPixelFormat(pf32bit);
  screen.SetSize(CGraph3DBenchWidth, CGraph3DBenchHeight);
  IRef<TRecordingControlService> service = RecordingControlServiceGet();
  service->PaintCanvasSet(screen.Canvas());
  graph->HandleNeeded();
  BenchFrameTimed(AState, [&] {
    surface->Render();
    graph->Invalidate();
    graph->Update();
    benchmark::DoNotOptimize(screen.ScanLine(0));
  });
  service->PaintCanvasSet(nullptr);
  AState.counters["patches"] = surface->PolygonCount();
  AState.counters["displayed"] = surface->PolygonsDisplayed();
  AState.counters["resolution"] = projection->ResolutionPixels();
}
BENCHMARK(BM_Graph3D_HillRenderAndPaint)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph3D_Register); }
