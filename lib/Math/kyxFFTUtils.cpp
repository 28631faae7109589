/*
 * Computes power-of-two Fourier transforms through tables shared per size in reference-counted
 * caches. A transform call has three steps in fixed order: a loader writes the input into the
 * object's own buffer, bit-reversed and with real and imaginary parts exchanged; the butterfly
 * stages run over that buffer; an unloader exchanges the parts back into the caller's array. The
 * exchange turns z into i·conj(z), so twiddles of positive angle yield the forward transform with
 * its negative exponent, and conjugated twiddles yield the inverse. Because the buffer belongs to
 * the object, one object must not run two calls at once.
 */
#include "lib/Math/kyxFFTUtils.h"

#include <atomic>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

// The schedule's results are defined by separate roundings of each product
// and sum; a fused multiply-add would change them and break the equality of
// the fast passes with the schedule.
#if defined(__clang__)
#pragma clang fp contract(off)
#elif defined(__GNUC__)
#pragma GCC optimize("fp-contract=off")
#endif

namespace kyx {

namespace {

// 2π as the double the twiddle recurrence starts from; the tables, and with
// them every result, depend on this exact value.
constexpr double KTwoPi = 6.283185307179586;

// −1 asks for the full spectrum of N bins. Otherwise the caller names N or the half N/2 + 1, which
// is 513 for N = 1024; for N = 2 both are the same number.
int32_t FFTSizeResolve(int32_t AFFTSize, int32_t N) {
  const int32_t size = AFFTSize == -1 ? N : AFFTSize;
  KYX_ASSERT(size == N / 2 + 1 || size == N);
  return size;
}

// −1 stands for N. A shorter length makes the inverse hand out just the first samples of the N it
// computes; the assertion demands at least two.
int32_t SignalLengthResolve(int32_t ASignalLength, int32_t N) {
  const int32_t length = ASignalLength == -1 ? N : ASignalLength;
  KYX_ASSERT(length > 1 && length <= N);
  return length;
}

// A null mapping means one channel with neighbouring elements, which is why _tIndicesMapping
// itself requires more than one channel.
inline int32_t PositionOf(const TkyxTransform_FFTr::_tIndicesMapping* AIndices, int32_t AIndex) {
  return AIndices ? AIndices->PositionGet(AIndex) : AIndex;
}

// Index i modulo N into 0 .. N-1 for |i| < 2N.
inline int32_t Wrap(int32_t i, int32_t N) {
  // With N = 8, −3 becomes 5 and 9 becomes 1. One correction is enough because the callers keep
  // the shift within ±N/2, so the index stays between −N/2 and 3N/2 − 1.
  if (i < 0) return i + N;
  if (i >= N) return i - N;
  return i;
}

// One butterfly on the stored values. Every pass of this module runs its
// complex product through this one expression, so a reordered or vectorised
// pass computes bit for bit what the schedule computes.
inline void Butterfly(const TkyxComplexRecord& w, TkyxComplexRecord& a, TkyxComplexRecord& b) {
  // Both parts of the product are formed before any write, since tIm still reads b.Re. Then b is
  // written before a, because both results need the old a.
  const double tRe = w.Re * b.Re - w.Im * b.Im;
  const double tIm = w.Re * b.Im + w.Im * b.Re;
  b.Re = a.Re - tRe;
  b.Im = a.Im - tIm;
  a.Re = a.Re + tRe;
  a.Im = a.Im + tIm;
}

// Butterfly with the conjugate of w, for the inverse pass: just the signs of the w.Im products
// change, so both directions share one twiddle table.
inline void ButterflyConj(const TkyxComplexRecord& w, TkyxComplexRecord& a, TkyxComplexRecord& b) {
  const double tRe = w.Re * b.Re + w.Im * b.Im;
  const double tIm = w.Re * b.Im - w.Im * b.Re;
  b.Re = a.Re - tRe;
  b.Im = a.Im - tIm;
  a.Re = a.Re + tRe;
  a.Im = a.Im + tIm;
}

}  // namespace

// --- Exchange helpers ------------------------------------------------------------

void ReImSwap(const TkyxComplexRecord& ASrc, TkyxComplexRecord& ADst) {
  // The copy of Re lets ASrc and ADst be the same object, as in FFTInPlace; without it the last
  // assignment would read the part just overwritten.
  const double re = ASrc.Re;
  ADst.Re = ASrc.Im;
  ADst.Im = re;
}

// A real x is stored as (0, x); for the same reason the inverse finds its real samples in Im.
void ReImSwap_Re(double ASrc, TkyxComplexRecord& ADst) {
  ADst.Re = 0.0;
  ADst.Im = ASrc;
}

// Fills a bin of a half spectrum and its mirrored bin together: conj(z) = (re, −im) becomes (−im,
// re) after the exchange. For z = 3 + 4i the two results are (4, 3) and (−4, 3).
void ReImSwap_Symmetric(const TkyxComplexRecord& ASrc, TkyxComplexRecord& ADst, TkyxComplexRecord& ADst_Conjugate) {
  const double re = ASrc.Re;
  const double im = ASrc.Im;
  ADst.Re = im;
  ADst.Im = re;
  ADst_Conjugate.Re = -im;
  ADst_Conjugate.Im = re;
}

// A real value is its own conjugate, so both bins receive the same (0, x).
void ReImSwap_Symmetric_Re(double ASrc, TkyxComplexRecord& ADst, TkyxComplexRecord& ADst_Conjugate) {
  ADst.Re = 0.0;
  ADst.Im = ASrc;
  ADst_Conjugate.Re = 0.0;
  ADst_Conjugate.Im = ASrc;
}

// --- Instruction record ----------------------------------------------------------

TkyxFFTransformInstruction_TExtended TkyxFFTransformInstruction_TExtended::Of_(const TkyxComplexRecord* ApW,
                                                                               int32_t AIndex1, int32_t AOffset) {
  // AIndex1 and AOffset count doubles, two per complex value, and are halved into value indices.
  // The twiddle is kept as a pointer, so it must outlive the instruction.
  TkyxFFTransformInstruction_TExtended result;
  result.pW = ApW;
  result.Index1 = AIndex1 / 2;
  result.Index2 = (AIndex1 + AOffset) / 2;
  return result;
}

// ABuffer holds exchanged values in bit-reversed order. An instruction may run only after the
// earlier-stage instructions that write its two values.
void TkyxFFTransformInstruction_TExtended::Process(TkyxComplexRecord* ABuffer) const {
  Butterfly(*pW, ABuffer[Index1], ABuffer[Index2]);
}

void TkyxFFTransformInstruction_TExtended::ProcessInverse(TkyxComplexRecord* ABuffer) const {
  ButterflyConj(*pW, ABuffer[Index1], ABuffer[Index2]);
}

// --- Power-of-two test -----------------------------------------------------------

bool FFTSizeIsPowerOf2(int32_t ASize, int32_t* AExponent) {
  // A size below 1 leaves *AExponent untouched; other sizes store the nearest exponent even when
  // the answer is false. For 1000 the logarithm is about 9.97 and rounds to 10, and 2^10 = 1024
  // differs from 1000, so the result is false. The exact comparison decides; the logarithm only
  // has to round to the right integer.
  if (ASize < 1) return false;
  const float log2 = float(std::log(double(ASize)) * (1.0 / std::log(2.0)));
  const int32_t e = int32_t(std::lround(log2));
  if (AExponent) *AExponent = e;
  return std::ldexp(1.0, e) == double(ASize);
}

// --- Processor -------------------------------------------------------------------

TkyxTransform_FFTr::_tProcessor::_tProcessor(int32_t AFFTSize) {
  // The tables are built in this order because the split twiddles and the schedule read FStepData.
  // A size of 1 gives no stages, and the pass then leaves the single value unchanged.
  int32_t exponent = 0;
  KYX_ASSERT_MSG(FFTSizeIsPowerOf2(AFFTSize, &exponent), "FFT size should be power of 2");
  const int32_t N = AFFTSize;
  FDimention = N;
  FStepCount = exponent;

  // Bit-reversal tables.
  std::vector<int32_t> permutation(static_cast<size_t>(N));
  // Starts as the identity and goes through the same swaps that are recorded, so it ends as the
  // complete bit-reversed order.
  for (int32_t i = 0; i < N; ++i) permutation[size_t(i)] = i;
  FShuffleIndices.reserve(size_t(N / 2));
  int32_t r = 0;
  // r is i with its bits reversed. For N = 8 it runs 0, 4, 2, 6, 1, 5, 3, 7, which records the
  // swaps (4, 1) and (6, 3).
  for (int32_t i = 0; i < N; ++i) {
    // Each pair comes up twice, at i and at r; taking it just where i < r keeps the second visit
    // from undoing the swap.
    if (i < r) {
      FShuffleIndices.emplace_back(r, i);
      std::swap(permutation[size_t(r)], permutation[size_t(i)]);
    }
    int32_t m = N / 2;
    // Adds 1 to r from the top bit downwards: set bits are cleared until a clear one is found. The
    // test m >= 1 ends the loop after the last index, when all bits were set and m has fallen to
    // 0.
    while (m >= 1 && r >= m) {
      r -= m;
      m /= 2;
    }
    r += m;
  }
  FShuffleIndices.shrink_to_fit();
  // A swap moves two indices and the rest map to themselves: for N = 8 two swaps leave four,
  // namely 0, 2, 5 and 7. The assertions compare this count with the indices actually found.
  const size_t fixedCount = size_t(N) - 2 * FShuffleIndices.size();
  FNoShuffleIndices.reserve(fixedCount);
  FShuffleIndices2.assign(size_t(N), 0);
  for (int32_t p = 0; p < N; ++p) {
    if (permutation[size_t(p)] == p) {
      KYX_ASSERT(FNoShuffleIndices.size() < fixedCount);
      FNoShuffleIndices.push_back(p);
    }
    // This is the inverse permutation, but reversing bits twice gives the index back, so it equals
    // the permutation. The loaders may therefore read it either as the place of a sample or as the
    // sample for a place.
    FShuffleIndices2[size_t(permutation[size_t(p)])] = p;
  }
  KYX_ASSERT(FNoShuffleIndices.size() == fixedCount);

  // Stages and twiddles. The twiddles come from the recurrence, not from a
  // sine and cosine each: the transform's results are pinned to them.
  FStepData.resize(size_t(FStepCount));
  for (int32_t s = 0; s < FStepCount; ++s) {
    // Stage s joins two finished blocks of h = 2^s values into one of L = 2^(s+1), using h
    // twiddles.
    const int32_t L = int32_t(1) << (s + 1);
    const int32_t h = L / 2;
    TkyxFFTransformStepData& step = FStepData[size_t(s)];
    // In the doubles of the schedule, 2 · L leads to the next group and L to the partner, h values
    // away. The passes read IndexOffset differently, as the group length of L values.
    step.Step = 2 * L;
    step.wIndexMax = h;
    step.IndexOffset = L;
    const double theta = KTwoPi / double(L);
    const double sinHalf = std::sin(0.5 * theta);
    // wp is e^(iθ) − 1. The real part is written as −2·sin²(θ/2) because cos θ − 1 would lose
    // digits for small θ.
    step.wp = TkyxComplexRecord(-2.0 * sinHalf * sinHalf, std::sin(theta));
    // The table counts from 1: w[j] belongs to butterfly j − 1 of a group, and entry 0 stays zero
    // and is skipped by the readers.
    step.w.assign(size_t(h) + 1, TkyxComplexRecord(0.0, 0.0));
    step.w[1] = TkyxComplexRecord(1.0, 0.0);
    for (int32_t j = 2; j <= h; ++j) {
      const TkyxComplexRecord& prev = step.w[size_t(j) - 1];
      // w + w · wp equals w · e^(iθ). The order of the operations is part of the result, and
      // FFTInPlace repeats it so that its twiddles come out alike.
      step.w[size_t(j)] = TkyxComplexRecord(prev.Re * step.wp.Re - prev.Im * step.wp.Im + prev.Re,
                                            prev.Re * step.wp.Im + prev.Im * step.wp.Re + prev.Im);
    }
  }

  // The vector passes read each stage's twiddles split: (Re, Re) for
  // j = 0 .. h−1, then (−Im, Im); so no twiddle needs a shuffle in the pass.
  FTwiddleSplit.resize(size_t(FStepCount));
  for (int32_t s = 0; s < FStepCount; ++s) {
    const TkyxFFTransformStepData& step = FStepData[size_t(s)];
    const int32_t h = step.wIndexMax;
    std::vector<double>& split = FTwiddleSplit[size_t(s)];
    // Four doubles per twiddle, the real pairs in the first half and the imaginary pairs in the
    // second. For h = 2, twiddle 1 occupies entries 2, 3 and 6, 7.
    split.resize(4 * size_t(h));
    for (int32_t j = 0; j < h; ++j) {
      const TkyxComplexRecord& w = step.w[size_t(j) + 1];
      split[size_t(2 * j)] = w.Re;
      split[size_t(2 * j + 1)] = w.Re;
      split[size_t(2 * h + 2 * j)] = -w.Im;
      split[size_t(2 * h + 2 * j + 1)] = w.Im;
    }
  }

  // The butterfly schedule: stage by stage, twiddle by twiddle, group by group.
  const size_t instructionCount = size_t(FStepCount) * size_t(N / 2);
  FInstructions.resize(instructionCount);
  size_t k = 0;
  for (int32_t s = 0; s < FStepCount; ++s) {
    const TkyxFFTransformStepData& step = FStepData[size_t(s)];
    const int32_t L = step.IndexOffset;
    const int32_t h = step.wIndexMax;
    for (int32_t j = 1; j <= h; ++j) {
      for (int32_t g = 0; g < N / L; ++g) {
        KYX_ASSERT(k < instructionCount);
        // The instruction points into step.w, so these tables must not be resized once the
        // schedule exists. For L = 4, g = 1, j = 2 the arguments 10 and 4 give the pair 5 and 7.
        FInstructions[k++] =
            TkyxFFTransformInstruction_TExtended::Of_(&step.w[size_t(j)], 2 * (g * L + j - 1), step.IndexOffset);
      }
    }
  }
  KYX_ASSERT(k == instructionCount);
}

namespace {

using TSplit = std::vector<std::vector<double>>;

#if defined(__SSE2__)
// A complex value as one vector (Re, Im) and a twiddle as its two halves:
// (Re, Re) and the imaginary part with the sign that makes one add do the
// product: (−Im, Im) forward, (Im, −Im) for the conjugate. x + (−y) rounds
// exactly as x − y, so the vector butterfly equals Butterfly bit for bit.
struct TVecTwiddle {
  __m128d r, i;
};

// Twiddle j of a stage from its split table (see _tProcessor::FTwiddleSplit).
template <bool AInverse>
inline TVecTwiddle TwiddleAt(const double* ARe, const double* AIm, int32_t j) {
  const __m128d im = _mm_loadu_pd(AIm + 2 * j);
  // The xor with −0.0 flips both sign bits and turns (−Im, Im) into (Im, −Im), so the inverse
  // needs no table of its own.
  if constexpr (AInverse) return {_mm_loadu_pd(ARe + 2 * j), _mm_xor_pd(im, _mm_set1_pd(-0.0))};
  return {_mm_loadu_pd(ARe + 2 * j), im};
}

// With b = (x, y), w.r · b is (Re·x, Re·y) and w.i · swapped is (−Im·y, Im·x); their sum is the
// product w · b. b is written first because the new a still needs the old one.
inline void VecButterfly(const TVecTwiddle& w, __m128d& a, __m128d& b) {
  const __m128d swapped = _mm_shuffle_pd(b, b, 1);
  const __m128d t = _mm_add_pd(_mm_mul_pd(w.r, b), _mm_mul_pd(w.i, swapped));
  b = _mm_sub_pd(a, t);
  a = _mm_add_pd(a, t);
}

// Stages AFrom .. ATo−1 over ACount values (a multiple of 2^ATo), two stages
// per sweep: each group of four values passes both stages in registers.
template <bool AInverse>
void StagesRunSSE2(TkyxComplexRecord* ABuffer, int32_t ACount, const std::vector<TkyxFFTransformStepData>& ASteps, const TSplit& ASplit,
                   int32_t AFrom, int32_t ATo) {
  // The values are walked as doubles, Re and Im alternating, so the pointer offsets below are
  // twice the value index.
  double* base = &ABuffer[0].Re;
  int32_t s = AFrom;
  for (; s + 1 < ATo; s += 2) {
    const TkyxFFTransformStepData& step1 = ASteps[size_t(s)];
    const int32_t L1 = step1.IndexOffset;
    const int32_t h1 = step1.wIndexMax;
    const double* re1 = ASplit[size_t(s)].data();
    const double* im1 = re1 + 2 * h1;
    const double* re2 = ASplit[size_t(s) + 1].data();
    // The second stage has 2 · h1 twiddles, so its imaginary half begins after 4 · h1 doubles.
    const double* im2 = re2 + 4 * h1;
    for (int32_t g = 0; g < ACount; g += 2 * L1) {
      // The four pointers lie h1 values apart in a group of 2 · L1. For h1 = 4 and j = 1 the loop
      // takes the values 1, 5, 9 and 13 of the group.
      double* p0 = base + 2 * g;
      double* p1 = p0 + 2 * h1;
      double* p2 = p0 + 2 * L1;
      double* p3 = p2 + 2 * h1;
      for (int32_t j = 0; j < h1; ++j) {
        __m128d x0 = _mm_loadu_pd(p0 + 2 * j);
        __m128d x1 = _mm_loadu_pd(p1 + 2 * j);
        __m128d x2 = _mm_loadu_pd(p2 + 2 * j);
        __m128d x3 = _mm_loadu_pd(p3 + 2 * j);
        const TVecTwiddle a = TwiddleAt<AInverse>(re1, im1, j);
        // In the first stage the two halves are separate groups, so both pairs use the same
        // twiddle j.
        VecButterfly(a, x0, x1);
        VecButterfly(a, x2, x3);
        // In the second stage the partners lie L1 values apart. x1 stands at j + h1 of the joined
        // group, which is the twiddle index of (x1, x3).
        VecButterfly(TwiddleAt<AInverse>(re2, im2, j), x0, x2);
        VecButterfly(TwiddleAt<AInverse>(re2, im2, j + h1), x1, x3);
        _mm_storeu_pd(p0 + 2 * j, x0);
        _mm_storeu_pd(p1 + 2 * j, x1);
        _mm_storeu_pd(p2 + 2 * j, x2);
        _mm_storeu_pd(p3 + 2 * j, x3);
      }
    }
  }
  // An odd number of stages leaves one to run alone, for example stage 10 of a transform of 2048
  // values.
  if (s < ATo) {
    const TkyxFFTransformStepData& step = ASteps[size_t(s)];
    const int32_t L = step.IndexOffset;
    const int32_t h = step.wIndexMax;
    const double* re = ASplit[size_t(s)].data();
    const double* im = re + 2 * h;
    for (int32_t g = 0; g < ACount; g += L) {
      double* pa = base + 2 * g;
      double* pb = pa + 2 * h;
      for (int32_t j = 0; j < h; ++j) {
        __m128d a = _mm_loadu_pd(pa + 2 * j);
        __m128d b = _mm_loadu_pd(pb + 2 * j);
        VecButterfly(TwiddleAt<AInverse>(re, im, j), a, b);
        _mm_storeu_pd(pa + 2 * j, a);
        _mm_storeu_pd(pb + 2 * j, b);
      }
    }
  }
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KYX_FFT_HAVE_AVX 1

// The same butterflies two at a time (consecutive twiddle indices), for the
// stages with at least two twiddles.
struct TVecTwiddle2 {
  // Two neighbouring twiddles: r is (Re, Re, Re', Re') and i is (−Im, Im, −Im', Im').
  __m256d r, i;
};

// The attribute compiles these functions for AVX whatever the rest of the module targets, so they
// may run only after AVXAvailable() has returned true.
template <bool AInverse>
__attribute__((target("avx"))) inline TVecTwiddle2 TwiddleAt2(const double* ARe, const double* AIm, int32_t j) {
  const __m256d im = _mm256_loadu_pd(AIm + 2 * j);
  if constexpr (AInverse) return {_mm256_loadu_pd(ARe + 2 * j), _mm256_xor_pd(im, _mm256_set1_pd(-0.0))};
  return {_mm256_loadu_pd(ARe + 2 * j), im};
}

__attribute__((target("avx"))) inline void VecButterfly2(const TVecTwiddle2& w, __m256d& a, __m256d& b) {
  // 0x5 exchanges Re and Im inside each 128-bit half, so the two complex values in the vector do
  // not mix.
  const __m256d swapped = _mm256_permute_pd(b, 0x5);
  const __m256d t = _mm256_add_pd(_mm256_mul_pd(w.r, b), _mm256_mul_pd(w.i, swapped));
  b = _mm256_sub_pd(a, t);
  a = _mm256_add_pd(a, t);
}

// Gives the same results as StagesRunSSE2 with two values per vector. Stage 0 needs its own path
// because it has one twiddle and its partners are neighbours within a vector.
template <bool AInverse>
__attribute__((target("avx"))) void StagesRunAVX(TkyxComplexRecord* ABuffer, int32_t ACount,
                                                 const std::vector<TkyxFFTransformStepData>& ASteps, const TSplit& ASplit, int32_t AFrom,
                                                 int32_t ATo) {
  double* base = &ABuffer[0].Re;
  int32_t s = AFrom;
  for (; s + 1 < ATo; s += 2) {
    const TkyxFFTransformStepData& step1 = ASteps[size_t(s)];
    const int32_t h1 = step1.wIndexMax;
    if (h1 < 2) {
      // The first two stages: a group of four values is two vectors (a, b),
      // (c, d). After a lane exchange, (a, c) and (b, d) make the first
      // stage's pairs (a, b), (c, d); exchanged back, the vectors make the
      // second stage's pairs (a, c), (b, d) with its two twiddles.
      const double* re1 = ASplit[size_t(s)].data();
      const double* re2 = ASplit[size_t(s) + 1].data();
      // Both pairs of a group use the single twiddle of stage 0, so it is copied into both halves.
      // Its imaginary pair follows at re1 + 2 because h is 1.
      TVecTwiddle2 t1{_mm256_broadcast_pd(reinterpret_cast<const __m128d*>(re1)),
                      _mm256_broadcast_pd(reinterpret_cast<const __m128d*>(re1 + 2))};
      // The broadcast does not go through TwiddleAt2, so the conjugation is done here.
      if constexpr (AInverse) t1.i = _mm256_xor_pd(t1.i, _mm256_set1_pd(-0.0));
      // Stage 1 has two twiddles: its imaginary half starts at re2 + 4, and index 0 loads both at
      // once.
      const TVecTwiddle2 t2 = TwiddleAt2<AInverse>(re2, re2 + 4, 0);
      for (int32_t g = 0; g < ACount; g += 4) {
        double* p = base + 2 * g;
        const __m256d ab = _mm256_loadu_pd(p);
        const __m256d cd = _mm256_loadu_pd(p + 4);
        // 0x20 joins the low halves of the two vectors and 0x31 the high halves. The same two
        // selections after the butterfly restore the order a, b, c, d.
        __m256d ac = _mm256_permute2f128_pd(ab, cd, 0x20);
        __m256d bd = _mm256_permute2f128_pd(ab, cd, 0x31);
        VecButterfly2(t1, ac, bd);
        __m256d ab2 = _mm256_permute2f128_pd(ac, bd, 0x20);
        __m256d cd2 = _mm256_permute2f128_pd(ac, bd, 0x31);
        VecButterfly2(t2, ab2, cd2);
        _mm256_storeu_pd(p, ab2);
        _mm256_storeu_pd(p + 4, cd2);
      }
      continue;
    }
    const int32_t L1 = step1.IndexOffset;
    const double* re1 = ASplit[size_t(s)].data();
    const double* im1 = re1 + 2 * h1;
    const double* re2 = ASplit[size_t(s) + 1].data();
    const double* im2 = re2 + 4 * h1;
    for (int32_t g = 0; g < ACount; g += 2 * L1) {
      double* p0 = base + 2 * g;
      double* p1 = p0 + 2 * h1;
      double* p2 = p0 + 2 * L1;
      double* p3 = p2 + 2 * h1;
      // h1 is a power of two and at least 2 here, so steps of two end exactly at h1.
      for (int32_t j = 0; j < h1; j += 2) {
        __m256d x0 = _mm256_loadu_pd(p0 + 2 * j);
        __m256d x1 = _mm256_loadu_pd(p1 + 2 * j);
        __m256d x2 = _mm256_loadu_pd(p2 + 2 * j);
        __m256d x3 = _mm256_loadu_pd(p3 + 2 * j);
        const TVecTwiddle2 a = TwiddleAt2<AInverse>(re1, im1, j);
        VecButterfly2(a, x0, x1);
        VecButterfly2(a, x2, x3);
        VecButterfly2(TwiddleAt2<AInverse>(re2, im2, j), x0, x2);
        VecButterfly2(TwiddleAt2<AInverse>(re2, im2, j + h1), x1, x3);
        _mm256_storeu_pd(p0 + 2 * j, x0);
        _mm256_storeu_pd(p1 + 2 * j, x1);
        _mm256_storeu_pd(p2 + 2 * j, x2);
        _mm256_storeu_pd(p3 + 2 * j, x3);
      }
    }
  }
  if (s < ATo) {
    const TkyxFFTransformStepData& step = ASteps[size_t(s)];
    const int32_t h = step.wIndexMax;
    // With one twiddle in the stage, a load of two would run past the end of its table, so the
    // one-value version takes this stage.
    if (h < 2) {
      StagesRunSSE2<AInverse>(ABuffer, ACount, ASteps, ASplit, s, s + 1);
      return;
    }
    const int32_t L = step.IndexOffset;
    const double* re = ASplit[size_t(s)].data();
    const double* im = re + 2 * h;
    for (int32_t g = 0; g < ACount; g += L) {
      double* pa = base + 2 * g;
      double* pb = pa + 2 * h;
      for (int32_t j = 0; j < h; j += 2) {
        __m256d a = _mm256_loadu_pd(pa + 2 * j);
        __m256d b = _mm256_loadu_pd(pb + 2 * j);
        VecButterfly2(TwiddleAt2<AInverse>(re, im, j), a, b);
        _mm256_storeu_pd(pa + 2 * j, a);
        _mm256_storeu_pd(pb + 2 * j, b);
      }
    }
  }
}

bool AVXAvailable() {
  // The processor is asked once: the initialiser of a local static runs a single time even with
  // several threads, and later calls read the stored answer.
  static const bool available = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx") != 0;
  }();
  return available;
}
#endif

template <bool AInverse>
void StagesRun(TkyxComplexRecord* ABuffer, int32_t ACount, const std::vector<TkyxFFTransformStepData>& ASteps, const TSplit& ASplit,
               int32_t AFrom, int32_t ATo) {
#if defined(KYX_FFT_HAVE_AVX)
  // The choice is made at run time and does not show in the output, as both versions do the same
  // roundings.
  if (AVXAvailable()) {
    StagesRunAVX<AInverse>(ABuffer, ACount, ASteps, ASplit, AFrom, ATo);
    return;
  }
#endif
  StagesRunSSE2<AInverse>(ABuffer, ACount, ASteps, ASplit, AFrom, ATo);
}
#else
template <bool AInverse>
void StagesRun(TkyxComplexRecord* ABuffer, int32_t ACount, const std::vector<TkyxFFTransformStepData>& ASteps, const TSplit& ASplit,
               int32_t AFrom, int32_t ATo) {
  for (int32_t s = AFrom; s < ATo; ++s) {
    const TkyxFFTransformStepData& step = ASteps[size_t(s)];
    const int32_t L = step.IndexOffset;
    const int32_t h = step.wIndexMax;
    // Skips the unused entry 0, so w[j] belongs to butterfly j. This scalar path reads step.w and
    // ignores ASplit.
    const TkyxComplexRecord* w = step.w.data() + 1;
    for (int32_t g = 0; g < ACount; g += L) {
      TkyxComplexRecord* a = ABuffer + g;
      TkyxComplexRecord* b = a + h;
      for (int32_t j = 0; j < h; ++j) {
        if (AInverse)
          ButterflyConj(w[j], a[j], b[j]);
        else
          Butterfly(w[j], a[j], b[j]);
      }
    }
  }
}
#endif

// The butterflies of one stage touch disjoint pairs, and a stage over one
// block of 2^s values needs nothing outside it from the stages before, so
// the stages may run block by block while the block stays in cache: the
// first ten stages per 1024 values (16 KiB), the next four per 16384 values
// (256 KiB), the rest over the whole buffer. Every butterfly still sees the
// same inputs and twiddle as in the schedule.
template <bool AInverse>
void PassRun(TkyxComplexRecord* ABuffer, int32_t N, int32_t S, const std::vector<TkyxFFTransformStepData>& ASteps, const TSplit& ASplit) {
  // For N = 65536, S is 16: stages 0 to 9 run over 1024 values at a time, stages 10 to 13 over
  // 16384, and stages 14 and 15 over everything. For S up to 10 one block covers the buffer and
  // the two later calls have an empty range.
  const int32_t s1 = std::min(S, 10);
  const int32_t s2 = std::min(S, 14);
  const int32_t B1 = int32_t(1) << s1;
  const int32_t B2 = int32_t(1) << s2;
  for (int32_t b2 = 0; b2 < N; b2 += B2) {
    // The small blocks must be finished before the next stages start on the larger block, because
    // those combine values across them.
    for (int32_t b1 = b2; b1 < b2 + B2; b1 += B1) StagesRun<AInverse>(ABuffer + b1, B1, ASteps, ASplit, 0, s1);
    StagesRun<AInverse>(ABuffer + b2, B2, ASteps, ASplit, s1, s2);
  }
  StagesRun<AInverse>(ABuffer, N, ASteps, ASplit, s2, S);
}

}  // namespace

// Expects ABuffer as a loader leaves it, bit-reversed and with parts exchanged. Afterwards the
// spectrum stands in natural order, still exchanged and unscaled.
void TkyxTransform_FFTr::_tProcessor::InstructionsProcess(TkyxComplexRecord* ABuffer) const {
  PassRun<false>(ABuffer, FDimention, FStepCount, FStepData, FTwiddleSplit);
}

// The same passes with conjugated twiddles. Nothing is divided by N here; the callers put 1/N into
// the scale factor of the unloader.
void TkyxTransform_FFTr::_tProcessor::InstructionsProcessInverse(TkyxComplexRecord* ABuffer) const {
  PassRun<true>(ABuffer, FDimention, FStepCount, FStepData, FTwiddleSplit);
}

// The unshifted, unmapped case of SignalToBuffer. It fetches a sample for each buffer place, and
// APadding where p is at or beyond ALength. APadding is stored as given, so the caller must
// already have taken the mean off it.
void TkyxTransform_FFTr::_tProcessor::LoadBitReversed(const double* ASignal, int32_t ALength, double AMean,
                                                      double APadding, TkyxComplexRecord* ABuffer) const {
  const int32_t N = FDimention;
  const int32_t S = FStepCount;
  const int32_t* rev = FShuffleIndices2.data();
  // Buffer index q holds position rev[q]. Split q into (a, m, b), the top
  // and bottom t bits around the middle ones: then rev[q] = (rev b, rev m,
  // rev a), so an 8 × 8 tile of (a, b) for one m reads eight runs of eight
  // neighbouring samples and writes eight runs of eight neighbouring values,
  // where a plain walk would touch a new cache line for almost every value.
  // Below 4096 values everything stays in cache and the plain walk is faster.
  constexpr int32_t t = 3;
  constexpr int32_t T = 1 << t;
  if (S < 12) {
    for (int32_t q = 0; q < N; ++q) {
      const int32_t p = rev[q];
      ReImSwap_Re(p < ALength ? ASignal[p] - AMean : APadding, ABuffer[q]);
    }
    return;
  }
  const int32_t topShift = S - t;
  int32_t revT[T];
  // The top three bits reverse into the lowest three, so revT is 0, 4, 2, 6, 1, 5, 3, 7.
  for (int32_t a = 0; a < T; ++a) revT[a] = rev[a << topShift];  // rev of a within t bits
  // The tile separates the two orders: it is filled along a, in runs of neighbouring samples, and
  // emptied along b, in runs of neighbouring buffer values.
  double tile[T][T];
  for (int32_t m = 0; m < (int32_t(1) << (S - 2 * t)); ++m) {
    const int32_t middle = m << t;
    const int32_t pMiddle = rev[middle];
    for (int32_t b = 0; b < T; ++b) {
      const int32_t pTop = revT[b] << topShift;
      for (int32_t a = 0; a < T; ++a) {
        // The three parts occupy separate bits. For S = 12, a = 1, m = 1, b = 2, the buffer index
        // is 512 + 8 + 2 = 522 and p is 1024 + 256 + 4 = 1284.
        const int32_t p = pTop | pMiddle | revT[a];
        tile[a][b] = p < ALength ? ASignal[p] - AMean : APadding;
      }
    }
    for (int32_t a = 0; a < T; ++a) {
      TkyxComplexRecord* out = ABuffer + ((a << topShift) | middle);
      for (int32_t b = 0; b < T; ++b) ReImSwap_Re(tile[a][b], out[b]);
    }
  }
}

// Sample i goes to position i + ACircularShift modulo N and padding fills the other positions. All
// N values are written, so nothing of an earlier call remains in the buffer.
void TkyxTransform_FFTr::_tProcessor::SignalToBuffer(const double* ASignal, int32_t ALength,
                                                     TkyxComplexRecord* ABuffer, const _tIndicesMapping* AIndices,
                                                     bool ARemoveDC, int32_t ACircularShift) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  double m = 0.0;
  if (ARemoveDC) {
    double sum = 0.0;
    for (int32_t i = 0; i < ALength; ++i) sum += ASignal[PositionOf(AIndices, i)];
    // The mean is taken over all N positions, padding included, and the padding becomes −m. With N
    // = 8 and four samples of sum 16, m is 2 and the stored values sum to (16 − 8) − 4 · 2 = 0.
    m = sum / double(N);
  }
  const double padding = ARemoveDC ? -m : 0.0;
  const int32_t* rev = FShuffleIndices2.data();
  if (ACircularShift == 0) {
    if (!AIndices) {
      LoadBitReversed(ASignal, ALength, m, padding, ABuffer);
      return;
    } else {
      for (int32_t i = 0; i < ALength; ++i) ReImSwap_Re(ASignal[AIndices->PositionGet(i)] - m, ABuffer[rev[i]]);
    }
    for (int32_t i = ALength; i < N; ++i) ReImSwap_Re(padding, ABuffer[rev[i]]);
    return;
  }
  for (int32_t i = 0; i < ALength; ++i)
    ReImSwap_Re(ASignal[PositionOf(AIndices, i)] - m, ABuffer[rev[Wrap(i + ACircularShift, N)]]);
  for (int32_t i = ALength; i < N; ++i) ReImSwap_Re(padding, ABuffer[rev[Wrap(i + ACircularShift, N)]]);
}

