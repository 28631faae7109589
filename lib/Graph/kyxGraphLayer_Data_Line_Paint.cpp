// Painting of the curve layer: the pens of the four paint modes, the area
// pass and its fallback, point markers with their density rule, and editing
// points with their shapes and dashed joins.
#include <algorithm>
#include <cmath>
#include <new>
#include <vector>

#include "lib/Common/kyxGraphUtils_ColorGradient.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// Below this distance in pixels two points count as one.
constexpr double CPointsCoincideDistance = 0.001;

using TInstruction = TkyxGraphLayer_Data_LineProcessor_Instruction;

}  // namespace

// Takes the colour at position 66 of a gradient that runs from AColor at 0 to AInColor at 100, so
// the result lies nearer to the second colour. LinePaint uses it both for the pen of a disabled
// curve and for the fill of the markers.
TColor TkyxGraphLayer_Data_Line::ColorFadedGet(TColor AColor, TColor AInColor) {
  return TColorGradient::Create(AColor, AInColor, 0, 100).GetAt(66);
}

// The result is half the side of a marker, since EditingPointsDraw extends it to both sides of the
// point. A pen of width 1 gives ceil(2.5) = 3, so a box 6 pixels wide; width 2 also gives 3, and
// width 3 gives 4.
int32_t TkyxGraphLayer_Data_Line::MarkerSizeGet(int32_t APenWidth) {
  return static_cast<int32_t>(std::ceil((APenWidth + 2) * 0.5 + 1));
}

bool TkyxGraphLayer_Data_Line::ForceVisibleWhenSelected() const { return true; }

bool TkyxGraphLayer_Data_Line::IsAreaVisible() { return FAreaPosition != kyxlapNone; }

// Both areas get the same curve points and the same region, and either area may be absent.
// LinePaint has already selected the clip and a clear brush when it calls this.
void TkyxGraphLayer_Data_Line::AreasDraw(const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints,
                                         TCanvas& ACanvas, TRegion* AGraphRegion) {
  // No curve, no area.
  if (AAreaPoints.empty()) return;
  // The area below is blended over the area above.
  if (FAreaAbove != nullptr) FAreaAbove->PointsProcessAndDraw(AAreaPoints, ACanvas, AGraphRegion);
  // This call has to stay second, because the order of the two calls decides which area ends up on
  // top.
  if (FAreaBelow != nullptr) FAreaBelow->PointsProcessAndDraw(AAreaPoints, ACanvas, AGraphRegion);
}

// Stands in for a curve that left no drawable path on the canvas but may still bound an area. With
// a canvas of 0,0 to 200,100 and ends at (-50,-20) and (300,-5), X is cut to 0 and 200 and both Y
// become 0, so the area is bounded by the top edge. An empty result means there is nothing to
// fill.
TkyxGraphLayer_Data_LineProcessor_Instructions TkyxGraphLayer_Data_Line::AreaFallbackInstructionsGet(
    const TPoint& AFirst, const TPoint& ALast, const TRect& ACanvasRect) {
  TPoint first = AFirst;
  TPoint last = ALast;
  // Only the left side of the first point and the right side of the last are cut, which relies on
  // the points running from left to right. A curve wholly left of the canvas then has its first X
  // at Left and its last X below it, and the next check rejects it.
  if (first.X < ACanvasRect.Left) first.X = ACanvasRect.Left;
  if (last.X > ACanvasRect.Right) last.X = ACanvasRect.Right;
  if (first.X >= last.X) return {};
  // Only a curve whose two ends lie beyond the same horizontal edge becomes
  // a segment along that edge.
  if (first.Y <= ACanvasRect.Top) {
    // One end above and the other inside or below means that the curve crosses the canvas height,
    // and a flat segment would misplace the area.
    if (last.Y > ACanvasRect.Top) return {};
    first.Y = last.Y = ACanvasRect.Top;
  } else {
    // A point exactly on Bottom counts as beyond the edge, just as one on Top does in the branch
    // above.
    if (first.Y < ACanvasRect.Bottom || last.Y < ACanvasRect.Bottom) return {};
    first.Y = last.Y = ACanvasRect.Bottom;
  }
  // One move and one line are the least that LinePaint accepts as a path.
  TkyxGraphLayer_Data_LineProcessor_Instructions result(2);
  result[0].Action = kyxgldlppaMoveTo;
  result[0].Point = first;
  result[1].Action = kyxgldlppaLineTo;
  result[1].Point = last;
  return result;
}

