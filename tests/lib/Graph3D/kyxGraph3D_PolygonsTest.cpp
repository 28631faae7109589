// The patch tree of a surface: its counts for a plane, a paraboloid and a
// saddle against an independent Python model
// (tests/reference/make_surface_patches.py), the geometry of every patch
// (corners on the surface, orientation kept, children tiling their
// parent), the split criterion's cases, the grid segments, failing height
// functions, and the painting: modes, back-to-front order, and deep
// patches painted whole once they are small on screen.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Polygons.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph3D/kyxGraph3D_SurfaceTestSupport.h"

using namespace kyx;
using namespace kyx::test;

namespace {

const std::map<std::string, std::function<double(double, double)>>& PatchTestSurfaces() {
  // The same formulas as the Python model, evaluated in the same order.
  static const std::map<std::string, std::function<double(double, double)>> surfaces{
      {"plane", [](double x, double z) { return 0.25 * x + 0.5 * z; }},
      {"paraboloid", [](double x, double z) { return (x * x + z * z) / 4; }},
      {"saddle", [](double x, double z) { return x * z / 3; }},
  };
  return surfaces;
}

struct TPatchCountsRow {
  std::string Surface;
  double X0, X1, SX, Z0, Z1, SZ, SY;
  int32_t LevelMax;
  int32_t Count, Leafs, Displayed, DisplayedCollapsed;
};

std::vector<TPatchCountsRow> PatchCountsRead() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/surface_patches.csv");
  std::vector<TPatchCountsRow> rows;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    for (char& c : line)
      if (c == ';') c = ' ';
    std::istringstream fields(line);
    TPatchCountsRow r;
    fields >> r.Surface >> r.X0 >> r.X1 >> r.SX >> r.Z0 >> r.Z1 >> r.SZ >> r.SY >> r.LevelMax >> r.Count >> r.Leafs >>
        r.Displayed >> r.DisplayedCollapsed;
    rows.push_back(r);
  }
  return rows;
}

// Walks the tree and checks what must hold of every patch; answers the
// number of patches.
int32_t PatchTreeCheck(const TkyxPolygon3D* APatch, const std::function<double(double, double)>& AHeight,
                       const std::string& ACase) {
  SCOPED_TRACE(ACase + " level " + std::to_string(APatch->Level()));
  const TkyxPolygon3D_Points& p = APatch->Points();
  for (const TkyxPoint3D* corner : {&p.LeftBottom, &p.LeftTop, &p.RightBottom, &p.RightTop})
    EXPECT_EQ(corner->Y, AHeight(corner->X, corner->Z));
  EXPECT_EQ(p.LeftTop.X, p.LeftBottom.X);
  EXPECT_EQ(p.RightTop.X, p.RightBottom.X);
  EXPECT_EQ(p.LeftTop.Z, p.RightTop.Z);
  EXPECT_EQ(p.LeftBottom.Z, p.RightBottom.Z);
  const TkyxPoint3D& c = APatch->CenterPoint();
  EXPECT_DOUBLE_EQ(c.X, (p.LeftTop.X + p.RightTop.X) / 2);
  EXPECT_DOUBLE_EQ(c.Z, (p.LeftTop.Z + p.LeftBottom.Z) / 2);
  EXPECT_EQ(c.Y, AHeight(c.X, c.Z));

  const TkyxSubPolygons3D* subs = APatch->SubPolygons();
  if (!subs) return 1;
  // The four children tile the parent, each at its own corner of it.
  struct TQuadrant {
    const TkyxPolygon3D* Patch;
    double X0, X1, Z0, Z1;
  };
  const TQuadrant quadrants[] = {
      {subs->LeftTop(), p.LeftTop.X, c.X, p.LeftTop.Z, c.Z},
      {subs->LeftBottom(), p.LeftTop.X, c.X, c.Z, p.LeftBottom.Z},
      {subs->RightTop(), c.X, p.RightTop.X, p.LeftTop.Z, c.Z},
      {subs->RightBottom(), c.X, p.RightTop.X, c.Z, p.LeftBottom.Z},
  };
  int32_t count = 1;
  for (const TQuadrant& q : quadrants) {
    EXPECT_EQ(q.Patch->ParentPolygon(), APatch);
    EXPECT_EQ(q.Patch->Level(), APatch->Level() + 1);
    EXPECT_EQ(q.Patch->LeftTopPoint().X, q.X0);
    EXPECT_EQ(q.Patch->RightTopPoint().X, q.X1);
    EXPECT_EQ(q.Patch->LeftTopPoint().Z, q.Z0);
    EXPECT_EQ(q.Patch->LeftBottomPoint().Z, q.Z1);
    count += PatchTreeCheck(q.Patch, AHeight, ACase);
  }
  return count;
}

}  // namespace

