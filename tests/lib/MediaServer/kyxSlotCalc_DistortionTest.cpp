// The harmonic-distortion node and its calculation variants: harmonic counts,
// the fundamental and harmonic searches of each variant on small spectra, the
// edges of the spectrum (nothing is read outside it), silence, the FFT and
// acquisition sizing, and an analytic distortion through the node.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/MediaServer/kyxSlotCalc_Distortion.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::TkyxSlotsCalc {
namespace {

using TTHD = _tTotalHarmonicDistortions;

// A squared-magnitude spectrum of S bins with guard bins on both sides that
// hold a value far above any bin: a search that strays outside the spectrum
// finds it, and a read of it shows in the results.
class TDistortionSpectrum {
public:
  static constexpr intptr_t Guard = 16;
  static constexpr double GuardValue = 1.0e6;

  explicit TDistortionSpectrum(intptr_t ASize)
      : FSize(ASize), FBins(static_cast<size_t>(ASize + 2 * Guard), GuardValue) {
    std::fill(Data(), Data() + ASize, 0.0);
  }
  double* Data() { return FBins.data() + Guard; }
  double& operator[](intptr_t AIndex) { return Data()[AIndex]; }
  intptr_t Size() const { return FSize; }

private:
  intptr_t FSize;
  std::vector<double> FBins;
};

// The results of one Execute, pre-filled with a marker so that untouched
// elements show.
struct TDistortionResult {
  static constexpr double Marker = 7.0;
  explicit TDistortionResult(intptr_t ASize)
      : Distortions(static_cast<size_t>(ASize), Marker),
        Frequencies(static_cast<size_t>(ASize), Marker),
        Magnitudes(static_cast<size_t>(ASize), Marker) {}
  std::vector<double> Distortions;
  std::vector<double> Frequencies;
  std::vector<double> Magnitudes;
  intptr_t Count = -99;
};

TDistortionResult DistortionExecute(TTHD::_tCalculation AClass, TDistortionSpectrum& ASpectrum, double AGenerator,
                                    const TkyxRange<double>& ARange = {}) {
  TDistortionResult result(ASpectrum.Size());
  AClass->Execute(AClass, ASpectrum.Data(), result.Distortions.data(), result.Frequencies.data(),
                  result.Magnitudes.data(), ASpectrum.Size(), AGenerator, ARange, result.Count);
  return result;
}

// 1.0 at bin 10, 0.01 at bins 20 and 30.
TDistortionSpectrum DistortionTenBinSpectrum() {
  TDistortionSpectrum spectrum(513);
  spectrum[10] = 1.0;
  spectrum[20] = 0.01;
  spectrum[30] = 0.01;
  return spectrum;
}

TEST(kyxSlotCalc_DistortionCounts, HarmonicCountGetAllTable) {
  struct TCase {
    double Main;
    intptr_t Size;
    intptr_t Count;
  };
  const TCase cases[] = {
      {100, 513, 5},    // 6 × 100 = 600 lies beyond the spectrum
      {85.4, 513, 6},   // 6 × 85.4 = 512.4 rounds onto the last bin
      {85.45, 513, 5},  // 6 × 85.45 = 512.7 would round onto bin 513, past the end
      {10, 513, 51},    // 52 × 10 = 520
      {10.3, 513, 49},
      {1, 513, 512},
      {0.5, 513, 513},  // 513 × 0.5 = 256.5 rounds to 256
      {512, 513, 1},
      {600, 513, 0},
      {64, 2049, 32},
      {1, 2, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << "main " << c.Main << ", size " << c.Size);
    EXPECT_EQ(TTHD::_tCalculationBase::HarmonicCountGetAll(c.Main, c.Size), c.Count);
  }
  EXPECT_THROW(TTHD::_tCalculationBase::HarmonicCountGetAll(10, 512), EAssertionFailed);
  EXPECT_THROW(TTHD::_tCalculationBase::HarmonicCountGetAll(10, 1), EAssertionFailed);
}

TEST(kyxSlotCalc_DistortionCounts, MultitoneVariantsHoldAtMostEight) {
  for (TTHD::_tCalculation cls : {TTHD::_tCalculation_ZUQ::ClassRef(), TTHD::_tCalculation_ZUQ2::ClassRef()}) {
    EXPECT_EQ(cls->HarmonicCountGet(cls, 10, 513), 8);
    EXPECT_EQ(cls->HarmonicCountGet(cls, 100, 513), 5);
  }
  TTHD::_tCalculation standard = TTHD::_tCalculation_Standard::ClassRef();
  EXPECT_EQ(standard->HarmonicCountGet(standard, 10, 513), 51);
}

TEST(kyxSlotCalc_DistortionClasses, RecordsAreDistinctAndInheritTheirAncestorsOperations) {
  const TTHD::_tCalculation classes[] = {
      TTHD::_tCalculationBase::ClassRef(),        TTHD::_tCalculation_ZUQ::ClassRef(),
      TTHD::_tCalculation_ZUQ2::ClassRef(),       TTHD::_tCalculation_AutoDetect::ClassRef(),
      TTHD::_tCalculation_Standard::ClassRef(),   TTHD::_tCalculation_Standard2::ClassRef()};
  for (size_t i = 0; i < std::size(classes); ++i)
    for (size_t j = i + 1; j < std::size(classes); ++j) EXPECT_NE(classes[i], classes[j]);
  EXPECT_STREQ(TTHD::_tCalculation_Standard2::ClassRef()->ClassName, "_tCalculation_Standard2");
  // The sine variant with the finer harmonic search keeps the fundamental's search.
  EXPECT_EQ(TTHD::_tCalculation_Standard2::ClassRef()->MainHarmonicGet,
            TTHD::_tCalculation_Standard::ClassRef()->MainHarmonicGet);
  EXPECT_EQ(TTHD::_tCalculation_ZUQ2::ClassRef()->HarmonicsLoad, TTHD::_tCalculation_ZUQ::ClassRef()->HarmonicsLoad);

  TTHD::_tCalculation base = TTHD::_tCalculationBase::ClassRef();
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  EXPECT_THROW(DistortionExecute(base, spectrum, 10), EAbstractError);
}

TEST(kyxSlotCalc_DistortionSine, StandardOnTheGeneratorBin) {
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  for (double generator : {10.0, 0.8}) {  // 0.8: the strongest bin of the whole spectrum
    SCOPED_TRACE(generator);
    const TDistortionResult r = DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), spectrum, generator);
    ASSERT_EQ(r.Count, 51);
    EXPECT_NEAR(r.Distortions[0], std::sqrt(0.02), 1e-15);
    EXPECT_NEAR(r.Distortions[1], 0.1, 1e-15);
    EXPECT_NEAR(r.Distortions[2], 0.1, 1e-15);
    for (intptr_t i = 3; i < 51; ++i) EXPECT_EQ(r.Distortions[i], 0.0) << i;
    EXPECT_EQ(r.Distortions[51], TDistortionResult::Marker);  // beyond the count: untouched
    EXPECT_DOUBLE_EQ(r.Magnitudes[0], 1.0);
    EXPECT_DOUBLE_EQ(r.Magnitudes[1], 0.1);
    EXPECT_DOUBLE_EQ(r.Magnitudes[2], 0.1);
    for (intptr_t k = 1; k <= 51; ++k) EXPECT_EQ(r.Frequencies[k - 1], 10.0 * k) << k;
  }
}

