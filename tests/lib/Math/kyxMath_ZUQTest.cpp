#include "lib/Math/kyxMath_ZUQ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <fstream>
#include <map>
#include <mutex>
#include <numbers>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Registration.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Expressions.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

using Doubles = std::vector<double>;
using Bins = std::vector<uint32_t>;
using Complexes = std::vector<std::complex<double>>;
using iBMH = TkyxMath::tZUQ::iBMH;

// --- Fixtures ------------------------------------------------------------------------------------

// One period of a multitone at ARate whose period is AP samples: tone i at
// m_i whole cycles per period (m_i = round(bin_i · 15/32) at 48 kHz, i.e.
// m_i × 1.5625 Hz), amplitude AAmplitude(i), phase APhase(i) (cosine phase).
template <class FA, class FP>
Doubles Multitone(uint32_t AP, const std::vector<uint32_t>& ACycles, FA AAmplitude, FP APhase) {
  Doubles cosTable(AP), sinTable(AP);
  for (uint32_t k = 0; k < AP; ++k) {
    const double angle = 2.0 * std::numbers::pi * double(k) / double(AP);
    cosTable[k] = std::cos(angle);
    sinTable[k] = std::sin(angle);
  }
  Doubles x(AP, 0.0);
  for (size_t i = 0; i < ACycles.size(); ++i) {
    const double a = AAmplitude(i), c = std::cos(APhase(i)), s = std::sin(APhase(i));
    const uint64_t m = ACycles[i];
    for (uint32_t n = 0; n < AP; ++n) {
      const uint32_t k = uint32_t((m * n) % AP);
      // cos(θ + φ) = cos θ cos φ − sin θ sin φ
      x[n] += a * (cosTable[k] * c - sinTable[k] * s);
    }
  }
  return x;
}

// The whole cycles per 0.64 s period of the tones of the 48 kHz table.
std::vector<uint32_t> Cycles48k() {
  std::vector<uint32_t> cycles;
  for (uint32_t bin : ZUQ_BMH_ToneBins48k()) cycles.push_back(uint32_t(std::lround(bin * 15.0 / 32.0)));
  return cycles;
}

double PhaseOf(size_t i) { return std::fmod(double(i) * 2.399963, 2.0 * std::numbers::pi) - std::numbers::pi; }
// Levels from 0.5 to 1.5, smooth over the tones; phases scattered.
double AmplitudeOf(size_t i) { return 0.5 + 0.5 * (1.0 + std::sin(double(i) * 0.05)); }

// The synthetic stored periods: the 48 kHz period (30720 samples) and a
// 44.1 kHz variant (56449 samples, distinguishable by its constant offset).
const Doubles& Stored48k() {
  static const Doubles x = Multitone(30720, Cycles48k(), [](size_t) { return 1.0 / 406.0; }, PhaseOf);
  return x;
}

const Doubles& Stored44k() {
  static const Doubles x = [] {
    Doubles y = Multitone(56449, {28, 280, 2800}, [](size_t) { return 0.25; }, [](size_t) { return 0.0; });
    for (double& v : y) v += 0.125;
    return y;
  }();
  return x;
}

std::mutex GLoaderCallsLock;
std::vector<uint32_t> GLoaderCalls;

TkyxZUQ_StoredSignal FakeLoader(uint32_t ARate) {
  {
    std::lock_guard<std::mutex> lock(GLoaderCallsLock);
    GLoaderCalls.push_back(ARate);
  }
  TkyxZUQ_StoredSignal result;
  if (ARate == 44100) {
    result.Samples = Stored44k();
    result.SampleRate = 44100;
  } else {
    result.Samples = Stored48k();
    result.SampleRate = 48000;
  }
  return result;
}

using TLoadFunc = TkyxZUQ_StoredSignal (*)(uint32_t ASampleRatePreferred);

class TFuncLoader : public TInterfacedObject, public IkyxZUQ_StoredSignalLoader {
public:
  explicit TFuncLoader(TLoadFunc AFunc) : FFunc(AFunc) {}
  TkyxZUQ_StoredSignal Load(uint32_t ASampleRatePreferred) override { return FFunc(ASampleRatePreferred); }

private:
  TLoadFunc FFunc;
};

IRef<IkyxZUQ_StoredSignalLoader> LoaderOf(TLoadFunc AFunc) {
  return AFunc ? MakeRef<TFuncLoader>(AFunc) : IRef<TFuncLoader>();
}

