/*
 * Checks the window, sequence and frequency-weighting generators made by the TGen factories.
 * Results are compared with a reference data file, published tables and closed forms, and a
 * generator's forms of request are compared with one another. A typical test makes a generator,
 * reads it through ToArray or Generate, and compares values, the IdentGet text or the exception
 * thrown. The tests share no state; common helpers turn a gain into decibels, compare a whole
 * window, supply one factory per kind, and read a curve at a single frequency.
 */
#include "lib/Math/kyxWindowFunctions.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxFFTUtils.h"

namespace kyx {
namespace {

using TGen = TkyxWindowFunctionGenerator;
using IGen = IRef<IkyxWindowFunctionGenerator>;

// Amplitude gain to decibels: 0.5 gives about -6.02, and a gain of 0 gives minus infinity.
double dB(double gain) { return 20.0 * std::log10(gain); }

// --- Outside references -----------------------------------------------------------------

struct TReferenceWindow {
  std::string Name;
  int32_t N;
  double Param;
  std::vector<double> Values;
};

// Lines whose first word is not "window" are skipped. A file that cannot be opened yields an empty
// list rather than an error, so the caller has to check the count.
std::vector<TReferenceWindow> ReferenceWindows() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/windows_reference.txt");
  std::vector<TReferenceWindow> result;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string kind;
    s >> kind;
    if (kind != "window") continue;
    TReferenceWindow w;
    s >> w.Name >> w.N >> w.Param;
    // Extraction ends at the end of the line or at the first text that is not a number. Nothing
    // here compares the count with N; the test does that through the generator's length.
    double v;
    while (s >> v) w.Values.push_back(v);
    result.push_back(std::move(w));
  }
  return result;
}

TEST(kyxWindowFunctions, AgreeWithScipy) {
  const std::vector<TReferenceWindow> references = ReferenceWindows();
  // Without this count a missing or shortened data file would leave the loop with little or
  // nothing to check, and the test would still pass.
  ASSERT_EQ(references.size(), 16u + 18u + 12u);
  for (const TReferenceWindow& ref : references) {
    IGen gen;
    // Three reference names share one generator; only the parameter read from the file tells them
    // apart.
    if (ref.Name == "hann" || ref.Name == "hamming" || ref.Name == "general_hamming")
      gen = TGen::Hanning(ref.N, ref.Param);
    else if (ref.Name == "blackman")
      gen = TGen::Blackman(ref.N, ref.Param);
    else if (ref.Name == "kaiser")
      gen = TGen::Kaiser(ref.N, ref.Param);
    else if (ref.Name == "tukey")
      gen = TGen::Tukey(ref.N, ref.Param);
    // A name that none of the branches knows leaves the reference empty, so the test stops here
    // instead of calling through it.
    ASSERT_TRUE(gen) << ref.Name;
    const std::vector<double> values = gen->ToArray();
    ASSERT_EQ(values.size(), ref.Values.size());
    for (size_t i = 0; i < values.size(); ++i)
      EXPECT_NEAR(values[i], ref.Values[i], 1e-13) << ref.Name << " N=" << ref.N << " p=" << ref.Param << " i=" << i;
  }
}

