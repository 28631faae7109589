// FFT_r reuses its transforms between calculations. Reuse must not show in
// the results: every spectrum is compared bit for bit with the one a new
// transform gives, including a short (zero-padded) frame right after a full
// one of the same size, whose padding a reused work buffer would still hold
// as old samples if a loader skipped it.

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "lib/Math/kyxFFTUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"

namespace kyx {
namespace {

using TProcessorCache = TkyxTransform_FFTr::_tObjectCache<TkyxTransform_FFTr::_tProcessor>;

std::vector<double> Frame(int32_t ALength, double ASeed) {
  std::vector<double> x(static_cast<size_t>(ALength));
  for (int32_t i = 0; i < ALength; ++i) x[size_t(i)] = std::sin(ASeed * (i + 1)) + 0.25 * std::cos(3.1 * ASeed * i);
  return x;
}

// The half spectrum of x, zero-padded to AFFTSize, by a transform of its own.
std::vector<TkyxComplexRecord> FreshSpectrum(const std::vector<double>& x, int32_t AFFTSize) {
  std::vector<TkyxComplexRecord> spectrum(size_t(AFFTSize / 2 + 1));
  TkyxTransform_FFTr transform(AFFTSize, 1, 1);
  transform.Process(int32_t(x.size()), x.data(), spectrum.data(), AFFTSize / 2 + 1, 0);
  return spectrum;
}

std::vector<TkyxComplexRecord> ExpressionSpectrum(const std::vector<double>& x) {
  IRef<IkyxExpression_VectorOfComplex> X = TkyxExpression_FFT_VectorOfComplex::CoCreateExt(
      TkyxExpression_VectorOfDouble::Assign("x", TkyxVectorOfDouble::CoCreate(x)));
  IRef<IkyxVectorOfComplex> value = X->ValueGet();
  std::vector<TkyxComplexRecord> spectrum(size_t(value->DimentionGet()));
  value->ElementsCopy(0, value->DimentionGet(), spectrum.data());
  return spectrum;
}

bool BitIdentical(const std::vector<TkyxComplexRecord>& a, const std::vector<TkyxComplexRecord>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TkyxComplexRecord)) == 0;
}

class kyxMathUtils_Complex_FFTReuse : public ::testing::Test {
protected:
  void SetUp() override { TkyxExpression_FFT_VectorOfComplex::TransformPoolClear(); }
  void TearDown() override { TkyxExpression_FFT_VectorOfComplex::TransformPoolClear(); }
};

TEST_F(kyxMathUtils_Complex_FFTReuse, ResultsAreThoseOfANewTransform) {
  // {frame length, FFT size}: sizes interleaved, a size met again after
  // another, and short frames after full ones of their size.
  const struct {
    int32_t Length;
    int32_t Size;
  } cases[] = {{1024, 1024}, {700, 1024}, {64, 64}, {1024, 1024}, {513, 1024}, {4096, 4096},
               {8, 8},       {5, 8},      {4, 4},   {3, 4},       {4000, 4096}, {64, 64}, {2, 2}};
  double seed = 0.1;
  for (const auto& c : cases) {
    const std::vector<double> x = Frame(c.Length, seed += 0.173);
    EXPECT_TRUE(BitIdentical(ExpressionSpectrum(x), FreshSpectrum(x, c.Size)))
        << "length " << c.Length << ", size " << c.Size;
  }
}

TEST_F(kyxMathUtils_Complex_FFTReuse, PoolKeepsTheLastSizesAndClearLetsTheTablesGo) {
  // Sizes 8 .. 2048, none of which anything else holds here: one idle
  // transform each until more than eight are idle, then the oldest goes.
  for (int32_t size = 8; size <= 2048; size *= 2) ExpressionSpectrum(Frame(size, 0.3));
  EXPECT_EQ(TProcessorCache::RefCountGet(8), 0);
  for (int32_t size = 16; size <= 2048; size *= 2) EXPECT_EQ(TProcessorCache::RefCountGet(size), 1) << size;

  // A calculation takes the idle transform of its size instead of a new one.
  ExpressionSpectrum(Frame(16, 0.7));
  EXPECT_EQ(TProcessorCache::RefCountGet(16), 1);

  TkyxExpression_FFT_VectorOfComplex::TransformPoolClear();
  for (int32_t size = 8; size <= 2048; size *= 2) EXPECT_EQ(TProcessorCache::RefCountGet(size), 0) << size;
}

// Threads calculating at once never share a transform: each result is the
// fresh transform's, whatever ran beside it.
TEST_F(kyxMathUtils_Complex_FFTReuse, ConcurrentCalculationsKeepTheirResults) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  const int32_t sizes[] = {256, 1024};
  std::vector<std::vector<double>> frames;
  std::vector<std::vector<TkyxComplexRecord>> expected;
  for (int f = 0; f < 6; ++f) {
    const int32_t size = sizes[f % 2];
    frames.push_back(Frame(f < 2 ? size : size - 5 * f, 0.05 + 0.11 * f));
    expected.push_back(FreshSpectrum(frames.back(), size));
  }
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int r = 0; r < kRounds; ++r) {
        const size_t f = size_t(t + r) % frames.size();
        if (!BitIdentical(ExpressionSpectrum(frames[f]), expected[f])) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
}  // namespace kyx
