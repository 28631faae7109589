#pragma once
// A clock service for tests and rigs that drive main-thread timers by hand
// while other threads (a media server, a pump) wait in real time:
//
//   timers      those of a TManualClockService: they fire only when the
//               driver advances it, on the thread that advances it;
//   readings    the counter and the wall time of the same manual clock, or
//               (TReadings::System) the system's, for code that measures
//               real intervals between its own readings;
//   waits       sleeps and alarms (timed waits) last their span in real
//               time: a deadline on the service's counter becomes the same
//               span from now on the system's counter, so that a thread
//               waiting for its stream does not wait for an advance that
//               the main thread, waiting for that thread, cannot make.
//
//   auto clock = MakeRef<TManualTimersClockService>();
//   TClockServiceScope scope(IRef<IClockService>(clock.get()));
//   ... clock->ManualGet()->Advance(100ms);   // the timers due fire here

#include <memory>

#include "platform/rtl/ClockService.h"

namespace kyx {

class TManualTimersClockService : public TInterfacedObject, public IClockService {
public:
  enum class TReadings { Manual, System };

  explicit TManualTimersClockService(IRef<TManualClockService> AManual = MakeRef<TManualClockService>(),
                                     TReadings AReadings = TReadings::Manual);

  int64_t PerformanceCounter() override;
  int64_t FileTime() override;
  void SleepUntil(int64_t ADeadline) override;
  std::unique_ptr<IClockAlarm> AlarmCreate(int64_t ADeadline) override;
  std::unique_ptr<ITimer> TimerCreate() override;

  // The clock that the timers (and manual readings) come from.
  TManualClockService* ManualGet() const { return FManual.get(); }
  // ADeadline on this service's counter as a deadline on the system's:
  // the span left from now (0 when passed), from the system's now; an
  // infinite wait stays infinite.
  int64_t SystemDeadlineOf(int64_t ADeadline);

private:
  IRef<TManualClockService> FManual;
  IRef<TSystemClockService> FSystem;
  TReadings FReadings;
};

}  // namespace kyx