// The published coefficients checked through what they are for: the
// highest sidelobe of each window, from a finely zero-padded spectrum.
TEST(kyxWindowFunctions, FlattopSidelobesMatchHeinzelRuedigerSchilling2002) {
  struct Case {
    TkyxFlattopNewType Type;
    double PSLL;  // published peak sidelobe level, dB
    int32_t FirstNull;  // bins
  };
  // HFT169D: its coefficients as published (eight decimals) leave the
  // window's ends at 2e-8 instead of 0, which raises the sidelobes to
  // -167.9 dB, short of the -169.5 dB the paper states for the exact optimum.
  const Case cases[] = {{ftntHFT70, -70.4, 4},    {ftntHFT95, -95.0, 5},    {ftntHFT90D, -90.2, 5},
                        {ftntHFT116D, -116.8, 6}, {ftntHFT144D, -144.1, 7}, {ftntHFT169D, -167.9, 8},
                        {ftntHFT196D, -196.2, 9}, {ftntHFT223D, -223.0, 10}, {ftntHFT248D, -248.4, 11}};
  // Padding 2048 samples to 32768 gives 16 spectrum points per bin, fine enough to find sidelobe
  // tops that fall between whole bins.
  const int32_t N = 2048, P = 16;
  TkyxTransform_FFTr fft(N * P);
  std::vector<TkyxComplexRecord> X(size_t(N * P / 2 + 1));
  for (const Case& c : cases) {
    const std::vector<double> w = TGen::FlattopNew(N, c.Type)->ToArray();
    fft.Process(N, w.data(), X.data(), N * P / 2 + 1);
    // The value at zero frequency is the window's sum. Dividing by it puts the main lobe at 1, so
    // the levels below come out relative to it.
    const double peak = std::hypot(X[0].Re, X[0].Im);
    std::vector<double> m(X.size());
    for (size_t k = 0; k < X.size(); ++k) m[k] = std::hypot(X[k].Re, X[k].Im) / peak;
    // The main lobe ends at the first null.
    size_t null = 1;
    while (!(m[null] < 1e-3 && m[null] < m[null - 1] && m[null] < m[null + 1])) ++null;
    // The search takes a local minimum only when it lies below 1e-3 of the peak (-60 dB), so
    // ripple on the flat top does not end it early. One spectrum point is 0.0625 bin, so the null
    // may be one point off but not two.
    EXPECT_NEAR(double(null) / P, c.FirstNull, 0.1);
    // Starting at the null keeps the main lobe out of the maximum; what remains is the highest
    // sidelobe.
    const double highest = *std::max_element(m.begin() + std::ptrdiff_t(null), m.end());
    EXPECT_NEAR(dB(highest), c.PSLL, 0.06) << EnumNameGet(TypeInfo<TkyxFlattopNewType>(), c.Type);
  }
}

TEST(kyxWindowFunctions, WeightingMatchesIEC61672Table) {
  // IEC 61672-1:2013, Table 3: A and C frequency weightings in dB at the
  // nominal third-octave frequencies 10 Hz to 20 kHz. The exact mid-band
  // frequencies are base-ten, 1000·10^(n/10); the table is rounded to
  // 0.1 dB, so the exact curve lies within 0.05 dB of it.
  struct TRow {
    double Nominal__Hz, A__dB, C__dB;
  };
  const TRow table[] = {
      {10, -70.4, -14.3},   {12.5, -63.4, -11.2}, {16, -56.7, -8.5},    {20, -50.5, -6.2},    {25, -44.7, -4.4},
      {31.5, -39.4, -3.0},  {40, -34.6, -2.0},    {50, -30.2, -1.3},    {63, -26.2, -0.8},    {80, -22.5, -0.5},
      {100, -19.1, -0.3},   {125, -16.1, -0.2},   {160, -13.4, -0.1},   {200, -10.9, 0.0},    {250, -8.6, 0.0},
      {315, -6.6, 0.0},     {400, -4.8, 0.0},     {500, -3.2, 0.0},     {630, -1.9, 0.0},     {800, -0.8, 0.0},
      {1000, 0.0, 0.0},     {1250, 0.6, 0.0},     {1600, 1.0, -0.1},    {2000, 1.2, -0.2},    {2500, 1.3, -0.3},
      {3150, 1.2, -0.5},    {4000, 1.0, -0.8},    {5000, 0.5, -1.3},    {6300, -0.1, -2.0},   {8000, -1.1, -3.0},
      {10000, -2.5, -4.4},  {12500, -4.3, -6.2},  {16000, -6.6, -8.5},  {20000, -9.3, -11.2},
  };
  // The 34 rows run from n = -20 (10 Hz) to n = 13 (about 19953 Hz), so n + 20 is the row index. A
  // row added or removed needs the loop bounds changed with it.
  for (int n = -20; n <= 13; ++n) {
    const TRow& row = table[n + 20];
    const double f = 1000.0 * std::pow(10.0, n / 10.0);
    // Neighbouring rows are about 26 % apart, so agreement within 3 % proves that the row and n
    // belong together.
    ASSERT_NEAR(f, row.Nominal__Hz, 0.03 * row.Nominal__Hz);
    for (const auto& [curve, expected] : {std::pair{fwctA, row.A__dB}, std::pair{fwctC, row.C__dB}}) {
      // A curve of one point that starts at f gives the gain at exactly that frequency.
      const IGen gen = TGen::FrequencyWeightingCurve(curve, f, 1.0, 1);
      double gain = 0;
      gen->Generate(&gain, 0, 1);
      EXPECT_NEAR(dB(gain), expected, 0.05) << (curve == fwctA ? "A " : "C ") << row.Nominal__Hz << " Hz";
    }
  }
}

