#include "tools/rig-measure/kyxRigMeasure.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/KS/ksFilter.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardCalibrationCards.h"
#include "lib/VirtualCard/kyxVirtualCardHostConfig.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Clock.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/ThreadCpuClock.h"
#include "platform/rtl/Threads.h"
#include "tools/rig-measure/kyxRigMeasureEngine.h"

namespace kyx {

namespace {

constexpr uint32_t CkyxRigMeasure_RateMin = 44100;
constexpr uint32_t CkyxRigMeasure_RateMax = 192000;
// The engine's buffer when the electronics name none.
constexpr double CkyxRigMeasure_BufferDefault__ms = 64;

// The rig that lives now (made and used on the main thread): the clock
// service and the statistics hold are the process's, so a second rig would
// take them from under the first.
TkyxRigMeasure* GkyxRigMeasure_Living = nullptr;

}  // namespace

// One pin of the rig and what streams through it.
struct TkyxRigMeasure::TSide {
  // The card index (0: the playback card, 1: the skewed recording card).
  uint32_t Card = 0;
  TkyxSonyx_MeasurementHostEndpoint_Software* Host = nullptr;
  TkyxMediaStreamingRTAEndpoint* Endpoint = nullptr;
  IRef<IkyxMediaStreamProcessor> Processor;
  // The card's frames when the processor was made (its pin enters RUN
  // later, before the card moves again).
  uint64_t CardFramesBase = 0;
  // The frames a render processor hands on before the card takes any
  // (taken at the first step); -1: not yet known.
  int64_t Lead = -1;
};

// The cards and the frames each has moved (one card may serve both sides).
struct TkyxRigMeasure::TCards {
  std::vector<IRef<TkyxVirtualCard>> Cards;
  std::vector<uint64_t> Frames;
};

// A stream the engine's connections run, as the rig follows it.
struct TkyxRigMeasure::TEngineStream {
  IRef<IkyxMediaStreamStatistics> Statistics;
  bool Render = false;
  // The frames its processor is to have handed on after the steps so far.
  int64_t Expected = 0;
};

namespace {

TkyxSonyx_MeasurementHostEndpoint_Software* kyxRigMeasure_HostEndpoint(TkyxSonyx_MeasurementHostConfiguration* AHost,
                                                                       TkyxVirtualCard* ACard, uint32_t APin) {
  const std::string id = ACard->DevicePathGet(CkyxVirtualCard_WaveFilter) + "::" + std::to_string(APin);
  return dynamic_cast<TkyxSonyx_MeasurementHostEndpoint_Software*>(AHost->EndpointsGet()->ByIdGet(id));
}

}  // namespace

TkyxRigMeasure::TkyxRigMeasure(const TkyxRigMeasureSetup& ASetup) : FSetup(ASetup) {
  if (FSetup.Rate < CkyxRigMeasure_RateMin || FSetup.Rate > CkyxRigMeasure_RateMax)
    throw EkyxRigMeasureError(Format("The rig's rate must lie in 44100 .. 192000 Hz, not %d", {int64_t(FSetup.Rate)}));
  if (FSetup.Channels < 1 || FSetup.Channels > CkyxVirtualCard_Channels)
    throw EkyxRigMeasureError(Format("The rig streams 1 .. 8 channels, not %d", {int64_t(FSetup.Channels)}));
  if (FSetup.BufferCount < 2) throw EkyxRigMeasureError("The rig needs at least 2 buffers per stream");
  if (!std::isfinite(FSetup.RecordingSkew__ppm) || std::fabs(FSetup.RecordingSkew__ppm) >= 1e5)
    throw EkyxRigMeasureError("The recording card's skew must stay below 100000 ppm");
  if (FSetup.Engine) {
    if (FSetup.Card != "virtual" && (FSetup.Card.rfind("alsa:", 0) != 0 || FSetup.Card.size() <= 5))
      throw EkyxRigMeasureError("The rig's card is \"virtual\" or \"alsa:<PCM>\", not \"" + FSetup.Card + "\"");
    if (FSetup.Card != "virtual" && FSetup.Clock != TkyxRigMeasureClock::Real)
      throw EkyxRigMeasureError("An ALSA card runs on its own clock: the rig's clock must be the real one");
    if (FSetup.RecordingSkew__ppm != 0)
      throw EkyxRigMeasureError("The engine plays and records on one card: no recording skew");
  } else if (FSetup.Clock != TkyxRigMeasureClock::Virtual || FSetup.Card != "virtual" || FSetup.FinishOnStop) {
    throw EkyxRigMeasureError("Another card, the real clock and the finish-on-stop session need the engine mode");
  }
  FBufferFrames = FSetup.BufferFrames > 0
                      ? FSetup.BufferFrames
                      : uint32_t(std::lround(CkyxRigMeasure_BufferDefault__ms * FSetup.Rate / 1000.0));
  // The parts of the card description the rig is made from are checked
  // before anything is installed.
  const TkyxVirtualCardDUTDescription dut =
      FSetup.DUT.empty() ? TkyxVirtualCardDUTDescription{} : kyxVirtualCardDUT_Parse(FSetup.DUT);
  TkyxVirtualCardInputControls inputControls = TkyxVirtualCardInputControls::None;
  if (!FSetup.InputControls.empty()) {
    if (!FSetup.Engine || FSetup.Card != "virtual")
      throw EkyxRigMeasureError("Input controls are the virtual card's in engine mode only");
    if (!kyxVirtualCard_InputControlsParse(FSetup.InputControls, inputControls))
      throw EkyxRigMeasureError("The virtual card has no input controls \"" + FSetup.InputControls + "\"");
  }

  if (GkyxRigMeasure_Living != nullptr)
    throw EkyxRigMeasureError("Another measurement rig is in use: one rig per process at a time");
  GkyxRigMeasure_Living = this;
  try {
    FRealStart = std::chrono::steady_clock::now();
    // The manual clock goes on from the wall time of now. On the real clock
    // only its timers are used: the rig moves it along with real time, and
    // readings and waits are the system's.
    FClock = MakeRef<TManualClockService>(0, GetSystemTimeAsFileTime());
    if (FSetup.Clock == TkyxRigMeasureClock::Virtual) {
      FClockService = MakeRef<TManualTimersClockService>(FClock);
      FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClockService.get()));
      kyxMediaStreamStatistics_SamplingHoldSet(true);
      FSamplingHeld = true;
    } else {
      FClockService = MakeRef<TManualTimersClockService>(FClock, TManualTimersClockService::TReadings::System);
      FClockScope = std::make_unique<TClockServiceScope>(IRef<IClockService>(FClockService.get()));
    }
    if (FSetup.Engine) {
      for (auto& side : FSides) side = std::make_unique<TSide>();
      if (FSetup.Card == "virtual")
        EngineCardsAdd(dut, FSetup.InputControls.empty() ? nullptr : &inputControls);
      // The filter registry, on either card, as the program's units start it.
      if (KSFilters() == nullptr) {
        KSFiltersCreate();
        FRegistryStarted = true;
      }
      FEngine = std::make_unique<TkyxRigMeasureEngine>(*this);
      FManager = FEngine->ManagerGet();
      FBufferFrames = FEngine->BufferFramesGet();
      Serve();
      return;
    }

