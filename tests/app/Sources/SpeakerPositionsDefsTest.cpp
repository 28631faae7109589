// Speaker positions: default masks, layout and position captions, the
// index-to-position walk, sides, and the module's registration of its texts.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "app/Sources/SpeakerPositionsDefs.h"
#include "app/Sources/kyxSources_Registration.h"
#include "platform/rtl/Exceptions.h"
#include "tests/app/Sources/ModuleTestRegistration.h"

namespace kyx {
namespace {

// Pins the mask a channel count gets by default, with and without a configuration row, and past
// both ends of the range: -3 yields an empty mask, and 40 yields all 32 positions.
TEST(SpeakerPositionsDefs, DefaultMaskOfAChannelCount) {
  struct TCase {
    int32_t Count;
    uint32_t Mask;
  };
  // Counts with a configuration row take the first such row (4: 2.2, not
  // 3.1 or quad); others take the first positions.
  const TCase cases[] = {{1, 1},  {2, 3},   {3, 11}, {4, 263}, {6, 63},          {8, 255},
                         {0, 0},  {5, 31},  {7, 127}, {-3, 0},  {32, 0xFFFFFFFFu}, {40, 0xFFFFFFFFu}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Count);
    EXPECT_EQ(SpeakerPositionsDefaultGet(c.Count), c.Mask);
    // Counting the mask's bits must give the channel count back, limited to 0 to 32. For 4
    // channels, 263 is 256 + 4 + 2 + 1, so four bits are set; for 40, the expected count is 32.
    EXPECT_EQ(SpeakerPositionsCount(c.Mask), c.Count < 0 ? 0 : std::min(c.Count, 32));
  }
}

TEST(SpeakerPositionsDefs, LayoutCaptionOfAMask) {
  struct TCase {
    uint32_t Mask;
    const char* Caption;
  };
  // The whole mask picks the caption, not just its channel count: 63 and 1551 both have six
  // positions but name different 5.1 layouts. A mask that matches no row falls back to its bit
  // count, so 7 reads "3 channels" and 0 reads "0 channels".
  const TCase cases[] = {{11, "2.1 Stereo, subwoofer"},
                         {7, "3 channels"},
                         {0, "0 channels"},
                         {1, "Mono (Left)"},
                         {4, "Mono (Center)"},
                         {3, "Stereo"},
                         {263, "2.2 Stereo Surround"},
                         {15, "3.1 Stereo, center, subwoofer"},
                         {51, "4.0 Quadraphonic"},
                         {63, "5.1 Surround sound"},
                         {1551, "5.1 Surround"},
                         {255, "7.1 Surround sound"},
                         {1599, "7.1 Surround"},
                         {0xFFFFFFFFu, "32 channels"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Mask);
    EXPECT_EQ(SpeakerPositionsCaption(c.Mask), c.Caption);
  }
  // Starts at -1 so that the row written by the next call can be told from an untouched variable.
  int32_t row = -1;
  // An empty mask counts as found and yields the custom row, whereas a lookup by a count without a
  // row, such as 5, reports false.
  EXPECT_TRUE(SpeakerPositionsConfigByMask(0, row));
  EXPECT_EQ(row, CSpeakerPositionsConfigCustom);
  EXPECT_FALSE(SpeakerPositionsConfigByChannelCount(5, row));
  // The row count itself is already out of range as an index, so it must raise the range error
  // instead of returning a row.
  EXPECT_THROW(SpeakerPositionsConfigGet(CSpeakerPositionsConfigCount), ERangeError);
}

TEST(SpeakerPositionsDefs, PositionOfTheNthChannelInAMask) {
  struct TCase {
    int32_t Index;
    uint32_t Mask;
    int32_t Position;
  };
  // The index counts set bits from the lowest: 0b1010 has bits 1 and 3, so index 0 gives 1, index
  // 1 gives 3, and index 2 finds nothing and gives 255. Mask 263 skips from bit 2 to bit 8 for its
  // fourth channel. Index -1 gives 0 while bit 0 is clear (mask 2), but 255 once it is set (mask
  // 3). The last case makes sure the walk reaches bit 31.
  const TCase cases[] = {
      {0, 0b1010, 1},        {1, 0b1010, 3},       {2, 0b1010, 255},  // fewer positions than channels
      {3, 263, 8},           {31, 0xFFFFFFFFu, 31}, {32, 0xFFFFFFFFu, 255},
      {0, 0, 255},           {-1, 2, 0},           {-1, 3, 255},     {-2, 0, 255},
      {0, 0x80000000u, 31},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Index << " in " << c.Mask);
    // The cast compares and prints the position as a number, whatever the type of the result.
    EXPECT_EQ(int32_t(SpeakerPositionByIndexGet(c.Index, c.Mask)), c.Position);
  }
}

