/*
 * Checks a power-of-two FFT from its bit-reversal tables and butterfly schedule up to the real,
 * windowed, reversed, shifted and inverse transforms built on them. Most spectra are compared
 * within a tolerance to a direct long-double DFT, while paths that must do the same arithmetic,
 * such as strided against plain channels, are compared exactly. Signals come from seeded
 * generators, so a failing case repeats. Processors and channel mappings live in reference-counted
 * caches shared by the whole process, which is why the cache cases compare counts before and
 * after. The numpy comparison reads its cases from a text file under KYX_TEST_DATA_DIR.
 */
#include "lib/Math/kyxFFTUtils.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace kyx {
namespace {

using TProcessor = TkyxTransform_FFTr::_tProcessor;
using TMapping = TkyxTransform_FFTr::_tIndicesMapping;
using cplx = std::complex<long double>;

// The DFT with the given exponent sign, summed in long double over a table
// of long-double twiddles.
std::vector<cplx> NaiveDFT(const std::vector<cplx>& y, int sign = -1) {
  const size_t N = y.size();
  const long double twoPi = 6.283185307179586476925286766559L;
  // Splitting the input into real and imaginary arrays keeps the inner loop in plain real
  // arithmetic. The sum is quadratic in N, which limits the sizes that can reasonably be checked
  // against it.
  std::vector<long double> c(N), s(N), yr(N), yi(N);
  for (size_t m = 0; m < N; ++m) {
    c[m] = std::cos(twoPi * (long double)m / (long double)N);
    // The sign goes into the sine alone, so −1 gives the forward exponent and +1 the inverse one.
    // Neither direction is scaled by 1/N; callers that need the factor apply it themselves.
    s[m] = sign * std::sin(twoPi * (long double)m / (long double)N);
    yr[m] = y[m].real();
    yi[m] = y[m].imag();
  }
  std::vector<cplx> X(N);
  for (size_t k = 0; k < N; ++k) {
    long double re = 0, im = 0;
    size_t m = 0;
    for (size_t n = 0; n < N; ++n) {
      re += yr[n] * c[m] - yi[n] * s[m];
      im += yr[n] * s[m] + yi[n] * c[m];
      // m tracks n·k mod N without a product that could grow large. Both m and k are below N, so
      // their sum is below 2N and one subtraction brings it back. For N = 8 and k = 3, m runs 0,
      // 3, 6, 1, 4, 7, 2, 5.
      m += k;
      if (m >= N) m -= N;
    }
    X[k] = cplx(re, im);
  }
  return X;
}

std::vector<cplx> RealBlock(const std::vector<double>& y) {
  std::vector<cplx> result(y.size());
  for (size_t i = 0; i < y.size(); ++i) result[i] = y[i];
  return result;
}

std::vector<double> FftRandomSignal(size_t n, uint32_t seed) {
  // The standard fixes the engine's sequence but not how the distribution maps it to doubles, so
  // the values may differ between standard libraries. The tests stay valid because each expected
  // result is computed from the same signal.
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> x(n);
  for (double& v : x) v = dist(gen);
  return x;
}

// max |a − b| / max |b|, the error relative to the largest reference value.
double RelativeError(const TkyxComplexRecord* a, const std::vector<cplx>& b, size_t count) {
  long double maxDiff = 0, maxRef = 0;
  for (size_t k = 0; k < count; ++k) {
    maxDiff = std::max(maxDiff, std::abs(cplx(a[k].Re, a[k].Im) - b[k]));
    maxRef = std::max(maxRef, std::abs(b[k]));
  }
  // With an all-zero reference there is nothing to divide by, so the absolute difference is
  // returned instead.
  return double(maxRef > 0 ? maxDiff / maxRef : maxDiff);
}

void ExpectSpectrumOf(const std::vector<double>& y, const std::vector<TkyxComplexRecord>& X, double tolerance = 1e-12) {
  const std::vector<cplx> expected = NaiveDFT(RealBlock(y));
  // X may hold fewer bins than y has samples, so a half spectrum can be passed as well. A failed
  // ASSERT leaves only this helper, not the calling test. The tolerance below is absolute, unlike
  // that of RelativeError.
  ASSERT_LE(X.size(), expected.size());
  for (size_t k = 0; k < X.size(); ++k) {
    EXPECT_NEAR(X[k].Re, double(expected[k].real()), tolerance) << "bin " << k;
    EXPECT_NEAR(X[k].Im, double(expected[k].imag()), tolerance) << "bin " << k;
  }
}

// --- Tables -------------------------------------------------------------------------

TEST(kyxFFTUtils, BitReversalTablesOfSixteen) {
  TProcessor p(16);
  // Each swap is listed once, larger index first and ordered by the smaller one. With four bits, 1
  // = 0001 reverses to 8 = 1000, and 3 = 0011 to 12 = 1100. The indices 0, 6, 9 and 15 read the
  // same both ways and go to the other table, so 6·2 + 4 = 16 covers the block.
  const std::vector<std::pair<int32_t, int32_t>> pairs = {{8, 1}, {4, 2}, {12, 3}, {10, 5}, {14, 7}, {13, 11}};
  EXPECT_EQ(p.ShuffleIndices(), pairs);
  EXPECT_EQ(p.NoShuffleIndices(), (std::vector<int32_t>{0, 6, 9, 15}));
  const std::vector<int32_t> reversal = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  EXPECT_EQ(p.ShuffleIndices2(), reversal);
  EXPECT_EQ(p.StepCount(), 4);
}

TEST(kyxFFTUtils, TableSizesFollowTheFFTSize) {
  struct Case {
    int32_t N, pairs, fixed, stages;
  };
  // An index stays in place when its bits form a palindrome. For 1024 the ten bits leave five free
  // choices, hence 2^5 = 32 fixed indices and (1024 − 32) / 2 = 496 pairs. Size 1 has index 0
  // alone and no stages.
  for (const Case& c : {Case{1, 0, 1, 0}, Case{2, 0, 2, 1}, Case{4, 1, 2, 2}, Case{1024, 496, 32, 10}}) {
    TProcessor p(c.N);
    EXPECT_EQ(int32_t(p.ShuffleIndices().size()), c.pairs) << c.N;
    EXPECT_EQ(int32_t(p.NoShuffleIndices().size()), c.fixed) << c.N;
    EXPECT_EQ(p.StepCount(), c.stages) << c.N;
    // Each stage combines all N values in N/2 butterflies, so 1024 needs 10·512 = 5120
    // instructions. For N = 1 both factors are zero and the schedule is empty.
    EXPECT_EQ(p.Instructions().size(), size_t(c.stages) * size_t(c.N / 2)) << c.N;
  }
  EXPECT_EQ(TProcessor(1024).Instructions().size(), 5120u);
}

TEST(kyxFFTUtils, StageDataAndScheduleLayout) {
  TProcessor p(8);
  ASSERT_EQ(p.StepData().size(), 3u);
  for (int s = 0; s < 3; ++s) {
    const TkyxFFTransformStepData& step = p.StepData()[size_t(s)];
    const int L = 2 << s;
    // Step and IndexOffset are twice the distances seen in the instructions, which count complex
    // records. In stage 1, where L = 4, instruction 5 joins records 4 and 6, two apart, while
    // IndexOffset is 4.
    EXPECT_EQ(step.Step, 2 * L);
    EXPECT_EQ(step.wIndexMax, L / 2);
    EXPECT_EQ(step.IndexOffset, L);
    // The twiddles are indexed from 1, and entry 0 is a filler with a zero real part, hence the
    // extra element. Entry j holds the angle 2π(j − 1)/L with a positive sine; for L = 8, w[2]
    // lies at π/4 and w[4] at 3π/4.
    ASSERT_EQ(step.w.size(), size_t(L / 2 + 1));
    EXPECT_EQ(step.w[0].Re, 0.0);
    EXPECT_EQ(step.w[1].Re, 1.0);
    EXPECT_EQ(step.w[1].Im, 0.0);
    for (int j = 1; j <= L / 2; ++j) {
      const double angle = 2 * M_PI * (j - 1) / L;
      EXPECT_NEAR(step.w[size_t(j)].Re, std::cos(angle), 1e-15);
      EXPECT_NEAR(step.w[size_t(j)].Im, std::sin(angle), 1e-15);
    }
  }
  // Stage 2 (L = 8, h = 4): twiddle 1 with the one group, then twiddle 2 ...
  const auto& instructions = p.Instructions();
  // Three stages of four butterflies each, so stage s starts at instruction 4s. Within a stage the
  // twiddle index j is the outer loop and the group the inner one: stage 1 runs (0,2), (4,6) for j
  // = 1 and then (1,3), (5,7) for j = 2.
  ASSERT_EQ(instructions.size(), 12u);
  EXPECT_EQ(instructions[0].Index1, 0);  // stage 0, j = 1, groups 0..3
  EXPECT_EQ(instructions[0].Index2, 1);
  EXPECT_EQ(instructions[3].Index1, 6);
  EXPECT_EQ(instructions[5].Index1, 4);  // stage 1, j = 1, group 1
  EXPECT_EQ(instructions[5].Index2, 6);
  EXPECT_EQ(instructions[6].Index1, 1);  // stage 1, j = 2, group 0
  // The address is compared, not the value: an instruction points into the processor's own twiddle
  // table. The stage vectors must therefore not be reallocated or moved once the schedule refers
  // to them.
  EXPECT_EQ(instructions[6].pW, &p.StepData()[1].w[2]);
  EXPECT_EQ(instructions[11].Index1, 3);
  EXPECT_EQ(instructions[11].Index2, 7);
}

TEST(kyxFFTUtils, SizesThatAreNotPowersOfTwoFail) {
  // 1025 sits just above a power of two, and zero and a negative size must fail as well. Size 1
  // counts as 2^0 and is valid. The size 2^20 is only put to the predicate, so no tables are built
  // for it.
  for (int32_t n : {0, -4, 3, 6, 1000, 1025}) EXPECT_THROW(TkyxTransform_FFTr(n, 1, 1), EAssertionFailed) << n;
  for (int32_t n : {1, 2, 4, 1 << 20}) EXPECT_TRUE(FFTSizeIsPowerOf2(n)) << n;
}

// --- Butterfly passes ------------------------------------------------------------------

// The passes reorder the schedule for speed; they must compute bit for bit
// what running the schedule in order computes.
TEST(kyxFFTUtils, PassesEqualTheScheduleBitForBit) {
  // Up to 2^16, so that every level of the cache blocking is crossed.
  for (int32_t N = 1; N <= 1 << 16; N *= 2) {
    TProcessor p(N);
    const std::vector<double> x = FftRandomSignal(2 * size_t(N), uint32_t(N));
    std::vector<TkyxComplexRecord> a(static_cast<size_t>(N)), b(static_cast<size_t>(N));
    auto fill = [&] {
      for (int32_t i = 0; i < N; ++i) a[size_t(i)] = TkyxComplexRecord(x[size_t(2 * i)], x[size_t(2 * i + 1)]);
    };
    fill();
    b = a;
    // a goes through the optimised passes and b through the plain schedule, both starting from the
    // same values and without any bit-reversal step, since only the butterflies are under test.
    p.InstructionsProcess(a.data());
    for (const auto& instruction : p.Instructions()) instruction.Process(b.data());
    // memcmp is stricter than comparing doubles, as it also tells +0 from −0. Reordering
    // independent butterflies keeps the bits, but changing the arithmetic in one path only, for
    // example by fusing a multiply and an add, can break the match.
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(TkyxComplexRecord)), 0) << "forward " << N;
    // Both buffers were overwritten by the forward run, so the input has to be loaded again before
    // the inverse passes.
    fill();
    b = a;
    p.InstructionsProcessInverse(a.data());
    for (const auto& instruction : p.Instructions()) instruction.ProcessInverse(b.data());
    EXPECT_EQ(std::memcmp(a.data(), b.data(), a.size() * sizeof(TkyxComplexRecord)), 0) << "inverse " << N;
  }
}

