// The 32-bit bitmap helpers: transparency from a colour, clearing,
// recolouring and inversion, pixel by pixel.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "lib/Light/kyxBitmapUtils.h"
#include "tests/lib/Light/kyxLightTestPixels.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Picture.h"

namespace kyx {
namespace {

using LightTest::PixelGet;
using LightTest::PixelSet;

// A 32-bit bitmap of one row holding the given pixels.
void RowFill(TBitmap& ABitmap, const std::vector<uint32_t>& APixels) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(static_cast<int32_t>(APixels.size()), 1);
  for (size_t i = 0; i < APixels.size(); ++i) PixelSet(ABitmap, static_cast<int32_t>(i), 0, APixels[i]);
}

std::vector<uint32_t> RowGet(const TBitmap& ABitmap) {
  std::vector<uint32_t> pixels;
  for (int32_t x = 0; x < ABitmap.Width(); ++x) pixels.push_back(PixelGet(ABitmap, x, 0));
  return pixels;
}

TEST(BitmapUtilsTest, TransparentColorClearsMatchingPixelsWhateverTheirAlphaAndMakesTheRestOpaque) {
  struct TCase {
    TColor Key;
    std::vector<uint32_t> In;
    std::vector<uint32_t> Out;
  };
  const TCase cases[] = {
      // Magenta (red and blue 0xFF) is the key; alpha does not take part in the match.
      {clFuchsia,
       {0x00FF00FF, 0xFFFF00FF, 0x12FF00FE, 0x00000000, 0x80102030},
       {0x00000000, 0x00000000, 0xFFFF00FE, 0xFF000000, 0xFF102030}},
  };
  for (const TCase& c : cases) {
    TBitmap bmp;
    RowFill(bmp, c.In);
    BitmapTransparentColorApply(&bmp, c.Key);
    EXPECT_EQ(RowGet(bmp), c.Out) << "key " << std::hex << c.Key;
  }
  // A system colour is resolved to its value first; its bytes swapped is another colour.
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(clBtnFace));
  const uint32_t asPixel = ((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF);
  ASSERT_NE(asPixel, rgb);
  TBitmap bmp;
  RowFill(bmp, {asPixel, rgb});
  BitmapTransparentColorApply(&bmp, clBtnFace);
  EXPECT_EQ(RowGet(bmp), (std::vector<uint32_t>{0, 0xFF000000 | rgb}));
}

TEST(BitmapUtilsTest, TransparentColorMakesA24BitBitmap32Bit) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(2, 1);
  uint8_t* row = bmp.ScanLine(0);
  const uint8_t bgr[] = {0xFF, 0x00, 0xFF, 0x30, 0x20, 0x10};  // magenta, then 0x102030
  std::memcpy(row, bgr, sizeof bgr);
  BitmapTransparentColorApply(&bmp, clFuchsia);
  EXPECT_EQ(bmp.PixelFormat(), pf32bit);
  EXPECT_EQ(RowGet(bmp), (std::vector<uint32_t>{0x00000000, 0xFF102030}));
}

TEST(BitmapUtilsTest, TransparentClearZeroesEveryPixelAndMakesTheBitmap32Bit) {
  TBitmap bmp;
  bmp.SetPixelFormat(pf24bit);
  bmp.SetSize(3, 2);
  for (int32_t y = 0; y < 2; ++y) std::memset(bmp.ScanLine(y), 0x7F, 9);
  BitmapTransparentClear(&bmp);
  ASSERT_EQ(bmp.PixelFormat(), pf32bit);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) EXPECT_EQ(PixelGet(bmp, x, y), 0u) << x << "," << y;
}

