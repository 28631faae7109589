/*
 * Forwards each write to the target sink, counts failures and keeps the largest share of a
 * buffer's period that one write took.
 */
#include "tools/kyx-rta-probe/kyxRTAProbeSink.h"

#include <chrono>

#include "lib/MediaServer/kyxMediaFormats.h"

namespace kyx {

HRESULT TkyxRTAProbeSink::Write(const TkyxMediaStreamChunkHeader* APHeader, const void* ABuffer) {
  const auto start = std::chrono::steady_clock::now();
  const HRESULT result = FTarget->Write(APHeader, ABuffer);
  const auto end = std::chrono::steady_clock::now();
  if (FAILED(result) || result == S_FALSE) FErrors.fetch_add(1, std::memory_order_acq_rel);
  uint32_t frames = 0;
  if (APHeader != nullptr && APHeader->PBufferFormat != nullptr && *APHeader->PBufferFormat &&
      SUCCEEDED((*APHeader->PBufferFormat)->FrameCountCalculate(uint32_t(APHeader->BufferSizeInBytes), frames)) &&
      frames > 0 && FRate > 0) {
    // 480 frames at 48000 Hz last 0.01 s, so a 2 ms write gives a share of 0.2.
    const double period = double(frames) / double(FRate);
    const double share = std::chrono::duration<double>(end - start).count() / period;
    // Separate load and store keep a correct maximum only with a single writing thread.
    if (share > FCostShareMax.load(std::memory_order_relaxed)) FCostShareMax.store(share, std::memory_order_release);
  }
  return result;
}

}  // namespace kyx
