/*
 * Keeps scalars, vectors of doubles, cardinals and complex records, and maps of argument and value
 * pairs, and hands them out as reference-counted interfaces. A CoCreate function checks its input,
 * builds an implementation object and wraps it in a face object that owns it and forwards the
 * interface calls to it. A window shares the elements of another vector and holds a reference to
 * that vector. A part view reads one half of complex or map records in place and counts its
 * references on the object it views. The Empty functions return instances that the whole program
 * shares.
 */
#include "lib/Math/kyxMath_Data.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <mutex>

#include "lib/Math/kyxMath_Data_Empty.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

using TDoubleRecord = TkyxVectorOfDoubleElementRecord;

// Raised by the element reads of complex vectors. The maps report a bad index with RaiseRangeError
// instead, so callers can see two different texts for the same kind of mistake.
[[noreturn]] void RaiseIndexOutOfBounds() { throw ERangeError("Index out of bounds"); }
// Raised when a given vector does not offer the buffer interface, without which its elements
// cannot be reached by pointer.
[[noreturn]] void RaiseInterfaceNotSupported() { throw EIntfCastError("Interface not supported"); }

// Steps of the double peak scan that follow the range checks: the first
// non-NaN element seeds both records, later ones replace the maximum when
// strictly greater, else the minimum when strictly smaller (ties keep the
// lowest index); an all-NaN range gives (0, index 0) for both. AStride is in
// doubles: 1 for plain vectors, 2 for the parts of complex records and the
// columns of map records.
template <ptrdiff_t AStride>
void PeaksScanDouble(const double* AElements, int32_t AIndexFrom, int32_t AIndexTo, TDoubleRecord& AMin,
                     TDoubleRecord& AMax) {
  // Example for the range 0 to 3 over NaN, 3, 1, 3: index 1 seeds both records with 3, index 2
  // lowers the minimum to 1, and the 3 at index 3 is only a tie. The result is minimum (1, index
  // 2) and maximum (3, index 1).
  double minValue = 0.0, maxValue = 0.0;
  // One past the end stands for "nothing found yet". The indices are 64 bits wide so that AIndexTo
  // + 1 cannot overflow, not even for the largest int32_t.
  int64_t minIndex = static_cast<int64_t>(AIndexTo) + 1, maxIndex = minIndex;
  // The index stays 64 bits wide as well, which makes the stride product below a wide one and lets
  // the loop pass AIndexTo without wrapping.
  int64_t i = AIndexFrom;
  for (; i <= AIndexTo; ++i) {
    const double value = AElements[i * AStride];
    if (!std::isnan(value)) {
      minValue = maxValue = value;
      minIndex = maxIndex = i;
      break;
    }
  }
  // Steps past the seeding element. When no seed was found, i is already beyond AIndexTo and this
  // loop does not run.
  for (++i; i <= AIndexTo; ++i) {
    const double value = AElements[i * AStride];
    // NaN fails both comparisons and is skipped that way.
    if (value > maxValue) {
      maxValue = value;
      maxIndex = i;
    } else if (value < minValue) {
      minValue = value;
      minIndex = i;
    }
  }
  // The index still has its starting value, so the range held nothing but NaN.
  if (minIndex > AIndexTo) {
    AMin = TDoubleRecord{0.0, 0};
    AMax = TDoubleRecord{0.0, 0};
    return;
  }
  AMin = TDoubleRecord{minValue, static_cast<uint64_t>(minIndex)};
  AMax = TDoubleRecord{maxValue, static_cast<uint64_t>(maxIndex)};
}

// The comparison is exact, without a tolerance. A vector without elements is not constant, and one
// NaN element makes the answer false whatever AValue is, because NaN equals nothing.
bool IsConstStrided(const double* AElements, ptrdiff_t AStride, int32_t ACount, double AValue) {
  if (ACount <= 0) return false;
  for (int32_t i = 0; i < ACount; ++i)
    if (!(AElements[i * AStride] == AValue)) return false;
  return true;
}

// Only widens the caller's bounds and never narrows them, so the caller must give them sensible
// starting values. Bounds 0 and 5 with a minimum of 2 and a maximum of 9 become 0 and 9. The
// constant true lets callers return the result directly as "bounds were considered".
bool MinMaxWiden(const TDoubleRecord& AMin, const TDoubleRecord& AMax, double& AMinValue, double& AMaxValue) {
  if (AMin.Value < AMinValue) AMinValue = AMin.Value;
  if (AMax.Value > AMaxValue) AMaxValue = AMax.Value;
  return true;
}

// Halves to even, as the processor rounds by default.
int32_t RoundToInt32(double AValue) {
  // Under the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(AValue);
  // The test is made on the rounded value: 2147483647.4 rounds to the largest int32_t and passes,
  // while 2147483647.5 rounds up and raises. The negated form also catches NaN, which fails both
  // comparisons. Without the test the cast below would be undefined for such values.
  if (!(rounded >= -2147483648.0 && rounded <= 2147483647.0)) RaiseRangeError();
  return static_cast<int32_t>(rounded);
}

// Converts in order, so an element that does not fit raises after the earlier ones have already
// been written to AValues.
void ToIntegerStrided(const double* AElements, ptrdiff_t AStride, int32_t ACount, int32_t* AValues) {
  for (int32_t i = 0; i < ACount; ++i) AValues[i] = RoundToInt32(AElements[i * AStride]);
}

// Numbers are written in fixed notation with 15 digits of precision and 12 decimals, with the
// separators taken from AFormatSettings. No elements give an empty string.
std::string ToStringStrided(const double* AElements, ptrdiff_t AStride, int32_t ACount,
                            const TFormatSettings& AFormatSettings, std::string_view ADelimiter) {
  std::string result;
  for (int32_t i = 0; i < ACount; ++i) {
    // The delimiter goes in front of each element but the first, so none is left at the end.
    if (i > 0) result += ADelimiter;
    result += FloatToStrF(AElements[i * AStride], ffFixed, 15, 12, AFormatSettings);
  }
  return result;
}

// The shared empty instances, created on first use in the order scalar,
// cardinal vector, double vector, complex vector, cardinal map, double map,
// and released in the same order when the program ends. Users' references
// keep an instance alive beyond that.
struct TkyxData_EmptyInstances {
  // Members are initialised in the order of their declaration, not in that of the constructor's
  // list, so the order of these fields fixes the order of creation. Keep the two lists in step.
  IRef<IkyxDouble> Double;
  IRef<IkyxVectorOfCardinal> VectorOfCardinal;
  IRef<IkyxVectorOfDouble> VectorOfDouble;
  IRef<IkyxVectorOfComplex> VectorOfComplex;
  IRef<IkyxMapOfCardinal> MapOfCardinal;
  IRef<IkyxMapOfDouble> MapOfDouble;

  TkyxData_EmptyInstances()
      : Double(new TkyxDouble_Empty),
        VectorOfCardinal(new TkyxVectorOfCardinal_Empty),
        VectorOfDouble(new TkyxVectorOfDouble_Empty),
        VectorOfComplex(new TkyxVectorOfComplex_Empty),
        MapOfCardinal(new TkyxMapOfCardinal_Empty),
        MapOfDouble(new TkyxMapOfDouble_Empty) {}
  // The resets are spelled out because members would otherwise be destroyed in reverse order of
  // declaration, which is not the order of release wanted here.
  ~TkyxData_EmptyInstances() {
    Double.reset();
    VectorOfCardinal.reset();
    VectorOfDouble.reset();
    VectorOfComplex.reset();
    MapOfCardinal.reset();
    MapOfDouble.reset();
  }
};

// The first request for one empty instance creates all six. Initialisation of a local static is
// thread-safe, so concurrent first callers get the same set, and none is built if nobody asks.
const TkyxData_EmptyInstances& EmptyInstances() {
  static const TkyxData_EmptyInstances instances;
  return instances;
}

}  // namespace

// --- Vectors of doubles -------------------------------------------------------------

bool TkyxVectorOfDouble_Base::IsConst(double AValue) const { return IsConstCheck(FPElements, FDimention, AValue); }

// Takes the array as an argument, so that it can also test elements that do not belong to a vector
// object.
bool TkyxVectorOfDouble_Base::IsConstCheck(const double* APElements, int32_t ACount, double AValue) {
  return IsConstStrided(APElements, 1, ACount, AValue);
}

// Returns false and leaves both bounds untouched for a vector without elements; otherwise widens
// them by this vector's peaks. Calling it on several vectors in turn with the same two variables
// gives their common range.
bool TkyxVectorOfDouble_Base::MinMaxGet(double& AMinValue, double& AMaxValue) const {
  if (FDimention == 0) return false;
  TElementRecord min, max;
  PeaksGet(min, max);
  return MinMaxWiden(min, max, AMinValue, AMaxValue);
}

// The work is handed to the other vector, which compares its own elements with this vector's
// array. The answer is therefore given from AVector's side: among the vectors that use
// CompareArray below, crGreaterThan means that AVector is the greater one.
TComparisonResult TkyxVectorOfDouble_Base::Compare(const IRef<IkyxVectorOfDouble>& AVector,
                                                   double APrecision) const {
  KYX_ASSERT(static_cast<bool>(AVector));
  return AVector->CompareArray(FPElements, FDimention, APrecision);
}

