/*
 * Checks how a sound card level in volts stays within the scale of its controller. A controller
 * turns a reference, a size, a type and an align factor into 1-2-5 steps, and a bound level is
 * clamped or snapped to that scale whenever the controller changes. Small helpers build ready
 * controllers and levels, and a recorder notes announcements with the scale seen at that moment.
 * The loading tests save a controller as plain text, edit one line and read it back, because a
 * load applies its limits at the end instead of in each setter. The last test covers the module's
 * registration and its unit captions.
 */
#include "app/Sources/Soundcards_Levels.h"
#include "app/Sources/Soundcards.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxLocalizer.h"
#include "lib/Common/kyxRTTI_ObjectStorage_PlainText.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxUnitEntryUtils.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/StringLists.h"

namespace kyx {
namespace {

using TController = TSoundcardDeviceLevelController;

// The strict flag goes last, because a controller that has no scale yet leaves it false. Size and
// reference must be in place first, so a strict controller built here really snaps.
std::unique_ptr<TController> LevelsController(double AReference, int32_t ASize, TScaleValuesArray125_ValueType AType,
                                              bool AStrict = false, int32_t AAlign = 1) {
  std::unique_ptr<TController> c(Create<TController>(nullptr));
  c->AlignFactorSet(AAlign);
  c->ScaleTypeSet(AType);
  c->ScaleSizeSet(ASize);
  c->ReferenceLevelSet(AReference);
  c->IsStrictToScaleSet(AStrict);
  return c;
}

// The level is unbound, so AValue is neither clamped nor snapped. A value nearer than 1e-7 to the
// initial default is not taken, which is why passing the default constant gives a level that
// counts as never set.
std::unique_ptr<TSoundcardDeviceLevel> LevelsLevel(double AValue) {
  std::unique_ptr<TSoundcardDeviceLevel> level(Create<TSoundcardDeviceLevel>(nullptr));
  level->ValueSet(AValue);
  return level;
}

// The tolerance is relative, 1e-12 of the expected value, so expected steps must be positive. A
// wrong count leaves only this helper, and the calling test runs on after the failure.
void LevelsExpectScale(const std::vector<double>& AActual, const std::vector<double>& AExpected) {
  ASSERT_EQ(AActual.size(), AExpected.size());
  for (size_t i = 0; i < AExpected.size(); ++i) EXPECT_NEAR(AActual[i], AExpected[i], 1e-12 * AExpected[i]) << i;
}

// Every announcement an object makes: initiator and name.
class LevelsRecorder : public TObject {
public:
  // The pointers serve for comparing identity and are not dereferenced by these tests.
  std::vector<std::pair<TObject*, std::string>> Changes;
  // What the controller's scale held when each change arrived.
  std::vector<std::vector<double>> ScalesSeen;
  // Optional: while it is null, ScalesSeen stays empty and only the names are gathered.
  TController* Watched = nullptr;

  // The scale is read inside the notification itself. A setter that announced before rebuilding
  // would therefore leave its old scale in ScalesSeen.
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    Changes.emplace_back(AInitiator, AName);
    if (Watched != nullptr) ScalesSeen.push_back(Watched->ScaleValuesGet(sdlu_V));
  }
  // The recorder does not unsubscribe by itself. The tests call PropertyChangeNotificationRemove
  // before it goes out of scope, since the observed object is declared earlier and lives longer.
  void Observe(TkyxPersistent* AObject) {
    AObject->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(this, &LevelsRecorder::Changed));
  }
  // Drops the initiators, for tests in which just the order of the names matters.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& c : Changes) names.push_back(c.second);
    return names;
  }
};

// --- Units --------------------------------------------------------------------------------------

TEST(Soundcards_Levels, ConvertBetweenVoltsAndDBV) {
  // The relation is dBV = 20 * log10(V), with 1 V at 0 dBV. So 0.1 V gives -20, and 6.0206 dBV
  // gives 10^0.30103, about 2 V. Minus infinity is a legal dBV input and comes back as 0 V.
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double Value;
    TSoundcardDeviceLevelUnit From, To;
    double Expected;
  } const cases[] = {
      {1, sdlu_V, sdlu_dBV, 0},          {0.1, sdlu_V, sdlu_dBV, -20},     {-20, sdlu_dBV, sdlu_V, 0.1},
      {10, sdlu_V, sdlu_dBV, 20},        {6.0206, sdlu_dBV, sdlu_V, 2.0},  {-inf, sdlu_dBV, sdlu_V, 0},
      {0.37, sdlu_V, sdlu_V, 0.37},      {-3, sdlu_V, sdlu_V, -3},         {-3, sdlu_dBV, sdlu_dBV, -3},
      {50, sdlu_V, sdlu_dBV, 33.979400086720375},
  };
  for (const auto& c : cases) {
    // The allowed error is 1e-4 of the expected value but at least 1e-4, because an expected 0
    // would otherwise demand an exact match.
    EXPECT_NEAR(TController::Convert(c.Value, c.From, c.To), c.Expected, 1e-4 * std::max(1.0, std::fabs(c.Expected)))
        << c.Value << " " << int(c.From) << "->" << int(c.To);
  }
  // Exact for the round values.
  EXPECT_NEAR(TController::Convert(0.1, sdlu_V, sdlu_dBV), -20, 1e-12);
  EXPECT_NEAR(TController::Convert(-20, sdlu_dBV, sdlu_V), 0.1, 1e-15);
  // Zero and negative volts have no logarithm, so the conversion asserts instead of returning an
  // infinity or NaN. The check belongs to the change of unit: -3 V to volts passes in the table
  // above.
  for (double bad : {0.0, -1.0}) {
    EXPECT_THROW(TController::Convert(bad, sdlu_V, sdlu_dBV), EAssertionFailed) << bad;
  }
  // The unit is checked on both sides, so the bad value is tried once as source and once as
  // target.
  const auto unknown = static_cast<TSoundcardDeviceLevelUnit>(2);
  EXPECT_THROW(TController::Convert(1, unknown, sdlu_V), EAssertionFailed);
  EXPECT_THROW(TController::Convert(1, sdlu_V, unknown), EAssertionFailed);
}

