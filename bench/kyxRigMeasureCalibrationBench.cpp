// A whole input calibration on the measurement rig's engine mode, as
// kyx-measure runs it: the virtual card on its virtual clock at 48 kHz with
// the "preamp-volume" input controls, the calibration's device (123 frames,
// -6 dB, flat), the task under the engine's calibration template. One
// iteration is one whole calibration (Arg 0: normal mode, 1: diagnostics);
// its manual time is the wall time the run took, and the counters are
//   wall_per_stream  wall time / the stream time the run covered (the rig's
//                    virtual time): below 1 the calibration runs faster
//                    than the card would play it
//   stream_s         the stream time of one run, in seconds
//   steps            the rig's steps (buffers) of one run.
// A run that does not end scOK stops the benchmark with an error.
//
// One engine rig per process: main makes it once, in a home of its own (the
// sound-card list is written there). A second calibration on the rig's
// kept-alive session does not yet find stage 0's bursts (it ends
// scLevelTooLow), so one process measures one calibration: run each case by
// itself, and repeat the process for more figures.
//
// Run: taskset -c 7 bench_rig_measure_calibration --benchmark_filter=Calibration/0/
//      taskset -c 7 bench_rig_measure_calibration --benchmark_filter=Calibration/1/

#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"

namespace {

using namespace kyx;

TkyxRigMeasure* GRigMeasureCalibrationBench_Rig = nullptr;

void RigMeasureBench_Calibration(benchmark::State& AState) {
  if (GRigMeasureCalibrationBench_Rig == nullptr) {
    AState.SkipWithError("no engine rig");
    return;
  }
  TkyxRigMeasureCalibrationSetup setup;
  setup.Diagnostics = AState.range(0) != 0;
  double wall = 0, stream = 0, steps = 0;
  int64_t runs = 0;
  for (auto _ : AState) {
    const auto t0 = std::chrono::steady_clock::now();
    const TkyxRigMeasureCalibrationResult r = kyxRigMeasure_CalibrationRun(*GRigMeasureCalibrationBench_Rig, setup);
    const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (r.StatusCode != "scOK") {
      AState.SkipWithError(("the calibration ended " + r.StatusCode).c_str());
      break;
    }
    AState.SetIterationTime(took);
    wall += took;
    stream += r.Time__ms / 1000;
    steps += double(r.Steps);
    ++runs;
  }
  if (runs > 0) {
    AState.counters["wall_per_stream"] = wall / stream;
    AState.counters["stream_s"] = stream / double(runs);
    AState.counters["steps"] = steps / double(runs);
  }
}
BENCHMARK(RigMeasureBench_Calibration)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond)
    ->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  std::string home = (std::filesystem::temp_directory_path() / "kyx-bench-home-XXXXXX").string();
  if (::mkdtemp(home.data()) == nullptr) return 1;
  ::setenv("HOME", home.c_str(), 1);
  kyxSources_Register();
  kyxMediaServerVCL_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int code = 0;
  if (units->InitializeUnits()) {
    try {
      TkyxRigMeasureSetup setup;
      setup.Engine = true;
      setup.InputControls = "preamp-volume";
      setup.DUT = kyxRigMeasure_CalibrationDUTText({}, setup.Rate);
      auto rig = std::make_unique<TkyxRigMeasure>(setup);
      GRigMeasureCalibrationBench_Rig = rig.get();
      benchmark::RunSpecifiedBenchmarks();
      GRigMeasureCalibrationBench_Rig = nullptr;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "bench_rig_measure_calibration: %s\n", e.what());
      code = 1;
    }
  } else {
    code = 1;
  }
  units->FinalizeUnits();
  benchmark::Shutdown();
  std::filesystem::remove_all(home);
  return code;
}
