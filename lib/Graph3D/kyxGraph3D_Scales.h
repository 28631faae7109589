#pragma once
// The walls of the surface's bounding box as the surface paints them
// before its patches: every face that faces the viewer (the faces behind
// the surface), a gray grid line across these walls for every grid value of
// every axis, and scale labels with short ticks along the outer edges of
// the walls, thinned so that labels of one edge do not overlap (the 1-2-5
// order of the reference values decides which survive; a zero may replace
// the last kept label) and do not overlap the first, second or last label
// of an earlier edge. Nothing is kept between paints: grid values and texts
// are asked for anew every time.
//
//   // TkyxSurface3D::PaintTo_AxisPlanes
//   Surface3D_AxisPlanesPaint(ACanvas3D, {AxisX(), AxisY(), AxisZ()}, OnAxisValueTextGetDefault);
//
// User-interface thread only.

#include <array>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Axes.h"
#include "platform/rtl/Types.h"

namespace kyx {

class TkyxCanvas3D;

// A label as it was drawn, for whoever wants to report the picture.
struct TkyxAxisPlanesLabel {
  int32_t ValueIndex = 0;
  std::string Text;
  TRect Rect;
};
using TkyxAxisPlanesLabels = std::array<std::vector<TkyxAxisPlanesLabel>, 3>;

// Paints the faces, grid lines and labels of the box spanned by the three
// axes (indexed by kind) on ACanvas3D's canvas through its projection. An
// axis's texts come from its OnValueTextGet, else from
// AOnAxisValueTextGetDefault, else from AxisValueTextDefault. With
// ALabels, the drawn labels of each axis are appended to it.
void Surface3D_AxisPlanesPaint(TkyxCanvas3D* ACanvas3D, const std::array<TkyxSurface3D_Axis*, 3>& AAxes,
                               const TkyxSurface3D_ValueTextGet& AOnAxisValueTextGetDefault,
                               TkyxAxisPlanesLabels* ALabels = nullptr);

// The default label text: at most four significant digits with a metric
// prefix ("1.5k", "12.3m") for 1e-27 <= |v| <= 1e12, "0" below 1e-15
// outside that, exponent form ("2.5E+13") otherwise; "+NAN", "-INF" and the
// like for values that are not finite.
std::string AxisValueTextDefault(double AValue);

}  // namespace kyx
