// The hardware refresh as scripts: cards come and go between enumerations,
// the device events are handed to the configuration as the notification
// window hands them, and an observer writes down every announcement of the
// lists, the devices and the configuration in the order it hears them.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsMedia.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

// Every announcement of the watched objects, in order, as
// "<sender> <initiator> <name>"; objects are shown by the labels given to
// them, devices by their card ("host0"), interfaces by card and the
// reference of their path ("host0.wave"), endpoints by "ep:" and their pin's
// card, reference and pin id ("ep:host0.wave.2"), anything else as "?".
class hcScript_Log : public TObject {
public:
  void Changed(TObject* ASender, TObject*, TObject* AInitiator, const std::string& AName) {
    if (FThrowOn == AName && (FThrowInitiator == nullptr || FThrowInitiator == AInitiator)) {
      FThrowOn.clear();
      throw std::runtime_error("observer failure");
    }
    Lines.push_back(Label(ASender) + " " + Label(AInitiator) + " " + AName);
  }
  void Watch(TObject* AObject, const std::string& ALabel) {
    FLabels[AObject] = ALabel;
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &hcScript_Log::Changed));
    FWatched.push_back(AObject);
  }
  void Name(TObject* AObject, const std::string& ALabel) { FLabels[AObject] = ALabel; }
  void Unwatch() {
    for (TObject* object : FWatched) PropertyChangeNotificationRemoveFrom(object, this);
    FWatched.clear();
  }
  // The next announcement of AName (by AInitiator, when given) fails.
  void ThrowOn(const std::string& AName, TObject* AInitiator = nullptr) {
    FThrowOn = AName;
    FThrowInitiator = AInitiator;
  }
  std::string Label(TObject* AObject) const {
    if (AObject == nullptr) return "-";
    const auto found = FLabels.find(AObject);
    if (found != FLabels.end()) return found->second;
    if (auto* device = dynamic_cast<TkyxSonyx_MeasurementHostDevice*>(AObject)) return Tail(device->InstanceId());
    if (auto* intf = dynamic_cast<TkyxSonyx_MeasurementHostDeviceInterface*>(AObject)) {
      if (intf->Device() == nullptr) return "?";
      return Tail(intf->Device()->InstanceId()) + "." + FilterOf(intf->DevicePath());
    }
    if (auto* control = dynamic_cast<TkyxSonyx_MeasurementHostControl*>(AObject)) return "ctl:" + control->Name();
    if (auto* endpoint = dynamic_cast<TkyxSonyx_MeasurementHostEndpoint*>(AObject)) {
      TkyxSonyx_MeasurementHostDevicePin* pin = endpoint->AssociatedPin();
      if (pin != nullptr && pin->InterfaceGet() != nullptr && pin->InterfaceGet()->Device() != nullptr) {
        return "ep:" + Tail(pin->InterfaceGet()->Device()->InstanceId()) + "." + FilterOf(pin->InterfaceGet()->DevicePath()) + "." +
               std::to_string(pin->KSPinIdGet());
      }
      return "ep:" + endpoint->Id();
    }
    return "?";
  }
  std::vector<std::string> Take() {
    std::vector<std::string> lines;
    lines.swap(Lines);
    return lines;
  }
  std::vector<std::string> Lines;

private:
  // A virtual card's name from its instance id ("VIRTUAL\\host0").
  static std::string Tail(const std::string& AInstanceId) { return AInstanceId.substr(AInstanceId.rfind('\\') + 1); }
  // The reference of a virtual card's device path, its last part ("wave").
  static std::string FilterOf(const std::string& APath) { return APath.substr(APath.rfind('\\') + 1); }
  std::map<TObject*, std::string> FLabels;
  std::vector<TObject*> FWatched;
  std::string FThrowOn;
  TObject* FThrowInitiator = nullptr;
};

// A configuration that starts to listen to its lists before its first
// refresh, which runs inside the create step's endpoint lock.
hcScript_Log* GhcScript_ConstructionLog = nullptr;

