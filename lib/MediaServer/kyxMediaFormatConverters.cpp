/*
 * Converts interleaved sample buffers between 8, 16, 24, 32 and 64-bit integer codes and single or
 * double floats, one channel position per call. The functions at the end choose a class record by
 * container sizes, and the record's factory makes a converter from two buffer descriptions;
 * AfterConstruction then derives shifts, shift mode and reciprocal. Each conversion starts in
 * BlockPrepare, which checks sizes and overlap and picks the walking direction. Typed converters
 * go on through ConvertSamples, ConvertDispatch and ConvertRun, where the AVX2 kernel takes what
 * it can and the scalar loop finishes the rest; the copying converters just move containers.
 * Shared by all converters are the loop choice in GLoops and the cached reciprocals.
 */
#include "lib/MediaServer/kyxMediaFormatConverters.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

#include <atomic>
#include <mutex>

#if defined(__x86_64__)
#include <emmintrin.h>
#endif

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaFormatConverters_Avx2.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxMediaFormatConverterSamplesShiftMode, "kyxmfcssmNone", "kyxmfcssmSource", "kyxmfcssmTarget",
                  "kyxmfcssmBoth")

namespace {

// The factory stored in each class record: its address has the same signature for every class, so
// whoever holds only a record can make the converter without naming its type.
template <class C>
TkyxMediaFormatConverter_OrdinalToOrdinal* ConverterCreate(const TkyxMediaFormat_Fixed_BufferInfo& ASource,
                                                           const TkyxMediaFormat_Fixed_BufferInfo& ATarget) {
  return Create<C>(ASource, ATarget);
}

// --- Per-sample steps ------------------------------------------------------------------

// The scaling constants of one call, read once from the converter.
struct TScale {
  // Source value that counts as full scale: 32767 for 16 valid bits, 1 for floats. ConvertRun
  // divides by it.
  double MaxS;
  // Target value that full scale maps to; ConvertRun multiplies the normalised sample by it.
  double MaxT;
  // Half a code (0.5) for integer targets. TargetWrite uses it only on the way from float to 8-bit
  // codes, where half of it gives the 0.25 offset.
  double PrecT;
  // The target's most negative code: where a widened most negative source
  // code lands instead of outside the target's range.
  double YLow;
  // MaxT as an integer, used to undo the offset of the float to 8-bit step. It is 0 for 64 valid
  // bits, whose full scale of 2^63 has no int64_t value.
  int64_t MaxTInt;
  // See TkyxMediaFormatConverterT::FReciprocalExact.
  double Reciprocal;
  // Fill bits below the valid bits in the source container, and in the next field those of the
  // target: 24 valid bits in 4 bytes give 8.
  unsigned ShiftS;
  unsigned ShiftT;
  // The AVX2 loops take what they can.
  bool Vector;
};

// R(y): nearest integer, ties to even, as the processor converts a double
// to a 64-bit integer. A NaN or a value beyond 64 bits gives the integer
// indefinite and sets the invalid-operation flag, which the float guard of
// the caller reports.
inline int64_t RoundHalfEven(double AValue) noexcept {
#if defined(__x86_64__)
  // Follows the rounding mode in MXCSR, which is nearest-even by default: 2.5 gives 2 and 3.5
  // gives 4.
  return _mm_cvtsd_si64(_mm_set_sd(AValue));
#else
  // llrint follows the current rounding mode, unlike llround, which would take ties away from
  // zero.
  return static_cast<int64_t>(std::llrint(AValue));
#endif
}

// T(y): rounded toward zero, with the same treatment of NaN.
inline int64_t Truncate(double AValue) noexcept {
#if defined(__x86_64__)
  // The extra t in the intrinsic's name matters: this form truncates whatever the rounding mode
  // is, so -254.25 gives -254.
  return _mm_cvttsd_si64(_mm_set_sd(AValue));
#else
  // Written as a negated comparison so that a NaN, for which every comparison is false, also lands
  // here. The plain cast below is undefined for such values and need not set the flag, so the flag
  // is raised by hand.
  if (!(std::fabs(AValue) < 0x1p63)) {
    std::feraiseexcept(FE_INVALID);
    return std::numeric_limits<int64_t>::min();
  }
  return static_cast<int64_t>(AValue);
#endif
}

// Goes through memcpy because a sample in a byte buffer need not be aligned for T, and reading it
// through a T pointer would break the aliasing rules. Store does the same in the other direction.
template <class T>
inline T Load(const unsigned char* AP) noexcept {
  T v;
  std::memcpy(&v, AP, sizeof(T));
  return v;
}

template <class T>
inline void Store(unsigned char* AP, T AValue) noexcept {
  std::memcpy(AP, &AValue, sizeof(T));
}

// Three little-endian bytes, sign-extended from bit 23.
inline int32_t LoadInt24(const unsigned char* AP) noexcept {
  const uint32_t u = uint32_t(AP[0]) | (uint32_t(AP[1]) << 8) | (uint32_t(AP[2]) << 16);
  // The left shift brings bit 23 to the sign position and the arithmetic right shift copies it
  // down: bytes FF FF FF give 0x00FFFFFF, then 0xFFFFFF00, then -1.
  return static_cast<int32_t>(u << 8) >> 8;
}

// Writes the low 24 bits, lowest byte first, and drops the rest, so -1 becomes FF FF FF. The
// caller has to bring the value into range beforehand.
inline void StoreInt24(unsigned char* AP, int64_t AValue) noexcept {
  const auto u = static_cast<uint64_t>(AValue);
  AP[0] = static_cast<unsigned char>(u);
  AP[1] = static_cast<unsigned char>(u >> 8);
  AP[2] = static_cast<unsigned char>(u >> 16);
}

// The source sample: an integer code with the source's fill bits shifted
// away (the arithmetic right shift of the signed container), or a float.
// Unsigned 8-bit codes are centred on 128 first, so that codes with fewer
// than 8 valid bits shift like the signed ones.
template <class S, bool AShift>
inline auto SourceRead(const unsigned char* AP, unsigned AShiftRight) noexcept {
  // The return type differs by branch: double for floats, int32_t for codes of up to 32 bits and
  // int64_t for 64-bit codes. Float samples ignore the shift.
  if constexpr (std::is_floating_point_v<S>) {
    return static_cast<double>(Load<S>(AP));
  } else if constexpr (std::is_same_v<S, TInt24>) {
    int32_t v = LoadInt24(AP);
    if constexpr (AShift) v >>= AShiftRight;
    return v;
  } else if constexpr (std::is_same_v<S, uint8_t>) {
    // Byte 0 becomes -128, 128 becomes 0 and 255 becomes 127. With 4 valid bits the byte 240
    // becomes 112, and the shift by 4 gives the code 7.
    int32_t v = int32_t(*AP) - 128;
    if constexpr (AShift) v >>= AShiftRight;
    return v;
  } else {
    using W = std::conditional_t<(sizeof(S) < 4), int32_t, S>;
    // Narrow codes are widened before the shift; the sign survives because the container is
    // signed. A 16-bit container holding 0x7FF0 with 12 valid bits gives 0x7FF, which is 2047.
    W v = Load<S>(AP);
    if constexpr (AShift) v >>= AShiftRight;
    return v;
  }
}

// Stores y into the target container, shifting integer codes to the top of
// the container when AShift.
template <class D, bool AShift, bool AFromFloat>
inline void TargetWrite(unsigned char* AP, double AY, const TScale& AK) noexcept {
  // Float targets are stored without clipping. Narrowing a double beyond the single range sets the
  // overflow flag, which the guard in ConvertSamples turns into an exception.
  if constexpr (std::is_floating_point_v<D>) {
    Store<D>(AP, static_cast<D>(AY));
  } else if constexpr (std::is_same_v<D, uint8_t> && !AFromFloat) {
    // From integers: rounded as every integer target, then centred on 128.
    if (AY < AK.YLow) AY = AK.YLow;
    // Unsigned arithmetic lets a negative code wrap modulo 256 when 128 is added below: -128 ends
    // as byte 0, 0 as 128 and 127 as 255.
    uint64_t r = static_cast<uint64_t>(RoundHalfEven(AY));
    // Shifted before centring, the reverse of SourceRead: with 4 valid bits the code 7 becomes 112
    // and then byte 240.
    if constexpr (AShift) r <<= AK.ShiftT;
    *AP = static_cast<unsigned char>(r + 128u);
  } else if constexpr (std::is_same_v<D, uint8_t>) {
    // 128 + ceil(MaxT·x − 0.25) for full 8-bit codes: the code 0 is never
    // produced. Codes with fewer valid bits are placed at the top as the
    // signed ones are, then centred on 128.
    const int64_t i = Truncate(AY - AK.PrecT / 2.0 - AK.MaxT);
    // The truncated value is at most 0 because y never exceeds MaxT, so cutting toward zero rounds
    // up. With MaxT 127: y = 127 gives -0.25, so i = 0 and byte 255; y = 0 gives -127.25, so i =
    // -127 and byte 128; y = -127 gives -254.25, so i = -254 and byte 1.
    const uint64_t s = static_cast<uint64_t>(i + AK.MaxTInt);
    *AP = static_cast<unsigned char>((s << AK.ShiftT) + 128u);
  } else {
    // Scales are symmetric but codes are not: the 8-bit code -128 widened to 16 bits gives -128 /
    // 127 * 32767, about -33025, which would wrap when stored. It is raised to -32768. A NaN fails
    // the comparison and passes on to the rounding.
    if (AY < AK.YLow) AY = AK.YLow;
    int64_t r;
    if constexpr (std::is_same_v<D, int64_t>) {
      // Full scale of 64 valid bits is 2^63, one above the largest code. The
      // conversion must not see 2^63 even when the compiler computes both
      // branches: it would flag an invalid operation. A NaN still reaches it.
      const bool full = AY >= 0x1p63;
      // Zero stands in for the full-scale value during the conversion; the result is replaced
      // after it.
      double y = full ? 0.0 : AY;
      // Without the barrier the compiler may hand AY itself to the conversion,
      // since its result is dropped when full.
#if defined(__x86_64__)
      asm("" : "+x"(y));
#else
      // The same barrier through memory, since the x register constraint exists on x86 only.
      asm("" : "+m"(y));
#endif
      r = RoundHalfEven(y);
      // Clipped to 2^63 - 1, the largest code, so that a full-scale sample does not turn into the
      // most negative one.
      if (full) r = std::numeric_limits<int64_t>::max();
    } else {
      r = RoundHalfEven(AY);
    }
    // Shifting as unsigned keeps the two's complement bits of negative codes: with 12 valid bits
    // in 16, the code -1 becomes 0xFFF0. The fill bits are left zero.
    if constexpr (AShift) r = static_cast<int64_t>(static_cast<uint64_t>(r) << AK.ShiftT);
    if constexpr (std::is_same_v<D, TInt24>)
      StoreInt24(AP, r);
    else
      Store<D>(AP, static_cast<D>(r));
  }
}

// Integer codes to doubles, y = x / MaxS * MaxT. The division is what costs:
// for codes of up to 24 valid bits the AVX2 loops replace it by the
// reciprocal with one exact correction step (q = x·r; e = x − q·MaxS, exact by
// the fused multiply-add; q + e·r). It is checked against the division for
// every code before it is used, once per process and number of valid bits for
// the usual full scale, so the results stay bit for bit those of the formula.
constexpr uint16_t kReciprocalMaxValidBits = 24;
// Other full scales are checked for each converter, where that is cheap.
constexpr uint16_t kReciprocalUncachedMaxValidBits = 16;

// Tries the reciprocal against the division over the codes of AValidBits bits and returns 0 on a
// mismatch. That 0 can mean "no reciprocal" because 1 / AMaxS is not 0 for the full scales used
// here. The work grows with 2^AValidBits, which is why ReciprocalExactFor limits and caches it.
double ReciprocalChecked(double AMaxS, uint16_t AValidBits) {
  const double reciprocal = 1.0 / AMaxS;
  return mfconv::ReciprocalMatchesDivisionAvx2(AMaxS, reciprocal, AValidBits) ? reciprocal : 0;
}

// 1 / AMaxS when the reciprocal step equals the division for every code of
// AValidBits bits, else 0.
double ReciprocalExactFor(double AMaxS, uint16_t AValidBits) {
  // The negated comparison turns away a NaN as well as zero and negative full scales. Without AVX2
  // no loop would use the value, so the check is not run.
  if (!mfconv::Avx2Available() || AValidBits < 2 || AValidBits > kReciprocalMaxValidBits || !(AMaxS > 0)) return 0;
  // The usual full scale is 2^(V-1) - 1, such as 32767 for 16 bits. Any other value has to stay
  // out of the cache below, which is indexed by the number of valid bits alone and would hand it
  // to converters with a different scale.
  if (AMaxS != std::ldexp(1.0, AValidBits - 1) - 1.0)
    return AValidBits <= kReciprocalUncachedMaxValidBits ? ReciprocalChecked(AMaxS, AValidBits) : 0;
  // Indexed directly by the number of valid bits, hence one element more than the maximum.
  static std::once_flag checked[kReciprocalMaxValidBits + 1];
  static double results[kReciprocalMaxValidBits + 1];
  // Threads that make converters of the same width at the same time wait here for the first one.
  // call_once also makes the stored result visible to them, so the read below needs no lock.
  std::call_once(checked[AValidBits], [&] { results[AValidBits] = ReciprocalChecked(AMaxS, AValidBits); });
  return results[AValidBits];
}

// Tells the AVX2 kernel the element type as a value. Any type not listed falls through to
// skDouble, so a new element type needs its own branch here.
template <class T>
constexpr mfconv::TSampleKind KindOf() {
  if constexpr (std::is_same_v<T, uint8_t>) return mfconv::skUInt8;
  else if constexpr (std::is_same_v<T, int16_t>) return mfconv::skInt16;
  else if constexpr (std::is_same_v<T, TInt24>) return mfconv::skInt24;
  else if constexpr (std::is_same_v<T, int32_t>) return mfconv::skInt32;
  else if constexpr (std::is_same_v<T, int64_t>) return mfconv::skInt64;
  else if constexpr (std::is_same_v<T, float>) return mfconv::skSingle;
  else return mfconv::skDouble;
}

// The loop choice for the whole process. ConvertSamples reads it once per call, so a change does
// not affect a block that is already running. Relaxed access is enough because no other data is
// published through it.
std::atomic<TkyxMediaFormatConverterLoops> GLoops{kyxmfclFastest};

// Converts one prepared block. The shift flags are template parameters, so the loop carries no
// test for them. The vector kernel and the scalar loop share one formula, y = x / MaxS * MaxT, so
// it must not matter to the result where one hands over to the other.
template <class S, class D, bool ASourceShift, bool ATargetShift>
void ConvertRun(const TkyxMediaFormatConverter_OrdinalToOrdinal::TBlock& ABlock, const TScale& AK) {
  const unsigned char* const source = ABlock.Source;
  unsigned char* const target = ABlock.Target;
  const ptrdiff_t sourceStep = ABlock.SourceStep;
  const ptrdiff_t targetStep = ABlock.TargetStep;
  const uint32_t count = ABlock.Count;
  uint32_t first = 0;
  // Only forward runs: walking backwards (in place into a wider target), a
  // group of eight would write over codes the next group still reads.
  if (AK.Vector && sourceStep > 0 && targetStep > 0) {
    // The values are matched to the members of TKernelRun by position, so a change of their order
    // there has to be repeated here.
    const mfconv::TKernelRun run{source,   target,   sourceStep,    targetStep, count,    AK.MaxS,  AK.MaxT,
                                 AK.PrecT, AK.YLow,  AK.Reciprocal, AK.MaxTInt, AK.ShiftS, AK.ShiftT};
    // The kernel returns how many leading samples it has converted. The scalar loop goes on from
    // that index and does the whole block when the result is 0.
    first = mfconv::ConvertAvx2(KindOf<S>(), KindOf<D>(), run);
  }
  // Copied to locals because a store through an unsigned char pointer could, as far as the
  // compiler knows, change AK, which would force a reload for each sample.
  const double maxS = AK.MaxS;
  const double maxT = AK.MaxT;
  // Dividing or multiplying by exactly 1 changes no bit, NaNs and signed
  // zeros included; float sides have full scale 1.
  const bool divide = maxS != 1.0;
  const bool multiply = maxT != 1.0;
  for (uint32_t i = first; i < count; ++i) {
    // The index is made signed before the multiplication because the steps are negative when
    // BlockPrepare has chosen to walk backwards.
    const unsigned char* s = source + ptrdiff_t(i) * sourceStep;
    unsigned char* t = target + ptrdiff_t(i) * targetStep;
    double y;
    if constexpr (std::is_floating_point_v<S>) {
      y = SourceRead<S, false>(s, 0);
      // Only integer targets clip. Between float formats a sample of 1.5 stays 1.5.
      if constexpr (!std::is_floating_point_v<D>) {
        // Clipped to full scale; a NaN passes (and is reported by the guard).
        if (y > 1.0)
          y = 1.0;
        else if (y < -1.0)
          y = -1.0;
      }
    } else {
      // Codes of up to 53 significant bits are exact as doubles; wider 64-bit codes are rounded to
      // the nearest double here.
      y = static_cast<double>(SourceRead<S, ASourceShift>(s, AK.ShiftS));
    }
    // Division first, then multiplication: folding both into one factor would round differently
    // and change results. From 16 to 8 bits the code 16384 gives 16384 / 32767 * 127, about
    // 63.502, and is stored as 64.
    if (divide) y = y / maxS;
    if (multiply) y = y * maxT;
    TargetWrite<D, ATargetShift, std::is_floating_point_v<S>>(t, y, AK);
  }
}

// Turns the run-time shift mode into template arguments, so the choice is made once per block and
// not for each sample. Modes that would shift a float side are not even instantiated; they leave
// the switch and reach the assertion at the end.
template <class S, class D>
void ConvertDispatch(const TkyxMediaFormatConverter_OrdinalToOrdinal* AConverter,
                     TkyxMediaFormatConverterSamplesShiftMode AMode,
                     const TkyxMediaFormatConverter_OrdinalToOrdinal::TBlock& ABlock, const TScale& AK) {
  // Float sides never have fill bits: the descriptions of float sides fill
  // their containers, and a float source with fill bits is refused when the
  // converter is made.
  constexpr bool sourceShifts = !std::is_floating_point_v<S>;
  constexpr bool targetShifts = !std::is_floating_point_v<D>;
  switch (AMode) {
    case kyxmfcssmNone:
      ConvertRun<S, D, false, false>(ABlock, AK);
      return;
    case kyxmfcssmSource:
      if constexpr (sourceShifts) {
        ConvertRun<S, D, true, false>(ABlock, AK);
        return;
      }
      break;
    case kyxmfcssmTarget:
      if constexpr (targetShifts) {
        ConvertRun<S, D, false, true>(ABlock, AK);
        return;
      }
      break;
    case kyxmfcssmBoth:
      if constexpr (sourceShifts && targetShifts) {
        ConvertRun<S, D, true, true>(ABlock, AK);
        return;
      }
      break;
    default:
      // Reached only by a value that is none of the four enumerators.
      throw EkyxCaseExpressionNotHandled(AConverter, "Convert", "Invalid ShiftMode", static_cast<int32_t>(AMode));
  }
  // Arrives here when the mode asks for a shift on a float side, which the formats rule out.
  KYX_ASSERT(false);
}

#if defined(__x86_64__)
// TFloatGuard for code whose arithmetic is SSE only, as the conversion loops
// are: their flags live in MXCSR alone, which is read and written in a few
// cycles, where saving and clearing the whole floating-point environment
// costs as much as converting a block. The same rules: flags set before the
// guard stay set, faults of the block raise once and are cleared.
class TSseFaultGuard {
public:
  // Clears the six sticky flags so that Check sees only what the block itself raised. The rounding
  // mode and the exception masks in the other bits stay as they are.
  TSseFaultGuard() noexcept : FOuter(_mm_getcsr()) { _mm_setcsr(FOuter & ~kAllFlags); }
  // Adds the flags from before the guard to those now set. This also runs while an exception from
  // Check unwinds, so earlier flags survive a fault in the block.
  ~TSseFaultGuard() { _mm_setcsr(_mm_getcsr() | (FOuter & kAllFlags)); }
  // A copy would restore the outer flags a second time, at another moment.
  TSseFaultGuard(const TSseFaultGuard&) = delete;
  TSseFaultGuard& operator=(const TSseFaultGuard&) = delete;

