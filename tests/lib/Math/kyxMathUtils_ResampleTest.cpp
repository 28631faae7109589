/*
 * Tests sample-rate conversion from the inside out: first the streaming polyphase engine, then the
 * filter design that feeds it, and then the operators that combine both and trim the filter delay.
 * Conversions whose reduced factors are too large for the polyphase path go to a sinc operator,
 * which is compared with stored values and with polyphase results. Several alignment and level
 * checks push a sine through a conversion and recover its amplitude and phase by a least-squares
 * fit. Linear resampling and small helpers for time axes and sortedness come last.
 */
#include "lib/Math/kyxMathUtils_Resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "lib/Math/kyxMath_IIR.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "kyxMathUtilsTestSupport.h"

namespace kyx {
namespace {

using TResampleCase = testing_mathutils::TReferenceCase;
using testing_mathutils::ExpectNear;
using testing_mathutils::Values;

const TResampleCase& ResampleReference(const std::string& AName) {
  return testing_mathutils::ReferenceIn("resample_reference.txt", AName);
}

// Gives all test signals the same label, "x", so expressions in this file differ by their data and
// operators.
IRef<IkyxExpression_VectorOfDouble> ResampleV(const std::vector<double>& AValues) {
  return testing_mathutils::V(AValues, "x");
}

// The whole output of a fresh engine for ASignal followed by K − 1 zeros.
std::vector<double> Flushed(int32_t L, int32_t M, const std::vector<double>& AH, const std::vector<double>& ASignal) {
  Resampler r(L, M, AH.data(), static_cast<int32_t>(AH.size()));
  std::vector<double> in = ASignal;
  // The engine looks back over coefsPerPhase() samples. Appending one fewer zeros lets the last
  // signal sample pass through the entire filter, so no part of its response is lost.
  in.resize(ASignal.size() + r.coefsPerPhase() - 1, 0.0);
  std::vector<double> out(r.neededOutCount(static_cast<int32_t>(in.size())));
  const int32_t produced = r.apply(in.data(), static_cast<int32_t>(in.size()), out.data(),
                                   static_cast<int32_t>(out.size()));
  // Uses EXPECT because the ASSERT macros of GoogleTest return without a value and so cannot stand
  // in a function that returns a vector.
  EXPECT_EQ(produced, static_cast<int32_t>(out.size()));
  return out;
}

// The seed makes runs repeatable with one standard library, but normal_distribution may yield
// other numbers with another. Tests that use it therefore compare results with each other or with
// the input, not with stored numbers.
std::vector<double> ResampleRandomSignal(size_t ACount, uint32_t ASeed) {
  std::mt19937 gen(ASeed);
  std::normal_distribution<double> dist;
  std::vector<double> x(ACount);
  for (double& v : x) v = dist(gen);
  return x;
}

// --- Engine ----------------------------------------------------------------------------------

TEST(ResamplerTest, SmallCasesInOnePieceAndSplit) {
  struct TCaseDef {
    // The output rate is L/M times the input rate: L - 1 zeros are thought of as inserted after
    // each sample, the filter runs over that, and one result in M is kept.
    int32_t L, M;
    std::vector<double> h;
    std::vector<double> x;
    // Lengths of the successive calls; they must add up to the size of x, because the loop
    // advances through x by these amounts.
    std::vector<int32_t> blocks;
    std::vector<double> expected;
  };
  // For L = 2 and h = {1, 1}, the input 1, 2, 3 becomes 1, 0, 2, 0, 3, 0, and summing neighbours
  // gives 1, 1, 2, 2, 3, 3. With M = 2 and h = {1}, samples 1, 3 and 5 survive.
  const std::vector<TCaseDef> cases = {
      {2, 1, {1, 1}, {1, 2, 3}, {3}, {1, 1, 2, 2, 3, 3}},
      {2, 1, {1, 1}, {1, 2, 3}, {1, 2}, {1, 1, 2, 2, 3, 3}},
      {1, 2, {1}, {1, 2, 3, 4, 5}, {5}, {1, 3, 5}},
      // The fifth sample's successor is skipped: the next block starts at its second sample.
      {1, 2, {1}, {1, 2, 3, 4, 5, 6, 7, 8}, {5, 3}, {1, 3, 5, 7}},
      {1, 2, {1}, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 0, 1, 1, 0, 5}, {1, 3, 5, 7}},
  };
  for (const TCaseDef& c : cases) {
    Resampler r(c.L, c.M, c.h.data(), static_cast<int32_t>(c.h.size()));
    std::vector<double> out;
    size_t at = 0;
    for (int32_t block : c.blocks) {
      // Has to be asked again before each block, since the answer depends on where the previous
      // block left the engine as well as on the block length.
      const int32_t needed = r.neededOutCount(block);
      // One element more than announced, filled with a marker, so a write past the end is noticed
      // without leaving the buffer.
      std::vector<double> part(static_cast<size_t>(needed) + 1, -99.0);
      EXPECT_EQ(r.apply(c.x.data() + at, block, part.data(), needed), needed);
      EXPECT_EQ(part[needed], -99.0) << "wrote past the announced count";
      out.insert(out.end(), part.begin(), part.begin() + needed);
      at += static_cast<size_t>(block);
    }
    EXPECT_EQ(out, c.expected) << "L=" << c.L << " M=" << c.M << " blocks " << c.blocks.size();
  }
  const std::vector<double> one = {1};
  Resampler r(1, 2, one.data(), 1);
  // Outputs come from input indices 0, 2 and 4, hence three for five samples on a fresh engine;
  // rounding 5/2 down would give one too few.
  EXPECT_EQ(r.neededOutCount(5), 3);
}

TEST(ResamplerTest, MatchesUpfirdn) {
  for (const char* name : {"upfirdn_3_2", "upfirdn_2_5", "upfirdn_1_1", "upfirdn_4_1"}) {
    const TResampleCase& ref = ResampleReference(name);
    // The reference file holds doubles throughout, so integer factors are converted back here.
    const int32_t L = static_cast<int32_t>(ref.at("L")[0]);
    const int32_t M = static_cast<int32_t>(ref.at("M")[0]);
    const std::vector<double> out = Flushed(L, M, ref.at("h"), ref.at("x"));
    const std::vector<double>& y = ref.at("y");
    // The flush may reach past the filter's support: those outputs are zero.
    ASSERT_GE(out.size(), y.size()) << name;
    ExpectNear(std::vector<double>(out.begin(), out.begin() + y.size()), y, 1e-13, name);
    for (size_t i = y.size(); i < out.size(); ++i) EXPECT_EQ(out[i], 0.0) << name << " [" << i << "]";
  }
}

TEST(ResamplerTest, BlocksOfAnySizeGiveTheSameOutputsBitForBit) {
  struct TRates {
    int32_t L, M;
  };
  const std::vector<double> x = ResampleRandomSignal(3000, 7);
  for (const TRates rates : {TRates{160, 147}, TRates{147, 160}, TRates{2, 1}, TRates{1, 3}}) {
    // The large ratios get the long design and the small ones a short filter of 16, so both long
    // and short histories are exercised.
    const std::vector<double> h =
        Values(ResamplePolyphaseFilterCreate(rates.L, rates.M, rates.L * rates.M > 100 ? 128 : 16));
    // One call with the entire signal gives the outputs that the split runs have to reproduce.
    const std::vector<double> whole = Flushed(rates.L, rates.M, h, x);
    for (uint32_t seed = 1; seed <= 4; ++seed) {
      Resampler r(rates.L, rates.M, h.data(), static_cast<int32_t>(h.size()));
      std::vector<double> in = x;
      in.resize(x.size() + r.coefsPerPhase() - 1, 0.0);
      std::mt19937 gen(seed);
      // Blocks shorter and longer than the history, and empty ones.
      std::uniform_int_distribution<int32_t> size(0, seed % 2 == 0 ? 8 : 400);
      std::vector<double> out;
      size_t at = 0;
      while (at < in.size()) {
        // Capped at what is left of the input. A drawn size of zero leaves the position unchanged
        // and the loop simply draws again, so empty calls happen in the middle of a stream.
        const int32_t block = std::min<int32_t>(size(gen), static_cast<int32_t>(in.size() - at));
        std::vector<double> part(static_cast<size_t>(r.neededOutCount(block)));
        const int32_t produced =
            r.apply(in.data() + at, block, part.data(), static_cast<int32_t>(part.size()));
        ASSERT_EQ(produced, static_cast<int32_t>(part.size()));
        out.insert(out.end(), part.begin(), part.end());
        at += static_cast<size_t>(block);
      }
      // The lengths are compared first because the loop below indexes both vectors. Equality is
      // exact: the engine must add the same products in the same order wherever a block ends,
      // since another order could change the last bits.
      ASSERT_EQ(out.size(), whole.size()) << rates.L << "/" << rates.M << " seed " << seed;
      for (size_t i = 0; i < out.size(); ++i)
        ASSERT_EQ(out[i], whole[i]) << rates.L << "/" << rates.M << " seed " << seed << " [" << i << "]";
    }
  }
}

TEST(ResamplerTest, CoefficientLayoutAndPhaseLength) {
  const IRef<IkyxExpression_VectorOfDouble> filter = ResamplePolyphaseFilterCreate(160, 147, 128);
  // The design has 128·160 + 1 coefficients, an odd count, so it has a middle one and a delay of
  // half of 128 input samples.
  ASSERT_EQ(filter->ValueDimentionGet(), 20481);
  const std::vector<double> h = Values(filter);
  // 20481 coefficients padded to 20640 = 129·160.
  Resampler r(160, 147, h.data(), static_cast<int32_t>(h.size()));
  // 20481 / 160 is just over 128, so the phases are rounded up to 129 coefficients, with zeros
  // filling the rest. This number also sets how many zeros a flush needs.
  EXPECT_EQ(r.coefsPerPhase(), 129);
  // A unit impulse brings the coefficients back in upsampled order.
  const std::vector<double> impulse = {1.0};
  // With M = 1 no output is dropped, so output i is coefficient i. The flush feeds 1 + 128 samples
  // and yields 129·160 = 20640 values, of which the first 20481 are compared.
  const std::vector<double> back = Flushed(160, 1, h, impulse);
  ASSERT_GE(back.size(), h.size());
  for (size_t i = 0; i < h.size(); ++i) ASSERT_EQ(back[i], h[i]) << i;
}

// --- Filter design ---------------------------------------------------------------------------

TEST(ResampleFilterTest, DesignMatchesFirwinWithKaiserWindow) {
  struct TDef {
    int32_t L, M;
    const char* name;
  };
  for (const TDef d : {TDef{2, 1, "firwin_2_1"}, TDef{1, 2, "firwin_1_2"}, TDef{3, 2, "firwin_3_2"}}) {
    ExpectNear(Values(ResamplePolyphaseFilterCreate(d.L, d.M, 128)), ResampleReference(d.name).at("h"), 1e-13, d.name);
  }
  // For the long filter the reference stores the total count and a selection of coefficients, with
  // "index" giving the position that each stored value has in h.
  const TResampleCase& ref = ResampleReference("firwin_160_147");
  const std::vector<double> h = Values(ResamplePolyphaseFilterCreate(160, 147, 128));
  ASSERT_EQ(static_cast<double>(h.size()), ref.at("count")[0]);
  const std::vector<double>& index = ref.at("index");
  for (size_t i = 0; i < index.size(); ++i)
    EXPECT_NEAR(h[static_cast<size_t>(index[i])], ref.at("h")[i], 1e-14) << "h[" << index[i] << "]";
  double sum = 0.0;
  for (double v : h) sum += v;
  // The coefficients add up to L, not to 1. Inserting L - 1 zeros between samples lowers the level
  // by the factor L, and this gain makes up for it.
  EXPECT_NEAR(sum, 160.0, 1e-9);
}

TEST(ResampleFilterTest, ButterworthMatchesScipyButter) {
  for (const char* name : {"butter_0", "butter_1", "butter_2", "butter_3"}) {
    const TResampleCase& ref = ResampleReference(name);
    // Filled in place by the design function; A and B are compared with the two coefficient lists
    // of the reference.
    TkyxIIRFilterCoefficients c;
    LowPassButterworth2Get(c, ref.at("fc")[0], ref.at("fs")[0]);
    ExpectNear(c.A, ref.at("A"), 1e-12, std::string(name) + " A");
    ExpectNear(c.B, ref.at("B"), 1e-12, std::string(name) + " B");
  }
}

// The elements are scaled so that they add up to the requested sum: {1, 2, 1} adds up to 4, so a
// target of 2 multiplies by 0.5. The target is part of the operator text and so separates
// otherwise equal expressions.
TEST(ResampleFilterTest, NormalizeBySum) {
  const IRef<IkyxExpression_VectorOfDouble> x = ResampleV({1, 2, 1});
  EXPECT_EQ(Values(TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(x, 2.0)),
            (std::vector<double>{0.5, 1.0, 0.5}));
  EXPECT_EQ(TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(x, 160.0)->OperatorGet(),
            "NormalizeBySum{Sum:1.60000000000000E+002}");
  // The elements cancel to a sum of zero. Creation accepts this, because the sum is known only
  // when the value is computed.
  const IRef<IkyxExpression_VectorOfDouble> zero = TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(ResampleV({1, -1}), 1);
  EXPECT_THROW(zero->ValueGet(), EZeroDivide);
  // The failure stored nothing: asking again fails again.
  EXPECT_THROW(zero->ValueGet(), EZeroDivide);
}

TEST(ResampleFilterTest, PreconditionsFailAssertions) {
  const std::vector<double> h = {1.0, 1.0};
  const IRef<IkyxExpression_VectorOfDouble> x = ResampleV({1, 2, 3});
  // The lengths 16 and 128 are accepted elsewhere in these tests. Being even is not enough, as the
  // refusal of 130 shows.
  EXPECT_THROW(ResamplePolyphaseFilterCreate(2, 1, 127), EAssertionFailed);
  EXPECT_THROW(ResamplePolyphaseFilterCreate(2, 1, 0), EAssertionFailed);
  EXPECT_THROW(ResamplePolyphaseFilterCreate(2, 1, 130), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), x,
                                                                         2, 1, true),
               EAssertionFailed);
  EXPECT_THROW(TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(x, IRef<IkyxExpression_VectorOfDouble>(),
                                                                         2, 1, true),
               EAssertionFailed);
  EXPECT_THROW(ResampleExpressionCreate(x, 0, 48000), EAssertionFailed);
  EXPECT_THROW(TkyxExpression_NormalizeBySum_VectorOfDouble::CoCreate(IRef<IkyxExpression_VectorOfDouble>(), 1),
               EAssertionFailed);
  EXPECT_THROW(IsSorted(IRef<IkyxExpression_VectorOfDouble>(), true), EAssertionFailed);
  Resampler r(2, 1, h.data(), 2);
  std::vector<double> out(5);
  const std::vector<double> in = {1, 2, 3};
  // Three inputs at L = 2 produce six outputs, but only five places are offered. The engine
  // refuses the call and does not cut the output short.
  EXPECT_THROW(r.apply(in.data(), 3, out.data(), 5), EAssertionFailed);
}

