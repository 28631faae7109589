/*
 * Moves audio between a media server and a kernel-streaming pin. Initialize splits one data buffer
 * into parts and registers them with the server's context; BufferProcess then fills or drains a
 * part through PartBufferPrepare and DataProcess and submits it, while a real-time pin calls in
 * through the buffer events object. Finalize stops the pin, collects outstanding transfers and
 * releases the parts. Property notifications lead to PinIOStateChanged, which reports states to
 * the context and carries it across pin resets. The capture subclass writes blocks to a sink; the
 * render subclass reads a source and fills gaps with silence.
 */
#include "lib/MediaServer/KS/kyxMediaStreamProcessor_KS.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>

#include "lib/Common/kyxFreeNotification.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxPropertyChangeNotification.h"
#include "lib/KS/ksFilter.h"
#include "lib/MediaServer/kyxMediaServerCore_Connections.h"
#include "lib/MediaServer/kyxWaveFormats.h"
#include "platform/ks/KsApi.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

namespace {

constexpr uint32_t CkyxMSPKS_OptionsDataDiscontinuity = 0x04;   // KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY
constexpr uint32_t CkyxMSPKS_OptionsTimeDiscontinuity = 0x40;   // KSSTREAM_HEADER_OPTIONSF_TIMEDISCONTINUITY
// Largest part count BufferAllocate accepts for the processor's own data buffer; the smallest is
// two.
constexpr uint32_t CkyxMSPKS_OwnPartCountMax = 8;
// Longest wait for one part in one walk of Finalize. With the initial 100 walks, one transfer that
// stays out holds Finalize up for about 100 * 10 ms = 1 s, and several such parts add up.
constexpr uint32_t CkyxMSPKS_FinalizeWalkWait__ms = 10;

// Shared by all processors of the process, so a change through FinalizeWaitWalksSet reaches each
// later Finalize.
std::atomic<int32_t> GkyxMSPKS_FinalizeWaitWalks{100};
// These two counts only go up: an abandoned block is never taken back, because the driver may
// still write into it.
std::atomic<int32_t> GkyxMSPKS_PartBuffersAbandoned{0};
std::atomic<int32_t> GkyxMSPKS_DataBuffersAbandoned{0};

// Only PAUSE and RUN let blocks through. ACQUIRE counts as inactive here, as it does in
// ConnectionStateFromKSState.
bool kyxMSPKS_StateActive(TKSSTATE AState) { return AState == KSSTATE_PAUSE || AState == KSSTATE_RUN; }

// AFlag is a bit position, not a mask: a flag with the value 3 tests the bit 0x08.
bool kyxMSPKS_FlagHas(TkyxKSFilterPinIOModeFlags AFlags, TkyxKSFilterPinIOModeFlag AFlag) {
  return (AFlags & (1u << AFlag)) != 0;
}

const char* kyxMSPKS_ModeCaption(TkyxKSFilterPinIOMode AMode) {
  switch (AMode) {
    case kyxksfpiomStub: return "Stub";
    case kyxksfpiomRender: return "Render";
    case kyxksfpiomCapture: return "Capture";
  }
  return "";
}

// A transfer still owed by the driver: its OVERLAPPED has no outcome yet.
bool kyxMSPKS_TransferOwed(TkyxMediaStreamBuffer& APart) {
  // The call does not wait. A transfer that ended with an error also makes it return false, but
  // with another error code, so a failed transfer counts as given back and only an incomplete one
  // as owed.
  uint32_t transferred = 0;
  if (ks::GetOverlappedResult(0, &APart.Control, &transferred, false)) return false;
  return ks::GetLastError() == ERROR_IO_INCOMPLETE;
}

// The processor's own memory for the driver: page-aligned, zeroed blocks.
void* kyxMSPKS_MemoryAlloc(size_t ASize) {
  // The system zeroes committed pages, and Initialize depends on that: parts it has not reached
  // yet have a null Data pointer and no event handle, so the cleanup loops pass over them.
  return ks::VirtualAlloc(nullptr, ASize, ks::MEM_RESERVE | ks::MEM_COMMIT, ks::PAGE_NOCACHE | ks::PAGE_READWRITE);
}
void kyxMSPKS_MemoryFree(void* AMemory) {
  // MEM_RELEASE needs the size 0 and the address VirtualAlloc returned, and gives back the whole
  // block.
  if (AMemory != nullptr) ks::VirtualFree(AMemory, 0, ks::MEM_RELEASE);
}

// Runs on scope exit (the decrement of a re-entrancy counter that must
// happen also when an exception leaves).
template <class F>
struct TkyxMSPKS_OnExit {
  // Proc runs inside a destructor, where an escaping exception would end the program, so it must
  // not throw. The lambdas passed here do nothing but decrement an atomic counter.
  F Proc;
  ~TkyxMSPKS_OnExit() { Proc(); }
};
// Lets a caller write the guard with a lambda in braces and leave out the template argument, which
// could not be spelled for a lambda.
template <class F>
TkyxMSPKS_OnExit(F) -> TkyxMSPKS_OnExit<F>;

}  // namespace

// Folds the pin states into what the server knows. The value -1, used in this code for "no pin
// I/O", falls into the default and reads as disconnected.
TkyxMediaStreamConnectionState ConnectionStateFromKSState(TKSSTATE AState) {
  switch (AState) {
    case KSSTATE_STOP:
    case KSSTATE_ACQUIRE: return kyxmscsStopped;
    case KSSTATE_PAUSE: return kyxmscsPaused;
    case KSSTATE_RUN: return kyxmscsRunning;
    default: return kyxmscsDisconnected;
  }
}

// --- Pin I/O wrapper -------------------------------------------------------------------

IRef<IkyxKSFilterPinIO> TkyxMediaStreamProcessor_KSPinIOWrapper::Checked() {
  // The returned reference keeps the pin I/O alive for the length of the caller's expression, even
  // if PinIOSet detaches it on another thread in the meantime.
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  KYX_ASSERT(io);
  return io;
}

// The accessors that go through Checked require an attached pin I/O. Those further down call
// PinIOGet themselves and fall back to false, 0 or E_ACCESSDENIED, so they can also be used while
// a pin reset has the I/O detached.
WAVEFORMATEXTENSIBLE TkyxMediaStreamProcessor_KSPinIOWrapper::Format_Wave() { return Checked()->WaveFormatGet(); }
IRef<IkyxKSFilterPinIOHandler> TkyxMediaStreamProcessor_KSPinIOWrapper::HandlerGet() { return Checked()->HandlerGet(); }
void TkyxMediaStreamProcessor_KSPinIOWrapper::HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler) {
  Checked()->HandlerSet(AHandler);
}
bool TkyxMediaStreamProcessor_KSPinIOWrapper::IsStopPending() { return Checked()->IsStopPendingCheck(); }
TkyxKSFilterPinIOMode TkyxMediaStreamProcessor_KSPinIOWrapper::Mode() { return Checked()->ModeGet(); }
TkyxKSFilterPinIOModeFlags TkyxMediaStreamProcessor_KSPinIOWrapper::ModeFlags() { return Checked()->ModeFlagsGet(); }
bool TkyxMediaStreamProcessor_KSPinIOWrapper::ResetPending() { return Checked()->IsResetPendingCheck(); }
TKSSTATE TkyxMediaStreamProcessor_KSPinIOWrapper::State() { return Checked()->StateGet(); }

bool TkyxMediaStreamProcessor_KSPinIOWrapper::IsValid() {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io && io->IsValidCheck();
}
int64_t TkyxMediaStreamProcessor_KSPinIOWrapper::OverrunCountGet() {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io ? io->OverrunCountGet() : 0;
}
HRESULT TkyxMediaStreamProcessor_KSPinIOWrapper::Process(KSSTREAM_HEADER* AStream, OVERLAPPED* AControl) {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io ? io->Process(AStream, AControl) : E_ACCESSDENIED;
}
HRESULT TkyxMediaStreamProcessor_KSPinIOWrapper::StateSet(TKSSTATE AValue) {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io ? io->StateSet(AValue) : E_ACCESSDENIED;
}
HRESULT TkyxMediaStreamProcessor_KSPinIOWrapper::StreamingLatency__msGet(
    double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent) {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io ? io->StreamingLatency__msGet(ALatency, AComponent) : E_ACCESSDENIED;
}
HRESULT TkyxMediaStreamProcessor_KSPinIOWrapper::StreamingPositionQuery(TStreamingPositionInfo& AInfo) {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  return io ? io->StreamingPositionQuery(AInfo) : E_ACCESSDENIED;
}
std::string TkyxMediaStreamProcessor_KSPinIOWrapper::_DebugLog_Ident() {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  if (!io || !io->IsValidCheck()) return "(n/a)";
  return FProcessor->IdentGet();
}

// --- Buffer events -----------------------------------------------------------------------

TkyxMediaStreamProcessor_KSBufferEvents::~TkyxMediaStreamProcessor_KSBufferEvents() {
  // Finalize must have cut the link to the processor before the last reference goes.
  KYX_ASSERT(FProcessor.load(std::memory_order_acquire) == nullptr);
}

// The caller's pointer owns one reference, which Finalize gives back. The link to the processor is
// a plain pointer, so the two objects do not keep each other alive.
void TkyxMediaStreamProcessor_KSBufferEvents::Initialize(TkyxMediaStreamProcessor_KSBufferEvents*& AEvents,
                                                         TkyxMediaStreamProcessor_KSPin* AProcessor) {
  KYX_ASSERT(AEvents == nullptr);
  KYX_ASSERT(AProcessor != nullptr);
  auto* events = new TkyxMediaStreamProcessor_KSBufferEvents();
  events->_AddRef();
  events->FProcessor.store(AProcessor, std::memory_order_release);
  AEvents = events;
}

