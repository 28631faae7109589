#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "tests/platform/qt/CanvasTestFixture.h"

// Kept out of an unnamed namespace inside kyx: the test files are compiled
// in batches.
namespace kyx::test::canvas_pen_mode_test {

// Every byte of every row, alpha included.
std::vector<uint8_t> Bytes(const TBitmap& ABitmap) {
  std::vector<uint8_t> bytes;
  const size_t row = static_cast<size_t>(ABitmap.Width()) * 4;
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    const uint8_t* line = ABitmap.ScanLine(y);
    bytes.insert(bytes.end(), line, line + row);
  }
  return bytes;
}

struct TBgra {
  int B, G, R, A;
  friend bool operator==(const TBgra&, const TBgra&) = default;
};
std::ostream& operator<<(std::ostream& AStream, const TBgra& APixel) {
  return AStream << "B" << APixel.B << " G" << APixel.G << " R" << APixel.R << " A" << APixel.A;
}
TBgra PixelAt(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  const uint8_t* p = ABitmap.ScanLine(AY) + 4 * AX;
  return {p[0], p[1], p[2], p[3]};
}

class CanvasPenMode : public CanvasTest {};

// pmNot inverts what lies under the pen whatever the pen's colour: white
// turns black, red turns cyan, alpha stays opaque; the same drawing again
// gives back the picture byte for byte. Pixels off the pen stay.
TEST_F(CanvasPenMode, NotInvertsUnderThePenAndASecondDrawRestores) {
  auto bitmap = WhiteBitmap(40, 20);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush()->SetColor(clRed);
  canvas->FillRect({10, 0, 20, 20});
  const std::vector<uint8_t> before = Bytes(*bitmap);

  canvas->Pen()->SetMode(pmNot);
  canvas->Pen()->SetColor(clLime);
  canvas->Brush()->SetStyle(bsClear);
  auto draw = [&] {
    canvas->MoveTo(2, 5);
    canvas->LineTo(30, 5);
    canvas->Rectangle(4, 8, 36, 16);
  };
  draw();
  EXPECT_EQ(PixelAt(*bitmap, 3, 5), (TBgra{0, 0, 0, 255}));        // white on the line
  EXPECT_EQ(PixelAt(*bitmap, 12, 5), (TBgra{255, 255, 0, 255}));   // red on the line
  EXPECT_EQ(PixelAt(*bitmap, 30, 5), (TBgra{255, 255, 255, 255})); // the line's end is left out
  EXPECT_EQ(PixelAt(*bitmap, 4, 12), (TBgra{0, 0, 0, 255}));       // the rectangle's left side
  EXPECT_EQ(PixelAt(*bitmap, 35, 15), (TBgra{0, 0, 0, 255}));      // its bottom-right corner
  EXPECT_EQ(PixelAt(*bitmap, 8, 12), (TBgra{255, 255, 255, 255})); // inside, clear brush
  EXPECT_EQ(PixelAt(*bitmap, 3, 3), (TBgra{255, 255, 255, 255}));  // off the pen
  draw();
  EXPECT_EQ(Bytes(*bitmap), before);
}

