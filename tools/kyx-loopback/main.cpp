// kyx-loopback: plays a maximum-length sequence through the media server
// into a render pin and records a capture pin back, both as pin stream
// processors of one media server thread, and prints one JSON line.
//
//   kyx-loopback [--card virtual|pulse] [--delay N] [--gain-db G] [--mode block|rt]
//                [--rate HZ] [--seconds S]
//
// --card virtual (the default): the virtual card on its manual clock, whose
// device under test delays by --delay frames (default 0) and scales by
// --gain-db (default 0; from -18 to +6: the correlation takes an echo 20 dB
// below the sequence for none); --mode chooses its pins' block or real-time pin
// I/O (default block). --card pulse: the render and capture pins of ALSA's
// "pulse" plugin, on the sound server's clock, playing to PULSE_SINK and
// recording PULSE_SOURCE (a null sink and its monitor make a loop).
// Stereo 16-bit at --rate (default 48000) for --seconds (default 1), both
// channels the same sequence at -6 dBFS.
//
// The line: card, mode (the pin I/O the pins got), rate, the frames
// recorded, the delay found by cross-correlation of the first channel, the
// gain in dB (2 decimals) and the overruns both streams counted. On the
// virtual card the delay counts from the render pin's first frame in RUN to
// its echo (the device under test's delay); on the sound server it counts
// from the render stream's first frame to the capture stream's first frame
// that holds its echo, and is negative when the capture stream started
// after the echo of the render's start had passed. Delay and gain are null when the capture
// holds no trace of the sequence (exit code 1); bad arguments give exit
// code 2.
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/DSP/kyxDSP_Registration.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardDUT.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tools/kyx-loopback/kyxLoopbackStreams.h"
#include "tools/rig/kyxRigCorrelation.h"
#include "tools/rig/kyxRigOptions.h"

using namespace kyx;

namespace {

constexpr int CkyxLoopback_ExitOk = 0;
constexpr int CkyxLoopback_ExitFailed = 1;
constexpr int CkyxLoopback_ExitUsage = 2;
constexpr const char* CkyxLoopback_PulsePath = "\\\\?\\alsa#pcm#pulse";
constexpr uint32_t CkyxLoopback_Channels = 2;
// −6 dBFS: room for up to +6 dB of gain before the capture clips.
constexpr double CkyxLoopback_Volume = 0.5;

struct TkyxLoopbackOptions {
  bool Pulse = false;
  bool RealTime = false;
  uint32_t Delay = 0;
  double Gain_dB = 0;
  uint32_t Rate = 48000;
  double Seconds = 1;
};

int kyxLoopback_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-loopback: %s\n"
               "usage: kyx-loopback [--card virtual|pulse] [--delay N] [--gain-db G] [--mode block|rt]\n"
               "                    [--rate HZ] [--seconds S]\n",
               AError.c_str());
  return CkyxLoopback_ExitUsage;
}

// An empty answer: the arguments were taken.
std::string kyxLoopback_OptionsParse(int argc, char** argv, TkyxLoopbackOptions& AOptions) {
  bool dutGiven = false, modeGiven = false;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    if (name == "--card") {
      if (value == "virtual") AOptions.Pulse = false;
      else if (value == "pulse") AOptions.Pulse = true;
      else return "--card takes virtual or pulse, not " + value;
    } else if (name == "--delay") {
      if (!kyxRig_NumberParse(value, AOptions.Delay) || AOptions.Delay > 100000)
        return "--delay takes a frame count from 0 to 100000, not " + value;
      dutGiven = true;
    } else if (name == "--gain-db") {
      if (!kyxRig_NumberParse(value, AOptions.Gain_dB) || !(AOptions.Gain_dB >= -18) || AOptions.Gain_dB > 6)
        return "--gain-db takes a gain from -18 to 6, not " + value;
      dutGiven = true;
    } else if (name == "--mode") {
      if (value == "block") AOptions.RealTime = false;
      else if (value == "rt") AOptions.RealTime = true;
      else return "--mode takes block or rt, not " + value;
      modeGiven = true;
    } else if (name == "--rate") {
      if (!kyxRig_NumberParse(value, AOptions.Rate) || AOptions.Rate < 44100 || AOptions.Rate > 192000)
        return "--rate takes a sample rate in Hz from 44100 to 192000, not " + value;
    } else if (name == "--seconds") {
      if (!kyxRig_NumberParse(value, AOptions.Seconds) || !(AOptions.Seconds >= 0.1) || AOptions.Seconds > 60)
        return "--seconds takes a duration from 0.1 to 60, not " + value;
    } else {
      return "unknown option " + name;
    }
  }
  if (AOptions.Pulse && dutGiven) return "--delay and --gain-db model the virtual card's device under test";
  if (AOptions.Pulse && modeGiven) return "--mode chooses the virtual card's pin I/O";
  return {};
}

// The first pin of AFlow on AFilter that streams.
IRef<IkyxKSFilterPin> kyxLoopback_Pin(const IRef<IkyxKSFilter>& AFilter, TKSPIN_DATAFLOW AFlow) {
  for (uint32_t i = 0; i < AFilter->PinCountGet(); ++i) {
    IRef<IkyxKSFilterPin> pin = AFilter->PinGet(i);
    if (pin->DataFlowGet() == AFlow && pin->IOGet() && pin->IOGet()->ModeGet() != kyxksfpiomStub) return pin;
  }
  return {};
}

