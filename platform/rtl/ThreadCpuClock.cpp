#include "platform/rtl/ThreadCpuClock.h"

#include <sched.h>
#include <time.h>

namespace kyx {

namespace {

// The kernel's per-thread scheduler clock of a thread id (what
// pthread_getcpuclockid hands out for a pthread): the id negated, shifted by
// three, with the clock kind 2 (scheduler time) and the per-thread bit 4.
clockid_t ThreadCpuClockOf(TThreadID AThreadID) {
  return static_cast<clockid_t>((~static_cast<clockid_t>(AThreadID) << 3) | 4 | 2);
}

}  // namespace

int64_t ThreadCpuTime__ns(TThreadID AThreadID) noexcept {
  timespec ts{};
  if (clock_gettime(ThreadCpuClockOf(AThreadID), &ts) != 0) return -1;
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool ThreadSchedulingIsFifo(TThreadID AThreadID) noexcept {
  return sched_getscheduler(static_cast<pid_t>(AThreadID)) == SCHED_FIFO;
}

}  // namespace kyx
