/*
 * Checks metre and feet conversion, the rejection of unit values outside the enumeration, and
 * distance texts built from a number format and a unit caption.
 */
#include "app/Sources/DistanceDefs.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

TEST(DistanceDefs, Conversions) {
  EXPECT_DOUBLE_EQ(DistanceConvert(1, du_f, du_m), 0.3048);
  EXPECT_DOUBLE_EQ(DistanceConvert(1, du_m, du_f), 3.280839895013123);
  EXPECT_DOUBLE_EQ(DistanceConvert(12.5, du_m, du_m), 12.5);
  EXPECT_DOUBLE_EQ(DistanceConvert(12.5, du_f, du_f), 12.5);
  EXPECT_DOUBLE_EQ(DistanceConvert(DistanceConvert(3.7, du_m, du_f), du_f, du_m), 3.7);
  EXPECT_THROW(DistanceConvert(1, static_cast<TDistanceUnit>(2), du_m), EAssertionFailed);
  EXPECT_THROW(DistanceConvert(1, du_m, static_cast<TDistanceUnit>(2)), EAssertionFailed);
}

TEST(DistanceDefs, Texts) {
  EXPECT_EQ(DistanceToStr(1.5, du_m, "#0.00"), "1.50 m");
  // 10.25 is exact in binary, so this is a true half and it rounds up.
  EXPECT_EQ(DistanceToStr(10.25, du_f, "#0.0"), "10.3 f");
  // The caption is a shared variable; it is put back below so that later tests see the original.
  const std::string feet = SDistanceUnit_feet;
  SDistanceUnit_feet = "ft";
  EXPECT_EQ(DistanceToStr(2, du_f, "0"), "2 ft");
  SDistanceUnit_feet = feet;
}

}  // namespace
}  // namespace kyx
