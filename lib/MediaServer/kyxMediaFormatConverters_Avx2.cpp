#include "lib/MediaServer/kyxMediaFormatConverters_Avx2.h"

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

// Everything below the headers is compiled for AVX2 and FMA and called only
// after the processor was asked. No header comes after the pragma: an inline
// function of a header compiled here could be the copy the linker keeps for
// the whole program.
#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif

namespace kyx::mfconv {

#if defined(__x86_64__)

bool Avx2Available() noexcept {
  static const bool has = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
  return has;
}

namespace {

constexpr uint32_t kLanes = 8;

// The steps of a group are forced inline: a call per group of eight costs
// as much as the group.
#define KYX_STEP inline __attribute__((always_inline))

template <class T>
inline T LoadAt(const unsigned char* AP) {
  T v;
  std::memcpy(&v, AP, sizeof(T));
  return v;
}

// Interleaved sides are not read through gathering loads, which cost more
// than the loads they replace on some processors: a side whose containers
// alternate with one other channel's is read in wide loads and its lanes
// shuffled out, every other one in one 4-byte load per container, joined
// into a vector in registers. Targets are written one container at a time
// straight from the vector's lanes: a wide store would rewrite the other
// channels' bytes, which belong to whoever fills those channels.

// The 4 bytes at AP, AP + AStep, ... AP + 7·AStep as the lanes of a vector.
KYX_STEP __m256i Dwords8(const unsigned char* AP, ptrdiff_t AStep) {
  const auto at = [&](int AK) { return _mm_cvtsi32_si128(LoadAt<int32_t>(AP + AK * AStep)); };
  const __m128i low = _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(0), at(1)), _mm_unpacklo_epi32(at(2), at(3)));
  const __m128i high = _mm_unpacklo_epi64(_mm_unpacklo_epi32(at(4), at(5)), _mm_unpacklo_epi32(at(6), at(7)));
  return _mm256_inserti128_si256(_mm256_castsi128_si256(low), high, 1);
}

// Dwords 0, 2, 4, ... 14 of the 64 bytes at AP.
KYX_STEP __m256i EvenDwords8(const unsigned char* AP) {
  const __m256 a = _mm256_loadu_ps(reinterpret_cast<const float*>(AP));
  const __m256 b = _mm256_loadu_ps(reinterpret_cast<const float*>(AP + 32));
  // 0 2 8 10 | 4 6 12 14, then the middle quarters swapped.
  const __m256 even = _mm256_shuffle_ps(a, b, 0x88);
  return _mm256_permute4x64_epi64(_mm256_castps_si256(even), 0xD8);
}

// Exact: the high 16 and low 48 bits go in as exact doubles and meet in one
// rounded addition, as the scalar conversion rounds once.
KYX_STEP __m256d Int64ToDouble(__m256i AValue) {
  const __m256d magicHigh = _mm256_set1_pd(0x1.8p68);           // 3 · 2^67
  const __m256d magicBoth = _mm256_set1_pd(0x1.8p68 + 0x1p52);  // 3 · 2^67 + 2^52
  __m256i high = _mm256_srai_epi32(AValue, 16);
  high = _mm256_blend_epi16(high, _mm256_setzero_si256(), 0x33);
  high = _mm256_add_epi64(high, _mm256_castpd_si256(magicHigh));
  const __m256i low = _mm256_blend_epi16(AValue, _mm256_castpd_si256(_mm256_set1_pd(0x1p52)), 0x88);
  const __m256d f = _mm256_sub_pd(_mm256_castsi256_pd(high), magicBoth);
  return _mm256_add_pd(f, _mm256_castsi256_pd(low));
}

// --- Sources: eight samples as two groups of four exact doubles -----------------------

// How a source's containers follow each other: next to each other, every
// other one, or at any other distance. Each walk gets a loop of its own.
enum TWalk : uint8_t { wkContiguous, wkPairs, wkStrided };

// Integer containers of up to 32 bits: eight codes as 32-bit lanes first.
template <TSampleKind S>
struct TSourceInt32 {
  static constexpr unsigned kSize = S == skUInt8 ? 1 : S == skInt16 ? 2 : S == skInt24 ? 3 : 4;
  ptrdiff_t Step;
  TWalk Walk;
  __m128i Shift;

