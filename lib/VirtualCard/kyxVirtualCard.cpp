/*
 * Emulates a kernel-streaming audio card in memory: filters, pins, topology nodes and
 * control-change events answer requests out of a description. The driver matches a device path to
 * a card and opens a filter object; requests made on that object then take FLock, consult the list
 * of quirks, reach an answer method and leave a log entry. Signals, completions and mixer reports
 * that arise under FLock are queued there and delivered by DeferredRun once it is released. Where
 * both locks are needed, FDeferredRunLock is taken before FLock.
 */
#include "lib/VirtualCard/kyxVirtualCard.h"

#include <algorithm>
#include <cstring>

#include "lib/VirtualCard/kyxVirtualCardStream.h"
#include "platform/ks/KsDeviceNotification.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/CodePages.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"

namespace kyx {

namespace {

constexpr TGUID CkyxVC_NullGUID{};

// Requests in these two sets name a node, and NodePropertyAnswer serves them.
bool kyxVC_IsNodeSet(const TGUID& ASet) { return ASet == KSPROPSETID_Audio || ASet == KSPROPSETID_TopologyNode; }

// The format of a connection or proposal and whether the pin takes it.
struct TkyxVCFormat {
  TGUID SubFormat{};
  uint32_t Channels = 0;
  uint32_t Bits = 0;
  uint32_t Rate = 0;
};

// Reads a format, fills AFormat and looks for a data range of the pin that takes it. Inconsistent
// wave fields give ERROR_INVALID_PARAMETER, a sound format outside the ranges gives
// ERROR_NO_MATCH, and an unreadable record gives the reader's own error and leaves AFormat as it
// was.
uint32_t kyxVC_FormatCheck(const TkyxVirtualCardPin& APin, const uint8_t* AData, uint32_t ASize, TkyxVCFormat& AFormat) {
  TKsWaveFormat record;
  if (const uint32_t error = KsWaveFormatRead(AData, ASize, record); error != ERROR_SUCCESS) return error;
  const WAVEFORMATEX wave = record.Wave;
  AFormat.SubFormat = record.Header.SubFormat;
  // The subformat comes from the most specific source: the extensible part if there is one, else
  // the format tag (1 is PCM, 3 is IEEE float), else the field in the format's header.
  if (record.Extensible) {
    AFormat.SubFormat = record.Ext.SubFormat;
  } else if (wave.wFormatTag == 1) {
    AFormat.SubFormat = KSDATAFORMAT_SUBTYPE_PCM;
  } else if (wave.wFormatTag == 3) {
    AFormat.SubFormat = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
  }
  AFormat.Channels = wave.nChannels;
  AFormat.Bits = wave.wBitsPerSample;
  AFormat.Rate = wave.nSamplesPerSec;
  // The derived fields must agree with the basic ones. For 2 channels of 16 bits at 48000 Hz the
  // block is 2 * (16 / 8) = 4 bytes and the byte rate 48000 * 4 = 192000. A size of 20 bits fails
  // at once, since 20 % 8 is 4.
  if (wave.nChannels == 0 || wave.wBitsPerSample % 8 != 0 ||
      wave.nBlockAlign != wave.nChannels * (wave.wBitsPerSample / 8) ||
      wave.nAvgBytesPerSec != wave.nSamplesPerSec * wave.nBlockAlign)
    return ERROR_INVALID_PARAMETER;
  for (const TkyxVirtualCardDataRange& r : APin.DataRanges) {
    // A range shorter than an audio range carries no limits for channels, bits and rate, so it
    // cannot be compared. One single range has to hold all three values; limits of different
    // ranges are not combined.
    if (r.DataRange.FormatSize < sizeof(KSDATARANGE_AUDIO)) continue;
    if (r.DataRange.MajorFormat != KSDATAFORMAT_TYPE_AUDIO || r.DataRange.SubFormat != AFormat.SubFormat) continue;
    if (AFormat.Channels <= r.MaximumChannels && AFormat.Bits >= r.MinimumBitsPerSample &&
        AFormat.Bits <= r.MaximumBitsPerSample && AFormat.Rate >= r.MinimumSampleFrequency &&
        AFormat.Rate <= r.MaximumSampleFrequency)
      return ERROR_SUCCESS;
  }
  return ERROR_NO_MATCH;
}

// The basic-support answer of a node property: a KSPROPERTY_DESCRIPTION,
// one member group and its members. A Long property has one range per
// channel (or one for all), stepped or plain, or no member group when it
// reports no range; a per-channel boolean has the empty multichannel group
// that drivers answer for booleans.
std::vector<uint8_t> kyxVC_BasicSupport(const TkyxVirtualCardNodeProperty& AProperty) {
  const auto channels = static_cast<uint32_t>(AProperty.PerChannel ? AProperty.Values.size() : 1);
  const bool isBool = AProperty.Kind == TkyxVirtualCardValueKind::Bool;
  const uint32_t valueType = isBool ? CkyxVC_VT_BOOL : CkyxVC_VT_I4;
  const uint32_t multiFlag = AProperty.PerChannel ? KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL : 0;
  // The member size is 0 and no member data follows, so the count alone tells the caller the
  // number of channels: four values give the group {0, 0, 4, multichannel}.
  if (isBool && AProperty.PerChannel)
    return KsBasicSupportDescription(valueType, {0, 0, channels, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL}, {});
  // The description header alone, for ASize bytes in all and AGroups member groups.
  const auto headerOnly = [&](size_t ASize, uint32_t AGroups) {
    // DescriptionSize states the length of the whole answer, not of this header. A caller that
    // appends members afterwards therefore has to work out the total first, as the plain-range
    // branch below does.
    KSPROPERTY_DESCRIPTION header{};
    header.AccessFlags = KSPROPERTY_TYPE_GET | KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_BASICSUPPORT;
    header.DescriptionSize = static_cast<uint32_t>(ASize);
    header.PropTypeSet = {KSPROPTYPESETID_General, valueType, 0};
    header.MembersListCount = AGroups;
    std::vector<uint8_t> bytes;
    KsAppend(bytes, header);
    return bytes;
  };
  if (!isBool && AProperty.Range == TkyxVirtualCardRangeKind::None)
    return headerOnly(sizeof(KSPROPERTY_DESCRIPTION), 0);
  // A shared range is reported once for all channels. Otherwise each channel takes its entry of
  // ChannelRanges, and a channel without one falls back to the property's own limits: with two
  // channels and one entry, channel 1 gets Minimum to Maximum.
  const uint32_t members = AProperty.RangeShared ? 1 : channels;
  std::vector<KSPROPERTY_BOUNDS_LONG> bounds;
  for (uint32_t i = 0; i < members; ++i)
    bounds.push_back(i < AProperty.ChannelRanges.size() ? AProperty.ChannelRanges[i]
                                                        : KSPROPERTY_BOUNDS_LONG{AProperty.Minimum, AProperty.Maximum});
  // A boolean with a single value also ends up here, whatever its Range says, because the test for
  // None above lets booleans pass.
  if (isBool || AProperty.Range == TkyxVirtualCardRangeKind::Stepped) {
    std::vector<KSPROPERTY_STEPPING_LONG> steps;
    for (const KSPROPERTY_BOUNDS_LONG& b : bounds) steps.push_back({AProperty.Step, 0, b});
    return KsBasicSupportDescription(
        valueType, {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), members, multiFlag}, steps);
  }
  // Plain ranges: the bounds alone.
  std::vector<uint8_t> bytes = headerOnly(sizeof(KSPROPERTY_DESCRIPTION) + sizeof(KSPROPERTY_MEMBERSHEADER) +
                                              bounds.size() * sizeof(KSPROPERTY_BOUNDS_LONG),
                                          1);
  KsAppend(bytes,
           KSPROPERTY_MEMBERSHEADER{KSPROPERTY_MEMBER_RANGES, sizeof(KSPROPERTY_BOUNDS_LONG), members, multiFlag});
  for (const KSPROPERTY_BOUNDS_LONG& b : bounds) KsAppend(bytes, b);
  return bytes;
}

}  // namespace

// ---------------------------------------------------------------------------
// File objects: a filter, or a pin created on one.

// Completes kept requests when they are due.
class TkyxVirtualCardPendingThread : public TThread {
public:
  explicit TkyxVirtualCardPendingThread(TkyxVirtualCard* ACard) : FCard(ACard) { NameSet("kyx vcard pending"); }
  void Wake() { FWake.SetEvent(); }

protected:
  void Execute() override {
    while (!Terminated()) {
      // Each pass completes what is due and learns the nearest deadline still ahead, or -1 when
      // there is none, which leads to an unlimited wait. Wake ends a wait early when a request was
      // added or the thread is to stop.
      const int64_t next = FCard->PendingDueComplete(ClockServiceGet()->PerformanceCounter());
      uint32_t wait = INFINITE;
      if (next >= 0) {
        const int64_t left = next - ClockServiceGet()->PerformanceCounter();
        // The counter is treated as 1000000 ticks per millisecond, and the rest is rounded up so
        // that the thread does not wake just short of the deadline: 1500000 ticks left give
        // (1500000 + 999999) / 1000000 = 2 ms. The cap keeps a far deadline from turning into
        // INFINITE.
        wait = left <= 0 ? 0 : static_cast<uint32_t>(std::min<int64_t>((left + 999999) / 1000000, 0x7FFFFFFF));
      }
      if (wait != 0) FWake.WaitFor(wait);
    }
  }

private:
  TkyxVirtualCard* FCard;
  TEvent FWake{false, false};
};

// ---------------------------------------------------------------------------
// The card.

TkyxVirtualCard::TkyxVirtualCard(TkyxVirtualCardDescription ADescription)
    : FDescription(std::move(ADescription)), FStream(std::make_unique<TkyxVirtualCardStreamState>()) {
  // FPaths and FPins run parallel to the list of filters, so one filter index serves all three.
  // DevicePathGet and FilterFind read FPaths without taking FLock, so it must stay unchanged once
  // the card is in use.
  for (uint32_t i = 0; i < FDescription.Filters.size(); ++i) {
    const TkyxVirtualCardFilter& filter = FDescription.Filters[i];
    FPaths.push_back(kyxVirtualCard_DevicePath(FDescription.Name, i, filter));
    FPins.emplace_back(filter.Pins.size());
  }
  StreamInit();
}

