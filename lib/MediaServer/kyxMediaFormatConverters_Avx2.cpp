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

template <class T>
inline T LoadAt(const unsigned char* AP) {
  T v;
  std::memcpy(&v, AP, sizeof(T));
  return v;
}

// Interleaved sides are read and written one container at a time: on some
// processors a gathering load costs more than the scalar loads it replaces.

// Exact: the high 16 and low 48 bits go in as exact doubles and meet in one
// rounded addition, as the scalar conversion rounds once.
inline __m256d Int64ToDouble(__m256i AValue) {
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

// Integer containers of up to 32 bits: eight codes as 32-bit lanes first.
template <TSampleKind S>
struct TSourceInt32 {
  static constexpr unsigned kSize = S == skUInt8 ? 1 : S == skInt16 ? 2 : S == skInt24 ? 3 : 4;
  ptrdiff_t Step;
  bool Contiguous;
  __m128i Shift;

  explicit TSourceInt32(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Contiguous(ARun.SourceStep == ptrdiff_t(kSize)),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftS))) {}

  // Bytes read past the end of the last container of a group of eight.
  unsigned OverRead() const { return S == skInt24 && Contiguous ? 4 : 0; }

  // One container as a 32-bit code, sign-extended (unsigned for 8 bits).
  static int32_t One(const unsigned char* AP) {
    if constexpr (S == skUInt8) {
      return *AP;
    } else if constexpr (S == skInt16) {
      return LoadAt<int16_t>(AP);
    } else if constexpr (S == skInt24) {
      const uint32_t u = uint32_t(AP[0]) | (uint32_t(AP[1]) << 8) | (uint32_t(AP[2]) << 16);
      return static_cast<int32_t>(u << 8) >> 8;
    } else {
      return LoadAt<int32_t>(AP);
    }
  }

  __m256i Codes(const unsigned char* AP) const {
    __m256i v;
    if (Contiguous) {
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
    } else {
      v = _mm256_setr_epi32(One(AP), One(AP + Step), One(AP + 2 * Step), One(AP + 3 * Step), One(AP + 4 * Step),
                            One(AP + 5 * Step), One(AP + 6 * Step), One(AP + 7 * Step));
    }
    if constexpr (S == skUInt8) v = _mm256_sub_epi32(v, _mm256_set1_epi32(128));
    return _mm256_sra_epi32(v, Shift);
  }

  void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    const __m256i c = Codes(AP);
    AX0 = _mm256_cvtepi32_pd(_mm256_castsi256_si128(c));
    AX1 = _mm256_cvtepi32_pd(_mm256_extracti128_si256(c, 1));
  }
};

struct TSourceInt64 {
  ptrdiff_t Step;
  bool Contiguous;
  __m128i Shift;
  __m256i SignOfShifted;

  explicit TSourceInt64(const TKernelRun& ARun)
      : Step(ARun.SourceStep),
        Contiguous(ARun.SourceStep == 8),
        Shift(_mm_cvtsi32_si128(int(ARun.ShiftS))),
        SignOfShifted(_mm256_set1_epi64x(static_cast<long long>(0x8000000000000000ull >> ARun.ShiftS))) {}

  unsigned OverRead() const { return 0; }

  __m256d Four(const unsigned char* AP) const {
    __m256i v = Contiguous ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(AP))
                           : _mm256_setr_epi64x(LoadAt<long long>(AP), LoadAt<long long>(AP + Step),
                                                LoadAt<long long>(AP + 2 * Step), LoadAt<long long>(AP + 3 * Step));
    // Arithmetic shift of 64-bit lanes: logical shift, then the sign bit
    // extended through the bits shifted in.
    v = _mm256_sub_epi64(_mm256_xor_si256(_mm256_srl_epi64(v, Shift), SignOfShifted), SignOfShifted);
    return Int64ToDouble(v);
  }

  void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    AX0 = Four(AP);
    AX1 = Four(AP + 4 * Step);
  }
};

struct TSourceSingle {
  ptrdiff_t Step;
  bool Contiguous;

  explicit TSourceSingle(const TKernelRun& ARun) : Step(ARun.SourceStep), Contiguous(ARun.SourceStep == 4) {}

  unsigned OverRead() const { return 0; }

  void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    const __m256 v = Contiguous ? _mm256_loadu_ps(reinterpret_cast<const float*>(AP))
                                : _mm256_setr_ps(LoadAt<float>(AP), LoadAt<float>(AP + Step),
                                                 LoadAt<float>(AP + 2 * Step), LoadAt<float>(AP + 3 * Step),
                                                 LoadAt<float>(AP + 4 * Step), LoadAt<float>(AP + 5 * Step),
                                                 LoadAt<float>(AP + 6 * Step), LoadAt<float>(AP + 7 * Step));
    AX0 = _mm256_cvtps_pd(_mm256_castps256_ps128(v));
    AX1 = _mm256_cvtps_pd(_mm256_extractf128_ps(v, 1));
  }
};

