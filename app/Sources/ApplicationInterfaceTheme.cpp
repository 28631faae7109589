/*
 * Looks up colours in a fixed table and derives new ones by sampling two-colour gradients over a
 * scale of 0 to 100. Nothing is kept between calls: index and colour translate through the
 * constant palette, and the inactive, lighter and darker variants differ in their end colours and
 * in the sample position.
 */
#include "app/Sources/ApplicationInterfaceTheme.h"

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

namespace {

constexpr TColor InterfaceThemeColor(int32_t AValue) { return static_cast<TColor>(AValue); }

// Colours are 0x00BBGGRR.
constexpr TApplicationInterfaceTheme::TPalette InterfaceThemePalette = {
    InterfaceThemeColor(0x0000FF), InterfaceThemeColor(0xFF0000), InterfaceThemeColor(0x008000),
    InterfaceThemeColor(0x800080), InterfaceThemeColor(0x00A5FF), InterfaceThemeColor(0x808000),
    InterfaceThemeColor(0x0045FF), InterfaceThemeColor(0xE16941), InterfaceThemeColor(0x00FC7C),
    InterfaceThemeColor(0xE22B8A), InterfaceThemeColor(0x20A5DA), InterfaceThemeColor(0xD1CE00),
    InterfaceThemeColor(0x2222B2), InterfaceThemeColor(0x800000), InterfaceThemeColor(0x238E6B),
    InterfaceThemeColor(0x82004B), InterfaceThemeColor(0x2D52A0), InterfaceThemeColor(0x4F4F2F),
};

constexpr int32_t InterfaceThemePercentsMax = 100;
// Where the inactive look sits between the colour (0) and the background (100).
constexpr double InterfaceThemeInactivePosition = 75;

}  // namespace

bool TApplicationInterfaceTheme::ColorIndexFind(TColor AColor, TColorIndex& AColorIndex) {
  for (int32_t i = 0; i < CApplicationInterfaceThemeColorsCount; ++i) {
    if (InterfaceThemePalette[static_cast<size_t>(i)] == AColor) {
      AColorIndex = i;
      return true;
    }
  }
  return false;
}

TColor TApplicationInterfaceTheme::ColorIndexToColor(int32_t AColorIndex) {
  // Must come before the modulo: in C++ -1 % 18 is -1, which the cast to size_t would turn into a
  // huge index.
  if (AColorIndex < 0) RaiseRangeError();
  return InterfaceThemePalette[static_cast<size_t>(AColorIndex % CApplicationInterfaceThemeColorsCount)];
}

TColor TApplicationInterfaceTheme::ColorInactiveGet(TColor AColor, TColor ABackgroundColor) {
  return TColorGradient::Create(AColor, ABackgroundColor, 0, InterfaceThemePercentsMax)
      .GetAt(InterfaceThemeInactivePosition);
}

TColor TApplicationInterfaceTheme::ColorSaturatedGet(TColor AColor, TSaturationPercents APercents) {
  if (APercents == 0) return AColor;
  KYX_ASSERT(APercents >= -InterfaceThemePercentsMax && APercents <= InterfaceThemePercentsMax);
  if (APercents > 0) return TColorGradient::Create(AColor, clWhite, 0, InterfaceThemePercentsMax).GetAt(APercents);
  // The gradient runs from black at 0 to AColor at 100, so the negative percentage is shifted up:
  // -40 samples at 60, and -100 gives black itself.
  return TColorGradient::Create(clBlack, AColor, 0, InterfaceThemePercentsMax)
      .GetAt(APercents + InterfaceThemePercentsMax);
}

}  // namespace kyx
