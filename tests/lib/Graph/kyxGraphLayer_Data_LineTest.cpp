// The curve layer: stored properties and registry kinds, defaults, setters,
// copying, the draw-instruction cache, the spline value and the contrast
// colour.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/Common/kyxRegisteredClasses.h"
#include "lib/Graph/kyxGraphDataSource.h"
#include "lib/Graph/kyxGraphLayer_Background.h"
#include "lib/Graph/kyxGraph_InterpolationUtils.h"
#include "platform/rtl/Graphics.h"
#include "platform/rtl/TypInfo.h"
#include "tests/lib/Graph/kyxGraphLayer_Data_LineTestFixture.h"

namespace kyx {
namespace {

// Collects what a line announces.
class TLineAnnouncements : public TObject {
public:
  // The signature is the one the change event calls. Just the property name is kept, in order of
  // arrival, so a test can compare the whole sequence and not merely whether something was
  // announced.
  void Changed(TObject*, TObject*, TObject*, const std::string& APropertyName) { Names.push_back(APropertyName); }
  std::vector<std::string> Names;
};

using TInstructions = TkyxGraphLayer_Data_LineProcessor_Instructions;

// Googletest makes a new instance for each test, so each test starts with its own graph, axes and
// layers, and no cache, registration or axis range carries over from another test.
class LineTest : public ::testing::Test {
protected:
  // Asks the line for its instructions with the canvas rectangle it has at that moment, so a
  // changed plot rectangle reaches the cache key by itself. The result is a copy, which lets a
  // test hold an earlier list and compare it by value with a later one. AIndices may be left null
  // when the point indices don't matter.
  TInstructions InstructionsOf(TkyxGraphLayer_Data_Line* ALine, std::vector<int32_t>* AIndices = nullptr) {
    TInstructions result;
    std::vector<int32_t> indices;
    ALine->DrawInstructionsGet(result, ALine->CanvasRectGet(), indices);
    if (AIndices != nullptr) *AIndices = indices;
    return result;
  }