class hcScript_Configuration : public TkyxSonyx_MeasurementHostConfiguration {
protected:
  bool CreateContextApply() override {
    if (GhcScript_ConstructionLog != nullptr) {
      GhcScript_ConstructionLog->Watch(this, "config");
      GhcScript_ConstructionLog->Watch(DevicesGet(), "devices");
      GhcScript_ConstructionLog->Watch(EndpointsGet(), "endpoints");
      GhcScript_ConstructionLog->Watch(ControlsGet(), "controls");
    }
    return TkyxSonyx_MeasurementHostConfiguration::CreateContextApply();
  }
};

class hcScript : public ::testing::Test {
public:
  void TearDown() override {
    FLog.Unwatch();
    GhcScript_ConstructionLog = nullptr;
    FConfig.reset();
    FCards.reset();
  }
  TkyxHostConfigTestCards& Cards(uint32_t ACount = 2) {
    FCards = std::make_unique<TkyxHostConfigTestCards>(ACount);
    return *FCards;
  }
  void Connect() {
    FConfig = FCards->ConfigurationConnect();
    Label();
  }
  // Names the devices' interface lists as they are now.
  void Label() {
    for (uint32_t c = 0; c < FCards->CountGet(); ++c)
      if (TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), c))
        FLog.Name(device->Interfaces(), "host" + std::to_string(c) + ".interfaces");
  }
  void WatchLists() {
    FLog.Watch(FConfig->DevicesGet(), "devices");
    FLog.Watch(FConfig->EndpointsGet(), "endpoints");
    FLog.Watch(FConfig->ControlsGet(), "controls");
  }
  void Event(TkyxDeviceNotificationCode ACode) {
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaBegin);
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaExecute);
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaEnd);
  }
  IRef<TkyxVirtualCard> CardAddAgain(uint32_t AIndex) {
    return FCards->Driver()->CardAdd(kyxVirtualCard_HostTestDescriptions(FCards->CountGet(), "host")[AIndex]);
  }
  // The endpoints of card ACard's streaming pins, in the endpoint list's order.
  std::vector<std::string> EndpointLines(const std::string& APrefix, uint32_t ACard, const std::string& ASuffix) {
    std::vector<std::string> lines;
    const std::string card = "host" + std::to_string(ACard) + ".";
    TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
    for (int32_t i = 0; i < endpoints->Count(); ++i) {
      const std::string label = FLog.Label(endpoints->ItemGet(i));
      if (label.rfind("ep:" + card, 0) == 0) lines.push_back(APrefix + " " + label + " " + ASuffix);
    }
    return lines;
  }
  // The card's filter that does not open fails with ACode; 0: it opens.
  static void OpenErrorSet(TkyxVirtualCard* ACard, uint32_t ACode) {
    std::vector<TkyxVirtualCardQuirk> quirks = ACard->QuirksGet();
    ACard->QuirksClear();
    for (TkyxVirtualCardQuirk quirk : quirks) {
      if (quirk.Kind == TkyxVirtualCardQuirkKind::FilterOpenFails) continue;
      ACard->QuirkAdd(quirk);
    }
    if (ACode != 0)
      ACard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::FilterOpenFails, .Filter = CkyxHostTestCard_UnopenableFilter,
                       .Value = ACode});
  }
  // What an endpoint announces when its pin goes: its pin connection, the
  // status text made from it, and the pin's readiness.
  static void PinGoneLines(std::vector<std::string>& AExpected, const std::string& AEndpointLine) {
    for (const char* name : {"IsPinConnected", "Status", "IsPinReady"}) AExpected.push_back(AEndpointLine + name);
  }
  static std::string Join(const std::vector<std::string>& ALines) {
    std::string text;
    for (const std::string& line : ALines) text += line + "\n";
    return text;
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  hcScript_Log FLog;
};

