// The analysis processor's real-time state on its own: slot layout, command
// matching, the ring against a reference model, reading ranges, carrying
// positions over from a replaced state, a raising function, the consistency
// checks and the allocation-free real-time path.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamRTAProcessorTestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using test::TAllocationGuard;

// Feeds ACount samples from the model's position into both and checks that
// every function ran once per transfer of the write plan.
void RtaStateFeed(TRtaProcState& AState, TRtaProcModel& AModel, const TRtaProcChain& AChain, uint32_t ACount) {
  // Position and write index are read before Update, which moves both; the expected number of runs
  // depends on where the chunk starts in the ring.
  const int64_t position = AState.Position();
  const uint32_t depth = AState.Depth();
  // The write index may equal the depth after a run that ends at the ring's end, so the modulo
  // maps it back to 0. At depth 8 with offset 6, a chunk of 5 reaches 11 and needs two runs, while
  // a chunk of 8 or more takes one.
  const uint32_t ringOffset = AState.PositionBufferWrite() % depth;
  const TRtaProcChunk chunk(position, ACount);
  // The chain counts calls across chunks, so without this reset the expectations below would
  // include earlier feeds.
  AChain.CallsReset();
  int64_t allocations = 0;
  {
    // The guard covers Update alone: the chunk is built before it and the count is copied out, so
    // the test macros run outside the guarded scope.
    TAllocationGuard guard;
    AState.Update(chunk.Table(), ACount, static_cast<uint64_t>(position));
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0);
  AModel.Receive(position, ACount);
  // A chunk shorter than the ring that runs past the ring's end is written in
  // two runs; any other non-empty chunk in one.
  const int expectedCalls = ACount == 0 ? 0 : (ACount < depth && ringOffset + ACount > depth ? 2 : 1);
  EXPECT_EQ(AChain.F0->Calls, expectedCalls) << "chunk of " << ACount << " at " << position;
  EXPECT_EQ(AChain.F1->Calls, expectedCalls);
  EXPECT_EQ(AChain.F2->Calls, expectedCalls);
}

// A state of depth ADepth over the chain's commands, and its model.
struct TRtaStateRig {
  // Members are built in declaration order, whatever the order written here. Chain must stay
  // declared before Commands, and Commands before State, because each initializer uses the one
  // before it.
  explicit TRtaStateRig(uint32_t ADepth) : Commands(Chain.Commands()), State(ADepth, &Commands), Model(ADepth) {}
  void Feed(uint32_t ACount) { RtaStateFeed(State, Model, Chain, ACount); }
  const TRtaProcChain Chain;
  const TRtaProcCommands Commands;
  TRtaProcState State;
  TRtaProcModel Model;
};

// The model is the authority for what is held. The ASSERT leaves only this helper, not the calling
// test, so a caller that must stop has to ask HasFailure itself.
void RtaStatePositionsCheck(const TRtaProcState& AState, const TRtaProcModel& AModel) {
  ASSERT_EQ(AState.Position(), AModel.Position);
  const auto held = static_cast<int64_t>(AModel.Held.size());
  EXPECT_EQ(AState.PositionFrom(), AModel.Position - held);
  EXPECT_EQ(AState.CountAvailable(), held);
  // Equality is allowed: the index can rest at the depth until the next write wraps it.
  EXPECT_LE(AState.PositionBufferWrite(), AState.Depth());
}

