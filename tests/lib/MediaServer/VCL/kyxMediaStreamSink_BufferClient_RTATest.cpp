// The analysis buffer client on one thread: the chunk path against the fed
// signal, the flush and its packet rules, the flush timer, the configuration
// (sample counts, parameter conversion, deferred updates, resets) and the
// rebuild of the channel buffers.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_Bindings.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Timers.h"
#include "lib/Common/kyxNotifyableObjects.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTATestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::test {
namespace {

using BufferClient_RTA::dsbskAcquision;
using BufferClient_RTA::dsbskScope;
using BufferClient_RTA::_tState;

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


  // An event on the client's own queue that records what reaches it.
  struct TBcliRecorder : TObject {
    explicit TBcliRecorder(TkyxMediaStream_RTAEventSource* ASource, TkyxMediaStream_RTAEventQueue* AQueue) {
      Event = Create<TkyxMediaStream_RTAEvent>(nullptr);
      Event->QueueSet(AQueue);
      Event->OnTriggeredSet(TkyxMediaStream_RTAEventBase::_tOnTriggered::Of(this, &TBcliRecorder::Triggered));
      ASource->TargetSet(Event);
    }
    ~TBcliRecorder() { delete Event; }
    void Triggered(TkyxMediaStream_RTAEventBase*, const TkyxMediaStream_RTAEventArgs& AArgs) {
      Positions.push_back(AArgs.Position);
    }
    TkyxMediaStream_RTAEvent* Event = nullptr;
    std::vector<int64_t> Positions;
  };
  std::unique_ptr<TBcliRecorder> Record(TkyxMediaStream_RTAEventSource* ASource) {
    return std::make_unique<TBcliRecorder>(ASource, FRig.Client->OutQueueRT_EventsQueueGet());
  }

  IRef<TBcliTimerClock> FClock;
  TClockServiceScope FClockScope;
  TBcliRig FRig;
};

TEST_F(BcliFixture, AcquisitionAndScopeCarryTheFedSamples) {
  FRig.Configure(10, 2, 20);  // A = 480 (96 before the edge), S = 960
  auto starts = Record(FRig.Client->AcquisionStartGet());
  auto done = Record(FRig.Client->AcquisionDoneGet());
  auto xrun = Record(FRig.Client->QueueXRUNGet());
  FRig.Start();
  FRig.Edges = {3000};
  FRig.FeedRange(0, 4800, 480);
  FRig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* acquisition = FRig.Slot(1, dsbskAcquision);
  ASSERT_NE(acquisition, nullptr);
  ASSERT_EQ(acquisition->Dimention(), 480);
  SlotExpect(acquisition, 1, 3000 - 96);
  SlotExpect(FRig.Slot(0, dsbskAcquision), 0, 3000 - 96);
  EXPECT_EQ(acquisition->TSUpdated(), 3000 - 96 + 480);
  // The scope holds the last 960 samples before the end of the last chunk.
  SlotExpect(FRig.Slot(1, dsbskScope), 1, 4800 - 960);
  EXPECT_EQ(FRig.Slot(1, dsbskScope)->TSUpdated(), 4800);
  EXPECT_EQ(starts->Positions, std::vector<int64_t>{3000});
  EXPECT_EQ(done->Positions, std::vector<int64_t>{3000 - 96 + 480});
  EXPECT_TRUE(xrun->Positions.empty());
  EXPECT_EQ(FRig.Client->PositionGet(), 4800);
  EXPECT_EQ(FRig.Client->PositionNextGet(), 4800);
  double from = 0, to = 0;
  ASSERT_TRUE(FRig.Client->StreamDataAvailableGet(from, to));
  EXPECT_DOUBLE_EQ(to, 100.0);
  EXPECT_DOUBLE_EQ(from, 0.0);
  EXPECT_GT(FRig.Client->MemSize_RT_StateGet(), 0);
  EXPECT_GT(FRig.Client->MemSize_RT_QueueAGet(), 0);
  EXPECT_GT(FRig.Client->MemSize_RT_QueueSGet(), 0);
  EXPECT_GT(FRig.Client->MemSize_BuffersGet(), 0);
}