// From black (0, 0, 0) to (red 0x40, green 0x00, blue 0xC0): red +0x40, blue +0xC0.
TEST(BitmapUtilsTest, RecolouringShiftsColouredPixelsClampedAndAndedWithAlphaAndLeavesGreys) {
  struct TCase {
    double Tolerance__pct;
    uint32_t In;
    uint32_t Out;
  };
  const TCase cases[] = {
      // Tolerance 0: only equal channels are grey.
      {0, 0xFF808080, 0xFF808080},
      {0, 0xFF000000, 0xFF000000},
      {0, 0xFF818080, 0xFFC180FF},  // blue 0x80 + 0xC0 clamps at 0xFF
      {0, 0xFF102030, 0xFF5020F0},
      // Half transparent, premultiplied: the shifted channels are and-ed with alpha 0x80.
      {0, 0x80102030, 0x80000080},
      // 4 % is round(10.2) = 10: differences up to 10 are grey, 11 is not.
      {4, 0xFF0A0000, 0xFF0A0000},
      {4, 0xFF000A05, 0xFF000A05},
      {4, 0xFF0B0000, 0xFF4B00C0},
  };
  for (const TCase& c : cases) {
    TBitmap bmp;
    RowFill(bmp, {c.In});
    BitmapRectPixelsProcess(&bmp, TRect{0, 0, 1, 1}, clBlack, static_cast<TColor>(0xC00040), c.Tolerance__pct);
    EXPECT_EQ(PixelGet(bmp, 0, 0), c.Out) << std::hex << c.In << " at " << c.Tolerance__pct << " %";
  }
}

TEST(BitmapUtilsTest, RecolouringKeepsToTheRectangleClippedToTheBitmap) {
  // 4 x 3 red pixels; only those inside the rectangle turn (red to blue).
  const auto run = [](const TRect& ARect) {
    TBitmap bmp;
    bmp.SetPixelFormat(pf32bit);
    bmp.SetSize(4, 3);
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) PixelSet(bmp, x, y, 0xFFFF0000);
    BitmapRectPixelsProcess(&bmp, ARect, clRed, clBlue, 0);
    std::vector<int> turned;
    for (int32_t y = 0; y < 3; ++y)
      for (int32_t x = 0; x < 4; ++x) turned.push_back(PixelGet(bmp, x, y) == 0xFF0000FF ? 1 : 0);
    return turned;
  };
  // Right and bottom edges excluded.
  EXPECT_EQ(run(TRect{1, 1, 3, 2}), (std::vector<int>{0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 0}));
  // Beyond every side: the whole bitmap, its last row and column included.
  EXPECT_EQ(run(TRect{-5, -5, 50, 50}), std::vector<int>(12, 1));
  EXPECT_EQ(run(TRect{0, 0, 4, 3}), std::vector<int>(12, 1));
  // Outside or inverted: nothing.
  EXPECT_EQ(run(TRect{5, 0, 9, 3}), std::vector<int>(12, 0));
  EXPECT_EQ(run(TRect{3, 2, 1, 1}), std::vector<int>(12, 0));
}

TEST(BitmapUtilsTest, InversionComplementsColoursWithinAlphaAndKeepsAlpha) {
  TBitmap bmp;
  RowFill(bmp, {0xFF000000, 0xFFFFFFFF, 0xFF102030, 0x80402000, 0x00000000});
  BitmapInvert(&bmp);
  EXPECT_EQ(RowGet(bmp), (std::vector<uint32_t>{0xFFFFFFFF, 0xFF000000, 0xFFEFDFCF, 0x80808080, 0x00000000}));
}

// The premultiplied source over the destination, per channel, as the alpha
// drawing promises: d' = s + d * (255 - source alpha) / 255.
uint32_t BlendOver(uint32_t ASource, uint32_t ADestination) {
  const uint32_t a = ASource >> 24;
  uint32_t out = 0;
  for (int shift = 0; shift < 32; shift += 8) {
    const double s = (ASource >> shift) & 0xFF;
    const double d = (ADestination >> shift) & 0xFF;
    out |= static_cast<uint32_t>(s + d * (255 - a) / 255.0 + 0.5) << shift;
  }
  return out;
}

