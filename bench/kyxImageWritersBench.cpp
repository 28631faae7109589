// The image writers on a graph-like picture of 1 920 x 1 080 pixels (white,
// a grid, a tinted band, three curves two pixels wide, captions in the
// interface font), drawn on the Qt canvas of a 32-bit bitmap, offscreen at
// 96 dpi:
//   BM_PngExport: the graphic a graph saves as PNG (TPngImage taking the
//     bitmap, then its file's bytes); vs_compress2 is its time over that of
//     zlib's compress2 (default level) of the same pixels as RGB rows, the
//     PNG writer's bare minimum, each the fastest of seven runs taken in
//     turns; target: at most 1.5;
//   BM_ZlibCompress2: that yardstick alone;
//   BM_JpegExport, BM_GifExport: TJPEGImage and TGIFImage likewise.
// The counter of_60Hz_frame is the mean wall-clock time per iteration over
// 16.7 ms; bytes is the size of the file.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ImageWriters.h"
#include "platform/rtl/Picture.h"

namespace kyx {
namespace {

constexpr int32_t CWritersBenchWidth = 1920;
constexpr int32_t CWritersBenchHeight = 1080;

std::unique_ptr<TBitmap> WritersBenchPicture() {
  std::unique_ptr<TBitmap> bitmap(Create<TBitmap>());
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(CWritersBenchWidth, CWritersBenchHeight);
  TCanvas& canvas = *bitmap->Canvas();
  canvas.Brush()->SetColor(clWhite);
  canvas.FillRect({0, 0, CWritersBenchWidth, CWritersBenchHeight});
  const TRect plot{80, 60, CWritersBenchWidth - 40, CWritersBenchHeight - 80};
  canvas.Brush()->SetColor(TColor(0xFFF0E8));
  canvas.FillRect({plot.Left, plot.Top + 300, plot.Right, plot.Top + 420});
  canvas.Pen()->SetColor(TColor(0xC8C8C8));
  canvas.Pen()->SetWidth(1);
  for (int32_t x = plot.Left; x <= plot.Right; x += 60) {
    canvas.MoveTo(x, plot.Top);
    canvas.LineTo(x, plot.Bottom);
  }
  for (int32_t y = plot.Top; y <= plot.Bottom; y += 50) {
    canvas.MoveTo(plot.Left, y);
    canvas.LineTo(plot.Right, y);
  }
  const TColor colors[3] = {TColor(0x2020D0), TColor(0xC04020), TColor(0x40A020)};
  canvas.Pen()->SetWidth(2);
  for (int k = 0; k < 3; ++k) {
    canvas.Pen()->SetColor(colors[k]);
    for (int32_t x = plot.Left; x < plot.Right; ++x) {
      const int32_t y = int32_t(plot.Top + plot.Height() / 2 +
                                plot.Height() / 3.0 * std::sin(x * (0.004 + 0.003 * k) + k) * std::exp(-x / 3000.0));
      if (x == plot.Left)
        canvas.MoveTo(x, y);
      else
        canvas.LineTo(x, y);
    }
  }
  canvas.Brush()->SetStyle(bsClear);
  canvas.Font()->SetSize(9);
  for (int32_t x = plot.Left; x <= plot.Right; x += 120)
    canvas.TextOut(x - 10, plot.Bottom + 8, std::to_string(20 * (x - plot.Left + 1)) + " Hz");
  for (int32_t y = plot.Top; y <= plot.Bottom; y += 50) canvas.TextOut(20, y - 7, std::to_string(y / 10 - 60) + " dB");
  canvas.Font()->SetSize(14);
  canvas.TextOut(plot.Left, 20, "Frequency response of the device under test");
  return bitmap;
}

// The picture's pixels as RGB rows: what the PNG writer deflates, unfiltered.
std::string WritersBenchRgb(const TBitmap& ABitmap) {
  std::string rgb(size_t(ABitmap.Width()) * size_t(ABitmap.Height()) * 3, '\0');
  char* out = rgb.data();
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* p = ABitmap.ScanLine(y);
    for (int32_t x = 0; x < ABitmap.Width(); ++x, p += 4) {
      *out++ = char(p[2]);
      *out++ = char(p[1]);
      *out++ = char(p[0]);
    }
  }
  return rgb;
}

template <class TImage>
size_t WritersBenchExport(TBitmap& ABitmap) {
  TImage image;
  image.Assign(&ABitmap);
  const std::string data = image.SaveToData();
  benchmark::DoNotOptimize(data.data());
  return data.size();
}

double WritersBenchSeconds(const std::function<void()>& ABody) {
  const auto start = std::chrono::steady_clock::now();
  ABody();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void BM_PngExport(benchmark::State& AState) {
  const std::unique_ptr<TBitmap> bitmap = WritersBenchPicture();
  size_t bytes = 0;
  BenchFrameTimed(AState, [&] { bytes = WritersBenchExport<TPngImage>(*bitmap); });
  // The yardstick: the export and compress2 taken in turns, the fastest of
  // each, so that a busy machine slows both alike.
  const std::string rgb = WritersBenchRgb(*bitmap);
  double png = INFINITY, zlib = INFINITY;
  for (int i = 0; i < 7; ++i) {
    png = std::min(png, WritersBenchSeconds([&] { WritersBenchExport<TPngImage>(*bitmap); }));
    zlib = std::min(zlib, WritersBenchSeconds([&] { benchmark::DoNotOptimize(ZlibCompress2(rgb, -1).size()); }));
  }
  AState.counters["bytes"] = double(bytes);
  AState.counters["vs_compress2"] = png / zlib;
}
BENCHMARK(BM_PngExport)->Name("BM_PngExport/1920x1080")->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ZlibCompress2(benchmark::State& AState) {
  const std::unique_ptr<TBitmap> bitmap = WritersBenchPicture();
  const std::string rgb = WritersBenchRgb(*bitmap);
  size_t bytes = 0;
  BenchFrameTimed(AState, [&] { bytes = ZlibCompress2(rgb, -1).size(); });
  AState.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ZlibCompress2)->Name("BM_ZlibCompress2/1920x1080_rgb")->UseRealTime()->Unit(benchmark::kMillisecond);

template <class TImage>
void BM_Export(benchmark::State& AState) {
  const std::unique_ptr<TBitmap> bitmap = WritersBenchPicture();
  size_t bytes = 0;
  BenchFrameTimed(AState, [&] { bytes = WritersBenchExport<TImage>(*bitmap); });
  AState.counters["bytes"] = double(bytes);
}
BENCHMARK_TEMPLATE(BM_Export, TJPEGImage)
    ->Name("BM_JpegExport/1920x1080")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Export, TGIFImage)->Name("BM_GifExport/1920x1080")->UseRealTime()->Unit(benchmark::kMillisecond);

void WritersBenchRegisterNothing() {}

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::WritersBenchRegisterNothing); }
