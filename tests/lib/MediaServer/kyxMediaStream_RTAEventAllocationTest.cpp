// Raising an analysis event runs on the real-time thread: once the queue
// exists it must allocate nothing, also when the ring is full and when no
// pump is attached.
#include <gtest/gtest.h>

#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "platform/rtl/Dispatcher.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using test::TAllocationGuard;

TEST(kyxMediaStream_RTAEventAllocation, TriggerAllocatesNothingWithOrWithoutPumpAndWhenTheRingIsFull) {
  struct TCase {
    const char* Name;
    bool Pumping;
    int32_t Capacity;
    int32_t Raised;
  };
  const TCase cases[] = {
      {"pump attached, ring with room", true, 1000, 100},
      {"pump attached, ring overflowing", true, 8, 100},
      {"no pump, ring overflowing", false, 8, 100},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TComponent owner(nullptr);
    auto* queue = Create<TkyxMediaStream_RTAEventQueue>(&owner);
    {
      // The guard sees what this queue allocates: resizing its rings does.
      TAllocationGuard guard;
      queue->CapacitySet(c.Capacity + 1);
      EXPECT_GT(guard.Allocations(), 0);
    }
    queue->CapacitySet(c.Capacity);
    auto* event = Create<TkyxMediaStream_RTAEvent>(&owner);
    event->QueueSet(queue);
    TkyxMediaStream_RTAEventSource source;
    source.TargetSet(event);
    if (c.Pumping) queue->Start(tpNormal);
    // The process-wide services the trace stamps come from exist once used.
    source.Trigger(-1);
    int64_t allocations = 0;
    {
      TAllocationGuard guard;
      for (int32_t i = 0; i < c.Raised; ++i) source.Trigger(i);
      event->Trigger(c.Raised, source.Code(), source.CategoryGet());
      queue->Trigger(event, TkyxMediaStream_RTAEventArgs::Of_(c.Raised + 1, 0, 0));
      allocations = guard.Allocations() + guard.Deallocations();
    }
    EXPECT_EQ(allocations, 0);
    EXPECT_EQ(queue->LogGet()->EntriesMissedCount() > 0, c.Capacity < c.Raised) << "overflowed as the case says";
    queue->Stop();
    for (int32_t i = 0; i < 20 && queue->PumpAttached(); ++i) CheckSynchronize(5);
  }
}

}  // namespace
}  // namespace kyx
