#pragma once
// Timers that call back on the main thread. They come from the clock service
// (ClockService.h), so that the program runs them on the Qt event loop and
// tests on time advanced by hand:
//
//   std::unique_ptr<ITimer> timer = ClockServiceGet()->TimerCreate();
//   timer->OnTimerSet([this] { SynchronizeExecute(); });
//   timer->IntervalSet(40);
//   timer->EnabledSet(true);
//
// A timer runs while it is enabled, its interval is above 0 and it has a
// handler. Changing the interval or the enabled state, or setting the
// handler, starts its count again. A handler may change or destroy its own
// timer.

#include <cstdint>
#include <functional>

namespace kyx {

using TTimerEvent = std::function<void()>;

class ITimer {
public:
  virtual ~ITimer();
  // Milliseconds; new timers have 1000, as the platform's timer component.
  virtual uint32_t Interval() const = 0;
  virtual void IntervalSet(uint32_t AValue) = 0;
  // New timers are enabled.
  virtual bool Enabled() const = 0;
  virtual void EnabledSet(bool AValue) = 0;
  virtual void OnTimerSet(TTimerEvent AValue) = 0;
};

}  // namespace kyx