bool ChannelsNear(uint32_t A, uint32_t B, int ATolerance) {
  for (int shift = 0; shift < 32; shift += 8)
    if (std::abs(static_cast<int>((A >> shift) & 0xFF) - static_cast<int>((B >> shift) & 0xFF)) > ATolerance)
      return false;
  return true;
}

void BitmapFill(TBitmap& ABitmap, int32_t AWidth, int32_t AHeight, uint32_t AValue) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y)
    for (int32_t x = 0; x < AWidth; ++x) PixelSet(ABitmap, x, y, AValue);
}

TEST(BitmapUtilsTest, AlphaDrawingBlendsEachSourcePixelOverTheDestinationAndStretches) {
  const uint32_t dest = 0xFF3060F0;
  const uint32_t sources[] = {0x80400020, 0xFF102030, 0x00000000, 0x20200000};
  // Between canvases and between their devices.
  for (const bool devices : {false, true}) {
    SCOPED_TRACE(devices ? "devices" : "canvases");
    TBitmap src;
    RowFill(src, {sources[0], sources[1], sources[2], sources[3]});
    TBitmap dst;
    BitmapFill(dst, 8, 3, dest);
    // Each source pixel stretched to two destination pixels, rows 1 and 2; row 0 untouched.
    const TRect from{0, 0, 4, 1};
    const TRect to{0, 1, 8, 3};
    if (devices)
      AlphaBlendRect(src.Canvas()->Device(), dst.Canvas()->Device(), from, to);
    else
      CanvasAlphaDraw(src.Canvas(), dst.Canvas(), from, to);
    for (int32_t y = 0; y < 3; ++y) {
      for (int32_t x = 0; x < 8; ++x) {
        const uint32_t expected = y == 0 ? dest : BlendOver(sources[x / 2], dest);
        EXPECT_TRUE(ChannelsNear(PixelGet(dst, x, y), expected, 1))
            << x << "," << y << ": " << std::hex << PixelGet(dst, x, y) << " vs " << expected;
      }
    }
  }
}

// A 5 x 4 frame with a 2-pixel left and top border, 1-pixel right and bottom
// border; each of the nine pieces has its own opaque colour.
class NineSliceTest : public ::testing::Test {
protected:
  static constexpr int32_t W = 5;
  static constexpr int32_t H = 4;
  const TRect Inner{2, 2, 4, 3};
  static uint32_t PieceColor(int AColumn, int ARow) {
    return 0xFF000000 | static_cast<uint32_t>(0x30 * (AColumn + 1)) << 16 | static_cast<uint32_t>(0x30 * (ARow + 1)) << 8;
  }
  static int Slot(int32_t AValue, int32_t A, int32_t B) { return AValue < A ? 0 : AValue < B ? 1 : 2; }
  TBitmap Frame;
  void SetUp() override {
    BitmapFill(Frame, W, H, 0);
    for (int32_t y = 0; y < H; ++y)
      for (int32_t x = 0; x < W; ++x)
        PixelSet(Frame, x, y, PieceColor(Slot(x, Inner.Left, Inner.Right), Slot(y, Inner.Top, Inner.Bottom)));
  }
};

TEST_F(NineSliceTest, DrawingIntoTheBitmapsOwnSizeReproducesIt) {
  TBitmap dst;
  BitmapFill(dst, W + 3, H + 2, 0);
  BitmapNineSliceDraw(dst.Canvas(), &Frame, Inner, Bounds(3, 2, W, H));
  for (int32_t y = 0; y < H + 2; ++y)
    for (int32_t x = 0; x < W + 3; ++x) {
      const bool inside = x >= 3 && y >= 2;
      EXPECT_EQ(PixelGet(dst, x, y), inside ? PixelGet(Frame, x - 3, y - 2) : 0u) << x << "," << y;
    }
}