  // Has to be called after the block: the destructor raises nothing by itself. When several faults
  // occurred, one exception is thrown, with invalid operation ahead of division by zero and that
  // ahead of overflow.
  void Check() {
    const unsigned csr = _mm_getcsr();
    // Inexact, underflow and denormal results are ordinary in sample arithmetic and do not count
    // as faults.
    if ((csr & kFaultFlags) == 0) return;
    // Cleared before the throw, or the destructor would leave the fault set for the surrounding
    // code, which might report it again.
    _mm_setcsr(csr & ~kFaultFlags);
    if (csr & kInvalid) throw EInvalidOp("Invalid floating point operation");
    if (csr & kZeroDivide) throw EZeroDivide("Floating point division by zero");
    throw EOverflow("Floating point overflow");
  }

private:
  // The constants are the flag positions in MXCSR: invalid is bit 0, division by zero bit 2 and
  // overflow bit 3. The mask 0x3F covers all six flags, bits 0 to 5.
  static constexpr unsigned kInvalid = 0x01;
  static constexpr unsigned kZeroDivide = 0x04;
  static constexpr unsigned kOverflow = 0x08;
  static constexpr unsigned kFaultFlags = kInvalid | kZeroDivide | kOverflow;
  static constexpr unsigned kAllFlags = 0x3F;
  // The whole register as it was on entry; the destructor uses only its flag bits.
  unsigned FOuter;
};
#endif

// Moves containers of N bytes unchanged, fill bits included. memmove is used because source and
// target may be the very same address.
template <size_t N>
void CopyRun(const TkyxMediaFormatConverter_OrdinalToOrdinal::TBlock& ABlock) {
  // Tightly packed on both sides, so the block is one contiguous range. Backward runs have
  // negative steps and take the loop below, as do buffers with several channels, where the bytes
  // of the other channels must stay untouched.
  if (ABlock.SourceStep == ptrdiff_t(N) && ABlock.TargetStep == ptrdiff_t(N)) {
    std::memmove(ABlock.Target, ABlock.Source, size_t(ABlock.Count) * N);
    return;
  }
  for (uint32_t i = 0; i < ABlock.Count; ++i)
    std::memmove(ABlock.Target + ptrdiff_t(i) * ABlock.TargetStep, ABlock.Source + ptrdiff_t(i) * ABlock.SourceStep,
                 N);
}

// Address of the container AIndex places into the first frame: index 1 with 2-byte containers lies
// 2 bytes in. Working on integers lets BlockPrepare compare positions in unrelated buffers, for
// which pointer comparison has no specified order.
uintptr_t AddressOf(const void* APointer, uint16_t AIndex, uint16_t AContainerSize) {
  return CheckedAdd(reinterpret_cast<uintptr_t>(APointer),
                    CheckedMul(static_cast<uintptr_t>(AIndex), static_cast<uintptr_t>(AContainerSize)));
}

}  // namespace