// --- Controller -------------------------------------------------------------------------------

TEST(Soundcards_Levels, AControllerWithoutScaleOffersTheWideRange) {
  // With size 0 there is no scale, and the limits fall back to 1e-6 V and 50 V, which are -120 dBV
  // and 20 * log10(50) = 33.98 dBV.
  std::unique_ptr<TController> c(Create<TController>(nullptr));
  EXPECT_EQ(c->AlignFactor(), 1);
  EXPECT_EQ(c->ReferenceLevel(), CSoundcardDeviceLevelDefault__V);
  EXPECT_EQ(c->ScaleSize(), 0);
  EXPECT_TRUE(c->IsNone());
  EXPECT_DOUBLE_EQ(c->LevelMinGet(sdlu_V), 1e-6);
  EXPECT_DOUBLE_EQ(c->LevelMaxGet(sdlu_V), 50);
  EXPECT_NEAR(c->LevelMaxGet(sdlu_dBV), 33.98, 0.005);
  EXPECT_NEAR(c->LevelMinGet(sdlu_dBV), -120, 1e-9);
  EXPECT_EQ(c->LevelDefaultGet(sdlu_V), CSoundcardDeviceLevelDefault__V);
  // Without steps there is nothing to snap to, so the setter leaves the flag false and does not
  // throw.
  c->IsStrictToScaleSet(true);
  EXPECT_FALSE(c->IsStrictToScale());
  // With no scale a level is only clamped: 0.3 V passes unchanged and 80 V ends at the upper limit
  // of 50 V.
  EXPECT_EQ(c->LevelSafeGet(0.3), 0.3);
  EXPECT_EQ(c->LevelSafeGet(80), 50);
  // The static forms accept a null controller, which lets an unbound level use the same calls.
  // Null counts as having no scale and gives the plain tolerance of 1e-7.
  EXPECT_TRUE(TController::IsNoneOf(nullptr));
  EXPECT_EQ(TController::LevelPrecisionOf(nullptr), 1e-7);
}