// Sample i goes to position N − 1 − i and the padding comes first: with N = 8, three samples land
// on 7, 6 and 5 and the padding on 0 to 4.
void TkyxTransform_FFTr::_tProcessor::SignalToBufferReversed(const double* ASignal, int32_t ALength,
                                                             TkyxComplexRecord* ABuffer,
                                                             const _tIndicesMapping* AIndices, bool ARemoveDC) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  double m = 0.0;
  if (ARemoveDC) {
    double sum = 0.0;
    for (int32_t i = 0; i < ALength; ++i) sum += ASignal[PositionOf(AIndices, i)];
    m = sum / double(N);
  }
  const double padding = ARemoveDC ? -m : 0.0;
  const int32_t* rev = FShuffleIndices2.data();
  for (int32_t i = 0; i < ALength; ++i) ReImSwap_Re(ASignal[PositionOf(AIndices, i)] - m, ABuffer[rev[N - 1 - i]]);
  for (int32_t p = 0; p < N - ALength; ++p) ReImSwap_Re(padding, ABuffer[rev[p]]);
}

// APadding_PeriodLength of zero or less pads with zeros after the signal. A positive P instead
// extends the signal to the end of the window by repeating its last P samples.
void TkyxTransform_FFTr::_tProcessor::SignalToBufferWindowed(const double* ASignal, int32_t ALength,
                                                             const double* AWindow, int32_t AWindowLength,
                                                             TkyxComplexRecord* ABuffer,
                                                             const _tIndicesMapping* AIndices, bool ARemoveDC,
                                                             int32_t APadding_PeriodLength,
                                                             int32_t ACircularShift) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  KYX_ASSERT(AWindowLength >= 0 && AWindowLength <= N);
  // Thrown before the buffer is touched. ProcessWindowed and ProcessWindowed_RemoveDC pass 0.
  if (ACircularShift != 0) throw EkyxNotImplemented(std::string("SignalToBufferWindowed[shifted]"));
  const int32_t* rev = FShuffleIndices2.data();
  const int32_t W = AWindowLength;
  if (APadding_PeriodLength <= 0) {
    double m = 0.0;
    if (ARemoveDC) {
      double sum = 0.0;
      for (int32_t i = 0; i < ALength; ++i) sum += ASignal[PositionOf(AIndices, i)];
      // The mean covers the whole padded signal before weighting, including samples beyond the
      // window. The window then weighs the differences, so bin 0 need not come out as zero.
      m = sum / double(N);
    }
    // Where the window is shorter than the signal, the samples after it are dropped.
    const int32_t c = std::min(ALength, W);
    for (int32_t i = 0; i < c; ++i)
      ReImSwap_Re((ASignal[PositionOf(AIndices, i)] - m) * AWindow[i], ABuffer[rev[i]]);
    int32_t zeroFrom = c;
    // Once the mean is removed, the padding inside the window is −m and has to be weighted too.
    // Without removal it is zero anyway and the last loop covers it.
    if (ARemoveDC) {
      for (int32_t i = c; i < W; ++i) ReImSwap_Re(-m * AWindow[i], ABuffer[rev[i]]);
      zeroFrom = std::max(c, W);
    }
    for (int32_t i = zeroFrom; i < N; ++i) ReImSwap_Re(0.0, ABuffer[rev[i]]);
    return;
  }
  const int32_t P = APadding_PeriodLength;
  // The extension needs room after the signal and one complete period inside it.
  KYX_ASSERT(ALength < W);
  KYX_ASSERT(ALength >= P);
  // b is where the repeated period starts. With ALength = 10, P = 4, W = 19, b is 6, and the 13
  // values from there on are reps = 3 periods and rem = 1 value more.
  const int32_t b = ALength - P;
  const int32_t reps = (W - b) / P;
  const int32_t rem = (W - b) % P;
  double m = 0.0;
  if (ARemoveDC) {
    // Sums the W extended values without walking them: the head once, the period reps times, then
    // its first rem samples. The divisor is N, since the positions after W count as zeros.
    double head = 0.0;
    for (int32_t t = 0; t < b; ++t) head += ASignal[PositionOf(AIndices, t)];
    double period = 0.0;
    for (int32_t k = 0; k < P; ++k) period += ASignal[PositionOf(AIndices, b + k)];
    double tail = 0.0;
    for (int32_t k = 0; k < rem; ++k) tail += ASignal[PositionOf(AIndices, b + k)];
    m = (head + double(reps) * period + tail) / double(N);
  }
  for (int32_t t = 0; t < W; ++t) {
    // With the numbers above, t = 13 reads sample 6 + 7 % 4 = 9 and t = 14 starts again at sample
    // 6.
    const int32_t source = t < ALength ? t : b + (t - b) % P;
    ReImSwap_Re((ASignal[PositionOf(AIndices, source)] - m) * AWindow[t], ABuffer[rev[t]]);
  }
  for (int32_t t = W; t < N; ++t) ReImSwap_Re(0.0, ABuffer[rev[t]]);
}

