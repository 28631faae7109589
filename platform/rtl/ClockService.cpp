/*
 * Provides two time sources behind one service slot: the kernel's clocks, and a manual clock that
 * moves only when advanced. In both, a timed wait comes down to a file descriptor that turns
 * readable at an absolute deadline, a timerfd for the system and an eventfd for the manual clock.
 * The manual clock, its alarms and its timers share one state object, whose mutex guards the lists
 * and the waiter count. Advancing steps the shared counter from one due timer to the next, rings
 * due alarms at each step and runs the timer handlers with the mutex released.
 */
#include "platform/rtl/ClockService.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"

namespace kyx {

IClockAlarm::~IClockAlarm() = default;

namespace {

IRef<IClockService> SystemClockServiceDefault() {
  // The static is initialized once even when several threads ask first, and the extra reference
  // keeps the count above zero as callers drop theirs.
  static IClockService* const service = [] {
    auto* s = new TSystemClockService;  // never freed: read until the very end of the process
    s->_AddRef();
    return s;
  }();
  return IRef<IClockService>(service);
}

timespec TimespecOf(int64_t ANanoseconds) {
  // CLOCK_MONOTONIC starts above 0, and an all-zero time would disarm a
  // timer descriptor instead of ringing it.
  if (ANanoseconds < 1) ANanoseconds = 1;
  return timespec{static_cast<time_t>(ANanoseconds / 1000000000), static_cast<long>(ANanoseconds % 1000000000)};
}

// Blocks until AHandle is readable.
void HandleAwait(int AHandle) {
  pollfd fd{AHandle, POLLIN, 0};
  // A signal ends poll with EINTR, which only restarts the wait; other errors raise.
  while (::poll(&fd, 1, -1) < 0)
    if (errno != EINTR) RaiseLastOSError();
}

// A zero timeout makes this a query that does not block and does not consume the readiness, so
// asking twice gives the same answer.
bool HandleReadable(int AHandle) {
  pollfd fd{AHandle, POLLIN, 0};
  int rc;
  while ((rc = ::poll(&fd, 1, 0)) < 0 && errno == EINTR) {
  }
  return rc > 0 && (fd.revents & POLLIN);
}

// Reading an eventfd resets its counter to zero, which makes it unreadable again. On an empty
// non-blocking descriptor the read fails with EAGAIN and the loop ends.
void HandleDrain(int AHandle) {
  uint64_t value;
  while (::read(AHandle, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

void HandleSignal(int AHandle) {
  const uint64_t one = 1;
  // EAGAIN: the counter is saturated, the descriptor is readable anyway.
  while (::write(AHandle, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

// A timer descriptor on CLOCK_MONOTONIC, armed for an absolute time: the
// kernel ends the wait, so it is neither early nor rounded to milliseconds.
class TSystemAlarm final : public IClockAlarm {
public:
  explicit TSystemAlarm(int64_t ADeadline) {
    FHandle = ::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK);
    if (FHandle < 0) RaiseLastOSError();
    Set(ADeadline);
  }
  ~TSystemAlarm() override { ::close(FHandle); }

  void Set(int64_t ADeadline) override {
    FDeadline = ADeadline;
    // The zeroed it_interval makes the timer ring once per setting; a deadline already passed
    // rings at once because the time is absolute.
    itimerspec due{};
    due.it_value = TimespecOf(ADeadline);
    // Setting the time clears an expiry not read yet.
    if (::timerfd_settime(FHandle, TFD_TIMER_ABSTIME, &due, nullptr) < 0) RaiseLastOSError();
  }
  int64_t Deadline() const override { return FDeadline; }
  bool Rung() const override { return HandleReadable(FHandle); }
  int Handle() const override { return FHandle; }

private:
  int FHandle = -1;
  int64_t FDeadline = 0;
};

}  // namespace

// Constant initialization puts the default in place before any dynamic initializer runs, so static
// objects elsewhere can already ask for the clock.
constinit TServiceSlot<IClockService> ClockServiceSlot{&SystemClockServiceDefault};

IRef<IClockService> ClockServiceGet() { return ClockServiceSlot.Get(); }

IRef<IClockService> ClockServiceSet(IRef<IClockService> AService) { return ClockServiceSlot.Set(std::move(AService)); }

void Sleep(uint32_t AMilliseconds) {
  IRef<IClockService> clock = ClockServiceGet();
  // Widening before the multiplication matters: 5000 ms is 5000000000 ns, more than 32 bits hold.
  clock->SleepUntil(clock->PerformanceCounter() + static_cast<int64_t>(AMilliseconds) * 1000000);
}

TDateTime FileTimeToLocalDateTime(int64_t AFileTime) {
  const int64_t sinceEpoch = AFileTime - FileTimeUnixEpoch;  // 100-ns units
  int64_t seconds = sinceEpoch / 10000000;
  int64_t rest = sinceEpoch % 10000000;
  // Division truncates toward zero, so times before 1970 need a borrow: -1 unit gives 0 seconds
  // and rest -1, corrected to second -1 and rest 9999999.
  if (rest < 0) {
    rest += 10000000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  // The offset is the one in force at that moment, daylight saving included, since localtime_r
  // worked it out for this very time.
  const double localSeconds = static_cast<double>(seconds + local.tm_gmtoff) + static_cast<double>(rest) / 1e7;
  return TDateTime(UnixDateDelta + localSeconds / SecsPerDay);
}

// --- System --------------------------------------------------------------------------

int64_t TSystemClockService::PerformanceCounter() { return QueryPerformanceCounter(); }

int64_t TSystemClockService::FileTime() { return GetSystemTimeAsFileTime(); }

void TSystemClockService::SleepUntil(int64_t ADeadline) {
  const timespec until = TimespecOf(ADeadline);
  // clock_nanosleep returns its error instead of setting errno. As the deadline is absolute, going
  // back to sleep after a signal does not lengthen the wait.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}

std::unique_ptr<IClockAlarm> TSystemClockService::AlarmCreate(int64_t ADeadline) {
  return std::make_unique<TSystemAlarm>(ADeadline);
}

std::unique_ptr<ITimer> TSystemClockService::TimerCreate() { throw EInvalidOperation("No timer service installed"); }

// --- Manual --------------------------------------------------------------------------

namespace {
// The state lists both classes by pointer while their bodies need the complete state, so they are
// declared ahead of it.
class TManualAlarm;
class TManualTimer;
}  // namespace

// Shared with the alarms and timers, which may outlive the service.
struct TManualClockService::TState {
  // Guards the two lists, the waiter count, the timer order and the advancing flag. It is not
  // recursive, so code holding it must not call anything that locks it again.
  mutable std::mutex Lock;
  mutable std::condition_variable WaitersChanged;
  // Atomic so that readings need no lock; it is changed under Lock once the service is shared.
  std::atomic<int64_t> Counter{0};
  int64_t CounterStart = 0;
  int64_t FileTimeStart = 0;
  bool Advancing = false;
  uint64_t NextTimerOrder = 0;
  std::vector<TManualAlarm*> Alarms;
  std::vector<TManualTimer*> Timers;
  // Equals the number of listed alarms that have not rung: arming adds one, and ringing, resetting
  // or destroying an unrung alarm takes one away.
  int32_t Waiters = 0;

  // Under Lock.
  void AlarmsRing();
};

namespace {

// An alarm that registers itself with the shared state and signals its eventfd once the manual
// counter reaches the deadline.
class TManualAlarm final : public IClockAlarm {
public:
  TManualAlarm(std::shared_ptr<TManualClockService::TState> AState, int64_t ADeadline) : FState(std::move(AState)) {
    FHandle = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FHandle < 0) RaiseLastOSError();
    {
      // Listing and arming under one lock leaves no gap in which an advance could pass the
      // deadline without ringing this alarm.
      std::lock_guard<std::mutex> lock(FState->Lock);
      FState->Alarms.push_back(this);
      Arm(ADeadline);
    }
    FState->WaitersChanged.notify_all();
  }
  ~TManualAlarm() override {
    {
      std::lock_guard<std::mutex> lock(FState->Lock);
      // An alarm that has rung already gave up its place in the count, so only an unrung one is
      // subtracted.
      if (!FRung) --FState->Waiters;
      auto& alarms = FState->Alarms;
      alarms.erase(std::remove(alarms.begin(), alarms.end(), this), alarms.end());
    }
    FState->WaitersChanged.notify_all();
    ::close(FHandle);
  }

  void Set(int64_t ADeadline) override {
    {
      std::lock_guard<std::mutex> lock(FState->Lock);
      if (!FRung) --FState->Waiters;
      // Draining must come before arming: Arm signals the descriptor at once for a passed
      // deadline, and a later drain would wipe that signal out.
      HandleDrain(FHandle);
      Arm(ADeadline);
    }
    FState->WaitersChanged.notify_all();
  }
  int64_t Deadline() const override { return FDeadline; }
  bool Rung() const override {
    std::lock_guard<std::mutex> lock(FState->Lock);
    return FRung;
  }
  int Handle() const override { return FHandle; }

  // Under the state's lock.
  void RingIfDue() {
    // The FRung test makes ringing happen once per arming; without it each further step of the
    // clock would lower Waiters again.
    if (FRung || FDeadline > FState->Counter.load(std::memory_order_relaxed)) return;
    FRung = true;
    --FState->Waiters;
    HandleSignal(FHandle);
  }

private:
  // Under the state's lock.
  void Arm(int64_t ADeadline) {
    FDeadline = ADeadline;
    FRung = false;
    ++FState->Waiters;
    // Handles a deadline that is not ahead of the counter: the waiter just added is removed again
    // and the descriptor is readable straight away.
    RingIfDue();
  }

  std::shared_ptr<TManualClockService::TState> FState;
  int FHandle = -1;
  int64_t FDeadline = 0;
  bool FRung = false;
};

// Fields other than the list entry are touched only by the thread that owns
// the timers and advances the clock.
class TManualTimer final : public ITimer {
public:
  explicit TManualTimer(std::shared_ptr<TManualClockService::TState> AState) : FState(std::move(AState)) {
    std::lock_guard<std::mutex> lock(FState->Lock);
    // Creation order breaks ties between timers due at the same moment.
    FOrder = FState->NextTimerOrder++;
    FState->Timers.push_back(this);
    Restart();
  }
  ~TManualTimer() override {
    std::lock_guard<std::mutex> lock(FState->Lock);
    auto& timers = FState->Timers;
    timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
  }

  uint32_t Interval() const override { return FInterval; }
  void IntervalSet(uint32_t AValue) override {
    // Setting the same interval again leaves the current period running; a new value starts a full
    // period from the present counter.
    if (AValue == FInterval) return;
    FInterval = AValue;
    Restart();
  }
  bool Enabled() const override { return FEnabled; }
  void EnabledSet(bool AValue) override {
    if (AValue == FEnabled) return;
    FEnabled = AValue;
    Restart();
  }
  // Installing a handler starts a fresh period, and an empty one stops the timer, because Running
  // requires a handler.
  void OnTimerSet(TTimerEvent AValue) override {
    FOnTimer = std::move(AValue);
    Restart();
  }

  bool Running() const { return FEnabled && FInterval > 0 && FOnTimer; }
  int64_t Due() const { return FDue; }
  uint64_t Order() const { return FOrder; }

  // Advances the due time before the handler runs, so that a handler that
  // changes the timer sets the next due time itself.
  void Fire() {
    // Adding to the old due time rather than to the counter keeps the period free of drift.
    FDue += IntervalNs();
    TTimerEvent handler = FOnTimer;  // the handler may destroy this timer
    handler();
  }

private:
  int64_t IntervalNs() const { return static_cast<int64_t>(FInterval) * 1000000; }
  void Restart() { FDue = FState->Counter.load(std::memory_order_relaxed) + IntervalNs(); }

  std::shared_ptr<TManualClockService::TState> FState;
  uint64_t FOrder = 0;
  uint32_t FInterval = 1000;
  bool FEnabled = true;
  TTimerEvent FOnTimer;
  int64_t FDue = 0;
};

}  // namespace

void TManualClockService::TState::AlarmsRing() {
  for (TManualAlarm* alarm : Alarms) alarm->RingIfDue();
}

TManualClockService::TManualClockService(int64_t APerformanceCounter, int64_t AFileTime)
    : FState(std::make_shared<TState>()) {
  FState->Counter.store(APerformanceCounter);
  FState->CounterStart = APerformanceCounter;
  FState->FileTimeStart = AFileTime;
}

TManualClockService::~TManualClockService() = default;

int64_t TManualClockService::PerformanceCounter() { return FState->Counter.load(std::memory_order_acquire); }

int64_t TManualClockService::FileTime() {
  // Computed from the total advance, so fractions are not lost step by step: two advances of 50 ns
  // together give one unit.
  return FState->FileTimeStart + (PerformanceCounter() - FState->CounterStart) / 100;
}

void TManualClockService::SleepUntil(int64_t ADeadline) {
  // The local alarm counts as a waiter while the thread sleeps, which is what WaitersAwait sees. A
  // passed deadline rings in the constructor and the wait returns at once.
  TManualAlarm alarm(FState, ADeadline);
  HandleAwait(alarm.Handle());
}

std::unique_ptr<IClockAlarm> TManualClockService::AlarmCreate(int64_t ADeadline) {
  return std::make_unique<TManualAlarm>(FState, ADeadline);
}

std::unique_ptr<ITimer> TManualClockService::TimerCreate() { return std::make_unique<TManualTimer>(FState); }

void TManualClockService::Advance(std::chrono::nanoseconds ADelta) {
  KYX_ASSERT_MSG(ADelta.count() >= 0, "A clock cannot go back");
  TState& state = *FState;
  std::unique_lock<std::mutex> lock(state.Lock);
  KYX_ASSERT_MSG(!state.Advancing, "Clock advanced from a timer handler");
  state.Advancing = true;
  const int64_t target = state.Counter.load(std::memory_order_relaxed) + ADelta.count();
  try {
    for (;;) {
      TManualTimer* next = nullptr;
      // Picks the earliest running timer due by the target. The list is searched afresh after
      // every handler, since a handler may add, remove or change timers. With a 100 ms timer
      // started at 0, an advance of 250 ms stops at 100 and 200, then ends at 250 because the next
      // due time is 300.
      for (TManualTimer* timer : state.Timers) {
        if (!timer->Running() || timer->Due() > target) continue;
        if (!next || timer->Due() < next->Due() || (timer->Due() == next->Due() && timer->Order() < next->Order()))
          next = timer;
      }
      // The maximum keeps the counter from stepping back if a due time lies behind it.
      const int64_t moment = next ? std::max(next->Due(), state.Counter.load(std::memory_order_relaxed)) : target;
      state.Counter.store(moment, std::memory_order_release);
      // Alarms ring before the handler of the same moment runs, and the last pass, with no timer
      // left, rings those due up to the target.
      state.AlarmsRing();
      state.WaitersChanged.notify_all();
      if (!next) break;
      // The handler runs unlocked because creating or destroying timers and setting alarms take
      // this same mutex.
      lock.unlock();
      next->Fire();
      lock.lock();
    }
  } catch (...) {
    // A throwing handler leaves the mutex released, so it is taken again before the flag is
    // cleared. The clock stays at the moment reached, and a later advance is possible.
    if (!lock.owns_lock()) lock.lock();
    state.Advancing = false;
    throw;
  }
  state.Advancing = false;
}

int32_t TManualClockService::WaitersCount() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return FState->Waiters;
}

bool TManualClockService::WaitersAwait(int32_t ACount, std::chrono::milliseconds ARealTimeLimit) const {
  std::unique_lock<std::mutex> lock(FState->Lock);
  // Alarm creation, resetting, destruction and each step of an advance notify this condition; the
  // predicate is tested first, so enough waiters already present return true without blocking.
  return FState->WaitersChanged.wait_for(lock, ARealTimeLimit, [&] { return FState->Waiters >= ACount; });
}

int32_t TManualClockService::RunningTimersCount() const {
  std::lock_guard<std::mutex> lock(FState->Lock);
  return static_cast<int32_t>(
      std::count_if(FState->Timers.begin(), FState->Timers.end(), [](TManualTimer* t) { return t->Running(); }));
}

}  // namespace kyx
