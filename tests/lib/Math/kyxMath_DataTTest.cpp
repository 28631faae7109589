/*
 * Checks that the vector base class returns the dimension it was built with, zero included, and
 * that its run-time type information reaches TObject.
 */
#include "lib/Math/kyxMath_DataT.h"

#include <gtest/gtest.h>

namespace kyx {
namespace {

TEST(kyxMath_DataT, VectorBaseKeepsItsDimention) {
  const TkyxVectorBase empty(0);
  const TkyxVectorBase vector(12345);
  EXPECT_EQ(empty.DimentionGet(), 0);
  EXPECT_EQ(vector.DimentionGet(), 12345);
  EXPECT_EQ(vector.ClassName(), "TkyxVectorBase");
  EXPECT_TRUE(vector.InheritsFrom(TObject::StaticClass()));
}

}  // namespace
}  // namespace kyx
