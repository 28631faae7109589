/*
 * Runs the start-up registrations one after another: the libraries below come first, then the
 * modules of this one, and the stored-signal loader is installed last. It keeps no state of its
 * own.
 */
#include "lib/DSP/kyxDSP_Registration.h"

#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxSonyx_Ambience.h"
#include "lib/DataExchange/kyxDataExchange_Registration.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/MediaServer/kyxMediaServer_Registration.h"

namespace kyx {

void kyxDSP_Register() {
  kyxKS_Register();
  kyxMediaServer_Register();
  kyxDataExchange_Register();
  kyxMath_Register();
  // From here on the calls concern this library's own modules. The polynomial table is entered in
  // the unit controller only while its name is not yet there, so a second run leaves that entry
  // alone.
  kyxIrreduciblePolynoms_UnitRegister();
  kyxMediaHostConfigurationCore_UnitRegister();
  kyxMeasurementChannelSettings_UnitRegister();
  kyxMeasurementChannelSettings_Devices_Register();
  kyxMeasurementChannelSettings_Interfaces_Register();
  kyxMeasurementHostControls_Register();
  kyxMeasurementChannelSettings_Pins_Register();
  kyxMeasurementChannelSettings_Jacks_Register();
  kyxSonyx_Ambience_Register();
  kyxSignalGenerator_ZUQ_LoaderInstall();
}

}  // namespace kyx
