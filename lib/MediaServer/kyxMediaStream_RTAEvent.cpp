#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"

#include <algorithm>
#include <exception>
#include <limits>
#include <typeinfo>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxSysUtils.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxMediaStream_RTAEventBase) {}
KYX_IMPLEMENT_CLASS(TkyxMediaStream_RTAEvent) {
  b.Prop("Queue", &TkyxMediaStream_RTAEvent::QueueGet, &TkyxMediaStream_RTAEvent::QueueSet);
}
KYX_IMPLEMENT_CLASS(TkyxMediaStream_RTAEventSource) {
  b.Prop("Target", &TkyxMediaStream_RTAEventSource::TargetGet, &TkyxMediaStream_RTAEventSource::TargetSet);
}
KYX_IMPLEMENT_CLASS(TkyxMediaStream_RTAEventQueue) {
  b.Prop("Capacity", &TkyxMediaStream_RTAEventQueue::CapacityGet, &TkyxMediaStream_RTAEventQueue::CapacitySet)
      .Default(TkyxMediaStream_RTAEventQueue::CapacityDefault);
}

namespace {

// Codes of the sources: the first source of the process gets 1.
std::atomic<intptr_t> GkyxRTAEventSourceCodeLast{0};
// The last serial number given to an event component.
std::atomic<uint64_t> GkyxRTAEventSerialLast{0};

// The process-wide hand-over lock: one pump thread of the whole process at a
// time stands in Synchronize. Its holder blocks on the user-interface
// thread, which never enters it. It lives until the process ends, so that
// a pump thread still ending while the program exits finds it.
TCriticalSection& kyxRTAEvent_HandOverLock() {
  static TCriticalSection* lock = new TCriticalSection(TCriticalSection::suAllowed, TCriticalSection::mwPlain);
  return *lock;
}

// Guards every pairing of a queue and its pump thread (the queue's FPump and
// the thread's FQueue change together under it), so that neither ever uses
// the other after it has gone. Held only for a few field accesses.
TCriticalSection& kyxRTAEvent_AttachLock() {
  static TCriticalSection* lock = new TCriticalSection(TCriticalSection::suRefused, TCriticalSection::mwPlain);
  return *lock;
}

// How long the pump waits for a queued event before it looks again whether
// it should end (ms).
constexpr uint32_t CkyxRTAEventPumpWait__ms = 5;
// After every tenth failed try of the hand-over lock the pump pauses 1 ms.
constexpr uint32_t CkyxRTAEventPumpRetryBatch = 10;
// How long Pump serves a hand-over that a pump asked to end has begun but
// not posted yet (ns): far above any scheduling delay.
constexpr int64_t CkyxRTAEventHandOverWait__ns = 5LL * 1000000000LL;

int64_t Now__ns() { return ClockServiceGet()->PerformanceCounter(); }

}  // namespace

// --- TkyxMediaStream_RTAEventArgs ---------------------------------------------------

int32_t TkyxMediaStream_RTAEventArgs::SourceIndexOf(std::span<TkyxMediaStream_RTAEventSource* const> ASources) const {
  for (size_t i = 0; i < ASources.size(); ++i)
    if (TkyxMediaStream_RTAEventSource::IsSourceOf(ASources[i], *this)) return static_cast<int32_t>(i);
  return -1;
}

// --- TkyxMediaStream_RTAEventBase ---------------------------------------------------

TkyxMediaStream_RTAEventBase::TkyxMediaStream_RTAEventBase(TComponent* AOwner)
    : TComponent(AOwner), FSerial(GkyxRTAEventSerialLast.fetch_add(1, std::memory_order_relaxed) + 1) {}

TkyxMediaStream_RTAEventBase::~TkyxMediaStream_RTAEventBase() { SourcesRelease(); }

void TkyxMediaStream_RTAEventBase::BeforeDestruction() {
  // While the object is still whole: no source may reach it from now on.
  SourcesRelease();
  inherited::BeforeDestruction();
}

void TkyxMediaStream_RTAEventBase::OnTriggeredSet(const _tOnTriggered& AValue) {
  ComponentMethodAssign(FOnTriggered, AValue, this);
}

