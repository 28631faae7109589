#pragma once
// The virtual sound card: a kernel-streaming driver that answers the
// program's requests from a card description (kyxVirtualCardDescription.h),
// so that the whole program runs on a machine without sound hardware. It is
// a device of its own, not a test double: its filters answer the Pin,
// Topology, General, Connection, Audio and TopologyNode property sets, node
// control-change events and pin creation, and imitate the driver habits its
// quirks table lists.
//
//   IRef<TkyxVirtualCardDriver> driver = MakeRef<TkyxVirtualCardDriver>();
//   IRef<TkyxVirtualCard> card = driver->CardAdd(kyxVirtualCard_DefaultDescription());
//   KsDriverRegister(driver);            // the program does this; the library never
//   HANDLE h = ks::CreateFileW(card->DevicePathGet(0), ...);
//
// Values a test or a device model changes from outside (NodeValueSet) signal
// the node's enabled control-change events, as a SET from the program does.
// Every request is logged per handle (RequestLogGet); the node property SETs
// the card took are kept in order in its journal (JournalGet).
//
// Streaming. A card has one sample clock, counting frames at the one sample
// rate of its open streaming pin instances: creating a pin instance whose
// rate differs from another open instance's fails with ERROR_NOT_SUPPORTED.
// The clock is real (a card thread of the Audio class wakes about every
// millisecond on the clock service's deadlines while some pin instance is in
// RUN and moves the frames due; a block pin's position reads the frame the
// sample clock has reached, between wake-ups too, as far as its queued
// headers reach) or manual (ClockAdvance moves frames on the caller's
// thread, deterministically). Each clock frame, the DMA takes one
// frame from every render pin instance in RUN (from its oldest stream header
// or its real-time buffer; silence, counted, when a block pin is starved),
// converts it to doubles with the media server's converters, applies the
// volume and mute nodes on the pin's path, runs the device under test
// (kyxVirtualCardDUT.h) and hands the result, after the capture path's
// nodes, to every capture pin instance in RUN (a starved block capture pin
// drops the frame, counted, and flags the next header it fills with
// KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY). So capture frame t of the
// clock is the model of render frame t: a wire returns the rendered bytes
// shifted by the difference of the pins' RUN frames (PinRunFrameGet).
//
//   card->ClockModeSet(TkyxVirtualCardClockMode::Manual);
//   ... create pins, queue headers, set RUN ...
//   card->ClockAdvance(480);             // the DMA of 480 frames, here and now

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardDescription.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/ks/KsMixer.h"
#include "platform/rtl/Interfaces.h"
#include "platform/rtl/SyncObjs.h"

namespace kyx {

// One request as the card saw it.
struct TkyxVirtualCardRequestLogEntry {
  HANDLE Handle = INVALID_HANDLE_VALUE;
  uint32_t IoControlCode = 0;
  TGUID Set{};
  uint32_t Id = 0;
  uint32_t Flags = 0;
  std::optional<uint32_t> NodeId;
  std::optional<uint32_t> PinId;
  std::optional<int32_t> Channel;
  uint32_t InputSize = 0;
  uint32_t OutputSize = 0;
  // The Windows error code answered (ERROR_IO_PENDING for a kept request)
  // and the bytes reported.
  uint32_t Result = 0;
  uint32_t Returned = 0;
  // For a kept request: the outcome it completed with, once it did.
  std::optional<uint32_t> Completion;
};

// One node property SET the card took: the node, the channel (-1: the
// master channel, also for a property without channels) and the value
// written (before the range applies; 0 or 1 for a boolean).
struct TkyxVirtualCardJournalEntry {
  uint32_t Filter = 0;
  uint32_t Node = 0;
  std::string NodeName;
  TGUID Set{};
  uint32_t Id = 0;
  int32_t Channel = -1;
  int32_t Value = 0;
  bool IsBool = false;
};

// How many writes the journal keeps: a card that runs for long forgets the
// oldest.
inline constexpr size_t CkyxVirtualCard_JournalCapacity = 4096;

// "write <node>|<channel or master>|<true, false or number>".
std::string kyxVirtualCard_JournalLine(const TkyxVirtualCardJournalEntry& AEntry);
// The lines of ACard's journal, oldest first.
class TkyxVirtualCard;
std::vector<std::string> kyxVirtualCard_JournalLines(TkyxVirtualCard* ACard);

class TkyxVirtualCardObject;
class TkyxVirtualCardPendingThread;
class TkyxVirtualCardClockThread;
class TkyxVirtualCardDUT;
struct TkyxVirtualCardStreamState;

class TkyxVirtualCard : public TInterfacedObject {
public:
  explicit TkyxVirtualCard(TkyxVirtualCardDescription ADescription);
  ~TkyxVirtualCard() override;

