#pragma once
// Colours of the platform's graphics unit.
//
// A TColor is a 32-bit value 0x00BBGGRR (red in the lowest byte), or a system
// colour: a negative value whose low byte indexes the system colour table
// (clSystemColor | index). ColorToRGB resolves a system colour to its RGB
// value; every other colour passes unchanged.
//
//   TColor c = clBtnFace;
//   int32_t rgb = ColorToRGB(c);       // 0x00C8D0D4
//   uint8_t red = rgb & 0xFF;

#include <cstdint>

#include "platform/rtl/TypInfo.h"

namespace kyx {

enum TColor : int32_t {
  clSystemColor = static_cast<int32_t>(0xFF000000u),

  clBlack = 0x000000,
  clMaroon = 0x000080,
  clGreen = 0x008000,
  clOlive = 0x008080,
  clNavy = 0x800000,
  clPurple = 0x800080,
  clTeal = 0x808000,
  clGray = 0x808080,
  clSilver = 0xC0C0C0,
  clRed = 0x0000FF,
  clLime = 0x00FF00,
  clYellow = 0x00FFFF,
  clBlue = 0xFF0000,
  clFuchsia = 0xFF00FF,
  clAqua = 0xFFFF00,
  clWhite = 0xFFFFFF,

  // Markers, not colours: "no colour" and "the control's default colour".
  clNone = 0x1FFFFFFF,
  clDefault = 0x20000000,

  clScrollBar = clSystemColor | 0,
  clBackground = clSystemColor | 1,
  clActiveCaption = clSystemColor | 2,
  clInactiveCaption = clSystemColor | 3,
  clMenu = clSystemColor | 4,
  clWindow = clSystemColor | 5,
  clWindowFrame = clSystemColor | 6,
  clMenuText = clSystemColor | 7,
  clWindowText = clSystemColor | 8,
  clCaptionText = clSystemColor | 9,
  clActiveBorder = clSystemColor | 10,
  clInactiveBorder = clSystemColor | 11,
  clAppWorkSpace = clSystemColor | 12,
  clHighlight = clSystemColor | 13,
  clHighlightText = clSystemColor | 14,
  clBtnFace = clSystemColor | 15,
  clBtnShadow = clSystemColor | 16,
  clGrayText = clSystemColor | 17,
  clBtnText = clSystemColor | 18,
  clInactiveCaptionText = clSystemColor | 19,
  clBtnHighlight = clSystemColor | 20,
  cl3DDkShadow = clSystemColor | 21,
  cl3DLight = clSystemColor | 22,
  clInfoText = clSystemColor | 23,
  clInfoBk = clSystemColor | 24,
  clHotLight = clSystemColor | 26,
  clGradientActiveCaption = clSystemColor | 27,
  clGradientInactiveCaption = clSystemColor | 28,
  clMenuHighlight = clSystemColor | 29,
  clMenuBar = clSystemColor | 30,
};
KYX_DECLARE_INTEGER_TYPEINFO(TColor)

// The RGB value of a colour: a system colour (negative) is looked up in the
// system colour table by its low byte (indices the table lacks give black);
// any other value is returned as it is.
int32_t ColorToRGB(TColor AColor) noexcept;

}  // namespace kyx
