#pragma once
// Sample layouts of the audio path.
//
// - TkyxSampleFormat, TkyxStreamFormat: one-word keys naming a sample layout
//   (container bits, valid bits) and a stream layout (channels and sample
//   layout).
// - IkyxMediaFormat, IkyxMediaFormat_Fixed, IkyxMediaFormatConverter: the
//   reference-counted interfaces through which the audio path sees buffer
//   layouts and the converters between them.
// - The media-format objects behind those interfaces: interleaved buffers of
//   integer PCM (containers of 1, 2, 3, 4 or 8 bytes with valid bits at the
//   top) or IEEE float (4 or 8 bytes), with a channel mask.
//
//   IRef<IkyxMediaFormat> device = TkyxMediaFormat_WaveData_PCM_Int::CoCreate(2, 32, 24, 0x3);
//   IRef<IkyxMediaFormat> client = TkyxMediaFormat_WaveData::CoCreate<double>(1, 0);
//   std::array<int32_t, 2> pair{1, 0};                  // source channel 1 -> target channel 0
//   IRef<IkyxMediaFormatConverter> conv = device->GetConverterTo_(client, pair);
//   conv->Convert2_(deviceBuffer, clientBuffer, frames);
//
// Operations that answer a result code report invalid arguments and
// unsupported layouts through it (S_OK, E_INVALIDARG, E_NOTIMPL); their
// raising twins (BufferSizeOf, GetConverterTo_, ZeroBuffer_, ZeroBuffer2,
// ZeroChannel_, ZeroChannel2, Convert2_) raise EOleSysError carrying the
// code. Format objects never change after construction and may be shared
// between threads.

#include <cstdint>
#include <memory>
#include <span>

#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/MMReg.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

// --- Sample and stream format records -------------------------------------------

// A sample layout in one word: the low byte is the container width in bits,
// the high byte the number of significant bits (0: all container bits are
// significant). w = 0 is the empty format. A plain record: it is not
// initialised unless constructed with {} or by its factories.
struct TkyxSampleFormat {
  union {
    uint16_t w;
    struct {
      uint8_t BitsPerSample;
      uint8_t ValidBits;
    };
  };

  // AValidBits must not exceed ABitsPerSample (assertion).
  static TkyxSampleFormat Create(uint8_t ABitsPerSample, uint8_t AValidBits);
  static constexpr TkyxSampleFormat Empty() noexcept { TkyxSampleFormat r{}; r.w = 0; return r; }
  // The record whose w is AWord; its high byte must not exceed its low byte
  // (assertion). A named function: a record with a converting constructor
  // could not be a field of TkyxStreamFormat's overlaid views.
  static TkyxSampleFormat Implicit(uint16_t AWord);

  // The other form of the same layout: (b, b) <-> (b, 0); a container with
  // unused bits has none and gives the empty format.
  TkyxSampleFormat GetCompatible() const;
  // True when the significant bits of the side that names no valid bits
  // (its container width) equal the explicit valid bits of the other side;
  // container widths are not compared.
  bool IsCompatibleTo(TkyxSampleFormat AFormat) const;
  // Equal, or compatible.
  bool Match(TkyxSampleFormat AFormat) const;
  // The container bits that carry no value.
  uint8_t UnusedBits() const;

  friend bool operator==(TkyxSampleFormat A, TkyxSampleFormat B) noexcept { return A.w == B.w; }
  friend bool operator==(TkyxSampleFormat A, uint16_t AWord) noexcept { return A.w == AWord; }
};
static_assert(sizeof(TkyxSampleFormat) == 2 && offsetof(TkyxSampleFormat, BitsPerSample) == 0 &&
                  offsetof(TkyxSampleFormat, ValidBits) == 1,
              "TkyxSampleFormat: BitsPerSample is the low byte of w");

// A stream layout in one double word: the low half is the channel count, the
// high half the sample format.
struct TkyxStreamFormat {
  union {
    uint32_t dw;
    struct {
      uint16_t Channels;
      TkyxSampleFormat SampleFormat;
    };
  };

  static TkyxStreamFormat Create(uint16_t AChannels, TkyxSampleFormat ASampleFormat) noexcept;

  friend bool operator==(TkyxStreamFormat A, TkyxStreamFormat B) noexcept { return A.dw == B.dw; }
};
static_assert(sizeof(TkyxStreamFormat) == 4 && offsetof(TkyxStreamFormat, SampleFormat) == 2,
              "TkyxStreamFormat: Channels is the low half of dw");

