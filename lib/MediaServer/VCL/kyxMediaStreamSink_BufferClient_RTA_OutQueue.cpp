/*
 * Turns scheduled sample spans into packets of per-channel slot data and loads those packets into
 * readout slots. A span enters through Schedule, waits until Process sees the stream reach its
 * end, and is then copied by ProcessByBlocks from the history state into a packet that joins the
 * queue. ReadoutsUpdate later moves a packet's ready slots into the data slots a caller supplies.
 * The slot definitions built here fix the layout shared by packet creation, copying and loading.
 * FResetLockCS guards the span lists, and a count of running copies lets Reset wait until none is
 * in progress before it empties everything.
 */
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_OutQueue.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "lib/Math/kyxMathUtils.h"
#include "lib/MediaServer/kyxMediaStreamSink_BufferClient_RTA_SlotKinds.h"
#include "platform/rtl/Assert.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Threads.h"

namespace kyx::BufferClient_RTA {

namespace {

// Lays the slots out channel by channel, so definitions {480, 1024} on 2 channels give {480, 1024,
// 480, 1024}, and entry 3 is channel 1, definition 1. PacketSlotIndex has to number the slots the
// same way, or copies would land in slots of another length.
std::vector<int32_t> OutQueueDimentionsOf(int32_t AChannelCount, const _tOutQueue::_tPacketSlotDefs& ADefs) {
  KYX_ASSERT(AChannelCount > 0);
  KYX_ASSERT(!ADefs.empty());
  std::vector<int32_t> result;
  result.reserve(static_cast<size_t>(AChannelCount) * ADefs.size());
  for (int32_t channel = 0; channel < AChannelCount; ++channel) {
    for (const _tOutQueue::_tPacketSlotDef& def : ADefs) {
      result.push_back(def.Dimention);
    }
  }
  return result;
}

// The returned function owns its copy of the dimensions, so it can create packets for as long as
// the queue keeps it, independent of the vector it was built from.
_tOutQueue::_tPacketInit OutQueuePacketInitOf(std::vector<int32_t> ADimentions) {
  return [dims = std::move(ADimentions)](TkyxMediaStreamIOQueuePacket*& APacket) {
    APacket = new TkyxMediaStreamIOQueuePacket(std::span<const int32_t>(dims.data(), dims.size()));
  };
}

// The comparison is strict and absolute. A NaN on either side gives false, so such a value does
// not match even itself.
bool OutQueueSameWithin(double A, double B, double ATolerance) { return std::fabs(A - B) < ATolerance; }

// The reader of a stream function; any other value raises for the method
// "Process".
_tOutQueue::_tStateReader OutQueueReaderOf(const _tOutQueueRT* AQueue, _tStreamFunc AFunc) {
  switch (AFunc) {
    case sfInputFS: return &_tState::ReadInput;
    case sfInputDefault: return &_tState::Read;
    case sfInputScaled: return &_tState::ReadScaled;
    case sfInputDC: return &_tState::ReadDC;
    case sfInputRMS: return &_tState::ReadRMS;
  }
  throw EkyxCaseExpressionNotHandled(AQueue, "Process", "Invalid \"Stream Func\"", static_cast<int32_t>(AFunc));
}

// Whether the state holds the ring a stream function reads: a read whose
// ring is missing (a state built for other windows than the queue) leaves
// its slot not ready instead of loading zeros or stale values as data.
bool OutQueueStateServes(const _tState& AState, _tStreamFunc AFunc) {
  switch (AFunc) {
    case sfInputScaled: return AState.HasScaled();
    case sfInputDC: return AState.HasDC();
    case sfInputRMS: return AState.HasRMS();
    // sfInputFS and sfInputDefault need no optional ring, so a state is taken to serve them
    // without a check.
    default: return true;
  }
}

}  // namespace

// --- _tOutQueue ----------------------------------------------------------------------

_tOutQueue::_tPacketSlotDef _tOutQueue::_tPacketSlotDef::Create(int32_t ADimention,
                                                                  const _tPacketSlotDefParams& AParams) {
  KYX_ASSERT(ADimention > 0);
  _tPacketSlotDef result;
  result.Dimention = ADimention;
  result.Params = AParams;
  return result;
}

// Computes the dimensions once and delegates, because the base constructor needs them for its
// packet factory before any member of this class exists.
_tOutQueue::_tOutQueue(int32_t ACapacity, int32_t AChannelCount, int32_t APretrigger, double ATHD_MainFrequency__Hz,
                       const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
                       double AImpedance_R_sense__Ohm, int32_t APeakAbsFSTimeWeighting__samples,
                       int32_t APeakAbsTimeWeighting__samples, const _tPacketSlotDefs& APacketChannelSlotDefs)
    : _tOutQueue(OutQueueDimentionsOf(AChannelCount, APacketChannelSlotDefs), ACapacity, AChannelCount, APretrigger,
                 ATHD_MainFrequency__Hz, ATHD_MainFrequency__HzRange, AImpedance_R_cal_input__Ohm,
                 AImpedance_R_sense__Ohm, APeakAbsFSTimeWeighting__samples, APeakAbsTimeWeighting__samples,
                 APacketChannelSlotDefs) {}

_tOutQueue::_tOutQueue(std::vector<int32_t> ADimentions, int32_t ACapacity, int32_t AChannelCount,
                       int32_t APretrigger, double ATHD_MainFrequency__Hz,
                       const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
                       double AImpedance_R_sense__Ohm, int32_t APeakAbsFSTimeWeighting__samples,
                       int32_t APeakAbsTimeWeighting__samples, const _tPacketSlotDefs& APacketChannelSlotDefs)
    : inherited(ACapacity, OutQueuePacketInitOf(ADimentions), &TkyxMediaStreamIOQueuePacket::_Reset,
                &TkyxMediaStreamIOQueuePacket::_Clear),
      FChannelCount(AChannelCount),
      FPretrigger(APretrigger),
      FPacketChannelSlotDefs(APacketChannelSlotDefs),
      FPacketSlotDimentions(std::move(ADimentions)),
      FTHD_MainFrequency__Hz(ATHD_MainFrequency__Hz),
      FTHD_MainFrequency__HzRange(ATHD_MainFrequency__HzRange),
      FImpedance_R_sense__Ohm(AImpedance_R_sense__Ohm),
      FImpedance_R_cal_input__Ohm(AImpedance_R_cal_input__Ohm),
      FPeakAbsFSTimeWeighting__samples(APeakAbsFSTimeWeighting__samples),
      FPeakAbsTimeWeighting__samples(APeakAbsTimeWeighting__samples),
      FReads(FPacketSlotDimentions.size()) {
  // Definitions are plain structures that can be filled without Create, so its check on the
  // dimension is repeated for the ones this queue will use.
  for (const _tPacketSlotDef& def : FPacketChannelSlotDefs) {
    KYX_ASSERT(def.Dimention > 0);
  }
}

_tOutQueue::~_tOutQueue() = default;

int64_t _tOutQueue::MemSizeCalculate() {
  return inherited::MemSizeCalculate() +
         static_cast<int64_t>(FPacketChannelSlotDefs.capacity() * sizeof(_tPacketSlotDef)) +
         static_cast<int64_t>(FPacketSlotDimentions.capacity() * sizeof(int32_t));
}

int64_t _tOutQueue::PacketMemSize(_tPacket* APacket) { return APacket != nullptr ? APacket->MemSize() : 0; }

// Compares position by position, because a definition's index is part of its slot's address in the
// packet. The same definitions in another order therefore do not match.
bool _tOutQueue::PackedSlotDefsMatch(const _tPacketSlotDefs& ADefs) const {
  if (ADefs.size() != FPacketChannelSlotDefs.size()) {
    return false;
  }
  for (size_t i = 0; i < ADefs.size(); ++i) {
    if (!ADefs[i].Match(FPacketChannelSlotDefs[i])) {
      return false;
    }
  }
  return true;
}

bool _tOutQueue::ParamsMatch(int32_t AChannelCount, int32_t APretrigger, double ATHD_MainFrequency__Hz,
                             const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
                             double AImpedance_R_sense__Ohm, int32_t APeakAbsFSTimeWeighting__samples,
                             int32_t APeakAbsTimeWeighting__samples) const {
  // The tolerance is absolute. From 8 upwards neighbouring doubles lie further apart than 1e-15,
  // so a frequency of 50 matches nothing but exactly 50, while smaller values may differ by a
  // rounding step.
  constexpr double CTolerance = 1e-15;
  return FChannelCount == AChannelCount && FPretrigger == APretrigger &&
         OutQueueSameWithin(FTHD_MainFrequency__Hz, ATHD_MainFrequency__Hz, CTolerance) &&
         FTHD_MainFrequency__HzRange == ATHD_MainFrequency__HzRange &&
         OutQueueSameWithin(FImpedance_R_cal_input__Ohm, AImpedance_R_cal_input__Ohm, CTolerance) &&
         OutQueueSameWithin(FImpedance_R_sense__Ohm, AImpedance_R_sense__Ohm, CTolerance) &&
         FPeakAbsFSTimeWeighting__samples == APeakAbsFSTimeWeighting__samples &&
         FPeakAbsTimeWeighting__samples == APeakAbsTimeWeighting__samples;
}

// Visits each channel and definition and returns how many slots were really loaded. Without
// AUpdateAll, definitions lacking UpdateAllways are passed over. A slot the callback declines or
// leaves null, or whose packet data is not ready, is not counted and does not stop the others.
int32_t _tOutQueue::ReadoutsUpdate(_tPacket* APacket, const _tSlotGetFunc& ASlotGetFunc, bool AUpdateAll) {
  KYX_ASSERT(APacket != nullptr);
  KYX_ASSERT(static_cast<bool>(ASlotGetFunc));
  int32_t loaded = 0;
  const int32_t defCount = static_cast<int32_t>(FPacketChannelSlotDefs.size());
  for (int32_t channel = 0; channel < FChannelCount; ++channel) {
    for (int32_t i = 0; i < defCount; ++i) {
      const _tPacketSlotDef& def = FPacketChannelSlotDefs[static_cast<size_t>(i)];
      if (!AUpdateAll && !def.Params.UpdateAllways) {
        continue;
      }
      TkyxDataSlotVectorOfDouble* slot = nullptr;
      if (ASlotGetFunc(channel, def.Params.ReadoutSlotId, slot) && slot != nullptr &&
          PacketSlotDataReadyCheck_DataSlotLoad(APacket, channel, i, slot, def.Params.AlignReverse)) {
        ++loaded;
      }
    }
  }
  return loaded;
}

// Leaves the data slot untouched and returns false when the packet slot is not ready, which is how
// an overtaken or unserved read from SpanCopy shows up here.
bool _tOutQueue::PacketSlotDataReadyCheck_DataSlotLoad(_tPacket* APacket, int32_t AChannel, int32_t AChannelSlotIndex,
                                                       TkyxDataSlotVectorOfDouble* ADataSlot, bool AAlignReverse) {
  KYX_ASSERT(ADataSlot != nullptr);
  KYX_ASSERT(APacket != nullptr);
  const int32_t slot = PacketSlotIndex(AChannel, AChannelSlotIndex);
  int64_t position = 0;
  if (!APacket->SlotDataReadyCheck(slot, position)) {
    return false;
  }
  const int32_t d = FPacketChannelSlotDefs[static_cast<size_t>(AChannelSlotIndex)].Dimention;
  const int32_t l = ADataSlot->Dimention();
  // The target may be longer than the packet slot but not shorter: a negative l - d would turn
  // into a huge byte count in the cast below.
  KYX_ASSERT(l >= d);
  double* dest = ADataSlot->Buffer->PDataGet();
  const size_t zeros = static_cast<size_t>(l - d) * sizeof(double);
  // The surplus is zeroed so that no older samples remain beside the new ones. With d = 4 and l =
  // 6, reverse alignment puts zeros at 0..1 and data at 2..5; otherwise data fills 0..3 and zeros
  // 4..5.
  if (AAlignReverse) {
    std::memset(dest, 0, zeros);
    APacket->SlotDataRead(slot, dest + (l - d), d);
  } else {
    APacket->SlotDataRead(slot, dest, d);
    std::memset(dest + d, 0, zeros);
  }
  // SpanCopy marks the slot ready with its start position, so adding d gives the position just
  // past the last sample.
  ADataSlot->Updated(position + d);
  return true;
}

// The order of the entries matters: it sets the slot indices, PackedSlotDefsMatch compares by it,
// and AcquisitionCapacityGet falls back to the first entry. S and A are added unconditionally and
// must be above 0, or Create asserts; the peak windows are added when TkyxWeightingWindow finds
// them valid.
void _tOutQueue::AcquisitionSlotDefsBuild(const _tSlotDefsArgs& AArgs, _tPacketSlotDefs& ADefs) {
  ADefs.clear();
  const bool pfsValid = TkyxWeightingWindow(AArgs.PeakAbsFS).IsValid();
  ADefs.push_back(_tPacketSlotDef::Create(AArgs.S, sfInputDefault, dsbskScope, true, false, psdForward));
  ADefs.push_back(_tPacketSlotDef::Create(AArgs.A, sfInputDefault, dsbskAcquision, false, true, psdForward));
  if (AArgs.DCValid) {
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.A, sfInputDC, dsbskAcquisionDC, false, true, psdForward));
  }
  // With equal lengths the A entry already delivers the same samples, so a second one would just
  // repeat the copy.
  if (AArgs.A != AArgs.B) {
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.B, sfInputDefault, dsbskAcquision, false, false, psdForward));
  }
  if (AArgs.RMS > 0) {
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.A, sfInputRMS, dsbskAcquisionRMS, false, true, psdForward));
  }
  if (pfsValid) {
    ADefs.push_back(
        _tPacketSlotDef::Create(AArgs.PeakAbsFS, sfInputFS, dsbskScopeFSPeakAbs, true, false, psdBackward));
  }
  if (pfsValid && AArgs.IsAcquisionFSPeakAbsInUse) {
    ADefs.push_back(
        _tPacketSlotDef::Create(AArgs.PeakAbsFS, sfInputFS, dsbskAcquisionFSPeakAbs, false, true, psdBackward));
  }
  if (TkyxWeightingWindow(AArgs.PeakAbs).IsValid()) {
    ADefs.push_back(
        _tPacketSlotDef::Create(AArgs.PeakAbs, sfInputDefault, dsbskAcquisionPeakAbs, false, true, psdBackward));
  }
  if (pfsValid) {
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.S, sfInputFS, dsbskScopeFS, true, false, psdForward));
  }
  if (pfsValid && AArgs.IsAcquisionFSPeakAbsInUse) {
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.A, sfInputFS, dsbskAcquisionFS, false, true, psdForward));
  }
}

