/*
 * Measures how long a signal takes from a sound card output back to an input, once electrically
 * and once acoustically, by playing single impulses and timing the response. The task holds one
 * set of master parameters and three interchangeable activities for each of the two measurements;
 * the master's generator signal picks the activity, and changes to a master are copied into it. A
 * running activity loops: it prepares generator and trigger, starts an impulse, waits for the
 * trigger to arm the data handler, evaluates one acquisition, then either schedules the next
 * impulse or completes. Results land in delay factors, which the task's delay calculator can
 * subtract from later measurements. The activities share one timing object owned by the task, so
 * it must outlive them.
 */
#include "app/Sources/kyxMediaServerTask_Delays.h"

#include <algorithm>
#include <cmath>

#include "app/Sources/ApplicationEntry.h"
#include "app/Sources/Playback.h"
#include "app/Sources/Samplings.h"
#include "app/Sources/Soundcards_Calibrations.h"
#include "app/Sources/Soundcards_Inputs.h"
#include "app/Sources/Soundcards_Outputs.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByRMS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "app/Sources/kyxMediaServerTask_RTA_Templates_Series.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Common/kyxValueListBuilder.h"
#include "lib/DSP/kyxSignalGenerators.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

namespace {

// The trigger period a stopped activity leaves behind, and the task's
// trigger period while no impulse runs.
constexpr double CDelaysTaskTriggerPeriodIdle__ms = 20;
// The pretrigger of every impulse acquisition.
constexpr double CDelaysTaskPretriggering__ms = 3;
// The shortest peak weighting the stimulus rule sets.
constexpr double CDelaysTaskPeakAbsFSTimeWeightingMin__ms = 0.25;
// A delay at or below this is no result (the reset value is -1000).
constexpr double CDelaysTaskLastValidMin__ms = -500;
// The headroom (dB) of the electrical level set-up.
constexpr double CDelaysTaskLevelHeadroom__dB = 4;

// Samples of a duration at ARate; 0 without a rate.
int64_t DelaysTaskSamplesOf(const TkyxSampleRate* ARate, double ADuration__ms) {
  // In DetectionRegister the 0 returned without a rate makes the deviation count as zero samples,
  // which is a hit when no deviation limit in ms is set.
  return TkyxSampleRate::IsValid(ARate) ? ARate->SampleCountOf__ms(ADuration__ms) : 0;
}

// The entry of AFactor in ATask's delay calculator; nullptr without a task
// or an entry.
TkyxMediaStreamDelayCalculatorFactor* DelaysTaskFactorEntryOf(TkyxMediaServerTask_RTA_Measurement* ATask,
                                                        const TkyxMediaStreamDelayFactor_Manual* AFactor) {
  // Callers pass whatever they have: an activity that is not running has no task, and one without
  // an attached factor passes its stub. Each of these has to end in nullptr and not in a failed
  // lookup.
  if (ATask == nullptr || AFactor == nullptr || ATask->msdcDelaysGet() == nullptr) return nullptr;
  return ATask->msdcDelaysGet()->FactorsGet()->ByFactorGetDef(AFactor, nullptr);
}

const char* DelaysTaskSignOf(bool AValue) { return AValue ? "+" : "-"; }

}  // namespace

KYX_IMPLEMENT_CLASS(TkyxSignalGeneratorTemplate) {
  using C = TkyxSignalGeneratorTemplate;
  b.Prop("Signal", &C::SignalGet, &C::SignalSet).Default(C::CSignalDefault);
  b.Prop("Frequency", &C::FrequencyGet, &C::FrequencySet).Default(C::CFrequencyDefault);
  b.Prop("PeriodDuration__ms", &C::PeriodDuration__msGet, &C::PeriodDuration__msSet)
      .Default(C::CPeriodDuration__msDefault);
  b.Prop("Volume", &C::VolumeGet, &C::VolumeSet).Default(C::CVolumeDefault);
}

KYX_IMPLEMENT_CLASS(TkyxMeasurement_Delay_Parameters) {
  using C = TkyxMeasurement_Delay_Parameters;
  // Both channels share one getter and setter; the index tells them apart and is also the position
  // in FChannels.
  b.Prop("InputChannel", &C::ChannelGet, &C::ChannelSet).Index(C::ciInput).Default(0);
  b.Prop("OutputChannel", &C::ChannelGet, &C::ChannelSet).Index(C::ciOutput).Default(0);
  b.Prop("Generator", &C::GeneratorGet, &C::GeneratorSet);
}

KYX_IMPLEMENT_CLASS(TkyxMeasurement_CustomDelay::_tTiming) {
  using C = TkyxMeasurement_CustomDelay::_tTiming;
  b.Prop("AcousticalDelayMax__ms", &C::AcousticalDelayMax__msGet, &C::AcousticalDelayMax__msSet)
      .Default(C::CAcousticalDelayMax__msDefault);
  b.Prop("HardwareDelayHeadroom__ms", &C::HardwareDelayHeadroom__msGet, &C::HardwareDelayHeadroom__msSet)
      .Default(C::CHardwareDelayHeadroom__msDefault);
  b.Prop("ImpulseDurationMax__ms", &C::ImpulseDurationMax__msGet, &C::ImpulseDurationMax__msSet)
      .Default(C::CImpulseDurationMax__msDefault);
  b.Prop("Impulses_per_sec__Max", &C::Impulses_per_sec__MaxGet, &C::Impulses_per_sec__MaxSet)
      .Default(C::CImpulses_per_sec__MaxDefault);
}

KYX_IMPLEMENT_CLASS(TkyxMeasurement_CustomDelay) {}

KYX_IMPLEMENT_CLASS(TkyxMediaServerTask_Delays) {
  using C = TkyxMediaServerTask_Delays;
  // Both setters copy into the task's master parameters and pass the result on to the activity the
  // master's signal selects.
  b.Prop("Params_Electrical", &C::Params_ElectricalGet, &C::Params_ElectricalSet);
  b.Prop("Params_Acoustical", &C::Params_AcousticalGet, &C::Params_AcousticalSet);
  b.Prop("Timing", &C::TimingGet, &C::TimingSet);
}

// --- Generator template -----------------------------------------------------------------

TkyxSignalGeneratorTemplate::TkyxSignalGeneratorTemplate() = default;

// A null or foreign source fails the cast and is left to the base class.
void TkyxSignalGeneratorTemplate::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TkyxSignalGeneratorTemplate*>(ASource);
  if (source == nullptr) {
    inherited::Assign(ASource);
    return;
  }
  // The setters are used and not plain field copies, so that every value goes through
  // PropertyUpdate and the owner hears of the change.
  SignalSet(source->FSignal);
  FrequencySet(source->FFrequency);
  PeriodDuration__msSet(source->FPeriodDuration__ms);
  VolumeSet(source->FVolume);
}

