// The engine module: its components as stored, its texts and their guard
// against translations with other format conversions, the task start's
// failure message (golden), the retry of a refused 24-bit format, the
// troubleshooting hints, the framing of a device kind, the stop report's
// precedence, the re-entrant default stop, the session class and the
// running-task link. The engine reads the process-wide application entry,
// so each case runs in a child process (the report comes back as text).

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ErrorPopup.h"
#include "app/Sources/LocalizedDataModule.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/SampleRateDefs.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMeasurementChannelSettings_EndpointSoftware.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/StringLists.h"
#include "platform/rtl/TypInfo.h"
#include "platform/rtl/Variant.h"
#include "tests/app/Sources/Soundcards_TestSupport.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {
namespace {

namespace fs = std::filesystem;

// --- Helpers -----------------------------------------------------------------------------

// The engine's cases in a child process: the home of the fixture, the
// modules started, AArgs as the command line.
class RTAEngineDMTest : public TSoundcardsTestHomeFixture {
protected:
  // Main-thread timers (the tasks' status timers) fire only when a case
  // advances the clock; other threads wait in real time.
  static std::string Child(const std::vector<std::string>& AArgs, const std::function<std::string()>& AWork) {
    return SoundcardsTestChildRun(AArgs, [&] {
      IRef<TManualTimersClockService> clock = MakeRef<TManualTimersClockService>();
      TClockServiceScope scope(IRef<IClockService>(clock.get()));
      return AWork();
    });
  }
};

// A published value by dotted path: class-valued properties give the name
// of the component they hold ("nil" for none), others their text; "?"
// when a step of the path is not published.
std::string rtaePropText(TObject* AObject, const std::string& APath) {
  TObject* object = AObject;
  std::string rest = APath;
  for (size_t dot = rest.find('.'); dot != std::string::npos; dot = rest.find('.')) {
    if (object == nullptr || GetPropInfo(object, rest.substr(0, dot)) == nullptr) return "?";
    object = GetObjectProp(object, rest.substr(0, dot));
    rest = rest.substr(dot + 1);
  }
  if (object == nullptr) return "?";
  const TPropInfo* prop = GetPropInfo(object, rest);
  if (prop == nullptr) return "?";
  if (PropType(object, rest) == tkClass) {
    TObject* value = GetObjectProp(object, prop);
    if (value == nullptr) return "nil";
    auto* component = dynamic_cast<TComponent*>(value);
    return component != nullptr ? component->Name() : value->ClassName();
  }
  return VarToStr(GetPropValue(object, prop));
}

struct rtaeDevices {
  TSoundcard* Card = nullptr;
  TSoundcardInput* Input = nullptr;
  TSoundcardOutput* Output = nullptr;
};

// One card "Card A" with the input "Line In" and the output "Speakers" in
// the application's list, both selected; no hardware behind them.
rtaeDevices rtaeDevicesMake() {
  TElectronics* el = ApplicationEntryGet()->Settings()->Electronics();
  TSoundcards* cards = el->Soundcards();
  rtaeDevices d;
  d.Card = cards->Add(Create<TSoundcard>(cards));
  d.Card->IDSet("PCI\\VEN_1&DEV_2\\3");
  d.Card->CaptionSet("Card A");
  d.Input = static_cast<TSoundcardInput*>(d.Card->Inputs()->Add());
  d.Input->IDSet("in.1");
  d.Input->CaptionSet("Line In");
  d.Output = static_cast<TSoundcardOutput*>(d.Card->Outputs()->Add());
  d.Output->IDSet("out.1");
  d.Output->CaptionSet("Speakers");
  el->Recording()->DeviceSet(d.Input);
  el->Playback()->DeviceSet(d.Output);
  return d;
}

using rtaeSamplingList = std::vector<std::array<uint32_t, 4>>;

// The samplings of the output and the input (rate, bits, valid bits,
// channels) and the ones they run with (by index), set through the
// application's playback and recording settings while no device is
// selected, then both selected again: the settings' rate rules, which move
// the two sides to a common rate while one changes, find the state as a
// stored setting gives it.
void rtaeSamplingsSelect(const rtaeDevices& ADevices, const rtaeSamplingList& AOutput, size_t AOutputIndex,
                         const rtaeSamplingList& AInput, size_t AInputIndex) {
  TElectronics* el = ApplicationEntryGet()->Settings()->Electronics();
  el->Playback()->DeviceSet(nullptr);
  el->Recording()->DeviceSet(nullptr);
  auto fill = [](TSoundcardDevice* ADevice, const rtaeSamplingList& AList) {
    TSamplings* list = ADevice->Samplings();
    list->Clear();
    for (const auto& s : AList)
      list->Add(s[0], static_cast<uint16_t>(s[1]), static_cast<uint16_t>(s[2]), static_cast<int32_t>(s[3]));
  };
  fill(ADevices.Output, AOutput);
  fill(ADevices.Input, AInput);
  // The lists keep their own order: the selected item is found by value.
  auto find = [](TSoundcardDevice* ADevice, const std::array<uint32_t, 4>& ASampling) {
    TSamplings* list = ADevice->Samplings();
    for (int32_t i = 0; i < list->Count(); ++i) {
      TSampling* item = list->ItemGet(i);
      if (item->SampleRate() == ASampling[0] && item->SampleBits() == ASampling[1] && item->SampleValidBits() == ASampling[2] &&
          item->ChannelsCount() == static_cast<int32_t>(ASampling[3]))
        return item;
    }
    throw Exception("no such sampling");
  };
  ApplicationEntryGet()->OutputSamplingSet(find(ADevices.Output, AOutput[AOutputIndex]));
  ApplicationEntryGet()->InputSamplingSet(find(ADevices.Input, AInput[AInputIndex]));
  el->Recording()->DeviceSet(ADevices.Input);
  el->Playback()->DeviceSet(ADevices.Output);
}

// "<output rate> <output channels>ch / <input rate>": the samplings the
// devices run with.
std::string rtaeRates(const rtaeDevices& ADevices) {
  return std::to_string(ADevices.Output->Sampling()->SampleRate()) + " " +
         std::to_string(ADevices.Output->Sampling()->ChannelsCount()) + "ch / " +
         std::to_string(ADevices.Input->Sampling()->SampleRate());
}

// Records every popup.
class rtaePopups : public TInterfacedObject, public IErrorPopupPresenter {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  void PopupShow(TComponent* /*AOwner*/, TErrorPopup_Importance AImportance, const std::string& AMessage,
                 const TNotifyEvent& /*AOnClosed*/) override {
    Shown.push_back((AImportance == epiError ? "error: " : "other: ") + AMessage);
  }
  std::vector<std::string> Shown;
};

// Collects a task's error reports.
class rtaeReports : public TObject {
public:
  void Report(TkyxMediaServerTask_RTA* /*ASender*/, const std::string& AMessage) { Messages.push_back(AMessage); }
  TkyxMediaServerTask_RTA::_tErrorReportProc Event() {
    return TkyxMediaServerTask_RTA::_tErrorReportProc::Of(this, &rtaeReports::Report);
  }
  std::vector<std::string> Messages;
};

// A task's own start handler (a form's): Hook runs inside it.
class rtaeStarting : public TObject {
public:
  void Starting(TkyxMediaServerTask_RTA* ATask) {
    if (Hook) Hook(ATask);
  }
  TkyxMediaServerTask_RTA::_tNotifyProc Event() {
    return TkyxMediaServerTask_RTA::_tNotifyProc::Of(this, &rtaeStarting::Starting);
  }
  std::function<void(TkyxMediaServerTask_RTA*)> Hook;
};

// Counts the engine's "RTADefaultStop" announcements; Hook runs inside each
// announcement of any name.
class rtaeObserver : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) {
    if (APropertyName == "RTADefaultStop") ++Stops;
  }
  int32_t Stops = 0;
};

std::string rtaeJoin(const std::vector<std::string>& ALines) {
  std::string out;
  for (const std::string& line : ALines) out += line + "\n";
  return out;
}



// --- Stand-in stream processors --------------------------------------------------------------

// Timing statistics of a stream that never moves: the media server's fake
// ones, switched off and never ready, with no latency or I/O times to give.
class rtaeStatistics final : public test::TFakeStreamStatistics {
public:
  rtaeStatistics() {
    TimeIOCurrentResult.store(S_FALSE);
    TimeIOStartedResult.store(S_FALSE);
  }
  bool EnabledGet() override { return false; }
  bool ReadyCheck() override { return false; }
  HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent) override {
    ALatency__ms = 0;
    return S_FALSE;
  }
};

