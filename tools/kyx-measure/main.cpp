// kyx-measure: measurement tasks run headless through the engine module, as
// the application runs them, on the measurement rig's engine mode
// (tools/rig-measure/kyxRigMeasureEngine.h): the application's sound-card
// model selects the output and input of the card, every task's controller
// takes the engine's manager and the task names its template
// msttMeasurement, and the engine's endpoint connections stream.
//
//   kyx-measure [--card virtual|alsa:PCM] [--clock virtual|real] [--finish-on-stop]
//               [--dut DESCRIPTION] [--rate R] [--controls FIXTURE]
//               --task periodic|delay|level|calibration [TASK OPTIONS] [--fault F] [--task ...]
//
// The tasks run one after the other on one rig and, with the kept-alive
// session, on one session. The options after a --task, up to the next one,
// are that task's:
//   periodic  [--signal zuq|sweep|sine] [--freq F] [--periods N]: one
//             statement plays N periods of the stimulus once the task's
//             delay calculator is ready and correlates one acquisition per
//             period (kyxRigMeasurePeriodic.h); a ZUQ multitone (default), a
//             logarithmic sine sweep or a sine of F Hz (default 1000; above
//             0 and below half the rate); N from 1 to 1000 (default 8);
//   delay     [--method rms|mls|etc] [--missed-max N]: the distance task's
//             electrical statement by RMS burst (default), square-wave MLS
//             fronts or the energy-time curve of a chirp, the activity's
//             MissedCountMax N (default -1: no limit) (kyxRigMeasureDelay.h);
//   level     [--freq F] [--volume V]: one signal-level series, a sine of F
//             Hz (default 1000) at generator volume V (default 0.5, 0 to 1),
//             read on input channel 0 (kyxRigMeasureLevel.h);
//   calibration [--mode normal|diagnostics] [--cut-after N]: the input
//             calibration of output channel 0 looped back to input channel 0
//             under the engine's calibration template, in the task's normal
//             (default) or diagnostics mode; --cut-after N cuts the device
//             under test (only its DC and noise stay) once statement N (0 to
//             7) is done (kyxRigMeasureCalibration.h);
//   --fault silent|drop|stall|unplug|cancel: what the rig does to the
//             virtual card or the task while the task runs (the stimulus
//             goes silent; the capture loses a buffer; the card's clock
//             stops; the card leaves the system; the task is cancelled).
// Rig options, anywhere: --card: the rig's virtual card (default) or an
// ALSA PCM ("alsa:pulse"), which runs on the real clock; --clock: the
// virtual card on the rig's virtual time (default) or on its real-time
// clock; --finish-on-stop: the finish-on-stop session in place of the
// kept-alive one; --dut: the virtual card's device under test between its
// render and capture pins, in the card's syntax ("delay=123,gain_db=-6";
// default a wire; "calibration" and "calibration-lowpass" name the
// calibration's device, flat or with its 20 kHz low-pass, which is also
// the default when a calibration task runs); --rate: the sample rate, 44100
// to 192000 Hz (default 48000); --controls: the virtual card's input level
// controls, "preamp-volume", "preamp-volume-inverted", "volume-agc" or
// "none" (default: the card's own recording volume, mute and AGC).
//
// Output, one JSON object per line. periodic prints one line per
// acquisition, in stream order,
//   {"position": <recording position of its first sample>, "delay": <samples>,
//    "delay_full": <samples>, "ratio": <percent>, "ratio_full": <percent>}
// (null for a delay the correlator did not find), then
//   {"calculator": "<state>", "statements": ["<state>", ...], ...}.
// delay prints
//   {"delay_ms": <the electrical factor's duration>, "detected": true|false, "hits": N,
//    "misses": N, "responses": N, "text": "<the task's status description>", ...}.
// level prints
//   {"rms": <full scale>, "dc": <full scale>, "peak": <full scale>, "level_ok": true|false, ...}.
// calibration prints
//   {"status": "<the task's status code, scOK ...>", "statements": ["<state>", ...],
//    "signal_delays": [{"signal": "<gs...>", "frequency": <Hz>, "ms": <delay>}, ...],
//    "delay_electrical_default_ms": <ms>, "directions": [<stage 0's direction of
//    each input control>], "volume_direction": <the calibrations' direction>,
//    "volume_selected": <stage 1's output volume>, "peak_at_selected": <full scale>,
//    "input_calibrations": [{"nominal": true|false, "reference_level_vrms", "preamp_db",
//    "volume_db", "measured_level", "measured_dc", "peak", "scale_max_vrms",
//    "error_level", "expected_level"}, ...],
//    "spectrum": {"zuq": {...}, "sweep": {...}} (each null or {"points", "count",
//    "delay_dev_ms", "ratio_avg", "ratio_dev", "magnitude_1k_db", "phase_1k_deg"}),
//    "ratio_zuq", "ratio_best_zuq", "ratio_sweep", "ratio_best_sweep": <percent, null
//    without the activity>, "log_row": [["<column>", "<value>"], ...],
//    "report": "<the task's report text>", "progress": <percent>,
//    "time_ms": <the rig's time the run took>,
//    "run": "done|failed|cancelled|stalled", "engine_report": "<what the engine
//    reported>", "pins_opened", "fault_ms", "report_ms"}
// (its "status" and "report" are the task's; "run" and "engine_report" take
// the places of the common ones below).
// Every other task's last line ends with
//   "status": "done|failed|cancelled|stalled", "report": "<what the engine
//   reported, empty for nothing>", "pins_opened": <pins the card opened so
//   far>, "fault_ms": <when the fault came>, "report_ms": <when the report
//   came>
// (times in ms from the task's start, null for none).
// Exit code 0 when every task's run is done without a report (for level:
// with the level OK; for calibration: with the status scOK); 1 when a task failed, stalled, was cancelled or
// reported, or could not run; 2 for bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "lib/VirtualCard/kyxVirtualCardCalibrationCards.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureCalibration.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