// --- Closed forms ---------------------------------------------------------------------------

void WindowExpectValues(const IGen& gen, const std::vector<double>& expected, double tolerance = 1e-15) {
  const std::vector<double> values = gen->ToArray();
  // A fatal assertion leaves only this helper: the indexing below is protected, but the calling
  // test goes on with its next line.
  ASSERT_EQ(values.size(), expected.size()) << gen->IdentGet();
  for (size_t i = 0; i < values.size(); ++i) EXPECT_NEAR(values[i], expected[i], tolerance) << gen->IdentGet() << " " << i;
}

TEST(kyxWindowFunctions, HanningFamily) {
  // With Alpha = 0.5 the values are 0.5 - 0.5·cos(2π·i/4), which is 0, 0.5, 1, 0.5, 0 for i = 0 to
  // 4. Both end points belong to the window, so the divisor is N - 1.
  WindowExpectValues(TGen::Hanning(5, 0.5), {0, 0.5, 1, 0.5, 0});
  // The identifier's name follows from Alpha: 0.5 and 0.54 have names of their own, and 0.6 falls
  // back to the family name.
  EXPECT_EQ(TGen::Hanning(5, 0.5)->IdentGet(), "Hann(N=5, Alpha=0.5)");
  EXPECT_EQ(TGen::Hanning(5, 0.54)->IdentGet(), "Hamming(N=5, Alpha=0.54)");
  EXPECT_EQ(TGen::Hanning(5, 0.6)->IdentGet(), "Hanning(N=5, Alpha=0.6)");
  EXPECT_EQ(TGen::Hanning(1024, 0.5)->IdentGet(), "Hann(N=1024, Alpha=0.5)");
  for (double bad : {0.49, 1.0}) EXPECT_THROW(TGen::Hanning(8, bad), EAssertionFailed) << bad;
}

TEST(kyxWindowFunctions, BlackmanEndsAndCentre) {
  const std::vector<double> v = TGen::Blackman(9, 0.16)->ToArray();
  // The ends are 0.42 - 0.5 + 0.08 = 0 and the centre is 0.42 + 0.5 + 0.08 = 1 for Alpha = 0.16.
  // The sums may leave a rounding rest, hence the tolerances.
  EXPECT_NEAR(v[0], 0.0, 1e-16);
  EXPECT_NEAR(v[8], 0.0, 1e-16);
  EXPECT_NEAR(v[4], 1.0, 1e-15);
  EXPECT_EQ(TGen::Blackman(1024, 0.16)->IdentGet(), "Blackman(N=1024, Alpha=0.16)");
  // Both limits are themselves excluded from the range of Alpha.
  for (double bad : {0.0, 0.5}) EXPECT_THROW(TGen::Blackman(8, bad), EAssertionFailed) << bad;
}