    FCards = std::make_unique<TCards>();
    TCards& cards = *FCards;
    FDriver = MakeRef<TkyxVirtualCardDriver>();
    const uint32_t cardCount = FSetup.RecordingSkew__ppm != 0 ? 2 : 1;
    for (uint32_t i = 0; i < cardCount; ++i) {
      TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription(i == 0 ? "rig" : "rigskew");
      description.ClockMode = TkyxVirtualCardClockMode::Manual;
      // Block pin I/O: the pins stream in parts, one part per step.
      kyxVirtualCard_LoopedStreamingRemove(description);
      description.DUT = dut;
      cards.Cards.push_back(FDriver->CardAdd(std::move(description)));
      cards.Frames.push_back(0);
    }
    KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
    FDriverRegistered = true;
    // The program's units start the filter registry; a rig in a process
    // that has not started them does it itself.
    if (KSFilters() == nullptr) {
      KSFiltersCreate();
      FRegistryStarted = true;
    }
    FHost = kyxVirtualCard_HostConfigurationConnect(FDriver.get(), cards.Cards, {});
    Serve();

    for (uint32_t s = 0; s < 2; ++s) {
      const auto side = TkyxRigMeasureSide(s);
      FSides[s] = std::make_unique<TSide>();
      FSides[s]->Card = side == TkyxRigMeasureSide::Recording ? cardCount - 1 : 0;
      TkyxVirtualCard* card = cards.Cards.at(FSides[s]->Card).get();
      const uint32_t pin = side == TkyxRigMeasureSide::Playback ? uint32_t(CkyxVirtualCard_WavePinRender)
                                                                : uint32_t(CkyxVirtualCard_WavePinCapture);
      TkyxSonyx_MeasurementHostEndpoint_Software* host = kyxRigMeasure_HostEndpoint(FHost, card, pin);
      if (host == nullptr)
        throw EkyxRigMeasureError("The host configuration lists no software endpoint of the card's " +
                                  std::string(side == TkyxRigMeasureSide::Playback ? "render" : "capture") + " pin");
      host->StreamFormatUpdate2(uint16_t(FSetup.Channels), TkyxSampleFormat::Create(16, 0), FSetup.Rate);
      const HRESULT enabled = host->IOEnable();
      if (FAILED(enabled))
        throw EkyxRigMeasureError(Format("The software endpoint %s does not open: 0x%.8x",
                                         {host->Id(), int64_t(uint32_t(enabled))}));
      Serve();
      if (!host->IsIOReady() || host->SampleRate__HzGet() != FSetup.Rate)
        throw EkyxRigMeasureError("The software endpoint " + host->Id() + " does not take the rig's format");
      FSides[s]->Host = host;
    }

