#include "lib/Math/kyxMathTypes.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <limits>

#include "lib/Math/kyxMath_Expressions_Empty.h"
#include "lib/Math/kyxMath_Func.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Below this the difference of two x (or two slopes) is no longer a usable
// divisor.
constexpr double CMinNormal = DBL_MIN;

template <class B, class V>
B* BufferOf(const IRef<V>& AValue) {
  IRef<B> buffer = AValue.template As<B>();
  if (!buffer) throw EIntfCastError("Interface not supported");
  return buffer.get();
}

}  // namespace

// --- Plane geometry -------------------------------------------------------------------

TkyxMath_Point2D TkyxMath_Point2D::Empty() {
  // The processor's default NaN carries the sign bit.
  const double nan = std::copysign(std::numeric_limits<double>::quiet_NaN(), -1.0);
  return TkyxMath_Point2D{nan, nan};
}

bool TkyxMath_Point2D::IsEmpty() const { return std::isnan(X); }

TkyxMath_Line2D TkyxMath_Line2D::Create(double AY0, double AK) { return TkyxMath_Line2D{AY0, AK}; }

TkyxMath_Line2D TkyxMath_Line2D::Create(double AX1, double AY1, double AX2, double AY2) {
  KYX_ASSERT(std::fabs(AX2 - AX1) > CMinNormal);
  const double k = (AY2 - AY1) / (AX2 - AX1);
  return TkyxMath_Line2D{AY1 - k * AX1, k};
}

double TkyxMath_Line2D::Y(double AX) const { return K * AX + Y0; }

TkyxMath_Point2D TkyxMath_Line2D::Intersect(const TkyxMath_Line2D& ALine) const {
  if (!(std::fabs(K - ALine.K) > CMinNormal)) return TkyxMath_Point2D::Empty();
  const double x = (ALine.Y0 - Y0) / (K - ALine.K);
  return TkyxMath_Point2D{x, Y(x)};
}

// --- tCardinal ------------------------------------------------------------------------------

TkyxMath::tCardinal::tVector::operator IRef<IkyxVectorOfCardinal>() const {
  KYX_ASSERT(v);
  return v->ValueGet();
}

TkyxMath::tCardinal::tVector TkyxMath::tCardinal::tVector::Empty() {
  return tVector(TkyxExpression_VectorOfCardinal::Empty());
}

bool TkyxMath::tCardinal::tVector::IsAssigned() const { return v && !v->IsEmptyGet(); }
bool TkyxMath::tCardinal::tVector::IsEmpty() const { return !v || v->IsEmptyGet(); }

IRef<IkyxVectorOfCardinal> TkyxMath::tCardinal::tVector::Value() const {
  return v ? v->ValueGet() : TkyxVectorOfCardinal::Empty();
}

int32_t TkyxMath::tCardinal::tVector::ValueDimention() const {
  KYX_ASSERT(v);
  return v->ValueDimentionGet();
}

std::vector<uint32_t> TkyxMath::tCardinal::tVector::ToArray() const {
  KYX_ASSERT(v);
  return v->ValueGet()->ToArray();
}

TkyxMath::tCardinal::tMap::operator IRef<IkyxMapOfCardinal>() const {
  KYX_ASSERT(m);
  return m->ValueGet();
}

TkyxMath::tCardinal::tMap TkyxMath::tCardinal::tMap::Empty() { return tMap(TkyxExpression_MapOfCardinal::Empty()); }

bool TkyxMath::tCardinal::tMap::IsAssigned() const { return m && !m->IsEmptyGet(); }
bool TkyxMath::tCardinal::tMap::IsEmpty() const { return !m || m->IsEmptyGet(); }

IRef<IkyxMapOfCardinal> TkyxMath::tCardinal::tMap::Value() const {
  return m ? m->ValueGet() : TkyxMapOfCardinal::Empty();
}

uint32_t TkyxMath::tCardinal::tMap::ValueDimention() const {
  KYX_ASSERT(m);
  return CheckedCast<uint32_t>(m->ValueElementCountGet());
}

// --- tDouble ---------------------------------------------------------------------------------

TkyxMath::tDouble::tVector::operator IRef<IkyxVectorOfDouble>() const {
  KYX_ASSERT(v);
  return v->ValueGet();
}

TkyxMath::tDouble::tVector TkyxMath::tDouble::tVector::Empty() {
  return tVector(TkyxExpression_VectorOfDouble::Empty());
}

bool TkyxMath::tDouble::tVector::IsAssigned() const { return v && !v->IsEmptyGet(); }
bool TkyxMath::tDouble::tVector::IsEmpty() const { return !v || v->IsEmptyGet(); }

