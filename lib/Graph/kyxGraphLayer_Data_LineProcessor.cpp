#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxTypes.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphLayer_DataPoint.h"
#include "lib/Graph/kyxGraphLayer_Data_Line.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

KYX_ENUM_TYPEINFO(TkyxGraphLayer_Data_LineProcessor_PointAction, "kyxgldlppaNone", "kyxgldlppaMoveTo",
                  "kyxgldlppaLineTo")

const char* const CkyxGraphLayer_Data_LineProcessor_Module = "Graph/Sources/kyxGraphLayer_Data_LineProcessor";

namespace {

constexpr int32_t kLineProcessorCoordLimit = 2147483647;

#define KYX_LINEPROCESSOR_ASSERT(cond) \
  do { if (!(cond)) ::kyx::AssertFailed(nullptr, CkyxGraphLayer_Data_LineProcessor_Module, __LINE__); } while (0)

// A crossing coordinate: rounded, or the limit with the value's sign.
int32_t LineProcessorCrossingRound(double AValue) {
  if (std::fabs(AValue) > kLineProcessorCoordLimit) return AValue < 0 ? -kLineProcessorCoordLimit : kLineProcessorCoordLimit;
  return static_cast<int32_t>(detail::RoundHalfEven(AValue));
}

const TPoint* LineProcessorCorners(const TRect& ARect, TPoint (&ACorners)[4]) {
  ACorners[0] = {ARect.Left, ARect.Top};
  ACorners[1] = {ARect.Left, ARect.Bottom};
  ACorners[2] = {ARect.Right, ARect.Top};
  ACorners[3] = {ARect.Right, ARect.Bottom};
  return ACorners;
}

// Edges as corner pairs: left, top, right, bottom.
constexpr int kLineProcessorEdges[4][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}};

// The crossing of P-Q with the edge A-B, and its position along P-Q (0 at
// P, 1 at Q).
bool LineProcessorEdgeCrossing(const TPoint& AA, const TPoint& AB, const TPoint& AP, const TPoint& AQ,
                               TPoint& ACrossing, double& APosition) {
  const double px = AP.X, py = AP.Y;
  const double dx = static_cast<double>(AQ.X) - px, dy = static_cast<double>(AQ.Y) - py;
  const double ex = static_cast<double>(AB.X) - AA.X, ey = static_cast<double>(AB.Y) - AA.Y;
  const double d = dy * ex - dx * ey;
  if (d == 0) return false;
  const double ua = (dx * (AA.Y - py) - dy * (AA.X - px)) / d;
  if (ua < 0 || ua > 1) return false;
  const double ub = (ex * (AA.Y - py) - ey * (AA.X - px)) / d;
  if (ub < 0 || ub > 1) return false;
  ACrossing = {LineProcessorCrossingRound(AA.X + ua * ex), LineProcessorCrossingRound(AA.Y + ua * ey)};
  APosition = ub;
  return true;
}

// The first and the last contact of P-Q with the border, by position along
// P-Q; false when there is none.
bool LineProcessorContactsGet(const TRect& ARect, const TPoint& AP, const TPoint& AQ, TPoint& AFirst, TPoint& ALast) {
  TPoint corners[4];
  LineProcessorCorners(ARect, corners);
  double firstAt = 2, lastAt = -1;
  for (const auto& edge : kLineProcessorEdges) {
    TPoint c;
    double at = 0;
    if (!LineProcessorEdgeCrossing(corners[edge[0]], corners[edge[1]], AP, AQ, c, at)) continue;
    if (at < firstAt) {
      firstAt = at;
      AFirst = c;
    }
    if (at > lastAt) {
      lastAt = at;
      ALast = c;
    }
  }
  return lastAt >= 0;
}

}  // namespace

// --- TkyxGraphLayer_Data_LineProcessor: geometry and emission