// The first refresh runs while the configuration is made, inside the create
// step's endpoint lock: the devices are announced, then the computer's name;
// the endpoints appear only with the synchronisation of the create step's
// unlock, each announced as new, and last the list's "*".
TEST_F(hcScript, FirstRefreshInsideTheCreateStepAndOneWithoutChange) {
  Cards();
  GhcScript_ConstructionLog = &FLog;
  FConfig.reset(Create<hcScript_Configuration>());
  Label();
  // The controls made with the devices follow, each once, before the
  // computer's name.
  std::vector<std::string> expected{"devices host0 ItemAdded", "devices host1 ItemAdded"};
  for (int32_t i = 0; i < FConfig->ControlsGet()->Count(); ++i)
    expected.push_back("controls " + FLog.Label(FConfig->ControlsGet()->ItemGet(i)) + " ItemAdded");
  expected.push_back("config config SystemId");
  for (uint32_t c = 0; c < 2; ++c)
    for (const std::string& line : EndpointLines("endpoints", c, "ItemAdded")) expected.push_back(line);
  expected.push_back("endpoints endpoints *");
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  EXPECT_EQ(FConfig->EndpointsGet()->Count(), 10);
  EXPECT_GT(FConfig->ControlsGet()->Count(), 0);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);

  // Nothing changed since: no lock stays, nothing is announced, and the
  // same objects remain.
  TkyxSonyx_MeasurementHostDevice* device = FConfig->DevicesGet()->ItemGet(0);
  EXPECT_TRUE(FConfig->HwRefresh());
  Event(kyxdncDevNodes_Changed);
  Event(kyxdncDeviceArrival);
  EXPECT_EQ(Join(FLog.Take()), "");
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  EXPECT_EQ(FConfig->DevicesGet()->ItemGet(0), device);
}

// A card goes: at the event's beginning its endpoints hear their pins go
// and its interfaces and the device are disconnected; the synchronisation
// waits for the end. When it comes back the same device reconnects and only
// its endpoints are told, each in the state's four names.
TEST_F(hcScript, RemovalAndReturn) {
  Cards();
  Connect();
  WatchLists();
  TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), 1);
  FLog.Watch(device, "host1");
  ASSERT_TRUE(FCards->Driver()->CardRemove(FCards->Card(1)));

  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
  std::vector<std::string> expected;
  for (const char* filter : {"wave", "topology"}) {
    for (const std::string& line : EndpointLines("endpoints", 1, "")) {
      if (line.find("ep:host1." + std::string(filter) + ".") == std::string::npos) continue;
      PinGoneLines(expected, line);
    }
    expected.push_back("host1 host1." + std::string(filter) + " Connected");
  }
  expected.push_back("host1 host1 Connected");
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  EXPECT_EQ(FConfig->EndpointsLockCount(), 1);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaExecute);
  EXPECT_EQ(Join(FLog.Take()), "");
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd);
  EXPECT_EQ(Join(FLog.Take()), "endpoints endpoints *\n");
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  // The baseline took the card's absence: the same event again finds nothing.
  Event(kyxdncDevNodes_Changed);
  EXPECT_EQ(Join(FLog.Take()), "");

  CardAddAgain(1);
  Event(kyxdncDevNodes_Changed);
  // The first refresh after the tree was built also checks the endpoints'
  // software pins: the pair's render endpoint on card 0 and capture endpoint
  // on card 1 find each other and say so, ahead of any state change.
  expected = {"host1 host1 Connected", "endpoints ep:host0.wave.0 SoftwarePin"};
  for (const std::string& line : EndpointLines("endpoints", 1, "")) {
    if (line == "endpoints ep:host1.wave.2 ") expected.push_back(line + "SoftwarePin");
    for (const char* name : {"IsPinConnected", "IsPinReady", "IsReady", "Status"}) expected.push_back(line + name);
  }
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  EXPECT_EQ(FCards->DeviceGet(FConfig.get(), 1), device);
  EXPECT_TRUE(device->Connected());
}