TEST_F(BcliFixture, ChunksWithoutActiveClientOrStateReachNobody) {
  FRig.Configure(10, 2, 20);
  FRig.Edges = {100};
  FRig.Reserve(480);
  // Inactive: the processed count is still reported.
  EXPECT_EQ(FRig.Feed(0, 480), 480);
  EXPECT_EQ(FRig.Client->PositionGet(), 0);
  EXPECT_EQ(FRig.Client->StreamingPositionProcessedLastGet(), 480);
  // Active, but without a format there are no channels and so no state.
  FRig.Client->ActiveSet(true);
  EXPECT_EQ(FRig.Client->StateRTGet()->LockRT(), nullptr);
  _tState* none = nullptr;
  FRig.Client->StateRTGet()->UnlockRT(none);
  EXPECT_EQ(FRig.Feed(480, 480), 480);
  EXPECT_EQ(FRig.Client->PositionGet(), 0);
  EXPECT_EQ(FRig.Client->TriggerGet()->Position_Get(), 0);
  double from = 0, to = 0;
  EXPECT_FALSE(FRig.Client->StreamDataAvailableGet(from, to));
  // Nothing was raised: the event queue's ring is empty.
  EXPECT_EQ(FRig.Client->OutQueueRT_EventsQueueGet()->LogGet()->CountReadAvailableCalculate(1), 0);
}

TEST_F(BcliFixture, FlushGuardsAndProfilerText) {
  EXPECT_EQ(FRig.Client->ProfilersStatsGet(), "<<RT>> (n/a)");
  int32_t flushes = 0;
  struct TBcliFlushCounter : TObject {
    TkyxMediaStreamSink_BufferClient_RTA* Client = nullptr;
    int32_t* Count = nullptr;
    void Flushed(TObject*) {
      ++*Count;
      Client->Flush();  // returns at once
    }
  } counter;
  counter.Client = FRig.Client;
  counter.Count = &flushes;
  FRig.Client->OnFlushSet(TNotifyEvent::Of(&counter, &TBcliFlushCounter::Flushed));
  // Without a format the acquisition queue has no object: no OnFlush.
  FRig.Client->Flush();
  EXPECT_EQ(flushes, 0);
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.Client->Flush();
  EXPECT_EQ(flushes, 1);
  EXPECT_FALSE(FRig.Client->FlushPendingGet());
}

TEST_F(BcliFixture, OnlyTheLastPacketOfAFlushLoadsEverySlot) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();  // the channel buffers and their slots exist from here on
  TkyxDataSlotVectorOfDouble* acquisition = FRig.Slot(1, dsbskAcquision);
  TkyxDataSlotVectorOfDouble* scope = FRig.Slot(1, dsbskScope);
  ASSERT_NE(acquisition, nullptr);
  ASSERT_NE(scope, nullptr);
  const int64_t acquisitionUpdates = acquisition->UpdateCount();
  const int64_t scopeUpdates = scope->UpdateCount();
  // Three acquisitions and ten scope spans become packets before one flush.
  FRig.Edges = {1500, 2500, 3500};
  FRig.FeedRange(960, 5760, 480);
  FRig.Client->OutQueueRT_EventsQueueGet()->Pump();
  FRig.Client->Flush();
  // The always-updated acquisition slot took each of the three packets; the
  // scope slot took the last acquisition packet and the last scope packet.
  EXPECT_EQ(acquisition->UpdateCount() - acquisitionUpdates, 3);
  EXPECT_EQ(scope->UpdateCount() - scopeUpdates, 2);
  SlotExpect(acquisition, 1, 3500 - 96);
  SlotExpect(scope, 1, 5760 - 960);
}

TEST_F(BcliFixture, FlushTimerRunsOnlyWhileClientAndStreamAreActive) {
  int32_t flushes = 0;
  struct TBcliTimerFlushes : TObject {
    int32_t* Count = nullptr;
    void Flushed(TObject*) { ++*Count; }
  } counter;
  counter.Count = &flushes;
  FRig.Client->OnFlushSet(TNotifyEvent::Of(&counter, &TBcliTimerFlushes::Flushed));
  FRig.Configure(10, 2, 20);
  FRig.Client->FlushInterval__msSet(25);
  ITimer* timer = FRig.Client->FlushTimerGet();
  ASSERT_NE(timer, nullptr);
  EXPECT_EQ(timer->Interval(), 25u);
  EXPECT_FALSE(timer->Enabled());
  FRig.Start();
  EXPECT_TRUE(timer->Enabled());
  FClock->Timers->Advance(std::chrono::milliseconds(25));
  EXPECT_EQ(flushes, 1);
  EXPECT_TRUE(timer->Enabled());
  FRig.Client->ActiveSet(false);
  EXPECT_FALSE(timer->Enabled());
  FClock->Timers->Advance(std::chrono::milliseconds(100));
  EXPECT_EQ(flushes, 1);
  FRig.Client->ActiveSet(true);
  EXPECT_TRUE(timer->Enabled());
  FRig.Stop();
  EXPECT_FALSE(timer->Enabled());
  FRig.Client->FlushInterval__msSet(0);
  EXPECT_FALSE(timer->Enabled());
}