TEST(kyxSlotCalc_DistortionSine, FractionalGeneratorMissesThePeaksUnlessSearched) {
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  const TDistortionResult plain = DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), spectrum, 10.3);
  ASSERT_EQ(plain.Count, 49);
  EXPECT_EQ(plain.Distortions[0], 0.0);  // read at bins 21 and 31
  EXPECT_NEAR(plain.Frequencies[1], 20.6, 1e-12);
  EXPECT_NEAR(plain.Frequencies[2], 30.9, 1e-12);

  const TDistortionResult searched = DistortionExecute(TTHD::_tCalculation_Standard2::ClassRef(), spectrum, 10.3);
  ASSERT_EQ(searched.Count, 49);
  EXPECT_NEAR(searched.Frequencies[0], 10.3, 1e-12);  // the fundamental stays
  EXPECT_EQ(searched.Frequencies[1], 20.0);           // searched in bins 19..21
  EXPECT_EQ(searched.Frequencies[2], 30.0);           // searched in bins 29..32
  EXPECT_NEAR(searched.Distortions[1], 0.1, 1e-15);
  EXPECT_NEAR(searched.Distortions[2], 0.1, 1e-15);
  EXPECT_NEAR(searched.Distortions[0], std::sqrt(0.02), 1e-15);
}

