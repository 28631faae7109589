#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/rtl/Assert.h"
#include "platform/rtl/SysUtils.h"

namespace kyx::BufferClient_RTA {

namespace {

// Gaps are filled from a ring of this many zeros per channel, so a gap of
// any length costs no memory of its size.
constexpr int32_t kStateZerosDepth = 256;

// Ring samples are shared with readers on another thread: every access is
// atomic. Release stores and acquire loads are plain moves on x86; they make
// a reader that saw a sample of a chunk also see the writer's announcement
// of that chunk (stored before it), which the overrun check relies on.
void StateRingStore(double* ADest, const double* ASource, int32_t ACount) {
  for (int32_t i = 0; i < ACount; ++i) std::atomic_ref<double>(ADest[i]).store(ASource[i], std::memory_order_release);
}

void StateRingLoad(double* ADest, double* ASource, int64_t ACount) {
  for (int64_t i = 0; i < ACount; ++i) ADest[i] = std::atomic_ref<double>(ASource[i]).load(std::memory_order_acquire);
}

}  // namespace

// --- _tSlot ----------------------------------------------------------------------------------------

_tState::_tSlot _tState::_tSlot::Create(int32_t AChannelCount, int32_t ADepth) {
  KYX_ASSERT(AChannelCount >= 0 && ADepth >= 0);
  _tSlot slot;
  slot.Depth = ADepth;
  if (AChannelCount == 0 || ADepth == 0) return slot;
  const size_t pointers = sizeof(double*) * static_cast<size_t>(AChannelCount);
  const size_t samples = sizeof(double) * static_cast<size_t>(AChannelCount) * static_cast<size_t>(ADepth);
  slot._FDataSize = pointers + samples;
  slot._FData.reset(new std::byte[slot._FDataSize]);
  auto** channels = reinterpret_cast<double**>(slot._FData.get());
  auto* data = reinterpret_cast<double*>(slot._FData.get() + pointers);
  std::fill(data, data + static_cast<size_t>(AChannelCount) * static_cast<size_t>(ADepth), 0.0);
  for (int32_t i = 0; i < AChannelCount; ++i) channels[i] = data + static_cast<size_t>(i) * static_cast<size_t>(ADepth);
  slot.PChannels.Count = AChannelCount;
  slot.PChannels.Items = channels;
  return slot;
}

int64_t _tState::_tSlot::MemSize() const { return static_cast<int64_t>(_FDataSize + sizeof(_tSlot)); }

// --- _tState ---------------------------------------------------------------------------------------

_tState::_tState(int32_t ADepth, int32_t AChannelCount, TkyxWeightingWindow ADCTimeWeighting__samples,
                 int32_t ARMSTimeWeighting__samples, double ARMSSlopeScaleFactor,
                 const std::vector<TkyxScaleFactor>& AChannelScaleFactors) {
  (void)ARMSSlopeScaleFactor;
  KYX_ASSERT(ADepth > 0 && AChannelCount > 0);
  KYX_ASSERT(AChannelScaleFactors.empty() ||
             AChannelScaleFactors.size() == static_cast<size_t>(AChannelCount));
  FChannelCount = AChannelCount;
  FChannelScaleFactors = AChannelScaleFactors;
  FDepth = ADepth;
  FDCTimeWeighting__samples = ADCTimeWeighting__samples;
  FRMSTimeWeighting__samples = ARMSTimeWeighting__samples;

  FInput = _tSlot::Create(AChannelCount, ADepth);
  FInput_ZEROS = _tSlot::Create(AChannelCount, kStateZerosDepth);
  FMemSize = FInput.MemSize() + FInput_ZEROS.MemSize();
  if (!FChannelScaleFactors.empty()) {
    FInputScaled = _tSlot::Create(AChannelCount, ADepth);
    FMemSize += FInputScaled.MemSize();
  }
  if (FDCTimeWeighting__samples.IsValid()) {
    FInputDC = _tSlot::Create(AChannelCount, ADepth);
    FMemSize += FInputDC.MemSize();
    // A window of one sample is the signal itself and needs no calculator
    // (which takes windows of two or more).
    if (FDCTimeWeighting__samples.Value != 1) FInputDCCalc.reserve(static_cast<size_t>(AChannelCount));
    for (int32_t i = 0; i < AChannelCount && FDCTimeWeighting__samples.Value != 1; ++i) {
      FInputDCCalc.push_back(TkyxMean_RunningWindow_Calculator::Create(FDCTimeWeighting__samples, nullptr, 0));
      FMemSize += FInputDCCalc.back().MemSize();
    }
  }
  if (FRMSTimeWeighting__samples > 0) {
    FInputRMS = _tSlot::Create(AChannelCount, ADepth);
    FMemSize += FInputRMS.MemSize();
    if (FRMSTimeWeighting__samples != 1) FRMSCalc.reserve(static_cast<size_t>(AChannelCount));
    for (int32_t i = 0; i < AChannelCount && FRMSTimeWeighting__samples != 1; ++i) {
      FRMSCalc.push_back(TkyxRMS_RunningWindow_Calculator::Create(FRMSTimeWeighting__samples, nullptr, 0));
      FMemSize += FRMSCalc.back().MemSize();
    }
  }

  // Whole KiB, rounded up, then MiB.
  const double mib = static_cast<double>((FMemSize + 1023) / 1024) / 1024.0;
  char text[160];
  std::snprintf(text, sizeof(text), "c%dXd%d:m%.3fMb{s%d|dc%d|rms%d}", FChannelCount, FDepth, mib,
                static_cast<int>(FChannelScaleFactors.size()), static_cast<int>(FDCTimeWeighting__samples.Value),
                static_cast<int>(FRMSTimeWeighting__samples));
  FLogIdS = text;
}

_tState::~_tState() = default;

bool _tState::Match(int32_t AChannelCount, TkyxWeightingWindow ADCTimeWeighting__samples,
                    int32_t ARMSTimeWeighting__samples,
                    const std::vector<TkyxScaleFactor>& AChannelScaleFactors) const {
  return FChannelCount == AChannelCount && FDCTimeWeighting__samples == ADCTimeWeighting__samples &&
         FRMSTimeWeighting__samples == ARMSTimeWeighting__samples &&
         TkyxScaleFactor::Compare(FChannelScaleFactors, AChannelScaleFactors, 1e-12) == crEqual;
}

TkyxScaleFactor _tState::ChannelScaleFactorGet(int32_t AChannelIndex) const {
  if (AChannelIndex < 0 || static_cast<size_t>(AChannelIndex) >= FChannelScaleFactors.size()) {
    return TkyxScaleFactor::Identity();
  }
  return FChannelScaleFactors[static_cast<size_t>(AChannelIndex)];
}

// --- Snapshot --------------------------------------------------------------------------------------

_tState::_tSnapshot _tState::SnapshotGet() const {
  _tSnapshot s;
  for (;;) {
    const uint32_t seq = FSnapshotSeq.load(std::memory_order_acquire);
    if ((seq & 1u) != 0) {
      // The writer is between its stores (a few instructions unless it was
      // preempted there).
      std::this_thread::yield();
      continue;
    }
    s.Position = FPosition_.load(std::memory_order_acquire);
    s.PositionFrom = FPositionFrom_.load(std::memory_order_acquire);
    s.Write = FPositionBufferWrite.load(std::memory_order_acquire);
    s.Total = FWriteTotal.load(std::memory_order_acquire);
    s.Start = FPositionStart.load(std::memory_order_acquire);
    s.Restarted = FRestarted.load(std::memory_order_acquire);
    // A value of a later publication would make this differ from seq: the
    // counter was made odd before that value was stored.
    if (FSnapshotSeq.load(std::memory_order_acquire) == seq) return s;
  }
}

void _tState::SnapshotPublish(int64_t APosition, int64_t APositionFrom, int32_t AWrite, int64_t ATotal,
                              int64_t AStart, bool ARestarted) {
  const uint32_t seq = FSnapshotSeq.load(std::memory_order_relaxed);
  FSnapshotSeq.store(seq + 1, std::memory_order_relaxed);
  FPosition_.store(APosition, std::memory_order_release);
  FPositionFrom_.store(APositionFrom, std::memory_order_release);
  FPositionBufferWrite.store(AWrite, std::memory_order_release);
  FWriteTotal.store(ATotal, std::memory_order_release);
  FPositionStart.store(AStart, std::memory_order_release);
  FRestarted.store(ARestarted, std::memory_order_release);
  FSnapshotSeq.store(seq + 2, std::memory_order_release);
}

int64_t _tState::CountAvailable() const {
  const _tSnapshot s = SnapshotGet();
  return s.Position - s.PositionFrom;
}

void _tState::Reset(bool AMidStream) { Restart(AMidStream, -1); }

void _tState::Restart(bool AMidStream, int64_t AChunkPosition) {
  // The next chunk writes from ring index 0 whatever the old write index
  // was: count the whole ring as overwritten for readers of older contents.
  const int64_t total = FWriteTotal.load(std::memory_order_relaxed) + FDepth;
  FWriteTotalEnd.store(total, std::memory_order_relaxed);
  // One publication: a reader sees the old history or the new one, never
  // an empty one in between.
  const int64_t position = std::max<int64_t>(AChunkPosition, 0);
  SnapshotPublish(position, position, 0, total, position, AMidStream);
  for (auto& calc : FInputDCCalc) calc.Reset(nullptr, 0);
  for (auto& calc : FRMSCalc) calc.Reset(nullptr, 0);
}

void _tState::Update(std::span<double* const> AData, int32_t ASampleCount, int64_t AChunkPosition) {
  UpdateT<double*>(AData, ASampleCount, AChunkPosition);
}

void _tState::Update(std::span<const double* const> AData, int32_t ASampleCount, int64_t AChunkPosition) {
  UpdateT<const double*>(AData, ASampleCount, AChunkPosition);
}

template <typename TPointer>
void _tState::UpdateT(std::span<TPointer const> AData, int32_t ASampleCount, int64_t AChunkPosition) {
  KYX_ASSERT(AChunkPosition >= 0);
  if (ASampleCount <= 0) return;
  const int64_t position = FPosition_.load(std::memory_order_relaxed);
  if (position == 0 && FPositionFrom_.load(std::memory_order_relaxed) == 0) {
    SnapshotPublish(AChunkPosition, AChunkPosition, FPositionBufferWrite.load(std::memory_order_relaxed),
                    FWriteTotal.load(std::memory_order_relaxed), AChunkPosition,
                    FRestarted.load(std::memory_order_relaxed));
  } else if (AChunkPosition < position) {
    // The stream's positions went back (a restart the client was not told
    // of): keep the chunk and start the history again from it.
    FBackwardChunkCount.fetch_add(1, std::memory_order_relaxed);
    Restart(true, AChunkPosition);
  } else {
    while (FPosition_.load(std::memory_order_relaxed) < AChunkPosition) {
      const auto count = static_cast<int32_t>(
          std::min<int64_t>(kStateZerosDepth, AChunkPosition - FPosition_.load(std::memory_order_relaxed)));
      WriteSamples([this](int32_t AChannel) -> const double* { return FInput_ZEROS.Channel(AChannel); }, count);
    }
  }
  WriteSamples(
      [AData](int32_t AChannel) -> const double* {
        return static_cast<size_t>(AChannel) < AData.size() ? AData[static_cast<size_t>(AChannel)] : nullptr;
      },
      ASampleCount);
}

template <typename TSource>
void _tState::WriteSamples(const TSource& ASource, int32_t ACount) {
  const int32_t depth = FDepth;
  const int32_t writeIndex = FPositionBufferWrite.load(std::memory_order_relaxed);
  const int64_t total = FWriteTotal.load(std::memory_order_relaxed) + ACount;
  // Announced before the first ring store (which is a release store).
  FWriteTotalEnd.store(total, std::memory_order_relaxed);
  int32_t writeNext;
  if (ACount >= depth) {
    // Only the last Depth samples stay in the rings, but the running
    // calculators see every sample, so that their windows stay continuous.
    const int32_t skipped = ACount - depth;
    if (skipped > 0 && (!FInputDCCalc.empty() || !FRMSCalc.empty())) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, 0, 0, skipped, false);
    }
    for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, skipped, 0, depth);
    writeNext = 0;
  } else {
    const int32_t first = std::min(ACount, depth - writeIndex);
    if (first > 0) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, 0, writeIndex, first);
    }
    writeNext = writeIndex + first;
    const int32_t rest = ACount - first;
    if (rest > 0) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, first, 0, rest);
      writeNext = rest;
    }
  }
  const int64_t position = FPosition_.load(std::memory_order_relaxed) + ACount;
  int64_t positionFrom = FPositionFrom_.load(std::memory_order_relaxed);
  if (position - depth > 0) positionFrom = position - depth;
  KYX_ASSERT(position > positionFrom && position - positionFrom <= depth);
  SnapshotPublish(position, positionFrom, writeNext, total, FPositionStart.load(std::memory_order_relaxed),
                  FRestarted.load(std::memory_order_relaxed));
}

