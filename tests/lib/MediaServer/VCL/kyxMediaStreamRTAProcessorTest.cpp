// The analysis processor: taking over command lists and depths from its
// provider, preparing and handing over states through its real-time object
// lock, and writing received chunks into the active state.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "lib/MediaServer/VCL/kyxMediaStreamConnection_RTA.h"
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/MediaServer/VCL/kyxMediaStreamRTAProcessorTestUtil.h"
#include "tests/support/AllocationGuard.h"

namespace kyx {
namespace {

using test::TAllocationGuard;
using TRtaProcessor = TkyxMediaStreamRTAProcessor;

using TRtaProcTestChunk = TkyxMediaStreamConnection_RTAClient::_tStreamChunk;

class kyxRTAProcessor : public testing::Test {
protected:
  void SetUp() override { FProc.reset(Create<TRtaProcTestProcessor>()); }
  void TearDown() override { FProc.reset(); }

  // A provider that hands over one pipeline of one filter.
  void ProviderSet() {
    FProc->OnPipelinesGet = [this](TRtaProcessor* AProc, TRtaProcessor::_tPipelines& APipelines, int32_t&) {
      EXPECT_EQ(AProc, FProc.get());
      ++FProviderCalls;
      std::vector<int16_t> map{1, 0};
      TkyxMediaStreamRTAPipelineFilter filter;
      filter.Setup(IRef<IkyxMediaStreamRTAFunctionR8>(FFilterFunc.get()), map);
      map[0] = 7;  // the filter keeps its own copy
      APipelines.emplace_back().Path_Upstream.push_back(filter);
    };
  }
  // The active state as the real-time side sees it (may swap).
  TRtaProcState* Active() {
    TRtaProcState* state = FProc->StateRT()->LockRT();
    TRtaProcState* result = state;
    FProc->StateRT()->UnlockRT(state);
    return result;
  }
  // Receives ACount input samples from the active state's position on.
  void ReceiveNext(uint32_t ACount, TRtaProcModel* AModel = nullptr) {
    TRtaProcState* active = Active();
    const int64_t position = active != nullptr ? active->Position() : 0;
    const TRtaProcChunk data(position, ACount);
    TRtaProcTestChunk chunk{2, static_cast<uint64_t>(position), data.Pointers, static_cast<int32_t>(ACount)};
    FProc->Receive(&chunk);
    if (AModel != nullptr) AModel->Receive(position, ACount);
  }

