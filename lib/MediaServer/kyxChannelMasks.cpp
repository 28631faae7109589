/*
 * Translates between speaker-position bit masks, channel indexes and short channel names. A
 * channel has an absolute index, its bit number in the mask, and a local index, its place among
 * the channels present. The free functions convert between the two and look up rows of one static
 * table. The wrapper class holds a mask with its matching rows, filled either from a mask or from
 * text, and tells a reset configuration from an empty one.
 */
#include "lib/MediaServer/kyxChannelMasks.h"

#include <bit>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

// Row i holds index i and the flag 1 << i, in ascending order. ChannelMaskFlagDescriptionsGet
// relies on that order to list channels by rising bit number.
const TkyxChannelMaskFlagDescription ChannelMaskFlagTable[ChannelMaskFlagCount] = {
    {0, 0x1, 0xFEFEFE, "FL", "Front left"},
    {1, 0x2, 0x0000FF, "FR", "Front right"},
    {2, 0x4, 0x008000, "FC", "Front center"},
    {3, 0x8, 0x800080, "LF", "Low frequency"},
    {4, 0x10, 0x2A2AA5, "BL", "Rear left"},
    {5, 0x20, 0x8CE6F0, "BR", "Rear right"},
    {6, 0x40, 0xFF0000, "FLC", "Front left of center"},
    {7, 0x80, 0x808080, "FRC", "Front right of center"},
    {8, 0x100, 0x006400, "BC", "Rear center"},
    {9, 0x200, 0xD3D3D3, "SL", "Side left"},
    {10, 0x400, 0x00008B, "SR", "Side right"},
    {11, 0x800, 0x90EE90, "TC", "Top center"},
    {12, 0x1000, 0xEFEFEF, "TFL", "Top front left"},
    {13, 0x2000, 0xB0F8B0, "TFC", "Top front center"},
    {14, 0x4000, 0xA0A0F8, "TFR", "Top front right"},
    {15, 0x8000, 0x8FBC8F, "TBL", "Top rear left"},
    {16, 0x10000, 0x4F4F2F, "TBC", "Top rear center"},
    {17, 0x20000, 0xA0A0D8, "TBR", "Top rear right"},
};

// Keeps the low five bits of the index, because shifting a 32-bit value by 32 or more is
// undefined; index 33 therefore gives 0x2.
uint32_t ChannelFlagOf(int32_t AIndex) { return uint32_t(1) << (uint32_t(AIndex) & 31u); }

int32_t ChannelFlagIndexOf(uint32_t AFlag) {
  KYX_ASSERT_MSG(AFlag != 0, "channel flag is empty");
  KYX_ASSERT(std::has_single_bit(AFlag));
  return std::countr_zero(AFlag);
}

// The local index is the number of mask bits set below the channel's own bit. With mask 0x33 and
// absolute index 4, the flag is 0x10, the bits below it are 0x3, and the result is 2. An empty
// mask returns the index unchanged.
uint16_t ChannelMaskLocalIndexOf(uint32_t AMask, uint16_t AAbsoluteIndex) {
  KYX_ASSERT(AAbsoluteIndex < 32);
  if (AMask == 0) return AAbsoluteIndex;
  const uint32_t flag = uint32_t(1) << AAbsoluteIndex;
  if ((AMask & flag) == 0) return ChannelIndexNone;
  return uint16_t(std::popcount(AMask & (flag - 1)));
}

// Inverse of ChannelMaskLocalIndexOf: walks up the set bits until ALocalIndex of them have been
// passed. Mask 0x33 with local index 2 passes bits 0 and 1 and returns 4.
uint16_t ChannelMaskAbsoluteIndexOf(uint32_t AMask, uint16_t ALocalIndex) {
  KYX_ASSERT(ALocalIndex < 32);
  if (AMask == 0) return ALocalIndex;
  uint16_t seen = 0;
  for (uint16_t bit = 0; bit < 32; ++bit) {
    if ((AMask & (uint32_t(1) << bit)) == 0) continue;
    if (seen == ALocalIndex) return bit;
    ++seen;
  }
  // The mask has too few set bits to hold this local index.
  return ChannelIndexNone;
}

TkyxChannelMaskFlagDescription ChannelMaskFlagDescriptionGet(int32_t AIndex) {
  KYX_ASSERT(AIndex >= 0);
  const uint32_t flag = ChannelFlagOf(AIndex);
  for (const auto& row : ChannelMaskFlagTable)
    if (row.F == flag) return row;
  return {AIndex, 0, ChannelColorNone, Format("??[%d]", {AIndex}), "unknown"};
}

// Mask bits without a table row add nothing, so the result can be shorter than the number of set
// bits.
std::vector<TkyxChannelMaskFlagDescription> ChannelMaskFlagDescriptionsGet(uint32_t AMask) {
  std::vector<TkyxChannelMaskFlagDescription> result;
  for (const auto& row : ChannelMaskFlagTable)
    if ((AMask & row.F) != 0) result.push_back(row);
  return result;
}