void _tState::WritePiece(const double* ASource, int32_t AChannel, int32_t AOffset, int32_t ARingIndex,
                         int32_t ACount, bool AStoreRings) {
  // The values are made in the scratch and then stored into the rings, so
  // that every ring access stays atomic.
  double* raw = FScratch[0];
  double* scaled = FScratch[1];
  double* derived = FScratch[2];
  const TkyxScaleFactor factor = ChannelScaleFactorGet(AChannel);
  for (int32_t done = 0; done < ACount;) {
    const int32_t n = std::min(ACount - done, CScratchSize);
    const int32_t ring = ARingIndex + done;
    if (ASource != nullptr) {
      std::memcpy(raw, ASource + AOffset + done, sizeof(double) * static_cast<size_t>(n));
    } else {
      std::fill(raw, raw + n, 0.0);
    }
    if (AStoreRings) StateRingStore(FInput.Channel(AChannel) + ring, raw, n);
    const double* feed = raw;
    if (FInputScaled.HasData()) {
      factor.Apply(raw, scaled, n);
      if (AStoreRings) StateRingStore(FInputScaled.Channel(AChannel) + ring, scaled, n);
      feed = scaled;
    }
    if (FInputDC.HasData()) {
      if (FInputDCCalc.empty()) {
        if (AStoreRings) StateRingStore(FInputDC.Channel(AChannel) + ring, feed, n);
      } else {
        auto& calc = FInputDCCalc[static_cast<size_t>(AChannel)];
        calc.Mean.BindFrame(derived);
        calc.ProcessFrame(feed, n);
        if (AStoreRings) StateRingStore(FInputDC.Channel(AChannel) + ring, derived, n);
      }
    }
    if (FInputRMS.HasData()) {
      if (FRMSCalc.empty()) {
        if (AStoreRings) {
          for (int32_t i = 0; i < n; ++i) derived[i] = std::fabs(feed[i]);
        }
      } else {
        auto& calc = FRMSCalc[static_cast<size_t>(AChannel)];
        calc.RMS.BindFrame(derived);
        calc.ProcessFrame(feed, n);
      }
      if (AStoreRings) StateRingStore(FInputRMS.Channel(AChannel) + ring, derived, n);
    }
    done += n;
  }
}

