#pragma once
// The Akima spline drawn through a data line whose interpolation is a spline:
// built once from the line's points into a flat coefficient table and
// evaluated at any X.
//
//   TkyxArrayOfDouble table = AkimaSplineBuild(layer->DataPoints());  // >= 5 points
//   double y = SplineInterpolation(table, 2.5);
//
// Table layout for n knots (every entry a Double, counts read back rounded):
//   [0] = 5n - 1 (the length), [1] = 3.0 (the degree), [2] = n,
//   [3 .. n + 2] = the knots x(0) .. x(n - 1) in point order,
//   [n + 3 + 4i .. n + 6 + 4i] = a, b, c, d of the piece on [x(i), x(i + 1)],
//   valued a + b t + c t^2 + d t^3 with t = X - x(i).
// X left of the first knot follows the first piece, X right of the last knot
// the last one. The builders take the points in list order as ascending X;
// equal neighbouring X values are tolerated (the table stays finite).
//
// The list builders gather the points' data values (Data.X, Data.Y) or their
// pixel coordinates (CoordX, CoordY) and hand them to the builders on plain
// vectors, which callers without a point list use directly.
//
// Failures are consistency checks (EAssertionFailed) of the module
// "Graph/Sources/kyxGraph_InterpolationUtils": fewer than 5 points
// ("ASPLINE: Number of Points must be bigger then 5") and a table that is
// not a cubic one ("SplineInterpolation: incorrect C!"). Pure functions,
// safe on any thread.

#include "lib/Graph/Utils/kyxGraphUtils.h"

namespace kyx {

class TkyxGraphLayer_DataPoints;

// The Akima spline through the points' Data.X and Data.Y.
TkyxArrayOfDouble AkimaSplineBuild(TkyxGraphLayer_DataPoints* APoints);
// The Akima spline through the points' CoordX and CoordY (pixel space).
TkyxArrayOfDouble AkimaSplineBuildByCoords(TkyxGraphLayer_DataPoints* APoints);
// The Akima spline through (AX[i], AY[i]); both vectors of one length.
TkyxArrayOfDouble AkimaSplineBuild(const TkyxArrayOfDouble& AX, const TkyxArrayOfDouble& AY);

// The value at X of the spline held in the table AC.
double SplineInterpolation(const TkyxArrayOfDouble& AC, double AX);

// The derivative at AT of the parabola through (AX0, AF0), (AX1, AF1),
// (AX2, AF2). Where two of the X values coincide the slope between the two
// distinct points is taken, and 0 when all three coincide.
double ThreePointDerivative(double AT, double AX0, double AF0, double AX1, double AF1, double AX2, double AF2);

}  // namespace kyx
