#pragma once
// Grouping of vector elements: operators whose value is an index map (one
// record per group: the index of its first element, Arg, and its element
// count, Value), and operators that reduce a vector to one value per group of
// such a map. Fractional-octave smoothing of a spectrum is the two in a row:
//
//   // third-octave bands around every bin, measured on the bin grid itself
//   auto bands = TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(freqs, 1.0 / 3.0, 2.0);
//   // the mean of the power over each band, through a running sum of it
//   auto smooth = TkyxExpression_Group_DiffAvg_VectorOfDouble::CoCreate(runningSumOfPower, bands);
//
// The static kernels (Calculate_Buffer and friends) are the same computations
// on raw buffers; the graph transforms and the real-time analysis call them
// directly.
//
// Empty groups (Value 0) occur in the maps of the grouping by bounds: group 0
// when the first value lies above the first bound, and the trailing groups
// when the values end early without the range check, whose Arg may be the
// vector's length. Every reduction gives 0 for an empty group and reads
// nothing for it; the extrapolation past the vector's end takes its mean
// from the last group before it that holds elements.
//
// Misuse (missing arguments, maps that the vector does not cover where it
// must) fails an assertion while the expression is created; what only the
// data can show raises when the value is computed.

#include <cstdint>
#include <string>

#include "lib/Math/kyxMath_Expressions.h"

namespace kyx {

// A value that no group of the bounds can take ("Group out of range").
class EkyxExpression_Group_OutOfRange : public EkyxExpression_CalculateException {
public:
  EkyxExpression_Group_OutOfRange() : EkyxExpression_CalculateException("Group out of range") {}
  using EkyxExpression_CalculateException::EkyxExpression_CalculateException;
};

// --- Index maps ----------------------------------------------------------------------------

// "Group{(i0, c)[j]|g[j-1]<x[i0..i0+c]<=g[j]}" (with "; dim[g]=dim[j]" inside
// the braces when the range is checked): sorts the ascending values of
// AOriginal into the intervals of the ascending upper bounds AGroup; group j
// takes the values above bound j-1 and at most bound j. One record per bound.
class TkyxExpression_Group_Indices_MapOfCardinal : public TkyxExpression_Lazy_MapOfCardinal {
public:
  // AGroup and AOriginal given, AGroup not empty (assertions).
  TkyxExpression_Group_Indices_MapOfCardinal(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                             const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                             bool ACheckGroupRange);
  static IRef<IkyxExpression_MapOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                     const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                     bool ACheckGroupRange);

  // One merge pass. An interval left empty between occupied ones fails an
  // assertion. A value above the last bound: with ACheckGroupRange raises
  // EkyxExpression_Group_OutOfRange, without it ends the scan (the rest is
  // ignored). With ACheckGroupRange the values must also reach the last group
  // (else EkyxExpression_Group_OutOfRange); without it the groups after the
  // last one reached are empty and placed just after the values consumed.
  // AGroupCount >= 1 (assertion); AOriginalCount 0 raises EIntOverflow.
  static void Calculate_Buffer(const double* AGroup, const double* AOriginal, TkyxMapOfCardinalRecord* AResult,
                               uint32_t AGroupCount, uint32_t AOriginalCount, bool ACheckGroupRange);

  int32_t ValueElementCountGet() override;

protected:
  void Calculate() override;

private:
  bool FCheckGroupRange;
  IRef<IkyxExpression_VectorOfDouble> FGroup;
  IRef<IkyxExpression_VectorOfDouble> FOriginal;
};

// "Group{(i0, c)[j]|~(I[j]+/-<deviation>), (i0+c-1)<<max>}": for every index
// I of AIndices the window I-AIndexDeviation .. I+AIndexDeviation, cut at 0
// and at AIndexMax (inclusive). Windows may overlap.
class TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal : public TkyxExpression_Lazy_MapOfCardinal {
public:
  // AIndices given and not empty (assertions).
  TkyxExpression_Group_Indices_ByDeviation_MapOfCardinal(const IRef<IkyxExpression_VectorOfCardinal>& AIndices,
                                                         uint32_t AIndexDeviation, uint32_t AIndexMax);
  static IRef<IkyxExpression_MapOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfCardinal>& AIndices,
                                                     uint32_t AIndexDeviation, uint32_t AIndexMax);

  // I + AIndexDeviation beyond 32 bits raises EIntOverflow; AIndexMax below
  // a window's first index minus one raises ERangeError (exactly one below
  // gives an empty window).
  static void Calculate_Buffer(const uint32_t* AIndices, TkyxMapOfCardinalRecord* AResult, int32_t ACount,
                               uint32_t AIndexDeviation, uint32_t AIndexMax);

  int32_t ValueElementCountGet() override;

