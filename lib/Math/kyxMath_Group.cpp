/*
 * Splits vectors into runs of consecutive elements and reduces each run to one number. The index
 * expressions evaluate to a map of records, Arg being a group's first index and Value its element
 * count; the reductions take such a map with a data vector and give one result per record, while
 * Pack gives the bounds that turned out to be occupied. Arguments are checked while an expression
 * is constructed, and Calculate later fetches the operand values, passes raw memory to a
 * Calculate_Buffer kernel and stores the outcome with ValueSet. Reductions reach their kernel
 * through a class record handed down the constructors.
 */
#include "lib/Math/kyxMath_Group.h"

#include <algorithm>
#include <cmath>

#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Element 0 of a value's memory through its buffer view (a value without one
// raises EIntfCastError). Valid while the value is referenced.
template <class B, class V>
auto PData(const IRef<V>& AValue) {
  IRef<B> buffer = AValue.template As<B>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer->PDataGet();
}

// The overloads pair each value interface with its buffer interface, so that a kernel call cannot
// ask a vector for the wrong element type.
double* PDataOf(const IRef<IkyxVectorOfDouble>& AValue) { return PData<IkyxVectorOfDouble_Buffer>(AValue); }
uint32_t* PDataOf(const IRef<IkyxVectorOfCardinal>& AValue) { return PData<IkyxVectorOfCardinal_Buffer>(AValue); }
TkyxComplexRecord* PDataOf(const IRef<IkyxVectorOfComplex>& AValue) {
  return PData<IkyxVectorOfComplex_Buffer>(AValue);
}
TkyxMapOfCardinalRecord* PDataOf(const IRef<IkyxMapOfCardinal>& AValue) {
  return PData<IkyxMapOfCardinal_Buffer>(AValue);
}

// Element 0 of a vector's memory; nothing for a vector of no elements, whose
// kernels read nothing (the shared empty vector has no buffer).
const double* ElementsOf(const IRef<IkyxVectorOfDouble>& AValue) {
  return AValue->DimentionGet() == 0 ? nullptr : PDataOf(AValue);
}

const TkyxComplexRecord* ElementsOf(const IRef<IkyxVectorOfComplex>& AValue) {
  return AValue->DimentionGet() == 0 ? nullptr : PDataOf(AValue);
}

// Dimensions are signed while the kernels count unsigned; the checked cast keeps a negative
// dimension from reaching them as a huge count.
uint32_t CountOf(int32_t ADimention) { return CheckedCast<uint32_t>(ADimention); }

// The end (Arg + Value) of the map's last record, which the vector of a
// reduction without extrapolation must reach. Evaluates the map.
uint64_t MapEndOf(const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  IRef<IkyxMapOfCardinal> map = AIndices->ValueGet();
  const int32_t count = map->ElementCountGet();
  // The last record is read at count - 1, so a map without records has no end to report.
  KYX_ASSERT(count >= 1);
  const TkyxMapOfCardinalRecord last = map->ElementGet(count - 1);
  // Widened before adding, as two 32-bit fields can exceed 32 bits together. A last record {7, 3}
  // gives 10, the smallest vector length that holds indices 7 to 9. The result stands for the
  // whole map as long as no earlier group ends further on.
  return static_cast<uint64_t>(last.Arg) + last.Value;
}

// The last index of a group of AValue elements from AFirst (AFirst - 1 for an
// empty one), in 64 bits so that no record can make it wrap.
int64_t GroupLastOf(const TkyxMapOfCardinalRecord& ARecord) {
  // Record {4, 3} covers 4, 5 and 6 and gives 6; the empty record {4, 0} gives 3.
  return static_cast<int64_t>(ARecord.Arg) + static_cast<int64_t>(ARecord.Value) - 1;
}

// Sum and Norm share this pass; AElementOf gives the term of one element (the
// element or its square). Empty groups give 0 and read nothing; a group
// running past the vector's end adds, for each missing element, the mean
// term of the last group before it that holds elements.
template <class F>
void GroupSumPass(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult, uint32_t ACount,
                  uint32_t AResultCount, F AElementOf) {
  // Signed on purpose: a vector of no elements gives L = -1, so first <= L fails for each group
  // and the null pointer passed for such a vector is not read.
  const int64_t L = static_cast<int64_t>(ACount) - 1;
  bool havePrev = false;
  double prevSum = 0.0;
  uint32_t prevCount = 0;
  for (uint32_t j = 0; j < AResultCount; ++j) {
    const TkyxMapOfCardinalRecord group = AIndices[j];
    // havePrev, prevSum and prevCount stay as they are, so an empty group between two others
    // neither supplies a mean nor causes a division by a count of 0.
    if (group.Value == 0) {
      AResult[j] = 0.0;
      continue;
    }
    const int64_t first = group.Arg;
    const int64_t e = GroupLastOf(group);
    TkyxSum_Compensated sum;
    // The first element seeds the sum, which is why the loop starts at first + 1. A group that
    // begins beyond the end skips this and consists of extrapolated terms alone.
    if (first <= L) {
      sum = TkyxSum_Compensated(AElementOf(AVector[first]));
      const int64_t last = std::min(e, L);
      for (int64_t k = first + 1; k <= last; ++k) sum = sum + AElementOf(AVector[k]);
    }
    if (e > L) {
      // No group before to take the mean from.
      if (!havePrev) RaiseIntOverflow();
      // With L = 4, group {3, 4} ends at 6 and misses two elements; if the group before it had sum
      // 6 over 3 elements, 6 * 2 / 3 = 4 is added. A group starting past the end misses its own
      // Value elements and no more: {6, 2} misses 2, where e - L would give 3 by also counting
      // index 5, which belongs to no part of it.
      const int64_t missing = first <= L ? e - L : static_cast<int64_t>(group.Value);
      sum = sum + prevSum * static_cast<double>(missing) / static_cast<double>(prevCount);
    }
    AResult[j] = sum.Value;
    // The stored sum includes the extrapolated part and the stored count is the full Value, so the
    // next group past the end carries on the mean of this completed group.
    havePrev = true;
    prevSum = sum.Value;
    prevCount = group.Value;
  }
}