TkyxVirtualCard::~TkyxVirtualCard() {
  ClockThreadEnd();
  if (FPendingThread == nullptr) return;
  // Terminate comes before Wake: woken first, the thread could find no stop flag and go back into
  // an unlimited wait. The thread works on the card's members, so the destructor has to see it
  // finished before they are destroyed.
  FPendingThread->Terminate();
  if (TThread::CurrentThread() == FPendingThread) {
    // The last reference went with a request the thread completed (it held
    // the handle's file object): the thread ends by itself and touches the
    // card no more.
    FPendingThread->FreeOnTerminateSet(true);
    FPendingThread->Wake();
    return;
  }
  FPendingThread->Wake();
  FPendingThread->WaitFor();
  delete FPendingThread;
}

std::string TkyxVirtualCard::DevicePathGet(uint32_t AFilter) const {
  if (AFilter >= FPaths.size()) throw EArgumentOutOfRangeException("Virtual card filter " + std::to_string(AFilter) + " does not exist");
  return FPaths[AFilter];
}

TkyxVirtualCardFilter TkyxVirtualCard::FilterGet(uint32_t AFilter) {
  // The result is a copy, because the node values inside the description change under FLock while
  // a caller may still be reading what it got.
  TCriticalSectionGuard guard(FLock);
  if (AFilter >= FDescription.Filters.size())
    throw EArgumentOutOfRangeException("Virtual card filter " + std::to_string(AFilter) + " does not exist");
  return FDescription.Filters[AFilter];
}

std::optional<uint32_t> TkyxVirtualCard::FilterFind(std::string_view APath) const {
  for (uint32_t i = 0; i < FPaths.size(); ++i)
    if (SameText(FPaths[i], APath)) return i;
  return std::nullopt;
}

IRef<IKsObject> TkyxVirtualCard::FilterOpen(uint32_t AFilter) {
  if (AFilter >= FPaths.size()) return nullptr;
  return IRef<IKsObject>(new TkyxVirtualCardObject(this, AFilter));
}