void TkyxSignalGeneratorTemplate::Update(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                         bool ASilenceSampleCountReset, int32_t ASampleRateDefault__Hz) const {
  KYX_ASSERT(AGenerator != nullptr);
  // GeneratorInit passes 0 as the default rate, so a generator that has no rate yet ends up with
  // the playback sampling rate. The signal set-up below needs a positive rate.
  int32_t rate = TkyxSampleRate::Default(AGenerator->SampleRateGet(), ASampleRateDefault__Hz);
  if (rate <= 0) rate = static_cast<int32_t>(ApplicationEntryGet()->Playback()->Sampling()->SampleRate());
  GeneratorSignalSetup(AGenerator, FSignal, FFrequency, FPeriodDuration__ms, rate, ASilenceSampleCountReset);
  AGenerator->VolumeSet(FVolume);
}

void TkyxSignalGeneratorTemplate::SignalSet(TGeneratorSignal AValue) { PropertyUpdate("Signal", FSignal, AValue); }

void TkyxSignalGeneratorTemplate::FrequencySet(int32_t AValue) { PropertyUpdate("Frequency", FFrequency, AValue); }

void TkyxSignalGeneratorTemplate::PeriodDuration__msSet(double AValue) {
  PropertyUpdate("PeriodDuration__ms", FPeriodDuration__ms, AValue);
}

void TkyxSignalGeneratorTemplate::VolumeSet(double AValue) { PropertyUpdate("Volume", FVolume, AValue); }

// --- Parameters -------------------------------------------------------------------------

TkyxMeasurement_Delay_Parameters::TkyxMeasurement_Delay_Parameters() = default;

void TkyxMeasurement_Delay_Parameters::AfterConstruction() {
  FGenerator = Create<TkyxSignalGeneratorTemplate>();
  ObjectPropertyRegister(FGenerator, "Generator");
  // The generator's changes are the parameters' changes, with the generator
  // as initiator: the task tells a master's generator from an activity's.
  FGenerator->PropertyChangeNotificationForce(
      TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMeasurement_Delay_Parameters::PropertyChangeNotify));
  inherited::AfterConstruction();
}

// The generator holds a handler that points to this object, so it is removed before the object
// goes. The null test covers an object destroyed before AfterConstruction created the generator.
TkyxMeasurement_Delay_Parameters::~TkyxMeasurement_Delay_Parameters() {
  if (FGenerator != nullptr) FGenerator->PropertyChangeNotificationRemove(this);
}

void TkyxMeasurement_Delay_Parameters::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<TkyxMeasurement_Delay_Parameters*>(ASource);
  if (source == nullptr) {
    inherited::Assign(ASource);
    return;
  }
  // Channels go through ChannelSet to get their notifications, and the generator is copied by
  // content. The generator object itself stays the same, which keeps the handler installed in
  // AfterConstruction working.
  ChannelSet(ciInput, source->FChannels[ciInput]);
  ChannelSet(ciOutput, source->FChannels[ciOutput]);
  FGenerator->Assign(source->FGenerator);
}

// Transfers the output side to a live generator. The input channel is left out on purpose of the
// division of work: the activity sets it on its own input in DoStart and MeasurementPrepare.
void TkyxMeasurement_Delay_Parameters::Update(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                              bool ASilenceSampleCountReset, int32_t ASampleRateDefault__Hz) const {
  KYX_ASSERT(AGenerator != nullptr);
  AGenerator->ActiveChannelSet(FChannels[ciOutput]);
  AGenerator->ModeSet(kyxmssgmNormal);
  FGenerator->Update(AGenerator, ASilenceSampleCountReset, ASampleRateDefault__Hz);
}

// The index is checked before it is used on the array, as it arrives as a plain integer from the
// indexed properties.
int32_t TkyxMeasurement_Delay_Parameters::ChannelGet(int32_t AIndex) const {
  if (AIndex != ciInput && AIndex != ciOutput) RaiseRangeError();
  return FChannels[static_cast<size_t>(AIndex)];
}

void TkyxMeasurement_Delay_Parameters::ChannelSet(int32_t AIndex, int32_t AValue) {
  if (AIndex != ciInput && AIndex != ciOutput) RaiseRangeError();
  // The notification carries the published name of the channel that changed, not the name of the
  // shared accessor.
  PropertyUpdate(AIndex == ciInput ? "InputChannel" : "OutputChannel", FChannels[static_cast<size_t>(AIndex)],
                 AValue);
}

// Copies the values and does not take over the pointer; the caller keeps its object.
void TkyxMeasurement_Delay_Parameters::GeneratorSet(TkyxSignalGeneratorTemplate* AValue) { FGenerator->Assign(AValue); }

// --- Timing -----------------------------------------------------------------------------

TkyxMeasurement_CustomDelay::_tTiming::_tTiming() = default;

// Works on the shared object of the task too: activities hold a pointer to it and see the new
// values at the next impulse.
void TkyxMeasurement_CustomDelay::_tTiming::Assign(TPersistent* ASource) {
  auto* source = dynamic_cast<_tTiming*>(ASource);
  if (source == nullptr) {
    inherited::Assign(ASource);
    return;
  }
  AcousticalDelayMax__msSet(source->FAcousticalDelayMax__ms);
  HardwareDelayHeadroom__msSet(source->FHardwareDelayHeadroom__ms);
  ImpulseDurationMax__msSet(source->FImpulseDurationMax__ms);
  Impulses_per_sec__MaxSet(source->FImpulses_per_sec__Max);
}

void TkyxMeasurement_CustomDelay::_tTiming::AcousticalDelayMax__msSet(double AValue) {
  PropertyUpdate("AcousticalDelayMax__ms", FAcousticalDelayMax__ms, AValue);
}

void TkyxMeasurement_CustomDelay::_tTiming::HardwareDelayHeadroom__msSet(double AValue) {
  PropertyUpdate("HardwareDelayHeadroom__ms", FHardwareDelayHeadroom__ms, AValue);
}

void TkyxMeasurement_CustomDelay::_tTiming::ImpulseDurationMax__msSet(double AValue) {
  PropertyUpdate("ImpulseDurationMax__ms", FImpulseDurationMax__ms, AValue);
}

// Has to be above 0, since ImpulseTimingGet divides by it: 1 gives a spacing of 1000 ms from
// impulse to impulse, 4 gives 250 ms.
void TkyxMeasurement_CustomDelay::_tTiming::Impulses_per_sec__MaxSet(double AValue) {
  PropertyUpdate("Impulses_per_sec__Max", FImpulses_per_sec__Max, AValue);
}

// --- Custom delay activity --------------------------------------------------------------

TkyxMeasurement_CustomDelay::TkyxMeasurement_CustomDelay() = default;

// FTiming is not deleted here because it is borrowed through TimingSet; FTimingDefault is the
// activity's own.
TkyxMeasurement_CustomDelay::~TkyxMeasurement_CustomDelay() {
  delete FDelayFactorRef;
  delete FDelayFactorStub;
  delete FTimingDefault;
  delete FParams;
}

