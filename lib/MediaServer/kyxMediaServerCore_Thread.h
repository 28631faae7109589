#pragma once
// The media server thread: the one real-time thread of the process that
// moves every audio stream. Streams are stream processors
// (kyxMediaServerCore.h); the server keeps a stream handler per processor,
// the processor registers its part buffers with the handler's context, and
// the thread waits on a signal set (seven control signals, then the part
// buffers of every active stream) and runs the procedure of whatever fired.
//
//   auto* server = new TkyxMediaServerThread();        // suspended
//   server->FreeOnTerminateSet(true);
//   server->Start();
//   server->Run();                                     // stopped -> paused -> running
//   server->StreamAdd(processor, -1, -1);              // default buffers and frames
//   ...
//   server->StreamRemove(processor);
//   server->Stop();
//   server->Shutdown();                                // frees the object (free-on-terminate)
//
// Requests (Pause, Run, Stop, Shutdown, TestException) wait until the
// server thread carried them out, serving the main thread's queue meanwhile;
// on the server thread they answer E_ACCESSDENIED. Stream changes build a
// complete new signal set on the requesting thread and hand it over by one
// compare-exchange. On its own path through wait, dispatch and take-over
// the server thread allocates nothing and waits for no lock.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class TkyxMediaServerThread;
class TkyxMediaServerThreadStreamHandler;
class TkyxMediaServerThreadStreamBuffer;

// What a wait of a signal set returns: a reference (group index in the low
// 16 bits, the signal within its group in the high 16 bits), or -1 (the wait
// failed or answered something unexpected), -2 (nothing fired), -3 - i
// (object i abandoned).
using TkyxMediaServerThreadSignal = int32_t;

// A parameterless procedure of an object, run on the server thread.
using TkyxMediaServerThreadSignalHandlerProc = TMethod<void()>;

// --- Signal handlers ----------------------------------------------------------------

// The name and auto-reset event that a signal handler owns.
class TkyxMediaServerThreadSignalHandlerImplBase {
public:
  explicit TkyxMediaServerThreadSignalHandlerImplBase(std::string AName);
  ~TkyxMediaServerThreadSignalHandlerImplBase();
  TEvent* hEventGet() { return FhEvent.get(); }
  const std::string& NameGet() const { return FName; }

private:
  std::unique_ptr<TEvent> FhEvent;
  std::string FName;
};

class TkyxMediaServerThreadSignalHandler_Proc : public TInterfacedObject,
                                                public virtual IkyxMediaServerThreadSignalHandler {
public:
  // AProc must be set.
  TkyxMediaServerThreadSignalHandler_Proc(const TkyxMediaServerThreadSignalHandlerProc& AProc, std::string AName);

  TEvent* hEventGet() override;
  std::string NameGet() override;
  void SignalProcess() override;

private:
  TkyxMediaServerThreadSignalHandlerImplBase FImpl;
  TkyxMediaServerThreadSignalHandlerProc FProc;
};

// --- Signal set ---------------------------------------------------------------------

// The events the server thread waits on, grouped into the control group and
// one group per active stream. Built completely by a requester; after the
// hand-over only the server thread touches it, and the rotation of its
// stream groups is its only change.
class TkyxMediaServerThreadState : public TObject {
public:
  using TSignalHandlers = std::vector<IRef<IkyxMediaServerThreadSignalHandler>>;

  struct _tHandlerRef {
    int16_t GroupIndex;
    int16_t Handler;
    TkyxMediaServerThreadSignal Signal() const;
    static _tHandlerRef Of(TkyxMediaServerThreadSignal ASignal);
  };

  class _tSignalsGroup : public TObject {
  public:
    // ASignals: at least one, none null. With AContainer the group appends
    // itself and takes its index there.
    _tSignalsGroup(const TSignalHandlers& ASignals, int32_t AStreamId, std::vector<_tSignalsGroup*>* AContainer);
    // GroupIndex := FIndex, Handler := ASignalIndex (ERangeError beyond 16 bits).
    _tHandlerRef HandlerRef(int32_t ASignalIndex) const;