// Installs a loader for the test's lifetime and puts the previous one back.
class TLoaderScope : public TServiceScope<IkyxZUQ_StoredSignalLoader> {
public:
  explicit TLoaderScope(TLoadFunc AFunc) : TServiceScope(ZUQ_StoredSignalLoaderSlot, LoaderOf(AFunc)) {
    std::lock_guard<std::mutex> lock(GLoaderCallsLock);
    GLoaderCalls.clear();
  }
};

TkyxMath::tDouble::tVector Signal(const std::string& AName, const Doubles& AValues) {
  return TkyxMath::v(AName, AValues);
}

Complexes ComplexesOf(const TkyxMath::tComplex::tVector& AVector) {
  IRef<IkyxVectorOfComplex> value = AVector.Value();
  Complexes result;
  const TkyxComplexRecord* p = TkyxMath::PData(value);
  for (int32_t i = 0; i < value->DimentionGet(); ++i) result.emplace_back(p[i].Re, p[i].Im);
  return result;
}

std::vector<uint32_t> BinsOfIndices(const TkyxMath::tZUQ::tIndices& AIndices) {
  return TkyxMath::tCardinal::tVector(AIndices).ToArray();
}

// --- The reference data of tests/reference/make_zuq.py ----------------------------------------------

struct TRateReference {
  int32_t Period = 0;
  int32_t FFTSize = 0;
  Bins ToneBins;
};

struct TReference {
  std::map<uint32_t, TRateReference> Rates;
  // (rate, FFT size argument, step) -> first, count, first, count, ...
  std::vector<std::tuple<uint32_t, uint32_t, double, Bins>> Smoothing;
  std::map<uint32_t, Complexes> Raw;
  Doubles Signal;
};

const TReference& ZuqReference() {
  static const TReference reference = [] {
    TReference r;
    std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/zuq_reference.txt");
    EXPECT_TRUE(in.good()) << "zuq_reference.txt missing";
    std::string line;
    while (std::getline(in, line)) {
      std::istringstream words(line);
      std::string key, word;
      words >> key;
      if (key == "rate") {
        uint32_t rate = 0;
        TRateReference item;
        words >> rate >> word >> item.Period >> word >> item.FFTSize >> word;
        uint32_t bin = 0;
        while (words >> bin) item.ToneBins.push_back(bin);
        r.Rates[rate] = item;
      } else if (key == "smoothing") {
        uint32_t rate = 0, fft = 0;
        words >> rate >> fft >> word;
        const double step = std::stod(word);
        Bins groups;
        uint32_t value = 0;
        while (words >> value) groups.push_back(value);
        r.Smoothing.emplace_back(rate, fft, step, groups);
      } else if (key == "raw") {
        uint32_t length = 0;
        words >> length;
        Complexes values;
        std::string re, im;
        while (words >> re >> im) values.emplace_back(std::stod(re), std::stod(im));
        r.Raw[length] = values;
      } else if (key == "signal") {
        while (words >> word) r.Signal.push_back(std::stod(word));
      }
    }
    return r;
  }();
  return reference;
}

// --- Sizes, bins and frequencies per rate ---------------------------------------------------------------

TEST(TkyxZUQ_BMH, PeriodFFTSizeAndToneBinsPerRateAgreeWithTheModel) {
  struct TCase {
    uint32_t Rate;
    int32_t Period;
    int32_t FFTSize;
  };
  // 8000 and 750 Hz: divisors of 48000 (doubled FFT size) with scaled bins.
  const TCase cases[] = {{48000, 30720, 65536}, {96000, 61440, 131072}, {44100, 56449, 65536},
                         {24000, 15360, 32768}, {22050, 28224, 32768},  {88200, 112898, 131072},
                         {8000, 5120, 16384},   {750, 480, 1024}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Rate);
    IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(c.Rate);
    EXPECT_EQ(bmh->Period__samplesGet(), c.Period);
    EXPECT_EQ(bmh->FFTSizeGet(), c.FFTSize);
    EXPECT_EQ(bmh->SampleRateGet()->Value__Hz(), c.Rate);
    const TRateReference& reference = ZuqReference().Rates.at(c.Rate);
    EXPECT_EQ(reference.Period, c.Period);
    EXPECT_EQ(reference.FFTSize, c.FFTSize);
    const Bins bins = BinsOfIndices(bmh->FFTBinIndicesGet());
    EXPECT_EQ(bins, reference.ToneBins);
    ASSERT_FALSE(bins.empty());
    EXPECT_LE(bins.back(), uint32_t(c.FFTSize / 2));
    // Each tone's frequency on this rate's grid.
    const Doubles frequencies = bmh->FrequenciesGet().ToArray();
    ASSERT_EQ(frequencies.size(), bins.size());
    const double df = double(c.Rate) / c.FFTSize;
    for (size_t i = 0; i < bins.size(); i += 37) EXPECT_DOUBLE_EQ(frequencies[i], bins[i] * df);
    EXPECT_EQ(bmh->FFTFrequenciesGet().ValueDimention(), c.FFTSize / 2 + 1);
  }
}