TEST(Graph3DPatches, CountsMatchThePythonModelForPlaneParaboloidAndSaddle) {
  const std::vector<TPatchCountsRow> rows = PatchCountsRead();
  ASSERT_FALSE(rows.empty());
  for (const TPatchCountsRow& r : rows) {
    const std::string name = r.Surface + " X " + std::to_string(r.X0) + ".." + std::to_string(r.X1) + " sy " +
                             std::to_string(r.SY) + " max " + std::to_string(r.LevelMax);
    SCOPED_TRACE(name);
    TSurfaceTestRig rig;
    const auto& height = PatchTestSurfaces().at(r.Surface);
    rig.Surface->RenderLock();
    rig.HeightSet(height);
    rig.AxisSet(kyxsakX, r.X0, r.X1, r.SX);
    rig.AxisSet(kyxsakY, -100, 100, r.SY);
    rig.AxisSet(kyxsakZ, r.Z0, r.Z1, r.SZ);
    rig.Surface->RenderLevelMaxSet(r.LevelMax);
    rig.Surface->RenderUnlock();

    EXPECT_EQ(rig.Surface->PolygonCount(), r.Count);
    EXPECT_EQ(rig.Surface->PolygonLeafsCount(), r.Leafs);
    ASSERT_NE(rig.Surface->RootPolygon(), nullptr);
    EXPECT_EQ(PatchTreeCheck(rig.Surface->RootPolygon(), height, name), r.Count);

    // Before the projection is fitted every point lands on one pixel: at a
    // resolution of 1 no patch is small, so every childless patch is
    // painted; at 16 every patch from depth 5 on is small and painted
    // whole.
    for (uint8_t resolution : {uint8_t(1), uint8_t(16)}) {
      rig.Projection->ResolutionPixelsSet(resolution);
      rig.Canvas.CallsClear();
      rig.Surface->PolygonsDisplayedSet(0);
      rig.Surface->PolygonPaintModesSet(TkyxPolygon3DPaintModes{kyxppmSurface});
      EXPECT_TRUE(rig.Surface->RootPolygon()->PaintTo(&rig.Canvas3D, nullptr, nullptr,
                                                      rig.Surface->PolygonPaintModes()));
      const int32_t expected = resolution == 1 ? r.Displayed : r.DisplayedCollapsed;
      EXPECT_EQ(rig.Surface->PolygonsDisplayed(), expected) << "resolution " << int(resolution);
      EXPECT_EQ(static_cast<int32_t>(rig.Canvas.CallsOf(rckPolygon).size()), expected);
    }
  }
}

