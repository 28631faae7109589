#pragma once
// The application's fixed palette of eighteen curve colours and the colours
// derived from a colour: lighter or darker by a percentage, and the inactive
// look of a colour over a background.
//
//   TColor c = TApplicationInterfaceTheme::ColorIndexToColor(19);   // palette 1, blue
//   TColorIndex i;
//   if (TApplicationInterfaceTheme::ColorIndexFind(c, i)) ...       // i == 1
//   TColor light = TApplicationInterfaceTheme::ColorSaturatedGet(c, 40);
//   TColor dark = TApplicationInterfaceTheme::ColorSaturatedGet(c, -40);
//
// Pure functions; any thread.

#include <array>
#include <cstdint>

#include "platform/rtl/Graphics.h"

namespace kyx {

// An index into the palette, 0 ... 17.
using TColorIndex = int32_t;
// Lightening (positive) or darkening (negative) in percent, -100 ... 100.
using TSaturationPercents = int32_t;

inline constexpr int32_t CApplicationInterfaceThemeColorsCount = 18;

class TApplicationInterfaceTheme {
public:
  using TPalette = std::array<TColor, CApplicationInterfaceThemeColorsCount>;

  // The first palette index whose colour is exactly AColor; false (and
  // AColorIndex untouched) for a colour outside the palette.
  static bool ColorIndexFind(TColor AColor, TColorIndex& AColorIndex);
  // The palette colour at AColorIndex mod 18; a negative index raises
  // ERangeError.
  static TColor ColorIndexToColor(int32_t AColorIndex);
  // AColor three quarters of the way towards ABackgroundColor.
  static TColor ColorInactiveGet(TColor AColor, TColor ABackgroundColor);
  // 0 gives AColor; p > 0 blends AColor p percent towards white, p < 0
  // -p percent towards black. Outside -100 ... 100: assertion.
  static TColor ColorSaturatedGet(TColor AColor, TSaturationPercents APercents);
};

}  // namespace kyx
