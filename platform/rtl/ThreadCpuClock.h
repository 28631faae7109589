#pragma once
// What a thread of this process has used of the processor, and how it is
// scheduled, read from any other thread: the soak rig and the benchmark of
// the media server watch the server thread without running code on it.

#include <cstdint>

#include "platform/rtl/Threads.h"

namespace kyx {

// The processor time AThreadID (a thread of this process) has run, in
// nanoseconds; -1 when the thread is gone or the clock cannot be read.
// Allocates nothing.
int64_t ThreadCpuTime__ns(TThreadID AThreadID) noexcept;

// True when AThreadID runs the first-in-first-out real-time policy.
bool ThreadSchedulingIsFifo(TThreadID AThreadID) noexcept;

}  // namespace kyx
