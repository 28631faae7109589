#include "lib/DSP/kyxDSP_Registration.h"

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DataExchange/kyxDataExchange_Registration.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxDSP_Register() {
  kyxMediaServer_Register();
  kyxDataExchange_Register();
  kyxMath_Register();
  kyxIrreduciblePolynoms_UnitRegister();
  kyxMediaHostConfigurationCore_UnitRegister();
  kyxMeasurementChannelSettings_UnitRegister();
  kyxSignalGenerator_ZUQ_LoaderInstall();
}

}  // namespace kyx
