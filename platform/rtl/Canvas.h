#pragma once
// The drawing surface of the user interface: fonts, pens, brushes, clip
// regions and a canvas that draws by the classic device-context rules, so
// that geometry computed for those rules comes out pixel for pixel:
//
// - `LineTo` draws from the pen position up to, but not including, the end
//   point, and the pen moves there; `Rectangle`, `FillRect` and `Ellipse`
//   cover Left..Right-1 by Top..Bottom-1; pens of width 1 are aliased.
// - `TextOut` puts the top-left corner of the text's cell at the point (the
//   baseline lies at y + ascent); a text's height is ascent + descent.
//   With `TFont::Orientation` (tenths of a degree, counter-clockwise) the
//   text is turned about that same point.
// - `DrawText` lays text out through one helper (`DrawTextLayoutBuild`),
//   which the canvas feeds with its own text widths.
// - `AlphaBlend` puts a premultiplied 32-bit source over the destination
//   (constant alpha 255, the source's own alpha per pixel), stretching when
//   the rectangles differ in size.
//
// The pixels are drawn by a `TCanvasDevice`. Bitmaps get theirs from the
// graphics service (`GraphicsServiceSlot`), which the Qt application
// installs; the Qt side also makes canvases over a widget's paint event and
// over a printer (platform/qt/QtCanvas.h). Drawing on a canvas that has no
// device, or making a bitmap or screen canvas while no graphics service is
// installed, raises ENotSupportedException.
//
//   TBitmap bmp;
//   bmp.SetSize(40, 20);
//   TCanvas* c = bmp.Canvas();
//   c->Brush()->SetColor(clWhite);
//   c->FillRect({0, 0, 40, 20});
//   c->Font()->SetHeight(-12);
//   TRect r{0, 0, 40, 20};
//   c->DrawText("Hello", r, DT_CENTER | DT_VCENTER | DT_SINGLELINE);
//
// User-interface thread only.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TBitmap;
class TCanvas;
class TCanvasDevice;
class TGraphic;

// --- Fonts, pens and brushes ------------------------------------------------

enum TFontStyle : uint8_t { fsBold, fsItalic, fsUnderline, fsStrikeOut };
KYX_DECLARE_ENUM_TYPEINFO(TFontStyle)
using TFontStyles = TSet<TFontStyle>;
KYX_DECLARE_SET_TYPEINFO(TFontStyles)

enum TFontPitch : uint8_t { fpDefault, fpVariable, fpFixed };
KYX_DECLARE_ENUM_TYPEINFO(TFontPitch)

// The character set a font asks for; only a part of the font's request here
// (every font maps to Unicode faces), kept so that fonts compare and store
// as the forms wrote them.
using TFontCharset = uint8_t;
constexpr TFontCharset ANSI_CHARSET = 0;
constexpr TFontCharset DEFAULT_CHARSET = 1;

enum TPenStyle : uint8_t { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };
KYX_DECLARE_ENUM_TYPEINFO(TPenStyle)

// How a pen's pixels combine with the pixels under them: pmCopy paints the
// pen's colour; pmNot inverts what is there (the colour is not used), so
// that drawing the same line twice restores the picture.
enum TPenMode : uint8_t { pmCopy, pmNot };
KYX_DECLARE_ENUM_TYPEINFO(TPenMode)

enum TBrushStyle : uint8_t { bsSolid, bsClear };
KYX_DECLARE_ENUM_TYPEINFO(TBrushStyle)

// Everything a device needs to know of a font, as one value.
struct TFontData {
  std::string Name;
  // > 0: the cell height (ascent + descent) in pixels; < 0: the em height
  // in pixels; 0: the device's default size.
  int32_t Height = 0;
  TFontStyles Style;
  TFontPitch Pitch = fpDefault;
  TFontCharset Charset = DEFAULT_CHARSET;
  // Tenths of a degree, counter-clockwise.
  int32_t Orientation = 0;
  TColor Color = clWindowText;

  friend bool operator==(const TFontData&, const TFontData&) = default;
};

struct TPenData {
  TColor Color = clBlack;
  int32_t Width = 1;
  TPenStyle Style = psSolid;
  TPenMode Mode = pmCopy;
};

struct TBrushData {
  TColor Color = clWhite;
  TBrushStyle Style = bsSolid;
};

