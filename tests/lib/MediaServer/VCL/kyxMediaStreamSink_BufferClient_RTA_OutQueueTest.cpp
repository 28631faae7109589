// The output queues of the analysis buffer client: the slot-definition lists
// and capacities the client builds, loading packet slots into data slots,
// the schedule of spans, copying spans out of a real history into packets
// (slot contents against a model of the stream), overruns and incomplete
// packets, spans that would start before the stream, Reset, and the
// allocation-free schedule and copy.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Exceptions.h"
#include "tests/support/AllocationGuard.h"

namespace kyx::BufferClient_RTA {
namespace {

using test::TAllocationGuard;
using TDef = _tOutQueue::_tPacketSlotDef;
using TDefs = _tOutQueue::_tPacketSlotDefs;
using TPacket = TkyxMediaStreamIOQueuePacket;

// --- The definition lists ------------------------------------------------------------

struct TOutQueueDefRow {
  int32_t Dimention;
  _tStreamFunc Func;
  _tSlotKind Kind;
  bool AlignReverse;
  bool UpdateAllways;
  _tPacketSlotDirection Direction;
};

struct TOutQueueDefsCase {
  const char* Name;
  _tOutQueue::_tSlotDefsArgs Args;
  std::vector<TOutQueueDefRow> Acquisition;
  std::vector<TOutQueueDefRow> Scope;
};

void OutQueueDefsExpect(const TDefs& AActual, const std::vector<TOutQueueDefRow>& AExpected, const char* ACase,
                        const char* AList) {
  ASSERT_EQ(AActual.size(), AExpected.size()) << ACase << " " << AList;
  for (size_t i = 0; i < AExpected.size(); ++i) {
    const TOutQueueDefRow& e = AExpected[i];
    const TDef expected = TDef::Create(e.Dimention, e.Func, e.Kind, e.AlignReverse, e.UpdateAllways, e.Direction);
    EXPECT_TRUE(AActual[i] == expected) << ACase << " " << AList << " row " << i + 1 << ": dimension "
                                        << AActual[i].Dimention << " kind " << AActual[i].Params.ReadoutSlotId;
  }
}

TEST(kyxBufferClientRTA_OutQueueDefs, TablesOfBothQueues) {
  // A, B, S, PFS, P, DC valid, RMS, FS peak in use, no-trigger in use.
  const TOutQueueDefsCase cases[] = {
      {"plain",
       {4800, 4800, 9600, 0, 0, false, 0, false, false},
       {{9600, sfInputDefault, dsbskScope, true, false, psdForward},
        {4800, sfInputDefault, dsbskAcquision, false, true, psdForward}},
       {{9600, sfInputDefault, dsbskScope, true, true, psdForward}}},
      {"everything",
       {4800, 6000, 2400, 480, 960, true, 240, true, true},
       {{2400, sfInputDefault, dsbskScope, true, false, psdForward},
        {4800, sfInputDefault, dsbskAcquision, false, true, psdForward},
        {4800, sfInputDC, dsbskAcquisionDC, false, true, psdForward},
        {6000, sfInputDefault, dsbskAcquision, false, false, psdForward},
        {4800, sfInputRMS, dsbskAcquisionRMS, false, true, psdForward},
        {480, sfInputFS, dsbskScopeFSPeakAbs, true, false, psdBackward},
        {480, sfInputFS, dsbskAcquisionFSPeakAbs, false, true, psdBackward},
        {960, sfInputDefault, dsbskAcquisionPeakAbs, false, true, psdBackward},
        {2400, sfInputFS, dsbskScopeFS, true, false, psdForward},
        {4800, sfInputFS, dsbskAcquisionFS, false, true, psdForward}},
       {{2400, sfInputDefault, dsbskScope, true, true, psdForward},
        {4800, sfInputDefault, dsbskAcquision_NoTrigger, true, true, psdForward},
        {480, sfInputFS, dsbskScopeFSPeakAbs, true, true, psdBackward},
        {2400, sfInputFS, dsbskScopeFS, true, true, psdForward}}},
      {"full-scale peak not in use, no-trigger slot not in use",
       {4800, 4800, 2400, 480, 0, false, 0, false, false},
       {{2400, sfInputDefault, dsbskScope, true, false, psdForward},
        {4800, sfInputDefault, dsbskAcquision, false, true, psdForward},
        {480, sfInputFS, dsbskScopeFSPeakAbs, true, false, psdBackward},
        {2400, sfInputFS, dsbskScopeFS, true, false, psdForward}},
       {{2400, sfInputDefault, dsbskScope, true, true, psdForward},
        {480, sfInputFS, dsbskScopeFSPeakAbs, true, true, psdBackward},
        {2400, sfInputFS, dsbskScopeFS, true, true, psdForward}}},
      {"scope as long as the acquisition: no no-trigger slot",
       {4800, 4800, 4800, 0, 100, true, 0, true, true},
       {{4800, sfInputDefault, dsbskScope, true, false, psdForward},
        {4800, sfInputDefault, dsbskAcquision, false, true, psdForward},
        {4800, sfInputDC, dsbskAcquisionDC, false, true, psdForward},
        {100, sfInputDefault, dsbskAcquisionPeakAbs, false, true, psdBackward}},
       {{4800, sfInputDefault, dsbskScope, true, true, psdForward}}},
  };
  for (const TOutQueueDefsCase& c : cases) {
    TDefs acquisition{TDef::Create(1, sfInputFS, 0, false, false, psdForward)};  // cleared first
    TDefs scope;
    _tOutQueue::AcquisitionSlotDefsBuild(c.Args, acquisition);
    _tOutQueue::ScopeSlotDefsBuild(c.Args, scope);
    OutQueueDefsExpect(acquisition, c.Acquisition, c.Name, "acquisition");
    OutQueueDefsExpect(scope, c.Scope, c.Name, "scope");
  }
}

TEST(kyxBufferClientRTA_OutQueueDefs, Capacities) {
  TDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({4800, 4800, 100, 0, 0, false, 0, false, false}, defs);
  TDefs small{TDef::Create(9600, sfInputDefault, dsbskScope, true, false, psdForward),
              TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward)};
  TDefs noneAlways{TDef::Create(300, sfInputDefault, dsbskScope, true, false, psdForward),
                   TDef::Create(9600, sfInputDefault, dsbskScope, true, false, psdForward)};
  struct {
    int32_t Requested;
    int32_t BufferPart;
    const TDefs* Defs;
    int32_t Expected;
  } const acquisition[] = {
      {0, 480, &small, 10},       // not asked for: 10
      {2, 480, &small, 8},        // ⌈1.5 × 480 / 100⌉ = 8 beats 2
      {12, 480, &small, 12},      // the request beats 8
      {1, 48000, &small, 10},     // at most 10 from the formula
      {1, 480, &defs, 1},         // ⌈720 / 4800⌉ = 1
      {1, 480, &noneAlways, 3},   // the first dimension when none is always updated: ⌈720 / 300⌉
  };
  for (const auto& c : acquisition) {
    EXPECT_EQ(_tOutQueue::AcquisitionCapacityGet(c.Requested, c.BufferPart, *c.Defs), c.Expected)
        << c.Requested << " " << c.BufferPart;
  }
  struct {
    int32_t Requested;
    double Window__ms;
    int32_t Expected;
  } const scope[] = {{0, 250, 10}, {0, 2000, 4}, {0, 1000, 5}, {3, 250, 3}, {-1, 600, 9}};
  for (const auto& c : scope) {
    EXPECT_EQ(_tOutQueue::ScopeCapacityGet(c.Requested, c.Window__ms), c.Expected) << c.Requested << " " << c.Window__ms;
  }
}

TEST(kyxBufferClientRTA_OutQueueDefs, MatchingAndRejectedDefinitions) {
  const TDef a = TDef::Create(480, sfInputDefault, dsbskScope, true, false, psdForward);
  EXPECT_THROW(TDef::Create(0, sfInputDefault, dsbskScope, true, false, psdForward), EAssertionFailed);
  EXPECT_THROW(TDef::Create(-1, sfInputFS, dsbskScopeFS, true, false, psdForward), EAssertionFailed);
  // Each field of the parameters takes part in the match.
  TDef b = a;
  EXPECT_TRUE(a == b);
  b.Params.Func = sfInputFS;
  EXPECT_FALSE(a == b);
  b = a;
  b.Params.ReadoutSlotId = dsbskScopeFS;
  EXPECT_FALSE(a == b);
  b = a;
  b.Params.AlignReverse = false;
  EXPECT_FALSE(a == b);
  b = a;
  b.Params.UpdateAllways = true;
  EXPECT_FALSE(a == b);
  b = a;
  b.Params.Direction = psdBackward;
  EXPECT_FALSE(a == b);
  b = a;
  b.Dimention = 481;
  EXPECT_FALSE(a == b);

  const TkyxRange<double> range = TkyxRange<double>::Create(900, 1100);
  std::unique_ptr<_tOutQueue> queue(Create<_tOutQueue>(2, 2, 240, 1000.0, range, 10.0, 0.5, 48, 96, TDefs{a}));
  EXPECT_TRUE(queue->PackedSlotDefsMatch(TDefs{a}));
  EXPECT_FALSE(queue->PackedSlotDefsMatch(TDefs{a, a}));
  EXPECT_FALSE(queue->PackedSlotDefsMatch(TDefs{b}));
  EXPECT_FALSE(queue->PackedSlotDefsMatch(TDefs{}));
  EXPECT_EQ(queue->PacketSlotIndex(1, 0), 1);
  EXPECT_EQ(queue->PacketSlotDimentions(), (std::vector<int32_t>{480, 480}));
  EXPECT_TRUE(queue->ParamsMatch(2, 240, 1000.0, range, 10.0, 0.5, 48, 96));
  EXPECT_FALSE(queue->ParamsMatch(2, 240, 1000.0 + 1e-12, range, 10.0, 0.5, 48, 96));
  EXPECT_FALSE(queue->ParamsMatch(2, 240, 1000.0, range.Open(), 10.0, 0.5, 48, 96));
  EXPECT_FALSE(queue->ParamsMatch(2, 240, 1000.0, range, 10.0, 0.5, 48, 97));
  EXPECT_FALSE(queue->ParamsMatch(1, 240, 1000.0, range, 10.0, 0.5, 48, 96));
  // The memory figure includes every packet (with its block of doubles),
  // the definitions and the dimensions.
  TPacket* p = queue->PacketCreate();
  ASSERT_NE(p, nullptr);
  EXPECT_GT(p->MemSize(), 2 * 480 * static_cast<int64_t>(sizeof(double)));
  EXPECT_GE(queue->MemSize(), 2 * p->MemSize() + static_cast<int64_t>(sizeof(TDef) + 2 * sizeof(int32_t)));
  queue->PacketRelease(p);
}

// --- Loading packet slots into data slots -----------------------------------------------

TEST(kyxBufferClientRTA_OutQueueLoad, AlignmentZerosAndStamp) {
  const TDefs defs{TDef::Create(1000, sfInputDefault, dsbskScope, true, true, psdForward),
                   TDef::Create(3, sfInputDefault, dsbskAcquision, false, false, psdForward)};
  std::unique_ptr<_tOutQueue> queue(Create<_tOutQueue>(1, 2, 0, 1000.0, TkyxRange<double>{}, 0, 0, 0, 0, defs));
  TPacket* packet = queue->PacketCreate();
  ASSERT_NE(packet, nullptr);
  const int32_t slot = queue->PacketSlotIndex(1, 0);
  for (int32_t i = 0; i < 1000; ++i) {
    packet->SlotDataOf(slot)[i] = i + 1;
  }
  std::unique_ptr<TkyxDataSlotVectorOfDouble> data(Create<TkyxDataSlotVectorOfDouble>(1024));
  double* values = data->Buffer->PDataGet();
  std::fill(values, values + 1024, -7.0);

  // Not ready yet: nothing changes.
  EXPECT_FALSE(queue->PacketSlotDataReadyCheck_DataSlotLoad(packet, 1, 0, data.get(), true));
  EXPECT_EQ(values[0], -7.0);
  packet->SlotDataReady(slot, 5000);

  EXPECT_TRUE(queue->PacketSlotDataReadyCheck_DataSlotLoad(packet, 1, 0, data.get(), true));
  for (int32_t i = 0; i < 24; ++i) {
    ASSERT_EQ(values[i], 0.0) << i;
  }
  for (int32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(values[24 + i], i + 1) << i;
  }
  EXPECT_EQ(data->TSUpdated(), 6000);

  std::fill(values, values + 1024, -7.0);
  EXPECT_TRUE(queue->PacketSlotDataReadyCheck_DataSlotLoad(packet, 1, 0, data.get(), false));
  for (int32_t i = 0; i < 1000; ++i) {
    ASSERT_EQ(values[i], i + 1) << i;
  }
  for (int32_t i = 1000; i < 1024; ++i) {
    ASSERT_EQ(values[i], 0.0) << i;
  }

  std::unique_ptr<TkyxDataSlotVectorOfDouble> shorter(Create<TkyxDataSlotVectorOfDouble>(999));
  EXPECT_THROW(queue->PacketSlotDataReadyCheck_DataSlotLoad(packet, 1, 0, shorter.get(), false), EAssertionFailed);
  EXPECT_THROW(queue->PacketSlotDataReadyCheck_DataSlotLoad(packet, 1, 0, nullptr, false), EAssertionFailed);

  // ReadoutsUpdate: only the always-updated definitions unless all are
  // asked for; channels without a data slot are skipped.
  packet->SlotDataReady(queue->PacketSlotIndex(1, 1), 4997);
  packet->SlotDataReady(queue->PacketSlotIndex(0, 0), 4000);
  std::unique_ptr<TkyxDataSlotVectorOfDouble> acq(Create<TkyxDataSlotVectorOfDouble>(3));
  std::vector<std::pair<int32_t, int32_t>> asked;
  const _tOutQueue::_tSlotGetFunc slotGet = [&](int32_t AChannel, int32_t ASlotId,
                                                TkyxDataSlotVectorOfDouble*& ASlot) {
    asked.emplace_back(AChannel, ASlotId);
    ASlot = AChannel == 1 ? (ASlotId == dsbskScope ? data.get() : acq.get()) : nullptr;
    return ASlot != nullptr;
  };
  EXPECT_EQ(queue->ReadoutsUpdate(packet, slotGet, false), 1);
  EXPECT_EQ(asked, (std::vector<std::pair<int32_t, int32_t>>{{0, dsbskScope}, {1, dsbskScope}}));
  asked.clear();
  EXPECT_EQ(queue->ReadoutsUpdate(packet, slotGet, true), 2);
  EXPECT_EQ(asked.size(), 4U);
  EXPECT_EQ(acq->TSUpdated(), 5000);
  EXPECT_THROW(queue->ReadoutsUpdate(packet, _tOutQueue::_tSlotGetFunc{}, true), EAssertionFailed);
  EXPECT_THROW(queue->ReadoutsUpdate(nullptr, slotGet, true), EAssertionFailed);
  queue->PacketRelease(packet);
}

// --- Schedule, copy and reset against a real history ----------------------------------------

// A stream whose sample at position p of channel c is OutQueueSample(p, c).
double OutQueueSample(int64_t APosition, int32_t AChannel) {
  return static_cast<double>(APosition) + 0.25 * AChannel + 1.0;
}

// One output queue over a history of AChannels channels; the stream is
// written into the history chunk by chunk from position 0.
struct TOutQueueRig {
  TOutQueueRig(int32_t AChannels, int32_t ADepth, TDefs ADefs, int32_t ACapacity, int32_t ARMS = 0)
      : Channels(AChannels), Defs(std::move(ADefs)), Capacity(ACapacity) {
    StateRT = std::make_unique<_tOutQueueRT::_tStateRT>(
        [this, ADepth, ARMS](_tState*& AState) {
          if (AState == nullptr) {
            AState = new _tState(ADepth, Channels, TkyxWeightingWindow(0), ARMS, 0.0, {});
          }
        },
        _tOutQueueRT::_tStateRT::TOnObject{}, _tOutQueueRT::_tStateRT::TOnNewActiveRT{},
        _tOutQueueRT::_tStateRT::TOnUpdateNeededCheck{});
    Queue = std::make_unique<_tOutQueueRT>(
        [this](_tOutQueue*& AQueue) {
          if (AQueue == nullptr) {
            AQueue = Create<_tOutQueue>(Capacity, Channels, 0, 1000.0, TkyxRange<double>{}, 0.0, 0.0, 0, 0, Defs);
          }
        },
        _tOutQueueRT::TOnObject{}, _tOutQueueRT::TOnNewActiveRT{}, _tOutQueueRT::TOnUpdateNeededCheck{});
    Queue->OnAcquisionProcessedSet([this](const _tAcquision& ASpan) { Processed.push_back(ASpan); });
    Queue->OnPacketIncompleteSet([this](_tOutQueue*, TPacket* APacket) { Incomplete.push_back(APacket->PositionMax()); });
    Queue->OnXRUNSet([this](_tOutQueueRT* AQueue) { XRUN.push_back(AQueue->PosXRUNLast()); });
    Chunk.resize(static_cast<size_t>(Channels) * 4800);
    Pointers.resize(static_cast<size_t>(Channels));
    Processed.reserve(64);
    Incomplete.reserve(64);
    XRUN.reserve(64);
  }