TEST(kyxSlotCalc_DistortionSine, RangeFindsTheStrongestBinWithinIt) {
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  spectrum[40] = 4.0;  // outside the range, stronger than the fundamental
  const TDistortionResult r = DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), spectrum, 10.4,
                                                TkyxRange<double>::Create(5, 15));
  // The count is that of the range's top bin: floor(512 / 15) = 34.
  ASSERT_EQ(r.Count, 34);
  EXPECT_EQ(r.Frequencies[0], 10.0);
  EXPECT_NEAR(r.Distortions[0], std::sqrt(0.02 + 4.0), 1e-12);
  EXPECT_NEAR(r.Distortions[3], 2.0, 1e-15);

  EXPECT_THROW(DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), spectrum, 20,
                                 TkyxRange<double>::Create(5, 15)),
               EAssertionFailed);
}

TEST(kyxSlotCalc_DistortionSine, ZeroSpectrumGivesZeros) {
  for (TTHD::_tCalculation cls : {TTHD::_tCalculation_Standard::ClassRef(),
                                  TTHD::_tCalculation_Standard2::ClassRef(), TTHD::_tCalculation_ZUQ::ClassRef()}) {
    for (double generator : {10.0, 0.0}) {
      SCOPED_TRACE(testing::Message() << cls->ClassName << " at " << generator);
      TDistortionSpectrum spectrum(513);
      const TDistortionResult r = DistortionExecute(cls, spectrum, generator);
      ASSERT_GT(r.Count, 0);
      for (intptr_t i = 0; i < r.Count; ++i) {
        EXPECT_EQ(r.Distortions[i], 0.0) << i;
        EXPECT_EQ(r.Magnitudes[i], 0.0) << i;
        EXPECT_GE(r.Frequencies[i], 0.0) << i;
        EXPECT_LE(r.Frequencies[i], 512.0) << i;
      }
    }
  }
}

// The fundamental known to half a bin at 0 Hz (silence or a strong offset
// with the generator at or below bin 1): the finer search clips its windows
// to the spectrum instead of starting them below bin 0.
TEST(kyxSlotCalc_DistortionSine, FinerSearchStaysInsideTheSpectrumAtZeroHertz) {
  TDistortionSpectrum spectrum(513);
  spectrum[0] = 1.0;
  const TDistortionResult r = DistortionExecute(TTHD::_tCalculation_Standard2::ClassRef(), spectrum, 0.0);
  ASSERT_EQ(r.Count, 513);
  for (intptr_t i = 0; i < r.Count; ++i) {
    EXPECT_LE(r.Magnitudes[i], 1.0) << i;
    EXPECT_GE(r.Frequencies[i], 0.0) << i;
  }
}

// A count taken from a neighbouring bin must not reach past the last bin: a
// fundamental known only within a range above its top bin, and a generator
// above the spectrum whose fundamental search is cut at the last bin.
TEST(kyxSlotCalc_DistortionSine, NoHarmonicIsReadPastTheLastBin) {
  TDistortionSpectrum spectrum(513);
  spectrum[256] = 1.0;
  const TDistortionResult fractional = DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), spectrum, 256.9,
                                                         TkyxRange<double>::Create(256.5, 256.95));
  EXPECT_EQ(fractional.Count, 1);  // 2 × 256.9 = 513.8 lies past the end

  TDistortionSpectrum high(513);
  high[450] = 1.0;
  for (TTHD::_tCalculation cls :
       {TTHD::_tCalculation_Standard::ClassRef(), TTHD::_tCalculation_Standard2::ClassRef()}) {
    SCOPED_TRACE(cls->ClassName);
    const TDistortionResult r = DistortionExecute(cls, high, 550, TkyxRange<double>::Create(400, 600));
    ASSERT_EQ(r.Count, 1);
    EXPECT_EQ(r.Frequencies[0], 450.0);
    EXPECT_DOUBLE_EQ(r.Magnitudes[0], 1.0);
  }

  TDistortionSpectrum edge(513);
  edge[85] = 1.0;
  const TDistortionResult rounded = DistortionExecute(TTHD::_tCalculation_Standard::ClassRef(), edge, 85.45);
  ASSERT_EQ(rounded.Count, 5);
  EXPECT_EQ(rounded.Distortions[0], 0.0);
}

