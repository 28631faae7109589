#include "lib/Graph/Utils/kyxGraphUtils.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/Screen.h"

namespace kyx {
namespace {

constexpr int32_t CMaxInt = 2147483647;
const std::vector<int32_t> CDensities = {96, 120, 144};

// A 32-bit bitmap filled with one colour through its canvas.
std::unique_ptr<TBitmap> FilledBitmap(int32_t AWidth, int32_t AHeight, TColor AColor) {
  auto bitmap = std::make_unique<TBitmap>();
  bitmap->SetPixelFormat(pf32bit);
  bitmap->SetSize(AWidth, AHeight);
  bitmap->Canvas()->Brush()->SetColor(AColor);
  bitmap->Canvas()->FillRect({0, 0, AWidth, AHeight});
  return bitmap;
}

uint32_t RawPixel(const TBitmap& ABitmap, int32_t AX, int32_t AY) {
  return reinterpret_cast<const uint32_t*>(ABitmap.ScanLine(AY))[AX];
}

uint32_t Channel(TColor AColor, int AShift) { return (static_cast<uint32_t>(AColor) >> AShift) & 0xFFu; }

// The pixels that are not AColor, as a set of points.
std::set<std::pair<int32_t, int32_t>> PixelsOtherThan(const TBitmap& ABitmap, TColor AColor) {
  std::set<std::pair<int32_t, int32_t>> result;
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    for (int32_t x = 0; x < ABitmap.Width(); ++x)
      if (ABitmap.PixelColorGet(x, y) != AColor) result.insert({x, y});
  return result;
}

// --- Resolution --------------------------------------------------------------

TEST(kyxGraphUtilsResolution, PixelsFollowTheCanvasFontsResolution) {
  struct TCase {
    int32_t PixelsPerInch, Pixels, Expected;
  };
  // 10 px at 120 dpi are 12.5: halves go to the even neighbour.
  for (const TCase& c : std::vector<TCase>{{96, 10, 10}, {144, 10, 15}, {120, 10, 12}, {120, 14, 18}, {288, -3, -9}}) {
    auto bitmap = FilledBitmap(1, 1, clWhite);
    bitmap->Canvas()->Font()->SetPixelsPerInch(c.PixelsPerInch);
    EXPECT_EQ(PixelsScaleByCanvas(c.Pixels, *bitmap->Canvas()), c.Expected) << c.PixelsPerInch << " " << c.Pixels;
  }

  TFont printer;
  printer.SetPixelsPerInch(600);
  TFont font;
  font.SetPixelsPerInch(96);
  font.SetSize(9);
  FontPixelsPerInchAssign(font, printer);
  EXPECT_EQ(font.PixelsPerInch(), 600);
  EXPECT_EQ(font.Size(), 9);
  EXPECT_EQ(font.Height(), -MulDiv(9, 600, 72));
}

TEST(kyxGraphUtilsResolution, ScreenPixelsMapToTheTargetCanvas) {
  auto target = FilledBitmap(1, 1, clWhite);
  TCanvas& canvas = *target->Canvas();
  for (const int32_t screen : CDensities) {
    TScreenDensityScope density(screen);
    canvas.Font()->SetPixelsPerInch(screen);
    EXPECT_EQ(TkyxScreen::ToCanvasX(7, canvas), 7) << screen;
    EXPECT_EQ(TkyxScreen::ToCanvasR({1, 2, 3, 5}, canvas), (TRect{1, 2, 3, 5})) << screen;
    canvas.Font()->SetPixelsPerInch(600);
    EXPECT_EQ(TkyxScreen::ToCanvasX(7, canvas), static_cast<int32_t>(std::nearbyint(7.0 * 600 / screen))) << screen;
    EXPECT_EQ(TkyxScreen::ToCanvasY(-7, canvas), static_cast<int32_t>(std::nearbyint(-7.0 * 600 / screen))) << screen;
  }
  // A screen of two resolutions: points scale by the larger one, single
  // values by their own axis's, and a target of the x resolution alone is
  // no match for points.
  TServiceScope<IScreenService> screen(ScreenServiceSlot, MakeRef<TFixedScreenService>(96, 120));
  canvas.Font()->SetPixelsPerInch(96);
  EXPECT_EQ(TkyxScreen::ToCanvasX(10, canvas), 10);
  EXPECT_EQ(TkyxScreen::ToCanvasY(10, canvas), 8);
  EXPECT_EQ(TkyxScreen::ToCanvasP({10, 25}, canvas), (TPoint{8, 20}));
  canvas.Font()->SetPixelsPerInch(240);
  EXPECT_EQ(TkyxScreen::ToCanvasR({10, 25, 30, 45}, canvas), (TRect{20, 50, 60, 90}));
}

// round(c * target / screen) with halves to even, in integers.
int32_t ScaledRoundedToEven(int32_t AValue, int32_t ATarget, int32_t AScreen) {
  const int64_t numerator = 2 * static_cast<int64_t>(AValue) * ATarget;  // twice the exact quotient's numerator
  const int64_t denominator = 2 * static_cast<int64_t>(AScreen);
  int64_t q = numerator / denominator;
  int64_t r = numerator % denominator;
  if (r < 0) {
    --q;
    r += denominator;
  }
  if (2 * r > denominator || (2 * r == denominator && q % 2 != 0)) ++q;
  return static_cast<int32_t>(q);
}

TEST(kyxGraphUtilsResolution, ScreenPointsLandingOnAHalfGoToTheEvenPixel) {
  // Coordinates whose exact image is a half (15 * 600 / 144 = 62.5) go to
  // the even neighbour, as single values already do.
  struct TCase {
    int32_t Screen, Target;
    TPoint Point;
  };
  auto target = FilledBitmap(1, 1, clWhite);
  TCanvas& canvas = *target->Canvas();
  for (const TCase& c : std::vector<TCase>{{144, 600, {15, 27}}, {96, 200, {30, -54}}, {144, 300, {-30, 99}},
                                           {120, 300, {3, 1}}}) {
    TScreenDensityScope density(c.Screen);
    canvas.Font()->SetPixelsPerInch(c.Target);
    const TPoint expected{ScaledRoundedToEven(c.Point.X, c.Target, c.Screen),
                          ScaledRoundedToEven(c.Point.Y, c.Target, c.Screen)};
    EXPECT_EQ(TkyxScreen::ToCanvasP(c.Point, canvas), expected) << c.Screen << " to " << c.Target;
    EXPECT_EQ(TkyxScreen::ToCanvasR({c.Point.X, c.Point.Y, c.Point.X, c.Point.Y}, canvas),
              (TRect{expected.X, expected.Y, expected.X, expected.Y}));
    EXPECT_EQ(TkyxScreen::ToCanvasX(c.Point.X, canvas), expected.X);
  }
}

// --- Points and gradients ----------------------------------------------------

TEST(kyxGraphUtilsPoints, ConversionsRoundHalvesToEvenAndHoldTheIntegerRange) {
  struct TCase {
    TPointR8 Point;
    TPoint Rounded, Floored;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<TCase> cases = {
      {{1e12, -3.5}, {CMaxInt, -4}, {CMaxInt, -4}},
      {{2.5, -2.5}, {2, -2}, {2, -3}},
      {{3.5, 0.49}, {4, 0}, {3, 0}},
      {{-1e12, 2147483647.4}, {-CMaxInt, CMaxInt}, {-CMaxInt, CMaxInt}},
      {{-2147483647.6, nan}, {-CMaxInt, CMaxInt}, {-CMaxInt, CMaxInt}},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(static_cast<TPoint>(c.Point), c.Rounded) << c.Point.X << ", " << c.Point.Y;
    EXPECT_EQ(c.Point.Floor(), c.Floored) << c.Point.X << ", " << c.Point.Y;
  }
  // Integer points convert exactly, also where a double point is asked for.
  static_assert(std::is_convertible_v<TPoint, TPointR8>);
  const TPointR8 widened = TPoint{-CMaxInt - 1, CMaxInt};
  EXPECT_EQ(widened, (TPointR8{-2147483648.0, 2147483647.0}));
  EXPECT_EQ(static_cast<TPointR8>(TPoint{3, -4}).Norm(), 5);
  EXPECT_DOUBLE_EQ(TPointR8::Create(3, -4).Norm(), 5);
  const TPointR8 sum = (TPointR8::From({1, 2}) + TPoint{3, 4}) * 2 - TPointR8{1, 1};
  EXPECT_EQ(sum, (TPointR8{7, 11}));
}

TEST(kyxGraphUtilsPoints, GradientSegmentsChainFromPointToPoint) {
  const TColorGradient first = TColorGradient::Start(clBlack, 0).Next(clWhite, 100);
  EXPECT_EQ(first.GetAt(50), static_cast<TColor>(0x808080));  // round(127.5) = 128
  EXPECT_THROW(first.GetAt(150), ERangeError);
  const TColorGradient second = first.Next(clRed, 200);
  EXPECT_EQ(second.GetAt(100), clWhite);
  EXPECT_EQ(second.GetAt(200), clRed);
  const TColorGradient before = first.Prev(clBlue, -100);
  EXPECT_EQ(before.GetAt(-100), clBlue);
  EXPECT_EQ(before.GetAt(0), clBlack);
  EXPECT_FALSE(TColorGradient::Start(clRed, 5).IsGradient());
  EXPECT_EQ(TColorGradient::Start(clBtnFace, 5).GetAt(123), static_cast<TColor>(ColorToRGB(clBtnFace)));
  EXPECT_TRUE(second.IsGradient());
  // The clamped form agrees inside the range and holds each byte at its
  // limit beyond it: red to grey at 200 gives red 255 - 127 * 2 = 1, green
  // and blue 128 * 2 = 256, held to 255.
  EXPECT_EQ(first.GetAtClamped(50), first.GetAt(50));
  EXPECT_EQ(first.GetAtClamped(150), clWhite);
  EXPECT_EQ(first.GetAtClamped(-50), clBlack);
  EXPECT_EQ(TColorGradient::Create(clRed, static_cast<TColor>(0x808080), 0, 100).GetAtClamped(200),
            static_cast<TColor>(0xFFFF01));
}

// --- Geometry ----------------------------------------------------------------

TEST(kyxGraphUtilsGeometry, RectanglesAndPoints) {
  EXPECT_EQ(RectCenterGet({0, 0, 5, 3}), (TPoint{2, 1}));
  EXPECT_EQ(RectCenterGet({-5, -5, 0, 0}), (TPoint{-3, -3}));  // the halves truncate toward zero
  EXPECT_TRUE(RectsIntersect({0, 0, 10, 10}, {9, 9, 20, 20}));
  EXPECT_FALSE(RectsIntersect({0, 0, 10, 10}, {10, 0, 20, 10}));  // touching edges share no pixel
  EXPECT_EQ(PointRectGet({3, -4}), (TRect{3, -4, 3, -4}));

  TPoint a{5, 1}, b{2, 7};
  PointsOrderByX(a, b);
  EXPECT_EQ(a, (TPoint{2, 7}));
  double dx = 0, dy = 0, length = 0;
  PointsDistanceGet({0, 10}, {-3, 6}, dx, dy, length);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, 4);
  EXPECT_EQ(length, 5);

  const TkyxRects rects = {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 8, 8}};
  TRect found;
  ASSERT_TRUE(RectsPointFind(rects, {6, 6}, found));
  EXPECT_EQ(found, rects[0]);  // the first in array order
  ASSERT_TRUE(RectsPointFind(rects, {10, 10}, found));
  EXPECT_EQ(found, rects[1]);  // right and bottom edges lie outside
  EXPECT_FALSE(RectsPointFind(rects, {20, 5}));
}

TEST(kyxGraphUtilsGeometry, SegmentCrossings) {
  TPoint crossing;
  // The crossing rounds halves to even: 2.5 to 2, 3.5 to 4.
  ASSERT_TRUE(SegmentsIntersectionGet({0, 0}, {5, 0}, {2, -1}, {3, 1}, crossing));
  EXPECT_EQ(crossing, (TPoint{2, 0}));
  ASSERT_TRUE(SegmentsIntersectionGet({0, 0}, {5, 0}, {3, -1}, {4, 1}, crossing));
  EXPECT_EQ(crossing, (TPoint{4, 0}));
  ASSERT_TRUE(SegmentsIntersectionGet({0, 0}, {4, 4}, {4, 4}, {8, 0}, crossing));  // ends count
  EXPECT_EQ(crossing, (TPoint{4, 4}));
  EXPECT_FALSE(SegmentsIntersectionGet({0, 0}, {4, 4}, {1, 0}, {5, 4}, crossing));  // parallel
  EXPECT_EQ(crossing, (TPoint{CMaxInt, CMaxInt}));
  EXPECT_FALSE(SegmentsIntersectionGet({0, 0}, {4, 0}, {5, -1}, {5, 1}, crossing));  // beyond an end
  EXPECT_EQ(crossing, (TPoint{CMaxInt, CMaxInt}));

  TPointR8 exact;
  ASSERT_TRUE(SegmentsIntersectionGetR8({0, 0}, {5, 0}, {2, -1}, {3, 1}, exact));
  EXPECT_EQ(exact, (TPointR8{2.5, 0}));
  EXPECT_FALSE(SegmentsIntersectionGetR8({0, 0}, {1, 1}, {0, 1}, {1, 2}, exact));
  EXPECT_EQ(exact, (TPointR8{CMaxInt, CMaxInt}));

  const TRect rect{0, 0, 10, 10};
  EXPECT_EQ(RectSegmentIntersectionGet(rect, {-5, 5}, {5, 5}), (TPoint{0, 5}));
  EXPECT_EQ(RectSegmentIntersectionGet(rect, {2, 2}, {8, 7}), (TPoint{CMaxInt, CMaxInt}));  // wholly inside
  // Through the left edge at (0, 3) and the top edge at (3, 0): left first.
  EXPECT_EQ(RectSegmentIntersectionGet(rect, {-2, 5}, {5, -2}), (TPoint{0, 3}));
  EXPECT_EQ(RectSegmentIntersectionGet(rect, {5, 5}, {5, 15}), (TPoint{5, 10}));
  ASSERT_TRUE(RectSegmentIntersectionGetR8({0, 0}, {10, 10}, {-2, 5}, {5, -2}, exact));
  EXPECT_EQ(exact, (TPointR8{0, 3}));
  EXPECT_FALSE(RectSegmentIntersectionGetR8({0, 0}, {10, 10}, {2, 2}, {8, 7}, exact));
}

TEST(kyxGraphUtilsGeometry, BandAroundASegment) {
  EXPECT_EQ(SegmentPolygonGet({0, 0}, {10, 0}, 5, 1), (TArrayOfPoints{{0, 3}, {10, 3}, {10, -3}, {0, -3}}));
  EXPECT_EQ(SegmentPolygonGet({4, 8}, {4, 0}, 4, 0), (TArrayOfPoints{{2, 8}, {2, 0}, {6, 0}, {6, 8}}));

  // Every band: two corners on each side of the segment, each half a width
  // away from its end and square to the segment (within the rounding).
  struct TCase {
    TPoint A, B;
  };
  for (const TCase& c : std::vector<TCase>{{{0, 0}, {30, 40}}, {{0, 40}, {30, 0}}, {{30, 40}, {0, 0}},
                                           {{30, 0}, {0, 40}}, {{0, 0}, {100, 1}}, {{5, 5}, {6, 90}}}) {
    const TArrayOfPoints band = SegmentPolygonGet(c.A, c.B, 20, 0);
    ASSERT_EQ(band.size(), 4u);
    TPoint left = c.A, right = c.B;
    PointsOrderByX(left, right);
    const double ux = right.X - left.X, uy = right.Y - left.Y, length = std::hypot(ux, uy);
    const TPoint ends[4] = {left, right, right, left};
    double sides[4];
    for (int i = 0; i < 4; ++i) {
      const double ox = band[i].X - ends[i].X, oy = band[i].Y - ends[i].Y;
      EXPECT_NEAR(std::hypot(ox, oy), 10, 0.75) << i;
      EXPECT_NEAR((ox * ux + oy * uy) / length, 0, 0.75) << i;
      sides[i] = ox * uy - oy * ux;
    }
    EXPECT_GT(sides[0] * sides[1], 0);
    EXPECT_GT(sides[2] * sides[3], 0);
    EXPECT_LT(sides[0] * sides[2], 0);
  }
  EXPECT_THROW(SegmentPolygonGet({0, 0}, {10, 0}, 1, 0), EAssertionFailed);  // a band of no width
}

// --- Drawing -----------------------------------------------------------------

TEST(kyxGraphUtilsDrawing, BresenhamLinesIncludeBothEnds) {
  struct TCase {
    int32_t X1, Y1, X2, Y2;
  };
  for (const TCase& c : std::vector<TCase>{{2, 3, 29, 11}, {29, 11, 2, 3}, {5, 30, 9, 1}, {9, 1, 5, 30},
                                           {0, 31, 31, 0}, {7, 7, 7, 7}, {3, 20, 28, 20}, {16, 2, 16, 25}}) {
    auto bitmap = FilledBitmap(32, 32, clWhite);
    LinePixelsDraw(*bitmap->Canvas(), c.X1, c.Y1, c.X2, c.Y2);
    const auto drawn = PixelsOtherThan(*bitmap, clWhite);
    const int32_t dx = c.X2 - c.X1, dy = c.Y2 - c.Y1;
    const bool xMajor = std::abs(dx) >= std::abs(dy);
    ASSERT_EQ(drawn.size(), static_cast<size_t>(std::max(std::abs(dx), std::abs(dy)) + 1)) << c.X1 << "," << c.Y1;
    EXPECT_TRUE(drawn.count({c.X1, c.Y1}) && drawn.count({c.X2, c.Y2}));
    std::set<int32_t> majors;
    for (const auto& [x, y] : drawn) {
      EXPECT_EQ(bitmap->PixelColorGet(x, y), clBlack);
      majors.insert(xMajor ? x : y);
      // Within half a pixel of the ideal line along the minor axis.
      if (xMajor && dx != 0) {
        EXPECT_LE(std::fabs(c.Y1 + static_cast<double>(dy) * (x - c.X1) / dx - y), 0.5);
      } else if (!xMajor) {
        EXPECT_LE(std::fabs(c.X1 + static_cast<double>(dx) * (y - c.Y1) / dy - x), 0.5);
      }
    }
    EXPECT_EQ(majors.size(), drawn.size());  // one pixel per step of the major axis
  }
}

TEST(kyxGraphUtilsDrawing, GradientFillsStepEachChannelLineByLine) {
  // Black to white over 256 columns: column i is ceil(255 / 256 * i) = i.
  auto bitmap = FilledBitmap(260, 6, clRed);
  CanvasGradientFillHorizontal(*bitmap->Canvas(), {2, 1, 258, 5}, clBlack, clWhite);
  for (int32_t x = 2; x < 258; ++x) {
    const uint32_t grey = static_cast<uint32_t>(x - 2);
    EXPECT_EQ(bitmap->PixelColorGet(x, 1), static_cast<TColor>(grey * 0x010101u)) << x;
    EXPECT_EQ(bitmap->PixelColorGet(x, 4), static_cast<TColor>(grey * 0x010101u)) << x;
    EXPECT_EQ(bitmap->PixelColorGet(x, 5), clRed) << x;  // the bottom row is outside
    EXPECT_EQ(bitmap->PixelColorGet(x, 0), clRed) << x;
  }
  EXPECT_EQ(bitmap->PixelColorGet(258, 2), clRed);
  EXPECT_EQ(bitmap->Canvas()->Pen()->Color(), static_cast<TColor>(0xFFFFFF));

  // Steps that land on whole levels stay there: each channel of line i of
  // n is start + ceil((end - start) * i / n), taken here in integers.
  struct TLevels {
    uint32_t Start, End;
    int32_t Lines;
  };
  for (const TLevels& c : std::vector<TLevels>{{255, 0, 105}, {0, 252, 196}, {2, 255, 230}, {7, 250, 81}}) {
    const TColor start = static_cast<TColor>(c.Start * 0x010101u), end = static_cast<TColor>(c.End * 0x010101u);
    auto columns = FilledBitmap(c.Lines, 2, clRed);
    CanvasGradientFillHorizontal(*columns->Canvas(), {0, 0, c.Lines, 2}, start, end);
    auto rows = FilledBitmap(2, c.Lines, clRed);
    CanvasGradientFillVertical(*rows->Canvas(), {0, 0, 2, c.Lines}, start, end);
    for (int32_t i = 0; i < c.Lines; ++i) {
      const int64_t step = (static_cast<int64_t>(c.End) - c.Start) * i;
      const int64_t ceiled = step >= 0 ? (step + c.Lines - 1) / c.Lines : -(-step / c.Lines);
      const TColor expected = static_cast<TColor>(static_cast<uint32_t>(c.Start + ceiled) * 0x010101u);
      EXPECT_EQ(columns->PixelColorGet(i, 1), expected) << c.Start << " to " << c.End << ", column " << i;
      EXPECT_EQ(rows->PixelColorGet(1, i), expected) << c.Start << " to " << c.End << ", row " << i;
    }
  }

  // Red to blue over 5 rows: 51 per row down in red, up in blue; a system
  // colour is resolved first.
  auto rows = FilledBitmap(4, 7, clWhite);
  CanvasGradientFillVertical(*rows->Canvas(), {0, 1, 3, 6}, clRed, clBlue);
  for (int32_t i = 0; i < 5; ++i)
    EXPECT_EQ(rows->PixelColorGet(2, 1 + i), static_cast<TColor>((255u - 51u * i) | ((51u * i) << 16))) << i;
  EXPECT_EQ(rows->PixelColorGet(3, 3), clWhite);
  CanvasGradientFillVertical(*rows->Canvas(), {0, 0, 4, 1}, clBtnFace, clBlack);
  EXPECT_EQ(rows->PixelColorGet(0, 0), static_cast<TColor>(ColorToRGB(clBtnFace)));
}

TEST(kyxGraphUtilsDrawing, AlphaBlendPutsThePremultipliedSourceOver) {
  // Half-opaque red, premultiplied (128, 0, 0, 128), stretched over a white
  // 4 x 3 rectangle: red 128 + 255 * 127 / 255, green and blue 127.
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(1, 1);
  reinterpret_cast<uint32_t*>(source.ScanLine(0))[0] = 0x80800000u;
  auto target = FilledBitmap(6, 5, clWhite);
  CanvasAlphaBlendDraw(*source.Canvas(), {0, 0, 1, 1}, *target->Canvas(), {1, 1, 5, 4});
  for (int32_t y = 0; y < 5; ++y) {
    for (int32_t x = 0; x < 6; ++x) {
      const TColor c = target->PixelColorGet(x, y);
      if (x >= 1 && x < 5 && y >= 1 && y < 4) {
        EXPECT_NEAR(Channel(c, 0), 255, 1) << x << "," << y;
        EXPECT_NEAR(Channel(c, 8), 127, 1) << x << "," << y;
        EXPECT_NEAR(Channel(c, 16), 127, 1) << x << "," << y;
      } else {
        EXPECT_EQ(c, clWhite) << x << "," << y;
      }
    }
  }
}

TEST(kyxGraphUtilsText, TextRectangleOnOneLineOrWrapped) {
  for (const int32_t dpi : CDensities) {
    TScreenDensityScope density(dpi);
    auto bitmap = FilledBitmap(10, 10, clWhite);
    TCanvas& canvas = *bitmap->Canvas();
    const std::string text = "Level 12 dB";
    int32_t height = 0;
    const TRect line = TextRectCalc(canvas, text, 5, 7, 0, height);
    EXPECT_EQ(line, (TRect{5, 7, 5 + canvas.TextWidth(text), 7 + canvas.TextHeight(text)})) << dpi;
    EXPECT_EQ(height, canvas.TextHeight(text)) << dpi;

    // One pixel short of "Level 12": the words wrap into "Level" and "12 dB".
    const TRect wrapped = TextRectCalc(canvas, text, 5, 7, canvas.TextWidth("Level 12") - 1, height);
    EXPECT_EQ(height, 2 * canvas.TextHeight(text)) << dpi;
    EXPECT_EQ(wrapped, (TRect{5, 7, 5 + std::max(canvas.TextWidth("Level"), canvas.TextWidth("12 dB")), 7 + height}))
        << dpi;
  }
}

// The text's box: placement around the anchor, direction turning the box.
TEST(kyxGraphUtilsText, RotatedTextBoxesSitAtTheirPlacement) {
  for (const int32_t dpi : CDensities) {
    TScreenDensityScope density(dpi);
    auto bitmap = FilledBitmap(10, 10, clWhite);
    TCanvas& canvas = *bitmap->Canvas();
    const std::string text = "40 Hz";
    const int32_t w = canvas.TextWidth(text), h = canvas.TextHeight(text);
    const TPoint anchor{100, 50};
    const int32_t gap = 3;
    // The worked cases: above, horizontal and reading upwards.
    EXPECT_EQ(TextOutRotated(canvas, anchor, text, gap, 0, 0, true),
              (TRect{100 - w / 2, 50 - h - gap, 100 - w / 2 + w, 50 - gap}));
    EXPECT_EQ(TextOutRotated(canvas, anchor, text, gap, 3, 0, true),
              (TRect{100 - h / 2, 50 - w - gap, 100 - h / 2 + h, 50 - gap}));
    for (uint8_t direction = 0; direction < 4; ++direction) {
      const bool upright = direction % 2 == 0;
      for (uint8_t placement = 0; placement < 4; ++placement) {
        const TRect box = TextOutRotated(canvas, anchor, text, gap, direction, placement, true);
        EXPECT_EQ(box.Width(), upright ? w : h);
        EXPECT_EQ(box.Height(), upright ? h : w);
        EXPECT_EQ(TextOutRotatedByBitmap(canvas, anchor, text, gap, direction, placement, true), box);
        const int32_t centreX = box.Left + box.Width() / 2, centreY = box.Top + box.Height() / 2;
        switch (placement) {
          case 0: EXPECT_EQ(box.Bottom, anchor.Y - gap); EXPECT_EQ(centreX, anchor.X); break;
          case 1: EXPECT_EQ(box.Right, anchor.X - gap); EXPECT_EQ(centreY, anchor.Y); break;
          case 2: EXPECT_EQ(box.Left, anchor.X + gap); EXPECT_EQ(centreY, anchor.Y); break;
          case 3: EXPECT_EQ(box.Top, anchor.Y + gap); EXPECT_EQ(centreX, anchor.X); break;
        }
      }
    }
    EXPECT_THROW(TextOutRotated(canvas, anchor, text, gap, 4, 0, true), EAssertionFailed);
    EXPECT_THROW(TextOutRotatedByBitmap(canvas, anchor, text, gap, 0, 4, true), EAssertionFailed);
    // An italic font leans out of its cell: half a height more width.
    canvas.Font()->SetStyle(TFontStyles{fsItalic});
    EXPECT_EQ(TextOutRotated(canvas, anchor, text, 0, 0, 2, true).Width(),
              canvas.TextWidth(text) + canvas.TextHeight(text) / 2);
  }
}

// Where the ink of a text lies: a heavy first letter and light dots after
// it put the ink's centre towards the text's start, so the centre shows the
// reading direction.
struct TInk {
  std::set<std::pair<int32_t, int32_t>> Pixels;
  double CentreX = 0, CentreY = 0;
};
TInk InkOf(const TBitmap& ABitmap) {
  TInk ink;
  ink.Pixels = PixelsOtherThan(ABitmap, clWhite);
  for (const auto& [x, y] : ink.Pixels) {
    ink.CentreX += x;
    ink.CentreY += y;
  }
  if (!ink.Pixels.empty()) {
    ink.CentreX /= ink.Pixels.size();
    ink.CentreY /= ink.Pixels.size();
  }
  return ink;
}

TEST(kyxGraphUtilsText, TextIsDrawnInsideItsBoxInItsDirection) {
  const std::string text = "WM.......";
  for (const int32_t dpi : CDensities) {
    TScreenDensityScope density(dpi);
    for (const bool byBitmap : {false, true}) {
      for (uint8_t direction = 0; direction < 4; ++direction) {
        auto bitmap = FilledBitmap(200, 200, clWhite);
        TCanvas& canvas = *bitmap->Canvas();
        canvas.Brush()->SetStyle(bsClear);
        canvas.Font()->SetColor(clBlack);
        const TRect box = byBitmap ? TextOutRotatedByBitmap(canvas, {100, 100}, text, 2, direction, 3, false)
                                   : TextOutRotated(canvas, {100, 100}, text, 2, direction, 3, false);
        const TInk ink = InkOf(*bitmap);
        const std::string what = std::to_string(dpi) + " dpi, direction " + std::to_string(direction) +
                                 (byBitmap ? " by bitmap" : " by font");
        ASSERT_GT(ink.Pixels.size(), 20u) << what;
        for (const auto& [x, y] : ink.Pixels) ASSERT_TRUE(box.Contains({x, y})) << what << ": " << x << "," << y;
        const double midX = box.Left + box.Width() / 2.0, midY = box.Top + box.Height() / 2.0;
        switch (direction) {
          case 0: EXPECT_LT(ink.CentreX, midX) << what; break;  // starts left
          case 1: EXPECT_LT(ink.CentreY, midY) << what; break;  // starts at the top, reading down
          case 2: EXPECT_GT(ink.CentreX, midX) << what; break;  // starts right, upside down
          case 3: EXPECT_GT(ink.CentreY, midY) << what; break;  // starts at the bottom, reading up
        }
      }
    }
  }
}

TEST(kyxGraphUtilsText, AngledTextFillsItsCellAndMovesThePen) {
  auto bitmap = FilledBitmap(120, 120, clWhite);
  TCanvas& canvas = *bitmap->Canvas();
  const std::string blanks = "   ";  // no ink: the cell shows the brush alone
  const int32_t w = canvas.TextWidth(blanks), h = canvas.TextHeight(blanks);
  canvas.Brush()->SetColor(clYellow);
  canvas.Pen()->SetColor(clGreen);

  TextOutAngled({60, 60}, 3, blanks, canvas);  // reading upwards from (60, 60)
  EXPECT_EQ(canvas.PenPos(), (TPoint{60, 60 - w}));
  EXPECT_EQ(canvas.Pen()->Color(), clGreen);
  // The turned cell, x 60..60+h and y 60-w..60, is yellow; two pixels
  // beyond it nothing changed.
  for (int32_t y = 60 - w + 1; y < 60; ++y)
    for (int32_t x = 61; x < 60 + h; ++x) ASSERT_EQ(bitmap->PixelColorGet(x, y), clYellow) << x << "," << y;
  for (const auto& [x, y] : PixelsOtherThan(*bitmap, clWhite)) {
    EXPECT_GE(x, 60 - 1);
    EXPECT_LE(x, 60 + h + 1);
    EXPECT_GE(y, 60 - w - 1);
    EXPECT_LE(y, 60 + 1);
  }

  // The canvas's own, horizontal font is selected again afterwards.
  auto page = FilledBitmap(120, 120, clWhite);
  TCanvas& other = *page->Canvas();
  other.Brush()->SetStyle(bsClear);
  const std::string text = "WWWW";
  TextOutAngled({10, 10}, 1, text, other);
  other.TextOut(10, 80, text);
  int32_t right = 0, bottom = 0;
  for (const auto& [x, y] : PixelsOtherThan(*page, clWhite))
    if (y >= 80) {
      right = std::max(right, x);
      bottom = std::max(bottom, y);
    }
  EXPECT_GT(right - 10, other.TextWidth(text) / 2);
  EXPECT_LE(bottom - 80, other.TextHeight(text));

  TextOutAngled({10, 100}, 0, text, other);
  EXPECT_EQ(other.PenPos(), (TPoint{10 + other.TextWidth(text), 100}));
  other.MoveTo(1, 2);
  TextOutAngled({30, 30}, 1, "", other);
  EXPECT_EQ(other.PenPos(), (TPoint{1, 2}));  // an empty text does nothing
}

TEST(kyxGraphUtilsText, MeasuringByBitmapLeavesTheCanvasAsItWas) {
  // The background under the box goes through both turns and comes back.
  auto bitmap = FilledBitmap(64, 64, clWhite);
  CanvasGradientFillHorizontal(*bitmap->Canvas(), {0, 0, 64, 32}, clRed, clBlue);
  CanvasGradientFillVertical(*bitmap->Canvas(), {0, 32, 64, 64}, clLime, clFuchsia);
  std::vector<uint32_t> before;
  for (int32_t y = 0; y < 64; ++y)
    for (int32_t x = 0; x < 64; ++x) before.push_back(RawPixel(*bitmap, x, y));
  for (uint8_t direction = 0; direction < 4; ++direction) {
    TextOutRotatedByBitmap(*bitmap->Canvas(), {32, 32}, "Tg", 0, direction, 2, true);
    size_t i = 0;
    for (int32_t y = 0; y < 64; ++y)
      for (int32_t x = 0; x < 64; ++x) ASSERT_EQ(RawPixel(*bitmap, x, y), before[i++]) << int(direction);
  }
}

TEST(kyxGraphUtilsDrawing, RandomColoursAreBrightEnoughAndAvoidAColour) {
  auto clock = MakeRef<TManualClockService>(123456789);
  TClockServiceScope scope(clock);
  // Seeded once per process: calls that the clock cannot tell apart still
  // get different colours.
  std::set<int32_t> sameTick;
  for (int i = 0; i < 50; ++i) sameTick.insert(ColorRandomGet(clNone));
  EXPECT_GT(sameTick.size(), 45u);
  const uint32_t avoid = static_cast<uint32_t>(ColorToRGB(clBtnFace));
  std::set<int32_t> seen;
  for (int i = 0; i < 300; ++i) {
    clock->Advance(std::chrono::nanoseconds(7919 * (i + 1)));
    const TColor c = ColorRandomGet(clBtnFace);
    seen.insert(c);
    EXPECT_EQ(static_cast<uint32_t>(c) >> 24, 0u);
    // Three channels each cut down to an integer from a sum of 128.
    EXPECT_GE(Channel(c, 0) + Channel(c, 8) + Channel(c, 16), 126u);
    const int32_t dr = int32_t(Channel(c, 0)) - int32_t(avoid & 0xFF), dg = int32_t(Channel(c, 8)) - int32_t((avoid >> 8) & 0xFF),
                  db = int32_t(Channel(c, 16)) - int32_t((avoid >> 16) & 0xFF);
    EXPECT_GT(dr * dr + dg * dg + db * db, 576);
  }
  EXPECT_GT(seen.size(), 250u);
}

// --- 32-bit bitmaps ----------------------------------------------------------

TEST(kyxGraphUtilsBitmaps, ClearingAndColourToAlpha) {
  auto bitmap = FilledBitmap(5, 4, clWhite);
  TCanvas& canvas = *bitmap->Canvas();
  canvas.Brush()->SetColor(clRed);  // red and blue differ: the channels must match in order
  canvas.FillRect({0, 0, 2, 2});
  canvas.Brush()->SetColor(clNavy);
  canvas.FillRect({3, 2, 5, 4});
  BitmapColorKeyAlphaSet(*bitmap, clRed);
  EXPECT_EQ(RawPixel(*bitmap, 0, 0), 0u);
  EXPECT_EQ(RawPixel(*bitmap, 1, 1), 0u);
  EXPECT_EQ(RawPixel(*bitmap, 2, 0), 0xFFFFFFFFu);
  EXPECT_EQ(RawPixel(*bitmap, 4, 3), 0xFF000080u);  // navy, opaque

  // Pixels drawn with alpha 0 count by their colour too; white and black keys.
  reinterpret_cast<uint32_t*>(bitmap->ScanLine(3))[0] = 0x00FFFFFFu;
  BitmapColorKeyAlphaSet(*bitmap, clWhite);
  EXPECT_EQ(RawPixel(*bitmap, 0, 3), 0u);
  EXPECT_EQ(RawPixel(*bitmap, 2, 0), 0u);
  EXPECT_EQ(RawPixel(*bitmap, 0, 0), 0xFF000000u);  // the cleared red pixel is black now
  BitmapColorKeyAlphaSet(*bitmap, clBlack);
  EXPECT_EQ(RawPixel(*bitmap, 0, 0), 0u);

  Bitmap32Clear(*bitmap);
  EXPECT_EQ(PixelsOtherThan(*bitmap, clBlack).size(), 0u);
  for (int32_t y = 0; y < 4; ++y)
    for (int32_t x = 0; x < 5; ++x) EXPECT_EQ(RawPixel(*bitmap, x, y), 0u);

  // An arrow drawn on red, keyed by its bottom-left pixel as the callers do:
  // exactly the red ground goes transparent, every pixel of the arrow keeps
  // its value (filled through the canvas, so alpha is 255 throughout).
  auto arrow = FilledBitmap(16, 12, clRed);
  arrow->Canvas()->Pen()->SetColor(clNavy);
  arrow->Canvas()->Brush()->SetColor(clNavy);
  arrow->Canvas()->Polygon({{2, 3}, {9, 3}, {9, 0}, {14, 6}, {9, 11}, {9, 8}, {2, 8}});
  std::vector<uint32_t> drawn;
  for (int32_t y = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x) drawn.push_back(RawPixel(*arrow, x, y));
  const size_t ground = size_t(std::count(drawn.begin(), drawn.end(), 0xFFFF0000u));
  ASSERT_GT(ground, 0u);
  ASSERT_LT(ground, drawn.size());
  BitmapColorKeyAlphaSet(*arrow, arrow->PixelColorGet(0, 11));
  for (int32_t y = 0, i = 0; y < 12; ++y)
    for (int32_t x = 0; x < 16; ++x, ++i)
      EXPECT_EQ(RawPixel(*arrow, x, y), drawn[size_t(i)] == 0xFFFF0000u ? 0u : drawn[size_t(i)]) << x << "," << y;

  TBitmap rgb;
  rgb.SetPixelFormat(pf24bit);
  rgb.SetSize(2, 2);
  EXPECT_THROW(BitmapColorKeyAlphaSet(rgb, clWhite), EAssertionFailed);
  Bitmap32Clear(rgb);
  EXPECT_EQ(rgb.PixelFormat(), pf32bit);
}

TEST(kyxGraphUtilsBitmaps, TransparencyMatchesTheSinglePrecisionReference) {
  // tests/reference/make_transparency.py: each byte times the opacity in
  // single precision, rounded up.
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/transparency_reference.txt");
  std::string line;
  int lines = 0;
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(64, 1);
  for (int32_t i = 0; i < 64; ++i)
    reinterpret_cast<uint32_t*>(source.ScanLine(0))[i] =
        uint32_t(4 * i) | (uint32_t(4 * i + 1) << 8) | (uint32_t(4 * i + 2) << 16) | (uint32_t(4 * i + 3) << 24);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    int transparency = 0;
    fields >> transparency;
    std::vector<int> expected(256);
    for (int& v : expected) fields >> v;
    TBitmap target;
    target.SetPixelFormat(pf32bit);
    Bitmap32TransparencyApply(source, target, static_cast<TPercent>(transparency));
    ASSERT_EQ(target.Width(), 64);
    ASSERT_EQ(target.Height(), 1);
    for (int b = 0; b < 256; ++b) ASSERT_EQ(target.ScanLine(0)[b], expected[b]) << transparency << " byte " << b;
    // In place, as the pictures apply it to their own bitmap.
    TBitmap same;
    same.Assign(&source);
    Bitmap32TransparencyApply(same, same, static_cast<TPercent>(transparency));
    ASSERT_EQ(same.ScanLine(0)[255], expected[255]) << transparency;
    ++lines;
  }
  EXPECT_EQ(lines, 15) << "reference file missing or cut";
  TBitmap target;
  EXPECT_THROW(Bitmap32TransparencyApply(source, target, 101), EAssertionFailed);
  target.SetPixelFormat(pf24bit);
  EXPECT_THROW(Bitmap32TransparencyApply(source, target, 50), EAssertionFailed);
}

