// Alpha blending of premultiplied 32-bit bitmaps, checked against the
// source-over formula with constant alpha 255: per byte (blue, green, red,
// alpha) d' = s + d * (255 - source alpha) / 255, within 1.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/RecordingCanvas.h"
#include "tests/platform/qt/CanvasTestFixture.h"

namespace kyx {
namespace {

using CanvasAlphaBlend = test::CanvasTest;

// Deterministic pixels: premultiplied (no channel above alpha).
class TPixelSource {
public:
  explicit TPixelSource(uint32_t ASeed) : FState(ASeed) {}
  uint8_t Byte() {
    FState = FState * 1664525u + 1013904223u;
    return static_cast<uint8_t>(FState >> 24);
  }
  void Fill(TBitmap& ABitmap, bool AOpaque) {
    for (int32_t y = 0; y < ABitmap.Height(); ++y) {
      uint8_t* row = ABitmap.ScanLine(y);
      for (int32_t x = 0; x < ABitmap.Width(); ++x) {
        uint8_t* p = row + 4 * x;
        // Every fourth pixel fully transparent or fully opaque: the ends.
        const uint8_t alpha = AOpaque ? 255 : (x % 4 == 0 ? 0 : x % 4 == 1 ? 255 : Byte());
        for (int i = 0; i < 3; ++i) p[i] = alpha == 0 ? 0 : static_cast<uint8_t>(Byte() % (alpha + 1));
        p[3] = alpha;
      }
    }
  }

private:
  uint32_t FState;
};

std::unique_ptr<TBitmap> Bitmap32(int32_t AWidth, int32_t AHeight) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  return bitmap;
}

// Every byte of ADest's pixels inside ADestRect against the formula, with
// the source pixel that the stretch maps each destination pixel to.
void ExpectBlended(const TBitmap& ASource, const TRect& ASourceRect, const TBitmap& ABefore, const TBitmap& AAfter,
                   const TRect& ADestRect, const TRegion* AClip = nullptr) {
  int mismatches = 0;
  for (int32_t y = 0; y < AAfter.Height(); ++y)
    for (int32_t x = 0; x < AAfter.Width(); ++x) {
      const uint8_t* d = ABefore.ScanLine(y) + 4 * x;
      const uint8_t* r = AAfter.ScanLine(y) + 4 * x;
      uint8_t expected[4] = {d[0], d[1], d[2], d[3]};
      if (ADestRect.Contains({x, y}) && (AClip == nullptr || RegionContainsPixel(*AClip, x, y))) {
        const int32_t sx = ASourceRect.Left + (x - ADestRect.Left) * ASourceRect.Width() / ADestRect.Width();
        const int32_t sy = ASourceRect.Top + (y - ADestRect.Top) * ASourceRect.Height() / ADestRect.Height();
        const uint8_t* s = ASource.ScanLine(sy) + 4 * sx;
        for (int i = 0; i < 4; ++i)
          expected[i] = static_cast<uint8_t>(std::lround(s[i] + d[i] * (255.0 - s[3]) / 255.0));
      }
      for (int i = 0; i < 4; ++i)
        if (std::abs(r[i] - expected[i]) > 1 && ++mismatches <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << " byte " << i << ": " << int(r[i]) << ", formula "
                        << int(expected[i]);
    }
  EXPECT_EQ(mismatches, 0);
}

TEST_F(CanvasAlphaBlend, FollowsTheSourceOverFormula) {
  struct TCase {
    const char* Name;
    TRect SourceRect;
    TRect DestRect;
    bool OpaqueDest;
  };
  const TCase cases[] = {
      {"same size over opaque", {0, 0, 16, 16}, {0, 0, 16, 16}, true},
      {"same size over translucent", {0, 0, 16, 16}, {0, 0, 16, 16}, false},
      {"part to an offset", {4, 2, 12, 10}, {9, 11, 17, 19}, true},
      {"stretched twice", {0, 0, 8, 8}, {2, 3, 18, 19}, true},
      {"stretched three times wide", {8, 8, 12, 12}, {0, 0, 12, 4}, false},
  };
  uint32_t seed = 7;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Bitmap32(16, 16);
    auto dest = Bitmap32(20, 20);
    TPixelSource(seed++).Fill(*source, false);
    TPixelSource(seed++).Fill(*dest, c.OpaqueDest);
    TBitmap before;
    before.Assign(dest.get());
    AlphaBlend(*dest->Canvas(), c.DestRect, *source->Canvas(), c.SourceRect);
    ExpectBlended(*source, c.SourceRect, before, *dest, c.DestRect);
  }
}

// A clip of many points (a curve's area: a zigzag polygon of 83 points,
// winding, inside a rectangle) is applied in software for the blend: exactly the pixels
// whose centres the region holds are blended, a column stretched over the
// width as well as a stretched block; what is drawn next through the same
// clip is clipped alike.
TEST_F(CanvasAlphaBlend, AManyPointedClipTakesThePixelsWhoseCentresItHolds) {
  std::vector<TPoint> zigzag{{2, 58}};
  for (int32_t k = 0; k <= 80; ++k) zigzag.push_back({2 + k, k % 3 == 0 ? 6 : 10 + (k * 7) % 37});
  zigzag.push_back({82, 58});
  TRegion clip = TRegion::RectRegion({0, 4, 70, 56});
  clip.Combine(TRegion::PolygonRegion(zigzag, WINDING), RGN_AND);
  struct TCase {
    const char* Name;
    TSize SourceSize;
    TRect SourceRect;
    TRect DestRect;
  };
  const TCase cases[] = {
      {"a column over the width", {1, 60}, {0, 0, 1, 60}, {0, 0, 80, 60}},
      {"a block stretched three times", {16, 16}, {2, 2, 12, 12}, {5, 5, 35, 35}},
  };
  uint32_t seed = 31;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto source = Bitmap32(c.SourceSize.cx, c.SourceSize.cy);
    auto dest = Bitmap32(80, 60);
    TPixelSource(seed++).Fill(*source, false);
    TPixelSource(seed++).Fill(*dest, true);
    TBitmap before;
    before.Assign(dest.get());
    TCanvas& canvas = *dest->Canvas();
    canvas.SelectClipRgn(&clip);
    AlphaBlend(canvas, c.DestRect, *source->Canvas(), c.SourceRect);
    ExpectBlended(*source, c.SourceRect, before, *dest, c.DestRect, &clip);
    // Drawing other than the blend gets the clip on the painter (its
    // region's own edge pixels may differ): inside filled, outside kept.
    canvas.Brush()->SetColor(clRed);
    canvas.FillRect({0, 0, 80, 60});
    for (const TPoint p : {TPoint{40, 50}, TPoint{10, 40}, TPoint{60, 52}}) EXPECT_EQ(canvas.Pixels(p.X, p.Y), clRed);
    for (const TPoint p : {TPoint{40, 2}, TPoint{75, 30}, TPoint{40, 58}}) EXPECT_NE(canvas.Pixels(p.X, p.Y), clRed);
    canvas.SelectClipRgn(nullptr);
    canvas.FillRect({0, 0, 80, 60});
    EXPECT_EQ(canvas.Pixels(79, 0), clRed);
  }
}

