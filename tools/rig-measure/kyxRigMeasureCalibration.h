#pragma once
// The input calibration on the measurement rig's engine mode: the calibration
// task (TkyxMediaServerTask_InputCalibration) runs as the calibration dialog
// runs it, under the engine's template msttInputCalibration, with the rig's
// selected output and input and their channels, and its results are read
// back as plain data.
//
// The device under test of a calibration (kyxRigMeasure_CalibrationDUT): an
// analogue chain of the electrical loop,
//   y[n] = g·(h∗x)[n − D] + a2·u² + a3·u³ + DC + noise,   u = (h∗x)[n − D],
// with h flat or a second-order Butterworth low-pass; the recording clips at
// ±1 full scale where the card converts it (after the input's level
// controls, as an ADC does). Defaults: D = 123 frames, g = -6 dB,
// a2 = a3 = 1e-4, DC 1e-4, noise -100 dBFS.
//
// The input's level controls are the virtual card's calibration fixtures
// (TkyxRigMeasureSetup::InputControls, kyxVirtualCardCalibrationCards.h).
// Volts: the output's line level (nominal OutputLineLevel__Vrms at the
// nominal volume) is the only voltage reference; the calibration takes the
// output's volts as the input's, as the loop were a wire, so an input
// calibration's level holds the chain's gain.
//
//   TkyxRigMeasureSetup rigSetup;
//   rigSetup.Engine = true;
//   rigSetup.InputControls = "preamp-volume";
//   rigSetup.DUT = kyxRigMeasure_CalibrationDUTText({}, 48000);
//   TkyxRigMeasure rig(rigSetup);
//   TkyxRigMeasureCalibrationResult r = kyxRigMeasure_CalibrationRun(rig, {});
//   r.StatusCode;                              // "scOK"
//
// Runs on the main thread, in the rig's time.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "tools/rig-measure/kyxRigMeasure.h"

