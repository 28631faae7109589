#include "tests/lib/MediaServer/kyxMediaServerFakes.h"

#include <chrono>
#include <thread>

#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx::test {

const char* FakeOpName(TFakeOp AOp) {
  switch (AOp) {
    case TFakeOp::Initialize: return "Initialize";
    case TFakeOp::Finalize: return "Finalize";
    case TFakeOp::BufferActivate: return "BufferActivate";
    case TFakeOp::BufferProcess: return "BufferProcess";
    case TFakeOp::ServerStateHandle: return "ServerStateHandle";
    case TFakeOp::ConnectionStateNotify: return "ConnectionStateNotify";
    case TFakeOp::Count_: break;
  }
  // Reached for Count_ and for a value outside the enumeration, so a trace stays printable.
  return "?";
}

// --- TFakeCallLog ------------------------------------------------------------------

void TFakeCallLog::Add(TFakeOp AOp, int64_t AArg1, int64_t AArg2, void* APtr) {
  {
    // The lock covers the slot and FTotal together, so Snapshot does not meet a half-written
    // entry. Once 4096 calls are stored, the next one goes to slot 4096 % 4096 = 0 and replaces
    // the oldest.
    std::lock_guard<std::mutex> lock(FLock);
    FRing[FTotal % CCapacity] = TFakeCall{AOp, CurrentThreadId(), AArg1, AArg2, APtr};
    ++FTotal;
  }
  // Raised only after the entry is in the ring: a test that waits on Count and then takes a
  // Snapshot finds the call there, unless newer calls have pushed it out.
  FCounts[size_t(AOp)].fetch_add(1, std::memory_order_acq_rel);
}

int64_t TFakeCallLog::CountOnThread(TFakeOp AOp, TThreadID AThreadId) const {
  int64_t n = 0;
  for (const TFakeCall& call : Snapshot())
    if (call.Op == AOp && call.ThreadId == AThreadId) ++n;
  return n;
}

std::vector<TFakeCall> TFakeCallLog::Snapshot() const {
  std::lock_guard<std::mutex> lock(FLock);
  std::vector<TFakeCall> out;
  // FTotal keeps growing past the capacity, so it also locates the oldest entry. After 5000 calls,
  // first is 5000 - 4096 = 904, and the loop copies calls 904 to 4999 from their wrapped slots.
  const uint64_t first = FTotal > CCapacity ? FTotal - CCapacity : 0;
  out.reserve(size_t(FTotal - first));
  for (uint64_t i = first; i < FTotal; ++i) out.push_back(FRing[i % CCapacity]);
  return out;
}

std::vector<TFakeCall> TFakeCallLog::Snapshot(TFakeOp AOp) const {
  std::vector<TFakeCall> out;
  for (const TFakeCall& call : Snapshot())
    if (call.Op == AOp) out.push_back(call);
  return out;
}

std::string TFakeCallLog::Trace() const {
  std::string out;
  for (const TFakeCall& call : Snapshot()) {
    if (!out.empty()) out += ' ';
    out += FakeOpName(call.Op);
    // Only state calls show arguments: the state handled here, and from and to states for a
    // connection change. Results are left out of the text.
    if (call.Op == TFakeOp::ServerStateHandle) out += "(" + std::to_string(call.Arg1) + ")";
    if (call.Op == TFakeOp::ConnectionStateNotify)
      out += "(" + std::to_string(call.Arg1) + "," + std::to_string(call.Arg2) + ")";
  }
  return out;
}

void TFakeCallLog::Clear() {
  std::lock_guard<std::mutex> lock(FLock);
  // Old entries stay in the ring but are out of reach, because Snapshot reads only below FTotal.
  FTotal = 0;
  for (auto& count : FCounts) count.store(0);
}

// --- TFakeStreamProcessor ----------------------------------------------------------

TFakeStreamProcessor::TFakeStreamProcessor(std::string AName, int32_t ABufferCount, int32_t AFrameCount)
    : FName(std::move(AName)),
      FBufferCount(ABufferCount),
      FFrameCount(AFrameCount),
      FData(size_t(ABufferCount), std::vector<float>(size_t(AFrameCount > 0 ? AFrameCount : 1) * 2)),
      FEvents(size_t(ABufferCount), nullptr),
      FAddResults(size_t(ABufferCount), E_FAIL) {
  for (auto& result : FResults) result.store(S_OK);
  FStatistics = new TFakeStreamStatistics();
  FStatisticsRef = IRef<IkyxMediaStreamStatistics>(FStatistics);
}

TFakeStreamProcessor::~TFakeStreamProcessor() = default;