// The difference kernels' pass (Diff for doubles and complex values): for
// complete groups AVector[e] - AVector[first]; from the first group that runs
// past the end on, the running value continues beyond the end with the slope
// of the last group before it that holds elements. Without such a group the
// results from there on stay 0.
template <class T>
void GroupDiffPass(const TkyxMapOfCardinalRecord* AIndices, const T* AVector, T* AResult, uint32_t ACount,
                   uint32_t AResultCount) {
  // Signed 64 bits, so that an empty vector gives -1 and each group with elements counts as
  // running past the end.
  const int64_t L = static_cast<int64_t>(ACount) - 1;
  int64_t prev = -1;  // the last group with elements
  bool extrapolating = false;
  T slope{};
  for (uint32_t j = 0; j < AResultCount; ++j) {
    const TkyxMapOfCardinalRecord group = AIndices[j];
    if (group.Value == 0) {
      AResult[j] = T{};
      continue;
    }
    const int64_t first = group.Arg;
    const int64_t e = GroupLastOf(group);
    // The flag is never reset: once one group has run past the end, the later ones with elements
    // take the slope path too, whatever their own end is.
    if (!extrapolating && e <= L) {
      // The difference spans Value - 1 steps, so a group of one element gives 0.
      AResult[j] = AVector[e] - AVector[first];
      prev = j;
      continue;
    }
    if (!extrapolating) {
      // Leaves the results from j on unwritten. Their zeros come from the caller, which has to
      // hand in cleared memory if this branch can be reached; the Calculate of the double
      // reductions does so.
      if (prev < 0) return;
      extrapolating = true;
      // Fixed once, from the result already stored for the last complete group, and divided by its
      // element count: a difference of 6 over a group of 4 elements gives a slope of 1.5.
      slope = AResult[prev] / static_cast<double>(AIndices[prev].Value);
    }
    // The measured steps L - first and the extrapolated steps first + Value - L add up to Value.
    // With L = 4, group {3, 4} takes the one step from AVector[3] to AVector[4] and adds three
    // times the slope.
    if (first <= L)
      AResult[j] = (AVector[L] - AVector[first]) + slope * static_cast<double>(first + group.Value - L);
    else  // every element lies beyond the end: the slope over the whole group
      AResult[j] = slope * static_cast<double>(group.Value);
  }
}

// T's constructor supplies T's own class record, so the operands are enough here. The signature is
// that of the Create entry in the record, which lets the address of an instance be stored there
// directly.
template <class T>
IRef<IkyxExpression_VectorOfDouble> CreateReduction(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                    const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return IRef<IkyxExpression_VectorOfDouble>(Create<T>(AVector, AIndices));
}

// The same for the complex reductions, whose class record has a Create entry of its own type.
template <class T>
IRef<IkyxExpression_VectorOfComplex> CreateReductionC(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return IRef<IkyxExpression_VectorOfComplex>(Create<T>(AVector, AIndices));
}

// Checks of the double reductions, before the class is asked for its text.
std::string ReductionTextOf(TkyxExpression_Group_Operator_VectorOfDoubleClass AClass,
                            const IRef<IkyxExpression_VectorOfDouble>& AVector,
                            const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  // Called from the initialiser of the lazy base, so a bad argument is reported before the base or
  // a member has taken hold of the operands. The order matters as well: the null checks must come
  // before the first call through each pointer.
  KYX_ASSERT(AClass != nullptr);
  KYX_ASSERT(AVector);
  KYX_ASSERT(AIndices);
  KYX_ASSERT(AIndices->ValueElementCountGet() >= 1);
  // MapEndOf evaluates the index map already during construction, but just for classes that do not
  // extrapolate. std::max turns a negative dimension into 0, which would otherwise become a huge
  // number in the unsigned comparison and pass. A map ending in {7, 3} needs a vector of at least
  // 10 elements.
  if (!AClass->ExtrapolationAllowed())
    KYX_ASSERT(static_cast<uint64_t>(std::max(AVector->ValueDimentionGet(), 0)) >= MapEndOf(AIndices));
  // A class record that still holds the base's Operator_ throws at this point, so no object is
  // constructed from it.
  return Format("%s(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)", {AClass->Operator_()});
}

std::string ReductionTextOfC(TkyxExpression_Group_Operator_VectorOfComplexClass AClass,
                             const IRef<IkyxExpression_VectorOfComplex>& AVector,
                             const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  // Complex reductions have no say in extrapolation: the vector must reach the end of the map's
  // last record for each class, so the map is evaluated during each construction.
  KYX_ASSERT(AClass != nullptr);
  KYX_ASSERT(AVector);
  KYX_ASSERT(AIndices);
  KYX_ASSERT(AIndices->ValueElementCountGet() >= 1);
  KYX_ASSERT(static_cast<uint64_t>(std::max(AVector->ValueDimentionGet(), 0)) >= MapEndOf(AIndices));
  return Format("%s_c(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)", {AClass->Operator_()});
}

}  // namespace

// --- Grouping by bounds -------------------------------------------------------------------------

namespace {
std::string GroupIndicesTextOf(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                               const IRef<IkyxExpression_VectorOfDouble>& AOriginal, bool ACheckGroupRange) {
  // These checks run before the lazy base receives the operands. The range flag becomes part of
  // the text, so two maps over the same operands that differ in it can be told apart by their
  // text.
  KYX_ASSERT(AGroup);
  KYX_ASSERT(AOriginal);
  // A map without groups has nowhere to put the first value.
  KYX_ASSERT(AGroup->ValueDimentionGet() >= 1);
  return Format("Group{(i0, c)[j]|g[j-1]<x[i0..i0+c]<=g[j]%s}", {ACheckGroupRange ? "; dim[g]=dim[j]" : ""});
}
}  // namespace

TkyxExpression_Group_Indices_MapOfCardinal::TkyxExpression_Group_Indices_MapOfCardinal(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    bool ACheckGroupRange)
    : TkyxExpression_Lazy_MapOfCardinal(GroupIndicesTextOf(AGroup, AOriginal, ACheckGroupRange),
                                        {IRef<IkyxExpression>(AGroup), IRef<IkyxExpression>(AOriginal)}),
      FCheckGroupRange(ACheckGroupRange),
      FGroup(AGroup),
      FOriginal(AOriginal) {}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    bool ACheckGroupRange) {
  return IRef<IkyxExpression_MapOfCardinal>(
      Create<TkyxExpression_Group_Indices_MapOfCardinal>(AGroup, AOriginal, ACheckGroupRange));
}