// A font's metrics in device pixels. Height = Ascent + Descent (the cell);
// InternalLeading = Height - em height.
struct TFontMetrics {
  int32_t Height = 0;
  int32_t Ascent = 0;
  int32_t Descent = 0;
  int32_t InternalLeading = 0;
  int32_t ExternalLeading = 0;
  int32_t AveCharWidth = 0;
};

// The base of fonts, pens and brushes: OnChange fires after every change
// that alters the value (not when a setter gets the value already held).
class TGraphicsObject : public TPersistent {
  KYX_DECLARE_CLASS(TGraphicsObject, TPersistent)
public:
  TGraphicsObject() = default;
  ~TGraphicsObject() override;

  TNotifyEvent OnChange;

protected:
  virtual void Changed();
};

// A font request. `PixelsPerInch` is the resolution of the device the font
// is meant for: it converts between `Size` (points) and `Height` (pixels):
// Size = -MulDiv(Height, 72, PixelsPerInch), Height = -MulDiv(Size,
// PixelsPerInch, 72). Setting `PixelsPerInch` keeps `Height`. A new font is
// "Segoe UI" (the Qt side shows it in "DejaVu Sans"), 9 points at the
// screen's resolution (Screen.h), in the window-text colour.
class TFont : public TGraphicsObject {
  KYX_DECLARE_CLASS(TFont, TGraphicsObject)
public:
  TFont();
  ~TFont() override;

  void Assign(TPersistent* ASource) override;

  const std::string& Name() const { return FData.Name; }
  void SetName(const std::string& AValue);
  int32_t Height() const { return FData.Height; }
  void SetHeight(int32_t AValue);
  int32_t Size() const;
  void SetSize(int32_t AValue);
  int32_t PixelsPerInch() const { return FPixelsPerInch; }
  // Values below 1 raise ERangeError.
  void SetPixelsPerInch(int32_t AValue);
  TColor Color() const { return FData.Color; }
  void SetColor(TColor AValue);
  TFontStyles Style() const { return FData.Style; }
  void SetStyle(TFontStyles AValue);
  TFontPitch Pitch() const { return FData.Pitch; }
  void SetPitch(TFontPitch AValue);
  TFontCharset Charset() const { return FData.Charset; }
  void SetCharset(TFontCharset AValue);
  int32_t Orientation() const { return FData.Orientation; }
  void SetOrientation(int32_t AValue);

  const TFontData& Data() const { return FData; }

private:
  TFontData FData;
  int32_t FPixelsPerInch = 96;
};

class TPen : public TGraphicsObject {
  KYX_DECLARE_CLASS(TPen, TGraphicsObject)
public:
  TPen() = default;
  ~TPen() override;

  void Assign(TPersistent* ASource) override;

  TColor Color() const { return FData.Color; }
  void SetColor(TColor AValue);
  // Widths below 1 draw as 1.
  int32_t Width() const { return FData.Width; }
  void SetWidth(int32_t AValue);
  TPenStyle Style() const { return FData.Style; }
  // A pen wider than one pixel keeps its style: the pattern's dots and
  // dashes grow with the width.
  void SetStyle(TPenStyle AValue);
  TPenMode Mode() const { return FData.Mode; }
  void SetMode(TPenMode AValue);

  const TPenData& Data() const { return FData; }

private:
  TPenData FData;
};

class TBrush : public TGraphicsObject {
  KYX_DECLARE_CLASS(TBrush, TGraphicsObject)
public:
  TBrush() = default;
  ~TBrush() override;

  void Assign(TPersistent* ASource) override;

  TColor Color() const { return FData.Color; }
  void SetColor(TColor AValue);
  TBrushStyle Style() const { return FData.Style; }
  void SetStyle(TBrushStyle AValue);

  const TBrushData& Data() const { return FData; }

private:
  TBrushData FData;
};

// Round(ANumber * ANumerator / ADenominator) with halves away from zero,
// computed in 64 bits; -1 when ADenominator is 0.
int32_t MulDiv(int32_t ANumber, int32_t ANumerator, int32_t ADenominator) noexcept;

// --- Regions ---------------------------------------------------------------

enum TPolyFillMode : uint8_t { ALTERNATE = 1, WINDING = 2 };
enum TRegionCombineMode : uint8_t { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };

// A set of pixels built from rectangles and polygons, for clipping. A pixel
// belongs to a shape when its centre lies inside it, so a rectangle region
// holds Left..Right-1 by Top..Bottom-1. A region is a value: combining
// copies what it needs.
//
//   TRegion clip = TRegion::RectRegion({0, 0, 50, 50});
//   clip.Combine(TRegion::RectRegion({60, 0, 100, 50}), RGN_OR);
//   canvas->SelectClipRgn(&clip);
class TRegion {
public:
  // One step of the region's making: the shape (a polygon, or a nested
  // region when Nested is set) is combined with what the steps before it
  // made, starting from nothing.
  struct TStep {
    TRegionCombineMode Mode = RGN_OR;
    std::vector<TPoint> Points;
    TPolyFillMode FillMode = ALTERNATE;
    bool Nested = false;
    std::vector<TStep> Steps;
  };

  // The empty region.
  TRegion() = default;
  static TRegion RectRegion(const TRect& ARect);
  // Fewer than three points make an empty region.
  static TRegion PolygonRegion(const std::vector<TPoint>& APoints, TPolyFillMode AFillMode);

  // This region becomes (this AMode ASource); RGN_COPY takes ASource.
  void Combine(const TRegion& ASource, TRegionCombineMode AMode);

  const std::vector<TStep>& Steps() const { return FSteps; }

private:
  std::vector<TStep> FSteps;
};

// A region's pixels row by row, for clipping in software: the runs of the
// pixels whose centres the region holds by its fill rules, as a device
// clips (the same pixels RegionContainsPixel of the recording canvas finds).
// The cost per row is that of the polygon edges crossing it, so a polygon of
// thousands of points costs little per row.
//
//   TRegionRows rows(clip);
//   for (int32_t y = top; y < bottom; ++y)
//     for (const TRegionRows::TRun& run : rows.RowGet(y)) blend(y, run.Left, run.Right);
class TRegionRows {
public:
  // Pixels Left .. Right - 1 of a row.
  struct TRun {
    int32_t Left = 0;
    int32_t Right = 0;
    friend bool operator==(const TRun&, const TRun&) = default;
  };

  // The rows of all of ARegion.
  explicit TRegionRows(const TRegion& ARegion);
  // Only rows ARowFrom .. ARowTo - 1 (others hold no pixel): the rows its
  // user needs, no edge beyond them is looked at again.
  TRegionRows(const TRegion& ARegion, int32_t ARowFrom, int32_t ARowTo);
  ~TRegionRows();
  TRegionRows(const TRegionRows&) = delete;
  TRegionRows& operator=(const TRegionRows&) = delete;

  // The runs of row AY, ascending and apart; valid until the next call.
  // Rows may be asked for in any order.
  const std::vector<TRun>& RowGet(int32_t AY);
  // The rows any shape of the region reaches: [ATop, ABottom).
  void RowsBoundsGet(int32_t& ATop, int32_t& ABottom) const;

  struct TNode;

private:
  std::unique_ptr<TNode> FRoot;
};

// --- Text layout -----------------------------------------------------------

// DrawText flags.
constexpr uint32_t DT_TOP = 0x0;
constexpr uint32_t DT_LEFT = 0x0;
constexpr uint32_t DT_CENTER = 0x1;
constexpr uint32_t DT_RIGHT = 0x2;
constexpr uint32_t DT_VCENTER = 0x4;  // single line only
constexpr uint32_t DT_BOTTOM = 0x8;   // single line only
constexpr uint32_t DT_WORDBREAK = 0x10;
constexpr uint32_t DT_SINGLELINE = 0x20;
constexpr uint32_t DT_NOCLIP = 0x100;
constexpr uint32_t DT_CALCRECT = 0x400;
constexpr uint32_t DT_NOPREFIX = 0x800;
constexpr uint32_t DT_EDITCONTROL = 0x2000;
constexpr uint32_t DT_PATH_ELLIPSIS = 0x4000;
constexpr uint32_t DT_END_ELLIPSIS = 0x8000;
constexpr uint32_t DT_WORD_ELLIPSIS = 0x40000;

// What the layout needs of a font: the width of a piece of text and the
// font's metrics.
class TTextMeasurer {
public:
  virtual ~TTextMeasurer() = default;
  virtual int32_t TextWidth(std::string_view AText) = 0;
  virtual TFontMetrics Metrics() = 0;
};