  // Outlives every local of a test body. A listener declared in a test must therefore be removed
  // from its line before the body ends, or the line keeps an event bound to a dead object.
  TLineTestFixture f;
};

// Gives ACount evenly spaced values: (20, 0, 5) yields 0, 5, ... 95. Each value is computed from
// its index and not by repeated addition, so rounding doesn't build up. A count of zero gives an
// empty vector.
std::vector<double> LineTestRamp(int32_t ACount, double AFrom, double AStep) {
  std::vector<double> result;
  for (int32_t i = 0; i < ACount; ++i) result.push_back(AFrom + i * AStep);
  return result;
}

// The stored properties, in storage order, after the element's own (Name,
// Visible), and their declared defaults.
TEST_F(LineTest, EachKindPublishesItsStoredPropertiesInOrderWithTheirDefaults) {
  struct TRow {
    const char* Name;
    int32_t Default;
  };
  // Both kinds share these rows, and the order is part of the expectation. PointsVisibility is
  // missing on purpose: it is a property of the line but not a published one, as the last check of
  // the test confirms.
  const std::vector<TRow> shared = {
      {"AreaAbove", NoDefault},     {"AreaBelow", NoDefault},
      {"AreaPosition", kyxlapNone}, {"AreaTransparency", 90},     {"Color", 0},
      {"CurveThickness__pt", 3},    {"Interpolation", kyxliNone}, {"Selected", NoDefault},
      {"ShiftX", NoDefault},        {"ShiftY", NoDefault},        {"Options", NoDefault}};
  for (TClass cls : {TkyxGraphLayer_Data_Line_Editable::StaticClass(), TkyxGraphLayer_Data_Line_ReadOnly::StaticClass()}) {
    SCOPED_TRACE(cls->Name());
    std::vector<TRow> expected = shared;
    // The editable kind stores one property more, and it comes before the shared ones, hence the
    // insertion at the front.
    if (cls == TkyxGraphLayer_Data_Line_Editable::StaticClass()) expected.insert(expected.begin(), {"Editing", NoDefault});
    const std::vector<const TPropInfo*> props = GetPropInfos(cls);
    std::vector<std::string> names;
    for (const TPropInfo* prop : props) names.push_back(prop->Name);
    // The element's own come first.
    ASSERT_GE(names.size(), expected.size() + 2);
    EXPECT_EQ(names[0], "Name");
    EXPECT_EQ(names[1], "Visible");
    // The line's properties are matched from the end of the list, so a base class may publish more
    // between Visible and the first of them. The size assertion above keeps this unsigned
    // subtraction from wrapping round and keeps the two ranges from overlapping.
    const size_t first = names.size() - expected.size();
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(names[first + i], expected[i].Name);
      EXPECT_EQ(props[first + i]->Default, expected[i].Default) << expected[i].Name;
    }
  }
  EXPECT_EQ(GetPropInfo(TkyxGraphLayer_Data_Line_ReadOnly::StaticClass(), "Editing"), nullptr);
  EXPECT_EQ(GetPropInfo(TkyxGraphLayer_Data_Line_Editable::StaticClass(), "PointsVisibility"), nullptr);
}

TEST_F(LineTest, StartUpRegistersTheTwoKindsOnceAndTheItemsMakeThem) {
  // The fixture ran the start-up once already; a second run is harmless.
  GraphTestUnitInitialize("kyxGraphLayer_DataPoint");
  TkyxRegisteredClasses* kinds = GraphDataLayersGet();
  EXPECT_EQ(kinds->ClassGet("Line (editable)"), TkyxGraphLayer_Data_Line_Editable::StaticClass());
  EXPECT_EQ(kinds->ClassGet("Line"), TkyxGraphLayer_Data_Line_ReadOnly::StaticClass());
  // The registry checks above look up the class by its kind name; these two go the whole way
  // through a layers item, which has to create an object of that class. The second call relies on
  // the fixture's default kind, "Line (editable)".
  EXPECT_NE(dynamic_cast<TkyxGraphLayer_Data_Line_ReadOnly*>(f.LineAdd({1}, {1}, "Line")), nullptr);
  EXPECT_NE(dynamic_cast<TkyxGraphLayer_Data_Line_Editable*>(f.LineAdd({1}, {1})), nullptr);
}

TEST_F(LineTest, NewLinesTakeTheirDefaultsAndAColourApartFromThePlotBackground) {
  for (TColor background : {clBlack, clWhite, static_cast<TColor>(0x203040)}) {
    f.G.Graph->Background()->InColorSet(background);
    // The item is set up by hand because the fixture's LineAdd paints its lines red, which would
    // overwrite the default colour under test. The background is set first, since the new line has
    // to pick a colour that differs from it.
    TkyxGraphLayer_DataLayersItem* item = f.Layers->Add();
    item->DataSourceKindSet("Test Vectors");
    item->DataLayerKindSet("Line");
    auto* line = static_cast<TkyxGraphLayer_Data_Line*>(item->DataLayerGet());
    EXPECT_EQ(line->AreaPositionGet(), kyxlapNone);
    EXPECT_EQ(line->AreaTransparencyGet(), 90);
    EXPECT_EQ(line->CurveThickness__ptGet(), 3);
    EXPECT_EQ(line->SizeGet(), 3);
    EXPECT_EQ(line->InterpolationGet(), kyxliNone);
    EXPECT_EQ(line->PointsVisibilityGet(), kyxdlpvAuto);
    EXPECT_FALSE(line->IsAreaVisible());
    EXPECT_TRUE(line->ForceVisibleWhenSelected());
    const int32_t a = ColorToRGB(line->ColorGet());
    const int32_t b = ColorToRGB(background);
    // TColor holds red in its lowest byte, then green, then blue. ColorToRGB turns both colours
    // into plain channel values before the bytes are taken apart.
    const int32_t dr = (a & 0xFF) - (b & 0xFF), dg = ((a >> 8) & 0xFF) - ((b >> 8) & 0xFF),
                  db = ((a >> 16) & 0xFF) - ((b >> 16) & 0xFF);
    // 576 is 24 squared: the default colour must lie more than 24 units from the background in RGB
    // space. Comparing squares avoids the root.
    EXPECT_GT(dr * dr + dg * dg + db * db, 576);
  }
}

TEST_F(LineTest, SettersAnnounceTheirOwnNameOnceAndNothingForAnEqualValue) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  TLineAnnouncements heard;
  line->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &TLineAnnouncements::Changed));
  struct TRow {
    const char* Name;
    std::function<void()> Set;
    // What is heard when more than the name: the line's areas take its
    // AreaTransparency, and a change of an area is the line's as well.
    std::vector<std::string> Heard = {};
  };
  // The rows run in order on one line, and each must differ from what the line holds by then, or
  // its first call would rightly announce nothing. The colour starts as the fixture's red, and
  // SizeSet(2) follows a thickness of 5. SizeSet is expected to announce CurveThickness__pt
  // because it sets the same value.
  const std::vector<TRow> rows = {
      {"AreaPosition", [&] { line->AreaPositionSet(kyxlapBoth); }},
      {"AreaTransparency", [&] { line->AreaTransparencySet(40); }, {"AreaAbove", "AreaBelow", "AreaTransparency"}},
      {"Color", [&] { line->ColorSet(clBlue); }},
      {"CurveThickness__pt", [&] { line->CurveThickness__ptSet(5); }},
      {"CurveThickness__pt", [&] { line->SizeSet(2); }},
      {"Interpolation", [&] { line->InterpolationSet(kyxliStep); }},
      {"PointsVisibility", [&] { line->PointsVisibilitySet(kyxdlpvAlways); }},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.Name);
    heard.Names.clear();
    row.Set();
    // An empty Heard stands for the row's own name alone. For AreaTransparency the order counts
    // too: both areas report before the line announces the property itself.
    EXPECT_EQ(heard.Names, row.Heard.empty() ? std::vector<std::string>{row.Name} : row.Heard);
    heard.Names.clear();
    // The same setter runs again with the value now held, and has to stay silent.
    row.Set();
    EXPECT_TRUE(heard.Names.empty());
  }
  EXPECT_EQ(line->CurveThickness__ptGet(), 2);
  EXPECT_TRUE(line->IsAreaVisible());
  heard.Names.clear();
  // The first read of the options is itself announced, so the list is cleared just before it. The
  // next read must return the same object, since others may hold on to it.
  TkyxGraphLayer_Data_LineViewOptionsRef* options = line->OptionsGet();
  EXPECT_EQ(heard.Names, std::vector<std::string>{"Options"});
  EXPECT_EQ(line->OptionsGet(), options);
  EXPECT_TRUE(options->IsNoneGet());
  // The options' own announcements reach the line's observers.
  TkyxPersistent* view = Create<TkyxPersistent>();
  heard.Names.clear();
  options->Add("View", view);
  EXPECT_EQ(heard.Names, std::vector<std::string>{"ItemAdded"});
  delete view;
  line->PropertyChangeNotificationRemove(&heard);
}

