#pragma once
// Per-pixel helpers on 32-bit bitmaps with an alpha channel (blue, green,
// red, alpha in memory; colours premultiplied by alpha): transparency from a
// colour, clearing, recolouring of the coloured pixels of a rectangle,
// inversion; and the empty rectangle.
//
//   BitmapTransparentColorApply(glyph, clFuchsia);   // magenta holes, rest opaque
//   BitmapRectPixelsProcess(glyph, Rect(0, 0, 16, 16), clBlack, clRed, 5);
//
// User-interface thread only.

#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;

// Every pixel whose red, green and blue equal those of AColor (a system
// colour resolved first) becomes 0, fully transparent black; every other
// pixel keeps its colour and gets alpha 255. A 24-bit bitmap becomes 32-bit.
void BitmapTransparentColorApply(TBitmap* ABitmap, TColor AColor);
// The bitmap becomes 32-bit and every pixel 0.
void BitmapTransparentClear(TBitmap* ABitmap);
// Shifts the coloured pixels of ARect (clipped to the bitmap, right and
// bottom edges excluded) by the difference of AColorTo and AColorFrom in each
// of red, green and blue, clamped to 0..255 and then and-ed with the pixel's
// alpha. Grey pixels, whose red, green and blue differ pairwise by at most
// round(ATolerance__pct * 2.55), stay. The bitmap must be 32-bit (assertion).
void BitmapRectPixelsProcess(TBitmap* ABitmap, const TRect& ARect, TColor AColorFrom, TColor AColorTo,
                             double ATolerance__pct);
// Red, green and blue become (255 - value) and-ed with the pixel's alpha;
// alpha stays. The bitmap must be 32-bit (assertion).
void BitmapInvert(TBitmap* ABitmap);

// The rectangle (0, 0, 0, 0).
TRect EmptyRect();

}  // namespace kyx
