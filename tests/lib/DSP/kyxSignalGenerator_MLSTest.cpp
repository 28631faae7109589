// The maximum-length-sequence generator and its polynomial table.
//
// Degrees 21 to 29 run in the tests whose names contain "Slow"; they take
// minutes and hundreds of megabytes and are skipped unless KYX_SLOW_TESTS is
// set in the environment:
//   KYX_SLOW_TESTS=1 ./test_dsp --gtest_filter='*Slow*'
// (ctest -E Slow leaves them out altogether.)

#include "lib/DSP/kyxSignalGenerator_MLS.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/DSP/kyxIrreduciblePolynoms.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

std::unique_ptr<TkyxSignalGenerator_MLS> MLS(TkyxMLSPolynomDegree ADegree) {
  auto g = std::unique_ptr<TkyxSignalGenerator_MLS>(Create<TkyxSignalGenerator_MLS>());
  g->PolynomDegreeSet(ADegree);
  return g;
}

std::string BitsOf(TkyxSignalGenerator_MLS& AGenerator, int32_t ACount) {
  std::string bits;
  for (int32_t i = 0; i < ACount; ++i) bits += AGenerator.NextBitGet() ? '1' : '0';
  return bits;
}

std::vector<double> MLSFill(TkyxSignalGeneratorBase& AGenerator, uint32_t ACount) {
  std::vector<double> samples(ACount);
  AGenerator.SamplesGet(samples.data(), ACount, false);
  return samples;
}

TEST(kyxSignalGenerator_MLS, DegreeThreeAndFourPeriods) {
  auto g3 = MLS(3);
  EXPECT_EQ(MLSFill(*g3, 8), std::vector<double>({-1, -1, -1, 1, -1, 1, 1, -1}));
  auto g4 = MLS(4);
  EXPECT_EQ(BitsOf(*g4, 30), "111101011001000111101011001000");
  g4->PropertiesGet()->VolumeSet(0.25);
  g4->Reset();
  EXPECT_EQ(MLSFill(*g4, 5), std::vector<double>({-0.25, -0.25, -0.25, -0.25, 0.25}));
}

TEST(kyxSignalGenerator_MLS, NewGeneratorUsesDegreeTwelve) {
  auto g = std::unique_ptr<TkyxSignalGenerator_MLS>(Create<TkyxSignalGenerator_MLS>());
  EXPECT_EQ(g->PolynomDegree(), 12);
  EXPECT_EQ(g->SequenceLength(), 4095);
  EXPECT_EQ(g->PeriodDuration_samplesGet(), 4095);
  EXPECT_NEAR(g->PeriodDuration_msGet(), 4095 * 1000.0 / 44100, 1e-12);
  g->PropertiesGet()->VolumeSet(0.5);
  const std::vector<double> s = MLSFill(*g, 13);
  EXPECT_EQ(std::vector<double>(s.begin(), s.begin() + 12), std::vector<double>(12, -0.5));
}

TEST(kyxSignalGenerator_MLS, OnlyAChangedDegreeOrResetRestarts) {
  auto g = MLS(5);
  const std::string start = BitsOf(*g, 10);
  const std::string next = BitsOf(*g, 10);
  g->PolynomDegreeSet(5);
  EXPECT_EQ(BitsOf(*g, 10), std::string(BitsOf(*MLS(5), 30)).substr(20, 10));
  g->PropertiesUpdate(g->PropertiesGet());  // does not restart either
  g->PolynomDegreeSet(6);
  g->PolynomDegreeSet(5);
  EXPECT_EQ(BitsOf(*g, 10), start);
  EXPECT_EQ(BitsOf(*g, 10), next);
  g->Reset();
  EXPECT_EQ(BitsOf(*g, 10), start);
}

