/*
 * Builds lazy vector expressions that reduce a window of a data vector around each bin index to
 * one number: a norm, an average, or the data value found where a reference vector peaks. The norm
 * is assembled from the general group operator and an index map, while the other two have their
 * own loops. Both loops get their bounds from WindowOf, so they clip at the vector ends and reject
 * out-of-range bins identically. The reference-peak class derives from the averaging class,
 * reusing its index list, data vector and deviation while replacing the calculation. Arguments are
 * asserted when an expression is built, and their values are fetched only in Calculate, which
 * finishes by storing the result through ValueSet.
 */
#include "lib/Math/kyxMathUtils_Multitone.h"

#include <algorithm>
#include <vector>

#include "lib/Math/kyxMath_Data.h"
#include "lib/Math/kyxMath_Group.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Gives the kernels a raw pointer to the elements, and throws if the value does not offer the
// buffer interface. The pointer carries no ownership, so the caller has to keep its own reference
// to the value for as long as it uses the pointer.
double* MultitoneDataOf(const IRef<IkyxVectorOfDouble>& AValue) {
  IRef<IkyxVectorOfDouble_Buffer> buffer = AValue.As<IkyxVectorOfDouble_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

uint32_t* MultitoneDataOf(const IRef<IkyxVectorOfCardinal>& AValue) {
  IRef<IkyxVectorOfCardinal_Buffer> buffer = AValue.As<IkyxVectorOfCardinal_Buffer>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

// The value of an argument whose first ACount elements a kernel reads: an
// argument that announced more elements than it computed must not make the
// kernel read past them.
template <class E>
auto ArgumentValue(const IRef<E>& AExpression, int32_t ACount) {
  auto value = AExpression->ValueGet();
  KYX_ASSERT(ACount <= value->DimentionGet());
  return value;
}

// Both ends are positions in the data vector and both are included, so a window from WindowOf
// holds Hi - Lo + 1 elements and at least one.
struct TBinWindow {
  uint32_t Lo;
  uint32_t Hi;
};

// The window of bin AIndex over ACount elements, both ends included. A window
// that would start at or after the end reads nothing that exists, so it is
// refused instead of guessed.
TBinWindow WindowOf(uint32_t AIndex, uint32_t AIndexDeviation, int32_t ACount) {
  // The upper end is added with a check because a wrapped sum would come out small and pull the
  // window's end below its start.
  const uint32_t top = CheckedAdd(AIndex, AIndexDeviation);
  // Comparing before subtracting keeps the unsigned difference from wrapping: bin 1 with deviation
  // 3 starts at 0.
  const uint32_t lo = AIndex > AIndexDeviation ? AIndex - AIndexDeviation : 0;
  // This test must precede the ACount - 1 below: with ACount 0 it always raises, so the cast never
  // sees -1. With 7 elements and deviation 2, bin 9 starts at 7 and is refused, while bin 8 starts
  // at 6 and keeps one element.
  if (static_cast<int64_t>(lo) >= static_cast<int64_t>(ACount)) RaiseRangeError();
  // Only the end is clipped to the last element: bin 5 with deviation 2 over 7 elements gives 3 to
  // 6, four elements instead of five.
  const uint32_t hi = std::min(top, static_cast<uint32_t>(ACount - 1));
  return TBinWindow{lo, hi};
}

// Besides making the label, this validates the constructor's arguments. It runs while the
// delegating constructor's arguments are evaluated, hence before the base class receives them. The
// null checks come before the first call through AVector.
std::string WindowedAvgText(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                            const IRef<IkyxExpression_VectorOfCardinal>& AIndexes, uint32_t AIndexDeviation) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AIndexes);
  KYX_ASSERT(AVector->ValueDimentionGet() > 0);
  // The second placeholder names argument 0 explicitly, so the single deviation fills both places.
  return Format("Group{Avg(x[i])|I-%d < i < I+%0:d}", {AIndexDeviation});
}

std::string ByRefMaxText(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                         const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
                         const IRef<IkyxExpression_VectorOfDouble>& AReference, uint32_t AIndexDeviation) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AIndexes);
  KYX_ASSERT(AVector->ValueDimentionGet() > 0);
  KYX_ASSERT(AReference);
  // The kernel reads both vectors with the same positions and one shared count, so their lengths
  // have to agree.
  KYX_ASSERT(AReference->ValueDimentionGet() == AVector->ValueDimentionGet());
  return Format("Group{ByRefMax()|I-%d < i < I+%0:d}", {AIndexDeviation});
}

}  // namespace

// --- Norm around multitone bins ------------------------------------------------------------------

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Norm_ZUQ_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    uint32_t AIndexDeviation) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AIndexes);
  const int32_t count = AVector->ValueDimentionGet();
  // A count of 0 would turn the last index passed below into 4294967295.
  KYX_ASSERT(count > 0);
  // Windows cut at the vector's last element, so the norm never extrapolates.
  IRef<IkyxExpression_MapOfCardinal> windows = TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(
      AIndexes, AIndexDeviation, static_cast<uint32_t>(count - 1));
  return TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(TkyxExpression_Group_Norm_VectorOfDouble::ClassRef(),
                                                                AVector, windows);
}

// --- Windowed average ----------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Group_WindowedAvg_VectorOfDouble) {}

TkyxExpression_Group_WindowedAvg_VectorOfDouble::TkyxExpression_Group_WindowedAvg_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    uint32_t AIndexDeviation)
    : TkyxExpression_Group_WindowedAvg_VectorOfDouble(WindowedAvgText(AVector, AIndexes, AIndexDeviation),
                                                      {IRef<IkyxExpression>(AVector), IRef<IkyxExpression>(AIndexes)},
                                                      AVector, AIndexes, AIndexDeviation) {}

