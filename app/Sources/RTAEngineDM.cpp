/*
 * Runs the audio engine behind the measurements: it builds the streaming manager, controller,
 * endpoints, default task and task templates, and reacts to their events. A task start stops a
 * competing task, prepares the output and then the input device, and links the task as the running
 * one; that link brings the task's stimulus along, whose mode decides the output mute. The
 * endpoint connections announce device changes, on which the device state is stored and later
 * restored. Failures become messages with sampling hints, and RTADefaultStop takes down tasks,
 * connections and controller together.
 */
#include "app/Sources/RTAEngineDM.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/ErrorPopup.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/SampleRateDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxSonyx_Ambience.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Forms.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/StringLists.h"

namespace kyx {

// Points to the first module constructed and is cleared by that same instance's destructor; a
// further module leaves it alone while it is set.
TdmRTAEngine* dmRTAEngine = nullptr;

// --- Texts ---------------------------------------------------------------------------

std::string SMeasurement_StatusDataDiscontinuity =
    "An XRUN occurred, please re-calibrate, or try lower Sampling (Rate/Bits)";
std::string SMeasurement_StatusStreamingTimeout =
    "A streaming connection timeout occurred, please try another Sampling (for example, 16/24)";
std::string SMeasurement_StatusInputOutputSynchronizationFailed = "Input / Output synchronization failed.";
std::string SMeasurement_StatusDeviceDisconnected = "Device is disconnected or cable is unplugged";
std::string SMeasurementStopped = "Measurement has been stopped";
std::string SMeasurementCouldNotBeStarted = "Could not start measurement";
std::string SDeviceDisconnected = "Device is not connected.";
std::string SDeviceEndpoint_Input = "Input";
std::string SDeviceEndpoint_Output = "Output";
std::string SDeviceEndpointActivationFailed = "Could not activate Endpoint due to following error:\r\n  %s";
std::string SDeviceEndpointBlocked = "Endpoint is blocked by another application.";
std::string SDeviceEndpointBlocked_Hint =
    "Please try to find the application which uses the endpoint and close it.\r\nIf it does not help - please try "
    "to restart your PC.";
std::string SSampling_Hint_SampleRate = "Try another Sample Rate (e.g. %s)";
std::string SSampling_Hint_Framing = "Try another Bits-Per-Sample (e.g. %s)";
// The first placeholder takes the speaker layout to try, the second the caption of the device.
std::string SSampling_Hint_ChannelsConfig = "Try another channels config (e.g. %s) at %s";
// The first placeholder takes the device kind, caption and card, the second the sample rate that
// this device lacks.
std::string SSampling_NotSupported = "%s does not support selected sampling %s";
// The placeholder takes the whole hint list including its leading line break, so no blank stands
// before it.
std::string STroubleshooting_Hints = "Please try following:%s";

namespace {

const char* const CEngineDM_UnitName = "RTAEngineDM";

// The do/while makes the check a single statement, so it also works in an if/else without braces.
// __LINE__ expands where the macro is used, so a failure names the line of the check itself.
#define ENGINEDM_ASSERT(cond)                                                     \
  do {                                                                              \
    if (!(cond)) ::kyx::AssertFailed(nullptr, CEngineDM_UnitName, __LINE__);       \
  } while (0)

// One localizable text: Key is the name it is registered under, Text points to the live variable,
// and Default keeps the English wording that a translation is checked against.
struct TEngineDM_Text {
  const char* Key;
  std::string* Text;
  std::string Default;
};

// Made on first use, before any text can have been localized: the defaults
// are the variables' initial values.
const std::array<TEngineDM_Text, 17>& EngineDM_Texts() {
  // A function-local static is built once, on the first call, and later calls return the same
  // table. The entries hold the addresses of the global strings, by which RTAEngineDM_TextDefault
  // finds them.
  static const std::array<TEngineDM_Text, 17> texts = [] {
    std::array<TEngineDM_Text, 17> t = {{
        {"SMeasurement_StatusDataDiscontinuity", &SMeasurement_StatusDataDiscontinuity, {}},
        {"SMeasurement_StatusStreamingTimeout", &SMeasurement_StatusStreamingTimeout, {}},
        {"SMeasurement_StatusInputOutputSynchronizationFailed", &SMeasurement_StatusInputOutputSynchronizationFailed,
         {}},
        {"SMeasurement_StatusDeviceDisconnected", &SMeasurement_StatusDeviceDisconnected, {}},
        {"SMeasurementStopped", &SMeasurementStopped, {}},
        {"SMeasurementCouldNotBeStarted", &SMeasurementCouldNotBeStarted, {}},
        {"SDeviceDisconnected", &SDeviceDisconnected, {}},
        {"SDeviceEndpoint_Input", &SDeviceEndpoint_Input, {}},
        {"SDeviceEndpoint_Output", &SDeviceEndpoint_Output, {}},
        {"SDeviceEndpointActivationFailed", &SDeviceEndpointActivationFailed, {}},
        {"SDeviceEndpointBlocked", &SDeviceEndpointBlocked, {}},
        {"SDeviceEndpointBlocked_Hint", &SDeviceEndpointBlocked_Hint, {}},
        {"SSampling_Hint_SampleRate", &SSampling_Hint_SampleRate, {}},
        {"SSampling_Hint_Framing", &SSampling_Hint_Framing, {}},
        {"SSampling_Hint_ChannelsConfig", &SSampling_Hint_ChannelsConfig, {}},
        {"SSampling_NotSupported", &SSampling_NotSupported, {}},
        {"STroubleshooting_Hints", &STroubleshooting_Hints, {}},
    }};
    // The empty third fields are filled here from the live variables, so a new entry needs only
    // its key and address. The array size has to match the entries: a size too large would leave a
    // null Text to be dereferenced on this line.
    for (TEngineDM_Text& text : t) text.Default = *text.Text;
    return t;
  }();
  return texts;
}

void EngineDM_Initialize() {
  // The table is fetched before any text is registered from here, so the defaults are copied
  // before the registry receives the addresses of the variables.
  const auto& texts = EngineDM_Texts();
  // Without a text registry the variables keep their wording, and the classes below are registered
  // all the same.
  if (const IRef<IkyxTextRegistry> registry = TextRegistrySlot.Get())
    for (const TEngineDM_Text& text : texts) registry->TextRegister(text.Key, text.Text);
  // A class that is already found under its name is skipped, so running the initialization again
  // does not register it twice.
  for (const TClass c : {TdmLocalized::StaticClass(), TdmRTAEngine::StaticClass(), TRTAEngineAction::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

// A localized format text formatted; a translation whose conversions differ
// from the English default's gives way to the default.
std::string EngineDM_TextFormat(const std::string& AText, std::initializer_list<TVarRec> AArgs) {
  // AText must reach the lookup as the very variable the caller named, which the reference
  // parameter ensures; the default is found by address, and a copy would match no entry.
  return Format(LocalizedFormatCheck(AText, RTAEngineDM_TextDefault(AText)), AArgs);
}

std::string EngineDM_DeviceKindText(const TSoundcardDevice* ADevice) {
  // Whatever is not an input is called an output. That includes a null device, because
  // dynamic_cast of null gives null.
  return dynamic_cast<const TSoundcardInput*>(ADevice) != nullptr ? SDeviceEndpoint_Input : SDeviceEndpoint_Output;
}

std::string EngineDM_SoundcardCaptionOf(const TSoundcardDevice* ADevice) {
  const TSoundcard* card = ADevice != nullptr ? ADevice->Soundcard() : nullptr;
  // A missing device or card gives an empty caption, so the failure texts can be built without a
  // check beforehand.
  return card != nullptr ? card->Caption() : std::string();
}

bool EngineDM_AcceptDisconnected(const TSoundcardDevice* ADevice) {
  const TSoundcard* card = ADevice != nullptr ? ADevice->Soundcard() : nullptr;
  const TSoundcards* cards = card != nullptr ? card->Owner() : nullptr;
  // The flag belongs to the card list, reached from the device through its card. A gap anywhere in
  // that chain means that disconnected devices are not accepted.
  return cards != nullptr && cards->AcceptDisconnected();
}

// "%s\r\n\r\n%s:  %s\r\n  %s" with the message, the device's kind, its
// caption and its card's caption.
std::string EngineDM_DeviceFailureText(const std::string& AMessage, const TSoundcardDevice* ADevice) {
  return Format(TdmRTAEngine::CDeviceFailureLayout,
                {AMessage, EngineDM_DeviceKindText(ADevice), ADevice != nullptr ? ADevice->Caption() : std::string(),
                 EngineDM_SoundcardCaptionOf(ADevice)});
}

// "\r\n\r\n" and the troubleshooting line with the hints, each on its own
// line after two blanks and a dash; nothing without hints.
std::string EngineDM_TroubleshootingText(const TStrings* AHints) {
  if (AHints->Count() == 0) return {};
  std::string joined;
  for (int32_t i = 0; i < AHints->Count(); ++i) {
    // For two hints A and B the loop gives "A;\r\n  -B". The break and dash before the first hint
    // are added below when the list is put into the troubleshooting text.
    if (i > 0) joined += ";\r\n  -";
    joined += AHints->Strings(i);
  }
  return "\r\n\r\n" + EngineDM_TextFormat(STroubleshooting_Hints, {"\r\n  -" + joined});
}

bool EngineDM_IsSourceConnection(const IRef<IkyxMediaStreamConnection>& AConnection) {
  // Offering either of the two source interfaces is enough. A null connection is not a source, so
  // the callers can pass array elements straight in.
  return AConnection && (AConnection.As<IkyxMediaStreamSource>() || AConnection.As<IkyxMediaStreamSource2>());
}

bool EngineDM_IsDestroying(const TComponent* AComponent) {
  // Used before unsubscribing from another component, which is left alone once its destruction has
  // begun. Null gives false, so the callers test for null themselves.
  return AComponent != nullptr && AComponent->ComponentState().Contains(csDestroying);
}

}  // namespace

const std::string& RTAEngineDM_TextDefault(const std::string& AText) {
  // The comparison is by address and not by content: two texts with the same wording stay
  // distinct, and a string outside the table ends in the failed assertion below.
  for (const TEngineDM_Text& text : EngineDM_Texts())
    if (text.Text == &AText) return text.Default;
  AssertFailed(nullptr, CEngineDM_UnitName, __LINE__);
}

void RTAEngineDM_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The name check makes repeated calls harmless. The initializer is only handed over here and is
  // called by the unit controller.
  if (!units->IsUnitRegistered(CEngineDM_UnitName))
    units->UnitRegister(CEngineDM_UnitName, &EngineDM_Initialize, nullptr, 2, false);
}

// --- Stop action ---------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRTAEngineAction) {
  b.Prop("Caption", &TRTAEngineAction::CaptionGet, &TRTAEngineAction::CaptionSet);
  b.Prop("ImageIndex", &TRTAEngineAction::ImageIndexGet, &TRTAEngineAction::ImageIndexSet).Default(-1);
}

TRTAEngineAction::TRTAEngineAction(TComponent* AOwner) : TAction(AOwner) {}

TRTAEngineAction::~TRTAEngineAction() = default;

void TRTAEngineAction::CaptionSet(const std::string& AValue) { FCaption = AValue; }

void TRTAEngineAction::ImageIndexSet(int32_t AValue) { FImageIndex = AValue; }

// --- Engine module: construction -------------------------------------------------------

KYX_IMPLEMENT_CLASS(TdmRTAEngine) {}

TdmRTAEngine::TdmRTAEngine(TComponent* AOwner) : TdmLocalized(AOwner) {
  // The components have to exist first, because DataModuleCreate attaches its connections to
  // RTAPlaybackDefault and RTARecordingDefault.
  ComponentsMake();
  DataModuleCreate(this);
  // Only the instance that finds the global pointer free takes it and switches on the delay
  // services; the destructor undoes both under the matching condition.
  if (dmRTAEngine == nullptr) {
    dmRTAEngine = this;
    DelayByETC_EngineServicesSet(true);
  }
}

TdmRTAEngine::~TdmRTAEngine() {
  // A second module must not clear the pointer or switch off the services that the first one still
  // provides.
  if (dmRTAEngine == this) {
    dmRTAEngine = nullptr;
    DelayByETC_EngineServicesSet(false);
  }
  // The module hears the running task and its stimulus while its links hold
  // them; a link lets go of a freed instance by itself, whose subscriptions
  // went with it.
  if (TkyxMediaServerTask_RTA* task = TaskRunningGet(); task != nullptr && !EngineDM_IsDestroying(task))
    PropertyChangeNotificationRemoveFrom(task, this);
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusRunningGet();
      stimulus != nullptr && !EngineDM_IsDestroying(stimulus))
    PropertyChangeNotificationRemoveFrom(stimulus, this);
  // The stored device states were created without an owner, so they are deleted here. They are
  // null if no device state was ever stored.
  delete FPlaybackState;
  FPlaybackState = nullptr;
  delete FRecordingState;
  FRecordingState = nullptr;
}

void TdmRTAEngine::BeforeDestruction() {
  // A destruction cannot raise: a failing stop is reported and the module goes.
  try {
    // The stop has to happen before the destructor body runs, while the connections, the manager
    // and the stored device states it works with are still there.
    DataModuleDestroy(this);
  } catch (const std::exception& e) {
    ApplicationExceptionReport(e);
  }
  TdmLocalized::BeforeDestruction();
}

void TdmRTAEngine::ComponentsMake() {
  // Creates a component, names it and puts it into its field. The owner is a parameter because
  // actStop belongs to the action list and not to the module.
  auto make = [this]<class T>(T*& AField, const char* AName, TComponent* AOwner) -> T* {
    AField = kyx::Create<T>(AOwner);
    AField->SetName(AName);
    return AField;
  };

  make(RTAManager, "RTAManager", this);
  make(RTAControllerDefault, "RTAControllerDefault", this);
  make(RTAPlaybackDefault, "RTAPlaybackDefault", this);
  make(RTARecordingDefault, "RTARecordingDefault", this);
  // The manager asks this module through the three events set below: which session class to use,
  // which framing an endpoint prefers, and which stream processor serves its connections.
  RTAManager->DefaultControllerSet(RTAControllerDefault);
  RTAManager->OnControllerSessionClassGetSet(
      TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(this, &TdmRTAEngine::RTAManagerControllerSessionClassGet));
  RTAManager->OnEndpointFramingPreferencesGetSet(
      TkyxRTAEndpointFramingPreferencesGetEvent::Of(this, &TdmRTAEngine::RTAManagerEndpointFramingPreferencesGet));
  RTAManager->OnEndpointStreamProcessorCreateSet(
      TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &TdmRTAEngine::RTAManagerEndpointStreamProcessorCreate));
  // The links are set from both sides: the controller learns its default endpoints and its
  // manager, and each endpoint learns its controller.
  RTAControllerDefault->DefaultPlaybackSet(RTAPlaybackDefault);
  RTAControllerDefault->DefaultRecordingSet(RTARecordingDefault);
  RTAControllerDefault->ManagerSet(RTAManager);
  RTAPlaybackDefault->ControllerSet(RTAControllerDefault);
  RTARecordingDefault->ControllerSet(RTAControllerDefault);