// The scale factors a test hands the client through OnScaleFactorsGet.
struct TBcliFactors : TObject {
  TBcliFactors(std::vector<TkyxScaleFactor>* AItems, TkyxMediaStreamSink_BufferClient_RTA* AClient) : Items(AItems) {
    AClient->OnScaleFactorsGetSet(
        TkyxMediaStreamSink_BufferClient_RTA::_tScaleFactorsGetEvent::Of(this, &TBcliFactors::Get));
  }
  TkyxScaleFactors Get(TObject*) { return TkyxScaleFactors(*Items); }
  std::vector<TkyxScaleFactor>* Items;
};

struct TBcliCountsCase {
  double Acquision__ms, Holdoff__ms, Scope__ms;
  bool Known;
  int32_t A, B, S;
};

TEST_F(BcliFixture, SampleCountsAndParameterConversion) {
  const TBcliCountsCase cases[] = {
      {20, 0, 250, true, 960, 960, 12000},
      {20, 5, 250, true, 960, 1200, 12000},
      {20, 0, 0, false, 0, 0, 0},
  };
  int32_t A = 0, B = 0, S = 0;
  EXPECT_FALSE(FRig.Client->SampleCountsGet(A, B, S));  // no rate yet
  FRig.Client->StreamFormatChangedNotify(2, 48000, TkyxMediaFormat_WaveData::CoCreate<float>(2, 0));
  for (const auto& c : cases) {
    FRig.TriggerProps()->Acquision__msSet(c.Acquision__ms);
    FRig.TriggerProps()->Holdoff__msSet(c.Holdoff__ms);
    FRig.Props()->ScopeTimeWindow__msSet(c.Scope__ms);
    A = B = S = 0;
    ASSERT_EQ(FRig.Client->SampleCountsGet(A, B, S), c.Known) << c.Holdoff__ms << " " << c.Scope__ms;
    if (c.Known) {
      EXPECT_EQ(A, c.A);
      EXPECT_EQ(B, c.B);
      EXPECT_EQ(S, c.S);
    }
  }
  struct {
    double ms;
    int32_t dc, peak;
  } weightings[] = {{1.0 / 48.0, 0, 1}, {10, 480, 480}, {-5, -1, -1}, {0, 0, 0}};
  for (const auto& w : weightings) {
    FRig.Props()->DCTimeWeighting__msSet(w.ms);
    FRig.Props()->PeakAbsTimeWeighting__msSet(w.ms);
    FRig.Props()->PeakAbsFSTimeWeighting__msSet(w.ms);
    FRig.Props()->RMSTimeWeighting__msSet(w.ms > 0 ? w.ms : 0);
    EXPECT_EQ(FRig.Client->DCTimeWeighting__samplesGet().Value, w.dc) << w.ms;
    EXPECT_EQ(FRig.Client->PeakAbsTimeWeighting__samplesGet().Value, w.peak) << w.ms;
    EXPECT_EQ(FRig.Client->PeakAbsFSTimeWeighting__samplesGet().Value, w.peak) << w.ms;
    EXPECT_EQ(FRig.Client->RMSTimeWeighting__samplesGet(), w.ms > 0 ? w.peak : 0) << w.ms;
  }
}

struct TBcliIRWCase {
  double Window__ms, Pretrigger__ms;
  int32_t Window, Pretrigger;
};