// The object may outlive this call while an allocator or the pin I/O still holds a reference; with
// no processor, BufferProcess then answers E_ACCESSDENIED and BufferDisposed returns at once. A
// null AEvents is accepted. Calling this from inside BufferProcess would wait for ever, since that
// call is itself counted.
void TkyxMediaStreamProcessor_KSBufferEvents::Finalize(TkyxMediaStreamProcessor_KSBufferEvents*& AEvents) {
  TkyxMediaStreamProcessor_KSBufferEvents* events = AEvents;
  if (events == nullptr) return;
  AEvents = nullptr;
  // The real-time thread calls the processor without a reference: the
  // processor goes only once a call that found it has returned.
  events->FProcessor.store(nullptr, std::memory_order_seq_cst);
  while (events->FCallsInFlight.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  events->_Release();
}

// Takes the data buffer away from the processor in a fixed order: close the data path, let the
// calls inside it finish, stop the pin, tell the context, forget the address. It must not run from
// within a data path call, because it waits for the count of those calls to reach zero.
void TkyxMediaStreamProcessor_KSBufferEvents::BufferDisposed(void* ABuffer) {
  TkyxMediaStreamProcessor_KSPin* processor = FProcessor.load(std::memory_order_acquire);
  if (processor == nullptr) return;
  // Stopping the pin sends notifications whose receivers may let go of the processor; this
  // reference keeps it valid until the end.
  IRef<IkyxMediaStreamProcessor> hold(static_cast<IkyxMediaStreamProcessor*>(processor));
  KYX_ASSERT(ABuffer == processor->FBuffer);
  // The allocator frees the buffer once this returns: the data path takes
  // no new call from here on (until the next Initialize).
  processor->FDataPathClosed.store(true, std::memory_order_seq_cst);
  // The calls already inside (the server's or the pin I/O's thread) still
  // move data through the buffer and may submit it: they finish before the
  // pin stops (which gives back what they submitted).
  while (processor->FDataPathCalls.load(std::memory_order_seq_cst) != 0) std::this_thread::yield();
  IRef<IkyxKSFilterPinIO> io = processor->PinIOGet();
  if (io) {
    const TKSSTATE state = io->StateGet();
    if (state == KSSTATE_ACQUIRE || state == KSSTATE_PAUSE || state == KSSTATE_RUN) {
      // StateSet can lead back into this method on the same buffer. The nested call finds the
      // count above zero, does not stop the pin a second time and leaves at the check below, so
      // the outermost call does the rest.
      if (FBufferDisposePendingCount.fetch_add(1, std::memory_order_acq_rel) == 0) {
        try {
          io->StateSet(KSSTATE_STOP);
        } catch (const std::exception& e) {
          kyxKS_HandleException(e);
        }
      }
      FBufferDisposePendingCount.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  if (FBufferDisposePendingCount.load(std::memory_order_acquire) > 0) return;
  if (processor->ContextGet()) {
    // Finalize has not run yet, so the context must hear of the stop even if an earlier pass
    // already recorded it. Pretending the last state was PAUSE makes the comparison in
    // PinIOStateChanged find a difference: with the pin at STOP and no reset pending, the context
    // is told paused to stopped.
    processor->FPinIOStateLast = KSSTATE_PAUSE;
    processor->FPinIOResetPendingLast = false;
    processor->PinIOStateChanged();
  }
  // The buffer belongs to the allocator, so it is forgotten, not freed. Both PartBufferPrepare
  // overrides refuse to work while FBuffer is null.
  processor->FBuffer = nullptr;
}

HRESULT TkyxMediaStreamProcessor_KSBufferEvents::BufferProcess(void* ABuffer, uint32_t ASize,
                                                               uint32_t& AProcessedSize) {
  // Counted before the processor is read (both in one total order with
  // Finalize's store and wait), so that Finalize either sees the call or the
  // call sees no processor.
  FCallsInFlight.fetch_add(1, std::memory_order_seq_cst);
  TkyxMSPKS_OnExit left{[this] { FCallsInFlight.fetch_sub(1, std::memory_order_seq_cst); }};
  TkyxMediaStreamProcessor_KSPin* processor = FProcessor.load(std::memory_order_seq_cst);
  if (processor == nullptr) return E_ACCESSDENIED;
  return processor->RealTimeBufferProcess(ABuffer, ASize, AProcessedSize);
}

// --- Statistics -----------------------------------------------------------------------------

TkyxMediaStreamProcessor_KSPin_Statistics::TkyxMediaStreamProcessor_KSPin_Statistics(
    TkyxMediaStreamProcessor_KSPin* AProcessor)
    : FProcessor(AProcessor) {
  KYX_ASSERT(FProcessor != nullptr);
}

// The installed handler is bound to this object's PositionUpdate, so it is taken off while the
// object is still whole.
TkyxMediaStreamProcessor_KSPin_Statistics::~TkyxMediaStreamProcessor_KSPin_Statistics() {
  std::lock_guard lock(FActiveLock);
  if (OnUpdateGet()) OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent());
}

void TkyxMediaStreamProcessor_KSPin_Statistics::EnabledSet(bool AValue) {
  if (FEnabled.load(std::memory_order_acquire) == AValue) return;
  FEnabled.store(AValue, std::memory_order_release);
  // Clears a remembered "not ready" answer; otherwise ActiveCheckUpdate would keep the handler off
  // although statistics were just switched on.
  if (AValue) FStreamingPositionStatus.store(S_FALSE, std::memory_order_release);
  ActiveCheckUpdate();
}

// Brings the update handler in line with three conditions: statistics enabled, stream able to
// deliver them, and the last position query not answered with "not ready". The conditions change
// on different threads, so test and installation happen under one lock, and the handler is touched
// only when the outcome differs from what is installed.
void TkyxMediaStreamProcessor_KSPin_Statistics::ActiveCheckUpdate() {
  std::lock_guard lock(FActiveLock);
  const bool active = FEnabled.load(std::memory_order_acquire) && FProcessor->StatisticsAvailableCheck() &&
                      FStreamingPositionStatus.load(std::memory_order_acquire) != CkyxMediaStreamProcessor_KS_NotReady;
  const bool installed = bool(OnUpdateGet());
  if (active == installed) return;
  if (active)
    OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent::Of(this, &TkyxMediaStreamProcessor_KSPin_Statistics::PositionUpdate));
  else
    OnUpdateSet(TkyxMediaStreamStatisticsUpdateEvent());
}

// Never returns 0, because the position methods divide by it. The log's own frame size comes
// first, then the processor's, then 1.
uint32_t TkyxMediaStreamProcessor_KSPin_Statistics::BytesPerFrame() {
  const uint32_t fromLog = BytesPerSampleGet();
  if (fromLog > 0) return fromLog;
  return FProcessor->FFrameSizeInBytes_ > 0 ? FProcessor->FFrameSizeInBytes_ : 1;
}

// Starts a new measurement for the pin I/O's present format. A format with a zero block size or
// rate leaves the log as it is, while the loop tracking and the status start afresh in any case.
void TkyxMediaStreamProcessor_KSPin_Statistics::Init() {
  IRef<IkyxKSFilterPinIO> io = FProcessor->PinIOGet();
  if (io) {
    const WAVEFORMATEXTENSIBLE format = io->WaveFormatGet();
    if (format.Format.nBlockAlign > 0 && format.Format.nSamplesPerSec > 0)
      Reset(format.Format.nBlockAlign, format.Format.nSamplesPerSec);
  }
  std::lock_guard lock(FStreamingPositionInfoCS);
  FStreamingPositionProcessedLast = 0;
  FStreamingPositionLoopStart = 0;
  FStreamingPositionStatus.store(S_FALSE, std::memory_order_release);
}

// Init throws away what was measured, so it runs only if the frame size or the rate really differs
// from the log's.
void TkyxMediaStreamProcessor_KSPin_Statistics::FormatCheckReset(const WAVEFORMATEXTENSIBLE& AFormat) {
  if (AFormat.Format.nBlockAlign != BytesPerSampleGet() || AFormat.Format.nSamplesPerSec != SamplesPerSecondGet())
    Init();
}

// Gives the stream position in bytes, counted on across loops. For a loop of 1000 bytes, a read at
// offset 900 followed by one at 100 adds 1000 to the loop start and returns 1100. A fall of the
// offset is the only sign of a completed loop, so reads have to come at least once per loop.
HRESULT TkyxMediaStreamProcessor_KSPin_Statistics::PositionRead(int64_t& APosition, TStreamingPositionInfo& AInfo) {
  std::lock_guard lock(FStreamingPositionInfoCS);
  const HRESULT r = FProcessor->FPinIOWrapper->StreamingPositionQuery(AInfo);
  // A failed query leaves the tracking fields alone, so StreamingPositionLast__framesGet goes on
  // giving the last good position.
  if (FAILED(r)) {
    APosition = 0;
    return r;
  }
  const int64_t offset = AInfo.Offset;
  // Without a loop the offset already is the stream position, so no loop start is carried along.
  if (AInfo.LoopSize < 1) {
    FStreamingPositionProcessedLast = offset;
    FStreamingPositionLoopStart = 0;
    APosition = offset;
  } else {
    // A looped buffer's offset falls back at the loop's end: the stream
    // position goes on from the bytes of all completed loops.
    if (offset < FStreamingPositionProcessedLast) FStreamingPositionLoopStart += AInfo.LoopSize;
    FStreamingPositionProcessedLast = offset;
    APosition = FStreamingPositionLoopStart + offset;
  }
  return r;
}

// On failure the position is 0 and the code tells why; a caller must look at the result before
// using the number.
HRESULT TkyxMediaStreamProcessor_KSPin_Statistics::StreamingPositionCurrent__framesGetSafe(int64_t& APosition) {
  TStreamingPositionInfo info{};
  int64_t bytes = 0;
  const HRESULT r = PositionRead(bytes, info);
  APosition = bytes / BytesPerFrame();
  return r;
}

int64_t TkyxMediaStreamProcessor_KSPin_Statistics::StreamingPositionLast__framesGet() {
  // The two fields change together in PositionRead; without the lock a loop start from after a
  // wrap could be added to an offset from before it.
  std::lock_guard lock(FStreamingPositionInfoCS);
  return (FStreamingPositionLoopStart + FStreamingPositionProcessedLast) / BytesPerFrame();
}

// Takes a log sample from two or three position reads. Each result goes into
// FStreamingPositionStatus, and once that says "not ready" this method does nothing more until
// EnabledSet or Init clears it.
void TkyxMediaStreamProcessor_KSPin_Statistics::PositionUpdate(TkyxMediaStreamStatistics* ASender) {
  KYX_ASSERT(ASender == this);
  if (FStreamingPositionStatus.load(std::memory_order_acquire) == CkyxMediaStreamProcessor_KS_NotReady) return;
  TkyxMediaStreamPositionLogEntry a;
  TStreamingPositionInfo infoA{};
  // The query gets the addresses of the entry's own time stamps, so the stamps and the position in
  // one entry belong to the same read.
  infoA.PTimeStamp_Before = &a.TimeStamp_PC_Before;
  infoA.PTimeStamp_After = &a.TimeStamp_PC_After;
  HRESULT ra = PositionRead(a.Position, infoA);
  FStreamingPositionStatus.store(ra, std::memory_order_release);
  if (FAILED(ra)) return;
  TkyxMediaStreamPositionLogEntry b;
  TStreamingPositionInfo infoB{};
  infoB.PTimeStamp_Before = &b.TimeStamp_PC_Before;
  infoB.PTimeStamp_After = &b.TimeStamp_PC_After;
  HRESULT rb = PositionRead(b.Position, infoB);
  FStreamingPositionStatus.store(rb, std::memory_order_release);
  // Two equal, nonzero positions mean that the register did not move between the reads, so one
  // more is tried. At position 0 the extra read is left out.
  if (SUCCEEDED(rb) && b.Position == a.Position && a.Position != 0) {
    // The position register moves in steps: reading again right after the
    // step gives the sample the closest time stamps.
    std::this_thread::yield();
    infoB = TStreamingPositionInfo{};
    infoB.PTimeStamp_Before = &b.TimeStamp_PC_Before;
    infoB.PTimeStamp_After = &b.TimeStamp_PC_After;
    rb = PositionRead(b.Position, infoB);
    FStreamingPositionStatus.store(rb, std::memory_order_release);
  }
  // The later entry is logged only if it caught a step. With reads of 9600, 9600 and 11520 bytes
  // the last one is logged; if the third is 9600 again, the first entry is used.
  if (SUCCEEDED(rb) && b.Position != a.Position)
    LogEntryAdd(b);
  else
    LogEntryAdd(a);
}

// --- The processor ------------------------------------------------------------------------

int32_t TkyxMediaStreamProcessor_KSPin::PartBuffersAbandonedCountGet() {
  return GkyxMSPKS_PartBuffersAbandoned.load(std::memory_order_acquire);
}

int32_t TkyxMediaStreamProcessor_KSPin::DataBuffersAbandonedCountGet() {
  return GkyxMSPKS_DataBuffersAbandoned.load(std::memory_order_acquire);
}

// At least one walk is kept, because the walk in Finalize is also where finished transfers are
// collected: with none, a transfer that had come back would still count as owed.
void TkyxMediaStreamProcessor_KSPin::FinalizeWaitWalksSet(int32_t AWalks) {
  GkyxMSPKS_FinalizeWaitWalks.store(AWalks > 0 ? AWalks : 1, std::memory_order_release);
}

// Records the pin and its format but attaches nothing. FPinIOWrapper answers through PinIOGet,
// which has no pin I/O until AfterConstruction, so the format is read from the pin directly.
TkyxMediaStreamProcessor_KSPin::TkyxMediaStreamProcessor_KSPin(const IRef<IkyxKSFilterPin>& APin) {
  KYX_ASSERT(APin);
  FPinIOWrapper = new TkyxMediaStreamProcessor_KSPinIOWrapper(this);
  IRef<IkyxKSFilterPinIO> io = APin->IOGet();
  KYX_ASSERT(io);
  FFormatConstructed = io->WaveFormatGet();
  FFrameSizeInBytes_ = FFormatConstructed.Format.nBlockAlign;
  FPin = APin;
}

// Does the part of the setup that calls virtual methods and registers for notifications, which
// needs the finished subclass: the calls for rate and default format must reach its sink, source
// or monitor. A failure here leaves as an exception.
void TkyxMediaStreamProcessor_KSPin::AfterConstruction() {
  // Reference-counted from here: the steps below hand the processor to
  // notification lists, which must not free it when they let go.
  FRefCount.fetch_add(1, std::memory_order_relaxed);
  // Takes the temporary reference back by a plain decrement; an ordinary release could reach zero
  // and destroy the object that is just being built.
  TkyxMSPKS_OnExit release{[this] { FRefCount.fetch_sub(1, std::memory_order_relaxed); }};
  TInterfacedObject::AfterConstruction();
  // A pin without the notification interface is accepted; its resets are then not followed through
  // PinPropertyChanged.
  FPinEvents = dynamic_cast<IkyxNotifyable*>(FPin.get());
  if (FPinEvents != nullptr)
    FPinEvents->ChangeNotificationsGet()->Add(
        TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamProcessor_KSPin::PinPropertyChanged));
  TkyxMediaStreamProcessor_KSBufferEvents::Initialize(FBufferEvents, this);
  FBufferAllocated = nullptr;
  FBufferAllocated_Size = 0;
  PinIOSet(FPin->IOGet());
  FStreamStatistics = new TkyxMediaStreamProcessor_KSPin_Statistics(this);
  // For a pin I/O that is not valid yet, the request for STOP is what opens it. The format is read
  // again afterwards, since the one taken in the constructor was from before the opening.
  if (!FPinIOWrapper->IsValid()) {
    const HRESULT r = FPinIOWrapper->StateSet(KSSTATE_STOP);
    if (FAILED(r)) throw Exception(Format("Pin I/O could not be opened (0x%.8x)", {static_cast<uint32_t>(r)}));
    FFormatConstructed = FPinIOWrapper->Format_Wave();
    FFrameSizeInBytes_ = FFormatConstructed.Format.nBlockAlign;
  }
  // Frame counts are derived by dividing by this size, in Initialize among others.
  KYX_ASSERT(FFrameSizeInBytes_ != 0);
  FBuffer = nullptr;
  FBufferSizeDefault = 0;
  FBufferFormatCurrent = MediaFormatCreateFromWaveFormat(FFormatConstructed);
  // The value -1 matches no real pin state, so the first PinIOStateChanged below finds a
  // difference and records the true state. The rate 0 does the same for SampleRateUpdate.
  FPinIOStateLast = -1;
  FPinIOSampleRateLast.store(0, std::memory_order_release);
  FPinIOResetPendingLast = false;
  FServerStateLast.store(kyxmssStopped, std::memory_order_release);
  FPartBufferPendingCount.store(0);
  FPartBuffers_FinalizationPendingCount.store(0);
  FPinIOStateChangePendingCount.store(0);
  PinIOStateChanged();
  SampleRateUpdate();
  const HRESULT r = StreamFormatDefaultNotify();
  if (FAILED(r)) throw Exception(Format("Stream format could not be published (0x%.8x)", {static_cast<uint32_t>(r)}));
}

