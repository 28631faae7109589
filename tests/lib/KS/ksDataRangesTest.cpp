/*
 * Checks data range objects built by a shared factory from raw kernel-streaming structures. The
 * tests fill a raw audio range, hand its leading header to the factory and query the returned
 * interface for GUIDs, limits and text. The declared format size and the specifier decide whether
 * the object also carries audio bounds, and that choice then shapes both matching and text output.
 */
#include "lib/KS/ksDataRanges.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/ks/KsMedia.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

constexpr TGUID CPcm{0x00000001, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr TGUID CFloat{0x00000003, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71}};
constexpr TGUID CUnnamed{0x12345678, 0x9ABC, 0xDEF0, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0}};

// AFormatSize is only the declared size: the full structure is always filled in, so a test can
// claim 64 or 83 bytes while the limits still sit in memory. Value-initialisation leaves flags,
// sample size and reserved at zero.
KSDATARANGE_AUDIO AudioRange(uint32_t AFormatSize, const TGUID& ASpecifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX,
                             const TGUID& ASub = CPcm, uint32_t AMaxRate = 96000) {
  KSDATARANGE_AUDIO r{};
  r.DataRange.FormatSize = AFormatSize;
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = ASub;
  r.DataRange.Specifier = ASpecifier;
  r.MaximumChannels = 2;
  r.MinimumBitsPerSample = 16;
  r.MaximumBitsPerSample = 24;
  r.MinimumSampleFrequency = 44100;
  r.MaximumSampleFrequency = AMaxRate;
  return r;
}

// Only the address of the leading header is passed, so FormatSize has to tell the factory whether
// limits follow it. Callers may pass a temporary, which is gone once the full expression ends.
IRef<IkyxKSDataRange> Make(const KSDATARANGE_AUDIO& ARange) {
  return DataRangeFactoryGet()->DataRangeCoCreate(&ARange.DataRange);
}

TEST(ksDataRanges, TheFactoryChoosesTheObjectBySpecifierAndSize) {
  struct {
    const char* Name;
    uint32_t FormatSize;
    TGUID Specifier;
    bool Audio;
  } const cases[] = {
      {"WaveFormatEx88", 88, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, true},
      {"WaveFormatEx84WithoutPadding", 84, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, false},
      {"DSound88", 88, KSDATAFORMAT_SPECIFIER_DSOUND, true},
      {"OtherSpecifier88", 88, TGUID{}, false},
      {"WaveFormatExHeaderOnly", 64, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, false},
  };
  for (const auto& c : cases) {
    KSDATARANGE_AUDIO raw = AudioRange(c.FormatSize, c.Specifier);
    IRef<IkyxKSDataRange> r = Make(raw);
    ASSERT_TRUE(r) << c.Name;
    IRef<IkyxKSDataRange_Bounds> bounds = r.As<IkyxKSDataRange_Bounds>();
    // Bounds appear only for 88 bytes with one of the two wave specifiers. 84 bytes hold every
    // limit but lack the trailing padding, and still give a plain range.
    EXPECT_EQ(static_cast<bool>(bounds), c.Audio) << c.Name;
    // The object copies what it needs.
    std::memset(static_cast<void*>(&raw), 0xEE, sizeof(raw));
    EXPECT_EQ(r->_Format_MajorGet(), KSDATAFORMAT_TYPE_AUDIO) << c.Name;
    EXPECT_EQ(r->DataGet().FormatSize, c.FormatSize) << c.Name;
    if (bounds) {
      EXPECT_EQ(bounds->MaximumChannelsGet(), 2u);
      EXPECT_EQ(bounds->MinimumBitsPerSampleGet(), 16u);
      EXPECT_EQ(bounds->MaximumBitsPerSampleGet(), 24u);
      EXPECT_EQ(bounds->MinimumSampleFrequencyGet(), 44100u);
      EXPECT_EQ(bounds->MaximumSampleFrequencyGet(), 96000u);
    }
  }
  EXPECT_EQ(DataRangeFactoryGet().get(), DataRangeFactoryGet().get());
  EXPECT_THROW(DataRangeFactoryGet()->DataRangeCoCreate(nullptr), EAssertionFailed);
}

