/*
 * Builds virtual audio cards for host control tests and gives the tests tools to drive and observe
 * them. The node builders produce descriptions that are appended to a default card; the fixture
 * then installs a manual clock and a driver, adds the cards, opens their topology filters and
 * reads a model topology from each, from which controls are made. Property changes announced by
 * watched objects land in a recorder's log, and the serve functions run calls queued for the main
 * thread, so they belong on that thread. Teardown undoes the setup in a fixed order.
 */
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

#include <algorithm>
#include <mutex>
#include <thread>

#include "platform/ks/KsDriver.h"
#include "platform/rtl/Dispatcher.h"

namespace kyx {

namespace {

// The multiplexer and AGC node types the default card description lacks.
constexpr TGUID hcControls_KSNODETYPE_MUX{0x2CEAF780, 0xC556, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};
// A device-specific node: any type the tests do not look for.
constexpr TGUID hcControls_KSNODETYPE_DEV_SPECIFIC{
    0x941C7AC0, 0xC559, 0x11D0, {0x8A, 0x2B, 0x00, 0xA0, 0xC9, 0x25, 0x5A, 0xC1}};

}  // namespace

TkyxVirtualCardNode hcControls_VolumeNode(std::vector<int32_t> AValues, TkyxVirtualCardRangeKind ARange) {
  TkyxVirtualCardNodeProperty p;
  p.Id = KSPROPERTY_AUDIO_VOLUMELEVEL;
  p.Minimum = -96 * CkyxVirtualCard_dB;
  p.Maximum = 0;
  p.Step = CkyxVirtualCard_dB;
  p.Range = ARange;
  p.Values = std::move(AValues);
  return TkyxVirtualCardNode{CkyxVC_KSNODETYPE_VOLUME, "Volume Test", {p}};
}

// The Minimum stays at the property type's default. Any id other than AGC gets the mute node type,
// so this builder suits just those two switches.
TkyxVirtualCardNode hcControls_BoolNode(uint32_t APropId, std::vector<int32_t> AValues) {
  TkyxVirtualCardNodeProperty p;
  p.Id = APropId;
  p.Kind = TkyxVirtualCardValueKind::Bool;
  p.Maximum = 1;
  p.Values = std::move(AValues);
  return TkyxVirtualCardNode{APropId == KSPROPERTY_AUDIO_AGC ? CkyxVC_KSNODETYPE_AGC : CkyxVC_KSNODETYPE_MUTE,
                             "Switch Test",
                             {p}};
}

TkyxVirtualCardNode hcControls_MuxNode(int32_t ASource) {
  TkyxVirtualCardNodeProperty p;
  p.Id = KSPROPERTY_AUDIO_MUX_SOURCE;
  // One value serves the whole node, so Values holds a single entry rather than one per channel.
  p.PerChannel = false;
  p.Minimum = 0;
  p.Maximum = 8;
  p.Values = {ASource};
  return TkyxVirtualCardNode{hcControls_KSNODETYPE_MUX, "Select Test", {p}};
}

TkyxVirtualCardNode hcControls_DevSpecificNode(std::vector<int32_t> AValues, bool APerChannel) {
  TkyxVirtualCardNodeProperty p;
  p.Id = KSPROPERTY_AUDIO_DEV_SPECIFIC;
  p.PerChannel = APerChannel;
  p.Minimum = 0;
  p.Maximum = 100;
  p.Values = std::move(AValues);
  return TkyxVirtualCardNode{hcControls_KSNODETYPE_DEV_SPECIFIC, "Special Test", {p}};
}

TkyxVirtualCardDescription hcControls_CardDescription(const std::string& AName,
                                                      const std::vector<TkyxVirtualCardNode>& ANodes) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription(AName);
  card.ClockMode = TkyxVirtualCardClockMode::Manual;
  auto& nodes = card.Filters[CkyxVirtualCard_TopologyFilter].Nodes;
  // Appending at the end leaves the default nodes' numbers unchanged, which hcControls_FirstNode
  // relies on.
  nodes.insert(nodes.end(), ANodes.begin(), ANodes.end());
  return card;
}

uint32_t hcControls_FirstNode(const TkyxVirtualCardDescription& ADescription) {
  (void)ADescription;
  // Counts the nodes of a fresh default card, not of the argument. If the default had 5 nodes,
  // numbered 0 to 4, the first appended one would be 5 and the next 6. This holds for descriptions
  // made by hcControls_CardDescription.
  return static_cast<uint32_t>(kyxVirtualCard_DefaultDescription().Filters[CkyxVirtualCard_TopologyFilter].Nodes.size());
}

// --- Cards ---------------------------------------------------------------------------------------

