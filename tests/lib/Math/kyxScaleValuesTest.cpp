#include "lib/Math/kyxScaleValues.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

struct TValues125Case {
  TScaleValuesArray125_ValueType Kind;
  double Value;
  int32_t Count;
  std::vector<double> Expected;
};

// tests/reference/make_values125.py enumerates the series exactly and picks
// each kind's anchor by its rule; see the script for the layout.
std::vector<TValues125Case> Values125ReferenceCases() {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/values125_reference.txt");
  std::vector<TValues125Case> cases;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string kind, value;
    int32_t count = 0;
    if (!(fields >> kind >> value >> count)) continue;
    TValues125Case c;
    c.Kind = kind == "Max" ? sva125_Max : kind == "Min" ? sva125_Min : sva125_PreMin;
    c.Value = std::strtod(value.c_str(), nullptr);
    c.Count = count;
    std::string element;
    while (fields >> element) c.Expected.push_back(std::strtod(element.c_str(), nullptr));
    cases.push_back(std::move(c));
  }
  return cases;
}

// Each element comes from a chain of at most 64 multiplications by 2 and
// 2.5 from a rounded power of ten: within a few units in the last place.
void Values125ExpectNear(const std::vector<double>& AActual, const std::vector<double>& AExpected,
                         const std::string& AWhat) {
  ASSERT_EQ(AActual.size(), AExpected.size()) << AWhat;
  for (size_t i = 0; i < AExpected.size(); ++i)
    EXPECT_NEAR(AActual[i], AExpected[i], 1e-13 * AExpected[i]) << AWhat << " element " << i;
}

TEST(kyxScaleValues, Values125CreateMatchesTheExactSeriesReference) {
  const std::vector<TValues125Case> cases = Values125ReferenceCases();
  ASSERT_FALSE(cases.empty()) << "reference file missing";
  std::set<int> kinds;
  for (const TValues125Case& c : cases) {
    std::ostringstream what;
    what.precision(17);
    what << "kind " << int(c.Kind) << " value " << c.Value << " count " << c.Count;
    Values125ExpectNear(Values125Create(c.Value, c.Count, c.Kind), c.Expected, what.str());
    kinds.insert(c.Kind);
  }
  EXPECT_EQ(kinds.size(), 3u);
}

TEST(kyxScaleValues, Values125CreatePlacesTheSeriesByKind) {
  struct {
    double Value;
    int32_t Count;
    TScaleValuesArray125_ValueType Kind;
    std::vector<double> Expected;
  } const cases[] = {
      {37, 4, sva125_Min, {50, 100, 200, 500}},
      {37, 4, sva125_PreMin, {20, 50, 100, 200}},
      {37, 4, sva125_Max, {2, 5, 10, 20}},
      // 50 lies less than 10 % above 48: no step back.
      {48, 4, sva125_PreMin, {50, 100, 200, 500}},
      // On the series the value itself is the anchor.
      {10, 6, sva125_Min, {10, 20, 50, 100, 200, 500}},
      {10, 3, sva125_Max, {2, 5, 10}},
      {0.5, 3, sva125_PreMin, {0.5, 1, 2}},
      // One step back from a power of ten reaches the 5 below it.
      {1.05, 3, sva125_PreMin, {1, 2, 5}},
      {0.11, 2, sva125_PreMin, {0.1, 0.2}},
      // A single element is the anchor of its kind.
      {0.3, 1, sva125_Min, {0.5}},
      {0.3, 1, sva125_PreMin, {0.2}},
      {0.3, 1, sva125_Max, {0.2}},
      {2e5, 1, sva125_Max, {2e5}},
  };
  for (const auto& c : cases) {
    std::ostringstream what;
    what << "value " << c.Value << " count " << c.Count << " kind " << int(c.Kind);
    Values125ExpectNear(Values125Create(c.Value, c.Count, c.Kind), c.Expected, what.str());
  }
}

TEST(kyxScaleValues, Values125CreateRefusesWhatHasNoSeriesPlace) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // An infinite value and one beyond the doubles' largest decade would walk
  // down from an infinite power of ten forever; a value below the smallest
  // decade would walk up from 0 forever.
  for (double v : {0.0, -1.0, nan, inf, 1.7e308, 4.9e-324}) {
    for (TScaleValuesArray125_ValueType kind : {sva125_Max, sva125_Min, sva125_PreMin}) {
      EXPECT_THROW(Values125Create(v, 4, kind), EAssertionFailed) << v << " kind " << int(kind);
    }
  }
  EXPECT_THROW(Values125Create(1, 0, sva125_Min), EAssertionFailed);
  EXPECT_THROW(Values125Create(1, -3, sva125_Max), EAssertionFailed);
  EXPECT_THROW(Values125Create(1, 4, static_cast<TScaleValuesArray125_ValueType>(3)), EAssertionFailed);
  // The ends of the range that still has a series place.
  Values125ExpectNear(Values125Create(1e300, 2, sva125_Max), {5e299, 1e300}, "1e300");
  Values125ExpectNear(Values125Create(1e-300, 2, sva125_Min), {1e-300, 2e-300}, "1e-300");
}

