/*
 * Splits one clock service between a manual and a system clock: timers come from the manual one,
 * waits run on the system one, and a mode picks the source of the readings. Waits go through a
 * single conversion that turns a deadline on the service's counter into one on the system's.
 */
#include "platform/rtl/ClockServiceManualTimers.h"

#include <limits>

namespace kyx {

namespace {

// An alarm of the service: its deadline on the service's counter, its
// ringing a system alarm as far ahead in real time.
class TManualTimersClockAlarm : public IClockAlarm {
public:
  TManualTimersClockAlarm(IRef<TManualTimersClockService> AService, IRef<TSystemClockService> ASystem,
                          int64_t ADeadline)
      : FService(std::move(AService)), FDeadline(ADeadline) {
    // The real-time span is fixed here; advancing the manual clock afterwards neither shortens it
    // nor rings the alarm.
    FAlarm = ASystem->AlarmCreate(FService->SystemDeadlineOf(ADeadline));
  }
  void Set(int64_t ADeadline) override {
    FDeadline = ADeadline;
    FAlarm->Set(FService->SystemDeadlineOf(ADeadline));
  }
  int64_t Deadline() const override { return FDeadline; }
  bool Rung() const override { return FAlarm->Rung(); }
  int Handle() const override { return FAlarm->Handle(); }

private:
  // Keeps the service alive, since each new deadline has to be converted by it.
  IRef<TManualTimersClockService> FService;
  int64_t FDeadline;
  std::unique_ptr<IClockAlarm> FAlarm;
};

}  // namespace

TManualTimersClockService::TManualTimersClockService(IRef<TManualClockService> AManual, TReadings AReadings)
    : FManual(std::move(AManual)), FSystem(MakeRef<TSystemClockService>()), FReadings(AReadings) {}

int64_t TManualTimersClockService::PerformanceCounter() {
  return FReadings == TReadings::Manual ? FManual->PerformanceCounter() : FSystem->PerformanceCounter();
}

int64_t TManualTimersClockService::FileTime() {
  return FReadings == TReadings::Manual ? FManual->FileTime() : FSystem->FileTime();
}

int64_t TManualTimersClockService::SystemDeadlineOf(int64_t ADeadline) {
  // Readings already come from the system's counter, so the deadline needs no conversion.
  if (FReadings == TReadings::System) return ADeadline;
  const int64_t manualNow = FManual->PerformanceCounter();
  const int64_t systemNow = FSystem->PerformanceCounter();
  // With the manual clock at 200 and the system's at 9000, deadline 500 leaves 300 and becomes
  // 9300; deadline 150 leaves 0 and is due at once.
  const int64_t left = ADeadline > manualNow ? ADeadline - manualNow : 0;
  // Comparing against the remaining room avoids overflowing the sum; a span too long is capped at
  // the largest value.
  if (left > std::numeric_limits<int64_t>::max() - systemNow) return std::numeric_limits<int64_t>::max();
  return systemNow + left;
}

void TManualTimersClockService::SleepUntil(int64_t ADeadline) { FSystem->SleepUntil(SystemDeadlineOf(ADeadline)); }

std::unique_ptr<IClockAlarm> TManualTimersClockService::AlarmCreate(int64_t ADeadline) {
  return std::make_unique<TManualTimersClockAlarm>(IRef<TManualTimersClockService>(this), FSystem, ADeadline);
}

std::unique_ptr<ITimer> TManualTimersClockService::TimerCreate() { return FManual->TimerCreate(); }

}  // namespace kyx
