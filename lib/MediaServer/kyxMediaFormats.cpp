/*
 * Describes interleaved audio buffers of integer PCM or IEEE float samples and picks the converter
 * between two such layouts. The CoCreate functions build a plain format object that does the
 * buffer arithmetic and channel edits, then CoCreateFromImpl wraps it in a counted object that
 * adds the channel mask and owns it. Callers work through that wrapper, which forwards buffer work
 * to the inner object. A converter request runs from GetConverterTo through ConverterClassGet,
 * which chooses a class and describes both sides, to ConverterCreate, whose result holds
 * references to both formats.
 */
#include "lib/MediaServer/kyxMediaFormats.h"

#include <cstring>
#include <memory>
#include <string>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxChannelMasks.h"
#include "lib/MediaServer/kyxMediaFormatConverters.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/ComObj.h"

namespace kyx {

// --- TkyxSampleFormat, TkyxStreamFormat -------------------------------------------------

TkyxSampleFormat TkyxSampleFormat::Create(uint8_t ABitsPerSample, uint8_t AValidBits) {
  KYX_ASSERT(AValidBits <= ABitsPerSample);
  TkyxSampleFormat result{};
  result.BitsPerSample = ABitsPerSample;
  result.ValidBits = AValidBits;
  return result;
}

// Takes the packed form apart only to check it: 0x1820 means 0x18 = 24 valid bits in a container
// of 0x20 = 32 bits and passes.
TkyxSampleFormat TkyxSampleFormat::Implicit(uint16_t AWord) {
  KYX_ASSERT((AWord >> 8) <= (AWord & 0xFF));
  TkyxSampleFormat result{};
  result.w = AWord;
  return result;
}

// (16, 16) gives (16, 0) and (16, 0) gives (16, 16), while (32, 24) gives the empty format. The
// empty format meets the first test and maps to itself.
TkyxSampleFormat TkyxSampleFormat::GetCompatible() const {
  if (ValidBits == BitsPerSample) return Create(BitsPerSample, 0);
  if (ValidBits == 0) return Create(BitsPerSample, BitsPerSample);
  return Empty();
}

// One side has to leave its valid bits at 0. (24, 0) is therefore compatible with both (24, 24)
// and (32, 24), but (16, 0) is not compatible with a second (16, 0), which is why Match tests
// equality as well.
bool TkyxSampleFormat::IsCompatibleTo(TkyxSampleFormat AFormat) const {
  return (AFormat.ValidBits == 0 && AFormat.BitsPerSample == ValidBits) ||
         (ValidBits == 0 && AFormat.ValidBits == BitsPerSample);
}

bool TkyxSampleFormat::Match(TkyxSampleFormat AFormat) const { return w == AFormat.w || IsCompatibleTo(AFormat); }

// Zero valid bits stands for a fully used container, so it needs its own case: plain subtraction
// would report 32 unused bits for (32, 0). For (32, 24) the result is 8.
uint8_t TkyxSampleFormat::UnusedBits() const {
  return ValidBits == 0 ? 0 : static_cast<uint8_t>(BitsPerSample - ValidBits);
}

// Stereo with the sample format (16, 0) gives dw = 0x00100002, so two stream layouts can be
// compared as one number.
TkyxStreamFormat TkyxStreamFormat::Create(uint16_t AChannels, TkyxSampleFormat ASampleFormat) noexcept {
  TkyxStreamFormat result{};
  result.Channels = AChannels;
  result.SampleFormat = ASampleFormat;
  return result;
}

// --- TkyxMediaFormat_WaveData --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormat_WaveData) {}

// The frame size is a multiple of this count and later serves as a divisor, so a count of 0 must
// not get through.
TkyxMediaFormat_WaveData::TkyxMediaFormat_WaveData(uint16_t AChannelCount) : FChannelCount(AChannelCount) {
  KYX_ASSERT(AChannelCount != 0);
}

// Integer width comes from ASize, so a 2-byte type becomes 16 bits, all valid. For floats ASize is
// not used; the IEEEbinary factory derives the container from the type information.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData::CoCreateOfType(const TTypeInfo* ATypeInfo, size_t ASize,
                                                               uint16_t AChannelCount, uint32_t AChannelMask) {
  KYX_ASSERT(ATypeInfo != nullptr);
  if (ATypeInfo->Kind == tkInteger) {
    const auto bits = static_cast<uint16_t>(8 * ASize);
    return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AChannelCount, bits, bits, AChannelMask);
  }
  if (ATypeInfo->Kind == tkFloat)
    return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(AChannelCount, ATypeInfo, AChannelMask);
  throw EkyxCaseExpressionNotHandled(StaticClass(), "CoCreate", "Invalid sample type (" + ATypeInfo->Name + ")",
                                     TypeInfo<TTypeKind>(), ATypeInfo->Kind);
}