constexpr int CkyxMeasure_ExitOk = 0;
constexpr int CkyxMeasure_ExitFailed = 1;
constexpr int CkyxMeasure_ExitUsage = 2;
// The corner of the calibration device's low-pass (Hz).
constexpr double CkyxMeasure_CalibrationLowPass__Hz = 20000;

struct TkyxMeasureOptions {
  TkyxRigMeasureSetup Rig;
  std::vector<TkyxRigMeasureEngineTask> Tasks;
};

int kyxMeasure_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-measure: %s\n"
               "usage: kyx-measure [--card virtual|alsa:PCM] [--clock virtual|real] [--finish-on-stop]\n"
               "                   [--dut DESCRIPTION|calibration|calibration-lowpass] [--rate R]\n"
               "                   [--controls preamp-volume|preamp-volume-inverted|volume-agc|none]\n"
               "                   --task periodic|delay|level|calibration [TASK OPTIONS] [--fault F] [--task ...]\n"
               "  periodic:    [--signal zuq|sweep|sine] [--freq F] [--periods N]\n"
               "  delay:       [--method rms|mls|etc] [--missed-max N]\n"
               "  level:       [--freq F] [--volume V]\n"
               "  calibration: [--mode normal|diagnostics] [--cut-after N]\n"
               "  --fault silent|drop|stall|unplug|cancel (virtual card only)\n",
               AError.c_str());
  return CkyxMeasure_ExitUsage;
}

// The options that belong to one kind of task.
bool kyxMeasure_OptionApplies(const std::string& AName, TkyxRigMeasureTaskKind AKind) {
  if (AName == "--signal" || AName == "--periods") return AKind == TkyxRigMeasureTaskKind::Periodic;
  if (AName == "--method" || AName == "--missed-max") return AKind == TkyxRigMeasureTaskKind::Delay;
  if (AName == "--volume") return AKind == TkyxRigMeasureTaskKind::Level;
  if (AName == "--freq")
    return AKind == TkyxRigMeasureTaskKind::Periodic || AKind == TkyxRigMeasureTaskKind::Level;
  if (AName == "--mode" || AName == "--cut-after") return AKind == TkyxRigMeasureTaskKind::Calibration;
  return true;
}

