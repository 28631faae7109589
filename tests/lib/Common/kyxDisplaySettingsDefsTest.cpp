/*
 * Checks the value types behind the display settings: rectangles compared exactly, points changed
 * along one axis, and points rounded to integer coordinates. The operations return new values, so
 * the tests build a point or rectangle, apply one operation and compare the fields.
 */
#include "lib/Common/kyxDisplaySettingsDefs.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/rtl/Exceptions.h"

using namespace kyx;

namespace {

TEST(kyxDisplaySettingsDefsTest, RectEqualityIsExact) {
  const auto r = TkyxMeasuredDataRect::Create(20, 20000, -30, 10);
  EXPECT_EQ(r.XFrom, 20);
  EXPECT_EQ(r.XTo, 20000);
  EXPECT_EQ(r.YFrom, -30);
  EXPECT_EQ(r.YTo, 10);
  EXPECT_TRUE(r.IsEqualTo(TkyxMeasuredDataRect::Create(20, 20000, -30, 10)));
  // There is no tolerance: a difference in the twelfth decimal place already makes two rectangles
  // unequal.
  EXPECT_FALSE(r.IsEqualTo(TkyxMeasuredDataRect::Create(20, 20000, -30, 10.000000000001)));
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const auto n = TkyxMeasuredDataRect::Create(nan, 1, 2, 3);
  // NaN is unequal to itself, so a rectangle that contains one doesn't even equal itself.
  EXPECT_FALSE(n.IsEqualTo(n));
}

TEST(kyxDisplaySettingsDefsTest, PointOperationsTouchOneAxis) {
  const auto p = TkyxCanvasCoordinatePoint::Create(1.5, -2.5);
  const auto y = TkyxCanvasCoordinatePoint::Add(p, kyxccaY, 4);
  EXPECT_EQ(y.X, 1.5);
  EXPECT_EQ(y.Y, 1.5);
  const auto x = TkyxCanvasCoordinatePoint::Add(p, kyxccaX, -1);
  EXPECT_EQ(x.X, 0.5);
  EXPECT_EQ(x.Y, -2.5);
  const auto r = TkyxCanvasCoordinatePoint::Replace(p, kyxccaX, 7);
  EXPECT_EQ(r.X, 7);
  EXPECT_EQ(r.Y, -2.5);
  EXPECT_EQ(r.ByAxis(kyxccaX), 7);
  EXPECT_EQ(r.ByAxis(kyxccaY), -2.5);
}

// Halves go to the even neighbour: 1.5 gives 2, 2.5 gives 2 and -2.5 gives -2. The range is judged
// after rounding, so 2147483647.4 still fits.
TEST(kyxDisplaySettingsDefsTest, ToPointRoundsHalvesToEven) {
  struct {
    double X, Y;
    int32_t PX, PY;
  } cases[] = {
      {1.5, -2.5, 2, -2}, {0.5, 2.5, 0, 2}, {0.49, -0.51, 0, -1},
      {2147483647.4, -2147483648.5, 2147483647, -2147483648},
  };
  for (const auto& c : cases) {
    const TPoint p = TkyxCanvasCoordinatePoint::ToPoint(TkyxCanvasCoordinatePoint::Create(c.X, c.Y));
    EXPECT_EQ(p, (TPoint{c.PX, c.PY})) << c.X << ", " << c.Y;
  }
  // The value 2147483647.5 rounds to 2147483648, one above the largest 32-bit integer, and raises
  // an error instead of wrapping. NaN and infinity have no integer value and are refused the same
  // way.
  for (double bad : {2147483647.5, -2147483649.0, 1e300, std::numeric_limits<double>::quiet_NaN(),
                     std::numeric_limits<double>::infinity()})
    EXPECT_THROW(TkyxCanvasCoordinatePoint::ToPoint(TkyxCanvasCoordinatePoint::Create(0, bad)), ERangeError) << bad;
}

}  // namespace
