#pragma once
// The process clock: TkyxHighResolutionTimeProvider::GetCurrentTime gives the
// date-time stamps of every module, from any thread.
//
// The clock is monotonic: it is the local date and time read once for the
// whole process, moved on by the performance counter. It never jumps when
// the system time is set or daylight saving time begins or ends, so
// differences of its values are true intervals; over a long run it may drift
// from the wall clock. Where a date is shown to the user, read the wall clock
// (Now() of platform/rtl/DateTime.h) instead.
//
// Each thread reads the clock through its own provider, created at its first
// read and freed when the thread ends.

#include <cstdint>

#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/DateTime.h"

namespace kyx {

class TkyxHighResolutionTimeProvider : public TObject {
public:
  // ATimeCounterClass must not be null (consistency check).
  explicit TkyxHighResolutionTimeProvider(TkyxTimeCounterClass ATimeCounterClass);

  TkyxTimeCounterClass TimeCounterClass() const { return FTimeCounterClass; }
  // The process clock read with this provider's counter (millisecond
  // resolution or better).
  TDateTime CurrentTime() const;

  // The process clock, through the calling thread's provider. Before the
  // module is initialised and after it is finalised: the wall clock.
  static TDateTime GetCurrentTime();
  // The number of providers alive (one per thread that has read the clock
  // and not ended yet); -1 outside the module's lifetime.
  static int32_t ProvidersCount();

private:
  TkyxTimeCounterClass FTimeCounterClass;
  TDateTime FOrigin;
  int64_t FOriginTicks;
};

}  // namespace kyx
