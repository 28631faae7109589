// The four axes on the graph control: their sub-layers, orientation, zoom
// reference areas and zoom entry points, constraints, hit tests, painting
// one sub-layer at a time and copies.

#include "lib/Graph/kyxGraphLayer_Axis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "lib/Graph/kyxGraphLayer_Text.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Screen.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// Constraints that allow ranges within [Low, High] (in the line's values,
// logarithms on a logarithmic line) and force a refused range into them.
class TAxisTestBounds : public TkyxGraphLayer_AxisConstraintsBase {
public:
  explicit TAxisTestBounds(TComponent* AOwner) : TkyxGraphLayer_AxisConstraintsBase(AOwner) {}
  // Clamps both ends in place, even when it then answers false. With the defaults, 0 to 2000
  // becomes 0 to 1000 and is accepted, while 2000 to 3000 becomes 2000 to 1000 and is refused
  // because nothing is left of it.
  bool RangeAllowedForceInternal(TkyxGraphLayer_Axis*, TkyxMeasuredData& AFrom, TkyxMeasuredData& ATo) override {
    AFrom = std::max(AFrom, Low);
    ATo = std::min(ATo, High);
    return AFrom < ATo;
  }
  void AxisNotification(TkyxGraphLayer_Axis* AAxis, TOperation AOperation) override {
    Notifications.push_back({AAxis, AOperation});
  }
  // Pure check without changing the range. Both limits are inclusive, so a range that exactly
  // equals Low to High passes.
  bool RangeAllowed(TkyxGraphLayer_Axis*, TkyxMeasuredData AFrom, TkyxMeasuredData ATo) override {
    return Low <= AFrom && ATo <= High;
  }
  bool ScrollValidate(TkyxGraphLayer_Axis*, TkyxMeasuredData&, TkyxMeasuredData&) override { return true; }

  double Low = 0;
  double High = 1000;
  // Every notification in order of arrival. The tests compare the axis pointers by address only,
  // so an entry may outlast its axis.
  std::vector<std::pair<TkyxGraphLayer_Axis*, TOperation>> Notifications;
};

// A bottom axis whose class redeclares a published sub-layer property with a
// class that is no such sub-layer.
class TAxisTestWrongScaleText : public TkyxGraphLayer_Axis_Bottom {
  KYX_DECLARE_CLASS(TAxisTestWrongScaleText, TkyxGraphLayer_Axis_Bottom)
public:
  using TkyxGraphLayer_Axis_Bottom::TkyxGraphLayer_Axis_Bottom;
  // The return type is what counts here: it gives the redeclared property a class that is no scale
  // text. The test expects the axis to fail while it is built.
  TkyxGraphPicture* WrongGet() const { return nullptr; }
};

// The name has to match the inherited property, since it is the redeclaration of "ScaleText" that
// misleads the axis when it looks up the class to make.
KYX_IMPLEMENT_CLASS(TAxisTestWrongScaleText) { b.Prop("ScaleText", &TAxisTestWrongScaleText::WrongGet); }

class AxisTest : public ::testing::Test {
protected:
  TkyxGraphLayer_AxisLine_Base* BottomLine() { return g.Graph->Axis_Bottom()->AxisLineGet(); }
  // Sets the type before the range, so that the range is laid out linearly and the pixel
  // arithmetic in the tests holds. The range given also becomes the default one.
  void BottomLinear(double AFrom, double ATo) {
    BottomLine()->AxisTypeSet(gatNormal);
    BottomLine()->RangeDefaultUpdate(AFrom, ATo, true);
  }

  // Declared before the graph so that the density is fixed when the graph is built and stays so
  // until it is destroyed. The pixel positions in the tests count on it.
  TScreenDensityScope density{96};
  TkyxGraphTestGraph g;
};

