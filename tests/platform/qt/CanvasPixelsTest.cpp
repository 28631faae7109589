// The device-context rules of the canvas, pixel by pixel, on a bitmap.

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "tests/platform/qt/CanvasTestFixture.h"

namespace kyx {
namespace {

using CanvasRules = test::CanvasTest;

// Each case runs on a fresh bitmap, because counting black pixels over the whole picture only
// works when no other line has left ink there.
TEST_F(CanvasRules, LineToLeavesOutItsEndPointAndMovesThePen) {
  struct TCase {
    TPoint From, To;
  };
  // The cases cover both directions along a row, a column, two diagonals, a shallow slope and a
  // line of no length. The last must draw nothing at all: its start is also the end that is left
  // out, so the expected count is max(0, 0) = 0.
  const TCase cases[] = {
      {{2, 5}, {10, 5}}, {{10, 5}, {2, 5}},  {{4, 1}, {4, 9}}, {{2, 2}, {8, 8}},
      {{8, 2}, {2, 8}},  {{1, 1}, {11, 4}}, {{3, 3}, {3, 3}},
  };
  for (const TCase& c : cases) {
    auto bitmap = WhiteBitmap(16, 12);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->SetColor(clBlack);
    canvas->MoveTo(c.From.X, c.From.Y);
    canvas->LineTo(c.To.X, c.To.Y);
    const std::string where = std::to_string(c.From.X) + "," + std::to_string(c.From.Y) + " to " +
                              std::to_string(c.To.X) + "," + std::to_string(c.To.Y);
    EXPECT_EQ(canvas->PenPos(), c.To) << where;
    EXPECT_EQ(bitmap->PixelColorGet(c.To.X, c.To.Y), clWhite) << where;
    // One pixel per step along the longer axis, the start included.
    int black = 0;
    for (int32_t y = 0; y < 12; ++y)
      for (int32_t x = 0; x < 16; ++x) black += bitmap->PixelColorGet(x, y) == clBlack;
    // From 1,1 to 11,4 the steps are 10 across and 3 down, so 10 pixels must be black. Counting
    // the end point as well would give 11.
    EXPECT_EQ(black, std::max(std::abs(c.To.X - c.From.X), std::abs(c.To.Y - c.From.Y))) << where;
    // For 3,3 to 3,3 the start is the same pixel that was just expected to be white, so the check
    // for a black start has to be skipped.
    if (!(c.From == c.To)) {
      EXPECT_EQ(bitmap->PixelColorGet(c.From.X, c.From.Y), clBlack) << where;
    }
    // Aliased: nothing between the two colours.
    EXPECT_LE(Colours(*bitmap).size(), 2u) << where;
  }
}

// The same rectangle is expected as ink bounds for every shape, with or without a pen. Its right
// and bottom are exclusive: for 3,4,17,13 the last inked column is 16 and the last inked row is
// 12.
TEST_F(CanvasRules, ShapesLeaveOutTheirRightAndBottomEdges) {
  const TRect rect{3, 4, 17, 13};
  enum TShape { shRectangle, shFillRect, shEllipse, shEllipseWithoutPen, shRectangleWithoutPen };
  for (TShape shape : {shRectangle, shFillRect, shEllipse, shEllipseWithoutPen, shRectangleWithoutPen}) {
    auto bitmap = WhiteBitmap(24, 20);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Pen()->SetColor(clBlack);
    canvas->Brush()->SetColor(clRed);
    // With the pen cleared the brush alone has to reach the same edges, so a fill that relied on
    // the outline for its last column or row would fail here.
    if (shape == shEllipseWithoutPen || shape == shRectangleWithoutPen) canvas->Pen()->SetStyle(psClear);
    switch (shape) {
      case shRectangle:
      case shRectangleWithoutPen: canvas->Rectangle(rect); break;
      case shFillRect: canvas->FillRect(rect); break;
      case shEllipse:
      case shEllipseWithoutPen: canvas->Ellipse(rect); break;
    }
    EXPECT_EQ(InkBounds(*bitmap), rect) << "shape " << shape;
    // Aliased: only the pen's, the brush's and the background's colours.
    for (int32_t colour : Colours(*bitmap))
      EXPECT_TRUE(colour == clWhite || colour == clBlack || colour == clRed) << "shape " << shape << ": " << colour;
  }
}

TEST_F(CanvasRules, RectangleOutlinesWithThePenAndFillsWithTheBrush) {
  auto bitmap = WhiteBitmap(20, 20);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Pen()->SetColor(clBlue);
  canvas->Brush()->SetColor(clLime);
  canvas->Rectangle(2, 3, 12, 9);
  // Rectangle(2, 3, 12, 9) has its outline in columns 2 and 11 and in rows 3 and 8, one less than
  // the right and bottom passed in.
  for (int32_t x = 2; x < 12; ++x) {
    EXPECT_EQ(bitmap->PixelColorGet(x, 3), clBlue) << x;
    EXPECT_EQ(bitmap->PixelColorGet(x, 8), clBlue) << x;
  }
  for (int32_t y = 3; y < 9; ++y) {
    EXPECT_EQ(bitmap->PixelColorGet(2, y), clBlue) << y;
    EXPECT_EQ(bitmap->PixelColorGet(11, y), clBlue) << y;
  }
  // Blue is passed here as the background, so the white surroundings count as ink and the bounds
  // are the whole bitmap. If blue were looked for as the ink, the result would be 2,3,12,9.
  EXPECT_EQ(InkBounds(*bitmap, clBlue), (TRect{0, 0, 20, 20}));
  for (int32_t y = 4; y < 8; ++y)
    for (int32_t x = 3; x < 11; ++x) EXPECT_EQ(bitmap->PixelColorGet(x, y), clLime) << x << "," << y;
  // A clear brush leaves the inside alone.
  canvas->Brush()->SetStyle(bsClear);
  // This rectangle lies clear of the first one, which ends before column 12 and row 9, so its
  // inside is still untouched white. The pen is still blue from above.
  canvas->Rectangle(14, 14, 18, 18);
  EXPECT_EQ(bitmap->PixelColorGet(15, 15), clWhite);
  EXPECT_EQ(bitmap->PixelColorGet(14, 15), clBlue);
}

TEST_F(CanvasRules, TextOutPutsTheCellsTopLeftAtThePoint) {
  auto bitmap = WhiteBitmap(160, 60);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush()->SetColor(clYellow);  // opaque: the cell shows in yellow
  const TSize extent = canvas->TextExtent("Height");
  const TFontMetrics metrics = canvas->FontMetricsGet();
  // The height of a cell is ascent plus descent, without any extra line spacing. The baseline
  // check further down relies on the same ascent.
  EXPECT_EQ(extent.cy, metrics.Ascent + metrics.Descent);
  canvas->TextOut(11, 7, "Height");
  // Bounds takes a corner and a size, unlike TRect, which takes two corners. The opaque background
  // fills the whole cell, so the ink shows the cell and not just the letters.
  EXPECT_EQ(InkBounds(*bitmap), Bounds(11, 7, extent.cx, extent.cy));
  EXPECT_EQ(canvas->PenPos(), (TPoint{0, 0})) << "text output leaves the pen alone";

  // Transparent: the letters alone. "H" stands on the baseline at
  // y + ascent and reaches no lower.
  auto letters = WhiteBitmap(60, 40);
  TCanvas* c = letters->Canvas();
  c->SetBkMode(TRANSPARENT);
  c->Font()->SetColor(clBlack);
  c->TextOut(5, 6, "H");
  const TRect ink = InkBounds(*letters);
  // The bottom is exclusive, so the lowest row of the "H" is the one just above the baseline. The
  // metrics come from the first bitmap's canvas, which works only while both canvases have the
  // same font size.
  EXPECT_EQ(ink.Bottom, 6 + metrics.Ascent);
  EXPECT_GE(ink.Left, 5);
  EXPECT_GT(ink.Top, 6);
  EXPECT_LE(ink.Right, 5 + c->TextWidth("H"));
  // Moving the point moves the letters by exactly as much.
  auto moved = WhiteBitmap(60, 40);
  moved->Canvas()->SetBkMode(TRANSPARENT);
  moved->Canvas()->TextOut(8, 11, "H");
  // The start went from 5,6 to 8,11, hence the offset of 3,5.
  EXPECT_EQ(InkBounds(*moved), ink.Offset(3, 5));
}

TEST_F(CanvasRules, RotatedTextTurnsAboutItsStartPoint) {
  struct TCase {
    int32_t Orientation;
    // The cell of w x h pixels at the origin, turned: where it lies
    // relative to the start point.
    TRect (*Cell)(int32_t w, int32_t h);
  };
  // Orientation counts tenths of a degree, anticlockwise. A cell of 30 x 10 at 900 becomes
  // 0,-30,10,0: it rises from the start point, and after the offset it covers 100,70 to 110,100.
  const TCase cases[] = {
      {0, [](int32_t w, int32_t h) { return TRect{0, 0, w, h}; }},
      {900, [](int32_t w, int32_t h) { return TRect{0, -w, h, 0}; }},    // reading upwards
      {1800, [](int32_t w, int32_t h) { return TRect{-w, -h, 0, 0}; }},  // upside down
      {2700, [](int32_t w, int32_t h) { return TRect{-h, 0, 0, w}; }},   // reading downwards
  };
  for (const TCase& c : cases) {
    // The opaque cell of a text without ink shows where the cell goes.
    auto cell = WhiteBitmap(200, 200);
    cell->Canvas()->Brush()->SetColor(clYellow);
    // The extent is measured before the orientation is set, so cx and cy are those of the level
    // text, which is what the Cell functions expect.
    const TSize blank = cell->Canvas()->TextExtent("      ");
    cell->Canvas()->Font()->SetOrientation(c.Orientation);
    cell->Canvas()->TextOut(100, 100, "      ");
    EXPECT_EQ(InkBounds(*cell), c.Cell(blank.cx, blank.cy).Offset(100, 100)) << c.Orientation;
    // The letters stay in their turned cell (give or take the one pixel
    // that smoothing may add at the far end of a turned line).
    auto letters = WhiteBitmap(200, 200);
    letters->Canvas()->SetBkMode(TRANSPARENT);
    const TSize extent = letters->Canvas()->TextExtent("Height");
    letters->Canvas()->Font()->SetOrientation(c.Orientation);
    letters->Canvas()->TextOut(100, 100, "Height");
    const TRect ink = InkBounds(*letters);
    const TRect turned = c.Cell(extent.cx, extent.cy).Offset(100, 100);
    TRect inside;
    // The intersection equals the ink only when the ink lies wholly inside the grown cell. Merely
    // overlapping it would not be enough.
    EXPECT_TRUE(IntersectRect(inside, ink, turned.Inflate(1, 1)) && inside == ink) << c.Orientation;
    // Most of the cell's length is inked.
    const int32_t length = c.Orientation % 1800 == 0 ? ink.Width() : ink.Height();
    // At 0 and 1800 the text runs along the width, at 900 and 2700 along the height. Either way
    // the length is compared with cx, the length of the level text.
    EXPECT_GT(length, extent.cx * 9 / 10) << c.Orientation;
  }
}

TEST_F(CanvasRules, DrawTextCentresTheCellBothWays) {
  auto bitmap = WhiteBitmap(200, 61);
  TCanvas* canvas = bitmap->Canvas();
  canvas->Brush()->SetColor(clYellow);
  const TSize extent = canvas->TextExtent("Centred");
  TRect rect{0, 0, 200, 61};
  canvas->DrawText("Centred", rect, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
  // The divisions round down: a cell 14 high in 61 rows starts at 47 / 2 = 23, which leaves 23
  // rows above and 24 below.
  EXPECT_EQ(InkBounds(*bitmap), Bounds((200 - extent.cx) / 2, (61 - extent.cy) / 2, extent.cx, extent.cy));
}

TEST_F(CanvasRules, DrawTextClipsToItsRectangleUnlessTold) {
  const std::string text = "A text far wider than its box";
  const TRect box{10, 10, 50, 30};
  for (uint32_t flags : {0u, DT_NOCLIP}) {
    auto bitmap = WhiteBitmap(300, 40);
    TCanvas* canvas = bitmap->Canvas();
    canvas->Brush()->SetColor(clYellow);
    // DrawText takes the rectangle by reference and can change it, as DT_CALCRECT does, so each
    // pass works on its own copy of the box.
    TRect rect = box;
    canvas->DrawText(text, rect, flags | DT_SINGLELINE);
    const TRect ink = InkBounds(*bitmap);
    if (flags == DT_NOCLIP) {
      EXPECT_EQ(ink.Right, box.Left + canvas->TextWidth(text));
    } else {
      // The width is cut at the box, but the bottom is that of the text cell. This holds as long
      // as the text is no higher than the 20 rows of the box.
      EXPECT_EQ(ink, (TRect{10, 10, 50, 10 + canvas->TextHeight(text)}));
    }
  }
  // An ellipsis keeps the text inside even unclipped.
  auto bitmap = WhiteBitmap(300, 40);
  TRect rect = box;
  bitmap->Canvas()->SetBkMode(TRANSPARENT);
  // DT_NOCLIP is set on purpose: with clipping on, the right edge would hold even if the text had
  // not been shortened.
  bitmap->Canvas()->DrawText(text, rect, DT_NOCLIP | DT_SINGLELINE | DT_END_ELLIPSIS);
  const TRect ink = InkBounds(*bitmap);
  EXPECT_FALSE(ink.IsEmpty());
  EXPECT_LE(ink.Right, box.Right);
}

TEST_F(CanvasRules, DrawTextMeasuresWithTheCanvasWidths) {
  auto bitmap = WhiteBitmap(10, 10);
  TCanvas* canvas = bitmap->Canvas();
  const int32_t height = canvas->TextHeight("x");
  const int32_t width = canvas->TextWidth("one two");
  // The width is exactly that of "one two", so "three" has to wrap to a second line. The height of
  // 1 is only a start value for the measuring to replace.
  TRect rect{4, 5, 4 + width, 6};
  EXPECT_EQ(canvas->DrawText("one two three", rect, DT_CALCRECT | DT_WORDBREAK), 2 * height);
  EXPECT_EQ(rect, (TRect{4, 5, 4 + std::max(width, canvas->TextWidth("three")), 5 + 2 * height}));
}

TEST_F(CanvasRules, APrefixUnderlinesItsCharacter) {
  // "File" has nothing below its baseline; the marked "F" gets a line
  // there, under its own width.
  auto plain = WhiteBitmap(100, 40);
  auto marked = WhiteBitmap(100, 40);
  TRect rect{5, 5, 95, 35};
  plain->Canvas()->SetBkMode(TRANSPARENT);
  // DT_NOPREFIX shows the ampersand as a character, so this picture has no underline to compare
  // with.
  plain->Canvas()->DrawText("&File", rect, DT_NOPREFIX | DT_SINGLELINE);
  marked->Canvas()->SetBkMode(TRANSPARENT);
  marked->Canvas()->DrawText("&File", rect, DT_SINGLELINE);
  const int32_t baseline = 5 + marked->Canvas()->FontMetricsGet().Ascent;
  auto below = [&](const TBitmap& ABitmap) {
    // Left and Right start crossed, so the first inked pixel sets both: ink at x 5 gives Left 5
    // and Right 6. Only the horizontal extent is tracked.
    TRect part{ABitmap.Width(), 0, 0, 0};
    // The row under the baseline may hold the overshoot of round letters.
    for (int32_t y = baseline + 1; y < ABitmap.Height(); ++y)
      for (int32_t x = 0; x < ABitmap.Width(); ++x)
        if (ABitmap.PixelColorGet(x, y) != clWhite) {
          part.Left = std::min(part.Left, x);
          part.Right = std::max(part.Right, x + 1);
        }
    return part;
  };
  EXPECT_TRUE(below(*plain).IsEmpty() || below(*plain).Right <= below(*plain).Left);
  const TRect line = below(*marked);
  // The line starts at the left of the rectangle because the ampersand, taken as a prefix, uses up
  // no width of its own.
  EXPECT_EQ(line.Left, 5);
  EXPECT_EQ(line.Right, 5 + marked->Canvas()->TextWidth("F"));
}

TEST_F(CanvasRules, ClipRegionsOfRectanglesAndPolygons) {
  // A five-pointed star drawn in one stroke: its centre is wound twice, so
  // the winding rule fills it and the alternate rule leaves it out.
  const std::vector<TPoint> star{{50, 5}, {76, 85}, {8, 35}, {92, 35}, {24, 85}};
  struct TCase {
    const char* Name;
    TRegion Region;
    std::vector<std::pair<TPoint, bool>> Pixels;  // inside the clip?
    TRect Bounds;
  };
  // Combine changes the region it is called on, so each combined case starts from a new rectangle.
  TRegion both = TRegion::RectRegion({10, 10, 30, 30});
  both.Combine(TRegion::RectRegion({50, 10, 70, 30}), RGN_OR);
  TRegion overlap = TRegion::RectRegion({10, 10, 30, 30});
  overlap.Combine(TRegion::RectRegion({20, 20, 40, 40}), RGN_AND);
  TRegion holed = TRegion::RectRegion({10, 10, 40, 40});
  holed.Combine(TRegion::RectRegion({20, 20, 30, 30}), RGN_DIFF);
  TRegion either = TRegion::RectRegion({10, 10, 30, 30});
  either.Combine(TRegion::RectRegion({20, 20, 40, 40}), RGN_XOR);
  // Empty bounds mean that only the listed pixels are checked, as for the stars. For "xor" the
  // squares share 20,20 to 30,30: 25,25 drops out, while the bounds still span 10 to 40.
  const TCase cases[] = {
      {"rect", TRegion::RectRegion({5, 6, 15, 16}), {{{5, 6}, true}, {{14, 15}, true}, {{15, 15}, false}}, {5, 6, 15, 16}},
      {"winding", TRegion::PolygonRegion(star, WINDING), {{{50, 50}, true}, {{50, 15}, true}, {{50, 90}, false}}, {}},
      {"alternate", TRegion::PolygonRegion(star, ALTERNATE), {{{50, 50}, false}, {{50, 15}, true}}, {}},
      {"or", both, {{{15, 15}, true}, {{55, 15}, true}, {{40, 15}, false}}, {10, 10, 70, 30}},
      {"and", overlap, {{{25, 25}, true}, {{15, 15}, false}, {{35, 35}, false}}, {20, 20, 30, 30}},
      {"diff", holed, {{{15, 15}, true}, {{25, 25}, false}, {{35, 35}, true}}, {10, 10, 40, 40}},
      {"xor", either, {{{15, 15}, true}, {{25, 25}, false}, {{35, 35}, true}}, {10, 10, 40, 40}},
  };
  for (const TCase& c : cases) {
    auto bitmap = WhiteBitmap(100, 100);
    TCanvas* canvas = bitmap->Canvas();
    canvas->SelectClipRgn(&c.Region);
    canvas->Brush()->SetColor(clBlack);
    // The fill covers the whole bitmap, so whatever stays white was held back by the clip region
    // alone.
    canvas->FillRect({0, 0, 100, 100});
    for (const auto& [point, inside] : c.Pixels)
      EXPECT_EQ(bitmap->PixelColorGet(point.X, point.Y) == clBlack, inside) << c.Name << " " << point.X << "," << point.Y;
    if (!c.Bounds.IsEmpty()) {
      EXPECT_EQ(InkBounds(*bitmap), c.Bounds) << c.Name;
    }
    // Without the region the whole bitmap is drawn on again.
    canvas->SelectClipRgn(nullptr);
    // A region that was still selected would leave white pixels here, and the set of colours would
    // then hold more than black.
    canvas->FillRect({0, 0, 100, 100});
    EXPECT_EQ(Colours(*bitmap), (std::set<int32_t>{clBlack})) << c.Name;
  }
}

TEST_F(CanvasRules, PixelsReadAndWriteOneColour) {
  auto bitmap = WhiteBitmap(4, 3);
  TCanvas* canvas = bitmap->Canvas();
  // The three bytes of the colour differ, so swapping red and blue on the way in or out would show
  // up as 0x563412.
  canvas->SetPixels(2, 1, static_cast<TColor>(0x123456));
  EXPECT_EQ(canvas->Pixels(2, 1), static_cast<TColor>(0x123456));
  EXPECT_EQ(bitmap->PixelColorGet(2, 1), static_cast<TColor>(0x123456));
  EXPECT_EQ(canvas->Pixels(1, 1), clWhite);
  // Columns run from 0 to 3, so 4 is the first one outside. Reading there gives -1 instead of a
  // colour.
  EXPECT_EQ(canvas->Pixels(4, 0), static_cast<TColor>(-1));
  EXPECT_EQ(canvas->Pixels(0, -1), static_cast<TColor>(-1));
  canvas->SetPixels(9, 9, clBlack);  // outside: nothing
  // Only the pixel at 2,1 may have changed, so this also shows that the write at 9,9 did not land
  // elsewhere in the bitmap.
  EXPECT_EQ(InkBounds(*bitmap), (TRect{2, 1, 3, 2}));
}

}  // namespace
}  // namespace kyx