// A generator index below 0 Hz with a range around it: every harmonic would
// lie before the first bin, so none is read.
TEST(kyxSlotCalc_DistortionSine, NoHarmonicIsReadBeforeTheFirstBin) {
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  for (TTHD::_tCalculation cls :
       {TTHD::_tCalculation_Standard::ClassRef(), TTHD::_tCalculation_Standard2::ClassRef()}) {
    SCOPED_TRACE(cls->ClassName);
    const TDistortionResult r = DistortionExecute(cls, spectrum, -2.0, TkyxRange<double>::Create(-3, -1));
    EXPECT_EQ(r.Count, 0);
  }
}

// Harmonic k of a fundamental known to half a bin lies between k (F - 0.5)
// and k (F + 0.5): at F = 10.3 the second harmonic is searched in bins
// 19..21; its strongest bin 21 is the one the plain reading takes (20.6
// rounds to it), so the position stays 20.6 rather than moving to bin 20.
TEST(kyxSlotCalc_DistortionSine, FinerSearchCoversTheUpperHalfOfTheWindow) {
  TDistortionSpectrum spectrum(513);
  spectrum[10] = 1.0;
  spectrum[20] = 0.01;
  spectrum[21] = 0.04;
  const TDistortionResult r = DistortionExecute(TTHD::_tCalculation_Standard2::ClassRef(), spectrum, 10.3);
  ASSERT_GE(r.Count, 2);
  EXPECT_NEAR(r.Frequencies[1], 20.6, 1e-12);
  EXPECT_DOUBLE_EQ(r.Magnitudes[1], 0.2);
  EXPECT_NEAR(r.Distortions[1], 0.2, 1e-15);
}

TEST(kyxSlotCalc_DistortionMultitone, SearchesAboveThePeakAndAroundItsMultiples) {
  TDistortionSpectrum spectrum(513);
  spectrum[100] = 1.0;
  spectrum[211] = 0.04;  // within ±10.1 of 2 × 101, not within ±10 of 2 × 100
  spectrum[300] = 0.01;

  TTHD::_tCalculation zuq = TTHD::_tCalculation_ZUQ::ClassRef();
  TTHD::_tCalculation zuq2 = TTHD::_tCalculation_ZUQ2::ClassRef();
  intptr_t count = 0;
  EXPECT_EQ(zuq->MainHarmonicGet(zuq, spectrum.Data(), 513, 100, {}, count), 101.0);
  EXPECT_EQ(count, 5);
  EXPECT_EQ(zuq2->MainHarmonicGet(zuq2, spectrum.Data(), 513, 100, {}, count), 100.0);
  EXPECT_EQ(count, 5);

  const TDistortionResult one = DistortionExecute(zuq, spectrum, 100);
  ASSERT_EQ(one.Count, 5);
  EXPECT_EQ(one.Frequencies[0], 100.0);  // the peak wins the window around 101
  EXPECT_EQ(one.Frequencies[1], 211.0);
  EXPECT_EQ(one.Frequencies[2], 300.0);
  EXPECT_EQ(one.Frequencies[3], 404.0);  // nothing there: the centre 4 × 101
  EXPECT_NEAR(one.Distortions[1], 0.2, 1e-15);
  EXPECT_NEAR(one.Distortions[2], 0.1, 1e-15);
  EXPECT_NEAR(one.Distortions[0], std::sqrt(0.05), 1e-15);
  EXPECT_DOUBLE_EQ(one.Magnitudes[1], 0.2);

  const TDistortionResult two = DistortionExecute(zuq2, spectrum, 100);
  ASSERT_EQ(two.Count, 5);
  EXPECT_EQ(two.Frequencies[1], 200.0);
  EXPECT_EQ(two.Distortions[1], 0.0);
  EXPECT_NEAR(two.Distortions[0], 0.1, 1e-15);

  // A peak low in the spectrum: the count stops at 8.
  TDistortionSpectrum low(513);
  low[20] = 1.0;
  EXPECT_EQ(DistortionExecute(zuq, low, 20).Count, 8);
  EXPECT_EQ(DistortionExecute(zuq2, low, 20).Count, 8);
}

