/*
 * Builds the time axes, frequency axes and measurement settings that the channels of the analysis
 * buffer client share, and decides whether an existing set still fits newly requested settings. A
 * factory checks the sizes, evaluates the time axes and keeps a snapshot of the correction and
 * impedance records that bring their own axis. Frequency axes are made on first request, the one
 * without the 0 Hz bin from the full one, and then kept. The editable record sets ask their target
 * for a buffer reset on a change, while Match compares a request with the snapshot and the stored
 * settings.
 */
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_Reference.h"

#include <cmath>

#include "lib/Math/kyxMathUtils_Resample.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/MediaServer/kyxSlotCalc_Distortion.h"
#include "lib/MediaServer/kyxSlotCalc_Transforms.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx::BufferClient_RTA {

namespace {

// Nil and empty count as the same state, so the cached axis getters below rebuild an axis that is
// empty just as they build one that was never made.
bool IsNone(const IRef<IkyxVectorOfDouble>& AVector) { return !AVector || AVector->IsEmptyGet(); }
bool IsNone(const IRef<IkyxVectorOfComplex>& AVector) { return !AVector || AVector->IsEmptyGet(); }

// The stored axis of a record, nil for none, so that identities compare.
IRef<IkyxVectorOfDouble> FrequenciesOf(const _tSpectrumDataSet::tItems& AItems, int32_t AChannelIndex) {
  // A missing channel and a record without its own axis both give nil. Match relies on this to
  // treat the two as equal.
  const auto it = AItems.find(AChannelIndex);
  if (it == AItems.end() || IsNone(it->second.Frequencies)) return nullptr;
  return it->second.Frequencies;
}

// Every record of ASet with its own axis; none for an absent set.
_tSpectrumDataSet::tItems WithOwnAxis(const _tSpectrumDataSet* ASet) {
  // Records that use the common FFT axis are left out of the snapshot. Match still works without
  // them, because a record without an axis compares as nil, exactly like an absent channel.
  _tSpectrumDataSet::tItems result;
  if (ASet == nullptr) return result;
  for (const auto& [channel, record] : *ASet)
    if (record.HasFrequencies()) result.emplace(channel, record);
  return result;
}

IRef<IkyxVectorOfDouble> ValueOf(const IRef<IkyxExpression_VectorOfDouble>& AExpression) {
  return TkyxMath::tDouble::tVector(AExpression).Value();
}

IRef<IkyxVectorOfDouble> FrequencyAxis(uint32_t ASampleRate__Hz, uint32_t AFFTSize) {
  return TkyxMath::FFTFrequencies(ASampleRate__Hz, AFFTSize).Value();
}

// The full axis without its 0 Hz bin, sharing its storage.
IRef<IkyxVectorOfDouble> WithoutZero(const IRef<IkyxVectorOfDouble>& AFull) {
  // Starts at element 1 and is one shorter: an axis of 5 elements gives a view on elements 1 to 4.
  return TkyxVectorOfDouble::CoCreateWindow(AFull, 1, AFull->DimentionGet() - 1);
}

// The tolerance is absolute, not relative to the values. A NaN on either side gives false, since
// the comparison with 1e-12 fails.
bool NearlyEqual(double A, double B) { return std::fabs(A - B) <= 1e-12; }

}  // namespace

// --- _tSpectrumData -------------------------------------------------------------------

_tSpectrumData _tSpectrumData::Create(const IRef<IkyxVectorOfDouble>& AFrequencies,
                                      const IRef<IkyxVectorOfComplex>& ASpectrum) {
  // Nothing is checked here; a record of unequal lengths can exist until ItemSet tests it with
  // IsValid.
  _tSpectrumData result;
  result.Frequencies = AFrequencies;
  result.Spectrum = ASpectrum;
  return result;
}

void _tSpectrumData::Empty() {
  Frequencies = nullptr;
  Spectrum = nullptr;
}

// The spectrum alone decides: a record with an axis but no spectrum is empty, and ItemSet then
// removes the channel.
bool _tSpectrumData::IsEmpty() const { return IsNone(Spectrum); }

bool _tSpectrumData::HasFrequencies() const { return !IsNone(Frequencies); }

// With its own axis a record needs one frequency per spectrum value. Without one, the length must
// be a power of two plus one, the bin count of a real FFT including 0 Hz: 1025 passes because 1024
// is a power of two, 1024 fails because 1023 is not.
bool _tSpectrumData::IsValid() const {
  if (IsEmpty()) return false;
  const int32_t count = Spectrum->DimentionGet();
  if (HasFrequencies()) return Frequencies->DimentionGet() == count;
  return IsPowerOfTwo(int64_t(count) - 1);
}

// --- _tSpectrumDataSet ----------------------------------------------------------------

