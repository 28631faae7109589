#include "lib/Light/TrackBarStrict.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Messages.h"
#include "tests/lib/Light/ScaledControlsTestForm.h"

namespace kyx {
namespace {

using scaledtest::TScaledControlsTest;

// Counts the control's two events.
class TTrackLog : public TObject {
public:
  void ValueChanged(TObject*) { ++ValueChanges; }
  void EndInteraction(TObject*) { ++Ends; }
  int32_t ValueChanges = 0;
  int32_t Ends = 0;
};

// Opens the wheel handler to the tests.
class TTrackBarStrictProbe : public TTrackBarStrict {
public:
  using TTrackBarStrict::TTrackBarStrict;
  using TTrackBarStrict::DoMouseWheel;
};

class TrackBarStrictTest : public TScaledControlsTest {
protected:
  // A bar of the given size with its window; its thumb is then
  // (across the track) - 20 pixels long, as every resize sets it.
  TTrackBarStrictProbe* Bar(TTrackBarOrientation AOrientation, int32_t AWidth, int32_t AHeight) {
    auto* bar = Make<TTrackBarStrictProbe>();
    bar->SetOrientation(AOrientation);
    bar->SetBounds(4, 4, AWidth, AHeight);
    bar->OnValueChanged = TNotifyEvent::Of(&Log, &TTrackLog::ValueChanged);
    bar->OnEndInteraction = TNotifyEvent::Of(&Log, &TTrackLog::EndInteraction);
    return bar;
  }

  static void ExpectList(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
    ASSERT_EQ(AActual.size(), AExpected.size());
    for (size_t i = 0; i < AActual.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], 1e-9) << "index " << i;
  }

  static std::vector<double> Steps(double AFirst, double AStep, int32_t ACount) {
    std::vector<double> values;
    for (int32_t i = 0; i < ACount; ++i) values.push_back(AFirst + AStep * i);
    return values;
  }

  TTrackLog Log;
};

// The layouts of the four kinds of scale the forms use: list, tick
// spacing, range, and the thumb for a value on or between ticks.
TEST_F(TrackBarStrictTest, ScaleLayoutsPlaceTheThumbForTheValue) {
  const double d = 70.0 / 9;  // the spacing of 10 places from 25 to 95
  std::vector<double> inner{25};
  for (int32_t k = 4; k <= 11; ++k) inner.push_back(k * d);
  inner.push_back(95);
  struct TCase {
    std::string Name;
    TTrackBarOrientation Orientation;
    int32_t Width, Height, ThumbLength;
    TTrackBarStrict_ScaleKind Kind;
    double From, To, Step;
    int32_t Steps;
    std::vector<double> List;
    int32_t Frequency, Max;
    double Value;
    int32_t Position;
  };
  const std::vector<TCase> cases{
      {"linear horizontal", trHorizontal, 211, 48, 28, tbsskLinear, 0, 5, 1, 0, Steps(0, 1, 6), 35, 174, 2, 70},
      // Index 25 counted from the bottom end: (100 - 25) * 4.
      {"linear vertical", trVertical, 54, 465, 34, tbsskLinear, 0, 100, 1, 0, Steps(0, 1, 101), 4, 399, 25, 300},
      {"125 descending", trHorizontal, 253, 40, 20, tbssk125, 2, 0, 0, 10,
       {2, 1, 0.5, 0.2, 0.1, 0.05, 0.02, 0.01, 0.005, 0.002}, 25, 224, 0.2, 75},
      {"125 ascending", trHorizontal, 253, 40, 20, tbssk125, 0, 2, 0, 10,
       {0.002, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2}, 25, 224, 0.2, 150},
      // 81 lies between 77.77... (position 44) and 85.55... (position 22).
      {"steps vertical", trVertical, 40, 227, 20, tbsskLinear, 25, 95, 0, 10, inner, 22, 197, 81, 35},
      // 120 is outside the list: the tick of 100.
      {"linear descending", trHorizontal, 211, 48, 28, tbsskLinear, 100, 10, 10, 0, Steps(100, -10, 10), 19, 170, 120,
       0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto* bar = Bar(c.Orientation, c.Width, c.Height);
    ASSERT_EQ(bar->ThumbLength(), c.ThumbLength);
    bar->ScaleKindSet(c.Kind);
    bar->ScaleSet(c.From, c.To, c.Step, c.Steps, {tbssoEndsInclude}, {tbsssoUpdatePosition});
    ExpectList(bar->ScaleValues(), c.List);
    EXPECT_EQ(bar->Frequency(), c.Frequency);
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), c.Max);
    bar->ValueSet(c.Value);
    EXPECT_EQ(bar->Position(), c.Position);
    EXPECT_EQ(bar->Value(), c.Value);  // kept exactly, also between ticks
    delete bar;
  }
}

