#pragma once
// Analysis events: raised on the real-time side (the media-server thread,
// while it processes audio), handled on the user-interface thread, without
// the raising side ever waiting for the user interface.
//
// - A source (TkyxMediaStream_RTAEventSource) is the raising end that a
//   real-time object owns; its Trigger names its target event.
// - An event component (TkyxMediaStream_RTAEvent) is the handling end on a
//   form or task: an OnTriggered handler and the queue it belongs to.
// - The queue (TkyxMediaStream_RTAEventQueue) keeps raised events in a ring
//   of Capacity entries (1000 by default; when it is full the oldest entry
//   is dropped and counted) and owns a pump thread that hands them to the
//   user-interface thread, where each calls its event's handler.
//
//   auto* queue = Create<TkyxMediaStream_RTAEventQueue>(owner);
//   auto* done = Create<TkyxMediaStream_RTAEvent>(form);
//   done->QueueSet(queue);
//   done->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(form, &TForm::AcquisitionDone));
//   TkyxMediaStream_RTAEventSource source;  // owned by a real-time object
//   source.TargetSet(done);
//   queue->Start(tpHighest);                // streaming begins
//   source.Trigger(position);               // real-time thread: no wait, no allocation
//   queue->Pump();                          // user-interface thread: drain now (optional)
//   queue->Stop();                          // streaming ends
//
// Threads: Trigger of sources, events and queue runs on the real-time thread;
// everything else on the user-interface thread. A handler tells its sources
// apart with TkyxMediaStream_RTAEventArgs::SourceIndexOf.
//
// Locks: a source's FTargetCS, then an event's FQueueCS, then the ring's
// own section; none of them is ever held while waiting for the
// user-interface thread. The process-wide hand-over lock lets one pump
// thread of the whole process at a time stand in the hand-over to the
// user-interface thread; the real-time side never takes it.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <vector>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Common/kyxVCLUtils.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class TkyxMediaStream_RTAEventBase;
class TkyxMediaStream_RTAEvent;
class TkyxMediaStream_RTAEventSource;
class TkyxMediaStream_RTAEventQueue;

// The arguments of one raised event.
struct TkyxMediaStream_RTAEventArgs {
  // The stream position at which the event was raised (samples).
  int64_t Position = 0;
  // The raising source's unique code.
  intptr_t Code = 0;
  // The class of the raising source: equal for all sources of one class.
  intptr_t Category = 0;

  static TkyxMediaStream_RTAEventArgs Of_(int64_t APosition, intptr_t ACode, intptr_t ACategory) {
    return TkyxMediaStream_RTAEventArgs{APosition, ACode, ACategory};
  }
  // The index of the first of ASources that raised these arguments
  // (IsSourceOf; null entries never match), or -1.
  int32_t SourceIndexOf(std::span<TkyxMediaStream_RTAEventSource* const> ASources) const;
  int32_t SourceIndexOf(std::initializer_list<TkyxMediaStream_RTAEventSource*> ASources) const {
    return SourceIndexOf(std::span<TkyxMediaStream_RTAEventSource* const>(ASources.begin(), ASources.size()));
  }
};

// The handling end: a component with an OnTriggered handler.
class TkyxMediaStream_RTAEventBase : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStream_RTAEventBase, TComponent)
public:
  using _tOnTriggered = TMethod<void(TkyxMediaStream_RTAEventBase* ASender, const TkyxMediaStream_RTAEventArgs& AArgs)>;

  explicit TkyxMediaStream_RTAEventBase(TComponent* AOwner);
  // Sources that target this event let go of it (each under its own lock)
  // before anything of it is destroyed.
  ~TkyxMediaStream_RTAEventBase() override;
  void BeforeDestruction() override;

  const _tOnTriggered& OnTriggered() const { return FOnTriggered; }
  // Moves the free notification from the old handler's object to the new
  // one (when they are components), so a freed handler object is forgotten.
  void OnTriggeredSet(const _tOnTriggered& AValue);

  // Calls OnTriggered with this component and AArgs when a handler is set.
  void DoTriggered(const TkyxMediaStream_RTAEventArgs& AArgs);

  // Copies OnTriggered onto another event.
  void AssignTo(TPersistent* ADest) override;
  void Notification(TComponent* AComponent, TOperation AOperation) override;

protected:
  // Makes every source that targets this event let go of it.
  void SourcesRelease();

private:
  friend class TkyxMediaStream_RTAEventSource;
  void SourceAdd(TkyxMediaStream_RTAEventSource* ASource);
  void SourceRemove(TkyxMediaStream_RTAEventSource* ASource);

  friend class TkyxMediaStream_RTAEventQueue;
  _tOnTriggered FOnTriggered;
  // Unique in the process: queued entries carry it, so that an event made
  // where a destroyed one was never receives the destroyed one's entries.
  const uint64_t FSerial;
  // The sources whose Target this is (user-interface thread only).
  std::vector<TkyxMediaStream_RTAEventSource*> FSources;
};