void TkyxMeasurement_CustomDelay::AfterConstruction() {
  inherited::AfterConstruction();
  FParams = Create<TkyxMeasurement_Delay_Parameters>();
  FTimingDefault = Create<_tTiming>();
  FDelayFactorStub = Create<TkyxMediaStreamDelayFactor_Manual>(nullptr);
  // Leaves an empty link behind, because DelayFactorGet and DelayFactorSet use FDelayFactorRef
  // without a null test.
  _tDelayFactorLink::Force(FDelayFactorRef, nullptr);
  // As Reset leaves it; Reset itself is the subclasses' too, whose parts
  // do not exist yet.
  FDelayFactorStub->ActiveSet(false);
}

// Copies into the activity's own parameters. The object stays in place, so the task's change
// handler on it stays valid.
void TkyxMeasurement_CustomDelay::ParamsSet(TkyxMeasurement_Delay_Parameters* AValue) { FParams->Assign(AValue); }

// Without a timing from outside the activity works with its own default set, so callers need no
// null test.
TkyxMeasurement_CustomDelay::_tTiming* TkyxMeasurement_CustomDelay::TimingGet() const {
  return FTiming != nullptr ? FTiming : FTimingDefault;
}

// Stores the pointer without taking ownership; nullptr returns the activity to its own defaults.
// The object has to live as long as the activity uses it.
void TkyxMeasurement_CustomDelay::TimingSet(_tTiming* AValue) { FTiming = AValue; }

TkyxMediaStreamDelayFactor_Manual* TkyxMeasurement_CustomDelay::DelayFactorGet() const {
  return FDelayFactorRef->InstanceGet();
}

void TkyxMeasurement_CustomDelay::DelayFactorSet(TkyxMediaStreamDelayFactor_Manual* AValue) {
  FDelayFactorRef->InstanceSet(AValue);
}

// The stub lets the detection code keep its active flag and duration in one place even when no
// factor is attached. Its state then decides between first and repeated detection just as a real
// factor's would.
TkyxMediaStreamDelayFactor_Manual* TkyxMeasurement_CustomDelay::DelayFactorOrStubGet() const {
  TkyxMediaStreamDelayFactor_Manual* factor = DelayFactorGet();
  return factor != nullptr ? factor : FDelayFactorStub;
}

// --- Impulse timing ---

double TkyxMeasurement_CustomDelay::ImpulseDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) const {
  // Needs a valid rate, from the generator or else from the processor, since lengths are compared
  // in samples.
  const TkyxSampleRate* rate = SampleRateGet(AGenerator);
  KYX_ASSERT(TkyxSampleRate::IsValid(rate));
  double result = AGenerator->PeriodDuration__msGet();
  // A period that comes to 0 samples says nothing about the length, so the length is taken from
  // the sample count of the generator's signal.
  if (rate->SampleCountOf__ms(result) == 0) {
    TkyxSignalGeneratorProperties* properties = AGenerator->GeneratorPropertiesGet();
    KYX_ASSERT(properties != nullptr);
    result = rate->Duration__msOf(static_cast<int64_t>(properties->SampleCount()));
  }
  // The acquisition window reserves ImpulseDurationMax__ms for the impulse. A longer one could run
  // past the window and leave no silence behind it.
  KYX_ASSERT(result < TimingGet()->ImpulseDurationMax__msGet());
  return result;
}

void TkyxMeasurement_CustomDelay::ImpulseTimingGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator,
                                                   double& AImpulse__ms, double& AAcquisition__ms,
                                                   double& ASilence__ms) {
  AImpulse__ms = ImpulseDuration__msGet(AGenerator);
  AAcquisition__ms = AcquisitionDuration__msGet(AGenerator);
  // The spacing of impulses is the longer of the acquisition and the rate limit; silence fills
  // what the impulse leaves. With 500 ms headroom, 200 ms acoustical delay and an impulse maximum
  // of, say, 100 ms, the acquisition is 800 ms. At 1 impulse per second the spacing is 1000 ms, so
  // a 20 ms impulse gets 980 ms of silence; at 2 per second the spacing stays at 800 ms and the
  // silence is 780 ms.
  ASilence__ms = std::max(AAcquisition__ms, 1000.0 / TimingGet()->Impulses_per_sec__MaxGet()) - AImpulse__ms;
}

// The window has to hold the latest response expected: hardware latency, then the way through the
// air, then the whole impulse. It depends on the timing alone, so it stays the same when the
// signal changes.
double TkyxMeasurement_CustomDelay::AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* /*AGenerator*/) {
  const _tTiming* timing = TimingGet();
  return timing->HardwareDelayHeadroom__msGet() + timing->AcousticalDelayMax__msGet() +
         timing->ImpulseDurationMax__msGet();
}

void TkyxMeasurement_CustomDelay::GeneratorInit(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) {
  KYX_ASSERT(AGenerator != nullptr);
  // The signal is rebuilt below, so the generator must be stopped first; DoStart and DataUpdated
  // see to that before an impulse is prepared.
  KYX_ASSERT(!AGenerator->ActiveGet());
  // Has to come before the timing is read, because the impulse duration is taken from the
  // generator as set up here.
  FParams->Update(AGenerator, false, 0);
  const TkyxSampleRate* rate = SampleRateGet(AGenerator);
  KYX_ASSERT(TkyxSampleRate::IsValid(rate));
  TkyxSignalGeneratorProperties* properties = AGenerator->GeneratorPropertiesGet();
  KYX_ASSERT(properties != nullptr);
  double g, r, u;
  // Fills g with the impulse, r with the acquisition and u with the silence, in ms. The
  // acquisition is not needed here.
  ImpulseTimingGet(AGenerator, g, r, u);
  properties->SilenceSampleCountSet(CheckedCast<uint32_t>(rate->SampleCountOf__ms(u)));
}

