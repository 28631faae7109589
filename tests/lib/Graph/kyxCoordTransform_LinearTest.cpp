#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "lib/Graph/kyxCoordTransform_Linear.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

struct TMappingCase {
  const char* Name;
  double From, To, CoordFrom, CoordTo;
  double Ratio;
  // Values and the pixels they must land on.
  std::vector<std::pair<double, double>> Points;
};

// Worked by hand from the snapping rule: the reference value c is a
// multiple of the smaller bound when the span is a whole multiple of it,
// else zero; c goes to the nearest whole pixel (halves to even).
TEST(kyxCoordTransform_Linear, SetupPlacesTheReferenceValueOnAWholePixel) {
  const std::vector<TMappingCase> cases = {
      // b = 10, 40 / 10 = 4: c = 10 at round(202.5) = 202; everything moves by -0.5.
      {"multiple of the smaller bound", -10, 30, 0, 405, 10.125, {{10, 202}, {0, 100.75}, {-10, -0.5}, {30, 404.5}}},
      // |from + to| = 0: c = 0 at pixel 200.
      {"symmetric", -50, 50, 0, 400, 4, {{0, 200}, {-50, 0}, {50, 400}}},
      // No sign change: the bound itself is the reference.
      {"positive", 1, 100, 0, 500, 500.0 / 99, {{1, 0}, {100, 500}}},
      // b = 3, 10 / 3 not whole: c = 0 at round(30.3) = 30.
      {"span not a multiple", -3, 7, 0, 101, 10.1, {{0, 30}, {-3, -0.3}, {7, 100.7}}},
      // Signs 0 and 1 differ, but b = 0 and c = 0 lies on ACoordFrom already.
      {"descending pixels", 0, 60, 300, 0, -5, {{0, 300}, {60, 0}, {30, 150}}},
      {"both negative", -80, -20, 10, 70, 1, {{-80, 10}, {-20, 70}}},
  };
  for (const TMappingCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TkyxCoordTransform_Linear t;
    ASSERT_TRUE(t.Setup(c.From, c.To, c.CoordFrom, c.CoordTo));
    EXPECT_TRUE(t.IsValid());
    EXPECT_DOUBLE_EQ(t.Ratio(), c.Ratio);
    for (auto [value, pixel] : c.Points) {
      EXPECT_NEAR(t.ToCoord(value), pixel, 1e-9) << value;
      EXPECT_NEAR(t.ToData(pixel), value, 1e-9) << pixel;
    }
  }
}

TEST(kyxCoordTransform_Linear, SetupRefusesSpansTooSmallAndKeepsThePreviousMapping) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct {
    double From, To, CoordFrom, CoordTo;
  } refused[] = {
      {0, 100, 0, 0.4}, {0, 100, 0, 0.5}, {5, 5, 0, 100}, {1, 1 + 1e-16, 0, 100}, {nan, 1, 0, 100}, {0, 1, 0, nan},
  };
  TkyxCoordTransform_Linear fresh;
  for (auto c : refused) EXPECT_FALSE(fresh.Setup(c.From, c.To, c.CoordFrom, c.CoordTo));
  EXPECT_FALSE(fresh.IsValid());

  TkyxCoordTransform_Linear t;
  ASSERT_TRUE(t.Setup(0, 10, 0, 100));
  for (auto c : refused) EXPECT_FALSE(t.Setup(c.From, c.To, c.CoordFrom, c.CoordTo));
  EXPECT_TRUE(t.IsValid());
  EXPECT_DOUBLE_EQ(t.Ratio(), 10);
  EXPECT_DOUBLE_EQ(t.ToCoord(5), 50);
}

TEST(kyxCoordTransform_Linear, MappingBeforeSetupFailsTheConsistencyCheck) {
  TkyxCoordTransform_Linear t;
  EXPECT_THROW(t.ToCoord(1), EAssertionFailed);
  EXPECT_THROW(t.ToData(1), EAssertionFailed);
}

// Random ranges across zero on whole-pixel intervals: the mapping moves by
// at most half a pixel against the plain linear one, zero lands on a whole
// pixel whenever it is the reference, and values survive the round trip.
TEST(kyxCoordTransform_Linear, RandomRangesRoundTripAndStayWithinHalfAPixel) {
  std::mt19937_64 random(41);
  std::uniform_real_distribution<double> magnitude(-6, 6);
  std::uniform_int_distribution<int> pixels(2, 4000);
  for (int i = 0; i < 2000; ++i) {
    const double from = -std::pow(10.0, magnitude(random));
    const double to = std::pow(10.0, magnitude(random));
    const double coordFrom = pixels(random) - 2000;
    const double coordTo = coordFrom + ((i % 2) ? 1 : -1) * pixels(random);
    TkyxCoordTransform_Linear t;
    ASSERT_TRUE(t.Setup(from, to, coordFrom, coordTo));
    const double ratio = (coordTo - coordFrom) / (to - from);
    for (double v : {from, to, 0.0, (from + to) / 3}) {
      const double plain = coordFrom + (v - from) * ratio;
      EXPECT_LE(std::fabs(t.ToCoord(v) - plain), 0.5 + 1e-9);
      EXPECT_NEAR(t.ToData(t.ToCoord(v)), v, 1e-9 * std::max(1.0, std::fabs(to - from)));
    }
    const double span = std::fabs(to - from) / std::min(-from, to);
    if (span - std::floor(span) >= 1e-15) {
      EXPECT_NEAR(t.ToCoord(0), std::round(t.ToCoord(0)), 1e-6);
    }
  }
}

}  // namespace
}  // namespace kyx
