/*
 * Turns three axis ranges into painted walls, grid lines and labels, and formats numbers for
 * labels. A painter object lives for one call. Painting a wall also registers its four edges as
 * guide lines, two for each axis lying in it, with projected grid points and a count of the
 * painted walls meeting there. These counts are final only after all six faces have been tried, so
 * the scales come in a second pass, axis by axis. That pass labels the edges belonging to one wall
 * and joins guide lines into grid lines that run on across adjoining walls.
 */
#include "lib/Graph3D/kyxGraph3D_Scales.h"

#include <cmath>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Graph/Utils/kyxGraphUtils.h"
#include "lib/Graph/Utils/kyxScaleValues.h"
#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

using LtScalePoints = std::vector<TPointR8>;

// One edge of the box parallel to an axis.
struct LtAxisGuideLineInfo {
  // LabelPoints and ScalePoints run parallel to the axis's Values: element i is the unrounded
  // pixel of value i, on the edge itself in ScalePoints and moved outwards by LabelsOffset in
  // LabelPoints.
  LtScalePoints LabelPoints;
  LtScalePoints ScalePoints;
  TkyxPoint3D LabelsOffset;
  std::vector<int32_t> LabelsDrawOrder;
  // How many painted walls contain this edge: 0 when it is not drawn, 1 on the outline of the
  // walls, 2 in the corner between two walls.
  int32_t VisiblePlaneCount = 0;
};

// Values gives the positions and RefValues the texts. Both have the same length, so one index,
// such as those in RefValueLabelIndices, serves for either.
struct LtAxisInfo {
  TkyxSurface3D_Axis* Axis = nullptr;
  TkyxSurface3D_ValueTextGet OnTextGet;
  bool ValuesAsked = false;
  std::vector<double> Values;
  std::vector<double> RefValues;
  std::vector<int32_t> RefValueLabelIndices;
  std::array<LtAxisGuideLineInfo, 4> GuideLines;
};

struct LtLabel {
  int32_t ValueIndex = 0;
  TRect Rect;
  std::string Text;
  // The tick runs from RefPoint on the edge to RefEnd; Rect lies beyond RefEnd.
  TPointR8 RefPoint;
  TPointR8 RefEnd;
};
using LtArrayOfLabel = std::vector<LtLabel>;

struct LtLabelsGuideLine {
  // Index into the list of entries built by ScalesPaint, not a guide line number.
  int32_t Id = 0;
  LtArrayOfLabel Labels;
};

// A guide line of the list that the grid lines walk.
struct LtGuideLineEntry {
  int32_t GuideLine = 0;
  // Forward and Backward tell whether a grid line continues from this guide line to the next or
  // the previous one in the cycle.
  bool Forward = false;
  bool Backward = false;
};

// Going round the four faces parallel to an axis.
constexpr int32_t CGuideLineCycle[4] = {0, 1, 3, 2};
// Next and previous guide line in that cycle, by guide line.
constexpr int32_t CGuideLineNext[4] = {1, 3, 0, 2};
// The inverse of CGuideLineNext: the next of 1 is 3, and the previous of 3 is 1. Neighbours differ
// in one bit of their number, which means that they are edges of a common face.
constexpr int32_t CGuideLinePrev[4] = {2, 0, 3, 1};

// A corner of the box is a number from 0 to 7 with one bit per axis: bit 0 for X, 1 for Y, 2 for
// Z, set for the To end. So 5 is X at To, Y at From, Z at To.
TkyxAxisRangeBound BoundOfBit(int32_t ABits, TkyxSurface3D_AxisKind AAxis) {
  return (ABits >> AAxis) & 1 ? kyxarbTo : kyxarbFrom;
}

int32_t BitOf(TkyxSurface3D_AxisKind AAxis) { return 1 << AAxis; }

