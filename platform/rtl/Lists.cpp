/*
 * Keeps untyped pointers in a std::vector and reports items that enter or leave through the
 * virtual Notify. Clear shrinks the list by way of SetCount, which takes items off the end with
 * Delete; Remove and Pack go through Delete as well. FCapacity is the capacity callers see, kept
 * apart from the vector's own, and must not fall below Count(). TObjectList adds ownership purely
 * in its Notify, which frees an object when the report is lnDeleted.
 */
#include "platform/rtl/Lists.h"

#include <algorithm>
#include <string>

#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TList) {}
KYX_IMPLEMENT_CLASS(TObjectList) {}

// --- TList -----------------------------------------------------------------

TList::~TList() { Clear(); }

void TList::Error(const char* AFormat, int32_t AData) {
  // The messages carry one "%d"; the platform formats the offending value there.
  std::string text = AFormat;
  const auto pos = text.find("%d");
  if (pos != std::string::npos) text.replace(pos, 2, std::to_string(AData));
  throw EListError(text);
}

void TList::Grow() {
  // The platform's growth steps: small lists by 4, then 16, then a quarter.
  int32_t delta = 4;
  // From an empty list the steps give 4, 8, 12, 28, 44, 60, 76 and then 95, as 76 / 4 is 19.
  if (FCapacity > 64)
    delta = FCapacity / 4;
  else if (FCapacity > 8)
    delta = 16;
  const int32_t capacity = FCapacity > MaxListSize - delta ? MaxListSize : FCapacity + delta;
  // At the ceiling the clamped capacity no longer exceeds the count, so growth ends in an error
  // here.
  if (capacity <= Count()) Error("List capacity out of bounds (%d)", Count() + 1);
  SetCapacity(capacity);
}

void TList::SetCapacity(int32_t ANewCapacity) {
  if (ANewCapacity < Count() || ANewCapacity > MaxListSize) Error("List capacity out of bounds (%d)", ANewCapacity);
  if (ANewCapacity == FCapacity) return;
  if (ANewCapacity == 0) {
    // Swapping with an empty vector gives the memory back; clear() would keep it. A smaller
    // capacity above 0 only lowers FCapacity.
    std::vector<void*>().swap(FList);
  } else if (ANewCapacity > static_cast<int32_t>(FList.capacity())) {
    FList.reserve(static_cast<size_t>(ANewCapacity));
  }
  FCapacity = ANewCapacity;
}

void TList::SetCount(int32_t ANewCount) {
  if (ANewCount < 0 || ANewCount > MaxListSize) Error("List count out of bounds (%d)", ANewCount);
  if (ANewCount > FCapacity) SetCapacity(ANewCount);
  if (ANewCount > Count()) {
    FList.resize(static_cast<size_t>(ANewCount), nullptr);
    return;
  }
  // Re-read the count each time: a Notify override may take further items out.
  while (Count() > ANewCount) Delete(Count() - 1);
}

void* TList::Items(int32_t AIndex) const {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  return FList[static_cast<size_t>(AIndex)];
}

void TList::SetItems(int32_t AIndex, void* AItem) {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  void* old = FList[static_cast<size_t>(AIndex)];
  // Storing the same pointer again must do nothing: an owning list would otherwise free the object
  // it still holds.
  if (old == AItem) return;
  FList[static_cast<size_t>(AIndex)] = AItem;
  if (old) Notify(old, lnDeleted);
  if (AItem) Notify(AItem, lnAdded);
}

int32_t TList::Add(void* AItem) {
  const int32_t result = Count();
  if (result == FCapacity) Grow();
  FList.push_back(AItem);
  if (AItem) Notify(AItem, lnAdded);
  return result;
}

void TList::Insert(int32_t AIndex, void* AItem) {
  if (AIndex < 0 || AIndex > Count()) Error("List index out of bounds (%d)", AIndex);
  if (Count() == FCapacity) Grow();
  FList.insert(FList.begin() + AIndex, AItem);
  if (AItem) Notify(AItem, lnAdded);
}

