// The surface axes (range, step and its signed increment, validation, grid
// values, locked announcements, copies) and the axis plane pairs (kind and
// bound checks, the corners of the planes, their back-face test and tint).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Axes.h"
#include "lib/Graph3D/kyxGraph3D_Surface.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/Graph3D/kyxGraph3D_SurfaceTestSupport.h"

namespace kyx {
namespace axes_test {

// Checks single axes first, built free-standing, and then the plane pairs a surface holds, which
// take their corners from that surface's axes. The axis tests set a range and step, then read back
// the increment, the validity, the grid values or the number of announcements. The plane tests set
// all three axes before asking for polygons, because each corner mixes bounds of the normal with
// bounds of the other two. Painting is judged by the calls left on the rig's recording canvas,
// against points run through the same projection.
class TAxisListener : public TObject {
public:
  void Changed(TObject* /*ASender*/) { ++Changes; }
  // Fills the list even when it answers false, so a test can tell a refusal from a missing result.
  bool Line(const double& AFrom, const double& ATo, std::vector<double>& AValues) {
    AValues = {AFrom, ATo};
    return Answer;
  }
  int Changes = 0;
  bool Answer = true;
};

// The caller owns the axis. It starts as 0 .. 2 with step 1, and several tests count on those
// numbers.
std::unique_ptr<TkyxSurface3D_Axis> AxisMake(TkyxSurface3D_AxisKind AKind = kyxsakX) {
  return std::unique_ptr<TkyxSurface3D_Axis>(Create<TkyxSurface3D_Axis>(AKind));
}

TEST(Graph3DAxes, RangeAndStepKeepTheSignedIncrementAndMiddle) {
  const struct {
    double From, To, Step;
    double StepInc, Middle;
    bool Valid;
  } cases[] = {
      {10, 0, 2, -2, 5, true},      // a range running downwards
      {3, 3, 1, 0, 3, false},       // empty
      {0, 1, 1, 1, 0.5, false},     // exactly one step wide
      {0, 2, 1, 1, 1, true},        // as constructed
      {0, -5, 0.5, -0.5, -2.5, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.From) + ".." + std::to_string(c.To));
    auto axis = AxisMake();
    // The step goes in first, so the increment has to follow two later range changes. In the first
    // row the range passes through 10 .. 2 before it ends as 10 .. 0.
    axis->StepSet(c.Step);
    axis->RangeFromSet(c.From);
    axis->RangeToSet(c.To);
    EXPECT_EQ(axis->StepInc(), c.StepInc);
    EXPECT_EQ(axis->RangeMiddle(), c.Middle);
    // In these rows a range is valid only when it is longer than one step: 0 .. 1 with step 1
    // fails, while 0 .. -5 with step 0.5 spans ten steps and passes.
    EXPECT_EQ(axis->Validate(), c.Valid);
  }
  // A new step on an empty range keeps the increment at 0.
  auto empty = AxisMake();
  // The start is 0 already, so this empties the range.
  empty->RangeToSet(0);
  empty->StepSet(4);
  EXPECT_EQ(empty->StepInc(), 0);
  EXPECT_EQ(empty->Step(), 4);
}

TEST(Graph3DAxes, IncrementAgainstTheRangeIsSignedBack) {
  auto axis = AxisMake();
  axis->RangeToSet(100);
  axis->StepSet(3);
  // Only the sign differs from the step: the step does not change, and the
  // increment must still point along the range, or the axis never validates.
  axis->StepIncSet(-3);
  EXPECT_EQ(axis->Step(), 3);
  EXPECT_EQ(axis->StepInc(), 3);
  EXPECT_TRUE(axis->Validate());
  // Here the size changes as well: the step takes the 5, and the sign comes from the rising range
  // 0 .. 100.
  axis->StepIncSet(-5);
  EXPECT_EQ(axis->Step(), 5);
  EXPECT_EQ(axis->StepInc(), 5);
}

TEST(Graph3DAxes, TinyStepsFailTheConsistencyCheck) {
  auto axis = AxisMake();
  EXPECT_THROW(axis->StepSet(1e-8), EAssertionFailed);
  EXPECT_THROW(axis->StepSet(-1), EAssertionFailed);
  // Both refused values leave the starting step in place.
  EXPECT_EQ(axis->Step(), 1);
}

TEST(Graph3DAxes, GridValuesWithAndWithoutTheLineEvent) {
  auto axis = AxisMake();
  // The stray 42 shows that the list is replaced, not added to: with it kept there would be 22
  // values.
  std::vector<double> values{42};
  EXPECT_TRUE(axis->LineGet(0, 100, values));
  ASSERT_EQ(values.size(), 21u);
  // The spacing of 5 is a twentieth of the asked span 0 .. 100, not the axis's step of 1.
  for (size_t i = 0; i < values.size(); ++i) EXPECT_DOUBLE_EQ(values[i], 5.0 * i);
  // Without an event only LineGet supplies default values; LineGetCheck answers false and empties
  // the list.
  EXPECT_FALSE(axis->LineGetCheck(0, 100, values));
  EXPECT_TRUE(values.empty());

  TAxisListener owner;
  axis->OnLineGetSet(TkyxSurface3D_LineGet::Of(&owner, &TAxisListener::Line));
  owner.Answer = false;
  EXPECT_FALSE(axis->LineGet(1, 2, values));
  EXPECT_FALSE(axis->LineGetCheck(1, 2, values));
  owner.Answer = true;
  EXPECT_TRUE(axis->LineGetCheck(1, 2, values));
  EXPECT_EQ(values, (std::vector<double>{1, 2}));
}

TEST(Graph3DAxes, ChangesAnnounceOnceThroughALock) {
  auto axis = AxisMake();
  TAxisListener listener;
  axis->OnChange = TNotifyEvent::Of(&listener, &TAxisListener::Changed);
  axis->Lock();
  // Locks are counted, so the first Unlock below stays silent and only the second announces, once
  // for all three range changes.
  axis->Lock();
  axis->RangeFromSet(5);
  axis->RangeToSet(50);
  axis->RangeFromSet(-5);
  axis->Unlock();
  EXPECT_EQ(listener.Changes, 0);
  axis->Unlock();
  EXPECT_EQ(listener.Changes, 1);
  EXPECT_FALSE(axis->Locked());
  // A lock without changes announces nothing; equal values are no change.
  axis->Lock();
  axis->RangeToSet(50);
  axis->Unlock();
  EXPECT_EQ(listener.Changes, 1);
  // Events announce when they differ.
  axis->OnLineGetSet(TkyxSurface3D_LineGet::Of(&listener, &TAxisListener::Line));
  // The same object and method make an equal event, so the two calls add one announcement, from 1
  // to 2.
  axis->OnLineGetSet(TkyxSurface3D_LineGet::Of(&listener, &TAxisListener::Line));
  EXPECT_EQ(listener.Changes, 2);
  axis->OnLineGetSet({});
  EXPECT_EQ(listener.Changes, 3);
}

TEST(Graph3DAxes, AssignCopiesRangeAndStepOnly) {
  auto source = AxisMake(kyxsakY);
  source->RangeFromSet(-10);
  source->RangeToSet(30);
  source->StepSet(4);
  TAxisListener owner;
  source->OnLineGetSet(TkyxSurface3D_LineGet::Of(&owner, &TAxisListener::Line));
  auto dest = AxisMake(kyxsakZ);
  dest->Assign(source.get());
  EXPECT_EQ(dest->RangeFrom(), -10);
  EXPECT_EQ(dest->RangeTo(), 30);
  EXPECT_EQ(dest->Step(), 4);
  EXPECT_EQ(dest->StepInc(), 4);
  EXPECT_EQ(dest->Kind(), kyxsakZ);
  EXPECT_FALSE(dest->OnLineGet().Assigned());
  // Any object that is not an axis will do here; the canvas is never painted on.
  TkyxCanvas3D other(nullptr, nullptr);
  EXPECT_THROW(dest->Assign(&other), EConvertError);
}

TEST(Graph3DAxes, AxisPaintsABlackLineAlongItself) {
  test::TSurfaceTestRig rig;
  // The projection has to be fitted first: until then every point lands on one pixel, and the two
  // ends could not be told apart.
  rig.Projection->ViewportSetup(TRect{0, 0, 300, 200}, {0, 10, 10, 10}, {0, 10, 10, 10}, {0, 10, 10, 10});
  TkyxSurface3D_Axis* z = rig.Surface->AxisGet(kyxsakZ);
  z->RangeFromSet(2);
  z->RangeToSet(8);
  z->PaintTo(&rig.Canvas3D);
  const auto lines = rig.Canvas.CallsOf(rckLine);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]->A, rig.Projection->Point3DToPoint({0, 0, 2}));
  EXPECT_EQ(lines[0]->B, rig.Projection->Point3DToPoint({0, 0, 8}));
  EXPECT_EQ(lines[0]->Pen.Color, clBlack);
}

