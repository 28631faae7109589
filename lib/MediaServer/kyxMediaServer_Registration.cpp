#include "lib/MediaServer/kyxMediaServer_Registration.h"

#include "lib/Common/kyxCommon_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"
#include "platform/rtl/Assert.h"

namespace kyx {

namespace {

int32_t GMediaServerCoreInitCount = 0;

void MediaServerCoreInitialize() {
  // The timer capabilities are read by the first start of the process only.
  if (GMediaServerCoreInitCount++ == 0) TkyxMediaServerThread::TimeCapsReinitialize();
}

void MediaServerCoreFinalize() {
  --GMediaServerCoreInitCount;
  // Every part buffer belongs to a stream handler or a signal set; one left
  // here was leaked by one of them.
  KYX_ASSERT(TkyxMediaServerThreadStreamBuffer::LiveCount() == 0);
}

}  // namespace

void kyxMediaServerCore_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerCore"))
    units->UnitRegister("kyxMediaServerCore", &MediaServerCoreInitialize, &MediaServerCoreFinalize, 2, false);
}

// The statistics update thread's unit: its finalisation joins and frees a
// thread that ended itself or still runs.
void kyxMediaStreamStatistics_UpdateThread_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaStreamStatistics_UpdateThread"))
    units->UnitRegister("kyxMediaStreamStatistics_UpdateThread", &kyxMediaStreamStatistics_UpdateThread_Initialize,
                        &kyxMediaStreamStatistics_UpdateThread_Finalize, 2, false);
}

void kyxMediaServer_Register() {
  kyxCommon_Register();
  kyxMediaServerCore_UnitRegister();
  kyxMediaStreamStatistics_UpdateThread_UnitRegister();
}

}  // namespace kyx
