// The conversion of wave-format records into media-format objects, kept apart
// from the record helpers so that those link without the format objects.
#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

constexpr std::string_view CUnknownGUIDFmt = "[!unknown GUID: %s]";

// Drivers and files may report any numbers; what the format objects cannot
// describe is refused as unsupported rather than failing their assertions.
void ChannelsCheck(const WAVEFORMATEX& AFormat, uint16_t AContainerSizeInBytes) {
  // The product is the frame size in bytes, which must fit the 16 bits of nBlockAlign: 8191
  // channels of 8 bytes give 65528 and pass, 8192 give 65536 and are refused.
  if (AFormat.nChannels == 0 || uint32_t(AFormat.nChannels) * AContainerSizeInBytes > 0xFFFF)
    throw EkyxNotSupported(Format("Couldn't initialize format: %d channels of %d-bit samples are not supported",
                                  {AFormat.nChannels, AFormat.wBitsPerSample}));
}

// AValidBits arrives resolved by the caller. The record's own valid bits are not read here, and a
// 0 is refused instead of being replaced by the container width.
IRef<IkyxMediaFormat> PCMFormatCreate(const TWaveFormatExtensible& AWfx, uint16_t AValidBits, uint32_t AChannelMask) {
  const uint16_t bits = AWfx.Format.wBitsPerSample;
  // Containers of 1 to 8 whole bytes: the converters handle no wider sample.
  if (bits == 0 || bits % 8 != 0 || bits > 64 || AValidBits == 0 || AValidBits > bits)
    throw EkyxNotSupported(
        Format("Couldn't initialize PCM format: %d[%d]-bit samples are not supported", {bits, AValidBits}));
  // Must follow the width check, which makes the division exact and its result 1 to 8; a 4-bit
  // sample would otherwise count as 0 bytes and pass with any non-zero channel count.
  ChannelsCheck(AWfx.Format, uint16_t(bits / 8));
  return TkyxMediaFormat_WaveData_PCM_Int::CoCreate(AWfx.Format.nChannels, bits, AValidBits, AChannelMask);
}

IRef<IkyxMediaFormat> IEEEFormatCreate(const TWaveFormatExtensible& AWfx, uint32_t AChannelMask) {
  const uint16_t bits = AWfx.Format.wBitsPerSample;
  if (bits == 32 || bits == 64) ChannelsCheck(AWfx.Format, uint16_t(bits / 8));
  const uint16_t valid = AWfx.Samples.wValidBitsPerSample;
  // The valid bits choose between float and double when given. A plain record copied into a
  // zero-filled one has 0 here, so its container width decides: 64 bits with 0 valid bits become
  // double.
  const uint16_t width = valid != 0 ? valid : bits;
  if (width == 32) return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(AWfx.Format.nChannels, TypeInfo<float>(), AChannelMask);
  if (width == 64) return TkyxMediaFormat_WaveData_IEEEbinary::CoCreate(AWfx.Format.nChannels, TypeInfo<double>(), AChannelMask);
  // Reports the stored valid bits, not the width derived from them, so a 16-bit record without
  // valid bits reads "16[0]-bit".
  throw EkyxNotSupported(Format("Couldn't initialize IEEE format: %d[%d]-bit samples are not supported", {bits, valid}));
}

}  // namespace

// Dispatches on the tag first and looks at the sub-format only for extensible records. Each path
// returns what a CoCreate call gives or raises EkyxNotSupported.
IRef<IkyxMediaFormat> MediaFormatCreateFromWaveFormat(const TWaveFormatExtensible& AWfx) {
  const WAVEFORMATEX& f = AWfx.Format;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
      // A plain record names no valid bits or speaker mask, so the container width serves as the
      // valid bits and the mask is 0.
      return PCMFormatCreate(AWfx, f.wBitsPerSample, 0);
    case WAVE_FORMAT_IEEE_FLOAT:
      return IEEEFormatCreate(AWfx, 0);
    case WAVE_FORMAT_DOLBY_AC3_SPDIF:
      throw EkyxNotSupported(Format("Couldn't initialize format: \"%s\" is not yet supported",
                                    {GUIDNameGet(KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF, "df sub", false, CUnknownGUIDFmt)}));
    case WAVE_FORMAT_EXTENSIBLE:
      if (AWfx.SubFormat == KSDATAFORMAT_SUBTYPE_PCM) {
        // Zero valid bits mean the whole container here: 32 bits with 24 valid stay 24, 16 bits
        // with 0 become 16. Without this step PCMFormatCreate would refuse the record.
        const uint16_t valid = AWfx.Samples.wValidBitsPerSample != 0 ? AWfx.Samples.wValidBitsPerSample : f.wBitsPerSample;
        return PCMFormatCreate(AWfx, valid, AWfx.dwChannelMask);
      }
      if (AWfx.SubFormat == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) return IEEEFormatCreate(AWfx, AWfx.dwChannelMask);
      // An extensible record with the AC-3 sub-format also ends here, not in the case for the
      // plain tag.
      throw EkyxNotSupported(Format("Couldn't initialize format: sub-type %s is not supported",
                                    {GUIDNameGet(AWfx.SubFormat, "df sub", false, CUnknownGUIDFmt)}));
    default:
      // The tag is shown in hexadecimal and decimal, so tag 85 reads "$0055(85)".
      throw EkyxNotSupported(Format("Couldn't initialize format: format tag $%s(%d) is invalid",
                                    {IntToHex(f.wFormatTag, 4), f.wFormatTag}));
  }
}

}  // namespace kyx
