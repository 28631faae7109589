#include "platform/rtl/SyncObjs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <memory>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/WaitableTimer.h"

namespace kyx {

TEvent::TEvent(bool AManualReset, bool AInitialState) : FManualReset(AManualReset) {
  FHandle = eventfd(AInitialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (FHandle < 0) RaiseLastOSError();
}

TEvent::~TEvent() {
  if (FHandle >= 0) close(FHandle);
}

void TEvent::SetEvent() {
  FGeneration.fetch_add(1, std::memory_order_release);
  const uint64_t one = 1;
  // EAGAIN: the counter is saturated, the event is signalled anyway.
  while (write(FHandle, &one, sizeof(one)) < 0 && errno == EINTR) {
  }
}

void TEvent::ResetEvent() {
  uint64_t value;
  while (read(FHandle, &value, sizeof(value)) < 0 && errno == EINTR) {
  }
}

bool TEvent::TakeSignal() {
  if (!FManualReset) {
    uint64_t value;
    ssize_t rc;
    while ((rc = read(FHandle, &value, sizeof(value))) < 0 && errno == EINTR) {
    }
    if (rc < 0) return false;
  }
  FGeneration.load(std::memory_order_acquire);
  return true;
}

TWaitResult TEvent::WaitFor(uint32_t ATimeout) {
  TEvent* self = this;
  int32_t index;
  return WaitForMultipleEvents(std::span<TEvent* const>(&self, 1), ATimeout, index);
}

TWaitResult WaitForMultipleEvents(std::span<TEvent* const> AEvents, uint32_t ATimeout, int32_t& ASignaledIndex) {
  return WaitForMultipleEvents(AEvents, ATimeout, nullptr, ASignaledIndex);
}

TWaitResult WaitForMultipleEvents(std::span<TEvent* const> AEvents, uint32_t ATimeout, IClockAlarm* AOwnAlarm,
                                  int32_t& ASignaledIndex) {
  ASignaledIndex = -1;
  if (AEvents.empty()) return wrError;
  for (TEvent* event : AEvents)
    if (!event) return wrError;

  // The time limit is an alarm of the clock service, so that a test that
  // advances its clock ends the wait exactly at its deadline. The alarm is
  // taken only once a first look found nothing to do; a caller's own alarm
  // is watched from the start.
  if (AOwnAlarm != nullptr) ATimeout = INFINITE;
  const bool limited = AOwnAlarm != nullptr || (ATimeout != INFINITE && ATimeout != 0);
  IRef<IClockService> clock;
  int64_t deadline = 0;
  if (limited && AOwnAlarm == nullptr) {
    clock = ClockServiceGet();
    deadline = clock->PerformanceCounter() + static_cast<int64_t>(ATimeout) * 1000000;
  }
  std::unique_ptr<IClockAlarm> ownedAlarm;
  IClockAlarm* alarm = nullptr;
  // The main thread also watches its call queue, so that a worker blocked in
  // Synchronize is served while the main thread waits for it.
  const bool serve = IsMainThread();
  const size_t count = AEvents.size();
  pollfd fixed[16];
  std::vector<pollfd> grown;
  pollfd* fds = fixed;
  if (count + 2 > std::size(fixed)) {
    grown.resize(count + 2);
    fds = grown.data();
  }
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{AEvents[i]->Handle(), POLLIN, 0};
  size_t polled = count;
  const size_t syncIndex = polled;
  if (serve) fds[polled++] = pollfd{SyncEventHandle(), POLLIN, 0};
  const size_t alarmIndex = polled;
  if (AOwnAlarm != nullptr) {
    alarm = AOwnAlarm;
    fds[polled++] = pollfd{alarm->Handle(), POLLIN, 0};
  }

  for (;;) {
    const int rc = poll(fds, static_cast<nfds_t>(polled), (ATimeout == 0 || (limited && !alarm)) ? 0 : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return wrError;
    }
    for (size_t i = 0; i < count; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return wrError;
      if ((fds[i].revents & POLLIN) && AEvents[i]->TakeSignal()) {
        ASignaledIndex = static_cast<int32_t>(i);
        return wrSignaled;
      }
    }
    bool served = false;
    if (serve && (fds[syncIndex].revents & POLLIN)) {
      CheckSynchronize(0);
      served = true;
    }
    if (limited && !alarm) {
      ownedAlarm = clock->AlarmCreate(deadline);
      alarm = ownedAlarm.get();
      fds[polled++] = pollfd{alarm->Handle(), POLLIN, 0};
      continue;
    }
    const bool due = ATimeout == 0 || (alarm && (fds[alarmIndex].revents & POLLIN));
    if (due && !served) return wrTimeout;
  }
}

static_assert(sizeof(pollfd) == 8 && offsetof(pollfd, events) == 4 && offsetof(pollfd, revents) == 6);

TEventWaitSet::TEventWaitSet() : FClock(ClockServiceGet()) {
  // Rung from the start (a test's manual clock does not count it as a
  // waiter); each limited wait sets its own deadline.
  FAlarm = FClock->AlarmCreate(0);
}

TEventWaitSet::~TEventWaitSet() = default;

void TEventWaitSet::Assign(std::span<TEvent* const> AEvents) {
  KYX_ASSERT(AEvents.size() <= MAXIMUM_WAIT_OBJECTS);
  FCount = 0;
  for (TEvent* event : AEvents) {
    KYX_ASSERT(event != nullptr);
    FEvents[FCount] = event;
    FPoll[FCount] = TPollEntry{event->Handle(), POLLIN, 0};
    ++FCount;
  }
}

void TEventWaitSet::EventSet(size_t AIndex, TEvent* AEvent) {
  KYX_ASSERT(AIndex < FCount && AEvent != nullptr);
  FEvents[AIndex] = AEvent;
  FPoll[AIndex] = TPollEntry{AEvent->Handle(), POLLIN, 0};
}

uint32_t TEventWaitSet::Wait(uint32_t ATimeout) {
  if (FCount == 0) return WAIT_FAILED;
  const bool limited = ATimeout != INFINITE && ATimeout != 0;
  size_t polled = FCount;
  if (limited) {
    // A loop that is woken often would set its alarm for every wait; the
    // limit of the previous wait is kept while it lies between half and all
    // of this one's away, which saves most of those system calls.
    const int64_t now = FClock->PerformanceCounter();
    const int64_t limit = static_cast<int64_t>(ATimeout) * 1000000;
    if (!(FAlarmArmed && FAlarmDeadline <= now + limit && FAlarmDeadline >= now + limit / 2)) {
      FAlarmDeadline = now + limit;
      FAlarm->Set(FAlarmDeadline);
      FAlarmArmed = true;
    }
    FPoll[polled++] = TPollEntry{FAlarm->Handle(), POLLIN, 0};
  }
  pollfd* fds = reinterpret_cast<pollfd*>(FPoll);
  for (;;) {
    const int rc = poll(fds, static_cast<nfds_t>(polled), ATimeout == 0 ? 0 : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    for (size_t i = 0; i < FCount; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
      if ((fds[i].revents & POLLIN) && FEvents[i]->TakeSignal()) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
    }
    if (ATimeout == 0) return WAIT_TIMEOUT;
    // The alarm's descriptor is readable exactly while it has rung: setting
    // it clears the ring.
    if (limited && (fds[FCount].revents & POLLIN)) {
      FAlarmArmed = false;
      return WAIT_TIMEOUT;
    }
  }
}

TWaitLimit::TWaitLimit() : FClock(ClockServiceGet()) {
  // Rung from the start (a test's manual clock does not count it as a
  // waiter); each limited wait sets its own deadline.
  FAlarm = FClock->AlarmCreate(0);
}

TWaitLimit::~TWaitLimit() = default;

void TWaitObjectSet::EventAdd(TEvent* AEvent) {
  KYX_ASSERT(FCount < MAXIMUM_WAIT_OBJECTS && AEvent != nullptr);
  FEvents[FCount] = AEvent;
  FPoll[FCount] = TPollEntry{AEvent->Handle(), POLLIN, 0};
  ++FCount;
}

void TWaitObjectSet::TimerAdd(TWaitableTimer* ATimer) {
  KYX_ASSERT(FCount < MAXIMUM_WAIT_OBJECTS && ATimer != nullptr);
  FTimers[FCount] = ATimer;
  FPoll[FCount] = TPollEntry{ATimer->Handle(), POLLIN, 0};
  ++FCount;
}

bool TWaitObjectSet::Take(size_t AIndex) {
  if (FEvents[AIndex] != nullptr) return FEvents[AIndex]->TakeSignal();
  // Serving a timer clears its expiration count; another waiter may have
  // served it first.
  return FTimers[AIndex]->Take() != 0;
}

uint32_t TWaitObjectSet::Wait(uint32_t ATimeout, TWaitLimit& ALimit) {
  if (FCount == 0) return WAIT_FAILED;
  const bool limited = ATimeout != INFINITE && ATimeout != 0;
  // The alarm's entry follows the objects; the set is only read here, so
  // the poll array of a shared set is copied onto the stack.
  TPollEntry entries[MAXIMUM_WAIT_OBJECTS + 1];
  for (size_t i = 0; i < FCount; ++i) entries[i] = TPollEntry{FPoll[i].fd, POLLIN, 0};
  size_t polled = FCount;
  if (limited) {
    const int64_t now = ALimit.FClock->PerformanceCounter();
    const int64_t limit = static_cast<int64_t>(ATimeout) * 1000000;
    if (!(ALimit.FArmed && ALimit.FDeadline <= now + limit && ALimit.FDeadline >= now + limit / 2)) {
      ALimit.FDeadline = now + limit;
      ALimit.FAlarm->Set(ALimit.FDeadline);
      ALimit.FArmed = true;
    }
    entries[polled++] = TPollEntry{ALimit.FAlarm->Handle(), POLLIN, 0};
  }
  pollfd* fds = reinterpret_cast<pollfd*>(entries);
  for (;;) {
    const int rc = poll(fds, static_cast<nfds_t>(polled), ATimeout == 0 ? 0 : -1);
    if (rc < 0) {
      if (errno == EINTR) continue;
      return WAIT_FAILED;
    }
    for (size_t i = 0; i < FCount; ++i) {
      if (fds[i].revents & (POLLERR | POLLNVAL)) return WAIT_FAILED;
      if ((fds[i].revents & POLLIN) && Take(i)) return WAIT_OBJECT_0 + static_cast<uint32_t>(i);
    }
    if (ATimeout == 0) return WAIT_TIMEOUT;
    if (limited && (fds[FCount].revents & POLLIN)) {
      ALimit.FArmed = false;
      return WAIT_TIMEOUT;
    }
  }
}

TCriticalSection::TCriticalSection(TSynchronizeUnderLock ASynchronize, TMainThreadWait AWait)
    : TCriticalSection(ASynchronize, AWait, ppNone) {}

TCriticalSection::TCriticalSection(TSynchronizeUnderLock ASynchronize, TMainThreadWait AWait,
                                   TPriorityProtocol AProtocol)
    : FCounted(ASynchronize == suRefused), FServing(AWait == mwServing) {
  MutexInit(AProtocol);
}

TCriticalSection::~TCriticalSection() {
  pthread_mutex_destroy(&FMutex);
  pthread_mutexattr_destroy(&FMutexAttr);
}

void TCriticalSection::MutexInit(TPriorityProtocol AProtocol) {
  // Recursion is counted here, so the mutex itself is a plain one.
  KYX_ASSERT(pthread_mutexattr_init(&FMutexAttr) == 0);
  KYX_ASSERT(pthread_mutexattr_settype(&FMutexAttr, PTHREAD_MUTEX_NORMAL) == 0);
  if (AProtocol == ppInherit && pthread_mutexattr_setprotocol(&FMutexAttr, PTHREAD_PRIO_INHERIT) == 0 &&
      pthread_mutex_init(&FMutex, &FMutexAttr) == 0)
    return;
  // A system without priority inheritance still gets a working section; its
  // protocol then reads as none.
  KYX_ASSERT(pthread_mutexattr_setprotocol(&FMutexAttr, PTHREAD_PRIO_NONE) == 0);
  KYX_ASSERT(pthread_mutex_init(&FMutex, &FMutexAttr) == 0);
}

int TCriticalSection::ProtocolGet() const {
  int protocol = PTHREAD_PRIO_NONE;
  pthread_mutexattr_getprotocol(&FMutexAttr, &protocol);
  return protocol;
}

TPriorityInheritingCriticalSection::TPriorityInheritingCriticalSection(TSynchronizeUnderLock ASynchronize)
    : TCriticalSection(ASynchronize, mwPlain, ppInherit) {}

namespace {
// Sections the calling thread holds, each counted once however often it
// entered; Synchronize checks it.
thread_local int32_t GSectionsHeld = 0;
}  // namespace

int32_t CriticalSectionsHeld() { return GSectionsHeld; }

void TCriticalSection::Enter() {
  const TThreadID self = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FRecursion;
    return;
  }
  if (FServing && IsMainThread()) {
    // The holder may be a worker that waits for something the main thread
    // still has to run from its queue: serve the queue while the lock is busy.
    while (pthread_mutex_trylock(&FMutex) != 0) RetrySlice(1);
  } else {
    const int rc = pthread_mutex_lock(&FMutex);
    KYX_ASSERT_MSG(rc == 0, "Critical section cannot be entered");
  }
  FOwner.store(self, std::memory_order_relaxed);
  FRecursion = 1;
  if (FCounted) ++GSectionsHeld;
}

void TCriticalSection::Leave() {
  KYX_ASSERT_MSG(FOwner.load(std::memory_order_relaxed) == CurrentThreadId(),
                 "Critical section left by a thread that does not hold it");
  if (--FRecursion == 0) {
    FOwner.store(0, std::memory_order_relaxed);
    if (FCounted) --GSectionsHeld;
    pthread_mutex_unlock(&FMutex);
  }
}

bool TCriticalSection::TryEnter() {
  const TThreadID self = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FRecursion;
    return true;
  }
  if (pthread_mutex_trylock(&FMutex) != 0) return false;
  FOwner.store(self, std::memory_order_relaxed);
  FRecursion = 1;
  if (FCounted) ++GSectionsHeld;
  return true;
}

}  // namespace kyx
