#pragma once
// The stream contract of the media server: what the server thread calls on a
// stream processor (IkyxMediaStreamProcessor), what a processor calls on the
// server (IkyxMediaStreamProcessorContext), and the connections of the
// analysis side that a processor feeds (sinks) or drains (sources).
//
//   IRef<IkyxMediaStreamSource2> source;
//   IRef<IkyxMediaStreamSink2> sink;
//   StreamConnectionsPreprocess(connections, source, sink);   // one source, one (chained) sink
//   ... a processor made with them is added to the server thread
//   (kyxMediaServerCore_Thread.h), which drives it through its states and
//   calls BufferProcess for every completed part buffer.
//
// The adapters, the sink chain, StreamConnectionsPreprocess, the processor
// wrapper and its context proxy are in kyxMediaServerCore_Connections.h.
//
// Every operation answers an HRESULT where the contract says so: S_FALSE is
// "nothing done" and no failure; 2 from BufferActivate and BufferProcess
// means that the part buffer was not submitted and is not pending.
// Forwarding objects (adapters, chains, the wrapper and its context proxy)
// pass results and exceptions on unchanged, on the calling thread, and
// allocate nothing on the data path.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Guid.h"
#include "platform/rtl/HResult.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Methods.h"
#include "platform/rtl/Object.h"
#include "platform/rtl/TypInfo.h"

namespace kyx {

class TEvent;
class TkyxMediaStreamStatistics;
class TkyxMediaStreamPositionLog;
class TkyxMediaStreamStatisticsAnalyser;

// --- Enumerations --------------------------------------------------------------------

enum TkyxMediaServerState : uint8_t { kyxmssStopped, kyxmssPaused, kyxmssRunning };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaServerState)

enum TkyxMediaStreamConnectionState : uint8_t { kyxmscsDisconnected, kyxmscsStopped, kyxmscsPaused, kyxmscsRunning };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamConnectionState)

enum TkyxStreamPositionKind : uint8_t { spkRealTime, spkFramesProcessed, spkByUpTime };
KYX_DECLARE_ENUM_TYPEINFO(TkyxStreamPositionKind)

enum TkyxMediaStreamingLatencyComponent : uint8_t { kyxmslcGeneric, kyxmslcFIFO, kyxmslcCodec, kyxmslcChipset };
KYX_DECLARE_ENUM_TYPEINFO(TkyxMediaStreamingLatencyComponent)

// BufferActivate and BufferProcess: the part buffer was not submitted.
inline constexpr HRESULT CkyxMediaStream_BufferNotPending = 2;

// --- Chunk header --------------------------------------------------------------------

// One block of stream data handed to a sink or asked of a source; built on
// the caller's stack for one call.
struct TkyxMediaStreamChunkHeader {
  // Write: the bytes at the buffer; Read: the room at the buffer.
  uint64_t BufferSizeInBytes = 0;
  // The caller's variable that holds the block's format; the callee reads
  // through it and takes no reference of its own for the call.
  const IRef<IkyxMediaFormat>* PBufferFormat = nullptr;
  // Frames since the stream last became active, of the block's first frame.
  uint64_t Position = 0;
};
using PkyxMediaStreamChunkHeader = TkyxMediaStreamChunkHeader*;

// --- Exceptions ----------------------------------------------------------------------

KYX_EXCEPTION_CLASS(EkyxMediaServerException, Exception);
KYX_EXCEPTION_CLASS(EkyxMediaServerThread_TestException, EkyxMediaServerException);
KYX_EXCEPTION_CLASS(EkyxMediaServerThreadStateUpdateException, EkyxMediaServerException);
KYX_EXCEPTION_CLASS(EkyxMediaServerThreadStreamStateUpdateException, EkyxMediaServerException);

// --- Interface identities ------------------------------------------------------------