  explicit TSourceInt32(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Walk(ARun.SourceStep == ptrdiff_t(kSize)                      ? wkContiguous
             : ARun.SourceStep == ptrdiff_t(2 * kSize) && kSize != 3 ? wkPairs
                                                                       : wkStrided),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftS))) {}

  // Bytes read past the end of the last container of a group of eight.
  unsigned OverRead() const {
    switch (Walk) {
      case wkContiguous: return S == skInt24 ? 4 : 0;
      case wkPairs: return kSize;
      default: return 4 - kSize;
    }
  }

  template <TWalk W>
  KYX_STEP __m256i Codes(const unsigned char* AP) const {
    __m256i v;
    if constexpr (W == wkContiguous) {
      if constexpr (S == skUInt8) {
        v = _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(AP)));
      } else if constexpr (S == skInt16) {
        v = _mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AP)));
      } else if constexpr (S == skInt24) {
        // Samples 0-3 from bytes 0-11, 4-7 from bytes 12-23, each into the top
        // three bytes of its lane.
        const __m256i bytes = _mm256_inserti128_si256(
            _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(AP))),
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(AP + 12)), 1);
        const __m256i spread =
            _mm256_setr_epi8(-1, 0, 1, 2, -1, 3, 4, 5, -1, 6, 7, 8, -1, 9, 10, 11, -1, 0, 1, 2, -1, 3, 4, 5, -1, 6,
                             7, 8, -1, 9, 10, 11);
        v = _mm256_srai_epi32(_mm256_shuffle_epi8(bytes, spread), 8);
      } else {
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP));
      }
    } else if constexpr (W == wkPairs) {
      if constexpr (S == skUInt8) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(AP));
        const __m128i even = _mm_shuffle_epi8(bytes, _mm_setr_epi8(0, 2, 4, 6, 8, 10, 12, 14, -1, -1, -1, -1, -1,
                                                                   -1, -1, -1));
        v = _mm256_cvtepu8_epi32(even);
      } else if constexpr (S == skInt16) {
        // Each sample is the low half of a 32-bit lane.
        v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP));
        v = _mm256_srai_epi32(_mm256_slli_epi32(v, 16), 16);
      } else {
        v = EvenDwords8(AP);
      }
    } else {
      // Each sample in the low bytes of a 32-bit lane, above it whatever
      // follows the container.
      v = Dwords8(AP, Step);
      if constexpr (S == skUInt8) {
        v = _mm256_and_si256(v, _mm256_set1_epi32(0xFF));
      } else if constexpr (S == skInt16 || S == skInt24) {
        constexpr int kFree = 32 - 8 * int(kSize);
        v = _mm256_srai_epi32(_mm256_slli_epi32(v, kFree), kFree);
      }
    }
    if constexpr (S == skUInt8) v = _mm256_sub_epi32(v, _mm256_set1_epi32(128));
    return _mm256_sra_epi32(v, Shift);
  }

  template <TWalk W>
  KYX_STEP void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    const __m256i c = Codes<W>(AP);
    AX0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(c));
    AX1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1));
  }
};

struct TSourceInt64 {
  ptrdiff_t Step;
  TWalk Walk;
  bool Shifts;
  __m128i Shift;
  __m256i SignOfShifted;

  explicit TSourceInt64(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Walk(ARun.SourceStep == 8 ? wkContiguous : ARun.SourceStep == 16 ? wkPairs : wkStrided),
        Shifts(ARun.ShiftS != 0),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftS))),
        SignOfShifted(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull >> ARun.ShiftS))) {}

  unsigned OverRead() const { return Walk == wkPairs ? 8 : 0; }

  template <TWalk W>
  KYX_STEP __m256d Four(const unsigned char* AP) const {
    __m256i v;
    if constexpr (W == wkContiguous) {
      v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP));
    } else if constexpr (W == wkPairs) {
      // Containers 0 2 | 1 3 of two loads, then the middle two swapped.
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP));
      const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP + 32));
      v = _mm256_permute4x64_epi64(_mm256_unpacklo_epi64(a, b), 0xD8);
    } else {
      v = _mm256_setr_epi64x(LoadAt<long long>(AP), LoadAt<long long>(AP + Step), LoadAt<long long>(AP + 2 * Step),
                             LoadAt<long long>(AP + 3 * Step));
    }
    // Arithmetic shift of 64-bit lanes: logical shift, then the sign bit
    // extended through the bits shifted in.
    if (Shifts) v = _mm256_sub_epi64(_mm256_xor_si256(_mm256_srl_epi64(v, Shift), SignOfShifted), SignOfShifted);
    return Int64ToDouble(v);
  }

  template <TWalk W>
  KYX_STEP void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    AX0 = Four<W>(AP);
    AX1 = Four<W>(AP + 4 * Step);
  }
};