protected:
  void Calculate() override;

private:
  uint32_t FIndexDeviation;
  uint32_t FIndexMax;
  IRef<IkyxExpression_VectorOfCardinal> FIndices;
};

// Logarithmic bands: for every value v of the ascending positive AVector the
// band v/F .. v*F (both ends inside) with F = ABase^(AStep/2), as the range
// of indices of AVector, or of AReference, whose values lie in it. A
// reference continues the vector's grid (AReference[k] = AVector[k] below the
// vector's length) beyond its last value, so that bands near the top keep
// their full width; indices then refer to the reference.
class TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal : public TkyxExpression_Lazy_MapOfCardinal {
public:
  // AVector given and not empty, AReference (when given) at least as long,
  // AStep > 0, ABase > 1 (assertions). A reference that is AVector itself
  // counts as none.
  TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                            const IRef<IkyxExpression_VectorOfDouble>& AReference,
                                                            double AStep, double ABase);
  static IRef<IkyxExpression_MapOfCardinal> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector, double AStep,
                                                     double ABase);
  static IRef<IkyxExpression_MapOfCardinal> CoCreateRef(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                        const IRef<IkyxExpression_VectorOfDouble>& AReference,
                                                        double AStep, double ABase);

  static void Calculate_Buffer(const double* AVector, TkyxMapOfCardinalRecord* AResult, uint32_t ACount,
                               double AStep, double ABase);
  // ARefCount >= ACount (assertion).
  static void CalculateRef_Buffer(const double* AVector, const double* AReference, TkyxMapOfCardinalRecord* AResult,
                                  uint32_t ACount, uint32_t ARefCount, double AStep, double ABase);

  int32_t ValueElementCountGet() override;

protected:
  void Calculate() override;

private:
  double FBase;
  double FStep;
  IRef<IkyxExpression_VectorOfDouble> FReference;  // unset: the vector's own grid
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// --- Reductions over a map: doubles ----------------------------------------------------------

// The kernel of a reduction: AIndices holds AResultCount records, AVector
// ACount elements, AResult receives AResultCount values.
using TkyxGroupReduction_Buffer = void (*)(const TkyxMapOfCardinalRecord* AIndices, const double* AVector,
                                           double* AResult, uint32_t ACount, uint32_t AResultCount);

class TkyxExpression_Group_Operator_VectorOfDouble;

// What a member class of the double reductions is, as a value: its text, its
// kernel, whether the vector may end before the map's last group, and its
// factory. Each class hands out its own through ClassRef().
struct TkyxExpression_Group_Operator_VectorOfDoubleClassRec {
  std::string (*Operator_)();
  bool (*ExtrapolationAllowed)();
  TkyxGroupReduction_Buffer Calculate_Buffer;
  IRef<IkyxExpression_VectorOfDouble> (*Create)(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                const IRef<IkyxExpression_MapOfCardinal>& AIndices);
};
using TkyxExpression_Group_Operator_VectorOfDoubleClass = const TkyxExpression_Group_Operator_VectorOfDoubleClassRec*;

// "<op>(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)": one value per group of AIndices
// over AVector. The member classes below name the reduction; the base names
// none.
//
// Past the vector's end (a group whose last index lies beyond it) the
// members extrapolate from the group before; a group that starts beyond the
// end has all its elements extrapolated.
class TkyxExpression_Group_Operator_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
  KYX_DECLARE_CLASS(TkyxExpression_Group_Operator_VectorOfDouble, TkyxExpression_Lazy_VectorOfDouble)
