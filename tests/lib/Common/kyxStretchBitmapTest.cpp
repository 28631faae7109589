/*
 * Checks StretchBitmap by filling small 32-bit bitmaps, stretching them into a destination whose
 * size the test has set, and comparing the raw pixels. The caller chooses the destination's size,
 * while the stretch sets its pixel format and transparency. Opaque images are compared with area
 * means read from a data file and with means worked out by hand. Images with a transparent colour
 * are checked for when a destination pixel becomes the key and when it becomes the mean of the
 * other pixels. The remaining cases cover refused input, a bitmap stretched onto itself and large
 * uneven factors.
 */
#include "lib/Common/kyxStretchBitmap.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

// Reads one pixel as a 32-bit number, on a little-endian machine 0xAARRGGBB. The offset of 4 bytes
// per pixel holds for pf32bit alone, and memcpy avoids an unaligned or wrongly typed read.
uint32_t Pixel(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  uint32_t v;
  std::memcpy(&v, ABitmap.ScanLine(AY) + AX * 4, 4);
  return v;
}

// Sets the format before the size, so that each row has room for AWidth * 4 bytes. APixels lists
// the rows from the top and must hold at least AWidth * AHeight values, since nothing here checks
// it.
void BitmapFill(TBitmap& ABitmap, int32_t AWidth, int32_t AHeight, const std::vector<uint32_t>& APixels) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(AWidth, AHeight);
  for (int32_t y = 0; y < AHeight; ++y)
    std::memcpy(ABitmap.ScanLine(y), &APixels[static_cast<size_t>(y * AWidth)], static_cast<size_t>(AWidth) * 4);
}

// Lists the pixels row by row from the top, the same order BitmapFill takes, so that both sides of
// a comparison can be written as the same kind of list.
std::vector<uint32_t> Pixels(const TBitmap& ABitmap) {
  std::vector<uint32_t> out;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x) out.push_back(Pixel(ABitmap, x, y));
  return out;
}

// Source must hold SW * SH pixels and Expected DW * DH; the test asserts both before it uses them.
// Tolerance is the largest difference allowed in a single channel.
struct TReferenceCase {
  std::string Name;
  int32_t SW, SH, DW, DH, Tolerance;
  std::vector<uint32_t> Source, Expected;
};

// Reads hexadecimal words up to the end of the line. The tag has already been taken from the
// stream, so what is left is pixels alone.
std::vector<uint32_t> HexList(std::istringstream& ALine) {
  std::vector<uint32_t> values;
  std::string word;
  while (ALine >> word) values.push_back(static_cast<uint32_t>(std::stoul(word, nullptr, 16)));
  return values;
}

// Each "case" line starts a new entry, and the "src" and "dst" lines fill the latest one, so
// "case" must come first in the file. Lines with another tag are skipped.
std::vector<TReferenceCase> ReferenceCases() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/stretch_bitmap.txt");
  std::vector<TReferenceCase> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    std::string tag;
    s >> tag;
    if (tag == "case") {
      cases.emplace_back();
      TReferenceCase& c = cases.back();
      s >> c.Name >> c.SW >> c.SH >> c.DW >> c.DH >> c.Tolerance;
    } else if (tag == "src") {
      cases.back().Source = HexList(s);
    } else if (tag == "dst") {
      cases.back().Expected = HexList(s);
    }
  }
  return cases;
}

// Against area means computed with numpy (tests/reference/make_stretch_bitmap.py).
TEST(kyxStretchBitmapTest, MatchesAreaMeansOfTheReference) {
  const std::vector<TReferenceCase> cases = ReferenceCases();
  // A data file that cannot be opened yields an empty list, and the loop below would then pass
  // without testing anything; this check turns that into a failure.
  ASSERT_GE(cases.size(), 10u);
  for (const TReferenceCase& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_EQ(c.Source.size(), static_cast<size_t>(c.SW * c.SH));
    ASSERT_EQ(c.Expected.size(), static_cast<size_t>(c.DW * c.DH));
    TBitmap source, dest;
    BitmapFill(source, c.SW, c.SH, c.Source);
    // Starts the destination in another format on purpose, to show that the stretch itself
    // switches it to 32 bits.
    dest.SetPixelFormat(pf24bit);
    dest.SetSize(c.DW, c.DH);
    StretchBitmap(&source, &dest);
    EXPECT_EQ(dest.PixelFormat(), pf32bit);
    const std::vector<uint32_t> got = Pixels(dest);
    for (size_t k = 0; k < got.size(); ++k)
      for (int channel = 0; channel < 4; ++channel) {
        // Cuts one byte out of each pixel, so a small rounding difference is judged per channel.
        // Comparing whole pixels would let a difference of 1 in the top byte look huge.
        const int a = (got[k] >> (8 * channel)) & 0xFF, b = (c.Expected[k] >> (8 * channel)) & 0xFF;
        EXPECT_LE(std::abs(a - b), c.Tolerance) << "pixel " << k << " channel " << channel;
      }
  }
}