hcControls_Cards::hcControls_Cards(const std::vector<TkyxVirtualCardDescription>& ADescriptions)
    : FClock(MakeRef<TManualClockService>()),
      FClockScope(std::make_unique<TClockServiceScope>(IRef<IClockService>(FClock.get()))),
      FDriver(MakeRef<TkyxVirtualCardDriver>()) {
  KsDriverRegister(IRef<IKsDriver>(FDriver.get()));
  // A filter registry that already exists is reused, and the flag makes the destructor release
  // just one that was created here.
  if (KSFilters() == nullptr) {
    KSFiltersCreate();
    FRegistryStarted = true;
  }
  for (const TkyxVirtualCardDescription& desc : ADescriptions) {
    FCards.push_back(FDriver->CardAdd(desc));
    // The card has to be added first, because its filter is looked up by the device path it then
    // has. The three vectors grow together, so one index means the same card in each.
    FFilters.push_back(KSFilterByDevicePathGet(FCards.back()->DevicePathGet(CkyxVirtualCard_TopologyFilter)));
    FTopologies.emplace_back(Create<TkyxSonyx_MeasurementHostDeviceInterfaceTopology>());
    FTopologies.back()->Reload(FFilters.back()->TopologyGet());
  }
}

hcControls_Cards::~hcControls_Cards() {
  // Topologies go before the filters they were read from, and filters before the registry and the
  // cards. The clock scope ends last, so the manual clock stays in place while cards and driver
  // are taken down.
  FTopologies.clear();
  FFilters.clear();
  if (FRegistryStarted) KSFiltersRelease();
  for (const IRef<TkyxVirtualCard>& card : FCards) FDriver->CardRemove(card.get());
  FCards.clear();
  KsDriverUnregister(FDriver.get());
  FDriver.reset();
  FClockScope.reset();
}

hcControls_ControlPtr hcControls_Cards::ControlCreate(size_t ACard, uint32_t ANode, int32_t AProp) const {
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = Topology(ACard)->NodeGet(ANode);
  const IRef<IkyxKSPropertyDescription> desc = node->PropertiesGet()->ItemGet(AProp)->Description();
  TkyxSonyx_MeasurementHostChannelControlClass kind = nullptr;
  uint8_t channelKind = CkyxSonyx_ChannelKindNone;
  // The property's set and id together choose the control class. The lookup also fills
  // channelKind, which isn't needed here. The caller owns the returned control.
  if (!ControlKindLookup(desc->SetIdGet(), desc->IdGet(), kind, channelKind)) return nullptr;
  return hcControls_ControlPtr(Create<TkyxSonyx_MeasurementHostControl>(node, desc, kind));
}

// --- Recorder ------------------------------------------------------------------------------------

void hcControls_Recorder::Watch(TObject* AObject) {
  // The recorder registers itself as the observer, which is the key Unwatch removes by. FWatched
  // keeps plain pointers, so a watched object must outlive the Unwatch call.
  PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &hcControls_Recorder::Changed));
  FWatched.push_back(AObject);
}

void hcControls_Recorder::Unwatch() {
  for (TObject* object : FWatched) PropertyChangeNotificationRemoveFrom(object, this);
  FWatched.clear();
}

int32_t hcControls_Recorder::Count(const std::string& AName, TObject* AInitiator) const {
  return static_cast<int32_t>(std::count_if(Log.begin(), Log.end(), [&](const TEntry& AEntry) {
    // Both must match: a change that a watched object passes on for another initiator isn't
    // counted for the watched one.
    return AEntry.Name == AName && AEntry.Initiator == AInitiator;
  }));
}

bool hcControls_ServeUntil(const std::function<bool()>& ACondition) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  // The condition is tested before anything is served, so one that already holds returns true with
  // the queue untouched. It is also tested once more after the last pass, before the deadline is
  // looked at.
  while (!ACondition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // The cards run on a manual clock: the pause is real time.
    if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

void hcControls_ServeFor(std::chrono::milliseconds ADuration) {
  const auto end = std::chrono::steady_clock::now() + ADuration;
  do {
    // The thread sleeps just when nothing was run, so a backlog is worked off without pauses.
    if (!CheckSynchronize(0)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } while (std::chrono::steady_clock::now() < end);
}

// --- Exception catcher ---------------------------------------------------------------------------

class hcControls_ExceptionCatcher::THandler : public TInterfacedObject, public IkyxApplicationExceptionHandler {
public:
  void HandleException(const std::exception& AException) override {
    // The lock lets one thread report an exception while another reads the messages.
    std::lock_guard<std::mutex> guard(FLock);
    FMessages.push_back(AException.what());
  }
  std::vector<std::string> Messages() {
    std::lock_guard<std::mutex> guard(FLock);
    // Returns a copy made under the lock, so the caller can go through it while more exceptions
    // arrive.
    return FMessages;
  }

private:
  std::mutex FLock;
  std::vector<std::string> FMessages;
};

hcControls_ExceptionCatcher::hcControls_ExceptionCatcher() : FHandler(new THandler()) {
  FPrevious = ApplicationExceptionHandlerSet(IRef<IkyxApplicationExceptionHandler>(FHandler.get()));
}

// Puts back the handler that was returned on installation, so nested catchers must end in reverse
// order of their creation.
hcControls_ExceptionCatcher::~hcControls_ExceptionCatcher() { ApplicationExceptionHandlerSet(FPrevious); }

int32_t hcControls_ExceptionCatcher::Count() const { return static_cast<int32_t>(FHandler->Messages().size()); }

std::vector<std::string> hcControls_ExceptionCatcher::Messages() const { return FHandler->Messages(); }

}  // namespace kyx