// The null GUID marks a format without a sample type. IsEqualTo_Internal refuses it, so a subclass
// has to override this before its objects can equal anything.
TGUID TkyxMediaFormat_WaveData::SubFormatGet() const { return TGUID::Empty(); }

// SubFormatGet is virtual, so the GUID compared here is the one of the concrete class. This method
// itself is not virtual: which version runs depends on the static type of the pointer.
bool TkyxMediaFormat_WaveData::IsEqualTo_Internal(const IRef<IkyxMediaFormat>& AFormat) const {
  if (!AFormat) return false;
  const TGUID subFormat = SubFormatGet();
  return AFormat->ChannelCountGet() == FChannelCount && AFormat->SubFormatGet() == subFormat && !subFormat.IsEmpty();
}

// --- TkyxMediaFormat_WaveData_Fixed --------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormat_WaveData_Fixed) {}

namespace {
// Multiplies in 32 bits, where two 16-bit factors cannot overflow, and only then narrows with a
// check. Two channels of 3 bytes give 6; 20000 channels of 4 bytes give 80000, which does not fit
// 16 bits and raises.
uint16_t FrameSizeOf(uint16_t AChannelCount, uint16_t AContainerSizeInBytes) {
  KYX_ASSERT(AContainerSizeInBytes != 0);
  return CheckedCast<uint16_t>(uint32_t(AChannelCount) * uint32_t(AContainerSizeInBytes));
}

// Must agree with the switches in ChannelCopy and ZeroChannel. Their default branch handles 8
// bytes, so a size added here without its own case would be processed as 8-byte containers.
bool ContainerSizeSupported(uint16_t ASize) {
  return ASize == 1 || ASize == 2 || ASize == 3 || ASize == 4 || ASize == 8;
}

// An empty buffer does not count as whole frames. AFrameSize is a divisor and must not be 0, which
// the constructors' assertions on channel count and container size provide for.
bool IsWholeFrames(uint32_t ABufferSizeInBytes, uint16_t AFrameSize) {
  return ABufferSizeInBytes != 0 && ABufferSizeInBytes % AFrameSize == 0;
}

// Runs AStep(offset) for the container of channel AChannel in every frame.
template <size_t N, class F>
void ForEachFrame(uint32_t AFrames, uint16_t AFrameSize, uint16_t AChannel, F&& AStep) {
  // The first offset lies inside frame 0 and each step adds a full frame. Channel 1 of 3-byte
  // stereo starts at 3 and goes on to 9 and 15.
  size_t offset = size_t(AChannel) * N;
  for (uint32_t f = 0; f < AFrames; ++f, offset += AFrameSize) AStep(offset);
}

// N is a compile-time constant, so each memcpy has a fixed size. The two channels must differ,
// otherwise source and target would be the same bytes, which memcpy does not allow; ChannelCopy
// checks this.
template <size_t N>
void ChannelCopyRun(unsigned char* ABuffer, uint32_t AFrames, uint16_t AFrameSize, uint16_t ASource, uint16_t ADest) {
  // Signed on purpose, since the target may come before the source: copying channel 1 to channel 0
  // with 2-byte containers gives -2.
  const ptrdiff_t delta = (ptrdiff_t(ADest) - ptrdiff_t(ASource)) * ptrdiff_t(N);
  ForEachFrame<N>(AFrames, AFrameSize, ASource,
                  [&](size_t AOffset) { std::memcpy(ABuffer + AOffset + delta, ABuffer + AOffset, N); });
}

// 8-bit PCM is unsigned, silence being 128; every wider container and
// float is silent at all bits 0.
constexpr int SilenceByte(size_t AContainerSize) { return AContainerSize == 1 ? 0x80 : 0; }

// A byte fill is enough because the silent value repeats the same byte throughout the container.
template <size_t N>
void ZeroChannelRun(unsigned char* ABuffer, uint32_t AFrames, uint16_t AFrameSize, uint16_t AChannel) {
  ForEachFrame<N>(AFrames, AFrameSize, AChannel,
                  [&](size_t AOffset) { std::memset(ABuffer + AOffset, SilenceByte(N), N); });
}
}  // namespace

// The base constructor checks the channel count before the frame size is computed. FrameSizeOf
// works from the parameters, so it does not depend on the order in which the fields are
// initialised.
TkyxMediaFormat_WaveData_Fixed::TkyxMediaFormat_WaveData_Fixed(uint16_t AChannelCount, uint16_t AContainerSizeInBytes)
    : TkyxMediaFormat_WaveData(AChannelCount),
      FContainerSizeInBytes(AContainerSizeInBytes),
      FFrameSizeInBytes(FrameSizeOf(AChannelCount, AContainerSizeInBytes)) {}