// --- Interfaces ---------------------------------------------------------------------

class IkyxMediaFormatConverter;

inline constexpr TGUID IID_IkyxMediaFormat{0x6DFF6AA0, 0x5DE7, 0x4E6B, {0x87, 0x6F, 0x01, 0x2B, 0x20, 0xA6, 0x8A, 0x98}};
inline constexpr TGUID IID_IkyxMediaFormat_Fixed{0x265A9552, 0x54BC, 0x4B35, {0xA8, 0x8E, 0x89, 0xF8, 0x7C, 0x68, 0xD4, 0xC1}};
inline constexpr TGUID IID_IkyxMediaFormatConverter{0x0589AE73, 0x7380, 0x47E3, {0xA8, 0xFB, 0xE3, 0xF9, 0x87, 0xE3, 0x77, 0x14}};

// The layout of an interleaved audio buffer: channel count, sample type and
// channel mask (no sample rate). Frames hold one sample of every channel,
// channel 0 first.
class IkyxMediaFormat : public virtual IInterface {
public:
  virtual uint16_t ChannelCountGet() = 0;
  // KSDATAFORMAT_SUBTYPE_PCM or KSDATAFORMAT_SUBTYPE_IEEE_FLOAT.
  virtual TGUID SubFormatGet() = 0;
  // E_INVALIDARG for 0 frames; a byte count beyond 32 bits raises EIntOverflow.
  virtual HRESULT BufferSizeCalculate(uint32_t AFrameCount, uint32_t& ABufferSizeInBytes) = 0;
  virtual uint32_t BufferSizeOf(uint32_t AFrameCount) = 0;
  virtual uint32_t ChannelConfigGet() = 0;
  // Copies one channel's samples into another channel of the same buffer.
  virtual HRESULT ChannelCopy(void* ABuffer, uint16_t ASourceChannel, uint16_t ADestChannel,
                              uint32_t ABufferSizeInBytes) = 0;
  // Local (buffer) and absolute (speaker position) channel indices; $FFFF
  // where the mask has no answer; a mask of 0 maps each index to itself.
  virtual uint16_t ChannelIndexAbsoluteOf(uint16_t AChannelIndexLocal) = 0;
  virtual uint16_t ChannelIndexLocalOf(uint16_t AChannelIndexAbsolute) = 0;
  // E_INVALIDARG for 0 bytes or a byte count that is not whole frames.
  virtual HRESULT FrameCountCalculate(uint32_t ABufferSizeInBytes, uint32_t& AFrameCount) = 0;
  // A converter of whole buffers into ADestFormat (same channel count).
  virtual HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat,
                                 IRef<IkyxMediaFormatConverter>& AConverter) = 0;
  // A converter of one channel into one channel of ADestFormat:
  // ASourceChannelIndices holds exactly one pair (source channel, target channel).
  virtual HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat,
                                 std::span<const int32_t> ASourceChannelIndices,
                                 IRef<IkyxMediaFormatConverter>& AConverter) = 0;
  virtual IRef<IkyxMediaFormatConverter> GetConverterTo_(const IRef<IkyxMediaFormat>& ADestFormat,
                                                         std::span<const int32_t> ASourceChannelIndices) = 0;
  // Same channels, sample type, container size and channel mask (valid bits
  // are not compared).
  virtual bool IsEqualTo(const IRef<IkyxMediaFormat>& AFormat) = 0;
  virtual IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannelCount, uint32_t AChannelMask) = 0;
  virtual IRef<IkyxMediaFormat> ToSingleChannelFormat() = 0;
  virtual HRESULT ZeroBuffer(void* ADest, uint32_t ABufferSizeInBytes) = 0;
  virtual void ZeroBuffer2(void* ADest, uint32_t AFrameCount) = 0;
  virtual void ZeroBuffer_(void* ADest, uint32_t ABufferSizeInBytes) = 0;
  virtual HRESULT ZeroChannel(void* ABuffer, uint16_t ADestChannel, uint32_t ABufferSizeInBytes) = 0;
  virtual void ZeroChannel2(void* ABuffer, uint16_t ADestChannel, uint32_t AFrameCount) = 0;
  virtual void ZeroChannel_(void* ABuffer, uint16_t ADestChannel, uint32_t ABufferSizeInBytes) = 0;
};

