#include "lib/KS/kyxKS_Registration.h"

#include "lib/KS/ksDataRanges.h"
#include "lib/KS/ksEvents.h"
#include "lib/KS/ksNodeEvents.h"
#include "lib/KS/ksPinFormatOptionLogs.h"
#include "lib/KS/ksPropertyDescription.h"
#include "lib/KS/SetupApi.h"
#include "lib/KS/kyxDeviceNotification.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxKS_Register() {
  kyxMediaServer_Register();
  kyxMath_Register();
  kyxksPropertyDescription_UnitRegister();
  kyxksDataRanges_UnitRegister();
  kyxksUser_UnitRegister();
  kyxksEvents_UnitRegister();
  kyxSetupApi_UnitRegister();
  kyxksNodeEvents_UnitRegister();
  kyxDeviceNotification_UnitRegister();
  // The windows deliver what a media server request held back; a handler
  // installed before (a test's) stays.
  if (!DeviceNotificationsReleaseHandlerSlot.Installed())
    DeviceNotificationsReleaseHandlerSlot.Set(DeviceNotificationsReleaseHandlerCreate());
  kyxksPinFormatOptionLogs_UnitRegister();
}

}  // namespace kyx
