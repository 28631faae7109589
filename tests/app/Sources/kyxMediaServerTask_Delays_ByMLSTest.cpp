// The square-wave MLS delay method: the fronts of hand-made steps; the
// fronts correlation peak at the delay of a square-wave MLS, clean and
// through a realistic channel; the detection with the misses of a flat or
// uncorrelated acquisition and of noise alone (no fronts kept from an
// earlier response); the normalised matched-filter peak of noise and of
// responses on either side of the threshold.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iostream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/Sources/SignalGenerator_SquareWaveMLS.h"
#include "app/Sources/kyxMediaServerTask_Delays.h"
#include "app/Sources/kyxMediaServerTask_Delays_ByMLS.h"
#include "app/Sources/kyxMediaServerTask_RTA_Measurement_Stimulus.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/Math/kyxMath_Data.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTADelayCalculator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger_Properties.h"
#include "tests/app/Sources/kyxMediaServerTask_Delays_ByETCMLSTestSupport.h"

namespace kyx {
namespace {

using _tPeak = TkyxMeasurement_DelayByMLS::_tFrontsPeak;

// --- Fronts -----------------------------------------------------------------------------

struct FrontsCase {
  const char* name;
  std::vector<double> x;
  bool swing;
  std::vector<double> fronts;
};

TEST(DelayByMLSFronts, HandMadeSteps) {
  const FrontsCase cases[] = {
      // h = 0.5: the rise (normalised 2) closes at the fall, r = 1 × 2; the
      // fall stays open at the end.
      {"one pulse", {0, 0, 1, 1, 0, 0}, true, {0, 0, 2, 0, 0, 0}},
      // Two steps of one edge: r at the larger (0.75 × 2).
      {"ramp", {0, 0, 0.25, 1, 1, 0}, true, {0, 0, 0, 1.5, 0, 0}},
      // The edge goes on past its largest step: r × 0.25 / 1 after it.
      {"edge past its largest step", {0, 0, 1, 1.25, 1.25, 0}, true, {0, 0, 2, 0.5, 0, 0}},
      // Equal steps: the later one.
      {"equal steps", {0, 1, 2, 2, 0}, true, {0, 0, 2, 0, 0}},
      {"square wave", {1, 1, -1, -1, 1, 1, -1}, true, {0, 0, -4, 0, 4, 0, 0}},
      // Steps below 1e-12 of the swing neither join nor close an edge (the
      // swing is 1 + 1e-13, hence 2 within 1e-12).
      {"tiny steps skipped", {0, 1, 1 + 1e-13, 1, 0, 1}, true, {0, 2, 0, 0, -2, 0}},
      // A single edge never closes.
      {"one step", {0, 0, 1, 1}, true, {0, 0, 0, 0}},
      {"flat", {3, 3, 3}, false, {0, 0, 0}},
      {"one sample", {3}, false, {0}},
      {"empty", {}, false, {}},
  };
  for (const FrontsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever the output held before is cleared.
    std::vector<double> fronts(c.x.size(), 7.0);
    EXPECT_EQ(TkyxMeasurement_DelayByMLS::FrontsDetect(c.x, fronts), c.swing);
    ASSERT_EQ(fronts.size(), c.fronts.size());
    for (size_t i = 0; i < fronts.size(); ++i) EXPECT_NEAR(fronts[i], c.fronts[i], 1e-12) << "at " << i;
  }
}

// --- Fronts correlation peak ------------------------------------------------------------

class DelayByMLSPeak : public ::testing::Test {
protected:
  void SetUp() override { FStimulus = test::SquareWaveMLSPeriod(1000, 48000); }
  _tPeak Peak(const std::vector<double>& AResponse) const { return test::MLSPeak(FStimulus, AResponse); }

