/*
 * Keeps a use count and a last-use time for each palette colour in one process-wide array and
 * picks the next colour to hand out from it. Choosing does not count as a use: ColorIndexNextGet
 * leaves the array as it is, so a caller that skips ColorIndexUse gets the same index again.
 */
#include "app/Sources/ColorIndex.h"

#include <array>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

namespace {

std::array<TColorIndexUsage, CApplicationInterfaceThemeColorsCount> ColorIndexUsages{};

TColorIndexUsage& ColorIndexUsageAt(TColorIndex AColorIndex) {
  if (AColorIndex < 0 || AColorIndex >= CApplicationInterfaceThemeColorsCount) RaiseRangeError();
  return ColorIndexUsages[static_cast<size_t>(AColorIndex)];
}

// Start-up check of the palette's grouping.
const bool ColorIndexColorsCountChecked = [] {
  ColorIndexColorsCountCheck(CApplicationInterfaceThemeColorsCount);
  return true;
}();

}  // namespace

void ColorIndexColorsCountCheck(int32_t AColorsCount) {
  KYX_ASSERT_MSG(AColorsCount % 3 == 0, "Colors count should be divided by 3 without rest");
}

void ColorIndexUse(TColorIndex AColorIndex) {
  TColorIndexUsage& usage = ColorIndexUsageAt(AColorIndex);
  ++usage.UseCount;
  usage.LastUsed = Now();
}

TColorIndex ColorIndexNextGet() {
  TColorIndex result = 0;
  // With counts 1, 0, 0 and neither zero entry used yet, index 1 replaces 0; index 2 then ties in
  // count and time and loses, so the lower index stays.
  for (TColorIndex i = 1; i < CApplicationInterfaceThemeColorsCount; ++i) {
    const TColorIndexUsage& candidate = ColorIndexUsages[static_cast<size_t>(i)];
    const TColorIndexUsage& best = ColorIndexUsages[static_cast<size_t>(result)];
    if (candidate.UseCount < best.UseCount ||
        (candidate.UseCount == best.UseCount && candidate.LastUsed < best.LastUsed))
      result = i;
  }
  return result;
}

void ColorIndexReset() { ColorIndexUsages.fill(TColorIndexUsage{}); }

TColorIndexUsage ColorIndexUsageGet(TColorIndex AColorIndex) { return ColorIndexUsageAt(AColorIndex); }

}  // namespace kyx