// An empty answer: the arguments were taken.
std::string kyxMeasure_OptionsParse(int argc, char** argv, TkyxMeasureOptions& AOptions) {
  AOptions.Rig.Engine = true;
  bool clockGiven = false;
  bool dutGiven = false;
  // A calibration device named by --dut, made at the rig's rate.
  std::string calibrationDUT;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "--finish-on-stop") {
      AOptions.Rig.FinishOnStop = true;
      continue;
    }
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    TkyxRigMeasureEngineTask* task = AOptions.Tasks.empty() ? nullptr : &AOptions.Tasks.back();
    if (name == "--task") {
      TkyxRigMeasureEngineTask added;
      if (value == "periodic")
        added.Kind = TkyxRigMeasureTaskKind::Periodic;
      else if (value == "delay")
        added.Kind = TkyxRigMeasureTaskKind::Delay;
      else if (value == "level")
        added.Kind = TkyxRigMeasureTaskKind::Level;
      else if (value == "calibration")
        added.Kind = TkyxRigMeasureTaskKind::Calibration;
      else
        return "--task takes periodic, delay, level or calibration, not " + value;
      AOptions.Tasks.push_back(added);
      continue;
    }
    if (name == "--card") {
      if (value != "virtual" && (value.rfind("alsa:", 0) != 0 || value.size() <= 5))
        return "--card takes virtual or alsa:PCM, not " + value;
      AOptions.Rig.Card = value;
      continue;
    }
    if (name == "--clock") {
      if (value == "virtual")
        AOptions.Rig.Clock = TkyxRigMeasureClock::Virtual;
      else if (value == "real")
        AOptions.Rig.Clock = TkyxRigMeasureClock::Real;
      else
        return "--clock takes virtual or real, not " + value;
      clockGiven = true;
      continue;
    }
    if (name == "--dut") {
      // A description the card cannot take is a bad argument, not a failed run.
      if (value == "calibration" || value == "calibration-lowpass") {
        calibrationDUT = value;
      } else {
        try {
          kyxVirtualCardDUT_Parse(value);
        } catch (const Exception& e) {
          return "--dut: " + e.Message();
        }
        AOptions.Rig.DUT = value;
        calibrationDUT.clear();
      }
      dutGiven = true;
      continue;
    }
    if (name == "--controls") {
      TkyxVirtualCardInputControls controls;
      if (!kyxVirtualCard_InputControlsParse(value, controls))
        return "--controls takes preamp-volume, preamp-volume-inverted, volume-agc or none, not " + value;
      AOptions.Rig.InputControls = value;
      continue;
    }
    if (name == "--rate") {
      if (!kyxRig_NumberParse(value, AOptions.Rig.Rate) || AOptions.Rig.Rate < 44100 || AOptions.Rig.Rate > 192000)
        return "--rate takes a sample rate from 44100 to 192000 Hz, not " + value;
      continue;
    }
    // The task's own options.
    if (task == nullptr) return name + " comes before any --task";
    if (!kyxMeasure_OptionApplies(name, task->Kind)) return name + " does not apply to this task";
    if (name == "--fault") {
      if (!kyxRigMeasure_FaultParse(value, task->Fault) || task->Fault == TkyxRigMeasureFault::None)
        return "--fault takes silent, drop, stall, unplug or cancel, not " + value;
    } else if (name == "--signal") {
      if (value == "zuq")
        task->Periodic.Signal = gsZUQ;
      else if (value == "sweep")
        task->Periodic.Signal = gsSineSweep;
      else if (value == "sine")
        task->Periodic.Signal = gsSine;
      else
        return "--signal takes zuq, sweep or sine, not " + value;
    } else if (name == "--freq") {
      if (!kyxRig_NumberParse(value, task->Periodic.Frequency) || !(task->Periodic.Frequency > 0))
        return "--freq takes a frequency above 0 Hz, not " + value;
      task->Level.Frequency = task->Periodic.Frequency;
    } else if (name == "--periods") {
      if (!kyxRig_NumberParse(value, task->Periodic.Periods) || task->Periodic.Periods < 1 ||
          task->Periodic.Periods > 1000)
        return "--periods takes a count from 1 to 1000, not " + value;
    } else if (name == "--method") {
      if (value == "rms")
        task->Delay.Signal = gsRectangleBurst;
      else if (value == "mls")
        task->Delay.Signal = gsSquareWaveMLS;
      else if (value == "etc")
        task->Delay.Signal = gsChirp;
      else
        return "--method takes rms, mls or etc, not " + value;
    } else if (name == "--missed-max") {
      if (!kyxRig_NumberParse(value, task->Delay.MissedCountMax) || task->Delay.MissedCountMax < -1 ||
          task->Delay.MissedCountMax > 1000)
        return "--missed-max takes a count from -1 to 1000, not " + value;
    } else if (name == "--mode") {
      if (value != "normal" && value != "diagnostics") return "--mode takes normal or diagnostics, not " + value;
      task->Calibration.Diagnostics = value == "diagnostics";
    } else if (name == "--cut-after") {
      if (!kyxRig_NumberParse(value, task->Calibration.DUTCutAfterStatement) ||
          task->Calibration.DUTCutAfterStatement < 0 || task->Calibration.DUTCutAfterStatement > 7)
        return "--cut-after takes a statement from 0 to 7, not " + value;
    } else if (name == "--volume") {
      if (!kyxRig_NumberParse(value, task->Level.Volume) || !(task->Level.Volume >= 0) || !(task->Level.Volume <= 1))
        return "--volume takes a generator volume from 0 to 1, not " + value;
    } else {
      return "unknown option " + name;
    }
  }
  if (AOptions.Tasks.empty()) return "--task is required";
  const bool alsa = AOptions.Rig.Card != "virtual";
  if (alsa) {
    if (clockGiven && AOptions.Rig.Clock != TkyxRigMeasureClock::Real)
      return "an ALSA card runs on the real clock only";
    AOptions.Rig.Clock = TkyxRigMeasureClock::Real;
    if (dutGiven) return "--dut applies to the virtual card only";
    if (!AOptions.Rig.InputControls.empty()) return "--controls applies to the virtual card only";
  }
  const bool calibrationRuns =
      std::any_of(AOptions.Tasks.begin(), AOptions.Tasks.end(),
                  [](const TkyxRigMeasureEngineTask& ATask) { return ATask.Kind == TkyxRigMeasureTaskKind::Calibration; });
  if (!alsa && !dutGiven && calibrationRuns) calibrationDUT = "calibration";
  if (!calibrationDUT.empty()) {
    TkyxRigMeasureCalibrationDUT dut;
    if (calibrationDUT == "calibration-lowpass") dut.LowPass__Hz = CkyxMeasure_CalibrationLowPass__Hz;
    if (!(dut.LowPass__Hz < AOptions.Rig.Rate / 2.0))
      return "the calibration's low-pass needs a rate above " + std::to_string(int(2 * dut.LowPass__Hz)) + " Hz";
    AOptions.Rig.DUT = kyxRigMeasure_CalibrationDUTText(dut, AOptions.Rig.Rate);
  }
  for (const TkyxRigMeasureEngineTask& task : AOptions.Tasks) {
    if (alsa && task.Fault != TkyxRigMeasureFault::None) return "--fault applies to the virtual card only";
    if ((task.Kind == TkyxRigMeasureTaskKind::Periodic || task.Kind == TkyxRigMeasureTaskKind::Level) &&
        !(task.Periodic.Frequency < AOptions.Rig.Rate / 2.0))
      return "--freq must lie below half the rate (" + std::to_string(AOptions.Rig.Rate / 2) + " Hz)";
  }
  return {};
}

