#pragma once
// The output queues of the analysis buffer client.
//
// A buffer client has two of them: the acquisition queue, fed by the
// trigger, and the scope queue, fed with the latest samples after every
// chunk. Each is a `_tOutQueueRT`: the real-time object lock of a
// `_tOutQueue` (a packet queue whose packets carry, per channel, one slot per
// slot definition) with a schedule of spans of stream positions added.
//
//   // media-server thread, with the state locked:
//   queue.Schedule(triggerPosition - pretrigger, acquisition);
//   queue.Process(state, state->Position());     // due spans become available
//   // user-interface thread, on the availability event:
//   queue.ProcessByBlocks(&stateLock, 0, 2 * bufferPart);   // spans -> packets
//   // user-interface thread, in the flush:
//   _tOutQueue* q = queue.LockRT();
//   while (!q->EOF_()) q->ReadoutsUpdate(q->PacketReadNext(), slotGet, true);
//   queue.UnlockRT(q);
//
// Spans go: scheduled (Acquisions) -> next (AcquisionNext) -> available
// (AcquisitionsAvailable) -> copied into a packet -> read by the flush. They
// are dropped when a log overflows, when no free packet exists, or on Reset.
//
// A span that would start before stream position 0 (a trigger within the
// first pretrigger of a stream) starts at 0 instead, keeping its end, and is
// counted (AcquisionsClampedCount); its slots read zeros before the history.
//
// Threads: Schedule, AcquisionsPendingCheck and Process on the media-server
// thread; ProcessByBlocks, Reset and the packet reading on the user-interface
// thread. FResetLockCS is held by the media-server thread only for the short
// schedule and move steps; the copy leaves it while it reads the state.
// Scheduling, moving and copying allocate nothing.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "lib/Common/kyxCustomLog.h"
#include "lib/Common/kyxTypes.h"
#include "lib/Math/kyxDataSlots.h"
#include "lib/MediaServer/VCL/kyxMediaStreamSink_BufferClient_RTA_State.h"
#include "lib/MediaServer/kyxMediaStreamConnection_RTA_ObjectLock.h"
#include "lib/MediaServer/kyxMediaStreamIODefs.h"
#include "lib/MediaServer/kyxMediaStream_RTAEvent.h"
#include "lib/MediaServer/kyxPacketIOQueueT.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx::BufferClient_RTA {

// The state reader a slot is filled from.
enum _tStreamFunc : uint8_t {
  sfInputFS,       // ReadInput: the unscaled samples
  sfInputDefault,  // Read: scaled when the state scales, else raw
  sfInputScaled,   // ReadScaled
  sfInputDC,       // ReadDC: running mean
  sfInputRMS,      // ReadRMS: running RMS
};

// Where a slot's samples end: at the span's end (forward) or just before
// its start (backward).
enum _tPacketSlotDirection : uint8_t {
  psdForward,
  psdBackward,
};

class _tOutQueueRT;

// The packet queue of one output queue, with the parameters it was built
// for. Packet slot index = channel × (number of definitions) + definition
// index, so the slots of channel 0 come first.
class _tOutQueue : public TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket> {
public:
  using inherited = TkyxPacketIOQueue<TkyxMediaStreamIOQueuePacket>;
  using _tPacket = TkyxMediaStreamIOQueuePacket;
  // Reads samples of one channel of the state (position, count, channel,
  // destination); false when the writer overtook the read.
  using _tStateReader = bool (_tState::*)(int64_t, int32_t, int32_t, double*) const;

  struct _tPacketSlotDefParams {
    _tStreamFunc Func = sfInputDefault;
    // The ordinal of a channel-buffer slot kind (_tSlotKind).
    int32_t ReadoutSlotId = 0;
    // Loads the slot's values at the end of a longer data slot.
    bool AlignReverse = false;
    // Loaded from every packet, not only from the last one of a flush.
    bool UpdateAllways = false;
    _tPacketSlotDirection Direction = psdForward;

    bool Match(const _tPacketSlotDefParams& A) const {
      return Func == A.Func && ReadoutSlotId == A.ReadoutSlotId && AlignReverse == A.AlignReverse &&
             UpdateAllways == A.UpdateAllways && Direction == A.Direction;
    }
    friend bool operator==(const _tPacketSlotDefParams& A, const _tPacketSlotDefParams& B) { return A.Match(B); }
  };

  struct _tPacketSlotDef {
    // Samples; above 0.
    int32_t Dimention = 0;
    _tPacketSlotDefParams Params;

