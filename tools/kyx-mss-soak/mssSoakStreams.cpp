/*
 * Plays the part of an audio device for a set of streams so that a media server thread can be
 * timed without hardware. One driver thread ticks once per buffer period and, in each running
 * stream, completes the buffer submitted longest ago by setting its event. The server answers
 * through BufferProcess, which counts the work and submits the buffer again, closing the loop. The
 * two threads share only atomics and the buffers' events, so registration and removal follow a
 * strict order. Streams are added before the driver starts, and the driver is stopped before they
 * are removed.
 */
#include "tools/kyx-mss-soak/mssSoakStreams.h"

#include <span>
#include <string>
#include <utility>

#include "platform/rtl/ClockService.h"

namespace kyx::mss_soak {

// The cast comes first because the product needs 64 bits: 960 frames at 48000 Hz give 960000000000
// / 48000 = 20000000 ns. A fraction of a nanosecond is dropped.
int64_t TmssSoakConfig::Period__ns() const {
  return static_cast<int64_t>(FramesPerBuffer) * 1000000000 / SampleRate__Hz;
}

// --- Statistics ---------------------------------------------------------------------

HRESULT TmssSoakStatistics::StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent) {
  ALatency__ms = 0;
  return S_OK;
}

HRESULT TmssSoakStatistics::StreamingPositionCurrent__framesGetSafe(int64_t& APosition) {
  APosition = FFrames.load(std::memory_order_relaxed);
  return S_OK;
}

// Time follows the frames handled, not a clock: 960 frames at 48000 Hz read as 20 ms.
HRESULT TmssSoakStatistics::TimeIOCurrent__msGet(double& AValue) {
  AValue = 1000.0 * static_cast<double>(FFrames.load(std::memory_order_relaxed)) / FSampleRate;
  return S_OK;
}

HRESULT TmssSoakStatistics::TimeIOStarted__msGet(double& AValue) {
  AValue = 0;
  return S_OK;
}

// --- Processor ----------------------------------------------------------------------

TmssSoakProcessor::TmssSoakProcessor(int32_t AIndex, int32_t ABufferCount, int32_t AFramesPerBuffer,
                                     uint32_t ASampleRate)
    : FIndex(AIndex),
      FBufferCount(ABufferCount),
      FFramesPerBuffer(AFramesPerBuffer),
      FBuffers(new TPartBuffer[ABufferCount]),
      FStatisticsObject(MakeRef<TmssSoakStatistics>(ASampleRate)),
      FStatistics(FStatisticsObject) {
  // The start address of Data identifies a buffer from here on, so the vectors must not be resized
  // while the server knows them.
  for (int32_t i = 0; i < FBufferCount; ++i) FBuffers[i].Data.resize(static_cast<size_t>(FFramesPerBuffer));
}

TmssSoakProcessor::~TmssSoakProcessor() = default;

std::string TmssSoakProcessor::IdentGet() { return "soak stream " + std::to_string(FIndex); }

// Matches only the exact start address. Anything else gives -1, which the callers turn into
// E_INVALIDARG.
int32_t TmssSoakProcessor::BufferIndexOf(void* ABuffer) const {
  for (int32_t i = 0; i < FBufferCount; ++i)
    if (FBuffers[i].Data.data() == ABuffer) return i;
  return -1;
}

// Stamps the buffer with the stream's next sequence number, so lower means older. Adding 1 to the
// counter's old value keeps 0 free to mean "not submitted".
void TmssSoakProcessor::Submit(int32_t AIndex) {
  FBuffers[AIndex].Submitted.store(FSubmitSequence.fetch_add(1, std::memory_order_relaxed) + 1,
                                   std::memory_order_release);
}

HRESULT TmssSoakProcessor::BufferActivate(int32_t, void* ABuffer) {
  const int32_t index = BufferIndexOf(ABuffer);
  if (index < 0) return E_INVALIDARG;
  Submit(index);
  return S_OK;
}