// --- Readers ---------------------------------------------------------------------------------------

bool _tState::ReadSlot(const _tSlot& ASlot, int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel,
                       double* AData) const {
  KYX_ASSERT(AChannel >= 0 && AChannel < FChannelCount);
  if (ASampleCount <= 0) return true;
  KYX_ASSERT(AData != nullptr);
  std::fill(AData, AData + ASampleCount, 0.0);
  if (!ASlot.HasData()) return true;
  const _tSnapshot snap = SnapshotGet();
  const int64_t end = APositionFrom + ASampleCount;
  const int64_t from = std::max(APositionFrom, snap.PositionFrom);
  const int64_t to = std::min(end, snap.Position);
  if (from < to) {
    int64_t index = snap.Write - (snap.Position - from);
    if (index < 0) index += FDepth;
    double* ring = ASlot.Channel(AChannel);
    double* dest = AData + (from - APositionFrom);
    const int64_t count = to - from;
    const int64_t first = std::min<int64_t>(count, FDepth - index);
    StateRingLoad(dest, ring + index, first);
    if (count > first) StateRingLoad(dest + first, ring, count - first);
  }
  // The writer announces a chunk before storing it, so by now the
  // announcement covers every sample this copy saw of it. Ring places of
  // totals below (announced end - Depth) have been (or are being) reused;
  // positions before the history began were never there, unless it began
  // again mid-stream: then they were lost.
  if (snap.Restarted && end > 0 &&
      (snap.Position == snap.PositionFrom || std::max<int64_t>(APositionFrom, 0) < snap.Start))
    return false;
  const int64_t checkFrom = std::max(APositionFrom, snap.Start);
  if (checkFrom >= end) return true;
  const int64_t checkTotal = snap.Total - (snap.Position - checkFrom);
  return checkTotal >= FWriteTotalEnd.load(std::memory_order_acquire) - FDepth;
}

bool _tState::ReadInput(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  return ReadSlot(FInput, APositionFrom, ASampleCount, AChannel, AData);
}

bool _tState::ReadScaled(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  return ReadSlot(FInputScaled, APositionFrom, ASampleCount, AChannel, AData);
}

bool _tState::Read(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  return ReadSlot(FInputScaled.HasData() ? FInputScaled : FInput, APositionFrom, ASampleCount, AChannel, AData);
}

bool _tState::ReadDC(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  return ReadSlot(FInputDC, APositionFrom, ASampleCount, AChannel, AData);
}

bool _tState::ReadRMS(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  if (!FInputRMS.HasData()) return true;
  return ReadSlot(FInputRMS, APositionFrom, ASampleCount, AChannel, AData);
}

}  // namespace kyx::BufferClient_RTA
