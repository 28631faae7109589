// The media server thread: its life, requests, signal procedures, stream
// changes and the hand-over of signal sets.

#include "lib/MediaServer/kyxMediaServerCore_Thread.h"

#include <algorithm>

#include "lib/Common/kyxStringUtils.h"
#include "lib/Common/kyxSysUtils.h"
#include "lib/Common/kyxVCLUtils.h"
#include "lib/MediaServer/kyxAvRt.h"
#include "lib/MediaServer/kyxDeviceNotificationHold.h"
#include "lib/RTL/kyxCommandLine.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/ComObj.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/TimerResolution.h"
#include "platform/rtl/WaitCodes.h"

namespace kyx {

namespace {

constexpr uint32_t CTimerPeriodPreferred = 2;
constexpr int32_t CTimerPeriodNone = -1;
constexpr uint32_t CThreadIdNone = 0xFFFFFFFFu;

// The timer capabilities, read once per process by the module's start
// (TimeCapsReinitialize for tests).
struct TTimeCapsData {
  std::atomic<uint32_t> PeriodMin{0};
  std::atomic<uint32_t> PeriodMax{0};
  std::atomic<uint32_t> CapsResult{3};
  std::atomic<uint32_t> ProbeResult{3};
};
TTimeCapsData GTimeCaps;

std::atomic<TkyxTimeCounterClass> GQueryTimeCounter{nullptr};

TkyxWaitResult WaitResultOf(TWaitResult AResult) {
  switch (AResult) {
    case wrSignaled: return kyxwrSignal;
    case wrTimeout: return kyxwrTimeout;
    case wrAbandoned: return kyxwrAbandoned;
    case wrError: return kyxwrFailed;
  }
  return kyxwrUnexpected;
}

const char* WaitResultCaption(TkyxWaitResult AResult) {
  static const char* const CCaptions[] = {"Signal", "Abandoned", "Timeout", "Failed", "Unexpected"};
  return CCaptions[size_t(AResult)];
}

}  // namespace

// --- Module data --------------------------------------------------------------------

void TkyxMediaServerThread::TimeCapsReinitialize() {
  const IRef<ITimerResolutionService> service = TimerResolutionServiceGet();
  TTimeCaps caps{0, 0};
  uint32_t capsResult = service->timeGetDevCaps(&caps, sizeof(caps));
  uint32_t probeResult = 3;
  if (capsResult == TIMERR_NOERROR) {
    if (caps.wPeriodMin == 0) caps.wPeriodMin = 1;
    // The probe only tests that the minimum can be set.
    probeResult = service->timeBeginPeriod(caps.wPeriodMin);
    if (probeResult == TIMERR_NOERROR) service->timeEndPeriod(caps.wPeriodMin);
    if (TCommandLineParam::Create("time-resolution-use-default")) {
      capsResult = 3;
      probeResult = 3;
    }
  }
  GTimeCaps.PeriodMin.store(caps.wPeriodMin);
  GTimeCaps.PeriodMax.store(caps.wPeriodMax);
  GTimeCaps.ProbeResult.store(probeResult);
  GTimeCaps.CapsResult.store(capsResult);
}

bool TkyxMediaServerThread::TimeCapsValid() { return GTimeCaps.CapsResult.load() == 0; }
bool TkyxMediaServerThread::TimeCanUseMinPeriod() { return GTimeCaps.ProbeResult.load() == 0; }

double TkyxMediaServerThread::PartBufferSizeDefault__msGet() {
  double r = TCommandLineParam::Create("part-buffer-size-ms") | 20.0;
  const int32_t frames = TCommandLineParam::Create("default-frame-size") | int32_t(960);
  int32_t product = 0;
  if (__builtin_mul_overflow(frames, int32_t(1000), &product)) throw EIntOverflow("Integer overflow");
  r = std::max(r, double(product) / 48000.0);
  if (!TimeCapsValid())
    r = std::max(r, 64.0);
  else if (TimeCanUseMinPeriod())
    r = std::max(r, 2.0 * double(GTimeCaps.PeriodMin.load()));
  else
    r = std::max(r, 40.0);
  return r;
}

void TkyxMediaServerThread::QueryTimeCounterSet(TkyxTimeCounterClass ATimeCounter) {
  GQueryTimeCounter.store(ATimeCounter);
}

TkyxMediaServerThreadState::TSignalHandlers TkyxMediaServerThread::Signals_HandlersConcat(
    const TkyxMediaServerThreadState::TSignalHandlers& AHandlers1,
    const TkyxMediaServerThreadState::TSignalHandlers& AHandlers2) {
  TkyxMediaServerThreadState::TSignalHandlers result;
  result.reserve(AHandlers1.size() + AHandlers2.size());
  result.insert(result.end(), AHandlers1.begin(), AHandlers1.end());
  result.insert(result.end(), AHandlers2.begin(), AHandlers2.end());
  return result;
}

// --- Construction and destruction ---------------------------------------------------

TkyxMediaServerThread::TkyxMediaServerThread() {
  using TSelf = TkyxMediaServerThread;
  const auto proc = [this](void (TSelf::*AProc)(), const char* AName) {
    return IRef<IkyxMediaServerThreadSignalHandler>(
        new TkyxMediaServerThreadSignalHandler_Proc(TkyxMediaServerThreadSignalHandlerProc::Of(this, AProc), AName));
  };
  FSignal_Pause = proc(&TSelf::SignalProc_Pause, "Pause");
  FSignal_Run = proc(&TSelf::SignalProc_Run, "Run");
  FSignal_Shutdown = proc(&TSelf::SignalProc_Shutdown, "Shutdown");
  FSignal_StateNextReady = proc(&TSelf::SignalProc_StateNextReady, "StateNextReady");
  FSignal_Stop = proc(&TSelf::SignalProc_Stop, "Stop");
  FSignal_TestException = proc(&TSelf::SignalProc_TestException, "TestException");
  FSignal_QueryStreamPositions = IRef<IkyxMediaServerThreadSignalHandler>(
      new TkyxMediaServerThread_QueryStreamPositions("QueryStreamPositions", GQueryTimeCounter.load()));
  FStateCurrent = StateCreate({});
  FBufferCountDefault = TCommandLineParam::Create("default-buffer-count") | FBufferCountDefault;
  FFramesPerBufferDefault = TCommandLineParam::Create("default-frame-size") | FFramesPerBufferDefault;
  FPartBufferDurationMinDefault__ms = PartBufferSizeDefault__msGet();
  NameSet("MediaServer");
}

TkyxMediaServerThread::~TkyxMediaServerThread() {
  {
    TCriticalSectionGuard guard(FcsRunning);
    if (bool* running = FPRunning.load(std::memory_order_acquire)) *running = false;
  }
  delete FStateCurrent;
  FStateCurrent = nullptr;
  delete FStateNext.exchange(nullptr);
  for (auto* handler : FStreamHandlers) delete handler;
  FStreamHandlers.clear();
}

void TkyxMediaServerThread::SampleRateDefault__HzSet(int32_t AValue) {
  KYX_ASSERT(AValue > 0);
  FSampleRateDefault__Hz = AValue;
}

bool TkyxMediaServerThread::IsServerThread() const {
  const TThreadID id = ThreadID();
  return id != 0 && id == CurrentThreadId();
}

// --- Thread body --------------------------------------------------------------------

void TkyxMediaServerThread::Execute() {
  bool running = true;
  FPRunning.store(&running, std::memory_order_release);
  int32_t period = CTimerPeriodNone;
  uint32_t rc = 3;
  const IRef<ITimerResolutionService> timer = TimerResolutionServiceGet();
  std::unique_ptr<TkyxAvrtTask> task(new TkyxAvrtTask("Audio"));
  const uint32_t execState = ThreadExecutionStateKeep(false);
  if (TimeCapsValid() && TimeCanUseMinPeriod()) {
    const uint32_t minimum = GTimeCaps.PeriodMin.load();
    if (minimum < CTimerPeriodPreferred) {
      rc = timer->timeBeginPeriod(CTimerPeriodPreferred);
      if (rc == TIMERR_NOERROR) period = int32_t(CTimerPeriodPreferred);
    }
    if (rc != TIMERR_NOERROR) {
      rc = timer->timeBeginPeriod(minimum);
      if (rc == TIMERR_NOERROR) period = int32_t(minimum);
    }
  }
  FTimerPeriod.store(period, std::memory_order_release);
  if (!task->Setup(2)) PrioritySet(tpTimeCritical);

  struct TCleanup {
    TkyxMediaServerThread* Self;
    int32_t& Period;
    uint32_t ExecState;
    ITimerResolutionService* Timer;
    std::unique_ptr<TkyxAvrtTask>& Task;
    ~TCleanup() {
      Self->FLoopRunning.store(CLoopStopped, std::memory_order_seq_cst);
      if (Period != CTimerPeriodNone) Timer->timeEndPeriod(uint32_t(Period));
      Self->FTimerPeriod.store(CTimerPeriodNone, std::memory_order_release);
      if (ExecState != 0) ThreadExecutionStateRestore(0);
      Task.reset();
      // Under the running lock: a position query that entered it after the
      // loop ended still reads the flag on this stack frame.
      TCriticalSectionGuard guard(Self->FcsRunning);
      Self->FPRunning.store(nullptr, std::memory_order_release);
    }
  } cleanup{this, period, execState, timer.get(), task};

  // The loop starts only while no requester installs a set directly; a set
  // handed over before it started is taken over before the first wait.
  for (int32_t expected = CLoopStopped;
       !FLoopRunning.compare_exchange_weak(expected, CLoopRunning, std::memory_order_seq_cst);
       expected = CLoopStopped)
    RetrySlice(0);
  StateNextTakeOver();
  while (running) {
    try {
      const TkyxMediaServerThreadSignal signal = FStateCurrent->WaitForSignal(4);
      if (signal == -2)
        IdleProcess();
      else if (signal == -1)
        SignalProc_Shutdown();
      else if (signal >= 0)
        FStateCurrent->SignalProcess(signal);
      // The loop ends only while nobody holds the running lock: a position
      // query from another thread holds it while it waits for this thread.
      if (Terminated() && running && FcsRunning.TryEnter()) {
        running = false;
        FcsRunning.Leave();
      }
      if (running) {
        StateNextTakeOver();
        // Only a requester that waits for a hand-over needs the step's end;
        // it counts itself before it wakes this thread, so the step its wake
        // causes sees it.
        if (FStateNextWaiters.load(std::memory_order_acquire) > 0) FhEvent_StateNext.SetEvent();
      }
    } catch (const Exception&) {
      // Dropped: the step ends and the loop goes on.
      if (running && FStateNextWaiters.load(std::memory_order_acquire) > 0) FhEvent_StateNext.SetEvent();
    }
  }
}

void TkyxMediaServerThread::StateNextTakeOver() {
  TkyxMediaServerThreadState* next = FStateNext.load(std::memory_order_seq_cst);
  if (next == nullptr) return;
  // Only this thread clears the slot and requesters fill it only when
  // empty, so the set can be installed before the slot is released: a
  // requester that finds it empty sees the new current set.
  next->StateOutdatedSet(FStateCurrent);
  FStateCurrent = next;
  FStateNext.store(nullptr, std::memory_order_seq_cst);
  next->ServerStateHandle(FState.load(std::memory_order_acquire));
}

void TkyxMediaServerThread::IdleProcess() {
  if (ThreadQuitTake()) FSignal_Shutdown->hEventGet()->SetEvent();
}

// --- Server-side state changes ------------------------------------------------------

void TkyxMediaServerThread::StateSet(TkyxMediaServerState AState) {
  struct TUpdated {
    TEvent& Event;
    ~TUpdated() { Event.SetEvent(); }
  } updated{FStateUpdatedEvent};
  const TkyxMediaServerState old = FState.load(std::memory_order_acquire);
  FState.store(AState, std::memory_order_release);
  try {
    FStateCurrent->ServerStateHandle(AState);
  } catch (const Exception&) {
    FState.store(old, std::memory_order_release);
    FStateCurrent->ServerStateHandle(old);
  }
}

void TkyxMediaServerThread::SignalProc_Pause() { StateSet(kyxmssPaused); }
void TkyxMediaServerThread::SignalProc_Run() { StateSet(kyxmssRunning); }
void TkyxMediaServerThread::SignalProc_Stop() { StateSet(kyxmssStopped); }
void TkyxMediaServerThread::SignalProc_StateNextReady() {}

void TkyxMediaServerThread::SignalProc_Shutdown() {
  Terminate();
  if (FState.load(std::memory_order_acquire) != kyxmssStopped)
    SignalProc_Stop();
  else
    FStateUpdatedEvent.SetEvent();
  FSignal_StateNextReady->hEventGet()->SetEvent();
}

void TkyxMediaServerThread::SignalProc_TestException() {
  FStateUpdatedEvent.SetEvent();
  throw EkyxMediaServerThread_TestException("[[  TEST EXCEPTION  ]]");
}

// --- Requests -----------------------------------------------------------------------

HRESULT TkyxMediaServerThread::Pause() { return StateUpdateRequest(FSignal_Pause); }

HRESULT TkyxMediaServerThread::Run() {
  if (FState.load(std::memory_order_acquire) == kyxmssStopped) {
    const HRESULT result = Pause();
    if (FAILED(result)) return result;
  }
  return StateUpdateRequest(FSignal_Run);
}

HRESULT TkyxMediaServerThread::Stop() { return StateUpdateRequest(FSignal_Stop); }
HRESULT TkyxMediaServerThread::TestException() { return StateUpdateRequest(FSignal_TestException); }

HRESULT TkyxMediaServerThread::StateUpdateRequest(const IRef<IkyxMediaServerThreadSignalHandler>& ASignal) {
  if (IsServerThread()) return E_ACCESSDENIED;
  int32_t pending = FStateUpdatesPendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  DeviceNotificationsHold();
  // The priority is saved once this request is the one under way: read
  // before, it could be the raise of the request it waited for.
  struct TDone {
    TkyxMediaServerThread* Self;
    TThreadPriority Saved;
    bool Owner = false;
    ~TDone() {
      if (Owner) {
        Self->StateUpdateRequestDone(Saved);
      } else {
        // Never under way: the id and the priority belong to another request
        // (or to this thread's outer one).
        Self->FStateUpdatesPendingCount.fetch_sub(1, std::memory_order_acq_rel);
        DeviceNotificationsRelease();
      }
    }
  } done{this, Priority()};

  if (pending > 1) StateUpdatePendingWait(ASignal, pending);
  done.Saved = Priority();
  done.Owner = true;
  if (pending != 1)
    AssertFailed(Format("Concurrent state update pending (current: %8x; pending: %8x)!",
                        {CurrentThreadId(), FStateUpdateRequestThreadId.load()})
                     .c_str(),
                 __FILE__, __LINE__);
  KYX_ASSERT(FStateUpdateRequestThreadId.load(std::memory_order_acquire) == CThreadIdNone);
  FStateUpdateRequestThreadId.store(CurrentThreadId(), std::memory_order_release);
  if (!IsMainThread()) PrioritySet(tpHighest);
  ASignal->hEventGet()->SetEvent();
  while (!Terminated()) {
    const TkyxWaitResult result = WaitResultOf(FStateUpdatedEvent.WaitFor(20));
    if (result == kyxwrSignal) break;
    if (result == kyxwrTimeout) {
      SynchronizeCallsServe();
      continue;
    }
    throw EkyxMediaServerThreadStateUpdateException(
        Format("Could not process Media Server state change (\"%s\"): %s.",
               {ASignal->NameGet(), std::string("wait failed (") + WaitResultCaption(result) + ")"}));
  }
  const TkyxMediaServerState state = FState.load(std::memory_order_acquire);
  if (ASignal == FSignal_Pause && state != kyxmssPaused)
    throw EkyxMediaServerThreadStateUpdateException(
        Format("Could not turn Media Server to \"%s\" state.", {std::string("Paused")}));
  if (ASignal == FSignal_Run && state != kyxmssRunning)
    throw EkyxMediaServerThreadStateUpdateException(
        Format("Could not turn Media Server to \"%s\" state.", {std::string("Running")}));
  return S_OK;
}

void TkyxMediaServerThread::StateUpdatePendingWait(const IRef<IkyxMediaServerThreadSignalHandler>& ASignal,
                                                   int32_t& APending) {
  if (CurrentThreadId() == FStateUpdateRequestThreadId.load(std::memory_order_acquire))
    throw EkyxMediaServerThreadStateUpdateException(
        Format("Could not process recursive Media Server state change to \"%s\".", {ASignal->NameGet()}));
  while (APending > 1) {
    FStateUpdatesPendingCount.fetch_sub(1, std::memory_order_acq_rel);
    struct TStepIn {
      TkyxMediaServerThread* Self;
      int32_t& Pending;
      ~TStepIn() { Pending = Self->FStateUpdatesPendingCount.fetch_add(1, std::memory_order_acq_rel) + 1; }
    } stepIn{this, APending};
    // The event belongs to the request under way: put it back.
    if (FStateUpdatedEvent.WaitFor(1) == wrSignaled) FStateUpdatedEvent.SetEvent();
    SynchronizeCallsServe();
  }
}

void TkyxMediaServerThread::StateUpdateRequestDone(TThreadPriority ASavedPriority) {
  FStateUpdateRequestThreadId.exchange(CThreadIdNone, std::memory_order_acq_rel);
  // The priority is given back while this request still counts as pending: a
  // waiting request saves the priority as soon as the count lets it through,
  // and must not save this request's raise as the one to give back.
  if (Priority() != ASavedPriority) PrioritySet(ASavedPriority);
  FStateUpdatesPendingCount.fetch_sub(1, std::memory_order_acq_rel);
  DeviceNotificationsRelease();
}

void TkyxMediaServerThread::SynchronizeCallsServe() {
  if (IsMainThread())
    CheckSynchronize(0);
  else
    MainThreadSynchronize(TMethod<void()>::Of(this, &TkyxMediaServerThread::SynchronizeCallsServe));
}

// --- Signal sets --------------------------------------------------------------------

TkyxMediaServerThreadState* TkyxMediaServerThread::StateCreate(
    const std::vector<TkyxMediaServerThreadStreamHandler*>& AStreamHandlers) {
  std::vector<TkyxMediaServerThreadState::TSignalHandlers> streamSignals;
  streamSignals.reserve(AStreamHandlers.size());
  for (auto* handler : AStreamHandlers) streamSignals.push_back(handler->SignalsGet());
  const TkyxMediaServerThreadState::TSignalHandlers control{
      FSignal_StateNextReady, FSignal_Pause,         FSignal_Run,
      FSignal_Stop,           FSignal_Shutdown,      FSignal_TestException,
      FSignal_QueryStreamPositions};
  auto* set = new TkyxMediaServerThreadState(control, streamSignals, AStreamHandlers);
  // The set the current one replaced is free once the current one was taken
  // over; with a hand-over still in the slot the current set may change
  // under us, so the purge waits for the next stream change.
  // (The slot is read first: its emptying publishes the current set.)
  if (FStateNext.load(std::memory_order_acquire) == nullptr && FStateCurrent != nullptr)
    FStateCurrent->StateOutdatedPurge();
  return set;
}

namespace {
// A requester waiting for the server thread's next step, for the scope of
// one slice.
struct TStateNextWaiter {
  explicit TStateNextWaiter(std::atomic<int32_t>& ACount) : Count(ACount) {
    Count.fetch_add(1, std::memory_order_acq_rel);
  }
  ~TStateNextWaiter() { Count.fetch_sub(1, std::memory_order_acq_rel); }
  std::atomic<int32_t>& Count;
};
}  // namespace

void TkyxMediaServerThread::StateNextSet(TkyxMediaServerThreadState* ASet) {
  KYX_ASSERT(ASet != nullptr);
  if (IsServerThread()) {
    // Only this thread empties the slot, so waiting here would never end:
    // the set replaces one still waiting there, which was never current,
    // and is taken over at the end of this step.
    delete FStateNext.exchange(ASet, std::memory_order_seq_cst);
    FSignal_StateNextReady->hEventGet()->SetEvent();
    return;
  }
  for (;;) {
    if (StateInstallDirect(ASet)) return;
    TkyxMediaServerThreadState* expected = nullptr;
    if (FStateNext.compare_exchange_strong(expected, ASet, std::memory_order_seq_cst)) break;
    StateNextWaitSlice();
  }
  FSignal_StateNextReady->hEventGet()->SetEvent();
}

void TkyxMediaServerThread::StateNextWaitSlice() {
  TStateNextWaiter waiter(FStateNextWaiters);
  FSignal_StateNextReady->hEventGet()->SetEvent();
  const TWaitResult result = FhEvent_StateNext.WaitFor(5);
  if (result != wrSignaled && result != wrTimeout)
    throw Exception("Wait-For-State failed: " + SysErrorMessageFmt(int32_t(result)));
  SynchronizeCallsServe();
}

bool TkyxMediaServerThread::StateInstallDirect(TkyxMediaServerThreadState* ASet) {
  // Without a running loop nobody would take a handed-over set: install it
  // here, while the claim keeps the loop from starting.
  int32_t expected = CLoopStopped;
  if (!FLoopRunning.compare_exchange_strong(expected, CLoopInstalling, std::memory_order_seq_cst)) return false;
  // A set left in the slot by a loop that ended was never current.
  TkyxMediaServerThreadState* stale = FStateNext.exchange(nullptr, std::memory_order_seq_cst);
  TkyxMediaServerThreadState* old = FStateCurrent;
  FStateCurrent = ASet;
  FLoopRunning.store(CLoopStopped, std::memory_order_seq_cst);
  delete stale;
  delete old;
  try {
    ASet->ServerStateHandle(FState.load(std::memory_order_acquire));
  } catch (const Exception&) {
    // Dropped, as the loop drops it when it takes a set over.
  }
  return true;
}

void TkyxMediaServerThread::StateNextTakenWait() {
  while (FStateNext.load(std::memory_order_seq_cst) != nullptr &&
         FLoopRunning.load(std::memory_order_seq_cst) == CLoopRunning)
    StateNextWaitSlice();
}

int32_t TkyxMediaServerThread::StreamHandlerIndexOf(IkyxMediaStreamProcessor* AProcessor) const {
  for (size_t i = 0; i < FStreamHandlers.size(); ++i)
    if (kyxSameObject(FStreamHandlers[i]->FProcessor.get(), AProcessor)) return int32_t(i);
  return -1;
}

// --- Stream changes -----------------------------------------------------------------

bool TkyxMediaServerThread::StreamHandlersEnter() {
  // A requester may hold the lock while it waits for this thread's step: on
  // the server thread a busy lock is an answer, never a wait.
  if (IsServerThread()) return FStreamHandlersCS.TryEnter();
  FStreamHandlersCS.Enter();
  return true;
}

void TkyxMediaServerThread::StreamHandlersEnterChecked(const char* AOperation) {
  if (!StreamHandlersEnter())
    throw EkyxMediaServerThreadStateUpdateException(
        Format("Could not process Media Server stream change (\"%s\"): the stream list is busy.",
               {std::string(AOperation)}));
}

HRESULT TkyxMediaServerThread::StreamStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor, bool AActive) {
  KYX_ASSERT(AProcessor);
  if (!StreamHandlersEnter()) return E_ACCESSDENIED;
  TStreamHandlersLeave guard{FStreamHandlersCS};
  if (FStreamStateNotifyPendingCount.fetch_add(1, std::memory_order_acq_rel) + 1 == 1)
    FStreamStateNotifyNestedCount = 0;
  else
    ++FStreamStateNotifyNestedCount;
  const int32_t snapshot = FStreamStateNotifyNestedCount;
  struct TPending {
    TkyxMediaServerThread* Self;
    ~TPending() {
      if (Self->FStreamStateNotifyPendingCount.fetch_sub(1, std::memory_order_acq_rel) - 1 == 0)
        Self->FStreamStateNotifyNestedCount = 0;
    }
  } pendingGuard{this};

  const int32_t index = StreamHandlerIndexOf(AProcessor.get());
  if (index < 0) return E_INVALIDARG;
  TkyxMediaServerThreadStreamHandler* h = FStreamHandlers[size_t(index)];
  if (h->FActive == AActive) return S_FALSE;

  const auto activeHandlers = [&] {
    std::vector<TkyxMediaServerThreadStreamHandler*> handlers;
    for (auto* handler : FStreamHandlers)
      if (handler == h ? AActive : handler->FActive) handlers.push_back(handler);
    return handlers;
  };
  std::unique_ptr<TkyxMediaServerThreadState> set(StateCreate(activeHandlers()));

  HRESULT r = S_FALSE;
  try {
    if (AActive) {
      const TkyxMediaServerState state = FState.load(std::memory_order_acquire);
      if (state == kyxmssRunning && h->ServerStateLast() != kyxmssRunning) r = h->ServerStateHandle(kyxmssPaused);
      if (SUCCEEDED(r)) r = h->ServerStateHandle(state);
    }
    if (SUCCEEDED(r)) h->FActive = AActive;
    if (!AActive) r = h->ServerStateHandle(kyxmssStopped);
    if (FAILED(r)) {
      set.reset();
    } else {
      if (FStreamStateNotifyNestedCount > snapshot) {
        set.reset();
        set.reset(StateCreate(activeHandlers()));
      }
      StateNextSet(set.get());
      set.release();
      // The stream's buffers may be processed until the loop has switched
      // to the new set; whoever goes on to finalise the processor must not
      // run before that.
      if (!AActive && !IsServerThread()) StateNextTakenWait();
    }
  } catch (const Exception&) {
    try {
      if (AActive)
        h->ServerStateHandle(kyxmssStopped);
      else
        h->ServerStateHandle(FState.load(std::memory_order_acquire));
    } catch (...) {
      set.reset();
      throw;
    }
    set.reset();
    if (SUCCEEDED(r)) r = E_FAIL;
  }
  return r;
}

