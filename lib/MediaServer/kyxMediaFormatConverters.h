#pragma once
// Converters between sample formats: integer PCM in 1-, 2-, 3-, 4- or
// 8-byte containers with any number of valid bits (at the top of the
// container, fill bits below them 0) and IEEE float of 4 or 8 bytes.
//
// Callers get converters from a media format (IkyxMediaFormat::GetConverterTo);
// this unit holds the classes behind them. Each side of a conversion is a
// strided run of containers (TkyxMediaFormat_Fixed_BufferInfo); Convert reads
// one container per frame from the source, scales it from the source's full
// scale to the target's in doubles (divide, then multiply) and rounds to the
// nearest integer with ties to even. Integer full scale is symmetric:
// 2^(V-1) - 1 for V valid bits against 1.0 for float.
// 8-bit PCM is unsigned (silence 128) in every conversion, as WAV files and
// drivers carry it; its valid bits are centred on 128 before they shift.
//
//   auto* conv = TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64::ClassRef()->Create(
//       TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf_Int(16, 1, 2, 0),
//       TkyxMediaFormatConverter_OrdinalToOrdinal::BufferInfoOf(TypeInfo<double>(), 1, 0));
//   HRESULT hr = conv->Convert(src, frames * 2, dst, frames * 8);
//   delete conv;
//
// Convert runs on the real-time thread: it allocates nothing and decides
// strides, direction and shifts once per call. Float-to-integer and
// float-to-float conversions raise EInvalidOp for a NaN sample and EOverflow
// for a double beyond the single range, after the whole block was written.
// Values beyond the target's range (the most negative code of a source with
// fewer valid bits than the target) become the target's most negative code.

#include <cstddef>
#include <cstdint>

#include "lib/Common/kyxTypes.h"  // TInt24
#include "platform/rtl/HResult.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// Which sides have low fill bits to shift away (source) or to create (target).
enum TkyxMediaFormatConverterSamplesShiftMode : uint8_t {
  kyxmfcssmNone,
  kyxmfcssmSource,
  kyxmfcssmTarget,
  kyxmfcssmBoth
};
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaFormatConverterSamplesShiftMode)

// One side of a conversion: the container at ContainerIndexFirst of every
// frame of ContainerIndexIncrement containers.
struct TkyxMediaFormat_Fixed_BufferInfo {
  uint16_t ContainerIndexFirst;
  uint16_t ContainerIndexIncrement;
  uint16_t ContainerSizeInBytes;
  uint16_t ValueSizeInBits;
  // Full scale: 2^(V-1) - 1 for integers (2^63 as a double for 64 bits), 1.0 for float.
  double MaxAbsValue;
  // -MaxAbsValue - Precision.
  double MinValue;
  // 0.5 for integers, 2^-127 for single and 2^-1023 for double.
  double Precision;
};

class TkyxMediaFormatConverter_OrdinalToOrdinal;

// A class reference of the converter tree: what can be asked of a class
// before an object of it exists.
struct TkyxMediaFormatConverterClassRec {
  TClass (*ClassInfo)();
  const TTypeInfo* (*ContainerTypeInfo_Source)();
  const TTypeInfo* (*ContainerTypeInfo_Target)();
  // Constructs an object of the class and runs its AfterConstruction.
  TkyxMediaFormatConverter_OrdinalToOrdinal* (*Create)(const TkyxMediaFormat_Fixed_BufferInfo& ASourceBufferInfo,
                                                      const TkyxMediaFormat_Fixed_BufferInfo& ATargetBufferInfo);
};
using TkyxMediaFormatConverterClass = const TkyxMediaFormatConverterClassRec*;

// The converter class chosen for two formats and the descriptions of both sides.
struct TkyxMediaFormatConverterSelection {
  TkyxMediaFormatConverterClass ConverterClass = nullptr;
  TkyxMediaFormat_Fixed_BufferInfo Target{};
  TkyxMediaFormat_Fixed_BufferInfo Source{};
};

