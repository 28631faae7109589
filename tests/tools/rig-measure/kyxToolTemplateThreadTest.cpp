// A tool template on the rig at 48 kHz: two recorded channels, two data
// definitions (the acquisition and its magnitude spectrum in dB, plotted)
// and a monitor (the scope, plotted), driven the way a tool form drives it:
// the template's bindings reset and made at the task's start, the client's
// channel-buffer bind event calling BindingsUpdate, its buffer flush
// calling ProcessorBuffersFlush and, once every input is complete, the
// data-ready cycle (DataGet with the no-time value, then DataRelease).
//
// - After the first complete flush, DataGet of each input gives the
//   argument vector first and then, in definition order, vectors equal to
//   the buffer client's slots of that channel at that moment; the monitor
//   vector is the client's scope slot.
// - Every definition of every input has its curve, captioned after the
//   channel and the kind, in the graph.
// - DataRelease empties the collected vectors and drops the main curves;
//   the monitor vector and the monitor curves stay.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"
#include "lib/Graph/kyxGraph.h"
#include "lib/Graph/kyxGraphLayer_Data.h"
#include "lib/Graph/kyxGraphLayer_DataLayers.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_ChannelBuffers.h"
#include "tests/app/Sources/kyxSourcesTestGraph.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {
namespace {

using namespace BufferClient_RTA;

constexpr int32_t CRigTemplate_Inputs = 2;

std::vector<double> RigTemplate_Values(const IRef<IkyxVectorOfDouble>& AVector) {
  std::vector<double> result;
  if (!AVector) return result;
  for (int32_t i = 0; i < AVector->DimentionGet(); ++i) result.push_back(AVector->ElementGet(i));
  return result;
}

// The captions of the graph's curves.
std::vector<std::string> RigTemplate_Captions(TkyxGraph* AGraph) {
  std::vector<std::string> result;
  TkyxGraphLayer_DataLayers* layers = AGraph->DataLayersExisting();
  if (layers == nullptr) return result;
  for (int32_t i = 0; i < layers->Count(); ++i)
    if (TkyxGraphLayer_Data* layer = layers->ItemGet(i)->DataLayerGet()) result.push_back(layer->CaptionGet());
  return result;
}

// What one input looked like at the first complete flush.
struct TRigTemplateInput {
  bool DataGot = false;
  std::vector<std::vector<double>> Data;       // DataGet's vectors
  std::vector<std::vector<double>> Expected;   // the client's: argument, then the slots of the definitions
  std::vector<double> Monitor, MonitorExpected;
  // Each collected vector is the very vector of its slot of this channel.
  bool SameObjects = false;
  // After DataRelease.
  bool DataEmptyAfterRelease = false;
  bool MonitorKeptAfterRelease = false;
  bool MainCurvesGone = false;
  bool MonitorCurveKept = false;
};

// The tool form's handlers.
class TRigTemplateForm : public TObject {
public:
  void ChannelBuffersBind(TObject*, int32_t AChannelIndex, uint16_t, _tChannelBuffers* ABuffers) {
    if (AChannelIndex < Infos->Count()) Template->BindingsUpdate(Infos->ItemGet(AChannelIndex), ABuffers);
  }