// The first pair that differs by more than APrecision decides, and length counts only when there
// is no such pair. With a precision of 0.1, elements 1, 2, 3 against 1, 2.5 give crLessThan
// although the array is shorter, and against 1, 2 they give crGreaterThan.
TComparisonResult TkyxVectorOfDouble_Base::CompareArray(const double* AValues, int32_t ACount,
                                                        double APrecision) const {
  const int32_t n = std::min(FDimention, ACount);
  for (int32_t i = 0; i < n; ++i) {
    const double d = FPElements[i] - AValues[i];
    // A NaN difference is not within the precision and not greater than 0 either, so a NaN on one
    // of the sides ends the comparison with crLessThan.
    if (std::fabs(d) <= APrecision) continue;
    return d > 0 ? crGreaterThan : crLessThan;
  }
  // The common part is equal within the precision, so the longer side is the greater.
  if (ACount < FDimention) return crGreaterThan;
  return ACount == FDimention ? crEqual : crLessThan;
}

void TkyxVectorOfDouble_Base::ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const {
  // The range is checked before the element pointer is moved, since the strided helper knows
  // nothing of the vector's size.
  CopyRangeCheck(AFrom, ACount);
  ToIntegerStrided(FPElements + AFrom, 1, ACount, AValues);
}

std::string TkyxVectorOfDouble_Base::ToString(const TFormatSettings& AFormatSettings,
                                              std::string_view ADelimiter) const {
  return ToStringStrided(FPElements, 1, FDimention, AFormatSettings, ADelimiter);
}

void TkyxVectorOfDouble_Base::PeaksCalculate_Vector(const double* AElements, TElementRecord& AMin,
                                                    TElementRecord& AMax, int32_t AIndexTo,
                                                    int32_t AIndexFrom) const {
  KYX_ASSERT(AIndexTo > 0);
  // Both ends of the range belong to it: 2 to 4 covers three elements.
  KYX_ASSERT(AIndexFrom >= 0 && AIndexFrom <= AIndexTo);
  // The bounds change places here. This method takes the upper one first, the scan the lower one.
  PeaksScanDouble<1>(AElements, AIndexFrom, AIndexTo, AMin, AMax);
}

// Moving a std::vector keeps its element storage, so the element pointer
// taken before the move stays valid.
TkyxVectorOfDouble::TkyxVectorOfDouble(std::vector<double>&& AElements)
    : TkyxVectorOfDouble_Base(AElements.data(), CheckedCast<int32_t>(AElements.size())),
      FElements(std::move(AElements)) {}

// A negative dimension counts as 0. Converted to size_t unclamped it would ask for a gigantic
// array. The elements start as 0.0.
TkyxVectorOfDouble::TkyxVectorOfDouble(int32_t ADimention)
    : TkyxVectorOfDouble(std::vector<double>(static_cast<size_t>(std::max(ADimention, 0)))) {}

// Copies the elements, so the caller's array may go away afterwards. A negative count copies
// nothing.
TkyxVectorOfDouble::TkyxVectorOfDouble(const double* AElements, int32_t ACount)
    : TkyxVectorOfDouble(std::vector<double>(AElements, AElements + std::max(ACount, 0))) {}

// Passes a range to the callback as an array. Only the request for the complete vector avoids a
// copy; part of it has to be copied, because a std::vector cannot refer to a slice of another one.
void TkyxVectorOfDouble::ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  // A negative ACount turns into a huge size_t here, does not match, and goes on to the range
  // check below.
  if (AFrom == 0 && static_cast<size_t>(ACount) == FElements.size()) {
    // The whole vector: the callback reads the vector's own array.
    ALoadProc(FElements);
    return;
  }
  CopyRangeCheck(AFrom, ACount);
  // Lives only until the callback returns, so the callback must not keep a pointer into it.
  const std::vector<double> elements(FPElements + AFrom, FPElements + AFrom + ACount);
  ALoadProc(elements);
}

// Counts 8 bytes for each element on top of the object itself: 100 elements add 800 bytes. The
// face object around it is not included.
int64_t TkyxVectorOfDouble::MemSizeGet() const {
  return static_cast<int64_t>(sizeof(*this)) + 8 * static_cast<int64_t>(FDimention);
}

// The base is initialised before FSource, so ASource still holds its reference when PDataGet is
// called and is moved from only afterwards. FSource then keeps the shared elements alive for as
// long as the window exists.
TkyxVectorOfDouble_Window::TkyxVectorOfDouble_Window(IRef<IkyxVectorOfDouble_Buffer> ASource, int32_t AIndexFrom,
                                                     int32_t AElementCount)
    : TkyxVectorOfDouble_Base(ASource->PDataGet() + AIndexFrom, AElementCount), FSource(std::move(ASource)) {}

// Copies for the complete range too, because a window has no std::vector of its own to pass on.
void TkyxVectorOfDouble_Window::ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  CopyRangeCheck(AFrom, ACount);
  const std::vector<double> elements(FPElements + AFrom, FPElements + AFrom + ACount);
  ALoadProc(elements);
}

// The elements belong to the source and are not counted, so adding up the sizes of a vector and
// its windows counts them once.
int64_t TkyxVectorOfDouble_Window::MemSizeGet() const { return static_cast<int64_t>(sizeof(*this)); }

namespace {

// The reference-counted face of a double vector implementation, which it
// owns and forwards every operation to.
template <class TImpl>
class TkyxVectorOfDouble_ComObjectT : public TInterfacedObject,
                                      public IkyxVectorOfDouble,
                                      public IkyxVectorOfDouble_Buffer {
public:
  // The forwarding methods use the implementation without testing it, so a face without one is
  // refused here.
  explicit TkyxVectorOfDouble_ComObjectT(std::unique_ptr<TImpl> AVectorImpl) : FVectorImpl(std::move(AVectorImpl)) {
    KYX_ASSERT(FVectorImpl != nullptr);
  }

  // Tells a normal vector from the shared empty instance, not whether it has elements: a window of
  // 0 elements answers false as well.
  bool IsEmptyGet() const override { return false; }
  int32_t DimentionGet() const override { return FVectorImpl->DimentionGet(); }
  double ElementGet(int32_t AIndex) const override { return FVectorImpl->ElementGet(AIndex); }
  bool IsConst(double AValue) const override { return FVectorImpl->IsConst(AValue); }
  TDoubleRecord MaxGet() const override { return FVectorImpl->MaxGet(); }
  TDoubleRecord MinGet() const override { return FVectorImpl->MinGet(); }
  bool MinMaxGet(double& AMinValue, double& AMaxValue) const override {
    return FVectorImpl->MinMaxGet(AMinValue, AMaxValue);
  }
  void PeaksCalculate(TDoubleRecord& AMin, TDoubleRecord& AMax, int32_t AIndexFrom, int32_t AIndexTo) const override {
    FVectorImpl->PeaksCalculate(AMin, AMax, AIndexFrom, AIndexTo);
  }
  TComparisonResult Compare(const IRef<IkyxVectorOfDouble>& AVector, double APrecision) const override {
    return FVectorImpl->Compare(AVector, APrecision);
  }
  TComparisonResult CompareArray(const double* AValues, int32_t ACount, double APrecision) const override {
    return FVectorImpl->CompareArray(AValues, ACount, APrecision);
  }
  void ElementsCopy(int32_t AFrom, int32_t ACount, double* AValues) const override {
    FVectorImpl->ElementsCopy(AFrom, ACount, AValues);
  }
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TkyxVectorOfDouble_LoadProc& ALoadProc) const override {
    FVectorImpl->ElementsLoad(AFrom, ACount, ALoadProc);
  }
  void ElementsLoad2(int32_t AFrom, int32_t ACount, const TkyxVector_Load2Proc& ALoadProc) const override {
    FVectorImpl->ElementsLoad2(AFrom, ACount, ALoadProc);
  }
  std::vector<double> ToArray() const override { return FVectorImpl->ToArray(); }
  void ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const override {
    FVectorImpl->ElementsCopy_ToInteger(AFrom, ACount, AValues);
  }
  std::string ToString(const TFormatSettings& AFormatSettings, std::string_view ADelimiter) const override {
    return FVectorImpl->ToString(AFormatSettings, ADelimiter);
  }
  int64_t MemSizeGet() const override { return FVectorImpl->MemSizeGet(); }
  // Gives the implementation's own elements, not a copy, and a window built on this face points
  // straight into them.
  PFixedArrayOfDouble PDataGet() override { return FVectorImpl->PDataGet(); }

protected:
  // The face is the sole owner, and deleting it deletes the implementation.
  std::unique_ptr<TImpl> FVectorImpl;
};

// The face of a vector that owns its elements. It adds IkyxVector_PeaksSupport to the common
// interfaces, which the face of a window does not offer.
class TkyxVectorOfDouble_ComObject final : public TkyxVectorOfDouble_ComObjectT<TkyxVectorOfDouble>,
                                           public IkyxVector_PeaksSupport {
public:
  using TkyxVectorOfDouble_ComObjectT::TkyxVectorOfDouble_ComObjectT;
  void PeaksInvalidate() override { FVectorImpl->PeaksInvalidate(); }
};

class TkyxVectorOfDouble_Window_ComObject final : public TkyxVectorOfDouble_ComObjectT<TkyxVectorOfDouble_Window> {
public:
  using TkyxVectorOfDouble_ComObjectT::TkyxVectorOfDouble_ComObjectT;
};

// Ownership passes from the unique_ptr to the face and from there to the returned reference, so
// the last release frees the whole chain.
IRef<IkyxVectorOfDouble> DoubleVectorOf(std::unique_ptr<TkyxVectorOfDouble> AImpl) {
  return IRef<IkyxVectorOfDouble>(new TkyxVectorOfDouble_ComObject(std::move(AImpl)));
}

}  // namespace

