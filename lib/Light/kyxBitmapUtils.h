#pragma once
// Helpers on 32-bit bitmaps with an alpha channel (blue, green, red, alpha
// in memory; colours premultiplied by alpha): alpha drawing between canvases,
// nine-slice drawing, transparency from a colour, clearing, recolouring of
// the coloured pixels of a rectangle, inversion; and the empty rectangle.
//
//   BitmapTransparentColorApply(glyph, clFuchsia);   // magenta holes, rest opaque
//   BitmapRectPixelsProcess(glyph, {0, 0, 16, 16}, clBlack, clRed, 5);
//   CanvasAlphaDraw(glyph->Canvas(), target, {0, 0, 16, 16}, {x, y, x + 16, y + 16});
//   BitmapNineSliceDraw(target, frame, {4, 4, 12, 12}, buttonRect);
//
// Drawing needs the graphics service (platform/rtl/Canvas.h), else
// ENotSupportedException.
//
// User-interface thread only.

#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TCanvasDevice;
class TGraphic;

// The premultiplied source rectangle over the destination rectangle of
// another device, constant alpha 255, each pixel with its own alpha,
// stretched when the sizes differ. Empty rectangles draw nothing.
void AlphaBlendRect(TCanvasDevice& ASource, TCanvasDevice& ADestination, const TRect& ASourceRect,
                    const TRect& ADestinationRect);
// The same between two canvases, drawn from ASource onto ADestination.
void CanvasAlphaDraw(TCanvas* ASource, TCanvas* ADestination, const TRect& ASourceRect,
                     const TRect& ADestinationRect);
// Draws ABitmap into ADestinationRect in nine pieces cut by AInner (in the
// bitmap's pixels): the corners at their own size, the top and bottom edges
// stretched across, the left and right edges stretched down, the centre both
// ways, each alpha-drawn. Nothing for a missing or empty bitmap.
void BitmapNineSliceDraw(TCanvas* ADestination, TBitmap* ABitmap, const TRect& AInner,
                         const TRect& ADestinationRect);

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

// ABitmap becomes 32-bit with AGraphic's size, cleared, and AGraphic is
// drawn on it at (0, 0); where AGraphic is a PNG image with alpha rows,
// each pixel's alpha is then or-ed with the image's alpha of that pixel.
void GraphicToAlphaBitmap(TGraphic* AGraphic, TBitmap* ABitmap);

// The rectangle (0, 0, 0, 0).
TRect EmptyRect();

}  // namespace kyx
