#include "platform/rtl/Graphics.h"

#include <array>

namespace kyx {

KYX_INTEGER_TYPEINFO(TColor, -0x7FFFFFFF - 1, 0x7FFFFFFF)

namespace {

constexpr int32_t Rgb(int32_t ARed, int32_t AGreen, int32_t ABlue) { return ARed | (AGreen << 8) | (ABlue << 16); }

// The classic desktop scheme: the colours the program was drawn against.
// A theme-aware table would come from the user-interface layer; nothing
// here asks for one.
constexpr std::array<int32_t, 31> SystemColors = {
    Rgb(212, 208, 200),  // scroll bar
    Rgb(58, 110, 165),   // background
    Rgb(10, 36, 106),    // active caption
    Rgb(128, 128, 128),  // inactive caption
    Rgb(212, 208, 200),  // menu
    Rgb(255, 255, 255),  // window
    Rgb(0, 0, 0),        // window frame
    Rgb(0, 0, 0),        // menu text
    Rgb(0, 0, 0),        // window text
    Rgb(255, 255, 255),  // caption text
    Rgb(212, 208, 200),  // active border
    Rgb(212, 208, 200),  // inactive border
    Rgb(128, 128, 128),  // application work space
    Rgb(10, 36, 106),    // highlight
    Rgb(255, 255, 255),  // highlight text
    Rgb(212, 208, 200),  // button face
    Rgb(128, 128, 128),  // button shadow
    Rgb(128, 128, 128),  // grey text
    Rgb(0, 0, 0),        // button text
    Rgb(212, 208, 200),  // inactive caption text
    Rgb(255, 255, 255),  // button highlight
    Rgb(64, 64, 64),     // 3-D dark shadow
    Rgb(212, 208, 200),  // 3-D light
    Rgb(0, 0, 0),        // info text
    Rgb(255, 255, 225),  // info background
    Rgb(181, 181, 181),  // (alternate button face)
    Rgb(0, 0, 128),      // hot light
    Rgb(166, 202, 240),  // gradient active caption
    Rgb(192, 192, 192),  // gradient inactive caption
    Rgb(10, 36, 106),    // menu highlight
    Rgb(212, 208, 200),  // menu bar
};

}  // namespace

int32_t ColorToRGB(TColor AColor) noexcept {
  const int32_t value = static_cast<int32_t>(AColor);
  if (value >= 0) return value;
  const uint32_t index = static_cast<uint32_t>(value) & 0xFFu;
  return index < SystemColors.size() ? SystemColors[index] : 0;
}

}  // namespace kyx