// Cuts the outside links while the object still works. The pin's notifications go first, so that
// the end of a reset can't attach a new pin I/O; then the pin I/O is detached; last, the buffer
// events wait until a real-time call already inside has returned.
void TkyxMediaStreamProcessor_KSPin::BeforeDestruction() {
  if (FPinEvents != nullptr) {
    // A pin that is itself being destroyed is taking its list down, so nothing is removed from it
    // then.
    if (FPinEvents->StateGet() != kyxposDestroying && FPinEvents->ChangeNotificationsGet() != nullptr &&
        !FPinEvents->ChangeNotificationsGet()->InDestroy())
      FPinEvents->ChangeNotificationsGet()->Delete(this, true);
    FPinEvents = nullptr;
  }
  if (PinIOGet()) PinIOSet(IRef<IkyxKSFilterPinIO>());
  TkyxMediaStreamProcessor_KSBufferEvents::Finalize(FBufferEvents);
  TInterfacedObject::BeforeDestruction();
}

TkyxMediaStreamProcessor_KSPin::~TkyxMediaStreamProcessor_KSPin() {
  // Null if Finalize had to abandon the block, so a buffer the driver may still use is not freed
  // here.
  kyxMSPKS_MemoryFree(FBufferAllocated);
  FBufferAllocated = nullptr;
  delete FStreamStatistics;
  FStreamStatistics = nullptr;
  delete FPinIOWrapper;
  FPinIOWrapper = nullptr;
}

// Hands out a counted copy made under the lock. Work with the copy for a whole operation: a second
// call may return null if the pin I/O was detached in between.
IRef<IkyxKSFilterPinIO> TkyxMediaStreamProcessor_KSPin::PinIOGet() {
  std::lock_guard lock(FPinIOLock);
  return FPinIO_;
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessor_KSPin::SelfIntf() {
  return IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(this));
}

bool TkyxMediaStreamProcessor_KSPin::PinIOActive() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  return io && kyxMSPKS_StateActive(io->StateGet());
}

// IkyxMediaStreamProcessor -------------------------------------------------------------------

std::string TkyxMediaStreamProcessor_KSPin::IdentGet() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  const TkyxKSFilterPinIOMode mode = io ? io->ModeGet() : kyxksfpiomStub;
  IRef<IkyxKSFilter> filter = FPin->FilterGet();
  const std::string path = filter ? filter->PathGet() : std::string();
  // The numbers in the format pick arguments by index, not by order: id 2 in render mode gives
  // "Render -- pin #2 -- " followed by the filter's path. Without a pin I/O the caption is "Stub".
  return Format("%1:s -- pin #%0:d -- %2:s",
                {static_cast<int64_t>(FPin->IdGet()), std::string(kyxMSPKS_ModeCaption(mode)), path});
}

bool TkyxMediaStreamProcessor_KSPin::IsRealTimeGet() {
  return kyxMSPKS_FlagHas(FPinIOWrapper->ModeFlags(), kyxksfpiodmRealTime);
}

IRef<IkyxMediaStreamStatistics> TkyxMediaStreamProcessor_KSPin::StatisticsGet() {
  return IRef<IkyxMediaStreamStatistics>(static_cast<IkyxMediaStreamStatistics*>(this));
}

std::string TkyxMediaStreamProcessor_KSPin::StatusGet() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  return KSStateToString(io ? io->StateGet() : TKSSTATE(-1));
}

// Makes a part ready for its first round. In block mode it is submitted at once; otherwise S_FALSE
// says that nothing was started.
HRESULT TkyxMediaStreamProcessor_KSPin::BufferActivate(int32_t AFrameCount, void* ABuffer) {
  auto* part = static_cast<TkyxMediaStreamBuffer*>(ABuffer);
  if (part == nullptr) return E_INVALIDARG;
  // The capture PartBufferPrepare hands DataUsed bytes to the sink before it reuses a part, so 0
  // means that there is nothing to deliver yet. Cleared flags keep an old discontinuity from being
  // counted.
  part->Header.DataUsed = 0;
  part->Header.OptionsFlags = 0;
  if (kyxMSPKS_FlagHas(FPinIOWrapper->ModeFlags(), kyxksfpiomfBlock)) return BufferProcess(AFrameCount, ABuffer);
  return S_FALSE;
}

// Runs one round for a part: settle the transfer that came back, prepare the data, submit again.
// The server calls it with the address registered in Initialize. CkyxMediaStream_BufferNotPending
// says that the stream can't take a block now, and the part stays idle.
HRESULT TkyxMediaStreamProcessor_KSPin::BufferProcess(int32_t AFrameCount, void* ABuffer) {
  auto* part = static_cast<TkyxMediaStreamBuffer*>(ABuffer);
  if (part == nullptr) return E_INVALIDARG;
  if (part->Header.Data == nullptr) return E_POINTER;
  // The settling comes before all checks that may refuse a new transfer, so that one which has
  // come back leaves the pending count even during a finalization or after a stop. Finalize waits
  // for that count.
  if (part->IOPending) {
    const uint32_t options = part->Header.OptionsFlags;
    if (options != 0) {
      // A lone data or time discontinuity after frames were moved means
      // that the pin ran dry (render) or over (capture); a first block's or
      // a combined flag does not.
      if ((options == CkyxMSPKS_OptionsDataDiscontinuity || options == CkyxMSPKS_OptionsTimeDiscontinuity) &&
          FFrameCountProcessed.load(std::memory_order_relaxed) > 0)
        FProcessorOverrunCount.fetch_add(1, std::memory_order_relaxed);
      part->Header.OptionsFlags = 0;
    }
    part->IOPending = false;
    FPartBufferPendingCount.fetch_sub(1, std::memory_order_acq_rel);
  }
  if (FPartBuffers_FinalizationPendingCount.load(std::memory_order_acquire) != 0) return CkyxMediaStream_BufferNotPending;
  // Counted before the gate is read (one total order with BufferDisposed's
  // close and wait): BufferDisposed either waits for this call or the call
  // sees the gate closed.
  FDataPathCalls.fetch_add(1, std::memory_order_seq_cst);
  TkyxMSPKS_OnExit left{[this] { FDataPathCalls.fetch_sub(1, std::memory_order_seq_cst); }};
  if (FDataPathClosed.load(std::memory_order_seq_cst)) return CkyxMediaStream_BufferNotPending;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  // All three are read from the same reference, so the pin I/O can't be exchanged between the
  // checks and the submission.
  if (!io || io->IsResetPendingCheck() || !kyxMSPKS_StateActive(io->StateGet())) return CkyxMediaStream_BufferNotPending;
  HRESULT r = PartBufferPrepare(part, AFrameCount);
  // S_FALSE counts as success: a capture part without data yet, or a render part filled with
  // silence for lack of a source, is submitted like any other.
  if (SUCCEEDED(r)) {
    r = io->Process(&part->Header, &part->Control);
    if (SUCCEEDED(r)) {
      // Flag and count rise together, and only once the pin I/O has accepted the block; a refused
      // one must not be waited for in Finalize.
      part->IOPending = true;
      FPartBufferPendingCount.fetch_add(1, std::memory_order_acq_rel);
    }
  }
  part->LastResult = r;
  return r;
}

