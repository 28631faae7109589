#pragma once
// A kernel-streaming pin as a media-server stream. A capture processor
// (TkyxMediaStreamProcessor_KSPin_Source, on a pin whose data flows out of
// the filter) writes every captured block into a sink; a render processor
// (TkyxMediaStreamProcessor_KSPin_Sink, on a pin whose data flows in) fills
// every block from a source and copies what it rendered to an optional
// monitor sink.
//
//   IRef<IkyxMediaStreamProcessor> p =
//       TkyxMediaStreamProcessor_KSPin_Source::CoCreate(pin, sink);   // capture pin
//   ... the media server thread initialises it with its context (the part
//   buffers are registered there, each with the server's event), drives it
//   through its states and calls BufferProcess for every completed part.
//
// In block mode the server submits each part buffer again from
// BufferProcess; in real-time mode the pin I/O's own thread calls the
// buffer-events receiver (an IkyxKSFilterPinIOHandler) with each region of
// its looped buffer. The data path (BufferProcess, DataProcess, the
// real-time handler) allocates nothing: the part buffers, their stream
// headers, their OVERLAPPED records and their event handles are made in
// Initialize and released in Finalize.
//
// The processor follows its pin I/O ("State", "Format_Wave") and its pin
// ("IOResetPending") through their change notifications and tells its
// context when the pin stops, pauses, runs or is being reset.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/KS/ksFilterPinIO_Block.h"
#include "lib/KS/ksUser.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStreamStatistics.h"
#include "platform/ks/KsMedia.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/MMReg.h"

namespace kyx {

class TEvent;
class TkyxMediaStreamProcessor_KSPin;

// KSSTATE_STOP and ACQUIRE: stopped; PAUSE: paused; RUN: running; anything
// else (no state yet: -1): disconnected.
TkyxMediaStreamConnectionState ConnectionStateFromKSState(TKSSTATE AState);

// HRESULT_FROM_WIN32 of the codes the processor answers with.
inline constexpr HRESULT CkyxMediaStreamProcessor_KS_IOPending = static_cast<HRESULT>(0x800703E5u);
inline constexpr HRESULT CkyxMediaStreamProcessor_KS_NotReady = static_cast<HRESULT>(0x80070015u);

// One part buffer. Control.hEvent is a kernel-streaming event handle over
// the event the context gave for this part (ServerEvent), so that the
// completion of its transfer sets exactly the event the server waits on.
struct TkyxMediaStreamBuffer {
  OVERLAPPED Control;
  KSSTREAM_HEADER Header;
  bool IOPending;
  HRESULT LastResult;
  TEvent* ServerEvent;
};

// The guard through which the processor uses its pin I/O: each call takes
// the attached pin I/O under the processor's attachment lock (a notification
// thread may detach it meanwhile) and answers the table's default without
// one.
class TkyxMediaStreamProcessor_KSPinIOWrapper {
public:
  explicit TkyxMediaStreamProcessor_KSPinIOWrapper(TkyxMediaStreamProcessor_KSPin* AProcessor)
      : FProcessor(AProcessor) {}

  // These fail the consistency check without a pin I/O.
  WAVEFORMATEXTENSIBLE Format_Wave();
  IRef<IkyxKSFilterPinIOHandler> HandlerGet();
  void HandlerSet(const IRef<IkyxKSFilterPinIOHandler>& AHandler);
  bool IsStopPending();
  TkyxKSFilterPinIOMode Mode();
  TkyxKSFilterPinIOModeFlags ModeFlags();
  bool ResetPending();
  TKSSTATE State();

  // These answer a default without a pin I/O.
  bool IsValid();                       // false
  int64_t OverrunCountGet();            // 0
  HRESULT Process(KSSTREAM_HEADER* AStream, OVERLAPPED* AControl);  // E_ACCESSDENIED
  HRESULT StateSet(TKSSTATE AValue);    // E_ACCESSDENIED
  HRESULT StreamingLatency__msGet(double& ALatency, TkyxKSFilterPinIOStreamingLatencyComponent AComponent);
  HRESULT StreamingPositionQuery(TStreamingPositionInfo& AInfo);  // E_ACCESSDENIED
  // "(n/a)" without a valid pin I/O.
  std::string _DebugLog_Ident();

private:
  IRef<IkyxKSFilterPinIO> Checked();
  TkyxMediaStreamProcessor_KSPin* FProcessor;
};

// The receiver the processor hands out as its buffer client and as the real
// time pin I/O's handler. It outlives the processor when an allocator or a
// pin I/O still holds it; the processor lets it go through Finalize.
class TkyxMediaStreamProcessor_KSBufferEvents final : public TInterfacedObject,
                                                       public IkyxKSFilterPinIOHandler,
                                                       public IkyxKSBufferEvents {
public:
  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }
  // A receiver whose processor is still attached must not be freed.
  ~TkyxMediaStreamProcessor_KSBufferEvents() override;