// The event component that belongs to a queue.
class TkyxMediaStream_RTAEvent : public TkyxMediaStream_RTAEventBase {
  KYX_DECLARE_CLASS(TkyxMediaStream_RTAEvent, TkyxMediaStream_RTAEventBase)
public:
  using _tQueueLink = TkyxComponent_LinkT<TkyxMediaStream_RTAEventQueue>;

  explicit TkyxMediaStream_RTAEvent(TComponent* AOwner);
  ~TkyxMediaStream_RTAEvent() override;

  // Real-time side: queues (APosition, ACode, ACategory) for this event on
  // its queue; nothing without a queue.
  void Trigger(int64_t APosition, intptr_t ACode, intptr_t ACategory);

  TkyxMediaStream_RTAEventQueue* QueueGet() const;
  // Moves the event to AValue's Events (out of the previous queue's).
  void QueueSet(TkyxMediaStream_RTAEventQueue* AValue);
  _tQueueLink* QueueRefGet() const { return FQueueRef; }

  // Copies OnTriggered and Queue onto another event.
  void AssignTo(TPersistent* ADest) override;

protected:
  void QueueChanged(_tQueueLink* ALink, TkyxMediaStream_RTAEventQueue* APrevious);

private:
  friend class TkyxMediaStream_RTAEventQueue;
  // Clears the link when it still holds AQueue (a queue being destroyed).
  void QueueDrop(TkyxMediaStream_RTAEventQueue* AQueue);

  _tQueueLink* FQueueRef = nullptr;
  // Guards the link's use: held while the queue stores an entry. Entered by
  // the real-time side, so its holder inherits that side's priority.
  mutable TPriorityInheritingCriticalSection FQueueCS;
};

// The raising end, owned by a real-time object. Each source gets a code of
// its own when it is made: the first source of the process has code 1.
class TkyxMediaStream_RTAEventSource : public TPersistent {
  KYX_DECLARE_CLASS(TkyxMediaStream_RTAEventSource, TPersistent)
public:
  TkyxMediaStream_RTAEventSource();
  ~TkyxMediaStream_RTAEventSource() override;

  intptr_t Code() const { return FCode; }
  // The value every source of this object's class raises as Category.
  intptr_t CategoryGet() const;

  // Real-time side: raises the target event at APosition with this
  // source's code and category; nothing without a target. Allocates nothing
  // and never waits for the user-interface thread.
  void Trigger(int64_t APosition);
  // True when this source (not null) raised AArgs.
  static bool IsSourceOf(const TkyxMediaStream_RTAEventSource* ASource, const TkyxMediaStream_RTAEventArgs& AArgs);
  bool IsSourceOf(const TkyxMediaStream_RTAEventArgs& AArgs) const { return IsSourceOf(this, AArgs); }

  TkyxMediaStream_RTAEvent* TargetGet() const;
  void TargetSet(TkyxMediaStream_RTAEvent* AValue);

  // Copies Target onto another source.
  void AssignTo(TPersistent* ADest) override;

private:
  friend class TkyxMediaStream_RTAEventBase;
  using _tTargetLink = TkyxComponent_LinkT<TkyxMediaStream_RTAEventBase>;
  // Clears the link when it still holds ATarget (a target being destroyed).
  void TargetDrop(TkyxMediaStream_RTAEventBase* ATarget);

  intptr_t FCode;
  _tTargetLink* FTargetRef = nullptr;
  // Guards the target link; entered by the real-time side (see FQueueCS).
  mutable TPriorityInheritingCriticalSection FTargetCS;
};

// The event queue: the ring of raised events and its pump thread.
class TkyxMediaStream_RTAEventQueue : public TComponent {
  KYX_DECLARE_CLASS(TkyxMediaStream_RTAEventQueue, TComponent)
public:
  static constexpr int32_t CapacityDefault = 1000;

  struct _tLogEntry {
    TkyxMediaStream_RTAEventBase* Event = nullptr;  // not owned
    uint64_t Serial = 0;                            // Event's serial when queued
    TkyxMediaStream_RTAEventArgs Args;
  };
  enum _tDbgLogAction : uint8_t { dlaQueued, dlaTriggered, dlaProcessed };
  struct _tDbgLogEntry {
    int64_t ts = 0;  // performance-counter ticks
    _tDbgLogAction Action = dlaQueued;
    _tLogEntry Event;
  };
  using _tLog = TkyxCustomLogT<_tLogEntry>;
  using _tDbgLog = TkyxCustomLogT<_tDbgLogEntry>;
  using _tEvents = TkyxComponentList<TkyxMediaStream_RTAEventBase>;