std::string kyxMeasure_Number(double AValue) {
  if (!std::isfinite(AValue)) return "null";
  char text[32];
  std::snprintf(text, sizeof(text), "%.9g", AValue);
  return text;
}

std::string kyxMeasure_Samples(const MediaServerTask_RTA_Measurement::_tDelay& ADelay) {
  return ADelay.IsValid() ? std::to_string(ADelay.Samples) : "null";
}

const char* kyxMeasure_Bool(bool AValue) { return AValue ? "true" : "false"; }

void kyxMeasure_AcquisitionPrint(const TkyxRigMeasurePeriodicAcquisition& AAcquisition) {
  const std::string line = "{\"position\": " + std::to_string(AAcquisition.Position) +
                           ", \"delay\": " + kyxMeasure_Samples(AAcquisition.Delay) +
                           ", \"delay_full\": " + kyxMeasure_Samples(AAcquisition.DelayFullRange) +
                           ", \"ratio\": " + kyxMeasure_Number(AAcquisition.Delay.Ratio__percents) +
                           ", \"ratio_full\": " + kyxMeasure_Number(AAcquisition.DelayFullRange.Ratio__percents) +
                           "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
}

// A time in ms, null for none (below 0).
std::string kyxMeasure_Time(double AValue) { return AValue < 0 ? "null" : kyxMeasure_Number(AValue); }

std::string kyxMeasure_Strings(const std::vector<std::string>& AValues) {
  std::string text;
  for (const std::string& s : AValues) text += (text.empty() ? "" : ", ") + kyxRig_JsonString(s);
  return "[" + text + "]";
}

