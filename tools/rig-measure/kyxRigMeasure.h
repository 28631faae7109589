#pragma once
// The measurement rig: what a measurement task needs around it to run on a
// machine without sound hardware, in virtual time.
//
//   virtual cards    the default card (block streaming) on the manual sample
//                    clock, its device under test between render and capture
//                    (kyxVirtualCardDUT.h syntax; a wire by default); with a
//                    clock skew the recording comes from a second card whose
//                    clock runs that many ppm off the first one's
//   host             a host configuration on those cards; the render and the
//                    capture pins' software endpoints take the rig's format
//   analysis         an analysis manager whose OnEndpointStreamProcessorCreate
//                    answers with the processor of the software endpoint bound
//                    to the analysis endpoint (the playback endpoint plays
//                    through the render pin, the recording endpoint records
//                    from the capture pin), and whose framing is the rig's
//   time             the rig's clock service, installed while the rig lives:
//                    counter, wall time and main-thread timers of a
//                    TManualClockService, while sleeps and timed waits pass in
//                    real time (relative to the virtual counter), so that
//                    streams come up and down as usual
//
// The rig advances time itself, one buffer per step (Step):
//   1. every card's clock moves by one buffer (the DMA runs here);
//   2. the rig waits until the media server has handed the frames on at
//      every bound endpoint's processor;
//   3. the stream statistics take one sample at the virtual counter (the
//      statistics update thread's own sampling is held while the rig lives);
//   4. the main thread's queue is served and the event queues handed to
//      EventQueueAdd are drained;
//   5. the virtual clock moves by the buffer's duration: the timers of the
//      main thread (status timers, refresh timers, flush timers) fire here.
// Runs are deterministic and take what the computer needs, not stream time.
//
//   TkyxRigMeasureSetup setup;
//   setup.DUT = "delay=123,gain_db=-6";
//   TkyxRigMeasure rig(setup);
//   controller->ManagerSet(rig.ManagerGet());
//   rig.PlaybackBind(playbackEndpoint);
//   rig.RecordingBind(recordingEndpoint);
//   task->Run();
//   rig.StepsRunUntil([&] { return !task->IsRunningGet(); }, 1000);
//
// Everything here runs on the main thread; one rig per process at a time
// (the clock service and the statistics hold are process-wide).
//
// Engine mode (Engine set; kyxRigMeasureEngine.h): the tasks run as the
// application runs them. The application's sound-card model meets the
// rig's card (the virtual card, or an ALSA PCM through the ALSA driver)
// through the program's host configuration and selects its output and
// input; the engine module (dmRTAEngine) is made, the tasks' controllers
// take its manager, the tasks name its template msttMeasurement, and its
// endpoint connections make the stream processors. The rig then neither
// has a host configuration nor a manager of its own, and its buffer is the
// engine's framing for the selected devices. On the real clock (Clock
// Real, and always for ALSA) the cards run on their own real-time clocks
// and the clock service reads and waits in real time: a step serves the
// main thread and the event queues while one buffer's time passes, and
// moves the timers' manual clock along with real time (the timers fire on
// the main thread, in the step). The program's host
// configuration follows the hardware for the life of the process, so a
// process makes one engine rig only (a second raises EkyxRigMeasureError).

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Components.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ClockServiceManualTimers.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TkyxMediaStreamingRTAEndpoint;
class TkyxMediaStream_RTAEventQueue;
class TkyxMediaServerTask_RTA;
class TkyxMediaServerTask_RTA_Measurement;
class TkyxMediaServerTaskTemplate;
class TkyxRigMeasureEngine;
class TkyxSonyx_MeasurementHostConfiguration;
class TkyxSonyx_MeasurementHostEndpoint_Software;
class TkyxVirtualCard;
class TkyxVirtualCardDriver;
struct TkyxVirtualCardDUTDescription;
enum class TkyxVirtualCardInputControls;

KYX_EXCEPTION_CLASS(EkyxRigMeasureError, Exception);

// How the cards' clocks run: on the rig's manual clock in virtual time, or
// on their own in real time.
enum class TkyxRigMeasureClock { Virtual, Real };