TEST(kyxRTAProcessorState, RingFollowsTheReferenceModelForRandomChunksAndReads) {
  for (uint32_t depth : {1u, 2u, 7u, 64u}) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    TRtaStateRig rig(depth);
    // Seeding from the depth makes each run draw the same sizes and ranges, so a failing step can
    // be reproduced.
    std::mt19937 random(depth * 7919u);
    // Sizes below, at and above the depth, and empty chunks.
    const uint32_t sizes[] = {0, 1, depth - 1, depth, depth + 1, 2 * depth + 3};
    for (int step = 0; step < 150; ++step) {
      // Every third step takes one of the boundary sizes, the others draw from 0 to 2 * depth + 3.
      // At depth 7 that is 0 to 17, so chunks that wrap, fill or exceed the ring all come up.
      const uint32_t size = step % 3 == 0 ? sizes[random() % 6] : random() % (2 * depth + 4);
      rig.Feed(size);
      RtaStatePositionsCheck(rig.State, rig.Model);
      // Stops at the first mismatch, since state and model have parted and every later step would
      // fail as well.
      if (testing::Test::HasFailure()) return;
      const int64_t p = rig.State.Position();
      const int64_t d = depth;
      // Reads before, inside, after and across the held range.
      const int64_t froms[] = {p - 3 * d - 5, p - d - 2, p - d, p - 1, p, p + 3,
                               p - d + static_cast<int64_t>(random() % (d + 1))};
      const uint32_t counts[] = {0, 1, static_cast<uint32_t>(d), static_cast<uint32_t>(d + 4),
                                 static_cast<uint32_t>(3 * d + 9), static_cast<uint32_t>(random() % (2 * d + 6))};
      // Seven starts times six counts give 42 reads per step. Early on the starts can be negative:
      // at position 0 and depth 7 the first one is -26, and such a read has to work too.
      for (int64_t from : froms) {
        for (uint32_t count : counts) {
          // One element more than needed, so that data() points to real storage even for a count
          // of 0.
          std::vector<double> out(count + 1);
          int64_t allocations = 0;
          {
            TAllocationGuard guard;
            // This read only serves the allocation count; its values are not looked at here.
            rig.State.ReadSlot(from, count, 1, 0, out.data());
            allocations = guard.Allocations();
          }
          EXPECT_EQ(allocations, 0);
          RtaProcReadCheck(rig.State, rig.Model, from, count);
          if (testing::Test::HasFailure()) return;
        }
      }
    }
  }
}

TEST(kyxRTAProcessorState, ChunkOfAtLeastTheDepthKeepsOnlyItsLastSamples) {
  TRtaStateRig rig(8);
  rig.Feed(3);
  // The stream now ends at 24. With a depth of 8 the state holds 16 to 23, and the 13 leading
  // samples of this chunk are skipped.
  rig.Feed(21);
  EXPECT_EQ(rig.State.CountAvailable(), 8);
  EXPECT_EQ(rig.State.PositionBufferWrite(), 0u);
  EXPECT_EQ(rig.State.PositionFrom(), rig.State.Position() - 8);
  // Only the last eight samples went through the functions.
  EXPECT_EQ(rig.Chain.F0->CountTotal, 3 + 8);
  // The range 0 to 29 covers dropped positions, the held ones and positions not yet received.
  RtaProcReadCheck(rig.State, rig.Model, 0, 30);
}

TEST(kyxRTAProcessorState, CreateSizesEachSlotByTheHighestChannelWrittenIntoIt) {
  struct TCase {
    const char* Name;
    std::vector<std::pair<int16_t, int16_t>> Dst;
    // Expected channel count by slot index: the highest channel written plus one. Writing only
    // channels 2 and 0 still gives 3, with channel 1 present but unwritten.
    std::vector<uint32_t> Channels;
  };
  const TCase cases[] = {
      {"no commands", {}, {}},
      {"one channel", {{0, 0}}, {1}},
      {"highest channel counts", {{0, 2}, {0, 0}}, {3}},
      {"two slots in any order", {{1, 0}, {0, 1}, {1, 3}}, {2, 4}},
  };
  const IRef<TRtaProcFunc> func = MakeRef<TRtaProcFunc>(1.0, 0.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtaProcCommands commands;
    // Source slot -1 stands for the input, so these commands differ only in where they write.
    for (auto [slot, channel] : c.Dst) commands.push_back(RtaProcCommand(-1, 0, slot, channel, func.get()));
    const TRtaProcState state(5, &commands);
    ASSERT_EQ(state.Slots().size(), c.Channels.size());
    EXPECT_EQ(state.Depth(), 5u);
    EXPECT_EQ(state.Position(), 0);
    EXPECT_EQ(state.PositionFrom(), 0);
    EXPECT_EQ(state.Commands().size(), commands.size());
    for (size_t s = 0; s < c.Channels.size(); ++s) {
      const TRtaProcState::_tSlot& slot = state.Slots()[s];
      EXPECT_TRUE(slot.HasData());
      ASSERT_EQ(slot.PChannels.Length, c.Channels[s]);
      for (uint32_t ch = 0; ch < slot.PChannels.Length; ++ch) {
        const double* data = slot.PChannels.PElements[ch];
        // The channels are consecutive runs of Depth doubles inside the
        // slot's one block, all zero.
        const auto* block = slot._FData.data();
        EXPECT_GE(reinterpret_cast<const uint8_t*>(data), block);
        EXPECT_LE(reinterpret_cast<const uint8_t*>(data + 5), block + slot._FData.size());
        if (ch > 0) {
          // Neighbouring channels lie exactly one depth, here 5 doubles, apart.
          EXPECT_EQ(data - slot.PChannels.PElements[ch - 1], 5);
        }
        for (int i = 0; i < 5; ++i) EXPECT_EQ(data[i], 0.0);
      }
    }
  }
}