void TkyxMediaStream_RTAEventBase::DoTriggered(const TkyxMediaStream_RTAEventArgs& AArgs) {
  if (FOnTriggered) FOnTriggered(this, AArgs);
}

void TkyxMediaStream_RTAEventBase::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStream_RTAEventBase*>(ADest)) {
    dest->OnTriggeredSet(FOnTriggered);
    return;
  }
  inherited::AssignTo(ADest);
}

void TkyxMediaStream_RTAEventBase::Notification(TComponent* AComponent, TOperation AOperation) {
  inherited::Notification(AComponent, AOperation);
  // Compared by address: the handler's object is half destroyed.
  if (AOperation == opRemove && AComponent != nullptr && FOnTriggered.Data() == static_cast<TObject*>(AComponent))
    FOnTriggered = nullptr;
}

void TkyxMediaStream_RTAEventBase::SourceAdd(TkyxMediaStream_RTAEventSource* ASource) {
  if (std::find(FSources.begin(), FSources.end(), ASource) == FSources.end()) FSources.push_back(ASource);
}

void TkyxMediaStream_RTAEventBase::SourceRemove(TkyxMediaStream_RTAEventSource* ASource) {
  FSources.erase(std::remove(FSources.begin(), FSources.end(), ASource), FSources.end());
}

void TkyxMediaStream_RTAEventBase::SourcesRelease() {
  while (!FSources.empty()) {
    TkyxMediaStream_RTAEventSource* source = FSources.back();
    FSources.pop_back();
    source->TargetDrop(this);
  }
}

// --- TkyxMediaStream_RTAEvent -------------------------------------------------------

TkyxMediaStream_RTAEvent::TkyxMediaStream_RTAEvent(TComponent* AOwner) : TkyxMediaStream_RTAEventBase(AOwner) {
  _tQueueLink::Force(FQueueRef, this, _tQueueLink::TOnInstanceChanged::Of(this, &TkyxMediaStream_RTAEvent::QueueChanged));
}

TkyxMediaStream_RTAEvent::~TkyxMediaStream_RTAEvent() {
  // The base's members and the free notifications go only after this body:
  // sources and the real-time side must not reach this event any more.
  SourcesRelease();
  TCriticalSectionGuard lock(FQueueCS);
  delete FQueueRef;  // clears FQueueRef
}

void TkyxMediaStream_RTAEvent::Trigger(int64_t APosition, intptr_t ACode, intptr_t ACategory) {
  TCriticalSectionGuard lock(FQueueCS);
  if (TkyxMediaStream_RTAEventQueue* queue = _tQueueLink::IsValid(FQueueRef) ? FQueueRef->InstanceGet() : nullptr)
    queue->Trigger(this, TkyxMediaStream_RTAEventArgs::Of_(APosition, ACode, ACategory));
}

TkyxMediaStream_RTAEventQueue* TkyxMediaStream_RTAEvent::QueueGet() const {
  TCriticalSectionGuard lock(FQueueCS);
  return FQueueRef != nullptr ? FQueueRef->InstanceGet() : nullptr;
}

void TkyxMediaStream_RTAEvent::QueueSet(TkyxMediaStream_RTAEventQueue* AValue) {
  TCriticalSectionGuard lock(FQueueCS);
  if (FQueueRef != nullptr) FQueueRef->InstanceSet(AValue);
}

void TkyxMediaStream_RTAEvent::QueueDrop(TkyxMediaStream_RTAEventQueue* AQueue) {
  TCriticalSectionGuard lock(FQueueCS);
  if (FQueueRef != nullptr && FQueueRef->InstanceGet() == AQueue) FQueueRef->InstanceSet(nullptr);
}

void TkyxMediaStream_RTAEvent::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStream_RTAEvent*>(ADest)) dest->QueueSet(QueueGet());
  inherited::AssignTo(ADest);
}

