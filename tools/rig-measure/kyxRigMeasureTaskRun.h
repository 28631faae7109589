#pragma once
// What the rig's task runs (level, periodic, delay, calibration) share: the
// processor's flush interval, the end of a run's task, and the run itself
// from set-up to result. A run class holds the rig (Rig), the owner of its
// task (Owner), the task, and its Result; Prepare makes and attaches the
// task, Run runs it.
//
//   processor->FlushInterval__msSet(kyxRigMeasure_FlushInterval__ms(Rig));
//   ~TkyxRigMeasureLevelRun() override { kyxRigMeasure_TaskRunEnd(Rig, Task, Activity, Owner); }
//   return kyxRigMeasure_TaskRun<TkyxRigMeasureLevelRun>(ARig, ASetup);

#include <cstdint>
#include <memory>
#include <utility>

namespace kyx {

class TComponent;
class TkyxMeasurement_TaskActivity;
class TkyxMediaServerTask_RTA_Measurement;
class TkyxRigMeasure;

// One buffer of the rig in whole milliseconds, at least 1: a run's
// processor flushes once a step.
uint32_t kyxRigMeasure_FlushInterval__ms(const TkyxRigMeasure& ARig);

// Ends a run's task on ARig. ATask (nullptr when the set-up failed before
// it was made) is stopped if it still runs and detached from the rig;
// AActivity, an activity the run made and owns (nullptr for none, or for
// one the task owns), is cancelled if it still runs and freed; last AOwner
// frees the task. A run's destructor calls it first, while the run's
// handlers can still hear what the stop reports.
void kyxRigMeasure_TaskRunEnd(TkyxRigMeasure& ARig, TkyxMediaServerTask_RTA_Measurement* ATask,
                              TkyxMeasurement_TaskActivity* AActivity, std::unique_ptr<TComponent>& AOwner);

// Makes a run of class TRun from AArgs, prepares and runs it, and returns
// its Result; what Prepare or Run raise goes to the caller, after the run's
// destructor has ended its task.
template <class TRun, class... TArgs>
auto kyxRigMeasure_TaskRun(TArgs&&... AArgs) {
  TRun run(std::forward<TArgs>(AArgs)...);
  run.Prepare();
  run.Run();
  return run.Result;
}

}  // namespace kyx