struct TSourceSingle {
  ptrdiff_t Step;
  TWalk Walk;

  explicit TSourceSingle(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Walk(ARun.SourceStep == 4 ? wkContiguous : ARun.SourceStep == 8 ? wkPairs : wkStrided) {}

  unsigned OverRead() const { return Step == 8 ? 4 : 0; }

  template <TWalk W>
  KYX_STEP void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    __m256 v;
    if constexpr (W == wkContiguous)
      v = _mm256_loadu_ps(reinterpret_cast<const float*>(AP));
    else if constexpr (W == wkPairs)
      v = _mm256_castsi256_ps(EvenDwords8(AP));
    else
      v = _mm256_castsi256_ps(Dwords8(AP, Step));
    AX0 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    AX1 = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  }
};

struct TSourceDouble {
  ptrdiff_t Step;
  TWalk Walk;

  explicit TSourceDouble(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Walk(ARun.SourceStep == 8 ? wkContiguous : ARun.SourceStep == 16 ? wkPairs : wkStrided) {}

  unsigned OverRead() const { return Step == 16 ? 8 : 0; }

  // Four doubles from every other container: 0 2 | 1 3 of two loads, then
  // the middle two swapped.
  KYX_STEP static __m256d EvenFour(const unsigned char* AP) {
    const __m256d a = _mm256_loadu_pd(reinterpret_cast<const double*>(AP));
    const __m256d b = _mm256_loadu_pd(reinterpret_cast<const double*>(AP + 32));
    return _mm256_permute4x64_pd(_mm256_unpacklo_pd(a, b), 0xD8);
  }

  template <TWalk W>
  KYX_STEP void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    if constexpr (W == wkContiguous) {
      AX0 = _mm256_loadu_pd(reinterpret_cast<const double*>(AP));
      AX1 = _mm256_loadu_pd(reinterpret_cast<const double*>(AP + 32));
    } else if constexpr (W == wkPairs) {
      AX0 = EvenFour(AP);
      AX1 = EvenFour(AP + 64);
    } else {
      AX0 = _mm256_setr_pd(LoadAt<double>(AP), LoadAt<double>(AP + Step), LoadAt<double>(AP + 2 * Step),
                           LoadAt<double>(AP + 3 * Step));
      const unsigned char* p = AP + 4 * Step;
      AX1 = _mm256_setr_pd(LoadAt<double>(p), LoadAt<double>(p + Step), LoadAt<double>(p + 2 * Step),
                           LoadAt<double>(p + 3 * Step));
    }
  }
};

// --- Scaling: y = x / MaxS · MaxT, leaving out a factor of exactly 1 ------------------------

// dvPowerOfTwo: the full scale is a power of two (64 valid bits), whose
// reciprocal multiplies exactly: quotients of codes stay far above the
// denormal range.
enum TDivide { dvNone, dvDivide, dvReciprocal, dvPowerOfTwo };

template <TDivide ADivide, bool AMultiply, bool AClip>
struct TScaling {
  __m256d MaxS;
  __m256d MaxT;
  __m256d Reciprocal;

  explicit TScaling(const TKernelRun& ARun)
      : MaxS(_mm256_set1_pd(ARun.MaxS)), MaxT(_mm256_set1_pd(ARun.MaxT)), Reciprocal(_mm256_set1_pd(ARun.Reciprocal)) {}

