/*
 * Wraps a Linux timerfd: the constructor creates and arms it, Take reads its expiry counter
 * without blocking, and the destructor closes the descriptor.
 */
#include "platform/rtl/WaitableTimer.h"

#include <sys/timerfd.h>
#include <unistd.h>

#include <cerrno>

#include "platform/rtl/Exceptions.h"

namespace kyx {

TWaitableTimer::TWaitableTimer(uint32_t APeriod__ms) : FPeriod__ms(APeriod__ms < 1 ? 1 : APeriod__ms) {
  FHandle = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
  if (FHandle < 0) RaiseLastOSError();
  itimerspec due{};
  // The first expiry comes almost at once, so that a newly registered stream
  // is sampled right away.
  due.it_value.tv_nsec = 10000;
  // Splits the period because tv_nsec must stay below one second: 2500 ms gives 2 s and 500000000
  // ns.
  due.it_interval.tv_sec = static_cast<time_t>(FPeriod__ms / 1000);
  due.it_interval.tv_nsec = static_cast<long>(FPeriod__ms % 1000) * 1000000L;
  if (timerfd_settime(FHandle, 0, &due, nullptr) != 0) {
    // close may overwrite errno, and the destructor does not run when a constructor throws, so
    // both are handled here.
    const int error = errno;
    close(FHandle);
    FHandle = -1;
    RaiseLastOSError(error);
  }
}

TWaitableTimer::~TWaitableTimer() {
  if (FHandle >= 0) close(FHandle);
}

uint64_t TWaitableTimer::Take() {
  uint64_t expirations = 0;
  for (;;) {
    const ssize_t n = read(FHandle, &expirations, sizeof(expirations));
    if (n == static_cast<ssize_t>(sizeof(expirations))) return expirations;
    if (n < 0 && errno == EINTR) continue;
    // EAGAIN: nothing pending.
    return 0;
  }
}

}  // namespace kyx
