#include "tools/rig-measure/kyxRigMeasureTaskRun.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Activities.h"
#include "platform/rtl/Classes.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {

uint32_t kyxRigMeasure_FlushInterval__ms(const TkyxRigMeasure& ARig) {
  return std::max<uint32_t>(1, uint32_t(std::lround(ARig.BufferFramesGet() * 1000.0 / ARig.SetupGet().Rate)));
}

void kyxRigMeasure_TaskRunEnd(TkyxRigMeasure& ARig, TkyxMediaServerTask_RTA_Measurement* ATask,
                              TkyxMeasurement_TaskActivity* AActivity, std::unique_ptr<TComponent>& AOwner) {
  if (ATask != nullptr) {
    // A run left by an exception may leave its task running: it stops
    // while its queues are still served and its handlers still live.
    if (ATask->IsRunningGet()) ATask->Stop();
    ARig.TaskDetach(ATask);
  }
  if (AActivity != nullptr && AActivity->IsRunning()) AActivity->Cancel();
  delete AActivity;
  AOwner.reset();
}

}  // namespace kyx