  make(btpIndicatorValue, "btpIndicatorValue", this);
  btpIndicatorValue->PropNameSet("Value");
  btpIndicatorValue->SourcePositionSet(1.0);
  make(btpIndicatorValueHigh, "btpIndicatorValueHigh", this);
  btpIndicatorValueHigh->PropNameSet("ValueHigh");
  btpIndicatorValueHigh->SourcePositionSet(1.0);
  make(btpVeff_To_Caption, "btpVeff_To_Caption", this);
  btpVeff_To_Caption->FormatSet("#0.000");
  btpVeff_To_Caption->PropNameSet("Caption");
  btpVeff_To_Caption->SourcePositionSet(1.0);

  // The default task, made as its stored form makes it: the task with its
  // five children named after it.
  mstVuxPro = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(this, "mstVuxPro", RTAManager);
  // The children come back through general getters, while the fields need the concrete component
  // classes. A child of another class gives null here and is caught by the assertion that follows,
  // before the fields are used.
  mstVuxPro_Controller = dynamic_cast<TkyxMediaServerTaskComponent_Controller*>(mstVuxPro->ControllerGet());
  mstVuxPro_Recording = dynamic_cast<TkyxMediaServerTaskComponent_Endpoint*>(mstVuxPro->RecordingGet());
  mstVuxPro_Playback = dynamic_cast<TkyxMediaServerTaskComponent_Endpoint*>(mstVuxPro->PlaybackGet());
  mstVuxPro_Processor = dynamic_cast<TkyxMediaServerTaskComponent_Processor*>(mstVuxPro->ProcessorGet());
  mstVuxPro_Stimulus = dynamic_cast<TkyxMediaServerTaskComponent_Stimulus*>(mstVuxPro->StimulusGet());
  ENGINEDM_ASSERT(mstVuxPro_Controller != nullptr && mstVuxPro_Recording != nullptr &&
                    mstVuxPro_Playback != nullptr && mstVuxPro_Processor != nullptr && mstVuxPro_Stimulus != nullptr);
  // The task has a controller of its own but shares the default endpoints with
  // RTAControllerDefault. These are the endpoints that DataModuleCreate gives to the two
  // connections.
  mstVuxPro_Controller->DefaultPlaybackSet(RTAPlaybackDefault);
  mstVuxPro_Controller->DefaultRecordingSet(RTARecordingDefault);
  mstVuxPro_Processor->ActiveSet(false);
  mstVuxPro_Processor->FlushInterval__msSet(0);
  TkyxMediaStreamRTAProperties* properties = mstVuxPro_Processor->PropertiesGet();
  properties->ScopeTimeWindow__msSet(1000.0);
  properties->TimeWindow__msSet(200.0);
  properties->TriggerGet()->Acquision__msSet(20.0);
  properties->TriggerGet()->Pretriggering__msSet(10.0);
  // The level exists only on threshold parameters. If the trigger currently holds parameters of
  // another kind, the cast gives null and they stay as they are.
  if (auto* threshold =
          dynamic_cast<TkyxMediaStreamTriggerModeParameters_Threshold*>(properties->TriggerGet()->ParametersGet()))
    threshold->LevelSet(0.005);
  properties->RMSTimeWeighting__msSet(25.0);
  mstVuxPro_Stimulus->ActiveSet(false);
  mstVuxPro_Stimulus->ActiveChannelSet(0);