// Ownership of AImpl passes in with the call, whether it succeeds or throws; the caller must not
// delete it afterwards.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_Fixed::CoCreateFromImpl(TkyxMediaFormat_WaveData_Fixed* AImpl,
                                                                       uint32_t AChannelConfig) {
  KYX_ASSERT(AImpl != nullptr);
  TkyxMediaFormat_WaveData_Fixed_ComObject* wrapper;
  try {
    // If the wrapper's constructor throws, its destructor does not run, so nothing else would free
    // AImpl. After success the wrapper's destructor does it.
    wrapper = Create<TkyxMediaFormat_WaveData_Fixed_ComObject>(AImpl, AChannelConfig);
  } catch (...) {
    delete AImpl;
    throw;
  }
  return IRef<IkyxMediaFormat>(wrapper);
}

// By default the whole container is significant, which is what the float formats report: 32 or 64.
// Integer PCM overrides this with its own count.
uint16_t TkyxMediaFormat_WaveData_Fixed::ValidBitsPerSampleGet() const {
  return static_cast<uint16_t>(FContainerSizeInBytes * 8);
}

// With 4-byte frames, 480 frames give 1920 bytes. For 0 frames the output is left untouched.
// Overflow is raised by CheckedMul instead of being returned as a result code, so callers of this
// method can still see an exception.
HRESULT TkyxMediaFormat_WaveData_Fixed::BufferSizeCalculate(uint32_t AFrameCount, uint32_t& ABufferSizeInBytes) const {
  if (AFrameCount == 0) return E_INVALIDARG;
  ABufferSizeInBytes = CheckedMul(AFrameCount, uint32_t(FFrameSizeInBytes));
  return S_OK;
}

// Inverse of BufferSizeCalculate: with 4-byte frames 1920 bytes give 480 frames, while 1922 bytes
// are refused and leave AFrameCount unchanged.
HRESULT TkyxMediaFormat_WaveData_Fixed::FrameCountCalculate(uint32_t ABufferSizeInBytes, uint32_t& AFrameCount) const {
  if (!IsWholeFrames(ABufferSizeInBytes, FFrameSizeInBytes)) return E_INVALIDARG;
  AFrameCount = ABufferSizeInBytes / FFrameSizeInBytes;
  return S_OK;
}

// Arguments are checked before the container size, so a bad channel in a 5-byte layout gives
// E_INVALIDARG and a good one E_NOTIMPL. In both cases the buffer is left as it was.
HRESULT TkyxMediaFormat_WaveData_Fixed::ChannelCopy(void* ABuffer, uint16_t ASourceChannel, uint16_t ADestChannel,
                                                    uint32_t ABufferSizeInBytes) const {
  if (ASourceChannel == ADestChannel || ASourceChannel >= FChannelCount || ADestChannel >= FChannelCount ||
      !IsWholeFrames(ABufferSizeInBytes, FFrameSizeInBytes))
    return E_INVALIDARG;
  if (!ContainerSizeSupported(FContainerSizeInBytes)) return E_NOTIMPL;
  auto* buffer = static_cast<unsigned char*>(ABuffer);
  const uint32_t frames = ABufferSizeInBytes / FFrameSizeInBytes;
  // Turns the run-time container size into the template argument N. The default branch may assume
  // 8 only because ContainerSizeSupported has already filtered out other sizes.
  switch (FContainerSizeInBytes) {
    case 1: ChannelCopyRun<1>(buffer, frames, FFrameSizeInBytes, ASourceChannel, ADestChannel); break;
    case 2: ChannelCopyRun<2>(buffer, frames, FFrameSizeInBytes, ASourceChannel, ADestChannel); break;
    case 3: ChannelCopyRun<3>(buffer, frames, FFrameSizeInBytes, ASourceChannel, ADestChannel); break;
    case 4: ChannelCopyRun<4>(buffer, frames, FFrameSizeInBytes, ASourceChannel, ADestChannel); break;
    default: ChannelCopyRun<8>(buffer, frames, FFrameSizeInBytes, ASourceChannel, ADestChannel); break;
  }
  return S_OK;
}

// The fill byte follows the container size: 0x80 for 1-byte samples and 0 for wider ones. The size
// need not be whole frames, and with 0 bytes ADest is not touched.
HRESULT TkyxMediaFormat_WaveData_Fixed::ZeroBuffer(void* ADest, uint32_t ABufferSizeInBytes) const {
  if (ABufferSizeInBytes != 0) std::memset(ADest, SilenceByte(FContainerSizeInBytes), ABufferSizeInBytes);
  return S_OK;
}

