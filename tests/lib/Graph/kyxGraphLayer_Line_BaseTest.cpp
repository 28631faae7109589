// Axis lines, grids and reference lines on the graph control: the value/pixel
// mapping (analytic), ranges, zoom and scroll, the grid's values and what
// the lines draw on the recording canvas.

#include "lib/Graph/kyxGraphLayer_Line_Base.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "lib/Graph/Utils/kyxScaleValues.h"
#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "lib/Graph/kyxGraphLayer_Axis.h"
#include "lib/Graph/kyxGraphPicture.h"
#include "lib/Graph/kyxGraphSelection.h"
#include "platform/rtl/Bitmap.h"
#include "platform/rtl/Picture.h"
#include "platform/rtl/RecordingCanvas.h"
#include "platform/rtl/Screen.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"

namespace kyx {
namespace {

// Counts the announcements of one object.
class TLineChangeCounter : public TObject {
public:
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

// The lines of a graph of 640 x 480 with the plotting rectangle (60, 40, 620, 430).
class LineBaseTest : public ::testing::Test {
protected:
  TkyxGraphLayer_AxisLine_Base* Bottom() { return g.Graph->Axis_Bottom()->AxisLineGet(); }
  TkyxGraphLayer_AxisLine_Base* Left() { return g.Graph->Axis_Left()->AxisLineGet(); }
  // The bottom line made linear over the range.
  TkyxGraphLayer_AxisLine_Base* BottomLinear(double AFrom, double ATo) {
    Bottom()->AxisTypeSet(gatNormal);
    Bottom()->RangeSet(AFrom, ATo, 0);
    return Bottom();
  }
  std::vector<const TRecordedCall*> LinesOfColor(TColor AColor) {
    std::vector<const TRecordedCall*> result;
    for (const TRecordedCall* c : g.Canvas.CallsOf(rckLine))
      if (c->Pen.Color == AColor) result.push_back(c);
    return result;
  }

