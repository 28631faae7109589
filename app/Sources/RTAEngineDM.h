#pragma once
// The engine module: the one gateway between the measurement tools and the
// audio path. It owns the analysis manager every tool's controller names,
// the default controller with its playback and recording endpoints, the two
// endpoint connections that turn the selected output and input sound cards
// into stream processors, a default task, the delay factors and calculators
// the tools copy, the stop action and three task templates:
//   msttDefault           prepares the output and input cards, matches their
//                         rates, reports what failed, activates endpoints;
//   msttInputCalibration  master msttDefault; the input's volume to the top;
//   msttMeasurement       master msttDefault; remembers the running task and
//                         reports an overrun or time-out when it stops.
//
//   auto* engine = kyx::Create<TdmRTAEngine>(nullptr);   // becomes dmRTAEngine
//   task->TemplateSet(engine->msttMeasurement);
//   task->ControllerGet()->ManagerSet(engine->RTAManager);
//   task->Run();  ...  task->Stop();
//   engine->RTADefaultStop();                              // every task, the kept-alive session
//   delete engine;
//
// The module also decides the manager's streaming-session class
// (RTASessionKeepRunning) and offers the services the tools call for delays,
// levels, calibration and spectrum corrections (the second block of
// methods, implemented in RTAEngineDM_Services.cpp).
//
// Its texts register with the localizer under their keys when the module
// "RTAEngineDM" initialises; the variables below hold the current
// (localized) texts.
//
// Everything runs on the user-interface thread. The only value changed
// atomically is the count of default stops under way, which the endpoint
// connections read.

#include <atomic>
#include <exception>
#include <cstdint>
#include <string>

#include "app/Sources/LocalizedDataModule.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "platform/rtl/ActnList.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TAcousticalDistance;
class TDataLine;
class TElectronicsDelay;
class TElectronicsSignalDelay;
class TkyxDataSlotBindingTargetProp;
class TkyxMediaServerTask_RTA;
class TkyxMediaServerTaskComponent_Controller;
class TkyxMediaServerTaskComponent_Endpoint;
class TkyxMediaServerTaskComponent_Processor;
class TkyxMediaServerTaskComponent_Stimulus;
class TkyxMediaServerTaskTemplate;
class TkyxMediaStreamDelayCalculatorFactor;
class TkyxMediaStreamDelayFactor_Ambience;
class TkyxMediaStreamDelayFactor_Manual;
class TkyxMediaStreamDelayFactor_System;
class TkyxMediaStreamingRTAController;
class TkyxMediaStreamingRTAEndpoint;
class TkyxMediaStreamRTADelayCalculator;
class TkyxMediaStreamSink_BufferClient_RTA;
class TkyxMediaStreamSource_RTAClient_Generator;
class TkyxSonyx_MeasurementHostEndpoint;
class TSoundcardDevice;
class TSoundcardDeviceLevel;
class TSoundcardInput;
class TSoundcardOutput;
class TStrings;
class IkyxVectorOfDouble;
enum TGeneratorSignal : uint8_t;
enum TSoundcardDeviceEndpointsStateUpdateAction : uint8_t;
template <class T>
class TkyxComponent_LinkT;

// The endpoint connections (RTAEngineDM_Connections.h).
class TkyxRTAEngineEndpointConnection;
class TkyxRTAConnectionDeviceState;

// --- Texts ---------------------------------------------------------------------------

// The module's localizable texts (current values; the localizer fills them).
extern std::string SMeasurement_StatusDataDiscontinuity;
extern std::string SMeasurement_StatusStreamingTimeout;
extern std::string SMeasurement_StatusInputOutputSynchronizationFailed;
extern std::string SMeasurement_StatusDeviceDisconnected;
extern std::string SMeasurementStopped;
extern std::string SMeasurementCouldNotBeStarted;
extern std::string SDeviceDisconnected;
extern std::string SDeviceEndpoint_Input;
extern std::string SDeviceEndpoint_Output;
extern std::string SDeviceEndpointActivationFailed;
extern std::string SDeviceEndpointBlocked;
extern std::string SDeviceEndpointBlocked_Hint;
extern std::string SSampling_Hint_SampleRate;
extern std::string SSampling_Hint_Framing;
extern std::string SSampling_Hint_ChannelsConfig;
extern std::string SSampling_NotSupported;
extern std::string STroubleshooting_Hints;

// The English default of one of the texts above (by its variable); an
// assertion failure for any other variable.
const std::string& RTAEngineDM_TextDefault(const std::string& AText);

// Registers the module "RTAEngineDM" with the unit controller (group 2, no
// finalisation); its initialisation registers the texts and the classes.
void RTAEngineDM_UnitRegister();

// --- Stop action ---------------------------------------------------------------------

