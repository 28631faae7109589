// The surface model: heights and the flat default, the colour events'
// precedence, the render bracket and its announcements, axis changes
// rendering at once, invalid axes, the data query before painting, copies
// between surfaces and refused plane pairs, and failing events.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Canvas.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph3D/kyxGraph3D_SurfaceTestSupport.h"

using namespace kyx;
using namespace kyx::test;

namespace {

// Records announcements and renders in the order they happen: a render
// shows as the first height asked after a mark.
class TSurfaceEventLog : public TObject {
public:
  std::vector<std::string> Events;
  bool RenderSeen = false;
  void Change(TObject* /*ASender*/) {
    Events.push_back("change");
    RenderSeen = false;
  }
  double Height(const double& AX, const double& AZ) {
    if (!RenderSeen) Events.push_back("render");
    RenderSeen = true;
    return AX + AZ;
  }
};

}  // namespace

TEST(Graph3DSurface, WithoutHeightFunctionTheSurfaceIsFlatAtTheMiddleOfY) {
  TSurfaceTestRig rig;
  rig.Surface->RenderLock();
  rig.AxisSet(kyxsakX, 0, 10, 1);
  rig.AxisSet(kyxsakY, -4, 10, 1);
  rig.AxisSet(kyxsakZ, 0, 10, 1);
  rig.Surface->RenderUnlock();
  EXPECT_EQ(rig.Surface->PointGet(3, 7).Y, 3);
  const TkyxPolygon3D* root = rig.Surface->RootPolygon();
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->LeftTopPoint().X, 0);
  EXPECT_EQ(root->LeftTopPoint().Z, 0);
  EXPECT_EQ(root->RightBottomPoint().X, 10);
  EXPECT_EQ(root->RightBottomPoint().Z, 10);
  EXPECT_EQ(root->CenterPoint().Y, 3);

  rig.HeightSet([](double x, double z) { return x * 100 + z; });
  EXPECT_EQ(rig.Surface->PointGet(3, 7).Y, 307);
}

TEST(Graph3DSurface, ColourEventsPrecedence) {
  // Bound events: 1 = by height, 2 = by height and Z, P = by patch.
  struct TCase {
    bool ByY, ByYZ, ByPolygon;
    TColor Polygon, Y, YZ;
  };
  const TColor grid = static_cast<TColor>(0x123456);
  const TColor y = static_cast<TColor>(0x010000 + 5);   // ColorOfY(5)
  const TColor yz = static_cast<TColor>(0x020000 + 5);  // ColorOfYZ(5, .)
  const TColor p = static_cast<TColor>(0x030000);
  const TCase cases[] = {
      {false, false, false, grid, grid, grid},
      {true, false, false, y, y, y},
      {false, true, false, yz, yz, yz},
      // With both, a patch and YColorGet2 take the two-argument one,
      // YColorGet the one-argument one.
      {true, true, false, yz, y, yz},
      {true, true, true, p, y, yz},
      {false, false, true, p, grid, grid},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ByY << c.ByYZ << c.ByPolygon);
    TSurfaceTestRig rig;
    rig.Surface->GridColorSet(grid);
    rig.HeightSet([](double, double) { return 5.0; });
    if (c.ByY) rig.Surface->OnYColorGet = TkyxSurface3D_YColorGetEvent::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfY);
    if (c.ByYZ)
      rig.Surface->OnYColorGet2 = TkyxSurface3D_YColorGet2Event::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfYZ);
    if (c.ByPolygon)
      rig.Surface->OnPolygonColorGet =
          TkyxSurface3D_PolygonColorGetEvent::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfPolygon);
    rig.AxisSet(kyxsakZ, 0, 8, 1);  // renders: a root patch exists
    ASSERT_NE(rig.Surface->RootPolygon(), nullptr);
    EXPECT_EQ(rig.Surface->PolygonColorGet(rig.Surface->RootPolygon()), c.Polygon);
    EXPECT_EQ(rig.Surface->YColorGet(5), c.Y);
    EXPECT_EQ(rig.Surface->YColorGet2(5, 1), c.YZ);
  }
  // YColorGet with only the two-argument event asks it at Z's middle; a
  // patch is coloured at its centre's Z.
  TSurfaceTestRig rig;
  rig.Surface->OnYColorGet2 = TkyxSurface3D_YColorGet2Event::Of(&rig.Owner, &TSurfaceTestOwner::ColorOfYZ);
  rig.AxisSet(kyxsakZ, 2, 10, 1);
  rig.Owner.ColorZs.clear();
  rig.Surface->YColorGet(1);
  rig.Surface->PolygonColorGet(rig.Surface->RootPolygon());
  EXPECT_EQ(rig.Owner.ColorZs, (std::vector<double>{6, 6}));
}