// --- TkyxMediaFormatConverter_OrdinalToOrdinal ----------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormatConverter_OrdinalToOrdinal) {}

// The frame size is the distance from one sample of a channel to its next: 3-byte containers with
// an increment of 6 give 18 bytes. Zero sizes are not refused here but in AfterConstruction.
TkyxMediaFormatConverter_OrdinalToOrdinal::TkyxMediaFormatConverter_OrdinalToOrdinal(
    const TkyxMediaFormat_Fixed_BufferInfo& ASourceBufferInfo, const TkyxMediaFormat_Fixed_BufferInfo& ATargetBufferInfo)
    : FSource(ASourceBufferInfo),
      FSourceFrameSizeInBytes(CheckedCast<uint16_t>(uint32_t(ASourceBufferInfo.ContainerSizeInBytes) *
                                                    uint32_t(ASourceBufferInfo.ContainerIndexIncrement))),
      FTarget(ATargetBufferInfo),
      FTargetFrameSizeInBytes(CheckedCast<uint16_t>(uint32_t(ATargetBufferInfo.ContainerSizeInBytes) *
                                                    uint32_t(ATargetBufferInfo.ContainerIndexIncrement))) {}

// Describes a buffer by its element type alone, with every bit of the container valid and so no
// shift. An int16_t gets full scale 32767, precision 0.5, minimum -32767.5 and 16 valid bits.
// Types other than integers, singles, doubles and signed 64-bit integers raise an exception.
TkyxMediaFormat_Fixed_BufferInfo TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(
    const TTypeInfo* APContainerType, int32_t AIncrement, uint16_t AContainerIndexFirst) {
  KYX_ASSERT(APContainerType != nullptr);
  KYX_ASSERT(AIncrement >= 1);
  // The first container selects the channel and has to lie within one frame: with an increment of
  // 2 only 0 and 1 are possible.
  KYX_ASSERT(AContainerIndexFirst < AIncrement);
  // Only builds the exception; each place that finds an unsuitable type throws it.
  const auto invalid = [&]() {
    return EkyxCaseExpressionNotHandled::CreateForTypeKind(StaticClass(), "BufferInfoOf", "Invalid container type",
                                                           APContainerType->Kind);
  };
  TkyxMediaFormat_Fixed_BufferInfo result{};
  switch (APContainerType->Kind) {
    case tkInteger:
      result.ContainerSizeInBytes = static_cast<uint16_t>(OrdTypeSize(APContainerType->OrdType));
      result.MaxAbsValue = static_cast<double>(APContainerType->MaxValue);
      result.Precision = 0.5;
      break;
    case tkFloat:
      if (APContainerType->FloatType == ftSingle) {
        result.ContainerSizeInBytes = 4;
        result.Precision = 0x1p-127;
      } else if (APContainerType->FloatType == ftDouble) {
        result.ContainerSizeInBytes = 8;
        result.Precision = 0x1p-1023;
      } else {
        throw invalid();
      }
      // Floats take 1.0 as full scale, so ConvertRun skips the scaling step on their side.
      result.MaxAbsValue = 1.0;
      break;
    case tkInt64:
      // Only the signed 64-bit type; the unsigned one describes its range as 0 to -1.
      if (APContainerType->MinValue >= 0) throw invalid();
      result.ContainerSizeInBytes = 8;
      // 2^63 - 1 has no exact double and becomes 2^63. TargetWrite allows for this when it stores
      // 64-bit codes.
      result.MaxAbsValue = static_cast<double>(std::numeric_limits<int64_t>::max());
      result.Precision = 0.5;
      break;
    default:
      throw invalid();
  }
  // For floats the precision is far too small to change -1.0 in double arithmetic, so their
  // minimum is exactly -1.0.
  result.MinValue = -result.MaxAbsValue - result.Precision;
  result.ContainerIndexFirst = AContainerIndexFirst;
  result.ContainerIndexIncrement = CheckedCast<uint16_t>(AIncrement);
  result.ValueSizeInBits = static_cast<uint16_t>(8 * result.ContainerSizeInBytes);
  return result;
}