// S_FALSE means that nobody was told. The subclasses turn it into S_OK when they have a sink,
// source or monitor to reset.
HRESULT TkyxMediaStreamProcessor_KSPin::ConnectionStateNotify(TkyxMediaStreamConnectionState /*AStateFrom*/,
                                                              TkyxMediaStreamConnectionState /*AStateTo*/) {
  return S_FALSE;
}

// May run only when no transfer is owed, because the driver writes into this array. The event
// handles are closed here, while the events themselves belong to the server and are just
// forgotten.
void TkyxMediaStreamProcessor_KSPin::PartBuffersFree() {
  if (FPPartBuffers == nullptr) return;
  for (int32_t i = FPartBufferCount - 1; i >= 0; --i) {
    TkyxMediaStreamBuffer& part = FPPartBuffers[i];
    if (part.Control.hEvent != 0) ks::CloseHandle(part.Control.hEvent);
    part.Control.hEvent = 0;
    part.ServerEvent = nullptr;
  }
  kyxMSPKS_MemoryFree(FPPartBuffers);
  FPPartBuffers = nullptr;
  FPartBufferCount = 0;
}

// Builds the part layout and registers it with the context. There must be no context and no part
// array yet, and after a reset the same context has to come back. If it fails, the registered
// parts are removed and the handler is taken off; a data buffer from the own allocator stays for
// the next attempt.
HRESULT TkyxMediaStreamProcessor_KSPin::Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  KYX_ASSERT(AContext);
  KYX_ASSERT(!ContextGet());
  KYX_ASSERT(FPPartBuffers == nullptr);
  if (IRef<IkyxMediaStreamProcessorContext> reset = ContextResetGet())
    KYX_ASSERT(kyxSameObject(reset.get(), AContext.get()));

  // Minimum frames per part: the minimum duration rounded up to a fifth of
  // a frame, then to the nearest whole frame.
  const WAVEFORMATEXTENSIBLE format = FPinIOWrapper->Format_Wave();
  const uint32_t rate = format.Format.nSamplesPerSec;
  // For 11025 Hz and 17 ms, 187.425 frames are needed: x is 937.125, c is 938, and 938 / 5 = 187.6
  // gives 188 frames. Plain rounding of 187.425 would give 187, which is shorter than the minimum.
  const double x = double(rate) * AContext->PartBufferDurationMin_msGet() / 1000.0 * 5.0;
  const double c = std::ceil(x);
  const uint32_t framesMin = static_cast<uint32_t>(std::nearbyint(c / 5.0));

  uint32_t frames = AContext->FramesPerBufferRequestedGet();
  const int32_t rateDefault = AContext->SampleRateDefault_HzGet();
  // The request is meant for the default rate and is scaled to keep its duration: 480 frames at
  // 48000 Hz become 96000 * 480 / 48000 = 960 at 96000 Hz. A default rate of 0 leaves the request
  // as it is.
  if (rateDefault != 0 && uint32_t(rateDefault) != rate)
    frames = static_cast<uint32_t>(std::nearbyint(double(rate) * double(frames) / double(rateDefault)));
  if (frames < framesMin) frames = framesMin;

  const uint64_t frameSize = FFrameSizeInBytes_;
  // The processor is its own allocator unless the pin I/O offers one that calls itself valid after
  // it has been told the default size. That question has to come after BufferSizeDefaultSet.
  IkyxKSBufferAllocator* allocator = this;
  IRef<IkyxKSBufferAllocator> pinAllocator;
  if (IRef<IkyxKSFilterPinIO> io = PinIOGet();
      io && SUCCEEDED(KSBufferAllocatorQuery(io.get(), pinAllocator)) && pinAllocator) {
    // Reckoned in 64 bits, because the allocator takes a 32-bit size and the product has to be
    // checked before it is narrowed.
    const uint64_t sizeDefault = uint64_t(pinAllocator->MaxPartBufferCountGet()) * frames * frameSize;
    KYX_ASSERT(sizeDefault <= std::numeric_limits<uint32_t>::max());
    pinAllocator->BufferSizeDefaultSet(static_cast<uint32_t>(sizeDefault));
    if (pinAllocator->IsValidCheck()) allocator = pinAllocator.get();
  }

  uint32_t partCount = std::min(allocator->MaxPartBufferCountGet(), AContext->BufferCountRequestedGet());
  size_t totalSize = size_t(partCount) * frames * frameSize;
  if (FBufferSizeDefault == 0 || FBufferSizeDefault < framesMin) FBufferSizeDefault = static_cast<uint32_t>(totalSize);

  // Size and count are passed by reference and may come back changed, so the layout below is
  // worked out from the returned values. The buffer events object is how an allocator later
  // announces that the buffer goes.
  HRESULT r = allocator->BufferAllocate(FBuffer, totalSize, partCount,
                                        IRef<IkyxKSBufferEvents>(static_cast<IkyxKSBufferEvents*>(FBufferEvents)));
  if (FAILED(r)) return r;
  // Opens the data path that an earlier BufferDisposed may have closed; only now is there a buffer
  // behind it.
  FDataPathClosed.store(false, std::memory_order_seq_cst);
  KYX_ASSERT(totalSize > 0);
  KYX_ASSERT(partCount > 0);
  FPinIOWrapper->HandlerSet(IRef<IkyxKSFilterPinIOHandler>(static_cast<IkyxKSFilterPinIOHandler*>(FBufferEvents)));

  // With the own allocator a part is a whole number of frames and the alignment is one frame, so
  // parts follow each other without gaps: for 4-byte frames and 1920-byte parts the stride is
  // (1920 + 3) / 4 * 4 = 1920.
  const size_t partSize = totalSize / partCount;
  const uint32_t partFrames = static_cast<uint32_t>(partSize / frameSize);
  const size_t alignment = std::max<uint32_t>(allocator->AlignmentGet(), 1);
  const size_t stride = (partSize + alignment - 1) / alignment * alignment;

  auto* parts = static_cast<TkyxMediaStreamBuffer*>(kyxMSPKS_MemoryAlloc(sizeof(TkyxMediaStreamBuffer) * partCount));
  if (parts == nullptr) {
    FPinIOWrapper->HandlerSet(IRef<IkyxKSFilterPinIOHandler>());
    return E_OUTOFMEMORY;
  }
  FPPartBuffers = parts;
  FPartBufferCount = static_cast<int32_t>(partCount);

  // Registration stops at the first part the context refuses: the parts
  // registered before it are removed again and the refusal is the result.
  r = S_OK;
  int32_t added = 0;
  for (uint32_t i = 0; i < partCount; ++i) {
    TkyxMediaStreamBuffer& part = parts[i];
    part.IOPending = false;
    part.LastResult = S_OK;
    // A part whose header can't be set up keeps a null Data pointer. It is not registered, and the
    // loops that remove parts use that pointer to skip it.
    if (FAILED(StreamHeaderInit(part.Header))) continue;
    part.Header.Data = static_cast<uint8_t*>(FBuffer) + i * stride;
    uint32_t partFramesThis = partFrames;
    if (i == partCount - 1)
      partFramesThis = std::min<uint64_t>(partFrames, totalSize / frameSize - uint64_t(i) * partFrames);
    TEvent* event = nullptr;
    // The context registers the part by its address and returns the event on which it waits for
    // it, so the array must not move while it is registered.
    r = AContext->BufferAdd(&part, partFramesThis, event);
    if (SUCCEEDED(r)) {
      KYX_ASSERT(event != nullptr);
      part.ServerEvent = event;
      // This handle is the processor's own and has to be closed; the completion of a transfer
      // signals the server's event through it.
      part.Control.hEvent = ks::CreateEventOnW(*event);
      if (part.Control.hEvent == 0) {
        // The part is registered but not counted in added yet, so the cleanup after the loop would
        // miss it.
        AContext->BufferRemove(&part);
        r = E_OUTOFMEMORY;
      }
    }
    if (FAILED(r)) {
      part.Header.Data = nullptr;
      break;
    }
    added = static_cast<int32_t>(i) + 1;
  }
  if (FAILED(r)) {
    for (int32_t i = added - 1; i >= 0; --i)
      if (parts[i].Header.Data != nullptr) AContext->BufferRemove(&parts[i]);
    PartBuffersFree();
    FPinIOWrapper->HandlerSet(IRef<IkyxKSFilterPinIOHandler>());
    return r;
  }

  // Nothing from here on can refuse, so listeners are told of the buffers only once the layout is
  // final.
  FStreamStatistics->Init();
  FProcessorOverrunCount.store(0, std::memory_order_relaxed);
  BuffersInitializedNotify(static_cast<uint32_t>(totalSize), partCount);
  // The context is installed before the notification, since ProcessorStateNotify speaks to the
  // installed one. If the pin already runs, it hears disconnected to running. The context parked
  // for a reset is no longer needed.
  ContextSwap(AContext);
  ContextResetSwap(IRef<IkyxMediaStreamProcessorContext>());
  ProcessorStateNotify(kyxmscsDisconnected, ConnectionStateFromKSState(FPinIOStateLast));
  return r;
}

