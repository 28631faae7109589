#include "lib/MediaServer/kyxSlotCalc_Distortion.h"

#include <algorithm>
#include <cmath>

#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx::TkyxSlotsCalc {

namespace {

using TTHD = _tTotalHarmonicDistortions;

// Whole-number results of floor and ceil; values beyond 64 bits (or NaN)
// raise EInvalidOp as Round does.
int64_t DistortionFloor(double AValue) { return Round(std::floor(AValue)); }
int64_t DistortionCeil(double AValue) { return Round(std::ceil(AValue)); }

// The first maximum of AMagnitudeSqr[AFrom..ATo] (ATo >= AFrom): its index.
intptr_t DistortionMaxIndex(const double* AMagnitudeSqr, intptr_t AFrom, intptr_t ATo, double& AMax) {
  uint64_t index = 0;
  TkyxExpression_Max_Double::Calculate_Buffer2U(AMagnitudeSqr + AFrom, AMax, index,
                                                static_cast<uint64_t>(ATo - AFrom + 1));
  return AFrom + static_cast<intptr_t>(index);
}

void DistortionZero(double* AValues, intptr_t ACount) { std::fill(AValues, AValues + ACount, 0.0); }

// Each variant's record: the operations it declares itself, the nearest
// ancestor's for the others.
template <class TVariant>
constexpr TTHD::_tCalculationClassRec DistortionClassRec(const char* AClassName) {
  return {&TVariant::Execute, &TVariant::HarmonicCountGet, &TVariant::HarmonicsLoad, &TVariant::MainHarmonicGet,
          AClassName};
}

constinit const TTHD::_tCalculationClassRec CDistortion_Base =
    DistortionClassRec<TTHD::_tCalculationBase>("_tCalculationBase");
constinit const TTHD::_tCalculationClassRec CDistortion_ZUQ =
    DistortionClassRec<TTHD::_tCalculation_ZUQ>("_tCalculation_ZUQ");
constinit const TTHD::_tCalculationClassRec CDistortion_ZUQ2 =
    DistortionClassRec<TTHD::_tCalculation_ZUQ2>("_tCalculation_ZUQ2");
constinit const TTHD::_tCalculationClassRec CDistortion_AutoDetect =
    DistortionClassRec<TTHD::_tCalculation_AutoDetect>("_tCalculation_AutoDetect");
constinit const TTHD::_tCalculationClassRec CDistortion_Standard =
    DistortionClassRec<TTHD::_tCalculation_Standard>("_tCalculation_Standard");
constinit const TTHD::_tCalculationClassRec CDistortion_Standard2 =
    DistortionClassRec<TTHD::_tCalculation_Standard2>("_tCalculation_Standard2");

}  // namespace

// --- The node ---------------------------------------------------------------------------------

namespace {

// The input slot of the node, once the arguments passed their checks (before
// the base takes the input).
TkyxDataSlotVectorOfDouble* DistortionInputOf(_tOutputBase_D* AMagnitudeSqr, double AGeneratorFrequencyIndex,
                                              const TkyxRange<double>& ARange) {
  KYX_ASSERT(AMagnitudeSqr != nullptr);
  KYX_ASSERT(ARange.IsEmpty() || ARange.Contains(AGeneratorFrequencyIndex));
  return AMagnitudeSqr->Output();
}

}  // namespace

_tTotalHarmonicDistortions::_tTotalHarmonicDistortions(_tOutputBase_D* AMagnitudeSqr, bool /*ARemoveNoise*/,
                                                       double AGeneratorFrequencyIndex,
                                                       const TkyxRange<double>& AGeneratorFrequencyIndexRange,
                                                       _tCalculation ACalculation)
    : inherited(DistortionInputOf(AMagnitudeSqr, AGeneratorFrequencyIndex, AGeneratorFrequencyIndexRange),
                AMagnitudeSqr->Output()->Dimention(), AMagnitudeSqr),
      FCalculation(ACalculation),
      FParam_GeneratorFrequencyIndex(AGeneratorFrequencyIndex),
      FParam_GeneratorFrequencyIndexRange(AGeneratorFrequencyIndexRange) {
  KYX_ASSERT(ACalculation != nullptr);
  const int32_t size = FOutput->Dimention();
  try {
    FCountValidD = Create<_tReadout>(1, this);
    Seize(FCountValidD);
    FFrequencies = Create<_tReadout>(size, this);
    Seize(FFrequencies);
    FMagnitudes = Create<_tReadout>(size, this);
    Seize(FMagnitudes);
  } catch (...) {
    ReadoutsRelease();
    throw;
  }
}

