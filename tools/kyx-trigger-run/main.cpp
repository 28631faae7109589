// kyx-trigger-run: the analysis trigger over a recorded signal. The trigger
// is reset with the rate on this thread, then fed the file's samples in
// chunks as the media-server thread feeds it, one channel, from stream
// position 0; wait time-outs and skipped periods come through an event queue
// and its pump.
//
//   kyx-trigger-run --rate R --mode raise|fall|disabled|periodic
//                   [--level L --acq A --pre P --hold H --wait W
//                    --period D --delay S --count N] --chunk C FILE
//
// FILE: raw little-endian doubles. Durations in milliseconds: --acq the
// acquisition (default 20), --pre its part before the trigger point
// (default 0), --hold the rest after it (default 0), --wait the wait
// time-out of the threshold modes (default 0: none), --period the period of
// the periodic mode (default 20), --delay the stream time of its first
// period (default: none, so the periodic mode stays idle), --count the
// number of periods (default 1; 0 for no limit). --level is the threshold
// (default 0.005). --chunk C samples per chunk (1 to 1048576).
//
// Prints, one per line, in the order they happen (each chunk's state
// changes, then the events it raised):
//   <position> on|hold|off     a change of the trigger's state
//   expired <position>         a wait time-out or a skipped period
// Exit code 0; 1 when the run failed; 2 for bad arguments or an unreadable
// or malformed file.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "lib/MediaServer/VCL/kyxMediaServerVCL_Registration.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

constexpr int CkyxTriggerRun_ExitOk = 0;
constexpr int CkyxTriggerRun_ExitFailed = 1;
constexpr int CkyxTriggerRun_ExitUsage = 2;

struct TkyxTriggerRunOptions {
  uint32_t Rate = 0;
  std::string Mode;
  double Level = 0.005;
  double Acq = 20;
  double Pre = 0;
  double Hold = 0;
  double Wait = 0;
  double Period = 20;
  double Delay = CkyxMediaStreamTrigger_InitialDelayNone;
  int32_t Count = 1;
  int32_t Chunk = 0;
  std::string File;
};

int kyxTriggerRun_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-trigger-run: %s\n"
               "usage: kyx-trigger-run --rate R --mode raise|fall|disabled|periodic [--level L --acq A --pre P "
               "--hold H --wait W --period D --delay S --count N] --chunk C FILE\n",
               AError.c_str());
  return CkyxTriggerRun_ExitUsage;
}

// An empty answer: the arguments were taken.
std::string kyxTriggerRun_OptionsParse(int argc, char** argv, TkyxTriggerRunOptions& AOptions) {
  bool rate = false;
  bool chunk = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (!name.starts_with("--")) {
      if (!AOptions.File.empty()) return "one file only, not also " + name;
      AOptions.File = name;
      continue;
    }
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    const auto number = [&](double& AValue, double AMin, const char* AWhat) -> std::string {
      if (!kyxRig_NumberParse(value, AValue) || !(AValue >= AMin)) return name + " takes " + AWhat + ", not " + value;
      return {};
    };
    std::string error;
    if (name == "--rate") {
      rate = true;
      if (!kyxRig_NumberParse(value, AOptions.Rate) || AOptions.Rate < 1000 || AOptions.Rate > 768000)
        error = "--rate takes a sample rate in Hz from 1000 to 768000, not " + value;
    } else if (name == "--mode") {
      if (value != "raise" && value != "fall" && value != "disabled" && value != "periodic")
        error = "--mode takes raise, fall, disabled or periodic, not " + value;
      AOptions.Mode = value;
    } else if (name == "--level") {
      if (!kyxRig_NumberParse(value, AOptions.Level) || !std::isfinite(AOptions.Level))
        error = "--level takes a number, not " + value;
    } else if (name == "--acq") {
      error = number(AOptions.Acq, 1e-9, "milliseconds above 0");
    } else if (name == "--pre") {
      error = number(AOptions.Pre, 0, "milliseconds, 0 or more");
    } else if (name == "--hold") {
      error = number(AOptions.Hold, 0, "milliseconds, 0 or more");
    } else if (name == "--wait") {
      error = number(AOptions.Wait, 0, "milliseconds, 0 or more");
    } else if (name == "--period") {
      error = number(AOptions.Period, 1e-9, "milliseconds above 0");
    } else if (name == "--delay") {
      error = number(AOptions.Delay, 0, "milliseconds, 0 or more");
    } else if (name == "--count") {
      if (!kyxRig_NumberParse(value, AOptions.Count) || AOptions.Count < 0)
        error = "--count takes a number of periods, 0 or more, not " + value;
    } else if (name == "--chunk") {
      chunk = true;
      if (!kyxRig_NumberParse(value, AOptions.Chunk) || AOptions.Chunk < 1 || AOptions.Chunk > 1048576)
        error = "--chunk takes samples per chunk from 1 to 1048576, not " + value;
    } else {
      error = "unknown option " + name;
    }
    if (!error.empty()) return error;
  }
  if (!rate) return "--rate is missing";
  if (AOptions.Mode.empty()) return "--mode is missing";
  if (!chunk) return "--chunk is missing";
  if (AOptions.File.empty()) return "the signal file is missing";
  if (AOptions.Pre > AOptions.Acq) return "--pre must not exceed --acq";
  return {};
}