uint32_t TkyxVirtualCard::FilterOpenRequest(uint32_t AFilter, IRef<IKsObject>& AObject) {
  {
    // The quirk found points into the card's own list, so its Value is read before the guard is
    // gone. A Value of 0 stands for ERROR_ACCESS_DENIED, and another Value is itself the error
    // returned.
    TCriticalSectionGuard guard(FLock);
    TTarget target;
    target.Filter = AFilter;
    const TkyxVirtualCardQuirk* quirk = nullptr;
    if (QuirkFind(TkyxVirtualCardQuirkKind::FilterOpenFails, target, nullptr, nullptr, &quirk))
      return quirk->Value != 0 ? quirk->Value : ERROR_ACCESS_DENIED;
  }
  AObject = FilterOpen(AFilter);
  return AObject ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

namespace {

// The result points into the description, so it may be used only while FLock is held. It is null
// for an unknown filter or node and for a node that lacks the property. If a node lists the same
// property twice, the first one wins.
TkyxVirtualCardNodeProperty* kyxVC_NodePropertyFind(TkyxVirtualCardDescription& ADescription, uint32_t AFilter,
                                                    uint32_t ANode, const TGUID& ASet, uint32_t AId) {
  if (AFilter >= ADescription.Filters.size()) return nullptr;
  auto& nodes = ADescription.Filters[AFilter].Nodes;
  if (ANode >= nodes.size()) return nullptr;
  for (auto& p : nodes[ANode].Properties)
    if (p.Set == ASet && p.Id == AId) return &p;
  return nullptr;
}

}  // namespace

bool TkyxVirtualCard::NodeValueGet(uint32_t AFilter, uint32_t ANode, const TGUID& ASet, uint32_t AId,
                                   uint32_t AChannel, int32_t& AValue) {
  TCriticalSectionGuard guard(FLock);
  const TkyxVirtualCardNodeProperty* p = kyxVC_NodePropertyFind(FDescription, AFilter, ANode, ASet, AId);
  if (p == nullptr || AChannel >= p->Values.size()) return false;
  AValue = p->Values[AChannel];
  return true;
}

// Changes a value from outside the request path, so no quirk is consulted and no journal entry is
// made. Channel -1 writes all channels. The result tells whether the target exists, not whether
// the value changed, while events are queued only for a real change. DeferredRun stands outside
// the block because it takes FDeferredRunLock, which must not be requested with FLock held.
bool TkyxVirtualCard::NodeValueSet(uint32_t AFilter, uint32_t ANode, const TGUID& ASet, uint32_t AId,
                                   int32_t AChannel, int32_t AValue) {
  bool found = false;
  {
    TCriticalSectionGuard guard(FLock);
    TkyxVirtualCardNodeProperty* p = kyxVC_NodePropertyFind(FDescription, AFilter, ANode, ASet, AId);
    if (p != nullptr && (AChannel == -1 || (AChannel >= 0 && static_cast<size_t>(AChannel) < p->Values.size()))) {
      found = true;
      if (NodeValueApply(AFilter, ANode, *p, AChannel, AValue)) NodeEventsSignal(AFilter, ANode, AId);
    }
  }
  DeferredRun();
  return found;
}

uint32_t TkyxVirtualCard::NodeEventCountGet(uint32_t AFilter, uint32_t ANode) {
  TCriticalSectionGuard guard(FLock);
  return static_cast<uint32_t>(std::count_if(FEvents.begin(), FEvents.end(), [&](const TEventEntry& e) {
    return e.Filter == AFilter && e.Node == ANode;
  }));
}

uint32_t TkyxVirtualCard::PinInstanceCountGet(uint32_t AFilter, uint32_t APin) {
  TCriticalSectionGuard guard(FLock);
  // An unknown filter or pin counts as 0 instead of raising.
  if (AFilter >= FPins.size() || APin >= FPins[AFilter].size()) return 0;
  return FPins[AFilter][APin].CurrentCount;
}

uint32_t TkyxVirtualCard::PinInstanceCreatedCountGet(uint32_t AFilter, uint32_t APin) {
  TCriticalSectionGuard guard(FLock);
  if (AFilter >= FPins.size() || APin >= FPins[AFilter].size()) return 0;
  // This count grows with each pin created and, unlike CurrentCount, is not lowered in
  // ObjectClosed, so it also tells of pins that are closed again.
  return FPins[AFilter][APin].CreatedCount;
}

std::vector<TkyxVirtualCardJournalEntry> TkyxVirtualCard::JournalGet() {
  TCriticalSectionGuard guard(FLock);
  return {FJournal.begin(), FJournal.end()};
}

void TkyxVirtualCard::JournalClear() {
  TCriticalSectionGuard guard(FLock);
  FJournal.clear();
}

// A boolean 1 written to all channels of a node named Mute becomes "write Mute|master|true"; the
// number -600 on channel 1 of a node named Volume becomes "write Volume|1|-600".
std::string kyxVirtualCard_JournalLine(const TkyxVirtualCardJournalEntry& AEntry) {
  const std::string channel = AEntry.Channel == -1 ? "master" : std::to_string(AEntry.Channel);
  const std::string value = AEntry.IsBool ? (AEntry.Value != 0 ? "true" : "false") : std::to_string(AEntry.Value);
  return "write " + AEntry.NodeName + "|" + channel + "|" + value;
}

std::vector<std::string> kyxVirtualCard_JournalLines(TkyxVirtualCard* ACard) {
  std::vector<std::string> lines;
  // JournalGet returns a copy, so the lines are built without the card's lock and entries added
  // meanwhile do not disturb the loop.
  for (const TkyxVirtualCardJournalEntry& e : ACard->JournalGet()) lines.push_back(kyxVirtualCard_JournalLine(e));
  return lines;
}

std::vector<TkyxVirtualCardQuirk> TkyxVirtualCard::QuirksGet() {
  TCriticalSectionGuard guard(FLock);
  return FDescription.Quirks;
}

void TkyxVirtualCard::QuirkAdd(const TkyxVirtualCardQuirk& AQuirk) {
  TCriticalSectionGuard guard(FLock);
  // Adding can move the whole list in memory, so a pointer obtained from QuirkFind must not be
  // kept beyond the lock under which it was found.
  FDescription.Quirks.push_back(AQuirk);
}

void TkyxVirtualCard::QuirksClear() {
  TCriticalSectionGuard guard(FLock);
  FDescription.Quirks.clear();
}

bool TkyxVirtualCard::PositionRegister40Check() {
  TCriticalSectionGuard guard(FLock);
  return QuirkFind(TkyxVirtualCardQuirkKind::PositionRegister40, TTarget{}, nullptr, nullptr);
}

// Returns the first quirk of the kind that fits, so the order of the list matters. A field the
// quirk leaves unset fits everything, while a set Pin, Node, Set or Id does not fit a target that
// has none. A quirk with just Pin 2 set, for example, hits pin 2 of every filter but not a request
// without a pin. FLock must be held.
bool TkyxVirtualCard::QuirkFind(TkyxVirtualCardQuirkKind AKind, const TTarget& ATarget, const TGUID* ASet,
                                const uint32_t* AId, const TkyxVirtualCardQuirk** AFound) {
  for (const TkyxVirtualCardQuirk& q : FDescription.Quirks) {
    if (q.Kind != AKind) continue;
    if (q.Filter && *q.Filter != ATarget.Filter) continue;
    if (q.Pin && (!ATarget.Pin || *q.Pin != *ATarget.Pin)) continue;
    if (q.Node && (!ATarget.Node || *q.Node != *ATarget.Node)) continue;
    if (q.Set && (ASet == nullptr || *q.Set != *ASet)) continue;
    if (q.Id && (AId == nullptr || *q.Id != *AId)) continue;
    if (AFound != nullptr) *AFound = &q;
    return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// Pending requests.

uint32_t TkyxVirtualCard::PendingCountGet() {
  TCriticalSectionGuard guard(FLock);
  return static_cast<uint32_t>(FPending.size());
}

void TkyxVirtualCard::PendingAnswer(TPendingEntry& AEntry) {
  // The answer is worked out now, so it shows the card's state at completion and not at arrival.
  // PropertyAnswer is called directly, past the check for PropertyPending, or the request would be
  // kept again. The outcome is just queued, as Complete has to run without FLock.
  const TKsIoRequest& request = AEntry.Io->RequestGet();
  uint32_t returned = 0;
  const uint32_t result = PropertyAnswer(AEntry.Object, request, TargetOf(AEntry.Object, request, false), returned);
  LogCompletion(AEntry.LogSequence, result);
  FDeferredCompletions.push_back({AEntry.Io, {result, returned}});
}

uint32_t TkyxVirtualCard::PendingCompleteAll() {
  uint32_t done = 0;
  {
    TCriticalSectionGuard guard(FLock);
    std::vector<TPendingEntry> due;
    // The swap takes out requests without a deadline as well. Those completed by other means in
    // the meantime are dropped and not counted.
    due.swap(FPending);
    for (TPendingEntry& entry : due) {
      if (entry.Io->CompletedCheck()) continue;
      PendingAnswer(entry);
      ++done;
    }
  }
  DeferredRun();
  return done;
}

// Answers the requests whose deadline has come and returns the nearest one still ahead, or -1.
// With ANow 100 and deadlines 90, 150, -1 and 120, the first is answered, the other three are kept
// in their order and 120 is returned.
int64_t TkyxVirtualCard::PendingDueComplete(int64_t ANow) {
  int64_t next = -1;
  {
    TCriticalSectionGuard guard(FLock);
    std::vector<TPendingEntry> keep;
    for (TPendingEntry& entry : FPending) {
      if (entry.Deadline < 0 || entry.Deadline > ANow) {
        if (entry.Deadline >= 0 && (next < 0 || entry.Deadline < next)) next = entry.Deadline;
        keep.push_back(std::move(entry));
        continue;
      }
      if (entry.Io->CompletedCheck()) continue;
      PendingAnswer(entry);
    }
    FPending.swap(keep);
  }
  DeferredRun();
  return next;
}

// Ends the kept requests of one file object with ERROR_OPERATION_ABORTED. The caller holds FLock
// and has to call DeferredRun after releasing it, or the completions stay in the queue.
void TkyxVirtualCard::ObjectPendingCancel(TkyxVirtualCardObject* AObject) {
  auto it = FPending.begin();
  while (it != FPending.end()) {
    if (it->Object != AObject) {
      ++it;
      continue;
    }
    LogCompletion(it->LogSequence, ERROR_OPERATION_ABORTED);
    FDeferredCompletions.push_back({it->Io, {ERROR_OPERATION_ABORTED, 0}});
    it = FPending.erase(it);
  }
}

void TkyxVirtualCard::CancelRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo) {
  {
    TCriticalSectionGuard guard(FLock);
    // Object and request must both match. A request that is no longer pending is simply not found,
    // and StreamCancel is called in either case, since the request may belong to the stream side
    // instead.
    auto it = std::find_if(FPending.begin(), FPending.end(),
                           [&](const TPendingEntry& e) { return e.Object == AObject && e.Io.get() == AIo; });
    if (it != FPending.end()) {
      LogCompletion(it->LogSequence, ERROR_OPERATION_ABORTED);
      FDeferredCompletions.push_back({it->Io, {ERROR_OPERATION_ABORTED, 0}});
      FPending.erase(it);
    }
    StreamCancel(AObject, AIo);
  }
  DeferredRun();
}

void TkyxVirtualCard::ObjectClosed(TkyxVirtualCardObject* AObject) {
  {
    TCriticalSectionGuard guard(FLock);
    // A second close returns here, so the instance count cannot fall twice. FCounted is set where
    // PinCreateRequest raises the count, which keeps an object that was not counted from lowering
    // it.
    if (AObject->FClosed) return;
    AObject->FClosed = true;
    if (AObject->FCounted) {
      --FPins[AObject->FFilter][AObject->FPin].CurrentCount;
      AObject->FCounted = false;
    }
    // After this block neither the events, nor the object list, nor the kept requests may lead to
    // the closed object, so all of them are cleared under the same lock.
    std::erase_if(FEvents, [&](const TEventEntry& e) { return e.Object == AObject; });
    std::erase(FObjects, AObject);
    ObjectPendingCancel(AObject);
    PinStreamClosed(AObject);
  }
  DeferredRun();
  ClockThreadUpdate();
}

// Delivers what was queued under FLock, which the caller must have released. An ordinary run takes
// the card's lists and sends them together with the DMA's; with ADma set, only the DMA's lists are
// sent. FDeferredRunLock is held from collecting to sending, so two threads cannot overtake each
// other with their deliveries.
void TkyxVirtualCard::DeferredRun(bool ADma) {
  // Declared before the guard: what they hold may be the last reference to
  // a request, a file object or this card, and is let go after the lock.
  IRef<TkyxVirtualCard> self;
  std::vector<IRef<IKsEventSignal>> signals;
  std::vector<std::pair<IRef<IKsIo>, std::pair<uint32_t, uint32_t>>> completions;
  std::vector<IRef<IKsIo>> retiredIos;
  std::vector<IRef<IKsEventSignal>> retiredSignals;
  std::vector<std::pair<uint32_t, uint32_t>> mixerChanges;
  {
    TCriticalSectionGuard run(FDeferredRunLock);
    TkyxVirtualCardStreamState& st = *FStream;
    if (!ADma) {
      // Completing a request may release the last outside reference to the card. This one keeps
      // the card alive until the function returns, and as the first local declared it is the last
      // to go.
      self = IRef<TkyxVirtualCard>(this);
      TCriticalSectionGuard guard(FLock);
      // The lists go out whole and the spare room of the last run takes
      // their place, so that collecting the next ones allocates nothing.
      signals.swap(FDeferredSignals);
      FDeferredSignals.swap(FSpareSignals);
      completions.swap(FDeferredCompletions);
      FDeferredCompletions.swap(FSpareCompletions);
      mixerChanges.swap(FDeferredMixerChanges);
      if (!st.RetiredIos.empty()) {
        retiredIos.swap(st.RetiredIos);
        st.RetiredIos.swap(FSpareRetiredIos);
        if (st.RetiredIos.capacity() < CkyxVirtualCard_QueuedMax)
          st.RetiredIos.reserve(std::max<size_t>(retiredIos.capacity(), CkyxVirtualCard_QueuedMax));
      }
      if (!st.RetiredSignals.empty()) {
        retiredSignals.swap(st.RetiredSignals);
        st.RetiredSignals.swap(FSpareRetiredSignals);
        if (st.RetiredSignals.capacity() < 16) st.RetiredSignals.reserve(16);
      }
    }
    // Outside the card's lock: the layer may hold its own while it calls the
    // card, and completing or signalling takes it. The DMA's lists are
    // touched only under FDeferredRunLock once filled.
    for (IKsEventSignal* signal : st.DmaSignals) signal->Set();
    // In both groups the signals are set before the requests are completed.
    for (const auto& done : st.DmaDone) done.Io->Complete(done.Error, done.Bytes);
    st.DmaSignals.clear();
    st.DmaDone.clear();
    for (const auto& signal : signals) signal->Set();
    for (const auto& [io, outcome] : completions) io->Complete(outcome.first, outcome.second);
  }
  // A DMA run does not touch FLock in this function: it sends lists that were filled beforehand
  // and leaves the upkeep of the spare buffers to ordinary runs.
  if (ADma) return;
  // With no lock of the card held: a report on the main thread reaches the
  // mixer's window at once, and the window may call the card.
  if (!mixerChanges.empty()) MixerChangesReport(mixerChanges);
  // Let go of the references without a lock held, then keep the room.
  signals.clear();
  completions.clear();
  retiredIos.clear();
  retiredSignals.clear();
  TCriticalSectionGuard guard(FLock);
  // Clearing a vector keeps its room, so the larger buffer of the two is kept as the spare: with
  // room for 8 in the spare and 32 here, the 32 stay. The smaller one is freed when the function
  // returns, after the guard.
  if (signals.capacity() > FSpareSignals.capacity()) FSpareSignals.swap(signals);
  if (completions.capacity() > FSpareCompletions.capacity()) FSpareCompletions.swap(completions);
  if (retiredIos.capacity() > FSpareRetiredIos.capacity()) FSpareRetiredIos.swap(retiredIos);
  if (retiredSignals.capacity() > FSpareRetiredSignals.capacity()) FSpareRetiredSignals.swap(retiredSignals);
}

// ---------------------------------------------------------------------------
// The request log.

TkyxVirtualCard::TTarget TkyxVirtualCard::TargetOf(TkyxVirtualCardObject* AObject, const TKsIoRequest& ARequest,
                                                   bool AEvent) {
  // Works out what a request is aimed at, for the quirks, the log and the answers. A pin handle
  // supplies its own pin, and a request of the Pin or Jack set replaces it with the one named in
  // the input. An input too short for an identifier leaves just what the handle tells.
  TTarget target;
  target.Filter = AObject->FFilter;
  if (AObject->FIsPin) target.Pin = AObject->FPin;
  if (ARequest.Input == nullptr || ARequest.InputSize < sizeof(KSIDENTIFIER)) return target;
  const auto id = KsRead<KSIDENTIFIER>(ARequest.Input);
  if (ARequest.InputSize >= sizeof(KSP_PIN) && (id.Set == KSPROPSETID_Pin || id.Set == KSPROPSETID_Jack) && !AEvent) {
    target.Pin = KsRead<KSP_PIN>(ARequest.Input).PinId;
  } else if (ARequest.InputSize >= sizeof(KSP_NODE)) {
    // A long enough input does not prove that it holds a node id, so the id is read only for sets
    // known to carry one. The null set is among them because a set-support query on a node is made
    // with it.
    const bool nodeSet = AEvent ? id.Set == KSEVENTSETID_AudioControlChange
                                : kyxVC_IsNodeSet(id.Set) || id.Set == KSPROPSETID_Topology || id.Set == CkyxVC_NullGUID;
    if (nodeSet) target.Node = KsRead<KSP_NODE>(ARequest.Input).NodeId;
    // The channel stays unset for a shorter input, and NodePropertyAnswer then refuses a property
    // that has a value per channel.
    if (!AEvent && id.Set == KSPROPSETID_Audio && ARequest.InputSize >= sizeof(KSNODEPROPERTY_AUDIO_CHANNEL))
      target.Channel = KsRead<KSNODEPROPERTY_AUDIO_CHANNEL>(ARequest.Input).Channel;
  }
  return target;
}

uint64_t TkyxVirtualCard::LogAdd(const TKsIoRequest& ARequest, const TTarget& ATarget, uint32_t AResult,
                                 uint32_t AReturned) {
  TLogRecord record;
  // Numbers rise by one per record and are not reset by RequestLogClear. A late completion of a
  // cleared entry therefore finds nothing, rather than a newer entry with the same number.
  record.Sequence = ++FLogSequence;
  TkyxVirtualCardRequestLogEntry& e = record.Entry;
  e.Handle = ARequest.Handle;
  e.IoControlCode = ARequest.IoControlCode;
  if (ARequest.Input != nullptr && ARequest.InputSize >= sizeof(KSIDENTIFIER)) {
    const auto id = KsRead<KSIDENTIFIER>(ARequest.Input);
    e.Set = id.Set;
    e.Id = id.Id;
    e.Flags = id.Flags;
  }
  e.NodeId = ATarget.Node;
  e.PinId = ATarget.Pin;
  e.Channel = ATarget.Channel;
  e.InputSize = ARequest.InputSize;  // also for a disable, whose input is no request
  e.OutputSize = ARequest.OutputSize;
  e.Result = AResult;
  e.Returned = AReturned;
  // The log fills up to CLogCapacity and then turns into a ring in which FLogFirst is the oldest
  // entry. If the capacity were 4 and FLogFirst 1, the new record would replace slot 1 and
  // FLogFirst would become 2, the next oldest.
  if (FLog.size() < CLogCapacity) {
    if (FLog.capacity() < CLogCapacity) FLog.reserve(CLogCapacity);
    FLog.push_back(std::move(record));
  } else {
    FLog[FLogFirst] = std::move(record);
    FLogFirst = (FLogFirst + 1) % CLogCapacity;
  }
  return FLogSequence;
}

void TkyxVirtualCard::LogCompletion(uint64_t ASequence, uint32_t AResult) {
  // Runs from the newest record to the oldest. Sequence numbers fall on the way, so the first one
  // below ASequence shows that the entry was overwritten or cleared. Until the ring is full
  // FLogFirst is 0, so the same index formula holds in both phases.
  for (size_t i = FLog.size(); i-- > 0;) {
    TLogRecord& record = FLog[(FLogFirst + i) % FLog.size()];
    if (record.Sequence == ASequence) {
      record.Entry.Completion = AResult;
      return;
    }
    if (record.Sequence < ASequence) return;
  }
}

std::vector<TkyxVirtualCardRequestLogEntry> TkyxVirtualCard::RequestLogGet(HANDLE AHandle) {
  TCriticalSectionGuard guard(FLock);
  std::vector<TkyxVirtualCardRequestLogEntry> entries;
  // Starts at the oldest record, so the entries come out in the order of the requests even after
  // the ring has wrapped.
  for (size_t i = 0; i < FLog.size(); ++i) {
    const TLogRecord& r = FLog[(FLogFirst + i) % FLog.size()];
    if (r.Entry.Handle == AHandle) entries.push_back(r.Entry);
  }
  return entries;
}

std::vector<TkyxVirtualCardRequestLogEntry> TkyxVirtualCard::RequestLogAllGet() {
  TCriticalSectionGuard guard(FLock);
  std::vector<TkyxVirtualCardRequestLogEntry> entries;
  for (size_t i = 0; i < FLog.size(); ++i) entries.push_back(FLog[(FLogFirst + i) % FLog.size()].Entry);
  return entries;
}

void TkyxVirtualCard::RequestLogClear() {
  TCriticalSectionGuard guard(FLock);
  FLog.clear();
  FLogFirst = 0;
}

// ---------------------------------------------------------------------------
// Property requests.

uint32_t TkyxVirtualCard::PropertyRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  uint32_t result = ERROR_SUCCESS;
  // A notification event to register is looked up before the card's lock
  // is taken, as for node events.
  IRef<IKsEventSignal> signal = kyxVirtualCard_RtEventLookup(AIo->RequestGet());
  {
    // Registering a notification event may grow the DMA's signal list,
    // which the deferred run walks under FDeferredRunLock alone: that lock
    // first, as for the DMA (this request takes it for its deferred run
    // anyway).
    TCriticalSectionGuard run(FDeferredRunLock);
    TCriticalSectionGuard guard(FLock);
    const TKsIoRequest& request = AIo->RequestGet();
    AObject->FHandle = request.Handle;
    // The signal looked up above is lent to the stream state for the length of this request, where
    // the answering code can pick it up without a lookup under the lock.
    FStream->RequestSignal = std::move(signal);
    const TTarget target = TargetOf(AObject, request, false);
    const TkyxVirtualCardQuirk* quirk = nullptr;
    // A request too short for a property header is refused but still logged. The check has to come
    // before PropertyAnswer, which reads the header without testing the size again.
    if (request.Input == nullptr || request.InputSize < sizeof(KSPROPERTY)) {
      result = ERROR_INVALID_PARAMETER;
      LogAdd(request, target, result, AReturned);
    } else {
      const auto property = KsRead<KSPROPERTY>(request.Input);
      // A request caught by this quirk is kept instead of answered. The caller gets
      // ERROR_IO_PENDING, and the real answer follows later through PendingAnswer. The log entry
      // is made now and its sequence number kept, so that LogCompletion can add the outcome to it.
      if (QuirkFind(TkyxVirtualCardQuirkKind::PropertyPending, target, &property.Set, &property.Id, &quirk)) {
        TPendingEntry entry;
        entry.Object = AObject;
        entry.Io = AIo;
        // The quirk's Value is a delay in milliseconds: 20 sets the deadline 20 * 1000000 ticks
        // ahead. CkyxVirtualCard_Never gives -1, and such a request ends through
        // PendingCompleteAll, a cancel or the closing of its object, not by time.
        entry.Deadline = quirk->Value == CkyxVirtualCard_Never
                             ? -1
                             : ClockServiceGet()->PerformanceCounter() + int64_t(quirk->Value) * 1000000;
        result = ERROR_IO_PENDING;
        entry.LogSequence = LogAdd(request, target, result, AReturned);
        FPending.push_back(std::move(entry));
        if (quirk->Value != CkyxVirtualCard_Never) {
          // The thread is started with the first request that has a deadline; one without needs no
          // thread. Wake is called for a running thread too, since it may be waiting without limit
          // or for a later deadline.
          if (FPendingThread == nullptr) {
            FPendingThread = new TkyxVirtualCardPendingThread(this);
            FPendingThread->Start();
          }
          FPendingThread->Wake();
        }
      } else {
        result = PropertyAnswer(AObject, request, target, AReturned);
        LogAdd(request, target, result, AReturned);
      }
    }
    // A signal the answer did not use is taken back here. It then cannot leak into the next
    // request, and its reference is released after both locks are gone.
    signal = std::move(FStream->RequestSignal);
    FStream->RequestSignal.reset();
  }
  DeferredRun();
  ClockThreadUpdate();
  return result;
}

uint32_t TkyxVirtualCard::PropertyAnswer(TkyxVirtualCardObject* AObject, const TKsIoRequest& ARequest,
                                         const TTarget& ATarget, uint32_t& AReturned) {
  AReturned = 0;
  uint32_t result;
  // The allocator kind is tested first, so an allocator object does not reach the pin or filter
  // answers whatever its FIsPin says.
  if (AObject->FKind == TkyxVirtualCardObjectKind::Allocator)
    result = AllocatorPropertyAnswer(AObject, ARequest, AReturned);
  else if (AObject->FIsPin)
    result = PinInstancePropertyAnswer(AObject, ARequest, ATarget, AReturned);
  else
    result = FilterPropertyAnswer(AObject->FFilter, ARequest, ATarget, AReturned);
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  // The quirk changes nothing but the reported count, after the answer has been made. Requests
  // with an output size of 0, which ask for the needed size, keep their count.
  if (result == ERROR_SUCCESS && KsPropertyIsGet(property.Flags) && ARequest.OutputSize > 0 &&
      QuirkFind(TkyxVirtualCardQuirkKind::GetZeroBytes, ATarget, &property.Set, &property.Id))
    AReturned = 0;
  return result;
}

namespace {

// The property sets a filter answers (for a set-support request).
std::vector<TGUID> kyxVC_FilterSets(const TkyxVirtualCardFilter& AFilter) {
  // Four sets are always listed. Jack joins them when at least one pin has jacks, then come the
  // sets of the node properties, each once and in the order in which they first appear.
  std::vector<TGUID> sets = {KSPROPSETID_Pin, KSPROPSETID_Topology, KSPROPSETID_General, KSPROPSETID_Connection};
  bool jacks = false;
  for (const auto& pin : AFilter.Pins) jacks = jacks || !pin.Jacks.empty();
  if (jacks) sets.push_back(KSPROPSETID_Jack);
  for (const auto& node : AFilter.Nodes)
    for (const auto& p : node.Properties)
      if (std::find(sets.begin(), sets.end(), p.Set) == sets.end()) sets.push_back(p.Set);
  return sets;
}

std::vector<TGUID> kyxVC_NodeSets(const TkyxVirtualCardNode& ANode) {
  std::vector<TGUID> sets;
  for (const auto& p : ANode.Properties)
    if (std::find(sets.begin(), sets.end(), p.Set) == sets.end()) sets.push_back(p.Set);
  return sets;
}

}  // namespace

uint32_t TkyxVirtualCard::FilterPropertyAnswer(uint32_t AFilter, const TKsIoRequest& ARequest, const TTarget& ATarget,
                                               uint32_t& AReturned) {
  const TkyxVirtualCardFilter& filter = FDescription.Filters[AFilter];
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  // The topology flag marks a request as meant for a node and is no operation of its own. It is
  // masked off so that the tests below see just the kind of access.
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;

  if ((flags & KSPROPERTY_TYPE_SETSUPPORT) && property.Set == KSPROPSETID_RtAudio && !ATarget.Node) {
    // The program probes the real-time set before a pin instance is open,
    // so the probe reaches the filter: it holds when a pin of the filter
    // has the set.
    const bool any = std::any_of(filter.Pins.begin(), filter.Pins.end(), [](const TkyxVirtualCardPin& p) { return p.RealTime; });
    if (!any) return ERROR_NOT_FOUND;
    // The quirk hides the buffer with notification alone; a probe for the plain buffer still
    // succeeds, so a caller can fall back to it.
    if (property.Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION &&
        QuirkFind(TkyxVirtualCardQuirkKind::RtNotificationUnsupported, ATarget, &property.Set, nullptr))
      return ERROR_NOT_FOUND;
    AReturned = 0;
    return property.Id == KSPROPERTY_RTAUDIO_BUFFER || property.Id == KSPROPERTY_RTAUDIO_BUFFER_WITH_NOTIFICATION
               ? ERROR_SUCCESS
               : ERROR_NOT_FOUND;
  }
  if (flags & KSPROPERTY_TYPE_SETSUPPORT) {
    // KSFILTER_NODE stands for the filter itself, so such a query is answered with the filter's
    // sets further down. A real node id is checked against the list of nodes first.
    if (ATarget.Node && *ATarget.Node != KSFILTER_NODE) {
      if (*ATarget.Node >= filter.Nodes.size()) return ERROR_NOT_FOUND;
      std::vector<TGUID> sets = kyxVC_NodeSets(filter.Nodes[*ATarget.Node]);
      const TkyxVirtualCardQuirk* repeat = nullptr;
      // The list is given out Value times in a row: with sets A and B and a Value of 3 the answer
      // is A, B, A, B, A, B. A Value of 0 or 1 changes nothing.
      if (QuirkFind(TkyxVirtualCardQuirkKind::SetSupportRepeated, ATarget, nullptr, nullptr, &repeat) &&
          repeat->Value > 1) {
        std::vector<TGUID> repeated;
        for (uint32_t i = 0; i < repeat->Value; ++i) repeated.insert(repeated.end(), sets.begin(), sets.end());
        sets.swap(repeated);
      }
      return KsAnswerSetSupport(ARequest, sets, AReturned);
    }
    return KsAnswerSetSupport(ARequest, kyxVC_FilterSets(filter), AReturned);
  }
  if (property.Set == KSPROPSETID_Pin || property.Set == KSPROPSETID_Jack) {
    // The number of pin types is asked without a pin id, so it has to be handled before the size
    // check for KSP_PIN below. A quirk that fails the request takes precedence over one that
    // reports a different number.
    if (property.Set == KSPROPSETID_Pin && property.Id == KSPROPERTY_PIN_CTYPES) {
      if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
      const TkyxVirtualCardQuirk* quirk = nullptr;
      if (QuirkFind(TkyxVirtualCardQuirkKind::PinCTypesFails, ATarget, &property.Set, &property.Id, &quirk))
        return quirk->Value != 0 ? quirk->Value : ERROR_GEN_FAILURE;
      const uint32_t count =
          QuirkFind(TkyxVirtualCardQuirkKind::PinCTypesValue, ATarget, &property.Set, &property.Id, &quirk)
              ? quirk->Value
              : static_cast<uint32_t>(filter.Pins.size());
      return KsAnswer(ARequest, &count, sizeof(count), AReturned);
    }
    if (ARequest.InputSize < sizeof(KSP_PIN)) return ERROR_INVALID_PARAMETER;
    const uint32_t pin = KsRead<KSP_PIN>(ARequest.Input).PinId;
    // Both the index check here and the one on the input size above are relied on by
    // PinPropertyAnswer, which uses the pin index directly.
    if (pin >= filter.Pins.size()) return ERROR_NOT_FOUND;
    return PinPropertyAnswer(AFilter, pin, ARequest, ATarget, AReturned);
  }
  if (property.Set == KSPROPSETID_Topology)
    return KsAnswerTopology(ARequest, filter.Categories, filter.Nodes, filter.Connections, AReturned);
  if (property.Set == KSPROPSETID_General) {
    if (property.Id != KSPROPERTY_GENERAL_COMPONENTID || !KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
    const TkyxVirtualCardQuirk* quirk = nullptr;
    if (QuirkFind(TkyxVirtualCardQuirkKind::ComponentIdFails, ATarget, &property.Set, &property.Id, &quirk))
      return quirk->Value != 0 ? quirk->Value : ERROR_NOT_FOUND;
    return KsAnswer(ARequest, &filter.ComponentId, sizeof(KSCOMPONENTID), AReturned);
  }
  if (property.Set == KSPROPSETID_Connection) {
    // The filter's state is the highest of its open pins'.
    if (property.Id != KSPROPERTY_CONNECTION_STATE || !KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
    if (QuirkFind(TkyxVirtualCardQuirkKind::StateNotReady, ATarget, &property.Set, &property.Id))
      return ERROR_NOT_READY;
    // A filter without an open pin reports 0. With pins in states 1 and 3 the answer is 3.
    uint32_t state = 0;
    for (const TkyxVirtualCardObject* object : FObjects)
      if (object->FIsPin && object->FFilter == AFilter) state = std::max(state, object->FState);
    return KsAnswer(ARequest, &state, sizeof(state), AReturned);
  }
  if (kyxVC_IsNodeSet(property.Set)) return NodePropertyAnswer(AFilter, ARequest, ATarget, AReturned);
  return ERROR_NOT_FOUND;
}

uint32_t TkyxVirtualCard::PinPropertyAnswer(uint32_t AFilter, uint32_t APin, const TKsIoRequest& ARequest,
                                            const TTarget& ATarget, uint32_t& AReturned) {
  const TkyxVirtualCardPin& pin = FDescription.Filters[AFilter].Pins[APin];
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  (void)ATarget;
  if (property.Set == KSPROPSETID_Jack) {
    if (property.Id != KSPROPERTY_JACK_DESCRIPTION || !KsPropertyIsGet(flags) || pin.Jacks.empty()) return ERROR_NOT_FOUND;
    return KsAnswerItems(ARequest, pin.Jacks, AReturned);
  }
  // A proposal is a SET with its format in the output buffer. The format is checked against the
  // pin's ranges and the check's result is the answer; nothing is stored, so a proposal does not
  // touch pins that are open.
  if (property.Id == KSPROPERTY_PIN_PROPOSEDATAFORMAT) {
    if ((flags & KSPROPERTY_TYPE_SET) == 0) return ERROR_NOT_FOUND;
    TkyxVCFormat format;
    return kyxVC_FormatCheck(pin, static_cast<const uint8_t*>(ARequest.Output), ARequest.OutputSize, format);
  }
  if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_PIN_CINSTANCES: {
      const KSPIN_CINSTANCES value{pin.PossibleCount, FPins[AFilter][APin].CurrentCount};
      return KsAnswer(ARequest, &value, sizeof(value), AReturned);
    }
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
      // The global count adds this card's open instances to the fixed number in use elsewhere: 2
      // elsewhere and 1 open here are reported as 3.
      const KSPIN_CINSTANCES value{pin.GlobalPossibleCount,
                                   pin.GlobalCurrentElsewhere + FPins[AFilter][APin].CurrentCount};
      return KsAnswer(ARequest, &value, sizeof(value), AReturned);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES:
      return KsAnswer(ARequest, &pin.NecessaryInstances, sizeof(uint32_t), AReturned);
    case KSPROPERTY_PIN_DATAFLOW:
      return KsAnswer(ARequest, &pin.DataFlow, sizeof(uint32_t), AReturned);
    case KSPROPERTY_PIN_COMMUNICATION:
      return KsAnswer(ARequest, &pin.Communication, sizeof(uint32_t), AReturned);
    case KSPROPERTY_PIN_CATEGORY:
      return KsAnswer(ARequest, &pin.Category, sizeof(TGUID), AReturned);
    case KSPROPERTY_PIN_NAME:
      return KsAnswerString(ARequest, pin.Name, AReturned);
    case KSPROPERTY_PIN_INTERFACES:
      return KsAnswerItems(ARequest, pin.Interfaces, AReturned);
    case KSPROPERTY_PIN_MEDIUMS:
      return KsAnswerItems(ARequest, pin.Mediums, AReturned);
    case KSPROPERTY_PIN_DATARANGES:
      return KsAnswerRanges(ARequest, pin.DataRanges, AReturned);
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES:
      return KsAnswerRanges(ARequest, pin.ConstrainedDataRanges, AReturned);
    case KSPROPERTY_PIN_PHYSICALCONNECTION: {
      if (pin.PhysicalConnectionLink.empty()) return ERROR_NOT_FOUND;
      // KSPIN_PHYSICALCONNECTION: Size, Pin, then the link as a wide string.
      std::string wide = Utf8ToUtf16LE(pin.PhysicalConnectionLink);
      // Two zero bytes end the UTF-16 text, and the size counts them along with the two 4-byte
      // fields in front. A link of three ASCII characters takes 6 + 2 bytes, so the size is 8 + 8
      // = 16.
      wide.append(2, '\0');
      std::vector<uint8_t> bytes;
      KsAppend(bytes, static_cast<uint32_t>(8 + wide.size()));
      KsAppend(bytes, pin.PhysicalConnectionPin);
      bytes.insert(bytes.end(), wide.begin(), wide.end());
      return KsAnswerBytes(ARequest, bytes, AReturned);
    }
    default:
      return ERROR_NOT_FOUND;
  }
}

// Stores a value for one channel, or for all with -1, and returns true if at least one stored
// value changed. It neither signals nor writes the journal; that is left to the callers, which
// hold FLock.
bool TkyxVirtualCard::NodeValueApply(uint32_t, uint32_t, TkyxVirtualCardNodeProperty& AProperty, int32_t AChannel,
                                     int32_t AValue) {
  int32_t value = AValue;
  if (AProperty.Kind == TkyxVirtualCardValueKind::Bool) {
    value = AValue != 0 ? 1 : 0;
  } else {
    // The value is clamped and then moved to the nearest step counted from Minimum. With limits
    // -100 and 7 and a step of 10, the value 4 gives (104 + 5) / 10 * 10 = 100 and so 0. The value
    // 7 gives 110 and so 10, which the last line cuts back to 7. The 64-bit type keeps the sums
    // from overflowing, and a step of 0 counts as 1.
    int64_t v = std::clamp<int64_t>(AValue, AProperty.Minimum, AProperty.Maximum);
    const int64_t step = std::max<uint32_t>(AProperty.Step, 1);
    v = AProperty.Minimum + (v - AProperty.Minimum + step / 2) / step * step;
    value = static_cast<int32_t>(std::min<int64_t>(v, AProperty.Maximum));
  }
  bool changed = false;
  for (size_t i = 0; i < AProperty.Values.size(); ++i) {
    if (AChannel != -1 && static_cast<size_t>(AChannel) != i) continue;
    // The comparison stands before the assignment, which would otherwise hide the difference.
    changed = changed || AProperty.Values[i] != value;
    AProperty.Values[i] = value;
  }
  return changed;
}

void TkyxVirtualCard::NodeEventsSignal(uint32_t AFilter, uint32_t ANode, uint32_t APropertyId) {
  // One signal is queued per registration, so an event registered twice for the node is set twice.
  // Setting them is left to DeferredRun, as FLock is held here.
  for (const TEventEntry& e : FEvents)
    if (e.Filter == AFilter && e.Node == ANode) FDeferredSignals.push_back(e.Signal);
  // Node and property are packed into one number: node 3 and property 4 give 3 * 256 + 4 = 772.
  // Property ids have to stay below 256 for the pair to remain distinct.
  FDeferredMixerChanges.emplace_back(AFilter, ANode * 256 + APropertyId);
}

uint32_t TkyxVirtualCard::NodePropertyAnswer(uint32_t AFilter, const TKsIoRequest& ARequest, const TTarget& ATarget,
                                             uint32_t& AReturned) {
  TkyxVirtualCardFilter& filter = FDescription.Filters[AFilter];
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (ARequest.InputSize < sizeof(KSP_NODE) || !ATarget.Node) return ERROR_INVALID_PARAMETER;
  // This test needs the unmasked flags, since the topology bit has been removed from the local
  // copy.
  if ((property.Flags & KSPROPERTY_TYPE_TOPOLOGY) &&
      QuirkFind(TkyxVirtualCardQuirkKind::TopologyFlagRefused, ATarget, &property.Set, &property.Id))
    return ERROR_NOT_FOUND;
  const uint32_t node = *ATarget.Node;
  TkyxVirtualCardNodeProperty* p = kyxVC_NodePropertyFind(FDescription, AFilter, node, property.Set, property.Id);
  if (p == nullptr) return ERROR_NOT_FOUND;

  if (flags & KSPROPERTY_TYPE_BASICSUPPORT) {
    const std::vector<uint8_t> bytes = kyxVC_BasicSupport(*p);
    // A quirk may misreport the size for a buffer of the header alone.
    const TkyxVirtualCardQuirk* quirk = nullptr;
    if (ARequest.OutputSize == sizeof(KSPROPERTY_DESCRIPTION) &&
        QuirkFind(TkyxVirtualCardQuirkKind::BasicSupportHeaderSize, ATarget, &property.Set, &property.Id, &quirk) &&
        quirk->Value != 0) {
      // The quirk can report more or less than the 40-byte header. A Value of 60 copies 40 bytes
      // and reports 60, while 20 copies and reports 20. The copy is limited because the buffer
      // holds no more than the header.
      const uint32_t written = std::min<uint32_t>(quirk->Value, sizeof(KSPROPERTY_DESCRIPTION));
      std::memcpy(ARequest.Output, bytes.data(), written);
      AReturned = quirk->Value;
      return ERROR_SUCCESS;
    }
    return KsAnswerBasicSupport(ARequest, bytes, AReturned);
  }

  // The channel: the value of one channel, -1 for all of them (a GET then
  // answers the first).
  int32_t channel = 0;
  // A property without channels ignores the channel in the request and uses its first value. For
  // the others the channel must be given and be either -1 or an index into Values.
  if (p->PerChannel) {
    if (!ATarget.Channel) return ERROR_INVALID_PARAMETER;
    channel = *ATarget.Channel;
    if (channel != -1 && (channel < 0 || static_cast<size_t>(channel) >= p->Values.size()))
      return ERROR_INVALID_PARAMETER;
    if (channel == -1 &&
        QuirkFind(TkyxVirtualCardQuirkKind::MasterChannelRefused, ATarget, &property.Set, &property.Id))
      return ERROR_INVALID_PARAMETER;
  }
  const bool boolOne = p->Kind == TkyxVirtualCardValueKind::Bool &&
                       QuirkFind(TkyxVirtualCardQuirkKind::BooleanSizeOne, ATarget, &property.Set, &property.Id);
  const bool longEight = p->Kind == TkyxVirtualCardValueKind::Long &&
                         QuirkFind(TkyxVirtualCardQuirkKind::LongSizeEight, ATarget, &property.Set, &property.Id);
  // Checked ahead of GET and SET alike, so under this quirk a size query with an empty buffer is
  // refused too.
  if (longEight && ARequest.OutputSize != 8) return ERROR_INVALID_PARAMETER;
  const TkyxVirtualCardQuirk* getFails = nullptr;
  if (KsPropertyIsGet(flags) &&
      QuirkFind(TkyxVirtualCardQuirkKind::NodeGetFails, ATarget, &property.Set, &property.Id, &getFails))
    return getFails->Value != 0 ? getFails->Value : ERROR_GEN_FAILURE;
  if (KsPropertyIsGet(flags)) {
    const int32_t value = p->Values[channel == -1 ? 0 : static_cast<size_t>(channel)];
    if (longEight) {
      const int64_t wide = value;
      return KsAnswer(ARequest, &wide, sizeof(wide), AReturned);
    }
    if (boolOne) {
      // An empty buffer asks for the size, which is one byte here. After that no size but 1 is
      // accepted, so a caller that sends a 4-byte boolean is refused.
      if (ARequest.Output == nullptr && ARequest.OutputSize == 0) {
        AReturned = 1;
        return ERROR_MORE_DATA;
      }
      if (ARequest.OutputSize != 1) return ERROR_INVALID_PARAMETER;
      const uint8_t byte = value != 0 ? 1 : 0;
      return KsAnswer(ARequest, &byte, 1, AReturned);
    }
    return KsAnswer(ARequest, &value, sizeof(value), AReturned);
  }
  if ((flags & KSPROPERTY_TYPE_SET) && (flags & KSPROPERTY_TYPE_GET) == 0) {
    // The value of a SET travels in the output buffer.
    int32_t value = 0;
    if (boolOne) {
      if (ARequest.Output == nullptr || ARequest.OutputSize != 1) return ERROR_INVALID_PARAMETER;
      value = *static_cast<const uint8_t*>(ARequest.Output);
    } else if (longEight) {
      if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
      const auto wide = KsRead<int64_t>(ARequest.Output);
      // The stored values have 32 bits, so a wide value that does not fit is refused before the
      // cast could change it.
      if (wide < INT32_MIN || wide > INT32_MAX) return ERROR_INVALID_PARAMETER;
      value = static_cast<int32_t>(wide);
    } else {
      if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
      if (ARequest.OutputSize < sizeof(int32_t)) return ERROR_INSUFFICIENT_BUFFER;
      value = KsRead<int32_t>(ARequest.Output);
    }
    // With this quirk a plain 1 is not taken for true. A value of -1 passes, and NodeValueApply
    // stores it as 1.
    if (p->Kind == TkyxVirtualCardValueKind::Bool && value == 1 &&
        QuirkFind(TkyxVirtualCardQuirkKind::BooleanTrueAllBits, ATarget, &property.Set, &property.Id))
      return ERROR_INVALID_PARAMETER;
    const TkyxVirtualCardQuirk* setFails = nullptr;
    if (QuirkFind(TkyxVirtualCardQuirkKind::NodeSetFails, ATarget, &property.Set, &property.Id, &setFails))
      return setFails->Value != 0 ? setFails->Value : ERROR_GEN_FAILURE;
    const bool isBool = p->Kind == TkyxVirtualCardValueKind::Bool;
    // Just writes that got past the refusals above are recorded, including those that change
    // nothing. The number is the one requested, before clamping and stepping, and booleans become
    // 0 or 1. At capacity the oldest entry makes room.
    if (FJournal.size() >= CkyxVirtualCard_JournalCapacity) FJournal.pop_front();
    FJournal.push_back({AFilter, node, filter.Nodes[node].Name, property.Set, property.Id,
                        p->PerChannel ? channel : -1, isBool ? (value != 0 ? 1 : 0) : value, isBool});
    // The result of NodeValueApply is not enough here, because the quirk below may alter the
    // values once more. Comparing with this copy judges the final state.
    const std::vector<int32_t> before = p->Values;
    NodeValueApply(AFilter, node, *p, channel, value);
    const TkyxVirtualCardQuirk* atMaximum = nullptr;
    // The requested value is tested, so one above the maximum counts as well. With a Maximum of 0
    // and a quirk Value of 655 the channels end up at -655; a Value of 0 takes off 1.
    if (p->Kind == TkyxVirtualCardValueKind::Long && value >= p->Maximum &&
        QuirkFind(TkyxVirtualCardQuirkKind::MaximumReadBack, ATarget, &property.Set, &property.Id, &atMaximum)) {
      // The driver keeps something below the maximum it was given.
      const int32_t stored = p->Maximum - static_cast<int32_t>(atMaximum->Value != 0 ? atMaximum->Value : 1);
      for (size_t i = 0; i < p->Values.size(); ++i)
        if (channel == -1 || static_cast<size_t>(channel) == i) p->Values[i] = stored;
    }
    if (p->Values != before) NodeEventsSignal(AFilter, node, p->Id);
    AReturned = 0;
    return ERROR_SUCCESS;
  }
  return ERROR_INVALID_PARAMETER;
}

uint32_t TkyxVirtualCard::PinInstancePropertyAnswer(TkyxVirtualCardObject* APin, const TKsIoRequest& ARequest,
                                                    const TTarget& ATarget, uint32_t& AReturned) {
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  const TkyxVirtualCardPin& pin = FDescription.Filters[APin->FFilter].Pins[APin->FPin];
  // Node and topology requests on a pin reach its filter's topology.
  // KSPROPSETID_Audio without a node (position, latency) is the pin's own.
  const bool pinAudio = property.Set == KSPROPSETID_Audio && ARequest.InputSize < sizeof(KSP_NODE) &&
                        (flags & KSPROPERTY_TYPE_SETSUPPORT) == 0;
  const bool nodeRequest = !pinAudio && (kyxVC_IsNodeSet(property.Set) || property.Set == KSPROPSETID_Topology ||
                                         ((flags & KSPROPERTY_TYPE_SETSUPPORT) && ATarget.Node &&
                                          *ATarget.Node != KSFILTER_NODE));
  if (nodeRequest) {
    // The pin is removed from the target, so a quirk bound to a pin does not apply. The filter
    // answers as if the request had come through its own handle.
    TTarget target = ATarget;
    target.Pin.reset();
    return FilterPropertyAnswer(APin->FFilter, ARequest, target, AReturned);
  }
  // This comes before the general set-support answer, so a support probe for the real-time set
  // also goes to RtAudioPropertyAnswer.
  if (property.Set == KSPROPSETID_RtAudio) return RtAudioPropertyAnswer(APin, ARequest, ATarget, AReturned);
  if (flags & KSPROPERTY_TYPE_SETSUPPORT) {
    std::vector<TGUID> sets{KSPROPSETID_Connection};
    // The Audio set is offered just for a streaming pin, and the real-time set follows the pin's
    // description.
    if (APin->FStream.Streaming) sets.push_back(KSPROPSETID_Audio);
    if (pin.RealTime) sets.push_back(KSPROPSETID_RtAudio);
    return KsAnswerSetSupport(ARequest, sets, AReturned);
  }
  if (pinAudio) return AudioPinPropertyAnswer(APin, ARequest, AReturned);
  if (property.Set != KSPROPSETID_Connection) return ERROR_NOT_FOUND;
  switch (property.Id) {
    case KSPROPERTY_CONNECTION_STATE:
      if (KsPropertyIsGet(flags)) {
        if (QuirkFind(TkyxVirtualCardQuirkKind::StateNotReady, ATarget, &property.Set, &property.Id))
          return ERROR_NOT_READY;
        return KsAnswer(ARequest, &APin->FState, sizeof(uint32_t), AReturned);
      }
      if (flags == KSPROPERTY_TYPE_SET) {
        // A device that is not ready takes no state change either.
        if (QuirkFind(TkyxVirtualCardQuirkKind::StateNotReady, ATarget, &property.Set, &property.Id))
          return ERROR_NOT_READY;
        if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
        if (ARequest.OutputSize < sizeof(uint32_t)) return ERROR_INSUFFICIENT_BUFFER;
        const auto state = KsRead<uint32_t>(ARequest.Output);
        // The states run from 0 to 3: stop, acquire, pause and run.
        if (state > 3) return ERROR_INVALID_PARAMETER;
        return PinStateChange(APin, state);
      }
      return ERROR_NOT_FOUND;
    case KSPROPERTY_CONNECTION_DATAFORMAT:
      if (KsPropertyIsGet(flags))
        return KsAnswer(ARequest, APin->FFormat.data(), static_cast<uint32_t>(APin->FFormat.size()), AReturned);
      if (flags == KSPROPERTY_TYPE_SET) {
        TkyxVCFormat format;
        const auto* data = static_cast<const uint8_t*>(ARequest.Output);
        const uint32_t check = kyxVC_FormatCheck(pin, data, ARequest.OutputSize, format);
        // The format is judged before the pin's state, so a bad format is named as such even while
        // the pin is running. A good one is taken only in state 0, and otherwise the answer is
        // ERROR_BUSY.
        if (check != ERROR_SUCCESS) return check;
        if (APin->FState != 0) return ERROR_BUSY;
        if (APin->FStream.Streaming && !PinRateCheck(format.Rate, APin)) return ERROR_NOT_SUPPORTED;
        // FormatSize decides how much is kept; bytes behind the format in a larger buffer are
        // dropped.
        APin->FFormat.assign(data, data + KsRead<KSDATAFORMAT>(data).FormatSize);
        PinStreamFormatTake(APin);
        return ERROR_SUCCESS;
      }
      return ERROR_NOT_FOUND;
    default:
      return StreamConnectionPropertyAnswer(APin, ARequest, AReturned);
  }
}

// ---------------------------------------------------------------------------
// Events.

uint32_t TkyxVirtualCard::EnableEventRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  // The event behind the caller's handle is looked up before the card's
  // lock is taken: the layer's handle table has a lock of its own.
  IRef<IKsEventSignal> signal;
  KSEVENTDATA data{};
  // This only collects the event data. A missing or short buffer is not an error yet, because a
  // basic-support query works without one; the checks follow under the lock.
  if (request.Output != nullptr && request.OutputSize >= sizeof(KSEVENTDATA)) {
    data = KsRead<KSEVENTDATA>(request.Output);
    if (data.NotificationType == KSEVENTF_EVENT_HANDLE) signal = KsEventSignalGet(data.Event);
  }
  uint32_t result = ERROR_SUCCESS;
  {
    TCriticalSectionGuard guard(FLock);
    const TTarget target = TargetOf(AObject, request, true);
    // The checks sit in a lambda so that each early return still passes the LogAdd below. Their
    // order decides which error is reported when several things are wrong.
    result = [&]() -> uint32_t {
      if (request.Input == nullptr || request.InputSize < sizeof(KSEVENT)) return ERROR_INVALID_PARAMETER;
      const auto event = KsRead<KSEVENT>(request.Input);
      // Control-change events are taken on filter handles alone; a pin or allocator object answers
      // ERROR_NOT_FOUND.
      if (event.Set != KSEVENTSETID_AudioControlChange || event.Id != KSEVENT_CONTROL_CHANGE ||
          AObject->FKind != TkyxVirtualCardObjectKind::Filter)
        return ERROR_NOT_FOUND;
      if (request.InputSize < sizeof(KSE_NODE) || !target.Node) return ERROR_INVALID_PARAMETER;
      const TkyxVirtualCardFilter& filter = FDescription.Filters[AObject->FFilter];
      if (*target.Node >= filter.Nodes.size() || filter.Nodes[*target.Node].Properties.empty()) return ERROR_NOT_FOUND;
      // A support query ends here, before the event data is examined, and registers nothing.
      if (event.Flags & KSEVENT_TYPE_BASICSUPPORT) {
        if ((event.Flags & KSEVENT_TYPE_TOPOLOGY) &&
            QuirkFind(TkyxVirtualCardQuirkKind::EventBasicSupportTopologyRefused, target, &event.Set, &event.Id))
          return ERROR_NOT_FOUND;
        return ERROR_SUCCESS;
      }
      if ((event.Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT)) == 0) return ERROR_INVALID_PARAMETER;
      if (request.Output == nullptr || request.OutputSize < sizeof(KSEVENTDATA)) return ERROR_INSUFFICIENT_BUFFER;
      if (data.NotificationType != KSEVENTF_EVENT_HANDLE) return ERROR_NOT_SUPPORTED;
      if (!signal) return ERROR_INVALID_HANDLE;
      // The entry keeps the caller's handle value, by which DisableEventRequest finds it again,
      // and the signal looked up for it, which is what gets set.
      FEvents.push_back(TEventEntry{AObject, AObject->FFilter, *target.Node, data.Event, signal});
      return ERROR_SUCCESS;
    }();
    LogAdd(request, target, result, AReturned);
  }
  DeferredRun();
  return result;
}

