/*
 * Serves a card's filter as a kernel-streaming object: descriptions come from a shared constant
 * model, while volume, mute, source and jack values are read live from ALSA. A request goes from
 * Property to FilterProperty, which hands it to PinProperty or NodeProperty by property set; node
 * values then pass through a mixer handle guarded by one lock. Changes come the other way, from a
 * control watcher to ControlsChanged, which lets the mixer catch up and then signals the events
 * enabled here. Pins are wrapped on creation, so that a process-wide registry can count them and
 * know their states.
 */
#include "platform/ks/alsa/KsAlsaFilter.h"

#include <alsa/asoundlib.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/ks/alsa/KsAlsaControlWatcher.h"
#include "platform/ks/alsa/KsAlsaMapping.h"
#include "platform/ks/alsa/KsAlsaPin.h"

namespace kyx {

namespace {

// OLE automation value types of the basic-support answers.
constexpr uint32_t CKsAlsaFilter_VT_I4 = 3;
constexpr uint32_t CKsAlsaFilter_VT_BOOL = 11;
constexpr uint32_t CKsAlsaFilter_VT_UI4 = 19;
// How long a change the control device reported may take to reach the
// filter's own mixer handle (plugin devices hear the server on separate
// connections), so that a reader woken by the event sees the new value.
constexpr auto CKsAlsaFilter_CatchUpWait = std::chrono::milliseconds(200);

// A kind of node answers to one property id, and NodeProperty refuses a request with another. The
// return after the switch covers a value outside the cases, treated as a volume.
uint32_t KsAlsaFilter_NodePropertyId(EKsAlsaNodeKind AKind) {
  switch (AKind) {
    case EKsAlsaNodeKind::Volume:
      return KSPROPERTY_AUDIO_VOLUMELEVEL;
    case EKsAlsaNodeKind::Mute:
      return KSPROPERTY_AUDIO_MUTE;
    case EKsAlsaNodeKind::Mux:
      return KSPROPERTY_AUDIO_MUX_SOURCE;
  }
  return KSPROPERTY_AUDIO_VOLUMELEVEL;
}

// The basic-support answer of a node's property: a description, one member
// group and its members. A volume has one stepped range per channel; a
// mute has the empty multichannel group that drivers answer for
// per-channel booleans; a source selector has one range over its items.
std::vector<uint8_t> KsAlsaFilter_BasicSupport(const TKsAlsaNode& ANode) {
  KSPROPERTY_MEMBERSHEADER members{};
  std::vector<KSPROPERTY_STEPPING_LONG> steps;
  uint32_t type = CKsAlsaFilter_VT_I4;
  const uint32_t channels = std::max<uint32_t>(ANode.Channels, 1);
  switch (ANode.Kind) {
    case EKsAlsaNodeKind::Volume:
      // The channels share one range, repeated for each, so a stereo node carries two equal
      // entries. A step of 0 is raised to 1, as in KsAlsaFilter_LevelSnap, so that what is
      // announced is what a SET rounds to.
      steps.assign(channels, KSPROPERTY_STEPPING_LONG{std::max<uint32_t>(ANode.Step, 1), 0, {ANode.Minimum, ANode.Maximum}});
      members = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), channels,
                 KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
      break;
    case EKsAlsaNodeKind::Mute:
      type = CKsAlsaFilter_VT_BOOL;
      // No ranges follow: the member size is 0, while the count still tells the number of
      // channels.
      members = {0, 0, channels, KSPROPERTY_MEMBER_FLAG_BASICSUPPORT_MULTICHANNEL};
      break;
    case EKsAlsaNodeKind::Mux: {
      type = CKsAlsaFilter_VT_UI4;
      // Three sources give the range 0 to 2. The empty list is caught first because size() - 1 is
      // unsigned and would wrap.
      const auto last = static_cast<int32_t>(ANode.Items.empty() ? 0 : ANode.Items.size() - 1);
      steps.push_back(KSPROPERTY_STEPPING_LONG{1, 0, {0, last}});
      members = {KSPROPERTY_MEMBER_STEPPEDRANGES, sizeof(KSPROPERTY_STEPPING_LONG), 1, 0};
      break;
    }
  }
  return KsBasicSupportDescription(type, members, steps);
}

// --- Levels ----------------------------------------------------------------------------------

// A raw volume of an element without dB data as a level: 20·log10 of its
// share of the span, floored.
int32_t KsAlsaFilter_RawToLevel(long ARaw, long AMin, long AMax) {
  // Without a span there is nothing to divide by, and log10 of 0 is not finite, so both cases end
  // at the floor. Levels are in 1/65536 dB: raw 50 in 0 to 100 is a ratio of 0.5, about -6.02 dB,
  // which gives -394566.
  if (AMax <= AMin || ARaw <= AMin) return CKsAlsaVolumeFloor;
  const double ratio = double(std::min(ARaw, AMax) - AMin) / double(AMax - AMin);
  const double level = std::round(20.0 * std::log10(ratio) * 65536.0);
  return static_cast<int32_t>(std::max<double>(level, CKsAlsaVolumeFloor));
}

// The inverse: the floor (and anything below) is the bottom of the span.
long KsAlsaFilter_LevelToRaw(int32_t ALevel, long AMin, long AMax) {
  if (AMax <= AMin || ALevel <= CKsAlsaVolumeFloor) return AMin;
  if (ALevel >= 0) return AMax;
  // The way back from the example above: -394566 gives a ratio of 0.5 and, in 0 to 100, raw 50.
  const double ratio = std::pow(10.0, double(ALevel) / 65536.0 / 20.0);
  return std::clamp<long>(AMin + std::lround(ratio * double(AMax - AMin)), AMin, AMax);
}

// A level a SET asks for, clamped to the node's range and rounded to its
// step.
int32_t KsAlsaFilter_LevelSnap(const TKsAlsaNode& ANode, int32_t ALevel) {
  // Worked in 64 bits because the distance from Minimum to the level may not fit in 32.
  int64_t v = std::clamp<int64_t>(ALevel, ANode.Minimum, ANode.Maximum);
  const int64_t step = std::max<uint32_t>(ANode.Step, 1);
  // The grid starts at Minimum. With Minimum -100, Maximum -3 and Step 10, -87 becomes -90 and -85
  // becomes -80. A request for -3 rounds to 0, and the last line brings it back to -3, so Maximum
  // can be reached even when it is off the grid.
  v = ANode.Minimum + (v - ANode.Minimum + step / 2) / step * step;
  return static_cast<int32_t>(std::min<int64_t>(v, ANode.Maximum));
}

// --- Open pins ---------------------------------------------------------------------------------

class TKsAlsaFilter_CountedPin;

// The pins open in the process by filter path, so that CINSTANCES tells
// what is open through any handle of the filter, and the filter's state is
// the highest of its open pins' (as the virtual card answers it).
struct TKsAlsaFilter_Instances {
  // Guards the map and the FState of the pins in it. It is held for short lookups, not while a
  // call runs inside a pin.
  std::mutex Lock;
  // Raw pointers: a pin enters itself when constructed and leaves in Release, at the latest from
  // its destructor, so an entry does not outlive its pin.
  std::multimap<std::string, TKsAlsaFilter_CountedPin*> Open;
};

TKsAlsaFilter_Instances& KsAlsaFilter_Instances() {
  static TKsAlsaFilter_Instances instances;
  return instances;
}

uint32_t KsAlsaFilter_InstancesGet(const std::string& APath, uint32_t APin);
uint32_t KsAlsaFilter_StateGet(const std::string& APath);

// A pin as the layer sees it: the pin object itself, counted while open,
// with the state it was last set to.
class TKsAlsaFilter_CountedPin : public TInterfacedObject, public IKsObject {
public:
  TKsAlsaFilter_CountedPin(IRef<IKsObject> APin, const std::string& APath, uint32_t APinId)
      : FPin(std::move(APin)), FPinId(APinId) {
    auto& instances = KsAlsaFilter_Instances();
    std::lock_guard<std::mutex> guard(instances.Lock);
    // Kept for Release. A multimap's iterators stay valid while other entries come and go.
    FEntry = instances.Open.emplace(APath, this);
  }
  ~TKsAlsaFilter_CountedPin() override { Release(); }

