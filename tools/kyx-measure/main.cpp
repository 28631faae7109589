// kyx-measure: a measurement task on the measurement rig
// (tools/rig-measure), without a sound card and in virtual time.
//
//   kyx-measure --task periodic [--signal zuq|sweep|sine] [--freq F] [--periods N]
//               [--dut DESCRIPTION] [--rate R]
//
// --task periodic (the one task): one statement plays N periods of the
// stimulus once the task's delay calculator is ready, schedules one
// acquisition per period through the acquisition scheduler and correlates
// each acquisition with one stimulus period (kyxRigMeasurePeriodic.h).
// --signal: the stimulus, a ZUQ multitone (default), a logarithmic sine
// sweep or a sine; --freq: its frequency in Hz (default 1000; above 0 and
// below half the rate); --periods: N, from 1 to 1000 (default 8); --dut: the
// device under test between the card's render and capture pins, in the
// virtual card's syntax ("delay=123,gain_db=-6"; default a wire); --rate:
// the sample rate, 44100 to 192000 Hz (default 48000).
//
// It prints one JSON line per acquisition, in stream order,
//   {"position": <recording position of its first sample>, "delay": <samples>,
//    "delay_full": <samples>, "ratio": <percent>, "ratio_full": <percent>}
// with the correlator's bounded and full-range results (null for a delay
// the correlator did not find), then one line
//   {"calculator": "<state>", "statements": ["<state>", ...], "status": "done|failed|stalled"}.
// Exit code 0 when the status is "done"; 1 when the task failed, stalled or
// could not run; 2 for bad arguments.
#include <cmath>
#include <cstdio>
#include <string>

#include "app/Sources/kyxSources_Registration.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig-measure/kyxRigMeasure.h"
#include "tools/rig-measure/kyxRigMeasurePeriodic.h"
#include "tools/rig/kyxRigJson.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

constexpr int CkyxMeasure_ExitOk = 0;
constexpr int CkyxMeasure_ExitFailed = 1;
constexpr int CkyxMeasure_ExitUsage = 2;

struct TkyxMeasureOptions {
  TkyxRigMeasureSetup Rig;
  TkyxRigMeasurePeriodicSetup Periodic;
};

int kyxMeasure_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-measure: %s\n"
               "usage: kyx-measure --task periodic [--signal zuq|sweep|sine] [--freq F] [--periods N]\n"
               "                   [--dut DESCRIPTION] [--rate R]\n",
               AError.c_str());
  return CkyxMeasure_ExitUsage;
}

// An empty answer: the arguments were taken.
std::string kyxMeasure_OptionsParse(int argc, char** argv, TkyxMeasureOptions& AOptions) {
  bool task = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    if (name == "--task") {
      if (value != "periodic") return "--task takes periodic, not " + value;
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
    } else if (name == "--periods") {
      if (!kyxRig_NumberParse(value, AOptions.Periodic.Periods) || AOptions.Periodic.Periods < 1 ||
          AOptions.Periodic.Periods > 1000)
        return "--periods takes a count from 1 to 1000, not " + value;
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
  if (!(AOptions.Periodic.Frequency < AOptions.Rig.Rate / 2.0))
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

int kyxMeasure_Run(const TkyxMeasureOptions& AOptions) {
  TkyxRigMeasure rig(AOptions.Rig);
  const TkyxRigMeasurePeriodicResult result =
      kyxRigMeasure_PeriodicRun(rig, AOptions.Periodic, &kyxMeasure_AcquisitionPrint);
  std::string statements;
  for (const std::string& s : result.Statements) statements += (statements.empty() ? "" : ", ") + kyxRig_JsonString(s);
  const std::string line = "{\"calculator\": " + kyxRig_JsonString(result.CalculatorState) + ", \"statements\": [" +
                           statements + "], \"status\": " + kyxRig_JsonString(result.Status) + "}\n";
  std::fputs(line.c_str(), stdout);
  return result.Status == "done" ? CkyxMeasure_ExitOk : CkyxMeasure_ExitFailed;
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