// A stream processor whose one part buffer is never completed (the stream
// stands still) and whose overrun count the case sets: the media server's
// fake processor with the statistics above.
class rtaeProcessor final : public test::TFakeStreamProcessor {
public:
  rtaeProcessor() : test::TFakeStreamProcessor("rtae", 1, 480) {}
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return FStanding; }
  std::string StatusGet() override { return "standing"; }
  int64_t OverrunCountGet() override { return Overruns.load(); }
  std::atomic<int64_t> Overruns{0};

private:
  IRef<IkyxMediaStreamStatistics> FStanding{new rtaeStatistics()};
};

// Makes the endpoints' processors (keeping the last) and runs Hook when an
// endpoint deactivates.
class rtaeProcessors : public TObject {
public:
  IRef<IkyxMediaStreamProcessor> Create(TkyxMediaStreamingRTAEndpoint*, const TkyxMediaStreamConnectionArray&) {
    Last = IRef<rtaeProcessor>(new rtaeProcessor());
    return IRef<IkyxMediaStreamProcessor>(Last.get());
  }
  void Deactivate(TkyxMediaStreamingRTAEndpoint* ASender) {
    if (Hook) Hook(ASender);
  }
  // Serves AEndpoint's processors and hears its deactivation.
  void Serve(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
    AEndpoint->OnStreamProcessorCreateSet(TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &rtaeProcessors::Create));
    AEndpoint->OnDeactivateSet(TkyxMediaStreamingRTAEndpoint::_tNotifyProc::Of(this, &rtaeProcessors::Deactivate));
  }
  IRef<rtaeProcessor> Last;
  std::function<void(TkyxMediaStreamingRTAEndpoint*)> Hook;
};

// The engine on the application's devices without hardware (not connected,
// 48 kHz both ways), and an owner for a test's tasks (freed first).
struct rtaeBareEngine {
  rtaeBareEngine() {
    rtaeSamplingsSelect(Devices, {{48000, 16, 16, 2}}, 0, {{48000, 16, 16, 2}}, 0);
    Engine.reset(Create<TdmRTAEngine>(nullptr));
    Owner.reset(Create<TComponent>(nullptr));
  }
  rtaeDevices Devices = rtaeDevicesMake();
  std::unique_ptr<TdmRTAEngine> Engine;
  std::unique_ptr<TComponent> Owner;
};

// --- Virtual cards ------------------------------------------------------------------------

// The application's list checked against two linked virtual cards named
// "rtae0" and "rtae1"; the output "Speakers" and the input "Line In"
// selected.
rtaeDevices rtaeCardsSelect() {
  TElectronics* el = ApplicationEntryGet()->Settings()->Electronics();
  TSoundcards* cards = el->Soundcards();
  cards->HardwareCheck();
  rtaeDevices d;
  for (int32_t i = 0; i < cards->Count(); ++i) {
    TSoundcard* card = cards->ItemGet(i);
    for (int32_t k = 0; k < card->Inputs()->Count(); ++k)
      if (d.Input == nullptr && card->Inputs()->ItemGet(k)->Caption() == "Line In")
        d.Input = static_cast<TSoundcardInput*>(card->Inputs()->ItemGet(k));
    for (int32_t k = 0; k < card->Outputs()->Count(); ++k)
      if (d.Output == nullptr && card->Outputs()->ItemGet(k)->Caption() == "Speakers") {
        d.Output = static_cast<TSoundcardOutput*>(card->Outputs()->ItemGet(k));
        d.Card = card;
      }
  }
  if (d.Input == nullptr || d.Output == nullptr) throw Exception("the virtual cards have no Line In or Speakers");
  el->Recording()->DeviceSet(d.Input);
  el->Playback()->DeviceSet(d.Output);
  return d;
}

// The streaming I/O of a virtual card's pin, watched: the formats asked of
// it in order ("format <bits>/<valid bits>", " refused" when Refuse says
// so, answered as the driver answers a format it has no match for) and
// the start of its I/O, which fails with StartResult when that is a
// failure code.
class rtaePinIO final : public TSoundcardsTestForwardingPinIO {
public:
  using TSoundcardsTestForwardingPinIO::TSoundcardsTestForwardingPinIO;
  std::vector<std::string> Journal;
  std::function<bool(uint32_t ABits, uint32_t AValidBits)> Refuse;
  HRESULT StartResult = S_OK;

  HRESULT WaveFormatSet(const WAVEFORMATEXTENSIBLE& AFormat) override {
    const uint32_t bits = AFormat.Format.wBitsPerSample;
    const uint32_t valid = AFormat.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE ? AFormat.Samples.wValidBitsPerSample : 0;
    const bool refused = Refuse && Refuse(bits, valid);
    Journal.push_back("format " + std::to_string(bits) + "/" + std::to_string(valid) + (refused ? " refused" : ""));
    if (refused) return CkyxHResult_NoMatchForSpecifiedMediaFormat;
    return TSoundcardsTestForwardingPinIO::WaveFormatSet(AFormat);
  }
  // While the start fails the I/O reads as not open, so that the
  // preparation has to start it.
  bool IsValidCheck() override { return SUCCEEDED(StartResult) && TSoundcardsTestForwardingPinIO::IsValidCheck(); }
  HRESULT StateSet(TKSSTATE AState) override {
    if (AState == KSSTATE_STOP && FAILED(StartResult)) {
      Journal.push_back("start refused");
      return StartResult;
    }
    return TSoundcardsTestForwardingPinIO::StateSet(AState);
  }
};

using rtaePin = TSoundcardsTestForwardingPin<rtaePinIO>;

// Watches the pin of ADevice's software endpoint for the scope.
class rtaePinWatch {
public:
  explicit rtaePinWatch(TSoundcardDevice* ADevice) : FPin(ADevice->SoftwareEndpoint()->AssociatedPin()) {
    FReal = FPin->KSPin;
    FWatch = MakeRef<rtaePin>(FReal);
    FPin->KSPin = IRef<IkyxKSFilterPin>(FWatch.get());
  }
  ~rtaePinWatch() { FPin->KSPin = FReal; }
  rtaePinIO* IO() const { return FWatch->IO.get(); }

private:
  TkyxSonyx_MeasurementHostDevicePin* FPin;
  IRef<IkyxKSFilterPin> FReal;
  IRef<rtaePin> FWatch;
};

// --- Components -------------------------------------------------------------------------