TEST(ksDataRanges, WildcardsMatchOnlyOnTheOtherSide) {
  const TGUID null{};
  // The second argument is the wanted side: a null GUID there accepts anything, while a null first
  // argument matches only another null.
  EXPECT_TRUE(GUIDMatch(CPcm, null));
  EXPECT_TRUE(GUIDMatch(CPcm, CPcm));
  EXPECT_FALSE(GUIDMatch(CPcm, CFloat));
  EXPECT_FALSE(GUIDMatch(null, CPcm));
  EXPECT_TRUE(GUIDMatch(null, null));

  // A size of 64 yields plain ranges, so the GUIDs alone decide these matches.
  IRef<IkyxKSDataRange> pcm = Make(AudioRange(64));
  IRef<IkyxKSDataRange> anySub = Make(AudioRange(64, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, null));
  IRef<IkyxKSDataRange> flt = Make(AudioRange(64, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, CFloat));
  EXPECT_TRUE(pcm->MatchRange(anySub));
  EXPECT_FALSE(anySub->MatchRange(pcm));
  EXPECT_TRUE(anySub->MatchRange(anySub));
  EXPECT_FALSE(pcm->MatchRange(flt));
  EXPECT_FALSE(pcm->MatchRange(nullptr));
  EXPECT_TRUE(pcm->Match(KSDATAFORMAT_TYPE_AUDIO, null, null));
  EXPECT_TRUE(pcm->Match(null, CPcm, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX));
  EXPECT_FALSE(pcm->Match(null, CPcm, KSDATAFORMAT_SPECIFIER_DSOUND));
}

TEST(ksDataRanges, AudioRangesMatchOnlyEqualBounds) {
  IRef<IkyxKSDataRange> a = Make(AudioRange(88));
  IRef<IkyxKSDataRange> same = Make(AudioRange(88));
  IRef<IkyxKSDataRange> slower = Make(AudioRange(88, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX, CPcm, 48000));
  IRef<IkyxKSDataRange> base = Make(AudioRange(84));
  EXPECT_TRUE(a->MatchRange(same));
  // Containment is not enough: 44100-48000 lies inside 44100-96000, yet neither direction matches.
  EXPECT_FALSE(a->MatchRange(slower));
  EXPECT_FALSE(slower->MatchRange(a));
  // A base range asks only for the GUIDs; an audio range asks for bounds too.
  EXPECT_TRUE(base->MatchRange(a));
  EXPECT_FALSE(a->MatchRange(base));
}

TEST(ksDataRanges, Texts) {
  KSDATARANGE_AUDIO raw = AudioRange(88);
  raw.DataRange.Flags = 0x1A;
  raw.DataRange.SampleSize = 4;
  raw.DataRange.Reserved = 0xFFFFFFFFu;
  // Flags are padded with spaces to eight characters, so 0x1A prints as six spaces and 1A.
  const std::string header =
      "fs: 88; flags:       1A; ss: 4; rsv: FFFFFFFF; MF: {73647561-0000-0010-8000-00AA00389B71}; "
      "sF: {00000001-0000-0010-8000-00AA00389B71}; specifier: {05589F81-C356-11CE-BF01-00AA0055595A}";
  EXPECT_EQ(Make(raw)->AsString(),
            "[M: AUDIO, sub: PCM, specifier: WAVEFORMATEX]\r\n  " + header + "\r\n  2 x 16-24 bps @ 44100-96000 Hz");

  KSDATARANGE_AUDIO equal = AudioRange(88, KSDATAFORMAT_SPECIFIER_DSOUND, CUnnamed);
  // Equal limits collapse to one number, giving "32 bps" instead of "32-32 bps".
  equal.MinimumBitsPerSample = equal.MaximumBitsPerSample = 32;
  equal.MinimumSampleFrequency = equal.MaximumSampleFrequency = 48000;
  const std::string text = Make(equal)->AsString();
  // A subformat without a known name prints as a question mark. The first line ends at the first
  // CRLF, and the bounds follow the last one.
  EXPECT_EQ(text.substr(0, text.find("\r\n")), "[M: AUDIO, sub: ?, specifier: DSOUND]");
  EXPECT_EQ(text.substr(text.rfind("\r\n") + 2), "  2 x 32 bps @ 48000 Hz");

  EXPECT_EQ(Make(AudioRange(64))->AsString().find("\r\n  2 x"), std::string::npos);
  EXPECT_EQ(BoundsRangeText(7, 7), "7");
  EXPECT_EQ(BoundsRangeText(8000, 192000), "8000-192000");
}

TEST(ksDataRanges, BoundsPartNeedsTheAudioLimits) {
  // The limits end at byte 84, a 64-byte header plus five 4-byte fields, so 83 is one short and
  // throws. Built directly, the bounds part accepts 84, although the factory gives bounds only at
  // 88.
  KSDATARANGE_AUDIO raw = AudioRange(83);
  EXPECT_THROW(TkyxKSDataRange_Bounds(&raw.DataRange), EAssertionFailed);
  raw.DataRange.FormatSize = 84;
  EXPECT_EQ(TkyxKSDataRange_Bounds(&raw.DataRange).AsString(), "2 x 16-24 bps @ 44100-96000 Hz");
}

}  // namespace
}  // namespace kyx