  // Makes the receiver for AProcessor and takes one reference (AEvents must be nil).
  static void Initialize(TkyxMediaStreamProcessor_KSBufferEvents*& AEvents, TkyxMediaStreamProcessor_KSPin* AProcessor);
  // Clears the receiver's processor, waits for the real-time calls under way
  // and drops the reference.
  static void Finalize(TkyxMediaStreamProcessor_KSBufferEvents*& AEvents);

  // IkyxKSBufferEvents
  bool IsAttachedGet() override { return FProcessor.load(std::memory_order_acquire) != nullptr; }
  void BufferDisposed(void* ABuffer) override;
  // IkyxKSFilterPinIOHandler: the real-time pin I/O's thread.
  HRESULT BufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize) override;

private:
  TkyxMediaStreamProcessor_KSBufferEvents() = default;
  std::atomic<TkyxMediaStreamProcessor_KSPin*> FProcessor{nullptr};
  std::atomic<int32_t> FBufferDisposePendingCount{0};
  // Real-time calls under way; Finalize waits for them to return.
  std::atomic<int32_t> FCallsInFlight{0};
};

// The pin's timing statistics: the position comes from the pin I/O's
// streaming position, counted on across the loops of a looped buffer.
class TkyxMediaStreamProcessor_KSPin_Statistics : public TkyxMediaStreamStatistics {
public:
  explicit TkyxMediaStreamProcessor_KSPin_Statistics(TkyxMediaStreamProcessor_KSPin* AProcessor);
  ~TkyxMediaStreamProcessor_KSPin_Statistics() override;

  bool EnabledGet() const { return FEnabled.load(std::memory_order_acquire); }
  void EnabledSet(bool AValue);
  // Installs or removes the sampling handler as the stream can be sampled.
  void ActiveCheckUpdate();
  // Restarts for the pin format and forgets the loop count.
  void Init();
  // Init when the block alignment or the rate differs from the current log's.
  void FormatCheckReset(const WAVEFORMATEXTENSIBLE& AFormat);
  // Reads the position (bytes, counted on across loops).
  HRESULT PositionRead(int64_t& APosition, TStreamingPositionInfo& AInfo);
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition);
  int64_t StreamingPositionLast__framesGet();
  HRESULT StreamingPositionStatus() const { return FStreamingPositionStatus.load(std::memory_order_acquire); }

private:
  void PositionUpdate(TkyxMediaStreamStatistics* ASender);
  uint32_t BytesPerFrame();

  std::atomic<bool> FEnabled{false};
  TkyxMediaStreamProcessor_KSPin* FProcessor;
  int64_t FStreamingPositionProcessedLast = 0;
  int64_t FStreamingPositionLoopStart = 0;
  std::mutex FStreamingPositionInfoCS;
  std::atomic<HRESULT> FStreamingPositionStatus{S_FALSE};
  // Serialises installing and removing the sampling handler.
  std::mutex FActiveLock;
};