// Expects the stimulus to be set up already, because the trigger period is derived from its
// current impulse length. MeasurementPrepare keeps that order.
void TkyxMeasurement_CustomDelay::ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) {
  KYX_ASSERT(AProperties != nullptr);
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  const TkyxSampleRate* rate = SampleRateGet(stimulus);
  KYX_ASSERT(TkyxSampleRate::IsValid(rate));
  double g, r, u;
  ImpulseTimingGet(stimulus, g, r, u);
  // The trigger period is impulse plus silence plus one sample. Where the acquisition sets the
  // spacing, impulse and silence together equal r exactly, and the extra sample keeps the period
  // longer than the acquisition: at 48 kHz, 800 ms becomes about 800.02 ms.
  const double v = g + u + rate->Duration__msOf(int64_t(1));
  KYX_ASSERT(r < v);

  TkyxMediaStreamTriggerProperties* trigger = AProperties->TriggerGet();
  KYX_ASSERT(trigger != nullptr);
  // Data of the old set-up must not be taken for the response to the next impulse.
  if (rate->SampleCountOf__ms(std::fabs(trigger->Acquision__msGet() - r) +
                              std::fabs(AProperties->RMSTimeWeighting__msGet() -
                                        stimulus->SignalPeriodDuration__msGet())) != 0)
    InputGet()->OnDataUpdatedSet(nullptr);
  trigger->ModeSet(mstmPeriodic);
  TkyxMediaStreamTriggerModeParameters_Periodic* periodic = trigger->Param_PeriodicGet();
  // Period and window are written when they differ from the wanted values by at least a sample. A
  // series of impulses with the same timing thus leaves the periodic trigger alone and does not
  // reset it each time.
  if (rate->SampleCountOf__ms(std::fabs(trigger->Acquision__msGet() - r) +
                              std::fabs(periodic->PeriodDuration__msGet() - v)) != 0) {
    // One period per start, since each impulse is triggered separately. The time window is set
    // equal to the acquisition so that the processor looks at the whole response.
    periodic->Reset(v, 1);
    trigger->Acquision__msSet(r);
    AProperties->TimeWindow__msSet(r);
  }
  trigger->Pretriggering__msSet(CDelaysTaskPretriggering__ms);
  trigger->Holdoff__msSet(0);
  TkyxSignalGeneratorProperties* generatorProperties = stimulus->GeneratorPropertiesGet();
  KYX_ASSERT(generatorProperties != nullptr);
  const uint32_t silence = CheckedCast<uint32_t>(rate->SampleCountOf__ms(u));
  // After GeneratorInit the count already matches and nothing is written. The test avoids a
  // needless change on the stimulus while the processor is being set up.
  if (generatorProperties->SilenceSampleCount() != silence) generatorProperties->SilenceSampleCountSet(silence);
}

const TkyxSampleRate* TkyxMeasurement_CustomDelay::SampleRateGet(
    TkyxMediaStreamSource_RTAClient_Generator* AGenerator) const {
  // The generator's rate comes first because the impulse is built with it; the processor's is the
  // substitute. That second rate is returned unchecked and may be invalid, which is why callers
  // test the result with IsValid.
  if (AGenerator != nullptr && TkyxSampleRate::IsValid(AGenerator->SampleRateGet())) return AGenerator->SampleRateGet();
  if (TaskGet() != nullptr && TaskGet()->ProcessorGet() != nullptr) return TaskGet()->ProcessorGet()->SampleRateGet();
  return nullptr;
}

// --- Status ---

std::string TkyxMeasurement_CustomDelay::DelayFactorStatusGet(TkyxMediaServerTask_RTA_Measurement* ATask,
                                                              TkyxMediaStreamDelayFactor_Manual* AFactor) {
  // The first sign tells whether the factor is active, the second whether its calculator entry is;
  // "*" stands for no entry. An active factor of 12.5 ms without an entry reads "D: 12.50 (name,
  // +*)".
  if (AFactor == nullptr) return "??";
  TkyxMediaStreamDelayCalculatorFactor* entry = DelaysTaskFactorEntryOf(ATask, AFactor);
  return Format("D: %.2f (%s, %s%s)", {AFactor->Duration__msGet(), AFactor->Name(), DelaysTaskSignOf(AFactor->ActiveGet()),
                                        entry != nullptr ? DelaysTaskSignOf(entry->ActiveGet()) : "*"});
}

std::string TkyxMeasurement_CustomDelay::StatusDescriptionGet() const {
  // The task is passed on while the activity runs; otherwise no entry can be found and the factor
  // shows "*". The tail gives hits against the repeat limit, then detections and misses against
  // the miss limit, then restarts.
  return Format("Out %d -> In %d\r\n  %s\r\n  %s #%d/%d[(d:%d, m:%d)/%d, r:%d]",
                {FParams->OutputChannelGet(), FParams->InputChannelGet(), StatusDetailsGet(),
                 DelayFactorStatusGet(IsRunning() ? TaskGet() : nullptr, DelayFactorGet()), FHitCount, FRepeatCountMax,
                 FDetectedCount, FMissedCount, FMissedCountMax, FRestartCount});
}

void TkyxMeasurement_CustomDelay::LogDetailsGetInternal(std::string& ADetails) const {
  ADetails = StatusDescriptionGet();
}

void TkyxMeasurement_CustomDelay::LogAddOf(const TkyxMeasurement_CustomDelay* AActivity,
                                           const IRef<IkyxValueListBuilder>& AList) {
  KYX_ASSERT(AList);
  // Without an activity the same two columns are added empty, so rows with and without a result
  // keep the same layout. Both branches have to use the same column names.
  if (AActivity == nullptr) {
    AList->AddEmpty({"dT, ms", "# hits"});
    return;
  }
  // The last argument marks the value as valid; after Reset the delay lies below the limit and is
  // not a result.
  AList->AddFloat("dT, ms", "#.000", AActivity->FDelayLast__ms, AActivity->FDelayLast__ms > CDelaysTaskLastValidMin__ms);
  AList->AddFmt("# hits", "%d", {AActivity->FHitCount});
}

double TkyxMeasurement_CustomDelay::ProgressGet__percentsOf(const TkyxMeasurement_CustomDelay* AActivity) {
  if (AActivity == nullptr || AActivity->FResponseCount <= 0) return 0;
  // The total is at least one above the responses so far, so the progress stays below 100 until
  // the activity completes. With limits of 5 misses and 1 repeat the total is 6, and 3 responses
  // give 50 %; after 8 responses the total grows to 9, which gives about 89 %. Negative limits,
  // which mean no limit, count as 0.
  const int32_t total = std::max(AActivity->FResponseCount + 1,
                                 std::max(0, AActivity->FMissedCountMax) + std::max(0, AActivity->FRepeatCountMax));
  return static_cast<double>(AActivity->FResponseCount) / total * 100.0;
}

// The base has nothing to add, so the details line of StatusDescriptionGet holds just its indent.
std::string TkyxMeasurement_CustomDelay::StatusDetailsGet() const { return {}; }

void TkyxMeasurement_CustomDelay::Init(TkyxMediaStreamSink_BufferClient_RTA* /*AProcessor*/,
                                       TkyxMediaStreamSource_RTAClient_Generator* /*AStimulus*/) {}

// Clears the counters and the last result. Turning the factor off matters most: DetectionRegister
// reads the active flag to tell a first detection from a repeated one. An attached factor keeps
// its duration, while the stub's is set to 0.
void TkyxMeasurement_CustomDelay::Reset() {
  FRestartCount = 0;
  FHitCount = 0;
  FDetectedCount = 0;
  FMissedCount = 0;
  FResponseCount = 0;
  FDelayLast__ms = CDelayLast__msReset;
  FDelayFactorStub->Duration__msSet(0);
  FDelayFactorStub->ActiveSet(false);
  if (TkyxMediaStreamDelayFactor_Manual* factor = DelayFactorGet(); factor != nullptr) factor->ActiveSet(false);
}