void _tOutQueue::ScopeSlotDefsBuild(const _tSlotDefsArgs& AArgs, _tPacketSlotDefs& ADefs) {
  ADefs.clear();
  const bool pfsValid = TkyxWeightingWindow(AArgs.PeakAbsFS).IsValid();
  ADefs.push_back(_tPacketSlotDef::Create(AArgs.S, sfInputDefault, dsbskScope, true, true, psdForward));
  // Needed just when the scope window is the shorter one; for S >= A the scope entry already
  // covers at least A samples ending at the same position.
  if (AArgs.S < AArgs.A && AArgs.Scope_IsAcquision_NoTriggerInUse) {
    ADefs.push_back(
        _tPacketSlotDef::Create(AArgs.A, sfInputDefault, dsbskAcquision_NoTrigger, true, true, psdForward));
  }
  if (pfsValid) {
    ADefs.push_back(
        _tPacketSlotDef::Create(AArgs.PeakAbsFS, sfInputFS, dsbskScopeFSPeakAbs, true, true, psdBackward));
    ADefs.push_back(_tPacketSlotDef::Create(AArgs.S, sfInputFS, dsbskScopeFS, true, true, psdForward));
  }
}

// A capacity below 1 means automatic and gives 10. Otherwise the request is a lower bound, raised
// so that the packets cover 1.5 buffer parts. With capacity 2, a part of 4800 samples and m =
// 1024, 7200 / 1024 rounds up to 8, so 8 is returned; with m = 480 the 15 is cut to 10. The cut
// does not lower a larger request: 12 stays 12.
int32_t _tOutQueue::AcquisitionCapacityGet(int32_t AQueueCapacity, int32_t ABufferPartSampleCount,
                                           const _tPacketSlotDefs& ADefs) {
  if (AQueueCapacity < 1) {
    return 10;
  }
  int32_t m = 0;
  for (const _tPacketSlotDef& def : ADefs) {
    if (def.Params.UpdateAllways) {
      m = std::max(m, def.Dimention);
    }
  }
  // No definition is flagged UpdateAllways, so the first one stands in as the measure of packet
  // length.
  if (m == 0 && !ADefs.empty()) {
    m = ADefs.front().Dimention;
  }
  if (m <= 0) {
    return AQueueCapacity;
  }
  const double packets = std::ceil(1.5 * static_cast<double>(ABufferPartSampleCount) / static_cast<double>(m));
  return std::max(AQueueCapacity, static_cast<int32_t>(std::min(10.0, packets)));
}

