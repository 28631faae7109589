// The tool template's flush step (ProcessorBuffersFlush) for 2 inputs × 5
// data definitions, each plotted in a graph through a data-series manager,
// over channel buffers of a 4096-sample acquisition and a 12000-sample scope
// at 48 kHz: per input the bindings are checked, every definition's link is
// found outdated and its slot taken into the input's vectors, and the
// argument vector set.
//   BM_ToolTemplate_Flush/0: the curves stand (the steady state between two
//     data-ready cycles);
//   BM_ToolTemplate_Flush/1: the first flush after DataRelease, which makes
//     the 10 main curves again through the manager (what a tool pays once per
//     data line it takes).
// Only ProcessorBuffersFlush is timed (manual time): the slots' stamping,
// the channel buffers' own computation of the derived slots and DataRelease
// are left out. of_20ms_period is the mean time per flush over one buffer
// period of 20 ms, in percent (target: under 1). A program of its own
// (bench_tool_template): the graph lives on the Qt application.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"
#include "app/Sources/kyxSources_Registration.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphData_DataSeriesManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"
#include "lib/Graph/kyxGraph_Registration.h"
#include "platform/qt/QtApplication.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace tool_template_bench {

using namespace BufferClient_RTA;

constexpr int32_t CInputs = 2;
constexpr int32_t CAcquision = 4096;
constexpr int32_t CScope = 12000;
constexpr double CBufferPeriod__ms = 20;
constexpr int64_t CBufferPeriod__samples = 960;
// The running peaks' time weighting (10 ms).
constexpr int32_t CPeakWeighting__samples = 480;

// The Qt application the graph lives on (offscreen), made with the first
// scene and kept to the end; the model's and the graph's modules registered
// and the graph's curve and source kinds started, as the model's tests do.
void ToolTemplateBenchApplicationEnsure() {
  static TQtApplication* const application = [] {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    static int argc = 1;
    static char name[] = "bench_tool_template";
    static char* argv[] = {name, nullptr};
    auto* created = new TQtApplication(argc, argv);
    kyxSources_Register();
    kyxGraph_Register();
    GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
    GraphTestUnitInitialize("kyxGraphData_DataSeries");
    return created;
  }();
  (void)application;
}

// A tool's template over a processor with hand-made channel buffers, bound
// and flushed once so that every curve exists.
class TToolTemplateBenchScene {
public:
  TToolTemplateBenchScene() {
    ToolTemplateBenchApplicationEnsure();
    Owner = std::make_unique<TComponent>(nullptr);
    Graph = Create<TkyxGraph>(Owner.get());
    Manager = Create<TkyxGraphDataSource_DataSeriesManager>(Owner.get());
    Processor = Create<TkyxMediaStreamSink_BufferClient_RTA>(Owner.get());
    Channels = Create<TSoundcardDeviceChannels>(static_cast<TkyxPersistent*>(nullptr));
    Channels->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
    for (int32_t i = 0; i < CInputs; ++i) Channels->AddNew();

    Template = Create<TkyxToolTemplate>(Owner.get());
    Template->DataSlotDefsGet()
        ->ForPlot(Graph)
        .Add(dsbskAcquision)
        .Add(dsbskAcquisionFS)
        .Add(dsbskAcquisionFSPeakAbs)
        .Add(dsbskScope)
        .Add(dsbskScopeFSPeakAbs);
    Template->PlotManagerSet(Manager);
    Infos = Create<TInputRuntimeInfos>(Template->SlotCountTotalGet() + 1, TkyxGraphAxisPositions{gapBottom, gapLeft});
    Infos->ChannelsSet(Channels);

    Reference = _tReferenceBuffers::Create2(48000, CAcquision, CScope, 0, nullptr, 0, 0, 0, nullptr, 0, 0,
                                            CPeakWeighting__samples, CPeakWeighting__samples);
    Buffers = std::make_unique<_tBuffers>();
    for (int32_t i = 0; i < CInputs; ++i)
      Buffers->Add(new _tChannelBuffers(Reference.get(), i, {}, {}));
    Template->BindingsInit(Processor, Infos);
    // What the client's rebuild does with its bindings.
    _tDataSlotBindings* bindings = Processor->DataSlotBindingsGet();
    for (int32_t i = 0; i < bindings->Count(); ++i)
      dynamic_cast<_tDataSlotBinding*>(bindings->Items(i))->CheckBind(Buffers.get());
    Produce();
    Template->ProcessorBuffersFlush(Processor, Buffers.get(), Infos);
  }
  ~TToolTemplateBenchScene() {
    delete Template;
    delete Infos;
    Buffers.reset();
    Reference.reset();
    delete Channels;
    Owner.reset();
  }

  // A new generation of the raw slots, and the derived ones computed.
  void Produce() {
    Stamp += CBufferPeriod__samples;
    for (int32_t i = 0; i < CInputs; ++i) {
      _tChannelBuffers* channel = Buffers->Items(i);
      for (const _tSlotKind kind : {dsbskAcquision, dsbskAcquisionFS, dsbskScope, dsbskScopeFS}) {
        TkyxDataSlotVectorOfDouble* slot = channel->SlotGetForce(kind);
        double* data = slot->Buffer->PDataGet();
        for (int32_t k = 0; k < slot->Dimention(); ++k) data[k] = double((k * 7 + Stamp) % 101) / 101.0;
        slot->Updated(Stamp);
      }
      channel->Flushed();
    }
  }

  std::unique_ptr<TComponent> Owner;
  TkyxGraph* Graph = nullptr;
  TkyxGraphDataSource_DataSeriesManager* Manager = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* Processor = nullptr;
  TSoundcardDeviceChannels* Channels = nullptr;
  TkyxToolTemplate* Template = nullptr;
  TInputRuntimeInfos* Infos = nullptr;
  std::unique_ptr<_tReferenceBuffers> Reference;
  std::unique_ptr<_tBuffers> Buffers;
  int64_t Stamp = 0;
};

void BM_ToolTemplate_Flush(benchmark::State& state) {
  const bool release = state.range(0) != 0;
  TToolTemplateBenchScene scene;
  if (!scene.Template->DataReadyCheck(scene.Infos)) {
    state.SkipWithError("the first flush did not collect");
    return;
  }
  double total__s = 0;
  for (auto _ : state) {
    if (release) scene.Template->DataRelease(scene.Infos);
    scene.Produce();
    const auto start = std::chrono::steady_clock::now();
    scene.Template->ProcessorBuffersFlush(scene.Processor, scene.Buffers.get(), scene.Infos);
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(elapsed.count());
    total__s += elapsed.count();
  }
  for (int32_t i = 0; i < CInputs; ++i)
    if (!scene.Template->DataReadyCheck(scene.Infos->ItemGet(i))) state.SkipWithError("an input was not collected");
  state.counters["inputs"] = CInputs;
  state.counters["definitions"] = scene.Template->DataSlotDefsGet()->Count();
  state.counters["of_20ms_period"] =
      100.0 * total__s / static_cast<double>(state.iterations()) / (CBufferPeriod__ms / 1000.0);
}
// A fixed count: the untimed production of the slots costs a hundred times
// the timed flush, and the library would size the run by the flush alone.
BENCHMARK(BM_ToolTemplate_Flush)->Arg(0)->Arg(1)->UseManualTime()->Iterations(2000)->Unit(benchmark::kMicrosecond);

}  // namespace tool_template_bench
}  // namespace kyx
