// The buffer client's sample history on its own: positions and the ring plan,
// gaps, reads across the history's edges, reset, backward chunks, the
// identification text, matching, the acquisition span, a randomised run
// against an exact model of the whole stream, the allocation-free write, and
// reads on one thread while another writes at full speed.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using BufferClient_RTA::_tAcquision;
using BufferClient_RTA::_tState;
using test::TAllocationGuard;

// ACount samples per channel; channel c, sample i holds c * 1e6 + AFirst + i,
// so every value names its channel and stream position.
struct TRtaHistChunk {
  std::vector<std::vector<double>> Channels;
  std::vector<const double*> Pointers;

  TRtaHistChunk(int32_t AChannelCount, int64_t AFirst, int32_t ACount) {
    Channels.resize(static_cast<size_t>(AChannelCount));
    for (int32_t c = 0; c < AChannelCount; ++c) {
      for (int32_t i = 0; i < ACount; ++i) Channels[static_cast<size_t>(c)].push_back(c * 1e6 + AFirst + i);
      Pointers.push_back(Channels[static_cast<size_t>(c)].data());
    }
  }
  std::span<const double* const> Span() const { return {Pointers.data(), Pointers.size()}; }
};

// Writes the chunk of TRtaHistChunk at APosition.
void RtaHistWrite(_tState& AState, int64_t APosition, int32_t ACount) {
  const TRtaHistChunk chunk(AState.ChannelCount(), APosition, ACount);
  AState.Update(chunk.Span(), ACount, APosition);
}

std::vector<double> RtaHistReadInput(const _tState& AState, int64_t AFrom, int32_t ACount, int32_t AChannel = 0) {
  std::vector<double> out(static_cast<size_t>(ACount), -123.0);
  AState.ReadInput(AFrom, ACount, AChannel, out.data());
  return out;
}

// --- Positions, ring plan, gaps, edges ------------------------------------------------------------

TEST(BufferClientRTAState, FirstChunkAfterStreamStartReadsOldRingBeforeIt) {
  _tState state(1000, 1, 0, 0, 0.0, {});
  RtaHistWrite(state, 48000, 480);
  EXPECT_EQ(state.Position(), 48480);
  EXPECT_EQ(state.PositionFrom(), 47480);
  EXPECT_EQ(state.CountAvailable(), 1000);
  const auto fresh = RtaHistReadInput(state, 47480, 1000);
  for (int32_t i = 0; i < 520; ++i) EXPECT_EQ(fresh[static_cast<size_t>(i)], 0.0) << i;
  for (int32_t i = 520; i < 1000; ++i) EXPECT_EQ(fresh[static_cast<size_t>(i)], 47480.0 + i) << i;

  // A reset state keeps its ring: the same chunk shows the samples that were
  // at those ring places.
  _tState reused(1000, 1, 10, 0, 0.0, {});
  RtaHistWrite(reused, 0, 1000);
  reused.Reset();
  EXPECT_EQ(reused.Position(), 0);
  EXPECT_EQ(reused.PositionFrom(), 0);
  EXPECT_EQ(reused.PositionBufferWrite(), 0);
  RtaHistWrite(reused, 48000, 480);
  const auto old = RtaHistReadInput(reused, 47480, 1000);
  for (int32_t i = 0; i < 520; ++i) EXPECT_EQ(old[static_cast<size_t>(i)], 480.0 + i) << i;
  for (int32_t i = 520; i < 1000; ++i) EXPECT_EQ(old[static_cast<size_t>(i)], 47480.0 + i) << i;
  // The running mean started again: its window holds nothing from before.
  std::vector<double> dc(2);
  reused.ReadDC(48000, 2, 0, dc.data());
  EXPECT_NEAR(dc[0], 48000.0 / 10, 1e-9);
  EXPECT_NEAR(dc[1], (48000.0 + 48001.0) / 10, 1e-9);
}

TEST(BufferClientRTAState, ChunkLongerThanDepthKeepsItsTail) {
  _tState state(1000, 2, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 300);
  RtaHistWrite(state, 300, 1500);
  EXPECT_EQ(state.PositionBufferWrite(), 0);
  EXPECT_EQ(state.Position(), 1800);
  EXPECT_EQ(state.PositionFrom(), 800);
  const auto ch1 = RtaHistReadInput(state, 800, 1000, 1);
  for (int32_t i = 0; i < 1000; ++i) EXPECT_EQ(ch1[static_cast<size_t>(i)], 1e6 + 800 + i) << i;
}

// The rings keep only the last Depth samples of a long chunk, but the running
// windows must see all of it: a DC window longer than the ring spans samples
// that never reach the ring.
TEST(BufferClientRTAState, ChunkLongerThanDepthFeedsTheWholeChunkToTheWindows) {
  _tState state(1000, 1, 2000, 1500, 0.0, {});
  RtaHistWrite(state, 0, 300);
  RtaHistWrite(state, 300, 1500);
  std::vector<double> dc(1), rms(1);
  state.ReadDC(1799, 1, 0, dc.data());
  state.ReadRMS(1799, 1, 0, rms.data());
  // Samples 0 .. 1799 hold their positions; the window of 2000 counts 200 zeros.
  EXPECT_NEAR(dc[0], (1799.0 * 1800.0 / 2) / 2000, 1e-9);
  double squares = 0;
  for (int32_t p = 300; p < 1800; ++p) squares += static_cast<double>(p) * p;
  EXPECT_NEAR(rms[0], std::sqrt(squares / 1500), 1e-9);
}

