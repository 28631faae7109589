// The axis constraints on a real graph: a fixed range, a range scaled from
// another axis and a bounds range, their setters and announcements, their
// copies, how they force the ranges of zooms, scrolls and programs, and how
// they live and die with their axes.

#include "lib/Graph/kyxGraphAxis_Constraints.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Graph/kyxGraphLayer_Line_Base.h"
#include "platform/rtl/Screen.h"
#include "tests/lib/Graph/kyxGraphTestSupport.h"
#include "tests/lib/Graph/kyxGraphTestUnits.h"

namespace kyx {
namespace {

constexpr double CNaN = std::numeric_limits<double>::quiet_NaN();

// The announcements of one constraint: initiator and name.
struct TConstraintsChangeLog : TObject {
  explicit TConstraintsChangeLog(TObject* AConstraints) : Constraints(AConstraints) {
    PropertyChangeNotificationAddTo(AConstraints,
                                    TkyxPropertyChangeNotifyEvent::Of(this, &TConstraintsChangeLog::Changed));
  }
  ~TConstraintsChangeLog() override { PropertyChangeNotificationRemoveFrom(Constraints, this); }
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& APropertyName) {
    Changes.emplace_back(AInitiator, APropertyName);
  }
  std::vector<std::string> Names() const {
    std::vector<std::string> result;
    for (const auto& change : Changes) result.push_back(change.second);
    return result;
  }

  TObject* Constraints;
  std::vector<std::pair<TObject*, std::string>> Changes;
};

template <class T>
std::unique_ptr<T> ConstraintsCreate() {
  return std::unique_ptr<T>(Create<T>(static_cast<TComponent*>(nullptr)));
}

class AxisConstraintsTest : public ::testing::Test {
protected:
  TkyxGraphLayer_AxisLine_Base* Line(TkyxGraphTestGraph& AGraph, TkyxGraphAxisPosition APosition) {
    return AGraph.Graph->Axis()->ByPositionGet(APosition)->AxisLineGet();
  }
  TkyxGraphLayer_AxisLine_Base* Bottom() { return Line(g, gapBottom); }
  TkyxGraphLayer_AxisLine_Base* Left() { return Line(g, gapLeft); }
  static void Show(TkyxGraphLayer_AxisLine_Base* ALine, TkyxGraphAxisType AType, double AFrom, double ATo) {
    ALine->AxisTypeSet(AType);
    ALine->RangeDefaultUpdate(AFrom, ATo, true);
    ASSERT_EQ(ALine->Range_FromGet(), AFrom);
    ASSERT_EQ(ALine->Range_ToGet(), ATo);
  }
  // The middle of the plotting area.
  static constexpr TPoint CCentre{340, 235};

  TScreenDensityScope density{96};
  TkyxGraphTestGraph g;
};

// --- Published properties ---------------------------------------------------------------

TEST_F(AxisConstraintsTest, PublishedPropertiesTheirDefaultsAndInitialValues) {
  // Without a declared default (the reference axis among them) a property
  // is always stored.
  struct TProp {
    const char* Name;
    double Value;
    int32_t Default;
  };
  struct TCase {
    TClass Class;
    std::vector<TProp> Props;
  };
  const TCase cases[] = {
      {TkyxGraphLayer_AxisConstraints_FixedRange::StaticClass(),
       {{"Range_To", 1, NoDefault}, {"Range_From", 0, NoDefault}, {"Symmetric", 0, 0}}},
      {TkyxGraphLayer_AxisConstraints_Scaled::StaticClass(),
       {{"Factor", 1, NoDefault}, {"Offset", 0, NoDefault}, {"ReferenceAxis", gapBottom, NoDefault}}},
      {TkyxGraphLayer_AxisConstraints_BoundsRange::StaticClass(),
       {{"Range_To", 1, NoDefault}, {"Range_From", 0, NoDefault}, {"Range_Min", 0, NoDefault}, {"ZeroBased", 0, 0}}},
  };
  GraphTestUnitInitialize("kyxGraphAxis_Constraints");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Class->Name());
    // Created by name, as a stored form creates them.
    ASSERT_EQ(GetClass(c.Class->Name()), c.Class);
    std::unique_ptr<TObject> instance(c.Class->Create(nullptr));
    ASSERT_NE(instance, nullptr);
    ASSERT_EQ(c.Class->PropCount(), static_cast<int32_t>(c.Props.size()));
    for (size_t i = 0; i < c.Props.size(); ++i) {
      const TProp& p = c.Props[i];
      SCOPED_TRACE(p.Name);
      const TPropInfo* info = c.Class->Prop(static_cast<int32_t>(i));
      EXPECT_EQ(info->Name, p.Name);
      EXPECT_EQ(info->Default, p.Default);
      const double value = info->PropType()->Kind == tkFloat ? GetFloatProp(instance.get(), info)
                                                              : static_cast<double>(GetOrdProp(instance.get(), info));
      EXPECT_EQ(value, p.Value);
    }
  }
}