TEST_F(BcliFixture, ImpulseResponseWindowFollowsTheAcquisitionLength) {
  // A = 960 gives N = 1024.
  const TBcliIRWCase cases[] = {
      {2000.0 / 48, 10, 1024, 0},
      {600.0 / 48, 10, 600, 424},
      {600.0 / 48, 100.0 / 48, 600, 100},
      {0, 10, 0, 0},
  };
  FRig.Configure(20, 2, 20);
  FRig.Start();
  int64_t position = 0;
  for (const auto& c : cases) {
    FRig.Props()->IRW_TimeWindow__msSet(c.Window__ms);
    FRig.Props()->IRW_Pretriggering__msSet(c.Pretrigger__ms);
    EXPECT_TRUE(FRig.Client->BuffersResetPending());
    FRig.FeedRange(position, position + 960, 480);
    position += 960;
    FRig.PumpAndFlush();
    const auto* reference = FRig.Client->ReferenceBuffersGet();
    ASSERT_NE(reference, nullptr);
    EXPECT_EQ(reference->IRW_Pretriggering__samplesGet(), c.Pretrigger) << c.Window__ms;
    EXPECT_EQ(reference->IRW_TimeWindowGet()->DimentionGet(), c.Window > 0 ? c.Window + c.Pretrigger : 0)
        << c.Window__ms;
    EXPECT_FALSE(FRig.Client->BuffersResetPending());
  }
}

TEST_F(BcliFixture, ParameterChangesDuringAFlushApplyOnceAtItsEnd) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  int32_t pendingInside = -1;
  int32_t rmsInside = -1;
  struct TBcliChanger : TObject {
    TBcliRig* Rig = nullptr;
    int32_t* Pending = nullptr;
    int32_t* Rms = nullptr;
    void Flushed(TObject*) {
      Rig->Props()->RMSTimeWeighting__msSet(5);
      Rig->Props()->DCTimeWeighting__msSet(5);
      *Pending = Rig->Client->RTParametersUpdateRequestCountGet();
      *Rms = Rig->Client->RMSTimeWeighting__samplesGet();
    }
  } changer;
  changer.Rig = &FRig;
  changer.Pending = &pendingInside;
  changer.Rms = &rmsInside;
  FRig.Client->OnFlushSet(TNotifyEvent::Of(&changer, &TBcliChanger::Flushed));
  FRig.Client->Flush();
  EXPECT_EQ(pendingInside, 2);
  EXPECT_EQ(rmsInside, 0);
  EXPECT_EQ(FRig.Client->RTParametersUpdateRequestCountGet(), 0);
  EXPECT_EQ(FRig.Client->RMSTimeWeighting__samplesGet(), 240);
  EXPECT_EQ(FRig.Client->DCTimeWeighting__samplesGet().Value, 240);
}

TEST_F(BcliFixture, ScaleFactorsThatDoNotFitTheChannelsDeferUpdates) {
  TBcliRig rig(3);
  rig.Configure(10, 2, 20);
  std::vector<TkyxScaleFactor> factors{{0, 2}, {0, 3}};
  TBcliFactors source(&factors, rig.Client);
  EXPECT_EQ(rig.Props()->ChannelScaleFactorsGet().Items.size(), 2u);
  rig.Start();
  rig.Props()->RMSTimeWeighting__msSet(5);
  EXPECT_GT(rig.Client->RTParametersUpdateRequestCountGet(), 0);
  EXPECT_EQ(rig.Client->RMSTimeWeighting__samplesGet(), 0);
  factors.push_back({0, 4});
  rig.Client->ScaleFactorsFetch();
  EXPECT_EQ(rig.Client->RTParametersUpdateRequestCountGet(), 0);
  EXPECT_EQ(rig.Client->RMSTimeWeighting__samplesGet(), 240);
  // The state scales each channel with its own factor.
  rig.Edges = {600};
  rig.FeedRange(0, 1920, 480);
  rig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* slot = rig.Slot(2, dsbskAcquision);
  ASSERT_NE(slot, nullptr);
  for (int32_t i = 0; i < slot->Dimention(); ++i)
    ASSERT_EQ(slot->Vector->ElementGet(i), rig.Expected(2, 600 - 96 + i) * 4.0) << i;
}

TEST_F(BcliFixture, ScaleFactorNotifierRefetchesOnFactorChanges) {
  std::vector<TkyxScaleFactor> factors{{0, 2}, {0, 3}};
  TBcliFactors source(&factors, FRig.Client);
  auto* settings = Create<TkyxMediaStreamTriggerProperties>();
  FRig.Client->ScaleFactorChangeNotificationAdd(settings);
  FRig.Client->ScaleFactorChangeNotificationAdd(settings);  // once is enough
  factors[1].Multiplier = 5;
  PropertyChangedOf(settings, "Holdoff__ms");
  EXPECT_EQ(FRig.Props()->ScaleFactorGet(1).Multiplier, 3);
  PropertyChangedOf(settings, "factor");
  EXPECT_EQ(FRig.Props()->ScaleFactorGet(1).Multiplier, 5);
  delete settings;
}