  const std::string& NameGet() const { return FDescription.Name; }
  // The instance id of the card's device as the driver reports it:
  // "VIRTUAL\<name>".
  std::string InstanceIdGet() const { return "VIRTUAL\\" + FDescription.Name; }
  uint32_t FilterCountGet() const { return static_cast<uint32_t>(FDescription.Filters.size()); }
  std::string DevicePathGet(uint32_t AFilter) const;
  // The filter's description as it stands (node values change).
  TkyxVirtualCardFilter FilterGet(uint32_t AFilter);
  // The filter whose device path is APath (letter case ignored).
  std::optional<uint32_t> FilterFind(std::string_view APath) const;

  // Opens filter AFilter: a new file object.
  IRef<IKsObject> FilterOpen(uint32_t AFilter);
  // Opens filter AFilter as the driver does for a device path: the
  // FilterOpenFails row of the quirks table refuses it with its error.
  uint32_t FilterOpenRequest(uint32_t AFilter, IRef<IKsObject>& AObject);

  // A node property's value of one channel (0 for a property without
  // channels). False when node, property or channel does not exist.
  bool NodeValueGet(uint32_t AFilter, uint32_t ANode, const TGUID& ASet, uint32_t AId, uint32_t AChannel,
                    int32_t& AValue);
  // Changes a value from outside the program (-1 as channel: every
  // channel), clamped to the property's range as a SET is; a change signals
  // the node's enabled control-change events. False when nothing matches.
  bool NodeValueSet(uint32_t AFilter, uint32_t ANode, const TGUID& ASet, uint32_t AId, int32_t AChannel,
                    int32_t AValue);
  // Control-change events enabled on a node, over all handles.
  uint32_t NodeEventCountGet(uint32_t AFilter, uint32_t ANode);
  // Pin instances open now.
  uint32_t PinInstanceCountGet(uint32_t AFilter, uint32_t APin);
  // Pin instances created since the card was made (closed ones included).
  uint32_t PinInstanceCreatedCountGet(uint32_t AFilter, uint32_t APin);

  // The quirks table; changes apply to the next request.
  std::vector<TkyxVirtualCardQuirk> QuirksGet();
  void QuirkAdd(const TkyxVirtualCardQuirk& AQuirk);
  void QuirksClear();
  bool PositionRegister40Check();