  void BuffersFlush(TObject*, _tBuffers* ABuffers) {
    Template->ProcessorBuffersFlush(Processor, ABuffers, Infos);
    if (Done || !Template->DataReadyCheck(Infos)) return;
    // The test waits for both inputs, so that both are compared.
    for (int32_t i = 0; i < Infos->Count(); ++i)
      if (!Template->DataReadyCheck(Infos->ItemGet(i))) return;
    Done = true;
    CaptionsBefore = RigTemplate_Captions(Graph);
    const int32_t n = Template->DataSlotDefsGet()->Count();
    for (int32_t i = 0; i < Infos->Count(); ++i) {
      TInputRuntimeInfo* info = Infos->ItemGet(i);
      _tChannelBuffers* buffers = ABuffers->Items(i);
      TRigTemplateInput& input = Inputs[size_t(i)];
      TkyxToolTemplate::_tDataVectors data;
      input.DataGot = Template->DataGet(info, data, TkyxDataSlotLink::TSNotifiedNone);
      for (const IRef<IkyxVectorOfDouble>& v : data) input.Data.push_back(RigTemplate_Values(v));
      input.Expected.push_back(RigTemplate_Values(buffers->Slot_ArgGet(Template->DataSlotDefsGet()->ItemGet(0)->SlotKindGet())));
      for (int32_t j = 0; j < n; ++j)
        input.Expected.push_back(
            RigTemplate_Values(buffers->SlotGetForce(Template->DataSlotDefsGet()->ItemGet(j)->SlotKindGet())->Vector));
      input.SameObjects = true;
      for (int32_t j = 0; j < n; ++j)
        input.SameObjects &= info->DataVectorGet(j + 1).get() ==
                             buffers->SlotGetForce(Template->DataSlotDefsGet()->ItemGet(j)->SlotKindGet())->Vector.get();
      input.Monitor = RigTemplate_Values(info->DataVectorGet(n + 1));
      input.MonitorExpected = RigTemplate_Values(buffers->SlotGetForce(dsbskScope)->Vector);
    }
    Template->DataRelease(Infos);
    CaptionsAfter = RigTemplate_Captions(Graph);
    for (int32_t i = 0; i < Infos->Count(); ++i) {
      TInputRuntimeInfo* info = Infos->ItemGet(i);
      TRigTemplateInput& input = Inputs[size_t(i)];
      input.DataEmptyAfterRelease = true;
      for (int32_t j = 0; j <= n; ++j) input.DataEmptyAfterRelease &= !info->DataVectorGet(j);
      input.MonitorKeptAfterRelease = info->DataVectorGet(n + 1) && info->DataVectorGet(n + 1)->DimentionGet() > 0;
      input.MainCurvesGone = true;
      for (int32_t g = 0; g < n; ++g) input.MainCurvesGone &= info->GraphLinkGet(g)->LayersItemsGet(false) == nullptr;
      input.MonitorCurveKept = info->GraphLinkGet(n)->LayersItemsGet(true) != nullptr;
    }
  }