    std::vector<TEvent*> FEvents;
    TSignalHandlers FHandlers;
    int32_t FStreamId = -1;
    int32_t FIndex = -1;
  };

  // At most 63 signals in all (the control group counts).
  static constexpr uint32_t CSignalCountMax = 63;

  TkyxMediaServerThreadState(const TSignalHandlers& AControlSignals, const std::vector<TSignalHandlers>& AStreamSignals,
                             const std::vector<TkyxMediaServerThreadStreamHandler*>& AStreamHandlers);
  ~TkyxMediaServerThreadState() override;

  // The raw result of a wait on ACount events as a signal index or code:
  // an index 0..ACount-1, -1 failed or unexpected, -2 nothing fired (also
  // an index at or beyond ACount), -3 - i abandoned object i.
  static int32_t WaitResultToSignalIndex(uint32_t AWaitResult, uint32_t ACount);

  // Server thread. Waits up to ATimeout ms and rotates the group that fired
  // to the end of the stream groups.
  TkyxMediaServerThreadSignal WaitForSignal(uint32_t ATimeout);
  void SignalProcess(TkyxMediaServerThreadSignal ASignal);
  // Every stream handler of the set, in order, handles AState; results are
  // ignored, an exception stops the round and propagates.
  void ServerStateHandle(TkyxMediaServerState AState);

  TkyxMediaServerThreadState* StateOutdated() const { return FStateOutdated; }
  void StateOutdatedSet(TkyxMediaServerThreadState* AValue);
  void StateOutdatedPurge();

  uint32_t SignalCount() const { return FSignalCount; }
  // The order in which the groups fill the wait arrays (position 0 is the
  // control group).
  const std::vector<int32_t>& SignalGroupsIndex() const { return FSignalGroupsIndex; }
  const std::vector<TkyxMediaServerThreadStreamHandler*>& StreamHandlers() const { return FStreamHandlers; }

private:
  void FlatFill();

  uint32_t FSignalCount = 0;
  std::vector<TEvent*> FSignalEvents;
  std::vector<TkyxMediaServerThreadSignal> FSignalHandlers;
  TkyxMediaServerThreadState* FStateOutdated = nullptr;
  std::vector<TkyxMediaServerThreadStreamHandler*> FStreamHandlers;
  std::vector<_tSignalsGroup*> FSignalGroups;  // owned
  std::vector<int32_t> FSignalGroupsIndex;
  // The prepared system wait over FSignalEvents.
  TEventWaitSet FWaitSet;
};

// --- Stream handler, context and buffers -------------------------------------------

using TkyxMediaServerStreamHandlerBufferNotify =
    TMethod<void(TkyxMediaServerThreadStreamBuffer* ABuffer, int32_t AIndex)>;

class TkyxMediaServerStreamHandlerContext;

// One per stream processor added to the server: owns the processor's
// context, keeps its registered part buffers and drives it through the
// server states. Owned by the server thread's handler list.
class TkyxMediaServerThreadStreamHandler : public TObject {
public:
  // The marker of ServerStateLast before the first state.
  static constexpr uint32_t CServerStateNone = 255;

  // -1 counts take the controller's defaults; -1.0 derives the minimum
  // part-buffer duration. The processor's Initialize runs here (it
  // registers its buffers through the context); its failure raises
  // EOleSysError and nothing is left behind.
  TkyxMediaServerThreadStreamHandler(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                     TkyxMediaServerThread* AController, int32_t ABufferCount,
                                     int32_t AFramesPerBuffer, double APartBufferDurationMin__ms);
  ~TkyxMediaServerThreadStreamHandler() override;

  HRESULT ServerStateHandle(TkyxMediaServerState AState);
  // The registered buffers as signals, in registration order.
  TkyxMediaServerThreadState::TSignalHandlers SignalsGet();
  HRESULT BuffersNotify(const TkyxMediaServerStreamHandlerBufferNotify& AProc);
  int32_t Buffers_IOPendingNotify(bool APending);
  // False only on time-out.
  bool WaitForBuffersIdle(uint32_t AdwTimeout__ms);