// Empty input is allowed here and gives the shared instance; other input is copied. An element
// count beyond int32_t is refused by the checked cast.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::CoCreate(const std::vector<double>& AElements) {
  if (AElements.empty()) return Empty();
  return DoubleVectorOf(std::make_unique<TkyxVectorOfDouble>(AElements.data(), CheckedCast<int32_t>(AElements.size())));
}

// Unlike the overload for std::vector, this one does not turn an empty request into the shared
// instance: a count of 0 or less fails the assertion.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::CoCreate(const double* AElements, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  return DoubleVectorOf(std::make_unique<TkyxVectorOfDouble>(AElements, ACount));
}

// Makes a vector of zeros that the caller can fill through the buffer interface. The dimension is
// fixed from then on.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::CoCreateBuffer(int32_t ADimention) {
  KYX_ASSERT(ADimention > 0);
  return DoubleVectorOf(std::make_unique<TkyxVectorOfDouble>(ADimention));
}

// Here a count of 0 or less is an ordinary request and gives the shared empty vector.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::CoCreateConst(double AElement, int32_t ACount) {
  if (ACount <= 0) return Empty();
  auto impl = std::make_unique<TkyxVectorOfDouble>(ACount);
  // The values are written before the vector is wrapped, while no one else can hold a reference to
  // it.
  AssignConst(impl->PDataGet(), AElement, ACount);
  return DoubleVectorOf(std::move(impl));
}

IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::CoCreateWindow(const IRef<IkyxVectorOfDouble>& AVector,
                                                            int32_t AIndexFrom, int32_t AElementCount) {
  return TkyxVectorOfDouble_Window::CoCreate(AVector, AIndexFrom, AElementCount);
}

// Returns a further reference to one shared object, so two results of this call refer to the same
// instance.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble::Empty() { return EmptyInstances().VectorOfDouble; }

// ABuffer must have room for ACount elements, which is not checked. A count of 0 or less writes
// nothing.
void TkyxVectorOfDouble::AssignConst(double* ABuffer, double AElement, int32_t ACount) {
  std::fill_n(ABuffer, std::max(ACount, 0), AElement);
}

// The window reads the elements in place, so changes made in the source show in it. A window over
// a window holds the inner one, which in turn holds its own source, and so the chain stays alive.
IRef<IkyxVectorOfDouble> TkyxVectorOfDouble_Window::CoCreate(const IRef<IkyxVectorOfDouble>& AVector,
                                                             int32_t AIndexFrom, int32_t AElementCount) {
  KYX_ASSERT(static_cast<bool>(AVector));
  KYX_ASSERT(AIndexFrom >= 0);
  // A negative count would make a vector of negative dimension.
  KYX_ASSERT(AElementCount >= 0);
  // The sum is checked for overflow before it is compared. For a source of 10 elements, 8 and 2
  // pass because the sum is 10, while 8 and 3 fail.
  KYX_ASSERT(CheckedAdd(AIndexFrom, AElementCount) <= AVector->DimentionGet());
  // A part view does offer this interface, but with a separate copy of its elements. A window over
  // a part view therefore reads that copy and not the viewed records.
  IRef<IkyxVectorOfDouble_Buffer> source = AVector.As<IkyxVectorOfDouble_Buffer>();
  if (!source) RaiseInterfaceNotSupported();
  return IRef<IkyxVectorOfDouble>(new TkyxVectorOfDouble_Window_ComObject(
      std::make_unique<TkyxVectorOfDouble_Window>(std::move(source), AIndexFrom, AElementCount)));
}

// --- Vectors of cardinals -----------------------------------------------------------

int32_t TkyxVectorOfCardinal_Base::IndexOf(uint32_t AValue) const {
  // A linear search in which the first match wins: in 7, 4, 7 the value 7 is found at 0, and 5
  // gives -1.
  for (int32_t i = 0; i < FDimention; ++i)
    if (FPElements[i] == AValue) return i;
  return -1;
}

// Decimal digits without any formatting settings: 1, 2 and 3 joined by a semicolon give 1;2;3.
std::string TkyxVectorOfCardinal_Base::ToString(std::string_view ADelimiter) const {
  std::string result;
  for (int32_t i = 0; i < FDimention; ++i) {
    if (i > 0) result += ADelimiter;
    result += std::to_string(FPElements[i]);
  }
  return result;
}

// Finds both peaks in one pass over an inclusive range; ties keep the lowest index. Over 5, 2, 5,
// 9 from 0 to 3 the minimum is (2, index 1) and the maximum (9, index 3).
void TkyxVectorOfCardinal_Base::PeaksCalculate_Vector(const uint32_t* AElements, TElementRecord& AMin,
                                                      TElementRecord& AMax, int32_t AIndexTo,
                                                      int32_t AIndexFrom) const {
  KYX_ASSERT(AIndexTo > 0);
  KYX_ASSERT(AIndexFrom >= 0 && AIndexFrom <= AIndexTo);
  // Integers have no NaN, so the first element of the range can seed both records without a
  // search.
  AMin = TElementRecord::Create(AElements, static_cast<uint64_t>(AIndexFrom));
  AMax = AMin;
  uint32_t minValue = AMin.Value, maxValue = AMax.Value;
  for (int32_t i = AIndexFrom + 1; i <= AIndexTo; ++i) {
    const uint32_t value = AElements[i];
    // One value cannot be above the maximum and below the minimum at once, since the minimum is
    // never greater than the maximum. The second test is therefore needed only when the first one
    // fails.
    if (value > maxValue) {
      maxValue = value;
      AMax = TElementRecord{value, static_cast<uint64_t>(i)};
    } else if (value < minValue) {
      minValue = value;
      AMin = TElementRecord{value, static_cast<uint64_t>(i)};
    }
  }
}

// The base is set up before FElements, so it reads the pointer and the size while AElements still
// holds the array.
TkyxVectorOfCardinal::TkyxVectorOfCardinal(std::vector<uint32_t>&& AElements)
    : TkyxVectorOfCardinal_Base(AElements.data(), CheckedCast<int32_t>(AElements.size())),
      FElements(std::move(AElements)) {}

// Zero-filled, with a negative dimension taken as 0, as for doubles.
TkyxVectorOfCardinal::TkyxVectorOfCardinal(int32_t ADimention)
    : TkyxVectorOfCardinal(std::vector<uint32_t>(static_cast<size_t>(std::max(ADimention, 0)))) {}

TkyxVectorOfCardinal::TkyxVectorOfCardinal(const uint32_t* AElements, int32_t ACount)
    : TkyxVectorOfCardinal(std::vector<uint32_t>(AElements, AElements + std::max(ACount, 0))) {}

void TkyxVectorOfCardinal::ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  // The complete vector goes to the callback without a copy and without the range check. A
  // negative count cannot match the size after the conversion.
  if (AFrom == 0 && static_cast<size_t>(ACount) == FElements.size()) {
    ALoadProc(FElements);
    return;
  }
  CopyRangeCheck(AFrom, ACount);
  const std::vector<uint32_t> elements(FPElements + AFrom, FPElements + AFrom + ACount);
  ALoadProc(elements);
}

// A cardinal takes 4 bytes, so 100 elements add 400 bytes to the object's own size.
int64_t TkyxVectorOfCardinal::MemSizeGet() const {
  return static_cast<int64_t>(sizeof(*this)) + 4 * static_cast<int64_t>(FDimention);
}

// Reads ASource for the base first and moves it into FSource last. Swapping the two would leave
// the base with an empty reference to call.
TkyxVectorOfCardinal_Window::TkyxVectorOfCardinal_Window(IRef<IkyxVectorOfCardinal_Buffer> ASource,
                                                         int32_t AIndexFrom, int32_t AElementCount)
    : TkyxVectorOfCardinal_Base(ASource->PDataGet() + AIndexFrom, AElementCount), FSource(std::move(ASource)) {}

void TkyxVectorOfCardinal_Window::ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  CopyRangeCheck(AFrom, ACount);
  const std::vector<uint32_t> elements(FPElements + AFrom, FPElements + AFrom + ACount);
  ALoadProc(elements);
}

int64_t TkyxVectorOfCardinal_Window::MemSizeGet() const { return static_cast<int64_t>(sizeof(*this)); }

namespace {

// The reference-counted face of a cardinal vector implementation, which it owns. It serves owning
// vectors and windows alike, because both implementations have the methods it forwards to.
template <class TImpl>
class TkyxVectorOfCardinal_ComObjectT : public TInterfacedObject,
                                        public IkyxVectorOfCardinal,
                                        public IkyxVectorOfCardinal_Buffer {
public:
  explicit TkyxVectorOfCardinal_ComObjectT(std::unique_ptr<TImpl> AVectorImpl)
      : FVectorImpl(std::move(AVectorImpl)) {
    KYX_ASSERT(FVectorImpl != nullptr);
  }

  bool IsEmptyGet() const override { return false; }
  int32_t DimentionGet() const override { return FVectorImpl->DimentionGet(); }
  uint32_t ElementGet(int32_t AIndex) const override { return FVectorImpl->ElementGet(AIndex); }
  int32_t IndexOf(uint32_t AValue) const override { return FVectorImpl->IndexOf(AValue); }
  std::vector<uint32_t> ToArray() const override { return FVectorImpl->ToArray(); }
  int64_t MemSizeGet() const override { return FVectorImpl->MemSizeGet(); }
  void ElementsCopy(int32_t AFrom, int32_t ACount, uint32_t* AValues) const override {
    FVectorImpl->ElementsCopy(AFrom, ACount, AValues);
  }
  PFixedArrayOfCardinal PDataGet() override { return FVectorImpl->PDataGet(); }

protected:
  std::unique_ptr<TImpl> FVectorImpl;
};

class TkyxVectorOfCardinal_ComObject final : public TkyxVectorOfCardinal_ComObjectT<TkyxVectorOfCardinal> {
public:
  using TkyxVectorOfCardinal_ComObjectT::TkyxVectorOfCardinal_ComObjectT;
};

class TkyxVectorOfCardinal_Window_ComObject final
    : public TkyxVectorOfCardinal_ComObjectT<TkyxVectorOfCardinal_Window> {
public:
  using TkyxVectorOfCardinal_ComObjectT::TkyxVectorOfCardinal_ComObjectT;
};

IRef<IkyxVectorOfCardinal> CardinalVectorOf(std::unique_ptr<TkyxVectorOfCardinal> AImpl) {
  return IRef<IkyxVectorOfCardinal>(new TkyxVectorOfCardinal_ComObject(std::move(AImpl)));
}

}  // namespace

