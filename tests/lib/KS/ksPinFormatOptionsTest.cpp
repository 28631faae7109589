/*
 * Checks how the data ranges of a pin turn into a list of stream formats to try, and how each try
 * is recorded. Candidate functions list sample rates, bit depths and channel counts from a range's
 * bounds, and the build step crosses them into options, each holding the data ranges that allow it
 * and, below those, the tags that can write it. The tests then follow a tag as it fills in a
 * connect format, recognises its own format again and moves through verification. A range offers
 * formats only after it has been marked ready and while at least one of its tags is still
 * available, so tests that ask for acceptance set readiness first.
 */
#include "lib/KS/ksPinFormatOptions.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects_Lists.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {
namespace {

// Filled by position in the tests: {2, 16, 24, 44100, 48000} means up to 2 channels, 16 to 24 bits
// and 44.1 to 48 kHz. Nothing here checks that a minimum lies below its maximum, and some tests
// swap them on purpose.
struct TPfoBounds {
  uint32_t MaximumChannels;
  uint32_t MinimumBits;
  uint32_t MaximumBits;
  uint32_t MinimumRate;
  uint32_t MaximumRate;
};

IRef<IkyxKSDataRange> PfoRange(const TPfoBounds& ABounds, const TGUID& ASub = KSDATAFORMAT_SUBTYPE_PCM) {
  KSDATARANGE_AUDIO r{};
  // The size covers the whole audio structure, which marks the bounds behind the header as
  // present. The fields not set here stay zero from the initialisation.
  r.DataRange.FormatSize = sizeof(KSDATARANGE_AUDIO);
  r.DataRange.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.DataRange.SubFormat = ASub;
  r.DataRange.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  r.MaximumChannels = ABounds.MaximumChannels;
  r.MinimumBitsPerSample = ABounds.MinimumBits;
  r.MaximumBitsPerSample = ABounds.MaximumBits;
  r.MinimumSampleFrequency = ABounds.MinimumRate;
  r.MaximumSampleFrequency = ABounds.MaximumRate;
  return DataRangeFactoryGet()->DataRangeCoCreate(&r.DataRange);
}

// A range without audio bounds: the header alone.
IRef<IkyxKSDataRange> PfoHeaderOnlyRange() {
  KSDATARANGE r{};
  // Same GUIDs as in PfoRange, but a size that ends with the header, so the missing bounds are the
  // only difference.
  r.FormatSize = sizeof(KSDATARANGE);
  r.MajorFormat = KSDATAFORMAT_TYPE_AUDIO;
  r.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  r.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  return DataRangeFactoryGet()->DataRangeCoCreate(&r);
}

// Keeps the order of the list, which is the order of negotiation, so comparing the result checks
// order as well as content.
std::vector<std::string> PfoTagTexts(TkyxKSFilterPinStreamFormatDataRangeOption* AOption) {
  std::vector<std::string> result;
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *AOption->Tags()) result.push_back(tag->AsString());
  return result;
}

// A pin's option list, freed with the fixture.
class ksPinFormatOptions : public ::testing::Test {
protected:
  // Each test starts with an empty list because the framework builds a new fixture for every test.
  void SetUp() override { FOptions = Create<TkyxObjectList>(true); }
  void TearDown() override { delete FOptions; }

  TkyxKSFilterPinStreamFormatOption* OptionAt(int32_t AIndex) const {
    // The cast is unchecked and relies on the list holding nothing but stream format options.
    return static_cast<TkyxKSFilterPinStreamFormatOption*>(FOptions->Items(AIndex));
  }
  std::vector<std::string> OptionTexts() const {
    std::vector<std::string> result;
    for (int32_t i = 0; i < FOptions->Count(); ++i) result.push_back(OptionAt(i)->AsString());
    return result;
  }
  // The only data-range option of the option for the combination.
  TkyxKSFilterPinStreamFormatDataRangeOption* OnlyRangeOption(uint32_t ARate, uint16_t AChannels, uint16_t ABits) {
    // Forcing adds a combination that is not there yet, so a grown count means the build had not
    // produced it. The single range expected below would be missing from such a new option too.
    const int32_t before = FOptions->Count();
    TkyxKSFilterPinStreamFormatOption* option = StreamFormatOptionForce(*FOptions, ARate, AChannels, ABits);
    EXPECT_EQ(FOptions->Count(), before) << "the combination was not built";
    EXPECT_EQ(option->DataRanges()->Count(), 1);
    return option->DataRanges()->ItemTGet(0);
  }

  TkyxObjectList* FOptions = nullptr;
};

// --- Candidates in negotiation order ------------------------------------------------