  bool Active() const { return FActive; }
  const IRef<IkyxMediaStreamProcessor>& Processor() const { return FProcessor; }
  // A TkyxMediaServerState, or CServerStateNone.
  uint32_t ServerStateLast() const { return FServerStateLast_.load(std::memory_order_acquire); }
  int32_t ServerStateNotifyCount() const { return FServerStateNotifyCount.load(std::memory_order_relaxed); }
  int32_t BufferCount() const;
  TkyxMediaServerStreamHandlerContext* Context() const { return FContext; }

  // Written by the server thread's stream changes (under its stream lock).
  bool FActive = false;
  TkyxMediaServerStreamHandlerContext* FContext = nullptr;  // holds the context's self-reference
  TkyxMediaServerThread* FController = nullptr;
  IRef<IkyxMediaStreamProcessor> FProcessor;
  std::atomic<uint32_t> FServerStateLast_{CServerStateNone};
  // Written by whichever thread handles a state (server or requester).
  std::atomic<int32_t> FServerStateNotifyCount{1};
  std::atomic<int32_t> FServerStateHandlePendingCount{0};
  std::vector<TkyxMediaServerThreadStreamBuffer*> FBuffers;
  std::atomic<int32_t> FBuffers_IOPending{0};
  std::unique_ptr<TEvent> FhEvent_BuffersIdle;
  std::atomic<int32_t> FStopPendingCount{0};
  // The stream is being removed: once stopped, only stops are carried out.
  std::atomic<bool> _Stopping{false};

private:
  friend class TkyxMediaServerStreamHandlerContext;

  // The previous state; "Invalid state transition" is reported on the main
  // thread (queued, never awaited) when a stop is under way and AState is
  // not a stop.
  uint32_t ServerStateLastSet(uint32_t AState);
  // BuffersNotify procedures.
  void BufferActivateProc(TkyxMediaServerThreadStreamBuffer* ABuffer, int32_t AIndex);
  void BufferNotifyProcessedProc(TkyxMediaServerThreadStreamBuffer* ABuffer, int32_t AIndex);
};

// The processor's view of the server.
class TkyxMediaServerStreamHandlerContext : public TInterfacedObject, public virtual IkyxMediaStreamProcessorContext {
public:
  TkyxMediaServerStreamHandlerContext(TkyxMediaServerThreadStreamHandler* AOwner, uint32_t ABufferCountRequested,
                                      uint32_t AFramesPerBufferRequested, double APartBufferDurationMin_ms);
  ~TkyxMediaServerStreamHandlerContext() override;

  uint32_t BufferCountRequestedGet() override;
  uint32_t FramesPerBufferRequestedGet() override;
  double PartBufferDurationMin_msGet() override;
  int32_t SampleRateDefault_HzGet() override;
  uint32_t ThreadIDGet() override;
  HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) override;
  HRESULT BufferRemove(void* ABuffer) override;
  HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                              TkyxMediaStreamConnectionState AStateFrom,
                              TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor, TkyxMediaStreamConnectionState AStateFrom,
                            TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                               TkyxMediaStreamConnectionState AStateFrom,
                               TkyxMediaStreamConnectionState AStateTo) override;

  // The owner goes: the context answers E_ACCESSDENIED from now on and
  // drops the owner's reference.
  void OwnerDestroyedNotify();
  TkyxMediaServerThreadStreamHandler* Owner() const { return FOwner.load(std::memory_order_acquire); }

private:
  // The owner read again under the controller's stream lock, which is then
  // held (true); false with AResult when there is none or the lock is busy
  // on the server thread. OwnerLeave leaves the lock.
  bool OwnerEnter(TkyxMediaServerThreadStreamHandler*& AOwner, HRESULT& AResult);
  void OwnerLeave();
  struct TOwnerLeave {
    TkyxMediaServerStreamHandlerContext* Self;
    ~TOwnerLeave() { Self->OwnerLeave(); }
  };

  uint32_t FBufferCountRequested;
  uint32_t FFramesPerBufferRequested;
  // Outlives the owner: its stream lock guards the owner's removal.
  TkyxMediaServerThread* FController = nullptr;
  std::atomic<TkyxMediaServerThreadStreamHandler*> FOwner{nullptr};
  double FPartBufferDurationMin_ms;
  int32_t FSampleRateDefault__Hz;
};