TEST(kyxSignalGenerator_MLS, UnregisteredDegreeLeavesNoPolynomial) {
  auto g = MLS(7);
  try {
    g->Init(30);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Polynom with degree = 30 is not registered");
  }
  EXPECT_EQ(g->Polynom(), nullptr);
  EXPECT_EQ(g->PolynomDegree(), 0);
  std::vector<double> s(1);
  try {
    g->SamplesGet(s.data(), 1, false);
    FAIL();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Firstly call Init() procedure");
  }
  g->Reset();
  EXPECT_THROW(g->NextBitGet(), Exception);
  // A registered degree brings it back.
  g->PolynomDegreeSet(3);
  EXPECT_EQ(BitsOf(*g, 7), "1110100");
}

TEST(kyxIrreduciblePolynoms, TableAndLookup) {
  TkyxIrreduciblePolynoms* table = IrreduciblePolynomsGet();
  ASSERT_EQ(table->Count(), 27);
  for (int32_t i = 0; i < table->Count(); ++i) {
    const TkyxIrreduciblePolynomItem* item = table->ItemGet(i);
    EXPECT_EQ(item->Degree(), 3 + i);
    EXPECT_EQ(item->Taps().front(), item->Degree());
    EXPECT_EQ(item->Taps().back(), 0);
    EXPECT_EQ(item->PolynomLength(), static_cast<int32_t>(item->Taps().size()));
    EXPECT_EQ(table->ByDegreeGet(item->Degree()), item);
  }
  EXPECT_EQ(table->ByDegreeGet(2), nullptr);
  EXPECT_THROW(table->ItemGet(27), EAssertionFailed);
  EXPECT_THROW(table->ItemGet(-1), EAssertionFailed);

  TkyxIrreduciblePolynoms own;
  own.Add({5, 4, 3, 2, 0});
  own.Add({5, 3, 0});
  EXPECT_EQ(own.ByDegreeGet(5), own.ItemGet(1));
  EXPECT_THROW(own.Add({2, 1, 0}), ERangeError);
  EXPECT_THROW(own.Add({30, 1, 0}), ERangeError);
  EXPECT_THROW(own.Add(std::vector<int32_t>()), EAssertionFailed);
  EXPECT_EQ(own.Count(), 2);
}

// --- Sequence properties ------------------------------------------------------------------

// One period of the sequence of a degree, packed 64 bits to a word, with the
// sequence continued periodically for AExtra bits past the period so that
// shifted windows can be read without wrapping.
struct TPackedSequence {
  int64_t Length = 0;
  std::vector<uint64_t> Words;

  bool Bit(int64_t APosition) const { return (Words[APosition >> 6] >> (APosition & 63)) & 1; }
  // 64 bits from APosition on.
  uint64_t Window(int64_t APosition) const {
    const int64_t word = APosition >> 6;
    const int shift = static_cast<int>(APosition & 63);
    if (shift == 0) return Words[word];
    return (Words[word] >> shift) | (Words[word + 1] << (64 - shift));
  }
};

TPackedSequence SequenceOf(TkyxMLSPolynomDegree ADegree, int64_t AExtra) {
  auto g = MLS(ADegree);
  TPackedSequence s;
  s.Length = g->SequenceLength();
  const int64_t total = s.Length + AExtra;
  s.Words.assign(static_cast<size_t>(total / 64 + 2), 0);
  for (int64_t i = 0; i < total; ++i)
    if (g->NextBitGet()) s.Words[i >> 6] |= uint64_t(1) << (i & 63);
  return s;
}

// Σ s[i]·s[i+τ] over one period with s = ±1: N − 2 × (positions that differ).
int64_t Autocorrelation(const TPackedSequence& S, int64_t AShift) {
  int64_t differ = 0;
  const int64_t fullWords = S.Length / 64;
  for (int64_t w = 0; w < fullWords; ++w) differ += std::popcount(S.Words[w] ^ S.Window(w * 64 + AShift));
  const int64_t rest = S.Length - fullWords * 64;
  if (rest > 0) {
    const uint64_t mask = (uint64_t(1) << rest) - 1;
    differ += std::popcount((S.Words[fullWords] ^ S.Window(fullWords * 64 + AShift)) & mask);
  }
  return S.Length - 2 * differ;
}