TEST(BufferClientRTAState, WriteIndexAtDepthWrapsOnTheNextWrite) {
  _tState state(100, 1, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 60);
  RtaHistWrite(state, 60, 40);
  EXPECT_EQ(state.PositionBufferWrite(), 100);
  RtaHistWrite(state, 100, 30);
  EXPECT_EQ(state.PositionBufferWrite(), 30);
  const auto all = RtaHistReadInput(state, 30, 100);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(all[static_cast<size_t>(i)], 30.0 + i) << i;
}

TEST(BufferClientRTAState, GapIsWrittenAsZeros) {
  _tState state(1000, 1, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 200);
  RtaHistWrite(state, 300, 50);
  EXPECT_EQ(state.Position(), 350);
  const auto out = RtaHistReadInput(state, 190, 160);
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 190.0 + i);
  for (int32_t i = 10; i < 110; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 0.0) << i;
  for (int32_t i = 110; i < 160; ++i) EXPECT_EQ(out[static_cast<size_t>(i)], 190.0 + i);
}

TEST(BufferClientRTAState, ReadsOutsideTheHistoryAreZeros) {
  _tState state(100, 1, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 250);  // history [150, 250)
  struct TCase {
    int64_t From;
    int32_t Count;
  };
  for (const TCase c : {TCase{145, 10}, TCase{245, 10}, TCase{100, 200}, TCase{0, 20}, TCase{300, 5}}) {
    const auto out = RtaHistReadInput(state, c.From, c.Count);
    for (int32_t i = 0; i < c.Count; ++i) {
      const int64_t p = c.From + i;
      const double expected = (p >= 150 && p < 250) ? static_cast<double>(p) : 0.0;
      EXPECT_EQ(out[static_cast<size_t>(i)], expected) << c.From << "+" << i;
    }
  }
}

TEST(BufferClientRTAState, ChunkWithFewerChannelsWritesZerosToTheOthers) {
  _tState state(100, 2, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 100);
  const TRtaHistChunk one(1, 100, 40);
  state.Update(one.Span(), 40, 100);
  const auto ch1 = RtaHistReadInput(state, 100, 40, 1);
  for (double v : ch1) EXPECT_EQ(v, 0.0);
  const auto ch0 = RtaHistReadInput(state, 100, 40, 0);
  EXPECT_EQ(ch0.front(), 100.0);
}

TEST(BufferClientRTAState, EmptyChunkChangesNothing) {
  _tState state(100, 1, 0, 0, 0.0, {});
  const TRtaHistChunk none(1, 0, 0);
  state.Update(none.Span(), 0, 500);
  EXPECT_EQ(state.Position(), 0);
  EXPECT_EQ(state.PositionFrom(), 0);
  RtaHistWrite(state, 0, 50);
  state.Update(none.Span(), 0, 80);
  EXPECT_EQ(state.Position(), 50);
}

// A chunk behind the history used to fail the consistency check on the
// server thread and lose the chunk; it now restarts the history there.
TEST(BufferClientRTAState, BackwardChunkRestartsTheHistoryAndIsCounted) {
  _tState state(1000, 1, 100, 50, 0.0, {});
  RtaHistWrite(state, 0, 3000);
  EXPECT_EQ(state.BackwardChunkCount(), 0);
  EXPECT_NO_THROW(RtaHistWrite(state, 1000, 480));
  EXPECT_EQ(state.BackwardChunkCount(), 1);
  EXPECT_EQ(state.Position(), 1480);
  EXPECT_EQ(state.PositionFrom(), 480);
  const auto raw = RtaHistReadInput(state, 1000, 480);
  for (int32_t i = 0; i < 480; ++i) EXPECT_EQ(raw[static_cast<size_t>(i)], 1000.0 + i) << i;
  // The running windows start again at the chunk, as in a new state.
  std::vector<double> dc(3), rms(3);
  state.ReadDC(1000, 3, 0, dc.data());
  state.ReadRMS(1000, 3, 0, rms.data());
  EXPECT_NEAR(dc[0], 1000.0 / 100, 1e-12);
  EXPECT_NEAR(dc[2], (1000.0 + 1001.0 + 1002.0) / 100, 1e-12);
  EXPECT_NEAR(rms[1], std::sqrt((1000.0 * 1000.0 + 1001.0 * 1001.0) / 50), 1e-9);
  // The stream goes on from there.
  RtaHistWrite(state, 1480, 20);
  EXPECT_EQ(state.Position(), 1500);
  EXPECT_EQ(state.BackwardChunkCount(), 1);
}

