#pragma once
// The generator stream source: plays a test signal into a render stream. The
// user-interface thread configures it (signal class and parameters, volume,
// period, repeat count, silence, start headroom, output channel); the
// media-server thread pulls blocks from it through the source connection
// (kyxMediaStreamSource_RTA.h) and it renders them from its real-time copy of
// the signal generator, raising four analysis events at exact stream
// positions: the first generated sample (Started), the first sample of each
// period (PeriodStarted), the sample after each period's signal part
// (PeriodDone) and the last generated sample (Finished).
//
//   auto* gen = Create<TkyxMediaStreamSource_RTAClient_Generator>(owner);
//   gen->GeneratorClassSet(TkyxSignalGenerator_Sine::StaticClass());
//   gen->GeneratorGet()->PropertiesGet()->FrequencySet(1000);  // the source's parameter object
//   gen->VolumeSet(0.5);
//   gen->RepeatCountSet(3);
//   gen->GeneratorReset();
//   gen->ActiveSet(true);
//
// Two generator objects exist: the user-side one (GeneratorGet), which shares
// the source's parameter object and belongs to the user-interface thread,
// and a real-time copy built from it there and handed over through a
// real-time object lock; the media-server thread touches only the copy.
// Settings reach the real-time side as pending update flags, a restart
// request and a few plain values published for it; all of them are atomics,
// and the flag set is changed only by atomic bit operations so that neither
// thread loses a flag the other sets.
//
// Threads: every operation on the user-interface thread except
// StreamDataProcess and HasDataGet (media-server thread), which never wait
// for it and allocate nothing.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Timers.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TkyxMediaStreamSource_GeneratorMode : uint8_t {
  kyxmssgmNormal = 0,
  kyxmssgmSilent = 1,  // every channel zero; the signal still advances
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamSource_GeneratorMode)

enum TkyxMediaStreamSource_RTAClient_Generator_UpdateControl : uint8_t {
  kyxmssgucImmediate = 0,  // every change is handed over at once and restarts the signal
  kyxmssgucOnReset = 1,    // changes wait for GeneratorReset; the volume goes at the next block
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamSource_RTAClient_Generator_UpdateControl)

class TkyxMediaStreamSource_RTAClient_Generator : public TkyxMediaStreamSource_RTAClient {
  KYX_DECLARE_CLASS(TkyxMediaStreamSource_RTAClient_Generator, TkyxMediaStreamSource_RTAClient)
public:
  enum _tGeneratorUpdateFlag : uint8_t { gufVolume = 0, gufParameters = 1, gufStartHeadroom = 2 };
  // A set of _tGeneratorUpdateFlag: bit n for flag n.
  using _tGeneratorUpdateFlags = uint8_t;
  static constexpr _tGeneratorUpdateFlags FlagsOf(_tGeneratorUpdateFlag AFlag) {
    return static_cast<_tGeneratorUpdateFlags>(1u << AFlag);
  }
  static constexpr _tGeneratorUpdateFlags gufsAll = 0x07;

  using _tGeneratorRT = TkyxRTObjectLock<TkyxSignalGeneratorBase>;

  // The shape of a generator: its class and a wrapper class (nullptr or the
  // silence wrapper).
  struct _tGeneratorClassPair {
    TkyxSignalGeneratorBaseClass GeneratorClass = nullptr;
    TkyxSignalGeneratorBaseClass WrapperClass = nullptr;

    // The pair of AInstance (nullptr: two empty classes); with the silence
    // rule the instance's SilenceSampleCount decides the wrapper (an
    // existing wrapper must be the silence wrapper: assertion).
    static _tGeneratorClassPair Of(TkyxSignalGeneratorBase* AInstance, bool ASilenceRule);
    // The pair of AClass (given, no wrapper class: assertion) with the
    // silence wrapper when AProperties is given and has silence samples.
    static _tGeneratorClassPair Of(TkyxSignalGeneratorBaseClass AClass, const TkyxSignalGeneratorProperties* AProperties);
    // An empty AGenerator receives a new instance of GeneratorClass (which
    // must be given: assertion); with a wrapper class it is then wrapped
    // (it must not be a wrapper already: assertion).
    void CreateInto(TkyxSignalGeneratorBase*& AGenerator) const;

    friend bool operator==(const _tGeneratorClassPair&, const _tGeneratorClassPair&) = default;
  };

  explicit TkyxMediaStreamSource_RTAClient_Generator(TComponent* AOwner);
  ~TkyxMediaStreamSource_RTAClient_Generator() override;

  // The inherited copy, then UpdateControl, WaitForIOStatisticsReady,
  // ActiveChannel, Mode, Generator, StartHeadroom__ms, PeriodDuration__ms,
  // RepeatCount and the four event targets, in this order, through the
  // setters (ADest must be a generator source).
  void AssignTo(TPersistent* ADest) override;

  // Asks for a restart of the signal at the next block and withdraws a stop
  // request made before it.
  void GeneratorReset();
  // Ends the signal when the current period's signal part ends.
  void StopWhenPeriodDone();

