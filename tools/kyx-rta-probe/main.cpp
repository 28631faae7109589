// kyx-rta-probe: one analysis stream end to end. A manager, a controller
// and one analysis endpoint; the manager's stream-processor handler makes the
// pin stream processor of the card's capture pin over the endpoint's
// connections; one analysis client (kyxRTAProbeClient.h) sums every buffer,
// raises an analysis event and publishes a slot-data packet; this thread, the
// user-interface one, pumps the events and reads the packets.
//
//   kyx-rta-probe [--card virtual|alsa:PCM] [--rate R] [--frames F] [--seconds S]
//
// --card virtual (the default): the virtual card on its manual clock, which
// the probe advances one part buffer at a time, each once the part before
// went through the client, until S seconds of frames (whole parts) have
// passed; the process clock is a manual one as well, advanced by each
// part's duration, so the endpoint's time-out watch sees S seconds of
// stream time however fast the run goes. --card alsa:PCM: the capture pin
// of ALSA's plugin PCM (for example alsa:pulse), on its own clock, for S
// seconds from the start of the first buffer's period. Stereo 16-bit at --rate (default 48000), --frames frames
// per part buffer (default 960), 3 part buffers; --seconds defaults to 1.
// The virtual card's pins take 44100 Hz to 192000 Hz.
//
// It prints one key=value line each:
//   frames, buffers        what the client received
//   events                 analysis events handed to this thread's handler
//   events_missed          events the event ring dropped
//   packets                slot-data packets read here
//   xruns                  the stream's overrun count
//   errors                 writes into the sink that failed or that the client
//                          did not take (S_FALSE), chunks that did not continue
//                          the previous one's position, and buffers the client
//                          found no state for
//   timeout                1 when the endpoint's time-out watch says the stream
//                          stopped advancing, else 0; the watch's first check
//                          is due 5 s after the start and it times out at the
//                          eighth due check without progress, so it can only
//                          become 1 in runs longer than about 7 s
//   rt_cost_pct_max        the largest share (percent) of one buffer's period
//                          spent in the sink's Write, client included
// Exit code 0; 1 when the stream could not run or did not deliver; 2 for bad
// arguments.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>
#include <thread>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/kyxKS_Registration.h"
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMedia.h"
#include "platform/ks/alsa/KsAlsaDriver.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "tools/kyx-rta-probe/kyxRTAProbeClient.h"
#include "tools/kyx-rta-probe/kyxRTAProbeSink.h"
#include "tools/rig/kyxRigOptions.h"
#include "tools/rig/kyxRigWaveFormat.h"

using namespace kyx;

namespace {

constexpr int CkyxRTAProbe_ExitOk = 0;
constexpr int CkyxRTAProbe_ExitFailed = 1;
constexpr int CkyxRTAProbe_ExitUsage = 2;
constexpr uint32_t CkyxRTAProbe_Channels = 2;
constexpr int32_t CkyxRTAProbe_BufferCount = 3;
constexpr int32_t CkyxRTAProbe_PacketCapacity = 64;
// How long one part on the manual clock, or the first buffer on a real
// clock, may take before the run counts as stuck.
constexpr auto CkyxRTAProbe_StallLimit = std::chrono::seconds(10);

struct TkyxRTAProbeOptions {
  // Empty: the virtual card; else the ALSA PCM.
  std::string Pcm;
  uint32_t Rate = 48000;
  uint32_t Frames = 960;
  double Seconds = 1;
};

int kyxRTAProbe_Usage(const std::string& AError) {
  std::fprintf(stderr,
               "kyx-rta-probe: %s\n"
               "usage: kyx-rta-probe [--card virtual|alsa:PCM] [--rate R] [--frames F] [--seconds S]\n"
               "(timeout can only become 1 in runs longer than about 7 s)\n",
               AError.c_str());
  return CkyxRTAProbe_ExitUsage;
}

// A plugin PCM's name: letters, digits, '_', '-' and '.'.
bool kyxRTAProbe_PcmNameCheck(std::string_view AName) {
  return !AName.empty() && std::all_of(AName.begin(), AName.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
  });
}