void TkyxMediaServerThread::StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount,
                                      int32_t AFramesPerBuffer) {
  StreamHandlersEnterChecked("StreamAdd");
  TStreamHandlersLeave guard{FStreamHandlersCS};
  KYX_ASSERT(StreamHandlerIndexOf(AProcessor.get()) < 0);
  auto* h = new TkyxMediaServerThreadStreamHandler(AProcessor, this, ABufferCount, AFramesPerBuffer, -1.0);
  try {
    FStreamHandlers.push_back(h);
    OleCheck(StreamStateNotify(AProcessor, true));
  } catch (...) {
    auto it = std::find(FStreamHandlers.begin(), FStreamHandlers.end(), h);
    if (it != FStreamHandlers.end()) FStreamHandlers.erase(it);
    delete h;
    throw;
  }
}

void TkyxMediaServerThread::StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor) {
  StreamHandlersEnterChecked("StreamRemove");
  TStreamHandlersLeave guard{FStreamHandlersCS};
  const int32_t index = StreamHandlerIndexOf(AProcessor.get());
  if (index < 0) return;
  TkyxMediaServerThreadStreamHandler* h = FStreamHandlers[size_t(index)];
  const bool saved = h->_Stopping.load();
  if (saved && h->FServerStateHandlePendingCount.load(std::memory_order_acquire) > 0) return;
  bool claimed = false;
  try {
    h->_Stopping.store(true, std::memory_order_release);
    OleCheck(StreamStateNotify(h->FProcessor, false));
    int32_t n = h->FServerStateHandlePendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
    claimed = true;
    for (int32_t k = 1; n > 1;) {
      h->FServerStateHandlePendingCount.fetch_sub(1, std::memory_order_acq_rel);
      claimed = false;
      Sleep(1);
      if (!IsServerThread()) SynchronizeCallsServe();
      n = h->FServerStateHandlePendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
      claimed = true;
      ++k;
      KYX_ASSERT(k < 100);
    }
    const uint32_t last = h->ServerStateLast();
    KYX_ASSERT(last == kyxmssStopped || last == TkyxMediaServerThreadStreamHandler::CServerStateNone);
    auto it = std::find(FStreamHandlers.begin(), FStreamHandlers.end(), h);
    if (it != FStreamHandlers.end()) FStreamHandlers.erase(it);
    h->FServerStateHandlePendingCount.fetch_sub(1, std::memory_order_acq_rel);
    claimed = false;
  } catch (...) {
    if (claimed) h->FServerStateHandlePendingCount.fetch_sub(1, std::memory_order_acq_rel);
    if (std::find(FStreamHandlers.begin(), FStreamHandlers.end(), h) == FStreamHandlers.end())
      FStreamHandlers.push_back(h);
    h->_Stopping.store(saved, std::memory_order_release);
    throw;
  }
  delete h;
}

