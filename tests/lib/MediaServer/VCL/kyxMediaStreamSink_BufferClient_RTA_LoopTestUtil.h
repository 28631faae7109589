#pragma once
// A measurement loop without a sound card: the generator stream source plays
// into its source connection, the loop turns what was played into what is
// recorded (a polynomial y = Σ a_k·x^k per sample after a delay in samples,
// as an analogue chain would), and the recorded buffers go into the sink
// connection of an analysis buffer client. Both connections are driven as the
// media server drives them: the rate, the format, the buffers, the stream
// states, then one Read and one Write per block at the same stream position.
// The stream format is 32-bit float: the recorded samples are the loop's
// output rounded to float.
//
//   TBCLoopStream loop(generator, client, {.Rate = 48000, .BlockFrames = 480, .Delay = 1234,
//                                          .Polynomial = {0, 1, 0.1, 0.2}});
//   loop.Start();            // user-interface thread
//   loop.Block();            // the media-server thread's part: one block
//   loop.Stop();             // user-interface thread
//
// Block allocates nothing once started, apart from the played samples that
// a loop keeps when asked to (KeepPlayed, reserved beforehand).

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSource_RTA_Generator.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaServerCore.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"

namespace kyx::test {

struct TBCLoopOptions {
  uint32_t Rate = 48000;
  uint16_t Channels = 2;
  // Frames per Read and Write; the connections' buffers hold BufferParts of them.
  uint32_t BlockFrames = 480;
  uint32_t BufferParts = 2;
  // Samples from a played sample to its recorded result.
  uint32_t Delay = 0;
  // a0, a1, ...; empty: y = x.
  std::vector<double> Polynomial;
};

// A buffer client, a generator source when asked for, and an event queue
// with one event whose handler the test sets, all made as if loaded from a
// form (so that they outlive their stream) and freed with Owner.
struct TBCLoopComponents {
  explicit TBCLoopComponents(bool AGenerator) {
    Owner->ComponentStateInclude(csLoading);
    Client = Create<TkyxMediaStreamSink_BufferClient_RTA>(Owner.get());
    if (AGenerator) Generator = Create<TkyxMediaStreamSource_RTAClient_Generator>(Owner.get());
    Queue = Create<TkyxMediaStream_RTAEventQueue>(Owner.get());
    Event = Create<TkyxMediaStream_RTAEvent>(Owner.get());
    Owner->ComponentStateExclude(csLoading);
    Event->QueueSet(Queue);
  }

  std::unique_ptr<TComponent> Owner{new TComponent(nullptr)};
  TkyxMediaStreamSink_BufferClient_RTA* Client = nullptr;
  TkyxMediaStreamSource_RTAClient_Generator* Generator = nullptr;
  TkyxMediaStream_RTAEventQueue* Queue = nullptr;
  TkyxMediaStream_RTAEvent* Event = nullptr;
};

inline double BCLoop_PolynomialOf(const std::vector<double>& ACoefficients, double AX) {
  if (ACoefficients.empty()) return AX;
  double y = 0;
  for (size_t k = ACoefficients.size(); k-- > 0;) y = y * AX + ACoefficients[k];
  return y;
}

class TBCLoopStream {
public:
  // Either end may be missing: without a generator the loop plays silence,
  // without a client nothing is recorded.
  TBCLoopStream(TkyxMediaStreamSource_RTAClient_Generator* AGenerator, TkyxMediaStreamSink_BufferClient_RTA* AClient,
                TBCLoopOptions AOptions)
      : FOptions(std::move(AOptions)) {
    FFormat = TkyxMediaFormat_WaveData::CoCreate<float>(FOptions.Channels, 0);
    if (AGenerator != nullptr) FSource = AGenerator->StreamSourceDefaultCreate("Stimulus @ loop");
    if (AClient != nullptr) FSink = AClient->StreamSinkDefaultCreate("Analysis @ loop");
    const size_t samples = size_t(FOptions.BlockFrames) * FOptions.Channels;
    FRender.resize(samples);
    FCapture.resize(samples);
    FDelayLine.assign(size_t(FOptions.Delay) * FOptions.Channels,
                      float(BCLoop_PolynomialOf(FOptions.Polynomial, 0.0)));
  }
  ~TBCLoopStream() { Stop(); }
  TBCLoopStream(const TBCLoopStream&) = delete;
  TBCLoopStream& operator=(const TBCLoopStream&) = delete;

