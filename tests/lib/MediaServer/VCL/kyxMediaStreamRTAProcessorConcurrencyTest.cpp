// The analysis processor with a real-time thread: chunks received and ranges
// read there while the user-interface thread keeps changing the commands and
// the depth, so that states are swapped in, carried over and recycled under
// way.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamRTAProcessorTestUtil.h"

namespace kyx {
namespace {

using TRtaConcChunk = TkyxMediaStreamConnection_RTAClient::_tStreamChunk;

TEST(kyxRTAProcessorConcurrency, StatesSwappedUnderWayCarryTheStreamOn) {
  std::unique_ptr<TRtaProcTestProcessor> proc(Create<TRtaProcTestProcessor>());
  proc->OnPipelinesGet = [](TkyxMediaStreamRTAProcessor*, TkyxMediaStreamRTAProcessor::_tPipelines&, int32_t&) {};
  const TRtaProcChain chain;
  proc->Commands = chain.Commands();
  proc->Update(16);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> received{0};
  std::atomic<int> swaps{0};
  std::atomic<int> mismatches{0};
  std::atomic<int64_t> mismatchPosition{-1};
  std::thread realTime([&] {
    // Chunks of 1 to 37 samples from one preallocated input.
    constexpr uint32_t CMax = 37;
    std::vector<double> ch0(CMax), ch1(CMax);
    double* pointers[2] = {ch0.data(), ch1.data()};
    double out[8];
    int64_t position = 0;
    const TkyxMediaStreamRTAProcessorState* seen = nullptr;
    int64_t stateStart = 0;  // the first position the held state received
    for (uint32_t step = 0; !stop.load(std::memory_order_acquire); ++step) {
      const uint32_t count = 1 + (step * 7919u) % CMax;
      for (uint32_t i = 0; i < count; ++i) {
        ch0[i] = RtaProcInput(0, position + i);
        ch1[i] = RtaProcInput(1, position + i);
      }
      // A use held around Receive: a swap can only happen here, so the
      // state that receives the chunk is the one read afterwards.
      TkyxMediaStreamRTAProcessorState* state = proc->StateRT()->LockRT();
      if (state != seen) {
        swaps.fetch_add(1, std::memory_order_acq_rel);
        seen = state;
        stateStart = position;
      }
      const TRtaConcChunk chunk{2, static_cast<uint64_t>(position), pointers, static_cast<int32_t>(count)};
      proc->Receive(&chunk);
      position += count;
      received.store(position, std::memory_order_release);

      // Every state, also one just carried over, holds the samples it
      // received at their positions; the carried range reads 0.
      if (state != nullptr) {
        const int64_t from = state->Position() - 8;
        state->ReadSlot(from, 8, 0, 0, out);
        for (int i = 0; i < 8; ++i) {
          const int64_t p = from + i;
          const double expected =
              p >= state->PositionFrom() && p >= stateStart ? TRtaProcChain::Expected(0, 0, p) : 0.0;
          if (state->Position() != position || out[i] != expected) {
            mismatches.fetch_add(1, std::memory_order_acq_rel);
            mismatchPosition.store(p, std::memory_order_release);
          }
        }
      }
      proc->StateRT()->UnlockRT(state);
      if (step % 16 == 0) std::this_thread::yield();
    }
  });

  // The user-interface thread alternates two command lists and three depths;
  // each change waits (bounded) until the real-time side has moved on.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (int round = 0; round < 60 && std::chrono::steady_clock::now() < deadline; ++round) {
    proc->Commands = chain.Commands();
    if (round % 2 == 1) proc->Commands.pop_back();
    proc->Update(8 + 8 * static_cast<uint32_t>(round % 3));
    const int64_t mark = received.load(std::memory_order_acquire);
    while (received.load(std::memory_order_acquire) < mark + 200 && std::chrono::steady_clock::now() < deadline)
      std::this_thread::yield();
  }
  stop.store(true, std::memory_order_release);
  realTime.join();

  EXPECT_EQ(mismatches.load(), 0) << "first wrong value at position " << mismatchPosition.load();
  EXPECT_GT(received.load(), 0);
  // Most changes became active on the real-time side.
  EXPECT_GE(swaps.load(), 30);
}

// The update-needed check runs on the user-interface thread with the active
// state while the real-time thread writes into it: the positions it reads
// are each whole values and only move forward.
TEST(kyxRTAProcessorConcurrency, UpdateNeededCheckReadsPositionsWhileTheStateReceives) {
  std::unique_ptr<TRtaProcTestProcessor> proc(Create<TRtaProcTestProcessor>());
  proc->OnPipelinesGet = [](TkyxMediaStreamRTAProcessor*, TkyxMediaStreamRTAProcessor::_tPipelines&, int32_t&) {};
  const TRtaProcChain chain;
  proc->Commands = chain.Commands();
  constexpr uint32_t CDepth = 16;
  proc->Update(CDepth);

  std::atomic<bool> stop{false};
  std::atomic<int64_t> sent{0};  // the end of the chunk being received
  std::thread realTime([&] {
    constexpr uint32_t CMax = 23;
    std::vector<double> ch0(CMax), ch1(CMax);
    double* pointers[2] = {ch0.data(), ch1.data()};
    int64_t position = 0;
    for (uint32_t step = 0; !stop.load(std::memory_order_acquire); ++step) {
      const uint32_t count = 1 + (step * 7919u) % CMax;
      for (uint32_t i = 0; i < count; ++i) {
        ch0[i] = RtaProcInput(0, position + i);
        ch1[i] = RtaProcInput(1, position + i);
      }
      sent.store(position + count, std::memory_order_release);
      const TRtaConcChunk chunk{2, static_cast<uint64_t>(position), pointers, static_cast<int32_t>(count)};
      proc->Receive(&chunk);
      position += count;
      if (step % 16 == 0) std::this_thread::yield();
    }
  });

  int checks = 0;
  int faults = 0;
  int64_t lastPosition = 0;
  int64_t lastFrom = 0;
  proc->OnStateUpdateNeededCheck = [&](TkyxMediaStreamRTAProcessor*, TkyxMediaStreamRTAProcessorState* AState) {
    ++checks;
    const int64_t position = AState->Position();
    const int64_t from = AState->PositionFrom();
    const uint32_t write = AState->PositionBufferWrite();
    if (position < lastPosition || position > sent.load(std::memory_order_acquire) || from < lastFrom ||
        write > CDepth) {
      ++faults;
    }
    lastPosition = position;
    lastFrom = from;
    return false;
  };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((checks < 5000 || lastPosition < 50000) && std::chrono::steady_clock::now() < deadline) {
    EXPECT_FALSE(proc->StateRT()->Update());
  }
  stop.store(true, std::memory_order_release);
  realTime.join();

  EXPECT_EQ(faults, 0);
  EXPECT_GE(checks, 5000);
  EXPECT_GE(lastPosition, 50000);
}

}  // namespace
}  // namespace kyx