HRESULT TmssSoakProcessor::BufferProcess(int32_t AFrameCount, void* ABuffer) {
  const int32_t index = BufferIndexOf(ABuffer);
  if (index < 0) return E_INVALIDARG;
  FStatisticsObject->FramesAdd(AFrameCount);
  FBuffersProcessed.fetch_add(1, std::memory_order_relaxed);
  // Submitted again before the driver may count it as still outstanding.
  Submit(index);
  if (FOutstanding.load(std::memory_order_acquire) > 0) FOutstanding.fetch_sub(1, std::memory_order_acq_rel);
  return S_OK;
}

HRESULT TmssSoakProcessor::Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  for (int32_t i = 0; i < FBufferCount; ++i) {
    TEvent* event = nullptr;
    const HRESULT hr =
        AContext->BufferAdd(FBuffers[i].Data.data(), static_cast<uint32_t>(FFramesPerBuffer), event);
    if (FAILED(hr)) {
      // Undo the partial registration: if the third buffer fails, the first two are removed again.
      for (int32_t j = 0; j < i; ++j) AContext->BufferRemove(FBuffers[j].Data.data());
      return hr;
    }
    FBuffers[i].Event = event;
  }
  // Set last, because DriverTick checks this flag before it touches any event.
  FRegistered.store(true, std::memory_order_seq_cst);
  return S_OK;
}

HRESULT TmssSoakProcessor::Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) {
  // Like a pin closed before its buffers go: the driver must be done with
  // the buffers' events before the server may free them.
  FRegistered.store(false, std::memory_order_seq_cst);
  while (FDriverInTick.load(std::memory_order_seq_cst)) std::this_thread::yield();
  for (int32_t i = 0; i < FBufferCount; ++i) {
    AContext->BufferRemove(FBuffers[i].Data.data());
    FBuffers[i].Event = nullptr;
    FBuffers[i].Submitted.store(0, std::memory_order_relaxed);
  }
  return S_OK;
}

// Ticks complete buffers only in kyxmssRunning. Stopping also forgets submissions and outstanding
// completions, so buffers must be submitted again before the driver can complete one.
HRESULT TmssSoakProcessor::ServerStateHandle(TkyxMediaServerState AState) {
  FState.store(AState, std::memory_order_release);
  if (AState == kyxmssStopped) {
    // A stopped pin cancels its transfers.
    for (int32_t i = 0; i < FBufferCount; ++i) FBuffers[i].Submitted.store(0, std::memory_order_release);
    FOutstanding.store(0, std::memory_order_release);
  }
  return S_OK;
}

// Completes at most one buffer per call. A tick that finds completions outstanding adds one miss,
// however many there are.
void TmssSoakProcessor::DriverTick() {
  // Raised before FRegistered is read, while Finalize clears FRegistered before reading this flag.
  // With sequential consistency at least one side sees the other, so no tick uses an event after
  // Finalize has finished waiting.
  FDriverInTick.store(true, std::memory_order_seq_cst);
  if (FRegistered.load(std::memory_order_seq_cst) && FState.load(std::memory_order_acquire) == kyxmssRunning) {
    // A buffer completed a period or more ago and not handled since: the
    // server is a whole period late.
    if (FOutstanding.load(std::memory_order_acquire) > 0) FMissed.fetch_add(1, std::memory_order_relaxed);
    int32_t oldest = -1;
    uint64_t oldestSequence = 0;
    for (int32_t i = 0; i < FBufferCount; ++i) {
      const uint64_t sequence = FBuffers[i].Submitted.load(std::memory_order_acquire);
      // With sequences 4, 2 and 3 this picks index 1; a sequence of 0 is passed over.
      if (sequence != 0 && (oldest < 0 || sequence < oldestSequence)) {
        oldest = i;
        oldestSequence = sequence;
      }
    }
    // The exchange claims the buffer only if its sequence is unchanged, so a submission cancelled
    // by a stop since the scan is not completed.
    if (oldest >= 0 && FBuffers[oldest].Event != nullptr &&
        FBuffers[oldest].Submitted.compare_exchange_strong(oldestSequence, 0, std::memory_order_acq_rel)) {
      // Counted before the event is set. Otherwise BufferProcess could run first, find zero and
      // skip its decrement, leaving a count that later ticks would report as misses.
      FOutstanding.fetch_add(1, std::memory_order_acq_rel);
      FCompletions.fetch_add(1, std::memory_order_relaxed);
      FBuffers[oldest].Event->SetEvent();
    }
  }
  FDriverInTick.store(false, std::memory_order_seq_cst);
}