// --- Operators -------------------------------------------------------------------------------

TEST(ResamplePolyphaseTest, MatchesUpfirdnTrimmedBothWays) {
  struct TDef {
    // The rates are given in hertz, while the operator text shows them reduced by their greatest
    // common divisor: 44100 and 48000 share 300, which leaves 147 and 160.
    int32_t from, to;
    const char* name;
    const char* text;
  };
  for (const TDef d : {TDef{44100, 48000, "poly_44100_48000", "ResamplePolyphase{147->160 | trim}"},
                       TDef{48000, 44100, "poly_48000_44100", "ResamplePolyphase{160->147 | trim}"}}) {
    const TResampleCase& ref = ResampleReference(d.name);
    const IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(ResampleV(ref.at("x")), d.from, d.to);
    EXPECT_EQ(y->OperatorGet(), d.text);
    // The trimmed length is announced before the value is computed, so callers can rely on it
    // without paying for the filtering.
    EXPECT_EQ(y->ValueDimentionGet(), static_cast<int32_t>(ref.at("y").size())) << d.name;
    ExpectNear(Values(y), ref.at("y"), 1e-12, d.name);
  }
}

// A trimmed result has ceil(n·to/from) elements. One sample from 44100 to 48000 gives ceil(1.088)
// = 2, exactly 147 samples give 160, and 4801 samples from 48000 to 44100 give ceil(4410.9) =
// 4411.
TEST(ResamplePolyphaseTest, LengthsFollowTheRateRatio) {
  struct TDef {
    int32_t from, to, n;
  };
  for (const TDef d : {TDef{44100, 48000, 1}, TDef{44100, 48000, 2}, TDef{44100, 48000, 147},
                       TDef{44100, 48000, 1000}, TDef{44100, 48000, 44100}, TDef{48000, 44100, 1},
                       TDef{48000, 44100, 160}, TDef{48000, 44100, 4801}, TDef{8000, 44100, 333}}) {
    const IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(ResampleV(std::vector<double>(d.n, 0.25)), d.from, d.to);
    // Multiplying before dividing keeps exact ratios exact: 147·48000 / 44100 is 160, with no
    // rounding error for ceil to lift to 161.
    const int32_t expected = static_cast<int32_t>(std::ceil(static_cast<double>(d.n) * d.to / d.from));
    EXPECT_EQ(y->ValueDimentionGet(), expected) << d.from << "->" << d.to << " n=" << d.n;
    // The computed vector must have the length that was announced, not just the right formula in
    // the announcement.
    EXPECT_EQ(y->ValueGet()->DimentionGet(), expected) << d.from << "->" << d.to << " n=" << d.n;
  }
}

