#include "platform/rtl/SyncObjs.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Threads.h"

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
  using namespace std::chrono;
  ASignaledIndex = -1;
  if (AEvents.empty()) return wrError;
  for (TEvent* event : AEvents)
    if (!event) return wrError;

  // The main thread also watches its call queue, so that a worker blocked in
  // Synchronize is served while the main thread waits for it.
  const bool serve = IsMainThread();
  const size_t count = AEvents.size();
  pollfd fixed[16];
  std::vector<pollfd> grown;
  pollfd* fds = fixed;
  if (count + 1 > std::size(fixed)) {
    grown.resize(count + 1);
    fds = grown.data();
  }
  for (size_t i = 0; i < count; ++i) fds[i] = pollfd{AEvents[i]->Handle(), POLLIN, 0};
  if (serve) fds[count] = pollfd{SyncEventHandle(), POLLIN, 0};
  const nfds_t polled = static_cast<nfds_t>(count + (serve ? 1 : 0));

  const auto deadline = steady_clock::now() + milliseconds(ATimeout);
  for (;;) {
    int wait = -1;
    if (ATimeout != INFINITE) {
      // Rounded up, so that a wait never ends a little before its time.
      const auto left = duration_cast<microseconds>(deadline - steady_clock::now()).count();
      wait = left > 0 ? static_cast<int>((left + 999) / 1000) : 0;
    }
    const int rc = poll(fds, polled, wait);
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
    if (serve && (fds[count].revents & POLLIN)) {
      CheckSynchronize(0);
      served = true;
    }
    if (wait == 0 && !served) return wrTimeout;
  }
}

TCriticalSection::TCriticalSection() = default;
TCriticalSection::~TCriticalSection() = default;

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
  if (IsMainThread()) {
    // The holder may be a worker that waits for something the main thread
    // still has to run from its queue: serve the queue while the lock is busy.
    while (!FMutex.try_lock()) CheckSynchronize(1);
  } else {
    FMutex.lock();
  }
  FOwner.store(self, std::memory_order_relaxed);
  FRecursion = 1;
  ++GSectionsHeld;
}

void TCriticalSection::Leave() {
  KYX_ASSERT_MSG(FOwner.load(std::memory_order_relaxed) == CurrentThreadId(),
                 "Critical section left by a thread that does not hold it");
  if (--FRecursion == 0) {
    FOwner.store(0, std::memory_order_relaxed);
    --GSectionsHeld;
    FMutex.unlock();
  }
}

bool TCriticalSection::TryEnter() {
  const TThreadID self = CurrentThreadId();
  if (FOwner.load(std::memory_order_relaxed) == self) {
    ++FRecursion;
    return true;
  }
  if (!FMutex.try_lock()) return false;
  FOwner.store(self, std::memory_order_relaxed);
  FRecursion = 1;
  ++GSectionsHeld;
  return true;
}

}  // namespace kyx