// An action with the caption and image index that the button bound to it
// shows (the engine's stop action).
class TRTAEngineAction : public TAction {
  KYX_DECLARE_CLASS(TRTAEngineAction, TAction)
public:
  explicit TRTAEngineAction(TComponent* AOwner);
  ~TRTAEngineAction() override;

  // Published.
  const std::string& CaptionGet() const { return FCaption; }
  void CaptionSet(const std::string& AValue);
  // -1 for none.
  int32_t ImageIndexGet() const { return FImageIndex; }
  void ImageIndexSet(int32_t AValue);

private:
  std::string FCaption;
  int32_t FImageIndex = -1;
};

// --- Engine module --------------------------------------------------------------------

class TdmRTAEngine : public TdmLocalized {
  KYX_DECLARE_CLASS(TdmRTAEngine, TdmLocalized)
public:
  using _tTaskLink = TkyxComponent_LinkT<TkyxMediaServerTask_RTA>;
  using _tStimulusLink = TkyxComponent_LinkT<TkyxMediaStreamSource_RTAClient_Generator>;

  // The fixed layout of a device failure: message, "Input" or "Output",
  // device caption, sound-card caption.
  static constexpr const char* CDeviceFailureLayout = "%s\r\n\r\n%s:  %s\r\n  %s";

  // Builds the components with their stored values and runs DataModuleCreate;
  // becomes dmRTAEngine when that is empty.
  explicit TdmRTAEngine(TComponent* AOwner);
  // Frees the saved device states; clears dmRTAEngine when it is this module.
  ~TdmRTAEngine() override;
  // DataModuleDestroy while every component still exists.
  void BeforeDestruction() override;

  // --- Components (owned; named as the tool forms bind them)
  TkyxMediaStreamingRTAManager* RTAManager = nullptr;
  TkyxMediaStreamingRTAController* RTAControllerDefault = nullptr;
  TkyxMediaStreamingRTAEndpoint* RTAPlaybackDefault = nullptr;
  TkyxMediaStreamingRTAEndpoint* RTARecordingDefault = nullptr;
  TkyxDataSlotBindingTargetProp* btpIndicatorValue = nullptr;
  TkyxDataSlotBindingTargetProp* btpIndicatorValueHigh = nullptr;
  TkyxDataSlotBindingTargetProp* btpVeff_To_Caption = nullptr;
  TkyxMediaServerTask_RTA* mstVuxPro = nullptr;
  TkyxMediaServerTaskComponent_Processor* mstVuxPro_Processor = nullptr;
  TkyxMediaServerTaskComponent_Stimulus* mstVuxPro_Stimulus = nullptr;
  TkyxMediaServerTaskComponent_Endpoint* mstVuxPro_Recording = nullptr;
  TkyxMediaServerTaskComponent_Endpoint* mstVuxPro_Playback = nullptr;
  TkyxMediaServerTaskComponent_Controller* mstVuxPro_Controller = nullptr;
  TkyxMediaStreamDelayFactor_Ambience* msdfAmbienceDefault = nullptr;
  TkyxMediaStreamDelayFactor_System* msdfSystem_InputDefault = nullptr;
  TkyxMediaStreamDelayFactor_System* msdfSystem_OutputDefault = nullptr;
  TkyxMediaStreamDelayFactor_Manual* msdfElectricalDefault = nullptr;
  TkyxMediaStreamDelayFactor_Manual* msdfAcousticalDefault = nullptr;
  TkyxMediaStreamRTADelayCalculator* msDelayCalculator_Electrical = nullptr;
  TkyxMediaStreamRTADelayCalculator* msDelayCalculator_Acoustical = nullptr;
  // The action list: owns the module's actions.
  TComponent* alElectronics = nullptr;
  TRTAEngineAction* actStop = nullptr;
  TkyxMediaServerTaskTemplate* msttDefault = nullptr;
  TkyxMediaServerTaskTemplate* msttInputCalibration = nullptr;
  TkyxMediaServerTaskTemplate* msttMeasurement = nullptr;

