#pragma once
// Speaker positions: position n is bit n of a stream's channel mask, so a
// set of positions is a channel mask, and the k-th channel of a stream
// carries the k-th position present in the mask. This module names the
// positions, knows the usual speaker configurations (stereo, 2.1, 5.1, ...)
// and converts between channel counts, masks and positions.
//
//   uint32_t mask = SpeakerPositionsDefaultGet(6);             // 63: 5.1
//   TSpeakerPosition p = SpeakerPositionByIndexGet(3, mask);   // spSub
//   std::string name = SpeakerPositionCaptionInMask(mask, p);  // "Low frequency"
//   std::string layout = SpeakerPositionsCaption(mask);        // "5.1 Surround sound"
//
// Captions are localizable: the module "SpeakerPositionsDefs" registers them
// with the localizer when it starts. Main thread only.

#include <cstdint>
#include <string>

#include "platform/rtl/TypInfo.h"

namespace kyx {

// The 32 positions in bit order; sp19 ... sp32 (bits 18 ... 31) have no
// names of their own.
enum TSpeakerPosition : uint8_t {
  spFL, spFR, spFC, spSub, spRL, spRR, spFLC, spFRC, spRC, spSL, spSR, spTC, spTFL, spTFC, spTFR, spTRL, spTRC,
  spTRR, sp19, sp20, sp21, sp22, sp23, sp24, sp25, sp26, sp27, sp28, sp29, sp30, sp31, sp32
};
KYX_DECLARE_ENUM_TYPEINFO(TSpeakerPosition)

// No position at all (a channel index beyond the mask's positions).
inline constexpr TSpeakerPosition CSpeakerPositionNone = static_cast<TSpeakerPosition>(255);
// Rows of the position table.
inline constexpr int32_t CSpeakerPositionCount = 32;

// A set of positions: stored as the names of its members, one to one with a
// 32-bit channel mask.
using TSpeakerPositions = TSet<TSpeakerPosition>;
KYX_DECLARE_SET_TYPEINFO(TSpeakerPositions)

uint32_t SpeakerPositionsToMask(TSpeakerPositions APositions);
TSpeakerPositions SpeakerPositionsFromMask(uint32_t AMask);

// Number of set bits among bits 0 ... 31.
int32_t SpeakerPositionsCount(uint32_t AMask);
// The mask of positions 0 ... ACount - 1 (all 32 for 32 and more; 0 for
// ACount <= 0).
uint32_t SpeakerPositionsFirstN(int32_t ACount);

// One row of the speaker configuration table.
struct TSpeakerPositionsConfig {
  int32_t ChannelCount;
  uint32_t Mask;
  const char* Key;
  // The localizable caption; the last row's is a format taking the number
  // of channels ("%d channels").
  const std::string* Caption;
};
// Rows 0 ... 10 are the named layouts, row 11 the custom one (0 channels,
// mask 0).
inline constexpr int32_t CSpeakerPositionsConfigCount = 12;
inline constexpr int32_t CSpeakerPositionsConfigCustom = CSpeakerPositionsConfigCount - 1;
// ARow must be 0 ... CSpeakerPositionsConfigCount - 1 (ERangeError otherwise).
const TSpeakerPositionsConfig& SpeakerPositionsConfigGet(int32_t ARow);

// The first row, in table order, with that channel count / that mask.
bool SpeakerPositionsConfigByChannelCount(int32_t ACount, int32_t& ARow);
bool SpeakerPositionsConfigByMask(uint32_t AMask, int32_t& ARow);
// The mask of the first configuration with ACount channels, else the first
// ACount positions: 1 -> 1, 2 -> 3, 3 -> 11, 4 -> 263, 6 -> 63, 8 -> 255,
// 5 -> 31, 7 -> 127, 0 -> 0.
uint32_t SpeakerPositionsDefaultGet(int32_t ACount);
// The caption of the named layout with that mask; any other mask, the empty
// one included, is "%d channels" with its number of positions.
std::string SpeakerPositionsCaption(uint32_t AMask);

// The position of the AIndex-th (from 0) set bit of AMask; CSpeakerPositionNone
// when the mask has fewer. An AIndex of -1 answers spFL when bit 0 is clear.
TSpeakerPosition SpeakerPositionByIndexGet(int32_t AIndex, uint32_t AMask);
// The caption of a position within a layout of AChannelCount channels:
// "Left"/"Center"/"Mono" for one channel, "Left"/"Right" for two, the
// position's own caption for 3, 4, 6 and 8 channels, otherwise (and for any
// position without a row, 255 or a channel index used as position) "#%d"
// with APosition + 1.
std::string SpeakerPositionCaption(int32_t AChannelCount, int32_t APosition);
std::string SpeakerPositionCaptionInMask(uint32_t AMask, int32_t APosition);
// 0 (left) or 1 (right) from the position table; 0 for a position without a row.
int32_t SpeakerPositionSideGet(int32_t APosition);
bool SpeakerPositionIsRight(int32_t APosition);

// The localizable texts (English defaults until a language is loaded).
extern std::string SSpeakerPosition_Mono;
extern std::string SSpeakerPosition_MonoLeft;
extern std::string SSpeakerPosition_MonoCenter;
extern std::string SSpeakerPosition_StereoLeft;
extern std::string SSpeakerPosition_StereoRight;

// Registers the module "SpeakerPositionsDefs" (group 2); its start registers
// the texts with the localizer. Calling it again registers nothing more.
void SpeakerPositionsDefs_UnitRegister();

}  // namespace kyx
