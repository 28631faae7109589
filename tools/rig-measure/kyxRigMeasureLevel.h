#pragma once
// A signal-level measurement on the measurement rig: a real-time measurement
// task (its controller on the rig's manager, its playback and recording
// endpoints bound to the rig's pins) with one statement, whose activity is a
// TkyxMeasurement_SignalLevel series: a sine of the given frequency and
// generator volume plays through the rig's device under test, and after each
// acquisition the activity reads the level (RMS, DC, absolute peak) of the
// input channel. The series starts once the task's delay calculator is
// ready, so that every acquisition lies where the stimulus reaches the
// recording.
//
//   TkyxRigMeasureSetup rigSetup;
//   rigSetup.DUT = "gain_db=-6";
//   TkyxRigMeasure rig(rigSetup);
//   TkyxRigMeasureLevelSetup setup;               // 1 kHz, volume 0.5
//   TkyxRigMeasureLevelResult level = kyxRigMeasure_LevelRun(rig, setup);
//   // level.RMS, level.DC, level.PeakAbs, level.LevelOK
//
// Runs on the main thread, in the rig's virtual time.

#include <cstdint>
#include <string>

#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {

struct TkyxRigMeasureLevelSetup {
  // The sine's frequency (Hz), above 0 and below half the rate.
  double Frequency = 1000;
  // The generator volume (0 .. 1).
  double Volume = 0.5;
  // The input channel measured.
  int32_t Channel = 0;
  // The activity's settings: series items, acquisitions per item, the
  // analysed window and the two headrooms (those of the calibration's level
  // stages by default).
  int32_t Measurements = 1;
  int32_t AcquisitionsPerItem = 7;
  double AcquisitionTimeWindow__ms = 125;
  double Headroom_Pretriggering__ms = 2;
  double Headroom_Holdoff__ms = 5;
  // Steps the run may take before it counts as stuck; 0: enough for the
  // calculator to get ready and the acquisitions to play twice over.
  uint32_t StepsMax = 0;
};

struct TkyxRigMeasureLevelResult {
  // The level after the last acquisition (LevelReadoutsGet), in full-scale
  // units of the input channel; 0 when no acquisition came.
  double RMS = 0;
  double DC = 0;
  double PeakAbs = 0;
  // The activity's IsLevelOK and held peak at the end.
  bool LevelOK = false;
  double PeakAbsHold_percents = 0;
  // Acquisitions whose level was read.
  int32_t Acquisitions = 0;
  // "done": the statement done and the task stopped by itself; "failed":
  // the task or the statement failed; "stalled": it still ran after
  // StepsMax steps; "cancelled": the task was cancelled.
  std::string Status;
  uint64_t Steps = 0;
};

// Runs the measurement on ARig (no other task may stream through it).
// Raises what the task, the rig or the set-up raise (a bad set-up:
// EkyxRigMeasureError).
TkyxRigMeasureLevelResult kyxRigMeasure_LevelRun(TkyxRigMeasure& ARig, const TkyxRigMeasureLevelSetup& ASetup);

}  // namespace kyx
