// The hardware refresh on virtual cards: the first refresh builds the tree
// from the enumeration, one that finds no change does nothing, device events
// disconnect what went and reconnect the same objects when it comes back,
// a suspend drops everything until the resume, and the batch announces only
// what is new or changed.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "platform/ks/KsDevices.h"
#include "platform/rtl/SystemInfo.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

// What a list announced: the initiator and the name.
class hcRefresh_Recorder : public TObject {
public:
  struct TEntry {
    TObject* Initiator;
    std::string Name;
  };
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) { Log.push_back({AInitiator, AName}); }
  void Watch(TObject* AObject) {
    PropertyChangeNotificationAddTo(AObject, TkyxPropertyChangeNotifyEvent::Of(this, &hcRefresh_Recorder::Changed));
    FWatched.push_back(AObject);
  }
  void Unwatch() {
    for (TObject* object : FWatched) PropertyChangeNotificationRemoveFrom(object, this);
    FWatched.clear();
  }
  int32_t Count(const std::string& AName, TObject* AInitiator = nullptr) const {
    return static_cast<int32_t>(std::count_if(Log.begin(), Log.end(), [&](const TEntry& AEntry) {
      return AEntry.Name == AName && (AInitiator == nullptr || AEntry.Initiator == AInitiator);
    }));
  }
  std::vector<TEntry> Log;

private:
  std::vector<TObject*> FWatched;
};

class hcRefresh : public ::testing::Test {
public:
  void TearDown() override {
    FRecorder.Unwatch();
    FConfig.reset();
    FCards.reset();
  }
  TkyxHostConfigTestCards& Cards(uint32_t ACount = 2) {
    FCards = std::make_unique<TkyxHostConfigTestCards>(ACount);
    return *FCards;
  }
  // A device-change event as the notification window delivers it.
  void Event(TkyxDeviceNotificationCode ACode) {
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaBegin);
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaExecute);
    FConfig->DeviceNotificationHandle(ACode, kyxdnpaEnd);
  }
  // Card AIndex (of the pair's descriptions) comes back under its name.
  IRef<TkyxVirtualCard> CardAddAgain(TkyxHostConfigTestCards& ACards, uint32_t AIndex) {
    return ACards.Driver()->CardAdd(kyxVirtualCard_HostTestDescriptions(ACards.CountGet(), "host")[AIndex]);
  }
  void WatchLists() {
    FRecorder.Watch(FConfig->DevicesGet());
    FRecorder.Watch(FConfig->EndpointsGet());
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  hcRefresh_Recorder FRecorder;
};