_tTotalHarmonicDistortions::~_tTotalHarmonicDistortions() { ReadoutsRelease(); }

void _tTotalHarmonicDistortions::ReadoutsRelease() {
  Release(FMagnitudes);
  Release(FFrequencies);
  Release(FCountValidD);
}

bool _tTotalHarmonicDistortions::ReadoutsActiveCheck() {
  return TkyxDataSlotBase::ActiveCheck({FCountValidD->Output(), FFrequencies->Output(), FMagnitudes->Output()});
}

void _tTotalHarmonicDistortions::Calculate() {
  TkyxDataSlotVectorOfDouble* input = FInput;
  const int32_t size = input->Dimention();
  intptr_t count = 0;
  FCalculation->Execute(FCalculation, input->Buffer->PDataGet(), FOutput->Buffer->PDataGet(),
                        FFrequencies->Output()->Buffer->PDataGet(), FMagnitudes->Output()->Buffer->PDataGet(), size,
                        FParam_GeneratorFrequencyIndex, FParam_GeneratorFrequencyIndexRange, count);
  FCountValidD->Output()->Buffer->PDataGet()[0] = static_cast<double>(count);
  const int64_t stamp = input->TSUpdated();
  FFrequencies->Output()->Updated(stamp);
  FMagnitudes->Output()->Updated(stamp);
  FCountValidD->Output()->Updated(stamp);
}

int64_t _tTotalHarmonicDistortions::DataMemSizeCalculate() {
  return inherited::DataMemSizeCalculate() + _tBase::MemSizeCalculate(FCountValidD) +
         _tBase::MemSizeCalculate(FFrequencies) + _tBase::MemSizeCalculate(FMagnitudes);
}

// --- Class operations of the node -------------------------------------------------------------

int32_t _tTotalHarmonicDistortions::FFTSizeOf(int32_t ASignalLength) {
  if (ASignalLength < 0) return 0;
  int64_t n = kyxNextPow2(uint32_t(ASignalLength));
  // At most a third of the FFT is zero padding; otherwise the FFT takes
  // the signal's first samples only.
  if (0.75 * static_cast<double>(n) > ASignalLength) n /= 2;
  return CheckedCast<int32_t>(n);
}

double _tTotalHarmonicDistortions::AcquisitionDuration__msGet(const TkyxSampleRate& ASampleRate,
                                                               double AGeneratorPeriod__ms, int32_t APeriodCountMin,
                                                               double ADurationMin__ms) {
  KYX_ASSERT(ASampleRate.IsValid() == (ASampleRate.Value__per_ms() > 0));
  const double period = AGeneratorPeriod__ms;
  const double periods = std::max(std::ceil(ADurationMin__ms / period), static_cast<double>(APeriodCountMin));
  const double duration = period * periods;
  const int64_t fftSize = FFTSizeOf(CheckedCast<int32_t>(ASampleRate.SampleCountOf__ms(duration)));
  double result = period * std::ceil(ASampleRate.Duration__msOf(fftSize) / period);
  if (duration > result) {
    // The FFT of the duration's samples was halved below the duration: take
    // the next one, and a duration whose samples do give that size.
    result = period * std::ceil(ASampleRate.Duration__msOf(2 * fftSize) / period);
    KYX_ASSERT(FFTSizeOf(CheckedCast<int32_t>(ASampleRate.SampleCountOf__ms(result))) == 2 * fftSize);
  }
  return result;
}

// --- _tCalculationBase ------------------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculationBase::ClassRef() { return &CDistortion_Base; }

void _tTotalHarmonicDistortions::_tCalculationBase::Execute(_tCalculation AClass, const double* AMagnitudeSqr,
                                                            double* ADistortions, double* AFrequencies,
                                                            double* AMagnitudes, intptr_t ADimention,
                                                            double AMainHarmonic,
                                                            const TkyxRange<double>& AMainHarmonicRange,
                                                            intptr_t& ACountValid) {
  KYX_ASSERT(AClass != nullptr);
  const double main =
      AClass->MainHarmonicGet(AClass, AMagnitudeSqr, ADimention, AMainHarmonic, AMainHarmonicRange, ACountValid);
  if (ACountValid < 0) ACountValid = AClass->HarmonicCountGet(AClass, main, ADimention);
  // A count taken from a neighbouring bin (the peak below a multitone
  // fundamental, or the bin below a fractional one) may reach one harmonic
  // past the last bin, and a generator index below 0 (a range given below
  // 0 Hz) puts harmonics before the first; no harmonic is read outside the
  // spectrum. The positions move monotonically with k, so trimming the last
  // one trims them all.
  while (ACountValid > 0) {
    const int64_t last = Round(static_cast<double>(ACountValid) * main);
    if (last >= 0 && last <= ADimention - 1) break;
    --ACountValid;
  }
  AClass->HarmonicsLoad(AClass, AMagnitudeSqr, ADimention, main, ACountValid, AFrequencies, AMagnitudes);
  if (ACountValid <= 0) return;
  const int32_t count = CheckedCast<int32_t>(ACountValid);
  TkyxExpression_THD_VectorOfDouble::Calculate_Buffer_ByHarmonicsAmpSqr(AMagnitudes, count, ADistortions, 0.0);
  TkyxExpression_Pow_VectorOfDouble::Calculate_Buffer(AMagnitudes, AMagnitudes, 0.5, count);
}