// Every property a maximum-length sequence of the degree must have:
//  - the generator repeats after exactly 2^n − 1 bits, and within one
//    period every n-bit window is a different non-zero value (so no shorter
//    period exists and the register visits all its states);
//  - 2^(n−1) ones (played as −V) against 2^(n−1) − 1 zeros;
//  - the periodic autocorrelation of the ±1 sequence is N at shift 0 and −1
//    at every other shift (all shifts up to degree 14, a spread of shifts
//    beyond).
void CheckMaximumLength(TkyxMLSPolynomDegree ADegree) {
  const int64_t N = (int64_t(1) << ADegree) - 1;
  const int64_t maxShift = std::min<int64_t>(N, int64_t(1) << 20);
  const TPackedSequence s = SequenceOf(ADegree, maxShift + 64);
  ASSERT_EQ(s.Length, N);

  // The continuation is the same period again.
  for (int64_t i = 0; i < std::min<int64_t>(maxShift, 4096); ++i) ASSERT_EQ(s.Bit(i), s.Bit(i + N)) << i;

  std::vector<uint64_t> seen(static_cast<size_t>((N + 1) / 64 + 1), 0);
  int64_t ones = 0;
  uint64_t window = 0;  // bits i .. i + n − 1, bit i lowest
  for (int b = 0; b < ADegree; ++b) window |= uint64_t(s.Bit(b)) << b;
  for (int64_t i = 0; i < N; ++i) {
    if (i > 0) window = (window >> 1) | (uint64_t(s.Bit(i + ADegree - 1)) << (ADegree - 1));
    ASSERT_NE(window, 0u) << "degree " << int(ADegree) << " at " << i;
    ASSERT_FALSE((seen[window >> 6] >> (window & 63)) & 1) << "degree " << int(ADegree) << " repeats at " << i;
    seen[window >> 6] |= uint64_t(1) << (window & 63);
    ones += s.Bit(i);
  }
  EXPECT_EQ(ones, (N + 1) / 2) << "degree " << int(ADegree);

  EXPECT_EQ(Autocorrelation(s, 0), N);
  if (ADegree <= 14) {
    for (int64_t shift = 1; shift < N; ++shift)
      ASSERT_EQ(Autocorrelation(s, shift), -1) << "degree " << int(ADegree) << " shift " << shift;
  } else {
    std::mt19937_64 random(ADegree);
    for (int i = 0; i < 300; ++i) {
      const int64_t shift = i < 64 ? i + 1 : 1 + static_cast<int64_t>(random() % static_cast<uint64_t>(maxShift - 1));
      ASSERT_EQ(Autocorrelation(s, shift), -1) << "degree " << int(ADegree) << " shift " << shift;
    }
  }
}

class kyxSignalGenerator_MLSDegree : public ::testing::TestWithParam<int> {};

TEST_P(kyxSignalGenerator_MLSDegree, IsAMaximumLengthSequence) {
  CheckMaximumLength(static_cast<TkyxMLSPolynomDegree>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Degrees3To20, kyxSignalGenerator_MLSDegree, ::testing::Range(3, 21));

class kyxSignalGenerator_MLSDegreeSlow : public ::testing::TestWithParam<int> {};

TEST_P(kyxSignalGenerator_MLSDegreeSlow, IsAMaximumLengthSequence) {
  if (std::getenv("KYX_SLOW_TESTS") == nullptr) GTEST_SKIP() << "set KYX_SLOW_TESTS to run degrees 21 to 29";
  CheckMaximumLength(static_cast<TkyxMLSPolynomDegree>(GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Degrees21To29, kyxSignalGenerator_MLSDegreeSlow, ::testing::Range(21, 30));

}  // namespace
}  // namespace kyx