  // Writes the stream up to AEnd in chunks of at most 4800 and moves the
  // due spans, as the media-server thread does.
  void WriteTo(int64_t AEnd) {
    _tState* state = StateRT->LockRT();
    while (state->Position() < AEnd) {
      const int64_t from = state->Position();
      const int32_t n = static_cast<int32_t>(std::min<int64_t>(4800, AEnd - from));
      for (int32_t c = 0; c < Channels; ++c) {
        double* p = Chunk.data() + static_cast<size_t>(c) * 4800;
        for (int32_t i = 0; i < n; ++i) {
          p[i] = OutQueueSample(from + i, c);
        }
        Pointers[static_cast<size_t>(c)] = p;
      }
      state->Update(std::span<const double* const>(Pointers.data(), Pointers.size()), n, from);
      Queue->Process(state, state->Position());
    }
    StateRT->UnlockRT(state);
  }

  const int32_t Channels;
  const TDefs Defs;
  const int32_t Capacity;
  std::unique_ptr<_tOutQueueRT::_tStateRT> StateRT;
  std::unique_ptr<_tOutQueueRT> Queue;
  std::vector<double> Chunk;
  std::vector<const double*> Pointers;
  std::vector<_tAcquision> Processed;
  std::vector<int64_t> Incomplete;
  std::vector<int64_t> XRUN;
};

// Checks that every slot of the packet holds the stream over the range its
// definition gives for ASpan (zeros before position 0) and is ready at the
// range's start.
void OutQueuePacketExpect(_tOutQueue* AQueue, TPacket* APacket, const _tAcquision& ASpan) {
  const TDefs& defs = AQueue->PacketChannelSlotDefs();
  for (int32_t d = 0; d < static_cast<int32_t>(defs.size()); ++d) {
    const int64_t end = defs[d].Params.Direction == psdBackward ? ASpan.PositionFrom - 1 : ASpan.PositionTo;
    const int64_t from = end - defs[d].Dimention;
    for (int32_t c = 0; c < AQueue->ChannelCount(); ++c) {
      const int32_t slot = AQueue->PacketSlotIndex(c, d);
      int64_t position = 0;
      ASSERT_TRUE(APacket->SlotDataReadyCheck(slot, position)) << "definition " << d << " channel " << c;
      EXPECT_EQ(position, from);
      const double* data = APacket->SlotDataOf(slot);
      for (int32_t i = 0; i < defs[d].Dimention; ++i) {
        const int64_t p = from + i;
        ASSERT_EQ(data[i], p < 0 ? 0.0 : OutQueueSample(p, c))
            << "definition " << d << " channel " << c << " position " << p;
      }
    }
  }
}

class kyxBufferClientRTA_OutQueue : public ::testing::Test {};

TEST_F(kyxBufferClientRTA_OutQueue, AcquisitionAndScopeSlotsHoldTheirRangesInAnyBlockSize) {
  // A = 4800, S = 9600, no optional windows: two slots per channel.
  TDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({4800, 4800, 9600, 0, 0, false, 0, false, false}, defs);
  for (const int32_t block : {0, 960, 7, 100000}) {
    TOutQueueRig rig(2, 30000, defs, 4);
    rig.Queue->Schedule(20000, 4800);
    rig.Queue->Schedule(22000, 4800);
    EXPECT_TRUE(rig.Queue->AcquisionsPendingCheck());
    rig.WriteTo(24799);
    // Not due yet: the history has not passed the first span's end.
    EXPECT_EQ(rig.Queue->AcquisitionsAvailable().CountReadAvailableCalculate(10), 0);
    rig.WriteTo(26800);
    EXPECT_FALSE(rig.Queue->AcquisionsPendingCheck());
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, block);
    ASSERT_EQ(rig.Processed.size(), 2U) << block;
    EXPECT_EQ(rig.Processed[0], (_tAcquision{20000, 24800}));
    EXPECT_EQ(rig.Processed[1], (_tAcquision{22000, 26800}));
    EXPECT_TRUE(rig.Incomplete.empty());
    EXPECT_TRUE(rig.XRUN.empty());
    _tOutQueue* queue = rig.Queue->LockRT();
    for (const _tAcquision& span : rig.Processed) {
      TPacket* packet = queue->PacketReadNext();
      ASSERT_NE(packet, nullptr);
      OutQueuePacketExpect(queue, packet, span);
    }
    EXPECT_EQ(queue->PacketReadNext(), nullptr);
    rig.Queue->UnlockRT(queue);
    EXPECT_EQ(rig.Queue->ProcessByBlocksPendingCount(), 0);
  }
}