TEST(Graph3DAxisPlanes, KindAndBoundChecksChangeNothing) {
  test::TSurfaceTestRig rig;
  TkyxSurface3D_AxisPlanes* xPlanes = rig.Surface->AxisPlanesGet(kyxsakX);
  auto y = AxisMake(kyxsakY);
  y->RangeToSet(77);
  try {
    xPlanes->NormalSet(y.get());
    // Without this the test would pass silently if nothing were thrown, as the message is checked
    // only in the handler.
    FAIL() << "an axis of another kind was taken";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Axis X assignment from axis Y is not allowed");
  }
  // 2 is the end the axis was constructed with, so nothing of the refused 77 got in.
  EXPECT_EQ(xPlanes->Normal()->RangeTo(), 2);
  auto x = AxisMake(kyxsakX);
  x->RangeToSet(77);
  xPlanes->NormalSet(x.get());
  EXPECT_EQ(xPlanes->Normal()->RangeTo(), 77);
  EXPECT_THROW(xPlanes->NormalSet(nullptr), EAssertionFailed);

  try {
    xPlanes->PlaneSet(kyxarbFrom, xPlanes->To_());
    FAIL() << "a plane of the other bound was taken";
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Axis Plane \"From\" assignment from Axis Plane \"To\" is not allowed");
  }
  // Only the bound has to match: a "To" plane of the Z pair is accepted by the X pair, and the
  // plane there still belongs to the X pair.
  EXPECT_NO_THROW(xPlanes->PlaneSet(kyxarbTo, rig.Surface->AxisPlanesGet(kyxsakZ)->To_()));
  EXPECT_EQ(xPlanes->To_()->Master(), xPlanes);
  EXPECT_THROW(xPlanes->PlaneSet(kyxarbTo, nullptr), EAssertionFailed);
  EXPECT_THROW(xPlanes->AssignTo(y.get()), EInvalidCast);
  EXPECT_THROW(TkyxSurface3D_AxisPlanes(nullptr, kyxsakX), EAssertionFailed);
}

