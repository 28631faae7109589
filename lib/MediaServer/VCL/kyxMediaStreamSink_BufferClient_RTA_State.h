#pragma once
// The sample history of the analysis buffer client.
//
// `_tState` keeps, for every channel, a ring of the last `Depth` samples of
// the stream, and beside it the rings derived while writing: the scaled
// signal ((x + Addendum) × Multiplier per channel), its running mean (DC) and
// its running RMS. The media-server thread writes chunk by chunk at absolute
// stream positions; the output queues read spans back by stream position.
// Positions outside [PositionFrom, Position) read as zeros.
//
//   _tState state(1000, 2, /*DC*/ 480, /*RMS*/ 480, 0.0, {{0.0, 2.0}, {0.1, 1.0}});
//   double* channels[2] = {left, right};
//   state.Update(std::span<double* const>(channels, 2), 480, 48000);   // server thread
//   state.ReadScaled(47900, 960, 0, out);   // 420 zeros, then 480 scaled samples, then 60 zeros
//
// Writing allocates nothing: every ring, the 256-sample zero source for gaps
// and the running calculators are made by the constructor.
//
// One thread writes (the media-server thread) and never waits; readers on
// another thread (the user-interface thread) may run at the same time. The
// positions are published as one consistent snapshot under a sequence
// counter (odd while the writer changes them), the ring samples are atomic
// stores and loads (plain moves on x86), and before writing a chunk the
// writer announces how far it is about to write. A reader copies from the
// ring and then checks that announcement: when the writer has meanwhile
// begun to overwrite any part of the range asked for (or had already passed
// it before the read), the reader returns false (an overrun) and the copied
// samples must not be used. Positions before the history began were never
// written and are not an overrun.
//
// A chunk that lies behind the history (a stream that restarted its
// positions) starts the history again at the chunk, as in an empty state,
// and is counted in BackwardChunkCount; the chunk's samples are kept. As
// after Reset, the ring places before the chunk still hold what they held.
//
// A history that began with the stream's first chunk reads zeros before
// it: nothing was lost there. A history that began again while the stream
// ran (a backward chunk, or Reset(true) for a state swapped in mid-stream)
// has lost what came before its start: a read that needs any position from
// 0 up to that start returns false (an overrun), so that a span reaching
// back there is never delivered with zeros in place of the signal.
//
// A chunk longer than the rings leaves only its last Depth samples in them,
// but the DC and RMS windows are fed every sample of it, so they read the
// same as if the chunk had come in pieces.
//
// `_tAcquision` is the half-open span of stream positions that the output
// queues schedule and cut out of the history.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "lib/Math/kyxMathUtils.h"
#include "lib/Math/kyxMathUtils_RunningWindow.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"

namespace kyx::BufferClient_RTA {

// A scheduled span [PositionFrom, PositionTo) of stream positions.
struct _tAcquision {
  int64_t PositionFrom = 0;
  int64_t PositionTo = 0;

  bool IsEmpty() const { return PositionFrom >= PositionTo; }
  void Clear() { PositionFrom = PositionTo; }
  // Samples in the span; 0 when empty.
  int64_t Dimention() const { return IsEmpty() ? 0 : PositionTo - PositionFrom; }
  // A history that reached APosition holds the whole span.
  bool IsAvailable(int64_t APosition) const { return !IsEmpty() && APosition >= PositionTo; }
  bool operator==(const _tAcquision&) const = default;
};

class _tState {
public:
  // C rings of D doubles in one zero-filled block that starts with the C
  // channel pointers.
  struct _tSlot {
    struct _tChannels {
      int32_t Count = 0;
      double* const* Items = nullptr;
    };

    std::unique_ptr<std::byte[]> _FData;
    size_t _FDataSize = 0;
    _tChannels PChannels;
    int32_t Depth = 0;

    // AChannelCount and ADepth at least 0; either 0 gives an empty slot.
    static _tSlot Create(int32_t AChannelCount, int32_t ADepth);
    // The block length plus the record.
    int64_t MemSize() const;
    bool HasData() const { return _FDataSize > 0; }
    double* Channel(int32_t AChannel) const { return PChannels.Items[AChannel]; }
  };