TEST(kyxStretchBitmapTest, HalvingAveragesBlocksAndDoublingReplicates) {
  TBitmap source, half, twice;
  // Blocks whose means end in .5 (rounded to even) and exact ones.
  BitmapFill(source, 4, 4,
             {0x00000000, 0x01010101, 0xFFFFFFFF, 0xFFFFFFFF,  //
              0x02020202, 0x03030303, 0xFFFFFFFF, 0xFFFFFFFF,  //
              0x10203040, 0x10203040, 0x00000001, 0x00000000,  //
              0x10203040, 0x10203040, 0x00000000, 0x00000000});
  half.SetSize(2, 2);
  StretchBitmap(&source, &half);
  // The first block holds 0, 1, 2 and 3 in each channel: the mean 1.5 goes to the even 2. The last
  // block has a single 1 among zeros, and 0.25 goes to 0.
  EXPECT_EQ(Pixels(half), (std::vector<uint32_t>{0x02020202, 0xFFFFFFFF, 0x10203040, 0x00000000}));

  BitmapFill(source, 2, 2, {0x11111111, 0x22222222, 0x33333333, 0x44444444});
  twice.SetSize(4, 4);
  StretchBitmap(&source, &twice);
  EXPECT_EQ(Pixels(twice), (std::vector<uint32_t>{0x11111111, 0x11111111, 0x22222222, 0x22222222,  //
                                                  0x11111111, 0x11111111, 0x22222222, 0x22222222,  //
                                                  0x33333333, 0x33333333, 0x44444444, 0x44444444,  //
                                                  0x33333333, 0x33333333, 0x44444444, 0x44444444}));
}