TEST(kyxSlotCalc_DistortionMultitone, FlatSearchRunTakesTheGeneratorBin) {
  TDistortionSpectrum spectrum(513);
  for (intptr_t i = 0; i < 513; ++i) spectrum[i] = 0.5;
  TTHD::_tCalculation zuq2 = TTHD::_tCalculation_ZUQ2::ClassRef();
  intptr_t count = 0;
  EXPECT_EQ(zuq2->MainHarmonicGet(zuq2, spectrum.Data(), 513, 50.4, {}, count), 50.0);
}

// The fundamental one bin above a peak can put the last harmonic of the
// peak's count past the end: peak 85 counts 6 harmonics (6 × 85 = 510), but
// 6 × 86 = 516.
TEST(kyxSlotCalc_DistortionMultitone, NoHarmonicIsSearchedPastTheLastBin) {
  TDistortionSpectrum spectrum(513);
  spectrum[85] = 1.0;
  const TDistortionResult r = DistortionExecute(TTHD::_tCalculation_ZUQ::ClassRef(), spectrum, 85);
  ASSERT_EQ(r.Count, 5);
  for (intptr_t i = 0; i < r.Count; ++i) EXPECT_LE(r.Frequencies[i], 512.0) << i;
  EXPECT_EQ(r.Distortions[0], 0.0);
}

// Silence with the default fundamental of 0 Hz: the product variant finds its
// fundamental at bin 0, which has no harmonic series. Earlier results do not
// stay on show.
TEST(kyxSlotCalc_DistortionMultitone, PeakAtZeroHertzGivesNoHarmonics) {
  TTHD::_tCalculation zuq2 = TTHD::_tCalculation_ZUQ2::ClassRef();
  TDistortionSpectrum silence(513);
  for (double generator : {0.0, 0.3}) {
    SCOPED_TRACE(generator);
    const TDistortionResult r = DistortionExecute(zuq2, silence, generator);
    EXPECT_EQ(r.Count, 0);
    for (intptr_t i = 0; i < 513; ++i) {
      ASSERT_EQ(r.Distortions[i], 0.0) << i;
      ASSERT_EQ(r.Frequencies[i], 0.0) << i;
      ASSERT_EQ(r.Magnitudes[i], 0.0) << i;
    }
  }
  // The multitone variant's fundamental lies one bin above: it still counts.
  EXPECT_EQ(DistortionExecute(TTHD::_tCalculation_ZUQ::ClassRef(), silence, 0.0).Count, 8);
}

TEST(kyxSlotCalc_DistortionAutomatic, EveryCalculationRaises) {
  TTHD::_tCalculation cls = TTHD::_tCalculation_AutoDetect::ClassRef();
  TDistortionSpectrum spectrum = DistortionTenBinSpectrum();
  try {
    DistortionExecute(cls, spectrum, 10);
    ADD_FAILURE() << "no exception";
  } catch (const EkyxNotImplemented& e) {
    EXPECT_EQ(std::string(e.Message()), "_tCalculation_AutoDetect.Execute not implemented");
  }
}

TEST(kyxSlotCalc_DistortionSizing, FFTSizeOfTable) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 1},       {1, 1},       {2, 2},       {3, 4},  {700, 512},     {767, 512},   {768, 1024},
      {1000, 1024}, {1025, 1024}, {1536, 2048}, {-1, 0}, {-100000, 0},   {4800, 4096}, {8208, 8192},
  };
  for (const auto& [length, size] : cases) EXPECT_EQ(TTHD::FFTSizeOf(length), size) << length;
  EXPECT_EQ(TTHD::FFTSizeOf(1610612735), 1073741824);  // below three quarters of 2^31
  EXPECT_THROW(TTHD::FFTSizeOf(1610612736), ERangeError);  // 2^31 is no 32-bit size
}

