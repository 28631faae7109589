#pragma once
// Answers that depend only on an object's dynamic type are remembered in
// small per-thread tables of plain data, one slot per type, indexed by the
// type's address; a type that meets another in its slot is asked again and
// takes the slot over. The key holds the type and which TObject of the
// object was given (Top, its distance from the whole object's start): the
// two decide every cast from that pointer. During a constructor or a
// destructor the type is the one in effect there, as for any cast.

#include <cstddef>
#include <cstdint>
#include <typeinfo>

#include "platform/rtl/Object.h"

namespace kyx {

struct TkyxDynamicTypeKey {
  const std::type_info* Type = nullptr;
  std::ptrdiff_t Top = 0;

  bool operator==(const TkyxDynamicTypeKey&) const = default;
};

inline TkyxDynamicTypeKey DynamicTypeKeyOf(const TObject* AObject) {
  const std::ptrdiff_t top =
      reinterpret_cast<const char*>(AObject) - static_cast<const char*>(dynamic_cast<const void*>(AObject));
  return TkyxDynamicTypeKey{&typeid(*AObject), top};
}

// The slot of AKey in a table of ASlots slots.
inline size_t DynamicTypeSlotIndex(const TkyxDynamicTypeKey& AKey, size_t ASlots) {
  const auto address = reinterpret_cast<uintptr_t>(AKey.Type);
  return ((address >> 4) ^ (address >> 13) ^ static_cast<uintptr_t>(AKey.Top)) % ASlots;
}

}  // namespace kyx
