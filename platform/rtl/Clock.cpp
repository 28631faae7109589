#include "platform/rtl/Clock.h"

#include <time.h>

#include "platform/rtl/Assert.h"

namespace kyx {

int64_t QueryPerformanceCounter() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t QueryPerformanceFrequency() { return 1000000000; }

int64_t GetSystemTimeAsFileTime() {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  return FileTimeUnixEpoch + int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100;
}

IClock::~IClock() = default;

namespace {

class TSystemClock final : public IClock {
public:
  int64_t PerformanceCounter() override { return QueryPerformanceCounter(); }
  int64_t FileTime() override { return GetSystemTimeAsFileTime(); }
};

}  // namespace

IClock& SystemClock() {
  static TSystemClock clock;
  return clock;
}

// Elapsed time is kept in nanoseconds so that advances below 100 ns add up
// in the file time.
TManualClock::TManualClock(int64_t APerformanceCounter, int64_t AFileTime)
    : FPerformanceCounter(APerformanceCounter), FFileTimeStart(AFileTime) {}

int64_t TManualClock::PerformanceCounter() { return FPerformanceCounter.load(std::memory_order_acquire); }

int64_t TManualClock::FileTime() { return FFileTimeStart + FElapsedNs.load(std::memory_order_acquire) / 100; }

void TManualClock::Advance(int64_t ANanoseconds) {
  KYX_ASSERT_MSG(ANanoseconds >= 0, "A clock cannot go back");
  FPerformanceCounter.fetch_add(ANanoseconds, std::memory_order_acq_rel);
  FElapsedNs.fetch_add(ANanoseconds, std::memory_order_acq_rel);
}

}  // namespace kyx
