#pragma once
// A canvas for tests that draws nothing and keeps a log instead: every call
// that reaches its device (clip changes, fills, lines, rectangles, ellipses,
// polygons, texts, pixels, copies) with the pen, brush, font and clip region
// in force at that moment. Text is measured with fixed metrics that a test
// sets (character width, cell height, ascent), so that text boxes, label
// thinning and comment layout come out as exact numbers. No Qt.
//
//   TRecordingCanvas canvas({.CharWidth = 7, .CellHeight = 12, .Ascent = 9});
//   canvas.Font()->SetStyle(TFontStyles{fsBold});
//   canvas.TextOut(10, 20, "12.5k");           // width 35
//   for (const TRecordedCall* c : canvas.CallsOf(rckTextOut))
//     EXPECT_TRUE(c->Font.Style.Contains(fsBold));
//
// The metrics are the same for every font: the log tells which font a text
// was written in. Widths count characters (code points), not bytes, so
// "µ" is one character wide.
//
// User-interface thread only, as every canvas.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Canvas.h"

namespace kyx {

// The metrics every text on the recording canvas gets.
struct TRecordingMetrics {
  int32_t CharWidth = 6;
  // Ascent + descent.
  int32_t CellHeight = 10;
  int32_t Ascent = 8;
  // The device's resolution (the canvas font's PixelsPerInch).
  int32_t PixelsPerInch = 96;
  // The device's extent from (0, 0) (ClipRect); 0 × 0 leaves it unknown.
  TSize Size{};
};

enum TRecordedCallKind : uint8_t {
  rckClip,
  rckFillRect,
  rckLine,
  rckRectangle,
  rckEllipse,
  rckPolygon,
  rckTextOut,
  rckPixelSet,
  rckCopyRect,
  rckAlphaBlend
};

// One call as the device got it. Fields that a kind does not use keep
// their defaults.
struct TRecordedCall {
  TRecordedCallKind Kind = rckFillRect;
  // FillRect, Rectangle, Ellipse; the destination of CopyRect and
  // AlphaBlend.
  TRect Rect;
  // The source rectangle of CopyRect and AlphaBlend.
  TRect SourceRect;
  // Line: from A up to, not including, B. TextOut and PixelSet: A.
  TPoint A;
  TPoint B;
  // Polygon.
  std::vector<TPoint> Points;
  // TextOut.
  std::string Text;
  TFontData Font;
  TTextOutState TextState;
  TPenData Pen;
  TBrushData Brush;
  // PixelSet: the colour; CopyRect: the transparent colour.
  TColor Color = clNone;
  // The clip in force (for rckClip: the one just set); Clip is only
  // meaningful while Clipped.
  bool Clipped = false;
  TRegion Clip;
};

// The device behind TRecordingCanvas.
class TRecordingCanvasDevice : public TCanvasDevice {
public:
  explicit TRecordingCanvasDevice(const TRecordingMetrics& AMetrics = {});
  ~TRecordingCanvasDevice() override;

  int32_t PixelsPerInch() const override;
  // (0, 0, Size) of the metrics; empty while the size is 0 × 0.
  TRect ExtentGet() const override;
  void ClipSet(const TRegion* ARegion) override;
  void FillRect(const TRect& ARect, const TBrushData& ABrush) override;
  void Line(const TPoint& A, const TPoint& B, const TPenData& APen) override;
  void Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override;
  void Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) override;
  void Polygon(const std::vector<TPoint>& APoints, const TPenData& APen, const TBrushData& ABrush) override;
  TFontMetrics FontMetricsGet(const TFontData& AFont) override;
  int32_t TextWidth(const TFontData& AFont, std::string_view AText) override;
  void TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
               const TTextOutState& AState) override;
  // The last colour set at the pixel; -1 where none was set.
  TColor PixelGet(int32_t AX, int32_t AY) override;
  void PixelSet(int32_t AX, int32_t AY, TColor AColor) override;
  void CopyRect(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect,
                TColor ATransparent) override;
  void AlphaBlend(const TRect& ADest, TCanvasDevice& ASource, const TRect& ASourceRect) override;

  const TRecordingMetrics& Metrics() const { return FMetrics; }
  // Takes effect for the next measurement; the resolution is the one the
  // canvas's font took when the canvas was made.
  void SetMetrics(const TRecordingMetrics& AValue) { FMetrics = AValue; }

  std::vector<TRecordedCall> Calls;

private:
  TRecordedCall& Record(TRecordedCallKind AKind);

  TRecordingMetrics FMetrics;
  bool FClipped = false;
  TRegion FClip;
  struct TPixel {
    int32_t X, Y;
    TColor Color;
  };
  std::vector<TPixel> FPixels;
};

class TRecordingCanvas : public TCanvas {
  KYX_DECLARE_CLASS(TRecordingCanvas, TCanvas)
public:
  explicit TRecordingCanvas(const TRecordingMetrics& AMetrics = {});
  ~TRecordingCanvas() override;

  TRecordingCanvasDevice& Recorder() { return *FRecorder; }
  const std::vector<TRecordedCall>& Calls() const { return FRecorder->Calls; }
  // The calls of one kind, in order.
  std::vector<const TRecordedCall*> CallsOf(TRecordedCallKind AKind) const;
  // The texts written, in order.
  std::vector<std::string> TextsGet() const;
  void CallsClear() { FRecorder->Calls.clear(); }

private:
  TRecordingCanvasDevice* FRecorder;
};

// Whether the pixel (AX, AY) belongs to the region: its centre lies inside
// by the region's fill rules, as a device clips.
bool RegionContainsPixel(const TRegion& ARegion, int32_t AX, int32_t AY);

// Whether a call's drawing reaches the pixel through the clip in force
// then (True when there was no clip).
bool RecordedCallClipAllows(const TRecordedCall& ACall, int32_t AX, int32_t AY);

}  // namespace kyx