TEST(SpeakerPositionsDefs, PositionCaptionWithinALayout) {
  struct TCase {
    int32_t Channels;
    int32_t Position;
    const char* Caption;
  };
  // The channel count changes the wording of the same position: spFR is "Mono" alone, but "Right"
  // among two. Where no name applies, the text is the position plus one, so spFC, position 2,
  // reads "#3" among five channels.
  const TCase cases[] = {
      {1, spFL, "Left"},         {1, spFC, "Center"},       {1, spFR, "Mono"},
      {2, spFL, "Left"},         {2, spFR, "Right"},        {2, spRR, "Right"},
      {3, spFC, "Front center"}, {4, spRC, "Rear center"},  {6, spSub, "Low frequency"},
      {8, spTRR, "Top rear right"},
      {8, sp19, "#19"},          {6, sp32, "#32"},          {5, spFC, "#3"},  {0, spFL, "#1"},
      // Channel indices beyond the table stand in for positions: numbered,
      // never read past the table.
      {6, 40, "#41"},            {3, 255, "#256"},          {4, -1, "#0"},    {8, 32, "#33"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Position << " of " << c.Channels);
    EXPECT_EQ(SpeakerPositionCaption(c.Channels, c.Position), c.Caption);
  }
  // Here the channel count comes from the mask. Mask 63 has six bits and uses the full names; mask
  // 2 has a single bit, so spFR is captioned as a lone channel.
  EXPECT_EQ(SpeakerPositionCaptionInMask(63, spRR), "Rear right");
  EXPECT_EQ(SpeakerPositionCaptionInMask(2, spFR), "Mono");
}

TEST(SpeakerPositionsDefs, SideOfAPosition) {
  // The list holds spSub and spRC too, though neither is a right-hand speaker by name. Parity does
  // not decide either: spFR is position 1 and spRC is position 8.
  const std::vector<int32_t> right = {spFR, spSub, spRR, spFRC, spRC, spSR, spTFR, spTRC, spTRR,
                                      sp20, sp22, sp24, sp26, sp28, sp30, sp32};
  for (int32_t p = 0; p < CSpeakerPositionCount; ++p) {
    SCOPED_TRACE(p);
    // A position outside the list must report side 0, so center positions such as spFC count as
    // left.
    const bool isRight = std::find(right.begin(), right.end(), p) != right.end();
    EXPECT_EQ(SpeakerPositionIsRight(p), isRight);
    EXPECT_EQ(SpeakerPositionSideGet(p), isRight ? 1 : 0);
  }
  // Values that are no position still get a side, 0, the same answer as for the left.
  EXPECT_EQ(SpeakerPositionSideGet(CSpeakerPositionNone), 0);
  EXPECT_EQ(SpeakerPositionSideGet(-1), 0);
}

TEST(SpeakerPositionsDefs, SetTypeStoresAsAThirtyTwoBitSetOfNamedPositions) {
  const TTypeInfo* set = TypeInfo<TSpeakerPositions>();
  ASSERT_EQ(set->Kind, tkSet);
  EXPECT_EQ(set->OrdType, otULong);
  // Compares the addresses of the type information, so the set must refer to this very
  // enumeration. The assertion ends the test on a mismatch because the names below are read
  // through CompType.
  ASSERT_EQ(set->CompType, TypeInfo<TSpeakerPosition>());
  EXPECT_EQ(GetEnumNameCount(set->CompType), 32);
  EXPECT_EQ(GetEnumName(set->CompType, spSub), "spSub");
  EXPECT_EQ(GetEnumName(set->CompType, sp19), "sp19");
  EXPECT_EQ(GetEnumName(set->CompType, sp32), "sp32");
  // Each enumeration value is the bit number in the mask: spRC is 8, so the sum is 1 + 2 + 4 +
  // 256. Reordering the enumeration would therefore change the meaning of stored masks.
  EXPECT_EQ(SpeakerPositionsToMask(TSpeakerPositions{spFL, spFR, spFC, spRC}), 263u);
  EXPECT_EQ(SpeakerPositionsFromMask(0x80000001u), (TSpeakerPositions{spFL, sp32}));
}