// --- Forward transform -------------------------------------------------------------------

TEST(kyxFFTUtils, ForwardMatchesLongDoubleDFTUpTo8192) {
  for (int32_t N = 1; N <= 8192; N *= 2) {
    TkyxTransform_FFTr fft(N, 1, 1);
    // A full block and a shorter, zero-padded one.
    for (int32_t length : {N, std::max(1, N - N / 3)}) {
      // For N = 1 and N = 2 the division N / 3 gives 0, so both lengths equal N. Padding starts at
      // N = 4 with length 3; N = 8 gives length 6.
      const std::vector<double> x = FftRandomSignal(size_t(length), uint32_t(N + length));
      std::vector<double> y(x);
      y.resize(size_t(N), 0.0);
      const std::vector<cplx> expected = NaiveDFT(RealBlock(y));
      std::vector<TkyxComplexRecord> X(static_cast<size_t>(N));
      fft.Process(length, x.data(), X.data(), -1, 0);
      // The bound grows with the number of stages, because rounding errors build up from stage to
      // stage: 1e-11 for sizes 1 and 2, 1.3e-10 for 8192.
      EXPECT_LT(RelativeError(X.data(), expected, size_t(N)), 1e-10 * std::max(1.0, std::log2(double(N))) / 10)
          << "N=" << N << " L=" << length;
      if (length < N) {
        // Mean removal: the loaded block sums to zero, the padding included.
        double sum = 0;
        for (double v : x) sum += v;
        // The divisor is the FFT size, not the sample count. With N = 4 and three samples, a
        // quarter of the sum is taken from each sample and the fourth place holds minus that
        // quarter.
        std::vector<double> yDC(static_cast<size_t>(N), -sum / N);
        for (int32_t i = 0; i < length; ++i) yDC[size_t(i)] = x[size_t(i)] - sum / N;
        std::vector<TkyxComplexRecord> XDC(static_cast<size_t>(N));
        fft.Process_RemoveDC(length, x.data(), XDC.data(), -1, 0);
        EXPECT_LT(RelativeError(XDC.data(), NaiveDFT(RealBlock(yDC)), size_t(N)), 1e-11) << "DC N=" << N;
      }
      std::vector<TkyxComplexRecord> half(static_cast<size_t>(N / 2 + 1));
      fft.Process(length, x.data(), half.data(), N / 2 + 1, 0);
      for (size_t k = 0; k < half.size(); ++k) {
        // Asking for N/2 + 1 bins only shortens the output. The same transform runs underneath, so
        // the values must be equal and not merely close.
        EXPECT_EQ(half[k].Re, X[k].Re);
        EXPECT_EQ(half[k].Im, X[k].Im);
      }
    }
  }
}

