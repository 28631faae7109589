/*
 * Alternates a stretch of the wrapped generator's signal with a stretch of zeros. SamplesGenerate
 * cuts each requested block at the signal's end and at the period's end, with FSampleIndex
 * carrying the position from block to block. Reset starts the next period when the position
 * reaches the end.
 */
#include "lib/DSP/kyxSignalGenerator_Silence.h"

#include <algorithm>

#include "platform/rtl/Assert.h"
#include "platform/rtl/Checked.h"

namespace kyx {

KYX_IMPLEMENT_CLASS(TkyxSignalGenerator_Silence) {}

uint32_t TkyxSignalGenerator_Silence::SignalDuration__samples() {
  const uint32_t count = PropertiesGet()->SampleCount();
  if (count != 0) return count;
  return CheckedCast<uint32_t>(FGenerator->PeriodDuration_samplesGet());
}

int32_t TkyxSignalGenerator_Silence::PeriodDuration_samplesGet() {
  // Added in 64 bits so that two large counts cannot wrap before the range check.
  return CheckedCast<int32_t>(static_cast<uint64_t>(SignalDuration__samples()) +
                              PropertiesGet()->SilenceSampleCount());
}

double TkyxSignalGenerator_Silence::PeriodDuration_msGet() {
  return static_cast<double>(PeriodDuration_samplesGet()) * 1000.0 / PropertiesGet()->SampleRateGet();
}

void TkyxSignalGenerator_Silence::SamplesGenerate(double* ASamples, uint32_t ACount) {
  KYX_ASSERT(FGenerator != nullptr);
  const uint32_t N = static_cast<uint32_t>(PeriodDuration_samplesGet());
  const uint32_t S = SignalDuration__samples();
  if (N == 0) {
    // No signal and no silence: nothing to repeat.
    std::fill(ASamples, ASamples + ACount, 0.0);
    return;
  }
  // A period that shrank between blocks below the position: start anew.
  if (FSampleIndex >= N) Reset();
  uint32_t remaining = ACount;
  double* out = ASamples;
  // Each pass relies on FSampleIndex being below N, which makes count at least 1. From position 0
  // with S = 100, N = 150 and 400 samples requested, the pieces are 100, 50, 100, 50, 100.
  while (remaining > 0) {
    uint32_t count;
    if (FSampleIndex < S) {
      count = std::min(S - FSampleIndex, remaining);
      FGenerator->SamplesGet(out, count, false);
    } else {
      count = std::min(N - FSampleIndex, remaining);
      std::fill(out, out + count, 0.0);
    }
    FSampleIndex += count;
    out += count;
    remaining -= count;
    if (FSampleIndex >= N) Reset();
  }
}

}  // namespace kyx