// A suspend disconnects every device and holds the synchronisation until its
// end; the resume enumerates again and reconnects every device as found.
TEST_F(hcScript, SuspendAndResume) {
  Cards();
  Connect();
  WatchLists();
  for (uint32_t c = 0; c < 2; ++c) FLog.Watch(FCards->DeviceGet(FConfig.get(), c), "host" + std::to_string(c));
  Event(CkyxDeviceNotificationCode_Suspend);
  std::vector<std::string> expected;
  for (uint32_t c = 0; c < 2; ++c) {
    const std::string card = "host" + std::to_string(c);
    for (const char* filter : {"wave", "topology"}) {
      for (const std::string& line : EndpointLines("endpoints", c, "")) {
        if (line.find("ep:" + card + "." + filter + ".") == std::string::npos) continue;
        PinGoneLines(expected, line);
      }
      expected.push_back(card + " " + card + "." + filter + " Connected");
    }
    expected.push_back(card + " " + card + " Connected");
  }
  expected.push_back("endpoints endpoints *");
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);

  Event(CkyxDeviceNotificationCode_Resume);
  // Each device's reconnection reaches its observers as it happens; the
  // endpoints are told afterwards, in list order.
  expected = {"host0 host0 Connected", "host1 host1 Connected"};
  for (uint32_t c = 0; c < 2; ++c)
    for (const std::string& line : EndpointLines("endpoints", c, "")) {
      // The linked pair's render and capture endpoints find each other's
      // software pin at the first check.
      if (line == "endpoints ep:host0.wave.0 " || line == "endpoints ep:host1.wave.2 ") expected.push_back(line + "SoftwarePin");
      for (const char* name : {"IsPinConnected", "IsPinReady", "IsReady", "Status"}) expected.push_back(line + name);
    }
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
}

// A driver update changes a card's interface set: its topology filter is
// now under another reference and the filter that could not open opens under
// a new one. The device is in the removed and in the added list: the
// interface that went is disconnected at the event's beginning, and at its end
// the new interfaces are announced by the device's interface list; the device
// itself stays connected and announces nothing in between.
TEST_F(hcScript, DeviceInBothLists) {
  Cards();
  Connect();
  WatchLists();
  TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), 1);
  FLog.Watch(device, "host1");
  FLog.Watch(device->Interfaces(), "host1.interfaces");
  std::vector<std::string> oldTopology = EndpointLines("endpoints", 1, "");
  std::erase_if(oldTopology, [](const std::string& ALine) { return ALine.find(".topology.") == std::string::npos; });
  ASSERT_EQ(oldTopology.size(), 3u);
  TkyxVirtualCardDescription updated = kyxVirtualCard_HostTestDescriptions(2, "host")[1];
  updated.Filters[CkyxHostTestCard_TopologyFilter].Reference = "topology2";
  updated.Filters[CkyxHostTestCard_UnopenableFilter].Reference = "spdif2";
  std::erase_if(updated.Quirks, [](const TkyxVirtualCardQuirk& AQuirk) {
    return AQuirk.Kind == TkyxVirtualCardQuirkKind::FilterOpenFails;
  });
  ASSERT_TRUE(FCards->Driver()->CardRemove(FCards->Card(1)));
  FCards->Driver()->CardAdd(std::move(updated));

  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
  std::vector<std::string> expected;
  for (const std::string& line : oldTopology) {
    PinGoneLines(expected, line);
  }
  expected.push_back("host1 host1.topology Connected");
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  EXPECT_TRUE(device->Connected());
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaExecute);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd);
  // The refresh announces the interfaces it added, each with its controls
  // (once: not again as the batch's new controls); the endpoints of the new
  // topology come with the removal's synchronisation, after the refresh.
  ASSERT_EQ(device->Interfaces()->Count(), 4);
  TkyxSonyx_MeasurementHostDeviceInterfaceControls* topologyControls = device->Interfaces()->ItemGet(2)->ControlsGet();
  ASSERT_GT(topologyControls->Count(), 0);
  expected = {"host1.interfaces host1.topology2 ItemAdded"};
  for (int32_t i = 0; i < topologyControls->Count(); ++i)
    expected.push_back("controls " + FLog.Label(topologyControls->ItemGet(i)) + " ItemAdded");
  for (const char* line : {"host1.interfaces host1.spdif2 ItemAdded", "endpoints ep:host0.wave.0 SoftwarePin",
                           "endpoints ep:host1.wave.2 SoftwarePin"})
    expected.push_back(line);
  for (const std::string& line : EndpointLines("endpoints", 1, ""))
    if (line.find(".topology2.") != std::string::npos) expected.push_back(line + "ItemAdded");
  expected.push_back("endpoints endpoints *");
  EXPECT_EQ(Join(FLog.Take()), Join(expected));
  ASSERT_EQ(device->Interfaces()->Count(), 4);
  EXPECT_FALSE(device->Interfaces()->ItemGet(1)->Connected());
  for (int32_t i : {0, 2, 3}) EXPECT_TRUE(device->Interfaces()->ItemGet(i)->Connected()) << i;
  EXPECT_TRUE(device->Connected());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
}

