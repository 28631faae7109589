// The drawing of a curve's filled area. The fill is a column one pixel wide
// and as high as the graph control's client rectangle: row y holds the
// colour and the opacity of the fill at client row y (the bound colour
// beyond the bound, the band gradients across the bands, an opacity that is
// constant beyond the bound, fades out across the bands and carries two
// optional bound lines). The column is cached in the area and blended,
// stretched over the client rectangle, through the polygon between the curve
// and the area's edge intersected with the graph region.
//
// The cache key is the band list (rows, colours and transparencies of the
// bound and of every band that covers a row), the column's height, its base
// colour, and the inputs the band list does not hold: BoundsVisible,
// BoundsTransparency, the curve's thickness (the bound lines' distance), the
// curve's AreaTransparency (the fill without bands) and the plot's top and
// bottom rows (the profile's ends).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

namespace {

// A sum of spans above this counts as bands present (the smallest normal
// double).
constexpr double CSpansPresentMin = 2.2250738585072014e-308;

// Bytes of a 32-bit pixel: blue, green, red, alpha.
void PixelColorSet(uint8_t* APixel, TColor AColor) {
  const auto rgb = static_cast<uint32_t>(ColorToRGB(AColor));
  APixel[0] = static_cast<uint8_t>((rgb >> 16) & 0xFFu);
  APixel[1] = static_cast<uint8_t>((rgb >> 8) & 0xFFu);
  APixel[2] = static_cast<uint8_t>(rgb & 0xFFu);
  APixel[3] = 0;
}

}  // namespace

// The drawing's steps, with access to the area's cache.
class TkyxGraphLayer_Data_Line_AreaBounded_Painter {
public:
  using TArea = TkyxGraphLayer_Data_Line_AreaBounded;
  using TRanges = TArea::_tRanges;

  // Everything the column is built from.
  struct TColumnKey {
    TRanges Ranges;
    int32_t Height = 0;
    TColor BaseColor = clBlack;
    bool BoundsVisible = false;
    TPercent BoundsTransparency = 0;
    TkyxLineSize CurveThickness__pt = 0;
    TPercent AreaTransparency = 0;
    // Graph rectangle rows the profile runs between.
    int32_t Top = 0;
    int32_t Bottom = 0;
  };

  // The client row of a Y value: the Y axis line's coordinate, rounded
  // halves to even, NaN to 0, held to +-2147483647.
  static int32_t RowOf(TkyxGraphLayer_AxisLine_Base& ALineY, TkyxMeasuredData AValue) {
    return TkyxGraphLayer_Data_LineProcessor::CoordRound(ALineY.DataToCoord(AValue));
  }

  static TColumnKey ColumnKeyGet(TArea& AArea, TkyxGraphLayer_Data_Line& ALine);
  static bool CacheFits(const TArea& AArea, const TColumnKey& AKey);
  static std::unique_ptr<TBitmap> ColumnBuild(const TColumnKey& AKey);
  static void ColumnColorsPaint(TBitmap& AColumn, const TColumnKey& AKey);
  static void ColumnProfileApply(TBitmap& AColumn, const TColumnKey& AKey);
  static std::vector<TPoint> PolygonBuild(TArea& AArea, TkyxGraphLayer_Data_Line& ALine,
                                          const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints);
};

using TPainter = TkyxGraphLayer_Data_Line_AreaBounded_Painter;

