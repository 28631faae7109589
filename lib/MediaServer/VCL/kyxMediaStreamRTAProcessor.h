#pragma once
// The analysis processor: runs a chain of per-channel signal functions over
// every chunk an analysis client receives and keeps the results of the last
// samples in ring buffers (the slots of its real-time state), from which any
// recent range of stream positions can be read back.
//
// The user-interface thread says which functions run and how deep the rings
// are (Update); the processor then builds a matching state beside the active
// one and hands it over through its real-time object lock (StateRT). The
// real-time thread writes each chunk into the active state (Receive).
//
//   auto proc = kyx::Create<TkyxMediaStreamRTAProcessor>();
//   proc->OnPipelinesGet = provider;
//   proc->Update(depth);                       // user-interface thread
//   proc->Receive(&chunk);                      // real-time thread
//   State* s = proc->StateRT()->LockRT();       // the same thread
//   if (s) s->ReadSlot(from, n, slot, channel, out);
//   proc->StateRT()->UnlockRT(s);
//
// A held state only stays the active one; it may still receive. Its slot
// data are therefore read only on the thread that calls Receive, or while
// nothing receives. Its positions may be read on any thread (for example by
// the update-needed check on the user-interface thread): each is a whole
// value on its own, but two of them read one after the other may belong to
// different chunks.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/Common/kyxTypes.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStreamRTAFunctions.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/Object.h"

namespace kyx {

// A set of channel buffers: Length channels, PElements[i] the first double of
// channel i. Input chunks are given in this form, and each slot keeps one.
struct TkyxMediaStreamRTAChannelTable {
  uint32_t Length = 0;
  double* const* PElements = nullptr;
};

// One function of a pipeline and the channels it runs on.
struct TkyxMediaStreamRTAPipelineFilter {
  IRef<IkyxMediaStreamRTAFunctionR8> Func;
  std::vector<int16_t> ChannelsMap;

  // Stores the function and a copy of the channel map.
  void Setup(const IRef<IkyxMediaStreamRTAFunctionR8>& AFunc, const std::vector<int16_t>& AChannelsMap);
};

struct TkyxMediaStreamRTAPipeline {
  std::vector<TkyxMediaStreamRTAPipelineFilter> Path_Upstream;
};

// The ring buffers of an analysis processor and the commands that fill them.
// Written by the thread that receives; ReadSlot on that thread only (or while
// nothing receives), the positions on any thread.
class TkyxMediaStreamRTAProcessorState : public TObject {
public:
  // A channel buffer: a channel of a slot, or of the input chunk when
  // SlotIndex is negative. Two ids are equal when both fields are.
  struct _tBufferId {
    int16_t SlotIndex = 0;
    int16_t Channel = 0;

    // The two fields seen as one 32-bit value (slot index in the low half).
    uint32_t id() const {
      return static_cast<uint32_t>(static_cast<uint16_t>(SlotIndex)) |
             (static_cast<uint32_t>(static_cast<uint16_t>(Channel)) << 16);
    }
    friend bool operator==(const _tBufferId& A, const _tBufferId& B) { return A.id() == B.id(); }
  };

  // One contiguous transfer: PosSrc samples into the chunk, PosDst in the
  // ring, Count samples.
  struct _tUpdateCommandArgs {
    uint32_t PosSrc = 0;
    uint32_t PosDst = 0;
    uint32_t Count = 0;

    static _tUpdateCommandArgs Empty() { return {}; }
    // Fails the consistency check for a count below 1.
    static _tUpdateCommandArgs Setup(uint32_t APosSrc, uint32_t APosDst, uint32_t ACount);
  };

  // Runs Func from one channel buffer into another.
  struct _tUpdateCommand {
    _tBufferId Src;
    _tBufferId Dst;
    IRef<IkyxMediaStreamRTAFunctionR8> Func;

    // True when both functions are assigned and equal and both buffer ids are.
    bool Match(const _tUpdateCommand& ACommand) const;
    // Runs the function over AParams.Count samples (consistency check without
    // a function).
    void Process(const double* APSrc, double* APDst, const _tUpdateCommandArgs& AParams) const;
  };
  using _tUpdateCommands = std::vector<_tUpdateCommand>;

  // One ring buffer of several channels in one zeroed block: the channel
  // pointer table followed by the channels' doubles.
  struct _tSlot {
    std::vector<uint8_t> _FData;
    TkyxMediaStreamRTAChannelTable PChannels;

    void Create(uint32_t AChannelCount, uint32_t ASize);
    bool HasData() const { return !_FData.empty(); }
  };

  // Builds the slots for the commands (consistency checks: no command list,
  // a command that does not write a slot, a gap in the slot indexes, a source
  // slot or channel that no command writes).
  TkyxMediaStreamRTAProcessorState(uint32_t ADepth, const _tUpdateCommands* AUpdateCommands);

  // True when the state has depth ADepth and equal commands in the same order.
  bool Match(uint32_t ADepth, const _tUpdateCommands* ACommands) const;

  // Writes one chunk (real-time thread; allocates nothing). AData must hold
  // every input channel a command reads; the chunk must continue at Position
  // unless the state has not started yet. When a function raises, the state
  // drops what it held, moves on to the chunk's end (so the next chunk is
  // accepted), leaves the chunk's range reading 0 and raises again.
  void Update(const TkyxMediaStreamRTAChannelTable& AData, uint32_t ASampleCount, uint64_t AChunkPosition);

  // Fills ASampleCount doubles at AData with the values of channel AChannel of
  // slot ASlotIndex for the positions from APositionFrom on; positions
  // outside the held range read as 0. ERangeError for a slot or channel that
  // does not exist.
  void ReadSlot(int64_t APositionFrom, uint32_t ASampleCount, uint32_t ASlotIndex, uint32_t AChannel,
                double* AData) const;

