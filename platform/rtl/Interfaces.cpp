/*
 * Counts references atomically, so threads may share an object; the release that reaches zero
 * deletes it.
 */
#include "platform/rtl/Interfaces.h"

namespace kyx {

int32_t TInterfacedObject::_AddRef() noexcept { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int32_t TInterfacedObject::_Release() noexcept {
  const int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (n == 0) delete this;
  return n;
}

}  // namespace kyx
