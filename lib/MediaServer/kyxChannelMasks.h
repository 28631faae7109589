#pragma once
// Speaker positions and channel masks. A channel mask is a set of speaker
// position flags: bit n is speaker position n, the channel's absolute index.
// The channels of an interleaved buffer are the set bits in ascending order,
// the lowest set bit being local channel 0. A mask of 0 names no positions;
// local and absolute indices are then the same. ChannelIndexNone answers where
// a mapping has none.
//
//   ChannelMaskLocalIndexOf(0x33, 4);      // 2: bits 0, 1 lie below bit 4
//   ChannelMaskAbsoluteIndexOf(0x33, 2);   // 4
//   TkyxChannelsConfigWrapper w;
//   w.ConfigSet(0x3F);
//   w.ToString();                          // "FL, FR, FC, LF, BL, BR"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Object.h"

namespace kyx {

enum TkyxChannelNameKind : uint8_t { kyxcnkShort, kyxcnkFull };

// One speaker position: its absolute index, its flag, the colour channels of
// that position are drawn in by default ($00BBGGRR) and its names.
struct TkyxChannelMaskFlagDescription {
  int32_t Index_ = 0;
  uint32_t F = 0;
  uint32_t ColorDefault = 0;
  std::string Name;
  std::string FullName;

  const std::string& Names(TkyxChannelNameKind AKind) const { return AKind == kyxcnkShort ? Name : FullName; }
};

inline constexpr uint16_t ChannelIndexNone = 0xFFFF;
inline constexpr int32_t ChannelMaskFlagCount = 18;
// The platform's colour value for "no colour".
inline constexpr uint32_t ChannelColorNone = 0x1FFFFFFF;

// The 18 speaker positions, in ascending bit order.
extern const TkyxChannelMaskFlagDescription ChannelMaskFlagTable[ChannelMaskFlagCount];

// 1 shl (AIndex and 31).
uint32_t ChannelFlagOf(int32_t AIndex);
// The bit number of a flag with exactly one bit set; anything else fails an
// assertion ("channel flag is empty" for 0).
int32_t ChannelFlagIndexOf(uint32_t AFlag);
// The local index of speaker position AAbsoluteIndex (< 32, assertion) in a
// buffer described by AMask: the number of set bits below it, AAbsoluteIndex
// itself for mask 0, ChannelIndexNone when the position is not in the mask.
uint16_t ChannelMaskLocalIndexOf(uint32_t AMask, uint16_t AAbsoluteIndex);
// The speaker position of local channel ALocalIndex (< 32, assertion): the set
// bit with exactly ALocalIndex set bits below it, ALocalIndex itself for mask
// 0, ChannelIndexNone when the mask has too few set bits.
uint16_t ChannelMaskAbsoluteIndexOf(uint32_t AMask, uint16_t ALocalIndex);
// The table row of speaker position AIndex (≥ 0, assertion), or for a
// position without a row: flag 0, ChannelColorNone, "??[<index>]", "unknown".
TkyxChannelMaskFlagDescription ChannelMaskFlagDescriptionGet(int32_t AIndex);
// The rows of the table positions set in AMask, ascending; bits 18 to 31
// yield nothing.
std::vector<TkyxChannelMaskFlagDescription> ChannelMaskFlagDescriptionsGet(uint32_t AMask);
std::vector<std::string> ChannelMaskFlagNamesGet(std::span<const TkyxChannelMaskFlagDescription> ADescriptions);

// A channel configuration with its per-channel descriptions and its text
// form. It is either not valid (after construction, Reset or "(n/a)") or
// valid with zero or more channels.
//
//   TkyxChannelsConfigWrapper w;
//   w.LoadFromString("FR, FL");   // Config 3, channel 0 is FR
//   w.AbsoluteIndexGet(0);        // 1
class TkyxChannelsConfigWrapper : public TObject {
public:
  TkyxChannelsConfigWrapper();

  void Reset();

  uint32_t Config() const { return FConfig; }
  void ConfigSet(uint32_t Value);
  // The number of configured channels, -1 when not valid.
  int32_t Count() const { return FCount; }
  bool IsValid() const { return FCount >= 0; }
  // The speaker position of the last channel, -1 without channels.
  int32_t MaxIndex() const;

  static uint16_t ChannelCountCalculate(uint32_t AConfig);

  // Channel indices outside 0..Count-1 raise ERangeError.
  int32_t AbsoluteIndexGet(int32_t AChannelIndex) const;
  uint32_t MaskGet(int32_t AChannelIndex) const;
  std::string NameGet(int32_t AChannelIndex, TkyxChannelNameKind AKind) const;
  // The first channel standing for speaker position AIndexAbsolute, -1 when
  // none does.
  int32_t IndexOf(int32_t AIndexAbsolute) const;

  bool ValidCheckConfigGet(uint32_t& AConfig) const;

  // The short names joined with ", "; "?" for a valid configuration without
  // channels, "(n/a)" for one that is not valid.
  std::string ToString() const;
  // Reads a text written by ToString. The names keep the order of the text.
  // A part that is not a short name, or a name given twice, raises
  // EConvertError and leaves the configuration as it was.
  void LoadFromString(std::string_view AChannels);

private:
  const TkyxChannelMaskFlagDescription& DescriptionAt(int32_t AChannelIndex) const;

  uint32_t FConfig = 0;
  int32_t FCount = -1;
  std::vector<TkyxChannelMaskFlagDescription> FDescriptions;
};

}  // namespace kyx
