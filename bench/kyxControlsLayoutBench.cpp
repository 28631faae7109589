// The toolkit's costs against a 60 Hz frame (16.7 ms), offscreen at 96 dpi
// with the interface font loaded from its file:
//   BM_LayoutsRefresh: the zoom refresh of a form of 100 panels held by 300
//     links (a 10 x 10 grid, three links each), at an unchanged zoom and
//     across a zoom change (every control moves and resizes); target: at
//     most a quarter of a frame;
//   BM_GalleryRepaint: the gallery's sample form (kyx-ui-gallery) painted
//     whole, native controls included, into a bitmap; target: at most a
//     tenth of a frame;
//   BM_ComboBoxScaled_FontInfoBuild: the scaled combo box's font table
//     measured for one face, the cost that the first combo box of a face
//     pays once.
// The counter of_60Hz_frame is the mean wall-clock time per iteration over
// 16.7 ms.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/kyxBenchFrame.h"
#include "lib/Light/ComboBoxScaled.h"
#include "lib/Light/kyxControlsLayout.h"
#include "lib/Light/kyxControlsLayout_Solver.h"
#include "lib/Light/kyxLight_Registration.h"
#include "lib/Light/kyxMillimeters.h"
#include "platform/qt/QtWindowImage.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ExtCtrls.h"
#include "platform/rtl/Forms.h"
#include "tools/kyx-ui-gallery/kyxUiGalleryForm.h"

namespace kyx {
namespace {

constexpr int32_t CGridSide = 10;

// 100 panels of 8 x 5 mm in a grid: each one's left edge from its left
// neighbour (or the form), its top edge from the one above (or the form),
// and a third link that pins its top-left corner again from a neighbour.
// 300 links in all.
std::unique_ptr<TForm> GridFormCreate() {
  auto form = std::make_unique<TForm>(nullptr);
  form->SetName("GridForm");
  form->SetClientWidth(MillimetersToPixels(120));
  form->SetClientHeight(MillimetersToPixels(80));
  form->HandleNeeded();
  std::vector<TPanel*> cells;
  for (int32_t i = 0; i < CGridSide * CGridSide; ++i) {
    auto* panel = new TPanel(form.get());
    panel->SetName("Cell" + std::to_string(i));
    panel->SetParent(form.get());
    cells.push_back(panel);
  }
  auto* layout = new TkyxControlsLayout(form.get());
  layout->SetName("clGrid");
  for (int32_t row = 0; row < CGridSide; ++row)
    for (int32_t col = 0; col < CGridSide; ++col) {
      TPanel* cell = cells[size_t(row * CGridSide + col)];
      TPanel* left = col > 0 ? cells[size_t(row * CGridSide + col - 1)] : nullptr;
      TPanel* above = row > 0 ? cells[size_t((row - 1) * CGridSide + col)] : nullptr;
      if (left)
        layout->Add(cell, cllpOutside, left, cllsRight, cllaCustom, 2, 8, 5);
      else
        layout->Add(cell, cllpInside, form.get(), cllsLeft, cllaCustom, 2, 8, 5);
      if (above)
        layout->Add(cell, cllpOutside, above, cllsBottom, cllaCustom, 2, 0, 0);
      else
        layout->Add(cell, cllpInside, form.get(), cllsTop, cllaCustom, 2, 0, 0);
      if (above)
        layout->Add(cell, cllpOutside, above, cllsBottom, cllaBegin, 2, 0, 0);
      else if (left)
        layout->Add(cell, cllpOutside, left, cllsRight, cllaEnd, 2, 0, 0);
      else
        layout->Add(cell, cllpInside, form.get(), cllsTop, cllaBegin, 2, 0, 0);
    }
  layout->ActiveSet(true);
  form->Show();
  return form;
}

// The last cell's right edge: 10 cells of 8 mm and 10 spaces of 2 mm (each
// turned into pixels on its own) from the form's left edge when the grid
// was laid out.
bool GridCheck(benchmark::State& AState, TForm& AForm) {
  auto* last = static_cast<TPanel*>(AForm.FindComponent("Cell" + std::to_string(CGridSide * CGridSide - 1)));
  const int32_t right = last->Left() + last->Width();
  AState.counters["last_right_px"] = right;
  if (right != CGridSide * (MillimetersToPixels(2) + MillimetersToPixels(8))) {
    AState.SkipWithError("the grid is not laid out");
    return false;
  }
  return true;
}

void BM_LayoutsRefresh(benchmark::State& AState) {
  kyxMillimeters_StateReset();
  ZoomSet(100);
  std::unique_ptr<TForm> form = GridFormCreate();
  if (!GridCheck(AState, *form)) return;
  BenchFrameTimed(AState, [] { LayoutsRefresh(); });
  GridCheck(AState, *form);
  form.reset();
  kyxMillimeters_StateReset();
}
BENCHMARK(BM_LayoutsRefresh)->Name("BM_LayoutsRefresh/100controls_300links")->UseRealTime()->Unit(benchmark::kMillisecond);

// Between 100 % and 125 %: ZoomSet runs the same refresh, and every panel
// moves and resizes.
void BM_LayoutsRefresh_ZoomChange(benchmark::State& AState) {
  kyxMillimeters_StateReset();
  ZoomSet(100);
  std::unique_ptr<TForm> form = GridFormCreate();
  bool larger = false;
  BenchFrameTimed(AState, [&] {
    larger = !larger;
    ZoomSet(larger ? 125 : 100);
  });
  GridCheck(AState, *form);
  form.reset();
  kyxMillimeters_StateReset();
}
BENCHMARK(BM_LayoutsRefresh_ZoomChange)
    ->Name("BM_LayoutsRefresh/100controls_300links_zoom_change")
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_GalleryRepaint(benchmark::State& AState) {
  kyxMillimeters_StateReset();
  ZoomSet(static_cast<double>(AState.range(0)));
  TkyxUiGalleryForm gallery = kyxUiGalleryFormCreate();
  std::unique_ptr<TForm> form(gallery.Form);
  form->Show();
  TBitmap picture;
  BenchFrameTimed(AState, [&] { QtWindowImageGet(*form, picture); });
  AState.counters["pixels"] = double(picture.Width()) * picture.Height();
  form.reset();
  kyxMillimeters_StateReset();
}
BENCHMARK(BM_GalleryRepaint)->ArgName("zoom")->Arg(100)->Arg(150)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ComboBoxScaled_FontInfoBuild(benchmark::State& AState) {
  BenchFrameTimed(AState, [] {
    TComboBoxScaled_FontInfos infos;
    benchmark::DoNotOptimize(infos.FontInfoGet("Segoe UI", fpDefault, DEFAULT_CHARSET));
  });
}
BENCHMARK(BM_ComboBoxScaled_FontInfoBuild)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kyx

int main(int argc, char** argv) { return kyx::BenchUiMainRun(argc, argv, &kyx::kyxLight_Register); }