TEST_F(AxisTest, NewGraphShowsBottomLeftAndAnEmptyTopAxis) {
  struct Case {
    TkyxGraphAxisPosition Position;
    TkyxGraphLayerType Type;
    // LinesVisible is the expected state of the axis line and the scale text, separate from that
    // of the axis itself: the top axis is visible while both of these are hidden.
    bool Visible, LinesVisible;
    TClass AxisLine, AxisText, ScaleLines, ScaleText, ScaleLine;
  };
  const Case cases[] = {
      {gapBottom, gltAxis_Bottom, true, true, TkyxGraphLayer_AxisLine_Bottom::StaticClass(),
       TkyxGraphLayer_AxisText_Bottom::StaticClass(), TkyxGraphLayer_ScaleLines_X::StaticClass(),
       TkyxGraphLayer_ScaleText_X::StaticClass(), TkyxGraphLayer_ScaleLine_X::StaticClass()},
      {gapTop, gltAxis_Top, true, false, TkyxGraphLayer_AxisLine_Top::StaticClass(),
       TkyxGraphLayer_AxisText_Top::StaticClass(), TkyxGraphLayer_ScaleLines_Top::StaticClass(),
       TkyxGraphLayer_ScaleText_Top::StaticClass(), TkyxGraphLayer_ScaleLine_X::StaticClass()},
      {gapLeft, gltAxis_Left, true, true, TkyxGraphLayer_AxisLine_Left::StaticClass(),
       TkyxGraphLayer_AxisText_Left::StaticClass(), TkyxGraphLayer_ScaleLines_Y::StaticClass(),
       TkyxGraphLayer_ScaleText_Y::StaticClass(), TkyxGraphLayer_ScaleLine_Y::StaticClass()},
      {gapRight, gltAxis_Right, false, false, TkyxGraphLayer_AxisLine_Right::StaticClass(),
       TkyxGraphLayer_AxisText_Right::StaticClass(), TkyxGraphLayer_ScaleLines_Y::StaticClass(),
       TkyxGraphLayer_ScaleText_Right::StaticClass(), TkyxGraphLayer_ScaleLine_Y::StaticClass()},
  };
  for (const Case& c : cases) {
    TkyxGraphLayer_Axis* axis = g.Graph->Axis()->ByPositionGet(c.Position);
    SCOPED_TRACE(static_cast<int>(c.Position));
    EXPECT_EQ(axis->Type_(), c.Type);
    EXPECT_EQ(axis->PositionGet(), c.Position);
    EXPECT_EQ(axis->Visible(), c.Visible);
    // ClassType is compared for identity, so a descendant of the expected class would fail as
    // well.
    EXPECT_EQ(axis->AxisLineGet()->ClassType(), c.AxisLine);
    EXPECT_EQ(axis->AxisTextGet()->ClassType(), c.AxisText);
    EXPECT_EQ(axis->ScaleLinesGet()->ClassType(), c.ScaleLines);
    EXPECT_EQ(axis->ScaleTextGet()->ClassType(), c.ScaleText);
    EXPECT_EQ(axis->ScaleLineGet()->ClassType(), c.ScaleLine);
    // The right axis is hidden as a whole, so the LinesVisible of its row is not checked.
    if (c.Position != gapRight) {
      EXPECT_EQ(axis->AxisLineGet()->Visible(), c.LinesVisible);
      EXPECT_EQ(axis->ScaleTextGet()->Visible(), c.LinesVisible);
    }
    // The published sub-layer properties declare the side's classes.
    EXPECT_EQ(axis->AxisLine_ClassGet(), c.AxisLine);
    EXPECT_EQ(axis->ScaleText_ClassGet(), c.ScaleText);
    // Reading the property by name must give the very object the getter returns, not a copy.
    EXPECT_EQ(GetObjectProp(axis, "ScaleLines"), axis->ScaleLinesGet());
  }
  EXPECT_EQ(g.Graph->Axis_Top()->ScaleLinesGet()->Visible(), false);
  // The declared default has to agree with the state a new right axis starts in, which is hidden.
  EXPECT_EQ(GetPropInfo(g.Graph->Axis_Right(), "Visible")->Default, 0);
  EXPECT_EQ(g.Graph->Axis_Bottom()->NameGet(), "Axis Bottom");
}