// Each component carries the values its stored form gives it, read through
// the published properties (the stored keys), and the handlers are the
// module's.
TEST_F(RTAEngineDMTest, ComponentsCarryTheStoredValuesAndTheModulesHandlers) {
  struct Row {
    const char* Component;
    const char* Path;
    const char* Value;
  };
  static const Row rows[] = {
      {"RTAManager", "DefaultController", "RTAControllerDefault"},
      {"RTAControllerDefault", "DefaultPlayback", "RTAPlaybackDefault"},
      {"RTAControllerDefault", "DefaultRecording", "RTARecordingDefault"},
      {"RTAControllerDefault", "Manager", "RTAManager"},
      {"RTAPlaybackDefault", "Controller", "RTAControllerDefault"},
      {"RTARecordingDefault", "Controller", "RTAControllerDefault"},
      {"btpIndicatorValue", "PropName", "Value"},
      {"btpIndicatorValue", "SourcePosition", "1"},
      {"btpIndicatorValueHigh", "PropName", "ValueHigh"},
      {"btpIndicatorValueHigh", "SourcePosition", "1"},
      {"btpVeff_To_Caption", "Format", "#0.000"},
      {"btpVeff_To_Caption", "PropName", "Caption"},
      {"btpVeff_To_Caption", "SourcePosition", "1"},
      {"mstVuxPro", "Controller", "mstVuxPro_Controller"},
      {"mstVuxPro", "Playback", "mstVuxPro_Playback"},
      {"mstVuxPro", "Processor", "mstVuxPro_Processor"},
      {"mstVuxPro", "Recording", "mstVuxPro_Recording"},
      {"mstVuxPro", "Stimulus", "mstVuxPro_Stimulus"},
      {"mstVuxPro", "Template", "msttMeasurement"},
      {"mstVuxPro_Processor", "Active", "False"},
      {"mstVuxPro_Processor", "Endpoint", "mstVuxPro_Recording"},
      {"mstVuxPro_Processor", "FlushInterval__ms", "0"},
      {"mstVuxPro_Processor", "Properties.ScopeTimeWindow__ms", "1000"},
      {"mstVuxPro_Processor", "Properties.TimeWindow__ms", "200"},
      {"mstVuxPro_Processor", "Properties.Trigger.Acquision__ms", "20"},
      {"mstVuxPro_Processor", "Properties.Trigger.Pretriggering__ms", "10"},
      {"mstVuxPro_Processor", "Properties.Trigger.Parameters.Level", "0.005"},
      {"mstVuxPro_Processor", "Properties.RMSTimeWeighting__ms", "25"},
      {"mstVuxPro_Stimulus", "Active", "False"},
      {"mstVuxPro_Stimulus", "Endpoint", "mstVuxPro_Playback"},
      {"mstVuxPro_Stimulus", "ActiveChannel", "0"},
      {"mstVuxPro_Recording", "Controller", "mstVuxPro_Controller"},
      {"mstVuxPro_Playback", "Controller", "mstVuxPro_Controller"},
      {"mstVuxPro_Controller", "DefaultPlayback", "RTAPlaybackDefault"},
      {"mstVuxPro_Controller", "DefaultRecording", "RTARecordingDefault"},
      {"mstVuxPro_Controller", "Manager", "RTAManager"},
      {"msdfAmbienceDefault", "Active", "False"},
      {"msdfAmbienceDefault", "AirConditions.AirTemperature__degrees_C", "20"},
      {"msdfAmbienceDefault", "AirConditions.AirPressure__kPa", "101.325"},
      {"msdfSystem_InputDefault", "Active", "False"},
      {"msdfSystem_InputDefault", "Endpoint", "erTarget"},
      {"msdfSystem_InputDefault", "LatencyComponent", "kyxmslcGeneric"},
      {"msdfSystem_OutputDefault", "Active", "False"},
      {"msdfSystem_OutputDefault", "Endpoint", "erReference"},
      {"msdfSystem_OutputDefault", "LatencyComponent", "kyxmslcGeneric"},
      {"msdfElectricalDefault", "Active", "False"},
      {"msdfAcousticalDefault", "Active", "True"},
      {"msdfAcousticalDefault", "Duration__ms", "0"},
      {"msDelayCalculator_Electrical", "DurationMax__ms", "1000"},
      {"msDelayCalculator_Electrical", "UpdateIntervalMin__ms", "3"},
      {"msDelayCalculator_Electrical", "SampleRate", "srsActual"},
      {"msDelayCalculator_Acoustical", "DurationMax__ms", "1000"},
      {"msDelayCalculator_Acoustical", "UpdateIntervalMin__ms", "3"},
      {"msDelayCalculator_Acoustical", "SampleRate", "srsOriginal"},
      {"actStop", "Caption", "Stop Input/Output"},
      {"actStop", "ImageIndex", "3"},
      {"msttInputCalibration", "Master", "msttDefault"},
      {"msttMeasurement", "Master", "msttDefault"},
      {"msttDefault", "Master", "nil"},
  };
  const std::string report = Child({}, [] {
    std::string out;
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    out += std::string("instance ") + (dmRTAEngine == engine.get() ? "1" : "0") + "\n";
    for (const Row& row : rows) {
      TComponent* component = engine->FindComponent(row.Component);
      if (component == nullptr && engine->alElectronics != nullptr)
        component = engine->alElectronics->FindComponent(row.Component);
      out += std::string(row.Component) + "." + row.Path + "=" +
             (component != nullptr ? rtaePropText(component, row.Path) : std::string("missing")) + "\n";
    }
    // The calculators' factor lists: factor and entry activity, in order.
    for (TkyxMediaStreamRTADelayCalculator* calculator :
         {engine->msDelayCalculator_Electrical, engine->msDelayCalculator_Acoustical}) {
      out += calculator->Name() + ":";
      for (int32_t i = 0; i < calculator->FactorsGet()->Count(); ++i) {
        TkyxMediaStreamDelayCalculatorFactor* f = calculator->FactorsGet()->ItemGet(i);
        out += " " + f->FactorGet()->Name() + (f->ActiveGet() ? "+" : "-");
      }
      out += "\n";
    }
    using N = TkyxMediaServerTaskTemplate::_tTaskNotify;
    TdmRTAEngine* e = engine.get();
    const bool handlers =
        e->RTAManager->OnControllerSessionClassGet() ==
            TkyxMediaStreamingRTAControllerOnSessionClassGet::Of(e, &TdmRTAEngine::RTAManagerControllerSessionClassGet) &&
        e->RTAManager->OnEndpointFramingPreferencesGet() ==
            TkyxRTAEndpointFramingPreferencesGetEvent::Of(e, &TdmRTAEngine::RTAManagerEndpointFramingPreferencesGet) &&
        e->RTAManager->OnEndpointStreamProcessorCreate() ==
            TkyxRTAEndpointStreamProcessorCreateEvent::Of(e, &TdmRTAEngine::RTAManagerEndpointStreamProcessorCreate) &&
        e->msttDefault->OnTaskStartingGet() == N::Of(e, &TdmRTAEngine::msttDefaultTaskStarting) &&
        e->msttDefault->OnTaskEndpointActiveUpdateGet() ==
            TkyxMediaServerTaskTemplate::_tTaskEndpointActiveUpdate::Of(
                e, &TdmRTAEngine::msttDefaultTaskEndpointActiveUpdate) &&
        !e->msttDefault->OnTaskRunningGet().Assigned() &&
        e->msttInputCalibration->OnTaskStartingGet() == N::Of(e, &TdmRTAEngine::msttInputCalibrationTaskStarting) &&
        !e->msttInputCalibration->OnTaskStoppedGet().Assigned() &&
        e->msttMeasurement->OnTaskStartingGet() == N::Of(e, &TdmRTAEngine::msttMeasurementTaskStarting) &&
        e->msttMeasurement->OnTaskRunningGet() == N::Of(e, &TdmRTAEngine::msttMeasurementTaskRunning) &&
        e->msttMeasurement->OnTaskStoppedGet() == N::Of(e, &TdmRTAEngine::msttMeasurementTaskStopped) &&
        e->actStop->OnExecute == TNotifyEvent::Of(e, &TdmRTAEngine::actStopExecute) &&
        e->actStop->OnUpdate == TNotifyEvent::Of(e, &TdmRTAEngine::actStopUpdate) &&
        e->actStop->Owner() == e->alElectronics;
    out += std::string("handlers ") + (handlers ? "1" : "0") + "\n";
    // The connections serve the default endpoints and report to the module.
    TkyxRTAEngineEndpointConnection* playback = e->PlaybackConnectionGet();
    TkyxRTAEngineEndpointConnection* recording = e->RecordingConnectionGet();
    const bool connections =
        playback != nullptr && recording != nullptr && playback->Owner() == e && recording->Owner() == e &&
        playback->EngineEndpointGet() == e->RTAPlaybackDefault &&
        recording->EngineEndpointGet() == e->RTARecordingDefault &&
        playback->OnDeviceActivatingGet() == TNotifyEvent::Of(e, &TdmRTAEngine::RTAConnectionDeviceActivating) &&
        recording->OnDeviceDeactivatingGet() == TNotifyEvent::Of(e, &TdmRTAEngine::RTAConnectionDeviceDeactivating) &&
        !playback->OnStoppedGet().Assigned() && !recording->OnStoppedGet().Assigned();
    out += std::string("connections ") + (connections ? "1" : "0") + "\n";
    // A second module leaves the process-wide one alone; destroying the
    // first clears it.
    std::unique_ptr<TdmRTAEngine> second(Create<TdmRTAEngine>(nullptr));
    out += std::string("second ") + (dmRTAEngine == engine.get() ? "1" : "0");
    second.reset();
    engine.reset();
    out += dmRTAEngine == nullptr ? "1" : "0";
    out += "\n";
    return out;
  });
  std::string expected = "instance 1\n";
  for (const Row& row : rows) expected += std::string(row.Component) + "." + row.Path + "=" + row.Value + "\n";
  expected +=
      "msDelayCalculator_Electrical: msdfSystem_InputDefault- msdfSystem_OutputDefault- msdfElectricalDefault+\n"
      "msDelayCalculator_Acoustical: msdfSystem_InputDefault- msdfSystem_OutputDefault- msdfAmbienceDefault- "
      "msdfElectricalDefault+ msdfAcousticalDefault+\n"
      "handlers 1\nconnections 1\nsecond 11\nmessages:\n";
  EXPECT_EQ(report, expected);
}

// --- Texts --------------------------------------------------------------------------------