intptr_t _tTotalHarmonicDistortions::_tCalculationBase::HarmonicCountGet(_tCalculation /*AClass*/,
                                                                         double AMainFrequencyIndex,
                                                                         intptr_t ASpectrumSize) {
  return HarmonicCountGetAll(AMainFrequencyIndex, ASpectrumSize);
}

void _tTotalHarmonicDistortions::_tCalculationBase::HarmonicsLoad(_tCalculation /*AClass*/,
                                                                  const double* /*AMagnitudeSqr*/,
                                                                  intptr_t /*ADimention*/, double /*AMainHarmonic*/,
                                                                  intptr_t /*ACountValid*/, double* /*AFrequencies*/,
                                                                  double* /*AMagnitudes*/) {
  throw EAbstractError("Abstract Error");
}

double _tTotalHarmonicDistortions::_tCalculationBase::MainHarmonicGet(_tCalculation /*AClass*/,
                                                                      const double* /*AMagnitudeSqr*/,
                                                                      intptr_t /*ADimention*/,
                                                                      double /*AGeneratorHarmonic*/,
                                                                      const TkyxRange<double>& /*ARange*/,
                                                                      intptr_t& /*AHarmonicCountValid*/) {
  throw EAbstractError("Abstract Error");
}

intptr_t _tTotalHarmonicDistortions::_tCalculationBase::HarmonicCountGetAll(double AMainFrequencyIndex,
                                                                            intptr_t ASpectrumSize) {
  const intptr_t last = ASpectrumSize - 1;
  KYX_ASSERT(IsPowerOfTwo(last));
  const double f = AMainFrequencyIndex;
  intptr_t count = f > 1 ? static_cast<intptr_t>(DistortionFloor(static_cast<double>(last) / f)) : last;
  // One more harmonic when its position still rounds onto the last bin; one
  // that rounds onto bin S would be read past the spectrum's end.
  if (Round(static_cast<double>(count + 1) * f) <= last) ++count;
  return count;
}

// --- _tCalculation_ZUQ ------------------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculation_ZUQ::ClassRef() { return &CDistortion_ZUQ; }

intptr_t _tTotalHarmonicDistortions::_tCalculation_ZUQ::HarmonicCountGet(_tCalculation AClass,
                                                                         double AMainFrequencyIndex,
                                                                         intptr_t ASpectrumSize) {
  return std::min(_tCalculationBase::HarmonicCountGet(AClass, AMainFrequencyIndex, ASpectrumSize),
                  HarmonicCountMax);
}

void _tTotalHarmonicDistortions::_tCalculation_ZUQ::HarmonicsLoad(_tCalculation /*AClass*/,
                                                                  const double* AMagnitudeSqr, intptr_t ADimention,
                                                                  double AMainHarmonic, intptr_t ACountValid,
                                                                  double* AFrequencies, double* AMagnitudes) {
  if (ACountValid <= 0) return;
  KYX_ASSERT(ACountValid <= HarmonicCountMax);
  const uint32_t bin = CheckedCast<uint32_t>(Round(AMainHarmonic));
  uint32_t found[HarmonicCountMax];
  TkyxExpression_FindHarmonics_VectorOfCardinal::Calculate_Buffer2(
      AMagnitudeSqr, CheckedCast<uint32_t>(ADimention), bin, bin, found, static_cast<uint32_t>(ACountValid),
      0.1 * AMainHarmonic, kyxduFixed);
  for (intptr_t k = 0; k < ACountValid; ++k) {
    AFrequencies[k] = found[k];
    AMagnitudes[k] = AMagnitudeSqr[found[k]];
  }
}

