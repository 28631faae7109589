#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <set>
#include <utility>
#include <vector>

#include "tests/platform/qt/CanvasTestFixture.h"

// Kept out of an unnamed namespace inside kyx: the test files are compiled
// in batches.
namespace kyx::test::canvas_lines_copies_test {

using TPixels = std::set<std::pair<int32_t, int32_t>>;

TPixels InkPixels(const TBitmap& ABitmap) {
  TPixels pixels;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x)
      if (ABitmap.PixelColorGet(x, y) != clWhite) pixels.insert({x, y});
  return pixels;
}

class CanvasLinesCopies : public CanvasTest {};

// Thin lines: the pattern of the pen style along the line, the end pixel
// left out, diagonals one pixel a step.
TEST_F(CanvasLinesCopies, ThinLinesHaveThePixelsOfTheirPattern) {
  struct TCase {
    const char* Name;
    TPenStyle Style;
    TPoint From;
    TPoint To;
    TPixels Expected;
  };
  auto run = [](int32_t AFrom, int32_t ATo, bool AHorizontal, int32_t AAt, std::vector<std::pair<int, int>> AOn) {
    TPixels pixels;
    for (const auto& [first, last] : AOn)
      for (int32_t i = first; i <= last && i < ATo; ++i)
        if (i >= AFrom) pixels.insert(AHorizontal ? std::pair{i, AAt} : std::pair{AAt, i});
    return pixels;
  };
  const std::vector<TCase> cases{
      {"solid horizontal", psSolid, {2, 3}, {20, 3}, run(2, 20, true, 3, {{2, 19}})},
      {"dotted horizontal: 3 on, 3 off", psDot, {0, 1}, {20, 1}, run(0, 20, true, 1, {{0, 2}, {6, 8}, {12, 14}, {18, 19}})},
      {"dotted leftwards", psDot, {19, 1}, {0, 1}, run(0, 20, true, 1, {{17, 19}, {11, 13}, {5, 7}, {1, 1}})},
      {"dashed vertical: 18 on, 6 off", psDash, {4, 0}, {4, 30}, run(0, 30, false, 4, {{0, 17}, {24, 29}})},
      {"dash-dot vertical", psDashDot, {4, 0}, {4, 30}, run(0, 30, false, 4, {{0, 8}, {15, 17}, {24, 29}})},
      {"diagonal", psSolid, {0, 0}, {5, 5}, {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto bitmap = WhiteBitmap(32, 32);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->SetColor(clBlack);
    canvas->Pen()->SetStyle(c.Style);
    canvas->MoveTo(c.From.X, c.From.Y);
    canvas->LineTo(c.To.X, c.To.Y);
    EXPECT_EQ(InkPixels(*bitmap), c.Expected);
  }
}

// Copies of a 32-bit bitmap keep every byte, alpha included, as they are;
// a stretched copy repeats pixels; a copy within one bitmap reads the
// pixels from before; a source beyond its bitmap brings transparent black.
TEST_F(CanvasLinesCopies, CopiesKeepThePixelsAndTheirAlpha) {
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(4, 3);
  for (int32_t y = 0; y < 3; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(source.ScanLine(y));
    for (int32_t x = 0; x < 4; ++x) {
      const uint32_t a = 0x40u + 0x30u * static_cast<uint32_t>(x);
      row[x] = (a << 24) | ((a / 2) << 16) | (static_cast<uint32_t>(y * 10) << 8) | static_cast<uint32_t>(x * 5);
    }
  }
  auto pixel = [](TBitmap& ABitmap, int32_t AX, int32_t AY) {
    return reinterpret_cast<const uint32_t*>(ABitmap.ScanLine(AY))[AX];
  };

  TBitmap target;
  target.SetPixelFormat(pf32bit);
  target.SetSize(12, 10);
  target.Canvas()->Brush()->SetColor(clWhite);
  target.Canvas()->FillRect({0, 0, 12, 10});
  target.Canvas()->CopyRect({5, 6, 9, 9}, *source.Canvas(), {0, 0, 4, 3});
  for (int32_t y = 0; y < 3; ++y)
    for (int32_t x = 0; x < 4; ++x) ASSERT_EQ(pixel(target, 5 + x, 6 + y), pixel(source, x, y)) << x << "," << y;
  EXPECT_EQ(pixel(target, 4, 6), 0xFFFFFFFFu) << "nothing outside the destination";

  target.Canvas()->CopyRect({0, 0, 4, 2}, *source.Canvas(), {1, 1, 3, 2});  // stretched 2 x 2
  EXPECT_EQ(pixel(target, 0, 0), pixel(source, 1, 1));
  EXPECT_EQ(pixel(target, 1, 1), pixel(source, 1, 1));
  EXPECT_EQ(pixel(target, 3, 1), pixel(source, 2, 1));

  // Within one bitmap: the moved rows are the ones from before the copy.
  source.Canvas()->CopyRect({0, 1, 4, 3}, *source.Canvas(), {0, 0, 4, 2});
  EXPECT_EQ(pixel(source, 2, 2) & 0x0000FF00u, 10u << 8);
  EXPECT_EQ(pixel(source, 2, 1) & 0x0000FF00u, 0u);

  target.Canvas()->CopyRect({0, 0, 2, 1}, *source.Canvas(), {3, 0, 5, 1});
  EXPECT_EQ(pixel(target, 0, 0), pixel(source, 3, 0));
  EXPECT_EQ(pixel(target, 1, 0), 0u) << "beyond the source: transparent black";
}

}  // namespace kyx::test::canvas_lines_copies_test
