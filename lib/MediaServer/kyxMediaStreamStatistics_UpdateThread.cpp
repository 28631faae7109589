#include "lib/MediaServer/kyxMediaStreamStatistics_UpdateThread.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <new>
#include <thread>

#include "lib/MediaServer/kyxAvRt.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/WaitableTimer.h"

namespace kyx {

namespace {

std::atomic<TkyxMediaStreamStatisticsUpdateControlThread*> GMediaStreamStatisticsUpdateControlThread{nullptr};

// Serialises Notify. Made on first use and never freed: a collector may
// unregister while the process ends, and the tests use the thread without
// running the units' initialisations. A plain section: its holder waits
// only for the statistics thread, which never needs the main thread, so a
// busy section must not serve the main thread's queue (a served call could
// change registrations in the middle of another change).
TCriticalSection& UpdateThreadNotifyCS() {
  static TCriticalSection* section = new TCriticalSection(TCriticalSection::suRefused, TCriticalSection::mwPlain);
  return *section;
}

// Set by a rig that samples on a virtual clock (SamplingHoldSet).
std::atomic<bool> GMediaStreamStatisticsSamplingHeld{false};

// Notify calls under way on this thread: a registration change cannot be
// made from inside another one.
thread_local int32_t GMediaStreamStatisticsNotifyDepth = 0;

using TkyxControlThreadEvents = TkyxMediaStreamStatisticsUpdateControlThread::TkyxControlThreadEvents;

void ControlThreadEventsFree(TkyxControlThreadEvents* AEvents) {
  while (AEvents != nullptr) {
    TkyxControlThreadEvents* next = AEvents->NextRetired;
    delete AEvents;
    AEvents = next;
  }
}

}  // namespace

TkyxMediaStreamStatisticsUpdateControlThread::TkyxMediaStreamStatisticsUpdateControlThread() {
  FControlsUpdated = std::make_unique<TEvent>(false, false);
  for (auto& control : FThreadControls) control = std::make_unique<TEvent>(false, false);
  FThreadControlHandlers[0] =
      TkyxControlThreadEventHandler::Of(this, &TkyxMediaStreamStatisticsUpdateControlThread::ControlsSwap);
  FThreadControlHandlers[1] =
      TkyxControlThreadEventHandler::Of(this, &TkyxMediaStreamStatisticsUpdateControlThread::ControlsTerminate);
  FControlsWait.EventAdd(FThreadControls[0].get());
  FControlsWait.EventAdd(FThreadControls[1].get());
  FControlsUpdatedWait.EventAdd(FControlsUpdated.get());
  // The list never grows beyond this, so a registration cannot fail on it
  // after the wait set is built.
  FStats.reserve(CkyxControlThreadCollectorCountMax);
  NameSet("kyx-mss-stats");
  TkyxMediaStreamStatisticsUpdateControlThread* expected = nullptr;
  if (!GMediaStreamStatisticsUpdateControlThread.compare_exchange_strong(expected, this, std::memory_order_acq_rel))
    throw EkyxMediaServerException("Another control thread is already running");
}

TkyxMediaStreamStatisticsUpdateControlThread::~TkyxMediaStreamStatisticsUpdateControlThread() {
  // Only a constructed instance gets here, and it claimed the slot.
  TkyxMediaStreamStatisticsUpdateControlThread* expected = this;
  if (!GMediaStreamStatisticsUpdateControlThread.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel))
    KYX_ASSERT_MSG(false, "invalid _gMediaStreamStatisticsUpdateControlThread value");
  ControlThreadEventsFree(FPControls.exchange(nullptr));
  ControlThreadEventsFree(FPControlsNew.exchange(nullptr));
  ControlThreadEventsFree(FPControlsOld.exchange(nullptr));
}

void TkyxMediaStreamStatisticsUpdateControlThread::BeforeDestruction() {
  // The loop may be waiting without a time limit; the terminate control
  // wakes it (the thread object's own end request alone would not).
  FEnding.store(true, std::memory_order_release);
  FThreadControls[1]->SetEvent();
  TThread::BeforeDestruction();
}

TkyxMediaStreamStatisticsUpdateControlThread* TkyxMediaStreamStatisticsUpdateControlThread::Instance() {
  return GMediaStreamStatisticsUpdateControlThread.load(std::memory_order_acquire);
}

int32_t TkyxMediaStreamStatisticsUpdateControlThread::CountGet() {
  TCriticalSectionGuard guard(FStatsCS);
  return static_cast<int32_t>(FStats.size());
}