TEST(kyxStretchBitmapTest, TransparentKeyWinsOnlyAboveTheThreshold) {
  const uint32_t key = 0x00FF00FF;  // magenta, alpha 0
  const uint32_t red = 0xFFFF0000, blue = 0xFF0000FF;
  // Each row is shrunk to one pixel, so the key's share is simply its count out of four. Three
  // keys give 0.75, above 0.736, and the key wins; two give 0.5, and the result is the mean of the
  // other two pixels, with the key left out of it.
  struct {
    const char* Name;
    std::vector<uint32_t> Row;
    uint32_t Expected;
  } cases[] = {
      // Four pixels into one: scale 0.25, threshold (0.337 - 0.0425) / 0.4 = 0.736.
      {"three quarters key", {key, key, key, red}, key},
      {"half key", {key, red, key, blue}, 0xFF800080},  // mean of red and blue (127.5 to even: 128)
      {"quarter key", {red, red, key, red}, red},
      {"no key", {red, red, blue, blue}, 0xFF800080},
      // A key pixel with alpha is an ordinary colour.
      {"key with alpha", {0xFFFF00FF, 0xFFFF00FF, 0xFFFF00FF, 0xFFFF00FF}, 0xFFFF00FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    TBitmap source, dest;
    BitmapFill(source, 4, 1, c.Row);
    source.SetTransparentColor(clFuchsia);
    source.SetTransparent(true);
    dest.SetSize(1, 1);
    StretchBitmap(&source, &dest);
    EXPECT_EQ(Pixel(dest, 0, 0), c.Expected);
    // The destination takes over the transparency and its colour from the source, although the
    // test set neither on it.
    EXPECT_TRUE(dest.Transparent());
    EXPECT_EQ(dest.TransparentColor(), clFuchsia);
  }
}

TEST(kyxStretchBitmapTest, PartlyKeyedPixelAveragesTheOthersByArea) {
  // Three source pixels into two: the middle one is split between both.
  const uint32_t key = 0x00FF00FF;
  TBitmap source, dest;
  BitmapFill(source, 3, 1, {0xFF0000FF, key, 0xFF00FF00});
  source.SetTransparentColor(clFuchsia);
  source.SetTransparent(true);
  dest.SetSize(2, 1);
  StretchBitmap(&source, &dest);
  // Scale 2/3: each destination pixel is 2/3 one colour and 1/3 key (below 0.63).
  EXPECT_EQ(Pixel(dest, 0, 0), 0xFF0000FFu);
  // The key's third must not darken or tint the result: the green pixel comes out unchanged
  // because the mean is taken over the unkeyed area alone.
  EXPECT_EQ(Pixel(dest, 1, 0), 0xFF00FF00u);
}

TEST(kyxStretchBitmapTest, KeyColourIsComparedAsAColour) {
  // Red (0x000000FF as a colour) is the pixel 0x00FF0000: red byte set, blue clear.
  TBitmap source, dest;
  BitmapFill(source, 2, 1, {0x00FF0000, 0x00FF0000});
  source.SetTransparentColor(clRed);
  source.SetTransparent(true);
  dest.SetSize(1, 1);
  StretchBitmap(&source, &dest);
  EXPECT_EQ(Pixel(dest, 0, 0), 0x00FF0000u);
  // Blue pixels are not the red key: averaged, not keyed.
  BitmapFill(source, 2, 1, {0x000000FF, 0x000000FF});
  StretchBitmap(&source, &dest);
  EXPECT_EQ(Pixel(dest, 0, 0), 0x000000FFu);
}

TEST(kyxStretchBitmapTest, AutomaticKeyIsTheBottomLeftPixel) {
  const uint32_t key = 0x0000FF00;  // lime, alpha 0
  TBitmap source, dest;
  // The top-left pixel differs from the other three, so a key taken from the wrong corner would be
  // 0xFF102030 and the result would not be the lime expected below.
  BitmapFill(source, 2, 2, {0xFF102030, key, key, key});
  source.SetTransparent(true);
  dest.SetSize(1, 1);
  StretchBitmap(&source, &dest);
  EXPECT_EQ(Pixel(dest, 0, 0), key);
}

TEST(kyxStretchBitmapTest, OpaqueSourceLeavesTheDestinationOpaque) {
  TBitmap source, dest;
  BitmapFill(source, 2, 1, {0x00FF00FF, 0x00FF00FF});
  // Set beforehand to show that an opaque source clears the flag. The magenta pixels with alpha 0
  // are then plain colour and are averaged like others.
  dest.SetTransparent(true);
  dest.SetSize(1, 1);
  StretchBitmap(&source, &dest);
  EXPECT_FALSE(dest.Transparent());
  EXPECT_EQ(Pixel(dest, 0, 0), 0x00FF00FFu);
}

TEST(kyxStretchBitmapTest, EmptyImagesFailAndLeaveTheDestination) {
  TBitmap source, dest;
  BitmapFill(source, 2, 2, {1, 2, 3, 4});
  dest.SetPixelFormat(pf24bit);
  // A height of zero with a width of 3 shows that one empty dimension is enough for the refusal.
  dest.SetSize(3, 0);
  try {
    StretchBitmap(&source, &dest);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "StretchBitmap(): Invalid image sizes");
  }
  // Still 24 bits, so the sizes are checked before the destination's format is changed.
  EXPECT_EQ(dest.PixelFormat(), pf24bit);
  TBitmap empty;
  dest.SetSize(1, 1);
  EXPECT_THROW(StretchBitmap(&empty, &dest), Exception);
}

TEST(kyxStretchBitmapTest, SourceMustBe32Bit) {
  TBitmap source, dest;
  source.SetPixelFormat(pf24bit);
  source.SetSize(2, 2);
  dest.SetSize(1, 1);
  EXPECT_THROW(StretchBitmap(&source, &dest), EAssertionFailed);
}

TEST(kyxStretchBitmapTest, SameBitmapAsSourceAndDestination) {
  TBitmap bmp;
  BitmapFill(bmp, 3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  // With equal sizes each pixel maps to itself, so the image must survive although reading and
  // writing use the same bitmap.
  StretchBitmap(&bmp, &bmp);
  EXPECT_EQ(Pixels(bmp), (std::vector<uint32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST(kyxStretchBitmapTest, LargeUnevenFactorsCoverEveryRow) {
  // 7 to 1000 rows and back: the running sums of 1000/7 must still reach
  // the last destination row, and every pixel must come out of the colour.
  TBitmap source, big, small;
  // One colour throughout makes the expected value exact whatever the weights are: a mean of equal
  // values is that value, so a differing pixel points to lost or doubled area.
  BitmapFill(source, 3, 7, std::vector<uint32_t>(21, 0x80402010));
  big.SetSize(997, 1000);
  StretchBitmap(&source, &big);
  for (int32_t y : {0, 1, 500, 998, 999})
    for (int32_t x : {0, 996}) EXPECT_EQ(Pixel(big, x, y), 0x80402010u) << x << "," << y;
  small.SetSize(3, 7);
  StretchBitmap(&big, &small);
  EXPECT_EQ(Pixels(small), std::vector<uint32_t>(21, 0x80402010));
}

}  // namespace