TEST(kyxWindowFunctions, FlattopPeaks) {
  // The second argument selects normalisation: without it the centre reaches 4.64, with it 1.
  const std::vector<double> classic = TGen::Flattop(9, false)->ToArray();
  EXPECT_NEAR(classic[4], 4.64, 1e-14);
  EXPECT_NEAR(TGen::Flattop(9, true)->ToArray()[4], 1.0, 1e-15);
  EXPECT_EQ(TGen::Flattop(8, true)->IdentGet(), "Flattop(N=8{/Norm})");
  EXPECT_EQ(TGen::Flattop(8, false)->IdentGet(), "Flattop(N=8)");

  // At the centre of an odd length every HFT window gives the sum of its
  // coefficients' magnitudes.
  for (int t = ftntHFT70; t <= ftntHFT248D; ++t) {
    // The concrete type is needed for Coeffs, which the loop reads through the raw pointer; the
    // reference on the next line keeps the object alive meanwhile.
    auto* gen = new TkyxWindowFunctionGenerator_FlattopNew(101, TkyxFlattopNewType(t));
    const IGen ref(gen);
    double sum = 0;
    // At index 50 of 101 the base angle is 2π·50/100 = π, so the cosine terms are alternately -1
    // and +1. The coefficients alternate in sign too, and every term adds its magnitude.
    for (double c : gen->Coeffs()) sum += std::fabs(c);
    EXPECT_NEAR(ref->ToArray()[50], sum, 1e-14) << t;
    const std::vector<double> v = ref->ToArray();
    for (size_t i = 0; i < v.size(); ++i) EXPECT_NEAR(v[i], v[v.size() - 1 - i], 1e-13);
  }
  EXPECT_NEAR(TGen::FlattopNew(101, ftntHFT70)->ToArray()[50], 4.16344, 1e-14);
  EXPECT_EQ(TGen::FlattopNew(4096, ftntHFT248D)->IdentGet(), "FlattopNew(N=4096{:8})");
  try {
    // 9 is the first value past the last type, which the identifier above shows as 8. Adding a
    // type moves this limit and the expected message.
    TGen::FlattopNew(16, TkyxFlattopNewType(9));
    FAIL();
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_EQ(e.Message(), "TkyxWindowFunctionGenerator_FlattopNew.LCoeffsGet, Type: 9");
  }
}

TEST(kyxWindowFunctions, KaiserIsSymmetricAndFiniteForEveryLength) {
  for (int32_t N = 2; N <= 400; ++N) {
    // Cycles Alpha through 1 to 5 as the length grows, for example 3 at N = 2 and 1 at N = 5.
    const double alpha = 1.0 + (N % 5);
    const std::vector<double> v = TGen::Kaiser(N, alpha)->ToArray();
    // At the ends the argument of the Bessel function in the numerator is 0 and I0(0) = 1, so the
    // end value is 1 / I0(π·Alpha).
    const double k1 = 1.0 / TkyxWindowFunctionGenerator_Kaiser::BesselI0(M_PI * alpha);
    // Rounding at the ends could push the value under the square root just below zero and give
    // NaN, which is why many lengths are tried.
    ASSERT_TRUE(std::isfinite(v[0]) && std::isfinite(v[size_t(N) - 1])) << N;
    EXPECT_NEAR(v[0], k1, 1e-15 * std::max(1.0, k1)) << N;
    // The two halves must be equal bit for bit, not merely close.
    for (int32_t i = 0; i < N; ++i) ASSERT_EQ(v[size_t(i)], v[size_t(N - 1 - i)]) << N << " " << i;
    // Only an odd length has a sample on the centre, where the window is 1.
    if (N % 2 == 1) {
      EXPECT_NEAR(v[size_t(N / 2)], 1.0, 1e-15) << N;
    }
  }
  EXPECT_EQ(TGen::Kaiser(1024, 2.5)->IdentGet(), "Kaiser(N=1024, Alpha=2.5)");
  EXPECT_EQ(TGen::Kaiser(1024, 0.1 + 0.2)->IdentGet(), "Kaiser(N=1024, Alpha=0.3)");  // 15 significant digits
  EXPECT_THROW(TGen::Kaiser(8, 0.0), EAssertionFailed);
}

TEST(kyxWindowFunctions, TukeyLimits) {
  // Alpha = 0 leaves no taper and gives a rectangle; Alpha = 1 leaves no flat part and gives the
  // Hann window. Both limits are valid, and values beyond them throw.
  WindowExpectValues(TGen::Tukey(9, 0.0), std::vector<double>(9, 1.0));
  WindowExpectValues(TGen::Tukey(33, 1.0), TGen::Hanning(33, 0.5)->ToArray(), 1e-15);
  EXPECT_EQ(TGen::Tukey(9, 0.25)->IdentGet(), "Tukey(N=9, Alpha=0.25)");
  for (double bad : {-0.1, 1.1}) EXPECT_THROW(TGen::Tukey(8, bad), EAssertionFailed) << bad;
}