bool TkyxGraphLayer_Data_LineProcessor::EdgeCrossingGet(const TRect& ARect, const TPoint& AP, const TPoint& AQ,
                                                        TPoint& ACrossing, bool AForward) {
  TPoint corners[4];
  LineProcessorCorners(ARect, corners);
  for (int k = 0; k < 4; ++k) {
    const auto& edge = kLineProcessorEdges[AForward ? k : 3 - k];
    double at = 0;
    if (LineProcessorEdgeCrossing(corners[edge[0]], corners[edge[1]], AP, AQ, ACrossing, at)) return true;
  }
  ACrossing = {kLineProcessorCoordLimit, kLineProcessorCoordLimit};
  return false;
}

// The clipped ends are the segment's first and last contacts with the
// border, ordered by their position along P-Q. The first crossing in a fixed
// order of edges is not enough: an end inside on the top or left edge is a
// crossing itself, a segment through a corner meets two edges there, and
// rounded crossings close together do not tell the segment's direction.
bool TkyxGraphLayer_Data_LineProcessor::SegmentClip(const TRect& ARect, const TPoint& AP, const TPoint& AQ,
                                                    TPoint& AStart, TPoint& AEnd) {
  const bool pInside = PointInside(ARect, AP);
  const bool qInside = PointInside(ARect, AQ);
  if (pInside && qInside) {
    AStart = AP;
    AEnd = AQ;
    return true;
  }
  TPoint first, last;
  const bool crossed = LineProcessorContactsGet(ARect, AP, AQ, first, last);
  if (pInside) {
    KYX_LINEPROCESSOR_ASSERT(crossed);
    AStart = AP;
    AEnd = last;
  } else if (qInside) {
    KYX_LINEPROCESSOR_ASSERT(crossed);
    AStart = first;
    AEnd = AQ;
  } else {
    if (!crossed) return false;
    AStart = first;
    AEnd = last;
  }
  return true;
}

bool TkyxGraphLayer_Data_LineProcessor::LineToMerge(const TPoint& AA, TPoint& AB, const TPoint& AC) {
  if (AA.X == AB.X && AB.X == AC.X &&
      ((AA.Y <= AB.Y && AB.Y <= AC.Y) || (AA.Y >= AB.Y && AB.Y >= AC.Y))) {
    AB.Y = AC.Y;
    return true;
  }
  if (AA.Y == AB.Y && AB.Y == AC.Y &&
      ((AA.X <= AB.X && AB.X <= AC.X) || (AA.X >= AB.X && AB.X >= AC.X))) {
    AB.X = AC.X;
    return true;
  }
  return false;
}

void TkyxGraphLayer_Data_LineProcessor::InstructionAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions,
                                                       TkyxGraphLayer_Data_LineProcessor_PointAction AAction,
                                                       const TPoint& APoint, int32_t& ACount) {
  // The reserve is only the first capacity: dense data (stepped lines with
  // two flushes per column) needs more, and the list grows.
  const size_t at = static_cast<size_t>(ACount);
  if (at < AInstructions.size()) {
    AInstructions[at] = {AAction, APoint};
  } else {
    AInstructions.resize(at);
    AInstructions.push_back({AAction, APoint});
  }
  ++ACount;
}

void TkyxGraphLayer_Data_LineProcessor::LineToAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions,
                                                  const TPoint& APoint, int32_t& ACount) {
  if (ACount >= 2 && AInstructions[ACount - 1].Action == kyxgldlppaLineTo &&
      LineToMerge(AInstructions[ACount - 2].Point, AInstructions[ACount - 1].Point, APoint))
    return;
  InstructionAdd(AInstructions, kyxgldlppaLineTo, APoint, ACount);
}

void TkyxGraphLayer_Data_LineProcessor::SegmentAdd(TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions,
                                                   const TPoint& AFrom, const TPoint& ATo, int32_t& ACount) {
  TPoint s, e;
  if (!SegmentClip(AFrom, ATo, s, e)) return;
  if (s == e) return;
  if (ACount == 0 || !(AInstructions[ACount - 1].Point == s))
    InstructionAdd(AInstructions, kyxgldlppaMoveTo, s, ACount);
  LineToAdd(AInstructions, e, ACount);
}