TEST(Graph3DAxisPlanes, PlaneCornersFollowTheAxisCycle) {
  test::TSurfaceTestRig rig;
  // Each axis has its own magnitude, so a coordinate tells at once which axis and bound it came
  // from: 200 can only be the end of Z.
  rig.AxisSet(kyxsakX, 1, 2, 0.5);
  rig.AxisSet(kyxsakY, 10, 20, 5);
  rig.AxisSet(kyxsakZ, 100, 200, 50);
  TkyxSurface3D_AxisPlanes* yPlanes = rig.Surface->AxisPlanesGet(kyxsakY);
  EXPECT_EQ(yPlanes->aX(), rig.Surface->AxisGet(kyxsakZ));
  EXPECT_EQ(yPlanes->aY(), rig.Surface->AxisGet(kyxsakX));
  // Normal Y: corner (a, b) has Z at bound a and X at bound b.
  const TkyxPolygon3D_Points from = yPlanes->From()->PolygonGet();
  EXPECT_EQ(from.LeftBottom, (TkyxPoint3D{1, 10, 100}));
  EXPECT_EQ(from.LeftTop, (TkyxPoint3D{2, 10, 100}));
  EXPECT_EQ(from.RightBottom, (TkyxPoint3D{1, 10, 200}));
  EXPECT_EQ(from.RightTop, (TkyxPoint3D{2, 10, 200}));
  const TkyxPolygon3D_Points to = yPlanes->To_()->PolygonGet();
  // The corners run round the other way than on the "From" plane. Seen along Y the two outlines
  // have opposite senses, which is what lets the back-face test separate them.
  EXPECT_EQ(to.LeftBottom, (TkyxPoint3D{2, 20, 200}));
  EXPECT_EQ(to.LeftTop, (TkyxPoint3D{2, 20, 100}));
  EXPECT_EQ(to.RightBottom, (TkyxPoint3D{1, 20, 200}));
  EXPECT_EQ(to.RightTop, (TkyxPoint3D{1, 20, 100}));
}