  TScreenDensityScope density{96};
  TkyxGraphTestGraph g;
};

TEST_F(LineBaseTest, NewLinesStartAsTheSidesSay) {
  struct Case {
    TkyxGraphAxisPosition Position;
    TkyxGraphAxisType Type;
    double From, To;
    bool LineVisible, GridVisible;
    double Step;
  };
  const Case cases[] = {{gapBottom, gatLogarithmic, 1, 120000, true, true, 5},
                        {gapTop, gatNormal, 1, 120000, false, false, 5},
                        {gapLeft, gatNormal, 0, 60, true, true, 10},
                        {gapRight, gatNormal, 0, 60, false, true, 10}};
  for (const Case& c : cases) {
    TkyxGraphLayer_Axis* axis = g.Graph->Axis()->ByPositionGet(c.Position);
    TkyxGraphLayer_AxisLine_Base* line = axis->AxisLineGet();
    SCOPED_TRACE(static_cast<int>(c.Position));
    EXPECT_EQ(line->AxisTypeGet(), c.Type);
    EXPECT_EQ(line->Range_FromGet(), c.From);
    EXPECT_EQ(line->Range_ToGet(), c.To);
    EXPECT_EQ(line->RangeDefault_FromGet(), c.From);
    EXPECT_EQ(line->RangeDefault_ToGet(), c.To);
    EXPECT_FALSE(line->RangeLockedGet());
    EXPECT_EQ(line->Visible(), c.LineVisible);
    EXPECT_EQ(line->ColorGet(), clGray);
    EXPECT_EQ(axis->ScaleLinesGet()->Visible(), c.GridVisible);
    EXPECT_EQ(axis->ScaleLinesGet()->StepGet(), c.Step);
    EXPECT_EQ(axis->ScaleLinesGet()->ColorGet(), clSilver);
    EXPECT_FALSE(axis->ScaleLineGet()->Visible());
    EXPECT_EQ(line->Type_(), CkyxGraphLayerType_AxisLineLayer);
  }
  EXPECT_EQ(g.Graph->Axis_Bottom()->ScaleLineGet()->PerpendicularAxisGet(), gapLeft);
  EXPECT_EQ(g.Graph->Axis_Left()->ScaleLineGet()->PerpendicularAxisGet(), gapBottom);
  // The declared defaults that storage compares with.
  EXPECT_EQ(GetPropInfo(Bottom(), "AxisType")->Default, static_cast<int64_t>(gatLogarithmic));
  EXPECT_EQ(GetPropInfo(Left(), "AxisType")->Default, static_cast<int64_t>(gatNormal));
  EXPECT_EQ(GetPropInfo(g.Graph->Axis_Top()->AxisLineGet(), "Visible")->Default, 0);
  EXPECT_EQ(GetPropInfo(Bottom(), "Visible")->Default, 1);
}

// The mapping follows the plotting rectangle: a horizontal line runs from
// its left to its right edge, a vertical one from the bottom up, and a
// logarithmic one is linear in ln(value).
TEST_F(LineBaseTest, DataToCoordMapsTheRangeOntoThePlottingRectangle) {
  TkyxGraphLayer_AxisLine_Base* bottom = Bottom();
  EXPECT_DOUBLE_EQ(bottom->DataToCoord(1), 60);
  EXPECT_NEAR(bottom->DataToCoord(120000), 620, 1e-9);
  EXPECT_NEAR(bottom->DataToCoord(std::sqrt(120000.0)), 340, 1e-9);
  EXPECT_NEAR(bottom->DataToCoord(0), 60 + std::log(1e-16) * 560 / std::log(120000.0), 1e-6);
  EXPECT_EQ(bottom->DataToCoord(0), bottom->DataToCoord(-5));
  TkyxGraphLayer_AxisLine_Base* left = Left();
  EXPECT_DOUBLE_EQ(left->DataToCoord(0), 430);
  EXPECT_DOUBLE_EQ(left->DataToCoord(60), 40);
  EXPECT_DOUBLE_EQ(left->DataToCoord(30), 235);
  EXPECT_LT(left->CoordToDataTransformGet()->Ratio(), 0);
  EXPECT_EQ(left->DataToCoord(std::numeric_limits<double>::quiet_NaN()), 0);
  // Values beyond the pixel range are limited (upwards on the left line).
  EXPECT_EQ(left->DataToCoord(1e300), -2147483647.0);
  EXPECT_EQ(left->DataToCoord(-1e300), 2147483647.0);
  EXPECT_EQ(left->DataToCoord(std::numeric_limits<double>::infinity()), -2147483647.0);
  EXPECT_EQ(left->Distance(0, 60), 390);
  // A new plotting rectangle reaches the mapping once it is invalidated.
  g.GraphRectSet({100, 40, 620, 330});
  EXPECT_DOUBLE_EQ(left->DataToCoord(0), 330);
  EXPECT_DOUBLE_EQ(bottom->DataToCoord(1), 100);
}

// A new scale type maps at once, also when the range stays as it is and
// nothing is painted in between.
TEST_F(LineBaseTest, ChangingTheScaleTypeRemapsWithoutAPaint) {
  TkyxGraphLayer_AxisLine_Base* bottom = Bottom();
  ASSERT_NEAR(bottom->DataToCoord(std::sqrt(120000.0)), 340, 1e-9);
  bottom->AxisTypeSet(gatNormal);
  EXPECT_EQ(bottom->Range_FromGet(), 1);
  EXPECT_NEAR(bottom->DataToCoord(60000.5), 340, 1e-6);
  EXPECT_NEAR(bottom->CoordToData(340), 60000.5, 1e-6);
  bottom->AxisTypeSet(gatLogarithmic);
  EXPECT_NEAR(bottom->DataToCoord(std::sqrt(120000.0)), 340, 1e-9);
}

TEST_F(LineBaseTest, DataToCoordAndCoordToDataRoundTripOnRandomRanges) {
  std::mt19937_64 random(41);
  std::uniform_real_distribution<double> unit(0, 1);
  for (int32_t i = 0; i < 400; ++i) {
    const bool logarithmic = i % 2 == 1;
    TkyxGraphLayer_AxisLine_Base* line = i % 4 < 2 ? Bottom() : Left();
    double from, to;
    if (logarithmic) {
      from = std::pow(10.0, -3 + 8 * unit(random));
      to = std::min(from * std::pow(10.0, 0.01 + 5 * unit(random)), 1e6);
    } else {
      from = -1000 + 2000 * unit(random);
      to = from + std::pow(10.0, -3 + 6 * unit(random));
    }
    line->AxisTypeSet(logarithmic ? gatLogarithmic : gatNormal);
    line->RangeSet(from, to, 0);
    ASSERT_EQ(line->Range_FromGet(), from) << i;
    ASSERT_EQ(line->Range_ToGet(), to) << i;
    for (int32_t k = 0; k < 20; ++k) {
      const double t = unit(random);
      const double v = logarithmic ? from * std::pow(to / from, t) : from + (to - from) * t;
      const double back = line->CoordToData(line->DataToCoord(v));
      ASSERT_NEAR(back, v, 1e-9 * std::max(1.0, std::fabs(v))) << i << " " << from << ".." << to;
    }
  }
}

TEST_F(LineBaseTest, CompareToRangeInBothDirections) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  EXPECT_EQ(line->CompareToRange(-1), -1);
  EXPECT_EQ(line->CompareToRange(0), 0);
  EXPECT_EQ(line->CompareToRange(100), 0);
  EXPECT_EQ(line->CompareToRange(101), 1);
  EXPECT_TRUE(line->Contains(50));
  // A descending range (only the setters make one).
  line->Range_FromSet(100);
  line->Range_ToSet(0);
  EXPECT_EQ(line->CompareToRange(101), -1);
  EXPECT_EQ(line->CompareToRange(-1), 1);
  EXPECT_EQ(line->CompareToRange(50), 0);
}

TEST_F(LineBaseTest, RangeSetExpandsRefusesAndAnnouncesOnce) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  TLineChangeCounter counter;
  line->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&counter, &TLineChangeCounter::Changed));
  line->RangeSet(1, 10, 10);
  EXPECT_DOUBLE_EQ(line->Range_FromGet(), 0.1);
  EXPECT_DOUBLE_EQ(line->Range_ToGet(), 10.9);
  EXPECT_EQ(counter.Names, std::vector<std::string>{"*"});
  counter.Names.clear();
  line->RangeSet(10, 1, 0);
  line->RangeSet(line->Range_FromGet(), line->Range_ToGet(), 0);
  EXPECT_TRUE(counter.Names.empty());
  EXPECT_DOUBLE_EQ(line->Range_FromGet(), 0.1);
  // A NaN bound takes the default bound.
  line->RangeDefaultUpdate(-5, 5, false);
  line->RangeSet(std::numeric_limits<double>::quiet_NaN(), 3, 0);
  EXPECT_EQ(line->Range_FromGet(), -5);
  EXPECT_EQ(line->Range_ToGet(), 3);
  line->PropertyChangeNotificationRemove(&counter);
}

