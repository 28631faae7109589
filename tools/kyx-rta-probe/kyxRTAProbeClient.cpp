/*
 * Sums each buffer's samples per channel on the media-server thread and passes the result on in
 * three ways: running totals in a locked state object, a packet in the queue, and an event at the
 * buffer's position. A format change stores the channel count and the next buffer initialisation
 * sizes the state to it, so the count has to arrive first. While the sizes disagree, buffers still
 * go through but count as state misses and publish zeros.
 */
#include "tools/kyx-rta-probe/kyxRTAProbeClient.h"

#include <algorithm>

namespace kyx {

TkyxRTAProbePacketQueue* kyxRTAProbe_PacketQueueCreate(int32_t ACapacity) {
  return Create<TkyxRTAProbePacketQueue>(
      ACapacity,
      [](TkyxMediaStreamIOQueuePacket*& APacket) {
        APacket = new TkyxMediaStreamIOQueuePacket({CkyxRTAProbe_PacketChannels});
      },
      &TkyxMediaStreamIOQueuePacket::_Reset, &TkyxMediaStreamIOQueuePacket::_Clear);
}

void kyxRTAProbe_ChunkSum(const double* const* AChannels, int32_t AChannelCount, int32_t ASampleCount,
                          double* ASums) {
  for (int32_t c = 0; c < AChannelCount; ++c) {
    const double* x = AChannels[c];
    // Four partial sums: the additions do not wait for each other.
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    int32_t i = 0;
    // With 10 samples this loop takes 0 to 7 and the next one adds 8 and 9 to s0. Four partial
    // sums round differently from one left-to-right sum, so the last bits can differ.
    for (; i + 4 <= ASampleCount; i += 4) {
      s0 += x[i];
      s1 += x[i + 1];
      s2 += x[i + 2];
      s3 += x[i + 3];
    }
    for (; i < ASampleCount; ++i) s0 += x[i];
    ASums[c] = (s0 + s1) + (s2 + s3);
  }
}

TkyxRTAProbeClient::TkyxRTAProbeClient(TComponent* AOwner, TkyxRTAProbeCounters* ACounters,
                                       TkyxRTAProbePacketQueue* APackets)
    : TkyxMediaStreamSink_RTAClient(AOwner),
      FCounters(ACounters),
      FPackets(APackets),
      FState([this](TkyxRTAProbeState*& AState) { StateInitialize(AState); }, {}, {},
             [this](TkyxRTAProbeState* AState) { return StateUpdateNeededCheck(AState); }) {}

TkyxRTAProbeClient::~TkyxRTAProbeClient() = default;

void TkyxRTAProbeClient::StateInitialize(TkyxRTAProbeState*& AState) {
  const auto channels = size_t(FChannelCount.load(std::memory_order_acquire));
  // An existing object is reused, but both vectors are zeroed, so the running totals start again.
  if (AState == nullptr) AState = new TkyxRTAProbeState;
  AState->Sums.assign(channels, 0.0);
  AState->Totals.assign(channels, 0.0);
}

bool TkyxRTAProbeClient::StateUpdateNeededCheck(TkyxRTAProbeState* AState) {
  return AState == nullptr || AState->Totals.size() != size_t(FChannelCount.load(std::memory_order_acquire));
}

void TkyxRTAProbeClient::StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                                   const IRef<IkyxMediaFormat>& AFormat) {
  TkyxMediaStreamSink_RTAClient::StreamFormatChangedNotify(AChannelCount, ASampleRate, AFormat);
  FChannelCount.store(AChannelCount, std::memory_order_release);
}

void TkyxRTAProbeClient::DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount) {
  TkyxMediaStreamSink_RTAClient::DoBuffersInitialized(ASampleCount, APartCount);
  FState.Update();
}

void TkyxRTAProbeClient::StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) {
  ASampleCountProcessed = 0;
  if (APChunk == nullptr) return;
  const int32_t channels = APChunk->ChannelCount;
  const int32_t count = APChunk->SampleCount;
  const auto position = int64_t(APChunk->Position);
  // Position 0 passes as a restart, a negative FPositionNext as the first chunk. After 480 samples
  // at 960 the next chunk is due at 1440; one at 1920 counts a single gap, since the expectation
  // then moves on from there.
  if (FPositionNext >= 0 && position != FPositionNext && position != 0)
    FCounters->PositionGaps.fetch_add(1, std::memory_order_relaxed);
  FPositionNext = position + count;

  TkyxRTAProbeState* state = FState.LockRT();
  // Summing into a state sized for fewer channels would write past the end of its vectors.
  const bool fits = state != nullptr && state->Sums.size() == size_t(channels);
  if (fits) {
    kyxRTAProbe_ChunkSum(APChunk->PData, channels, count, state->Sums.data());
    for (int32_t c = 0; c < channels; ++c) state->Totals[size_t(c)] += state->Sums[size_t(c)];
  } else {
    FCounters->StateMisses.fetch_add(1, std::memory_order_relaxed);
  }
  if (TkyxMediaStreamIOQueuePacket* packet = FPackets->PacketCreate()) {
    double* slot = packet->SlotDataOf(0);
    // A misfit still publishes its position, with zeros. With 10 channels, 8 and 9 miss the packet
    // but stay in the totals.
    const int32_t kept = fits ? std::min(channels, CkyxRTAProbe_PacketChannels) : 0;
    for (int32_t c = 0; c < kept; ++c) slot[c] = state->Sums[size_t(c)];
    std::fill(slot + kept, slot + CkyxRTAProbe_PacketChannels, 0.0);
    packet->SlotDataReady(0, position);
    FPackets->PacketAdd(packet);
  } else {
    FCounters->PacketsRefused.fetch_add(1, std::memory_order_relaxed);
  }
  // The lock is held until here because the packet copy reads the state's sums.
  FState.UnlockRT(state);
  FBufferEvent.Trigger(position);

  FCounters->Frames.fetch_add(count, std::memory_order_relaxed);
  // Release order lets a reader that loads Buffers with acquire also see the relaxed counts made
  // for that buffer.
  FCounters->Buffers.fetch_add(1, std::memory_order_release);
  TkyxMediaStreamSink_RTAClient::StreamDataProcess(APChunk, ASampleCountProcessed);
}

}  // namespace kyx