// Undoes Initialize for the context that made it. It takes the parts back from the context in each
// case; if transfers are still out, it leaves the memory to the driver and reports
// CkyxMediaStreamProcessor_KS_IOPending, unless that code is no failure and a removal result
// replaces it.
HRESULT TkyxMediaStreamProcessor_KSPin::Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  KYX_ASSERT(AContext);
  const IRef<IkyxMediaStreamProcessorContext> reset = ContextResetGet();
  // FinalizeForReset has already released everything and merely parked the context, so there is
  // nothing left but to forget it.
  if (reset && kyxSameObject(reset.get(), AContext.get())) {
    KYX_ASSERT(!ContextGet());
    ContextResetSwap(IRef<IkyxMediaStreamProcessorContext>());
    return S_FALSE;
  }
  const IRef<IkyxMediaStreamProcessorContext> context = ContextGet();
  if (!context) {
    KYX_ASSERT(!reset);
    return CkyxMediaStream_BufferNotPending;
  }
  KYX_ASSERT(kyxSameObject(context.get(), AContext.get()));
  // The context hears of the stop while its parts are still registered.
  if (kyxMSPKS_StateActive(FPinIOStateLast))
    ProcessorStateNotify(ConnectionStateFromKSState(FPinIOStateLast), kyxmscsStopped);
  HRESULT r = S_FALSE;

  // While this count is above zero, BufferProcess submits nothing new, so the number of pending
  // transfers can only fall. Two finalizations at once are not allowed.
  const int32_t finalizing = FPartBuffers_FinalizationPendingCount.fetch_add(1, std::memory_order_acq_rel) + 1;
  TkyxMSPKS_OnExit finalized{[this] { FPartBuffers_FinalizationPendingCount.fetch_sub(1, std::memory_order_acq_rel); }};
  KYX_ASSERT(finalizing == 1);

  // The driver writes into the part buffers' headers and OVERLAPPED records
  // until each transfer has come back: stopping the pin makes it give every
  // transfer back, and the array is freed only when all of them are.
  if (FPartBufferPendingCount.load(std::memory_order_acquire) > 0) {
    IRef<IkyxKSFilterPinIO> io = PinIOGet();
    if (io && io->StateGet() != KSSTATE_STOP) {
      // The context was told of the stop above: the pin's announcement of
      // its state is not passed on again.
      FPinIOStateChangePendingCount.fetch_add(1, std::memory_order_acq_rel);
      TkyxMSPKS_OnExit tracked{[this] { FPinIOStateChangePendingCount.fetch_sub(1, std::memory_order_acq_rel); }};
      io->StateSet(KSSTATE_STOP);
      // The pass that would have recorded the new state was held back by the raised count, so it
      // is recorded here; the last notification below starts from it.
      FPinIOStateLast = io->StateGet();
    }
  }
  const int32_t walks = GkyxMSPKS_FinalizeWaitWalks.load(std::memory_order_acquire);
  // Each walk goes through the parts still pending and takes back those that have an outcome. It
  // ends early once none is left.
  for (int32_t walk = 0; walk < walks && FPartBufferPendingCount.load(std::memory_order_acquire) > 0; ++walk) {
    for (int32_t i = FPartBufferCount - 1; i >= 0; --i) {
      TkyxMediaStreamBuffer& part = FPPartBuffers[i];
      if (!part.IOPending) continue;
      if (kyxMSPKS_TransferOwed(part)) {
        // The wait just gives the driver time. Whether the transfer is back is decided by asking
        // again, not by the result of the wait.
        ks::WaitForSingleObject(part.Control.hEvent, CkyxMSPKS_FinalizeWalkWait__ms);
        if (kyxMSPKS_TransferOwed(part)) continue;
      }
      part.IOPending = false;
      FPartBufferPendingCount.fetch_sub(1, std::memory_order_acq_rel);
    }
  }
  const bool owed = FPartBufferPendingCount.load(std::memory_order_acquire) != 0;
  if (owed) r = CkyxMediaStreamProcessor_KS_IOPending;

  // The server frees a part's event once the part is removed, while a
  // transfer still owed, or one whose completion has published its outcome
  // but not yet set the event, would set it afterwards: closing the handle
  // first ends its hold on the event (a completion then sets nothing).
  for (int32_t i = FPartBufferCount - 1; i >= 0; --i) {
    TkyxMediaStreamBuffer& part = FPPartBuffers[i];
    if (part.Control.hEvent != 0) ks::CloseHandle(part.Control.hEvent);
    part.Control.hEvent = 0;
    part.ServerEvent = nullptr;
  }
  for (int32_t i = FPartBufferCount - 1; i >= 0; --i) {
    TkyxMediaStreamBuffer& part = FPPartBuffers[i];
    if (part.Header.Data == nullptr) continue;
    const HRESULT removed = AContext->BufferRemove(&part);
    // The first failure remains the result, and the other parts are still removed after it.
    if (!FAILED(r)) r = removed;
  }
  if (owed) {
    // The driver may still complete into the array: it is kept for good.
    GkyxMSPKS_PartBuffersAbandoned.fetch_add(1, std::memory_order_acq_rel);
    std::fprintf(stderr, "%s: %d transfer(s) did not come back; %d part buffer(s) kept\n", IdentGet().c_str(),
                 FPartBufferPendingCount.load(std::memory_order_acquire), FPartBufferCount);
    // The owed transfers move their data through the processor's own data
    // buffer as well: it is kept for good too, and the next Initialize
    // allocates a fresh one. (A pin allocator's buffer is that allocator's.)
    if (FBufferAllocated != nullptr && FBuffer == FBufferAllocated) {
      GkyxMSPKS_DataBuffersAbandoned.fetch_add(1, std::memory_order_acq_rel);
      std::fprintf(stderr, "%s: data buffer of %zu bytes kept\n", IdentGet().c_str(), FBufferAllocated_Size);
      FBufferAllocated = nullptr;
      FBufferAllocated_Size = 0;
      FBuffer = nullptr;
    }
    FPPartBuffers = nullptr;
    FPartBufferCount = 0;
    // The transfers counted here belong to the abandoned array; the next Initialize has to begin
    // at zero.
    FPartBufferPendingCount.store(0, std::memory_order_release);
  } else {
    PartBuffersFree();
  }
  // A pin I/O detached meanwhile (a pin reset) lets the receiver go itself.
  if (PinIOGet()) FPinIOWrapper->HandlerSet(IRef<IkyxKSFilterPinIOHandler>());
  // Sent before the context is dropped, because afterwards there would be no one to tell.
  ProcessorStateNotify(ConnectionStateFromKSState(FPinIOStateLast), kyxmscsDisconnected);
  ContextSwap(IRef<IkyxMediaStreamProcessorContext>());
  return r;
}

// Adds the overruns the pin I/O counted to those BufferProcess recognized from the flags of
// returned headers.
int64_t TkyxMediaStreamProcessor_KSPin::OverrunCountGet() {
  return FPinIOWrapper->OverrunCountGet() + FProcessorOverrunCount.load(std::memory_order_relaxed);
}

// Carries a state of the server over to the pin. The attempted state is recorded in any case, the
// last state only on success, so after a failure the two differ.
HRESULT TkyxMediaStreamProcessor_KSPin::ServerStateHandle(TkyxMediaServerState AState) {
  FServerStateAttempted.store(AState, std::memory_order_release);
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  // During a reset the pin is left alone and the wish is only noted; S_FALSE tells the caller that
  // nothing was done to the pin.
  if (io && io->IsResetPendingCheck()) {
    FServerStateLast.store(AState, std::memory_order_release);
    return S_FALSE;
  }
  FStreamStatistics->ActiveCheckUpdate();
  HRESULT r;
  switch (AState) {
    case kyxmssStopped:
      r = S_FALSE;
      // Stopping an inactive pin gives S_FALSE. So does a stop that reports an error but leaves
      // the pin inactive, since the aim is reached. A stopped server also gives up a context
      // parked for a reset.
      if (PinIOActive()) {
        r = FPinIOWrapper->StateSet(KSSTATE_STOP);
        if (FAILED(r) && !PinIOActive()) r = S_FALSE;
      }
      ContextResetSwap(IRef<IkyxMediaStreamProcessorContext>());
      break;
    case kyxmssPaused: r = FPinIOWrapper->StateSet(KSSTATE_PAUSE); break;
    case kyxmssRunning: r = FPinIOWrapper->StateSet(KSSTATE_RUN); break;
    default: r = E_NOTIMPL; break;
  }
  if (!FAILED(r)) FServerStateLast.store(AState, std::memory_order_release);
  return r;
}

// A pending stop rules statistics out first. After that, a running server is enough even if the
// pin is not active yet, and failing that, an active pin.
bool TkyxMediaStreamProcessor_KSPin::StatisticsAvailableCheck() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (io && io->IsStopPendingCheck()) return false;
  if (FServerStateLast.load(std::memory_order_acquire) == kyxmssRunning) return true;
  return io && kyxMSPKS_StateActive(io->StateGet());
}

// The processor's own allocator -------------------------------------------------------------

uint32_t TkyxMediaStreamProcessor_KSPin::AlignmentGet() { return FFrameSizeInBytes_ > 0 ? FFrameSizeInBytes_ : 1; }

// Gives out one block that the processor keeps and reuses. It takes 2 to 8 parts with a whole and
// equal number of frames each: 3840 bytes of 4-byte frames are 960 frames, which go into 2 parts
// of 480 but not into 7. A refusal leaves the arguments unchanged.
HRESULT TkyxMediaStreamProcessor_KSPin::BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                                                       const IRef<IkyxKSBufferEvents>& /*AEvents*/) {
  const size_t frameSize = FFrameSizeInBytes_;
  if (AMaxPartBufferCount > CkyxMSPKS_OwnPartCountMax || AMaxPartBufferCount < 2 || frameSize == 0 ||
      ASize % frameSize != 0 || (ASize / frameSize) % AMaxPartBufferCount != 0)
    return E_INVALIDARG;
  // A block that is large enough is handed out again with S_FALSE: with 7680 bytes held, a request
  // for 3840 returns the same address, and the size kept stays 7680.
  if (FBufferAllocated != nullptr && FBufferAllocated_Size >= ASize) {
    ABuffer = FBufferAllocated;
    return S_FALSE;
  }
  void* buffer = kyxMSPKS_MemoryAlloc(ASize);
  if (buffer == nullptr) {
    ASize = 0;
    return E_OUTOFMEMORY;
  }
  if (FBufferAllocated != nullptr) {
    // Reached only if the old block is smaller than the new one, so the copy fits. Initialize asks
    // for memory only while no part array exists, so no registered part points into the block
    // being freed.
    std::memcpy(buffer, FBufferAllocated, FBufferAllocated_Size);
    kyxMSPKS_MemoryFree(FBufferAllocated);
  }
  FBufferAllocated = buffer;
  FBufferAllocated_Size = ASize;
  ABuffer = buffer;
  return S_OK;
}

// IkyxMediaStreamStatistics ---------------------------------------------------------------------