// Every enumerated card is a device with the enumeration's texts; an
// interface whose filter cannot be opened or tells no pin count is left out.
TEST_F(hcRefresh, FirstRefreshBuildsTheTreeFromTheEnumeration) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  EXPECT_TRUE(FConfig->IsHwConnected());
  EXPECT_EQ(FConfig->SystemId(), GetComputerName());
  TkyxSonyx_MeasurementHostDevices* devices = FConfig->DevicesGet();
  ASSERT_EQ(devices->Count(), 2);
  for (uint32_t c = 0; c < 2; ++c) {
    SCOPED_TRACE(c);
    TkyxSonyx_MeasurementHostDevice* device = devices->ItemGet(static_cast<int32_t>(c));
    EXPECT_EQ(device->InstanceId(), cards.InstanceIdGet(c));
    EXPECT_EQ(device->FriendlyName(), "Virtual Card (" + cards.Card(c)->NameGet() + ")");
    EXPECT_EQ(device->Description(), "Virtual Card");
    EXPECT_EQ(device->Manufacturer(), "Virtual Card");
    EXPECT_EQ(device->DriverDescription(), "kyx virtual card");
    EXPECT_EQ(device->DriverVersion(), "1.0.0.0");
    EXPECT_TRUE(device->Capabilities().Contains(sddcRemovable));
    EXPECT_TRUE(device->Connected());
    EXPECT_EQ(device->Host(), FConfig.get());
    TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = device->Interfaces();
    ASSERT_EQ(interfaces->Count(), 2);
    TkyxSonyx_MeasurementHostDeviceInterface* wave = interfaces->ItemGet(0);
    TkyxSonyx_MeasurementHostDeviceInterface* topo = interfaces->ItemGet(1);
    EXPECT_EQ(wave->DevicePath(), cards.DevicePathGet(c, CkyxHostTestCard_WaveFilter));
    EXPECT_EQ(topo->DevicePath(), cards.DevicePathGet(c, CkyxHostTestCard_TopologyFilter));
    EXPECT_EQ(wave->FriendlyName(), "Virtual Card Wave");
    EXPECT_EQ(wave->Device(), device);
    EXPECT_TRUE(wave->Connected());
    EXPECT_TRUE(topo->Connected());
    EXPECT_EQ(wave->PinsGet()->Count(), 4);
    EXPECT_EQ(topo->PinsGet()->Count(), static_cast<int32_t>(CkyxHostTestCard_TopoPinCount));
    for (int32_t p = 0; p < topo->PinsGet()->Count(); ++p) {
      EXPECT_EQ(topo->PinsGet()->ItemGet(p)->KSPinIdGet(), static_cast<uint32_t>(p));
      EXPECT_EQ(topo->PinsGet()->ItemGet(p)->InterfaceGet(), topo);
      EXPECT_TRUE(topo->PinsGet()->ItemGet(p)->ConnectedGet());
    }
    EXPECT_FALSE(wave->ComponentIdGet()->IsNone());
    EXPECT_TRUE(topo->ComponentIdGet()->IsNone());
    TkyxSonyx_MeasurementHostDeviceInterface* missing = nullptr;
    EXPECT_FALSE(interfaces->Find(cards.DevicePathGet(c, CkyxHostTestCard_PinCountNoneFilter), missing));
    EXPECT_FALSE(interfaces->Find(cards.DevicePathGet(c, CkyxHostTestCard_UnopenableFilter), missing));
  }
  EXPECT_GT(FConfig->EndpointsGet()->Count(), 0);
}

// Nothing changed: the same objects, nothing announced, still true.
TEST_F(hcRefresh, RefreshWithoutChangeAnnouncesNothing) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDevice* first = FConfig->DevicesGet()->ItemGet(0);
  const int32_t endpoints = FConfig->EndpointsGet()->Count();
  WatchLists();
  EXPECT_TRUE(FConfig->HwRefresh());
  Event(kyxdncDevNodes_Changed);
  EXPECT_TRUE(FRecorder.Log.empty()) << FRecorder.Log.size() << " announcements, the first "
                                     << (FRecorder.Log.empty() ? "" : FRecorder.Log[0].Name);
  EXPECT_EQ(FConfig->DevicesGet()->ItemGet(0), first);
  EXPECT_EQ(FConfig->EndpointsGet()->Count(), endpoints);
}