TPainter::TColumnKey TPainter::ColumnKeyGet(TArea& AArea, TkyxGraphLayer_Data_Line& ALine) {
  TkyxGraphLineAreaParameters* parameters = AArea.ParametersGet();
  TkyxGraphLayer_AxisLine_Base& lineY = *ALine.AxisYGet()->AxisLineGet();
  const TkyxLineAreaPosition position = AArea.PositionGet();
  const bool above = position == kyxlapAbove;
  const TRect graphRect = ALine.GraphRect();

  TColumnKey key;
  key.BoundsVisible = parameters->BoundsVisibleGet();
  key.BoundsTransparency = parameters->BoundsTransparencyGet();
  key.CurveThickness__pt = ALine.CurveThickness__ptGet();
  key.AreaTransparency = ALine.AreaTransparencyGet();
  key.Top = graphRect.Top;
  key.Bottom = graphRect.Bottom;

  TRanges& ranges = key.Ranges;
  TArea::_tRange bound;
  bound.Leave = parameters->BoundGet();
  bound.LeaveCoord = RowOf(lineY, bound.Leave);
  bound.LeaveTransparency = parameters->TransparencyGet();
  bound.Gradient = TColorGradient::Start(ALine.ColorContrastGet(parameters->BoundColorGet()), bound.LeaveCoord);
  ranges.push_back(bound);
  const int32_t boundRow = bound.LeaveCoord;

  TkyxGraphLineAreaRanges* list = parameters->RangesGet();
  const int32_t count = list != nullptr ? list->CountGet() : 0;
  for (int32_t i = 0; i < count; ++i) {
    const TkyxGraphLineAreaRange* range = list->ItemTGet(i);
    const TArea::_tRange& previous = ranges.back();
    TArea::_tRange entry;
    entry.Leave = above ? previous.Leave + range->SpanGet() : previous.Leave - range->SpanGet();
    entry.LeaveCoord = RowOf(lineY, entry.Leave);
    // A band thinner than a row is dropped; the next one starts again from
    // the same entry.
    if (entry.LeaveCoord == previous.LeaveCoord) continue;
    entry.LeaveTransparency = range->LeaveTransparencyGet();
    entry.Gradient = previous.Gradient.Next(ALine.ColorContrastGet(range->LeaveColorGet()), entry.LeaveCoord);
    ranges.push_back(entry);
  }

  if (ranges.size() > 1) {
    key.Height = ALine.ClientRect().Bottom;
    key.BaseColor = ranges.front().Gradient.FColorStart;
    // The last band ends at least one row beyond the bound.
    int32_t& last = ranges.back().LeaveCoord;
    last = above ? std::min(last, boundRow - 1) : std::max(last, boundRow + 1);
    return key;
  }
  key.Height = 1;
  key.BaseColor = ALine.LineColorContrastGet();
  TArea::_tRange& only = ranges.front();
  switch (position) {
    case kyxlapBelow:
      only.LeaveCoord = graphRect.Bottom;
      break;
    case kyxlapAbove:
      only.LeaveCoord = graphRect.Top;
      break;
    default:
      throw EkyxCaseExpressionNotHandled(&AArea, "AlphaBitmapGet", "Not supported", TypeInfo<TkyxLineAreaPosition>(),
                                         static_cast<int64_t>(position));
  }
  only.Gradient = TColorGradient::Start(key.BaseColor, only.LeaveCoord);
  return key;
}

bool TPainter::CacheFits(const TArea& AArea, const TColumnKey& AKey) {
  return AArea.FAlphaBitmap != nullptr && AArea.FCache_Height == AKey.Height &&
         AArea.FCache_BaseColor == AKey.BaseColor && AArea.FCache_BoundsVisible == AKey.BoundsVisible &&
         AArea.FCache_BoundsTransparency == AKey.BoundsTransparency &&
         AArea.FCache_CurveThickness__pt == AKey.CurveThickness__pt &&
         AArea.FCache_AreaTransparency == AKey.AreaTransparency && AArea.FCache_GraphTop == AKey.Top &&
         AArea.FCache_GraphBottom == AKey.Bottom && AArea.FCache_Ranges == AKey.Ranges;
}

std::unique_ptr<TBitmap> TPainter::ColumnBuild(const TColumnKey& AKey) {
  auto column = std::make_unique<TBitmap>();
  column->SetPixelFormat(pf32bit);
  column->SetSize(1, AKey.Height);

  ColumnColorsPaint(*column, AKey);
  // Exactly white pixels go (transparent), all others become opaque.
  BitmapColorKeyAlphaSet(*column, clWhite);
  if (AKey.Height == 1 || AKey.Ranges.size() == 1)
    BitmapTransparencyApply(*column, *column, AKey.AreaTransparency);
  else
    ColumnProfileApply(*column, AKey);
  return column;
}