  void StreamActiveNotify(bool AActive) override;
  // Renders one block (media-server thread).
  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override;
  // Media-server thread: Active, a real-time copy exists and, when waiting for
  // the stream statistics before the first sample, they are ready as last
  // published by StatisticsReadyRefresh (the endpoint and its controller are
  // never touched here).
  bool HasDataGet() override;
  // User-interface thread: asks the endpoint's controller whether its stream
  // statistics are ready (ready without an endpoint or controller) and
  // publishes the answer for HasDataGet. Runs when waiting is switched on, at
  // every restart request and, while waiting is on, from a poll timer (when
  // the clock service provides timers).
  void StatisticsReadyRefresh();

  std::string ProfilersStatsGet() const { return "<<n/a>>"; }

  // --- Published ---
  int32_t ActiveChannelGet() const { return FActiveChannel.load(std::memory_order_relaxed); }
  void ActiveChannelSet(int32_t AValue);
  TkyxMediaStreamSource_GeneratorMode ModeGet() const { return FMode.load(std::memory_order_relaxed); }
  void ModeSet(TkyxMediaStreamSource_GeneratorMode AValue);
  double PeriodDuration__msGet() const { return FPeriodDuration__ms; }
  void PeriodDuration__msSet(double AValue);
  int32_t RepeatCountGet() const { return FRepeatCount; }
  void RepeatCountSet(int32_t AValue);
  double StartHeadroom__msGet() const { return FStartHeadroom__ms; }
  void StartHeadroom__msSet(double AValue);
  uint32_t PeriodDoneDecimationGet() const { return FPeriodDoneDecimation.load(std::memory_order_relaxed); }
  void PeriodDoneDecimationSet(uint32_t AValue);
  TkyxMediaStreamSource_RTAClient_Generator_UpdateControl UpdateControlGet() const { return FUpdateControl; }
  void UpdateControlSet(TkyxMediaStreamSource_RTAClient_Generator_UpdateControl AValue);
  bool WaitForIOStatisticsReadyGet() const { return FWaitForIOStatisticsReady.load(std::memory_order_relaxed); }
  void WaitForIOStatisticsReadySet(bool AValue);
  TkyxMediaStream_RTAEventSource* StartedGet() const { return FStarted; }
  void StartedSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* PeriodStartedGet() const { return FPeriodStarted; }
  void PeriodStartedSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* PeriodDoneGet() const { return FPeriodDone; }
  void PeriodDoneSet(TkyxMediaStream_RTAEventSource* AValue);
  TkyxMediaStream_RTAEventSource* FinishedGet() const { return FFinished; }
  void FinishedSet(TkyxMediaStream_RTAEventSource* AValue);

  // --- Public ---
  // The user-side generator (nullptr until a class or a template is set).
  TkyxSignalGeneratorBase* GeneratorGet() const { return FGenerator; }
  // Makes the user-side generator like AValue (class, silence wrapper,
  // parameters); the caller keeps AValue.
  void GeneratorSet(TkyxSignalGeneratorBase* AValue);
  TkyxSignalGeneratorBaseClass GeneratorClassGet() const;
  void GeneratorClassSet(TkyxSignalGeneratorBaseClass AValue);
  // The parameter object of the user-side generator.
  TkyxSignalGeneratorProperties* GeneratorPropertiesGet() const { return FGeneratorProperties; }
  double VolumeGet() const;
  void VolumeSet(double AValue);
  double SilenceDuration__msGet() const;
  void SilenceDuration__msSet(double AValue);
  double GeneratorPeriodDuration__msGet() const;
  double SignalPeriodDuration__msGet() const;
  double RepeatPeriodDuration__msGet() const;
  // -1 after a restart until the first generated sample.
  int64_t Position_GeneratorStartedGet() const { return FPosition_GeneratorStarted.load(std::memory_order_acquire); }

  // --- Inspection ---
  _tGeneratorUpdateFlags GeneratorUpdateFlagsGet() const { return FGeneratorUpdateFlags.load(std::memory_order_acquire); }
  bool GeneratorResetPendingGet() const { return FGeneratorReset.load(std::memory_order_acquire); }
  bool StopWhenPeriodDonePendingGet() const { return FStopWhenPeriodDone.load(std::memory_order_acquire); }
  _tGeneratorRT* GeneratorRTGet() const { return FGeneratorRT; }

protected:
  // The parameter object follows the client's rate; a user-side generator
  // restarts; then the inherited announcements.
  void DoSampleRateChanged() override;
  // Publishes Active for the media-server thread.
  void DoActiveChanged() override;