std::vector<std::string> ChannelMaskFlagNamesGet(std::span<const TkyxChannelMaskFlagDescription> ADescriptions) {
  std::vector<std::string> result;
  result.reserve(ADescriptions.size());
  for (const auto& d : ADescriptions) result.push_back(d.Name);
  return result;
}

// --- TkyxChannelsConfigWrapper ---------------------------------------------------

TkyxChannelsConfigWrapper::TkyxChannelsConfigWrapper() { Reset(); }

void TkyxChannelsConfigWrapper::Reset() {
  FConfig = 0;
  FCount = -1;
  FDescriptions.clear();
}

void TkyxChannelsConfigWrapper::ConfigSet(uint32_t Value) {
  // The IsValid test matters after Reset, which leaves FConfig at 0: without it, ConfigSet(0)
  // would return here and FCount would stay at -1.
  if (Value == FConfig && IsValid()) return;
  FConfig = Value;
  FDescriptions = ChannelMaskFlagDescriptionsGet(Value);
  FCount = int32_t(FDescriptions.size());
}

int32_t TkyxChannelsConfigWrapper::MaxIndex() const {
  // Covers both the reset state (-1) and an empty configuration (0), as back() on an empty vector
  // is undefined.
  if (FCount <= 0) return -1;
  return FDescriptions.back().Index_;
}

// Counts every set bit, with or without a table row, whereas FCount counts described channels
// only.
uint16_t TkyxChannelsConfigWrapper::ChannelCountCalculate(uint32_t AConfig) { return uint16_t(std::popcount(AConfig)); }

// Shared bounds check of the accessors below. The reference points into FDescriptions, so it lasts
// only until the configuration changes.
const TkyxChannelMaskFlagDescription& TkyxChannelsConfigWrapper::DescriptionAt(int32_t AChannelIndex) const {
  if (AChannelIndex < 0 || size_t(AChannelIndex) >= FDescriptions.size()) RaiseRangeError();
  return FDescriptions[size_t(AChannelIndex)];
}

int32_t TkyxChannelsConfigWrapper::AbsoluteIndexGet(int32_t AChannelIndex) const { return DescriptionAt(AChannelIndex).Index_; }

uint32_t TkyxChannelsConfigWrapper::MaskGet(int32_t AChannelIndex) const { return DescriptionAt(AChannelIndex).F; }

std::string TkyxChannelsConfigWrapper::NameGet(int32_t AChannelIndex, TkyxChannelNameKind AKind) const {
  return DescriptionAt(AChannelIndex).Names(AKind);
}

int32_t TkyxChannelsConfigWrapper::IndexOf(int32_t AIndexAbsolute) const {
  for (size_t i = 0; i < FDescriptions.size(); ++i)
    if (FDescriptions[i].Index_ == AIndexAbsolute) return int32_t(i);
  return -1;
}

// Leaves AConfig untouched when it returns false.
bool TkyxChannelsConfigWrapper::ValidCheckConfigGet(uint32_t& AConfig) const {
  if (!IsValid()) return false;
  AConfig = FConfig;
  return true;
}

std::string TkyxChannelsConfigWrapper::ToString() const {
  // LoadFromString reads both markers back: "?" as an empty configuration, "(n/a)" as the reset
  // state.
  if (FDescriptions.empty()) return IsValid() ? "?" : "(n/a)";
  std::string result;
  for (const auto& d : FDescriptions) {
    if (!result.empty()) result += ", ";
    result += d.Name;
  }
  return result;
}

// Parses into locals and stores them only at the end, so a bad name throws with the object
// unchanged. "FL, FR, LF" gives 0x1 | 0x2 | 0x8 = 0xB and a count of 3. Names must match exactly,
// including case, and be separated by a comma and one space; a trailing separator yields an empty
// name and throws.
void TkyxChannelsConfigWrapper::LoadFromString(std::string_view AChannels) {
  uint32_t config = 0;
  std::vector<TkyxChannelMaskFlagDescription> descriptions;
  if (AChannels == "(n/a)") {
    Reset();
    return;
  }
  if (!AChannels.empty() && AChannels != "?") {
    constexpr std::string_view separator = ", ";
    size_t start = 0;
    while (true) {
      const size_t end = AChannels.find(separator, start);
      const std::string_view part = AChannels.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      const TkyxChannelMaskFlagDescription* row = nullptr;
      for (const auto& r : ChannelMaskFlagTable)
        if (r.Name == part) row = &r;
      // A stored configuration names each speaker position once; anything else
      // would make the channel count disagree with the mask.
      if (row == nullptr || (config & row->F) != 0)
        throw EConvertError(Format("'%s' is not a valid channel configuration", {std::string(AChannels)}));
      descriptions.push_back(*row);
      config |= row->F;
      if (end == std::string_view::npos) break;
      start = end + separator.size();
    }
  }
  FConfig = config;
  FDescriptions = std::move(descriptions);
  FCount = int32_t(FDescriptions.size());
}

}  // namespace kyx