TEST(Graph3DSurface, NestedRenderBracketsRenderOnceAndAnnounceOnceBeforeIt) {
  TSurfaceTestRig rig;
  TSurfaceEventLog log;
  rig.Surface->OnChange = TNotifyEvent::Of(&log, &TSurfaceEventLog::Change);
  rig.Surface->OnYCalculate = TkyxSurface3D_YCalculateEvent::Of(&log, &TSurfaceEventLog::Height);

  rig.Surface->RenderLock();
  rig.Surface->RenderLock();
  rig.Surface->AxisX()->RangeToSet(50);
  rig.Surface->AxisZ()->RangeToSet(40);
  rig.Surface->GridColorSet(clRed);
  rig.Surface->RenderUnlock();
  EXPECT_TRUE(log.Events.empty());
  EXPECT_TRUE(rig.Surface->RenderLocked());
  rig.Surface->RenderUnlock();
  EXPECT_FALSE(rig.Surface->RenderLocked());
  EXPECT_EQ(log.Events, (std::vector<std::string>{"change", "render", "change"}));
  EXPECT_EQ(rig.Surface->RootPolygon()->RightBottomPoint().X, 50);

  // Unlocked, an axis change renders at once and announces: the render's
  // own announcement and the axis change's.
  log.Events.clear();
  rig.Surface->AxisZ()->RangeToSet(30);
  EXPECT_EQ(log.Events, (std::vector<std::string>{"render", "change", "change"}));
  EXPECT_EQ(rig.Surface->RootPolygon()->RightBottomPoint().Z, 30);

  // A bracket without changes renders but announces only the render.
  log.Events.clear();
  rig.Surface->RenderLock();
  rig.Surface->RenderUnlock();
  EXPECT_EQ(log.Events, (std::vector<std::string>{"render", "change"}));
}

TEST(Graph3DSurface, SettersAnnounceOnlyChanges) {
  TSurfaceTestRig rig;
  TSurfaceEventLog log;
  rig.Surface->OnChange = TNotifyEvent::Of(&log, &TSurfaceEventLog::Change);
  rig.Surface->GridColorSet(clBlack);
  rig.Surface->RenderLevelMaxSet(10);
  rig.Surface->PolygonPaintModesSet({kyxppmSurface, kyxppmGrid});
  rig.Surface->PolygonPaintModeUpdate(kyxppmGrid, true);
  rig.Surface->PolygonPaintModeUpdate(kyxppmModel, false);
  EXPECT_TRUE(log.Events.empty());

  rig.Surface->GridColorSet(clSilver);
  rig.Surface->RenderLevelMaxSet(0);
  rig.Surface->PolygonPaintModeUpdate(kyxppmModel, true);
  rig.Surface->PolygonPaintModeUpdate(kyxppmSurface, false);
  EXPECT_EQ(rig.Surface->PolygonPaintModes(), (TkyxPolygon3DPaintModes{kyxppmModel, kyxppmGrid}));
  // The default text event announces even when it is the same.
  rig.Surface->OnAxisValueTextGetDefaultSet({});
  EXPECT_EQ(log.Events.size(), 5u);
}

TEST(Graph3DSurface, InvalidAxesLeaveNoPatchesAndPaintNothing) {
  TSurfaceTestRig rig;
  rig.DataLoad();
  rig.AxisSet(kyxsakX, 0, 10, 1);
  ASSERT_NE(rig.Surface->RootPolygon(), nullptr);
  // A range exactly one step wide does not validate.
  rig.AxisSet(kyxsakY, 0, 1, 1);
  EXPECT_FALSE(rig.Surface->AxesValidate());
  EXPECT_EQ(rig.Surface->RootPolygon(), nullptr);
  EXPECT_EQ(rig.Surface->PolygonCount(), 0);
  rig.Canvas.CallsClear();
  rig.Surface->PaintTo(&rig.Canvas3D, nullptr, nullptr);
  EXPECT_TRUE(rig.Canvas.Calls().empty());
}