// The window follows the sample index, not the position: AWindow[0] weighs sample 0, which lands
// on position N − 1. The mean is that of the unweighted signal, as in SignalToBufferWindowed.
void TkyxTransform_FFTr::_tProcessor::SignalToBufferReversedWindowed(const double* ASignal, int32_t ALength,
                                                                     const double* AWindow, int32_t AWindowLength,
                                                                     TkyxComplexRecord* ABuffer,
                                                                     const _tIndicesMapping* AIndices,
                                                                     bool ARemoveDC) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  KYX_ASSERT(AWindowLength >= 0 && AWindowLength <= N);
  const int32_t* rev = FShuffleIndices2.data();
  const int32_t W = AWindowLength;
  double m = 0.0;
  if (ARemoveDC) {
    double sum = 0.0;
    for (int32_t i = 0; i < ALength; ++i) sum += ASignal[PositionOf(AIndices, i)];
    m = sum / double(N);
  }
  const int32_t c = std::min(ALength, W);
  for (int32_t i = 0; i < c; ++i)
    ReImSwap_Re((ASignal[PositionOf(AIndices, i)] - m) * AWindow[i], ABuffer[rev[N - 1 - i]]);
  int32_t zeroFrom = c;
  if (ARemoveDC) {
    for (int32_t i = c; i < W; ++i) ReImSwap_Re(-m * AWindow[i], ABuffer[rev[N - 1 - i]]);
    zeroFrom = std::max(c, W);
  }
  // A growing i moves down towards position 0, so the zeros lie before the reversed signal.
  for (int32_t i = zeroFrom; i < N; ++i) ReImSwap_Re(0.0, ABuffer[rev[N - 1 - i]]);
}

