/*
 * Checks the pixel storage of a bitmap through its raw scan lines: resizing, conversion between 32
 * and 24 bits, and the choice of the transparent colour. Two helpers read and write whole 32-bit
 * pixels, so they fit a bitmap only while it is in its 32-bit format.
 */
#include "platform/rtl/Bitmap.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

// Copies the four bytes with memcpy, which needs no alignment of the row; AX is not checked
// against the width.
uint32_t Pixel(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  uint32_t v;
  std::memcpy(&v, ABitmap.ScanLine(AY) + AX * 4, 4);
  return v;
}

void PixelSet(TBitmap& ABitmap, int32_t AX, int32_t AY, uint32_t AValue) {
  std::memcpy(ABitmap.ScanLine(AY) + AX * 4, &AValue, 4);
}

TEST(BitmapTest, ResizeKeepsTheOverlapAndZeroesTheRest) {
  TBitmap bmp;
  EXPECT_EQ(bmp.PixelFormat(), pf32bit);
  bmp.SetSize(2, 2);
  PixelSet(bmp, 0, 0, 0x11223344);
  PixelSet(bmp, 1, 1, 0x55667788);
  // Row 1 goes away with its pixel, and column 2 is new and must read as zero.
  bmp.SetSize(3, 1);
  EXPECT_EQ(Pixel(bmp, 0, 0), 0x11223344u);
  EXPECT_EQ(Pixel(bmp, 1, 0), 0u);
  EXPECT_EQ(Pixel(bmp, 2, 0), 0u);
  EXPECT_THROW(bmp.ScanLine(1), ERangeError);
  EXPECT_THROW(bmp.ScanLine(-1), ERangeError);
  EXPECT_THROW(bmp.SetSize(-1, 2), ERangeError);
}

TEST(BitmapTest, PixelFormatConversionKeepsColours) {
  TBitmap bmp;
  bmp.SetSize(2, 1);
  PixelSet(bmp, 1, 0, 0xFF112233);
  bmp.SetPixelFormat(pf24bit);
  EXPECT_EQ(bmp.BytesPerPixel(), 3);
  // At three bytes a pixel, pixel 1 starts at byte 3, with blue first and red last.
  const uint8_t* row = bmp.ScanLine(0);
  EXPECT_EQ(row[3], 0x33);
  EXPECT_EQ(row[4], 0x22);
  EXPECT_EQ(row[5], 0x11);
  bmp.SetPixelFormat(pf32bit);
  EXPECT_EQ(Pixel(bmp, 1, 0), 0x00112233u) << "alpha is lost on the way through 24 bits";
  // A TColor holds red in its low byte, so the pixel 0x112233 reads as 0x332211.
  EXPECT_EQ(bmp.PixelColorGet(1, 0), static_cast<TColor>(0x332211));
  EXPECT_THROW(bmp.SetPixelFormat(pf8bit), EInvalidOperation);
}

TEST(BitmapTest, TransparentColourFollowsTheMode) {
  TBitmap bmp;
  EXPECT_EQ(bmp.TransparentMode(), tmAuto);
  EXPECT_EQ(bmp.TransparentColor(), clDefault) << "empty bitmap";
  bmp.SetSize(2, 2);
  PixelSet(bmp, 0, 1, 0x00FF00FF);  // bottom-left: magenta
  // The automatic colour is the bottom-left pixel with 0x02 in the top byte.
  EXPECT_EQ(bmp.TransparentColor(), static_cast<TColor>(0x02FF00FF));
  bmp.SetTransparentColor(clLime);
  EXPECT_EQ(bmp.TransparentMode(), tmFixed);
  EXPECT_EQ(bmp.TransparentColor(), clLime);
  // Going back to automatic drops the fixed lime and takes the pixel's colour again.
  bmp.SetTransparentMode(tmAuto);
  EXPECT_EQ(bmp.TransparentColor(), static_cast<TColor>(0x02FF00FF));
}

}  // namespace
