/*
 * Renders a test signal block by block on the media-server thread from a generator that is set up
 * on the user-interface thread. The setters work on FGenerator and FGeneratorProperties, publish
 * plain numbers as atomics and raise update flags or the restart flag. FGeneratorRT holds a
 * separate copy of the generator, which the media-server thread locks for each block.
 * GeneratorUpdateRT applies a requested restart there, and StreamDataProcess then writes headroom,
 * signal and trailing zeros and triggers the events. Values have to be published before the
 * restart flag is set, because the restart reads them.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxSignalGenerator_MLS.h"
#include "lib/DSP/kyxSignalGenerator_Silence.h"
#include "lib/DSP/kyxSignalGenerator_WrapperBase.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Controller.h"
#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA_Endpoint.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaStreamSource_GeneratorMode, "kyxmssgmNormal", "kyxmssgmSilent")
KYX_ENUM_TYPEINFO(TkyxMediaStreamSource_RTAClient_Generator_UpdateControl, "kyxmssgucImmediate",
                  "kyxmssgucOnReset")

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSource_RTAClient_Generator) {
  using T = TkyxMediaStreamSource_RTAClient_Generator;
  b.Prop("ActiveChannel", &T::ActiveChannelGet, &T::ActiveChannelSet);
  b.Prop("Mode", &T::ModeGet, &T::ModeSet).Default(kyxmssgmNormal);
  b.Prop("PeriodDuration__ms", &T::PeriodDuration__msGet, &T::PeriodDuration__msSet).Default(0.0);
  b.Prop("RepeatCount", &T::RepeatCountGet, &T::RepeatCountSet).Default(0);
  b.Prop("StartHeadroom__ms", &T::StartHeadroom__msGet, &T::StartHeadroom__msSet).Default(0.0);
  b.Prop("PeriodDoneDecimation", &T::PeriodDoneDecimationGet, &T::PeriodDoneDecimationSet).Default(0u);
  b.Prop("UpdateControl", &T::UpdateControlGet, &T::UpdateControlSet).Default(kyxmssgucImmediate);
  b.Prop("WaitForIOStatisticsReady", &T::WaitForIOStatisticsReadyGet, &T::WaitForIOStatisticsReadySet)
      .Default(false);
  b.Prop("Started", &T::StartedGet, &T::StartedSet);
  b.Prop("PeriodStarted", &T::PeriodStartedGet, &T::PeriodStartedSet);
  b.Prop("PeriodDone", &T::PeriodDoneGet, &T::PeriodDoneSet);
  b.Prop("Finished", &T::FinishedGet, &T::FinishedSet);
}

namespace {

using TGenSrc = TkyxMediaStreamSource_RTAClient_Generator;

bool GenSrcIsWrapperClass(TkyxSignalGeneratorBaseClass AClass) {
  return AClass != nullptr && AClass->InheritsFrom(TkyxSignalGenerator_WrapperBase::StaticClass());
}

// The MLS generator of AGenerator (itself or the one it wraps); nullptr for others.
TkyxSignalGenerator_MLS* GenSrcMLSOf(TkyxSignalGeneratorBase* AGenerator) {
  // One wrapper level is opened. A null generator, or a wrapper that holds none, ends as nullptr
  // through the cast.
  if (auto* wrapper = dynamic_cast<TkyxSignalGenerator_WrapperBase*>(AGenerator); wrapper != nullptr)
    AGenerator = wrapper->Generator();
  return dynamic_cast<TkyxSignalGenerator_MLS*>(AGenerator);
}

// A sample count stored as an unsigned 32-bit value.
uint32_t GenSrcCount32Of(int64_t ACount) {
  // Raises instead of wrapping round: a count of -1 would otherwise turn into 4294967295 samples.
  if (ACount < 0 || ACount > int64_t(std::numeric_limits<uint32_t>::max()))
    throw ERangeError("Range check error");
  return static_cast<uint32_t>(ACount);
}

}  // namespace

// --- Class pairs -----------------------------------------------------------------------

TGenSrc::_tGeneratorClassPair TGenSrc::_tGeneratorClassPair::Of(TkyxSignalGeneratorBase* AInstance, bool ASilenceRule) {
  // Without ASilenceRule the pair tells how the instance is built, with it how its silence count
  // says it should be built. A bare generator with 480 silence samples gives no wrapper in the
  // first case and the silence wrapper in the second. Callers compare the two to see whether a
  // rebuild is needed.
  _tGeneratorClassPair result;
  if (AInstance == nullptr) return result;
  if (auto* wrapper = dynamic_cast<TkyxSignalGenerator_WrapperBase*>(AInstance)) {
    result.WrapperClass = wrapper->ClassType();
    result.GeneratorClass = wrapper->Generator() != nullptr ? wrapper->Generator()->ClassType() : nullptr;
  } else {
    result.GeneratorClass = AInstance->ClassType();
  }
  if (ASilenceRule) {
    if (AInstance->PropertiesGet()->SilenceSampleCount() > 0) {
      // The rule overwrites the wrapper class, so a wrapper of another kind would be lost without
      // notice.
      KYX_ASSERT(result.WrapperClass == nullptr || result.WrapperClass == TkyxSignalGenerator_Silence::StaticClass());
      result.WrapperClass = TkyxSignalGenerator_Silence::StaticClass();
    } else if (result.WrapperClass == TkyxSignalGenerator_Silence::StaticClass()) {
      result.WrapperClass = nullptr;
    }
  }
  return result;
}

TGenSrc::_tGeneratorClassPair TGenSrc::_tGeneratorClassPair::Of(TkyxSignalGeneratorBaseClass AClass,
                                                                const TkyxSignalGeneratorProperties* AProperties) {
  // The class must be that of a bare generator. The wrapper follows from the silence count alone,
  // and null properties mean no wrapper.
  KYX_ASSERT(AClass != nullptr && !GenSrcIsWrapperClass(AClass));
  _tGeneratorClassPair result;
  result.GeneratorClass = AClass;
  if (AProperties != nullptr && AProperties->SilenceSampleCount() > 0)
    result.WrapperClass = TkyxSignalGenerator_Silence::StaticClass();
  return result;
}

void TGenSrc::_tGeneratorClassPair::CreateInto(TkyxSignalGeneratorBase*& AGenerator) const {
  KYX_ASSERT(GeneratorClass != nullptr);
  // A generator that is already there is kept and can just gain the wrapper, so its settings
  // survive when silence is switched on.
  if (AGenerator == nullptr) AGenerator = TkyxSignalGeneratorBase::CreateOf(GeneratorClass);
  if (WrapperClass == nullptr) return;
  // Wrapping a wrapper is ruled out, since the lookups in this class open a single level.
  KYX_ASSERT(dynamic_cast<TkyxSignalGenerator_WrapperBase*>(AGenerator) == nullptr);
  // The silence wrapper is the only wrapper a source makes.
  KYX_ASSERT(WrapperClass == TkyxSignalGenerator_Silence::StaticClass());
  AGenerator = kyx::Create<TkyxSignalGenerator_Silence>(AGenerator);
}

// --- Life cycle --------------------------------------------------------------------------

TGenSrc::TkyxMediaStreamSource_RTAClient_Generator(TComponent* AOwner) : TkyxMediaStreamSource_RTAClient(AOwner) {
  FStarted = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FPeriodDone = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FPeriodStarted = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FFinished = kyx::Create<TkyxMediaStream_RTAEventSource>();
  FUpdateControl = kyxmssgucImmediate;
  FGeneratorProperties = kyx::Create<TkyxSignalGeneratorProperties>();
  // The registration holds this object, so the destructor takes it back before the properties are
  // deleted.
  FGeneratorProperties->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(this, &TGenSrc::GeneratorPropertiesChanged));
  // The lock object calls back into this one to fill a new copy, to announce that it became active
  // and to ask whether a copy is needed. The callbacks use FGenerator, the properties and the
  // flags, which must therefore outlive it.
  FGeneratorRT = new _tGeneratorRT([this](TkyxSignalGeneratorBase*& ANew) { GeneratorRTNewInitialize(ANew); }, nullptr,
                                   [this](TkyxSignalGeneratorBase* ANew, TkyxSignalGeneratorBase* AOld) {
                                     GeneratorRTNewActive(ANew, AOld);
                                   },
                                   [this](TkyxSignalGeneratorBase* ACandidate) {
                                     return GeneratorRTUpdateNeededCheck(ACandidate);
                                   });
  FMode.store(kyxmssgmNormal, std::memory_order_relaxed);
  RestartValuesPublish();
}

TGenSrc::~TkyxMediaStreamSource_RTAClient_Generator() {
  // Goes first because its callbacks reach into the members deleted below.
  delete FGeneratorRT;
  FGeneratorRT = nullptr;
  delete FGenerator;
  FGenerator = nullptr;
  if (FGeneratorProperties != nullptr) {
    FGeneratorProperties->PropertyChangeNotificationRemove(this);
    delete FGeneratorProperties;
    FGeneratorProperties = nullptr;
  }
  delete FStarted;
  FStarted = nullptr;
  delete FPeriodDone;
  FPeriodDone = nullptr;
  delete FPeriodStarted;
  FPeriodStarted = nullptr;
  delete FFinished;
  FFinished = nullptr;
}

void TGenSrc::AssignTo(TPersistent* ADest) {
  auto* dest = dynamic_cast<TGenSrc*>(ADest);
  // The base part runs before the null test, so a destination of another class is still handled
  // there.
  TkyxMediaStreamSource_RTAClient::AssignTo(ADest);
  if (dest == nullptr) return;
  // Set first, so that the setters below already follow the source's rule on whether a change
  // takes effect at once.
  dest->UpdateControlSet(FUpdateControl);
  dest->WaitForIOStatisticsReadySet(WaitForIOStatisticsReadyGet());
  dest->ActiveChannelSet(ActiveChannelGet());
  dest->ModeSet(ModeGet());
  // Comes before the durations: it overwrites the destination's generator properties, and
  // PeriodDuration__msSet then brings their sample count in line with the period.
  dest->GeneratorSet(FGenerator);
  dest->StartHeadroom__msSet(FStartHeadroom__ms);
  dest->PeriodDuration__msSet(FPeriodDuration__ms);
  dest->RepeatCountSet(FRepeatCount);
  dest->StartedSet(FStarted);
  dest->FinishedSet(FFinished);
  dest->PeriodDoneSet(FPeriodDone);
  dest->PeriodStartedSet(FPeriodStarted);
}

// --- Conversions and published values ----------------------------------------------------

int64_t TGenSrc::SampleCountOf__ms(double ADuration__ms) const {
  const TkyxSampleRate* rate = SampleRateGet();
  // Without a valid rate a duration counts as 0 samples, which callers treat as no duration set.
  if (!TkyxSampleRate::IsValid(rate)) return 0;
  return rate->SampleCountOf__ms(ADuration__ms);
}

int64_t TGenSrc::PublishableSampleCountOf__ms(double ADuration__ms) const {
  // A duration the rate cannot turn into a count (an endless period, for one)
  // counts as none: the values are published from every setter and must not fail.
  if (!std::isfinite(ADuration__ms)) return 0;
  try {
    return SampleCountOf__ms(ADuration__ms);
  } catch (const std::exception&) {
    return 0;
  }
}

// The generator's period in a form that can be published: an exception, an infinite or NaN value
// and a negative one each give 0, which the restart takes as no known period.
double TGenSrc::PublishableGeneratorPeriodDuration__ms() const {
  double result = 0;
  try {
    result = GeneratorPeriodDuration__msGet();
  } catch (const std::exception&) {
    return 0;
  }
  return std::isfinite(result) && result >= 0 ? result : 0;
}

// Copies the settings a restart needs into atomics, so that the media-server thread need not touch
// the properties. It is noexcept, hence the conversions that return 0 instead of raising. Each
// value is atomic by itself, and the restart flag set afterwards makes the group visible.
void TGenSrc::RestartValuesPublish() noexcept {
  FRT_Volume.store(FGeneratorProperties->Volume(), std::memory_order_release);
  FRT_RepeatCount.store(FRepeatCount, std::memory_order_release);
  FRT_PeriodDuration__samples.store(PublishableSampleCountOf__ms(FPeriodDuration__ms), std::memory_order_release);
  // A negative headroom is published as 0, which keeps the remaining count in StreamDataProcess
  // from going below zero at the start.
  FRT_StartHeadroom__samples.store(std::max<int64_t>(0, PublishableSampleCountOf__ms(FStartHeadroom__ms)),
                                   std::memory_order_release);
  const double generatorPeriod__ms = PublishableGeneratorPeriodDuration__ms();
  FRT_GeneratorPeriodDuration__ms.store(generatorPeriod__ms, std::memory_order_release);
  FRT_GeneratorPeriod__samples.store(PublishableSampleCountOf__ms(generatorPeriod__ms), std::memory_order_release);
  FRT_SampleRate__Hz.store(SampleRate__HzGet(), std::memory_order_release);
}

// --- Setters and getters -----------------------------------------------------------------

void TGenSrc::ActiveChannelSet(int32_t AValue) {
  // Takes effect at the next block without a restart, because StreamDataProcess loads the channel
  // anew for each block. Mode works the same way.
  if (FActiveChannel.load(std::memory_order_relaxed) == AValue) return;
  FActiveChannel.store(AValue, std::memory_order_relaxed);
  PropertyChangedOf(this, "ActiveChannel");
}

void TGenSrc::ModeSet(TkyxMediaStreamSource_GeneratorMode AValue) {
  if (FMode.load(std::memory_order_relaxed) == AValue) return;
  FMode.store(AValue, std::memory_order_relaxed);
  PropertyChangedOf(this, "Mode");
}

void TGenSrc::PeriodDoneDecimationSet(uint32_t AValue) {
  // Read once per call of RenderGenerated, so a new value applies from the next block. Both 0 and
  // 1 mean no thinning of the events.
  if (FPeriodDoneDecimation.load(std::memory_order_relaxed) == AValue) return;
  FPeriodDoneDecimation.store(AValue, std::memory_order_relaxed);
  PropertyChangedOf(this, "PeriodDoneDecimation");
}

void TGenSrc::RepeatCountSet(int32_t AValue) {
  if (FRepeatCount == AValue) return;
  FRepeatCount = AValue;
  PropertyChangedOf(this, "RepeatCount");
  // The total length is worked out at a restart, so a new count has no effect on the running
  // signal until one happens.
  GeneratorResetCheck();
}

void TGenSrc::StartHeadroom__msSet(double AValue) {
  if (FStartHeadroom__ms != AValue) {
    FStartHeadroom__ms = AValue;
    PropertyChangedOf(this, "StartHeadroom__ms");
  }
  // Needs a restart but no new generator copy: GeneratorRTUpdateNeededCheck does not look at this
  // flag, and GeneratorUpdateRT clears it when it sets up the headroom.
  GeneratorUpdateFlagsAdd(FlagsOf(gufStartHeadroom));
}

void TGenSrc::PeriodDuration__msSet(double AValue) {
  bool changed = false;
  // Compared in samples, not milliseconds, so a difference that converts to 0 samples leaves the
  // stored value and the running signal alone.
  if (SampleCountOf__ms(FPeriodDuration__ms - AValue) != 0) {
    FPeriodDuration__ms = AValue;
    PropertyChangedOf(this, "PeriodDuration__ms");
    changed = true;
  }
  const int64_t samples = SampleCountOf__ms(FPeriodDuration__ms);
  // The sample count in the properties has to match the period even when the period itself did not
  // change, for instance after other properties were assigned. A count outside 32 bits raises.
  if (samples != int64_t(FGeneratorProperties->SampleCount())) {
    FGeneratorProperties->SampleCountSet(GenSrcCount32Of(samples));
    changed = true;
  }
  if (changed) GeneratorResetCheck();
}

void TGenSrc::UpdateControlSet(TkyxMediaStreamSource_RTAClient_Generator_UpdateControl AValue) {
  if (FUpdateControl == AValue) return;
  FUpdateControl = AValue;
  // Changes held back so far are applied on the switch to immediate updates.
  if (AValue == kyxmssgucImmediate) GeneratorUpdate();
}

void TGenSrc::StatisticsReadyRefresh() {
  TkyxMediaStreamingRTAEndpoint* endpoint = EndpointGet();
  TkyxMediaStreamingRTAController* controller = endpoint != nullptr ? endpoint->ControllerGet() : nullptr;
  // A source without a controller counts as ready, otherwise it would wait for good. The
  // controller is asked here and the media-server thread reads just the stored answer.
  FRT_StatisticsReady.store(controller == nullptr || controller->StatisticsReadyCheck(), std::memory_order_release);
}

void TGenSrc::WaitForIOStatisticsReadySet(bool AValue) {
  if (FWaitForIOStatisticsReady.load(std::memory_order_relaxed) == AValue) return;
  // The timer is made at the first switch on and kept, later calls merely enable or disable it. It
  // stays disabled until its interval and handler are set.
  if (AValue && FStatisticsPollTimer == nullptr) {
    try {
      FStatisticsPollTimer = ClockServiceGet()->TimerCreate();
      FStatisticsPollTimer->EnabledSet(false);
      FStatisticsPollTimer->IntervalSet(CStatisticsPollInterval__ms);
      FStatisticsPollTimer->OnTimerSet([this] { StatisticsReadyRefresh(); });
    } catch (const EInvalidOperation&) {
      // No timer service: the answer is refreshed at the calls named above only.
      FStatisticsPollTimer.reset();
    }
  }
  if (FStatisticsPollTimer != nullptr) FStatisticsPollTimer->EnabledSet(AValue);
  // Published before the flag, so that the flag never meets an old answer.
  if (AValue) StatisticsReadyRefresh();
  FWaitForIOStatisticsReady.store(AValue, std::memory_order_release);
  if (!AValue || !IsStreamActiveGet()) return;
  TkyxMediaStreamingRTAEndpoint* endpoint = EndpointGet();
  TkyxMediaStreamingRTAController* controller = endpoint != nullptr ? endpoint->ControllerGet() : nullptr;
  // A controller that is already ready keeps running, so switching the option on does not
  // interrupt the stream without need.
  if (controller == nullptr || controller->StatisticsReadyCheck()) return;
  // The stream runs again so that it waits for its statistics from the start.
  controller->Stop();
  controller->Run();
}

double TGenSrc::VolumeGet() const { return FGeneratorProperties->Volume(); }

void TGenSrc::VolumeSet(double AValue) {
  // Goes through the properties, whose notification raises the volume flag. Differences up to
  // 1e-18 are dropped.
  if (std::fabs(AValue - FGeneratorProperties->Volume()) > 1e-18) FGeneratorProperties->VolumeSet(AValue);
}

double TGenSrc::SilenceDuration__msGet() const {
  const TkyxSampleRate* rate = SampleRateGet();
  // The sample count is the leading value once there is a rate: 4800 samples at 48 per millisecond
  // read as 100 ms. Before that, the duration last stored is returned.
  if (!TkyxSampleRate::IsValid(rate)) return FSilenceDuration__ms;
  return FGeneratorProperties->SilenceSampleCount() / rate->Value__per_ms();
}

void TGenSrc::SilenceDuration__msSet(double AValue) {
  if (!TkyxSampleRate::IsValid(SampleRateGet())) {
    if (FSilenceDuration__ms == AValue) return;
    FSilenceDuration__ms = AValue;
    PropertyChangedOf(this, "SilenceDuration__ms");
    return;
  }
  // With a rate, the stored milliseconds and the change notice are left to
  // GeneratorPropertiesChanged, which runs when the sample count changes. A negative or too large
  // count raises.
  FGeneratorProperties->SilenceSampleCountSet(GenSrcCount32Of(SampleCountOf__ms(AValue)));
}

void TGenSrc::StartedSet(TkyxMediaStream_RTAEventSource* AValue) {
  // Assigned into the object made by the constructor, so the pointer used for triggering on the
  // media-server thread stays the same. Null is ignored, and the other three event setters follow
  // the same rule.
  if (AValue != nullptr) FStarted->Assign(AValue);
}
void TGenSrc::PeriodStartedSet(TkyxMediaStream_RTAEventSource* AValue) {
  if (AValue != nullptr) FPeriodStarted->Assign(AValue);
}
void TGenSrc::PeriodDoneSet(TkyxMediaStream_RTAEventSource* AValue) {
  if (AValue != nullptr) FPeriodDone->Assign(AValue);
}
void TGenSrc::FinishedSet(TkyxMediaStream_RTAEventSource* AValue) {
  if (AValue != nullptr) FFinished->Assign(AValue);
}

void TGenSrc::GeneratorSet(TkyxSignalGeneratorBase* AValue) {
  // AValue is a model to copy from and is not adopted, so it stays with the caller. Null deletes
  // the current generator.
  GeneratorAssign(FGenerator, AValue);
  GeneratorUpdateFlagsAdd(gufsAll);
}

TkyxSignalGeneratorBaseClass TGenSrc::GeneratorClassGet() const {
  // Gives the class inside the wrapper, so switching silence on or off does not change the answer.
  // It is nullptr without a generator.
  return _tGeneratorClassPair::Of(FGenerator, false).GeneratorClass;
}

void TGenSrc::GeneratorClassSet(TkyxSignalGeneratorBaseClass AValue) {
  const _tGeneratorClassPair wanted = _tGeneratorClassPair::Of(AValue, FGeneratorProperties);
  const _tGeneratorClassPair current = _tGeneratorClassPair::Of(FGenerator, false);
  if (wanted == current) return;
  // Deleted when the class differs or a wrapper has to go. A bare generator that needs a wrapper
  // survives and is wrapped by CreateInto.
  if (FGenerator != nullptr && (current.GeneratorClass != wanted.GeneratorClass ||
                                (current.WrapperClass != nullptr && wanted.WrapperClass == nullptr))) {
    delete FGenerator;
    FGenerator = nullptr;
  }
  wanted.CreateInto(FGenerator);
  FGenerator->PropertiesUpdate(FGeneratorProperties);
  GeneratorUpdateFlagsAdd(gufsAll);
  PropertyChangedOf(this, "GeneratorClass");
}

double TGenSrc::GeneratorPeriodDuration__msGet() const {
  if (FGenerator == nullptr) return 0;
  // The wrapped generator is asked directly, so that the result is the signal's period and not a
  // figure of the wrapper.
  if (auto* wrapper = dynamic_cast<TkyxSignalGenerator_WrapperBase*>(FGenerator); wrapper != nullptr)
    return wrapper->Generator() != nullptr ? wrapper->Generator()->PeriodDuration_msGet() : 0;
  return FGenerator->PeriodDuration_msGet();
}

double TGenSrc::SignalPeriodDuration__msGet() const {
  // A period of at least one sample replaces the generator's own. Anything shorter, or a missing
  // rate, falls back to the generator.
  if (SampleCountOf__ms(FPeriodDuration__ms) >= 1) return FPeriodDuration__ms;
  return GeneratorPeriodDuration__msGet();
}

double TGenSrc::RepeatPeriodDuration__msGet() const {
  double result = SignalPeriodDuration__msGet();
  const uint32_t silence = FGeneratorProperties->SilenceSampleCount();
  // A signal of 100 ms with 4800 silence samples at 48000 Hz gives 100 + 4800 × 1000 / 48000 = 200
  // ms.
  if (silence > 0) result += silence * 1000.0 / FGeneratorProperties->SampleRateGet();
  return result;
}

// --- Updates (user-interface thread) ---------------------------------------------------------

void TGenSrc::GeneratorUpdateFlagsAdd(_tGeneratorUpdateFlags AFlags) {
  // The volume flag is taken at the next block, without a restart: its
  // value goes out before it. The rest goes out with the update or restart.
  FRT_Volume.store(FGeneratorProperties->Volume(), std::memory_order_release);
  const uint32_t clientRate = SampleRate__HzGet();
  uint32_t generatorRate = 0;
  bool mismatch = false;
  // Checked before the flags are added, since they could make an update pending and so hide a rate
  // that differs.
  if (!GeneratorUpdatePending() && FGenerator != nullptr) {
    generatorRate = GenSrcCount32Of(std::llround(FGenerator->PropertiesGet()->SampleRateGet()));
    mismatch = generatorRate != clientRate;
  }
  // Without a generator there is nothing to update, so no flag is left behind for one set later.
  if (FGenerator != nullptr) FGeneratorUpdateFlags.fetch_or(AFlags, std::memory_order_acq_rel);
  if (mismatch) {
    // An idle or rateless client follows the generator, an active one imposes its rate. With 48000
    // Hz active, a generator at 44100 Hz is moved to 48000; with the client at 0, the client
    // becomes 44100.
    if (clientRate == 0 || !ActiveGet())
      SampleRate__HzSet(generatorRate);
    else
      FGenerator->PropertiesGet()->SampleRateSet(clientRate);
  }
  if (FUpdateControl == kyxmssgucImmediate) GeneratorUpdate();
}

bool TGenSrc::GeneratorUpdate() {
  RestartValuesPublish();
  // The rate set in GeneratorRTNewInitialize can lead back here through the change handlers. A
  // restart is noted instead of starting a second update inside the first.
  if (FRTInitializing_) {
    FGeneratorReset.store(true, std::memory_order_release);
    return true;
  }
  const bool result = FGeneratorRT->Update();
  // Something the new copy did not take is still waiting, such as the start headroom, which
  // GeneratorRTNewInitialize leaves set. A restart picks it up.
  if (GeneratorUpdatePending()) {
    FGeneratorReset.store(true, std::memory_order_release);
    return true;
  }
  return result;
}

void TGenSrc::GeneratorResetCheck() {
  // With updates on reset the new value stays unused until a restart is asked for explicitly or by
  // the stream.
  if (FUpdateControl == kyxmssgucImmediate) GeneratorRestartRequest();
}

void TGenSrc::GeneratorRestartRequest() {
  RestartValuesPublish();
  // The restarted signal may have to wait for the statistics, so the stored answer must be current
  // before the flag is seen.
  if (FWaitForIOStatisticsReady.load(std::memory_order_relaxed)) StatisticsReadyRefresh();
  // Held-back changes are applied as part of the restart. A true result means that the restart
  // flag was set on the way, by GeneratorUpdate or by GeneratorRTNewActive, and a false one needs
  // it set here.
  if (FUpdateControl == kyxmssgucOnReset && GeneratorUpdatePending()) {
    if (!GeneratorUpdate()) FGeneratorReset.store(true, std::memory_order_release);
    return;
  }
  FGeneratorReset.store(true, std::memory_order_release);
}

void TGenSrc::GeneratorReset() {
  // A stop asked for before this restart belongs to the signal it ends; the
  // restart that follows (at the next block) leaves a later request alone.
  FStopWhenPeriodDone.store(false, std::memory_order_release);
  GeneratorRestartRequest();
}

// Taken at the end of the next signal period, before its silence. An endless signal without a
// known period has no such end and leaves the request standing.
void TGenSrc::StopWhenPeriodDone() { FStopWhenPeriodDone.store(true, std::memory_order_release); }

void TGenSrc::StreamActiveNotify(bool AActive) {
  TkyxMediaStreamSource_RTAClient::StreamActiveNotify(AActive);
  // A stream that becomes active starts the signal from its beginning, headroom included.
  if (AActive) GeneratorRestartRequest();
}

void TGenSrc::DoSampleRateChanged() {
  const uint32_t rate = SampleRate__HzGet();
  FGeneratorProperties->SampleRateSet(rate);
  if (FGenerator != nullptr) {
    // The generator may use the shared properties object itself, which already has the new rate by
    // then.
    if (TkyxSignalGeneratorProperties* own = FGenerator->PropertiesGet(); own != FGeneratorProperties)
      own->SampleRateSet(rate);
    // The published sample counts and the running windows were worked out for the old rate.
    GeneratorRestartRequest();
  }
  RestartValuesPublish();
  TkyxMediaStreamSource_RTAClient::DoSampleRateChanged();
}

void TGenSrc::DoActiveChanged() {
  // HasDataGet reads this copy, so the media-server thread need not call ActiveGet. It is stored
  // before the base class tells others of the change.
  FRT_Active.store(ActiveGet(), std::memory_order_release);
  TkyxMediaStreamSource_RTAClient::DoActiveChanged();
}

void TGenSrc::GeneratorPropertiesChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                                         const std::string& APropertyName) {
  (void)ASender;
  (void)AReceiver;
  if (AInitiator != FGeneratorProperties) return;
  if (SameText(APropertyName, "SilenceSampleCount")) {
    const double silence__ms = SilenceDuration__msGet();
    if (silence__ms != FSilenceDuration__ms) {
      FSilenceDuration__ms = silence__ms;
      PropertyChangedOf(this, "SilenceDuration__ms");
    }
    // Equal pairs mean that the generator already has the right wrapper, or that there is none,
    // and new parameters are enough. If silence goes from 0 to 480 samples on a bare generator the
    // pairs differ, and setting the same class again adds the wrapper.
    if (_tGeneratorClassPair::Of(FGenerator, true) == _tGeneratorClassPair::Of(FGenerator, false))
      GeneratorUpdateFlagsAdd(FlagsOf(gufParameters));
    else
      GeneratorClassSet(GeneratorClassGet());
  } else if (SameText(APropertyName, "Volume")) {
    // A volume change is applied to the running copy at the next block, so the signal neither
    // restarts nor gets a new copy.
    GeneratorUpdateFlagsAdd(FlagsOf(gufVolume));
  } else {
    GeneratorUpdateFlagsAdd(FlagsOf(gufParameters));
  }
  PropertyChangedOf(this, APropertyName, AInitiator);
}

void TGenSrc::GeneratorAssign(TkyxSignalGeneratorBase*& ATarget, TkyxSignalGeneratorBase* ASource) {
  // The source is read by its silence count and the target as it is built, so the target ends with
  // the wrapper the source ought to have.
  const _tGeneratorClassPair wanted = _tGeneratorClassPair::Of(ASource, true);
  const _tGeneratorClassPair current = _tGeneratorClassPair::Of(ATarget, false);
  // A null source has an empty pair, so any existing target is deleted here before the return
  // below.
  if (ATarget != nullptr && (current.GeneratorClass != wanted.GeneratorClass ||
                             (current.WrapperClass != nullptr && current.WrapperClass != wanted.WrapperClass))) {
    delete ATarget;
    ATarget = nullptr;
  }
  if (ASource == nullptr) return;
  if (ATarget == nullptr || (_tGeneratorClassPair::Of(ATarget, false).WrapperClass == nullptr &&
                             wanted.WrapperClass != nullptr))
    wanted.CreateInto(ATarget);
  // The address decides, not the value. FGenerator is fed through the shared FGeneratorProperties,
  // while a copy for the media-server thread uses its own object and leaves the shared one
  // untouched.
  TkyxSignalGeneratorProperties* params =
      &ATarget == &FGenerator ? FGeneratorProperties : ATarget->PropertiesGet();
  TkyxPropertyChangeNotifications* notifications = params->PropertyChangeNotifications();
  // Held over the whole assignment, so that handlers do not act on half-copied properties. It is
  // released on failure too, and one change named * is reported at the end.
  notifications->Lock();
  try {
    params->Assign(ASource->PropertiesGet());
    ATarget->PropertiesUpdate(params);
    // The MLS degree is the generator's own setting, not a property: without
    // it a copy would play the sequence of the default degree.
    TkyxSignalGenerator_MLS* sourceMLS = GenSrcMLSOf(ASource);
    TkyxSignalGenerator_MLS* targetMLS = GenSrcMLSOf(ATarget);
    if (sourceMLS != nullptr && targetMLS != nullptr && sourceMLS->PolynomDegree() != 0)
      targetMLS->PolynomDegreeSet(sourceMLS->PolynomDegree());
  } catch (...) {
    notifications->Unlock();
    throw;
  }
  notifications->Unlock();
  PropertyChangedOf(params, "*");
}

// --- Real-time object lock handlers ----------------------------------------------------

bool TGenSrc::GeneratorRTUpdateNeededCheck(TkyxSignalGeneratorBase* ACandidate) {
  // A generator on one side and none on the other needs an exchange. With none on both sides there
  // is nothing to copy.
  if ((ACandidate == nullptr) != (FGenerator == nullptr)) return true;
  if (ACandidate == nullptr) return false;
  // The inner class and the outer class are both compared, the outer one to notice an added or
  // removed wrapper. Of the flags just the parameters count, since volume and headroom reach the
  // running copy without an exchange.
  return _tGeneratorClassPair::Of(ACandidate, false).GeneratorClass != GeneratorClassGet() ||
         ACandidate->ClassType() != FGenerator->ClassType() ||
         (GeneratorUpdateFlagsGet() & FlagsOf(gufParameters)) != 0;
}

void TGenSrc::GeneratorRTNewInitialize(TkyxSignalGeneratorBase*& ANew) {
  // The flags are noted before the copy is made and cleared after it succeeded. A flag that was
  // not among them stays for the next update, and a failed copy loses none.
  const _tGeneratorUpdateFlags taken =
      static_cast<_tGeneratorUpdateFlags>(GeneratorUpdateFlagsGet() & ~FlagsOf(gufStartHeadroom));
  // A recycled copy is never reused: every copy starts fresh.
  delete ANew;
  ANew = nullptr;
  if (FGenerator != nullptr) {
    GeneratorAssign(ANew, FGenerator);
    // A client without a rate takes the generator's. The marker keeps GeneratorUpdate from
    // starting a nested update and is lowered on failure as well.
    if (SampleRate__HzGet() == 0) {
      FRTInitializing_ = true;
      try {
        SampleRate__HzSet(GenSrcCount32Of(std::llround(FGenerator->PropertiesGet()->SampleRateGet())));
      } catch (...) {
        FRTInitializing_ = false;
        throw;
      }
      FRTInitializing_ = false;
    }
    ANew->PropertiesUpdate(ANew->PropertiesGet());
  }
  FGeneratorUpdateFlags.fetch_and(static_cast<_tGeneratorUpdateFlags>(~taken), std::memory_order_acq_rel);
}

void TGenSrc::GeneratorRTNewActive(TkyxSignalGeneratorBase* ANew, TkyxSignalGeneratorBase* AOld) {
  (void)AOld;
  // The windows still describe the previous copy, so a new one must begin with a restart. An
  // exchange to no generator has nothing to start.
  if (ANew != nullptr) FGeneratorReset.store(true, std::memory_order_release);
}

// --- Media-server thread -----------------------------------------------------------------

void TGenSrc::GeneratorUpdateRT(TkyxSignalGeneratorBase* AGenerator) {
  // The flag is cleared before the value is read, while the setter stores the value before it
  // raises the flag. A volume set in between is at worst applied twice, not lost.
  if ((FGeneratorUpdateFlags.load(std::memory_order_acquire) & FlagsOf(gufVolume)) != 0) {
    FGeneratorUpdateFlags.fetch_and(static_cast<_tGeneratorUpdateFlags>(~FlagsOf(gufVolume)),
                                    std::memory_order_acq_rel);
    AGenerator->VolumeSet(FRT_Volume.load(std::memory_order_acquire));
  }
  // Taken and cleared in one step: a request made meanwhile is not lost.
  if (!FGeneratorReset.exchange(false, std::memory_order_acq_rel)) return;
  FGeneratorUpdateFlags.fetch_and(static_cast<_tGeneratorUpdateFlags>(~FlagsOf(gufStartHeadroom)),
                                  std::memory_order_acq_rel);
  // Taken from the locked copy itself, so the silence window matches the wrapper that renders it.
  const int64_t silence = AGenerator->PropertiesGet()->SilenceSampleCount();
  const int32_t repeatCount = FRT_RepeatCount.load(std::memory_order_acquire);
  FGeneratorDuration_Signal.Setup(FRT_PeriodDuration__samples.load(std::memory_order_acquire));
  FGeneratorDuration_Silence.Setup(silence);
  // A set period is repeated together with its silence. A signal of 4800 samples with 2400 of
  // silence and a repeat count of 3 gives a period of 7200 and a total of 21600. A repeat count of
  // 0 gives a total of 0, which means no end.
  if (FGeneratorDuration_Signal.Samples >= 1) {
    FGeneratorDuration_Period.Setup(CheckedAdd(FGeneratorDuration_Signal.Samples, silence));
    FGeneratorDurationTotal__samples = CheckedMul(int64_t(repeatCount), FGeneratorDuration_Period.Samples);
  } else {
    // Without a set period the generator's own serves for the events. The period window of 0
    // samples makes RenderGenerated take its second branch, or the third when the generator's
    // period is unknown too.
    FGeneratorDuration_Signal.Setup(FRT_GeneratorPeriod__samples.load(std::memory_order_acquire));
    FGeneratorDuration_Period.Setup(0);
    FGeneratorDurationTotal__samples = 0;
    const uint32_t rate = FRT_SampleRate__Hz.load(std::memory_order_acquire);
    if (repeatCount >= 1) {
      const double generatorPeriod__ms = FRT_GeneratorPeriodDuration__ms.load(std::memory_order_acquire);
      // The repeats are multiplied in milliseconds and converted once, so fractions do not add up:
      // three periods of 10.01 ms at 48000 Hz are 1441.44 samples together, not three times a
      // rounded 480.48. The silence is added once, at the end.
      const int64_t generated =
          rate == 0 ? 0 : TkyxSampleRate::SampleCountOf__msC(rate, repeatCount * generatorPeriod__ms);
      FGeneratorDurationTotal__samples = CheckedAdd(generated, silence);
    }
  }
  FGeneratorDurationProcessed__samples = 0;
  // A negative position tells StreamDataProcess to trigger the started event at the next rendered
  // sample.
  FPosition_GeneratorStarted.store(-1, std::memory_order_release);
  FGeneratorStartHeadroom.Setup(FRT_StartHeadroom__samples.load(std::memory_order_acquire));
  AGenerator->Reset();
}

void TGenSrc::Render(TkyxSignalGeneratorBase* AGenerator, double* ABuffer, int64_t ACount) {
  AGenerator->SamplesGet(ABuffer, static_cast<uint32_t>(ACount), false);
}

// Writes up to ACount samples from AOffset on and returns the offset behind the last one written.
// This is less than AOffset + ACount when a stop request ended the loop at a signal end, and the
// caller fills the rest with zeros. Event positions are stream positions, built from APosition and
// the offset.
int64_t TGenSrc::RenderGenerated(TkyxSignalGeneratorBase* AGenerator, double* ABuffer, int64_t APosition,
                                 int64_t AOffset, int64_t ACount, bool& AStop) {
  const uint32_t decimation = FPeriodDoneDecimation.load(std::memory_order_relaxed);
  // With a decimation of 4 an event passes when the window's reset count is divisible by 4, as at
  // 4 and 8.
  auto counted = [decimation](int64_t AResetCount) { return decimation <= 1 || AResetCount % decimation == 0; };
  TkyxMediaStreamProcessingWindow& period = FGeneratorDuration_Period;
  TkyxMediaStreamProcessingWindow& signal = FGeneratorDuration_Signal;
  TkyxMediaStreamProcessingWindow& silence = FGeneratorDuration_Silence;
  int64_t p = AOffset;
  int64_t left = ACount;
  if (period.Samples > 0) {
    while (left > 0 && !AStop) {
      bool restarted = false;
      // Windows and generator go back together, so each period begins with the first sample of the
      // signal.
      if (period.EOF_()) {
        period.Reset();
        signal.Reset();
        silence.Reset();
        AGenerator->Reset();
        restarted = true;
      } else if (signal.EOF_() && silence.EOF_()) {
        signal.Reset();
        silence.Reset();
        AGenerator->Reset();
        restarted = true;
      }
      // The piece ends at the nearest border. With 100 of 4800 signal samples left and a block of
      // 480, the first pass renders 100 and the next one up to 380 of the silence, so events fall
      // on the exact sample.
      int64_t n = std::min({left, signal.Samples - signal.Processed__samples, period.Samples - period.Processed__samples});
      if (n > 0) {
        Render(AGenerator, ABuffer + p, n);
        // The period window advances at the end of the pass, so 0 here still marks the first
        // piece. Signal windows are advanced before their end is tested.
        if (period.Processed__samples == 0) FPeriodStarted->Trigger(APosition + p);
        signal.Process(n);
        if (signal.EOF_()) {
          if (counted(signal.ResetCount)) FPeriodDone->Trigger(APosition + p + n);
          // The request is cleared as it is read, so it ends one signal and not the one after it.
          // The loop stops before the silence is rendered.
          AStop = FStopWhenPeriodDone.exchange(false, std::memory_order_acq_rel);  // taken where it ends the loop
        }
      } else if (silence.Samples - silence.Processed__samples > 0) {
        n = std::min({left, silence.Samples - silence.Processed__samples, period.Samples - period.Processed__samples});
        if (n > 0) {
          // The generator renders the pause as well, which keeps its own sample count in step with
          // the windows.
          Render(AGenerator, ABuffer + p, n);
          silence.Process(n);
        }
      }
      if (n > 0) {
        left -= n;
        period.Process(n);
        p += n;
      } else if (!restarted) {
        // Windows that can neither render nor restart (not reachable with
        // windows made by a restart): the rest of the share stays silent.
        break;
      }
    }
  } else if (signal.Samples > 0) {
    while (left > 0 && !AStop) {
      // Just the window starts again. The generator is not reset and runs on without a break, so
      // the window serves to place the events and the stop.
      if (signal.EOF_()) signal.Reset();
      const int64_t n = std::min(left, signal.Samples - signal.Processed__samples);
      Render(AGenerator, ABuffer + p, n);
      if (signal.Processed__samples == 0 && counted(signal.ResetCount)) FPeriodStarted->Trigger(APosition + p);
      signal.Process(n);
      if (signal.EOF_()) {
        if (counted(signal.ResetCount)) FPeriodDone->Trigger(APosition + p + n);
        AStop = FStopWhenPeriodDone.exchange(false, std::memory_order_acq_rel);  // taken where it ends the loop
      }
      left -= n;
      p += n;
    }
  } else {
    // With no period known there are no borders, so the share is rendered in one piece without
    // period events.
    Render(AGenerator, ABuffer + p, left);
    p += left;
  }
  return p;
}

void TGenSrc::StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) {
  TkyxMediaStreamSource_RTAClient::StreamDataProcess(APChunk, ASampleCountProcessed);
  if (APChunk == nullptr) return;
  const int64_t count = APChunk->SampleCount;
  const int64_t position = static_cast<int64_t>(APChunk->Position);
  // The same pointer has to be given back on the normal and the exception path, a null one
  // included. Without a generator the block is left as the base class left it.
  TkyxSignalGeneratorBase* generator = FGeneratorRT->LockRT();
  try {
    if (generator != nullptr) {
      GeneratorUpdateRT(generator);
      const int32_t activeChannel = FActiveChannel.load(std::memory_order_relaxed);
      const TkyxMediaStreamSource_GeneratorMode mode = FMode.load(std::memory_order_relaxed);
      // A channel of -1 stands for one rendering that is copied to the others below. Lower numbers
      // have no target, so neither the windows nor the events move on.
      double* target = activeChannel >= -1 ? APChunk->PChannelDataGet(activeChannel) : nullptr;
      if (target != nullptr) {
        // A headroom of 1000 samples in blocks of 480 gives 480, 480 and then 40 zeros, and the
        // signal begins at offset 40 of the third block.
        const int64_t headroom =
            std::min(count, FGeneratorStartHeadroom.Samples - FGeneratorStartHeadroom.Processed__samples);
        int64_t p = 0;
        if (headroom > 0) {
          FGeneratorStartHeadroom.Process(headroom);
          std::fill(target, target + headroom, 0.0);
          p = headroom;
        }
        if (p < count) {
          int64_t share = count - p;
          // A total of 0 is endless and leaves the share alone. Once a finite signal has been
          // delivered the share is 0, and the block is filled with zeros.
          if (FGeneratorDurationTotal__samples > 0)
            share = std::max<int64_t>(
                0, std::min(share, FGeneratorDurationTotal__samples - FGeneratorDurationProcessed__samples));
          bool stop = false;
          if (share > 0) {
            if (FPosition_GeneratorStarted.load(std::memory_order_relaxed) < 0) {
              // Stored before the event, so that a handler already finds the start position.
              FPosition_GeneratorStarted.store(position + p, std::memory_order_release);
              FStarted->Trigger(position + p);
            }
            p = RenderGenerated(generator, target, position, p, share, stop);
            // Counts the whole share even if a stop cut it short, because the total is set to this
            // count next. When a stop falls after 200 of 480 samples, the other 280 become zeros
            // and the finished event names the 200th.
            FGeneratorDurationProcessed__samples = CheckedAdd(FGeneratorDurationProcessed__samples, share);
          }
          if (stop) FGeneratorDurationTotal__samples = FGeneratorDurationProcessed__samples;
          if (p < count) std::fill(target + p, target + count, 0.0);
          // The test on the share keeps the event from repeating: later blocks have a processed
          // count equal to the total too, but a share of 0.
          if (share > 0 && FGeneratorDurationTotal__samples > 0 &&
              FGeneratorDurationProcessed__samples == FGeneratorDurationTotal__samples)
            FFinished->Trigger(position + p - 1);
        }
      }
      const int32_t channels = APChunk->ChannelCount;
      // The signal was rendered before the mode is looked at, so in silent mode the windows and
      // events go on while the channels are zeroed here. With a single active channel the others
      // are cleared, as they may hold old samples.
      if (activeChannel == -1 && mode == kyxmssgmNormal) {
        if (target != nullptr) {
          for (int32_t i = 1; i < channels; ++i) {
            double* channel = APChunk->PData[i];
            if (channel != nullptr && channel != target) std::copy(target, target + count, channel);
          }
        }
      } else if (mode == kyxmssgmSilent) {
        for (int32_t i = 0; i < channels; ++i) {
          if (double* channel = APChunk->PData[i]; channel != nullptr) std::fill(channel, channel + count, 0.0);
        }
      } else if (activeChannel != -1) {
        for (int32_t i = 0; i < channels; ++i) {
          double* channel = APChunk->PData[i];
          if (channel != nullptr && channel != target) std::fill(channel, channel + count, 0.0);
        }
      }
    }
  } catch (...) {
    FGeneratorRT->UnlockRT(generator);
    throw;
  }
  FGeneratorRT->UnlockRT(generator);
}

bool TGenSrc::HasDataGet() {
  // Read before the lock, so an inactive client answers without touching the generator.
  if (!FRT_Active.load(std::memory_order_acquire)) return false;
  TkyxSignalGeneratorBase* generator = FGeneratorRT->LockRT();
  bool result = generator != nullptr;
  try {
    if (generator != nullptr) {
      // A pending restart is applied before the test below, which would otherwise judge the
      // generator by samples of the signal that is about to end. The following StreamDataProcess
      // then finds the flag already taken.
      GeneratorUpdateRT(generator);
      // The statistics are waited for just until the first sample is rendered. A signal under way
      // is not held back if they become unready later.
      if (FWaitForIOStatisticsReady.load(std::memory_order_acquire) && generator->SamplesProcessed() == 0)
        result = FRT_StatisticsReady.load(std::memory_order_acquire);
    }
  } catch (...) {
    FGeneratorRT->UnlockRT(generator);
    throw;
  }
  FGeneratorRT->UnlockRT(generator);
  return result;
}

}  // namespace kyx
