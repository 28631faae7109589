/*
 * Checks air pressure conversion between four units, the factors behind it, the assertion raised
 * for units outside the enumeration, and the formatted texts with their unit suffixes.
 */
#include "app/Sources/PressureDefs.h"

#include <gtest/gtest.h>

#include "platform/rtl/Exceptions.h"

namespace kyx {
namespace {

TEST(PressureDefs, ConversionsOfTheStandardAtmosphere) {
  // 101.325 kPa = 1013.25 hPa = 760 mm Hg = 760 / 25.4 in. Hg.
  const double atmosphere[] = {1013.25, 101.325, 760.0, 760.0 / 25.4};
  // Must keep the order of atmosphere, since the loops pair both arrays by index.
  const TAirPressureUnit units[] = {apu_hPa, apu_kPa, apu_mmHg, apu_inchHg};
  // Covers 16 pairs, same-unit ones included; the tolerance is relative, about 1e-10 for 1013.25.
  for (int from = 0; from < 4; ++from)
    for (int to = 0; to < 4; ++to)
      EXPECT_NEAR(AirPressureConvert(atmosphere[from], units[from], units[to]), atmosphere[to],
                  1e-13 * atmosphere[to])
          << from << " -> " << to;
  EXPECT_DOUBLE_EQ(AirPressureConvert(760, apu_mmHg, apu_hPa), 1013.25);
  EXPECT_DOUBLE_EQ(AirPressureConvert(1, apu_inchHg, apu_mmHg), 25.4);
  EXPECT_DOUBLE_EQ(CPressure_PaPerMmHg, 101325.0 / 760);
  EXPECT_DOUBLE_EQ(CPressure_PaPerInchHg, 101325.0 / 760 * 25.4);
  // Compared exactly: converting to the same unit must not disturb the value, and negative input
  // is accepted.
  EXPECT_EQ(AirPressureConvert(-3.5, apu_kPa, apu_kPa), -3.5);
}

TEST(PressureDefs, UnitsOutsideTheEnumerationFail) {
  // Source and target are made invalid in turn, so each needs its own check.
  EXPECT_THROW(AirPressureConvert(1, static_cast<TAirPressureUnit>(4), apu_hPa), EAssertionFailed);
  EXPECT_THROW(AirPressureConvert(1, apu_hPa, static_cast<TAirPressureUnit>(4)), EAssertionFailed);
  EXPECT_THROW(AirPressureToStr(1, static_cast<TAirPressureUnit>(7), "0"), EAssertionFailed);
}

TEST(PressureDefs, Texts) {
  // 1013.25 is an exact binary tie: it must round up, where half-to-even would give 1013.2.
  EXPECT_EQ(AirPressureToStr(1013.25, apu_hPa, "#0.0"), "1013.3 hPa");
  EXPECT_EQ(AirPressureToStr(101.325, apu_kPa, "#0.00"), "101.33 kPa");
  EXPECT_EQ(AirPressureToStr(760, apu_mmHg, "#0"), "760 mm Hg");
  EXPECT_EQ(AirPressureToStr(29.9213, apu_inchHg, "#0.00"), "29.92 in. Hg");
}

}  // namespace
}  // namespace kyx