// Counts misses in a row, as a detection sets them back to 0. A miss also turns the factor off and
// has to be counted before DetectionRegister sees the response: that method looks at the flag
// first and would otherwise take the miss for a repeated detection.
void TkyxMeasurement_CustomDelay::DetectionCount(bool AMissed) {
  ++FResponseCount;
  if (AMissed) {
    ++FMissedCount;
    DelayFactorOrStubGet()->ActiveSet(false);
  } else {
    FMissedCount = 0;
  }
}

// --- Activity cycle ---

void TkyxMeasurement_CustomDelay::DoStart() {
  inherited::DoStart();
  // The generator may still run from earlier use, and GeneratorInit asserts that it is stopped.
  StimulusGet()->ActiveSet(false);
  Reset();
  InputGet()->ChannelSet(FParams->InputChannelGet());
  // An activity whose factor takes part in the compensation also switches off the calculator
  // entry. The first impulse is then measured without compensation and yields the full delay, not
  // a remainder.
  if (FDelayFactorActive) {
    if (TkyxMediaStreamDelayFactor_Manual* factor = DelayFactorGet(); factor != nullptr) {
      factor->ActiveSet(false);
      if (TkyxMediaStreamDelayCalculatorFactor* entry = DelaysTaskFactorEntryOf(TaskGet(), factor); entry != nullptr)
        entry->ActiveSet(false);
    }
  }
  FDetectedCount = 0;
  FHitCount = 0;
  FMissedCount = 0;
  // The first impulse goes through the processor's flush handler, the same way DataUpdated
  // requests the following ones.
  ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxMeasurement_CustomDelay::ImpulseNext));
}

void TkyxMeasurement_CustomDelay::DoStop() {
  // Source and handler are both taken off, so no late acquisition reaches DataUpdated after the
  // stop.
  if (TkyxMediaStreamSink_Readouts* input = InputGet(); input != nullptr) {
    input->DataSourceSet(nullptr);
    input->OnDataUpdatedSet(nullptr);
  }
  StimulusGet()->ActiveSet(false);
  TkyxMediaStreamTriggerProperties* trigger = ProcessorGet()->PropertiesGet()->TriggerGet();
  if (trigger != nullptr && trigger->ModeGet() == mstmPeriodic &&
      trigger->Param_PeriodicGet()->PeriodCountGet() != 1)
    trigger->Param_PeriodicGet()->Reset(CDelaysTaskTriggerPeriodIdle__ms, 1);
  inherited::DoStop();
}

// The order matters: the generator is set up first because the trigger timing is computed from its
// signal, and the input is connected to the processor last, when both are ready.
void TkyxMeasurement_CustomDelay::MeasurementPrepare() {
  TkyxMediaStreamSink_Readouts* input = InputGet();
  KYX_ASSERT(input != nullptr);
  input->ChannelSet(FParams->InputChannelGet());
  GeneratorInit(StimulusGet());
  ProcessorPropertiesUpdate(
      [this](TkyxMediaStreamRTAProperties* AProperties) { ProcessorPropertiesSetup(AProperties); });
  input->DataSourceSet(ProcessorGet());
}

void TkyxMeasurement_CustomDelay::ImpulseNext(TObject* /*ASender*/) {
  // The whole set-up is repeated for each impulse, so parameters or timing changed during a run
  // take effect with the next one.
  MeasurementPrepare();
  // Either the trigger fires and ImpulseStarted arms the data handler, or the wait runs out and
  // ImpulseExpired tries again.
  StimulusRestart(_tOnTriggered::Of(this, &TkyxMeasurement_CustomDelay::ImpulseStarted),
                  _tOnTriggered::Of(this, &TkyxMeasurement_CustomDelay::ImpulseExpired));
}

void TkyxMeasurement_CustomDelay::ImpulseStarted(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                 const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  // The handler is installed here and not during preparation, so data that arrives before the
  // trigger has fired is not evaluated.
  InputGet()->OnDataUpdatedSet(TkyxMediaStreamSink_Readouts::_tDataUpdatedEvent::Of(
      this, &TkyxMeasurement_CustomDelay::DataUpdated));
}

void TkyxMeasurement_CustomDelay::ImpulseExpired(TkyxMediaStream_RTAEventBase* /*AEvent*/,
                                                 const TkyxMediaStream_RTAEventArgs& /*AArgs*/) {
  // An impulse that did not trigger is counted as a restart and not as a miss, since no response
  // was evaluated. It therefore does not use up the miss or repeat limits. The set-up is still
  // valid, so the stimulus is started again without MeasurementPrepare.
  ++FRestartCount;
  StimulusRestart(_tOnTriggered::Of(this, &TkyxMeasurement_CustomDelay::ImpulseStarted),
                  _tOnTriggered::Of(this, &TkyxMeasurement_CustomDelay::ImpulseExpired));
}

void TkyxMeasurement_CustomDelay::DataUpdated(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding,
                                              TkyxDataSlotVectorOfDouble* ASlot) {
  // One evaluation per impulse: the next impulse's start hands the handler
  // back, so a late second update of the same acquisition is not counted
  // twice (nor installs the next impulse twice).
  InputGet()->OnDataUpdatedSet(nullptr);
  // Once completion is under way a further result must neither change the factor nor request
  // another impulse.
  if (IsCompletePending()) return;
  // The next GeneratorInit asserts a stopped generator, so it is switched off before another
  // impulse can be requested.
  if (IsRunning()) StimulusGet()->ActiveSet(false);
  double delay__ms = 0;
  const bool detected = DelayDetect(ABinding, ASlot, delay__ms);
  // DetectionRegister stores the result and decides whether to go on. If not, the factor's active
  // flag is handed over as the outcome: it is on after a detection and off when the activity gave
  // up on misses.
  if (DetectionRegister(detected, delay__ms))
    ProcessorFlushSingleSet(TNotifyEvent::Of(this, &TkyxMeasurement_CustomDelay::ImpulseNext));
  else
    Complete(DelayFactorOrStubGet()->ActiveGet(), true);
}

