// The graph's labelling costs against a 60 Hz frame (16.7 ms), offscreen at
// 96 dpi with the interface font loaded from its file:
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
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "tools/rig-graph/kyxGraphHost.h"

namespace kyx {
namespace {

constexpr int32_t CGraphBenchAxisPixels = 1920;
constexpr int32_t CGraphBenchValues = 1000;

// A host 2 000 pixels wide whose bottom axis runs over 1 920 pixels from 0 to
// 999 with the values 0, 1, ..., 999, painting on a bitmap.
class TGraphBenchScaleText : public TObject {
public:
  TGraphBenchScaleText() {
    Picture.SetPixelFormat(pf32bit);
    Picture.SetSize(CGraphBenchAxisPixels + 80, 300);
    Host = Create<TkyxGraphHost>(static_cast<TComponent*>(nullptr));
    Host->SetBounds(0, 0, Picture.Width(), Picture.Height());
    Host->GraphRectSet({40, 20, 40 + CGraphBenchAxisPixels, 250});
    Host->GraphCanvasSet(Picture.Canvas());
    TkyxGraphLayer_Axis* bottom = Host->Axis_Bottom();
    bottom->ScaleLinesGet()->OnValuesGetSet(
        TkyxGraphLayer_ScaleLines_ValuesGetEvent::Of(this, &TGraphBenchScaleText::ValuesGet));
    bottom->AxisLineGet()->AxisTypeSet(gatNormal);
    bottom->AxisLineGet()->RangeSet(0, CGraphBenchValues - 1, 0);
    bottom->ScaleTextGet()->UnitsNameSet("Hz");
    Labels = bottom->ScaleTextGet();
  }
  ~TGraphBenchScaleText() override { delete Host; }

  void ValuesGet(TkyxMeasuredData /*AFrom*/, TkyxMeasuredData /*ATo*/, std::vector<double>& AValues) {
    AValues.resize(CGraphBenchValues);
    for (int32_t i = 0; i < CGraphBenchValues; ++i) AValues[static_cast<size_t>(i)] = i;
  }

  // The grid builds the values when it paints; the labels only read them.
  void Paint() {
    Host->Axis_Bottom()->ScaleLinesGet()->ValuesArrayBuild();
    Labels->PaintTo(*Picture.Canvas());
  }

  // The values and at least the two ends placed.
  bool Check(benchmark::State& AState) {
    const size_t placed = Labels->DrawInfosGet().size();
    AState.counters["labels"] = double(placed);
    AState.counters["values"] = Host->Axis_Bottom()->ScaleLinesGet()->ValuesLengthGet();
    if (placed < 2 || Host->Axis_Bottom()->ScaleLinesGet()->ValuesLengthGet() != CGraphBenchValues) {
      AState.SkipWithError("the labels are not laid out");
      return false;
    }
    return true;
  }

  TBitmap Picture;
  TkyxGraphHost* Host = nullptr;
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
