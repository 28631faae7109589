/*
 * Checks the conversions between channel bits, their positions and their names, then the wrapper
 * that holds a whole channel configuration. The flag table is the base: its row index must equal
 * the bit number, since lookups by position and names in text both lead back to it. The wrapper
 * tests take a configuration in through ConfigSet or LoadFromString and read it back as mask,
 * count, indices and text. They keep three states apart: unset, valid but empty, and valid with
 * channels.
 */
#include "lib/MediaServer/kyxChannelMasks.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

TEST(ChannelMasks, TableFlagsMatchTheirIndexAndNamesAreUnique) {
  for (int32_t i = 0; i < ChannelMaskFlagCount; ++i) {
    const auto& row = ChannelMaskFlagTable[i];
    EXPECT_EQ(row.Index_, i);
    EXPECT_EQ(row.F, uint32_t(1) << i);
    EXPECT_EQ(ChannelFlagIndexOf(row.F), i);
    // Comparing with earlier rows only still covers each pair of names once.
    for (int32_t j = 0; j < i; ++j) EXPECT_NE(row.Name, ChannelMaskFlagTable[j].Name);
  }
  EXPECT_EQ(ChannelMaskFlagTable[3].Name, "LF");
  EXPECT_EQ(ChannelMaskFlagTable[3].ColorDefault, 0x800080u);
  EXPECT_EQ(ChannelMaskFlagTable[9].FullName, "Side left");
}

// The index counts modulo 32, so 32 lands on bit 0 and -1 on bit 31.
TEST(ChannelMasks, FlagOfWrapsTheIndex) {
  EXPECT_EQ(ChannelFlagOf(0), 1u);
  EXPECT_EQ(ChannelFlagOf(31), 0x80000000u);
  EXPECT_EQ(ChannelFlagOf(32), 1u);
  EXPECT_EQ(ChannelFlagOf(-1), 0x80000000u);
}

TEST(ChannelMasks, FlagIndexOfRejectsEmptyAndMultiBitFlags) {
  try {
    ChannelFlagIndexOf(0);
    FAIL();
  } catch (const EAssertionFailed& e) {
    EXPECT_EQ(e.Message().rfind("channel flag is empty (", 0), 0u) << e.Message();
  }
  EXPECT_THROW(ChannelFlagIndexOf(0x3), EAssertionFailed);
}

// Local is the rank of a bit among the set bits of Mask, absolute is the bit number itself; one
// input is run through both directions.
struct IndexCase {
  uint32_t Mask;
  uint16_t In;
  uint16_t Local;     // ChannelMaskLocalIndexOf(Mask, In)
  uint16_t Absolute;  // ChannelMaskAbsoluteIndexOf(Mask, In)
};

// Mask 0x33 has bits 0, 1, 4 and 5. Bit 4 has two set bits below it, so its local index is 2, and
// local index 2 leads back to bit 4. Bit 2 is clear, so it has no local index. Mask 0 filters
// nothing: 7 stays 7 both ways.
TEST(ChannelMasks, LocalAndAbsoluteIndices) {
  const IndexCase cases[] = {
      {0x33, 4, 2, ChannelIndexNone},
      {0x33, 2, ChannelIndexNone, 4},
      {0x33, 0, 0, 0},
      {0x33, 5, 3, ChannelIndexNone},
      {0x33, 3, ChannelIndexNone, 5},
      {0, 7, 7, 7},
      {0x80000000u, 31, 0, ChannelIndexNone},
      {0x80000000u, 0, ChannelIndexNone, 31},
      {0xFFFFFFFFu, 31, 31, 31},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChannelMaskLocalIndexOf(c.Mask, c.In), c.Local) << std::hex << c.Mask << " " << c.In;
    EXPECT_EQ(ChannelMaskAbsoluteIndexOf(c.Mask, c.In), c.Absolute) << std::hex << c.Mask << " " << c.In;
  }
  // Unlike ChannelFlagOf, these two don't wrap: 32 is refused.
  EXPECT_THROW(ChannelMaskLocalIndexOf(0x3, 32), EAssertionFailed);
  EXPECT_THROW(ChannelMaskAbsoluteIndexOf(0x3, 32), EAssertionFailed);
}

TEST(ChannelMasks, LocalAndAbsoluteAreInverseOnEveryBitOfAMask) {
  for (uint32_t mask : {0x3Fu, 0x60Fu, 0x2A005u, 0xFFFFFFFFu}) {
    for (uint16_t local = 0; local < std::popcount(mask); ++local)
      EXPECT_EQ(ChannelMaskLocalIndexOf(mask, ChannelMaskAbsoluteIndexOf(mask, local)), local);
  }
}

TEST(ChannelMasks, DescriptionOfKnownAndUnknownPositions) {
  const auto tbr = ChannelMaskFlagDescriptionGet(17);
  EXPECT_EQ(tbr.Name, "TBR");
  EXPECT_EQ(tbr.FullName, "Top rear right");
  EXPECT_EQ(tbr.Names(kyxcnkFull), "Top rear right");
  // A position without a row still gets an answer: F is 0 and the name carries the index, so
  // callers can display it.
  const auto unknown = ChannelMaskFlagDescriptionGet(20);
  EXPECT_EQ(unknown.Index_, 20);
  EXPECT_EQ(unknown.F, 0u);
  EXPECT_EQ(unknown.ColorDefault, 0x1FFFFFFFu);
  EXPECT_EQ(unknown.Name, "??[20]");
  EXPECT_EQ(unknown.FullName, "unknown");
  // Index 32 wraps to flag 1: the front-left row answers.
  EXPECT_EQ(ChannelMaskFlagDescriptionGet(32).Name, "FL");
  EXPECT_THROW(ChannelMaskFlagDescriptionGet(-1), EAssertionFailed);
}

