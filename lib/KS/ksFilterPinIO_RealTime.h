#pragma once
// The real-time pin input/output: one cyclic buffer that the hardware reads
// or fills by itself. The client never submits requests; it watches the
// hardware position and works on the half of the buffer the hardware is not
// using. One control thread per running pin hands each half to the client at
// the right moment, woken by the driver's notification event (event-driven
// mode) or by a wait computed from the position (polled mode).
//
//   IRef<IkyxKSBufferAllocator> allocator = KSInterfaceQuery<IkyxKSBufferAllocator>(io);
//   void* buffer = nullptr;
//   size_t size = 3840;          // the wish; the answer is the cyclic buffer's size
//   uint32_t parts = 2;
//   allocator->BufferAllocate(buffer, size, parts, events);
//   io->HandlerSet(handler);     // BufferProcess gets one half at a time
//   io->StateSet(KSSTATE_RUN);   // the control thread primes both halves, then RUN
//
// Without a handler the pin offers a queue instead: parts submitted through
// Process are handed back (their events set) as the hardware passes them.
// Everything answers HRESULTs; the control thread allocates nothing per pass
// and never raises to the client.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"

namespace kyx {

class TkyxKSFilterPinIO_RealTime;
class TkyxKSFilterPinIO_RealTimeControlThread;

// How the control thread learns that a half is due: the driver's
// notification event, or polling the position. Unknown until a buffer was
// created (or the pin was found to notify).
enum TkyxKSHWBufferControlMode : int32_t {
  kyxkshwbcmUnknown = -1,
  kyxkshwbcmNotification = 0,
  kyxkshwbcmPoll = 1
};

// --- The queue of part buffers (without a handler) ---------------------------------

// One submitted part: its event (INVALID_HANDLE_VALUE when the entry is
// free) and header (null when free); Next and Prev link the ring. The
// submitting thread publishes an entry by its header, the control thread
// frees it the same way.
struct TkyxRealTimeStreamControlLoopEntry {
  HANDLE hEvent = INVALID_HANDLE_VALUE;
  std::atomic<KSSTREAM_HEADER*> PHeader{nullptr};
  int32_t Next = 0;
  int32_t Prev = 0;
};
inline constexpr int32_t CkyxRealTimeStreamControlLoopSize = 16;
using TkyxRealTimeStreamControlLoop =
    std::array<TkyxRealTimeStreamControlLoopEntry, CkyxRealTimeStreamControlLoopSize>;

// --- The control thread's wait set ----------------------------------------------------

// Which pin an entry serves (its index in the thread's list; -1 for the
// thread's own events) and how many of its events came in a row.
struct TkyxIOStats {
  int32_t IOId = -1;
  int32_t ProcessedCount = 0;
};

using TkyxControlThreadEventHandler = TMethod<void()>;
struct TkyxControlThreadEventHandler_Arg {
  TkyxControlThreadEventHandler proc;
  TkyxIOStats Stats;
};
// A polled pin's pass: false when it saw the hardware move without anything
// to do; ATimeEstimatedBufferReady__ms the milliseconds until its next half
// (0xFFFFFFFF: no estimate).
using TkyxControlThreadEventProcessPolledHandler = TMethod<bool(uint32_t& ATimeEstimatedBufferReady__ms)>;

// The most pins one thread serves: the wait limit less the thread's two
// events.
inline constexpr uint32_t CkyxControlThreadIOCountMax = MAXIMUM_WAIT_OBJECTS - 2;

// --- The real-time pin input/output ---------------------------------------------------

class TkyxKSFilterPinIO_RealTime : public TkyxKSFilterPinIO_Base, public virtual IkyxKSBufferAllocator {
  KYX_DECLARE_CLASS(TkyxKSFilterPinIO_RealTime, TkyxKSFilterPinIO_Base)
public:
  // Create with kyx::Create.
  explicit TkyxKSFilterPinIO_RealTime(TkyxKSFilterPin* APin);
  ~TkyxKSFilterPinIO_RealTime() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  // IkyxKSUser and IkyxKSBufferAllocator share IsValidCheck: the pin handle
  // is open.
  bool IsValidCheck() override { return TkyxKSFilterPinIO_Base::IsValidCheck(); }