// A card that goes is disconnected, never deleted; when it comes back the
// same device, interfaces and pins are connected again and its endpoints are
// told that their state changed.
TEST_F(hcRefresh, CardThatGoesIsDisconnectedAndTheSameObjectsReconnect) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDevice* kept = cards.DeviceGet(FConfig.get(), 0);
  TkyxSonyx_MeasurementHostDevice* device = cards.DeviceGet(FConfig.get(), 1);
  TkyxSonyx_MeasurementHostDeviceInterface* topo = cards.InterfaceGet(FConfig.get(), 1, CkyxHostTestCard_TopologyFilter);
  TkyxSonyx_MeasurementHostDevicePin* lineIn =
      cards.PinGet(FConfig.get(), 1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn);
  ASSERT_NE(topo, nullptr);
  const int32_t endpoints = FConfig->EndpointsGet()->Count();
  TkyxSonyx_MeasurementHostEndpoint* render1 = nullptr;
  ASSERT_TRUE(FConfig->EndpointsGet()->Find(
      cards.DevicePathGet(1, CkyxHostTestCard_WaveFilter) + "::" + std::to_string(CkyxVirtualCard_WavePinRender),
      render1));
  EXPECT_TRUE(render1->IsPinConnected());

  ASSERT_TRUE(cards.Driver()->CardRemove(cards.Card(1)));
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
  // At the beginning of the event the interfaces go; the synchronisation
  // waits for its end.
  EXPECT_FALSE(topo->Connected());
  EXPECT_TRUE(topo->IsRemovalPending());
  EXPECT_FALSE(device->Connected());
  EXPECT_FALSE(lineIn->ConnectedGet());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 1);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaExecute);
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  EXPECT_TRUE(kept->Connected());
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 2);
  EXPECT_EQ(cards.DeviceGet(FConfig.get(), 1), device);
  EXPECT_EQ(FConfig->EndpointsGet()->Count(), endpoints);
  EXPECT_FALSE(render1->IsPinConnected());

  WatchLists();
  CardAddAgain(cards, 1);
  Event(kyxdncDevNodes_Changed);
  EXPECT_EQ(FConfig->DevicesGet()->Count(), 2);
  EXPECT_EQ(cards.DeviceGet(FConfig.get(), 1), device);
  EXPECT_EQ(cards.InterfaceGet(FConfig.get(), 1, CkyxHostTestCard_TopologyFilter), topo);
  EXPECT_EQ(cards.PinGet(FConfig.get(), 1, CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn), lineIn);
  EXPECT_TRUE(device->Connected());
  EXPECT_TRUE(topo->Connected());
  EXPECT_FALSE(topo->IsRemovalPending());
  EXPECT_TRUE(lineIn->ConnectedGet());
  EXPECT_TRUE(render1->IsPinConnected());
  EXPECT_EQ(FConfig->EndpointsGet()->Count(), endpoints);
  // Nothing new: no device or endpoint announced as added; the endpoints
  // whose pins came back are told in the state's four names.
  EXPECT_EQ(FRecorder.Count("ItemAdded"), 0);
  EXPECT_EQ(FRecorder.Count("IsPinConnected", render1), 1);
  EXPECT_EQ(FRecorder.Count("Status", render1), 1);
  TkyxSonyx_MeasurementHostEndpoint* render0 = nullptr;
  ASSERT_TRUE(FConfig->EndpointsGet()->Find(
      cards.DevicePathGet(0, CkyxHostTestCard_WaveFilter) + "::" + std::to_string(CkyxVirtualCard_WavePinRender),
      render0));
  EXPECT_EQ(FRecorder.Count("Status", render0), 0);
}

// A card that arrives later becomes a device at the end of the list once
// the device nodes changed (an arrival alone compares with the enumeration
// cached already); the devices list and the endpoints list announce the new
// items once each.
TEST_F(hcRefresh, CardArrivingLaterIsAddedAndAnnouncedOnce) {
  TkyxHostConfigTestCards& cards = Cards(3);
  cards.Driver()->CardRemove(cards.Card(2));
  FConfig = cards.ConfigurationConnect();
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 2);
  const int32_t endpoints = FConfig->EndpointsGet()->Count();
  WatchLists();
  CardAddAgain(cards, 2);
  Event(kyxdncDeviceArrival);
  EXPECT_EQ(FConfig->DevicesGet()->Count(), 2);
  EXPECT_TRUE(FRecorder.Log.empty());
  Event(kyxdncDevNodes_Changed);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 3);
  TkyxSonyx_MeasurementHostDevice* added = FConfig->DevicesGet()->ItemGet(2);
  EXPECT_EQ(added->InstanceId(), cards.InstanceIdGet(2));
  EXPECT_EQ(added->Host(), FConfig.get());
  EXPECT_EQ(FRecorder.Count("ItemAdded", added), 1);
  // The unlinked card adds six endpoints, each announced once.
  EXPECT_EQ(FConfig->EndpointsGet()->Count(), endpoints + 6);
  for (int32_t i = 0; i < FConfig->EndpointsGet()->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = FConfig->EndpointsGet()->ItemGet(i);
    const bool isNew = endpoint->AssociatedPin()->InterfaceGet()->Device() == added;
    EXPECT_EQ(FRecorder.Count("ItemAdded", endpoint), isNew ? 1 : 0) << endpoint->Id();
  }
  // The synchronisation ran inside the batch: its "*" was held back.
  EXPECT_EQ(FRecorder.Count("*"), 0);
}