// The shared base of both processors.
class TkyxMediaStreamProcessor_KSPin : public TInterfacedObject,
                                       public IkyxMediaStreamProcessor,
                                       public IkyxKSBufferAllocator,
                                       public IkyxMediaStreamStatistics {
public:
  // The subclasses' constructors store their connections first; create
  // with kyx::Create (AfterConstruction tracks the pin I/O and publishes
  // the stream format) or through the subclasses' CoCreate.
  explicit TkyxMediaStreamProcessor_KSPin(const IRef<IkyxKSFilterPin>& APin);
  ~TkyxMediaStreamProcessor_KSPin() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  int32_t _AddRef() noexcept override { return TInterfacedObject::_AddRef(); }
  int32_t _Release() noexcept override { return TInterfacedObject::_Release(); }

  // IkyxMediaStreamProcessor
  std::string IdentGet() override;
  bool IsRealTimeGet() override;
  int32_t PartBufferCountGet() override { return FPartBufferCount; }
  TkyxMediaServerState ServerStateLastGet() override { return FServerStateLast.load(std::memory_order_acquire); }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override;
  std::string StatusGet() override;
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override;
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override;
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  int64_t OverrunCountGet() override;
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

  // IkyxKSBufferAllocator: the processor's own, used when the pin I/O offers none.
  uint32_t BufferSizeDefaultGet() override { return FBufferSizeDefault; }
  void BufferSizeDefaultSet(uint32_t AValue) override { FBufferSizeDefault = AValue; }
  uint32_t AlignmentGet() override;
  bool IsValidCheck() override { return true; }
  uint32_t MaxPartBufferCountGet() override { return 8; }
  HRESULT BufferAllocate(void*& ABuffer, size_t& ASize, uint32_t& AMaxPartBufferCount,
                         const IRef<IkyxKSBufferEvents>& AEvents) override;

  // IkyxMediaStreamStatistics, answered by the statistics object.
  uint32_t CapacityGet() override;
  void CapacitySet(uint32_t AValue) override;
  double DurationInitMin__msGet() override;
  void DurationInitMin__msSet(double AValue) override;
  double DurationMax__msGet() override;
  void DurationMax__msSet(double AValue) override;
  bool EnabledGet() override;
  void EnabledSet(bool AValue) override;
  int64_t FrameCountProcessedGet() override;
  int64_t StreamingPositionCurrent__framesGet() override;
  int64_t StreamingPositionLast__framesGet() override;
  uint32_t StreamingSampleRateGet() override;
  TkyxTimeCounterClass TimeCounterGet() override;
  uint32_t UpdateInterval__msGet() override;
  void UpdateInterval__msSet(uint32_t AValue) override;
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser) override;
  void Dump(const std::string& AFileName) override;
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc) override;
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef) override;
  void Reset() override;
  HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent AComponent) override;
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition) override;
  HRESULT TimeIOCurrent__msGet(double& AValue) override;
  HRESULT TimeIOStarted__msGet(double& AValue) override;
  bool ReadyCheck() override;

  // The pin I/O's state log, when a pin I/O is attached and keeps one.
  IRef<IkyxKSFilterPinIO_StateLog> StateLogGet();
  // False while the pin I/O has a stop pending; true while the server runs;
  // otherwise whether the pin I/O is active (PAUSE or RUN).
  bool StatisticsAvailableCheck();

  // Inspection.
  IRef<IkyxKSFilterPin> PinGet() const { return FPin; }
  IRef<IkyxKSFilterPinIO> PinIOGet();
  TkyxMediaStreamProcessor_KSPinIOWrapper& PinIOWrapper() { return *FPinIOWrapper; }
  TkyxMediaStreamProcessor_KSPin_Statistics* StreamStatistics() const { return FStreamStatistics; }
  TkyxMediaStreamBuffer* PartBuffers() const { return FPPartBuffers; }
  int32_t PartBufferPendingCountGet() const { return FPartBufferPendingCount.load(std::memory_order_acquire); }
  int64_t FrameCountProcessed() const { return FFrameCountProcessed.load(std::memory_order_acquire); }
  int64_t ProcessorOverrunCount() const { return FProcessorOverrunCount.load(std::memory_order_relaxed); }
  void* Buffer() const { return FBuffer; }
  void* BufferAllocated() const { return FBufferAllocated; }
  size_t BufferAllocatedSize() const { return FBufferAllocated_Size; }
  uint32_t FrameSizeInBytes() const { return FFrameSizeInBytes_; }
  const IRef<IkyxMediaFormat>& BufferFormatCurrent() const { return FBufferFormatCurrent; }
  TKSSTATE PinIOStateLast() const { return FPinIOStateLast; }
  bool PinIOResetPendingLast() const { return FPinIOResetPendingLast; }
  uint32_t PinIOSampleRateLast() const { return FPinIOSampleRateLast.load(std::memory_order_acquire); }
  IRef<IkyxMediaStreamProcessorContext> ContextGet() const {
    std::lock_guard lock(FContextLock);
    return FContext;
  }
  IRef<IkyxMediaStreamProcessorContext> ContextResetGet() const {
    std::lock_guard lock(FContextLock);
    return FContext_Reset;
  }
  TkyxMediaStreamProcessor_KSBufferEvents* BufferEvents() const { return FBufferEvents; }
  // Part-buffer arrays given up by a Finalize whose transfers did not all
  // come back: kept (never freed) because the driver may still write into
  // them. Process-wide.
  static int32_t PartBuffersAbandonedCountGet();
  // The processor's own data buffers given up with such an array (the
  // owed transfers still read or write them). Process-wide.
  static int32_t DataBuffersAbandonedCountGet();
  // How long Finalize waits for the transfers the stopped pin still owes,
  // in 10 ms walks (100 by default). For tests of the time-out.
  static void FinalizeWaitWalksSet(int32_t AWalks);

  // The pin I/O tracking (run by the notifications; public for the tests
  // that deliver them by hand).
  void PinIOStateChanged();
  void PinIOFormatChanged();
  void PinIOSet(const IRef<IkyxKSFilterPinIO>& APinIO);

  // The operations the subclasses shape. DataProcess: the base answers
  // E_NOTIMPL; the capture processor writes the block to its sink, the
  // render processor fills it from its source (and copies it to its
  // monitor). PartBufferPrepare: S_OK while the pin I/O is paused or
  // running, else E_ACCESSDENIED; the subclasses then move the data and set
  // the header's extent.
  virtual HRESULT DataProcess(void* ABuffer, const IRef<IkyxMediaFormat>& AFormat, uint32_t ASize);
  virtual HRESULT PartBufferPrepare(TkyxMediaStreamBuffer* APartBuffer, int32_t AFrameCount);
  virtual void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount);
  virtual void ConnectionsReset(TKSSTATE AStateFrom, TKSSTATE AStateTo);
  virtual void SampleRateChanged(uint32_t ASampleRateNew);
  virtual HRESULT StreamFormatDefaultNotify();
  virtual HRESULT StreamHeaderInit(KSSTREAM_HEADER& AHeader);