  KYX_STEP __m256d operator()(__m256d AX) const {
    if constexpr (AClip) {
      // Operand order lets a NaN through as the plain comparisons do: min and
      // max answer their second operand when one is unordered.
      AX = _mm256_min_pd(_mm256_set1_pd(1.0), AX);
      AX = _mm256_max_pd(_mm256_set1_pd(-1.0), AX);
    }
    if constexpr (ADivide == dvDivide) {
      AX = _mm256_div_pd(AX, MaxS);
    } else if constexpr (ADivide == dvReciprocal) {
      const __m256d q = _mm256_mul_pd(AX, Reciprocal);
      const __m256d e = _mm256_fnmadd_pd(q, MaxS, AX);  // exact
      AX = _mm256_fmadd_pd(e, Reciprocal, q);
    } else if constexpr (ADivide == dvPowerOfTwo) {
      AX = _mm256_mul_pd(AX, Reciprocal);
    }
    if constexpr (AMultiply) AX = _mm256_mul_pd(AX, MaxT);
    return AX;
  }
};

// --- Targets ---------------------------------------------------------------------------

// The low ASize bytes of 32-bit lane K of AV into the container at AP,
// straight from the register.
template <unsigned ASize, int K>
KYX_STEP void PutLane(unsigned char* AP, __m128i AV) {
  if constexpr (ASize == 1) {
    *AP = static_cast<unsigned char>(_mm_extract_epi8(AV, 4 * K));
  } else if constexpr (ASize == 4) {
    const int32_t d = _mm_extract_epi32(AV, K);
    std::memcpy(AP, &d, 4);
  } else {
    const auto w = static_cast<uint16_t>(_mm_extract_epi16(AV, 2 * K));
    std::memcpy(AP, &w, 2);
    if constexpr (ASize == 3) AP[2] = static_cast<unsigned char>(_mm_extract_epi8(AV, 4 * K + 2));
  }
}

template <unsigned ASize>
KYX_STEP void PutLanes4(unsigned char* AP, ptrdiff_t AStep, __m128i AV) {
  PutLane<ASize, 0>(AP, AV);
  PutLane<ASize, 1>(AP + AStep, AV);
  PutLane<ASize, 2>(AP + 2 * AStep, AV);
  PutLane<ASize, 3>(AP + 3 * AStep, AV);
}

template <unsigned ASize>
KYX_STEP void PutLanes8(unsigned char* AP, ptrdiff_t AStep, __m256i AV) {
  PutLanes4<ASize>(AP, AStep, _mm256_castsi256_si128(AV));
  PutLanes4<ASize>(AP + 4 * AStep, AStep, _mm256_extracti128_si256(AV, 1));
}

KYX_STEP void PutDoubles4(unsigned char* AP, ptrdiff_t AStep, __m256d AV) {
  const __m128d low = _mm256_castpd256_pd128(AV);
  const __m128d high = _mm256_extractf128_pd(AV, 1);
  _mm_storel_pd(reinterpret_cast<double*>(AP), low);
  _mm_storeh_pd(reinterpret_cast<double*>(AP + AStep), low);
  _mm_storel_pd(reinterpret_cast<double*>(AP + 2 * AStep), high);
  _mm_storeh_pd(reinterpret_cast<double*>(AP + 3 * AStep), high);
}

struct TTargetDouble {
  bool Contiguous;
  ptrdiff_t Step;
  explicit TTargetDouble(const TKernelRun& ARun) : Contiguous(ARun.TargetStep == 8), Step(ARun.TargetStep) {}

  template <bool AContiguous>
  KYX_STEP void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    if constexpr (AContiguous) {
      _mm256_storeu_pd(reinterpret_cast<double*>(AP), AY0);
      _mm256_storeu_pd(reinterpret_cast<double*>(AP + 32), AY1);
      return;
    }
    PutDoubles4(AP, Step, AY0);
    PutDoubles4(AP + 4 * Step, Step, AY1);
  }
};

struct TTargetSingle {
  bool Contiguous;
  ptrdiff_t Step;
  explicit TTargetSingle(const TKernelRun& ARun) : Contiguous(ARun.TargetStep == 4), Step(ARun.TargetStep) {}

  template <bool AContiguous>
  KYX_STEP void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(AY0)), _mm256_cvtpd_ps(AY1), 1);
    if constexpr (AContiguous) {
      _mm256_storeu_ps(reinterpret_cast<float*>(AP), v);
      return;
    }
    PutLanes8<4>(AP, Step, _mm256_castps_si256(v));
  }
};