// Nothing was there at the start, so the refresh that brings the card finds
// an empty endpoint list: its endpoints are still announced as new, and the
// list relays their changes from then on.
TEST_F(hcRefresh, CardArrivingAfterAnEmptyStartAnnouncesItsEndpoints) {
  TkyxHostConfigTestCards& cards = Cards();
  ASSERT_TRUE(cards.Driver()->CardRemove(cards.Card(0)));
  ASSERT_TRUE(cards.Driver()->CardRemove(cards.Card(1)));
  FConfig = cards.ConfigurationConnect();
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 0);
  ASSERT_EQ(FConfig->EndpointsGet()->Count(), 0);
  WatchLists();
  CardAddAgain(cards, 0);
  Event(kyxdncDevNodes_Changed);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 1);
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  ASSERT_GT(endpoints->Count(), 0);
  for (int32_t i = 0; i < endpoints->Count(); ++i) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint = endpoints->ItemGet(i);
    SCOPED_TRACE(endpoint->Id());
    EXPECT_EQ(FRecorder.Count("ItemAdded", endpoint), 1);
    EXPECT_EQ(FRecorder.Count("Status", endpoint), 0);
    EXPECT_EQ(endpoint->Host(), FConfig.get());
    endpoint->PropertyChanged(endpoint, "Probe");
    EXPECT_EQ(FRecorder.Count("Probe", endpoint), 1);
  }
}

// Disconnecting asks for a synchronisation per device: one runs. A
// configuration that goes lets go of the hardware and builds nothing more.
TEST_F(hcRefresh, DisconnectingSynchronisesOnceAndAConfigurationThatGoesNotAtAll) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* topology =
      kyxHostConfigTestCards_TopologyBreak(cards.InterfaceGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter));
  FConfig->EndpointsSynchronize();
  const int32_t reported = kyxHostConfigTestCards_ReportCount(topology);
  ASSERT_GT(reported, 0);
  FConfig->DisconnectFromHw();
  EXPECT_EQ(kyxHostConfigTestCards_ReportCount(topology), reported + 1);
  EXPECT_FALSE(FConfig->IsHwConnected());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  for (int32_t i = 0; i < FConfig->DevicesGet()->Count(); ++i)
    EXPECT_FALSE(FConfig->DevicesGet()->ItemGet(i)->Connected());

  // The first synchronisation would report the broken topology as a new
  // error; the recorder is never detached, as the list goes with the tree.
  TkyxHostConfigTestCards_Configuration going = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDeviceInterfaceTopology* goingTopology =
      kyxHostConfigTestCards_TopologyBreak(cards.InterfaceGet(going.get(), 0, CkyxHostTestCard_TopologyFilter));
  hcRefresh_Recorder errors;
  errors.Watch(goingTopology->ErrorsGet());
  going.reset();
  EXPECT_EQ(errors.Count("ItemAdded"), 0);
}

// The synchronisation of a suspend's end fails; the baseline is gone all the
// same, so the resume finds every device again and reconnects it.
TEST_F(hcRefresh, SuspendWhoseSynchronisationFailsStillLetsTheResumeReconnect) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
  // An endpoint of the wrong class on a streaming pin fails the check of
  // every synchronisation.
  const std::string id =
      cards.DevicePathGet(0, CkyxHostTestCard_WaveFilter) + "::" + std::to_string(CkyxVirtualCard_WavePinRender);
  endpoints->Delete(endpoints->IndexOf(endpoints->ByIdGet(id)));
  endpoints->Add(Create<TkyxSonyx_MeasurementHostEndpoint>(id));
  FConfig->DeviceNotificationHandle(CkyxDeviceNotificationCode_Suspend, kyxdnpaBegin);
  FConfig->DeviceNotificationHandle(CkyxDeviceNotificationCode_Suspend, kyxdnpaExecute);
  EXPECT_THROW(FConfig->DeviceNotificationHandle(CkyxDeviceNotificationCode_Suspend, kyxdnpaEnd), EAssertionFailed);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  endpoints->Delete(endpoints->IndexOf(endpoints->ByIdGet(id)));

  Event(CkyxDeviceNotificationCode_Resume);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 2);
  for (int32_t i = 0; i < FConfig->DevicesGet()->Count(); ++i)
    EXPECT_TRUE(FConfig->DevicesGet()->ItemGet(i)->Connected()) << i;
  // The synchronisation of the resume made the streaming endpoint again.
  TkyxSonyx_MeasurementHostEndpoint* render = nullptr;
  ASSERT_TRUE(endpoints->Find(id, render));
  EXPECT_EQ(render->ClassType(), TkyxSonyx_MeasurementHostEndpoint_Software::StaticClass());
}