const std::vector<int32_t>& TkyxGraphLayer_Data_LineProcessor::DataPointsVisibleIndicesGet() {
  return FDataPointsVisibleIndices;
}

const TkyxGraphLayer_Data_LineProcessor_Instructions& TkyxGraphLayer_Data_LineProcessor::InstructionsGet() {
  return FInstructions;
}

TkyxGraphLayer_Data_LineProcessor::~TkyxGraphLayer_Data_LineProcessor() = default;

// --- TkyxGraphLayer_Data_LineProcessor: owner, coordinates and ranges

TkyxGraphLayer_Data_LineProcessor::TkyxGraphLayer_Data_LineProcessor(TkyxGraphLayer_Data_Line* AOwner,
                                                                     const TRect& AGraphRect) {
  KYX_LINEPROCESSOR_ASSERT(AOwner != nullptr);
  FOwner = AOwner;
  FAxisLineX = AOwner->AxisXGet()->AxisLineGet();
  FAxisLineY = AOwner->AxisYGet()->AxisLineGet();
  FGraphRect = AGraphRect;
  FGraphRectPoints[0] = {AGraphRect.Left, AGraphRect.Top};
  FGraphRectPoints[1] = {AGraphRect.Left, AGraphRect.Bottom};
  FGraphRectPoints[2] = {AGraphRect.Right, AGraphRect.Top};
  FGraphRectPoints[3] = {AGraphRect.Right, AGraphRect.Bottom};
  FShiftX = AOwner->ShiftX();
}

// --- Mappings taken once per pass

void TkyxGraphLayer_Data_LineProcessor::MappingsTake() {
  FMappingX = FAxisLineX->MappingGet();
  FMappingY = FAxisLineY->MappingGet();
  FLineDataPlain = FOwner->Smoothing() == gldsNone;
  FLineDataShiftY = FOwner->ShiftY();
}

namespace {

// One coordinate through a mapping's parts (a normal or a logarithmic line
// with a valid transform), as the mapping's DataToCoord computes it.
template <bool ALog>
double LineProcessorMappedCoord(double AData, double AFloor, double ABoundFrom, double ACoordBoundFrom,
                                double ARatio) {
  using TMapping = TkyxGraphAxisLineMapping;
  double x = AData;
  if constexpr (ALog) {
    if (!(AData > TMapping::CLogMin)) return AFloor;
    x = std::log(AData);
  }
  return TMapping::LinearToCoord(x, ABoundFrom, ACoordBoundFrom, ARatio);
}

}  // namespace

void TkyxGraphLayer_Data_LineProcessor::MappedPixelsGet(const TkyxGraphLayer_DataPoints_Values& AValues,
                                                        int32_t AFrom, int32_t ACount, TPoint* APixels) const {
  using TMapping = TkyxGraphAxisLineMapping;
  const auto plain = [](TMapping::TKind AKind) {
    return AKind == TMapping::amkNormal || AKind == TMapping::amkLogarithmic;
  };
  if (!FLineDataPlain || !plain(FMappingX.Kind) || !plain(FMappingY.Kind)) {
    for (int32_t k = 0; k < ACount; ++k) APixels[k] = MappedPixelGet(AValues.X(AFrom + k), AValues.Y(AFrom + k));
    return;
  }
  // Plain copies of the mappings, which the loops keep in registers.
  const double floorX = FMappingX.Floor, boundX = FMappingX.BoundFrom, coordX = FMappingX.CoordBoundFrom,
               ratioX = FMappingX.Ratio, shiftX = FShiftX;
  const double floorY = FMappingY.Floor, boundY = FMappingY.BoundFrom, coordY = FMappingY.CoordBoundFrom,
               ratioY = FMappingY.Ratio, shiftY = FLineDataShiftY;
  const auto run = [&]<bool ALogX, bool ALogY>() {
    for (int32_t k = 0; k < ACount; ++k) {
      const double x = AValues.X(AFrom + k), y = AValues.Y(AFrom + k);
      APixels[k] = {CoordRound(LineProcessorMappedCoord<ALogX>(x, floorX, boundX, coordX, ratioX) + shiftX),
                    CoordRound(LineProcessorMappedCoord<ALogY>(y + shiftY, floorY, boundY, coordY, ratioY))};
    }
  };
  const bool logX = FMappingX.Kind == TMapping::amkLogarithmic, logY = FMappingY.Kind == TMapping::amkLogarithmic;
  if (logX && logY) run.template operator()<true, true>();
  else if (logX) run.template operator()<true, false>();
  else if (logY) run.template operator()<false, true>();
  else run.template operator()<false, false>();
}