// Integer targets of up to 32 bits. The plain loop rounds to 64 bits and
// keeps the low bits of the container; every value that reaches it here fits
// 32 bits, and the low bits of the 32-bit indefinite a NaN gives equal those
// of the 64-bit one except for a whole 32-bit container, where the lane is
// set to the plain loop's 0.
template <TSampleKind D, bool AFromFloat>
struct TTargetInt32 {
  static constexpr unsigned kSize = D == skUInt8 ? 1 : D == skInt16 ? 2 : D == skInt24 ? 3 : 4;
  bool Contiguous;
  ptrdiff_t Step;
  __m128i Shift;
  __m256d YLow;
  __m256d HalfPrecT;
  __m256d MaxT;
  __m256i MaxTInt;

  explicit TTargetInt32(const TKernelRun& ARun)
      : Contiguous(ARun.TargetStep == ptrdiff_t(kSize)),
        Step(ARun.TargetStep),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftT))),
        YLow(_mm256_set1_pd(ARun.YLow)),
        HalfPrecT(_mm256_set1_pd(ARun.PrecT / 2.0)),
        MaxT(_mm256_set1_pd(ARun.MaxT)),
        MaxTInt(_mm256_set1_epi32(static_cast<int>(ARun.MaxTInt))) {}

  KYX_STEP __m128i Round4(__m256d AY) const {
    if constexpr (D == skUInt8 && AFromFloat) {
      // 128 + ceil(MaxT·x − 0.25), as the plain loop: truncated toward zero
      // below the full negative scale, then moved up by it.
      const __m256d shifted = _mm256_sub_pd(_mm256_sub_pd(AY, HalfPrecT), MaxT);
      return _mm256_cvttpd_epi32(shifted);
    } else if constexpr (AFromFloat) {
      // Clipped to full scale, above YLow; a NaN reaches the conversion,
      // which flags it.
      return _mm256_cvtpd_epi32(AY);
    } else {
      return _mm256_cvtpd_epi32(_mm256_max_pd(YLow, AY));
    }
  }

  template <bool AContiguous>
  KYX_STEP void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    __m256i r = _mm256_inserti128_si256(_mm256_castsi128_si256(Round4(AY0)), Round4(AY1), 1);
    if constexpr (D == skUInt8 && AFromFloat) {
      r = _mm256_add_epi32(r, MaxTInt);
    } else if constexpr (D == skInt32 && AFromFloat) {
      // Only a NaN converts to the indefinite: a float source is clipped to
      // ±MaxT first.
      r = _mm256_andnot_si256(_mm256_cmpeq_epi32(r, _mm256_set1_epi32(INT32_MIN)), r);
    }
    r = _mm256_sll_epi32(r, Shift);
    if constexpr (D == skUInt8) r = _mm256_add_epi32(r, _mm256_set1_epi32(128));
    if constexpr (!AContiguous) {
      PutLanes8<kSize>(AP, Step, r);
      return;
    }
    if constexpr (D == skUInt8) {
      const __m256i low = _mm256_shuffle_epi8(
          r, _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8, 12, -1, -1, -1, -1,
                              -1, -1, -1, -1, -1, -1, -1, -1));
      const __m256i packed = _mm256_permutevar8x32_epi32(low, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1));
      _mm_storel_epi64(reinterpret_cast<__m128i*>(AP), _mm256_castsi256_si128(packed));
    } else if constexpr (D == skInt16) {
      const __m256i low = _mm256_shuffle_epi8(
          r, _mm256_setr_epi8(0, 1, 4, 5, 8, 9, 12, 13, -1, -1, -1, -1, -1, -1, -1, -1, 0, 1, 4, 5, 8, 9, 12, 13, -1,
                              -1, -1, -1, -1, -1, -1, -1));
      const __m256i packed = _mm256_permute4x64_epi64(low, 0x08);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(AP), _mm256_castsi256_si128(packed));
    } else if constexpr (D == skInt24) {
      // Twelve bytes per half, written without touching the bytes after them.
      const __m256i low = _mm256_shuffle_epi8(
          r, _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4, 5, 6, 8, 9, 10, 12,
                              13, 14, -1, -1, -1, -1));
      const __m128i h0 = _mm256_castsi256_si128(low);
      const __m128i h1 = _mm256_extracti128_si256(low, 1);
      const int32_t t0 = _mm_extract_epi32(h0, 2);
      const int32_t t1 = _mm_extract_epi32(h1, 2);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(AP), h0);
      std::memcpy(AP + 8, &t0, 4);
      _mm_storel_epi64(reinterpret_cast<__m128i*>(AP + 12), h1);
      std::memcpy(AP + 20, &t1, 4);
    } else {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP), r);
    }
  }
};