TEST(Soundcards_Levels, ScaleLimitsDefaultsAndSafeLevels) {
  // Max at 1 V and Min at 0.1 V both give 0.1, 0.2, 0.5, 1.
  struct {
    const char* Name;
    double Reference;
    TScaleValuesArray125_ValueType Type;
    bool Strict;
    // The default is the step next to the reference: 0.5 below the top for the Max type, 0.2 above
    // the bottom for the Min type. This is why a scale needs at least two values.
    double Default;
    std::vector<std::pair<double, double>> Safe;  // level -> safe level
  } const cases[] = {
      {"max", 1, sva125_Max, false, 0.5, {{2, 1}, {0.05, 0.1}, {0.3, 0.3}, {0.1, 0.1}}},
      {"min", 0.1, sva125_Min, false, 0.2, {{2, 1}, {0.05, 0.1}}},
      // Equally near 0.5 and 1: the lower one.
      {"strict", 1, sva125_Max, true, 0.5, {{0.3, 0.2}, {0.8, 1}, {0.75, 0.5}, {7, 1}, {0.01, 0.1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TController> controller = LevelsController(c.Reference, 4, c.Type, c.Strict);
    LevelsExpectScale(controller->ScaleValuesGet(sdlu_V), {0.1, 0.2, 0.5, 1});
    EXPECT_FALSE(controller->IsNone());
    EXPECT_EQ(controller->IsStrictToScale(), c.Strict);
    EXPECT_DOUBLE_EQ(controller->LevelDefaultGet(sdlu_V), c.Default);
    // The default is converted, not looked up again: 0.5 V becomes -6.02 dBV and 0.2 V becomes
    // -13.98 dBV.
    EXPECT_NEAR(controller->LevelDefaultGet(sdlu_dBV), 20 * std::log10(c.Default), 1e-9);
    EXPECT_DOUBLE_EQ(controller->LevelMin(), 0.1);
    EXPECT_DOUBLE_EQ(controller->LevelMax(), 1);
    // Strict snapping measures plain distance in volts. From 0.3 it is 0.1 to 0.2 and 0.2 to 0.5,
    // so 0.2 wins; 0.8 is nearer to 1. For 0.75 both distances are 0.25, and the lower step is
    // taken. Levels outside the scale end at its nearest end.
    for (const auto& [level, safe] : c.Safe) EXPECT_NEAR(controller->LevelSafeGet(level), safe, 1e-12) << level;
  }
  // In dBV: 10 dBV (3.16 V) is above the scale and becomes 0 dBV.
  std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max);
  EXPECT_NEAR(c->LevelSafeGet(10, sdlu_dBV), 0, 1e-12);
  // Converting to dBV keeps the ascending order, so index 0 is still the bottom (0.1 V, -20 dBV)
  // and index 3 the top (1 V, 0 dBV).
  const std::vector<double> dbv = c->ScaleValuesGet(sdlu_dBV);
  ASSERT_EQ(dbv.size(), 4u);
  EXPECT_NEAR(dbv[0], -20, 1e-9);
  EXPECT_NEAR(dbv[3], 0, 1e-9);
}

// The three types place the reference differently: Max ends at the last step not above it, Min
// starts at the first step not below it, and PreMin starts at the step below it. For 0.37 V,
// PreMin starts at 0.2 V, so the reference already lies inside and widens nothing.
TEST(Soundcards_Levels, TheReferenceWidensTheRangeBeyondTheScale) {
  struct {
    double Reference;
    TScaleValuesArray125_ValueType Type;
    std::vector<double> Scale;
    double Min, Max;
  } const cases[] = {
      // 3 V is above the scale's top (2 V); 0.3 V below its bottom (0.5 V).
      {3, sva125_Max, {0.2, 0.5, 1, 2}, 0.2, 3},
      {0.3, sva125_Min, {0.5, 1, 2, 5}, 0.3, 5},
      {0.37, sva125_PreMin, {0.2, 0.5, 1, 2}, 0.2, 2},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TController> controller = LevelsController(c.Reference, 4, c.Type);
    LevelsExpectScale(controller->ScaleValuesGet(sdlu_V), c.Scale);
    // The range joins the scale and the reference, so the reference itself stays a permitted level
    // even where it is no step.
    EXPECT_DOUBLE_EQ(controller->LevelMin(), c.Min) << c.Reference;
    EXPECT_DOUBLE_EQ(controller->LevelMax(), c.Max) << c.Reference;
  }
}

TEST(Soundcards_Levels, AlignFactorBuildsTheScaleForTheAlignedReference) {
  // 1.6 V / 4 = 0.4 V: the pre-minimum scale 0.2, 0.5, 1, 2, times 4.
  std::unique_ptr<TController> c = LevelsController(1.6, 4, sva125_PreMin, true, 4);
  LevelsExpectScale(c->ScaleValuesGet(sdlu_V), {0.8, 2, 4, 8});
  // From 3.1 V the distance to 2 V is 1.1 and to 4 V it is 0.9. The snapping uses the steps after
  // they have been multiplied by the factor.
  EXPECT_DOUBLE_EQ(c->LevelSafeGet(3.1), 4);
  // 0 and 1 build for the reference itself.
  for (int32_t align : {0, 1}) {
    // Factor 0 must not reach the division by the factor. The scale for 1.6 V itself starts at 1
    // V, the step below it.
    c->AlignFactorSet(align);
    LevelsExpectScale(c->ScaleValuesGet(sdlu_V), {1, 2, 5, 10});
  }
}

TEST(Soundcards_Levels, PrecisionFollowsTheReference) {
  std::unique_ptr<TController> c = LevelsController(2, 4, sva125_Max);
  // The tolerance grows in proportion to the reference. For 2 V it is 2 * 1e-7 / 1.0000001, about
  // 1.9999998e-7, and for the default reference it is the plain 1e-7.
  EXPECT_DOUBLE_EQ(c->LevelPrecision(), 2 * 1e-7 / 1.0000001);
  EXPECT_LT(c->LevelPrecision(), 2e-7);
  EXPECT_EQ(TController::LevelPrecisionOf(c.get()), c->LevelPrecision());
  c->ReferenceLevelSet(CSoundcardDeviceLevelDefault__V);
  EXPECT_DOUBLE_EQ(c->LevelPrecision(), 1e-7);
}

// A reference without a magnitude leaves bound levels the plain tolerance:
// they still take real changes and ignore rewrites of the same value.
TEST(Soundcards_Levels, PrecisionOfAReferenceThatIsNoLevel) {
  // Scaled by such a reference, the tolerance would become NaN, zero, negative or infinite. An
  // infinite one would swallow each later change of the level.
  for (double reference : {std::numeric_limits<double>::quiet_NaN(), 0.0, -2.0,
                           std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(reference);
    std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max);
    std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(0.5);
    level->ControllerSet(c.get());
    // The reference changes after the binding, so the level must go on working with the scale
    // built for 1 V, in which 0.2 V is a step.
    c->ReferenceLevelSet(reference);
    // NaN is unequal even to itself, so it needs its own test before the comparison.
    EXPECT_TRUE(std::isnan(c->ReferenceLevel()) || c->ReferenceLevel() == reference);  // stored as given
    EXPECT_EQ(c->LevelPrecision(), 1e-7);
    level->ValueSet(0.2);
    EXPECT_NEAR(level->Value(), 0.2, 1e-12);
    LevelsRecorder recorder;
    recorder.Observe(level.get());
    // Writing back the value just read must stay silent. This is the other half of the tolerance:
    // real changes pass, rewrites do not.
    level->ValueSet(level->Value());
    EXPECT_TRUE(recorder.Changes.empty());
    level->PropertyChangeNotificationRemove(&recorder);
  }
}

TEST(Soundcards_Levels, TheScaleStaysWhenSizeOrReferenceCannotBuildOne) {
  std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max);
  const std::vector<double> before = c->ScaleValuesGet(sdlu_V);
  // Size 0 is stored although no scale can be built for it. ScaleSize and the number of scale
  // values may therefore differ afterwards.
  c->ScaleSizeSet(0);
  EXPECT_EQ(c->ScaleSize(), 0);
  EXPECT_EQ(c->ScaleValuesGet(sdlu_V), before);
  c->ScaleSizeSet(-2);
  EXPECT_EQ(c->ScaleValuesGet(sdlu_V), before);
  // A usable size is restored first, so that in the loop below the reference alone is what
  // prevents a rebuild.
  c->ScaleSizeSet(4);
  for (double reference : {0.0, -1.0, std::numeric_limits<double>::infinity(),
                           std::numeric_limits<double>::quiet_NaN()}) {
    c->ReferenceLevelSet(reference);
    EXPECT_EQ(c->ScaleValuesGet(sdlu_V), before) << reference;
  }
}

// A size above the limit is clamped to it, or, while the notifications are
// locked as for a load, refused; a size of 1 (a scale without a default
// level) is refused; a bound default level never meets a single-value scale.
TEST(Soundcards_Levels, ScaleSizeSetterLimits) {
  struct {
    int32_t Size;
    // Selects the behaviour of a load: under locked notifications a size above the limit is
    // refused, so the previous 4 survives, while an unlocked setter clamps it.
    bool Locked;
    int32_t Expected;
  } const cases[] = {
      {CSoundcardDeviceLevelScaleSizeMax + 1, false, CSoundcardDeviceLevelScaleSizeMax},
      {2000000000, false, CSoundcardDeviceLevelScaleSizeMax},
      {2000000000, true, 4},
      {CSoundcardDeviceLevelScaleSizeMax, false, CSoundcardDeviceLevelScaleSizeMax},
      {1, false, 4},
      {1, true, 4},
      {2, false, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Size << (c.Locked ? " locked" : ""));
    std::unique_ptr<TController> controller = LevelsController(1, 4, sva125_Max);
    // The level counts as default, so each rebuild makes it ask for the controller's default step.
    // That request needs a scale of two or more values.
    std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(CSoundcardDeviceLevelDefault__V);
    level->ControllerSet(controller.get());
    if (c.Locked) controller->PropertyChangeNotifications()->Lock();
    EXPECT_NO_THROW(controller->ScaleSizeSet(c.Size));
    if (c.Locked) controller->PropertyChangeNotifications()->Unlock();
    EXPECT_EQ(controller->ScaleSize(), c.Expected);
    // Checks the built scale as well as the stored number, since the two can differ when a setter
    // keeps its old scale.
    EXPECT_EQ(controller->ScaleValuesGet(sdlu_V).size(), size_t(c.Expected));
    // A new reference forces a rebuild with the size just accepted, which would expose a size that
    // was stored but cannot serve the bound level.
    EXPECT_NO_THROW(controller->ReferenceLevelSet(2));
    EXPECT_NO_THROW(controller->LevelDefaultGet(sdlu_V));
    level->ControllerSet(nullptr);
  }
}

// A reference or factor the series cannot serve keeps the scale; the
// setter stores the value and announces it all the same.
TEST(Soundcards_Levels, SettersKeepTheScaleTheyCannotBuild) {
  struct {
    const char* Name;
    double Reference;
    int32_t Align;
  } const cases[] = {
      {"huge reference", 1.5e308, 1},
      {"denormal reference", 4.9e-324, 1},
      {"reference below the 64-value series", 1e-290, 1},
      {"negative factor", 1, -3},
      {"factor lifting the aligned reference out", 1e-300, 1000000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TController> controller = LevelsController(1, 4, sva125_Max);
    // The longest scale is the hardest to build. With three steps per decade, 64 values span 21
    // decades, so a scale ending near 1e-290 would start near 1e-311, below the normal range of a
    // double.
    controller->ScaleSizeSet(CSoundcardDeviceLevelScaleSizeMax);
    const std::vector<double> before = controller->ScaleValuesGet(sdlu_V);
    LevelsRecorder recorder;
    recorder.Observe(controller.get());
    EXPECT_NO_THROW(controller->ReferenceLevelSet(c.Reference));
    // In the last case the reference is divided before the scale is built: 1e-300 / 1000000 is
    // 1e-306, which leaves still less room for the steps below it.
    EXPECT_NO_THROW(controller->AlignFactorSet(c.Align));
    EXPECT_EQ(controller->ReferenceLevel(), c.Reference);
    EXPECT_EQ(controller->AlignFactor(), c.Align);
    EXPECT_EQ(controller->ScaleValuesGet(sdlu_V), before);
    // Setting an equal value is silent, and some cases change only one of the two properties. The
    // check therefore asks for at least one announcement, not for a fixed number.
    EXPECT_FALSE(recorder.Changes.empty());
    controller->PropertyChangeNotificationRemove(&recorder);
  }
}

TEST(Soundcards_Levels, SettersAnnounceChangesAfterTheScaleIsRebuilt) {
  std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max);
  LevelsRecorder recorder;
  // Set before observing, so that each recorded name has a matching entry in ScalesSeen.
  recorder.Watched = c.get();
  recorder.Observe(c.get());
  c->ReferenceLevelSet(1);      // equal: nothing
  c->ReferenceLevelSet(10);     // 1, 2, 5, 10
  c->ScaleTypeSet(sva125_Min);  // 10, 20, 50, 100
  c->ScaleSizeSet(2);           // 10, 20
  // The factor divides first and multiplies last: 10 / 2 = 5 V gives 5 and 10, and doubling them
  // gives 10 and 20.
  c->AlignFactorSet(2);         // for 5 V: 5, 10 -> 10, 20
  c->AlignFactorSet(2);
  c->IsStrictToScaleSet(true);
  c->IsStrictToScaleSet(true);
  EXPECT_EQ(recorder.Names(),
            (std::vector<std::string>{"ReferenceLevel", "ScaleType", "ScaleSize", "AlignFactor", "IsStrictToScale"}));
  for (const auto& change : recorder.Changes) EXPECT_EQ(change.first, c.get());
  // Stops the test before the indexing below if an announcement is missing. The fifth entry
  // belongs to the strict flag, which does not alter the steps.
  ASSERT_EQ(recorder.ScalesSeen.size(), 5u);
  LevelsExpectScale(recorder.ScalesSeen[0], {1, 2, 5, 10});
  LevelsExpectScale(recorder.ScalesSeen[1], {10, 20, 50, 100});
  LevelsExpectScale(recorder.ScalesSeen[2], {10, 20});
  LevelsExpectScale(recorder.ScalesSeen[3], {10, 20});
  c->PropertyChangeNotificationRemove(&recorder);
}

// --- Levels --------------------------------------------------------------------------------------

TEST(Soundcards_Levels, ALevelIsDefaultUntilSet) {
  std::unique_ptr<TSoundcardDeviceLevel> level(Create<TSoundcardDeviceLevel>(nullptr));
  EXPECT_EQ(level->Value(), CSoundcardDeviceLevelDefault__V);
  EXPECT_EQ(level->Controller(), nullptr);
  // Zero counts as default too, as a level that carries no value. Around the default constant the
  // window is narrow: 5e-12 away is still default, 1e-7 away is not.
  struct {
    double Value;
    bool Default;
  } const cases[] = {
      {CSoundcardDeviceLevelDefault__V, true}, {CSoundcardDeviceLevelDefault__V + 5e-12, true}, {0, true},
      {1, false}, {CSoundcardDeviceLevelDefault__V + 1e-7, false}, {0.3, false},
  };
  for (const auto& c : cases) {
    // From afar: without a controller a change below 1e-7 is not taken.
    std::unique_ptr<TSoundcardDeviceLevel> set = LevelsLevel(5);
    set->ValueSet(c.Value);
    ASSERT_EQ(set->Value(), c.Value);
    EXPECT_EQ(set->IsDefault(), c.Default) << c.Value;
  }
  EXPECT_TRUE(TSoundcardDeviceLevel::IsDefaultOf(nullptr));
  EXPECT_EQ(level->ValueAsGet(sdlu_V), level->Value());
  // The level keeps volts whatever unit is written: -20 dBV is stored as 0.1 and converted again
  // when read.
  level->ValueAsSet(sdlu_dBV, -20);
  EXPECT_NEAR(level->Value(), 0.1, 1e-15);
  EXPECT_NEAR(level->ValueAsGet(sdlu_dBV), -20, 1e-12);
}

TEST(Soundcards_Levels, BindingMovesTheLevelToAnAllowedValue) {
  struct {
    const char* Name;
    double Value;
    bool Strict;
    double Expected;
  } const cases[] = {
      {"never set takes the default", CSoundcardDeviceLevelDefault__V, false, 0.5},
      {"zero takes the default", 0, true, 0.5},
      {"snapped to the scale", 0.3, true, 0.2},
      {"clamped to the range", 4, false, 1},
      {"kept inside the range", 0.3, false, 0.3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    std::unique_ptr<TController> controller = LevelsController(1, 4, sva125_Max, c.Strict);
    std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(c.Value);
    // Binding first asks whether the level is default, and if so takes the controller's default
    // step, here 0.5 V. Other values go through the usual limits: 0.3 V snaps to 0.2 V when
    // strict, and 4 V is cut to 1 V.
    level->ControllerSet(controller.get());
    EXPECT_EQ(level->Controller(), controller.get());
    EXPECT_NEAR(level->Value(), c.Expected, 1e-12);
    level->ControllerSet(nullptr);
  }
}

// Each step starts from the value the previous one left, so their order matters: 0.2, 1, 3.3, 10,
// 2 and finally 0.5 V.
TEST(Soundcards_Levels, ALevelFollowsItsController) {
  std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max, true);
  std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(0.2);
  level->ControllerSet(c.get());
  EXPECT_NEAR(level->Value(), 0.2, 1e-12);
  // The scale moves up a decade: 0.2 V is below it and snaps to its bottom.
  c->ReferenceLevelSet(10);
  EXPECT_NEAR(level->Value(), 1, 1e-12);
  // Not strict any more: the value stays inside [1, 10].
  c->IsStrictToScaleSet(false);
  // 3.3 V is no step of 1, 2, 5, 10, so keeping it shows that clearing the strict flag has reached
  // the bound level.
  level->ValueSet(3.3);
  EXPECT_NEAR(level->Value(), 3.3, 1e-12);
  level->ValueSet(30);
  EXPECT_NEAR(level->Value(), 10, 1e-12);
  c->ReferenceLevelSet(2);  // 0.2 ... 2
  EXPECT_NEAR(level->Value(), 2, 1e-12);
  // Written values follow the controller too.
  c->IsStrictToScaleSet(true);
  level->ValueAsSet(sdlu_dBV, -7);  // 0.447 V: nearest is 0.5
  EXPECT_NEAR(level->Value(), 0.5, 1e-12);
}

TEST(Soundcards_Levels, ChangesBelowThePrecisionAreNotTaken) {
  struct {
    double Reference;
    double Step;
    bool Taken;
  } const cases[] = {
      {2, 1.5e-7, false},  // precision just below 2e-7
      {2, 2.5e-7, true},
      {10, 5e-7, false},
      {10, 1.1e-6, true},
  };
  // For 10 V the tolerance is about 9.999999e-7, so a step of 5e-7 is dropped and 1.1e-6 is taken.
  // The same 5e-7 would count as a change at 2 V.
  for (const auto& c : cases) {
    std::unique_ptr<TController> controller = LevelsController(c.Reference, 4, sva125_Max);
    std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(0.8);
    level->ControllerSet(controller.get());
    // Read after binding, because the level may have moved: the scale for 10 V starts at 1 V and
    // lifts 0.8 V to 1 V.
    const double before = level->Value();
    LevelsRecorder recorder;
    recorder.Observe(level.get());
    level->ValueSet(before + c.Step);
    EXPECT_EQ(level->Value() != before, c.Taken) << c.Reference << " " << c.Step;
    EXPECT_EQ(!recorder.Changes.empty(), c.Taken) << c.Reference << " " << c.Step;
    level->PropertyChangeNotificationRemove(&recorder);
  }
  // Without a controller the tolerance is 1e-7.
  std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(0.8);
  // A change that is not taken leaves the stored double untouched, so the next line can compare
  // exactly. Small steps are measured from the stored value.
  level->ValueSet(0.8 + 0.9e-7);
  EXPECT_EQ(level->Value(), 0.8);
  level->ValueSet(0.8 + 1.1e-7);
  EXPECT_EQ(level->Value(), 0.8 + 1.1e-7);
}

TEST(Soundcards_Levels, ControllerChangesAnnounceValueThenController) {
  std::unique_ptr<TController> c = LevelsController(1, 4, sva125_Max, true);
  std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(0.5);
  LevelsRecorder recorder;
  recorder.Observe(level.get());
  // Binding: the value already lies on the scale, so the level announces it itself.
  level->ControllerSet(c.get());
  // The initiator tells the two apart: the level itself for its value, the controller for its own
  // change. Observers thus find the new value in place when "Controller" arrives.
  const std::vector<std::pair<TObject*, std::string>> bound = {{level.get(), "Value"}, {c.get(), "Controller"}};
  EXPECT_EQ(recorder.Changes, bound);
  recorder.Changes.clear();
  // A change that moves the value: "Value" from the setter, then "Controller".
  c->ReferenceLevelSet(10);
  EXPECT_EQ(recorder.Changes, bound);
  recorder.Changes.clear();
  // Binding the same controller again does nothing.
  level->ControllerSet(c.get());
  EXPECT_TRUE(recorder.Changes.empty());
  // After unbinding, the old controller's changes no longer reach the level.
  level->ControllerSet(nullptr);
  recorder.Changes.clear();
  c->ReferenceLevelSet(1);
  EXPECT_TRUE(recorder.Changes.empty());
  // Unbinding keeps the last value, 1 V from the scale for 10 V. The level does not fall back to
  // its default or to the 0.5 V it had before.
  EXPECT_NEAR(level->Value(), 1, 1e-12);
  level->PropertyChangeNotificationRemove(&recorder);
}

TEST(Soundcards_Levels, FreeingTheControllerClearsTheLink) {
  // Held by a plain pointer because it is deleted while two levels are still bound to it.
  auto* controller = Create<TController>(nullptr);
  controller->ScaleSizeSet(4);
  std::unique_ptr<TSoundcardDeviceLevel> a = LevelsLevel(0.3);
  std::unique_ptr<TSoundcardDeviceLevel> b = LevelsLevel(0.7);
  a->ControllerSet(controller);
  b->ControllerSet(controller);
  // The destructor has to reach both levels and clear their links. A link left behind would be
  // followed by the ValueSet below.
  delete controller;
  EXPECT_EQ(a->Controller(), nullptr);
  EXPECT_EQ(b->Controller(), nullptr);
  // The levels go on alone, with the tolerance of a level without controller.
  a->ValueSet(40);
  EXPECT_EQ(a->Value(), 40);
  // A level freed first leaves the controller's lists: the controller's
  // later changes and its end reach no freed level.
  std::unique_ptr<TController> other = LevelsController(1, 4, sva125_Max);
  // Now the other order: the level goes first, and the controller must forget it before its next
  // change notifies the bound levels.
  b->ControllerSet(other.get());
  b.reset();
  other->ReferenceLevelSet(3);
  other.reset();
  a->ValueSet(0.25);
  EXPECT_EQ(a->Value(), 0.25);
}

// --- Loading --------------------------------------------------------------------------------------

std::string LevelsSave(TObject* AObject) {
  TPlainText text;
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdSave, AObject, "", "");
  text.FormatAdjust();
  return text.Lines()->Text();
}