TEST(ResamplePolyphaseTest, UpsampledSineLinesUpWithTheInput) {
  std::vector<double> x(1000);
  // 0.05 cycles per sample is a period of 20 samples, far below the Nyquist limit of 0.5, so the
  // filter should leave the sine as it is.
  for (size_t k = 0; k < x.size(); ++k) x[k] = std::sin(2 * M_PI * 0.05 * static_cast<double>(k));
  const IRef<IkyxExpression_VectorOfDouble> y =
      TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(ResampleV(x), 1, 2, true);
  EXPECT_EQ(y->OperatorGet(), "ResamplePolyphase{1->2 | trim}");
  ASSERT_EQ(y->ValueDimentionGet(), 2000);
  // After trimming, output i belongs to input time i/2. An error in removing the delay would show
  // up here as a phase shift.
  const std::vector<double> v = Values(y);
  // Away from the edges the output is the sine at half-sample times (80 dB filter).
  for (size_t i = 300; i < 1700; ++i)
    ASSERT_NEAR(v[i], std::sin(2 * M_PI * 0.05 * static_cast<double>(i) / 2.0), 2e-4) << i;
  // Untrimmed: every output, the filter delay included, and the length known only by computing.
  const IRef<IkyxExpression_VectorOfDouble> full =
      TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(ResampleV(x), 1, 2, false);
  EXPECT_EQ(full->OperatorGet(), "ResamplePolyphase{1->2}");
  // A phase of the doubling filter holds 129 coefficients, so 128 flush zeros follow the 1000
  // samples, and each of the 1128 inputs gives two outputs.
  EXPECT_EQ(full->ValueDimentionGet(), (1000 + 128) * 2);
}