TEST(kyxWindowFunctions, SincIsTheIdealLowPass) {
  const double f = 0.2, r = 1.5;
  const std::vector<double> v = TGen::Sinc(11, f, r)->ToArray();
  EXPECT_DOUBLE_EQ(v[5], 2 * f * r);
  for (int n = 0; n < 11; ++n) {
    // The formula below is 0/0 at the centre; its limit there, 2·f·r = 0.6, is checked above.
    if (n == 5) continue;
    EXPECT_NEAR(v[size_t(n)], r * std::sin(2 * M_PI * f * (n - 5)) / (M_PI * (n - 5)), 1e-15) << n;
    EXPECT_EQ(v[size_t(n)], v[size_t(10 - n)]);
  }
  EXPECT_EQ(TGen::Sinc(11, 0.2, 1.5)->IdentGet(), "Sinc(N=11, f=0.2, r=1.5)");
  // An even length has no centre sample. The cases after it are a zero cutoff, a cutoff above half
  // the sampling rate, and a zero gain.
  EXPECT_THROW(TGen::Sinc(10, 0.2, 1), EAssertionFailed);
  EXPECT_THROW(TGen::Sinc(11, 0.0, 1), EAssertionFailed);
  EXPECT_THROW(TGen::Sinc(11, 0.6, 1), EAssertionFailed);
  EXPECT_THROW(TGen::Sinc(11, 0.2, 0), EAssertionFailed);
}

TEST(kyxWindowFunctions, Sequences) {
  // Index 0 and index N/2 = 4 count once, the bins between them twice for their mirrored partners,
  // and the mirrored half is 0. A tolerance of 0 asks for exact values.
  WindowExpectValues(TGen::HalfSpectrum(8), {1, 2, 2, 2, 1, 0, 0, 0}, 0);
  EXPECT_EQ(TGen::HalfSpectrum(8)->IdentGet(), "HalfSpectrum(N=8)");
  EXPECT_EQ(TGen::Uniform(3)->IdentGet(), "Uniform(N=3)");
  EXPECT_EQ(TGen::Rectangular(3)->IdentGet(), "Rectangular(N=3)");
  WindowExpectValues(TGen::Uniform(3), {1, 1, 1}, 0);

  // The ratio is (1000/10)^(1/2) = 10. The ends must equal the limits exactly; only the middle may
  // carry rounding.
  const std::vector<double> log = TGen::Logariphmic(3, 10, 1000)->ToArray();
  EXPECT_EQ(log[0], 10.0);
  EXPECT_NEAR(log[1], 100.0, 1e-12);
  EXPECT_EQ(log[2], 1000.0);
  EXPECT_EQ(TGen::Logariphmic(3, 10, 1000)->IdentGet(), "Logariphmic(N=3, From=10, To=1000)");
  EXPECT_THROW(TGen::Logariphmic(1, 10, 1000), EAssertionFailed);
  EXPECT_THROW(TGen::Logariphmic(3, 0, 1000), EAssertionFailed);
  EXPECT_THROW(TGen::Logariphmic(3, -10, 1000), EAssertionFailed);

  const std::vector<double> a = TGen::Arithmetic(5, -2, 1)->ToArray();
  EXPECT_EQ(a, (std::vector<double>{-2, -1, 0, 1, 2}));
  // Minus zero compares equal to zero, so the comparison above would not notice it.
  EXPECT_TRUE(std::signbit(a[2]) == false);
  WindowExpectValues(TGen::Arithmetic(3, 0.5, 1), {0.5, 1.5, 2.5}, 0);
  // 0.3 − 3·0.1 is not 0 in floating point; the grid's zero is exact.
  EXPECT_EQ(TGen::Arithmetic(7, -0.3, 0.1)->ToArray()[3], 0.0);
  EXPECT_EQ(TGen::Arithmetic(7, 0.3, -0.1)->ToArray()[3], 0.0);
  // Equal numbers must not give two kinds of sequence the same identifier.
  EXPECT_NE(TGen::Arithmetic(5, 1, 2)->IdentGet(), TGen::Geometric(5, 1, 2)->IdentGet());

  WindowExpectValues(TGen::Geometric(4, 3, 2), {3, 6, 12, 24}, 0);
  EXPECT_EQ(TGen::Geometric(4, 3, 2)->IdentGet(), "Geometric(N=4, A0=3, R=2 {Ai=A0*R^i})");
  EXPECT_THROW(TGen::Geometric(4, 0, 2), EAssertionFailed);
  EXPECT_THROW(TGen::Geometric(4, 1, 0), EAssertionFailed);

  const IGen octaves = TGen::FrequenciesByOctave(20, 20000, 1.0 / 3.0, 1000);
  const std::vector<double> f = octaves->ToArray();
  ASSERT_EQ(f.size(), 31u);
  // The grid is anchored at 1000 Hz, and a point just outside the range still counts:
  // 1000·2^(-17/3) is about 19.69 Hz, under the 20 asked for.
  EXPECT_NEAR(f[0], 1000 * std::pow(2.0, -17.0 / 3.0), 1e-12);
  EXPECT_NEAR(f[17], 1000.0, 1e-10);
  // Step 13 would be about 20159 Hz; the last value is the upper limit instead. That is why the
  // ratio check below leaves out the last pair.
  EXPECT_EQ(f[30], 20000.0);
  for (size_t i = 1; i + 1 < f.size(); ++i) EXPECT_NEAR(f[i] / f[i - 1], std::pow(2.0, 1.0 / 3.0), 1e-13);
  EXPECT_NE(octaves->IdentGet().find(", Ref=1000"), std::string::npos);
  // Searching backwards from position 0 can only match at the start, so this tests for a prefix.
  EXPECT_EQ(octaves->IdentGet().rfind("FrequenciesByOctave(N=31, A0=19.68", 0), 0u);
}

