/*
 * Runs signal functions over incoming sample chunks and keeps the newest results in rings of fixed
 * depth, addressed by stream position. On the control side, the processor's Update gathers a
 * command list and asks the lock for a new state; the lock's handlers then build or recycle a
 * state and pass the old one's position range on to it. On the data side, ChannelsReceive locks
 * the active state, whose Update plans the ring transfers once and applies them to each command.
 * Position, PositionFrom and the ring write index together tie a stream position to a ring index,
 * so they must change together. AfterConstruction has to run first, since it creates the list and
 * the lock that the other methods use.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamRTAProcessor.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/rtl/Exceptions.h"

namespace kyx {

namespace {

constexpr const char* CRTAProcessorModule = "kyxMediaStreamRTAProcessor: ";

[[noreturn]] void RTAProcessorFail(const char* AText, int ALine) {
  const std::string text = std::string(CRTAProcessorModule) + AText;
  AssertFailed(text.c_str(), __FILE__, ALine);
}

// A macro rather than a function, so that __LINE__ gives the line of the check that failed. The
// do/while wrapper makes it a single statement that can follow an if or a for without braces.
#define KYX_RTA_CHECK(cond, text) \
  do { if (!(cond)) RTAProcessorFail((text), __LINE__); } while (0)

}  // namespace

// --- Pipeline records --------------------------------------------------------------

void TkyxMediaStreamRTAPipelineFilter::Setup(const IRef<IkyxMediaStreamRTAFunctionR8>& AFunc,
                                             const std::vector<int16_t>& AChannelsMap) {
  Func = AFunc;
  ChannelsMap = AChannelsMap;
}

// --- State records ---------------------------------------------------------------

TkyxMediaStreamRTAProcessorState::_tUpdateCommandArgs TkyxMediaStreamRTAProcessorState::_tUpdateCommandArgs::Setup(
    uint32_t APosSrc, uint32_t APosDst, uint32_t ACount) {
  KYX_RTA_CHECK(ACount >= 1, "transfer without samples");
  return {APosSrc, APosDst, ACount};
}

// Two commands that both lack a function do not match, so a list containing such a command never
// counts as unchanged.
bool TkyxMediaStreamRTAProcessorState::_tUpdateCommand::Match(const _tUpdateCommand& ACommand) const {
  return Func && ACommand.Func && Func->IsEqual(ACommand.Func.get()) && Src == ACommand.Src &&
         Dst == ACommand.Dst;
}

void TkyxMediaStreamRTAProcessorState::_tUpdateCommand::Process(const double* APSrc, double* APDst,
                                                                const _tUpdateCommandArgs& AParams) const {
  KYX_RTA_CHECK(Func, "update command without a function");
  Func->Process(APSrc, APDst, static_cast<int32_t>(AParams.Count));
}

void TkyxMediaStreamRTAProcessorState::_tSlot::Create(uint32_t AChannelCount, uint32_t ASize) {
  // One block serves both the table and the samples. With 4-byte pointers and 8-byte doubles, 3
  // channels need 12 bytes of table and the samples start at byte 16.
  const size_t table = sizeof(double*) * AChannelCount;
  // The doubles start at a multiple of their own alignment after the table.
  const size_t dataOffset = (table + alignof(double) - 1) / alignof(double) * alignof(double);
  const size_t total = dataOffset + sizeof(double) * static_cast<size_t>(AChannelCount) * ASize;
  // The block must reach its final size before the pointers are taken, because they point into it.
  // For the same reason a slot may be moved, but a copy's table would still refer to the block of
  // the original.
  _FData.assign(total, 0);
  auto** pointers = reinterpret_cast<double**>(_FData.data());
  auto* data = reinterpret_cast<double*>(_FData.data() + dataOffset);
  // Channels lie one after another: with ASize 4, channel 0 owns doubles 0 to 3 and channel 1 owns
  // 4 to 7.
  for (uint32_t i = 0; i < AChannelCount; ++i) pointers[i] = data + static_cast<size_t>(i) * ASize;
  PChannels.Length = AChannelCount;
  PChannels.PElements = pointers;
}

// --- State -------------------------------------------------------------------------

TkyxMediaStreamRTAProcessorState::TkyxMediaStreamRTAProcessorState(uint32_t ADepth,
                                                                   const _tUpdateCommands* AUpdateCommands) {
  KYX_RTA_CHECK(AUpdateCommands != nullptr, "state created without a command list");
  FDepth = ADepth;
  // The state keeps its own copy of the commands, so the processor can replace its list while this
  // state is still in use.
  FCommands = *AUpdateCommands;

  std::vector<int32_t> channels;  // per slot index; 0 where no command writes
  for (const _tUpdateCommand& command : FCommands) {
    KYX_RTA_CHECK(command.Dst.SlotIndex >= 0 && command.Dst.Channel >= 0,
                  "update command that does not write a slot channel");
    const auto slot = static_cast<size_t>(command.Dst.SlotIndex);
    if (slot >= channels.size()) channels.resize(slot + 1, 0);
    // A slot gets as many channels as its highest written channel needs. Writes to slot 0 channels
    // 0 and 2 and to slot 1 channel 0 give the counts 3 and 1; channel 1 of slot 0 then exists and
    // stays 0.
    channels[slot] = std::max<int32_t>(channels[slot], command.Dst.Channel + 1);
  }
  for (int32_t count : channels) KYX_RTA_CHECK(count > 0, "gap in the slot indexes");
  // A command reading a slot reads one that the commands write: anything
  // else would read outside every slot on the real-time thread.
  for (const _tUpdateCommand& command : FCommands) {
    if (command.Src.SlotIndex < 0) {
      KYX_RTA_CHECK(command.Src.Channel >= 0, "update command reading a negative input channel");
      continue;
    }
    const auto slot = static_cast<size_t>(command.Src.SlotIndex);
    KYX_RTA_CHECK(slot < channels.size() && command.Src.Channel >= 0 && command.Src.Channel < channels[slot],
                  "update command reading a slot channel that no command writes");
  }
  FSlots.resize(channels.size());
  for (size_t i = 0; i < channels.size(); ++i) FSlots[i].Create(static_cast<uint32_t>(channels[i]), ADepth);
}

bool TkyxMediaStreamRTAProcessorState::Match(uint32_t ADepth, const _tUpdateCommands* ACommands) const {
  if (ADepth != FDepth || ACommands == nullptr || ACommands->size() != FCommands.size()) return false;
  for (size_t i = 0; i < FCommands.size(); ++i) {
    if (!FCommands[i].Match((*ACommands)[i])) return false;
  }
  return true;
}

// Only the chunk side is checked here, since the channel count can differ from chunk to chunk;
// slot ids were checked by the constructor. The cast to unsigned also turns a negative channel
// into a value too large to pass.
double* TkyxMediaStreamRTAProcessorState::ChannelGet(const _tBufferId& AId,
                                                     const TkyxMediaStreamRTAChannelTable& AData) const {
  if (AId.SlotIndex < 0) {
    KYX_RTA_CHECK(static_cast<uint32_t>(AId.Channel) < AData.Length, "chunk without a channel a command reads");
    return AData.PElements[AId.Channel];
  }
  return FSlots[static_cast<size_t>(AId.SlotIndex)].PChannels.PElements[AId.Channel];
}

// The caller keeps AIndex + ACount within the depth; the range does not wrap.
void TkyxMediaStreamRTAProcessorState::SlotsZero(uint32_t AIndex, uint32_t ACount) {
  for (_tSlot& slot : FSlots) {
    const TkyxMediaStreamRTAChannelTable& table = slot.PChannels;
    for (uint32_t c = 0; c < table.Length; ++c) std::fill_n(table.PElements[c] + AIndex, ACount, 0.0);
  }
}

void TkyxMediaStreamRTAProcessorState::Clear() {
  SlotsZero(0, FDepth);
  PositionsSet(0, 0, 0);
}

void TkyxMediaStreamRTAProcessorState::PositionsSet(int64_t APosition, int64_t APositionFrom, uint32_t AWrite) {
  FPositionFrom_.store(APositionFrom, std::memory_order_relaxed);
  FPositionBufferWrite.store(AWrite, std::memory_order_relaxed);
  FPosition_.store(APosition, std::memory_order_relaxed);
}

void TkyxMediaStreamRTAProcessorState::Update(const TkyxMediaStreamRTAChannelTable& AData, uint32_t ASampleCount,
                                              uint64_t AChunkPosition) {
  int64_t position = Position();
  int64_t positionFrom = PositionFrom();
  // A state that has not started adopts the position of its first chunk, so it can join a running
  // stream: a first chunk at 48000 sets both positions to 48000. A first chunk at 0 needs no such
  // step and passes the check below.
  if (position == 0 && positionFrom == 0 && AChunkPosition > 0) {
    position = positionFrom = static_cast<int64_t>(AChunkPosition);
  } else {
    KYX_RTA_CHECK(static_cast<int64_t>(AChunkPosition) == position, "chunk does not continue at the position");
  }

  // The write plan: at most two transfers, the second from the ring's start.
  const uint32_t n = ASampleCount;
  const uint32_t d = FDepth;
  const uint32_t w = PositionBufferWrite();
  _tUpdateCommandArgs transfers[2];
  int transferCount = 0;
  uint32_t writeNew = 0;
  if (n > 0 && n >= d) {
    // Only the last d samples can survive, so the earlier ones are skipped: with depth 4 and 10
    // samples, samples 6 to 9 go to ring indexes 0 to 3.
    transfers[transferCount++] = _tUpdateCommandArgs::Setup(n - d, 0, d);
    writeNew = 0;
  } else {
    // Fills up to the ring's end and then wraps. With depth 8, write index 6 and 5 samples, 2 go
    // to indexes 6 and 7, 3 go to indexes 0 to 2, and the next write index is 3. A write index
    // equal to the depth leaves no room, so everything goes to the start.
    const uint32_t first = std::min(d - w, n);
    if (first >= 1) transfers[transferCount++] = _tUpdateCommandArgs::Setup(0, w, first);
    if (first < n) {
      transfers[transferCount++] = _tUpdateCommandArgs::Setup(first, 0, n - first);
      writeNew = n - first;
    } else {
      writeNew = (w == d && n == 0) ? 0 : w + n;
    }
  }
  const int64_t positionNew = position + n;
  // Once the position exceeds the depth, the range spans a full ring, even if fewer samples
  // arrived. With depth 8, a first chunk of 5 samples at 48000 gives the range 47997 to 48005,
  // whose three oldest positions read the ring's zeros.
  const int64_t positionFromNew = positionNew > static_cast<int64_t>(d) ? positionNew - d : positionFrom;
  KYX_RTA_CHECK(positionFromNew <= positionNew && positionNew - positionFromNew <= static_cast<int64_t>(d),
                "position range reversed or wider than the depth");

  // The checks come before anything is written, so that a refused chunk
  // changes nothing. (Positions a state never received read as 0: a fresh
  // state's rings are zero, and the processor zeroes a recycled one.)
  for (const _tUpdateCommand& command : FCommands) {
    // Called for its check alone; the pointer is fetched again when the command runs.
    ChannelGet(command.Src, AData);
    KYX_RTA_CHECK(transferCount == 0 || command.Func, "update command without a function");
  }

  try {
    // Commands run in list order, each finishing its transfers before the next starts. A command
    // that reads a slot therefore sees this chunk's results only if the command writing them comes
    // earlier in the list.
    for (const _tUpdateCommand& command : FCommands) {
      const double* src = ChannelGet(command.Src, AData);
      double* dst = ChannelGet(command.Dst, AData);
      const bool fromChunk = command.Src.SlotIndex < 0;
      for (int t = 0; t < transferCount; ++t) {
        const _tUpdateCommandArgs& args = transfers[t];
        // A slot source already uses ring indexes, so it is read at the same place the result is
        // written; only a chunk source is read at the chunk offset.
        command.Process(src + (fromChunk ? args.PosSrc : args.PosDst), dst + args.PosDst, args);
      }
    }
  } catch (...) {
    // Some channels hold the chunk's results, others not, and the oldest
    // held samples may be overwritten: nothing held can be trusted. The
    // chunk's range reads 0 and the state moves on to its end, so that the
    // stream's next chunk is accepted.
    for (int t = 0; t < transferCount; ++t) SlotsZero(transfers[t].PosDst, transfers[t].Count);
    // Equal positions make the held range empty, so ReadSlot gives only zeros until another chunk
    // arrives.
    PositionsSet(positionNew, positionNew, writeNew);
    throw;
  }
  PositionsSet(positionNew, positionFromNew, writeNew);
}

void TkyxMediaStreamRTAProcessorState::ReadSlot(int64_t APositionFrom, uint32_t ASampleCount, uint32_t ASlotIndex,
                                                uint32_t AChannel, double* AData) const {
  if (ASlotIndex >= FSlots.size() || AChannel >= FSlots[ASlotIndex].PChannels.Length)
    throw ERangeError("Range check error");
  const int64_t position = Position();
  const int64_t positionFrom = PositionFrom();
  const int64_t count = ASampleCount;
  // Splits the request into positions before the held range, held ones and positions not yet
  // received. With 100 to 108 held, 5 samples from 98 give lead 2, trail 0 and held 3.
  const int64_t lead = std::clamp<int64_t>(positionFrom - APositionFrom, 0, count);
  const int64_t trail = std::clamp<int64_t>(APositionFrom + count - position, 0, count);
  const int64_t held = std::max<int64_t>(count - lead - trail, 0);
  std::fill_n(AData, lead, 0.0);
  std::fill_n(AData + lead + held, count - lead - held, 0.0);
  if (held == 0) return;

  const double* channel = FSlots[ASlotIndex].PChannels.PElements[AChannel];
  double* out = AData + lead;
  // Counts back from the write index, which belongs to Position. With depth 8, position 108 and
  // write index 3, a read of 4 samples from 103 gives 3 - 5 = -2: the copy takes indexes 6 and 7,
  // then 0 and 1.
  const int64_t index = static_cast<int64_t>(PositionBufferWrite()) - (position - (APositionFrom + lead));
  if (index < 0) {
    const int64_t start = std::max<int64_t>(static_cast<int64_t>(FDepth) + index, 0);
    const int64_t first = std::min<int64_t>(static_cast<int64_t>(FDepth) - start, held);
    std::memcpy(out, channel + start, sizeof(double) * first);
    std::memcpy(out + first, channel, sizeof(double) * (held - first));
  } else {
    // The run ends at or before the write index, so it cannot wrap.
    std::memcpy(out, channel + index, sizeof(double) * held);
  }
}

void TkyxMediaStreamRTAProcessorState::Reset(const TkyxMediaStreamRTAProcessorState* AStateOld) {
  const int64_t oldPosition = AStateOld != nullptr ? AStateOld->Position() : 0;
  const int64_t oldFrom = AStateOld != nullptr ? AStateOld->PositionFrom() : 0;
  // Without an old range the state counts as not started, and its next chunk sets the position.
  if (oldFrom >= oldPosition) {
    PositionsSet(0, 0, 0);
    return;
  }
  // The carried positions are ring indexes 0 to n-1.
  const auto n = static_cast<uint32_t>(std::min<int64_t>(FDepth, oldPosition - oldFrom));
  // An old range of 100 to 108 becomes 104 to 108 with write index 0 at depth 4, and stays 100 to
  // 108 with write index 8 at depth 16. The next chunk must then continue at 108.
  PositionsSet(oldPosition, oldPosition - n, n == FDepth ? 0 : n);
}

// --- Processor ---------------------------------------------------------------------

TkyxMediaStreamRTAProcessor::~TkyxMediaStreamRTAProcessor() {
  // The lock goes before the command list because its handlers read that list; the default member
  // order would release the list first.
  FStateRT.reset();
  FStateUpdateCommands.reset();
}

void TkyxMediaStreamRTAProcessor::AfterConstruction() {
  TObject::AfterConstruction();
  FStateUpdateCommands = std::make_unique<TState::_tUpdateCommands>();
  FStateDepth__samples = 0;
  // The handlers capture this and read the list and the depth, so both are set beforehand. While
  // the depth is 0, StateInitialize creates no state.
  FStateRT = std::make_unique<TkyxRTObjectLock<TState>>(
      [this](TState*& AState) { StateInitialize(AState); }, nullptr,
      [this](TState* ANew, TState* AOld) { StateActivated(ANew, AOld); },
      [this](TState* AState) { return StateUpdateNeeded(AState); });
}

void TkyxMediaStreamRTAProcessor::UpdateCommandsBuild(const _tPipelines& /*APipelines*/,
                                                      TState::_tUpdateCommands& /*ACommands*/) {}