TEST_F(TrackBarStrictTest, ThumbPositionSelectsTheValueAtTheNearestTick) {
  auto* bar = Bar(trHorizontal, 253, 40);
  bar->ScaleKindSet(tbssk125);
  bar->ScaleSet(2, 0, 0, 10, {tbssoEndsInclude}, {tbsssoUpdatePosition});
  struct TCase {
    int32_t Position;
    double Value;
  };
  // 224 / 25 = 8.96 rounds to 9; 37 / 25 = 1.48 to 1; 38 / 25 = 1.52 to 2.
  for (const TCase& c : {TCase{37, 1}, TCase{38, 0.5}, TCase{224, 0.002}, TCase{0, 2}}) {
    const int32_t before = Log.ValueChanges;
    bar->SetPosition(c.Position);
    EXPECT_DOUBLE_EQ(bar->Value(), c.Value) << c.Position;
    EXPECT_EQ(Log.ValueChanges, before + 1) << c.Position;
    EXPECT_EQ(bar->Position(), c.Position);  // the thumb stays where it was put
  }
  // The same value again fires nothing.
  const int32_t before = Log.ValueChanges;
  bar->ValueSet(2);
  bar->SetPosition(1);
  EXPECT_EQ(Log.ValueChanges, before);
}

TEST_F(TrackBarStrictTest, ValueBetweenTicksIsKeptAndInterpolated) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleSet(0, 5, 1, 0, {tbssoEndsInclude}, {tbsssoUpdatePosition});
  bar->ValueSet(2.5);
  // Nearest tick 2 (the first of two equally near) at 70, its neighbour 3
  // at 105: 70 + Round(0.5 * 35) = 70 + 18 (halves to even).
  EXPECT_EQ(bar->Position(), 88);
  EXPECT_EQ(bar->Value(), 2.5);
  EXPECT_EQ(Log.ValueChanges, 1);
  bar->ValueSet(2.5);
  EXPECT_EQ(Log.ValueChanges, 1);
  bar->ValueSet(NAN);  // a NaN always counts as a change
  EXPECT_EQ(Log.ValueChanges, 2);
}

TEST_F(TrackBarStrictTest, LinearEndsAreAddedOnlyWithTheOption) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleSet(0.5, 9.7, 2, 0, {}, {});
  ExpectList(bar->ScaleValues(), {2, 4, 6, 8});
  bar->ScaleSet(0.5, 9.7, 2, 0, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {0.5, 2, 4, 6, 8, 9.7});
  // An end within a tenth of the step of its outermost multiple is left
  // out; a tenth and more away it is added.
  bar->ScaleSet(1.9, 8.1, 2, 0, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {2, 4, 6, 8});
  bar->ScaleSet(1.7, 8.3, 2, 0, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {1.7, 2, 4, 6, 8, 8.3});
  bar->ScaleSet(-0.1, 8.1, 2, 0, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {0, 2, 4, 6, 8});
  // Steps without a step: inner values on multiples of the spacing 40/19.
  bar->ScaleSet(10, 50, 0, 20, {}, {});
  ASSERT_EQ(bar->ScaleValues().size(), 20u);
  EXPECT_DOUBLE_EQ(bar->ScaleValues()[0], 10);
  EXPECT_NEAR(bar->ScaleValues()[1], 240.0 / 19, 1e-9);
  EXPECT_NEAR(bar->ScaleValues()[2], 280.0 / 19, 1e-9);
  EXPECT_NEAR(bar->ScaleValues()[18], 920.0 / 19, 1e-9);
  EXPECT_DOUBLE_EQ(bar->ScaleValues()[19], 50);
  // One step: the one value ValueTo.
  bar->ScaleSet(10, 50, 0, 1, {}, {});
  ExpectList(bar->ScaleValues(), {50});
}

TEST_F(TrackBarStrictTest, IncompleteScalesCollapseTheBar) {
  struct TCase {
    std::string Name;
    TTrackBarStrict_ScaleKind Kind;
    double From, To, Step;
    int32_t Steps;
  };
  for (const TCase& c : {TCase{"no step, no steps", tbsskLinear, 0, 10, 0, 0},
                         TCase{"negative steps count as none", tbsskLinear, 0, 10, 0, -3},
                         TCase{"equal ends", tbsskLinear, 5, 5, 1, 0}, TCase{"125 equal ends", tbssk125, 2, 2, 0, 4}}) {
    SCOPED_TRACE(c.Name);
    auto* bar = Bar(trHorizontal, 211, 48);
    bar->ScaleKindSet(c.Kind);
    bar->ScaleSet(0, 5, 1, 4, {}, {});  // a complete scale first
    const std::vector<double> before = bar->ScaleValues();
    bar->ScaleSet(c.From, c.To, c.Step, c.Steps, {}, {tbsssoUpdatePosition});
    EXPECT_EQ(bar->Min(), 0);
    EXPECT_EQ(bar->Max(), 0);
    EXPECT_EQ(bar->ScaleValues(), before);
    delete bar;
  }
}