protected:
  friend class TkyxMediaStreamProcessor_KSPinIOWrapper;
  friend class TkyxMediaStreamProcessor_KSBufferEvents;
  friend class TkyxMediaStreamProcessor_KSPin_Statistics;

  // The pin I/O is in PAUSE or RUN.
  bool PinIOActive();
  void SampleRateUpdate();
  void ProcessorStateNotify(TkyxMediaStreamConnectionState AFrom, TkyxMediaStreamConnectionState ATo);
  void FinalizeForReset();
  void BufferDisposedHandle(void* ABuffer);
  HRESULT RealTimeBufferProcess(void* ABuffer, uint32_t ASize, uint32_t& AProcessedSize);
  IRef<IkyxMediaStreamProcessor> SelfIntf();
  // Releases the part buffers' event handles and the array (Initialize's
  // failure path and Finalize).
  void PartBuffersFree();
  // Store a new (reset) context and answer the previous one, which the
  // caller lets go outside the lock.
  IRef<IkyxMediaStreamProcessorContext> ContextSwap(IRef<IkyxMediaStreamProcessorContext> AValue);
  IRef<IkyxMediaStreamProcessorContext> ContextResetSwap(IRef<IkyxMediaStreamProcessorContext> AValue);
  // The context, else the reset one.
  IRef<IkyxMediaStreamProcessorContext> ContextOrResetGet() const;

  // Notification handlers.
  void PinPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator, const std::string& APropertyName);
  void PinIOPropertyChanged(TObject* ASender, TObject* AReceiver, TObject* AInitiator,
                            const std::string& APropertyName);
  void PinIOFreed(TObject* ASender);

  // The context, and the one that finalised the stream for a pin reset.
  // They change on the server thread and are read on notification threads:
  // every use goes through a counted copy taken under FContextLock, which is
  // never held while a context is called or let go.
  IRef<IkyxMediaStreamProcessorContext> FContext;
  IRef<IkyxMediaStreamProcessorContext> FContext_Reset;
  mutable std::mutex FContextLock;
  IRef<IkyxKSFilterPin> FPin;
  TkyxMediaStreamProcessor_KSPinIOWrapper* FPinIOWrapper = nullptr;
  IkyxNotifyable* FPinEvents = nullptr;
  IRef<IkyxKSFilterPinIO> FPinIO_;
  IkyxNotifyable* FPinIOEvents = nullptr;
  std::atomic<uint32_t> FPinIOSampleRateLast{0};
  std::atomic<int32_t> FPinIOStateChangePendingCount{0};
  // Written by the server thread and by notification threads.
  std::atomic<TKSSTATE> FPinIOStateLast{-1};
  std::atomic<bool> FPinIOResetPendingLast{false};
  IRef<IkyxMediaFormat> FBufferFormatCurrent;
  uint32_t FFrameSizeInBytes_ = 0;
  void* FBuffer = nullptr;
  TkyxMediaStreamProcessor_KSBufferEvents* FBufferEvents = nullptr;
  void* FBufferAllocated = nullptr;
  size_t FBufferAllocated_Size = 0;
  uint32_t FBufferSizeDefault = 0;
  TkyxMediaStreamBuffer* FPPartBuffers = nullptr;
  int32_t FPartBufferCount = 0;
  std::atomic<int32_t> FPartBufferPendingCount{0};
  std::atomic<int32_t> FPartBuffers_FinalizationPendingCount{0};
  // The gate in front of the data path (BufferProcess, the real-time
  // handler): closed by the allocator's disposal of the buffer, which waits
  // for the calls counted inside; opened by the next allocation.
  std::atomic<int32_t> FDataPathCalls{0};
  std::atomic<bool> FDataPathClosed{false};
  std::atomic<int64_t> FProcessorOverrunCount{0};
  std::atomic<TkyxMediaServerState> FServerStateAttempted{kyxmssStopped};
  std::atomic<TkyxMediaServerState> FServerStateLast{kyxmssStopped};
  TkyxMediaStreamProcessor_KSPin_Statistics* FStreamStatistics = nullptr;
  // Stored with release after each block: a thread that reads the count
  // (acquire) sees the blocks it covers (a real-time pin's half is then
  // complete for the device).
  std::atomic<int64_t> FFrameCountProcessed{0};
  // Guards FPinIO_ against a detach on a notification thread.
  mutable std::mutex FPinIOLock;
  // The format read at construction (AfterConstruction publishes it).
  WAVEFORMATEXTENSIBLE FFormatConstructed{};
};

