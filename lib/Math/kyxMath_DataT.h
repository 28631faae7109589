#pragma once
// The generic base of the numeric vector implementations: the element count,
// the element record with its position, the cached whole-vector peaks and the
// element access that vectors of every element type share. Instantiated for
// cardinals (uint32_t) and doubles; the typed vectors of kyxMath_Data derive
// from it. Users never see these classes: vectors are handed out only as
// the reference-counted interfaces of kyxMath_Data.

#include <atomic>
#include <cstdint>
#include <functional>
#include <vector>

#include "platform/rtl/Object.h"

namespace kyx {

class TkyxVectorBase : public TObject {
  KYX_DECLARE_CLASS(TkyxVectorBase, TObject)
public:
  explicit TkyxVectorBase(int32_t ADimention) : FDimention(ADimention) {}

  // The number of elements.
  int32_t DimentionGet() const { return FDimention; }

protected:
  int32_t FDimention;
};

// One element with its position: 12 bytes for cardinals, 16 for doubles.
template <class T>
struct __attribute__((packed)) TkyxVectorOfTElementRecord {
  T Value;
  uint64_t Index;

  // Index as a signed 32-bit integer; fails an assertion unless Index is
  // below 2147483647.
  int32_t IndexI() const;
  // Element AIndex of AElements with its position.
  static TkyxVectorOfTElementRecord Create(const T* AElements, uint64_t AIndex) {
    return TkyxVectorOfTElementRecord{AElements[AIndex], AIndex};
  }
};
static_assert(sizeof(TkyxVectorOfTElementRecord<uint32_t>) == 12, "cardinal element record: 12 packed bytes");
static_assert(sizeof(TkyxVectorOfTElementRecord<double>) == 16, "double element record: 16 packed bytes");

// A minimum and maximum computed once and then served from memory. Readers
// on several threads may meet the first computation: each computes on its
// own, one of them publishes, none reads a half-written record. Clearing
// (Invalidate) belongs to the writer of the data, who has no concurrent
// readers while it writes.
template <class T>
class TkyxPeaksCache {
public:
  using TRecord = TkyxVectorOfTElementRecord<T>;

  // The cached peaks, or those that ACalculate(AMin, AMax) computes now.
  template <class F>
  void Get(TRecord& AMin, TRecord& AMax, F&& ACalculate) const {
    if (FState.load(std::memory_order_acquire) == kReady) {
      AMin = FMin_;
      AMax = FMax_;
      return;
    }
    ACalculate(AMin, AMax);
    uint8_t expected = kNone;
    if (FState.compare_exchange_strong(expected, kBusy, std::memory_order_acq_rel)) {
      FMin_ = AMin;
      FMax_ = AMax;
      FState.store(kReady, std::memory_order_release);
    }
  }
  bool IsCalculated() const { return FState.load(std::memory_order_acquire) == kReady; }
  // Both records zeroed; the next Get computes again.
  void Invalidate() {
    FMin_ = TRecord{};
    FMax_ = TRecord{};
    FState.store(kNone, std::memory_order_release);
  }

private:
  static constexpr uint8_t kNone = 0, kBusy = 1, kReady = 2;
  mutable std::atomic<uint8_t> FState{kNone};
  mutable TRecord FMax_{};
  mutable TRecord FMin_{};
};

// What vectors of doubles and of cardinals share: the element pointer (never
// null; for a window it points into the viewed vector), index-checked reads,
// copies, peaks. Index checks and range assertions raise before any element
// is touched.
template <class T>
class TkyxVectorT_Base : public TkyxVectorBase {
public:
  using TElementRecord = TkyxVectorOfTElementRecord<T>;
  using TLoadProc = std::function<void(const std::vector<T>&)>;
  using TLoad2Proc = std::function<void(const void*, int32_t)>;

  // APElements must be given (assertion).
  TkyxVectorT_Base(T* APElements, int32_t ADimention);

  // Element AIndex; ERangeError "Index out of bounds" outside 0..dimension-1.
  T ElementGet(int32_t AIndex) const;
  // Copies ACount elements from AFrom; asserts AFrom >= 0, ACount > 0 and
  // AFrom + ACount <= dimension (an overflowing sum raises EIntOverflow).
  void ElementsCopy(int32_t AFrom, int32_t ACount, T* AValues) const;
  // Calls ALoadProc once with an array of the ACount elements from AFrom;
  // plain vectors pass their own array when the whole vector is asked for.
  virtual void ElementsLoad(int32_t AFrom, int32_t ACount, const TLoadProc& ALoadProc) const = 0;
  // Calls ALoadProc once with the address of element AFrom in this vector's
  // own storage and ACount; nothing is copied. Asserts the callback, AFrom >=
  // 0, ACount >= 1 and AFrom + ACount <= dimension.
  void ElementsLoad2(int32_t AFrom, int32_t ACount, const TLoad2Proc& ALoadProc) const;

  // The whole-vector peaks, computed on first use and cached until
  // PeaksInvalidate. A vector of dimension 0 (a window of 0 elements)
  // answers (0, index 0), as the shared empty vector does.
  TElementRecord MaxGet() const;
  TElementRecord MinGet() const;
  // Minimum and maximum over AIndexFrom..AIndexTo (-1: the last element),
  // not cached. Asserts 0 <= AIndexFrom < dimension, AIndexTo = -1 or below
  // the dimension, and AIndexTo >= AIndexFrom. A range of one element gives
  // that element as both, without any NaN test.
  void PeaksCalculate(TElementRecord& AMin, TElementRecord& AMax, int32_t AIndexFrom, int32_t AIndexTo) const;
  // Fills the peak cache when it is empty.
  void PeaksValidate() const;
  void PeaksInvalidate();

  // All elements in a new array.
  std::vector<T> ToArray() const;
  T* PDataGet() const { return FPElements; }

protected:
  // The type's scan of a raw range (AIndexFrom < AIndexTo).
  virtual void PeaksCalculate_Vector(const T* AElements, TElementRecord& AMin, TElementRecord& AMax,
                                     int32_t AIndexTo, int32_t AIndexFrom) const = 0;
  // The three range assertions of ElementsCopy, ElementsLoad and
  // ElementsCopy_ToInteger.
  void CopyRangeCheck(int32_t AFrom, int32_t ACount) const;
  void PeaksGet(TElementRecord& AMin, TElementRecord& AMax) const;

  TkyxPeaksCache<T> FPeaks;
  T* FPElements;
};

extern template class TkyxVectorT_Base<uint32_t>;
extern template class TkyxVectorT_Base<double>;

}  // namespace kyx