// 64-bit integer targets: rounded in doubles (ties to even, the current
// rounding mode as the scalar conversion), then the integer-valued double
// split exactly into high · 2^32 + low, with 0 ≤ low < 2^32, each of which a
// double whose last bit weighs 1 turns into its integer bits. Full scale 2^63
// becomes the largest code, a NaN the indefinite with the invalid-operation
// flag raised.
template <bool AFromFloat>
struct TTargetInt64 {
  bool Contiguous;
  ptrdiff_t Step;
  __m128i Shift;
  __m256d YLow;

  explicit TTargetInt64(const TKernelRun& ARun)
      : Contiguous(ARun.TargetStep == 8),
        Step(ARun.TargetStep),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftT))),
        YLow(_mm256_set1_pd(ARun.YLow)) {}

  KYX_STEP __m256i Four(__m256d AY) const {
    // Float sources are clipped to full scale, which is not below YLow.
    if constexpr (!AFromFloat) AY = _mm256_max_pd(YLow, AY);
    const __m256d rounded = _mm256_round_pd(AY, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    // |high| ≤ 2^31; low = rounded − high · 2^32 is exact, an integer below 2^32.
    const __m256d high = _mm256_floor_pd(_mm256_mul_pd(rounded, _mm256_set1_pd(0x1p-32)));
    const __m256d low = _mm256_fnmadd_pd(high, _mm256_set1_pd(0x1p32), rounded);
    // 1.5 · 2^52 + high and 2^52 + low hold the integers in their low bits;
    // the patterns of both biases go out in one subtraction (modulo 2^64).
    const __m256i highBits = _mm256_castpd_si256(_mm256_add_pd(high, _mm256_set1_pd(0x1.8p52)));
    const __m256i lowBits = _mm256_castpd_si256(_mm256_add_pd(low, _mm256_set1_pd(0x1p52)));
    constexpr uint64_t kBiases = (0x4338000000000000ull << 32) + 0x4330000000000000ull;
    __m256i r = _mm256_sub_epi64(_mm256_add_epi64(_mm256_slli_epi64(highBits, 32), lowBits),
                                 _mm256_set1_epi64x(static_cast<long long>(kBiases)));
    // Full scale and NaN, both rare, in one test.
    const __m256d rare = _mm256_cmp_pd(AY, _mm256_set1_pd(0x1p63), _CMP_NLT_UQ);
    if (_mm256_movemask_pd(rare) != 0) [[unlikely]] {
      const __m256d full = _mm256_cmp_pd(AY, _mm256_set1_pd(0x1p63), _CMP_GE_OQ);
      r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT64_MAX), _mm256_castpd_si256(full));
      if constexpr (AFromFloat) {
        const __m256d nan = _mm256_cmp_pd(AY, AY, _CMP_UNORD_Q);
        r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT64_MIN), _mm256_castpd_si256(nan));
        // The NaN lanes alone through a converting instruction: it raises
        // the invalid-operation flag as the scalar conversion does.
        __m128i flagged = _mm256_cvtpd_epi32(_mm256_and_pd(AY, nan));
        asm volatile("" : : "x"(flagged));
      }
    }
    return _mm256_sll_epi64(r, Shift);
  }

  template <bool AContiguous>
  KYX_STEP void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    const __m256i r0 = Four(AY0);
    const __m256i r1 = Four(AY1);
    if constexpr (AContiguous) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP), r0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP + 32), r1);
      return;
    }
    PutDoubles4(AP, Step, _mm256_castsi256_pd(r0));
    PutDoubles4(AP + 4 * Step, Step, _mm256_castsi256_pd(r1));
  }
};

// --- The loop ---------------------------------------------------------------------------