class TAxisPlanesPainter {
public:
  TAxisPlanesPainter(TkyxCanvas3D* ACanvas3D, const std::array<TkyxSurface3D_Axis*, 3>& AAxes,
                     const TkyxSurface3D_ValueTextGet& ADefaultTextGet, TkyxAxisPlanesLabels* ALabels)
      : FCanvas3D(ACanvas3D), FCanvas(ACanvas3D->Canvas()), FProjection(ACanvas3D->Projection()), FLabels(ALabels) {
    for (int k = kyxsakX; k <= kyxsakZ; ++k) {
      LtAxisInfo& info = FAxes[static_cast<size_t>(k)];
      info.Axis = AAxes[static_cast<size_t>(k)];
      KYX_ASSERT_MSG(info.Axis != nullptr, "Axis planes paint without an axis");
      if (info.Axis->OnValueTextGet().Assigned())
        info.OnTextGet = info.Axis->OnValueTextGet();
      else if (ADefaultTextGet.Assigned())
        info.OnTextGet = ADefaultTextGet;
    }
  }

  // All faces come before any scale: a face is filled white and would cover lines already drawn,
  // and ScalesPaint needs the final wall counts. Pen, brush and font are left as last set, not
  // restored.
  void Paint() {
    for (int n = kyxsakX; n <= kyxsakZ; ++n) {
      FacePaint(static_cast<TkyxSurface3D_AxisKind>(n), kyxarbFrom);
      FacePaint(static_cast<TkyxSurface3D_AxisKind>(n), kyxarbTo);
    }
    FCanvas->Pen()->SetWidth(PixelsScaleByCanvas(1, *FCanvas));
    FCanvas->Pen()->SetColor(clGray);
    FCanvas->Brush()->SetStyle(bsClear);
    for (int k = kyxsakX; k <= kyxsakZ; ++k) ScalesPaint(FAxes[static_cast<size_t>(k)]);
  }

private:
  TkyxPoint3D Corner(int32_t ABits) const {
    TkyxPoint3D p;
    for (int k = kyxsakX; k <= kyxsakZ; ++k) {
      const auto kind = static_cast<TkyxSurface3D_AxisKind>(k);
      p[kind] = Axis(kind)->RangeBoundGet(BoundOfBit(ABits, kind));
    }
    return p;
  }

  TkyxSurface3D_Axis* Axis(TkyxSurface3D_AxisKind AKind) const { return FAxes[AKind].Axis; }

  void FacePaint(TkyxSurface3D_AxisKind N, TkyxAxisRangeBound ABound) {
    const TkyxSurface3D_AxisKind a1 = Surface3D_AxisKindNext(N);
    const TkyxSurface3D_AxisKind a2 = Surface3D_AxisKindNext(a1);
    // Example for N = X: the From face gets corners 0, 4, 2, 6 and the To face 7, 5, 3, 1, so bit
    // 0 is the same throughout a face.
    const int32_t c0 = ABound == kyxarbTo ? 7 : 0;
    // Opposite faces list their corners in opposite turning directions, so
    // that in a parallel projection one face of each pair is kept.
    const int32_t c1 = c0 ^ (ABound == kyxarbFrom ? BitOf(a2) : BitOf(a1));
    const int32_t c2 = c0 ^ (ABound == kyxarbFrom ? BitOf(a1) : BitOf(a2));
    const int32_t c3 = c0 ^ BitOf(a1) ^ BitOf(a2);
    const TkyxPoint3D p0 = Corner(c0);
    const TkyxPoint3D p1 = Corner(c1);
    const TkyxPoint3D p2 = Corner(c2);
    const TkyxPoint3D p3 = Corner(c3);
    // The back-face test of the projection, on (c0, c1, c2).
    if (!FProjection->IsVisible(TkyxPolygon3D_Points{p0, p1, p2, p3})) return;
    // A white face: the brush may still be clear from the face before.
    FCanvas->Brush()->SetColor(clWhite);
    FCanvas->Brush()->SetStyle(bsSolid);
    FCanvas->Pen()->SetColor(clBlack);
    // The outline goes p0, p1, p3, p2 because p1 and p2 are both neighbours of p0; in plain
    // numeric order the polygon would cross itself.
    FCanvas3D->Polygon(std::vector<TkyxPoint3D>{p0, p1, p3, p2});
    FCanvas->Pen()->SetColor(clGray);
    FCanvas->Brush()->SetStyle(bsClear);
    // The font must be settled before ScalesPaint, which measures the label texts with it.
    FCanvas->Font()->SetStyle(TFontStyles{});
    FCanvas->Font()->SetColor(clWindowText);
    GuideLinesCollect(a1, a2, N, ABound);
    GuideLinesCollect(a2, a1, N, ABound);
  }