uint32_t TkyxVirtualCard::DisableEventRequest(TkyxVirtualCardObject* AObject, IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  uint32_t result = ERROR_SUCCESS;
  {
    TCriticalSectionGuard guard(FLock);
    TTarget target;
    target.Filter = AObject->FFilter;
    if (request.Input == nullptr || request.InputSize == 0) {
      // No event named: every event of the handle goes.
      std::erase_if(FEvents, [&](const TEventEntry& e) { return e.Object == AObject; });
    } else if (request.InputSize < sizeof(KSEVENTDATA)) {
      result = ERROR_INVALID_PARAMETER;
    } else {
      const auto data = KsRead<KSEVENTDATA>(request.Input);
      // The match is by file object and handle value, and one entry goes per call. An event
      // enabled twice with the same handle has to be disabled twice.
      auto it = std::find_if(FEvents.begin(), FEvents.end(), [&](const TEventEntry& e) {
        return e.Object == AObject && e.EventHandle == data.Event;
      });
      if (it == FEvents.end()) {
        result = ERROR_NOT_FOUND;
      } else {
        // The request itself names no node, so the log takes it from the entry, which must be read
        // before it is erased.
        target.Node = it->Node;
        FEvents.erase(it);
      }
    }
    // The input is a KSEVENTDATA, not a request: log the code and sizes only.
    TKsIoRequest logged = request;
    logged.Input = nullptr;
    LogAdd(logged, target, result, AReturned);
  }
  DeferredRun();
  return result;
}

