#pragma once
// Timed fake streams on a real media server thread: each stream is a null
// processor with B part buffers of F frames, and a fake driver completes
// them at the stream's rate the way a sound card finishes its transfers:
// every period it sets the event of the part buffer submitted longest ago.
// The server thread's BufferProcess submits the buffer again. The soak
// program and the media server benchmark both run them.
//
//   TmssSoakStreams streams(server, {8, 3, 960, 48000});
//   streams.Start();                 // StreamAdd of each, driver running
//   ... server->Run(), time passes ...
//   streams.Stop();                  // driver stopped, streams removed
//   streams.BuffersProcessed(0);

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaServerCore_Thread.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx::mss_soak {

struct TmssSoakConfig {
  int32_t Streams = 8;
  int32_t BuffersPerStream = 3;
  int32_t FramesPerBuffer = 960;
  int32_t SampleRate__Hz = 48000;

  // The time one part buffer lasts, in nanoseconds.
  int64_t Period__ns() const;
};

// The statistics a position query reads: the frames the stream has moved.
class TmssSoakStatistics : public TInterfacedObject, public virtual IkyxMediaStreamStatistics {
public:
  explicit TmssSoakStatistics(uint32_t ASampleRate) : FSampleRate(ASampleRate) {}

  void FramesAdd(int64_t AFrames) { FFrames.fetch_add(AFrames, std::memory_order_relaxed); }

  uint32_t CapacityGet() override { return 0; }
  void CapacitySet(uint32_t) override {}
  double DurationInitMin__msGet() override { return 0; }
  void DurationInitMin__msSet(double) override {}
  double DurationMax__msGet() override { return 0; }
  void DurationMax__msSet(double) override {}
  bool EnabledGet() override { return false; }
  void EnabledSet(bool) override {}
  int64_t FrameCountProcessedGet() override { return FFrames.load(std::memory_order_relaxed); }
  int64_t StreamingPositionCurrent__framesGet() override { return FFrames.load(std::memory_order_relaxed); }
  int64_t StreamingPositionLast__framesGet() override { return FFrames.load(std::memory_order_relaxed); }
  uint32_t StreamingSampleRateGet() override { return FSampleRate; }
  TkyxTimeCounterClass TimeCounterGet() override { return nullptr; }
  uint32_t UpdateInterval__msGet() override { return 0; }
  void UpdateInterval__msSet(uint32_t) override {}
  bool AnalyzerAccept(TkyxMediaStreamStatisticsAnalyser*) override { return false; }
  void Dump(const std::string&) override {}
  bool LogProcess(const TkyxMediaStreamStatisticsLogProcessProc&) override { return false; }
  bool LogProcess_Ref(const TkyxMediaStreamStatisticsLogProcessProcRef&) override { return false; }
  void Reset() override {}
  HRESULT StreamingLatency__msGet(double& ALatency__ms, TkyxMediaStreamingLatencyComponent) override;
  HRESULT StreamingPositionCurrent__framesGetSafe(int64_t& APosition) override;
  HRESULT TimeIOCurrent__msGet(double& AValue) override;
  HRESULT TimeIOStarted__msGet(double& AValue) override;
  bool ReadyCheck() override { return true; }

private:
  std::atomic<int64_t> FFrames{0};
  uint32_t FSampleRate;
};

// A processor that moves no data. Its part buffers are "submitted" while
// they wait for the fake driver; the driver reads that state without locks.
class TmssSoakProcessor : public TInterfacedObject, public virtual IkyxMediaStreamProcessor {
public:
  TmssSoakProcessor(int32_t AIndex, int32_t ABufferCount, int32_t AFramesPerBuffer, uint32_t ASampleRate);
  ~TmssSoakProcessor() override;

  std::string IdentGet() override;
  bool IsRealTimeGet() override { return false; }
  int32_t PartBufferCountGet() override { return FBufferCount; }
  TkyxMediaServerState ServerStateLastGet() override { return FState.load(std::memory_order_acquire); }
  IRef<IkyxMediaStreamStatistics> StatisticsGet() override { return FStatistics; }
  std::string StatusGet() override { return {}; }
  HRESULT BufferActivate(int32_t AFrameCount, void* ABuffer) override;
  HRESULT BufferProcess(int32_t AFrameCount, void* ABuffer) override;
  HRESULT ConnectionStateNotify(TkyxMediaStreamConnectionState, TkyxMediaStreamConnectionState) override {
    return S_OK;
  }
  HRESULT Finalize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  HRESULT Initialize(const IRef<IkyxMediaStreamProcessorContext>& AContext) override;
  int64_t OverrunCountGet() override { return 0; }
  HRESULT ServerStateHandle(TkyxMediaServerState AState) override;

  // Fake driver side: one period of the stream. Counts a missed completion
  // when a buffer completed before is still not submitted again, then
  // completes the buffer submitted longest ago (if any). Only while the
  // processor runs, as a card moves no data while paused or stopped.
  void DriverTick();

  // The event the server gave for part buffer AIndex (null while not
  // registered): a test or benchmark may complete a buffer itself.
  TEvent* BufferEvent(int32_t AIndex) const { return FBuffers[AIndex].Event; }

  int64_t BuffersProcessed() const { return FBuffersProcessed.load(std::memory_order_acquire); }
  int64_t MissedCompletions() const { return FMissed.load(std::memory_order_acquire); }
  int64_t Completions() const { return FCompletions.load(std::memory_order_acquire); }
  // Whether Initialize registered the buffers and Finalize has not yet
  // removed them.
  bool Registered() const { return FRegistered.load(std::memory_order_acquire); }

private:
  struct TPartBuffer {
    std::vector<float> Data;
    TEvent* Event = nullptr;
    // Submission order while submitted, 0 while not submitted.
    std::atomic<uint64_t> Submitted{0};
  };

  int32_t BufferIndexOf(void* ABuffer) const;
  void Submit(int32_t AIndex);

  int32_t FIndex;
  int32_t FBufferCount;
  int32_t FFramesPerBuffer;
  std::unique_ptr<TPartBuffer[]> FBuffers;
  IRef<TmssSoakStatistics> FStatisticsObject;
  IRef<IkyxMediaStreamStatistics> FStatistics;
  std::atomic<TkyxMediaServerState> FState{kyxmssStopped};
  std::atomic<uint64_t> FSubmitSequence{0};
  // Completed by the driver and not yet submitted again.
  std::atomic<int32_t> FOutstanding{0};
  std::atomic<int64_t> FBuffersProcessed{0};
  std::atomic<int64_t> FMissed{0};
  std::atomic<int64_t> FCompletions{0};
  std::atomic<bool> FRegistered{false};
  std::atomic<bool> FDriverInTick{false};
};

// One driver thread that ticks every stream once per period, woken by an
// alarm of the clock service (a timer descriptor on the system clock) so
// that the ticks keep to the period without drifting.
class TmssSoakDriver {
public:
  TmssSoakDriver(std::vector<TmssSoakProcessor*> AProcessors, int64_t APeriod__ns);
  ~TmssSoakDriver();

  void Start();
  void Stop();
  int64_t Ticks() const { return FTicks.load(std::memory_order_acquire); }

private:
  void Execute();

  std::vector<TmssSoakProcessor*> FProcessors;
  int64_t FPeriod__ns;
  TEvent FStopEvent{true, false};
  std::thread FThread;
  std::atomic<int64_t> FTicks{0};
};

// The streams of one run: made, added to the server, driven, removed.
class TmssSoakStreams {
public:
  TmssSoakStreams(TkyxMediaServerThread* AServer, const TmssSoakConfig& AConfig);
  ~TmssSoakStreams();

  // Adds every stream to the server and starts the driver.
  void Start();
  // Stops the driver and removes every stream still added from the server.
  void Stop();
  // Removes one stream while the others (and the driver) go on.
  void StreamRemove(int32_t AIndex);
  // Adds one removed stream again.
  void StreamAdd(int32_t AIndex);

  const TmssSoakConfig& Config() const { return FConfig; }
  int32_t Count() const { return static_cast<int32_t>(FProcessors.size()); }
  TmssSoakProcessor* Processor(int32_t AIndex) const { return FProcessorObjects[AIndex]; }
  const TkyxMediaStreamProcessorArray& Processors() const { return FProcessors; }
  int64_t MissedCompletions() const;

private:
  TkyxMediaServerThread* FServer;
  TmssSoakConfig FConfig;
  std::vector<TmssSoakProcessor*> FProcessorObjects;
  TkyxMediaStreamProcessorArray FProcessors;
  std::unique_ptr<TmssSoakDriver> FDriver;
  std::vector<bool> FAdded;
};

}  // namespace kyx::mss_soak
