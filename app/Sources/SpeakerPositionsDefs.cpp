/*
 * Answers questions about speaker layouts from two constant tables: one row per named position,
 * indexed by bit number, and one row per layout, searched from the top. Channel counts become
 * masks, masks become positions, and positions or masks become captions; a lookup that finds no
 * row falls back to the first N positions or to a numbered text. The tables hold pointers to the
 * caption strings, not copies, so a text replaced by the localizer shows up in later lookups.
 * SpeakerPositionsDefs_UnitRegister has to be called for those strings to be registered; until the
 * module starts, the English defaults apply.
 */
#include "app/Sources/SpeakerPositionsDefs.h"

#include <array>
#include <bit>

#include "app/Sources/ApplicationDefs.h"

#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

// The names follow the order of the enum, entry n naming bit n. Sets are stored by these names, so
// renaming or reordering them changes how saved sets are read.
KYX_ENUM_TYPEINFO(TSpeakerPosition, "spFL", "spFR", "spFC", "spSub", "spRL", "spRR", "spFLC", "spFRC", "spRC", "spSL",
                  "spSR", "spTC", "spTFL", "spTFC", "spTFR", "spTRL", "spTRC", "spTRR", "sp19", "sp20", "sp21", "sp22",
                  "sp23", "sp24", "sp25", "sp26", "sp27", "sp28", "sp29", "sp30", "sp31", "sp32")
KYX_SET_TYPEINFO(TSpeakerPositions)

std::string SSpeakerPosition_Mono = "Mono";
std::string SSpeakerPosition_MonoLeft = "Left";
std::string SSpeakerPosition_MonoCenter = "Center";
// Kept apart from the mono text of the same wording, so a translation can word the two
// differently.
std::string SSpeakerPosition_StereoLeft = "Left";
std::string SSpeakerPosition_StereoRight = "Right";