TEST(kyxFFTUtils, ImpulseAndConstant) {
  const int32_t N = 32;
  TkyxTransform_FFTr fft(N);
  std::vector<double> x(N, 0.0);
  x[0] = 1.0;
  std::vector<TkyxComplexRecord> X(N);
  // A unit impulse at index 0 has the value 1 in each bin, and a constant of 1 puts N into bin 0
  // and nothing elsewhere. Together they show that the forward transform is not scaled.
  fft.Process(N, x.data(), X.data());
  for (const auto& v : X) {
    EXPECT_NEAR(v.Re, 1.0, 1e-15);
    EXPECT_NEAR(v.Im, 0.0, 1e-15);
  }
  std::fill(x.begin(), x.end(), 1.0);
  fft.Process(N, x.data(), X.data());
  EXPECT_NEAR(X[0].Re, N, 1e-13);
  for (int k = 1; k < N; ++k) EXPECT_NEAR(std::hypot(X[k].Re, X[k].Im), 0.0, 1e-13) << k;
}

TEST(kyxFFTUtils, SizeOneAndTwo) {
  TkyxTransform_FFTr one(1);
  const double v = 2.5;
  TkyxComplexRecord X1;
  // With a single point there is no butterfly, and the bin is the sample itself. With two points
  // the one butterfly yields 3 + 1 = 4 and 3 − 1 = 2.
  one.Process(1, &v, &X1);
  EXPECT_EQ(X1.Re, 2.5);
  EXPECT_EQ(X1.Im, 0.0);
  EXPECT_TRUE(one.Processor().Instructions().empty());

  TkyxTransform_FFTr two(2);
  const double x[2] = {3.0, 1.0};
  TkyxComplexRecord X2[2];
  two.Process(2, x, X2);
  EXPECT_EQ(X2[0].Re, 4.0);
  EXPECT_EQ(X2[1].Re, 2.0);
  EXPECT_EQ(two.Processor().Instructions().size(), 1u);
}