  std::vector<double> FStimulus;
};

TEST_F(DelayByMLSPeak, PeakAtTheDelay) {
  ASSERT_EQ(FStimulus.size(), 1524u);
  const int32_t acquisition = test::CMLSAcquisition;  // one period + 180 ms at 48 kHz
  for (const int32_t d : {0, 1, 12, 13, 777, 1523, 2000, 8000, acquisition - 1524}) {
    SCOPED_TRACE(d);
    const _tPeak clean = Peak(test::MLSResponse(FStimulus, acquisition, d, test::MLSChannel{}));
    EXPECT_TRUE(clean.Found);
    EXPECT_EQ(clean.Position, d);
    EXPECT_GT(clean.PeakNormalised, 0.99);
    // Through a low-pass at −6 dB with an offset and noise 40 dB down.
    const _tPeak real = Peak(test::MLSResponse(FStimulus, acquisition, d, test::MLSChannel{0.5, 0.3, 0.01, 40, 7}));
    EXPECT_TRUE(real.Found);
    EXPECT_NEAR(real.Position, d, 1);
  }
}

TEST_F(DelayByMLSPeak, NothingToCorrelate) {
  std::vector<double> s(FStimulus.size()), r(3000, 0.0);
  TkyxMeasurement_DelayByMLS::FrontsDetect(FStimulus, s);
  const _tPeak none = TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(s, r);
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(none.Position, 0);
  EXPECT_EQ(none.PeakNormalised, 0);
  EXPECT_FALSE(TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet({}, r).Found);
  EXPECT_FALSE(TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(s, {}).Found);
}

// The correlation peak as its definition reads, one lag by one sample
// with no shortcut: the correlation over every lag and every stimulus
// front, the autocorrelation over lags −e .. e − 1, the sharpening, the
// first largest |Z|, the matched filter around it and its first largest
// |Y|; the normalised peak over the lags the filter read at that position.
_tPeak PlainPeak(const std::vector<double>& s, const std::vector<double>& r) {
  _tPeak result;
  const auto ns = static_cast<int32_t>(s.size()), nr = static_cast<int32_t>(r.size());
  if (ns == 0 || nr == 0) return result;
  std::vector<double> C(static_cast<size_t>(nr), 0.0);
  for (int32_t l = 0; l < nr; ++l)
    for (int32_t i = 0; i < ns; ++i)
      if (l + i < nr) C[l] += s[i] * r[l + i];
  const int32_t e = 2 * ns;
  std::vector<double> A(static_cast<size_t>(2 * e), 0.0);  // A[k + e]
  for (int32_t k = -e; k < e; ++k)
    for (int32_t i = 0; i < ns; ++i)
      if (i + k >= 0 && i + k < ns) A[k + e] += s[i] * s[i + k];
  std::vector<double> Z(static_cast<size_t>(nr), 0.0);
  Z[0] = C[0];
  const auto sign = [](double x) { return (x > 0) - (x < 0); };
  for (int32_t l = 1; l < nr; ++l) {
    const double v = C[l], g = C[l - 1];
    Z[l] = v;
    if (std::abs(v) <= 1e-6 || sign(v) != sign(g)) continue;
    const double o = std::max(std::abs(v), std::abs(g));
    if (o <= 1e-6) continue;
    const double t = std::abs(v + g) / o;
    Z[l] = v * t;
    if (std::abs(g * t) > std::abs(Z[l - 1])) Z[l - 1] = g * t;
  }
  int32_t top = 0;
  for (int32_t l = 0; l < nr; ++l)
    if (std::abs(Z[l]) > std::abs(Z[top])) top = l;
  int32_t best = -1;
  double bestAbs = 0;
  for (int32_t l = std::max(0, top - e); l <= std::min(top + e, nr - 1); ++l) {
    double y = 0;
    for (int32_t k = -e; k < e; ++k)
      if (l + k >= 0 && l + k < nr) y += A[k + e] * Z[l + k];
    if (std::abs(y) > bestAbs) {
      bestAbs = std::abs(y);
      best = l;
    }
  }
  if (best < 0) return result;
  double energyZ = 0, energyA = 0;
  for (int32_t k = -e; k < e; ++k)
    if (best + k >= 0 && best + k < nr) {
      energyZ += Z[best + k] * Z[best + k];
      energyA += A[k + e] * A[k + e];
    }
  result.Found = true;
  result.Position = best;
  result.PeakNormalised = bestAbs / (std::sqrt(energyA) * std::sqrt(energyZ));
  return result;
}

// Sparse random fronts of ACount samples, about one in AEvery non-zero:
// small integers times AScale (integers keep every sum exact, so equal
// values tie exactly) or, with AIntegers false, any values in ±AScale.
std::vector<double> RandomFronts(std::mt19937& ARandom, int32_t ACount, int32_t AEvery, double AScale, bool AIntegers) {
  std::uniform_int_distribution<int32_t> pick(0, AEvery - 1), value(-3, 3);
  std::uniform_real_distribution<double> real(-1, 1);
  std::vector<double> x(static_cast<size_t>(ACount), 0.0);
  for (double& v : x)
    if (pick(ARandom) == 0) v = AScale * (AIntegers ? value(ARandom) : real(ARandom));
  return x;
}

// Walking only the non-zero fronts gives what the plain definition gives:
// the same position (the first of equal maxima included) and the same
// normalised peak, on random fronts of every shape that matters.
TEST(DelayByMLSPeakPlain, EqualsTheLagBySampleDefinition) {
  struct Case {
    const char* name;
    int32_t ns, nr, every;
    double scale;
    bool integers;
    int32_t embed;  // the stimulus fronts copied into the response at this lag; -1 none
  };
  const Case cases[] = {
      {"integers, stimulus inside", 40, 400, 4, 1, true, 123},
      {"integers, dense", 30, 300, 1, 1, true, -1},
      {"integers, sparse, no stimulus", 50, 600, 12, 1, true, -1},
      {"reals, stimulus at the start", 64, 500, 5, 1, false, 0},
      {"reals, stimulus cut at the end", 64, 500, 5, 1, false, 470},
      {"below the sharpening's zero", 40, 400, 3, 1e-7, true, 50},
      {"response shorter than the stimulus", 80, 50, 4, 1, true, -1},
      {"single samples", 1, 1, 1, 1, true, 0},
      {"one stimulus front", 1, 200, 6, 1, false, -1},
  };
  std::mt19937 random(20261216);
  for (const Case& c : cases) {
    for (int32_t round = 0; round < 20; ++round) {
      SCOPED_TRACE(std::string(c.name) + " round " + std::to_string(round));
      std::vector<double> s = RandomFronts(random, c.ns, c.every, c.scale, c.integers);
      if (c.ns == 1) s[0] = c.scale * (round % 2 == 0 ? 2 : -1);
      std::vector<double> r = RandomFronts(random, c.nr, c.every, c.scale, c.integers);
      if (c.embed >= 0)
        for (int32_t i = 0; i < c.ns && c.embed + i < c.nr; ++i) r[c.embed + i] += 2 * s[i];
      const _tPeak expected = PlainPeak(s, r);
      const _tPeak got = TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(s, r);
      ASSERT_EQ(got.Found, expected.Found);
      EXPECT_EQ(got.Position, expected.Position);
      EXPECT_NEAR(got.PeakNormalised, expected.PeakNormalised, 1e-12 * std::max(1.0, expected.PeakNormalised));
      EXPECT_LE(got.PeakNormalised, 1 + 1e-12);
    }
  }
  // Equal maxima: the first one.
  EXPECT_EQ(TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(std::vector<double>{1}, std::vector<double>{0, 1, 0, 1})
                .Position,
            1);
  // An all-zero response: nothing found, position 0.
  const _tPeak none = TkyxMeasurement_DelayByMLS::FrontsCorrelationPeakGet(std::vector<double>{1, 0, -1},
                                                                           std::vector<double>(20, 0.0));
  EXPECT_FALSE(none.Found);
  EXPECT_EQ(none.Position, 0);
}

// The normalised peak of noise alone and of real responses (through
// low-passes, and in rooms): the threshold lies in the gap between them.
TEST_F(DelayByMLSPeak, ThresholdSeparatesNoiseFromResponses) {
  const test::MLSPeakFigures figures = test::MLSPeakFiguresGet(FStimulus);
  std::cout << figures.Text;
  EXPECT_LT(figures.NoiseMax, TkyxMeasurement_DelayByMLS::CPeakNormalisedMin);
  EXPECT_GE(figures.ResponseMin, TkyxMeasurement_DelayByMLS::CPeakNormalisedMin);
  EXPECT_EQ(figures.ResponsesMisplaced, 0);
  // A room's diffuse tail up to 6 dB above the direct sound leaves the peak
  // above the threshold and at the direct sound.
  EXPECT_GE(figures.RoomMin, TkyxMeasurement_DelayByMLS::CPeakNormalisedMin);
  EXPECT_EQ(figures.RoomsMisplaced, 0);
}

// --- The activity ----------------------------------------------------------------------

class DelayByMLSActivity : public ::testing::Test {
protected:
  void SetUp() override {
    FGen = FRig.gen;
    FProcessor = FRig.processor;
    FMLS.reset(Create<TkyxMeasurement_DelayByMLS>());
    FMLS->ParamsGet()->GeneratorGet()->SignalSet(gsSquareWaveMLS);
    FMLS->GeneratorInit(FGen);
    FMLS->Init(FProcessor, FGen);
    FMLS->MLSInputGet()->ReadoutDefault()->DataSourceSet(FProcessor);
  }
  bool Detect(const std::vector<double>& AAcquisition, double& ADelay__ms) {
    FSlot.reset(test::DelaysTestSlotOf(AAcquisition));
    return FMLS->DelayDetect(FMLS->MLSInputGet()->ReadoutDefault(), FSlot.get(), ADelay__ms);
  }
  std::vector<double> Stimulus() const { return StimulusVectorGet(FGen)->ToArray(); }
  int32_t Acquisition() { return static_cast<int32_t>(std::lround(FMLS->AcquisitionDuration__msGet(FGen) * 48)); }