// One record per bound, empty groups included, so the count is known without running the scan. The
// reductions ask for it while they are being constructed.
int32_t TkyxExpression_Group_Indices_MapOfCardinal::ValueElementCountGet() { return FGroup->ValueDimentionGet(); }

void TkyxExpression_Group_Indices_MapOfCardinal::Calculate() {
  // Both local references must live until the kernel returns, since it works on raw pointers into
  // their memory.
  IRef<IkyxVectorOfDouble> group = FGroup->ValueGet();
  IRef<IkyxVectorOfDouble> original = FOriginal->ValueGet();
  const int32_t groupCount = group->DimentionGet();
  IRef<IkyxMapOfCardinal> map = TkyxMapOfCardinal::CoCreateBuffer(groupCount);
  // An empty original goes in as a null pointer with a count of 0, which the kernel refuses before
  // it reads an element.
  Calculate_Buffer(ElementsOf(group), ElementsOf(original), PDataOf(map), CountOf(groupCount),
                   CountOf(original->DimentionGet()), FCheckGroupRange);
  ValueSet(map);
}

// One forward pass over both arrays, which must be ascending: x belongs to the first bound that is
// not below it. Bounds {1, 2, 3} with values {0.5, 1, 1.5} give {0, 2}, {2, 1} and, without the
// range check, {3, 0} for the bound that was not reached. With the check the same input throws,
// because the last bound has to be occupied.
void TkyxExpression_Group_Indices_MapOfCardinal::Calculate_Buffer(const double* AGroup, const double* AOriginal,
                                                                  TkyxMapOfCardinalRecord* AResult,
                                                                  uint32_t AGroupCount, uint32_t AOriginalCount,
                                                                  bool ACheckGroupRange) {
  KYX_ASSERT(AGroupCount >= 1);
  // The scan runs to AOriginalCount - 1 in the platform's unsigned arithmetic.
  if (AOriginalCount == 0) RaiseIntOverflow();
  uint32_t j = 0;
  // Record 0 is set up front because the loop writes a record just when it steps to a new bound.
  // It stays {0, 0} if the first value already lies above the first bound: bounds {1, 2} with the
  // value 1.5 give {0, 0}, {0, 1}.
  AResult[0] = TkyxMapOfCardinalRecord{0, 0};
  bool beyondLast = false;
  for (uint32_t k = 0; k < AOriginalCount; ++k) {
    const double x = AOriginal[k];
    // A NaN compares false and stays in the current group.
    while (x > AGroup[j]) {
      ++j;
      // Has to be tested before AGroup[j] is read again, as j may now be one past the last bound.
      if (j >= AGroupCount) {
        beyondLast = true;
        break;
      }
      // Skipping a bound would leave its group empty between occupied ones.
      KYX_ASSERT_MSG(x <= AGroup[j], "Empty group between occupied groups");
      // Opens the group at k with a count of 0; x itself is counted by the increment after the
      // loop. The assertion above lets one element move on by a single bound, so bounds {1, 2, 3}
      // with a first value of 2.5 fail it.
      AResult[j] = TkyxMapOfCardinalRecord{k, 0};
    }
    // x lies above the last bound. As the values ascend, the ones after it do too, so without the
    // check the rest of the original is left out of the map.
    if (beyondLast) {
      if (ACheckGroupRange) throw EkyxExpression_Group_OutOfRange();
      break;
    }
    AResult[j].Value += 1;
  }
  if (ACheckGroupRange) {
    // j is the last bound reached. Requiring it to be the final one also means that no records are
    // left to fill, hence the early return.
    if (j != AGroupCount - 1) throw EkyxExpression_Group_OutOfRange();
    return;
  }
  // A scan that went past the last bound has written each record on its way. Otherwise the bounds
  // after j were not reached, and their records are still unset; they become empty groups that
  // start where the last occupied one ended.
  if (!beyondLast) {
    const uint32_t next = AResult[j].Arg + AResult[j].Value;
    for (uint32_t g = j + 1; g < AGroupCount; ++g) AResult[g] = TkyxMapOfCardinalRecord{next, 0};
  }
}

// --- Windows around indices ---------------------------------------------------------------------

namespace {
std::string ByDeviationTextOf(const IRef<IkyxExpression_VectorOfCardinal>& AIndices, uint32_t AIndexDeviation,
                              uint32_t AIndexMax) {
  KYX_ASSERT(AIndices);
  // Calculate takes the memory with PDataOf rather than ElementsOf, which needs a vector that has
  // a buffer; the shared empty vector has none.
  KYX_ASSERT(AIndices->ValueDimentionGet() != 0);
  return Format("Group{(i0, c)[j]|~(I[j]+/-%d), (i0+c-1)<%d}", {AIndexDeviation, AIndexMax});
}
}  // namespace

TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal(
    const IRef<IkyxExpression_VectorOfCardinal>& AIndices, uint32_t AIndexDeviation, uint32_t AIndexMax)
    : TkyxExpression_Lazy_MapOfCardinal(ByDeviationTextOf(AIndices, AIndexDeviation, AIndexMax),
                                        {IRef<IkyxExpression>(AIndices)}),
      FIndexDeviation(AIndexDeviation),
      FIndexMax(AIndexMax),
      FIndices(AIndices) {}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfCardinal>& AIndices, uint32_t AIndexDeviation, uint32_t AIndexMax) {
  return IRef<IkyxExpression_MapOfCardinal>(
      Create<TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal>(AIndices, AIndexDeviation, AIndexMax));
}

// One window per index, so the count comes from the operand and needs no windows to be computed.
int32_t TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::ValueElementCountGet() {
  return FIndices->ValueDimentionGet();
}

void TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::Calculate() {
  IRef<IkyxVectorOfCardinal> indices = FIndices->ValueGet();
  const int32_t count = indices->DimentionGet();
  IRef<IkyxMapOfCardinal> map = TkyxMapOfCardinal::CoCreateBuffer(count);
  Calculate_Buffer(PDataOf(indices), PDataOf(map), count, FIndexDeviation, FIndexMax);
  ValueSet(map);
}

void TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal::Calculate_Buffer(const uint32_t* AIndices,
                                                                              TkyxMapOfCardinalRecord* AResult,
                                                                              int32_t ACount,
                                                                              uint32_t AIndexDeviation,
                                                                              uint32_t AIndexMax) {
  for (int32_t i = 0; i < ACount; ++i) {
    const uint32_t I = AIndices[i];
    // Compared before subtracting, since the unsigned difference would wrap for an index smaller
    // than the deviation.
    const uint32_t first = I > AIndexDeviation ? I - AIndexDeviation : 0;
    // The sum is formed before it is limited, so it must fit 32 bits by itself; a wrapped sum
    // would look like a small last index and shorten the window unnoticed.
    const uint32_t last = std::min(CheckedAdd(I, AIndexDeviation), AIndexMax);
    // Signed, because an index beyond the maximum can put last below first. With deviation 2 and
    // maximum 6, index 9 gives 7 to 6 and so the empty record {7, 0}; index 10 gives a count of
    // -1, which does not fit the record and is left to the checked cast.
    const int64_t count = static_cast<int64_t>(last) - static_cast<int64_t>(first) + 1;
    AResult[i] = TkyxMapOfCardinalRecord{first, CheckedCast<uint32_t>(count)};
  }
}

// --- Logarithmic bands --------------------------------------------------------------------------

namespace {
std::string ByLogDeviationTextOf(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                 const IRef<IkyxExpression_VectorOfDouble>& AReference, double AStep, double ABase) {
  KYX_ASSERT(AVector);
  KYX_ASSERT(AVector->ValueDimentionGet() != 0);
  // The band of element k is searched from position k of the reference, so the reference needs at
  // least as many elements as the vector.
  if (AReference) KYX_ASSERT(AReference->ValueDimentionGet() >= AVector->ValueDimentionGet());
  // Together with a base above 1 this makes the factor b^(s/2) greater than 1, so that for a
  // positive value the lower limit lies below it and the upper one above it.
  KYX_ASSERT(AStep > 0.0);
  KYX_ASSERT(ABase > 1.0);
  if (AReference)
    return Format(
        "Group{(i, m)[k]| (v.ref[i-1]<v[k]/(b^(s/2))<=v.ref[i]<v[k]<v.ref[i+m]<=v[k]*(b^(s/2))<v.ref[i+m+1], b=%g, "
        "s=%g}",
        {ABase, AStep});
  return Format("Group{(i, m)[k]| (v[i-1]<v[k]/(b^(s/2))<=v[i]<v[k]<v[i+m]<=v[k]*(b^(s/2))<v[i+m+1], b=%g, s=%g}",
                {ABase, AStep});
}

std::vector<IRef<IkyxExpression>> ByLogDeviationArgsOf(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                       const IRef<IkyxExpression_VectorOfDouble>& AReference) {
  std::vector<IRef<IkyxExpression>> args{IRef<IkyxExpression>(AVector)};
  // The reference is listed as an operand when there is one; a missing one must not end up in the
  // list as a null entry.
  if (AReference) args.emplace_back(AReference);
  return args;
}

// The same object as the vector is no reference of its own.
IRef<IkyxExpression_VectorOfDouble> DistinctReference(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AReference) {
  if (!AReference || AReference.get() == AVector.get()) return {};
  return AReference;
}

// One band: the downward scan over AGrid from k - 1 (only index 0 for k = 0)
// and the upward one from k + 1; values equal to a limit are inside.
TkyxMapOfCardinalRecord LogBandOf(double AValue, double AFactor, const double* AGrid, uint32_t AGridCount,
                                  uint32_t k) {
  // For a positive value the limits lie at equal ratios on both sides. Value 4 with factor 2 on
  // the grid {1, 2, 4, 8, 16} and k = 2 has the limits 2 and 8 and gives {1, 3}, the elements 2, 4
  // and 8. Both scans stop at the first element outside, so the grid has to be ascending.
  const double lo = AValue / AFactor;
  const double hi = AValue * AFactor;
  // Position k is in the band without being compared, so a band holds at least one element, even
  // if the reference's value at k lies outside the limits.
  uint32_t first = k;
  // j is signed so that the loop can end by going below 0. For k = 0 the one comparison makes no
  // difference, as first is 0 either way.
  for (int64_t j = k == 0 ? 0 : static_cast<int64_t>(k) - 1; j >= 0; --j) {
    if (AGrid[j] < lo) break;
    first = static_cast<uint32_t>(j);
  }
  // Stays at the grid's length when no element exceeds the upper limit, which makes the band run
  // to the end.
  uint32_t end = AGridCount;
  // Comparing with the last element first saves the scan when the limit lies above the whole
  // ascending grid.
  if (!(hi > AGrid[AGridCount - 1])) {
    for (uint32_t m = k + 1; m < AGridCount; ++m)
      if (AGrid[m] > hi) {
        end = m;
        break;
      }
  }
  return TkyxMapOfCardinalRecord{first, end - first};
}
}  // namespace

// DistinctReference is applied separately for the text, the operand list and FReference, because
// the base is initialised before a member could hold its result. The three must agree on whether
// there is a reference.
TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfDouble>& AReference,
    double AStep, double ABase)
    : TkyxExpression_Lazy_MapOfCardinal(
          ByLogDeviationTextOf(AVector, DistinctReference(AVector, AReference), AStep, ABase),
          std::span<const IRef<IkyxExpression>>(ByLogDeviationArgsOf(AVector, DistinctReference(AVector, AReference)))),
      FBase(ABase),
      FStep(AStep),
      FReference(DistinctReference(AVector, AReference)),
      FVector(AVector) {}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, double AStep, double ABase) {
  // An empty reference means that the vector serves as its own grid; Calculate picks the kernel by
  // that.
  return CoCreateRef(AVector, {}, AStep, ABase);
}

IRef<IkyxExpression_MapOfCardinal> TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_VectorOfDouble>& AReference,
    double AStep, double ABase) {
  return IRef<IkyxExpression_MapOfCardinal>(
      Create<TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal>(AVector, AReference, AStep, ABase));
}

int32_t TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::ValueElementCountGet() {
  return FVector->ValueDimentionGet();
}

void TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::Calculate() {
  IRef<IkyxVectorOfDouble> vector = FVector->ValueGet();
  const int32_t count = vector->DimentionGet();
  IRef<IkyxMapOfCardinal> map = TkyxMapOfCardinal::CoCreateBuffer(count);
  if (FReference) {
    IRef<IkyxVectorOfDouble> reference = FReference->ValueGet();
    CalculateRef_Buffer(PDataOf(vector), PDataOf(reference), PDataOf(map), CountOf(count),
                        CountOf(reference->DimentionGet()), FStep, FBase);
  } else {
    Calculate_Buffer(PDataOf(vector), PDataOf(map), CountOf(count), FStep, FBase);
  }
  ValueSet(map);
}

void TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::Calculate_Buffer(const double* AVector,
                                                                                 TkyxMapOfCardinalRecord* AResult,
                                                                                 uint32_t ACount, double AStep,
                                                                                 double ABase) {
  // Half of the step goes to each side, so a band spans a ratio of ABase^AStep in total. Base 2
  // and step 2 give the factor 2, and a band from v/2 to 2v.
  const double factor = std::pow(ABase, AStep / 2.0);
  for (uint32_t k = 0; k < ACount; ++k) AResult[k] = LogBandOf(AVector[k], factor, AVector, ACount, k);
}

void TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CalculateRef_Buffer(
    const double* AVector, const double* AReference, TkyxMapOfCardinalRecord* AResult, uint32_t ACount,
    uint32_t ARefCount, double AStep, double ABase) {
  // k indexes both arrays. Reference elements past ACount get no band of their own but can still
  // fall into the upper part of one.
  KYX_ASSERT(ARefCount >= ACount);
  const double factor = std::pow(ABase, AStep / 2.0);
  for (uint32_t k = 0; k < ACount; ++k) AResult[k] = LogBandOf(AVector[k], factor, AReference, ARefCount, k);
}

// --- Double reductions: base ----------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Group_Operator_VectorOfDouble) {}

// The class record comes in as an argument because the text is needed while the base is being
// built, when a virtual call would not yet reach the derived class. The same record later selects
// the kernel in Calculate.
TkyxExpression_Group_Operator_VectorOfDouble::TkyxExpression_Group_Operator_VectorOfDouble(
    TkyxExpression_Group_Operator_VectorOfDoubleClass AClass, const IRef<IkyxExpression_VectorOfDouble>& AVector,
    const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Lazy_VectorOfDouble(ReductionTextOf(AClass, AVector, AIndices),
                                         {IRef<IkyxExpression>(AVector), IRef<IkyxExpression>(AIndices)}),
      FClass(AClass),
      FIndices(AIndices),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(
    TkyxExpression_Group_Operator_VectorOfDoubleClass AClass, const IRef<IkyxExpression_VectorOfDouble>& AVector,
    const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  KYX_ASSERT(AClass != nullptr);
  // The record's Create builds the concrete class, so a caller can choose the reduction at run
  // time with nothing but a record pointer.
  return AClass->Create(AVector, AIndices);
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return CoCreate(ClassRef(), AVector, AIndices);
}

// Groups by one vector and reduces another: the map is built from AOriginal and applied to
// AAssociated. Bounds {1, 2}, originals {0.5, 1, 1.5} and associated values {10, 20, 40} give the
// sums 30 and 40.
IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(
    TkyxExpression_Group_Operator_VectorOfDoubleClass AClass, const IRef<IkyxExpression_VectorOfDouble>& AGroup,
    const IRef<IkyxExpression_VectorOfDouble>& AOriginal, const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
    bool ACheckGroupRange) {
  KYX_ASSERT(AOriginal);
  KYX_ASSERT(AAssociated);
  // The map holds positions in AOriginal, which mean the same elements in AAssociated just when
  // both have the same length.
  KYX_ASSERT(AOriginal->ValueDimentionGet() == AAssociated->ValueDimentionGet());
  IRef<IkyxExpression_MapOfCardinal> indices =
      TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(AGroup, AOriginal, ACheckGroupRange);
  return CoCreate(AClass, AAssociated, indices);
}

// Placeholder entry of the base's class record; a concrete reduction puts its own kernel in its
// own record.
void TkyxExpression_Group_Operator_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord*, const double*,
                                                                    double*, uint32_t, uint32_t) {
  throw EkyxExpression_NotImplemented(StaticClass(), "Calculate_Buffer");
}

std::string TkyxExpression_Group_Operator_VectorOfDouble::Operator_() {
  throw EkyxExpression_NotImplemented(StaticClass(), "Operator_");
}

TkyxExpression_Group_Operator_VectorOfDoubleClass TkyxExpression_Group_Operator_VectorOfDouble::ClassRef() {
  using T = TkyxExpression_Group_Operator_VectorOfDouble;
  // A function-local static is built once, on first use, and lives until the program ends, so
  // FClass can keep the plain pointer. The lambda stands in for CreateReduction, which does not
  // fit here because this constructor also takes the class record.
  static const TkyxExpression_Group_Operator_VectorOfDoubleClassRec rec{
      &T::Operator_, &T::ExtrapolationAllowed, &T::Calculate_Buffer,
      [](const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
        return IRef<IkyxExpression_VectorOfDouble>(Create<T>(T::ClassRef(), AVector, AIndices));
      }};
  return &rec;
}

int32_t TkyxExpression_Group_Operator_VectorOfDouble::ValueDimentionGet() { return FIndices->ValueElementCountGet(); }

void TkyxExpression_Group_Operator_VectorOfDouble::Calculate() {
  IRef<IkyxMapOfCardinal> map = FIndices->ValueGet();
  // Held in a local, like the map, so that the pointers handed to the kernel stay valid during the
  // call.
  IRef<IkyxVectorOfDouble> vector = FVector->ValueGet();
  const int32_t resultCount = map->ElementCountGet();
  // The zeros are part of the result: the difference kernels return early when the first group
  // with elements already runs past the vector's end, and leave the remaining entries as they find
  // them.
  std::vector<double> result(static_cast<size_t>(CountOf(resultCount)), 0.0);
  // Goes through the record instead of naming a kernel, so this one Calculate serves each of the
  // double reductions.
  FClass->Calculate_Buffer(PDataOf(map), ElementsOf(vector), result.data(), CountOf(vector->DimentionGet()),
                           CountOf(resultCount));
  ValueSet(result);
}