TEST_F(LineBaseTest, RangeAllowedRefusesRangesTheLineCannotShow) {
  struct Case {
    TkyxGraphAxisType Type;
    double From, To;
    bool Allowed;
  };
  const Case cases[] = {
      {gatLogarithmic, 0, 100, false},       {gatLogarithmic, 1e-17, 10, false},
      {gatLogarithmic, 1, 2000000, false},   {gatLogarithmic, 1, 1000000, true},
      {gatLogarithmic, 20, 20000, true},     {gatNormal, 5, 5, false},
      {gatNormal, 10, 1, false},             {gatNormal, -10, 10, true},
      {gatNormal, -1e308, 1e308, false},     {gatNormal, 0.5, 0.5 + 1e-16, false},
      {gatNormal, 0, 1e-300, false},         {gatNormal, -2e9, 2e9, true},
  };
  for (const Case& c : cases) {
    Bottom()->AxisTypeSet(c.Type);
    EXPECT_EQ(Bottom()->RangeAllowed(c.From, c.To), c.Allowed) << c.From << ".." << c.To;
  }
}

TEST_F(LineBaseTest, RangeBoundsStayWithinTheLinesLimits) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  line->Range_ToSet(1e12);
  EXPECT_EQ(line->Range_ToGet(), 2147483646.0);
  line->Range_FromSet(-1e12);
  EXPECT_EQ(line->Range_FromGet(), -2147483646.0);
  line->RangeSet(0, 100, 0);
  // A logarithmic scale cannot start at zero.
  line->AxisTypeSet(gatLogarithmic);
  EXPECT_EQ(line->Range_FromGet(), 1e-16);
  EXPECT_EQ(line->Range_ToGet(), 100);
  line->RangeDefault_FromSet(0);
  EXPECT_EQ(line->RangeDefault_FromGet(), 1e-16);
}

// Ratio zooms keep the value under the centre pixel where it is.
TEST_F(LineBaseTest, RangeCheckUpdateZoomsAboutTheCentre) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  const double centre = line->DataToCoord(50);
  EXPECT_TRUE(line->RangeCheckUpdate(centre, 0.5));
  EXPECT_DOUBLE_EQ(line->Range_FromGet(), 25);
  EXPECT_DOUBLE_EQ(line->Range_ToGet(), 75);
  line->RangeSet(0, 100, 0);
  EXPECT_TRUE(line->RangeCheckUpdate(centre, 2));
  EXPECT_DOUBLE_EQ(line->Range_FromGet(), -50);
  EXPECT_DOUBLE_EQ(line->Range_ToGet(), 150);
  // Logarithmic: the ratio applies to the decades on each side.
  line->AxisTypeSet(gatLogarithmic);
  line->RangeSet(10, 100000, 0);
  EXPECT_TRUE(line->RangeCheckUpdate(line->DataToCoord(1000), 0.5));
  EXPECT_NEAR(line->Range_FromGet(), 100, 1e-9);
  EXPECT_NEAR(line->Range_ToGet(), 10000, 1e-7);
  // Zooming beyond what the line can show is refused and changes nothing.
  EXPECT_FALSE(line->RangeCheckUpdate(line->DataToCoord(1000), 100));
  EXPECT_NEAR(line->Range_FromGet(), 100, 1e-9);
}

// A zoom rectangle drawn towards larger pixels zooms into the marked values,
// one drawn back zooms out by the current span over the marked one; on the
// left line, whose pixels grow against its values, the same drags do the same.
TEST_F(LineBaseTest, ZoomRectangleInOrOutOnBothOrientations) {
  for (TkyxGraphLayer_AxisLine_Base* line : {BottomLinear(0, 100), Left()}) {
    line->RangeSet(0, 100, 0);
    const double a = line->CoordToData(100);
    const double b = line->CoordToData(300);
    const double centre = 200;
    EXPECT_TRUE(line->RangeCheckUpdate(centre, 100, 300));
    EXPECT_NEAR(line->Range_FromGet(), std::min(a, b), 1e-9);
    EXPECT_NEAR(line->Range_ToGet(), std::max(a, b), 1e-9);
    line->RangeSet(0, 100, 0);
    const double ratio = 100 / std::fabs(a - b);
    const double c = line->CoordToData(centre);
    EXPECT_TRUE(line->RangeCheckUpdate(centre, 300, 100));
    EXPECT_NEAR(line->Range_FromGet(), c - c * ratio, 1e-9);
    EXPECT_NEAR(line->Range_ToGet(), c + (100 - c) * ratio, 1e-9);
  }
}

TEST_F(LineBaseTest, ScrollMovesTheRangeAgainstTheDrag) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  line->Scroll(100, 150);
  const double shift = 50 * 100.0 / 560;
  EXPECT_NEAR(line->Range_FromGet(), -shift, 1e-9);
  EXPECT_NEAR(line->Range_ToGet(), 100 - shift, 1e-9);
  // Upwards on the left line shows smaller values.
  Left()->Scroll(200, 161);
  EXPECT_NEAR(Left()->Range_FromGet(), -6, 1e-9);
  EXPECT_NEAR(Left()->Range_ToGet(), 54, 1e-9);
}