  // Keeps the first AFrames played samples of channel 0.
  void KeepPlayed(size_t AFrames) { FPlayed.reserve(AFrames); }
  const std::vector<float>& Played() const { return FPlayed; }

  // The rate, the format, the buffers and the running state, on both
  // connections (user-interface thread).
  void Start() {
    const uint32_t bytes = FFormat->BufferSizeOf(FOptions.BlockFrames * FOptions.BufferParts);
    for (IkyxMediaStreamConnection* c : Connections()) {
      c->SampleRateChanged(FOptions.Rate);
      c->Reset(kyxmscsDisconnected, kyxmscsStopped, FFormat);
      c->BuffersInitializedNotify(bytes, FOptions.BufferParts);
    }
    for (IkyxMediaStreamConnection* c : Connections()) c->Reset(kyxmscsStopped, kyxmscsPaused, FFormat);
    for (IkyxMediaStreamConnection* c : Connections()) c->Reset(kyxmscsPaused, kyxmscsRunning, FFormat);
    FStarted = true;
  }

  // The stream stops and disconnects (user-interface thread).
  void Stop() {
    if (!FStarted) return;
    FStarted = false;
    for (IkyxMediaStreamConnection* c : Connections()) c->Reset(kyxmscsRunning, kyxmscsStopped, FFormat);
    for (IkyxMediaStreamConnection* c : Connections()) c->Reset(kyxmscsStopped, kyxmscsDisconnected, FFormat);
    FSource.reset();
    FSink.reset();
  }

  // One block at the next stream position: played, looped, recorded. The
  // results of both calls are kept (media-server thread).
  void Block() {
    TkyxMediaStreamChunkHeader header;
    header.BufferSizeInBytes = FRender.size() * sizeof(float);
    header.PBufferFormat = &FFormat;
    header.Position = FPosition;
    size_t read = 0;
    if (FSource) {
      LastRead = FSource->Read(&header, FRender.data(), read);
      if (read < header.BufferSizeInBytes)
        std::memset(reinterpret_cast<uint8_t*>(FRender.data()) + read, 0, header.BufferSizeInBytes - read);
    } else {
      std::memset(FRender.data(), 0, header.BufferSizeInBytes);
    }
    const uint16_t channels = FOptions.Channels;
    for (uint32_t i = 0; i < FOptions.BlockFrames; ++i) {
      if (FPlayed.size() < FPlayed.capacity()) FPlayed.push_back(FRender[size_t(i) * channels]);
      for (uint16_t c = 0; c < channels; ++c) {
        const size_t at = size_t(i) * channels + c;
        const float y = float(BCLoop_PolynomialOf(FOptions.Polynomial, double(FRender[at])));
        if (FDelayLine.empty()) {
          FCapture[at] = y;
        } else {
          float& slot = FDelayLine[FDelayIndex * channels + c];
          FCapture[at] = slot;
          slot = y;
        }
      }
      if (!FDelayLine.empty()) FDelayIndex = (FDelayIndex + 1) % FOptions.Delay;
    }
    if (FSink) LastWrite = FSink->Write(&header, FCapture.data());
    FPosition += FOptions.BlockFrames;
  }

  uint64_t PositionGet() const { return FPosition; }
  const TBCLoopOptions& OptionsGet() const { return FOptions; }

  HRESULT LastRead = S_OK;
  HRESULT LastWrite = S_OK;

private:
  std::vector<IkyxMediaStreamConnection*> Connections() {
    std::vector<IkyxMediaStreamConnection*> result;
    if (FSource) result.push_back(FSource.get());
    if (FSink) result.push_back(FSink.get());
    return result;
  }

  TBCLoopOptions FOptions;
  IRef<IkyxMediaFormat> FFormat;
  IRef<IkyxMediaStreamSource2> FSource;
  IRef<IkyxMediaStreamSink2> FSink;
  std::vector<float> FRender;
  std::vector<float> FCapture;
  // Delay × channels, interleaved; FDelayIndex the frame read and written next.
  std::vector<float> FDelayLine;
  size_t FDelayIndex = 0;
  std::vector<float> FPlayed;
  uint64_t FPosition = 0;
  bool FStarted = false;
};

}  // namespace kyx::test
