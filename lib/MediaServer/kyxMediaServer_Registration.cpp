#include "lib/MediaServer/kyxMediaServer_Registration.h"

#include "lib/Common/kyxCommon_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/MediaServer/kyxMediaStreamConfiguration.h"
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

// The stream statistics module: its finalisation joins and frees an update
// thread that ended itself or still runs.
void kyxMediaStreamStatistics_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaStreamStatistics"))
    units->UnitRegister("kyxMediaStreamStatistics", &kyxMediaStreamStatistics_UpdateThread_Initialize,
                        &kyxMediaStreamStatistics_UpdateThread_Finalize, 2, false);
}

// The channels configurations' version counter starts at 0 with the
// modules, as at program start.
void kyxMediaStreamConfiguration_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaStreamConfiguration"))
    units->UnitRegister("kyxMediaStreamConfiguration", &TkyxChannelsConfiguration::VersionCounterReset, nullptr, 2,
                        false);
}

void kyxMediaServer_Register() {
  kyxCommon_Register();
  kyxMediaServerCore_UnitRegister();
  kyxMediaStreamStatistics_UnitRegister();
  kyxMediaStreamConfiguration_UnitRegister();
}

}  // namespace kyx