TEST_F(kyxBufferClientRTA_OutQueue, HoldOffAndBackwardSlots) {
  // A hold-off makes B > A: the B slot and the A slot both end at the span's
  // end. A backward slot of 6000 for a span from 48000 holds 41999..47998.
  TDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({4800, 7200, 960, 6000, 0, false, 0, true, false}, defs);
  TOutQueueRig rig(1, 60000, defs, 2);
  rig.Queue->Schedule(48000, 7200);
  rig.WriteTo(60000);
  rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 960);
  _tOutQueue* queue = rig.Queue->LockRT();
  TPacket* packet = queue->PacketReadNext();
  ASSERT_NE(packet, nullptr);
  OutQueuePacketExpect(queue, packet, {48000, 55200});
  int64_t position = 0;
  const int32_t backward = 3;  // the first full-scale peak slot
  ASSERT_EQ(queue->PacketChannelSlotDefs()[backward].Params.ReadoutSlotId, dsbskScopeFSPeakAbs);
  ASSERT_TRUE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(0, backward), position));
  EXPECT_EQ(position, 41999);
  EXPECT_EQ(packet->SlotDataOf(queue->PacketSlotIndex(0, backward))[5999], OutQueueSample(47998, 0));
  ASSERT_TRUE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(0, 2), position));  // the B slot
  EXPECT_EQ(position, 55200 - 7200);
  ASSERT_TRUE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(0, 1), position));  // the A slot
  EXPECT_EQ(position, 55200 - 4800);
  rig.Queue->UnlockRT(queue);
}