    FRoot = new TComponent(nullptr);
    FManager = Create<TkyxMediaStreamingRTAManager>(FRoot);
    FManager->SetName("rigManager");
    FManager->OnEndpointFramingPreferencesGetSet(
        TkyxRTAEndpointFramingPreferencesGetEvent::Of(this, &TkyxRigMeasure::FramingPreferencesGet));
    FManager->OnEndpointStreamProcessorCreateSet(
        TkyxRTAEndpointStreamProcessorCreateEvent::Of(this, &TkyxRigMeasure::StreamProcessorCreate));
  } catch (...) {
    Teardown();
    throw;
  }
}

TkyxRigMeasure::~TkyxRigMeasure() { Teardown(); }

void TkyxRigMeasure::EngineCardsAdd(const TkyxVirtualCardDUTDescription& ADUT,
                                    const TkyxVirtualCardInputControls* AInputControls) {
  FCards = std::make_unique<TCards>();
  FDriver = MakeRef<TkyxVirtualCardDriver>();
  TkyxVirtualCardDescription description = kyxVirtualCard_DefaultDescription("rig");
  if (AInputControls != nullptr) kyxVirtualCard_InputControlsApply(description, *AInputControls);
  description.ClockMode =
      FSetup.Clock == TkyxRigMeasureClock::Virtual ? TkyxVirtualCardClockMode::Manual : TkyxVirtualCardClockMode::Real;
  // Block pin I/O, as in the rig's own mode.
  kyxVirtualCard_LoopedStreamingRemove(description);
  description.DUT = ADUT;
  FCards->Cards.push_back(FDriver->CardAdd(std::move(description)));
  FCards->Frames.push_back(0);
  KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  FDriverRegistered = true;
}

void TkyxRigMeasure::Teardown() {
  // The engine first: it stops what streams and lets the devices go.
  FEngine.reset();
  FTask = nullptr;
  FEngineStreams.clear();
  if (FSetup.Engine) FManager = nullptr;
  delete FRoot;
  FRoot = nullptr;
  FManager = nullptr;
  for (auto& side : FSides)
    if (side) {
      side->Processor.reset();
      if (side->Host != nullptr) side->Host->IODisable();
      side->Host = nullptr;
    }
  delete FHost;
  FHost = nullptr;
  Serve();
  if (FRegistryStarted) {
    KSFiltersRelease();
    FRegistryStarted = false;
  }
  if (FDriverRegistered) {
    KsDriverUnregister(FDriver.get());
    FDriverRegistered = false;
  }
  if (FDriver && FCards)
    for (const IRef<TkyxVirtualCard>& card : FCards->Cards) FDriver->CardRemove(card.get());
  FCards.reset();
  FDriver.reset();
  if (FSamplingHeld) {
    kyxMediaStreamStatistics_SamplingHoldSet(false);
    FSamplingHeld = false;
  }
  FClockScope.reset();
  FClockService.reset();
  if (GkyxRigMeasure_Living == this) GkyxRigMeasure_Living = nullptr;
}