// --- Driver -------------------------------------------------------------------------

TmssSoakDriver::TmssSoakDriver(std::vector<TmssSoakProcessor*> AProcessors, int64_t APeriod__ns)
    : FProcessors(std::move(AProcessors)), FPeriod__ns(APeriod__ns) {}

TmssSoakDriver::~TmssSoakDriver() { Stop(); }

void TmssSoakDriver::Start() {
  // A stop signal left from an earlier run would end the new thread at once.
  FStopEvent.ResetEvent();
  FThread = std::thread([this] { Execute(); });
}

void TmssSoakDriver::Stop() {
  // Makes a second call harmless, as when the destructor follows an explicit Stop.
  if (!FThread.joinable()) return;
  FStopEvent.SetEvent();
  FThread.join();
}

void TmssSoakDriver::Execute() {
  IRef<IClockService> clock = ClockServiceGet();
  int64_t next = clock->PerformanceCounter() + FPeriod__ns;
  std::unique_ptr<IClockAlarm> alarm = clock->AlarmCreate(next);
  TEvent* events[] = {&FStopEvent};
  for (;;) {
    int32_t index = -1;
    const TWaitResult result = WaitForMultipleEvents(std::span<TEvent* const>(events), INFINITE, alarm.get(), index);
    // The alarm's expiry arrives as wrTimeout; any other result, such as the stop event, ends the
    // thread.
    if (result != wrTimeout) break;
    for (TmssSoakProcessor* processor : FProcessors) processor->DriverTick();
    FTicks.fetch_add(1, std::memory_order_release);
    // Counted from the last due time, not from now, so delays don't add up: with a 20 ms period, a
    // tick due at 20 and run at 23 is still followed by one due at 40.
    next += FPeriod__ns;
    alarm->Set(next);
  }
}

// --- Streams ------------------------------------------------------------------------

TmssSoakStreams::TmssSoakStreams(TkyxMediaServerThread* AServer, const TmssSoakConfig& AConfig)
    : FServer(AServer), FConfig(AConfig) {
  for (int32_t i = 0; i < FConfig.Streams; ++i) {
    auto* processor = new TmssSoakProcessor(i, FConfig.BuffersPerStream, FConfig.FramesPerBuffer,
                                            static_cast<uint32_t>(FConfig.SampleRate__Hz));
    FProcessors.emplace_back(processor);
    FProcessorObjects.push_back(processor);
  }
  // The driver takes its own copy of the pointer list, so the list must be complete by now.
  FDriver = std::make_unique<TmssSoakDriver>(FProcessorObjects, FConfig.Period__ns());
  FAdded.assign(FProcessors.size(), false);
}

TmssSoakStreams::~TmssSoakStreams() {
  try {
    Stop();
  } catch (...) {
    // A server that refuses the removal has gone already.
  }
}

void TmssSoakStreams::Start() {
  for (int32_t i = 0; i < Count(); ++i) StreamAdd(i);
  FDriver->Start();
}

void TmssSoakStreams::Stop() {
  // Joins the driver thread first, so no tick runs while streams are being removed.
  FDriver->Stop();
  for (int32_t i = 0; i < Count(); ++i)
    if (FAdded[i]) StreamRemove(i);
}

void TmssSoakStreams::StreamRemove(int32_t AIndex) {
  // Cleared before the call, so that if the removal throws, the destructor's Stop doesn't try this
  // stream again.
  FAdded[AIndex] = false;
  FServer->StreamRemove(FProcessors[AIndex]);
}

void TmssSoakStreams::StreamAdd(int32_t AIndex) {
  FServer->StreamAdd(FProcessors[AIndex], FConfig.BuffersPerStream, FConfig.FramesPerBuffer);
  // Reached only if StreamAdd returned, so a stream whose adding threw is not removed later.
  FAdded[AIndex] = true;
}

int64_t TmssSoakStreams::MissedCompletions() const {
  int64_t missed = 0;
  for (const TmssSoakProcessor* processor : FProcessorObjects) missed += processor->MissedCompletions();
  return missed;
}

}  // namespace kyx::mss_soak