namespace kyx {

class TkyxMediaServerTask_InputCalibration;

// --- The device under test ---------------------------------------------------------------

struct TkyxRigMeasureCalibrationDUT {
  double Delay__frames = 123;
  double Gain__dB = -6;
  // Second- and third-order terms, with respect to the chain's input.
  double A2 = 1e-4;
  double A3 = 1e-4;
  double DC = 1e-4;
  double Noise__dBFS = -100;
  // 0: h flat; otherwise the corner of the Butterworth low-pass (below half
  // the rate).
  double LowPass__Hz = 0;
};

// The second-order Butterworth low-pass at ACorner__Hz for ARate: the
// bilinear transform with the corner prewarped (as scipy.signal.butter).
TkyxVirtualCardDUTBiquad kyxRigMeasure_ButterworthLowPass2(double ACorner__Hz, double ARate);
// The description of ADUT at ARate, and the same in the card's syntax
// (kyxVirtualCardDUT_Parse gives it back). Raise EkyxRigMeasureError on a
// gain of 0 (−∞ dB), a negative delay or a corner not below half the rate.
TkyxVirtualCardDUTDescription kyxRigMeasure_CalibrationDUT(const TkyxRigMeasureCalibrationDUT& ADUT, double ARate);
std::string kyxRigMeasure_CalibrationDUTText(const TkyxRigMeasureCalibrationDUT& ADUT, double ARate);

// --- The run -----------------------------------------------------------------------------

struct TkyxRigMeasureCalibrationSetup {
  // Diagnostics: the task's ecmDiagnostics mode; else ecmNormal.
  bool Diagnostics = false;
  int32_t InputChannel = 0;
  int32_t OutputChannel = 0;
  // The output's nominal line level (volts rms at the nominal volume).
  double OutputLineLevel__Vrms = 1.0;
  // When the statement of this index is done, the device under test is cut
  // (its gain 0: only its DC and noise remain) for the rest of the run; -1:
  // never. Index 5 leaves the transfer functions (6 and 7) without signal.
  int32_t DUTCutAfterStatement = -1;
  // Steps the run may take; 0: enough for every stage (virtual time).
  uint32_t StepsMax = 0;
  // Hears the task once it is set up, before it runs, and once it stopped
  // (tests look at what the plain result leaves out); empty: nothing.
  std::function<void(TkyxMediaServerTask_InputCalibration* ATask)> OnPrepared;
  std::function<void(TkyxMediaServerTask_InputCalibration* ATask)> OnStopped;
};

// One entry of the electronics calibration's signal delays.
struct TkyxRigMeasureCalibrationDelay {
  std::string Signal;  // "gsRectangleBurst", ...
  int32_t Frequency = 0;
  double Value__ms = 0;
};

// One input calibration (the nominal one first).
struct TkyxRigMeasureCalibrationInput {
  bool Nominal = false;
  double ReferenceLevel__Vrms = 0;
  double ReferencePreamp__dB = 0;
  double ReferenceVolume__dB = 0;
  double MeasuredLevel = 0;
  double MeasuredDC = 0;
  double PeakAbs = 0;
  double ScaleMaxLevel__Vrms = 0;
  double ErrorLevel = 0;
  // The level the rig's chain gives for ReferenceLevel__Vrms at these
  // control settings: the output's volume for that level, as a sine's RMS,
  // through the device's gain at 1 kHz, the preamp and the volume in the
  // direction the rig's fixture wires it.
  double ExpectedLevel = 0;
};

// One spectrum line of a transfer function.
struct TkyxRigMeasureCalibrationSpectrum {
  bool Present = false;
  int32_t Points = 0;
  int32_t Q_Count = 0;
  double Q_Delay_Dev__ms = 0;
  double Q_Ratio_Avg__p = 0;
  double Q_Ratio_Dev__p = 0;
  // Magnitude (dB) and phase (degrees) of the point nearest 1 kHz.
  double Magnitude1k__dB = 0;
  double Phase1k__deg = 0;
};

struct TkyxRigMeasureCalibrationResult {
  // The task's StatusCodeGet by name ("scOK", "scLevelTooLow", ...).
  std::string StatusCode;
  // "done": every statement done; "failed": the task stopped with a failed
  // statement; "cancelled"; "stalled": still running after StepsMax steps.
  std::string Status;
  bool IsDone = false;
  // Every statement's state by name ("mstssDone", ...), in order.
  std::vector<std::string> Statements;
  std::vector<TkyxRigMeasureCalibrationDelay> SignalDelays;
  double DelayElectricalDefault__ms = 0;
  // Stage 0's direction of every input volume control (the device's
  // VolumeControlsGet order), and the input calibrations' main-volume
  // direction.
  std::vector<int32_t> Directions;
  int32_t VolumeDirection = 0;
  // Stage 1's selected output volume and the peak it read there (full scale).
  double VolumeSelected = 0;
  double PeakAtSelected = 0;
  std::vector<TkyxRigMeasureCalibrationInput> InputCalibrations;
  TkyxRigMeasureCalibrationSpectrum SpectrumZUQ;
  TkyxRigMeasureCalibrationSpectrum SpectrumSweep;
  // The transfer functions' mean and best correlation ratios (%) as the
  // activities hold them at the end (also after a failure), -1 without the
  // activity.
  double RatioZUQ__percents = -1;
  double RatioBestZUQ__percents = -1;
  double RatioSweep__percents = -1;
  double RatioBestSweep__percents = -1;
  // The log row (names and values in order) and the report text.
  std::vector<std::pair<std::string, std::string>> LogRow;
  std::string Report;
  int32_t Progress = 0;
  // The rig's time the run took (ms) and its steps.
  double Time__ms = 0;
  uint64_t Steps = 0;
};

// Runs one calibration on ARig (engine mode, no other task streaming).
// Raises what the task, the rig or a bad set-up raise (EkyxRigMeasureError).
TkyxRigMeasureCalibrationResult kyxRigMeasure_CalibrationRun(TkyxRigMeasure& ARig,
                                                             const TkyxRigMeasureCalibrationSetup& ASetup);

}  // namespace kyx
