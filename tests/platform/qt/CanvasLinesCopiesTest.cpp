#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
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

// Thin lines in every direction, steep and shallow, with every pen style,
// also cut by a clip rectangle: a solid line has one pixel per step of its
// longer axis, each within half a pixel of the ideal line, the end left
// out; a patterned line has exactly the solid line's pixels whose step
// index is on in a horizontal line of the style (whose pattern the test
// above checks); a clipped line is the unclipped one within the clip.
TEST_F(CanvasLinesCopies, ThinLinesInEveryDirectionFollowTheirStyleAndClip) {
  const std::vector<std::pair<TPoint, TPoint>> lines{
      {{20, 20}, {57, 31}}, {{20, 20}, {31, 57}},  {{20, 20}, {9, 58}},   {{20, 20}, {2, 31}},
      {{40, 40}, {3, 29}},  {{40, 40}, {29, 2}},   {{20, 40}, {31, 1}},   {{20, 40}, {58, 29}},
      {{5, 5}, {50, 50}},   {{50, 5}, {5, 50}},    {{3, 30}, {59, 30}},   {{30, 59}, {30, 2}},
  };
  const TRect clip{12, 10, 37, 45};
  auto draw = [this](TPoint AFrom, TPoint ATo, TPenStyle AStyle, const TRect* AClip) {
    auto bitmap = WhiteBitmap(64, 64);
    TCanvas* canvas = bitmap->Canvas();
    TRegion region = TRegion::RectRegion(AClip != nullptr ? *AClip : TRect{});
    if (AClip != nullptr) canvas->SelectClipRgn(&region);
    canvas->Pen()->SetColor(clBlack);
    canvas->Pen()->SetStyle(AStyle);
    canvas->MoveTo(AFrom.X, AFrom.Y);
    canvas->LineTo(ATo.X, ATo.Y);
    return InkPixels(*bitmap);
  };
  for (const auto& [from, to] : lines) {
    SCOPED_TRACE(testing::Message() << from.X << "," << from.Y << " -> " << to.X << "," << to.Y);
    const int32_t steps = std::max(std::abs(to.X - from.X), std::abs(to.Y - from.Y));
    const TPixels solid = draw(from, to, psSolid, nullptr);
    ASSERT_EQ(static_cast<int32_t>(solid.size()), steps);
    std::vector<std::pair<int32_t, int32_t>> byStep(static_cast<size_t>(steps), {-1, -1});
    for (const auto& [x, y] : solid) {
      const int32_t k = std::max(std::abs(x - from.X), std::abs(y - from.Y));
      ASSERT_LT(k, steps) << x << "," << y;
      ASSERT_EQ(byStep[static_cast<size_t>(k)].first, -1) << "two pixels at step " << k;
      byStep[static_cast<size_t>(k)] = {x, y};
      // Distance from the ideal line, across its longer axis.
      const double t = static_cast<double>(k) / steps;
      const double idealX = from.X + t * (to.X - from.X);
      const double idealY = from.Y + t * (to.Y - from.Y);
      EXPECT_LE(std::max(std::abs(x - idealX), std::abs(y - idealY)), 0.5 + 1e-9) << x << "," << y;
    }
    for (TPenStyle style : {psSolid, psDash, psDot, psDashDot, psDashDotDot}) {
      SCOPED_TRACE(static_cast<int>(style));
      const TPixels row = draw(TPoint{0, 0}, TPoint{63, 0}, style, nullptr);
      TPixels expected;
      for (int32_t k = 0; k < steps; ++k)
        if (row.contains({k, 0})) expected.insert(byStep[static_cast<size_t>(k)]);
      EXPECT_EQ(draw(from, to, style, nullptr), expected);
      TPixels clipped;
      for (const auto& [x, y] : expected)
        if (clip.Contains(TPoint{x, y})) clipped.insert({x, y});
      EXPECT_EQ(draw(from, to, style, &clip), clipped);
    }
  }
}