TEST(Graph3DSurface, DataQueryDecidesWhetherPatchesArePainted) {
  TSurfaceTestRig rig;
  rig.Surface->RenderLock();
  rig.AxisSet(kyxsakX, 0, 4, 1);
  rig.AxisSet(kyxsakZ, 0, 4, 1);
  rig.Surface->RenderLevelMaxSet(2);
  rig.Surface->RenderUnlock();
  ASSERT_EQ(rig.Surface->PolygonCount(), 5);

  // Never invalidated: rendered, but only the walls are painted.
  rig.Surface->PaintTo(&rig.Canvas3D, nullptr, nullptr);
  const size_t wallsOnly = rig.Canvas.CallsOf(rckPolygon).size();
  EXPECT_GT(wallsOnly, 0u);
  EXPECT_EQ(rig.Surface->PolygonsDisplayed(), 0);

  // A query answering false: asked once, then not again.
  rig.Owner.DataAvailable = false;
  rig.DataLoad();
  for (int i = 0; i < 2; ++i) {
    rig.Canvas.CallsClear();
    rig.Surface->PaintTo(&rig.Canvas3D, nullptr, nullptr);
    EXPECT_EQ(rig.Canvas.CallsOf(rckPolygon).size(), wallsOnly);
  }
  EXPECT_EQ(rig.Owner.DataQueries, 1);
  EXPECT_FALSE(rig.Surface->DataLoaded());
  EXPECT_FALSE(rig.Surface->DataQueryNeeded());

  // Asked again after the next invalidation; now the four patches follow
  // the walls.
  rig.Owner.DataAvailable = true;
  rig.Surface->DataInvalidate();
  rig.Canvas.CallsClear();
  rig.Surface->PaintTo(&rig.Canvas3D, nullptr, nullptr);
  EXPECT_EQ(rig.Owner.DataQueries, 2);
  EXPECT_EQ(rig.Canvas.CallsOf(rckPolygon).size(), wallsOnly + 4);
  EXPECT_EQ(rig.Surface->PolygonsDisplayed(), 4);
  // Repainting counts afresh.
  rig.Surface->PaintTo(&rig.Canvas3D, nullptr, nullptr);
  EXPECT_EQ(rig.Surface->PolygonsDisplayed(), 4);
}

TEST(Graph3DSurface, AssignCopiesPlanesAndSettingsAndRefusesOtherKinds) {
  TSurfaceTestRig source;
  source.Surface->RenderLock();
  source.AxisSet(kyxsakX, -5, 5, 0.5);
  source.AxisSet(kyxsakY, 0, 60, 10);
  source.AxisSet(kyxsakZ, 100, 0, 25);
  source.Surface->GridColorSet(clSilver);
  source.Surface->PolygonPaintModesSet({kyxppmModel, kyxppmGrid});
  source.Surface->RenderLevelMaxSet(3);
  source.Surface->RenderUnlock();

  TSurfaceTestRig dest;
  dest.Surface->Assign(source.Surface.get());
  for (TkyxSurface3D_AxisKind kind : {kyxsakX, kyxsakY, kyxsakZ}) {
    EXPECT_EQ(dest.Surface->AxisGet(kind)->RangeFrom(), source.Surface->AxisGet(kind)->RangeFrom());
    EXPECT_EQ(dest.Surface->AxisGet(kind)->RangeTo(), source.Surface->AxisGet(kind)->RangeTo());
    EXPECT_EQ(dest.Surface->AxisGet(kind)->Step(), source.Surface->AxisGet(kind)->Step());
  }
  EXPECT_EQ(dest.Surface->GridColor(), clSilver);
  EXPECT_EQ(dest.Surface->PolygonPaintModes(), (TkyxPolygon3DPaintModes{kyxppmModel, kyxppmGrid}));
  EXPECT_EQ(dest.Surface->RenderLevelMax(), 3);
  // The copied axes rendered the copy.
  ASSERT_NE(dest.Surface->RootPolygon(), nullptr);
  EXPECT_EQ(dest.Surface->RootPolygon()->LeftBottomPoint().Z, 0);

  // A pair of another kind is refused with the kinds named, nothing changed.
  try {
    dest.Surface->AxisPlanesSet(kyxsakX, source.Surface->AxisPlanesGet(kyxsakY));
    FAIL() << "no error";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Axis Planes X assignment from Axis Plane Y is not allowed");
  }
  EXPECT_EQ(dest.Surface->AxisX()->Step(), 0.5);

  // Another class is the platform's assignment error.
  TkyxProjection* projection = Create<TkyxProjection>();
  EXPECT_THROW(source.Surface->AssignTo(projection), EConvertError);
  delete projection;
}

TEST(Graph3DSurface, AFailingHeightFunctionPassesOnFromRenderAndKeepsTheRoot) {
  TSurfaceTestRig rig;
  rig.Surface->RenderLock();
  rig.AxisSet(kyxsakX, 0, 4, 1);
  rig.AxisSet(kyxsakZ, 0, 4, 1);
  rig.Surface->RenderLevelMaxSet(3);
  int calls = 0;
  // The root's corners and centre succeed; the split fails.
  rig.HeightSet([&calls](double, double) {
    if (++calls > 5) throw EInvalidOperation("height failed");
    return 0.0;
  });
  EXPECT_THROW(rig.Surface->RenderUnlock(), EInvalidOperation);
  ASSERT_NE(rig.Surface->RootPolygon(), nullptr);
  EXPECT_EQ(rig.Surface->RootPolygon()->SubPolygons(), nullptr);
  EXPECT_EQ(rig.Surface->PolygonCount(), 1);
  EXPECT_FALSE(rig.Surface->RenderLocked());

  // A failing root leaves no tree.
  calls = 0;
  rig.HeightSet([](double, double) -> double { throw EInvalidOperation("height failed"); });
  EXPECT_THROW(rig.Surface->Render(), EInvalidOperation);
  EXPECT_EQ(rig.Surface->RootPolygon(), nullptr);
}
