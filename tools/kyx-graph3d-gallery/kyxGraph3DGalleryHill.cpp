/*
 * Drives a surface through callbacks instead of stored samples: the constructor sets three
 * identical axes and binds the handlers, which then compute heights, colours and grid values on
 * request.
 */
#include "tools/kyx-graph3d-gallery/kyxGraph3DGalleryHill.h"

#include <algorithm>
#include <cmath>

#include "lib/Graph3D/kyxGraph3D.h"
#include "lib/Graph3D/kyxGraph3D_Legend.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"

namespace kyx {

void Graph3DGallery_WaterfallViewSet(TkyxProjection& AProjection) {
  AProjection.Lock();
  AProjection.AlphaDegSet(45);
  AProjection.BetaDegSet(-45);
  AProjection.DimetricSet(true);
  AProjection.ZoomPercentSet(95);
  AProjection.Unlock();
}

TGraph3DGalleryHill::TGraph3DGalleryHill(TkyxGraph3D* AGraph) : FGraph(AGraph) {
  FGraph->BeginUpdate();
  TkyxSurface3D* surface = FGraph->Surface();
  for (TkyxSurface3D_Axis* axis : {surface->AxisX(), surface->AxisY(), surface->AxisZ()}) {
    axis->Lock();
    axis->RangeFromSet(0);
    axis->RangeToSet(100);
    axis->StepSet(10);
    axis->OnLineGetSet(TkyxSurface3D_LineGet::Of(this, &TGraph3DGalleryHill::GridValues));
    axis->Unlock();
  }
  // The handlers are bound to this object, so it must stay alive and in place while the surface
  // may still call them.
  surface->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(this, &TGraph3DGalleryHill::Height);
  surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(this, &TGraph3DGalleryHill::ColorOfY);
  surface->OnDataQuery = TkyxSurface3D_DataQuery::Of(this, &TGraph3DGalleryHill::DataQuery);
  surface->RenderLevelMaxSet(8);
  surface->DataInvalidate();
  FGraph->EndUpdate();
}

double TGraph3DGalleryHill::Height(const double& AX, const double& AZ) {
  const double dx = AX - 50, dz = AZ - 50;
  // The peak at (50, 50) is 95; 18 units away it is 5 + 90 * exp(-0.5), about 59.6, so heights
  // stay within the axis range.
  return 5 + 90 * std::exp(-(dx * dx + dz * dz) / (2 * 18.0 * 18.0));
}

TColor TGraph3DGalleryHill::ColorOfY(const double& AY) { return FGraph->Legend()->ValueColorGet(AY, 0); }

bool TGraph3DGalleryHill::DataQuery(TkyxSurface3D*) { return true; }

bool TGraph3DGalleryHill::GridValues(const double& AFrom, const double& ATo, std::vector<double>& AValues) {
  AValues.clear();
  const double low = std::min(AFrom, ATo), high = std::max(AFrom, ATo);
  // Rounds up to the first multiple inside the range, both ends included: 12..37 gives 20 and 30,
  // while 12..18 gives nothing and returns false.
  for (double v = std::ceil(low / 10) * 10; v <= high; v += 10) AValues.push_back(v);
  return !AValues.empty();
}

}  // namespace kyx