TEST_F(BcliFixture, AcquisitionsResetDropsAcquisitionsButKeepsTheScopeSchedule) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();
  ASSERT_NE(FRig.Slot(1, dsbskAcquision), nullptr);
  // An acquisition is due at 3384; the stream stops short of it.
  FRig.Edges = {3000};
  FRig.FeedRange(960, 3360, 480);
  ASSERT_TRUE(FRig.Client->OutQueueRT_AcquisionGet()->AcquisionsPendingCheck());
  FRig.Client->AcquisitionsReset();
  EXPECT_FALSE(FRig.Client->OutQueueRT_AcquisionGet()->AcquisionsPendingCheck());
  EXPECT_TRUE(FRig.Client->BuffersResetPending());
  FRig.PumpAndFlush();
  // The scope spans made available before the reset lie in the history the
  // reset dropped: none reaches the slot (with zeros in place of samples).
  EXPECT_EQ(FRig.Slot(1, dsbskScope)->TSUpdated(), -1);
  FRig.FeedRange(3360, 4800, 480);
  FRig.PumpAndFlush();
  // The scope schedule goes on in the new history.
  EXPECT_EQ(FRig.Slot(1, dsbskScope)->TSUpdated(), 4800);
  SlotExpect(FRig.Slot(1, dsbskScope), 1, 4800 - 960);
  // A fresh list, and the dropped acquisition never arrives.
  EXPECT_EQ(FRig.Slot(1, dsbskAcquision)->UpdateCount(), 0);
}

TEST_F(BcliFixture, FormatChangeCancelsPendingAcquisitions) {
  FRig.Configure(10, 2, 20);
  auto canceled = Record(FRig.Client->AcquisionCanceledGet());
  FRig.Start();
  FRig.Edges = {3000};
  FRig.FeedRange(0, 3360, 480);
  FRig.Client->StreamFormatChangedNotify(2, 48000, TkyxMediaFormat_WaveData::CoCreate<float>(2, 0));
  FRig.Client->OutQueueRT_EventsQueueGet()->Pump();
  EXPECT_EQ(canceled->Positions, std::vector<int64_t>{3360});
  EXPECT_EQ(FRig.Client->PositionGet(), 0);
  EXPECT_FALSE(FRig.Client->OutQueueRT_AcquisionGet()->AcquisionsPendingCheck());
}

// A history rebuilt while the stream runs (here for a changed DC window)
// starts empty: an acquisition that reaches back before it cannot be served
// and is reported as an overrun, never delivered with zeros in place of the
// signal.
TEST_F(BcliFixture, AnAcquisitionAcrossAMidStreamHistoryRestartIsAnOverrun) {
  struct TCase {
    const char* Name;
    bool OffAgain;  // the DC window goes off again one chunk later
  };
  for (const TCase& c : {TCase{"DC on", false}, TCase{"DC on, then off", true}}) {
    SCOPED_TRACE(c.Name);
    TBcliRig rig;
    rig.Configure(100, 2, 20);  // A = 4800 (96 before the edge)
    auto xrun = std::make_unique<TBcliRecorder>(rig.Client->QueueXRUNGet(), rig.Client->OutQueueRT_EventsQueueGet());
    rig.Start();
    rig.Edges = {10000};
    rig.FeedRange(0, 10080, 480);
    rig.Props()->DCTimeWeighting__msSet(10);
    rig.FeedRange(10080, 10560, 480);
    if (c.OffAgain) rig.Props()->DCTimeWeighting__msSet(0);
    rig.FeedRange(10560, 16000, 480);
    rig.PumpAndFlush();
    EXPECT_FALSE(xrun->Positions.empty());
    for (int32_t channel = 0; channel < 2; ++channel) {
      TkyxDataSlotVectorOfDouble* slot = rig.Slot(channel, dsbskAcquision);
      ASSERT_NE(slot, nullptr);
      // Whatever reached the slot is the signal itself.
      if (slot->UpdateCount() > 0) SlotExpect(slot, channel, slot->TSUpdated() - slot->Dimention());
      EXPECT_NE(slot->TSUpdated(), 10000 - 96 + 4800) << "channel " << channel;
    }
    rig.Stop();
  }
}