// An empty answer: the arguments were taken.
std::string kyxRTAProbe_OptionsParse(int argc, char** argv, TkyxRTAProbeOptions& AOptions) {
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (i + 1 >= argc) return name + " needs a value";
    const std::string value = argv[++i];
    if (name == "--card") {
      if (value == "virtual") {
        AOptions.Pcm.clear();
      } else if (value.starts_with("alsa:") && kyxRTAProbe_PcmNameCheck(std::string_view(value).substr(5))) {
        AOptions.Pcm = value.substr(5);
      } else {
        return "--card takes virtual or alsa:PCM, not " + value;
      }
    } else if (name == "--rate") {
      if (!kyxRig_NumberParse(value, AOptions.Rate) || AOptions.Rate < 8000 || AOptions.Rate > 192000)
        return "--rate takes a sample rate in Hz from 8000 to 192000, not " + value;
    } else if (name == "--frames") {
      if (!kyxRig_NumberParse(value, AOptions.Frames) || AOptions.Frames < 16 || AOptions.Frames > 65536)
        return "--frames takes frames per buffer from 16 to 65536, not " + value;
    } else if (name == "--seconds") {
      if (!kyxRig_NumberParse(value, AOptions.Seconds) || !(AOptions.Seconds >= 0.1) || AOptions.Seconds > 60)
        return "--seconds takes a duration from 0.1 to 60, not " + value;
    } else {
      return "unknown option " + name;
    }
  }
  // The virtual card's pins take 44100 Hz to 192000 Hz.
  if (AOptions.Pcm.empty() && AOptions.Rate < 44100) return "--card virtual takes --rate from 44100 to 192000";
  return {};
}

// The first capture pin of AFilter that streams.
IRef<IkyxKSFilterPin> kyxRTAProbe_CapturePin(const IRef<IkyxKSFilter>& AFilter) {
  for (uint32_t i = 0; i < AFilter->PinCountGet(); ++i) {
    IRef<IkyxKSFilterPin> pin = AFilter->PinGet(i);
    if (pin->DataFlowGet() == KSPIN_DATAFLOW_OUT && pin->IOGet() && pin->IOGet()->ModeGet() != kyxksfpiomStub)
      return pin;
  }
  return {};
}

// The probe: the analysis components, the handlers the manager calls and
// the user-interface side of events and packets.
class TkyxRTAProbe : public TObject {
public:
  TkyxRTAProbe(const TkyxRTAProbeOptions& AOptions, const IRef<IkyxKSFilterPin>& APin, TkyxVirtualCard* ACard)
      : FOptions(AOptions), FPin(APin), FCard(ACard) {}
  ~TkyxRTAProbe() override {
    delete FRoot;
    delete FPackets;
  }

