#pragma once
// Reductions of a spectrum-like double vector to one value per given bin,
// each taken from the window of ± a deviation around the bin. The multitone
// analysis uses them to rebuild one complex value per tone: the norm of the
// magnitude spectrum over the tone's window, and the unwrapped phase at the
// bin where the magnitude peaks inside the same window.
//
//   auto level = TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(magnitude, toneBins, 2);
//   auto phase = TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(unwrapped, toneBins, magnitude, 2);
//
// The window of bin I over a vector of n elements runs from I - d (0 when I
// is not above d) to the smaller of I + d and n - 1, both ends included. A
// bin whose window would start after the vector's end is refused with
// ERangeError; I + d beyond 32 bits raises EIntOverflow.
//
// The operators follow the conventions of kyxMathUtils.h: made by CoCreate,
// identified by their text and arguments, computed on the first ValueGet.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

// The norm (root of the compensated sum of squares) over the window of each
// bin. Composed of the deviation window map and the group norm, so the same
// vector, bins and deviation always share one value; no object of this class
// is made.
class TkyxExpression_Group_Norm_ZUQ_VectorOfDouble final {
public:
  TkyxExpression_Group_Norm_ZUQ_VectorOfDouble() = delete;
  // AVector and AIndexes given, AVector not empty (assertions); AIndexes not
  // empty (assertion of the window map).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                      uint32_t AIndexDeviation);
};

// "Group{Avg(x[i])|I-<d> < i < I+<d>}": the plain mean of the vector over the
// window of each bin, divided by the window's real width where it is cut at
// either end. An empty bin list raises EIntOverflow when computed.
class TkyxExpression_Group_WindowedAvg_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
  KYX_DECLARE_CLASS(TkyxExpression_Group_WindowedAvg_VectorOfDouble, TkyxExpression_Lazy_VectorOfDouble)
public:
  // AVector and AIndexes given, AVector not empty (assertions).
  TkyxExpression_Group_WindowedAvg_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                  const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                  uint32_t AIndexDeviation);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                      uint32_t AIndexDeviation);

  // One value per bin.
  int32_t ValueDimentionGet() override;

protected:
  // For a derived operator with its own text and argument list.
  TkyxExpression_Group_WindowedAvg_VectorOfDouble(std::string AOperator,
                                                  std::initializer_list<IRef<IkyxExpression>> AArgs,
                                                  const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                  const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                  uint32_t AIndexDeviation);
  void Calculate() override;

  uint32_t FIndexDeviation;
  IRef<IkyxExpression_VectorOfDouble> FVector;
  IRef<IkyxExpression_VectorOfCardinal> FIndexes;
};

// "Group{ByRefMax()|I-<d> < i < I+<d>}": for each bin the vector's value at
// the first position of the reference's maximum inside the bin's window (ties
// keep the lowest position). An empty bin list fails the zero-length buffer
// assertion when computed.
class TkyxExpression_Group_ByRefMax_VectorOfDouble final : public TkyxExpression_Group_WindowedAvg_VectorOfDouble {
  KYX_DECLARE_CLASS(TkyxExpression_Group_ByRefMax_VectorOfDouble, TkyxExpression_Group_WindowedAvg_VectorOfDouble)
public:
  // AVector, AIndexes and AReference given, AVector not empty, AReference of
  // AVector's dimension (assertions).
  TkyxExpression_Group_ByRefMax_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                               const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                               const IRef<IkyxExpression_VectorOfDouble>& AReference,
                                               uint32_t AIndexDeviation);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AReference,
                                                      uint32_t AIndexDeviation);

  // AIndices holds AResultCount bins, AVector and AReference ACount elements
  // each, AResult receives AResultCount values. A bin whose window starts at
  // or after ACount raises ERangeError.
  static void Calculate_Buffer(const uint32_t* AIndices, const double* AVector, const double* AReference,
                               double* AResult, int32_t ACount, int32_t AResultCount, uint32_t AIndexDeviation);

protected:
  void Calculate() override;

private:
  IRef<IkyxExpression_VectorOfDouble> FReference;
};

}  // namespace kyx