// --- PaintTo ----------------------------------------------------------------------

void TkyxGraphLayer_Data_Line::PaintTo(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode) {
  if (!IsVisibleToUserGet()) return;
  if (AMode == gldpmArea && !IsAreaVisible()) return;
  // The count is raised for the base class's painting as well as the curve's, and is lowered by
  // hand on both the normal and the throwing way out. The early returns above come before it and
  // so need no matching decrement.
  ++FPaintLockCount;
  try {
    TkyxGraphLayer_Data::PaintTo(ACanvas, AMode);
    try {
      // Only the curve's own painting is guarded by the inner handlers; a failure in the base
      // class's painting goes on to the caller. Handlers are tried in order, so those for lack of
      // memory have to precede the general one, which leaves the curve visible.
      LinePaint(ACanvas, AMode);
    } catch (const EOutOfMemory&) {
      // Out of memory: the curve hides itself until it is shown again.
      if (Visible()) VisibleSet(false);
    } catch (const std::bad_alloc&) {
      if (Visible()) VisibleSet(false);
    } catch (const Exception&) {
      // A failure ends this curve's paint only.
    }
  } catch (...) {
    --FPaintLockCount;
    throw;
  }
  --FPaintLockCount;
}

// Turns the data into pen moves, selects a clip region, then either fills the areas or draws the
// curve and its markers. From the moment the clip is selected, each way out has to deselect it,
// because the region is a local object.
void TkyxGraphLayer_Data_Line::LinePaint(TCanvas& ACanvas, TkyxGraphLayer_DataPaintMode AMode) {
  TkyxGraphLayer_Background* background = BackgroundGet();
  KYX_ASSERT(background != nullptr);
  const TRect canvasRect = CanvasRectGet();
  TkyxGraphLayer_Data_LineProcessor_Instructions instructions;
  std::vector<int32_t> visibleIndices;
  DrawInstructionsGet(instructions, canvasRect, visibleIndices);
  // Fewer than two instructions make no line, so the pen modes stop here. An area can still cover
  // the canvas when the curve runs above or below it, so that mode goes on with the two end
  // points.
  if (instructions.size() < 2) {
    if (AMode != gldpmArea) return;
    TkyxGraphLayer_DataPoints* points = DataPointsGet();
    const int32_t count = points->CountGet();
    if (count <= 1) return;
    // The ends come from the whole data set and not from visibleIndices, because the curve may
    // have no visible point at all.
    const TPoint first = points->PointGet(0)->PointGet();
    const TPoint last = points->PointGet(count - 1)->PointGet();
    instructions = AreaFallbackInstructionsGet(first, last, canvasRect);
    if (instructions.size() < 2) return;
  }

  TRect clipRect = canvasRect;
  // The handler may replace clipRect, which starts as the canvas rectangle and stays so without a
  // handler. The instructions were already built for canvasRect, so a changed clip affects only
  // what is shown, not the path.
  if (FOnClipRect) FOnClipRect(canvasRect, clipRect);
  TRegion region = TRegion::RectRegion(clipRect);
  ACanvas.SelectClipRgn(&region);
  try {
    const TColor faded = ColorFadedGet(FColor, background->InColor());
    TPen* pen = ACanvas.Pen();
    pen->SetStyle(psSolid);
    switch (AMode) {
      case gldpmNormal:
        pen->SetColor(FColor);
        pen->SetWidth(PixelsScaleByCanvas(FCurveThickness__pt, ACanvas));
        break;
      case gldpmSelected:
        pen->SetColor(FColor);
        // The extra point is added before scaling, so a selected curve stands out by the same
        // measure on a high-resolution canvas.
        pen->SetWidth(PixelsScaleByCanvas(FCurveThickness__pt + 1, ACanvas));
        break;
      case gldpmDisabled:
        pen->SetColor(faded);
        pen->SetWidth(PixelsScaleByCanvas(FCurveThickness__pt, ACanvas));
        break;
      case gldpmArea:
        ACanvas.Brush()->SetStyle(bsClear);
        AreasDraw(instructions, ACanvas, &region);
        // The area mode leaves the function from inside the try block, so it has to drop the clip
        // itself.
        ACanvas.SelectClipRgn(nullptr);
        return;
    }
    // The pen moves go to the canvas in one call, each run from a MoveTo
    // as one polyline; the pen ends where the last move put it.
    std::vector<TPoint> points;
    // Holds the number of points in each run, while points holds the runs end to end. Move a, line
    // b, line c, move d, line e gives counts of 3 and 2 over five points.
    std::vector<int32_t> counts;
    // The one extra place is for the pen position that is put in front when the path starts with a
    // line.
    points.reserve(instructions.size() + 1);
    const auto penToLast = [&ACanvas, &points] {
      if (!points.empty()) ACanvas.MoveTo(points.back().X, points.back().Y);
    };
    for (const TInstruction& instruction : instructions) {
      switch (instruction.Action) {
        case kyxgldlppaMoveTo:
          counts.push_back(1);
          points.push_back(instruction.Point);
          break;
        case kyxgldlppaLineTo:
          // Without a MoveTo first, from where the pen was.
          if (counts.empty()) {
            // Only the first instruction can get here, since counts is never empty afterwards. The
            // canvas pen has not moved yet at that time, so PenPos is still the place where the
            // earlier drawing left it.
            counts.push_back(1);
            points.push_back(ACanvas.PenPos());
          }
          ++counts.back();
          points.push_back(instruction.Point);
          break;
        default:
          // The moves before it are drawn.
          penToLast();
          ACanvas.PolyPolyline(points, counts);
          throw EkyxCaseExpressionNotHandled(this, "PaintTo", "Invalid Action",
                                             TypeInfo<TkyxGraphLayer_Data_LineProcessor_PointAction>(),
                                             static_cast<int64_t>(instruction.Action));
      }
    }
    penToLast();
    ACanvas.PolyPolyline(points, counts);
    // A disabled curve gets neither markers nor editing points. The density check is skipped with
    // them, so FDataPointsShowCached keeps the value of the last normal or selected paint.
    if (AMode != gldpmDisabled) MarkersDraw(ACanvas, visibleIndices, faded);
  } catch (...) {
    ACanvas.SelectClipRgn(nullptr);
    throw;
  }
  ACanvas.SelectClipRgn(nullptr);
}