struct TkyxRigMeasureSetup {
  // The streams' sample rate (44100 .. 192000, the virtual card's range).
  uint32_t Rate = 48000;
  // Channels of both streams (1 .. 8).
  uint32_t Channels = 2;
  // Frames per buffer, which is also one step; 0: 64 ms at Rate.
  uint32_t BufferFrames = 0;
  // Buffers per stream (at least 2).
  uint32_t BufferCount = 3;
  // The device under test between the render and the capture pin, in the
  // syntax of kyxVirtualCardDUT_Parse; empty: a wire.
  std::string DUT;
  // 0: one card plays and records. Otherwise the recording comes from the
  // capture pin of a second card whose sample clock runs this many parts
  // per million faster (negative: slower) than the first card's; nothing
  // the first card plays reaches it.
  double RecordingSkew__ppm = 0;
  // How long one step may wait, in real time, for the media server.
  std::chrono::milliseconds StallLimit{10000};
  // Engine mode (see above).
  bool Engine = false;
  // Engine mode: the card, "virtual" (the rig's virtual card) or
  // "alsa:<PCM>" (an ALSA PCM through the ALSA driver, on the real clock).
  std::string Card = "virtual";
  // Engine mode: the cards' clock.
  TkyxRigMeasureClock Clock = TkyxRigMeasureClock::Virtual;
  // Engine mode: the finish-on-stop session in place of the kept-alive one
  // (the rig gives the program the "debug" switch that lets the electronics
  // setting choose it).
  bool FinishOnStop = false;
  // Engine mode, virtual card: the input's level controls, one of the
  // card's calibration fixtures ("preamp-volume", "preamp-volume-inverted",
  // "volume-agc", "none"; kyxVirtualCardCalibrationCards.h); empty: the
  // default card's (recording volume -96 .. 0 dB, mute and AGC).
  std::string InputControls;
};

// Which pin an analysis endpoint streams through.
enum class TkyxRigMeasureSide { Playback, Recording };

class TkyxRigMeasure : public TObject {
public:
  // Installs the clock service, holds the statistics sampling, adds and
  // registers the cards, connects the host configuration and prepares both
  // software endpoints. Raises EkyxRigMeasureError (or the failure of the
  // part that refused) when the setup cannot run or another rig lives;
  // nothing stays installed then.
  explicit TkyxRigMeasure(const TkyxRigMeasureSetup& ASetup = {});
  // Everything that streams through the rig must have stopped and gone.
  ~TkyxRigMeasure() override;
  TkyxRigMeasure(const TkyxRigMeasure&) = delete;
  TkyxRigMeasure& operator=(const TkyxRigMeasure&) = delete;

  const TkyxRigMeasureSetup& SetupGet() const { return FSetup; }
  // Frames per buffer and per step.
  uint32_t BufferFramesGet() const { return FBufferFrames; }

  // --- The analysis side
  // The manager the controllers of the measurement take as Manager.
  TkyxMediaStreamingRTAManager* ManagerGet() const { return FManager; }
  // Binds an analysis endpoint to a pin; an endpoint bound to neither is
  // taken as the playback endpoint when its connections hold a source,
  // else as the recording endpoint. A later binding replaces an earlier one.
  void PlaybackBind(TkyxMediaStreamingRTAEndpoint* AEndpoint);
  void RecordingBind(TkyxMediaStreamingRTAEndpoint* AEndpoint);
  // Event queues whose events the step hands out (Pump) after serving the
  // main thread; a queue must be removed before it goes.
  void EventQueueAdd(TkyxMediaStream_RTAEventQueue* AQueue);
  void EventQueueRemove(TkyxMediaStream_RTAEventQueue* AQueue);
  // The two queues of a measurement task: its own and its processor's
  // (the processor must exist when they are added; a missing one is
  // skipped when they are removed).
  void TaskQueuesAdd(TkyxMediaServerTask_RTA_Measurement* ATask);
  void TaskQueuesRemove(TkyxMediaServerTask_RTA_Measurement* ATask);
  // What the rig's task runs do with their task before it runs: binds its
  // endpoints, adds its queues, names the engine's template in engine mode,
  // and makes it the rig's task (TaskGet); TaskDetach undoes the last two
  // and must come before the task goes.
  void TaskAttach(TkyxMediaServerTask_RTA_Measurement* ATask);
  void TaskDetach(TkyxMediaServerTask_RTA_Measurement* ATask);
  TkyxMediaServerTask_RTA_Measurement* TaskGet() const { return FTask; }
  // The template the tasks name: the engine's msttMeasurement in engine
  // mode, else nullptr.
  TkyxMediaServerTaskTemplate* TemplateGet() const;
  // Engine mode: the engine side (nullptr otherwise).
  TkyxRigMeasureEngine* EngineGet() const { return FEngine.get(); }
  // Heard at the start of every step (before the cards move): the engine
  // runs inject their faults here. Empty: nothing.
  void OnStepSet(std::function<void()> AHandler) { FOnStep = std::move(AHandler); }

  // --- Time
  // One step (see above); raises EkyxRigMeasureError when the media server
  // did not hand a buffer on within the stall limit.
  void Step();
  void StepsRun(uint32_t ACount);
  // Steps until ACondition holds (checked before each step); false when it
  // still does not after AStepsMax steps.
  bool StepsRunUntil(const std::function<bool()>& ACondition, uint32_t AStepsMax);
  uint64_t StepCountGet() const { return FSteps; }
  // Virtual time since the rig was made (ms).
  double Time__msGet() const;
  // Serves the main thread's queue and drains the event queues, without
  // moving time (what step 4 does).
  void Serve();