_tSpectrumDataSet::_tSpectrumDataSet() : FItems(std::make_unique<tItems>()) {}

_tSpectrumDataSet::~_tSpectrumDataSet() = default;

// An unknown channel gives an empty record instead of an error, so callers test IsEmpty or IsValid
// on the result.
_tSpectrumData _tSpectrumDataSet::ItemGet(int32_t AChannelIndex) const {
  const auto it = FItems->find(AChannelIndex);
  return it == FItems->end() ? _tSpectrumData{} : it->second;
}

// An empty value deletes the channel's record, and any other value must pass IsValid before it is
// stored. The reset request follows on both paths, even when there was no record to delete, and is
// skipped when no target is set.
void _tSpectrumDataSet::ItemSet(int32_t AChannelIndex, const _tSpectrumData& AValue) {
  if (AValue.IsEmpty()) {
    FItems->erase(AChannelIndex);
  } else {
    KYX_ASSERT(AValue.IsValid());
    (*FItems)[AChannelIndex] = AValue;
  }
  // A rebuild that kept the old channel buffers would keep the old data
  // whenever the axis object stayed the same (Match compares identities).
  if (FTarget != nullptr) FTarget->BuffersResetRequest(true);
}

// Compares axis objects, not their numbers: two vectors with equal contents are a mismatch, and a
// changed spectrum on the same axis object goes unnoticed. Nil items match whatever the set holds.
bool _tSpectrumDataSet::Match(const tItems* AItems) const {
  if (AItems == nullptr) return true;
  for (const auto& [channel, record] : *FItems)
    if (FrequenciesOf(*AItems, channel) != (record.HasFrequencies() ? record.Frequencies : nullptr)) return false;
  // The second pass finds channels known only to the other side. If AItems has an axis for channel
  // 2 and this set has no channel 2, the first loop passes and this one returns false.
  for (const auto& [channel, record] : *AItems)
    if (FrequenciesOf(*FItems, channel) != (record.HasFrequencies() ? record.Frequencies : nullptr)) return false;
  return true;
}

// An absent set equals a snapshot without records, which is what WithOwnAxis makes of an absent
// set.
bool _tSpectrumDataSet::Match(const _tSpectrumDataSet* ASet, const tItems* AItems) {
  if (ASet == nullptr) return AItems == nullptr || AItems->empty();
  return ASet->Match(AItems);
}

// --- _tReferenceBuffers ---------------------------------------------------------------

std::unique_ptr<_tReferenceBuffers> _tReferenceBuffers::Create(
    uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples, int32_t APretrigger__samples,
    const _tSpectrumDataSet* ASpectrumCorrections, double ATHD_MainFrequency__Hz,
    const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
    double AImpedance_R_sense__Ohm, const _tSpectrumDataSet* AImpedanceRefs, int32_t AIRW_TimeWindow__samples,
    int32_t AIRW_Pretriggering__samples, int32_t APeakAbsFSTimeWeighting__samples,
    int32_t APeakAbsTimeWeighting__samples) {
  KYX_ASSERT(ASampleRate__Hz != 0);
  KYX_ASSERT(AAcquision__samples >= 1);
  KYX_ASSERT(AScope__samples >= 1);
  // A pretrigger without a window is refused because the branch for windows below one sample
  // stores 0 as pretrigger; Match would then compare the requested value with that 0 and fail on
  // each call.
  KYX_ASSERT(AIRW_Pretriggering__samples == 0 || AIRW_TimeWindow__samples >= 1);
  // A negative IRW pretrigger would shorten the IRW axis below its window
  // (or below zero) while the inverse FFTs still cut W + Q samples.
  KYX_ASSERT(AIRW_Pretriggering__samples >= 0);

  std::unique_ptr<_tReferenceBuffers> result(new _tReferenceBuffers());
  const double fs = ASampleRate__Hz;
  result->FSampleRate__Hz = ASampleRate__Hz;
  result->FPretrigger__samples = APretrigger__samples;
  // The scope axis takes all samples but one as its pretrigger, whereas the acquisition axis takes
  // the caller's pretrigger.
  result->FTimeWindow_Scope = ValueOf(TimeAxisCreate(fs, AScope__samples, AScope__samples - 1));
  result->FTimeWindow_Acquision = ValueOf(TimeAxisCreate(fs, AAcquision__samples, APretrigger__samples));
  // The filtered records go into maps of this object, so later ItemSet calls on the caller's sets
  // do not alter them and Match can detect a changed axis.
  result->FSpectrumCorrections = WithOwnAxis(ASpectrumCorrections);
  result->FImpedanceRefs = WithOwnAxis(AImpedanceRefs);
  result->FTHD_MainFrequency__Hz = ATHD_MainFrequency__Hz;
  result->FTHD_MainFrequency__HzRange = ATHD_MainFrequency__HzRange;
  result->FImpedance_R_cal_input__Ohm = AImpedance_R_cal_input__Ohm;
  result->FImpedance_R_sense__Ohm = AImpedance_R_sense__Ohm;
  if (AIRW_TimeWindow__samples < 1) {
    result->FIRW_Pretriggering__samples = 0;
    result->FIRW_TimeWindow = TkyxVectorOfDouble::Empty();
  } else {
    result->FIRW_Pretriggering__samples = AIRW_Pretriggering__samples;
    // The axis covers window plus pretrigger: 1000 and 200 samples give 1200 elements. CheckedAdd
    // guards the 32-bit sum against overflow.
    result->FIRW_TimeWindow = ValueOf(
        TimeAxisCreate(fs, CheckedAdd(AIRW_TimeWindow__samples, AIRW_Pretriggering__samples), AIRW_Pretriggering__samples));
  }
  result->FPeakAbsFSTimeWeighting__samples = APeakAbsFSTimeWeighting__samples;
  result->FPeakAbsTimeWeighting__samples = APeakAbsTimeWeighting__samples;
  return result;
}

