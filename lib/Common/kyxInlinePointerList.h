#pragma once
// An ordered list of pointers whose first N entries live inside the list
// itself. The notification lists hold one or two entries for most objects;
// keeping those in place spares every notifying object a separate block.
// Past N the entries move to the heap, which then grows by doubling.
//
//   TkyxInlinePointerList<TItem, 2> items;
//   items.PushBack(a); items.PushBack(b); items.PushBack(c);   // c goes to the heap with a and b
//   items.EraseAt(0);                                          // b, c
//
// Not copyable; positions move down by one behind an erased entry.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace kyx {

template <class T, size_t N>
class TkyxInlinePointerList {
  static_assert(N > 0);

public:
  TkyxInlinePointerList() = default;
  ~TkyxInlinePointerList() {
    if (FData != FInline) delete[] FData;
  }
  TkyxInlinePointerList(const TkyxInlinePointerList&) = delete;
  TkyxInlinePointerList& operator=(const TkyxInlinePointerList&) = delete;

  size_t Size() const { return FSize; }
  bool Empty() const { return FSize == 0; }
  T* operator[](size_t AIndex) const { return FData[AIndex]; }
  T* Back() const { return FData[FSize - 1]; }
  T* const* begin() const { return FData; }
  T* const* end() const { return FData + FSize; }

  void PushBack(T* AItem) {
    if (FSize == FCapacity) Grow();
    FData[FSize++] = AItem;
  }

  void EraseAt(size_t AIndex) {
    std::memmove(FData + AIndex, FData + AIndex + 1, (FSize - AIndex - 1) * sizeof(T*));
    --FSize;
  }

  // The position of AItem, searched from the end; -1 when absent.
  std::ptrdiff_t LastIndexOf(const T* AItem) const {
    for (size_t i = FSize; i-- > 0;)
      if (FData[i] == AItem) return static_cast<std::ptrdiff_t>(i);
    return -1;
  }

private:
  void Grow() {
    const uint32_t capacity = FCapacity * 2;
    T** data = new T*[capacity];
    std::memcpy(data, FData, FSize * sizeof(T*));
    if (FData != FInline) delete[] FData;
    FData = data;
    FCapacity = capacity;
  }

  T** FData = FInline;
  uint32_t FSize = 0;
  uint32_t FCapacity = N;
  T* FInline[N];
};

}  // namespace kyx
