/*
 * Checks two layers over wave format records: TWaveFormatExtensibleHelper, which writes through to
 * a record owned by the caller, and TkyxWaveDataFormat, a value object that is filled from such a
 * record and can load itself back into one. The tests therefore call the helper and then read the
 * record's own fields. Several calls within a test build on the values left by the call before, so
 * their order matters. Failure cases check the exception type or its exact text, and in several
 * places also that the target kept its old state.
 */
#include "lib/MediaServer/kyxWaveFormats.h"

#include <gtest/gtest.h>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

// E has to be named by the caller, while F is deduced. An exception of another type passes through
// and fails the test, and a normal return yields a marker text that matches no expected message.
template <class E, class F>
std::string WaveMessageOf(F AFunc) {
  try {
    AFunc();
  } catch (const E& e) {
    return e.Message();
  }
  return "<no exception>";
}

TEST(WaveFormatExtensibleHelper, FormatSetFillsPlainRecord) {
  TWaveFormatExtensible wfx{};
  TWaveFormatExtensibleHelper h(wfx);
  // The block is 2 channels * 24 bits / 8 = 6 bytes, and the byte rate is 48000 * 6 = 288000.
  h.FormatSet(2, 48000, 24, true, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.Format.nBlockAlign, 6);
  EXPECT_EQ(wfx.Format.nAvgBytesPerSec, 48000u * 6);
  EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.Format.cbSize, 0);

  // -1 keeps the stored values.
  h.FormatSet(-1, 44100, -1, false, 0);
  // The flag before the tag is false here, so the 0 passed as tag is ignored and PCM stays.
  EXPECT_EQ(wfx.Format.nChannels, 2);
  EXPECT_EQ(wfx.Format.wBitsPerSample, 24);
  EXPECT_EQ(wfx.Format.nAvgBytesPerSec, 44100u * 6);
  EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_PCM);

  // The frame's total bits are rounded down to bytes, not each sample.
  h.FormatSet(3, 8000, 12, true, WAVE_FORMAT_PCM);
  // 3 * 12 = 36 bits, which gives 4 whole bytes per frame. BlockAlignUpdate replaces this with 3,
  // the result of 1 whole byte per 12-bit sample times 3 channels, and the byte rate follows as
  // 8000 * 3 = 24000.
  EXPECT_EQ(wfx.Format.nBlockAlign, 4);
  EXPECT_TRUE(h.BlockAlignUpdate());
  EXPECT_EQ(wfx.Format.nBlockAlign, 3);
  EXPECT_EQ(wfx.Format.nAvgBytesPerSec, 24000u);
}

TEST(WaveFormatExtensibleHelper, FormatSetRejectsWhatTheRecordCannotHold) {
  TWaveFormatExtensible wfx{};
  TWaveFormatExtensibleHelper h(wfx);
  h.FormatSet(2, 48000, 16, true, WAVE_FORMAT_PCM);
  // Each failing call must raise before it writes a field, which the final comparison with this
  // copy verifies. In numbers, 32 * 65535 / 8 is 262140 bytes per block, and 256 bytes *
  // 2000000000 is far above the 32-bit limit.
  const TWaveFormatExtensible before = wfx;
  EXPECT_EQ(WaveMessageOf<EkyxNotSupported>([&] { h.FormatSet(33, 48000, 16, true, 1); }), "Invalid channel count: 33");
  // 32 channels of 65535 bits do not fit a 16-bit block align.
  EXPECT_THROW(h.FormatSet(32, 48000, 65535, true, 1), ERangeError);
  // The byte rate overflows 32 bits.
  EXPECT_THROW(h.FormatSet(32, 2000000000, 64, true, 1), EIntOverflow);
  // Only -1 means "keep"; another negative count is a range error.
  EXPECT_THROW(h.FormatSet(-5, 48000, 16, true, 1), ERangeError);
  EXPECT_TRUE(h.IsEqualTo(before));
}

