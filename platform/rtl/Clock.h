#pragma once
// The system's clocks: a monotonic high-resolution counter for measuring
// intervals and the system time as a file time. Only the clock service
// reads them; everything else asks the service (ClockService.h).

#include <cstdint>

namespace kyx {

// Nanoseconds of a monotonic clock since an arbitrary start; never jumps when
// the system time is set.
int64_t QueryPerformanceCounter();
// Ticks of QueryPerformanceCounter per second: 1e9.
int64_t QueryPerformanceFrequency();
// The system time (UTC) in 100-ns units since 1601-01-01.
int64_t GetSystemTimeAsFileTime();

// File time of 1970-01-01 00:00 UTC.
inline constexpr int64_t FileTimeUnixEpoch = 116444736000000000;

// A source of time: the base of the clock service (ClockService.h), which
// is the one that code reads.
class IClock {
public:
  virtual ~IClock();
  // As QueryPerformanceCounter: nanoseconds, monotonic.
  virtual int64_t PerformanceCounter() = 0;
  // As GetSystemTimeAsFileTime.
  virtual int64_t FileTime() = 0;
};

}  // namespace kyx