std::string kyxMeasure_Spectrum(const TkyxRigMeasureCalibrationSpectrum& AValue) {
  if (!AValue.Present) return "null";
  return "{\"points\": " + std::to_string(AValue.Points) + ", \"count\": " + std::to_string(AValue.Q_Count) +
         ", \"delay_dev_ms\": " + kyxMeasure_Number(AValue.Q_Delay_Dev__ms) +
         ", \"ratio_avg\": " + kyxMeasure_Number(AValue.Q_Ratio_Avg__p) +
         ", \"ratio_dev\": " + kyxMeasure_Number(AValue.Q_Ratio_Dev__p) +
         ", \"magnitude_1k_db\": " + kyxMeasure_Number(AValue.Magnitude1k__dB) +
         ", \"phase_1k_deg\": " + kyxMeasure_Number(AValue.Phase1k__deg) + "}";
}

// A ratio in percent, null for none (below 0).
std::string kyxMeasure_Ratio(double AValue) { return AValue < 0 ? "null" : kyxMeasure_Number(AValue); }

// The calibration's line up to its trailer.
std::string kyxMeasure_CalibrationLine(const TkyxRigMeasureCalibrationResult& r) {
  std::string delays;
  for (const TkyxRigMeasureCalibrationDelay& d : r.SignalDelays)
    delays += (delays.empty() ? "" : ", ") + ("{\"signal\": " + kyxRig_JsonString(d.Signal) +
                                              ", \"frequency\": " + std::to_string(d.Frequency) +
                                              ", \"ms\": " + kyxMeasure_Number(d.Value__ms) + "}");
  std::string directions;
  for (const int32_t d : r.Directions) directions += (directions.empty() ? "" : ", ") + std::to_string(d);
  std::string inputs;
  for (const TkyxRigMeasureCalibrationInput& c : r.InputCalibrations)
    inputs += (inputs.empty() ? "" : ", ") +
              ("{\"nominal\": " + std::string(kyxMeasure_Bool(c.Nominal)) +
               ", \"reference_level_vrms\": " + kyxMeasure_Number(c.ReferenceLevel__Vrms) +
               ", \"preamp_db\": " + kyxMeasure_Number(c.ReferencePreamp__dB) +
               ", \"volume_db\": " + kyxMeasure_Number(c.ReferenceVolume__dB) +
               ", \"measured_level\": " + kyxMeasure_Number(c.MeasuredLevel) +
               ", \"measured_dc\": " + kyxMeasure_Number(c.MeasuredDC) + ", \"peak\": " + kyxMeasure_Number(c.PeakAbs) +
               ", \"scale_max_vrms\": " + kyxMeasure_Number(c.ScaleMaxLevel__Vrms) +
               ", \"error_level\": " + kyxMeasure_Number(c.ErrorLevel) +
               ", \"expected_level\": " + kyxMeasure_Number(c.ExpectedLevel) + "}");
  std::string row;
  for (const auto& [name, value] : r.LogRow)
    row += (row.empty() ? "" : ", ") + ("[" + kyxRig_JsonString(name) + ", " + kyxRig_JsonString(value) + "]");
  return "{\"status\": " + kyxRig_JsonString(r.StatusCode) + ", \"statements\": " + kyxMeasure_Strings(r.Statements) +
         ", \"signal_delays\": [" + delays + "], \"delay_electrical_default_ms\": " +
         kyxMeasure_Number(r.DelayElectricalDefault__ms) + ", \"directions\": [" + directions +
         "], \"volume_direction\": " + std::to_string(r.VolumeDirection) +
         ", \"volume_selected\": " + kyxMeasure_Number(r.VolumeSelected) +
         ", \"peak_at_selected\": " + kyxMeasure_Number(r.PeakAtSelected) + ", \"input_calibrations\": [" + inputs +
         "], \"spectrum\": {\"zuq\": " + kyxMeasure_Spectrum(r.SpectrumZUQ) +
         ", \"sweep\": " + kyxMeasure_Spectrum(r.SpectrumSweep) + "}, \"ratio_zuq\": " +
         kyxMeasure_Ratio(r.RatioZUQ__percents) + ", \"ratio_best_zuq\": " + kyxMeasure_Ratio(r.RatioBestZUQ__percents) +
         ", \"ratio_sweep\": " + kyxMeasure_Ratio(r.RatioSweep__percents) +
         ", \"ratio_best_sweep\": " + kyxMeasure_Ratio(r.RatioBestSweep__percents) + ", \"log_row\": [" + row +
         "], \"report\": " + kyxRig_JsonString(r.Report) + ", \"progress\": " + std::to_string(r.Progress) +
         ", \"time_ms\": " + kyxMeasure_Number(r.Time__ms);
}