TEST(kyxGraphUtilsBitmaps, RotationTurnsPixelsAndKeepsTheTransparency) {
  TBitmap source;
  source.SetPixelFormat(pf32bit);
  source.SetSize(3, 2);
  for (int32_t y = 0; y < 2; ++y)
    for (int32_t x = 0; x < 3; ++x) reinterpret_cast<uint32_t*>(source.ScanLine(y))[x] = 0xFF000000u | uint32_t(10 * y + x + 1);
  source.SetTransparentColor(clFuchsia);
  source.SetTransparent(true);

  TBitmap turned;
  Bitmap32Rotate(source, turned, 1);
  ASSERT_EQ(turned.Width(), 2);
  ASSERT_EQ(turned.Height(), 3);
  EXPECT_EQ(RawPixel(turned, 1, 0), RawPixel(source, 0, 0));  // top-left goes top-right
  EXPECT_EQ(RawPixel(turned, 0, 0), RawPixel(source, 0, 1));  // bottom-left goes top-left
  EXPECT_TRUE(turned.Transparent());
  EXPECT_EQ(turned.TransparentMode(), tmFixed);
  EXPECT_EQ(turned.TransparentColor(), clFuchsia);

  // Turning back, twice half round, and four quarters all give the source.
  auto same = [&](const TBitmap& A) {
    if (A.Width() != 3 || A.Height() != 2) return false;
    for (int32_t y = 0; y < 2; ++y)
      for (int32_t x = 0; x < 3; ++x)
        if (RawPixel(A, x, y) != RawPixel(source, x, y)) return false;
    return true;
  };
  TBitmap back;
  Bitmap32Rotate(turned, back, 3);
  EXPECT_TRUE(same(back));
  TBitmap half;
  Bitmap32Rotate(source, half, 2);
  EXPECT_EQ(RawPixel(half, 0, 0), RawPixel(source, 2, 1));
  Bitmap32Rotate(half, half, 2);  // in place
  EXPECT_TRUE(same(half));
  TBitmap quarters;
  Bitmap32Rotate(source, quarters, 0);
  EXPECT_TRUE(same(quarters));
  for (int i = 0; i < 4; ++i) Bitmap32Rotate(quarters, quarters, 1);
  EXPECT_TRUE(same(quarters));

  // An unknown kind leaves the pixels; the settings still follow the source.
  TBitmap untouched;
  untouched.SetPixelFormat(pf24bit);
  untouched.SetSize(1, 1);
  Bitmap32Rotate(source, untouched, 7);
  EXPECT_EQ(untouched.PixelFormat(), pf32bit);
  EXPECT_EQ(untouched.Width(), 1);
  EXPECT_TRUE(untouched.Transparent());

  source.SetPixelFormat(pf24bit);
  EXPECT_THROW(Bitmap32Rotate(source, turned, 1), EAssertionFailed);
}