// A media format whose samples have a fixed container size.
class IkyxMediaFormat_Fixed : public virtual IkyxMediaFormat {
public:
  virtual uint16_t BitsPerSampleGet() = 0;
  virtual uint16_t ContainerSizeInBytesGet() = 0;
  virtual uint16_t ValidBitsPerSampleGet() = 0;
  // The wave-format tag of the sample type: 1 PCM, 3 IEEE float.
  virtual uint16_t _TagGet() = 0;
};

// Converts blocks of samples of one media format into another.
class IkyxMediaFormatConverter : public virtual IInterface {
public:
  virtual IRef<IkyxMediaFormat> FromGet() = 0;
  // The target's full scale divided by the source's (1/32767 from 16-bit PCM to float).
  virtual double ScaleFactorGet() = 0;
  virtual IRef<IkyxMediaFormat> ToGet() = 0;
  // Converts the frames of ASource into ADest. E_INVALIDARG when a byte count
  // is not whole frames, when the target holds fewer frames than the source
  // or when the two ranges overlap other than in place (ASource = ADest).
  virtual HRESULT Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,
                          uint32_t AOutBufferSizeInBytes) = 0;
  // Converts AFrameCount frames (E_INVALIDARG for 0).
  virtual HRESULT Convert2(const void* ASource, void* ADest, uint32_t AFrameCount) = 0;
  virtual void Convert2_(const void* ASource, void* ADest, uint32_t AFrameCount) = 0;
  // True when this converter converts AFrom into ATo (format equality).
  virtual bool IsEqualTo(const IRef<IkyxMediaFormat>& AFrom, const IRef<IkyxMediaFormat>& ATo) = 0;
};

// --- Media-format objects --------------------------------------------------------------

class TkyxMediaFormatConverter_OrdinalToOrdinal;
struct TkyxMediaFormatConverterClassRec;
using TkyxMediaFormatConverterClass = const TkyxMediaFormatConverterClassRec*;

// What the converter choice of two formats yields: the converter class and
// the descriptions of both sides (see kyxMediaFormatConverters.h).
struct TkyxMediaFormatConverterSelection;

// The channel count shared by every media format.
class TkyxMediaFormat_WaveData : public TObject {
  KYX_DECLARE_CLASS(TkyxMediaFormat_WaveData, TObject)

public:
  // AChannelCount must not be 0 (assertion).
  explicit TkyxMediaFormat_WaveData(uint16_t AChannelCount);

  // The format of buffers of element type T: integers of 1, 2 or 4 bytes
  // become PCM with all bits valid, float and double IEEE float; other types
  // raise EkyxCaseExpressionNotHandled "Invalid sample type (<type>)".
  template <class T>
  static IRef<IkyxMediaFormat> CoCreate(uint16_t AChannelCount, uint32_t AChannelMask) {
    return CoCreateOfType(TypeInfo<T>(), sizeof(T), AChannelCount, AChannelMask);
  }
  static IRef<IkyxMediaFormat> CoCreateOfType(const TTypeInfo* ATypeInfo, size_t ASize, uint16_t AChannelCount,
                                              uint32_t AChannelMask);

  virtual TGUID SubFormatGet() const;
  uint16_t ChannelCountGet() const noexcept { return FChannelCount; }
  // Same channel count and the same sub-format, which must not be the null GUID.
  bool IsEqualTo_Internal(const IRef<IkyxMediaFormat>& AFormat) const;

protected:
  uint16_t FChannelCount;
};

// A media format with fixed-size sample containers: the buffer arithmetic
// and the channel operations.
class TkyxMediaFormat_WaveData_Fixed : public TkyxMediaFormat_WaveData {
  KYX_DECLARE_CLASS(TkyxMediaFormat_WaveData_Fixed, TkyxMediaFormat_WaveData)

public:
  // AContainerSizeInBytes must not be 0 (assertion); a frame above 65535
  // bytes raises ERangeError.
  TkyxMediaFormat_WaveData_Fixed(uint16_t AChannelCount, uint16_t AContainerSizeInBytes);

  // Wraps AImpl (which must be given; the wrapper owns it, and frees it when
  // the wrapper cannot be made) with the channel mask.
  static IRef<IkyxMediaFormat> CoCreateFromImpl(TkyxMediaFormat_WaveData_Fixed* AImpl, uint32_t AChannelConfig);