// Silences one channel and leaves its neighbours alone. Unlike ZeroBuffer it needs whole frames
// and a supported container size, because it steps from frame to frame.
HRESULT TkyxMediaFormat_WaveData_Fixed::ZeroChannel(void* ABuffer, uint16_t ADestChannel,
                                                    uint32_t ABufferSizeInBytes) const {
  if (ADestChannel >= FChannelCount || !IsWholeFrames(ABufferSizeInBytes, FFrameSizeInBytes)) return E_INVALIDARG;
  if (!ContainerSizeSupported(FContainerSizeInBytes)) return E_NOTIMPL;
  auto* buffer = static_cast<unsigned char*>(ABuffer);
  const uint32_t frames = ABufferSizeInBytes / FFrameSizeInBytes;
  switch (FContainerSizeInBytes) {
    case 1: ZeroChannelRun<1>(buffer, frames, FFrameSizeInBytes, ADestChannel); break;
    case 2: ZeroChannelRun<2>(buffer, frames, FFrameSizeInBytes, ADestChannel); break;
    case 3: ZeroChannelRun<3>(buffer, frames, FFrameSizeInBytes, ADestChannel); break;
    case 4: ZeroChannelRun<4>(buffer, frames, FFrameSizeInBytes, ADestChannel); break;
    default: ZeroChannelRun<8>(buffer, frames, FFrameSizeInBytes, ADestChannel); break;
  }
  return S_OK;
}

// The base test comes first because it also rejects a null reference, so the interface query below
// has an object to ask. A 24-in-32-bit format equals a 32-in-32-bit one here, since both use
// 4-byte containers.
bool TkyxMediaFormat_WaveData_Fixed::IsEqualTo_Internal(const IRef<IkyxMediaFormat>& AFormat) const {
  if (!TkyxMediaFormat_WaveData::IsEqualTo_Internal(AFormat)) return false;
  const IRef<IkyxMediaFormat_Fixed> fixed = AFormat.As<IkyxMediaFormat_Fixed>();
  return fixed && fixed->ContainerSizeInBytesGet() == FContainerSizeInBytes;
}

// --- TkyxMediaFormat_WaveData_PCM_Int ------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormat_WaveData_PCM_Int) {}

namespace {
// Called from the constructor's initialiser list, so these checks come before the base class
// computes a frame size. The channel count is passed in only to be checked; 24 bits give a
// container of 3 bytes.
uint16_t PCMContainerSizeOf(uint16_t AChannelCount, uint16_t ABitsPerSample, uint16_t AValidBitsPerSample) {
  KYX_ASSERT(ABitsPerSample != 0);
  KYX_ASSERT(AValidBitsPerSample != 0);
  KYX_ASSERT(ABitsPerSample % 8 == 0);
  KYX_ASSERT(AValidBitsPerSample <= ABitsPerSample);
  KYX_ASSERT(AChannelCount != 0);
  return static_cast<uint16_t>(ABitsPerSample / 8);
}
}  // namespace

TkyxMediaFormat_WaveData_PCM_Int::TkyxMediaFormat_WaveData_PCM_Int(uint16_t AChannelCount, uint16_t ABitsPerSample,
                                                                   uint16_t AValidBitsPerSample)
    : TkyxMediaFormat_WaveData_Fixed(AChannelCount,
                                     PCMContainerSizeOf(AChannelCount, ABitsPerSample, AValidBitsPerSample)),
      FValidBitsPerSample(AValidBitsPerSample) {}

// The inner object is complete before CoCreateFromImpl takes it over; if its constructor throws,
// there is nothing to wrap or free.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_PCM_Int::CoCreate(uint16_t AChannelCount, uint16_t ABitsPerSample,
                                                                 uint16_t AValidBitsPerSample, uint32_t AChannelMask) {
  return CoCreateFromImpl(Create<TkyxMediaFormat_WaveData_PCM_Int>(AChannelCount, ABitsPerSample, AValidBitsPerSample),
                          AChannelMask);
}

TGUID TkyxMediaFormat_WaveData_PCM_Int::SubFormatGet() const { return KSDATAFORMAT_SUBTYPE_PCM; }

// Keeps the sample layout and replaces channels and mask. The container goes back from bytes to
// bits, so 24 valid bits in 4 bytes are passed on as 32 and 24.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_PCM_Int::ToMultiChannelFormat(uint16_t AChannelCount,
                                                                             uint32_t AChannelMask) const {
  return CoCreate(AChannelCount, static_cast<uint16_t>(FContainerSizeInBytes * 8), FValidBitsPerSample, AChannelMask);
}

IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_PCM_Int::ToSingleChannelFormat() const {
  return ToMultiChannelFormat(1, 1);
}

uint16_t TkyxMediaFormat_WaveData_PCM_Int::ValidBitsPerSampleGet() const { return FValidBitsPerSample; }

// --- TkyxMediaFormat_WaveData_IEEEbinary ---------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormat_WaveData_IEEEbinary) {}

namespace {
// Runs before the base constructor, so a frame size is not computed from a container that is
// neither single nor double.
uint16_t FloatContainerSizeOf(uint16_t AContainerSizeInBytes) {
  KYX_ASSERT(AContainerSizeInBytes == 4 || AContainerSizeInBytes == 8);
  return AContainerSizeInBytes;
}
}  // namespace

