#pragma once
// The drawing primitives that the graph, its layers and comments, the 3-D
// graph, the printing helpers and the forms share: pixel sizes scaled to
// the target canvas's resolution, a double-precision point, geometry of
// points, segments and rectangles, 32-bit bitmaps with an alpha channel
// (clearing, transparency, rotation), gradient fills, alpha blending and
// text in four directions. The colour gradient (TColorGradient) lives in
// lib/Common/kyxGraphUtils_ColorGradient.h, below the colour mappings that
// blend with it; this header includes it.
//
//   int32_t pen = PixelsScaleByCanvas(2, *printer);          // 2 px on screen, 6 on a 288 dpi printer
//   TRect box = TextOutRotated(*canvas, {100, 50}, "dB", 3, 3, 0, false);  // reads upwards, above (100, 50)
//
// Coordinates are integer pixels of the canvas; a rectangle covers
// Left..Right-1 by Top..Bottom-1. Everything draws through the platform's
// canvas (platform/rtl/Canvas.h), so drawing needs its graphics service
// (ENotSupportedException without one). Consistency checks (a transparency
// above 100, a bitmap that is not 32-bit where one is required, a band of
// no width) raise EAssertionFailed; integer results beyond 32 bits and
// colour bytes outside 0..255 raise ERangeError. User-interface thread only.

#include <cstdint>
#include <string_view>
#include <vector>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TFont;
class TPngImage;

using TkyxRects = std::vector<TRect>;
using TkyxArrayOfDouble = std::vector<double>;
using TArrayOfPoints = std::vector<TPoint>;
// 0 to 100.
using TPercent = uint8_t;

// Text direction: 0 horizontal, 1 reading downwards (turned 90 degrees
// clockwise), 2 upside down, 3 reading upwards (90 degrees counter-clockwise).
// Text placement relative to an anchor point: 0 above it, centred; 1 left
// of it, centred vertically; 2 right of it, centred vertically; 3 below it,
// centred. Other values fail the consistency check.
using TkyxTextDirection = uint8_t;
using TkyxTextPlacement = uint8_t;

// A point in double precision.
struct TPointR8 {
  double X = 0;
  double Y = 0;

  constexpr TPointR8() = default;
  constexpr TPointR8(double AX, double AY) : X(AX), Y(AY) {}
  // From an integer point, exactly; implicit, so that integer points go
  // wherever double ones are asked for.
  constexpr TPointR8(const TPoint& APoint) : X(APoint.X), Y(APoint.Y) {}

  static TPointR8 Create(double AX, double AY) { return {AX, AY}; }
  static TPointR8 From(const TPoint& APoint) { return TPointR8(APoint); }
  // Each coordinate rounded (halves to even) and held to
  // -2147483647..2147483647 (NaN counts as the upper bound).
  operator TPoint() const;
  // As the conversion, with floor in place of rounding.
  TPoint Floor() const;
  // sqrt(X^2 + Y^2).
  double Norm() const;

  friend TPointR8 operator+(const TPointR8& A, const TPointR8& B) { return {A.X + B.X, A.Y + B.Y}; }
  friend TPointR8 operator+(const TPointR8& A, const TPoint& B) { return {A.X + B.X, A.Y + B.Y}; }
  friend TPointR8 operator-(const TPointR8& A, const TPointR8& B) { return {A.X - B.X, A.Y - B.Y}; }
  friend TPointR8 operator*(const TPointR8& A, double B) { return {A.X * B, A.Y * B}; }
  friend TPointR8 operator/(const TPointR8& A, double B) { return {A.X / B, A.Y / B}; }
  friend bool operator==(const TPointR8&, const TPointR8&) = default;
};

// Screen pixels to the pixels of a target canvas whose font has another
// resolution (a printer's). The screen's resolution is the screen
// service's (platform/rtl/Screen.h), which the Qt side reads once.
class TkyxScreen {
public:
  TkyxScreen() = delete;
  // Unchanged when the target's resolution equals the screen's both ways;
  // else each coordinate times target / max(screen x, screen y), rounded.
  static TPoint ToCanvasP(const TPoint& APoint, TCanvas& ATarget);
  static TRect ToCanvasR(const TRect& ARect, TCanvas& ATarget);
  // Times target / screen x (or y), rounded; unchanged when they are equal.
  static int32_t ToCanvasX(int32_t AValue, TCanvas& ATarget);
  static int32_t ToCanvasY(int32_t AValue, TCanvas& ATarget);
};