  // IkyxKSBufferAllocator
  uint32_t BufferSizeDefaultGet() override { return FRTBufferSizeDefault; }
  void BufferSizeDefaultSet(uint32_t AValue) override { FRTBufferSizeDefault = AValue; }
  uint32_t AlignmentGet() override { return 1; }
  uint32_t MaxPartBufferCountGet() override { return 2; }
  HRESULT BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                         const IRef<IkyxKSBufferEvents>& AEvents) override;

  // IkyxKSFilterPinIO
  TkyxKSFilterPinIOModeFlags ModeFlagsGet() override;
  // Queue mode: takes a part; no request goes to the driver.
  HRESULT Process(KSSTREAM_HEADER* AStreamHeader, OVERLAPPED* AOverlapped) override;
  int32_t OverrunCountGet() override { return static_cast<int32_t>(FBufferOverrunCount.load(std::memory_order_relaxed)); }
  HRESULT StreamingLatency__msGet(double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent) override;
  HRESULT StreamingPositionQuery(TStreamingPositionInfo& AInfo) override;

  // The pin was found to notify: the buffer control mode becomes
  // notification and the event is used (kept at polling with the switch
  // "ks-rt-polledonly").
  void BufferControlModeNotificationSet();

  // The control thread's entries, public for the thread: the pin's event
  // fired (or the wait timed out for it); a polled pass; an overrun.
  void BufferEventsProcess();
  bool BufferEventsProcessPolled(uint32_t& ATimeEstimatedBufferReady__ms);
  void BufferOverrunProcess();

  // The connection state as the last state change on the pin left it. The
  // control thread reads this copy: asking the pin's kernel-streaming object
  // may send a request and refresh its cache, which belongs to the thread
  // that changes the state.
  TKSSTATE StreamStateGet() const { return FStreamState.load(std::memory_order_acquire); }

  // What the control thread and tests read.
  TkyxKSHWBufferControlMode BufferControlModeGet() const { return FBufferControlMode.load(std::memory_order_acquire); }
  HANDLE BufferControlEvent() const { return FBufferControlEvent; }
  bool BufferControlEventActive() const { return FBufferControlEventActive; }
  uint32_t BufferPartCountMax() const { return FBufferPartCountMax; }
  const KSRTAUDIO_BUFFER& RTBuffer() const { return FRTBuffer; }
  const KSRTAUDIO_HWREGISTER& RTBufferPosition() const { return FRTBufferPosition; }
  const KSRTAUDIO_HWLATENCY& RTBufferPosition_HWLatency() const { return FRTBufferPosition_HWLatency; }
  HRESULT RTBufferPosition_HWLatency_Result() const { return FRTBufferPosition_HWLatency_Result; }
  uint32_t RTBufferPositionLag() const { return FRTBufferPositionLag; }
  size_t RTBufferHalfSize() const { return FRTBufferHalfSize; }
  size_t RTBufferSizeIdle() const { return FRTBufferSizeIdle; }
  size_t RTBufferSizeWaitReadyMax() const { return FRTBufferSizeWaitReadyMax; }
  double RTBufferBytesPerMillisecond() const { return FRTBufferBytesPerMillisecond; }
  uint32_t RTBufferSwitchCount() const { return FRTBufferSwitchCount; }
  int64_t ControlLoopProcessedCount() const { return FControlLoopProcessedCount.load(std::memory_order_relaxed); }
  bool AddedToControlThread() const { return FAddedToControlThread; }
  TkyxKSFilterPinIO_RealTimeControlThread* ControlThread() const { return _FControlThread; }

  // The hardware's byte offset in the buffer, the lead to add to it, and the
  // half that is free at APosition.
  size_t PositionGet();
  uint32_t PositionLeadGet();
  size_t PositionRegisterRead();
  uint8_t* HalfToProcessGet(size_t APosition);

protected:
  friend class TkyxKSFilterPinIO_RealTimeControlThread;

