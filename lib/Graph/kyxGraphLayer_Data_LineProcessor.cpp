#include "lib/Graph/kyxGraphLayer_Data_LineProcessor.h"

#include <algorithm>
#include <cmath>

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Assert.h"

namespace kyx {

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

// Whether the clipped pair S-E runs against the segment P-Q.
bool LineProcessorRunsAgainst(const TPoint& AP, const TPoint& AQ, const TPoint& AS, const TPoint& AE) {
  if ((AS.X <= AE.X) != (AP.X <= AQ.X)) return true;
  return AS.X == AE.X && AS.Y != AE.Y && (AS.Y <= AE.Y) != (AP.Y <= AQ.Y);
}

}  // namespace

// --- TkyxGraphLayer_Data_LineProcessor: geometry and emission

int32_t TkyxGraphLayer_Data_LineProcessor::CoordRound(double AValue) {
  if (AValue > kLineProcessorCoordLimit) return kLineProcessorCoordLimit;
  if (AValue < -kLineProcessorCoordLimit) return -kLineProcessorCoordLimit;
  if (std::isnan(AValue)) return 0;
  return static_cast<int32_t>(detail::RoundHalfEven(AValue));
}

bool TkyxGraphLayer_Data_LineProcessor::EdgeCrossingGet(const TRect& ARect, const TPoint& AP, const TPoint& AQ,
                                                        TPoint& ACrossing, bool AForward) {
  const TPoint corners[4] = {{ARect.Left, ARect.Top}, {ARect.Left, ARect.Bottom}, {ARect.Right, ARect.Top},
                             {ARect.Right, ARect.Bottom}};
  // Edges as corner pairs: left, top, right, bottom.
  static constexpr int kEdges[4][2] = {{0, 1}, {0, 2}, {2, 3}, {1, 3}};
  const double px = AP.X, py = AP.Y;
  const double dx = static_cast<double>(AQ.X) - px, dy = static_cast<double>(AQ.Y) - py;
  for (int k = 0; k < 4; ++k) {
    const int edge = AForward ? k : 3 - k;
    const TPoint& a = corners[kEdges[edge][0]];
    const TPoint& b = corners[kEdges[edge][1]];
    ACrossing = {kLineProcessorCoordLimit, kLineProcessorCoordLimit};
    const double ex = static_cast<double>(b.X) - a.X, ey = static_cast<double>(b.Y) - a.Y;
    const double d = dy * ex - dx * ey;
    if (d == 0) continue;
    const double ua = (dx * (a.Y - py) - dy * (a.X - px)) / d;
    if (ua < 0 || ua > 1) continue;
    const double ub = (ex * (a.Y - py) - ey * (a.X - px)) / d;
    if (ub < 0 || ub > 1) continue;
    ACrossing = {LineProcessorCrossingRound(a.X + ua * ex), LineProcessorCrossingRound(a.Y + ua * ey)};
    return true;
  }
  return false;
}

bool TkyxGraphLayer_Data_LineProcessor::SegmentClip(const TRect& ARect, const TPoint& AP, const TPoint& AQ,
                                                    TPoint& AStart, TPoint& AEnd) {
  const bool pInside = PointInside(ARect, AP);
  const bool qInside = PointInside(ARect, AQ);
  if (pInside && qInside) {
    AStart = AP;
    AEnd = AQ;
  } else if (pInside) {
    AStart = AP;
    KYX_LINEPROCESSOR_ASSERT(EdgeCrossingGet(ARect, AP, AQ, AEnd, false));
  } else if (qInside) {
    AEnd = AQ;
    KYX_LINEPROCESSOR_ASSERT(EdgeCrossingGet(ARect, AP, AQ, AStart, false));
  } else {
    if (!EdgeCrossingGet(ARect, AP, AQ, AStart, false) || !EdgeCrossingGet(ARect, AP, AQ, AEnd, true)) return false;
    if (LineProcessorRunsAgainst(AP, AQ, AStart, AEnd)) std::swap(AStart, AEnd);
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
  if (static_cast<size_t>(ACount) >= AInstructions.size())
    AInstructions.resize(std::max<size_t>(16, AInstructions.size() * 2));
  AInstructions[ACount] = {AAction, APoint};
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

}  // namespace kyx