TEST(Graph3DPatches, SplitCriterionCases) {
  // The axes span two steps, so the root splits for its size; its LeftTop
  // child covers [-0.5, 0.5] x [-0.5, 0.5], one step each way with a Y step
  // of 1, and may split once more.
  struct TCase {
    const char* Name;
    std::function<double(double, double)> Height;
    double StepX;
    bool Split;
  };
  const TCase cases[] = {
      {"flat plane within the steps", [](double x, double z) { return 0.4 * x + 0.3 * z; }, 1, false},
      {"flat plane wider than the X step", [](double x, double z) { return 0.4 * x + 0.3 * z; }, 0.5, true},
      {"edge rising a full Y step", [](double x, double) { return 1.0 * x; }, 1, true},
      {"edge rising just under a Y step", [](double x, double) { return 0.999 * x; }, 1, false},
      // Opposite edges slope opposite ways by more than a quarter step,
      // while every edge difference stays below the step.
      {"saddle bent beyond a quarter step", [](double x, double z) { return 1.2 * x * z; }, 1, true},
      {"saddle bent under a quarter step", [](double x, double z) { return 0.4 * x * z; }, 1, false},
      // Corners at 0, the centre 1.2 (or 0.9) above them.
      {"bump deviating at the centre",
       [](double x, double z) { return 1.2 * (1 - 4 * x * x) * (1 - 4 * z * z); }, 1, true},
      {"bump within a step at the centre",
       [](double x, double z) { return 0.9 * (1 - 4 * x * x) * (1 - 4 * z * z); }, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TSurfaceTestRig rig;
    rig.Surface->RenderLock();
    rig.HeightSet(c.Height);
    rig.AxisSet(kyxsakX, -0.5, 1.5, c.StepX);
    rig.AxisSet(kyxsakY, -5, 5, 1);
    rig.AxisSet(kyxsakZ, -0.5, 1.5, 1);
    rig.Surface->RenderLevelMaxSet(3);
    rig.Surface->RenderUnlock();
    ASSERT_NE(rig.Surface->RootPolygon(), nullptr);
    const TkyxSubPolygons3D* root = rig.Surface->RootPolygon()->SubPolygons();
    ASSERT_NE(root, nullptr);
    const TkyxPolygon3D* patch = root->LeftTop();
    ASSERT_EQ(patch->LeftTopPoint().X, -0.5);
    ASSERT_EQ(patch->RightBottomPoint().Z, 0.5);
    EXPECT_EQ(patch->SubPolygons() != nullptr, c.Split);
  }
}

TEST(Graph3DPatches, NoSplitAtTheDepthLimitAndNoLeafCounted) {
  // However coarse the surface, RenderLevelMax 0 and 1 keep the root alone
  // and count no leaf; 2 allows one split.
  for (int32_t levelMax : {0, 1, 2}) {
    SCOPED_TRACE(levelMax);
    TSurfaceTestRig rig;
    rig.Surface->RenderLock();
    rig.HeightSet([](double x, double z) { return x * x * z; });
    rig.AxisSet(kyxsakX, 0, 100, 1);
    rig.AxisSet(kyxsakZ, 0, 100, 1);
    rig.Surface->RenderLevelMaxSet(levelMax);
    rig.Surface->RenderUnlock();
    EXPECT_EQ(rig.Surface->PolygonCount(), levelMax < 2 ? 1 : 5);
    EXPECT_EQ(rig.Surface->PolygonLeafsCount(), 0);
  }
}

TEST(Graph3DPatches, GridSegmentsFollowTheAxisLineEvents) {
  // Grid values every 0.5 inside the asked range; Z has no event.
  struct TLines : TObject {
    std::vector<std::pair<double, double>> Asked;
    bool Lines(const double& AFrom, const double& ATo, std::vector<double>& AValues) {
      Asked.emplace_back(AFrom, ATo);
      const double lo = std::min(AFrom, ATo), hi = std::max(AFrom, ATo);
      for (double v = std::ceil(lo * 2) / 2; v <= hi; v += 0.5) AValues.push_back(v);
      return true;
    }
  } lines;
  TSurfaceTestRig rig;
  rig.Surface->RenderLock();
  const auto height = [](double x, double z) { return x - 2 * z; };
  rig.HeightSet(height);
  rig.AxisSet(kyxsakX, 0, 2, 1);
  rig.AxisSet(kyxsakZ, 0, 2, 1);
  rig.Surface->AxisX()->OnLineGetSet(TkyxSurface3D_LineGet::Of(&lines, &TLines::Lines));
  rig.Surface->AxisZ()->StepSet(0.001);  // a fine step gives no segments without the event
  rig.Surface->RenderLevelMaxSet(2);
  rig.Surface->RenderUnlock();

  const TkyxPolygon3D* root = rig.Surface->RootPolygon();
  ASSERT_NE(root, nullptr);
  EXPECT_TRUE(root->LinesZ().empty());
  ASSERT_EQ(root->LinesX().size(), 5u);
  for (size_t i = 0; i < 5; ++i) {
    const double v = 0.5 * static_cast<double>(i);
    const TkyxLine3D& l = root->LinesX()[i];
    EXPECT_EQ(l.Point1.X, v);
    EXPECT_EQ(l.Point2.X, v);
    EXPECT_EQ(l.Point1.Z, 0);
    EXPECT_EQ(l.Point2.Z, 2);
    EXPECT_EQ(l.Point1.Y, height(v, 0));
    EXPECT_EQ(l.Point2.Y, height(v, 2));
  }
  // Each child asks for its own X span and keeps its Z edges.
  const TkyxPolygon3D* rightBottom = root->SubPolygons()->RightBottom();
  ASSERT_EQ(rightBottom->LinesX().size(), 3u);
  EXPECT_EQ(rightBottom->LinesX().front().Point1.X, 1);
  EXPECT_EQ(rightBottom->LinesX().front().Point1.Z, 1);
  EXPECT_EQ(rightBottom->LinesX().back().Point2.X, 2);
  EXPECT_EQ(rightBottom->LinesX().back().Point2.Z, 2);
  EXPECT_EQ(lines.Asked.size(), 5u);
}

TEST(Graph3DPatches, AFailingHeightInASplitFreesItsPatchesAndPassesOn) {
  TSurfaceTestRig rig;
  rig.Surface->RenderLock();
  rig.AxisSet(kyxsakX, 0, 2, 1);
  rig.AxisSet(kyxsakZ, 0, 2, 1);
  rig.Surface->RenderLevelMaxSet(3);
  // The centre of the root's RightTop child is asked only when that child,
  // the third of the split, is made.
  rig.HeightSet([](double x, double z) {
    if (x == 1.5 && z == 0.5) throw EInvalidOperation("no height here");
    return 0.0;
  });
  EXPECT_THROW(rig.Surface->RenderUnlock(), EInvalidOperation);
  const TkyxPolygon3D* root = rig.Surface->RootPolygon();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->SubPolygons(), nullptr);
  // The root, the two children made and the failing one were counted.
  EXPECT_EQ(rig.Surface->PolygonCount(), 4);

  // A render after the cause is gone builds the whole tree: the root split
  // for its size, four flat leaves.
  rig.HeightSet([](double, double) { return 0.0; });
  rig.Surface->Render();
  EXPECT_EQ(rig.Surface->PolygonCount(), 5);
  EXPECT_EQ(rig.Surface->PolygonLeafsCount(), 4);
}