TEST_F(LineBaseTest, SettersStoreTheirLimits) {
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Left()->ScaleLinesGet();
  grid->StepSet(0);
  EXPECT_EQ(grid->StepGet(), 0.01);
  Left()->SizeSet(0);
  EXPECT_EQ(Left()->SizeGet(), 1);
  Left()->SizeSet(9);
  EXPECT_EQ(Left()->SizeGet(), 5);
  TkyxGraphLayer_ScaleLine_Base* reference = g.Graph->Axis_Left()->ScaleLineGet();
  reference->DivisionsSet(3);
  reference->DivisionsSet(0);
  EXPECT_EQ(reference->DivisionsGet(), 1);
}

TEST_F(LineBaseTest, LockingPutsTheDefaultRangeBack) {
  TkyxGraphLayer_AxisLine_Base* line = Left();
  line->RangeSet(10, 20, 0);
  line->RangeLockedSet(true);
  EXPECT_EQ(line->Range_FromGet(), 0);
  EXPECT_EQ(line->Range_ToGet(), 60);
  // The application sets a new default and applies it.
  line->RangeDefaultUpdate(-10, 10, true);
  EXPECT_EQ(line->Range_FromGet(), -10);
  EXPECT_EQ(line->Range_ToGet(), 10);
  line->RangeDefaultUpdate(0, 5, false);
  EXPECT_EQ(line->Range_ToGet(), 10);
  EXPECT_EQ(line->RangeDefault_ToGet(), 5);
}

// A copy takes the range, except that a locked source leaves the copy at
// its (copied) default range.
TEST_F(LineBaseTest, CopiesTakeRangeTypeAndLock) {
  TkyxGraphTestGraph other;
  TkyxGraphLayer_AxisLine_Base* source = BottomLinear(0, 100);
  source->RangeDefaultUpdate(0, 50, false);
  source->RangeSet(10, 20, 0);
  source->ColorSet(clRed);
  TkyxGraphLayer_AxisLine_Base* copy = other.Graph->Axis_Bottom()->AxisLineGet();
  copy->Assign(source);
  EXPECT_EQ(copy->AxisTypeGet(), gatNormal);
  EXPECT_EQ(copy->Range_FromGet(), 10);
  EXPECT_EQ(copy->Range_ToGet(), 20);
  EXPECT_EQ(copy->RangeDefault_ToGet(), 50);
  EXPECT_EQ(copy->ColorGet(), clRed);
  source->RangeLockedSet(true);
  source->Range_FromSet(30);
  copy->Assign(source);
  EXPECT_TRUE(copy->RangeLockedGet());
  EXPECT_EQ(copy->Range_FromGet(), 0);
  EXPECT_EQ(copy->Range_ToGet(), 50);
  // The arrow is copied too, also when the source never had a picture: the
  // copy's own arrow is emptied then.
  TBitmap arrow;
  arrow.SetSize(8, 6);
  copy->ArrowGet()->PictureGet()->SetGraphic(&arrow);
  copy->Assign(source);
  EXPECT_EQ(copy->ArrowGet()->PictureGet()->Graphic(), nullptr);
  source->ArrowGet()->PictureGet()->SetGraphic(&arrow);
  copy->Assign(source);
  ASSERT_NE(copy->ArrowGet()->PictureGet()->Graphic(), nullptr);
  EXPECT_EQ(copy->ArrowGet()->PictureGet()->Width(), 8);
}

// --- Grid values

TEST_F(LineBaseTest, GridValuesChooseStepsOrRoundValues) {
  g.GraphRectSet({60, 40, 620, 340});  // 300 pixels high
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  TkyxGraphLayer_ScaleLines_Base* grid = axis->ScaleLinesGet();
  grid->ValuesArrayBuild();
  EXPECT_EQ(grid->ValuesGet(), (std::vector<double>{0, 10, 20, 30, 40, 50, 60}));
  // k = 60 / 7 > n = 300 / 50: too many steps; a reference line with
  // divisions makes the grid walk by half steps, else it is round values.
  const auto distance = TkyxScaleValuesDistanceCalculateMethod::Of(Left(), &TkyxGraphLayer_AxisLine_Base::Distance);
  const auto valuesOf = [](const std::unique_ptr<TkyxScaleValues>& AValues) {
    std::vector<double> result;
    for (int32_t i = 0; i < AValues->Count(); ++i) result.push_back(AValues->Value(i));
    return result;
  };
  grid->StepSet(7);
  EXPECT_FALSE(grid->ValuesValid());
  axis->ScaleLineGet()->VisibleSet(true);
  axis->ScaleLineGet()->DivisionsSet(2);
  grid->ValuesArrayBuild();
  EXPECT_EQ(grid->ValuesGet(), valuesOf(TkyxScaleValues::Create_Stepped(0, 60, 3.5, 50, distance)));
  EXPECT_EQ(grid->ValuesGet()[1], 10.5);
  axis->ScaleLineGet()->VisibleSet(false);
  grid->ValuesInvalidate();
  grid->ValuesArrayBuild();
  EXPECT_EQ(grid->ValuesGet(), valuesOf(TkyxScaleValues::Create(0, 60, 50, 1.0, distance, false)));
  EXPECT_EQ(grid->ValuesGet()[1], 10);
  // A range change invalidates the values, and so does a handler that
  // supplies them.
  Left()->RangeSet(0, 30, 0);
  EXPECT_FALSE(grid->ValuesValid());
  struct TSupplier : TObject {
    void Get(TkyxMeasuredData AFrom, TkyxMeasuredData ATo, std::vector<double>& AValues) { AValues = {AFrom, 7, ATo}; }
  } supplier;
  grid->OnValuesGetSet(TkyxGraphLayer_ScaleLines_ValuesGetEvent::Of(&supplier, &TSupplier::Get));
  grid->ValuesArrayBuild();
  EXPECT_EQ(grid->ValuesGet(), (std::vector<double>{0, 7, 30}));
  EXPECT_EQ(grid->ValueIndexOf(7), 1);
  EXPECT_EQ(grid->ValueIndexOf(8), -1);
  EXPECT_EQ(grid->ValueIndexOf(31), -1);
}

