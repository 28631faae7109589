/*
 * Registers the application model's modules with the start-up machinery in one fixed sequence,
 * after the libraries they stand on. Registering comes before starting: main calls the function
 * below first, then adds the sound card drivers, and only then has the unit controller initialise
 * the units. The order of the calls is therefore the information this code holds, while the order
 * of the includes has no bearing on it.
 */
#include "app/Sources/kyxSources_Registration.h"

#include "app/Sources/AcousticalDistance.h"
#include "app/Sources/Anechoic.h"
#include "app/Sources/ApplicationDefs.h"
#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/DataLines.h"
#include "app/Sources/DecibelsDefs.h"
#include "app/Sources/DistanceDefs.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ElectronicsCalibrations.h"
#include "app/Sources/ElectronicsDelay.h"
#include "app/Sources/FrequencyDefs.h"
#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/GraphSettings.h"
#include "app/Sources/InputRuntimeInfo.h"
#include "app/Sources/MicrophoneSensitivity.h"
#include "app/Sources/MicrophoneSensitivityCalibration.h"
#include "app/Sources/MicrophoneSensitivityDefs.h"
#include "app/Sources/Microphones.h"
#include "app/Sources/PressureDefs.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/ResistanceDefs.h"
#include "app/Sources/SampleRateDefs.h"
#include "app/Sources/SettingsProfiles.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/SoundcardDeviceReferenceT.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/SpeedOfSound.h"
#include "app/Sources/TimeDefs.h"
#include "app/Sources/Tool.h"
#include "app/Sources/ToolMeasurement.h"
#include "app/Sources/VoltageDefs.h"
// TkyxMediaServerTask_InputCalibration
#include "app/Sources/kyxMediaServerTask_InputCalibration.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "app/Sources/kyxMeasurement_SignalLevel.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/Light/kyxLight_Registration.h"

namespace kyx {

// A new module needs its header included above and its call placed here at the point where it
// should start, behind the modules its own start relies on. Nothing is returned: a module's
// trouble at start shows up later, in the result of InitializeUnits.
void kyxSources_Register() {
  // The library comes first so that its modules precede the model's. main has already called this
  // function directly by the time it gets here, so the call has to stay harmless when repeated.
  kyxDSP_Register();
  // The toolkit whose zoom the application settings set at their start.
  kyxLight_Register();
  ApplicationDefs_UnitRegister();
  DataLines_UnitRegister();
  FrequencyDefs_UnitRegister();
  SampleRateDefs_UnitRegister();
  DistanceDefs_UnitRegister();
  PressureDefs_UnitRegister();
  DecibelsDefs_UnitRegister();
  MicrophoneSensitivityDefs_UnitRegister();
  TimeDefs_UnitRegister();
  VoltageDefs_UnitRegister();
  ResistanceDefs_UnitRegister();
  SpeakerPositionsDefs_UnitRegister();
  SoundcardDeviceChannels_UnitRegister();
  Samplings_UnitRegister();
  Soundcards_UnitRegister();
  GeneratorSignalDefs_UnitRegister();
  Tool_UnitRegister();
  SpeedOfSound_UnitRegister();
  AcousticalDistance_UnitRegister();
  ElectronicsDelay_UnitRegister();
  Anechoic_UnitRegister();
  MicrophoneSensitivity_UnitRegister();
  MicrophoneSensitivityCalibration_UnitRegister();
  Microphones_UnitRegister();
  SoundcardDeviceReferenceT_UnitRegister();
  // The calls do not follow the alphabet: ElectronicsDelay, ElectronicsCalibrations and
  // Electronics are registered in that order, although the includes list them the other way round.
  // Sorting this list would change the start-up order.
  ElectronicsCalibrations_UnitRegister();
  Electronics_UnitRegister();
  ToolMeasurement_UnitRegister();
  SettingsProfiles_UnitRegister();
  GraphSettings_UnitRegister();
  // Has to stay behind kyxLight_Register, because the start of the settings already acts on that
  // toolkit.
  ApplicationSettings_UnitRegister();
  ApplicationEntry_UnitRegister();
  kyxMediaServerTask_RTA_Measurement_UnitRegister();
  InputRuntimeInfo_UnitRegister();
  kyxMediaServerTask_RTA_Templates_UnitRegister();
  // Stands ahead of the ByRMS, ByETC and ByMLS modules, with the signal level measurement
  // registered in between.
  kyxMediaServerTask_Delays_UnitRegister();
  kyxMeasurement_SignalLevel_UnitRegister();
  kyxMediaServerTask_Delays_ByRMS_UnitRegister();
  kyxMediaServerTask_Delays_ByETC_UnitRegister();
  kyxMediaServerTask_Delays_ByMLS_UnitRegister();
  RTAEngineDM_UnitRegister();
  RTAEngineDM_Connections_UnitRegister();
  // TkyxMeasurement_DelayAndVolumeControlMode
  kyxMediaServerTask_InputCalibration_DelayAndVolumeControlMode_UnitRegister();
  // TkyxMediaServerTask_InputCalibration
  kyxMediaServerTask_InputCalibration_UnitRegister();
}

}  // namespace kyx