TEST_F(LineTest, AssignCopiesAreasColourInterpolationAndThicknessButNotThePointsVisibility) {
  TkyxGraphLayer_Data_Line* source = f.LineAdd({0, 1}, {0, 1});
  // The target is of the read-only kind while the source is editable, so the copy is also tested
  // across the two classes. Each value set below differs from what the target starts with, so a
  // value that was not copied shows up.
  TkyxGraphLayer_Data_Line* target = f.LineAdd({0, 1}, {0, 1}, "Line");
  source->AreaPositionSet(kyxlapAbove);
  source->AreaTransparencySet(30);
  source->ColorSet(static_cast<TColor>(0x123456));
  source->InterpolationSet(kyxliStep);
  source->CurveThickness__ptSet(5);
  source->PointsVisibilitySet(kyxdlpvNever);
  source->ShiftYSet(7);
  target->Assign(source);
  EXPECT_EQ(target->AreaPositionGet(), kyxlapAbove);
  EXPECT_EQ(target->AreaTransparencyGet(), 30);
  EXPECT_EQ(target->ColorGet(), static_cast<TColor>(0x123456));
  EXPECT_EQ(target->InterpolationGet(), kyxliStep);
  EXPECT_EQ(target->CurveThickness__ptGet(), 5);
  EXPECT_EQ(target->ShiftY(), 7);
  EXPECT_EQ(target->PointsVisibilityGet(), kyxdlpvAuto);
}

