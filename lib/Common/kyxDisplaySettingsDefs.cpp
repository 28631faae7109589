/*
 * Builds and compares the graph's plain value types and turns fractional canvas points into whole
 * pixels. The point helpers change one coordinate of a copy, chosen through ByAxis, and leave
 * their argument alone. Only the conversion to pixels raises: both coordinates pass through one
 * rounding helper that refuses what a signed 32-bit integer cannot hold.
 */
#include "lib/Common/kyxDisplaySettingsDefs.h"

#include <cmath>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// The range test is written negated so that NaN, for which both comparisons are false, raises as
// well.
int32_t CoordinateRound(double AValue) {
  // Rounding can only move a value by a half, so this bound decides.
  if (!(AValue >= -2147483648.5 && AValue <= 2147483647.5)) throw ERangeError("Range check error");
  const int64_t rounded = Round(AValue);
  // Still needed at the upper bound: 2147483647.5 passes the first test but rounds to the even
  // 2147483648 and raises here, while -2147483648.5 rounds to -2147483648 and is accepted.
  if (rounded < INT32_MIN || rounded > INT32_MAX) throw ERangeError("Range check error");
  return static_cast<int32_t>(rounded);
}

}  // namespace

TkyxMeasuredDataRect TkyxMeasuredDataRect::Create(TkyxMeasuredData AXFrom, TkyxMeasuredData AXTo,
                                                  TkyxMeasuredData AYFrom, TkyxMeasuredData AYTo) {
  return TkyxMeasuredDataRect{AXFrom, AXTo, AYFrom, AYTo};
}

bool TkyxMeasuredDataRect::IsEqualTo(const TkyxMeasuredDataRect& ARect) const {
  return XFrom == ARect.XFrom && XTo == ARect.XTo && YFrom == ARect.YFrom && YTo == ARect.YTo;
}

TkyxCanvasCoordinatePoint TkyxCanvasCoordinatePoint::Create(double AX, double AY) {
  return TkyxCanvasCoordinatePoint{AX, AY};
}

TkyxCanvasCoordinatePoint TkyxCanvasCoordinatePoint::Add(const TkyxCanvasCoordinatePoint& APoint,
                                                         TkyxCanvasCoordinateAxis AAxis, double AIncrement) {
  TkyxCanvasCoordinatePoint result = APoint;
  result.ByAxis(AAxis) += AIncrement;
  return result;
}

TkyxCanvasCoordinatePoint TkyxCanvasCoordinatePoint::Replace(const TkyxCanvasCoordinatePoint& APoint,
                                                             TkyxCanvasCoordinateAxis AAxis, double ACoord) {
  TkyxCanvasCoordinatePoint result = APoint;
  result.ByAxis(AAxis) = ACoord;
  return result;
}

TPoint TkyxCanvasCoordinatePoint::ToPoint(const TkyxCanvasCoordinatePoint& APoint) {
  return TPoint{CoordinateRound(APoint.X), CoordinateRound(APoint.Y)};
}

}  // namespace kyx