uint32_t TkyxMediaStreamProcessor_KSPin::CapacityGet() { return FStreamStatistics->CapacityGet(); }
void TkyxMediaStreamProcessor_KSPin::CapacitySet(uint32_t AValue) { FStreamStatistics->CapacitySet(AValue); }
double TkyxMediaStreamProcessor_KSPin::DurationInitMin__msGet() { return FStreamStatistics->DurationInitMin__msGet(); }
void TkyxMediaStreamProcessor_KSPin::DurationInitMin__msSet(double AValue) {
  FStreamStatistics->DurationInitMin__msSet(AValue);
}
double TkyxMediaStreamProcessor_KSPin::DurationMax__msGet() { return FStreamStatistics->DurationMax__msGet(); }
void TkyxMediaStreamProcessor_KSPin::DurationMax__msSet(double AValue) { FStreamStatistics->DurationMax__msSet(AValue); }
bool TkyxMediaStreamProcessor_KSPin::EnabledGet() { return FStreamStatistics->EnabledGet(); }
void TkyxMediaStreamProcessor_KSPin::EnabledSet(bool AValue) { FStreamStatistics->EnabledSet(AValue); }
int64_t TkyxMediaStreamProcessor_KSPin::FrameCountProcessedGet() {
  return FFrameCountProcessed.load(std::memory_order_acquire);
}
int64_t TkyxMediaStreamProcessor_KSPin::StreamingPositionCurrent__framesGet() {
  int64_t position = 0;
  // -1 tells a failed query from a stream that stands at position 0.
  return FAILED(FStreamStatistics->StreamingPositionCurrent__framesGetSafe(position)) ? -1 : position;
}
int64_t TkyxMediaStreamProcessor_KSPin::StreamingPositionLast__framesGet() {
  return FStreamStatistics->StreamingPositionLast__framesGet();
}
uint32_t TkyxMediaStreamProcessor_KSPin::StreamingSampleRateGet() {
  return FPinIOSampleRateLast.load(std::memory_order_acquire);
}
TkyxTimeCounterClass TkyxMediaStreamProcessor_KSPin::TimeCounterGet() { return TkyxMediaStreamStatistics::TimeCounter(); }
uint32_t TkyxMediaStreamProcessor_KSPin::UpdateInterval__msGet() { return FStreamStatistics->UpdateInterval__msGet(); }
void TkyxMediaStreamProcessor_KSPin::UpdateInterval__msSet(uint32_t AValue) {
  FStreamStatistics->UpdateInterval__msSet(AValue);
}
bool TkyxMediaStreamProcessor_KSPin::AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser) {
  return FStreamStatistics->AnalyzerAccept(AAnalyser);
}
void TkyxMediaStreamProcessor_KSPin::Dump(const std::string& AFileName) { FStreamStatistics->Dump(AFileName, IdentGet()); }
bool TkyxMediaStreamProcessor_KSPin::LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc) {
  return FStreamStatistics->LogProcess(AProcessProc);
}
bool TkyxMediaStreamProcessor_KSPin::LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef) {
  return FStreamStatistics->LogProcess_Ref(AProcessProcRef);
}
// Restarts the log alone and leaves the loop tracking that Init would clear. It needs an attached
// pin I/O, as Format_Wave asserts one.
void TkyxMediaStreamProcessor_KSPin::Reset() {
  const WAVEFORMATEXTENSIBLE format = FPinIOWrapper->Format_Wave();
  FStreamStatistics->Reset(format.Format.nBlockAlign, format.Format.nSamplesPerSec);
}
HRESULT TkyxMediaStreamProcessor_KSPin::StreamingLatency__msGet(double& ALatency__ms,
                                                                TkyxMediaStreamingLatencyComponent AComponent) {
  // The component is cast by number, so both enumerations must keep the same values for the same
  // components.
  return FPinIOWrapper->StreamingLatency__msGet(ALatency__ms,
                                                static_cast<TkyxKSFilterPinIOStreamingLatencyComponent>(AComponent));
}
HRESULT TkyxMediaStreamProcessor_KSPin::StreamingPositionCurrent__framesGetSafe(int64_t& APosition) {
  return FStreamStatistics->StreamingPositionCurrent__framesGetSafe(APosition);
}
IRef<IkyxKSFilterPinIO_StateLog> TkyxMediaStreamProcessor_KSPin::StateLogGet() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return IRef<IkyxKSFilterPinIO_StateLog>();
  return io.As<IkyxKSFilterPinIO_StateLog>();
}
HRESULT TkyxMediaStreamProcessor_KSPin::TimeIOCurrent__msGet(double& AValue) {
  IRef<IkyxKSFilterPinIO_StateLog> log = StateLogGet();
  if (!log) return E_NOINTERFACE;
  AValue = log->CurrentTime__msGet();
  return S_OK;
}
// Takes the middle between asking for RUN and having reached it: attempted at 100.0 ms and
// processed at 100.4 ms gives 100.2 ms. If either time is missing, its error is returned and
// AValue stays untouched.
HRESULT TkyxMediaStreamProcessor_KSPin::TimeIOStarted__msGet(double& AValue) {
  IRef<IkyxKSFilterPinIO_StateLog> log = StateLogGet();
  if (!log) return E_NOINTERFACE;
  double processed = 0, attempted = 0;
  const HRESULT r1 = log->LastEnterProcessed__msGet(KSSTATE_RUN, processed);
  if (FAILED(r1)) return r1;
  const HRESULT r2 = log->LastEnterAttempted__msGet(KSSTATE_RUN, attempted);
  if (FAILED(r2)) return r2;
  AValue = (processed + attempted) / 2.0;
  return r2;
}
bool TkyxMediaStreamProcessor_KSPin::ReadyCheck() { return FStreamStatistics->ReadyCheck(); }

// Virtual operations of the base -----------------------------------------------------------------

HRESULT TkyxMediaStreamProcessor_KSPin::DataProcess(void* /*ABuffer*/, const IRef<IkyxMediaFormat>& /*AFormat*/,
                                                    uint32_t /*ASize*/) {
  return E_NOTIMPL;
}

HRESULT TkyxMediaStreamProcessor_KSPin::PartBufferPrepare(TkyxMediaStreamBuffer* /*APartBuffer*/,
                                                          int32_t /*AFrameCount*/) {
  // The check both directions share; the overrides call it first, before they touch sink, source
  // or header.
  return PinIOActive() ? S_OK : E_ACCESSDENIED;
}

// Empty hooks, so that setup and state tracking can call them without knowing the direction of the
// stream.
void TkyxMediaStreamProcessor_KSPin::BuffersInitializedNotify(uint32_t, uint32_t) {}
void TkyxMediaStreamProcessor_KSPin::ConnectionsReset(TKSSTATE, TKSSTATE) {}
void TkyxMediaStreamProcessor_KSPin::SampleRateChanged(uint32_t) {}
HRESULT TkyxMediaStreamProcessor_KSPin::StreamFormatDefaultNotify() { return S_OK; }

// Gives the header its fixed values. Data stays null until Initialize enters the part's address,
// and the size field has to match the structure passed to the driver.
HRESULT TkyxMediaStreamProcessor_KSPin::StreamHeaderInit(KSSTREAM_HEADER& AHeader) {
  AHeader.Size = sizeof(KSSTREAM_HEADER);
  AHeader.TypeSpecificFlags = 0;
  AHeader.PresentationTime.Time = 0;
  AHeader.PresentationTime.Numerator = 1;
  AHeader.PresentationTime.Denominator = 1;
  AHeader.FrameExtent = 0;
  AHeader.DataUsed = 0;
  AHeader.Data = nullptr;
  AHeader.OptionsFlags = 0;
  AHeader.Reserved = 0;
  return S_OK;
}

// Pin I/O tracking ------------------------------------------------------------------------------

void TkyxMediaStreamProcessor_KSPin::ProcessorStateNotify(TkyxMediaStreamConnectionState AFrom,
                                                          TkyxMediaStreamConnectionState ATo) {
  // The context is called with a reference of its own and without the context lock, so it may call
  // back into Initialize or Finalize.
  if (IRef<IkyxMediaStreamProcessorContext> context = ContextGet())
    context->ProcessorStateNotify(SelfIntf(), AFrom, ATo);
}

// Releases the parts for a pin reset but remembers whose they were. The context is parked only
// after Finalize: parked earlier, it would send Finalize into the branch that just forgets it. The
// copy is needed because Finalize drops the installed one.
void TkyxMediaStreamProcessor_KSPin::FinalizeForReset() {
  IRef<IkyxMediaStreamProcessorContext> context = ContextGet();
  Finalize(context);
  ContextResetSwap(context);
}

IRef<IkyxMediaStreamProcessorContext> TkyxMediaStreamProcessor_KSPin::ContextSwap(
    IRef<IkyxMediaStreamProcessorContext> AValue) {
  // The previous context travels out in the return value, so its last release, if it is one,
  // happens after the lock is gone.
  std::lock_guard lock(FContextLock);
  std::swap(FContext, AValue);
  return AValue;
}

IRef<IkyxMediaStreamProcessorContext> TkyxMediaStreamProcessor_KSPin::ContextResetSwap(
    IRef<IkyxMediaStreamProcessorContext> AValue) {
  std::lock_guard lock(FContextLock);
  std::swap(FContext_Reset, AValue);
  return AValue;
}

// During a reset the parked context is the one to talk to, once FinalizeForReset has uninstalled
// it.
IRef<IkyxMediaStreamProcessorContext> TkyxMediaStreamProcessor_KSPin::ContextOrResetGet() const {
  std::lock_guard lock(FContextLock);
  return FContext ? FContext : FContext_Reset;
}

void TkyxMediaStreamProcessor_KSPin::SampleRateUpdate() {
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return;
  const uint32_t rate = io->WaveFormatGet().Format.nSamplesPerSec;
  if (rate == FPinIOSampleRateLast.load(std::memory_order_acquire)) return;
  // The hook runs before the new rate is stored, so StreamingSampleRateGet still gives the old
  // rate while a sink or source handles the change. Without a pin I/O the last known rate is kept.
  SampleRateChanged(rate);
  FPinIOSampleRateLast.store(rate, std::memory_order_release);
}

// Compares the pin I/O's state and reset flag with those of the last pass and turns a difference
// into calls on the context. From STOP to RUN, for example, the statistics and the frame count
// restart and the context hears stopped to running. Finalize raises the same counter to hold such
// passes back.
void TkyxMediaStreamProcessor_KSPin::PinIOStateChanged() {
  if (FPinIOStateChangePendingCount.fetch_add(1, std::memory_order_acq_rel) + 1 > 1) {
    // A pass is under way: it, or the next notification, sees the state.
    FPinIOStateChangePendingCount.fetch_sub(1, std::memory_order_acq_rel);
    return;
  }
  TkyxMSPKS_OnExit done{[this] { FPinIOStateChangePendingCount.fetch_sub(1, std::memory_order_acq_rel); }};
  SampleRateUpdate();
  if (FStreamStatistics != nullptr) FStreamStatistics->ActiveCheckUpdate();

  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  TKSSTATE stateNew = io ? io->StateGet() : TKSSTATE(-1);
  bool resetNew = io ? io->IsResetPendingCheck() : false;
  TKSSTATE stateOld = FPinIOStateLast;
  const bool resetOld = FPinIOResetPendingLast;
  TkyxMediaStreamConnectionState cOld = ConnectionStateFromKSState(stateOld);
  TkyxMediaStreamConnectionState cNew = ConnectionStateFromKSState(stateNew);
  if (stateNew == stateOld && resetNew == resetOld) return;

  bool notify = true;
  // The parts have to go when the pin I/O drops to ACQUIRE, or when it leaves PAUSE or RUN under a
  // reset. A reset flag on a pin that stays active does not release them by itself.
  const bool leaving = (stateNew == KSSTATE_ACQUIRE && stateOld != KSSTATE_ACQUIRE) ||
                       (resetNew && kyxMSPKS_StateActive(stateOld) && !kyxMSPKS_StateActive(stateNew));
  // The start of a reset is announced by its own call, which takes the place of the state
  // notification of this pass.
  if (resetNew && !resetOld) {
    IRef<IkyxMediaStreamProcessorContext> context = ContextOrResetGet();
    if (context) context->ProcessorResetBegin(SelfIntf(), cOld, cNew);
    notify = false;
  }
  // FPinIOStateLast still holds the state from before, so Finalize can tell the context of a stop
  // if the stream was active.
  if (resetNew && leaving && ContextGet()) FinalizeForReset();
  if (resetOld && !resetNew) {
    // Read before ProcessorResetEnd, because the context may initialize the processor again from
    // inside that call, and Initialize clears the parked context.
    const bool contextWasReset = bool(ContextResetGet());
    ConnectionsReset(stateOld, stateNew);
    IRef<IkyxMediaStreamProcessorContext> context = ContextOrResetGet();
    if (context) {
      // A context finalised for the reset holds the stream stopped, whatever
      // state the pin I/O passed through while its reset was pending (a
      // rebuilt pin I/O is brought back to PAUSE before its reset ends): it
      // initialises the processor again only on a change from inactive.
      context->ProcessorResetEnd(SelfIntf(), contextWasReset ? kyxmscsStopped : cOld, cNew);
      // The context may have changed the pin's state in that call, and the notification of it was
      // turned away by the pending count. So the state is read again and this pass deals with it.
      io = PinIOGet();
      const TKSSTATE stateCurrent = io ? io->StateGet() : TKSSTATE(-1);
      // If the reset ended at PAUSE and the context then set RUN, it hears paused to running. If
      // the pin stayed at PAUSE and the parts had been released, it hears stopped to paused. If
      // they had not been released and nothing moved, it hears nothing more.
      notify = stateNew != stateCurrent || contextWasReset;
      if (notify) {
        stateOld = stateNew;
        stateNew = stateCurrent;
        resetNew = io ? io->IsResetPendingCheck() : false;
        cOld = stateOld == stateNew && contextWasReset ? kyxmscsStopped : ConnectionStateFromKSState(stateOld);
        cNew = ConnectionStateFromKSState(stateNew);
      }
    }
  }
  // Going from PAUSE to RUN does not come here, so a paused stream goes on counting where it was;
  // only a start from an inactive state begins at zero.
  if (kyxMSPKS_StateActive(stateNew) && !kyxMSPKS_StateActive(stateOld)) {
    if (FStreamStatistics != nullptr) FStreamStatistics->Init();
    FFrameCountProcessed.store(0, std::memory_order_relaxed);
  }
  // Pin states that mean the same to the server are not reported: STOP to ACQUIRE is stopped to
  // stopped.
  if (notify && cOld != cNew) ProcessorStateNotify(cOld, cNew);
  FPinIOStateLast = stateNew;
  FPinIOResetPendingLast = resetNew;
}