template <class TSource, class TScale, class TTarget, TWalk W, bool ATargetContiguous>
uint32_t Loop(const TSource& ASource, const TScale& AScale, const TTarget& ATarget, const TKernelRun& ARun,
              uint32_t ALimit) {
  const unsigned char* s = ARun.Source;
  unsigned char* t = ARun.Target;
  const ptrdiff_t sourceGroup = ptrdiff_t(kLanes) * ARun.SourceStep;
  const ptrdiff_t targetGroup = ptrdiff_t(kLanes) * ARun.TargetStep;
  uint32_t i = 0;
  for (; i + kLanes <= ALimit; i += kLanes, s += sourceGroup, t += targetGroup) {
    __m256d x0, x1;
    ASource.template Load<W>(s, x0, x1);
    ATarget.template Store<ATargetContiguous>(t, AScale(x0), AScale(x1));
  }
  return i;
}

template <class TSource, class TScale, class TTarget>
uint32_t Run(const TKernelRun& ARun) {
  const TSource source(ARun);
  const TScale scale(ARun);
  const TTarget target(ARun);
  // Groups whose wide loads stay inside the source's last container.
  const auto reserve = static_cast<uint32_t>((source.OverRead() + ARun.SourceStep - 1) / ARun.SourceStep);
  if (ARun.Count < kLanes + reserve) return 0;
  const uint32_t limit = ARun.Count - reserve;
  const auto loop = [&]<TWalk W>() {
    return target.Contiguous ? Loop<TSource, TScale, TTarget, W, true>(source, scale, target, ARun, limit)
                             : Loop<TSource, TScale, TTarget, W, false>(source, scale, target, ARun, limit);
  };
  switch (source.Walk) {
    case wkContiguous: return loop.template operator()<wkContiguous>();
    case wkPairs: return loop.template operator()<wkPairs>();
    default: return loop.template operator()<wkStrided>();
  }
}

template <class TSource, class TScale, bool AFromFloat>
uint32_t RunTo(TSampleKind ATarget, const TKernelRun& ARun) {
  switch (ATarget) {
    case skUInt8: return Run<TSource, TScale, TTargetInt32<skUInt8, AFromFloat>>(ARun);
    case skInt16: return Run<TSource, TScale, TTargetInt32<skInt16, AFromFloat>>(ARun);
    case skInt24: return Run<TSource, TScale, TTargetInt32<skInt24, AFromFloat>>(ARun);
    case skInt32: return Run<TSource, TScale, TTargetInt32<skInt32, AFromFloat>>(ARun);
    case skInt64: return Run<TSource, TScale, TTargetInt64<AFromFloat>>(ARun);
    default: return 0;
  }
}

template <class TSource, TDivide ADivide>
uint32_t RunFromIntegerBy(TSampleKind ATarget, const TKernelRun& ARun) {
  if (ATarget == skSingle || ATarget == skDouble) {
    // Float targets have full scale 1: the plain formula's multiply is exact.
    if (ARun.MaxT != 1.0) return 0;
    return ATarget == skDouble ? Run<TSource, TScaling<ADivide, false, false>, TTargetDouble>(ARun)
                               : Run<TSource, TScaling<ADivide, false, false>, TTargetSingle>(ARun);
  }
  return RunTo<TSource, TScaling<ADivide, true, false>, false>(ATarget, ARun);
}

template <class TSource>
uint32_t RunFromInteger(TSampleKind ATarget, const TKernelRun& ARun) {
  if (ARun.Reciprocal != 0) return RunFromIntegerBy<TSource, dvReciprocal>(ATarget, ARun);
  const auto bits = LoadAt<uint64_t>(reinterpret_cast<const unsigned char*>(&ARun.MaxS));
  const bool powerOfTwo = (bits & 0xFFFFFFFFFFFFFull) == 0 && ARun.MaxS >= 1.0 && ARun.MaxS <= 0x1p1000;
  if (powerOfTwo) {
    TKernelRun run = ARun;
    run.Reciprocal = 1.0 / ARun.MaxS;
    return RunFromIntegerBy<TSource, dvPowerOfTwo>(ATarget, run);
  }
  return RunFromIntegerBy<TSource, dvDivide>(ATarget, ARun);
}