TEST(TkyxZUQ_BMH, ToneTableAt48kHzAndItsImagesAtOtherRates) {
  const auto table = ZUQ_BMH_ToneBins48k();
  const Bins expected(table.begin(), table.end());
  ASSERT_EQ(expected.size(), 406u);
  IRef<iBMH> bmh48 = TkyxZUQ_BMH::CoCreate(48000);
  EXPECT_EQ(BinsOfIndices(bmh48->FFTBinIndicesGet()), expected);
  EXPECT_DOUBLE_EQ(bmh48->FrequenciesGet().ToArray().front(), 19.04296875);
  EXPECT_DOUBLE_EQ(bmh48->FrequenciesGet().ToArray().back(), 32157 * 0.732421875);
  // Twice the rate on twice the FFT: the same bins.
  EXPECT_EQ(BinsOfIndices(TkyxZUQ_BMH::CoCreate(96000)->FFTBinIndicesGet()), expected);
  // 44.1 kHz: 26 · 48000/44100 = 28.3, and nothing above 22050 Hz.
  IRef<iBMH> bmh44 = TkyxZUQ_BMH::CoCreate(44100);
  const Bins bins44 = BinsOfIndices(bmh44->FFTBinIndicesGet());
  EXPECT_EQ(bins44.front(), 28u);
  EXPECT_LT(bins44.size(), expected.size());
  EXPECT_LE(bmh44->FrequenciesGet().ToArray().back(), 22050.0);
  // 24 kHz: the bins of the table up to 12000 Hz.
  const Bins bins24 = BinsOfIndices(TkyxZUQ_BMH::CoCreate(24000)->FFTBinIndicesGet());
  ASSERT_FALSE(bins24.empty());
  EXPECT_TRUE(std::equal(bins24.begin(), bins24.end(), expected.begin()));
  EXPECT_LE(bins24.back(), 16384u);
  EXPECT_GT(expected[bins24.size()], 16384u);
}

TEST(TkyxZUQ_BMH, BinExpressionTextNamesRateAndPeriodLength) {
  IRef<IkyxExpression_VectorOfCardinal> bins =
      TkyxExpression_ZUQ_FFTBin_Indexes_VectorOfCardinal::CoCreate(48000, 61440);
  EXPECT_EQ(bins->OperatorGet(), "L_DVD{sf:48000; lP:61440}");
  EXPECT_EQ(bins->ValueDimentionGet(), 406);
  // The description at 48 kHz asks for the doubled period, so that its
  // power of two is the FFT size.
  EXPECT_EQ(TkyxZUQ_BMH::CoCreate(48000)->FFTBinIndicesGet().v->OperatorGet(), "L_DVD{sf:48000; lP:61440}");
  EXPECT_EQ(TkyxZUQ_BMH::CoCreate(44100)->FFTBinIndicesGet().v->OperatorGet(), "L_DVD{sf:44100; lP:56449}");
}

TEST(TkyxZUQ_BMH, UnsupportedRatesFailConstruction) {
  try {
    TkyxZUQ_BMH::CoCreate(32000);
    FAIL() << "32000 Hz accepted";
  } catch (const EkyxNotSupported& e) {
    EXPECT_EQ(e.Message(), "TkyxZUQ_BMH.Period__samplesGet Fs: 32000Hz");
  }
  // 0 Hz would pass as a multiple of both rates and describe no samples.
  EXPECT_THROW(TkyxZUQ_BMH::CoCreate(0), EkyxNotSupported);
  EXPECT_THROW(TkyxZUQ_BMH::CoCreate(50000), EkyxNotSupported);
  // Nothing is kept for a failed rate: asking again fails again.
  EXPECT_THROW(TkyxMath::tZUQ::BMH(32000), EkyxNotSupported);
  EXPECT_THROW(TkyxMath::tZUQ::BMH(32000), EkyxNotSupported);
}

// --- Smoothing groups ------------------------------------------------------------------------------------