// Describes integer codes that may be narrower than their container. AContainerSize of -1 asks for
// a derived size. For 16 valid bits the full scale is 2 * 16384 - 1 = 32767 and the minimum
// -32767.5. Valid bits below the container size later become the shifts of AfterConstruction.
TkyxMediaFormat_Fixed_BufferInfo TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(
    uint16_t ABitsPerSample, int32_t AIncrement, int32_t AContainerSize, uint16_t AContainerIndexFirst) {
  // One valid bit has no symmetric full scale (2^0 - 1 = 0): every
  // conversion would divide by zero.
  KYX_ASSERT(ABitsPerSample >= 2);
  KYX_ASSERT(AIncrement >= 1);
  // A given container has to hold at least the valid bits, otherwise the shift computed from the
  // difference would be negative.
  if (AContainerSize != -1) KYX_ASSERT(AContainerSize >= 1 && 8 * AContainerSize >= ABitsPerSample);
  KYX_ASSERT(AContainerIndexFirst < AIncrement);
  uint32_t size;
  if (AContainerSize != -1) {
    size = static_cast<uint32_t>(AContainerSize);
  } else {
    // Whole bytes rounded up, then up to a power of two: 20 bits give 19 / 8 + 1 = 3 and then 4
    // bytes. Packed 3-byte containers therefore have to be requested through AContainerSize.
    size = (uint32_t(ABitsPerSample) - 1) / 8 + 1;
    if (size > 1) size = std::bit_ceil(size);
  }
  // At most 8 bytes also means at most 64 valid bits, which keeps the shift by ABitsPerSample - 2
  // below 64 bits.
  KYX_ASSERT(size <= 8);
  TkyxMediaFormat_Fixed_BufferInfo result{};
  result.ContainerIndexFirst = AContainerIndexFirst;
  result.ContainerIndexIncrement = CheckedCast<uint16_t>(AIncrement);
  result.ContainerSizeInBytes = static_cast<uint16_t>(size);
  result.ValueSizeInBits = ABitsPerSample;
  // 2 · 2^(V-2) - 1 in doubles: 64 bits give 2^63.
  result.MaxAbsValue = 2.0 * static_cast<double>(uint64_t(1) << (ABitsPerSample - 2)) - 1.0;
  result.Precision = 0.5;
  result.MinValue = -result.MaxAbsValue - 0.5;
  return result;
}

