#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/rtl/Assert.h"
#include "platform/rtl/SysUtils.h"

namespace kyx::BufferClient_RTA {

namespace {

// Gaps are filled from a ring of this many zeros per channel, so a gap of
// any length costs no memory of its size.
constexpr int32_t kStateZerosDepth = 256;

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

void _tState::Reset() {
  FPositionBufferWrite = 0;
  FPosition_ = 0;
  FPositionFrom_ = 0;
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
  if (FPosition_ == 0 && FPositionFrom_ == 0) {
    FPosition_ = AChunkPosition;
    FPositionFrom_ = AChunkPosition;
  } else if (AChunkPosition < FPosition_) {
    // The stream's positions went back (a restart the client was not told
    // of): keep the chunk and start the history again from it.
    ++FBackwardChunkCount;
    Reset();
    FPosition_ = AChunkPosition;
    FPositionFrom_ = AChunkPosition;
  } else {
    while (FPosition_ < AChunkPosition) {
      const auto count = static_cast<int32_t>(std::min<int64_t>(kStateZerosDepth, AChunkPosition - FPosition_));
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
  int32_t writeNext;
  if (ACount >= depth) {
    // Only the last Depth samples stay in the rings, but the running
    // calculators see every sample, so that their windows stay continuous.
    const int32_t skipped = ACount - depth;
    if (skipped > 0 && (!FInputDCCalc.empty() || !FRMSCalc.empty())) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) {
        const double* source = ASource(ch);
        const TkyxScaleFactor factor = ChannelScaleFactorGet(ch);
        const bool scaled = FInputScaled.HasData();
        for (int32_t i = 0; i < skipped; ++i) {
          double value = source != nullptr ? source[i] : 0.0;
          if (scaled) factor.Apply(&value, &value, 1);
          if (!FInputDCCalc.empty()) FInputDCCalc[static_cast<size_t>(ch)].ProcessSample(value);
          if (!FRMSCalc.empty()) FRMSCalc[static_cast<size_t>(ch)].ProcessSample(value);
        }
      }
    }
    for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, skipped, 0, depth);
    writeNext = 0;
  } else {
    const int32_t first = std::min(ACount, depth - FPositionBufferWrite);
    if (first > 0) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, 0, FPositionBufferWrite, first);
    }
    writeNext = FPositionBufferWrite + first;
    const int32_t rest = ACount - first;
    if (rest > 0) {
      for (int32_t ch = 0; ch < FChannelCount; ++ch) WritePiece(ASource(ch), ch, first, 0, rest);
      writeNext = rest;
    }
  }
  const int64_t position = FPosition_ + ACount;
  int64_t positionFrom = FPositionFrom_;
  if (position - depth > 0) positionFrom = position - depth;
  KYX_ASSERT(position > positionFrom && position - positionFrom <= depth);
  FPosition_ = position;
  FPositionFrom_ = positionFrom;
  FPositionBufferWrite = writeNext;
}

void _tState::WritePiece(const double* ASource, int32_t AChannel, int32_t AOffset, int32_t ARingIndex,
                         int32_t ACount) {
  double* raw = FInput.Channel(AChannel) + ARingIndex;
  if (ASource != nullptr) {
    std::memcpy(raw, ASource + AOffset, sizeof(double) * static_cast<size_t>(ACount));
  } else {
    std::fill(raw, raw + ACount, 0.0);
  }
  const double* feed = raw;
  if (FInputScaled.HasData()) {
    double* scaled = FInputScaled.Channel(AChannel) + ARingIndex;
    ChannelScaleFactorGet(AChannel).Apply(raw, scaled, ACount);
    feed = scaled;
  }
  if (FInputDC.HasData()) {
    double* dc = FInputDC.Channel(AChannel) + ARingIndex;
    if (FInputDCCalc.empty()) {
      std::copy(feed, feed + ACount, dc);
    } else {
      auto& calc = FInputDCCalc[static_cast<size_t>(AChannel)];
      calc.Mean.BindFrame(dc);
      calc.ProcessFrame(feed, ACount);
    }
  }
  if (FInputRMS.HasData()) {
    double* rms = FInputRMS.Channel(AChannel) + ARingIndex;
    if (FRMSCalc.empty()) {
      for (int32_t i = 0; i < ACount; ++i) rms[i] = std::fabs(feed[i]);
    } else {
      auto& calc = FRMSCalc[static_cast<size_t>(AChannel)];
      calc.RMS.BindFrame(rms);
      calc.ProcessFrame(feed, ACount);
    }
  }
}

// --- Readers ---------------------------------------------------------------------------------------

void _tState::ReadSlot(const _tSlot& ASlot, int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel,
                       double* AData) const {
  KYX_ASSERT(AChannel >= 0 && AChannel < FChannelCount);
  if (ASampleCount <= 0) return;
  KYX_ASSERT(AData != nullptr);
  std::fill(AData, AData + ASampleCount, 0.0);
  if (!ASlot.HasData()) return;
  const int64_t end = APositionFrom + ASampleCount;
  const int64_t from = std::max(APositionFrom, FPositionFrom_);
  const int64_t to = std::min(end, FPosition_);
  if (from >= to) return;
  int64_t index = FPositionBufferWrite - (FPosition_ - from);
  if (index < 0) index += FDepth;
  const double* ring = ASlot.Channel(AChannel);
  double* dest = AData + (from - APositionFrom);
  const int64_t count = to - from;
  const int64_t first = std::min<int64_t>(count, FDepth - index);
  std::memcpy(dest, ring + index, sizeof(double) * static_cast<size_t>(first));
  if (count > first) std::memcpy(dest + first, ring, sizeof(double) * static_cast<size_t>(count - first));
}

void _tState::ReadInput(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  ReadSlot(FInput, APositionFrom, ASampleCount, AChannel, AData);
}

void _tState::ReadScaled(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  ReadSlot(FInputScaled, APositionFrom, ASampleCount, AChannel, AData);
}

void _tState::Read(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  ReadSlot(FInputScaled.HasData() ? FInputScaled : FInput, APositionFrom, ASampleCount, AChannel, AData);
}

void _tState::ReadDC(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  ReadSlot(FInputDC, APositionFrom, ASampleCount, AChannel, AData);
}

void _tState::ReadRMS(int64_t APositionFrom, int32_t ASampleCount, int32_t AChannel, double* AData) const {
  if (!FInputRMS.HasData()) return;
  ReadSlot(FInputRMS, APositionFrom, ASampleCount, AChannel, AData);
}

}  // namespace kyx::BufferClient_RTA
