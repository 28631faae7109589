#pragma once
// A small per-thread table of answers that a shared, locked source gives
// for the same keys again and again: one slot per key, indexed by the key's
// hash, each answer valid for the source's generation in which it was read
// (the source starts a new one whenever an earlier answer may have become
// wrong; generations start at 1, so an empty slot never matches). A key that
// meets another in its slot is read from the source again and takes the
// slot over. Plain data, no lock.

#include <cstddef>
#include <cstdint>

namespace kyx {

// The bits of a pointer that tell apart objects of a few dozen bytes.
inline size_t PointerSlotHash(const void* APointer) {
  const auto address = reinterpret_cast<uintptr_t>(APointer);
  return (address >> 4) ^ (address >> 12);
}

template <class TKey, class TAnswer, size_t N>
class TkyxGenerationSlots {
public:
  // The answer kept for AKey in AGeneration, nullptr when none is.
  static const TAnswer* Find(size_t AHash, const TKey& AKey, uint64_t AGeneration) {
    const TSlot& slot = SlotOf(AHash);
    return slot.Generation == AGeneration && slot.Key == AKey ? &slot.Answer : nullptr;
  }

  static void Keep(size_t AHash, const TKey& AKey, uint64_t AGeneration, const TAnswer& AAnswer) {
    SlotOf(AHash) = TSlot{AKey, AGeneration, AAnswer};
  }

private:
  struct TSlot {
    TKey Key;
    uint64_t Generation;
    TAnswer Answer;
  };

  static TSlot& SlotOf(size_t AHash) {
    thread_local TSlot slots[N];
    return slots[AHash % N];
  }
};

}  // namespace kyx
