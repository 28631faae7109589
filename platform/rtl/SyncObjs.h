#pragma once
// Synchronisation objects: events, the wait for any of several events, and
// the recursive critical sections (the plain one and the priority-inheriting
// one for sections a real-time thread enters).
//
// Every wait made on the main thread keeps serving the calls that workers
// synchronise into it (see Dispatcher.h); a call served that way may raise,
// and its exception then leaves the wait.

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/WaitCodes.h"

namespace kyx {

class IClockAlarm;
class IClockService;

// A wait without time limit.
inline constexpr uint32_t INFINITE = 0xFFFFFFFFu;

// wrAbandoned is kept for callers that map every wait outcome; events on this
// platform are never abandoned.
enum TWaitResult { wrSignaled, wrTimeout, wrAbandoned, wrError };

// An event object. An auto-reset event lets exactly one wait through per
// SetEvent (signals do not add up) and resets itself; a manual-reset event
// stays signalled until ResetEvent.
class TEvent : public TObject {
public:
  explicit TEvent(bool AManualReset = true, bool AInitialState = false);
  ~TEvent() override;

  void SetEvent();
  void ResetEvent();
  TWaitResult WaitFor(uint32_t ATimeout = INFINITE);
  bool ManualReset() const { return FManualReset; }
  // The readable-when-signalled descriptor, for polling with other sources.
  int Handle() const { return FHandle; }

private:
  friend TWaitResult WaitForMultipleEvents(std::span<TEvent* const>, uint32_t, int32_t&);
  friend TWaitResult WaitForMultipleEvents(std::span<TEvent* const>, uint32_t, IClockAlarm*, int32_t&);
  friend class TEventWaitSet;
  friend class TWaitObjectSet;
  // Takes the signal of an event seen signalled; false when an auto-reset
  // event was taken by another waiter first.
  bool TakeSignal();

  int FHandle = -1;
  bool FManualReset;
  // Orders what the signalling thread wrote before SetEvent before what the
  // woken thread reads after its wait.
  std::atomic<uint64_t> FGeneration{0};
};

// Waits until one of AEvents is signalled or ATimeout ms pass. When several
// are signalled the lowest index wins; only that event's signal is taken
// (an auto-reset event among the others stays signalled). ASignaledIndex is
// the index on wrSignaled and -1 otherwise. An empty list is wrError.
TWaitResult WaitForMultipleEvents(std::span<TEvent* const> AEvents, uint32_t ATimeout, int32_t& ASignaledIndex);
// The same with the time limit an alarm the caller set before (wrTimeout
// once it rang; ATimeout is then ignored), or, for a null AAlarm, ATimeout.
// A thread that waits in a loop keeps one alarm and sets it again for each
// wait, so that its waits allocate nothing.
TWaitResult WaitForMultipleEvents(std::span<TEvent* const> AEvents, uint32_t ATimeout, IClockAlarm* AAlarm,
                                  int32_t& ASignaledIndex);

// A wait on a list of events prepared once, for a thread that waits in a
// loop on the same events (the media server thread): the wait allocates
// nothing and never serves the main thread's queue. Its time limit is an
// alarm of the clock service made with the set. Events are given by
// position; changing them allocates nothing either.
//
//   TEventWaitSet set;
//   set.Assign(events);                       // at most MAXIMUM_WAIT_OBJECTS
//   const uint32_t rc = set.Wait(4);          // WAIT_OBJECT_0 + i, WAIT_TIMEOUT, WAIT_FAILED
//
// Like WaitForMultipleEvents, the lowest signalled index wins and only its
// signal is taken.
class TEventWaitSet {
public:
  TEventWaitSet();
  ~TEventWaitSet();
  TEventWaitSet(const TEventWaitSet&) = delete;
  TEventWaitSet& operator=(const TEventWaitSet&) = delete;