TEST(ksPinFormatOptionsCandidates, SampleRatesRunFromTheMaximumDownThroughTheTable) {
  // The maximum comes first, then the table rates below it, then the minimum, with no rate twice.
  // Rates between the bounds that are not in the table, such as 32000, are left out. For 48000 to
  // 88200 even the maximum is dropped: 88200 is a multiple of 44100, which lies below the minimum,
  // so only 48000 remains. The pair 50000 and 40000 has neither bound in the table, so a swapped
  // range cannot slip through by way of its ends.
  struct {
    uint32_t Minimum, Maximum;
    std::vector<uint32_t> Expected;
  } const cases[] = {
      {8000, 192000, {192000, 176400, 96000, 88200, 48000, 44100, 8000}},
      // A range starting at 48 kHz offers no 44.1 kHz multiples.
      {48000, 192000, {192000, 96000, 48000}},
      {48000, 88200, {48000}},
      {44100, 48000, {48000, 44100}},
      {96000, 96000, {96000}},
      // A maximum outside the table leads; a minimum below the table ends.
      {8000, 11025, {11025, 8000}},
      {8000, 50000, {50000, 48000, 44100, 8000}},
      {44100, 384000, {384000, 352800, 192000, 176400, 96000, 88200, 48000, 44100}},
      // A minimum above the maximum holds no rate.
      {96000, 48000, {}},
      {50000, 40000, {}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamFormatSampleRateCandidates(c.Minimum, c.Maximum), c.Expected) << c.Minimum << "-" << c.Maximum;
}

// Between the maximum and the minimum come 16 and then 24, where they lie strictly inside the
// range. For 8 to 32 that gives 32, 16, 24, 8. For 16 to 32 the 16 is the minimum itself and moves
// to the end, giving 32, 24, 16.
TEST(ksPinFormatOptionsCandidates, BitDepthsStartWithTheMaximumAndEndWithTheMinimum) {
  struct {
    uint32_t Minimum, Maximum;
    std::vector<uint16_t> Expected;
  } const cases[] = {
      {8, 32, {32, 16, 24, 8}},  {16, 24, {24, 16}},       {16, 32, {32, 24, 16}}, {20, 24, {24, 20}},
      {24, 24, {24}},            {8, 20, {20, 16, 8}},      {12, 32, {32, 16, 24, 12}},
      {24, 16, {}},  // minimum above maximum
  };
  for (const auto& c : cases)
    EXPECT_EQ(StreamFormatBitsPerSampleCandidates(c.Minimum, c.Maximum), c.Expected) << c.Minimum << "-" << c.Maximum;
}

TEST(ksPinFormatOptionsCandidates, ChannelCountsStartWithTheMaximumThenTheSameParityUpwards) {
  // A maximum too large for 16 bits is treated as 32 channels: 32 first, then the even counts from
  // 2 to 30. 0x10000 is among the cases because cutting it to 16 bits would leave 0, which means
  // no format at all.
  std::vector<uint16_t> unknown{32};
  for (uint16_t c = 2; c <= 30; c += 2) unknown.push_back(c);
  struct {
    uint32_t Maximum;
    std::vector<uint16_t> Expected;
  } const cases[] = {
      {8, {8, 2, 4, 6}}, {7, {7, 1, 3, 5}}, {6, {6, 2, 4}}, {3, {3, 1}}, {2, {2}}, {1, {1}},
      {0xFFFFFFFF, unknown}, {0x10000, unknown}, {0x7FFFFFFF, unknown},
      {0, {}},  // no channels, no format
  };
  for (const auto& c : cases) EXPECT_EQ(StreamFormatChannelCountCandidates(c.Maximum), c.Expected) << c.Maximum;
}

// The size is rounded up to whole bytes and then to a power of two of bytes, never below two. 17
// bits need 3 bytes and get 4, which is 32 bits; 33 bits need 5 bytes and get 8, which is 64 bits.
// Without HD Audio the bit count comes back unchanged, even when it is no whole number of bytes.
TEST(ksPinFormatOptionsCandidates, HDAudioContainersAreWholePowerOfTwoBytesOfAtLeastTwo) {
  struct {
    uint16_t Bits;
    uint16_t HDAudio;
  } const cases[] = {{0, 16}, {8, 16}, {16, 16}, {17, 32}, {20, 32}, {24, 32}, {32, 32}, {33, 64}};
  for (const auto& c : cases) {
    EXPECT_EQ(StreamFormatContainerSizeInBits(c.Bits, true), c.HDAudio) << c.Bits;
    EXPECT_EQ(StreamFormatContainerSizeInBits(c.Bits, false), c.Bits) << c.Bits;
  }
}

// --- Building from data ranges ------------------------------------------------------

TEST_F(ksPinFormatOptions, OptionsComeInNegotiationOrderRateThenBitsThenChannels) {
  // Seven rates, four bit depths and four channel counts make 112 options. The rate changes
  // slowest and the channel count fastest.
  IRef<IkyxKSDataRange> range = PfoRange({8, 8, 32, 8000, 192000});
  StreamFormatOptionsBuild(*FOptions, range, false);

  std::vector<std::string> expected;
  for (uint32_t rate : {192000u, 176400u, 96000u, 88200u, 48000u, 44100u, 8000u})
    for (int bits : {32, 16, 24, 8})
      for (int channels : {8, 2, 4, 6}) expected.push_back(std::to_string(rate) + "HzX" + std::to_string(channels) +
                                                            "X" + std::to_string(bits));
  EXPECT_EQ(OptionTexts(), expected);
  for (int32_t i = 0; i < FOptions->Count(); ++i) {
    ASSERT_EQ(OptionAt(i)->DataRanges()->Count(), 1);
    // Compares the object and not just its content: options built from one range all refer to that
    // very range.
    EXPECT_EQ(OptionAt(i)->DataRanges()->ItemTGet(0)->DataRange().get(), range.get());
  }

  // The same range again adds nothing; another range joins the options it shares.
  StreamFormatOptionsBuild(*FOptions, range, false);
  EXPECT_EQ(FOptions->Count(), int32_t(expected.size()));
  EXPECT_EQ(OptionAt(0)->DataRanges()->ItemTGet(0)->Tags()->Count(), 3);  // 0xFF, 0x63F, (ex)
  // These bounds allow one combination only, 48000 Hz with 2 channels and 32 bits, which the first
  // range has already built. The option count therefore stays the same, and the float range
  // becomes the second entry of that option.
  IRef<IkyxKSDataRange> flt = PfoRange({2, 32, 32, 48000, 48000}, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  StreamFormatOptionsBuild(*FOptions, flt, false);
  EXPECT_EQ(FOptions->Count(), int32_t(expected.size()));
  TkyxKSFilterPinStreamFormatOption* shared = StreamFormatOptionForce(*FOptions, 48000, 2, 32);
  ASSERT_EQ(shared->DataRanges()->Count(), 2);
  EXPECT_EQ(shared->DataRanges()->ItemTGet(1)->DataRange().get(), flt.get());
}

// Forcing means find or create, at each of the three levels. Repeated builds depend on it, since
// pointers to options, ranges and tags must stay the same when a range is read again.
TEST_F(ksPinFormatOptions, ForcingFindsTheSameObjectsAgain) {
  TkyxKSFilterPinStreamFormatOption* option = StreamFormatOptionForce(*FOptions, 48000, 2, 24);
  EXPECT_EQ(StreamFormatOptionForce(*FOptions, 48000, 2, 24), option);
  EXPECT_NE(StreamFormatOptionForce(*FOptions, 48000, 2, 16), option);
  EXPECT_NE(StreamFormatOptionForce(*FOptions, 44100, 2, 24), option);
  EXPECT_NE(StreamFormatOptionForce(*FOptions, 48000, 1, 24), option);
  // Four different combinations were asked for, and the repeated one added nothing. Each of the
  // other three differs from the first in a single field, so all three fields must take part in
  // the comparison.
  EXPECT_EQ(FOptions->Count(), 4);

  IRef<IkyxKSDataRange> range = PfoRange({2, 16, 24, 44100, 48000});
  // An equal range read again (a new object) is the same data range.
  IRef<IkyxKSDataRange> again = PfoRange({2, 16, 24, 44100, 48000});
  TkyxKSFilterPinStreamFormatDataRangeOption* d = option->DataRangeOptionForce(range);
  EXPECT_EQ(option->DataRangeOptionForce(again), d);
  // Only the maximum rate differs, which is enough to make it another data range.
  EXPECT_NE(option->DataRangeOptionForce(PfoRange({2, 16, 24, 44100, 96000})), d);
  EXPECT_EQ(option->DataRanges()->Count(), 2);

  // An extensible tag is found by channel mask and container size together. A null record stands
  // for the plain tag, of which a range option has one.
  const auto rec = TkyxKSFilterPinStreamFormatTagOptionRecord::Create(0x3, 32);
  const auto rec16 = TkyxKSFilterPinStreamFormatTagOptionRecord::Create(0x3, 16);
  TkyxKSFilterPinStreamFormatTagOptionBase* ext = d->TagForce(&rec);
  TkyxKSFilterPinStreamFormatTagOptionBase* ex = d->TagForce(nullptr);
  EXPECT_EQ(d->TagForce(&rec), ext);
  EXPECT_EQ(d->TagForce(nullptr), ex);
  EXPECT_NE(d->TagForce(&rec16), ext);
  // Tags stay in the order in which they were forced. Nothing sorts them or moves the plain tag to
  // the end.
  EXPECT_EQ(PfoTagTexts(d), (std::vector<std::string>{"32 x [00000003]", "(ex)", "16 x [00000003]"}));
}

TEST_F(ksPinFormatOptions, TagsFollowTheChannelCountAndTheBus) {
  // A tag's text is its container size and channel mask, and "(ex)" is the plain tag, tried last.
  // Counts without a mask of their own get one with as many low bits as channels: five channels
  // give 0x1F. For 32 channels all bits are set, a value that shifting a 32-bit one by 32 could
  // not produce.
  struct {
    const char* Name;
    TPfoBounds Bounds;
    bool HDAudio;
    uint16_t Channels, Bits;
    std::vector<std::string> Tags;
  } const cases[] = {
      {"Mono", {1, 16, 16, 48000, 48000}, false, 1, 16, {"16 x [00000004]", "16 x [00000001]", "(ex)"}},
      {"Stereo", {2, 16, 16, 48000, 48000}, false, 2, 16, {"16 x [00000003]", "(ex)"}},
      {"Three", {3, 16, 16, 48000, 48000}, false, 3, 16, {"16 x [0000000B]", "(ex)"}},
      {"Quad", {4, 16, 16, 48000, 48000}, false, 4, 16,
       {"16 x [00000033]", "16 x [00000107]", "16 x [0000000F]", "(ex)"}},
      {"FiveHasNoTableMask", {5, 16, 16, 48000, 48000}, false, 5, 16, {"16 x [0000001F]", "(ex)"}},
      {"Six", {6, 16, 16, 48000, 48000}, false, 6, 16, {"16 x [0000003F]", "16 x [0000060F]", "(ex)"}},
      {"Seven", {7, 16, 16, 48000, 48000}, false, 7, 16, {"16 x [0000007F]", "(ex)"}},
      {"Eight", {8, 16, 16, 48000, 48000}, false, 8, 16, {"16 x [000000FF]", "16 x [0000063F]", "(ex)"}},
      {"UnknownIs32", {0xFFFFFFFF, 16, 16, 48000, 48000}, false, 32, 16, {"16 x [FFFFFFFF]", "(ex)"}},
      {"Plain24", {2, 24, 24, 48000, 48000}, false, 2, 24, {"24 x [00000003]", "(ex)"}},
      // HD Audio moves 24 bits only in 32-bit containers, so the plain tag
      // (whose container is the sample) is left out.
      {"HDAudio24", {2, 24, 24, 48000, 48000}, true, 2, 24, {"32 x [00000003]"}},
      {"HDAudio20", {2, 20, 20, 48000, 48000}, true, 2, 20, {"32 x [00000003]"}},
      {"HDAudio8", {1, 8, 8, 48000, 48000}, true, 1, 8, {"16 x [00000004]", "16 x [00000001]"}},
      {"HDAudio16", {2, 16, 16, 48000, 48000}, true, 2, 16, {"16 x [00000003]", "(ex)"}},
      {"HDAudio32", {2, 32, 32, 48000, 48000}, true, 2, 32, {"32 x [00000003]", "(ex)"}},
  };
  for (const auto& c : cases) {
    // Most cases share 48000 Hz, and several share channels and bits as well, so without clearing
    // the list their ranges would pile up in one option.
    FOptions->Clear();
    StreamFormatOptionsBuild(*FOptions, PfoRange(c.Bounds), c.HDAudio);
    EXPECT_EQ(PfoTagTexts(OnlyRangeOption(48000, c.Channels, c.Bits)), c.Tags) << c.Name;
  }
}

TEST_F(ksPinFormatOptions, RangesThatDescribeNoFormatAddNothing) {
  // Each range fails for one reason: no channels, swapped bounds, no bounds at all or no range
  // object. The list is not cleared between them, so the count of zero holds for all cases so far.
  struct {
    const char* Name;
    IRef<IkyxKSDataRange> Range;
  } const cases[] = {
      {"NoChannels", PfoRange({0, 16, 24, 44100, 48000})},
      {"BitsMinimumAboveMaximum", PfoRange({2, 24, 16, 44100, 48000})},
      {"RateMinimumAboveMaximum", PfoRange({2, 16, 24, 96000, 48000})},
      {"RateMinimumAboveMaximumOffTable", PfoRange({2, 16, 24, 50000, 40000})},
      {"NoAudioBounds", PfoHeaderOnlyRange()},
      {"Nothing", IRef<IkyxKSDataRange>()},
  };
  for (const auto& c : cases) {
    // A useless range is passed over without an exception, so that one bad entry from a driver
    // does not stop the others from being built.
    EXPECT_NO_THROW(StreamFormatOptionsBuild(*FOptions, c.Range, false)) << c.Name;
    EXPECT_EQ(FOptions->Count(), 0) << c.Name;
  }
  // The good range beside them still builds.
  StreamFormatOptionsBuild(*FOptions, PfoRange({2, 16, 16, 48000, 48000}), false);
  EXPECT_EQ(OptionTexts(), std::vector<std::string>{"48000HzX2X16"});
}

// --- The connect format ---------------------------------------------------------------

TEST_F(ksPinFormatOptions, TagsWriteTheWholeConnectFormat) {
  IRef<IkyxKSDataRange> range = PfoRange({2, 16, 24, 44100, 48000});
  StreamFormatOptionsBuild(*FOptions, range, false);
  TkyxKSFilterPinStreamFormatDataRangeOption* d = OnlyRangeOption(48000, 2, 24);
  // Accept, used at the end of each case, answers false for a range that is not ready, and
  // building alone does not make it ready.
  d->ReadySet(true);
  ASSERT_EQ(PfoTagTexts(d), (std::vector<std::string>{"24 x [00000003]", "(ex)"}));
  const auto rec32 = TkyxKSFilterPinStreamFormatTagOptionRecord::Create(0x3, 32);
  // Without HD Audio the build makes no 32-bit container for 24-bit samples, so this tag is added
  // by hand. It is the one case here in which container and valid bits differ.
  TkyxKSFilterPinStreamFormatTagOptionBase* ext32 = d->TagForce(&rec32);

  // Block size is channels times container bytes: 2 x 4 = 8 for the 32-bit container and 2 x 3 = 6
  // for the 24-bit one. Times 48000 that gives 384000 and 288000 bytes per second. The format size
  // is the 64-byte header plus 40 bytes for the extensible wave format or 18 for the plain one,
  // and cbSize 22 is the difference between those two.
  struct {
    const char* Name;
    TkyxKSFilterPinStreamFormatTagOptionBase* Tag;
    uint32_t FormatSize;
    uint16_t FormatTag, CbSize, BitsPerSample, ValidBits, BlockAlign;
    uint32_t AvgBytesPerSec, ChannelMask;
  } const cases[] = {
      {"Extensible32", ext32, 104, 0xFFFE, 22, 32, 24, 8, 384000, 0x3},
      {"Extensible24", d->Tags()->ItemTGet(0), 104, 0xFFFE, 22, 24, 24, 6, 288000, 0x3},
      // The plain tag writes no extension; what follows cbSize is not its own.
      {"Plain", d->Tags()->ItemTGet(1), 82, 1, 0, 24, 0xEEEE, 6, 288000, 0xEEEEEEEE},
  };
  for (const auto& c : cases) {
    TkyxKSFilterPinIO_ConnectionFormat f;
    // Filling the structure with 0xEE shows which fields a tag really writes. The zeros expected
    // below must have been stored by the tag, and for the plain tag the pattern must still stand
    // behind cbSize.
    std::memset(static_cast<void*>(&f), 0xEE, sizeof(f));
    c.Tag->ConnectCommandUpdate(f);
    EXPECT_EQ(f.df.FormatSize, c.FormatSize) << c.Name;
    EXPECT_EQ(f.df.Flags, 0u) << c.Name;
    EXPECT_EQ(f.df.SampleSize, 0u) << c.Name;
    EXPECT_EQ(f.df.Reserved, 0u) << c.Name;
    EXPECT_EQ(f.df.MajorFormat, KSDATAFORMAT_TYPE_AUDIO) << c.Name;
    EXPECT_EQ(f.df.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) << c.Name;
    EXPECT_EQ(f.df.Specifier, KSDATAFORMAT_SPECIFIER_WAVEFORMATEX) << c.Name;
    EXPECT_EQ(f.wfx.Format.wFormatTag, c.FormatTag) << c.Name;
    EXPECT_EQ(f.wfx.Format.nChannels, 2) << c.Name;
    EXPECT_EQ(f.wfx.Format.nSamplesPerSec, 48000u) << c.Name;
    EXPECT_EQ(f.wfx.Format.nAvgBytesPerSec, c.AvgBytesPerSec) << c.Name;
    EXPECT_EQ(f.wfx.Format.nBlockAlign, c.BlockAlign) << c.Name;
    EXPECT_EQ(f.wfx.Format.wBitsPerSample, c.BitsPerSample) << c.Name;
    EXPECT_EQ(f.wfx.Format.cbSize, c.CbSize) << c.Name;
    EXPECT_EQ(f.wfx.Samples.wValidBitsPerSample, c.ValidBits) << c.Name;
    EXPECT_EQ(f.wfx.dwChannelMask, c.ChannelMask) << c.Name;
    // The sub format lies in the extension, which the plain tag leaves untouched.
    if (c.CbSize == 22) {
      EXPECT_EQ(f.wfx.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) << c.Name;
    }

    // The format a tag writes is its own and no other tag's.
    for (TkyxKSFilterPinStreamFormatTagOptionBase* other : *d->Tags())
      EXPECT_EQ(other->MatchWaveFormat(f.wfx), other == c.Tag) << c.Name << " against " << other->AsString();
    // So is the sample format it yields.
    const TkyxSampleFormat s = c.Tag->SampleFormatCreate();
    // Each sample format must lead back to exactly one tag. The two 24-bit tags are told apart by
    // the valid bits, which the plain tag gives as 0.
    for (TkyxKSFilterPinStreamFormatTagOptionBase* other : *d->Tags())
      EXPECT_EQ(other->SampleFormatMatch(s), other == c.Tag) << c.Name << " against " << other->AsString();
    EXPECT_TRUE(d->Accept(s)) << c.Name;
  }
  EXPECT_EQ(ext32->SampleFormatCreate(), TkyxSampleFormat::Create(32, 24));
  EXPECT_EQ(d->Tags()->ItemTGet(1)->SampleFormatCreate(), TkyxSampleFormat::Create(24, 0));

  // A float range's plain tag is the float tag.
  FOptions->Clear();
  StreamFormatOptionsBuild(*FOptions, PfoRange({1, 32, 32, 48000, 48000}, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT), false);
  TkyxKSFilterPinStreamFormatDataRangeOption* fd = OnlyRangeOption(48000, 1, 32);
  TkyxKSFilterPinIO_ConnectionFormat f{};
  // One channel gives two extensible tags, one for each mono mask, so the plain tag has index 2.
  fd->Tags()->ItemTGet(2)->ConnectCommandUpdate(f);
  EXPECT_EQ(f.wfx.Format.wFormatTag, 3);
  // One channel of 32 bits takes 4 bytes.
  EXPECT_EQ(f.wfx.Format.nBlockAlign, 4);
}

TEST_F(ksPinFormatOptions, WaveFormatsDifferingInOneFieldAreNotTheTagsOwn) {
  StreamFormatOptionsBuild(*FOptions, PfoRange({2, 16, 16, 48000, 48000}), false);
  TkyxKSFilterPinStreamFormatDataRangeOption* d = OnlyRangeOption(48000, 2, 16);
  TkyxKSFilterPinStreamFormatTagOptionBase* ext = d->Tags()->ItemTGet(0);
  TkyxKSFilterPinStreamFormatTagOptionBase* plain = d->Tags()->ItemTGet(1);
  TkyxKSFilterPinIO_ConnectionFormat fe{}, fp{};
  ext->ConnectCommandUpdate(fe);
  plain->ConnectCommandUpdate(fp);
  // Both tags must know their own format first, or the mismatches below would prove nothing.
  ASSERT_TRUE(ext->MatchWaveFormat(fe.wfx));
  ASSERT_TRUE(plain->MatchWaveFormat(fp.wfx));

  // Rate and channels are the option's to compare, not the tag's.
  TWaveFormatExtensible w = fe.wfx;
  // Changes both fields at once and must still match, so whoever looks up a tag by wave format has
  // to compare rate and channels separately.
  w.Format.nSamplesPerSec = 44100;
  w.Format.nChannels = 6;
  EXPECT_TRUE(ext->MatchWaveFormat(w));

  struct {
    const char* Name;
    void (*Change)(TWaveFormatExtensible&);
  } const extChanges[] = {
      {"Tag", [](TWaveFormatExtensible& x) { x.Format.wFormatTag = 1; }},
      {"SubFormat", [](TWaveFormatExtensible& x) { x.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT; }},
      {"CbSize", [](TWaveFormatExtensible& x) { x.Format.cbSize = 0; }},
      {"ValidBits", [](TWaveFormatExtensible& x) { x.Samples.wValidBitsPerSample = 24; }},
      {"Container", [](TWaveFormatExtensible& x) { x.Format.wBitsPerSample = 32; }},
      {"Mask", [](TWaveFormatExtensible& x) { x.dwChannelMask = 0x33; }},
  };
  for (const auto& c : extChanges) {
    // Every case starts from a fresh copy, so just one field differs at a time.
    w = fe.wfx;
    c.Change(w);
    EXPECT_FALSE(ext->MatchWaveFormat(w)) << c.Name;
  }
  // A plain format has cbSize 0. With 22 it announces an extension and is no longer the plain
  // tag's, even if all other fields agree.
  const struct {
    const char* Name;
    void (*Change)(TWaveFormatExtensible&);
  } plainChanges[] = {
      {"Tag", [](TWaveFormatExtensible& x) { x.Format.wFormatTag = 3; }},
      {"CbSize22", [](TWaveFormatExtensible& x) { x.Format.cbSize = 22; }},
      {"Bits", [](TWaveFormatExtensible& x) { x.Format.wBitsPerSample = 24; }},
  };
  for (const auto& c : plainChanges) {
    w = fp.wfx;
    c.Change(w);
    EXPECT_FALSE(plain->MatchWaveFormat(w)) << c.Name;
  }
}

// --- Verification, readiness and announcements ------------------------------------------

class TPfoChangeLog : public TObject {
public:
  // Keeps only the property name, one entry for each announcement, so the length of the list tells
  // how often listeners were called.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

TEST_F(ksPinFormatOptions, VerificationMovesTheStatusAndKeepsTheResult) {
  StreamFormatOptionsBuild(*FOptions, PfoRange({2, 16, 16, 48000, 48000}), false);
  TkyxKSFilterPinStreamFormatDataRangeOption* d = OnlyRangeOption(48000, 2, 16);
  TkyxKSFilterPinStreamFormatTagOptionBase* tag = d->Tags()->ItemTGet(0);
  EXPECT_EQ(tag->Status(), kyxsftosNotAttempted);
  EXPECT_EQ(tag->LastResult(), S_FALSE);

  // Success and S_FALSE both count as verified. No match and no system resources say nothing
  // lasting about the format, so the tag goes back to not attempted and may be tried again. Other
  // errors rule the tag out. The result is kept in every case, even where the status goes back.
  struct {
    const char* Name;
    HRESULT Result;
    TkyxKSFilterPinStreamFormatTagOptionStatus Status;
    bool Available;
  } const cases[] = {
      {"Ok", S_OK, kyxsftosVerificationSucceeded, true},
      {"False", S_FALSE, kyxsftosVerificationSucceeded, true},
      {"NoMatch", HRESULT(0x80070491), kyxsftosNotAttempted, true},
      {"NoSystemResources", HRESULT(0x800705AA), kyxsftosNotAttempted, true},
      {"Fail", E_FAIL, kyxsftosVerificationFailed, false},
      {"NotSupported", HRESULT(0x80070032), kyxsftosVerificationFailed, false},
  };
  for (const auto& c : cases) {
    // Undoes the status left by the previous case, so that each one starts from not attempted.
    tag->StatusSet(kyxsftosNotAttempted);
    tag->VerificationBegin();
    EXPECT_EQ(tag->Status(), kyxsftosVerificationStarted) << c.Name;
    // A tag under verification is not on offer, so that it is not picked a second time before its
    // result is known.
    EXPECT_FALSE(tag->IsAvailableCheck()) << c.Name;
    tag->VerificationEnd(c.Result);
    EXPECT_EQ(tag->Status(), c.Status) << c.Name;
    EXPECT_EQ(tag->LastResult(), c.Result) << c.Name;
    EXPECT_EQ(tag->IsAvailableCheck(), c.Available) << c.Name;
    EXPECT_EQ(tag->VerificationSuceeded(), c.Status == kyxsftosVerificationSucceeded) << c.Name;
  }

  // Each change of the status is announced once.
  TPfoChangeLog log;
  // The reset comes before the listener is added, or it would be announced too and appear in the
  // log.
  tag->StatusSet(kyxsftosNotAttempted);
  tag->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TPfoChangeLog::Changed));
  tag->VerificationBegin();
  tag->VerificationBegin();
  tag->VerificationEnd(S_OK);
  tag->PropertyChangeNotificationRemove(&log);
  // Three calls give two entries: the first start and the successful end change the status, while
  // the second start finds it already started.
  EXPECT_EQ(log.Names, (std::vector<std::string>{"Status", "Status"}));
  // The logs store the status by its name.
  EXPECT_EQ(GetEnumName(TypeInfo<TkyxKSFilterPinStreamFormatTagOptionStatus>(), GetOrdProp(tag, "Status")),
            "kyxsftosVerificationSucceeded");
}

TEST_F(ksPinFormatOptions, OnlyReadyRangesWithAvailableTagsOfferTheirFormats) {
  IRef<IkyxKSDataRange> wide = PfoRange({2, 16, 24, 44100, 48000});
  IRef<IkyxKSDataRange> narrow = PfoRange({2, 16, 16, 48000, 48000});
  StreamFormatOptionsBuild(*FOptions, wide, false);
  StreamFormatOptionsBuild(*FOptions, narrow, false);
  // Both ranges allow this combination, so they share one option, in the order in which they were
  // built: wide at 0, narrow at 1.
  TkyxKSFilterPinStreamFormatOption* option = StreamFormatOptionForce(*FOptions, 48000, 2, 16);
  ASSERT_EQ(option->DataRanges()->Count(), 2);
  TkyxKSFilterPinStreamFormatDataRangeOption* dWide = option->DataRanges()->ItemTGet(0);
  TkyxKSFilterPinStreamFormatDataRangeOption* dNarrow = option->DataRanges()->ItemTGet(1);
  const TkyxSampleFormat s16 = TkyxSampleFormat::Create(16, 0);

  // Nothing is ready before the pin tells the current ranges.
  EXPECT_FALSE(option->IsAvailableCheck());
  EXPECT_FALSE(option->Accept(s16));

  TPfoChangeLog log;
  dNarrow->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&log, &TPfoChangeLog::Changed));
  // Constrained to the narrow range (read anew from the driver).
  option->DataRangesReadyUpdate({PfoRange({2, 16, 16, 48000, 48000})});
  EXPECT_FALSE(dWide->Ready());
  EXPECT_TRUE(dNarrow->Ready());
  EXPECT_TRUE(option->IsAvailableCheck());
  EXPECT_TRUE(option->Accept(s16));
  EXPECT_FALSE(option->Accept(TkyxSampleFormat::Create(24, 0)));
  option->DataRangesReadyUpdate({narrow, wide});
  EXPECT_TRUE(dWide->Ready());
  // The narrow range was ready after the first update and stays so in the second, which leaves one
  // announcement.
  EXPECT_EQ(log.Names, std::vector<std::string>{"Ready"});  // unchanged values are not announced

  // Failed tags leave the range; one failed tag leaves the others.
  option->DataRangesReadyUpdate({narrow});
  for (TkyxKSFilterPinStreamFormatTagOptionBase* tag : *dNarrow->Tags()) {
    // Checked before each failure: as long as one tag is left, both range and option remain
    // available. Only when the loop has failed the last tag do they drop out.
    EXPECT_TRUE(option->IsAvailableCheck());
    tag->VerificationBegin();
    tag->VerificationEnd(E_FAIL);
  }
  EXPECT_FALSE(dNarrow->IsAvailableCheck());
  EXPECT_FALSE(option->IsAvailableCheck());
  EXPECT_FALSE(option->Accept(s16));
  // The log is a local object, so the listener has to go before it does.
  dNarrow->PropertyChangeNotificationRemove(&log);
}