TkyxVirtualCard* TkyxRigMeasure::PlaybackCardGet() const {
  return FCards ? FCards->Cards.at(FSides[0]->Card).get() : nullptr;
}

TkyxVirtualCard* TkyxRigMeasure::RecordingCardGet() const {
  return FCards ? FCards->Cards.at(FSides[1]->Card).get() : nullptr;
}

TkyxMediaServerTaskTemplate* TkyxRigMeasure::TemplateGet() const {
  return FEngine ? FEngine->TemplateGet() : nullptr;
}

void TkyxRigMeasure::TaskAttach(TkyxMediaServerTask_RTA_Measurement* ATask) {
  PlaybackBind(ATask->PlaybackGet());
  RecordingBind(ATask->RecordingGet());
  TaskQueuesAdd(ATask);
  if (TkyxMediaServerTaskTemplate* mstt = TemplateGet()) ATask->TemplateSet(mstt);
  FTask = ATask;
}

void TkyxRigMeasure::TaskDetach(TkyxMediaServerTask_RTA_Measurement* ATask) {
  TaskQueuesRemove(ATask);
  if (FTask == ATask) FTask = nullptr;
  // The next task's streams are met anew (a kept-alive stream where it is).
  FEngineStreams.clear();
}

void TkyxRigMeasure::CardsHold() {
  if (!FCards) throw EkyxRigMeasureError("Only the virtual card can be held");
  FCardsHeld = true;
  if (FSetup.Clock == TkyxRigMeasureClock::Real)
    for (const IRef<TkyxVirtualCard>& card : FCards->Cards) card->ClockModeSet(TkyxVirtualCardClockMode::Manual);
}

void TkyxRigMeasure::CaptureBufferLose() {
  if (!FCards) throw EkyxRigMeasureError("Only the virtual card can lose a buffer");
  RecordingCardGet()->CaptureFramesLose(FBufferFrames);
}

TkyxSonyx_MeasurementHostEndpoint_Software* TkyxRigMeasure::HostEndpointGet(TkyxRigMeasureSide ASide) const {
  return FSides[size_t(ASide)]->Host;
}

IRef<IkyxMediaStreamProcessor> TkyxRigMeasure::ProcessorGet(TkyxRigMeasureSide ASide) const {
  return FSides[size_t(ASide)]->Processor;
}

uint64_t TkyxRigMeasure::CardFramesGet(TkyxRigMeasureSide ASide) const {
  if (!FCards) return 0;
  if (FSetup.Clock == TkyxRigMeasureClock::Real) return FCards->Cards.at(FSides[size_t(ASide)]->Card)->ClockFrameGet();
  return (*FCards).Frames.at(FSides[size_t(ASide)]->Card);
}

void TkyxRigMeasure::PlaybackBind(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  FSides[size_t(TkyxRigMeasureSide::Playback)]->Endpoint = AEndpoint;
}

void TkyxRigMeasure::RecordingBind(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  FSides[size_t(TkyxRigMeasureSide::Recording)]->Endpoint = AEndpoint;
}

void TkyxRigMeasure::EventQueueAdd(TkyxMediaStream_RTAEventQueue* AQueue) {
  if (AQueue != nullptr && std::find(FQueues.begin(), FQueues.end(), AQueue) == FQueues.end())
    FQueues.push_back(AQueue);
}

void TkyxRigMeasure::EventQueueRemove(TkyxMediaStream_RTAEventQueue* AQueue) {
  FQueues.erase(std::remove(FQueues.begin(), FQueues.end(), AQueue), FQueues.end());
}