    // A dimension of 0 or less fails the consistency check.
    static _tPacketSlotDef Create(int32_t ADimention, const _tPacketSlotDefParams& AParams);
    static _tPacketSlotDef Create(int32_t ADimention, _tStreamFunc AFunc, int32_t AReadoutSlotId, bool AAlignReverse,
                                  bool AUpdateAllways, _tPacketSlotDirection ADirection) {
      return Create(ADimention, _tPacketSlotDefParams{AFunc, AReadoutSlotId, AAlignReverse, AUpdateAllways, ADirection});
    }
    bool Match(const _tPacketSlotDef& A) const { return Dimention == A.Dimention && Params.Match(A.Params); }
    friend bool operator==(const _tPacketSlotDef& A, const _tPacketSlotDef& B) { return A.Match(B); }
  };
  using _tPacketSlotDefs = std::vector<_tPacketSlotDef>;

  // The data slot of (channel, slot kind ordinal); false when there is none.
  using _tSlotGetFunc = std::function<bool(int32_t AChannel, int32_t ASlotId, TkyxDataSlotVectorOfDouble*& ASlot)>;

  // Stores the values and a copy of the definitions and creates ACapacity
  // packets with one slot per channel and definition. Create it with
  // Create<_tOutQueue>(...) so that MemSize includes the packets and the
  // definitions. No definitions or no channels fail the consistency check.
  _tOutQueue(int32_t ACapacity, int32_t AChannelCount, int32_t APretrigger, double ATHD_MainFrequency__Hz,
             const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
             double AImpedance_R_sense__Ohm, int32_t APeakAbsFSTimeWeighting__samples,
             int32_t APeakAbsTimeWeighting__samples, const _tPacketSlotDefs& APacketChannelSlotDefs);
  ~_tOutQueue() override;

  // True when ADefs has as many entries as the queue's definitions and each
  // matches the one at the same index.
  bool PackedSlotDefsMatch(const _tPacketSlotDefs& ADefs) const;
  // True when the values the queue was built for equal these: channel count,
  // pretrigger and both peak windows exactly, the fundamental and both
  // resistors within 1e-15, the range's bounds and flags exactly.
  bool ParamsMatch(int32_t AChannelCount, int32_t APretrigger, double ATHD_MainFrequency__Hz,
                   const TkyxRange<double>& ATHD_MainFrequency__HzRange, double AImpedance_R_cal_input__Ohm,
                   double AImpedance_R_sense__Ohm, int32_t APeakAbsFSTimeWeighting__samples,
                   int32_t APeakAbsTimeWeighting__samples) const;

  int32_t PacketSlotIndex(int32_t AChannel, int32_t AChannelSlotIndex) const {
    return AChannel * static_cast<int32_t>(FPacketChannelSlotDefs.size()) + AChannelSlotIndex;
  }

  // Loads the packet's slots into the data slots that ASlotGetFunc gives,
  // for every channel in index order and every definition in order, when
  // AUpdateAll is true or the definition is always updated. Returns the
  // number of data slots loaded. A missing packet or function fails the
  // consistency check.
  int32_t ReadoutsUpdate(_tPacket* APacket, const _tSlotGetFunc& ASlotGetFunc, bool AUpdateAll);
  // Loads one packet slot into ADataSlot when the slot is ready: its D
  // values at the start of the data slot (AAlignReverse false) or at its end
  // (true), the rest of the data slot zeroed, and the data slot stamped
  // with the stream position just after the values. False when the slot is
  // not ready. A missing data slot, or one shorter than D, fails the
  // consistency check.
  bool PacketSlotDataReadyCheck_DataSlotLoad(_tPacket* APacket, int32_t AChannel, int32_t AChannelSlotIndex,
                                             TkyxDataSlotVectorOfDouble* ADataSlot, bool AAlignReverse);

  int32_t ChannelCount() const { return FChannelCount; }
  int32_t Pretrigger() const { return FPretrigger; }
  const _tPacketSlotDefs& PacketChannelSlotDefs() const { return FPacketChannelSlotDefs; }
  const std::vector<int32_t>& PacketSlotDimentions() const { return FPacketSlotDimentions; }
  double THD_MainFrequency__Hz() const { return FTHD_MainFrequency__Hz; }
  const TkyxRange<double>& THD_MainFrequency__HzRange() const { return FTHD_MainFrequency__HzRange; }
  double Impedance_R_sense__Ohm() const { return FImpedance_R_sense__Ohm; }
  double Impedance_R_cal_input__Ohm() const { return FImpedance_R_cal_input__Ohm; }
  int32_t PeakAbsFSTimeWeighting__samples() const { return FPeakAbsFSTimeWeighting__samples; }
  int32_t PeakAbsTimeWeighting__samples() const { return FPeakAbsTimeWeighting__samples; }

  // --- The buffer client's queue configuration ---------------------------------

