// The analysis buffer client with a thread that plays the media-server
// thread: chunks at full speed while the main thread pumps the event queue,
// flushes and changes a setting that rebuilds the output queues. Every
// acquisition that reaches the channel buffers must equal the fed signal,
// the feeding thread must not allocate, and the last acquisition arrives.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using BufferClient_RTA::dsbskAcquision;

// Checks every acquisition slot that a flush loads against the rig's signal.
class TBcliThreadChecker : public TObject {
public:
  explicit TBcliThreadChecker(TBcliRig* ARig) : FRig(ARig) {}

  void BuffersFlushed(TObject*, BufferClient_RTA::_tBuffers* ABuffers) {
    for (int32_t c = 0; c < ABuffers->Count(); ++c) {
      TkyxDataSlotVectorOfDouble* slot = nullptr;
      if (!ABuffers->Items(c)->SlotGetCheck(dsbskAcquision, slot) || slot->TSUpdated() < 0) continue;
      if (slot->TSUpdated() == FLastStamp[c]) continue;
      FLastStamp[c] = slot->TSUpdated();
      const int64_t from = slot->TSUpdated() - slot->Dimention();
      ++Checked;
      for (int32_t i = 0; i < slot->Dimention(); ++i) {
        if (slot->Vector->ElementGet(i) != FRig->Expected(c, from + i)) {
          ++Mismatches;
          break;
        }
      }
    }
  }

  int64_t Checked = 0;
  int64_t Mismatches = 0;

private:
  TBcliRig* FRig;
  int64_t FLastStamp[2] = {-1, -1};
};

TEST(BcliThreadFeed, AcquisitionsMatchTheFedSignalWhileTheUserInterfaceFlushes) {
  TBcliRig rig;
  rig.Configure(10, 2, 20);
  TBcliThreadChecker checker(&rig);
  rig.Client->OnBuffersFlushSet(TkyxMediaStreamSink_BufferClient_RTA::_tBuffersFlushEvent::Of(
      &checker, &TBcliThreadChecker::BuffersFlushed));
  constexpr int64_t total = 3 * 48000;
  for (int64_t edge = 1000; edge + 480 < total; edge += 2400) rig.Edges.insert(edge);
  const int64_t lastEdge = *rig.Edges.rbegin();
  rig.Start();
  rig.Reserve(480);

  std::atomic<bool> done{false};
  std::atomic<int64_t> allocations{-1};
  std::atomic<int64_t> fed{0};
  std::atomic<bool> changed{false};
  std::thread server([&] {
    TAllocationGuard guard;
    for (int64_t p = 0; p < total; p += 480) {
      // Half way the stream waits (bounded) for the user interface's change,
      // so that the rebuilt queues take over while chunks still flow.
      if (p == total / 2) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!changed.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < limit)
          std::this_thread::yield();
      }
      rig.Feed(p, 480);
      fed.store(p + 480, std::memory_order_release);
    }
    allocations.store(guard.Allocations(), std::memory_order_release);
    done.store(true, std::memory_order_release);
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done.load(std::memory_order_acquire) && std::chrono::steady_clock::now() < deadline) {
    rig.PumpAndFlush();
    if (!changed.load() && fed.load(std::memory_order_acquire) >= total / 2) {
      // Rebuilds both output queues while chunks flow.
      rig.Props()->ScopeTimeWindow__msSet(40);
      changed.store(true, std::memory_order_release);
    }
  }
  server.join();
  ASSERT_TRUE(done.load());
  // What is still on its way: the last spans become packets and are flushed.
  for (int32_t i = 0; i < 3; ++i) rig.PumpAndFlush();

  EXPECT_EQ(allocations.load(), 0);
  EXPECT_EQ(checker.Mismatches, 0);
  EXPECT_GT(checker.Checked, 0);
  TkyxDataSlotVectorOfDouble* last = rig.Slot(1, dsbskAcquision);
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(last->TSUpdated(), lastEdge - 96 + 480);
  EXPECT_EQ(rig.Slot(1, BufferClient_RTA::dsbskScope)->Dimention(), 1920);
  EXPECT_EQ(rig.Client->PositionGet(), total);
  rig.Stop();
}

}  // namespace
}  // namespace kyx::test
