/*
 * Brings the rig's card up through the application's own sound-card list, selection and engine
 * module, then runs measurement tasks over it and reports the state each one leaves. The
 * constructor works in a fixed order: popup recorder, driver, card, playback and recording
 * selection, samplings, engine, and last the baselines (topology values and pin count) that later
 * queries compare against. Release takes this down again, both for the destructor and for a
 * constructor that fails half-way. kyxRigMeasure_EngineRun hangs a hook on the rig's steps that
 * times and injects a task's fault, calls the run function of the task's kind, and then collects
 * popup messages and engine state. The process-wide flag and dmRTAEngine limit a process to one
 * such engine.
 */
#include "tools/rig-measure/kyxRigMeasureEngine.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/ApplicationSettings.h"
#include "app/Sources/Electronics.h"
#include "app/Sources/ErrorPopup.h"
#include "app/Sources/Playback.h"
#include "app/Sources/RTAEngineDM.h"
#include "app/Sources/RTAEngineDM_Connections.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/SoundcardDeviceChannels.h"
#include "app/Sources/Soundcards.h"
#include "app/Sources/Soundcards_Devices.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/MediaServer/VCL/kyxMediaServerTask.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/RTL/kyxCommandLine.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/ServiceSlot.h"

namespace kyx {

namespace {

// The host configuration follows the hardware until the process ends: one
// engine rig per process.
bool GkyxRigMeasureEngine_Made = false;

// Its length is what the constructor cuts off the set-up's card name: "alsa:hw:0" leaves "hw:0",
// which is looked up as the location "ALSA PCM hw:0".
constexpr const char* CkyxRigMeasureEngine_AlsaPrefix = "alsa:";
// The virtual card's output volume before the engine first prepares it (dB).
constexpr int32_t CkyxRigMeasureEngine_OutputVolumeBefore__dB = -20;

// What the sound-card list names an ALSA PCM's card by (its location).
std::string kyxRigMeasureEngine_AlsaLocation(const std::string& APcm) { return "ALSA PCM " + APcm; }

// The program's command line with the "debug" switch, which lets the
// electronics setting choose the finish-on-stop session.
void kyxRigMeasureEngine_DebugSwitchEnsure() {
  std::string value;
  // A switch that is already there is kept, so the argument list is not rebuilt and gets no second
  // "-debug".
  if (CommandLineSwitchFind({"debug"}, value)) return;
  std::vector<std::string> args;
  // The loop starts at 0 and includes ParamCount, because CommandLineArgsSet replaces the whole
  // list: with a ParamCount of 2, three entries are copied and "-debug" becomes the fourth.
  for (int32_t i = 0; i <= ParamCount(); ++i) args.push_back(ParamStr(i));
  args.push_back("-debug");
  CommandLineArgsSet(std::move(args));
}

// The first connected device of ADevices.
TSoundcardDevice* kyxRigMeasureEngine_DeviceConnected(TSoundcardDevices* ADevices) {
  for (int32_t i = 0; i < ADevices->Count(); ++i)
    if (TSoundcardDevice* device = ADevices->ItemGet(i); device->Connected()) return device;
  // The null result is passed on through the constructor's dynamic_cast, which keeps it null, so
  // "nothing connected" and "wrong device type" end in the same check there.
  return nullptr;
}

// The device's sampling of the rig's rate and channels at 16 bits, else the
// one closest to it.
TSampling* kyxRigMeasureEngine_SamplingPick(TSoundcardDevice* ADevice, uint32_t ARate, uint32_t AChannels) {
  TSamplings* samplings = ADevice->Samplings();
  if (samplings == nullptr || samplings->Count() == 0)
    throw EkyxRigMeasureError("The device \"" + ADevice->Caption() + "\" lists no sampling");
  TSampling* best = nullptr;
  for (int32_t i = 0; i < samplings->Count(); ++i) {
    TSampling* s = samplings->ItemGet(i);
    // Rate and channel count must match exactly in this pass; the bit depth only ranks the
    // matches.
    if (s->SampleRate() != ARate || s->ChannelsCount() != int32_t(AChannels)) continue;
    // The first match is kept until a 16-bit one replaces it, and after that nothing does. Matches
    // of 24, 16, 16 bits give the second entry; matches of 24 and 32 bits give the first.
    if (best == nullptr || (s->ActualBits() == 16 && best->ActualBits() != 16)) best = s;
  }
  // The fallback asks for rate and 16 bits only, so the sampling it finds may differ in channel
  // count, and in rate too; the constructor checks the rate again after selecting it.
  if (best == nullptr) samplings->FindClosest(ARate, 16, best);
  if (best == nullptr) throw EkyxRigMeasureError("The device \"" + ADevice->Caption() + "\" has no usable sampling");
  return best;
}

// Every node property value of the virtual card's topology filter, in order.
std::vector<int32_t> kyxRigMeasureEngine_TopologyValues(TkyxVirtualCard* ACard) {
  // The values are flattened without node or property labels, so two snapshots compare
  // meaningfully only because both walk the same filter in the same order. Without a card the list
  // is empty.
  std::vector<int32_t> values;
  if (ACard == nullptr) return values;
  const TkyxVirtualCardFilter filter = ACard->FilterGet(CkyxVirtualCard_TopologyFilter);
  for (const TkyxVirtualCardNode& node : filter.Nodes)
    for (const TkyxVirtualCardNodeProperty& property : node.Properties)
      values.insert(values.end(), property.Values.begin(), property.Values.end());
  return values;
}

}  // namespace

// Records what the engine shows in an error popup.
class TkyxRigMeasureEngine::TPresenter : public TInterfacedObject, public virtual IErrorPopupPresenter {
public:
  explicit TPresenter(TkyxRigMeasure& ARig) : FRig(ARig) {}
  void PopupShow(TComponent*, TErrorPopup_Importance, const std::string& AMessage, const TNotifyEvent&) override {
    // The stamp is the rig's virtual time, the same clock the step hook uses for a task's start,
    // so the two can be subtracted.
    Reports.push_back({AMessage, FRig.Time__msGet()});
  }
  std::vector<TReport> Reports;

private:
  TkyxRigMeasure& FRig;
};

// The header only forward-declares this type and holds it by unique_ptr, which keeps the popup
// service out of the header; the engine's destructor therefore has to be defined here, where the
// type is complete.
struct TkyxRigMeasureEngine_Scopes {
  std::optional<TServiceScope<IErrorPopupPresenter>> Popup;
  // The card's topology values before the engine touched them.
  std::vector<int32_t> Topology;
};

// The checks before the try block throw with nothing yet to undo. Past them, a failure goes
// through Release explicitly, since C++ does not run the destructor of an object whose constructor
// threw.
TkyxRigMeasureEngine::TkyxRigMeasureEngine(TkyxRigMeasure& ARig) : FRig(ARig) {
  if (GkyxRigMeasureEngine_Made)
    throw EkyxRigMeasureError("An engine rig was made in this process before: one per process");
  if (dmRTAEngine != nullptr) throw EkyxRigMeasureError("Another engine module is in use");
  // Set before the hardware is touched, so a constructor that fails later on still uses up the
  // process's one engine rig.
  GkyxRigMeasureEngine_Made = true;
  const TkyxRigMeasureSetup& setup = FRig.SetupGet();
  FPresenter = MakeRef<TPresenter>(FRig);
  FScopes = std::make_unique<TkyxRigMeasureEngine_Scopes>();
  // The recorder is in place before the hardware check, so popups raised during set-up are
  // recorded as well. They are not charged to a task, because the run counts from the list's size
  // at each task's start.
  FScopes->Popup.emplace(ErrorPopupPresenterSlot, IRef<IErrorPopupPresenter>(FPresenter.get()));
  // Any card name other than "virtual" takes the ALSA path.
  const bool alsa = setup.Card != "virtual";
  try {
    if (alsa) {
      KsAlsaDriverRegister();
      FAlsaRegistered = true;
    }
    if (setup.FinishOnStop) kyxRigMeasureEngine_DebugSwitchEnsure();
    // The program's host configuration meets the hardware on first use.
    TkyxSonyx_MeasurementHostConfiguration::Local();
    TElectronics* electronics = ApplicationEntryGet()->Settings()->Electronics();
    electronics->KeepAudioSessionRunningSet(!setup.FinishOnStop);
    TSoundcards* list = electronics->Soundcards();
    list->HardwareCheck();
    FRig.Serve();

    TSoundcard* card = nullptr;
    for (int32_t i = 0; i < list->Count() && card == nullptr; ++i) {
      TSoundcard* c = list->ItemGet(i);
      if (!c->Connected()) continue;
      // An ALSA card is recognised by its location text, the virtual card by its instance id.
      if (alsa ? c->LocationInfo() ==
                     kyxRigMeasureEngine_AlsaLocation(setup.Card.substr(std::string(CkyxRigMeasureEngine_AlsaPrefix).size()))
               : c->ID() == FRig.PlaybackCardGet()->InstanceIdGet())
        card = c;
    }
    if (card == nullptr) throw EkyxRigMeasureError("The sound-card list shows no connected card " + setup.Card);
    FOutput = dynamic_cast<TSoundcardOutput*>(kyxRigMeasureEngine_DeviceConnected(card->Outputs()));
    FInput = dynamic_cast<TSoundcardInput*>(kyxRigMeasureEngine_DeviceConnected(card->Inputs()));
    if (FOutput == nullptr || FInput == nullptr)
      throw EkyxRigMeasureError("The card \"" + card->Caption() + "\" has no connected output and input");

    // The application's selection.
    TPlayback* playback = electronics->Playback();
    playback->Soundcard()->IDSet(card->ID());
    playback->Output()->IDSet(FOutput->ID());
    TRecording* recording = electronics->Recording();
    recording->Soundcard()->IDSet(card->ID());
    recording->Input()->IDSet(FInput->ID());
    // Setting the IDs only names the devices; this confirms that the application's lookup arrives
    // at the same two objects whose samplings are set next.
    if (playback->Device() != FOutput || recording->Device() != FInput)
      throw EkyxRigMeasureError("The selection does not resolve to the card's devices");
    // The input's channels leave their gain alone: an active channel has
    // the input's level controls set from its expected level (uncalibrated,
    // at least 9 dB below the top on the virtual card), where the rig
    // measures through the card at unity.
    if (TSoundcardDeviceChannels* channels = FInput->Channels())
      for (int32_t i = 0; i < channels->Count(); ++i) channels->ItemGet(i)->ActiveSet(false);
    recording->SamplingSet(kyxRigMeasureEngine_SamplingPick(FInput, setup.Rate, setup.Channels));
    playback->SamplingSet(kyxRigMeasureEngine_SamplingPick(FOutput, setup.Rate, setup.Channels));
    // Catches a fallback sampling of another rate, which would otherwise have the devices run at a
    // rate the rig does not use.
    if (FOutput->Sampling()->SampleRate() != setup.Rate || FInput->Sampling()->SampleRate() != setup.Rate)
      throw EkyxRigMeasureError("The card's devices do not take the rig's rate");
    FRig.Serve();

    // Made as the application makes it: built in code, then localized.
    FEngine = Create<TdmRTAEngine>(nullptr);
    FEngine->Localize();
    FEngine->RTASessionKeepRunningSet(!setup.FinishOnStop);
    // The set-up's buffer count goes in by reference; of the three values only the frames are
    // kept, and a result of zero or less is refused before the cast to unsigned.
    int32_t count = int32_t(setup.BufferCount);
    int32_t frames = 0;
    int32_t rate = 0;
    if (!FEngine->DeviceFramingPreferencesGet(FInput, count, frames, rate) || frames <= 0)
      throw EkyxRigMeasureError("The engine names no framing for the input");
    FBufferFrames = uint32_t(frames);
    if (TkyxVirtualCard* rigCard = FRig.PlaybackCardGet()) {
      // The output as a user may have left it (through the application's
      // controls), turned down and muted: a task's start turns it up and
      // unmutes it, and the engine is to give that back when it lets the
      // device go.
      FOutput->Volume()->UniformSet(CkyxRigMeasureEngine_OutputVolumeBefore__dB);
      if (TSoundcardDevice::_tSwitchControl::IsValidOf(FOutput->Mute())) FOutput->Mute()->UniformSet(true);
      FRig.Serve();
      // Has to follow the volume and mute changes above: this snapshot is what
      // EndpointStateRestoredGet expects back, so taking it earlier would make a correctly
      // restored output look changed.
      FScopes->Topology = kyxRigMeasureEngine_TopologyValues(rigCard);
    }
    // FPinsBase is still 0 at this point, so the call returns the raw count, which then becomes
    // the base for later calls.
    FPinsBase = PinsOpenedGet();
  } catch (...) {
    Release();
    throw;
  }
}

TkyxRigMeasureEngine::~TkyxRigMeasureEngine() { Release(); }

// Each part is guarded by its own state, so this also works after a constructor that stopped
// before the engine existed or before the ALSA driver was registered.
void TkyxRigMeasureEngine::Release() {
  if (FEngine != nullptr) {
    // An exception is swallowed here because this runs inside the destructor and inside the
    // constructor's catch block, where it would end the process or hide the original error.
    try {
      FEngine->RTADefaultStop();
    } catch (...) {
    }
    FRig.Serve();
    delete FEngine;
    FEngine = nullptr;
  }
  // The hardware goes before the drivers do.
  if (TkyxSonyx_MeasurementHostConfiguration* local = TkyxSonyx_MeasurementHostConfiguration::Local();
      local->IsHwConnected())
    local->DisconnectFromHw();
  FRig.Serve();
  if (FAlsaRegistered) {
    KsAlsaDriverUnregister();
    FAlsaRegistered = false;
  }
  // The recorder goes last, so that popups shown during the steps above still reach it.
  if (FScopes) FScopes->Popup.reset();
}

TkyxMediaStreamingRTAManager* TkyxRigMeasureEngine::ManagerGet() const { return FEngine->RTAManager; }

TkyxMediaServerTaskTemplate* TkyxRigMeasureEngine::TemplateGet() const { return FEngine->msttMeasurement; }

// Refers to the live list, which grows with each popup. Callers should keep an index across a run,
// as kyxRigMeasure_EngineRun does, since growth can invalidate iterators and element references.
const std::vector<TkyxRigMeasureEngine::TReport>& TkyxRigMeasureEngine::ReportsGet() const {
  return FPresenter->Reports;
}

// Counts changes from not ready to ready, for output and input together. One device seen as no,
// yes, yes, no, yes adds 2; a drop and return between two looks goes unseen, which is why the step
// hook calls this at every step.
void TkyxRigMeasureEngine::EndpointsWatch() {
  TSoundcardDevice* devices[2] = {FOutput, FInput};
  for (size_t i = 0; i < 2; ++i) {
    TkyxSonyx_MeasurementHostEndpoint_Software* endpoint = devices[i] != nullptr ? devices[i]->SoftwareEndpoint() : nullptr;
    const bool ready = endpoint != nullptr && endpoint->IsIOReady();
    if (ready && !FReadyLast[i]) ++FReadyRises;
    FReadyLast[i] = ready;
  }
}

uint32_t TkyxRigMeasureEngine::PinsOpenedGet() {
  if (TkyxVirtualCard* card = FRig.PlaybackCardGet()) {
    const uint32_t created = card->PinInstanceCreatedCountGet(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinRender) +
                             card->PinInstanceCreatedCountGet(CkyxVirtualCard_WaveFilter, CkyxVirtualCard_WavePinCapture);
    // The subtraction is clamped so the unsigned result cannot wrap: base 2 and 6 created give 4,
    // and a count below the base gives 0.
    return created - std::min(created, FPinsBase);
  }
  EndpointsWatch();
  return FReadyRises - std::min(FReadyRises, FPinsBase);
}

void TkyxRigMeasureEngine::CardUnplug() {
  TkyxVirtualCard* card = FRig.PlaybackCardGet();
  // The null test comes first because a rig without a virtual card may have no driver to ask.
  if (card == nullptr || !FRig.DriverGet()->CardRemove(card)) throw EkyxRigMeasureError("No virtual card to unplug");
  // The system's device notification, as the configuration hears it.
  TkyxSonyx_MeasurementHostConfiguration::Local()->DeviceNodesChangedHandle();
  FRig.Serve();
}

bool TkyxRigMeasureEngine::SessionRunningGet() const { return FEngine->RTADefaultIsRunningGet(); }

bool TkyxRigMeasureEngine::ConnectionsIdleGet() const {
  return FEngine->PlaybackConnectionGet()->DeviceActiveGet() == nullptr &&
         FEngine->RecordingConnectionGet()->DeviceActiveGet() == nullptr;
}

// Compares value by value with the constructor's snapshot, so a single level or mute left
// different gives false.
bool TkyxRigMeasureEngine::EndpointStateRestoredGet() const {
  TkyxVirtualCard* card = FRig.PlaybackCardGet();
  return card == nullptr || kyxRigMeasureEngine_TopologyValues(card) == FScopes->Topology;
}

// --- Runs of several tasks ---------------------------------------------------------------

namespace {

// One row ties a fault to its name and its injection time; the three lookup functions below read
// the same table.
struct TkyxRigMeasure_FaultName {
  TkyxRigMeasureFault Fault;
  const char* Name;
  double Time__ms;
};
// A new fault needs a row here and a case in the run's switch. Without the row its name is not
// parsed, its name lookup gives an empty text, and its time falls back to 0.
constexpr TkyxRigMeasure_FaultName CkyxRigMeasure_Faults[] = {
    {TkyxRigMeasureFault::None, "", 0},          {TkyxRigMeasureFault::Silent, "silent", 0},
    {TkyxRigMeasureFault::Drop, "drop", 1000},   {TkyxRigMeasureFault::Stall, "stall", 5500},
    {TkyxRigMeasureFault::Unplug, "unplug", 1000}, {TkyxRigMeasureFault::Cancel, "cancel", 1000},
};

}  // namespace

// An empty name matches the None row and returns true; for an unknown name AFault keeps its former
// value.
bool kyxRigMeasure_FaultParse(const std::string& AName, TkyxRigMeasureFault& AFault) {
  for (const auto& f : CkyxRigMeasure_Faults)
    if (AName == f.Name) {
      AFault = f.Fault;
      return true;
    }
  return false;
}

std::string kyxRigMeasure_FaultName(TkyxRigMeasureFault AFault) {
  for (const auto& f : CkyxRigMeasure_Faults)
    if (f.Fault == AFault) return f.Name;
  return {};
}

double kyxRigMeasure_FaultTime__ms(TkyxRigMeasureFault AFault) {
  for (const auto& f : CkyxRigMeasure_Faults)
    if (f.Fault == AFault) return f.Time__ms;
  return 0;
}

std::vector<TkyxRigMeasureEngineTaskResult> kyxRigMeasure_EngineRun(
    TkyxRigMeasure& ARig, const std::vector<TkyxRigMeasureEngineTask>& ATasks,
    const std::function<void(const TkyxRigMeasureEngineTaskResult&)>& AOnResult,
    const std::function<void(const TkyxRigMeasurePeriodicAcquisition&)>& AOnAcquisition) {
  TkyxRigMeasureEngine* engine = ARig.EngineGet();
  if (engine == nullptr) throw EkyxRigMeasureError("The rig runs tasks through the engine in engine mode only");
  std::vector<TkyxRigMeasureEngineTaskResult> results;
  for (const TkyxRigMeasureEngineTask& task : ATasks) {
    // Checked as each task's turn comes, so tasks earlier in the list have already run and been
    // handed to AOnResult when this raises.
    if (task.Fault != TkyxRigMeasureFault::None && ARig.DriverGet() == nullptr)
      throw EkyxRigMeasureError("The rig injects faults into its virtual card only");
    TkyxRigMeasureEngineTaskResult result;
    result.Kind = task.Kind;
    const size_t reportsBefore = engine->ReportsGet().size();
    // Negative means that no step of a running task has been seen yet; the hook sets it once, at
    // the first such step.
    double start = -1;
    bool injected = false;
    // The hook captures this iteration's locals by reference, so it must be removed before they go
    // out of scope, on the normal path and on the exception path alike.
    ARig.OnStepSet([&] {
      engine->EndpointsWatch();
      TkyxMediaServerTask_RTA_Measurement* running = ARig.TaskGet();
      // Steps before the task starts and after it stops neither start the clock nor inject
      // anything.
      if (running == nullptr || !running->IsRunningGet()) return;
      const double now = ARig.Time__msGet();
      if (start < 0) start = now;
      if (task.Fault == TkyxRigMeasureFault::None || injected || now - start < kyxRigMeasure_FaultTime__ms(task.Fault))
        return;
      // Set before the fault acts, so that a step taken from within the action could not inject it
      // a second time.
      injected = true;
      // Records the real moment, which may lie past the nominal one: with steps at 995 and 1005 ms
      // after the start, a fault due at 1000 is noted as 1005.
      result.Fault__ms = now - start;
      switch (task.Fault) {
        case TkyxRigMeasureFault::Silent:
          running->StimulusGet()->ModeSet(kyxmssgmSilent);
          break;
        case TkyxRigMeasureFault::Drop:
          ARig.CaptureBufferLose();
          break;
        case TkyxRigMeasureFault::Stall:
          ARig.CardsHold();
          break;
        case TkyxRigMeasureFault::Unplug:
          engine->CardUnplug();
          break;
        case TkyxRigMeasureFault::Cancel:
          running->Cancel();
          running->Stop();
          break;
        case TkyxRigMeasureFault::None:
          break;
      }
    });
    try {
      // Only the member that belongs to the task's kind is filled; the others keep their defaults,
      // and the status is copied out so callers need not look at the kind.
      switch (task.Kind) {
        case TkyxRigMeasureTaskKind::Level:
          result.Level = kyxRigMeasure_LevelRun(ARig, task.Level);
          result.Status = result.Level.Status;
          break;
        case TkyxRigMeasureTaskKind::Delay:
          result.Delay = kyxRigMeasure_DelayRun(ARig, task.Delay);
          result.Status = result.Delay.Status;
          break;
        case TkyxRigMeasureTaskKind::Periodic:
          result.Periodic = kyxRigMeasure_PeriodicRun(ARig, task.Periodic, AOnAcquisition);
          result.Status = result.Periodic.Status;
          break;
        case TkyxRigMeasureTaskKind::Calibration:
          result.Calibration = kyxRigMeasure_CalibrationRun(ARig, task.Calibration);
          result.Status = result.Calibration.Status;
          break;
      }
    } catch (...) {
      ARig.OnStepSet({});
      throw;
    }
    ARig.OnStepSet({});
    ARig.Serve();
    // Taken from the run's status and not from the requested fault: a task that finishes after 600
    // ms never meets a cancel due at 1000, so this stays false and Fault__ms stays -1.
    result.Cancelled = result.Status == "cancelled";
    const std::vector<TkyxRigMeasureEngine::TReport>& reports = engine->ReportsGet();
    // Starts at the size noted before the run, which leaves out messages of earlier tasks and of
    // the rig's set-up.
    for (size_t i = reportsBefore; i < reports.size(); ++i) {
      result.Report += (result.Report.empty() ? "" : "\n") + reports[i].Message;
      // Times count from the task's first step; if no running step was seen, start is still -1 and
      // the clamp to 0 leaves the rig's own time.
      if (result.Report__ms < 0) result.Report__ms = reports[i].Time__ms - std::max(start, 0.0);
    }
    // Counts from the making of the rig, not from this task, so the pins one task opened are the
    // difference to the previous result.
    result.PinsOpened = engine->PinsOpenedGet();
    result.SessionRunning = engine->SessionRunningGet();
    result.ConnectionsIdle = engine->ConnectionsIdleGet();
    result.EndpointStateRestored = engine->EndpointStateRestoredGet();
    // Has to come before the move below, which leaves result without its contents.
    if (AOnResult) AOnResult(result);
    results.push_back(std::move(result));
  }
  return results;
}

}  // namespace kyx
