// A schedule of several periods at once (the task's own periodic grid), made
// long after the stimulus started, on the rig at 48 kHz: a 997 Hz sine whose
// period is 103 signal periods (103.30993 ms = 4958.877 samples, a remainder
// of 0.018 ms above a whole number of samples, so that the grid step is a
// multiple of the period). The calculator gets ready 2.7 s after the start;
// the schedule at the next period's end must then land inside what the
// processor still holds: the trigger's initial delay is not before the
// available data, no acquisition expires and all four are made, one period
// apart.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {
namespace {

constexpr int32_t CRigGrid_Periods = 4;

// The task's handlers: one schedule of CRigGrid_Periods periods at the first
// period's end after the calculator is ready; expiries and acquisitions
// counted.
class TRigGridHandlers : public TObject {
public:
  void PeriodDone(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    if (Scheduled || !Task->msdcDelaysGet()->IsReady()) return;
    Scheduled = true;
    Result = Task->AcquisionSchedule(AArgs, CRigGrid_Periods);
    InitialDelay__ms = Task->ProcessorGet()->PropertiesGet()->TriggerGet()->Param_PeriodicGet()->InitialDelay__msGet();
    Available = Task->ProcessorGet()->StreamDataAvailableGet(AvailableFrom__ms, AvailableTo__ms);
  }
  void Expired(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs&) { ++Expiries; }
  void AcquisionDone(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
    Acquisitions.push_back(AArgs.Position);
  }

  TkyxMediaServerTask_RTA_Measurement* Task = nullptr;
  bool Scheduled = false;
  bool Result = false;
  double InitialDelay__ms = 0;
  bool Available = false;
  double AvailableFrom__ms = 0, AvailableTo__ms = 0;
  int32_t Expiries = 0;
  std::vector<int64_t> Acquisitions;
};

TEST(RigMeasureGridThread, ASeveralPeriodScheduleLongAfterTheStimulusStartedLandsInsideTheHistory) {
  TkyxRigMeasure rig;
  auto owner = std::make_unique<TComponent>(nullptr);
  TRigGridHandlers handlers;
  auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA_Measurement>(
      owner.get(), "mstGrid", rig.ManagerGet());
  handlers.Task = task;
  rig.PlaybackBind(task->PlaybackGet());
  rig.RecordingBind(task->RecordingGet());
  rig.EventQueueAdd(task->rtaeqEventsQueueGet());
  rig.EventQueueAdd(task->ProcessorGet()->OutQueueRT_EventsQueueGet());

  TkyxMediaStreamSource_RTAClient_Generator* stimulus = task->StimulusGet();
  GeneratorSignalSetup(stimulus, gsSine, 997, 103 * 1000.0 / 997, 48000, true);
  stimulus->RepeatCountSet(0);
  stimulus->ActiveSet(true);
  const double period__ms = stimulus->PeriodDuration__msGet();
  ASSERT_NEAR(period__ms, 103309.93 / 1000, 1e-5);
  TkyxMediaStreamTriggerProperties* trigger = task->ProcessorGet()->PropertiesGet()->TriggerGet();
  trigger->ModeSet(mstmPeriodic);
  trigger->Acquision__msSet(period__ms);
  trigger->Pretriggering__msSet(0);
  trigger->Param_PeriodicGet()->Reset(period__ms, CRigGrid_Periods);
  task->OnrtaeGeneratorPeriodDoneTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&handlers, &TRigGridHandlers::PeriodDone));
  task->OnrtaeTriggerExpiredTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&handlers, &TRigGridHandlers::Expired));
  task->OnrtaeAcquisionDoneTriggeredSet(
      TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(&handlers, &TRigGridHandlers::AcquisionDone));

  task->Run();
  ASSERT_TRUE(rig.StepsRunUntil([&] { return handlers.Scheduled; }, 200));
  rig.StepsRun(20);
  task->Stop();
  rig.Serve();
  rig.EventQueueRemove(task->rtaeqEventsQueueGet());
  rig.EventQueueRemove(task->ProcessorGet()->OutQueueRT_EventsQueueGet());

  EXPECT_TRUE(handlers.Result);
  ASSERT_TRUE(handlers.Available);
  EXPECT_GE(handlers.InitialDelay__ms, handlers.AvailableFrom__ms)
      << "available " << handlers.AvailableFrom__ms << " .. " << handlers.AvailableTo__ms << " ms";
  EXPECT_EQ(handlers.Expiries, 0);
  ASSERT_EQ(handlers.Acquisitions.size(), size_t(CRigGrid_Periods));
  const double period__samples = period__ms * 48;
  for (size_t i = 1; i < handlers.Acquisitions.size(); ++i)
    EXPECT_NEAR(double(handlers.Acquisitions[i] - handlers.Acquisitions[i - 1]), period__samples, 1.0) << i;
}

}  // namespace
}  // namespace kyx