// --- Resolution ------------------------------------------------------------

// round(APixels * PPI / 96), PPI being the canvas font's pixels per inch.
int32_t PixelsScaleByCanvas(int32_t APixels, TCanvas& ACanvas);
// AFont takes ASource's pixels per inch and keeps its point size.
void FontPixelsPerInchAssign(TFont& AFont, const TFont& ASource);

// --- Geometry --------------------------------------------------------------

// (Left + Width div 2, Top + Height div 2), division truncating.
TPoint RectCenterGet(const TRect& ARect);
// Whether the two rectangles share a pixel.
bool RectsIntersect(const TRect& A, const TRect& B);
// The empty rectangle (X, Y, X, Y).
TRect PointRectGet(const TPoint& APoint);
// Exchanges the points when B lies left of A.
void PointsOrderByX(TPoint& A, TPoint& B);
// |A.X - B.X|, |A.Y - B.Y| and the length between the points.
void PointsDistanceGet(const TPoint& A, const TPoint& B, double& ADX, double& ADY, double& ALength);
// Whether segment A1-A2 meets segment B1-B2 (ends included; parallel
// segments never do), and where; AResult is (2147483647, 2147483647) when
// they do not. The integer form rounds the crossing (halves to even).
bool SegmentsIntersectionGet(const TPoint& A1, const TPoint& A2, const TPoint& B1, const TPoint& B2, TPoint& AResult);
bool SegmentsIntersectionGetR8(const TPointR8& A1, const TPointR8& A2, const TPointR8& B1, const TPointR8& B2,
                               TPointR8& AResult);
// Where the segment P1-P2 crosses the rectangle's outline, the left, top,
// right and bottom edges tried in this order; (2147483647, 2147483647) when
// it does not.
TPoint RectSegmentIntersectionGet(const TRect& ARect, const TPoint& P1, const TPoint& P2);
bool RectSegmentIntersectionGetR8(const TPointR8& ATopLeft, const TPointR8& ABottomRight, const TPointR8& P1,
                                  const TPointR8& P2, TPointR8& AResult);
// Whether a rectangle of ARects holds the point (right and bottom edges
// outside); ARect receives the first such rectangle.
bool RectsPointFind(const TkyxRects& ARects, const TPoint& APoint, TRect& ARect);
bool RectsPointFind(const TkyxRects& ARects, const TPoint& APoint);
// The four corners of a band of AWidth div 2 + AExtra pixels on either
// side of the segment A-B.
TArrayOfPoints SegmentPolygonGet(TPoint A, TPoint B, int32_t AWidth, int32_t AExtra);

// --- Drawing ---------------------------------------------------------------

// Sets the pixels of the line (X1, Y1)-(X2, Y2), both ends included, to
// black, stepping as Bresenham's algorithm does.
void LinePixelsDraw(TCanvas& ACanvas, int32_t X1, int32_t Y1, int32_t X2, int32_t Y2);
// Column by column (row by row) from the first colour to the second, with
// the canvas's pen, which keeps the last colour.
// The canvas's font takes AFont's name, style, colour and point size at the
// canvas's own resolution (a plain font copy would take AFont's resolution
// too), so that a printer's canvas writes graph texts as large as the screen
// shows them.
void CanvasFontAssign(TCanvas& ACanvas, const TFont& AFont);

void CanvasGradientFillHorizontal(TCanvas& ACanvas, const TRect& ARect, TColor AColorLeft, TColor AColorRight);
void CanvasGradientFillVertical(TCanvas& ACanvas, const TRect& ARect, TColor AColorTop, TColor AColorBottom);
// Blends ASourceRect of ASource, premultiplied, over ATargetRect of ATarget
// (source over, the source's own alpha, stretched), through ATarget's clip
// region.
void CanvasAlphaBlendDraw(TCanvas& ASource, const TRect& ASourceRect, TCanvas& ATarget, const TRect& ATargetRect);
// The rectangle the text needs when drawn from (X, Y): word-wrapped at
// AWidth, or on one line when AWidth is 0. AHeight receives the text's height.
TRect TextRectCalc(TCanvas& ACanvas, std::string_view AText, int32_t X, int32_t Y, int32_t AWidth, int32_t& AHeight);
// Places the text in ADirection at APlacement of APoint, AGap pixels away,
// draws it there unless AMeasureOnly, and answers its box.
TRect TextOutRotated(TCanvas& ACanvas, const TPoint& APoint, std::string_view AText, int32_t AGap,
                     TkyxTextDirection ADirection, TkyxTextPlacement APlacement, bool AMeasureOnly);