TEST_F(kyxBufferClientRTA_OutQueue, AFullLogKeepsTheLast99Spans) {
  TOutQueueRig rig(1, 1000, {TDef::Create(10, sfInputDefault, dsbskAcquision, false, true, psdForward)}, 2);
  for (int64_t i = 0; i < 150; ++i) {
    rig.Queue->Schedule(i * 10, 10);
  }
  EXPECT_EQ(rig.Queue->AcquisionLastAdded(), (_tAcquision{1490, 1500}));
  _tAcquision spans[150];
  int32_t read = 0;
  ASSERT_TRUE(rig.Queue->Acquisions().Read(spans, 150, read, kyxclrcaPreserve));
  ASSERT_EQ(read, 99);
  EXPECT_EQ(spans[0], (_tAcquision{510, 520}));
  EXPECT_EQ(spans[98], (_tAcquision{1490, 1500}));
  EXPECT_EQ(rig.Queue->Acquisions().EntriesMissedCount(), 51);
}

TEST_F(kyxBufferClientRTA_OutQueue, SpansBecomeAvailableOnceTheHistoryPassesTheirEnd) {
  TOutQueueRig rig(1, 1000, {TDef::Create(10, sfInputDefault, dsbskAcquision, false, true, psdForward)}, 2);
  rig.Queue->Schedule(100, 50);  // ends at 150
  rig.Queue->Schedule(120, 50);  // ends at 170
  rig.Queue->Schedule(300, 50);  // ends at 350
  rig.Queue->Process(nullptr, 149);
  EXPECT_EQ(rig.Queue->AcquisionNext(), (_tAcquision{100, 150}));
  rig.Queue->Process(nullptr, 200);
  EXPECT_EQ(rig.Queue->AcquisionNext(), (_tAcquision{300, 350}));
  _tAcquision spans[4];
  int32_t read = 0;
  ASSERT_TRUE(rig.Queue->AcquisitionsAvailable().Read(spans, 4, read, kyxclrcaPreserve));
  ASSERT_EQ(read, 2);
  EXPECT_EQ(spans[0], (_tAcquision{100, 150}));
  EXPECT_EQ(spans[1], (_tAcquision{120, 170}));
  EXPECT_TRUE(rig.Queue->AcquisionsPendingCheck());
  rig.Queue->Process(nullptr, 350);
  EXPECT_TRUE(rig.Queue->AcquisionNext().IsEmpty());
  EXPECT_FALSE(rig.Queue->AcquisionsPendingCheck());
}