// With equal rates and trimming, the very same object comes back, so no filter is designed or run.
// Without trimming the caller asks for the delayed output, and the filter does run at a ratio of 1
// to 1.
TEST(ResamplePolyphaseTest, SameRateGivesTheSignalItself) {
  const std::vector<double> x = ResampleRandomSignal(500, 3);
  const IRef<IkyxExpression_VectorOfDouble> signal = ResampleV(x);
  for (int32_t rate : {1, 44100, 48000}) {
    EXPECT_EQ(ResampleExpressionCreate(signal, rate, rate).get(), signal.get()) << rate;
    EXPECT_EQ(TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(signal, rate, rate, true).get(), signal.get());
  }
  // Without trimming the output keeps the filter's delay of 64 samples and is otherwise the input.
  const std::vector<double> full =
      Values(TkyxExpression_ResamplePolyphase_VectorOfDouble::CoCreate(signal, 48000, 48000, false));
  // The 128 extra samples are split evenly, 64 before the signal and 64 after it, which is why the
  // comparison starts at index 64.
  ASSERT_EQ(full.size(), x.size() + 128);
  for (size_t i = 0; i < x.size(); ++i) ASSERT_NEAR(full[64 + i], x[i], 1e-12) << i;
}

// Two separately built conversions of one signal have equal keys, so the second request returns
// the first one's value object. A different target rate must break that equality.
TEST(ResamplePolyphaseTest, EqualExpressionsShareOneValue) {
  const IRef<IkyxExpression_VectorOfDouble> signal = ResampleV(ResampleRandomSignal(300, 5));
  const IRef<IkyxExpression_VectorOfDouble> a = ResampleExpressionCreate(signal, 44100, 48000);
  const IRef<IkyxExpression_VectorOfDouble> b = ResampleExpressionCreate(signal, 44100, 48000);
  EXPECT_TRUE(a->IsEqualTo(IRef<IkyxExpression>(b)));
  EXPECT_EQ(a->ValueGet().get(), b->ValueGet().get());
  EXPECT_FALSE(a->IsEqualTo(IRef<IkyxExpression>(ResampleExpressionCreate(signal, 44100, 96000))));
}