// Attaches a pin I/O, or detaches the present one if given null. Exchanging one for another takes
// two calls, which the assertion enforces.
void TkyxMediaStreamProcessor_KSPin::PinIOSet(const IRef<IkyxKSFilterPinIO>& APinIO) {
  IRef<IkyxKSFilterPinIO> previous = PinIOGet();
  KYX_ASSERT(bool(previous) != bool(APinIO));
  if (!APinIO) {
    if (FPinIOEvents != nullptr) {
      // Both lists are skipped when the pin I/O is already being destroyed, as they go away with
      // it.
      if (FPinIOEvents->StateGet() != kyxposDestroying) {
        TkyxPropertyChangeNotifications* changes = FPinIOEvents->ChangeNotificationsGet();
        if (changes != nullptr && !changes->InDestroy()) changes->Delete(this, true);
        TkyxFreeNotifications* frees = FPinIOEvents->FreeNotificationsGet();
        if (frees != nullptr && !frees->InDestroy()) frees->Delete(this, true);
      }
      FPinIOEvents = nullptr;
    }
  }
  {
    // The lock covers just the pointer. The local previous still holds the old pin I/O, so it
    // can't be destroyed while the lock is held.
    std::lock_guard lock(FPinIOLock);
    FPinIO_ = APinIO;
  }
  if (APinIO) {
    IkyxNotifyable* events = nullptr;
    if (auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(APinIO.get()))
      events = base->Notifyable();
    else
      events = dynamic_cast<IkyxNotifyable*>(APinIO.get());
    // Both lists are required. A pin I/O that lacks one is used all the same, but its state
    // changes are not followed.
    if (events != nullptr && events->ChangeNotificationsGet() != nullptr && events->FreeNotificationsGet() != nullptr) {
      FPinIOEvents = events;
      events->ChangeNotificationsGet()->Add(
          TkyxPropertyChangeNotifyEvent::Of(this, &TkyxMediaStreamProcessor_KSPin::PinIOPropertyChanged));
      events->FreeNotificationsGet()->Add(TNotifyEvent::Of(this, &TkyxMediaStreamProcessor_KSPin::PinIOFreed));
    }
  }
}

void TkyxMediaStreamProcessor_KSPin::PinIOPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                          TObject* /*AInitiator*/, const std::string& APropertyName) {
  if (APropertyName != "State" && APropertyName != "Format_Wave") return;
  // Reacting to the change can make others drop the processor; the reference keeps it until the
  // handler is done.
  IRef<IkyxMediaStreamProcessor> hold = SelfIntf();
  if (APropertyName == "State")
    PinIOStateChanged();
  else
    PinIOFormatChanged();
}

void TkyxMediaStreamProcessor_KSPin::PinIOFreed(TObject* ASender) {
  if (FPinIOEvents == nullptr) return;
  TkyxFreeNotifications* frees = FPinIOEvents->FreeNotificationsGet();
  // A notice about some other object is ignored.
  if (frees != nullptr && ASender != frees->Owner() && ASender != frees) return;
  // Cleared before PinIOSet, so that the detaching does not touch the lists of an object that is
  // going away.
  FPinIOEvents = nullptr;
  if (PinIOGet()) PinIOSet(IRef<IkyxKSFilterPinIO>());
}

void TkyxMediaStreamProcessor_KSPin::PinPropertyChanged(TObject* /*ASender*/, TObject* /*AReceiver*/,
                                                        TObject* /*AInitiator*/, const std::string& APropertyName) {
  // The pin announces here that its I/O is being replaced: the old one is let go when the reset
  // begins, and the new one is fetched when it ends. The checks for an attached I/O make repeated
  // notices harmless and satisfy the assertion in PinIOSet.
  if (APropertyName != "IOResetPending") return;
  IRef<IkyxMediaStreamProcessor> hold = SelfIntf();
  if (FPin->IsIOResetPendingCheck()) {
    if (PinIOGet()) PinIOSet(IRef<IkyxKSFilterPinIO>());
  } else if (!PinIOGet()) {
    PinIOSet(FPin->IOGet());
  }
}

// Takes over a new format of the pin I/O. A format without channels or equal to the present one
// changes nothing beyond the sample rate.
void TkyxMediaStreamProcessor_KSPin::PinIOFormatChanged() {
  SampleRateUpdate();
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io) return;
  const WAVEFORMATEXTENSIBLE format = io->WaveFormatGet();
  if (format.Format.nChannels == 0) return;
  IRef<IkyxMediaFormat> formatNew = MediaFormatCreateFromWaveFormat(format);
  if (FBufferFormatCurrent && formatNew->IsEqualTo(FBufferFormatCurrent)) return;
  IRef<IkyxMediaStreamProcessorContext> finalized;
  // The part layout depends on the frame size. From 4 to 6 bytes per frame, the parts are released
  // under the old size and built again under the new one; from 44100 to 48000 Hz at 4 bytes they
  // stay. The size must therefore change between Finalize and Initialize.
  if (FFrameSizeInBytes_ != format.Format.nBlockAlign) {
    finalized = ContextGet();
    if (finalized) Finalize(finalized);
  }
  FFrameSizeInBytes_ = format.Format.nBlockAlign;
  FBufferFormatCurrent = formatNew;
  if (finalized) Initialize(finalized);
  FStreamStatistics->FormatCheckReset(format);
  StreamFormatDefaultNotify();
}

HRESULT TkyxMediaStreamProcessor_KSPin::RealTimeBufferProcess(void* ABuffer, uint32_t ASize,
                                                              uint32_t& AProcessedSize) {
  // Counted before the gate is read, as in BufferProcess, so that BufferDisposed can wait for this
  // call too. The refusals below leave AProcessedSize unset.
  FDataPathCalls.fetch_add(1, std::memory_order_seq_cst);
  TkyxMSPKS_OnExit left{[this] { FDataPathCalls.fetch_sub(1, std::memory_order_seq_cst); }};
  if (FDataPathClosed.load(std::memory_order_seq_cst)) return E_ACCESSDENIED;
  IRef<IkyxKSFilterPinIO> io = PinIOGet();
  if (!io || !kyxMSPKS_StateActive(io->StateGet())) return E_ACCESSDENIED;
  const TkyxKSFilterPinIOModeFlags flags = io->ModeFlagsGet();
  bool statisticsDue = false;
  if ((kyxMSPKS_FlagHas(flags, kyxksfpiodmRealTime) || kyxMSPKS_FlagHas(flags, kyxksfpiodmEventDriven)) &&
      StatisticsAvailableCheck()) {
    TStreamingPositionInfo info{};
    int64_t position = 0;
    // Besides showing that a position is available, this read keeps the loop tracking going
    // between updates.
    statisticsDue = SUCCEEDED(FStreamStatistics->PositionRead(position, info));
  }
  const TkyxTimeCounterClass counter = TkyxMediaStreamStatistics::TimeCounter();
  // A negative remaining time means that an update is overdue. It is checked before and after the
  // data, so an update that falls due while the block is processed need not wait for the next
  // call.
  if (statisticsDue && FStreamStatistics->ExpiresIn__msGet(counter->QueryTickCount()) < 0.0)
    FStreamStatistics->DoUpdate();
  const HRESULT r = ASize > 0 ? DataProcess(ABuffer, FBufferFormatCurrent, ASize) : S_FALSE;
  // The block counts as processed whatever DataProcess answered; its code is passed on separately.
  AProcessedSize = ASize;
  if (statisticsDue && FStreamStatistics->ExpiresIn__msGet(counter->QueryTickCount()) < 0.0)
    FStreamStatistics->DoUpdate();
  return r;
}

// --- Capture ------------------------------------------------------------------------------------

TkyxMediaStreamProcessor_KSPin_Source::TkyxMediaStreamProcessor_KSPin_Source(const IRef<IkyxKSFilterPin>& APin,
                                                                             const IRef<IkyxMediaStreamSink2>& ASink)
    : TkyxMediaStreamProcessor_KSPin(APin), FSink(ASink) {
  // Directions are seen from the pin: a capture pin puts data out. The sink may be null, and each
  // use tests for that.
  KYX_ASSERT(APin->DataFlowGet() == KSPIN_DATAFLOW_OUT);
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessor_KSPin_Source::CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                                              const IRef<IkyxMediaStreamSink2>& ASink) {
  auto* p = kyx::Create<TkyxMediaStreamProcessor_KSPin_Source>(APin, ASink);
  return IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(p));
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessor_KSPin_Source::CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                                              const IRef<IkyxMediaStreamSink>& ASink) {
  // A null sink is passed on as null, not wrapped, so that the tests of FSink still recognize it.
  return CoCreate(APin, ASink ? TkyxMediaStreamSink_Adapter::CoCreate(ASink) : IRef<IkyxMediaStreamSink2>());
}

