#include "app/Sources/ColorIndex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

// The records are the program's own: every test starts and ends with them
// zeroed.
class ColorIndexTest : public ::testing::Test {
protected:
  void SetUp() override { ColorIndexReset(); }
  void TearDown() override { ColorIndexReset(); }

  // Marks AColorIndex used and makes sure the next use is at a later
  // millisecond.
  static void UseThenWait(TColorIndex AColorIndex) {
    ColorIndexUse(AColorIndex);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
};

TEST_F(ColorIndexTest, LeastUsedComesFirst) {
  EXPECT_EQ(ColorIndexNextGet(), 0);
  ColorIndexUse(0);
  EXPECT_EQ(ColorIndexNextGet(), 1);
  ColorIndexUse(1);
  ColorIndexUse(1);
  ColorIndexUse(2);
  EXPECT_EQ(ColorIndexNextGet(), 3);
  for (TColorIndex i = 3; i < CApplicationInterfaceThemeColorsCount; ++i) ColorIndexUse(i);
  // Everything but 1 once: the count decides before the time.
  EXPECT_NE(ColorIndexNextGet(), 1);

  const TDateTime before = Now();
  ColorIndexUse(5);
  const TColorIndexUsage usage = ColorIndexUsageGet(5);
  EXPECT_EQ(usage.UseCount, 2);
  EXPECT_GE(usage.LastUsed, before);
  EXPECT_LE(usage.LastUsed, Now());

  ColorIndexReset();
  EXPECT_EQ(ColorIndexNextGet(), 0);
  for (TColorIndex i = 0; i < CApplicationInterfaceThemeColorsCount; ++i) {
    EXPECT_EQ(ColorIndexUsageGet(i).UseCount, 0);
    EXPECT_EQ(ColorIndexUsageGet(i).LastUsed, 0);
  }
}

TEST_F(ColorIndexTest, AmongEqualCountsTheOneUsedLongestAgo) {
  // Used once each, from 5 round to 4: 5 waited longest.
  for (int32_t k = 0; k < CApplicationInterfaceThemeColorsCount; ++k)
    UseThenWait((5 + k) % CApplicationInterfaceThemeColorsCount);
  EXPECT_EQ(ColorIndexNextGet(), 5);
  UseThenWait(5);
  EXPECT_EQ(ColorIndexNextGet(), 6);
  // Handing out colours one after the other goes round in the order of use.
  for (TColorIndex expected : {6, 7, 8}) {
    const TColorIndex next = ColorIndexNextGet();
    EXPECT_EQ(next, expected);
    UseThenWait(next);
  }
}

TEST_F(ColorIndexTest, ExactTiesGoToTheLowerIndex) {
  // Records never used tie exactly (count 0, time 0).
  ColorIndexUse(0);
  EXPECT_EQ(ColorIndexNextGet(), 1);
  for (TColorIndex i = 1; i < CApplicationInterfaceThemeColorsCount; ++i) {
    if (i != 9 && i != 12) {
      ColorIndexUse(i);
    }
  }
  EXPECT_EQ(ColorIndexNextGet(), 9);
}

TEST_F(ColorIndexTest, IndicesOutsideThePaletteAreRangeErrors) {
  for (const TColorIndex outside : {-1, CApplicationInterfaceThemeColorsCount, 1000}) {
    EXPECT_THROW(ColorIndexUse(outside), ERangeError) << outside;
    EXPECT_THROW(ColorIndexUsageGet(outside), ERangeError) << outside;
  }
  EXPECT_EQ(ColorIndexNextGet(), 0);
  EXPECT_EQ(ColorIndexUsageGet(0).UseCount, 0);
}

TEST(ColorIndexColorsCount, PaletteGroupsOfThreeAreChecked) {
  EXPECT_NO_THROW(ColorIndexColorsCountCheck(CApplicationInterfaceThemeColorsCount));
  EXPECT_NO_THROW(ColorIndexColorsCountCheck(3));
  for (const int32_t count : {17, 19, 1}) {
    try {
      ColorIndexColorsCountCheck(count);
      ADD_FAILURE() << count << " passed";
    } catch (const EAssertionFailed& e) {
      EXPECT_EQ(std::string(e.Message()).rfind("Colors count should be divided by 3 without rest", 0), 0u)
          << e.Message();
    }
  }
}

}  // namespace
