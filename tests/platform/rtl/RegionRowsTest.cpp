// A region's pixels row by row (TRegionRows, the software clip of the
// canvas) against the pixel test of the recording canvas: for shapes and
// their combinations, every pixel of a box around them.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/rtl/Canvas.h"
#include "platform/rtl/RecordingCanvas.h"

namespace kyx {
namespace {

// A deterministic walk of many points: a curve over a box closed along its
// lower edge, as a curve's area is.
std::vector<TPoint> RegionRowsCurve(uint32_t ASeed, int32_t ACount) {
  std::vector<TPoint> points{{0, 90}};
  uint32_t state = ASeed;
  int32_t y = 40;
  for (int32_t k = 0; k < ACount; ++k) {
    state = state * 1664525u + 1013904223u;
    y = std::clamp(y + static_cast<int32_t>(state >> 28) - 7, 2, 88);
    points.push_back({k * 100 / ACount, y});
  }
  points.push_back({100, 90});
  return points;
}

TEST(RegionRows, TakeThePixelsWhoseCentresTheRegionHolds) {
  const std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 34}, {98, 34}, {21, 90}};
  const std::vector<TPoint> curve = RegionRowsCurve(5, 400);
  struct TCase {
    std::string Name;
    TRegion Region;
  };
  std::vector<TCase> cases;
  cases.push_back({"empty", TRegion()});
  cases.push_back({"rectangle", TRegion::RectRegion({3, 4, 17, 9})});
  cases.push_back({"star, alternate", TRegion::PolygonRegion(star, ALTERNATE)});
  cases.push_back({"star, winding", TRegion::PolygonRegion(star, WINDING)});
  cases.push_back({"sloped triangle", TRegion::PolygonRegion({{1, 1}, {60, 17}, {13, 80}}, ALTERNATE)});
  cases.push_back({"two points", TRegion::PolygonRegion({{1, 1}, {60, 17}}, ALTERNATE)});
  cases.push_back({"a curve of 400 points", TRegion::PolygonRegion(curve, WINDING)});
  for (TRegionCombineMode mode : {RGN_AND, RGN_OR, RGN_XOR, RGN_DIFF, RGN_COPY}) {
    TRegion r = TRegion::RectRegion({10, 10, 70, 60});
    r.Combine(TRegion::PolygonRegion(curve, WINDING), mode);
    r.Combine(TRegion::PolygonRegion(star, ALTERNATE), RGN_XOR);
    cases.push_back({"rectangle, curve, star by mode " + std::to_string(mode), r});
  }
  // Steps of one region combined in turn, not nested.
  TRegion stepped = TRegion::PolygonRegion(star, WINDING);
  stepped.Combine(TRegion::RectRegion({0, 20, 100, 50}), RGN_DIFF);
  cases.push_back({"star without a band", stepped});

  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRegionRows rows(c.Region);
    int32_t top = 0, bottom = 0;
    rows.RowsBoundsGet(top, bottom);
    int mismatches = 0;
    // From above the box (rows skipped at the start are allowed).
    for (int32_t y = -3; y < 95; ++y) {
      const std::vector<TRegionRows::TRun>& runs = rows.RowGet(y);
      std::vector<bool> inside(110, false);
      for (size_t k = 0; k < runs.size(); ++k) {
        EXPECT_LT(runs[k].Left, runs[k].Right);
        if (k > 0) EXPECT_LT(runs[k - 1].Right, runs[k].Left) << "runs touch or overlap at row " << y;
        for (int32_t x = runs[k].Left; x < runs[k].Right; ++x)
          if (x >= -5 && x < 105) inside[static_cast<size_t>(x + 5)] = true;
      }
      for (int32_t x = -5; x < 105; ++x)
        if (inside[static_cast<size_t>(x + 5)] != RegionContainsPixel(c.Region, x, y) && ++mismatches <= 5)
          ADD_FAILURE() << "pixel " << x << "," << y;
      if (!runs.empty()) {
        EXPECT_GE(y, top);
        EXPECT_LT(y, bottom);
      }
    }
    EXPECT_EQ(mismatches, 0);
  }
}

}  // namespace
}  // namespace kyx