// Base of all converters: the framing of a block and the bit-exact copy.
class TkyxMediaFormatConverter_OrdinalToOrdinal : public TObject {
  KYX_DECLARE_CLASS(TkyxMediaFormatConverter_OrdinalToOrdinal, TObject)

public:
  // Frame sizes above 65535 bytes raise ERangeError.
  TkyxMediaFormatConverter_OrdinalToOrdinal(const TkyxMediaFormat_Fixed_BufferInfo& ASourceBufferInfo,
                                            const TkyxMediaFormat_Fixed_BufferInfo& ATargetBufferInfo);

  // A side whose samples fill their containers: signed or unsigned integers
  // of 1, 2 or 4 bytes, signed 64-bit integers, Single and Double. Any other
  // type raises EkyxCaseExpressionNotHandled "Invalid container type".
  // Preconditions (assertions): APContainerType given, AIncrement ≥ 1,
  // AContainerIndexFirst < AIncrement.
  static TkyxMediaFormat_Fixed_BufferInfo BufferInfoOf(const TTypeInfo* APContainerType, int32_t AIncrement,
                                                       uint16_t AContainerIndexFirst);
  // An integer PCM side with ABitsPerSample valid bits; AContainerSize -1
  // chooses the smallest of 1, 2, 4 or 8 bytes that holds them.
  // Preconditions (assertions): 2 ≤ ABitsPerSample (one valid bit has no
  // full scale), AIncrement ≥ 1, a given container holds the bits,
  // AContainerIndexFirst < AIncrement, container at most 8 bytes.
  static TkyxMediaFormat_Fixed_BufferInfo BufferInfoOf_Int(uint16_t ABitsPerSample, int32_t AIncrement,
                                                           int32_t AContainerSize, uint16_t AContainerIndexFirst);

  static TkyxMediaFormatConverterClass ClassRef();

  // The element types of one container of each side (nullptr for this class).
  virtual const TTypeInfo* ContainerTypeInfo_Source() const;
  virtual const TTypeInfo* ContainerTypeInfo_Target() const;
  // Converts the frames of ASource into the frames of ADest. S_OK; E_INVALIDARG
  // when a byte count is not whole frames, when the target has fewer frames
  // than the source or when the byte ranges overlap other than in place (same
  // first container); nothing is written then. The base copies containers bit
  // for bit and answers E_UNEXPECTED when the two sides differ in container
  // size or valid bits. An empty source converts nothing and succeeds.
  virtual HRESULT Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,
                          uint32_t AOutBufferSizeInBytes);

  // Checks the descriptions and derives the shifts and the shift mode.
  void AfterConstruction() override;

  TkyxMediaFormatConverterSamplesShiftMode ShiftModeGet() const noexcept { return FShiftMode; }
  const TkyxMediaFormat_Fixed_BufferInfo& SourceGet() const noexcept { return FSource; }
  const TkyxMediaFormat_Fixed_BufferInfo& TargetGet() const noexcept { return FTarget; }
  uint16_t SourceFrameSizeInBytesGet() const noexcept { return FSourceFrameSizeInBytes; }
  uint16_t TargetFrameSizeInBytesGet() const noexcept { return FTargetFrameSizeInBytes; }
  uint16_t SourceShiftRightGet() const noexcept { return FSourceShiftRight; }
  uint16_t TargetShiftLeftGet() const noexcept { return FTargetShiftLeft; }

  // The walk over one block: the first containers, the steps (negative when
  // walking backwards) and the number of frames.
  struct TBlock {
    const unsigned char* Source;
    unsigned char* Target;
    ptrdiff_t SourceStep;
    ptrdiff_t TargetStep;
    uint32_t Count;
  };

protected:
  // The framing shared by every Convert: size check, overlap rule and
  // direction. S_OK with the block to walk, or the failure code.
  HRESULT BlockPrepare(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,
                       uint32_t AOutBufferSizeInBytes, TBlock& ABlock) const;

  TkyxMediaFormatConverterSamplesShiftMode FShiftMode = kyxmfcssmNone;
  TkyxMediaFormat_Fixed_BufferInfo FSource;
  uint16_t FSourceFrameSizeInBytes;
  uint16_t FSourceShiftRight = 0;
  TkyxMediaFormat_Fixed_BufferInfo FTarget;
  uint16_t FTargetFrameSizeInBytes;
  uint16_t FTargetShiftLeft = 0;
};

