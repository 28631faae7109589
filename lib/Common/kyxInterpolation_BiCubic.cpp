/*
 * Evaluates the patch in nested steps: four cubics in y serve as the coefficients of one cubic in
 * x.
 */
#include "lib/Common/kyxInterpolation_BiCubic.h"

namespace kyx {

double TkyxInterpolation_BiCubic_Coefficients::Evaluate(double x, double y) const {
  return c[0] + y * (c[1] + y * (c[2] + y * c[3])) +
         x * (c[4] + y * (c[5] + y * (c[6] + y * c[7])) +
              x * (c[8] + y * (c[9] + y * (c[10] + y * c[11])) + x * (c[12] + y * (c[13] + y * (c[14] + y * c[15])))));
}

}  // namespace kyx