// ALength chooses between a full spectrum, taken as it is, and a half one, which is completed with
// conjugates.
void TkyxTransform_FFTr::_tProcessor::SpectrumToBuffer(const TkyxComplexRecord* ASpectrum, int32_t ALength,
                                                       TkyxComplexRecord* ABuffer,
                                                       const _tIndicesMapping* AIndices) const {
  const int32_t N = FDimention;
  const int32_t* rev = FShuffleIndices2.data();
  if (ALength == N) {
    // For a recorded pair rev[i] = r and rev[r] = i, so each place takes the bin of the other.
    // Together with the indices that map to themselves this writes each of the N values once.
    for (const auto& [r, i] : FShuffleIndices) {
      ReImSwap(ASpectrum[PositionOf(AIndices, r)], ABuffer[i]);
      ReImSwap(ASpectrum[PositionOf(AIndices, i)], ABuffer[r]);
    }
    for (int32_t f : FNoShuffleIndices) ReImSwap(ASpectrum[PositionOf(AIndices, f)], ABuffer[f]);
    return;
  }
  KYX_ASSERT(ALength == N / 2 + 1);
  // Bins 0 and N/2 have no separate mirror and are stored once. For N = 8, bins 1, 2 and 3 also
  // fill 7, 6 and 5.
  ReImSwap(ASpectrum[PositionOf(AIndices, 0)], ABuffer[rev[0]]);
  for (int32_t k = 1; k < N / 2; ++k)
    ReImSwap_Symmetric(ASpectrum[PositionOf(AIndices, k)], ABuffer[rev[k]], ABuffer[rev[N - k]]);
  ReImSwap(ASpectrum[PositionOf(AIndices, N / 2)], ABuffer[rev[N / 2]]);
}