  make(msdfAmbienceDefault, "msdfAmbienceDefault", this);
  msdfAmbienceDefault->ActiveSet(false);
  msdfAmbienceDefault->AirConditionsGet()->AirTemperature__degrees_CSet(20.0);
  // 101.325 kPa is the standard atmosphere, set here together with 20 degrees Celsius as the
  // default air conditions.
  msdfAmbienceDefault->AirConditionsGet()->AirPressure__kPaSet(101.325);
  make(msdfSystem_InputDefault, "msdfSystem_InputDefault", this);
  msdfSystem_InputDefault->ActiveSet(false);
  // The input factor reads the target endpoint and the output factor further down the reference
  // endpoint; both use the generic latency component.
  msdfSystem_InputDefault->EndpointSet(TkyxMediaStreamRTADelayCalculator::erTarget);
  msdfSystem_InputDefault->LatencyComponentSet(kyxmslcGeneric);
  make(msdfSystem_OutputDefault, "msdfSystem_OutputDefault", this);
  msdfSystem_OutputDefault->ActiveSet(false);
  msdfSystem_OutputDefault->EndpointSet(TkyxMediaStreamRTADelayCalculator::erReference);
  msdfSystem_OutputDefault->LatencyComponentSet(kyxmslcGeneric);
  make(msdfElectricalDefault, "msdfElectricalDefault", this);
  msdfElectricalDefault->ActiveSet(false);
  make(msdfAcousticalDefault, "msdfAcousticalDefault", this);

  // Adds a factor to a calculator as an entry with an active flag of its own. The factor object
  // itself is shared: the input, output and electrical factors are given to both calculators, so
  // changing such a factor concerns both, while an entry's flag concerns one.
  auto factorAdd = [](TkyxMediaStreamRTADelayCalculator* ACalculator, TkyxMediaStreamDelayCustomFactor* AFactor,
                      bool AActive) {
    TkyxMediaStreamDelayCalculatorFactor* entry = ACalculator->FactorsGet()->Add();
    entry->FactorSet(AFactor);
    entry->ActiveSet(AActive);
  };
  make(msDelayCalculator_Electrical, "msDelayCalculator_Electrical", this);
  msDelayCalculator_Electrical->DurationMax__msSet(1000);
  msDelayCalculator_Electrical->UpdateIntervalMin__msSet(3);
  msDelayCalculator_Electrical->SampleRateSet(TkyxMediaStreamRTADelayCalculator::srsActual);
  factorAdd(msDelayCalculator_Electrical, msdfSystem_InputDefault, false);
  factorAdd(msDelayCalculator_Electrical, msdfSystem_OutputDefault, false);
  // Of the electrical calculator's three entries only this one starts active.
  factorAdd(msDelayCalculator_Electrical, msdfElectricalDefault, true);
  make(msDelayCalculator_Acoustical, "msDelayCalculator_Acoustical", this);
  msDelayCalculator_Acoustical->DurationMax__msSet(1000);
  msDelayCalculator_Acoustical->UpdateIntervalMin__msSet(3);
  factorAdd(msDelayCalculator_Acoustical, msdfSystem_InputDefault, false);
  factorAdd(msDelayCalculator_Acoustical, msdfSystem_OutputDefault, false);
  factorAdd(msDelayCalculator_Acoustical, msdfAmbienceDefault, false);
  // The acoustical calculator starts with two active entries, electrical and acoustical; the
  // entries for the system input, the system output and the ambience wait until they are switched
  // on.
  factorAdd(msDelayCalculator_Acoustical, msdfElectricalDefault, true);
  factorAdd(msDelayCalculator_Acoustical, msdfAcousticalDefault, true);

  make(alElectronics, "alElectronics", this);
  make(actStop, "actStop", alElectronics);
  // The caption and image are those of the idle state; actStopUpdate later changes the image and
  // the enabled state with the running streams.
  actStop->CaptionSet("Stop Input/Output");
  actStop->ImageIndexSet(3);
  actStop->OnExecute = TNotifyEvent::Of(this, &TdmRTAEngine::actStopExecute);
  actStop->OnUpdate = TNotifyEvent::Of(this, &TdmRTAEngine::actStopUpdate);

  using _tTaskNotify = TkyxMediaServerTaskTemplate::_tTaskNotify;
  // msttDefault carries the handling common to all tasks. The other two templates name it as their
  // master and add their own steps, so a change to its handlers affects input calibrations and
  // measurements alike.
  make(msttDefault, "msttDefault", this);
  msttDefault->OnTaskEndpointActiveUpdateSet(TkyxMediaServerTaskTemplate::_tTaskEndpointActiveUpdate::Of(
      this, &TdmRTAEngine::msttDefaultTaskEndpointActiveUpdate));
  msttDefault->OnTaskStartingSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttDefaultTaskStarting));
  // Every template's stop reaches its master last: the running-task link is
  // let go whichever template the task used.
  msttDefault->OnTaskStoppedSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttDefaultTaskStopped));
  make(msttInputCalibration, "msttInputCalibration", this);
  msttInputCalibration->MasterSet(msttDefault);
  msttInputCalibration->OnTaskStartingSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttInputCalibrationTaskStarting));
  make(msttMeasurement, "msttMeasurement", this);
  msttMeasurement->MasterSet(msttDefault);
  msttMeasurement->OnTaskRunningSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttMeasurementTaskRunning));
  msttMeasurement->OnTaskStartingSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttMeasurementTaskStarting));
  msttMeasurement->OnTaskStoppedSet(_tTaskNotify::Of(this, &TdmRTAEngine::msttMeasurementTaskStopped));

  // The default task is treated as a measurement, so its events go to the measurement handlers
  // and, through the master, to the common ones.
  mstVuxPro->TemplateSet(msttMeasurement);
}

// --- Handlers ----------------------------------------------------------------------------

void TdmRTAEngine::DataModuleCreate(TObject* /*ASender*/) {
  // Makes a connection owned by the module and attaches it to an engine endpoint. Its activating
  // event stores the device state and its deactivating event restores it, so both have to be
  // connected before a device can be activated.
  auto connectionMake = [this](TkyxRTAEngineEndpointConnection*& AField, TkyxMediaStreamingRTAEndpoint* AEndpoint) {
    AField = kyx::Create<TkyxRTAEngineEndpointConnection>(this);
    AField->EngineEndpointSet(AEndpoint);
    AField->OnDeviceActivatingSet(TNotifyEvent::Of(this, &TdmRTAEngine::RTAConnectionDeviceActivating));
    AField->OnDeviceDeactivatingSet(TNotifyEvent::Of(this, &TdmRTAEngine::RTAConnectionDeviceDeactivating));
  };
  connectionMake(FPlaybackConnection, RTAPlaybackDefault);
  connectionMake(FRecordingConnection, RTARecordingDefault);
  // Null marks the session class as undecided; the first call of RTASessionKeepRunningGet then
  // chooses it.
  FRTASessionClassCurrent = nullptr;
  FRTADefaultStopPendingCount.store(0);
}

void TdmRTAEngine::DataModuleDestroy(TObject* /*ASender*/) { RTADefaultStop(); }

void TdmRTAEngine::actStopExecute(TObject* /*ASender*/) { RTADefaultStop(); }

void TdmRTAEngine::actStopUpdate(TObject* /*ASender*/) {
  // Running means that one of the two connections is streaming. The action is then enabled with
  // image 2, otherwise disabled with image 3.
  const bool running = RTADefaultIsRunningGet();
  actStop->SetEnabled(running);
  actStop->ImageIndexSet(running ? 2 : 3);
}

