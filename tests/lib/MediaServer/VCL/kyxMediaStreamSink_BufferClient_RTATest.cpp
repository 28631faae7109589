// The analysis buffer client on one thread: the chunk path against the fed
// signal, the flush and its packet rules, the flush timer, the configuration
// (sample counts, parameter conversion, deferred updates, resets) and the
// rebuild of the channel buffers.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Timers.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using BufferClient_RTA::dsbskAcquision;
using BufferClient_RTA::dsbskScope;

class BcliFixture : public ::testing::Test {
protected:
  BcliFixture() : FClock(MakeRef<TBcliTimerClock>()), FClockScope(FClock) {}

  // Every value of the slot against the rig's signal of AChannel for the
  // positions [AFrom, AFrom + dimension).
  void SlotExpect(TkyxDataSlotVectorOfDouble* ASlot, int32_t AChannel, int64_t AFrom) {
    ASSERT_NE(ASlot, nullptr);
    for (int32_t i = 0; i < ASlot->Dimention(); ++i)
      ASSERT_EQ(ASlot->Vector->ElementGet(i), FRig.Expected(AChannel, AFrom + i)) << "index " << i;
  }

  IRef<TBcliTimerClock> FClock;
  TClockServiceScope FClockScope;
  TBcliRig FRig;
};

TEST_F(BcliFixture, AcquisitionAndScopeCarryTheFedSamples) {
  FRig.Configure(10, 2, 20);  // A = 480 (96 before the edge), S = 960
  FRig.Start();
  FRig.Edges = {3000};
  int32_t starts = 0;
  FRig.FeedRange(0, 4800, 480);
  FRig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* acquisition = FRig.Slot(1, dsbskAcquision);
  ASSERT_NE(acquisition, nullptr);
  ASSERT_EQ(acquisition->Dimention(), 480);
  SlotExpect(acquisition, 1, 3000 - 96);
  SlotExpect(FRig.Slot(0, dsbskAcquision), 0, 3000 - 96);
  EXPECT_EQ(acquisition->TSUpdated(), 3000 - 96 + 480);
  // The scope holds the last 960 samples before the end of the last chunk.
  TkyxDataSlotVectorOfDouble* scope = FRig.Slot(1, dsbskScope);
  ASSERT_NE(scope, nullptr);
  SlotExpect(scope, 1, 4800 - 960);
  (void)starts;
}

}  // namespace
}  // namespace kyx::test