TEST_F(TrackBarStrictTest, FailuresLeaveTheScaleAsItWas) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleSet(0, 5, 1, 0, {}, {tbsssoUpdatePosition});
  const std::vector<double> list = bar->ScaleValues();
  // A 125 series of no values fails the series' own check.
  bar->ScaleSet(0, 5, 1, 0, {}, {});
  EXPECT_THROW(bar->ScaleKindSet(tbssk125), EAssertionFailed);
  EXPECT_EQ(bar->ScaleKind(), tbssk125);
  EXPECT_EQ(bar->ScaleValues(), list);
  EXPECT_EQ(bar->Frequency(), 35);
  EXPECT_EQ(bar->Max(), 174);
  // The value lock was let go: a value still moves the thumb.
  bar->ValueSet(3);
  EXPECT_EQ(bar->Position(), 105);

  // Reversing an empty list is a range error; the range stays.
  EXPECT_THROW(bar->ScaleSet(std::vector<double>{}, {tbsssoReverseOrder}), ERangeError);
  EXPECT_EQ(bar->ScaleKind(), tbsskCustom);
  EXPECT_TRUE(bar->ScaleValues().empty());
  EXPECT_FALSE(bar->Options().Contains(tbssoEndsInclude));
  EXPECT_EQ(bar->Max(), 174);
}

TEST_F(TrackBarStrictTest, CustomListsAreTakenAsGivenOrReversed) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleSet({3, 1, 2, 2}, {tbsssoUpdatePosition});
  EXPECT_EQ(bar->ScaleKind(), tbsskCustom);
  EXPECT_TRUE(bar->Options().Contains(tbssoEndsInclude));
  ExpectList(bar->ScaleValues(), {3, 1, 2, 2});
  EXPECT_EQ(bar->Frequency(), 59);  // (211 - 33) / 3
  EXPECT_EQ(bar->Max(), 176);
  bar->ScaleSet({3, 1, 2, 7}, {tbsssoReverseOrder});
  ExpectList(bar->ScaleValues(), {7, 2, 1, 3});

  // An empty list: the thumb goes to 0 and moving it selects nothing.
  bar->ValueSet(2);
  const int32_t changes = Log.ValueChanges;
  bar->ScaleSet(std::vector<double>{}, {tbsssoUpdatePosition});
  EXPECT_EQ(bar->Position(), 0);
  bar->SetPosition(5);
  EXPECT_EQ(bar->Value(), 2);
  EXPECT_EQ(Log.ValueChanges, changes);
}

TEST_F(TrackBarStrictTest, PressJumpsUnderThePointerAndReleaseSnaps) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleSet(0, 5, 1, 0, {tbssoEndsInclude}, {tbsssoUpdatePosition});
  // Track 211 - 28 - 6 = 177 pixels from x = 17; x = 100 is position
  // Round(83 / (177 / 174)) = 82, the nearest tick that of 2 (at 70).
  bar->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(100, 20));
  EXPECT_EQ(bar->Position(), 82);
  EXPECT_EQ(bar->Value(), 2);
  EXPECT_EQ(bar->MousePos(), (TPoint{100, 20}));
  EXPECT_EQ(Log.Ends, 0);
  bar->Perform(WM_LBUTTONUP, 0, MakeLParam(100, 20));
  EXPECT_EQ(bar->Position(), 70);
  EXPECT_EQ(Log.Ends, 1);
  // Left of the track start and beyond its end: the range's ends.
  bar->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(-5, 20));
  EXPECT_EQ(bar->Position(), 0);
  bar->Perform(WM_LBUTTONDOWN, MK_LBUTTON, MakeLParam(500, 20));
  EXPECT_EQ(bar->Position(), 174);
  EXPECT_EQ(bar->Value(), 5);
  // A touch comes in screen coordinates.
  const TPoint screen = bar->ClientToScreen(TPoint{100, 10});
  bar->Perform(WM_POINTERUPDATE, 0, PointToLParam(screen));
  EXPECT_EQ(bar->MousePos(), (TPoint{100, 10}));
  EXPECT_EQ(bar->Position(), 82);
  bar->Perform(WM_POINTERUP, 0, PointToLParam(screen));
  EXPECT_EQ(bar->Position(), 70);
  EXPECT_EQ(Log.Ends, 2);
}

