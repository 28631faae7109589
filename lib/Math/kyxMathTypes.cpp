/*
 * Implements the wrappers and factory functions through which vectors, index maps, phases and
 * sampled functions are combined as formulas. A wrapper holds a reference to an expression object;
 * the operators and most methods build a further expression over their operands' expressions and
 * return it wrapped, while Value, ToArray, PData and the conversions ask the expression for its
 * numbers. Function records pair arguments with values, and a product or quotient of two reads the
 * right one at the arguments of the left. Plane lines and logarithmic steps are computed directly.
 * Mutable state shared between threads is the locked dictionary of descriptions by whole-hertz
 * rate, which BMH fills and the finaliser empties.
 */
#include "lib/Math/kyxMathTypes.h"
#include "lib/Math/kyxMath_Registration.h"

#include <atomic>
#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <map>
#include <mutex>

#include "lib/Common/kyxUnitEntryUtils.h"
#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_Complex.h"
#include "lib/Math/kyxMathUtils_Phase.h"
#include "lib/Math/kyxMathUtils_Resample.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "lib/Math/kyxWindowFunctions.h"
#include "lib/Math/kyxMath_Expressions_Empty.h"
#include "lib/Math/kyxMath_Func.h"
#include "lib/Math/kyxMath_Group.h"
#include "lib/Math/kyxMath_Interpolation.h"
#include "lib/Math/kyxMath_ZUQ.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/FloatGuard.h"
#include "platform/rtl/Format.h"

