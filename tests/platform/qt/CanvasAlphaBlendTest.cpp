// Alpha blending of premultiplied 32-bit bitmaps, checked against the
// source-over formula with constant alpha 255: per byte (blue, green, red,
// alpha) d' = s + d * (255 - source alpha) / 255, within 1.

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QRegion>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// The software clip of a many-pointed region blends a column stretched over
// the width run by run (several pixels at once): byte for byte what the
// painter itself blends when the region's pixels are handed to it as
// one-row rectangles (those whose centres the region holds), on shapes of
// more than 64 points (the software road): a curve's area below, a
// self-crossing winding star, a comb of narrow teeth (runs of one to a few
// pixels), each over a column of every kind of row (transparent, opaque,
// translucent) and a destination of translucent pixels.
TEST_F(CanvasAlphaBlend, AnOwnClipBlendsAsThePainterDoesPixelForPixel) {
  const int32_t width = 150, height = 90;
  std::vector<TPoint> curve{{3, 88}};
  for (int32_t x = 3; x <= 146; x += 2) curve.push_back({x, 45 + static_cast<int32_t>(std::lround(35 * std::sin(x / 9.0)))});
  curve.push_back({146, 88});
  std::vector<TPoint> star;
  for (int32_t k = 0; k < 70; ++k) {
    const double angle = 2 * 3.14159265358979 * (k * 29 % 70) / 70.0;
    star.push_back({75 + static_cast<int32_t>(std::lround(70 * std::cos(angle))),
                    45 + static_cast<int32_t>(std::lround(42 * std::sin(angle)))});
  }
  std::vector<TPoint> comb{{0, 80}};
  for (int32_t k = 0; k < 36; ++k) {
    const int32_t x = 2 + 4 * k;
    comb.push_back({x, 5 + k % 7});
    comb.push_back({x + 1 + k % 3, 5 + k % 7});
    comb.push_back({x + 1 + k % 3, 70});
    comb.push_back({x + 4, 70});
  }
  comb.push_back({149, 80});
  struct TCase {
    const char* Name;
    std::vector<TPoint> Points;
    TRect Within;
  };
  // Few-pointed clips (a band, a triangle) take the same road since the
  // painter would scale the source to the whole destination first.
  const std::vector<TPoint> band{{0, 20}, {width, 20}, {width, 61}, {0, 61}};
  const std::vector<TPoint> triangle{{10, 85}, {75, 3}, {140, 85}};
  const TCase cases[] = {
      {"a curve's area", curve, {0, 4, width, 86}},
      {"a winding star", star, {0, 0, width, height}},
      {"a comb", comb, {1, 0, 140, height}},
      {"a band", band, {5, 0, 120, height}},
      {"a triangle", triangle, {0, 0, width, height}},
  };
  uint32_t seed = 101;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRegion clip = TRegion::RectRegion(c.Within);
    clip.Combine(TRegion::PolygonRegion(c.Points, WINDING), RGN_AND);
    auto column = Bitmap32(1, height);
    TPixelSource(seed++).Fill(*column, false);
    // Rows of the column repeat the kinds of pixel Fill makes across a row.
    for (int32_t y = 0; y < height; ++y) {
      uint8_t* p = column->ScanLine(y);
      const uint8_t alpha = y % 3 == 0 ? 0 : y % 3 == 1 ? 255 : static_cast<uint8_t>(37 + 13 * (y % 17));
      for (int i = 0; i < 3; ++i) p[i] = alpha == 0 ? 0 : static_cast<uint8_t>((p[i] * 7 + y) % (alpha + 1));
      p[3] = alpha;
    }
    auto dest = Bitmap32(width, height);
    TPixelSource(seed++).Fill(*dest, false);

    // The painter's blend through the same pixels.
    QImage expected(width, height, QImage::Format_ARGB32_Premultiplied);
    for (int32_t y = 0; y < height; ++y) std::memcpy(expected.scanLine(y), dest->ScanLine(y), 4 * size_t(width));
    QImage source(1, height, QImage::Format_ARGB32_Premultiplied);
    for (int32_t y = 0; y < height; ++y) std::memcpy(source.scanLine(y), column->ScanLine(y), 4);
    QRegion pixels;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        if (!RegionContainsPixel(clip, x, y)) continue;
        int32_t end = x;
        while (end < width && RegionContainsPixel(clip, end, y)) ++end;
        pixels += QRect(x, y, end - x, 1);
        x = end;
      }
    ASSERT_FALSE(pixels.isEmpty());
    {
      QPainter painter(&expected);
      painter.setClipRegion(pixels);
      painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
      painter.drawImage(QRect(0, 0, width, height), source);
    }

    TCanvas& canvas = *dest->Canvas();
    canvas.SelectClipRgn(&clip);
    AlphaBlend(canvas, {0, 0, width, height}, *column->Canvas(), {0, 0, 1, height});
    canvas.SelectClipRgn(nullptr);
    int mismatches = 0;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const uint8_t* r = dest->ScanLine(y) + 4 * x;
        const uint8_t* e = expected.constScanLine(y) + 4 * x;
        if (std::memcmp(r, e, 4) != 0 && ++mismatches <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y << ": " << int(r[0]) << " " << int(r[1]) << " " << int(r[2])
                        << " " << int(r[3]) << ", painter " << int(e[0]) << " " << int(e[1]) << " " << int(e[2])
                        << " " << int(e[3]);
      }
    EXPECT_EQ(mismatches, 0);
  }
}

