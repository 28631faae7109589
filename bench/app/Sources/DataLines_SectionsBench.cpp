// Writing and reading a data-point text block of 16 lines of 32,768 points
// with three slots each (X, magnitude, phase: the size of a full-resolution
// measurement document), beside the plain per-value work it cannot avoid:
// FormatFloat with the block's mask plus StrToFloat of the same doubles in
// a loop. Every figure is reported per cell, so that
//   (write + read) / (FormatFloat + StrToFloat)
// is the block's cost over the bare number texts. The same lines, each on a
// grid of its own (as lines from different sample rates or FFT sizes are),
// show what merging many X grids into rows costs.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Sources/DataLines.h"
#include "app/Sources/DataLines_Sections.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace sections_bench {

constexpr int32_t CLines = 16;
constexpr int32_t CPoints = 32768;
constexpr int32_t CSlots = 3;
const std::string CBegin = "---DATA---";
const std::string CEnd = "---END OF DATA---";

class TBenchDataPoints3 : public TDataPoints {
  KYX_DECLARE_CLASS(TBenchDataPoints3, TDataPoints)
public:
  using TDataPoints::TDataPoints;
  int32_t DataSlotsCountGet() const override { return CSlots; }
};

// The lines with their three-slot points (handed to the block routines
// through the selector): a shared logarithmic frequency axis, magnitudes
// and phases as full-precision doubles, as a measurement computes them.
// Interleaved: line i's axis is shifted by i/16 of a step, so that no two
// lines share an X value and the rows interleave.
struct TBenchLines {
  std::unique_ptr<TDataLines> List{Create<TDataLines>(nullptr, TDataLine::StaticClass())};
  std::vector<std::unique_ptr<TDataPoints>> Points;

  explicit TBenchLines(bool AInterleaved = false) {
    std::mt19937_64 random(33);
    std::normal_distribution<double> level(-20.0, 15.0);
    std::uniform_real_distribution<double> phase(-180.0, 180.0);
    for (int32_t i = 0; i < CLines; ++i) {
      List->AddNew(static_cast<TColor>(0), i)->NameSet("Line " + std::to_string(i + 1));
      Points.emplace_back(Create<TBenchDataPoints3>(nullptr));
      TDataPoints* points = Points.back().get();
      points->DimensionSet(CPoints);
      double* x = points->DataSlotGet(0)->Buffer->PDataGet();
      double* magnitude = points->DataSlotGet(1)->Buffer->PDataGet();
      double* angle = points->DataSlotGet(2)->Buffer->PDataGet();
      for (int32_t k = 0; k < CPoints; ++k) {
        const double shift = AInterleaved ? static_cast<double>(i) / CLines : 0.0;
        x[k] = 10.0 * std::pow(2400.0, (static_cast<double>(k) + shift) / (CPoints - 1));
        magnitude[k] = level(random);
        angle[k] = phase(random);
      }
      points->SlotsChanged();
    }
  }
  TDataLinesDataPointsSelector Selector() {
    return [this](TDataLine* ALine) -> TDataPoints* {
      return Points[static_cast<size_t>(List->IndexOf(ALine))].get();
    };
  }
  // Every value the block holds, in row order (X, then each line's Y values).
  std::vector<double> Cells() const {
    std::vector<double> cells;
    cells.reserve(static_cast<size_t>(CellCount()));
    for (int32_t k = 0; k < CPoints; ++k) {
      cells.push_back(Points[0]->DataSlotGet(0)->Vector->ElementGet(k));
      for (const auto& points : Points) {
        for (int32_t s = 1; s < CSlots; ++s) cells.push_back(points->DataSlotGet(s)->Vector->ElementGet(k));
      }
    }
    return cells;
  }
  static int64_t CellCount() { return int64_t{CPoints} * (1 + CLines * (CSlots - 1)); }
};

TBenchLines& BenchLines() {
  static TBenchLines lines;
  return lines;
}

TBenchLines& BenchLinesInterleaved() {
  static TBenchLines lines(true);
  return lines;
}

}  // namespace sections_bench

using namespace sections_bench;

// Writes the lines' block once per iteration; AItems cells per block.
static void BenchSectionWrite(benchmark::State& state, TBenchLines& ALines, int64_t AItems) {
  for (auto _ : state) {
    TStringList text;
    DataLinesSectionWrite(ALines.List.get(), &text, CBegin, CEnd, ALines.Selector());
    benchmark::DoNotOptimize(text.Count());
  }
  state.SetItemsProcessed(state.iterations() * AItems);
}

static void BM_DataLinesSectionWrite(benchmark::State& state) {
  BenchSectionWrite(state, BenchLines(), TBenchLines::CellCount());
}
BENCHMARK(BM_DataLinesSectionWrite)->Unit(benchmark::kMillisecond);

// Every line on its own grid: a row per point of every line, each holding
// one line's values. Items are the values the lines hold.
static void BM_DataLinesSectionWrite_Interleaved(benchmark::State& state) {
  BenchSectionWrite(state, BenchLinesInterleaved(), int64_t{CLines} * CPoints * CSlots);
}
BENCHMARK(BM_DataLinesSectionWrite_Interleaved)->Unit(benchmark::kMillisecond);

static void BM_DataLinesSectionRead(benchmark::State& state) {
  TBenchLines& lines = BenchLines();
  TStringList text;
  DataLinesSectionWrite(lines.List.get(), &text, CBegin, CEnd, lines.Selector());
  for (auto _ : state) {
    DataLinesSectionRead(lines.List.get(), &text, CBegin, CEnd, lines.Selector());
    benchmark::DoNotOptimize(lines.Points[0]->DimensionGet());
  }
  if (lines.Points[CLines - 1]->DimensionGet() != CPoints) state.SkipWithError("the block did not read back");
  state.SetItemsProcessed(state.iterations() * TBenchLines::CellCount());
}
BENCHMARK(BM_DataLinesSectionRead)->Unit(benchmark::kMillisecond);

// The yardstick: the mask's text and its reading of the same doubles.
static void BM_FormatFloatStrToFloat(benchmark::State& state) {
  const std::vector<double> cells = BenchLines().Cells();
  for (auto _ : state) {
    double sum = 0;
    for (const double value : cells) sum += StrToFloat(FormatFloat("#0.0#########", value));
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(cells.size()));
}
BENCHMARK(BM_FormatFloatStrToFloat)->Unit(benchmark::kMillisecond);

KYX_IMPLEMENT_CLASS(TBenchDataPoints3) { DataLinesFactoryDescribe(b); }

}  // namespace kyx