  // --- Handlers bound to the components
  void DataModuleCreate(TObject* ASender);
  void DataModuleDestroy(TObject* ASender);
  void actStopExecute(TObject* ASender);
  // Enabled while RTADefaultIsRunning; image 2 when enabled, 3 when not.
  void actStopUpdate(TObject* ASender);
  TkyxMediaStreamingRTASessionClass RTAManagerControllerSessionClassGet(TkyxMediaStreamingRTAManager* AManager,
                                                                        TkyxMediaStreamingRTAController* AController);
  bool RTAManagerEndpointFramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount,
                                               int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz);
  // The playback connection's processor when a connection offers a source,
  // else the recording connection's. An empty AConnections raises
  // EOleSysError with E_INVALIDARG.
  IRef<IkyxMediaStreamProcessor> RTAManagerEndpointStreamProcessorCreate(
      TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections);
  void msttDefaultTaskStarting(TkyxMediaServerTask_RTA* ATask);
  void msttDefaultTaskEndpointActiveUpdate(TkyxMediaServerTask_RTA* ATask, TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                           bool AActive);
  void msttInputCalibrationTaskStarting(TkyxMediaServerTask_RTA* ATask);
  void msttMeasurementTaskStarting(TkyxMediaServerTask_RTA* ATask);
  void msttMeasurementTaskRunning(TkyxMediaServerTask_RTA* ATask);
  void msttMeasurementTaskStopped(TkyxMediaServerTask_RTA* ATask);
  // Every template's stop (msttDefault is the master of all three), also the
  // end of a start that did not run: the running-task link lets go of ATask.
  void msttDefaultTaskStopped(TkyxMediaServerTask_RTA* ATask);

  // --- Methods for other modules
  // Stops every running task and the default session; re-entrant (a nested
  // call returns at once). Announces "RTADefaultStop" after a completed stop.
  void RTADefaultStop();
  // Stops the task of AManager's active controller unless it is
  // AAllowRunning, not running or changing state; true when one was stopped.
  static bool StopRunningTasks(TkyxMediaStreamingRTAManager* AManager, TkyxMediaServerTask_RTA* AAllowRunning);
  // The processor factory for controllers of other forms.
  IRef<IkyxMediaStreamProcessor> RTAEndpointStreamProcessorCreateDefault(
      const TkyxMediaStreamConnectionArray& AConnections, TSoundcardInput* ASoundcardInput,
      TSoundcardOutput* ASoundcardOutput);
  void RTAConnectionDeviceStateUpdate(TkyxRTAEngineEndpointConnection* AConnection,
                                      TSoundcardDeviceEndpointsStateUpdateAction AAction, TSoundcardDevice* ADevice);
  void RTAConnectionDeviceActivating(TObject* ASender);
  void RTAConnectionDeviceDeactivating(TObject* ASender);
  bool TaskStart_OutputDevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardOutput* ADevice);
  bool TaskStart_InputDevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardInput* ADevice);
  bool TaskStart_DevicePrepare(TkyxMediaServerTask_RTA* ATask, TSoundcardDevice* ADevice);
  // The framing the engine prefers for ADevice; ABufferCount is left alone.
  // The buffer duration comes from the device's kind (DeviceFramesPerBufferOf).
  bool DeviceFramingPreferencesGet(TSoundcardDevice* ADevice, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                                   int32_t& ASampleRateDefault__Hz);
  // The frames per buffer of a device of that bus and I/O at ASampleRate: the
  // electronics' buffer-size default of its kind in ms (64 when 0) times the
  // rate; false, AFramesPerBuffer unchanged, for a duration not above 0.
  static bool DeviceFramesPerBufferOf(bool AIsUSBDevice, bool AIsHDAudio, bool AIsRealtimeIO, uint32_t ASampleRate,
                                      int32_t& AFramesPerBuffer);
  // Appends hints for a device that could not be started (AError unused).
  void LowerSamplingHintsAdd(TStrings* AHints, TSoundcardDevice* ATargetDevice, TSoundcardInput* AInput,
                             TSoundcardOutput* AOutput, const std::exception* AError);
  TSoundcardInput* TaskSoundcardInputGet(TkyxMediaServerTask_RTA* ATask);
  TSoundcardOutput* TaskSoundcardOutputGet(TkyxMediaServerTask_RTA* ATask);
  // The task's own error report, else an error popup over the task's owner.
  void TaskErrorReport(TkyxMediaServerTask_RTA* ATask, const std::string& AMessage);
  void OutputMuteUpdate(TSoundcardOutput* ADevice);
  bool EndpointActiveUpdateExternal(TkyxSonyx_MeasurementHostEndpoint* AEndpoint, bool AActive);

  // --- Properties (not stored)
  double PartBufferSizeDefault__msGet() const;
  TkyxRTAEngineEndpointConnection* PlaybackConnectionGet() const { return FPlaybackConnection; }
  TkyxRTAEngineEndpointConnection* RecordingConnectionGet() const { return FRecordingConnection; }
  bool RTADefaultIsRunningGet() const;
  bool RTASessionKeepRunningGet();
  void RTASessionKeepRunningSet(bool AValue);
  TkyxMediaStreamSource_RTAClient_Generator* StimulusRunningGet() const;

  // --- Read by the tests and the rigs
  // The task the running-task link holds, nullptr when none.
  TkyxMediaServerTask_RTA* TaskRunningGet() const;
  int32_t RTADefaultStopPendingCountGet() const { return FRTADefaultStopPendingCount.load(); }

  // --- Services for tools (RTAEngineDM_Services.cpp)
  static TkyxMath::tComplex::tFunc TFOf(TDataLine* ADataLine, int32_t ASlotIndex_Freq, int32_t ASlotIndex_Mag__dB,
                                        int32_t ASlotIndex_Phase__degrees);
  bool CalibrationGet(TGeneratorSignal ASignal, TkyxMath::tComplex::tFunc& ACalibration);
  TkyxMath::tComplex::tFunc StimulusSpectrumGet(TkyxMediaStreamSource_RTAClient_Generator* AStimulus,
                                                const IRef<IkyxVectorOfDouble>& ASignal,
                                                TkyxMediaStreamSink_BufferClient_RTA* AProcessor);
  void SpectrumCorrectionsApply(TkyxMediaStreamSink_BufferClient_RTA* AProcessor, TGeneratorSignal ASignal,
                                const TkyxMath::tComplex::tFunc& AStimulus, bool AMicrophoneInclude,
                                bool ACalibrationInclude);
  TElectronicsSignalDelay* DelayCheckDefaultGet(TElectronicsSignalDelay* ADelay,
                                                TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                                TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                TGeneratorSignal AGeneratorSignal, int32_t AFrequency);
  bool DelayEquals(double AValue1__ms, double AValue2__ms);
  double DelayRelativeGet(TElectronicsSignalDelay* ADelay, TGeneratorSignal AGeneratorSignal, int32_t AFrequency);
  void DelayByDistanceSetup(TObject* ASender, TAcousticalDistance* ADefault, TkyxMediaStreamDelayCalculatorFactor* AFactor);
  void DelaySystemSetup(TElectronicsDelay* ADelay, TkyxMediaStreamDelayCalculatorFactor* AFactor);
  void DelayRelativeSetup(TElectronicsSignalDelay* ADelay, TkyxMediaStreamDelayCalculatorFactor* AFactor,
                          TGeneratorSignal ASignal, int32_t AFrequency);
  TSoundcardDeviceLevel* OutputLevelDefaultGet();
  TSoundcardDeviceLevel* OutputLevelGetForce(TSoundcardDeviceLevel* ALevel);
  TSoundcardDeviceLevel* OutputLevelGetForce2(TObject* ASender);
  double ScaleFactor_PreAmp();
  double ScaleFactor_VmicGet();
  double ScaleFactor_VtoPaGet();
  // Fills (AInstall) or empties the energy-time-curve delay method's slot of
  // engine services (DelayByETC_EngineServices), whose routines call
  // dmRTAEngine's StimulusSpectrumGet and SpectrumCorrectionsApply. The
  // module that becomes dmRTAEngine fills it and empties it when it goes.
  static void DelayByETC_EngineServicesSet(bool AInstall);