intptr_t _tTotalHarmonicDistortions::_tCalculation_ZUQ::PeakFind(_tCalculation AClass, const double* AMagnitudeSqr,
                                                                 intptr_t ADimention, double AGeneratorHarmonic,
                                                                 intptr_t& AHarmonicCountValid) {
  const double g = AGeneratorHarmonic;
  const intptr_t last = ADimention - 1;
  intptr_t lo = 0;
  intptr_t hi = last;
  if (g > 0) {
    const double d = static_cast<double>(Round(0.1 * g));
    lo = std::max<intptr_t>(Round(g - d), 0);
    hi = std::min<intptr_t>(Round(g + d), last);
  }
  intptr_t peak = lo;
  if (lo < hi) {
    double max = 0;
    double min = 0;
    uint64_t indexMax = 0;
    uint64_t indexMin = 0;
    TkyxExpression_Max_Double::Calculate_Buffer_MaxMinU(AMagnitudeSqr + lo, max, indexMax, min, indexMin,
                                                        static_cast<uint64_t>(hi - lo + 1));
    // A flat run has no peak: the generator's own bin.
    peak = indexMax == indexMin ? static_cast<intptr_t>(Round(g)) : lo + static_cast<intptr_t>(indexMax);
  }
  AHarmonicCountValid = std::min(AClass->HarmonicCountGet(AClass, static_cast<double>(peak), ADimention),
                                 HarmonicCountMax);
  return peak;
}

double _tTotalHarmonicDistortions::_tCalculation_ZUQ::MainHarmonicGet(_tCalculation AClass,
                                                                      const double* AMagnitudeSqr,
                                                                      intptr_t ADimention, double AGeneratorHarmonic,
                                                                      const TkyxRange<double>& /*ARange*/,
                                                                      intptr_t& AHarmonicCountValid) {
  // One bin above the peak: the multitone signals' fundamental is taken
  // there, and so it never lies at 0 Hz.
  return static_cast<double>(PeakFind(AClass, AMagnitudeSqr, ADimention, AGeneratorHarmonic, AHarmonicCountValid) +
                             1);
}

// --- _tCalculation_ZUQ2 -----------------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculation_ZUQ2::ClassRef() { return &CDistortion_ZUQ2; }

void _tTotalHarmonicDistortions::_tCalculation_ZUQ2::Execute(_tCalculation AClass, const double* AMagnitudeSqr,
                                                             double* ADistortions, double* AFrequencies,
                                                             double* AMagnitudes, intptr_t ADimention,
                                                             double AMainHarmonic,
                                                             const TkyxRange<double>& AMainHarmonicRange,
                                                             intptr_t& ACountValid) {
  _tCalculationBase::Execute(AClass, AMagnitudeSqr, ADistortions, AFrequencies, AMagnitudes, ADimention,
                             AMainHarmonic, AMainHarmonicRange, ACountValid);
  if (ACountValid > 0) return;
  // No fundamental (a peak at 0 Hz, as silence gives): nothing older may
  // stay on show.
  DistortionZero(ADistortions, ADimention);
  DistortionZero(AFrequencies, ADimention);
  DistortionZero(AMagnitudes, ADimention);
}

double _tTotalHarmonicDistortions::_tCalculation_ZUQ2::MainHarmonicGet(_tCalculation AClass,
                                                                       const double* AMagnitudeSqr,
                                                                       intptr_t ADimention, double AGeneratorHarmonic,
                                                                       const TkyxRange<double>& /*ARange*/,
                                                                       intptr_t& AHarmonicCountValid) {
  const intptr_t peak = PeakFind(AClass, AMagnitudeSqr, ADimention, AGeneratorHarmonic, AHarmonicCountValid);
  // Multiples of bin 0 are bin 0 again: there is no harmonic series.
  if (peak == 0) AHarmonicCountValid = 0;
  return static_cast<double>(peak);
}

// --- _tCalculation_AutoDetect -----------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculation_AutoDetect::ClassRef() {
  return &CDistortion_AutoDetect;
}

void _tTotalHarmonicDistortions::_tCalculation_AutoDetect::Execute(
    _tCalculation AClass, const double* /*AMagnitudeSqr*/, double* /*ADistortions*/, double* /*AFrequencies*/,
    double* /*AMagnitudes*/, intptr_t /*ADimention*/, double /*AMainHarmonic*/,
    const TkyxRange<double>& /*AMainHarmonicRange*/, intptr_t& /*ACountValid*/) {
  // The class form of the message: "<class>.Execute not implemented".
  const char* name = AClass != nullptr ? AClass->ClassName : CDistortion_AutoDetect.ClassName;
  throw EkyxNotImplemented(std::string(name) + ".Execute not implemented");
}