// Automatic linear grids over random ranges and plotting widths ascend,
// carry both ends (to the pixel) and never put two values on one pixel.
TEST_F(LineBaseTest, AutomaticLinearGridsOverRandomRanges) {
  std::mt19937_64 random(4113);
  std::uniform_real_distribution<double> unit(0, 1);
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Bottom()->ScaleLinesGet();
  grid->StepSet(1e-6);  // never a stepped grid
  for (int32_t i = 0; i < 300; ++i) {
    const int32_t width = 50 + static_cast<int32_t>(unit(random) * 1870);
    g.Graph->SetBounds(0, 0, width + 100, 480);
    g.GraphRectSet({60, 40, 60 + width, 430});
    const double from = (unit(random) - 0.5) * std::pow(10.0, -4 + 10 * unit(random));
    const double to = from + std::pow(10.0, -3 + 8 * unit(random));
    line->RangeSet(from, to, 0);
    if (line->Range_FromGet() != from) continue;  // too narrow to show
    grid->ValuesArrayBuild();
    const std::vector<double>& v = grid->ValuesGet();
    ASSERT_GE(v.size(), 2u) << from << ".." << to;
    // An end is a value of its own or shares its pixel with a round one.
    EXPECT_EQ(line->Distance(from, v.front()), 0) << from << ".." << to;
    EXPECT_EQ(line->Distance(to, v.back()), 0) << from << ".." << to;
    EXPECT_GE(v.front(), from);
    EXPECT_LE(v.back(), to);
    for (size_t k = 1; k < v.size(); ++k) {
      ASSERT_LT(v[k - 1], v[k]) << i;
      ASSERT_GE(line->Distance(v[k - 1], v[k]), 1) << i << " " << v[k - 1] << " " << v[k];
    }
  }
}

// The grid's choice between a stepped and an automatic grid is the same on
// every canvas: the plotting rectangle is in canvas pixels already, and only
// MinSpacePixels (screen pixels) follows the canvas's resolution. Left line
// 0 to 60 on a plotting area 300 screen pixels high, MinSpacePixels 50: n = 6.
TEST_F(LineBaseTest, GridChoiceDoesNotDependOnTheCanvasResolution) {
  struct Case {
    const char* What;
    double Step;
    uint16_t Divisions;  // of a shown reference line; 0: hidden
    bool Stepped;        // else automatic round values
  };
  const Case cases[] = {{"k = 6 = n: stepped", 10, 0, true},
                        {"k = 10 > n: round values", 6, 0, false},
                        {"k = 12 > n: round values", 5, 0, false},
                        {"k = 12 > n with two divisions: half steps", 5, 2, true},
                        {"k = 3: stepped", 20, 0, true}};
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  TkyxGraphLayer_ScaleLines_Base* grid = axis->ScaleLinesGet();
  const auto distance = TkyxScaleValuesDistanceCalculateMethod::Of(Left(), &TkyxGraphLayer_AxisLine_Base::Distance);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    grid->StepSet(c.Step);
    axis->ScaleLineGet()->VisibleSet(c.Divisions > 0);
    axis->ScaleLineGet()->DivisionsSet(std::max<uint16_t>(c.Divisions, 1));
    std::vector<double> onScreen;
    for (int32_t ppi : {96, 192, 144}) {
      SCOPED_TRACE(ppi);
      // The graph's canvas at the resolution (as while printing), the
      // control and its plotting area grown to match.
      g.Graph->Canvas()->Font()->SetPixelsPerInch(ppi);
      const auto px = [ppi](int32_t AValue) { return AValue * ppi / 96; };
      g.Graph->SetBounds(0, 0, px(640), px(480));
      g.GraphRectSet({px(60), px(40), px(620), px(340)});
      grid->ValuesInvalidate();
      grid->ValuesArrayBuild();
      const double m = 50.0 * ppi / 96;
      const double step = c.Divisions > 1 ? c.Step / c.Divisions : c.Step;
      const auto expected = c.Stepped ? TkyxScaleValues::Create_Stepped(0, 60, step, m, distance)
                                      : TkyxScaleValues::Create(0, 60, m, 1.0, distance, false);
      std::vector<double> values;
      for (int32_t i = 0; i < expected->Count(); ++i) values.push_back(expected->Value(i));
      EXPECT_EQ(grid->ValuesGet(), values);
      if (ppi == 96)
        onScreen = grid->ValuesGet();
      else
        EXPECT_EQ(grid->ValuesGet(), onScreen);
    }
    g.Graph->Canvas()->Font()->SetPixelsPerInch(96);
  }
}