// Properties missing from AText keep the values AObject had. The limits of a loaded object take
// effect when ObjectStore finishes.
void LevelsLoad(TObject* AObject, const std::string& AText) {
  TPlainText text;
  text.Lines()->SetText(AText);
  std::unique_ptr<TkyxRTTI_ObjectStorage_PlainText> storage(Create<TkyxRTTI_ObjectStorage_PlainText>(&text));
  storage->ObjectStore(kyxosdLoad, AObject, "", "");
}

// Replaces the first match only and returns the text unchanged if there is none. Callers compare
// the result with the original so that a missed edit cannot pass unnoticed.
std::string LevelsReplace(std::string AText, const std::string& AFrom, const std::string& ATo) {
  const size_t at = AText.find(AFrom);
  if (at != std::string::npos) AText.replace(at, AFrom.size(), ATo);
  return AText;
}

TEST(Soundcards_Levels, ALoadedControllerRebuildsItsScale) {
  std::unique_ptr<TController> source = LevelsController(2, 9, sva125_Max, false, 3);
  const std::string text = LevelsSave(source.get());
  // Size, type, reference and factor all differ from the source, so a property that was not loaded
  // shows up in the checks below.
  std::unique_ptr<TController> loaded = LevelsController(1, 4, sva125_Min);
  LevelsLoad(loaded.get(), text);
  EXPECT_EQ(loaded->AlignFactor(), 3);
  EXPECT_EQ(loaded->ScaleSize(), 9);
  EXPECT_EQ(loaded->ScaleType(), sva125_Max);
  EXPECT_EQ(loaded->ReferenceLevel(), 2);
  // An exact comparison works here: the same four inputs run through the same calculation and give
  // identical doubles.
  EXPECT_EQ(loaded->ScaleValuesGet(sdlu_V), source->ScaleValuesGet(sdlu_V));
}

