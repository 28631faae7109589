/*
 * Blends two colours byte by byte over a range of values. Create fills in a gradient, and Start,
 * Next and Prev go through it; Next and Prev return a new segment that shares one end with this
 * one and leave this one unchanged. GetAt and GetAtClamped both end in At and differ only in what
 * happens to a byte that leaves 0..255.
 */
#include "lib/Common/kyxGraphUtils_ColorGradient.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

TColorGradient TColorGradient::Create(TColor AColorStart, TColor AColorFinish, double ARangeStart,
                                      double ARangeFinish) noexcept {
  TColorGradient result;
  result.FColorStart = AColorStart;
  result.FColorFinish = AColorFinish;
  result.FRangeStart = ARangeStart;
  result.FRangeFinish = ARangeFinish;
  return result;
}

TColorGradient TColorGradient::Start(TColor AColor, double APosition) noexcept {
  return Create(AColor, AColor, APosition, APosition);
}

TColorGradient TColorGradient::Next(TColor AColorFinish, double ARangeFinish) const noexcept {
  return Create(FColorFinish, AColorFinish, FRangeFinish, ARangeFinish);
}

TColorGradient TColorGradient::Prev(TColor AColorStart, double ARangeStart) const noexcept {
  return Create(AColorStart, FColorStart, ARangeStart, FRangeStart);
}

TColor TColorGradient::GetAt(double AValue) const { return At(AValue, false); }

TColor TColorGradient::GetAtClamped(double AValue) const { return At(AValue, true); }

TColor TColorGradient::At(double AValue, bool AClamped) const {
  // Equal colours return before the range is looked at, so the zero-width gradient from Start
  // gives its colour for every value.
  if (FColorStart == FColorFinish) return static_cast<TColor>(ColorToRGB(FColorStart));
  const uint32_t start = static_cast<uint32_t>(ColorToRGB(FColorStart));
  const uint32_t finish = static_cast<uint32_t>(ColorToRGB(FColorFinish));
  double span = FRangeFinish - FRangeStart;
  if (span == 0) span = AValue;
  const double offset = AValue - FRangeStart;
  uint32_t result = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double s = static_cast<double>((start >> shift) & 0xFFu);
    const double f = static_cast<double>((finish >> shift) & 0xFFu);
    // The product before the quotient: a value half way between two bytes
    // stays an exact half (0..255 over 0..100 gives 127.5 at 50, which the
    // quotient first, 2.55 * 50, would put just below).
    const double value = s - (s - f) * offset / span;
    if (AClamped) {
      result |= static_cast<uint32_t>(Round(std::clamp(value, 0.0, 255.0))) << shift;
      continue;
    }
    // This wider check keeps non-finite and huge values away from Round. The exact limit is tested
    // after rounding: -0.3 rounds to 0 and passes, while 255.5 rounds to 256 and raises.
    if (!std::isfinite(value) || value < -1 || value > 256) RaiseRangeError();
    const int64_t rounded = Round(value);
    if (rounded < 0 || rounded > 255) RaiseRangeError();
    result |= static_cast<uint32_t>(rounded) << shift;
  }
  return static_cast<TColor>(static_cast<int32_t>(result));
}

}  // namespace kyx