TkyxMediaStreamingRTASessionClass TdmRTAEngine::RTAManagerControllerSessionClassGet(
    TkyxMediaStreamingRTAManager* /*AManager*/, TkyxMediaStreamingRTAController* /*AController*/) {
  // The question goes through RTASessionKeepRunningGet, which also makes the first choice of the
  // class if none was made yet.
  return RTASessionKeepRunningGet() ? TkyxMediaStreamingRTASession_KeepRunning::StaticClass()
                                    : TkyxMediaStreamingRTASession_FihishOnStop::StaticClass();
}

bool TdmRTAEngine::RTAManagerEndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                           int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                                                           int32_t& ASampleRateDefault__Hz) {
  // The endpoint is recognised by comparing it with the one each connection holds, which
  // RTAManagerEndpointStreamProcessorCreate sets. An endpoint that matches neither gives false and
  // leaves the three values as the caller passed them.
  TkyxRTAEngineEndpointConnection* connection = nullptr;
  if (FRecordingConnection != nullptr && AEndpoint == FRecordingConnection->ControllerEndpointGet())
    connection = FRecordingConnection;
  else if (FPlaybackConnection != nullptr && AEndpoint == FPlaybackConnection->ControllerEndpointGet())
    connection = FPlaybackConnection;
  if (connection == nullptr) return false;
  TSoundcardDevice* const device = connection->DeviceGet();
  // The rate is written before the framing is worked out, so the caller has the device's sample
  // rate even when the call below returns false.
  if (device != nullptr && device->Sampling() != nullptr)
    ASampleRateDefault__Hz = static_cast<int32_t>(device->Sampling()->SampleRate());
  return DeviceFramingPreferencesGet(device, ABufferCount, AFramesPerBuffer, ASampleRateDefault__Hz);
}

IRef<IkyxMediaStreamProcessor> TdmRTAEngine::RTAManagerEndpointStreamProcessorCreate(
    TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections) {
  // Nothing to connect tells neither direction: refused rather than guessed.
  if (AConnections.empty()) throw EOleSysError(HResultMessage(E_INVALIDARG), E_INVALIDARG);
  // One source among the connections is enough to make this the playback side; a list without a
  // source is recording.
  const bool playback = std::any_of(AConnections.begin(), AConnections.end(), EngineDM_IsSourceConnection);
  TkyxRTAEngineEndpointConnection* const connection = playback ? FPlaybackConnection : FRecordingConnection;
  // The endpoint is bound before the processor is made, so that a later framing question for it
  // finds this connection.
  connection->ControllerEndpointSet(AEndpoint);
  return connection->StreamProcessorCreate(AConnections);
}

// --- Task start -------------------------------------------------------------------------

void TdmRTAEngine::msttDefaultTaskStarting(TkyxMediaServerTask_RTA* ATask) {
  ENGINEDM_ASSERT(ATask != nullptr);
  // Marks a start that has not reached running yet. msttMeasurementTaskRunning clears the mark,
  // and if the task ends while it is still set, msttMeasurementTaskStopped knows that nothing was
  // streamed.
  FTaskStartPending = ATask;
  // Another task running under the same manager is stopped before the devices are touched; the
  // starting task is passed as the one allowed to stay.
  if (TkyxMediaStreamingRTAController* controller = ATask->ControllerGet())
    StopRunningTasks(controller->ManagerGet(), ATask);

  // These stand outside the try block so that the handler can tell which device was being prepared
  // and build hints for it.
  TSoundcardDevice* devicePrepared = nullptr;
  TSoundcardInput* input = nullptr;
  TSoundcardOutput* output = nullptr;
  try {
    // Output.
    if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = ATask->StimulusGet()) {
      output = TaskSoundcardOutputGet(ATask);
      if (output != nullptr) {
        devicePrepared = output;
        // A device that cannot be prepared cancels the task without leaving this handler: the
        // input part below still runs, and the task is still linked at the end.
        if (!TaskStart_OutputDevicePrepare(ATask, output)) {
          ATask->Cancel();
        } else if (FPlaybackConnection->IsRunningGet()) {
          // A running kept-alive stream is not restarted for a new task: this
          // is how the new task learns its format.
          IRef<IkyxMediaFormat> format;
          uint32_t sampleRate = 0;
          if (FPlaybackConnection->StreamFormatRememberedGet(true, format, sampleRate))
            stimulus->StreamFormatChangedNotify(format->ChannelCountGet(), sampleRate, format);
        }
      }
    }

    // Input.
    if (TkyxMediaStreamSink_BufferClient_RTA* processor = ATask->ProcessorGet()) {
      input = TaskSoundcardInputGet(ATask);
      // This replaces the output as the device a failure is blamed on, so an error from here on
      // gives hints for the input.
      devicePrepared = input;
      if (input != nullptr) {
        // Sample-rate match.
        if (output != nullptr) {
          TSampling* const samplingIn = input->Sampling();
          TSampling* const samplingOut = output->Sampling();
          ENGINEDM_ASSERT(samplingIn != nullptr && samplingOut != nullptr);
          const uint32_t rateIn = samplingIn->SampleRate();
          const uint32_t rateOut = samplingOut->SampleRate();
          // Input and output have to run at one rate. With the input at 44100 and the output at
          // 48000, an output without 44100 is named in the error; otherwise an input without 48000
          // is. If each supports the other's rate, the selection itself is inconsistent and the
          // assertion reports both captions.
          if (rateIn != rateOut) {
            auto notSupported = [](TSoundcardDevice* ADevice, uint32_t ARate) {
              const std::string deviceText = Format(
                  "%s \"%s (%s)\"", {EngineDM_DeviceKindText(ADevice), ADevice->Caption(), EngineDM_SoundcardCaptionOf(ADevice)});
              throw EkyxNoMatchForSpecifiedMediaFormat(
                  EngineDM_TextFormat(SSampling_NotSupported, {deviceText, SampleRateToStr(static_cast<int32_t>(ARate))}),
                  CkyxHResult_NoMatchForSpecifiedMediaFormat);
            };
            if (!output->Samplings()->SampleRateSupported(rateIn)) notSupported(output, rateIn);
            if (!input->Samplings()->SampleRateSupported(rateOut)) notSupported(input, rateOut);
            AssertFailed(Format("Sample rate are not equal: %s <> %s", {samplingOut->Caption(), samplingIn->Caption()})
                             .c_str(),
                         CEngineDM_UnitName, __LINE__);
          }
        }

        if (!TaskStart_InputDevicePrepare(ATask, input)) {
          ATask->Cancel();
        } else if (FRecordingConnection->IsRunningGet()) {
          IRef<IkyxMediaFormat> format;
          uint32_t sampleRate = 0;
          // The counterpart of the playback case: a recording stream kept alive from an earlier
          // task passes its remembered format to the new processor.
          if (FRecordingConnection->StreamFormatRememberedGet(false, format, sampleRate))
            processor->StreamFormatChangedNotify(format->ChannelCountGet(), sampleRate, format);
        }
      }
    }

    // Also after a cancel: the end of the start reaches the stop handlers,
    // which let the link go.
    TaskRunningSet(ATask);
  } catch (const Exception& e) {
    // System errors, blocked endpoints and unconnected pins are expected failures that the user is
    // told about. Other exceptions are passed on unchanged.
    const bool handled = dynamic_cast<const EOleSysError*>(&e) != nullptr ||
                         dynamic_cast<const EkyxSonyx_MeasurementHostDeviceEndpointBlocked*>(&e) != nullptr ||
                         dynamic_cast<const EkyxSonyx_MeasurementHostDevicePinNotConnected*>(&e) != nullptr;
    if (!handled) throw;
    std::string message = SMeasurementCouldNotBeStarted + ": " + e.Message();
    TStringList hints;
    // The pointers hold whatever had been found before the failure. Those still null are replaced
    // by the application's selected devices inside the call.
    LowerSamplingHintsAdd(&hints, devicePrepared, input, output, &e);
    message += EngineDM_TroubleshootingText(&hints);
    // The report comes before the cancel, so the user gets the cause together with the hints and
    // not just a task that ended.
    TaskErrorReport(ATask, message);
    ATask->Cancel();
  }
}