// One registered part buffer with its completion event. When the event
// fires the server thread lets the processor handle the buffer and submit it
// again.
class TkyxMediaServerThreadStreamBuffer : public TInterfacedObject, public virtual IkyxMediaServerThreadSignalHandler {
public:
  TkyxMediaServerThreadStreamBuffer(TkyxMediaServerThreadStreamHandler* AOwner, void* ABuffer, int32_t AFrameCount);
  ~TkyxMediaServerThreadStreamBuffer() override;

  void Activate();
  // Its SignalProcess: server thread.
  void Process();
  // Sets the event, so that the server thread handles the buffer once more.
  void NotifyProcessed();
  void Disconnect();

  TEvent* hEventGet() override;
  std::string NameGet() override;
  void SignalProcess() override;

  void* Data() const { return FData.load(std::memory_order_acquire); }
  int32_t FrameCount() const { return FFrameCount; }
  bool Pending() const { return FPending.load(std::memory_order_acquire); }
  TkyxMediaServerThreadStreamHandler* Owner() const { return FOwner.load(std::memory_order_acquire); }

  // The number of buffers alive in the process (checked at the module's end).
  static int32_t LiveCount();

private:
  void PendingSet(bool APending);

  std::atomic<void*> FData{nullptr};
  int32_t FFrameCount = 0;
  std::unique_ptr<TEvent> FhEvent_BufferReady;
  // Cleared by Disconnect before the processor lets go of the buffer's
  // memory; Process reads it and nothing else to decide whether to run.
  std::atomic<TkyxMediaServerThreadStreamHandler*> FOwner{nullptr};
  std::atomic<bool> FPending{false};
};

// --- Position query -----------------------------------------------------------------

// Reads the positions of several streams on the server thread at one
// moment and aligns them to the moment the first was read.
class TkyxMediaServerThread_QueryStreamPositions : public TInterfacedObject,
                                                   public virtual IkyxQueryStreamPositions_Internal,
                                                   public virtual IkyxQueryStreamPositions,
                                                   public virtual IkyxMediaServerThreadSignalHandler {
public:
  // ATimeCounter: the counter of the time stamps (the performance counter
  // when null); tests give their own.
  explicit TkyxMediaServerThread_QueryStreamPositions(std::string AName, TkyxTimeCounterClass ATimeCounter = nullptr);
  ~TkyxMediaServerThread_QueryStreamPositions() override;

  HRESULT QueryStreamPositions(TkyxStreamPositionKind AKind, const TkyxMediaStreamProcessorArray& AProcessors,
                               std::vector<int64_t>& APositions, std::vector<HRESULT>& AResults) override;
  HRESULT QueryStreamPositionsInternal(TkyxMediaServerThread_QueryStreamPositions_Params& AParams) override;
  HRESULT QueryStreamPositions_ParamsSetup(TkyxMediaServerThread_QueryStreamPositions_Params& AParams,
                                           TkyxStreamPositionKind AKind,
                                           const TkyxMediaStreamProcessorArray& AProcessors,
                                           const std::vector<int64_t>& APositions,
                                           const std::vector<HRESULT>& AResults) override;
  HRESULT QueryStreamPositions_ResultsProcess(TkyxMediaServerThread_QueryStreamPositions_Params& AParams,
                                              std::vector<int64_t>& APositions,
                                              std::vector<HRESULT>& AResults) override;

  TEvent* hEventGet() override;
  std::string NameGet() override;
  void SignalProcess() override;

private:
  TkyxMediaServerThreadSignalHandlerImplBase FImpl;
  std::unique_ptr<TEvent> FhEvent_Done;
  // Set once destruction has begun: queries answer E_ACCESSDENIED.
  bool FDoneClosed = false;
  std::atomic<TkyxMediaServerThread_QueryStreamPositions_Params*> FPParams{nullptr};
  TCriticalSection FcsParams;
  TkyxTimeCounterClass FTimeCounter;
};

