#pragma once
// Fakes for the media server's tests: a stream processor with N part
// buffers, its statistics, the timer-resolution service and a time counter
// whose ticks the test sets.
//
//   auto processor = MakeRef<TFakeStreamProcessor>("s1", 3, 960);
//   server->StreamAdd(processor, -1, -1);      // Initialize registers 3 buffers
//   processor->BufferComplete(0);             // as the driver would: sets the buffer's event
//   EXPECT_EQ(processor->Log().Count(TFakeOp::BufferProcess), 1);
//
// Every call is recorded (operation, thread, two arguments, a pointer) in a
// fixed ring under a plain lock, so that the server thread's calls
// (BufferActivate, BufferProcess, ServerStateHandle) allocate nothing.

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/RTL/kyxTimeCounter.h"
#include "platform/rtl/SyncObjs.h"
#include "platform/rtl/Threads.h"
#include "platform/rtl/TimerResolution.h"

namespace kyx::test {

enum class TFakeOp : uint8_t {
  Initialize,
  Finalize,
  BufferActivate,
  BufferProcess,
  ServerStateHandle,
  ConnectionStateNotify,
  Count_
};
const char* FakeOpName(TFakeOp AOp);

struct TFakeCall {
  TFakeOp Op;
  TThreadID ThreadId;
  int64_t Arg1;  // frame count, state, state from
  int64_t Arg2;  // state to, result
  void* Ptr;     // the buffer
};

// The ring keeps the last CCapacity calls; the counters count every call.
class TFakeCallLog {
public:
  static constexpr size_t CCapacity = 4096;

  void Add(TFakeOp AOp, int64_t AArg1, int64_t AArg2, void* APtr);
  int64_t Count(TFakeOp AOp) const { return FCounts[size_t(AOp)].load(std::memory_order_acquire); }
  // Calls of AOp made on AThreadId among those the ring still holds.
  int64_t CountOnThread(TFakeOp AOp, TThreadID AThreadId) const;
  // The calls the ring still holds, oldest first (allocates: test thread).
  std::vector<TFakeCall> Snapshot() const;
  std::vector<TFakeCall> Snapshot(TFakeOp AOp) const;
  // The names in call order, e.g. "Initialize ServerStateHandle(1) ...".
  std::string Trace() const;
  void Clear();

private:
  mutable std::mutex FLock;
  std::array<TFakeCall, CCapacity> FRing{};
  uint64_t FTotal = 0;
  std::array<std::atomic<int64_t>, size_t(TFakeOp::Count_)> FCounts{};
};

class TFakeStreamStatistics;

class TFakeStreamProcessor : public TInterfacedObject, public virtual IkyxMediaStreamProcessor {
public:
  TFakeStreamProcessor(std::string AName, int32_t ABufferCount, int32_t AFrameCount);
  ~TFakeStreamProcessor() override;

  // --- IkyxMediaStreamProcessor
  std::string IdentGet() override { return FName; }
  bool IsRealTimeGet() override { return true; }
  int32_t PartBufferCountGet() override { return FBufferCount; }
  TkyxMediaServerState ServerStateLastGet() override;
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override;
  std::string StatusGet() override { return "fake"; }
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override;
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override;
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                TkyxMediaStreamConnectionState AStateTo) override;
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  int64_t OverrunCountGet() override { return 0; }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