// Each registered key must reach the text its routine prints: a
// translation written through the localizer's item shows in the caption.
TEST(SpeakerPositionsDefs, ModuleRegistersOnceAndItsTextsByKey) {
  // Ends the test if the module does not start, as the cases below depend on the texts it
  // registers.
  ASSERT_TRUE(ModuleTestRegisterAndStart("SpeakerPositionsDefs", &SpeakerPositionsDefs_UnitRegister));

  struct TCase {
    const char* Key;
    const char* English;
    // A function rather than a finished string, because the caption has to be built while the
    // translation is in place, not when the table is made.
    std::function<std::string()> Shown;
    // With the translation "x" and the English text.
    const char* Expected;
  };
  // Equal English texts have separate keys: "Left" belongs to one key for a single channel and to
  // another for two, and the channel count passed tells them apart. Mask 31 has five positions and
  // no row, so it shows that the translated format still receives its number.
  const TCase cases[] = {
      {"SSpeakerPosition_FrontLeft", "Front left", [] { return SpeakerPositionCaption(6, spFL); }, "xFront left"},
      {"SSpeakerPosition_LowFrequency", "Low frequency",
       [] { return SpeakerPositionCaption(6, spSub); }, "xLow frequency"},
      {"SSpeakerPosition_BackCenter", "Rear center", [] { return SpeakerPositionCaption(4, spRC); }, "xRear center"},
      {"SSpeakerPosition_TopBackRight", "Top rear right",
       [] { return SpeakerPositionCaption(8, spTRR); }, "xTop rear right"},
      {"SSpeakerPosition_Mono", "Mono", [] { return SpeakerPositionCaption(1, spFR); }, "xMono"},
      {"SSpeakerPosition_MonoLeft", "Left", [] { return SpeakerPositionCaption(1, spFL); }, "xLeft"},
      {"SSpeakerPosition_MonoCenter", "Center", [] { return SpeakerPositionCaption(1, spFC); }, "xCenter"},
      {"SSpeakerPosition_StereoLeft", "Left", [] { return SpeakerPositionCaption(2, spFL); }, "xLeft"},
      {"SSpeakerPosition_StereoRight", "Right", [] { return SpeakerPositionCaption(2, spFR); }, "xRight"},
      {"SSpeakerPositionsConfig_Mono_Left", "Mono (Left)", [] { return SpeakerPositionsCaption(1); }, "xMono (Left)"},
      {"SSpeakerPositionsConfig_2_2", "2.2 Stereo Surround",
       [] { return SpeakerPositionsCaption(263); }, "x2.2 Stereo Surround"},
      {"SSpeakerPositionsConfig_7_1_Surround", "7.1 Surround",
       [] { return SpeakerPositionsCaption(1599); }, "x7.1 Surround"},
      {"SSpeakerPositionsConfig_Custom_Format", "%d channels",
       [] { return SpeakerPositionsCaption(31); }, "x5 channels"},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(ModuleTestTextShown(c.Key, c.English, std::string("x") + c.English, c.Shown), c.Expected);
  // 18 positions, 5 layout texts, 12 configurations.
  TkyxLocalizer* localizer = TkyxLocalizer::Instance();
  // The prefix also matches the keys that begin with SSpeakerPositionsConfig, so this one count
  // covers all three groups: 18 + 5 + 12 = 35.
  int32_t registered = 0;
  for (int32_t i = 0; i < localizer->Count(); ++i)
    if (localizer->ItemGet(i)->Name.rfind("SSpeakerPosition", 0) == 0) ++registered;
  EXPECT_EQ(registered, 35);
}

// The program registers the channel, sampling and level modules after the
// quantity modules, in this order, and the generator signal module after them.
TEST(SpeakerPositionsDefs, ModulesRegisterInTheProgramsOrder) {
  kyxSources_Register();
  std::vector<int32_t> ids;
  for (const char* name : {"ResistanceDefs", "SpeakerPositionsDefs", "SoundcardDeviceChannels", "Samplings",
                           "Soundcards", "GeneratorSignalDefs"}) {
    const TkyxUnitEntry* entry = ModuleTestEntryFind(name);
    // Stops before the null entry would be dereferenced for its ID.
    ASSERT_NE(entry, nullptr);
    ids.push_back(entry->ID());
  }
  // Sorting alone would accept equal neighbours; together with the search for an adjacent pair it
  // proves that the IDs strictly increase.
  EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
  EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace kyx