TEST_F(kyxBufferClientRTA_OutQueue, FullQueuesReportTheirOverrunPositions) {
  const TDefs defs{TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward)};
  // A full packet queue: the oldest unread packet is reused, reported with
  // its highest position.
  {
    TOutQueueRig rig(1, 5000, defs, 2);
    rig.Queue->Schedule(1000, 100);
    rig.Queue->Schedule(2000, 100);
    rig.Queue->Schedule(3000, 100);
    rig.WriteTo(4000);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
    ASSERT_EQ(rig.XRUN, (std::vector<int64_t>{1000}));
    EXPECT_EQ(rig.Queue->PosXRUNLast(), 1000);
    EXPECT_EQ(rig.Processed.size(), 3U);
    _tOutQueue* queue = rig.Queue->LockRT();
    TPacket* packet = queue->PacketReadNext();
    ASSERT_NE(packet, nullptr);
    OutQueuePacketExpect(queue, packet, {2000, 2100});
    rig.Queue->UnlockRT(queue);
    rig.Queue->Reset();
    EXPECT_EQ(rig.Queue->PosXRUNLast(), -1);
  }
  // No packet at all (the only one is being read): the span is dropped and
  // reported with its end.
  {
    TOutQueueRig rig(1, 5000, defs, 1);
    rig.Queue->Schedule(1000, 100);
    rig.WriteTo(1500);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
    _tOutQueue* queue = rig.Queue->LockRT();
    ASSERT_NE(queue->PacketReadNext(), nullptr);  // held by the reader
    rig.Queue->Schedule(1200, 100);
    rig.Queue->Schedule(1300, 100);
    rig.WriteTo(2000);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
    EXPECT_EQ(rig.XRUN, (std::vector<int64_t>{1300}));
    EXPECT_EQ(rig.Processed.size(), 1U);  // the dropped span is not processed
    // The loop ended: the later span waits for the next copy.
    EXPECT_EQ(rig.Queue->AcquisitionsAvailable().CountReadAvailableCalculate(10), 1);
    EXPECT_EQ(queue->PacketReadNext(), nullptr);  // the held packet goes back to the pool
    rig.Queue->UnlockRT(queue);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
    EXPECT_EQ(rig.Processed.size(), 2U);
    EXPECT_EQ(rig.Processed.back(), (_tAcquision{1300, 1400}));
    EXPECT_EQ(rig.Queue->ProcessByBlocksPendingCount(), 0);
  }
}

