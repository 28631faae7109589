#pragma once
// The distance task's electrical delay measurement on the measurement rig:
// a TkyxMediaServerTask_Delays whose controller runs on the rig's manager,
// with its playback and recording endpoints bound to the rig's pins. The
// run marks AdapterConnect done (as the distance tool's form does once the
// user has connected the adapter), lets the Electrical statement run its
// activity, chosen by the signal of the electrical master parameters, and
// stops the task once that statement has finished.
//
//   TkyxRigMeasure rig(rigSetup);               // DUT "delay=123,gain_db=-6"
//   TkyxRigMeasureDelaySetup setup;             // RMS burst
//   TkyxRigMeasureDelayResult r = kyxRigMeasure_DelayRun(rig, setup);
//   r.Delay__ms;                                // the electrical factor's duration
//
// Runs on the main thread, in the rig's virtual time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {

class TkyxMeasurement_CustomDelay;

struct TkyxRigMeasureDelaySetup {
  // The electrical master parameters' signal: gsRectangleBurst (RMS burst),
  // gsSquareWaveMLS (MLS fronts) or gsChirp (energy-time curve).
  TGeneratorSignal Signal = gsRectangleBurst;
  int32_t InputChannel = 0;
  int32_t OutputChannel = 0;
  // The activity's counts after the task's start has set its own (the task
  // sets MissedCountMax -1 and RepeatCountMax 0 for the electrical group).
  int32_t MissedCountMax = -1;
  int32_t RepeatCountMax = 0;
  double DelayDeviationMax__ms = 0;
  // Before each impulse the activity's input channel changes between
  // InputChannel and the next channel: the rig's device under test then
  // feeds both capture channels from OutputChannel, each through its own
  // chain ("delay=123,ch=1,delay=125": a delay that moves by 2 samples from
  // one impulse to the next).
  bool InputChannelsAlternate = false;
  // Steps the run may take; 0: enough for the calculator to get ready and
  // twenty impulses.
  uint32_t StepsMax = 0;
  // Hears the activity after each evaluated response (the last one after
  // the activity has finished); empty: nothing.
  std::function<void(TkyxMeasurement_CustomDelay* AActivity)> OnEvaluated;
};

// The state after one evaluated response.
struct TkyxRigMeasureDelayEvaluation {
  // The input channel the impulse was recorded on.
  int32_t InputChannel = 0;
  // The delay the activity wrote to its factor (DelayLast__ms).
  double Delay__ms = 0;
  bool FactorActive = false;
  int32_t Detected = 0;
  int32_t Hits = 0;
  int32_t Misses = 0;
};

struct TkyxRigMeasureDelayResult {
  // The electrical factor's Duration__ms and Active when the Electrical
  // statement finished.
  double Delay__ms = 0;
  bool Detected = false;
  // Delay__ms in samples at the rig's rate.
  double Delay__samples = 0;
  int32_t Hits = 0;
  int32_t Misses = 0;
  int32_t Responses = 0;
  int32_t Restarts = 0;
  std::vector<TkyxRigMeasureDelayEvaluation> Evaluations;
  // The task's StatusDescriptionGet when the Electrical statement finished.
  std::string Text;
  // The Electrical statement's state ("mstssDone", ...).
  std::string Statement;
  // "done": Electrical done; "failed": it failed; "stalled": it still ran
  // after StepsMax steps; "cancelled": the task was cancelled.
  std::string Status;
  uint64_t Steps = 0;
};

// Runs the electrical measurement on ARig (no other task may stream through
// it). With InputChannelsAlternate the rig's device under test is replaced
// by the same description whose routing feeds every capture channel from
// OutputChannel. Raises what the task, the rig or a bad set-up raise
// (EkyxRigMeasureError).
TkyxRigMeasureDelayResult kyxRigMeasure_DelayRun(TkyxRigMeasure& ARig, const TkyxRigMeasureDelaySetup& ASetup);

}  // namespace kyx