TkyxMediaServerState TFakeStreamProcessor::ServerStateLastGet() {
  // A negative override means none is set, so the last state handled successfully is reported.
  const int32_t reported = FReportedOverride.load();
  return TkyxMediaServerState(reported >= 0 ? reported : FStateLast.load());
}

void TFakeStreamProcessor::ReportedStateOverride(TkyxMediaServerState AState) { FReportedOverride.store(AState); }

IRef<IkyxMediaStreamStatistics> TFakeStreamProcessor::StatisticsGet() { return FStatisticsRef; }

int32_t TFakeStreamProcessor::BufferIndexOf(void* ABuffer) const {
  for (size_t i = 0; i < FData.size(); ++i)
    if (FData[i].data() == ABuffer) return int32_t(i);
  return -1;
}

// Shared path of BufferActivate and BufferProcess. The poison flag is read before and after the
// hook, and a call raises the use count at most once. An unknown buffer is still logged, and the
// hook then receives index -1.
HRESULT TFakeStreamProcessor::BufferCall(TFakeOp AOp, int32_t AFrameCount, void* ABuffer) {
  const HRESULT result = FResults[size_t(AOp)].load();
  FLog.Add(AOp, AFrameCount, result, ABuffer);
  const int32_t index = BufferIndexOf(ABuffer);
  bool used = FPoisoned.load(std::memory_order_acquire);
  if (AOp == TFakeOp::BufferProcess && FOnBufferProcess) FOnBufferProcess(index);
  // A call under way while Finalize ran counts as well.
  used = used || FPoisoned.load(std::memory_order_acquire);
  if (used) FUseAfterFinalize.fetch_add(1);
  // Exactly S_OK is needed; another success code leaves the buffer pending until the test
  // completes it.
  if (result == S_OK && FAutoComplete.load() && index >= 0) BufferComplete(index);
  return result;
}

HRESULT TFakeStreamProcessor::BufferActivate(int32_t AFrameCount, void* ABuffer) {
  return BufferCall(TFakeOp::BufferActivate, AFrameCount, ABuffer);
}

HRESULT TFakeStreamProcessor::BufferProcess(int32_t AFrameCount, void* ABuffer) {
  return BufferCall(TFakeOp::BufferProcess, AFrameCount, ABuffer);
}

HRESULT TFakeStreamProcessor::ConnectionStateNotify(TkyxMediaStreamConnectionState AStateFrom,
                                                    TkyxMediaStreamConnectionState AStateTo) {
  const HRESULT result = FResults[size_t(TFakeOp::ConnectionStateNotify)].load();
  FLog.Add(TFakeOp::ConnectionStateNotify, AStateFrom, AStateTo, nullptr);
  return result;
}

HRESULT TFakeStreamProcessor::Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  const HRESULT result = FResults[size_t(TFakeOp::Initialize)].load();
  FLog.Add(TFakeOp::Initialize, 0, result, nullptr);
  // A refused Initialize is logged but leaves context, events and poison flag untouched.
  if (FAILED(result)) return result;
  FContext = AContext;
  FPoisoned.store(false);
  for (int32_t i = 0; i < FBufferCount; ++i) {
    TEvent* event = nullptr;
    // A refused buffer does not fail Initialize. Its code is kept for BufferAddResult, its event
    // stays null, and the remaining buffers are still offered.
    FAddResults[size_t(i)] = AContext->BufferAdd(FData[size_t(i)].data(), uint32_t(FFrameCount), event);
    if (SUCCEEDED(FAddResults[size_t(i)])) {
      FEvents[size_t(i)] = event;
      FRegistered.fetch_add(1);
    }
  }
  return result;
}

// Cleans up even when the configured result is a failure. The poison flag is set after the hook
// and the removals, so buffer calls that finish before then are not counted as late use.
HRESULT TFakeStreamProcessor::Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  const HRESULT result = FResults[size_t(TFakeOp::Finalize)].load();
  FLog.Add(TFakeOp::Finalize, 0, result, nullptr);
  if (FOnFinalize) FOnFinalize();
  for (int32_t i = 0; i < FBufferCount; ++i) {
    // A null event marks a buffer that was not registered or is already removed, so a repeated
    // Finalize does not lower FRegistered twice.
    if (FEvents[size_t(i)] == nullptr) continue;
    if (AContext) AContext->BufferRemove(FData[size_t(i)].data());
    FEvents[size_t(i)] = nullptr;
    FRegistered.fetch_sub(1);
  }
  if (FPoisonOnFinalize.load()) FPoisoned.store(true, std::memory_order_release);
  FContext.reset();
  return result;
}