// An explicit capacity is returned as it is. Otherwise the count covers 5000 ms of windows, kept
// within 4..10: 800 ms gives 6.25, so 7; 2000 ms gives 3, raised to 4; 100 ms gives 50, cut to 10.
int32_t _tOutQueue::ScopeCapacityGet(int32_t AQueueCapacity, double AScopeTimeWindow__ms) {
  if (AQueueCapacity >= 1) {
    return AQueueCapacity;
  }
  // A window of 0 or less asks for the most packets (5000 / 0 is unbounded).
  const double packets = AScopeTimeWindow__ms > 0 ? std::ceil(5000.0 / AScopeTimeWindow__ms) : 10.0;
  // The upper limit is applied while the value is still a double, so a tiny window cannot overflow
  // the conversion to int32_t.
  return std::max(4, static_cast<int32_t>(std::min(10.0, packets)));
}

// --- _tOutQueueRT --------------------------------------------------------------------

_tOutQueueRT::_tOutQueueRT(TOnObject AOnNewInitialize, TOnObject AOnOldFinalize, TOnNewActiveRT AOnNewActiveRT,
                           TOnUpdateNeededCheck AOnUpdateNeededCheck)
    : inherited(std::move(AOnNewInitialize), std::move(AOnOldFinalize), std::move(AOnNewActiveRT),
                std::move(AOnUpdateNeededCheck), TDeferActive{}) {
  // The base is built with TDeferActive and activation happens here, once this class is in place.
  // During the base constructor a virtual call would still resolve to the base's own version.
  ActivePrepare();
}