// The last acquisition of a run reaches the buffers of that run, and
// nothing of it (or of the run's scope) turns up after the next start.
TEST_F(BcliFixture, TheLastAcquisitionOfARunStaysInThatRun) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.Edges = {3000};
  FRig.FeedRange(0, 4800, 480);  // no pump: the hand-over is still queued
  FRig.Stop();
  ASSERT_NE(FRig.Slot(1, dsbskAcquision), nullptr);
  EXPECT_EQ(FRig.Slot(1, dsbskAcquision)->TSUpdated(), 3000 - 96 + 480);
  SlotExpect(FRig.Slot(1, dsbskAcquision), 1, 3000 - 96);
  FRig.Start();
  FRig.PumpAndFlush();
  EXPECT_EQ(FRig.Slot(1, dsbskAcquision)->UpdateCount(), 0);
  EXPECT_EQ(FRig.Slot(1, dsbskScope)->UpdateCount(), 0);
  FRig.Stop();

  // Packets a run's final flush does not take (the scope queue of a client
  // that is no longer active) are dropped at the stop.
  FRig.Start();
  FRig.FeedRange(0, 4800, 480);
  FRig.Client->OutQueueRT_EventsQueueGet()->Pump();
  FRig.Client->ActiveSet(false);
  FRig.Stop();
  FRig.Start();
  FRig.PumpAndFlush();
  EXPECT_EQ(FRig.Slot(1, dsbskScope)->UpdateCount(), 0);
  EXPECT_EQ(FRig.Slot(1, dsbskAcquision)->UpdateCount(), 0);
}

// Without a scope window there are no slot definitions and no acquisition
// queue object: the trigger's edges schedule nothing and the hand-over has
// nothing to copy.
TEST_F(BcliFixture, WithoutAScopeWindowNoSpanIsScheduled) {
  FRig.Configure(10, 2, 0);
  auto starts = Record(FRig.Client->AcquisionStartGet());
  auto xrun = Record(FRig.Client->QueueXRUNGet());
  FRig.Start();
  FRig.Edges = {3000};
  FRig.FeedRange(0, 6000, 480);
  EXPECT_FALSE(FRig.Client->OutQueueRT_AcquisionGet()->AcquisionsPendingCheck());
  EXPECT_EQ(FRig.Client->OutQueueRT_AcquisionGet()->AcquisitionsAvailable().CountReadAvailableCalculate(10), 0);
  EXPECT_NO_THROW(FRig.PumpAndFlush());
  EXPECT_TRUE(starts->Positions.empty());
  EXPECT_TRUE(xrun->Positions.empty());
}

// After a gap the history ends at the chunk's end: the position the chunk
// path announces is that end, so a state check during such a chunk finds
// the history where it should be and rebuilds nothing.
TEST_F(BcliFixture, APositionAfterAGapIsAnnouncedAtTheChunksEnd) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  FRig.Feed(2000, 480);
  EXPECT_EQ(FRig.Client->PositionGet(), 2480);
  EXPECT_EQ(FRig.Client->PositionNextGet(), 2480);
  FRig.Edges = {3000};
  FRig.FeedRange(2480, 4800, 480);
  FRig.PumpAndFlush();
  // The history was kept: the acquisition comes through whole.
  EXPECT_EQ(FRig.Slot(1, dsbskAcquision)->TSUpdated(), 3000 - 96 + 480);
  SlotExpect(FRig.Slot(1, dsbskAcquision), 1, 3000 - 96);
}

// A spectrum record on a fixed axis of ACount points.
BufferClient_RTA::_tSpectrumData BcliSpectrum(const IRef<IkyxVectorOfDouble>& AAxis, double AValue) {
  return BufferClient_RTA::_tSpectrumData::Create(
      AAxis, TkyxVectorOfComplex::CoCreateConst(AValue, 0.0, AAxis->DimentionGet()));
}