namespace {

// Positions 18 ... 31 are numbered, never localized.
const char* const CSpeakerPositionNumberFormat = "#%d";
// Named positions: the rows of the position table with a caption of their own.
constexpr int32_t CSpeakerPositionNamedCount = 18;

std::string SSpeakerPosition_FrontLeft = "Front left";
std::string SSpeakerPosition_FrontRight = "Front right";
std::string SSpeakerPosition_FrontCenter = "Front center";
std::string SSpeakerPosition_LowFrequency = "Low frequency";
std::string SSpeakerPosition_BackLeft = "Rear left";
std::string SSpeakerPosition_BackRight = "Rear right";
std::string SSpeakerPosition_FrontLeftOfCenter = "Front left of center";
std::string SSpeakerPosition_FrontRightOfCenter = "Front right of center";
std::string SSpeakerPosition_BackCenter = "Rear center";
std::string SSpeakerPosition_SideLeft = "Side left";
std::string SSpeakerPosition_SideRight = "Side right";
std::string SSpeakerPosition_TopCenter = "Top center";
std::string SSpeakerPosition_TopFrontLeft = "Top front left";
std::string SSpeakerPosition_TopFrontCenter = "Top front center";
std::string SSpeakerPosition_TopFrontRight = "Top front right";
std::string SSpeakerPosition_TopBackLeft = "Top rear left";
std::string SSpeakerPosition_TopBackCenter = "Top rear center";
std::string SSpeakerPosition_TopBackRight = "Top rear right";

std::string SSpeakerPositionsConfig_Mono_Left = "Mono (Left)";
std::string SSpeakerPositionsConfig_Mono_Center = "Mono (Center)";
std::string SSpeakerPositionsConfig_Stereo = "Stereo";
std::string SSpeakerPositionsConfig_2_1 = "2.1 Stereo, subwoofer";
std::string SSpeakerPositionsConfig_2_2 = "2.2 Stereo Surround";
std::string SSpeakerPositionsConfig_3_1 = "3.1 Stereo, center, subwoofer";
std::string SSpeakerPositionsConfig_Quad = "4.0 Quadraphonic";
std::string SSpeakerPositionsConfig_5_1_SurroundSound = "5.1 Surround sound";
std::string SSpeakerPositionsConfig_5_1_Surround = "5.1 Surround";
std::string SSpeakerPositionsConfig_7_1_SurroundSound = "7.1 Surround sound";
std::string SSpeakerPositionsConfig_7_1_Surround = "7.1 Surround";
std::string SSpeakerPositionsConfig_Custom_Format = "%d channels";

// Key is the name under which the text is registered, and Caption points at the string that holds
// the current text.
struct TSpeakerPositionRow {
  const char* Key;
  std::string* Caption;
  // 0 for left, 1 for right. Positions in the middle are given a side as well.
  int32_t Side;
};

// The row index is the position's bit number, so rows may not be reordered. Side does not follow
// from odd or even: spRC (8) is 1 and spSL (9) is 0.
const std::array<TSpeakerPositionRow, CSpeakerPositionNamedCount> CSpeakerPositionRows = {{
    {"SSpeakerPosition_FrontLeft", &SSpeakerPosition_FrontLeft, 0},
    {"SSpeakerPosition_FrontRight", &SSpeakerPosition_FrontRight, 1},
    {"SSpeakerPosition_FrontCenter", &SSpeakerPosition_FrontCenter, 0},
    {"SSpeakerPosition_LowFrequency", &SSpeakerPosition_LowFrequency, 1},
    {"SSpeakerPosition_BackLeft", &SSpeakerPosition_BackLeft, 0},
    {"SSpeakerPosition_BackRight", &SSpeakerPosition_BackRight, 1},
    {"SSpeakerPosition_FrontLeftOfCenter", &SSpeakerPosition_FrontLeftOfCenter, 0},
    {"SSpeakerPosition_FrontRightOfCenter", &SSpeakerPosition_FrontRightOfCenter, 1},
    {"SSpeakerPosition_BackCenter", &SSpeakerPosition_BackCenter, 1},
    {"SSpeakerPosition_SideLeft", &SSpeakerPosition_SideLeft, 0},
    {"SSpeakerPosition_SideRight", &SSpeakerPosition_SideRight, 1},
    {"SSpeakerPosition_TopCenter", &SSpeakerPosition_TopCenter, 0},
    {"SSpeakerPosition_TopFrontLeft", &SSpeakerPosition_TopFrontLeft, 0},
    {"SSpeakerPosition_TopFrontCenter", &SSpeakerPosition_TopFrontCenter, 0},
    {"SSpeakerPosition_TopFrontRight", &SSpeakerPosition_TopFrontRight, 1},
    {"SSpeakerPosition_TopBackLeft", &SSpeakerPosition_TopBackLeft, 0},
    {"SSpeakerPosition_TopBackCenter", &SSpeakerPosition_TopBackCenter, 1},
    {"SSpeakerPosition_TopBackRight", &SSpeakerPosition_TopBackRight, 1},
}};

// Row order matters, because a search by channel count takes the first match: of the three
// four-channel rows, 263 wins over 15 and 51. The number of set bits in each mask equals its
// channel count, for example 1551 = 1024 + 512 + 15 with six bits. The custom row must stay last,
// where CSpeakerPositionsConfigCustom expects it.
const std::array<TSpeakerPositionsConfig, CSpeakerPositionsConfigCount> CSpeakerPositionsConfigs = {{
    {1, 1, "SSpeakerPositionsConfig_Mono_Left", &SSpeakerPositionsConfig_Mono_Left},
    {1, 4, "SSpeakerPositionsConfig_Mono_Center", &SSpeakerPositionsConfig_Mono_Center},
    {2, 3, "SSpeakerPositionsConfig_Stereo", &SSpeakerPositionsConfig_Stereo},
    {3, 11, "SSpeakerPositionsConfig_2_1", &SSpeakerPositionsConfig_2_1},
    {4, 263, "SSpeakerPositionsConfig_2_2", &SSpeakerPositionsConfig_2_2},
    {4, 15, "SSpeakerPositionsConfig_3_1", &SSpeakerPositionsConfig_3_1},
    {4, 51, "SSpeakerPositionsConfig_Quad", &SSpeakerPositionsConfig_Quad},
    {6, 63, "SSpeakerPositionsConfig_5_1_SurroundSound", &SSpeakerPositionsConfig_5_1_SurroundSound},
    {6, 1551, "SSpeakerPositionsConfig_5_1_Surround", &SSpeakerPositionsConfig_5_1_Surround},
    {8, 255, "SSpeakerPositionsConfig_7_1_SurroundSound", &SSpeakerPositionsConfig_7_1_SurroundSound},
    {8, 1599, "SSpeakerPositionsConfig_7_1_Surround", &SSpeakerPositionsConfig_7_1_Surround},
    {0, 0, "SSpeakerPositionsConfig_Custom_Format", &SSpeakerPositionsConfig_Custom_Format},
}};

void SpeakerPositionsDefs_Initialize() {
  for (const TSpeakerPositionRow& row : CSpeakerPositionRows) ModuleTextsRegister({{row.Key, row.Caption}});
  ModuleTextsRegister({
      {"SSpeakerPosition_Mono", &SSpeakerPosition_Mono},
      {"SSpeakerPosition_MonoLeft", &SSpeakerPosition_MonoLeft},
      {"SSpeakerPosition_MonoCenter", &SSpeakerPosition_MonoCenter},
      {"SSpeakerPosition_StereoLeft", &SSpeakerPosition_StereoLeft},
      {"SSpeakerPosition_StereoRight", &SSpeakerPosition_StereoRight},
  });
  // The table exposes its captions as const to callers, but the strings themselves are not const,
  // so casting it away for the localizer is well defined.
  for (const TSpeakerPositionsConfig& row : CSpeakerPositionsConfigs)
    ModuleTextsRegister({{row.Key, const_cast<std::string*>(row.Caption)}});
}

// Numbers count from 1, so position 18 reads "#19" and 255 reads "#256". Widening before the
// addition keeps the largest int32_t from overflowing.
std::string SpeakerPositionNumberCaption(int32_t APosition) {
  return Format(CSpeakerPositionNumberFormat, {static_cast<int64_t>(APosition) + 1});
}

}  // namespace