TEST(Graph3DPatches, PaintModesFillOutlineAndGrid) {
  struct TCase {
    TkyxPolygon3DPaintModes Modes;
    bool Polygons;
    TBrushStyle Brush;
    bool Lines;
  };
  const TCase cases[] = {
      {{kyxppmSurface}, true, bsSolid, false},
      {{kyxppmModel}, true, bsClear, false},
      {{kyxppmSurface, kyxppmModel}, true, bsClear, false},
      {{kyxppmGrid}, false, bsSolid, true},
      {{kyxppmSurface, kyxppmGrid}, true, bsSolid, true},
      {{}, false, bsSolid, false},
  };
  struct TLines : TObject {
    bool Lines(const double& AFrom, const double& ATo, std::vector<double>& AValues) {
      AValues = {(AFrom + ATo) / 2};
      return true;
    }
  } lines;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Modes.Bits());
    TSurfaceTestRig rig;
    rig.Surface->RenderLock();
    rig.AxisSet(kyxsakX, 0, 4, 1);
    rig.AxisSet(kyxsakZ, 0, 4, 1);
    rig.Surface->AxisX()->OnLineGetSet(TkyxSurface3D_LineGet::Of(&lines, &TLines::Lines));
    rig.Surface->RenderLevelMaxSet(2);
    rig.Surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfY);
    rig.Surface->RenderUnlock();
    // What the walls left on the canvas must not leak into the fill.
    rig.Canvas3D.Brush()->SetStyle(bsClear);
    rig.Canvas3D.Pen()->SetColor(clGray);
    rig.Surface->PolygonsDisplayedSet(0);
    EXPECT_TRUE(rig.Surface->RootPolygon()->PaintTo(&rig.Canvas3D, nullptr, nullptr, c.Modes));
    EXPECT_EQ(rig.Surface->PolygonsDisplayed(), 4);

    const auto polygons = rig.Canvas.CallsOf(rckPolygon);
    EXPECT_EQ(polygons.size(), c.Polygons ? 4u : 0u);
    const TColor colour = rig.Owner.ColorOfY(rig.Surface->AxisY()->RangeMiddle());
    for (const TRecordedCall* p : polygons) {
      EXPECT_EQ(p->Pen.Color, colour);
      EXPECT_EQ(p->Brush.Style, c.Brush);
      if (c.Brush == bsSolid) EXPECT_EQ(p->Brush.Color, colour);
      EXPECT_EQ(p->Points.size(), 4u);
    }
    const auto segments = rig.Canvas.CallsOf(rckLine);
    EXPECT_EQ(segments.size(), c.Lines ? 4u : 0u);
    for (const TRecordedCall* l : segments) EXPECT_EQ(l->Pen.Color, clBlack);
  }
}

