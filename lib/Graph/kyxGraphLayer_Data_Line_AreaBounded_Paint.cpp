// The drawing of a curve's filled area: the cached fill column and the
// polygon it is blended through. (Owned by the drawing work; the bodies
// below only keep the build linking until it lands.)
#include "lib/Graph/kyxGraphLayer_Data_Line_AreaBounded.h"

#include "lib/Common/kyxTypes.h"
#include "platform/rtl/Bitmap.h"

namespace kyx {

TBitmap* TkyxGraphLayer_Data_Line_AreaBounded::AlphaBitmapGet() {
  throw EkyxNotImplemented(StaticClass(), "AlphaBitmapGet");
}

void TkyxGraphLayer_Data_Line_AreaBounded::PointsProcessAndDraw(
    const TkyxGraphLayer_Data_LineProcessor_Instructions& AAreaPoints, TCanvas& ACanvas, TRegion* AGraphRegion) {
  (void)AAreaPoints;
  (void)ACanvas;
  (void)AGraphRegion;
  throw EkyxNotImplemented(StaticClass(), "PointsProcessAndDraw");
}

}  // namespace kyx