// The published sub-layer classes decide what an axis makes; a class that
// declares none of the right kind cannot be built, and what was made before
// the failure goes with it.
TEST_F(AxisTest, AnAxisWithoutASuitableSubLayerClassIsNotBuilt) {
  try {
    // The delete only matters if the construction unexpectedly succeeds: it frees the axis before
    // the failure is reported.
    delete Create<TAxisTestWrongScaleText>(g.Graph);
    ADD_FAILURE() << "built";
  } catch (const EkyxNotImplemented& e) {
    // The message must name the scale text, which shows that the redeclared property caused the
    // failure and not one of the other sub-layers.
    EXPECT_NE(e.Message().find("ScaleText_ClassGet"), std::string::npos) << e.Message();
  }
  // The graph's own axes are untouched.
  EXPECT_EQ(AxisByPositionGet(g.Graph)->ByPositionGet(gapBottom), g.Graph->Axis_Bottom());
  // Painting goes through the graph's layers, so it would run into remains of the half-built axis
  // if the graph still held any.
  EXPECT_NO_THROW(g.Paint());
}

TEST_F(AxisTest, OrientationAndAlternatives) {
  struct Case {
    TkyxGraphAxisPosition Position, Opposite;
    int32_t CoordOf;
    TPoint Replaced;
  };
  // Horizontal axes work on X and vertical ones on Y. For the point (10, 20), the bottom axis
  // reads 10 and replacing it by 5 gives (5, 20); the left axis reads 20 and gives (10, 5).
  const Case cases[] = {{gapBottom, gapTop, 10, {5, 20}},
                        {gapTop, gapBottom, 10, {5, 20}},
                        {gapLeft, gapRight, 20, {10, 5}},
                        {gapRight, gapLeft, 20, {10, 5}}};
  for (const Case& c : cases) {
    TkyxGraphLayer_Axis* axis = g.Graph->Axis()->ByPositionGet(c.Position);
    EXPECT_EQ(axis->AlternativeGet(), g.Graph->Axis()->ByPositionGet(c.Opposite));
    EXPECT_EQ(axis->AxisLineGet()->AlternativeGet(), g.Graph->Axis()->ByPositionGet(c.Opposite)->AxisLineGet());
    EXPECT_EQ(axis->AxisLineGet()->AxisPositionGet(), c.Position);
    EXPECT_EQ(axis->CoordOf({10, 20}), c.CoordOf);
    EXPECT_EQ(axis->CoordToPoint(5, {10, 20}), c.Replaced);
  }
  TkyxGraphLayer_Axis_ByPositionCustom* directory = AxisByPositionGet(g.Graph);
  ASSERT_NE(directory, nullptr);
  // The cast relies on the index in the directory being the numeric value of the position, so
  // reordering the enumeration would show up here.
  for (int32_t i = 0; i < TkyxGraphLayer_Axis_ByPositionCustom::Count; ++i)
    EXPECT_EQ(directory->ItemGet(i), g.Graph->Axis()->ByPositionGet(static_cast<TkyxGraphAxisPosition>(i)));
  // The four positions take the indices 0 to 3, so 4 is the first one that must be refused.
  EXPECT_THROW(directory->PositionGet(4), EAssertionFailed);
}