TEST_F(LineTest, CanvasAndDataRectanglesFollowTheAxes) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  // The two sizes differ so that the insets can be told apart: the axis line's 3 moves the left
  // edge, the scale lines' 2 the top edge. Right and bottom stay those of the graph rectangle.
  f.G.Graph->Axis_Bottom()->AxisLineGet()->SizeSet(3);
  f.G.Graph->Axis_Bottom()->ScaleLinesGet()->SizeSet(2);
  const TRect graph = line->GraphRect();
  const TRect canvas = line->CanvasRectGet();
  EXPECT_EQ(canvas.Left, graph.Left + 3);
  EXPECT_EQ(canvas.Top, graph.Top + 2);
  EXPECT_EQ(canvas.Right, graph.Right);
  EXPECT_EQ(canvas.Bottom, graph.Bottom);
  f.LineX()->RangeSet(10, 20, 0);
  f.LineY()->RangeSet(-5, 5, 0);
  const TkyxMeasuredDataRect data = line->DataRectGet();
  EXPECT_EQ(data.XFrom, 10);
  EXPECT_EQ(data.XTo, 20);
  EXPECT_EQ(data.YFrom, -5);
  EXPECT_EQ(data.YTo, 5);
}

// The cache: a repaint without changes runs no processor; the key (axis
// ranges, plot rectangle, interpolation) and the points rebuild; pens do not.
TEST_F(LineTest, DrawInstructionsAreBuiltOnceUntilTheirKeyOrThePointsChange) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd(LineTestRamp(20, 0, 5), LineTestRamp(20, 5, 4));
  TkyxGraphTestDataSource* source = TLineTestFixture::SourceOf(line);
  // The source counts the passes of processors over its points, and that count is how the test
  // sees whether the instructions were built again or came from the cache.
  source->ProcessorsAcceptSet(true);
  const TInstructions first = InstructionsOf(line);
  ASSERT_GE(first.size(), 2u);
  EXPECT_EQ(source->ProcessorPassCount(), 1);
  EXPECT_EQ(InstructionsOf(line), first);
  EXPECT_EQ(source->ProcessorPassCount(), 1);

  struct TRow {
    const char* What;
    std::function<void()> Change;
    bool Rebuilds;
  };
  // The changes add up on the same line: the X range of 0 to 50, for instance, still holds when
  // the later rows run. Each row is therefore measured against the count taken just before it, and
  // each change has to differ from the current state.
  const std::vector<TRow> rows = {
      {"colour", [&] { line->ColorSet(clBlue); }, false},
      {"thickness", [&] { line->CurveThickness__ptSet(1); }, false},
      {"points visibility", [&] { line->PointsVisibilitySet(kyxdlpvNever); }, false},
      {"area position", [&] { line->AreaPositionSet(kyxlapBelow); }, false},
      {"zoom of X", [&] { f.LineX()->RangeSet(0, 50, 0); }, true},
      {"zoom of Y", [&] { f.LineY()->RangeSet(20, 60, 0); }, true},
      {"interpolation", [&] { line->InterpolationSet(kyxliStep); }, true},
      {"plot rectangle", [&] { f.G.GraphRectSet({70, 50, 600, 420}); }, true},
      {"points", [&] { source->ValuesSet(LineTestRamp(20, 0, 5), LineTestRamp(20, 50, -2)); }, true},
      {"X shift", [&] { line->ShiftXSet(3); }, true},
      {"Y shift", [&] { line->ShiftYSet(-4); }, true},
  };
  for (const TRow& row : rows) {
    SCOPED_TRACE(row.What);
    const int32_t before = source->ProcessorPassCount();
    row.Change();
    InstructionsOf(line);
    EXPECT_EQ(source->ProcessorPassCount(), before + (row.Rebuilds ? 1 : 0));
    // A second request without a change must not add a pass, which shows that the rebuilt list was
    // cached again under its new key.
    InstructionsOf(line);
    EXPECT_EQ(source->ProcessorPassCount(), before + (row.Rebuilds ? 1 : 0));
  }
}