std::unique_ptr<_tReferenceBuffers> _tReferenceBuffers::Create2(
    uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples, int32_t APretrigger__samples,
    const _tSpectrumDataSet* ASpectrumCorrections, double ATHD_MainFrequency__Hz, double AImpedance_R_cal_input__Ohm,
    double AImpedance_R_sense__Ohm, const _tSpectrumDataSet* AImpedanceRefs, int32_t AIRW_TimeWindow__samples,
    int32_t AIRW_Pretriggering__samples, int32_t APeakAbsFSTimeWeighting__samples,
    int32_t APeakAbsTimeWeighting__samples) {
  // Passes a default-constructed search range; a later Match has to pass an equal range to
  // succeed.
  return Create(ASampleRate__Hz, AAcquision__samples, AScope__samples, APretrigger__samples, ASpectrumCorrections,
                ATHD_MainFrequency__Hz, TkyxRange<double>(), AImpedance_R_cal_input__Ohm, AImpedance_R_sense__Ohm,
                AImpedanceRefs, AIRW_TimeWindow__samples, AIRW_Pretriggering__samples,
                APeakAbsFSTimeWeighting__samples, APeakAbsTimeWeighting__samples);
}

_tReferenceBuffers::~_tReferenceBuffers() = default;

// The lengths are read back from the stored axes instead of separate fields. Resistances and the
// main frequency may differ by 1e-12, while the search range and all integer settings must be
// equal. The IRW length is compared as a sum, 1000 + 200 against 1200, in 64 bits so that a large
// requested window cannot overflow it.
bool _tReferenceBuffers::Match(uint32_t ASampleRate__Hz, int32_t AAcquision__samples, int32_t AScope__samples,
                               int32_t APretrigger__samples, const _tSpectrumDataSet* ASpectrumCorrections,
                               double ATHD_MainFrequency__Hz, const TkyxRange<double>& ATHD_MainFrequency__HzRange,
                               double AImpedance_R_cal_input__Ohm, double AImpedance_R_sense__Ohm,
                               const _tSpectrumDataSet* AImpedanceRefs, int32_t AIRW_TimeWindow__samples,
                               int32_t AIRW_Pretriggering__samples, int32_t APeakAbsFSTimeWeighting__samples,
                               int32_t APeakAbsTimeWeighting__samples) const {
  return ASampleRate__Hz == FSampleRate__Hz && AAcquision__samples == FTimeWindow_Acquision->DimentionGet() &&
         AScope__samples == FTimeWindow_Scope->DimentionGet() && APretrigger__samples == FPretrigger__samples &&
         NearlyEqual(ATHD_MainFrequency__Hz, FTHD_MainFrequency__Hz) &&
         ATHD_MainFrequency__HzRange == FTHD_MainFrequency__HzRange &&
         NearlyEqual(AImpedance_R_cal_input__Ohm, FImpedance_R_cal_input__Ohm) &&
         NearlyEqual(AImpedance_R_sense__Ohm, FImpedance_R_sense__Ohm) &&
         int64_t(AIRW_TimeWindow__samples) + FIRW_Pretriggering__samples == FIRW_TimeWindow->DimentionGet() &&
         AIRW_Pretriggering__samples == FIRW_Pretriggering__samples &&
         APeakAbsFSTimeWeighting__samples == FPeakAbsFSTimeWeighting__samples &&
         APeakAbsTimeWeighting__samples == FPeakAbsTimeWeighting__samples &&
         _tSpectrumDataSet::Match(ASpectrumCorrections, &FSpectrumCorrections) &&
         _tSpectrumDataSet::Match(AImpedanceRefs, &FImpedanceRefs);
}