TkyxMediaFormat_WaveData_IEEEbinary::TkyxMediaFormat_WaveData_IEEEbinary(uint16_t AChannelCount,
                                                                         uint16_t AContainerSizeInBytes)
    : TkyxMediaFormat_WaveData_Fixed(AChannelCount, FloatContainerSizeOf(AContainerSizeInBytes)) {}

IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(uint16_t AChannelCount,
                                                                    const TTypeInfo* APSampleType,
                                                                    uint32_t AChannelMask) {
  KYX_ASSERT(APSampleType != nullptr);
  // FloatType has a meaning only for float kinds, so Kind is tested before the switch below reads
  // it. CoCreateOfType has made this test already, but direct callers have not.
  if (APSampleType->Kind != tkFloat)
    throw EkyxCaseExpressionNotHandled(StaticClass(), "CoCreate", "Invalid sample type", TypeInfo<uint32_t>(),
                                       APSampleType->Kind);
  uint16_t size;
  switch (APSampleType->FloatType) {
    case ftSingle: size = 4; break;
    case ftDouble: size = 8; break;
    default:
      throw EkyxCaseExpressionNotHandled(StaticClass(), "CoCreate", "Invalid Sample type", TypeInfo<TFloatType>(),
                                         APSampleType->FloatType);
  }
  return CoCreateFromImpl(Create<TkyxMediaFormat_WaveData_IEEEbinary>(AChannelCount, size), AChannelMask);
}

TGUID TkyxMediaFormat_WaveData_IEEEbinary::SubFormatGet() const { return KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; }

// Builds the object from the stored container size, because the type information that CoCreate
// wants is not kept.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_IEEEbinary::ToMultiChannelFormat(uint16_t AChannelCount,
                                                                                uint32_t AChannelMask) const {
  return CoCreateFromImpl(Create<TkyxMediaFormat_WaveData_IEEEbinary>(AChannelCount, FContainerSizeInBytes),
                          AChannelMask);
}

IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_IEEEbinary::ToSingleChannelFormat() const {
  return ToMultiChannelFormat(1, 1);
}

// --- TkyxMediaFormat_WaveData_Fixed_ComObject ----------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormat_WaveData_Fixed_ComObject) {}

TkyxMediaFormat_WaveData_Fixed_ComObject::TkyxMediaFormat_WaveData_Fixed_ComObject(
    TkyxMediaFormat_WaveData_Fixed* AImpl, uint32_t AChannelConfig)
    : FChannelConfig(AChannelConfig), FImpl(AImpl) {
  KYX_ASSERT(AImpl != nullptr);
}

// Frees the inner object, so a reference obtained from Impl() must not outlive this wrapper.
TkyxMediaFormat_WaveData_Fixed_ComObject::~TkyxMediaFormat_WaveData_Fixed_ComObject() { delete FImpl; }

uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::ChannelCountGet() { return FImpl->ChannelCountGet(); }
TGUID TkyxMediaFormat_WaveData_Fixed_ComObject::SubFormatGet() { return FImpl->SubFormatGet(); }

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::BufferSizeCalculate(uint32_t AFrameCount,
                                                                      uint32_t& ABufferSizeInBytes) {
  return FImpl->BufferSizeCalculate(AFrameCount, ABufferSizeInBytes);
}

// OleCheck raises on a failed code, so the initial 0 is not returned as a size; a request for 0
// frames raises.
uint32_t TkyxMediaFormat_WaveData_Fixed_ComObject::BufferSizeOf(uint32_t AFrameCount) {
  uint32_t result = 0;
  OleCheck(BufferSizeCalculate(AFrameCount, result));
  return result;
}

uint32_t TkyxMediaFormat_WaveData_Fixed_ComObject::ChannelConfigGet() { return FChannelConfig; }

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::ChannelCopy(void* ABuffer, uint16_t ASourceChannel,
                                                              uint16_t ADestChannel, uint32_t ABufferSizeInBytes) {
  return FImpl->ChannelCopy(ABuffer, ASourceChannel, ADestChannel, ABufferSizeInBytes);
}

// The answer depends on the mask and the index alone; the channel count plays no part.
uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::ChannelIndexAbsoluteOf(uint16_t AChannelIndexLocal) {
  return ChannelMaskAbsoluteIndexOf(FChannelConfig, AChannelIndexLocal);
}

uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::ChannelIndexLocalOf(uint16_t AChannelIndexAbsolute) {
  return ChannelMaskLocalIndexOf(FChannelConfig, AChannelIndexAbsolute);
}

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::FrameCountCalculate(uint32_t ABufferSizeInBytes,
                                                                      uint32_t& AFrameCount) {
  return FImpl->FrameCountCalculate(ABufferSizeInBytes, AFrameCount);
}

