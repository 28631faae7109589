#include "platform/rtl/ExtTimer.h"

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Timers.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TTimer) {
  b.Prop("Enabled", &TTimer::Enabled, &TTimer::SetEnabled).Default(true);
  b.Prop("Interval", &TTimer::Interval, &TTimer::SetInterval).Default(1000);
}

TTimer::TTimer(TComponent* AOwner) : TComponent(AOwner) {}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool AValue) {
  if (AValue == FEnabled) return;
  FEnabled = AValue;
  UpdateTimer();
}

void TTimer::SetInterval(uint32_t AValue) {
  if (AValue == FInterval) return;
  FInterval = AValue;
  UpdateTimer();
}

void TTimer::SetOnTimer(const TNotifyEvent& AValue) {
  FOnTimer = AValue;
  UpdateTimer();
}

void TTimer::Timer() {
  if (FOnTimer) FOnTimer(this);
}

// Stops the running timer, then starts a new one from the current clock
// service when the component should run; the new one counts from now.
void TTimer::UpdateTimer() {
  FTimer.reset();
  if (FInterval == 0 || !FEnabled || !FOnTimer) return;
  std::unique_ptr<ITimer> timer = ClockServiceGet()->TimerCreate();
  timer->IntervalSet(FInterval);
  timer->OnTimerSet([this] { Timer(); });
  timer->EnabledSet(true);
  FTimer = std::move(timer);
}

}  // namespace kyx