  // --- Configuration (set before the calls it concerns)
  // The result of an operation (S_OK by default); a failing Initialize
  // registers nothing.
  void ResultSet(TFakeOp AOp, HRESULT AResult) { FResults[size_t(AOp)].store(AResult); }
  // ServerStateLastGet answers AState instead of the last state handled.
  void ReportedStateOverride(TkyxMediaServerState AState);
  void ReportedStateOverrideClear() { FReportedOverride.store(-1); }
  // ServerStateHandle raises EkyxMediaServerException with this text.
  void ServerStateHandleRaise(bool ARaise) { FRaiseOnState.store(ARaise); }
  // Each BufferActivate / BufferProcess that answers S_OK completes its
  // buffer at once (a driver with no latency).
  void AutoCompleteSet(bool AValue) { FAutoComplete.store(AValue); }
  // Finalize marks the buffers' memory as freed: a later BufferProcess or
  // BufferActivate of them counts as a use after the end.
  void PoisonOnFinalizeSet(bool AValue) { FPoisonOnFinalize.store(AValue); }
  // Runs inside BufferProcess (server thread), before the result is given;
  // set before the stream is added.
  void OnBufferProcessSet(std::function<void(int32_t AIndex)> AProc) { FOnBufferProcess = std::move(AProc); }
  // Runs inside ServerStateHandle (any thread), after the call is logged.
  void OnServerStateHandleSet(std::function<void(TkyxMediaServerState)> AProc) {
    FOnServerStateHandle = std::move(AProc);
  }
  // Runs inside Finalize, before the buffers are removed.
  void OnFinalizeSet(std::function<void()> AProc) { FOnFinalize = std::move(AProc); }

  // --- Driver side
  // Sets the event the context gave for buffer AIndex (any thread).
  void BufferComplete(int32_t AIndex);
  void BuffersCompleteAll();
  int32_t BufferIndexOf(void* ABuffer) const;
  void* BufferData(int32_t AIndex) { return FData[size_t(AIndex)].data(); }
  TEvent* BufferEvent(int32_t AIndex) const { return FEvents[size_t(AIndex)]; }
  // Buffers registered with the context and not removed.
  int32_t BuffersRegistered() const { return FRegistered.load(); }
  HRESULT BufferAddResult(int32_t AIndex) const { return FAddResults[size_t(AIndex)]; }
  // Calls on a buffer after Finalize poisoned it.
  int64_t UseAfterFinalizeCount() const { return FUseAfterFinalize.load(); }
  const IRef<IkyxMediaStreamProcessorContext>& Context() const { return FContext; }
  TFakeStreamStatistics* Statistics() const { return FStatistics; }
  TFakeCallLog& Log() { return FLog; }
  int32_t BufferCount() const { return FBufferCount; }
  int32_t FrameCount() const { return FFrameCount; }

private:
  HRESULT BufferCall(TFakeOp AOp, int32_t AFrameCount, void* ABuffer);

  std::string FName;
  int32_t FBufferCount;
  int32_t FFrameCount;
  std::vector<std::vector<float>> FData;
  std::vector<TEvent*> FEvents;
  std::vector<HRESULT> FAddResults;
  std::atomic<int32_t> FRegistered{0};
  std::atomic<bool> FPoisoned{false};
  std::atomic<int64_t> FUseAfterFinalize{0};
  IRef<IkyxMediaStreamProcessorContext> FContext;
  std::array<std::atomic<HRESULT>, size_t(TFakeOp::Count_)> FResults{};
  std::atomic<int32_t> FStateLast{kyxmssStopped};
  std::atomic<int32_t> FReportedOverride{-1};
  std::atomic<bool> FRaiseOnState{false};
  std::atomic<bool> FAutoComplete{false};
  std::atomic<bool> FPoisonOnFinalize{false};
  std::function<void(int32_t)> FOnBufferProcess;
  std::function<void()> FOnFinalize;
  std::function<void(TkyxMediaServerState)> FOnServerStateHandle;
  TFakeStreamStatistics* FStatistics;  // held by FStatisticsRef
  IRef<IkyxMediaStreamStatistics> FStatisticsRef;
  TFakeCallLog FLog;
};

// Statistics whose answers the test sets.
class TFakeStreamStatistics : public TInterfacedObject, public virtual IkyxMediaStreamStatistics {
public:
  std::atomic<int64_t> Position{0};
  std::atomic<HRESULT> PositionResult{S_OK};
  std::atomic<uint32_t> SampleRate{48000};
  std::atomic<int64_t> FramesProcessed{0};
  std::atomic<double> TimeIOCurrent__ms{0.0};
  std::atomic<HRESULT> TimeIOCurrentResult{S_OK};
  std::atomic<double> TimeIOStarted__ms{0.0};
  std::atomic<HRESULT> TimeIOStartedResult{S_OK};
  std::atomic<TkyxTimeCounterClass> TimeCounter{nullptr};
  std::atomic<int64_t> PositionReads{0};