_tOutQueueRT::~_tOutQueueRT() = default;

void _tOutQueueRT::NewInitialize(_tOutQueue*& AObj) {
  inherited::NewInitialize(AObj);
  if (AObj != nullptr) {
    // The handler has to be attached to each new queue object, as it belongs to the object and not
    // to this owner. It captures this, so the queue must not report an XRUN after the owner is
    // gone.
    AObj->OnXRUNSet([this](TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>*, TkyxMediaStreamIOQueuePacket* APacket) {
      PacketQueueXRUN(APacket);
    });
  }
}

// Reports the lost packet by its highest position, or -1 without a packet, the same value Reset
// stores.
void _tOutQueueRT::PacketQueueXRUN(TkyxMediaStreamIOQueuePacket* APacket) {
  XRUNRaise(APacket != nullptr ? APacket->PositionMax() : -1);
}

// The position is stored before the handler runs, so the handler can already read it. Schedule
// calls this with FResetLockCS held, ProcessByBlocks with it released, so a handler must cope with
// both.
void _tOutQueueRT::XRUNRaise(int64_t APosition) {
  FPosXRUNLast.store(APosition, std::memory_order_release);
  if (FOnXRUN) {
    FOnXRUN(this);
  }
}

// The span is half open: 1000 with a duration of 480 ends at 1480. From -100 with 300 samples it
// becomes 0..200, and from -300 with 200 samples it ends at -100 and is reported as lost. Both
// cases raise the clamped count, and a lost span does not become FAcquisionLastAdded.
void _tOutQueueRT::Schedule(int64_t APositionFrom, int64_t ADuration__samples) {
  TCriticalSectionGuard lock(FResetLockCS);
  _tAcquision span{APositionFrom, APositionFrom + ADuration__samples};
  if (span.PositionFrom < 0) {
    // The history begins at 0: what lies before it reads as zeros, so the
    // span keeps its end and starts at the stream's start.
    FAcquisionsClampedCount.fetch_add(1, std::memory_order_relaxed);
    if (span.PositionTo <= 0) {
      // Nothing of it can ever be read: answered as lost, so that whoever
      // waits for the span's outcome hears of it.
      XRUNRaise(span.PositionTo);
      return;
    }
    span.PositionFrom = 0;
  }
  FAcquisionLastAdded = span;
  FAcquisions.Write(span);
}