// The module's texts are registered with the localizer under their keys,
// with the English defaults; the device-failure layout is fixed.
TEST_F(RTAEngineDMTest, TextsAreRegisteredUnderTheirKeysWithTheirDefaults) {
  struct Row {
    const char* Key;
    const std::string* Text;
    const char* Default;
  };
  static const Row rows[] = {
      {"SMeasurement_StatusDataDiscontinuity", &SMeasurement_StatusDataDiscontinuity,
       "An XRUN occurred, please re-calibrate, or try lower Sampling (Rate/Bits)"},
      {"SMeasurement_StatusStreamingTimeout", &SMeasurement_StatusStreamingTimeout,
       "A streaming connection timeout occurred, please try another Sampling (for example, 16/24)"},
      {"SMeasurement_StatusInputOutputSynchronizationFailed", &SMeasurement_StatusInputOutputSynchronizationFailed,
       "Input / Output synchronization failed."},
      {"SMeasurement_StatusDeviceDisconnected", &SMeasurement_StatusDeviceDisconnected,
       "Device is disconnected or cable is unplugged"},
      {"SMeasurementStopped", &SMeasurementStopped, "Measurement has been stopped"},
      {"SMeasurementCouldNotBeStarted", &SMeasurementCouldNotBeStarted, "Could not start measurement"},
      {"SDeviceDisconnected", &SDeviceDisconnected, "Device is not connected."},
      {"SDeviceEndpoint_Input", &SDeviceEndpoint_Input, "Input"},
      {"SDeviceEndpoint_Output", &SDeviceEndpoint_Output, "Output"},
      {"SDeviceEndpointActivationFailed", &SDeviceEndpointActivationFailed,
       "Could not activate Endpoint due to following error:\r\n  %s"},
      {"SDeviceEndpointBlocked", &SDeviceEndpointBlocked, "Endpoint is blocked by another application."},
      {"SDeviceEndpointBlocked_Hint", &SDeviceEndpointBlocked_Hint,
       "Please try to find the application which uses the endpoint and close it.\r\nIf it does not help - please try "
       "to restart your PC."},
      {"SSampling_Hint_SampleRate", &SSampling_Hint_SampleRate, "Try another Sample Rate (e.g. %s)"},
      {"SSampling_Hint_Framing", &SSampling_Hint_Framing, "Try another Bits-Per-Sample (e.g. %s)"},
      {"SSampling_Hint_ChannelsConfig", &SSampling_Hint_ChannelsConfig, "Try another channels config (e.g. %s) at %s"},
      {"SSampling_NotSupported", &SSampling_NotSupported, "%s does not support selected sampling %s"},
      {"STroubleshooting_Hints", &STroubleshooting_Hints, "Please try following:%s"},
  };
  const std::string report = Child({}, [] {
    std::string out;
    for (const Row& row : rows) {
      TkyxLocalizerItem* item = nullptr;
      const bool found = TkyxLocalizer::Instance()->Find(row.Key, item);
      const bool same = found && item->TextDefault() == row.Default && *row.Text == row.Default &&
                        RTAEngineDM_TextDefault(*row.Text) == row.Default;
      out += std::string(row.Key) + (same ? " ok" : " differs") + "\n";
    }
    out += std::string(TdmRTAEngine::CDeviceFailureLayout) + "\n";
    return out;
  });
  std::string expected;
  for (const Row& row : rows) expected += std::string(row.Key) + " ok\n";
  expected += "%s\r\n\r\n%s:  %s\r\n  %s\nmessages:\n";
  EXPECT_EQ(report, expected);
}

// A translation keeps its place only with the default's conversions, in
// order (flags, width, precision and index count; the letter's case and
// "%%" do not).
TEST(RTAEngineDMFormatCheck, ATranslationWithOtherConversionsGivesWayToTheDefault) {
  struct Row {
    const char* Translation;
    const char* Default;
    bool Kept;
  } rows[] = {
      {"%s unterstützt %s nicht", "%s does not support selected sampling %s", true},
      {"%S unterstützt %S nicht (100%%)", "%s does not support selected sampling %s", true},
      {"%s unterstützt nicht", "%s does not support selected sampling %s", false},
      {"%d unterstützt %s nicht", "%s does not support selected sampling %s", false},
      {"%s %s %s", "%s does not support selected sampling %s", false},
      {"%1:s vor %0:s", "%s does not support selected sampling %s", false},
      {"%5.2f ms", "%5.2f ms", true},
      {"%.2f ms", "%5.2f ms", false},
      {"Fehler: %", "Error: %s", false},
      {"kein Format", "no format", true},
  };
  for (const Row& row : rows) {
    const std::string translation = row.Translation;
    const std::string fallback = row.Default;
    EXPECT_EQ(&LocalizedFormatCheck(translation, fallback), row.Kept ? &translation : &fallback) << row.Translation;
  }
  EXPECT_EQ(FormatConversionsGet("a %-5.2f b %0:s %% %D"), "%-5.2f%0:s%d");
}

// --- Task start ----------------------------------------------------------------------------

// Output at 48000 Hz, input at 44100 Hz, the output without 44100 Hz: the
// start fails with the message of the golden file (the not-supported text
// naming the output, then the hints for the input), the task is cancelled
// and its link let go. Shown in the error popup when the task takes no
// report. A translation of the not-supported text with other conversions
// gives way to the English default; one with the same conversions is used.
TEST_F(RTAEngineDMTest, AStartWhoseRatesCannotMeetFailsWithTheGoldenMessage) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeDevices d = rtaeDevicesMake();
    rtaeSamplingsSelect(d, {{48000, 16, 16, 2}, {96000, 16, 16, 2}}, 0,
                        {{44100, 16, 16, 2}, {44100, 24, 24, 2}, {32000, 16, 16, 1}}, 0);
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    IRef<rtaePopups> popups(new rtaePopups());
    TServiceScope<IErrorPopupPresenter> scope(ErrorPopupPresenterSlot, IRef<IErrorPopupPresenter>(popups.get()));
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner.get(), "mstT",
                                                                                          engine->RTAManager);
    task->TemplateSet(engine->msttMeasurement);
    out += "rates " + rtaeRates(d) + "\n";
    const std::string english = SSampling_NotSupported;
    for (const char* translation : {"", "%d kann nicht %s", "%s kann %s nicht"}) {
      SSampling_NotSupported = *translation != 0 ? translation : english;
      engine->msttDefaultTaskStarting(task);
      out += std::string("cancelled ") + (task->IsCancelledGet() ? "1" : "0") + " link " +
             (engine->TaskRunningGet() == nullptr ? "none" : "set") + "\n";
    }
    SSampling_NotSupported = english;
    for (const std::string& shown : popups->Shown) out += shown + "\n--\n";
    return out;
  });
  const std::string golden =
      SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/RTAEngineDM_StartFailed.txt");
  ASSERT_FALSE(golden.empty());
  std::string translated = golden;
  translated.replace(translated.find(" does not support selected sampling "),
                     std::string(" does not support selected sampling ").size(), " kann ");
  const size_t rateEnd = translated.find("\r\n");
  translated.insert(rateEnd, " nicht");
  EXPECT_EQ(report, "rates 48000 2ch / 44100\ncancelled 1 link none\ncancelled 1 link none\ncancelled 1 link none\n"
                    "error: " + golden + "\n--\nerror: " + golden + "\n--\nerror: " + translated +
                        "\n--\nmessages:\n");
}

// The hints for a device that could not start: the lowest lower rate the
// other device has too, the last sampling of the current rate in another
// format, the first with fewer channels; nothing missing is hinted.
TEST_F(RTAEngineDMTest, HintsNameTheLowestLowerRateTheOtherFormatAndFewerChannels) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeDevices d = rtaeDevicesMake();
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    struct Case {
      const char* Name;
      std::vector<std::array<uint32_t, 4>> Other;
    } cases[] = {
        {"other has all rates", {{44100, 16, 16, 2}, {48000, 16, 16, 2}, {96000, 16, 16, 2}}},
        {"other lacks 44100", {{48000, 16, 16, 2}, {96000, 16, 16, 2}}},
        {"other has 96000 only", {{96000, 16, 16, 2}}},
    };
    for (const Case& c : cases) {
      rtaeSamplingsSelect(d,
                          {{48000, 16, 16, 2}, {44100, 16, 16, 2}, {96000, 16, 16, 2}, {96000, 24, 24, 2},
                           {96000, 32, 32, 2}, {48000, 16, 16, 1}},
                          2, c.Other, c.Other.size() - 1);
      TStringList hints;
      engine->LowerSamplingHintsAdd(&hints, d.Output, d.Input, d.Output, nullptr);
      out += std::string(c.Name) + " (" + rtaeRates(d) + "):\n";
      for (int32_t i = 0; i < hints.Count(); ++i) out += "  " + hints.Strings(i) + "\n";
    }
    // No target: the output is.
    TStringList hints;
    engine->LowerSamplingHintsAdd(&hints, nullptr, nullptr, nullptr, nullptr);
    out += "no target: " + std::to_string(hints.Count()) + "\n";
    return out;
  });
  const std::string rate44 = "  Try another Sample Rate (e.g. " + SampleRateToStr(44100) + ")\n";
  const std::string rate48 = "  Try another Sample Rate (e.g. " + SampleRateToStr(48000) + ")\n";
  std::unique_ptr<TSampling> s32(Create<TSampling>(nullptr));
  s32->SampleRateSet(96000);
  s32->SampleBitsSet(32);
  s32->SampleValidBitsSet(32);
  const std::string framing = "  Try another Bits-Per-Sample (e.g. " + s32->Caption() + ")\n";
  const std::string channels = "  Try another channels config (e.g. " + SpeakerPositionsCaption(SpeakerPositionsDefaultGet(1)) +
                               ") at Speakers\n";
  EXPECT_EQ(report, "other has all rates (96000 2ch / 96000):\n" + rate44 + framing + channels +
                        "other lacks 44100 (96000 2ch / 96000):\n" + rate48 + framing + channels +
                        "other has 96000 only (96000 2ch / 96000):\n" + framing + channels + "no target: 2\n" +
                        "messages:\n");
}

