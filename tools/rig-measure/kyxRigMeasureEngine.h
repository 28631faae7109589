#pragma once
// The measurement rig's engine mode (TkyxRigMeasureSetup::Engine): the
// rig's card as the application meets it, and measurement tasks run through
// the engine module as a tool runs them.
//
//   card      the program's host configuration meets the rig's card (its
//             virtual card, or the ALSA driver's device of an ALSA PCM);
//             the application's sound-card list (ApplicationEntryGet's
//             electronics) binds its endpoints, and the card's first
//             connected output and input become the playback and recording
//             selection, each with the sampling of the rig's rate, channel
//             count and 16 bits (the closest one the device has otherwise)
//   engine    the engine module (dmRTAEngine) made over that selection:
//             the kept-alive session, or the finish-on-stop one; the
//             virtual card's output is first turned down to -20 dB and
//             muted, as a user may have left it, so that what the engine
//             changes on it and gives back shows
//   reports   what the engine shows in an error popup is recorded (the
//             rig's presenter), so that a run can say what the engine
//             reported and when
//
// A run of several tasks (kyxRigMeasure_EngineRun: periodic, level, delay
// and the input calibration, kyxRigMeasureCalibration.h) runs them one after
// the other on one rig, and so, with the kept-alive session, on one session;
// each task may get a fault that the rig injects while it runs (virtual
// card only):
//   silent    the task's stimulus goes silent (its generator's mode), at
//             the start: the engine mutes the output;
//   drop      the capture pin loses one buffer (an overrun), 1 s in;
//   stall     the card's clock stops (the streams no longer advance), 5.5 s
//             in, after the endpoints' first time-out check;
//   unplug    the card leaves the system (its devices go), 1 s in;
//   cancel    the task is cancelled and stopped, 1 s in.
// The times count from the first step of the running task, in the rig's
// time.
//
// Runs on the main thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"
#include "tools/rig-measure/kyxRigMeasureDelay.h"
#include "tools/rig-measure/kyxRigMeasureLevel.h"
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"

namespace kyx {

class IErrorPopupPresenter;
class TdmRTAEngine;
class TSoundcardInput;
class TSoundcardOutput;
class TkyxMediaServerTaskTemplate;
class TkyxSonyx_MeasurementHostEndpoint_Software;
struct TkyxRigMeasureEngine_Scopes;

// The engine side of a rig in engine mode; the rig makes it.
class TkyxRigMeasureEngine {
public:
  // Selects the devices on the rig's card and makes the engine module.
  // Raises EkyxRigMeasureError when the card shows no connected output or
  // input, when an engine rig was made in this process before, or when
  // dmRTAEngine is taken.
  explicit TkyxRigMeasureEngine(TkyxRigMeasure& ARig);
  // Stops the default session, frees the engine, lets the hardware go.
  ~TkyxRigMeasureEngine();
  TkyxRigMeasureEngine(const TkyxRigMeasureEngine&) = delete;
  TkyxRigMeasureEngine& operator=(const TkyxRigMeasureEngine&) = delete;

  TdmRTAEngine* EngineGet() const { return FEngine; }
  TkyxMediaStreamingRTAManager* ManagerGet() const;
  TkyxMediaServerTaskTemplate* TemplateGet() const;
  TSoundcardOutput* OutputGet() const { return FOutput; }
  TSoundcardInput* InputGet() const { return FInput; }
  // The engine's framing for the selected devices (frames per buffer).
  uint32_t BufferFramesGet() const { return FBufferFrames; }

  // The messages the engine showed since the rig was made, in order, and
  // the rig's time of each (ms).
  struct TReport {
    std::string Message;
    double Time__ms = 0;
  };
  const std::vector<TReport>& ReportsGet() const;
  // Pins the card opened since the rig was made: on the virtual card its
  // pin instances created; on ALSA the times a selected device's endpoint
  // became ready (as seen at each step and at each call).
  uint32_t PinsOpenedGet();