TEST(kyxWindowFunctions, OctaveGridLengthIsTheGeneratorsLength) {
  using TOctaves = TkyxWindowFunctionGenerator_FrequenciesByOctave;
  // Lengths count the grid points around 1000 Hz. Whole octaves from 20 to 20000 give 31.25 to
  // 16000 Hz, 10 points; thirds from 800 to 1300 give about 794, 1000 and 1260 Hz, where 794 is
  // near enough to the limit to count.
  const struct {
    double From, To, Step;
    int32_t Length;
  } cases[] = {
      {20, 20000, 1.0 / 3.0, 31},
      {20, 20000, 1, 10},
      {800, 1300, 1.0 / 3.0, 3},
      {1000, 1000, 1, 1},
      // No third-octave point lies within 1030 ... 1040.
      {1030, 1040, 1.0 / 3.0, 0},
      // A reversed range: the raw grid count is negative.
      {2000, 1000, 1.0 / 3.0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TOctaves::GridLengthGet(c.From, c.To, c.Step, 1000), c.Length) << c.From << ".." << c.To;
    // An empty grid is checked by its count alone; no generator is made for it.
    if (c.Length > 0) {
      EXPECT_EQ(TGen::FrequenciesByOctave(c.From, c.To, c.Step, 1000)->LengthGet(), c.Length) << c.From;
    }
  }
  EXPECT_THROW(TOctaves::GridLengthGet(0, 20000, 1, 1000), EAssertionFailed);
  EXPECT_THROW(TOctaves::GridLengthGet(20, 20000, 0, 1000), EAssertionFailed);
}

TEST(kyxWindowFunctions, BaseSequenceHasNoRule) {
  // The base class is made directly, without a derived class to supply the rule for the next
  // value, so the first request must throw.
  const IGen gen(new TkyxWindowFunctionGenerator_RegularSequence(4, 1, 2));
  std::vector<double> v(4);
  try {
    gen->Generate(v.data(), 0, 4);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("TkyxWindowFunctionGenerator_RegularSequence.NextValueGenerate: not implemented", 0),
              0u);
  }
}

// --- Requests -----------------------------------------------------------------------------