// Decides by sample type, container size and valid bits; channel counts are left to the callers.
// ADestFormat must not be null, which both GetConverterTo overloads check first.
HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::ConverterClassGet(const IRef<IkyxMediaFormat>& ADestFormat,
                                                                    TkyxMediaFormatConverterSelection& ASelection) {
  // The choice needs container size and valid bits, which only IkyxMediaFormat_Fixed offers.
  const IRef<IkyxMediaFormat_Fixed> dest = ADestFormat.As<IkyxMediaFormat_Fixed>();
  if (!dest) return E_NOTIMPL;
  ASelection.ConverterClass = nullptr;

  const TGUID sourceSub = FImpl->SubFormatGet();
  const TGUID destSub = dest->SubFormatGet();
  const bool sourcePCM = sourceSub == KSDATAFORMAT_SUBTYPE_PCM;
  const bool sourceFloat = sourceSub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  const bool destPCM = destSub == KSDATAFORMAT_SUBTYPE_PCM;
  const bool destFloat = destSub == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  const uint16_t sourceSize = FImpl->ContainerSizeInBytesGet();
  const uint16_t destSize = dest->ContainerSizeInBytesGet();
  const uint16_t sourceValid = FImpl->ValidBitsPerSampleGet();
  const uint16_t destValid = dest->ValidBitsPerSampleGet();
  // One valid bit has no symmetric full scale; nothing converts it.
  if ((sourcePCM && sourceValid < 2) || (destPCM && destValid < 2)) return E_NOTIMPL;

  // The two flags record which side holds integers. They decide further down how each buffer
  // description is built.
  TkyxMediaFormatConverterClass cls = nullptr;
  bool sourceInt = false;
  bool destInt = false;
  // With equal sample types a plain copy is chosen only when container and valid bits both agree.
  // 24-in-32 to 24-in-32 is a copy, 24-in-32 to 32-in-32 goes to the integer converter although
  // the containers match, and single to double goes to the float converter.
  if (destSub == sourceSub) {
    if (destSize == sourceSize && destValid == sourceValid)
      cls = MediaFormatConverterClassCopy(sourceSize);
    else if (destFloat)
      cls = MediaFormatConverterClassFloatToFloat(sourceSize, destSize);
    else if (destPCM)
      cls = MediaFormatConverterClassIntToInt(sourceSize, destSize);
    sourceInt = destInt = destPCM;
  } else if (destPCM && sourceFloat) {
    cls = MediaFormatConverterClassFloatToInt(sourceSize, destSize);
    destInt = true;
  } else if (destFloat && sourcePCM) {
    cls = MediaFormatConverterClassIntToFloat(sourceSize, destSize);
    sourceInt = true;
  }
  // cls is still null when no branch matched the two sample types; a lookup that yields null ends
  // here too. Source and Target have not been written at this point.
  if (cls == nullptr) return E_NOTIMPL;

  using TConverter = TkyxMediaFormatConverter_OrdinalToOrdinal;
  ASelection.ConverterClass = cls;
  // Integer classes are looked up by container size alone, so the valid bits have to travel in the
  // description. A float side takes its type from the chosen class. Both descriptions cover whole
  // buffers; the one-channel GetConverterTo changes their index fields afterwards.
  ASelection.Source = sourceInt ? TConverter::BufferInfoOf_Int(sourceValid, 1, sourceSize, 0)
                                : TConverter::BufferInfoOf(cls->ContainerTypeInfo_Source(), 1, 0);
  ASelection.Target = destInt ? TConverter::BufferInfoOf_Int(destValid, 1, destSize, 0)
                              : TConverter::BufferInfoOf(cls->ContainerTypeInfo_Target(), 1, 0);
  return S_OK;
}

// Expects a selection filled in by a successful ConverterClassGet, since ConverterClass is used
// without a test.
HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::ConverterCreate(const IRef<IkyxMediaFormat>& ADestFormat,
                                                                  const TkyxMediaFormatConverterSelection& ASelection,
                                                                  IRef<IkyxMediaFormatConverter>& AConverter) {
  TkyxMediaFormatConverter_OrdinalToOrdinal* converter =
      ASelection.ConverterClass->Create(ASelection.Source, ASelection.Target);
  TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject* wrapper;
  // Until the wrapper exists the converter has no other owner, so a failure has to delete it here.
  // The wrapper receives a reference to this format, which therefore lives at least as long as the
  // converter.
  try {
    wrapper = Create<TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject>(converter, IRef<IkyxMediaFormat>(this),
                                                                          ADestFormat);
  } catch (...) {
    delete converter;
    throw;
  }
  AConverter = IRef<IkyxMediaFormatConverter>(wrapper);
  return S_OK;
}