// The framing of a device kind: the kind's buffer duration (64 ms when 0)
// times the rate; a USB device with real-time I/O at 48000 Hz and every
// default 0 takes 3072 frames.
TEST_F(RTAEngineDMTest, FramingFollowsTheDeviceKindsBufferDuration) {
  const std::string report = Child({}, [] {
    std::string out;
    TBufferSizeDefaults* defaults = ApplicationEntryGet()->Settings()->Electronics()->BufferSizeDefault();
    struct Case {
      const char* Name;
      std::array<int32_t, 5> Defaults;  // Standard, RT, HDAudio, USBRT, USB
      bool USB, HDAudio, RealTime;
      uint32_t Rate;
    } cases[] = {
        {"usb rt, all 0", {0, 0, 0, 0, 0}, true, false, true, 48000},
        {"usb rt, rt 10", {0, 10, 0, 0, 0}, true, false, true, 48000},
        {"usb, standard 20", {20, 10, 0, 0, 0}, true, false, false, 44100},
        {"usb, own 5", {20, 10, 0, 0, 5}, true, false, false, 48000},
        {"hd audio, rt 10", {20, 10, 0, 0, 0}, false, true, false, 96000},
        {"rt, own 7", {20, 7, 0, 0, 0}, false, false, true, 48000},
        {"standard, own 21", {21, 7, 0, 0, 0}, false, false, false, 44100},
    };
    for (const Case& c : cases) {
      for (int32_t k = 0; k < 5; ++k)
        defaults->BufferSizeSet(static_cast<TSoundcardDeviceBufferKind>(k), c.Defaults[static_cast<size_t>(k)]);
      int32_t frames = -1;
      const bool ok = TdmRTAEngine::DeviceFramesPerBufferOf(c.USB, c.HDAudio, c.RealTime, c.Rate, frames);
      out += std::string(c.Name) + ": " + (ok ? std::to_string(frames) : "none") + "\n";
    }
    // No device: nothing.
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    int32_t buffers = 3, frames = 7, rate = 11;
    out += std::string("no device ") + (engine->DeviceFramingPreferencesGet(nullptr, buffers, frames, rate) ? "1" : "0") +
           " " + std::to_string(buffers) + " " + std::to_string(frames) + " " + std::to_string(rate) + "\n";
    return out;
  });
  EXPECT_EQ(report,
            "usb rt, all 0: 3072\n"
            "usb rt, rt 10: 480\n"
            "usb, standard 20: 882\n"
            "usb, own 5: 240\n"
            "hd audio, rt 10: 960\n"
            "rt, own 7: 336\n"
            "standard, own 21: 926\n"
            "no device 0 3 7 11\n"
            "messages:\n");
}


// --- Device preparation on virtual cards ------------------------------------------------------

// The output's preparation on a virtual card whose pin the case watches:
// a 24-bit sampling with all bits valid that the driver refuses is asked
// once more with valid bits 0, and a second refusal fails; an input/output
// that cannot start passes as prepared while the sound cards accept
// disconnected devices, else its failure code is raised. Failures carry
// the device-failure layout.
TEST_F(RTAEngineDMTest, TheOutputsPreparationRetriesA24BitFormatAndMayAcceptAFailedStart) {
  const std::string report = Child({}, [] {
    return SoundcardsTestOnVirtualCards(2, "rtae", [] {
      std::string out;
      rtaeDevices d = rtaeCardsSelect();
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      TkyxSonyx_MeasurementHostEndpoint_Software* endpoint = d.Output->SoftwareEndpoint();
      rtaePinWatch watch(d.Output);
      auto refuse24All = [](uint32_t b, uint32_t v) { return b == 24 && v == 24; };
      auto refuse24 = [](uint32_t b, uint32_t) { return b == 24; };
      struct Case {
        const char* Name;
        uint32_t Bits, Valid;
        std::function<bool(uint32_t, uint32_t)> Refuse;
        HRESULT Start;
        bool Accept;
      } cases[] = {
          {"24/24 refused", 24, 24, refuse24All, S_OK, false},
          {"every 24 refused", 24, 24, refuse24, S_OK, false},
          {"start fails, accepted", 16, 16, nullptr, E_FAIL, true},
          {"start fails, not accepted", 16, 16, nullptr, E_FAIL, false},
      };
      for (const Case& c : cases) {
        watch.IO()->StartResult = S_OK;
        if (endpoint->IsIOReady()) endpoint->IODisable();
        rtaeSamplingsSelect(d, {{48000, c.Bits, c.Valid, 2}}, 0, {{48000, 16, 16, 2}}, 0);
        ApplicationEntryGet()->Settings()->Electronics()->Soundcards()->AcceptDisconnectedSet(c.Accept);
        watch.IO()->Journal.clear();
        watch.IO()->Refuse = c.Refuse;
        watch.IO()->StartResult = c.Start;
        out += std::string(c.Name) + ": ";
        try {
          out += engine->TaskStart_DevicePrepare(nullptr, d.Output) ? "prepared" : "not prepared";
        } catch (const EOleSysError& e) {
          std::string base = SmhError_NoMatchForSpecifiedMediaFormat;
          if (dynamic_cast<const EkyxNoMatchForSpecifiedMediaFormat*>(&e) == nullptr) {
            try {
              OleError(e.ErrorCode());
            } catch (const EOleSysError& x) {
              base = x.Message();
            }
          }
          const std::string layout = base + "\r\n\r\nOutput:  Speakers\r\n  " + d.Card->Caption();
          out += std::string("raised ") +
                 (e.ErrorCode() == CkyxHResult_NoMatchForSpecifiedMediaFormat ? "no match"
                  : e.ErrorCode() == E_FAIL                                  ? "E_FAIL"
                                                                              : "other") +
                 ", " + (e.Message() == layout ? "layout" : "message " + e.Message());
        }
        out += "\n";
        for (const std::string& line : watch.IO()->Journal) out += "  " + line + "\n";
      }
      watch.IO()->Refuse = nullptr;
      watch.IO()->StartResult = S_OK;
      return out;
    });
  });
  EXPECT_EQ(report,
            "24/24 refused: prepared\n  format 24/24 refused\n  format 24/0\n"
            "every 24 refused: raised no match, layout\n  format 24/24 refused\n  format 24/0 refused\n"
            "start fails, accepted: prepared\n  format 16/16\n  start refused\n"
            "start fails, not accepted: raised E_FAIL, layout\n  format 16/16\n  start refused\n"
            "messages:\n");
}

// The failed start of the golden file on virtual cards: the output is
// prepared (its stream opens) before the rates are compared.
TEST_F(RTAEngineDMTest, OnVirtualCardsTheFailedStartGivesTheGoldenMessage) {
  const std::string report = Child({}, [] {
    return SoundcardsTestOnVirtualCards(2, "rtae", [] {
      std::string out;
      rtaeDevices d = rtaeCardsSelect();
      d.Input->Soundcard()->CaptionSet("Card A");
      d.Card->CaptionSet("Card A");
      rtaeSamplingsSelect(d, {{48000, 16, 16, 2}, {96000, 16, 16, 2}}, 0,
                          {{44100, 16, 16, 2}, {44100, 24, 24, 2}, {32000, 16, 16, 1}}, 0);
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
      auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner.get(), "mstT",
                                                                                            engine->RTAManager);
      std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
      task->OnErrorReportSet(reports->Event());
      out += "rates " + rtaeRates(d) + "\n";
      engine->msttDefaultTaskStarting(task);
      out += std::string("cancelled ") + (task->IsCancelledGet() ? "1" : "0") + " output open " +
             (d.Output->SoftwareEndpoint()->IsIOReady() ? "1" : "0") + "\n";
      out += rtaeJoin(reports->Messages);
      return out;
    });
  });
  const std::string golden = SourcesTestFileRead(std::string(KYX_TEST_DATA_DIR) + "/RTAEngineDM_StartFailed.txt");
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(report, "rates 48000 2ch / 44100\ncancelled 1 output open 1\n" + golden + "\nmessages:\n");
}


