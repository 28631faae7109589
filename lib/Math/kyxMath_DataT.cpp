/*
 * Gives checked reading, copying and min/max search over a typed array addressed through a raw
 * pointer. Element reads and range requests are tested against the element count before the
 * pointer is used. Requests for whole-vector peaks go through a cache, which calls back into the
 * range scan on a miss; that scan hands ranges of two or more elements to the derived class. Code
 * that changes elements must call PeaksInvalidate afterwards, or the old peaks keep being served.
 */
#include "lib/Math/kyxMath_DataT.h"

#include <cstring>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxVectorBase) {}

template <class T>
int32_t TkyxVectorOfTElementRecord<T>::IndexI() const {
  const uint64_t index = Index;
  // The bound is strict: 2147483646 passes, while 2147483647 fails although it would fit the
  // result type.
  KYX_ASSERT(index < 2147483647u);
  return static_cast<int32_t>(index);
}

template struct TkyxVectorOfTElementRecord<uint32_t>;
template struct TkyxVectorOfTElementRecord<double>;

template <class T>
TkyxVectorT_Base<T>::TkyxVectorT_Base(T* APElements, int32_t ADimention)
    : TkyxVectorBase(ADimention), FPElements(APElements) {
  KYX_ASSERT(APElements != nullptr);
}

template <class T>
T TkyxVectorT_Base<T>::ElementGet(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= FDimention) throw ERangeError("Index out of bounds");
  return FPElements[AIndex];
}

template <class T>
void TkyxVectorT_Base<T>::CopyRangeCheck(int32_t AFrom, int32_t ACount) const {
  KYX_ASSERT(AFrom >= 0);
  KYX_ASSERT(ACount > 0);
  // The sum is the position just past the range, so equality is allowed: with 10 elements, 8 + 2
  // passes and 8 + 3 fails.
  KYX_ASSERT(CheckedAdd(AFrom, ACount) <= FDimention);
}

template <class T>
void TkyxVectorT_Base<T>::ElementsCopy(int32_t AFrom, int32_t ACount, T* AValues) const {
  CopyRangeCheck(AFrom, ACount);
  std::memcpy(AValues, FPElements + AFrom, sizeof(T) * static_cast<size_t>(ACount));
}

template <class T>
void TkyxVectorT_Base<T>::ElementsLoad2(int32_t AFrom, int32_t ACount, const TLoad2Proc& ALoadProc) const {
  KYX_ASSERT(static_cast<bool>(ALoadProc));
  KYX_ASSERT(AFrom >= 0);
  KYX_ASSERT(ACount >= 1);
  KYX_ASSERT(CheckedAdd(AFrom, ACount) <= FDimention);
  ALoadProc(FPElements + AFrom, ACount);
}

template <class T>
void TkyxVectorT_Base<T>::PeaksCalculate(TElementRecord& AMin, TElementRecord& AMax, int32_t AIndexFrom,
                                         int32_t AIndexTo) const {
  KYX_ASSERT(AIndexFrom >= 0 && AIndexFrom < FDimention);
  // Other negative ends, such as -2, pass here but fail the order check below, because AIndexFrom
  // is at least 0.
  KYX_ASSERT(AIndexTo == -1 || AIndexTo < FDimention);
  if (AIndexTo == -1) AIndexTo = FDimention - 1;
  KYX_ASSERT(AIndexTo >= AIndexFrom);
  if (AIndexFrom < AIndexTo) {
    // The end index goes before the start index here, the reverse of this method's own parameters;
    // both are int32_t, so a swap would compile unnoticed.
    PeaksCalculate_Vector(FPElements, AMin, AMax, AIndexTo, AIndexFrom);
  } else {
    AMin = TElementRecord::Create(FPElements, static_cast<uint64_t>(AIndexFrom));
    AMax = AMin;
  }
}

template <class T>
void TkyxVectorT_Base<T>::PeaksGet(TElementRecord& AMin, TElementRecord& AMax) const {
  if (FDimention == 0) {
    // A window of no elements has no peaks to scan: it answers as the shared
    // empty vector does, rather than failing the range check of the scan.
    AMin = TElementRecord{};
    AMax = TElementRecord{};
    return;
  }
  FPeaks.Get(AMin, AMax, [this](TElementRecord& AMinOut, TElementRecord& AMaxOut) {
    PeaksCalculate(AMinOut, AMaxOut, 0, -1);
  });
}

template <class T>
void TkyxVectorT_Base<T>::PeaksValidate() const {
  TElementRecord min, max;
  PeaksGet(min, max);
}

template <class T>
void TkyxVectorT_Base<T>::PeaksInvalidate() {
  FPeaks.Invalidate();
}

template <class T>
typename TkyxVectorT_Base<T>::TElementRecord TkyxVectorT_Base<T>::MaxGet() const {
  TElementRecord min, max;
  PeaksGet(min, max);
  return max;
}

template <class T>
typename TkyxVectorT_Base<T>::TElementRecord TkyxVectorT_Base<T>::MinGet() const {
  TElementRecord min, max;
  PeaksGet(min, max);
  return min;
}

template <class T>
std::vector<T> TkyxVectorT_Base<T>::ToArray() const {
  return std::vector<T>(FPElements, FPElements + FDimention);
}

template class TkyxVectorT_Base<uint32_t>;
template class TkyxVectorT_Base<double>;

}  // namespace kyx
