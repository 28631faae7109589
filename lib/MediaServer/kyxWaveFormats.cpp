/*
 * Converts between wave format records and a compact format object holding sample width, channels,
 * rate, valid bits and a data tag. The object takes its values from a record through Update, which
 * resolves an extensible record to the tag behind its subformat. LoadTo goes the other way, using
 * the helper, which edits the caller's record in place and derives block size, byte rate and
 * channel mask. Zero valid bits marks a plain format; any other value makes LoadTo write an
 * extensible one.
 */
#include "lib/MediaServer/kyxWaveFormats.h"

#include <cstring>

#include "lib/Common/kyxTypes.h"
#include "lib/RTL/ksGUIDs.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Sets one low bit per channel: 2 channels give 0x3, 6 give 0x3F. From 32 up the full mask is
// returned directly, because shifting a 32-bit value by 32 is undefined.
uint32_t ChannelMaskOfCount(uint32_t AChannels) {
  if (AChannels >= 32) return 0xFFFFFFFFu;
  return (uint32_t(1) << AChannels) - 1;
}

}  // namespace

// --- TWaveFormatExtensibleHelper --------------------------------------------------

void TWaveFormatExtensibleHelper::FormatSet(int32_t AChannels, int32_t ASampleRate, int32_t ABitsPerSample,
                                            bool AUpdateTag, uint16_t AFormatTag) {
  // For each of the three numbers, -1 means keep what the record already holds.
  if (AChannels != -1 && AChannels > 32) throw EkyxNotSupported(Format("Invalid channel count: %d", {AChannels}));
  // Worked on a copy so that a range or overflow error leaves the record as it was.
  WAVEFORMATEX f = FWfx.Format;
  if (AChannels != -1) f.nChannels = CheckedCast<uint16_t>(AChannels);
  if (ASampleRate != -1) f.nSamplesPerSec = CheckedCast<uint32_t>(ASampleRate);
  if (ABitsPerSample != -1) f.wBitsPerSample = CheckedCast<uint16_t>(ABitsPerSample);
  // The bits of a whole frame are multiplied out before the division by 8: 2 channels of 16 bits
  // are 32 bits, so 4 bytes, and at 48000 Hz 192000 bytes per second.
  f.nBlockAlign = CheckedCast<uint16_t>((uint32_t(f.nChannels) * f.wBitsPerSample) >> 3);
  f.nAvgBytesPerSec = CheckedMul(f.nSamplesPerSec, uint32_t(f.nBlockAlign));
  if (AUpdateTag) {
    f.wFormatTag = AFormatTag;
    // A plain tag has no extra bytes after the base record. FormatExtensibleSet therefore has to
    // set the size again after calling this method.
    f.cbSize = 0;
  }
  FWfx.Format = f;
}

void TWaveFormatExtensibleHelper::FormatExtensibleSet(int32_t AChannels, int32_t ASampleRate, int32_t ABitsPerSample,
                                                      int32_t AValidBitsPerSample, bool AUpdateTag,
                                                      uint16_t AFormatTag) {
  // FormatSet stores its result before the steps below run, so its own protection is not enough: a
  // failure in the valid bits or the subformat lookup must also undo what it wrote.
  const TWaveFormatExtensible saved = FWfx;
  try {
    FormatSet(AChannels, ASampleRate, ABitsPerSample, AUpdateTag, AFormatTag);
    uint16_t valid = FWfx.Samples.wValidBitsPerSample;
    // An explicit value wins. Otherwise the old one survives only if the sample width was not
    // passed and the value is nonzero and still fits: 20 valid bits in 24 stay 20 on a mere rate
    // change, but passing a width of 16 makes them 16.
    if (AValidBitsPerSample != -1)
      valid = CheckedCast<uint16_t>(AValidBitsPerSample);
    else if (ABitsPerSample != -1 || valid > FWfx.Format.wBitsPerSample || valid == 0)
      valid = FWfx.Format.wBitsPerSample;
    FWfx.Samples.wValidBitsPerSample = valid;
    // The mask is rebuilt from the channel count on each call, so a custom speaker layout in the
    // record is lost.
    FWfx.dwChannelMask = ChannelMaskOfCount(FWfx.Format.nChannels);
    if (AUpdateTag) {
      FWfx.Format.wFormatTag = valid != 0 ? WAVE_FORMAT_EXTENSIBLE : AFormatTag;
      if (FWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
        // The extensible tag names no data type and the lookup would throw on it, so it is taken
        // as PCM.
        FWfx.SubFormat = TkyxWaveDataFormat::FormatTagToSubFormatGUID(
            AFormatTag == WAVE_FORMAT_EXTENSIBLE ? WAVE_FORMAT_PCM : AFormatTag);
        FWfx.Format.cbSize = WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
      }
    } else {
      // Without a tag update the record must already be extensible, since a plain one has no place
      // for valid bits.
      KYX_ASSERT(valid == 0 || FWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE);
    }
  } catch (...) {
    FWfx = saved;
    throw;
  }
}