// --- Double reductions: members ---------------------------------------------------------------------

#define KYX_GROUP_REDUCTION_MEMBER(T_)                                                                               \
  T_::T_(const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices)   \
      : TkyxExpression_Group_Operator_VectorOfDouble(ClassRef(), AVector, AIndices) {}                             \
  IRef<IkyxExpression_VectorOfDouble> T_::CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,             \
                                                   const IRef<IkyxExpression_MapOfCardinal>& AIndices) {           \
    return CreateReduction<T_>(AVector, AIndices);                                                                 \
  }                                                                                                                \
  IRef<IkyxExpression_VectorOfDouble> T_::CoCreate(                                                                \
      const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,     \
      const IRef<IkyxExpression_VectorOfDouble>& AAssociated, bool ACheckGroupRange) {                             \
    return TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(ClassRef(), AGroup, AOriginal, AAssociated,      \
                                                                  ACheckGroupRange);                               \
  }                                                                                                                \
  TkyxExpression_Group_Operator_VectorOfDoubleClass T_::ClassRef() {                                               \
    static const TkyxExpression_Group_Operator_VectorOfDoubleClassRec rec{&T_::Operator_, &T_::ExtrapolationAllowed, \
                                                                          &T_::Calculate_Buffer,                   \
                                                                          &CreateReduction<T_>};                   \
    return &rec;                                                                                                   \
  }

// Each use defines the constructor, both CoCreate forms and ClassRef; the kernels follow further
// down. Norm is written out because it needs a second constructor that takes a class record, and
// NormAvg because it derives from Norm rather than directly from the operator base.
KYX_GROUP_REDUCTION_MEMBER(TkyxExpression_Group_Sum_VectorOfDouble)
KYX_GROUP_REDUCTION_MEMBER(TkyxExpression_Group_Diff_VectorOfDouble)
KYX_GROUP_REDUCTION_MEMBER(TkyxExpression_Group_DiffAvg_VectorOfDouble)

#undef KYX_GROUP_REDUCTION_MEMBER

TkyxExpression_Group_Norm_VectorOfDouble::TkyxExpression_Group_Norm_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Group_Norm_VectorOfDouble(ClassRef(), AVector, AIndices) {}

// Lets a derived class pass its own record through to the operator base. Without it, NormAvg would
// be built with Norm's text and kernel.
TkyxExpression_Group_Norm_VectorOfDouble::TkyxExpression_Group_Norm_VectorOfDouble(
    TkyxExpression_Group_Operator_VectorOfDoubleClass AClass, const IRef<IkyxExpression_VectorOfDouble>& AVector,
    const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Group_Operator_VectorOfDouble(AClass, AVector, AIndices) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Norm_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return CreateReduction<TkyxExpression_Group_Norm_VectorOfDouble>(AVector, AIndices);
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Norm_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    const IRef<IkyxExpression_VectorOfDouble>& AAssociated, bool ACheckGroupRange) {
  return TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(ClassRef(), AGroup, AOriginal, AAssociated,
                                                                ACheckGroupRange);
}

TkyxExpression_Group_Operator_VectorOfDoubleClass TkyxExpression_Group_Norm_VectorOfDouble::ClassRef() {
  using T = TkyxExpression_Group_Norm_VectorOfDouble;
  static const TkyxExpression_Group_Operator_VectorOfDoubleClassRec rec{
      &T::Operator_, &T::ExtrapolationAllowed, &T::Calculate_Buffer, &CreateReduction<T>};
  return &rec;
}

TkyxExpression_Group_NormAvg_VectorOfDouble::TkyxExpression_Group_NormAvg_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Group_Norm_VectorOfDouble(ClassRef(), AVector, AIndices) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return CreateReduction<TkyxExpression_Group_NormAvg_VectorOfDouble>(AVector, AIndices);
}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    const IRef<IkyxExpression_VectorOfDouble>& AAssociated, bool ACheckGroupRange) {
  return TkyxExpression_Group_Operator_VectorOfDouble::CoCreate(ClassRef(), AGroup, AOriginal, AAssociated,
                                                                ACheckGroupRange);
}

TkyxExpression_Group_Operator_VectorOfDoubleClass TkyxExpression_Group_NormAvg_VectorOfDouble::ClassRef() {
  using T = TkyxExpression_Group_NormAvg_VectorOfDouble;
  // NormAvg needs a record of its own, since the ClassRef inherited from Norm would lead to Norm's
  // kernel and leave out the division by the element count.
  static const TkyxExpression_Group_Operator_VectorOfDoubleClassRec rec{
      &T::Operator_, &T::ExtrapolationAllowed, &T::Calculate_Buffer, &CreateReduction<T>};
  return &rec;
}

// --- Double reductions: kernels ------------------------------------------------------------------

void TkyxExpression_Group_Sum_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                               const double* AVector, double* AResult,
                                                               uint32_t ACount, uint32_t AResultCount) {
  // The element itself is the term, so missing elements are filled in with the plain mean of the
  // group before.
  GroupSumPass(AIndices, AVector, AResult, ACount, AResultCount, [](double x) { return x; });
}

void TkyxExpression_Group_Norm_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                                const double* AVector, double* AResult,
                                                                uint32_t ACount, uint32_t AResultCount) {
  // Sums the squares, and extrapolation therefore works on the mean square. The roots have to wait
  // until the pass has finished with these sums: elements 3 and 4 give 25 here and 5 after the
  // loop below.
  GroupSumPass(AIndices, AVector, AResult, ACount, AResultCount, [](double x) { return x * x; });
  for (uint32_t j = 0; j < AResultCount; ++j) AResult[j] = std::sqrt(AResult[j]);
}

void TkyxExpression_Group_NormAvg_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                                   const double* AVector, double* AResult,
                                                                   uint32_t ACount, uint32_t AResultCount) {
  // Norm over the root of the count is the root mean square: elements 3 and 4 give 5 / sqrt(2),
  // about 3.54. Value is the right divisor for an extrapolated group as well, because its missing
  // elements are already in the sum. Empty groups keep their 0, where the division would be 0 / 0.
  TkyxExpression_Group_Norm_VectorOfDouble::Calculate_Buffer(AIndices, AVector, AResult, ACount, AResultCount);
  for (uint32_t j = 0; j < AResultCount; ++j)
    if (AIndices[j].Value != 0) AResult[j] = AResult[j] / std::sqrt(static_cast<double>(AIndices[j].Value));
}