// A laid-out text: its lines at their cell's top-left corner.
struct TTextLayoutLine {
  std::string Text;
  int32_t X = 0;
  int32_t Y = 0;
  int32_t Width = 0;
  // The byte offset in Text of the character a prefix "&" marks (drawn
  // underlined); -1 for none.
  int32_t PrefixIndex = -1;
};

struct TTextLayout {
  std::vector<TTextLayoutLine> Lines;
  // With DT_CALCRECT: the rectangle the text needs (the given one's Left
  // and Top; Right at the widest line, Bottom under the last line);
  // otherwise the given rectangle.
  TRect Rect;
  // The height of the text (the lines' cells); with DT_VCENTER or
  // DT_BOTTOM, the offset from the rectangle's top to the text's bottom.
  int32_t Height = 0;
};

// The one layout of DrawText. Text is UTF-8; lines break at "\r\n", "\n"
// and "\r" unless DT_SINGLELINE (a break at the very end starts no line). DT_WORDBREAK breaks lines between words
// (at spaces, which vanish at a break) to fit ARect's width; a word wider
// than the line stands alone on its line, or with DT_EDITCONTROL is broken
// between characters. DT_EDITCONTROL also leaves out a last line that
// would show only partly (not with DT_CALCRECT). Unless DT_NOPREFIX, "&x"
// shows x marked and "&&" one "&". The ellipsis flags shorten a line wider
// than ARect with "...": at its end (DT_END_ELLIPSIS), after its last word
// that fits (DT_WORD_ELLIPSIS), or inside, keeping the part after the last
// "/" or "\" (DT_PATH_ELLIPSIS); they do not apply with DT_CALCRECT.
// DT_CENTER and DT_RIGHT place each line; DT_VCENTER and DT_BOTTOM place a
// single line ((Top + Bottom - height) / 2, or Bottom - height). An empty
// text is one empty line.
TTextLayout DrawTextLayoutBuild(std::string_view AText, const TRect& ARect, uint32_t AFlags,
                                TTextMeasurer& AMeasurer);

// --- Devices -----------------------------------------------------------------

enum TBkMode : uint8_t { TRANSPARENT = 1, OPAQUE = 2 };

// How a device writes a piece of text: the device context's state at that
// moment.
struct TTextOutState {
  TColor TextColor = clBlack;
  TBkMode BkMode = OPAQUE;
  TColor BkColor = clWhite;
  // Clip the text to this rectangle when set.
  bool Clipped = false;
  TRect ClipRect;
  // The byte offset of a character to underline; -1 for none.
  int32_t UnderlineIndex = -1;
};

// What draws the pixels behind a canvas. Coordinates are device pixels;
// rectangles cover Left..Right-1 by Top..Bottom-1. Implementations live on
// the Qt side.
class TCanvasDevice {
public:
  TCanvasDevice() = default;
  TCanvasDevice(const TCanvasDevice&) = delete;
  TCanvasDevice& operator=(const TCanvasDevice&) = delete;
  virtual ~TCanvasDevice();

  // The device's logical pixels per inch (the canvas font's default
  // resolution).
  virtual int32_t PixelsPerInch() const = 0;
  // The area the device draws on, in its own pixels; empty when the device
  // does not know it.
  virtual TRect ExtentGet() const;
  // Limits drawing to the region; nullptr removes the limit.
  virtual void ClipSet(const TRegion* ARegion) = 0;

  virtual void FillRect(const TRect& ARect, const TBrushData& ABrush) = 0;
  // From A up to, not including, B.
  virtual void Line(const TPoint& A, const TPoint& B, const TPenData& APen) = 0;
  // Lines through runs of points, each run ACounts[i] points of APoints in
  // turn: a line from each point of a run to the next, each as Line draws
  // it (a curve of many segments and gaps in one call). The points end the
  // last run. By default one Line per segment.
  virtual void PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts,
                            const TPenData& APen);
  virtual void Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) = 0;
  virtual void Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) = 0;
  virtual void Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) = 0;

  virtual TFontMetrics FontMetricsGet(const TFontData& AFont) = 0;
  virtual int32_t TextWidth(const TFontData& AFont, std::string_view AText) = 0;
  // The cell's top-left corner at APoint, turned by the font's orientation
  // about APoint; an opaque background fills the (turned) cell.
  virtual void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
                       const TTextOutState& AState) = 0;

  // clNone-like -1 outside the device or where pixels cannot be read.
  virtual TColor PixelGet(int32_t AX, int32_t AY) = 0;
  virtual void PixelSet(int32_t AX, int32_t AY, TColor AColor) = 0;

  // Copies ASource's rectangle (stretched to ADest) as it is, alpha too.
  // Pixels of ATransparent colour (red, green and blue) are left out
  // unless it is clNone. Raises EInvalidOperation when ASource's pixels
  // cannot be read (a widget or a printer).
  virtual void CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect,
                        TColor ATransparent) = 0;
  // The premultiplied source over the destination: per channel
  // d' = s + d * (255 - source alpha) / 255, stretched to ADest. Raises
  // EInvalidOperation when ASource's pixels cannot be read.
  virtual void AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) = 0;
};