TEST_F(AxisTest, ZoomReferenceAreasAreTheStripsAndThePlot) {
  // The control is larger than the plot on all sides, which leaves strips of 40 pixels below, 10
  // above, 50 on the left and 50 on the right.
  g.Graph->SetBounds(0, 0, 500, 350);
  g.GraphRectSet({50, 10, 450, 310});
  EXPECT_EQ(g.Graph->Axis_Bottom()->AxisRectGet(), (TRect{50, 310, 450, 350}));
  EXPECT_EQ(g.Graph->Axis_Top()->AxisRectGet(), (TRect{50, 0, 450, 10}));
  EXPECT_EQ(g.Graph->Axis_Left()->AxisRectGet(), (TRect{0, 10, 50, 310}));
  EXPECT_EQ(g.Graph->Axis_Right()->AxisRectGet(), (TRect{450, 10, 500, 310}));
  for (TkyxGraphAxisPosition p : {gapBottom, gapTop, gapLeft, gapRight}) {
    TkyxGraphLayer_Axis* axis = g.Graph->Axis()->ByPositionGet(p);
    // X = 20 lies in the left strip, which runs from 0 to 50, and outside the plot, so only the
    // left axis accepts it. A point inside the plot is accepted by all four.
    EXPECT_EQ(axis->ZoomReferencePointValidCheck({20, 100}), p == gapLeft) << static_cast<int>(p);
    EXPECT_TRUE(axis->ZoomReferencePointValidCheck({100, 100}));
    // The plot's right and bottom edges belong to the strips only.
    EXPECT_EQ(axis->ZoomReferencePointValidCheck({450, 100}), p == gapRight);
    // Rectangles include their top edge and exclude their bottom one: Y = 310 is the first row of
    // the bottom strip and no longer part of the plot.
    EXPECT_EQ(axis->ZoomReferencePointValidCheck({100, 310}), p == gapBottom);
  }
}

TEST_F(AxisTest, ZoomEntryPointsRefuseWhatTheyMust) {
  BottomLinear(0, 100);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  // The middle of the plot horizontally: X runs from 60 to 620 here, so 340 stands for 50 on a
  // range of 0 to 100.
  const TPoint inPlot{340, 200};
  // Outside every reference area.
  EXPECT_FALSE(axis->ZoomCheckUpdate(TPoint{20, 100}, 0.5));
  // A rectangle narrower than twice the selection's Size (8 pixels).
  ASSERT_EQ(g.Graph->Selection()->Size(), 4);
  // From 100 to 107 is 7 pixels, one short of the required 8. The reference point itself is valid,
  // so the width alone causes the refusal.
  EXPECT_FALSE(axis->ZoomCheckUpdate(inPlot, TPoint{100, 0}, TPoint{107, 0}));
  EXPECT_EQ(BottomLine()->Range_ToGet(), 100);
  // The plot is 560 pixels wide from X = 60, so (116 - 60) / 560 is 10 percent and (172 - 60) /
  // 560 is 20 percent of the range 0 to 100.
  EXPECT_TRUE(axis->ZoomCheckUpdate(inPlot, TPoint{116, 0}, TPoint{172, 0}));
  EXPECT_NEAR(BottomLine()->Range_FromGet(), 10, 1e-9);
  EXPECT_NEAR(BottomLine()->Range_ToGet(), 20, 1e-9);
  // Locked without constraints: refused.
  BottomLine()->RangeLockedSet(true);
  EXPECT_FALSE(axis->ZoomCheckUpdate(inPlot, 0.5));
  EXPECT_FALSE(axis->ZoomCheckUpdate(inPlot, 100.0, 300.0));
  // The zoomed range of 10 to 20 is gone as well: with the line locked, the range starts at the
  // default 0 again.
  EXPECT_EQ(BottomLine()->Range_FromGet(), 0);
  // Locked with constraints: they alone decide, as far as they allow.
  auto bounds = std::unique_ptr<TAxisTestBounds>(Create<TAxisTestBounds>(nullptr));
  bounds->Low = -20;
  bounds->High = 150;
  axis->ConstraintsSet(bounds.get());
  // Widening 0 to 100 fourfold around 50 asks for -150 to 250. The constraints cut that down to
  // -20 to 150 and the zoom still counts as done.
  EXPECT_TRUE(axis->ZoomCheckUpdate(TPoint{340, 200}, 4.0));
  EXPECT_EQ(BottomLine()->Range_FromGet(), -20);
  EXPECT_EQ(BottomLine()->Range_ToGet(), 150);
  axis->ConstraintsSet(nullptr);
}