  // What the definition lists depend on. A, B, S: acquisition,
  // acquisition-plus-hold-off and scope lengths in samples; the peak
  // windows in samples (valid when above 0 or -1); the DC window's
  // validity; the RMS window (used when above 0); the two in-use flags of
  // the client's channel buffers.
  struct _tSlotDefsArgs {
    int32_t A = 0;
    int32_t B = 0;
    int32_t S = 0;
    int32_t PeakAbsFS = 0;
    int32_t PeakAbs = 0;
    bool DCValid = false;
    int32_t RMS = 0;
    bool IsAcquisionFSPeakAbsInUse = false;
    bool Scope_IsAcquision_NoTriggerInUse = false;
  };
  // The per-channel definitions of the acquisition queue, into ADefs
  // (cleared first).
  static void AcquisitionSlotDefsBuild(const _tSlotDefsArgs& AArgs, _tPacketSlotDefs& ADefs);
  // The per-channel definitions of the scope queue, into ADefs (cleared
  // first).
  static void ScopeSlotDefsBuild(const _tSlotDefsArgs& AArgs, _tPacketSlotDefs& ADefs);
  // Packets of the acquisition queue: 10 when AQueueCapacity is below 1;
  // else the larger of AQueueCapacity and min(10, ⌈1.5 × ABufferPartSampleCount
  // / M⌉), M the largest dimension of the always-updated definitions (the
  // first definition's when there is none).
  static int32_t AcquisitionCapacityGet(int32_t AQueueCapacity, int32_t ABufferPartSampleCount,
                                        const _tPacketSlotDefs& ADefs);
  // Packets of the scope queue: AQueueCapacity when it is at least 1; else
  // max(4, min(10, ⌈5000 / AScopeTimeWindow__ms⌉)).
  static int32_t ScopeCapacityGet(int32_t AQueueCapacity, double AScopeTimeWindow__ms);

protected:
  int64_t MemSizeCalculate() override;
  int64_t PacketMemSize(_tPacket* APacket) override;

private:
  friend class _tOutQueueRT;

  // The public constructor with the packets' slot dimensions worked out
  // once (ADimentions).
  _tOutQueue(std::vector<int32_t> ADimentions, int32_t ACapacity, int32_t AChannelCount, int32_t APretrigger,
             double ATHD_MainFrequency__Hz, const TkyxRange<double>& ATHD_MainFrequency__HzRange,
             double AImpedance_R_cal_input__Ohm, double AImpedance_R_sense__Ohm,
             int32_t APeakAbsFSTimeWeighting__samples, int32_t APeakAbsTimeWeighting__samples,
             const _tPacketSlotDefs& APacketChannelSlotDefs);

  // One read of a copy: a (definition, channel) pair.
  struct _tRead {
    int64_t Position;  // next position to read
    int64_t PositionTo;
    double* Dest;
    _tStateReader Reader;  // of the definition's stream function
    int32_t Slot;
    int32_t Definition;
    int32_t Channel;
    bool Active;
  };

  int32_t FChannelCount;
  int32_t FPretrigger;
  _tPacketSlotDefs FPacketChannelSlotDefs;
  std::vector<int32_t> FPacketSlotDimentions;
  double FTHD_MainFrequency__Hz;
  TkyxRange<double> FTHD_MainFrequency__HzRange;
  double FImpedance_R_sense__Ohm;
  double FImpedance_R_cal_input__Ohm;
  int32_t FPeakAbsFSTimeWeighting__samples;
  int32_t FPeakAbsTimeWeighting__samples;
  // The reads of one copy, made with the queue so that a copy allocates
  // nothing (used under the queue lock on the user-interface thread).
  std::vector<_tRead> FReads;
};

// The real-time lock of an output queue, with its schedule of spans.
class _tOutQueueRT : public TkyxRTObjectLock<_tOutQueue> {
public:
  using inherited = TkyxRTObjectLock<_tOutQueue>;
  using _tStateRT = TkyxRTObjectLock<_tState>;
  using _tAcquisionsLog = TkyxCustomLogT<_tAcquision>;
  using _tOnAcquisionProcessed = std::function<void(const _tAcquision& AAcquision)>;
  using _tOnPacketIncomplete = std::function<void(_tOutQueue* AQueue, TkyxMediaStreamIOQueuePacket* APacket)>;
  using _tOnXRUN = std::function<void(_tOutQueueRT* AQueue)>;

  // Entries of each ring log, one of which always stays free: at most 99
  // spans are pending in each.
  static constexpr int32_t CAcquisionsLogEntries = 100;

  // The handlers of the real-time object lock; the first queue object is
  // prepared at once through AOnNewInitialize.
  _tOutQueueRT(TOnObject AOnNewInitialize, TOnObject AOnOldFinalize, TOnNewActiveRT AOnNewActiveRT,
               TOnUpdateNeededCheck AOnUpdateNeededCheck);
  ~_tOutQueueRT() override;