// --- Endpoint activation --------------------------------------------------------------------

// Makes no processor: raises what the test sets.
class rtaeFailingFactory : public TObject {
public:
  IRef<IkyxMediaStreamProcessor> Create(TkyxMediaStreamingRTAEndpoint*, const TkyxMediaStreamConnectionArray&) {
    if (OleFailure) throw EOleSysError("Device is busy", E_FAIL);
    throw std::runtime_error("not a result code");
  }
  TkyxRTAEndpointStreamProcessorCreateEvent Event() {
    return TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &rtaeFailingFactory::Create);
  }
  bool OleFailure = true;
};

// An activation that fails with a result code reports the error with the
// hints in the device-failure layout of the target and cancels the task;
// the exception always goes on. Other exceptions and a cancelled task are
// not reported.
TEST_F(RTAEngineDMTest, AFailedActivationIsReportedWithHintsAndCancelsTheTask) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeDevices d = rtaeDevicesMake();
    rtaeSamplingsSelect(d, {{48000, 16, 16, 2}, {44100, 16, 16, 2}}, 0, {{44100, 16, 16, 2}, {48000, 16, 16, 2}}, 1);
    out += "rates " + rtaeRates(d) + "\n";
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    std::unique_ptr<rtaeFailingFactory> factory(Create<rtaeFailingFactory>());
    std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
    struct Case {
      const char* Name;
      bool Ole, Cancelled;
    } cases[] = {{"result code", true, false}, {"other", false, false}, {"cancelled", true, true}};
    int32_t n = 0;
    for (const Case& c : cases) {
      // A task on its own controller (no manager) whose playback cannot be made.
      auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(
          owner.get(), "mstT" + std::to_string(n++), nullptr);
      task->PlaybackGet()->OnStreamProcessorCreateSet(factory->Event());
      task->OnErrorReportSet(reports->Event());
      factory->OleFailure = c.Ole;
      reports->Messages.clear();
      if (c.Cancelled) task->Cancel();
      out += std::string(c.Name) + ": ";
      try {
        engine->msttDefaultTaskEndpointActiveUpdate(task, task->PlaybackGet(), true);
        out += "no exception";
      } catch (const std::exception& e) {
        out += std::string("raised ") + e.what();
      }
      out += std::string(", cancelled ") + (task->IsCancelledGet() ? "1" : "0") + "\n" + rtaeJoin(reports->Messages);
    }
    return out;
  });
  EXPECT_EQ(report,
            "rates 48000 2ch / 48000\n"
            "result code: raised Device is busy, cancelled 1\n"
            "Could not activate Endpoint due to following error:\r\n  Device is busy\r\n\r\nPlease try following:\r\n"
            "  -Try another Sample Rate (e.g. " + SampleRateToStr(44100) + ")\r\n\r\nOutput:  Speakers\r\n  Card A\n"
            "other: raised not a result code, cancelled 0\n"
            "cancelled: raised Device is busy, cancelled 1\n"
            "messages:\n");
}


// A silent stimulus of the running task mutes the task's output; the mute
// follows the stimulus's mode and goes when the task lets go of the link,
// by the stop of any template or by the end of a start that did not run
// (here one its task cancels in its own start handler, after the templates
// linked it). A sounding task's end does not touch the output.
TEST_F(RTAEngineDMTest, TheRunningSilentStimulusMutesTheOutputUntilItsTaskEnds) {
  const std::string report = Child({}, [] {
    return SoundcardsTestOnVirtualCards(2, "rtae", [] {
      std::string out;
      rtaeDevices d = rtaeCardsSelect();
      if (!TSoundcardDevice::_tSwitchControl::IsValidOf(d.Output->Mute())) return std::string("no mute control\n");
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
      auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner.get(), "mstT",
                                                                                            engine->RTAManager);
      auto muted = [&] { return std::string(d.Output->Mute()->ValueGet(-1) ? "muted" : "sounding"); };
      task->StimulusGet()->ModeSet(kyxmssgmSilent);
      out += "before: " + muted() + "\n";
      engine->msttMeasurementTaskStarting(task);
      out += "silent task starts: " + muted() + "\n";
      task->StimulusGet()->ModeSet(kyxmssgmNormal);
      out += "mode normal: " + muted() + "\n";
      task->StimulusGet()->ModeSet(kyxmssgmSilent);
      out += "mode silent: " + muted() + "\n";
      engine->msttDefaultTaskStopped(task);
      out += "default template stops: " + muted() + "\n";
      task->TemplateSet(engine->msttMeasurement);
      std::unique_ptr<rtaeStarting> starting(Create<rtaeStarting>());
      std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
      task->OnStartingSet(starting->Event());
      task->OnErrorReportSet(reports->Event());
      starting->Hook = [&](TkyxMediaServerTask_RTA* ATask) {
        out += "own start handler: " + muted() + (engine->TaskRunningGet() == ATask ? ", linked" : "") + "\n";
        ATask->Cancel();
      };
      task->Run();
      out += "its start cancelled: " + muted() + (task->IsRunningGet() ? ", running" : "") +
             (engine->TaskRunningGet() == nullptr ? ", link none" : "") + "\n" + rtaeJoin(reports->Messages);
      task->OnStartingSet({});
      // A sounding task muted nothing: its end leaves the output as it finds
      // it (here muted, as a connection that let the device go gives back a
      // state its user left muted).
      task->StimulusGet()->ModeSet(kyxmssgmNormal);
      engine->msttMeasurementTaskStarting(task);
      d.Output->Mute()->UniformSet(true);
      engine->msttDefaultTaskStopped(task);
      out += "sounding task ends on a muted output: " + muted() + "\n";
      return out;
    });
  });
  EXPECT_EQ(report,
            "before: sounding\nsilent task starts: muted\nmode normal: sounding\nmode silent: muted\n"
            "default template stops: sounding\nown start handler: muted, linked\n"
            "its start cancelled: sounding, link none\n"
            "sounding task ends on a muted output: muted\nmessages:\n");
}


// --- Default task on virtual cards ----------------------------------------------------------

// The default task run, stopped, and the default stop (the stop action
// when it is enabled), each followed by the module's state.
std::function<std::string()> rtaeDefaultTaskRun(bool AKeepRunning) {
  return [AKeepRunning] {
    return SoundcardsTestOnVirtualCards(2, "rtae", [AKeepRunning] {
      std::string out;
      rtaeDevices d = rtaeCardsSelect();
      rtaeSamplingsSelect(d, {{48000, 16, 16, 2}}, 0, {{48000, 16, 16, 2}}, 0);
      // Made first: it hears the module until the module is gone.
      std::unique_ptr<rtaeObserver> observer(Create<rtaeObserver>());
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      engine->RTASessionKeepRunningSet(AKeepRunning);
      std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
      TkyxMediaServerTask_RTA* task = engine->mstVuxPro;
      task->OnErrorReportSet(reports->Event());
      GeneratorSignalSetup(task->StimulusGet(), gsSine, 1000, 0, 48000, true);
      task->StimulusGet()->ActiveSet(true);
      task->ProcessorGet()->ActiveSet(true);
      PropertyChangeNotificationAddTo(engine.get(),
                                      TkyxPropertyChangeNotifyEvent::Of(observer.get(), &rtaeObserver::Changed));
      auto state = [&](const char* AName) {
        engine->actStop->Update();
        return std::string(AName) + ": task " + (task->IsRunningGet() ? "1" : "0") + ", link " +
               (engine->TaskRunningGet() == task ? "task" : engine->TaskRunningGet() == nullptr ? "none" : "?") +
               ", session " + (engine->RTADefaultIsRunningGet() ? "1" : "0") + ", action " +
               (engine->actStop->Enabled() ? "1" : "0") + "/" + std::to_string(engine->actStop->ImageIndexGet()) +
               ", devices " + (engine->PlaybackConnectionGet()->DeviceActiveGet() == d.Output ? "out" : "-") +
               (engine->RecordingConnectionGet()->DeviceActiveGet() == d.Input ? "in" : "-") + ", stops " +
               std::to_string(observer->Stops) + "\n";
      };
      task->Run();
      out += state("running");
      task->Stop();
      out += state("stopped");
      if (engine->actStop->Enabled())
        engine->actStop->Execute();
      else
        engine->RTADefaultStop();
      out += state("default stop");
      out += rtaeJoin(reports->Messages);
      PropertyChangeNotificationRemoveFrom(engine.get(), observer.get());
      return out;
    });
  };
}

