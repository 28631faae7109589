#pragma once
// What the system does with the wave-format records that devices, drivers and
// WAV files describe audio with (platform/rtl/MMReg.h): helpers that fill,
// compare and query a record, and TkyxWaveDataFormat, a small persistent
// object that keeps one wave format (tag, rate, channels, bits) with its text
// forms. The channel masks the records carry follow kyxChannelMasks.h.
//
//   TWaveFormatExtensible wfx{};
//   TWaveFormatExtensibleHelper(wfx).FormatExtensibleSet(6, 48000, 32, 24, true, WAVE_FORMAT_PCM);
//   // tag $FFFE, cbSize 22, valid bits 24, mask $3F, sub-format PCM
//   TkyxWaveDataFormat fmt(wfx);
//   fmt.AsString();   // "6 x 24 [32] @ 48000 Hz"
//
// An argument of -1 to the helper's setters keeps the stored value. Block
// aligns above 65535 are range errors and byte rates above 32 bits overflow
// errors.

#include <cstdint>
#include <string>

#include "lib/Common/kyxNotifyableObjects.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/MMReg.h"

namespace kyx {

class IkyxMediaFormat;

// Operates on the record it is made for; the record must outlive it.
class TWaveFormatExtensibleHelper {
public:
  explicit TWaveFormatExtensibleHelper(TWaveFormatExtensible& AWfx) noexcept : FWfx(AWfx) {}

  // More than 32 channels raise EkyxNotSupported "Invalid channel count: %d".
  // Sets nBlockAlign to the frame's total bits rounded down to bytes and
  // nAvgBytesPerSec from it; with AUpdateTag the tag becomes AFormatTag and
  // cbSize 0.
  void FormatSet(int32_t AChannels, int32_t ASampleRate, int32_t ABitsPerSample, bool AUpdateTag,
                 uint16_t AFormatTag);
  // FormatSet, then the valid bits (AValidBitsPerSample, else the bits when
  // they were given, exceed the stored valid bits or those are 0) and a mask
  // with one flag per channel from position 0 up. With AUpdateTag, non-zero
  // valid bits make an extensible record whose sub-format follows AFormatTag
  // (PCM when AFormatTag is itself $FFFE).
  void FormatExtensibleSet(int32_t AChannels, int32_t ASampleRate, int32_t ABitsPerSample,
                           int32_t AValidBitsPerSample, bool AUpdateTag, uint16_t AFormatTag);
  // nBlockAlign from each sample rounded down to bytes; always true.
  bool BlockAlignUpdate();
  // The stored mask of an extensible record; for other records one flag per
  // channel from position 0 up ($FFFFFFFF from 32 channels on, 0 without
  // channels).
  uint32_t ChannelMaskGet() const;
  bool IsExtensible() const;
  // The WAVEFORMATEX part byte for byte, and for extensible records also the
  // valid bits, the mask and the sub-format.
  bool IsEqualTo(const TWaveFormatExtensible& AOther) const;

private:
  TWaveFormatExtensible& FWfx;
};

// One wave format as the kernel-streaming pins negotiate it. An extensible
// record is stored under the tag of its sub-format. Invariants: channels and
// rate are not 0, the valid bits (0 when the format names none) do not exceed
// the bits.
class TkyxWaveDataFormat : public TkyxPersistent {
  KYX_DECLARE_CLASS(TkyxWaveDataFormat, TkyxPersistent)
public:
  // Tag PCM.
  TkyxWaveDataFormat(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate, uint16_t AValidBitsPerSample);
  // ASource must be given (assertion).
  explicit TkyxWaveDataFormat(const TkyxWaveDataFormat* ASource);
  explicit TkyxWaveDataFormat(const TWaveFormatExtensible& Awfx);

  uint16_t BitsPerSample() const { return FBitsPerSample; }
  uint16_t Channels() const { return FChannels; }
  uint32_t SampleRate() const { return FSampleRate; }
  uint16_t ValidBitsPerSample() const { return FValidBitsPerSample; }
  uint16_t _Tag() const { return FTag; }
  // "<channels> x <bits> ... @ <rate> Hz", see ToString.
  std::string AsString() const;

  // Sends no property-change notification.
  void Update(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate, uint16_t AValidBitsPerSample,
              uint16_t AFormatTag);
  // Tags 1, 3 and $92 keep no valid bits; $FFFE keeps them and the tag of the
  // sub-format. Other tags raise EkyxCaseExpressionNotHandled.
  void Update(const TWaveFormatExtensible& Awfx);
  // Fills Awfx: an extensible record when valid bits are set, else a plain
  // one with cbSize 0.
  void LoadTo(TWaveFormatExtensible& Awfx) const;
  // ASource may be nullptr (false).
  bool IsEqualTo(const TkyxWaveDataFormat* ASource) const;

  // 0 "(n/a)", 1 "PCM", 3 "IEEE (float)", $92 "Dolby AC-3 audio over
  // S/PDIF", $FFFE "(extensible)"; other tags raise
  // EkyxCaseExpressionNotHandled.
  static std::string FormatTagToString(uint16_t ATag);
  static TGUID FormatTagToSubFormatGUID(uint16_t AFormatTag);
  static uint16_t SubFormatGUIDToFormatTag(const TGUID& ASubFormatGUID);
  // "n/a", "2 x 16", "2 x [24]" or "2 x 24 [32]" (channels, valid bits, bits).
  static std::string ToString(uint16_t ABitsPerSample, uint16_t AChannels, uint16_t AValidBitsPerSample);
  // The short form followed by " @ <rate> Hz"; "n/a" when all are 0.
  static std::string ToString(uint16_t ABitsPerSample, uint16_t AChannels, uint32_t ASampleRate,
                              uint16_t AValidBitsPerSample);

private:
  uint16_t FBitsPerSample = 0;
  uint16_t FChannels = 0;
  uint32_t FSampleRate = 0;
  uint16_t FTag = 0;
  uint16_t FValidBitsPerSample = 0;
};

// The media-format object of a wave-format record (read as the full 40-byte
// layout; a plain WAVEFORMATEX is copied into a zero-filled record first):
// PCM and IEEE float, plain or extensible with those sub-formats. Other tags
// and sub-formats raise EkyxNotSupported.
IRef<IkyxMediaFormat> MediaFormatCreateFromWaveFormat(const TWaveFormatExtensible& AWfx);

}  // namespace kyx