TEST_F(kyxBufferClientRTA_OutQueue, SlotsTheHistoryCannotServeMakeAnIncompletePacket) {
  const TDefs defs{TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward),
                   TDef::Create(100, sfInputRMS, dsbskAcquisionRMS, false, true, psdForward)};
  TOutQueueRig rig(2, 5000, defs, 2);  // the history keeps no RMS
  rig.Queue->Schedule(1000, 100);
  rig.WriteTo(2000);
  rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
  ASSERT_EQ(rig.Incomplete, (std::vector<int64_t>{1000}));
  ASSERT_EQ(rig.Processed.size(), 1U);
  _tOutQueue* queue = rig.Queue->LockRT();
  TPacket* packet = queue->PacketReadNext();
  ASSERT_NE(packet, nullptr);  // added all the same
  int64_t position = 0;
  EXPECT_TRUE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(1, 0), position));
  EXPECT_FALSE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(1, 1), position));
  rig.Queue->UnlockRT(queue);

  // With the RMS ring present every slot is filled.
  TOutQueueRig full(2, 5000, defs, 2, 10);
  full.Queue->Schedule(1000, 100);
  full.WriteTo(2000);
  full.Queue->ProcessByBlocks(full.StateRT.get(), 0, 0);
  EXPECT_TRUE(full.Incomplete.empty());
}

TEST_F(kyxBufferClientRTA_OutQueue, NoHistoryReleasesThePacket) {
  TOutQueueRig rig(1, 5000, {TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward)}, 2);
  _tOutQueueRT::_tStateRT empty(_tOutQueueRT::_tStateRT::TOnObject{}, _tOutQueueRT::_tStateRT::TOnObject{},
                                _tOutQueueRT::_tStateRT::TOnNewActiveRT{},
                                _tOutQueueRT::_tStateRT::TOnUpdateNeededCheck{});
  rig.Queue->Schedule(0, 100);
  rig.Queue->Process(nullptr, 100);
  rig.Queue->ProcessByBlocks(&empty, 0, 0);
  EXPECT_EQ(rig.Processed.size(), 1U);  // dropped for having no data
  EXPECT_TRUE(rig.Incomplete.empty());
  _tOutQueue* queue = rig.Queue->LockRT();
  EXPECT_TRUE(queue->EOF_());
  EXPECT_EQ(queue->CountOf(psPool), 2);
  rig.Queue->UnlockRT(queue);
  EXPECT_THROW(rig.Queue->ProcessByBlocks(nullptr, 0, 0), EAssertionFailed);
}

