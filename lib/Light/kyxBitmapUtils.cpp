/*
 * Alpha drawing and in-place pixel edits for bitmaps with premultiplied colours. Drawing goes
 * through a canvas or device, and nine-slice drawing is nine calls of CanvasAlphaDraw with
 * matching source and destination cells. Recolouring and inversion walk the scan lines themselves
 * in steps of four bytes, so they need a 32-bit bitmap. Both mask each new channel with the
 * pixel's alpha, which keeps a colour from exceeding its alpha.
 */
#include "lib/Light/kyxBitmapUtils.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Picture.h"

namespace kyx {

namespace {

// Byte offsets of a 32-bit pixel.
constexpr int cBlue = 0;
constexpr int cGreen = 1;
constexpr int cRed = 2;
constexpr int cAlpha = 3;

struct TRgb {
  int32_t R;
  int32_t G;
  int32_t B;
};

// System colours are resolved first. Red sits in the low byte of a colour value, whereas a pixel
// in memory starts with blue: 0x0000FF gives R = 255.
TRgb RgbOf(TColor AColor) {
  const int32_t rgb = ColorToRGB(AColor);
  return {rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF};
}

// The sum is taken in 32 bits, so 100 + 200 clamps to 255 instead of wrapping. The and is a bit
// mask, not a scaling: 200 with alpha 128 gives 128, alpha 255 changes nothing and alpha 0 gives
// 0.
uint8_t ChannelShift(uint8_t AValue, int32_t ADelta, uint8_t AAlpha) {
  return static_cast<uint8_t>(std::clamp<int32_t>(AValue + ADelta, 0, 255) & AAlpha);
}

}  // namespace

void AlphaBlendRect(TCanvasDevice& ASource, TCanvasDevice& ADestination, const TRect& ASourceRect,
                    const TRect& ADestinationRect) {
  if (ASourceRect.IsEmpty() || ADestinationRect.IsEmpty()) return;
  ADestination.AlphaBlend(ADestinationRect, ASource, ASourceRect);
}

void CanvasAlphaDraw(TCanvas* ASource, TCanvas* ADestination, const TRect& ASourceRect,
                     const TRect& ADestinationRect) {
  CanvasAlphaBlendDraw(*ASource, ASourceRect, *ADestination, ADestinationRect);
}

void BitmapNineSliceDraw(TCanvas* ADestination, TBitmap* ABitmap, const TRect& AInner,
                         const TRect& ADestinationRect) {
  if (ABitmap == nullptr || ABitmap->Width() == 0 || ABitmap->Height() == 0) return;
  const int32_t w = ABitmap->Width();
  const int32_t h = ABitmap->Height();
  const TRect& d = ADestinationRect;
  // The cuts: outer edge, inner edges, outer edge, in the bitmap and in the destination.
  const int32_t sx[4] = {0, AInner.Left, AInner.Right, w};
  const int32_t sy[4] = {0, AInner.Top, AInner.Bottom, h};
  // The far cuts are measured back from the right and bottom edges, so the corners keep their
  // size. A 16-pixel-wide bitmap with inner edges 4 and 12, drawn from 10 to 110, is cut at 10,
  // 14, 106 and 110.
  const int32_t dx[4] = {d.Left, d.Left + AInner.Left, d.Right - (w - AInner.Right), d.Right};
  const int32_t dy[4] = {d.Top, d.Top + AInner.Top, d.Bottom - (h - AInner.Bottom), d.Bottom};
  // Column and row of each piece: corners, left and right edges, top and bottom edges, centre.
  static constexpr int cPieces[9][2] = {{0, 0}, {2, 0}, {0, 2}, {2, 2}, {0, 1}, {2, 1}, {1, 0}, {1, 2}, {1, 1}};
  TCanvas* source = ABitmap->Canvas();
  for (const auto& piece : cPieces) {
    const int c = piece[0];
    const int r = piece[1];
    CanvasAlphaDraw(source, ADestination, TRect{sx[c], sy[r], sx[c + 1], sy[r + 1]},
                    TRect{dx[c], dy[r], dx[c + 1], dy[r + 1]});
  }
}

// The graph's drawing helpers do the same on 32-bit bitmaps.
void BitmapTransparentColorApply(TBitmap* ABitmap, TColor AColor) {
  if (ABitmap->PixelFormat() != pf32bit) ABitmap->SetPixelFormat(pf32bit);
  BitmapColorKeyAlphaSet(*ABitmap, AColor);
}

void BitmapTransparentClear(TBitmap* ABitmap) { Bitmap32Clear(*ABitmap); }

void BitmapRectPixelsProcess(TBitmap* ABitmap, const TRect& ARect, TColor AColorFrom, TColor AColorTo,
                             double ATolerance__pct) {
  KYX_ASSERT(ABitmap->PixelFormat() == pf32bit);
  // Clipped to the whole bitmap: a rectangle that covers it recolours its last
  // row and column too.
  const int32_t left = std::max(ARect.Left, 0);
  const int32_t top = std::max(ARect.Top, 0);
  const int32_t right = std::min(ARect.Right, ABitmap->Width());
  const int32_t bottom = std::min(ARect.Bottom, ABitmap->Height());
  // A percentage of the channel range: 5 gives 12.75, rounded to 13. At 100 the limit is 255,
  // which no difference exceeds, so nothing is recoloured.
  const int64_t tolerance = Round(ATolerance__pct * 2.55);
  const TRgb from = RgbOf(AColorFrom);
  const TRgb to = RgbOf(AColorTo);
  // A shift, not a replacement: black to red adds 255 to red alone, so an opaque (100, 20, 20)
  // becomes (255, 20, 20).
  const TRgb delta{to.R - from.R, to.G - from.G, to.B - from.B};
  for (int32_t y = top; y < bottom; ++y) {
    uint8_t* p = ABitmap->ScanLine(y) + 4 * left;
    for (int32_t x = left; x < right; ++x, p += 4) {
      const int32_t r = p[cRed];
      const int32_t g = p[cGreen];
      const int32_t b = p[cBlue];
      // All three pairs are needed: with a tolerance of 13, the values 0, 10, 20 pass both
      // neighbouring tests, yet the outer pair differs by 20 and makes the pixel coloured.
      if (std::abs(r - g) <= tolerance && std::abs(g - b) <= tolerance && std::abs(r - b) <= tolerance) continue;
      p[cRed] = ChannelShift(p[cRed], delta.R, p[cAlpha]);
      p[cGreen] = ChannelShift(p[cGreen], delta.G, p[cAlpha]);
      p[cBlue] = ChannelShift(p[cBlue], delta.B, p[cAlpha]);
    }
  }
}

void BitmapInvert(TBitmap* ABitmap) {
  KYX_ASSERT(ABitmap->PixelFormat() == pf32bit);
  for (int32_t y = 0; y < ABitmap->Height(); ++y) {
    uint8_t* p = ABitmap->ScanLine(y);
    for (int32_t x = 0; x < ABitmap->Width(); ++x, p += 4) {
      // An opaque 200 becomes 55, while a fully transparent pixel stays 0 instead of turning
      // white.
      for (int c : {cBlue, cGreen, cRed}) p[c] = static_cast<uint8_t>((255 - p[c]) & p[cAlpha]);
    }
  }
}

void GraphicToAlphaBitmap(TGraphic* AGraphic, TBitmap* ABitmap) {
  // A PNG: the graph's helper draws it and or-s in its alpha rows.
  if (auto* png = dynamic_cast<TPngImage*>(AGraphic)) {
    PngImageToBitmap32(*png, *ABitmap);
    return;
  }
  ABitmap->SetPixelFormat(pf32bit);
  ABitmap->SetSize(AGraphic->Width(), AGraphic->Height());
  // Cleared after sizing, so that the whole new area is 0 before the graphic is drawn over it.
  BitmapTransparentClear(ABitmap);
  ABitmap->Canvas()->Draw(0, 0, AGraphic);
}

TRect EmptyRect() { return TRect{0, 0, 0, 0}; }

}  // namespace kyx