bool TdmRTAEngine::TaskStart_DevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardDevice* ADevice) {
  ENGINEDM_ASSERT(ADevice != nullptr);
  if (!ADevice->Connected()) return false;
  // Read once, because it matters in two places below: it keeps a failed enable from raising an
  // error, and it turns a negative result into a positive one at the end.
  const bool acceptDisconnected = EngineDM_AcceptDisconnected(ADevice);

  bool result = false;
  try {
    TSampling* const sampling = ADevice->Sampling();
    TkyxSonyx_MeasurementHostEndpoint_Software* const endpoint = ADevice->SoftwareEndpoint();
    // These checks stand inside the try block, so an exception they raise also gets the device's
    // name added before it travels on.
    ENGINEDM_ASSERT(sampling != nullptr);
    ENGINEDM_ASSERT(endpoint != nullptr);
    ENGINEDM_ASSERT(sampling->ChannelsCount() > 0);
    const TkyxSampleFormat format = sampling->SampleFormat();

    // Readiness alone is not enough: rate, connected channels and sample format must also agree
    // with the selected sampling. If one differs, the endpoint is set up anew.
    if (endpoint->IsIOReady() && endpoint->SampleRate__HzGet() == sampling->SampleRate() &&
        endpoint->Channels_ConnectedCountGet() == sampling->ChannelsCount() &&
        format.Match(endpoint->SampleFormatGet())) {
      // A stream that already has the right format is left alone.
      result = true;
    } else {
      // A ready endpoint with another format is taken down first. A running task other than this
      // one is stopped before the disable, because it may be streaming through the endpoint.
      if (endpoint->IsIOReady()) {
        if (TkyxMediaStreamingRTAController* controller = ATask != nullptr ? ATask->ControllerGet() : nullptr)
          StopRunningTasks(controller->ManagerGet(), ATask);
        endpoint->IODisable();
      }
      auto formatApply = [&](TkyxSampleFormat AFormat) {
        // A sampling with a speaker mask is applied with the exact positions; a mask of 0 says
        // nothing about them, so only the channel count is passed.
        if (sampling->ChannelsMask() != 0)
          endpoint->StreamFormatUpdate3(sampling->ChannelsMask(), AFormat, sampling->SampleRate());
        else
          endpoint->StreamFormatUpdate2(static_cast<uint16_t>(sampling->ChannelsCount()), AFormat,
                                        sampling->SampleRate());
      };
      // Only a format mismatch leads to the second attempt. 24 bits with 24 valid are tried again
      // as 24 with 0, and 24 with 0 as 24 with 24. 32 bits with 24 valid have no such twin, so the
      // exception goes on.
      try {
        formatApply(format);
      } catch (const EkyxNoMatchForSpecifiedMediaFormat&) {
        // The other encoding of the same layout, once: all bits valid is
        // also written as valid bits 0, and the other way round.
        if (format.ValidBits == format.BitsPerSample)
          formatApply(TkyxSampleFormat::Create(format.BitsPerSample, 0));
        else if (format.ValidBits == 0)
          formatApply(TkyxSampleFormat::Create(format.BitsPerSample, format.BitsPerSample));
        else
          throw;
      }
      // The format has to be settled before the enable, which prepares the endpoint for streaming.
      const HRESULT hr = endpoint->IOEnable();
      if (FAILED(hr)) {
        // A failure code is raised as an exception unless disconnected devices are accepted. In
        // that case the result stays false here and is turned into true at the end of the method.
        if (!acceptDisconnected) OleError(hr);
        result = false;
      } else {
        ENGINEDM_ASSERT(endpoint->IsIOReady());
        result = true;
      }
    }
  } catch (Exception& e) {
    // The exception is caught by reference, given a fuller message and thrown again as the same
    // object. Its type survives, and msttDefaultTaskStarting depends on that to recognise blocked
    // endpoints and unconnected pins.
    const bool blocked = dynamic_cast<EkyxSonyx_MeasurementHostDeviceEndpointBlocked*>(&e) != nullptr;
    std::string message = e.Message();
    // An exception may arrive without a text. Two kinds then get a wording of their own; for
    // others the first part of the failure text stays empty.
    if (message.empty()) {
      if (blocked)
        message = SDeviceEndpointBlocked;
      else if (dynamic_cast<EkyxSonyx_MeasurementHostDevicePinNotConnected*>(&e) != nullptr)
        message = SDeviceDisconnected;
    }
    message = EngineDM_DeviceFailureText(message, ADevice);
    if (blocked) message += "\r\n" + SDeviceEndpointBlocked_Hint;
    e.MessageSet(std::move(message));
    throw;
  }
  if (!result && acceptDisconnected) result = true;
  return result;
}

bool TdmRTAEngine::TaskStart_OutputDevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardOutput* ADevice) {
  if (!TaskStart_DevicePrepare(ATask, ADevice)) return false;
  // The state is stored before the mute and volume are changed below, so that it can be given back
  // later. For the connection's active device this has already happened in the activating event.
  if (ADevice != FPlaybackConnection->DeviceActiveGet())
    RTAConnectionDeviceStateUpdate(FPlaybackConnection, sdesuaStore, ADevice);
  // Only measurement tasks have a measurement controller. Its hardware, generator and stimulus
  // entries for this device are activated and the signal path is set up before TargetUpdate
  // evaluates them.
  if (auto* measurement = dynamic_cast<TkyxMediaServerTask_RTA_Measurement*>(ATask)) {
    TkyxMeasurementController* const mc = measurement->MeasurementControllerGet();
    mc->AcceptDisconnectedSet(EngineDM_AcceptDisconnected(ADevice));
    mc->StimulusSources()->AcceptMultipleSet(false);
    mc->Stimulus()->ItemGetAssert(ADevice->HardwareEndpoint())->ActiveSet(true);
    mc->Generator()->ItemGetAssert(ADevice->SoftwareEndpoint())->ActiveSet(true);
    mc->StimulusSources()->ItemGetAssert(ADevice->SoftwareEndpoint())->ActiveSet(true);
    ADevice->SignalPathSetupDefault();
    mc->TargetUpdate();
  }
  // This looks at the stimulus linked at this moment. When the link later moves to the new task's
  // stimulus, StimulusRunningRefChanged updates the mute again.
  OutputMuteUpdate(ADevice);
  // Its answer does not count: a volume without range stays where it is.
  ADevice->VolumeMaxCheckForce(-1);
  return true;
}

bool TdmRTAEngine::TaskStart_InputDevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardInput* ADevice) {
  if (!TaskStart_DevicePrepare(ATask, ADevice)) return false;
  // As on the output side, the state of a device that is not yet active is stored before anything
  // on it is changed.
  if (ADevice != FRecordingConnection->DeviceActiveGet())
    RTAConnectionDeviceStateUpdate(FRecordingConnection, sdesuaStore, ADevice);
  if (auto* measurement = dynamic_cast<TkyxMediaServerTask_RTA_Measurement*>(ATask)) {
    TkyxMeasurementController* const mc = measurement->MeasurementControllerGet();
    mc->AcceptDisconnectedSet(EngineDM_AcceptDisconnected(ADevice));
    // The response side takes the hardware endpoint and the application input the software
    // endpoint; ItemGetAssert expects both to be known to the controller.
    mc->Response()->ItemGetAssert(ADevice->HardwareEndpoint())->ActiveSet(true);
    mc->AppInput()->ItemGetAssert(ADevice->SoftwareEndpoint())->ActiveSet(true);
    ADevice->SignalPathSetupDefault();
    mc->TargetUpdate();
  }
  // While the input is being calibrated its sensitivities are left alone here. Otherwise they go
  // to the recording connection before streaming begins, and msttMeasurementTaskRunning repeats
  // this once the task runs.
  if (!ADevice->Calibrating()) FRecordingConnection->ChannelSensitivityUpdate(ADevice->Channels());
  return true;
}

bool TdmRTAEngine::DeviceFramingPreferencesGet(TSoundcardDevice* ADevice, int32_t& /*ABufferCount*/,
                                               int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz) {
  // A missing device, endpoint or sampling gives false. The buffer count is never changed, and the
  // two other values are written only after the frame count has been found.
  if (ADevice == nullptr) return false;
  TkyxSonyx_MeasurementHostEndpoint_Software* const endpoint = ADevice->SoftwareEndpoint();
  TSampling* const sampling = ADevice->Sampling();
  if (endpoint == nullptr || sampling == nullptr) return false;
  const uint32_t rate = sampling->SampleRate();
  int32_t frames = 0;
  if (!DeviceFramesPerBufferOf(endpoint->IsUSBDevice(), endpoint->IsHDAudio(), endpoint->IsRealtimeIO(), rate, frames))
    return false;
  ASampleRateDefault__Hz = static_cast<int32_t>(rate);
  AFramesPerBuffer = frames;
  return true;
}

bool TdmRTAEngine::DeviceFramesPerBufferOf(bool AIsUSBDevice, bool AIsHDAudio, bool AIsRealtimeIO,
                                           uint32_t ASampleRate, int32_t& AFramesPerBuffer) {
  TSoundcardDeviceBufferKind kind;
  // USB is tested first, so it wins over HD audio if both are reported. Realtime mode makes a
  // difference for USB and for the standard kind but not for HD audio.
  if (AIsUSBDevice)
    kind = AIsRealtimeIO ? sdbkUSBRT : sdbkUSB;
  else if (AIsHDAudio)
    kind = sdbkHDAudio;
  else
    kind = AIsRealtimeIO ? sdbkRT : sdbkStandard;
  int32_t duration__ms = ApplicationEntryGet()->Settings()->Electronics()->BufferSizeDefault()->ValueGet(kind);
  // A setting of 0 stands for the default of 64 ms, and a negative one gives false without
  // touching AFramesPerBuffer.
  if (duration__ms == 0) duration__ms = 64;
  if (duration__ms <= 0) return false;
  // Milliseconds times rate divided by 1000 gives frames: 64 ms at 48000 Hz are 3072, and at 44100
  // Hz 2822.4 is rounded to 2822. The product is computed as double, so it cannot overflow an
  // integer.
  AFramesPerBuffer = static_cast<int32_t>(Round(static_cast<double>(duration__ms) * ASampleRate / 1000.0));
  return true;
}

