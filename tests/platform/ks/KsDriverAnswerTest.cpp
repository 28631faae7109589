// The answer helpers drivers build their property answers with: the
// layouts callers parse (item lists, ranges in their own size, strings,
// set lists, basic-support descriptions) and the size rule on each.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/ks/KsDriver.h"

namespace kyx {
namespace {

// The request points into AOutput, so the vector must outlive it and must not be resized
// meanwhile. An empty vector becomes a null output of size 0, which is how a caller asks for the
// needed size.
TKsIoRequest KsAnswerT_Request(std::vector<uint8_t>& AOutput, const void* AInput = nullptr, uint32_t AInputSize = 0) {
  TKsIoRequest request;
  request.Input = AInput;
  request.InputSize = AInputSize;
  request.Output = AOutput.empty() ? nullptr : AOutput.data();
  request.OutputSize = static_cast<uint32_t>(AOutput.size());
  return request;
}

// Each range is copied for as many bytes as its FormatSize says, but never for more than the
// record holds. The first therefore ends after its KSDATARANGE, and the second, claiming 4096,
// stops at sizeof(KSDATARANGE_AUDIO).
TEST(KsDriverAnswer, RangesGoOutInTheirOwnFormatSizeCappedAtTheRecord) {
  KSDATARANGE_AUDIO shortRange{};
  shortRange.DataRange.FormatSize = sizeof(KSDATARANGE);
  shortRange.MaximumChannels = 7;  // beyond its FormatSize: not sent
  KSDATARANGE_AUDIO oversized{};
  oversized.DataRange.FormatSize = 4096;
  oversized.MaximumChannels = 2;
  std::vector<uint8_t> out(512, 0xEE);
  uint32_t returned = 0;
  ASSERT_EQ(KsAnswerRanges(KsAnswerT_Request(out), {shortRange, oversized}, returned), ERROR_SUCCESS);
  const uint32_t expected = sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE) + sizeof(KSDATARANGE_AUDIO);
  EXPECT_EQ(returned, expected);
  const auto header = KsRead<KSMULTIPLE_ITEM>(out.data());
  EXPECT_EQ(header.Size, expected);
  EXPECT_EQ(header.Count, 2u);
  const auto second = KsRead<KSDATARANGE_AUDIO>(out.data(), sizeof(KSMULTIPLE_ITEM) + sizeof(KSDATARANGE));
  // Only the copied length is capped; the claimed size goes out unchanged.
  EXPECT_EQ(second.DataRange.FormatSize, 4096u);
  EXPECT_EQ(second.MaximumChannels, 2u);
  // The fill byte just past the answer is untouched, so nothing was written beyond the returned
  // size.
  EXPECT_EQ(out[expected], 0xEE);
}

// Three items need 8 + 3 * 4 = 20 bytes. Without an output the answer is ERROR_MORE_DATA, with 19
// bytes ERROR_INSUFFICIENT_BUFFER, and both report the 20 bytes needed so that the caller can ask
// again.
TEST(KsDriverAnswer, ItemListsCarryTheirSizeAndCountAndFollowTheSizeRule) {
  const std::vector<uint32_t> items{5, 6, 7};
  std::vector<uint8_t> none;
  uint32_t returned = 0;
  EXPECT_EQ(KsAnswerItems(KsAnswerT_Request(none), items, returned), ERROR_MORE_DATA);
  EXPECT_EQ(returned, 20u);
  std::vector<uint8_t> shortOut(19);
  EXPECT_EQ(KsAnswerItems(KsAnswerT_Request(shortOut), items, returned), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(returned, 20u);
  std::vector<uint8_t> out(20);
  ASSERT_EQ(KsAnswerItems(KsAnswerT_Request(out), items, returned), ERROR_SUCCESS);
  EXPECT_EQ(KsRead<KSMULTIPLE_ITEM>(out.data()).Size, 20u);
  EXPECT_EQ(KsRead<KSMULTIPLE_ITEM>(out.data()).Count, 3u);
  // Offset 16 is the third item, after the 8-byte header and two items of 4 bytes.
  EXPECT_EQ(KsRead<uint32_t>(out.data(), 16), 7u);
}

TEST(KsDriverAnswer, StringsAreZeroTerminatedUtf16AndAnEmptyNameIsNotFound) {
  std::vector<uint8_t> out(64, 0xEE);
  uint32_t returned = 99;
  EXPECT_EQ(KsAnswerString(KsAnswerT_Request(out), "", returned), ERROR_NOT_FOUND);
  // Three UTF-8 bytes make two characters, M and U+00E4. As UTF-16 with a terminator they take 3 *
  // 2 = 6 bytes, low byte first.
  ASSERT_EQ(KsAnswerString(KsAnswerT_Request(out), "M\xC3\xA4", returned), ERROR_SUCCESS);
  ASSERT_EQ(returned, 6u);
  const uint8_t expected[] = {'M', 0, 0xE4, 0, 0, 0};
  EXPECT_EQ(std::memcmp(out.data(), expected, sizeof(expected)), 0);
}

TEST(KsDriverAnswer, SetSupportListsTheSetsForTheNullSetAndElseTellsWhetherOneIsListed) {
  const std::vector<TGUID> sets{KSPROPSETID_Pin, KSPROPSETID_Audio};
  std::vector<uint8_t> out(64);
  uint32_t returned = 99;
  KSPROPERTY query{TGUID{}, 0, KSPROPERTY_TYPE_SETSUPPORT};
  ASSERT_EQ(KsAnswerSetSupport(KsAnswerT_Request(out, &query, sizeof(query)), sets, returned), ERROR_SUCCESS);
  ASSERT_EQ(returned, 2 * sizeof(TGUID));
  EXPECT_EQ(KsRead<TGUID>(out.data(), sizeof(TGUID)), KSPROPSETID_Audio);
  query.Set = KSPROPSETID_Audio;
  // Set to a stale value again, so that the 0 below shows the helper resets the count when it only
  // confirms a set and sends no data.
  returned = 99;
  EXPECT_EQ(KsAnswerSetSupport(KsAnswerT_Request(out, &query, sizeof(query)), sets, returned), ERROR_SUCCESS);
  EXPECT_EQ(returned, 0u);
  query.Set = KSPROPSETID_Topology;
  EXPECT_EQ(KsAnswerSetSupport(KsAnswerT_Request(out, &query, sizeof(query)), sets, returned), ERROR_NOT_FOUND);
}

TEST(KsDriverAnswer, BasicSupportAnswersEachOutputSizeAsCallersProbe) {
  const KSPROPERTY_MEMBERSHEADER members{KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 2,
                                         KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
  const KSPROPERTY_STEPPING_LONG step{65536, 0, {-96 * 65536, 0}};
  // The description is the header, one members header and then both steps, back to back. The first
  // argument returns as PropTypeSet.Id, and MembersListCount is 1 because it counts lists, not the
  // two steps inside.
  const std::vector<uint8_t> description = KsBasicSupportDescription(3, members, {step, step});
  const auto full = static_cast<uint32_t>(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                                          2 * sizeof(KSPROPERTY_STEPPING_LONG));
  ASSERT_EQ(description.size(), full);
  const auto header = KsRead<KSPROPERTY_DESCRIPTION>(description.data());
  EXPECT_EQ(header.AccessFlags, KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT);
  EXPECT_EQ(header.DescriptionSize, full);
  EXPECT_EQ(header.PropTypeSet.Set, KSPROPTYPESETID_General);
  EXPECT_EQ(header.PropTypeSet.Id, 3u);
  EXPECT_EQ(header.MembersListCount, 1u);
  EXPECT_EQ(KsRead<KSPROPERTY_STEPPING_LONG>(description.data(), full - sizeof(step)).Bounds.SignedMinimum,
            -96 * 65536);

  struct TCase {
    uint32_t OutputSize;
    uint32_t Result;
    uint32_t Returned;
  };
  const uint32_t headerSize = sizeof(KSPROPERTY_DESCRIPTION);
  // Four bytes get only the leading access flags, and room for the header gets the header alone.
  // One byte less than full still yields just the header, never a cut-off members list. Eight
  // bytes fit neither short form and are refused with the full size.
  for (const TCase c : {TCase{0, ERROR_MORE_DATA, full}, TCase{4, ERROR_SUCCESS, 4},
                        TCase{8, ERROR_INSUFFICIENT_BUFFER, full}, TCase{headerSize, ERROR_SUCCESS, headerSize},
                        TCase{full - 1, ERROR_SUCCESS, headerSize}, TCase{full + 8, ERROR_SUCCESS, full}}) {
    SCOPED_TRACE(c.OutputSize);
    std::vector<uint8_t> out(c.OutputSize, 0xEE);
    uint32_t returned = 0;
    EXPECT_EQ(KsAnswerBasicSupport(KsAnswerT_Request(out), description, returned), c.Result);
    EXPECT_EQ(returned, c.Returned);
    if (c.Result == ERROR_SUCCESS) {
      EXPECT_EQ(std::memcmp(out.data(), description.data(), returned), 0);
      // An answer that fills the buffer exactly has no byte after it to look at.
      if (returned < out.size()) {
        EXPECT_EQ(out[returned], 0xEE);
      }
    }
  }
}

TEST(KsDriverAnswer, APlainGetOrSetIsThatFlagAloneAmongGetSetAndBasicSupport) {
  struct TCase {
    uint32_t Flags;
    bool Get;
    bool Set;
  };
  // Only get, set and basic support are weighed against each other: adding the topology flag to a
  // get keeps it a plain get, while adding basic support makes it neither a get nor a set.
  for (const TCase c : {TCase{KSPROPERTY_TYPE_GET, true, false}, TCase{KSPROPERTY_TYPE_SET, false, true},
                        TCase{KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET, false, false},
                        TCase{KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_BASICSUPPORT, false, false},
                        TCase{KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT, false, false},
                        TCase{KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_TOPOLOGY, true, false},
                        TCase{KSPROPERTY_TYPE_BASICSUPPORT, false, false}, TCase{0, false, false}}) {
    SCOPED_TRACE(c.Flags);
    EXPECT_EQ(KsPropertyIsGet(c.Flags), c.Get);
    EXPECT_EQ(KsPropertyIsSet(c.Flags), c.Set);
  }
}

// A format record of a connection: KSDATAFORMAT, then an extensible wave
// format; AFormatSize and ACbSize say how much of it the record claims.
std::vector<uint8_t> KsAnswerT_FormatRecord(uint32_t AFormatSize, uint16_t ACbSize, const TGUID& AMajor) {
  KSDATAFORMAT header{};
  header.FormatSize = AFormatSize;
  header.MajorFormat = AMajor;
  header.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  header.Specifier = KSDATAFORMAT_SPECIFIER_WAVEFORMATEX;
  WAVEFORMATEXTENSIBLE wave{};
  wave.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
  wave.Format.nChannels = 2;
  wave.Format.cbSize = ACbSize;
  wave.Samples.wValidBitsPerSample = 24;
  // Differs from the PCM subformat in the header, so the check after reading shows that Ext was
  // filled from the wave format and not from the header.
  wave.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  std::vector<uint8_t> bytes;
  KsAppend(bytes, header);
  KsAppend(bytes, wave);
  return bytes;
}

TEST(KsDriverAnswer, AFormatRecordIsReadOnlyWhenItsLayoutHolds) {
  const uint32_t full = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEXTENSIBLE);
  const uint32_t plain = sizeof(KSDATAFORMAT) + sizeof(WAVEFORMATEX);
  struct TCase {
    const char* What;
    uint32_t FormatSize;
    uint16_t CbSize;
    TGUID Major;
    uint32_t Given;  // bytes handed over
    uint32_t Result;
  };
  // Every refused case spoils one thing. 63 bytes are one short of the header, and cbSize 21 is
  // one short of the 22 the extension needs. In "extension cut off" the bytes are all there, but
  // FormatSize ends the record before the extension, so the claimed size binds too. A wrong major
  // type answers ERROR_NO_MATCH, which sets a well-formed record of another kind apart from a
  // malformed one.
  for (const TCase c : {TCase{"whole", full, WAVEFORMATEXTENSIBLE_EXTRA_SIZE, KSDATAFORMAT_TYPE_AUDIO, full, ERROR_SUCCESS},
                        TCase{"shorter than its header", full, 22, KSDATAFORMAT_TYPE_AUDIO, 63, ERROR_INVALID_PARAMETER},
                        TCase{"claims more than given", full, 22, KSDATAFORMAT_TYPE_AUDIO, full - 1,
                              ERROR_INVALID_PARAMETER},
                        TCase{"no room for a wave format", plain - 1, 22, KSDATAFORMAT_TYPE_AUDIO, full,
                              ERROR_INVALID_PARAMETER},
                        TCase{"not audio", full, 22, TGUID{}, full, ERROR_NO_MATCH},
                        TCase{"extension too small", full, 21, KSDATAFORMAT_TYPE_AUDIO, full, ERROR_INVALID_PARAMETER},
                        TCase{"extension cut off", plain, 22, KSDATAFORMAT_TYPE_AUDIO, full, ERROR_INVALID_PARAMETER}}) {
    SCOPED_TRACE(c.What);
    // The buffer is full length in each case and Given never exceeds it; only the sizes claimed
    // and handed over vary.
    const std::vector<uint8_t> bytes = KsAnswerT_FormatRecord(c.FormatSize, c.CbSize, c.Major);
    TKsWaveFormat format;
    ASSERT_EQ(KsWaveFormatRead(bytes.data(), c.Given, format), c.Result);
    if (c.Result != ERROR_SUCCESS) continue;
    // The wave records are packed: their fields are read by value.
    EXPECT_TRUE(format.Extensible);
    EXPECT_EQ(uint16_t{format.Wave.nChannels}, 2);
    EXPECT_EQ(uint16_t{format.Ext.Samples.wValidBitsPerSample}, 24);
    EXPECT_EQ(TGUID{format.Ext.SubFormat}, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
  }
  TKsWaveFormat format;
  // A null record is refused even when the size given with it would be enough.
  EXPECT_EQ(KsWaveFormatRead(nullptr, full, format), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace kyx
