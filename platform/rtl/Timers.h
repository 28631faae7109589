#pragma once
// Timers that call back on the main thread, behind a service so that the
// program runs on the Qt event loop and tests run on time advanced by hand.
//
//   std::unique_ptr<ITimer> timer = TimerServiceGet()->TimerCreate();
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
#include <memory>

#include "platform/rtl/Interfaces.h"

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

class ITimerService : public virtual IInterface {
public:
  virtual std::unique_ptr<ITimer> TimerCreate() = 0;
};

// The current service; raises EInvalidOperation "No timer service
// installed" while none is. Timers belong to the main thread.
IRef<ITimerService> TimerServiceGet();
// Installs AService (an empty reference removes it) and returns the one it
// replaces.
IRef<ITimerService> TimerServiceSet(IRef<ITimerService> AService);

// Installs a service for the life of the scope and puts the previous back.
class TTimerServiceScope {
public:
  explicit TTimerServiceScope(IRef<ITimerService> AService);
  ~TTimerServiceScope();
  TTimerServiceScope(const TTimerServiceScope&) = delete;
  TTimerServiceScope& operator=(const TTimerServiceScope&) = delete;

private:
  IRef<ITimerService> FPrevious;
};

// Timers on a clock that stands still until Advance; for tests.
class TManualTimerService : public TInterfacedObject, public ITimerService {
public:
  TManualTimerService();
  ~TManualTimerService() override;

  std::unique_ptr<ITimer> TimerCreate() override;
  // Moves the clock forward by AMilliseconds, firing on the way every timer
  // that falls due, in the order of their due times (timers due at the same
  // moment in the order they were created), each as often as its interval
  // fits. Timers may outlive the service; they then never fire.
  void Advance(uint64_t AMilliseconds);
  // Milliseconds advanced so far.
  uint64_t Now() const;
  // How many timers would fire if the clock moved on far enough.
  int32_t RunningCount() const;

  struct TState;

private:
  std::shared_ptr<TState> FState;
};

}  // namespace kyx