// Base of the converters from element type S to element type D.
template <class S, class D>
class TkyxMediaFormatConverterT : public TkyxMediaFormatConverter_OrdinalToOrdinal {
public:
  using SourceElement = S;
  using TargetElement = D;
  using TkyxMediaFormatConverter_OrdinalToOrdinal::TkyxMediaFormatConverter_OrdinalToOrdinal;

  static const TTypeInfo* ContainerTypeInfo_SourceC();
  static const TTypeInfo* ContainerTypeInfo_TargetC();
  const TTypeInfo* ContainerTypeInfo_Source() const override;
  const TTypeInfo* ContainerTypeInfo_Target() const override;
  void AfterConstruction() override;

  // All container bits from the source's valid bits upward, the bits a
  // shifted negative source sample has set.
  const S& SignGet() const noexcept { return FSign; }

protected:
  // Sets FSign; a float source with fill bits raises EkyxNotSupported.
  void SignInitialize();
  // The conversion loop of the formulas for S and D; the final classes'
  // Convert.
  HRESULT ConvertSamples(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,
                         uint32_t AOutBufferSizeInBytes);

  S FSign{};
  // 1 / MaxS when scaling codes by it, with one correction step, gives every
  // quotient code / MaxS exactly as the division does (checked for all codes
  // before the first converter of that many valid bits is used); 0 keeps the
  // division.
  double FReciprocalExact = 0;
};

// Base of the copy converters of element type T.
template <class T>
class TkyxMediaFormatConverter_Copy : public TkyxMediaFormatConverter_OrdinalToOrdinal {
public:
  using TkyxMediaFormatConverter_OrdinalToOrdinal::TkyxMediaFormatConverter_OrdinalToOrdinal;

  static const TTypeInfo* ContainerTypeInfo_SourceC();
  static const TTypeInfo* ContainerTypeInfo_TargetC() { return ContainerTypeInfo_SourceC(); }
  const TTypeInfo* ContainerTypeInfo_Source() const override;
  const TTypeInfo* ContainerTypeInfo_Target() const override;
};

// The final converter classes. Each offers ClassRef(), its class reference.
#define KYX_MEDIAFORMAT_CONVERTER_CLASS(Name_, S_, D_)                                                    \
  class Name_ final : public TkyxMediaFormatConverterT<S_, D_> {                                          \
    using TBase = TkyxMediaFormatConverterT<S_, D_>;                                                      \
    KYX_DECLARE_CLASS(Name_, TBase)                                                                       \
                                                                                                          \
  public:                                                                                                 \
    using TBase::TBase;                                                                                   \
    static TkyxMediaFormatConverterClass ClassRef();                                                      \
    HRESULT Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,                   \
                    uint32_t AOutBufferSizeInBytes) override;                                             \
  };
#define KYX_MEDIAFORMAT_COPY_CLASS(Name_, T_)                                                             \
  class Name_ final : public TkyxMediaFormatConverter_Copy<T_> {                                          \
    using TBase = TkyxMediaFormatConverter_Copy<T_>;                                                      \
    KYX_DECLARE_CLASS(Name_, TBase)                                                                       \
                                                                                                          \
  public:                                                                                                 \
    using TBase::TBase;                                                                                   \
    static TkyxMediaFormatConverterClass ClassRef();                                                      \
  };

KYX_MEDIAFORMAT_COPY_CLASS(TkyxMediaFormatConverter_Copy_PCM8, uint8_t)
KYX_MEDIAFORMAT_COPY_CLASS(TkyxMediaFormatConverter_Copy_PCM16, int16_t)
KYX_MEDIAFORMAT_COPY_CLASS(TkyxMediaFormatConverter_Copy_PCM24, TInt24)
KYX_MEDIAFORMAT_COPY_CLASS(TkyxMediaFormatConverter_Copy_PCM32, int32_t)
KYX_MEDIAFORMAT_COPY_CLASS(TkyxMediaFormatConverter_Copy_PCM64, int64_t)