void TPainter::ColumnColorsPaint(TBitmap& AColumn, const TColumnKey& AKey) {
  const int32_t height = AKey.Height;
  if (height < 2) {
    for (int32_t r = 0; r < height; ++r) PixelColorSet(AColumn.ScanLine(r), AKey.BaseColor);
    return;
  }
  // Rows no band reaches stay white, which the colour key clears.
  for (int32_t r = 0; r < height; ++r) PixelColorSet(AColumn.ScanLine(r), clWhite);
  const TRanges& ranges = AKey.Ranges;
  // Bands run down the screen for the area below: start above the column;
  // for the area above start below it.
  int32_t p = ranges[0].LeaveCoord < ranges[1].LeaveCoord ? -1 : height;
  for (const TArea::_tRange& entry : ranges) {
    const int32_t coord = entry.LeaveCoord;
    if (entry.Gradient.IsGradient()) {
      const int32_t from = std::max(std::min(p, coord), 0);
      const int32_t to = std::min(std::max(p, coord), height - 1);
      for (int32_t r = from; r <= to; ++r)
        PixelColorSet(AColumn.ScanLine(r), entry.Gradient.GetAtClamped(r));
    } else {
      // A one-colour band: from p up to, not including, its own row.
      const TColor color = entry.Gradient.FColorStart;
      const int32_t from = std::max(p < coord ? p : coord + 1, 0);
      const int32_t to = std::min(p < coord ? coord - 1 : p, height - 1);
      for (int32_t r = from; r <= to; ++r) PixelColorSet(AColumn.ScanLine(r), color);
    }
    p = coord;
  }
}

void TPainter::ColumnProfileApply(TBitmap& AColumn, const TColumnKey& AKey) {
  const int32_t height = AKey.Height;
  const int32_t top = AKey.Top;
  const int32_t bottom = AKey.Bottom;
  const bool boundsVisible = AKey.BoundsVisible;
  const double boundsTransparency = AKey.BoundsTransparency;
  const int32_t w =
      boundsVisible ? std::max<int32_t>(1, static_cast<int32_t>(Round(AKey.CurveThickness__pt * 0.7))) : 0;
  const int32_t boundRow = AKey.Ranges.front().LeaveCoord;
  const int32_t last = AKey.Ranges.back().LeaveCoord;
  const double transparency = AKey.Ranges.front().LeaveTransparency;
  int32_t s = 0, e = 0;
  double ts = 0, te = 0;
  if (last < boundRow) {
    s = last + w;
    ts = 100;
    e = boundRow;
    te = transparency;
  } else {
    s = boundRow;
    ts = transparency;
    e = last - w;
    te = 100;
  }

  // The factor of every row; rows outside the plot keep 0.
  std::vector<float> factors(static_cast<size_t>(std::max(height, 0)), 0.0f);
  auto put = [&](int32_t ARow, double ATransparency) {
    if (ARow >= 0 && ARow < height) factors[static_cast<size_t>(ARow)] = TransparencyFactorGet(ATransparency);
  };
  int32_t rowS = std::clamp(s, top, bottom);
  int32_t rowE = std::clamp(e, top, bottom);
  for (int32_t r = top; r < rowS; ++r) put(r, ts);
  if (boundsVisible && s == rowS) {
    put(rowS, std::min(boundsTransparency, ts * 0.5));
    ++rowS;
  }
  if (s < e) {
    for (int32_t r = rowS; r <= rowE; ++r) put(r, ts + (te - ts) * (r - s) / (e - s));
    if (boundsVisible && e == rowE && rowS + 1 < rowE) {
      ++rowE;
      put(rowE, std::min(boundsTransparency, te * 0.5));
    }
  } else {
    // The last band ends within the bound lines' distance of the bound:
    // no fade, the far side's transparency right after the start row.
    rowE = rowS - 1;
  }
  for (int32_t r = rowE + 1; r <= bottom; ++r) put(r, te);

  for (int32_t r = 0; r < height; ++r) PixelBytesScale(AColumn.ScanLine(r), factors[static_cast<size_t>(r)]);
}

