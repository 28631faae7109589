#pragma once
// The process clock: TkyxHighResolutionTimeProvider::GetCurrentTime gives the
// date-time stamps of every module, from any thread.
//
// The clock is monotonic: it is the local date and time read once for the
// whole process, moved on by the performance counter; both come from the
// clock service, and a provider starts again from the new service's wall
// clock when another service is installed. It never jumps when
// the system time is set or daylight saving time begins or ends, so
// differences of its values are true intervals; over a long run it may drift
// from the wall clock. Where a date is shown to the user, read the wall clock
// (Now() of platform/rtl/DateTime.h) instead.
//
// Each thread reads the clock through its own provider, created at its first
// read and freed when the thread ends.

#include <cstdint>

#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/DateTime.h"

namespace kyx {

class TkyxHighResolutionTimeProvider : public TObject {
public:
  // ATimeCounterClass must not be null (consistency check).
  explicit TkyxHighResolutionTimeProvider(TkyxTimeCounterClass ATimeCounterClass);
  ~TkyxHighResolutionTimeProvider() override;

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
  // Takes the origin of AClock; a provider is read by one thread only.
  void Rebase(const IRef<IClockService>& AClock) const;

  TkyxTimeCounterClass FTimeCounterClass;
  mutable IRef<IClockService> FClock;
  mutable TDateTime FOrigin;
  mutable int64_t FOriginTicks = 0;
};

}  // namespace kyx
