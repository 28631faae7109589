/*
 * Provides building blocks for streaming sample data: a packet of slots, a linear scale factor and
 * a counter for work done in chunks. A packet keeps its slot headers and samples in one
 * allocation; a writer fills a slot through SlotDataOf and then marks it with SlotDataReady, and a
 * reader asks SlotDataReadyCheck before copying with SlotDataRead. Clear and Reset each undo one
 * half of that, the samples or the marks. Scale factors and processing windows work independently
 * of packets.
 */
#include "lib/MediaServer/kyxMediaStreamIODefs.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/rtl/Assert.h"

namespace kyx {

// --- TkyxMediaStreamIOQueuePacket ------------------------------------------------

TkyxMediaStreamIOQueuePacket::TkyxMediaStreamIOQueuePacket(std::span<const int32_t> ADimensions) {
  KYX_ASSERT_MSG(!ADimensions.empty(), "packet without slots");
  const size_t headersSize = ADimensions.size() * sizeof(_tSlotHeader);
  size_t doubles = 0;
  for (const int32_t d : ADimensions) {
    // Checked before the cast, as a negative dimension would turn into a huge unsigned size.
    KYX_ASSERT_MSG(d >= 1, "slot dimension below 1");
    doubles += static_cast<size_t>(d);
  }
  FSlotCount = static_cast<int32_t>(ADimensions.size());
  // Stands for no position yet; SlotDataReady only ever raises it.
  FPositionMax = -1;
  FDataSize = headersSize + doubles * sizeof(double);
  // Value-initialised: the whole block starts zero-filled.
  FData = std::make_unique<std::byte[]>(FDataSize);
  auto* headers = reinterpret_cast<_tSlotHeader*>(FData.get());
  // The samples follow the last header directly, so the header's size must stay a multiple of
  // double's alignment. For dimensions 2 and 3 the samples take 5 doubles, and slot 1 begins 2
  // doubles in.
  auto* data = reinterpret_cast<double*>(FData.get() + headersSize);
  for (size_t i = 0; i < ADimensions.size(); ++i) {
    new (&headers[i]) _tSlotHeader{ADimensions[i], data, PositionEmpty, false};
    data += ADimensions[i];
  }
  // Counts the object and its data block together.
  FMemSize = static_cast<int64_t>(sizeof(TkyxMediaStreamIOQueuePacket)) + static_cast<int64_t>(FDataSize);
}

TkyxMediaStreamIOQueuePacket::~TkyxMediaStreamIOQueuePacket() = default;

// A const packet still yields a writable header, since constness doesn't extend through the owned
// pointer.
TkyxMediaStreamIOQueuePacket::_tSlotHeader& TkyxMediaStreamIOQueuePacket::HeaderOf(int32_t ASlot) const {
  KYX_ASSERT_MSG(ASlot >= 0 && ASlot < FSlotCount, "slot index out of range");
  return reinterpret_cast<_tSlotHeader*>(FData.get())[ASlot];
}

// Zeroes the samples of all slots but leaves headers alone, so a ready slot stays ready with
// silent data.
void TkyxMediaStreamIOQueuePacket::Clear() {
  const size_t headersSize = static_cast<size_t>(FSlotCount) * sizeof(_tSlotHeader);
  std::memset(FData.get() + headersSize, 0, FDataSize - headersSize);
}

// Empties the marks but keeps the old samples. Flag and position must change together, because
// SlotDataReadyCheck asserts that they agree.
void TkyxMediaStreamIOQueuePacket::Reset() {
  FPositionMax = -1;
  auto* headers = reinterpret_cast<_tSlotHeader*>(FData.get());
  for (int32_t i = 0; i < FSlotCount; ++i) {
    headers[i].Ready = false;
    headers[i].Position = PositionEmpty;
  }
}

void TkyxMediaStreamIOQueuePacket::_Clear(TkyxMediaStreamIOQueuePacket* APacket) {
  KYX_ASSERT_MSG(APacket != nullptr, "packet missing");
  APacket->Clear();
}

void TkyxMediaStreamIOQueuePacket::_Reset(TkyxMediaStreamIOQueuePacket* APacket) {
  KYX_ASSERT_MSG(APacket != nullptr, "packet missing");
  APacket->Reset();
}

double* TkyxMediaStreamIOQueuePacket::SlotDataOf(int32_t ASlot) const {
  return HeaderOf(ASlot).Data;
}

// Doesn't look at the ready flag; that check is the caller's. A count of 0 never touches ADest.
void TkyxMediaStreamIOQueuePacket::SlotDataRead(int32_t ASlot, double* ADest, int32_t ACount) const {
  const _tSlotHeader& h = HeaderOf(ASlot);
  // A longer count would read the next slot or past the block's end.
  KYX_ASSERT_MSG(ACount >= 0 && ACount <= h.Dimension, "read count beyond the slot");
  if (ACount > 0) {
    std::memmove(ADest, h.Data, static_cast<size_t>(ACount) * sizeof(double));
  }
}

void TkyxMediaStreamIOQueuePacket::SlotDataReady(int32_t ASlot, int64_t APosition) {
  _tSlotHeader& h = HeaderOf(ASlot);
  KYX_ASSERT_MSG(APosition != PositionEmpty, "ready slot with the empty position");
  h.Position = APosition;
  h.Ready = true;
  // Tracks the highest position over all slots since the last Reset. Marking slots at 480 and then
  // 240 leaves 480, and so does marking the same slot again lower.
  if (APosition > FPositionMax) {
    FPositionMax = APosition;
  }
}

bool TkyxMediaStreamIOQueuePacket::SlotDataReadyCheck(int32_t ASlot, int64_t& APosition) const {
  const _tSlotHeader& h = HeaderOf(ASlot);
  KYX_ASSERT_MSG(h.Ready == (h.Position != PositionEmpty), "slot ready flag and position disagree");
  // Written in both cases, so a slot that isn't ready returns PositionEmpty.
  APosition = h.Position;
  return h.Ready;
}

// --- TkyxScaleFactor -------------------------------------------------------------

namespace {

// Both precisions compute in double and round each result to T.
template <class T>
void kyxScaleFactor_Apply(const TkyxScaleFactor& AFactor, const T* ASource, T* ADest, int32_t ACount) {
  if (ACount <= 0) {
    return;
  }
  // A NaN Addendum counts as not 0.
  if (!(AFactor.Addendum == 0.0)) {
    // Adds first, then multiplies: 3 with Addendum 1 and Multiplier 2 gives 8. Scaling in place
    // works, but a destination starting inside the source would overwrite values not yet read.
    for (int32_t i = 0; i < ACount; ++i) {
      ADest[i] = static_cast<T>((static_cast<double>(ASource[i]) + AFactor.Addendum) * AFactor.Multiplier);
    }
  } else if (AFactor.Multiplier == 1.0) {
    // The identity factor copies the bytes unchanged, and memmove allows the ranges to overlap.
    if (ADest != ASource) {
      std::memmove(ADest, ASource, static_cast<size_t>(ACount) * sizeof(T));
    }
  } else {
    for (int32_t i = 0; i < ACount; ++i) {
      ADest[i] = static_cast<T>(static_cast<double>(ASource[i]) * AFactor.Multiplier);
    }
  }
}

}  // namespace

void TkyxScaleFactor::Apply(const double* ASource, double* ADest, int32_t ACount) const {
  kyxScaleFactor_Apply(*this, ASource, ADest, ACount);
}

void TkyxScaleFactor::Apply(const float* ASource, float* ADest, int32_t ACount) const {
  kyxScaleFactor_Apply(*this, ASource, ADest, ACount);
}

std::vector<TkyxScaleFactor> TkyxScaleFactor::Multiply(double A, const std::vector<TkyxScaleFactor>& AFactors) {
  std::vector<TkyxScaleFactor> result;
  result.reserve(AFactors.size());
  for (const TkyxScaleFactor& f : AFactors) {
    result.push_back(f * A);
  }
  return result;
}

// The shorter list is the lesser, whatever it holds. For equal lengths the first pair that differs
// decides, by Addendum and then by Multiplier. At precision 0.01, addenda 1.000 and 1.005 count as
// equal, so multipliers 2.0 and 1.5 give crGreaterThan. Such equality doesn't carry over: 0
// matches 0.008 and 0.008 matches 0.016, yet 0 and 0.016 differ.
TComparisonResult TkyxScaleFactor::Compare(const std::vector<TkyxScaleFactor>& ALeft,
                                           const std::vector<TkyxScaleFactor>& ARight, double APrecision) {
  if (ALeft.size() > ARight.size()) {
    return crGreaterThan;
  }
  if (ALeft.size() < ARight.size()) {
    return crLessThan;
  }
  for (size_t i = 0; i < ALeft.size(); ++i) {
    double d = ALeft[i].Addendum - ARight[i].Addendum;
    if (std::abs(d) <= APrecision) {
      d = ALeft[i].Multiplier - ARight[i].Multiplier;
    }
    if (std::abs(d) > APrecision) {
      return d > 0 ? crGreaterThan : crLessThan;
    }
  }
  return crEqual;
}

// --- TkyxMediaStreamProcessingWindow ---------------------------------------------

int64_t TkyxMediaStreamProcessingWindow::Remaining(int64_t AChunkCapacity) const {
  // With 1000 samples, 900 processed and a capacity of 256, this gives 100. The window doesn't
  // advance.
  return std::min(AChunkCapacity, Samples - Processed__samples);
}

// Claims the next chunk and returns its size. 1000 samples with a maximum of 256 give 256 three
// times, then 232, then 0. The samples count as processed as soon as this returns, so the caller
// must handle the whole chunk.
int64_t TkyxMediaStreamProcessingWindow::CheckProcess(int64_t AMaximum) {
  const int64_t n = std::min(Samples - Processed__samples, AMaximum);
  // A result of 0 or less is returned as it is, without moving the counter back.
  if (n > 0) {
    Processed__samples += n;
  }
  return n;
}

}  // namespace kyx