  // The sample clock (see above). Setting the mode while a pin instance is
  // in RUN takes effect at once (the card thread starts or ends).
  TkyxVirtualCardClockMode ClockModeGet();
  void ClockModeSet(TkyxVirtualCardClockMode AMode);
  // Manual clock: runs the DMA of AFrames frames on the calling thread;
  // nothing on the real clock. Completions and signals happen before it
  // returns, outside the card's lock. Allocates nothing.
  void ClockAdvance(uint32_t AFrames);
  // Frames the clock has counted since the card was made.
  uint64_t ClockFrameGet();
  // Real clock: the time the card thread has spent moving frames (the DMA,
  // the device under test, completions and signals) since the card was
  // made, in nanoseconds of the clock service; 0 on the manual clock, whose
  // DMA runs on the caller of ClockAdvance.
  int64_t ClockThreadBusyTimeGet() const;
  // The card's sample rate: that of its open streaming pin instances, 0
  // when none is open.
  uint32_t ClockSampleRateGet();
  // The clock frame at which the pin instance behind APin (the handle the
  // program holds) last entered RUN; empty when it never did or the handle
  // is no pin of this card. On the manual clock, pins set to RUN without an
  // advance between them enter RUN on the same frame.
  std::optional<uint64_t> PinRunFrameGet(HANDLE APin);
  // Frames of silence played because a render pin in RUN had no data, and
  // frames lost because a capture pin in RUN had no header, over all pins
  // since the card was made.
  uint64_t RenderStarvedFramesGet();
  uint64_t CaptureDroppedFramesGet();
  // An overrun from outside: the block capture pin instance in RUN that the
  // DMA serves next loses its next AFrames frames as a pin without a header
  // does
  // (counted with the dropped frames; the next header they fill is flagged
  // KSSTREAM_HEADER_OPTIONSF_DATADISCONTINUITY). The measurement rig's
  // fault of a lost buffer.
  void CaptureFramesLose(uint32_t AFrames);

  // The device under test; the model is built when the first pin instance
  // leaves STOP, so a new one applies when streaming next starts, or, while
  // the card streams, at once from silence (the model built by DUTSet; a
  // description it refuses raises and leaves the running one).
  TkyxVirtualCardDUTDescription DUTGet();
  void DUTSet(const TkyxVirtualCardDUTDescription& ADescription);

  // Requests kept by the PropertyPending quirk.
  uint32_t PendingCountGet();
  // Completes every kept request now with its real answer; the count done.
  uint32_t PendingCompleteAll();

  // The requests sent on AHandle in order; RequestLogAllGet: on every handle.
  std::vector<TkyxVirtualCardRequestLogEntry> RequestLogGet(HANDLE AHandle);
  std::vector<TkyxVirtualCardRequestLogEntry> RequestLogAllGet();
  void RequestLogClear();

  // The node property SETs taken (answered with success) since the card
  // was made or the journal cleared, in order, the last
  // CkyxVirtualCard_JournalCapacity of them; values changed from outside
  // (NodeValueSet) are not in it.
  std::vector<TkyxVirtualCardJournalEntry> JournalGet();
  void JournalClear();

private:
  friend class TkyxVirtualCardObject;
  friend class TkyxVirtualCardPendingThread;
  friend class TkyxVirtualCardClockThread;

  struct TPinState {
    uint32_t CurrentCount = 0;
    uint32_t CreatedCount = 0;
  };
  struct TEventEntry {
    TkyxVirtualCardObject* Object = nullptr;
    uint32_t Filter = 0;
    uint32_t Node = 0;
    HANDLE EventHandle = INVALID_HANDLE_VALUE;
    IRef<IKsEventSignal> Signal;
  };
  struct TPendingEntry {
    TkyxVirtualCardObject* Object = nullptr;
    IRef<IKsIo> Io;
    // Counter nanoseconds; -1: only when told.
    int64_t Deadline = -1;
    uint64_t LogSequence = 0;
  };
  struct TLogRecord {
    uint64_t Sequence = 0;
    TkyxVirtualCardRequestLogEntry Entry;
  };
  // The log keeps the latest requests only, so that a card in use for hours
  // does not grow without end.
  static constexpr size_t CLogCapacity = 16384;

  // What the request names (for quirks and the log).
  struct TTarget {
    uint32_t Filter = 0;
    std::optional<uint32_t> Pin;
    std::optional<uint32_t> Node;
    std::optional<int32_t> Channel;
  };

  bool QuirkFind(TkyxVirtualCardQuirkKind AKind, const TTarget& ATarget, const TGUID* ASet, const uint32_t* AId,
                 const TkyxVirtualCardQuirk** AFound = nullptr);

