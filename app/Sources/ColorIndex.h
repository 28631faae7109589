#pragma once
// How often each palette colour is in use, so that a new channel or line
// gets the least-used colour. Tool forms reset the counts, mark the colours
// their lines already have and then take one colour after the other:
//
//   ColorIndexReset();
//   TColorIndex used;
//   if (TApplicationInterfaceTheme::ColorIndexFind(line->Color(), used)) ColorIndexUse(used);
//   const TColorIndex next = ColorIndexNextGet();
//   channel->ColorSet(TApplicationInterfaceTheme::ColorIndexToColor(next));
//   ColorIndexUse(next);
//
// The counts start at zero with the program. User-interface thread only.

#include <cstdint>

#include "app/Sources/ApplicationInterfaceTheme.h"
#include "platform/rtl/DateTime.h"

namespace kyx {

// The use of one palette colour.
struct TColorIndexUsage {
  TDateTime LastUsed = 0;
  int32_t UseCount = 0;
};

// One more use of AColorIndex, now (local date and time). An index outside
// the palette raises ERangeError.
void ColorIndexUse(TColorIndex AColorIndex);
// The index with the smallest use count; among equal counts the one used
// longest ago, and on exact ties the lower index.
TColorIndex ColorIndexNextGet();
// Every count and time back to 0.
void ColorIndexReset();
// The record of AColorIndex; ERangeError outside the palette.
TColorIndexUsage ColorIndexUsageGet(TColorIndex AColorIndex);

// The check the module runs when the program starts: the palette's colours
// come in groups of three. Another count fails an assertion with
// "Colors count should be divided by 3 without rest".
void ColorIndexColorsCountCheck(int32_t AColorsCount);

}  // namespace kyx
