/*
 * Turns wave format records into fixed media format objects through
 * MediaFormatCreateFromWaveFormat and reads the result back through the object's getters.
 * Supported plain and extensible records come first, then records that must be refused with
 * EkyxNotSupported and an exact message. The message tells which property was rejected: the sample
 * size, the channel count, the tag or the sub-format.
 */
#include <gtest/gtest.h>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxWaveFormats.h"

namespace kyx {
namespace {

IRef<IkyxMediaFormat_Fixed> FormatOf(const TWaveFormatExtensible& AWfx) {
  return MediaFormatCreateFromWaveFormat(AWfx).As<IkyxMediaFormat_Fixed>();
}

// Only EkyxNotSupported is caught. An assertion or range error escapes and fails the test, which
// is how a refusal is told apart from a broken precondition.
std::string NotSupportedMessage(const TWaveFormatExtensible& AWfx) {
  try {
    MediaFormatCreateFromWaveFormat(AWfx);
  } catch (const EkyxNotSupported& e) {
    return e.Message();
  }
  return "<created>";
}

TEST(MediaFormatFromWaveFormat, PlainAndExtensibleRecords) {
  TWaveFormatExtensible pcm{};
  TWaveFormatExtensibleHelper(pcm).FormatSet(2, 48000, 16, true, WAVE_FORMAT_PCM);
  auto f = FormatOf(pcm);
  // A fatal check, because the lines below dereference the pointer.
  ASSERT_TRUE(f);
  EXPECT_EQ(f->ChannelCountGet(), 2);
  EXPECT_EQ(f->BitsPerSampleGet(), 16);
  // A plain PCM record has no valid bits of its own, so the container size is used. Its channel
  // configuration stays 0 even for stereo; no mask is derived.
  EXPECT_EQ(f->ValidBitsPerSampleGet(), 16);
  EXPECT_EQ(f->ChannelConfigGet(), 0u);
  EXPECT_EQ(f->SubFormatGet(), KSDATAFORMAT_SUBTYPE_PCM);

  TWaveFormatExtensible ext{};
  TWaveFormatExtensibleHelper(ext).FormatExtensibleSet(6, 48000, 32, 24, true, WAVE_FORMAT_PCM);
  f = FormatOf(ext);
  EXPECT_EQ(f->ValidBitsPerSampleGet(), 24);
  EXPECT_EQ(f->BitsPerSampleGet(), 32);
  EXPECT_EQ(f->ChannelConfigGet(), 0x3Fu);
  // Valid bits of 0 in an extensible record fall back to the container size, here 32.
  ext.Samples.wValidBitsPerSample = 0;
  EXPECT_EQ(FormatOf(ext)->ValidBitsPerSampleGet(), 32);

  TWaveFormatExtensible flt{};
  TWaveFormatExtensibleHelper(flt).FormatSet(1, 48000, 64, true, WAVE_FORMAT_IEEE_FLOAT);
  f = FormatOf(flt);
  EXPECT_EQ(f->SubFormatGet(), KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  // 64 bits / 8 = 8 bytes per sample.
  EXPECT_EQ(f->ContainerSizeInBytesGet(), 8);
  TWaveFormatExtensible fext{};
  TWaveFormatExtensibleHelper(fext).FormatExtensibleSet(2, 48000, 32, -1, true, WAVE_FORMAT_IEEE_FLOAT);
  f = FormatOf(fext);
  EXPECT_EQ(f->ContainerSizeInBytesGet(), 4);
  // The mask that FormatExtensibleSet stored for two channels is passed on for float data as well.
  EXPECT_EQ(f->ChannelConfigGet(), 0x3u);
}

TEST(MediaFormatFromWaveFormat, UnsupportedRecordsAreNamed) {
  TWaveFormatExtensible wfx{};
  TWaveFormatExtensibleHelper(wfx).FormatSet(2, 48000, 24, true, WAVE_FORMAT_IEEE_FLOAT);
  // The bracket holds the valid bits. A plain float record reports 0 there, whereas plain PCM
  // repeats the container size, as in 12[12] in the table below.
  EXPECT_EQ(NotSupportedMessage(wfx), "Couldn't initialize IEEE format: 24[0]-bit samples are not supported");
  // The sample size is still 24 bits, but an unknown tag is what gets reported.
  wfx.Format.wFormatTag = 2;
  EXPECT_EQ(NotSupportedMessage(wfx), "Couldn't initialize format: format tag $0002(2) is invalid");
  wfx.Format.wFormatTag = WAVE_FORMAT_DOLBY_AC3_SPDIF;
  EXPECT_EQ(NotSupportedMessage(wfx),
            "Couldn't initialize format: \"Dolby AC-3 audio over S/PDIF\" is not yet supported");
  // The same format is now named by the sub-format, which takes another path with its own wording.
  TWaveFormatExtensibleHelper(wfx).FormatExtensibleSet(2, 48000, 16, 16, true, WAVE_FORMAT_DOLBY_AC3_SPDIF);
  EXPECT_EQ(NotSupportedMessage(wfx),
            "Couldn't initialize format: sub-type Dolby AC-3 audio over S/PDIF is not supported");
  // A sub-format without a known name is printed as its full GUID.
  wfx.SubFormat = StringToGUID("{01234567-89AB-CDEF-0123-456789ABCDEF}");
  EXPECT_EQ(NotSupportedMessage(wfx), "Couldn't initialize format: sub-type [!unknown GUID: "
                                      "{01234567-89AB-CDEF-0123-456789ABCDEF}] is not supported");
}

// Records that break the format objects' preconditions, as a driver or a
// damaged file may report them, are refused as unsupported, never asserted.
TEST(MediaFormatFromWaveFormat, ImpossibleRecordsAreNotSupported) {
  struct TCase {
    uint16_t Tag;
    uint16_t Channels;
    uint16_t Bits;
    uint16_t ValidBits;  // for the extensible PCM record
    const char* Message;
  };
  // Sample sizes of 12 and 20 bits are not whole bytes, and 24 valid bits do not fit in 16. 40000
  // channels of 16 bits would need 80000 bytes per frame, more than the 16-bit nBlockAlign can
  // hold. The rows with 0 channels use valid sample sizes, so only the count can be the cause.
  const TCase cases[] = {
      {WAVE_FORMAT_PCM, 2, 0, 0, "Couldn't initialize PCM format: 0[0]-bit samples are not supported"},
      {WAVE_FORMAT_PCM, 2, 12, 0, "Couldn't initialize PCM format: 12[12]-bit samples are not supported"},
      {WAVE_FORMAT_PCM, 2, 128, 0, "Couldn't initialize PCM format: 128[128]-bit samples are not supported"},
      {WAVE_FORMAT_PCM, 0, 16, 0, "Couldn't initialize format: 0 channels of 16-bit samples are not supported"},
      {WAVE_FORMAT_PCM, 40000, 16, 0,
       "Couldn't initialize format: 40000 channels of 16-bit samples are not supported"},
      {WAVE_FORMAT_IEEE_FLOAT, 0, 32, 0, "Couldn't initialize format: 0 channels of 32-bit samples are not supported"},
      {WAVE_FORMAT_EXTENSIBLE, 2, 16, 24, "Couldn't initialize PCM format: 16[24]-bit samples are not supported"},
      {WAVE_FORMAT_EXTENSIBLE, 2, 20, 20, "Couldn't initialize PCM format: 20[20]-bit samples are not supported"},
      {WAVE_FORMAT_EXTENSIBLE, 0, 32, 24, "Couldn't initialize format: 0 channels of 32-bit samples are not supported"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Message);
    TWaveFormatExtensible wfx{};
    // The fields are written directly because FormatSet would itself raise for a count such as
    // 40000. Block align and byte rate stay 0, yet the expected messages name only sample sizes
    // and channels.
    wfx.Format.wFormatTag = c.Tag;
    wfx.Format.nChannels = c.Channels;
    wfx.Format.nSamplesPerSec = 48000;
    wfx.Format.wBitsPerSample = c.Bits;
    if (c.Tag == WAVE_FORMAT_EXTENSIBLE) {
      wfx.Format.cbSize = 22;
      wfx.Samples.wValidBitsPerSample = c.ValidBits;
      wfx.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
    }
    EXPECT_EQ(NotSupportedMessage(wfx), c.Message);
  }
}

}  // namespace
}  // namespace kyx