TkyxMeasuredData TkyxGraphLayer_Data_LineProcessor::LineDataGet(TkyxMeasuredData AData) const {
  return FOwner->DataToLineData(AData);
}

int32_t TkyxGraphLayer_Data_LineProcessor::DataXToPixel(TkyxMeasuredData AData) const {
  return CoordRound(FAxisLineX->DataToCoord(AData) + FShiftX);
}

TkyxMeasuredData TkyxGraphLayer_Data_LineProcessor::PixelXToData(double ACoord) const {
  return FAxisLineX->CoordToData(ACoord - FShiftX);
}

int32_t TkyxGraphLayer_Data_LineProcessor::DataYToPixel(TkyxMeasuredData AData) const {
  return CoordRound(FAxisLineY->DataToCoord(FOwner->DataToLineData(AData)));
}

TkyxMeasuredData TkyxGraphLayer_Data_LineProcessor::PixelYToData(double ACoord) const {
  return FOwner->LineDataToData(FAxisLineY->CoordToData(ACoord));
}

TPoint TkyxGraphLayer_Data_LineProcessor::DataPointPixelGet(TkyxGraphLayer_DataPoints* APoints,
                                                            int32_t AIndex) const {
  // The point's own pixel position, from the list's values: binding the
  // list's shared point element for every point would cost more than the
  // drawing.
  const TkyxGraphLayer_DataPoints_Values values = APoints->ValuesGet();
  if (AIndex < 0 || AIndex >= values.Count()) throw ERangeError("Range check error");
  return {DataXToPixel(values.X(AIndex)), DataYToPixel(values.Y(AIndex))};
}

void TkyxGraphLayer_Data_LineProcessor::DataPointsVisibleRangeGet(int32_t& AStartIndex, int32_t& AFinishIndex) {
  TkyxGraphLayer_DataPoints* points = FOwner->DataPointsGet();
  // The records in use, or the vectors of a source that keeps the values.
  const TkyxGraphLayer_DataPoints_Values values = points->ValuesGet();
  const int32_t count = values.Count();
  const TkyxMeasuredData xLeft = PixelXToData(FGraphRect.Left);
  const TkyxMeasuredData xRight = PixelXToData(FGraphRect.Right);
  // Start is the last point at or left of the left edge, Finish the first
  // at or right of the right edge. One pass finds both; two scans from
  // either end read every point twice when the whole line is in view.
  AStartIndex = -1;
  AFinishIndex = -1;
  if (count > 0) {
    int32_t start = -1, finish = -1;
    for (int32_t i = 0; i < count; ++i) {
      const TkyxMeasuredData x = values.X(i);
      if (x <= xLeft) start = i;
      if (finish < 0 && x >= xRight) finish = i;
    }
    AStartIndex = start;
    AFinishIndex = finish;
  }
  if (AStartIndex < 0 && count > 0) AStartIndex = 0;
  if (AFinishIndex < 0 && count > 0) AFinishIndex = count - 1;
}

bool TkyxGraphLayer_Data_LineProcessor::RangesInit(int32_t& AStartIndex, int32_t& AFinishIndex, int32_t& ARangeFrom,
                                                   int32_t& ARangeTo) {
  MappingsTake();
  DataPointsVisibleRangeGet(AStartIndex, AFinishIndex);
  if (AStartIndex == -1 || AFinishIndex == -1 || AFinishIndex < AStartIndex) return false;
  ARangeFrom = CoordRound(FAxisLineX->DataToCoord(FAxisLineX->Range_FromGet()));
  ARangeTo = CoordRound(FAxisLineX->DataToCoord(FAxisLineX->Range_ToGet()));
  TkyxGraphLayer_DataPoints* points = FOwner->DataPointsGet();
  const int32_t startX = DataPointPixelGet(points, AStartIndex).X;
  if (ARangeFrom < startX) ARangeFrom = startX;
  const int32_t finishX = DataPointPixelGet(points, AFinishIndex).X;
  if (finishX < ARangeTo) ARangeTo = finishX;
  return true;
}