// A stepped grid over a range without zero carries the multiples of Step
// that a walk from zero keeps MinSpacePixels apart (computed here by that
// walk), then the range's ends where they are more than a pixel away.
TEST_F(LineBaseTest, SteppedGridsOfRangesWithoutZeroFollowAWalkFromZero) {
  std::mt19937_64 random(4112);
  std::uniform_real_distribution<double> unit(0, 1);
  TkyxGraphLayer_AxisLine_Base* line = Left();  // 390 pixels high: n = 7
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Left()->ScaleLinesGet();
  grid->MinSpacePixelsSet(50);
  for (int32_t i = 0; i < 200; ++i) {
    const double step = std::pow(10.0, -2 + 4 * unit(random));
    const double span = step * (2.01 + 4.98 * unit(random));  // 2 <= k <= 7
    const double offset = step * (0.05 + 500 * unit(random) * unit(random));
    const bool above = i % 2 == 0;
    const double from = above ? offset : -offset - span;
    const double to = from + span;
    grid->StepSet(step);
    line->RangeSet(from, to, 0);
    ASSERT_EQ(line->Range_FromGet(), from) << i;
    grid->ValuesArrayBuild();
    // The walk from zero away from it, towards the range.
    std::vector<double> expected;
    double last = 0;
    for (int64_t j = 1;; ++j) {
      const double p = above ? static_cast<double>(j) * step : -static_cast<double>(j) * step;
      if (above ? p >= to : p <= from) break;
      if (line->Distance(last, p) < 50) continue;
      last = p;
      if (above ? p >= from : p <= to) expected.push_back(p);
    }
    std::sort(expected.begin(), expected.end());
    if (!expected.empty()) {
      if (line->Distance(expected.back(), to) > 1.0) expected.push_back(to);
      if (line->Distance(from, expected.front()) > 1.0) expected.insert(expected.begin(), from);
    }
    const std::vector<double>& v = grid->ValuesGet();
    ASSERT_EQ(v.size(), expected.size()) << i << ": " << from << ".." << to << " by " << step;
    for (size_t k = 0; k < v.size(); ++k)
      EXPECT_NEAR(v[k], expected[k], 1e-9 * std::max(1.0, std::fabs(expected[k]))) << i << " #" << k;
  }
}

// An AxisType outside the enumeration (a damaged stored file) fails every
// case over it with the method's name.
TEST_F(LineBaseTest, AnInvalidAxisTypeFailsWithTheMethodsName) {
  TkyxGraphLayer_AxisLine_Base* line = Left();
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Left()->ScaleLinesGet();
  line->AxisTypeSet(static_cast<TkyxGraphAxisType>(7));
  struct Case {
    const char* Text;
    std::function<void()> Call;
  };
  const Case cases[] = {
      {"DataToCoord: Invalid Axis type", [&] { line->DataToCoord(1); }},
      {"MappingGet: Invalid Axis type", [&] { line->MappingGet(); }},
      {"CoordToDataTransform_DataBoundsGet: Invalid Axis type",
       [&] {
         TkyxMeasuredData from = 0, to = 0;
         line->CoordToDataTransform_DataBoundsGet(from, to);
       }},
      {"RangeAllowed: Invalid Axis type", [&] { line->RangeAllowed(1, 2); }},
      {"ValuesArrayBuild: AxisType is not valid", [&] { grid->ValuesArrayBuild(); }},
  };
  for (const Case& c : cases) {
    try {
      c.Call();
      ADD_FAILURE() << c.Text << ": no failure";
    } catch (const EkyxCaseExpressionNotHandled& e) {
      EXPECT_NE(e.Message().find(c.Text), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find("TkyxGraphAxisType"), std::string::npos) << e.Message();
    }
  }
}

// A drag moves the range so that the value under the pointer where the drag
// started lies under the pointer where it ends, on both orientations and
// both scales.
TEST_F(LineBaseTest, ScrollLetsTheContentFollowThePointer) {
  struct Case {
    TkyxGraphAxisPosition Position;
    TkyxGraphAxisType Type;
    double From, To;
    int32_t A, B;
  };
  const Case cases[] = {{gapBottom, gatLogarithmic, 20, 20000, 300, 180},
                        {gapBottom, gatNormal, -5, 5, 100, 400},
                        {gapLeft, gatNormal, 0, 60, 200, 161},
                        {gapLeft, gatLogarithmic, 0.01, 100, 100, 300}};
  for (const Case& c : cases) {
    TkyxGraphLayer_AxisLine_Base* line = g.Graph->Axis()->ByPositionGet(c.Position)->AxisLineGet();
    line->AxisTypeSet(c.Type);
    line->RangeSet(c.From, c.To, 0);
    ASSERT_EQ(line->Range_FromGet(), c.From);
    const double grabbed = line->CoordToData(c.A);
    line->Scroll(c.A, c.B);
    EXPECT_NE(line->Range_FromGet(), c.From);
    EXPECT_NEAR(line->DataToCoord(grabbed), c.B, 1e-6) << static_cast<int>(c.Position) << " " << c.From;
    // The span (in the line's own measure) stays.
    if (c.Type == gatNormal)
      EXPECT_NEAR(line->Range_ToGet() - line->Range_FromGet(), c.To - c.From, 1e-9);
    else
      EXPECT_NEAR(line->Range_ToGet() / line->Range_FromGet(), c.To / c.From, 1e-6 * c.To / c.From);
  }
}

// --- Painting