TEST(TkyxZUQ_BMH, SmoothingGroupsAgreeWithTheDirectModel) {
  for (const auto& [rate, fft, step, expected] : ZuqReference().Smoothing) {
    SCOPED_TRACE(::testing::Message() << rate << " Hz, " << fft << ", " << step << " oct");
    IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(rate);
    const TkyxMath::tCardinal::tMap map = bmh->FFTBinIndicesGet().map(rate, fft, step);
    EXPECT_EQ(map.ValueDimention(), uint32_t(expected.size() / 2));
    IRef<IkyxMapOfCardinal> value = map.Value();
    ASSERT_EQ(size_t(value->ElementCountGet()) * 2, expected.size());
    const TkyxMapOfCardinalRecord* groups = TkyxMath::PData(value);
    for (size_t i = 0; i < expected.size() / 2; ++i) {
      ASSERT_EQ(groups[i].Arg, expected[2 * i]) << "tone " << i;
      ASSERT_EQ(groups[i].Value, expected[2 * i + 1]) << "tone " << i;
    }
  }
}

TEST(TkyxZUQ_BMH, SmoothingKernelLimitsGroupsToTheStepAndToTheTones) {
  // 1 Hz bins: tone i at AIndices[i] Hz.
  const Bins tones = {100, 200, 300, 400, 500, 600, 700, 800, 900, 1000, 1010, 1020, 1030, 1040,
                      1050, 1060, 1070, 1080, 1090, 1100};
  std::vector<TkyxMapOfCardinalRecord> groups(tones.size());
  TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::Calculate_Buffer(
      tones.data(), uint32_t(tones.size()), 1024, 1024, 1.0 / 3.0, groups.data(), uint32_t(groups.size()));
  // The first group starts at the first tone.
  EXPECT_EQ(groups[0].Arg, 0u);
  // 1000 Hz: round((1000 − 1000/1.1447)/2.9297) = 43 below, 34 above, both
  // limited to W = round(25/3) = 8.
  EXPECT_EQ(groups[9].Arg, 1u);
  EXPECT_EQ(groups[9].Value, 17u);
  for (size_t i = 0; i < groups.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_LE(groups[i].Arg, i);
    EXPECT_LE(uint64_t(groups[i].Arg) + groups[i].Value, tones.size());
    EXPECT_GE(groups[i].Arg + groups[i].Value, i + 1);
  }
  // The last tone's group ends with it.
  EXPECT_EQ(groups.back().Arg + groups.back().Value, uint32_t(tones.size()));

  // Fewer result slots than tones: only those are written.
  std::vector<TkyxMapOfCardinalRecord> three(4, TkyxMapOfCardinalRecord{77, 77});
  TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::Calculate_Buffer(
      tones.data(), uint32_t(tones.size()), 1024, 1024, 1.0 / 3.0, three.data(), 3);
  EXPECT_EQ(three[3].Arg, 77u);
  EXPECT_EQ(three[2].Arg, groups[2].Arg);
  EXPECT_EQ(three[2].Value, groups[2].Value);
}

TEST(TkyxZUQ_BMH, SmoothingGroupsOfTheLastTonesEndAtTheLastTone) {
  IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(48000);
  for (double step : {1.0 / 3.0, 1.0}) {
    SCOPED_TRACE(step);
    IRef<IkyxMapOfCardinal> value = bmh->FFTBinIndicesGet().map(48000, 65536, step).Value();
    const int32_t count = value->ElementCountGet();
    ASSERT_EQ(count, 406);
    const TkyxMapOfCardinalRecord* groups = TkyxMath::PData(value);
    for (int32_t i = count - 30; i < count; ++i) {
      EXPECT_LE(groups[i].Arg + groups[i].Value, uint32_t(count)) << "tone " << i;
    }
    EXPECT_EQ(groups[count - 1].Arg + groups[count - 1].Value, uint32_t(count));
  }
  // The text names rate, FFT size and step.
  EXPECT_EQ(bmh->FFTBinIndicesGet().map(48000, 65536, 1.0 / 3.0).m->OperatorGet(),
            "ZUQ-Smoothing[48000 Hz, 65536 FFT, 0.333333333333333 oct]");
}

// --- Adapt and the signal -------------------------------------------------------------------------------------

