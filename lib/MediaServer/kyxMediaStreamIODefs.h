#pragma once
// Small shared pieces of the real-time analysis streams: the slot-data packet
// that the media-server thread fills and the user-interface thread reads, the
// linear scale factor applied to samples, and the counter of samples
// processed within a window of fixed length.
//
//   const int32_t dims[] = {3, 1};
//   TkyxMediaStreamIOQueuePacket packet(dims);      // two slots, zero-filled
//   packet.SlotDataOf(0)[2] = 0.5;                  // media-server thread
//   packet.SlotDataReady(0, 100);
//   int64_t pos;
//   if (packet.SlotDataReadyCheck(0, pos)) {        // user-interface thread
//     packet.SlotDataRead(0, dest, 3);
//   }
//
//   TkyxScaleFactor f{1.0, 2.0};                    // y = (x + 1) * 2
//   f.Apply(src, dst, n);
//
//   TkyxMediaStreamProcessingWindow w;
//   w.Setup(10);
//   w.CheckProcess(4);                              // 4
//   w.CheckProcess(8);                              // 6, then EOF

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "platform/rtl/Object.h"
#include "platform/rtl/SysUtils.h"

namespace kyx {

// One preallocated block of doubles divided into slots, each slot with a
// ready flag and a stream position. The block holds the slot headers first,
// then the doubles of slot 0, slot 1, ... back to back; it is zero-filled at
// creation and never reallocated, so filling, reading, clearing and resetting
// allocate nothing. The packet has no lock of its own: the packet queue hands
// it from the media-server thread (which resets it and fills it) to the
// user-interface thread (which reads it and clears it).
class TkyxMediaStreamIOQueuePacket : public TObject {
public:
  // The position of a slot that holds no data: the lowest 64-bit integer,
  // so that -1 stays an ordinary stream position.
  static constexpr int64_t PositionEmpty = std::numeric_limits<int64_t>::min();

  struct _tSlotHeader {
    int32_t Dimension;
    double* Data;
    int64_t Position;
    bool Ready;
  };

  // One slot per entry of ADimensions; no slot at all, or a dimension below 1,
  // fails the consistency check.
  explicit TkyxMediaStreamIOQueuePacket(std::span<const int32_t> ADimensions);
  TkyxMediaStreamIOQueuePacket(std::initializer_list<int32_t> ADimensions)
      : TkyxMediaStreamIOQueuePacket(std::span<const int32_t>(ADimensions.begin(), ADimensions.size())) {}
  ~TkyxMediaStreamIOQueuePacket() override;

  // Zeroes every double of every slot; the slot marks stay.
  void Clear();
  // Empties every slot mark (not ready, empty position) and PositionMax
  // becomes -1; the doubles stay.
  void Reset();
  // The packet queue's reset and clear handlers; a null packet fails the
  // consistency check.
  static void _Clear(TkyxMediaStreamIOQueuePacket* APacket);
  static void _Reset(TkyxMediaStreamIOQueuePacket* APacket);

  // Every slot index must lie in 0 .. SlotCount() - 1 (consistency check).
  double* SlotDataOf(int32_t ASlot) const;
  // Copies ACount doubles from the start of the slot. A count outside
  // 0 .. the slot's dimension fails the consistency check instead of
  // reading past the slot.
  void SlotDataRead(int32_t ASlot, double* ADest, int32_t ACount) const;
  // Marks the slot ready at APosition (not PositionEmpty: consistency
  // check) and raises PositionMax to it.
  void SlotDataReady(int32_t ASlot, int64_t APosition);
  // The slot's ready flag; APosition receives its position. A slot whose
  // flag disagrees with its position fails the consistency check.
  bool SlotDataReadyCheck(int32_t ASlot, int64_t& APosition) const;

  int32_t SlotCount() const { return FSlotCount; }
  // The highest position marked ready since creation or the last Reset;
  // -1 when none.
  int64_t PositionMax() const { return FPositionMax; }
  // The packet object's size plus the length of its block.
  int64_t MemSize() const { return FMemSize; }

private:
  _tSlotHeader& HeaderOf(int32_t ASlot) const;

  std::unique_ptr<std::byte[]> FData;
  size_t FDataSize = 0;
  int32_t FSlotCount = 0;
  int64_t FPositionMax = -1;
  int64_t FMemSize = 0;
};

// A linear correction of samples: y = (x + Addendum) * Multiplier.
struct TkyxScaleFactor {
  double Addendum = 0.0;
  double Multiplier = 1.0;

  static TkyxScaleFactor Identity() { return {0.0, 1.0}; }
  static TkyxScaleFactor Offset(double AAddendum) { return {AAddendum, 1.0}; }

  // Applies the factor to ACount values; source and destination may be the
  // same buffer. Skips the addition when Addendum is exactly 0 and copies
  // when the factor is neutral. The single-precision form computes in double
  // precision and rounds each result.
  void Apply(const double* ASource, double* ADest, int32_t ACount) const;
  void Apply(const float* ASource, float* ADest, int32_t ACount) const;

  // A new array whose element i is (Addendum_i, Multiplier_i * A).
  static std::vector<TkyxScaleFactor> Multiply(double A, const std::vector<TkyxScaleFactor>& AFactors);
  // Longer arrays compare greater; equal lengths compare element by
  // element, the Addendum first and the Multiplier only when the Addenda
  // agree within APrecision.
  static TComparisonResult Compare(const std::vector<TkyxScaleFactor>& ALeft,
                                   const std::vector<TkyxScaleFactor>& ARight, double APrecision);
};

// number * factor: the number times the Multiplier.
inline double operator*(double A, const TkyxScaleFactor& F) { return A * F.Multiplier; }
// factor * number: the factor with its Multiplier scaled.
inline TkyxScaleFactor operator*(const TkyxScaleFactor& F, double A) { return {F.Addendum, F.Multiplier * A}; }
// number / factor: the number divided by the Multiplier.
inline double operator/(double A, const TkyxScaleFactor& F) { return A / F.Multiplier; }
// factor / number: the Multiplier divided by the number.
inline double operator/(const TkyxScaleFactor& F, double A) { return F.Multiplier / A; }

// Counts the samples processed within a window of Samples samples; the
// generator stream source keeps one per signal, silence, period and start
// headroom.
struct TkyxMediaStreamProcessingWindow {
  int64_t Samples = 0;
  int64_t Processed__samples = 0;
  // Restarts since Setup.
  int64_t ResetCount = 0;

  void Setup(int64_t ASamples) {
    Samples = ASamples;
    Processed__samples = 0;
    ResetCount = 0;
  }
  void Reset() {
    Processed__samples = 0;
    ++ResetCount;
  }
  // (EOF is the C library's macro, hence the underscore.)
  bool EOF_() const { return Samples - Processed__samples <= 0; }
  // The smaller of AChunkCapacity and what is left of the window.
  int64_t Remaining(int64_t AChunkCapacity) const;
  // Counts ASamples and returns what is left (negative past the end).
  int64_t Process(int64_t ASamples) {
    Processed__samples += ASamples;
    return Samples - Processed__samples;
  }
  // Takes up to AMaximum of what is left and returns the count taken;
  // zero or negative when nothing was taken.
  int64_t CheckProcess(int64_t AMaximum);
};

}  // namespace kyx