TEST_F(NineSliceTest, CornersKeepTheirSizeWhileEdgesAndCentreStretch) {
  const TRect d{1, 1, 13, 10};
  TBitmap dst;
  BitmapFill(dst, 14, 11, 0);
  BitmapNineSliceDraw(dst.Canvas(), &Frame, Inner, d);
  // The destination's cuts: the border widths measured from each side.
  const int32_t x1 = d.Left + Inner.Left;
  const int32_t x2 = d.Right - (W - Inner.Right);
  const int32_t y1 = d.Top + Inner.Top;
  const int32_t y2 = d.Bottom - (H - Inner.Bottom);
  for (int32_t y = 0; y < 11; ++y)
    for (int32_t x = 0; x < 14; ++x) {
      const uint32_t expected = d.Contains({x, y}) ? PieceColor(Slot(x, x1, x2), Slot(y, y1, y2)) : 0u;
      EXPECT_EQ(PixelGet(dst, x, y), expected) << x << "," << y;
    }
}

TEST_F(NineSliceTest, InARectangleSmallerThanTheBordersLaterPiecesCoverEarlierOnes) {
  // 2 x 2 is less than the borders (2 + 1 across, 2 + 1 down): the right
  // column starts at 2 - 1 = 1 and the bottom row at 1, inside the top-left
  // corner; edges and centre get no room. The order is top-left, top-right,
  // bottom-left, bottom-right, so each corner shows in its own quarter.
  TBitmap dst;
  BitmapFill(dst, 2, 2, 0);
  BitmapNineSliceDraw(dst.Canvas(), &Frame, Inner, TRect{0, 0, 2, 2});
  EXPECT_EQ(PixelGet(dst, 0, 0), PieceColor(0, 0));
  EXPECT_EQ(PixelGet(dst, 1, 0), PieceColor(2, 0));
  EXPECT_EQ(PixelGet(dst, 0, 1), PieceColor(0, 2));
  EXPECT_EQ(PixelGet(dst, 1, 1), PieceColor(2, 2));
}

TEST_F(NineSliceTest, AMissingOrEmptyBitmapDrawsNothing) {
  TBitmap dst;
  BitmapFill(dst, 4, 4, 0xFF102030);
  TBitmap empty;
  BitmapNineSliceDraw(dst.Canvas(), nullptr, Inner, TRect{0, 0, 4, 4});
  BitmapNineSliceDraw(dst.Canvas(), &empty, Inner, TRect{0, 0, 4, 4});
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(PixelGet(dst, x, y), 0xFF102030u);
}

TEST(BitmapUtilsTest, GraphicToAlphaBitmapTakesThePngsSizeColoursAndAlpha) {
  // Opaque red, half-transparent green, transparent blue; colours not premultiplied in the image.
  const uint8_t colors[] = {0x00, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0x00};
  const uint8_t alpha[] = {255, 128, 0};
  TPngImage png;
  png.CreateBlank(true, 3, 2);
  for (int32_t y = 0; y < 2; ++y) {
    std::memcpy(png.Scanline(y), colors, sizeof colors);
    std::memcpy(png.AlphaScanline(y), alpha, sizeof alpha);
  }
  TBitmap bmp;
  BitmapFill(bmp, 7, 5, 0xFFFFFFFF);
  GraphicToAlphaBitmap(&png, &bmp);
  ASSERT_EQ(bmp.Width(), 3);
  ASSERT_EQ(bmp.Height(), 2);
  ASSERT_EQ(bmp.PixelFormat(), pf32bit);
  const uint32_t expected[] = {0xFFFF0000, 0x80008000, 0x00000000};
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) {
      EXPECT_EQ(PixelGet(bmp, x, y) >> 24, alpha[x]) << x << "," << y;
      EXPECT_TRUE(ChannelsNear(PixelGet(bmp, x, y), expected[x], 1)) << x << "," << y << ": " << std::hex << PixelGet(bmp, x, y);
    }
}

}  // namespace
}  // namespace kyx