IRef<IkyxVectorOfDouble> TkyxMath::tDouble::tVector::Value() const {
  return v ? v->ValueGet() : TkyxExpression_VectorOfDouble::Empty()->ValueGet();
}

int32_t TkyxMath::tDouble::tVector::ValueDimention() const {
  KYX_ASSERT(v);
  return v->ValueDimentionGet();
}

int64_t TkyxMath::tDouble::tVector::ValueDimentionI() const { return ValueDimention(); }

std::vector<double> TkyxMath::tDouble::tVector::ToArray() const {
  KYX_ASSERT(v);
  return v->ValueGet()->ToArray();
}

TkyxMath::tDouble::tFunc TkyxMath::tDouble::tFunc::using_(TkyxInterpolationMethod AMethod) const {
  tFunc result = *this;
  result.imDefault = AMethod;
  return result;
}

TkyxMath::tDouble::tSmoothing::tLogarithmic TkyxMath::tDouble::tSmoothing::tLogarithmic::Create(double AStep,
                                                                                             double AReference,
                                                                                             double ABase) {
  KYX_ASSERT(ABase > 0);
  KYX_ASSERT(AReference > 0);
  KYX_ASSERT(AStep > 0);
  return tLogarithmic{ABase, AReference, AStep};
}

double TkyxMath::tDouble::tSmoothing::tLogarithmic::Factor_HalfStep() const { return std::pow(Base, Step / 2); }

double TkyxMath::tDouble::tSmoothing::tLogarithmic::RangeTo(double AValue) const {
  const double k = std::floor((std::log(AValue / Reference) / std::log(Base) + Step / 2) / Step + 1);
  return Reference * std::pow(Base, k * Step - Step / 2);
}

double TkyxMath::tDouble::tSmoothing::tLogarithmic::RangeFrom_Custom(double AValue) const {
  return AValue / Factor_HalfStep();
}

double TkyxMath::tDouble::tSmoothing::tLogarithmic::RefRangeFrom() const { return Reference / Factor_HalfStep(); }

double TkyxMath::tDouble::tSmoothing::tLogarithmic::StepMaxCalculate(double AFrom, double ATo) const {
  KYX_ASSERT(0 < AFrom && AFrom < ATo);
  return std::pow(std::max(Reference / AFrom, ATo / Reference), 1 / Base);
}

TkyxMath::tDouble::tSmoothing::tLogarithmic TkyxMath::tDouble::tSmoothing::ByOctave(double AStep, double AReference) {
  return tLogarithmic::Create(AStep, AReference, 2);
}

// --- tComplex -------------------------------------------------------------------------------

TkyxMath::tComplex::tPhase::operator IRef<IkyxVectorOfDouble>() const {
  KYX_ASSERT(v);
  return v->ValueGet();
}

TkyxMath::tComplex::tPhase TkyxMath::tComplex::tPhase::Empty() {
  return tPhase(TkyxExpression_VectorOfDouble::Empty());
}

std::vector<double> TkyxMath::tComplex::tPhase::ToArray() const {
  KYX_ASSERT(v);
  return v->ValueGet()->ToArray();
}

TkyxMath::tComplex::tVector::operator IRef<IkyxVectorOfComplex>() const { return Value(); }

TkyxMath::tComplex::tVector TkyxMath::tComplex::tVector::Empty() {
  return tVector(TkyxExpression_VectorOfComplex::Empty());
}

bool TkyxMath::tComplex::tVector::IsEmpty() const { return !v || v->IsEmptyGet(); }

IRef<IkyxVectorOfComplex> TkyxMath::tComplex::tVector::Value() const {
  KYX_ASSERT(v);
  return v->ValueGet();
}

int32_t TkyxMath::tComplex::tVector::ValueDimention() const {
  KYX_ASSERT(v);
  return v->ValueDimentionGet();
}

TkyxMath::tDouble::tVector TkyxMath::tComplex::tVector::part(TkyxComplexPart APart) const {
  KYX_ASSERT(v);
  return tDouble::tVector(TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(v, APart));
}

TkyxMath::tComplex::tFunc TkyxMath::tComplex::tFunc::Empty() {
  return tFunc{tDouble::tVector::Empty(), tVector::Empty(), kyximLinear};
}

bool TkyxMath::tComplex::tFunc::IsEmpty() const {
  const bool empty = z.IsEmpty();
  if (empty) {
    KYX_ASSERT(x.IsEmpty());
  }
  return empty;
}