bool _tOutQueueRT::AcquisionsPendingCheck() {
  TCriticalSectionGuard lock(FResetLockCS);
  // FAcquisionNext has already been taken out of FAcquisions, so both places must be checked.
  // Spans Process has passed on for copying no longer count as pending.
  return !FAcquisionNext.IsEmpty() || FAcquisions.CountReadAvailableCalculate(1) > 0;
}

// Expects FResetLockCS to be held. Clearing on an empty list matters: Process would otherwise see
// the old span again and pass it on without end.
void _tOutQueueRT::AcquisionNextRead() {
  if (!FAcquisions.ReadSingle(FAcquisionNext)) {
    FAcquisionNext.Clear();
  }
}

void _tOutQueueRT::Process(const _tState* AState, int64_t APositionTo) {
  (void)AState;
  TCriticalSectionGuard lock(FResetLockCS);
  if (FAcquisionNext.IsEmpty()) {
    AcquisionNextRead();
  }
  // Spans leave in the order they were scheduled, so one with an earlier end still waits behind
  // the head. At position 1024 a head ending at 1000 is passed on, and a following one ending at
  // 2000 stays in FAcquisionNext for a later call.
  while (!FAcquisionNext.IsEmpty() && APositionTo >= FAcquisionNext.PositionTo) {
    // Written before the trigger, so that whoever it wakes finds the span in the list.
    FAcquisitionsAvailable.Write(FAcquisionNext);
    FAcquisitionAvailable.Trigger(APositionTo);
    AcquisionNextRead();
  }
}

