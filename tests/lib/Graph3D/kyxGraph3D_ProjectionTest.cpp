// The projection against the numpy model of tests/reference/make_graph3d_projection.py
// (matrix, fitting, perspective, paint order, the box corners' pixels), its
// announcements and locks, the mutual exclusion of dimetric and perspective,
// and the 3-D canvas wrapper on the recording canvas.

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "lib/Graph3D/kyxGraph3D_Projection.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/RecordingCanvas.h"

namespace kyx {
namespace projection_test {

using TFields = std::vector<std::string>;

// Empty fields inside a line survive, but getline yields nothing after a final separator: "a;;b"
// gives three fields and "a;b;" only two. An empty line gives an empty vector, which the reader
// has to skip before it looks at field 0.
TFields Split(const std::string& ALine) {
  TFields result;
  std::stringstream in(ALine);
  std::string field;
  while (std::getline(in, field, ';')) result.push_back(field);
  return result;
}

// std::stod throws on text that does not start with a number, so a malformed row ends the reading
// with an exception instead of passing as 0.
double D(const std::string& AText) { return std::stod(AText); }
int32_t I(const std::string& AText) { return static_cast<int32_t>(std::stol(AText)); }

// Index is a bit mask that CornerOf turns back into a model point. Point holds the projection
// before rounding and Pixel the rounded one, so both stages can be compared separately.
struct TReferenceCorner {
  int Index = 0;
  TPointR8 Point;
  TPoint Pixel;
};

// Collects one "case" row and the detail rows that follow it up to the next "case" row.
struct TReferenceCase {
  std::string Name;
  double Alpha = 0, Beta = 0, Fov = 0, Zoom = 0;
  bool Dimetric = false, Perspective = false;
  TRect Rect;
  TkyxProjectionAxisViewport Axes[3];
  // Matrix has the nine elements in the order of the projection's own index. Units and Shifts are
  // indexed by axis kind, and PerspectiveValues holds distance, near plane and plane ratio in that
  // order.
  std::vector<double> Matrix, Units, Shifts, PerspectiveValues;
  TPoint Central;
  std::string Order;
  std::vector<TReferenceCorner> Corners;
};

// The perspective and paint-order rows stay unparsed, tag included, so their data starts at field
// 1.
struct TReference {
  std::vector<TReferenceCase> Cases;
  std::vector<TFields> PerspectiveCases;
  std::vector<TFields> OrderCases;
};

// The table is parsed once, on the first call, and shared by the tests as a constant. The lambda
// returns a value, so it can only use EXPECT, not ASSERT. An unreadable table therefore leaves
// empty lists, which is why the case and paint-order tests assert on the number of rows before
// they loop.
const TReference& Reference() {
  static const TReference reference = [] {
    TReference r;
    std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/projection_reference.csv");
    EXPECT_TRUE(in.good()) << "projection_reference.csv missing";
    std::string line;
    while (std::getline(in, line)) {
      const TFields f = Split(line);
      if (f.empty()) continue;
      const auto values = [&] {
        std::vector<double> v;
        for (size_t i = 1; i < f.size(); ++i) v.push_back(D(f[i]));
        return v;
      };
      if (f[0] == "case") {
        TReferenceCase c;
        c.Name = f[1];
        c.Alpha = D(f[2]);
        c.Beta = D(f[3]);
        c.Dimetric = f[4] == "1";
        c.Perspective = f[5] == "1";
        c.Fov = D(f[6]);
        c.Zoom = D(f[7]);
        c.Rect = TRect{I(f[8]), I(f[9]), I(f[10]), I(f[11])};
        // Axis k takes the three fields from 12 + 3k, so the axes start at fields 12, 15 and 18.
        // From 0, to 100, step 10 becomes {0, 100, 100, 10}: the span keeps its sign, while the
        // number of steps is made positive.
        for (int k = 0; k < 3; ++k) {
          const double from = D(f[12 + 3 * k]), to = D(f[13 + 3 * k]), step = D(f[14 + 3 * k]);
          c.Axes[k] = {from, to, to - from, std::fabs((to - from) / step)};
        }
        r.Cases.push_back(c);
      } else if (f[0] == "matrix") {
        // Detail rows go to the case read last, so the table has to give a "case" row before any
        // of them; back() on an empty list is undefined.
        r.Cases.back().Matrix = values();
      } else if (f[0] == "central") {
        r.Cases.back().Central = {I(f[1]), I(f[2])};
      } else if (f[0] == "units") {
        r.Cases.back().Units = values();
      } else if (f[0] == "shifts") {
        r.Cases.back().Shifts = values();
      } else if (f[0] == "perspective") {
        r.Cases.back().PerspectiveValues = values();
      } else if (f[0] == "order") {
        r.Cases.back().Order = f[1];
      } else if (f[0] == "corner") {
        r.Cases.back().Corners.push_back({I(f[1]), {D(f[2]), D(f[3])}, {I(f[4]), I(f[5])}});
      } else if (f[0] == "perspcase") {
        r.PerspectiveCases.push_back(f);
      } else if (f[0] == "ordercase") {
        r.OrderCases.push_back(f);
      }
    }
    return r;
  }();
  return reference;
}

// The enum value is the index into the names, so the array must follow the order of the enum's
// declaration. Comparing names rather than numbers matches the text in the table and makes a
// failure readable.
const char* OrderName(TkyxProjection_PolygonsPaintOrder AOrder) {
  static const char* const CNames[] = {"kyxpppoLRTB", "kyxpppoRLTB", "kyxpppoLRBT", "kyxpppoRLBT"};
  return CNames[AOrder];
}

// The tolerance is relative for large values and absolute below 1: an expected 500 allows a
// difference of 5e-7, an expected 0.5 allows 1e-9.
void ExpectNear(double AActual, double AExpected, const std::string& AWhat) {
  EXPECT_NEAR(AActual, AExpected, 1e-9 * std::max(1.0, std::fabs(AExpected))) << AWhat;
}

// Counts the announcements of a projection or perspective.
class TChangeCounter : public TObject {
public:
  void Changed(TObject* /*ASender*/) { ++Count; }
  TNotifyEvent Event() { return TNotifyEvent::Of(this, &TChangeCounter::Changed); }
  int Count = 0;
};

// Owns the projection and deletes it at the end of the test, also when an ASSERT returns early. P
// is open because Assign and the canvas wrapper take the plain pointer. Use one holder per
// projection and do not copy it, since each copy would delete the same object.
struct TProjectionHolder {
  TProjectionHolder() : P(Create<TkyxProjection>()) {}
  ~TProjectionHolder() { delete P; }
  TkyxProjection* operator->() const { return P; }
  TkyxProjection* P;
};

TkyxProjectionAxisViewport AxisOf(double AFrom, double ATo, double AStep) {
  return {AFrom, ATo, ATo - AFrom, std::fabs((ATo - AFrom) / AStep)};
}

// Bit k of the index chooses the end of axis k. Index 5 is binary 101, so axes 0 and 2 stand at
// RangeTo and axis 1 at RangeFrom; 0 to 7 cover the whole box.
TkyxPoint3D CornerOf(const TReferenceCase& ACase, int AIndex) {
  TkyxPoint3D p;
  for (int k = 0; k < 3; ++k) {
    const TkyxProjectionAxisViewport& a = ACase.Axes[k];
    p[static_cast<TkyxSurface3D_AxisKind>(k)] = (AIndex >> k) & 1 ? a.RangeTo : a.RangeFrom;
  }
  return p;
}

TEST(Graph3DProjection, FittingAndBoxCornersMatchTheNumpyModel) {
  ASSERT_GE(Reference().Cases.size(), 10u);
  for (const TReferenceCase& c : Reference().Cases) {
    SCOPED_TRACE(c.Name);
    TProjectionHolder p;
    TChangeCounter changes;
    p->Lock();
    p->AlphaDegSet(c.Alpha);
    p->BetaDegSet(c.Beta);
    p->DimetricSet(c.Dimetric);
    p->ZoomPercentSet(c.Zoom);
    p->Perspective()->EnabledSet(c.Perspective);
    p->Perspective()->FieldOfView__degSet(c.Fov);
    p->Unlock();
    // Attached after the settings are made, so the counter sees nothing but what the fitting
    // itself announces.
    p->OnChange = changes.Event();
    p->ViewportSetup(c.Rect, c.Axes[0], c.Axes[1], c.Axes[2]);
    EXPECT_EQ(changes.Count, 0) << "the fitting announces nothing";
    EXPECT_FALSE(p->Locked());
    for (size_t i = 0; i < 9; ++i) ExpectNear(p->Matrix()[i], c.Matrix[i], "matrix " + std::to_string(i));
    EXPECT_EQ(p->CentralPoint(), c.Central);
    EXPECT_EQ(p->Viewport(), c.Rect);
    for (int k = 0; k < 3; ++k) {
      const auto kind = static_cast<TkyxSurface3D_AxisKind>(k);
      ExpectNear(p->UnitGet(kind), c.Units[static_cast<size_t>(k)], "unit " + std::to_string(k));
      ExpectNear(p->ShiftGet(kind), c.Shifts[static_cast<size_t>(k)], "shift " + std::to_string(k));
    }
    // The perspective's values are read only when it is on, so a case without it needs no such row
    // in the table.
    if (p->Perspective()->Enabled()) {
      ExpectNear(p->Perspective()->Distance(), c.PerspectiveValues[0], "distance");
      ExpectNear(p->Perspective()->NearPlane(), c.PerspectiveValues[1], "near plane");
      ExpectNear(p->Perspective()->PlaneRatio(), c.PerspectiveValues[2], "plane ratio");
    }
    // A case that asks for both dimetric and perspective must end with the perspective off.
    EXPECT_EQ(p->Perspective()->Enabled(), c.Perspective && !c.Dimetric);
    EXPECT_STREQ(OrderName(p->PolygonsPaintOrder()), c.Order.c_str());
    ASSERT_EQ(c.Corners.size(), 8u);
    for (const TReferenceCorner& corner : c.Corners) {
      const TkyxPoint3D model = CornerOf(c, corner.Index);
      // The unrounded point is compared with a tolerance, the pixel exactly. A failure in the
      // pixel alone thus points to the rounding and not to the matrix.
      const TPointR8 f = p->Point3DToPointF(model);
      ExpectNear(f.X, corner.Point.X, "corner x " + std::to_string(corner.Index));
      ExpectNear(f.Y, corner.Point.Y, "corner y " + std::to_string(corner.Index));
      EXPECT_EQ(p->Point3DToPoint(model), corner.Pixel) << "corner " << corner.Index;
    }
  }
}

TEST(Graph3DProjection, PerspectiveParametersMatchTheModel) {
  for (const TFields& f : Reference().PerspectiveCases) {
    SCOPED_TRACE(f[1] + " " + f[2] + " " + f[3]);
    TkyxProjection_Perspective* perspective = Create<TkyxProjection_Perspective>();
    TChangeCounter changes;
    // Fields 1 to 3 are the inputs and 4 to 6 the expected results. The counter is attached before
    // the setters, but only one announcement is demanded, because how many of them announce may
    // depend on the values in the row.
    perspective->OnChange = changes.Event();
    perspective->EnabledSet(true);
    perspective->BoundSphereRadiusSet(D(f[1]));
    perspective->NearPlaneRadiusSet(D(f[2]));
    perspective->FieldOfView__degSet(D(f[3]));
    ExpectNear(perspective->Distance(), D(f[4]), "distance");
    ExpectNear(perspective->NearPlane(), D(f[5]), "near plane");
    ExpectNear(perspective->PlaneRatio(), D(f[6]), "plane ratio");
    EXPECT_GE(changes.Count, 1);
    delete perspective;
  }
}

TEST(Graph3DProjection, PaintOrderFollowsTheTruthTable) {
  ASSERT_FALSE(Reference().OrderCases.empty());
  // One projection serves all rows, so each row starts from the state the row before left behind.
  // That is sound only because every row sets all three inputs, and it also checks that the order
  // is recomputed after each change.
  TProjectionHolder p;
  for (const TFields& f : Reference().OrderCases) {
    p->DimetricSet(f[3] == "1");
    p->AlphaDegSet(D(f[1]));
    p->BetaDegSet(D(f[2]));
    EXPECT_STREQ(OrderName(p->PolygonsPaintOrder()), f[4].c_str())
        << "alpha " << f[1] << " beta " << f[2] << " dimetric " << f[3];
  }
}

TEST(Graph3DProjection, ConstructionIsQuietAndEveryPointMapsToTheCentreBeforeFitting) {
  TProjectionHolder p;
  EXPECT_EQ(p->AlphaDeg(), 60);
  EXPECT_EQ(p->BetaDeg(), -30);
  EXPECT_EQ(p->GammaDeg(), 0);
  EXPECT_EQ(p->PolygonsPaintOrder(), kyxpppoLRTB);
  EXPECT_EQ(p->ResolutionPixels(), 16);
  EXPECT_FALSE(p->Locked());
  ExpectNear(p->Matrix()[0], 0.5, "cos 60 after construction");
  p->CentralPointSet({17, -4});
  // Without a fitted viewport the size of the coordinates must not matter: even 1e6 lands on the
  // central point.
  for (const TkyxPoint3D& point : {TkyxPoint3D{0, 0, 0}, TkyxPoint3D{1e6, -3, 42}})
    EXPECT_EQ(p->Point3DToPoint(point), (TPoint{17, -4}));
}

TEST(Graph3DProjection, LockHoldsBackMatrixAndAnnouncements) {
  TProjectionHolder p;
  TChangeCounter changes;
  p->OnChange = changes.Event();
  p->Lock();
  p->AlphaDegSet(0);
  p->ZoomPercentSet(50);
  EXPECT_EQ(changes.Count, 0);
  // Element 0 is the cosine of alpha here: 0.5 for the initial 60 degrees, and 1 once alpha 0 has
  // been worked in by the unlock.
  EXPECT_NEAR(p->Matrix()[0], 0.5, 1e-12) << "matrix waits for the unlock";
  EXPECT_EQ(p->Zoom(), 0.5) << "values change at once";
  p->Unlock();
  EXPECT_EQ(changes.Count, 0) << "unlocking does not announce";
  EXPECT_EQ(p->Matrix()[0], 1.0);
  // Setting the same value again is no change.
  p->AlphaDegSet(0);
  EXPECT_EQ(changes.Count, 0);
  // Gamma is announced but never moves a pixel.
  p->ViewportSetup(TRect{0, 0, 300, 200}, AxisOf(0, 10, 1), AxisOf(0, 10, 1), AxisOf(0, 10, 1));
  // The fitting is silent, so the count is still 0 here and the single announcement expected below
  // can come only from gamma.
  const TPointR8 before = p->Point3DToPointF({3, 7, 2});
  p->GammaDegSet(33);
  EXPECT_EQ(changes.Count, 1);
  EXPECT_EQ(p->Point3DToPointF({3, 7, 2}), before);
}

TEST(Graph3DProjection, DimetricAndPerspectiveExcludeEachOther) {
  TProjectionHolder p;
  TChangeCounter changes;
  p->Perspective()->EnabledSet(true);
  // Attached after the perspective is switched on, so that change is not in the count of two.
  p->OnChange = changes.Event();
  // The perspective's own change first, then the dimetric one.
  p->DimetricSet(true);
  EXPECT_FALSE(p->Perspective()->Enabled());
  EXPECT_EQ(changes.Count, 2);
  changes.Count = 0;
  p->Perspective()->EnabledSet(true);
  EXPECT_FALSE(p->Dimetric());
  // Only one announcement arrives, although two properties change. The two directions are not
  // symmetric in this respect.
  EXPECT_EQ(changes.Count, 1);
}

TEST(Graph3DProjection, FieldOfViewAndResolutionSettings) {
  TProjectionHolder p;
  TkyxProjection_Perspective* perspective = p->Perspective();
  perspective->EnabledSet(true);
  // A field of view of 0 is stored as 0.01, while a negative one is stored as given; both switch
  // the perspective off. It therefore has to be switched on again before the second check, which
  // would otherwise prove nothing.
  perspective->FieldOfView__degSet(0);
  EXPECT_EQ(perspective->FieldOfView__deg(), 0.01);
  EXPECT_FALSE(perspective->Enabled());
  perspective->EnabledSet(true);
  perspective->FieldOfView__degSet(-7);
  EXPECT_EQ(perspective->FieldOfView__deg(), -7);
  EXPECT_FALSE(perspective->Enabled());

  p->ResolutionPixelsMaxSet(8);
  EXPECT_EQ(p->ResolutionPixels(), 8) << "follows the maximum while equal to it";
  // With the resolution at 4 and the maximum at 8 the two are no longer equal, so raising the
  // maximum to 16 must leave the 4 alone. The refused 0 must not change it either.
  p->ResolutionPixelsSet(4);
  p->ResolutionPixelsMaxSet(16);
  EXPECT_EQ(p->ResolutionPixels(), 4);
  EXPECT_THROW(p->ResolutionPixelsSet(0), EAssertionFailed);
  EXPECT_EQ(p->ResolutionPixels(), 4);
}

TEST(Graph3DProjection, AssignCopiesTheViewAndRefusesOtherClasses) {
  TProjectionHolder source, dest;
  source->AlphaDegSet(10);
  source->BetaDegSet(20);
  source->GammaDegSet(5);
  source->ZoomPercentSet(80);
  source->ResolutionPixelsSet(2);
  source->Perspective()->FieldOfView__degSet(12);
  source->Perspective()->EnabledSet(true);
  source->Perspective()->BoundSphereRadiusSet(40);
  dest->Assign(source.P);
  EXPECT_EQ(dest->AlphaDeg(), 10);
  EXPECT_EQ(dest->BetaDeg(), 20);
  EXPECT_EQ(dest->GammaDeg(), 5);
  EXPECT_EQ(dest->ZoomPercent(), 80);
  EXPECT_EQ(dest->ResolutionPixels(), 2);
  EXPECT_TRUE(dest->Perspective()->Enabled());
  EXPECT_EQ(dest->Perspective()->FieldOfView__deg(), 12);
  // The distance is computed, not set, so equal distances show that the values behind it were
  // copied as well.
  EXPECT_EQ(dest->Perspective()->Distance(), source->Perspective()->Distance());
  EXPECT_EQ(dest->PolygonsPaintOrder(), source->PolygonsPaintOrder());
  TkyxCanvas3D other(nullptr, nullptr);
  EXPECT_THROW(dest->Assign(&other), EConvertError);
  EXPECT_THROW(dest->Perspective()->Assign(source.P), EConvertError);
}

TEST(Graph3DProjection, IntegerOverflowRaisesAndTheFittingUnlocks) {
  TProjectionHolder p;
  // A rectangle wider than 32 bits.
  EXPECT_THROW(p->ViewportSetup(TRect{-100, 0, 2147483647, 600}, AxisOf(0, 10, 1), AxisOf(0, 10, 1),
                                AxisOf(0, 10, 1)),
               EIntOverflow);
  EXPECT_FALSE(p->Locked());
  // The back-face test's cross product at an extreme zoom.
  p->ViewportSetup(TRect{0, 0, 800, 600}, AxisOf(0, 10, 1), AxisOf(0, 10, 1), AxisOf(0, 10, 1));
  const TkyxPolygon3D_Points face{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}, {10, 10, 0}};
  EXPECT_NO_THROW(p->IsVisible(face));
  // 1e6 percent is a factor of 10000. Edges of some hundred pixels grow to millions, and the
  // product of two such lengths is far beyond 32 bits.
  p->ZoomPercentSet(1e6);
  EXPECT_THROW(p->IsVisible(face), EIntOverflow);
}

TEST(Graph3DProjection, BackFaceTestAndVertexOrder) {
  TProjectionHolder p;
  p->ViewportSetup(TRect{0, 0, 400, 400}, AxisOf(0, 10, 1), AxisOf(0, 10, 1), AxisOf(0, 10, 1));
  // The Z = 0 wall seen from the default view, its corners in both turning
  // directions; an edge-on polygon (all corners on one pixel) faces the viewer.
  const TkyxPolygon3D_Points front{{0, 0, 0}, {0, 10, 0}, {10, 0, 0}, {10, 10, 0}};
  // The second and third corners are exchanged, which reverses the turning direction. The check
  // below demands only that the two results differ, not which of them is visible.
  const TkyxPolygon3D_Points back{{0, 0, 0}, {10, 0, 0}, {0, 10, 0}, {10, 10, 0}};
  EXPECT_NE(p->IsVisible(front), p->IsVisible(back));
  EXPECT_TRUE(p->IsVisible(TkyxPolygon3D_Points{}));

  TkyxPolygonPoints byOrder;
  p->PolygonPointsGet(front, byOrder);
  EXPECT_EQ(p->PolygonsPaintOrder(), kyxpppoLRTB);
  // For this paint order the corners run round the outline: left top, left bottom, right bottom,
  // right top. Going from corner to corner in this way keeps the polygon from crossing itself.
  const TkyxPolygonPoints expected{p->Point3DToPoint(front.LeftTop), p->Point3DToPoint(front.LeftBottom),
                                   p->Point3DToPoint(front.RightBottom), p->Point3DToPoint(front.RightTop)};
  EXPECT_EQ(byOrder, expected);
  TkyxPolygonPoints byIndices;
  // The caller chooses the corners here, and one may occur twice, as RightTop does.
  p->PolygonPointsGet(front, {kyxp3DiiRightTop, kyxp3DiiLeftBottom, kyxp3DiiRightTop, kyxp3DiiLeftTop}, byIndices);
  EXPECT_EQ(byIndices[0], p->Point3DToPoint(front.RightTop));
  EXPECT_EQ(byIndices[3], p->Point3DToPoint(front.LeftTop));
}

TEST(Graph3DProjection, CanvasWrapperDrawsTheRoundedProjections) {
  TProjectionHolder p;
  p->ViewportSetup(TRect{0, 0, 500, 400}, AxisOf(0, 10, 1), AxisOf(0, 10, 1), AxisOf(0, 10, 1));
  TRecordingCanvas canvas;
  TkyxCanvas3D c3d(&canvas, p.P);
  EXPECT_EQ(c3d.Pen(), canvas.Pen());
  const TkyxPoint3D a{1, 2, 3}, b{9, 8, 7};
  c3d.DrawLine(a, b);
  c3d.DrawLine(0, 0, 0, 10, 10, 10);
  // Lines, polygon and text are recorded as separate kinds of call, so each kind is counted on its
  // own and compared with what the projection gives for the same points.
  c3d.Polygon(std::vector<TkyxPoint3D>{a, b, {5, 5, 5}});
  c3d.TextOut(b, "y");
  const auto lines = canvas.CallsOf(rckLine);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]->A, p->Point3DToPoint(a));
  EXPECT_EQ(lines[0]->B, p->Point3DToPoint(b));
  EXPECT_EQ(lines[1]->A, p->Point3DToPoint({0, 0, 0}));
  EXPECT_EQ(lines[1]->B, p->Point3DToPoint({10, 10, 10}));
  const auto polygons = canvas.CallsOf(rckPolygon);
  ASSERT_EQ(polygons.size(), 1u);
  EXPECT_EQ(polygons[0]->Points, p->Points3DToPoints(std::vector<TkyxPoint3D>{a, b, {5, 5, 5}}));
  const auto texts = canvas.CallsOf(rckTextOut);
  ASSERT_EQ(texts.size(), 1u);
  EXPECT_EQ(texts[0]->A, p->Point3DToPoint(b));
}

TEST(Graph3DProjection, PointCoordinatesByAxis) {
  const TkyxPoint3D p = TkyxPoint3D::Create(kyxsakZ, 4);
  EXPECT_EQ(p, (TkyxPoint3D{0, 0, 4}));
  // MoveTo sets the coordinate instead of adding to it, and returns a new point: p is constant and
  // still {0, 0, 4} in the sum below, which gives {1, 2, 7}.
  EXPECT_EQ(p.MoveTo(kyxsakX, -1), (TkyxPoint3D{-1, 0, 4}));
  EXPECT_EQ((p + TkyxPoint3D{1, 2, 3}), (TkyxPoint3D{1, 2, 7}));
  EXPECT_EQ(Surface3D_AxisKindNext(kyxsakZ), kyxsakX);
}

}  // namespace projection_test
}  // namespace kyx
