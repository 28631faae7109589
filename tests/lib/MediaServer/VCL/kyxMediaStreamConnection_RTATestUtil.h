#pragma once
// A probe analysis client for the connection and sink tests: records what the
// connection tells it (and on which thread), copies the samples it takes,
// and takes fewer samples or raises when told to. StreamDataProcess allocates
// nothing as long as the capture stays within what ReserveCapture made room for.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaServerThreadManager.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "platform/rtl/ApplicationException.h"
#include "platform/rtl/Classes.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/ServiceSlot.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/MediaServer/kyxMediaServerFakes.h"
#include "tests/support/ApplicationExceptionRecorder.h"

namespace kyx::test {

class TRtaProbeClient : public TkyxMediaStreamSink_RTAClient {
public:
  explicit TRtaProbeClient(TComponent* AOwner) : TkyxMediaStreamSink_RTAClient(AOwner) {}
  ~TRtaProbeClient() override {
    if (FDestroyedFlag != nullptr) FDestroyedFlag->store(true);
  }

  // --- behaviour ---
  // Samples taken per chunk; -1 takes all.
  std::atomic<int32_t> TakeLimit{-1};
  std::atomic<bool> RaiseOnData{false};
  std::atomic<bool> RaiseOnFormat{false};
  std::atomic<bool> RaiseOnBuffers{false};
  std::atomic<bool> RaiseOnActive{false};
  // Leaves the samples to the base client's StreamDataProcess (records only the call).
  std::atomic<bool> BaseDataProcess{false};
  // What the raising calls throw.
  std::string RaiseMessage = "probe failure";
  std::atomic<bool>* FDestroyedFlag = nullptr;
  // Called by every configuration notification (not by StreamDataProcess).
  std::function<void()> OnNotify;

  // --- records ---
  std::atomic<int32_t> FormatNotifies{0};
  std::atomic<int32_t> FormatNotifiesOffMain{0};
  std::atomic<int32_t> LastFormatChannels{-1};
  std::atomic<uint32_t> LastFormatRate{0};
  std::atomic<int32_t> BuffersNotifies{0};
  std::atomic<int32_t> BuffersNotifiesOffMain{0};
  std::atomic<uint32_t> LastBuffersSamples{0};
  std::atomic<uint32_t> LastBuffersParts{0};
  std::atomic<int32_t> ActiveNotifies{0};
  std::atomic<int32_t> ActiveNotifiesOffMain{0};
  std::atomic<int32_t> DataCalls{0};
  std::atomic<int32_t> DataCallsOffMain{0};
  std::atomic<int32_t> LastChunkSamples{-1};
  std::atomic<int32_t> LastChunkChannels{-1};
  std::atomic<uint64_t> LastChunkPosition{0};
  // The value of the processed count as the client found it on entry.
  std::atomic<int32_t> ProcessedOnEntry{-12345};
  // Copies of the taken samples, one vector per channel.
  std::vector<std::vector<double>> Captured;

  void ReserveCapture(size_t AChannels, size_t ASamples) {
    Captured.assign(AChannels, {});
    for (std::vector<double>& c : Captured) c.reserve(ASamples);
  }

  void StreamActiveNotify(bool AActive) override {
    if (OnNotify) OnNotify();
    ActiveNotifies.fetch_add(1);
    if (!IsMainThread()) ActiveNotifiesOffMain.fetch_add(1);
    TkyxMediaStreamSink_RTAClient::StreamActiveNotify(AActive);
    if (RaiseOnActive.load()) throw Exception(RaiseMessage);
  }

  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override {
    ProcessedOnEntry.store(ASampleCountProcessed);
    DataCalls.fetch_add(1);
    if (!IsMainThread()) DataCallsOffMain.fetch_add(1);
    if (RaiseOnData.load()) throw Exception(RaiseMessage);
    if (BaseDataProcess.load()) {
      TkyxMediaStreamSink_RTAClient::StreamDataProcess(APChunk, ASampleCountProcessed);
      return;
    }
    LastChunkSamples.store(APChunk->SampleCount);
    LastChunkChannels.store(APChunk->ChannelCount);
    LastChunkPosition.store(APChunk->Position);
    const int32_t limit = TakeLimit.load();
    const int32_t take = limit < 0 ? APChunk->SampleCount : std::min(limit, APChunk->SampleCount);
    const size_t channels = std::min(Captured.size(), static_cast<size_t>(APChunk->ChannelCount));
    for (size_t ch = 0; ch < channels; ++ch) {
      const double* data = APChunk->PData[ch];
      std::vector<double>& out = Captured[ch];
      for (int32_t i = 0; i < take && out.size() < out.capacity(); ++i) out.push_back(data[i]);
    }
    ASampleCountProcessed = take;
  }

