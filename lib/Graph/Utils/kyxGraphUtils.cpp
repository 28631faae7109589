/*
 * Works out where texts, lines and rectangles go on a canvas, paints them there and edits 32-bit
 * bitmaps pixel by pixel. Text is measured in the canvas's font, placed by one shared box
 * calculation, then drawn with a turned font or through a bitmap that is turned back, written on
 * and turned again. Segment tests run in double precision; the integer forms wrap them or round at
 * the end. The bitmap routines walk rows of four-byte pixels, so the format must be 32-bit before
 * a row is read. The random colour generator keeps its state between calls.
 */
#include "lib/Graph/Utils/kyxGraphUtils.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <numbers>
#include <random>
#include <string>
#include <utility>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Screen.h"

namespace kyx {

namespace {

constexpr int32_t CMaxInt = 2147483647;
constexpr TPoint CNoCrossing{CMaxInt, CMaxInt};

// A direction's escapement angle (degrees, counter-clockwise) and its
// bitmap rotation kind both go through the direction map: 0, 270, 180, 90
// degrees, and the kinds 0, 3, 2, 1 that turn a text back from it.
constexpr std::array<int32_t, 4> CAngles = {0, 90, 180, 270};
// The map is its own inverse. Direction 1 maps to 3: CAngles[3] is 270 degrees counter-clockwise,
// which reads downwards, and rotation kind 3 undoes kind 1.
constexpr std::array<uint8_t, 4> CDirectionMap = {0, 3, 2, 1};

// Rounded (halves to even) or floored, then held to the 32-bit range
// without its lowest value.
int32_t CoordinateClamped(double AValue) {
  if (!(AValue <= CMaxInt)) return CMaxInt;  // NaN too
  if (AValue < -CMaxInt) return -CMaxInt;
  return static_cast<int32_t>(AValue);
}

// round() of a result that must fit 32 bits; ERangeError otherwise.
int32_t RoundInt32(double AValue) {
  // The range test runs on the rounded value and is written so that NaN fails it as well.
  const double r = std::nearbyint(AValue);
  if (!(r >= -2147483648.0 && r <= 2147483647.0)) RaiseRangeError();
  return static_cast<int32_t>(r);
}

uint8_t ColorByteChecked(double AValue) {
  if (!(AValue >= 0 && AValue <= 255)) RaiseRangeError();
  return static_cast<uint8_t>(AValue);
}

// Red sits in the low byte: 255, 128, 0 gives 0x0080FF. Each argument must be at most 255, or its
// upper bits spill into the next channel.
TColor ColorFromBytes(uint32_t ARed, uint32_t AGreen, uint32_t ABlue) {
  return static_cast<TColor>(static_cast<int32_t>(ARed | (AGreen << 8) | (ABlue << 16)));
}

// One array element is one pixel only while the bitmap is 32-bit, so callers set or assert that
// format first.
uint32_t* PixelRow(TBitmap& ABitmap, int32_t ARow) { return reinterpret_cast<uint32_t*>(ABitmap.ScanLine(ARow)); }

// A gradient fill, one line of the pen per column (horizontal) or row:
// each channel is start + ceil((end - start) / n * i) on line i of n. The
// product comes before the quotient, so that a step landing on a whole
// level stays whole (-255 / 105 * 21 would come out just above -51).
void GradientLinesDraw(TCanvas& ACanvas, const TRect& ARect, TColor AStart, TColor AEnd, bool AHorizontal) {
  const uint32_t start = static_cast<uint32_t>(ColorToRGB(AStart));
  const uint32_t end = static_cast<uint32_t>(ColorToRGB(AEnd));
  const int32_t from = AHorizontal ? ARect.Left : ARect.Top;
  const int32_t to = AHorizontal ? ARect.Right : ARect.Bottom;
  const int32_t n = to - from;
  for (int32_t position = from; position < to; ++position) {
    const int32_t i = position - from;
    std::array<uint32_t, 3> channels{};
    for (size_t c = 0; c < 3; ++c) {
      const double s = static_cast<double>((start >> (8 * c)) & 0xFFu);
      const double e = static_cast<double>((end >> (8 * c)) & 0xFFu);
      channels[c] = ColorByteChecked(s + std::ceil((e - s) * i / n));
    }
    ACanvas.Pen()->SetColor(ColorFromBytes(channels[0], channels[1], channels[2]));
    if (AHorizontal) {
      ACanvas.MoveTo(position, ARect.Top);
      ACanvas.LineTo(position, ARect.Bottom);
    } else {
      ACanvas.MoveTo(ARect.Left, position);
      ACanvas.LineTo(ARect.Right, position);
    }
  }
}

// The box of a text of AWidth x AHeight in ADirection, at APlacement of
// APoint and AGap pixels away from it.
TRect TextBoxPlace(const TPoint& APoint, int32_t AWidth, int32_t AHeight, int32_t AGap, TkyxTextDirection ADirection,
                   TkyxTextPlacement APlacement) {
  KYX_ASSERT(ADirection <= 3 && APlacement <= 3);
  // A quarter turn exchanges the sides. A text of 40 x 10 in direction 3, placed 0 at (100, 50)
  // with a gap of 3, takes 10 across and 40 down: x = 100 - 5, y = 50 - 43, hence the box (95, 7,
  // 105, 47).
  const bool upright = ADirection == 0 || ADirection == 2;
  const int32_t horizontal = upright ? AWidth : AHeight;
  const int32_t vertical = upright ? AHeight : AWidth;
  int32_t x = APoint.X;
  int32_t y = APoint.Y;
  switch (APlacement) {
    case 0:
      x -= horizontal / 2;
      y -= vertical + AGap;
      break;
    case 1:
      x -= horizontal + AGap;
      y -= vertical / 2;
      break;
    case 2:
      x += AGap;
      y -= vertical / 2;
      break;
    case 3:
      x -= horizontal / 2;
      y += AGap;
      break;
    default:
      break;
  }
  return {x, y, x + horizontal, y + vertical};
}

// The text's width (with half its height more for an italic font, whose
// last letter leans out of its cell) and height in the canvas's font.
void TextSizeGet(TCanvas& ACanvas, std::string_view AText, int32_t& AWidth, int32_t& AHeight) {
  // The height is measured first because the italic allowance is taken from it: a height of 16
  // adds 8 pixels to the width.
  AHeight = ACanvas.TextHeight(AText);
  AWidth = ACanvas.TextWidth(AText);
  if (ACanvas.Font()->Style().Contains(fsItalic)) AWidth += AHeight / 2;
}

}  // namespace

// --- TPointR8 --------------------------------------------------------------

TPointR8::operator TPoint() const {
  return {CoordinateClamped(std::nearbyint(X)), CoordinateClamped(std::nearbyint(Y))};
}

// Differs from the conversion on fractions: (2.5, -0.5) converts to (2, 0), while Floor gives (2,
// -1).
TPoint TPointR8::Floor() const { return {CoordinateClamped(std::floor(X)), CoordinateClamped(std::floor(Y))}; }

double TPointR8::Norm() const { return std::sqrt(X * X + Y * Y); }

// --- Resolution ------------------------------------------------------------

TPoint TkyxScreen::ToCanvasP(const TPoint& APoint, TCanvas& ATarget) {
  const int32_t ppi = ATarget.Font()->PixelsPerInch();
  const int32_t sx = ScreenPixelsPerInchX();
  const int32_t sy = ScreenPixelsPerInchY();
  if (ppi == sx && ppi == sy) return APoint;
  // The product before the quotient: a coordinate that maps onto a half
  // stays an exact half and goes to the even neighbour (15 px from 144 to
  // 600 dpi are 62.5, which a rounded 600 / 144 would put above).
  const double screen = std::max(sx, sy);
  // Both axes share one divisor, so a shape keeps its proportions even when the screen's two
  // resolutions differ.
  return {RoundInt32(static_cast<double>(APoint.X) * ppi / screen),
          RoundInt32(static_cast<double>(APoint.Y) * ppi / screen)};
}

TRect TkyxScreen::ToCanvasR(const TRect& ARect, TCanvas& ATarget) {
  // The corners are scaled, not the width and height, so two rectangles that share an edge on the
  // screen still share it on the target.
  const TPoint topLeft = ToCanvasP(ARect.TopLeft(), ATarget);
  const TPoint bottomRight = ToCanvasP(ARect.BottomRight(), ATarget);
  return {topLeft.X, topLeft.Y, bottomRight.X, bottomRight.Y};
}

// Divides by this axis's own resolution, unlike ToCanvasP. With a screen of 96 x 144 and a target
// of 288, an x of 10 becomes 30 here and 20 there.
int32_t TkyxScreen::ToCanvasX(int32_t AValue, TCanvas& ATarget) {
  const int32_t ppi = ATarget.Font()->PixelsPerInch();
  const int32_t sx = ScreenPixelsPerInchX();
  return ppi == sx ? AValue : RoundInt32(static_cast<double>(AValue) * ppi / sx);
}

int32_t TkyxScreen::ToCanvasY(int32_t AValue, TCanvas& ATarget) {
  const int32_t ppi = ATarget.Font()->PixelsPerInch();
  const int32_t sy = ScreenPixelsPerInchY();
  return ppi == sy ? AValue : RoundInt32(static_cast<double>(AValue) * ppi / sy);
}

int32_t PixelsScaleByCanvas(int32_t APixels, TCanvas& ACanvas) {
  // Halves go to the even neighbour, so 2 pixels at 120 pixels per inch are 2.5 and give 2. A thin
  // width can round to 0 on a canvas of low resolution.
  return RoundInt32(static_cast<double>(APixels) * ACanvas.Font()->PixelsPerInch() / 96);
}

void FontPixelsPerInchAssign(TFont& AFont, const TFont& ASource) {
  // The point size is read before the resolution changes and written back afterwards; in the other
  // order the old size could not be relied on.
  const int32_t size = AFont.Size();
  AFont.SetPixelsPerInch(ASource.PixelsPerInch());
  AFont.SetSize(size);
}

// --- Geometry --------------------------------------------------------------

TPoint RectCenterGet(const TRect& ARect) {
  // Half the extent is added to the near edge, so the two coordinates are never summed, which
  // could overflow for large values. An extent from 10 to 15 gives 12.
  return {ARect.Left + (ARect.Right - ARect.Left) / 2, ARect.Top + (ARect.Bottom - ARect.Top) / 2};
}

bool RectsIntersect(const TRect& A, const TRect& B) {
  TRect overlap;
  return IntersectRect(overlap, A, B);
}

TRect PointRectGet(const TPoint& APoint) { return {APoint.X, APoint.Y, APoint.X, APoint.Y}; }

void PointsOrderByX(TPoint& A, TPoint& B) {
  if (B.X < A.X) std::swap(A, B);
}

void PointsDistanceGet(const TPoint& A, const TPoint& B, double& ADX, double& ADY, double& ALength) {
  // The conversion to double comes before the subtraction, so points at opposite ends of the
  // 32-bit range do not overflow.
  ADX = std::fabs(static_cast<double>(A.X) - B.X);
  ADY = std::fabs(static_cast<double>(A.Y) - B.Y);
  ALength = std::sqrt(ADX * ADX + ADY * ADY);
}

bool SegmentsIntersectionGetR8(const TPointR8& A1, const TPointR8& A2, const TPointR8& B1, const TPointR8& B2,
                               TPointR8& AResult) {
  // The result is written before the points are read, so AResult must not refer to one of the four
  // inputs.
  AResult = {CMaxInt, CMaxInt};
  // The cross product of the two directions. It is zero for parallel segments, including ones that
  // overlap on the same line, and for a segment of no length; these count as not meeting.
  const double den = (B2.Y - B1.Y) * (A2.X - A1.X) - (B2.X - B1.X) * (A2.Y - A1.Y);
  if (den == 0) return false;
  // ua and ub are the positions of the crossing along A and B, 0 at the first end and 1 at the
  // second. For (0, 0)-(10, 0) and (4, -5)-(4, 5), den is 100, ua 0.4 and ub 0.5, so the crossing
  // is (4, 0).
  const double ua = ((B2.X - B1.X) * (A1.Y - B1.Y) - (B2.Y - B1.Y) * (A1.X - B1.X)) / den;
  const double ub = ((A2.X - A1.X) * (A1.Y - B1.Y) - (A2.Y - A1.Y) * (A1.X - B1.X)) / den;
  if (ua < 0 || ua > 1 || ub < 0 || ub > 1) return false;
  AResult = A1 + (A2 - A1) * ua;
  return true;
}

bool SegmentsIntersectionGet(const TPoint& A1, const TPoint& A2, const TPoint& B1, const TPoint& B2, TPoint& AResult) {
  TPointR8 crossing;
  const bool found =
      SegmentsIntersectionGetR8(TPointR8::From(A1), TPointR8::From(A2), TPointR8::From(B1), TPointR8::From(B2), crossing);
  // Rounding happens once, on the finished crossing; the tests for the segment ends have already
  // been made on the unrounded values.
  AResult = found ? static_cast<TPoint>(crossing) : CNoCrossing;
  return found;
}

bool RectSegmentIntersectionGetR8(const TPointR8& ATopLeft, const TPointR8& ABottomRight, const TPointR8& P1,
                                  const TPointR8& P2, TPointR8& AResult) {
  const TPointR8 topRight{ABottomRight.X, ATopLeft.Y};
  const TPointR8 bottomLeft{ATopLeft.X, ABottomRight.Y};
  const std::array<std::pair<TPointR8, TPointR8>, 4> edges = {{
      {ATopLeft, bottomLeft},       // left
      {ATopLeft, topRight},         // top
      {topRight, ABottomRight},     // right
      {bottomLeft, ABottomRight},   // bottom
  }};
  // The first edge that is hit wins, not the one nearest to P1: through (0, 0)-(10, 10), the
  // segment from (20, 5) to (-5, 5) answers (0, 5) on the left edge. After a miss, AResult holds
  // the no-crossing value from the last attempt.
  for (const auto& [from, to] : edges)
    if (SegmentsIntersectionGetR8(from, to, P1, P2, AResult)) return true;
  return false;
}

TPoint RectSegmentIntersectionGet(const TRect& ARect, const TPoint& P1, const TPoint& P2) {
  // The corners run clockwise from the top left and the edges below index them. They lie on Right
  // and Bottom themselves, one pixel past the area the rectangle covers. A segment wholly inside
  // touches no edge and gives no crossing.
  const std::array<TPoint, 4> corners = {ARect.TopLeft(), TPoint{ARect.Right, ARect.Top}, ARect.BottomRight(),
                                         TPoint{ARect.Left, ARect.Bottom}};
  const std::array<std::pair<size_t, size_t>, 4> edges = {{{0, 3}, {0, 1}, {1, 2}, {3, 2}}};  // left, top, right, bottom
  TPoint crossing;
  for (const auto& [from, to] : edges)
    if (SegmentsIntersectionGet(corners[from], corners[to], P1, P2, crossing)) return crossing;
  return CNoCrossing;
}

bool RectsPointFind(const TkyxRects& ARects, const TPoint& APoint, TRect& ARect) {
  const auto found = std::find_if(ARects.begin(), ARects.end(), [&](const TRect& r) { return r.Contains(APoint); });
  // ARect keeps its former value when no rectangle holds the point.
  if (found == ARects.end()) return false;
  ARect = *found;
  return true;
}

bool RectsPointFind(const TkyxRects& ARects, const TPoint& APoint) {
  TRect found;
  return RectsPointFind(ARects, APoint, found);
}

TArrayOfPoints SegmentPolygonGet(TPoint A, TPoint B, int32_t AWidth, int32_t AExtra) {
  const int32_t half = CheckedAdd(AWidth / 2, AExtra);
  // A and B are copies, so the caller's points keep their order; the returned corners start at the
  // left end.
  PointsOrderByX(A, B);
  // The offset turns with the segment: across a rising segment (left end
  // lower on the screen) it leans the other way.
  const int32_t s = A.X < B.X && A.Y > B.Y ? -1 : 1;
  double dx = 0, dy = 0, length = 0;
  PointsDistanceGet(A, B, dx, dy, length);
  int32_t ox = 0, oy = 0;
  if (dx == 0) {
    ox = half;
  } else if (dy == 0) {
    oy = half;
  } else if (length < 0.01) {
    if (dy > dx)
      ox = half;
    else
      oy = half;
  } else {
    // The offset is the segment's direction turned by 90 degrees and scaled to half. For (0,
    // 0)-(30, 40) with half 10, the length is 50, ox is 8 and oy is 6, which puts the first corner
    // at (-8, 6).
    ox = RoundInt32(half * dy / length);
    oy = RoundInt32(half * dx / length);
  }
  // Fails when half is 0. Already at half 1 the larger share is at least 0.7 and rounds to 1, so a
  // slanted segment does not lose its band to rounding.
  KYX_ASSERT(ox != 0 || oy != 0);
  // The corners are computed in 64 bits and narrowed at the end, so a band at the edge of the
  // coordinate range cannot wrap around.
  const int64_t sox = static_cast<int64_t>(s) * ox;
  auto corner = [](int64_t x, int64_t y) { return TPoint{CheckedCast<int32_t>(x), CheckedCast<int32_t>(y)}; };
  return {corner(A.X - sox, static_cast<int64_t>(A.Y) + oy), corner(B.X - sox, static_cast<int64_t>(B.Y) + oy),
          corner(B.X + sox, static_cast<int64_t>(B.Y) - oy), corner(A.X + sox, static_cast<int64_t>(A.Y) - oy)};
}

// --- Drawing ---------------------------------------------------------------

void LinePixelsDraw(TCanvas& ACanvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2) {
  // dx is held positive and dy negative, so that one error term serves both axes; 64 bits hold the
  // difference of any two 32-bit coordinates.
  const int64_t dx = std::llabs(static_cast<int64_t>(X2) - X1);
  const int64_t dy = -std::llabs(static_cast<int64_t>(Y2) - Y1);
  const int32_t sx = X1 < X2 ? 1 : -1;
  const int32_t sy = Y1 < Y2 ? 1 : -1;
  int64_t error = dx + dy;
  int32_t x = X1;
  int32_t y = Y1;
  for (;;) {
    ACanvas.SetPixels(x, y, clBlack);
    // The test comes after the pixel is set, so a line whose ends coincide still gets its one
    // pixel.
    if (x == X2 && y == Y2) break;
    // Both tests use the same e2, which allows a diagonal step. From (0, 0) to (3, 1) the error
    // runs 2, 1, 3, 2 and the pixels are (0, 0), (1, 0), (2, 1) and (3, 1).
    const int64_t e2 = 2 * error;
    if (e2 >= dy) {
      error += dy;
      x += sx;
    }
    if (e2 <= dx) {
      error += dx;
      y += sy;
    }
  }
}

void CanvasFontAssign(TCanvas& ACanvas, const TFont& AFont) {
  TFont& target = *ACanvas.Font();
  // Must be read before Assign, which overwrites it. The size is set after the resolution, so that
  // it applies at the canvas's own pixels per inch.
  const int32_t ppi = target.PixelsPerInch();
  target.Assign(const_cast<TFont*>(&AFont));
  if (target.PixelsPerInch() != ppi) {
    target.SetPixelsPerInch(ppi);
    target.SetSize(AFont.Size());
  }
}

void CanvasGradientFillHorizontal(TCanvas& ACanvas, const TRect& ARect, TColor AColorLeft, TColor AColorRight) {
  GradientLinesDraw(ACanvas, ARect, AColorLeft, AColorRight, true);
}

void CanvasGradientFillVertical(TCanvas& ACanvas, const TRect& ARect, TColor AColorTop, TColor AColorBottom) {
  GradientLinesDraw(ACanvas, ARect, AColorTop, AColorBottom, false);
}

void CanvasAlphaBlendDraw(TCanvas& ASource, const TRect& ASourceRect, TCanvas& ATarget, const TRect& ATargetRect) {
  // The platform call takes the target first, the reverse of this function's parameters.
  AlphaBlend(ATarget, ATargetRect, ASource, ASourceRect);
}

TRect TextRectCalc(TCanvas& ACanvas, std::string_view AText, int32_t X, int32_t Y, int32_t AWidth, int32_t& AHeight) {
  TRect result{X, Y, X + AWidth, Y + 1};
  // DT_CALCRECT makes DrawText measure and adjust the rectangle without drawing. A width of 0
  // leaves nothing to wrap at, so the text is then measured as a single line.
  const uint32_t flags = DT_CALCRECT | DT_EDITCONTROL | (AWidth != 0 ? DT_WORDBREAK : DT_SINGLELINE | DT_NOCLIP);
  AHeight = ACanvas.DrawText(AText, result, flags);
  return result;
}

TRect TextOutRotated(TCanvas& ACanvas, const TPoint& APoint, std::string_view AText, int32_t AGap,
                     TkyxTextDirection ADirection, TkyxTextPlacement APlacement, bool AMeasureOnly) {
  int32_t w = 0, h = 0;
  TextSizeGet(ACanvas, AText, w, h);
  const TRect box = TextBoxPlace(APoint, w, h, AGap, ADirection, APlacement);
  if (!AMeasureOnly) {
    // The text's own top-left corner, wherever the turn puts it.
    TPoint origin = box.TopLeft();
    // Turning the text moves its top-left corner around the box: to the top right when it reads
    // downwards, the bottom right when upside down, the bottom left when it reads upwards.
    switch (ADirection) {
      case 1:
        origin = {box.Right, box.Top};
        break;
      case 2:
        origin = box.BottomRight();
        break;
      case 3:
        origin = {box.Left, box.Bottom};
        break;
      default:
        break;
    }
    TextOutAngled(origin, ADirection, AText, ACanvas);
  }
  return box;
}

void TextOutAngled(const TPoint& APoint, TkyxTextDirection ADirection, std::string_view AText, TCanvas& ACanvas) {
  KYX_ASSERT(ADirection <= 3);
  // An empty text returns before the pen is moved or a font is selected.
  if (AText.empty()) return;
  ACanvas.MoveTo(APoint.X, APoint.Y);
  const int32_t angle = CAngles[CDirectionMap[ADirection]];
  TFont font;
  font.Assign(ACanvas.Font());
  // The orientation is in tenths of a degree. It is set on a local copy, so the canvas's own font
  // object keeps its orientation.
  font.SetOrientation(angle * 10);
  ACanvas.SelectFont(font);
  try {
    const TSize extent = ACanvas.TextExtent(AText);
    const double a = angle * std::numbers::pi / 180;
    const double w = extent.cx;
    const double h = extent.cy;
    const double sinA = std::sin(a);
    const double cosA = std::cos(a);
    // A solid brush needs its background painted as a turned rectangle. The pen takes the brush's
    // colour meanwhile, so that the outline does not show.
    if (ACanvas.Brush()->Style() == bsSolid) {
      const TColor penColor = ACanvas.Pen()->Color();
      ACanvas.Pen()->SetColor(ACanvas.Brush()->Color());
      const TPoint p = APoint;
      // Screen y grows downwards, so the text runs along (w cos, -w sin) and its cell height along
      // (h sin, h cos). At 90 degrees with w 40 and h 10, the corners are p and p plus (10, 0),
      // (10, -40) and (0, -40); rounding absorbs the tiny cosine.
      ACanvas.Polygon({p,
                       {p.X + RoundInt32(h * sinA), p.Y + RoundInt32(h * cosA)},
                       {p.X + RoundInt32(w * cosA + h * sinA), p.Y + RoundInt32(-w * sinA + h * cosA)},
                       {p.X + RoundInt32(w * cosA), p.Y + RoundInt32(-w * sinA)}});
      ACanvas.Pen()->SetColor(penColor);
    }
    ACanvas.TextOut(APoint.X, APoint.Y, AText);
    ACanvas.MoveTo(APoint.X + RoundInt32(w * cosA), APoint.Y - RoundInt32(w * sinA));
  } catch (...) {
    // The turned font must not stay selected on the canvas after a failure, so its own font is
    // selected again before the exception goes on.
    ACanvas.SelectFont(*ACanvas.Font());
    throw;
  }
  ACanvas.SelectFont(*ACanvas.Font());
}

TRect TextOutRotatedByBitmap(TCanvas& ACanvas, const TPoint& APoint, std::string_view AText, int32_t AGap,
                             TkyxTextDirection ADirection, TkyxTextPlacement APlacement, bool AMeasureOnly) {
  int32_t w = 0, h = 0;
  TextSizeGet(ACanvas, AText, w, h);
  const TRect box = TextBoxPlace(APoint, w, h, AGap, ADirection, APlacement);
  // Measuring ends before a pixel is read, so it also works on a canvas whose pixels cannot be
  // read back.
  if (AMeasureOnly) return box;
  const uint8_t kind = ADirection;

  // What lies under the box, turned back into the text's own orientation.
  TBitmap under;
  under.SetPixelFormat(pf32bit);
  under.SetSize(box.Width(), box.Height());
  under.Canvas()->CopyRect({0, 0, box.Width(), box.Height()}, ACanvas, box);
  TBitmap text;
  // Turning the background back first lets the text be written horizontally; the second turn by
  // kind then restores the background exactly. For direction 1, a box of 10 x 40 becomes 40 x 10
  // here and 10 x 40 again below.
  Bitmap32Rotate(under, text, CDirectionMap[kind]);
  text.Canvas()->Font()->Assign(ACanvas.Font());
  text.Canvas()->Brush()->Assign(ACanvas.Brush());
  text.Canvas()->TextOut(0, 0, AText);

  TBitmap turned;
  Bitmap32Rotate(text, turned, kind);
  ACanvas.CopyRect(box, *turned.Canvas(), {0, 0, turned.Width(), turned.Height()});
  return box;
}

TColor ColorRandomGet(TColor AAvoid) {
  // One generator for the process, seeded once: seeding on every call gives
  // the same colour to calls that the clock cannot tell apart.
  static std::minstd_rand random(
      static_cast<std::minstd_rand::result_type>(ClockServiceGet()->PerformanceCounter()));
  std::uniform_int_distribution<int32_t> channel(0, 254);
  // clNone stands for no colour to avoid, so it is tested before the value is resolved to red,
  // green and blue.
  const bool avoid = AAvoid != clNone;
  const uint32_t avoided = avoid ? static_cast<uint32_t>(ColorToRGB(AAvoid)) : 0;
  for (;;) {
    int32_t r = channel(random);
    int32_t g = channel(random);
    int32_t b = channel(random);
    const int32_t sum = r + g + b;
    // Three zeros have no brightness to scale up: draw again.
    if (sum == 0) continue;
    if (sum < 128) {
      // Dark draws are brightened in proportion, which keeps their hue: 10, 20, 34 add up to 64
      // and become 20, 40, 68. No channel can pass 128 this way, so the bytes stay in range.
      r = r * 128 / sum;
      g = g * 128 / sum;
      b = b * 128 / sum;
    }
    if (avoid) {
      const int32_t dr = r - static_cast<int32_t>(avoided & 0xFFu);
      const int32_t dg = g - static_cast<int32_t>((avoided >> 8) & 0xFFu);
      const int32_t db = b - static_cast<int32_t>((avoided >> 16) & 0xFFu);
      // Compares squares, 576 being 24 * 24, to save the root. Against 100, 100, 100 a draw of
      // 110, 110, 119 gives 561 and is repeated; 110, 110, 120 gives 600 and is kept.
      if (dr * dr + dg * dg + db * db <= 576) continue;
    }
    return ColorFromBytes(static_cast<uint32_t>(r), static_cast<uint32_t>(g), static_cast<uint32_t>(b));
  }
}

// --- 32-bit bitmaps --------------------------------------------------------

void Bitmap32Clear(TBitmap& ABitmap) {
  // The format is set first, because a row is Width * 4 bytes long only with four-byte pixels.
  ABitmap.SetPixelFormat(pf32bit);
  for (int32_t y = 0; y < ABitmap.Height(); ++y)
    std::memset(ABitmap.ScanLine(y), 0, static_cast<size_t>(ABitmap.Width()) * 4);
}

void BitmapColorKeyAlphaSet(TBitmap& ABitmap, TColor AKeyColor) {
  KYX_ASSERT(ABitmap.PixelFormat() == pf32bit);
  // The colour's red, green and blue in the pixels' byte order (blue low).
  const uint32_t rgb = static_cast<uint32_t>(ColorToRGB(AKeyColor));
  // Red and blue change places: the key colour 0x0000FF, pure red, becomes 0xFF0000 for comparison
  // with the pixels.
  const uint32_t key = ((rgb & 0xFFu) << 16) | (rgb & 0xFF00u) | ((rgb >> 16) & 0xFFu);
  for (int32_t y = 0; y < ABitmap.Height(); ++y) {
    uint32_t* row = PixelRow(ABitmap, y);
    // The old alpha is masked out of the comparison, so whatever it held has no influence on the
    // match.
    for (int32_t x = 0; x < ABitmap.Width(); ++x)
      row[x] = (row[x] & 0x00FFFFFFu) == key ? 0 : row[x] | 0xFF000000u;
  }
}

namespace {

// ATarget takes ASource's size and every byte b of every pixel times the
// factor of ATransparency, rounded up: AExactProduct takes b * f exactly,
// otherwise as a single-precision product.
void BitmapBytesScale(const TBitmap& ASource, TBitmap& ATarget, TPercent ATransparency, bool AExactProduct) {
  KYX_ASSERT(ATransparency <= 100);
  // Both bitmaps must be 32-bit already; only the target's size is adjusted here, not its format.
  KYX_ASSERT(ASource.PixelFormat() == pf32bit && ATarget.PixelFormat() == pf32bit);
  if (&ASource != &ATarget) ATarget.SetSize(ASource.Width(), ASource.Height());
  const float f = TransparencyFactorGet(ATransparency);
  for (int32_t y = 0; y < ASource.Height(); ++y) {
    const uint8_t* from = ASource.ScanLine(y);
    uint8_t* to = ATarget.ScanLine(y);
    const size_t bytes = static_cast<size_t>(ASource.Width()) * 4;
    // The two ways can differ by one level. At 80 percent the single-precision factor lies just
    // above 0.2, so 255 times it is just above 51 and rounds up to 52, while the product rounded
    // to single precision is exactly 51.
    if (AExactProduct) {
      if (to != from) std::memcpy(to, from, bytes);
      for (size_t i = 0; i < bytes; i += 4) PixelBytesScale(to + i, f);
    } else {
      for (size_t i = 0; i < bytes; ++i) to[i] = static_cast<uint8_t>(std::ceil(static_cast<float>(from[i]) * f));
    }
  }
}

}  // namespace

void Bitmap32TransparencyApply(const TBitmap& ASource, TBitmap& ATarget, TPercent ATransparency) {
  BitmapBytesScale(ASource, ATarget, ATransparency, false);
}

float TransparencyFactorGet(double ATransparency) { return static_cast<float>((100.0 - ATransparency) / 100.0); }

void PixelBytesScale(uint8_t* APixel, float AFactor) {
  // A byte times a single fits a double exactly.
  const double f = AFactor;
  // The factor must lie in 0..1 for the result to fit a byte. Rounding up keeps a nonzero byte at
  // 1 or more for any factor above 0.
  for (int i = 0; i < 4; ++i) APixel[i] = static_cast<uint8_t>(std::ceil(APixel[i] * f));
}

void BitmapTransparencyApply(const TBitmap& ASource, TBitmap& ATarget, TPercent ATransparency) {
  BitmapBytesScale(ASource, ATarget, ATransparency, true);
}

void Bitmap32Rotate(const TBitmap& ASource, TBitmap& ATarget, uint8_t AKind) {
  KYX_ASSERT(ASource.PixelFormat() == pf32bit);
  const int32_t w = ASource.Width();
  const int32_t h = ASource.Height();
  // The source's pixels first: the target may be the source.
  std::vector<uint32_t> pixels(static_cast<size_t>(w) * static_cast<size_t>(h));
  for (int32_t y = 0; y < h; ++y)
    std::memcpy(&pixels[static_cast<size_t>(y) * static_cast<size_t>(w)], ASource.ScanLine(y), static_cast<size_t>(w) * 4);
  // Read before the target is changed, for the same reason as the pixels.
  const bool transparent = ASource.Transparent();
  const TColor transparentColor = ASource.TransparentColor();
  const TTransparentMode transparentMode = ASource.TransparentMode();

  ATarget.SetPixelFormat(pf32bit);
  ATarget.SetTransparent(transparent);
  ATarget.SetTransparentColor(transparentColor);
  ATarget.SetTransparentMode(transparentMode);
  // At this point the target already has the 32-bit format and the source's transparency settings;
  // its size and pixels are not touched.
  if (AKind > 3) return;
  if (AKind == 1 || AKind == 3)
    ATarget.SetSize(h, w);
  else
    ATarget.SetSize(w, h);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      // Each source pixel is sent to its new place. In a source 3 wide and 2 high, the top-left
      // pixel goes to (1, 0) for kind 1, (2, 1) for kind 2 and (0, 2) for kind 3.
      int32_t tx = x, ty = y;
      switch (AKind) {
        case 1:
          tx = h - 1 - y;
          ty = x;
          break;
        case 2:
          tx = w - 1 - x;
          ty = h - 1 - y;
          break;
        case 3:
          tx = y;
          ty = w - 1 - x;
          break;
        default:
          break;
      }
      PixelRow(ATarget, ty)[tx] = pixels[static_cast<size_t>(y) * static_cast<size_t>(w) + static_cast<size_t>(x)];
    }
  }
}

