/*
 * Checks how a scripted PCM device, ALSA error codes and ALSA jack names are turned into their
 * Windows kernel streaming counterparts. The range tests build a device description, adjust the
 * fields under test and ask for its data ranges in two forms: plain, which spans the device's
 * rates, and constrained, which holds one rate per range. Results are compared by index, so the
 * order of the ranges is part of what is pinned. The errno and jack tests are tables of inputs and
 * expected outputs, and no test shares state with another.
 */
#include "platform/ks/alsa/KsAlsaMapping.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace kyx {
namespace {

// A device of 8000-192000 Hz, 1-8 channels, that runs at 44100 and 48000 only.
TKsAlsaScriptedPcm KsAlsaTwoRatePcm(std::vector<EKsAlsaFormat> AFormats) {
  TKsAlsaScriptedPcm pcm;
  pcm.Formats = std::move(AFormats);
  pcm.RateMin = 8000;
  pcm.RateMax = 192000;
  pcm.ChannelsMin = 1;
  pcm.ChannelsMax = 8;
  // Kept narrower than RateMin to RateMax on purpose: the plain form must report the whole span,
  // while the constrained form must report only these rates.
  pcm.RatesAccepted = {44100, 48000};
  return pcm;
}

// Compares one range field by field with EXPECT, so every mismatch shows up in one run. Failures
// are reported at lines in here, not at the call.
void KsAlsaExpectAudioRange(const KSDATARANGE_AUDIO& ARange, const TGUID& ASubFormat, uint32_t ABitsMin,
                            uint32_t ABitsMax, uint32_t AChannels, uint32_t ARateMin, uint32_t ARateMax) {
  // The size covers the whole audio structure: a 64-byte header and five 32-bit fields make 84
  // bytes, padded to 88 by the header's 8-byte alignment.
  EXPECT_EQ(ARange.DataRange.FormatSize, 88u);
  EXPECT_EQ(ARange.DataRange.MajorFormat, KSDATAFORMAT_TYPE_AUDIO);
  EXPECT_EQ(ARange.DataRange.SubFormat, ASubFormat);
  EXPECT_EQ(ARange.DataRange.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX);
  EXPECT_EQ(ARange.MinimumBitsPerSample, ABitsMin);
  EXPECT_EQ(ARange.MaximumBitsPerSample, ABitsMax);
  EXPECT_EQ(ARange.MaximumChannels, AChannels);
  EXPECT_EQ(ARange.MinimumSampleFrequency, ARateMin);
  EXPECT_EQ(ARange.MaximumSampleFrequency, ARateMax);
}

TEST(KsAlsaDataRanges, TwoRateDeviceGivesOnePlainRangePerSubformatAndOneConstrainedPerAcceptedRate) {
  const auto pcm = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE, EKsAlsaFormat::S32_LE, EKsAlsaFormat::FLOAT_LE});

  // S16_LE and S32_LE share the PCM subformat and so merge into one range of 16 to 32 bits; the
  // float format gets its own range after it.
  const auto plain = KsAlsaDataRangesGet(pcm, false);
  // ASSERT rather than EXPECT, because the lines below index the vector and must not run on a
  // shorter one.
  ASSERT_EQ(plain.size(), 2u);
  KsAlsaExpectAudioRange(plain[0], KSDATAFORMAT_SUBTYPE_PCM, 16, 32, 8, 8000, 192000);
  KsAlsaExpectAudioRange(plain[1], KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32, 8, 8000, 192000);

  // Two subformats times two accepted rates give four ranges, ordered by subformat first and by
  // rising rate within each.
  const auto constrained = KsAlsaDataRangesGet(pcm, true);
  ASSERT_EQ(constrained.size(), 4u);
  KsAlsaExpectAudioRange(constrained[0], KSDATAFORMAT_SUBTYPE_PCM, 16, 32, 8, 44100, 44100);
  KsAlsaExpectAudioRange(constrained[1], KSDATAFORMAT_SUBTYPE_PCM, 16, 32, 8, 48000, 48000);
  KsAlsaExpectAudioRange(constrained[2], KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32, 8, 44100, 44100);
  KsAlsaExpectAudioRange(constrained[3], KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 32, 32, 8, 48000, 48000);
}

