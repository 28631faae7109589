// The start of the application model against reading its files as plain
// text, measured in the same run. A private home holds what a well-used
// installation holds: the settings file, a list of 20 settings profiles
// (each with a microphone curve) and 9 editor slots, one per registered
// tool, each with recent documents. Every iteration
//   - starts the model as the program does: a new application entry, its
//     settings (profile list, settings file, active profile with its
//     spectra) and its tool editor (the slot files, the last tool's
//     document), timed up to the end of the start (freeing is not), and
//   - loads the same files into plain-text stores (the settings file, the
//     profile list, the 20 profile files, the 9 slot files and the document
//     the editor opens).
//
// Counters: "model_ms" and "plaintext_ms" per iteration, "ratio" = model /
// plain text (the target is at most 3), "files" the files read as plain
// text. The same three with "_cpu" count the thread's processor time
// instead of the wall clock: on a machine shared with other work they move
// far less from run to run.

#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "app/Sources/Acoustics.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurement.h"
#include "app/Sources/kyxSources_Registration.h"
#include "bench/app/Sources/AppBenchHome.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/Graphics.h"

namespace kyx {
namespace start_bench {

constexpr int32_t CProfiles = 20;
constexpr int32_t CTools = 9;
constexpr int32_t CRecents = 6;
constexpr int32_t CDocumentPoints = 512;

std::string GBenchHome;
std::string SBenchToolName = "Bench tool";

// Nine measuring tools, one slot each, each with a data-line class of its
// own (a line class registers under one tool only).
#define KYX_START_BENCH_TOOL(N)                                                      \
  class TDataLine_StartBench##N : public TDataLine_Measurement {                     \
    KYX_DECLARE_CLASS(TDataLine_StartBench##N, TDataLine_Measurement)                \
  public:                                                                            \
    using TDataLine_Measurement::TDataLine_Measurement;                              \
  };                                                                                 \
  KYX_IMPLEMENT_CLASS(TDataLine_StartBench##N) { DataLinesFactoryDescribe(b); }      \
  class TToolStartBench##N : public TToolMeasurement {                               \
    KYX_DECLARE_CLASS(TToolStartBench##N, TToolMeasurement)                          \
  public:                                                                            \
    using TToolMeasurement::TToolMeasurement;                                        \
  };                                                                                 \
  KYX_IMPLEMENT_CLASS(TToolStartBench##N) {                                          \
    ToolFactoryDescribe(b);                                                          \
    ToolMeasurementClassDescribe<TTool_Settings, TDataLine_StartBench##N>(b);        \
  }
KYX_START_BENCH_TOOL(1)
KYX_START_BENCH_TOOL(2)
KYX_START_BENCH_TOOL(3)
KYX_START_BENCH_TOOL(4)
KYX_START_BENCH_TOOL(5)
KYX_START_BENCH_TOOL(6)
KYX_START_BENCH_TOOL(7)
KYX_START_BENCH_TOOL(8)
KYX_START_BENCH_TOOL(9)
#undef KYX_START_BENCH_TOOL

TToolClass StartBench_ToolClass(int32_t AIndex) {
  const TToolClass classes[CTools] = {
      TToolStartBench1::StaticClass(), TToolStartBench2::StaticClass(), TToolStartBench3::StaticClass(),
      TToolStartBench4::StaticClass(), TToolStartBench5::StaticClass(), TToolStartBench6::StaticClass(),
      TToolStartBench7::StaticClass(), TToolStartBench8::StaticClass(), TToolStartBench9::StaticClass()};
  return classes[AIndex];
}

std::string StartBench_ToolId(int32_t AIndex) { return "StartBench" + std::to_string(AIndex + 1); }

void StartBench_TearDown() {
  TkyxUnitController::Instance()->FinalizeUnits();
  AppBench_PrivateHomeRemove(GBenchHome);
}

std::string StartBench_DocumentPath(int32_t AIndex, int32_t ADocument) {
  return ToolsFolderGet() + "Document " + std::to_string(ADocument) +
         ToolRegistrationsGet()->ItemByClassGet(StartBench_ToolClass(AIndex))->FileExt;
}

// A document of tool AIndex with two lines of points.
std::string StartBench_DocumentSave(int32_t AIndex, int32_t ADocument) {
  TTool* tool = TTool::CreateOf(StartBench_ToolClass(AIndex), nullptr);
  auto* measuring = static_cast<TToolMeasurement*>(tool);
  for (int32_t l = 0; l < 2; ++l) {
    TDataLine* line = measuring->DataLinesGet()->AddNew(static_cast<TColor>(0x203040 + l), 0);
    TDataPoints* points = line->DataPointsGet();
    points->DimensionSet(CDocumentPoints);
    for (int32_t k = 0; k < CDocumentPoints; ++k) {
      points->DataSlotGet(0)->Buffer->PDataGet()[k] = 20.0 * std::pow(1000.0, k / double(CDocumentPoints));
      points->DataSlotGet(1)->Buffer->PDataGet()[k] = -20.0 + l + k / 100.0;
    }
    points->SlotsChanged();
  }
  const std::string path = StartBench_DocumentPath(AIndex, ADocument);
  tool->Save(path);
  delete tool;
  return path;
}

// The slot file of tool AIndex: its recent documents, the newest its
// document.
void StartBench_SlotFileSave(int32_t AIndex) {
  TPlainText text;
  std::string last;
  for (int32_t r = 0; r < CRecents; ++r) {
    last = StartBench_DocumentSave(AIndex, r);
    const std::string path = "Recents." + std::to_string(r);
    text.WriteDateTime(path, "DateOpened", TDateTime(46000.0 + AIndex + r / 100.0));
    text.WriteInteger(path, "LinesCount", 2);
    text.WriteString(path, "Path", last);
  }
  text.WriteInteger("Recents", "Count", CRecents);
  text.WriteString("", "ToolPath", last);
  text.FormatAdjust();
  text.Save(ApplicationFolderGet(1, "") + StartBench_ToolId(AIndex) + ".[zuq]tool");
}

// The private home, the model's modules, the nine tools and the files,
// made once by a first start of the model.
bool StartBench_HomeGet() {
  static const bool made = [] {
    GBenchHome = AppBench_PrivateHomeMake("kyx-start-bench");
    if (GBenchHome.empty()) return false;
    kyxSources_Register();
    std::atexit(&StartBench_TearDown);
    if (!TkyxUnitController::Instance()->InitializeUnits()) return false;
    for (int32_t i = 0; i < CTools; ++i)
      TToolMeasurement::RegistrationAdd(StartBench_ToolClass(i), StartBench_ToolId(i), &SBenchToolName);
    for (int32_t i = 0; i < CTools; ++i) StartBench_SlotFileSave(i);

    TApplicationEntry* entry = Create<TApplicationEntry>(nullptr);
    TApplicationSettings* settings = entry->Settings();
    for (int32_t p = 1; p < CProfiles; ++p) {
      TMicrophone* microphone = settings->Acoustics()->Microphone();
      microphone->AmplifierSet(p);
      microphone->Calibration()->DataLines()->Clear();
      TDataLine* curve = microphone->Calibration()->DataLines()->AddNew(static_cast<TColor>(0x0000FF), 0);
      TDataPoints* points = curve->DataPointsGet();
      points->DimensionSet(2);
      points->DataSlotGet(0)->Buffer->PDataGet()[0] = 20;
      points->DataSlotGet(1)->Buffer->PDataGet()[0] = -0.5 * p;
      points->DataSlotGet(0)->Buffer->PDataGet()[1] = 20000;
      points->DataSlotGet(1)->Buffer->PDataGet()[1] = 0.25 * p;
      points->SlotsChanged();
      settings->SaveAsProfile("Bench " + std::to_string(p));
    }
    settings->LastToolSet(StartBench_ToolId(CTools - 1));
    settings->Save();
    delete entry;
    return true;
  }();
  return made;
}

// The files the model reads, as plain text: the last tool's document among
// them.
std::vector<std::string> StartBench_Files() {
  std::vector<std::string> files = {TApplicationSettings::DataFilePathGet(), TSettingsProfiles::DataFilePathGet()};
  for (const auto& entry : std::filesystem::directory_iterator(ApplicationFolderGet(3, "Profiles"))) {
    if (entry.path().extension() == ".[zuq]profile") files.push_back(entry.path().string());
  }
  for (int32_t i = 0; i < CTools; ++i) files.push_back(ApplicationFolderGet(1, "") + StartBench_ToolId(i) + ".[zuq]tool");
  files.push_back(StartBench_DocumentPath(CTools - 1, CRecents - 1));
  return files;
}

// The calling thread's processor time in seconds.
double StartBench_ThreadCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

void BM_ApplicationStartAgainstPlainText(benchmark::State& AState) {
  if (!StartBench_HomeGet()) {
    AState.SkipWithError("the model did not start");
    return;
  }
  const std::vector<std::string> files = StartBench_Files();
  if (files.size() != size_t(2 + CProfiles + CTools + 1)) {
    AState.SkipWithError("the home does not hold the files it should");
    return;
  }
  using TClock = std::chrono::steady_clock;
  double model = 0, plain = 0, modelCpu = 0, plainCpu = 0;
  int64_t profiles = 0;
  for (auto _ : AState) {
    const auto t0 = TClock::now();
    const double c0 = StartBench_ThreadCpuSeconds();
    TApplicationEntry* entry = Create<TApplicationEntry>(nullptr);
    profiles += entry->Settings()->Profiles()->Count();
    entry->Editor();
    const double c1 = StartBench_ThreadCpuSeconds();
    const auto t1 = TClock::now();
    delete entry;
    const auto t2 = TClock::now();
    const double c2 = StartBench_ThreadCpuSeconds();
    for (const std::string& file : files) {
      TPlainText text;
      text.Load(file);
      benchmark::DoNotOptimize(text.Lines());
    }
    const double c3 = StartBench_ThreadCpuSeconds();
    const auto t3 = TClock::now();
    model += std::chrono::duration<double>(t1 - t0).count();
    plain += std::chrono::duration<double>(t3 - t2).count();
    modelCpu += c1 - c0;
    plainCpu += c3 - c2;
    AState.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
  }
  const double n = double(AState.iterations());
  AState.counters["model_ms"] = model / n * 1e3;
  AState.counters["plaintext_ms"] = plain / n * 1e3;
  AState.counters["ratio"] = plain > 0 ? model / plain : 0;
  AState.counters["model_cpu_ms"] = modelCpu / n * 1e3;
  AState.counters["plaintext_cpu_ms"] = plainCpu / n * 1e3;
  AState.counters["ratio_cpu"] = plainCpu > 0 ? modelCpu / plainCpu : 0;
  AState.counters["files"] = double(files.size());
  AState.counters["profiles"] = double(profiles) / n;
}
BENCHMARK(BM_ApplicationStartAgainstPlainText)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace start_bench
}  // namespace kyx
