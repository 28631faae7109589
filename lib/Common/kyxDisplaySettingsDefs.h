#pragma once
// Value types that the graph control and its data layers share: displayed
// values, data rectangles, canvas points and the display enumerations.
//
//   auto p = TkyxCanvasCoordinatePoint::Create(10.5, 3.0);
//   p = TkyxCanvasCoordinatePoint::Add(p, kyxccaY, 2.0);    // (10.5, 5.0)
//   TPoint pixel = TkyxCanvasCoordinatePoint::ToPoint(p);   // (10, 5)

#include <cstdint>

#include "platform/rtl/Types.h"

namespace kyx {

// A displayed data value.
using TkyxMeasuredData = double;

struct TkyxMeasuredDataRect {
  TkyxMeasuredData XFrom = 0;
  TkyxMeasuredData XTo = 0;
  TkyxMeasuredData YFrom = 0;
  TkyxMeasuredData YTo = 0;

  static TkyxMeasuredDataRect Create(TkyxMeasuredData AXFrom, TkyxMeasuredData AXTo, TkyxMeasuredData AYFrom,
                                     TkyxMeasuredData AYTo);
  // All four fields equal, compared exactly (a NaN field is never equal).
  bool IsEqualTo(const TkyxMeasuredDataRect& ARect) const;
};

enum TkyxCanvasCoordinateAxis : uint8_t { kyxccaX, kyxccaY };

// A point in control pixels with fractional coordinates.
struct TkyxCanvasCoordinatePoint {
  double X = 0;
  double Y = 0;

  // The coordinate along an axis (X for kyxccaX).
  double& ByAxis(TkyxCanvasCoordinateAxis AAxis) { return AAxis == kyxccaX ? X : Y; }
  double ByAxis(TkyxCanvasCoordinateAxis AAxis) const { return AAxis == kyxccaX ? X : Y; }

  static TkyxCanvasCoordinatePoint Create(double AX, double AY);
  // A copy with the coordinate along AAxis increased by AIncrement.
  static TkyxCanvasCoordinatePoint Add(const TkyxCanvasCoordinatePoint& APoint, TkyxCanvasCoordinateAxis AAxis,
                                       double AIncrement);
  // A copy with the coordinate along AAxis replaced by ACoord.
  static TkyxCanvasCoordinatePoint Replace(const TkyxCanvasCoordinatePoint& APoint, TkyxCanvasCoordinateAxis AAxis,
                                           double ACoord);
  // Both coordinates rounded to the nearest integer, halves to even; a
  // coordinate outside the signed 32-bit range (or NaN) raises ERangeError.
  static TPoint ToPoint(const TkyxCanvasCoordinatePoint& APoint);
};

enum TkyxGraphAxisType : uint8_t { gatNormal, gatLogarithmic };
// Where a data line's area is filled.
enum TkyxLineAreaPosition : uint8_t { kyxlapNone, kyxlapBelow, kyxlapAbove, kyxlapBoth };
enum TkyxLineInterpolation : uint8_t { kyxliNone, kyxliSpline, kyxliStep };

}  // namespace kyx