TEST(kyxSlotCalc_DistortionSizing, AcquisitionDurationTable) {
  struct TCase {
    uint32_t Rate;
    double Period;
    int32_t Periods;
    double Minimum;
    double Duration;
  };
  const TCase cases[] = {
      {48000, 1, 10, 100, 171},  // 4800 samples give 4096; sized for 8192
      {48000, 1, 10, 50, 86},
      {48000, 10, 1, 0, 20},
      {48000, 1, 200, 0, 342},   // 9600 samples give 8192 (170.7 ms), so 16384
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Rate << " Hz, " << c.Period << " ms × " << c.Periods << ", " << c.Minimum);
    const TkyxSampleRate rate(c.Rate);
    EXPECT_DOUBLE_EQ(TTHD::AcquisitionDuration__msGet(rate, c.Period, c.Periods, c.Minimum), c.Duration);
  }
  // Without a rate no duration covers an FFT: the size check fails.
  EXPECT_THROW(TTHD::AcquisitionDuration__msGet(TkyxSampleRate(0), 1, 10, 100), EAssertionFailed);
}


// --- The node -----------------------------------------------------------------------------------

// The node's input in these tests: a node whose output is a copy of a raw
// slot that the test writes and stamps.
class TDistortionSource : public _tProcessBaseT<TkyxDataSlotVectorOfDouble, TkyxDataSlotVectorOfDouble> {
public:
  explicit TDistortionSource(TkyxDataSlotVectorOfDouble* AInput)
      : _tProcessBaseT(AInput, AInput->Dimention(), nullptr) {}

protected:
  void Calculate() override {
    std::copy_n(FInput->Buffer->PDataGet(), FInput->Dimention(), FOutput->Buffer->PDataGet());
  }
};

using TDistortionLink = TkyxDataSlotLinkT<TkyxDataSlotVectorOfDouble>;

class TDistortionNodeFixture : public testing::Test {
protected:
  void SourceCreate(int32_t ASize) {
    FRaw = Create<TkyxDataSlotVectorOfDouble>(ASize);
    FSource = Create<TDistortionSource>(FRaw);
    Seize(FSource);
  }
  void TearDown() override {
    Release(FNode);
    Release(FSource);
    delete FRaw;
  }
  void NodeCreate(TTHD::_tCalculation AClass, double AGenerator, const TkyxRange<double>& ARange = {}) {
    FNode = Create<TTHD>(FSource, false, AGenerator, ARange, AClass);
    Seize(FNode);
  }
  // Writes the spectrum into the raw slot and stamps it.
  void SpectrumSet(const std::vector<double>& AValues, int64_t AStamp) {
    std::copy(AValues.begin(), AValues.end(), FRaw->Buffer->PDataGet());
    FRaw->Updated(AStamp);
  }
  const double* Values(TkyxDataSlotVectorOfDouble* ASlot) { return ASlot->Buffer->PDataGet(); }

  TkyxDataSlotVectorOfDouble* FRaw = nullptr;
  TDistortionSource* FSource = nullptr;
  TTHD* FNode = nullptr;
};

// y = x + 0.1x² + 0.2x³ with x = 0.5 cos ωt is
// 0.0125 + 0.51875 cos ωt + 0.0125 cos 2ωt + 0.00625 cos 3ωt: harmonic ratios
// 2/83 and 1/83, a total of √5/83. On bin 64 of a 4096-point FFT there is no
// leakage, so every variant must find exactly that.
std::vector<double> DistortionAnalyticSpectrum() {
  constexpr int32_t n = 4096;
  std::vector<double> signal(n);
  for (int32_t i = 0; i < n; ++i) {
    const double x = 0.5 * std::cos(2.0 * M_PI * 64.0 * i / n);
    signal[static_cast<size_t>(i)] = x + 0.1 * x * x + 0.2 * x * x * x;
  }
  std::vector<TkyxComplexRecord> fft(n / 2 + 1);
  TkyxTransform_FFTr transform(n);
  transform.Process(n, signal.data(), fft.data(), n / 2 + 1);
  // Single-sided amplitudes: |X|·2/N, squared.
  std::vector<double> power(fft.size());
  for (size_t k = 0; k < fft.size(); ++k) {
    const double re = fft[k].Re * 2.0 / n;
    const double im = fft[k].Im * 2.0 / n;
    power[k] = re * re + im * im;
  }
  return power;
}