struct TSourceDouble {
  ptrdiff_t Step;
  bool Contiguous;

  explicit TSourceDouble(const TKernelRun& ARun) : Step(ARun.SourceStep), Contiguous(ARun.SourceStep == 8) {}

  unsigned OverRead() const { return 0; }

  void Load(const unsigned char* AP, __m256d& AX0, __m256d& AX1) const {
    if (Contiguous) {
      AX0 = _mm256_loadu_pd(reinterpret_cast<const double*>(AP));
      AX1 = _mm256_loadu_pd(reinterpret_cast<const double*>(AP + 32));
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

enum TDivide { dvNone, dvDivide, dvReciprocal };

template <TDivide ADivide, bool AMultiply, bool AClip>
struct TScaling {
  __m256d MaxS;
  __m256d MaxT;
  __m256d Reciprocal;

  explicit TScaling(const TKernelRun& ARun)
      : MaxS(_mm256_set1_pd(ARun.MaxS)), MaxT(_mm256_set1_pd(ARun.MaxT)), Reciprocal(_mm256_set1_pd(ARun.Reciprocal)) {}

  __m256d operator()(__m256d AX) const {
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
    }
    if constexpr (AMultiply) AX = _mm256_mul_pd(AX, MaxT);
    return AX;
  }
};

// --- Targets ---------------------------------------------------------------------------

struct TTargetDouble {
  bool Contiguous;
  ptrdiff_t Step;
  explicit TTargetDouble(const TKernelRun& ARun) : Contiguous(ARun.TargetStep == 8), Step(ARun.TargetStep) {}

  void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    if (Contiguous) {
      _mm256_storeu_pd(reinterpret_cast<double*>(AP), AY0);
      _mm256_storeu_pd(reinterpret_cast<double*>(AP + 32), AY1);
      return;
    }
    alignas(32) double y[kLanes];
    _mm256_store_pd(y, AY0);
    _mm256_store_pd(y + 4, AY1);
    for (unsigned k = 0; k < kLanes; ++k) std::memcpy(AP + ptrdiff_t(k) * Step, &y[k], 8);
  }
};

struct TTargetSingle {
  bool Contiguous;
  ptrdiff_t Step;
  explicit TTargetSingle(const TKernelRun& ARun) : Contiguous(ARun.TargetStep == 4), Step(ARun.TargetStep) {}

  void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    const __m256 v = _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(AY0)), _mm256_cvtpd_ps(AY1), 1);
    if (Contiguous) {
      _mm256_storeu_ps(reinterpret_cast<float*>(AP), v);
      return;
    }
    alignas(32) float y[kLanes];
    _mm256_store_ps(y, v);
    for (unsigned k = 0; k < kLanes; ++k) std::memcpy(AP + ptrdiff_t(k) * Step, &y[k], 4);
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

  __m128i Round4(__m256d AY) const {
    if constexpr (D == skUInt8 && AFromFloat) {
      // 128 + ceil(MaxT·x − 0.25), as the plain loop: truncated toward zero
      // below the full negative scale, then moved up by it.
      const __m256d shifted = _mm256_sub_pd(_mm256_sub_pd(AY, HalfPrecT), MaxT);
      return _mm256_cvttpd_epi32(shifted);
    } else {
      // Ordered so that a NaN stays NaN for the conversion to flag.
      return _mm256_cvtpd_epi32(_mm256_max_pd(YLow, AY));
    }
  }

  void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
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
    if (!Contiguous) {
      alignas(32) int32_t y[kLanes];
      _mm256_store_si256(reinterpret_cast<__m256i*>(y), r);
      for (unsigned k = 0; k < kLanes; ++k) std::memcpy(AP + ptrdiff_t(k) * Step, &y[k], kSize);  // little-endian low bytes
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
// taken apart into its 64-bit integer exactly. Full scale 2^63 becomes the
// largest code, a NaN the indefinite with the invalid-operation flag raised.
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

  __m256i Four(__m256d AY) const {
    AY = _mm256_max_pd(YLow, AY);
    const __m256d rounded = _mm256_round_pd(AY, _MM_FROUND_CUR_DIRECTION | _MM_FROUND_NO_EXC);
    const __m256i bits = _mm256_castpd_si256(rounded);
    const __m256i exponent = _mm256_and_si256(_mm256_srli_epi64(bits, 52), _mm256_set1_epi64x(0x7FF));
    const __m256i mantissa = _mm256_or_si256(_mm256_and_si256(bits, _mm256_set1_epi64x(0xFFFFFFFFFFFFFll)),
                                             _mm256_set1_epi64x(0x10000000000000ll));
    // Left by exponent − 1075 when that is positive, else right by its
    // negative; counts of 64 or more give 0 (zero and values below one).
    const __m256i by = _mm256_sub_epi64(exponent, _mm256_set1_epi64x(1075));
    const __m256i negative = _mm256_cmpgt_epi64(_mm256_setzero_si256(), by);
    const __m256i left = _mm256_andnot_si256(negative, by);
    const __m256i right = _mm256_and_si256(negative, _mm256_sub_epi64(_mm256_setzero_si256(), by));
    const __m256i magnitude = _mm256_srlv_epi64(_mm256_sllv_epi64(mantissa, left), right);
    const __m256i sign = _mm256_cmpgt_epi64(_mm256_setzero_si256(), bits);
    __m256i r = _mm256_sub_epi64(_mm256_xor_si256(magnitude, sign), sign);
    const __m256d full = _mm256_cmp_pd(AY, _mm256_set1_pd(0x1p63), _CMP_GE_OQ);
    r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT64_MAX), _mm256_castpd_si256(full));
    if constexpr (AFromFloat) {
      const __m256d nan = _mm256_cmp_pd(AY, AY, _CMP_UNORD_Q);
      r = _mm256_blendv_epi8(r, _mm256_set1_epi64x(INT64_MIN), _mm256_castpd_si256(nan));
      // The NaN lanes alone through a converting instruction: it raises the
      // invalid-operation flag as the scalar conversion does, and only then.
      __m128i flagged = _mm256_cvtpd_epi32(_mm256_and_pd(AY, nan));
      asm volatile("" : : "x"(flagged));
    }
    return _mm256_sll_epi64(r, Shift);
  }

  void Store(unsigned char* AP, __m256d AY0, __m256d AY1) const {
    const __m256i r0 = Four(AY0);
    const __m256i r1 = Four(AY1);
    if (Contiguous) {
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP), r0);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(AP + 32), r1);
      return;
    }
    alignas(32) int64_t y[kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(y), r0);
    _mm256_store_si256(reinterpret_cast<__m256i*>(y + 4), r1);
    for (unsigned k = 0; k < kLanes; ++k) std::memcpy(AP + ptrdiff_t(k) * Step, &y[k], 8);
  }
};