TEST(kyxFFTUtils, AgreesWithNumpy) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/fft_reference.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int cases = 0;
  auto numbers = [](const std::string& text) {
    // The first two characters of a data line are a tag and are dropped before the numbers are
    // read. A line shorter than that makes substr throw.
    std::istringstream s(text.substr(2));
    std::vector<double> result;
    double v;
    while (s >> v) result.push_back(v);
    return result;
  };
  while (std::getline(in, line)) {
    if (line.rfind("case ", 0) != 0) continue;
    std::istringstream header(line);
    std::string word, name;
    int32_t N = 0, L = 0, windowed = 0, removeDC = 0;
    // After the header come a line of L samples, a window line only when the windowed flag is set,
    // and the expected spectrum. The lines must be read in this order, since their tags are not
    // examined.
    header >> word >> name >> N >> L >> windowed >> removeDC;
    std::getline(in, line);
    const std::vector<double> x = numbers(line);
    std::vector<double> w;
    if (windowed) {
      std::getline(in, line);
      w = numbers(line);
    }
    std::getline(in, line);
    const std::vector<double> expected = numbers(line);
    ASSERT_EQ(x.size(), size_t(L));
    // N/2 + 1 bins with two numbers each make N + 2 values, real and imaginary part in turn; N =
    // 16 needs 18.
    ASSERT_EQ(expected.size(), size_t(N + 2));
    TkyxTransform_FFTr fft(N);
    std::vector<TkyxComplexRecord> X(static_cast<size_t>(N / 2 + 1));
    if (windowed && removeDC) {
      fft.ProcessWindowed_RemoveDC(L, x.data(), L, w.data(), 0, X.data(), N / 2 + 1);
    } else {
      fft.Process(L, x.data(), X.data(), N / 2 + 1);
    }
    for (int32_t k = 0; k <= N / 2; ++k) {
      EXPECT_NEAR(X[size_t(k)].Re, expected[size_t(2 * k)], 1e-12) << name << " " << N << " bin " << k;
      EXPECT_NEAR(X[size_t(k)].Im, expected[size_t(2 * k + 1)], 1e-12) << name << " " << N << " bin " << k;
    }
    ++cases;
  }
  // The fixed count catches a reference file that was cut short or whose headers no longer match.
  // It has to be changed when cases are added.
  EXPECT_EQ(cases, 5);
}

// --- Loaders ----------------------------------------------------------------------------

// The loaded block, recovered by the inverse transform of the full spectrum.
std::vector<double> LoadedBlock(TkyxTransform_FFTr& fft, const std::vector<TkyxComplexRecord>& X) {
  std::vector<double> y(static_cast<size_t>(fft.Dimention()));
  // The inverse divides by N and so undoes the unscaled forward transform. The full bin count is
  // passed, so X must hold all N bins and not just the lower half.
  fft.ProcessInverse(X.data(), y.data(), fft.Dimention(), fft.Dimention(), 0);
  return y;
}

TEST(kyxFFTUtils, RemoveDCSubtractsSumOverN) {
  const int32_t N = 16;
  TkyxTransform_FFTr fft(N);
  const std::vector<double> x = {1, 2, 3, 4, 5, 6};  // sum 21
  std::vector<TkyxComplexRecord> X(N);
  fft.Process_RemoveDC(6, x.data(), X.data());
  EXPECT_NEAR(X[0].Re, 0.0, 1e-13);
  // 21/16 = 1.3125, so the first sample becomes −0.3125 and the ten padding places −1.3125. The
  // block then sums to zero, which is what bin 0 shows.
  const double m = 21.0 / N;
  std::vector<double> y(N, -m);
  for (int i = 0; i < 6; ++i) y[size_t(i)] = x[size_t(i)] - m;
  ExpectSpectrumOf(y, X);
  const std::vector<double> loaded = LoadedBlock(fft, X);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(loaded[size_t(i)], y[size_t(i)], 1e-14) << i;
}

TEST(kyxFFTUtils, ReversedLoads) {
  TkyxTransform_FFTr fft(4);
  const std::vector<double> x = {1, 2, 3};
  std::vector<TkyxComplexRecord> X(4);
  fft.ProcessReversed(3, x.data(), X.data());
  // Sample i lands at N − 1 − i, so the padding ends up in front. With mean removal 6/4 = 1.5 is
  // taken from all four places, including the padded one, which becomes −1.5.
  ExpectSpectrumOf({0, 3, 2, 1}, X);
  fft.ProcessReversed_RemoveDC(3, x.data(), X.data());
  ExpectSpectrumOf({-1.5, 1.5, 0.5, -0.5}, X);
}

TEST(kyxFFTUtils, CircularShiftForwardAndInverse) {
  TkyxTransform_FFTr fft(4);
  const std::vector<double> x = {1, 2, 3, 4};
  std::vector<TkyxComplexRecord> X(4);
  // A negative shift rotates the loaded block to the left: place i receives sample (i + 1) mod 4
  // here. The rotation covers the whole FFT block, so padding zeros move along with the samples.
  fft.Process(4, x.data(), X.data(), -1, -1);
  ExpectSpectrumOf({2, 3, 4, 1}, X);
  fft.Process(2, x.data(), X.data(), -1, -2);  // (1, 2, 0, 0) rotated left by 2
  ExpectSpectrumOf({0, 0, 1, 2}, X);

  std::vector<TkyxComplexRecord> original(4);
  fft.Process(4, x.data(), original.data());
  std::vector<double> shifted(4);
  // On the inverse side the same convention applies to the output, and a shift of +1 rotates it to
  // the right. Loading that result with −1 cancels the rotation, which brings back the original
  // spectrum.
  fft.ProcessInverse(original.data(), shifted.data(), 4, 4, 1);
  const std::vector<double> expected = {4, 1, 2, 3};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(shifted[size_t(i)], expected[size_t(i)], 1e-15);
  fft.Process(4, shifted.data(), X.data(), -1, -1);
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(X[size_t(k)].Re, original[size_t(k)].Re, 1e-14);
    EXPECT_NEAR(X[size_t(k)].Im, original[size_t(k)].Im, 1e-14);
  }
}