  void HandleClosing() override;
  HRESULT FormatChangePrepare(const WAVEFORMATEXTENSIBLE& AFormat) override;
  bool HandlerBufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override;
  HRESULT BufferSizeGet(uint32_t& ASize) override;
  uint32_t PriorityClassDefaultGet() override { return KSPRIORITY_EXCLUSIVE; }
  HRESULT StateTransition(TKSSTATE AState, bool AAnnounce) override;
  HRESULT StateEnter(TKSSTATE AState) override;

  HRESULT RTBufferCreate(size_t ASize);
  void RTBufferRelease();
  // APosition: a byte offset of a half (priming), or CkyxRTBufferHalfAuto.
  bool RTBufferHalfProcess(intptr_t APosition);
  HRESULT NotificationEventRegister(bool AActive);
  HRESULT ControlLoopTailProcess();
  void ControlLoopDrain();

private:
  // One real-time property request of the buffer kind; AResult the driver's
  // answer translated.
  HRESULT RTBufferRequest(uint32_t APropertyId, uint32_t ASize, KSRTAUDIO_BUFFER& AAnswer);
  // The position register and latency queries after a buffer was made.
  HRESULT PositionRegisterQuery();
  HRESULT HWLatencyQuery();
  // Performance-counter ticks now.
  static int64_t PCTicks();

  TkyxKSFilterPinIO_RealTimeControlThread* _FControlThread = nullptr;
  // The position requests of PositionGet without a register: a request
  // object of its own over the pin's handle, so that the control thread
  // shares no completion record or last error with a client that asks the
  // pin handle at the same time.
  TkyxKSUser* FPositionKS = nullptr;
  bool FAddedToControlThread = false;
  std::atomic<TkyxKSHWBufferControlMode> FBufferControlMode{kyxkshwbcmUnknown};
  HANDLE FBufferControlEvent = INVALID_HANDLE_VALUE;
  bool FBufferControlEventActive = false;
  std::atomic<int64_t> FBufferOverrunCount{0};
  uint32_t FBufferPartCountMax = 0;
  TkyxRealTimeStreamControlLoop FControlsLoop{};
  std::atomic<int32_t> FControlLoopIndexHeadNext{0};
  std::atomic<int32_t> FControlLoopIndexTailNext{0};
  std::atomic<int64_t> FControlLoopProcessedCount{0};
  KSRTAUDIO_BUFFER FRTBuffer{};
  TCriticalSection* FRTBufferProcessPolledCS = nullptr;
  size_t FRTBufferHalfSize = 0;
  size_t FRTBufferSizeIdle = 0;
  IRef<IkyxKSBufferEvents> FRTBufferEvents;
  KSRTAUDIO_HWREGISTER FRTBufferPosition{};
  KSRTAUDIO_HWLATENCY FRTBufferPosition_HWLatency{};
  HRESULT FRTBufferPosition_HWLatency_Result = E_HANDLE;
  uint32_t FRTBufferPositionLag = 0;
  size_t FRTBufferPositionLast = 0;
  uint32_t FRTBufferSizeDefault = 0;
  uint32_t FRTBufferSwitchCount = 0;
  size_t FRTBufferSizeWaitReadyMax = 0;
  double FRTBufferBytesPerMillisecond = 0;
  uint8_t* FRTBufferProcessedLast = nullptr;
  int64_t FRTBufferProcessedLast_UpdateIntervalMin__PCTicks = 0;
  int64_t FRTBufferProcessedLast_Updated__PCTicks = 0;
  uint64_t FRTBufferProcessedLast_Updated__Position = 0;
  // What the control thread's start of the pin (RUN) answered.
  HRESULT FIOStartResult = E_UNEXPECTED;
  std::atomic<TKSSTATE> FStreamState{KSSTATE_STOP};
};

// RTBufferHalfProcess's "choose the half from the position".
inline constexpr intptr_t CkyxRTBufferHalfAuto = -1;

// --- The control thread ------------------------------------------------------------