// SpectrumToBuffer for bins without an imaginary part. The half form mirrors equal values, which
// makes the inverse real and even.
void TkyxTransform_FFTr::_tProcessor::SpectrumReToBuffer(const double* ASpectrum_Re, int32_t ALength,
                                                         TkyxComplexRecord* ABuffer,
                                                         const _tIndicesMapping* AIndices) const {
  const int32_t N = FDimention;
  const int32_t* rev = FShuffleIndices2.data();
  if (ALength == N) {
    for (int32_t k = 0; k < N; ++k) ReImSwap_Re(ASpectrum_Re[PositionOf(AIndices, k)], ABuffer[rev[k]]);
    return;
  }
  KYX_ASSERT(ALength == N / 2 + 1);
  ReImSwap_Re(ASpectrum_Re[PositionOf(AIndices, 0)], ABuffer[rev[0]]);
  for (int32_t k = 1; k < N / 2; ++k)
    ReImSwap_Symmetric_Re(ASpectrum_Re[PositionOf(AIndices, k)], ABuffer[rev[k]], ABuffer[rev[N - k]]);
  ReImSwap_Re(ASpectrum_Re[PositionOf(AIndices, N / 2)], ABuffer[rev[N / 2]]);
}

// The passes leave the bins in natural order, so no index reversal is needed. For a real signal
// the first N/2 + 1 bins determine the others, hence a shorter ALength loses nothing there.
void TkyxTransform_FFTr::_tProcessor::SpectrumFromBuffer(const TkyxComplexRecord* ABuffer, int32_t ALength,
                                                         TkyxComplexRecord* ASpectrum,
                                                         const _tIndicesMapping* AIndices) const {
  KYX_ASSERT(ALength >= 0 && ALength <= FDimention);
  if (!AIndices) {
    for (int32_t k = 0; k < ALength; ++k) ReImSwap(ABuffer[k], ASpectrum[k]);
    return;
  }
  for (int32_t k = 0; k < ALength; ++k) ReImSwap(ABuffer[k], ASpectrum[AIndices->PositionGet(k)]);
}