  void ValuesAsk(LtAxisInfo& AInfo) {
    // An axis is reached from several faces, but its handlers are asked once per paint. The flag
    // is needed because an empty Values is also a legitimate answer.
    if (AInfo.ValuesAsked) return;
    AInfo.ValuesAsked = true;
    TkyxSurface3D_Axis* axis = AInfo.Axis;
    if (!axis->LineGet(axis->RangeFrom(), axis->RangeTo(), AInfo.Values)) AInfo.Values.clear();
    AInfo.RefValues = AInfo.Values;
    if (axis->OnReferenceValueGet().Assigned())
      for (double& v : AInfo.RefValues) v = axis->OnReferenceValueGet()(v);
    // The order is taken from the reference values, since those are the numbers the reader sees,
    // but its indices are used for Values and the projected points too.
    AInfo.RefValueLabelIndices = TkyxScaleValues::SortOrder_125_IndicesGet(AInfo.RefValues);
  }

  // The edges parallel to A of the face at ABound of N; O is the face's
  // other axis.
  void GuideLinesCollect(TkyxSurface3D_AxisKind A, TkyxSurface3D_AxisKind O, TkyxSurface3D_AxisKind N,
                         TkyxAxisRangeBound ABound) {
    LtAxisInfo& info = FAxes[A];
    ValuesAsk(info);
    const TkyxSurface3D_Axis* axisN = Axis(N);
    const TkyxSurface3D_Axis* axisO = Axis(O);
    // Outwards from the box centre along N, 2.5 % of N's range.
    const TkyxPoint3D baseOffset =
        TkyxPoint3D::Create(N, 0.05 * (axisN->RangeBoundGet(ABound) - axisN->RangeMiddle()));
    const TkyxSurface3D_AxisKind next = Surface3D_AxisKindNext(A);
    for (const TkyxAxisRangeBound ob : {kyxarbFrom, kyxarbTo}) {
      const TkyxAxisRangeBound boundOfNext = next == N ? ABound : ob;
      const TkyxAxisRangeBound boundOfAfter = next == N ? ob : ABound;
      // Bit 0 is the end on the axis after A, bit 1 the end on the one after that. The number does
      // not depend on which face is being painted, so both faces sharing an edge arrive at the
      // same guide line. For A = X, the edge with Y at To and Z at From is 1, whether N is Y or Z.
      const int32_t g = (boundOfNext == kyxarbTo ? 1 : 0) | (boundOfAfter == kyxarbTo ? 2 : 0);
      LtAxisGuideLineInfo& line = info.GuideLines[static_cast<size_t>(g)];
      // A guide line shared by two painted faces keeps the first face's
      // points and offset.
      if (line.ScalePoints.empty()) {
        // With both ranges 0 to 100 and both bounds at To, the offset is 2.5 along N and 0.6 * 2.5
        // = 1.5 along O, so labels lean away from the wall's edge in both directions.
        line.LabelsOffset =
            baseOffset.MoveTo(O, 0.6 * 0.05 * (axisO->RangeBoundGet(ob) - axisO->RangeMiddle()));
        TkyxPoint3D edge;
        edge[N] = axisN->RangeBoundGet(ABound);
        edge[O] = axisO->RangeBoundGet(ob);
        line.ScalePoints.resize(info.Values.size());
        line.LabelPoints.resize(info.Values.size());
        for (size_t i = 0; i < info.Values.size(); ++i) {
          const TkyxPoint3D p = edge.MoveTo(A, info.Values[i]);
          line.ScalePoints[i] = FProjection->Point3DToPointF(p);
          line.LabelPoints[i] = FProjection->Point3DToPointF(p + line.LabelsOffset);
        }
      }
      line.LabelsDrawOrder = info.RefValueLabelIndices;
      // Counted even when the points were kept from an earlier face. An edge belongs to two faces
      // of the box, so the count stays at 2 or below.
      line.VisiblePlaneCount = CheckedAdd(line.VisiblePlaneCount, 1);
    }
  }