void TkyxRigMeasure::TaskQueuesAdd(TkyxMediaServerTask_RTA_Measurement* ATask) {
  EventQueueAdd(ATask->rtaeqEventsQueueGet());
  EventQueueAdd(ATask->ProcessorGet()->OutQueueRT_EventsQueueGet());
}

void TkyxRigMeasure::TaskQueuesRemove(TkyxMediaServerTask_RTA_Measurement* ATask) {
  EventQueueRemove(ATask->rtaeqEventsQueueGet());
  if (ATask->ProcessorGet() != nullptr) EventQueueRemove(ATask->ProcessorGet()->OutQueueRT_EventsQueueGet());
}

bool TkyxRigMeasure::FramingPreferencesGet(TkyxMediaStreamingRTAEndpoint*, int32_t& ABufferCount,
                                           int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz) {
  ABufferCount = int32_t(FSetup.BufferCount);
  AFramesPerBuffer = int32_t(FBufferFrames);
  ASampleRateDefault__Hz = int32_t(FSetup.Rate);
  return true;
}

TkyxRigMeasure::TSide& TkyxRigMeasure::SideOf(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                              const TkyxMediaStreamConnectionArray& AConnections) {
  for (auto& side : FSides)
    if (side->Endpoint == AEndpoint) return *side;
  IRef<IkyxMediaStreamSource2> source;
  IRef<IkyxMediaStreamSink2> sink;
  StreamConnectionsPreprocess(AConnections, source, sink);
  return *FSides[size_t(source ? TkyxRigMeasureSide::Playback : TkyxRigMeasureSide::Recording)];
}

IRef<IkyxMediaStreamProcessor> TkyxRigMeasure::StreamProcessorCreate(
    TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections) {
  TSide& side = SideOf(AEndpoint, AConnections);
  side.Processor = side.Host->StreamProcessorCreate(AConnections);
  side.CardFramesBase = (*FCards).Frames.at(side.Card);
  side.Lead = -1;
  return side.Processor;
}

bool TkyxRigMeasure::ProcessedAwait() {
  const TCards& cards = (*FCards);
  const auto end = std::chrono::steady_clock::now() + FSetup.StallLimit;
  for (size_t s = 0; s < 2; ++s) {
    TSide& side = *FSides[s];
    if (!side.Processor) continue;
    const IRef<IkyxMediaStreamStatistics> statistics = side.Processor->StatisticsGet();
    if (!statistics) continue;
    // What the card took since the processor was made, in whole parts.
    const uint64_t moved = cards.Frames.at(side.Card) - side.CardFramesBase;
    const int64_t target = int64_t(moved / FBufferFrames * FBufferFrames) + (side.Lead > 0 ? side.Lead : 0);
    while (statistics->FrameCountProcessedGet() < target) {
      if (std::chrono::steady_clock::now() > end) return false;
      if (!CheckSynchronize(0)) std::this_thread::yield();
    }
  }
  return true;
}

namespace {

// The statistics of the stream an active endpoint runs, or nothing.
IRef<IkyxMediaStreamStatistics> kyxRigMeasure_EndpointStatistics(TkyxMediaStreamingRTAEndpoint* AEndpoint) {
  if (AEndpoint == nullptr) return {};
  const IRef<IkyxMediaStreamProcessor>& processor = AEndpoint->StreamProcessorGet();
  return processor ? processor->StatisticsGet() : IRef<IkyxMediaStreamStatistics>{};
}

}  // namespace