TEST_F(kyxBufferClientRTA_OutQueue, ACopyWithoutQueueObjectOrWithAnInvalidFunctionFailsAndCleansUp) {
  // No queue object (no slot definitions): every available span is drained
  // and answered as an overrun at its end, without a failed assertion.
  _tOutQueueRT none(_tOutQueueRT::TOnObject{}, _tOutQueueRT::TOnObject{}, _tOutQueueRT::TOnNewActiveRT{},
                    _tOutQueueRT::TOnUpdateNeededCheck{});
  std::vector<int64_t> noneXRUN;
  none.OnXRUNSet([&noneXRUN](_tOutQueueRT* AQueue) { noneXRUN.push_back(AQueue->PosXRUNLast()); });
  TOutQueueRig rig(1, 5000, {TDef::Create(10, static_cast<_tStreamFunc>(9), dsbskAcquision, false, true, psdForward)},
                   2);
  none.Schedule(0, 10);
  none.Schedule(5, 10);
  none.Process(nullptr, 20);
  EXPECT_NO_THROW(none.ProcessByBlocks(rig.StateRT.get(), 0, 0));
  EXPECT_EQ(noneXRUN, (std::vector<int64_t>{10, 15}));
  EXPECT_EQ(none.ProcessByBlocksPendingCount(), 0);
  EXPECT_FALSE(none.AcquisionsPendingCheck());
  none.Reset();

  rig.Queue->Schedule(0, 10);
  rig.WriteTo(100);
  try {
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0);
    ADD_FAILURE() << "an invalid stream function was read";
  } catch (const EkyxCaseExpressionNotHandled& e) {
    EXPECT_NE(std::string(e.Message()).find("Process: Invalid \"Stream Func\""), std::string::npos) << e.Message();
  }
  EXPECT_EQ(rig.Queue->ProcessByBlocksPendingCount(), 0);
  _tOutQueue* queue = rig.Queue->LockRT();
  EXPECT_EQ(queue->CountOf(psPool), 2);  // the packet went back
  rig.Queue->UnlockRT(queue);
}

TEST_F(kyxBufferClientRTA_OutQueue, ASpanBeforeTheStreamStartsAtZeroAndIsCounted) {
  // A trigger within the first pretrigger of a stream: the span would start
  // before 0. It starts at 0 with its end kept; its slots read zeros before
  // the history.
  TDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({4800, 4800, 9600, 480, 0, false, 0, true, false}, defs);
  TOutQueueRig rig(2, 20000, defs, 2);
  EXPECT_NO_THROW(rig.Queue->Schedule(-100, 4800));
  EXPECT_EQ(rig.Queue->AcquisionsClampedCount(), 1);
  EXPECT_EQ(rig.Queue->AcquisionLastAdded(), (_tAcquision{0, 4700}));
  EXPECT_TRUE(rig.XRUN.empty());
  rig.Queue->Schedule(-6000, 4800);  // wholly before the stream: dropped
  EXPECT_EQ(rig.Queue->AcquisionsClampedCount(), 2);
  EXPECT_EQ(rig.Queue->AcquisionLastAdded(), (_tAcquision{0, 4700}));
  // The dropped span is answered (as lost, at its end), so that whoever
  // heard of its start is not left waiting for it.
  EXPECT_EQ(rig.XRUN, (std::vector<int64_t>{-1200}));
  EXPECT_EQ(rig.Queue->PosXRUNLast(), -1200);
  rig.XRUN.clear();
  rig.WriteTo(10000);
  rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 960);
  ASSERT_EQ(rig.Processed.size(), 1U);
  EXPECT_TRUE(rig.Incomplete.empty());
  EXPECT_TRUE(rig.XRUN.empty());
  _tOutQueue* queue = rig.Queue->LockRT();
  TPacket* packet = queue->PacketReadNext();
  ASSERT_NE(packet, nullptr);
  OutQueuePacketExpect(queue, packet, {0, 4700});
  EXPECT_EQ(queue->PacketReadNext(), nullptr);
  rig.Queue->UnlockRT(queue);
}

TEST_F(kyxBufferClientRTA_OutQueue, ReadsOfPositionsTheHistoryHasPassedAreOverruns) {
  // A long scope slot and a short acquisition slot over a history of 5000.
  const TDefs defs{TDef::Create(3000, sfInputDefault, dsbskScope, true, false, psdForward),
                   TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward)};
  for (const int32_t block : {0, 64}) {
    SCOPED_TRACE(block);
    // The history holds [500, 5500): the scope slot of the span [3000, 3100)
    // needs [100, 3100), whose first 400 samples are gone. It is not made
    // ready (no zeros in place of lost samples); the packet is incomplete.
    TOutQueueRig rig(1, 5000, defs, 2);
    rig.Queue->Schedule(3000, 100);
    rig.WriteTo(5500);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, block);
    EXPECT_EQ(rig.Incomplete, (std::vector<int64_t>{3000}));
    EXPECT_TRUE(rig.XRUN.empty());
    _tOutQueue* queue = rig.Queue->LockRT();
    TPacket* packet = queue->PacketReadNext();
    ASSERT_NE(packet, nullptr);
    int64_t position = 0;
    EXPECT_FALSE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(0, 0), position));
    ASSERT_TRUE(packet->SlotDataReadyCheck(queue->PacketSlotIndex(0, 1), position));
    EXPECT_EQ(position, 3000);
    EXPECT_EQ(packet->SlotDataOf(queue->PacketSlotIndex(0, 1))[0], OutQueueSample(3000, 0));
    rig.Queue->UnlockRT(queue);

    // Once the history is past the whole span no slot can be served: the
    // packet goes back and the span counts as an overrun at its end.
    rig.Queue->Schedule(3000, 100);
    rig.WriteTo(8200);
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, block);
    EXPECT_EQ(rig.XRUN, (std::vector<int64_t>{3100}));
    EXPECT_EQ(rig.Incomplete.size(), 1U);
    queue = rig.Queue->LockRT();
    EXPECT_EQ(queue->PacketReadNext(), nullptr);
    rig.Queue->UnlockRT(queue);
  }
}