void TkyxMediaStream_RTAEvent::QueueChanged(_tQueueLink* ALink, TkyxMediaStream_RTAEventQueue* APrevious) {
  if (ALink != FQueueRef) return;
  // The previous queue's list directly: a queue being destroyed lets its
  // events go without raising.
  if (APrevious != nullptr && APrevious->FEvents) APrevious->FEvents->Remove(this);
  if (TkyxMediaStream_RTAEventQueue* queue = ALink->InstanceGet()) {
    TkyxMediaStream_RTAEventQueue::_tEvents* events = queue->EventsGet();
    if (events->IndexOf(this) < 0) events->Add(this);
  }
}

// --- TkyxMediaStream_RTAEventSource -------------------------------------------------

TkyxMediaStream_RTAEventSource::TkyxMediaStream_RTAEventSource()
    : FCode(GkyxRTAEventSourceCodeLast.fetch_add(1, std::memory_order_relaxed) + 1) {
  _tTargetLink::Force(FTargetRef, nullptr);
}

TkyxMediaStream_RTAEventSource::~TkyxMediaStream_RTAEventSource() {
  TCriticalSectionGuard lock(FTargetCS);
  if (FTargetRef != nullptr) {
    if (TkyxMediaStream_RTAEventBase* target = FTargetRef->InstanceGet()) target->SourceRemove(this);
    delete FTargetRef;  // clears FTargetRef
  }
}

intptr_t TkyxMediaStream_RTAEventSource::CategoryGet() const {
  // One type description per class: equal for every source of a class,
  // different between classes, and read without allocating.
  return reinterpret_cast<intptr_t>(&typeid(*this));
}

void TkyxMediaStream_RTAEventSource::Trigger(int64_t APosition) {
  TCriticalSectionGuard lock(FTargetCS);
  if (FTargetRef == nullptr) return;
  // Only TargetSet fills the link, with events of the queue's class.
  if (auto* target = static_cast<TkyxMediaStream_RTAEvent*>(FTargetRef->InstanceGet()))
    target->Trigger(APosition, FCode, CategoryGet());
}

bool TkyxMediaStream_RTAEventSource::IsSourceOf(const TkyxMediaStream_RTAEventSource* ASource,
                                                const TkyxMediaStream_RTAEventArgs& AArgs) {
  return ASource != nullptr && AArgs.Category == ASource->CategoryGet() && AArgs.Code == ASource->FCode;
}

TkyxMediaStream_RTAEvent* TkyxMediaStream_RTAEventSource::TargetGet() const {
  TCriticalSectionGuard lock(FTargetCS);
  return FTargetRef != nullptr ? static_cast<TkyxMediaStream_RTAEvent*>(FTargetRef->InstanceGet()) : nullptr;
}

void TkyxMediaStream_RTAEventSource::TargetSet(TkyxMediaStream_RTAEvent* AValue) {
  TCriticalSectionGuard lock(FTargetCS);
  if (FTargetRef == nullptr) return;
  TkyxMediaStream_RTAEventBase* previous = FTargetRef->InstanceGet();
  if (previous == AValue) return;
  if (previous != nullptr) previous->SourceRemove(this);
  FTargetRef->InstanceSet(AValue);
  if (AValue != nullptr) AValue->SourceAdd(this);
}

void TkyxMediaStream_RTAEventSource::TargetDrop(TkyxMediaStream_RTAEventBase* ATarget) {
  TCriticalSectionGuard lock(FTargetCS);
  if (FTargetRef != nullptr && FTargetRef->InstanceGet() == ATarget) FTargetRef->InstanceSet(nullptr);
}

void TkyxMediaStream_RTAEventSource::AssignTo(TPersistent* ADest) {
  if (auto* dest = dynamic_cast<TkyxMediaStream_RTAEventSource*>(ADest)) {
    dest->TargetSet(TargetGet());
    return;
  }
  inherited::AssignTo(ADest);
}

// --- TkyxMediaStream_RTAEventQueue --------------------------------------------------

TkyxMediaStream_RTAEventQueue::TkyxMediaStream_RTAEventQueue(TComponent* AOwner)
    : TComponent(AOwner),
      FLog(std::make_unique<_tLog>(CapacityDefault)),
      FLogUpdated(std::make_shared<TEvent>(false, false)),
      FDbgLog(std::make_unique<_tDbgLog>(3 * CapacityDefault)) {}