// The polyline road (the curves' batched pen moves) inverts as LineTo does:
// white under the pen turns black, and the same polyline again restores
// the picture.
TEST_F(CanvasPenMode, NotPolylinesInvertAsLineToDoes) {
  auto bitmap = WhiteBitmap(40, 20);
  TCanvas* canvas = bitmap->Canvas();
  const std::vector<uint8_t> before = Bytes(*bitmap);
  canvas->Pen()->SetMode(pmNot);
  canvas->Pen()->SetColor(clLime);
  const std::vector<TPoint> points = {{2, 5}, {30, 5}, {30, 15}, {5, 15}, {5, 8}};
  canvas->PolyPolyline(points, {3, 2});
  EXPECT_EQ(PixelAt(*bitmap, 3, 5), (TBgra{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(*bitmap, 30, 10), (TBgra{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(*bitmap, 5, 10), (TBgra{0, 0, 0, 255}));
  EXPECT_EQ(PixelAt(*bitmap, 20, 10), (TBgra{255, 255, 255, 255}));
  canvas->PolyPolyline(points, {3, 2});
  EXPECT_EQ(Bytes(*bitmap), before);
}

// A wide inverting pen inverts each pixel of its band once: no pixel of
// the band is left white by a second inversion within the same line.
TEST_F(CanvasPenMode, WideNotPenInvertsItsWholeBandOnce) {
  for (TPenStyle style : {psSolid, psDot}) {
    SCOPED_TRACE(style);
    auto bitmap = WhiteBitmap(60, 30);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->SetMode(pmNot);
    canvas->Pen()->SetWidth(3);
    canvas->Pen()->SetStyle(style);
    const std::vector<uint8_t> before = Bytes(*bitmap);
    for (TPoint to : {TPoint{40, 12}, TPoint{14, 12}, TPoint{5, 25}}) {
      canvas->MoveTo(2, 12);
      canvas->LineTo(to.X, to.Y);
    }
    // Where the long line runs alone its whole band is black (solid), or
    // each dot is black across the band (dotted: 9 on, 9 off from x 2).
    for (int32_t x = 16; x < 38; ++x) {
      const bool ink = style == psSolid || (x - 2) % 18 < 9;
      for (int32_t y = 11; y <= 13; ++y)
        EXPECT_EQ(bitmap->PixelColorGet(x, y), ink ? clBlack : clWhite) << x << "," << y;
    }
    for (TPoint to : {TPoint{40, 12}, TPoint{14, 12}, TPoint{5, 25}}) {
      canvas->MoveTo(2, 12);
      canvas->LineTo(to.X, to.Y);
    }
    EXPECT_EQ(Bytes(*bitmap), before);
  }
}

// The mode is part of the pen: copying a pen takes it, pmCopy paints the
// pen's colour again.
TEST_F(CanvasPenMode, CopyModePaintsThePenColourAndAssignTakesTheMode) {
  auto bitmap = WhiteBitmap(20, 10);
  TCanvas* canvas = bitmap->Canvas();
  TPen inverting;
  inverting.SetMode(pmNot);
  canvas->SetPen(&inverting);
  EXPECT_EQ(canvas->Pen()->Mode(), pmNot);
  canvas->Pen()->SetMode(pmCopy);
  canvas->Pen()->SetColor(clRed);
  canvas->MoveTo(0, 2);
  canvas->LineTo(10, 2);
  EXPECT_EQ(PixelAt(*bitmap, 5, 2), (TBgra{0, 0, 255, 255}));
}

// A dotted pen wider than a pixel keeps its dots, each as long as three
// pen widths with gaps of the same length, across the pen's full width; a
// solid pen of that width stays one band.
TEST_F(CanvasPenMode, WideDottedPensScaleTheirPatternWithTheWidth) {
  for (int32_t width : {1, 3}) {
    SCOPED_TRACE(width);
    auto bitmap = WhiteBitmap(80, 20);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->SetColor(clBlack);
    canvas->Pen()->SetWidth(width);
    canvas->Pen()->SetStyle(psDot);
    canvas->MoveTo(0, 10);
    canvas->LineTo(72, 10);
    // Runs of ink along the line's centre row.
    std::vector<std::pair<int32_t, bool>> runs;
    for (int32_t x = 0; x < 72; ++x) {
      const bool ink = bitmap->PixelColorGet(x, 10) != clWhite;
      if (runs.empty() || runs.back().second != ink)
        runs.push_back({1, ink});
      else
        ++runs.back().first;
    }
    ASSERT_GE(runs.size(), 4u);
    EXPECT_TRUE(runs[0].second);
    for (size_t i = 0; i + 1 < runs.size(); ++i) EXPECT_EQ(runs[i].first, 3 * width) << "run " << i;
    // Every dot covers the pen's width across the line.
    for (int32_t dy = -(width / 2); dy <= width / 2; ++dy)
      EXPECT_NE(bitmap->PixelColorGet(1, 10 + dy), clWhite) << dy;
    EXPECT_EQ(bitmap->PixelColorGet(1, 10 + width / 2 + 1), clWhite);
  }
  auto solid = WhiteBitmap(80, 20);
  solid->Canvas()->Pen()->SetWidth(3);
  solid->Canvas()->MoveTo(0, 10);
  solid->Canvas()->LineTo(72, 10);
  for (int32_t x = 2; x < 70; ++x) EXPECT_NE(solid->PixelColorGet(x, 10), clWhite) << x;
}

// A wide dotted rectangle: its sides carry the dots, its inside stays.
TEST_F(CanvasPenMode, WideDottedRectangleHasGapsOnItsSides) {
  auto bitmap = WhiteBitmap(80, 60);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Pen()->SetWidth(3);
  canvas->Pen()->SetStyle(psDot);
  canvas->Brush()->SetStyle(bsClear);
  canvas->Rectangle(10, 10, 70, 50);
  int32_t inkTop = 0, gapTop = 0;
  for (int32_t x = 12; x < 68; ++x) (bitmap->PixelColorGet(x, 11) != clWhite ? inkTop : gapTop)++;
  EXPECT_GT(inkTop, 0);
  EXPECT_GT(gapTop, 0);
  EXPECT_EQ(InkBounds(*bitmap).Left, 9);
  EXPECT_EQ(bitmap->PixelColorGet(40, 30), clWhite);
}

}  // namespace kyx::test::canvas_pen_mode_test
