#pragma once
// The analysis client of kyx-rta-probe and of the buffer-cost benchmark. Per
// buffer, on the media-server thread, it
// - sums the samples of every channel,
// - adds the sums to the running totals of its state object, which it reads
//   through a real-time object lock (the user-interface thread prepares a
//   state for the stream's channel count when the buffers are initialised),
// - raises one analysis event at the buffer's stream position,
// - publishes the sums as one slot-data packet (slot 0: one sum per channel,
//   at the buffer's position),
// and consumes the whole chunk.
//
//   TkyxRTAProbeCounters counters;
//   auto* client = Create<TkyxRTAProbeClient>(owner, &counters, packets);
//   client->BufferEventGet()->TargetSet(event);     // an event of a started queue
//   client->EndpointSet(endpoint);
//
// The counters and the packet queue belong to the caller: a client made at
// run time frees itself when its stream disconnects, and what it counted
// stays readable. Nothing on the data path allocates or waits.

#include <atomic>
#include <cstdint>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_Buffer.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/MediaServer/kyxPacketIOQueueT.h"

namespace kyx {

// The channels a packet has room for; a stream with more channels
// publishes the first ones.
inline constexpr int32_t CkyxRTAProbe_PacketChannels = 8;

using TkyxRTAProbePacketQueue = TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>;

// A packet queue of ACapacity packets whose slot 0 holds
// CkyxRTAProbe_PacketChannels doubles.
TkyxRTAProbePacketQueue* kyxRTAProbe_PacketQueueCreate(int32_t ACapacity);

// ASums[c] = the sum of the ASampleCount samples of channel c, for every
// channel below AChannelCount.
void kyxRTAProbe_ChunkSum(const double* const* AChannels, int32_t AChannelCount, int32_t ASampleCount,
                          double* ASums);

// What the client counted; written on the media-server thread.
struct TkyxRTAProbeCounters {
  std::atomic<int64_t> Frames{0};
  std::atomic<int64_t> Buffers{0};
  // Chunks whose position did not continue the previous chunk's end.
  std::atomic<int64_t> PositionGaps{0};
  // Buffers that found no state object of their channel count.
  std::atomic<int64_t> StateMisses{0};
  // Buffers that found every packet taken.
  std::atomic<int64_t> PacketsRefused{0};
};

// The state read through the object lock, sized for one channel count:
// the sums of the buffer in hand and the running totals, one per channel.
struct TkyxRTAProbeState {
  std::vector<double> Sums;
  std::vector<double> Totals;
};

class TkyxRTAProbeClient : public TkyxMediaStreamSink_RTAClient {
public:
  // ACounters and APackets must outlive the stream (not the client).
  TkyxRTAProbeClient(TComponent* AOwner, TkyxRTAProbeCounters* ACounters, TkyxRTAProbePacketQueue* APackets);
  ~TkyxRTAProbeClient() override;

  // The source of the per-buffer event; target it at an event of a queue.
  TkyxMediaStream_RTAEventSource* BufferEventGet() { return &FBufferEvent; }
  // The channel count of the stream format (0 before one is known).
  int32_t ChannelCountGet() const { return FChannelCount.load(std::memory_order_acquire); }

  void StreamDataProcess(_PtStreamChunk APChunk, int32_t& ASampleCountProcessed) override;
  void StreamFormatChangedNotify(int32_t AChannelCount, uint32_t ASampleRate,
                                 const IRef<IkyxMediaFormat>& AFormat) override;

protected:
  // Prepares the state for the current channel count (user-interface thread).
  void DoBuffersInitialized(uint32_t ASampleCount, uint32_t APartCount) override;

private:
  void StateInitialize(TkyxRTAProbeState*& AState);
  bool StateUpdateNeededCheck(TkyxRTAProbeState* AState);

  TkyxRTAProbeCounters* FCounters;
  TkyxRTAProbePacketQueue* FPackets;
  TkyxMediaStream_RTAEventSource FBufferEvent;
  // Before FState: its first state is prepared in its constructor.
  std::atomic<int32_t> FChannelCount{0};
  TkyxRTObjectLock<TkyxRTAProbeState> FState;
  // The stream position the next chunk should start at; -1 before the first
  // (media-server thread only).
  int64_t FPositionNext = -1;
};

}  // namespace kyx