// --- Server thread ------------------------------------------------------------------

class TkyxMediaServerThread : public TThread {
public:
  // Constructed suspended; the owner sets free-on-terminate and its
  // end-of-thread callback and starts it.
  TkyxMediaServerThread();
  ~TkyxMediaServerThread() override;

  // Requests: S_OK once carried out, E_ACCESSDENIED on the server thread;
  // other failures raise.
  HRESULT Pause();
  // From stopped: the whole Pause request first.
  HRESULT Run();
  HRESULT Stop();
  // The Shutdown request, then the wait for the thread's end; with
  // free-on-terminate set the object is freed before it returns.
  HRESULT Shutdown();
  HRESULT TestException();

  // Stream changes. A requester may hold the stream lock while it waits for
  // the server thread's step, so on the server thread (a processor calling
  // back) they only try the lock: while it is busy StreamStateNotify and the
  // context's operations answer E_ACCESSDENIED, and StreamAdd/StreamRemove
  // raise EkyxMediaServerThreadStateUpdateException. There a new set
  // replaces one still waiting for the take-over, without a wait.
  void StreamAdd(const IRef<IkyxMediaStreamProcessor>& AProcessor, int32_t ABufferCount, int32_t AFramesPerBuffer);
  void StreamRemove(const IRef<IkyxMediaStreamProcessor>& AProcessor);
  HRESULT StreamStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor, bool AActive);
  // Empty APositions and AResults get the length of AProcessors.
  HRESULT StreamsPositionsGet(TkyxStreamPositionKind AKind, const TkyxMediaStreamProcessorArray& AProcessors,
                              std::vector<int64_t>& APositions, std::vector<HRESULT>& AResults);

  int32_t BufferCountDefault() const { return FBufferCountDefault; }
  void BufferCountDefaultSet(int32_t AValue) { FBufferCountDefault = AValue; }
  int32_t FramesPerBufferDefault() const { return FFramesPerBufferDefault; }
  void FramesPerBufferDefaultSet(int32_t AValue) { FFramesPerBufferDefault = AValue; }
  double PartBufferDurationMinDefault__ms() const { return FPartBufferDurationMinDefault__ms; }
  void PartBufferDurationMinDefault__msSet(double AValue) { FPartBufferDurationMinDefault__ms = AValue; }
  int32_t SampleRateDefault__Hz() const { return FSampleRateDefault__Hz; }
  // Above 0 (consistency check).
  void SampleRateDefault__HzSet(int32_t AValue);
  TkyxMediaServerState State() const { return FState.load(std::memory_order_acquire); }
  bool StateUpdatePending() const { return FStateUpdatesPendingCount.load(std::memory_order_acquire) > 0; }

  // The module's timer capabilities (read once per process).
  static bool TimeCapsValid();
  static bool TimeCanUseMinPeriod();
  static double PartBufferSizeDefault__msGet();
  // Reads the timer capabilities again, as the module's first start did
  // (for tests that install another timer-resolution service or switches).
  static void TimeCapsReinitialize();
  // The counter of the time stamps of the position queries of threads
  // constructed from now on; null restores the performance counter. For
  // tests, which give a counter whose ticks they set.
  static void QueryTimeCounterSet(TkyxTimeCounterClass ATimeCounter);
  // The timer period the running thread set, -1 when none.
  int32_t TimerPeriodGet() const { return FTimerPeriod.load(std::memory_order_acquire); }

  static TkyxMediaServerThreadState::TSignalHandlers Signals_HandlersConcat(
      const TkyxMediaServerThreadState::TSignalHandlers& AHandlers1,
      const TkyxMediaServerThreadState::TSignalHandlers& AHandlers2);

  // On the main thread: runs the queued synchronous calls; elsewhere has the
  // main thread do so once and waits for it.
  void SynchronizeCallsServe();
  bool IsServerThread() const;

protected:
  void Execute() override;