// ---------------------------------------------------------------------------
// Pin creation.

uint32_t TkyxVirtualCard::PinCreateRequest(TkyxVirtualCardObject* AFilter, const KSPIN_CONNECT* AConnect,
                                           uint32_t AConnectSize, IRef<IKsObject>& APin) {
  // The lock is held for the whole creation, so the limit test and the raising of the count form
  // one step and two callers cannot both take the last free instance.
  TCriticalSectionGuard guard(FLock);
  if (AConnect == nullptr || AConnectSize < sizeof(KSPIN_CONNECT)) return ERROR_INVALID_PARAMETER;
  const TkyxVirtualCardFilter& filter = FDescription.Filters[AFilter->FFilter];
  const KSPIN_CONNECT connect = KsRead<KSPIN_CONNECT>(AConnect);
  if (connect.PinId >= filter.Pins.size()) return ERROR_NOT_FOUND;
  const TkyxVirtualCardPin& pin = filter.Pins[connect.PinId];
  // A caller can connect only to a pin that accepts connections, which means the sink and both
  // kinds.
  if (pin.Communication != KSPIN_COMMUNICATION_SINK && pin.Communication != KSPIN_COMMUNICATION_BOTH)
    return ERROR_NOT_SUPPORTED;
  const bool interfaceKnown = std::any_of(pin.Interfaces.begin(), pin.Interfaces.end(), [&](const KSPIN_INTERFACE& i) {
    return i.Set == connect.Interface.Set && i.Id == connect.Interface.Id;
  });
  if (!interfaceKnown) return ERROR_NO_MATCH;
  // The format follows the connect structure directly in the same buffer, so its length is
  // whatever remains of AConnectSize.
  const auto* formatData = reinterpret_cast<const uint8_t*>(AConnect) + sizeof(KSPIN_CONNECT);
  TkyxVCFormat format;
  const uint32_t check = kyxVC_FormatCheck(pin, formatData, AConnectSize - sizeof(KSPIN_CONNECT), format);
  if (check != ERROR_SUCCESS) return check;

  TTarget target;
  target.Filter = AFilter->FFilter;
  target.Pin = connect.PinId;
  // QuirkFind does not look at formats, so the list is walked here. A field of 0, or a null
  // subformat, fits everything: a quirk with just SampleRate 96000 refuses that rate for all bit
  // depths and channel counts, but lets 48000 through.
  for (const TkyxVirtualCardQuirk& q : FDescription.Quirks) {
    if (q.Kind != TkyxVirtualCardQuirkKind::PinCreateFails) continue;
    if ((q.Filter && *q.Filter != target.Filter) || (q.Pin && *q.Pin != connect.PinId)) continue;
    if ((q.SampleRate != 0 && q.SampleRate != format.Rate) || (q.BitsPerSample != 0 && q.BitsPerSample != format.Bits) ||
        (q.Channels != 0 && q.Channels != format.Channels) ||
        (q.SubFormat != CkyxVC_NullGUID && q.SubFormat != format.SubFormat))
      continue;
    return q.Value != 0 ? q.Value : ERROR_GEN_FAILURE;
  }

  TPinState& state = FPins[AFilter->FFilter][connect.PinId];
  // Both limits must have room. With a global limit of 4, 3 instances in use elsewhere and 1 open
  // here, 3 + 1 >= 4 refuses the pin even if its own limit allows more. A global limit of 0 means
  // there is none.
  if (state.CurrentCount >= pin.PossibleCount ||
      (pin.GlobalPossibleCount > 0 && pin.GlobalCurrentElsewhere + state.CurrentCount >= pin.GlobalPossibleCount))
    return ERROR_NO_SYSTEM_RESOURCES;
  // One sample clock per card: every streaming pin instance runs at its rate.
  if (!PinRateCheck(format.Rate, nullptr)) return ERROR_NOT_SUPPORTED;
  const uint32_t formatSize = KsRead<KSDATAFORMAT>(formatData).FormatSize;
  // The refusals all lie above, so a refused request leaves the counts as they were. APin takes
  // ownership at once and FObjects stores the pointer besides, which is why ObjectClosed has to
  // remove it there.
  auto* object = new TkyxVirtualCardObject(this, AFilter->FFilter, connect.PinId,
                                           std::vector<uint8_t>(formatData, formatData + formatSize));
  APin = IRef<IKsObject>(object);
  object->FStream.Priority = connect.Priority;
  PinStreamFormatTake(object);
  // Set together with the raised count, so that ObjectClosed knows it has one to take back.
  object->FCounted = true;
  ++state.CurrentCount;
  ++state.CreatedCount;
  FObjects.push_back(object);
  return ERROR_SUCCESS;
}

