#include "lib/RTL/kyxTimeCounter.h"

#include <atomic>

#include "platform/rtl/ClockService.h"

namespace kyx {

double TkyxTimeCounter::AdjustmentFactorCalculate() const { return 1.0; }

double TkyxTimeCounter::QueryFrequency__TicsPerMilliSecond() const {
  return static_cast<double>(QueryFrequency__TicsPerSecond()) / 1000.0;
}

double TkyxTimeCounter::QueryFrequency__TicsPerNanoSecond() const {
  return static_cast<double>(QueryFrequency__TicsPerSecond()) / 1e9;
}

double TkyxTimeCounter::QueryTime__ms() const { return TickCountToTime__ms(QueryTickCount()); }

double TkyxTimeCounter::TickCountToTime__ms(int64_t ATickCount) const {
  return static_cast<double>(ATickCount) / QueryFrequency__TicsPerMilliSecond();
}

double TkyxTimeCounter::TickCountToTime__ns(int64_t ATickCount) const {
  return static_cast<double>(ATickCount) / QueryFrequency__TicsPerNanoSecond();
}

namespace {

// 0 until first use. Threads that meet here first all compute the same
// values, so no lock is needed.
std::atomic<int64_t> GTicsPerSecond{0};
std::atomic<double> GTicsPerMilliSecond{0.0};
std::atomic<double> GTicsPerNanoSecond{0.0};

// The system time moves in 100-ns steps here, not in the coarse ticks the
// measurement was made for; a span of one step would give a ratio of mostly
// noise, so the measurement spans at least a millisecond.
constexpr int64_t kAdjustmentSpanMin = 10000;  // file-time units

}  // namespace

TkyxTimeCounterClass TkyxTimeCounter_PerformanceCounter::ClassRef() {
  static const TkyxTimeCounter_PerformanceCounter instance;
  return &instance;
}

int64_t TkyxTimeCounter_PerformanceCounter::QueryFrequency__TicsPerSecond() const {
  int64_t value = GTicsPerSecond.load(std::memory_order_relaxed);
  if (value == 0) {
    value = QueryPerformanceFrequency();
    GTicsPerSecond.store(value, std::memory_order_relaxed);
  }
  return value;
}

double TkyxTimeCounter_PerformanceCounter::QueryFrequency__TicsPerMilliSecond() const {
  double value = GTicsPerMilliSecond.load(std::memory_order_relaxed);
  if (value == 0.0) {
    value = static_cast<double>(QueryFrequency__TicsPerSecond()) / 1000.0;
    GTicsPerMilliSecond.store(value, std::memory_order_relaxed);
  }
  return value;
}

double TkyxTimeCounter_PerformanceCounter::QueryFrequency__TicsPerNanoSecond() const {
  double value = GTicsPerNanoSecond.load(std::memory_order_relaxed);
  if (value == 0.0) {
    value = static_cast<double>(QueryFrequency__TicsPerSecond()) / 1e9;
    GTicsPerNanoSecond.store(value, std::memory_order_relaxed);
  }
  return value;
}

int64_t TkyxTimeCounter_PerformanceCounter::QueryTickCount() const { return ClockServiceGet()->PerformanceCounter(); }

double TkyxTimeCounter_PerformanceCounter::AdjustmentFactorCalculate() const {
  IRef<IClockService> clock = ClockServiceGet();
  const int64_t t0 = clock->FileTime();
  int64_t t1, a;
  do {
    t1 = clock->FileTime();
    a = clock->PerformanceCounter();
  } while (t1 == t0);
  int64_t t2, b;
  do {
    t2 = clock->FileTime();
    b = clock->PerformanceCounter();
    if (t2 < t1) {  // the system time was set back: measure from here
      t1 = t2;
      a = b;
    }
  } while (t2 - t1 < kAdjustmentSpanMin);
  return (static_cast<double>(QueryFrequency__TicsPerSecond()) * static_cast<double>(t2 - t1)) /
         static_cast<double>(b - a) / 10000000.0;
}

TkyxTimeCounterClass TkyxTimeCounter_FileTime::ClassRef() {
  static const TkyxTimeCounter_FileTime instance;
  return &instance;
}

int64_t TkyxTimeCounter_FileTime::QueryTickCount() const { return ClockServiceGet()->FileTime(); }

}  // namespace kyx
