#pragma once
// The timer component: calls OnTimer every Interval milliseconds on the
// user-interface thread while it is enabled. It runs on a timer of the
// clock service (Timers.h), so tests drive it with a manual clock:
//
//   TManualClockService* clock = ...;            // installed in a scope
//   auto* timer = new TTimer(owner);
//   timer->SetInterval(40);
//   timer->OnTimer = TNotifyEvent::Of(this, &TFoo::Tick);
//   clock->Advance(std::chrono::milliseconds(40));   // Tick(timer)
//
// As on the original platform the timer runs only while it is enabled, its
// interval is above 0 and it has a handler, and every change of those
// three starts its count again. The clock service's timer is taken when the
// timer starts running (so a timer that never runs needs no timer service)
// and let go when it stops; a timer that should run while the clock service
// has no timers raises the service's EInvalidOperation. A handler may
// change, disable or free its own timer.
//
// User-interface thread only.

#include <cstdint>
#include <memory>

#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"

namespace kyx {

class ITimer;

class TTimer : public TComponent {
  KYX_DECLARE_CLASS(TTimer, TComponent)
public:
  explicit TTimer(TComponent* AOwner);
  ~TTimer() override;

  // New timers are enabled.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool AValue);
  // Milliseconds; new timers have 1000. 0 stops the timer.
  uint32_t Interval() const { return FInterval; }
  void SetInterval(uint32_t AValue);
  // Sender is the timer. Setting it (also to the same handler) restarts the
  // count.
  const TNotifyEvent& OnTimer() const { return FOnTimer; }
  void SetOnTimer(const TNotifyEvent& AValue);

protected:
  // Calls OnTimer; override to act on every tick.
  virtual void Timer();

private:
  void UpdateTimer();

  bool FEnabled = true;
  uint32_t FInterval = 1000;
  TNotifyEvent FOnTimer;
  std::unique_ptr<ITimer> FTimer;
};

}  // namespace kyx