// Float to float.
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_to_IEEEbin32, double, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_to_IEEEbin64, float, double)

// Float to integer; 8-bit containers as unsigned codes (silence 128).
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_To_Int8PCM, float, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_To_Int16PCM, float, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_To_Int24PCM, float, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_To_Int32PCM, float, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin32_To_Int64PCM, float, int64_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_To_Int8PCM, double, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_To_Int16PCM, double, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_To_Int24PCM, double, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_To_Int32PCM, double, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_IEEEbin64_To_Int64PCM, double, int64_t)

// Integer to float; 8-bit containers as unsigned codes (silence 128).
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_IEEEbin32, uint8_t, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_IEEEbin32, int16_t, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_IEEEbin32, TInt24, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_IEEEbin32, int32_t, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_IEEEbin32, int64_t, float)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_IEEEbin64, uint8_t, double)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_IEEEbin64, int16_t, double)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_IEEEbin64, TInt24, double)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_IEEEbin64, int32_t, double)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_IEEEbin64, int64_t, double)

// Integer to integer. 8-bit containers are unsigned codes (silence 128), as
// WAV files and drivers carry them. Equal widths serve formats that differ
// in valid bits only.
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_Int8PCM, uint8_t, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_Int8PCM, int16_t, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_Int8PCM, TInt24, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_Int8PCM, int32_t, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_Int8PCM, int64_t, uint8_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_Int16PCM, uint8_t, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_Int16PCM, int16_t, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_Int16PCM, TInt24, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_Int16PCM, int32_t, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_Int16PCM, int64_t, int16_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_Int24PCM, uint8_t, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_Int24PCM, int16_t, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_Int24PCM, TInt24, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_Int24PCM, int32_t, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_Int24PCM, int64_t, TInt24)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_Int32PCM, uint8_t, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_Int32PCM, int16_t, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_Int32PCM, TInt24, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_Int32PCM, int32_t, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_Int32PCM, int64_t, int32_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int8PCM_To_Int64PCM, uint8_t, int64_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int16PCM_To_Int64PCM, int16_t, int64_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int24PCM_To_Int64PCM, TInt24, int64_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int32PCM_To_Int64PCM, int32_t, int64_t)
KYX_MEDIAFORMAT_CONVERTER_CLASS(TkyxMediaFormatConverter_Int64PCM_To_Int64PCM, int64_t, int64_t)

#undef KYX_MEDIAFORMAT_CONVERTER_CLASS
#undef KYX_MEDIAFORMAT_COPY_CLASS

// Which loops convert samples. By default the AVX2 loops take the forward
// runs they cover on a processor that has AVX2 and FMA, and the plain
// per-sample loop the rest; both give the same bytes. Plain forces the plain
// loop everywhere, so that tests can check the two against each other on one
// machine. Process-wide; set it while no conversion runs.
enum TkyxMediaFormatConverterLoops : uint8_t { kyxmfclFastest, kyxmfclPlain };
void MediaFormatConverterLoopsSet(TkyxMediaFormatConverterLoops ALoops) noexcept;
// The processor has the AVX2 loops' instructions (AVX2 and FMA).
bool MediaFormatConverterVectorLoopsAvailable() noexcept;

// The converter classes by container sizes in bytes; nullptr where none
// exists (sizes other than 1, 2, 3, 4, 8 for integers and 4, 8 for floats).
TkyxMediaFormatConverterClass MediaFormatConverterClassCopy(uint16_t AContainerSize);
TkyxMediaFormatConverterClass MediaFormatConverterClassFloatToFloat(uint16_t ASourceSize, uint16_t ATargetSize);
TkyxMediaFormatConverterClass MediaFormatConverterClassFloatToInt(uint16_t ASourceSize, uint16_t ATargetSize);
TkyxMediaFormatConverterClass MediaFormatConverterClassIntToFloat(uint16_t ASourceSize, uint16_t ATargetSize);
TkyxMediaFormatConverterClass MediaFormatConverterClassIntToInt(uint16_t ASourceSize, uint16_t ATargetSize);

}  // namespace kyx