  std::unique_ptr<TRtaProcTestProcessor> FProc;
  int FProviderCalls = 0;
  const IRef<TRtaProcFunc> FFilterFunc = MakeRef<TRtaProcFunc>(1.0, 0.0);
};

TEST_F(kyxRTAProcessor, StartsWithoutStateAndWithoutProviderUpdateDoesNothing) {
  EXPECT_EQ(FProc->StateDepth__samples(), 0u);
  ASSERT_NE(FProc->StateUpdateCommands(), nullptr);
  EXPECT_TRUE(FProc->StateUpdateCommands()->empty());
  EXPECT_EQ(Active(), nullptr);
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(16);
  EXPECT_EQ(FProc->StateDepth__samples(), 0u);
  EXPECT_TRUE(FProc->StateUpdateCommands()->empty());
  EXPECT_EQ(Active(), nullptr);
  // Without a state a received chunk goes nowhere.
  EXPECT_NO_THROW(ReceiveNext(4));
}

TEST_F(kyxRTAProcessor, UpdateTakesOverChangedCommandsAndKeepsEqualOnes) {
  ProviderSet();
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(16);
  EXPECT_EQ(FProviderCalls, 1);
  EXPECT_EQ(FProc->PipelinesSeen, 1u);
  EXPECT_EQ(FProc->FilterSeen.Func.get(), FFilterFunc.get());
  EXPECT_EQ(FProc->FilterSeen.ChannelsMap, (std::vector<int16_t>{1, 0}));
  EXPECT_EQ(FProc->StateDepth__samples(), 16u);
  TRtaProcState* first = Active();
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(first->Match(16, &FProc->Commands));
  const TRtaProcCommands* list = FProc->StateUpdateCommands();

  struct TStep {
    const char* Name;
    bool EqualCommands;  // else no commands at all
    uint32_t Depth;
    uint32_t DepthAfter;
    bool NewState;
  };
  const TRtaProcChain equalChain;  // other function objects that compare equal
  const TStep steps[] = {
      {"equal commands, another depth", true, 32, 16, false},
      {"equal commands, same depth", true, 16, 16, false},
      {"no commands", false, 32, 32, true},
      // An empty list never counts as unchanged.
      {"no commands again, another depth", false, 8, 8, true},
      {"commands again", true, 8, 8, true},
  };
  TRtaProcState* before = first;
  for (const TStep& s : steps) {
    SCOPED_TRACE(s.Name);
    FProc->Commands = s.EqualCommands ? equalChain.Commands() : TRtaProcCommands{};
    FProc->Update(s.Depth);
    EXPECT_EQ(FProc->StateDepth__samples(), s.DepthAfter);
    TRtaProcState* now = Active();
    ASSERT_NE(now, nullptr);
    EXPECT_EQ(now != before, s.NewState);
    EXPECT_EQ(list != FProc->StateUpdateCommands(), s.NewState);
    EXPECT_TRUE(now->Match(s.DepthAfter, FProc->StateUpdateCommands()));
    before = now;
    list = FProc->StateUpdateCommands();
  }
}

TEST_F(kyxRTAProcessor, NewStateTakesOverTheReplacedOneUnlessOnStateResetAnswersTrue) {
  struct TCase {
    const char* Name;
    bool Handler;
    bool Answer;
    bool Carried;
  };
  const TCase cases[] = {
      {"no handler", false, false, true},
      {"handler answers false", true, false, true},
      {"handler answers true", true, true, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    ProviderSet();
    const TRtaProcChain chain;
    FProc->Commands = chain.Commands();
    FProc->Update(8);
    TRtaProcModel model(8);
    ReceiveNext(6, &model);
    ReceiveNext(7, &model);
    TRtaProcState* old = Active();
    ASSERT_EQ(old->Position(), 13);

    int calls = 0;
    if (c.Handler) {
      FProc->OnStateReset = [&](TRtaProcessor* AProc, TRtaProcState* ANew, TRtaProcState* AOld) {
        ++calls;
        EXPECT_EQ(AProc, FProc.get());
        EXPECT_EQ(AOld, old);
        EXPECT_NE(ANew, old);
        EXPECT_EQ(ANew->Position(), 0);
        return c.Answer;
      };
    }
    FProc->Commands.pop_back();
    FProc->Update(16);
    // The new state waits for the real-time side's next use.
    TRtaProcState* state = FProc->StateRT()->LockRT();
    ASSERT_NE(state, old);
    EXPECT_EQ(calls, c.Handler ? 1 : 0);
    EXPECT_EQ(state->Depth(), 16u);
    EXPECT_EQ(state->Position(), c.Carried ? 13 : 0);
    EXPECT_EQ(state->CountAvailable(), c.Carried ? 8 : 0);
    // Positions are carried, samples are not: the carried range reads 0.
    std::vector<double> out(10, -1.0);
    state->ReadSlot(3, 10, 0, 1, out.data());
    for (int i = 0; i < 10; ++i) EXPECT_EQ(out[i], 0.0) << "position " << 3 + i;
    FProc->StateRT()->UnlockRT(state);
  }
}

TEST_F(kyxRTAProcessor, UpdateNeededCheckForcesAStateAndReplacedMatchingStatesAreRecycled) {
  ProviderSet();
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(8);
  TRtaProcState* first = Active();
  ASSERT_NE(first, nullptr);

  bool answer = false;
  int calls = 0;
  TRtaProcState* asked = nullptr;
  FProc->OnStateUpdateNeededCheck = [&](TRtaProcessor* AProc, TRtaProcState* AState) {
    EXPECT_EQ(AProc, FProc.get());
    ++calls;
    asked = AState;
    return answer;
  };
  EXPECT_FALSE(FProc->StateRT()->Update());
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(asked, first);
  EXPECT_EQ(Active(), first);

  answer = true;
  EXPECT_TRUE(FProc->StateRT()->Update());
  TRtaProcState* second = Active();
  EXPECT_NE(second, first);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->Match(8, &FProc->Commands));
  // The replaced state still matches: the next preparation reuses it.
  EXPECT_TRUE(FProc->StateRT()->Update());
  EXPECT_EQ(Active(), first);

  // A state that no longer matches is needed whatever the handler says.
  answer = false;
  calls = 0;
  FProc->Commands.pop_back();
  FProc->Update(8);
  EXPECT_EQ(calls, 0);
  TRtaProcState* third = Active();
  EXPECT_NE(third, first);
  EXPECT_TRUE(third->Match(8, &FProc->Commands));
}

TEST_F(kyxRTAProcessor, ReceiveWritesChunksIntoTheActiveStateWithoutAllocating) {
  ProviderSet();
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(16);
  TRtaProcModel model(16);
  ReceiveNext(5, &model);  // swaps the prepared state in
  TRtaProcState* state = Active();
  const uint32_t sizes[] = {9, 1, 15, 16, 40, 3, 0, 12};
  std::vector<TRtaProcChunk> data;
  std::vector<TRtaProcTestChunk> chunks;
  int64_t position = state->Position();
  for (uint32_t size : sizes) {
    data.emplace_back(position, size);
    position += size;
  }
  position = state->Position();
  for (size_t i = 0; i < data.size(); ++i) {
    chunks.push_back({2, static_cast<uint64_t>(position), data[i].Pointers, static_cast<int32_t>(sizes[i])});
    position += sizes[i];
  }
  int64_t allocations = 0;
  {
    TAllocationGuard guard;
    for (const TRtaProcTestChunk& chunk : chunks) FProc->Receive(&chunk);
    allocations = guard.Allocations();
  }
  EXPECT_EQ(allocations, 0);
  for (uint32_t size : sizes) model.Receive(model.Position, size);
  TRtaProcState* held = FProc->StateRT()->LockRT();
  RtaProcReadCheck(*held, model, held->Position() - 20, 30);
  FProc->StateRT()->UnlockRT(held);

  // Chunks no client can send fail the consistency check and change nothing.
  const int64_t end = model.Position;
  const TRtaProcChunk next(end, 4);
  struct TCase {
    const char* Name;
    const TRtaProcTestChunk* Chunk;
  };
  const TRtaProcTestChunk negativeChannels{-1, static_cast<uint64_t>(end), next.Pointers, 4};
  const TRtaProcTestChunk negativeSamples{2, static_cast<uint64_t>(end), next.Pointers, -2};
  for (const TCase& c : {TCase{"no chunk", nullptr}, TCase{"negative channel count", &negativeChannels},
                         TCase{"negative sample count", &negativeSamples}}) {
    SCOPED_TRACE(c.Name);
    try {
      FProc->Receive(c.Chunk);
      ADD_FAILURE() << "accepted";
    } catch (const EAssertionFailed& e) {
      EXPECT_NE(e.Message().find("kyxMediaStreamRTAProcessor"), std::string::npos) << e.Message();
    }
    EXPECT_EQ(Active()->Position(), end);
  }
}

TEST_F(kyxRTAProcessor, ReceiveGivesTheStateBackWhenAnExceptionPasses) {
  ProviderSet();
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(8);
  struct TCase {
    const char* Name;
    bool Raise;
    int64_t Offset;
  };
  for (const TCase& c : {TCase{"function raises", true, 0}, TCase{"chunk does not continue", false, 2}}) {
    SCOPED_TRACE(c.Name);
    ReceiveNext(3);
    TRtaProcState* state = Active();
    const int64_t position = state->Position() + c.Offset;
    const TRtaProcChunk data(position, 4);
    const TRtaProcTestChunk chunk{2, static_cast<uint64_t>(position), data.Pointers, 4};
    chain.F1->Raise = c.Raise;
    EXPECT_ANY_THROW(FProc->Receive(&chunk));
    chain.F1->Raise = false;
    if (c.Raise) {
      // The state moved on past the failed chunk: the stream's next chunk is
      // taken.
      EXPECT_EQ(Active(), state);
      const TRtaProcChunk after(position + 4, 2);
      const TRtaProcTestChunk next{2, static_cast<uint64_t>(position + 4), after.Pointers, 2};
      EXPECT_NO_THROW(FProc->Receive(&next));
      EXPECT_EQ(state->Position(), position + 6);
    }
    // Given back: a prepared state still becomes active at the next use,
    // which needs the real-time side to hold none. Each case drops one more
    // command, so that the list changes.
    FProc->Commands.pop_back();
    FProc->Update(8);
    TRtaProcState* next = Active();
    EXPECT_NE(next, state);
    EXPECT_TRUE(next->Match(8, &FProc->Commands));
  }
}

// A state the processor recycles reads 0 wherever it has not received
// anything since, never samples of its earlier use.
TEST_F(kyxRTAProcessor, RecycledStateReadsNothingOfItsEarlierUse) {
  ProviderSet();
  const TRtaProcChain chain;
  FProc->Commands = chain.Commands();
  FProc->Update(16);
  ReceiveNext(40);
  TRtaProcState* deep = Active();
  ASSERT_EQ(deep->Position(), 40);

  // A shallower state with fewer commands takes over and receives on.
  FProc->Commands.pop_back();
  FProc->Update(8);
  ReceiveNext(60);
  ASSERT_NE(Active(), deep);
  ASSERT_EQ(Active()->Position(), 100);

  // Back to the first commands and depth: the replaced state matches and is
  // prepared again.
  FProc->Commands = chain.Commands();
  FProc->Update(16);
  ReceiveNext(1);
  TRtaProcState* state = FProc->StateRT()->LockRT();
  ASSERT_EQ(state, deep);
  EXPECT_EQ(state->Position(), 101);
  EXPECT_EQ(state->PositionFrom(), 85);
  // Only position 100 was received by this use of the state.
  std::vector<double> out(16, -1.0);
  for (uint32_t slot = 0; slot < 2; ++slot) {
    for (uint32_t channel = 0; channel < (slot == 0 ? 2u : 1u); ++channel) {
      state->ReadSlot(85, 16, slot, channel, out.data());
      for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(out[i], 85 + i == 100 ? TRtaProcChain::Expected(slot, channel, 100) : 0.0)
            << "slot " << slot << " channel " << channel << " position " << 85 + i;
      }
    }
  }
  FProc->StateRT()->UnlockRT(state);
}

}  // namespace
}  // namespace kyx
