#pragma once
// The clocks of the platform: a monotonic high-resolution counter for
// measuring intervals, the system time as a file time, and a clock interface
// for code whose tests must control time.

#include <atomic>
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

// A source of time that code can be given in place of the system's, so that
// tests run with time advanced by hand.
class IClock {
public:
  virtual ~IClock();
  // As QueryPerformanceCounter: nanoseconds, monotonic.
  virtual int64_t PerformanceCounter() = 0;
  // As GetSystemTimeAsFileTime.
  virtual int64_t FileTime() = 0;
};

// The system's clocks.
IClock& SystemClock();

// A clock that moves only when told; safe to read from any thread.
class TManualClock : public IClock {
public:
  explicit TManualClock(int64_t APerformanceCounter = 0, int64_t AFileTime = FileTimeUnixEpoch);
  int64_t PerformanceCounter() override;
  int64_t FileTime() override;
  // Moves both clocks forward by ANanoseconds (file time in whole 100-ns
  // units; the remainder is carried to the next call).
  void Advance(int64_t ANanoseconds);

private:
  std::atomic<int64_t> FPerformanceCounter;
  const int64_t FFileTimeStart;
  std::atomic<int64_t> FElapsedNs{0};
};

}  // namespace kyx