  void GeneratorUpdateFlagsAdd(_tGeneratorUpdateFlags AFlags);
  // Prepares a new real-time copy when needed; true when flags are still
  // pending (a restart is then requested) or a copy was parked.
  bool GeneratorUpdate();
  bool GeneratorUpdatePending() const { return GeneratorUpdateFlagsGet() != 0; }
  // GeneratorReset when UpdateControl is kyxmssgucImmediate.
  void GeneratorResetCheck();
  // Requests the restart (the part of GeneratorReset that the stream's
  // activation and a rate change share; a stop request stays).
  void GeneratorRestartRequest();
  void GeneratorPropertiesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                  const std::string& APropertyName);
  // Makes ATarget like ASource (class pair and parameters).
  void GeneratorAssign(TkyxSignalGeneratorBase*& ATarget, TkyxSignalGeneratorBase* ASource);

  // Real-time object lock handlers.
  bool GeneratorRTUpdateNeededCheck(TkyxSignalGeneratorBase* ACandidate);
  void GeneratorRTNewInitialize(TkyxSignalGeneratorBase*& ANew);
  void GeneratorRTNewActive(TkyxSignalGeneratorBase* ANew, TkyxSignalGeneratorBase* AOld);

  // Media-server thread: applies the pending volume and a requested restart to AGenerator.
  void GeneratorUpdateRT(TkyxSignalGeneratorBase* AGenerator);

private:
  // Publishes what a restart and each block read on the media-server thread
  // (user-interface thread: at each update and each restart request, which
  // every change of them reaches before it takes effect).
  void RestartValuesPublish() noexcept;
  // The client's conversion of a duration into samples (0 without a rate).
  int64_t SampleCountOf__ms(double ADuration__ms) const;
  int64_t PublishableSampleCountOf__ms(double ADuration__ms) const;
  double PublishableGeneratorPeriodDuration__ms() const;
  // Renders ACount samples of AGenerator into ABuffer.
  static void Render(TkyxSignalGeneratorBase* AGenerator, double* ABuffer, int64_t ACount);
  // The render of one block's generator share; returns the write offset.
  int64_t RenderGenerated(TkyxSignalGeneratorBase* AGenerator, double* ABuffer, int64_t APosition, int64_t AOffset,
                          int64_t ACount, bool& AStop);

  TkyxMediaStream_RTAEventSource* FFinished = nullptr;
  TkyxMediaStream_RTAEventSource* FPeriodDone = nullptr;
  TkyxMediaStream_RTAEventSource* FPeriodStarted = nullptr;
  TkyxMediaStream_RTAEventSource* FStarted = nullptr;
  _tGeneratorRT* FGeneratorRT = nullptr;
  TkyxSignalGeneratorBase* FGenerator = nullptr;
  // Media-server thread only from here ...
  int64_t FGeneratorDurationProcessed__samples = 0;
  int64_t FGeneratorDurationTotal__samples = 0;
  TkyxMediaStreamProcessingWindow FGeneratorDuration_Period;
  TkyxMediaStreamProcessingWindow FGeneratorDuration_Signal;
  TkyxMediaStreamProcessingWindow FGeneratorDuration_Silence;
  TkyxMediaStreamProcessingWindow FGeneratorStartHeadroom;
  // ... to here.
  TkyxSignalGeneratorProperties* FGeneratorProperties = nullptr;
  std::atomic<bool> FGeneratorReset{false};
  std::atomic<_tGeneratorUpdateFlags> FGeneratorUpdateFlags{0};
  double FSilenceDuration__ms = 0;
  std::atomic<int32_t> FActiveChannel{0};
  std::atomic<TkyxMediaStreamSource_GeneratorMode> FMode{kyxmssgmNormal};
  double FPeriodDuration__ms = 0;
  int32_t FRepeatCount = 0;
  double FStartHeadroom__ms = 0;
  TkyxMediaStreamSource_RTAClient_Generator_UpdateControl FUpdateControl = kyxmssgucImmediate;
  std::atomic<bool> FWaitForIOStatisticsReady{false};
  // Published by StatisticsReadyRefresh, read by HasDataGet.
  std::atomic<bool> FRT_StatisticsReady{true};
  // Polls the statistics while waiting is on (none without a timer service).
  std::unique_ptr<ITimer> FStatisticsPollTimer;
  static constexpr uint32_t CStatisticsPollInterval__ms = 50;
  std::atomic<int64_t> FPosition_GeneratorStarted{0};
  std::atomic<bool> FStopWhenPeriodDone{false};
  std::atomic<uint32_t> FPeriodDoneDecimation{0};

  // Published for the media-server thread by RestartValuesPublish.
  std::atomic<uint32_t> FRT_SampleRate__Hz{0};
  std::atomic<double> FRT_GeneratorPeriodDuration__ms{0};
  std::atomic<int64_t> FRT_GeneratorPeriod__samples{0};
  std::atomic<int64_t> FRT_PeriodDuration__samples{0};
  std::atomic<int64_t> FRT_StartHeadroom__samples{0};
  std::atomic<int32_t> FRT_RepeatCount{0};
  std::atomic<double> FRT_Volume{1.0};
  std::atomic<bool> FRT_Active{false};
  // Set while the lock prepares a copy: an update asked for from inside
  // (through a rate change) only requests the restart.
  bool FRTInitializing_ = false;
};

}  // namespace kyx