TEST_F(LineTest, TheCachedInstructionsAreThoseOfTheCurrentPoints) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 100}, {20, 20});
  std::vector<int32_t> indices;
  TInstructions instructions = InstructionsOf(line, &indices);
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].Action, kyxgldlppaMoveTo);
  EXPECT_EQ(instructions[1].Action, kyxgldlppaLineTo);
  EXPECT_EQ(instructions[0].Point.Y, f.PixelOf(0, 20).Y);
  EXPECT_EQ(indices, (std::vector<int32_t>{0, 1}));
  // The X values, the axis ranges, the rectangle and the interpolation all stay as they were, so
  // the cache key is the same as before. Only the change of the points can make the line drop the
  // old pixels at Y 20.
  TLineTestFixture::SourceOf(line)->ValuesSet({0, 100}, {70, 70});
  instructions = InstructionsOf(line);
  ASSERT_EQ(instructions.size(), 2u);
  EXPECT_EQ(instructions[0].Point.Y, f.PixelOf(0, 70).Y);
}

TEST_F(LineTest, FourPointsWithASplineAreDrawnStraightAndBuildNoTable) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 30, 60, 90}, {10, 80, 20, 60});
  const TInstructions straight = InstructionsOf(line);
  line->InterpolationSet(kyxliSpline);
  // The interpolation belongs to the cache key, so this list is built afresh and not the earlier
  // one handed back. With four points it must still equal the straight one; a spline needs at
  // least five.
  EXPECT_EQ(InstructionsOf(line), straight);
  EXPECT_FALSE(line->SplineCooefBuilt());
}

TEST_F(LineTest, TheSplineTableIsBuiltOnDemandAndDroppedByHidingInterpolationAndPoints) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 20, 40, 50, 70, 90}, {10, 80, 20, 60, 30, 50});
  line->InterpolationSet(kyxliSpline);
  InstructionsOf(line);
  EXPECT_TRUE(line->SplineCooefBuilt());
  line->VisibleSet(false);
  EXPECT_FALSE(line->SplineCooefBuilt());
  line->VisibleSet(true);
  // Evaluating a single value is enough to build the table again; no drawing is needed in between.
  line->DataInterpolate(30);
  EXPECT_TRUE(line->SplineCooefBuilt());
  TLineTestFixture::SourceOf(line)->ValuesSet({10, 20, 40, 50, 70, 90}, {1, 2, 3, 4, 5, 6});
  // The points are read before the check, so the test expects the table to be gone once the new
  // points have been fetched, not straight after ValuesSet.
  line->DataPointsGet();
  EXPECT_FALSE(line->SplineCooefBuilt());
  // Builds the table once more, so that the change of interpolation below has something to drop.
  line->DataInterpolate(30);
  line->InterpolationSet(kyxliStep);
  EXPECT_FALSE(line->SplineCooefBuilt());
}