// --- Time alignment and the path for large reduced factors -------------------------------------

// A sine fitted to y[AFirst .. ALast) by least squares: y[k] ≈ Amplitude·sin(ω·k + Phase).
struct TSineFit {
  // Phase comes from atan2 and lies between -π and π, so differences between phases need wrapping.
  // ResidualRms measures what the fitted sine leaves over, such as noise or other frequencies.
  double Amplitude, Phase, ResidualRms;
};

// Fits a·sin(ωk) + b·cos(ωk), which is linear in a and b, so two equations built from five sums
// solve it without iteration. k counts from the start of y, not from AFirst, so the phase refers
// to sample 0 of the whole output.
TSineFit FitSine(const std::vector<double>& y, double AOmega, size_t AFirst, size_t ALast) {
  double ss = 0, sc = 0, cc = 0, ys = 0, yc = 0;
  for (size_t k = AFirst; k < ALast; ++k) {
    const double s = std::sin(AOmega * static_cast<double>(k)), c = std::cos(AOmega * static_cast<double>(k));
    ss += s * s;
    sc += s * c;
    cc += c * c;
    ys += y[k] * s;
    yc += y[k] * c;
  }
  // Cramer's rule for the two equations a·ss + b·sc = ys and a·sc + b·cc = yc.
  const double det = ss * cc - sc * sc;
  const double a = (ys * cc - yc * sc) / det;  // sine part
  const double b = (yc * ss - ys * sc) / det;  // cosine part
  double residual = 0;
  for (size_t k = AFirst; k < ALast; ++k) {
    const double w = AOmega * static_cast<double>(k);
    const double e = y[k] - a * std::sin(w) - b * std::cos(w);
    residual += e * e;
  }
  // A·sin(ωk + φ) expands to A·cos φ·sin(ωk) + A·sin φ·cos(ωk), so a = A·cos φ and b = A·sin φ.
  // Swapping the arguments of atan2 would give a different angle.
  return {std::hypot(a, b), std::atan2(b, a), std::sqrt(residual / static_cast<double>(ALast - AFirst))};
}