// --- Setters ----------------------------------------------------------------------------

// Every setter announces its own name once with the constraint as
// initiator; the value it holds already announces nothing; NaN is ignored.
TEST_F(AxisConstraintsTest, SettersAnnounceChangesOnlyAndIgnoreNaN) {
  auto fixed = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  struct TCase {
    const char* Name;
    TObject* Constraints;
    std::function<void(double)> Set;
    std::function<double()> Get;
    double Value;
    bool Float = true;
  };
  const TCase cases[] = {
      {"Range_To", fixed.get(), [&](double v) { fixed->Range_ToSet(v); }, [&] { return fixed->Range_ToGet(); }, 7},
      {"Range_From", fixed.get(), [&](double v) { fixed->Range_FromSet(v); }, [&] { return fixed->Range_FromGet(); },
       -7},
      {"Symmetric", fixed.get(), [&](double v) { fixed->SymmetricSet(v != 0); },
       [&] { return fixed->SymmetricGet() ? 1.0 : 0.0; }, 1, false},
      {"Factor", scaled.get(), [&](double v) { scaled->FactorSet(v); }, [&] { return scaled->FactorGet(); }, 2.5},
      {"Offset", scaled.get(), [&](double v) { scaled->OffsetSet(v); }, [&] { return scaled->OffsetGet(); }, -3},
      {"ReferenceAxis", scaled.get(),
       [&](double v) { scaled->ReferenceAxisSet(static_cast<TkyxGraphAxisPosition>(static_cast<int>(v))); },
       [&] { return static_cast<double>(scaled->ReferenceAxisGet()); }, gapRight, false},
      {"Range_To", bounds.get(), [&](double v) { bounds->Range_ToSet(v); }, [&] { return bounds->Range_ToGet(); },
       24000},
      {"Range_From", bounds.get(), [&](double v) { bounds->Range_FromSet(v); },
       [&] { return bounds->Range_FromGet(); }, 1},
      {"Range_Min", bounds.get(), [&](double v) { bounds->Range_MinSet(v); }, [&] { return bounds->Range_MinGet(); },
       50},
      {"ZeroBased", bounds.get(), [&](double v) { bounds->ZeroBasedSet(v != 0); },
       [&] { return bounds->ZeroBasedGet() ? 1.0 : 0.0; }, 1, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TConstraintsChangeLog log(c.Constraints);
    c.Set(c.Value);
    EXPECT_EQ(c.Get(), c.Value);
    ASSERT_EQ(log.Changes.size(), 1u);
    EXPECT_EQ(log.Changes[0].first, c.Constraints);
    EXPECT_EQ(log.Changes[0].second, c.Name);
    c.Set(c.Value);
    if (c.Float) c.Set(CNaN);
    EXPECT_EQ(c.Get(), c.Value);
    EXPECT_EQ(log.Changes.size(), 1u);
  }
  // Symmetric is on now: a NaN bound neither recurses nor stores.
  TConstraintsChangeLog log(fixed.get());
  fixed->Range_FromSet(CNaN);
  fixed->Range_ToSet(CNaN);
  EXPECT_EQ(fixed->Range_FromGet(), -7);
  EXPECT_EQ(fixed->Range_ToGet(), 7);
  EXPECT_TRUE(log.Changes.empty());
}

TEST_F(AxisConstraintsTest, RangeMinStoresTheMagnitudeAndComparesTheGivenValue) {
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  TConstraintsChangeLog log(bounds.get());
  bounds->Range_MinSet(-5);
  EXPECT_EQ(bounds->Range_MinGet(), 5);
  // -5 differs from the stored 5: stored again and announced again.
  bounds->Range_MinSet(-5);
  bounds->Range_MinSet(5);
  EXPECT_EQ(bounds->Range_MinGet(), 5);
  EXPECT_EQ(log.Names(), (std::vector<std::string>{"Range_Min", "Range_Min"}));
}

// With Symmetric on, either bound set mirrors the other; switching it on
// takes the larger magnitude, switching it off keeps the bounds.
TEST_F(AxisConstraintsTest, SymmetricFixedRangeMirrorsItsBounds) {
  struct TCase {
    const char* Name;
    double From, To;
    bool Symmetric;  // before the action
    std::function<void(TkyxGraphLayer_AxisConstraints_FixedRange&)> Act;
    double ExpectFrom, ExpectTo;
    std::vector<std::string> Announced;
  };
  const auto on = [](TkyxGraphLayer_AxisConstraints_FixedRange& c) { c.SymmetricSet(true); };
  const TCase cases[] = {
      {"From 5", -1, 1, true, [](auto& c) { c.Range_FromSet(5); }, -5, 5, {"Range_From", "Range_To"}},
      {"To -3", -1, 1, true, [](auto& c) { c.Range_ToSet(-3); }, -3, 3, {"Range_To", "Range_From"}},
      {"on over -180..90", -180, 90, false, on, -180, 180, {"Symmetric", "Range_To"}},
      // Range_To holds the larger magnitude already: Range_From follows all the same.
      {"on over -10..360", -10, 360, false, on, -360, 360, {"Symmetric", "Range_From"}},
      {"on over 10..360", 10, 360, false, on, -360, 360, {"Symmetric", "Range_From"}},
      {"on over -360..-10", -360, -10, false, on, -360, 360, {"Symmetric", "Range_To"}},
      {"off", -48, 48, true, [](auto& c) { c.SymmetricSet(false); }, -48, 48, {"Symmetric"}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    auto fixed = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
    fixed->Range_FromSet(c.From);
    fixed->Range_ToSet(c.To);
    fixed->SymmetricSet(c.Symmetric);
    TConstraintsChangeLog log(fixed.get());
    c.Act(*fixed);
    EXPECT_EQ(fixed->Range_FromGet(), c.ExpectFrom);
    EXPECT_EQ(fixed->Range_ToGet(), c.ExpectTo);
    EXPECT_EQ(fixed->RangeGet(), c.ExpectTo - c.ExpectFrom);
    EXPECT_EQ(log.Names(), c.Announced);
  }
}

// --- Copies -----------------------------------------------------------------------------

TEST_F(AxisConstraintsTest, CopiesTakeTheirClassesPropertiesOnly) {
  auto fixed = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
  fixed->Range_FromSet(-48);
  fixed->Range_ToSet(30);
  fixed->SymmetricSet(true);
  auto fixedCopy = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
  fixedCopy->Assign(fixed.get());
  EXPECT_TRUE(fixedCopy->SymmetricGet());
  EXPECT_EQ(fixedCopy->Range_FromGet(), -48);
  EXPECT_EQ(fixedCopy->Range_ToGet(), 48);

  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  scaled->FactorSet(2);
  scaled->OffsetSet(1);
  scaled->ReferenceAxisSet(gapTop);
  auto scaledCopy = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  scaledCopy->Assign(scaled.get());
  EXPECT_EQ(scaledCopy->FactorGet(), 2);
  EXPECT_EQ(scaledCopy->OffsetGet(), 1);
  EXPECT_EQ(scaledCopy->ReferenceAxisGet(), gapTop);

  // A bounds range copies its bounds, not its minimum or zero base.
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  bounds->Range_FromSet(1);
  bounds->Range_ToSet(24000);
  bounds->Range_MinSet(50);
  bounds->ZeroBasedSet(true);
  auto boundsCopy = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  boundsCopy->Assign(bounds.get());
  EXPECT_EQ(boundsCopy->Range_FromGet(), 1);
  EXPECT_EQ(boundsCopy->Range_ToGet(), 24000);
  EXPECT_EQ(boundsCopy->Range_MinGet(), 0);
  EXPECT_FALSE(boundsCopy->ZeroBasedGet());

  EXPECT_THROW(boundsCopy->Assign(fixed.get()), EConvertError);
  EXPECT_THROW(fixedCopy->Assign(scaled.get()), EConvertError);
}

// --- Fixed range ------------------------------------------------------------------------

// On a logarithmic line the constraint sees logarithms and refuses even its
// own bounds there; forcing always gives them, whatever was asked.
TEST_F(AxisConstraintsTest, FixedRangeShowsItsBoundsAfterAnyChange) {
  Show(Bottom(), gatLogarithmic, 10, 1000);
  Show(Left(), gatNormal, 0, 100);
  auto fixed = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
  fixed->Range_FromSet(1);
  fixed->Range_ToSet(24000);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  axis->ConstraintsSet(fixed.get());
  EXPECT_EQ(Bottom()->Range_FromGet(), 1);
  EXPECT_EQ(Bottom()->Range_ToGet(), 24000);
  EXPECT_FALSE(Bottom()->RangeAllowed(1, 24000));
  EXPECT_TRUE(fixed->RangeAllowed(axis, 1, 24000));
  EXPECT_FALSE(fixed->RangeAllowed(axis, 1, 24000.000001));

  const std::pair<const char*, std::function<void()>> changes[] = {
      {"zoom in", [&] { axis->ZoomCheckUpdate(CCentre, 0.5); }},
      {"zoom to a span", [&] { axis->ZoomCheckUpdate(CCentre, 100.0, 300.0); }},
      {"program", [&] { Bottom()->RangeSet(20, 20000, 0); }},
      {"default", [&] { axis->ZoomRevertToDefault({}); }},
      {"scroll", [&] { g.Graph->Scroll({300, 200}, {340, 230}); }},
  };
  // A lock does not stop the constraint.
  Bottom()->RangeLockedSet(true);
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    const double leftAt = Left()->CoordToData(200);
    change();
    EXPECT_EQ(Bottom()->Range_FromGet(), 1);
    EXPECT_EQ(Bottom()->Range_ToGet(), 24000);
    // The unconstrained left axis scrolls as usual.
    if (std::string(name) == "scroll") {
      EXPECT_NEAR(Left()->CoordToData(230), leftAt, 1e-9);
    }
  }
  // A scroll is refused and shortened to nothing.
  double from = 5, to = 50;
  EXPECT_FALSE(fixed->ScrollValidate(axis, from, to));
  EXPECT_EQ(from, 5);
  EXPECT_EQ(to, 5);
  // A new bound takes effect at once.
  Bottom()->AxisTypeSet(gatNormal);
  fixed->SymmetricSet(true);
  EXPECT_EQ(Bottom()->Range_FromGet(), -24000);
  fixed->Range_ToSet(180);
  EXPECT_EQ(Bottom()->Range_FromGet(), -180);
  EXPECT_EQ(Bottom()->Range_ToGet(), 180);
  axis->ConstraintsSet(nullptr);
}

// --- Bounds range -----------------------------------------------------------------------

struct TBoundsCase {
  const char* Name;
  double From, To;
  // The result; NaN: computed by the case's own rule below.
  double ExpectFrom, ExpectTo;
};

TEST_F(AxisConstraintsTest, BoundsRangeForcesRequestsInsideKeepingTheirPixelWidth) {
  Show(Bottom(), gatNormal, 0, 30000);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Bottom();
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  bounds->Range_FromSet(1);
  bounds->Range_ToSet(24000);
  bounds->Range_MinSet(50);
  const auto c = [&](double v) { return Bottom()->DataToCoord(v); };
  const auto d = [&](double p) { return Bottom()->CoordToData(p); };
  const double widthLow = Bottom()->Distance(-10, 500);
  const double widthHigh = Bottom()->Distance(20000, 30000);
  ASSERT_GT(widthLow, 5);
  const TBoundsCase cases[] = {
      {"widened to the minimum", 100, 120, 100, 150},
      {"pushed up against 1", -10, 500, 1, d(c(1) + widthLow)},
      {"pushed down against 24000", 20000, 30000, d(c(24000) - widthHigh), 24000},
      {"wider than the bounds", 0, 100000, 1, 24000},
      {"inside", 300, 900, 300, 900},
  };
  for (const TBoundsCase& k : cases) {
    SCOPED_TRACE(k.Name);
    double from = k.From, to = k.To;
    EXPECT_TRUE(bounds->RangeAllowedForceInternal(axis, from, to));
    EXPECT_NEAR(from, k.ExpectFrom, 1e-9);
    EXPECT_NEAR(to, k.ExpectTo, 1e-9);
  }
  // Reversed requests are refused and leave the axis as it is.
  axis->ConstraintsSet(bounds.get());
  Bottom()->RangeSet(300, 900, 0);
  double from = 900, to = 300;
  EXPECT_FALSE(bounds->RangeAllowedForceInternal(axis, from, to));
  EXPECT_EQ(from, 900);
  EXPECT_EQ(to, 300);
  Bottom()->RangeSet(900, 300, 0);
  EXPECT_EQ(Bottom()->Range_FromGet(), 300);
  EXPECT_EQ(Bottom()->Range_ToGet(), 900);
  // A NaN bound is ignored: it would fail every comparison and lift the bound.
  bounds->Range_ToSet(CNaN);
  bounds->Range_FromSet(CNaN);
  Bottom()->RangeSet(0, 100000, 0);
  EXPECT_EQ(Bottom()->Range_FromGet(), 1);
  EXPECT_EQ(Bottom()->Range_ToGet(), 24000);
  // New bounds set one after the other cross for a moment; the axis keeps
  // its range meanwhile and then takes the new bounds.
  Bottom()->RangeSet(1, 24000, 0);
  bounds->Range_FromSet(30000);
  EXPECT_EQ(Bottom()->Range_FromGet(), 1);
  EXPECT_EQ(Bottom()->Range_ToGet(), 24000);
  bounds->Range_ToSet(48000);
  EXPECT_EQ(Bottom()->Range_FromGet(), 30000);
  EXPECT_EQ(Bottom()->Range_ToGet(), 48000);
  bounds->Range_FromSet(1);
  bounds->Range_ToSet(24000);
  // A scroll may go on; every step passes the bounds, so the range stops
  // at 24000 with the width it had.
  double scrollFrom = 1000, scrollTo = 2000;
  EXPECT_TRUE(bounds->ScrollValidate(axis, scrollFrom, scrollTo));
  EXPECT_EQ(scrollTo, 2000);
  Bottom()->RangeSet(23000, 23800, 0);
  const double pixels = Bottom()->Distance(23000, 23800);
  g.Graph->Scroll({600, 200}, {100, 200});
  EXPECT_EQ(Bottom()->Range_ToGet(), 24000);
  EXPECT_NEAR(Bottom()->Range_FromGet(), 23200, 800.0 / pixels);
  EXPECT_NEAR(Bottom()->Distance(Bottom()->Range_FromGet(), Bottom()->Range_ToGet()), pixels, 1);
  axis->ConstraintsSet(nullptr);
}

TEST_F(AxisConstraintsTest, ZeroBasedBoundsRangeCentresOnZero) {
  Show(Left(), gatNormal, -20, 20);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  bounds->Range_FromSet(-10);
  bounds->Range_ToSet(10);
  bounds->Range_MinSet(2);
  bounds->ZeroBasedSet(true);
  const TBoundsCase cases[] = {
      {"widened to the minimum", 3, 3.5, -1, 1},
      {"cut to the bounds", 0, 50, -10, 10},
      {"centred", 4, 10, -3, 3},
      {"already centred", -5, 5, -5, 5},
  };
  for (const TBoundsCase& k : cases) {
    SCOPED_TRACE(k.Name);
    double from = k.From, to = k.To;
    EXPECT_TRUE(bounds->RangeAllowedForceInternal(axis, from, to));
    EXPECT_EQ(from, k.ExpectFrom);
    EXPECT_EQ(to, k.ExpectTo);
  }
  double from = 5, to = 4;
  EXPECT_FALSE(bounds->RangeAllowedForceInternal(axis, from, to));
  EXPECT_EQ(from, 5);
  // On the axis: every zoom ends centred.
  axis->ConstraintsSet(bounds.get());
  EXPECT_EQ(Left()->Range_FromGet(), -10);
  EXPECT_EQ(Left()->Range_ToGet(), 10);
  axis->ZoomCheckUpdate(TPoint{340, 100}, 0.5);
  EXPECT_EQ(Left()->Range_FromGet(), -Left()->Range_ToGet());
  EXPECT_LT(Left()->Range_ToGet(), 10);
  axis->ConstraintsSet(nullptr);
}

// The line's own checks stand: an axis type it does not know fails in the
// pixel mapping.
TEST_F(AxisConstraintsTest, BoundsRangeOnAnUnknownAxisTypeFails) {
  Show(Bottom(), gatNormal, 0, 100);
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  bounds->Range_ToSet(1000);
  try {
    Bottom()->AxisTypeSet(static_cast<TkyxGraphAxisType>(2));
  } catch (const Exception&) {
    // The setter may refuse as well; the line keeps the unknown type.
  }
  ASSERT_EQ(Bottom()->AxisTypeGet(), static_cast<TkyxGraphAxisType>(2));
  double from = 10, to = 20;
  try {
    bounds->RangeAllowedForceInternal(g.Graph->Axis_Bottom(), from, to);
    ADD_FAILURE() << "no failure";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(e.Message().find("DataToCoord"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Invalid Axis type"), std::string::npos) << e.Message();
  }
}

// Random bounds, minimums and requests on linear and logarithmic lines of
// either direction: results stay inside the bounds and span the minimum
// where the bounds allow it; a request pushed inside keeps its whole-pixel
// width unless the minimum takes over; reversed requests are refused.
TEST_F(AxisConstraintsTest, BoundsRangeRandomRequestsKeepTheRules) {
  std::mt19937 random(20261216);
  std::uniform_real_distribution<double> unit(0, 1);
  auto bounds = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_BoundsRange>();
  int32_t pushed = 0, minimumRestored = 0, refused = 0;
  for (TkyxGraphAxisType type : {gatNormal, gatLogarithmic}) {
    for (TkyxGraphAxisPosition position : {gapBottom, gapLeft}) {
      SCOPED_TRACE(std::to_string(type) + "/" + std::to_string(position));
      TkyxGraphLayer_Axis* axis = g.Graph->Axis()->ByPositionGet(position);
      TkyxGraphLayer_AxisLine_Base* line = axis->AxisLineGet();
      const bool log = type == gatLogarithmic;
      // Values and their inverse in the line's own space.
      const auto value = [&](double x) { return log ? std::pow(10.0, x) : x; };
      const auto space = [&](double v) { return log ? std::log10(v) : v; };
      for (int32_t i = 0; i < 2000; ++i) {
        // The line shows some range, the bounds lie somewhere near it.
        const double lo = log ? -1 + 4 * unit(random) : -1000 + 2000 * unit(random);
        const double hi = lo + (log ? 0.2 + 1.8 * unit(random) : 1 + 1000 * unit(random));
        Show(line, type, value(lo), value(hi));
        const double span = hi - lo;
        const double w0 = value(lo + span * (2 * unit(random) - 0.5));
        const double t0 = value(space(w0) + span * (0.05 + 1.5 * unit(random)));
        const double m = unit(random) < 0.2 ? 0 : (t0 - w0) * 1.2 * unit(random);
        bounds->Range_FromSet(w0);
        bounds->Range_ToSet(t0);
        bounds->Range_MinSet(m);
        double from = value(lo + span * (3 * unit(random) - 1));
        double to = value(lo + span * (3 * unit(random) - 1));
        SCOPED_TRACE(::testing::Message() << "case " << i << ": bounds " << w0 << ".." << t0 << " min " << m
                                          << " request " << from << ".." << to);
        const double requestFrom = from, requestTo = to;
        const bool allowed = bounds->RangeAllowedForceInternal(axis, from, to);
        if (requestFrom > requestTo) {
          ++refused;
          EXPECT_FALSE(allowed);
          EXPECT_EQ(from, requestFrom);
          EXPECT_EQ(to, requestTo);
          continue;
        }
        ASSERT_TRUE(allowed);
        EXPECT_GE(from, w0);
        EXPECT_LE(to, t0);
        EXPECT_LE(from, to);
        if (m != 0 && t0 - w0 >= m) {
          EXPECT_GE(to - from, m - 1e-9 * std::max(1.0, t0));
        }
        // The request as widened to the minimum, and its signed pixel width.
        const double askedFrom = requestFrom;
        const double askedTo = m != 0 && m - (requestTo - requestFrom) > 1e-9 ? requestFrom + m : requestTo;
        const double askedPixels = line->Distance(askedFrom, askedTo);
        const bool fits = line->Distance(w0, t0) > askedPixels + 1;
        if (askedFrom < w0 || askedTo > t0) {
          if (!fits) continue;
          ++pushed;
          // Against the bound it was pushed to.
          EXPECT_TRUE(askedFrom < w0 ? from == w0 : to == t0);
          const double pixels = std::fabs(line->DataToCoord(to) - line->DataToCoord(from));
          if (std::fabs((to - from) - m) <= 1e-9 * std::max(1.0, m)) {
            ++minimumRestored;
            EXPECT_GE(pixels, askedPixels - 1e-6);
          } else {
            EXPECT_NEAR(pixels, askedPixels, 1e-6);
          }
        } else {
          // Inside: as asked.
          EXPECT_EQ(from, askedFrom);
          EXPECT_EQ(to, askedTo);
        }
      }
    }
  }
  // The random cases reach every rule.
  EXPECT_GT(pushed, 100);
  EXPECT_GT(minimumRestored, 0);
  EXPECT_GT(refused, 100);
}

// --- Scaled -----------------------------------------------------------------------------

// Factor 2, offset 1 over the bottom axis: the left axis shows 1..21 for
// 0..10 and follows every change of the bottom axis; it neither zooms nor
// scrolls by itself.
TEST_F(AxisConstraintsTest, ScaledAxisFollowsItsReferenceAxis) {
  Show(Bottom(), gatNormal, 0, 10);
  Show(Left(), gatNormal, 0, 100);
  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  scaled->FactorSet(2);
  scaled->OffsetSet(1);
  TkyxGraphLayer_Axis* axis = g.Graph->Axis_Left();
  axis->ConstraintsSet(scaled.get());
  EXPECT_EQ(Left()->Range_FromGet(), 1);
  EXPECT_EQ(Left()->Range_ToGet(), 21);

  TConstraintsChangeLog log(scaled.get());
  const std::pair<const char*, std::function<void()>> changes[] = {
      {"program", [&] { Bottom()->RangeSet(2, 4, 0); }},
      {"zoom", [&] { g.Graph->Axis_Bottom()->ZoomCheckUpdate(CCentre, 2.0); }},
      {"scroll", [&] { g.Graph->Scroll({300, 200}, {340, 200}); }},
      {"default", [&] { g.Graph->Axis_Bottom()->ZoomRevertToDefault({}); }},
  };
  for (const auto& [name, change] : changes) {
    SCOPED_TRACE(name);
    log.Changes.clear();
    change();
    EXPECT_DOUBLE_EQ(Left()->Range_FromGet(), 1 + 2 * Bottom()->Range_FromGet());
    EXPECT_DOUBLE_EQ(Left()->Range_ToGet(), 1 + 2 * Bottom()->Range_ToGet());
    // Passed on with the bottom line as initiator.
    ASSERT_FALSE(log.Changes.empty());
    for (const auto& change : log.Changes) EXPECT_EQ(change.first, Bottom());
  }
  // On its own: refused or brought back to the reference.
  const double from = Left()->Range_FromGet(), to = Left()->Range_ToGet();
  axis->ZoomCheckUpdate(CCentre, 0.5);
  Left()->RangeSet(-500, 500, 0);
  g.Graph->Scroll({300, 200}, {300, 260});
  EXPECT_EQ(Left()->Range_FromGet(), from);
  EXPECT_EQ(Left()->Range_ToGet(), to);
  double scrollFrom = 1, scrollTo = 2;
  EXPECT_FALSE(scaled->ScrollValidate(axis, scrollFrom, scrollTo));
  EXPECT_FALSE(scaled->RangeAllowed(axis, from, to));
  // Another reference, a new factor: at once.
  Show(Line(g, gapTop), gatNormal, 100, 200);
  scaled->ReferenceAxisSet(gapTop);
  EXPECT_EQ(Left()->Range_FromGet(), 201);
  EXPECT_EQ(Left()->Range_ToGet(), 401);
  scaled->FactorSet(-1);
  EXPECT_EQ(Left()->Range_FromGet(), -99);
  // A NaN factor or offset never reaches the axis.
  scaled->FactorSet(CNaN);
  scaled->OffsetSet(CNaN);
  EXPECT_EQ(Left()->Range_FromGet(), -99);
  EXPECT_EQ(Left()->Range_ToGet(), -199);
  // The bottom axis no longer leads.
  Bottom()->RangeSet(5, 6, 0);
  EXPECT_EQ(Left()->Range_FromGet(), -99);
  axis->ConstraintsSet(nullptr);
}

// The constraint counts the axes of each graph that link it: one axis
// letting go leaves the others following; the last one ends the
// subscription on that graph only.
TEST_F(AxisConstraintsTest, ScaledConstraintCountsItsLinksPerGraph) {
  TkyxGraphTestGraph other;
  for (TkyxGraphTestGraph* graph : {&g, &other}) {
    Show(Line(*graph, gapBottom), gatNormal, 0, 10);
    Show(Line(*graph, gapLeft), gatNormal, 0, 100);
    Show(Line(*graph, gapRight), gatNormal, 0, 100);
  }
  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  scaled->FactorSet(3);
  g.Graph->Axis_Left()->ConstraintsSet(scaled.get());
  g.Graph->Axis_Right()->ConstraintsSet(scaled.get());
  other.Graph->Axis_Left()->ConstraintsSet(scaled.get());
  EXPECT_EQ(scaled->LinkCountGet(g.Graph), 2);
  EXPECT_EQ(scaled->LinkCountGet(other.Graph), 1);

  TConstraintsChangeLog log(scaled.get());
  // The left axis of g lets go; its right axis still follows g's bottom.
  g.Graph->Axis_Left()->ConstraintsSet(nullptr);
  EXPECT_EQ(scaled->LinkCountGet(g.Graph), 1);
  Line(g, gapBottom)->RangeSet(1, 2, 0);
  EXPECT_EQ(Line(g, gapRight)->Range_FromGet(), 3);
  EXPECT_EQ(Line(g, gapRight)->Range_ToGet(), 6);
  // The other graph follows its own bottom axis.
  Line(other, gapBottom)->RangeSet(4, 5, 0);
  EXPECT_EQ(Line(other, gapLeft)->Range_FromGet(), 12);
  EXPECT_EQ(Line(other, gapLeft)->Range_ToGet(), 15);
  // The last axis of g lets go: g's lines are no longer observed, the other
  // graph's still are.
  g.Graph->Axis_Right()->ConstraintsSet(nullptr);
  EXPECT_EQ(scaled->LinkCountGet(g.Graph), 0);
  log.Changes.clear();
  Line(g, gapBottom)->RangeSet(7, 8, 0);
  EXPECT_TRUE(log.Changes.empty());
  Line(other, gapBottom)->RangeSet(6, 7, 0);
  EXPECT_FALSE(log.Changes.empty());
  EXPECT_EQ(Line(other, gapLeft)->Range_FromGet(), 18);
  other.Graph->Axis_Left()->ConstraintsSet(nullptr);
}

// Freed constraints, freed graphs: neither leaves a handler behind that the
// other could reach (AddressSanitizer watches the zooms after).
TEST_F(AxisConstraintsTest, ConstraintsAndGraphsMayGoInEitherOrder) {
  Show(Bottom(), gatNormal, 0, 10);
  Show(Left(), gatNormal, 0, 100);
  {
    auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
    g.Graph->Axis_Left()->ConstraintsSet(scaled.get());
    g.Graph->Axis_Right()->ConstraintsSet(scaled.get());
  }
  EXPECT_EQ(g.Graph->Axis_Left()->ConstraintsGet(), nullptr);
  Bottom()->RangeSet(2, 3, 0);
  g.Graph->Axis_Bottom()->ZoomCheckUpdate(CCentre, 0.5);
  EXPECT_EQ(Left()->Range_ToGet(), 10);

  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  auto fixed = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_FixedRange>();
  auto doomed = std::make_unique<TkyxGraphTestGraph>();
  TPersistent* doomedGraph = doomed->Graph;
  doomed->Graph->Axis_Left()->ConstraintsSet(scaled.get());
  doomed->Graph->Axis_Right()->ConstraintsSet(scaled.get());
  doomed->Graph->Axis_Bottom()->ConstraintsSet(fixed.get());
  g.Graph->Axis_Left()->ConstraintsSet(scaled.get());
  doomed.reset();
  EXPECT_EQ(scaled->LinkCountGet(doomedGraph), 0);
  EXPECT_EQ(scaled->LinkCountGet(g.Graph), 1);
  scaled->FactorSet(2);
  fixed->Range_ToSet(50);
  Bottom()->RangeSet(1, 4, 0);
  EXPECT_EQ(Left()->Range_FromGet(), 2);
  EXPECT_EQ(Left()->Range_ToGet(), 8);
  g.Graph->Axis_Left()->ConstraintsSet(nullptr);
}

TEST_F(AxisConstraintsTest, AxisNotificationWithoutAnAxisFailsItsCheck) {
  auto scaled = ConstraintsCreate<TkyxGraphLayer_AxisConstraints_Scaled>();
  try {
    scaled->AxisNotification(nullptr, opInsert);
    ADD_FAILURE() << "no failure";
  } catch (const EAssertionFailed& e) {
    EXPECT_NE(e.Message().find("Assertion failure"), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("Graph/Sources/kyxGraphAxis_Constraints"), std::string::npos) << e.Message();
  }
}

}  // namespace
}  // namespace kyx