// The module's default task runs on the selected cards through the
// templates, the manager's factory and the endpoint connections. With the
// kept-alive session its stop leaves the session streaming, which the stop
// action (enabled, image 2, while it streams) ends with one
// "RTADefaultStop" announcement.
TEST_F(RTAEngineDMTest, WithTheKeptAliveSessionTheStopActionEndsWhatTheDefaultTaskLeftRunning) {
EXPECT_EQ(Child({"-debug"}, rtaeDefaultTaskRun(true)),
          "running: task 1, link task, session 1, action 1/2, devices outin, stops 0\n"
          "stopped: task 0, link none, session 1, action 1/2, devices outin, stops 0\n"
          "default stop: task 0, link none, session 0, action 0/3, devices --, stops 1\n"
          "messages:\n");
}

// With the finish-on-stop session nothing streams after the task, and the
// default stop lets the devices that the connections activated go.
TEST_F(RTAEngineDMTest, WithTheFinishOnStopSessionTheDefaultStopLetsTheDevicesGo) {
  EXPECT_EQ(Child({"-debug"}, rtaeDefaultTaskRun(false)),
            "running: task 1, link task, session 0, action 0/3, devices outin, stops 0\n"
            "stopped: task 0, link none, session 0, action 0/3, devices outin, stops 0\n"
            "default stop: task 0, link none, session 0, action 0/3, devices --, stops 1\n"
            "messages:\n");
}

// --- Stream processors ----------------------------------------------------------------------

// The manager's factory refuses an empty connection list with E_INVALIDARG
// instead of guessing a direction; the factory for other controllers
// without a device and the saved state of a foreign connection raise
// "not implemented".
TEST_F(RTAEngineDMTest, AnEmptyConnectionListIsRefusedWithInvalidArgument) {
  const std::string report = Child({}, [] {
    std::string out;
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    try {
      engine->RTAManagerEndpointStreamProcessorCreate(engine->RTAPlaybackDefault, {});
      out += "made\n";
    } catch (const EOleSysError& e) {
      out += std::string("refused ") + (e.ErrorCode() == E_INVALIDARG ? "E_INVALIDARG" : "other") + "\n";
    }
    out += std::string("endpoint ") + (engine->PlaybackConnectionGet()->ControllerEndpointGet() == nullptr ? "untouched" : "set") +
           "\n";
    try {
      engine->RTAEndpointStreamProcessorCreateDefault({}, nullptr, nullptr);
      out += "made\n";
    } catch (const EkyxNotImplemented& e) {
      out += std::string(e.what()) + "\n";
    }
    // A connection that is neither of the module's has no saved state.
    rtaeDevices d = rtaeDevicesMake();
    auto* foreign = Create<TkyxRTAEngineEndpointConnection>(engine.get());
    try {
      engine->RTAConnectionDeviceStateUpdate(foreign, sdesuaStore, d.Output);
      out += "stored\n";
    } catch (const EkyxNotImplemented& e) {
      out += std::string(e.what()) + "\n";
    }
    delete foreign;
    return out;
  });
  EXPECT_EQ(report,
            "refused E_INVALIDARG\nendpoint untouched\n"
            "{TdmRTAEngine}.RTAEndpointStreamProcessorCreateDefault not implemented: Could not create Stream Processor as "
            "respective method is not specified\n"
            "{TkyxRTAEngineEndpointConnection}...RTAConnectionDeviceStateUpdate not implemented\nmessages:\n");
}

// --- Stop report ---------------------------------------------------------------------------

// All 16 combinations of playback and recording overruns and time-outs: a
// playback overrun wins, then a recording overrun, then a playback
// time-out, then a recording time-out; exactly one report, worded
// Measurement has been stopped: "<caption>" - <status>; none without either.
TEST_F(RTAEngineDMTest, TheStopReportFollowsItsPrecedenceOverAllSixteenCases) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeDevicesMake();
    IRef<TManualTimersClockService> timers = MakeRef<TManualTimersClockService>();
    TClockServiceScope clockScope(IRef<IClockService>(timers.get()));
    TManualClockService* clock = timers->ManualGet();
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    std::unique_ptr<TComponent> owner(Create<TComponent>(nullptr));
    // A task on its own controller (no manager): its endpoints stream
    // through fake processors whose overruns the case sets.
    auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner.get(), "mstT", nullptr);
    std::unique_ptr<rtaeProcessors> processors(Create<rtaeProcessors>());
    processors->Serve(task->PlaybackGet());
    processors->Serve(task->RecordingGet());
    std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
    task->OnErrorReportSet(reports->Event());
    for (int32_t c = 0; c < 16; ++c) {
      const bool po = (c & 1) != 0, ro = (c & 2) != 0, pt = (c & 4) != 0, rt = (c & 8) != 0;
      task->PlaybackGet()->ActiveSet(true);
      IRef<rtaeProcessor> playback = processors->Last;
      task->RecordingGet()->ActiveSet(true);
      IRef<rtaeProcessor> recording = processors->Last;
      playback->Overruns.store(po ? 2 : 0);
      recording->Overruns.store(ro ? 1 : 0);
      // Time-outs: the watched endpoints see no progress over the checks.
      for (int32_t i = 0; i < 60 && ((pt && !task->PlaybackGet()->IsTimeoutGet()) ||
                                     (rt && !task->RecordingGet()->IsTimeoutGet()));
           ++i) {
        clock->Advance(std::chrono::milliseconds(250));
        if (pt) task->PlaybackGet()->TimeoutCheckNotify();
        if (rt) task->RecordingGet()->TimeoutCheckNotify();
      }
      reports->Messages.clear();
      engine->msttMeasurementTaskStopped(task);
      out += std::to_string(po) + std::to_string(ro) + std::to_string(pt) + std::to_string(rt) + ": " +
             (reports->Messages.empty() ? std::string("none") : rtaeJoin(reports->Messages)) +
             (reports->Messages.empty() ? "\n" : "");
      task->PlaybackGet()->ActiveSet(false);
      task->RecordingGet()->ActiveSet(false);
    }
    return out;
  });
  const std::string xrun = SMeasurement_StatusDataDiscontinuity;
  const std::string timeout = SMeasurement_StatusStreamingTimeout;
  std::string expected;
  for (int32_t c = 0; c < 16; ++c) {
    const bool po = (c & 1) != 0, ro = (c & 2) != 0, pt = (c & 4) != 0, rt = (c & 8) != 0;
    std::string line;
    if (po)
      line = "Measurement has been stopped: \"Speakers\" - " + xrun;
    else if (ro)
      line = "Measurement has been stopped: \"Line In\" - " + xrun;
    else if (pt)
      line = "Measurement has been stopped: \"Speakers\" - " + timeout;
    else if (rt)
      line = "Measurement has been stopped: \"Line In\" - " + timeout;
    else
      line = "none";
    expected += std::to_string(po) + std::to_string(ro) + std::to_string(pt) + std::to_string(rt) + ": " + line + "\n";
  }
  EXPECT_EQ(report, expected + "messages:\n");
}

// A stop reports what the run's streams met; a start that ends without
// running streamed nothing, though its endpoints still hold the counts of
// the run before it: its end reports nothing.
TEST_F(RTAEngineDMTest, TheEndOfAStartThatDidNotRunReportsNoEarlierOverrun) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeBareEngine bare;
    TdmRTAEngine* const engine = bare.Engine.get();
    TComponent* const owner = bare.Owner.get();
    // The run streams on its own controller through fake processors whose
    // overruns the test sets; the start comes on the engine's manager.
    auto* task = TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner, "mstT", nullptr);
    task->TemplateSet(engine->msttMeasurement);
    std::unique_ptr<rtaeProcessors> processors(Create<rtaeProcessors>());
    processors->Serve(task->PlaybackGet());
    processors->Serve(task->RecordingGet());
    std::unique_ptr<rtaeReports> reports(Create<rtaeReports>());
    task->OnErrorReportSet(reports->Event());
    // A run whose recording overran, as the status check sees it.
    task->RecordingGet()->ActiveSet(true);
    processors->Last->Overruns.store(1);
    out += "overruns seen: " + std::to_string(task->RecordingGet()->OverrunCountGet()) + "\n";
    task->RecordingGet()->ActiveSet(false);
    engine->msttMeasurementTaskStopped(task);
    out += "the run's stop: " + rtaeJoin(reports->Messages);
    reports->Messages.clear();
    // The devices have no hardware: the template cancels the next start.
    task->ControllerGet()->ManagerSet(engine->RTAManager);
    task->Run();
    out += "the cancelled start's end: " + std::string(task->IsCancelledGet() ? "cancelled, " : "") +
           std::to_string(reports->Messages.size()) + " reports, link " +
           (engine->TaskRunningGet() == nullptr ? "none" : "set") + "\n";
    return out;
  });
  EXPECT_EQ(report, "overruns seen: 1\nthe run's stop: Measurement has been stopped: \"Line In\" - " +
                        SMeasurement_StatusDataDiscontinuity +
                        "\nthe cancelled start's end: cancelled, 0 reports, link none\nmessages:\n");
}