void PngImageToBitmap32(TPngImage& AImage, TBitmap& ABitmap) {
  ABitmap.SetPixelFormat(pf32bit);
  ABitmap.SetSize(AImage.Width(), AImage.Height());
  // Must come between sizing and drawing: the image is blended with what the bitmap holds, and
  // anything but zero would mix into the colours.
  Bitmap32Clear(ABitmap);
  ABitmap.Canvas()->Draw(0, 0, &AImage);
  // The blend over transparent black leaves the premultiplied colours; the
  // alpha rows give each pixel its opacity.
  for (int32_t y = 0; y < AImage.Height(); ++y) {
    const uint8_t* alpha = AImage.AlphaScanline(y);
    // A row without alpha data stays as Draw left it.
    if (alpha == nullptr) continue;
    uint32_t* row = PixelRow(ABitmap, y);
    for (int32_t x = 0; x < AImage.Width(); ++x) row[x] |= static_cast<uint32_t>(alpha[x]) << 24;
  }
}

void BitmapCanvasCompatibleCreate(TBitmap& ABitmap, TCanvas& ACanvas) {
  TCanvas& canvas = *ABitmap.Canvas();
  // A device of its own now, so that a missing graphics service fails here.
  canvas.Device();
  // Only the resolution is taken from the font, while pen and brush are copied whole. Size and
  // pixel format of the bitmap remain the caller's to set.
  canvas.Font()->SetPixelsPerInch(ACanvas.Font()->PixelsPerInch());
  canvas.Pen()->Assign(ACanvas.Pen());
  canvas.Brush()->Assign(ACanvas.Brush());
}

// --- Aligned text (the 3-D graph's header) ----------------------------------

void AlignedTextDraw(TRect& ARect, TCanvas& ACanvas, const TPoint& AAnchor, std::string_view AText, int32_t AOffset,
                     TkyxTextDirection ARotation, TkyxTextPlacement AAlign, bool ACalcOnly) {
  // ARect is set in both modes, so a caller can measure first and draw with the same arguments
  // into the same box.
  ARect = TextOutRotatedByBitmap(ACanvas, AAnchor, AText, AOffset, ARotation, AAlign, ACalcOnly);
}

}  // namespace kyx