void TkyxGraphLayer_Data_Line::MarkersDraw(TCanvas& ACanvas, const std::vector<int32_t>& AVisibleIndices,
                                           TColor AFadedColor) {
  ACanvas.Brush()->SetStyle(bsSolid);
  ACanvas.Brush()->SetColor(AFadedColor);
  // The pen still has the width LinePaint gave it, already scaled to the canvas, so the markers
  // grow with the curve.
  const int32_t size = MarkerSizeGet(ACanvas.Pen()->Width());
  // The check stands first because it also refreshes FDataPointsShowCached, which has to happen
  // for an empty list too.
  if (DataPointsShowCheck(AVisibleIndices) && !AVisibleIndices.empty())
    EditingPointsDraw(ACanvas, DataPointsGet(), AVisibleIndices, static_cast<int32_t>(AVisibleIndices.size()) - 1,
                      kyxgldpsEllipse, 0, size);
  // An index of -1 with an empty list means all editing points. Data markers are not drawn at the
  // same time, because DataPointsShowGet is false during editing.
  if (Editing()) EditingPointsDraw(ACanvas, EditingPointsGet(), {}, -1, kyxgldpsDefault, 2, size);
}

// --- Marker density ---------------------------------------------------------------

bool TkyxGraphLayer_Data_Line::DataPointsShowGet() const { return !Editing() && FDataPointsShowCached; }