// The segments of PolyPolyline's runs in order: AVisit(A, B) for each point
// of a run and the next. A run of fewer than two points has none; a count
// below zero counts as none; the runs end with the points.
template <typename TVisit>
void PolylineRunsVisit(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts, TVisit&& AVisit) {
  size_t first = 0;
  for (const int32_t count : ACounts) {
    if (first >= APoints.size()) break;
    const size_t left = APoints.size() - first;
    const size_t end = first + (count <= 0 ? 0 : static_cast<size_t>(count) < left ? static_cast<size_t>(count) : left);
    for (size_t i = first + 1; i < end; ++i) AVisit(APoints[i - 1], APoints[i]);
    first = end;
  }
}

// The graphics service: the devices behind bitmaps and the screen.
class IGraphicsService : public virtual IInterface {
public:
  // A device over the bitmap's rows (pf32bit: premultiplied B, G, R, A;
  // pf24bit: B, G, R), valid until the bitmap's size or pixel format
  // changes.
  virtual std::unique_ptr<TCanvasDevice> BitmapDeviceCreate(TBitmap& ABitmap) = 0;
  // A device that measures text as the screen shows it (at the screen's
  // resolution); drawing on it changes nothing.
  virtual std::unique_ptr<TCanvasDevice> ScreenDeviceCreate() = 0;
};

// No default: empty until the Qt application installs its service.
extern TServiceSlot<IGraphicsService> GraphicsServiceSlot;
// The installed service; ENotSupportedException when there is none.
IRef<IGraphicsService> GraphicsServiceRequired();

// --- Canvas ----------------------------------------------------------------