public:
  // AClass, AVector and AIndices given, the map not empty; when AClass does
  // not allow extrapolation, the vector covers the map's last record (this
  // evaluates the map). All assertions, checked before the text is asked for.
  TkyxExpression_Group_Operator_VectorOfDouble(TkyxExpression_Group_Operator_VectorOfDoubleClass AClass,
                                               const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                               const IRef<IkyxExpression_MapOfCardinal>& AIndices);

  // The reduction of class AClass (assertion: given).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(TkyxExpression_Group_Operator_VectorOfDoubleClass AClass,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  // The base itself: EkyxExpression_NotImplemented naming Operator_ (after
  // the checks).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  // The reduction of AClass of AAssociated (parallel to AOriginal) over the
  // grouping of AOriginal by the bounds AGroup. AOriginal and AAssociated
  // given and of equal length (assertions).
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(TkyxExpression_Group_Operator_VectorOfDoubleClass AClass,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);

  // Class-level operations of the base: the kernel and the text raise
  // EkyxExpression_NotImplemented; no extrapolation.
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_();
  static bool ExtrapolationAllowed() { return false; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

  TkyxExpression_Group_Operator_VectorOfDoubleClass FClass;
  IRef<IkyxExpression_MapOfCardinal> FIndices;
  IRef<IkyxExpression_VectorOfDouble> FVector;
};

// "Sum": the compensated sum of each group. Missing elements count as the
// mean of the group before; the first group with elements cannot be
// extrapolated (EIntOverflow).
class TkyxExpression_Group_Sum_VectorOfDouble : public TkyxExpression_Group_Operator_VectorOfDouble {
public:
  TkyxExpression_Group_Sum_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                          const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return "Sum"; }
  static bool ExtrapolationAllowed() { return true; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();
};

// "diff": last minus first element of each group (for a running sum, the sum
// of the elements after the first). Past the end the running value goes on
// with the slope of the group before.
class TkyxExpression_Group_Diff_VectorOfDouble : public TkyxExpression_Group_Operator_VectorOfDouble {
public:
  TkyxExpression_Group_Diff_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                           const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return "diff"; }
  static bool ExtrapolationAllowed() { return true; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();
};

// "diffAvg": over a running sum of x, the mean of x over each group (the
// difference across the group divided by its count); two reads per group.
// Elements of x past the end count as the mean of the group before.
class TkyxExpression_Group_DiffAvg_VectorOfDouble : public TkyxExpression_Group_Operator_VectorOfDouble {
public:
  TkyxExpression_Group_DiffAvg_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                              const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return "diffAvg"; }
  static bool ExtrapolationAllowed() { return true; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();
};

// "Norm": the root of the compensated sum of squares of each group; missing
// squares count as the mean square of the group before.
class TkyxExpression_Group_Norm_VectorOfDouble : public TkyxExpression_Group_Operator_VectorOfDouble {
public:
  TkyxExpression_Group_Norm_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                           const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return "Norm"; }
  static bool ExtrapolationAllowed() { return true; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();

protected:
  TkyxExpression_Group_Norm_VectorOfDouble(TkyxExpression_Group_Operator_VectorOfDoubleClass AClass,
                                           const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                           const IRef<IkyxExpression_MapOfCardinal>& AIndices);
};

// "NormAvg": the norm divided by the root of the group's count (the RMS).
class TkyxExpression_Group_NormAvg_VectorOfDouble : public TkyxExpression_Group_Norm_VectorOfDouble {
public:
  TkyxExpression_Group_NormAvg_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                              const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AVector,
                                                      const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AAssociated,
                                                      bool ACheckGroupRange);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const double* AVector, double* AResult,
                               uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return TkyxExpression_Group_Norm_VectorOfDouble::Operator_() + "Avg"; }
  static TkyxExpression_Group_Operator_VectorOfDoubleClass ClassRef();
};

// --- Reductions over a map: complex ----------------------------------------------------------

using TkyxGroupReductionC_Buffer = void (*)(const TkyxMapOfCardinalRecord* AIndices, const TkyxComplexRecord* AVector,
                                            TkyxComplexRecord* AResult, uint32_t ACount, uint32_t AResultCount);