// The task's last line, and whether its run counts as done.
bool kyxMeasure_ResultPrint(const TkyxRigMeasureEngineTaskResult& AResult) {
  std::string line;
  bool done = AResult.Status == "done" && AResult.Report.empty();
  // The calibration's own "status" and "report" are the task's.
  std::string statusKey = "status";
  std::string reportKey = "report";
  switch (AResult.Kind) {
    case TkyxRigMeasureTaskKind::Periodic: {
      std::string statements;
      for (const std::string& s : AResult.Periodic.Statements)
        statements += (statements.empty() ? "" : ", ") + kyxRig_JsonString(s);
      line = "{\"calculator\": " + kyxRig_JsonString(AResult.Periodic.CalculatorState) + ", \"statements\": [" +
             statements + "]";
      break;
    }
    case TkyxRigMeasureTaskKind::Delay: {
      const TkyxRigMeasureDelayResult& r = AResult.Delay;
      line = "{\"delay_ms\": " + kyxMeasure_Number(r.Delay__ms) + ", \"detected\": " + kyxMeasure_Bool(r.Detected) +
             ", \"hits\": " + std::to_string(r.Hits) + ", \"misses\": " + std::to_string(r.Misses) +
             ", \"responses\": " + std::to_string(r.Responses) + ", \"text\": " + kyxRig_JsonString(r.Text);
      break;
    }
    case TkyxRigMeasureTaskKind::Level: {
      const TkyxRigMeasureLevelResult& r = AResult.Level;
      line = "{\"rms\": " + kyxMeasure_Number(r.RMS) + ", \"dc\": " + kyxMeasure_Number(r.DC) +
             ", \"peak\": " + kyxMeasure_Number(r.PeakAbs) + ", \"level_ok\": " + kyxMeasure_Bool(r.LevelOK);
      done = done && r.LevelOK;
      break;
    }
    case TkyxRigMeasureTaskKind::Calibration:
      line = kyxMeasure_CalibrationLine(AResult.Calibration);
      done = done && AResult.Calibration.StatusCode == "scOK";
      statusKey = "run";
      reportKey = "engine_report";
      break;
  }
  line += ", \"" + statusKey + "\": " + kyxRig_JsonString(AResult.Status) + ", \"" + reportKey +
          "\": " + kyxRig_JsonString(AResult.Report) +
          ", \"pins_opened\": " + std::to_string(AResult.PinsOpened) +
          ", \"fault_ms\": " + kyxMeasure_Time(AResult.Fault__ms) +
          ", \"report_ms\": " + kyxMeasure_Time(AResult.Report__ms) + "}\n";
  std::fputs(line.c_str(), stdout);
  std::fflush(stdout);
  return done;
}

int kyxMeasure_Run(const TkyxMeasureOptions& AOptions) {
  TkyxRigMeasure rig(AOptions.Rig);
  bool done = true;
  kyxRigMeasure_EngineRun(
      rig, AOptions.Tasks,
      [&](const TkyxRigMeasureEngineTaskResult& AResult) { done = kyxMeasure_ResultPrint(AResult) && done; },
      &kyxMeasure_AcquisitionPrint);
  return done ? CkyxMeasure_ExitOk : CkyxMeasure_ExitFailed;
}

}  // namespace

int main(int argc, char** argv) {
  TkyxMeasureOptions options;
  const std::string error = kyxMeasure_OptionsParse(argc, argv, options);
  if (!error.empty()) return kyxMeasure_Usage(error);
  kyxSources_Register();
  kyxMediaServerVCL_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CkyxMeasure_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = kyxMeasure_Run(options);
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-measure: %s\n", e.Message().c_str());
      exitCode = CkyxMeasure_ExitFailed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-measure: %s\n", e.what());
      exitCode = CkyxMeasure_ExitFailed;
    }
  } else {
    std::fprintf(stderr, "kyx-measure: the units did not initialise\n");
  }
  units->FinalizeUnits();
  return exitCode;
}
