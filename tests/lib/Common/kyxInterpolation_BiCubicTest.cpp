/*
 * Checks that a patch of 16 coefficients evaluates as the sum of c[4 * i + j] · x^i · y^j, first
 * with one coefficient set at a time and then with all of them against a direct power sum.
 */
#include "lib/Common/kyxInterpolation_BiCubic.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace kyx;

namespace {

TEST(kyxInterpolation_BiCubicTest, SingleCoefficients) {
  TkyxInterpolation_BiCubic_Coefficients c{};
  c.c[0] = 3.25;
  // The constant term must come out exactly at x or y of zero and also outside the unit square, so
  // nothing may clamp x = -2.
  for (double x : {0.0, 0.3, 1.0, -2.0})
    for (double y : {0.0, 0.7, 1.0}) EXPECT_EQ(c.Evaluate(x, y), 3.25);
  c = {};
  c.c[5] = 2;
  EXPECT_DOUBLE_EQ(c.Evaluate(0.5, 0.25), 2 * 0.5 * 0.25);
  c = {};
  // Index 13 is i = 3, j = 1, so at (2, 3) the value is 8 · 3 = 24; swapped axes would give 2 · 27
  // = 54.
  c.c[4 * 3 + 1] = 1;  // x^3 · y
  EXPECT_DOUBLE_EQ(c.Evaluate(2, 3), 24);
  c = {};
  c.c[2] = 1;  // y^2
  EXPECT_DOUBLE_EQ(c.Evaluate(5, 3), 9);
}

TEST(kyxInterpolation_BiCubicTest, AllCoefficientsGiveThePolynomial) {
  TkyxInterpolation_BiCubic_Coefficients c{};
  for (int k = 0; k < 16; ++k) c.c[static_cast<size_t>(k)] = std::sin(k + 1.0) * (k + 1);
  for (double x : {0.0, 0.25, 0.5, 1.0, 1.75})
    for (double y : {0.0, 0.1, 0.9, 1.0, -0.5}) {
      double expected = 0;
      for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j) expected += c.c[static_cast<size_t>(4 * i + j)] * std::pow(x, i) * std::pow(y, j);
      // The bound grows with the expected value, and the added 1 keeps it usable where that value
      // is near zero.
      EXPECT_NEAR(c.Evaluate(x, y), expected, 1e-12 * (1 + std::fabs(expected))) << x << ", " << y;
    }
  // Elements made by the array's size constructor must start with zero coefficients.
  TArrayOfkyxInterpolation_BiCubic_Coefficients patches(3);
  EXPECT_EQ(patches[2].Evaluate(0.5, 0.5), 0);
}

}  // namespace