void TkyxMediaStreamRTAProcessor::Update(uint32_t AStateDepth__samples) {
  if (!OnPipelinesGet) return;
  auto commands = std::make_unique<TState::_tUpdateCommands>();
  _tPipelines pipelines;
  int32_t unused = 0;
  OnPipelinesGet(this, pipelines, unused);
  UpdateCommandsBuild(pipelines, *commands);

  const TState::_tUpdateCommands& current = *FStateUpdateCommands;
  // An empty list is always treated as a change, so the new depth is taken over and the lock is
  // asked to update even when both lists are empty.
  bool same = !commands->empty() && commands->size() == current.size();
  for (size_t i = 0; same && i < current.size(); ++i) same = (*commands)[i].Match(current[i]);
  if (same) return;

  FStateUpdateCommands = std::move(commands);
  FStateDepth__samples = AStateDepth__samples;
  // Comes after both assignments, because the lock's handlers compare and build states from these
  // two fields.
  FStateRT->Update();
}

void TkyxMediaStreamRTAProcessor::ChannelsReceive(const TkyxMediaStreamRTAChannelTable& AData, uint32_t ASampleCount,
                                                  uint64_t APosition) {
  // Each LockRT is paired with one UnlockRT on every path: without an active state, after an
  // exception and after a normal update.
  TState* state = FStateRT->LockRT();
  if (state == nullptr) {
    FStateRT->UnlockRT(state);
    return;
  }
  try {
    state->Update(AData, ASampleCount, APosition);
  } catch (...) {
    FStateRT->UnlockRT(state);
    throw;
  }
  FStateRT->UnlockRT(state);
}