  int Run() {
    FRoot = new TComponent(nullptr);
    FPackets = kyxRTAProbe_PacketQueueCreate(CkyxRTAProbe_PacketCapacity);
    auto* manager = Create<TkyxMediaStreamingRTAManager>(FRoot);
    manager->OnEndpointFramingPreferencesGetSet(
        TkyxRTAEndpointFramingPreferencesGetEvent::Of(this, &TkyxRTAProbe::FramingPreferencesGet));
    manager->OnEndpointStreamProcessorCreateSet(
        TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &TkyxRTAProbe::StreamProcessorCreate));
    auto* controller = Create<TkyxMediaStreamingRTAController>(FRoot);
    controller->ManagerSet(manager);
    FEndpoint = Create<TkyxMediaStreamingRTAEndpoint>(FRoot);
    FEndpoint->SetName("Recording");
    FEndpoint->ControllerSet(controller);
    auto* queue = Create<TkyxMediaStream_RTAEventQueue>(FRoot);
    auto* event = Create<TkyxMediaStream_RTAEvent>(FRoot);
    event->QueueSet(queue);
    event->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(this, &TkyxRTAProbe::EventTriggered));
    auto* client = Create<TkyxRTAProbeClient>(FRoot, &FCounters, FPackets);
    client->SetName("Probe");
    client->BufferEventGet()->TargetSet(event);
    client->EndpointSet(FEndpoint);
    queue->Start(tpHighest);

    int exitCode = CkyxRTAProbe_ExitOk;
    try {
      FEndpoint->ActiveSet(true);
      controller->Run();
      // The client's part size is known once the buffers are initialised
      // (the activation waited for that).
      const uint32_t part = client->BufferPartSampleCountGet();
      if (part == 0) {
        FError = "the stream's buffers were not initialised";
        exitCode = CkyxRTAProbe_ExitFailed;
      } else if (FCard != nullptr) {
        exitCode = ManualClockRun(part);
      } else {
        exitCode = RealClockRun();
      }
      FOverruns = FEndpoint->OverrunCountGet();
      FTimeout = FEndpoint->IsTimeoutGet();
    } catch (const Exception& e) {
      FError = e.Message();
      exitCode = CkyxRTAProbe_ExitFailed;
    }
    // The client frees itself when its stream disconnects: it is not
    // touched from here on.
    controller->Stop();
    FProcessor.reset();
    queue->Pump();
    PacketsRead();
    FEventsMissed = queue->LogGet()->EntriesMissedCount();
    queue->Stop();

    std::printf("frames=%lld\n", static_cast<long long>(FCounters.Frames.load()));
    std::printf("buffers=%lld\n", static_cast<long long>(FCounters.Buffers.load()));
    std::printf("events=%lld\n", static_cast<long long>(FEvents));
    std::printf("events_missed=%d\n", FEventsMissed);
    std::printf("packets=%lld\n", static_cast<long long>(FPacketsRead));
    std::printf("xruns=%lld\n", static_cast<long long>(FOverruns));
    const int64_t errors = (FSink ? FSink->ErrorCountGet() : 0) + FCounters.PositionGaps.load() +
                           FCounters.StateMisses.load();
    std::printf("errors=%lld\n", static_cast<long long>(errors));
    std::printf("timeout=%d\n", FTimeout ? 1 : 0);
    std::printf("rt_cost_pct_max=%s\n", Format("%.3f", {FSink ? FSink->CostShareMaxGet() * 100 : 0.0}).c_str());
    if (!FError.empty()) std::fprintf(stderr, "kyx-rta-probe: %s\n", FError.c_str());
    return exitCode;
  }