void TdmRTAEngine::LowerSamplingHintsAdd(TStrings* AHints, TSoundcardDevice* ATargetDevice, TSoundcardInput* AInput,
                                         TSoundcardOutput* AOutput, const std::exception* /*AError*/) {
  // The fallbacks come before the target is compared, because the target must be one of these two
  // devices.
  if (AInput == nullptr) AInput = ApplicationEntryGet()->SoundcardInput();
  if (AOutput == nullptr) AOutput = ApplicationEntryGet()->SoundcardOutput();
  TSoundcardDevice* target = ATargetDevice;
  TSoundcardDevice* other = nullptr;
  // Without a target the output is examined and the input is the partner. With one, the partner is
  // whichever of the two it is not.
  if (target == nullptr) {
    target = AOutput;
    other = AInput;
  } else {
    ENGINEDM_ASSERT(target == AInput || target == AOutput);
    other = target == AInput ? static_cast<TSoundcardDevice*>(AOutput) : static_cast<TSoundcardDevice*>(AInput);
  }
  ENGINEDM_ASSERT(target != nullptr);
  const TSampling* const current = target->Sampling();
  const TSamplings* const samplings = target->Samplings();
  if (current == nullptr || samplings == nullptr) return;

  // 0 is passed as the bit count when there is no partner or its sampling is unknown.
  const uint16_t otherBits = other != nullptr && other->Sampling() != nullptr ? other->Sampling()->ActualBits() : 0;
  uint32_t rateLower = 0;
  const TSampling* framing = nullptr;
  for (int32_t i = 0; i < samplings->Count(); ++i) {
    const TSampling* const item = samplings->ItemGet(i);
    // A sampling is worth suggesting only if the partner device has one near its rate as well;
    // otherwise following the hint would lead to the next failure. Without a partner nothing is
    // filtered.
    if (other != nullptr &&
        (other->Samplings() == nullptr || other->Samplings()->IndexOfNearest(item->SampleRate(), otherBits) < 0))
      continue;
    if (item->SampleRate() < current->SampleRate() && (rateLower == 0 || item->SampleRate() < rateLower))
      rateLower = item->SampleRate();
    // The same rate in another sample format. A later match replaces an earlier one, so the last
    // in the list is suggested.
    if (item->SampleRate() == current->SampleRate() && !(item->SampleFormat() == current->SampleFormat()))
      framing = item;
  }
  // The first sampling with fewer channels is taken. The partner device is not asked here, since
  // its channel count does not have to match.
  const TSampling* channels = nullptr;
  for (int32_t i = 0; i < samplings->Count() && channels == nullptr; ++i)
    if (samplings->ItemGet(i)->ChannelsCount() < current->ChannelsCount()) channels = samplings->ItemGet(i);

  // Each hint is added only if a candidate was found, so the list can stay empty and the
  // troubleshooting text is then left out.
  if (rateLower != 0)
    AHints->Add(EngineDM_TextFormat(SSampling_Hint_SampleRate, {SampleRateToStr(static_cast<int32_t>(rateLower))}));
  if (framing != nullptr) AHints->Add(EngineDM_TextFormat(SSampling_Hint_Framing, {framing->Caption()}));
  if (channels != nullptr)
    AHints->Add(EngineDM_TextFormat(SSampling_Hint_ChannelsConfig,
                           {SpeakerPositionsCaption(SpeakerPositionsToMask(channels->SpeakerPositions())),
                            target->Caption()}));
}

// --- Endpoint activation ------------------------------------------------------------------

void TdmRTAEngine::msttDefaultTaskEndpointActiveUpdate(TkyxMediaServerTask_RTA* ATask,
                                                       TkyxMediaStreamingRTAEndpoint* AEndpoint, bool AActive) {
  ENGINEDM_ASSERT(ATask != nullptr && AEndpoint != nullptr);
  try {
    AEndpoint->ActiveSet(AActive);
  } catch (const EOleSysError& e) {
    // Only a failed activation of a task that is still wanted is reported. A failure while
    // deactivating, or after a cancel, is passed on without a message.
    if (AActive && !ATask->IsCancelledGet()) {
      // The device that is really active is preferred; the application's selection steps in if the
      // connection has none.
      auto* input = dynamic_cast<TSoundcardInput*>(FRecordingConnection->DeviceActiveGet());
      if (input == nullptr) input = ApplicationEntryGet()->SoundcardInput();
      auto* output = dynamic_cast<TSoundcardOutput*>(FPlaybackConnection->DeviceActiveGet());
      if (output == nullptr) output = ApplicationEntryGet()->SoundcardOutput();
      // The recording endpoint points to the input if there is one; in the remaining cases the
      // output is named.
      TSoundcardDevice* const target = AEndpoint == ATask->RecordingGet() && input != nullptr
                                           ? static_cast<TSoundcardDevice*>(input)
                                           : static_cast<TSoundcardDevice*>(output);
      TStringList hints;
      LowerSamplingHintsAdd(&hints, target, input, output, &e);
      const std::string text = EngineDM_TextFormat(SDeviceEndpointActivationFailed, {e.Message()}) + EngineDM_TroubleshootingText(&hints);
      TaskErrorReport(ATask, EngineDM_DeviceFailureText(text, target));
      // The task is cancelled and the exception still goes on to the caller, so the caller also
      // learns that the endpoint did not become active.
      ATask->Cancel();
    }
    throw;
  }
}

// --- Other templates -------------------------------------------------------------------------

void TdmRTAEngine::msttInputCalibrationTaskStarting(TkyxMediaServerTask_RTA* ATask) {
  // The answer is ignored, as for the output: a volume that cannot be set does not keep the
  // calibration from starting.
  if (TSoundcardInput* input = TaskSoundcardInputGet(ATask)) input->VolumeMaxCheckForce(-1);
}

// Linking the task also links its stimulus, so the mute already follows the stimulus mode during
// the start.
void TdmRTAEngine::msttMeasurementTaskStarting(TkyxMediaServerTask_RTA* ATask) { TaskRunningSet(ATask); }

void TdmRTAEngine::msttMeasurementTaskRunning(TkyxMediaServerTask_RTA* ATask) {
  // From here on the task counts as having streamed, and its overruns and timeouts are looked at
  // when it stops.
  if (FTaskStartPending == ATask) FTaskStartPending = nullptr;
  TSoundcardInput* const input = TaskSoundcardInputGet(ATask);
  // The sensitivities are sent again only if the connection is really using this input; another
  // active device must not receive these channels.
  if (input != nullptr && input == FRecordingConnection->DeviceActiveGet())
    FRecordingConnection->ChannelSensitivityUpdate(input->Channels());
}

void TdmRTAEngine::msttMeasurementTaskStopped(TkyxMediaServerTask_RTA* ATask) {
  ENGINEDM_ASSERT(ATask != nullptr);
  // A start that ended without running streamed nothing to report on, and
  // endpoints it never activated still hold the previous run's counts.
  if (FTaskStartPending == ATask) {
    TaskRunningClear(ATask);
    return;
  }
  TkyxMediaStreamingRTAEndpoint* const playback = ATask->PlaybackGet();
  TkyxMediaStreamingRTAEndpoint* const recording = ATask->RecordingGet();
  TkyxRTAEngineEndpointConnection* connection = nullptr;
  const std::string* status = nullptr;
  // One cause is reported, by priority: overruns before timeouts and, within each, playback before
  // recording. If playback timed out and recording had an overrun, the recording overrun is
  // reported.
  if (playback != nullptr && playback->OverrunCountGet() > 0) {
    connection = FPlaybackConnection;
    status = &SMeasurement_StatusDataDiscontinuity;
  } else if (recording != nullptr && recording->OverrunCountGet() > 0) {
    connection = FRecordingConnection;
    status = &SMeasurement_StatusDataDiscontinuity;
  } else if (playback != nullptr && playback->IsTimeoutGet()) {
    connection = FPlaybackConnection;
    status = &SMeasurement_StatusStreamingTimeout;
  } else if (recording != nullptr && recording->IsTimeoutGet()) {
    connection = FRecordingConnection;
    status = &SMeasurement_StatusStreamingTimeout;
  }
  // Without a cause the stop was an ordinary one: nothing is reported and the streams are not
  // stopped from here, so a kept-alive session can go on.
  if (connection != nullptr) {
    // Read before the stop: the stop lets the device go.
    const std::string caption = connection->DeviceCaptionGet();
    RTADefaultStop();
    TaskErrorReport(ATask, SMeasurementStopped + ": \"" + caption + "\" - " + *status);
  }
  TaskRunningClear(ATask);
}

