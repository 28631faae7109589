#pragma once
// The two-colour blend of the graph utilities: a linear blend between a
// start colour at one value and a finish colour at another. Gradients of
// several points (kyxColorMapping) pick the segment that holds a value and
// blend within it.
//
//   TColorGradient g = TColorGradient::Create(clBlack, clWhite, 0, 10);
//   TColor grey = g.GetAt(5);   // 0x808080

#include "platform/rtl/Graphics.h"

namespace kyx {

struct TColorGradient {
  TColor FColorFinish = clBlack;
  TColor FColorStart = clBlack;
  double FRangeFinish = 0;
  double FRangeStart = 0;

  static TColorGradient Create(TColor AColorStart, TColor AColorFinish, double ARangeStart,
                               double ARangeFinish) noexcept;
  // One colour at one position: start and finish equal.
  static TColorGradient Start(TColor AColor, double APosition) noexcept;
  // The segment that begins where this one finishes, and the one that ends
  // where this one starts: chains of segments over several points.
  //   TColorGradient::Start(clBlack, 0).Next(clRed, 10).Next(clWhite, 20)
  TColorGradient Next(TColor AColorFinish, double ARangeFinish) const noexcept;
  TColorGradient Prev(TColor AColorStart, double ARangeStart) const noexcept;
  // Whether the start and finish colours differ.
  bool IsGradient() const noexcept { return FColorStart != FColorFinish; }

  // The colour at AValue. Equal colours give that colour (a system colour
  // resolved to its RGB value). Otherwise each of the four bytes of the two
  // RGB values is blended linearly, start at FRangeStart, finish at
  // FRangeFinish (over AValue itself when the two range ends are equal), and
  // rounded to the nearest integer, halves to even. A byte outside 0..255, as
  // a value outside the range gives, raises ERangeError "Range check error".
  TColor GetAt(double AValue) const;
  // As GetAt, but each blended byte is held to 0..255 before rounding in
  // place of raising: a value beyond the range gives the colour past its
  // end, each byte stopping at its limit.
  TColor GetAtClamped(double AValue) const;

private:
  TColor At(double AValue, bool AClamped) const;
};

}  // namespace kyx
