#pragma once
// The statistics update thread: one process-wide real-time thread that waits
// on the waitable timers of every stream statistics collector that has a
// sampling handler and, when a collector's timer fires, runs its DoUpdate.
//
// A collector's OnUpdate setter registers and unregisters it through Notify;
// nothing else does. The first registration creates and starts the thread,
// the last unregistration ends it.
//
// The set of objects a thread waits on cannot change while it waits, so the
// thread waits on a complete prepared wait set (two control events, then one
// timer per collector, with the handler of each). A registration change
// builds the new set on the requesting thread, hands it over through an
// atomic slot, wakes the thread with control event 0 and waits until the
// thread has switched to it; the thread's loop allocates nothing and takes
// no lock.

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/WaitCodes.h"

namespace kyx {

class TkyxMediaStreamStatistics;

// A method without arguments, run on the thread when its object is signalled.
using TkyxControlThreadEventHandler = TMethod<void()>;
// Two control events and at most 62 collector timers.
inline constexpr uint32_t CkyxControlThreadEventCountMax = MAXIMUM_WAIT_OBJECTS;
inline constexpr uint32_t CkyxControlThreadCollectorCountMax = CkyxControlThreadEventCountMax - 2;
using TkyxControlThreadEventHandlerArray = std::array<TkyxControlThreadEventHandler, CkyxControlThreadEventCountMax>;

class TkyxMediaStreamStatisticsUpdateControlThread : public TThread {
public:
  // One wait set: the prepared wait over Count objects and the handler of
  // each (elements 0 and 1 the thread's controls, 2 + i the i-th
  // collector's timer). Built completely by a requester and never changed
  // once handed over. (The kernel-streaming events thread has a wait set of
  // the same name at namespace scope; two definitions of one name there
  // would break the one-definition rule in a program that links both.)
  struct TkyxControlThreadEvents {
    uint32_t Count = 0;
    TWaitObjectSet hEvents;
    TkyxControlThreadEventHandlerArray Handlers;
    // The number of the registration change that built the set.
    uint64_t Sequence = 0;
    // Retired sets waiting for a requester to free them.
    TkyxControlThreadEvents* NextRetired = nullptr;
  };

  // Claims the process-wide instance; raises when another thread holds it.
  TkyxMediaStreamStatisticsUpdateControlThread();
  ~TkyxMediaStreamStatisticsUpdateControlThread() override;

  // Registers (AActive) or unregisters AStatistics with the process-wide
  // thread, creating the thread with the first registration. A 63rd
  // collector is refused (EkyxMediaServerException) before anything changes.
  // Off the thread the call returns once the thread has switched to the new
  // wait set, so an unregistered collector's update no longer runs; the
  // last unregistration also waits for the thread's end and frees it.
  //
  // From a handler on the thread itself the switch happens at once and
  // nothing waits. When the last collector leaves there, the thread ends
  // itself after the handler; the next registration, or the unit's end,
  // joins and frees it. A registration change made there while the thread
  // is ending raises (EkyxMediaServerException): the thread cannot join
  // itself. While another thread's change holds the lock and waits for
  // this thread, the handler takes that change's wait set itself; a
  // collector must therefore not be unregistered from another thread while
  // its own handler changes registrations.
  static void Notify(TkyxMediaStreamStatistics* AStatistics, bool AActive);

  // The process-wide instance; null while no collector is registered and no
  // ended thread waits to be freed.
  static TkyxMediaStreamStatisticsUpdateControlThread* Instance();

  // Whether the thread's body joined the "Audio" scheduling task (settled
  // once the loop runs).
  bool AvrtTaskRegistered() const { return FAvrtTaskRegistered.load(std::memory_order_acquire); }
  // The number of registered collectors.
  int32_t CountGet();

  // Joins and frees an instance whose last collector left (the unit's
  // finalisation; a registration does it itself).
  static void InstanceRelease();

  // Sampling on a virtual clock (test rigs): while held, the thread serves
  // its collectors' timers without sampling, and SamplingRun takes one
  // sample of every registered collector on the calling thread, so that each
  // sample is read at a moment of the rig's choosing. Registration changes
  // wait while SamplingRun samples.
  static void SamplingHoldSet(bool AHeld);
  static bool SamplingHeldGet();
  // One update (DoUpdate) of every collector registered now; nothing when
  // none is.
  static void SamplingRun();

  // Ends a running thread before the object goes.
  void BeforeDestruction() override;

protected:
  void Execute() override;

private:
  void ControlsUpdate(TkyxMediaStreamStatistics* AStatistics, bool AActive);
  // Handler of control event 0: switches to the handed-over wait set.
  void ControlsSwap();
  // Handler of control event 1.
  void ControlsTerminate();
  // Frees the wait sets the thread retired.
  void RetiredFree();
  // The requester's wait, which never serves the main thread's queue: for
  // the thread to take the set of change ASequence or, with AEnd, for
  // Execute to have ended.
  void ControlsUpdatedAwait(bool AEnd, uint64_t ASequence);

  std::unique_ptr<TEvent> FControlsUpdated;
  std::atomic<int32_t> FNotificationPendingCount{0};
  std::atomic<TkyxControlThreadEvents*> FPControls{nullptr};
  std::atomic<TkyxControlThreadEvents*> FPControlsNew{nullptr};
  std::atomic<TkyxControlThreadEvents*> FPControlsOld{nullptr};
  std::vector<TkyxMediaStreamStatistics*> FStats;
  TCriticalSection FStatsCS;
  std::array<std::unique_ptr<TEvent>, 2> FThreadControls;
  std::array<TkyxControlThreadEventHandler, 2> FThreadControlHandlers;
  // The number of the last change handed over, and of the last the thread took.
  uint64_t FSequence = 0;
  std::atomic<uint64_t> FSequenceTaken{0};
  // The last collector left; the thread ends.
  std::atomic<bool> FEnding{false};
  std::atomic<bool> FAvrtTaskRegistered{false};
  // Execute has given its last signal.
  std::atomic<bool> FExecuteEnded{false};
  // The requesters' wait on FControlsUpdated.
  TWaitObjectSet FControlsUpdatedWait;
  // The wait on the two controls while no wait set is in use.
  TWaitObjectSet FControlsWait;
};

// The unit's start and end (module registration).
void kyxMediaStreamStatistics_UpdateThread_Initialize();
void kyxMediaStreamStatistics_UpdateThread_Finalize();

}  // namespace kyx