void TdmRTAEngine::msttDefaultTaskStopped(TkyxMediaServerTask_RTA* ATask) {
  // The mark is cleared here, in the master, which comes after the measurement template's handler.
  // Clearing it earlier would hide a failed start from that handler.
  if (FTaskStartPending == ATask) FTaskStartPending = nullptr;
  TaskRunningClear(ATask);
}

// --- Stop ---------------------------------------------------------------------------------

void TdmRTAEngine::RTADefaultStop() {
  if (RTAControllerDefault == nullptr) return;
  // The task is stopped before the connections, so it ends in its normal way and not by losing its
  // streams.
  StopRunningTasks(RTAManager, nullptr);
  // A device that a connection activated counts as well: with the
  // finish-on-stop session nothing streams after a task, yet the device
  // stays activated (its endpoint state unrestored) until a stop lets it go.
  const bool devicesActive = (FPlaybackConnection != nullptr && FPlaybackConnection->DeviceActiveGet() != nullptr) ||
                             (FRecordingConnection != nullptr && FRecordingConnection->DeviceActiveGet() != nullptr);
  // With nothing running and no device active there is nothing to release, and listeners get no
  // notification.
  if (!RTAControllerDefault->IsRunningGet() && !RTADefaultIsRunningGet() && !devicesActive) return;
  // The counter lets one stop through at a time. The first call raises it from 0 to 1 and goes on;
  // a call made during that stop raises it to 2, takes its own count back and returns.
  if (FRTADefaultStopPendingCount.fetch_add(1) + 1 > 1) {
    // A stop is under way further up the call stack.
    FRTADefaultStopPendingCount.fetch_sub(1);
    return;
  }
  try {
    // Read before the connections are stopped, because stopping them may change the controller's
    // answer.
    const bool wasRunning = RTAControllerDefault->IsRunningGet();
    if (FRecordingConnection != nullptr) FRecordingConnection->Stop();
    if (FPlaybackConnection != nullptr) FPlaybackConnection->Stop();
    if (wasRunning) RTAControllerDefault->Stop();
  } catch (...) {
    // The count must also be given back after a failure, or every later stop would be taken for a
    // nested one and do nothing.
    FRTADefaultStopPendingCount.fetch_sub(1);
    throw;
  }
  FRTADefaultStopPendingCount.fetch_sub(1);
  // Sent after the count is back at its former value, so a listener may itself call for a stop.
  PropertyChangedOf(this, "RTADefaultStop");
}

bool TdmRTAEngine::StopRunningTasks(TkyxMediaStreamingRTAManager* AManager, TkyxMediaServerTask_RTA* AAllowRunning) {
  if (AManager == nullptr) return false;
  TkyxMediaStreamingRTAControllerBase* const controller = AManager->ActiveControllerGet();
  if (controller == nullptr) return false;
  // The task is found as the parent component of the manager's active controller. A controller
  // without a task as its parent gives null and is left alone.
  auto* const task = dynamic_cast<TkyxMediaServerTask_RTA*>(controller->GetParentComponent());
  // A task that is already changing its state is not stopped again, and neither is the one allowed
  // to run. The result is true only if Stop was really called.
  if (task == nullptr || task == AAllowRunning || !task->IsRunningGet() || task->StateChangingGet()) return false;
  task->Stop();
  return true;
}

bool TdmRTAEngine::RTADefaultIsRunningGet() const {
  return (FPlaybackConnection != nullptr && FPlaybackConnection->IsRunningGet()) ||
         (FRecordingConnection != nullptr && FRecordingConnection->IsRunningGet());
}

bool TdmRTAEngine::EndpointActiveUpdateExternal(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, bool AActive) {
  // An activation from outside first stops the engine's own streams; a deactivation stops nothing.
  // The answer is false in both cases.
  if (AActive) RTADefaultStop();
  ENGINEDM_ASSERT(AEndpoint != nullptr);
  return false;
}

// --- Stream processors ------------------------------------------------------------------------

IRef<IkyxMediaStreamProcessor> TdmRTAEngine::RTAEndpointStreamProcessorCreateDefault(
    const TkyxMediaStreamConnectionArray& AConnections, TSoundcardInput* ASoundcardInput,
    TSoundcardOutput* ASoundcardOutput) {
  // As in the manager's event, a single source decides for playback. An empty list is not refused
  // here and counts as recording.
  const auto sources = std::count_if(AConnections.begin(), AConnections.end(), EngineDM_IsSourceConnection);
  TSoundcardDevice* const target =
      sources > 0 ? static_cast<TSoundcardDevice*>(ASoundcardOutput) : static_cast<TSoundcardDevice*>(ASoundcardInput);
  if (target == nullptr)
    throw EkyxNotImplemented(this, "RTAEndpointStreamProcessorCreateDefault",
                             "Could not create Stream Processor as respective method is not specified");
  TkyxRTAEngineEndpointConnection* const connection = sources > 0 ? FPlaybackConnection : FRecordingConnection;
  // The connection must already be set to the given device, because the processor is created by
  // the connection and not from the arguments.
  ENGINEDM_ASSERT(connection->DeviceGet() == target);
  return connection->StreamProcessorCreate(AConnections);
}

// --- Device state -------------------------------------------------------------------------------

TkyxRTAConnectionDeviceState*& TdmRTAEngine::DeviceStateFieldGet(TkyxRTAEngineEndpointConnection* AConnection) {
  // Returns the field itself by reference, so the caller can create the state object in it. A
  // connection that is neither of the two, null included, raises an exception.
  if (AConnection != nullptr && AConnection == FPlaybackConnection) return FPlaybackState;
  if (AConnection != nullptr && AConnection == FRecordingConnection) return FRecordingState;
  throw EkyxNotImplemented(AConnection, "..RTAConnectionDeviceStateUpdate");
}

void TdmRTAEngine::RTAConnectionDeviceStateUpdate(TkyxRTAEngineEndpointConnection* AConnection,
                                                  TSoundcardDeviceEndpointsStateUpdateAction AAction,
                                                  TSoundcardDevice* ADevice) {
  // The events pass no device and mean the connection's active one. The preparation of a task
  // names its device, because that device is not active yet.
  if (ADevice == nullptr && AConnection != nullptr) ADevice = AConnection->DeviceActiveGet();
  TkyxRTAConnectionDeviceState*& state = DeviceStateFieldGet(AConnection);
  ENGINEDM_ASSERT(ADevice != nullptr);
  // Created on first use and then kept for later activations; the destructor deletes it.
  if (state == nullptr) state = kyx::Create<TkyxRTAConnectionDeviceState>();
  state->DoUpdate(ADevice, AAction);
}

void TdmRTAEngine::RTAConnectionDeviceActivating(TObject* ASender) {
  // A sender of another class becomes null in the cast, and DeviceStateFieldGet then raises its
  // exception.
  RTAConnectionDeviceStateUpdate(dynamic_cast<TkyxRTAEngineEndpointConnection*>(ASender), sdesuaStore, nullptr);
}

void TdmRTAEngine::RTAConnectionDeviceDeactivating(TObject* ASender) {
  RTAConnectionDeviceStateUpdate(dynamic_cast<TkyxRTAEngineEndpointConnection*>(ASender), sdesuaRestore, nullptr);
}

// --- Task devices and reports ------------------------------------------------------------------

TSoundcardInput* TdmRTAEngine::TaskSoundcardInputGet(TkyxMediaServerTask_RTA* ATask) {
  ENGINEDM_ASSERT(ATask != nullptr);
  ENGINEDM_ASSERT(ATask->ControllerGet() != nullptr);
  // The task must belong to this module's manager. The device does not come from the task but from
  // the application's current selection, so a selection changed during a run changes the answer.
  ENGINEDM_ASSERT(ATask->ControllerGet()->ManagerGet() == RTAManager);
  return ApplicationEntryGet()->SoundcardInput();
}

TSoundcardOutput* TdmRTAEngine::TaskSoundcardOutputGet(TkyxMediaServerTask_RTA* ATask) {
  ENGINEDM_ASSERT(ATask != nullptr);
  ENGINEDM_ASSERT(ATask->ControllerGet() != nullptr);
  ENGINEDM_ASSERT(ATask->ControllerGet()->ManagerGet() == RTAManager);
  return ApplicationEntryGet()->SoundcardOutput();
}