TEST(KsAlsaDataRanges, PcmOnlyTwoRateDeviceGivesExactlyTwoConstrainedRanges) {
  const auto pcm = KsAlsaTwoRatePcm({EKsAlsaFormat::U8, EKsAlsaFormat::S16_LE});
  const auto constrained = KsAlsaDataRangesGet(pcm, true);
  ASSERT_EQ(constrained.size(), 2u);
  KsAlsaExpectAudioRange(constrained[0], KSDATAFORMAT_SUBTYPE_PCM, 8, 16, 8, 44100, 44100);
  KsAlsaExpectAudioRange(constrained[1], KSDATAFORMAT_SUBTYPE_PCM, 8, 16, 8, 48000, 48000);
}

TEST(KsAlsaDataRanges, ConstrainedFormAsksOnlyTableRatesInsideTheClampedSpan) {
  // A device that would accept every rate, but reports 48000-96000.
  TKsAlsaScriptedPcm pcm = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE});
  pcm.RateMin = 48000;
  pcm.RateMax = 96000;
  // Of these, 8000 and 44100 lie below the reported span and 192000 and 384000 above it, which
  // leaves 48000, 88200 and 96000. Both ends of the span count as inside.
  pcm.RatesAccepted = {8000, 44100, 48000, 88200, 96000, 192000, 384000};
  const auto constrained = KsAlsaDataRangesGet(pcm, true);
  ASSERT_EQ(constrained.size(), 3u);
  EXPECT_EQ(constrained[0].MinimumSampleFrequency, 48000u);
  EXPECT_EQ(constrained[1].MinimumSampleFrequency, 88200u);
  EXPECT_EQ(constrained[2].MinimumSampleFrequency, 96000u);
  for (const auto& range : constrained) EXPECT_EQ(range.MinimumSampleFrequency, range.MaximumSampleFrequency);
}

// The client makes a tag of 24 valid bits in a 32-bit container from a
// range holding the depth 24 (its container is the next power of two bytes),
// so S32_LE with 24 significant bits must give a range of exactly 24 bits,
// and with full 32 bits a range of 32.
TEST(KsAlsaDataRanges, SignificantBitsOfS32GiveTheValidBitsOfTheRange) {
  struct TCase {
    uint32_t MsBits;
    uint32_t Bits;
  };
  // The third case has no significant bits reported: 0 must be read as the full width of 32, not
  // as a depth of zero.
  for (const TCase c : {TCase{24, 24}, TCase{32, 32}, TCase{0, 32}}) {
    SCOPED_TRACE(c.MsBits);
    TKsAlsaScriptedPcm pcm = KsAlsaTwoRatePcm({EKsAlsaFormat::S32_LE});
    pcm.MsBits[size_t(EKsAlsaFormat::S32_LE)] = c.MsBits;
    const auto plain = KsAlsaDataRangesGet(pcm, false);
    ASSERT_EQ(plain.size(), 1u);
    KsAlsaExpectAudioRange(plain[0], KSDATAFORMAT_SUBTYPE_PCM, c.Bits, c.Bits, 8, 8000, 192000);
  }
}