// Capture: every captured block goes to the sink.
class TkyxMediaStreamProcessor_KSPin_Source : public TkyxMediaStreamProcessor_KSPin {
public:
  // APin's data must flow out of the filter (consistency check).
  TkyxMediaStreamProcessor_KSPin_Source(const IRef<IkyxKSFilterPin>& APin, const IRef<IkyxMediaStreamSink2>& ASink);
  static IRef<IkyxMediaStreamProcessor> CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                 const IRef<IkyxMediaStreamSink2>& ASink);
  static IRef<IkyxMediaStreamProcessor> CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                 const IRef<IkyxMediaStreamSink>& ASink);

  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  IRef<IkyxMediaStreamSink2> SinkGet() const { return FSink; }

  HRESULT DataProcess(void* ABuffer, const IRef<IkyxMediaFormat>& AFormat, uint32_t ASize) override;
  HRESULT PartBufferPrepare(TkyxMediaStreamBuffer* APartBuffer, int32_t AFrameCount) override;
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override;
  void ConnectionsReset(TKSSTATE AStateFrom, TKSSTATE AStateTo) override;
  void SampleRateChanged(uint32_t ASampleRateNew) override;
  HRESULT StreamFormatDefaultNotify() override;

private:
  IRef<IkyxMediaStreamSink2> FSink;
};

// Render: every block comes from the source; the monitor gets a copy.
class TkyxMediaStreamProcessor_KSPin_Sink : public TkyxMediaStreamProcessor_KSPin {
public:
  // APin's data must flow into the filter (consistency check); AMonitor may be nil.
  TkyxMediaStreamProcessor_KSPin_Sink(const IRef<IkyxKSFilterPin>& APin, const IRef<IkyxMediaStreamSource2>& ASource,
                                      const IRef<IkyxMediaStreamSink2>& AMonitor);
  static IRef<IkyxMediaStreamProcessor> CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                 const IRef<IkyxMediaStreamSource2>& ASource,
                                                 const IRef<IkyxMediaStreamSink2>& AMonitor);
  static IRef<IkyxMediaStreamProcessor> CoCreate(const IRef<IkyxKSFilterPin>& APin,
                                                 const IRef<IkyxMediaStreamSource>& ASource,
                                                 const IRef<IkyxMediaStreamSink>& AMonitor);

  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  IRef<IkyxMediaStreamSource2> SourceGet() const { return FSource; }
  IRef<IkyxMediaStreamSink2> MonitorGet() const { return FMonitor; }

  HRESULT DataProcess(void* ABuffer, const IRef<IkyxMediaFormat>& AFormat, uint32_t ASize) override;
  HRESULT PartBufferPrepare(TkyxMediaStreamBuffer* APartBuffer, int32_t AFrameCount) override;
  void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) override;
  void ConnectionsReset(TKSSTATE AStateFrom, TKSSTATE AStateTo) override;
  void SampleRateChanged(uint32_t ASampleRateNew) override;
  HRESULT StreamFormatDefaultNotify() override;

private:
  IRef<IkyxMediaStreamSink2> FMonitor;
  IRef<IkyxMediaStreamSource2> FSource;
};

}  // namespace kyx