// The span is only read during the call, since its elements are copied. An empty one gives the
// shared empty vector.
IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::CoCreate(std::span<const uint32_t> AElements) {
  if (AElements.empty()) return Empty();
  return CardinalVectorOf(
      std::make_unique<TkyxVectorOfCardinal>(AElements.data(), CheckedCast<int32_t>(AElements.size())));
}

// At least one element is required here; the overload for a span is the one that accepts none.
IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::CoCreate(const uint32_t* AElements, int32_t ACount) {
  KYX_ASSERT(ACount >= 1);
  return CardinalVectorOf(std::make_unique<TkyxVectorOfCardinal>(AElements, ACount));
}

IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::CoCreateBuffer(int32_t ADimention) {
  KYX_ASSERT(ADimention > 0);
  return CardinalVectorOf(std::make_unique<TkyxVectorOfCardinal>(ADimention));
}

// The shared empty vector is returned before an implementation is built, so the fill below has at
// least one element to write.
IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::CoCreateConst(uint32_t AElement, int32_t ACount) {
  if (ACount <= 0) return Empty();
  auto impl = std::make_unique<TkyxVectorOfCardinal>(ACount);
  AssignConst(impl->PDataGet(), AElement, ACount);
  return CardinalVectorOf(std::move(impl));
}

IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::CoCreateWindow(const IRef<IkyxVectorOfCardinal>& AVector,
                                                                int32_t AIndexFrom, int32_t AElementCount) {
  return TkyxVectorOfCardinal_Window::CoCreate(AVector, AIndexFrom, AElementCount);
}

IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal::Empty() { return EmptyInstances().VectorOfCardinal; }

void TkyxVectorOfCardinal::AssignConst(uint32_t* ABuffer, uint32_t AElement, int32_t ACount) {
  std::fill_n(ABuffer, std::max(ACount, 0), AElement);
}

// Shares the source's elements and holds its face, as the window over doubles does.
IRef<IkyxVectorOfCardinal> TkyxVectorOfCardinal_Window::CoCreate(const IRef<IkyxVectorOfCardinal>& AVector,
                                                                 int32_t AIndexFrom, int32_t AElementCount) {
  KYX_ASSERT(static_cast<bool>(AVector));
  KYX_ASSERT(AIndexFrom >= 0);
  KYX_ASSERT(CheckedAdd(AIndexFrom, AElementCount) <= AVector->DimentionGet());
  // A window over cardinals needs at least one element, whereas those over doubles and complex
  // records may have none.
  KYX_ASSERT(AElementCount >= 1);
  IRef<IkyxVectorOfCardinal_Buffer> source = AVector.As<IkyxVectorOfCardinal_Buffer>();
  if (!source) RaiseInterfaceNotSupported();
  return IRef<IkyxVectorOfCardinal>(new TkyxVectorOfCardinal_Window_ComObject(
      std::make_unique<TkyxVectorOfCardinal_Window>(std::move(source), AIndexFrom, AElementCount)));
}

// --- Part views -------------------------------------------------------------------

namespace {

// The buffer of a part view: a copy of the part, loaded by the view's
// callback at the first PDataGet and never again. Owned by its view.
class TkyxVectorOfDouble_Buffer_Lazy : public TObject {
public:
  using TkyxVectorOfDouble_Buffer_Lazy_LoadProc = std::function<void(TkyxVectorOfDouble_Buffer_Lazy*)>;

  // PDataGet calls the loader without testing it, so it must be set from the start.
  explicit TkyxVectorOfDouble_Buffer_Lazy(TkyxVectorOfDouble_Buffer_Lazy_LoadProc AOnLoad)
      : FOnLoad(std::move(AOnLoad)) {
    KYX_ASSERT(static_cast<bool>(FOnLoad));
  }

  // ACount doubles, the first at APBuffer and each next AFrameSize bytes on.
  void Load(const void* APBuffer, int32_t AFrameSize, int32_t ACount) {
    // Sized before the copy, because the loop writes through the element addresses. With a count
    // of 0 the loop does not run and APBuffer may be null.
    FElements.resize(static_cast<size_t>(std::max(ACount, 0)));
    const auto* source = static_cast<const unsigned char*>(APBuffer);
    // The offset is counted in bytes: with a frame of 16, element 3 is read from byte 48. The
    // conversion to ptrdiff_t comes before the multiplication, so that the product is not limited
    // to 32 bits.
    for (int32_t i = 0; i < ACount; ++i)
      std::memcpy(&FElements[static_cast<size_t>(i)], source + static_cast<ptrdiff_t>(i) * AFrameSize,
                  sizeof(double));
  }

  // Element 0 of the copy; a copy without elements raises "Range check error".
  PFixedArrayOfDouble PDataGet() {
    // Concurrent first callers wait here until the one load has finished, so none of them sees a
    // half-filled array.
    std::call_once(FLoaded, [this] {
      // Moved into a local variable, so that the loader and what it captured are released as soon
      // as the load is over.
      TkyxVectorOfDouble_Buffer_Lazy_LoadProc onLoad = std::move(FOnLoad);
      // A moved-from std::function has an unspecified content; assigning null makes it definitely
      // empty.
      FOnLoad = nullptr;
      onLoad(this);
    });
    // Tested on each call and not just after the load, since a copy without elements has no
    // element 0 to point to.
    if (FElements.empty()) RaiseRangeError();
    return FElements.data();
  }

  // Counts the elements copied so far, which are none until the first PDataGet.
  int64_t MemSizeGet() const {
    return static_cast<int64_t>(sizeof(*this)) + 8 * static_cast<int64_t>(FElements.size());
  }

private:
  std::vector<double> FElements;
  TkyxVectorOfDouble_Buffer_Lazy_LoadProc FOnLoad;
  std::once_flag FLoaded;
};

// A double vector over one part of records of two doubles (the real or
// imaginary parts of a complex vector, a column of a double map), read in
// place with a stride of 16 bytes. Its references count on the value it
// views (the controller), which owns it: holding a part keeps the whole
// value alive, and the part goes with the value.
class TkyxVectorOfDouble_Part_Base : public TObject, public IkyxVectorOfDouble, public IkyxVectorOfDouble_Buffer {
public:
  // The address and the count are taken once and then used for the direct reads, so the viewed
  // records must not move or change in number while the view exists.
  TkyxVectorOfDouble_Part_Base(IInterface* AController, const double* APFirst, int32_t ADimention)
      : FController(AController), FPFirst(APFirst), FDimention(ADimention) {}

  int32_t _AddRef() noexcept override { return FController->_AddRef(); }
  // The last release frees the controller and with it this object: nothing
  // of this object may be touched after the call.
  int32_t _Release() noexcept override { return FController->_Release(); }