TEST_F(TrackBarStrictTest, PointerOnATrackWithoutLengthAnswersMin) {
  struct TCase {
    int32_t Width;
    int32_t Expected;
  };
  // Thumb 28: no track left at 34 pixels or less.
  for (const TCase& c : {TCase{34, 0}, TCase{30, 0}, TCase{35, 174}}) {
    auto* bar = Bar(trHorizontal, c.Width, 48);
    bar->ScaleSet({0, 1}, {});
    bar->SetMax(174);
    EXPECT_EQ(bar->PositionFromPointGet(TPoint{c.Width, 5}), c.Expected) << c.Width;
    delete bar;
  }
}

TEST_F(TrackBarStrictTest, WheelMovesOneTickAfterSnapping) {
  struct TCase {
    TTrackBarOrientation Orientation;
    int32_t Delta;
    double Value;
  };
  // From 2.3 (between 2 and 3): snapped onto 2, then one tick; up is right
  // on a horizontal bar and up (towards larger values) on a vertical one.
  for (const TCase& c : {TCase{trHorizontal, 120, 3}, TCase{trHorizontal, -360, 1}, TCase{trVertical, 120, 3},
                         TCase{trVertical, -1, 1}}) {
    auto* bar = c.Orientation == trHorizontal ? Bar(trHorizontal, 211, 48) : Bar(trVertical, 48, 211);
    bar->ScaleKindSet(tbsskLinear);
    bar->ScaleSet(0, 5, 1, 0, {}, {tbsssoUpdatePosition});
    bar->ValueSet(2.3);
    const int32_t ends = Log.Ends;
    EXPECT_TRUE(bar->DoMouseWheel({}, c.Delta, TPoint{}));
    EXPECT_EQ(bar->Value(), c.Value) << c.Delta;
    EXPECT_EQ(bar->Position(), bar->PositionOfIndexGet(static_cast<int32_t>(c.Value)));
    EXPECT_EQ(Log.Ends, ends + 1);
    delete bar;
  }
}

TEST_F(TrackBarStrictTest, ResizeRebuildsWithTheThumbLengthFromBefore) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleSet(0, 5, 1, 0, {}, {tbsssoUpdatePosition});
  bar->ValueSet(2);
  bar->SetBounds(4, 4, 311, 60);
  // (311 - Round((28 / 3 + 28 / 4) * 2)) / 5 = 278 / 5.
  EXPECT_EQ(bar->Frequency(), 55);
  EXPECT_EQ(bar->Max(), 274);
  EXPECT_EQ(bar->Position(), 110);
  EXPECT_EQ(bar->ThumbLength(), 40);
}


// Properties arrive from a stored form in their declared order, Value
// before ValueFrom and ValueTo: the last rebuild places the thumb for the
// loaded value, and nothing is announced.
TEST_F(TrackBarStrictTest, LoadingPlacesTheThumbForTheStoredValueSilently) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ComponentStateInclude(csLoading);
  bar->OptionsSet({tbssoEndsInclude});
  bar->ScaleKindSet(tbsskLinear);
  bar->ScaleStepSet(1);
  bar->ValueSet(2);
  bar->ValueFromSet(0);
  bar->ValueToSet(5);
  EXPECT_EQ(bar->Position(), 70);
  EXPECT_EQ(bar->Value(), 2);
  bar->SetPosition(105);  // moving the thumb while loading leaves Value
  EXPECT_EQ(bar->Value(), 2);
  bar->ComponentStateExclude(csLoading);
  EXPECT_EQ(Log.ValueChanges, 0);
  bar->SetPosition(140);
  EXPECT_EQ(bar->Value(), 4);
  EXPECT_EQ(Log.ValueChanges, 1);
}

// The ends option adds the top value itself at the large end of a 1-2-5
// series that stops below it.
TEST_F(TrackBarStrictTest, EndsOptionAddsTheTopValueToA125Series) {
  auto* bar = Bar(trHorizontal, 211, 48);
  bar->ScaleKindSet(tbssk125);
  bar->ScaleSet(0, 3, 0, 3, {}, {});
  ExpectList(bar->ScaleValues(), {0.5, 1, 2});
  bar->ScaleSet(0, 3, 0, 3, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {0.5, 1, 2, 3});
  bar->ScaleSet(3, 0, 0, 3, {tbssoEndsInclude}, {});
  ExpectList(bar->ScaleValues(), {3, 2, 1, 0.5});
  bar->ScaleSet(0, 2, 0, 3, {tbssoEndsInclude}, {});  // the top value is on the series
  ExpectList(bar->ScaleValues(), {0.5, 1, 2});
}

}  // namespace
}  // namespace kyx