// Suspend disconnects every device and forgets the baseline; the resume
// enumerates again and finds every device and interface by its identity.
TEST_F(hcRefresh, SuspendDisconnectsEverythingAndResumeReconnectsIt) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  std::vector<TkyxSonyx_MeasurementHostDevice*> devices;
  for (int32_t i = 0; i < FConfig->DevicesGet()->Count(); ++i) devices.push_back(FConfig->DevicesGet()->ItemGet(i));
  Event(CkyxDeviceNotificationCode_Suspend);
  for (TkyxSonyx_MeasurementHostDevice* device : devices) EXPECT_FALSE(device->Connected());
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
  Event(CkyxDeviceNotificationCode_Resume);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 2);
  for (size_t i = 0; i < devices.size(); ++i) {
    EXPECT_EQ(FConfig->DevicesGet()->ItemGet(static_cast<int32_t>(i)), devices[i]);
    EXPECT_TRUE(devices[i]->Connected());
    for (int32_t j = 0; j < devices[i]->Interfaces()->Count(); ++j)
      EXPECT_TRUE(devices[i]->Interfaces()->ItemGet(j)->Connected());
  }
}

// Only the partner of a pair is present: the speakers' link names hardware
// that is not there. Reconnecting the card still works, and with the partner
// present its linked interface reads its nodes again.
TEST_F(hcRefresh, ReconnectedCardRefreshesItsLinkedPartnerAndToleratesAMissingOne) {
  TkyxHostConfigTestCards& cards = Cards();
  ASSERT_TRUE(cards.Driver()->CardRemove(cards.Card(1)));
  FConfig = cards.ConfigurationConnect();
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 1);
  const auto cycle = [&](uint32_t ACard) {
    cards.Driver()->CardRemove(cards.Driver()->CardGet(cards.Card(ACard)->NameGet()).get());
    Event(kyxdncDevNodes_Changed);
    CardAddAgain(cards, ACard);
    Event(kyxdncDevNodes_Changed);
  };
  EXPECT_NO_THROW(cycle(0));
  TkyxSonyx_MeasurementHostDevice* device = cards.DeviceGet(FConfig.get(), 0);
  ASSERT_NE(device, nullptr);
  EXPECT_TRUE(device->Connected());

  IRef<TkyxVirtualCard> partner = CardAddAgain(cards, 1);
  Event(kyxdncDevNodes_Changed);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 2);
  // Card 0 goes and comes back: card 1, whose line input it feeds, reads
  // its topology nodes again.
  partner->RequestLogClear();
  cycle(0);
  size_t nodeReads = 0;
  for (const TkyxVirtualCardRequestLogEntry& entry : partner->RequestLogAllGet())
    nodeReads += entry.NodeId.has_value() && *entry.NodeId != KSFILTER_NODE ? 1 : 0;
  EXPECT_GT(nodeReads, 0u);
}

// A second removal while one is pending breaks the event protocol.
TEST_F(hcRefresh, SecondRemovalWhileOneIsPendingFailsTheConsistencyCheck) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  cards.Driver()->CardRemove(cards.Card(1));
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaBegin);
  try {
    FConfig->DeviceNotificationHandle(kyxdncDeviceRemoveComplete, kyxdnpaBegin);
    ADD_FAILURE() << "no failure";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
  FConfig->DeviceNotificationHandle(kyxdncDevNodes_Changed, kyxdnpaEnd);
  EXPECT_EQ(FConfig->EndpointsLockCount(), 0);
}