// What lies before a history's start: never written when the history
// began with the stream, lost when it began again while the stream ran. A
// read that needs lost positions must not come back as zeros marked good.
struct TRtaHistStartCase {
  const char* Name;
  // 0: Reset(false) before the chunk at 3000; 1: Reset(true) before it;
  // 2: a backward chunk at 3000 after the stream reached 5000.
  int32_t Restart;
  int64_t ReadFrom;
  int32_t ReadCount;
  bool Good;
};

TEST(BufferClientRTAState, PositionsBeforeARestartedHistoryAreOverruns) {
  const TRtaHistStartCase cases[] = {
      {"stream start: zeros before the first chunk", 0, 2900, 200, true},
      {"stream start: below 0", 0, -100, 100, true},
      {"mid-stream reset: before the first chunk", 1, 2900, 200, false},
      {"mid-stream reset: one position before it", 1, 2999, 2, false},
      {"mid-stream reset: from the first chunk on", 1, 3000, 480, true},
      {"mid-stream reset: below 0 stays zeros", 1, -100, 100, true},
      {"backward chunk: before it", 2, 2000, 1100, false},
      {"backward chunk: from it on", 2, 3100, 380, true},
      {"backward chunk: below 0 stays zeros", 2, -50, 50, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    _tState state(2000, 1, 100, 50, 0.0, {});
    RtaHistWrite(state, 0, 1000);
    if (c.Restart == 2) {
      RtaHistWrite(state, 1000, 4000);
    } else {
      state.Reset(c.Restart == 1);
    }
    RtaHistWrite(state, 3000, 480);
    std::vector<double> out(static_cast<size_t>(c.ReadCount), -1.0);
    EXPECT_EQ(state.ReadInput(c.ReadFrom, c.ReadCount, 0, out.data()), c.Good);
    EXPECT_EQ(state.ReadDC(c.ReadFrom, c.ReadCount, 0, out.data()), c.Good);
    EXPECT_EQ(state.ReadRMS(c.ReadFrom, c.ReadCount, 0, out.data()), c.Good);
  }
  // Between a mid-stream reset and its first chunk the history is empty and
  // every position from 0 on is lost.
  _tState state(2000, 1, 0, 0, 0.0, {});
  RtaHistWrite(state, 0, 1000);
  state.Reset(true);
  std::vector<double> out(100);
  EXPECT_FALSE(state.ReadInput(900, 100, 0, out.data()));
  EXPECT_TRUE(state.ReadInput(-100, 100, 0, out.data()));
  // A reset at the next stream start makes the history fresh again.
  state.Reset(false);
  RtaHistWrite(state, 3000, 480);
  EXPECT_TRUE(state.ReadInput(2900, 100, 0, out.data()));
}

// --- Rings by kind -----------------------------------------------------------------------------------

TEST(BufferClientRTAState, ReadersByKindOfRing) {
  // Without scale factors, DC or RMS: Read serves the raw ring, ReadScaled
  // and ReadDC give zeros, ReadRMS leaves the destination alone.
  _tState plain(100, 1, 0, 0, 0.0, {});
  EXPECT_FALSE(plain.HasScaled());
  EXPECT_FALSE(plain.HasDC());
  EXPECT_FALSE(plain.HasRMS());
  RtaHistWrite(plain, 0, 50);
  std::vector<double> read(10), scaled(10, 5.0), dc(10, 5.0), rms(10, 7.0);
  plain.Read(40, 10, 0, read.data());
  plain.ReadScaled(40, 10, 0, scaled.data());
  plain.ReadDC(40, 10, 0, dc.data());
  plain.ReadRMS(40, 10, 0, rms.data());
  EXPECT_EQ(read, RtaHistReadInput(plain, 40, 10));
  EXPECT_EQ(scaled, std::vector<double>(10, 0.0));
  EXPECT_EQ(dc, std::vector<double>(10, 0.0));
  EXPECT_EQ(rms, std::vector<double>(10, 7.0));

  // With factors: Read serves the scaled ring, ReadInput the raw one.
  _tState withFactors(100, 2, 0, 0, 0.0, {{1.0, 2.0}, {0.0, -0.5}});
  EXPECT_TRUE(withFactors.HasScaled());
  RtaHistWrite(withFactors, 0, 50);
  withFactors.Read(40, 10, 1, read.data());
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(read[static_cast<size_t>(i)], (1e6 + 40 + i) * -0.5);
  withFactors.ReadScaled(40, 10, 0, scaled.data());
  for (int32_t i = 0; i < 10; ++i) EXPECT_EQ(scaled[static_cast<size_t>(i)], (40.0 + i + 1.0) * 2.0);
  EXPECT_EQ(RtaHistReadInput(withFactors, 40, 1, 0).front(), 40.0);
}

TEST(BufferClientRTAState, ChannelScaleFactorGet) {
  const _tState none(10, 2, 0, 0, 0.0, {});
  const _tState two(10, 2, 0, 0, 0.0, {{0.5, 3.0}, {0.0, 2.0}});
  EXPECT_EQ(none.ChannelScaleFactorGet(1).Multiplier, 1.0);
  EXPECT_EQ(none.ChannelScaleFactorGet(1).Addendum, 0.0);
  EXPECT_EQ(two.ChannelScaleFactorGet(0).Addendum, 0.5);
  EXPECT_EQ(two.ChannelScaleFactorGet(1).Multiplier, 2.0);
  EXPECT_EQ(two.ChannelScaleFactorGet(5).Multiplier, 1.0);
  EXPECT_EQ(two.ChannelScaleFactorGet(-1).Multiplier, 1.0);
}

TEST(BufferClientRTAState, SlotsMemoryAndIdentification) {
  // One raw ring (2 pointers + 2 × 1000 doubles) and the zero source (2
  // pointers + 2 × 256 doubles), each with its record: 20 208 bytes with a
  // 40-byte record, 20 KiB rounded up.
  const _tState plain(1000, 2, 0, 0, 0.0, {});
  const int64_t record = static_cast<int64_t>(sizeof(_tState::_tSlot));
  EXPECT_EQ(plain.MemSize(), 16 + 16000 + 16 + 4096 + 2 * record);
  EXPECT_EQ(plain.LogIdS(), "c2Xd1000:m0.020Mb{s0|dc0|rms0}");

  const _tState full(48000, 3, -1, 480, 0.0, {{0, 1}, {0, 2}, {0, 3}});
  EXPECT_TRUE(full.HasScaled());
  EXPECT_TRUE(full.HasDC());
  EXPECT_TRUE(full.HasRMS());
  // Four rings of 3 × 48000 doubles make up most of it.
  EXPECT_GT(full.MemSize(), 4 * 3 * 48000 * 8);
  EXPECT_LT(full.MemSize(), 4 * 3 * 48000 * 8 + 3 * 481 * 8 + 4096 + 64 * 1024);
  // 4 626 536 bytes: 4519 KiB rounded up, 4.413 MiB.
  EXPECT_EQ(full.LogIdS(), "c3Xd48000:m4.413Mb{s3|dc-1|rms480}");

  // A DC window of 0 makes no DC ring.
  const _tState noDC(1000, 2, 0, 480, 0.0, {});
  const _tState withDC(1000, 2, 480, 480, 0.0, {});
  EXPECT_FALSE(noDC.HasDC());
  EXPECT_GT(withDC.MemSize() - noDC.MemSize(), 2 * 1000 * 8);

  _tState::_tSlot slot = _tState::_tSlot::Create(3, 5);
  EXPECT_TRUE(slot.HasData());
  EXPECT_EQ(slot.Channel(2) - slot.Channel(0), 10);
  EXPECT_EQ(slot.Channel(2)[4], 0.0);
  EXPECT_FALSE(_tState::_tSlot::Create(0, 5).HasData());
}

TEST(BufferClientRTAState, ConstructionChecks) {
  EXPECT_THROW(_tState(100, 3, 0, 0, 0.0, {{0, 1}, {0, 1}}), EAssertionFailed);
  EXPECT_THROW(_tState(0, 1, 0, 0, 0.0, {}), EAssertionFailed);
  EXPECT_THROW(_tState(100, 0, 0, 0, 0.0, {}), EAssertionFailed);
  const _tState state(100, 1, 0, 0, 0.0, {});
  double out[1];
  EXPECT_THROW(state.ReadInput(0, 1, 1, out), EAssertionFailed);
}

TEST(BufferClientRTAState, Match) {
  const _tState state(100, 2, 480, 960, 0.0, {{0.1, 2.0}, {0.0, 1.0}});
  struct TCase {
    const char* Name;
    int32_t Channels;
    int32_t DC;
    int32_t RMS;
    std::vector<TkyxScaleFactor> Factors;
    bool Expected;
  };
  const TCase cases[] = {
      {"same", 2, 480, 960, {{0.1, 2.0}, {0.0, 1.0}}, true},
      {"factor within 1e-12", 2, 480, 960, {{0.1 + 5e-13, 2.0}, {0.0, 1.0}}, true},
      {"factor beyond 1e-12", 2, 480, 960, {{0.1, 2.0 + 1e-11}, {0.0, 1.0}}, false},
      {"no factors", 2, 480, 960, {}, false},
      {"channels", 3, 480, 960, {{0.1, 2.0}, {0.0, 1.0}}, false},
      {"DC window", 2, -1, 960, {{0.1, 2.0}, {0.0, 1.0}}, false},
      {"RMS window", 2, 480, 0, {{0.1, 2.0}, {0.0, 1.0}}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(state.Match(c.Channels, c.DC, c.RMS, c.Factors), c.Expected) << c.Name;
}

TEST(BufferClientRTAState, AcquisionSpan) {
  _tAcquision span{48000, 52800};
  EXPECT_FALSE(span.IsEmpty());
  EXPECT_EQ(span.Dimention(), 4800);
  EXPECT_FALSE(span.IsAvailable(52799));
  EXPECT_TRUE(span.IsAvailable(52800));
  span.Clear();
  EXPECT_TRUE(span.IsEmpty());
  EXPECT_EQ(span.PositionTo, 52800);
  EXPECT_EQ(span.Dimention(), 0);
  EXPECT_FALSE(span.IsAvailable(60000));
  EXPECT_TRUE((_tAcquision{10, 5}).IsEmpty());
  EXPECT_EQ((_tAcquision{10, 5}).Dimention(), 0);
}

// --- Against a model of the whole stream -----------------------------------------------------------

// Raw samples are multiples of 2^-20 in [-1, 1], addenda multiples of 2^-10
// and multipliers multiples of 2^-8: every scaled value is an integer over
// 2^28, so window sums of values and squares are exact in 128-bit integers
// and the model's mean and RMS are correct to the last rounding.
struct TRtaHistModel {
  int64_t Start = -1;  // first written position; nothing before it
  int64_t End = 0;     // position after the last written sample
  int32_t Depth = 0;
  int32_t DC = 0;
  int32_t RMS = 0;
  bool Scaled = false;
  std::vector<std::vector<int64_t>> RawQ;     // raw × 2^20, from position 0
  std::vector<std::vector<int64_t>> ScaledQ;  // scaled × 2^28, 0 before Start
  std::vector<std::vector<__int128>> SumQ, SumSqQ;  // prefix sums of ScaledQ and its squares
  std::vector<TkyxScaleFactor> Factors;
  std::vector<int64_t> AddQ, MulQ;

  int64_t PositionFrom() const { return End > Depth ? End - Depth : Start; }
  bool InHistory(int64_t P) const { return P >= PositionFrom() && P < End; }
  double Raw(int32_t C, int64_t P) const {
    return InHistory(P) && P >= Start ? static_cast<double>(RawQ[C][P]) / 1048576.0 : 0.0;
  }
  double ScaledValue(int32_t C, int64_t P) const {
    if (!Scaled) return 0.0;
    return InHistory(P) && P >= Start ? std::ldexp(static_cast<double>(ScaledQ[C][P]), -28) : 0.0;
  }
  // Scaled when there are factors, else raw, in 2^-28 units.
  int64_t FeedQ(int32_t C, int64_t P) const { return Scaled ? ScaledQ[C][P] : RawQ[C][P] * 256; }
  double Mean(int32_t C, int64_t P) const {
    if (DC == 0 || !InHistory(P) || P < Start) return 0.0;
    const int64_t from = DC == -1 ? Start : std::max<int64_t>(0, P - DC + 1);
    const __int128 sum = SumQ[C][P + 1] - SumQ[C][from];
    const int64_t n = DC == -1 ? P - Start + 1 : DC;
    return static_cast<double>(static_cast<long double>(sum) / 268435456.0L / n);
  }
  double Rms(int32_t C, int64_t P) const {
    if (!InHistory(P) || P < Start) return 0.0;
    const int64_t from = std::max<int64_t>(0, P - RMS + 1);
    const __int128 sum = SumSqQ[C][P + 1] - SumSqQ[C][from];
    return static_cast<double>(std::sqrt(static_cast<long double>(sum) / 72057594037927936.0L / RMS));
  }
  void Append(int32_t AChannels, int64_t APosition, const std::vector<std::vector<int64_t>>& AChunk) {
    if (Start < 0) Start = APosition;
    const int64_t to = APosition + static_cast<int64_t>(AChunk[0].size());
    for (int32_t c = 0; c < AChannels; ++c) {
      RawQ[c].resize(static_cast<size_t>(to), 0);
      for (size_t i = 0; i < AChunk[c].size(); ++i) RawQ[c][static_cast<size_t>(APosition) + i] = AChunk[c][i];
      ScaledQ[c].resize(static_cast<size_t>(to), 0);
      SumQ[c].resize(static_cast<size_t>(to) + 1, 0);
      SumSqQ[c].resize(static_cast<size_t>(to) + 1, 0);
      for (int64_t p = End; p < to; ++p) {
        if (p >= Start) {
          ScaledQ[c][p] = Scaled ? (RawQ[c][p] + AddQ[c] * 1024) * MulQ[c] : 0;
        }
        const int64_t f = p >= Start ? FeedQ(c, p) : 0;
        SumQ[c][p + 1] = SumQ[c][p] + f;
        SumSqQ[c][p + 1] = SumSqQ[c][p] + static_cast<__int128>(f) * f;
      }
    }
    End = to;
  }
};

TEST(BufferClientRTAState, RandomStreamsAgainstModel) {
  std::mt19937_64 rng(20261215);
  auto uniform = [&](int64_t ALow, int64_t AHigh) {
    return std::uniform_int_distribution<int64_t>(ALow, AHigh)(rng);
  };
  int64_t reads = 0;
  for (int32_t run = 0; run < 200; ++run) {
    TRtaHistModel model;
    model.Depth = static_cast<int32_t>(run < 10 ? 1 + run : uniform(1, 2000));
    const auto channels = static_cast<int32_t>(uniform(1, 3));
    // Windows of one sample are the signal itself (the mean) and its
    // magnitude (the RMS).
    const int64_t dcKind = uniform(0, 4);
    model.DC = dcKind == 0 ? 0 : dcKind == 1 ? -1 : dcKind == 2 ? 1 : static_cast<int32_t>(uniform(2, 3000));
    const int64_t rmsKind = uniform(0, 3);
    model.RMS = rmsKind == 0 ? 0 : rmsKind == 1 ? 1 : static_cast<int32_t>(uniform(2, 3000));
    model.Scaled = uniform(0, 2) != 0;
    model.RawQ.resize(channels);
    model.ScaledQ.resize(channels);
    model.SumQ.assign(channels, std::vector<__int128>{0});
    model.SumSqQ.assign(channels, std::vector<__int128>{0});
    for (int32_t c = 0; c < channels; ++c) {
      model.AddQ.push_back(model.Scaled ? uniform(-512, 512) : 0);
      model.MulQ.push_back(model.Scaled ? uniform(-2048, 2048) : 256);
      if (model.Scaled) {
        model.Factors.push_back({std::ldexp(static_cast<double>(model.AddQ[c]), -10),
                                 std::ldexp(static_cast<double>(model.MulQ[c]), -8)});
      }
    }
    SCOPED_TRACE(testing::Message() << "run " << run << " depth " << model.Depth << " channels " << channels
                                    << " dc " << model.DC << " rms " << model.RMS << " scaled " << model.Scaled);
    _tState state(model.Depth, channels, model.DC, model.RMS, 0.0, model.Factors);

    int64_t position = uniform(0, 1) == 0 ? 0 : uniform(1, 5000);
    const auto chunks = static_cast<int32_t>(uniform(3, 25));
    for (int32_t k = 0; k < chunks; ++k) {
      if (k > 0 && uniform(0, 3) == 0) position += uniform(1, 2 * model.Depth + 300);
      const auto count = static_cast<int32_t>(uniform(1, 3 * model.Depth));
      std::vector<std::vector<int64_t>> q(channels);
      std::vector<std::vector<double>> data(channels);
      std::vector<const double*> pointers;
      for (int32_t c = 0; c < channels; ++c) {
        for (int32_t i = 0; i < count; ++i) {
          q[c].push_back(uniform(-(1 << 20), 1 << 20));
          data[c].push_back(static_cast<double>(q[c].back()) / 1048576.0);
        }
        pointers.push_back(data[c].data());
      }
      state.Update(std::span<const double* const>(pointers.data(), pointers.size()), count, position);
      model.Append(channels, position, q);
      position += count;
      ASSERT_EQ(state.Position(), model.End);
      ASSERT_EQ(state.PositionFrom(), model.PositionFrom());

      for (int32_t r = 0; r < 3; ++r) {
        const int64_t from = std::max<int64_t>(0, uniform(model.PositionFrom() - 2 * model.Depth, model.End + 5));
        const auto n = static_cast<int32_t>(uniform(1, 3 * model.Depth));
        const auto c = static_cast<int32_t>(uniform(0, channels - 1));
        std::vector<double> raw(n), scaled(n), def(n), dc(n), rms(n, 99.0);
        // Without a concurrent writer a read is lost only when it starts
        // at a written position the history has already passed.
        const bool intact = std::max(from, model.Start) >= model.End - model.Depth || from + n <= model.Start;
        ASSERT_EQ(state.ReadInput(from, n, c, raw.data()), intact);
        ASSERT_EQ(state.ReadScaled(from, n, c, scaled.data()), intact || !model.Scaled);
        ASSERT_EQ(state.Read(from, n, c, def.data()), intact);
        ASSERT_EQ(state.ReadDC(from, n, c, dc.data()), intact || model.DC == 0);
        ASSERT_EQ(state.ReadRMS(from, n, c, rms.data()), intact || model.RMS == 0);
        ++reads;
        for (int32_t i = 0; i < n; ++i) {
          const int64_t p = from + i;
          ASSERT_EQ(raw[i], model.Raw(c, p)) << "raw at " << p;
          ASSERT_EQ(scaled[i], model.ScaledValue(c, p)) << "scaled at " << p;
          ASSERT_EQ(def[i], model.Scaled ? model.ScaledValue(c, p) : model.Raw(c, p)) << "default at " << p;
          ASSERT_NEAR(dc[i], model.Mean(c, p), 1e-12) << "DC at " << p;
          if (model.RMS > 0) {
            ASSERT_NEAR(rms[i], model.Rms(c, p), 1e-12) << "RMS at " << p;
          } else {
            ASSERT_EQ(rms[i], 99.0);
          }
        }
      }
    }
  }
  EXPECT_GT(reads, 1000);
}

// --- Allocation-free writing ------------------------------------------------------------------------

TEST(BufferClientRTAState, WritingAllocatesNothing) {
  _tState state(2000, 3, 480, 960, 0.0, {{0.1, 2.0}, {0.0, 0.5}, {-0.2, 1.0}});
  const TRtaHistChunk small(3, 0, 480);
  const TRtaHistChunk large(3, 0, 5000);
  std::vector<double*> mutablePointers;
  for (const auto& channel : large.Channels) mutablePointers.push_back(const_cast<double*>(channel.data()));
  {
    TAllocationGuard guard;
    state.Update(small.Span(), 480, 0);
    state.Update(small.Span(), 480, 480);
    state.Update(small.Span(), 480, 5000);  // a gap of 4040 zeros
    state.Update(large.Span(), 5000, 5480);  // longer than the rings
    state.Update(std::span<double* const>(mutablePointers.data(), 2), 480, 10480);  // fewer channels
    state.Update(small.Span(), 480, 100);  // backward
    state.Reset();
    state.Update(small.Span(), 480, 0);
    EXPECT_EQ(guard.Allocations(), 0);
  }
  EXPECT_EQ(state.BackwardChunkCount(), 1);
}

// --- A reader beside a writer at full speed ----------------------------------------------------------

// A periodic stream from position 0 on: raw samples q / 256 with q in
// [-256, 256], scaled with addendum a / 16 and multiplier m / 16, so every
// scaled value is an integer over 4096 and window sums of values and of
// squares stay exact in doubles; the model sums them in integers.
struct TRtaHistPeriodicModel {
  static constexpr int32_t CPeriod = 3001;
  int32_t Channels = 0;
  int32_t DC = 0;
  int32_t RMS = 0;
  std::vector<std::vector<int32_t>> Q;           // raw × 256, one period
  std::vector<int32_t> AddQ, MulQ;               // × 16
  std::vector<std::vector<__int128>> Sum, SumSq;  // prefix sums over one period, scaled × 4096

  TRtaHistPeriodicModel(int32_t AChannels, int32_t ADC, int32_t ARMS, std::mt19937_64& ARng)
      : Channels(AChannels), DC(ADC), RMS(ARMS) {
    std::uniform_int_distribution<int32_t> raw(-256, 256), add(-16, 16), mul(1, 64);
    Q.resize(AChannels);
    Sum.assign(AChannels, {0});
    SumSq.assign(AChannels, {0});
    for (int32_t c = 0; c < AChannels; ++c) {
      AddQ.push_back(add(ARng));
      MulQ.push_back(mul(ARng));
      for (int32_t k = 0; k < CPeriod; ++k) {
        Q[c].push_back(raw(ARng));
        const __int128 f = ScaledQ(c, k);
        Sum[c].push_back(Sum[c].back() + f);
        SumSq[c].push_back(SumSq[c].back() + f * f);
      }
    }
  }
  std::vector<TkyxScaleFactor> Factors() const {
    std::vector<TkyxScaleFactor> result;
    for (int32_t c = 0; c < Channels; ++c) result.push_back({AddQ[c] / 16.0, MulQ[c] / 16.0});
    return result;
  }
  int64_t ScaledQ(int32_t C, int64_t P) const { return (Q[C][P % CPeriod] + 16 * AddQ[C]) * MulQ[C]; }
  double Raw(int32_t C, int64_t P) const { return Q[C][P % CPeriod] / 256.0; }
  double Scaled(int32_t C, int64_t P) const { return static_cast<double>(ScaledQ(C, P)) / 4096.0; }
  // Sums over positions [0, X).
  __int128 Prefix(const std::vector<__int128>& APeriod, int64_t X) const {
    return static_cast<__int128>(X / CPeriod) * APeriod[CPeriod] + APeriod[X % CPeriod];
  }
  double Mean(int32_t C, int64_t P) const {
    const int64_t from = std::max<int64_t>(0, P - DC + 1);
    const __int128 sum = Prefix(Sum[C], P + 1) - Prefix(Sum[C], from);
    return static_cast<double>(static_cast<long double>(sum) / 4096.0L / DC);
  }
  double Rms(int32_t C, int64_t P) const {
    const int64_t from = std::max<int64_t>(0, P - RMS + 1);
    const __int128 sum = Prefix(SumSq[C], P + 1) - Prefix(SumSq[C], from);
    return static_cast<double>(std::sqrt(static_cast<long double>(sum) / 16777216.0L / RMS));
  }
  // A period of raw samples per channel followed by AChunkMax more, so a
  // chunk of up to AChunkMax samples from any phase is one contiguous run.
  std::vector<std::vector<double>> Source(int32_t AChunkMax) const {
    std::vector<std::vector<double>> result(Channels);
    for (int32_t c = 0; c < Channels; ++c) {
      for (int32_t k = 0; k < CPeriod + AChunkMax; ++k) result[c].push_back(Raw(c, k));
    }
    return result;
  }
};

// A stream that keeps going back to 1000: every chunk restarts the history
// there. A reader of the chunk's range must never see the history empty in
// between and take the zeros for the chunk.
TEST(BufferClientRTAStateConcurrency, ABackwardChunkNeverShowsAnEmptyHistory) {
  _tState state(1000, 1, 0, 0, 0.0, {});
  const std::vector<double> samples(480, 7.0);
  const double* pointers[1] = {samples.data()};
  state.Update(std::span<const double* const>(pointers, 1), 480, 1000);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop.load(std::memory_order_acquire)) state.Update(std::span<const double* const>(pointers, 1), 480, 1000);
  });
  std::vector<double> out(480);
  int64_t zerosTakenForData = 0;
  int64_t good = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  while (std::chrono::steady_clock::now() < until) {
    for (int32_t i = 0; i < 200; ++i) {
      if (!state.ReadInput(1000, 480, 0, out.data())) continue;
      ++good;
      if (std::any_of(out.begin(), out.end(), [](double v) { return v != 7.0; })) ++zerosTakenForData;
    }
  }
  stop.store(true, std::memory_order_release);
  writer.join();
  EXPECT_EQ(zerosTakenForData, 0) << "of " << good << " good reads";
  EXPECT_GT(state.BackwardChunkCount(), 0);
}