// Enters one response into the factor and the counters and returns true if another impulse is
// needed. The factor's active flag chooses the case: on means a repeated detection, off means a
// first detection or a miss, depending on ADetected.
bool TkyxMeasurement_CustomDelay::DetectionRegister(bool ADetected, double ADelay__ms) {
  TkyxMediaStreamDelayFactor_Manual* factor = DelayFactorOrStubGet();
  TkyxMediaStreamDelayCalculatorFactor* entry = DelaysTaskFactorEntryOf(TaskGet(), factor);
  const bool entryActive = TkyxMediaStreamDelayCalculatorFactor::ActiveGetC(entry);
  double d = ADelay__ms;
  bool goOn;
  if (factor->ActiveGet()) {
    // A repeated detection: with the calculator entry active the response
    // was measured behind the compensation of the factor, so d is what is
    // left of the delay.
    ++FDetectedCount;
    double deviation = 0;
    if (entryActive) {
      // The remainder is the deviation, and adding the factor's duration restores the total. With
      // a factor of 12 ms and a measured 0.1 ms the deviation is 0.1 ms and the new total 12.1 ms,
      // which then becomes the factor's duration.
      deviation = std::fabs(d);
      d += factor->Duration__msGet();
    }
    // A hit needs an active entry, as without compensation d is the full delay and no deviation is
    // known. With a limit the deviation must lie below it; without one it must come to 0 samples.
    // At 48 kHz, 0.1 ms is 4.8 samples: a hit with a limit of 0.2 ms, none without a limit.
    const bool hit = entryActive && (FDelayDeviationMax__ms > 0
                                         ? deviation < FDelayDeviationMax__ms
                                         : DelaysTaskSamplesOf(SampleRateGet(IsRunning() ? StimulusGet() : nullptr),
                                                          deviation) == 0);
    // A result that is no hit starts a new run and counts as its first member, so the count falls
    // back to 1 and not to 0.
    FHitCount = hit ? FHitCount + 1 : 1;
    // Ends at the wanted number of matching results or when too many detections have failed to
    // settle. With a repeat limit of 3, hits 1 and 2 go on and the third ends it; a miss limit of
    // 5 ends it at the sixth detection. A negative repeat limit or a miss limit of 0 or less
    // switches that test off.
    goOn = (FRepeatCountMax < 0 || FHitCount < FRepeatCountMax) &&
           (FMissedCountMax <= 0 || FDetectedCount <= FMissedCountMax);
  } else if (ADetected) {
    FDetectedCount = 1;
    FHitCount = 1;
    factor->ActiveSet(true);
    // From here on the calculator compensates by this factor if the activity is meant to do so,
    // and the next response shows what is left.
    if (entry != nullptr) entry->ActiveSet(FDelayFactorActive);
    // A repeat limit of 0 accepts the first detection as the result; any other value asks for at
    // least one more impulse.
    goOn = FRepeatCountMax != 0;
  } else {
    FDetectedCount = 0;
    FHitCount = 0;
    // With no positive limit the activity waits for a response without end. FMissedCount is kept
    // by DetectionCount, not here.
    goOn = !(FMissedCountMax > 0 && FMissedCount >= FMissedCountMax);
  }
  // Stored after the cases are handled, because the repeated detection needs the old duration to
  // rebuild the total.
  factor->Duration__msSet(d);
  FDelayLast__ms = d;
  return goOn;
}

// --- Task -------------------------------------------------------------------------------

TkyxMediaServerTask_Delays::TkyxMediaServerTask_Delays(TComponent* AOwner) : TkyxMediaServerTask_RTA_Measurement(AOwner) {}

TkyxMediaServerTask_Delays::~TkyxMediaServerTask_Delays() {
  for (auto& group : FActivities)
    for (TkyxMeasurement_CustomDelay*& activity : group) {
      if (activity == nullptr) continue;
      // The handler comes off first, so nothing that happens while the activity is cancelled and
      // deleted calls back into ParamsChanged.
      activity->ParamsGet()->PropertyChangeNotificationRemove(this);
      activity->Cancel();
      delete activity;
      activity = nullptr;
    }
  for (TkyxMeasurement_Delay_Parameters*& params : FParams) {
    if (params == nullptr) continue;
    params->PropertyChangeNotificationRemove(this);
    delete params;
    params = nullptr;
  }
  // Deleted last, since the activities above hold a borrowed pointer to it.
  delete FTiming;
}

void TkyxMediaServerTask_Delays::AfterConstruction() {
  inherited::AfterConstruction();
  // Created before the loop below, which hands it to all activities.
  FTiming = Create<TkyxMeasurement_CustomDelay::_tTiming>();
  TimingInitDefault(FTiming);
  // The order counts: DelayByStatementGet and ParamsGet find a statement by its position in the
  // collection, so these names have to follow the si constants.
  static constexpr const char* CStatementNames[] = {"AdapterConnect", "Electrical", "SpeakerConnect", "Acoustical"};
  for (const char* name : CStatementNames) StatementsGet()->Add()->SetDisplayName(name);
  const auto changed = TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaServerTask_Delays::ParamsChanged);
  // Index 0 is the electrical group and index 1 the acoustical one, for the masters as well as for
  // the activities.
  for (size_t g = 0; g < FParams.size(); ++g) {
    FParams[g] = Create<TkyxMeasurement_Delay_Parameters>();
    std::array<TkyxMeasurement_CustomDelay*, CMethodCount>& group = FActivities[g];
    group[dmByRMS] = Create<TkyxMeasurement_Delay>();
    group[dmByETC] = Create<TkyxMeasurement_DelayByETC>();
    group[dmByMLS] = Create<TkyxMeasurement_DelayByMLS>();
    static constexpr TGeneratorSignal CSignals[CMethodCount] = {gsRectangleBurst, gsChirp, gsSquareWaveMLS};
    for (int32_t m = 0; m < CMethodCount; ++m) {
      // Each activity starts with the signal that GroupActivityGet maps to it, so this table and
      // that switch have to be changed together.
      group[m]->ParamsGet()->GeneratorGet()->SignalSet(CSignals[m]);
      group[m]->TimingSet(FTiming);
      // Subscribed after the initial values are set, so these do not arrive as changes. The
      // activities report to the same handler as the masters, and ParamsChanged tells them apart
      // by the initiator.
      group[m]->ParamsGet()->PropertyChangeNotificationForce(changed);
    }
    FParams[g]->PropertyChangeNotificationForce(changed);
  }
}