void TkyxExpression_Group_Diff_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                                const double* AVector, double* AResult,
                                                                uint32_t ACount, uint32_t AResultCount) {
  GroupDiffPass(AIndices, AVector, AResult, ACount, AResultCount);
}

void TkyxExpression_Group_DiffAvg_VectorOfDouble::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                                   const double* AVector, double* AResult,
                                                                   uint32_t ACount, uint32_t AResultCount) {
  // An empty vector gives -1, which sends the first group with elements to the early return, so no
  // element is read.
  const int64_t L = static_cast<int64_t>(ACount) - 1;
  int64_t prevGroup = -1;  // the last group with elements
  bool extrapolating = false;
  double prev = 0.0;
  for (uint32_t j = 0; j < AResultCount; ++j) {
    const TkyxMapOfCardinalRecord group = AIndices[j];
    if (group.Value == 0) {
      AResult[j] = 0.0;
      continue;
    }
    const int64_t first = group.Arg;
    const int64_t e = GroupLastOf(group);
    const double c = static_cast<double>(group.Value);
    if (!extrapolating && e <= L) {
      // AVector is taken as a running total, so the difference to the element before the group is
      // the group's sum, and before the first element the total is 0. For totals {1, 3, 6, 10},
      // group {1, 2} gives (6 - 1) / 2 = 2.5, the mean of the increments 2 and 3.
      const double before = first == 0 ? 0.0 : AVector[first - 1];
      AResult[j] = (AVector[e] - before) / c;
      prevGroup = j;
      continue;
    }
    if (!extrapolating) {
      // No complete group has supplied a mean yet; the entries from j on keep the zeros set by
      // Calculate.
      if (prevGroup < 0) return;
      extrapolating = true;
      // The mean of the last complete group, taken once and not updated by the extrapolated groups
      // that follow.
      prev = AResult[prevGroup];
    }
    // A group that starts exactly one past the end takes the other branch, where AVector[first -
    // 1] is still the last element; the totals cancel there and its result is the carried mean
    // too.
    if (first - 1 > L) {
      // The whole group lies beyond the end: its mean is the one carried on.
      AResult[j] = prev;
    } else {
      const double before = first == 0 ? 0.0 : AVector[first - 1];
      // The known part of the total plus the carried mean for each missing element, over the full
      // count. For totals {1, 3, 6, 10} and a carried mean of 2.5, group {3, 3} misses two
      // elements and gives (10 - 6 + 5) / 3 = 3.
      AResult[j] = (AVector[L] - before + prev * static_cast<double>(e - L)) / c;
    }
  }
}

// --- Complex reductions ---------------------------------------------------------------------------

KYX_IMPLEMENT_CLASS(TkyxExpression_Group_Operator_VectorOfComplex) {}

// Built like the double operator: the record is passed down so that the text can be formed and the
// range checked before the members exist.
TkyxExpression_Group_Operator_VectorOfComplex::TkyxExpression_Group_Operator_VectorOfComplex(
    TkyxExpression_Group_Operator_VectorOfComplexClass AClass, const IRef<IkyxExpression_VectorOfComplex>& AVector,
    const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Lazy_VectorOfComplex(ReductionTextOfC(AClass, AVector, AIndices),
                                          {IRef<IkyxExpression>(AVector), IRef<IkyxExpression>(AIndices)}),
      FClass(AClass),
      FIndices(AIndices),
      FVector(AVector) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Group_Operator_VectorOfComplex::CoCreate(
    TkyxExpression_Group_Operator_VectorOfComplexClass AClass, const IRef<IkyxExpression_VectorOfComplex>& AVector,
    const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  KYX_ASSERT(AClass != nullptr);
  return AClass->Create(AVector, AIndices);
}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Group_Operator_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return CoCreate(ClassRef(), AVector, AIndices);
}

void TkyxExpression_Group_Operator_VectorOfComplex::Calculate_Buffer(const TkyxMapOfCardinalRecord*,
                                                                     const TkyxComplexRecord*, TkyxComplexRecord*,
                                                                     uint32_t, uint32_t) {
  throw EkyxExpression_NotImplemented(StaticClass(), "Calculate_Buffer");
}

std::string TkyxExpression_Group_Operator_VectorOfComplex::Operator_() {
  throw EkyxExpression_NotImplemented(StaticClass(), "Operator_");
}

TkyxExpression_Group_Operator_VectorOfComplexClass TkyxExpression_Group_Operator_VectorOfComplex::ClassRef() {
  using T = TkyxExpression_Group_Operator_VectorOfComplex;
  // There is no entry for extrapolation, in keeping with the unconditional range check made at
  // construction. The lambda is needed because this constructor takes the class record as well.
  static const TkyxExpression_Group_Operator_VectorOfComplexClassRec rec{
      &T::Operator_, &T::Calculate_Buffer,
      [](const IRef<IkyxExpression_VectorOfComplex>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
        return IRef<IkyxExpression_VectorOfComplex>(Create<T>(T::ClassRef(), AVector, AIndices));
      }};
  return &rec;
}

int32_t TkyxExpression_Group_Operator_VectorOfComplex::ValueDimentionGet() {
  return FIndices->ValueElementCountGet();
}

void TkyxExpression_Group_Operator_VectorOfComplex::Calculate() {
  IRef<IkyxMapOfCardinal> map = FIndices->ValueGet();
  IRef<IkyxVectorOfComplex> vector = FVector->ValueGet();
  const int32_t resultCount = map->ElementCountGet();
  // The kernel writes straight into this buffer, without the zero-filled vector of the double
  // version. GroupDiffPass leaves entries unwritten on its early return, for a group past the
  // vector's end; for maps whose group ends ascend, the construction check rules that case out.
  IRef<IkyxVectorOfComplex> result = TkyxVectorOfComplex::CoCreateBuffer(resultCount);
  FClass->Calculate_Buffer(PDataOf(map), ElementsOf(vector), PDataOf(result),
                           CountOf(vector->DimentionGet()), CountOf(resultCount));
  ValueSet(result);
}