uint32_t SpeakerPositionsToMask(TSpeakerPositions APositions) { return static_cast<uint32_t>(APositions.Bits()); }

TSpeakerPositions SpeakerPositionsFromMask(uint32_t AMask) { return TSpeakerPositions::FromBits(AMask); }

int32_t SpeakerPositionsCount(uint32_t AMask) { return std::popcount(AMask); }

// Shifting a 32-bit value by 32 is undefined, so counts from 32 up are answered before the shift.
// For 5 the result is 32 - 1 = 31.
uint32_t SpeakerPositionsFirstN(int32_t ACount) {
  if (ACount <= 0) return 0;
  if (ACount >= CSpeakerPositionCount) return 0xFFFFFFFFu;
  return (uint32_t(1) << ACount) - 1;
}

const TSpeakerPositionsConfig& SpeakerPositionsConfigGet(int32_t ARow) {
  if (ARow < 0 || ARow >= CSpeakerPositionsConfigCount) RaiseRangeError();
  return CSpeakerPositionsConfigs[static_cast<size_t>(ARow)];
}

namespace {

// The first configuration row that AMatch accepts.
template <class F>
bool SpeakerPositionsConfigFind(F AMatch, int32_t& ARow) {
  // ARow is written on a match alone; after a false result it still holds what the caller put
  // there, which may be uninitialized.
  for (int32_t row = 0; row < CSpeakerPositionsConfigCount; ++row) {
    if (AMatch(CSpeakerPositionsConfigs[static_cast<size_t>(row)])) {
      ARow = row;
      return true;
    }
  }
  return false;
}

}  // namespace

// A count of 0 matches the custom row, so the result is true with row 11; a count of 5 or 7
// matches nothing.
bool SpeakerPositionsConfigByChannelCount(int32_t ACount, int32_t& ARow) {
  return SpeakerPositionsConfigFind([&](const TSpeakerPositionsConfig& c) { return c.ChannelCount == ACount; }, ARow);
}

bool SpeakerPositionsConfigByMask(uint32_t AMask, int32_t& ARow) {
  return SpeakerPositionsConfigFind([&](const TSpeakerPositionsConfig& c) { return c.Mask == AMask; }, ARow);
}

uint32_t SpeakerPositionsDefaultGet(int32_t ACount) {
  int32_t row;
  // Four channels give 263 from the table, not the 15 that the first four positions would make.
  // Five have no row and get 31.
  if (SpeakerPositionsConfigByChannelCount(ACount, row)) return CSpeakerPositionsConfigs[static_cast<size_t>(row)].Mask;
  return SpeakerPositionsFirstN(ACount);
}