// --- TkyxGraphLayer_Data_LineProcessor_Normal

void TkyxGraphLayer_Data_LineProcessor_Normal::SegmentAdd(
    TkyxGraphLayer_Data_LineProcessor_Instructions& AInstructions, const TPoint& AFrom, const TPoint& ATo,
    int32_t& ACount) {
  if (FStepped && AFrom.X != ATo.X) {
    const TPoint corner{ATo.X, AFrom.Y};
    TkyxGraphLayer_Data_LineProcessor::SegmentAdd(AInstructions, AFrom, corner, ACount);
    TkyxGraphLayer_Data_LineProcessor::SegmentAdd(AInstructions, corner, ATo, ACount);
    return;
  }
  TkyxGraphLayer_Data_LineProcessor::SegmentAdd(AInstructions, AFrom, ATo, ACount);
}

const TkyxGraphLayer_Data_LineProcessor_Instructions& TkyxGraphLayer_Data_LineProcessor_Normal::PointsGet(
    std::vector<int32_t>& ADataPointsVisibleIndices) {
  if (!FInstructions.empty()) {
    ADataPointsVisibleIndices = FDataPointsVisibleIndices;
    return FInstructions;
  }
  FInstructions.clear();
  FInstructionCount = 0;
  FDataPointsVisibleIndices.clear();
  FDataPointsVisibleCount = 0;
  int32_t start = 0, finish = 0, rangeFrom = 0, rangeTo = 0;
  if (!RangesInit(start, finish, rangeFrom, rangeTo)) {
    ADataPointsVisibleIndices.clear();
    return FInstructions;
  }
  FDataPointsVisibleIndices.resize(static_cast<size_t>(finish - start + 1));
  for (int32_t i = start; i <= finish; ++i) FDataPointsVisibleIndices[static_cast<size_t>(i - start)] = i;
  FDataPointsVisibleCount = finish - start + 1;
  FStepped = FOwner->InterpolationGet() == kyxliStep;

  TkyxGraphLayer_DataPoints* points = FOwner->DataPointsGet();
  // Start and Finish are within the points in use (RangesInit).
  const TkyxGraphLayer_DataPoints_Values values = points->ValuesGet();
  TkyxGraphLayer_Data_LineProcessor_Instructions result;
  result.reserve(static_cast<size_t>(4 * values.Count() + 4));
  int32_t count = 0;
  values.WithReader([&, this](const auto& AValues) {
    // The cursor asks for a point as the next one and then again as the
    // current one: the last two positions are kept.
    int32_t cachedIndex[2] = {-1, -1};
    TPoint cachedPixel[2];
    auto pixel = [&, this](int32_t AIndex) {
      if (cachedIndex[0] == AIndex) return cachedPixel[0];
      if (cachedIndex[1] == AIndex) return cachedPixel[1];
      cachedIndex[0] = cachedIndex[1];
      cachedPixel[0] = cachedPixel[1];
      cachedIndex[1] = AIndex;
      cachedPixel[1] = MappedPixelGet(AValues.X(AIndex), AValues.Y(AIndex));
      return cachedPixel[1];
    };
    int32_t i = start;
    bool hasPrevious = false;
    TPoint previous;
    for (int32_t c = rangeFrom; c <= rangeTo && i < finish; ++c) {
      TPoint p = pixel(i);
      if (p.X > c) continue;
      const TPoint n = pixel(i + 1);
      if (hasPrevious) SegmentAdd(result, previous, p, count);
      if (n.X != p.X) {
        SegmentAdd(result, p, n, count);
        previous = n;
        hasPrevious = true;
        ++i;
        continue;
      }
      // The points of this column: one vertical run between their extremes.
      previous.X = c;
      int32_t lo = std::min(p.Y, n.Y), hi = std::max(p.Y, n.Y);
      for (;;) {
        previous.Y = p.Y;
        lo = std::min(lo, p.Y);
        hi = std::max(hi, p.Y);
        ++i;
        if (i >= finish) break;
        p = pixel(i);
        if (p.X > c) break;
      }
      hasPrevious = true;
      SegmentAdd(result, {c, lo}, {c, hi}, count);
      if (i >= finish) SegmentAdd(result, previous, pixel(finish), count);
    }
  });
  result.resize(static_cast<size_t>(count));
  FInstructions = std::move(result);
  FInstructionCount = count;
  ADataPointsVisibleIndices = FDataPointsVisibleIndices;
  return FInstructions;
}