TEST(TkyxZUQ_BMH, AdaptKeepsTheRateResamplesAndTrimsToWholePeriods) {
  IRef<iBMH> bmh96 = TkyxMath::tZUQ::BMH(96000);
  IRef<iBMH> bmh48 = TkyxMath::tZUQ::BMH(48000);
  const TkyxMath::tDouble::tVector period = Signal("period", Stored48k());
  // Same rate: the signal itself.
  EXPECT_EQ(bmh48->Adapt(period, 48000).v.get(), period.v.get());
  // One period from 48 to 96 kHz: the 96 kHz period.
  const Doubles up = bmh96->Adapt(period, 48000).ToArray();
  ASSERT_EQ(up.size(), 61440u);
  // Resampled, not stretched: every second sample is the original one
  // (away from the ends, where the filter sees the signal start and stop).
  for (size_t n = 8000; n < 22000; n += 997) EXPECT_NEAR(up[2 * n], Stored48k()[n], 2e-3) << n;
  // Two periods stay two periods.
  Doubles twice = Stored48k();
  twice.insert(twice.end(), Stored48k().begin(), Stored48k().end());
  EXPECT_EQ(bmh96->Adapt(Signal("twice", twice), 48000).ValueDimention(), 122880);
  // 48 to 44.1 kHz: the 1.28 s period of 44.1 kHz needs two 48 kHz periods,
  // which give 56448 samples, one short of the 44.1 kHz period: kept.
  IRef<iBMH> bmh44 = TkyxMath::tZUQ::BMH(44100);
  EXPECT_EQ(bmh44->Adapt(period, 48000).ValueDimention(), 56449);
  // Down to 24 kHz: half the samples.
  EXPECT_EQ(TkyxMath::tZUQ::BMH(24000)->Adapt(period, 48000).ValueDimention(), 15360);
}

TEST(TkyxZUQ_BMH, AdaptExtendsAShortSignalPeriodicallyFirst) {
  // 1000 samples at 48 kHz repeat until they cover the 96 kHz period
  // (0.64 s), so the result repeats every 2000 samples.
  Doubles shortSignal(1000);
  for (size_t n = 0; n < shortSignal.size(); ++n) shortSignal[n] = std::sin(2.0 * std::numbers::pi * 3.0 * n / 1000.0);
  const Doubles up = TkyxMath::tZUQ::BMH(96000)->Adapt(Signal("short", shortSignal), 48000).ToArray();
  ASSERT_EQ(up.size(), 61440u);
  for (size_t n = 4000; n < 56000; n += 1733) EXPECT_NEAR(up[n], up[n + 2000], 1e-6) << n;
  EXPECT_NEAR(up[4000], shortSignal[0], 1e-3);
}

TEST(TkyxZUQ_BMH, SignalIsTheStoredPeriodOrTheAdaptedOne) {
  TLoaderScope loader(&FakeLoader);
  // Rates made only in this test, so their signals are made here.
  IRef<iBMH> bmh48 = TkyxZUQ_BMH::CoCreate(48000);
  const TkyxMath::tDouble::tVector s48 = bmh48->SignalGet();
  EXPECT_EQ(s48.ToArray(), Stored48k());
  EXPECT_NE(s48.v->OperatorGet().find("ZUQ::kyxzuqskBMH@48000Hz"), std::string::npos) << s48.v->OperatorGet();
  // Made once.
  EXPECT_EQ(bmh48->SignalGet().v.get(), s48.v.get());

  IRef<iBMH> bmh44 = TkyxZUQ_BMH::CoCreate(44100);
  EXPECT_EQ(bmh44->SignalGet().ToArray(), Stored44k());

  // No data for 192 kHz: the 48 kHz period resampled to 122880 samples.
  IRef<iBMH> bmh192 = TkyxZUQ_BMH::CoCreate(192000);
  const Doubles s192 = bmh192->SignalGet().ToArray();
  ASSERT_EQ(s192.size(), 122880u);
  const Doubles adapted = bmh192->Adapt(TkyxMath::tZUQ::BMH(48000)->SignalGet(), 48000).ToArray();
  EXPECT_EQ(s192, adapted);
  std::lock_guard<std::mutex> lock(GLoaderCallsLock);
  EXPECT_EQ(std::count(GLoaderCalls.begin(), GLoaderCalls.end(), 192000u), 1);
}

TEST(TkyxZUQ_BMH, SignalWithoutLoaderFailsAndIsMadeOnceOneIsThere) {
  TLoaderScope none(nullptr);
  IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(48000);
  EXPECT_THROW(bmh->SignalGet(), EkyxNotSupported);
  ZUQ_StoredSignalLoaderSet(LoaderOf(&FakeLoader));
  EXPECT_EQ(bmh->SignalGet().ValueDimention(), 30720);
}

TkyxZUQ_StoredSignal CrossedLoader(uint32_t ARate) {
  TkyxZUQ_StoredSignal result = FakeLoader(ARate == 44100 ? 48000 : 44100);
  return result;
}

TEST(TkyxZUQ_BMH, SignalRefusesALoaderThatSendsTheRatesInACircle) {
  // 48 kHz finds 44.1 kHz data, whose description finds 48 kHz data: an
  // assertion instead of waiting forever for the first description's lock.
  TLoaderScope crossed(&CrossedLoader);
  IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(48000);
  EXPECT_THROW(bmh->SignalGet(), EAssertionFailed);
  // Nothing was kept: with a sound loader the signal is made.
  ZUQ_StoredSignalLoaderSet(LoaderOf(&FakeLoader));
  EXPECT_EQ(bmh->SignalGet().ToArray(), Stored48k());
}