// Both sides need the same channel count because the samples are converted in sequence: channel n
// arrives in channel n only if the frames have equally many samples.
HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat,
                                                                 IRef<IkyxMediaFormatConverter>& AConverter) {
  // Cleared first, so every failing return leaves the caller with an empty reference instead of an
  // earlier converter.
  AConverter.reset();
  if (!ADestFormat || ADestFormat->ChannelCountGet() != FImpl->ChannelCountGet()) return E_INVALIDARG;
  TkyxMediaFormatConverterSelection selection;
  const HRESULT hr = ConverterClassGet(ADestFormat, selection);
  if (FAILED(hr)) return hr;
  return ConverterCreate(ADestFormat, selection, AConverter);
}

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::GetConverterTo(const IRef<IkyxMediaFormat>& ADestFormat,
                                                                 std::span<const int32_t> ASourceChannelIndices,
                                                                 IRef<IkyxMediaFormatConverter>& AConverter) {
  AConverter.reset();
  if (!ADestFormat) return E_INVALIDARG;
  const size_t length = ASourceChannelIndices.size();
  const uint16_t sourceChannels = FImpl->ChannelCountGet();
  const uint16_t destChannels = ADestFormat->ChannelCountGet();
  // The span counts single indices, two to a pair, so {1, 0} has length 2 and is one pair. Neither
  // side may be given more pairs than it has channels: length 4 with a mono source is invalid.
  if (length == 0 || length % 2 != 0 || length / 2 > destChannels || length / 2 > sourceChannels) return E_INVALIDARG;
  const int32_t sourceChannel = ASourceChannelIndices[0];
  const int32_t destChannel = ASourceChannelIndices[1];
  // A negative index names no channel either.
  if (sourceChannel < 0 || sourceChannel >= sourceChannels) return E_INVALIDARG;
  if (destChannel < 0 || destChannel >= destChannels) return E_INVALIDARG;
  // Comes after the index checks, so several pairs give E_NOTIMPL only when the first one is
  // valid; a bad first pair gives E_INVALIDARG.
  if (length != 2) return E_NOTIMPL;
  TkyxMediaFormatConverterSelection selection;
  const HRESULT hr = ConverterClassGet(ADestFormat, selection);
  if (FAILED(hr)) return hr;
  // Indices count containers, not bytes, and the increment is the channel count of that side.
  // Source channel 1 of stereo visits containers 1, 3, 5, while target channel 0 of mono visits 0,
  // 1, 2. The range checks above keep the casts lossless.
  selection.Source.ContainerIndexFirst = static_cast<uint16_t>(sourceChannel);
  selection.Source.ContainerIndexIncrement = sourceChannels;
  selection.Target.ContainerIndexFirst = static_cast<uint16_t>(destChannel);
  selection.Target.ContainerIndexIncrement = destChannels;
  return ConverterCreate(ADestFormat, selection, AConverter);
}

IRef<IkyxMediaFormatConverter> TkyxMediaFormat_WaveData_Fixed_ComObject::GetConverterTo_(
    const IRef<IkyxMediaFormat>& ADestFormat, std::span<const int32_t> ASourceChannelIndices) {
  IRef<IkyxMediaFormatConverter> result;
  OleCheck(GetConverterTo(ADestFormat, ASourceChannelIndices, result));
  return result;
}

// The order matters: IsEqualTo_Internal returns false for a null reference, so the mask is read
// only from an existing format. Stereo with mask 0x3 differs from stereo with mask 0.
bool TkyxMediaFormat_WaveData_Fixed_ComObject::IsEqualTo(const IRef<IkyxMediaFormat>& AFormat) {
  return FImpl->IsEqualTo_Internal(AFormat) && AFormat->ChannelConfigGet() == FChannelConfig;
}

IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_Fixed_ComObject::ToMultiChannelFormat(uint16_t AChannelCount,
                                                                                     uint32_t AChannelMask) {
  return FImpl->ToMultiChannelFormat(AChannelCount, AChannelMask);
}

// A mono format returns itself and so keeps its own mask, whatever it is; only a format with more
// channels yields a new object with mask 1.
IRef<IkyxMediaFormat> TkyxMediaFormat_WaveData_Fixed_ComObject::ToSingleChannelFormat() {
  if (FImpl->ChannelCountGet() == 1) return IRef<IkyxMediaFormat>(this);
  return FImpl->ToSingleChannelFormat();
}

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroBuffer(void* ADest, uint32_t ABufferSizeInBytes) {
  return FImpl->ZeroBuffer(ADest, ABufferSizeInBytes);
}

// The size goes through BufferSizeOf, so 0 frames raise here, whereas ZeroBuffer_ accepts 0 bytes
// and does nothing.
void TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroBuffer2(void* ADest, uint32_t AFrameCount) {
  ZeroBuffer_(ADest, BufferSizeOf(AFrameCount));
}

void TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroBuffer_(void* ADest, uint32_t ABufferSizeInBytes) {
  OleCheck(ZeroBuffer(ADest, ABufferSizeInBytes));
}

HRESULT TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroChannel(void* ABuffer, uint16_t ADestChannel,
                                                              uint32_t ABufferSizeInBytes) {
  return FImpl->ZeroChannel(ABuffer, ADestChannel, ABufferSizeInBytes);
}

// Converts frames to bytes with this format's own frame size, so the buffer must hold AFrameCount
// frames of all channels, not just of the one being silenced.
void TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroChannel2(void* ABuffer, uint16_t ADestChannel,
                                                            uint32_t AFrameCount) {
  ZeroChannel_(ABuffer, ADestChannel, BufferSizeOf(AFrameCount));
}

void TkyxMediaFormat_WaveData_Fixed_ComObject::ZeroChannel_(void* ABuffer, uint16_t ADestChannel,
                                                            uint32_t ABufferSizeInBytes) {
  OleCheck(ZeroChannel(ABuffer, ADestChannel, ABufferSizeInBytes));
}

// Reports the container width, not the significant bits: for 24 valid bits in 4 bytes this is 32,
// while ValidBitsPerSampleGet answers 24.
uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::BitsPerSampleGet() {
  return static_cast<uint16_t>(FImpl->ContainerSizeInBytesGet() * 8);
}

uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::ContainerSizeInBytesGet() {
  return FImpl->ContainerSizeInBytesGet();
}

uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::ValidBitsPerSampleGet() { return FImpl->ValidBitsPerSampleGet(); }

uint16_t TkyxMediaFormat_WaveData_Fixed_ComObject::_TagGet() {
  return TkyxWaveDataFormat::SubFormatGUIDToFormatTag(FImpl->SubFormatGet());
}

// --- TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject ------------------------------------

KYX_IMPLEMENT_CLASS(TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject) {}

// If an assertion throws, the destructor does not run and AConverter still belongs to the caller,
// which is why ConverterCreate deletes it in its handler. The formats are checked through the
// fields because the parameters have been moved from.
TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject(
    TkyxMediaFormatConverter_OrdinalToOrdinal* AConverter, IRef<IkyxMediaFormat> AFrom, IRef<IkyxMediaFormat> ATo)
    : FFrom(std::move(AFrom)), FConverter(AConverter), FTo(std::move(ATo)) {
  KYX_ASSERT(AConverter != nullptr);
  KYX_ASSERT(FFrom);
  KYX_ASSERT(FTo);
}

TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::~TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject() {
  delete FConverter;
}

IRef<IkyxMediaFormat> TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::FromGet() { return FFrom; }
IRef<IkyxMediaFormat> TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::ToGet() { return FTo; }

// Going from float to 16-bit PCM this is 32767, the reverse of the direction given at the
// interface.
double TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::ScaleFactorGet() {
  return FConverter->TargetGet().MaxAbsValue / FConverter->SourceGet().MaxAbsValue;
}

HRESULT TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::Convert(const void* ASource,
                                                                     uint32_t ASourceBufferSizeInBytes, void* ADest,
                                                                     uint32_t AOutBufferSizeInBytes) {
  return FConverter->Convert(ASource, ASourceBufferSizeInBytes, ADest, AOutBufferSizeInBytes);
}

// Each format works out its own byte count, since the frame sizes may differ: 100 frames from
// 32-bit stereo to mono single float are 800 source bytes and 400 target bytes. Both buffers must
// hold whole frames of their format, even when only one channel is converted. A byte count beyond
// 32 bits raises instead of returning a code.
HRESULT TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::Convert2(const void* ASource, void* ADest,
                                                                      uint32_t AFrameCount) {
  uint32_t sourceBytes = 0;
  HRESULT hr = FFrom->BufferSizeCalculate(AFrameCount, sourceBytes);
  if (FAILED(hr)) return hr;
  uint32_t targetBytes = 0;
  hr = FTo->BufferSizeCalculate(AFrameCount, targetBytes);
  if (FAILED(hr)) return hr;
  return FConverter->Convert(ASource, sourceBytes, ADest, targetBytes);
}

void TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::Convert2_(const void* ASource, void* ADest,
                                                                    uint32_t AFrameCount) {
  OleCheck(Convert2(ASource, ADest, AFrameCount));
}

// Relies on the formats' own comparison, so channel masks have to agree as well, and a null
// argument gives false.
bool TkyxMediaFormatConverter_OrdinalToOrdinal_ComObject::IsEqualTo(const IRef<IkyxMediaFormat>& AFrom,
                                                                    const IRef<IkyxMediaFormat>& ATo) {
  return FFrom && FFrom->IsEqualTo(AFrom) && FTo && FTo->IsEqualTo(ATo);
}

}  // namespace kyx