  // Replaces the list; more than MAXIMUM_WAIT_OBJECTS events or a null
  // event fail the consistency check.
  void Assign(std::span<TEvent* const> AEvents);
  // Replaces the event at AIndex (below Count).
  void EventSet(size_t AIndex, TEvent* AEvent);
  size_t Count() const { return FCount; }
  // Waits up to ATimeout ms (INFINITE: no limit; 0: a look). WAIT_FAILED
  // for an empty list or a failing system wait. A limited wait right after
  // another may keep that one's limit when it is at least half of ATimeout
  // away, and so time out that much earlier.
  uint32_t Wait(uint32_t ATimeout);

private:
  // Laid out as the system's poll entry (checked where it is used).
  struct TPollEntry {
    int fd;
    short events;
    short revents;
  };
  TEvent* FEvents[MAXIMUM_WAIT_OBJECTS] = {};
  // The events' descriptors, then the alarm's.
  TPollEntry FPoll[MAXIMUM_WAIT_OBJECTS + 1] = {};
  size_t FCount = 0;
  IRef<IClockService> FClock;
  std::unique_ptr<IClockAlarm> FAlarm;
  // The limit the alarm is set to while it has not rung.
  int64_t FAlarmDeadline = 0;
  bool FAlarmArmed = false;
};

class TWaitableTimer;

// The time limit of a thread's prepared waits: one alarm of the clock service
// that the thread keeps for all its waits, so that they allocate nothing.
// Belongs to one thread.
class TWaitLimit {
public:
  TWaitLimit();
  ~TWaitLimit();
  TWaitLimit(const TWaitLimit&) = delete;
  TWaitLimit& operator=(const TWaitLimit&) = delete;

private:
  friend class TWaitObjectSet;
  IRef<IClockService> FClock;
  std::unique_ptr<IClockAlarm> FAlarm;
  // The limit the alarm is set to while it has not rung.
  int64_t FDeadline = 0;
  bool FArmed = false;
};

// A prepared wait on auto-reset or manual-reset events and waitable timers,
// built once by one thread and waited on by another (the statistics update
// thread's wait sets): the wait allocates nothing, takes no lock and never
// serves the main thread's queue. Taking a signalled event takes its signal;
// taking a fired timer reads (and so clears) its expiration count.
//
//   TWaitObjectSet set;                       // on the requesting thread
//   set.EventAdd(control);
//   set.TimerAdd(timer);                      // at most MAXIMUM_WAIT_OBJECTS
//   const uint32_t rc = set.Wait(2, limit);   // WAIT_OBJECT_0 + i, WAIT_TIMEOUT, WAIT_FAILED
//
// The lowest signalled index wins and only its signal is taken. The objects
// must outlive the set's waits.
class TWaitObjectSet {
public:
  // More than MAXIMUM_WAIT_OBJECTS objects or a null one fail the
  // consistency check.
  void EventAdd(TEvent* AEvent);
  void TimerAdd(TWaitableTimer* ATimer);
  size_t Count() const { return FCount; }
  // Waits up to ATimeout ms (INFINITE: no limit; 0: a look) with ALimit's
  // alarm. WAIT_FAILED for an empty set or a failing system wait. A limited
  // wait right after another may keep that one's limit when it is at least
  // half of ATimeout away, and so time out that much earlier.
  uint32_t Wait(uint32_t ATimeout, TWaitLimit& ALimit);

private:
  struct TPollEntry {
    int fd;
    short events;
    short revents;
  };
  bool Take(size_t AIndex);
  // Each element is an event or a timer.
  TEvent* FEvents[MAXIMUM_WAIT_OBJECTS] = {};
  TWaitableTimer* FTimers[MAXIMUM_WAIT_OBJECTS] = {};
  TPollEntry FPoll[MAXIMUM_WAIT_OBJECTS + 1] = {};
  size_t FCount = 0;
};

// A recursive lock: the owning thread may enter again and must leave as often
// as it entered. Leaving a section the caller does not hold fails the
// consistency check instead of corrupting the lock. On the main thread Enter
// is a serving wait like the others: while the section is busy it keeps
// serving the calls queued for the main thread. A plain section (msPlain)
// never serves: a driver's lock, whose holders never wait for the main
// thread, and under which the main thread must not run the program's queued
// calls while it may hold the driver's other locks.
class TCriticalSection : public TObject {
public:
  // Whether a worker holding the section may block in TThread::Synchronize.
  // Refused (the rule): the section counts in CriticalSectionsHeld, which
  // Synchronize checks. Allowed: it does not count; only for a section whose
  // holder must call into the main thread and which the main thread enters
  // only through Enter (a serving wait), never through a plain wait on
  // something its holder does (docs/architecture.md, "No lock held across
  // Synchronize").
  enum TSynchronizeUnderLock : uint8_t { suRefused, suAllowed };

  enum TMainThreadWait : uint8_t { mwServing, mwPlain };

  explicit TCriticalSection(TSynchronizeUnderLock ASynchronize = suRefused, TMainThreadWait AWait = mwServing);
  ~TCriticalSection() override;

  void Enter();
  void Leave();
  bool TryEnter();

  // The locking protocol of the section's mutex: PTHREAD_PRIO_NONE, or
  // PTHREAD_PRIO_INHERIT for a TPriorityInheritingCriticalSection on a
  // system that offers it.
  int ProtocolGet() const;

protected:
  enum TPriorityProtocol : uint8_t { ppNone, ppInherit };
  TCriticalSection(TSynchronizeUnderLock ASynchronize, TMainThreadWait AWait, TPriorityProtocol AProtocol);

private:
  void MutexInit(TPriorityProtocol AProtocol);

  pthread_mutexattr_t FMutexAttr;
  pthread_mutex_t FMutex;
  std::atomic<uint32_t> FOwner{0};
  int32_t FRecursion = 0;
  bool FCounted;
  bool FServing;
};

// A critical section whose holder runs at least at the priority of the most
// urgent thread waiting for it, for the sections that the media-server
// thread (a real-time thread) shares with ordinary threads: a holder of
// normal priority cannot then be held off by middle-priority threads while
// the real-time thread waits. Enter is always a plain wait (never serves the
// main thread's queue: serving polls, and a polling waiter lends no
// priority). Otherwise it behaves as TCriticalSection.
class TPriorityInheritingCriticalSection : public TCriticalSection {
public:
  explicit TPriorityInheritingCriticalSection(TSynchronizeUnderLock ASynchronize = suRefused);
};

// The number of critical sections the calling thread holds (those that
// allow Synchronize under them do not count).
int32_t CriticalSectionsHeld();

// Holds a critical section for a scope.
class TCriticalSectionGuard {
public:
  explicit TCriticalSectionGuard(TCriticalSection& ASection) : FSection(ASection) { FSection.Enter(); }
  ~TCriticalSectionGuard() { FSection.Leave(); }
  TCriticalSectionGuard(const TCriticalSectionGuard&) = delete;
  TCriticalSectionGuard& operator=(const TCriticalSectionGuard&) = delete;

private:
  TCriticalSection& FSection;
};

}  // namespace kyx
