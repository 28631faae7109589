#pragma once
// The Gaussian hill of the 3-D graph's gallery, also painted by the 3-D
// graph's benchmark: a hill of height 90 over a floor at 5, centred in the
// box 0..100 on all three axes with grid values every 10, coloured by the
// legend's scheme (so that the patches and the bar agree), its data always
// available and split down to the depth of 8.
//
//   TGraph3DGalleryHill hill(graph);    // binds the graph's surface
//   Graph3DGallery_WaterfallViewSet(*graph->Projection());
//
// User-interface thread only.

#include <vector>

#include "platform/rtl/Graphics.h"
#include "platform/rtl/Object.h"

namespace kyx {

class TkyxGraph3D;
class TkyxProjection;
class TkyxSurface3D;

// The waterfall's view: AlphaDeg 45, BetaDeg -45, dimetric (which switches
// the perspective off), ZoomPercent 95, set while locked: nothing is
// announced, the next paint that draws fits the view.
void Graph3DGallery_WaterfallViewSet(TkyxProjection& AProjection);

class TGraph3DGalleryHill : public TObject {
public:
  // Sets the graph's axes, depth and events to the hill's inside an update
  // bracket and asks for the data; the graph must outlive the hill's use.
  explicit TGraph3DGalleryHill(TkyxGraph3D* AGraph);

  double Height(const double& AX, const double& AZ);
  TColor ColorOfY(const double& AY);
  bool DataQuery(TkyxSurface3D* ASurface);
  // The multiples of 10 between AFrom and ATo (the walls ask for the whole
  // range, each patch for its own part).
  bool GridValues(const double& AFrom, const double& ATo, std::vector<double>& AValues);

private:
  TkyxGraph3D* FGraph;
};

}  // namespace kyx