  // A view is never the shared empty instance, not even when the viewed map has no records.
  bool IsEmptyGet() const override { return false; }
  int32_t DimentionGet() const override { return FDimention; }
  // The stride of 2 doubles steps over the other half of each record.
  bool IsConst(double AValue) const override { return IsConstStrided(FPFirst, 2, FDimention, AValue); }
  TDoubleRecord MaxGet() const override {
    TDoubleRecord min, max;
    PeaksGet(min, max);
    return max;
  }
  TDoubleRecord MinGet() const override {
    TDoubleRecord min, max;
    PeaksGet(min, max);
    return min;
  }
  bool MinMaxGet(double& AMinValue, double& AMaxValue) const override {
    if (FDimention == 0) return false;
    TDoubleRecord min, max;
    PeaksGet(min, max);
    return MinMaxWiden(min, max, AMinValue, AMaxValue);
  }
  // An AIndexTo of -1 stands for the last element: with 5 elements, 2 and -1 scan the indices 2 to
  // 4.
  void PeaksCalculate(TDoubleRecord& AMin, TDoubleRecord& AMax, int32_t AIndexFrom, int32_t AIndexTo) const override {
    // No index passes this for a view without elements, which is why PeaksGet answers that case
    // itself.
    KYX_ASSERT(AIndexFrom >= 0 && AIndexFrom < FDimention);
    KYX_ASSERT(AIndexTo == -1 || AIndexTo < FDimention);
    if (AIndexTo == -1) AIndexTo = FDimention - 1;
    // Also stops upper bounds below -1, which pass the test before it: they are always less than
    // AIndexFrom, which is at least 0.
    KYX_ASSERT(AIndexTo >= AIndexFrom);
    PeaksScanDouble<2>(FPFirst, AIndexFrom, AIndexTo, AMin, AMax);
  }
  // A part view is neither compared nor loaded; these methods throw. Handing a part view as the
  // argument to the Compare of a plain vector throws too, since that calls CompareArray on its
  // argument. ToArray gives elements that can be used instead.
  TComparisonResult Compare(const IRef<IkyxVectorOfDouble>& AVector, double APrecision) const override {
    throw EkyxNotImplemented(this, "Compare");
  }
  TComparisonResult CompareArray(const double* AValues, int32_t ACount, double APrecision) const override {
    throw EkyxNotImplemented(this, "CompareArray");
  }
  void ElementsCopy(int32_t AFrom, int32_t ACount, double* AValues) const override {
    CopyRangeCheck(AFrom, ACount);
    // AFrom counts elements and the pointer counts doubles, so element 3 is 6 doubles further on.
    const double* source = FPFirst + 2 * static_cast<ptrdiff_t>(AFrom);
    for (int32_t i = 0; i < ACount; ++i) AValues[i] = source[2 * static_cast<ptrdiff_t>(i)];
  }
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TkyxVectorOfDouble_LoadProc& ALoadProc) const override {
    throw EkyxNotImplemented(this, "ElementsLoad");
  }
  void ElementsLoad2(int32_t AFrom, int32_t ACount, const TkyxVector_Load2Proc& ALoadProc) const override {
    throw EkyxNotImplemented(this, "ElementsLoad2");
  }
  // Reads the viewed records directly, so it gives their present values even after PDataGet has
  // made its copy.
  std::vector<double> ToArray() const override {
    std::vector<double> result(static_cast<size_t>(FDimention));
    for (int32_t i = 0; i < FDimention; ++i) result[static_cast<size_t>(i)] = FPFirst[2 * static_cast<ptrdiff_t>(i)];
    return result;
  }
  void ElementsCopy_ToInteger(int32_t AFrom, int32_t ACount, int32_t* AValues) const override {
    CopyRangeCheck(AFrom, ACount);
    ToIntegerStrided(FPFirst + 2 * static_cast<ptrdiff_t>(AFrom), 2, ACount, AValues);
  }
  std::string ToString(const TFormatSettings& AFormatSettings, std::string_view ADelimiter) const override {
    return ToStringStrided(FPFirst, 2, FDimention, AFormatSettings, ADelimiter);
  }
  int64_t MemSizeGet() const override {
    const TkyxVectorOfDouble_Buffer_Lazy* buffer = FBufferImpl.load(std::memory_order_acquire);
    return buffer != nullptr ? buffer->MemSizeGet() : static_cast<int64_t>(sizeof(*this));
  }
  // A copy of the part taken now, on the first request; later writes on
  // either side do not reach the other.
  PFixedArrayOfDouble PDataGet() override { return BufferImplGet()->PDataGet(); }

  // The view owns its buffer through a bare atomic pointer, so it must be deleted by hand; null is
  // fine when no buffer was requested.
  ~TkyxVectorOfDouble_Part_Base() override { delete FBufferImpl.load(std::memory_order_acquire); }

protected:
  // The controller's address of this part in record 0 (null when it holds
  // none) and the record count, at the moment of the call.
  virtual const void* ControllerPartDataGet() = 0;

private:
  // A count of 0 is refused, and the sum is checked for overflow before the comparison.
  void CopyRangeCheck(int32_t AFrom, int32_t ACount) const {
    KYX_ASSERT(AFrom >= 0);
    KYX_ASSERT(ACount > 0);
    KYX_ASSERT(CheckedAdd(AFrom, ACount) <= FDimention);
  }

  void PeaksGet(TDoubleRecord& AMin, TDoubleRecord& AMax) const {
    if (FDimention == 0) {
      // As the shared empty vector answers, rather than failing the range
      // check of the scan.
      AMin = TDoubleRecord{};
      AMax = TDoubleRecord{};
      return;
    }
    // The scan over all elements is passed as a callback and left to the cache to run when it has
    // no peaks yet.
    FPeaks.Get(AMin, AMax, [this](TDoubleRecord& AMinOut, TDoubleRecord& AMaxOut) {
      PeaksCalculate(AMinOut, AMaxOut, 0, -1);
    });
  }

  // Makes the buffer object without a lock. Several threads may each create one, but only one gets
  // stored, and all of them return the stored one. The elements are not copied here but in the
  // buffer's own PDataGet.
  TkyxVectorOfDouble_Buffer_Lazy* BufferImplGet() {
    TkyxVectorOfDouble_Buffer_Lazy* buffer = FBufferImpl.load(std::memory_order_acquire);
    if (buffer != nullptr) return buffer;
    auto created = std::make_unique<TkyxVectorOfDouble_Buffer_Lazy>(
        [this](TkyxVectorOfDouble_Buffer_Lazy* ABuffer) { BufferLoad(ABuffer); });
    // On success the atomic pointer becomes the owner, hence the release. On failure the exchange
    // puts the stored pointer into buffer, and the unneeded object is deleted by its unique_ptr.
    if (FBufferImpl.compare_exchange_strong(buffer, created.get(), std::memory_order_acq_rel))
      return created.release();
    return buffer;  // another reader was first
  }

  void BufferLoad(TkyxVectorOfDouble_Buffer_Lazy* ABuffer) {
    // Holds because BufferImplGet stores the buffer before anyone can call its PDataGet, which is
    // what triggers this load.
    KYX_ASSERT(ABuffer != nullptr && ABuffer == FBufferImpl.load(std::memory_order_acquire));
    // The address is asked for anew at this moment. The 16 is in bytes, the size of two doubles,
    // while the strided reads above count the same step as 2 doubles.
    ABuffer->Load(ControllerPartDataGet(), 16, FDimention);
  }

  // A plain pointer without a count of its own. A counted one would make the controller keep
  // itself alive, because references to the view count on the controller.
  IInterface* const FController;
  const double* const FPFirst;
  const int32_t FDimention;
  std::atomic<TkyxVectorOfDouble_Buffer_Lazy*> FBufferImpl{nullptr};
  TkyxPeaksCache<double> FPeaks;
};

}  // namespace

// --- Vectors of complex records -----------------------------------------------------

TkyxVectorOfComplex_Base::TkyxVectorOfComplex_Base(TkyxComplexRecord* APElements, int32_t ADimention)
    : FDimention(ADimention), FPElements(APElements) {
  // A std::vector without elements may have a null data pointer, so a complex vector of dimension
  // 0 may fail here. The factories below return the shared empty vector or refuse such a request
  // before it gets this far.
  KYX_ASSERT(APElements != nullptr);
}

TkyxComplexRecord TkyxVectorOfComplex_Base::ElementGet(int32_t AIndex) const {
  // The elements are reached through a bare pointer, so this test is what keeps the read inside
  // the array.
  if (AIndex < 0 || AIndex >= FDimention) RaiseIndexOutOfBounds();
  return FPElements[AIndex];
}

double TkyxVectorOfComplex_Base::Element_ImGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FDimention) RaiseIndexOutOfBounds();
  return FPElements[AIndex].Im;
}

double TkyxVectorOfComplex_Base::Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FDimention) RaiseIndexOutOfBounds();
  // Index 0 is the real part and 1 the imaginary one; a part other than kyxcpReal reads the
  // latter.
  return FPElements[AIndex].Parts[APart == kyxcpReal ? 0 : 1];
}

double TkyxVectorOfComplex_Base::Element_ReGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FDimention) RaiseIndexOutOfBounds();
  return FPElements[AIndex].Re;
}

// At least one record must be requested, whereas ElementsLoad also accepts none.
void TkyxVectorOfComplex_Base::ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const {
  KYX_ASSERT(AFrom >= 0);
  KYX_ASSERT(ACount >= 1);
  KYX_ASSERT(CheckedAdd(AFrom, ACount) <= FDimention);
  // The target must have room for ACount records and must not overlap this vector's own array, as
  // memcpy requires.
  std::memcpy(static_cast<void*>(AValues), FPElements + AFrom, sizeof(TkyxComplexRecord) * static_cast<size_t>(ACount));
}

void TkyxVectorOfComplex_Base::ElementsLoad(int32_t AFrom, int32_t ACount,
                                            const TArrayOfkyxComplexLoadProcO& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  KYX_ASSERT(AFrom >= 0);
  // A negative count would hand the callback a count it cannot use.
  KYX_ASSERT(ACount >= 0);
  KYX_ASSERT(CheckedAdd(AFrom, ACount) <= FDimention);
  // The callback reads the vector's own records in place, with no copy even for a partial range.
  // The pointer is good only as long as the vector is.
  ALoadProc(FPElements + AFrom, ACount);
}

TkyxVectorOfComplex::TkyxVectorOfComplex(std::vector<TkyxComplexRecord>&& AElements)
    : TkyxVectorOfComplex_Base(AElements.data(), CheckedCast<int32_t>(AElements.size())),
      FElements(std::move(AElements)) {}

TkyxVectorOfComplex::TkyxVectorOfComplex(int32_t ADimention)
    : TkyxVectorOfComplex(std::vector<TkyxComplexRecord>(static_cast<size_t>(std::max(ADimention, 0)))) {}

TkyxVectorOfComplex::TkyxVectorOfComplex(const TkyxComplexRecord* AElements, int32_t ACount)
    : TkyxVectorOfComplex(std::vector<TkyxComplexRecord>(AElements, AElements + std::max(ACount, 0))) {}