HRESULT TFakeStreamProcessor::ServerStateHandle(TkyxMediaServerState AState) {
  const HRESULT result = FResults[size_t(TFakeOp::ServerStateHandle)].load();
  FLog.Add(TFakeOp::ServerStateHandle, AState, result, nullptr);
  if (FOnServerStateHandle) FOnServerStateHandle(AState);
  // Raised after logging and the hook but before the state is stored, so a refused state appears
  // in the log while ServerStateLastGet keeps the former one.
  if (FRaiseOnState.load()) throw EkyxMediaServerException("fake processor: state refused");
  if (SUCCEEDED(result)) FStateLast.store(AState);
  return result;
}

void TFakeStreamProcessor::BufferComplete(int32_t AIndex) {
  // The event is null before registration and after Finalize, and completing the buffer then does
  // nothing. AIndex must be a valid buffer index.
  TEvent* event = FEvents[size_t(AIndex)];
  if (event != nullptr) event->SetEvent();
}

void TFakeStreamProcessor::BuffersCompleteAll() {
  for (int32_t i = 0; i < FBufferCount; ++i) BufferComplete(i);
}

// --- TFakeStreamStatistics ---------------------------------------------------------

HRESULT TFakeStreamStatistics::StreamingPositionCurrent__framesGetSafe(int64_t& APosition) {
  // Counts reads through this method only; the plain position getters leave the counter alone. The
  // position is written even when the configured result is a failure.
  PositionReads.fetch_add(1);
  APosition = Position.load();
  return PositionResult.load();
}

HRESULT TFakeStreamStatistics::TimeIOCurrent__msGet(double& AValue) {
  AValue = TimeIOCurrent__ms.load();
  return TimeIOCurrentResult.load();
}

HRESULT TFakeStreamStatistics::TimeIOStarted__msGet(double& AValue) {
  AValue = TimeIOStarted__ms.load();
  return TimeIOStartedResult.load();
}

// --- TFakeTimerResolutionService ---------------------------------------------------

uint32_t TFakeTimerResolutionService::timeGetDevCaps(TTimeCaps* ACaps, uint32_t ASize) {
  if (CapsFail.load() || ASize != sizeof(TTimeCaps)) return TIMERR_NOCANDO;
  ACaps->wPeriodMin = PeriodMin.load();
  ACaps->wPeriodMax = PeriodMax.load();
  return TIMERR_NOERROR;
}

uint32_t TFakeTimerResolutionService::timeBeginPeriod(uint32_t APeriod) {
  // Refused periods return before the record is made, so OpenOn counts granted ones only. With
  // PeriodMin 1 and BeginMinFail set, period 1 is refused while 2 is granted.
  if (BeginFail.load() || (BeginMinFail.load() && APeriod == PeriodMin.load())) return TIMERR_NOCANDO;
  if (APeriod < PeriodMin.load() || APeriod > PeriodMax.load()) return TIMERR_NOCANDO;
  std::lock_guard<std::mutex> lock(FLock);
  FRecords.push_back({true, APeriod, CurrentThreadId()});
  return TIMERR_NOERROR;
}

uint32_t TFakeTimerResolutionService::timeEndPeriod(uint32_t APeriod) {
  std::lock_guard<std::mutex> lock(FLock);
  // Recorded without looking for a matching begin, so an unmatched end shows up as a negative
  // OpenOn.
  FRecords.push_back({false, APeriod, CurrentThreadId()});
  return TIMERR_NOERROR;
}

std::vector<TFakeTimerResolutionService::TRecord> TFakeTimerResolutionService::Records() const {
  std::lock_guard<std::mutex> lock(FLock);
  return FRecords;
}

int32_t TFakeTimerResolutionService::OpenOn(TThreadID AThreadId) const {
  int32_t n = 0;
  for (const TRecord& record : Records())
    if (record.ThreadId == AThreadId) n += record.Begin ? 1 : -1;
  return n;
}

// --- WaitUntil ---------------------------------------------------------------------

bool WaitUntil(const std::function<bool()>& AProc, uint32_t ATimeout__ms) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATimeout__ms);
  for (;;) {
    if (AProc()) return true;
    // One last check after the deadline catches a condition that came true during the final pause.
    // With a timeout of 0, AProc can therefore run twice.
    if (std::chrono::steady_clock::now() >= deadline) return AProc();
    // The main thread must serve queued synchronised calls while it waits; otherwise a worker
    // blocked in such a call could never make the condition true.
    if (IsMainThread())
      CheckSynchronize(1);
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

}  // namespace kyx::test