template <class TSource>
uint32_t RunFromFloat(TSampleKind ASource, TSampleKind ATarget, const TKernelRun& ARun) {
  // Float sources have full scale 1: the plain formula's divide is exact.
  if (ARun.MaxS != 1.0) return 0;
  if (ATarget == skSingle || ATarget == skDouble) {
    if (ARun.MaxT != 1.0 || ATarget == ASource) return 0;
    return ATarget == skDouble ? Run<TSource, TScaling<dvNone, false, false>, TTargetDouble>(ARun)
                               : Run<TSource, TScaling<dvNone, false, false>, TTargetSingle>(ARun);
  }
  return RunTo<TSource, TScaling<dvNone, true, true>, true>(ATarget, ARun);
}

}  // namespace

uint32_t ConvertAvx2(TSampleKind ASource, TSampleKind ATarget, const TKernelRun& ARun) noexcept {
  if (ARun.SourceStep <= 0 || ARun.TargetStep <= 0 || ARun.Count < kLanes) return 0;
  switch (ASource) {
    case skUInt8: return RunFromInteger<TSourceInt32<skUInt8>>(ATarget, ARun);
    case skInt16: return RunFromInteger<TSourceInt32<skInt16>>(ATarget, ARun);
    case skInt24: return RunFromInteger<TSourceInt32<skInt24>>(ATarget, ARun);
    case skInt32: return RunFromInteger<TSourceInt32<skInt32>>(ATarget, ARun);
    case skInt64: return RunFromInteger<TSourceInt64>(ATarget, ARun);
    case skSingle: return RunFromFloat<TSourceSingle>(ASource, ATarget, ARun);
    case skDouble: return RunFromFloat<TSourceDouble>(ASource, ATarget, ARun);
  }
  return 0;
}

bool ReciprocalMatchesDivisionAvx2(double AMaxS, double AReciprocal, uint16_t AValidBits) noexcept {
  if (AValidBits < 2 || AValidBits > 31) return false;
  constexpr uint32_t kChunk = 1024;
  alignas(32) int32_t codes[kChunk];
  alignas(32) double byReciprocal[kChunk];
  alignas(32) double byDivision[kChunk];
  const int64_t low = -(int64_t(1) << (AValidBits - 1));
  const int64_t high = (int64_t(1) << (AValidBits - 1)) - 1;
  TKernelRun run{};
  run.SourceStep = 4;
  run.TargetStep = 8;
  run.MaxS = AMaxS;
  run.MaxT = 1.0;
  for (int64_t first = low; first <= high; first += kChunk) {
    const auto n = static_cast<uint32_t>(high - first + 1 < kChunk ? high - first + 1 : kChunk);
    for (uint32_t i = 0; i < n; ++i) codes[i] = static_cast<int32_t>(first + i);
    // Whole groups of eight: the few codes of a narrow range repeat.
    const uint32_t padded = (n + kLanes - 1) / kLanes * kLanes;
    for (uint32_t i = n; i < padded; ++i) codes[i] = codes[i % n];
    run.Source = reinterpret_cast<const unsigned char*>(codes);
    run.Count = padded;
    run.Reciprocal = AReciprocal;
    run.Target = reinterpret_cast<unsigned char*>(byReciprocal);
    Run<TSourceInt32<skInt32>, TScaling<dvReciprocal, false, false>, TTargetDouble>(run);
    run.Reciprocal = 0;
    run.Target = reinterpret_cast<unsigned char*>(byDivision);
    // Division rounds correctly in every lane width: the packed one gives the
    // scalar quotients.
    Run<TSourceInt32<skInt32>, TScaling<dvDivide, false, false>, TTargetDouble>(run);
    if (std::memcmp(byReciprocal, byDivision, size_t(padded) * sizeof(double)) != 0) return false;
  }
  return true;
}

#undef KYX_STEP

#else

bool Avx2Available() noexcept { return false; }
uint32_t ConvertAvx2(TSampleKind, TSampleKind, const TKernelRun&) noexcept { return 0; }
bool ReciprocalMatchesDivisionAvx2(double, double, uint16_t) noexcept { return false; }

#endif

}  // namespace kyx::mfconv

#if defined(__x86_64__)
#pragma GCC pop_options
#endif
