#include "platform/rtl/Dispatcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

namespace {

struct TSyncItem {
  // A blocking call points at the caller's procedure, which lives on the
  // caller's stack until Done; a posted call owns its copy.
  const TThreadProcedure* SyncProc = nullptr;
  TThreadProcedure AsyncProc;
  TThread* Thread = nullptr;
  uint64_t Seq = 0;
  bool Done = false;
  std::exception_ptr Error;
};

class TDispatcher {
public:
  TDispatcher() {
    FSyncEvent = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (FSyncEvent < 0) RaiseLastOSError();
  }

  int SyncEvent() const { return FSyncEvent; }

  void Enqueue(TSyncItem* AItem) {
    {
      std::lock_guard<std::mutex> lock(FLock);
      AItem->Seq = ++FSeq;
      FItems.push_back(AItem);
    }
    Signal();
    Wake();
  }

  void WaitDone(TSyncItem& AItem) {
    std::unique_lock<std::mutex> lock(FLock);
    FDoneChanged.wait(lock, [&] { return AItem.Done; });
  }

  void RemoveQueued(TThread* AThread) {
    std::lock_guard<std::mutex> lock(FLock);
    for (auto it = FItems.begin(); it != FItems.end();) {
      TSyncItem* item = *it;
      // Blocking calls stay: their caller waits for them and owns them.
      if (item->Thread == AThread && !item->SyncProc) {
        it = FItems.erase(it);
        delete item;
      } else {
        ++it;
      }
    }
  }

  void WakeSet(TWakeMainThreadEvent AValue) {
    std::lock_guard<std::mutex> lock(FWakeLock);
    FWake = std::move(AValue);
  }

  bool Check(uint32_t ATimeout) {
    if (!IsMainThread()) {
      char text[128];
      std::snprintf(text, sizeof(text), "CheckSynchronize called from thread $%X, which is NOT the main thread",
                    static_cast<unsigned>(CurrentThreadId()));
      throw EThread(text);
    }
    DrainSignal();
    uint64_t last;
    {
      std::lock_guard<std::mutex> lock(FLock);
      last = FSeq;
    }
    if (!HasItemsUpTo(last) && ATimeout != 0) {
      WaitSignal(ATimeout);
      DrainSignal();
      std::lock_guard<std::mutex> lock(FLock);
      last = FSeq;
    }
    bool ran = false;
    for (;;) {
      TSyncItem* item = PopUpTo(last);
      if (!item) break;
      ran = true;
      // A call that waits on the main thread serves the queue from inside
      // its wait; it must see the calls queued behind it.
      SignalIfPending();
      if (item->SyncProc) {
        try {
          (*item->SyncProc)();
        } catch (...) {
          item->Error = std::current_exception();
        }
        {
          std::lock_guard<std::mutex> lock(FLock);
          item->Done = true;
        }
        FDoneChanged.notify_all();
      } else {
        std::unique_ptr<TSyncItem> owned(item);
        try {
          owned->AsyncProc();
        } catch (...) {
          SignalIfPending();
          throw;
        }
      }
    }
    SignalIfPending();
    return ran;
  }

private:
  bool HasItemsUpTo(uint64_t ALast) {
    std::lock_guard<std::mutex> lock(FLock);
    return !FItems.empty() && FItems.front()->Seq <= ALast;
  }

  TSyncItem* PopUpTo(uint64_t ALast) {
    std::lock_guard<std::mutex> lock(FLock);
    if (FItems.empty() || FItems.front()->Seq > ALast) return nullptr;
    TSyncItem* item = FItems.front();
    FItems.pop_front();
    return item;
  }

  // Calls left for a later CheckSynchronize must keep the wake-up signal set.
  void SignalIfPending() {
    bool pending;
    {
      std::lock_guard<std::mutex> lock(FLock);
      pending = !FItems.empty();
    }
    if (pending) Signal();
  }

  void Signal() {
    const uint64_t one = 1;
    // EAGAIN means the counter is saturated, so the signal is set anyway.
    while (write(FSyncEvent, &one, sizeof(one)) < 0 && errno == EINTR) {
    }
  }

  void DrainSignal() {
    uint64_t value;
    while (read(FSyncEvent, &value, sizeof(value)) < 0 && errno == EINTR) {
    }
  }

  // The time limit is an alarm of the clock service (see WaitForMultipleEvents).
  void WaitSignal(uint32_t ATimeout) {
    if (ATimeout == 0) return;
    std::unique_ptr<IClockAlarm> alarm;
    if (ATimeout != INFINITE) {
      IRef<IClockService> clock = ClockServiceGet();
      alarm = clock->AlarmCreate(clock->PerformanceCounter() + static_cast<int64_t>(ATimeout) * 1000000);
    }
    pollfd fds[2] = {{FSyncEvent, POLLIN, 0}, {alarm ? alarm->Handle() : -1, POLLIN, 0}};
    while (poll(fds, alarm ? 2 : 1, -1) < 0 && errno == EINTR) {
    }
  }

  void Wake() {
    std::lock_guard<std::mutex> lock(FWakeLock);
    if (!FWake) return;
    try {
      FWake();
    } catch (...) {
      // The signal on SyncEventHandle is set all the same; a failing hook
      // must not turn into a failure of the worker that posted.
    }
  }

  int FSyncEvent = -1;
  std::mutex FLock;
  std::condition_variable FDoneChanged;
  std::deque<TSyncItem*> FItems;
  uint64_t FSeq = 0;
  std::mutex FWakeLock;
  TWakeMainThreadEvent FWake;
};

// Never destroyed: workers may still post while the program's statics are
// being torn down.
TDispatcher& Dispatcher() {
  static TDispatcher* dispatcher = new TDispatcher;
  return *dispatcher;
}

}  // namespace

bool CheckSynchronize(uint32_t ATimeout) { return Dispatcher().Check(ATimeout); }

void RetrySlice(uint32_t AMilliseconds) {
  const int timeout = static_cast<int>(AMilliseconds);
  if (IsMainThread()) {
    CheckSynchronize(0);
    pollfd queued{SyncEventHandle(), POLLIN, 0};
    while (poll(&queued, 1, timeout) < 0 && errno == EINTR) {
    }
    CheckSynchronize(0);
  } else {
    while (poll(nullptr, 0, timeout) < 0 && errno == EINTR) {
    }
  }
}

void WakeMainThreadSet(TWakeMainThreadEvent AValue) { Dispatcher().WakeSet(std::move(AValue)); }

int SyncEventHandle() { return Dispatcher().SyncEvent(); }

namespace detail {

void DispatcherSynchronize(TThread* AThread, const TThreadProcedure& AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  TSyncItem item;
  item.SyncProc = &AProc;
  item.Thread = AThread;
  Dispatcher().Enqueue(&item);
  Dispatcher().WaitDone(item);
  if (item.Error) std::rethrow_exception(item.Error);
}

void DispatcherQueue(TThread* AThread, TThreadProcedure AProc) {
  if (IsMainThread()) {
    AProc();
    return;
  }
  auto item = std::make_unique<TSyncItem>();
  item->AsyncProc = std::move(AProc);
  item->Thread = AThread;
  Dispatcher().Enqueue(item.release());
}

void DispatcherRemoveQueuedEvents(TThread* AThread) { Dispatcher().RemoveQueued(AThread); }

}  // namespace detail

}  // namespace kyx