TEST(WaveFormatExtensibleHelper, FormatExtensibleSet) {
  TWaveFormatExtensible wfx{};
  TWaveFormatExtensibleHelper h(wfx);
  h.FormatExtensibleSet(6, 48000, 32, 24, true, WAVE_FORMAT_PCM);
  EXPECT_EQ(wfx.Format.wFormatTag, WAVE_FORMAT_EXTENSIBLE);
  // 22 is the size of what follows the basic record: 2 bytes of samples, 4 of channel mask and 16
  // of sub-format.
  EXPECT_EQ(wfx.Format.cbSize, 22);
  EXPECT_EQ(wfx.Samples.wValidBitsPerSample, 24);
  // Six channels set the six lowest mask bits.
  EXPECT_EQ(wfx.dwChannelMask, 0x3Fu);
  EXPECT_EQ(wfx.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_TRUE(h.IsExtensible());
  EXPECT_EQ(h.ChannelMaskGet(), 0x3Fu);

  // Given bits with valid bits -1 make the valid bits follow.
  h.FormatExtensibleSet(-1, -1, 32, -1, true, WAVE_FORMAT_IEEE_FLOAT);
  // Channels and rate are passed as -1 and keep 6 and 48000.
  EXPECT_EQ(wfx.Samples.wValidBitsPerSample, 32);
  EXPECT_EQ(wfx.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);

  // A tag of $FFFE itself means PCM.
  h.FormatExtensibleSet(32, 48000, 16, -1, true, WAVE_FORMAT_EXTENSIBLE);
  EXPECT_EQ(wfx.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  // 32 channels need all mask bits. This is an edge case because shifting a 32-bit 1 left by 32 is
  // undefined in C++.
  EXPECT_EQ(wfx.dwChannelMask, 0xFFFFFFFFu);

  // Without a tag update, valid bits need an extensible record.
  TWaveFormatExtensible plain{};
  plain.Format.wFormatTag = WAVE_FORMAT_PCM;
  // With the flag false the tag remains plain PCM, so there is no place for valid bits.
  EXPECT_THROW(TWaveFormatExtensibleHelper(plain).FormatExtensibleSet(2, 48000, 16, 16, false, 1), EAssertionFailed);
  // An unknown tag for the sub-format raises and leaves the record as it was.
  const TWaveFormatExtensible before = wfx;
  EXPECT_THROW(h.FormatExtensibleSet(2, 48000, 16, 16, true, 7), EkyxCaseExpressionNotHandled);
  // Comparing raw bytes covers the whole record, including fields that IsEqualTo skips for plain
  // records.
  EXPECT_EQ(std::memcmp(&before, &wfx, sizeof(wfx)), 0);
}

TEST(WaveFormatExtensibleHelper, ChannelMaskOfPlainRecords) {
  TWaveFormatExtensible wfx{};
  TWaveFormatExtensibleHelper h(wfx);
  // The tag is still 0, so the mask is derived from the channel count: n channels give the n
  // lowest bits, 2 giving 3. The stored dwChannelMask stays 0 throughout.
  for (auto [channels, mask] : {std::pair{0, 0u}, {1, 1u}, {2, 3u}, {31, 0x7FFFFFFFu}, {32, 0xFFFFFFFFu}}) {
    wfx.Format.nChannels = uint16_t(channels);
    EXPECT_EQ(h.ChannelMaskGet(), mask) << channels;
  }
  wfx.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wfx.Format.cbSize = 22;
  wfx.dwChannelMask = 0;
  // For an extensible record the stored mask counts, and 0 is refused instead of being derived
  // from the channel count.
  EXPECT_THROW(h.ChannelMaskGet(), EAssertionFailed);
  EXPECT_TRUE(h.IsExtensible());
  // The tag alone is not enough; cbSize must also announce the extension.
  wfx.Format.cbSize = 0;
  EXPECT_FALSE(h.IsExtensible());
}

TEST(WaveFormatExtensibleHelper, IsEqualToComparesExtensiblePartOnlyForExtensibleRecords) {
  TWaveFormatExtensible a{}, b{};
  TWaveFormatExtensibleHelper(a).FormatSet(2, 48000, 16, true, 1);
  TWaveFormatExtensibleHelper(b).FormatSet(2, 48000, 16, true, 1);
  b.dwChannelMask = 0x3;  // not part of a plain record
  EXPECT_TRUE(TWaveFormatExtensibleHelper(a).IsEqualTo(b));
  TWaveFormatExtensibleHelper(a).FormatExtensibleSet(2, 48000, 32, 24, true, 1);
  TWaveFormatExtensibleHelper(b).FormatExtensibleSet(2, 48000, 32, 24, true, 1);
  EXPECT_TRUE(TWaveFormatExtensibleHelper(a).IsEqualTo(b));
  // 0x30 also has two bits set, so the masks themselves are compared, not the number of speakers.
  b.dwChannelMask = 0x30;
  EXPECT_FALSE(TWaveFormatExtensibleHelper(a).IsEqualTo(b));
  // Restoring the mask leaves the sub-format as the only difference.
  b.dwChannelMask = a.dwChannelMask;
  b.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  EXPECT_FALSE(TWaveFormatExtensibleHelper(a).IsEqualTo(b));
}

TEST(WaveDataFormat, TextForms) {
  // The arguments are container bits, channels and valid bits. The text shows valid bits first and
  // the container in brackets; valid bits of 0 drop the brackets, and valid bits equal to the
  // container leave only the bracketed number.
  EXPECT_EQ(TkyxWaveDataFormat::ToString(32, 2, 24), "2 x 24 [32]");
  EXPECT_EQ(TkyxWaveDataFormat::ToString(16, 2, 0), "2 x 16");
  EXPECT_EQ(TkyxWaveDataFormat::ToString(24, 2, 24), "2 x [24]");
  EXPECT_EQ(TkyxWaveDataFormat::ToString(0, 0, 0), "n/a");
  EXPECT_EQ(TkyxWaveDataFormat::ToString(32, 2, 48000, 24), "2 x 24 [32] @ 48000 Hz");
  EXPECT_EQ(TkyxWaveDataFormat::ToString(0, 0, 0u, 0), "n/a");
  EXPECT_EQ(TkyxWaveDataFormat(32, 2, 48000, 24).AsString(), "2 x 24 [32] @ 48000 Hz");

  const std::pair<uint16_t, const char*> tags[] = {
      {0, "(n/a)"}, {1, "PCM"}, {3, "IEEE (float)"}, {0x92, "Dolby AC-3 audio over S/PDIF"}, {0xFFFE, "(extensible)"}};
  for (auto [tag, text] : tags) EXPECT_EQ(TkyxWaveDataFormat::FormatTagToString(tag), text);
  EXPECT_EQ(WaveMessageOf<EkyxCaseExpressionNotHandled>([] { TkyxWaveDataFormat::FormatTagToString(2); }),
            "TkyxWaveDataFormat.FormatTagToString: Invalid Format Tag {2 (0x2)}");
}

TEST(WaveDataFormat, TagsAndSubFormats) {
  for (uint16_t tag : {WAVE_FORMAT_PCM, WAVE_FORMAT_IEEE_FLOAT, WAVE_FORMAT_DOLBY_AC3_SPDIF})
    EXPECT_EQ(TkyxWaveDataFormat::SubFormatGUIDToFormatTag(TkyxWaveDataFormat::FormatTagToSubFormatGUID(tag)), tag);
  // FormatExtensibleSet accepts this tag as PCM, but the direct conversion has no sub-format for
  // it.
  EXPECT_THROW(TkyxWaveDataFormat::FormatTagToSubFormatGUID(WAVE_FORMAT_EXTENSIBLE), EkyxCaseExpressionNotHandled);
  // The unsupported sub-format is named by the identifier table.
  TGUID alaw = KSDATAFORMAT_SUBTYPE_PCM;
  // The first GUID field carries the wave format tag in this family, so changing it from 1 to 6
  // turns PCM into A-law.
  alaw.D1 = 6;
  EXPECT_EQ(WaveMessageOf<EkyxCaseExpressionNotHandled>([&] { TkyxWaveDataFormat::SubFormatGUIDToFormatTag(alaw); }),
            "TkyxWaveDataFormat.SubFormatGUIDToFormatTag: Subformat not yet supported {ALAW}");
}

TEST(WaveDataFormat, UpdateFromRecordsAndLoadBack) {
  TWaveFormatExtensible ext{};
  TWaveFormatExtensibleHelper(ext).FormatExtensibleSet(6, 96000, 32, 24, true, WAVE_FORMAT_PCM);
  TkyxWaveDataFormat f(ext);
  // The tag comes from the sub-format, not from the extensible marker in the record.
  EXPECT_EQ(f._Tag(), WAVE_FORMAT_PCM);
  EXPECT_EQ(f.ValidBitsPerSample(), 24);
  EXPECT_EQ(f.Channels(), 6);
  EXPECT_EQ(f.SampleRate(), 96000u);
  TWaveFormatExtensible back{};
  f.LoadTo(back);
  // Both records are extensible, so equality also requires LoadTo to restore the channel mask and
  // sub-format.
  EXPECT_TRUE(TWaveFormatExtensibleHelper(back).IsEqualTo(ext));

  TWaveFormatExtensible flt{};
  TWaveFormatExtensibleHelper(flt).FormatSet(2, 44100, 32, true, WAVE_FORMAT_IEEE_FLOAT);
  TkyxWaveDataFormat g(flt);
  // A plain record has no separate valid bits, which is reported as 0, and loading it back gives a
  // plain record again.
  EXPECT_EQ(g.ValidBitsPerSample(), 0);
  EXPECT_EQ(g._Tag(), WAVE_FORMAT_IEEE_FLOAT);
  TWaveFormatExtensible gback{};
  g.LoadTo(gback);
  EXPECT_TRUE(TWaveFormatExtensibleHelper(gback).IsEqualTo(flt));

  TkyxWaveDataFormat copy(&f);
  EXPECT_TRUE(copy.IsEqualTo(&f));
  EXPECT_FALSE(copy.IsEqualTo(&g));
  EXPECT_FALSE(copy.IsEqualTo(nullptr));

  TWaveFormatExtensible bad = flt;
  bad.Format.wFormatTag = 2;
  EXPECT_EQ(WaveMessageOf<EkyxCaseExpressionNotHandled>([&] { f.Update(bad); }),
            "TkyxWaveDataFormat.Update: Unknown format tag {2 (0x2)}");
  // The rejected record has 2 channels, so a partial update would show up here as 2 instead of 6.
  EXPECT_EQ(f.Channels(), 6);
}

TEST(WaveDataFormat, InvariantsAndRangeOfLoadTo) {
  // The constructor takes container bits, channels, rate and valid bits. Channels and rate must
  // not be 0, and valid bits may not exceed the container, as 24 in 16 would.
  EXPECT_THROW(TkyxWaveDataFormat(16, 0, 48000, 0), EAssertionFailed);
  EXPECT_THROW(TkyxWaveDataFormat(16, 2, 0, 0), EAssertionFailed);
  EXPECT_THROW(TkyxWaveDataFormat(16, 2, 48000, 24), EAssertionFailed);
  EXPECT_THROW(TkyxWaveDataFormat(static_cast<const TkyxWaveDataFormat*>(nullptr)), EAssertionFailed);
  // This rate is one above the largest signed 32-bit value. The object can hold it, so the error
  // appears only when it is loaded into a record.
  TkyxWaveDataFormat big(16, 2, 0x80000000u, 0);
  TWaveFormatExtensible wfx{};
  EXPECT_THROW(big.LoadTo(wfx), ERangeError);
}

}  // namespace
}  // namespace kyx