TEST(kyxFFTUtils, WindowedLoads) {
  const int32_t N = 16;
  TkyxTransform_FFTr fft(N);
  const std::vector<double> x = {1, -2, 3, 5, 0.5, 7, 2, 1, 4, 3};  // L = 10, sum 24.5
  const std::vector<double> w = {0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8};
  std::vector<TkyxComplexRecord> X(N);
  const double m = 24.5 / N;

  // L > W: samples beyond the window are ignored, the mean still covers them.
  fft.ProcessWindowed(10, x.data(), 8, w.data(), 0, X.data());
  std::vector<double> y(N, 0.0);
  for (int i = 0; i < 8; ++i) y[size_t(i)] = x[size_t(i)] * w[size_t(i)];
  ExpectSpectrumOf(y, X);
  fft.ProcessWindowed_RemoveDC(10, x.data(), 8, w.data(), 0, X.data());
  // The mean is subtracted before the window is applied. Places beyond the window stay zero here,
  // whereas the load without a window leaves −m in its padding.
  for (int i = 0; i < 8; ++i) y[size_t(i)] = (x[size_t(i)] - m) * w[size_t(i)];
  ExpectSpectrumOf(y, X);

  // L < W: with mean removal the window carries −m beyond the samples.
  const double m5 = (1 - 2 + 3 + 5 + 0.5) / N;
  fft.ProcessWindowed_RemoveDC(5, x.data(), 8, w.data(), 0, X.data());
  std::fill(y.begin(), y.end(), 0.0);
  for (int i = 0; i < 5; ++i) y[size_t(i)] = (x[size_t(i)] - m5) * w[size_t(i)];
  for (int i = 5; i < 8; ++i) y[size_t(i)] = -m5 * w[size_t(i)];
  ExpectSpectrumOf(y, X);

  // Reversed: y[N−1−i] = (x[i] − m)·w[i].
  fft.ProcessReversedWindowed_RemoveDC(5, x.data(), 8, w.data(), X.data());
  std::vector<double> r(N, 0.0);
  // The block is mirrored after weighting, so w[0] still belongs to x[0], now at place 15. The
  // eight weighted values fill places 15 down to 8 and the lower half stays zero.
  for (int i = 0; i < 8; ++i) r[size_t(N - 1 - i)] = y[size_t(i)];
  ExpectSpectrumOf(r, X);
  fft.ProcessReversedWindowed(10, x.data(), 8, w.data(), X.data());
  std::fill(r.begin(), r.end(), 0.0);
  for (int i = 0; i < 8; ++i) r[size_t(N - 1 - i)] = x[size_t(i)] * w[size_t(i)];
  ExpectSpectrumOf(r, X);
}

TEST(kyxFFTUtils, PeriodicExtensionRepeatsTheLastPeriod) {
  const int32_t N = 16;
  TkyxTransform_FFTr fft(N);
  // Leave other values in the work buffer first.
  const std::vector<double> noise = FftRandomSignal(N, 7);
  std::vector<TkyxComplexRecord> X(N);
  // Stale values would show up in the spectrum if the periodic load failed to write the places
  // after the samples or after the window.
  fft.Process(N, noise.data(), X.data());

  const std::vector<double> x = {1, 2, 3, 4, 5};
  const std::vector<double> w(8, 1.0);
  fft.ProcessWindowed(5, x.data(), 8, w.data(), 2, X.data());
  // With a period of 2, each place after the fifth sample repeats the value two places earlier, up
  // to the window's end: 4, 5, 4. Places from 8 on are zero.
  std::vector<double> y = {1, 2, 3, 4, 5, 4, 5, 4};
  y.resize(N, 0.0);
  ExpectSpectrumOf(y, X);

  fft.ProcessWindowed_RemoveDC(5, x.data(), 8, w.data(), 2, X.data());
  // 28 is the sum of the extended block, 15 from the samples and 13 from the repeats. The mean
  // therefore includes the repeated values, giving 28/16 = 1.75.
  const double m = 28.0 / N;
  for (int t = 0; t < 8; ++t) y[size_t(t)] -= m;
  ExpectSpectrumOf(y, X);

  // A nonzero period P needs P ≤ L < W: there must be a full period to repeat and room in the
  // window to repeat it. With a period of 0, more samples than window places are accepted.
  EXPECT_THROW(fft.ProcessWindowed(8, x.data(), 8, w.data(), 2, X.data()), EAssertionFailed);  // L ≥ W
  EXPECT_THROW(fft.ProcessWindowed(1, x.data(), 8, w.data(), 2, X.data()), EAssertionFailed);  // L < P
}

TEST(kyxFFTUtils, ShiftedWindowedLoadIsNotImplemented) {
  TProcessor p(8);
  std::vector<TkyxComplexRecord> buffer(8);
  const double x[4] = {1, 2, 3, 4};
  try {
    // The last argument is the shift. The processor is called directly because the windowed calls
    // on the transform class used here pass no shift. The message must name the unsupported
    // combination.
    p.SignalToBufferWindowed(x, 4, x, 4, buffer.data(), nullptr, false, 0, -1);
    FAIL() << "no exception";
  } catch (const EkyxNotImplemented& e) {
    EXPECT_NE(e.Message().find("SignalToBufferWindowed[shifted]"), std::string::npos);
  }
}

// --- Inverse transforms -------------------------------------------------------------------