TEST_F(TDistortionNodeFixture, AnalyticDistortionOnAnExactBin) {
  const std::vector<double> spectrum = DistortionAnalyticSpectrum();
  struct TCase {
    TTHD::_tCalculation Class;
    intptr_t Count;
  };
  const TCase cases[] = {{TTHD::_tCalculation_Standard::ClassRef(), 32},
                         {TTHD::_tCalculation_Standard2::ClassRef(), 32},
                         {TTHD::_tCalculation_ZUQ::ClassRef(), 8},
                         {TTHD::_tCalculation_ZUQ2::ClassRef(), 8}};
  SourceCreate(2049);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->ClassName);
    NodeCreate(c.Class, 64.0);
    TDistortionLink link(FNode->Output());
    SpectrumSet(spectrum, 100);
    EXPECT_TRUE(FNode->OutdatedCheckProcess());
    EXPECT_EQ(Values(FNode->CountValidD()->Output())[0], static_cast<double>(c.Count));
    const double* ratios = Values(FNode->Output());
    EXPECT_NEAR(ratios[0], std::sqrt(5.0) / 83.0, 1e-9);
    EXPECT_NEAR(ratios[0], 0.026940578, 1e-9);
    EXPECT_NEAR(20.0 * std::log10(ratios[0]), -31.3919, 1e-4);
    EXPECT_NEAR(ratios[1], 2.0 / 83.0, 1e-9);
    EXPECT_NEAR(ratios[2], 1.0 / 83.0, 1e-9);
    for (intptr_t i = 3; i < c.Count; ++i) EXPECT_NEAR(ratios[i], 0.0, 1e-9) << i;
    const double* positions = Values(FNode->Frequencies()->Output());
    EXPECT_EQ(positions[0], 64.0);
    EXPECT_EQ(positions[1], 128.0);
    EXPECT_EQ(positions[2], 192.0);
    const double* amplitudes = Values(FNode->Magnitudes()->Output());
    EXPECT_NEAR(amplitudes[0], 0.51875, 1e-12);
    EXPECT_NEAR(amplitudes[1], 0.0125, 1e-12);
    EXPECT_NEAR(amplitudes[2], 0.00625, 1e-12);
    // Every output carries the spectrum's stamp.
    for (TkyxDataSlotVectorOfDouble* slot : {FNode->Output(), FNode->CountValidD()->Output(),
                                             FNode->Frequencies()->Output(), FNode->Magnitudes()->Output()})
      EXPECT_EQ(slot->TSUpdated(), 100);
    Release(FNode);
  }
}

TEST_F(TDistortionNodeFixture, ReadoutsAloneKeepTheNodeComputing) {
  SourceCreate(513);
  NodeCreate(TTHD::_tCalculation_Standard::ClassRef(), 10.0);
  std::vector<double> spectrum(513, 0.0);
  spectrum[10] = 1.0;
  spectrum[20] = 0.01;
  SpectrumSet(spectrum, 5);
  // Unwatched: nothing is computed.
  EXPECT_FALSE(FNode->OutdatedCheckProcess());
  EXPECT_EQ(FNode->CountValidD()->Output()->UpdateCount(), 0);
  EXPECT_EQ(Values(FNode->Output())[0], 0.0);

  {
    TDistortionLink count(FNode->CountValidD()->Output());
    EXPECT_TRUE(FNode->IsActive());
    EXPECT_TRUE(FNode->OutdatedCheckProcess());
    EXPECT_EQ(Values(FNode->CountValidD()->Output())[0], 51.0);
    EXPECT_NEAR(Values(FNode->Output())[0], 0.1, 1e-15);
    EXPECT_EQ(FNode->Output()->TSUpdated(), 5);
    EXPECT_EQ(FNode->Magnitudes()->Output()->TSUpdated(), 5);
    // No new input: no new generation anywhere.
    EXPECT_FALSE(FNode->OutdatedCheckProcess());
    EXPECT_EQ(FNode->CountValidD()->Output()->UpdateCount(), 1);

    spectrum[20] = 0.04;
    SpectrumSet(spectrum, 6);
    EXPECT_TRUE(FNode->OutdatedCheckProcess());
    EXPECT_NEAR(Values(FNode->Output())[0], 0.2, 1e-15);
    EXPECT_EQ(FNode->CountValidD()->Output()->TSUpdated(), 6);
  }
  EXPECT_FALSE(FNode->IsActive());
}