// Because of the exchange the real part of the result sits in Im; the imaginary part, in Re, is
// dropped.
void TkyxTransform_FFTr::_tProcessor::SignalFromBuffer(const TkyxComplexRecord* ABuffer, double* ASignal,
                                                       int32_t ALength, double AScaleFactor,
                                                       const _tIndicesMapping* AIndices,
                                                       int32_t ACircularShift) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  // Output n comes from position n − ACircularShift, so position 0 lands on sample ACircularShift.
  // A signal loaded with shift s is therefore brought back with −s.
  for (int32_t n = 0; n < ALength; ++n)
    ASignal[PositionOf(AIndices, n)] = AScaleFactor * ABuffer[Wrap(n - ACircularShift, N)].Im;
}

// Keeps both parts of the result and exchanges them back; the shift works as in SignalFromBuffer.
void TkyxTransform_FFTr::_tProcessor::SignalFromBufferC(const TkyxComplexRecord* ABuffer, TkyxComplexRecord* ASignal,
                                                        int32_t ALength, double AScaleFactor,
                                                        const _tIndicesMapping* AIndices,
                                                        int32_t ACircularShift) const {
  const int32_t N = FDimention;
  KYX_ASSERT(ALength >= 0 && ALength <= N);
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  for (int32_t n = 0; n < ALength; ++n) {
    const TkyxComplexRecord& stored = ABuffer[Wrap(n - ACircularShift, N)];
    TkyxComplexRecord& out = ASignal[PositionOf(AIndices, n)];
    out.Re = AScaleFactor * stored.Im;
    out.Im = AScaleFactor * stored.Re;
  }
}

// --- Indices mapping ---------------------------------------------------------------

TkyxTransform_FFTr::_tIndicesMapping::_tIndicesMapping(int32_t AChannelCount, int32_t ASize) {
  // One channel is expressed by a null mapping instead. With 3 channels the elements of one
  // channel lie at 0, 3, 6 and so on, counted from its first element.
  KYX_ASSERT(AChannelCount > 1);
  KYX_ASSERT(ASize >= 1);
  FChannelCount = AChannelCount;
  FSize = ASize;
  FPositions.resize(size_t(ASize));
  for (int32_t i = 0; i < ASize; ++i) FPositions[size_t(i)] = i * AChannelCount;
}

int32_t TkyxTransform_FFTr::_tIndicesMapping::PositionGet(int32_t AIndex) const {
  // Mappings are cached by channel count alone, so one built for N = 256 may also serve a
  // transform of 1024. Indices beyond the table are then computed and give the same AIndex ·
  // FChannelCount.
  if (AIndex >= 0 && AIndex < FSize) return FPositions[size_t(AIndex)];
  return AIndex * FChannelCount;
}

// --- Object caches -----------------------------------------------------------------