struct TkyxExpression_Group_Operator_VectorOfComplexClassRec {
  std::string (*Operator_)();
  TkyxGroupReductionC_Buffer Calculate_Buffer;
  IRef<IkyxExpression_VectorOfComplex> (*Create)(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                 const IRef<IkyxExpression_MapOfCardinal>& AIndices);
};
using TkyxExpression_Group_Operator_VectorOfComplexClass = const TkyxExpression_Group_Operator_VectorOfComplexClassRec*;

// "<op>_c(g[j]|v[k],k=i0[k]..i0[k]+c[k]-1)": one complex value per group. The
// vector must always cover the map.
class TkyxExpression_Group_Operator_VectorOfComplex : public TkyxExpression_Lazy_VectorOfComplex {
  KYX_DECLARE_CLASS(TkyxExpression_Group_Operator_VectorOfComplex, TkyxExpression_Lazy_VectorOfComplex)
public:
  // AClass, AVector and AIndices given, the map not empty and covered by the
  // vector (evaluates the map); assertions.
  TkyxExpression_Group_Operator_VectorOfComplex(TkyxExpression_Group_Operator_VectorOfComplexClass AClass,
                                                const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(TkyxExpression_Group_Operator_VectorOfComplexClass AClass,
                                                       const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                       const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                       const IRef<IkyxExpression_MapOfCardinal>& AIndices);

  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const TkyxComplexRecord* AVector,
                               TkyxComplexRecord* AResult, uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_();
  static TkyxExpression_Group_Operator_VectorOfComplexClass ClassRef();

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

  TkyxExpression_Group_Operator_VectorOfComplexClass FClass;
  IRef<IkyxExpression_MapOfCardinal> FIndices;
  IRef<IkyxExpression_VectorOfComplex> FVector;
};

// "diffAvg" of complex values: last minus first element of each group, as
// the double "diff" (with its extrapolation when the kernel is called on a
// vector that ends early).
class TkyxExpression_Group_DiffAvg_VectorOfComplex : public TkyxExpression_Group_Operator_VectorOfComplex {
public:
  TkyxExpression_Group_DiffAvg_VectorOfComplex(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                               const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static IRef<IkyxExpression_VectorOfComplex> CoCreate(const IRef<IkyxExpression_VectorOfComplex>& AVector,
                                                       const IRef<IkyxExpression_MapOfCardinal>& AIndices);
  static void Calculate_Buffer(const TkyxMapOfCardinalRecord* AIndices, const TkyxComplexRecord* AVector,
                               TkyxComplexRecord* AResult, uint32_t ACount, uint32_t AResultCount);
  static std::string Operator_() { return "diffAvg"; }
  static TkyxExpression_Group_Operator_VectorOfComplexClass ClassRef();
};

// --- Pack ----------------------------------------------------------------------------------------

// "Group{pack}" ("Group{pack;checkrange}" with the range check): the upper
// bounds of AGroup whose groups hold at least one value of AOriginal, in
// order, so that grouping by the packed bounds leaves no empty group. Its
// length depends on the data: ValueDimentionGet evaluates it.
class TkyxExpression_Group_Pack_VectorOfDouble : public TkyxExpression_Lazy_VectorOfDouble {
public:
  TkyxExpression_Group_Pack_VectorOfDouble(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                           const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                           bool ACheckGroupRange);
  static IRef<IkyxExpression_VectorOfDouble> CoCreate(const IRef<IkyxExpression_VectorOfDouble>& AGroup,
                                                      const IRef<IkyxExpression_VectorOfDouble>& AOriginal,
                                                      bool ACheckGroupRange);

  // AResult receives at most AGroupCount bounds, AResultCount their number.
  // A value above the last bound raises EkyxExpression_Group_OutOfRange with
  // ACheckGroupRange and ends the scan without it. ACount 0 raises
  // EIntOverflow.
  static void Calculate_Buffer(const double* AGroup, const double* AOriginal, double* AResult, uint32_t AGroupCount,
                               uint32_t ACount, uint32_t& AResultCount, bool ACheckGroupRange);

  int32_t ValueDimentionGet() override;

protected:
  void Calculate() override;

private:
  bool FCheckGroupRange;
  IRef<IkyxExpression_VectorOfDouble> FGroup;
  IRef<IkyxExpression_VectorOfDouble> FOriginal;
};

}  // namespace kyx