  // Media-server thread: schedules [APositionFrom, APositionFrom +
  // ADuration__samples). A start before 0 becomes 0 (counted); a span that
  // ends at or before 0 is dropped (counted too) and answered as an overrun
  // at its end (OnXRUN).
  void Schedule(int64_t APositionFrom, int64_t ADuration__samples);
  // True when a span is scheduled or waiting as the next one.
  bool AcquisionsPendingCheck();
  // Media-server thread: makes every scheduled span that ends at or before
  // APositionTo available and raises AcquisitionAvailable at APositionTo
  // for each.
  void Process(const _tState* AState, int64_t APositionTo);
  // User-interface thread: copies the available spans out of the state
  // that AStateRT holds into packets, reading at most ASamplesPerBlockMax
  // samples per read and pass (no limit when 0 or less). APositionTo is not
  // used. A missing state lock fails the consistency check; without an
  // active queue object each available span is dropped as an overrun.
  void ProcessByBlocks(_tStateRT* AStateRT, int64_t APositionTo, int32_t ASamplesPerBlockMax);
  // User-interface thread: waits for copies in progress, empties the
  // schedule, clears the last overrun position, drops the packets still
  // queued, then runs Update.
  void Reset();

  const _tOnAcquisionProcessed& OnAcquisionProcessed() const { return FOnAcquisionProcessed; }
  void OnAcquisionProcessedSet(_tOnAcquisionProcessed AValue) { FOnAcquisionProcessed = std::move(AValue); }
  const _tOnPacketIncomplete& OnPacketIncomplete() const { return FOnPacketIncomplete; }
  void OnPacketIncompleteSet(_tOnPacketIncomplete AValue) { FOnPacketIncomplete = std::move(AValue); }
  const _tOnXRUN& OnXRUN() const { return FOnXRUN; }
  void OnXRUNSet(_tOnXRUN AValue) { FOnXRUN = std::move(AValue); }

  TkyxMediaStream_RTAEventSource& AcquisitionAvailable() { return FAcquisitionAvailable; }
  // The position of the last overrun; -1 after creation and Reset.
  int64_t PosXRUNLast() const { return FPosXRUNLast.load(std::memory_order_acquire); }
  int32_t ProcessByBlocksPendingCount() const { return FProcessByBlocksPendingCount.load(std::memory_order_acquire); }
  // Spans whose start was moved to 0, or that were dropped for ending at or
  // before 0.
  int64_t AcquisionsClampedCount() const { return FAcquisionsClampedCount.load(std::memory_order_relaxed); }
  // The ring logs (their missed counts tell the spans a full log dropped).
  _tAcquisionsLog& Acquisions() { return FAcquisions; }
  _tAcquisionsLog& AcquisitionsAvailable() { return FAcquisitionsAvailable; }
  _tAcquision AcquisionLastAdded();
  _tAcquision AcquisionNext();

protected:
  // Runs the client's initialiser, then hooks the new queue's overrun.
  void NewInitialize(_tOutQueue*& AObj) override;

private:
  // Under FResetLockCS: the next scheduled span into FAcquisionNext (empty
  // when none).
  void AcquisionNextRead();
  // Records APosition as the last overrun and runs OnXRUN.
  void XRUNRaise(int64_t APosition);
  // The packet queue's overrun: the dropped packet's highest position.
  void PacketQueueXRUN(TkyxMediaStreamIOQueuePacket* APacket);
  // Copies one span into APacket: the number of reads, of slots made
  // ready and of reads the state's writer overtook (left not ready).
  void SpanCopy(_tOutQueue* AQueue, const _tState* AState, const _tAcquision& ASpan,
                TkyxMediaStreamIOQueuePacket* APacket, int32_t ASamplesPerBlockMax, int32_t& AReads,
                int32_t& AReady, int32_t& AOverruns);

  _tAcquisionsLog FAcquisions{CAcquisionsLogEntries - 1};
  _tAcquision FAcquisionLastAdded;
  _tAcquision FAcquisionNext;
  _tAcquisionsLog FAcquisitionsAvailable{CAcquisionsLogEntries - 1};
  _tOnAcquisionProcessed FOnAcquisionProcessed;
  _tOnPacketIncomplete FOnPacketIncomplete;
  _tOnXRUN FOnXRUN;
  std::atomic<int64_t> FPosXRUNLast{-1};
  std::atomic<int32_t> FProcessByBlocksPendingCount{0};
  std::atomic<int64_t> FAcquisionsClampedCount{0};
  // Entered by the media-server thread, hence priority-inheriting.
  TPriorityInheritingCriticalSection FResetLockCS;
  TkyxMediaStream_RTAEventSource FAcquisitionAvailable;
};

}  // namespace kyx::BufferClient_RTA