TEST(Graph3DPatches, SubPatchesPaintBackToFrontInTheProjectionsOrder) {
  // Each quadrant of the root gets its own colour; the order of the
  // painted colours is the order of the quadrants. The angles select the
  // four paint orders (rotation, tilt -30).
  struct TCase {
    double Alpha;
    TkyxProjection_PolygonsPaintOrder Order;
    std::vector<std::string> Quadrants;
  };
  const TCase cases[] = {
      {45, kyxpppoLRTB, {"LeftTop", "LeftBottom", "RightTop", "RightBottom"}},
      {300, kyxpppoRLTB, {"RightTop", "RightBottom", "LeftTop", "LeftBottom"}},
      {135, kyxpppoLRBT, {"LeftBottom", "LeftTop", "RightBottom", "RightTop"}},
      {200, kyxpppoRLBT, {"RightBottom", "RightTop", "LeftBottom", "LeftTop"}},
  };
  struct TQuadrantColours : TObject {
    TColor Colour(TkyxPolygon3D* APolygon) {
      const TkyxPoint3D& c = APolygon->CenterPoint();
      return static_cast<TColor>((c.X > 1 ? 2 : 0) + (c.Z > 1 ? 1 : 0) + 1);
    }
  } colours;
  const std::map<TColor, std::string> names{{TColor(1), "LeftTop"},
                                            {TColor(2), "LeftBottom"},
                                            {TColor(3), "RightTop"},
                                            {TColor(4), "RightBottom"}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Alpha);
    TSurfaceTestRig rig;
    rig.Projection->AlphaDegSet(c.Alpha);
    ASSERT_EQ(rig.Projection->PolygonsPaintOrder(), c.Order);
    rig.Surface->RenderLock();
    rig.AxisSet(kyxsakX, 0, 2, 1);
    rig.AxisSet(kyxsakZ, 0, 2, 1);
    rig.Surface->RenderLevelMaxSet(2);
    rig.Surface->OnPolygonColorGet =
        TkyxSurface3D_PolygonColorGetEvent::Of(&colours, &TQuadrantColours::Colour);
    rig.Surface->RenderUnlock();
    rig.Surface->RootPolygon()->PaintTo(&rig.Canvas3D, nullptr, nullptr, {kyxppmSurface});
    std::vector<std::string> painted;
    for (const TRecordedCall* p : rig.Canvas.CallsOf(rckPolygon)) painted.push_back(names.at(p->Pen.Color));
    EXPECT_EQ(painted, c.Quadrants);
  }
}