class TkyxKSFilterPinIO_RealTimeControlThread : public TThread {
public:
  // One wait set of the thread. Entries 0 and 1 are the thread's own
  // events (controls update, terminate); pins follow in list order. Built
  // whole by the caller that changes the pin list and swapped in, so that
  // the thread allocates nothing. (The kernel-streaming events threads have
  // a wait set of the same name; this one is the real-time thread's.)
  struct TkyxControlThreadEvents {
    uint32_t Count = 0;
    uint32_t PolledCount = 0;
    std::vector<HANDLE> hEvents;
    std::vector<TkyxControlThreadEventHandler_Arg> Handlers;
    std::vector<TkyxControlThreadEventProcessPolledHandler> ProcessPolled;
    int32_t _IOIdProcessedLast = -1;
    int32_t _IOCount = 0;

    explicit TkyxControlThreadEvents(uint32_t ACount);
  };

  // Created suspended; the first pin added starts it.
  TkyxKSFilterPinIO_RealTimeControlThread();
  ~TkyxKSFilterPinIO_RealTimeControlThread() override;

  // Adds AIO to its control thread (making one when it has none) or removes
  // it; a thread whose last pin goes ends and is freed. Under KSGlobalLock.
  static void Notify(TkyxKSFilterPinIO_RealTime* AIO, bool AActive);

  // Changes the pin list and hands the new wait set to the thread, waiting
  // until the thread took it (and started added pins). Adding a listed pin
  // or removing an unlisted one fails the consistency check. True when the
  // last pin went and the thread has ended.
  bool IOAddRemove(TkyxKSFilterPinIO_RealTime* AIO, bool AActive);

  int32_t IOCount();
  // Control threads alive in the process (made and not yet freed).
  static int32_t InstanceCount();
  // Whether the system granted the Audio task (false: time-critical).
  bool AvrtGranted() const { return FAvrtGranted.load(std::memory_order_acquire); }
  // What raised on the thread (a client's handler, a request), recorded
  // rather than reported: the application's report would allocate and wait
  // for the main thread. The last failure's code and how many there were.
  HRESULT FailureLastGet() const { return FFailureLast.load(std::memory_order_relaxed); }
  int64_t FailureCountGet() const { return FFailureCount.load(std::memory_order_acquire); }
  // On the thread itself: ks::WaitForMultipleObjects with ATimeout ms on the
  // thread's one alarm, so that its waits allocate nothing.
  uint32_t EventsWait(uint32_t ACount, const HANDLE* AHandles, uint32_t ATimeout);

protected:
  void Execute() override;

  void ControlsBuild(TkyxControlThreadEvents& AControls);
  // The thread's event 0: takes the new wait set, starts added pins.
  void ControlsUpdateProcess();
  // The thread's event 1.
  void TerminateRequest();
  void IOStart(TkyxKSFilterPinIO_RealTime* AIO);
  // One wait on AControls and the handler of what fired.
  void LControlsCheckProcess(TkyxControlThreadEvents* AControls, uint32_t ATimeout);
  void FailureRecord(HRESULT AResult);

private:
  std::vector<TkyxKSFilterPinIO_RealTime*> FIOs_;
  TCriticalSection FIOsCS;
  HANDLE FControlsUpdated = INVALID_HANDLE_VALUE;
  std::vector<TkyxKSFilterPinIO_RealTime*> FControlsNew_IOsAdded;
  std::vector<TkyxKSFilterPinIO_RealTime*> FControlsNew_IOsRemoved;
  TkyxControlThreadEvents* FPControls = nullptr;
  std::atomic<TkyxControlThreadEvents*> FPControlsNew{nullptr};
  std::atomic<TkyxControlThreadEvents*> FPControlsOld{nullptr};
  TkyxControlThreadEvents* FPThreadControls = nullptr;
  std::array<HANDLE, 2> FThreadControls{INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  std::array<TkyxControlThreadEventHandler_Arg, 2> FThreadControlHandlers{};
  std::atomic<bool> FTerminateRequested{false};
  std::atomic<bool> FAvrtGranted{false};
  std::atomic<HRESULT> FFailureLast{S_OK};
  std::atomic<int64_t> FFailureCount{0};
  // Made when the thread starts, on the clock service of that moment.
  IRef<IClockService> FWaitClock;
  std::unique_ptr<IClockAlarm> FWaitAlarm;
};

}  // namespace kyx