  TkyxToolTemplate* Template = nullptr;
  TInputRuntimeInfos* Infos = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* Processor = nullptr;
  TkyxGraph* Graph = nullptr;
  bool Done = false;
  TRigTemplateInput Inputs[CRigTemplate_Inputs];
  std::vector<std::string> CaptionsBefore, CaptionsAfter;
};

TEST(ToolTemplateThread, ACompleteFlushGivesTheArgumentAndTheClientsSlotsAndReleaseKeepsTheMonitors) {
  // The graph first: the Qt application it makes on first use takes the
  // clock service, which the rig then covers with its own for its lifetime.
  TkyxSourcesTestGraph graph;
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.Channels = CRigTemplate_Inputs;
  TkyxRigMeasure rig(rigSetup);

  auto owner = std::make_unique<TComponent>(nullptr);
  auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA_Measurement>(
      owner.get(), "mstTemplate", rig.ManagerGet());
  rig.PlaybackBind(task->PlaybackGet());
  rig.RecordingBind(task->RecordingGet());
  rig.EventQueueAdd(task->rtaeqEventsQueueGet());
  TkyxMediaStreamSink_BufferClient_RTA* processor = task->ProcessorGet();
  rig.EventQueueAdd(processor->OutQueueRT_EventsQueueGet());

  TkyxMediaStreamSource_RTAClient_Generator* stimulus = task->StimulusGet();
  GeneratorSignalSetup(stimulus, gsSine, 1000, 10, 48000, true);
  stimulus->RepeatCountSet(0);
  stimulus->ActiveSet(true);
  // Free-running acquisitions of 2048 samples.
  TkyxMediaStreamTriggerProperties* trigger = processor->PropertiesGet()->TriggerGet();
  trigger->ModeSet(mstmDisabled);
  trigger->Acquision__msSet(2048 / 48.0);
  trigger->Pretriggering__msSet(0);
  processor->FlushInterval__msSet(uint32_t(rig.BufferFramesGet() / 48));

  // The recording device's channels (both connected), the template and the inputs.
  auto* channels = Create<TSoundcardDeviceChannels>(static_cast<TkyxPersistent*>(nullptr));
  channels->SpeakerPositionsSet(SpeakerPositionsFromMask(3));
  for (int32_t i = 0; i < CRigTemplate_Inputs; ++i) channels->AddNew();
  auto* tmpl = Create<TkyxToolTemplate>(owner.get());
  tmpl->DataSlotDefsGet()->ForPlot(graph.Graph).Add(dsbskAcquision).Add(dsbskSpectrum_AcquisionMagnitude__dB);
  tmpl->MonitorSlotDefsGet()->ForPlot(graph.Graph).Add(dsbskScope);
  tmpl->PlotManagerSet(graph.Manager);
  auto* infos = Create<TInputRuntimeInfos>(tmpl->SlotCountTotalGet() + 1, TkyxGraphAxisPositions{gapBottom, gapLeft});
  infos->ChannelsSet(channels);
  ASSERT_EQ(infos->Count(), CRigTemplate_Inputs);

  TRigTemplateForm form;
  form.Template = tmpl;
  form.Infos = infos;
  form.Processor = processor;
  form.Graph = graph.Graph;
  processor->OnChannelBuffersBindSet(TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffersBindEvent::Of(
      &form, &TRigTemplateForm::ChannelBuffersBind));
  processor->OnBuffersFlushSet(
      TkyxMediaStreamSink_BufferClient_RTA::_tBuffersFlushEvent::Of(&form, &TRigTemplateForm::BuffersFlush));

  // The task's start.
  tmpl->BindingsReset(infos, true);
  tmpl->BindingsInit(processor, infos);
  task->Run();
  const bool done = rig.StepsRunUntil([&] { return form.Done; }, 200);
  task->Stop();
  rig.Serve();
  rig.EventQueueRemove(task->rtaeqEventsQueueGet());
  rig.EventQueueRemove(processor->OutQueueRT_EventsQueueGet());
  processor->OnBuffersFlushSet({});
  processor->OnChannelBuffersBindSet({});
  ASSERT_TRUE(done);

  for (int32_t i = 0; i < CRigTemplate_Inputs; ++i) {
    const TRigTemplateInput& input = form.Inputs[i];
    SCOPED_TRACE("input " + std::to_string(i));
    EXPECT_TRUE(input.DataGot);
    ASSERT_EQ(input.Data.size(), 3u);
    ASSERT_EQ(input.Expected.size(), 3u);
    // X first, of the acquisition's length; then the acquisition and its spectrum.
    EXPECT_EQ(input.Data[0].size(), 2048u);
    EXPECT_EQ(input.Data[1].size(), 2048u);
    EXPECT_EQ(input.Data[2].size(), input.Expected[2].size());
    EXPECT_GT(input.Data[2].size(), 0u);
    for (size_t k = 0; k < 3; ++k) EXPECT_EQ(input.Data[k], input.Expected[k]) << "vector " << k;
    EXPECT_TRUE(input.SameObjects);
    EXPECT_FALSE(input.MonitorExpected.empty());
    EXPECT_EQ(input.Monitor, input.MonitorExpected);

    EXPECT_TRUE(input.DataEmptyAfterRelease);
    EXPECT_TRUE(input.MonitorKeptAfterRelease);
    EXPECT_TRUE(input.MainCurvesGone);
    EXPECT_TRUE(input.MonitorCurveKept);
  }
  // The stimulus reaches the first channel only: the two inputs' vectors
  // differ, so each input holds its own channel's slots.
  double peak = 0;
  for (double v : form.Inputs[0].Data[1]) peak = std::max(peak, std::abs(v));
  EXPECT_GT(peak, 0.5);
  EXPECT_NE(form.Inputs[0].Data[1], form.Inputs[1].Data[1]);
  // One curve per definition and input, captioned after the channel and the
  // kind; after the release only the monitors are drawn.
  std::vector<std::string> before, after;
  for (int32_t i = 0; i < CRigTemplate_Inputs; ++i)
    for (TkyxToolTemplateSlotDefs* defs : {tmpl->DataSlotDefsGet(), tmpl->MonitorSlotDefsGet()})
      for (TkyxToolTemplateSlotDef* def : *defs) {
        const std::string caption = def->DataLineNameGet(infos->ItemGet(i));
        before.push_back(caption);
        if (def->IsMonitor()) after.push_back(caption);
      }
  std::sort(before.begin(), before.end());
  std::sort(after.begin(), after.end());
  std::sort(form.CaptionsBefore.begin(), form.CaptionsBefore.end());
  std::sort(form.CaptionsAfter.begin(), form.CaptionsAfter.end());
  EXPECT_EQ(form.CaptionsBefore, before);
  EXPECT_EQ(form.CaptionsAfter, after);

  delete tmpl;
  delete infos;
  delete channels;
}

}  // namespace
}  // namespace kyx