// Shared by the public constructor and the derived class, which supplies its own label and a
// longer argument list. The data vector and index list are passed again, separately from AArgs, to
// be kept as typed fields for Calculate.
TkyxExpression_Group_WindowedAvg_VectorOfDouble::TkyxExpression_Group_WindowedAvg_VectorOfDouble(
    std::string AOperator, std::initializer_list<IRef<IkyxExpression>> AArgs,
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    uint32_t AIndexDeviation)
    : TkyxExpression_Lazy_VectorOfDouble(std::move(AOperator), AArgs),
      FIndexDeviation(AIndexDeviation),
      FVector(AVector),
      FIndexes(AIndexes) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_WindowedAvg_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    uint32_t AIndexDeviation) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Group_WindowedAvg_VectorOfDouble>(AVector, AIndexes, AIndexDeviation));
}

// There is one result per listed bin, so the size is known without calculating anything.
int32_t TkyxExpression_Group_WindowedAvg_VectorOfDouble::ValueDimentionGet() { return FIndexes->ValueDimentionGet(); }

void TkyxExpression_Group_WindowedAvg_VectorOfDouble::Calculate() {
  const int32_t resultCount = FIndexes->ValueDimentionGet();
  // The bins are walked up to the last position of the list, which an empty
  // list does not have.
  if (resultCount <= 0) RaiseIntOverflow();
  const int32_t count = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfCardinal> indices = ArgumentValue(FIndexes, resultCount);
  IRef<IkyxVectorOfDouble> vector = ArgumentValue(FVector, count);
  const uint32_t* bins = MultitoneDataOf(indices);
  const double* x = MultitoneDataOf(vector);
  // Results gather in a local vector, so a bin refused halfway leaves no partial value stored.
  std::vector<double> result(static_cast<size_t>(resultCount));
  TFloatGuard guard;
  for (int32_t k = 0; k < resultCount; ++k) {
    const TBinWindow window = WindowOf(bins[k], FIndexDeviation, count);
    double sum = 0.0;
    // Hi is at most count - 1, well under the unsigned maximum, so the inclusive test cannot loop
    // forever.
    for (uint32_t j = window.Lo; j <= window.Hi; ++j) sum += x[j];
    // The divisor is the number of elements actually summed, so a clipped window still gives a
    // true mean: 3 to 6 divides by 4. It is never below 1.
    result[static_cast<size_t>(k)] = sum / (static_cast<double>(window.Hi) + 1.0 - static_cast<double>(window.Lo));
  }
  // One check covers the arithmetic of all bins, and it comes before the result is stored.
  guard.Check();
  ValueSet(result);
}

// --- Value at the reference maximum --------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Group_ByRefMax_VectorOfDouble) {}

TkyxExpression_Group_ByRefMax_VectorOfDouble::TkyxExpression_Group_ByRefMax_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    const IRef<IkyxExpression_VectorOfDouble>& AReference, uint32_t AIndexDeviation)
    : TkyxExpression_Group_WindowedAvg_VectorOfDouble(
          ByRefMaxText(AVector, AIndexes, AReference, AIndexDeviation),
          {IRef<IkyxExpression>(AVector), IRef<IkyxExpression>(AReference), IRef<IkyxExpression>(AIndexes)}, AVector,
          AIndexes, AIndexDeviation),
      FReference(AReference) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_ByRefMax_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfCardinal>& AIndexes,
    const IRef<IkyxExpression_VectorOfDouble>& AReference, uint32_t AIndexDeviation) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Group_ByRefMax_VectorOfDouble>(AVector, AIndexes, AReference, AIndexDeviation));
}

// AVector and AReference must both hold ACount elements, while AIndices and AResult must hold
// AResultCount. Nothing here checks those sizes; Calculate arranges them.
void TkyxExpression_Group_ByRefMax_VectorOfDouble::Calculate_Buffer(const uint32_t* AIndices, const double* AVector,
                                                                    const double* AReference, double* AResult,
                                                                    int32_t ACount, int32_t AResultCount,
                                                                    uint32_t AIndexDeviation) {
  for (int32_t k = 0; k < AResultCount; ++k) {
    const TBinWindow window = WindowOf(AIndices[k], AIndexDeviation, ACount);
    // Seeding from the window's first element, not from zero, makes windows with only negative
    // references work.
    double value = AVector[window.Lo];
    double best = AReference[window.Lo];
    for (uint32_t j = window.Lo; j <= window.Hi; ++j) {
      // The strict comparison keeps the earliest of equal maxima: references 2, 7, 7 with values
      // 10, 20, 30 give 20.
      if (AReference[j] > best) {
        value = AVector[j];
        best = AReference[j];
      }
    }
    AResult[k] = value;
  }
}

void TkyxExpression_Group_ByRefMax_VectorOfDouble::Calculate() {
  const int32_t resultCount = FIndexes->ValueDimentionGet();
  const int32_t count = FVector->ValueDimentionGet();
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(resultCount);
  IRef<IkyxVectorOfCardinal> indices = ArgumentValue(FIndexes, resultCount);
  IRef<IkyxVectorOfDouble> vector = ArgumentValue(FVector, count);
  // The reference is checked against the data vector's count, since that is how far the kernel
  // reads it.
  IRef<IkyxVectorOfDouble> reference = ArgumentValue(FReference, count);
  // The kernel writes straight into the result's buffer, so it has to finish before ValueSet takes
  // the result.
  Calculate_Buffer(MultitoneDataOf(indices), MultitoneDataOf(vector), MultitoneDataOf(reference), MultitoneDataOf(result), count, resultCount,
                   FIndexDeviation);
  ValueSet(result);
}

}  // namespace kyx