// The system audio device's interfaces are enumerated only while the
// presentation options ask for them: switching the option redoes the
// enumeration at once, and the configuration announces the change as its own.
TEST_F(hcRefresh, IncludingTheSystemAudioDeviceEnumeratesItsCategoryAgain) {
  TkyxHostConfigTestCards& cards = Cards();
  TkyxVirtualCardDescription system = kyxVirtualCard_DefaultDescription("sysaudio");
  for (TkyxVirtualCardFilter& filter : system.Filters) filter.InterfaceClass = KSCATEGORY_AUDIO_DEVICE;
  // The bridges name the filters' paths in the system device's category.
  TkyxVirtualCardFilter& wave = system.Filters[CkyxVirtualCard_WaveFilter];
  TkyxVirtualCardFilter& topo = system.Filters[CkyxVirtualCard_TopologyFilter];
  const std::string waveLink = kyxVirtualCard_SymbolicLink("sysaudio", CkyxVirtualCard_WaveFilter, wave);
  const std::string topoLink = kyxVirtualCard_SymbolicLink("sysaudio", CkyxVirtualCard_TopologyFilter, topo);
  wave.Pins[CkyxVirtualCard_WavePinRenderBridge].PhysicalConnectionLink = topoLink;
  wave.Pins[CkyxVirtualCard_WavePinCaptureBridge].PhysicalConnectionLink = topoLink;
  topo.Pins[CkyxVirtualCard_TopoPinRenderIn].PhysicalConnectionLink = waveLink;
  topo.Pins[CkyxVirtualCard_TopoPinCaptureOut].PhysicalConnectionLink = waveLink;
  cards.Driver()->CardAdd(std::move(system));
  FConfig = cards.ConfigurationConnect();
  EXPECT_EQ(FConfig->DevicesGet()->Count(), 2);
  FRecorder.Watch(FConfig.get());

  FConfig->PresentationOptions()->IncludeSysAudioDeviceSet(true);
  ASSERT_EQ(FConfig->DevicesGet()->Count(), 3);
  TkyxSonyx_MeasurementHostDevice* device = FConfig->DevicesGet()->ItemGet(2);
  EXPECT_EQ(device->InstanceId(), "VIRTUAL\\sysaudio");
  EXPECT_EQ(device->Interfaces()->Count(), 2);
  EXPECT_TRUE(device->Connected());
  EXPECT_EQ(FRecorder.Count("IncludeSysAudioDevice", FConfig->PresentationOptions()), 1);

  FConfig->PresentationOptions()->IncludeSysAudioDeviceSet(false);
  EXPECT_EQ(FConfig->DevicesGet()->Count(), 3);
  EXPECT_FALSE(device->Connected());
  EXPECT_EQ(FRecorder.Count("IncludeSysAudioDevice", FConfig->PresentationOptions()), 2);

  // Off the hardware the change is only passed on.
  FConfig->DisconnectFromHw();
  FConfig->PresentationOptions()->IncludeSysAudioDeviceSet(true);
  EXPECT_FALSE(device->Connected());
  EXPECT_EQ(FRecorder.Count("IncludeSysAudioDevice", FConfig->PresentationOptions()), 3);
}

// A driver update changes a device's interface set: the device is both in
// the removed list (the interface that went) and in the added one (the new
// interface). It is locked once; the new interface joins it and is announced
// by the device's interface list.
TEST_F(hcRefresh, DeviceWhoseInterfaceSetChangedGainsTheNewInterface) {
  TkyxHostConfigTestCards& cards = Cards();
  FConfig = cards.ConfigurationConnect();
  TkyxSonyx_MeasurementHostDevice* device = cards.DeviceGet(FConfig.get(), 1);
  ASSERT_EQ(device->Interfaces()->Count(), 2);
  TkyxVirtualCardDescription updated = kyxVirtualCard_HostTestDescriptions(2, "host")[1];
  // The filter that could not open is replaced by one under another
  // reference that opens.
  updated.Filters[CkyxHostTestCard_UnopenableFilter].Reference = "spdif2";
  std::erase_if(updated.Quirks, [](const TkyxVirtualCardQuirk& AQuirk) {
    return AQuirk.Kind == TkyxVirtualCardQuirkKind::FilterOpenFails;
  });
  cards.Driver()->CardRemove(cards.Card(1));
  IRef<TkyxVirtualCard> card = cards.Driver()->CardAdd(std::move(updated));
  FRecorder.Watch(device->Interfaces());
  Event(kyxdncDevNodes_Changed);
  ASSERT_EQ(device->Interfaces()->Count(), 3);
  TkyxSonyx_MeasurementHostDeviceInterface* added = device->Interfaces()->ItemGet(2);
  EXPECT_EQ(added->DevicePath(), card->DevicePathGet(CkyxHostTestCard_UnopenableFilter));
  EXPECT_EQ(added->Device(), device);
  EXPECT_EQ(added->PinsGet()->Count(), 1);
  EXPECT_EQ(FRecorder.Count("ItemAdded", added), 1);
  EXPECT_TRUE(device->Connected());
  EXPECT_TRUE(device->Interfaces()->ItemGet(0)->Connected());
}

}  // namespace
}  // namespace kyx
