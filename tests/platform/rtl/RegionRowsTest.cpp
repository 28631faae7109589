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

// A curve that goes up and down each pixel column several times, past its
// own ends (as the pen moves of a curve of many points per column do), over
// a box closed along its upper edge; the first column starts on the edge.
std::vector<TPoint> RegionRowsColumnsCurve(uint32_t ASeed) {
  std::vector<TPoint> points{{4, 2}};
  uint32_t state = ASeed;
  for (int32_t x = 4; x < 96; ++x)
    for (int k = 0; k < 4; ++k) {
      state = state * 1664525u + 1013904223u;
      points.push_back({x, 10 + static_cast<int32_t>(state >> 25) % 75});
    }
  points.push_back({95, 2});
  return points;
}

TEST(RegionRows, TakeThePixelsWhoseCentresTheRegionHolds) {
  const std::vector<TPoint> star{{50, 0}, {79, 90}, {2, 34}, {98, 34}, {21, 90}};
  const std::vector<TPoint> curve = RegionRowsCurve(5, 400);
  const std::vector<TPoint> columns = RegionRowsColumnsCurve(9);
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
  cases.push_back({"up and down each column, winding", TRegion::PolygonRegion(columns, WINDING)});
  cases.push_back({"up and down each column, alternate", TRegion::PolygonRegion(columns, ALTERNATE)});
  // The polygon's first and last points in the middle of vertical runs.
  std::vector<TPoint> turned(columns.begin() + 2, columns.end());
  turned.insert(turned.end(), columns.begin(), columns.begin() + 2);
  cases.push_back({"up and down each column, from within a column", TRegion::PolygonRegion(turned, WINDING)});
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

// Read through a window of rows, in any order: the rows of the window as
// the whole region gives them, nothing outside it.
TEST(RegionRows, AWindowHoldsItsRowsAskedForInAnyOrder) {
  TRegion region = TRegion::RectRegion({0, 5, 90, 80});
  region.Combine(TRegion::PolygonRegion(RegionRowsColumnsCurve(3), WINDING), RGN_AND);
  region.Combine(TRegion::PolygonRegion(RegionRowsCurve(7, 300), ALTERNATE), RGN_XOR);
  TRegionRows whole(region);
  std::vector<std::vector<TRegionRows::TRun>> expected;
  for (int32_t y = 0; y < 95; ++y) expected.push_back(whole.RowGet(y));
  struct TWindow {
    int32_t From, To;
  };
  for (const TWindow w : {TWindow{20, 40}, TWindow{-10, 3}, TWindow{0, 95}, TWindow{50, 50}}) {
    SCOPED_TRACE(std::to_string(w.From) + ".." + std::to_string(w.To));
    TRegionRows rows(region, w.From, w.To);
    for (int32_t y = 94; y >= 0; --y) {
      const std::vector<TRegionRows::TRun>& runs = rows.RowGet(y);
      if (y >= w.From && y < w.To)
        EXPECT_EQ(runs, expected[static_cast<size_t>(y)]) << "row " << y;
      else
        EXPECT_TRUE(runs.empty()) << "row " << y;
    }
  }
}

}  // namespace
}  // namespace kyx