double TkyxGraphLayer_Data_LineProcessor_Normal::DataXMaxGet() {
  return std::min(PixelXToData(FGraphRect.Right), FAxisLineX->Range_ToGet());
}

double TkyxGraphLayer_Data_LineProcessor_Normal::DataXMinGet() {
  return std::max(PixelXToData(FGraphRect.Left), FAxisLineX->Range_FromGet());
}

void TkyxGraphLayer_Data_LineProcessor_Normal::ProcessBegin(int32_t ACount) {
  FDataPointProcessedCount = 0;
  FInstructionCount = 0;
  FXMax = FGraphRect.Right;
  FXMin = FGraphRect.Left;
  FStepped = FOwner->InterpolationGet() == kyxliStep;
  FInstructions.clear();
  FInstructions.reserve(static_cast<size_t>(std::max(FXMax - FXMin + 1, 1)) * (FStepped ? 6 : 4));
  FDataPointsVisibleIndices.clear();
  // Reserved, not filled: the list is written only as far as markers come.
  FDataPointsVisibleIndices.reserve(static_cast<size_t>(std::max(ACount, 0)));
  FDataPointsVisibleCount = 0;
  FPointInfoLast.IsValid = false;
  MappingsTake();
  FDataBoundXMin = FAxisLineX->CoordToData(FXMin - FShiftX - 0.5);
  FDataBoundXMax = FAxisLineX->CoordToData(FXMax - FShiftX + 0.5);
  KYX_LINEPROCESSOR_ASSERT(FDataBoundXMax > FDataBoundXMin);
  FDataBoundYMin = PixelYToData(FGraphRect.Top);
  FDataBoundYMax = PixelYToData(FGraphRect.Bottom);
  if (FDataBoundYMin > FDataBoundYMax) std::swap(FDataBoundYMin, FDataBoundYMax);
  KYX_LINEPROCESSOR_ASSERT(FDataBoundYMin != FDataBoundYMax);
}

void TkyxGraphLayer_Data_LineProcessor_Normal::ColumnOpen(TkyxMeasuredData AX) {
  const int32_t c = MappedXToPixel(AX);
  FDataXPixelStart = FAxisLineX->CoordToData(c - FShiftX - 0.5);
  FDataXPixelEnd = FAxisLineX->CoordToData(c - FShiftX + 0.5);
}

// The path of almost every point: its marker, then two comparisons against
// the open column's data bounds and the column's extremes. Everything else
// (the first point, another column) is ColumnNext's.
void TkyxGraphLayer_Data_LineProcessor_Normal::PointProcess(
    const TkyxGraphDataSource_PointsProcessor_Context_Arg& AContext) {
  const TkyxMeasuredData x = AContext.DataX();
  const TkyxMeasuredData y = AContext.DataY();
  const int32_t id = AContext.PointId();
  if (id >= 0 && FDataBoundXMin <= x && x < FDataBoundXMax && FDataBoundYMin <= y && y < FDataBoundYMax) {
    // The source promised at most the count given to ProcessBegin.
    if (FDataPointsVisibleIndices.size() == FDataPointsVisibleIndices.capacity()) MarkerOverflow();
    // FDataPointsVisibleCount follows the list's size at the end of the pass.
    FDataPointsVisibleIndices.push_back(id);
  }
  const int32_t n = FDataPointProcessedCount;
  if (n != 0 && FDataXPixelStart <= x && x < FDataXPixelEnd) {
    FDataYLeave = y;
    if (y < FDataYMin) {
      FDataYMin = y;
      FDataYMinIndex = n;
    } else if (y > FDataYMax) {
      FDataYMax = y;
      FDataYMaxIndex = n;
    }
    FDataPointProcessedCount = n + 1;
    return;
  }
  ColumnNext(x, y);
}