std::vector<TPoint> TPainter::PolygonBuild(TArea& AArea, TkyxGraphLayer_Data_Line& ALine,
                                           const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints) {
  std::vector<TPoint> points;
  TkyxGraphLayer_DataPoints* dataPoints = ALine.DataPointsGet();
  const int32_t count = dataPoints != nullptr ? dataPoints->CountGet() : 0;
  if (AAreaPoints.empty() || count == 0) return points;

  const TRect g = ALine.GraphRect();
  const bool above = AArea.PositionGet() == kyxlapAbove;
  const int32_t side = above ? g.Top : g.Bottom;
  const int32_t opposite = above ? g.Bottom : g.Top;
  const TPoint first = AAreaPoints.front().Point;
  const TPoint last = AAreaPoints.back().Point;

  int32_t xs = 0, xe = 0;
  if (AArea.ParametersGet()->RangesSpanAbsSumGet() > CSpansPresentMin) {
    // The area reaches the data's ends, beyond what the curve shows.
    const int32_t firstX = TkyxGraphLayer_Data_LineProcessor::CoordRound(dataPoints->PointGet(0)->CoordXGet());
    const int32_t lastX = TkyxGraphLayer_Data_LineProcessor::CoordRound(dataPoints->PointGet(count - 1)->CoordXGet());
    xs = std::max(g.Left, firstX);
    xe = std::min(g.Right, lastX);
  } else {
    xs = std::max(g.Left, first.X);
    xe = std::min(g.Right, last.X);
  }

  if (xs < first.X && std::abs(first.Y - opposite) <= 1) {
    points.push_back({xs, side});
    points.push_back({xs, opposite});
  } else if (first.Y != side) {
    points.push_back({first.X, side});
  }
  for (const TkyxGraphLayer_Data_LineProcessor_Instruction& instruction : AAreaPoints) {
    const TPoint& p = instruction.Point;
    if (!points.empty() && p == points.back()) continue;
    // Back over the point before: the excursion goes.
    if (points.size() >= 2 && p == points[points.size() - 2]) {
      points.pop_back();
      continue;
    }
    points.push_back(p);
  }
  if (last.Y != side) {
    if (last.X < xe && std::abs(last.Y - opposite) <= 1) {
      points.push_back({xe, last.Y});
      points.push_back({xe, side});
    } else {
      points.push_back({last.X, side});
    }
  }
  return points;
}

// --- The area's drawing ------------------------------------------------------------

TBitmap* TkyxGraphLayer_Data_Line_AreaBounded::AlphaBitmapGet() {
  TkyxGraphLayer_Data_Line* line = LineGet();
  if (line == nullptr) return FAlphaBitmap;
  TPainter::TColumnKey key = TPainter::ColumnKeyGet(*this, *line);
  if (TPainter::CacheFits(*this, key)) return FAlphaBitmap;
  // The new column is made before the old one goes, so a new column is a
  // new object; a failed build leaves the cache empty.
  std::unique_ptr<TBitmap> column;
  try {
    column = TPainter::ColumnBuild(key);
  } catch (...) {
    delete FAlphaBitmap;
    FAlphaBitmap = nullptr;
    FCache_Ranges.clear();
    throw;
  }
  delete FAlphaBitmap;
  FCache_Ranges = std::move(key.Ranges);
  FCache_Height = key.Height;
  FCache_BaseColor = key.BaseColor;
  FCache_BoundsVisible = key.BoundsVisible;
  FCache_BoundsTransparency = key.BoundsTransparency;
  FCache_CurveThickness__pt = key.CurveThickness__pt;
  FCache_AreaTransparency = key.AreaTransparency;
  FCache_GraphTop = key.Top;
  FCache_GraphBottom = key.Bottom;
  FAlphaBitmap = column.release();
  return FAlphaBitmap;
}

void TkyxGraphLayer_Data_Line_AreaBounded::PointsProcessAndDraw(
    const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints, TCanvas& ACanvas, TRegion* AGraphRegion) {
  if (!VisibleGet()) return;
  TkyxGraphLayer_Data_Line* line = LineGet();
  if (line == nullptr) return;
  const std::vector<TPoint> points = TPainter::PolygonBuild(*this, *line, AAreaPoints);
  if (points.size() <= 3) return;

  TRegion clip;
  if (AGraphRegion != nullptr) clip.Combine(*AGraphRegion, RGN_COPY);
  clip.Combine(TRegion::PolygonRegion(points, WINDING), AGraphRegion != nullptr ? RGN_AND : RGN_COPY);
  ACanvas.SelectClipRgn(&clip);
  try {
    TBitmap* column = AlphaBitmapGet();
    if (column != nullptr)
      CanvasAlphaBlendDraw(*column->Canvas(), TRect{0, 0, column->Width(), column->Height()}, ACanvas,
                           line->ClientRect());
  } catch (...) {
    ACanvas.SelectClipRgn(AGraphRegion);
    throw;
  }
  ACanvas.SelectClipRgn(AGraphRegion);
}

}  // namespace kyx