HRESULT TkyxMediaStreamProcessor_KSPin_Source::ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                                                     TkyxMediaStreamConnectionState AStateTo) {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::ConnectionStateNotify(AStateFrom, AStateTo);
  if (FSink) {
    FSink->Reset(AStateFrom, AStateTo, FBufferFormatCurrent);
    r = S_OK;
  }
  return r;
}

HRESULT TkyxMediaStreamProcessor_KSPin_Source::DataProcess(void* ABuffer, const IRef<IkyxMediaFormat>& AFormat,
                                                           uint32_t ASize) {
  if (!AFormat) return E_INVALIDARG;
  HRESULT r = S_FALSE;
  // The position sent to the sink is the number of frames before this block: at a count of 960, a
  // block of 1920 bytes with 4-byte frames is written at 960 and leaves the count at 1440. The
  // count goes on even if the sink fails, so positions keep to the stream.
  const int64_t position = FFrameCountProcessed.load(std::memory_order_relaxed);
  if (FSink && ASize > 0) {
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = ASize;
    header.PBufferFormat = &AFormat;
    header.Position = static_cast<uint64_t>(position);
    r = FSink->Write(&header, ABuffer);
  }
  uint32_t frames = 0;
  // Added, not stored: a notification thread may have reset the count
  // since it was read.
  if (ASize > 0 && SUCCEEDED(AFormat->FrameCountCalculate(ASize, frames)))
    FFrameCountProcessed.fetch_add(frames, std::memory_order_release);
  return r;
}

// A capture part comes back full, so its data goes to the sink first and the header is then set up
// for the next read. If the sink fails, BufferProcess gets that code and does not submit the part
// again.
HRESULT TkyxMediaStreamProcessor_KSPin_Source::PartBufferPrepare(TkyxMediaStreamBuffer* APartBuffer,
                                                                 int32_t AFrameCount) {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::PartBufferPrepare(APartBuffer, AFrameCount);
  if (FAILED(r)) return r;
  if (FBuffer == nullptr) return E_INVALIDARG;
  r = DataProcess(APartBuffer->Header.Data, FBufferFormatCurrent, APartBuffer->Header.DataUsed);
  const uint64_t extent = uint64_t(AFrameCount) * FFrameSizeInBytes_;
  KYX_ASSERT(extent <= std::numeric_limits<uint32_t>::max());
  APartBuffer->Header.FrameExtent = static_cast<uint32_t>(extent);
  // Nothing is valid in the part any more; the number of bytes captured is expected here when the
  // transfer returns.
  APartBuffer->Header.DataUsed = 0;
  return r;
}

void TkyxMediaStreamProcessor_KSPin_Source::BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) {
  if (FSink) FSink->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
}

void TkyxMediaStreamProcessor_KSPin_Source::ConnectionsReset(TKSSTATE AStateFrom, TKSSTATE AStateTo) {
  if (FSink)
    FSink->Reset(ConnectionStateFromKSState(AStateFrom), ConnectionStateFromKSState(AStateTo), FBufferFormatCurrent);
}

void TkyxMediaStreamProcessor_KSPin_Source::SampleRateChanged(uint32_t ASampleRateNew) {
  if (FSink) FSink->SampleRateChanged(ASampleRateNew);
}

// A sink that refuses the format while the processor is being set up makes AfterConstruction
// throw; after a later format change the answer is not looked at.
HRESULT TkyxMediaStreamProcessor_KSPin_Source::StreamFormatDefaultNotify() {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::StreamFormatDefaultNotify();
  if (FAILED(r)) return r;
  if (FSink) r = FSink->StreamFormatDefaultSet(FBufferFormatCurrent);
  return r;
}

// --- Render -------------------------------------------------------------------------------------

TkyxMediaStreamProcessor_KSPin_Sink::TkyxMediaStreamProcessor_KSPin_Sink(const IRef<IkyxKSFilterPin>& APin,
                                                                         const IRef<IkyxMediaStreamSource2>& ASource,
                                                                         const IRef<IkyxMediaStreamSink2>& AMonitor)
    : TkyxMediaStreamProcessor_KSPin(APin), FMonitor(AMonitor), FSource(ASource) {
  // A render pin takes data in. Source and monitor may each be null: without a source the pin
  // plays silence.
  KYX_ASSERT(APin->DataFlowGet() == KSPIN_DATAFLOW_IN);
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                                            const IRef<IkyxMediaStreamSource2>& ASource,
                                                                            const IRef<IkyxMediaStreamSink2>& AMonitor) {
  auto* p = kyx::Create<TkyxMediaStreamProcessor_KSPin_Sink>(APin, ASource, AMonitor);
  return IRef<IkyxMediaStreamProcessor>(static_cast<IkyxMediaStreamProcessor*>(p));
}

IRef<IkyxMediaStreamProcessor> TkyxMediaStreamProcessor_KSPin_Sink::CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                                            const IRef<IkyxMediaStreamSource>& ASource,
                                                                            const IRef<IkyxMediaStreamSink>& AMonitor) {
  return CoCreate(APin, ASource ? TkyxMediaStreamSource_Adapter::CoCreate(ASource) : IRef<IkyxMediaStreamSource2>(),
                  AMonitor ? TkyxMediaStreamSink_Adapter::CoCreate(AMonitor) : IRef<IkyxMediaStreamSink2>());
}

HRESULT TkyxMediaStreamProcessor_KSPin_Sink::ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                                                   TkyxMediaStreamConnectionState AStateTo) {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::ConnectionStateNotify(AStateFrom, AStateTo);
  if (FMonitor) FMonitor->Reset(AStateFrom, AStateTo, FBufferFormatCurrent);
  if (FSource) FSource->Reset(AStateFrom, AStateTo, FBufferFormatCurrent);
  if (FMonitor || FSource) r = S_OK;
  return r;
}

// Fills the whole block, from the source as far as it delivers and with silence after that. With a
// count of 960 and 1920 bytes of 4-byte frames, a source that gives 1200 bytes supplies 300
// frames; the other 720 bytes are zeroed as 180 frames, and the count becomes 1440.
HRESULT TkyxMediaStreamProcessor_KSPin_Sink::DataProcess(void* ABuffer, const IRef<IkyxMediaFormat>& AFormat,
                                                         uint32_t ASize) {
  if (!AFormat) return E_INVALIDARG;
  uint32_t framesExpected = 0;
  if (ASize > 0) {
    const HRESULT counted = AFormat->FrameCountCalculate(ASize, framesExpected);
    if (FAILED(counted)) return counted;
  }
  HRESULT r = S_FALSE;
  const int64_t start = FFrameCountProcessed.load(std::memory_order_relaxed);
  int64_t position = start;
  uint32_t done = 0;
  auto* bytes = static_cast<uint8_t*>(ABuffer);
  while (FSource && done < ASize) {
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = ASize - done;
    header.PBufferFormat = &AFormat;
    header.Position = static_cast<uint64_t>(position);
    size_t read = 0;
    r = FSource->Read(&header, bytes + done, read);
    // A failing or empty read ends the loop, so a source that has nothing can't hold up the
    // stream.
    if (FAILED(r) || read == 0) break;
    // Keeps done within the block, whatever length the source reports.
    if (read > ASize - done) read = ASize - done;
    uint32_t frames = 0;
    // Leaves before done moves on, so the piece that could not be counted in frames is silenced
    // with the rest.
    if (FAILED(AFormat->FrameCountCalculate(static_cast<uint32_t>(read), frames))) break;
    // What the source delivered counts even when it has no more after it:
    // only the rest of the block is silenced.
    position += frames;
    done += static_cast<uint32_t>(read);
    if (!FSource->HasData()) break;
  }
  if (done < ASize) {
    AFormat->ZeroBuffer(bytes + done, ASize - done);
    uint32_t frames = 0;
    if (SUCCEEDED(AFormat->FrameCountCalculate(ASize - done, frames))) position += frames;
  }
  // Added, not stored: a notification thread may have reset the count
  // since it was read.
  FFrameCountProcessed.fetch_add(position - start, std::memory_order_release);
  // Pieces and silence together have to give the frame count of the whole block; if they don't,
  // this replaces the source's result.
  if (position - start != int64_t(framesExpected)) r = E_UNEXPECTED;
  // The monitor gets the block as it goes to the pin, silence included, at the position of its
  // first frame. Its result has no effect on the rendering.
  if (FMonitor) {
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = ASize;
    header.PBufferFormat = &AFormat;
    header.Position = static_cast<uint64_t>(start);
    FMonitor->Write(&header, ABuffer);
  }
  return r;
}

// The reverse of the capture order: the size is set first, then the block is filled, then
// submitted. An error from the source is returned, so BufferProcess does not submit that block
// although it has been filled up.
HRESULT TkyxMediaStreamProcessor_KSPin_Sink::PartBufferPrepare(TkyxMediaStreamBuffer* APartBuffer, int32_t AFrameCount) {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::PartBufferPrepare(APartBuffer, AFrameCount);
  if (FAILED(r)) return r;
  if (FBuffer == nullptr) return E_INVALIDARG;
  const uint64_t extent = uint64_t(AFrameCount) * FFrameSizeInBytes_;
  KYX_ASSERT(extent <= std::numeric_limits<uint32_t>::max());
  APartBuffer->Header.FrameExtent = static_cast<uint32_t>(extent);
  r = DataProcess(APartBuffer->Header.Data, FBufferFormatCurrent, APartBuffer->Header.FrameExtent);
  // The whole extent is declared valid, because DataProcess pads a short source with silence.
  APartBuffer->Header.DataUsed = APartBuffer->Header.FrameExtent;
  return r;
}

void TkyxMediaStreamProcessor_KSPin_Sink::BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) {
  if (FSource) FSource->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
  if (FMonitor) FMonitor->BuffersInitializedNotify(ATotalSizeInBytes, APartCount);
}

void TkyxMediaStreamProcessor_KSPin_Sink::ConnectionsReset(TKSSTATE AStateFrom, TKSSTATE AStateTo) {
  const TkyxMediaStreamConnectionState from = ConnectionStateFromKSState(AStateFrom);
  const TkyxMediaStreamConnectionState to = ConnectionStateFromKSState(AStateTo);
  if (FMonitor) FMonitor->Reset(from, to, FBufferFormatCurrent);
  if (FSource) FSource->Reset(from, to, FBufferFormatCurrent);
}

void TkyxMediaStreamProcessor_KSPin_Sink::SampleRateChanged(uint32_t ASampleRateNew) {
  if (FMonitor) FMonitor->SampleRateChanged(ASampleRateNew);
  if (FSource) FSource->SampleRateChanged(ASampleRateNew);
}

HRESULT TkyxMediaStreamProcessor_KSPin_Sink::StreamFormatDefaultNotify() {
  HRESULT r = TkyxMediaStreamProcessor_KSPin::StreamFormatDefaultNotify();
  if (FAILED(r)) return r;
  // The source is asked only if the monitor has accepted the format, and then its answer is the
  // result.
  if (FMonitor) r = FMonitor->StreamFormatDefaultSet(FBufferFormatCurrent);
  if (!FAILED(r) && FSource) r = FSource->StreamFormatDefaultSet(FBufferFormatCurrent);
  return r;
}

}  // namespace kyx
