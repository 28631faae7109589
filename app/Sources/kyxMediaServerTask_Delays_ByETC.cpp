/*
 * Measures a delay from the energy-time curve of a chirp response: it finds where the curve starts
 * to rise towards its peak and turns that sample index into milliseconds. Init runs the same onset
 * search on the stimulus's own reference curve, so the offset that the chirp and the spectrum
 * correction add by themselves can be taken out of each measured delay. That offset is kept in
 * FCorrection__samples, which Init must set before the first DelayDetect uses it. The window
 * length, the processor set-up and the reference are all derived from the chirp's period at the
 * current sample rate, so they have to be computed alike.
 */
#include "app/Sources/kyxMediaServerTask_Delays_ByETC.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStreamSink_Readouts_DelayByETC) {
  using T = TkyxMediaStreamSink_Readouts_DelayByETC;
  // Stored(false) keeps the binding out of the streamed properties; it is reached through its slot
  // index.
  b.Prop("sETC", &T::BindingGet).Index(BufferClient_RTA::dsbskIRW_AcquisionETC).Stored(false);
}
KYX_IMPLEMENT_CLASS(TkyxMeasurement_DelayByETC) {}

namespace {

// The unit the methods belong to names their consistency checks.
constexpr const char* CDelaysByETCModule = "kyxMediaServerTask_Delays";
// The do/while wrapper makes the check a single statement, so it can stand in an unbraced if with
// a semicolon after it.
#define KYX_DELAYS_ETC_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, CDelaysByETCModule, __LINE__); } while (0)

// The reference curve is searched from this many samples before time 0.
constexpr int32_t CReferenceLead__samples = 10;

}  // namespace

// Returns a modifiable reference to one shared record, through which the service functions can be
// plugged in. Init reads it on each call, so a change takes effect with the next Init.
TkyxMeasurement_DelayByETC_EngineServices& DelayByETC_EngineServices() {
  static TkyxMeasurement_DelayByETC_EngineServices services;
  return services;
}

// --- Readouts ---------------------------------------------------------------------------

TkyxMediaStreamSink_Readouts_DelayByETC::TkyxMediaStreamSink_Readouts_DelayByETC()
    : TkyxMediaStreamSink_Readouts(BufferClient_RTA::dsbskIRW_AcquisionETC) {}

TkyxMediaStreamSink_RTAClientDataSlotBinding* TkyxMediaStreamSink_Readouts_DelayByETC::sETCGet() {
  return BindingGet(BufferClient_RTA::dsbskIRW_AcquisionETC);
}

// --- Numeric routines -------------------------------------------------------------------

int32_t TkyxMeasurement_DelayByETC::ETCOnsetFind(std::span<const double> ACurve, int32_t AIndexFrom, _tElement& AMin,
                                                 _tElement& AMax) {
  // Both extremes are reported over the whole curve, NaN samples left out, even when no onset is
  // found; without a single number they stay 0 at index 0. Strict comparisons keep the first of
  // equal values.
  AMin = _tElement{0, 0};
  AMax = _tElement{0, 0};
  bool any = false;
  for (size_t i = 0; i < ACurve.size(); ++i) {
    const double v = ACurve[i];
    if (std::isnan(v)) continue;
    if (!any) {
      AMin = AMax = _tElement{v, i};
      any = true;
    } else if (v < AMin.Value) {
      AMin = _tElement{v, i};
    } else if (v > AMax.Value) {
      AMax = _tElement{v, i};
    }
  }
  if (!any) return -1;
  const int64_t from = std::max(AIndexFrom, 0);
  const auto top = static_cast<int64_t>(AMax.Index);
  // Rejects a peak that lies before the search start, a negative minimum, and a curve too flat to
  // trust: with a maximum of 1 the minimum must be below 0.75. A larger peak ahead of AIndexFrom
  // is not skipped in favour of a later one; the search fails.
  if (top < from || !(AMin.Value >= 0) || !(0.75 * AMax.Value > AMin.Value)) return -1;
  // The onset is the first sample of the unbroken run above 10 % of the range that leads up to the
  // peak. For 0, 0.05, 0.4, 1, 0.3 the floor is 0.1, the walk back from index 3 stops at index 1,
  // and the result is 2. If the run reaches AIndexFrom, that index is returned.
  const double floor = AMin.Value + 0.1 * (AMax.Value - AMin.Value);
  int64_t r = top - 1;
  while (r >= from && ACurve[static_cast<size_t>(r)] > floor) --r;
  return static_cast<int32_t>(r + 1);
}