inline constexpr TGUID IID_IkyxMediaStreamProcessor{0x3BB312B1, 0xAD05, 0x4E3C, {0x81, 0xA0, 0x05, 0xD2, 0xFA, 0xFB, 0xFA, 0x69}};
inline constexpr TGUID IID_IkyxMediaStreamProcessorContext{0x26E781EA, 0x63C3, 0x4554, {0x96, 0x33, 0xF8, 0xA8, 0xC8, 0x4C, 0xDC, 0xCA}};
inline constexpr TGUID IID_IkyxMediaStreamConnection{0x558770D2, 0x8CE3, 0x4F9F, {0xB8, 0x51, 0xF0, 0x07, 0x1B, 0xEE, 0xAD, 0x99}};
inline constexpr TGUID IID_IkyxMediaStreamConnection2{0x3FFEF5C5, 0x8813, 0x44A1, {0x84, 0x1F, 0x30, 0x0B, 0x99, 0x53, 0x90, 0x14}};
inline constexpr TGUID IID_IkyxMediaStreamSink2{0xB79CF680, 0xD69C, 0x4250, {0x85, 0x85, 0xC2, 0x88, 0xD9, 0x64, 0xCA, 0xBB}};
inline constexpr TGUID IID_IkyxMediaStreamSource2{0x29D1DE29, 0x90E5, 0x4A1A, {0x96, 0xE0, 0xAF, 0x6E, 0x98, 0xED, 0x0F, 0x89}};
inline constexpr TGUID IID_IkyxMediaStreamSink{0x8839F68B, 0xA2C0, 0x4F62, {0x98, 0xBA, 0xFA, 0xDA, 0x90, 0x0D, 0x2C, 0x87}};
inline constexpr TGUID IID_IkyxMediaStreamSource{0x6B11E69B, 0x840F, 0x42F4, {0xA4, 0xC2, 0xF8, 0xEA, 0x2E, 0x41, 0x10, 0xB6}};
inline constexpr TGUID IID_IkyxMediaServerThreadSignalHandler{0x31E89E06, 0x2181, 0x4252, {0xB9, 0xCC, 0xB4, 0x6B, 0x3B, 0x79, 0x39, 0x57}};
inline constexpr TGUID IID_IkyxMediaStreamProcessorWrapper{0x80FC564F, 0xC853, 0x42E9, {0xA5, 0x36, 0x86, 0x7B, 0x5D, 0x2F, 0x85, 0xEB}};
inline constexpr TGUID IID_IkyxQueryStreamPositions{0xC34E63CD, 0x2AD5, 0x439A, {0x81, 0xFA, 0x0B, 0x7D, 0xF7, 0xBF, 0x6A, 0x8D}};
inline constexpr TGUID IID_IkyxQueryStreamPositions_Internal{0x26C0B4D1, 0xBEDA, 0x4BF5, {0x8C, 0x8C, 0x51, 0xF1, 0xAF, 0xAE, 0x65, 0x77}};
inline constexpr TGUID IID_IkyxMediaStreamStatistics{0x57AAAB2C, 0xA551, 0x4EBB, {0x85, 0x4B, 0xBE, 0x68, 0xBE, 0x42, 0x93, 0x6A}};

// --- Statistics ----------------------------------------------------------------------

using TkyxMediaStreamStatisticsLogProcessProc =
    TMethod<bool(TkyxMediaStreamStatistics* AStatistics, TkyxMediaStreamPositionLog* ALog)>;
using TkyxMediaStreamStatisticsLogProcessProcRef =
    std::function<bool(TkyxMediaStreamStatistics* AStatistics, TkyxMediaStreamPositionLog* ALog)>;