// A 32-bit copy, stretched or shrunk, from any part of the source, gives
// the pixels that drawing a cut-out copy of that part gives (nearest
// pixels, nothing from outside the part).
TEST_F(CanvasLinesCopies, StretchedCopiesTakeTheirPixelsFromThePartOnly) {
  constexpr int32_t W = 11;
  constexpr int32_t H = 9;
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(W, H);
  QImage reference(W, H, QImage::Format_ARGB32_Premultiplied);
  for (int32_t y = 0; y < H; ++y) {
    auto* row = reinterpret_cast<uint32_t*>(source.ScanLine(y));
    for (int32_t x = 0; x < W; ++x) {
      row[x] = 0xFF000000u | (static_cast<uint32_t>(x * 23) << 16) | (static_cast<uint32_t>(y * 27) << 8) |
               static_cast<uint32_t>((x * 7 + y * 11) & 0xFF);
      reference.setPixel(x, y, row[x]);
    }
  }
  struct TCase {
    TRect Source;
    TRect Dest;
  };
  const std::vector<TCase> cases{
      {{2, 1, 5, 4}, {0, 0, 7, 8}},     {{3, 2, 10, 9}, {1, 1, 4, 5}},  {{1, 3, 8, 6}, {2, 0, 13, 17}},
      {{4, 0, 11, 9}, {0, 3, 17, 6}},   {{0, 0, 11, 9}, {0, 0, 5, 4}},  {{6, 5, 7, 6}, {3, 3, 9, 8}},
      {{2, 2, 9, 7}, {0, 0, 7, 5}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Source.Left << "," << c.Source.Top << "," << c.Source.Right << ","
                                    << c.Source.Bottom << " -> " << c.Dest.Right << "x" << c.Dest.Bottom);
    auto target = WhiteBitmap(20, 20);
    target->Canvas()->CopyRect(c.Dest, *source.Canvas(), c.Source);
    QImage expected(20, 20, QImage::Format_ARGB32_Premultiplied);
    expected.fill(0xFFFFFFFFu);
    {
      QPainter painter(&expected);
      painter.setCompositionMode(QPainter::CompositionMode_Source);
      const QRect part(c.Source.Left, c.Source.Top, c.Source.Width(), c.Source.Height());
      painter.drawImage(QRect(c.Dest.Left, c.Dest.Top, c.Dest.Width(), c.Dest.Height()), reference.copy(part));
    }
    for (int32_t y = 0; y < 20; ++y)
      for (int32_t x = 0; x < 20; ++x)
        ASSERT_EQ(reinterpret_cast<const uint32_t*>(target->ScanLine(y))[x], expected.pixel(x, y)) << x << "," << y;
  }
}


// Wide pens: a line is the round-capped band Qt strokes through the pixel
// centres of its ends, pixel for pixel, wherever it lies, for widths 2..9:
// every short direction at many places (near the origin, far out, partly
// off the image), longer ones in many directions, horizontal and vertical
// ones of many lengths each way, zero-length ones, also cut by a clip
// region, on 32-bit and 24-bit images.
struct TWideCase {
  QPoint From;
  QPoint To;
};

// Draws the lines with the canvas and, on a twin image, with a plain
// painter's round-capped pen; the clip, when given, applies to both.
std::pair<QImage, QImage> WideLinesDrawn(QSize ASize, QImage::Format AFormat, int APenWidth,
                                         const std::vector<TWideCase>& ALines, const std::vector<QRect>& AClip) {
  QImage drawn(ASize, AFormat);
  drawn.fill(Qt::white);
  QImage reference = drawn.copy();
  {
    QPainter painter(&drawn);
    std::unique_ptr<TCanvas> canvas = QtCanvasCreate(painter);
    TRegion region = TRegion::RectRegion(TRect{});
    for (const QRect& r : AClip) region.Combine(TRegion::RectRegion({r.left(), r.top(), r.right() + 1, r.bottom() + 1}), RGN_OR);
    if (!AClip.empty()) canvas->SelectClipRgn(&region);
    canvas->Pen()->SetColor(static_cast<TColor>(0x00336699));
    canvas->Pen()->SetWidth(APenWidth);
    for (const TWideCase& line : ALines) {
      canvas->MoveTo(line.From.x(), line.From.y());
      canvas->LineTo(line.To.x(), line.To.y());
    }
  }
  {
    QPainter painter(&reference);
    QRegion clip;
    for (const QRect& r : AClip) clip = clip.united(r);
    if (!AClip.empty()) painter.setClipRegion(clip);
    painter.setPen(QPen(QColor(0x99, 0x66, 0x33), APenWidth, Qt::SolidLine, Qt::RoundCap));
    for (const TWideCase& line : ALines)
      painter.drawLine(QPointF(line.From.x() + 0.5, line.From.y() + 0.5), QPointF(line.To.x() + 0.5, line.To.y() + 0.5));
  }
  return {drawn, reference};
}