// Rounds each sample down to whole bytes before multiplying, unlike FormatSet: 12 bits in 2
// channels give 2 here and 3 there. The result is true whenever no exception is thrown.
bool TWaveFormatExtensibleHelper::BlockAlignUpdate() {
  WAVEFORMATEX f = FWfx.Format;
  f.nBlockAlign = CheckedCast<uint16_t>(uint32_t(f.wBitsPerSample / 8) * f.nChannels);
  f.nAvgBytesPerSec = CheckedMul(f.nSamplesPerSec, uint32_t(f.nBlockAlign));
  FWfx.Format = f;
  return true;
}

// An extensible record supplies its stored mask; for others it is derived from the channel count.
uint32_t TWaveFormatExtensibleHelper::ChannelMaskGet() const {
  if (FWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE) {
    KYX_ASSERT(!(FWfx.dwChannelMask == 0 && FWfx.Format.cbSize == WAVEFORMATEXTENSIBLE_EXTRA_SIZE));
    return FWfx.dwChannelMask;
  }
  return ChannelMaskOfCount(FWfx.Format.nChannels);
}

bool TWaveFormatExtensibleHelper::IsExtensible() const {
  return FWfx.Format.wFormatTag == WAVE_FORMAT_EXTENSIBLE && FWfx.Format.cbSize == WAVEFORMATEXTENSIBLE_EXTRA_SIZE;
}

bool TWaveFormatExtensibleHelper::IsEqualTo(const TWaveFormatExtensible& AOther) const {
  if (std::memcmp(&FWfx.Format, &AOther.Format, sizeof(WAVEFORMATEX)) != 0) return false;
  // The base parts are equal here, so both records share this tag. For plain records the remaining
  // fields are ignored, as FormatSet leaves old values in them.
  if (FWfx.Format.wFormatTag != WAVE_FORMAT_EXTENSIBLE) return true;
  return FWfx.Samples.wValidBitsPerSample == AOther.Samples.wValidBitsPerSample &&
         FWfx.dwChannelMask == AOther.dwChannelMask && FWfx.SubFormat == AOther.SubFormat;
}

// --- TkyxWaveDataFormat --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxWaveDataFormat) {}

TkyxWaveDataFormat::TkyxWaveDataFormat(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate,
                                       uint16_t AValidBitsPerSample) {
  Update(ABitsPerSample, AChannels, ASampleRate, AValidBitsPerSample, WAVE_FORMAT_PCM);
}

TkyxWaveDataFormat::TkyxWaveDataFormat(const TkyxWaveDataFormat* ASource) {
  KYX_ASSERT(ASource != nullptr);
  Update(ASource->FBitsPerSample, ASource->FChannels, ASource->FSampleRate, ASource->FValidBitsPerSample,
         ASource->FTag);
  KYX_ASSERT(FTag == ASource->FTag);
}

TkyxWaveDataFormat::TkyxWaveDataFormat(const TWaveFormatExtensible& Awfx) { Update(Awfx); }

// The constructors and the record overload all end here, so these preconditions hold for each of
// them. Valid bits may be 0 but never exceed the sample width.
void TkyxWaveDataFormat::Update(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate,
                                uint16_t AValidBitsPerSample, uint16_t AFormatTag) {
  KYX_ASSERT(AChannels != 0);
  KYX_ASSERT(AValidBitsPerSample <= ABitsPerSample);
  KYX_ASSERT(ASampleRate != 0);
  FBitsPerSample = ABitsPerSample;
  FChannels = AChannels;
  FSampleRate = ASampleRate;
  FValidBitsPerSample = AValidBitsPerSample;
  FTag = AFormatTag;
}

void TkyxWaveDataFormat::Update(const TWaveFormatExtensible& Awfx) {
  const WAVEFORMATEX& f = Awfx.Format;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM:
    case WAVE_FORMAT_IEEE_FLOAT:
    case WAVE_FORMAT_DOLBY_AC3_SPDIF:
      Update(f.wBitsPerSample, f.nChannels, f.nSamplesPerSec, 0, f.wFormatTag);
      break;
    case WAVE_FORMAT_EXTENSIBLE:
      // The subformat is resolved before any field is assigned, so an unsupported one throws and
      // leaves the object unchanged.
      Update(f.wBitsPerSample, f.nChannels, f.nSamplesPerSec, Awfx.Samples.wValidBitsPerSample,
             SubFormatGUIDToFormatTag(Awfx.SubFormat));
      break;
    default:
      throw EkyxCaseExpressionNotHandled(this, "Update", "Unknown format tag", int32_t(f.wFormatTag));
  }
}