// --- Default stop -----------------------------------------------------------------------------

// A stop re-entered from a notification during the stop returns at once; the
// "RTADefaultStop" announcement comes once, after the stop; a stop that
// raises puts its counter back and announces nothing.
TEST_F(RTAEngineDMTest, DefaultStopIsReentrantAndRestoresItsCounterWhenItRaises) {
  const std::string report = Child({"-debug"}, [] {
    std::string out;
    std::unique_ptr<rtaeObserver> observer(Create<rtaeObserver>());
    std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
    // The finish-on-stop session: the default controller's thread stops
    // with the controller.
    engine->RTASessionKeepRunningSet(false);
    std::unique_ptr<rtaeProcessors> processors(Create<rtaeProcessors>());
    processors->Serve(engine->RTAPlaybackDefault);
    PropertyChangeNotificationAddTo(engine.get(),
                                    TkyxPropertyChangeNotifyEvent::Of(observer.get(), &rtaeObserver::Changed));
    for (const bool raise : {false, true}) {
      engine->RTAPlaybackDefault->ActiveSet(true);
      engine->RTAControllerDefault->Run();
      const bool running = engine->RTAControllerDefault->IsRunningGet();
      int32_t nestedCount = -1;
      int32_t nestedStops = -1;
      processors->Hook = [&](TkyxMediaStreamingRTAEndpoint*) {
        nestedCount = engine->RTADefaultStopPendingCountGet();
        engine->RTADefaultStop();
        nestedStops = observer->Stops;
        if (raise) throw std::runtime_error("deactivation failed");
      };
      observer->Stops = 0;
      std::string outcome = "returned";
      try {
        engine->RTADefaultStop();
      } catch (const std::exception& e) {
        outcome = std::string("raised ") + e.what();
      }
      processors->Hook = nullptr;
      out += std::string(raise ? "raising" : "plain") + ": running " + (running ? "1" : "0") + ", inside count " +
             std::to_string(nestedCount) + " stops " + std::to_string(nestedStops) + ", " + outcome + ", stops " +
             std::to_string(observer->Stops) + ", count " + std::to_string(engine->RTADefaultStopPendingCountGet()) +
             "\n";
      if (engine->RTAPlaybackDefault->ActiveGet()) engine->RTAPlaybackDefault->ActiveSet(false);
      if (engine->RTAControllerDefault->IsRunningGet()) engine->RTAControllerDefault->Stop();
    }
    PropertyChangeNotificationRemoveFrom(engine.get(), observer.get());
    return out;
  });
  EXPECT_EQ(report,
            "plain: running 1, inside count 1 stops 0, returned, stops 1, count 0\n"
            "raising: running 1, inside count 1 stops 0, raised deactivation failed, stops 0, count 0\n"
            "messages:\n");
}

// --- Session class ------------------------------------------------------------------------------

// Without "debug" the kept-alive session is always used, whatever is
// written or stored; with it the electronics setting chooses and a write
// is stored there.
TEST_F(RTAEngineDMTest, WithoutTheDebugSwitchTheSessionIsAlwaysKeptRunning) {
  auto run = [](bool AStored) {
    return [AStored] {
      std::string out;
      TElectronics* el = ApplicationEntryGet()->Settings()->Electronics();
      el->KeepAudioSessionRunningSet(AStored);
      std::unique_ptr<TdmRTAEngine> engine(Create<TdmRTAEngine>(nullptr));
      auto session = [&] {
        return engine->RTAManager->SessionClassDefaultGet() ==
                       TkyxMediaStreamingRTASession_KeepRunning::StaticClass()
                   ? "keep"
                   : engine->RTAManager->SessionClassDefaultGet() ==
                             TkyxMediaStreamingRTASession_FihishOnStop::StaticClass()
                         ? "finish"
                         : "other";
      };
      auto state = [&](const char* AName) {
        const bool value = engine->RTASessionKeepRunningGet();
        return std::string(AName) + " " + (value ? "1" : "0") + " " + session();
      };
      out += state("first") + "\n";
      engine->RTASessionKeepRunningSet(false);
      out += state("false") + " stored " + (el->KeepAudioSessionRunning() ? "1" : "0") + "\n";
      engine->RTASessionKeepRunningSet(true);
      out += state("true") + " stored " + (el->KeepAudioSessionRunning() ? "1" : "0") + "\n";
      out += std::string("asked ") +
             (engine->RTAManagerControllerSessionClassGet(engine->RTAManager, engine->RTAControllerDefault) ==
                      TkyxMediaStreamingRTASession_KeepRunning::StaticClass()
                  ? "keep"
                  : "finish") +
             "\n";
      return out;
    };
  };
  EXPECT_EQ(Child({}, run(false)),
            "first 1 keep\nfalse 1 keep stored 1\ntrue 1 keep stored 1\nasked keep\nmessages:\n");
  EXPECT_EQ(Child({"-debug"}, run(false)),
            "first 0 finish\nfalse 0 finish stored 0\ntrue 1 keep stored 1\nasked keep\nmessages:\n");
  EXPECT_EQ(Child({"-debug"}, run(true)),
            "first 1 keep\nfalse 0 finish stored 0\ntrue 1 keep stored 1\nasked keep\nmessages:\n");
}

// --- Running task --------------------------------------------------------------------------------

// The running-task link lets go of its task whichever way the task ends:
// a start the engine cancels (a real start, whose end reaches the stop
// handlers), the stop of any template, the task freed; a stop of another
// task leaves it.
TEST_F(RTAEngineDMTest, TheRunningTaskLinkLetsGoWhicheverWayTheTaskEnds) {
  const std::string report = Child({}, [] {
    std::string out;
    rtaeBareEngine bare;
    TdmRTAEngine* const engine = bare.Engine.get();
    TComponent* const owner = bare.Owner.get();
    auto* task =
        TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner, "mstA", engine->RTAManager);
    auto* other =
        TkyxMediaServerTask_RTA::CreateWithComponents<TkyxMediaServerTask_RTA>(owner, "mstB", engine->RTAManager);
    auto link = [&] {
      TkyxMediaServerTask_RTA* t = engine->TaskRunningGet();
      return std::string(t == task ? "A" : t == other ? "B" : t == nullptr ? "none" : "?");
    };
    // The devices have no hardware: not connected, the template cancels the
    // start without a message; its end lets the link go.
    task->TemplateSet(engine->msttMeasurement);
    task->Run();
    out += "cancelled start: " + link() + (task->IsCancelledGet() ? " cancelled" : "") + "\n";
    engine->msttMeasurementTaskStarting(task);
    out += "measurement start: " + link() + " stimulus " +
           (engine->StimulusRunningGet() == task->StimulusGet() ? "of A" : "other") + "\n";
    engine->msttDefaultTaskStopped(other);
    out += "other stops: " + link() + "\n";
    engine->msttDefaultTaskStopped(task);
    out += "default template stop: " + link() + " stimulus " + (engine->StimulusRunningGet() == nullptr ? "none" : "set") +
           "\n";
    engine->msttMeasurementTaskStarting(task);
    engine->msttMeasurementTaskStopped(task);
    out += "measurement stop: " + link() + "\n";
    // A freed task is let go by the link itself.
    engine->msttMeasurementTaskStarting(other);
    delete other;
    out += "freed: " + link() + " stimulus " + (engine->StimulusRunningGet() == nullptr ? "none" : "set") + "\n";
    return out;
  });
  EXPECT_EQ(report,
            "cancelled start: none cancelled\n"
            "measurement start: A stimulus of A\n"
            "other stops: A\n"
            "default template stop: none stimulus none\n"
            "measurement stop: none\n"
            "freed: none stimulus none\n"
            "messages:\n");
}

}  // namespace
}  // namespace kyx