TkyxMediaStream_RTAEventQueue::~TkyxMediaStream_RTAEventQueue() {
  FDestroying = true;
  // Freed by a handler: the delivery pass that called it touches nothing of
  // this queue any more.
  if (FDeliveryFreed != nullptr) *FDeliveryFreed = true;
  Stop();
  {
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    PumpDetachLocked();
  }
  EventsRelease();
}

void TkyxMediaStream_RTAEventQueue::BeforeDestruction() {
  FDestroying = true;
  inherited::BeforeDestruction();
}

void TkyxMediaStream_RTAEventQueue::EventsRelease() {
  if (!FEvents) return;
  // Each event lets go of the queue under its own lock, so the real-time
  // side never reaches the freed queue through it.
  while (FEvents->Count() > 0) {
    const int32_t count = FEvents->Count();
    TkyxMediaStream_RTAEventBase* event = FEvents->Items(count - 1);
    if (auto* queued = dynamic_cast<TkyxMediaStream_RTAEvent*>(event)) queued->QueueDrop(this);
    if (FEvents->Count() == count) FEvents->Delete(count - 1);
  }
}

TkyxMediaStream_RTAEventQueue::_tEvents* TkyxMediaStream_RTAEventQueue::EventsGet() {
  if (FDestroying || ComponentState().Contains(csDestroying)) throw EkyxDestroyInProgress();
  if (!FEvents) FEvents = std::make_unique<_tEvents>();
  return FEvents.get();
}

void TkyxMediaStream_RTAEventQueue::CapacitySet(int32_t AValue) {
  FLog->CapacityUpdate(AValue);
  FDbgLog->CapacityUpdate(3 * AValue);
}

void TkyxMediaStream_RTAEventQueue::DbgLogWrite(_tDbgLogAction AAction, const _tLogEntry& AEntry) {
  static const TkyxTimeCounterClass counter = TkyxTimeCounter_PerformanceCounter::ClassRef();
  _tDbgLogEntry entry;
  entry.ts = counter->QueryTickCount();
  entry.Action = AAction;
  entry.Event = AEntry;
  FDbgLog->Write(entry);
}

void TkyxMediaStream_RTAEventQueue::Trigger(TkyxMediaStream_RTAEventBase* AEvent,
                                            const TkyxMediaStream_RTAEventArgs& AArgs) {
  const _tLogEntry entry{AEvent, AEvent != nullptr ? AEvent->FSerial : 0, AArgs};
  FLog->Write(entry);
  DbgLogWrite(dlaQueued, entry);
  FLogUpdated->SetEvent();
  // Without a pump the entry waits in the ring (the next Start empties it);
  // the real-time side raises nothing.
}

bool TkyxMediaStream_RTAEventQueue::PumpAttached() const {
  return FPump.load(std::memory_order_acquire) != nullptr;
}

void TkyxMediaStream_RTAEventQueue::PumpDetachLocked() {
  _tPumpThread* pump = FPump.load(std::memory_order_relaxed);
  if (pump == nullptr) return;
  pump->FQueue.store(nullptr, std::memory_order_release);
  FPump.store(nullptr, std::memory_order_release);
  FPumping.store(false, std::memory_order_release);
}

void TkyxMediaStream_RTAEventQueue::PumpThreadTerminated(TObject* ASender) {
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  if (static_cast<TObject*>(FPump.load(std::memory_order_relaxed)) == ASender) PumpDetachLocked();
}

void TkyxMediaStream_RTAEventQueue::Start(TThreadPriority APriority) {
  {
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    _tPumpThread* pump = FPump.load(std::memory_order_relaxed);
    if (pump != nullptr) {
      if (!pump->Terminated()) return;
      // A pump that was asked to end is let go at once: it leaves its loop
      // and delivers nothing more, and this run gets a pump of its own.
      PumpDetachLocked();
    }
  }
  // Nothing of an earlier run (left by a Stop from a handler, or raised
  // while no pump was attached) reaches this one.
  FLogUpdated->ResetEvent();
  FLog->Reset();
  auto* pump = new _tPumpThread(this);
  try {
    pump->PrioritySet(APriority);
    pump->OnTerminateSet(TNotifyEvent::Of(pump, &_tPumpThread::Terminated_));
    pump->FreeOnTerminateSet(true);
    {
      TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
      FPump.store(pump, std::memory_order_release);
    }
    pump->Start();
  } catch (...) {
    // Not started: it detaches itself as it goes.
    delete pump;
    throw;
  }
}