// Returns the negated onset of the reference curve relative to time 0, so that DelayDetect can
// simply add it. An empty stimulus, an unsuitable bin count or a curve without an onset gives 0,
// meaning no correction.
int32_t TkyxMeasurement_DelayByETC::ReferenceCorrection__samplesGet(const TkyxMath::tComplex::tFunc& AStimulus,
                                                                     const TkyxMath::tComplex::tFunc& ACorrection) {
  if (AStimulus.IsEmpty()) return 0;
  const TkyxMath::tComplex::tFunc reference = AStimulus * ACorrection;
  const int32_t n = reference.z.ValueDimention();
  // The bins 0 .. N/2 of an FFT of N = 2^k points, k >= 1.
  if (n < 3 || ((n - 1) & (n - 2)) != 0) return 0;
  // With n = N/2 + 1 bins, time 0 lies at index n - 1 of this envelope. For N = 1024 that is index
  // 512, and an onset at 515 yields a correction of -3 samples.
  const std::vector<double> etc = reference.z.hilbertFFT().iFFTC(n - 1).magnitude().ToArray();
  _tElement lo, hi;
  const int32_t onset = ETCOnsetFind(etc, n - 1 - CReferenceLead__samples, lo, hi);
  return onset >= 0 ? (n - 1) - onset : 0;
}

// --- Activity ---------------------------------------------------------------------------

TkyxMeasurement_DelayByETC::TkyxMeasurement_DelayByETC() {
  FInput = Create<TkyxMediaStreamSink_Readouts_DelayByETC>();
}

TkyxMeasurement_DelayByETC::~TkyxMeasurement_DelayByETC() { delete FInput; }

void TkyxMeasurement_DelayByETC::AfterConstruction() {
  // The inherited call must come first, because it creates the parameters whose signal is set
  // here. Init asserts that the signal is still gsChirp.
  inherited::AfterConstruction();
  // Every user gets a detector whose stimulus fits it, not only the ones
  // that set the signal themselves.
  ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
}

TkyxMediaStreamSink_Readouts* TkyxMeasurement_DelayByETC::InputGet() { return FInput; }

// Keeps the window between just over half and the whole of the power of two that holds the chirp
// period, so that rounding the window up gives the same transform size. A period of 960 samples at
// 48 samples per ms gives 1024 and limits of about 10.69 and 21.33 ms. Without a valid rate the
// inherited duration stands.
double TkyxMeasurement_DelayByETC::AcquisitionDuration__msGet(TkyxMediaStreamSource_RTAClient_Generator* AGenerator) {
  const double base = TkyxMeasurement_CustomDelay::AcquisitionDuration__msGet(AGenerator);
  const TkyxSampleRate* rate = SampleRateGet(AGenerator);
  if (!TkyxSampleRate::IsValid(rate)) return base;
  const int32_t period = RTAGeneratorPeriodDurationDefault__samplesGet(
      AGenerator, gsChirp, ParamsGet()->GeneratorGet()->FrequencyGet(), rate->Default(int32_t(0)));
  const auto size = static_cast<double>(kyxNextPow2(CheckedCast<uint32_t>(period)));
  const double perMs = rate->Value__per_ms();
  return std::clamp(base, (size / 2 + 1) / perMs, size / perMs);
}