// ---------------------------------------------------------------------------
// The driver.

std::string TkyxVirtualCardDriver::NameGet() { return "kyx virtual card"; }

uint32_t TkyxVirtualCardDriver::Open(std::string_view APath, uint32_t, IRef<IKsObject>& AObject) {
  TCriticalSectionGuard guard(FLock);
  // The first card that knows the path decides. If a quirk makes it refuse, its error is returned
  // and no further card is tried. The driver's lock is held while the card takes its own, so a
  // card must not call the driver under FLock.
  for (const auto& card : FCards) {
    if (const auto filter = card->FilterFind(APath)) return card->FilterOpenRequest(*filter, AObject);
  }
  return ERROR_FILE_NOT_FOUND;
}

namespace {

// A card that comes or goes tells the device-change observers of each of
// its device interfaces, under every class it is registered with.
void kyxVirtualCard_InterfacesPost(TkyxVirtualCard& ACard, bool AArrival) {
  for (uint32_t i = 0; i < ACard.FilterCountGet(); ++i) {
    const TkyxVirtualCardFilter filter = ACard.FilterGet(i);
    const std::string path = ACard.DevicePathGet(i);
    std::vector<TGUID> classes{filter.InterfaceClass};
    classes.insert(classes.end(), filter.InterfaceAliases.begin(), filter.InterfaceAliases.end());
    for (const TGUID& cls : classes)
      if (AArrival)
        KsDeviceInterfaceArrival(cls, path);
      else
        KsDeviceInterfaceRemoveComplete(cls, path);
  }
}

}  // namespace