void TdmRTAEngine::TaskErrorReport(TkyxMediaServerTask_RTA* ATask, const std::string& AMessage) {
  ENGINEDM_ASSERT(ATask != nullptr);
  // The task may deal with the message itself; the popup appears only if it does not.
  if (ATask->DoErrorReport(AMessage)) return;
  // The popup belongs to the form that owns the task or, if the owner is not a form, to the active
  // one.
  TComponent* form = dynamic_cast<TCustomForm*>(ATask->Owner());
  if (form == nullptr) form = Screen()->ActiveForm();
  PopupErrorShow(form, AMessage);
}

// --- Session class ---------------------------------------------------------------------------------

bool TdmRTAEngine::DebugSwitchPresent() const {
  std::string value;
  // Only the presence of the switch counts; a value given with it is read but not used.
  return CommandLineSwitchFind({"debug"}, value);
}

bool TdmRTAEngine::RTASessionKeepRunningGet() {
  // The choice is made on the first question and not in the constructor. With the debug switch the
  // stored setting decides, without it the kept-alive class. During destruction no new choice is
  // made, as that would read and write the settings.
  if (FRTASessionClassCurrent == nullptr && !ComponentState().Contains(csDestroying))
    RTASessionKeepRunningSet(DebugSwitchPresent()
                                 ? ApplicationEntryGet()->Settings()->Electronics()->KeepAudioSessionRunning()
                                 : true);
  return RTAManager != nullptr &&
         RTAManager->SessionClassDefaultGet() == TkyxMediaStreamingRTASession_KeepRunning::StaticClass();
}

void TdmRTAEngine::RTASessionKeepRunningSet(bool AValue) {
  // Without the switch the kept-alive session is always used.
  const bool value = AValue || !DebugSwitchPresent();
  // Set before the stop below, so a question for the session class asked during that stop finds a
  // choice and does not start a second one.
  FRTASessionClassCurrent = value ? TkyxMediaStreamingRTASession_KeepRunning::StaticClass()
                                  : TkyxMediaStreamingRTASession_FihishOnStop::StaticClass();
  // The effective value is stored, not the requested one: without the debug switch a request for
  // false is saved as true.
  ApplicationEntryGet()->Settings()->Electronics()->KeepAudioSessionRunningSet(value);
  if (RTAManager->SessionClassDefaultGet() != FRTASessionClassCurrent) {
    // Leaving the kept-alive class requires a stop first, since its streams would otherwise go on
    // under the old class. In the other direction nothing is stopped.
    if (RTAManager->SessionClassDefaultGet() == TkyxMediaStreamingRTASession_KeepRunning::StaticClass())
      RTADefaultStop();
    RTAManager->SessionClassDefaultSet(FRTASessionClassCurrent);
  }
}

double TdmRTAEngine::PartBufferSizeDefault__msGet() const { return TkyxMediaServerThread::PartBufferSizeDefault__msGet(); }

// --- Running task and stimulus -------------------------------------------------------------------

TkyxMediaServerTask_RTA* TdmRTAEngine::TaskRunningGet() const {
  // The link object is made by the first TaskRunningSet. Before that, and after the task was
  // released or freed, the answer is null.
  return _tTaskLink::IsValid(FTaskRunningRef) ? FTaskRunningRef->InstanceGet() : nullptr;
}

TkyxMediaStreamSource_RTAClient_Generator* TdmRTAEngine::StimulusRunningGet() const {
  return _tStimulusLink::IsValid(FStimulusRunningRef) ? FStimulusRunningRef->InstanceGet() : nullptr;
}

void TdmRTAEngine::TaskRunningSet(TkyxMediaServerTask_RTA* ATask) {
  // Force provides the link object, and setting its instance leads to TaskRunningRefChanged, where
  // the subscriptions and the stimulus link follow.
  _tTaskLink::Force(FTaskRunningRef, this, _tTaskLink::TOnInstanceChanged::Of(this, &TdmRTAEngine::TaskRunningRefChanged))
      ->InstanceSet(ATask);
}

void TdmRTAEngine::TaskRunningClear(TkyxMediaServerTask_RTA* ATask) {
  // A task other than the linked one is ignored, so the late stop of an earlier task cannot
  // release its successor. It also makes the second call harmless when both the measurement and
  // the default handler run.
  if (ATask == nullptr || TaskRunningGet() != ATask) return;
  // The task's output is the device its silent stimulus muted; with the link
  // gone the update would look only at an activated device. A task that
  // sounded muted nothing, and its output may since have been let go with
  // its own state given back: it is left alone.
  const TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusRunningGet();
  TkyxMediaStreamingRTAController* const controller = ATask->ControllerGet();
  TSoundcardOutput* const output =
      stimulus != nullptr && stimulus->ModeGet() == kyxmssgmSilent && controller != nullptr &&
              controller->ManagerGet() == RTAManager
          ? TaskSoundcardOutputGet(ATask)
          : nullptr;
  // The stimulus and output were read above, because clearing this link clears the stimulus link
  // too. The update after it finds no stimulus and so takes the mute off.
  TaskRunningSet(nullptr);
  if (output != nullptr) OutputMuteUpdate(output);
}

// APrevious is empty when the previous instance was freed (the link let go
// of it by itself, and its subscriptions went with it).
void TdmRTAEngine::TaskRunningRefChanged(_tTaskLink* ALink, TkyxMediaServerTask_RTA* APrevious) {
  // The old task is unsubscribed before the new one is subscribed, so notifications come from the
  // linked task alone.
  if (APrevious != nullptr && !EngineDM_IsDestroying(APrevious)) PropertyChangeNotificationRemoveFrom(APrevious, this);
  TkyxMediaServerTask_RTA* const task = ALink->InstanceGet();
  if (task != nullptr)
    PropertyChangeNotificationAddTo(task,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TdmRTAEngine::TaskRunningPropertyChanged));
  // The stimulus link follows the task: it takes the new task's stimulus, or null when there is no
  // task.
  _tStimulusLink::Force(FStimulusRunningRef, this,
                        _tStimulusLink::TOnInstanceChanged::Of(this, &TdmRTAEngine::StimulusRunningRefChanged))
      ->InstanceSet(task != nullptr ? task->StimulusGet() : nullptr);
}

void TdmRTAEngine::TaskRunningPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* /*AInitiator*/,
                                              const std::string& APropertyName) {
  TkyxMediaServerTask_RTA* const task = TaskRunningGet();
  // A task can exchange its stimulus while it is linked; other property changes do not matter
  // here.
  if (APropertyName != "Stimulus" || task == nullptr) return;
  if (FStimulusRunningRef != nullptr) FStimulusRunningRef->InstanceSet(task->StimulusGet());
}

void TdmRTAEngine::StimulusRunningRefChanged(_tStimulusLink* ALink, TkyxMediaStreamSource_RTAClient_Generator* APrevious) {
  if (APrevious != nullptr && !EngineDM_IsDestroying(APrevious)) PropertyChangeNotificationRemoveFrom(APrevious, this);
  if (TkyxMediaStreamSource_RTAClient_Generator* const stimulus = ALink->InstanceGet())
    PropertyChangeNotificationAddTo(
        stimulus, TkyxPropertyChangeNotifyEvent::Of(this, &TdmRTAEngine::StimulusRunningPropertyChanged));
  // Runs after the link has changed, also when it became empty, so the mute reflects the new
  // stimulus or its absence.
  OutputMuteUpdate(nullptr);
}

void TdmRTAEngine::StimulusRunningPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                  TObject* /*AInitiator*/, const std::string& APropertyName) {
  // The mute depends on the mode alone, so changes to other stimulus properties are ignored.
  if (APropertyName == "Mode") OutputMuteUpdate(nullptr);
}

void TdmRTAEngine::OutputMuteUpdate(TSoundcardOutput* ADevice) {
  TSoundcardOutput* device = ADevice;
  // Without a given device the linked task's output is used; if no task is linked, it is the
  // device the playback connection has activated.
  if (device == nullptr) {
    if (TkyxMediaServerTask_RTA* task = TaskRunningGet())
      device = TaskSoundcardOutputGet(task);
    else if (FPlaybackConnection != nullptr)
      device = dynamic_cast<TSoundcardOutput*>(FPlaybackConnection->DeviceActiveGet());
  }
  // A device without a usable mute control is left as it is.
  if (device == nullptr || !TSoundcardDevice::_tSwitchControl::IsValidOf(device->Mute())) return;
  const TkyxMediaStreamSource_RTAClient_Generator* const stimulus = StimulusRunningGet();
  // Muted only while a linked stimulus is in silent mode. A sounding stimulus, or none, takes the
  // mute off.
  device->Mute()->ValueSet(-1, stimulus != nullptr && stimulus->ModeGet() == kyxmssgmSilent);
}

#undef ENGINEDM_ASSERT

}  // namespace kyx