TEST_F(BcliFixture, SpectrumChangesRebuildTheChannelBuffersFromAFreshList) {
  std::vector<double> frequencies(64);
  for (size_t i = 0; i < frequencies.size(); ++i) frequencies[i] = 20.0 * std::pow(1000.0, double(i) / 63.0);
  const IRef<IkyxVectorOfDouble> axis = TkyxVectorOfDouble::CoCreate(frequencies);
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.Client->AcquisionSpectrumCorrectionsGet()->ItemSet(0, BcliSpectrum(axis, 1.0));
  FRig.Client->ImpedanceSpectrumReferencesGet()->ItemSet(1, BcliSpectrum(axis, 1.0));
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();
  ASSERT_EQ(FRig.Client->BuffersGet()->Count(), 2);
  const auto* reference = FRig.Client->ReferenceBuffersGet();
  auto* channel0 = FRig.Client->BuffersGet()->Items(0);
  // A plain reset request keeps the channel buffers.
  FRig.Client->BuffersResetRequest(false);
  FRig.PumpAndFlush();
  EXPECT_EQ(FRig.Client->BuffersGet()->Items(0), channel0);
  // New spectra on the same axes keep the reference buffers (they compare
  // axes only) but must not leave channel buffers built with the old ones.
  for (auto* set : {FRig.Client->AcquisionSpectrumCorrectionsGet(), FRig.Client->ImpedanceSpectrumReferencesGet()}) {
    set->ItemSet(set == FRig.Client->AcquisionSpectrumCorrectionsGet() ? 0 : 1, BcliSpectrum(axis, 2.0));
    EXPECT_TRUE(FRig.Client->BuffersResetPending());
    FRig.PumpAndFlush();
    EXPECT_EQ(FRig.Client->ReferenceBuffersGet(), reference);
    EXPECT_NE(FRig.Client->BuffersGet()->Items(0), channel0);
    channel0 = FRig.Client->BuffersGet()->Items(0);
  }
}

TEST_F(BcliFixture, AResetRequestDuringTheRebuildIsServedByTheNextFlush) {
  FRig.Configure(10, 2, 20);
  int32_t binds = 0;
  FRig.Client->OnChannelBuffersBindRefSet([&](TObject*, int32_t AIndex, uint16_t AChannel,
                                              TkyxMediaStreamSink_BufferClient_RTA::_tChannelBuffers* ABuffers) {
    EXPECT_EQ(AIndex, AChannel);
    ABuffers->SlotGetForce(dsbskAcquision);
    if (binds++ == 0) FRig.Client->BuffersResetRequest(false);
  });
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();
  EXPECT_EQ(binds, 2);  // two channels
  EXPECT_TRUE(FRig.Client->BuffersResetPending());
  FRig.PumpAndFlush();
  EXPECT_EQ(binds, 4);
  EXPECT_FALSE(FRig.Client->BuffersResetPending());
  EXPECT_EQ(FRig.Client->BuffersResetRequestedGet(), 0);
  FRig.PumpAndFlush();
  EXPECT_EQ(binds, 4);
}

TEST_F(BcliFixture, ANoTriggerSlotMakesTheScopeQueueCarryIt) {
  FRig.Configure(20, 2, 10);  // A = 960 is longer than S = 480
  FRig.SlotKinds.push_back(BufferClient_RTA::dsbskAcquision_NoTrigger);
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  EXPECT_FALSE(FRig.Client->OutputSlotsDefs_Scope_IsAcquision_NoTriggerInUseGet());
  FRig.PumpAndFlush();
  // The slot exists now: the flush's deferred update rebuilt the scope queue
  // with a definition for it.
  EXPECT_TRUE(FRig.Client->OutputSlotsDefs_Scope_IsAcquision_NoTriggerInUseGet());
  EXPECT_EQ(FRig.Client->RTParametersUpdateRequestCountGet(), 0);
  FRig.FeedRange(960, 2880, 480);
  FRig.PumpAndFlush();
  TkyxDataSlotVectorOfDouble* slot = FRig.Slot(1, BufferClient_RTA::dsbskAcquision_NoTrigger);
  ASSERT_NE(slot, nullptr);
  ASSERT_EQ(slot->Dimention(), 960);
  SlotExpect(slot, 1, 2880 - 960);
}

