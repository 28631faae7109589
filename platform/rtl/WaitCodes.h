#pragma once
// The results of a wait on several objects, as raw codes: the index of the
// lowest signalled object after WAIT_OBJECT_0, an abandoned object after
// WAIT_ABANDONED_0, a time-out, or a failed wait.

#include <cstdint>

namespace kyx {

inline constexpr uint32_t WAIT_OBJECT_0 = 0;
inline constexpr uint32_t WAIT_ABANDONED_0 = 0x80;
inline constexpr uint32_t WAIT_TIMEOUT = 258;
inline constexpr uint32_t WAIT_FAILED = 0xFFFFFFFFu;
inline constexpr uint32_t MAXIMUM_WAIT_OBJECTS = 64;

}  // namespace kyx