namespace kyx {

namespace {

// Below this the difference of two x (or two slopes) is no longer a usable
// divisor.
constexpr double CMathTypesMinNormal = DBL_MIN;

// Gets from a value to the interface that exposes its raw storage, and throws when the object does
// not offer it. The local reference ends on return and the result is a bare pointer, so the
// caller's AValue has to keep the object alive while the pointer is used.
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

// Tests X alone, which is enough for Empty because that sets both coordinates to NaN. A point with
// a finite X and a NaN Y does not count as empty. A comparison with Empty() would not work, since
// NaN is unequal to itself.
bool TkyxMath_Point2D::IsEmpty() const { return std::isnan(X); }

TkyxMath_Line2D TkyxMath_Line2D::Create(double AY0, double AK) { return TkyxMath_Line2D{AY0, AK}; }

// The line through two points, kept as intercept and slope. For (1, 3) and (3, 7) the slope is 4/2
// = 2 and the intercept 3 − 2·1 = 1. Swapping the points changes the sign of both differences and
// so leaves the slope as it is.
TkyxMath_Line2D TkyxMath_Line2D::Create(double AX1, double AY1, double AX2, double AY2) {
  // A vertical line has no slope and cannot be held in this form, so two points with the same x
  // are a precondition failure. A NaN coordinate in x fails here as well, because the comparison
  // is then false.
  KYX_ASSERT(std::fabs(AX2 - AX1) > CMathTypesMinNormal);
  const double k = (AY2 - AY1) / (AX2 - AX1);
  return TkyxMath_Line2D{AY1 - k * AX1, k};
}

double TkyxMath_Line2D::Y(double AX) const { return K * AX + Y0; }

// Solves K·x + Y0 = ALine.K·x + ALine.Y0. For y = 2x + 1 and y = −x + 7 this gives x = (7 − 1)/(2
// + 1) = 2 and y = 5. Callers must test the result with IsEmpty, as not every pair of lines has a
// crossing point.
TkyxMath_Point2D TkyxMath_Line2D::Intersect(const TkyxMath_Line2D& ALine) const {
  // Parallel lines give the empty point, and so do two identical lines, although they share every
  // point. The comparison is written negated so that a NaN slope also ends here instead of
  // reaching the division.
  if (!(std::fabs(K - ALine.K) > CMathTypesMinNormal)) return TkyxMath_Point2D::Empty();
  const double x = (ALine.Y0 - Y0) / (K - ALine.K);
  return TkyxMath_Point2D{x, Y(x)};
}

// --- tCardinal ------------------------------------------------------------------------------

TkyxMath::tCardinal::tVector::operator IRef<IkyxVectorOfCardinal>() const {
  // The conversion requires an assigned expression, whereas Value() below answers an unassigned
  // wrapper with an empty vector. Code that may meet an unassigned wrapper has to call Value() or
  // test IsEmpty first.
  KYX_ASSERT(v);
  return v->ValueGet();
}

TkyxMath::tCardinal::tVector TkyxMath::tCardinal::tVector::Empty() {
  return tVector(TkyxExpression_VectorOfCardinal::Empty());
}

// The exact complement of IsEmpty: a wrapper without an expression and one whose expression is
// empty are treated alike, and both count as not assigned.
bool TkyxMath::tCardinal::tVector::IsAssigned() const { return v && !v->IsEmptyGet(); }
bool TkyxMath::tCardinal::tVector::IsEmpty() const { return !v || v->IsEmptyGet(); }

IRef<IkyxVectorOfCardinal> TkyxMath::tCardinal::tVector::Value() const {
  return v ? v->ValueGet() : TkyxVectorOfCardinal::Empty();
}

// An unassigned wrapper is a failed assertion here and not a length of 0, so a caller that accepts
// one tests IsEmpty first. The same holds for ToArray.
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

// Like the vector's Value, this turns an unassigned wrapper into an empty map, so the result can
// be used without a null test.
IRef<IkyxMapOfCardinal> TkyxMath::tCardinal::tMap::Value() const {
  return m ? m->ValueGet() : TkyxMapOfCardinal::Empty();
}

uint32_t TkyxMath::tCardinal::tMap::ValueDimention() const {
  KYX_ASSERT(m);
  // The element count is converted to the unsigned result type through CheckedCast, so a count
  // that does not fit is not silently wrapped.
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

// An unassigned wrapper yields the value of the empty expression. The complex vector's Value
// differs: it asserts that an expression is there.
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

// Works on a copy, so the function it is called on keeps its own method. The copy refers to the
// same x and y expressions; only the method that a later Interpolate hands on is different.
TkyxMath::tDouble::tFunc TkyxMath::tDouble::tFunc::using_(TkyxInterpolationMethod AMethod) const {
  tFunc result = *this;
  result.imDefault = AMethod;
  return result;
}

// The arguments come as step, reference, base, while the record is filled in the order base,
// reference, step. All three are doubles, so a mix-up would compile without complaint.
TkyxMath::tDouble::tSmoothing::tLogarithmic TkyxMath::tDouble::tSmoothing::tLogarithmic::Create(double AStep,
                                                                                             double AReference,
                                                                                             double ABase) {
  KYX_ASSERT(ABase > 0);
  KYX_ASSERT(AReference > 0);
  KYX_ASSERT(AStep > 0);
  return tLogarithmic{ABase, AReference, AStep};
}

// Half a step expressed as a ratio: with Base 2 and Step 1 it is 2^0.5 ≈ 1.414. Dividing a centre
// by it gives the lower edge of the band around that centre, multiplying gives the upper edge.
double TkyxMath::tDouble::tSmoothing::tLogarithmic::Factor_HalfStep() const { return std::pow(Base, Step / 2); }

// Returns the upper edge of the band that contains AValue, where band centres lie at
// Reference·Base^(n·Step) and edges half a step away. AValue must be positive for the logarithm.
double TkyxMath::tDouble::tSmoothing::tLogarithmic::RangeTo(double AValue) const {
  // The logarithm measures the distance from Reference in powers of Base; half a step is added so
  // that bands are split at their edges and not at their centres, and the 1 moves on to the next
  // edge. With Base 2, Step 1, Reference 1000 and AValue 1500: log2(1.5) ≈ 0.585, plus 0.5 and 1
  // gives 2.085, so k = 2.
  const double k = std::floor((std::log(AValue / Reference) / std::log(Base) + Step / 2) / Step + 1);
  // Goes back from the band number to a value half a step below centre k. For k = 2 in the example
  // above this is 1000·2^1.5 ≈ 2828, the top of the band centred on 2000. AValue = 1000 gives k =
  // 1 and 1000·2^0.5 ≈ 1414.
  return Reference * std::pow(Base, k * Step - Step / 2);
}

// The lower edge of a band centred on AValue itself. Unlike RangeTo, it does not look for the band
// of the regular grid that AValue falls into; for AValue equal to Reference it agrees with
// RefRangeFrom.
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

// Goes through Value(), so converting an unassigned wrapper fails the assertion there.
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

// Builds a real vector expression over this complex one, choosing the component by APart. Nothing
// is extracted here; the new expression is given the complex expression as its source.
TkyxMath::tDouble::tVector TkyxMath::tComplex::tVector::part(TkyxComplexPart APart) const {
  KYX_ASSERT(v);
  return tDouble::tVector(TkyxExpression_ComplexPart_VectorOfDouble::CoCreate(v, APart));
}

TkyxMath::tComplex::tFunc TkyxMath::tComplex::tFunc::Empty() {
  return tFunc{tDouble::tVector::Empty(), tVector::Empty(), kyximLinear};
}

// The values z decide whether the function is empty. Empty values next to arguments that are not
// empty would be a half-built function, and the assertion stops on that combination.
bool TkyxMath::tComplex::tFunc::IsEmpty() const {
  const bool empty = z.IsEmpty();
  if (empty) {
    KYX_ASSERT(x.IsEmpty());
  }
  return empty;
}

// Substitutes ADefault for an empty function. The assertion in IsEmpty applies here too, so a
// function with arguments but no values fails instead of being replaced.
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

// The grouping of these indices depends on the sample rate, the FFT size and the smoothing step,
// so a map made for one set of them must not be reused for another. The indices themselves are
// handed on as an expression.
TkyxMath::tCardinal::tMap TkyxMath::tZUQ::tIndices::map(uint32_t ASampleRate__Hz, uint32_t AFFTSize,
                                                       double ASmoothingStep__oct) const {
  return tCardinal::tMap(TkyxExpression_ZUQ_Smoothing_Group_Indices_MapOfCardinal::CoCreate(
      v, ASampleRate__Hz, AFFTSize, ASmoothingStep__oct));
}

namespace {

// The descriptions made so far, by whole-hertz rate. Descriptions are asked
// for from the analysis, generator and engine threads, so the dictionary is
// locked, and a rate's description is made under the lock: one rate never has
// two descriptions.
struct TZUQDescriptions {
  std::mutex Lock;
  // The key is the rate after rounding to whole hertz, so rates that round to the same number
  // share one description. The dictionary holds one reference to each.
  std::map<uint32_t, IRef<TkyxMath::tZUQ::iBMH>> Items;
};

// Declared ahead because ZUQDescriptions registers it as an exit handler, while its definition
// follows later.
void ZUQDescriptionsFinalize();

// Set once the dictionary exists: finalising a module that was never used
// makes nothing.
std::atomic<TZUQDescriptions*> GZUQDescriptions{nullptr};

// Creates the dictionary on first use. The initialiser of a function-local static runs once even
// when several threads arrive together, so there is one dictionary and one registration of the
// exit handler.
TZUQDescriptions& ZUQDescriptions() {
  static TZUQDescriptions* const descriptions = [] {
    // The expression module must outlive the release of the descriptions at
    // process end: make it first, so its exit handler runs after ours.
    TkyxExpression_OperatorImpl::OperatorIdCountGet();
    // The dictionary object is never deleted; finalising only empties it. Its lock therefore stays
    // usable for a call that comes after the finaliser has run, and such a call simply starts
    // filling the map again.
    auto* d = new TZUQDescriptions();
    std::atexit(ZUQDescriptionsFinalize);
    // Publishes the finished object. The release store pairs with the acquire load in
    // ZUQDescriptionsFinalize, so a thread that sees the pointer also sees the constructed lock
    // and map.
    GZUQDescriptions.store(d, std::memory_order_release);
    return d;
  }();
  return *descriptions;
}

// Drops the dictionary's references; a description that someone still holds
// lives on with that holder.
void ZUQDescriptionsFinalize() {
  // Reads the atomic pointer instead of calling ZUQDescriptions(), which would create the
  // dictionary just to empty it. A null pointer means that no description was ever asked for.
  TZUQDescriptions* d = GZUQDescriptions.load(std::memory_order_acquire);
  if (d == nullptr) return;
  // Declared outside the locked block on purpose of order: the swap happens under the lock, and
  // the references are dropped when the function ends, after the lock is released. A description's
  // destructor thus never runs while the mutex is held. A second call swaps out an empty map and
  // does no harm.
  std::map<uint32_t, IRef<TkyxMath::tZUQ::iBMH>> items;
  {
    std::lock_guard<std::mutex> lock(d->Lock);
    items.swap(d->Items);
  }
}

}  // namespace

// After a reset the next BMH call for a rate makes a new description. Someone still holding the
// earlier one then has a different object for the same rate, so identity of descriptions holds
// only between resets.
void kyxMathTypes_ZUQDescriptionsReset() { ZUQDescriptionsFinalize(); }

void kyxMathTypes_UnitRegister() {
  TkyxUnitController* units = TkyxUnitController::Instance();
  // The test makes repeated registration harmless. The registered finaliser is the one that also
  // runs at process exit; whichever comes second finds the map already emptied.
  if (!units->IsUnitRegistered("kyxMathTypes"))
    units->UnitRegister("kyxMathTypes", nullptr, &ZUQDescriptionsFinalize, 2, false);
}

// Returns the shared description of a sample rate, making it on the first request. The rate is
// rounded to whole hertz first, so 44100.2 and 44100 lead to the same object. A rate outside the
// unsigned 32-bit range raises a range error before the dictionary is touched.
IRef<TkyxMath::tZUQ::iBMH> TkyxMath::tZUQ::BMH(double ASampleRate) {
  // Far outside (or not a number) is outside the range too, not an invalid
  // operation of the rounding.
  if (!(ASampleRate >= -1.0 && ASampleRate <= 4294967296.0)) RaiseRangeError();
  const int64_t rounded = Round(ASampleRate);
  // The test before the rounding is deliberately wider than the key's range and lets the end
  // values −1 and 4294967296 through; this one turns them away. A value such as −0.25 passes both
  // and becomes key 0.
  if (rounded < 0 || rounded > int64_t(UINT32_MAX)) RaiseRangeError();
  const uint32_t key = uint32_t(rounded);
  TZUQDescriptions& d = ZUQDescriptions();
  // Held from the lookup to the insertion. If it were released in between, two threads could both
  // miss the same key and return different descriptions for one rate.
  std::lock_guard<std::mutex> lock(d.Lock);
  auto it = d.Items.find(key);
  if (it != d.Items.end()) return it->second;
  // Construction only sizes the description; what takes long is made later,
  // on first use, outside this lock.
  IRef<iBMH> description = TkyxZUQ_BMH::CoCreate(key);
  d.Items.emplace(key, description);
  return description;
}

// Picks a sample rate for a list of frequencies and returns its description. The candidates are
// 44100 and 48000 Hz times whole powers of two, negative powers included; the one chosen is the
// smaller of the two that reach twice the last frequency.
IRef<TkyxMath::tZUQ::iBMH> TkyxMath::tZUQ::BMHByFrequencies(const IRef<IkyxVectorOfDouble>& AFrequencies) {
  KYX_ASSERT(AFrequencies && !AFrequencies->IsEmptyGet() && AFrequencies->DimentionGet() > 0);
  // The last element is taken as the highest frequency, so the list has to be in ascending order.
  // The assertion above guarantees that there is a last element.
  const double nyquist = PData(AFrequencies)[AFrequencies->DimentionGet() - 1];
  // The powers of two below are taken of its logarithm.
  KYX_ASSERT(std::isfinite(nyquist) && nyquist > 0.0);
  // a and b say how many doublings lead from each base rate to twice the highest frequency, and
  // rounding up gives the first rate that is high enough. For 24000 Hz: a = log2(48000/44100) ≈
  // 0.122 rounds up to 1, b = 0 stays 0. The distances are 0.878 and 0, so the result is 48000 Hz
  // and not 88200 Hz.
  const double a = std::log2(2.0 * nyquist / 44100.0);
  const double b = std::log2(2.0 * nyquist / 48000.0);
  const double ca = std::ceil(a);
  const double cb = std::ceil(b);
  // The powers of two are exact in single precision.
  if (cb - b > ca - a) return BMH(44100.0 * std::ldexp(1.0f, static_cast<int>(ca)));
  // Taken when the 48000 family overshoots no more than the other, equal distances included. For
  // 22050 Hz the first branch applies instead: a = 0 has distance 0, b ≈ −0.122 has distance
  // 0.122, and the rate is 44100 Hz.
  return BMH(48000.0 * std::ldexp(1.0f, static_cast<int>(cb)));
}

TkyxMath::tComplex::tVector TkyxMath::tZUQ::_FFT(const tDouble::tVector& ASignal, const tCardinal::tVector& AIndices,
                                                 uint32_t APeriodLength) {
  return tComplex::tVector(TkyxExpression_ZUQ_FFT_VectorOfComplex::CoCreate(ASignal.v, AIndices.v, APeriodLength));
}

// --- Factory ----------------------------------------------------------------------------------

TkyxMath::tDouble::tVector TkyxMath::v(const std::string& AName, const IRef<IkyxVectorOfDouble>& AVector) {
  KYX_ASSERT(AVector);
  // The values are taken out with ToArray and put into a new vector, so the named expression does
  // not refer to AVector itself. The cardinal and complex overloads pass the vector they were
  // given straight on.
  return tDouble::tVector(TkyxExpression_VectorOfDouble::Assign(AName, TkyxVectorOfDouble::CoCreate(AVector->ToArray())));
}

TkyxMath::tDouble::tVector TkyxMath::v(const std::string& AName, std::span<const double> AValues) {
  return tDouble::tVector(TkyxExpression_VectorOfDouble::Assign(
      AName, TkyxVectorOfDouble::CoCreate(std::vector<double>(AValues.begin(), AValues.end()))));
}

// The callback is run once, here and not on later evaluation. It receives the first element of a
// buffer of ACount values and the count, and it has to fill them all. For a count of 0 it is not
// called.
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

// Pairs arguments with values by position, so both vectors must have the same length; the check
// asks each expression for its length at once. A new function starts with linear interpolation,
// and using_ selects another method.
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

// The value becomes part of the expression's name: rep("a", 0.5, 8) is named a{0.5}. Constants of
// different value made under one AName can so be told apart; the count does not appear in the
// name.
TkyxMath::tDouble::tVector TkyxMath::rep(const std::string& AName, double AValue, int32_t ACount) {
  return v(Format("%s{%g}", {AName, AValue}), TkyxVectorOfDouble::CoCreateConst(AValue, ACount));
}

TkyxMath::tComplex::tVector TkyxMath::rep(const std::string& AName, const TkyxComplexRecord& AValue, int32_t ACount) {
  // The plus sign belongs to the pattern, so a negative imaginary part keeps its own sign behind
  // the i: 2 − 1i under the name a becomes a{2+i-1}.
  return v(Format("%s{%g+i%g}", {AName, AValue.Re, AValue.Im}),
           TkyxVectorOfComplex::CoCreateConst(AValue.Re, AValue.Im, ACount));
}

// These overloads treat a null reference and an empty object alike, so callers need no null test
// of their own. The IsEmpty overloads below follow the same rule with the opposite answer.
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

// A null reference counts as 0 bytes, which lets callers add up optional members without testing
// each one.
int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfDouble>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfComplex>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxVectorOfCardinal>& AVector) { return AVector ? AVector->MemSizeGet() : 0; }
int64_t TkyxMath::MemSizeOf(const IRef<IkyxMapOfCardinal>& AMap) { return AMap ? AMap->MemSizeGet() : 0; }

// The Euclidean norm: the values 3 and 4 give sqrt(9 + 16) = 5, and a null or empty vector gives
// 0. Elements are read through ElementGet and not PData, so a vector that offers no buffer
// interface works too.
double TkyxMath::norm(const IRef<IkyxVectorOfDouble>& AVector) {
  if (IsEmpty(AVector)) return 0;
  const int32_t n = AVector->DimentionGet();
  // Squares are added with a compensated sum, which carries the rounding error of each addition
  // along. In a long vector, small squares would otherwise be lost against a large running total.
  TkyxSum_Compensated sum;
  for (int32_t i = 0; i < n; ++i) {
    const double e = AVector->ElementGet(i);
    sum = sum + e * e;
  }
  return std::sqrt(sum.Value);
}

double TkyxMath::norm(const IRef<IkyxExpression_VectorOfDouble>& AVector) {
  if (IsEmpty(AVector)) return 0;
  // Asks the expression for its value once and works on that, so the elements are not requested
  // through the expression one at a time.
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
// The wrapper overloads go through Value(), so their answer to an unassigned wrapper follows the
// type: real, cardinal and map wrappers use the empty value, the complex one fails its assertion.
PFixedArrayOfDouble TkyxMath::PData(const tDouble::tVector& AVector) { return PData(AVector.Value()); }
PFixedArrayOfCardinal TkyxMath::PData(const tCardinal::tVector& AVector) { return PData(AVector.Value()); }
PFixedArrayOfkyxMapOfCardinalRecord TkyxMath::PData(const tCardinal::tMap& AMap) { return PData(AMap.Value()); }
PFixedArrayOfkyxComplexRecord TkyxMath::PData(const tComplex::tVector& AVector) {
  KYX_ASSERT(AVector.v);
  return PData(AVector.Value());
}

TkyxVectorOfDoubleElementRecord TkyxMath::VectorElement(std::span<const double> AVector, uint64_t AIndex) {
  // The index must be below the size, so an empty span has no valid index at all.
  KYX_ASSERT(AIndex < AVector.size());
  return TkyxVectorOfDoubleElementRecord::Create(AVector.data(), AIndex);
}

TkyxMath_Line2D TkyxMath::Line(double AX1, double AY1, double AX2, double AY2) {
  return TkyxMath_Line2D::Create(AX1, AY1, AX2, AY2);
}

// --- Complex records: arithmetic and spectra ---------------------------------------------

namespace {

using tComplexVector = TkyxMath::tComplex::tVector;

// Lets the tail selections fail on an assertion when the wrapper is unassigned, before its
// expression is asked for a length.
IRef<IkyxExpression_VectorOfComplex> ComplexOf(const tComplexVector& A) {
  KYX_ASSERT(A.v);
  return A.v;
}

}  // namespace

// As with the operators that follow, no element is computed here: the result is a new expression
// over the operands' expressions, and the returned reference converts to a wrapper.
tComplexVector operator+(const tComplexVector& A, const tComplexVector& B) {
  return TkyxExpression_Add_VectorOfComplex::CoCreate({A.v, B.v});
}

tComplexVector operator-(const tComplexVector& A, const tComplexVector& B) {
  return TkyxExpression_Subtract_VectorOfComplex::CoCreate(A.v, B.v);
}

tComplexVector operator*(const tComplexVector& A, const tComplexVector& B) {
  return TkyxExpression_Multiply_VectorOfComplex::CoCreate({A.v, B.v});
}

// The real factor is the expression's first argument although it stands on the right of the
// operator.
tComplexVector operator*(const tComplexVector& A, const TkyxMath::tDouble::tVector& R) {
  return TkyxExpression_MultiplyByReal_VectorOfComplex::CoCreate(R.v, A.v);
}

tComplexVector operator*(const tComplexVector& A, double s) {
  return TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(s, A.v);
}

tComplexVector operator*(double s, const tComplexVector& A) {
  return TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(s, A.v);
}

// Division by a number is multiplication by its reciprocal: A / 4.0 scales by 0.25. When the
// reciprocal is not exact, as for 3, the last digits can differ from dividing each element.
tComplexVector operator/(const tComplexVector& A, double s) {
  return TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(1.0 / s, A.v);
}

// The divisor is made a double first, so A / 4 scales by 0.25 and no integer division takes place.
tComplexVector operator/(const tComplexVector& A, int32_t s) {
  return TkyxExpression_MultiplyByScalar_VectorOfComplex::CoCreate(1.0 / double(s), A.v);
}

// Division is element by element, so both vectors must be assigned and of equal length. This is
// checked here, when the formula is written, and not only when it is evaluated.
tComplexVector operator/(const tComplexVector& A, const tComplexVector& B) {
  KYX_ASSERT(A.v);
  KYX_ASSERT(B.v);
  KYX_ASSERT(A.ValueDimention() == B.ValueDimention());
  return TkyxExpression_Divide_VectorOfComplex::CoCreate(A.v, B.v);
}

// The numerator is one constant for all elements, so there is no second length to compare. The
// quotients of function records below use this form for reciprocals.
tComplexVector operator/(const TkyxComplexRecord& c, const tComplexVector& B) {
  return TkyxExpression_Divide_VectorOfComplex::CoCreate(c, B.v);
}

tComplexVector operator&(const tComplexVector& A, const TkyxMath::tCardinal::tVector& I) { return A.Select(I); }

TkyxMath::tComplex::tPhase tComplexVector::arg() const {
  return TkyxMath::tComplex::tPhase(TkyxExpression_ComplexArg_VectorOfDouble::CoCreate(v));
}

TkyxMath::tDouble::tVector tComplexVector::magnitude() const {
  return TkyxMath::tDouble::tVector(TkyxExpression_ComplexMagnitude_VectorOfDouble::CoCreate(v));
}

tComplexVector tComplexVector::PAdd(uint32_t AMinDimention, const TkyxComplexRecord& ADefault, bool AReversed) const {
  return TkyxExpression_PAdd_VectorOfComplex::CoCreate(v, AMinDimention, ADefault, AReversed);
}

tComplexVector tComplexVector::Select(const TkyxMath::tCardinal::tVector& AIndices) const {
  return TkyxExpression_Window_VectorOfComplex::CoCreate(v, AIndices.v);
}

tComplexVector tComplexVector::Select(uint32_t AFrom, uint32_t ACount, uint32_t AStep) const {
  return TkyxExpression_Window_VectorOfComplex::CoCreate(v, AFrom, ACount, AStep);
}

// Both ends are included, hence the added 1: SelectR(3, 7) selects 5 elements, 3 to 7. The
// arithmetic is unsigned, and the checked forms keep an ATo below AFrom from wrapping into a huge
// count.
tComplexVector tComplexVector::SelectR(uint32_t AFrom, uint32_t ATo) const {
  return Select(AFrom, CheckedAdd(CheckedSub(ATo, AFrom), 1u), 1);
}

// Counts from the end: with 10 elements and ACount 3 the selection starts at 7. The length is read
// now, when the selection is written. An ACount above the length is caught by the checked
// subtraction.
tComplexVector tComplexVector::SelectTailC(uint32_t ACount, uint32_t AStep) const {
  const uint32_t n = CheckedCast<uint32_t>(ComplexOf(*this)->ValueDimentionGet());
  return Select(CheckedSub(n, ACount), ACount, AStep);
}

// Selects from AFrom to the end: with 10 elements and AFrom 4 the count is 6. AFrom equal to the
// length asks for 0 elements, and a larger one fails the checked subtraction.
tComplexVector tComplexVector::SelectTailF(uint32_t AFrom, uint32_t AStep) const {
  const uint32_t n = CheckedCast<uint32_t>(ComplexOf(*this)->ValueDimentionGet());
  return Select(AFrom, CheckedSub(n, AFrom), AStep);
}

tComplexVector tComplexVector::SymmetricConjugate(uint32_t AResultDimention) const {
  return TkyxExpression_SymmetricConjugate_VectorOfComplex::CoCreate(v, AResultDimention);
}

tComplexVector tComplexVector::FFT() const { return TkyxExpression_FFTC_VectorOfComplex::CoCreate(v); }

tComplexVector tComplexVector::hilbertFFT() const { return TkyxExpression_HilbertFFT_VectorOfComplex::CoCreate(v); }

TkyxMath::tDouble::tVector tComplexVector::iFFT(int32_t AShift, int32_t AResultDimention) const {
  return TkyxMath::tDouble::tVector(TkyxExpression_iFFT_VectorOfDouble::CoCreate(v, AShift, AResultDimention));
}

tComplexVector tComplexVector::iFFTC(int32_t AShift) const {
  return TkyxExpression_iFFT_VectorOfComplex::CoCreate(v, AShift);
}

tComplexVector tComplexVector::integrate() const { return TkyxExpression_Integrate_VectorOfComplex::CoCreate(v); }

TkyxMath::tDouble::tVector TkyxMath::tDouble::tVector::center(double AThresholdValue) const {
  return tVector(TkyxExpression_THD_VectorOfDouble::RemoveDC(v, AThresholdValue));
}

tComplexVector TkyxMath::tComplex::FromPolar(const tDouble::tVector& AMagnitude, const tDouble::tVector& APhase) {
  return TkyxExpression_PolarToRectangual_VectorOfComplex::CoCreate(AMagnitude.v, APhase.v);
}

tComplexVector TkyxMath::FFT(const IRef<IkyxExpression_VectorOfDouble>& ASignal) {
  return TkyxExpression_FFT_VectorOfComplex::CoCreateExt(ASignal);
}

TkyxMath::tDouble::tVector TkyxMath::iFFT(const IRef<IkyxExpression_VectorOfComplex>& ASpectrum) {
  return tDouble::tVector(TkyxExpression_iFFT_VectorOfDouble::CoCreate(ASpectrum, 0, 0));
}

// The frequencies of the FFT bins as an arithmetic sequence that starts at 0 and rises by df.
TkyxMath::tDouble::tVector TkyxMath::FFTFrequencies(double ASampleRate__Hz, uint32_t AFFTSize) {
  const int32_t size = CheckedCast<int32_t>(AFFTSize);
  const double df = FFTSizeNormalize(size, ASampleRate__Hz);
  // An even size gives the bins from 0 to half the sample rate: 1024 gives 513. An odd size has no
  // bin at exactly half the rate, and here the count is the full size: 5 gives 5.
  const int32_t count = size % 2 == 0 ? size / 2 + 1 : size;
  return tDouble::tVector(
      TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(TkyxWindowFunctionGenerator::Arithmetic(count, 0.0, df)));
}

TkyxMath::tComplex::tVector TkyxMath::sum(std::span<const IRef<IkyxExpression_VectorOfComplex>> AVectors) {
  return TkyxExpression_Add_VectorOfComplex::CoCreate(AVectors);
}

// --- Real records: arithmetic and reshaping ------------------------------------------------

namespace {

using tDoubleVector = TkyxMath::tDouble::tVector;
using tCardinalVector = TkyxMath::tCardinal::tVector;
using tPhaseVector = TkyxMath::tComplex::tPhase;

}  // namespace

TkyxMath::tDouble::tVector::tVector(const IRef<IkyxWindowFunctionGenerator>& AGenerator)
    : v(TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(AGenerator)) {}

tDoubleVector operator+(const tDoubleVector& A, const tDoubleVector& B) {
  return TkyxExpression_Add_VectorOfDouble::CoCreate({A.v, B.v});
}

tDoubleVector operator+(const tDoubleVector& A, double s) {
  return TkyxExpression_AddScalar_VectorOfDouble::CoCreate(s, A.v);
}

tDoubleVector operator-(const tDoubleVector& A, double s) {
  return TkyxExpression_AddScalar_VectorOfDouble::CoCreate(-s, A.v);
}

// Subtraction is the addition of the negated number. The negation is checked because the smallest
// 32-bit integer, −2147483648, has no positive counterpart in that type.
tDoubleVector operator-(const tDoubleVector& A, int32_t s) {
  return TkyxExpression_AddScalar_VectorOfDouble::CoCreate(CheckedNeg(s), A.v);
}

tDoubleVector operator*(const tDoubleVector& A, const tDoubleVector& B) {
  return TkyxExpression_Multiply_VectorOfDouble::CoCreate({A.v, B.v});
}

tDoubleVector operator*(const tDoubleVector& A, double s) {
  return TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(s, A.v);
}

tDoubleVector operator*(double s, const tDoubleVector& A) {
  return TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(s, A.v);
}

tDoubleVector operator*(const tDoubleVector& A, const IRef<IkyxScaleFunc>& f) { return A.Scale(f); }

tDoubleVector operator/(const tDoubleVector& A, const tDoubleVector& B) {
  return TkyxExpression_Divide_VectorOfDouble::CoCreate(A.v, B.v);
}

tDoubleVector operator/(const tDoubleVector& A, double s) {
  // The reciprocal is taken now, inside FloatChecked, so a divisor such as 0 is met when the
  // formula is written and not when its elements are computed.
  return TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(FloatChecked([s] { return 1.0 / s; }), A.v);
}

tDoubleVector operator&(const tDoubleVector& A, const tCardinalVector& I) { return A.Select(I); }

tDoubleVector tDoubleVector::join(const tVector& B) const {
  return TkyxExpression_Join_VectorOfDouble::CoCreate(v, B.v);
}

tDoubleVector tDoubleVector::PAdd(uint32_t AMinDimention, double ADefault, bool AReversed) const {
  // The real padding expression takes a position where the complex one takes a flag: AReversed is
  // passed as position 0, otherwise −1. PAdd_inner feeds the same parameter, so those two values
  // given there mean the same as this method.
  return TkyxExpression_PAdd_VectorOfDouble::CoCreate(v, AMinDimention, ADefault, AReversed ? 0 : -1);
}

tDoubleVector tDoubleVector::PAdd_inner(uint32_t AMinDimention, int32_t APosition, double ADefault) const {
  return TkyxExpression_PAdd_VectorOfDouble::CoCreate(v, AMinDimention, ADefault, APosition);
}

tDoubleVector tDoubleVector::PAdd_periodic(uint32_t AMinDimention, uint32_t APeriod) const {
  return TkyxExpression_PAdd_periodic_VectorOfDouble::CoCreate(v, AMinDimention, APeriod);
}

tCardinalVector tDoubleVector::peaks(uint32_t AMinNeihborCount, double AMinValue) const {
  return TkyxExpression_FindPeaks_VectorOfCardinal::CoCreate(v, AMinNeihborCount, AMinValue);
}

tCardinalVector tDoubleVector::find(double AReference, TkyxCompareOperation AOperation, uint32_t AMaxLength,
                                    bool AReverse) const {
  return TkyxExpression_Find_VectorOfCardinal::CoCreate(v, AReference, AOperation, AMaxLength, AReverse);
}

tDoubleVector tDoubleVector::reverse() const { return TkyxExpression_Reverse_VectorOfDouble::CoCreate(v); }

tDoubleVector tDoubleVector::Scale(const IRef<IkyxScaleFunc>& AFunc) const {
  return TkyxExpression_Scale_VectorOfDouble::CoCreate(v, AFunc);
}

tDoubleVector tDoubleVector::Select(const tCardinalVector& AIndices) const {
  return TkyxExpression_Window_VectorOfDouble::CoCreate(v, AIndices.v);
}

tDoubleVector tDoubleVector::Select(uint32_t AFrom, uint32_t ACount, uint32_t AStep) const {
  return TkyxExpression_Window_VectorOfDouble::CoCreate(v, AFrom, ACount, AStep);
}

// Both ends are included, as in the complex version: SelectR(0, 0) is one element.
tDoubleVector tDoubleVector::SelectR(uint32_t AFrom, uint32_t ATo) const {
  return Select(AFrom, CheckedAdd(CheckedSub(ATo, AFrom), 1u), 1);
}

tDoubleVector tDoubleVector::SelectTailC(uint32_t ACount, uint32_t AStep) const {
  // ValueDimention asserts that the wrapper is assigned, so no separate check is needed here or in
  // SelectTailF.
  const uint32_t n = CheckedCast<uint32_t>(ValueDimention());
  return Select(CheckedSub(n, ACount), ACount, AStep);
}

tDoubleVector tDoubleVector::SelectTailF(uint32_t AFrom, uint32_t AStep) const {
  const uint32_t n = CheckedCast<uint32_t>(ValueDimention());
  return Select(AFrom, CheckedSub(n, AFrom), AStep);
}

tDoubleVector tDoubleVector::__EDC(bool ANormalize) const {
  return TkyxExpression_EDC_VectorOfDouble::CoCreate(v, ANormalize);
}

tDoubleVector tDoubleVector::CircularShift(int32_t AOffset) const {
  return TkyxExpression_CircularShift_VectorOfDouble::CoCreate(v, AOffset);
}

tDoubleVector tDoubleVector::integrate() const { return TkyxExpression_Integrate_VectorOfDouble::CoCreate(v); }

// Arguments and values are first joined into one map, because a derivative needs both. The result
// keeps the same x, and f asserts that there are as many derivatives as arguments. It also starts
// with linear interpolation, whatever method this function had set.
TkyxMath::tDouble::tFunc TkyxMath::tDouble::tFunc::derive_centered() const {
  return TkyxMath::f(x.v, TkyxExpression_DeriveCentred_VectorOfDouble::CoCreate(
                              TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(x.v, y.v)));
}

TkyxMath::tDouble::tFunc TkyxMath::tDouble::tFunc::derive_symmetric() const {
  return TkyxMath::f(x.v, TkyxExpression_DeriveSymmetric_VectorOfDouble::CoCreate(
                              TkyxExpression_ArgValueVectors_To_MapOfDouble::CoCreate(x.v, y.v)));
}

tPhaseVector operator*(double s, const tPhaseVector& P) {
  return tPhaseVector(TkyxExpression_MultiplyByScalar_VectorOfDouble::CoCreate(s, P.v));
}

tPhaseVector operator*(const tPhaseVector& P, const IRef<IkyxScaleFunc>& f) { return P.Scale(f); }

tPhaseVector tPhaseVector::Scale(const IRef<IkyxScaleFunc>& AFunc) const {
  return tPhaseVector(TkyxExpression_Scale_VectorOfDouble::CoCreate(v, AFunc));
}

tPhaseVector tPhaseVector::unwrap() const {
  return tPhaseVector(TkyxExpression_PhaseUnwrap_VectorOfDouble::CoCreate(v));
}

tPhaseVector tPhaseVector::wrap() const { return tPhaseVector(TkyxExpression_PhaseWrap_VectorOfDouble::CoCreate(v)); }

TkyxMath::tDouble::tVector TkyxMath::v(const IRef<IkyxWindowFunctionGenerator>& AGenerator) {
  return tDouble::tVector(AGenerator);
}

TkyxMath::tDouble::tVector TkyxMath::sum(std::span<const IRef<IkyxExpression_VectorOfDouble>> AVectors) {
  return TkyxExpression_Add_VectorOfDouble::CoCreate(AVectors);
}

// --- Records over groups, rates, running windows and interpolation --------------------------

TkyxMath::tCardinal::tMap tDoubleVector::mapIndices(const tVector& B) const {
  return TkyxExpression_Group_Indices_MapOfCardinal::CoCreate(v, B.v, false);
}

TkyxMath::tCardinal::tMap tDoubleVector::mapIntervals_Logarithmic(double AStep, double ABase) const {
  return TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreate(v, AStep, ABase);
}

// Goes to CoCreateRef, which takes the reference vector before the step and base; the overload
// above has no reference vector and uses CoCreate.
TkyxMath::tCardinal::tMap tDoubleVector::mapIntervals_Logarithmic(const tVector& AReference, double AStep,
                                                                  double ABase) const {
  return TkyxExpression_Group_Indices_ByLogDeviation_MapOfCardinal::CoCreateRef(v, AReference.v, AStep, ABase);
}

tDoubleVector tDoubleVector::sum(const TkyxMath::tCardinal::tMap& AGroupIndices) const {
  return TkyxExpression_Group_Sum_VectorOfDouble::CoCreate(v, AGroupIndices.m);
}

tDoubleVector tDoubleVector::diff(const TkyxMath::tCardinal::tMap& AGroupIndices) const {
  return TkyxExpression_Group_Diff_VectorOfDouble::CoCreate(v, AGroupIndices.m);
}

tDoubleVector tDoubleVector::diffAvg(const TkyxMath::tCardinal::tMap& AGroupIndices) const {
  return TkyxExpression_Group_DiffAvg_VectorOfDouble::CoCreate(v, AGroupIndices.m);
}

tDoubleVector tDoubleVector::normAvg(const TkyxMath::tCardinal::tMap& AGroupIndices) const {
  return TkyxExpression_Group_NormAvg_VectorOfDouble::CoCreate(v, AGroupIndices.m);
}

tDoubleVector tDoubleVector::pack(const tVector& B, bool ACheckGroupRange) const {
  return TkyxExpression_Group_Pack_VectorOfDouble::CoCreate(v, B.v, ACheckGroupRange);
}

tDoubleVector tDoubleVector::resample(int32_t AFs_from, int32_t AFs_to) const {
  return ResampleExpressionCreate(v, AFs_from, AFs_to);
}

tDoubleVector tDoubleVector::RMS(int32_t AWeightingWindow__samples, bool ACircular, bool ACenter) const {
  return TkyxExpression_RMS_VectorOfDouble::CoCreate(v, AWeightingWindow__samples, ACircular, ACenter);
}

tDoubleVector tDoubleVector::CurvatureRatio(uint32_t AOrder, bool ACircular) const {
  // The expression takes the flag before the order, the reverse of this method's parameters. Bool
  // and integer convert into each other, so exchanged arguments would still compile.
  return TkyxExpression_CurvatureRatio_VectorOfDouble::CoCreate(v, ACircular, AOrder);
}

tDoubleVector TkyxMath::tDouble::tSmoothing::tLogarithmic::Window(double AFrom, double ATo) const {
  // Doubles next to 2 are more than 1e-16 away from it, so this tolerance accepts exactly 2. The
  // generator called below works in octaves and is given no base, so another base would be ignored
  // there.
  KYX_ASSERT(std::fabs(Base - 2) < 1e-18);
  return TkyxExpression_WindowFunction_VectorOfDouble::CoCreate(
      TkyxWindowFunctionGenerator::FrequenciesByOctave(AFrom, ATo, Step, Reference));
}

// The new function lives on AX and holds the values of this one read there with its own method.
// The method is passed on, so a further Interpolate behaves in the same way.
TkyxMath::tDouble::tFunc TkyxMath::tDouble::tFunc::Interpolate(const tVector& AX) const {
  return tFunc{AX, TkyxExpression_Interpolate_VectorOfDouble::CoCreate(AX.v, x.v, y.v, imDefault), imDefault};
}

tComplexVector tComplexVector::diffAvg(const TkyxMath::tCardinal::tMap& AGroupIndices) const {
  return TkyxExpression_Group_DiffAvg_VectorOfComplex::CoCreate(v, AGroupIndices.m);
}

namespace {

using tComplexFunc = TkyxMath::tComplex::tFunc;

// G read at the arguments of F.
tComplexVector ValuesAt(const tComplexFunc& G, const tComplexFunc& F) { return G.Interpolate(F.x).z; }

}  // namespace

tComplexFunc TkyxMath::tComplex::tFunc::Interpolate(const tDouble::tVector& AX) const {
  // Without arguments to read at, the function comes back unchanged on its own x. The real version
  // has no such shortcut and builds the interpolation in any case.
  if (AX.IsEmpty()) return *this;
  return tFunc{AX, TkyxExpression_Interpolate_VectorOfComplex::CoCreate(AX.v, x.v, z.v, imDefault), imDefault};
}

// An empty function acts as the factor 1, so the other operand is returned as it is. Otherwise the
// result has the arguments of F, with G interpolated at them: F on 3 points times G on 500 has 3
// points. Exchanging the operands therefore changes the grid, and the method of the result is G's.
tComplexFunc operator*(const tComplexFunc& F, const tComplexFunc& G) {
  if (F.IsEmpty()) return G;
  if (G.IsEmpty()) return F;
  return tComplexFunc{F.x, F.z * ValuesAt(G, F), G.imDefault};
}

tComplexFunc operator*(double s, const tComplexFunc& G) {
  // An empty function stays empty whatever s is. It is not treated as the constant 1 here, unlike
  // in the product of two functions.
  if (G.IsEmpty()) return G;
  return tComplexFunc{G.x, s * G.z, G.imDefault};
}

// An empty G is tested first: the reciprocal of an empty function would be a
// quotient over no values that no longer counts as empty, and over an
// unassigned one it could not even be built.
tComplexFunc operator/(const tComplexFunc& F, const tComplexFunc& G) {
  if (G.IsEmpty()) return F;
  // An empty F stands for the constant 1, which leaves the reciprocal of G. There are no arguments
  // of F to read G at, so the result stays on G's own x.
  if (F.IsEmpty()) return tComplexFunc{G.x, TkyxComplexRecord(1.0, 0.0) / G.z, G.imDefault};
  // As in the product, G is interpolated at the arguments of F before the division. Both vectors
  // then have the same length, as the division of two vectors asserts.
  return tComplexFunc{F.x, F.z / ValuesAt(G, F), G.imDefault};
}

tComplexFunc operator/(double s, const tComplexFunc& G) {
  // Returned before the division is built, so that the result still counts as empty and an
  // unassigned z is not handed to the quotient.
  if (G.IsEmpty()) return G;
  return tComplexFunc{G.x, TkyxComplexRecord(s, 0.0) / G.z, G.imDefault};
}

}  // namespace kyx