TEST_F(BcliFixture, BindingsRequestRebuildsAndAreBoundAtTheNextFlush) {
  FRig.Configure(10, 2, 20);
  FRig.Start();
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();
  ASSERT_FALSE(FRig.Client->BuffersResetPending());
  auto* binding = Create<TkyxMediaStreamSink_RTAClientDataSlotBinding>(nullptr);
  std::vector<int64_t> stamps;
  binding->OnDataUpdatedRefSet([&](TkyxMediaStreamSink_RTAClientDataSlotBinding*, TkyxDataSlotVectorOfDouble* ASlot) {
    stamps.push_back(ASlot->TSUpdated());
  });
  binding->ChannelSet(1);
  binding->DataSourceSet(FRig.Client);
  EXPECT_EQ(FRig.Client->DataSlotBindingsGet()->Count(), 1);
  EXPECT_TRUE(FRig.Client->BuffersResetPending());  // the insertion
  FRig.Edges = {1500};
  FRig.FeedRange(960, 2400, 480);
  FRig.PumpAndFlush();
  EXPECT_FALSE(FRig.Client->BuffersResetPending());
  EXPECT_EQ(binding->TargetDimentionGet(), 480);
  EXPECT_EQ(stamps, std::vector<int64_t>{1500 - 96 + 480});
  // A property change of the binding asks for a rebuild, which rebinds it.
  binding->SlotKindSet(dsbskScope);
  EXPECT_TRUE(FRig.Client->BuffersResetPending());
  EXPECT_EQ(binding->TargetDimentionGet(), 480);
  FRig.FeedRange(2400, 2880, 480);
  FRig.PumpAndFlush();
  EXPECT_EQ(binding->TargetDimentionGet(), 960);
  EXPECT_EQ(stamps.back(), 2880);
  delete binding;  // the removal
  EXPECT_EQ(FRig.Client->DataSlotBindingsGet()->Count(), 0);
  EXPECT_TRUE(FRig.Client->BuffersResetPending());
}

TEST_F(BcliFixture, AssignmentCopiesSettingsHandlersAndProperties) {
  TBcliRig other;
  int32_t flushes = 0;
  struct TBcliAssignFlushes : TObject {
    int32_t* Count = nullptr;
    void Flushed(TObject*) { ++*Count; }
  } counter;
  counter.Count = &flushes;
  FRig.Client->OnFlushSet(TNotifyEvent::Of(&counter, &TBcliAssignFlushes::Flushed));
  FRig.Client->FlushInterval__msSet(25);
  FRig.Configure(30, 5, 400);
  auto* done = Create<TkyxMediaStream_RTAEvent>(nullptr);
  FRig.Client->AcquisionDoneGet()->TargetSet(done);
  other.Client->Assign(FRig.Client);
  EXPECT_EQ(other.Client->FlushInterval__msGet(), 25u);
  EXPECT_EQ(other.Client->PropertiesGet()->ScopeTimeWindow__msGet(), 400);
  EXPECT_EQ(other.TriggerProps()->Acquision__msGet(), 30);
  EXPECT_NE(other.Client->PropertiesGet(), FRig.Client->PropertiesGet());
  EXPECT_TRUE(other.Client->OnFlushGet() == FRig.Client->OnFlushGet());
  // Event sources are set by copying their target.
  other.Client->AcquisionDoneSet(FRig.Client->AcquisionDoneGet());
  EXPECT_EQ(other.Client->AcquisionDoneGet()->TargetGet(), done);
  // Properties are taken by value; the own object is left alone.
  FRig.Props()->TimeWindow__msSet(123);
  other.Client->PropertiesSet(FRig.Props());
  EXPECT_EQ(other.Props()->TimeWindow__msGet(), 123);
  other.Client->PropertiesSet(other.Props());
  EXPECT_EQ(other.Props()->TimeWindow__msGet(), 123);
  auto* notAClient = Create<TkyxMediaStreamRTAProperties>();
  EXPECT_THROW(FRig.Client->AssignTo(notAClient), EInvalidCast);
  delete notAClient;
  delete done;
}

TEST_F(BcliFixture, ChunkPathAndTriggerLogAllocateNothing) {
  FRig.Configure(10, 2, 20);
  FRig.Props()->DCTimeWeighting__msSet(5);
  FRig.Props()->RMSTimeWeighting__msSet(5);
  FRig.Start();
  FRig.Edges = {1000, 3000, 5000, 7000};
  FRig.FeedRange(0, 960, 480);
  FRig.PumpAndFlush();
  FRig.Reserve(480);
  int64_t allocations = 0;
  {
    TAllocationGuard guard;
    for (int64_t p = 960; p < 9600; p += 480) FRig.Feed(p, 480);
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0);
  FRig.PumpAndFlush();
  SlotExpect(FRig.Slot(1, dsbskAcquision), 1, 7000 - 96);
}

}  // namespace
}  // namespace kyx::test