// --- Texts, filters, published properties, consistency checks --------------------------

TEST_F(ksPinFormatOptions, TextsFiltersAndChecks) {
  IRef<IkyxKSDataRange> range = PfoRange({2, 16, 24, 44100, 96000});
  StreamFormatOptionsBuild(*FOptions, range, false);
  TkyxKSFilterPinStreamFormatOption* option = StreamFormatOptionForce(*FOptions, 48000, 2, 24);
  EXPECT_EQ(option->AsString(), "48000HzX2X24");
  std::string rangeText = range->AsString();
  ASSERT_NE(rangeText.find("\r\n"), std::string::npos);
  // The range's own text spans several lines, while the option shows it on one. The line breaks
  // are removed with nothing put in their place.
  for (size_t at; (at = rangeText.find("\r\n")) != std::string::npos;) rangeText.erase(at, 2);
  EXPECT_EQ(option->DataRanges()->ItemTGet(0)->AsString(), rangeText);

  // Zero as a filter value means no filter and matches every option.
  EXPECT_TRUE(option->Filter_ChannelCountMatch(0));
  EXPECT_TRUE(option->Filter_ChannelCountMatch(2));
  EXPECT_FALSE(option->Filter_ChannelCountMatch(1));
  EXPECT_TRUE(option->Filter_SampleRateMatch(0));
  EXPECT_TRUE(option->Filter_SampleRateMatch(48000));
  EXPECT_FALSE(option->Filter_SampleRateMatch(44100));

  // Reads the properties by name through the type information, so renaming or unpublishing one
  // fails here.
  EXPECT_EQ(GetOrdProp(option, "SampleRate"), 48000);
  EXPECT_EQ(GetOrdProp(option, "ChannelCount"), 2);
  EXPECT_EQ(GetOrdProp(option, "BitsPerSample"), 24);
  EXPECT_EQ(GetObjectProp(option, "DataRanges"), option->DataRanges());
  TkyxKSFilterPinStreamFormatTagOptionBase* tag = option->DataRanges()->ItemTGet(0)->Tags()->ItemTGet(0);
  EXPECT_EQ(GetOrdProp(tag, "ChannelMask"), 3);
  // Built without HD Audio, so the container is as wide as the 24-bit sample. With it the size
  // would be 32.
  EXPECT_EQ(GetOrdProp(tag, "ContainerSizeInBits"), 24);

  EXPECT_THROW(TkyxKSFilterPinStreamFormatTagOptionRecord::Create(0, 16), EAssertionFailed);
  EXPECT_THROW(option->DataRangeOptionForce(IRef<IkyxKSDataRange>()), EAssertionFailed);
  // The exception is expected from the constructor. The delete only runs, and frees the object, if
  // none is raised.
  EXPECT_THROW(delete Create<TkyxKSFilterPinStreamFormatTagOption_Ex>(nullptr), EAssertionFailed);
  // The refused null range must not have left an entry behind.
  EXPECT_EQ(option->DataRanges()->Count(), 1);
}

}  // namespace
}  // namespace kyx