namespace {
// Pairs the two arrays by index: real parts 1, 2 and imaginary parts 3, 4 give (1, 3) and (2, 4).
// As a function of its own it can check the lengths before the delegated constructor runs.
std::vector<TkyxComplexRecord> RecordsOf(const std::vector<double>& AElements_Re,
                                         const std::vector<double>& AElements_Im) {
  KYX_ASSERT(AElements_Re.size() == AElements_Im.size());
  std::vector<TkyxComplexRecord> result(AElements_Re.size());
  for (size_t i = 0; i < result.size(); ++i) result[i] = TkyxComplexRecord(AElements_Re[i], AElements_Im[i]);
  return result;
}
}  // namespace

TkyxVectorOfComplex::TkyxVectorOfComplex(const std::vector<double>& AElements_Re,
                                         const std::vector<double>& AElements_Im)
    : TkyxVectorOfComplex(RecordsOf(AElements_Re, AElements_Im)) {}

TkyxVectorOfComplex::TkyxVectorOfComplex(double AElement_Re, double AElement_Im, int32_t ACount)
    : TkyxVectorOfComplex(ACount) {
  // The delegated constructor has finished by now, so FPElements already points to ACount records.
  AssignConst(FPElements, AElement_Re, AElement_Im, ACount);
}

// A record is two doubles, which makes 16 bytes for each element.
int64_t TkyxVectorOfComplex::MemSizeGet() const {
  return static_cast<int64_t>(sizeof(*this)) + 16 * static_cast<int64_t>(FDimention);
}

// The source is asked for its address before the reference is moved, and the reference then keeps
// the shared records alive.
TkyxVectorOfComplex_Window::TkyxVectorOfComplex_Window(IRef<IkyxVectorOfComplex_Buffer> ASource, int32_t AIndexFrom,
                                                       int32_t ACount)
    : TkyxVectorOfComplex_Base(ASource->PDataGet() + AIndexFrom, ACount), FSource(std::move(ASource)) {}

int64_t TkyxVectorOfComplex_Window::MemSizeGet() const { return static_cast<int64_t>(sizeof(*this)); }

namespace {

// Declared ahead because the two classes need each other: the face stores pointers to its views,
// and the view calls methods of the face.
class TkyxVectorOfComplex_Part_VectorOfDouble_ComObject;

// The reference-counted face of a complex vector, with its two part views
// made on first request and freed with it.
class TkyxVectorOfComplex_ComObject_Base : public TInterfacedObject,
                                           public IkyxVectorOfComplex,
                                           public IkyxVectorOfComplex_Buffer {
public:
  ~TkyxVectorOfComplex_ComObject_Base() override;

  bool IsEmptyGet() const override { return false; }
  IRef<IkyxVectorOfDouble> ImGet() override { return PartGet(kyxcpImaginary); }
  IRef<IkyxVectorOfDouble> PartGet(TkyxComplexPart APart) override;
  IRef<IkyxVectorOfDouble> ReGet() override { return PartGet(kyxcpReal); }

private:
  // Slot 0 is the real part and slot 1 the imaginary one. Both start as null, are filled by
  // PartGet and are then kept until the face is destroyed.
  std::array<std::atomic<TkyxVectorOfComplex_Part_VectorOfDouble_ComObject*>, 2> FParts{};
};

class TkyxVectorOfComplex_Part_VectorOfDouble_ComObject final : public TkyxVectorOfDouble_Part_Base {
public:
  // The base is initialised before FController and FPart, so it has to work from the arguments. It
  // calls virtual methods of the controller, which therefore must be fully constructed; creating
  // views on request ensures that.
  TkyxVectorOfComplex_Part_VectorOfDouble_ComObject(TkyxVectorOfComplex_ComObject_Base* AController,
                                                    TkyxComplexPart APart)
      : TkyxVectorOfDouble_Part_Base(AController, PartFirstOf(AController, APart), AController->DimentionGet()),
        FController(AController),
        FPart(APart) {}

  // Goes through the controller, so a bad index raises the same "Index out of bounds" as a read of
  // the complex vector itself.
  double ElementGet(int32_t AIndex) const override { return FController->Element_PartGet(FPart, AIndex); }

protected:
  const void* ControllerPartDataGet() override { return PartFirstOf(FController, FPart); }

private:
  static const double* PartFirstOf(TkyxVectorOfComplex_ComObject_Base* AController, TkyxComplexPart APart) {
    return &AController->PDataGet()[0].Parts[APart == kyxcpReal ? 0 : 1];
  }

  // Stands beside the base's private pointer of the same name, because the calls made here need
  // the full class and not just IInterface.
  TkyxVectorOfComplex_ComObject_Base* const FController;  // not counted: it owns this view
  const TkyxComplexPart FPart;
};

// The views are deleted directly, since they have no reference count of their own. The
// implementation with the records is already gone at this point, so a view's destructor must not
// read elements; it only frees its buffer.
TkyxVectorOfComplex_ComObject_Base::~TkyxVectorOfComplex_ComObject_Base() {
  for (auto& part : FParts) delete part.load(std::memory_order_acquire);
}

// Returns the same view for each request for a part. Threads that come first together may each
// create one, but only one is stored.
IRef<IkyxVectorOfDouble> TkyxVectorOfComplex_ComObject_Base::PartGet(TkyxComplexPart APart) {
  std::atomic<TkyxVectorOfComplex_Part_VectorOfDouble_ComObject*>& slot = FParts[APart == kyxcpReal ? 0 : 1];
  TkyxVectorOfComplex_Part_VectorOfDouble_ComObject* part = slot.load(std::memory_order_acquire);
  if (part == nullptr) {
    auto created = std::make_unique<TkyxVectorOfComplex_Part_VectorOfDouble_ComObject>(this, APart);
    // If another thread was faster, the exchange loads its view into part, and the one created
    // here is deleted at the end of the block.
    if (slot.compare_exchange_strong(part, created.get(), std::memory_order_acq_rel)) part = created.release();
  }
  // This reference counts on the complex vector through the view's _AddRef, so the caller may drop
  // the vector and still use the part.
  return IRef<IkyxVectorOfDouble>(part);
}

// Completes the face with the calls that depend on the implementation, for owning vectors and
// windows. The handling of the views stays in the base, which does not need to know the type.
template <class TImpl>
class TkyxVectorOfComplex_ComObjectT : public TkyxVectorOfComplex_ComObject_Base {
public:
  explicit TkyxVectorOfComplex_ComObjectT(std::unique_ptr<TImpl> AVectorImpl) : FVectorImpl(std::move(AVectorImpl)) {
    KYX_ASSERT(FVectorImpl != nullptr);
  }