  void StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                 const IRef<IkyxMediaFormat>& AFormat) override {
    if (OnNotify) OnNotify();
    FormatNotifies.fetch_add(1);
    if (!IsMainThread()) FormatNotifiesOffMain.fetch_add(1);
    LastFormatChannels.store(AChannelCount);
    LastFormatRate.store(ASampleRate);
    if (RaiseOnFormat.load()) throw Exception(RaiseMessage);
    TkyxMediaStreamSink_RTAClient::StreamFormatChangedNotify(AChannelCount, ASampleRate, AFormat);
  }

protected:
  void DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount) override {
    if (OnNotify) OnNotify();
    BuffersNotifies.fetch_add(1);
    if (!IsMainThread()) BuffersNotifiesOffMain.fetch_add(1);
    LastBuffersSamples.store(ASampleCount);
    LastBuffersParts.store(APartCount);
    if (RaiseOnBuffers.load()) throw Exception(RaiseMessage);
  }
};

// Records the exceptions that reach the application's handler.
using TRtaExceptionRecorder = test::TApplicationExceptionRecorder;

// A probe made as if loaded from a form: it stays when its stream disconnects.
inline TRtaProbeClient* RtaProbeLoaded(TComponent* AOwner) {
  AOwner->ComponentStateInclude(csLoading);
  TRtaProbeClient* client = kyx::Create<TRtaProbeClient>(AOwner);
  AOwner->ComponentStateExclude(csLoading);
  return client;
}

// The sink of a probe, brought to the running state with buffers of
// ATotalFrames frames in AParts parts, as the media server does it.
inline IRef<IkyxMediaStreamSink2> RtaProbeSinkRunning(TRtaProbeClient* AClient, const IRef<IkyxMediaFormat>& AFormat,
                                                      uint32_t ATotalFrames, uint32_t AParts) {
  IRef<IkyxMediaStreamSink2> sink = AClient->StreamSinkDefaultCreate("probe @ endpoint");
  sink->Reset(kyxmscsDisconnected, kyxmscsStopped, AFormat);
  sink->BuffersInitializedNotify(AFormat->BufferSizeOf(ATotalFrames), AParts);
  sink->Reset(kyxmscsStopped, kyxmscsPaused, AFormat);
  sink->Reset(kyxmscsPaused, kyxmscsRunning, AFormat);
  return sink;
}

// Takes a fake stream processor off the media server when the test leaves
// its scope by any path, before the locals its buffer callback uses go.
class TRtaStreamRemoveGuard {
public:
  TRtaStreamRemoveGuard(TkyxMediaServerThreadManager* AManager, IRef<TFakeStreamProcessor> AProcessor)
      : FManager(AManager), FProcessor(std::move(AProcessor)) {}
  ~TRtaStreamRemoveGuard() {
    FProcessor->AutoCompleteSet(false);
    FManager->StreamRemove(FProcessor);
  }
  TRtaStreamRemoveGuard(const TRtaStreamRemoveGuard&) = delete;
  TRtaStreamRemoveGuard& operator=(const TRtaStreamRemoveGuard&) = delete;

private:
  TkyxMediaServerThreadManager* FManager;
  IRef<TFakeStreamProcessor> FProcessor;
};

inline TkyxMediaStreamSink_RTA* RtaSinkObject(const IRef<IkyxMediaStreamSink2>& ASink) {
  return dynamic_cast<TkyxMediaStreamSink_RTA*>(ASink.get());
}

// A probe loaded into an owner, and the application's exception handler
// replaced by a recorder for the test. Members are public so that tables of
// cases can reach them.
class TRtaProbeTest : public ::testing::Test {
public:
  void SetUp() override {
    FOwner = new TComponent(nullptr);
    FClient = RtaProbeLoaded(FOwner);
    FRecorder = IRef<TRtaExceptionRecorder>(new TRtaExceptionRecorder);
    FScope = std::make_unique<TServiceScope<IkyxApplicationExceptionHandler>>(ApplicationExceptionHandlerSlot,
                                                                              FRecorder);
  }
  void TearDown() override {
    FSink.reset();
    delete FOwner;
    FScope.reset();
  }
  TkyxMediaStreamSink_RTA* Sink() { return RtaSinkObject(FSink); }

  TComponent* FOwner = nullptr;
  TRtaProbeClient* FClient = nullptr;
  IRef<IkyxMediaStreamSink2> FSink;
  IRef<TRtaExceptionRecorder> FRecorder;
  std::unique_ptr<TServiceScope<IkyxApplicationExceptionHandler>> FScope;
};

}  // namespace kyx::test
