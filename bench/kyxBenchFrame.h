#pragma once
// What the user-interface benchmarks share: timing an iteration against a
// 60 Hz frame, and a main that runs the benchmarks inside the Qt application
// (offscreen unless the caller chose a platform) with the modules of a
// library registered and started, the screen at 96 dpi and the interface
// font loaded from its file.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/qt/QtApplication.h"
#include "platform/qt/QtFonts.h"
#include "platform/rtl/Screen.h"

namespace kyx {

// Times the loop of AState around ABody and sets of_60Hz_frame, the mean
// wall-clock time per iteration over 1/60 s.
template <class F>
void BenchFrameTimed(benchmark::State& AState, F&& ABody) {
  const auto start = std::chrono::steady_clock::now();
  for (auto _ : AState) ABody();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (AState.iterations() > 0) AState.counters["of_60Hz_frame"] = seconds * 60.0 / double(AState.iterations());
}

// Runs APrepare untimed and times ABody in each iteration of AState (manual
// time); sets of_60Hz_frame. The mean time of ABody in seconds (0 without
// iterations).
template <class FPrepare, class FBody>
double BenchFrameTimedManual(benchmark::State& AState, FPrepare&& APrepare, FBody&& ABody) {
  double total = 0;
  for (auto _ : AState) {
    APrepare();
    const auto start = std::chrono::steady_clock::now();
    ABody();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    AState.SetIterationTime(seconds);
    total += seconds;
  }
  if (AState.iterations() == 0) return 0;
  const double mean = total / double(AState.iterations());
  AState.counters["of_60Hz_frame"] = mean * 60.0;
  return mean;
}

// The body of main: 0 when the benchmarks ran, 1 when the modules did not
// start or an argument was not understood.
inline int BenchUiMainRun(int argc, char** argv, void (*ARegister)()) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  TQtApplication application(argc, argv);
  ARegister();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = 1;
  if (units->InitializeUnits()) {
    TScreenDensityScope density(96);
    QtFontFileLoad("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf");
    benchmark::Initialize(&argc, argv);
    if (!benchmark::ReportUnrecognizedArguments(argc, argv)) {
      benchmark::RunSpecifiedBenchmarks();
      benchmark::Shutdown();
      exitCode = 0;
    }
  }
  units->FinalizeUnits();
  return exitCode;
}

}  // namespace kyx