TEST_F(AxisTest, ZoomRevertToDefaultTakesTheHandlersRange) {
  struct THandler : TObject {
    // Fills in a range whatever it answers, so that the test can tell whether the values are
    // ignored when the answer is false.
    bool Give(TkyxGraphLayer_Axis*, double& AFrom, double& ATo) {
      AFrom = 10;
      ATo = 20;
      return Answer;
    }
    bool Answer = false;
  } handler;
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  // Moves the range away from its default, as the revert would otherwise change nothing that could
  // be seen.
  axis->AxisLineGet()->RangeSet(5, 6, 0);
  const auto method = TkyxGraphLayer_Axis_RangeGet::Of(&handler, &THandler::Give);
  // The handler answers false here, so its 10 to 20 is dropped and the line's default of 0 to 60
  // applies.
  axis->ZoomRevertToDefault(method);
  EXPECT_EQ(axis->AxisLineGet()->Range_FromGet(), 0);
  EXPECT_EQ(axis->AxisLineGet()->Range_ToGet(), 60);
  handler.Answer = true;
  // The handler would now agree, but the point lies outside the left axis's reference areas, so
  // the range stays as it was.
  EXPECT_FALSE(axis->ZoomRevertToDefaultCheck({600, 5}, method));
  EXPECT_EQ(axis->AxisLineGet()->Range_ToGet(), 60);
  EXPECT_TRUE(axis->ZoomRevertToDefaultCheck({30, 100}, method));
  EXPECT_EQ(axis->AxisLineGet()->Range_FromGet(), 10);
  EXPECT_EQ(axis->AxisLineGet()->Range_ToGet(), 20);
  // The lock is not consulted.
  axis->AxisLineGet()->RangeLockedSet(true);
  axis->AxisLineGet()->RangeSet(30, 40, 0);
  axis->ZoomRevertToDefault(method);
  EXPECT_EQ(axis->AxisLineGet()->Range_FromGet(), 10);
}

// Setting constraints re-applies the current range at once; freeing them
// leaves the axis without.
TEST_F(AxisTest, ConstraintsApplyAtOnceAndGoWithTheirComponent) {
  BottomLinear(0, 2000);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  // Created without an owner and deleted by hand further down, because the test needs to see what
  // the axis does when its constraints disappear.
  auto* bounds = Create<TAxisTestBounds>(nullptr);
  axis->ConstraintsSet(bounds);
  EXPECT_EQ(axis->ConstraintsGet(), bounds);
  EXPECT_EQ(GetObjectProp(axis, "Constraints"), bounds);
  EXPECT_EQ(BottomLine()->Range_FromGet(), 0);
  EXPECT_EQ(BottomLine()->Range_ToGet(), 1000);
  ASSERT_EQ(bounds->Notifications.size(), 1u);
  EXPECT_EQ(bounds->Notifications[0], std::make_pair(axis, opInsert));
  // A change of the constraints passes the range through them again.
  bounds->High = 500;
  // High is a plain field, so writing it tells nobody. The axis takes up the new limit only
  // through this notification.
  PropertyChangedOf(bounds, "High");
  EXPECT_EQ(BottomLine()->Range_ToGet(), 500);
  // Logarithmic lines hand their logarithms to RangeAllowed.
  BottomLine()->AxisTypeSet(gatLogarithmic);
  bounds->Low = std::log(10.0);
  bounds->High = std::log(1000.0);
  // Both ends lie exactly on the inclusive limits. The upper one is ln 1000, about 6.91, while ln
  // 2000 is about 7.60 and therefore too large.
  EXPECT_TRUE(BottomLine()->RangeAllowed(10, 1000));
  EXPECT_FALSE(BottomLine()->RangeAllowed(10, 2000));
  delete bounds;
  EXPECT_EQ(axis->ConstraintsGet(), nullptr);
  // Without constraints a refused range leaves the range as it was.
  BottomLine()->RangeSet(10, 100, 0);
  // The line is still logarithmic, and 0 has no logarithm, so this range must be refused. Both
  // variables then receive the current range, 10 to 100.
  TkyxMeasuredData from = 0, to = 100;
  EXPECT_FALSE(TkyxGraphLayer_AxisConstraintsBase::RangeAllowedForce(nullptr, axis, from, to));
  EXPECT_EQ(from, 10);
  EXPECT_EQ(to, 100);
  // Replacing the constraints tells the old ones.
  auto first = std::unique_ptr<TAxisTestBounds>(Create<TAxisTestBounds>(nullptr));
  auto second = std::unique_ptr<TAxisTestBounds>(Create<TAxisTestBounds>(nullptr));
  axis->ConstraintsSet(first.get());
  axis->ConstraintsSet(second.get());
  // The insert from being set and the remove from being replaced.
  ASSERT_EQ(first->Notifications.size(), 2u);
  EXPECT_EQ(first->Notifications[1].second, opRemove);
  axis->ConstraintsSet(nullptr);
  EXPECT_EQ(second->Notifications.back().second, opRemove);
  // An axis that goes tells its constraints, which then no longer reach it.
  auto other = std::make_unique<TkyxGraphTestGraph>();
  TkyxGraphLayer_Axis* doomed = other->Graph->Axis_Left();
  doomed->ConstraintsSet(second.get());
  other.reset();
  EXPECT_EQ(second->Notifications.back(), std::make_pair(doomed, opRemove));
  // There is nothing to check afterwards: the point is that the change is not passed on to the
  // axis that has just been destroyed.
  PropertyChangedOf(second.get(), "High");
}