// A stream's timing statistics: positions sampled against the performance
// counter, from which actual rates and delays are computed.
class IkyxMediaStreamStatistics : public virtual IInterface {
public:
  virtual uint32_t CapacityGet() = 0;
  virtual void CapacitySet(uint32_t AValue) = 0;
  virtual double DurationInitMin__msGet() = 0;
  virtual void DurationInitMin__msSet(double AValue) = 0;
  virtual double DurationMax__msGet() = 0;
  virtual void DurationMax__msSet(double AValue) = 0;
  virtual bool EnabledGet() = 0;
  virtual void EnabledSet(bool AValue) = 0;
  virtual int64_t FrameCountProcessedGet() = 0;
  virtual int64_t StreamingPositionCurrent__framesGet() = 0;
  virtual int64_t StreamingPositionLast__framesGet() = 0;
  virtual uint32_t StreamingSampleRateGet() = 0;
  virtual TkyxTimeCounterClass TimeCounterGet() = 0;
  virtual uint32_t UpdateInterval__msGet() = 0;
  virtual void UpdateInterval__msSet(uint32_t AValue) = 0;
  virtual bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser* AAnalyser) = 0;
  virtual void Dump(const std::string& AFileName) = 0;
  virtual bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc& AProcessProc) = 0;
  virtual bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef& AProcessProcRef) = 0;
  virtual void Reset() = 0;
  virtual HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent AComponent) = 0;
  virtual HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition) = 0;
  virtual HRESULT TimeIOCurrent__msGet(double& AValue) = 0;
  virtual HRESULT TimeIOStarted__msGet(double& AValue) = 0;
  virtual bool ReadyCheck() = 0;
};

// --- Processor and context -----------------------------------------------------------

class IkyxMediaStreamProcessorContext;

// What the media server calls on a stream. ABuffer and AFrameCount of
// BufferActivate and BufferProcess are exactly what the processor gave to
// its context's BufferAdd.
class IkyxMediaStreamProcessor : public virtual IInterface {
public:
  virtual std::string IdentGet() = 0;
  virtual bool IsRealTimeGet() = 0;
  virtual int32_t PartBufferCountGet() = 0;
  virtual TkyxMediaServerState ServerStateLastGet() = 0;
  virtual IRef<IkyxMediaStreamStatistics> StatisticsGet() = 0;
  virtual std::string StatusGet() = 0;
  virtual HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) = 0;
  virtual HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) = 0;
  virtual HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                        TkyxMediaStreamConnectionState AStateTo) = 0;
  virtual HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) = 0;
  virtual HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) = 0;
  virtual int64_t OverrunCountGet() = 0;
  virtual HRESULT ServerStateHandle(TkyxMediaServerState AState) = 0;
};

// What a processor receives with Initialize and Finalize. AProcessor is
// always the calling processor itself.
class IkyxMediaStreamProcessorContext : public virtual IInterface {
public:
  virtual uint32_t BufferCountRequestedGet() = 0;
  virtual uint32_t FramesPerBufferRequestedGet() = 0;
  virtual double PartBufferDurationMin_msGet() = 0;
  virtual int32_t SampleRateDefault_HzGet() = 0;
  // 0xFFFFFFFF once the server no longer serves the stream.
  virtual uint32_t ThreadIDGet() = 0;
  // Registers one part buffer; AhEvent_BufferReady is the event that the
  // completion of the buffer's transfer must set.
  virtual HRESULT BufferAdd(void* ABuffer, uint32_t AFrameCount, TEvent*& AhEvent_BufferReady) = 0;
  // S_FALSE when ABuffer was not registered.
  virtual HRESULT BufferRemove(void* ABuffer) = 0;
  virtual HRESULT ProcessorResetBegin(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                      TkyxMediaStreamConnectionState AStateFrom,
                                      TkyxMediaStreamConnectionState AStateTo) = 0;
  virtual HRESULT ProcessorResetEnd(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                    TkyxMediaStreamConnectionState AStateFrom,
                                    TkyxMediaStreamConnectionState AStateTo) = 0;
  virtual HRESULT ProcessorStateNotify(const IRef<IkyxMediaStreamProcessor>& AProcessor,
                                       TkyxMediaStreamConnectionState AStateFrom,
                                       TkyxMediaStreamConnectionState AStateTo) = 0;
};

// --- Connections ---------------------------------------------------------------------

class IkyxMediaStreamConnection : public virtual IInterface {
public:
  virtual std::string FriendlyNameGet() = 0;
  virtual void BuffersInitializedNotify(uint32_t ATotalSizeInBytes, uint32_t APartCount) = 0;
  virtual void Reset(TkyxMediaStreamConnectionState AStateFrom, TkyxMediaStreamConnectionState AStateTo,
                     const IRef<IkyxMediaFormat>& ABufferFormatDefault) = 0;
  virtual void SampleRateChanged(uint32_t ASampleRateNew) = 0;
};

