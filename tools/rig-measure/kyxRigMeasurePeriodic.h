#pragma once
// A periodic measurement on the measurement rig: a real-time measurement
// task (its controller on the rig's manager, its playback and recording
// endpoints bound to the rig's pins) with one statement. The statement's
// activity waits until the task's delay calculator is ready, then plays N
// periods of the stimulus and, through the acquisition scheduler, schedules
// one acquisition of one stimulus period per period played, each placed by
// the calculator where that period reaches the recording. Every acquisition,
// once flushed, goes through the cross-correlator of the input channel, set
// up with one stimulus period; after the N-th the statement is done and the
// task stops.
//
//   TkyxRigMeasure rig(rigSetup);
//   TkyxRigMeasurePeriodicSetup setup;          // ZUQ, 8 periods
//   TkyxRigMeasurePeriodicResult result = kyxRigMeasure_PeriodicRun(rig, setup, [](const auto& a) { ... });
//
// Runs on the main thread, in the rig's virtual time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/Sources/GeneratorSignalDefs.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_XCorr.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {

struct TkyxRigMeasurePeriodicSetup {
  TGeneratorSignal Signal = gsZUQ;
  // The signal's frequency (Hz): a sine's, a sweep's and a ZUQ's set-up take it.
  double Frequency = 1000;
  // Periods played, one acquisition each (at least 1).
  int32_t Periods = 8;
  // The stimulus period (ms); 0: the signal kind's default period.
  double PeriodDuration__ms = 0;
  // The input channel analysed.
  int32_t Channel = 0;
  // Steps the run may take before it counts as stuck; 0: enough for the
  // calculator to get ready and the periods to play twice over.
  uint32_t StepsMax = 0;
};

// One flushed acquisition and what the correlator made of it.
struct TkyxRigMeasurePeriodicAcquisition {
  // The recording stream position of the acquisition's first sample.
  int64_t Position = 0;
  MediaServerTask_RTA_Measurement::_tDelay Delay;
  MediaServerTask_RTA_Measurement::_tDelay DelayFullRange;
};

struct TkyxRigMeasurePeriodicResult {
  std::vector<TkyxRigMeasurePeriodicAcquisition> Acquisitions;
  // Acquisitions the scheduler handed to the trigger, and how many of those
  // the calculator was ready for (all of them, in a sound run).
  int32_t Schedules = 0;
  int32_t SchedulesCalculatorReady = 0;
  // Trigger expiries the scheduler reported (acquisitions that came too late).
  int32_t Expired = 0;
  // The calculator's state at the end ("sscReady", ...).
  std::string CalculatorState;
  // Each statement's state at the end ("mstssDone", ...).
  std::vector<std::string> Statements;
  // "done": every statement done and the task stopped by itself; "failed":
  // the task failed; "stalled": it still ran after StepsMax steps;
  // "cancelled": the task was cancelled.
  std::string Status;
  uint64_t Steps = 0;
  // The stimulus period (ms) and its length in samples.
  double StimulusPeriod__ms = 0;
  int64_t StimulusSamples = 0;
};

// Runs the measurement on ARig (no other task may stream through it);
// AOnAcquisition, when given, hears each acquisition as it is correlated.
// Raises what the task, the rig or the set-up raise (a bad set-up:
// EkyxRigMeasureError).
TkyxRigMeasurePeriodicResult kyxRigMeasure_PeriodicRun(
    TkyxRigMeasure& ARig, const TkyxRigMeasurePeriodicSetup& ASetup,
    const std::function<void(const TkyxRigMeasurePeriodicAcquisition&)>& AOnAcquisition = {});

}  // namespace kyx