TEST(kyxRTAProcessorState, CreateRejectsCommandsThatDoNotFormASlotLayout) {
  struct TCase {
    const char* Name;
    // Src and Dst are parallel lists: entry i of both forms command i, so they must have the same
    // length.
    std::vector<TRtaProcState::_tBufferId> Src, Dst;
  };
  const TCase cases[] = {
      {"gap before slot 1", {{-1, 0}}, {{1, 0}}},
      {"gap between slots 0 and 2", {{-1, 0}, {-1, 0}}, {{0, 0}, {2, 0}}},
      {"writes the input", {{-1, 0}}, {{-1, 0}}},
      {"writes a negative channel", {{-1, 0}}, {{0, -1}}},
      {"reads a slot nothing writes", {{-1, 0}, {1, 0}}, {{0, 0}, {0, 1}}},
      {"reads a slot channel nothing writes", {{-1, 0}, {0, 1}}, {{0, 0}, {1, 0}}},
      {"reads a negative input channel", {{-1, -2}}, {{0, 0}}},
  };
  const IRef<TRtaProcFunc> func = MakeRef<TRtaProcFunc>(1.0, 0.0);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtaProcCommands commands;
    for (size_t i = 0; i < c.Src.size(); ++i)
      commands.push_back(RtaProcCommand(c.Src[i].SlotIndex, c.Src[i].Channel, c.Dst[i].SlotIndex, c.Dst[i].Channel,
                                        func.get()));
    // Caught by hand instead of with EXPECT_THROW because the message is checked too: it has to
    // name the processor's unit.
    try {
      TRtaProcState state(4, &commands);
      ADD_FAILURE() << "created";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("kyxMediaStreamRTAProcessor"), std::string::npos) << e.Message();
    }
  }
  // A missing list is refused, unlike an empty one, which gives a state without slots.
  EXPECT_THROW(TRtaProcState(4, nullptr), EAssertionFailed);
}