void TkyxRigMeasure::Step() {
  if (FOnStep) FOnStep();
  if (FSetup.Clock == TkyxRigMeasureClock::Real) {
    StepReal();
    return;
  }
  TCards& cards = (*FCards);
  // Engine mode: the streams the bound endpoints run now; one met for the
  // first time starts from what it handed on so far (a render processor
  // once it has filled its parts).
  if (FSetup.Engine && !FCardsHeld) {
    for (size_t s = 0; s < 2; ++s) {
      const IRef<IkyxMediaStreamStatistics> statistics = kyxRigMeasure_EndpointStatistics(FSides[s]->Endpoint);
      if (!statistics) continue;
      const bool known = std::any_of(FEngineStreams.begin(), FEngineStreams.end(),
                                     [&](const TEngineStream& e) { return e.Statistics.get() == statistics.get(); });
      if (known) continue;
      const bool render = s == size_t(TkyxRigMeasureSide::Playback);
      if (render) {
        const int64_t lead = int64_t(FSetup.BufferCount) * FBufferFrames;
        const auto end = std::chrono::steady_clock::now() + FSetup.StallLimit;
        while (statistics->FrameCountProcessedGet() < lead && std::chrono::steady_clock::now() < end)
          if (!CheckSynchronize(0)) std::this_thread::yield();
      }
      FEngineStreams.push_back({statistics, render, statistics->FrameCountProcessedGet()});
    }
  }
  // A render processor fills its parts before the card takes any: what it
  // handed on before the first step is what it keeps ahead.
  for (auto& side : FSides) {
    if (!side->Processor || side->Lead >= 0) continue;
    const IRef<IkyxMediaStreamStatistics> statistics = side->Processor->StatisticsGet();
    if (statistics && side.get() == FSides[size_t(TkyxRigMeasureSide::Playback)].get()) {
      const int64_t lead = int64_t(FSetup.BufferCount) * FBufferFrames;
      const auto end = std::chrono::steady_clock::now() + FSetup.StallLimit;
      while (statistics->FrameCountProcessedGet() < lead && std::chrono::steady_clock::now() < end)
        if (!CheckSynchronize(0)) std::this_thread::yield();
      side->Lead = statistics->FrameCountProcessedGet();
    } else {
      side->Lead = 0;
    }
  }
  // 1. The cards' clocks (held cards stay where they are).
  const uint64_t step = FSteps + 1;
  // Engine mode: what the card's render pin played as silence for want of
  // data and what its capture pin lost, during this step.
  std::vector<uint64_t> lost(2, 0);
  if (!FCardsHeld) {
    const uint64_t starved0 = FSetup.Engine ? cards.Cards[0]->RenderStarvedFramesGet() : 0;
    const uint64_t dropped0 = FSetup.Engine ? cards.Cards[0]->CaptureDroppedFramesGet() : 0;
    for (size_t c = 0; c < cards.Cards.size(); ++c) {
      const double rate = c == 0 ? 1.0 : 1.0 + FSetup.RecordingSkew__ppm * 1e-6;
      const auto due = uint64_t(std::llround(double(step) * FBufferFrames * rate));
      if (due > cards.Frames[c]) {
        cards.Cards[c]->ClockAdvance(uint32_t(due - cards.Frames[c]));
        cards.Frames[c] = due;
      }
    }
    if (FSetup.Engine) {
      lost[size_t(TkyxRigMeasureSide::Playback)] = cards.Cards[0]->RenderStarvedFramesGet() - starved0;
      lost[size_t(TkyxRigMeasureSide::Recording)] = cards.Cards[0]->CaptureDroppedFramesGet() - dropped0;
    }
  }
  // 2. The media server.
  if (!FCardsHeld && !(FSetup.Engine ? EngineProcessedAwait(lost) : ProcessedAwait()))
    throw EkyxRigMeasureError(Format("Step %d: the media server did not hand the buffer on within %d ms",
                                     {int64_t(step), int64_t(FSetup.StallLimit.count())}));
  // 3. The statistics, at the virtual counter.
  kyxMediaStreamStatistics_SamplingRun();
  // 4. The main thread.
  const int64_t cpu0 = ThreadCpuTime__ns(CurrentThreadId());
  Serve();
  // 5. Virtual time, rounded from the start so that the steps add up.
  const auto end__ns = int64_t(std::llround(double(step) * FBufferFrames * 1e9 / FSetup.Rate));
  FSteps = step;
  const int64_t delta = end__ns - FElapsed__ns;
  FElapsed__ns = end__ns;
  FClock->Advance(std::chrono::nanoseconds(delta));
  const int64_t cpu1 = ThreadCpuTime__ns(CurrentThreadId());
  if (cpu0 >= 0 && cpu1 >= cpu0) {
    ++FMainThreadCost.Steps;
    FMainThreadCost.Total__ns += cpu1 - cpu0;
    FMainThreadCost.Max__ns = std::max(FMainThreadCost.Max__ns, cpu1 - cpu0);
  }
}