// The record is built on the first call and lives until the program ends, so the pointer may be
// kept and compared. Both type getters give null because this class is tied to no element type; it
// goes by container sizes.
TkyxMediaFormatConverterClass TkyxMediaFormatConverter_OrdinalToOrdinal::ClassRef() {
  static const TkyxMediaFormatConverterClassRec rec{&StaticClass, [] { return static_cast<const TTypeInfo*>(nullptr); },
                                                    [] { return static_cast<const TTypeInfo*>(nullptr); },
                                                    &ConverterCreate<TkyxMediaFormatConverter_OrdinalToOrdinal>};
  return &rec;
}

const TTypeInfo* TkyxMediaFormatConverter_OrdinalToOrdinal::ContainerTypeInfo_Source() const { return nullptr; }
const TTypeInfo* TkyxMediaFormatConverter_OrdinalToOrdinal::ContainerTypeInfo_Target() const { return nullptr; }

// Derives the shifts and the shift mode, which the conversion methods only read afterwards. The
// derived template calls this first because its own setup depends on FShiftMode.
void TkyxMediaFormatConverter_OrdinalToOrdinal::AfterConstruction() {
  inherited::AfterConstruction();
  // The four checks also keep the frame sizes from being zero, by which Convert and BlockPrepare
  // divide.
  KYX_ASSERT(FSource.ContainerIndexIncrement != 0);
  KYX_ASSERT(FSource.ContainerSizeInBytes != 0);
  KYX_ASSERT(FTarget.ContainerIndexIncrement != 0);
  KYX_ASSERT(FTarget.ContainerSizeInBytes != 0);
  // 24 valid bits in a 4-byte container give 32 - 24 = 8. The subtraction is signed so that more
  // valid bits than the container has show up as a negative value for the checked cast.
  FSourceShiftRight = CheckedCast<uint16_t>(8 * int32_t(FSource.ContainerSizeInBytes) - int32_t(FSource.ValueSizeInBits));
  FTargetShiftLeft = CheckedCast<uint16_t>(8 * int32_t(FTarget.ContainerSizeInBytes) - int32_t(FTarget.ValueSizeInBits));
  if (FSourceShiftRight == 0)
    FShiftMode = FTargetShiftLeft == 0 ? kyxmfcssmNone : kyxmfcssmTarget;
  else
    FShiftMode = FTargetShiftLeft == 0 ? kyxmfcssmSource : kyxmfcssmBoth;
  // ConvertRun shifts by mode and not by count, so the mode must name a side exactly when that
  // side has fill bits.
  KYX_ASSERT(((FShiftMode == kyxmfcssmSource || FShiftMode == kyxmfcssmBoth) == (FSourceShiftRight != 0)) &&
             ((FShiftMode == kyxmfcssmTarget || FShiftMode == kyxmfcssmBoth) == (FTargetShiftLeft != 0)));
}

// Checks a request and turns it into start addresses, signed steps and a frame count, without
// touching any sample. S_OK with a count of 0 means there is nothing to do, and callers have to
// test for that. It changes no member, so calls with separate blocks do not disturb each other.
HRESULT TkyxMediaFormatConverter_OrdinalToOrdinal::BlockPrepare(const void* ASource, uint32_t ASourceBufferSizeInBytes,
                                                                void* ADest, uint32_t AOutBufferSizeInBytes,
                                                                TBlock& ABlock) const {
  // Partial frames are refused on either side: with 4-byte frames a buffer of 10 bytes fails.
  if (ASourceBufferSizeInBytes % FSourceFrameSizeInBytes != 0 || AOutBufferSizeInBytes % FTargetFrameSizeInBytes != 0)
    return E_INVALIDARG;
  const uint32_t n = ASourceBufferSizeInBytes / FSourceFrameSizeInBytes;
  const uint32_t m = AOutBufferSizeInBytes / FTargetFrameSizeInBytes;
  // The target must hold every source frame: a shorter one would be written past its end.
  if (m < n) return E_INVALIDARG;
  // Count stays 0 until all checks have passed, so a block from a refused call describes no work.
  ABlock = TBlock{static_cast<const unsigned char*>(ASource), static_cast<unsigned char*>(ADest), 0, 0, 0};
  // Returns before any address is computed, since n - 1 below would wrap around for 0 frames.
  if (n == 0) return S_OK;

  const auto sourceStep = CheckedMul(uintptr_t(FSource.ContainerIndexIncrement), uintptr_t(FSource.ContainerSizeInBytes));
  const auto targetStep = CheckedMul(uintptr_t(FTarget.ContainerIndexIncrement), uintptr_t(FTarget.ContainerSizeInBytes));
  const uintptr_t s0 = AddressOf(ASource, FSource.ContainerIndexFirst, FSource.ContainerSizeInBytes);
  // Start of the last source container, not its end; the direction test below compares it with t1.
  const uintptr_t s1 = CheckedAdd(s0, CheckedMul(uintptr_t(n - 1), sourceStep));
  const uintptr_t t0 = AddressOf(ADest, FTarget.ContainerIndexFirst, FTarget.ContainerSizeInBytes);
  // Only the frames that are written count: the source's n, not the target's m.
  const uintptr_t t1 = CheckedAdd(t0, CheckedMul(uintptr_t(n - 1), targetStep));
  // Ranges of whole containers: a target that starts inside the last source
  // container would overwrite it before it is read.
  const uintptr_t sourceEnd = CheckedAdd(s1, uintptr_t(FSource.ContainerSizeInBytes));
  const uintptr_t targetEnd = CheckedAdd(t1, uintptr_t(FTarget.ContainerSizeInBytes));
  // Ranges must be apart or start at the same address. Converting channel 0 into channel 1 of the
  // same 16-bit stereo buffer is refused: with 4 frames the source spans bytes 0 to 14 and the
  // target starts at byte 2.
  if (!(sourceEnd <= t0 || targetEnd <= s0 || t0 == s0)) return E_INVALIDARG;

  ABlock.Count = n;
  // For three mono samples from 16 to 32 bits, s1 is at byte 4 and t1 at byte 8. The run reads
  // bytes 4-5 and writes 8-11, then reads 2-3 and writes 4-7, and last reads 0-1 and writes 0-3.
  if (t0 == s0 && s1 < t1) {
    // In place with a wider target: from the last frame back, so that no
    // source container is overwritten before it is read.
    ABlock.Source = reinterpret_cast<const unsigned char*>(s1);
    ABlock.Target = reinterpret_cast<unsigned char*>(t1);
    // Negative steps also tell ConvertRun to leave the block to the scalar loop.
    ABlock.SourceStep = -static_cast<ptrdiff_t>(sourceStep);
    ABlock.TargetStep = -static_cast<ptrdiff_t>(targetStep);
  } else {
    // Forward for separate buffers and for in-place work whose target frames are no larger: a
    // write never reaches past the source frame just read.
    ABlock.Source = reinterpret_cast<const unsigned char*>(s0);
    ABlock.Target = reinterpret_cast<unsigned char*>(t0);
    ABlock.SourceStep = static_cast<ptrdiff_t>(sourceStep);
    ABlock.TargetStep = static_cast<ptrdiff_t>(targetStep);
  }
  return S_OK;
}

