/*
 * Checks that BitMaskToIndices numbers the set bits from 1, lowest first, and that BitMaskToText
 * joins them with the given separator: 0x0B is binary 1011, giving 1, 2 and 4.
 */
#include "lib/Common/kyxBitMasks.h"

#include <gtest/gtest.h>

using namespace kyx;

namespace {

TEST(kyxBitMasksTest, PositionsOfSetBits) {
  struct {
    uint64_t Mask;
    std::vector<int32_t> Indices;
    const char* Text;
  } cases[] = {
      {0, {}, ""},
      {0x0B, {1, 2, 4}, "1,2,4"},
      {uint64_t{1} << 63, {64}, "64"},
      {0x8000000000000001, {1, 64}, "1,64"},
      {0x3F, {1, 2, 3, 4, 5, 6}, "1,2,3,4,5,6"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(BitMaskToIndices(c.Mask), c.Indices) << c.Mask;
    EXPECT_EQ(BitMaskToText(c.Mask, ","), c.Text) << c.Mask;
  }
  EXPECT_EQ(BitMaskToIndices(~uint64_t{0}).size(), 64u);
  EXPECT_EQ(BitMaskToText(0x05, " | "), "1 | 3");
}

}  // namespace