void TkyxMeasurement_DelayByETC::ProcessorPropertiesSetup(TkyxMediaStreamRTAProperties* AProperties) {
  // Must run first: it sets the impulse timing, and the acquisition length read back from the
  // trigger below depends on it.
  TkyxMeasurement_CustomDelay::ProcessorPropertiesSetup(AProperties);
  AProperties->RMSTimeWeighting__msSet(0);
  AProperties->PeakAbsTimeWeighting__msSet(0);
  AProperties->DCTimeWeighting__msSet(0);
  TkyxMediaStreamSource_RTAClient_Generator* stimulus = StimulusGet();
  const double window__ms = AcquisitionDuration__msGet(stimulus);
  AProperties->IRW_TimeWindow__msSet(window__ms);
  const double acquisition__ms = AProperties->TriggerGet()->Acquision__msGet();
  const TkyxSampleRate* rate = SampleRateGet(stimulus);
  double centre__ms = 0;
  if (TkyxSampleRate::IsValid(rate)) {
    // Centres the window in the acquisition rounded up to a power of two. For an acquisition of 30
    // ms and a window of 20 ms at 48 samples per ms, 1440 samples become 2048 and the centred
    // start is 0.5 × (2048 - 960) / 48, about 11.33 ms.
    const int64_t size = kyxNextPow2(CheckedCast<uint32_t>(rate->SampleCountOf__ms(acquisition__ms)));
    centre__ms = 0.5 * static_cast<double>(size - rate->SampleCountOf__ms(window__ms)) / rate->Value__per_ms();
  }
  // The later of two starts wins: the one that lets the window end with the acquisition, or the
  // centred one. In the example above that is 11.33 ms rather than 10 ms.
  AProperties->IRW_Pretriggering__msSet(std::max(acquisition__ms - window__ms, centre__ms));
}

std::string TkyxMeasurement_DelayByETC::StatusDetailsGet() const {
  // Copied out of the packed records first.
  const double lo = FETCMin.Value, hi = FETCMax.Value;
  return Format("ByETC: %.3f (Min .. Max: %.3f .. %.3f); Corr: %d", {FDelayByETC__ms, lo, hi, FCorrection__samples});
}

// Prepares the reference for the current stimulus, rate and processor correction; after a change
// to one of them the stored correction no longer fits until Init runs again.
void TkyxMeasurement_DelayByETC::Init(TkyxMediaStreamSink_BufferClient_RTA* AProcessor,
                                      TkyxMediaStreamSource_RTAClient_Generator* AStimulus) {
  TkyxMeasurement_CustomDelay::Init(AProcessor, AStimulus);
  KYX_DELAYS_ETC_ASSERT(ParamsGet()->GeneratorGet()->SignalGet() == gsChirp);
  KYX_DELAYS_ETC_ASSERT(AProcessor != nullptr && AStimulus != nullptr);
  const TkyxSampleRate* rate = SampleRateGet(AStimulus);
  KYX_DELAYS_ETC_ASSERT(TkyxSampleRate::IsValid(rate));
  std::vector<double> signal = StimulusVectorGet(AStimulus)->ToArray();
  const int32_t period = RTAGeneratorPeriodDurationDefault__samplesGet(
      AStimulus, gsChirp, ParamsGet()->GeneratorGet()->FrequencyGet(), rate->Default(int32_t(0)));
  const int64_t size = kyxNextPow2(CheckedCast<uint32_t>(period));
  KYX_DELAYS_ETC_ASSERT(static_cast<int64_t>(signal.size()) <= size);
  // A stimulus rendered shorter than half the transform size is zero-padded to the full period, so
  // that its length still rounds up to that size: with a period of 960, 400 samples become 960.
  if (static_cast<int64_t>(signal.size()) < size / 2) signal.resize(static_cast<size_t>(period), 0.0);
  // A silent stimulus (volume 0) has nothing to scale back.
  const double volume = AStimulus->VolumeGet();
  // Takes the playback volume out of the samples, so the reference does not depend on the level
  // chosen; a volume of 0.5 gives a factor of about 2.83.
  if (volume > 0)
    for (double& v : signal) v *= std::numbers::sqrt2 / volume;
  const IRef<IkyxVectorOfDouble> stimulus = TkyxVectorOfDouble::CoCreate(signal);

  // Without the engine module's services the stimulus transform is the
  // rendered stimulus's own FFT and no correction is applied.
  const TkyxMeasurement_DelayByETC_EngineServices& services = DelayByETC_EngineServices();
  const TkyxMath::tComplex::tFunc transform = services.StimulusSpectrumGet != nullptr
                                                 ? services.StimulusSpectrumGet(AStimulus, stimulus, AProcessor)
                                                 : StimulusSpectrumFuncGet(AStimulus, stimulus, AProcessor);
  if (services.SpectrumCorrectionsApply != nullptr) {
    const auto* task = dynamic_cast<const TkyxMediaServerTask_Delays*>(AProcessor->GetParentComponent());
    // True only while this activity is the one that the parent task's acoustical parameters
    // currently choose; the electrical activity, or one used outside such a task, passes false.
    const bool microphone = task != nullptr && task->Measurement_AcousticalGet() == this;
    services.SpectrumCorrectionsApply(AProcessor, gsSineSweep, transform, microphone, microphone);
  }

  // The reference response: the stimulus through the processor's correction.
  const BufferClient_RTA::_tSpectrumData record = AProcessor->AcquisionSpectrumCorrectionsGet()->ItemGet(0);
  TkyxMath::tComplex::tFunc correction = TkyxMath::tComplex::tFunc::Empty();
  if (!record.IsEmpty()) {
    // A record without its own frequency axis gets one rebuilt from its bin count: 513 bins belong
    // to an FFT of 1024 points.
    const IRef<IkyxVectorOfDouble> frequencies =
        record.HasFrequencies()
            ? record.Frequencies
            : TkyxMath::FFTFrequencies(rate->Value__Hz(),
                                       CheckedCast<uint32_t>(2 * (record.Spectrum->DimentionGet() - 1)))
                  .Value();
    correction = TkyxMath::f(TkyxMath::v("etc.ref.rsp-f", frequencies).v,
                             TkyxMath::v("etc.ref.rsp-s", record.Spectrum).v);
  }
  FCorrection__samples = ReferenceCorrection__samplesGet(transform, correction);
}