// --- Statements and activities ---

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::GroupActivityGet(int32_t AGroup) const {
  const std::array<TkyxMeasurement_CustomDelay*, CMethodCount>& group = FActivities[static_cast<size_t>(AGroup)];
  // The choice is made anew at each call from the master's signal and is not stored. Signals other
  // than the two named ones go to the RMS method.
  switch (FParams[static_cast<size_t>(AGroup)]->GeneratorGet()->SignalGet()) {
    case gsChirp:
      return group[dmByETC];
    case gsSquareWaveMLS:
      return group[dmByMLS];
    default:
      return group[dmByRMS];
  }
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::Measurement_ElectricalGet() const {
  return GroupActivityGet(0);
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::Measurement_AcousticalGet() const {
  return GroupActivityGet(1);
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::ActivityGet(bool AAcoustical, _tMethod AMethod) const {
  // The value may have been cast from an integer, so it is checked before it is used as an array
  // index.
  if (AMethod < dmByRMS || AMethod >= CMethodCount) RaiseRangeError();
  return FActivities[AAcoustical ? 1 : 0][static_cast<size_t>(AMethod)];
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::DelayByStatementGet(
    TkyxMediaServerTask_Statement* AStatement) const {
  // A null statement or one from another collection gets -1 and so ends in the exception below.
  // The two connect statements share the activity of the measurement they prepare.
  const int32_t index = AStatement != nullptr && AStatement->Collection() == StatementsGet() ? AStatement->Index() : -1;
  switch (index) {
    case siAdapterConnect:
    case siElectrical:
      return Measurement_ElectricalGet();
    case siSpeakerConnect:
    case siAcoustical:
      return Measurement_AcousticalGet();
    default:
      throw EkyxCaseExpressionNotHandled(this, "DelayByStatementGet", "Invalid Statement",
                                         TkyxMediaServerTask_Statement::DisplayNameGetSafe(AStatement, "(nil)"));
  }
}

TkyxMeasurement_CustomDelay* TkyxMediaServerTask_Delays::StatementActivityGet(
    TkyxMediaServerTask_Statement* AStatement) const {
  // Unlike DelayByStatementGet, this yields nullptr for the connect statements. They have no
  // measurement of their own, so the state handlers below start and cancel nothing for them.
  if (AStatement == ElectricalGet()) return Measurement_ElectricalGet();
  if (AStatement == AcousticalGet()) return Measurement_AcousticalGet();
  return nullptr;
}

// Returns the master parameters, not the copy inside an activity; a change made there reaches the
// selected activity through ParamsChanged.
TkyxMeasurement_Delay_Parameters* TkyxMediaServerTask_Delays::ParamsGet(int32_t AStatementIndex) const {
  switch (AStatementIndex) {
    case siAdapterConnect:
    case siElectrical:
      return FParams[0];
    case siSpeakerConnect:
    case siAcoustical:
      return FParams[1];
    default:
      throw EkyxCaseExpressionNotHandled(this, "ParamsGet", "Invalid Statement Index", AStatementIndex);
  }
}

void TkyxMediaServerTask_Delays::Params_ElectricalSet(TkyxMeasurement_Delay_Parameters* AValue) {
  FParams[0]->Assign(AValue);
  // Looked up after the assignment, since a new signal may select another activity. The explicit
  // copy also brings the activity in line when the master already had these values and reported no
  // change.
  DelayByStatementGet(ElectricalGet())->ParamsSet(FParams[0]);
}

void TkyxMediaServerTask_Delays::Params_AcousticalSet(TkyxMeasurement_Delay_Parameters* AValue) {
  FParams[1]->Assign(AValue);
  DelayByStatementGet(AcousticalGet())->ParamsSet(FParams[1]);
}

// Copies the values, so the object that the activities point to stays the same.
void TkyxMediaServerTask_Delays::TimingSet(TkyxMeasurement_CustomDelay::_tTiming* AValue) { FTiming->Assign(AValue); }

void TkyxMediaServerTask_Delays::ParamsChanged(TObject* /*ASender*/, TObject* /*AReceiver*/, TObject* AInitiator,
                                               const std::string& /*APropertyName*/) {
  for (size_t g = 0; g < FParams.size(); ++g) {
    TkyxMeasurement_Delay_Parameters* master = FParams[g];
    if (master == nullptr) continue;
    // Reacts to a master or its generator as initiator. Changes in an activity's own parameters
    // arrive here too and must be passed over: ParamsSet below causes them itself, and answering
    // them would copy again and again.
    if (AInitiator == master || AInitiator == master->GeneratorGet()) {
      TkyxMeasurement_CustomDelay* activity = GroupActivityGet(static_cast<int32_t>(g));
      // Copies the full set and not just the changed property. When the signal changes, the newly
      // selected activity thus also receives the channels and values set while another one was
      // selected.
      if (activity != nullptr) activity->ParamsSet(master);
      return;
    }
  }
}

// --- Shared set-ups ---

void TkyxMediaServerTask_Delays::ActivityInit_Electrical(TkyxMeasurement_CustomDelay* AActivity) {
  KYX_ASSERT(AActivity != nullptr);
  // These limits are a starting point for the caller. DoStarting replaces both right after this
  // call.
  AActivity->RepeatCountMaxSet(1);
  AActivity->MissedCountMaxSet(5);
  TkyxSignalGeneratorTemplate* generator = AActivity->ParamsGet()->GeneratorGet();
  // Writes into the activity's own parameters and leaves the master as it is. At 1000 Hz, 20 ms
  // hold 20 cycles.
  generator->FrequencySet(1000);
  generator->PeriodDuration__msSet(20);
}

void TkyxMediaServerTask_Delays::LevelSetup_Electrical(TkyxMeasurement_CustomDelay* AActivity,
                                                       TOutputLineLevel* ALineLevel,
                                                       TSoundcardInputCalibrations* AInputCalibrations) {
  KYX_ASSERT(AActivity != nullptr);
  // Both arguments are optional and default to the application's current sound card; an argument
  // that is given is used as it stands.
  if (ALineLevel == nullptr) ALineLevel = TSoundcardOutput::LineLevelOf(ApplicationEntryGet()->SoundcardOutput());
  if (AInputCalibrations == nullptr) {
    TSoundcardInput* input = ApplicationEntryGet()->SoundcardInput();
    if (input != nullptr) AInputCalibrations = input->Calibrations();
  }
  // Required even where the nominal volume is used below, so a caller without any output line
  // level fails here.
  KYX_ASSERT(ALineLevel != nullptr);
  double volume;
  if (AInputCalibrations != nullptr) {
    // One selection yields both the input level and the output volume. They belong together:
    // applying just one would lose the headroom the pair was chosen for.
    const TLevelSettings settings = ALineLevel->Select_BestResolution(AInputCalibrations, CDelaysTaskLevelHeadroom__dB);
    AInputCalibrations->Scaling()->LevelControlsSetup(settings.Input, -1);
    volume = settings.Volume();
  } else {
    volume = TOutputLineLevel::VolumeNominal();
  }
  AActivity->ParamsGet()->GeneratorGet()->VolumeSet(volume);
}

void TkyxMediaServerTask_Delays::TimingInitDefault(TkyxMeasurement_CustomDelay::_tTiming* ATiming) {
  KYX_ASSERT(ATiming != nullptr);
  // Together with the rate limit of 1 per second these give an acquisition of 700 ms plus
  // ImpulseDurationMax__ms and a spacing of at least 1000 ms. The impulse maximum is not touched
  // and keeps its value.
  ATiming->AcousticalDelayMax__msSet(200);
  ATiming->HardwareDelayHeadroom__msSet(500);
  ATiming->Impulses_per_sec__MaxSet(1);
}

std::string TkyxMediaServerTask_Delays::StatusDescriptionGet() const {
  std::string result;
  // Statements that are ready or cancelled have nothing left to report and are dropped from the
  // text.
  const auto pending = [](TkyxMediaServerTask_Statement* AStatement) {
    return AStatement != nullptr && !AStatement->IsReadyGet() && !AStatement->IsCancelledGet();
  };
  if (pending(AcousticalGet())) result += Measurement_AcousticalGet()->StatusDescriptionGet() + "\r\n----\r\n";
  if (pending(ElectricalGet())) result += Measurement_ElectricalGet()->StatusDescriptionGet();
  TkyxMediaStreamDelayFactor_Manual* calibration = msdfCalibrationGet();
  auto* self = const_cast<TkyxMediaServerTask_Delays*>(this);
  // The calibration line appears while its factor is active and also has an active calculator
  // entry, that is, while it affects the measured delays.
  if (calibration != nullptr && calibration->ActiveGet() &&
      TkyxMediaStreamDelayCalculatorFactor::ActiveGetC(DelaysTaskFactorEntryOf(self, calibration)))
    result += "\r\n----\r\n" + TkyxMeasurement_CustomDelay::DelayFactorStatusGet(self, calibration);
  return result;
}

// --- Lifecycle ---

void TkyxMediaServerTask_Delays::DoStart() {
  // Stimulus and processor are switched off before the base class starts the task, so the start
  // begins with both at rest.
  if (StimulusGet() != nullptr) StimulusGet()->ActiveSet(false);
  if (ProcessorGet() != nullptr) ProcessorGet()->ActiveSet(false);
  inherited::DoStart();
}

void TkyxMediaServerTask_Delays::DoStarting() {
  KYX_ASSERT(ElectricalGet() != nullptr && AcousticalGet() != nullptr);
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr) {
    TkyxMediaStreamTriggerProperties* trigger = processor->PropertiesGet()->TriggerGet();
    trigger->ModeSet(mstmPeriodic);
    // Puts the trigger into a known idle state until the first activity sets its own period.
    trigger->Param_PeriodicGet()->Reset(CDelaysTaskTriggerPeriodIdle__ms, 1);
  }
  if (TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet(); stimulus != nullptr) {
    stimulus->StartHeadroom__msSet(0);
    stimulus->WaitForIOStatisticsReadySet(true);
    stimulus->ActiveSet(false);
    // One run per start, because the activities start each impulse themselves and evaluate it
    // before the next.
    stimulus->RepeatCountSet(1);
  }
  msdcDelaysGet()->ActiveSet(true);
  inherited::DoStarting();
  DelayFactorsReset();
  // All three methods of a group are prepared, as a change of signal can select any of them.
  for (TkyxMeasurement_CustomDelay* activity : FActivities[0]) {
    ActivityInit_Electrical(activity);
    activity->DelayFactorSet(msdfElectricalGet());
    // The electrical delay is switched into the calculator once it is detected, so the acoustical
    // measurement that follows sees the delay without that part.
    activity->DelayFactorActiveSet(true);
    // Misses are not limited, so the activity keeps sending impulses until a response arrives, and
    // with a repeat limit of 0 that first detection completes it. This gives the user time to make
    // the connection.
    activity->MissedCountMaxSet(-1);
    activity->RepeatCountMaxSet(0);
  }
  for (TkyxMeasurement_CustomDelay* activity : FActivities[1]) {
    activity->DelayFactorSet(msdfAcousticalGet());
    // The acoustical result is recorded in its factor but not compensated: its calculator entry is
    // set inactive on detection.
    activity->DelayFactorActiveSet(false);
    activity->RepeatCountMaxSet(0);
  }
  // Runs after the factors are attached, because Reset also turns off the factor that is linked at
  // that moment.
  for (auto& group : FActivities)
    for (TkyxMeasurement_CustomDelay* activity : group) activity->Reset();
  FTiming->PropertyChanged("*");
}

void TkyxMediaServerTask_Delays::DoStatementRunning(TkyxMediaServerTask_Statement* AStatement) {
  // The base class handles the new state first; the activity is started on top of it.
  inherited::DoStatementRunning(AStatement);
  if (TkyxMeasurement_CustomDelay* activity = StatementActivityGet(AStatement); activity != nullptr)
    activity->Start(this, AStatement);
}

void TkyxMediaServerTask_Delays::DoStatementDone(TkyxMediaServerTask_Statement* AStatement) {
  // Cancelled before the base class proceeds, so the activity no longer uses stimulus and input
  // when the task moves on.
  if (TkyxMeasurement_CustomDelay* activity = StatementActivityGet(AStatement); activity != nullptr)
    activity->Cancel();
  inherited::DoStatementDone(AStatement);
}

// One failed statement ends the whole task: the activity is cancelled, the base class informed,
// and then the task stops itself unless it is already changing state.
void TkyxMediaServerTask_Delays::DoStatementFailed(TkyxMediaServerTask_Statement* AStatement) {
  if (TkyxMeasurement_CustomDelay* activity = StatementActivityGet(AStatement); activity != nullptr)
    activity->Cancel();
  inherited::DoStatementFailed(AStatement);
  // A statement failed by the task's own stop needs no second stop.
  if (IsRunningGet() && !StateChangingGet()) Stop();
}

void TkyxMediaServerTask_Delays::StreamClientPropertyChanged(TObject* ASender, TObject* AReceiver,
                                                             TObject* AInitiator, const std::string& APropertyName) {
  inherited::StreamClientPropertyChanged(ASender, AReceiver, AInitiator, APropertyName);
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  // Of interest are changes that come through the stimulus but start in one of its parts, such as
  // its signal properties. Changes the stimulus starts itself are passed over.
  if (stimulus == nullptr || ASender != stimulus || AInitiator == stimulus) return;
  // These three do not lead to a new weighting; the silence and volume set-ups of the activities
  // would otherwise run through here for each impulse.
  if (SameText(APropertyName, "PeriodDuration__ms") || SameText(APropertyName, "SampleCount") ||
      SameText(APropertyName, "Volume"))
    return;
  // The peak weighting follows the generator's period but not below the minimum: a period of 1 ms
  // gives 1 ms, one of 0.1 ms gives 0.25 ms.
  if (TkyxMediaStreamSink_BufferClient_RTA* processor = ProcessorGet(); processor != nullptr)
    processor->PropertiesGet()->PeakAbsFSTimeWeighting__msSet(
        std::max(stimulus->GeneratorPeriodDuration__msGet(), CDelaysTaskPeakAbsFSTimeWeightingMin__ms));
}

// --- Registration -----------------------------------------------------------------------

namespace {

void DelaysTaskInitialize() {
  // A class already registered under its name is skipped, so running this twice does no harm.
  for (TClass c : {TkyxSignalGeneratorTemplate::StaticClass(), TkyxMeasurement_Delay_Parameters::StaticClass(),
                   TkyxMeasurement_CustomDelay::_tTiming::StaticClass(), TkyxMediaServerTask_Delays::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

void kyxMediaServerTask_Delays_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // May be called from several places; the test keeps the unit from being entered twice. The
  // classes are registered later, when the controller runs the initializer.
  if (!units->IsUnitRegistered("kyxMediaServerTask_Delays"))
    units->UnitRegister("kyxMediaServerTask_Delays", &DelaysTaskInitialize, nullptr, 2, false);
}

}  // namespace kyx