  // Entry points of the file objects; each runs under FLock and then hands
  // out the deferred signals and completions outside it.
  uint32_t PropertyRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned);
  uint32_t EnableEventRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned);
  uint32_t DisableEventRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned);
  uint32_t PinCreateRequest(TkyxVirtualCardObject* AFilter, const KSPIN_CONNECT* AConnect, uint32_t AConnectSize,
                            IRef<IKsObject>& APin);
  void CancelRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo);
  void ObjectClosed(TkyxVirtualCardObject* AObject);

  // Under FLock.
  uint32_t PropertyAnswer(TkyxVirtualCardObject* AObject, const TKsIoRequest& ARequest, const TTarget& ATarget,
                          uint32_t& AReturned);
  uint32_t FilterPropertyAnswer(uint32_t AFilter, const TKsIoRequest& ARequest, const TTarget& ATarget,
                                uint32_t& AReturned);
  uint32_t PinPropertyAnswer(uint32_t AFilter, uint32_t APin, const TKsIoRequest& ARequest, const TTarget& ATarget,
                             uint32_t& AReturned);
  uint32_t NodePropertyAnswer(uint32_t AFilter, const TKsIoRequest& ARequest, const TTarget& ATarget,
                              uint32_t& AReturned);
  uint32_t PinInstancePropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                     const TTarget& ATarget, uint32_t& AReturned);
  bool NodeValueApply(uint32_t AFilter, uint32_t ANode, TkyxVirtualCardNodeProperty& AProperty, int32_t AChannel,
                      int32_t AValue);
  // Collects the node's control-change signals and the change for the
  // filter's open mixers (property APropertyId of the node changed).
  void NodeEventsSignal(uint32_t AFilter, uint32_t ANode, uint32_t APropertyId);
  // Outside every lock of the card: tells the open mixers of each filter the
  // collected (filter, control id) changes (kyxVirtualCardMixer.cpp).
  void MixerChangesReport(const std::vector<std::pair<uint32_t, uint32_t>>& AChanges);
  // Completes the object's kept requests as cancelled.
  void ObjectPendingCancel(TkyxVirtualCardObject* AObject);
  TTarget TargetOf(TkyxVirtualCardObject* AObject, const TKsIoRequest& ARequest, bool AEvent);
  uint64_t LogAdd(const TKsIoRequest& ARequest, const TTarget& ATarget, uint32_t AResult, uint32_t AReturned);
  void LogCompletion(uint64_t ASequence, uint32_t AResult);
  // Outside FLock: sets the collected signals and completes the collected
  // requests. ADma: on the DMA's thread, which must not free: the
  // references stay with the card until another thread runs DeferredRun.
  void DeferredRun(bool ADma = false);

  // On the pending thread: completes the kept requests that are due; the
  // next deadline (-1: none).
  int64_t PendingDueComplete(int64_t ANow);
  // Answers a kept request now (under FLock); the completion is sent by
  // DeferredRun, outside the lock.
  void PendingAnswer(TPendingEntry& AEntry);

  TkyxVirtualCardDescription FDescription;
  std::vector<std::string> FPaths;
  std::vector<std::vector<TPinState>> FPins;
  // The card's locks never serve the main thread's queue: a caller on the
  // main thread may hold one while it waits for the other, and what the
  // queue runs (a window told of a change) may wait for the card's clock.
  TCriticalSection FLock{TCriticalSection::suRefused, TCriticalSection::mwPlain};
  std::vector<TEventEntry> FEvents;
  // Oldest first; a full journal drops its front.
  std::deque<TkyxVirtualCardJournalEntry> FJournal;
  // The open pin instances.
  std::vector<TkyxVirtualCardObject*> FObjects;
  std::vector<TPendingEntry> FPending;
  // A ring of at most CLogCapacity records, FLogFirst the oldest once it
  // is full; its room is taken on first use, so logging allocates nothing
  // after that (stream requests are logged on the media server's thread).
  std::vector<TLogRecord> FLog;
  size_t FLogFirst = 0;
  uint64_t FLogSequence = 0;
  // Collected under FLock, run by DeferredRun.
  std::vector<IRef<IKsEventSignal>> FDeferredSignals;
  // (filter, control id) of the node values changed since the last run.
  // Node values change only on the threads of requests and of
  // NodeValueSet, never on the DMA's, so collecting here may allocate.
  std::vector<std::pair<uint32_t, uint32_t>> FDeferredMixerChanges;
  std::vector<std::pair<IRef<IKsIo>, std::pair<uint32_t, uint32_t>>> FDeferredCompletions;
  // The room of the lists DeferredRun handed out last, given back so that
  // the next run takes it instead of allocating (under FLock).
  std::vector<IRef<IKsEventSignal>> FSpareSignals;
  std::vector<std::pair<IRef<IKsIo>, std::pair<uint32_t, uint32_t>>> FSpareCompletions;
  std::vector<IRef<IKsIo>> FSpareRetiredIos;
  std::vector<IRef<IKsEventSignal>> FSpareRetiredSignals;
  TkyxVirtualCardPendingThread* FPendingThread = nullptr;

  // Streaming (kyxVirtualCardStream.cpp); under FLock unless said otherwise.
  uint32_t StreamRequest(TkyxVirtualCardObject* APin, IKsIo* AIo, uint32_t& AReturned);
  uint32_t AllocatorCreateRequest(TkyxVirtualCardObject* APin, const KSALLOCATOR_FRAMING& AFraming,
                                  IRef<IKsObject>& AAllocator);
  uint32_t AllocatorPropertyAnswer(TkyxVirtualCardObject* AAllocator, const TKsIoRequest& ARequest,
                                   uint32_t& AReturned);
  // KSPROPSETID_RtAudio and KSPROPSETID_Audio (position, latency) on a pin
  // instance; the extra Connection properties of streaming.
  uint32_t RtAudioPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest, const TTarget& ATarget,
                                 uint32_t& AReturned);
  uint32_t AudioPinPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest, uint32_t& AReturned);
  uint32_t StreamConnectionPropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                          uint32_t& AReturned);
  // A pin instance changes state: converters and the model are prepared on
  // leaving STOP, the RUN frame is taken on entering RUN, kept requests are
  // cancelled on STOP; the card thread starts or ends.
  uint32_t PinStateChange(TkyxVirtualCardObject* APin, uint32_t AState);
  // Whether a pin instance of AFormat may open beside the others (one
  // sample rate per card).
  bool PinRateCheck(uint32_t ARate, const TkyxVirtualCardObject* AExcept) const;
  // Reads the pin instance's format into its stream record.
  void PinStreamFormatTake(TkyxVirtualCardObject* APin);
  void PinStreamClosed(TkyxVirtualCardObject* APin);
  // Completes a kept stream request of APin as cancelled.
  void StreamCancel(TkyxVirtualCardObject* APin, IKsIo* AIo);
  void StreamInit();
  // Runs the DMA of AFrames frames (under FLock; completions and signals
  // are collected for DeferredRun). Allocates nothing.
  void DmaRun(uint32_t AFrames);
  void DmaStep(uint32_t AFrames);
  void DmaRender(TkyxVirtualCardObject* APin, uint32_t AFrames);
  void DmaCapture(TkyxVirtualCardObject* APin, uint32_t AFrames);
  void DmaRt(TkyxVirtualCardObject* APin, uint32_t AFrames);
  // Applies the volume and mute of the pin's path nodes to its samples.
  void DmaGains(TkyxVirtualCardObject* APin, uint32_t AFrames);
  // Completes the pin's oldest stream request with ABytes.
  void DmaComplete(TkyxVirtualCardObject* APin, uint32_t ABytes);
  // The real clock's card thread: runs the DMA up to frame ADue.
  void ClockTick(uint64_t ADue);
  void StreamQueueCancel(TkyxVirtualCardObject* APin);
  // The card thread runs while the clock is real and a pin instance is in
  // RUN; outside FLock.
  void ClockThreadUpdate();
  void ClockThreadEnd();

  std::unique_ptr<TkyxVirtualCardStreamState> FStream;
  // Held around a DMA step and its completions, and by DeferredRun: what
  // the DMA completes stays alive until it is done.
  TCriticalSection FDeferredRunLock{TCriticalSection::suRefused, TCriticalSection::mwPlain};
  TkyxVirtualCardClockThread* FClockThread = nullptr;
  TCriticalSection FClockThreadLock;
  std::atomic<int64_t> FClockThreadBusy_ns{0};
};