std::vector<std::function<IGen()>> AllKinds() {
  // Factories rather than generators, so a test gets a fresh object from each. A kind added here
  // needs at least 25 values, because the sub-range test asks for 20 from index 5.
  return {
      [] { return TGen::Uniform(37); },
      [] { return TGen::Rectangular(37); },
      [] { return TGen::Hanning(37, 0.54); },
      [] { return TGen::Blackman(37, 0.16); },
      [] { return TGen::Flattop(37, true); },
      [] { return TGen::FlattopNew(37, ftntHFT144D); },
      [] { return TGen::Kaiser(37, 3.0); },
      [] { return TGen::Kaiser(36, 3.0); },
      [] { return TGen::Tukey(37, 0.4); },
      [] { return TGen::Sinc(37, 0.25, 2.0); },
      [] { return TGen::HalfSpectrum(37); },
      [] { return TGen::Logariphmic(37, 1, 1e4); },
      [] { return TGen::Arithmetic(37, -5, 0.25); },
      [] { return TGen::Geometric(37, 1, 1.1); },
      [] { return TGen::FrequenciesByOctave(20, 800, 1.0 / 6.0, 1000); },
      [] { return TGen::FrequencyWeightingCurve(fwctITUR468, 10, 777, 37); },
      [] { return TGen::FrequencyWeightingCurve(fwctD, 0, 500, 37); },
  };
}

TEST(kyxWindowFunctions, SubRangesAndMultiplyAgreeWithToArray) {
  for (const auto& make : AllKinds()) {
    const IGen gen = make();
    const int32_t N = gen->LengthGet();
    const std::vector<double> all = gen->ToArray();
    ASSERT_EQ(int32_t(all.size()), N);
    // The whole range, a stretch inside, one that ends on the last value, and a single value. With
    // N = 37 the last two are 28 to 36 and index 18.
    for (auto [from, count] : {std::pair{0, N}, std::pair{5, 20}, std::pair{N - 9, 9}, std::pair{N / 2, 1}}) {
      std::vector<double> part(size_t(count), -1.0);
      gen->Generate(part.data(), from, count);
      // Multiplying ones leaves the bare factors, so Multiply must match Generate exactly for the
      // same range.
      std::vector<double> ones(size_t(count), 1.0);
      gen->Multiply(ones.data(), from, count);
      for (int32_t i = 0; i < count; ++i) {
        // Running sums (weighting frequencies) may differ in the last place.
        EXPECT_NEAR(part[size_t(i)], all[size_t(from + i)], 1e-12 * std::fabs(all[size_t(from + i)]))
            << gen->IdentGet() << " " << from << "+" << i;
        EXPECT_EQ(ones[size_t(i)], part[size_t(i)]) << gen->IdentGet() << " " << from << "+" << i;
      }
    }
    std::vector<double> handed;
    gen->Generate([&](const std::vector<double>& values) { handed = values; });
    EXPECT_EQ(handed, all);
    // The buffer starts empty: GenerateArray has to give it its length.
    std::vector<double> buffer;
    gen->GenerateArray(buffer);
    EXPECT_EQ(buffer, all);
    double dummy[2];
    // A negative start, an empty count and a range that runs one past the end are each refused.
    EXPECT_THROW(gen->Generate(dummy, -1, 1), EAssertionFailed);
    EXPECT_THROW(gen->Generate(dummy, 0, 0), EAssertionFailed);
    EXPECT_THROW(gen->Multiply(dummy, N - 1, 2), EAssertionFailed);
  }
  EXPECT_THROW(TGen::Uniform(0), EAssertionFailed);
}

TEST(kyxWindowFunctions, Registry) {
  // The order counts as well as the names. The sequences, Sinc and FlattopNew are not listed.
  EXPECT_EQ(TGen::Registry(), (std::vector<std::string>{"Blackman", "Flattop", "Hanning", "Kaiser", "Tukey", "Uniform"}));
}

// --- Frequency weighting ------------------------------------------------------------------

double GainOf(TkyxFrequencyWeightingCurveType curve, double f) {
  double g = 0;
  TGen::FrequencyWeightingCurve(curve, f, 0, 1)->Generate(&g, 0, 1);
  return g;
}