  // Takes over the range of AStateOld (nil: starts empty): the same Position
  // and as many of the newest positions as both depths allow. No samples are
  // copied: the carried range reads what this state's rings hold, which is 0
  // for a fresh state and for one the processor prepared again. Costs the
  // same whatever the depth.
  void Reset(const TkyxMediaStreamRTAProcessorState* AStateOld);

  uint32_t Depth() const { return FDepth; }
  int64_t Position() const { return FPosition_.load(std::memory_order_relaxed); }
  int64_t PositionFrom() const { return FPositionFrom_.load(std::memory_order_relaxed); }
  // Consistent only on the thread that receives (see ReadSlot).
  int64_t CountAvailable() const { return Position() - PositionFrom(); }
  // Ring index of the next sample (0 to Depth; Depth acts as 0).
  uint32_t PositionBufferWrite() const { return FPositionBufferWrite.load(std::memory_order_relaxed); }
  const std::vector<_tSlot>& Slots() const { return FSlots; }
  const _tUpdateCommands& Commands() const { return FCommands; }

private:
  friend class TkyxMediaStreamRTAProcessor;

  double* ChannelGet(const _tBufferId& AId, const TkyxMediaStreamRTAChannelTable& AData) const;
  // Sets every slot channel to 0 over ACount ring indexes from AIndex.
  void SlotsZero(uint32_t AIndex, uint32_t ACount);
  // Makes a state that was used before read like a fresh one: positions at
  // 0, rings zeroed. Only while no thread uses the state.
  void Clear();
  void PositionsSet(int64_t APosition, int64_t APositionFrom, uint32_t AWrite);

  uint32_t FDepth = 0;
  // Written by the thread that receives, read anywhere; each read alone.
  std::atomic<int64_t> FPosition_{0};
  std::atomic<int64_t> FPositionFrom_{0};
  std::atomic<uint32_t> FPositionBufferWrite{0};
  std::vector<_tSlot> FSlots;
  _tUpdateCommands FCommands;
};

class TkyxMediaStreamRTAProcessor : public TObject {
public:
  using TState = TkyxMediaStreamRTAProcessorState;
  using _tPipelines = std::vector<TkyxMediaStreamRTAPipeline>;
  // The pipeline provider: fills the list for the processor. The third
  // argument is a variable the processor passes and does not read.
  using _tOnPipelinesGet = std::function<void(TkyxMediaStreamRTAProcessor*, _tPipelines&, int32_t&)>;
  using TOnStateReset = TkyxMethodPtr::_tFuncRef_T1_T2_T3<TkyxMediaStreamRTAProcessor*, TState*, TState*, bool>;
  using TOnStateUpdateNeededCheck = TkyxMethodPtr::_tFuncRef_T1_T2<TkyxMediaStreamRTAProcessor*, TState*, bool>;

  TkyxMediaStreamRTAProcessor() = default;
  ~TkyxMediaStreamRTAProcessor() override;
  TkyxMediaStreamRTAProcessor(const TkyxMediaStreamRTAProcessor&) = delete;
  TkyxMediaStreamRTAProcessor& operator=(const TkyxMediaStreamRTAProcessor&) = delete;

  // Creates the empty command list and the lock, without an active state.
  void AfterConstruction() override;

  // Asks the provider for the pipelines and, when the commands change, takes
  // the depth over and prepares a matching state. Without a provider it does
  // nothing. User-interface thread.
  void Update(uint32_t AStateDepth__samples);

  // Writes one received chunk into the active state, if there is one. Real-time
  // thread. TChunk is the analysis client's stream chunk (ChannelCount,
  // Position, PData, SampleCount); a nil chunk or a negative count fails the
  // consistency check.
  template <class TChunk>
  void Receive(const TChunk* APChunk) {
    KYX_ASSERT_MSG(APChunk != nullptr, "kyxMediaStreamRTAProcessor: Receive without a chunk");
    KYX_ASSERT_MSG(APChunk->ChannelCount >= 0 && APChunk->SampleCount >= 0,
                   "kyxMediaStreamRTAProcessor: chunk with a negative channel or sample count");
    ChannelsReceive(TkyxMediaStreamRTAChannelTable{static_cast<uint32_t>(APChunk->ChannelCount), APChunk->PData},
                    static_cast<uint32_t>(APChunk->SampleCount), static_cast<uint64_t>(APChunk->Position));
  }

  _tOnPipelinesGet OnPipelinesGet;
  TOnStateReset OnStateReset;
  TOnStateUpdateNeededCheck OnStateUpdateNeededCheck;

  uint32_t StateDepth__samples() const { return FStateDepth__samples; }
  TkyxRTObjectLock<TState>* StateRT() const { return FStateRT.get(); }
  const TState::_tUpdateCommands* StateUpdateCommands() const { return FStateUpdateCommands.get(); }

protected:
  // Turns the provider's pipelines into update commands. How filters and
  // channel maps become commands belongs to the analyses that supply them;
  // this processor builds none.
  virtual void UpdateCommandsBuild(const _tPipelines& APipelines, TState::_tUpdateCommands& ACommands);

private:
  void ChannelsReceive(const TkyxMediaStreamRTAChannelTable& AData, uint32_t ASampleCount, uint64_t APosition);
  // The lock's handlers.
  void StateInitialize(TState*& AState);
  void StateActivated(TState* ANew, TState* AOld);
  bool StateUpdateNeeded(TState* AState);

  uint32_t FStateDepth__samples = 0;
  std::unique_ptr<TkyxRTObjectLock<TState>> FStateRT;
  std::unique_ptr<TState::_tUpdateCommands> FStateUpdateCommands;
};

}  // namespace kyx