void TkyxWaveDataFormat::LoadTo(TWaveFormatExtensible& Awfx) const {
  // The helper takes a signed rate in which -1 means keep, so 0xFFFFFFFF must not slip through as
  // a plain cast would let it.
  const int32_t rate = CheckedCast<int32_t>(FSampleRate);
  TWaveFormatExtensibleHelper h(Awfx);
  if (FValidBitsPerSample != 0)
    h.FormatExtensibleSet(FChannels, rate, FBitsPerSample, FValidBitsPerSample, true, FTag);
  else
    h.FormatSet(FChannels, rate, FBitsPerSample, true, FTag);
}

bool TkyxWaveDataFormat::IsEqualTo(const TkyxWaveDataFormat* ASource) const {
  return ASource != nullptr && FChannels == ASource->FChannels && FBitsPerSample == ASource->FBitsPerSample &&
         FSampleRate == ASource->FSampleRate && FValidBitsPerSample == ASource->FValidBitsPerSample &&
         FTag == ASource->FTag;
}

// The tag is not part of the text, so PCM and float formats with equal numbers read the same.
std::string TkyxWaveDataFormat::AsString() const {
  return ToString(FBitsPerSample, FChannels, FSampleRate, FValidBitsPerSample);
}

std::string TkyxWaveDataFormat::FormatTagToString(uint16_t ATag) {
  switch (ATag) {
    case 0: return "(n/a)";
    case WAVE_FORMAT_PCM: return "PCM";
    case WAVE_FORMAT_IEEE_FLOAT: return "IEEE (float)";
    case WAVE_FORMAT_DOLBY_AC3_SPDIF: return "Dolby AC-3 audio over S/PDIF";
    case WAVE_FORMAT_EXTENSIBLE: return "(extensible)";
    default: throw EkyxCaseExpressionNotHandled(StaticClass(), "FormatTagToString", "Invalid Format Tag", int32_t(ATag));
  }
}

TGUID TkyxWaveDataFormat::FormatTagToSubFormatGUID(uint16_t AFormatTag) {
  switch (AFormatTag) {
    case WAVE_FORMAT_PCM: return KSDATAFORMAT_SUBTYPE_PCM;
    case WAVE_FORMAT_IEEE_FLOAT: return KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    case WAVE_FORMAT_DOLBY_AC3_SPDIF: return KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF;
    default:
      throw EkyxCaseExpressionNotHandled(StaticClass(), "FormatTagToSubFormatGUID", "Unknown format tag",
                                         int32_t(AFormatTag));
  }
}

// Inverse of FormatTagToSubFormatGUID; a new format needs an entry in both, and in the switches of
// Update and FormatTagToString.
uint16_t TkyxWaveDataFormat::SubFormatGUIDToFormatTag(const TGUID& ASubFormatGUID) {
  if (ASubFormatGUID == KSDATAFORMAT_SUBTYPE_PCM) return WAVE_FORMAT_PCM;
  if (ASubFormatGUID == KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) return WAVE_FORMAT_IEEE_FLOAT;
  if (ASubFormatGUID == KSDATAFORMAT_SUBTYPE_DOLBY_AC3_SPDIF) return WAVE_FORMAT_DOLBY_AC3_SPDIF;
  throw EkyxCaseExpressionNotHandled(StaticClass(), "SubFormatGUIDToFormatTag", "Subformat not yet supported",
                                     GUIDNameGet(ASubFormatGUID, "df sub", false, "?"));
}

// Brackets mark the container width once valid bits are known: 2 channels of 16 bits give "2 x 16"
// with 0 valid bits and "2 x [16]" with 16, while 20 valid bits in 24 give "2 x 20 [24]".
std::string TkyxWaveDataFormat::ToString(uint16_t ABitsPerSample, uint16_t AChannels, uint16_t AValidBitsPerSample) {
  if (ABitsPerSample == 0 && AChannels == 0 && AValidBitsPerSample == 0) return "n/a";
  if (AValidBitsPerSample == 0) return Format("%d x %d", {AChannels, ABitsPerSample});
  if (AValidBitsPerSample == ABitsPerSample) return Format("%d x [%d]", {AChannels, ABitsPerSample});
  return Format("%d x %d [%d]", {AChannels, AValidBitsPerSample, ABitsPerSample});
}

std::string TkyxWaveDataFormat::ToString(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate,
                                         uint16_t AValidBitsPerSample) {
  // Only when the rate is zero too is the text a bare "n/a"; a rate alone gives "n/a @ 48000 Hz".
  if (ABitsPerSample == 0 && AChannels == 0 && ASampleRate == 0 && AValidBitsPerSample == 0) return "n/a";
  return Format("%s @ %d Hz", {ToString(ABitsPerSample, AChannels, AValidBitsPerSample), ASampleRate});
}

}  // namespace kyx