  // ADepth and AChannelCount above 0; the scale-factor list empty or one per
  // channel (assertions). The DC ring exists when the DC window is valid
  // (above 0 or -1), the RMS ring when the RMS window is above 0, the scaled
  // ring when there are scale factors. A window of one sample gives the
  // signal itself as its mean and its magnitude as its RMS.
  // ARMSSlopeScaleFactor is accepted and not used.
  _tState(int32_t ADepth, int32_t AChannelCount, TkyxWeightingWindow ADCTimeWeighting__samples,
          int32_t ARMSTimeWeighting__samples, double ARMSSlopeScaleFactor,
          const std::vector<TkyxScaleFactor>& AChannelScaleFactors);
  ~_tState();
  _tState(const _tState&) = delete;
  _tState& operator=(const _tState&) = delete;

  // Same channel count and windows, and scale factors equal within 1e-12.
  bool Match(int32_t AChannelCount, TkyxWeightingWindow ADCTimeWeighting__samples,
             int32_t ARMSTimeWeighting__samples, const std::vector<TkyxScaleFactor>& AChannelScaleFactors) const;

  // Writes ASampleCount samples of each channel that both the state and
  // AData have, the first at stream position AChunkPosition (>= 0). A chunk
  // after Position is preceded by zeros for the gap; one before Position
  // restarts the history at it. A null channel pointer writes zeros; a
  // count of 0 or less changes nothing. Media-server thread; allocates
  // nothing.
  void Update(std::span<double* const> AData, int32_t ASampleCount, int64_t AChunkPosition);
  void Update(std::span<const double* const> AData, int32_t ASampleCount, int64_t AChunkPosition);

  // Position, PositionFrom and the write index become 0 and the DC and RMS
  // calculators start again; the ring contents stay. AMidStream: the stream
  // is already running, so the positions before the next chunk were lost
  // (reads of them are overruns) rather than never written.
  void Reset(bool AMidStream = false);