class IkyxMediaStreamConnection2 : public virtual IkyxMediaStreamConnection {
public:
  // S_FALSE: nothing changed.
  virtual HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) = 0;
};

class IkyxMediaStreamSink2 : public virtual IkyxMediaStreamConnection2 {
public:
  virtual HRESULT Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) = 0;
};

class IkyxMediaStreamSource2 : public virtual IkyxMediaStreamConnection2 {
public:
  virtual bool HasData() = 0;
  virtual HRESULT Read(const TkyxMediaStreamChunkHeader* APHeader, void* ABuffer, size_t& ABytesRead) = 0;
};

// First versions, without stream positions; accepted through the adapters.
class IkyxMediaStreamSink : public virtual IkyxMediaStreamConnection {
public:
  virtual HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) = 0;
  virtual HRESULT Write(const void* ABuffer, const IRef<IkyxMediaFormat>& ABufferFormat, size_t ASizeInBytes) = 0;
};

class IkyxMediaStreamSource : public virtual IkyxMediaStreamConnection {
public:
  virtual HRESULT StreamFormatDefaultSet(const IRef<IkyxMediaFormat>& ABufferFormat) = 0;
  virtual bool HasData() = 0;
  virtual HRESULT Read(void* ABuffer, const IRef<IkyxMediaFormat>& ABufferFormat, size_t ASizeInBytes,
                       size_t& ABytesRead) = 0;
};

// --- Server thread signals and position queries ---------------------------------------

// One waitable signal of the server thread.
class IkyxMediaServerThreadSignalHandler : public virtual IInterface {
public:
  virtual TEvent* hEventGet() = 0;
  virtual std::string NameGet() = 0;
  // Runs on the server thread when the wait found the event set.
  virtual void SignalProcess() = 0;
};

class IkyxMediaStreamProcessorWrapper : public virtual IInterface {
public:
  virtual IRef<IkyxMediaStreamProcessor> TargetGet() = 0;
};

using TkyxMediaStreamProcessorArray = std::vector<IRef<IkyxMediaStreamProcessor>>;

// The record of one position query; prepared by the requester, read and
// filled on the server thread without allocating.
struct TkyxMediaServerThread_QueryStreamPositions_Params {
  TkyxStreamPositionKind PositionKind = spkRealTime;
  TkyxMediaStreamProcessorArray Processors;
  std::vector<int64_t> Positions;
  std::vector<HRESULT> Results;
  std::vector<int64_t> _tsPositionQueried;
  double _tsTicksPerMilliSecond = 0;
  int64_t _tsQueryStarted = 0;
  int64_t _tsExecutionStarted = 0;
  int64_t _tsExecutionDone = 0;
  int64_t _tsQueryDone = 0;
};

class IkyxQueryStreamPositions : public virtual IInterface {
public:
  virtual HRESULT QueryStreamPositions(TkyxStreamPositionKind AKind, const TkyxMediaStreamProcessorArray& AProcessors,
                                       std::vector<int64_t>& APositions, std::vector<HRESULT>& AResults) = 0;
};

class IkyxQueryStreamPositions_Internal : public virtual IInterface {
public:
  virtual HRESULT QueryStreamPositionsInternal(TkyxMediaServerThread_QueryStreamPositions_Params& AParams) = 0;
  virtual HRESULT QueryStreamPositions_ParamsSetup(TkyxMediaServerThread_QueryStreamPositions_Params& AParams,
                                                   TkyxStreamPositionKind AKind,
                                                   const TkyxMediaStreamProcessorArray& AProcessors,
                                                   const std::vector<int64_t>& APositions,
                                                   const std::vector<HRESULT>& AResults) = 0;
  virtual HRESULT QueryStreamPositions_ResultsProcess(TkyxMediaServerThread_QueryStreamPositions_Params& AParams,
                                                      std::vector<int64_t>& APositions,
                                                      std::vector<HRESULT>& AResults) = 0;
};

// Two interface references name the same object (interfaces derive
// virtually, so their pointers differ by object layout).
bool kyxSameObject(IInterface* A, IInterface* B);

}  // namespace kyx