// --- _tCalculation_Standard -------------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculation_Standard::ClassRef() { return &CDistortion_Standard; }

void _tTotalHarmonicDistortions::_tCalculation_Standard::HarmonicsLoad(_tCalculation /*AClass*/,
                                                                       const double* AMagnitudeSqr,
                                                                       intptr_t /*ADimention*/, double AMainHarmonic,
                                                                       intptr_t ACountValid, double* AFrequencies,
                                                                       double* AMagnitudes) {
  for (intptr_t k = 1; k <= ACountValid; ++k) {
    const double position = static_cast<double>(k) * AMainHarmonic;
    AFrequencies[k - 1] = position;
    AMagnitudes[k - 1] = AMagnitudeSqr[Round(position)];
  }
}

double _tTotalHarmonicDistortions::_tCalculation_Standard::MainHarmonicGet(_tCalculation AClass,
                                                                           const double* AMagnitudeSqr,
                                                                           intptr_t ADimention,
                                                                           double AGeneratorHarmonic,
                                                                           const TkyxRange<double>& ARange,
                                                                           intptr_t& AHarmonicCountValid) {
  const double g = AGeneratorHarmonic;
  const intptr_t last = ADimention - 1;
  const bool noRange = ARange.IsEmpty();
  intptr_t lo = 0;
  intptr_t hi = last;
  if (noRange) {
    AHarmonicCountValid = -1;
  } else {
    KYX_ASSERT(ARange.Contains(g));
    lo = DistortionCeil(std::max(ARange.Bound(rbkMin), 0.5));
    hi = std::min<intptr_t>(DistortionFloor(ARange.Bound(rbkMax)), last);
    AHarmonicCountValid = AClass->HarmonicCountGet(AClass, static_cast<double>(hi), ADimention);
    if (AHarmonicCountValid < 2) {
      // Search no further than half the spectrum, where a second harmonic
      // still fits, unless the generator lies above; never past the end.
      hi = std::min<intptr_t>(std::max<intptr_t>(DistortionCeil(g), last / 2), last);
      AHarmonicCountValid = AClass->HarmonicCountGet(AClass, static_cast<double>(hi), ADimention);
    }
  }
  if (hi - lo > 0 && !(noRange && g > 1)) {
    double max = 0;
    return static_cast<double>(DistortionMaxIndex(AMagnitudeSqr, lo, hi, max));
  }
  return g;
}

// --- _tCalculation_Standard2 ------------------------------------------------------------------

TTHD::_tCalculation _tTotalHarmonicDistortions::_tCalculation_Standard2::ClassRef() {
  return &CDistortion_Standard2;
}

void _tTotalHarmonicDistortions::_tCalculation_Standard2::HarmonicsLoad(_tCalculation AClass,
                                                                        const double* AMagnitudeSqr,
                                                                        intptr_t ADimention, double AMainHarmonic,
                                                                        intptr_t ACountValid, double* AFrequencies,
                                                                        double* AMagnitudes) {
  _tCalculation_Standard::HarmonicsLoad(AClass, AMagnitudeSqr, ADimention, AMainHarmonic, ACountValid, AFrequencies,
                                        AMagnitudes);
  for (intptr_t k = 2; k <= ACountValid; ++k) {
    // When the fundamental is known to half a bin, harmonic k lies between
    // k (F - 0.5) and k (F + 0.5): every bin from the floor of the one to the
    // floor of the other is searched, as far as it lies inside the spectrum
    // (a fundamental below half a bin would start it below bin 0). k bins
    // from the lower end alone would miss the nearest bin whenever the
    // harmonic lies in the upper half of its window.
    const double harmonic = static_cast<double>(k);
    const intptr_t from = std::max<intptr_t>(DistortionFloor((AMainHarmonic - 0.5) * harmonic), 0);
    const intptr_t to = std::min<intptr_t>(DistortionFloor((AMainHarmonic + 0.5) * harmonic), ADimention - 1);
    if (to < from) continue;
    double max = 0;
    const intptr_t position = DistortionMaxIndex(AMagnitudeSqr, from, to, max);
    if (position != Round(AFrequencies[k - 1])) {
      AFrequencies[k - 1] = static_cast<double>(position);
      AMagnitudes[k - 1] = max;
    }
  }
}

}  // namespace kyx::TkyxSlotsCalc