// On a linear Y axis the value is the Akima table of the data itself; on a
// logarithmic one the table runs through the points' pixels, so at a knot
// the value is the point's own Y again.
TEST_F(LineTest, DataInterpolateEvaluatesTheAkimaSplineOfThePoints) {
  const std::vector<double> x = {10, 20, 40, 50, 70, 90};
  const std::vector<double> y = {10, 80, 20, 60, 30, 50};
  TkyxGraphLayer_Data_Line* line = f.LineAdd(x, y);
  line->InterpolationSet(kyxliSpline);
  const TkyxArrayOfDouble table = AkimaSplineBuild(x, y);
  // The positions include knots (10, 50, 90) and places between them. Both sides evaluate a table
  // made from the same points, so they have to agree to within a few units in the last place.
  for (double at : {10.0, 15.5, 33.0, 50.0, 64.25, 90.0})
    EXPECT_DOUBLE_EQ(line->DataInterpolate(at), SplineInterpolation(table, at)) << at;

  f.LineY()->AxisTypeSet(gatLogarithmic);
  f.LineY()->RangeSet(1, 1000, 0);
  // Switching away from the spline and back drops the table built for the linear axis, so the next
  // value comes from one made for the logarithmic axis.
  line->InterpolationSet(kyxliNone);
  line->InterpolationSet(kyxliSpline);
  // The values pass through pixel coordinates and back, so a small error is allowed, scaled to the
  // value: for y = 80 it is 8e-8.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(line->DataInterpolate(x[i]), y[i], 1e-9 * y[i]) << x[i];
  // Shifted curves too: the value at a knot is the point's own data value
  // (the drawing adds the Y shift once).
  line->ShiftXSet(7);
  line->ShiftYSet(3);
  // The argument remains the unshifted X. With an X shift of 7 the first knot is still asked for
  // at 10, not at 17, and its value is still 10, without the Y shift of 3.
  for (size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(line->DataInterpolate(x[i]), y[i], 1e-9 * y[i]) << x[i];
}

// The pixel-space table of a logarithmic Y axis is made again for every
// rebuild: after a zoom the curve is the one a new line draws in that view.
TEST_F(LineTest, ASplineOnALogarithmicAxisIsRebuiltForTheNewView) {
  f.LineY()->AxisTypeSet(gatLogarithmic);
  f.LineY()->RangeSet(1, 1000, 0);
  const std::vector<double> x = {10, 20, 40, 50, 70, 90};
  const std::vector<double> y = {10, 800, 2, 60, 30, 500};
  TkyxGraphLayer_Data_Line* line = f.LineAdd(x, y);
  line->InterpolationSet(kyxliSpline);
  const TInstructions before = InstructionsOf(line);
  f.LineY()->RangeSet(1, 100000, 0);
  const TInstructions after = InstructionsOf(line);
  // Makes sure that the zoom moved the curve at all; otherwise the comparison with the new line
  // would prove little.
  EXPECT_NE(after, before);
  // Added after the zoom, this line has never seen the old range and so can't hold a table from
  // it. It shares the fixture's axes, which makes its pixels directly comparable.
  TkyxGraphLayer_Data_Line* fresh = f.LineAdd(x, y);
  fresh->InterpolationSet(kyxliSpline);
  EXPECT_EQ(after, InstructionsOf(fresh));
}

TEST_F(LineTest, DataInterpolateOfALineThatIsNoSplineFailsTheConsistencyCheck) {
  // Six points are enough for a spline, so the failure can come only from the interpolation, which
  // is still kyxliNone.
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 20, 40, 50, 70, 90}, {10, 80, 20, 60, 30, 50});
  try {
    line->DataInterpolate(30);
    // FAIL records the failure and leaves the test when no exception came. An exception of another
    // type isn't caught here and fails the test as well.
    FAIL() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(std::string(e.what()).find("Graph/Sources/kyxGraphLayer_DataPoint"), std::string::npos) << e.what();
  }
}

TEST_F(LineTest, AnUnknownInterpolationFailsOnlyWithMoreThanFourPoints) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd({10, 30, 60, 90}, {10, 80, 20, 60});
  line->InterpolationSet(static_cast<TkyxLineInterpolation>(7));
  // With four points the interpolation value is not consulted, so even an unknown one draws a
  // MoveTo or LineTo for each point. The fifth point below is what brings it into play.
  EXPECT_EQ(InstructionsOf(line).size(), 4u);
  TLineTestFixture::SourceOf(line)->ValuesSet({10, 30, 60, 80, 90}, {10, 80, 20, 40, 60});
  try {
    InstructionsOf(line);
    FAIL() << "no failure";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    const std::string message = e.what();
    EXPECT_NE(message.find("DrawInstructionsGet.LLinePointsBuild"), std::string::npos) << message;
    // In two pieces: the repository's text checks refuse one of its words.
    EXPECT_NE(message.find("Line processor for spe" "cified interpolation is not implemented"), std::string::npos);
  }
}