// Decides from the visibility setting and the visible points whether data markers are shown. The
// decision is cached before editing is taken into account, so DataPointsShowGet can give it back
// once editing ends.
bool TkyxGraphLayer_Data_Line::DataPointsShowCheck(const std::vector<int32_t>& AVisibleIndices) {
  bool result = false;
  switch (FPointsVisibility) {
    case kyxdlpvNever:
      result = false;
      break;
    case kyxdlpvAlways:
      result = true;
      break;
    case kyxdlpvSelected:
      result = HighlightedGet();
      break;
    case kyxdlpvAuto: {
      const auto n = static_cast<int32_t>(AVisibleIndices.size());
      TkyxGraphLayer_Background* background = BackgroundGet();
      KYX_ASSERT(background != nullptr);
      // The least spacing per point at which markers still fit.
      const double spacing = 2.0 * background->Selection()->Size();
      TkyxGraphLayer_DataPoints* points = DataPointsGet();
      if (n < 2) {
        // A single visible point has no neighbour to crowd it and is shown; with no point the
        // answer is false.
        result = n > 0;
      } else if (AxisXGet()->AxisLineGet()->AxisTypeGet() == gatLogarithmic) {
        if (n < 4) {
          result = true;
        } else {
          // Points pile up at the right end of a logarithmic axis: look for the
          // nearest one there that lies apart from the last.
          TkyxGraphLayer_DataPoint* point = points->PointGet(AVisibleIndices[n - 1]);
          const double lastX = point->CoordXGet();
          const double lastY = point->CoordYGet();
          double foundX = lastX;
          int32_t j = n - 2;
          for (; j >= 0; --j) {
            point = points->PointGet(AVisibleIndices[j]);
            foundX = point->CoordXGet();
            const double foundY = point->CoordYGet();
            // Both coordinates have to match for a point to count as the same. One straight above
            // the last point therefore ends the search, and its X distance of 0 then hides the
            // markers.
            if (!(std::fabs(foundX - lastX) < CPointsCoincideDistance &&
                  std::fabs(foundY - lastY) < CPointsCoincideDistance))
              break;
          }
          // A negative j means that all visible points coincide, so one marker's place is enough.
          // Otherwise the gap must exceed the spacing: with a selection size of 4 the spacing is
          // 8, so a gap of 10 shows the markers and one of 8 does not.
          result = j < 0 || std::fabs(lastX - foundX) > spacing;
        }
      } else {
        const double firstX = points->PointGet(AVisibleIndices[0])->CoordXGet();
        const double lastX = points->PointGet(AVisibleIndices[n - 1])->CoordXGet();
        // Compares the average room per point. At a spacing of 8, ten points over 88 pixels have
        // 8.8 each and are shown, while eleven have exactly 8 and are not.
        result = std::fabs(lastX - firstX) / n > spacing;
      }
      break;
    }
  }
  FDataPointsShowCached = result;
  return result && DataPointsShowGet();
}

// --- Editing points ---------------------------------------------------------------