// --- The loop ---------------------------------------------------------------------------

template <class TSource, class TScale, class TTarget>
uint32_t Run(const TKernelRun& ARun) {
  const TSource source(ARun);
  const TScale scale(ARun);
  const TTarget target(ARun);
  // Groups whose wide loads stay inside the source's last container.
  const auto reserve = static_cast<uint32_t>((source.OverRead() + ARun.SourceStep - 1) / ARun.SourceStep);
  if (ARun.Count < kLanes + reserve) return 0;
  const uint32_t limit = ARun.Count - reserve;
  const unsigned char* s = ARun.Source;
  unsigned char* t = ARun.Target;
  const ptrdiff_t sourceGroup = ptrdiff_t(kLanes) * ARun.SourceStep;
  const ptrdiff_t targetGroup = ptrdiff_t(kLanes) * ARun.TargetStep;
  uint32_t i = 0;
  for (; i + kLanes <= limit; i += kLanes, s += sourceGroup, t += targetGroup) {
    __m256d x0, x1;
    source.Load(s, x0, x1);
    target.Store(t, scale(x0), scale(x1));
  }
  return i;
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

template <class TSource>
uint32_t RunFromInteger(TSampleKind ATarget, const TKernelRun& ARun) {
  const bool reciprocal = ARun.Reciprocal != 0;
  if (ATarget == skSingle || ATarget == skDouble) {
    // Float targets have full scale 1: the plain formula's multiply is exact.
    if (ARun.MaxT != 1.0) return 0;
    if (ATarget == skDouble)
      return reciprocal ? Run<TSource, TScaling<dvReciprocal, false, false>, TTargetDouble>(ARun)
                        : Run<TSource, TScaling<dvDivide, false, false>, TTargetDouble>(ARun);
    return reciprocal ? Run<TSource, TScaling<dvReciprocal, false, false>, TTargetSingle>(ARun)
                      : Run<TSource, TScaling<dvDivide, false, false>, TTargetSingle>(ARun);
  }
  return reciprocal ? RunTo<TSource, TScaling<dvReciprocal, true, false>, false>(ATarget, ARun)
                    : RunTo<TSource, TScaling<dvDivide, true, false>, false>(ATarget, ARun);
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

#else

bool Avx2Available() noexcept { return false; }
uint32_t ConvertAvx2(TSampleKind, TSampleKind, const TKernelRun&) noexcept { return 0; }
bool ReciprocalMatchesDivisionAvx2(double, double, uint16_t) noexcept { return false; }

#endif

}  // namespace kyx::mfconv

#if defined(__x86_64__)
#pragma GCC pop_options
#endif