bool TkyxRigMeasure::EngineProcessedAwait(const std::vector<uint64_t>& ALost) {
  const auto end = std::chrono::steady_clock::now() + FSetup.StallLimit;
  for (size_t s = 0; s < 2; ++s) {
    const IRef<IkyxMediaStreamStatistics> statistics = kyxRigMeasure_EndpointStatistics(FSides[s]->Endpoint);
    if (!statistics) continue;
    auto stream = std::find_if(FEngineStreams.begin(), FEngineStreams.end(),
                               [&](const TEngineStream& e) { return e.Statistics.get() == statistics.get(); });
    // A stream that came up during the step is met at the next one.
    if (stream == FEngineStreams.end()) continue;
    stream->Expected += int64_t(FBufferFrames) - int64_t(ALost[s]);
    while (stream->Statistics->FrameCountProcessedGet() < stream->Expected) {
      if (std::chrono::steady_clock::now() > end) return false;
      // A stream that ended under the step hands nothing on any more.
      if (!kyxRigMeasure_EndpointStatistics(FSides[s]->Endpoint)) break;
      if (!CheckSynchronize(0)) std::this_thread::yield();
    }
  }
  return true;
}

void TkyxRigMeasure::StepReal() {
  // Stream time starts with the first step: the set-up before it (the
  // engine's sound-card model opens every format of an ALSA PCM it checks,
  // seconds on a sound server) is none, else every step until it caught up
  // would be due at once and a task's step budget gone in a moment.
  if (FSteps == 0) FRealStart = std::chrono::steady_clock::now() - std::chrono::nanoseconds(FElapsed__ns);
  const uint64_t step = FSteps + 1;
  const auto due =
      FRealStart + std::chrono::nanoseconds(std::llround(double(step) * FBufferFrames * 1e9 / FSetup.Rate));
  const int64_t cpu0 = ThreadCpuTime__ns(CurrentThreadId());
  // The timers' clock follows real time.
  const auto timersFollow = [this] {
    const int64_t now__ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - FRealStart).count();
    if (now__ns > FElapsed__ns) {
      FClock->Advance(std::chrono::nanoseconds(now__ns - FElapsed__ns));
      FElapsed__ns = now__ns;
    }
  };
  Serve();
  timersFollow();
  while (std::chrono::steady_clock::now() < due) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    Serve();
    timersFollow();
  }
  const int64_t cpu1 = ThreadCpuTime__ns(CurrentThreadId());
  FSteps = step;
  if (cpu0 >= 0 && cpu1 >= cpu0) {
    ++FMainThreadCost.Steps;
    FMainThreadCost.Total__ns += cpu1 - cpu0;
    FMainThreadCost.Max__ns = std::max(FMainThreadCost.Max__ns, cpu1 - cpu0);
  }
}

void TkyxRigMeasure::StepsRun(uint32_t ACount) {
  for (uint32_t i = 0; i < ACount; ++i) Step();
}

bool TkyxRigMeasure::StepsRunUntil(const std::function<bool()>& ACondition, uint32_t AStepsMax) {
  for (uint32_t i = 0; i < AStepsMax; ++i) {
    if (ACondition()) return true;
    Step();
  }
  return ACondition();
}

double TkyxRigMeasure::Time__msGet() const { return double(FElapsed__ns) / 1e6; }

void TkyxRigMeasure::Serve() {
  for (int32_t round = 0; round < 64; ++round) {
    bool served = false;
    while (CheckSynchronize(0)) served = true;
    // A copy: a handler may remove its queue.
    const std::vector<TkyxMediaStream_RTAEventQueue*> queues = FQueues;
    for (TkyxMediaStream_RTAEventQueue* queue : queues)
      if (std::find(FQueues.begin(), FQueues.end(), queue) != FQueues.end() && queue->PumpAttached()) {
        queue->Pump();
      }
    if (!served) break;
  }
}

}  // namespace kyx