TEST(Soundcards_Levels, ALoadedScaleSizeAboveTheLimitKeepsTheDevicesSize) {
  std::unique_ptr<TController> source = LevelsController(2, 9, sva125_Max);
  const std::string text = LevelsSave(source.get());
  ASSERT_NE(text.find("ScaleSize="), std::string::npos) << text;
  for (const char* size : {"65", "2000000000"}) {
    // The device set 4 and a 1-2-5 type; the file brings a new reference and
    // a size no device sets. The storage applies the limits when the load ends.
    std::unique_ptr<TController> loaded = LevelsController(1, 4, sva125_Max);
    const std::string tampered = LevelsReplace(text, "ScaleSize=9", std::string("ScaleSize=") + size);
    ASSERT_NE(tampered, text);
    LevelsRecorder recorder;
    recorder.Observe(loaded.get());
    // The recorder stays subscribed during the whole load, so the new reference has to arrive
    // silently as well.
    LevelsLoad(loaded.get(), tampered);
    EXPECT_EQ(loaded->ScaleSize(), 4) << size;
    EXPECT_EQ(loaded->ReferenceLevel(), 2) << size;
    // The scale is the device's size for the loaded reference.
    LevelsExpectScale(loaded->ScaleValuesGet(sdlu_V), {0.2, 0.5, 1, 2});
    // Taking the size back announces nothing.
    EXPECT_TRUE(recorder.Changes.empty()) << size;
    loaded->PropertyChangeNotificationRemove(&recorder);
  }
}