IRef<TkyxVirtualCard> TkyxVirtualCardDriver::CardAdd(TkyxVirtualCardDescription ADescription) {
  IRef<TkyxVirtualCard> card;
  {
    TCriticalSectionGuard guard(FLock);
    // Names must differ in more than case, because device paths are built from the card's name and
    // Open compares them without regard to case.
    for (const auto& c : FCards)
      if (SameText(c->NameGet(), ADescription.Name))
        throw EArgumentException("A virtual card named \"" + ADescription.Name + "\" exists already");
    card = IRef<TkyxVirtualCard>(new TkyxVirtualCard(std::move(ADescription)));
    FCards.push_back(card);
  }
  // Posted after the driver's lock is released, so that an observer may call the driver back. The
  // card is in the list by then and its paths can be opened.
  kyxVirtualCard_InterfacesPost(*card, true);
  return card;
}

void TkyxVirtualCardDriver::CardRestore(const IRef<TkyxVirtualCard>& ACard, size_t AIndex) {
  if (!ACard) throw EArgumentException("No virtual card to restore");
  {
    TCriticalSectionGuard guard(FLock);
    for (const auto& c : FCards) {
      if (c.get() == ACard.get()) throw EArgumentException("The virtual card \"" + ACard->NameGet() + "\" is present");
      if (SameText(c->NameGet(), ACard->NameGet()))
        throw EArgumentException("A virtual card named \"" + ACard->NameGet() + "\" exists already");
    }
    // An index beyond the end appends the card: with three cards present, an AIndex of 7 becomes
    // 3.
    FCards.insert(FCards.begin() + static_cast<std::ptrdiff_t>(std::min(AIndex, FCards.size())), ACard);
  }
  kyxVirtualCard_InterfacesPost(*ACard, true);
}