// The conversion for equal formats: moves containers byte for byte without looking at the values,
// so it serves any element type of the right size. Partial frames are reported before a mismatch
// of the formats.
HRESULT TkyxMediaFormatConverter_OrdinalToOrdinal::Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes,
                                                           void* ADest, uint32_t AOutBufferSizeInBytes) {
  if (ASourceBufferSizeInBytes % FSourceFrameSizeInBytes != 0 || AOutBufferSizeInBytes % FTargetFrameSizeInBytes != 0)
    return E_INVALIDARG;
  // A copy changes neither width nor position of the valid bits, so both descriptions must agree
  // on them. Equal containers with different valid bits need one of the scaling converters.
  if (FSource.ContainerSizeInBytes != FTarget.ContainerSizeInBytes || FSource.ValueSizeInBits != FTarget.ValueSizeInBits)
    return E_UNEXPECTED;
  const uint16_t size = FSource.ContainerSizeInBytes;
  // Only these sizes have a CopyRun below, which lets the default case of the switch stand for 8.
  if (size != 1 && size != 2 && size != 3 && size != 4 && size != 8) return E_UNEXPECTED;
  TBlock block;
  const HRESULT hr = BlockPrepare(ASource, ASourceBufferSizeInBytes, ADest, AOutBufferSizeInBytes, block);
  if (FAILED(hr) || block.Count == 0) return hr;
  switch (size) {
    case 1: CopyRun<1>(block); break;
    case 2: CopyRun<2>(block); break;
    case 3: CopyRun<3>(block); break;
    case 4: CopyRun<4>(block); break;
    default: CopyRun<8>(block); break;
  }
  return S_OK;
}

// --- TkyxMediaFormatConverterT ------------------------------------------------------------

template <class S, class D>
const TTypeInfo* TkyxMediaFormatConverterT<S, D>::ContainerTypeInfo_SourceC() {
  return TypeInfo<S>();
}

// The static forms serve the class record, which exists without any converter; the virtual ones
// answer the same for an instance.
template <class S, class D>
const TTypeInfo* TkyxMediaFormatConverterT<S, D>::ContainerTypeInfo_TargetC() {
  return TypeInfo<D>();
}

template <class S, class D>
const TTypeInfo* TkyxMediaFormatConverterT<S, D>::ContainerTypeInfo_Source() const {
  return ContainerTypeInfo_SourceC();
}

template <class S, class D>
const TTypeInfo* TkyxMediaFormatConverterT<S, D>::ContainerTypeInfo_Target() const {
  return ContainerTypeInfo_TargetC();
}

// The base has to run first: it sets FShiftMode, which SignInitialize reads. The first converter
// of a given source width may take noticeably longer because ReciprocalExactFor then tests the
// codes of that width.
template <class S, class D>
void TkyxMediaFormatConverterT<S, D>::AfterConstruction() {
  TkyxMediaFormatConverter_OrdinalToOrdinal::AfterConstruction();
  // Once here rather than at every call: the value never changes, and a
  // converter shared by threads must not be written to while it converts.
  SignInitialize();
  // Float sources have full scale 1 and are not divided, so they need no reciprocal.
  if constexpr (!std::is_floating_point_v<S>)
    FReciprocalExact = ReciprocalExactFor(FSource.MaxAbsValue, FSource.ValueSizeInBits);
}

// Computes the mask of container bits above the valid ones. It also refuses float sources with
// fill bits, so such a converter fails while it is being made and not at its first block.
template <class S, class D>
void TkyxMediaFormatConverterT<S, D>::SignInitialize() {
  const bool sourceShift = FShiftMode == kyxmfcssmSource || FShiftMode == kyxmfcssmBoth;
  if constexpr (std::is_floating_point_v<S>) {
    if (sourceShift)
      throw EkyxNotSupported(this, "SignInitialize", "Fill bits of (<" + TypeInfo<S>()->Name + ">) samples");
    FSign = S{};
  } else if constexpr (std::is_same_v<S, uint8_t>) {
    // Unsigned codes are centred, not sign-extended.
    FSign = 0;
  } else {
    // Every bit from the valid bits up to the top of the container.
    constexpr unsigned width = std::is_same_v<S, TInt24> ? 24u : 8u * sizeof(S);
    const unsigned valid = FSource.ValueSizeInBits;
    // A shift by 64 is undefined, so full 64-bit widths are handled apart. With 12 valid bits in
    // 16 the masks are 0xFFFF and 0x0FFF, which leaves 0xF000.
    const uint64_t containerMask = width == 64 ? ~uint64_t(0) : (uint64_t(1) << width) - 1;
    const uint64_t validMask = valid >= 64 ? ~uint64_t(0) : (uint64_t(1) << valid) - 1;
    const uint64_t sign = ~validMask & containerMask;
    if constexpr (std::is_same_v<S, TInt24>) {
      // Splits the 24-bit mask into its low 16 and high 8 bits: 20 valid bits give 0xF00000, so
      // Low is 0 and High holds the byte 0xF0, which is -16.
      FSign.Low = static_cast<uint16_t>(sign);
      FSign.High = static_cast<int8_t>(static_cast<uint8_t>(sign >> 16));
    } else {
      FSign = static_cast<S>(sign);
    }
  }
}