  class _tPumpThread;

  explicit TkyxMediaStream_RTAEventQueue(TComponent* AOwner);
  // Stops the queue; a pump thread still ending is detached first, so it
  // never touches the freed queue. A handler may free its own queue: the
  // delivery pass ends with that handler.
  ~TkyxMediaStream_RTAEventQueue() override;
  void BeforeDestruction() override;

  // Real-time side: queues AEvent with AArgs. Allocates nothing and never
  // waits (a full ring drops its oldest entry). Without a pump thread the
  // entry stays in the ring and nothing is raised.
  void Trigger(TkyxMediaStream_RTAEventBase* AEvent, const TkyxMediaStream_RTAEventArgs& AArgs);

  // Starts a pump thread at APriority. Nothing while a running pump is
  // attached; a pump that was asked to end is let go and a new one started.
  // Empties the ring first, so nothing raised before reaches this run.
  void Start(TThreadPriority APriority);
  // Ends pumping and discards what is still queued; does not wait for the
  // pump thread's end. From inside a handler it only asks the pump to end.
  void Stop();
  // Serves the pump thread until the queue is drained (user-interface thread).
  void Pump();
  // Delivers the queued events to their handlers (user-interface thread; the
  // pump thread runs it there). Not re-entered from a handler; one pass
  // delivers at most the entries queued when it began.
  void LogProcess();

  // The event components that belong to this queue; created on first use.
  // Raises EkyxDestroyInProgress while the queue is being destroyed.
  _tEvents* EventsGet();
  // The trace ring (three entries per delivered event).
  _tDbgLog* DbgLogGet() const { return FDbgLog.get(); }
  // The event ring, for inspection.
  _tLog* LogGet() const { return FLog.get(); }

  int32_t CapacityGet() const { return FLog->Capacity(); }
  // Resizes the event ring to AValue and the trace ring to three times it.
  // While streaming the real-time side waits at most for the copy of the
  // kept entries, never for an allocation.
  void CapacitySet(int32_t AValue);

  // True while a pump thread is attached.
  bool PumpAttached() const;
  // True while the pump thread stands in its hand-over.
  bool Pumping() const { return FPumping.load(std::memory_order_acquire); }
  // True while LogProcess runs.
  bool LogProcessing() const { return FLogProcessing.load(std::memory_order_acquire); }

protected:
  // The attached pump thread's end handler (user-interface thread).
  void PumpThreadTerminated(TObject* ASender);

private:
  friend class _tPumpThread;
  friend class TkyxMediaStream_RTAEvent;

  // Lets go of the attached pump: its queue reference is cleared, FPump
  // becomes empty and FPumping is cleared. Under the attach lock.
  void PumpDetachLocked();
  void DbgLogWrite(_tDbgLogAction AAction, const _tLogEntry& AEntry);
  // Every event of the list lets go of this queue under its own lock.
  void EventsRelease();

  std::unique_ptr<_tEvents> FEvents;
  std::unique_ptr<_tLog> FLog;
  std::atomic<bool> FLogProcessing{false};
  // While LogProcess runs: its mark, set when a handler frees this queue.
  bool* FDeliveryFreed = nullptr;
  // Shared with the pump thread, which may still wait on it after the queue
  // has let it go.
  std::shared_ptr<TEvent> FLogUpdated;
  std::atomic<bool> FPumping{false};
  std::unique_ptr<_tDbgLog> FDbgLog;
  // Changed only under the process-wide attach lock.
  std::atomic<_tPumpThread*> FPump{nullptr};
  bool FDestroying = false;
};

// The pump thread: waits for queued events and hands LogProcess to the
// user-interface thread. Frees itself when it ends.
class TkyxMediaStream_RTAEventQueue::_tPumpThread : public TThread {
public:
  // Created suspended; AQueue must exist (assertion).
  explicit _tPumpThread(TkyxMediaStream_RTAEventQueue* AQueue);
  // Detaches itself from the queue when still attached.
  ~_tPumpThread() override;

  // The queue served, or null once detached.
  TkyxMediaStream_RTAEventQueue* Queue() const;
  // The hand-over lock's failed tries over the thread's life.
  uint32_t FailureCount() const { return FFailureCount.load(std::memory_order_relaxed); }

protected:
  void Execute() override;

private:
  friend class TkyxMediaStream_RTAEventQueue;
  void Terminated_(TObject* ASender);

  // Changed only under the process-wide attach lock.
  std::atomic<TkyxMediaStream_RTAEventQueue*> FQueue{nullptr};
  std::shared_ptr<TEvent> FLogUpdated;
  std::atomic<uint32_t> FFailureCount{0};
};

}  // namespace kyx