// A sine of AFrequency hertz and phase APhase at rate AFrom, resampled to ATo, fitted
// over its outputs away from the edges (100 samples of the lower rate).
TSineFit ResampledSine(int32_t AFrom, int32_t ATo, double AFrequency, double APhase, int64_t ALowerRateSamples) {
  const double low = std::min(AFrom, ATo);
  // The length is counted at the lower rate so that each pair spans a similar number of periods
  // there. From 384000 to 8000, 600 low-rate samples take 600·384000 / 8000 = 28800 inputs.
  const int64_t n = ALowerRateSamples * AFrom / static_cast<int64_t>(low);
  std::vector<double> x(static_cast<size_t>(n));
  for (int64_t i = 0; i < n; ++i)
    x[static_cast<size_t>(i)] = std::sin(2 * M_PI * AFrequency * static_cast<double>(i) / AFrom + APhase);
  const std::vector<double> y = Values(ResampleExpressionCreate(ResampleV(x), AFrom, ATo));
  EXPECT_EQ(y.size(), static_cast<size_t>(std::ceil(static_cast<double>(n) * ATo / AFrom)));
  // Converts 100 samples of the lower rate into output samples: from 8000 to 48000 that is 600 at
  // each end. ALowerRateSamples must be well above 200, or nothing is left in the middle to fit.
  const size_t edge = static_cast<size_t>(100 * ATo / low);
  // The fit uses the frequency in radians per output sample, so the rate here has to be ATo and
  // not AFrom.
  return FitSine(y, 2 * M_PI * AFrequency / ATo, edge, y.size() - edge);
}

// The rates of the program's devices and files.
const int32_t CProgramRates[] = {8000,  11025, 16000, 22050,  24000,  32000,  44100,
                                 48000, 88200, 96000, 176400, 192000, 352800, 384000};