  virtual IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannelCount, uint32_t AChannelMask) const = 0;
  // A new one-channel object of the same kind with channel mask 1.
  virtual IRef<IkyxMediaFormat> ToSingleChannelFormat() const = 0;
  virtual uint16_t ValidBitsPerSampleGet() const;

  uint16_t ContainerSizeInBytesGet() const noexcept { return FContainerSizeInBytes; }
  uint16_t FrameSizeInBytesGet() const noexcept { return FFrameSizeInBytes; }
  HRESULT BufferSizeCalculate(uint32_t AFrameCount, uint32_t& ABufferSizeInBytes) const;
  HRESULT FrameCountCalculate(uint32_t ABufferSizeInBytes, uint32_t& AFrameCount) const;
  HRESULT ChannelCopy(void* ABuffer, uint16_t ASourceChannel, uint16_t ADestChannel,
                      uint32_t ABufferSizeInBytes) const;
  // Fills the bytes with 0 whatever their count.
  HRESULT ZeroBuffer(void* ADest, uint32_t ABufferSizeInBytes) const;
  HRESULT ZeroChannel(void* ABuffer, uint16_t ADestChannel, uint32_t ABufferSizeInBytes) const;
  // Adds the container size to the base test; AFormat must offer IkyxMediaFormat_Fixed.
  bool IsEqualTo_Internal(const IRef<IkyxMediaFormat>& AFormat) const;

protected:
  uint16_t FContainerSizeInBytes;
  uint16_t FFrameSizeInBytes;
};

// Integer PCM: the valid bits sit at the top of the container.
class TkyxMediaFormat_WaveData_PCM_Int : public TkyxMediaFormat_WaveData_Fixed {
  KYX_DECLARE_CLASS(TkyxMediaFormat_WaveData_PCM_Int, TkyxMediaFormat_WaveData_Fixed)

public:
  // Preconditions (assertions): ABitsPerSample and AValidBitsPerSample not
  // 0, ABitsPerSample a multiple of 8, AValidBitsPerSample ≤ ABitsPerSample,
  // AChannelCount not 0.
  TkyxMediaFormat_WaveData_PCM_Int(uint16_t AChannelCount, uint16_t ABitsPerSample, uint16_t AValidBitsPerSample);

  static IRef<IkyxMediaFormat> CoCreate(uint16_t AChannelCount, uint16_t ABitsPerSample,
                                        uint16_t AValidBitsPerSample, uint32_t AChannelMask);

  TGUID SubFormatGet() const override;
  IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannelCount, uint32_t AChannelMask) const override;
  IRef<IkyxMediaFormat> ToSingleChannelFormat() const override;
  uint16_t ValidBitsPerSampleGet() const override;

private:
  uint16_t FValidBitsPerSample;
};

// IEEE float in 4-byte (single) or 8-byte (double) containers.
class TkyxMediaFormat_WaveData_IEEEbinary : public TkyxMediaFormat_WaveData_Fixed {
  KYX_DECLARE_CLASS(TkyxMediaFormat_WaveData_IEEEbinary, TkyxMediaFormat_WaveData_Fixed)

public:
  // AContainerSizeInBytes is 4 or 8 (assertion).
  TkyxMediaFormat_WaveData_IEEEbinary(uint16_t AChannelCount, uint16_t AContainerSizeInBytes);

  // APSampleType describes the element type and must be given (assertion):
  // Single gives 4-byte, Double 8-byte containers. A type that is not a
  // float raises EkyxCaseExpressionNotHandled "Invalid sample type", another
  // float kind "Invalid Sample type".
  static IRef<IkyxMediaFormat> CoCreate(uint16_t AChannelCount, const TTypeInfo* APSampleType,
                                        uint32_t AChannelMask);

  TGUID SubFormatGet() const override;
  IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannelCount, uint32_t AChannelMask) const override;
  IRef<IkyxMediaFormat> ToSingleChannelFormat() const override;
};

// The counted object that callers see: a format object and its channel mask.
class TkyxMediaFormat_WaveData_Fixed_ComObject : public TInterfacedObject, public IkyxMediaFormat_Fixed {
  KYX_DECLARE_CLASS(TkyxMediaFormat_WaveData_Fixed_ComObject, TInterfacedObject)

public:
  // Takes ownership of AImpl, which must be given (assertion).
  TkyxMediaFormat_WaveData_Fixed_ComObject(TkyxMediaFormat_WaveData_Fixed* AImpl, uint32_t AChannelConfig);
  ~TkyxMediaFormat_WaveData_Fixed_ComObject() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  const TkyxMediaFormat_WaveData_Fixed& Impl() const noexcept { return *FImpl; }

  // The converter class and both buffer descriptions for converting this
  // format into ADestFormat; E_NOTIMPL when no converter exists (the
  // selection is then left as it was, with its class cleared).
  HRESULT ConverterClassGet(const IRef<IkyxMediaFormat>& ADestFormat, TkyxMediaFormatConverterSelection& ASelection);

