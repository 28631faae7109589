#pragma once
// Bounded waits of the analysis-event tests on the main thread (the
// user-interface thread): one that serves the main thread's queue, so that
// pumps deliver, and one that does not, so that a pump's hand-over stays
// blocked. The patience is far above what a loaded machine needs: only a
// real hang reaches it.

#include <cstdint>
#include <functional>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx::rtaevent_test {

inline constexpr int64_t CPatience__ns = 10LL * 1000000000LL;

inline int64_t Now__ns() { return ClockServiceGet()->PerformanceCounter(); }

// Serves the main thread's queue until APredicate holds; false when the
// patience ran out first.
inline bool ServeUntil(const std::function<bool()>& APredicate) {
  const int64_t deadline = Now__ns() + CPatience__ns;
  while (!APredicate()) {
    if (Now__ns() > deadline) return false;
    CheckSynchronize(1);
  }
  return true;
}

// Waits without serving the main thread's queue until APredicate holds;
// false when the patience ran out first.
inline bool WaitPlain(const std::function<bool()>& APredicate) {
  IRef<IClockService> clock = ClockServiceGet();
  const int64_t deadline = clock->PerformanceCounter() + CPatience__ns;
  while (!APredicate()) {
    if (clock->PerformanceCounter() > deadline) return false;
    clock->SleepUntil(clock->PerformanceCounter() + 100000);
  }
  return true;
}

}  // namespace kyx::rtaevent_test