private:
  bool FramingPreferencesGet(TkyxMediaStreamingRTAEndpoint*, int32_t& ABufferCount, int32_t& AFramesPerBuffer,
                             int32_t& ASampleRateDefault__Hz) {
    ABufferCount = CkyxRTAProbe_BufferCount;
    AFramesPerBuffer = int32_t(FOptions.Frames);
    ASampleRateDefault__Hz = int32_t(FOptions.Rate);
    return true;
  }

  // The capture pin's processor over the endpoint's connections (their
  // sinks chained), each write timed.
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate(TkyxMediaStreamingRTAEndpoint*,
                                                       const TkyxMediaStreamConnectionArray& AConnections) {
    IRef<IkyxMediaStreamSource2> source;
    IRef<IkyxMediaStreamSink2> sink;
    StreamConnectionsPreprocess(AConnections, source, sink);
    if (!sink) return {};
    FSink = MakeRef<TkyxRTAProbeSink>(sink, FOptions.Rate);
    FProcessor = TkyxMediaStreamProcessor_KSPin_Source::CoCreate(FPin, IRef<IkyxMediaStreamSink2>(FSink.get()));
    return FProcessor;
  }

  // The frames the pin's processor has handed on (it counts a part once
  // the sink's Write returned); -1 without a processor.
  int64_t ProcessedFramesGet() {
    const IRef<IkyxMediaStreamStatistics> statistics = FProcessor ? FProcessor->StatisticsGet() : nullptr;
    return statistics ? statistics->FrameCountProcessedGet() : -1;
  }

  void EventTriggered(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs&) { ++FEvents; }

  void PacketsRead() {
    while (FPackets->PacketReadNext() != nullptr) ++FPacketsRead;
  }

  // One message of this thread (events and the stream's notifications),
  // the packets and one step of the time-out watch.
  void Serve() {
    CheckSynchronize(1);
    PacketsRead();
    FEndpoint->TimeoutCheckNotify();
  }

  // Serve on a manual process clock: a wait on it would not end, so this
  // thread only takes what is there and pauses a little in real time; the
  // time-out watch is stepped with the clock.
  void ManualClockServe() {
    if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::microseconds(200));
    PacketsRead();
  }

  // Advances the card's clock part by part until the seconds are covered,
  // and the process clock (installed once the stream runs: bringing a
  // stream up and down waits on it) by each part's duration after the part
  // went through, stepping the time-out watch on it.
  int ManualClockRun(uint32_t APart) {
    const auto total = uint64_t(std::llround(FOptions.Seconds * FOptions.Rate));
    const uint64_t parts = (total + APart - 1) / APart;
    // The manual clock goes on from the wall time of now.
    IRef<TManualClockService> clock = MakeRef<TManualClockService>(0, GetSystemTimeAsFileTime());
    TClockServiceScope scope(IRef<IClockService>(clock.get()));
    int64_t elapsed__ns = 0;
    for (uint64_t i = 0; i < parts; ++i) {
      const int64_t before = FCounters.Frames.load(std::memory_order_acquire);
      const int64_t processedBefore = ProcessedFramesGet();
      FCard->ClockAdvance(APart);
      const auto limit = std::chrono::steady_clock::now() + CkyxRTAProbe_StallLimit;
      // The client's count and the pin's, which the watch reads.
      while (FCounters.Frames.load(std::memory_order_acquire) < before + int64_t(APart) ||
             ProcessedFramesGet() < processedBefore + int64_t(APart)) {
        if (std::chrono::steady_clock::now() > limit) {
          FError = Format("part %d of the manual clock did not reach the client", {int64_t(i)});
          return CkyxRTAProbe_ExitFailed;
        }
        ManualClockServe();
      }
      // The part's duration, rounded from the start so that the steps add up.
      const auto end__ns = int64_t(std::llround(double(i + 1) * APart * 1e9 / FOptions.Rate));
      clock->Advance(std::chrono::nanoseconds(end__ns - elapsed__ns));
      elapsed__ns = end__ns;
      FEndpoint->TimeoutCheckNotify();
      // The packets of every part, also when it went through at once.
      PacketsRead();
    }
    ManualClockServe();
    return CkyxRTAProbe_ExitOk;
  }

  // Runs for the seconds from the start of the first buffer's period on.
  int RealClockRun() {
    const auto start = std::chrono::steady_clock::now();
    while (FCounters.Buffers.load(std::memory_order_acquire) == 0) {
      if (std::chrono::steady_clock::now() > start + CkyxRTAProbe_StallLimit) {
        FError = "no buffer reached the client";
        return CkyxRTAProbe_ExitFailed;
      }
      Serve();
    }
    // The first buffer's frames were captured during the period before it
    // arrived: the seconds count from that period's start.
    const double first = double(FCounters.Frames.load(std::memory_order_acquire)) / FOptions.Rate;
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::microseconds(int64_t((FOptions.Seconds - first) * 1e6));
    while (std::chrono::steady_clock::now() < end) Serve();
    return CkyxRTAProbe_ExitOk;
  }

  TkyxRTAProbeOptions FOptions;
  IRef<IkyxKSFilterPin> FPin;
  TkyxVirtualCard* FCard;
  TComponent* FRoot = nullptr;
  TkyxRTAProbePacketQueue* FPackets = nullptr;
  TkyxMediaStreamingRTAEndpoint* FEndpoint = nullptr;
  IRef<TkyxRTAProbeSink> FSink;
  // The pin's processor while the stream runs.
  IRef<IkyxMediaStreamProcessor> FProcessor;
  TkyxRTAProbeCounters FCounters;
  int64_t FEvents = 0;
  int32_t FEventsMissed = 0;
  int64_t FPacketsRead = 0;
  int64_t FOverruns = 0;
  bool FTimeout = false;
  std::string FError;
};