  // IkyxMediaFormat
  uint16_t ChannelCountGet() override;
  TGUID SubFormatGet() override;
  HRESULT BufferSizeCalculate(uint32_t AFrameCount, uint32_t& ABufferSizeInBytes) override;
  uint32_t BufferSizeOf(uint32_t AFrameCount) override;
  uint32_t ChannelConfigGet() override;
  HRESULT ChannelCopy(void* ABuffer, uint16_t ASourceChannel, uint16_t ADestChannel,
                      uint32_t ABufferSizeInBytes) override;
  uint16_t ChannelIndexAbsoluteOf(uint16_t AChannelIndexLocal) override;
  uint16_t ChannelIndexLocalOf(uint16_t AChannelIndexAbsolute) override;
  HRESULT FrameCountCalculate(uint32_t ABufferSizeInBytes, uint32_t& AFrameCount) override;
  HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat,
                         IRef<IkyxMediaFormatConverter>& AConverter) override;
  HRESULT GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat, std::span<const int32_t> ASourceChannelIndices,
                         IRef<IkyxMediaFormatConverter>& AConverter) override;
  IRef<IkyxMediaFormatConverter> GetConverterTo_(const IRef<IkyxMediaFormat>& ADestFormat,
                                                 std::span<const int32_t> ASourceChannelIndices) override;
  bool IsEqualTo(const IRef<IkyxMediaFormat>& AFormat) override;
  IRef<IkyxMediaFormat> ToMultiChannelFormat(uint16_t AChannelCount, uint32_t AChannelMask) override;
  IRef<IkyxMediaFormat> ToSingleChannelFormat() override;
  HRESULT ZeroBuffer(void* ADest, uint32_t ABufferSizeInBytes) override;
  void ZeroBuffer2(void* ADest, uint32_t AFrameCount) override;
  void ZeroBuffer_(void* ADest, uint32_t ABufferSizeInBytes) override;
  HRESULT ZeroChannel(void* ABuffer, uint16_t ADestChannel, uint32_t ABufferSizeInBytes) override;
  void ZeroChannel2(void* ABuffer, uint16_t ADestChannel, uint32_t AFrameCount) override;
  void ZeroChannel_(void* ABuffer, uint16_t ADestChannel, uint32_t ABufferSizeInBytes) override;

  // IkyxMediaFormat_Fixed
  uint16_t BitsPerSampleGet() override;
  uint16_t ContainerSizeInBytesGet() override;
  uint16_t ValidBitsPerSampleGet() override;
  uint16_t _TagGet() override;

private:
  HRESULT ConverterCreate(const IRef<IkyxMediaFormat>& ADestFormat, const TkyxMediaFormatConverterSelection& ASelection,
                          IRef<IkyxMediaFormatConverter>& AConverter);

  uint32_t FChannelConfig;
  TkyxMediaFormat_WaveData_Fixed* FImpl;
};

// The counted object that callers see for a converter: the converter and
// both formats, which it keeps alive.
class TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject : public TInterfacedObject, public IkyxMediaFormatConverter {
  KYX_DECLARE_CLASS(TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject, TInterfacedObject)

public:
  // All three must be given (assertions); takes ownership of AConverter.
  TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject(TkyxMediaFormatConverter_OrdinalToOrdinal* AConverter,
                                                      IRef<IkyxMediaFormat> AFrom, IRef<IkyxMediaFormat> ATo);
  ~TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  const TkyxMediaFormatConverter_OrdinalToOrdinal& Converter() const noexcept { return *FConverter; }

  IRef<IkyxMediaFormat> FromGet() override;
  double ScaleFactorGet() override;
  IRef<IkyxMediaFormat> ToGet() override;
  HRESULT Convert(const void* ASource, uint32_t ASourceBufferSizeInBytes, void* ADest,
                  uint32_t AOutBufferSizeInBytes) override;
  HRESULT Convert2(const void* ASource, void* ADest, uint32_t AFrameCount) override;
  void Convert2_(const void* ASource, void* ADest, uint32_t AFrameCount) override;
  bool IsEqualTo(const IRef<IkyxMediaFormat>& AFrom, const IRef<IkyxMediaFormat>& ATo) override;

private:
  IRef<IkyxMediaFormat> FFrom;
  TkyxMediaFormatConverter_OrdinalToOrdinal* FConverter;
  IRef<IkyxMediaFormat> FTo;
};

}  // namespace kyx