TEST(KsAlsaDataRanges, DepthOfEachFormatAndS24InFourBytesNotOffered) {
  struct TCase {
    std::vector<EKsAlsaFormat> Formats;
    uint32_t BitsMin;
    uint32_t BitsMax;
  };
  const TCase cases[] = {
      {{EKsAlsaFormat::U8}, 8, 8},
      {{EKsAlsaFormat::S24_3LE}, 24, 24},
      {{EKsAlsaFormat::S24_3LE, EKsAlsaFormat::S24_LE}, 24, 24},
      {{EKsAlsaFormat::U8, EKsAlsaFormat::S24_3LE, EKsAlsaFormat::S32_LE}, 8, 32},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.BitsMax);
    const auto plain = KsAlsaDataRangesGet(KsAlsaTwoRatePcm(c.Formats), false);
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0].DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
    EXPECT_EQ(plain[0].MinimumBitsPerSample, c.BitsMin);
    EXPECT_EQ(plain[0].MaximumBitsPerSample, c.BitsMax);
  }

  // S24_LE keeps its sample in the low three bytes of a four-byte word, unlike S32_LE with 24
  // significant bits, which uses the high ones. Alone it gives no range in either form; beside
  // S24_3LE in the table above it leaves the 24-bit range unchanged.
  const auto s24 = KsAlsaTwoRatePcm({EKsAlsaFormat::S24_LE});
  EXPECT_TRUE(KsAlsaDataRangesGet(s24, false).empty());
  EXPECT_TRUE(KsAlsaDataRangesGet(s24, true).empty());
}

TEST(KsAlsaDataRanges, RatesAndChannelsAreClamped) {
  TKsAlsaScriptedPcm pcm = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE});
  // Each limit lies outside the bounds, so the expected range is the clamped one: 4000 becomes
  // 8000, 768000 becomes 384000, and 64 channels become 32.
  pcm.RateMin = 4000;
  pcm.RateMax = 768000;
  pcm.ChannelsMax = 64;
  pcm.RatesAccepted = {4000, 352800, 384000, 705600, 768000};
  const auto plain = KsAlsaDataRangesGet(pcm, false);
  ASSERT_EQ(plain.size(), 1u);
  KsAlsaExpectAudioRange(plain[0], KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 32, 8000, 384000);

  // Acceptance by the device is not enough: 4000, 705600 and 768000 are accepted but fall outside
  // the clamped span. 384000 sits on the upper bound and stays.
  const auto constrained = KsAlsaDataRangesGet(pcm, true);
  ASSERT_EQ(constrained.size(), 2u);
  KsAlsaExpectAudioRange(constrained[0], KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 32, 352800, 352800);
  KsAlsaExpectAudioRange(constrained[1], KSDATAFORMAT_SUBTYPE_PCM, 16, 16, 32, 384000, 384000);
}

TEST(KsAlsaDataRanges, DeviceOutsideTheBoundsOrWithoutChannelsGivesNoRange) {
  // Clamping the lower end to 8000 puts it above the upper end of 6000, so the span is empty and
  // no range may come out.
  TKsAlsaScriptedPcm below = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE});
  below.RateMin = 4000;
  below.RateMax = 6000;
  EXPECT_TRUE(KsAlsaDataRangesGet(below, false).empty());

  TKsAlsaScriptedPcm silent = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE});
  silent.ChannelsMin = 0;
  silent.ChannelsMax = 0;
  EXPECT_TRUE(KsAlsaDataRangesGet(silent, false).empty());

  // The plain form does not depend on accepted rates and still gives a range; the constrained form
  // has no rate to build one from.
  TKsAlsaScriptedPcm noRate = KsAlsaTwoRatePcm({EKsAlsaFormat::S16_LE});
  noRate.RatesAccepted = {};
  EXPECT_FALSE(KsAlsaDataRangesGet(noRate, false).empty());
  EXPECT_TRUE(KsAlsaDataRangesGet(noRate, true).empty());
}

