// kyx-measure: a measurement task on the measurement rig
// (tools/rig-measure), without a sound card and in virtual time.
//
//   kyx-measure --task periodic [--signal zuq|sweep|sine] [--freq F] [--periods N]
//               [--dut DESCRIPTION] [--rate R]
//   kyx-measure --task delay [--method rms|mls|etc] [--missed-max N] [--dut DESCRIPTION] [--rate R]
//   kyx-measure --task level [--freq F] [--volume V] [--dut DESCRIPTION] [--rate R]
//
// --task periodic: one statement plays N periods of the stimulus once the
// task's delay calculator is ready, schedules one acquisition per period
// through the acquisition scheduler and correlates each acquisition with one
// stimulus period (kyxRigMeasurePeriodic.h). --signal: the stimulus, a ZUQ
// multitone (default), a logarithmic sine sweep or a sine; --freq: its
// frequency in Hz (default 1000; above 0 and below half the rate);
// --periods: N, from 1 to 1000 (default 8).
//
// --task delay: the distance task's electrical statement, run after its
// AdapterConnect statement is marked done (kyxRigMeasureDelay.h). --method:
// the detection, by RMS burst (default), square-wave MLS fronts or the
// energy-time curve of a chirp; --missed-max: the activity's MissedCountMax
// (default -1, the task's: no limit).
//
// --task level: one signal-level series, a sine of --freq Hz (default 1000)
// at generator volume --volume (default 0.5, from 0 to 1), read on input
// channel 0 (kyxRigMeasureLevel.h).
//
// Common options: --dut: the device under test between the card's render
// and capture pins, in the virtual card's syntax ("delay=123,gain_db=-6";
// default a wire); --rate: the sample rate, 44100 to 192000 Hz (default
// 48000).
//
// periodic prints one JSON line per acquisition, in stream order,
//   {"position": <recording position of its first sample>, "delay": <samples>,
//    "delay_full": <samples>, "ratio": <percent>, "ratio_full": <percent>}
// with the correlator's bounded and full-range results (null for a delay
// the correlator did not find), then one line
//   {"calculator": "<state>", "statements": ["<state>", ...], "status": "done|failed|stalled"}.
// delay prints one line
//   {"delay_ms": <the electrical factor's duration>, "detected": true|false, "hits": N,
//    "misses": N, "responses": N, "text": "<the task's status description>"}.
// level prints one line
//   {"rms": <full scale>, "dc": <full scale>, "peak": <full scale>, "level_ok": true|false}.
// Exit code 0 when the task's run is done (for level: done with the level
// OK); 1 when the task failed, stalled or could not run; 2 for bad arguments.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasureDelay.h"
#include "tools/rig-measure/kyxRigMeasureLevel.h"
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

constexpr int CkyxMeasure_ExitOk = 0;
constexpr int CkyxMeasure_ExitFailed = 1;
constexpr int CkyxMeasure_ExitUsage = 2;

enum class TkyxMeasureTask { Periodic, Delay, Level };

struct TkyxMeasureOptions {
  TkyxMeasureTask Task = TkyxMeasureTask::Periodic;
  TkyxRigMeasureSetup Rig;
  TkyxRigMeasurePeriodicSetup Periodic;
  TkyxRigMeasureDelaySetup Delay;
  TkyxRigMeasureLevelSetup Level;
};

int kyxMeasure_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-measure: %s\n"
               "usage: kyx-measure --task periodic [--signal zuq|sweep|sine] [--freq F] [--periods N]\n"
               "                   [--dut DESCRIPTION] [--rate R]\n"
               "       kyx-measure --task delay [--method rms|mls|etc] [--missed-max N] [--dut DESCRIPTION]\n"
               "                   [--rate R]\n"
               "       kyx-measure --task level [--freq F] [--volume V] [--dut DESCRIPTION] [--rate R]\n",
               AError.c_str());
  return CkyxMeasure_ExitUsage;
}