void TkyxMediaStreamStatisticsUpdateControlThread::ControlsUpdatedAwait(bool AEnd, uint64_t ASequence) {
  // A plain wait: a call served here could re-enter Notify in the middle of
  // this change, and the thread needs nothing from the main thread.
  TWaitLimit limit;
  for (;;) {
    if (AEnd ? FExecuteEnded.load(std::memory_order_acquire)
             : FSequenceTaken.load(std::memory_order_acquire) >= ASequence)
      break;
    if (FControlsUpdatedWait.Wait(INFINITE, limit) == WAIT_FAILED)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (AEnd) {
    // Execute has returned its last signal; what is left of the thread's
    // end is short and calls nothing, so the join that follows finds it
    // done instead of serving the main thread's queue while it waits.
    while (!Finished()) std::this_thread::yield();
  }
}

void TkyxMediaStreamStatisticsUpdateControlThread::Notify(TkyxMediaStreamStatistics* AStatistics, bool AActive) {
  KYX_ASSERT(AStatistics != nullptr);
  // A call nested in another (a call the main thread served while it
  // waited, or a handler run from inside a change) would change the list
  // and join or free the thread under the outer change.
  if (GMediaStreamStatisticsNotifyDepth > 0)
    throw EkyxMediaServerException("A stream statistics registration cannot change inside another one");
  struct TNotifyDepth {
    TNotifyDepth() { ++GMediaStreamStatisticsNotifyDepth; }
    ~TNotifyDepth() { --GMediaStreamStatisticsNotifyDepth; }
  } depth;
  TCriticalSection& section = UpdateThreadNotifyCS();
  TkyxMediaStreamStatisticsUpdateControlThread* current = Instance();
  const bool onThread = current != nullptr && TThread::CurrentThread() == current;
  if (onThread) {
    // A handler changes a registration. A requester on another thread may
    // hold the section while it waits for this very thread to take its
    // wait set, or to end: take the set here, and give up when ending.
    while (!section.TryEnter()) {
      if (current->FEnding.load(std::memory_order_acquire))
        throw EkyxMediaServerException("The statistics update thread is ending");
      if (current->FPControlsNew.load(std::memory_order_acquire) != nullptr) current->ControlsSwap();
      std::this_thread::yield();
    }
  } else {
    section.Enter();
  }
  struct TNotifyLeave {
    TCriticalSection& Section;
    ~TNotifyLeave() { Section.Leave(); }
  } leave{section};

  TkyxMediaStreamStatisticsUpdateControlThread* instance = Instance();
  if (instance != nullptr && instance->FEnding.load(std::memory_order_acquire)) {
    // The last collector left from a handler on the thread, which then ended
    // itself; nobody has joined it yet. The thread cannot join itself.
    if (onThread) throw EkyxMediaServerException("The statistics update thread is ending");
    if (instance->Started()) instance->ControlsUpdatedAwait(true, 0);
    delete instance;
    instance = nullptr;
  }
  bool created = false;
  if (AActive && instance == nullptr) {
    instance = new TkyxMediaStreamStatisticsUpdateControlThread();
    created = true;
  }
  if (instance == nullptr) return;  // nothing to unregister from
  KYX_ASSERT(Instance() == instance);
  try {
    instance->ControlsUpdate(AStatistics, AActive);
  } catch (...) {
    if (created) delete instance;
    throw;
  }
  if (instance->FEnding.load(std::memory_order_acquire) && !onThread) {
    // ControlsUpdate saw the thread end; free it so that the next
    // registration makes a new one.
    if (instance->Started()) instance->ControlsUpdatedAwait(true, 0);
    delete instance;
    // A registration never ends the thread: it ended because its wait
    // failed, so the registration did not take, and the caller rolls back.
    if (AActive) throw EkyxMediaServerException("The statistics update thread has ended");
  }
}

void TkyxMediaStreamStatisticsUpdateControlThread::ControlsUpdate(TkyxMediaStreamStatistics* AStatistics,
                                                                  bool AActive) {
  const bool onThread = TThread::CurrentThread() == this;
  const auto found = std::find(FStats.begin(), FStats.end(), AStatistics);
  if (AActive) {
    KYX_ASSERT(found == FStats.end());
    // The wait set has room for 62 collectors; a further one is refused
    // before anything changes, so that it stays unregistered.
    if (FStats.size() >= CkyxControlThreadCollectorCountMax)
      throw EkyxMediaServerException(
          Format("At most %d stream statistics can be sampled at once", {int32_t(CkyxControlThreadCollectorCountMax)}));
  } else if (found == FStats.end()) {
    return;
  }
  const size_t n = FStats.size() + 2 + (AActive ? 1 : 0) - (AActive ? 0 : 1);
  KYX_ASSERT(n >= 2);

  std::unique_ptr<TkyxControlThreadEvents> events(new (std::nothrow) TkyxControlThreadEvents());
  if (!events) throw EOutOfMemory("Out of memory");
  FNotificationPendingCount.fetch_add(1, std::memory_order_acq_rel);
  struct TPendingDone {
    std::atomic<int32_t>& Count;
    ~TPendingDone() { Count.fetch_sub(1, std::memory_order_acq_rel); }
  } pendingDone{FNotificationPendingCount};

  // The set is complete before the list changes: a collector whose timer
  // cannot be made leaves everything as it was.
  events->Count = static_cast<uint32_t>(n);
  for (uint32_t i = 0; i < 2; ++i) {
    events->hEvents.EventAdd(FThreadControls[i].get());
    events->Handlers[i] = FThreadControlHandlers[i];
  }
  uint32_t index = 2;
  auto add = [&](TkyxMediaStreamStatistics* AStats) {
    if (index >= CkyxControlThreadEventCountMax) throw ERangeError("Range check error");
    events->hEvents.TimerAdd(AStats->hEvent_Invalidate());
    events->Handlers[index++] = TkyxControlThreadEventHandler::Of(AStats, &TkyxMediaStreamStatistics::DoUpdate);
  };
  for (TkyxMediaStreamStatistics* stats : FStats)
    if (stats != AStatistics) add(stats);
  if (AActive) add(AStatistics);
  KYX_ASSERT(index == n);

  if (AActive && !Started()) Start();
  {
    // Only Notify's section serialises the changes; this lock is for
    // CountGet, and is not held while waiting for the thread, so that a
    // handler may ask for the count.
    TCriticalSectionGuard statsGuard(FStatsCS);
    if (AActive)
      FStats.push_back(AStatistics);
    else
      FStats.erase(found);
  }

  const uint64_t sequence = ++FSequence;
  events->Sequence = sequence;
  // A set still waiting in the slot was never taken by the thread (only a
  // handler on the thread leaves one behind); this one supersedes it.
  ControlThreadEventsFree(FPControlsNew.exchange(events.release(), std::memory_order_acq_rel));
  if (n == 2) FEnding.store(true, std::memory_order_release);
  FThreadControls[0]->SetEvent();
  if (n == 2) FThreadControls[1]->SetEvent();
  if (onThread) {
    // A handler on the thread: switch at once, before the caller closes the
    // timer of a collector it unregistered, which the set in use still polls.
    // The handler that runs was copied out of that set by the loop.
    ControlsSwap();
  } else {
    // The thread signals every switch; a signal left from a switch that no
    // one waited for must not end this wait early.
    ControlsUpdatedAwait(false, sequence);
    if (n == 2) ControlsUpdatedAwait(true, 0);
  }
  RetiredFree();
}

void TkyxMediaStreamStatisticsUpdateControlThread::RetiredFree() {
  ControlThreadEventsFree(FPControlsOld.exchange(nullptr, std::memory_order_acq_rel));
}

void TkyxMediaStreamStatisticsUpdateControlThread::ControlsSwap() {
  TkyxControlThreadEvents* events = FPControlsNew.exchange(nullptr, std::memory_order_acq_rel);
  if (events != nullptr) {
    TkyxControlThreadEvents* previous = FPControls.exchange(events, std::memory_order_acq_rel);
    if (previous != nullptr) {
      // Retired sets wait in a chain for a requester to free them; the
      // thread itself frees nothing.
      TkyxControlThreadEvents* head = FPControlsOld.load(std::memory_order_acquire);
      do {
        previous->NextRetired = head;
      } while (!FPControlsOld.compare_exchange_weak(head, previous, std::memory_order_acq_rel));
    }
    FSequenceTaken.store(events->Sequence, std::memory_order_release);
  }
  FControlsUpdated->SetEvent();
}

void TkyxMediaStreamStatisticsUpdateControlThread::ControlsTerminate() {
  if (FEnding.load(std::memory_order_acquire)) Terminate();
}

void TkyxMediaStreamStatisticsUpdateControlThread::Execute() {
  std::unique_ptr<TkyxAvrtTask> task;
  if (!TCommandLineParam::Create("mss-no-avrt")) {
    task = std::make_unique<TkyxAvrtTask>("Audio");
    FAvrtTaskRegistered.store(task->Setup(CkyxAvrtPriorityCritical), std::memory_order_release);
  }
  if (!FAvrtTaskRegistered.load(std::memory_order_acquire)) PrioritySet(tpTimeCritical);

  TWaitLimit limit;
  uint32_t timeout = 1;
  while (!Terminated()) {
    TkyxControlThreadEvents* events = FPControls.load(std::memory_order_acquire);
    const uint32_t rc = events != nullptr ? events->hEvents.Wait(timeout, limit) : FControlsWait.Wait(INFINITE, limit);
    // After a served object the next wait only looks, so that several due
    // timers are served in one go.
    timeout = 0;
    if (rc < CkyxControlThreadEventCountMax) {
      const uint32_t count = events != nullptr ? events->Count : 2;
      if (rc >= count) continue;
      // A collector's timer while the sampling is held: taken (by the
      // wait), not sampled.
      if (rc >= 2 && events != nullptr && GMediaStreamStatisticsSamplingHeld.load(std::memory_order_acquire))
        continue;
      // A copy: the handler may retire the set it came from.
      const TkyxControlThreadEventHandler handler =
          events != nullptr ? events->Handlers[rc] : FThreadControlHandlers[rc];
      try {
        handler();
      } catch (...) {
        // One collector's failure must not stop the others' samples.
      }
    } else if (rc == WAIT_TIMEOUT) {
      timeout = events != nullptr ? 2 : 1;
    } else if (rc == WAIT_FAILED) {
      FEnding.store(true, std::memory_order_release);
      FThreadControls[1]->SetEvent();
    }
  }
  task.reset();
  // A requester waiting for a switch the thread will not make any more.
  FEnding.store(true, std::memory_order_release);
  FSequenceTaken.store(std::numeric_limits<uint64_t>::max(), std::memory_order_release);
  FExecuteEnded.store(true, std::memory_order_release);
  FControlsUpdated->SetEvent();
}

void TkyxMediaStreamStatisticsUpdateControlThread::SamplingHoldSet(bool AHeld) {
  GMediaStreamStatisticsSamplingHeld.store(AHeld, std::memory_order_release);
}

bool TkyxMediaStreamStatisticsUpdateControlThread::SamplingHeldGet() {
  return GMediaStreamStatisticsSamplingHeld.load(std::memory_order_acquire);
}

void TkyxMediaStreamStatisticsUpdateControlThread::SamplingRun() {
  // Under Notify's section no collector leaves (nor is freed after leaving)
  // while it is sampled here.
  TCriticalSectionGuard guard(UpdateThreadNotifyCS());
  TkyxMediaStreamStatisticsUpdateControlThread* instance = Instance();
  if (instance == nullptr) return;
  std::vector<TkyxMediaStreamStatistics*> stats;
  {
    TCriticalSectionGuard statsGuard(instance->FStatsCS);
    stats = instance->FStats;
  }
  for (TkyxMediaStreamStatistics* s : stats) {
    try {
      s->DoUpdate();
    } catch (...) {
      // As on the thread: one collector's failure must not stop the others'.
    }
  }
}

void kyxMediaStreamStatistics_SamplingHoldSet(bool AHeld) {
  TkyxMediaStreamStatisticsUpdateControlThread::SamplingHoldSet(AHeld);
}

void kyxMediaStreamStatistics_SamplingRun() { TkyxMediaStreamStatisticsUpdateControlThread::SamplingRun(); }

void TkyxMediaStreamStatisticsUpdateControlThread::InstanceRelease() {
  TCriticalSectionGuard guard(UpdateThreadNotifyCS());
  TkyxMediaStreamStatisticsUpdateControlThread* instance = Instance();
  if (instance == nullptr) return;
  if (instance->Started()) {
    // Ended here with a plain wait rather than in the destructor's join,
    // which would serve the main thread's queue while the thread ends.
    instance->FEnding.store(true, std::memory_order_release);
    instance->FThreadControls[1]->SetEvent();
    instance->ControlsUpdatedAwait(true, 0);
  }
  delete instance;
}

void kyxMediaStreamStatistics_UpdateThread_Initialize() { UpdateThreadNotifyCS(); }

void kyxMediaStreamStatistics_UpdateThread_Finalize() {
  TkyxMediaStreamStatisticsUpdateControlThread::InstanceRelease();
}

}  // namespace kyx