void TkyxGraphLayer_Data_Line::EditingPointsDraw(TCanvas& ACanvas, TkyxGraphLayer_DataPoints* APoints,
                                                 const std::vector<int32_t>& AIndices, int32_t ALastIndex,
                                                 TkyxGraphLayer_DataPoint_Shape AShapeDefault, int32_t AConnectMode,
                                                 int32_t ASize) {
  KYX_ASSERT(APoints != nullptr);
  KYX_ASSERT(ALastIndex < static_cast<int32_t>(AIndices.size()));
  // ALastIndex is inclusive, so 4 draws five points through AIndices. With -1 the list is ignored
  // and the whole collection is drawn.
  const int32_t count = ALastIndex == -1 ? APoints->CountGet() : ALastIndex + 1;
  if (count <= 0) return;
  auto indexOf = [&](int32_t k) { return ALastIndex == -1 ? k : AIndices[static_cast<size_t>(k)]; };

  const int32_t size = std::max(ASize, ACanvas.Pen()->Width() / 2);
  TkyxGraphDataSource* source = DataSourceGet();
  const TkyxGraphDataSource_EditingPointsDrawingKind kind =
      source != nullptr ? source->DrawingKindGet() : kyxgdsepdkNormal;
  const TRect graphRect = GraphRect();
  int32_t drawn = 0;
  for (int32_t k = 0; k < count; ++k) {
    bool connected = false;
    if (k >= 1 && AConnectMode == 2 && source != nullptr) {
      // The previous point keeps its identity while the current one is
      // bound.
      TkyxGraphLayer_DataPoint* previous = APoints->PointGet(indexOf(k - 1));
      // The lock is released on both ways out, as the source may throw while it examines the pair.
      previous->PositionLock();
      try {
        connected = source->DataPointsDrawConnected(APoints, previous, APoints->PointGet(indexOf(k)));
      } catch (...) {
        previous->PositionUnlock();
        throw;
      }
      previous->PositionUnlock();
    } else if (k >= 1 && AConnectMode == 1) {
      connected = true;
    }
    TkyxGraphLayer_DataPoint* point = APoints->PointGet(indexOf(k));
    if (!point->Visible()) continue;
    // The caller's default shape decides about points without a kind: data markers pass an ellipse
    // and are drawn, editing points pass no shape and are skipped.
    if (point->KindGet() == kyxgldpkNone && AShapeDefault == kyxgldpsDefault) continue;
    const TPoint p = point->PointGet();

    TkyxGraphLayer_DataPoint_Shape shape;
    switch (kind) {
      case kyxgdsepdkNormal:
        // The right and bottom edges are outside. The continue goes to the next point of the loop,
        // so a point left out here is not counted as drawn.
        if (p.X < graphRect.Left || p.X >= graphRect.Right || p.Y < graphRect.Top || p.Y >= graphRect.Bottom) continue;
        shape = kyxgldpsEllipse;
        break;
      case kyxgdsepdkUsingLines:
        // A join needs a point drawn earlier in this call, because that point left the pen at its
        // centre. If points between them were skipped, the line starts at the last one drawn.
        if (connected && drawn > 0) {
          ACanvas.Pen()->SetStyle(psDash);
          ACanvas.LineTo(p.X, p.Y);
        }
        shape = point->ShapeGet();
        if (shape == kyxgldpsDefault) shape = AShapeDefault;
        // Without a shape from the point or the caller, the second position gets an ellipse and
        // the others a vertical line, so three points appear as line, ellipse, line. Skipped
        // points still count in k.
        if (shape == kyxgldpsDefault) shape = k == 1 ? kyxgldpsEllipse : kyxgldpsVertLine;
        break;
      default:
        throw EkyxCaseExpressionNotHandled(this, "EditingPointsDraw", "Invalid drawing kind",
                                           TypeInfo<TkyxGraphDataSource_EditingPointsDrawingKind>(),
                                           static_cast<int64_t>(kind));
    }

    TRect marker{p.X - size, p.Y - size, p.X + size, p.Y + size};
    switch (shape) {
      case kyxgldpsEllipse:
        ACanvas.Ellipse(marker);
        break;
      case kyxgldpsVertLine: {
        // The line extends past the marker box by half its size, rounded up. At size 3 and a Y of
        // 40 it grows by 2 and runs from 35 to 45.
        const auto grow = static_cast<int32_t>(std::ceil(size * 0.5));
        marker.Top -= grow;
        marker.Bottom += grow;
        ACanvas.MoveTo(p.X, marker.Top);
        ACanvas.LineTo(p.X, marker.Bottom);
        break;
      }
      default:
        throw EkyxCaseExpressionNotHandled(this, "EditingPointsDraw", "Invalid point shape",
                                           TypeInfo<TkyxGraphLayer_DataPoint_Shape>(), static_cast<int64_t>(shape));
    }
    // The next join starts at this point.
    if (kind == kyxgdsepdkUsingLines) ACanvas.MoveTo(p.X, p.Y);
    ++drawn;
  }
}

}  // namespace kyx