_tAcquision _tOutQueueRT::AcquisionLastAdded() {
  TCriticalSectionGuard lock(FResetLockCS);
  return FAcquisionLastAdded;
}

_tAcquision _tOutQueueRT::AcquisionNext() {
  TCriticalSectionGuard lock(FResetLockCS);
  return FAcquisionNext;
}

// Works in two stages: it first describes one read for each slot in the queue's FReads table, then
// copies in passes over that table. AReads counts the unserved reads too, so the caller can tell
// an incomplete packet by AReady < AReads. Without a state, AReads is full while AReady and
// AOverruns stay 0.
void _tOutQueueRT::SpanCopy(_tOutQueue* AQueue, const _tState* AState, const _tAcquision& ASpan,
                            TkyxMediaStreamIOQueuePacket* APacket, int32_t ASamplesPerBlockMax, int32_t& AReads,
                            int32_t& AReady, int32_t& AOverruns) {
  const _tOutQueue::_tPacketSlotDefs& defs = AQueue->FPacketChannelSlotDefs;
  const int32_t defCount = static_cast<int32_t>(defs.size());
  const int32_t channels = AQueue->FChannelCount;
  AReads = 0;
  AReady = 0;
  AOverruns = 0;
  // Definitions outer, channels inner.
  for (int32_t i = 0; i < defCount; ++i) {
    const _tOutQueue::_tPacketSlotDef& def = defs[static_cast<size_t>(i)];
    // Checked for every definition, also without a state to read from.
    const _tOutQueue::_tStateReader reader = OutQueueReaderOf(this, def.Params.Func);
    // The definition's dimension, not the span's length, sets how much is read. For a span
    // 1000..1480, a forward slot of 1024 samples reads 456..1480, and a backward slot of 100 ends
    // at 999 and reads 899..999.
    const int64_t end = def.Params.Direction == psdBackward ? ASpan.PositionFrom - 1 : ASpan.PositionTo;
    for (int32_t channel = 0; channel < channels; ++channel) {
      _tOutQueue::_tRead& read = AQueue->FReads[static_cast<size_t>(AReads)];
      read.Slot = AQueue->PacketSlotIndex(channel, i);
      read.Definition = i;
      read.Channel = channel;
      read.PositionTo = end;
      read.Position = end - def.Dimention;
      read.Dest = APacket->SlotDataOf(read.Slot);
      read.Reader = reader;
      // A read the state cannot serve stays unfinished: its slot is not
      // made ready and the packet counts as incomplete.
      read.Active = AState != nullptr && channel < AState->ChannelCount() &&
                    OutQueueStateServes(*AState, def.Params.Func);
      ++AReads;
    }
  }
  if (AState == nullptr) {
    return;
  }
  bool left = true;
  // Each pass moves every active read on by one block, so the slots advance together instead of
  // one after another. A slot of 1000 samples with blocks of 400 takes three passes: 400, 400,
  // 200. A limit of 0 or less copies each slot in one go.
  while (left) {
    left = false;
    for (int32_t r = 0; r < AReads; ++r) {
      _tOutQueue::_tRead& read = AQueue->FReads[static_cast<size_t>(r)];
      if (!read.Active) {
        continue;
      }
      const _tOutQueue::_tPacketSlotDef& def = defs[static_cast<size_t>(read.Definition)];
      int64_t count = read.PositionTo - read.Position;
      if (ASamplesPerBlockMax > 0 && count > ASamplesPerBlockMax) {
        count = ASamplesPerBlockMax;
      }
      if (!(AState->*read.Reader)(read.Position, static_cast<int32_t>(count), read.Channel, read.Dest)) {
        // The writer overtook this read (the history moved past its start
        // while copying): its slot stays not ready.
        read.Active = false;
        ++AOverruns;
        continue;
      }
      read.Position += count;
      read.Dest += count;
      if (read.Position >= read.PositionTo) {
        read.Active = false;
        // Set after the last block only, so a slot whose copy broke off halfway keeps partial data
        // but is not offered to readers.
        APacket->SlotDataReady(read.Slot, read.PositionTo - def.Dimention);
        ++AReady;
      } else {
        left = true;
      }
    }
  }
}