void TkyxMediaStream_RTAEventQueue::Stop() {
  {
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    _tPumpThread* pump = FPump.load(std::memory_order_relaxed);
    if (pump == nullptr) return;
    pump->Terminate();
  }
  // From a handler: the pump detaches when LogProcess ends.
  if (FLogProcessing.load(std::memory_order_acquire)) return;
  // A hand-over already waiting delivers what is queued and detaches the pump.
  if (FPumping.load(std::memory_order_acquire)) Pump();
  FLogUpdated->ResetEvent();
  if (FLog->CountReadAvailableCalculate(1) > 0) FLog->Reset();
}

void TkyxMediaStream_RTAEventQueue::Pump() {
  // From a handler the hand-over in progress is this very call's caller:
  // waiting for another would never end.
  if (FLogProcessing.load(std::memory_order_acquire)) return;
  const int64_t handOverDeadline = Now__ns() + CkyxRTAEventHandOverWait__ns;
  for (;;) {
    {
      TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
      if (FPump.load(std::memory_order_relaxed) == nullptr) return;
    }
    if (!FPumping.load(std::memory_order_acquire) && FLog->CountReadAvailableCalculate(1) <= 0) return;
    // Serves the pending calls; a short real-time pause instead of a spin
    // while the pump has yet to post its hand-over.
    RetrySlice(1);
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    _tPumpThread* pump = FPump.load(std::memory_order_relaxed);
    if (pump == nullptr) return;
    // A pump asked to end posts nothing more, unless it has begun its
    // hand-over already: that one is posted next and is served (the
    // bound only guards against a pump that never gets to post it).
    if (pump->Terminated() &&
        (!FPumping.load(std::memory_order_acquire) || Now__ns() > handOverDeadline))
      return;
  }
}

void TkyxMediaStream_RTAEventQueue::LogProcess() {
  if (FLogProcessing.exchange(true, std::memory_order_acq_rel)) return;
  // Set by the destructor when a handler frees this queue.
  bool freed = false;
  FDeliveryFreed = &freed;
  struct TFinally {
    TkyxMediaStream_RTAEventQueue* Queue;
    const bool& Freed;
    ~TFinally() {
      if (Freed) return;
      Queue->FDeliveryFreed = nullptr;
      {
        TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
        _tPumpThread* pump = Queue->FPump.load(std::memory_order_relaxed);
        if (pump != nullptr && pump->Terminated()) Queue->PumpDetachLocked();
      }
      Queue->FLogProcessing.store(false, std::memory_order_release);
    }
  } finally{this, freed};
  // One pass delivers what was queued when it began: a handler that raises
  // again (or a real-time side faster than the handlers) cannot keep the
  // user-interface thread here; later entries signalled the pump already.
  int32_t budget = FLog->CountReadAvailableCalculate(std::numeric_limits<int32_t>::max());
  _tLogEntry entry;
  while (budget-- > 0 && FLog->ReadSingle(entry)) {
    // An event destroyed or moved to another queue meanwhile is skipped, and
    // so is a new event made where a destroyed one was (its serial differs).
    if (!FEvents || FEvents->IndexOf(entry.Event) < 0 || entry.Event->FSerial != entry.Serial) continue;
    DbgLogWrite(dlaTriggered, entry);
    try {
      entry.Event->DoTriggered(entry.Args);
    } catch (const std::exception& E) {
      if (IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet()) handler->HandleException(E);
    } catch (...) {
      const Exception unknown("Unknown exception in an analysis event handler");
      if (IRef<IkyxApplicationExceptionHandler> handler = ApplicationExceptionHandlerGet())
        handler->HandleException(unknown);
    }
    if (freed) return;
    DbgLogWrite(dlaProcessed, entry);
  }
}