namespace {

// One lock and one map for each cached type, shared by the transforms.
template <class T>
struct TObjectCacheState {
  // Owns the item and counts its users. Copying is forbidden because two containers would delete
  // the same item twice.
  struct Container {
    explicit Container(T* AItem) : Item(AItem) { KYX_ASSERT(AItem != nullptr); }
    ~Container() { delete Item; }
    Container(const Container&) = delete;
    Container& operator=(const Container&) = delete;
    T* Item;
    // Starts at 1 for the caller whose request created the item.
    std::atomic<int32_t> RefCount{1};
  };
  std::mutex Lock;
  std::map<int32_t, std::unique_ptr<Container>> Items;

  // Built at first use, so it also works for a transform constructed during static initialisation.
  static TObjectCacheState& Instance() {
    static TObjectCacheState state;
    return state;
  }
};

}  // namespace

// Returns the item for AKey, creating it if absent, and takes one reference that the caller has to
// give back through ItemRelease.
template <class T>
T* TkyxTransform_FFTr::_tObjectCache<T>::ItemGetForce(int32_t AKey, const _tItemCreateFunc& ACreateFunc) {
  KYX_ASSERT(static_cast<bool>(ACreateFunc));
  auto& state = TObjectCacheState<T>::Instance();
  // The lock stays held during creation, so two threads asking for the same new key get one item.
  // ACreateFunc must therefore not use the cache of the same type, as the mutex is not recursive.
  std::lock_guard<std::mutex> guard(state.Lock);
  auto it = state.Items.find(AKey);
  if (it != state.Items.end()) {
    it->second->RefCount.fetch_add(1);
    return it->second->Item;
  }
  T* item = ACreateFunc(AKey);
  std::unique_ptr<typename TObjectCacheState<T>::Container> container;
  // Until the container exists the raw pointer has no owner, so a failure here must delete it.
  // Afterwards the container does so, also when the insertion fails.
  try {
    container = std::make_unique<typename TObjectCacheState<T>::Container>(item);
  } catch (...) {
    delete item;
    throw;
  }
  state.Items.emplace(AKey, std::move(container));
  return item;
}

// Gives back one reference and clears the caller's pointer, so releasing it again does nothing. An
// unknown key throws and leaves the pointer set.
template <class T>
void TkyxTransform_FFTr::_tObjectCache<T>::ItemRelease(int32_t AKey, T*& AItem) {
  if (!AItem) return;
  auto& state = TObjectCacheState<T>::Instance();
  std::lock_guard<std::mutex> guard(state.Lock);
  auto it = state.Items.find(AKey);
  if (it == state.Items.end()) throw EListError("Item not found");
  KYX_ASSERT(it->second->Item == AItem);
  // fetch_sub returns the count before the decrement, so 1 means the last user is gone; erasing
  // the entry deletes the item.
  if (it->second->RefCount.fetch_sub(1) == 1) state.Items.erase(it);
  AItem = nullptr;
}

template <class T>
int32_t TkyxTransform_FFTr::_tObjectCache<T>::RefCountGet(int32_t AKey) {
  auto& state = TObjectCacheState<T>::Instance();
  std::lock_guard<std::mutex> guard(state.Lock);
  auto it = state.Items.find(AKey);
  // An absent key counts as 0 references, which matches an entry being erased with its last
  // release.
  return it == state.Items.end() ? 0 : it->second->RefCount.load();
}

// The template members are defined in this module, so the types used with the cache are
// instantiated here.
template class TkyxTransform_FFTr::_tObjectCache<TkyxTransform_FFTr::_tProcessor>;
template class TkyxTransform_FFTr::_tObjectCache<TkyxTransform_FFTr::_tIndicesMapping>;

// --- Transform ---------------------------------------------------------------------

TkyxTransform_FFTr::TkyxTransform_FFTr(int32_t AFFTSize, int32_t ASignalChannelCount,
                                       int32_t ASpectrumChannelCount) {
  // No destructor runs for an object whose constructor throws, so the references taken so far are
  // given back by hand.
  try {
    FProcessor = _tObjectCache<_tProcessor>::ItemGetForce(AFFTSize, [](int32_t AKey) { return new _tProcessor(AKey); });
    const int32_t N = FProcessor->Dimention();
    // The key is the channel count, while N comes from the capture and takes effect just in the
    // call that creates the mapping.
    auto mappingCreate = [N](int32_t AKey) { return new _tIndicesMapping(AKey, N); };
    if (ASignalChannelCount > 1)
      FIndicesMapping.Signal = _tObjectCache<_tIndicesMapping>::ItemGetForce(ASignalChannelCount, mappingCreate);
    // With equal channel counts both pointers name the same mapping and hold a reference each,
    // released separately.
    if (ASpectrumChannelCount > 1)
      FIndicesMapping.Spectrum = _tObjectCache<_tIndicesMapping>::ItemGetForce(ASpectrumChannelCount, mappingCreate);
    FBuffer.assign(size_t(N), TkyxComplexRecord(0.0, 0.0));
  } catch (...) {
    Release();
    throw;
  }
}

TkyxTransform_FFTr::~TkyxTransform_FFTr() { Release(); }

void TkyxTransform_FFTr::Release() noexcept {
  // A release can only fail on a corrupted cache; a destructor has no one to
  // report that to.
  try {
    // The key is read from the object before the call, because the release may delete the object.
    if (FIndicesMapping.Spectrum)
      _tObjectCache<_tIndicesMapping>::ItemRelease(FIndicesMapping.Spectrum->ChannelCount(), FIndicesMapping.Spectrum);
    if (FIndicesMapping.Signal)
      _tObjectCache<_tIndicesMapping>::ItemRelease(FIndicesMapping.Signal->ChannelCount(), FIndicesMapping.Signal);
    if (FProcessor) _tObjectCache<_tProcessor>::ItemRelease(FProcessor->Dimention(), FProcessor);
  } catch (...) {
  }
}

int32_t TkyxTransform_FFTr::Dimention() const { return FProcessor->Dimention(); }