// Copies the available spans one at a time until the list is empty. The lock is held to take a
// span and released for the copying and the callbacks, so Schedule and Process are not held up
// meanwhile. A callback run from here must not call Reset, which would wait for this very call to
// end.
void _tOutQueueRT::ProcessByBlocks(_tStateRT* AStateRT, int64_t APositionTo, int32_t ASamplesPerBlockMax) {
  (void)APositionTo;
  KYX_ASSERT(AStateRT != nullptr);
  FResetLockCS.Enter();
  // Raised while the lock is held: Reset tests the count under the same lock, so it cannot find 0
  // while a copy is about to take a span.
  FProcessByBlocksPendingCount.fetch_add(1, std::memory_order_acq_rel);
  // Every way out leaves the section and ends this copy's count; the
  // section is held whenever the loop is at its head.
  bool locked = true;
  struct TPending {
    _tOutQueueRT& Q;
    bool& Locked;
    ~TPending() {
      if (!Locked) {
        Q.FResetLockCS.Enter();
      }
      Q.FProcessByBlocksPendingCount.fetch_sub(1, std::memory_order_acq_rel);
      Q.FResetLockCS.Leave();
    }
  } pending{*this, locked};

  for (;;) {
    _tAcquision span;
    if (!FAcquisitionsAvailable.ReadSingle(span)) {
      return;
    }
    FResetLockCS.Leave();
    locked = false;

    _tOutQueue* queue = LockRT();
    struct TQueueUse {
      _tOutQueueRT& Q;
      _tOutQueue*& Obj;
      bool Held = true;
      ~TQueueUse() {
        if (Held) Q.UnlockRT(Obj);
      }
    } queueUse{*this, queue};
    if (queue == nullptr) {
      // No queue object (no slot definitions) takes the span: it is lost.
      XRUNRaise(span.PositionTo);
      // Held is cleared before the explicit unlock so that the destructor does not unlock a second
      // time. UnlockRT is paired with LockRT even when the object is null.
      queueUse.Held = false;
      UnlockRT(queue);
      FResetLockCS.Enter();
      locked = true;
      continue;
    }

    TkyxMediaStreamIOQueuePacket* packet = queue->PacketCreate();
    if (packet == nullptr) {
      XRUNRaise(span.PositionTo);
      // Spans still in FAcquisitionsAvailable stay there for the next call; just the one already
      // taken out is reported as lost.
      return;  // the queue use and the count end on the way out
    }

    int32_t reads = 0;
    int32_t ready = 0;
    int32_t overruns = 0;
    {
      // The state is held for the copying alone; the inner block ends its use before the packet is
      // queued and the callbacks run.
      const _tState* state = AStateRT->LockRT();
      struct TStateUse {
        _tStateRT& L;
        const _tState* S;
        ~TStateUse() {
          _tState* s = const_cast<_tState*>(S);
          L.UnlockRT(s);
        }
      } stateUse{*AStateRT, state};
      try {
        SpanCopy(queue, state, span, packet, ASamplesPerBlockMax, reads, ready, overruns);
      } catch (...) {
        // The packet is not yet in the queue, so it has to be handed back here; the guards release
        // the state, the queue and the count.
        queue->PacketRelease(packet);
        throw;
      }
    }
    // An empty packet is not queued. If nothing was overtaken, because there was no state or it
    // lacked the rings, no XRUN is raised, yet the span still counts as processed below.
    if (ready == 0) {
      queue->PacketRelease(packet);
      if (overruns > 0) {
        // Every read was overtaken by the writer: the span is lost.
        XRUNRaise(span.PositionTo);
      }
    } else {
      // Called before PacketAdd, while the packet still belongs to this copy and no reader of the
      // queue can have it. Some slots being overtaken leads here and not to an XRUN.
      if (ready < reads && FOnPacketIncomplete) {
        FOnPacketIncomplete(queue, packet);
      }
      queue->PacketAdd(packet);
    }
    if (FOnAcquisionProcessed) {
      FOnAcquisionProcessed(span);
    }
    queueUse.Held = false;
    UnlockRT(queue);
    FResetLockCS.Enter();
    locked = true;
  }
}