// AState comes in as null or as a state used before, and leaves as the prepared state. A used one
// is kept only if depth and commands still match; otherwise it is deleted and replaced, or left
// null when the depth is 0.
void TkyxMediaStreamRTAProcessor::StateInitialize(TState*& AState) {
  if (AState != nullptr && !AState->Match(FStateDepth__samples, FStateUpdateCommands.get())) {
    delete AState;
    AState = nullptr;
  }
  if (AState != nullptr) {
    // A recycled state: cleared here, where nothing uses it, so that the real
    // time side never spends time proportional to the depth on it.
    AState->Clear();
  } else if (FStateDepth__samples >= 1) {
    AState = new TState(FStateDepth__samples, FStateUpdateCommands.get());
  }
}

void TkyxMediaStreamRTAProcessor::StateActivated(TState* ANew, TState* AOld) {
  // A handler that returns true has taken over the transition itself, so the default carrying of
  // positions is skipped.
  if (OnStateReset && OnStateReset(this, ANew, AOld)) return;
  if (ANew != nullptr) ANew->Reset(AOld);
}

bool TkyxMediaStreamRTAProcessor::StateUpdateNeeded(TState* AState) {
  // Having no state is already right for depth 0; from depth 1 on, one has to be built.
  if (AState == nullptr) return FStateDepth__samples >= 1;
  if (!AState->Match(FStateDepth__samples, FStateUpdateCommands.get())) return true;
  // The outside check is asked only when depth and commands already match, so it can request a new
  // state but cannot prevent a needed one.
  return OnStateUpdateNeededCheck && OnStateUpdateNeededCheck(this, AState);
}

}  // namespace kyx