TEST(kyxFFTUtils, RoundTripAndParseval) {
  for (int32_t N : {2, 8, 64, 1024, 8192}) {
    TkyxTransform_FFTr fft(N);
    const std::vector<double> x = FftRandomSignal(size_t(N), uint32_t(3 * N));
    std::vector<TkyxComplexRecord> X(static_cast<size_t>(N));
    fft.Process(N, x.data(), X.data());
    std::vector<double> back(static_cast<size_t>(N)), backHalf(static_cast<size_t>(N));
    fft.ProcessInverse(X.data(), back.data(), N, N, 0);
    // A real signal has a conjugate-symmetric spectrum, so the lower N/2 + 1 bins carry all of it
    // and must give back the same samples as the full set. A length of −1 asks for all N outputs.
    fft.ProcessInverse(X.data(), backHalf.data(), -1, N / 2 + 1, 0);
    long double energyTime = 0, energyFreq = 0;
    for (int32_t i = 0; i < N; ++i) {
      EXPECT_NEAR(back[size_t(i)], x[size_t(i)], 1e-14) << N;
      EXPECT_NEAR(backHalf[size_t(i)], x[size_t(i)], 1e-14) << N;
      energyTime += (long double)x[size_t(i)] * x[size_t(i)];
      energyFreq += (long double)X[size_t(i)].Re * X[size_t(i)].Re + (long double)X[size_t(i)].Im * X[size_t(i)].Im;
    }
    // Parseval for an unscaled forward transform: the squared magnitudes of the bins add up to N
    // times the energy of the samples, hence the division by N.
    EXPECT_NEAR(double(energyFreq / N / energyTime), 1.0, 1e-13) << N;
  }
}

TEST(kyxFFTUtils, InverseComplexOfFullSpectrumMatchesDFT) {
  const int32_t N = 64;
  TkyxTransform_FFTr fft(N);
  const std::vector<double> parts = FftRandomSignal(2 * N, 99);
  std::vector<TkyxComplexRecord> X(N);
  std::vector<cplx> Xl(N);
  for (int k = 0; k < N; ++k) {
    // The bins are random and not conjugate-symmetric, so the inverse is truly complex and its
    // imaginary part gets checked too.
    X[size_t(k)] = TkyxComplexRecord(parts[size_t(2 * k)], parts[size_t(2 * k + 1)]);
    Xl[size_t(k)] = cplx(parts[size_t(2 * k)], parts[size_t(2 * k + 1)]);
  }
  const std::vector<cplx> y = NaiveDFT(Xl, +1);
  std::vector<TkyxComplexRecord> out(N);
  const int32_t shift = -5;
  fft.ProcessInverseScaleC(3.0, X.data(), out.data(), 40, N, shift);
  for (int i = 0; i < 40; ++i) {
    // Output i is the unshifted value at i − shift, wrapped around N, times 3/N. With a shift of
    // −5, output 0 takes value 5 and output 39 value 44.
    const cplx e = y[size_t((i - shift + N) % N)] * (long double)(3.0 / N);
    EXPECT_NEAR(out[size_t(i)].Re, double(e.real()), 1e-14) << i;
    EXPECT_NEAR(out[size_t(i)].Im, double(e.imag()), 1e-14) << i;
  }
  EXPECT_EQ(out[40].Re, 0.0);  // only ASignalLength outputs are written

  std::vector<double> real(N);
  // From the same asymmetric spectrum, the real-valued inverse returns the real part of the
  // complex result.
  fft.ProcessInverseScale(3.0, X.data(), real.data(), N, N, 0);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(real[size_t(i)], double(y[size_t(i)].real() * 3 / N), 1e-14);
}

TEST(kyxFFTUtils, ZeroPhaseInverse) {
  const int32_t N = 16;
  TkyxTransform_FFTr fft(N);
  std::vector<double> ones(N / 2 + 1, 1.0), y(N);
  // The nine real values stand for bins 0 to 8, and the upper bins mirror them. Sixteen ones add
  // up only at index 0, giving 2.5·16/16 = 2.5; a shift of 3 moves that peak to index 3.
  fft.ProcessInverseScale_ZeroPhase(2.5, ones.data(), y.data(), N, N / 2 + 1, 0);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(y[size_t(i)], i == 0 ? 2.5 : 0.0, 1e-15) << i;
  fft.ProcessInverseScale_ZeroPhase(2.5, ones.data(), y.data(), N, N / 2 + 1, 3);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(y[size_t(i)], i == 3 ? 2.5 : 0.0, 1e-15) << i;
  std::vector<double> dc(N, 0.0);
  dc[0] = 1.0;
  fft.ProcessInverseScale_ZeroPhase(2.5, dc.data(), y.data(), N, N, 0);
  for (int i = 0; i < N; ++i) EXPECT_NEAR(y[size_t(i)], 2.5 / N, 1e-15) << i;
}

// --- Checks ---------------------------------------------------------------------------