TEST_F(TDistortionNodeFixture, HoldsItsInputNodeAndGivesItBack) {
  SourceCreate(513);
  EXPECT_EQ(FSource->RefCount(), 1);
  NodeCreate(TTHD::_tCalculation_ZUQ::ClassRef(), 10.0);
  // The node and each of its three readouts hold the source.
  EXPECT_EQ(FSource->RefCount(), 5);
  EXPECT_GT(FNode->MemSizeCalculate(), 3 * 513 * static_cast<int64_t>(sizeof(double)));
  Release(FNode);
  EXPECT_EQ(FSource->RefCount(), 1);

  // A generator index outside its range: no node, nothing kept.
  EXPECT_THROW(Create<TTHD>(FSource, false, 20.0, TkyxRange<double>::Create(5, 15),
                            TTHD::_tCalculation_Standard::ClassRef()),
               EAssertionFailed);
  EXPECT_THROW(Create<TTHD>(FSource, false, 15.0, TkyxRange<double>::Create(5, 15).Open(),
                            TTHD::_tCalculation_Standard::ClassRef()),
               EAssertionFailed);
  EXPECT_EQ(FSource->RefCount(), 1);
  NodeCreate(TTHD::_tCalculation_Standard::ClassRef(), 15.0, TkyxRange<double>::Create(5, 15));
  EXPECT_EQ(FNode->GeneratorFrequencyIndexRangeGet(), TkyxRange<double>::Create(5, 15));
}

TEST_F(TDistortionNodeFixture, AutomaticVariantFailsAtEveryCalculation) {
  SourceCreate(513);
  NodeCreate(TTHD::_tCalculation_AutoDetect::ClassRef(), 10.0);
  TDistortionLink link(FNode->Output());
  std::vector<double> spectrum(513, 0.0);
  spectrum[10] = 1.0;
  SpectrumSet(spectrum, 1);
  EXPECT_THROW(FNode->OutdatedCheckProcess(), EkyxNotImplemented);
  // The failed calculation left the input outdated: the next check tries again.
  EXPECT_THROW(FNode->OutdatedCheckProcess(), EkyxNotImplemented);
  EXPECT_EQ(FNode->Output()->UpdateCount(), 0);
  EXPECT_EQ(FNode->CountValidD()->Output()->UpdateCount(), 0);
}

TEST_F(TDistortionNodeFixture, CalculateAllocatesNothing) {
  const std::vector<double> spectrum = DistortionAnalyticSpectrum();
  const std::vector<double> silence(spectrum.size(), 0.0);
  int64_t stamp = 0;
  SourceCreate(2049);
  for (TTHD::_tCalculation cls :
       {TTHD::_tCalculation_Standard::ClassRef(), TTHD::_tCalculation_Standard2::ClassRef(),
        TTHD::_tCalculation_ZUQ::ClassRef(), TTHD::_tCalculation_ZUQ2::ClassRef()}) {
    SCOPED_TRACE(cls->ClassName);
    NodeCreate(cls, 64.0);
    TDistortionLink ratios(FNode->Output());
    TDistortionLink count(FNode->CountValidD()->Output());
    // Stamps grow across the variants: the source takes only newer ones.
    SpectrumSet(spectrum, ++stamp);
    ASSERT_TRUE(FNode->OutdatedCheckProcess());
    SpectrumSet(spectrum, ++stamp);
    {
      test::TAllocationGuard guard;
      EXPECT_TRUE(FNode->OutdatedCheckProcess());
      EXPECT_EQ(guard.Allocations(), 0);
    }
    // Silence: the product variant's no-fundamental path as well.
    SpectrumSet(silence, ++stamp);
    {
      test::TAllocationGuard guard;
      EXPECT_TRUE(FNode->OutdatedCheckProcess());
      EXPECT_EQ(guard.Allocations(), 0);
    }
    Release(FNode);
  }
}

}  // namespace
}  // namespace kyx::TkyxSlotsCalc