void TList::Delete(int32_t AIndex) {
  if (AIndex < 0 || AIndex >= Count()) Error("List index out of bounds (%d)", AIndex);
  void* item = FList[static_cast<size_t>(AIndex)];
  // Taken out before the report, so an override sees the list without the item, and an owned
  // object is freed only once this entry is gone.
  FList.erase(FList.begin() + AIndex);
  if (item) Notify(item, lnDeleted);
}

int32_t TList::Remove(void* AItem) {
  const int32_t result = IndexOf(AItem);
  if (result >= 0) Delete(result);
  return result;
}

void* TList::Extract(void* AItem) {
  const int32_t i = IndexOf(AItem);
  if (i < 0) return nullptr;
  // Erased directly, since the lnDeleted of Delete would make an owning list free the object.
  FList.erase(FList.begin() + i);
  if (AItem) Notify(AItem, lnExtracted);
  return AItem;
}

int32_t TList::IndexOf(void* AItem) const {
  const auto it = std::find(FList.begin(), FList.end(), AItem);
  return it == FList.end() ? -1 : static_cast<int32_t>(it - FList.begin());
}

void TList::Move(int32_t ACurIndex, int32_t ANewIndex) {
  if (ACurIndex == ANewIndex) return;
  if (ANewIndex < 0 || ANewIndex >= Count()) Error("List index out of bounds (%d)", ANewIndex);
  void* item = Items(ACurIndex);
  // ANewIndex counts in the list after the removal: moving 0 to 2 in A, B, C gives B, C, A.
  FList.erase(FList.begin() + ACurIndex);
  FList.insert(FList.begin() + ANewIndex, item);
}

void TList::Exchange(int32_t AIndex1, int32_t AIndex2) {
  if (AIndex1 < 0 || AIndex1 >= Count()) Error("List index out of bounds (%d)", AIndex1);
  if (AIndex2 < 0 || AIndex2 >= Count()) Error("List index out of bounds (%d)", AIndex2);
  std::swap(FList[static_cast<size_t>(AIndex1)], FList[static_cast<size_t>(AIndex2)]);
}

void TList::Clear() {
  // SetCapacity refuses a value below Count(), so the items have to go first.
  SetCount(0);
  SetCapacity(0);
}

void TList::Pack() {
  // Backwards, so that a removal shifts only entries already checked.
  for (int32_t i = Count() - 1; i >= 0; --i)
    if (!FList[static_cast<size_t>(i)]) Delete(i);
}

void TList::Sort(const std::function<int(void*, void*)>& ACompare) {
  // Stable, so items that compare equal keep their order. ACompare also receives any nullptr
  // entries.
  if (Count() > 1) std::stable_sort(FList.begin(), FList.end(), [&](void* a, void* b) { return ACompare(a, b) < 0; });
}

void TList::Notify(void*, TListNotification) {}

// --- TObjectList -----------------------------------------------------------

TObjectList::~TObjectList() {
  // Here, not in ~TList: only now is our Notify (which frees) reachable.
  Clear();
}

void TObjectList::Notify(void* APtr, TListNotification AAction) {
  if (FOwnsObjects && AAction == lnDeleted) delete static_cast<TObject*>(APtr);
  TList::Notify(APtr, AAction);
}

int32_t TObjectList::FindInstanceOf(TClass AClass, bool AExact, int32_t AStartAt) const {
  // A negative start counts as 0 and one past the end finds nothing; passing the last result plus
  // 1 continues a search.
  for (int32_t i = std::max(AStartAt, 0); i < Count(); ++i) {
    TObject* item = Items(i);
    if (!item) continue;
    if (AExact ? item->ClassType() == AClass : item->InheritsFrom(AClass)) return i;
  }
  return -1;
}

}  // namespace kyx