// Loaded values no setter could build a scale from load silently: the
// reference and factor limits apply when the load ends.
TEST(Soundcards_Levels, ALoadOfUnusableValuesAppliesTheLimits) {
  std::unique_ptr<TController> source = LevelsController(2, 9, sva125_Max, false, 3);
  const std::string text = LevelsSave(source.get());
  ASSERT_NE(text.find("AlignFactor=3"), std::string::npos) << text;
  ASSERT_NE(text.find("ScaleSize=9"), std::string::npos) << text;
  const size_t at = text.find("ReferenceLevel=");
  ASSERT_NE(at, std::string::npos) << text;
  // Takes the line exactly as the storage wrote it, so the edits below do not depend on how a
  // number is formatted.
  const std::string referenceLine = text.substr(at, text.find('\n', at) - at);
  // A reference line as the file writes it, with another number.
  auto referenceAs = [&](const std::string& ANumber) {
    // Keeps everything up to a colon if the written value contains one, otherwise the 15
    // characters of "ReferenceLevel=", and puts the new number behind it.
    const size_t colon = referenceLine.find(':');
    return referenceLine.substr(0, colon == std::string::npos ? 15 : colon + 1) + ANumber;
  };
  struct {
    const char* Name;
    std::pair<std::string, std::string> Edit;
    int32_t Align;
    double Reference;
    int32_t Size;
    // The scale expected: for this reference, size and factor; none: the
    // scale held before the load.
    double ScaleReference;
    // Zero marks the cases in which the scale from before the load must survive.
    int32_t ScaleSize;
    int32_t ScaleAlign;
  } const cases[] = {
      // The factor becomes 1: the plain scale for 2 V (0.005 ... 2).
      {"negative factor", {"AlignFactor=3", "AlignFactor=-2"}, 1, 2, 9, 2, 9, 1},
      // Stored, but no scale for them.
      {"huge reference", {referenceLine, referenceAs("1.5E308")}, 1, 1.5e308, 9, 0, 0, 0},
      {"denormal reference", {referenceLine, referenceAs("4.9E-324")}, 1, 4.9e-324, 9, 0, 0, 0},
      // The device's reference (1 V) comes back, with the file's size.
      {"NaN reference", {referenceLine, referenceAs("NAN")}, 3, 1, 9, 1, 9, 3},
      // The device's size comes back, with the file's reference.
      {"single value", {"ScaleSize=9", "ScaleSize=1"}, 3, 2, 4, 2, 4, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    // The device set 1 V, 4 values and the file's type.
    std::unique_ptr<TController> loaded = LevelsController(1, 4, sva125_Max);
    const std::vector<double> before = loaded->ScaleValuesGet(sdlu_V);
    // A default level is bound during the load, so it follows the controller through the unusable
    // values too.
    std::unique_ptr<TSoundcardDeviceLevel> level = LevelsLevel(CSoundcardDeviceLevelDefault__V);
    level->ControllerSet(loaded.get());
    std::string tampered = LevelsReplace(text, c.Edit.first, c.Edit.second);
    // The unusable references with the plain factor, which divides nothing.
    if (c.Align == 1 && c.ScaleSize == 0) tampered = LevelsReplace(tampered, "AlignFactor=3", "AlignFactor=1");
    ASSERT_NE(tampered, text);
    EXPECT_NO_THROW(LevelsLoad(loaded.get(), tampered)) << tampered;
    EXPECT_EQ(loaded->AlignFactor(), c.Align);
    EXPECT_EQ(loaded->ReferenceLevel(), c.Reference);
    EXPECT_EQ(loaded->ScaleSize(), c.Size);
    if (c.ScaleSize == 0) {
      EXPECT_EQ(loaded->ScaleValuesGet(sdlu_V), before);
    } else {
      // The expected scale comes from a fresh controller fed through the setters, so loading and
      // setting must agree. For the single value case, 2 / 3 V gives 0.05 to 0.5 V, and times 3
      // that is 0.15 to 1.5 V.
      LevelsExpectScale(loaded->ScaleValuesGet(sdlu_V),
                        LevelsController(c.ScaleReference, c.ScaleSize, sva125_Max, false, c.ScaleAlign)
                            ->ScaleValuesGet(sdlu_V));
    }
    // The controller stays usable for its bound level.
    EXPECT_NO_THROW(loaded->ScaleTypeSet(sva125_PreMin));
    EXPECT_EQ(level->Controller(), loaded.get());
    level->ControllerSet(nullptr);
  }
}

// --- Module registration ---------------------------------------------------------------------


TEST(Soundcards_Levels, TheModuleRegistersOnceAndItsInitialisationRegistersTheUnitCaptions) {
  TkyxUnitController* units = TkyxUnitController::Instance();
  ASSERT_TRUE(units->IsUnitRegistered("Soundcards"));
  const TkyxUnitEntries& entries = units->UnitEntries();
  // Gathers every entry of that name instead of stopping at the first, so a double registration
  // shows as two.
  auto findEntries = [&] {
    std::vector<TkyxUnitEntry*> found;
    for (int32_t i = 0; i < entries.Count(); ++i) {
      if (entries.ItemGet(i)->Name() == "Soundcards") found.push_back(entries.ItemGet(i));
    }
    return found;
  };
  const int32_t count = entries.Count();
  // The unit is already registered at this point, so this second call must find it and leave the
  // count as it was.
  Soundcards_UnitRegister();
  EXPECT_EQ(entries.Count(), count);
  const std::vector<TkyxUnitEntry*> found = findEntries();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0]->GroupID(), 2);

  // Runs the initialisation by hand, so the captions are registered whether or not the program's
  // start has done it.
  found[0]->InitializeProc()();
  const std::vector<std::pair<std::string, std::string*>> expected = {
      {"SSoundcardDeviceLevelUnit_V", &SSoundcardDeviceLevelUnit_V},
      {"SSoundcardDeviceLevelUnit_dBV", &SSoundcardDeviceLevelUnit_dBV}};
  for (const auto& [key, text] : expected) {
    TkyxLocalizerItem* item = nullptr;
    ASSERT_TRUE(TkyxLocalizer::Instance()->Find(key, item)) << key;
    // The localizer has to hold the address of the global string itself. With a copy, a text
    // changed through the localizer would not reach the code that reads the global.
    EXPECT_EQ(item->Address, text) << key;
  }
  EXPECT_EQ(SSoundcardDeviceLevelUnit_V, "V");
  EXPECT_EQ(SSoundcardDeviceLevelUnit_dBV, "dBV");
}

}  // namespace
}  // namespace kyx
