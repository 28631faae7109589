/*
 * Runs the registration calls of this library's modules through one entry point, keeping no state
 * itself.
 */
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"

#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxMediaServerVCL_Register() {
  // Comes first, so the lower library's registrations are already in place when the modules below
  // add theirs.
  kyxMediaServer_Register();
  kyxMediaStreamTrigger_Properties_Register();
  kyxMediaStreamRTAProperties_Register();
  kyxMediaServerTask_Register();
  kyxMediaStreamRTADelayCalculator_Register();
}

}  // namespace kyx