// Blends through many-pointed clips that differ from the one before in one
// thing only (a point, the fill rule, the way it is combined, its nesting,
// the rows blended), and through the first again: each takes exactly the
// pixels its own region holds, whatever was worked out for the blend
// before.
TEST_F(CanvasAlphaBlend, AManyPointedClipTakesItsOwnPixelsAfterAnAlmostEqualOne) {
  std::vector<TPoint> zigzag{{2, 58}};
  for (int32_t k = 0; k <= 80; ++k) zigzag.push_back({2 + k, k % 3 == 0 ? 6 : 10 + (k * 7) % 37});
  zigzag.push_back({82, 58});
  // The zigzag crosses itself once: the fill rules differ there.
  std::vector<TPoint> crossed = zigzag;
  crossed.push_back({40, 2});
  auto clipOf = [](const std::vector<TPoint>& APoints, TPolyFillMode AFill, TRegionCombineMode AMode) {
    TRegion clip = TRegion::RectRegion({0, 4, 70, 56});
    clip.Combine(TRegion::PolygonRegion(APoints, AFill), AMode);
    return clip;
  };
  std::vector<TPoint> moved = zigzag;
  moved[40].Y += 9;
  TRegion nested = TRegion::RectRegion({0, 4, 70, 56});
  nested.Combine(clipOf(zigzag, WINDING, RGN_AND), RGN_AND);
  struct TCase {
    const char* Name;
    TRegion Clip;
    TRect DestRect;
  };
  const TCase cases[] = {
      {"the first", clipOf(zigzag, WINDING, RGN_AND), {0, 0, 80, 60}},
      {"one point moved", clipOf(moved, WINDING, RGN_AND), {0, 0, 80, 60}},
      {"crossed, winding", clipOf(crossed, WINDING, RGN_AND), {0, 0, 80, 60}},
      {"crossed, alternate", clipOf(crossed, ALTERNATE, RGN_AND), {0, 0, 80, 60}},
      {"cut out instead", clipOf(zigzag, WINDING, RGN_DIFF), {0, 0, 80, 60}},
      {"nested", nested, {0, 0, 80, 60}},
      {"fewer rows", clipOf(zigzag, WINDING, RGN_AND), {0, 20, 80, 45}},
      {"the first again", clipOf(zigzag, WINDING, RGN_AND), {0, 0, 80, 60}},
  };
  auto column = Bitmap32(1, 60);
  TPixelSource(211).Fill(*column, false);
  for (int32_t y = 0; y < 60; ++y) {
    uint8_t* p = column->ScanLine(y);
    // Every row blends (no transparent row is skipped).
    p[3] = static_cast<uint8_t>(std::max<int>(p[3], 40));
  }
  uint32_t seed = 223;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto dest = Bitmap32(80, 60);
    TPixelSource(seed++).Fill(*dest, true);
    TBitmap before;
    before.Assign(dest.get());
    TCanvas& canvas = *dest->Canvas();
    canvas.SelectClipRgn(&c.Clip);
    // The column's rows land on the same rows.
    const TRect sourceRect{0, c.DestRect.Top, 1, c.DestRect.Bottom};
    AlphaBlend(canvas, c.DestRect, *column->Canvas(), sourceRect);
    canvas.SelectClipRgn(nullptr);
    ExpectBlended(*column, sourceRect, before, *dest, c.DestRect, &c.Clip);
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