// Drawing with a font, a pen and a brush on a device, by the rules above.
// The canvas keeps a device context's state as well: the font selected
// into it, the text colour, the background colour and mode. Using the
// canvas's Font (text output, extents, DrawText) selects it with its colour
// as the text colour when it changed since; using the Brush sets the
// background colour to its colour and the mode to TRANSPARENT for bsClear,
// OPAQUE otherwise. `SelectFont`, `SetTextColor`, `SetBkColor` and
// `SetBkMode` change the state alone, until the canvas's own font or brush
// change next.
class TCanvas : public TPersistent {
  KYX_DECLARE_CLASS(TCanvas, TPersistent)
public:
  // A canvas without a device draws nothing: every drawing or measuring
  // call raises ENotSupportedException (unless a derived class supplies a
  // device on demand). The font's resolution becomes the device's.
  explicit TCanvas(std::unique_ptr<TCanvasDevice> ADevice = nullptr);
  ~TCanvas() override;

  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* AValue);
  TPen* Pen() { return FPen.get(); }
  void SetPen(TPen* AValue);
  TBrush* Brush() { return FBrush.get(); }
  void SetBrush(TBrush* AValue);

  TPoint PenPos() const { return FPenPos; }
  void SetPenPos(const TPoint& AValue) { FPenPos = AValue; }
  void MoveTo(int32_t AX, int32_t AY);
  // The line leaves out its end point; the pen moves to it.
  void LineTo(int32_t AX, int32_t AY);
  // A line from each point to the next with the pen, each as LineTo draws
  // it; the pen position is left alone.
  void Polyline(const std::vector<TPoint>& APoints);
  // The same for each run of ACounts[i] points of APoints in turn.
  void PolyPolyline(const std::vector<TPoint>& APoints, const std::vector<int32_t>& ACounts);
  // Outline with the pen, inside with the brush.
  void Rectangle(const TRect& ARect);
  void Rectangle(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2);
  // The brush alone.
  void FillRect(const TRect& ARect);
  void Ellipse(const TRect& ARect);
  void Ellipse(int32_t AX1, int32_t AY1, int32_t AX2, int32_t AY2);
  // Closed, filled by the alternate (even-odd) rule, the device
  // context's default.
  void Polygon(const std::vector<TPoint>& APoints);

  // Writes the text with its cell's top-left corner at (AX, AY) in the text
  // colour and background mode; the pen position is left alone.
  void TextOut(int32_t AX, int32_t AY, std::string_view AText);
  // Width and height (ascent + descent) of the text in the font.
  TSize TextExtent(std::string_view AText);
  int32_t TextWidth(std::string_view AText);
  int32_t TextHeight(std::string_view AText);
  // The metrics of the font selected into the canvas.
  TFontMetrics FontMetricsGet();
  // Draws (or, with DT_CALCRECT, measures) the text by
  // DrawTextLayoutBuild with the selected font; with DT_CALCRECT ARect
  // becomes the text's rectangle. Answers the layout's Height. Without
  // DT_NOCLIP the text is clipped to ARect.
  int32_t DrawText(std::string_view AText, TRect& ARect, uint32_t AFlags);

  // -1 outside the canvas or where its pixels cannot be read.
  TColor Pixels(int32_t AX, int32_t AY);
  void SetPixels(int32_t AX, int32_t AY, TColor AColor);

  // Copies ASource's rectangle onto ADest (stretched when the sizes
  // differ), alpha included.
  void CopyRect(const TRect& ADest, TCanvas& ASource, const TRect& ASourceRect);
  // The graphic at its own size with its top-left corner at (AX, AY); in
  // ARect, stretched. Nothing for nullptr or an empty graphic.
  void Draw(int32_t AX, int32_t AY, TGraphic* AGraphic);
  void StretchDraw(const TRect& ARect, TGraphic* AGraphic);

  // Device-context state; each setter answers the previous value.
  TColor TextColor() const { return FTextColor; }
  TColor SetTextColor(TColor AValue);
  TColor BkColor() const { return FBkColor; }
  TColor SetBkColor(TColor AValue);
  TBkMode BkMode() const { return FBkMode; }
  TBkMode SetBkMode(TBkMode AValue);
  // Selects a copy of AFont into the device context without taking its
  // colour; the canvas's Font is unchanged.
  void SelectFont(const TFont& AFont);
  // Limits drawing to the region (copied); nullptr removes the limit.
  void SelectClipRgn(const TRegion* ARegion);
  // The rectangle drawing may reach: the device's extent, narrowed to the
  // bounding box of the clip region when one is selected (the box alone
  // when the device does not know its extent). Empty without device.
  TRect ClipRect();

  // The device's pixels per inch; ENotSupportedException without device.
  int32_t PixelsPerInch();

  // The device; ENotSupportedException when there is none.
  TCanvasDevice& Device();
  bool HasDevice() const { return FDevice != nullptr; }

protected:
  // Supplies a device when the canvas has none; the base has none to give
  // and raises ENotSupportedException.
  virtual std::unique_ptr<TCanvasDevice> DeviceCreate();
  // Drops the device (a bitmap whose pixels move); the next drawing call
  // asks DeviceCreate again. The clip region is kept and set again.
  void DeviceRelease();

private:
  void FontChanged(TObject* ASender);
  void BrushChanged(TObject* ASender);
  void StateRequire();

  std::unique_ptr<TCanvasDevice> FDevice;
  std::unique_ptr<TFont> FFont;
  std::unique_ptr<TPen> FPen;
  std::unique_ptr<TBrush> FBrush;
  TPoint FPenPos;
  bool FFontValid = false;
  bool FBrushValid = false;
  TFontData FSelectedFont;
  TColor FTextColor = clBlack;
  TColor FBkColor = clWhite;
  TBkMode FBkMode = OPAQUE;
  std::unique_ptr<TRegion> FClip;
};

// A canvas that measures text as the screen shows it (the screen's device
// context), made by the graphics service.
std::unique_ptr<TCanvas> ScreenCanvasCreate();

// Blends ASource's rectangle onto ADest's (stretching when the sizes
// differ): the premultiplied source over the destination with constant
// alpha 255. Empty rectangles draw nothing.
void AlphaBlend(TCanvas& ADest, const TRect& ADestRect, TCanvas& ASource, const TRect& ASourceRect);

}  // namespace kyx