// --- Spectra -------------------------------------------------------------------------------------------------

TEST(TkyxZUQ_BMH, SpectrumRawOfAgreesWithNumpyOnEveryPath) {
  // 750 Hz: period 480, FFT 1024. Lengths below the period (zero padding),
  // between period and FFT size (periodic extension), and above the FFT
  // size (average over the whole frames one period apart).
  IRef<iBMH> bmh = TkyxZUQ_BMH::CoCreate(750);
  ASSERT_EQ(bmh->Period__samplesGet(), 480);
  ASSERT_EQ(bmh->FFTSizeGet(), 1024);
  const Doubles& signal = ZuqReference().Signal;
  for (const auto& [length, expected] : ZuqReference().Raw) {
    SCOPED_TRACE(length);
    const Doubles x(signal.begin(), signal.begin() + length);
    const Complexes actual = ComplexesOf(bmh->SpectrumRawOf(Signal("x", x)));
    ASSERT_EQ(actual.size(), expected.size());
    ASSERT_EQ(actual.size(), 513u);
    double scale = 0;
    for (const auto& v : expected) scale = std::max(scale, std::abs(v));
    for (size_t k = 0; k < actual.size(); ++k) ASSERT_LT(std::abs(actual[k] - expected[k]), 1e-10 * scale) << k;
  }
}

// The ratio of the per-tone spectra of a signal and of a reference, which
// takes the window's and the grid's share out of every tone.
Complexes Ratio(const Complexes& ASignal, const Complexes& AReference) {
  Complexes ratio;
  for (size_t i = 0; i < ASignal.size(); ++i) ratio.push_back(ASignal[i] / AReference[i]);
  return ratio;
}

TEST(TkyxZUQ_BMH, SpectrumOfRecoversToneAmplitudesAndPhases) {
  IRef<iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  const std::vector<uint32_t> cycles = Cycles48k();
  const Doubles x = Multitone(30720, cycles, AmplitudeOf, PhaseOf);
  const Doubles r = Multitone(30720, cycles, [](size_t) { return 1.0; }, [](size_t) { return 0.0; });
  const Complexes sx = ComplexesOf(bmh->SpectrumOf(Signal("x", x)));
  const Complexes sr = ComplexesOf(bmh->SpectrumOf(Signal("r", r)));
  ASSERT_EQ(sx.size(), 406u);
  ASSERT_EQ(sr.size(), 406u);
  const Complexes ratio = Ratio(sx, sr);
  double worstLevel = 0, worstPhase = 0;
  for (size_t i = 0; i < ratio.size(); ++i) {
    worstLevel = std::max(worstLevel, std::abs(std::abs(ratio[i]) / AmplitudeOf(i) - 1.0));
    worstPhase = std::max(worstPhase, std::abs(std::arg(ratio[i] * std::polar(1.0, -PhaseOf(i)))));
  }
  // Reached: 0.7 % and 1.4 mrad. Neighbouring tones lie about four bins
  // apart at the bottom, so the ±2 bins summed for one tone catch the outer
  // main lobe of its neighbours, whose phases differ between signal and
  // reference. The levels change smoothly from tone to tone, as a response
  // does: with levels that jump threefold between neighbours the peak search
  // (±0.5 % of the bin) can settle on the neighbour's peak instead.
  EXPECT_LT(worstLevel, 0.01);
  EXPECT_LT(worstPhase, 0.005);
}

TEST(TkyxZUQ_BMH, SpectrumOfGivesOneFiniteValuePerToneForEveryLength) {
  IRef<iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  const Doubles& period = Stored48k();
  Doubles four;
  for (int k = 0; k < 4; ++k) four.insert(four.end(), period.begin(), period.end());
  const Doubles shortSignal(period.begin(), period.begin() + 20000);
  const Complexes one = ComplexesOf(bmh->SpectrumOf(Signal("one", period)));
  for (const Doubles* x : std::initializer_list<const Doubles*>{&period, &four, &shortSignal}) {
    SCOPED_TRACE(x->size());
    const Complexes s = ComplexesOf(bmh->SpectrumOf(Signal("x", *x)));
    ASSERT_EQ(s.size(), 406u);
    for (const auto& v : s) ASSERT_TRUE(std::isfinite(v.real()) && std::isfinite(v.imag()));
    EXPECT_EQ(bmh->SpectrumRawOf(Signal("x", *x)).ValueDimention(), 32769);
  }
  // Several periods: whole frames one period apart are all the one period's
  // frame, so the averaged spectrum is the spectrum of one period (up to the
  // mean the single frame removes, a trace for a signal without DC).
  const Complexes several = ComplexesOf(bmh->SpectrumOf(Signal("four", four)));
  double peak = 0;
  for (const auto& v : one) peak = std::max(peak, std::abs(v));
  for (size_t i = 0; i < one.size(); ++i) EXPECT_LT(std::abs(several[i] - one[i]), 1e-6 * peak) << i;
}