  // The state after a task: the default session runs; both endpoint
  // connections are idle (no device active); the virtual card's topology
  // (every node value: volumes, mutes, AGC) is back where it was before the
  // engine first touched it (true on ALSA, where the rig does not look).
  bool SessionRunningGet() const;
  bool ConnectionsIdleGet() const;
  bool EndpointStateRestoredGet() const;

  // The unplug fault: the virtual card leaves the driver and the program's
  // host configuration hears of it as the system would tell it (a change
  // of the device nodes: begin, execute, end).
  void CardUnplug();

  // The runs call it at every step: ALSA's pin count looks here.
  void EndpointsWatch();

private:
  class TPresenter;
  // What the destructor does (also when the constructor fails).
  void Release();

  TkyxRigMeasure& FRig;
  TdmRTAEngine* FEngine = nullptr;
  TSoundcardOutput* FOutput = nullptr;
  TSoundcardInput* FInput = nullptr;
  uint32_t FBufferFrames = 0;
  IRef<TPresenter> FPresenter;
  std::unique_ptr<TkyxRigMeasureEngine_Scopes> FScopes;
  bool FAlsaRegistered = false;
  uint32_t FPinsBase = 0;
  // ALSA: the endpoints' readiness as seen last, and the rises counted.
  bool FReadyLast[2] = {false, false};
  uint32_t FReadyRises = 0;
};

// --- Runs of several tasks ---------------------------------------------------------------

enum class TkyxRigMeasureTaskKind { Periodic, Level, Delay, Calibration };
enum class TkyxRigMeasureFault { None, Silent, Drop, Stall, Unplug, Cancel };

// "silent", "drop", "stall", "unplug", "cancel" ("" for None); false for
// another name.
bool kyxRigMeasure_FaultParse(const std::string& AName, TkyxRigMeasureFault& AFault);
std::string kyxRigMeasure_FaultName(TkyxRigMeasureFault AFault);
// When the rig injects AFault, counted from the task's first step (ms).
double kyxRigMeasure_FaultTime__ms(TkyxRigMeasureFault AFault);

struct TkyxRigMeasureEngineTask {
  TkyxRigMeasureTaskKind Kind = TkyxRigMeasureTaskKind::Level;
  TkyxRigMeasurePeriodicSetup Periodic;
  TkyxRigMeasureLevelSetup Level;
  TkyxRigMeasureDelaySetup Delay;
  TkyxRigMeasureCalibrationSetup Calibration;
  TkyxRigMeasureFault Fault = TkyxRigMeasureFault::None;
};

struct TkyxRigMeasureEngineTaskResult {
  TkyxRigMeasureTaskKind Kind = TkyxRigMeasureTaskKind::Level;
  // The result of the task's run (the one of Kind).
  TkyxRigMeasurePeriodicResult Periodic;
  TkyxRigMeasureLevelResult Level;
  TkyxRigMeasureDelayResult Delay;
  TkyxRigMeasureCalibrationResult Calibration;
  // The run's status ("done", "failed", "cancelled", "stalled").
  std::string Status;
  bool Cancelled = false;
  // What the engine reported while the task ran and stopped (the messages
  // joined by a line feed; empty: nothing).
  std::string Report;
  // The rig's time (ms, from the task's first step) of the fault and of
  // the first report; -1: none.
  double Fault__ms = -1;
  double Report__ms = -1;
  uint32_t PinsOpened = 0;
  // After the task (kyxRigMeasureEngine's state).
  bool SessionRunning = false;
  bool ConnectionsIdle = false;
  bool EndpointStateRestored = false;
};

// Runs ATasks one after the other on ARig (in engine mode); AOnResult hears
// each task's result as soon as it has one (the periodic task's
// acquisitions go to AOnAcquisition). A task whose run raises ends the run:
// the exception goes on.
std::vector<TkyxRigMeasureEngineTaskResult> kyxRigMeasure_EngineRun(
    TkyxRigMeasure& ARig, const std::vector<TkyxRigMeasureEngineTask>& ATasks,
    const std::function<void(const TkyxRigMeasureEngineTaskResult&)>& AOnResult = {},
    const std::function<void(const TkyxRigMeasurePeriodicAcquisition&)>& AOnAcquisition = {});

}  // namespace kyx