  std::string TextGet(const LtAxisInfo& AInfo, double AValue) const {
    return AInfo.OnTextGet.Assigned() ? AInfo.OnTextGet(AValue) : AxisValueTextDefault(AValue);
  }

  // The candidate label of value index AIndex; false when there is none
  // (an empty text, or a tick without direction).
  bool LabelMake(const LtAxisInfo& AInfo, const LtAxisGuideLineInfo& ALine, int32_t AIndex, LtLabel& ALabel) {
    const auto i = static_cast<size_t>(AIndex);
    // The text comes from the reference value, while the position below comes from the grid value
    // of the same index.
    ALabel.Text = TextGet(AInfo, AInfo.RefValues.at(i));
    ALabel.ValueIndex = AIndex;
    if (ALabel.Text.empty()) return false;
    const TPointR8 p = ALine.ScalePoints.at(i);
    const TPointR8 q = ALine.LabelPoints.at(i);
    const int32_t h = FCanvas->TextHeight(ALabel.Text);
    int32_t w = FCanvas->TextWidth(ALabel.Text);
    if (FCanvas->Font()->Style().Contains(fsItalic)) w = CheckedAdd(w, h / 2);
    // Only the direction of the projected offset matters. Its length is replaced by 0.4 of the
    // text height, so a text 30 pixels high has a 12 pixel tick at any zoom.
    TPointR8 d = q - p;
    const double length = d.Norm();
    if (length > 0)
      d = d * (0.4 * h / length);
    else
      d = {double((d.X > 0) - (d.X < 0)), double((d.Y > 0) - (d.Y < 0))};
    ALabel.RefPoint = p;
    ALabel.RefEnd = p + d;
    // A tick without direction gives no place for the label.
    const double dLength = d.Norm();
    // Written as a negated comparison so that a NaN length is rejected as well as zero; the
    // division below needs a positive, finite length.
    if (!(dLength > 0) || !std::isfinite(dLength)) return false;
    const TPointR8 u = d / dLength;
    const TPointR8 s(w, h);
    const TPointR8 half = s / 2;
    // The centre lies on the tick's direction, half the diagonal beyond its
    // end.
    TPointR8 topLeft = TPointR8(ALabel.RefEnd.Floor()) + TPointR8((u * half.Norm() - half).Floor());
    TPointR8 bottomRight = topLeft + s;
    const TPointR8 centre = topLeft + half;
    TPointR8 crossing;
    // Example: a 40 by 30 text has the half diagonal 25. With the tick pointing right and ending
    // at (0, 0), the box first starts at x = 5; the segment enters it there, the shift is 3 - 5 =
    // -2, and the box ends up starting at x = 3.
    if (RectSegmentIntersectionGetR8(topLeft, bottomRight, ALabel.RefPoint, centre, crossing)) {
      // 3 pixels between the tick's end and the border.
      const TPointR8 shift = ALabel.RefEnd + u * 3 - crossing;
      topLeft = topLeft + shift;
      bottomRight = bottomRight + shift;
    }
    const TPoint tl = topLeft.Floor();
    const TPoint br = bottomRight.Floor();
    ALabel.Rect = TRect{tl.X, tl.Y, br.X, br.Y};
    return true;
  }