// An interface whose filter is busy when its card arrives gets no pins and
// is left out. Once it is no longer busy, the next refresh picks it up, even
// though the enumeration did not change; a filter refused for good is tried
// again only when the hardware changes.
struct hcScript_BusyCase {
  const char* Name;
  uint32_t OpenError;
  bool Retried;
};

class hcScriptBusy : public hcScript, public ::testing::WithParamInterface<hcScript_BusyCase> {};

TEST_P(hcScriptBusy, InterfaceBusyAtArrivalIsTriedAgain) {
  const hcScript_BusyCase& param = GetParam();
  Cards();
  TkyxVirtualCard* card = FCards->Card(1);
  OpenErrorSet(card, param.OpenError);
  Connect();
  TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), 1);
  ASSERT_NE(device, nullptr);
  ASSERT_EQ(device->Interfaces()->Count(), 2);
  WatchLists();
  FLog.Watch(device->Interfaces(), "host1.interfaces");

  // Still busy: the refresh tries again and leaves it out again.
  Event(kyxdncDevNodes_Changed);
  EXPECT_EQ(device->Interfaces()->Count(), 2);
  EXPECT_TRUE(device->Connected());
  FLog.Take();

  OpenErrorSet(card, 0);
  Event(kyxdncDevNodes_Changed);
  TkyxSonyx_MeasurementHostDeviceInterface* spdif =
      FCards->InterfaceGet(FConfig.get(), 1, CkyxHostTestCard_UnopenableFilter);
  if (!param.Retried) {
    EXPECT_EQ(spdif, nullptr);
    EXPECT_EQ(Join(FLog.Take()), "");
    return;
  }
  ASSERT_NE(spdif, nullptr);
  EXPECT_EQ(spdif->Device(), device);
  EXPECT_TRUE(spdif->Connected());
  ASSERT_EQ(spdif->PinsGet()->Count(), 1);
  std::vector<std::string> lines = FLog.Take();
  std::erase_if(lines, [](const std::string& ALine) { return ALine.ends_with(" SoftwarePin"); });
  // The interface joined a device already in the tree: its interface list
  // announces it once; the endpoints' first software-pin check may speak too.
  EXPECT_EQ(Join(lines), "host1.interfaces host1.spdif ItemAdded\n");

  // Once in, it is part of the baseline: nothing more to do.
  Event(kyxdncDevNodes_Changed);
  EXPECT_EQ(Join(FLog.Take()), "");
  EXPECT_EQ(device->Interfaces()->Count(), 3);
}

// The card with the busy interface goes and comes back no longer busy: the
// baseline without that interface still tells what went (the device is
// disconnected) and what came (the same device reconnects and gains it).
TEST_F(hcScript, CardWithABusyInterfaceGoesAndComesBack) {
  Cards();
  TkyxVirtualCard* card = FCards->Card(1);
  OpenErrorSet(card, ERROR_BUSY);
  Connect();
  TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), 1);
  ASSERT_NE(device, nullptr);
  WatchLists();
  FLog.Watch(device, "host1");

  ASSERT_TRUE(FCards->Driver()->CardRemove(card));
  Event(kyxdncDevNodes_Changed);
  EXPECT_FALSE(device->Connected());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  std::vector<std::string> lines = FLog.Take();
  EXPECT_EQ(lines.empty() ? "" : lines.back(), "endpoints endpoints *");
  EXPECT_NE(std::find(lines.begin(), lines.end(), "host1 host1 Connected"), lines.end());

  IRef<TkyxVirtualCard> back = CardAddAgain(1);
  OpenErrorSet(back.get(), 0);
  Event(kyxdncDevNodes_Changed);
  EXPECT_EQ(FCards->DeviceGet(FConfig.get(), 1), device);
  EXPECT_TRUE(device->Connected());
  TkyxSonyx_MeasurementHostDeviceInterface* spdif =
      FCards->InterfaceGet(FConfig.get(), 1, CkyxHostTestCard_UnopenableFilter);
  ASSERT_NE(spdif, nullptr);
  EXPECT_EQ(spdif->Device(), device);
  EXPECT_EQ(device->Interfaces()->Count(), 3);
  lines = FLog.Take();
  EXPECT_EQ(lines.empty() ? "" : lines.front(), "host1 host1 Connected");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "devices host1 ItemAdded"), 0);
}