  int32_t DimentionGet() const override { return FVectorImpl->DimentionGet(); }
  TkyxComplexRecord ElementGet(int32_t AIndex) const override { return FVectorImpl->ElementGet(AIndex); }
  double Element_ImGet(int32_t AIndex) const override { return FVectorImpl->Element_ImGet(AIndex); }
  double Element_PartGet(TkyxComplexPart APart, int32_t AIndex) const override {
    return FVectorImpl->Element_PartGet(APart, AIndex);
  }
  double Element_ReGet(int32_t AIndex) const override { return FVectorImpl->Element_ReGet(AIndex); }
  void ElementsCopy(int32_t AFrom, int32_t ACount, TkyxComplexRecord* AValues) const override {
    FVectorImpl->ElementsCopy(AFrom, ACount, AValues);
  }
  void ElementsLoad(int32_t AFrom, int32_t ACount, const TArrayOfkyxComplexLoadProcO& ALoadProc) const override {
    FVectorImpl->ElementsLoad(AFrom, ACount, ALoadProc);
  }
  int64_t MemSizeGet() const override { return FVectorImpl->MemSizeGet(); }
  PFixedArrayOfkyxComplexRecord PDataGet() override { return FVectorImpl->PDataGet(); }

protected:
  // Freed before the part views (members go before the base).
  std::unique_ptr<TImpl> FVectorImpl;
};

class TkyxVectorOfComplex_ComObject final : public TkyxVectorOfComplex_ComObjectT<TkyxVectorOfComplex> {
public:
  using TkyxVectorOfComplex_ComObjectT::TkyxVectorOfComplex_ComObjectT;
};

class TkyxVectorOfComplex_Window_ComObject final : public TkyxVectorOfComplex_ComObjectT<TkyxVectorOfComplex_Window> {
public:
  using TkyxVectorOfComplex_ComObjectT::TkyxVectorOfComplex_ComObjectT;
};

IRef<IkyxVectorOfComplex> ComplexVectorOf(std::unique_ptr<TkyxVectorOfComplex> AImpl) {
  return IRef<IkyxVectorOfComplex>(new TkyxVectorOfComplex_ComObject(std::move(AImpl)));
}

}  // namespace

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreate(const std::vector<double>& AElements_Re,
                                                        const std::vector<double>& AElements_Im) {
  // Tested before the test for emptiness, so that an empty array paired with a filled one fails
  // instead of giving the empty vector.
  KYX_ASSERT(AElements_Re.size() == AElements_Im.size());
  // Empty input gives the shared empty vector, as for doubles and cardinals,
  // instead of failing the element-pointer check.
  if (AElements_Re.empty()) return Empty();
  return ComplexVectorOf(std::make_unique<TkyxVectorOfComplex>(AElements_Re, AElements_Im));
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreate(std::span<const TkyxComplexRecord> AElements) {
  if (AElements.empty()) return Empty();
  return ComplexVectorOf(
      std::make_unique<TkyxVectorOfComplex>(AElements.data(), CheckedCast<int32_t>(AElements.size())));
}

// Copies the records. A count of 0 fails the assertion and does not give the shared empty vector.
IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreate(const TkyxComplexRecord* ABuffer, int32_t ACount) {
  KYX_ASSERT(ACount > 0);
  return ComplexVectorOf(std::make_unique<TkyxVectorOfComplex>(ABuffer, ACount));
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreateBuffer(int32_t ADimention) {
  KYX_ASSERT(ADimention > 0);
  return ComplexVectorOf(std::make_unique<TkyxVectorOfComplex>(ADimention));
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreateConst(double AElement_Re, double AElement_Im, int32_t ACount) {
  // Besides saving an object, this keeps a count of 0 away from the pointer check in the
  // constructor of the implementation.
  if (ACount <= 0) return Empty();
  return ComplexVectorOf(std::make_unique<TkyxVectorOfComplex>(AElement_Re, AElement_Im, ACount));
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::CoCreateWindow(const IRef<IkyxVectorOfComplex>& AVector,
                                                              int32_t AIndexFrom, int32_t ACount) {
  return TkyxVectorOfComplex_Window::CoCreate(AVector, AIndexFrom, ACount);
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex::Empty() { return EmptyInstances().VectorOfComplex; }

// Writes the same record ACount times; ABuffer must have the room, and a count of 0 or less writes
// nothing.
void TkyxVectorOfComplex::AssignConst(TkyxComplexRecord* ABuffer, double ARe, double AIm, int32_t ACount) {
  std::fill_n(ABuffer, std::max(ACount, 0), TkyxComplexRecord(ARe, AIm));
}

IRef<IkyxVectorOfComplex> TkyxVectorOfComplex_Window::CoCreate(const IRef<IkyxVectorOfComplex>& AVector,
                                                               int32_t AIndexFrom, int32_t ACount) {
  KYX_ASSERT(static_cast<bool>(AVector));
  KYX_ASSERT(AIndexFrom >= 0);
  // A negative count would make a vector of negative dimension.
  KYX_ASSERT(ACount >= 0);
  // Start and count together must stay within the source: for 10 records, 4 and 6 are the last
  // fit, and 5 and 6 fail.
  KYX_ASSERT(CheckedAdd(AIndexFrom, ACount) <= AVector->DimentionGet());
  // The window needs direct access to the records, so a vector without the buffer interface is
  // refused with an exception.
  IRef<IkyxVectorOfComplex_Buffer> source = AVector.As<IkyxVectorOfComplex_Buffer>();
  if (!source) RaiseInterfaceNotSupported();
  return IRef<IkyxVectorOfComplex>(new TkyxVectorOfComplex_Window_ComObject(
      std::make_unique<TkyxVectorOfComplex_Window>(std::move(source), AIndexFrom, ACount)));
}

// --- Maps ----------------------------------------------------------------------------

TkyxMapOfCardinal::TkyxMapOfCardinal(const std::vector<uint32_t>& AElements_Arg,
                                     const std::vector<uint32_t>& AElements_Value) {
  // The arrays are paired by index: arguments 1, 2 and values 10, 20 give the records (1, 10) and
  // (2, 20). Two empty arrays are accepted and make a map without records.
  KYX_ASSERT(AElements_Arg.size() == AElements_Value.size());
  FElements.resize(AElements_Arg.size());
  for (size_t i = 0; i < FElements.size(); ++i) FElements[i] = {AElements_Arg[i], AElements_Value[i]};
}

TkyxMapOfCardinal::TkyxMapOfCardinal(int32_t AElementCount) {
  // A negative count would become a huge size in the conversion below. A count of 0 is allowed.
  if (AElementCount < 0) RaiseRangeError();
  FElements.resize(static_cast<size_t>(AElementCount));
}

TkyxMapOfCardinal::TkyxMapOfCardinal(const TkyxMapOfCardinalRecord* ABuffer, int32_t ACount) {
  // Copying starts at record 0 of the given buffer, which must exist.
  if (ACount <= 0) RaiseRangeError();
  FElements.assign(ABuffer, ABuffer + ACount);
}

// Reads the whole record through ElementGet, so the index check is in one place.
uint32_t TkyxMapOfCardinal::ArgGet(int32_t AIndex) const { return ElementGet(AIndex).Arg; }

TkyxMapOfCardinalRecord TkyxMapOfCardinal::ElementGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ElementCountGet()) RaiseRangeError();
  return FElements[static_cast<size_t>(AIndex)];
}

uint32_t TkyxMapOfCardinal::ValueGet(int32_t AIndex) const { return ElementGet(AIndex).Value; }

void TkyxMapOfCardinal::ArgsGet() const { throw EkyxExpression_NotImplemented(this, "ArgsGet"); }

void TkyxMapOfCardinal::ValuesGet() const { throw EkyxExpression_NotImplemented(this, "ValuesGet"); }

// A record is two cardinals, which makes 8 bytes for each.
int64_t TkyxMapOfCardinal::MemSizeGet() const {
  return static_cast<int64_t>(sizeof(*this)) + 8 * static_cast<int64_t>(FElements.size());
}

TkyxMapOfDouble::TkyxMapOfDouble(const double* APElements_Arg, const double* APElements_Value, int32_t ACount) {
  // A count of 0 is allowed here, and then neither array is read. The constructor that takes
  // records needs at least one.
  if (ACount < 0) RaiseRangeError();
  FElements.resize(static_cast<size_t>(ACount));
  for (size_t i = 0; i < FElements.size(); ++i) {
    FElements[i].Arg = APElements_Arg[i];
    FElements[i].Value = APElements_Value[i];
  }
}

// Copies the records, so the buffer is not needed afterwards. A count of 0 or less raises.
TkyxMapOfDouble::TkyxMapOfDouble(const TkyxMapOfDoubleRecord* ABuffer, int32_t ACount) {
  if (ACount <= 0) RaiseRangeError();
  FElements.assign(ABuffer, ABuffer + ACount);
}

double TkyxMapOfDouble::ArgGet(int32_t AIndex) const { return ElementGet(AIndex).Arg; }

TkyxMapOfDoubleRecord TkyxMapOfDouble::ElementGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= ElementCountGet()) RaiseRangeError();
  return FElements[static_cast<size_t>(AIndex)];
}

double TkyxMapOfDouble::Element_PartGet(TkyxMapPart APart, int32_t AIndex) const {
  // ElementGet checks the index first. Index 0 of Parts is the argument and 1 the value.
  return ElementGet(AIndex).Parts[APart == kyxmpArg ? 0 : 1];
}

double TkyxMapOfDouble::ValueGet(int32_t AIndex) const { return ElementGet(AIndex).Value; }

// A record is two doubles, so 50 records add 800 bytes to the object's own size.
int64_t TkyxMapOfDouble::MemSizeGet() const {
  return static_cast<int64_t>(sizeof(*this)) + 16 * static_cast<int64_t>(FElements.size());
}

namespace {

class TkyxMapOfCardinal_ComObject final : public TInterfacedObject,
                                          public IkyxMapOfCardinal,
                                          public IkyxMapOfCardinal_Buffer {
public:
  explicit TkyxMapOfCardinal_ComObject(std::unique_ptr<TkyxMapOfCardinal> AMapImpl) : FMapImpl(std::move(AMapImpl)) {
    KYX_ASSERT(FMapImpl != nullptr);
  }

  int32_t ElementCountGet() const override { return FMapImpl->ElementCountGet(); }
  bool IsEmptyGet() const override { return false; }
  uint32_t ArgGet(int32_t AIndex) const override { return FMapImpl->ArgGet(AIndex); }
  // There is no return statement because the called method always throws. If it ever returned,
  // control would run off the end of a function that must give a value, which is undefined. The
  // same goes for ValuesGet.
  IRef<IkyxVectorOfCardinal> ArgsGet() override { FMapImpl->ArgsGet(); }
  TkyxMapOfCardinalRecord ElementGet(int32_t AIndex) const override { return FMapImpl->ElementGet(AIndex); }
  uint32_t ValueGet(int32_t AIndex) const override { return FMapImpl->ValueGet(AIndex); }
  IRef<IkyxVectorOfCardinal> ValuesGet() override { FMapImpl->ValuesGet(); }
  int64_t MemSizeGet() const override { return FMapImpl->MemSizeGet(); }
  PFixedArrayOfkyxMapOfCardinalRecord PDataGet() override { return FMapImpl->PDataGet(); }

private:
  std::unique_ptr<TkyxMapOfCardinal> FMapImpl;
};

class TkyxMapOfDouble_Part_VectorOfDouble_ComObject;

// The reference-counted face of a double map. It owns the map and the views of its two columns,
// which are made when first requested, and a reference to a column keeps this whole object alive.
class TkyxMapOfDouble_ComObject final : public TInterfacedObject,
                                        public IkyxMapOfDouble,
                                        public IkyxMapOfDouble_Buffer {
public:
  explicit TkyxMapOfDouble_ComObject(std::unique_ptr<TkyxMapOfDouble> AMapImpl) : FMapImpl(std::move(AMapImpl)) {
    KYX_ASSERT(FMapImpl != nullptr);
  }
  // Defined further down, where the class of the column views is complete and can be deleted.
  ~TkyxMapOfDouble_ComObject() override;

  int32_t ElementCountGet() const override { return FMapImpl->ElementCountGet(); }
  bool IsEmptyGet() const override { return false; }
  double ArgGet(int32_t AIndex) const override { return FMapImpl->ArgGet(AIndex); }
  IRef<IkyxVectorOfDouble> ArgsGet() override { return PartGet(kyxmpArg); }
  TkyxMapOfDoubleRecord ElementGet(int32_t AIndex) const override { return FMapImpl->ElementGet(AIndex); }
  double Element_PartGet(TkyxMapPart APart, int32_t AIndex) const override {
    return FMapImpl->Element_PartGet(APart, AIndex);
  }
  IRef<IkyxVectorOfDouble> PartGet(TkyxMapPart APart) override;
  double ValueGet(int32_t AIndex) const override { return FMapImpl->ValueGet(AIndex); }
  IRef<IkyxVectorOfDouble> ValuesGet() override { return PartGet(kyxmpValue); }
  PFixedArrayOfkyxMapOfDoubleRecord PDataGet() override { return FMapImpl->PDataGet(); }

private:
  std::unique_ptr<TkyxMapOfDouble> FMapImpl;
  // Slot 0 holds the view of the arguments and slot 1 that of the values; null means not requested
  // yet.
  std::array<std::atomic<TkyxMapOfDouble_Part_VectorOfDouble_ComObject*>, 2> FParts{};
};

// A column of a double map as a double vector; built as the part views of
// complex vectors, but a bad index raises "Range check error", as the map's
// own reads do.
class TkyxMapOfDouble_Part_VectorOfDouble_ComObject final : public TkyxVectorOfDouble_Part_Base {
public:
  // Takes the column's address and the record count from the finished controller. Only the
  // arguments can be used for this, as the fields are set after the base.
  TkyxMapOfDouble_Part_VectorOfDouble_ComObject(TkyxMapOfDouble_ComObject* AController, TkyxMapPart APart)
      : TkyxVectorOfDouble_Part_Base(AController, PartFirstOf(AController, APart), AController->ElementCountGet()),
        FController(AController),
        FPart(APart) {}

  double ElementGet(int32_t AIndex) const override { return FController->Element_PartGet(FPart, AIndex); }

protected:
  const void* ControllerPartDataGet() override { return PartFirstOf(FController, FPart); }

private:
  static const double* PartFirstOf(TkyxMapOfDouble_ComObject* AController, TkyxMapPart APart) {
    TkyxMapOfDoubleRecord* records = static_cast<IkyxMapOfDouble_Buffer*>(AController)->PDataGet();
    // A map without records may have no array, and indexing record 0 would then be invalid. The
    // view gets a null address instead, which its dimension of 0 keeps from being read.
    return records == nullptr ? nullptr : &records[0].Parts[APart == kyxmpArg ? 0 : 1];
  }

  TkyxMapOfDouble_ComObject* const FController;  // not counted: it owns this view
  const TkyxMapPart FPart;
};

TkyxMapOfDouble_ComObject::~TkyxMapOfDouble_ComObject() {
  // The map goes first, then the views, the same order as in complex vectors. Left to the members'
  // own destruction, the map would go after the loop.
  FMapImpl.reset();
  for (auto& part : FParts) delete part.load(std::memory_order_acquire);
}

// Works as PartGet of the complex vector does: one view for each column, created without a lock,
// with a late duplicate thrown away.
IRef<IkyxVectorOfDouble> TkyxMapOfDouble_ComObject::PartGet(TkyxMapPart APart) {
  std::atomic<TkyxMapOfDouble_Part_VectorOfDouble_ComObject*>& slot = FParts[APart == kyxmpArg ? 0 : 1];
  TkyxMapOfDouble_Part_VectorOfDouble_ComObject* part = slot.load(std::memory_order_acquire);
  if (part == nullptr) {
    auto created = std::make_unique<TkyxMapOfDouble_Part_VectorOfDouble_ComObject>(this, APart);
    if (slot.compare_exchange_strong(part, created.get(), std::memory_order_acq_rel)) part = created.release();
  }
  return IRef<IkyxVectorOfDouble>(part);
}

IRef<IkyxMapOfCardinal> CardinalMapOf(std::unique_ptr<TkyxMapOfCardinal> AImpl) {
  return IRef<IkyxMapOfCardinal>(new TkyxMapOfCardinal_ComObject(std::move(AImpl)));
}

IRef<IkyxMapOfDouble> DoubleMapOf(std::unique_ptr<TkyxMapOfDouble> AImpl) {
  return IRef<IkyxMapOfDouble>(new TkyxMapOfDouble_ComObject(std::move(AImpl)));
}

}  // namespace

// A count of 0 or less raises a range error in the constructor. The shared empty map has to be
// requested through Empty.
IRef<IkyxMapOfCardinal> TkyxMapOfCardinal::CoCreate(const TkyxMapOfCardinalRecord* ABuffer, int32_t ACount) {
  return CardinalMapOf(std::make_unique<TkyxMapOfCardinal>(ABuffer, ACount));
}

// Two empty arrays give a new map without records, which is not the shared instance and answers
// false to IsEmptyGet.
IRef<IkyxMapOfCardinal> TkyxMapOfCardinal::CoCreate(const std::vector<uint32_t>& AElements_Arg,
                                                    const std::vector<uint32_t>& AElements_Value) {
  return CardinalMapOf(std::make_unique<TkyxMapOfCardinal>(AElements_Arg, AElements_Value));
}

// The caller can fill the records through the buffer interface. A count of 0 is accepted, other
// than in the buffer factories of the vectors.
IRef<IkyxMapOfCardinal> TkyxMapOfCardinal::CoCreateBuffer(int32_t AElementCount) {
  return CardinalMapOf(std::make_unique<TkyxMapOfCardinal>(AElementCount));
}

IRef<IkyxMapOfCardinal> TkyxMapOfCardinal::Empty() { return EmptyInstances().MapOfCardinal; }

IRef<IkyxMapOfDouble> TkyxMapOfDouble::CoCreate(const TkyxMapOfDoubleRecord* ABuffer, int32_t ACount) {
  return DoubleMapOf(std::make_unique<TkyxMapOfDouble>(ABuffer, ACount));
}

// Builds the records from two separate arrays of at least ACount elements each, and accepts a
// count of 0.
IRef<IkyxMapOfDouble> TkyxMapOfDouble::CoCreate(const double* APElements_Arg, const double* APElements_Value,
                                                int32_t ACount) {
  return DoubleMapOf(std::make_unique<TkyxMapOfDouble>(APElements_Arg, APElements_Value, ACount));
}

IRef<IkyxMapOfDouble> TkyxMapOfDouble::CoCreate(const std::vector<double>& AElements_Arg,
                                                const std::vector<double>& AElements_Value) {
  KYX_ASSERT(AElements_Arg.size() == AElements_Value.size());
  // Copying starts at element 0 of each array, which must exist.
  if (AElements_Arg.empty()) RaiseRangeError();
  return CoCreate(AElements_Arg.data(), AElements_Value.data(), CheckedCast<int32_t>(AElements_Arg.size()));
}

IRef<IkyxMapOfDouble> TkyxMapOfDouble::CoCreate(const IRef<IkyxVectorOfDouble>& AElements_Arg,
                                                const IRef<IkyxVectorOfDouble>& AElements_Value) {
  KYX_ASSERT(static_cast<bool>(AElements_Arg));
  KYX_ASSERT(static_cast<bool>(AElements_Value));
  // The two vectors are read in step up to a single count, so a shorter one would be read past its
  // end.
  KYX_ASSERT(AElements_Arg->DimentionGet() == AElements_Value->DimentionGet());
  // The references stay in local variables until the copy is done, which keeps the arrays behind
  // the two pointers valid.
  IRef<IkyxVectorOfDouble_Buffer> args = AElements_Arg.As<IkyxVectorOfDouble_Buffer>();
  if (!args) RaiseInterfaceNotSupported();
  IRef<IkyxVectorOfDouble_Buffer> values = AElements_Value.As<IkyxVectorOfDouble_Buffer>();
  if (!values) RaiseInterfaceNotSupported();
  // For a part view this call makes the view's own copy of its elements, or returns the one made
  // earlier.
  const double* pArgs = args->PDataGet();
  const double* pValues = values->PDataGet();
  // The elements are copied into the new map, which keeps no reference to the two vectors; later
  // changes to them do not reach it.
  return CoCreate(pArgs, pValues, AElements_Arg->DimentionGet());
}

IRef<IkyxMapOfDouble> TkyxMapOfDouble::Empty() { return EmptyInstances().MapOfDouble; }

// --- Scalars -------------------------------------------------------------------------

namespace {

// The face of a single double. The value can only be read through it, so an instance can be shared
// without one holder changing it for another.
class TkyxDouble_ComObject final : public TInterfacedObject, public IkyxDouble {
public:
  explicit TkyxDouble_ComObject(std::unique_ptr<TkyxDouble> AkyxDoubleImpl)
      : FkyxDoubleImpl(std::move(AkyxDoubleImpl)) {}

  bool IsEmptyGet() const override { return false; }
  double ValueGet() const override { return FkyxDoubleImpl->ValueGet(); }

private:
  std::unique_ptr<TkyxDouble> FkyxDoubleImpl;
};

}  // namespace

// Wraps the value as it is, NaN and infinities included, in a new object for each call.
IRef<IkyxDouble> TkyxDouble::CoCreate(double AValue) {
  return IRef<IkyxDouble>(new TkyxDouble_ComObject(std::make_unique<TkyxDouble>(AValue)));
}

IRef<IkyxDouble> TkyxDouble::Empty() { return EmptyInstances().Double; }

}  // namespace kyx