  void ScalesPaint(LtAxisInfo& AInfo) {
    std::vector<LtGuideLineEntry> entries;
    std::vector<LtLabelsGuideLine> labelLines;
    const auto count = [&](int32_t g) { return AInfo.GuideLines[static_cast<size_t>(g)].VisiblePlaneCount; };
    for (const int32_t g : CGuideLineCycle) {
      if (count(g) == 0) continue;
      LtGuideLineEntry entry{g, count(CGuideLineNext[g]) > 0, count(CGuideLinePrev[g]) > 0};
      if (count(g) == 1) {
        // An outer edge of the painted walls carries labels.
        labelLines.push_back({static_cast<int32_t>(entries.size()), {}});
        if (count(CGuideLinePrev[g]) > 1)
          entry.Forward = false;
        else
          entry.Backward = false;
      }
      entries.push_back(entry);
    }
    // A painted wall adds two parallel edges, so fewer than two entries means that no wall along
    // this axis was painted. Past this point front() and back() are distinct entries.
    if (entries.size() < 2) return;

    // Labels are chosen for every edge before any is drawn, because a later zero may still replace
    // a label already kept.
    for (size_t j = 0; j < labelLines.size(); ++j) LabelsChoose(AInfo, entries, labelLines, j);
    for (const LtLabelsGuideLine& line : labelLines)
      for (const LtLabel& label : line.Labels) {
        FCanvas->TextOut(label.Rect.Left, label.Rect.Top, label.Text);
        const TPoint a = label.RefPoint;
        const TPoint b = label.RefEnd;
        FCanvas->MoveTo(a.X, a.Y);
        FCanvas->LineTo(b.X, b.Y);
        // Recorded under the axis's own Kind(), whereas the painter finds axes by array position;
        // the caller's array must therefore be ordered by kind.
        if (FLabels != nullptr)
          (*FLabels)[AInfo.Axis->Kind()].push_back({label.ValueIndex, label.Text, label.Rect});
      }

    for (size_t i = 0; i < AInfo.Values.size(); ++i) {
      const auto point = [&](const LtGuideLineEntry& AEntry) -> TPoint {
        return AInfo.GuideLines[static_cast<size_t>(AEntry.GuideLine)].ScalePoints[i];
      };
      if (entries.front().Forward) {
        const TPoint p = point(entries.front());
        FCanvas->MoveTo(p.X, p.Y);
      }
      for (size_t m = 1; m < entries.size(); ++m) {
        const TPoint p = point(entries[m]);
        if (entries[m].Backward)
          FCanvas->LineTo(p.X, p.Y);
        else if (entries[m].Forward)
          FCanvas->MoveTo(p.X, p.Y);
      }
      if (entries.back().Forward) {
        const TPoint p = point(entries.front());
        FCanvas->LineTo(p.X, p.Y);
      }
    }
  }