// Configurations on the same cards: one is built, freed and built again while
// another stays; freeing one closes the filters they share, and the next one
// opens them afresh without taking from the one that stays the pins and
// topologies it holds.
TEST_F(hcScript, ConfigurationsBuiltFreedAndBuiltAgainOnTheSameCards) {
  Cards(1);
  Connect();
  TkyxSonyx_MeasurementHostDevicePin* speakers =
      FCards->PinGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers);
  ASSERT_NE(speakers, nullptr);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    TkyxHostConfigTestCards_Configuration other = FCards->ConfigurationConnect();
    ASSERT_EQ(other->DevicesGet()->Count(), 1);
    EXPECT_TRUE(other->DevicesGet()->ItemGet(0)->Connected());
    EXPECT_GT(other->EndpointsGet()->Count(), 0);
    other.reset();
  }
  // The configuration that stayed still has its tree.
  EXPECT_EQ(FCards->PinGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinSpeakers),
            speakers);
  EXPECT_EQ(speakers->KSPinIdGet(), CkyxHostTestCard_TopoPinSpeakers);
}

INSTANTIATE_TEST_SUITE_P(OpenErrors, hcScriptBusy,
                         ::testing::Values(hcScript_BusyCase{"Busy", ERROR_BUSY, true},
                                           hcScript_BusyCase{"NotReady", ERROR_NOT_READY, true},
                                           hcScript_BusyCase{"AccessDenied", ERROR_ACCESS_DENIED, false}),
                         [](const ::testing::TestParamInfo<hcScript_BusyCase>& AInfo) { return AInfo.param.Name; });

// The refresh at the end of an event that removes one card and brings
// another fails (an observer of the new device raises). The removal's
// pending state and endpoint lock go all the same: the synchronisation of
// that event runs, a later one is not deferred, and a later removal is not
// taken for a second one pending.
TEST_F(hcScript, FailingRefreshAtTheEndOfARemovalLeavesNothingPending) {
  Cards(3);
  ASSERT_TRUE(FCards->Driver()->CardRemove(FCards->Card(2)));
  Connect();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology =
      kyxHostConfigTestCards_TopologyBreak(FCards->InterfaceGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter));
  FConfig->EndpointsSynchronize();
  const int32_t reported = kyxHostConfigTestCards_ReportCount(topology);
  ASSERT_GT(reported, 0);
  WatchLists();
  FLog.ThrowOn("ItemAdded");

  ASSERT_TRUE(FCards->Driver()->CardRemove(FCards->Card(1)));
  CardAddAgain(2);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaExecute);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 1);
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), reported);
  EXPECT_THROW(FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd), std::runtime_error);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), reported + 1);
  EXPECT_EQ(FConfig->DevicesGet()->Count(), 3);

  FConfig->EndpointsSynchronizeRequest();
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), reported + 2);

  TkyxSonyx_MeasurementHostDevice* device = FCards->DeviceGet(FConfig.get(), 0);
  ASSERT_TRUE(FCards->Driver()->CardRemove(FCards->Card(0)));
  EXPECT_NO_THROW(Event(kyxdncDevNodes_Changed));
  EXPECT_FALSE(device->Connected());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
}

}  // namespace
}  // namespace kyx