TEST(kyxFFTUtils, ArgumentChecks) {
  const int32_t N = 8;
  TkyxTransform_FFTr fft(N);
  // Twice the FFT size leaves room for the complex inverse to start its output at offset 8 without
  // overlapping the input.
  std::vector<double> x(16, 1.0);
  std::vector<TkyxComplexRecord> X(16);
  EXPECT_THROW(fft.Process(9, x.data(), X.data()), EAssertionFailed);
  // With N = 8 the smallest accepted bin count is N/2 + 1 = 5, so 4 fails. Shifts may reach N/2 in
  // size: −4 passes and −5 fails.
  EXPECT_THROW(fft.Process(8, x.data(), X.data(), 4), EAssertionFailed);
  EXPECT_THROW(fft.Process(8, x.data(), X.data(), -1, -5), EAssertionFailed);
  EXPECT_THROW(fft.ProcessWindowed(8, x.data(), 9, x.data(), 0, X.data()), EAssertionFailed);
  EXPECT_NO_THROW(fft.Process(8, x.data(), X.data(), 5, -4));
  EXPECT_THROW(fft.ProcessInverse(X.data(), x.data(), 1, N, 0), EAssertionFailed);
  EXPECT_THROW(fft.ProcessInverse(X.data(), x.data(), 9, N, 0), EAssertionFailed);
  // The inverse takes either the half spectrum of 5 bins or all 8; a count in between, such as 6,
  // is refused. The output length must be from 2 to N.
  EXPECT_THROW(fft.ProcessInverse(X.data(), x.data(), N, 6, 0), EAssertionFailed);
  EXPECT_THROW(fft.ProcessInverse(X.data(), x.data(), N, N, 5), EAssertionFailed);
  EXPECT_THROW(fft.ProcessInverseScaleC(1.0, X.data(), X.data() + 8, N, N, -5), EAssertionFailed);
  EXPECT_NO_THROW(fft.ProcessInverse(X.data(), x.data(), 2, N / 2 + 1, -4));
  EXPECT_THROW(TMapping(1, 4), EAssertionFailed);
  EXPECT_THROW(TMapping(2, 0), EAssertionFailed);
}

// --- Channels, caches, memory ------------------------------------------------------------

TEST(kyxFFTUtils, InterleavedChannelsGiveTheSingleChannelResults) {
  const int32_t N = 32;
  const std::vector<double> x = FftRandomSignal(N, 5);
  TkyxTransform_FFTr single(N);
  std::vector<TkyxComplexRecord> X(N);
  single.Process_RemoveDC(20, x.data(), X.data());

  TkyxTransform_FFTr multi(N, 2, 3);
  std::vector<double> interleaved(2 * N, 1e6);  // the other channel must not leak in
  for (int i = 0; i < N; ++i) interleaved[size_t(2 * i)] = x[size_t(i)];
  // The marker −7 shows whether the neighbouring channel is touched. Sample i sits at 2i and bin k
  // at 3k, and since strides change only addresses, the results must match the single channel
  // exactly.
  std::vector<TkyxComplexRecord> spectra(3 * N, TkyxComplexRecord(-7, -7));
  multi.Process_RemoveDC(20, interleaved.data(), spectra.data());
  for (int k = 0; k < N; ++k) {
    EXPECT_EQ(spectra[size_t(3 * k)].Re, X[size_t(k)].Re);
    EXPECT_EQ(spectra[size_t(3 * k)].Im, X[size_t(k)].Im);
    EXPECT_EQ(spectra[size_t(3 * k + 1)].Re, -7.0);
  }
  std::vector<double> back(2 * N, 42.0);
  multi.ProcessInverse(spectra.data(), back.data(), N, N / 2 + 1, 0);
  std::vector<double> backSingle(N);
  single.ProcessInverse(X.data(), backSingle.data(), N, N / 2 + 1, 0);
  for (int i = 0; i < N; ++i) {
    EXPECT_EQ(back[size_t(2 * i)], backSingle[size_t(i)]);
    EXPECT_EQ(back[size_t(2 * i + 1)], 42.0);
  }
  EXPECT_EQ(TMapping::ChannelCountOf(single.IndicesMapping().Signal), 1);
  EXPECT_EQ(TMapping::ChannelCountOf(multi.IndicesMapping().Spectrum), 3);
  EXPECT_EQ(multi.IndicesMapping().Signal->PositionGet(5), 10);
  // Positions past the precomputed table are still answered, as index times channel count: 500·2 =
  // 1000.
  EXPECT_EQ(multi.IndicesMapping().Signal->PositionGet(500), 1000);  // beyond the table
}

TEST(kyxFFTUtils, ProcessorsAndMappingsAreShared) {
  using TProcessorCache = TkyxTransform_FFTr::_tObjectCache<TProcessor>;
  using TMappingCache = TkyxTransform_FFTr::_tObjectCache<TMapping>;
  // Other cases of the same process may still hold processors and mappings
  // (objects of theirs that live on): only the references taken here count.
  const int32_t N = 1 << 14;
  const int32_t processorsBefore = TProcessorCache::RefCountGet(N);
  const int32_t mappingsBefore = TMappingCache::RefCountGet(5);
  {
    TkyxTransform_FFTr a(N, 5, 1);
    TkyxTransform_FFTr b(N, 1, 5);
    EXPECT_EQ(&a.Processor(), &b.Processor());
    EXPECT_EQ(TProcessorCache::RefCountGet(N), processorsBefore + 2);
    TkyxTransform_FFTr c(64, 5, 5);  // another size, same channel count: one mapping
    EXPECT_EQ(c.IndicesMapping().Signal, a.IndicesMapping().Signal);
    EXPECT_EQ(c.IndicesMapping().Spectrum, b.IndicesMapping().Spectrum);
    // One reference each comes from a and b, and two from c, which uses five channels on both
    // sides. The processor count rose by 2 only, since c has a different size.
    EXPECT_EQ(TMappingCache::RefCountGet(5), mappingsBefore + 4);
  }
  EXPECT_EQ(TProcessorCache::RefCountGet(N), processorsBefore);
  EXPECT_EQ(TMappingCache::RefCountGet(5), mappingsBefore);
}