// The driver: the registry of virtual cards. The program registers it with
// KsDriverRegister; nothing registers it by itself. Each card is one present
// device.
//
// Mixers (kyxVirtualCardMixer.cpp): one mixer device per filter that has
// topology nodes, card by card in the order the cards were added; its
// interface path is the filter's device path and its name (szPname) the
// filter's name. An open mixer hears every change of a node value of its
// filter, by a SET from the program or by NodeValueSet, as
// ControlChanged(node index * 256 + property id), the id being that of the
// property in its set (the card's node properties are KSPROPSETID_Audio
// ones, whose ids are below 256). The report is made after the change,
// outside the card's locks, on the thread that made it. A removed card's
// mixers leave the list at once; sessions open on it stay valid and close
// normally.
class TkyxVirtualCardDriver : public TInterfacedObject,
                              public IKsDriver,
                              public IKsDeviceSource,
                              public IKsEndpointInfoSource,
                              public IKsMixerSource {
public:
  std::string NameGet() override;
  uint32_t Open(std::string_view APath, uint32_t ADesiredAccess, IRef<IKsObject>& AObject) override;
  // The cards' devices, in the order the cards were added: instance id
  // "VIRTUAL\<card>", one interface per filter (its device path, interface
  // class and friendly name) with the filter's further interface classes as
  // active aliases, and this driver's name and version as driver
  // properties (kyxVirtualCardDevices.cpp).
  std::vector<TKsDevice> DevicesGet() override;
  // The EndpointInfo the description gives the pin APinId of the filter
  // whose device path is APath, when the pin's direction is AFlow (render: a
  // streaming pin taking data in or a bridge pin giving data out).
  bool EndpointInfoGet(std::string_view APath, uint32_t APinId, TKsEndpointFlow AFlow,
                       TKsEndpointInfo& AInfo) override;
  std::vector<IRef<IKsMixerDevice>> MixersGet() override;

  // Adds a card; its filters open from then on, and each device interface
  // (under its class and its aliases) is announced as an arrival to the
  // device-change observers. A card whose name is taken already raises
  // EArgumentException.
  IRef<TkyxVirtualCard> CardAdd(TkyxVirtualCardDescription ADescription);
  // Removes a card: its paths no longer open, its device interfaces are
  // announced as removed; handles open stay usable.
  bool CardRemove(TkyxVirtualCard* ACard);
  // Brings back a card removed before, at AIndex among the cards (last when
  // AIndex lies beyond them), announced as CardAdd announces a card; a card
  // present already or one whose name is taken raises EArgumentException.
  void CardRestore(const IRef<TkyxVirtualCard>& ACard, size_t AIndex);
  std::vector<IRef<TkyxVirtualCard>> CardsGet();
  IRef<TkyxVirtualCard> CardGet(std::string_view AName);
  // Every filter's device path, card by card.
  std::vector<std::string> DevicePathsGet();

private:
  TCriticalSection FLock;
  std::vector<IRef<TkyxVirtualCard>> FCards;
};

}  // namespace kyx