// Forward transform X[k] = Σ x[n] · e^(−2πi·k·n/N), unscaled, where x is the shifted signal with
// zeros in the free positions. FBuffer is overwritten, while the shared processor is only read.
void TkyxTransform_FFTr::Process(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT, int32_t AFFTSize,
                                 int32_t ACircularShift) {
  const int32_t N = Dimention();
  const int32_t count = FFTSizeResolve(AFFTSize, N);
  FProcessor->SignalToBuffer(ASignal, ALength, FBuffer.data(), FIndicesMapping.Signal, false, ACircularShift);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// The mean is taken off all N positions, so bin 0 becomes zero and the other bins keep their
// values, both up to rounding.
void TkyxTransform_FFTr::Process_RemoveDC(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT,
                                          int32_t AFFTSize, int32_t ACircularShift) {
  const int32_t N = Dimention();
  const int32_t count = FFTSizeResolve(AFFTSize, N);
  FProcessor->SignalToBuffer(ASignal, ALength, FBuffer.data(), FIndicesMapping.Signal, true, ACircularShift);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// The first sample stands at position N − 1. For the real input the bins are conj(X[k]) ·
// e^(2πi·k/N), where X is the result of Process without a shift.
void TkyxTransform_FFTr::ProcessReversed(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT,
                                         int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferReversed(ASignal, ALength, FBuffer.data(), FIndicesMapping.Signal, false);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

void TkyxTransform_FFTr::ProcessReversed_RemoveDC(int32_t ALength, const double* ASignal, TkyxComplexRecord* AFFT,
                                                  int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferReversed(ASignal, ALength, FBuffer.data(), FIndicesMapping.Signal, true);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// A positive APadding_PeriodLength requires ALength to be below AWindowLength and to hold at least
// one period.
void TkyxTransform_FFTr::ProcessWindowed(int32_t ALength, const double* ASignal, int32_t AWindowLength,
                                         const double* AWindow, int32_t APadding_PeriodLength,
                                         TkyxComplexRecord* AFFT, int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferWindowed(ASignal, ALength, AWindow, AWindowLength, FBuffer.data(),
                                     FIndicesMapping.Signal, false, APadding_PeriodLength, 0);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// Unlike Process_RemoveDC this can change bins other than 0, because the mean is removed before
// the window weighs the samples.
void TkyxTransform_FFTr::ProcessWindowed_RemoveDC(int32_t ALength, const double* ASignal, int32_t AWindowLength,
                                                  const double* AWindow, int32_t APadding_PeriodLength,
                                                  TkyxComplexRecord* AFFT, int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferWindowed(ASignal, ALength, AWindow, AWindowLength, FBuffer.data(),
                                     FIndicesMapping.Signal, true, APadding_PeriodLength, 0);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// The window is applied in the original sample order, and this form offers no periodic padding.
void TkyxTransform_FFTr::ProcessReversedWindowed(int32_t ALength, const double* ASignal, int32_t AWindowLength,
                                                 const double* AWindow, TkyxComplexRecord* AFFT, int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferReversedWindowed(ASignal, ALength, AWindow, AWindowLength, FBuffer.data(),
                                             FIndicesMapping.Signal, false);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

void TkyxTransform_FFTr::ProcessReversedWindowed_RemoveDC(int32_t ALength, const double* ASignal,
                                                          int32_t AWindowLength, const double* AWindow,
                                                          TkyxComplexRecord* AFFT, int32_t AFFTSize) {
  const int32_t count = FFTSizeResolve(AFFTSize, Dimention());
  FProcessor->SignalToBufferReversedWindowed(ASignal, ALength, AWindow, AWindowLength, FBuffer.data(),
                                             FIndicesMapping.Signal, true);
  FProcessor->InstructionsProcess(FBuffer.data());
  FProcessor->SpectrumFromBuffer(FBuffer.data(), count, AFFT, FIndicesMapping.Spectrum);
}

// With equal scaling and no shift on either side, this gives back the signal that Process
// transformed, up to rounding.
void TkyxTransform_FFTr::ProcessInverse(const TkyxComplexRecord* AFFT, double* ASignal, int32_t ASignalLength,
                                        int32_t AFFTSize, int32_t ACircularShift) {
  ProcessInverseScale(1.0, AFFT, ASignal, ASignalLength, AFFTSize, ACircularShift);
}

// The division by N is folded into the factor because the passes do not scale: with N = 1024 and
// AScaleFactor = 2 the samples are multiplied by 2/1024.
void TkyxTransform_FFTr::ProcessInverseScale(double AScaleFactor, const TkyxComplexRecord* AFFT, double* ASignal,
                                             int32_t ASignalLength, int32_t AFFTSize, int32_t ACircularShift) {
  const int32_t N = Dimention();
  const int32_t count = FFTSizeResolve(AFFTSize, N);
  const int32_t length = SignalLengthResolve(ASignalLength, N);
  // Checked before the passes run, although the unloader checks the shift again.
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  FProcessor->SpectrumToBuffer(AFFT, count, FBuffer.data(), FIndicesMapping.Spectrum);
  FProcessor->InstructionsProcessInverse(FBuffer.data());
  FProcessor->SignalFromBuffer(FBuffer.data(), ASignal, length, AScaleFactor / double(N), FIndicesMapping.Signal,
                               ACircularShift);
}

// For spectra without conjugate symmetry, whose imaginary result SignalFromBuffer would drop;
// these need all N bins. A half spectrum is mirrored by the loader, so with real bins 0 and N/2
// the imaginary parts are just rounding.
void TkyxTransform_FFTr::ProcessInverseScaleC(double AScaleFactor, const TkyxComplexRecord* AFFT,
                                              TkyxComplexRecord* ASignal, int32_t ASignalLength, int32_t AFFTSize,
                                              int32_t ACircularShift) {
  const int32_t N = Dimention();
  const int32_t count = FFTSizeResolve(AFFTSize, N);
  const int32_t length = SignalLengthResolve(ASignalLength, N);
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  FProcessor->SpectrumToBuffer(AFFT, count, FBuffer.data(), FIndicesMapping.Spectrum);
  FProcessor->InstructionsProcessInverse(FBuffer.data());
  FProcessor->SignalFromBufferC(FBuffer.data(), ASignal, length, AScaleFactor / double(N), FIndicesMapping.Signal,
                                ACircularShift);
}

// A symmetric real spectrum gives a signal symmetric about position 0, split between both ends of
// the output. ACircularShift = N/2 moves its centre to sample N/2.
void TkyxTransform_FFTr::ProcessInverseScale_ZeroPhase(double AScaleFactor, const double* AFFT_Re, double* ASignal,
                                                       int32_t ASignalLength, int32_t AFFTSize,
                                                       int32_t ACircularShift) {
  const int32_t N = Dimention();
  const int32_t count = FFTSizeResolve(AFFTSize, N);
  const int32_t length = SignalLengthResolve(ASignalLength, N);
  KYX_ASSERT(ACircularShift >= -N / 2 && ACircularShift <= N / 2);
  FProcessor->SpectrumReToBuffer(AFFT_Re, count, FBuffer.data(), FIndicesMapping.Spectrum);
  FProcessor->InstructionsProcessInverse(FBuffer.data());
  FProcessor->SignalFromBuffer(FBuffer.data(), ASignal, length, AScaleFactor / double(N), FIndicesMapping.Signal,
                               ACircularShift);
}

// The pairs do not overlap, so their order is free and a second call restores the data. AData must
// hold Dimention() values.
void TkyxTransform_FFTr::Shuffle_(TkyxComplexRecord* AData) const {
  for (const auto& [r, i] : FProcessor->ShuffleIndices()) std::swap(AData[r], AData[i]);
}

void TkyxTransform_FFTr::Shuffle_(double* AData) const {
  for (const auto& [r, i] : FProcessor->ShuffleIndices()) std::swap(AData[r], AData[i]);
}

// Counts the object and its buffer at 16 bytes per complex value. The processor and the mappings,
// which other transforms may share, are not included.
size_t TkyxTransform_FFTr::MemSizeCalculate(const TkyxTransform_FFTr* ATransform) {
  if (!ATransform) return 0;
  return sizeof(TkyxTransform_FFTr) + 16 * ATransform->FBuffer.size();
}

// --- Plain complex FFT -------------------------------------------------------------

void FFTInPlace(int32_t ACount, double* AData) {
  // ACount is the number of complex values, so AData holds 2 · ACount doubles, Re before Im. The
  // transform is forward and unscaled.
  if (!FFTSizeIsPowerOf2(ACount)) throw Exception("FFT size should be power of 2");
  const int32_t N = ACount;
  TkyxComplexRecord* a = reinterpret_cast<TkyxComplexRecord*>(AData);
  // The cast takes a pair of doubles for one record, which works only if the record has no further
  // fields or padding.
  static_assert(sizeof(TkyxComplexRecord) == 2 * sizeof(double));
  // Brings the values into the form that the positive-angle twiddles need; the loop at the end
  // takes the exchange back.
  for (int32_t i = 0; i < N; ++i) ReImSwap(a[i], a[i]);
  int32_t r = 0;
  for (int32_t i = 0; i < N; ++i) {
    // Each pair is exchanged once, at its smaller index; r advances as in _tProcessor.
    if (i < r) std::swap(a[i], a[r]);
    int32_t m = N / 2;
    while (m >= 1 && r >= m) {
      r -= m;
      m /= 2;
    }
    r += m;
  }
  // Runs in the order of the schedule: stage, twiddle, group. With the twiddle loop outside the
  // group loop, one running w serves all groups and no table is needed.
  for (int32_t L = 2; L <= N; L *= 2) {
    const double theta = KTwoPi / double(L);
    const double sinHalf = std::sin(0.5 * theta);
    const TkyxComplexRecord wp(-2.0 * sinHalf * sinHalf, std::sin(theta));
    TkyxComplexRecord w(1.0, 0.0);
    const int32_t h = L / 2;
    for (int32_t j = 0; j < h; ++j) {
      for (int32_t g = 0; g < N; g += L) Butterfly(w, a[g + j], a[g + j + h]);
      // Turns w by one angle step once all groups have used it; w restarts at 1 for each stage, so
      // rounding does not carry over between stages.
      w = TkyxComplexRecord(w.Re * wp.Re - w.Im * wp.Im + w.Re, w.Re * wp.Im + w.Im * wp.Re + w.Im);
    }
  }
  for (int32_t i = 0; i < N; ++i) ReImSwap(a[i], a[i]);
}

}  // namespace kyx