TEST(Graph3DAxisPlanes, OnePlaneOfEachPairFacesTheViewer) {
  test::TSurfaceTestRig rig;
  rig.AxisSet(kyxsakX, 0, 10, 1);
  rig.AxisSet(kyxsakY, 0, 10, 1);
  rig.AxisSet(kyxsakZ, 0, 10, 1);
  const double views[][2] = {{60, -30}, {45, -45}, {200, 20}, {300, 120}};
  for (const auto& v : views) {
    rig.Projection->AlphaDegSet(v[0]);
    rig.Projection->BetaDegSet(v[1]);
    rig.Projection->ViewportSetup(TRect{0, 0, 400, 300}, {0, 10, 10, 10}, {0, 10, 10, 10}, {0, 10, 10, 10});
    for (int k = 0; k < 3; ++k) {
      TkyxSurface3D_AxisPlanes* pair = rig.Surface->AxisPlanesGet(static_cast<TkyxSurface3D_AxisKind>(k));
      // Two booleans that differ mean exactly one plane of the pair is visible.
      EXPECT_NE(rig.Projection->IsVisible(pair->From()->PolygonGet()),
                rig.Projection->IsVisible(pair->To_()->PolygonGet()))
          << "view " << v[0] << "/" << v[1] << " normal " << k;
    }
  }
  // In the default view the planes at the range starts face the viewer,
  // and the pair paints only those, tinted in the normal's colour.
  rig.Projection->AlphaDegSet(60);
  rig.Projection->BetaDegSet(-30);
  rig.Projection->ViewportSetup(TRect{0, 0, 400, 300}, {0, 10, 10, 10}, {0, 10, 10, 10}, {0, 10, 10, 10});
  rig.Canvas.CallsClear();
  rig.Surface->AxisPlanesGet(kyxsakX)->PaintTo(&rig.Canvas3D);
  const auto polygons = rig.Canvas.CallsOf(rckPolygon);
  ASSERT_EQ(polygons.size(), 1u);
  const TkyxPolygon3D_Points p = rig.Surface->AxisPlanesGet(kyxsakX)->From()->PolygonGet();
  // The corners go round the edge, left side up and right side down, so the outline does not cross
  // itself.
  EXPECT_EQ(polygons[0]->Points, rig.Projection->Points3DToPoints({p.LeftBottom, p.LeftTop, p.RightTop, p.RightBottom}));
  // White towards green ($008000) at 0.4; the brush white towards that at 0.2.
  EXPECT_EQ(polygons[0]->Pen.Color, TColor(0x99CC99));
  // The pen's red is 255 - 0.4 x 255 = 153 ($99). The brush goes a fifth of the way from 255 to
  // that: 255 - 0.2 x 102 = 234.6, rounded to 235 ($EB).
  EXPECT_EQ(polygons[0]->Brush.Color, TColor(0xEBF5EB));
  EXPECT_EQ(polygons[0]->Brush.Style, bsSolid);
}

}  // namespace axes_test
}  // namespace kyx