TEST_F(LineBaseTest, AxisLinesDrawAlongTheirEdge) {
  struct Case {
    TkyxGraphAxisPosition Position;
    TPoint A, B;
  };
  const Case cases[] = {{gapBottom, {60, 430}, {621, 430}},
                        {gapTop, {60, 40}, {621, 40}},
                        {gapLeft, {60, 40}, {60, 431}},
                        {gapRight, {620, 40}, {620, 431}}};
  for (const Case& c : cases) {
    TkyxGraphLayer_AxisLine_Base* line = g.Graph->Axis()->ByPositionGet(c.Position)->AxisLineGet();
    line->VisibleSet(true);
    line->ColorSet(clRed);
    g.Canvas.CallsClear();
    line->PaintTo(g.Canvas);
    const auto lines = LinesOfColor(clRed);
    ASSERT_EQ(lines.size(), 1u) << static_cast<int>(c.Position);
    EXPECT_EQ(lines[0]->A, c.A);
    EXPECT_EQ(lines[0]->B, c.B);
  }
  // Hidden, it draws only in design mode, faded towards the plotting area.
  TkyxGraphLayer_AxisLine_Base* line = Bottom();
  line->VisibleSet(false);
  g.Canvas.CallsClear();
  line->PaintTo(g.Canvas);
  EXPECT_TRUE(g.Canvas.CallsOf(rckLine).empty());
  g.Graph->ModeSet(gmDesign);
  line->PaintTo(g.Canvas);
  ASSERT_EQ(g.Canvas.CallsOf(rckLine).size(), 1u);
  EXPECT_EQ(g.Canvas.CallsOf(rckLine)[0]->Pen.Color, ColorFadedGet(g.Graph, clRed));
  // In design mode the line registers its grown rectangle once.
  EXPECT_EQ(line->SelectionRectsCount(), 1);
  const int32_t grow = g.Graph->Selection()->Size();
  EXPECT_EQ(line->SelectionRects()[0], (TRect{60 - grow, 430 - grow, 620 + grow, 430 + grow}));
}

// The grid leaves out a line that would lie on a shown perpendicular axis line.
TEST_F(LineBaseTest, GridSkipsTheLineOnAShownAxisLine) {
  BottomLinear(0, 100);
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Bottom()->ScaleLinesGet();
  grid->StepSet(10);
  grid->ColorSet(clBlue);
  const auto xs = [&] {
    g.Canvas.CallsClear();
    grid->PaintTo(g.Canvas);
    std::vector<int32_t> result;
    for (const TRecordedCall* c : LinesOfColor(clBlue)) result.push_back(c->A.X);
    return result;
  };
  // The right axis is hidden: its edge keeps its line.
  EXPECT_EQ(xs(), (std::vector<int32_t>{116, 172, 228, 284, 340, 396, 452, 508, 564, 620}));
  g.Graph->Axis_Left()->AxisLineGet()->VisibleSet(false);
  EXPECT_EQ(xs().front(), 60);
  EXPECT_EQ(xs().size(), 11u);
  g.Graph->Axis_Right()->VisibleSet(true);
  g.Graph->Axis_Right()->AxisLineGet()->VisibleSet(true);
  EXPECT_EQ(xs().back(), 564);
  // Grid lines run across the plotting area, shortened by half the axis
  // line's width at the axis line's end.
  Bottom()->SizeSet(4);
  g.Canvas.CallsClear();
  grid->PaintTo(g.Canvas);
  const auto lines = LinesOfColor(clBlue);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines[0]->A.Y, 40);
  EXPECT_EQ(lines[0]->B.Y, 430 - 2 + 1);
}

// The reference line with its ticks: big ticks at the grid values, small
// ones only where the divisions stay MinSpacePixels apart.
TEST_F(LineBaseTest, ReferenceLineTicksAndDivisions) {
  TkyxGraphLayer_ScaleLine_Base* reference = g.Graph->Axis_Bottom()->ScaleLineGet();
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Bottom()->ScaleLinesGet();
  struct TTwoValues : TObject {
    void Get(TkyxMeasuredData, TkyxMeasuredData, std::vector<double>& AValues) { AValues = {0, 100}; }
  } two;
  grid->OnValuesGetSet(TkyxGraphLayer_ScaleLines_ValuesGetEvent::Of(&two, &TTwoValues::Get));
  reference->VisibleSet(true);
  reference->ColorSet(clRed);
  reference->DivisionsSet(5);
  reference->PerpendicularValueSet(30);
  const auto tickLengths = [&](int32_t AWidth) {
    g.GraphRectSet({60, 40, 60 + AWidth, 430});
    BottomLinear(0, 100);
    grid->ValuesInvalidate();
    grid->ValuesArrayBuild();
    g.Canvas.CallsClear();
    reference->PaintTo(g.Canvas);
    std::vector<int32_t> result;
    for (const TRecordedCall* c : LinesOfColor(clRed)) result.push_back(c->B.Y - c->A.Y);
    return result;
  };
  // 200 pixels: divisions 40 apart, only the two big ticks and the line.
  EXPECT_EQ(tickLengths(200), (std::vector<int32_t>{12, 12, 0}));
  // 300 pixels: 60 apart, four small ticks.
  EXPECT_EQ(tickLengths(300), (std::vector<int32_t>{12, 12, 6, 6, 6, 6, 0}));
  const int32_t y = static_cast<int32_t>(std::nearbyint(Left()->DataToCoord(30)));
  EXPECT_EQ(LinesOfColor(clRed).back()->A, (TPoint{60, y}));
  EXPECT_EQ(LinesOfColor(clRed).back()->B, (TPoint{360, y}));
  // Outside the perpendicular axis's range neither line nor ticks.
  reference->PerpendicularValueSet(100);
  EXPECT_TRUE(tickLengths(300).empty());
}


