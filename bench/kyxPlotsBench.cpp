// The 3-D plot's renderer against a plain scanline fill, in one run:
//   BM_ScanlineFill_TwoTriangles: the yardstick; the two triangles that
//     split a 1 920 x 1 080 picture along its diagonal filled scanline by
//     scanline into a 32-bit buffer;
//   BM_Renderer_TrafficFloor: the memory traffic of a scene of one setting
//     per pixel (map, descriptions, picture) without the renderer's logic,
//     descriptions on one flat array: a floor for the renderer;
//   BM_Renderer_OneSettingPerPixel: BeginScene 1 920 x 1 080, one PixelSet
//     per pixel, Flush into a 32-bit bitmap; target: at most 5 times the
//     fill;
//   BM_Renderer_ThreeSettingsPerPixel: the same with every pixel set three
//     times;
//   BM_Plot_BilinearPaint: the plot's picture of 1 920 x 1 080 from a grid
//     of 241 x 136 heights (data invalidated, loaded, rendered through the
//     bilinear interpolation and coloured by an event), offscreen.
// The counter vs_fill is the mean time per iteration over the fill's (the
// fill runs first); of_60Hz_frame is the mean time over 16.7 ms.
// Figures come from a Release build run with `taskset -c 7`.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Plots/kyxPlots.h"
#include "lib/Plots/kyxPlots_Registration.h"
#include "lib/Plots/kyxPlots_Renderer.h"
#include "platform/rtl/Bitmap.h"

namespace kyx {
namespace {

constexpr int32_t CSceneWidth = 1920;
constexpr int32_t CSceneHeight = 1080;

// Mean seconds per iteration of the fill, for the other benchmarks' ratio.
double PlotsBenchFillSeconds = 0;

template <class F>
double PlotsBenchTimed(benchmark::State& AState, F&& ABody) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : AState) ABody();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const double mean = AState.iterations() > 0 ? seconds / double(AState.iterations()) : 0;
  AState.counters["of_60Hz_frame"] = mean * 60.0;
  if (PlotsBenchFillSeconds > 0) AState.counters["vs_fill"] = mean / PlotsBenchFillSeconds;
  return mean;
}

// Fills the triangle (x0, y0), (x1, y1), (x2, y2) scanline by scanline:
// each row from the left edge to the right edge at the row's centre, by the
// top-left rule, so two triangles sharing an edge cover each pixel once.
void PlotsBenchTriangleFill(uint32_t* APixels, int32_t AStride, double AX0, double AY0, double AX1, double AY1,
                            double AX2, double AY2, uint32_t AColor) {
  struct TEdge {
    double XA, YA, XB, YB;
  };
  const TEdge edges[3] = {{AX0, AY0, AX1, AY1}, {AX1, AY1, AX2, AY2}, {AX2, AY2, AX0, AY0}};
  const int32_t top = static_cast<int32_t>(std::ceil(std::min({AY0, AY1, AY2}) - 0.5));
  const int32_t bottom = static_cast<int32_t>(std::ceil(std::max({AY0, AY1, AY2}) - 0.5));
  for (int32_t y = top; y < bottom; ++y) {
    const double cy = y + 0.5;
    double left = 1e300, right = -1e300;
    for (const TEdge& e : edges) {
      if ((cy < e.YA) == (cy < e.YB)) continue;
      const double x = e.XA + (cy - e.YA) * (e.XB - e.XA) / (e.YB - e.YA);
      left = std::min(left, x);
      right = std::max(right, x);
    }
    const int32_t from = static_cast<int32_t>(std::ceil(left - 0.5));
    const int32_t to = static_cast<int32_t>(std::ceil(right - 0.5));
    std::fill(APixels + static_cast<size_t>(y) * AStride + from, APixels + static_cast<size_t>(y) * AStride + to,
              AColor);
  }
}

