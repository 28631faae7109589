#pragma once
// Tick counters used through their class: the performance counter (high
// resolution, for measuring intervals) and the system file time, both read
// from the clock service (platform/rtl/ClockService.h).
//
// A counter class is handed around as a TkyxTimeCounterClass, the pointer to
// the class's one stateless instance, and compared by identity:
//
//   TkyxTimeCounterClass counter = TkyxTimeCounter_PerformanceCounter::ClassRef();
//   const int64_t t0 = counter->QueryTickCount();
//   ...
//   const double elapsed__ms = counter->TickCountToTime__ms(counter->QueryTickCount() - t0);

#include <cstdint>

#include "platform/rtl/Object.h"

namespace kyx {

class TkyxTimeCounter;
using TkyxTimeCounterClass = const TkyxTimeCounter*;

class TkyxTimeCounter : public TObject {
public:
  // The ratio of the counter's nominal rate to its rate measured against the
  // system time; 1 in the base.
  virtual double AdjustmentFactorCalculate() const;
  virtual double QueryFrequency__TicsPerMilliSecond() const;
  virtual double QueryFrequency__TicsPerNanoSecond() const;
  virtual int64_t QueryFrequency__TicsPerSecond() const = 0;
  virtual int64_t QueryTickCount() const = 0;
  virtual bool SupportedCheck() const = 0;

  double QueryTime__ms() const;
  double TickCountToTime__ms(int64_t ATickCount) const;
  double TickCountToTime__ns(int64_t ATickCount) const;

protected:
  TkyxTimeCounter() = default;
};

// The platform's monotonic performance counter. Its rates are read once and
// kept for the whole process.
class TkyxTimeCounter_PerformanceCounter : public TkyxTimeCounter {
public:
  static TkyxTimeCounterClass ClassRef();

  // Busy-waits about a millisecond of file time (on a manual clock: until
  // another thread has advanced it that far).
  double AdjustmentFactorCalculate() const override;
  double QueryFrequency__TicsPerMilliSecond() const override;
  double QueryFrequency__TicsPerNanoSecond() const override;
  int64_t QueryFrequency__TicsPerSecond() const override;
  int64_t QueryTickCount() const override;
  bool SupportedCheck() const override { return true; }
};

// The system time as a file time: 100-ns ticks since 1601-01-01, UTC.
class TkyxTimeCounter_FileTime : public TkyxTimeCounter {
public:
  static TkyxTimeCounterClass ClassRef();

  int64_t QueryFrequency__TicsPerSecond() const override { return 10000000; }
  int64_t QueryTickCount() const override;
  bool SupportedCheck() const override { return true; }
};

}  // namespace kyx