TEST(KsAlsaErrno, TableOfBothSigns) {
  struct TCase {
    int Errno;
    uint32_t Error;
  };
  const TCase cases[] = {
      {EBUSY, ERROR_NO_SYSTEM_RESOURCES}, {ENODEV, ERROR_NOT_READY}, {ESTRPIPE, ERROR_NOT_READY},
      {EIO, ERROR_GEN_FAILURE},           {EINVAL, ERROR_NO_MATCH},  {ENOMEM, ERROR_GEN_FAILURE},
      {EPIPE, ERROR_GEN_FAILURE},
  };
  // ALSA calls return errors as negative errno values, while errno itself is positive, so both
  // signs must give the same result.
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Errno);
    EXPECT_EQ(KsAlsaErrnoToWin32(c.Errno), c.Error);
    EXPECT_EQ(KsAlsaErrnoToWin32(-c.Errno), c.Error);
  }
  EXPECT_EQ(KsAlsaErrnoToWin32(0), ERROR_SUCCESS);
  // The table compares against the named constants only, so these lines pin their numbers to the
  // Win32 values.
  EXPECT_EQ(ERROR_NO_SYSTEM_RESOURCES, 1450u);
  EXPECT_EQ(ERROR_NOT_READY, 21u);
  EXPECT_EQ(ERROR_GEN_FAILURE, 31u);
  EXPECT_EQ(ERROR_NO_MATCH, 1169u);
}

TEST(KsAlsaJack, NamesGiveTypeLocationAndPlace) {
  struct TCase {
    const char* Name;
    uint32_t ConnectionType;
    uint32_t GeoLocation;
    uint32_t GenLocation;
    uint32_t PortConnection;
  };
  // "Front" counts only at the start of a name: "Front Mic Jack" is at the front, "Line Out Front
  // Jack" at the rear. Speaker, phantom and internal names give an integrated device, and a
  // ",pcm=3" part does not disturb the digital type. "Dock Jack" shows a name with no known type:
  // other analog, but still a jack on the box.
  const TCase cases[] = {
      {"Headphone Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Front Headphone Jack", eConnType3Point5mm, eGeoLocFront, eGenLocPrimaryBox, ePortConnJack},
      {"Mic Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Rear Mic Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Front Mic Jack", eConnType3Point5mm, eGeoLocFront, eGenLocPrimaryBox, ePortConnJack},
      {"Line Out Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Line Out Front Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Line Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Headset Mic Jack", eConnType3Point5mm, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Speaker Jack", eConnTypeOtherAnalog, eGeoLocRear, eGenLocInternal, ePortConnIntegratedDevice},
      {"Speaker Phantom Jack", eConnTypeOtherAnalog, eGeoLocRear, eGenLocInternal, ePortConnIntegratedDevice},
      {"Internal Mic Phantom Jack", eConnTypeOtherAnalog, eGeoLocRear, eGenLocInternal,
       ePortConnIntegratedDevice},
      {"HDMI/DP,pcm=3 Jack", eConnTypeOtherDigital, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"DP,pcm=7 Jack", eConnTypeOtherDigital, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"SPDIF Jack", eConnTypeOtherDigital, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
      {"Dock Jack", eConnTypeOtherAnalog, eGeoLocRear, eGenLocPrimaryBox, ePortConnJack},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // The connected state may change IsConnected and nothing else, so each name is parsed with
    // both values against the same row.
    for (bool connected : {true, false}) {
      const auto jack = KsAlsaJackParse(c.Name, connected);
      ASSERT_TRUE(jack.has_value());
      EXPECT_EQ(jack->ConnectionType, c.ConnectionType);
      EXPECT_EQ(jack->GeoLocation, c.GeoLocation);
      EXPECT_EQ(jack->GenLocation, c.GenLocation);
      EXPECT_EQ(jack->PortConnection, c.PortConnection);
      EXPECT_EQ(jack->IsConnected, connected ? 1 : 0);
      EXPECT_EQ(jack->Color, 0u);
      EXPECT_EQ(jack->ChannelMapping, 0u);
    }
  }
}

TEST(KsAlsaJack, OtherControlNamesAreNoJacks) {
  // A jack name needs some text followed by exactly " Jack" at its end. "Jack" lacks the space, "
  // Jack" has nothing before it, "Mic Jacks" runs on, and "Headphone jack" differs in case.
  for (const char* name : {"Master Playback Volume", "Headphone Playback Switch", "Jack", " Jack", "Mic Jacks",
                           "Headphone jack", ""}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(KsAlsaJackParse(name, true).has_value());
  }
}

}  // namespace
}  // namespace kyx