// --- Position query -----------------------------------------------------------------

HRESULT TkyxMediaServerThread::StreamsPositionsGet(TkyxStreamPositionKind AKind,
                                                   const TkyxMediaStreamProcessorArray& AProcessors,
                                                   std::vector<int64_t>& APositions, std::vector<HRESULT>& AResults) {
  if (!FSignal_QueryStreamPositions) return E_ACCESSDENIED;
  const bool onServer = IsServerThread();
  if (!onServer) FcsRunning.Enter();
  struct TLeave {
    TCriticalSection* Section;
    ~TLeave() {
      if (Section != nullptr) Section->Leave();
    }
  } leave{onServer ? nullptr : &FcsRunning};

  bool* running = FPRunning.load(std::memory_order_acquire);
  if (FStateUpdatesPendingCount.load(std::memory_order_acquire) >= 1 || running == nullptr || !*running)
    return E_ACCESSDENIED;
  if (APositions.empty()) APositions.resize(AProcessors.size());
  if (AResults.empty()) AResults.resize(AProcessors.size());
  if (onServer) {
    const IRef<IkyxQueryStreamPositions_Internal> query =
        FSignal_QueryStreamPositions.As<IkyxQueryStreamPositions_Internal>();
    if (!query) return E_NOINTERFACE;
    TkyxMediaServerThread_QueryStreamPositions_Params params;
    HRESULT r = query->QueryStreamPositions_ParamsSetup(params, AKind, AProcessors, APositions, AResults);
    if (SUCCEEDED(r)) r = query->QueryStreamPositionsInternal(params);
    if (SUCCEEDED(r)) r = query->QueryStreamPositions_ResultsProcess(params, APositions, AResults);
    return r;
  }
  const IRef<IkyxQueryStreamPositions> query = FSignal_QueryStreamPositions.As<IkyxQueryStreamPositions>();
  if (!query) return E_NOINTERFACE;
  return query->QueryStreamPositions(AKind, AProcessors, APositions, AResults);
}

// --- Shutdown -----------------------------------------------------------------------

HRESULT TkyxMediaServerThread::Shutdown() {
  // The thread cannot wait for its own end.
  if (IsServerThread()) return E_ACCESSDENIED;
  if (!Started()) {
    // No thread would ever carry the request out: the object simply ends.
    Terminate();
    if (FreeOnTerminate()) delete this;
    return S_OK;
  }
  const bool saved = FreeOnTerminate();
  FreeOnTerminateSet(false);
  HRESULT r;
  try {
    r = StateUpdateRequest(FSignal_Shutdown);
  } catch (...) {
    FreeOnTerminateSet(saved);
    throw;
  }
  try {
    if (Started()) {
      while (!Finished()) {
        RetrySlice(10);
        SynchronizeCallsServe();
      }
      WaitFor();
    }
    if (saved) delete this;
  } catch (const Exception&) {
  }
  return r;
}

}  // namespace kyx