TEST(kyxGraphUtilsBitmaps, PngImagesBecomePremultipliedBitmapsWithTheirAlpha) {
  // Opaque red, blue at alpha 128, green at alpha 0 (colours not premultiplied).
  TPngImage image;
  image.CreateBlank(true, 3, 1);
  const uint8_t colours[9] = {0, 0, 255, 255, 0, 0, 0, 255, 0};
  std::copy(colours, colours + 9, image.Scanline(0));
  const uint8_t alpha[3] = {255, 128, 0};
  std::copy(alpha, alpha + 3, image.AlphaScanline(0));
  TBitmap bitmap;
  bitmap.SetPixelFormat(pf24bit);
  bitmap.SetSize(5, 5);
  PngImageToBitmap32(image, bitmap);
  ASSERT_EQ(bitmap.PixelFormat(), pf32bit);
  ASSERT_EQ(bitmap.Width(), 3);
  ASSERT_EQ(bitmap.Height(), 1);
  EXPECT_EQ(RawPixel(bitmap, 0, 0), 0xFFFF0000u);
  const uint32_t half = RawPixel(bitmap, 1, 0);
  EXPECT_EQ(half >> 24, 128u);
  EXPECT_NEAR(int(half & 0xFF), 128, 1);  // blue times 128 / 255
  EXPECT_EQ(half & 0x00FFFF00u, 0u);
  EXPECT_EQ(RawPixel(bitmap, 2, 0), 0u);

  // Without alpha rows every pixel is opaque.
  TPngImage opaque;
  opaque.CreateBlank(false, 2, 1);
  const uint8_t grey[6] = {10, 20, 30, 200, 150, 100};
  std::copy(grey, grey + 6, opaque.Scanline(0));
  PngImageToBitmap32(opaque, bitmap);
  ASSERT_EQ(bitmap.Width(), 2);
  EXPECT_EQ(RawPixel(bitmap, 0, 0), 0xFF1E140Au);
  EXPECT_EQ(RawPixel(bitmap, 1, 0), 0xFF6496C8u);
}

