#pragma once
// The harmonic-distortion node: from the squared-magnitude half spectrum of an
// acquisition (S = N/2 + 1 bins) it finds the fundamental, the positions and
// amplitudes of its harmonics, the ratio of each harmonic to the fundamental
// and the total harmonic distortion. How the fundamental and the harmonics are
// located is a calculation variant, chosen per node by its class record:
//
//   using TTHD = TkyxSlotsCalc::_tTotalHarmonicDistortions;
//   auto* thd = Create<TTHD>(magnitudeSqr, false, 1000.0 / step, TkyxRange<double>{},
//                            TTHD::_tCalculation_Standard2::ClassRef());   // holds magnitudeSqr
//   TkyxSlotsCalc::Seize(thd);
//   // link thd->Output() (ratios, [0] the total) or the outputs of
//   // CountValidD(), Frequencies(), Magnitudes(); then after every update of
//   // the spectrum: thd->OutdatedCheckProcess();
//
// The class operations FFTSizeOf and AcquisitionDuration__msGet size the
// acquisitions and FFTs of the distortion tools; they are pure and may be
// called from any thread. Everything else belongs to the user-interface thread.

#include <cstdint>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxSlotCalc.h"

namespace kyx::TkyxSlotsCalc {

class _tTotalHarmonicDistortions : public _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  using inherited = _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble>;
  using _tReadout = _tReadoutT<TkyxDataSlotVectorOfDouble>;

  // The calculation variants. None is instantiated: each hands out its class
  // record through ClassRef(), and `_tCalculation` (a pointer to a record,
  // comparable and hashable) is what a node and its owners keep.
  struct _tCalculationClassRec;
  using _tCalculation = const _tCalculationClassRec*;
  class _tCalculationBase;
  class _tCalculation_ZUQ;
  class _tCalculation_ZUQ2;
  class _tCalculation_AutoDetect;
  class _tCalculation_Standard;
  class _tCalculation_Standard2;

  // AMagnitudeSqr: the node of squared magnitudes (S bins, S − 1 a power of
  // two), which becomes the dependency; ARemoveNoise has no effect.
  // AGeneratorFrequencyIndexRange is either empty (no range) or contains
  // AGeneratorFrequencyIndex, and AMagnitudeSqr and ACalculation are given
  // (assertions). The variant's calculation (and its failures, such as the
  // automatic variant's EkyxNotImplemented) runs at the outdated check.
  _tTotalHarmonicDistortions(_tOutputBase_D* AMagnitudeSqr, bool ARemoveNoise,
                             double AGeneratorFrequencyIndex, const TkyxRange<double>& AGeneratorFrequencyIndexRange,
                             _tCalculation ACalculation);
  // Releases the readouts, then (the base) the dependency.
  ~_tTotalHarmonicDistortions() override;

  // The FFT size for a signal of ASignalLength samples: the smallest power of
  // two of at least 2 that is not below the length, halved when the length
  // is below three quarters of it (0 → 1, 700 → 512, 768 → 1024, 1536 →
  // 2048); 0 for a negative length.
  static int32_t FFTSizeOf(int32_t ASignalLength);
  // The acquisition duration for a generator of period AGeneratorPeriod__ms:
  // a whole number of periods, at least APeriodCountMin periods and
  // ADurationMin__ms long, that covers the FFT the distortion chain takes
  // for it (48 kHz, 1 ms, 10 periods, 100 ms → 171 ms).
  static double AcquisitionDuration__msGet(const TkyxSampleRate& ASampleRate, double AGeneratorPeriod__ms,
                                           int32_t APeriodCountMin, double ADurationMin__ms);