void BM_ScanlineFill_TwoTriangles(benchmark::State& AState) {
  std::vector<uint32_t> pixels(static_cast<size_t>(CSceneWidth) * CSceneHeight);
  uint32_t color = 0x00102030;
  PlotsBenchFillSeconds = PlotsBenchTimed(AState, [&] {
    PlotsBenchTriangleFill(pixels.data(), CSceneWidth, 0, 0, CSceneWidth, 0, 0, CSceneHeight, color);
    PlotsBenchTriangleFill(pixels.data(), CSceneWidth, CSceneWidth, 0, CSceneWidth, CSceneHeight, 0, CSceneHeight,
                           color);
    ++color;
    benchmark::DoNotOptimize(pixels.data());
    benchmark::ClobberMemory();
  });
  // Every pixel once: the two triangles cover the picture.
  if (std::count(pixels.begin(), pixels.end(), color - 1) != static_cast<std::ptrdiff_t>(pixels.size()))
    AState.SkipWithError("the triangles do not cover the picture");
}
BENCHMARK(BM_ScanlineFill_TwoTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

void RendererBench(benchmark::State& AState, int32_t ASettings) {
  TkyxPlotRenderer renderer;
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(CSceneWidth, CSceneHeight);
  uint32_t color = 0x00102030;
  PlotsBenchTimed(AState, [&] {
    renderer.BeginScene(TRect{0, 0, CSceneWidth, CSceneHeight});
    for (int32_t n = 0; n < ASettings; ++n)
      for (int32_t y = 0; y < CSceneHeight; ++y)
        for (int32_t x = 0; x < CSceneWidth; ++x) renderer.PixelSet(x, y, static_cast<TColor>(color + x));
    renderer.Flush(&bitmap);
    ++color;
    benchmark::DoNotOptimize(bitmap.ScanLine(0));
  });
}

// The memory traffic a scene of one setting per pixel needs at the least,
// without the renderer: the map zeroed, every description written once
// into blocks of the renderer's size zeroed just before (one flat array,
// no block lookup), every map cell read and written, and the flush's reads
// of the map and the descriptions and its write of the picture.
void BM_Renderer_TrafficFloor(benchmark::State& AState) {
  const size_t pixels = static_cast<size_t>(CSceneWidth) * CSceneHeight;
  constexpr size_t CBlock = 1024;  // the renderer's block for a scene 1 920 wide
  std::vector<uint32_t> map(pixels);
  std::vector<TkyxPlot3DPixelDescription> descriptions((pixels + 1 + CBlock - 1) / CBlock * CBlock);
  std::vector<uint32_t> picture(pixels);
  uint32_t color = 0x00102030;
  PlotsBenchTimed(AState, [&] {
    std::fill(map.begin(), map.end(), uint32_t(0));
    std::memset(static_cast<void*>(descriptions.data()), 0, CBlock * sizeof(TkyxPlot3DPixelDescription));
    descriptions[0].Color = clWhite;
    for (size_t i = 0; i < pixels; ++i) {
      const size_t id = i + 1;
      if (id % CBlock == 0)
        std::memset(static_cast<void*>(&descriptions[id]), 0, CBlock * sizeof(TkyxPlot3DPixelDescription));
      descriptions[id].NextID = map[i];
      descriptions[id].Color = static_cast<TColor>(color + i % CSceneWidth);
      map[i] = static_cast<uint32_t>(id);
    }
    for (size_t i = 0; i < pixels; ++i) picture[i] = static_cast<uint32_t>(descriptions[map[i]].Color);
    ++color;
    benchmark::DoNotOptimize(picture.data());
    benchmark::ClobberMemory();
  });
}
BENCHMARK(BM_Renderer_TrafficFloor)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Renderer_OneSettingPerPixel(benchmark::State& AState) { RendererBench(AState, 1); }
BENCHMARK(BM_Renderer_OneSettingPerPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Renderer_ThreeSettingsPerPixel(benchmark::State& AState) { RendererBench(AState, 3); }
BENCHMARK(BM_Renderer_ThreeSettingsPerPixel)->Unit(benchmark::kMillisecond)->UseRealTime();

// A tool form's part: the grid it loads and the colours of its heights.
class TPlotsBenchOwner : public TObject {
public:
  std::vector<double> RefX, RefZ;
  TArrayOfArrayOfSingle Surface;

  void DataLoad(TkyxPlot3D* APlot) { APlot->_SurfaceLoad(RefX, RefZ, Surface, false); }
  TColor ColorOfY(const double& AValue) {
    const int32_t red = std::clamp(static_cast<int32_t>(AValue * 255.0), 0, 255);
    return static_cast<TColor>(red | ((255 - red) << 16));
  }
};

void BM_Plot_BilinearPaint(benchmark::State& AState) {
  TPlotsBenchOwner owner;
  for (int32_t i = 0; i < 241; ++i) owner.RefX.push_back(20.0 * std::pow(1000.0, i / 240.0));
  for (int32_t k = 0; k < 136; ++k) owner.RefZ.push_back(k * 0.01);
  for (size_t i = 0; i < owner.RefX.size(); ++i) {
    std::vector<float> row;
    for (size_t k = 0; k < owner.RefZ.size(); ++k)
      row.push_back(static_cast<float>(std::exp(-owner.RefZ[k] * (1 + i / 60.0))));
    owner.Surface.push_back(std::move(row));
  }
  std::unique_ptr<TkyxPlot3D> plot(Create<TkyxPlot3D>(nullptr));
  plot->SetBounds(0, 0, CSceneWidth, CSceneHeight);
  plot->OnPlotDataLoad = TkyxPlot3DDataLoadEvent::Of(&owner, &TPlotsBenchOwner::DataLoad);
  plot->OnAxisYColorGet = TkyxPlot3DAxisYColorGetEvent::Of(&owner, &TPlotsBenchOwner::ColorOfY);
  PlotsBenchTimed(AState, [&] {
    plot->DataInvalidate();
    benchmark::DoNotOptimize(plot->BitmapValidForce()->ScanLine(0));
  });
}
BENCHMARK(BM_Plot_BilinearPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxPlots_Register); }