// Made once from the sample rate and then shared by all callers. Like the axis getters below, this
// const method writes its cache without a lock, so calls must not run concurrently.
IRef<TkyxMath::tZUQ::iBMH> _tReferenceBuffers::ZUQ_BMHGet() const {
  if (!FZUQ_BMH) FZUQ_BMH = TkyxMath::tZUQ::BMH(FSampleRate__Hz);
  return FZUQ_BMH;
}

// The size comes from the FFT node's own FFTSizeOf, which keeps the axis in step with the bins
// that node produces. Replacing it with a separate calculation could shift frequencies against
// spectrum values.
IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_AcquisionFullGet() const {
  if (IsNone(FFrequencyWindow_AcquisionFull))
    FFrequencyWindow_AcquisionFull =
        FrequencyAxis(FSampleRate__Hz, TkyxSlotsCalc::_tFFT::FFTSizeOf(FTimeWindow_Acquision->DimentionGet(), 0));
  return FFrequencyWindow_AcquisionFull;
}

IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_AcquisionGet() const {
  if (IsNone(FFrequencyWindow_Acquision)) FFrequencyWindow_Acquision = WithoutZero(FrequencyWindow_AcquisionFullGet());
  return FFrequencyWindow_Acquision;
}

// No axis is cached here; each call takes the frequencies from the shared object of ZUQ_BMHGet,
// creating that object if needed.
IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_ZUQGet() const {
  return ZUQ_BMHGet()->FrequenciesGet().Value();
}

IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_ScopeFullGet() const {
  if (IsNone(FFrequencyWindow_ScopeFull))
    FFrequencyWindow_ScopeFull =
        FrequencyAxis(FSampleRate__Hz, TkyxSlotsCalc::_tFFT::FFTSizeOf(FTimeWindow_Scope->DimentionGet(), 0));
  return FFrequencyWindow_ScopeFull;
}

IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_ScopeGet() const {
  if (IsNone(FFrequencyWindow_Scope)) FFrequencyWindow_Scope = WithoutZero(FrequencyWindow_ScopeFullGet());
  return FFrequencyWindow_Scope;
}

// Uses the distortion node's size rule, not the one for the plain acquisition FFT, so this axis
// must not be exchanged with FrequencyWindow_AcquisionFullGet even though both start from the same
// acquisition length.
IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_AcquisionTHDFullGet() const {
  if (IsNone(FFrequencyWindow_AcquisionTHDFull)) {
    const int32_t size = TkyxSlotsCalc::_tTotalHarmonicDistortions::FFTSizeOf(FTimeWindow_Acquision->DimentionGet());
    FFrequencyWindow_AcquisionTHDFull = FrequencyAxis(FSampleRate__Hz, static_cast<uint32_t>(size));
  }
  return FFrequencyWindow_AcquisionTHDFull;
}

IRef<IkyxVectorOfDouble> _tReferenceBuffers::FrequencyWindow_AcquisionTHDGet() const {
  if (IsNone(FFrequencyWindow_AcquisionTHD))
    FFrequencyWindow_AcquisionTHD = WithoutZero(FrequencyWindow_AcquisionTHDFullGet());
  return FFrequencyWindow_AcquisionTHD;
}

// Gives an empty vector, not nil, when the channel has no correction or its correction has no axis
// of its own.
IRef<IkyxVectorOfDouble> _tReferenceBuffers::_FrequencyWindow_AcquisionCorrectedGet(int32_t AChannelIndex) const {
  const IRef<IkyxVectorOfDouble> result = FrequenciesOf(FSpectrumCorrections, AChannelIndex);
  return result ? result : TkyxVectorOfDouble::Empty();
}

// Sums this object and its nine axis fields. Axes not requested yet are still nil at this point,
// and calling this does not create them.
int64_t _tReferenceBuffers::MemSizeCalculate() const {
  return int64_t(sizeof(*this)) + TkyxMath::MemSizeOf(FFrequencyWindow_AcquisionFull) +
         TkyxMath::MemSizeOf(FFrequencyWindow_Acquision) + TkyxMath::MemSizeOf(FFrequencyWindow_Scope) +
         TkyxMath::MemSizeOf(FFrequencyWindow_ScopeFull) + TkyxMath::MemSizeOf(FTimeWindow_Acquision) +
         TkyxMath::MemSizeOf(FTimeWindow_Scope) + TkyxMath::MemSizeOf(FFrequencyWindow_AcquisionTHD) +
         TkyxMath::MemSizeOf(FFrequencyWindow_AcquisionTHDFull) + TkyxMath::MemSizeOf(FIRW_TimeWindow);
}

}  // namespace kyx::BufferClient_RTA