private:
  friend class TkyxMediaServerThreadStreamHandler;
  friend class TkyxMediaServerStreamHandlerContext;

  void SignalProc_Pause();
  void SignalProc_Run();
  void SignalProc_Shutdown();
  void SignalProc_StateNextReady();
  void SignalProc_Stop();
  void SignalProc_TestException();
  void StateSet(TkyxMediaServerState AState);
  HRESULT StateUpdateRequest(const IRef<IkyxMediaServerThreadSignalHandler>& ASignal);
  void StateUpdatePendingWait(const IRef<IkyxMediaServerThreadSignalHandler>& ASignal, int32_t& APending);
  void StateUpdateRequestDone(TThreadPriority ASavedPriority);
  TkyxMediaServerThreadState* StateCreate(const std::vector<TkyxMediaServerThreadStreamHandler*>& AStreamHandlers);
  void StateNextSet(TkyxMediaServerThreadState* ASet);
  int32_t StreamHandlerIndexOf(IkyxMediaStreamProcessor* AProcessor) const;
  void IdleProcess();

  std::atomic<bool*> FPRunning{nullptr};
  TCriticalSection FcsRunning;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_Pause;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_Run;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_Shutdown;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_StateNextReady;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_Stop;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_TestException;
  std::vector<TkyxMediaServerThreadStreamHandler*> FStreamHandlers;  // owned
  // Re-entrant; held across the handler calls and the hand-over of a new
  // set, whose waits serve the main thread's queue.
  TCriticalSection FStreamHandlersCS{TCriticalSection::suAllowed};
  std::atomic<int32_t> FStreamStateNotifyPendingCount{0};
  int32_t FStreamStateNotifyNestedCount = 0;
  TEvent FhEvent_StateNext{false, false};
  // Requesters waiting on FhEvent_StateNext; the server thread sets it only
  // for them (a write saved on every other step).
  std::atomic<int32_t> FStateNextWaiters{0};
  std::atomic<TkyxMediaServerState> FState{kyxmssStopped};
  TkyxMediaServerThreadState* FStateCurrent = nullptr;  // owned
  std::atomic<TkyxMediaServerThreadState*> FStateNext{nullptr};
  TEvent FStateUpdatedEvent{false, false};
  std::atomic<uint32_t> FStateUpdateRequestThreadId{0xFFFFFFFFu};
  std::atomic<int32_t> FStateUpdatesPendingCount{0};
  int32_t FBufferCountDefault = 3;
  int32_t FFramesPerBufferDefault = 960;
  double FPartBufferDurationMinDefault__ms = 20.0;
  int32_t FSampleRateDefault__Hz = 48000;
  IRef<IkyxMediaServerThreadSignalHandler> FSignal_QueryStreamPositions;
  std::atomic<int32_t> FTimerPeriod{-1};
  // True while the loop of the thread body runs: a deactivation made on
  // another thread then waits until the loop has taken the new set over.
  // CLoopInstalling: a requester installs a set directly and the loop may
  // not start until it is done.
  static constexpr int32_t CLoopStopped = 0;
  static constexpr int32_t CLoopRunning = 1;
  static constexpr int32_t CLoopInstalling = 2;
  std::atomic<int32_t> FLoopRunning{CLoopStopped};

  // Off the server thread while the loop runs: waits until the set handed
  // over last has been taken over, serving the main thread's queue.
  void StateNextTakenWait();
  // Server thread: installs the set waiting in the slot, if any.
  void StateNextTakeOver();
  // Off the server thread: installs ASet as the current set when the loop
  // does not run (false when it runs).
  bool StateInstallDirect(TkyxMediaServerThreadState* ASet);
  // Takes FStreamHandlersCS; on the server thread only tries it (false:
  // busy). The Checked form raises EkyxMediaServerThreadStateUpdateException.
  bool StreamHandlersEnter();
  void StreamHandlersEnterChecked(const char* AOperation);
  struct TStreamHandlersLeave {
    TCriticalSection& Section;
    ~TStreamHandlersLeave() { Section.Leave(); }
  };
};

}  // namespace kyx