void TkyxGraphLayer_Data_LineProcessor_Normal::MarkerOverflow() { KYX_LINEPROCESSOR_ASSERT(false); }

void TkyxGraphLayer_Data_LineProcessor_Normal::ColumnNext(TkyxMeasuredData AX, TkyxMeasuredData AY) {
  const int32_t n = FDataPointProcessedCount;
  if (n == 0) {
    FDataYMinIndex = FDataYMaxIndex = 0;
    ColumnOpen(AX);
  } else {
    ColumnFlush();
    ColumnOpen(AX);
    // The tread of a step: the previous column's values once more, at the
    // new column.
    if (FStepped && CoordRound(FMappingY.DataToCoord(AY)) != CoordRound(FMappingY.DataToCoord(FDataYLeave)))
      ColumnFlush();
    FDataYMinIndex = FDataYMaxIndex = n;
  }
  FDataYEnter = FDataYMin = FDataYMax = FDataYLeave = AY;
  FDataPointProcessedCount = n + 1;
}

void TkyxGraphLayer_Data_LineProcessor_Normal::ProcessEnd() {
  if (FDataPointProcessedCount > 0) ColumnFlush();
  FInstructions.resize(static_cast<size_t>(FInstructionCount));
  FDataPointsVisibleCount = static_cast<int32_t>(FDataPointsVisibleIndices.size());
}

void TkyxGraphLayer_Data_LineProcessor_Normal::ColumnFlush() {
  const int32_t x = MappedXToPixel((FDataXPixelStart + FDataXPixelEnd) / 2);
  const int32_t enter = MappedYToPixel(FDataYEnter);
  const int32_t rowMin = MappedYToPixel(FDataYMin);
  const int32_t rowMax = MappedYToPixel(FDataYMax);
  const int32_t leave = MappedYToPixel(FDataYLeave);
  PointAdd({x, enter});
  if (rowMin != rowMax) {
    int32_t last = enter;
    const bool minFirst = FDataYMinIndex < FDataYMaxIndex;
    for (const int32_t row : {minFirst ? rowMin : rowMax, minFirst ? rowMax : rowMin})
      if (row != last) {
        PointAdd({x, row});
        last = row;
      }
  }
  // The next column's join starts at the leave row, which lies on the run
  // just drawn.
  TPoint& pending = FPointInfoLast.Points.Original;
  if (leave != pending.Y) {
    pending.Y = leave;
    FPointInfoLast.IsOutOfRange = !PointInside(pending);
  }
}

void TkyxGraphLayer_Data_LineProcessor_Normal::PointAdd(const TPoint& AQ) {
  _tPointInfo info;
  info.Points.Original = AQ;
  info.IsValid = true;
  info.IsOutOfRange = !PointInside(AQ);
  if (!FPointInfoLast.IsValid) {
    FPointInfoLast = info;
    return;
  }
  _tPointInfo& last = FPointInfoLast;
  TPoint s, e;
  const bool join = SegmentClip(last.Points.Original, AQ, s, e);
  if (join) {
    if (last.IsOutOfRange) last.Points.Adjusted = s;
    if (info.IsOutOfRange) info.Points.Adjusted = e;
    if (FInstructionCount == 0 || !(FInstructions[FInstructionCount - 1].Point == s))
      InstructionAdd(FInstructions, kyxgldlppaMoveTo, s, FInstructionCount);
    LineToAdd(FInstructions, e, FInstructionCount);
  }
  FPointInfoLast = info;
}

}  // namespace kyx