  void LabelsChoose(const LtAxisInfo& AInfo, const std::vector<LtGuideLineEntry>& AEntries,
                    std::vector<LtLabelsGuideLine>& ALabelLines, size_t AIndex) {
    const LtAxisGuideLineInfo& line =
        AInfo.GuideLines[static_cast<size_t>(AEntries.at(static_cast<size_t>(ALabelLines[AIndex].Id)).GuideLine)];
    LtArrayOfLabel& kept = ALabelLines[AIndex].Labels;
    // Greedy choice: a label tried earlier keeps its place against later ones, so the order of the
    // indices decides what survives. A candidate blocked by an earlier edge is dropped before the
    // zero rule can apply.
    for (const int32_t i : line.LabelsDrawOrder) {
      LtLabel candidate;
      if (!LabelMake(AInfo, line, i, candidate)) continue;
      // Earlier guide lines: only their first, second and last labels
      // count, so that the test does not grow with their number.
      bool blocked = false;
      for (size_t j = 0; j < AIndex && !blocked; ++j) {
        const LtArrayOfLabel& earlier = ALabelLines[j].Labels;
        const size_t n = earlier.size();
        blocked = (n > 0 && RectsIntersect(candidate.Rect, earlier[0].Rect)) ||
                  (n > 1 && RectsIntersect(candidate.Rect, earlier[1].Rect)) ||
                  (n > 0 && RectsIntersect(candidate.Rect, earlier[n - 1].Rect));
      }
      if (blocked) continue;
      bool meets = false;
      for (const LtLabel& k : kept) meets = meets || RectsIntersect(candidate.Rect, k.Rect);
      if (kept.empty() || !meets) {
        kept.push_back(std::move(candidate));
      } else if (kept.size() >= 2 && AInfo.Values.at(static_cast<size_t>(i)) == 0 &&
                 !RectsIntersect(candidate.Rect, kept.front().Rect)) {
        // The zero is the scale's anchor: it displaces the last label kept.
        kept.back() = std::move(candidate);
      }
    }
  }

  TkyxCanvas3D* FCanvas3D;
  TCanvas* FCanvas;
  TkyxProjection* FProjection;
  TkyxAxisPlanesLabels* FLabels;
  std::array<LtAxisInfo, 3> FAxes;
};

}  // namespace

void Surface3D_AxisPlanesPaint(TkyxCanvas3D* ACanvas3D, const std::array<TkyxSurface3D_Axis*, 3>& AAxes,
                               const TkyxSurface3D_ValueTextGet& AOnAxisValueTextGetDefault,
                               TkyxAxisPlanesLabels* ALabels) {
  TAxisPlanesPainter(ACanvas3D, AAxes, AOnAxisValueTextGetDefault, ALabels).Paint();
}

std::string AxisValueTextDefault(double AValue) {
  // NaN and infinity must leave first: they fail the range tests below and would otherwise reach
  // the conversion of a logarithm to an integer, which is undefined for them.
  if (std::isnan(AValue)) return std::string(std::signbit(AValue) ? "-" : "+") + "NAN";
  if (std::isinf(AValue)) return std::string(std::signbit(AValue) ? "-" : "+") + "INF";
  const double magnitude = std::fabs(AValue);
  if (magnitude >= 1e-27 && magnitude <= 1e12) {
    const int32_t e = DecimalExponentOf(AValue);
    int32_t r = 0;
    int32_t m = 0;
    ExponentToEngineering(e, r, m);
    m = std::min(m, CMetricPrefixIndexHigh);
    std::string text = FormatFloat(MetricPrefixFormatGet(m, r), AValue / MetricPrefixMultiplierGet(m));
    // Rounding may carry into the next decade (999.96 gives "1000"): the
    // text is made again from the exponent it reached.
    const int32_t reached = DecimalExponentOf(StrToFloat(text) * MetricPrefixMultiplierGet(m));
    if (reached != e) {
      ExponentToEngineering(reached, r, m);
      m = std::min(m, CMetricPrefixIndexHigh);
      // Starts again from AValue, not from the rounded text, so rounding happens only once.
      text = FormatFloat(MetricPrefixFormatGet(m, r), AValue / MetricPrefixMultiplierGet(m));
    }
    return text + MetricPrefixSymbolGet(m);
  }
  // Catches zero and everything else below the prefix range, so the logarithm below never sees
  // zero.
  if (magnitude < 1e-15) return "0";
  // The magnitude is used because a negative value has no logarithm; the sign returns through
  // AValue. For -2.5e13 the logarithm is about 13.4, e is 13 and the text "-2.5E+13".
  const auto e = static_cast<int32_t>(std::floor(std::log10(magnitude)));
  return FormatFloat("0.###", AValue / std::pow(10.0, e)) + (e > 0 ? "E+" : "E") + std::to_string(e);
}

}  // namespace kyx