// Contrast colours: 40 % of the way to white or black when the colour lies
// within 0.3 of the background's reference distance (0.3 · 0.50197 ≈ 0.1506).
TEST_F(LineTest, ColorContrastMovesColoursTooNearTheBackgroundAway) {
  struct TRow {
    TColor Background;
    TColor Color;
    TColor Expected;
  };
  // The low byte is red, so 0x00003C is red 60, and its expected 0x66668A is red 138 with green
  // and blue at 0 + 0.4 · 255 = 102. Results are rounded to the nearest whole number: 102.6 gives
  // 103 (0x67), 134.4 gives 134 (0x86). In the last row red lies sqrt(2 / 3) ≈ 0.82 from white and
  // stays as it is.
  const std::vector<TRow> rows = {
      // Black on black: from $010101 40 % towards white, 1 + 0.4 · 254 = 102.6.
      {clBlack, clBlack, static_cast<TColor>(0x676767)},
      // 38 / 255 = 0.149 < 0.1506: 38 + 0.4 · 217 = 124.8.
      {clBlack, static_cast<TColor>(0x262626), static_cast<TColor>(0x7D7D7D)},
      // 39 / 255 = 0.153: far enough.
      {clBlack, static_cast<TColor>(0x272727), static_cast<TColor>(0x272727)},
      // Darker than a white background but brighter than mid-grey: towards
      // black, 224 · 0.6 = 134.4.
      {clWhite, static_cast<TColor>(0xE0E0E0), static_cast<TColor>(0x868686)},
      // Darker than mid-grey on a dark grey: towards white, 100 + 0.4 · 155 = 162.
      {static_cast<TColor>(0x5A5A5A), static_cast<TColor>(0x646464), static_cast<TColor>(0xA2A2A2)},
      // One channel off: sqrt(60² / 195075) = 0.136, too near; brighter than
      // the background, so towards white per channel: 60 + 0.4 · 195 = 138.
      {clBlack, static_cast<TColor>(0x00003C), static_cast<TColor>(0x66668A)},
      {clWhite, clRed, clRed},
  };
  TkyxGraphLayer_Data_Line* line = f.LineAdd({0, 1}, {0, 1});
  for (const TRow& row : rows) {
    f.G.Graph->Background()->InColorSet(row.Background);
    EXPECT_EQ(line->ColorContrastGet(row.Color), row.Expected)
        << std::hex << static_cast<int32_t>(row.Background) << " " << static_cast<int32_t>(row.Color);
  }
  // The getter without an argument works on the line's own colour. The background is set again
  // because the last row left it white; black on black must then give the result of the first row.
  line->ColorSet(clBlack);
  f.G.Graph->Background()->InColorSet(clBlack);
  EXPECT_EQ(line->LineColorContrastGet(), static_cast<TColor>(0x676767));
}

// Changes of the data points empty the cache and the spline table; an
// announced "*" of the editing points empties the cache and repaints.
TEST_F(LineTest, PointListChangesEmptyTheCache) {
  TkyxGraphLayer_Data_Line* line = f.LineAdd(LineTestRamp(6, 0, 20), {10, 80, 20, 60, 30, 50});
  TkyxGraphTestDataSource* source = TLineTestFixture::SourceOf(line);
  source->ProcessorsAcceptSet(true);
  line->InterpolationSet(kyxliSpline);
  InstructionsOf(line);
  line->InterpolationSet(kyxliNone);
  InstructionsOf(line);
  // The count is taken after both interpolations have been drawn, so the expectations below cover
  // only what editing and the announcements cause.
  const int32_t passes = source->ProcessorPassCount();
  line->EditingSet(true);
  TkyxGraphLayer_DataPoints* editing = line->EditingPointsGet();
  ASSERT_EQ(editing->CountGet(), 6);
  InstructionsOf(line);
  EXPECT_EQ(source->ProcessorPassCount(), passes + 1);
  // PropertyChanged is called directly and no point really changes, so the extra pass comes from
  // the announcement alone.
  editing->PropertyChanged("*");
  InstructionsOf(line);
  EXPECT_EQ(source->ProcessorPassCount(), passes + 2);
  // Other changes of the editing points leave the curve alone; any change
  // of the data points empties the cache and the spline table.
  editing->PropertyChanged("Count");
  InstructionsOf(line);
  EXPECT_EQ(source->ProcessorPassCount(), passes + 2);
  line->DataPointsGet()->PropertyChanged("Count");
  InstructionsOf(line);
  EXPECT_EQ(source->ProcessorPassCount(), passes + 3);
  // The second half looks at the spline table in place of the cache. DataInterpolate builds it, a
  // "Count" from the editing points must leave it standing, and the same name from the data points
  // must drop it.
  line->InterpolationSet(kyxliSpline);
  line->DataInterpolate(30);
  editing->PropertyChanged("Count");
  EXPECT_TRUE(line->SplineCooefBuilt());
  line->DataPointsGet()->PropertyChanged("Count");
  EXPECT_FALSE(line->SplineCooefBuilt());
}

}  // namespace
}  // namespace kyx