TEST(kyxFFTUtils, CacheRejectsForeignItemsAndKeepsNothingOnFailure) {
  using TMappingCache = TkyxTransform_FFTr::_tObjectCache<TMapping>;
  // A creator that throws must leave no entry behind, or a later request for key 77 would find a
  // broken one.
  EXPECT_THROW(TMappingCache::ItemGetForce(77, [](int32_t) -> TMapping* { throw EListError("boom"); }), EListError);
  EXPECT_EQ(TMappingCache::RefCountGet(77), 0);
  EXPECT_THROW(TMappingCache::ItemGetForce(77, nullptr), EAssertionFailed);
  TMapping* cached = TMappingCache::ItemGetForce(77, [](int32_t k) { return new TMapping(k, 4); });
  TMapping foreign(77, 4);
  TMapping* foreignPtr = &foreign;
  // foreign has the same key and contents as the cached mapping, so only its address tells them
  // apart. It lives on the stack and must not be deleted by the cache.
  EXPECT_THROW(TMappingCache::ItemRelease(77, foreignPtr), EAssertionFailed);
  TMapping* none = nullptr;
  EXPECT_NO_THROW(TMappingCache::ItemRelease(78, none));
  // Releasing the last reference removes the entry and also clears the caller's pointer, so the
  // stale address cannot be used again.
  TMappingCache::ItemRelease(77, cached);
  EXPECT_EQ(cached, nullptr);
  EXPECT_EQ(TMappingCache::RefCountGet(77), 0);
}

TEST(kyxFFTUtils, MemSize) {
  TkyxTransform_FFTr fft(1024);
  // 16384 is 1024 complex values of 16 bytes. The twiddles and schedule of the shared processor
  // are not part of the sum.
  EXPECT_EQ(fft.MemSizeCalculate(), sizeof(TkyxTransform_FFTr) + 16384);
  EXPECT_EQ(TkyxTransform_FFTr::MemSizeCalculate(nullptr), 0u);
}

TEST(kyxFFTUtils, ShuffleAppliesTheBitReversal) {
  TkyxTransform_FFTr fft(16);
  std::vector<double> d(16);
  for (int i = 0; i < 16; ++i) d[size_t(i)] = i;
  fft.Shuffle_(d.data());
  // Since d[i] starts as i, the shuffled array must equal the reversal table itself; d[1] becomes
  // 8, for instance.
  for (int i = 0; i < 16; ++i) EXPECT_EQ(d[size_t(i)], fft.Processor().ShuffleIndices2()[size_t(i)]);
}

TEST(kyxFFTUtils, ConcurrentTransformsShareProcessorsSafely) {
  const std::vector<double> x = FftRandomSignal(256, 11);
  TkyxTransform_FFTr reference(256);
  std::vector<TkyxComplexRecord> expected(129);
  reference.Process(256, x.data(), expected.data(), 129);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop variable changes while threads start. Each thread
    // counts into its own element of failures, and the counts are read only after the joins.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        TkyxTransform_FFTr fft(256, 1 + (round % 3), 1);
        // Sizes 64 to 512 are built and dropped each round, so cache entries can come and go while
        // other threads use them. The processor for 256 stays referenced by the object outside the
        // threads.
        TkyxTransform_FFTr other(64 << (round % 4));
        std::vector<double> interleaved(size_t(256 * (1 + round % 3)));
        for (int i = 0; i < 256; ++i) interleaved[size_t(i * (1 + round % 3))] = x[size_t(i)];
        std::vector<TkyxComplexRecord> X(129);
        fft.Process(256, interleaved.data(), X.data(), 129);
        for (int k = 0; k < 129; ++k)
          if (X[size_t(k)].Re != expected[size_t(k)].Re || X[size_t(k)].Im != expected[size_t(k)].Im) ++failures[size_t(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

// --- Complex in-place FFT --------------------------------------------------------------

TEST(kyxFFTUtils, FFTInPlaceMatchesDFTWithTheNegativeExponent) {
  for (int32_t N : {1, 2, 4, 16, 256, 2048}) {
    const std::vector<double> data = FftRandomSignal(2 * size_t(N), uint32_t(N) + 100);
    std::vector<cplx> z(static_cast<size_t>(N));
    for (int32_t i = 0; i < N; ++i) z[size_t(i)] = cplx(data[size_t(2 * i)], data[size_t(2 * i + 1)]);
    const std::vector<cplx> expected = NaiveDFT(z, -1);
    std::vector<double> work(data);
    FFTInPlace(N, work.data());
    // The work array holds real and imaginary parts in turn, which is the layout of an array of
    // TkyxComplexRecord, so it can be viewed as one. The result is in natural order and unscaled,
    // like the reference DFT.
    EXPECT_LT(RelativeError(reinterpret_cast<const TkyxComplexRecord*>(work.data()), expected, size_t(N)), 1e-13)
        << N;
  }
  // For a real block it agrees with the real transform.
  const std::vector<double> x = FftRandomSignal(64, 3);
  std::vector<double> work(128, 0.0);
  for (int i = 0; i < 64; ++i) work[size_t(2 * i)] = x[size_t(i)];
  FFTInPlace(64, work.data());
  TkyxTransform_FFTr fft(64);
  std::vector<TkyxComplexRecord> X(64);
  fft.Process(64, x.data(), X.data());
  for (int k = 0; k < 64; ++k) {
    EXPECT_NEAR(work[size_t(2 * k)], X[size_t(k)].Re, 1e-13);
    EXPECT_NEAR(work[size_t(2 * k + 1)], X[size_t(k)].Im, 1e-13);
  }
}

TEST(kyxFFTUtils, FFTInPlaceRejectsOtherSizesUntouched) {
  for (int32_t N : {0, 3, 12}) {
    // 24 doubles hold 12 complex values, enough for the largest size tried. The size must be
    // checked before any value is moved, since the array is compared with its copy afterwards.
    std::vector<double> data = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    const std::vector<double> before = data;
    try {
      FFTInPlace(N, data.data());
      FAIL() << N;
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "FFT size should be power of 2");
    }
    EXPECT_EQ(data, before);
  }
}

}  // namespace
}  // namespace kyx
