#pragma once
// Handles of kernel objects (files, mappings, kernel-streaming file objects
// and events): pointer-sized, all bits set when there is none.

#include <cstdint>

namespace kyx {

using THandle = uintptr_t;
inline constexpr THandle INVALID_HANDLE_VALUE = ~THandle(0);

}  // namespace kyx