// The lower bound depends on the count: the tolerance of "on the series"
// must not underflow, or every tiny value would count as on it.
TEST(kyxScaleValues, Values125SupportedBoundsFollowTheCount) {
  struct {
    double Value;
    int32_t Count;
    bool Supported;
  } const cases[] = {
      {3e-283, 64, true},    {9e-284, 64, false}, {3e-300, 64, false}, {3e-303, 4, true},
      {9e-304, 4, false},    {3e-304, 1, true},   {9e-305, 1, false},  {1e308, 64, true},
      {1.5e308, 1, false},   {1, 0, false},       {1, 2147483647, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " count " << c.Count);
    EXPECT_EQ(Values125Supported(c.Value, c.Count), c.Supported);
    if (c.Supported) {
      // Anchored on the right series value with the tolerance in force.
      const std::vector<double> v = Values125Create(c.Value, c.Count, sva125_Min);
      EXPECT_GE(v.front(), c.Value * (1 - 1e-12));
      EXPECT_LT(v.front(), c.Value * 2.5);
    } else {
      EXPECT_THROW(Values125Create(c.Value, c.Count, sva125_Min), EAssertionFailed);
    }
  }
  // The longest scale at the bound: it ends on 2e-283 and its bottom is
  // still above 0.
  const std::vector<double> lowest = Values125Create(3e-283, 64, sva125_Max);
  EXPECT_NEAR(lowest.back() / 2e-283, 1.0, 1e-12);
  EXPECT_GT(lowest.front(), 0.0);
}

TEST(kyxScaleValues, NearestValueTakesTheFirstOfEquallyNearElements) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct {
    double Value;
    std::vector<double> Values;
    double Expected;
  } const cases[] = {
      {5, {1, 9, 3, 7}, 3},
      {0.3, {0.1, 0.2, 0.5, 1}, 0.2},
      {0.8, {0.1, 0.2, 0.5, 1}, 1},
      {-4, {2}, 2},
      // Elements farther than 2^31 from the value are compared with each
      // other all the same.
      {0, {1e12, 5e9, 3e10}, 5e9},
      {1e15, {1, 2e15, 9e14}, 9e14},
      // NaN elements are passed over, wherever they stand.
      {0.3, {nan, 0.2}, 0.2},
      {0.3, {0.5, nan, 0.2, nan}, 0.2},
      {0.3, {nan, inf, 0.5}, 0.5},
      {-1e300, {nan, -inf, 1}, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NearestValueGet(c.Value, c.Values), c.Expected) << c.Value;
    EXPECT_EQ(c.Values[NearestIndexGet(c.Value, c.Values)], c.Expected) << c.Value;
  }
  // Of equally near elements the earlier one, also by position.
  EXPECT_EQ(NearestIndexGet(1.5, {3, 1, 2, 1}), 1u);
  EXPECT_EQ(NearestIndexGet(2, {1, 3, 2, 2}), 2u);
  EXPECT_EQ(NearestIndexGet(nan, {0.5, 0.2}), 0u);
  // An empty array has no nearest element: its index is 0, its value a failure.
  EXPECT_EQ(NearestIndexGet(1, {}), 0u);
  // With no distance to compare the first element answers.
  EXPECT_TRUE(std::isnan(NearestValueGet(0.3, {nan, nan})));
  EXPECT_EQ(NearestValueGet(nan, {0.5, 0.2}), 0.5);
  EXPECT_EQ(NearestValueGet(1, {inf, 2}), 2);
  EXPECT_THROW(NearestValueGet(1, {}), EAssertionFailed);
}

TEST(kyxScaleValues, NearestIntegerValueHasNoOverflowingDistance) {
  const int32_t lo = std::numeric_limits<int32_t>::min();
  const int32_t hi = std::numeric_limits<int32_t>::max();
  struct {
    int32_t Value;
    std::vector<int32_t> Values;
    int32_t Expected;
  } const cases[] = {
      {5, {1, 9, 3, 7}, 3},
      {6, {1, 9, 3, 7}, 7},
      // |lo - hi| does not fit 32 bits; hi is nearer to itself than 0 is.
      {hi, {lo, 0, hi}, hi},
      {lo, {hi, 0}, 0},
      {lo, {hi, lo + 1}, lo + 1},
  };
  for (const auto& c : cases) EXPECT_EQ(NearestValueGetInt(c.Value, c.Values), c.Expected) << c.Value;
  EXPECT_THROW(NearestValueGetInt(1, {}), EAssertionFailed);
}

}  // namespace
}  // namespace kyx
