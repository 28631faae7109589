#pragma once
// The linear mapping between data values and pixel coordinates that every
// axis line uses. When the data interval crosses zero, the mapping is moved
// by less than a pixel so that a round reference value (zero, or a multiple
// of the smaller bound) falls on a whole pixel, which keeps the zero line
// and the ticks around it sharp.
//
//   TkyxCoordTransform_Linear t;
//   if (t.Setup(-10, 30, 0, 405)) {
//     double px = t.ToCoord(10);          // 202.0: 10 lies on a whole pixel
//     TkyxMeasuredData v = t.ToData(px);  // 10
//   }
//
// User-interface thread only.

#include "lib/Common/kyxDisplaySettingsDefs.h"

namespace kyx {

class TkyxCoordTransform_Linear {
public:
  // Maps AFrom..ATo onto ACoordFrom..ACoordTo. False, with nothing changed,
  // when |ACoordTo - ACoordFrom| <= 0.5 or |ATo - AFrom| <= 1e-15.
  bool Setup(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, double ACoordFrom, double ACoordTo);
  // Both fail a consistency check while the mapping is not valid or its
  // ratio is 0.
  double ToCoord(TkyxMeasuredData AData) const;
  TkyxMeasuredData ToData(double ACoord) const;

  // Pixels per data unit; negative when the pixels run against the data.
  double Ratio() const { return FRatio; }
  // Set up once; false after construction.
  bool IsValid() const { return FIsValid; }
  // The data value that maps to CoordBoundFrom: ToCoord(v) is
  // CoordBoundFrom() + (v - BoundFrom()) * Ratio().
  TkyxMeasuredData BoundFrom() const { return FBoundFrom; }
  double CoordBoundFrom() const { return FCoordBoundFrom; }

private:
  TkyxMeasuredData FBoundFrom = 0;
  double FCoordBoundFrom = 0;
  bool FIsValid = false;
  double FRatio = 0;
};

}  // namespace kyx