TkyxMath::tComplex::tFunc TkyxMath::tComplex::tFunc::Default(const tFunc& ADefault) const {
  return IsEmpty() ? ADefault : *this;
}

TkyxMath::tComplex::tFunc TkyxMath::tComplex::tFunc::using_(TkyxInterpolationMethod AMethod) const {
  tFunc result = *this;
  result.imDefault = AMethod;
  return result;
}

// --- tZUQ -------------------------------------------------------------------------------------

TkyxMath::tZUQ::tIndices::operator IRef<IkyxVectorOfCardinal>() const { return Value(); }

TkyxMath::tZUQ::tIndices TkyxMath::tZUQ::tIndices::Empty() {
  return tIndices(TkyxExpression_VectorOfCardinal::Empty());
}

bool TkyxMath::tZUQ::tIndices::IsAssigned() const { return v && !v->IsEmptyGet(); }
bool TkyxMath::tZUQ::tIndices::IsEmpty() const { return !v || v->IsEmptyGet(); }

IRef<IkyxVectorOfCardinal> TkyxMath::tZUQ::tIndices::Value() const {
  KYX_ASSERT(v);
  return v->ValueGet();
}

int32_t TkyxMath::tZUQ::tIndices::ValueDimention() const {
  KYX_ASSERT(v);
  return v->ValueDimentionGet();
}

// --- Factory ----------------------------------------------------------------------------------

TkyxMath::tDouble::tVector TkyxMath::v(const std::string& AName, const IRef<IkyxVectorOfDouble>& AVector) {
  KYX_ASSERT(AVector);
  return tDouble::tVector(TkyxExpression_VectorOfDouble::Assign(AName, TkyxVectorOfDouble::CoCreate(AVector->ToArray())));
}

TkyxMath::tDouble::tVector TkyxMath::v(const std::string& AName, std::span<const double> AValues) {
  return tDouble::tVector(TkyxExpression_VectorOfDouble::Assign(
      AName, TkyxVectorOfDouble::CoCreate(std::vector<double>(AValues.begin(), AValues.end()))));
}

TkyxMath::tDouble::tVector TkyxMath::v(const std::string& AName, const tValuesGetFunc& AValuesGetFunc, int32_t ACount) {
  KYX_ASSERT(AValuesGetFunc);
  KYX_ASSERT(ACount >= 0);
  // A vector of no elements has no first element to hand to the callback.
  if (ACount == 0) return v(AName, TkyxVectorOfDouble::Empty());
  IRef<IkyxVectorOfDouble> values = TkyxVectorOfDouble::CoCreateBuffer(ACount);
  AValuesGetFunc(*PData(values), ACount);
  return v(AName, values);
}

TkyxMath::tCardinal::tVector TkyxMath::v(const std::string& AName, std::span<const uint32_t> AValues) {
  return v(AName, TkyxVectorOfCardinal::CoCreate(AValues));
}

TkyxMath::tCardinal::tVector TkyxMath::v(const std::string& AName, const IRef<IkyxVectorOfCardinal>& AVector) {
  return tCardinal::tVector(TkyxExpression_VectorOfCardinal::Assign(AName, AVector));
}

TkyxMath::tComplex::tVector TkyxMath::v(const std::string& AName, std::span<const TkyxComplexRecord> AValues) {
  return v(AName, TkyxVectorOfComplex::CoCreate(AValues));
}

TkyxMath::tComplex::tVector TkyxMath::v(const std::string& AName, const IRef<IkyxVectorOfComplex>& AVector) {
  return tComplex::tVector(TkyxExpression_VectorOfComplex::Assign(AName, AVector));
}

TkyxMath::tDouble::tFunc TkyxMath::f(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                     const IRef<IkyxExpression_VectorOfDouble>& AY) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AY);
  KYX_ASSERT(AX->ValueDimentionGet() == AY->ValueDimentionGet());
  return tDouble::tFunc{tDouble::tVector(AX), tDouble::tVector(AY), kyximLinear};
}

TkyxMath::tComplex::tFunc TkyxMath::f(const IRef<IkyxExpression_VectorOfDouble>& AX,
                                      const IRef<IkyxExpression_VectorOfComplex>& AZ) {
  KYX_ASSERT(AX);
  KYX_ASSERT(AZ);
  KYX_ASSERT(AX->ValueDimentionGet() == AZ->ValueDimentionGet());
  return tComplex::tFunc{tDouble::tVector(AX), tComplex::tVector(AZ), kyximLinear};
}

