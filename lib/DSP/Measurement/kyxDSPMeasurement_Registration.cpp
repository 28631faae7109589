/*
 * Registers the path model first and the measurement classes after it, in one start-up call.
 */
#include "lib/DSP/Measurement/kyxDSPMeasurement_Registration.h"

#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"
#include "lib/MediaServer/Path/kyxMediaServerPath_Registration.h"

namespace kyx {

void kyxDSPMeasurement_Register() {
  kyxMediaServerPath_Register();
  kyxSonyx_Measurements_Register();
}

}  // namespace kyx