TEST(TkyxZUQ_BMH, PerToneExpressionMatchesTheDescriptionAndPicksItsFFTLength) {
  IRef<iBMH> bmh = TkyxMath::tZUQ::BMH(48000);
  // A signal of exactly 65536 samples takes the same road through both.
  Doubles x(65536);
  for (size_t n = 0; n < x.size(); ++n) x[n] = Stored48k()[n % 30720];
  const Complexes viaDescription = ComplexesOf(bmh->SpectrumOf(Signal("x", x)));
  const Complexes viaExpression = ComplexesOf(
      TkyxMath::tZUQ::_FFT(Signal("x", x), TkyxMath::tCardinal::tVector(bmh->FFTBinIndicesGet()), 30720));
  ASSERT_EQ(viaExpression.size(), viaDescription.size());
  for (size_t i = 0; i < viaDescription.size(); ++i)
    EXPECT_LT(std::abs(viaExpression[i] - viaDescription[i]), 1e-9 * (1.0 + std::abs(viaDescription[i]))) << i;

  // A last bin of 40000 needs a 131072-point FFT: a tone at that bin shows
  // at full level, which a 65536-point FFT could not hold.
  Doubles high(131072);
  for (size_t n = 0; n < high.size(); ++n) high[n] = std::cos(2.0 * std::numbers::pi * 40000.0 * n / 131072.0);
  const uint32_t bins[] = {1000, 40000};
  const Complexes tones = ComplexesOf(TkyxMath::tZUQ::_FFT(Signal("high", high), TkyxMath::v("bins", bins), 0));
  ASSERT_EQ(tones.size(), 2u);
  // Blackman weights of the bins 0, ±1, ±2 around a bin-centred tone.
  const double expected = 131072.0 / 2.0 * std::sqrt(0.42 * 0.42 + 2 * 0.25 * 0.25 + 2 * 0.04 * 0.04);
  EXPECT_NEAR(std::abs(tones[1]), expected, 1e-3 * expected);
  EXPECT_LT(std::abs(tones[0]), 1e-6 * expected);
  // Longer than the FFT: averaged frames, still one value per bin.
  Doubles longer = high;
  longer.insert(longer.end(), high.begin(), high.end());
  const Complexes averaged = ComplexesOf(TkyxMath::tZUQ::_FFT(Signal("long", longer), TkyxMath::v("bins", bins), 0));
  ASSERT_EQ(averaged.size(), 2u);
  EXPECT_NEAR(std::abs(averaged[1]), expected, 1e-3 * expected);
}

// --- The shared descriptions ---------------------------------------------------------------------------------

TEST(TkyxMath_tZUQ, BMHSharesOneDescriptionPerRoundedRate) {
  IRef<iBMH> a = TkyxMath::tZUQ::BMH(48000);
  EXPECT_EQ(TkyxMath::tZUQ::BMH(48000.4).get(), a.get());
  // Halves to the even neighbour.
  EXPECT_EQ(TkyxMath::tZUQ::BMH(48000.5).get(), a.get());
  EXPECT_EQ(TkyxMath::tZUQ::BMH(47999.5).get(), a.get());
  EXPECT_NE(TkyxMath::tZUQ::BMH(44100).get(), a.get());
  EXPECT_EQ(TkyxMath::tZUQ::BMH(44100.5)->SampleRateGet()->Value__Hz(), 44100u);
  EXPECT_THROW(TkyxMath::tZUQ::BMH(-1.0), ERangeError);
  EXPECT_THROW(TkyxMath::tZUQ::BMH(4294967296.0), ERangeError);
  EXPECT_THROW(TkyxMath::tZUQ::BMH(1e300), ERangeError);
  EXPECT_THROW(TkyxMath::tZUQ::BMH(std::nan("")), ERangeError);
  // The largest key is in range, but not a supported rate.
  EXPECT_THROW(TkyxMath::tZUQ::BMH(4294967295.4), EkyxNotSupported);
}