  // What the main thread spent, in processor time, on steps 4 and 5 (the
  // handlers of the events, the calls it served and the timers that fired:
  // the user-interface side of whatever streams through the rig), over the
  // steps since the rig was made or the figures were cleared.
  struct TMainThreadCost {
    uint64_t Steps = 0;
    int64_t Total__ns = 0;
    int64_t Max__ns = 0;
  };
  const TMainThreadCost& MainThreadCostGet() const { return FMainThreadCost; }
  void MainThreadCostClear() { FMainThreadCost = {}; }

  // --- What the rig is made of
  TManualClockService* ClockGet() const { return FClock.get(); }
  // The card that plays (and, without skew, records); the recording card.
  TkyxVirtualCard* PlaybackCardGet() const;
  TkyxVirtualCard* RecordingCardGet() const;
  TkyxSonyx_MeasurementHostConfiguration* HostGet() const { return FHost; }
  TkyxSonyx_MeasurementHostEndpoint_Software* HostEndpointGet(TkyxRigMeasureSide ASide) const;
  // The processor the manager handed out for a side while its stream runs
  // (empty before and after).
  IRef<IkyxMediaStreamProcessor> ProcessorGet(TkyxRigMeasureSide ASide) const;
  // Frames the card of a side has moved since the rig was made.
  uint64_t CardFramesGet(TkyxRigMeasureSide ASide) const;
  // The virtual cards' driver (nullptr with an ALSA card).
  TkyxVirtualCardDriver* DriverGet() const { return FDriver.get(); }

  // --- Faults the rig injects into its cards (virtual card only).
  // The cards stop moving: the streams no longer advance (virtual clock:
  // the steps go on moving time only; real clock: the cards' clocks become
  // manual and nobody moves them).
  void CardsHold();
  bool CardsHeldGet() const { return FCardsHeld; }
  // The recording card's capture pin loses the next buffer's frames, as a
  // capture pin without a header does: an overrun.
  void CaptureBufferLose();

private:
  struct TSide;
  struct TCards;

  bool FramingPreferencesGet(TkyxMediaStreamingRTAEndpoint* AEndpoint, int32_t& ABufferCount,
                             int32_t& AFramesPerBuffer, int32_t& ASampleRateDefault__Hz);
  IRef<IkyxMediaStreamProcessor> StreamProcessorCreate(TkyxMediaStreamingRTAEndpoint* AEndpoint,
                                                       const TkyxMediaStreamConnectionArray& AConnections);
  TSide& SideOf(TkyxMediaStreamingRTAEndpoint* AEndpoint, const TkyxMediaStreamConnectionArray& AConnections);
  void Teardown();
  // The engine mode's part of the constructor and of Step.
  // AInputControls: the input's level-control fixture (nullptr: the
  // default card's controls).
  void EngineCardsAdd(const TkyxVirtualCardDUTDescription& ADUT, const TkyxVirtualCardInputControls* AInputControls);
  void StepReal();
  // Engine mode: the processors of the bound endpoints' active streams.
  bool EngineProcessedAwait(const std::vector<uint64_t>& ALost);
  // Waits until every running side's processor has handed on what its card
  // moved; false after the stall limit.
  bool ProcessedAwait();

  TkyxRigMeasureSetup FSetup;
  uint32_t FBufferFrames = 0;
  IRef<TManualClockService> FClock;
  IRef<TManualTimersClockService> FClockService;
  std::unique_ptr<TClockServiceScope> FClockScope;
  bool FSamplingHeld = false;
  IRef<TkyxVirtualCardDriver> FDriver;
  std::unique_ptr<TCards> FCards;
  bool FDriverRegistered = false;
  bool FRegistryStarted = false;
  TkyxSonyx_MeasurementHostConfiguration* FHost = nullptr;
  std::unique_ptr<TSide> FSides[2];
  TComponent* FRoot = nullptr;
  TkyxMediaStreamingRTAManager* FManager = nullptr;
  std::vector<TkyxMediaStream_RTAEventQueue*> FQueues;
  std::unique_ptr<TkyxRigMeasureEngine> FEngine;
  TkyxMediaServerTask_RTA_Measurement* FTask = nullptr;
  std::function<void()> FOnStep;
  bool FCardsHeld = false;
  // Engine mode: what each stream of the rig's task has handed on so far as
  // the rig expects it, by the statistics that count it (held while the task
  // is attached).
  struct TEngineStream;
  std::vector<TEngineStream> FEngineStreams;
  // Real clock: when the rig's stream time began (its first step).
  std::chrono::steady_clock::time_point FRealStart;
  uint64_t FSteps = 0;
  int64_t FElapsed__ns = 0;
  TMainThreadCost FMainThreadCost;
};

}  // namespace kyx