  _tCalculation CalculationGet() const { return FCalculation; }
  double GeneratorFrequencyIndexGet() const { return FParam_GeneratorFrequencyIndex; }
  const TkyxRange<double>& GeneratorFrequencyIndexRangeGet() const { return FParam_GeneratorFrequencyIndexRange; }
  // The readouts, written and stamped by each calculation: the valid
  // harmonic count (one element, the fundamental included), the harmonics'
  // fractional bin indices (fundamental first) and their amplitudes (S
  // elements each; those from the count on keep older values).
  _tReadout* CountValidD() const { return FCountValidD; }
  _tReadout* Frequencies() const { return FFrequencies; }
  _tReadout* Magnitudes() const { return FMagnitudes; }

protected:
  bool ReadoutsActiveCheck() override;
  void Calculate() override;
  int64_t DataMemSizeCalculate() override;

private:
  void ReadoutsRelease();

  _tCalculation FCalculation;
  _tReadout* FCountValidD = nullptr;
  _tReadout* FFrequencies = nullptr;
  _tReadout* FMagnitudes = nullptr;
  double FParam_GeneratorFrequencyIndex;
  TkyxRange<double> FParam_GeneratorFrequencyIndexRange;
};

// The overridable class operations of a calculation variant, in slot order.
// Each takes the record it was called through (the variant's "self"), so
// that the shared logic dispatches to the variant's own operations. Arrays
// hold at least ADimention doubles; counts are native integers.
struct _tTotalHarmonicDistortions::_tCalculationClassRec {
  // Fills ADistortions (element 0 the total, element i the ratio of
  // harmonic i + 1), AFrequencies and AMagnitudes for the ACountValid
  // harmonics found.
  void (*Execute)(_tCalculation AClass, const double* AMagnitudeSqr, double* ADistortions, double* AFrequencies,
                  double* AMagnitudes, intptr_t ADimention, double AMainHarmonic,
                  const TkyxRange<double>& AMainHarmonicRange, intptr_t& ACountValid);
  intptr_t (*HarmonicCountGet)(_tCalculation AClass, double AMainFrequencyIndex, intptr_t ASpectrumSize);
  // Positions and squared magnitudes of ACountValid harmonics of AMainHarmonic.
  void (*HarmonicsLoad)(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention, double AMainHarmonic,
                        intptr_t ACountValid, double* AFrequencies, double* AMagnitudes);
  // The fundamental's fractional bin index; sets AHarmonicCountValid (−1:
  // left to Execute).
  double (*MainHarmonicGet)(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                            double AGeneratorHarmonic, const TkyxRange<double>& ARange,
                            intptr_t& AHarmonicCountValid);
  // The variant's name, for messages.
  const char* ClassName;
};

// The shared logic: Execute and the harmonic count; HarmonicsLoad and
// MainHarmonicGet are abstract (EAbstractError).
class _tTotalHarmonicDistortions::_tCalculationBase {
public:
  _tCalculationBase() = delete;
  static _tCalculation ClassRef();

  // MainHarmonicGet, HarmonicCountGet when it left the count open,
  // HarmonicsLoad, then the ratios (none for a fundamental without power)
  // and the amplitudes. Harmonics whose position would round beyond the
  // last bin are not counted.
  static void Execute(_tCalculation AClass, const double* AMagnitudeSqr, double* ADistortions, double* AFrequencies,
                      double* AMagnitudes, intptr_t ADimention, double AMainHarmonic,
                      const TkyxRange<double>& AMainHarmonicRange, intptr_t& ACountValid);
  static intptr_t HarmonicCountGet(_tCalculation AClass, double AMainFrequencyIndex, intptr_t ASpectrumSize);
  static void HarmonicsLoad(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                            double AMainHarmonic, intptr_t ACountValid, double* AFrequencies, double* AMagnitudes);
  static double MainHarmonicGet(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                                double AGeneratorHarmonic, const TkyxRange<double>& ARange,
                                intptr_t& AHarmonicCountValid);