bool TkyxVirtualCardDriver::CardRemove(TkyxVirtualCard* ACard) {
  IRef<TkyxVirtualCard> card;
  {
    TCriticalSectionGuard guard(FLock);
    auto it = std::find_if(FCards.begin(), FCards.end(), [&](const auto& c) { return c.get() == ACard; });
    if (it == FCards.end()) return false;
    // This reference keeps the card alive after it has left the list, as the removal notices below
    // still read its filters and paths. The card goes from the list first, so an observer that
    // reacts to a notice can no longer open it.
    card = *it;
    FCards.erase(it);
  }
  kyxVirtualCard_InterfacesPost(*card, false);
  return true;
}

std::vector<IRef<TkyxVirtualCard>> TkyxVirtualCardDriver::CardsGet() {
  TCriticalSectionGuard guard(FLock);
  // The caller gets its own list of references, so the cards in it stay valid even if they are
  // removed from the driver afterwards.
  return FCards;
}

IRef<TkyxVirtualCard> TkyxVirtualCardDriver::CardGet(std::string_view AName) {
  TCriticalSectionGuard guard(FLock);
  for (const auto& card : FCards)
    if (SameText(card->NameGet(), AName)) return card;
  return nullptr;
}

std::vector<std::string> TkyxVirtualCardDriver::DevicePathsGet() {
  TCriticalSectionGuard guard(FLock);
  std::vector<std::string> paths;
  // The paths come out card by card in the list's order, and within a card in the order of its
  // filters.
  for (const auto& card : FCards)
    for (uint32_t i = 0; i < card->FilterCountGet(); ++i) paths.push_back(card->DevicePathGet(i));
  return paths;
}

}  // namespace kyx