// The arrow picture sits at the end of each line; a hidden line in design
// mode blends the faded arrow there instead.
TEST_F(LineBaseTest, ArrowsSitAtTheLineEnds) {
  TBitmap arrow;
  arrow.SetSize(8, 6);
  struct Case {
    TkyxGraphAxisPosition Position;
    TRect Rect;
  };
  const Case cases[] = {{gapBottom, {620, 427, 628, 433}},
                        {gapTop, {620, 37, 628, 43}},
                        {gapLeft, {56, 35, 64, 41}},
                        {gapRight, {624, 35, 632, 41}}};
  g.Graph->ModeSet(gmDesign);
  for (const Case& c : cases) {
    TkyxGraphLayer_AxisLine_Base* line = g.Graph->Axis()->ByPositionGet(c.Position)->AxisLineGet();
    line->ArrowGet()->PictureGet()->SetGraphic(&arrow);
    line->VisibleSet(true);
    g.Canvas.CallsClear();
    line->SelectionInvalidate();
    line->PaintTo(g.Canvas);
    const auto copies = g.Canvas.CallsOf(rckCopyRect);
    ASSERT_EQ(copies.size(), 1u) << static_cast<int>(c.Position);
    EXPECT_EQ(copies[0]->Rect, c.Rect);
    ASSERT_EQ(line->SelectionRectsCount(), 2);
    EXPECT_EQ(line->SelectionRects()[1], c.Rect);
    line->VisibleSet(false);
    g.Canvas.CallsClear();
    line->PaintTo(g.Canvas);
    EXPECT_TRUE(g.Canvas.CallsOf(rckCopyRect).empty());
    const auto blends = g.Canvas.CallsOf(rckAlphaBlend);
    ASSERT_EQ(blends.size(), 1u);
    EXPECT_EQ(blends[0]->Rect, c.Rect);
    line->ArrowVisibleSet(false);
    g.Canvas.CallsClear();
    line->PaintTo(g.Canvas);
    EXPECT_TRUE(g.Canvas.CallsOf(rckAlphaBlend).empty());
  }
  // The arrow's changes are the line's own.
  TLineChangeCounter counter;
  Bottom()->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&counter, &TLineChangeCounter::Changed));
  Bottom()->ArrowGet()->PictureGet()->SetGraphic(nullptr);
  EXPECT_FALSE(counter.Names.empty());
  Bottom()->PropertyChangeNotificationRemove(&counter);
}

// Settings that a stored file may hold and that the range setters allow:
// painting goes on.
TEST_F(LineBaseTest, DegenerateSettingsStillPaint) {
  TkyxGraphLayer_AxisLine_Base* line = BottomLinear(0, 100);
  line->Range_ToSet(0);
  EXPECT_EQ(line->DataToCoord(50), 60);
  EXPECT_EQ(line->CoordToData(300), 0);
  EXPECT_FALSE(line->RangeCheckUpdate(300, 0.5));
  g.Graph->Axis_Bottom()->ScaleLinesGet()->MinSpacePixelsSet(0);
  g.Graph->Axis_Left()->ScaleLinesGet()->MinSpacePixelsSet(0);
  EXPECT_NO_THROW(g.Paint());
  line->Range_ToSet(100);
  EXPECT_EQ(line->DataToCoord(50), 340);
  EXPECT_NO_THROW(g.Paint());
  EXPECT_GT(g.Graph->Axis_Bottom()->ScaleLinesGet()->ValuesLengthGet(), 2);
}

TEST_F(LineBaseTest, LogarithmicGridsByDecadesOrRoundValues) {
  TkyxGraphLayer_AxisLine_Base* line = Bottom();
  line->RangeSet(20, 20000, 0);
  TkyxGraphLayer_ScaleLines_Base* grid = g.Graph->Axis_Bottom()->ScaleLinesGet();
  const auto distance = TkyxScaleValuesDistanceCalculateMethod::Of(line, &TkyxGraphLayer_AxisLine_Base::Distance);
  const auto valuesOf = [](const std::unique_ptr<TkyxScaleValues>& AValues) {
    std::vector<double> result;
    for (int32_t i = 0; i < AValues->Count(); ++i) result.push_back(AValues->Value(i));
    return result;
  };
  grid->ValuesArrayBuild();
  EXPECT_EQ(grid->ValuesGet(), valuesOf(TkyxScaleValues::Create(20, 20000, 50, 1.0, distance, false)));
  grid->Logarithmic_Base10Set(true);
  EXPECT_FALSE(grid->ValuesValid());
  grid->ValuesArrayBuild();
  const std::vector<double> decades = valuesOf(TkyxScaleValues::Create_Log10(20, 20000, 50, distance));
  EXPECT_EQ(grid->ValuesGet(), decades);
  EXPECT_NE(std::find(decades.begin(), decades.end(), 1000.0), decades.end());
  // The reference line ticks a decade's ten steps when they have room.
  TkyxGraphLayer_ScaleLine_Base* reference = g.Graph->Axis_Bottom()->ScaleLineGet();
  reference->VisibleSet(true);
  reference->ColorSet(clRed);
  reference->DivisionsSet(2);
  reference->MinSpacePixelsSet(5);
  line->RangeSet(100, 1000, 0);
  grid->ValuesArrayBuild();
  g.Canvas.CallsClear();
  reference->PaintTo(g.Canvas);
  int32_t small = 0;
  for (const TRecordedCall* c : LinesOfColor(clRed)) small += c->B.Y - c->A.Y == 6;
  EXPECT_GE(small, 9);
}

}  // namespace
}  // namespace kyx