TkyxExpression_Group_DiffAvg_VectorOfComplex::TkyxExpression_Group_DiffAvg_VectorOfComplex(
    const IRef<IkyxExpression_VectorOfComplex>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices)
    : TkyxExpression_Group_Operator_VectorOfComplex(ClassRef(), AVector, AIndices) {}

IRef<IkyxExpression_VectorOfComplex> TkyxExpression_Group_DiffAvg_VectorOfComplex::CoCreate(
    const IRef<IkyxExpression_VectorOfComplex>& AVector, const IRef<IkyxExpression_MapOfCardinal>& AIndices) {
  return CreateReductionC<TkyxExpression_Group_DiffAvg_VectorOfComplex>(AVector, AIndices);
}

TkyxExpression_Group_Operator_VectorOfComplexClass TkyxExpression_Group_DiffAvg_VectorOfComplex::ClassRef() {
  using T = TkyxExpression_Group_DiffAvg_VectorOfComplex;
  static const TkyxExpression_Group_Operator_VectorOfComplexClassRec rec{&T::Operator_, &T::Calculate_Buffer,
                                                                         &CreateReductionC<T>};
  return &rec;
}

void TkyxExpression_Group_DiffAvg_VectorOfComplex::Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices,
                                                                    const TkyxComplexRecord* AVector,
                                                                    TkyxComplexRecord* AResult, uint32_t ACount,
                                                                    uint32_t AResultCount) {
  // Gives AVector[e] - AVector[first] without dividing by the count. This is the pass behind the
  // double Diff, not the mean of increments that the double DiffAvg computes, so results of the
  // two DiffAvg classes are not comparable.
  GroupDiffPass(AIndices, AVector, AResult, ACount, AResultCount);
}

// --- Pack ---------------------------------------------------------------------------------------------

TkyxExpression_Group_Pack_VectorOfDouble::TkyxExpression_Group_Pack_VectorOfDouble(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    bool ACheckGroupRange)
    : TkyxExpression_Lazy_VectorOfDouble(Format("Group{pack%s}", {ACheckGroupRange ? ";checkrange" : ""}),
                                         {IRef<IkyxExpression>(AGroup), IRef<IkyxExpression>(AOriginal)}),
      FCheckGroupRange(ACheckGroupRange),
      FGroup(AGroup),
      FOriginal(AOriginal) {}

IRef<IkyxExpression_VectorOfDouble> TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(
    const IRef<IkyxExpression_VectorOfDouble>& AGroup, const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
    bool ACheckGroupRange) {
  return IRef<IkyxExpression_VectorOfDouble>(
      Create<TkyxExpression_Group_Pack_VectorOfDouble>(AGroup, AOriginal, ACheckGroupRange));
}

// How many bounds are occupied depends on the data, so asking for the dimension evaluates the
// expression, unlike in the other classes here.
int32_t TkyxExpression_Group_Pack_VectorOfDouble::ValueDimentionGet() { return ValueGet()->DimentionGet(); }

void TkyxExpression_Group_Pack_VectorOfDouble::Calculate() {
  IRef<IkyxVectorOfDouble> group = FGroup->ValueGet();
  IRef<IkyxVectorOfDouble> original = FOriginal->ValueGet();
  const int32_t groupCount = group->DimentionGet();
  // Sized for the case that each bound is occupied; the true length is known after the kernel has
  // run.
  IRef<IkyxVectorOfDouble> result = TkyxVectorOfDouble::CoCreateBuffer(groupCount);
  uint32_t resultCount = 0;
  Calculate_Buffer(ElementsOf(group), ElementsOf(original), PDataOf(result), CountOf(groupCount),
                   CountOf(original->DimentionGet()), resultCount, FCheckGroupRange);
  // Without the range check, originals that all lie above the last bound produce no result at all
  // and end up here, as a result must have at least one element.
  KYX_ASSERT(resultCount >= 1 && resultCount <= CountOf(groupCount));
  // A completely filled buffer becomes the value as it is. Otherwise the value is a window on its
  // first resultCount elements, since the rest was not written.
  if (resultCount == CountOf(groupCount))
    ValueSet(result);
  else
    ValueSet(TkyxVectorOfDouble::CoCreateWindow(result, 0, static_cast<int32_t>(resultCount)));
}

void TkyxExpression_Group_Pack_VectorOfDouble::Calculate_Buffer(const double* AGroup, const double* AOriginal,
                                                                double* AResult, uint32_t AGroupCount,
                                                                uint32_t ACount, uint32_t& AResultCount,
                                                                bool ACheckGroupRange) {
  // The scan runs to ACount - 1 in the platform's unsigned arithmetic.
  if (ACount == 0) RaiseIntOverflow();
  // i is the current bound, n counts the elements seen for it since it was reached, and k is the
  // number of bounds written. Bounds {1, 2, 3} with originals {0.5, 0.7, 2.5} give {1, 3}: unlike
  // in the index map, an empty group between occupied ones is allowed and simply left out.
  uint32_t i = 0;
  uint32_t n = 0;
  uint32_t k = 0;
  for (uint32_t v = 0; v < ACount; ++v) {
    const double x = AOriginal[v];
    if (i < AGroupCount && AGroup[i] >= x) {
      ++n;
      continue;
    }
    // A bound is written on leaving it and not on each element, so several elements in one group
    // still give a single entry. The write must come before i moves on.
    if (n > 0) {
      AResult[k++] = AGroup[i];
      n = 0;
    }
    while (i < AGroupCount && x > AGroup[i]) ++i;
    // x itself is the first element of the group just found, hence 1 and not 0.
    if (i < AGroupCount) {
      n = 1;
      continue;
    }
    // Here the check concerns values above the last bound alone; a last bound without elements is
    // accepted, which the index map would refuse. Without the check the remaining originals are
    // ignored, and n is already 0, so the step after the loop adds nothing.
    if (ACheckGroupRange) throw EkyxExpression_Group_OutOfRange();
    break;
  }
  // The loop writes a bound when a later element leaves it, which does not happen for the group
  // the originals end in; its bound is added here.
  if (n > 0 && i < AGroupCount) AResult[k++] = AGroup[i];
  AResultCount = k;
}

}  // namespace kyx