int kyxLoopback_Run(const TkyxLoopbackOptions& AOptions, TkyxVirtualCard* ACard) {
  const uint64_t frames = uint64_t(std::llround(AOptions.Seconds * AOptions.Rate));
  TkyxSignalGenerator_MLS mls;
  mls.Init(TkyxMLSPolynomDegree(kyxRig_MLSDegree(frames)));
  mls.VolumeSet(CkyxLoopback_Volume);
  std::vector<double> sequence(frames);
  mls.SamplesGet(sequence.data(), uint32_t(frames), false);
  // The codes the pin carries, rounded half to even as the converters do.
  std::vector<int16_t> render(frames * CkyxLoopback_Channels);
  for (uint64_t i = 0; i < frames; ++i)
    for (uint32_t c = 0; c < CkyxLoopback_Channels; ++c)
      render[i * CkyxLoopback_Channels + c] = int16_t(std::nearbyint(sequence[i] * 32767));

  const std::string path = ACard != nullptr ? ACard->DevicePathGet(CkyxVirtualCard_WaveFilter) : CkyxLoopback_PulsePath;
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(path);
  if (!filter || !filter->IsValidCheck()) {
    std::fprintf(stderr, "kyx-loopback: cannot open the filter %s\n", path.c_str());
    return CkyxLoopback_ExitFailed;
  }
  IRef<IkyxKSFilterPin> renderPin = kyxLoopback_Pin(filter, KSPIN_DATAFLOW_IN);
  IRef<IkyxKSFilterPin> capturePin = kyxLoopback_Pin(filter, KSPIN_DATAFLOW_OUT);
  if (!renderPin || !capturePin) {
    std::fprintf(stderr, "kyx-loopback: the filter %s lacks a render or a capture pin that streams\n", path.c_str());
    return CkyxLoopback_ExitFailed;
  }
  // The pin I/O the pins got: the virtual card's follows --mode, the sound
  // server's is the driver's choice.
  const bool realTime = (renderPin->IOGet()->ModeFlagsGet() & (1u << kyxksfpiomfBlock)) == 0;
  if (ACard != nullptr && realTime != AOptions.RealTime) {
    std::fprintf(stderr, "kyx-loopback: the virtual card's pins did not get the %s pin I/O\n",
                 AOptions.RealTime ? "real-time" : "block");
    return CkyxLoopback_ExitFailed;
  }
  TkyxLoopbackStreamsResult result;
  if (!kyxLoopback_Stream(renderPin, capturePin, AOptions.Rate, CkyxLoopback_Channels, render, frames, ACard,
                          result)) {
    std::fprintf(stderr, "kyx-loopback: %s\n", result.Error.c_str());
    return CkyxLoopback_ExitFailed;
  }

  std::vector<double> rendered(frames), captured(frames);
  for (uint64_t i = 0; i < frames; ++i) {
    rendered[i] = double(render[i * CkyxLoopback_Channels]) / 32767;
    captured[i] = double(result.Captured[i * CkyxLoopback_Channels]) / 32767;
  }
  const TkyxRigEstimate estimate = kyxRig_Estimate(rendered, captured);
  std::string delay = "null", gain = "null";
  if (estimate.Found) {
    delay = Format("%d", {estimate.Delay + result.RunFrameLead});
    double dB = 20 * std::log10(estimate.Gain);
    // "-0.00" says nothing a "0.00" does not.
    if (std::fabs(dB) < 0.005) dB = 0;
    gain = Format("%.2f", {dB});
  }
  std::printf("{\"card\":\"%s\",\"mode\":\"%s\",\"rate\":%u,\"frames\":%llu,\"delay\":%s,\"gain_db\":%s,"
              "\"overruns\":%lld}\n",
              AOptions.Pulse ? "pulse" : "virtual", realTime ? "rt" : "block", AOptions.Rate,
              static_cast<unsigned long long>(frames), delay.c_str(), gain.c_str(),
              static_cast<long long>(result.Overruns));
  if (!estimate.Found) {
    std::fprintf(stderr, "kyx-loopback: the capture holds no trace of the rendered sequence\n");
    return CkyxLoopback_ExitFailed;
  }
  return CkyxLoopback_ExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  TkyxLoopbackOptions options;
  const std::string error = kyxLoopback_OptionsParse(argc, argv, options);
  if (!error.empty()) return kyxLoopback_Usage(error);
  kyxKS_Register();
  kyxDSP_Register();
  IRef<TkyxVirtualCardDriver> virtualCards;
  IRef<TkyxVirtualCard> card;
  if (options.Pulse) {
    KsAlsaDriverRegister();
  } else {
    virtualCards = MakeRef<TkyxVirtualCardDriver>();
    // The program's virtual card on the manual clock. A pin that lists
    // looped streaming gets the real-time pin I/O; for block mode the pins
    // leave it out, so that they stream in parts.
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription();
    description.ClockMode = TkyxVirtualCardClockMode::Manual;
    if (!options.RealTime)
      kyxVirtualCard_LoopedStreamingRemove(description);
    card = virtualCards->CardAdd(description);
    TkyxVirtualCardDUTDescription dut;
    dut.Default.Delay = options.Delay;
    dut.Default.Gain_dB = options.Gain_dB;
    // The model is built when the first pin leaves STOP.
    card->DUTSet(dut);
    KsDriverRegister(virtualCards);
  }
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CkyxLoopback_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = kyxLoopback_Run(options, card.get());
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-loopback: %s\n", e.Message().c_str());
      exitCode = CkyxLoopback_ExitFailed;
    }
  }
  units->FinalizeUnits();
  if (options.Pulse)
    KsAlsaDriverUnregister();
  else
    KsDriverUnregister(virtualCards.get());
  return exitCode;
}