  // Each reads [APositionFrom, APositionFrom + ASampleCount) of channel
  // AChannel into AData; positions outside the history are zeros. ReadInput
  // reads the raw ring, ReadScaled the scaled one (zeros without scale
  // factors), Read the scaled ring when there is one and else the raw ring,
  // ReadDC the running mean (zeros without a DC ring). ReadRMS reads the
  // running RMS and leaves AData untouched without an RMS ring. A channel
  // outside the state fails the consistency check. Each returns false when
  // the writer overwrote part of the range while it was being copied (the
  // data is then unusable), else true.
  bool ReadInput(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const;
  bool ReadScaled(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const;
  bool Read(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const;
  bool ReadDC(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const;
  bool ReadRMS(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const;

  // The channel's factor; the identity when the list is empty or too short.
  TkyxScaleFactor ChannelScaleFactorGet(int32_t AChannelIndex) const;

  int32_t ChannelCount() const { return FChannelCount; }
  const std::vector<TkyxScaleFactor>& ChannelScaleFactors() const { return FChannelScaleFactors; }
  int32_t Depth() const { return FDepth; }
  // Each position on its own; CountAvailable from one consistent snapshot.
  int64_t Position() const { return FPosition_.load(std::memory_order_acquire); }
  int64_t PositionFrom() const { return FPositionFrom_.load(std::memory_order_acquire); }
  int64_t CountAvailable() const;
  int32_t PositionBufferWrite() const { return FPositionBufferWrite.load(std::memory_order_acquire); }
  TkyxWeightingWindow DCTimeWeighting__samples() const { return FDCTimeWeighting__samples; }
  int32_t RMSTimeWeighting__samples() const { return FRMSTimeWeighting__samples; }
  bool HasScaled() const { return FInputScaled.HasData(); }
  bool HasDC() const { return FInputDC.HasData(); }
  bool HasRMS() const { return FInputRMS.HasData(); }
  // Bytes of the slots and calculators.
  int64_t MemSize() const { return FMemSize; }
  // "c<channels>Xd<depth>:m<MiB, 3 decimals>Mb{s<scale factors>|dc<DC window>|rms<RMS window>}".
  const std::string& LogIdS() const { return FLogIdS; }
  // Chunks that arrived behind the history and restarted it.
  int64_t BackwardChunkCount() const { return FBackwardChunkCount.load(std::memory_order_relaxed); }

private:
  // The positions as published together by the writer. Total counts every
  // sample position the rings have advanced by since creation (Reset and a
  // restart add a whole Depth, so older contents count as overwritten).
  struct _tSnapshot {
    int64_t Position = 0;
    int64_t PositionFrom = 0;
    int64_t Total = 0;
    // Where the history began (its first chunk after creation, Reset or a
    // restart): what lies before it was never written and is not lost.
    int64_t Start = 0;
    int32_t Write = 0;
    // The history began again while the stream ran: positions from 0 up to
    // Start (all of them while the history is empty) were lost.
    bool Restarted = false;
  };
  // Samples converted per step of a piece (the scratch length).
  static constexpr int32_t CScratchSize = 256;

  _tSnapshot SnapshotGet() const;
  // Writer: publishes new positions as one snapshot.
  void SnapshotPublish(int64_t APosition, int64_t APositionFrom, int32_t AWrite, int64_t ATotal, int64_t AStart,
                       bool ARestarted);
  // Writer: the positions, totals and running calculators of a history that
  // begins again; AChunkPosition >= 0 publishes it as begun at that chunk.
  void Restart(bool AMidStream, int64_t AChunkPosition);
  template <typename TPointer>
  void UpdateT(std::span<TPointer const> AData, int32_t ASampleCount, int64_t AChunkPosition);
  // Writes ACount samples per channel (null source: zeros) through the ring
  // plan; AProvider(channel) gives the source of a channel.
  template <typename TSource>
  void WriteSamples(const TSource& ASource, int32_t ACount);
  // One channel's samples, in steps of the scratch, into the rings from
  // ARingIndex; without AStoreRings only the running calculators see them
  // (samples of a chunk longer than the rings that no ring keeps).
  void WritePiece(const double* ASource, int32_t AChannel, int32_t AOffset, int32_t ARingIndex, int32_t ACount,
                  bool AStoreRings = true);
  bool ReadSlot(const _tSlot& ASlot, int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel,
                double* AData) const;

  int32_t FChannelCount = 0;
  std::vector<TkyxScaleFactor> FChannelScaleFactors;
  int32_t FDepth = 0;
  std::atomic<int64_t> FPosition_{0};
  std::atomic<int64_t> FPositionFrom_{0};
  std::atomic<int32_t> FPositionBufferWrite{0};
  _tSlot FInput;
  _tSlot FInputScaled;
  _tSlot FInputDC;
  std::vector<TkyxMean_RunningWindow_Calculator> FInputDCCalc;
  TkyxWeightingWindow FDCTimeWeighting__samples;
  int32_t FRMSTimeWeighting__samples = 0;
  _tSlot FInputRMS;
  std::vector<TkyxRMS_RunningWindow_Calculator> FRMSCalc;
  _tSlot FInput_ZEROS;
  std::string FLogIdS;
  int64_t FMemSize = 0;
  std::atomic<int64_t> FBackwardChunkCount{0};
  // Even while the snapshot is stable, odd while the writer changes it.
  std::atomic<uint32_t> FSnapshotSeq{0};
  // Total of the published snapshot, and the total the writer has begun to
  // write up to (stored before the ring stores of a chunk).
  std::atomic<int64_t> FWriteTotal{0};
  std::atomic<int64_t> FWriteTotalEnd{0};
  std::atomic<int64_t> FPositionStart{0};
  std::atomic<bool> FRestarted{false};
  // Writer's scratch: raw, scaled and derived samples of one step.
  double FScratch[3][CScratchSize] = {};
};

}  // namespace kyx::BufferClient_RTA
