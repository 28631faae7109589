#pragma once
// The value of a bicubic polynomial patch from its 16 coefficients; the 3-D
// plot interpolates its surfaces with it.
//
//   TkyxInterpolation_BiCubic_Coefficients c{};
//   c.c[5] = 2;                  // 2·x·y
//   c.Evaluate(0.5, 0.5);        // 0.5

#include <array>
#include <vector>

namespace kyx {

struct TkyxInterpolation_BiCubic_Coefficients {
  // c[4·i + j] is the coefficient of x^i · y^j (i, j from 0 to 3).
  std::array<double, 16> c{};

  // Σ c[4·i + j] · x^i · y^j, in Horner form; x and y are the local
  // coordinates within the patch, normally from 0 to 1.
  double Evaluate(double x, double y) const;
};

using TArrayOfkyxInterpolation_BiCubic_Coefficients = std::vector<TkyxInterpolation_BiCubic_Coefficients>;

}  // namespace kyx