// Leaves FCorrection__samples alone on purpose of order: the start of the activity calls Reset
// after Init, and clearing it here would lose the reference. The delay of -1 stands for no
// detection.
void TkyxMeasurement_DelayByETC::Reset() {
  TkyxMeasurement_CustomDelay::Reset();
  FDelayByETC__ms = -1;
  FETCMin = _tElement{0, 0};
  FETCMax = _tElement{0, 0};
}

bool TkyxMeasurement_DelayByETC::DelayDetect(TkyxMediaStreamSink_RTAClientDataSlotBinding* ABinding,
                                             TkyxDataSlotVectorOfDouble* ASlot, double& ADelay__ms) {
  KYX_DELAYS_ETC_ASSERT(ABinding != nullptr && ASlot != nullptr);
  TkyxMediaStreamSink_BufferClient_RTA* processor = ABinding->DataSourceGet();
  KYX_DELAYS_ETC_ASSERT(processor != nullptr);
  const int32_t n = ASlot->Dimention();
  // A view of the slot's buffer, not a copy. An empty slot gives an empty curve, which ends as a
  // miss.
  const std::span<const double> curve =
      n > 0 ? std::span<const double>(ASlot->Buffer->PDataGet(), static_cast<size_t>(n)) : std::span<const double>();
  const int32_t start = processor->IRW_Pretriggering__samplesGet();
  const int32_t onset = ETCOnsetFind(curve, start, FETCMin, FETCMax);
  ADelay__ms = 0;
  if (onset >= 0) {
    const TkyxSampleRate* rate = processor->SampleRateGet();
    const double perMs = rate != nullptr ? rate->Value__per_ms() : 0.0;
    const TkyxMediaStreamTrigger* trigger = processor->TriggerGet();
    const int64_t pretrigger = trigger != nullptr ? trigger->DurationPretrigger__samplesGet() : 0;
    if (perMs > 0)
      ADelay__ms = static_cast<double>(int64_t(onset) - pretrigger - start + FCorrection__samples) / perMs;
    FDelayByETC__ms = ADelay__ms;
  } else {
    FDelayByETC__ms = -1;
  }
  // An onset that falls before time 0 after the correction has a negative delay and counts as a
  // miss too.
  const bool detected = FDelayByETC__ms >= 0;
  // Must be called once per evaluated response, since it advances the response count and, on a
  // miss, makes the delay factor inactive.
  DetectionCount(!detected);
  return detected;
}

namespace {

// Skips a class already registered under its name, so a repeated call does no second registration.
void DelaysByETCInitialize() {
  for (const TClass c : {TkyxMediaStreamSink_Readouts_DelayByETC::StaticClass(), TkyxMeasurement_DelayByETC::StaticClass()})
    if (GetClass(c->Name()) != c) RegisterClass(c);
}

}  // namespace

// May be called repeatedly; only the first call adds the unit, and the classes are registered by
// the initializer handed over here.
void kyxMediaServerTask_Delays_ByETC_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("kyxMediaServerTask_Delays_ByETC"))
    units->UnitRegister("kyxMediaServerTask_Delays_ByETC", &DelaysByETCInitialize, nullptr, 2, false);
}

}  // namespace kyx