std::string SpeakerPositionsCaption(uint32_t AMask) {
  int32_t row;
  // A mask of 0 does match a row, the custom one, whose caption is a format and not a finished
  // text; the second test sends it on to Format, which gives "0 channels". Mask 7 matches no row
  // and reads "3 channels".
  if (SpeakerPositionsConfigByMask(AMask, row) && row != CSpeakerPositionsConfigCustom)
    return *CSpeakerPositionsConfigs[static_cast<size_t>(row)].Caption;
  return Format(SSpeakerPositionsConfig_Custom_Format, {SpeakerPositionsCount(AMask)});
}

TSpeakerPosition SpeakerPositionByIndexGet(int32_t AIndex, uint32_t AMask) {
  // The count of set bits seen so far starts at -1, so an index of -1 is met
  // at position 0 before bit 0 is counted.
  int32_t seen = -1;
  for (int32_t position = 0; position < CSpeakerPositionCount; ++position) {
    if ((AMask & (uint32_t(1) << position)) != 0) ++seen;
    // For mask 11 and index 2, bits 0 and 1 bring the count to 1, bit 2 is clear and leaves it
    // there, and bit 3 raises it to 2, so spSub is returned. For an index of 0 or more the count
    // can first reach it on a set bit, so the position found is present in the mask.
    if (seen == AIndex) return static_cast<TSpeakerPosition>(position);
  }
  return CSpeakerPositionNone;
}

// The channel count picks the wording and the position picks the text within it, so the same spFL
// reads "Left" in stereo, "Front left" in 5.1 and "#1" with five channels.
std::string SpeakerPositionCaption(int32_t AChannelCount, int32_t APosition) {
  switch (AChannelCount) {
    case 1:
      if (APosition == spFL) return SSpeakerPosition_MonoLeft;
      if (APosition == spFC) return SSpeakerPosition_MonoCenter;
      return SSpeakerPosition_Mono;
    case 2:
      // With two channels, any position other than spFL counts as the right one, even spFC or
      // CSpeakerPositionNone.
      return APosition == spFL ? SSpeakerPosition_StereoLeft : SSpeakerPosition_StereoRight;
    case 3: case 4: case 6: case 8:
      // A channel index stands in for the position of a channel beyond the
      // mask, so the value may lie past the table: such a one is numbered.
      if (APosition >= 0 && APosition < CSpeakerPositionNamedCount)
        return *CSpeakerPositionRows[static_cast<size_t>(APosition)].Caption;
      return SpeakerPositionNumberCaption(APosition);
    // Covers 5 and 7 channels, counts above 8, and 0 or less. Here even a position with a caption
    // of its own is numbered.
    default:
      return SpeakerPositionNumberCaption(APosition);
  }
}

// The count comes from the mask's set bits: position 3 reads "Low frequency" in mask 63 but "#4"
// in mask 31, which has five channels.
std::string SpeakerPositionCaptionInMask(uint32_t AMask, int32_t APosition) {
  return SpeakerPositionCaption(SpeakerPositionsCount(AMask), APosition);
}

int32_t SpeakerPositionSideGet(int32_t APosition) {
  // Without this test the parity below would answer 1 for CSpeakerPositionNone (255) and -1 for a
  // negative odd position.
  if (APosition < 0 || APosition >= CSpeakerPositionCount) return 0;
  if (APosition < CSpeakerPositionNamedCount) return CSpeakerPositionRows[static_cast<size_t>(APosition)].Side;
  // Numbered positions alternate by parity: 18 is left and 19 is right.
  return APosition % 2;
}

// CSpeakerPositionNone and other values outside the 32 positions have side 0, so they are reported
// as not right.
bool SpeakerPositionIsRight(int32_t APosition) { return SpeakerPositionSideGet(APosition) == 1; }

// Registers the start routine without running it here; the nullptr means no second routine is
// given. The name tested must be the name registered, or a repeated call would register the module
// twice.
void SpeakerPositionsDefs_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  if (!units->IsUnitRegistered("SpeakerPositionsDefs"))
    units->UnitRegister("SpeakerPositionsDefs", &SpeakerPositionsDefs_Initialize, nullptr, 2, false);
}

}  // namespace kyx