  test::DelaysTestRig FRig{true};
  TkyxMediaStreamSource_RTAClient_Generator* FGen = nullptr;
  TkyxMediaStreamSink_BufferClient_RTA* FProcessor = nullptr;
  std::unique_ptr<TkyxMeasurement_DelayByMLS> FMLS;
  std::unique_ptr<TkyxDataSlotVectorOfDouble> FSlot;
};

TEST_F(DelayByMLSActivity, InitAndAcquisition) {
  EXPECT_EQ(Stimulus(), test::SquareWaveMLSPeriod(1000, 48000));
  ASSERT_EQ(FMLS->StimulusFrontsGet()->Dimention(), 1524);
  std::vector<double> expected(1524);
  TkyxMeasurement_DelayByMLS::FrontsDetect(Stimulus(), expected);
  EXPECT_EQ(FMLS->StimulusFrontsGet()->Vector->ToArray(), expected);
  EXPECT_DOUBLE_EQ(FMLS->AcquisitionDuration__msGet(FGen), 1524 / 48.0 + 180);
  EXPECT_EQ(Acquisition(), test::CMLSAcquisition);
  EXPECT_EQ(FMLS->StatusDetailsGet(), "");
  FMLS->ParamsGet()->GeneratorGet()->SignalSet(gsChirp);
  EXPECT_THROW(FMLS->Init(FProcessor, FGen), EAssertionFailed);
}

TEST_F(DelayByMLSActivity, DetectsTheDelayAfterThePretrigger) {
  double delay = 0;
  EXPECT_TRUE(Detect(test::MLSResponse(Stimulus(), Acquisition(), 144 + 123, test::MLSChannel{}), delay));
  EXPECT_DOUBLE_EQ(delay, 123 / 48.0);
  EXPECT_DOUBLE_EQ(FMLS->DelayByMLS__msGet(), 123 / 48.0);
  EXPECT_EQ(FMLS->ResponseCountGet(), 1);
  EXPECT_EQ(FMLS->MissedCountGet(), 0);
  EXPECT_EQ(FMLS->ResponseFrontsGet()->Dimention(), Acquisition());
  // Another binding of the readouts is refused.
  EXPECT_THROW(FMLS->DelayDetect(FMLS->MLSInputGet()->BindingGet(BufferClient_RTA::dsbskAcquisionRMS), FSlot.get(), delay),
               EAssertionFailed);
}

// A flat acquisition, one whose fronts meet none of the stimulus's, and
// noise alone are misses, and no fronts of the earlier response remain.
TEST_F(DelayByMLSActivity, FlatOrUncorrelatedAcquisitionIsAMiss) {
  TkyxMediaStreamDelayFactor_Manual* factor = FMLS->DelayFactorOrStubGet();
  const int32_t n = Acquisition();
  std::vector<double> oneStep(static_cast<size_t>(n), 0.0);
  std::fill(oneStep.begin() + n / 2, oneStep.end(), 0.5);
  struct Miss {
    const char* name;
    std::vector<double> acquisition;
  };
  const Miss misses[] = {
      {"silence", std::vector<double>(static_cast<size_t>(n), 0.0)},
      {"offset only", std::vector<double>(static_cast<size_t>(n), 0.25)},
      {"one step", oneStep},
      {"noise alone", test::MLSNoise(n, 11, 1e-3)},
  };
  int32_t responses = 0;
  for (const Miss& m : misses) {
    SCOPED_TRACE(m.name);
    double delay = -9;
    ASSERT_TRUE(Detect(test::MLSResponse(Stimulus(), n, 500, test::MLSChannel{}), delay));
    ++responses;
    factor->ActiveSet(true);
    EXPECT_FALSE(Detect(m.acquisition, delay));
    ++responses;
    EXPECT_EQ(delay, 0);
    EXPECT_EQ(FMLS->DelayByMLS__msGet(), -1);
    EXPECT_EQ(FMLS->MissedCountGet(), 1);
    EXPECT_EQ(FMLS->ResponseCountGet(), responses);
    EXPECT_FALSE(factor->ActiveGet());
    // The fronts are those of this acquisition (all zero when flat).
    std::vector<double> fronts(static_cast<size_t>(n));
    TkyxMeasurement_DelayByMLS::FrontsDetect(m.acquisition, fronts);
    EXPECT_EQ(FMLS->ResponseFrontsGet()->Vector->ToArray(), fronts);
  }
  // Misses in a row count up.
  double delay = 0;
  EXPECT_FALSE(Detect(std::vector<double>(static_cast<size_t>(n), 0.0), delay));
  EXPECT_EQ(FMLS->MissedCountGet(), 2);
}

}  // namespace
}  // namespace kyx