  uint32_t CapacityGet() override { return 0; }
  void CapacitySet(uint32_t) override {}
  double DurationInitMin__msGet() override { return 0; }
  void DurationInitMin__msSet(double) override {}
  double DurationMax__msGet() override { return 0; }
  void DurationMax__msSet(double) override {}
  bool EnabledGet() override { return true; }
  void EnabledSet(bool) override {}
  int64_t FrameCountProcessedGet() override { return FramesProcessed.load(); }
  int64_t StreamingPositionCurrent__framesGet() override { return Position.load(); }
  int64_t StreamingPositionLast__framesGet() override { return Position.load(); }
  uint32_t StreamingSampleRateGet() override { return SampleRate.load(); }
  TkyxTimeCounterClass TimeCounterGet() override { return TimeCounter.load(); }
  uint32_t UpdateInterval__msGet() override { return 0; }
  void UpdateInterval__msSet(uint32_t) override {}
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser*) override { return false; }
  void Dump(const std::string&) override {}
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc&) override { return false; }
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef&) override { return false; }
  void Reset() override {}
  HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent) override {
    ALatency__ms = 0;
    return S_OK;
  }
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition) override;
  HRESULT TimeIOCurrent__msGet(double& AValue) override;
  HRESULT TimeIOStarted__msGet(double& AValue) override;
  bool ReadyCheck() override { return true; }
};

// The timer-resolution service with settable capabilities; records each
// begun and ended period with its thread.
class TFakeTimerResolutionService : public TInterfacedObject, public virtual ITimerResolutionService {
public:
  struct TRecord {
    bool Begin;
    uint32_t Period;
    TThreadID ThreadId;
  };
  std::atomic<uint32_t> PeriodMin{1};
  std::atomic<uint32_t> PeriodMax{1000000};
  // timeGetDevCaps fails (TIMERR_NOCANDO).
  std::atomic<bool> CapsFail{false};
  // timeBeginPeriod fails (the probe of the minimum, and every later begin).
  std::atomic<bool> BeginFail{false};
  // timeBeginPeriod fails for the minimum period only.
  std::atomic<bool> BeginMinFail{false};

  uint32_t timeGetDevCaps(TTimeCaps* ACaps, uint32_t ASize) override;
  uint32_t timeBeginPeriod(uint32_t APeriod) override;
  uint32_t timeEndPeriod(uint32_t APeriod) override;

  std::vector<TRecord> Records() const;
  // Begun minus ended periods on AThreadId.
  int32_t OpenOn(TThreadID AThreadId) const;

private:
  mutable std::mutex FLock;
  std::vector<TRecord> FRecords;
};

// A time counter whose ticks the test sets; each read may advance it by a step.
class TFakeTimeCounter : public TkyxTimeCounter {
public:
  explicit TFakeTimeCounter(int64_t ATicksPerSecond = 10000000) : FTicksPerSecond(ATicksPerSecond) {}
  int64_t QueryFrequency__TicsPerSecond() const override { return FTicksPerSecond; }
  int64_t QueryTickCount() const override { return FTicks.fetch_add(FStep.load()); }
  bool SupportedCheck() const override { return true; }
  void TicksSet(int64_t AValue) { FTicks.store(AValue); }
  void StepSet(int64_t AValue) { FStep.store(AValue); }
  int64_t Ticks() const { return FTicks.load(); }

private:
  int64_t FTicksPerSecond;
  mutable std::atomic<int64_t> FTicks{0};
  std::atomic<int64_t> FStep{0};
};

// Runs AProc on the main thread's queue until it answers true or ATimeout__ms
// passes (serving synchronised calls meanwhile); the last answer.
bool WaitUntil(const std::function<bool()>& AProc, uint32_t ATimeout__ms = 5000);

}  // namespace kyx::test