TEST(ChannelMasks, DescriptionsOfAMaskSkipBitsWithoutRow) {
  // Bits 18 to 31 have no row and drop out, which leaves bits 0, 9 and 10.
  const auto d = ChannelMaskFlagDescriptionsGet(0xFFFC0000u | 0x600u | 0x1u);
  const auto names = ChannelMaskFlagNamesGet(d);
  EXPECT_EQ(names, (std::vector<std::string>{"FL", "SL", "SR"}));
  EXPECT_TRUE(ChannelMaskFlagDescriptionsGet(0xFFFC0000u).empty());
}

TEST(ChannelsConfigWrapper, StatesAndTextForms) {
  TkyxChannelsConfigWrapper w;
  EXPECT_FALSE(w.IsValid());
  EXPECT_EQ(w.Count(), -1);
  EXPECT_EQ(w.ToString(), "(n/a)");
  // The 99 shows that a failed check leaves the caller's variable untouched.
  uint32_t config = 99;
  EXPECT_FALSE(w.ValidCheckConfigGet(config));
  EXPECT_EQ(config, 99u);

  w.ConfigSet(0x3F);
  EXPECT_EQ(w.Count(), 6);
  EXPECT_EQ(w.ToString(), "FL, FR, FC, LF, BL, BR");
  EXPECT_EQ(w.MaxIndex(), 5);
  EXPECT_TRUE(w.ValidCheckConfigGet(config));
  EXPECT_EQ(config, 0x3Fu);
  EXPECT_EQ(w.NameGet(3, kyxcnkFull), "Low frequency");
  // Six channels have the indices 0 to 5, so 6 is the first one out of range.
  EXPECT_THROW(w.NameGet(6, kyxcnkShort), ERangeError);
  EXPECT_THROW(w.AbsoluteIndexGet(-1), ERangeError);

  // Mask 0 is a valid configuration without channels: count 0 and "?", where an unset wrapper
  // gives -1 and "(n/a)".
  w.ConfigSet(0);
  EXPECT_TRUE(w.IsValid());
  EXPECT_EQ(w.Count(), 0);
  EXPECT_EQ(w.ToString(), "?");
  EXPECT_EQ(w.MaxIndex(), -1);

  // A fresh wrapper set to 0 becomes valid although the value did not change.
  TkyxChannelsConfigWrapper z;
  z.ConfigSet(0);
  EXPECT_TRUE(z.IsValid());
  z.Reset();
  EXPECT_FALSE(z.IsValid());
  EXPECT_EQ(TkyxChannelsConfigWrapper::ChannelCountCalculate(0xF0F0F0F0u), 16);
}

// FR is bit 1 and FL bit 0, so "FR, FL" gives mask 3, with entry 0 at bit 1 and bit 0 at entry 1.
// The mask alone can't hold this order. MaxIndex answers 0 here, the bit of the last entry,
// although bit 1 is set too.
TEST(ChannelsConfigWrapper, LoadFromStringKeepsTextOrder) {
  TkyxChannelsConfigWrapper w;
  w.LoadFromString("FR, FL");
  EXPECT_EQ(w.Config(), 3u);
  EXPECT_EQ(w.Count(), 2);
  EXPECT_EQ(w.AbsoluteIndexGet(0), 1);
  EXPECT_EQ(w.MaskGet(0), 2u);
  EXPECT_EQ(w.IndexOf(0), 1);
  EXPECT_EQ(w.IndexOf(2), -1);
  EXPECT_EQ(w.ToString(), "FR, FL");
  EXPECT_EQ(w.MaxIndex(), 0);

  w.LoadFromString("(n/a)");
  EXPECT_FALSE(w.IsValid());
  for (const char* empty : {"", "?"}) {
    w.LoadFromString(empty);
    EXPECT_TRUE(w.IsValid());
    EXPECT_EQ(w.Count(), 0);
    EXPECT_EQ(w.Config(), 0u);
  }
}

TEST(ChannelsConfigWrapper, ToStringRoundTripsEveryTableMask) {
  for (uint32_t mask : {0x1u, 0x3u, 0x3Fu, 0x63Fu, 0x3FFFFu, 0x2A015u}) {
    TkyxChannelsConfigWrapper a, b;
    a.ConfigSet(mask);
    b.LoadFromString(a.ToString());
    EXPECT_EQ(b.Config(), mask);
    EXPECT_EQ(b.Count(), a.Count());
    EXPECT_EQ(b.ToString(), a.ToString());
  }
}

// Names are case-sensitive and separated by a comma and a space, so "FL,FR" is no pair of names,
// and a separator at either end is an error. The earlier configuration must survive each failure
// whole, mask and count alike.
TEST(ChannelsConfigWrapper, LoadFromStringRejectsUnknownAndRepeatedNamesUnchanged) {
  TkyxChannelsConfigWrapper w;
  w.ConfigSet(0x3);
  for (const char* bad : {"FL,FR", "FL, XX", "FL, FL", "fl", "FL, ", ", FL"}) {
    EXPECT_THROW(w.LoadFromString(bad), EConvertError) << bad;
    EXPECT_EQ(w.Config(), 0x3u) << bad;
    EXPECT_EQ(w.Count(), 2) << bad;
  }
}

}  // namespace
}  // namespace kyx
