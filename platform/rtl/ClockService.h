#pragma once
// The process's one time base: the monotonic counter, the wall time, sleeps,
// alarms (what timed waits wait on) and main-thread timers all come from the
// clock service installed in ClockServiceSlot.
//
// The program runs on the system's clocks (and, once the Qt application
// exists, on Qt timers); a test installs a TManualClockService, and one
// Advance then moves every reading, wakes every sleep and timed wait whose
// deadline it passes and fires the timers in deadline order:
//
//   auto clock = MakeRef<TManualClockService>();
//   TClockServiceScope scope(clock);
//   std::thread worker([] { Sleep(100); });   // or TEvent::WaitFor(100), ...
//   clock->WaitersAwait(1);                   // the worker is asleep
//   clock->Advance(100ms);                    // ... and wakes
//
// Code that must be woken at a moment (a sample clock, a polling loop) takes
// an alarm and waits on its descriptor together with whatever else it waits
// for; periodic ticks are an alarm set again to the next multiple of the
// period, so that they never drift:
//
//   IRef<IClockService> clock = ClockServiceGet();
//   std::unique_ptr<IClockAlarm> tick = clock->AlarmCreate(next);
//   ... poll tick->Handle() and the stop event ...; next += period; tick->Set(next);
//
// All readings are in the units of Clock.h: nanoseconds on the counter, file
// time for the wall clock.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <type_traits>

#include "platform/rtl/Clock.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Timers.h"

namespace kyx {

// A moment on a clock service's counter that a thread can wait for. The
// descriptor becomes readable (poll) once the clock reaches the deadline and
// stays readable until the alarm is set again. An alarm belongs to one
// thread at a time; it may outlive its service, and then rings only if its
// deadline had already passed.
class IClockAlarm {
public:
  virtual ~IClockAlarm();
  // A new deadline in counter nanoseconds; one already passed rings at once.
  virtual void Set(int64_t ADeadline) = 0;
  virtual int64_t Deadline() const = 0;
  virtual bool Rung() const = 0;
  virtual int Handle() const = 0;
};

class IClockService : public IClock, public virtual IInterface {
public:
  // IClock: PerformanceCounter (nanoseconds, monotonic) and FileTime (wall
  // clock, UTC).

  // Blocks the calling thread until the counter reaches ADeadline. Does not
  // serve the main thread's queue.
  virtual void SleepUntil(int64_t ADeadline) = 0;
  virtual std::unique_ptr<IClockAlarm> AlarmCreate(int64_t ADeadline) = 0;
  // A timer that calls back on the main thread (see Timers.h).
  virtual std::unique_ptr<ITimer> TimerCreate() = 0;
};

// The current service; the system's when none is installed.
extern TServiceSlot<IClockService> ClockServiceSlot;
IRef<IClockService> ClockServiceGet();
// Installs AService (an empty reference goes back to the system's) and
// returns the one it replaces.
IRef<IClockService> ClockServiceSet(IRef<IClockService> AService);

class TClockServiceScope : public TServiceScope<IClockService> {
public:
  explicit TClockServiceScope(IRef<IClockService> AService) : TServiceScope(ClockServiceSlot, std::move(AService)) {}
};

// Sleeps AMilliseconds on the current clock service.
void Sleep(uint32_t AMilliseconds);

// The local date and time of a file time, to a fraction of a millisecond.
TDateTime FileTimeToLocalDateTime(int64_t AFileTime);

// The system's clocks: CLOCK_MONOTONIC and CLOCK_REALTIME, sleeps with
// clock_nanosleep, alarms as timer descriptors. Without an event loop there
// are no timers: TimerCreate raises EInvalidOperation "No timer service
// installed"; the user-interface layer derives its service from this one.
class TSystemClockService : public TInterfacedObject, public IClockService {
public:
  int64_t PerformanceCounter() override;
  int64_t FileTime() override;
  void SleepUntil(int64_t ADeadline) override;
  std::unique_ptr<IClockAlarm> AlarmCreate(int64_t ADeadline) override;
  std::unique_ptr<ITimer> TimerCreate() override;
};

// A clock that stands still until Advance; safe to read, sleep on and wait
// on from any thread. Its timers belong to the thread that advances it.
class TManualClockService : public TInterfacedObject, public IClockService {
public:
  explicit TManualClockService(int64_t APerformanceCounter = 0, int64_t AFileTime = FileTimeUnixEpoch);
  ~TManualClockService() override;

  int64_t PerformanceCounter() override;
  // The start file time plus the nanoseconds advanced, in whole 100-ns units.
  int64_t FileTime() override;
  void SleepUntil(int64_t ADeadline) override;
  std::unique_ptr<IClockAlarm> AlarmCreate(int64_t ADeadline) override;
  std::unique_ptr<ITimer> TimerCreate() override;

  // Moves the clock forward by ADelta (not below 0: consistency check).
  // Moments on the way are visited in order: at each, alarms (and so sleeps
  // and timed waits) that are due ring, then a due timer fires on the
  // calling thread; timers due together fire in the order they were created,
  // each as often as its interval fits. Woken threads run on after Advance
  // has returned. Advancing from a timer handler fails the consistency check.
  void Advance(std::chrono::nanoseconds ADelta);
  // Alarms set and not rung yet: the threads asleep or in a timed wait.
  int32_t WaitersCount() const;
  // Blocks until WaitersCount reaches ACount, so that a test advances only
  // once its threads wait; false when ARealTimeLimit of real time passed.
  bool WaitersAwait(int32_t ACount, std::chrono::milliseconds ARealTimeLimit = std::chrono::seconds(10)) const;
  // Timers that would fire if the clock moved on far enough.
  int32_t RunningTimersCount() const;

  struct TState;

private:
  std::shared_ptr<TState> FState;
};

}  // namespace kyx