// The pixels where two images of one size differ, as "x,y" (at most ten).
std::string PixelsDiffering(const QImage& A, const QImage& B) {
  std::string found;
  int count = 0;
  for (int y = 0; y < A.height(); ++y)
    for (int x = 0; x < A.width(); ++x)
      if (A.pixel(x, y) != B.pixel(x, y) && count++ < 10) found += std::to_string(x) + "," + std::to_string(y) + " ";
  return found;
}

TEST_F(CanvasLinesCopies, WideLinesHaveThePixelsOfTheRoundCappedBand) {
  // Every direction up to 7 pixels each way, one line at each place of a
  // grid whose steps keep the bands apart; the grid runs past every edge.
  const QSize big(2000, 1100);
  std::vector<TWideCase> grid;
  int index = 0;
  for (int y = -9; y < big.height() + 9; y += 29)
    for (int x = -9; x < big.width() + 9; x += 29, ++index) {
      const int dx = index % 15 - 7;
      const int dy = (index / 15 + index / 225) % 15 - 7;
      grid.push_back({QPoint(x, y), QPoint(x + dx, y + dy)});
    }
  // Longer lines: every 37th direction up to 300 pixels each way, and
  // horizontal and vertical ones up to the image's size, each way.
  std::vector<TWideCase> far;
  for (int dx = -300, k = 0; dx <= 300; dx += 37)
    for (int dy = -300; dy <= 300; dy += 37, ++k) far.push_back({QPoint(700 + (k % 3) * 13, 500 + (k % 5) * 7), QPoint(700 + (k % 3) * 13 + dx, 500 + (k % 5) * 7 + dy)});
  std::vector<TWideCase> straight;
  for (int k = 0; k < 40; ++k) {
    const int length = 200 + 43 * k;
    const int y = 5 + 27 * k;
    if (k % 2 == 0)
      straight.push_back({QPoint(3 + k, y), QPoint(3 + k + length, y)});
    else
      straight.push_back({QPoint(1990 - k, y), QPoint(1990 - k - length, y)});
    const int x = 5 + 31 * k;
    if (k % 2 == 0)
      straight.push_back({QPoint(x, 2 + k), QPoint(x, 2 + k + length / 2)});
    else
      straight.push_back({QPoint(x + 15, 1095 - k), QPoint(x + 15, 1095 - k - length / 2)});
  }
  // Lines longer than the grid's, axis-parallel and diagonal.
  const QSize small(160, 120);
  const std::vector<TWideCase> table{
      {{20, 20}, {20, 20}},   {{0, 0}, {0, 0}},      {{20, 10}, {140, 10}},  {{140, 30}, {20, 30}},
      {{10, 5}, {10, 110}},   {{30, 110}, {30, 5}},  {{5, 5}, {110, 110}},   {{150, 5}, {40, 115}},
      {{-30, 60}, {200, 61}}, {{80, -20}, {83, 140}}, {{12, 90}, {151, 47}}, {{70, 70}, {73, 21}},
      {{60, 40}, {109, 41}},  {{61, 50}, {61, 99}},  {{159, 119}, {170, 130}}, {{-5, -5}, {3, 2}},
  };
  const std::vector<QRect> clip{QRect(15, 8, 60, 50), QRect(90, 40, 40, 70)};
  for (int width = 2; width <= 9; ++width) {
    SCOPED_TRACE(testing::Message() << "width " << width);
    for (const std::vector<TWideCase>* lines : {&grid, &far, &straight}) {
      const auto [drawn, reference] = WideLinesDrawn(big, QImage::Format_ARGB32_Premultiplied, width, *lines, {});
      EXPECT_TRUE(drawn == reference) << PixelsDiffering(drawn, reference);
    }
    for (QImage::Format format : {QImage::Format_ARGB32_Premultiplied, QImage::Format_BGR888}) {
      for (const std::vector<QRect>& region : {std::vector<QRect>{}, clip}) {
        SCOPED_TRACE(testing::Message() << "format " << format << ", clipped " << !region.empty());
        for (const TWideCase& line : table) {
          SCOPED_TRACE(testing::Message() << line.From.x() << "," << line.From.y() << " -> " << line.To.x() << ","
                                          << line.To.y());
          const auto [drawn, reference] = WideLinesDrawn(small, format, width, {line}, region);
          EXPECT_TRUE(drawn == reference) << PixelsDiffering(drawn, reference);
        }
      }
    }
  }
}

}  // namespace kyx::test::canvas_lines_copies_test