TkyxMath::tDouble::tVector TkyxMath::rep(const std::string& AName, double AValue, int32_t ACount) {
  return v(Format("%s{%g}", {AName, AValue}), TkyxVectorOfDouble::CoCreateConst(AValue, ACount));
}

TkyxMath::tComplex::tVector TkyxMath::rep(const std::string& AName, const TkyxComplexRecord& AValue, int32_t ACount) {
  return v(Format("%s{%g+i%g}", {AName, AValue.Re, AValue.Im}),
           TkyxVectorOfComplex::CoCreateConst(AValue.Re, AValue.Im, ACount));
}

bool TkyxMath::IsAssigned(const IRef<IkyxMapOfCardinal>& AMap) { return AMap && !AMap->IsEmptyGet(); }
bool TkyxMath::IsAssigned(const IRef<IkyxExpression_VectorOfCardinal>& AVector) {
  return AVector && !AVector->IsEmptyGet();
}
bool TkyxMath::IsAssigned(const tComplex::tVector& AVector) { return !AVector.IsEmpty(); }
bool TkyxMath::IsAssigned(const IRef<IkyxVectorOfDouble>& AVector) { return AVector && !AVector->IsEmptyGet(); }

bool TkyxMath::IsEmpty(const tDouble::tVector& AVector) { return AVector.IsEmpty(); }
bool TkyxMath::IsEmpty(const tComplex::tVector& AVector) { return AVector.IsEmpty(); }
bool TkyxMath::IsEmpty(const tComplex::tPhase& AVector) { return !AVector.v || AVector.v->IsEmptyGet(); }
bool TkyxMath::IsEmpty(const IRef<IkyxExpression_VectorOfDouble>& AVector) { return !AVector || AVector->IsEmptyGet(); }
bool TkyxMath::IsEmpty(const IRef<IkyxVectorOfDouble>& AVector) { return !AVector || AVector->IsEmptyGet(); }

int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfDouble>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfComplex>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfCardinal>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxMapOfCardinal>& AMap) { return AMap ? AMap->MemSizeGet() : 0; }

double TkyxMath::norm(const IRef<IkyxVectorOfDouble>& AVector) {
  if (IsEmpty(AVector)) return 0;
  const int32_t n = AVector->DimentionGet();
  TkyxSum_Compensated sum;
  for (int32_t i = 0; i < n; ++i) {
    const double e = AVector->ElementGet(i);
    sum = sum + e * e;
  }
  return std::sqrt(sum.Value);
}

double TkyxMath::norm(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  if (IsEmpty(AVector)) return 0;
  return norm(AVector->ValueGet());
}

PFixedArrayOfDouble TkyxMath::PData(const IRef<IkyxVectorOfDouble>& AVector) {
  return BufferOf<IkyxVectorOfDouble_Buffer>(AVector)->PDataGet();
}
PFixedArrayOfkyxComplexRecord TkyxMath::PData(const IRef<IkyxVectorOfComplex>& AVector) {
  return BufferOf<IkyxVectorOfComplex_Buffer>(AVector)->PDataGet();
}
PFixedArrayOfCardinal TkyxMath::PData(const IRef<IkyxVectorOfCardinal>& AVector) {
  return BufferOf<IkyxVectorOfCardinal_Buffer>(AVector)->PDataGet();
}
PFixedArrayOfkyxMapOfCardinalRecord TkyxMath::PData(const IRef<IkyxMapOfCardinal>& AMap) {
  return BufferOf<IkyxMapOfCardinal_Buffer>(AMap)->PDataGet();
}
PFixedArrayOfDouble TkyxMath::PData(const tDouble::tVector& AVector) { return PData(AVector.Value()); }
PFixedArrayOfCardinal TkyxMath::PData(const tCardinal::tVector& AVector) { return PData(AVector.Value()); }
PFixedArrayOfkyxMapOfCardinalRecord TkyxMath::PData(const tCardinal::tMap& AMap) { return PData(AMap.Value()); }
PFixedArrayOfkyxComplexRecord TkyxMath::PData(const tComplex::tVector& AVector) {
  KYX_ASSERT(AVector.v);
  return PData(AVector.Value());
}

TkyxVectorOfDoubleElementRecord TkyxMath::VectorElement(std::span<const double> AVector, uint64_t AIndex) {
  KYX_ASSERT(AIndex < AVector.size());
  return TkyxVectorOfDoubleElementRecord::Create(AVector.data(), AIndex);
}

TkyxMath_Line2D TkyxMath::Line(double AX1, double AY1, double AX2, double AY2) {
  return TkyxMath_Line2D::Create(AX1, AY1, AX2, AY2);
}

}  // namespace kyx
