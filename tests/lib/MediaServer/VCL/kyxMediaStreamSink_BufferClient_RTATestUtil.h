#pragma once
// A rig for the analysis buffer client: the stream's notifications are made
// by hand on the main thread (buffers, format, start), chunks are fed at
// chosen stream positions (from the main thread or from a thread that plays
// the media-server thread), and the user-interface side pumps the client's
// event queue and flushes.
//
// The fed signal is known at every stream position: channel 0 is zero but
// for pulses of 1.0 (the trigger's edges) at positions the test chooses;
// every other channel c carries BcliRigValue(c, position), a ramp that
// identifies the position.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProperties.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamTrigger.h"
#include "lib/MediaServer/kyxMediaFormats.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/ClockService.h"

namespace kyx::test {

// The system's clocks, but timers of a manual clock that the test advances
// on the main thread: waits of the real-time object locks pass in real time
// while the flush timer fires only when the test says.
class TBcliTimerClock : public TInterfacedObject, public IClockService {
public:
  int64_t PerformanceCounter() override { return FSystem.PerformanceCounter(); }
  int64_t FileTime() override { return FSystem.FileTime(); }
  void SleepUntil(int64_t ADeadline) override { FSystem.SleepUntil(ADeadline); }
  std::unique_ptr<IClockAlarm> AlarmCreate(int64_t ADeadline) override { return FSystem.AlarmCreate(ADeadline); }
  std::unique_ptr<ITimer> TimerCreate() override { return Timers->TimerCreate(); }

  IRef<TManualClockService> Timers = MakeRef<TManualClockService>();

private:
  TSystemClockService FSystem;
};

// The value of channel AChannel (> 0) at stream position APosition: exact in
// doubles and different for every position of a run.
inline double BcliRigValue(int32_t AChannel, int64_t APosition) {
  return static_cast<double>(AChannel) * 1e-6 * static_cast<double>(APosition % 1000003) + 0.25;
}

class TBcliRig {
public:
  static constexpr uint32_t Rate = 48000;
  static constexpr uint32_t BufferFrames = 960;
  static constexpr uint32_t BufferParts = 2;
  static constexpr int32_t PulseLength = 16;

  explicit TBcliRig(int32_t AChannelCount = 2) : FChannelCount(AChannelCount) {
    Client = Create<TkyxMediaStreamSink_BufferClient_RTA>(nullptr);
    Client->OnChannelBuffersBindRefSet(
        [this](TObject*, int32_t, uint16_t, TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffers* ABuffers) {
          for (auto kind : SlotKinds) ABuffers->SlotGetForce(kind);
        });
    FData.resize(static_cast<size_t>(AChannelCount));
    FPointers.resize(static_cast<size_t>(AChannelCount));
  }
  ~TBcliRig() { delete Client; }
  TBcliRig(const TBcliRig&) = delete;
  TBcliRig& operator=(const TBcliRig&) = delete;

  TkyxMediaStreamRTAProperties* Props() const { return Client->PropertiesGet(); }
  TkyxMediaStreamTriggerProperties* TriggerProps() const { return Client->PropertiesGet()->TriggerGet(); }

  // Raise trigger on channel 0 at level 0.5: acquisitions of AAcquision__ms
  // with APretrigger__ms before the edge; scope window AScope__ms.
  void Configure(double AAcquision__ms, double APretrigger__ms, double AScope__ms) {
    TriggerProps()->ModeSet(mstmRaise);
    TriggerProps()->Param_ThresholdGet()->ChannelSet(0);
    TriggerProps()->Param_ThresholdGet()->LevelSet(0.5);
    TriggerProps()->Acquision__msSet(AAcquision__ms);
    TriggerProps()->Pretriggering__msSet(APretrigger__ms);
    Props()->ScopeTimeWindow__msSet(AScope__ms);
  }

  // The framework's notifications up to a running stream.
  void Start() {
    Client->BuffersInitializedNotify(BufferFrames, BufferParts);
    Client->StreamFormatChangedNotify(FChannelCount, Rate,
                                      TkyxMediaFormat_WaveData::CoCreate<float>(static_cast<uint16_t>(FChannelCount), 0));
    Client->ActiveSet(true);
    Client->StreamActiveNotify(true);
  }
  void Stop() { Client->StreamActiveNotify(false); }

  // The edges channel 0 rises at (a pulse of PulseLength samples each).
  std::set<int64_t> Edges;

  // Fills the chunk buffers for [APosition, APosition + ACount) and hands
  // them to the client (on the calling thread). Allocates nothing once the
  // buffers have grown to ACount.
  int32_t Feed(int64_t APosition, int32_t ACount) {
    ChunkFill(APosition, ACount);
    TkyxMediaStreamConnection_RTAClient::_tStreamChunk chunk;
    chunk.ChannelCount = FChannelCount;
    chunk.Position = static_cast<uint64_t>(APosition);
    chunk.PData = FPointers.data();
    chunk.SampleCount = ACount;
    int32_t processed = -1;
    Client->StreamDataProcess(&chunk, processed);
    return processed;
  }
  // Grows the buffers for chunks of up to ACount samples.
  void Reserve(int32_t ACount) {
    for (size_t c = 0; c < FData.size(); ++c) {
      if (FData[c].size() < static_cast<size_t>(ACount)) FData[c].resize(static_cast<size_t>(ACount));
      FPointers[c] = FData[c].data();
    }
  }
  // Feeds [AFrom, ATo) in chunks of AChunk samples.
  void FeedRange(int64_t AFrom, int64_t ATo, int32_t AChunk) {
    Reserve(AChunk);
    for (int64_t p = AFrom; p < ATo; p += AChunk) Feed(p, static_cast<int32_t>(std::min<int64_t>(AChunk, ATo - p)));
  }

  double Expected(int32_t AChannel, int64_t APosition) const {
    if (APosition < 0) return 0.0;
    if (AChannel > 0) return BcliRigValue(AChannel, APosition);
    auto it = Edges.upper_bound(APosition);
    if (it == Edges.begin()) return 0.0;
    --it;
    return APosition - *it < PulseLength ? 1.0 : 0.0;
  }

  // The user-interface side: the event queue is drained, then the flush.
  void PumpAndFlush() {
    Client->OutQueueRT_EventsQueueGet()->Pump();
    Client->Flush();
  }

  // The slot of kind AKind of channel AChannel after a flush (nullptr without).
  TkyxDataSlotVectorOfDouble* Slot(int32_t AChannel, BufferClient_RTA::_tSlotKind AKind) const {
    auto* buffers = Client->BuffersGet();
    if (AChannel >= buffers->Count()) return nullptr;
    TkyxDataSlotVectorOfDouble* slot = nullptr;
    return buffers->Items(AChannel)->SlotGetCheck(AKind, slot) ? slot : nullptr;
  }

  TkyxMediaStreamSink_BufferClient_RTA* Client = nullptr;
  std::vector<BufferClient_RTA::_tSlotKind> SlotKinds{BufferClient_RTA::dsbskAcquision, BufferClient_RTA::dsbskScope};

private:
  void ChunkFill(int64_t APosition, int32_t ACount) {
    Reserve(ACount);
    for (int32_t c = 0; c < FChannelCount; ++c)
      for (int32_t i = 0; i < ACount; ++i) FData[static_cast<size_t>(c)][static_cast<size_t>(i)] = Expected(c, APosition + i);
  }

  int32_t FChannelCount;
  std::vector<std::vector<double>> FData;
  std::vector<double*> FPointers;
};

}  // namespace kyx::test