// --- TkyxMediaStream_RTAEventQueue::_tPumpThread ------------------------------------

TkyxMediaStream_RTAEventQueue::_tPumpThread::_tPumpThread(TkyxMediaStream_RTAEventQueue* AQueue) {
  KYX_ASSERT(AQueue != nullptr);
  FLogUpdated = AQueue->FLogUpdated;
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  FQueue.store(AQueue, std::memory_order_release);
  NameSet("kyxRTAEventPump");
}

TkyxMediaStream_RTAEventQueue::_tPumpThread::~_tPumpThread() {
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  TkyxMediaStream_RTAEventQueue* queue = FQueue.load(std::memory_order_relaxed);
  if (queue != nullptr && queue->FPump.load(std::memory_order_relaxed) == this) queue->PumpDetachLocked();
  FQueue.store(nullptr, std::memory_order_relaxed);
}

TkyxMediaStream_RTAEventQueue* TkyxMediaStream_RTAEventQueue::_tPumpThread::Queue() const {
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  return FQueue.load(std::memory_order_relaxed);
}

void TkyxMediaStream_RTAEventQueue::_tPumpThread::Terminated_(TObject* ASender) {
  // The queue's end handler, reached through the thread: a queue that let
  // this thread go (or is gone) is not called.
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  if (TkyxMediaStream_RTAEventQueue* queue = FQueue.load(std::memory_order_relaxed))
    queue->PumpThreadTerminated(ASender);
}

void TkyxMediaStream_RTAEventQueue::_tPumpThread::Execute() {
  const uint32_t keep = ThreadExecutionStateKeep(false);
  bool pending = false;
  // The queue's FPumping, set or cleared only while this thread is attached.
  // Begins a hand-over only while attached and not asked to end: a Stop
  // (which asks under the same lock) either finds FPumping set and serves
  // the call posted next, or is seen here and no call is posted.
  const auto pumpingSet = [this](bool AValue) {
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    TkyxMediaStream_RTAEventQueue* queue = FQueue.load(std::memory_order_relaxed);
    if (queue == nullptr || (AValue && Terminated())) return false;
    queue->FPumping.store(AValue, std::memory_order_release);
    return true;
  };
  const auto attached = [this] {
    TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
    return FQueue.load(std::memory_order_relaxed) != nullptr;
  };
  while (!Terminated() && attached()) {
    if (!pending) pending = FLogUpdated->WaitFor(CkyxRTAEventPumpWait__ms) == wrSignaled;
    if (!pending || Terminated()) continue;
    TCriticalSection& handOver = kyxRTAEvent_HandOverLock();
    if (!handOver.TryEnter()) {
      // Another queue's pump is handing over: retry at once, pausing after
      // every tenth failure.
      if (FFailureCount.fetch_add(1, std::memory_order_relaxed) % CkyxRTAEventPumpRetryBatch ==
          CkyxRTAEventPumpRetryBatch - 1)
        RetrySlice(1);
      continue;
    }
    struct TLeave {
      TCriticalSection& Lock;
      ~TLeave() { Lock.Leave(); }
    } leave{handOver};
    if (!pumpingSet(true)) continue;
    pending = false;
    // The queue is looked up on the user-interface thread: it may have let
    // this thread go while the call waited.
    Synchronize([this] {
      TkyxMediaStream_RTAEventQueue* queue;
      {
        TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
        queue = FQueue.load(std::memory_order_relaxed);
      }
      if (queue != nullptr) queue->LogProcess();
    });
    pumpingSet(false);
  }
  // A signal this thread took on its way out may belong to the queue's next
  // pump (Start lets an ending pump go at once and both wait on the same
  // event): pass it on. A spare one costs the next pump an empty hand-over.
  if (pending) FLogUpdated->SetEvent();
  if (keep != 0) ThreadExecutionStateRestore(0);
  TCriticalSectionGuard lock(kyxRTAEvent_AttachLock());
  if (TkyxMediaStream_RTAEventQueue* queue = FQueue.load(std::memory_order_relaxed)) queue->PumpDetachLocked();
}

}  // namespace kyx