  // Passes the request to the wrapped pin and notes the new state after a successful set of the
  // connection state. The request is examined beforehand just to recognise such a set; judging it
  // is left to the pin.
  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override {
    const TKsIoRequest& request = AIo->RequestGet();
    bool stateSet = false;
    if (request.Input != nullptr && request.InputSize >= sizeof(KSPROPERTY) && request.Output != nullptr &&
        request.OutputSize >= sizeof(uint32_t)) {
      const auto property = KsRead<KSPROPERTY>(request.Input);
      stateSet = property.Set == KSPROPSETID_Connection && property.Id == KSPROPERTY_CONNECTION_STATE &&
                 (property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY) == KSPROPERTY_TYPE_SET;
    }
    if (!stateSet) return FPin->Property(AIo, AReturned);
    // State sets of one pin from two threads are recorded in the order the
    // pin took them.
    std::lock_guard<std::mutex> order(FStateSetLock);
    const uint32_t result = FPin->Property(AIo, AReturned);
    // A refused set leaves the recorded state as it was. The registry's lock is taken after the
    // pin has answered, so a slow state change does not hold up counts and state queries.
    if (result == ERROR_SUCCESS) {
      auto& instances = KsAlsaFilter_Instances();
      std::lock_guard<std::mutex> guard(instances.Lock);
      FState = KsRead<uint32_t>(request.Output);
    }
    return result;
  }
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FPin->EnableEvent(AIo, AReturned); }
  uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override { return FPin->DisableEvent(AIo, AReturned); }
  uint32_t Stream(IKsIo* AIo, uint32_t& AReturned) override { return FPin->Stream(AIo, AReturned); }
  uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                     IRef<IKsObject>& APin) override {
    return FPin->PinCreate(AConnect, AConnectSize, ADesiredAccess, APin);
  }
  uint32_t AllocatorCreate(const KSALLOCATOR_FRAMING& AFraming, IRef<IKsObject>& AAllocator) override {
    return FPin->AllocatorCreate(AFraming, AAllocator);
  }
  void Cancel(IKsIo* AIo) override { FPin->Cancel(AIo); }
  // A closed pin leaves the count here, even while references still keep the object alive. The
  // wrapped pin closes first, so it is counted until its own closing is done.
  void Closed() override {
    FPin->Closed();
    Release();
  }

private:
  friend uint32_t KsAlsaFilter_InstancesGet(const std::string& APath, uint32_t APin);
  friend uint32_t KsAlsaFilter_StateGet(const std::string& APath);

  // Reached from both Closed and the destructor. FReleased, checked under the lock, lets the first
  // call erase the entry and makes a later one do nothing; erasing the same iterator twice would
  // be undefined.
  void Release() {
    auto& instances = KsAlsaFilter_Instances();
    std::lock_guard<std::mutex> guard(instances.Lock);
    if (FReleased) return;
    FReleased = true;
    instances.Open.erase(FEntry);
  }

  IRef<IKsObject> FPin;
  uint32_t FPinId = 0;
  // Under the registry's lock.
  uint32_t FState = 0;  // KSSTATE_STOP
  // Taken before the registry's lock and held over the call into the pin. Code that needs both
  // must keep this order, or two threads could deadlock.
  std::mutex FStateSetLock;
  std::multimap<std::string, TKsAlsaFilter_CountedPin*>::iterator FEntry;
  bool FReleased = false;
};

uint32_t KsAlsaFilter_InstancesGet(const std::string& APath, uint32_t APin) {
  auto& instances = KsAlsaFilter_Instances();
  std::lock_guard<std::mutex> guard(instances.Lock);
  // The range holds the pins of this path, whichever handle made them. An unknown path gives an
  // empty range and so 0.
  const auto [first, last] = instances.Open.equal_range(APath);
  return static_cast<uint32_t>(std::count_if(first, last, [&](const auto& e) { return e.second->FPinId == APin; }));
}

uint32_t KsAlsaFilter_StateGet(const std::string& APath) {
  auto& instances = KsAlsaFilter_Instances();
  std::lock_guard<std::mutex> guard(instances.Lock);
  // With no pin open the answer is 0, KSSTATE_STOP; with one pin at 1 and another at 3 it is 3.
  uint32_t state = 0;
  const auto [first, last] = instances.Open.equal_range(APath);
  for (auto it = first; it != last; ++it) state = std::max(state, it->second->FState);
  return state;
}

// --- The filter object -----------------------------------------------------------------------