TEST(kyxRTAProcessorState, MatchComparesDepthAndEveryCommandInOrder) {
  TRtaStateRig rig(16);
  // A separate object built with equal parameters: Match has to compare functions by what they
  // compute, not by address.
  const IRef<TRtaProcFunc> equalToF0 = MakeRef<TRtaProcFunc>(2.0, 0.0);
  const IRef<TRtaProcFunc> other = MakeRef<TRtaProcFunc>(2.0, 0.25);
  struct TCase {
    const char* Name;
    uint32_t Depth;
    // Edits a copy of the rig's commands; the state under test keeps the layout it was created
    // with, so the cases do not affect each other.
    std::function<void(TRtaProcCommands&)> Change;
    bool Match;
  };
  const TCase cases[] = {
      {"same", 16, [](TRtaProcCommands&) {}, true},
      {"equal function in another object", 16,
       [&](TRtaProcCommands& c) { c[0].Func = IRef<IkyxMediaStreamRTAFunctionR8>(equalToF0.get()); }, true},
      {"other depth", 15, [](TRtaProcCommands&) {}, false},
      {"unequal function", 16,
       [&](TRtaProcCommands& c) { c[0].Func = IRef<IkyxMediaStreamRTAFunctionR8>(other.get()); }, false},
      {"no function", 16, [](TRtaProcCommands& c) { c[1].Func = nullptr; }, false},
      {"other source slot", 16, [](TRtaProcCommands& c) { c[2].Src.SlotIndex = -1; }, false},
      {"other source channel", 16, [](TRtaProcCommands& c) { c[1].Src.Channel = 0; }, false},
      {"other destination channel", 16, [](TRtaProcCommands& c) { c[0].Dst.Channel = 1; }, false},
      {"one command less", 16, [](TRtaProcCommands& c) { c.pop_back(); }, false},
      {"one command more", 16, [&](TRtaProcCommands& c) { c.push_back(c[0]); }, false},
      {"order swapped", 16, [](TRtaProcCommands& c) { std::swap(c[0], c[1]); }, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtaProcCommands changed = rig.Commands;
    c.Change(changed);
    EXPECT_EQ(rig.State.Match(c.Depth, &changed), c.Match);
  }
  EXPECT_FALSE(rig.State.Match(16, nullptr));
  // Buffer ids compare as one value: slot and channel both count.
  EXPECT_FALSE((TRtaProcState::_tBufferId{0, 1} == TRtaProcState::_tBufferId{1, 0}));
  // Swapping -1 and 0 between slot and channel must change the packed value, so a negative half
  // may not hide the other one.
  EXPECT_NE((TRtaProcState::_tBufferId{-1, 0}).id(), (TRtaProcState::_tBufferId{0, -1}).id());
}

TEST(kyxRTAProcessorState, FirstChunkMayStartAnywhereAndLaterChunksMustContinue) {
  TRtaStateRig rig(8);
  // Update is called directly because Feed continues from the state's own position and could not
  // start at 1000. The temporary chunk lives until the call ends, which keeps its table valid.
  rig.State.Update(TRtaProcChunk(1000, 5).Table(), 5, 1000);
  rig.Model.Receive(1000, 5);
  EXPECT_EQ(rig.State.Position(), 1005);
  RtaProcReadCheck(rig.State, rig.Model, 990, 20);
  struct TCase {
    const char* Name;
    uint64_t Position;
  };
  for (const TCase& c : {TCase{"gap", 1006}, TCase{"overlap", 1004}, TCase{"back to 0", 0}}) {
    SCOPED_TRACE(c.Name);
    // The state expects 1005, so 1006 leaves a sample out and 1004 repeats one; returning to 0
    // gets no exemption as a new start.
    EXPECT_THROW(rig.State.Update(TRtaProcChunk(static_cast<int64_t>(c.Position), 3).Table(), 3, c.Position),
                 EAssertionFailed);
    // A rejected chunk changes nothing.
    EXPECT_EQ(rig.State.Position(), 1005);
    RtaProcReadCheck(rig.State, rig.Model, 990, 20);
  }
}

TEST(kyxRTAProcessorState, StartAboveZeroReadsUnreceivedPositionsAsZero) {
  TRtaStateRig rig(8);
  // Starting at 1000 names positions 995 to 999, which this state never
  // received.
  rig.State.Update(TRtaProcChunk(1000, 3).Table(), 3, 1000);
  // 1003 minus the depth of 8: PositionFrom counts back a full ring, even though only three
  // samples arrived. The reference model holds just those three, so the shared position check
  // would not fit here.
  EXPECT_EQ(rig.State.PositionFrom(), 995);
  std::vector<double> out(8);
  rig.State.ReadSlot(995, 8, 0, 0, out.data());
  for (int i = 0; i < 5; ++i) EXPECT_EQ(out[i], 0.0) << "position " << 995 + i;
  for (int i = 5; i < 8; ++i) EXPECT_EQ(out[i], TRtaProcChain::Expected(0, 0, 995 + i));
}

TEST(kyxRTAProcessorState, FunctionRaisingInAChunkDropsTheHeldRangeAndTheNextChunkContinues) {
  struct TCase {
    const char* Name;
    uint32_t Before;  // samples received before the failing chunk
    uint32_t Failing;
  };
  // The failing chunk runs past the ring's end in the second case, and
  // overwrites the oldest held samples in the third.
  const TCase cases[] = {{"inside the ring", 3, 4}, {"across the ring's end", 6, 5}, {"full ring", 11, 6}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtaStateRig rig(8);
    rig.Feed(c.Before);
    const int64_t start = c.Before;
    const int64_t end = start + c.Failing;
    // The second function raises after the first has written its channel.
    rig.Chain.F1->Raise = true;
    // Update is called directly because Feed would expect a completed chunk and record it in the
    // model.
    EXPECT_THROW(rig.State.Update(TRtaProcChunk(start, c.Failing).Table(), c.Failing, static_cast<uint64_t>(start)),
                 EInvalidOperation);
    rig.Chain.F1->Raise = false;
    // Unlike a rejected chunk, a failed one still advances the position, so the stream's next
    // chunk is accepted. The held range becomes empty because the channels may be only partly
    // written.
    EXPECT_EQ(rig.State.Position(), end);
    EXPECT_EQ(rig.State.PositionFrom(), end);
    EXPECT_EQ(rig.State.CountAvailable(), 0);

    // The next chunk continues at the failed chunk's end; what the ring still
    // holds of the earlier chunk keeps its values, the failed range reads 0.
    EXPECT_NO_THROW(rig.State.Update(TRtaProcChunk(end, 2).Table(), 2, static_cast<uint64_t>(end)));
    EXPECT_EQ(rig.State.Position(), end + 2);
    EXPECT_EQ(rig.State.PositionFrom(), end + 2 - 8);
    std::vector<double> out(20);
    for (uint32_t slot = 0; slot < 2; ++slot) {
      for (uint32_t channel = 0; channel < (slot == 0 ? 2u : 1u); ++channel) {
        rig.State.ReadSlot(end - 10, 20, slot, channel, out.data());
        for (int i = 0; i < 20; ++i) {
          const int64_t p = end - 10 + i;
          // In the first case start is 3, end is 7 and the state now spans 1 to 8: positions 1, 2,
          // 7 and 8 have values, while 3 to 6 belong to the failed chunk and read 0.
          const bool valued = p >= rig.State.PositionFrom() && p < rig.State.Position() && (p < start || p >= end);
          EXPECT_EQ(out[i], valued ? TRtaProcChain::Expected(slot, channel, p) : 0.0)
              << "slot " << slot << " channel " << channel << " position " << p;
        }
      }
    }
  }
}

TEST(kyxRTAProcessorState, EmptyChunksCallNothingAndMoveNothing) {
  TRtaStateRig rig(4);
  rig.Feed(0);  // a fresh rig.State at position 0
  RtaStatePositionsCheck(rig.State, rig.Model);
  rig.Feed(4);  // write index reaches the depth
  // An empty chunk must also leave a full ring alone; the three samples that follow then replace
  // the oldest ones, leaving 3 to 6 held.
  rig.Feed(0);
  RtaStatePositionsCheck(rig.State, rig.Model);
  rig.Feed(3);
  RtaProcReadCheck(rig.State, rig.Model, 0, 10);
}

TEST(kyxRTAProcessorState, UpdateChecksItsCommandsAndChunk) {
  const IRef<TRtaProcFunc> func = MakeRef<TRtaProcFunc>(1.0, 0.0);
  struct TCase {
    const char* Name;
    TRtaProcCommands Commands;
  };
  TRtaProcCommands noFunction{RtaProcCommand(-1, 0, 0, 0, nullptr)};
  TRtaProcCommands missingInput{RtaProcCommand(-1, 2, 0, 0, func.get())};
  for (const TCase& c : {TCase{"command without a function", noFunction},
                         TCase{"chunk without the channel read", missingInput}}) {
    SCOPED_TRACE(c.Name);
    // Both lists pass construction, which checks only the slot layout; the missing function and
    // the missing input channel show up when a chunk arrives.
    TRtaProcState state(4, &c.Commands);
    EXPECT_THROW(state.Update(TRtaProcChunk(0, 2).Table(), 2, 0), EAssertionFailed);
    EXPECT_EQ(state.Position(), 0);
  }
  // Setup refuses an all-zero transfer; Empty is the way to get one.
  EXPECT_THROW(TRtaProcState::_tUpdateCommandArgs::Setup(0, 0, 0), EAssertionFailed);
  const TRtaProcState::_tUpdateCommandArgs args = TRtaProcState::_tUpdateCommandArgs::Setup(3, 4, 5);
  EXPECT_EQ(args.PosSrc + args.PosDst + args.Count, 12u);
  const TRtaProcState::_tUpdateCommandArgs empty = TRtaProcState::_tUpdateCommandArgs::Empty();
  EXPECT_EQ(empty.PosSrc + empty.PosDst + empty.Count, 0u);
}

TEST(kyxRTAProcessorState, ReadSlotOutsideTheSlotsRaisesARangeError) {
  TRtaStateRig rig(4);
  double out[4] = {};
  // The chain has two channels in slot 0 and one in slot 1. Positions outside the held range read
  // 0, but a slot or channel outside the layout raises.
  EXPECT_THROW(rig.State.ReadSlot(0, 4, 2, 0, out), ERangeError);
  EXPECT_THROW(rig.State.ReadSlot(0, 4, 1, 1, out), ERangeError);
  EXPECT_THROW(rig.State.ReadSlot(0, 4, 0, 2, out), ERangeError);
  EXPECT_NO_THROW(rig.State.ReadSlot(0, 4, 0, 1, out));
}

// Reset copies nothing: the carried positions read what the new state's
// rings hold, which is 0 for a fresh state (the processor zeroes a recycled
// one before it is used again).
TEST(kyxRTAProcessorState, ResetCarriesThePositionsOfTheReplacedStateButNoSamples) {
  struct TCase {
    const char* Name;
    uint32_t OldDepth;
    uint32_t Fed;
    uint32_t NewDepth;
  };
  const TCase cases[] = {
      {"fewer samples than the depth", 8, 5, 16},
      {"wrapped ring, fewer than the depth", 8, 21, 16},
      {"more samples than the depth", 16, 43, 8},
      {"as many as the depth", 8, 8, 8},
      {"wrapped ring, same depth", 8, 13, 8},
      {"empty old state", 8, 0, 8},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TRtaStateRig oldRig(c.OldDepth);
    // Feeding in threes lets the old ring really wrap; a single chunk of 21 into a depth of 8
    // would be written in one run.
    for (uint32_t fed = 0; fed < c.Fed; fed += 3) oldRig.Feed(std::min(3u, c.Fed - fed));

    TRtaProcState state(c.NewDepth, &oldRig.Commands);
    TAllocationGuard guard;
    state.Reset(&oldRig.State);
    EXPECT_EQ(guard.Allocations(), 0);
    // The positions as if the new state had received the carried samples;
    // the values only of what it receives itself.
    TRtaProcModel positions(c.NewDepth);
    positions.Position = oldRig.Model.Position;
    for (int64_t p : oldRig.Model.Held) positions.Receive(p, 1);
    TRtaProcModel values(c.NewDepth);
    EXPECT_EQ(state.Position(), c.Fed == 0 ? 0 : oldRig.Model.Position);
    // The carried count is limited by what was fed and by both depths: 21 samples in a ring of 8
    // carry 8 into a depth of 16, and 43 in a ring of 16 carry 8 into a depth of 8.
    EXPECT_EQ(state.CountAvailable(), std::min<int64_t>(c.NewDepth, std::min(c.OldDepth, c.Fed)));
    RtaStatePositionsCheck(state, positions);
    RtaProcReadCheck(state, values, state.Position() - 20, 25);
    // The carried ring continues like one that received those samples.
    for (uint32_t size : {5u, 1u, 11u, 2u}) {
      // Must come before the feed, which moves the state's position on.
      values.Receive(state.Position(), size);
      RtaStateFeed(state, positions, oldRig.Chain, size);
    }
    // The four chunks add up to 19 samples, more than the largest depth of 16, so every carried
    // position has left the ring by now.
    RtaStatePositionsCheck(state, positions);
    RtaProcReadCheck(state, values, state.Position() - 20, 25);
  }
}

TEST(kyxRTAProcessorState, ResetFromNothingStartsAtZero) {
  TRtaStateRig oldRig(8);
  oldRig.Feed(6);
  TRtaProcState fromNil(8, &oldRig.Commands);
  // Present only because the feed helper needs a model; nothing is compared with it afterwards.
  TRtaProcModel ignored(8);
  RtaStateFeed(fromNil, ignored, oldRig.Chain, 3);
  // The state has already received three samples, so this shows that a reset without a predecessor
  // clears positions in use.
  fromNil.Reset(nullptr);
  EXPECT_EQ(fromNil.Position(), 0);
  EXPECT_EQ(fromNil.PositionFrom(), 0);
  EXPECT_EQ(fromNil.PositionBufferWrite(), 0u);
}

}  // namespace
}  // namespace kyx
