// The 3-D graph's render and paint of a Gaussian hill against a 60 Hz
// frame: BM_Graph3D_HillRenderAndPaint/<ResolutionPixels> builds the patch
// tree anew (RenderLevelMax 8) and paints the control at 800 x 600 in the
// waterfall's view (Alpha 45, Beta -45, dimetric) with the colour legend,
// every iteration; the patches are coloured by the legend's scheme.
// Target: of_60Hz_frame at most 2 at ResolutionPixels 16 (the coarse first
// picture of the refinement); 1 (the finest) is reported.
// Figures come from a Release build run with `taskset -c 7`.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>

#include "bench/kyxBenchFrame.h"
#include "lib/Graph3D/kyxGraph3D.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Registration.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Bitmap.h"

namespace kyx {
namespace {

constexpr int32_t CGraph3DBenchWidth = 800;
constexpr int32_t CGraph3DBenchHeight = 600;

class TGraph3DBenchOwner : public TObject {
public:
  explicit TGraph3DBenchOwner(TkyxGraph3D* AGraph) : FGraph(AGraph) {}
  // A hill of height 90 over a floor at 5, centred in 0..100.
  double Height(const double& AX, const double& AZ) {
    const double dx = AX - 50, dz = AZ - 50;
    return 5 + 90 * std::exp(-(dx * dx + dz * dz) / (2 * 18.0 * 18.0));
  }
  TColor ColorOfY(const double& AY) { return FGraph->Legend()->ValueColorGet(AY, 0); }
  bool DataQuery(TkyxSurface3D*) { return true; }

private:
  TkyxGraph3D* FGraph;
};

void BM_Graph3D_HillRenderAndPaint(benchmark::State& AState) {
  const auto resolution = static_cast<uint8_t>(AState.range(0));
  std::unique_ptr<TkyxGraph3D> graph(Create<TkyxGraph3D>(static_cast<TComponent*>(nullptr)));
  TGraph3DBenchOwner owner(graph.get());
  graph->SetBounds(0, 0, CGraph3DBenchWidth, CGraph3DBenchHeight);
  graph->DynamicResolutionSet(false);
  graph->BeginUpdate();
  TkyxSurface3D* surface = graph->Surface();
  for (TkyxSurface3D_Axis* axis : {surface->AxisX(), surface->AxisY(), surface->AxisZ()}) {
    axis->Lock();
    axis->RangeToSet(100);
    axis->StepSet(10);
    axis->Unlock();
  }
  surface->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(&owner, &TGraph3DBenchOwner::Height);
  surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(&owner, &TGraph3DBenchOwner::ColorOfY);
  surface->OnDataQuery = TkyxSurface3D_DataQuery::Of(&owner, &TGraph3DBenchOwner::DataQuery);
  surface->RenderLevelMaxSet(8);
  surface->DataInvalidate();
  TkyxProjection* projection = graph->Projection();
  projection->Lock();
  projection->AlphaDegSet(45);
  projection->BetaDegSet(-45);
  projection->DimetricSet(true);
  projection->ResolutionPixelsMaxSet(resolution);
  projection->ResolutionPixelsSet(resolution);
  projection->Unlock();
  graph->EndUpdate();

  TBitmap screen;
  screen.SetPixelFormat(pf32bit);
  screen.SetSize(CGraph3DBenchWidth, CGraph3DBenchHeight);
  BenchFrameTimed(AState, [&] {
    surface->Render();
    graph->PaintTo(*screen.Canvas(), 0, 0);
    benchmark::DoNotOptimize(screen.ScanLine(0));
  });
  AState.counters["patches"] = surface->PolygonCount();
  AState.counters["displayed"] = surface->PolygonsDisplayed();
}
BENCHMARK(BM_Graph3D_HillRenderAndPaint)->Arg(16)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxGraph3D_Register); }