// The hit test tries the sub-layers from the axis text down to the grid.
TEST_F(AxisTest, MouseInSelectionPrefersTheAxisText) {
  g.Graph->ModeSet(gmDesign);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  axis->AxisTextGet()->SelectionRegionAdd({100, 100, 200, 200});
  axis->ScaleLinesGet()->SelectionRegionAdd({150, 0, 160, 400});
  // The point lies in both regions, so the order of the search decides. At (155, 300) only the
  // grid's strip is hit.
  EXPECT_TRUE(axis->MouseInSelection({155, 150}));
  EXPECT_EQ(axis->SelectedLayerGet(), axis->AxisTextGet());
  EXPECT_TRUE(axis->MouseInSelection({155, 300}));
  EXPECT_EQ(axis->SelectedLayerGet(), axis->ScaleLinesGet());
  EXPECT_FALSE(axis->MouseInSelection({10, 10}));
  // A miss leaves the layer of the last hit in place, so the selected layer means something only
  // after the hit test has answered true.
  EXPECT_EQ(axis->SelectedLayerGet(), axis->ScaleLinesGet());
  axis->SelectionInvalidate();
  EXPECT_EQ(axis->AxisTextGet()->SelectionRectsCount(), 0);
  EXPECT_EQ(axis->ScaleLinesGet()->SelectionRectsCount(), 0);
}

// A change of the grid's Step or MinSpacePixels drops the labels' layout.
TEST_F(AxisTest, GridStepChangesReachTheScaleText) {
  g.Graph->ModeSet(gmDesign);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  TkyxGraphLayer_ScaleText_Base* text = axis->ScaleTextGet();
  text->SelectionRegionAdd({0, 0, 10, 10});
  // A colour does not move any labels, so the region added by hand has to survive this change.
  axis->ScaleLinesGet()->ColorSet(clRed);
  EXPECT_EQ(text->SelectionRectsCount(), 1);
  axis->ScaleLinesGet()->StepSet(20);
  EXPECT_EQ(text->SelectionRectsCount(), 0);
  // The step change emptied the regions, so one is added again to make the next drop visible.
  text->SelectionRegionAdd({0, 0, 10, 10});
  axis->ScaleLinesGet()->MinSpacePixelsSet(30);
  EXPECT_EQ(text->SelectionRectsCount(), 0);
}