// The writer thread feeds chunks of 1 to 2 × depth samples as fast as it
// can while this thread reads random complete spans of every kind: each read
// either equals the model exactly (DC and RMS within 1e-12) or reports an
// overrun. Positions never go back, so a span that ended before a read began
// is complete in whatever snapshot the read takes.
TEST(BufferClientRTAStateConcurrency, ReadsBesideAFullSpeedWriterAreExactOrOverrun) {
  constexpr int32_t depth = 2000;
  std::mt19937_64 rng(20261216);
  const TRtaHistPeriodicModel model(2, 97, 64, rng);
  _tState state(depth, model.Channels, model.DC, model.RMS, 0.0, model.Factors());
  const auto source = model.Source(2 * depth);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> chunks{0};
  std::thread writer([&] {
    std::mt19937_64 writerRng(7);
    // Mostly short chunks, one in fifty longer than the rings.
    std::uniform_int_distribution<int32_t> shortSize(1, depth / 4), longSize(depth, 2 * depth), pick(0, 49);
    int64_t position = 0;
    std::vector<const double*> pointers(static_cast<size_t>(model.Channels));
    while (!stop.load(std::memory_order_acquire)) {
      const int32_t count = pick(writerRng) == 0 ? longSize(writerRng) : shortSize(writerRng);
      const auto offset = static_cast<size_t>(position % TRtaHistPeriodicModel::CPeriod);
      for (int32_t c = 0; c < model.Channels; ++c) pointers[c] = source[c].data() + offset;
      state.Update(std::span<const double* const>(pointers.data(), pointers.size()), count, position);
      position += count;
      chunks.fetch_add(1, std::memory_order_release);
    }
  });
  // Stops the writer on every way out, failed assertions included.
  struct TRtaHistWriterStop {
    std::atomic<bool>& Stop;
    std::thread& Writer;
    ~TRtaHistWriterStop() {
      Stop.store(true, std::memory_order_release);
      if (Writer.joinable()) Writer.join();
    }
  } writerStop{stop, writer};

  std::vector<double> out(depth);
  int64_t intact = 0;
  int64_t overrun = 0;
  int64_t chunksAtFirstRead = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Until enough reads of both outcomes were seen, at least 20000 reads, or
  // the deadline (a heavily loaded machine).
  while ((intact + overrun < 20000 || intact < 500) && std::chrono::steady_clock::now() < deadline) {
    const int64_t position = state.Position();
    if (position < depth) continue;
    if (chunksAtFirstRead < 0) chunksAtFirstRead = chunks.load(std::memory_order_acquire);
    const int64_t end = position - std::uniform_int_distribution<int64_t>(0, depth / 4)(rng);
    const auto count = std::uniform_int_distribution<int32_t>(1, depth / 2)(rng);
    const int64_t from = end - count;
    const auto channel = std::uniform_int_distribution<int32_t>(0, model.Channels - 1)(rng);
    const auto kind = std::uniform_int_distribution<int32_t>(0, 4)(rng);
    bool ok = false;
    switch (kind) {
      case 0: ok = state.ReadInput(from, count, channel, out.data()); break;
      case 1: ok = state.ReadScaled(from, count, channel, out.data()); break;
      case 2: ok = state.Read(from, count, channel, out.data()); break;
      case 3: ok = state.ReadDC(from, count, channel, out.data()); break;
      default: ok = state.ReadRMS(from, count, channel, out.data()); break;
    }
    if (!ok) {
      ++overrun;
      continue;
    }
    ++intact;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t p = from + i;
      const double got = out[static_cast<size_t>(i)];
      switch (kind) {
        case 0: ASSERT_EQ(got, model.Raw(channel, p)) << "raw at " << p; break;
        case 1:
        case 2: ASSERT_EQ(got, model.Scaled(channel, p)) << "scaled at " << p << " kind " << kind; break;
        case 3: ASSERT_NEAR(got, model.Mean(channel, p), 1e-12) << "DC at " << p; break;
        default: ASSERT_NEAR(got, model.Rms(channel, p), 1e-12) << "RMS at " << p; break;
      }
    }
  }
  stop.store(true, std::memory_order_release);
  writer.join();
  RecordProperty("intact", std::to_string(intact));
  RecordProperty("overrun", std::to_string(overrun));
  std::printf("reads: %lld intact, %lld overrun, %lld chunks written\n", static_cast<long long>(intact),
              static_cast<long long>(overrun), static_cast<long long>(chunks.load()));
  EXPECT_GE(intact, 500);
  // The writer went on while the reads ran.
  EXPECT_GT(chunks.load(), chunksAtFirstRead + 10);
}

}  // namespace
}  // namespace kyx
