/*
 * Turns each drawing call into one log entry holding copies of its arguments, and answers
 * measurements by arithmetic on fixed metrics. The drawing methods go through Record, which
 * appends the entry and stamps it with the current clip, and then fill in the fields of their
 * kind. Pixel writes that pass the clip also go to a separate list, from which they are read back.
 * The region helpers replay a region's steps for one pixel centre; PixelSet uses them, and they
 * serve equally to test a logged call afterwards.
 */
#include "platform/rtl/RecordingCanvas.h"

#include <algorithm>

#include "platform/rtl/Unicode.h"

namespace kyx {

// --- Regions ---------------------------------------------------------------

namespace {

// Whether the point lies inside the polygon: the crossing count (even-odd)
// or the winding number (non-zero) of a ray to the right.
bool RecordedPolygonContains(const std::vector<TPoint>& APoints, TPolyFillMode AFillMode, double AX, double AY) {
  // With no points the loop does not run, so "% n" is never evaluated with zero and the answer is
  // false.
  int32_t crossings = 0;
  int32_t winding = 0;
  const size_t n = APoints.size();
  for (size_t i = 0; i < n; ++i) {
    const TPoint& p = APoints[i];
    const TPoint& q = APoints[(i + 1) % n];
    // Each edge includes its end with the smaller Y and excludes the other, so a ray through a
    // corner where the outline carries on up or down counts it once, and horizontal edges never
    // count.
    const bool upward = p.Y <= AY && q.Y > AY;
    const bool downward = p.Y > AY && q.Y <= AY;
    if (!upward && !downward) continue;
    // The divisor is not zero here, because the two ends lie on different sides of AY. For the
    // square (0,0), (10,0), (10,10), (0,10) and the point (5.5, 5.5), the edge at x = 10 counts
    // and the one at x = 0 does not: one crossing, winding 1, inside under both fill modes.
    const double x = p.X + (AY - p.Y) * (q.X - p.X) / static_cast<double>(q.Y - p.Y);
    if (x <= AX) continue;
    ++crossings;
    winding += upward ? 1 : -1;
  }
  return AFillMode == WINDING ? winding != 0 : (crossings % 2) != 0;
}

// Replays the steps in order on a single yes/no, starting from an empty region, so a leading
// RGN_AND or RGN_DIFF leaves it empty. A nested step is first reduced to one answer by recursion.
// Example: RGN_COPY of A, then RGN_DIFF of B, gives true and then false for a point in both.
bool RecordedStepsContain(const std::vector<TRegion::TStep>& ASteps, double AX, double AY) {
  bool inside = false;
  for (const TRegion::TStep& step : ASteps) {
    const bool shape = step.Nested ? RecordedStepsContain(step.Steps, AX, AY)
                                   : RecordedPolygonContains(step.Points, step.FillMode, AX, AY);
    switch (step.Mode) {
      case RGN_AND: inside = inside && shape; break;
      case RGN_OR: inside = inside || shape; break;
      case RGN_XOR: inside = inside != shape; break;
      case RGN_DIFF: inside = inside && !shape; break;
      case RGN_COPY: inside = shape; break;
    }
  }
  return inside;
}

}  // namespace

// Testing the centre makes the right and bottom edges exclusive: for a square from 0 to 10, pixel
// 9 is tested at 9.5 and is in, pixel 10 at 10.5 and is out.
bool RegionContainsPixel(const TRegion& ARegion, int32_t AX, int32_t AY) {
  return RecordedStepsContain(ARegion.Steps(), AX + 0.5, AY + 0.5);
}

bool RecordedCallClipAllows(const TRecordedCall& ACall, int32_t AX, int32_t AY) {
  return !ACall.Clipped || RegionContainsPixel(ACall.Clip, AX, AY);
}

// --- Device ----------------------------------------------------------------

TRecordingCanvasDevice::TRecordingCanvasDevice(const TRecordingMetrics& AMetrics) : FMetrics(AMetrics) {}

TRecordingCanvasDevice::~TRecordingCanvasDevice() = default;

int32_t TRecordingCanvasDevice::PixelsPerInch() const { return FMetrics.PixelsPerInch; }

TRect TRecordingCanvasDevice::ExtentGet() const {
  if (FMetrics.Size.cx <= 0 || FMetrics.Size.cy <= 0) return TRect{};
  return TRect{0, 0, FMetrics.Size.cx, FMetrics.Size.cy};
}

// The reference points into Calls and may dangle after the next Record, so callers fill in the
// entry at once.
TRecordedCall& TRecordingCanvasDevice::Record(TRecordedCallKind AKind) {
  TRecordedCall& call = Calls.emplace_back();
  call.Kind = AKind;
  call.Clipped = FClipped;
  if (FClipped) call.Clip = FClip;
  return call;
}

// The state changes before Record runs, so the rckClip entry carries the new clip. nullptr means
// no clipping, whereas a region without steps lets no pixel through.
void TRecordingCanvasDevice::ClipSet(const TRegion* ARegion) {
  FClipped = ARegion != nullptr;
  FClip = FClipped ? *ARegion : TRegion();
  Record(rckClip);
}

void TRecordingCanvasDevice::FillRect(const TRect& ARect, const TBrushData& ABrush) {
  TRecordedCall& call = Record(rckFillRect);
  call.Rect = ARect;
  call.Brush = ABrush;
}

void TRecordingCanvasDevice::Line(const TPoint& A, const TPoint& B, const TPenData& APen) {
  TRecordedCall& call = Record(rckLine);
  call.A = A;
  call.B = B;
  call.Pen = APen;
}

void TRecordingCanvasDevice::Rectangle(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) {
  TRecordedCall& call = Record(rckRectangle);
  call.Rect = ARect;
  call.Pen = APen;
  call.Brush = ABrush;
}

void TRecordingCanvasDevice::Ellipse(const TRect& ARect, const TPenData& APen, const TBrushData& ABrush) {
  TRecordedCall& call = Record(rckEllipse);
  call.Rect = ARect;
  call.Pen = APen;
  call.Brush = ABrush;
}

void TRecordingCanvasDevice::Polygon(const std::vector<TPoint>& APoints, const TPenData& APen,
                                     const TBrushData& ABrush) {
  TRecordedCall& call = Record(rckPolygon);
  call.Points = APoints;
  call.Pen = APen;
  call.Brush = ABrush;
}

TFontMetrics TRecordingCanvasDevice::FontMetricsGet(const TFontData&) {
  TFontMetrics metrics;
  metrics.Height = FMetrics.CellHeight;
  metrics.Ascent = FMetrics.Ascent;
  metrics.Descent = FMetrics.CellHeight - FMetrics.Ascent;
  metrics.AveCharWidth = FMetrics.CharWidth;
  return metrics;
}

// Multiplies the decoded length, not the byte count: at width 6, "µs" is three bytes but measures
// 12.
int32_t TRecordingCanvasDevice::TextWidth(const TFontData&, std::string_view AText) {
  return FMetrics.CharWidth * static_cast<int32_t>(Utf8Decode(AText, bbReplace).size());
}

void TRecordingCanvasDevice::TextOut(const TPoint& APoint, std::string_view AText, const TFontData& AFont,
                                     const TTextOutState& AState) {
  TRecordedCall& call = Record(rckTextOut);
  call.A = APoint;
  call.Text = std::string(AText);
  call.Font = AFont;
  call.TextState = AState;
}

// Searches from the newest write back, so the last colour set at a pixel wins. Fills, lines and
// copies leave no trace here.
TColor TRecordingCanvasDevice::PixelGet(int32_t AX, int32_t AY) {
  for (auto it = FPixels.rbegin(); it != FPixels.rend(); ++it) {
    if (it->X == AX && it->Y == AY) return it->Color;
  }
  return static_cast<TColor>(-1);
}

// The call is logged even when the clip rejects the pixel; only the readable pixel list honours
// the clip.
void TRecordingCanvasDevice::PixelSet(int32_t AX, int32_t AY, TColor AColor) {
  TRecordedCall& call = Record(rckPixelSet);
  call.A = {AX, AY};
  call.Color = AColor;
  if (RecordedCallClipAllows(call, AX, AY)) FPixels.push_back({AX, AY, AColor});
}

void TRecordingCanvasDevice::CopyRect(const TRect& ADest, TCanvasDevice&, const TRect& ASourceRect,
                                      TColor ATransparent) {
  TRecordedCall& call = Record(rckCopyRect);
  call.Rect = ADest;
  call.SourceRect = ASourceRect;
  call.Color = ATransparent;
}

void TRecordingCanvasDevice::AlphaBlend(const TRect& ADest, TCanvasDevice&, const TRect& ASourceRect) {
  TRecordedCall& call = Record(rckAlphaBlend);
  call.Rect = ADest;
  call.SourceRect = ASourceRect;
}

// --- Canvas ----------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TRecordingCanvas) {}

// The base class is initialised first, so Device() already returns the device made here and the
// cast matches its type. FRecorder does not own it.
TRecordingCanvas::TRecordingCanvas(const TRecordingMetrics& AMetrics)
    : TCanvas(std::make_unique<TRecordingCanvasDevice>(AMetrics)),
      FRecorder(static_cast<TRecordingCanvasDevice*>(&Device())) {}

TRecordingCanvas::~TRecordingCanvas() = default;

// The pointers refer to entries inside Calls: further drawing or CallsClear may invalidate them.
std::vector<const TRecordedCall*> TRecordingCanvas::CallsOf(TRecordedCallKind AKind) const {
  std::vector<const TRecordedCall*> result;
  for (const TRecordedCall& call : FRecorder->Calls) {
    if (call.Kind == AKind) result.push_back(&call);
  }
  return result;
}

std::vector<std::string> TRecordingCanvas::TextsGet() const {
  std::vector<std::string> result;
  for (const TRecordedCall* call : CallsOf(rckTextOut)) result.push_back(call->Text);
  return result;
}

}  // namespace kyx
