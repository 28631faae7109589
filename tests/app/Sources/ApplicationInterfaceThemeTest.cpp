/*
 * Checks the curve palette and the colour arithmetic of the interface theme. Palette colours are
 * looked up by index and back by value, and then serve as the starting colours for the saturation
 * and inactive colour cases. Expected results are written as plain red, green and blue numbers, so
 * a change in rounding or in channel order shows up.
 */
#include "app/Sources/ApplicationInterfaceTheme.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

using Theme = TApplicationInterfaceTheme;

// Red sits in the lowest byte and blue in the third: (65, 105, 225) becomes 0xE16941. Each part
// must be within 0 to 255, or it would spill into its neighbour.
TColor InterfaceThemeTestRGB(int32_t ARed, int32_t AGreen, int32_t ABlue) {
  return static_cast<TColor>(ARed | (AGreen << 8) | (ABlue << 16));
}

TEST(ApplicationInterfaceTheme, PaletteHoldsTheEighteenCurveColours) {
  struct TCase {
    int32_t Red, Green, Blue;
  };
  const TCase cases[CApplicationInterfaceThemeColorsCount] = {
      {255, 0, 0},     {0, 0, 255},    {0, 128, 0},    {128, 0, 128},  {255, 165, 0},  {0, 128, 128},
      {255, 69, 0},    {65, 105, 225}, {124, 252, 0},  {138, 43, 226}, {218, 165, 32}, {0, 206, 209},
      {178, 34, 34},   {0, 0, 128},    {107, 142, 35}, {75, 0, 130},   {160, 82, 45},  {47, 79, 79},
  };
  for (int32_t i = 0; i < CApplicationInterfaceThemeColorsCount; ++i) {
    SCOPED_TRACE(i);
    const TColor colour = InterfaceThemeTestRGB(cases[i].Red, cases[i].Green, cases[i].Blue);
    EXPECT_EQ(Theme::ColorIndexToColor(i), colour);
    EXPECT_EQ(Theme::ColorIndexToColor(i + CApplicationInterfaceThemeColorsCount), colour);
    // Starts at a value that is no index, so a search that reports success without storing the
    // result fails. Finding exactly i also proves that no earlier entry has the same colour.
    TColorIndex found = -1;
    EXPECT_TRUE(Theme::ColorIndexFind(colour, found));
    EXPECT_EQ(found, i);
  }
  EXPECT_EQ(Theme::ColorIndexToColor(0), static_cast<TColor>(0x0000FF));
  EXPECT_EQ(Theme::ColorIndexToColor(18), Theme::ColorIndexToColor(0));
  // The largest index must wrap without overflowing: 2147483647 is 18 * 119304647 + 1, so it gives
  // entry 1.
  EXPECT_EQ(Theme::ColorIndexToColor(2147483647), Theme::ColorIndexToColor(2147483647 % 18));
}

TEST(ApplicationInterfaceTheme, ForeignColoursAndNegativeIndicesAreRefused) {
  // 0x0000FE is one step away from the palette's red, so only an exact match may count.
  for (const TColor colour : {clWhite, clBlack, static_cast<TColor>(0x0000FE), clBtnFace}) {
    // A valid index as the starting value shows that a failed search leaves the output untouched.
    TColorIndex found = 7;
    EXPECT_FALSE(Theme::ColorIndexFind(colour, found)) << colour;
    EXPECT_EQ(found, 7);
  }
  EXPECT_THROW(Theme::ColorIndexToColor(-1), ERangeError);
  // A plain remainder would turn -18 into entry 0; negative indices must raise instead of
  // wrapping.
  EXPECT_THROW(Theme::ColorIndexToColor(-18), ERangeError);
}

TEST(ApplicationInterfaceTheme, SaturationLightensTowardsWhiteAndDarkensTowardsBlack) {
  const TColor red = Theme::ColorIndexToColor(0);
  const TColor royalBlue = Theme::ColorIndexToColor(7);
  struct TCase {
    TColor Colour;
    TSaturationPercents Percents;
    TColor Expected;
  };
  const TCase cases[] = {
      {red, 0, red},
      {clBtnFace, 0, clBtnFace},  // untouched, not even resolved
      {red, 100, clWhite},
      {royalBlue, 100, clWhite},
      {red, -100, clBlack},
      {royalBlue, -100, clBlack},
      // Half way, 255 * 50 / 100 is exactly 127.5, which goes to the even 128.
      {red, 50, InterfaceThemeTestRGB(255, 128, 128)},
      {red, -50, InterfaceThemeTestRGB(128, 0, 0)},
      {royalBlue, 20, InterfaceThemeTestRGB(103, 135, 231)},
  };
  // A positive percentage moves each channel that far towards 255: royal blue by 20 gives 65 + 190
  // * 0.2 = 103, 105 + 150 * 0.2 = 135 and 225 + 30 * 0.2 = 231.
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Colour) + " by " + std::to_string(c.Percents));
    EXPECT_EQ(Theme::ColorSaturatedGet(c.Colour, c.Percents), c.Expected);
  }
  // The first values beyond the accepted range of -100 to 100, and one far outside; they are
  // refused, not limited.
  for (const TSaturationPercents outside : {101, -101, 1000}) {
    try {
      Theme::ColorSaturatedGet(red, outside);
      ADD_FAILURE() << outside << " was taken";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(std::string(e.Message()).find("Assertion failure"), std::string::npos) << e.Message();
      EXPECT_NE(std::string(e.Message()).find("ApplicationInterfaceTheme"), std::string::npos) << e.Message();
    }
  }
}

TEST(ApplicationInterfaceTheme, InactiveColourSitsThreeQuartersTowardsTheBackground) {
  const TColor royalBlue = Theme::ColorIndexToColor(7);
  EXPECT_EQ(Theme::ColorInactiveGet(Theme::ColorIndexToColor(0), clWhite), InterfaceThemeTestRGB(255, 191, 191));
  EXPECT_EQ(Theme::ColorInactiveGet(clBlack, InterfaceThemeTestRGB(100, 100, 100)), InterfaceThemeTestRGB(75, 75, 75));
  // Each channel goes three quarters of the way and is rounded: 65 + 175 * 0.75 = 196.25 gives
  // 196, 105 + 135 * 0.75 = 206.25 gives 206, and 225 + 15 * 0.75 = 236.25 gives 236.
  EXPECT_EQ(Theme::ColorInactiveGet(royalBlue, InterfaceThemeTestRGB(240, 240, 240)),
            InterfaceThemeTestRGB(196, 206, 236));
  EXPECT_EQ(Theme::ColorInactiveGet(royalBlue, royalBlue), royalBlue);
}

}  // namespace