// An empty answer: the arguments were taken. Options that belong to another
// task than the one given are bad arguments.
std::string kyxMeasure_OptionsParse(int argc, char** argv, TkyxMeasureOptions& AOptions) {
  bool task = false;
  bool frequency = false;
  // The options given, for the check against the task.
  std::vector<std::string> given;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    given.push_back(name);
    if (name == "--task") {
      if (value == "periodic")
        AOptions.Task = TkyxMeasureTask::Periodic;
      else if (value == "delay")
        AOptions.Task = TkyxMeasureTask::Delay;
      else if (value == "level")
        AOptions.Task = TkyxMeasureTask::Level;
      else
        return "--task takes periodic, delay or level, not " + value;
      task = true;
    } else if (name == "--signal") {
      if (value == "zuq")
        AOptions.Periodic.Signal = gsZUQ;
      else if (value == "sweep")
        AOptions.Periodic.Signal = gsSineSweep;
      else if (value == "sine")
        AOptions.Periodic.Signal = gsSine;
      else
        return "--signal takes zuq, sweep or sine, not " + value;
    } else if (name == "--freq") {
      if (!kyxRig_NumberParse(value, AOptions.Periodic.Frequency) || !(AOptions.Periodic.Frequency > 0))
        return "--freq takes a frequency above 0 Hz, not " + value;
      AOptions.Level.Frequency = AOptions.Periodic.Frequency;
      frequency = true;
    } else if (name == "--periods") {
      if (!kyxRig_NumberParse(value, AOptions.Periodic.Periods) || AOptions.Periodic.Periods < 1 ||
          AOptions.Periodic.Periods > 1000)
        return "--periods takes a count from 1 to 1000, not " + value;
    } else if (name == "--method") {
      if (value == "rms")
        AOptions.Delay.Signal = gsRectangleBurst;
      else if (value == "mls")
        AOptions.Delay.Signal = gsSquareWaveMLS;
      else if (value == "etc")
        AOptions.Delay.Signal = gsChirp;
      else
        return "--method takes rms, mls or etc, not " + value;
    } else if (name == "--missed-max") {
      if (!kyxRig_NumberParse(value, AOptions.Delay.MissedCountMax) || AOptions.Delay.MissedCountMax < -1 ||
          AOptions.Delay.MissedCountMax > 1000)
        return "--missed-max takes a count from -1 to 1000, not " + value;
    } else if (name == "--volume") {
      if (!kyxRig_NumberParse(value, AOptions.Level.Volume) || !(AOptions.Level.Volume >= 0) ||
          !(AOptions.Level.Volume <= 1))
        return "--volume takes a generator volume from 0 to 1, not " + value;
    } else if (name == "--dut") {
      // A description the card cannot take is a bad argument, not a failed run.
      try {
        kyxVirtualCardDUT_Parse(value);
      } catch (const Exception& e) {
        return "--dut: " + e.Message();
      }
      AOptions.Rig.DUT = value;
    } else if (name == "--rate") {
      if (!kyxRig_NumberParse(value, AOptions.Rig.Rate) || AOptions.Rig.Rate < 44100 || AOptions.Rig.Rate > 192000)
        return "--rate takes a sample rate from 44100 to 192000 Hz, not " + value;
    } else {
      return "unknown option " + name;
    }
  }
  if (!task) return "--task is required";
  static const std::vector<std::string> CPeriodicOnly = {"--signal", "--periods"};
  static const std::vector<std::string> CDelayOnly = {"--method", "--missed-max"};
  static const std::vector<std::string> CLevelOnly = {"--volume"};
  for (const std::string& name : given) {
    const auto in = [&](const std::vector<std::string>& AList) {
      return std::find(AList.begin(), AList.end(), name) != AList.end();
    };
    if ((in(CPeriodicOnly) && AOptions.Task != TkyxMeasureTask::Periodic) ||
        (in(CDelayOnly) && AOptions.Task != TkyxMeasureTask::Delay) ||
        (in(CLevelOnly) && AOptions.Task != TkyxMeasureTask::Level) ||
        (name == "--freq" && AOptions.Task == TkyxMeasureTask::Delay))
      return name + " does not apply to this task";
  }
  if (frequency && !(AOptions.Periodic.Frequency < AOptions.Rig.Rate / 2.0))
    return "--freq must lie below half the rate (" + std::to_string(AOptions.Rig.Rate / 2) + " Hz)";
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

const char* kyxMeasure_Bool(bool AValue) { return AValue ? "true" : "false"; }

int kyxMeasure_PeriodicRun(TkyxRigMeasure& ARig, const TkyxMeasureOptions& AOptions) {
  const TkyxRigMeasurePeriodicResult result =
      kyxRigMeasure_PeriodicRun(ARig, AOptions.Periodic, &kyxMeasure_AcquisitionPrint);
  std::string statements;
  for (const std::string& s : result.Statements) statements += (statements.empty() ? "" : ", ") + kyxRig_JsonString(s);
  const std::string line = "{\"calculator\": " + kyxRig_JsonString(result.CalculatorState) + ", \"statements\": [" +
                           statements + "], \"status\": " + kyxRig_JsonString(result.Status) + "}\n";
  std::fputs(line.c_str(), stdout);
  return result.Status == "done" ? CkyxMeasure_ExitOk : CkyxMeasure_ExitFailed;
}

int kyxMeasure_DelayRun(TkyxRigMeasure& ARig, const TkyxMeasureOptions& AOptions) {
  const TkyxRigMeasureDelayResult result = kyxRigMeasure_DelayRun(ARig, AOptions.Delay);
  const std::string line = "{\"delay_ms\": " + kyxMeasure_Number(result.Delay__ms) +
                           ", \"detected\": " + kyxMeasure_Bool(result.Detected) +
                           ", \"hits\": " + std::to_string(result.Hits) +
                           ", \"misses\": " + std::to_string(result.Misses) +
                           ", \"responses\": " + std::to_string(result.Responses) +
                           ", \"text\": " + kyxRig_JsonString(result.Text) + "}\n";
  std::fputs(line.c_str(), stdout);
  return result.Status == "done" ? CkyxMeasure_ExitOk : CkyxMeasure_ExitFailed;
}

int kyxMeasure_LevelRun(TkyxRigMeasure& ARig, const TkyxMeasureOptions& AOptions) {
  const TkyxRigMeasureLevelResult result = kyxRigMeasure_LevelRun(ARig, AOptions.Level);
  const std::string line = "{\"rms\": " + kyxMeasure_Number(result.RMS) + ", \"dc\": " + kyxMeasure_Number(result.DC) +
                           ", \"peak\": " + kyxMeasure_Number(result.PeakAbs) +
                           ", \"level_ok\": " + kyxMeasure_Bool(result.LevelOK) + "}\n";
  std::fputs(line.c_str(), stdout);
  return result.Status == "done" && result.LevelOK ? CkyxMeasure_ExitOk : CkyxMeasure_ExitFailed;
}

int kyxMeasure_Run(const TkyxMeasureOptions& AOptions) {
  TkyxRigMeasure rig(AOptions.Rig);
  switch (AOptions.Task) {
    case TkyxMeasureTask::Delay:
      return kyxMeasure_DelayRun(rig, AOptions);
    case TkyxMeasureTask::Level:
      return kyxMeasure_LevelRun(rig, AOptions);
    case TkyxMeasureTask::Periodic:
      break;
  }
  return kyxMeasure_PeriodicRun(rig, AOptions);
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