TEST(kyxGraphUtilsBitmaps, CompatibleCanvasTakesTheTargetsResolutionPenAndBrush) {
  auto printer = FilledBitmap(1, 1, clWhite);  // stands in for a printer's canvas
  TCanvas& target = *printer->Canvas();
  target.Font()->SetPixelsPerInch(600);
  target.Pen()->SetColor(clRed);
  target.Pen()->SetWidth(3);
  target.Brush()->SetColor(clBlue);
  target.Brush()->SetStyle(bsClear);

  TBitmap bitmap;
  bitmap.SetPixelFormat(pf32bit);
  bitmap.SetSize(20, 10);
  BitmapCanvasCompatibleCreate(bitmap, target);
  TCanvas& canvas = *bitmap.Canvas();
  EXPECT_EQ(canvas.Font()->PixelsPerInch(), 600);
  EXPECT_EQ(PixelsScaleByCanvas(3, canvas), 19);  // 18.75
  EXPECT_EQ(canvas.Pen()->Color(), clRed);
  EXPECT_EQ(canvas.Pen()->Width(), 3);
  EXPECT_EQ(canvas.Brush()->Color(), clBlue);
  EXPECT_EQ(canvas.Brush()->Style(), bsClear);
  canvas.Brush()->SetStyle(bsSolid);
  canvas.FillRect({0, 0, 20, 10});
  EXPECT_EQ(bitmap.PixelColorGet(19, 9), clBlue);

  // Without the graphics service the bitmap gets no device: the failure
  // comes from here, not from the first drawing.
  TServiceScope<IGraphicsService> none(GraphicsServiceSlot, nullptr);
  TBitmap other;
  other.SetSize(2, 2);
  EXPECT_THROW(BitmapCanvasCompatibleCreate(other, target), ENotSupportedException);
}

}  // namespace
}  // namespace kyx