TEST(kyxWindowFunctions, WeightingCurvesAtReferencePoints) {
  // Every curve is normalised to a gain of 1 at 1 kHz.
  for (auto curve : {fwctFlat, fwctA, fwctB, fwctC, fwctD, fwctITUR468})
    EXPECT_NEAR(GainOf(curve, 1000), 1.0, 1e-14) << curve;
  // 0.11037 is about -19.14 dB, in line with the -19.1 dB of the table above.
  EXPECT_NEAR(GainOf(fwctA, 100), 0.11037, 5e-6);
  EXPECT_NEAR(GainOf(fwctC, 100), 0.96609, 5e-6);
  for (auto curve : {fwctA, fwctB, fwctC, fwctD}) EXPECT_EQ(GainOf(curve, 0), 0.0) << curve;
  // Unlike A to D, this curve does not fall to 0 at 0 Hz but starts at -35.9 dB. It covers 0 to
  // 31500 Hz with both ends included, and gives 0 outside.
  EXPECT_NEAR(GainOf(fwctITUR468, 0), std::pow(10.0, -35.9 / 20), 1e-15);
  EXPECT_NEAR(GainOf(fwctITUR468, 0), 0.01603, 5e-6);
  EXPECT_EQ(GainOf(fwctITUR468, 31500.001), 0.0);
  EXPECT_EQ(GainOf(fwctITUR468, -1), 0.0);
  EXPECT_NEAR(dB(GainOf(fwctITUR468, 31500)), -42.7, 1e-12);
}

TEST(kyxWindowFunctions, ITUR468ReproducesItsTable) {
  const double table[][2] = {{31.5, -29.9}, {63, -23.9},  {100, -19.8},  {200, -13.8},  {400, -7.8},   {800, -1.9},
                             {1000, 0.0},   {2000, 5.6},  {3150, 9.0},   {4000, 10.5},  {5000, 11.7},  {6300, 12.2},
                             {7100, 12.0},  {8000, 11.4}, {9000, 10.1},  {10000, 8.1},  {12500, 0.0},  {14000, -5.3},
                             {16000, -11.7}, {20000, -22.2}};
  // The tolerance is tight because the curve must pass through its table points, not merely come
  // within their rounding.
  for (const auto& row : table) EXPECT_NEAR(dB(GainOf(fwctITUR468, row[0])), row[1], 1e-12) << row[0];
  EXPECT_NEAR(GainOf(fwctITUR468, 6300), 4.0738, 5e-5);
}

TEST(kyxWindowFunctions, WeightingRequests) {
  // 513 points 46.875 Hz apart end at 512·46.875 = 24000 Hz.
  const IGen a = TGen::FrequencyWeightingCurve(fwctA, 0, 46.875, 513);
  EXPECT_EQ(a->IdentGet(), "Freq.Weighting:A(N=513{F[0]=0, dF=46.875})");
  EXPECT_EQ(TGen::FrequencyWeightingCurve(fwctFlat, 0, 1, 4)->IdentGet().rfind("Freq.Weighting:Flat(", 0), 0u);

  std::vector<double> buffer(513);
  // Starting at 0.5 keeps every entry nonzero and different, so a skipped or misplaced factor
  // shows.
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = 0.5 + double(i);
  const std::vector<double> original = buffer;
  // The flat curve must leave the data untouched to the last bit; the A weighting that follows
  // relies on this when it is compared with the original.
  TGen::FrequencyWeightingCurve(fwctFlat, 0, 46.875, 513)->Multiply(buffer.data(), 0, 513);
  EXPECT_EQ(buffer, original);
  a->Multiply(buffer.data(), 0, 513);
  const std::vector<double> gains = a->ToArray();
  for (size_t i = 0; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], original[i] * gains[i]);
  EXPECT_EQ(TGen::FrequencyWeightingCurve(fwctFlat, 0, 1, 4)->ToArray(), std::vector<double>(4, 1.0));

  // Making a generator with an unknown curve does not throw; the error comes with the first
  // request.
  const IGen bad = TGen::FrequencyWeightingCurve(TkyxFrequencyWeightingCurveType(6), 0, 1, 4);
  double v[4] = {1, 1, 1, 1};
  // Generate and Multiply must both fail, and with the same message, which names GenerateInternal.
  for (int pass = 0; pass < 2; ++pass) {
    try {
      if (pass == 0)
        bad->Generate(v, 0, 4);
      else
        bad->Multiply(v, 0, 4);
      FAIL();
    } catch (const EkyxCaseExpressionNotHandled& e) {
      EXPECT_EQ(e.Message(), "TkyxWindowFunctionGenerator_FrequencyWeightingCurve.GenerateInternal, Curve: 6");
    }
  }
}

}  // namespace
}  // namespace kyx