// The file's samples; an error text when it cannot be read or is not whole
// doubles.
std::string kyxTriggerRun_SignalRead(const std::string& AFileName, std::vector<double>& ASamples) {
  std::ifstream in(AFileName, std::ios::binary | std::ios::ate);
  if (!in) return "cannot read " + AFileName;
  const std::streamoff size = in.tellg();
  if (size < 0 || size % static_cast<std::streamoff>(sizeof(double)) != 0)
    return AFileName + " does not hold whole little-endian doubles";
  ASamples.resize(static_cast<size_t>(size) / sizeof(double));
  in.seekg(0);
  if (!in.read(reinterpret_cast<char*>(ASamples.data()), size)) return "cannot read " + AFileName;
  return {};
}

const char* kyxTriggerRun_StateName(TkyxMediaStreamTriggerState AState) {
  switch (AState) {
    case mstsOn:
      return "on";
    case mstsHold:
      return "hold";
    case mstsOff:
      return "off";
    default:
      return "reset";
  }
}

// Prints the state changes and the events that reach this thread.
class TkyxTriggerRunPrinter : public TComponent {
public:
  explicit TkyxTriggerRunPrinter(TComponent* AOwner) : TComponent(AOwner) {}
  void Expired(TkyxMediaStream_RTAEventBase* /*ASender*/, const TkyxMediaStream_RTAEventArgs& AArgs) {
    std::printf("expired %lld\n", static_cast<long long>(AArgs.Position));
  }
  void StateLogged(TkyxMediaStreamTrigger* /*ASender*/, const TkyxMediaStreamTriggerLogEntry& AEntry) {
    std::printf("%lld %s\n", static_cast<long long>(AEntry.Position), kyxTriggerRun_StateName(AEntry.State));
  }
};

void kyxTriggerRun_SettingsApply(TkyxMediaStreamTriggerProperties* AProperties, const TkyxTriggerRunOptions& AOptions) {
  AProperties->Acquision__msSet(AOptions.Acq);
  AProperties->Pretriggering__msSet(AOptions.Pre);
  AProperties->Holdoff__msSet(AOptions.Hold);
  if (AOptions.Mode == "raise" || AOptions.Mode == "fall") {
    AProperties->ModeSet(AOptions.Mode == "raise" ? mstmRaise : mstmFall);
    TkyxMediaStreamTriggerModeParameters_Threshold* threshold = AProperties->Param_ThresholdGet();
    threshold->LevelSet(AOptions.Level);
    threshold->WaitTimeMax__msSet(AOptions.Wait);
  } else if (AOptions.Mode == "periodic") {
    AProperties->ModeSet(mstmPeriodic);
    AProperties->Param_PeriodicGet()->Setup(AOptions.Delay, AOptions.Period, AOptions.Count);
  } else {
    AProperties->ModeSet(mstmDisabled);
  }
}

int kyxTriggerRun_Run(const TkyxTriggerRunOptions& AOptions, const std::vector<double>& ASamples) {
  TComponent owner(nullptr);
  auto* queue = Create<TkyxMediaStream_RTAEventQueue>(&owner);
  auto* printer = Create<TkyxTriggerRunPrinter>(&owner);
  auto* expired = Create<TkyxMediaStream_RTAEvent>(&owner);
  expired->QueueSet(queue);
  expired->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(printer, &TkyxTriggerRunPrinter::Expired));
  TkyxMediaStream_RTAEventSource source;
  source.TargetSet(expired);
  auto* trigger = Create<TkyxMediaStreamTrigger>(&owner);
  trigger->ExpiredSet(&source);
  trigger->OnStateLogSet(
      TkyxMediaStreamTrigger::_tStateLogNotifyProc::Of(printer, &TkyxTriggerRunPrinter::StateLogged));
  kyxTriggerRun_SettingsApply(trigger->PropertiesGet(), AOptions);
  queue->Start(tpNormal);
  trigger->_Reset(AOptions.Rate);
  double* channel = nullptr;
  TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
  chunk.ChannelCount = 1;
  chunk.PData = &channel;
  for (size_t at = 0; at < ASamples.size();) {
    const size_t size = std::min(ASamples.size() - at, static_cast<size_t>(AOptions.Chunk));
    channel = const_cast<double*>(ASamples.data()) + at;
    chunk.Position = at;
    chunk.SampleCount = static_cast<int32_t>(size);
    // The client holds the whole signal.
    trigger->Periodic_StreamDataAvailableFrom__msUpdate(0);
    trigger->StreamDataProcess(&chunk);
    queue->Pump();
    at += size;
  }
  queue->Pump();
  queue->Stop();
  std::fflush(stdout);
  return CkyxTriggerRun_ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TkyxTriggerRunOptions options;
  const std::string error = kyxTriggerRun_OptionsParse(argc, argv, options);
  if (!error.empty()) return kyxTriggerRun_Usage(error);
  std::vector<double> samples;
  const std::string readError = kyxTriggerRun_SignalRead(options.File, samples);
  if (!readError.empty()) {
    std::fprintf(stderr, "kyx-trigger-run: %s\n", readError.c_str());
    return CkyxTriggerRun_ExitUsage;
  }
  kyxMediaServerVCL_Register();
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CkyxTriggerRun_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = kyxTriggerRun_Run(options, samples);
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-trigger-run: %s\n", e.Message().c_str());
      exitCode = CkyxTriggerRun_ExitFailed;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "kyx-trigger-run: %s\n", e.what());
      exitCode = CkyxTriggerRun_ExitFailed;
    }
  }
  units->FinalizeUnits();
  return exitCode;
}