// Returns to the starting state in a fixed order: wait for running copies, empty the span lists,
// then drain the queue. Draining first would let a copy of an old span add its packet afterwards.
void _tOutQueueRT::Reset() {
  for (;;) {
    FResetLockCS.Enter();
    if (FProcessByBlocksPendingCount.load(std::memory_order_acquire) == 0) {
      // Leaves the loop with the lock still held, so no new copy can start before the lists are
      // empty.
      break;
    }
    FResetLockCS.Leave();
    if (IsMainThread()) {
      // The main thread keeps serving synchronised calls while it waits; a copy whose callback
      // waits for the main thread could otherwise never finish.
      CheckSynchronize(1);
    } else {
      Sleep(1);
    }
  }
  FAcquisions.Reset();
  FAcquisitionsAvailable.Reset();
  FAcquisionNext = _tAcquision{};
  FAcquisionLastAdded = _tAcquision{};
  FPosXRUNLast.store(-1, std::memory_order_release);
  FResetLockCS.Leave();
  // Packets the last flush left belong to the run that ended: the next run
  // must not load them.
  _tOutQueue* queue = LockRT();
  if (queue != nullptr) {
    while (!queue->EOF_()) {
      queue->PacketReadNext();
    }
    queue->PacketReadNext();  // hands the last one read back to the pool
  }
  UnlockRT(queue);
  Update();
}

}  // namespace kyx::BufferClient_RTA