TEST_F(kyxBufferClientRTA_OutQueue, ResetEmptiesTheScheduleAndRebuildsWhenNeeded) {
  int32_t built = 0;
  bool needed = false;
  const TDefs defs{TDef::Create(10, sfInputDefault, dsbskAcquision, false, true, psdForward)};
  _tOutQueueRT queue(
      [&](_tOutQueue*& AQueue) {
        ++built;
        delete AQueue;
        AQueue = Create<_tOutQueue>(2, 1, 0, 1000.0, TkyxRange<double>{}, 0.0, 0.0, 0, 0, defs);
      },
      _tOutQueueRT::TOnObject{}, _tOutQueueRT::TOnNewActiveRT{},
      [&](_tOutQueue*) { return needed; });
  EXPECT_EQ(built, 1);
  queue.Schedule(0, 10);
  queue.Schedule(5, 10);
  queue.Schedule(50, 10);
  queue.Process(nullptr, 20);
  queue.Reset();
  EXPECT_FALSE(queue.AcquisionsPendingCheck());
  EXPECT_TRUE(queue.AcquisionLastAdded().IsEmpty());
  EXPECT_EQ(queue.AcquisitionsAvailable().CountReadAvailableCalculate(10), 0);
  EXPECT_EQ(built, 1);
  needed = true;
  queue.Reset();
  EXPECT_EQ(built, 2);
  // The rebuilt queue reports its own overruns through the lock.
  int32_t xruns = 0;
  queue.OnXRUNSet([&](_tOutQueueRT*) { ++xruns; });
  _tOutQueue* q = queue.LockRT();
  for (int32_t i = 0; i < 3; ++i) {
    TPacket* p = q->PacketCreate();
    p->SlotDataReady(0, 100 * i);
    q->PacketAdd(p);
  }
  queue.UnlockRT(q);
  EXPECT_EQ(xruns, 1);
  EXPECT_EQ(queue.PosXRUNLast(), 0);
}

TEST_F(kyxBufferClientRTA_OutQueue, ScheduleMoveAndCopyAllocateNothing) {
  TDefs defs;
  _tOutQueue::AcquisitionSlotDefsBuild({4800, 6000, 9600, 480, 960, false, 0, true, true}, defs);
  TOutQueueRig rig(2, 40000, defs, 3);
  // A first round lets every lazily made part exist.
  rig.Queue->Schedule(10000, 4800);
  rig.WriteTo(15000);
  rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 960);
  rig.Processed.clear();
  _tOutQueue* queue = rig.Queue->LockRT();
  queue->PacketReadNext();
  queue->PacketReadNext();
  rig.Queue->UnlockRT(queue);

  _tState* state = rig.StateRT->LockRT();
  int64_t allocations = 0;
  {
    TAllocationGuard guard;
    for (int64_t i = 0; i < 5; ++i) {
      rig.Queue->Schedule(16000 + i * 1000, 4800);
    }
    rig.Queue->AcquisionsPendingCheck();
    rig.Queue->Process(state, 25000);
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0) << "schedule and move";
  rig.StateRT->UnlockRT(state);
  rig.WriteTo(30000);
  {
    TAllocationGuard guard;
    rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 960);
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0) << "copy";
  EXPECT_EQ(rig.Processed.size(), 5U);
}

// Reset on the user-interface thread waits for a copy running on another
// thread; the copy is held inside its processed callback until Reset has
// been called, then lingers for a while before it ends.
TEST(kyxBufferClientRTA_OutQueueConcurrency, ResetWaitsForACopyInProgress) {
  TOutQueueRig rig(1, 5000, {TDef::Create(100, sfInputDefault, dsbskAcquision, false, true, psdForward)}, 2);
  std::atomic<bool> inCopy{false};
  std::atomic<bool> resetCalled{false};
  std::atomic<bool> copyDone{false};
  rig.Queue->OnAcquisionProcessedSet([&](const _tAcquision&) {
    inCopy.store(true);
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!resetCalled.load() && std::chrono::steady_clock::now() < limit) {
      std::this_thread::yield();
    }
    // A Reset that did not wait would be done long before this.
    const auto linger = std::chrono::steady_clock::now() + std::chrono::milliseconds(30);
    while (std::chrono::steady_clock::now() < linger) {
      std::this_thread::yield();
    }
    copyDone.store(true);
  });
  rig.Queue->Schedule(1000, 100);
  rig.Queue->Schedule(1100, 100);
  rig.WriteTo(2000);
  std::thread copier([&] { rig.Queue->ProcessByBlocks(rig.StateRT.get(), 0, 0); });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!inCopy.load() && std::chrono::steady_clock::now() < limit) {
    std::this_thread::yield();
  }
  ASSERT_TRUE(inCopy.load());
  resetCalled.store(true);
  rig.Queue->Reset();
  EXPECT_TRUE(copyDone.load());
  EXPECT_EQ(rig.Queue->ProcessByBlocksPendingCount(), 0);
  copier.join();
  EXPECT_EQ(rig.Queue->AcquisitionsAvailable().CountReadAvailableCalculate(10), 0);
}

}  // namespace
}  // namespace kyx::BufferClient_RTA