int kyxRTAProbe_Run(const TkyxRTAProbeOptions& AOptions, TkyxVirtualCard* ACard) {
  const std::string path =
      ACard != nullptr ? ACard->DevicePathGet(CkyxVirtualCard_WaveFilter) : "\\\\?\\alsa#pcm#" + AOptions.Pcm;
  IRef<IkyxKSFilter> filter = KSFilterByDevicePathGet(path);
  if (!filter || !filter->IsValidCheck()) {
    std::fprintf(stderr, "kyx-rta-probe: cannot open the filter %s\n", path.c_str());
    return CkyxRTAProbe_ExitFailed;
  }
  IRef<IkyxKSFilterPin> pin = kyxRTAProbe_CapturePin(filter);
  if (!pin) {
    std::fprintf(stderr, "kyx-rta-probe: the filter %s has no capture pin that streams\n", path.c_str());
    return CkyxRTAProbe_ExitFailed;
  }
  HRESULT hr = pin->IOGet()->WaveFormatSet(kyxRig_WaveFormatPCM16(AOptions.Rate, CkyxRTAProbe_Channels));
  if (SUCCEEDED(hr)) hr = pin->IOGet()->StateSet(KSSTATE_STOP);
  if (FAILED(hr)) {
    std::fprintf(stderr, "kyx-rta-probe: the capture pin refuses %u Hz, 2 channels, 16 bits: 0x%.8x\n", AOptions.Rate,
                 uint32_t(hr));
    return CkyxRTAProbe_ExitFailed;
  }
  int exitCode = CkyxRTAProbe_ExitFailed;
  {
    TkyxRTAProbe probe(AOptions, pin, ACard);
    exitCode = probe.Run();
  }
  pin->IOGet()->StateSet(KSSTATE_STOP);
  pin->IOGet()->Close();
  return exitCode;
}

}  // namespace

int main(int argc, char** argv) {
  TkyxRTAProbeOptions options;
  const std::string error = kyxRTAProbe_OptionsParse(argc, argv, options);
  if (!error.empty()) return kyxRTAProbe_Usage(error);
  kyxKS_Register();
  IRef<TkyxVirtualCardDriver> virtualCards;
  IRef<TkyxVirtualCard> card;
  if (!options.Pcm.empty()) {
    KsAlsaDriverRegister();
  } else {
    virtualCards = MakeRef<TkyxVirtualCardDriver>();
    // The program's virtual card on the manual clock; its pins leave out
    // looped streaming, so that they stream in parts.
    TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription();
    description.ClockMode = TkyxVirtualCardClockMode::Manual;
    kyxVirtualCard_LoopedStreamingRemove(description);
    card = virtualCards->CardAdd(description);
    KsDriverRegister(virtualCards);
  }
  TkyxUnitController* units = TkyxUnitController::Instance();
  int exitCode = CkyxRTAProbe_ExitFailed;
  if (units->InitializeUnits()) {
    try {
      exitCode = kyxRTAProbe_Run(options, card.get());
    } catch (const Exception& e) {
      std::fprintf(stderr, "kyx-rta-probe: %s\n", e.Message().c_str());
      exitCode = CkyxRTAProbe_ExitFailed;
    }
  }
  units->FinalizeUnits();
  if (!options.Pcm.empty())
    KsAlsaDriverUnregister();
  else
    KsDriverUnregister(virtualCards.get());
  return exitCode;
}