// The common body behind Convert of all scaling classes: prepares the block, gathers the constants
// and dispatches. Everything specific to the call lives on the stack, and members are only read.
template <class S, class D>
HRESULT TkyxMediaFormatConverterT<S, D>::ConvertSamples(const void* ASource, uint32_t ASourceBufferSizeInBytes,
                                                        void* ADest, uint32_t AOutBufferSizeInBytes) {
  TBlock block;
  const HRESULT hr = BlockPrepare(ASource, ASourceBufferSizeInBytes, ADest, AOutBufferSizeInBytes, block);
  if (FAILED(hr) || block.Count == 0) return hr;
  TScale k;
  k.MaxS = FSource.MaxAbsValue;
  k.MaxT = FTarget.MaxAbsValue;
  k.PrecT = FTarget.Precision;
  k.ShiftS = FSourceShiftRight;
  k.ShiftT = FTargetShiftLeft;
  k.Reciprocal = FReciprocalExact;
  // Both conditions are needed: the caller may have chosen the scalar loops, and the processor may
  // lack AVX2. The choice is settled here for the whole block.
  k.Vector = GLoops.load(std::memory_order_relaxed) == kyxmfclFastest && mfconv::Avx2Available();
  if constexpr (!std::is_floating_point_v<D>) {
    // One code below the symmetric range: -32768 for 16 valid bits, where MaxAbsValue is 32767.
    k.YLow = -std::ldexp(1.0, FTarget.ValueSizeInBits - 1);
    // The full scale of 64 valid bits is 2^63 as a double, and casting that to int64_t would be
    // undefined. The 8-bit branch that needs the value has at most 8 valid bits.
    k.MaxTInt = FTarget.ValueSizeInBits < 64 ? static_cast<int64_t>(FTarget.MaxAbsValue) : 0;
  } else {
    // The float branch of TargetWrite uses neither value.
    k.YLow = 0;
    k.MaxTInt = 0;
  }
  if constexpr (std::is_floating_point_v<S>) {
    // NaN samples (invalid operation) and doubles beyond the single range
    // (overflow) raise once the block is done.
#if defined(__x86_64__)
    TSseFaultGuard guard;
#else
    TFloatGuard guard;
#endif
    ConvertDispatch<S, D>(this, FShiftMode, block, k);
    // Called after the whole block, so the target has already been written when an exception
    // leaves this method. It must come before the guard goes out of scope.
    guard.Check();
  } else {
    // Integer codes cannot be NaN or infinite, so this path does without the guard.
    ConvertDispatch<S, D>(this, FShiftMode, block, k);
  }
  return S_OK;
}

// --- TkyxMediaFormatConverter_Copy ------------------------------------------------------

template <class T>
const TTypeInfo* TkyxMediaFormatConverter_Copy<T>::ContainerTypeInfo_SourceC() {
  return TypeInfo<T>();
}

template <class T>
const TTypeInfo* TkyxMediaFormatConverter_Copy<T>::ContainerTypeInfo_Source() const {
  return ContainerTypeInfo_SourceC();
}

// Both sides answer with the same type, since copying does not change the element.
template <class T>
const TTypeInfo* TkyxMediaFormatConverter_Copy<T>::ContainerTypeInfo_Target() const {
  return ContainerTypeInfo_SourceC();
}

// --- The final classes ------------------------------------------------------------------

#define KYX_MEDIAFORMAT_COPY_IMPLEMENT(Name_, T_)                                                          \
  template class TkyxMediaFormatConverter_Copy<T_>;                                                       \
  KYX_IMPLEMENT_CLASS(Name_) {}                                                                           \
  TkyxMediaFormatConverterClass Name_::ClassRef() {                                                       \
    static const TkyxMediaFormatConverterClassRec rec{&Name_::StaticClass, &TBase::ContainerTypeInfo_SourceC, \
                                                      &TBase::ContainerTypeInfo_TargetC, &ConverterCreate<Name_>}; \
    return &rec;                                                                                          \
  }

// Unlike the copy macro above, this one also defines Convert, which passes on to ConvertSamples of
// the template base. Copy classes get no Convert here. TBase must name the template instance whose
// static getters go into the record.
#define KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(Name_)                                                         \
  KYX_IMPLEMENT_CLASS(Name_) {}                                                                           \
  TkyxMediaFormatConverterClass Name_::ClassRef() {                                                       \
    static const TkyxMediaFormatConverterClassRec rec{&Name_::StaticClass, &TBase::ContainerTypeInfo_SourceC, \
                                                      &TBase::ContainerTypeInfo_TargetC, &ConverterCreate<Name_>}; \
    return &rec;                                                                                          \
  }                                                                                                       \
  HRESULT Name_::Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,              \
                         uint32_t AOutBufferSizeInBytes) {                                                \
    return ConvertSamples(ASource, ASourceBufferSizeInBytes, ADest, AOutBufferSizeInBytes);               \
  }

// One copy class per container size. Since copying looks only at bytes, the element type matters
// just for the type information.
KYX_MEDIAFORMAT_COPY_IMPLEMENT(TkyxMediaFormatConverter_Copy_PCM8, uint8_t)
KYX_MEDIAFORMAT_COPY_IMPLEMENT(TkyxMediaFormatConverter_Copy_PCM16, int16_t)
KYX_MEDIAFORMAT_COPY_IMPLEMENT(TkyxMediaFormatConverter_Copy_PCM24, TInt24)
KYX_MEDIAFORMAT_COPY_IMPLEMENT(TkyxMediaFormatConverter_Copy_PCM32, int32_t)
KYX_MEDIAFORMAT_COPY_IMPLEMENT(TkyxMediaFormatConverter_Copy_PCM64, int64_t)

// The element-type pairs, each instantiated once.
template class TkyxMediaFormatConverterT<double, float>;
// The template members are defined in this source file, so each pair in use has to be instantiated
// here for the linker to find it. The two float pairs cross over; equal float formats have no
// scaling class.
template class TkyxMediaFormatConverterT<float, double>;
// Ten pairs per float type: to each of the five integer types and back.
#define KYX_PAIRS_WITH_FLOAT(F_)                        \
  template class TkyxMediaFormatConverterT<F_, uint8_t>; \
  template class TkyxMediaFormatConverterT<F_, int16_t>; \
  template class TkyxMediaFormatConverterT<F_, TInt24>;  \
  template class TkyxMediaFormatConverterT<F_, int32_t>; \
  template class TkyxMediaFormatConverterT<F_, int64_t>; \
  template class TkyxMediaFormatConverterT<uint8_t, F_>; \
  template class TkyxMediaFormatConverterT<int16_t, F_>; \
  template class TkyxMediaFormatConverterT<TInt24, F_>;  \
  template class TkyxMediaFormatConverterT<int32_t, F_>; \
  template class TkyxMediaFormatConverterT<int64_t, F_>;
// Two float types with ten pairs each, 25 integer pairs and the two float crossings make 47 pairs,
// one for each scaling class implemented below.
KYX_PAIRS_WITH_FLOAT(float)
KYX_PAIRS_WITH_FLOAT(double)
#define KYX_PAIRS_TO_INT(D_)                             \
  template class TkyxMediaFormatConverterT<uint8_t, D_>;  \
  template class TkyxMediaFormatConverterT<int16_t, D_>; \
  template class TkyxMediaFormatConverterT<TInt24, D_>;  \
  template class TkyxMediaFormatConverterT<int32_t, D_>; \
  template class TkyxMediaFormatConverterT<int64_t, D_>;
KYX_PAIRS_TO_INT(uint8_t)
KYX_PAIRS_TO_INT(int16_t)
KYX_PAIRS_TO_INT(TInt24)
KYX_PAIRS_TO_INT(int32_t)
KYX_PAIRS_TO_INT(int64_t)
#undef KYX_PAIRS_WITH_FLOAT
#undef KYX_PAIRS_TO_INT

KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_to_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_to_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin32_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_IEEEbin64_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_IEEEbin32)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_IEEEbin64)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_Int8PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_Int16PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_Int24PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_Int32PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int8PCM_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int16PCM_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int24PCM_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int32PCM_To_Int64PCM)
KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT(TkyxMediaFormatConverter_Int64PCM_To_Int64PCM)

#undef KYX_MEDIAFORMAT_COPY_IMPLEMENT
#undef KYX_MEDIAFORMAT_CONVERTER_IMPLEMENT

// --- Choice by container sizes -------------------------------------------------------------

namespace {
// 1, 2, 3, 4, 8 bytes -> 0 .. 4; -1 for other sizes.
int IntSizeIndex(uint16_t ASize) {
  // The result is a row or column in the tables below, so its order has to match theirs.
  switch (ASize) {
    case 1: return 0;
    case 2: return 1;
    case 3: return 2;
    case 4: return 3;
    case 8: return 4;
    default: return -1;
  }
}
// 4, 8 bytes -> 0, 1; -1 for other sizes.
int FloatSizeIndex(uint16_t ASize) { return ASize == 4 ? 0 : ASize == 8 ? 1 : -1; }
}  // namespace

// May be called from any thread; it takes effect for each conversion that starts afterwards.
// Asking for the fastest loops on a processor without AVX2 still gives the scalar ones.
void MediaFormatConverterLoopsSet(TkyxMediaFormatConverterLoops ALoops) noexcept {
  GLoops.store(ALoops, std::memory_order_relaxed);
}

// Tells what the machine offers, not which loops are currently chosen.
bool MediaFormatConverterVectorLoopsAvailable() noexcept { return mfconv::Avx2Available(); }

// Gives null for sizes without a copy class, such as 5 or 6. The table is filled on the first call
// and only read later. The class serves formats whose valid bits agree as well; its Convert
// refuses others with E_UNEXPECTED.
TkyxMediaFormatConverterClass MediaFormatConverterClassCopy(uint16_t AContainerSize) {
  static const TkyxMediaFormatConverterClass table[5] = {
      TkyxMediaFormatConverter_Copy_PCM8::ClassRef(), TkyxMediaFormatConverter_Copy_PCM16::ClassRef(),
      TkyxMediaFormatConverter_Copy_PCM24::ClassRef(), TkyxMediaFormatConverter_Copy_PCM32::ClassRef(),
      TkyxMediaFormatConverter_Copy_PCM64::ClassRef()};
  const int i = IntSizeIndex(AContainerSize);
  return i < 0 ? nullptr : table[i];
}

// Equal sizes give null, because there is nothing to convert between identical float formats.
// Sizes other than 4 and 8 also give null.
TkyxMediaFormatConverterClass MediaFormatConverterClassFloatToFloat(uint16_t ASourceSize, uint16_t ATargetSize) {
  if (ASourceSize == 4 && ATargetSize == 8) return TkyxMediaFormatConverter_IEEEbin32_to_IEEEbin64::ClassRef();
  if (ASourceSize == 8 && ATargetSize == 4) return TkyxMediaFormatConverter_IEEEbin64_to_IEEEbin32::ClassRef();
  return nullptr;
}

// Rows are float sizes, columns integer sizes: 4 and 2 bytes give row 0, column 1, the single to
// 16-bit converter. A size unknown on either side gives null.
TkyxMediaFormatConverterClass MediaFormatConverterClassFloatToInt(uint16_t ASourceSize, uint16_t ATargetSize) {
  static const TkyxMediaFormatConverterClass table[2][5] = {
      {TkyxMediaFormatConverter_IEEEbin32_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin32_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin32_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin32_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin32_To_Int64PCM::ClassRef()},
      {TkyxMediaFormatConverter_IEEEbin64_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin64_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin64_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin64_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_IEEEbin64_To_Int64PCM::ClassRef()},
  };
  const int i = FloatSizeIndex(ASourceSize);
  const int j = IntSizeIndex(ATargetSize);
  return i < 0 || j < 0 ? nullptr : table[i][j];
}

// The mirrored table, with integer sizes as rows: 3 and 8 bytes give row 2, column 1, the 24-bit
// to double converter.
TkyxMediaFormatConverterClass MediaFormatConverterClassIntToFloat(uint16_t ASourceSize, uint16_t ATargetSize) {
  static const TkyxMediaFormatConverterClass table[5][2] = {
      {TkyxMediaFormatConverter_Int8PCM_To_IEEEbin32::ClassRef(), TkyxMediaFormatConverter_Int8PCM_To_IEEEbin64::ClassRef()},
      {TkyxMediaFormatConverter_Int16PCM_To_IEEEbin32::ClassRef(), TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64::ClassRef()},
      {TkyxMediaFormatConverter_Int24PCM_To_IEEEbin32::ClassRef(), TkyxMediaFormatConverter_Int24PCM_To_IEEEbin64::ClassRef()},
      {TkyxMediaFormatConverter_Int32PCM_To_IEEEbin32::ClassRef(), TkyxMediaFormatConverter_Int32PCM_To_IEEEbin64::ClassRef()},
      {TkyxMediaFormatConverter_Int64PCM_To_IEEEbin32::ClassRef(), TkyxMediaFormatConverter_Int64PCM_To_IEEEbin64::ClassRef()},
  };
  const int i = IntSizeIndex(ASourceSize);
  const int j = FloatSizeIndex(ATargetSize);
  return i < 0 || j < 0 ? nullptr : table[i][j];
}

// The diagonal is filled too, because equal containers may differ in valid bits: 12 valid bits in
// 2 bytes to full 16 bits need scaling and shifting, which the copy class refuses.
TkyxMediaFormatConverterClass MediaFormatConverterClassIntToInt(uint16_t ASourceSize, uint16_t ATargetSize) {
  static const TkyxMediaFormatConverterClass table[5][5] = {
      {TkyxMediaFormatConverter_Int8PCM_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_Int8PCM_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_Int8PCM_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_Int8PCM_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_Int8PCM_To_Int64PCM::ClassRef()},
      {TkyxMediaFormatConverter_Int16PCM_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_Int16PCM_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_Int16PCM_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_Int16PCM_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_Int16PCM_To_Int64PCM::ClassRef()},
      {TkyxMediaFormatConverter_Int24PCM_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_Int24PCM_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_Int24PCM_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_Int24PCM_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_Int24PCM_To_Int64PCM::ClassRef()},
      {TkyxMediaFormatConverter_Int32PCM_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_Int32PCM_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_Int32PCM_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_Int32PCM_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_Int32PCM_To_Int64PCM::ClassRef()},
      {TkyxMediaFormatConverter_Int64PCM_To_Int8PCM::ClassRef(), TkyxMediaFormatConverter_Int64PCM_To_Int16PCM::ClassRef(), TkyxMediaFormatConverter_Int64PCM_To_Int24PCM::ClassRef(), TkyxMediaFormatConverter_Int64PCM_To_Int32PCM::ClassRef(), TkyxMediaFormatConverter_Int64PCM_To_Int64PCM::ClassRef()},
  };
  // Both indices are tested before the table is read, since -1 would reach outside it.
  const int i = IntSizeIndex(ASourceSize);
  const int j = IntSizeIndex(ATargetSize);
  return i < 0 || j < 0 ? nullptr : table[i][j];
}

}  // namespace kyx