TEST_F(CanvasAlphaBlend, AnOpaqueSourceReplacesAndATransparentOneLeavesAlone) {
  auto source = Bitmap32(2, 1);
  uint8_t* s = source->ScanLine(0);
  const uint8_t pixels[8] = {10, 20, 30, 255, 0, 0, 0, 0};
  std::copy(pixels, pixels + 8, s);
  auto dest = Bitmap32(2, 1);
  dest->Canvas()->Brush()->SetColor(clWhite);
  dest->Canvas()->FillRect({0, 0, 2, 1});
  AlphaBlend(*dest->Canvas(), {0, 0, 2, 1}, *source->Canvas(), {0, 0, 2, 1});
  const uint8_t* d = dest->ScanLine(0);
  EXPECT_EQ(std::vector<int>(d, d + 8), (std::vector<int>{10, 20, 30, 255, 255, 255, 255, 255}));
}

TEST_F(CanvasAlphaBlend, ASourceWithoutReadablePixelsIsRefused) {
  QImage image(4, 4, QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&image);
  std::unique_ptr<TCanvas> imageCanvas = QtCanvasCreate(painter);
  auto dest = Bitmap32(4, 4);
  // An image's own painter is readable; a canvas over a device without an
  // image behind it is not (a widget or a printer).
  EXPECT_NO_THROW(AlphaBlend(*dest->Canvas(), {0, 0, 4, 4}, *imageCanvas, {0, 0, 4, 4}));
  QPainter other;
  TCanvas unreadable(std::make_unique<TQtCanvasDevice>(other, 96));
  EXPECT_THROW(AlphaBlend(*dest->Canvas(), {0, 0, 4, 4}, unreadable, {0, 0, 4, 4}), EInvalidOperation);
}

}  // namespace
}  // namespace kyx
