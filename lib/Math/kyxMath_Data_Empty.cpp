/*
 * Supplies the behaviour of values that hold no elements: a number, vectors and maps. Asking for a
 * single element, a copy, a load or the data pointer throws through one helper, whatever the
 * arguments. Asking for a whole component, such as the real parts of a vector or the arguments of
 * a map, succeeds with an empty vector, so callers can take a value apart without testing for
 * emptiness first. Comparisons and peak requests on the vector of doubles also answer instead of
 * throwing.
 */
#include "lib/Math/kyxMath_Data_Empty.h"

namespace kyx {

namespace {

// Every refusal of an empty value names the empty class and the operation.
[[noreturn]] void RaiseNotSupported(const TObject* AInstance, std::string_view AOperation) {
  // Control never returns to the caller, which is why the value-returning methods below can end
  // with this call and have no return statement. AOperation is plain text, so renaming a method
  // means changing its string as well.
  throw EkyxExpression_NotSupported(AInstance, AOperation);
}

}  // namespace

double TkyxDouble_Empty::ValueGet() const { RaiseNotSupported(this, "ValueGet"); }

uint32_t TkyxVectorOfCardinal_Empty::ElementGet(int32_t AIndex) const { RaiseNotSupported(this, "ElementGet"); }
// Even a request for 0 elements is refused, and AValues stays untouched.
void TkyxVectorOfCardinal_Empty::ElementsCopy(int32_t AFrom, int32_t ACount, uint32_t* AValues) const {
  RaiseNotSupported(this, "ElementsCopy");
}
PFixedArrayOfCardinal TkyxVectorOfCardinal_Empty::PDataGet() { RaiseNotSupported(this, "PDataGet"); }

double TkyxVectorOfDouble_Empty::ElementGet(int32_t AIndex) const { RaiseNotSupported(this, "ElementGet"); }

void TkyxVectorOfDouble_Empty::PeaksCalculate(TkyxVectorOfDoubleElementRecord& AMin,
                                              TkyxVectorOfDoubleElementRecord& AMax, int32_t AIndexFrom,
                                              int32_t AIndexTo) const {
  // The index range is ignored: 0..5 gets the same answer as the whole vector, where the general
  // scan would fail its range assertions at dimension 0.
  AMin = MinGet();
  AMax = MaxGet();
}

TComparisonResult TkyxVectorOfDouble_Empty::Compare(const IRef<IkyxVectorOfDouble>& AVector,
                                                    double APrecision) const {
  // Nothing given counts as nothing to compare with: the empty instances
  // never fail an assertion.
  if (!AVector || AVector->DimentionGet() <= 0) return crEqual;
  // Here AVector has at least one element, and the empty vector sorts before it whatever its
  // values are; APrecision plays no part.
  return crLessThan;
}

TComparisonResult TkyxVectorOfDouble_Empty::CompareArray(const double* AValues, int32_t ACount,
                                                         double APrecision) const {
  // Only the count decides: 0 or a negative count gives equal, 3 gives less. AValues is never
  // read, so null is accepted.
  return ACount <= 0 ? crEqual : crLessThan;
}

void TkyxVectorOfDouble_Empty::ElementsCopy(int32_t AFrom, int32_t ACount, double* AValues) const {
  RaiseNotSupported(this, "ElementsCopy");
}
// The exception comes before ALoadProc could run, so the callback never sees an empty array.
void TkyxVectorOfDouble_Empty::ElementsLoad(int32_t AFrom, int32_t ACount,
                                            const TkyxVectorOfDouble_LoadProc& ALoadProc) const {
  RaiseNotSupported(this, "ElementsLoad");
}
void TkyxVectorOfDouble_Empty::ElementsLoad2(int32_t AFrom, int32_t ACount,
                                             const TkyxVector_Load2Proc& ALoadProc) const {
  RaiseNotSupported(this, "ElementsLoad2");
}
void TkyxVectorOfDouble_Empty::ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const {
  RaiseNotSupported(this, "ElementsCopy_ToInteger");
}
PFixedArrayOfDouble TkyxVectorOfDouble_Empty::PDataGet() { RaiseNotSupported(this, "PDataGet"); }

TkyxComplexRecord TkyxVectorOfComplex_Empty::ElementGet(int32_t AIndex) const {
  RaiseNotSupported(this, "ElementGet");
}
double TkyxVectorOfComplex_Empty::Element_ImGet(int32_t AIndex) const { RaiseNotSupported(this, "Element_ImGet"); }
double TkyxVectorOfComplex_Empty::Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const {
  RaiseNotSupported(this, "Element_PartGet");
}
double TkyxVectorOfComplex_Empty::Element_ReGet(int32_t AIndex) const { RaiseNotSupported(this, "Element_ReGet"); }
IRef<IkyxVectorOfDouble> TkyxVectorOfComplex_Empty::ImGet() { return TkyxVectorOfDouble::Empty(); }
// APart is not examined, as each part is answered with the empty vector of doubles.
IRef<IkyxVectorOfDouble> TkyxVectorOfComplex_Empty::PartGet(TkyxComplexPart APart) {
  return TkyxVectorOfDouble::Empty();
}
IRef<IkyxVectorOfDouble> TkyxVectorOfComplex_Empty::ReGet() { return TkyxVectorOfDouble::Empty(); }
void TkyxVectorOfComplex_Empty::ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const {
  RaiseNotSupported(this, "ElementsCopy");
}
void TkyxVectorOfComplex_Empty::ElementsLoad(int32_t AFrom, int32_t ACount,
                                             const TArrayOfkyxComplexLoadProcO& ALoadProc) const {
  RaiseNotSupported(this, "ElementsLoad");
}
PFixedArrayOfkyxComplexRecord TkyxVectorOfComplex_Empty::PDataGet() { RaiseNotSupported(this, "PDataGet"); }

uint32_t TkyxMapOfCardinal_Empty::ArgGet(int32_t AIndex) const { RaiseNotSupported(this, "ArgGet"); }
// Arguments and values both come back without elements, so code that walks them side by side finds
// equal lengths.
IRef<IkyxVectorOfCardinal> TkyxMapOfCardinal_Empty::ArgsGet() { return TkyxVectorOfCardinal::Empty(); }
TkyxMapOfCardinalRecord TkyxMapOfCardinal_Empty::ElementGet(int32_t AIndex) const {
  RaiseNotSupported(this, "ElementGet");
}
uint32_t TkyxMapOfCardinal_Empty::ValueGet(int32_t AIndex) const { RaiseNotSupported(this, "ValueGet"); }
IRef<IkyxVectorOfCardinal> TkyxMapOfCardinal_Empty::ValuesGet() { return TkyxVectorOfCardinal::Empty(); }
PFixedArrayOfkyxMapOfCardinalRecord TkyxMapOfCardinal_Empty::PDataGet() { RaiseNotSupported(this, "PDataGet"); }

double TkyxMapOfDouble_Empty::ArgGet(int32_t AIndex) const { RaiseNotSupported(this, "ArgGet"); }
IRef<IkyxVectorOfDouble> TkyxMapOfDouble_Empty::ArgsGet() { return TkyxVectorOfDouble::Empty(); }
TkyxMapOfDoubleRecord TkyxMapOfDouble_Empty::ElementGet(int32_t AIndex) const {
  RaiseNotSupported(this, "ElementGet");
}
double TkyxMapOfDouble_Empty::Element_PartGet(TkyxMapPart APart, int32_t AIndex) const {
  RaiseNotSupported(this, "Element_PartGet");
}
// Unlike Element_PartGet, which throws for any index, this asks for no particular pair and so has
// an answer when there are none.
IRef<IkyxVectorOfDouble> TkyxMapOfDouble_Empty::PartGet(TkyxMapPart APart) { return TkyxVectorOfDouble::Empty(); }
double TkyxMapOfDouble_Empty::ValueGet(int32_t AIndex) const { RaiseNotSupported(this, "ValueGet"); }
IRef<IkyxVectorOfDouble> TkyxMapOfDouble_Empty::ValuesGet() { return TkyxVectorOfDouble::Empty(); }
PFixedArrayOfkyxMapOfDoubleRecord TkyxMapOfDouble_Empty::PDataGet() { RaiseNotSupported(this, "PDataGet"); }

}  // namespace kyx