// Each paint draws the sub-layer of PaintLayer, after blending the
// highlight over the regions of the selected sub-layers.
TEST_F(AxisTest, PaintToDrawsOneSubLayerAndTheHighlight) {
  g.Graph->ModeSet(gmDesign);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  axis->AxisLineGet()->ColorSet(clRed);
  axis->PaintLayerSet(galtAxisLine);
  // Forgets the calls recorded so far, so that the counts below belong to a single paint.
  g.Canvas.CallsClear();
  axis->PaintTo(g.Canvas);
  ASSERT_EQ(g.Canvas.CallsOf(rckLine).size(), 1u);
  EXPECT_EQ(g.Canvas.CallsOf(rckLine)[0]->Pen.Color, clRed);
  EXPECT_TRUE(g.Canvas.CallsOf(rckAlphaBlend).empty());
  // The axis line is selected while another sub-layer is being painted, which shows that the
  // highlight follows the selection and not PaintLayer.
  axis->AxisLineGet()->SelectedSet(true);
  axis->PaintLayerSet(galtScaleLine);
  g.Canvas.CallsClear();
  axis->PaintTo(g.Canvas);
  const auto blends = g.Canvas.CallsOf(rckAlphaBlend);
  ASSERT_EQ(blends.size(), 1u);
  EXPECT_TRUE(blends[0]->Clipped);
  const TRect region = axis->AxisLineGet()->SelectionRects()[0];
  EXPECT_TRUE(RegionContainsPixel(blends[0]->Clip, region.Left, region.Top));
  // The row just above the region is outside the clip. The blend itself covers the whole client
  // rectangle, so the clip alone keeps it to the selected region.
  EXPECT_FALSE(RegionContainsPixel(blends[0]->Clip, region.Left, region.Top - 1));
  EXPECT_EQ(blends[0]->Rect, axis->ClientRect());
  // The clip goes back to the client rectangle.
  const auto clips = g.Canvas.CallsOf(rckClip);
  ASSERT_FALSE(clips.empty());
  EXPECT_TRUE(RegionContainsPixel(clips.back()->Clip, 0, 0));
  EXPECT_TRUE(RegionContainsPixel(clips.back()->Clip, 639, 479));
  // A hidden axis paints nothing.
  axis->VisibleSet(false);
  g.Canvas.CallsClear();
  axis->PaintTo(g.Canvas);
  EXPECT_TRUE(g.Canvas.Calls().empty());
}

TEST_F(AxisTest, CopiesShareConstraintsAndTakeTheSubLayers) {
  TkyxGraphTestGraph other;
  TkyxGraphLayer_Axis* source = g.Graph->Axis_Left();
  auto bounds = std::unique_ptr<TAxisTestBounds>(Create<TAxisTestBounds>(nullptr));
  source->ConstraintsSet(bounds.get());
  source->DomainIdSet("dB");
  source->AxisLineGet()->RangeSet(10, 20, 0);
  source->ScaleLinesGet()->StepSet(2);
  source->ScaleLineGet()->DivisionsSet(4);
  TkyxGraphLayer_Axis* copy = other.Graph->Axis_Left();
  // The constraints are shared by pointer, while range, step and divisions are copied into the
  // sub-layers the target already has.
  copy->Assign(source);
  EXPECT_EQ(copy->ConstraintsGet(), bounds.get());
  EXPECT_EQ(copy->DomainIdGet(), "dB");
  EXPECT_EQ(copy->AxisLineGet()->Range_FromGet(), 10);
  EXPECT_EQ(copy->ScaleLinesGet()->StepGet(), 2);
  EXPECT_EQ(copy->ScaleLineGet()->DivisionsGet(), 4);
  // Writing a sub-layer property copies into the own sub-layer.
  TkyxGraphLayer_AxisLine_Base* own = copy->AxisLineGet();
  TkyxGraphTestGraph third;
  // The target keeps its own line object and takes over the values: its upper end goes from the
  // copied 20 to the 60 of a new left axis.
  SetObjectProp(copy, "AxisLine", third.Graph->Axis_Left()->AxisLineGet());
  EXPECT_EQ(copy->AxisLineGet(), own);
  EXPECT_EQ(own->Range_ToGet(), 60);
  // Both axes refer to the same constraints, so each is detached before these are freed at the end
  // of the test.
  copy->ConstraintsSet(nullptr);
  source->ConstraintsSet(nullptr);
}

}  // namespace
}  // namespace kyx