TEST(ResampleAlignmentTest, OutputSamplesLieOnTheInputsTimeAxisForEveryRatePair) {
  // A sine of known phase must come out with that phase at the times k/to:
  // a shift of δ output samples turns the phase by ω·δ.
  for (int32_t from : CProgramRates)
    for (int32_t to : CProgramRates) {
      // Equal rates return the input object, so there is no conversion to measure.
      if (from == to) continue;
      // 0.3 of the lower rate is 0.6 of its Nyquist frequency, well inside the pass band in both
      // directions.
      const double f = 0.3 * std::min(from, to);
      const double phase = 0.7;
      const TSineFit fit = ResampledSine(from, to, f, phase, 600);
      // remainder brings the phase difference to the nearest equivalent within half a turn, since
      // the fitted phase may be a whole turn away. Dividing by the radians per output sample turns
      // the angle into a shift in samples.
      const double shift = std::remainder(phase - fit.Phase, 2 * M_PI) / (2 * M_PI * f / to);
      EXPECT_LT(std::abs(shift), 0.01) << from << " -> " << to << ": " << shift << " output samples";
      EXPECT_NEAR(fit.Amplitude, 1.0, 1e-3) << from << " -> " << to;
    }
}

// The pairs share no common factor, so reducing them changes nothing, and the operator text shows
// the rates as given. The reduced factors alone select the sinc operator; the caller's function is
// the same.
TEST(ResampleSincTest, MatchesTheKernelEvaluatedDirectly) {
  // Down and up with reduced factors above 2560 (10007 and 2999 are prime).
  for (const auto& [name, from, to] :
       {std::tuple{"sinc_10007_1000", 10007, 1000}, std::tuple{"sinc_2999_10007", 2999, 10007}}) {
    const TResampleCase& ref = ResampleReference(name);
    const IRef<IkyxExpression_VectorOfDouble> y = ResampleExpressionCreate(ResampleV(ref.at("x")), from, to);
    EXPECT_EQ(y->OperatorGet(), Format("ResampleSinc{%d->%d}", {from, to}));
    EXPECT_EQ(y->ValueDimentionGet(), static_cast<int32_t>(ref.at("y").size())) << name;
    ExpectNear(Values(y), ref.at("y"), 2e-6, name);
  }
}

TEST(ResampleSincTest, PassBandAndStopBandOfThePolyphasePath) {
  // 11025 and 384000 Hz reduce to 147/5120, beyond the polyphase filters;
  // 11025 and 192000 Hz (147/2560) are the largest polyphase pair at the
  // same lower rate. Pass band up to 0.9 of the lower Nyquist frequency,
  // images of the upsampled sine 80 dB down: as the polyphase path.
  for (const auto& [from, to, polyFrom, polyTo] :
       {std::tuple{11025, 384000, 11025, 192000}, std::tuple{384000, 11025, 192000, 11025}})
    for (double fraction : {0.1, 0.5, 0.9}) {
      // Nyquist at 11025 Hz is 5512.5 Hz, so the three fractions give 551.25, 2756.25 and 4961.25
      // Hz.
      const double f = fraction * 11025 / 2;
      const TSineFit sinc = ResampledSine(from, to, f, 0.3, 2000);
      const TSineFit poly = ResampledSine(polyFrom, polyTo, f, 0.3, 2000);
      SCOPED_TRACE(::testing::Message() << from << " -> " << to << " at " << fraction << " of Nyquist");
      EXPECT_LT(std::abs(20 * std::log10(sinc.Amplitude)), 0.0004);
      EXPECT_NEAR(20 * std::log10(sinc.Amplitude), 20 * std::log10(poly.Amplitude), 1e-5);
      // A leftover sine of amplitude A has an rms of A/√2, so the factor √2 turns the residual
      // into an equivalent amplitude. -80 dB corresponds to 0.0001 of the unit input.
      EXPECT_LT(20 * std::log10(sinc.ResidualRms * std::sqrt(2.0)), -80.0);
    }
  // Stop band: what lies above the new Nyquist frequency does not fold back.
  for (double fraction : {1.1, 1.5, 3.0, 10.0}) {
    const TSineFit fit = ResampledSine(384000, 11025, fraction * 11025 / 2, 0.3, 2000);
    EXPECT_LT(20 * std::log10(fit.ResidualRms * std::sqrt(2.0)), -80.0) << "alias of " << fraction;
  }
}