  // The number of harmonics of a fundamental at bin AMainFrequencyIndex that
  // fit a spectrum of ASpectrumSize bins (ASpectrumSize − 1 a positive power
  // of two, assertion): every multiple up to the last bin, and one more whose
  // position still rounds onto the last bin (S 513: 100 → 5, 85.4 → 6,
  // 85.45 → 5, 1 → 512, 0.5 → 513).
  static intptr_t HarmonicCountGetAll(double AMainFrequencyIndex, intptr_t ASpectrumSize);
};

// Multitone and product signals: the fundamental is the strongest bin within
// ±10 % of the generator index, reported one bin above the peak; harmonics
// are the strongest bins within ±10 % of the fundamental around its
// multiples; at most 8 of them.
class _tTotalHarmonicDistortions::_tCalculation_ZUQ : public _tCalculationBase {
public:
  static constexpr intptr_t HarmonicCountMax = 8;
  static _tCalculation ClassRef();

  static intptr_t HarmonicCountGet(_tCalculation AClass, double AMainFrequencyIndex, intptr_t ASpectrumSize);
  static void HarmonicsLoad(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                            double AMainHarmonic, intptr_t ACountValid, double* AFrequencies, double* AMagnitudes);
  static double MainHarmonicGet(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                                double AGeneratorHarmonic, const TkyxRange<double>& ARange,
                                intptr_t& AHarmonicCountValid);

protected:
  // The peak bin of the search (before the multitone variant's offset).
  static intptr_t PeakFind(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                           double AGeneratorHarmonic, intptr_t& AHarmonicCountValid);
};

// As the multitone variant, with the fundamental at the peak itself. A peak at
// 0 Hz has no harmonic series: no harmonic is valid and every output is 0.
class _tTotalHarmonicDistortions::_tCalculation_ZUQ2 : public _tCalculation_ZUQ {
public:
  static _tCalculation ClassRef();

  static void Execute(_tCalculation AClass, const double* AMagnitudeSqr, double* ADistortions, double* AFrequencies,
                      double* AMagnitudes, intptr_t ADimention, double AMainHarmonic,
                      const TkyxRange<double>& AMainHarmonicRange, intptr_t& ACountValid);
  static double MainHarmonicGet(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                                double AGeneratorHarmonic, const TkyxRange<double>& ARange,
                                intptr_t& AHarmonicCountValid);
};

// Reserved: every calculation raises EkyxNotImplemented ("Execute").
class _tTotalHarmonicDistortions::_tCalculation_AutoDetect : public _tCalculationBase {
public:
  static _tCalculation ClassRef();

  [[noreturn]] static void Execute(_tCalculation AClass, const double* AMagnitudeSqr, double* ADistortions,
                                   double* AFrequencies, double* AMagnitudes, intptr_t ADimention,
                                   double AMainHarmonic, const TkyxRange<double>& AMainHarmonicRange,
                                   intptr_t& ACountValid);
};

// Sine signals: the fundamental is the generator index itself, or with a
// range the strongest bin within it; harmonics are read at the rounded
// multiples of the fundamental.
class _tTotalHarmonicDistortions::_tCalculation_Standard : public _tCalculationBase {
public:
  static _tCalculation ClassRef();

  static void HarmonicsLoad(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                            double AMainHarmonic, intptr_t ACountValid, double* AFrequencies, double* AMagnitudes);
  static double MainHarmonicGet(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                                double AGeneratorHarmonic, const TkyxRange<double>& ARange,
                                intptr_t& AHarmonicCountValid);
};

// As the sine variant, with harmonic k moved to the strongest bin of the k
// bins its position can take when the fundamental is known to half a bin.
class _tTotalHarmonicDistortions::_tCalculation_Standard2 : public _tCalculation_Standard {
public:
  static _tCalculation ClassRef();

  static void HarmonicsLoad(_tCalculation AClass, const double* AMagnitudeSqr, intptr_t ADimention,
                            double AMainHarmonic, intptr_t ACountValid, double* AFrequencies, double* AMagnitudes);
};

}  // namespace kyx::TkyxSlotsCalc