TEST(TkyxMath_tZUQ, ResetEmptiesTheDictionaryAndHoldersKeepTheirDescription) {
  IRef<iBMH> held = TkyxMath::tZUQ::BMH(48000);
  kyxMathTypes_ZUQDescriptionsReset();
  IRef<iBMH> fresh = TkyxMath::tZUQ::BMH(48000);
  EXPECT_NE(fresh.get(), held.get());
  EXPECT_EQ(TkyxMath::tZUQ::BMH(48000).get(), fresh.get());
  EXPECT_EQ(held->SampleRateGet()->Value__Hz(), 48000u);
  EXPECT_EQ(held->Period__samplesGet(), fresh->Period__samplesGet());
}

TEST(TkyxMath_tZUQ, BMHByFrequenciesPicksTheRateWhoseNyquistFits) {
  const std::pair<uint32_t, uint32_t> cases[] = {
      {48000, 48000}, {44100, 44100}, {96000, 96000}, {88200, 88200}, {24000, 24000}, {22050, 22050}};
  for (const auto& [axisRate, expected] : cases) {
    SCOPED_TRACE(axisRate);
    const IRef<IkyxVectorOfDouble> axis = TkyxMath::FFTFrequencies(axisRate, 1024).Value();
    EXPECT_EQ(TkyxMath::tZUQ::BMHByFrequencies(axis)->SampleRateGet()->Value__Hz(), expected);
  }
  // An axis that ends at 96000 Hz selects 192000 Hz; one ending between the
  // two families takes the nearer power of two above.
  EXPECT_EQ(TkyxMath::tZUQ::BMHByFrequencies(TkyxVectorOfDouble::CoCreate(Doubles{0, 96000}))
                ->SampleRateGet()->Value__Hz(), 192000u);
  EXPECT_EQ(TkyxMath::tZUQ::BMHByFrequencies(TkyxVectorOfDouble::CoCreate(Doubles{0, 23000}))
                ->SampleRateGet()->Value__Hz(), 48000u);
  EXPECT_THROW(TkyxMath::tZUQ::BMHByFrequencies(TkyxVectorOfDouble::CoCreate(Doubles{})), EAssertionFailed);
  // An axis that ends at 0 Hz has no rate.
  EXPECT_THROW(TkyxMath::tZUQ::BMHByFrequencies(TkyxVectorOfDouble::CoCreate(Doubles{0})), EAssertionFailed);
}

TEST(TkyxMath_tZUQ, ConcurrentUsersShareOneDescriptionAndItsValuesPerRate) {
  TLoaderScope loader(&FakeLoader);
  // The threads race to make each description, whatever earlier tests made.
  kyxMathTypes_ZUQDescriptionsReset();
  const uint32_t rates[] = {16000, 12000, 176400, 11025};
  constexpr int CThreads = 8;
  std::vector<std::vector<IRef<iBMH>>> seen(CThreads);
  std::vector<std::vector<std::tuple<Bins, Doubles, size_t>>> values(CThreads);
  // Each thread also analyses its first rate's signal.
  std::vector<Complexes> spectra(CThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < CThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 4; ++k) {
        const uint32_t rate = rates[(t + k) % 4];
        IRef<iBMH> bmh = TkyxMath::tZUQ::BMH(rate);
        seen[t].push_back(bmh);
        values[t].emplace_back(BinsOfIndices(bmh->FFTBinIndicesGet()), bmh->FrequenciesGet().ToArray(),
                               bmh->SignalGet().ToArray().size());
        if (k == 0) spectra[t] = ComplexesOf(bmh->SpectrumOf(bmh->SignalGet()));
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 4; t < CThreads; ++t) {
    EXPECT_EQ(spectra[t], spectra[t - 4]) << rates[t % 4];
    EXPECT_EQ(spectra[t].size(), std::get<0>(values[t][0]).size());
  }
  for (int k = 0; k < 4; ++k) {
    const uint32_t rate = rates[k];
    IRef<iBMH> shared = TkyxMath::tZUQ::BMH(rate);
    for (int t = 0; t < CThreads; ++t) {
      const int slot = (k - t % 4 + 4) % 4;
      EXPECT_EQ(seen[t][slot].get(), shared.get()) << rate;
      EXPECT_EQ(std::get<0>(values[t][slot]), BinsOfIndices(shared->FFTBinIndicesGet())) << rate;
      EXPECT_EQ(std::get<1>(values[t][slot]), shared->FrequenciesGet().ToArray()) << rate;
      EXPECT_EQ(std::get<2>(values[t][slot]), size_t(shared->SignalGet().ValueDimention())) << rate;
    }
  }
}

}  // namespace
}  // namespace kyx