class TKsAlsaFilterObject : public TKsObjectRefusing {
public:
  explicit TKsAlsaFilterObject(std::shared_ptr<const TKsAlsaFilter> AFilter) : FFilter(std::move(AFilter)) {}
  // Shutdown comes first because the watcher's reports use the mixer handle that is closed here.
  ~TKsAlsaFilterObject() override {
    Shutdown();
    if (FMixer != nullptr) snd_mixer_close(FMixer);
  }

  uint32_t Open();

  uint32_t Property(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t EnableEvent(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t DisableEvent(IKsIo* AIo, uint32_t& AReturned) override;
  uint32_t PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                     IRef<IKsObject>& APin) override;
  // Nothing of a filter is ever kept pending: the refusing Cancel serves.
  void Closed() override { Shutdown(); }

private:
  // One enabled event. Pin tells whether Id numbers a pin or a node, as the two are counted
  // separately. Event is kept so that DisableEvent can find the entry again; Signal is what
  // ControlsChanged sets.
  struct TEventEntry {
    bool Pin = false;
    uint32_t Id = 0;
    HANDLE Event = INVALID_HANDLE_VALUE;
    bool OneShot = false;
    IRef<IKsEventSignal> Signal;
  };

  void Shutdown();
  uint32_t FilterProperty(const TKsIoRequest& ARequest, uint32_t& AReturned);
  uint32_t PinProperty(const TKsIoRequest& ARequest, uint32_t APin, uint32_t& AReturned);
  uint32_t NodeProperty(const TKsIoRequest& ARequest, uint32_t& AReturned);
  std::vector<TGUID> FilterSets() const;

  // The simple-mixer element of a node (the mixer lock held).
  snd_mixer_elem_t* ElementFind(const TKsAlsaNode& ANode);
  std::vector<snd_mixer_selem_channel_id_t> ChannelsOf(snd_mixer_elem_t* AElem, const TKsAlsaNode& ANode);
  uint32_t NodeValueGet(const TKsAlsaNode& ANode, int32_t AChannel, int32_t& AValue);
  uint32_t NodeValueSet(const TKsAlsaNode& ANode, int32_t AChannel, int32_t AValue);
  void MixerEventsTake();

  // The watcher's report: the nodes and bridge pins behind the changed
  // elements are signalled.
  void ControlsChanged(const std::vector<TKsAlsaControlEvent>& AChanges);
  // A changed element of a node and its values as the watcher reads them.
  struct TNodeChange {
    uint32_t Node = 0;
    std::vector<long> Values;
  };
  void MixerCatchUp(const std::vector<TNodeChange>& AChanges);
  bool MixerHolds(const TNodeChange& AChange);

  std::shared_ptr<const TKsAlsaFilter> FFilter;
  // Guards the mixer handle and the elements found through it. Requests and the watcher's reports
  // may come from different threads, and alsa-lib leaves the locking of a mixer to its user.
  std::mutex FMixerLock;
  snd_mixer_t* FMixer = nullptr;
  std::unique_ptr<TKsAlsaControlWatcher> FWatcher;
  // Guards FEvents. It is not held while ControlsChanged waits for the mixer or sets signals.
  std::mutex FEventsLock;
  std::vector<TEventEntry> FEvents;
  std::mutex FShutdownLock;
  bool FShut = false;
};

// Opens the mixer on the filter's control device, then starts the watcher. After a failure
// part-way the handle stays in FMixer for the destructor to close, so the early returns need no
// clean-up of their own.
uint32_t TKsAlsaFilterObject::Open() {
  // Without a control device there is neither mixer nor watcher: node values then answer
  // ERROR_NOT_READY, and EnableEvent ends in ERROR_NOT_FOUND.
  if (FFilter->CtlName.empty()) return ERROR_SUCCESS;
  int err = snd_mixer_open(&FMixer, 0);
  if (err < 0) {
    FMixer = nullptr;
    return KsAlsaErrnoToWin32(err);
  }
  if ((err = snd_mixer_attach(FMixer, FFilter->CtlName.c_str())) < 0) return KsAlsaErrnoToWin32(err);
  if ((err = snd_mixer_selem_register(FMixer, nullptr, nullptr)) < 0) return KsAlsaErrnoToWin32(err);
  if ((err = snd_mixer_load(FMixer)) < 0) return KsAlsaErrnoToWin32(err);
  // Events are taken in before each read; a handle that blocked when none
  // is queued would hang the request.
  snd_hctl_t* hctl = nullptr;
  if (snd_mixer_get_hctl(FMixer, FFilter->CtlName.c_str(), &hctl) == 0) snd_hctl_nonblock(hctl, 1);
  // Started last, because a report may come at once and ControlsChanged needs the mixer attached,
  // registered and loaded. The callback holds a plain this, which is why the destructor goes
  // through Shutdown.
  return TKsAlsaControlWatcher::Start(
      FFilter->CtlName, [this](const std::vector<TKsAlsaControlEvent>& AChanges) { ControlsChanged(AChanges); },
      FWatcher);
}

void TKsAlsaFilterObject::Shutdown() {
  {
    std::lock_guard<std::mutex> guard(FShutdownLock);
    if (FShut) return;
    FShut = true;
  }
  // The watcher itself stays until the object goes: a request still
  // running may read a jack through its control handle.
  if (FWatcher) FWatcher->Stop();
  // Swapped out under the lock and destroyed after it, so that the references to the signals are
  // dropped without FEventsLock held.
  std::vector<TEventEntry> events;
  {
    std::lock_guard<std::mutex> guard(FEventsLock);
    events.swap(FEvents);
  }
}

// Brings the mixer's cached values up to date; without it a read would return what was last taken
// in. Called with FMixerLock held.
void TKsAlsaFilterObject::MixerEventsTake() {
  if (FMixer != nullptr) snd_mixer_handle_events(FMixer);
}

// Tells whether the mixer handle already shows the values the watcher read, compared raw, before
// any conversion to levels or mute. Called with FMixerLock held. An element that is gone or cannot
// be read counts as holding them, since waiting for it would gain nothing.
bool TKsAlsaFilterObject::MixerHolds(const TNodeChange& AChange) {
  const TKsAlsaNode& node = FFilter->Nodes[AChange.Node];
  snd_mixer_elem_t* elem = ElementFind(node);
  if (elem == nullptr || AChange.Values.empty()) return true;
  if (node.Kind == EKsAlsaNodeKind::Mux) {
    unsigned item = 0;
    return snd_mixer_selem_get_enum_item(elem, SND_MIXER_SCHN_MONO, &item) < 0 || long(item) == AChange.Values[0];
  }
  const auto channels = ChannelsOf(elem, node);
  for (size_t i = 0; i < channels.size(); ++i) {
    // A joined element has one value for all its channels.
    const long want = AChange.Values[AChange.Values.size() == channels.size() ? i : 0];
    long have = 0;
    int err = 0;
    if (node.Kind == EKsAlsaNodeKind::Mute) {
      int on = 0;
      err = node.Capture ? snd_mixer_selem_get_capture_switch(elem, channels[i], &on)
                         : snd_mixer_selem_get_playback_switch(elem, channels[i], &on);
      have = on;
    } else {
      err = node.Capture ? snd_mixer_selem_get_capture_volume(elem, channels[i], &have)
                         : snd_mixer_selem_get_playback_volume(elem, channels[i], &have);
    }
    if (err >= 0 && have != want) return false;
  }
  return true;
}

// Waits until the mixer handle shows the reported values or the time is up. A round takes in the
// queued events, compares, and sleeps in poll until the handle has more. Running out of time is no
// error: the caller signals its events all the same.
void TKsAlsaFilterObject::MixerCatchUp(const std::vector<TNodeChange>& AChanges) {
  const auto deadline = std::chrono::steady_clock::now() + CKsAlsaFilter_CatchUpWait;
  std::vector<pollfd> fds;
  for (;;) {
    {
      std::lock_guard<std::mutex> guard(FMixerLock);
      if (FMixer == nullptr) return;
      MixerEventsTake();
      const bool all = std::all_of(AChanges.begin(), AChanges.end(), [&](const TNodeChange& c) { return MixerHolds(c); });
      if (all || std::chrono::steady_clock::now() >= deadline) return;
      // The descriptors are copied out under the lock so that poll can run without it, leaving the
      // mixer free for requests in the meantime.
      const int count = snd_mixer_poll_descriptors_count(FMixer);
      if (count <= 0) return;
      fds.assign(size_t(count), pollfd{});
      if (snd_mixer_poll_descriptors(FMixer, fds.data(), unsigned(count)) < 0) return;
    }
    // The cast drops fractions, so 0.4 ms left becomes 0, and poll would return at once, over and
    // over, until the deadline; the added 1 ms makes it sleep past it. A negative rest is raised
    // to 0 first, because poll takes a negative time as no limit.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    poll(fds.data(), fds.size(), static_cast<int>(std::max<int64_t>(left.count(), 0)) + 1);
  }
}

// Takes the watcher's report: gathers the nodes and pins that the changed elements belong to,
// gives the mixer time to follow, then sets the matching events. A node or pin is listed once
// however many changes name it, so an entry is signalled once per report.
void TKsAlsaFilterObject::ControlsChanged(const std::vector<TKsAlsaControlEvent>& AChanges) {
  std::vector<uint32_t> nodes;
  std::vector<uint32_t> pins;
  std::vector<TNodeChange> values;
  for (const TKsAlsaControlEvent& change : AChanges) {
    if (change.Change != EKsAlsaControlChange::Value) continue;
    for (uint32_t n = 0; n < FFilter->Nodes.size(); ++n) {
      const auto& ids = FFilter->Nodes[n].NumIds;
      // The search goes on after a match, since several nodes may list the same element.
      if (std::find(ids.begin(), ids.end(), change.NumId) == ids.end()) continue;
      if (std::find(nodes.begin(), nodes.end(), n) == nodes.end()) nodes.push_back(n);
      // The values travel with the report: the watcher may report before
      // Open has stored it.
      if (!change.Values.empty()) values.push_back(TNodeChange{n, change.Values});
    }
    for (uint32_t p = 0; p < FFilter->Pins.size(); ++p) {
      const auto& ids = FFilter->Pins[p].JackNumIds;
      if (std::find(ids.begin(), ids.end(), change.NumId) != ids.end() &&
          std::find(pins.begin(), pins.end(), p) == pins.end())
        pins.push_back(p);
    }
  }
  if (nodes.empty() && pins.empty()) return;
  // Whoever the event wakes reads the node through the mixer handle: it is
  // to see the value the event announces. A plugin device answers each
  // handle on a connection of its own, so the mixer's may lag the
  // watcher's; it is given a moment to hold what the watcher reads.
  if (!values.empty()) MixerCatchUp(values);
  // Gathered under the lock and set after it, so that a woken thread that calls DisableEvent does
  // not find FEventsLock held here. The references keep the signals alive if an entry is removed
  // in between.
  std::vector<IRef<IKsEventSignal>> signals;
  {
    std::lock_guard<std::mutex> guard(FEventsLock);
    for (auto it = FEvents.begin(); it != FEvents.end();) {
      const auto& list = it->Pin ? pins : nodes;
      if (std::find(list.begin(), list.end(), it->Id) == list.end()) {
        ++it;
        continue;
      }
      signals.push_back(it->Signal);
      // A one-shot entry goes with its first signal. erase returns the entry that follows, so none
      // is skipped.
      it = it->OneShot ? FEvents.erase(it) : std::next(it);
    }
  }
  for (const auto& signal : signals) signal->Set();
}

// --- Properties ------------------------------------------------------------------------------

std::vector<TGUID> TKsAlsaFilterObject::FilterSets() const {
  std::vector<TGUID> sets = {KSPROPSETID_Pin, KSPROPSETID_Topology, KSPROPSETID_General, KSPROPSETID_Connection};
  // The jack and audio sets are listed just when the filter has jacks or nodes to answer for.
  const bool jacks =
      std::any_of(FFilter->Pins.begin(), FFilter->Pins.end(), [](const TKsAlsaPin& p) { return !p.Jacks.empty(); });
  if (jacks) sets.push_back(KSPROPSETID_Jack);
  if (!FFilter->Nodes.empty()) sets.push_back(KSPROPSETID_Audio);
  return sets;
}

uint32_t TKsAlsaFilterObject::Property(IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  // Ends requests too short for a KSPROPERTY, so the methods behind can read that header
  // unchecked. They test the size again before they read a longer structure.
  if (request.Input == nullptr || request.InputSize < sizeof(KSPROPERTY)) return ERROR_INVALID_PARAMETER;
  return FilterProperty(request, AReturned);
}

uint32_t TKsAlsaFilterObject::FilterProperty(const TKsIoRequest& ARequest, uint32_t& AReturned) {
  const TKsAlsaFilter& filter = *FFilter;
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  // The topology flag marks a node request and says nothing of its type, so it is removed before
  // the type is judged.
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;

  if (flags & KSPROPERTY_TYPE_SETSUPPORT) {
    std::vector<TGUID> sets;
    // A node's sets are asked with its KSP_NODE, with or without the
    // topology flag.
    const bool nodeSet = property.Set == TGUID{} || property.Set == KSPROPSETID_Audio ||
                         property.Set == KSPROPSETID_TopologyNode || property.Set == KSPROPSETID_Topology;
    // KSFILTER_NODE in the node field means the filter itself, which is answered with the filter's
    // own sets.
    const bool node = ARequest.InputSize >= sizeof(KSP_NODE) && nodeSet &&
                      KsRead<KSP_NODE>(ARequest.Input).NodeId != KSFILTER_NODE;
    if (node) {
      const uint32_t id = KsRead<KSP_NODE>(ARequest.Input).NodeId;
      if (id >= filter.Nodes.size()) return ERROR_NOT_FOUND;
      sets = {KSPROPSETID_Audio};
    } else {
      sets = FilterSets();
    }
    return KsAnswerSetSupport(ARequest, sets, AReturned);
  }
  if (property.Set == KSPROPSETID_Pin || property.Set == KSPROPSETID_Jack) {
    // The number of pins belongs to no single pin, so a plain KSPROPERTY is enough for it. The
    // other properties here need a KSP_PIN, whose id is checked before PinProperty uses it as an
    // index.
    if (property.Set == KSPROPSETID_Pin && property.Id == KSPROPERTY_PIN_CTYPES) {
      if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
      const auto count = static_cast<uint32_t>(filter.Pins.size());
      return KsAnswer(ARequest, &count, sizeof(count), AReturned);
    }
    if (ARequest.InputSize < sizeof(KSP_PIN)) return ERROR_INVALID_PARAMETER;
    const uint32_t pin = KsRead<KSP_PIN>(ARequest.Input).PinId;
    if (pin >= filter.Pins.size()) return ERROR_NOT_FOUND;
    return PinProperty(ARequest, pin, AReturned);
  }
  if (property.Set == KSPROPSETID_Topology)
    return KsAnswerTopology(ARequest, filter.Categories, filter.Nodes, filter.Connections, AReturned);
  if (property.Set == KSPROPSETID_General) {
    if (property.Id != KSPROPERTY_GENERAL_COMPONENTID || !KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
    return KsAnswer(ARequest, &filter.ComponentId, sizeof(KSCOMPONENTID), AReturned);
  }
  if (property.Set == KSPROPSETID_Connection) {
    if (property.Id != KSPROPERTY_CONNECTION_STATE || !KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
    const uint32_t state = KsAlsaFilter_StateGet(filter.Path);
    return KsAnswer(ARequest, &state, sizeof(state), AReturned);
  }
  if (property.Set == KSPROPSETID_Audio) return NodeProperty(ARequest, AReturned);
  return ERROR_NOT_FOUND;
}

// Answers reads about one pin, whose number the caller has checked. Requests other than GET are
// refused. Most answers come from the model; the jack state and the count of open instances are
// looked up at the time of the request.
uint32_t TKsAlsaFilterObject::PinProperty(const TKsIoRequest& ARequest, uint32_t APin, uint32_t& AReturned) {
  const TKsAlsaPin& pin = FFilter->Pins[APin];
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (!KsPropertyIsGet(flags)) return ERROR_NOT_FOUND;
  // A bridge pin takes part in no communication, so below it reports 0 possible instances and an
  // empty list of interfaces.
  const bool bridge = pin.Communication == KSPIN_COMMUNICATION_NONE;
  if (property.Set == KSPROPSETID_Jack) {
    if (property.Id != KSPROPERTY_JACK_DESCRIPTION || pin.Jacks.empty()) return ERROR_NOT_FOUND;
    // The model holds the jacks as they were when the card was looked at;
    // whether something is plugged in is read now.
    std::vector<KSJACK_DESCRIPTION> jacks = pin.Jacks;
    // JackNumIds runs parallel to the jacks: the i-th id answers for the i-th jack. With different
    // lengths the pairing is unknown, and the model's state stands, as it does when there is no
    // watcher or the control yields no value.
    if (FWatcher && pin.JackNumIds.size() == jacks.size())
      for (size_t i = 0; i < jacks.size(); ++i)
        if (const auto connected = FWatcher->BooleanGet(pin.JackNumIds[i])) jacks[i].IsConnected = *connected ? 1 : 0;
    return KsAnswerItems(ARequest, jacks, AReturned);
  }
  switch (property.Id) {
    case KSPROPERTY_PIN_CINSTANCES:
    case KSPROPERTY_PIN_GLOBALCINSTANCES: {
      // One open per PCM stream: ALSA refuses a second open of a hardware
      // stream, and each instance of a plugin stream is its own client.
      const KSPIN_CINSTANCES value{bridge ? 0u : 1u, bridge ? 0u : KsAlsaFilter_InstancesGet(FFilter->Path, APin)};
      // The possible count comes first, the current one second: a streaming pin opened once gives
      // {1, 1}.
      return KsAnswer(ARequest, &value, sizeof(value), AReturned);
    }
    case KSPROPERTY_PIN_NECESSARYINSTANCES: {
      const uint32_t none = 0;
      return KsAnswer(ARequest, &none, sizeof(none), AReturned);
    }
    case KSPROPERTY_PIN_DATAFLOW:
      return KsAnswer(ARequest, &pin.DataFlow, sizeof(uint32_t), AReturned);
    case KSPROPERTY_PIN_COMMUNICATION:
      return KsAnswer(ARequest, &pin.Communication, sizeof(uint32_t), AReturned);
    case KSPROPERTY_PIN_CATEGORY:
      return KsAnswer(ARequest, &pin.Category, sizeof(TGUID), AReturned);
    case KSPROPERTY_PIN_NAME:
      return KsAnswerString(ARequest, pin.Name, AReturned);
    case KSPROPERTY_PIN_INTERFACES: {
      std::vector<KSPIN_INTERFACE> interfaces;
      if (!bridge) interfaces.push_back(KSPIN_INTERFACE{KSINTERFACESETID_Standard, KSINTERFACE_STANDARD_STREAMING, 0});
      return KsAnswerItems(ARequest, interfaces, AReturned);
    }
    case KSPROPERTY_PIN_MEDIUMS:
      return KsAnswerItems(ARequest, std::vector<KSPIN_MEDIUM>{KSPIN_MEDIUM{KSMEDIUMSETID_Standard, 0, 0}},
                                      AReturned);
    case KSPROPERTY_PIN_DATARANGES:
      return KsAnswerRanges(ARequest, pin.DataRanges, AReturned);
    case KSPROPERTY_PIN_CONSTRAINEDDATARANGES:
      return KsAnswerRanges(ARequest, pin.ConstrainedDataRanges, AReturned);
    default:
      // PHYSICALCONNECTION among them: a card's pins are wired to nothing
      // outside the filter.
      return ERROR_NOT_FOUND;
  }
}

// Looks the element up by name and index for each use, because taking in events may have added or
// removed elements. The result belongs to the mixer and is to be used under the same hold of the
// lock. Null when there is no mixer or no such element.
snd_mixer_elem_t* TKsAlsaFilterObject::ElementFind(const TKsAlsaNode& ANode) {
  if (FMixer == nullptr) return nullptr;
  snd_mixer_selem_id_t* id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_name(id, ANode.Element.c_str());
  snd_mixer_selem_id_set_index(id, ANode.ElementIndex);
  return snd_mixer_find_selem(FMixer, id);
}

// Lists the channels the element has in the node's direction, in ALSA's order. A node's channel
// number is a position in this list, not an ALSA channel id: with ids 0, 1 and 4 present, channel
// 2 is id 4. The list is never empty, so callers may index it and subtract 1 from its size.
std::vector<snd_mixer_selem_channel_id_t> TKsAlsaFilterObject::ChannelsOf(snd_mixer_elem_t* AElem,
                                                                            const TKsAlsaNode& ANode) {
  std::vector<snd_mixer_selem_channel_id_t> channels;
  for (int c = 0; c <= SND_MIXER_SCHN_LAST; ++c) {
    const auto ch = static_cast<snd_mixer_selem_channel_id_t>(c);
    const bool has = ANode.Capture ? snd_mixer_selem_has_capture_channel(AElem, ch)
                                   : snd_mixer_selem_has_playback_channel(AElem, ch);
    if (has) channels.push_back(ch);
  }
  if (channels.empty()) channels.push_back(SND_MIXER_SCHN_MONO);
  return channels;
}

// Reads a node's current value in the terms of its property: an item number, 1 for muted, or a
// level in 1/65536 dB. AValue is written just on success.
uint32_t TKsAlsaFilterObject::NodeValueGet(const TKsAlsaNode& ANode, int32_t AChannel, int32_t& AValue) {
  std::lock_guard<std::mutex> guard(FMixerLock);
  MixerEventsTake();
  snd_mixer_elem_t* elem = ElementFind(ANode);
  if (elem == nullptr) return ERROR_NOT_READY;
  if (ANode.Kind == EKsAlsaNodeKind::Mux) {
    unsigned item = 0;
    const int err = snd_mixer_selem_get_enum_item(elem, SND_MIXER_SCHN_MONO, &item);
    if (err < 0) return KsAlsaErrnoToWin32(err);
    AValue = static_cast<int32_t>(item);
    return ERROR_SUCCESS;
  }
  // The element may have fewer channels than the node states; a number past its last channel then
  // falls back to the last.
  const auto channels = ChannelsOf(elem, ANode);
  // -1 (all channels) reads the first.
  const auto ch = channels[std::min<size_t>(AChannel < 0 ? 0 : size_t(AChannel), channels.size() - 1)];
  const bool capture = ANode.Capture;
  if (ANode.Kind == EKsAlsaNodeKind::Mute) {
    int on = 0;
    const int err = capture ? snd_mixer_selem_get_capture_switch(elem, ch, &on)
                            : snd_mixer_selem_get_playback_switch(elem, ch, &on);
    if (err < 0) return KsAlsaErrnoToWin32(err);
    // ALSA's switch is on when sound passes, the opposite of mute.
    AValue = on ? 0 : 1;
    return ERROR_SUCCESS;
  }
  if (ANode.HasDb) {
    long db = 0;
    const int err = capture ? snd_mixer_selem_get_capture_dB(elem, ch, &db) : snd_mixer_selem_get_playback_dB(elem, ch, &db);
    if (err < 0) return KsAlsaErrnoToWin32(err);
    // ALSA counts in hundredths of a dB: -600 gives -393216, which is -6 dB. alsa-lib may report a
    // muting bottom step as -9999999, whose product goes beyond 32 bits, so the value is clamped
    // to the node's range before it is narrowed.
    const int64_t level = int64_t(db) * 65536 / 100;
    AValue = static_cast<int32_t>(std::clamp<int64_t>(level, ANode.Minimum, ANode.Maximum));
    return ERROR_SUCCESS;
  }
  long raw = 0, min = 0, max = 0;
  int err = capture ? snd_mixer_selem_get_capture_volume(elem, ch, &raw) : snd_mixer_selem_get_playback_volume(elem, ch, &raw);
  if (err < 0) return KsAlsaErrnoToWin32(err);
  err = capture ? snd_mixer_selem_get_capture_volume_range(elem, &min, &max)
                : snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
  if (err < 0) return KsAlsaErrnoToWin32(err);
  AValue = KsAlsaFilter_RawToLevel(raw, min, max);
  return ERROR_SUCCESS;
}

// Writes a value given in the property's terms to one channel or, with a negative channel, to
// those the element has. They are written one after another; the first error ends the loop, and
// the channels before it keep their new value.
uint32_t TKsAlsaFilterObject::NodeValueSet(const TKsAlsaNode& ANode, int32_t AChannel, int32_t AValue) {
  std::lock_guard<std::mutex> guard(FMixerLock);
  MixerEventsTake();
  snd_mixer_elem_t* elem = ElementFind(ANode);
  if (elem == nullptr) return ERROR_NOT_READY;
  const bool capture = ANode.Capture;
  if (ANode.Kind == EKsAlsaNodeKind::Mux) {
    // The limit is the element's own item count, not the model's. A failed query gives a negative
    // count, which refuses every value.
    const int items = snd_mixer_selem_get_enum_items(elem);
    if (AValue < 0 || AValue >= items) return ERROR_INVALID_PARAMETER;
    // This first channel decides the result. The further ones are tried until one refuses, which
    // is not an error.
    int err = snd_mixer_selem_set_enum_item(elem, SND_MIXER_SCHN_MONO, unsigned(AValue));
    if (err < 0) return KsAlsaErrnoToWin32(err);
    // An enumeration may hold an item per channel: all take the source.
    for (int c = 1; c <= SND_MIXER_SCHN_LAST; ++c)
      if (snd_mixer_selem_set_enum_item(elem, static_cast<snd_mixer_selem_channel_id_t>(c), unsigned(AValue)) < 0) break;
    return ERROR_SUCCESS;
  }
  const auto present = ChannelsOf(elem, ANode);
  std::vector<snd_mixer_selem_channel_id_t> targets;
  if (AChannel < 0)
    targets = present;
  else
    targets.push_back(present[std::min<size_t>(size_t(AChannel), present.size() - 1)]);
  for (const auto ch : targets) {
    int err = 0;
    if (ANode.Kind == EKsAlsaNodeKind::Mute) {
      const int on = AValue != 0 ? 0 : 1;
      err = capture ? snd_mixer_selem_set_capture_switch(elem, ch, on) : snd_mixer_selem_set_playback_switch(elem, ch, on);
    } else {
      const int32_t level = KsAlsaFilter_LevelSnap(ANode, AValue);
      long min = 0, max = 0;
      err = capture ? snd_mixer_selem_get_capture_volume_range(elem, &min, &max)
                    : snd_mixer_selem_get_playback_volume_range(elem, &min, &max);
      if (err < 0) return KsAlsaErrnoToWin32(err);
      // With dB data, a level at the node's Minimum skips the search and takes the lowest raw
      // step.
      long raw = min;
      if (ANode.HasDb && level > ANode.Minimum) {
        // The raw step nearest to the level, from either side.
        const long db = std::lround(double(level) * 100.0 / 65536.0);
        // Preset to the ends of the range, so that both hold a value even if a query fails and
        // writes nothing.
        long below = min, above = max;
        if (capture) {
          snd_mixer_selem_ask_capture_dB_vol(elem, db, -1, &below);
          snd_mixer_selem_ask_capture_dB_vol(elem, db, 1, &above);
        } else {
          snd_mixer_selem_ask_playback_dB_vol(elem, db, -1, &below);
          snd_mixer_selem_ask_playback_dB_vol(elem, db, 1, &above);
        }
        long dbBelow = 0, dbAbove = 0;
        const int e1 = capture ? snd_mixer_selem_ask_capture_vol_dB(elem, below, &dbBelow)
                               : snd_mixer_selem_ask_playback_vol_dB(elem, below, &dbBelow);
        const int e2 = capture ? snd_mixer_selem_ask_capture_vol_dB(elem, above, &dbAbove)
                               : snd_mixer_selem_ask_playback_vol_dB(elem, above, &dbAbove);
        // For db -600 with neighbours at -650 and -500 the distances are 50 and 100, so below is
        // taken; a tie goes to below as well. If the level of below cannot be read, above is
        // taken; if just that of above cannot, below.
        raw = (e1 < 0 || (e2 >= 0 && std::labs(dbAbove - db) < std::labs(db - dbBelow))) ? above : below;
      } else if (!ANode.HasDb) {
        raw = KsAlsaFilter_LevelToRaw(level, min, max);
      }
      err = capture ? snd_mixer_selem_set_capture_volume(elem, ch, raw) : snd_mixer_selem_set_playback_volume(elem, ch, raw);
    }
    if (err < 0) return KsAlsaErrnoToWin32(err);
  }
  return ERROR_SUCCESS;
}

// Serves one node of the audio set: checks the id and that the property suits the node's kind,
// then answers support, GET or SET. Basic support comes before the channel is looked at, so a
// plain KSP_NODE is enough to ask for it.
uint32_t TKsAlsaFilterObject::NodeProperty(const TKsIoRequest& ARequest, uint32_t& AReturned) {
  const auto property = KsRead<KSPROPERTY>(ARequest.Input);
  const uint32_t flags = property.Flags & ~KSPROPERTY_TYPE_TOPOLOGY;
  if (ARequest.InputSize < sizeof(KSP_NODE)) return ERROR_INVALID_PARAMETER;
  const uint32_t nodeId = KsRead<KSP_NODE>(ARequest.Input).NodeId;
  if (nodeId >= FFilter->Nodes.size()) return ERROR_NOT_FOUND;
  const TKsAlsaNode& node = FFilter->Nodes[nodeId];
  if (property.Id != KsAlsaFilter_NodePropertyId(node.Kind)) return ERROR_NOT_FOUND;
  if (flags & KSPROPERTY_TYPE_BASICSUPPORT)
    return KsAnswerBasicSupport(ARequest, KsAlsaFilter_BasicSupport(node), AReturned);

  // Volume and mute are addressed per channel; -1 is every channel.
  int32_t channel = 0;
  if (node.Kind != EKsAlsaNodeKind::Mux) {
    if (ARequest.InputSize < sizeof(KSNODEPROPERTY_AUDIO_CHANNEL)) return ERROR_INVALID_PARAMETER;
    channel = KsRead<KSNODEPROPERTY_AUDIO_CHANNEL>(ARequest.Input).Channel;
    // For a stereo node -1, 0 and 1 pass and 2 is refused. A node that states no channels counts
    // as having one.
    if (channel != -1 && (channel < 0 || uint32_t(channel) >= std::max<uint32_t>(node.Channels, 1)))
      return ERROR_INVALID_PARAMETER;
  }
  if (KsPropertyIsGet(flags)) {
    // Asking without a buffer is how a caller learns the size: ERROR_MORE_DATA with 4 in
    // AReturned. Both size checks come before the mixer is touched.
    if (ARequest.Output == nullptr && ARequest.OutputSize == 0) {
      AReturned = sizeof(int32_t);
      return ERROR_MORE_DATA;
    }
    if (ARequest.OutputSize < sizeof(int32_t)) {
      AReturned = sizeof(int32_t);
      return ERROR_INSUFFICIENT_BUFFER;
    }
    int32_t value = 0;
    const uint32_t result = NodeValueGet(node, channel, value);
    if (result != ERROR_SUCCESS) return result;
    return KsAnswer(ARequest, &value, sizeof(value), AReturned);
  }
  if (KsPropertyIsSet(flags)) {
    // The value of a SET travels in the output buffer.
    if (ARequest.Output == nullptr) return ERROR_INVALID_PARAMETER;
    if (ARequest.OutputSize < sizeof(int32_t)) return ERROR_INSUFFICIENT_BUFFER;
    const auto value = KsRead<int32_t>(ARequest.Output);
    AReturned = 0;
    return NodeValueSet(node, channel, value);
  }
  return ERROR_INVALID_PARAMETER;
}

// --- Events ----------------------------------------------------------------------------------

uint32_t TKsAlsaFilterObject::EnableEvent(IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  if (request.Input == nullptr || request.InputSize < sizeof(KSEVENT)) return ERROR_INVALID_PARAMETER;
  const auto event = KsRead<KSEVENT>(request.Input);
  const bool control = event.Set == KSEVENTSETID_AudioControlChange && event.Id == KSEVENT_CONTROL_CHANGE;
  const bool jack = event.Set == KSEVENTSETID_PinCapsChange && event.Id == KSEVENT_PINCAPS_JACKINFOCHANGE;
  if (!control && !jack) return ERROR_NOT_FOUND;
  // KSE_NODE and KSE_PIN share their layout: the id follows the event.
  if (request.InputSize < sizeof(KSE_NODE)) return ERROR_INVALID_PARAMETER;
  const uint32_t id = KsRead<KSE_NODE>(request.Input).NodeId;
  if (control && id >= FFilter->Nodes.size()) return ERROR_NOT_FOUND;
  // Jack reports are matched through JackNumIds, so a pin without any could not be signalled, and
  // its event is refused instead.
  if (jack && (id >= FFilter->Pins.size() || FFilter->Pins[id].JackNumIds.empty())) return ERROR_NOT_FOUND;
  // Changes are heard through the control device's watcher.
  if (!FWatcher) return ERROR_NOT_FOUND;
  // A question about support needs no event data and leaves no entry.
  if (event.Flags & KSEVENT_TYPE_BASICSUPPORT) return ERROR_SUCCESS;
  if ((event.Flags & (KSEVENT_TYPE_ENABLE | KSEVENT_TYPE_ONESHOT)) == 0) return ERROR_INVALID_PARAMETER;
  if (request.Output == nullptr || request.OutputSize < sizeof(KSEVENTDATA)) return ERROR_INSUFFICIENT_BUFFER;
  const auto data = KsRead<KSEVENTDATA>(request.Output);
  if (data.NotificationType != KSEVENTF_EVENT_HANDLE) return ERROR_NOT_SUPPORTED;
  IRef<IKsEventSignal> signal = KsEventSignalGet(data.Event);
  if (!signal) return ERROR_INVALID_HANDLE;
  std::lock_guard<std::mutex> guard(FEventsLock);
  // Added as the last step, so a refused request leaves nothing behind. An entry is one-shot when
  // the enable flag is absent; with both flags set it stays. It holds the signal itself, so a
  // report need not look the handle up again.
  FEvents.push_back(TEventEntry{jack, id, data.Event, (event.Flags & KSEVENT_TYPE_ENABLE) == 0, std::move(signal)});
  return ERROR_SUCCESS;
}

// Removes an event by the handle it was enabled with. A handle enabled for several changes has
// several entries, and one call removes the earliest of them.
uint32_t TKsAlsaFilterObject::DisableEvent(IKsIo* AIo, uint32_t& AReturned) {
  AReturned = 0;
  const TKsIoRequest& request = AIo->RequestGet();
  IRef<IKsEventSignal> released;
  std::lock_guard<std::mutex> guard(FEventsLock);
  if (request.Input == nullptr || request.InputSize == 0) {
    // No event named: every event of the handle goes.
    FEvents.clear();
    return ERROR_SUCCESS;
  }
  // The event data comes in the input buffer here, while EnableEvent reads it from the output
  // buffer.
  if (request.InputSize < sizeof(KSEVENTDATA)) return ERROR_INVALID_PARAMETER;
  const auto data = KsRead<KSEVENTDATA>(request.Input);
  auto it = std::find_if(FEvents.begin(), FEvents.end(), [&](const TEventEntry& e) { return e.Event == data.Event; });
  if (it == FEvents.end()) return ERROR_NOT_FOUND;
  FEvents.erase(it);
  return ERROR_SUCCESS;
}

// --- Pins ------------------------------------------------------------------------------------

uint32_t TKsAlsaFilterObject::PinCreate(const KSPIN_CONNECT* AConnect, uint32_t AConnectSize, uint32_t ADesiredAccess,
                                        IRef<IKsObject>& APin) {
  if (AConnect == nullptr || AConnectSize < sizeof(KSPIN_CONNECT)) return ERROR_INVALID_PARAMETER;
  // Read for the pin id alone; the whole block goes on to KsAlsaPinCreate with its size.
  const auto connect = KsRead<KSPIN_CONNECT>(AConnect);
  IRef<IKsObject> pin;
  const uint32_t result = KsAlsaPinCreate(FFilter, AConnect, AConnectSize, ADesiredAccess, pin);
  if (result != ERROR_SUCCESS) return result;
  // Wrapped once the pin exists, so a failed creation is not counted. The path is the registry's
  // key, and the id is what KsAlsaFilter_InstancesGet compares.
  APin = IRef<IKsObject>(new TKsAlsaFilter_CountedPin(std::move(pin), FFilter->Path, connect.PinId));
  return ERROR_SUCCESS;
}

}  // namespace

// Makes a filter object over a shared model; a null model is reported as a missing file. If Open
// fails, the local reference is dropped, the destructor closes what had been opened, and AObject
// is left as it was.
uint32_t KsAlsaFilterOpen(std::shared_ptr<const TKsAlsaFilter> AFilter, IRef<IKsObject>& AObject) {
  if (!AFilter) return ERROR_FILE_NOT_FOUND;
  IRef<TKsAlsaFilterObject> filter(new TKsAlsaFilterObject(std::move(AFilter)));
  const uint32_t result = filter->Open();
  if (result != ERROR_SUCCESS) return result;
  AObject = IRef<IKsObject>(filter.get());
  return ERROR_SUCCESS;
}

}  // namespace kyx
