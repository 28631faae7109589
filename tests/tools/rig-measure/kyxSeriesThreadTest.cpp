// A series activity on the rig at 48 kHz, two input channels through a wire:
// two items of three acquisitions each, a 1 kHz sine at volume 0.5 played in
// periods of 100 ms, each acquisition a window of 50 ms triggered at the
// start of a period. The buffer client's own flush hands the RMS slots of
// both channels to the series' default bindings.
//
// - The series processes each acquisition once, after both channels have
//   reported it: six data steps, and at each both channels' slots carry the
//   same new stamp.
// - Nothing expires; after the last item the statement is done and the task
//   stops by itself.
// - The RMS read at each step is the sine's, 0.5/√2, on the played channel.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {
namespace {

constexpr double RigSeriesPeriod__ms = 100;
constexpr double RigSeriesWindow__ms = 50;
constexpr int32_t RigSeriesAcquisitions = 3;

class RigSeriesActivity : public TkyxMeasurement_TaskActivity_Series {
public:
  RigSeriesActivity()
      : TkyxMeasurement_TaskActivity_Series(BufferClient_RTA::dsbskAcquisionRMS, Channels_All(2),
                                            std::vector<int32_t>{2}) {}

  struct Step {
    int32_t Item;
    std::vector<int64_t> Stamps;
    std::vector<double> RMS;
  };
  std::vector<Step> Steps;

  void StimulusSetup(std::span<const int32_t> AIndices, int32_t) override {
    TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
    stimulus->ActiveSet(false);
    GeneratorInit(stimulus, gsSine, 1000, RigSeriesPeriod__ms, true);
    stimulus->VolumeSet(0.5);
    SchedulerGet()->AcquisitionSetup(AIndices[0], stimulus->PeriodDuration__msGet(), RigSeriesWindow__ms,
                                     RigSeriesAcquisitions, 0);
  }
  void ProcessorPropertiesSetup(std::span<const int32_t>, int32_t, TkyxMediaStreamRTAProperties* AProperties) override {
    AProperties->TimeWindow__msSet(RigSeriesWindow__ms);
    AProperties->ScopeTimeWindow__msSet(RigSeriesWindow__ms);
    AProperties->RMSTimeWeighting__msSet(20);
    TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
    trigger->ModeSet(mstmPeriodic);
    trigger->Acquision__msSet(RigSeriesWindow__ms);
    trigger->Pretriggering__msSet(0);
    trigger->Param_PeriodicGet()->Reset(RigSeriesPeriod__ms, 1);
  }
  void DataProcess() override {
    Step step;
    step.Item = IteratorGet().Indices[0];
    for (int32_t i = 0; i < DefaultInputBindingsCountGet(); ++i) {
      TkyxDataSlotVectorOfDouble* slot = DefaultInputBindingGet(i)->DataLinkGet()->Target();
      step.Stamps.push_back(slot != nullptr ? slot->TSUpdated() : -1);
      step.RMS.push_back(slot != nullptr && slot->Dimention() > 0 ? slot->Vector->ElementGet(slot->Dimention() - 1)
                                                                  : -1);
    }
    Steps.push_back(step);
  }
};

TEST(RigSeriesThread, EachAcquisitionOfBothChannelsIsProcessedOnceAndTheSeriesCompletes) {
  TkyxRigMeasureSetup rigSetup;
  rigSetup.Rate = 48000;
  rigSetup.Channels = 2;
  TkyxRigMeasure rig(rigSetup);

  std::unique_ptr<TComponent> owner(new TComponent(nullptr));
  auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA_Measurement>(
      owner.get(), "mstRigSeries", rig.ManagerGet());
  // Acquisitions are placed at the periods' own positions: the wire adds no delay.
  task->msdcDelaysGet()->ActiveSet(false);
  rig.PlaybackBind(task->PlaybackGet());
  rig.RecordingBind(task->RecordingGet());
  rig.EventQueueAdd(task->rtaeqEventsQueueGet());
  TkyxMediaStreamSink_BufferClient_RTA* processor = task->ProcessorGet();
  rig.EventQueueAdd(processor->OutQueueRT_EventsQueueGet());
  processor->FlushInterval__msSet(
      static_cast<uint32_t>(std::lround(rig.BufferFramesGet() * 1000.0 / rigSetup.Rate)));
  task->StimulusGet()->ActiveSet(false);

  std::unique_ptr<RigSeriesActivity> series(Create<RigSeriesActivity>());
  struct TRunner : TObject {
    RigSeriesActivity* Series;
    TkyxMediaServerTask_RTA_Measurement* Task;
    void Run(TkyxMediaServerTask_Statement* AStatement) { Series->Start(Task, AStatement); }
  } runner;
  runner.Series = series.get();
  runner.Task = task;
  TkyxMediaServerTask_Statement* statement = task->StatementsGet()->Add();
  statement->OnRunSet(TkyxMediaServerTask_Statement::TNotifyEvent::Of(&runner, &TRunner::Run));

  task->Run();
  const bool ended = rig.StepsRunUntil([&] { return !task->IsRunningGet(); }, 400);
  const bool done = statement->IsDoneGet();
  const int32_t restarts = series->RestartCountGet();
  if (series->IsRunning()) series->Cancel();
  if (task->IsRunningGet()) task->Stop();
  rig.EventQueueRemove(task->rtaeqEventsQueueGet());
  rig.EventQueueRemove(processor->OutQueueRT_EventsQueueGet());
  rig.Serve();

  EXPECT_TRUE(ended);
  EXPECT_TRUE(done);
  EXPECT_EQ(restarts, 0);
  ASSERT_EQ(series->Steps.size(), 6u);
  int64_t stampLast = -1;
  for (size_t i = 0; i < series->Steps.size(); ++i) {
    SCOPED_TRACE(i);
    const RigSeriesActivity::Step& step = series->Steps[i];
    EXPECT_EQ(step.Item, static_cast<int32_t>(i) / RigSeriesAcquisitions);
    ASSERT_EQ(step.Stamps.size(), 2u);
    EXPECT_EQ(step.Stamps[0], step.Stamps[1]);
    EXPECT_GT(step.Stamps[0], stampLast);
    stampLast = step.Stamps[0];
    // The sine reaches at least one channel, at its RMS.
    const double rms = std::max(step.RMS[0], step.RMS[1]);
    EXPECT_NEAR(rms, 0.5 / std::sqrt(2.0), 1e-3);
  }
}

}  // namespace
}  // namespace kyx
