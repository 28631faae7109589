#pragma once
// A periodic kernel timer whose expirations a thread polls together with
// events: the timer a stream's statistics collector owns and the statistics
// update thread waits on.
//
//   TWaitableTimer timer(4);           // first expiry after 10 µs, then every 4 ms
//   pollfd entry{timer.Handle(), POLLIN, 0};
//   ... poll ... timer.Take();         // serves it: the expirations since the last take
//
// The timer runs on CLOCK_MONOTONIC, a kernel clock: it does not follow the
// clock service, so a test's manual clock neither advances nor holds it.
// Its period is fixed when it is made; a collector that wants another period
// makes a new timer.

#include <cstdint>

namespace kyx {

class TWaitableTimer {
public:
  // Arms the timer: the first expiry comes after 10 µs, then one every
  // APeriod__ms ms (at least 1). A failure of the system calls raises EOSError.
  explicit TWaitableTimer(uint32_t APeriod__ms);
  ~TWaitableTimer();
  TWaitableTimer(const TWaitableTimer&) = delete;
  TWaitableTimer& operator=(const TWaitableTimer&) = delete;

  // The descriptor, readable while an expiration is pending (for polling).
  int Handle() const { return FHandle; }
  uint32_t Period__ms() const { return FPeriod__ms; }
  // Serves the timer: reads and clears the number of expirations since the
  // last take; 0 when none is pending. Never blocks.
  uint64_t Take();

private:
  int FHandle = -1;
  uint32_t FPeriod__ms;
};

}  // namespace kyx