// The largest factor still handled by polyphase filters is 2560, inclusive; 2561 switches to the
// sinc operator. The 6000 samples then give ceil(6000 / 2561) = 3 outputs, so few that only
// finiteness is asked of them.
TEST(ResampleSincTest, TheBoundaryOfThePolyphasePathAndShortSignals) {
  const IRef<IkyxExpression_VectorOfDouble> x = ResampleV(std::vector<double>(6000, 1.0));
  EXPECT_EQ(ResampleExpressionCreate(x, 2560, 1)->OperatorGet(), "ResamplePolyphase{2560->1 | trim}");
  const IRef<IkyxExpression_VectorOfDouble> over = ResampleExpressionCreate(x, 2561, 1);
  EXPECT_EQ(over->OperatorGet(), "ResampleSinc{2561->1}");
  EXPECT_EQ(over->ValueDimentionGet(), 3);
  for (double v : Values(over)) EXPECT_TRUE(std::isfinite(v));
  // 48000 → 1 keeps the first sample of a signal shorter than one output period.
  const IRef<IkyxExpression_VectorOfDouble> short_ = ResampleExpressionCreate(ResampleV({0.5, 0.5, 0.5}), 48000, 1);
  EXPECT_EQ(short_->ValueDimentionGet(), 1);
  EXPECT_EQ(Values(short_).size(), 1u);
}

TEST(ResampleLinearTest, DesignCasesAndEdges) {
  // Output i is read at input position i·2/3, that is 0, 0.667, 1.333 and 2, and interpolated
  // between neighbours. The grid ends on the last input, which gives four values, where the ceil
  // rule of the polyphase operator would give five.
  const IRef<IkyxExpression_VectorOfDouble> y = TkyxExpression_Resample_VectorOfDouble::CoCreate(ResampleV({0, 10, 20}), 2, 3);
  EXPECT_EQ(y->OperatorGet(), "Resample{2, 3}");
  EXPECT_EQ(y->ValueDimentionGet(), 4);
  const std::vector<double> v = Values(y);
  ASSERT_EQ(v.size(), 4u);
  EXPECT_EQ(v[0], 0.0);
  EXPECT_EQ(v[1], 6.666666666666666);
  EXPECT_EQ(v[2], 13.333333333333332);
  EXPECT_EQ(v[3], 20.0);
  // A single sample has no neighbour to interpolate towards and is returned as it is, whatever the
  // ratio.
  EXPECT_EQ(Values(TkyxExpression_Resample_VectorOfDouble::CoCreate(ResampleV({7}), 48000, 1)), (std::vector<double>{7}));
  // An empty input is refused at creation with an integer range error and does not yield an empty
  // result.
  EXPECT_THROW(TkyxExpression_Resample_VectorOfDouble::CoCreate(TkyxExpression_VectorOfDouble::Empty(), 2, 3),
               EIntOverflow);
}

// --- Helpers ---------------------------------------------------------------------------------

TEST(ResampleHelpersTest, TimeAxisAndIsSorted) {
  // The arguments are the sample rate, the number of points and the index that lies at time zero.
  // Point i is at (i - 1)/1000 s here, so the axis starts at a negative time.
  const std::vector<double> t = Values(TimeAxisCreate(1000, 4, 1));
  ASSERT_EQ(t.size(), 4u);
  EXPECT_DOUBLE_EQ(t[0], -0.001);
  EXPECT_EQ(t[1], 0.0);
  EXPECT_DOUBLE_EQ(t[2], 0.001);
  EXPECT_DOUBLE_EQ(t[3], 0.002);

  struct TDef {
    std::vector<double> x;
    bool ascending;
    bool sorted;
  };
  const double nan = std::nan("");
  // Equal neighbours count as sorted in both directions, and one element is sorted either way. {1,
  // NaN, 0} passes as ascending because neither comparison with NaN reports a wrong order and 1 is
  // not compared with 0. {3, 2, 2, 4} fails only at its last step.
  for (const TDef& d : std::vector<TDef>{{{1, 1, 2}, true, true},
                                         {{2, 1}, true, false},
                                         {{2, 1}, false, true},
                                         {{1, 2}, false, false},
                                         {{5}, true, true},
                                         {{5}, false, true},
                                         {{1, nan, 0}, true, true},
                                         {{3, 2, 2, 4}, false, false}}) {
    EXPECT_EQ(IsSorted(ResampleV(d.x), d.ascending), d.sorted) << d.x.size() << (d.ascending ? " asc" : " desc");
  }
}

}  // namespace
}  // namespace kyx