private:
  void ComponentsMake();
  TkyxRTAConnectionDeviceState*& DeviceStateFieldGet(TkyxRTAEngineEndpointConnection* AConnection);
  void TaskRunningSet(TkyxMediaServerTask_RTA* ATask);
  void TaskRunningRefChanged(_tTaskLink* ALink, TkyxMediaServerTask_RTA* APrevious);
  void StimulusRunningRefChanged(_tStimulusLink* ALink, TkyxMediaStreamSource_RTAClient_Generator* APrevious);
  void TaskRunningPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName);
  void StimulusRunningPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                      const std::string& APropertyName);
  // Clears the running-task link when ATask is the task it holds (which
  // updates the output mute).
  void TaskRunningClear(TkyxMediaServerTask_RTA* ATask);
  bool DebugSwitchPresent() const;

  TkyxRTAEngineEndpointConnection* FPlaybackConnection = nullptr;
  TkyxRTAEngineEndpointConnection* FRecordingConnection = nullptr;
  TkyxMediaStreamingRTASessionClass FRTASessionClassCurrent = nullptr;
  std::atomic<int32_t> FRTADefaultStopPendingCount{0};
  TkyxRTAConnectionDeviceState* FPlaybackState = nullptr;
  TkyxRTAConnectionDeviceState* FRecordingState = nullptr;
  _tStimulusLink* FStimulusRunningRef = nullptr;
  _tTaskLink* FTaskRunningRef = nullptr;
  // The task whose start is under way, until it runs or its start ends
  // (the stop handlers hear both). Compared only, never followed.
  const TkyxMediaServerTask_RTA* FTaskStartPending = nullptr;
};

// The process-wide engine module: set by the first module made while it is
// empty, cleared when that module is destroyed.
extern TdmRTAEngine* dmRTAEngine;

}  // namespace kyx