// Writes the text with its cell's top-left corner at APoint in a font
// turned by the direction, on the brush's colour when the brush is solid;
// the pen moves to the end of the text's base line.
void TextOutAngled(const TPoint& APoint, TkyxTextDirection ADirection, std::string_view AText, TCanvas& ACanvas);
// As TextOutRotated, turning a bitmap of the horizontal text instead of the
// font. The canvas's pixels must be readable (a bitmap's).
TRect TextOutRotatedByBitmap(TCanvas& ACanvas, const TPoint& APoint, std::string_view AText, int32_t AGap,
                             TkyxTextDirection ADirection, TkyxTextPlacement APlacement, bool AMeasureOnly);
// A random colour (alpha 0) whose red, green and blue sum to at least 128,
// further than 24 in RGB distance from AAvoid unless AAvoid is clNone.
// The generator is seeded from the clock service's counter once per process.
TColor ColorRandomGet(TColor AAvoid);

// --- 32-bit bitmaps --------------------------------------------------------

// 32-bit, every pixel 0 (transparent black).
void Bitmap32Clear(TBitmap& ABitmap);
// The colour key: pixels whose red, green and blue are those of AKeyColor
// become all zero (fully transparent), every other pixel gets alpha 255.
// ABitmap must be 32-bit.
void BitmapColorKeyAlphaSet(TBitmap& ABitmap, TColor AKeyColor);
// ATarget takes ASource's size and every byte of every pixel times
// (100 - ATransparency) / 100, rounded up: on pixels of alpha 255 or 0 the
// premultiplied pixels of that opacity. ASource may be ATarget.
void Bitmap32TransparencyApply(const TBitmap& ASource, TBitmap& ATarget, TPercent ATransparency);
// The opacity factor of a transparency of ATransparency percent (0..100,
// fractions allowed): (100 - ATransparency) / 100 held in single precision.
float TransparencyFactorGet(double ATransparency);
// Each of the four bytes b at APixel becomes the smallest integer not below
// b * AFactor, the product taken exactly (not rounded to single precision
// first): 255 at the factor of 80 % transparency gives 52, not 51.
void PixelBytesScale(uint8_t* APixel, float AFactor);
// As Bitmap32TransparencyApply, each byte through PixelBytesScale: the
// opacity of the filled areas of curves. ASource may be ATarget.
void BitmapTransparencyApply(const TBitmap& ASource, TBitmap& ATarget, TPercent ATransparency);
// ATarget becomes ASource turned: kind 0 a copy, 1 by 90 degrees
// clockwise, 2 by 180, 3 by 90 counter-clockwise (any other kind leaves
// its pixels alone); it takes ASource's transparency settings.
void Bitmap32Rotate(const TBitmap& ASource, TBitmap& ATarget, uint8_t AKind);
// ABitmap becomes a 32-bit copy of the image, premultiplied, with the
// image's alpha where it has alpha rows (opaque elsewhere).
void PngImageToBitmap32(TPngImage& AImage, TBitmap& ABitmap);
// Prepares ABitmap's canvas for drawing that is meant for ACanvas (a
// printer's): a fresh device, ACanvas's font resolution, pen and brush.
void BitmapCanvasCompatibleCreate(TBitmap& ABitmap, TCanvas& ACanvas);

// --- Aligned text (the 3-D graph's header) ----------------------------------

// Places AText relative to AAnchor, AOffset pixels away: AAlign 0 above
// it and 3 below it, centred horizontally; 1 left and 2 right of it,
// centred vertically. The box is the text's width (half its height more
// for an italic font) by its height, exchanged for a quarter turn
// (ARotation as TkyxTextDirection). Unless ACalcOnly the text is drawn
// over what the canvas shows there (through a turned bitmap; the canvas's
// pixels must be readable). ARect receives the box on ACanvas.
void AlignedTextDraw(TRect& ARect, TCanvas& ACanvas, const TPoint& AAnchor, std::string_view AText, int32_t AOffset,
                     TkyxTextDirection ARotation, TkyxTextPlacement AAlign, bool ACalcOnly);

}  // namespace kyx
