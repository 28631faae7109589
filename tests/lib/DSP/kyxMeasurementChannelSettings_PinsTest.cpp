// Pins of the host configuration on the linked host test cards: kind, flow
// and names read from the driver, the live pin attached and detached,
// storage of legacy pins, pin lines, and the software pin found behind a
// physical pin through the configuration's media network. The pin events
// of other threads are in kyxMeasurementChannelSettings_PinsThreadTest.cpp.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <functional>
#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/KS/ksEvents.h"
#include "lib/MediaServer/kyxSonyxwork.h"
#include "lib/KS/ksFilter.h"
#include "lib/KS/ksFilterPin.h"
#include "lib/KS/ksFilterPinIO.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "platform/ks/KsDevices.h"
#include "platform/ks/KsDriver.h"
#include "platform/rtl/Dispatcher.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Threads.h"
#include "tests/lib/DSP/kyxMeasurementChannelSettings_PinsFixture.h"

namespace kyx {
namespace {

// --- Read from the driver --------------------------------------------------------------------------

TEST_F(hcPins_Cards, KindFlowCommunicationAndNamesOfTheCardsPins) {
  TkyxSonyx_MeasurementHostDevice* device =
      Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter, CkyxHostTestCard_TopologyFilter}));
  struct Case {
    int32_t Interface;
    uint32_t Pin;
    TkyxSonyx_MeasurementHostDevicePin_Kind Kind;
    TkyxSonyx_MeasurementHostDevicePin_DataFlow Flow;
    TkyxSonyx_MeasurementHostDevicePin_Communication Communication;
    const char* Name;
    bool NameDefault;
  };
  const std::vector<Case> cases = {
      // A render pin factory (data flow in) is an output, a capture one an input.
      {0, CkyxVirtualCard_WavePinRender, kyxqzmhdpkSoftware, kyxqzmhdpdfOutput, kyxqzmhdpcSink, "Wave (#0)", true},
      {0, CkyxVirtualCard_WavePinRenderBridge, kyxqzmhdpkInternal, kyxqzmhdpdfInput, kyxqzmhdpcNone,
       "[internal] (#1)", true},
      {0, CkyxVirtualCard_WavePinCapture, kyxqzmhdpkSoftware, kyxqzmhdpdfInput, kyxqzmhdpcSink, "Recording", false},
      {0, CkyxVirtualCard_WavePinCaptureBridge, kyxqzmhdpkInternal, kyxqzmhdpdfOutput, kyxqzmhdpcNone,
       "[internal] (#3)", true},
      {1, CkyxHostTestCard_TopoPinSpeakers, kyxqzmhdpkPhysical, kyxqzmhdpdfInput, kyxqzmhdpcNone, "Speakers", false},
      {1, CkyxHostTestCard_TopoPinMicrophone, kyxqzmhdpkPhysical, kyxqzmhdpdfOutput, kyxqzmhdpcBridge, "Microphone",
       false},
  };
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, c.Interface, c.Pin);
    SCOPED_TRACE(pin->FriendlyName);
    EXPECT_EQ(pin->Kind, c.Kind);
    EXPECT_EQ(pin->DataFlow, c.Flow);
    EXPECT_EQ(pin->Communication, c.Communication);
    EXPECT_EQ(pin->FriendlyName, c.Name);
    EXPECT_EQ(pin->FriendlyNameDefault, c.NameDefault);
    std::string name = "?";
    EXPECT_EQ(pin->_FriendlyNameGetCheck(name), !c.NameDefault);
    EXPECT_EQ(name, c.NameDefault ? "" : c.Name);
    EXPECT_TRUE(pin->ConnectedGet());
    EXPECT_EQ(pin->IsInternal(), c.Kind == kyxqzmhdpkInternal);
    EXPECT_EQ(pin->IOTopologyGet() != nullptr, c.Kind == kyxqzmhdpkSoftware);
  }
  TkyxSonyx_MeasurementHostDevicePin* lineIn =
      PinOf(Kept(DeviceMake(1, {CkyxHostTestCard_TopologyFilter})), 0, CkyxHostTestCard_TopoPinLineIn);
  EXPECT_TRUE(lineIn->FriendlyNameDefault);
  EXPECT_EQ(lineIn->FriendlyName, "LINE CONNECTOR (#2)");
  // A software pin knows how many channels its object takes.
  EXPECT_GT(PinOf(device, 0, CkyxVirtualCard_WavePinRender)->MaxChannelCount, 0);
  // Jacks come from the driver on first use.
  TkyxSonyx_MeasurementHostDevicePinJacks* jacks = PinOf(device, 1, CkyxHostTestCard_TopoPinSpeakers)->JacksGet();
  ASSERT_EQ(jacks->Count(), 1);
  EXPECT_TRUE(jacks->ChannelCountAccept(2));
  EXPECT_FALSE(jacks->ChannelCountAccept(6));
}

TEST_F(hcPins_Cards, DisconnectedPinRaisesAndReconnectsToTheSameFactory) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  hcPins_Listener heard;
  heard.Source = pin;
  pin->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &hcPins_Listener::Changed));
  pin->ConnectedUpdate(false);
  pin->ConnectedUpdate(false);
  EXPECT_FALSE(pin->ConnectedGet());
  try {
    pin->KSPinGet();
    FAIL() << "no exception";
  } catch (const EkyxSonyx_MeasurementHostDevicePinNotConnected& e) {
    EXPECT_STREQ(e.what(), "Interface Pin is not connected");
  }
  pin->ConnectedUpdate(true);
  ASSERT_TRUE(pin->ConnectedGet());
  EXPECT_EQ(pin->KSPinGet()->IdGet(), pin->KSPinId);
  EXPECT_EQ(heard.Count("Connected"), 2);
  pin->PropertyChangeNotificationRemove(&heard);
}

// A filter that no longer has the pin's id (a driver update) fails the
// module's check instead of attaching another pin.
TEST_F(hcPins_Cards, ConnectingAnIdTheFilterNoLongerOffersFailsTheCheck) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCaptureBridge);
  pin->ConnectedUpdate(false);
  pin->KSPinId = 42;
  try {
    pin->ConnectedUpdate(true);
    FAIL() << "no assertion";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
  EXPECT_FALSE(pin->ConnectedGet());
  pin->KSPinId = CkyxVirtualCard_WavePinCaptureBridge;
}

TEST_F(hcPins_Cards, PinsListFindsByIdAndNamesAMissingOne) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = device->Interfaces()->ItemGet(0)->PinsGet();
  TkyxSonyx_MeasurementHostDevicePin* pin = nullptr;
  EXPECT_TRUE(pins->ByKSPinIdFind(2, pin));
  EXPECT_EQ(pin, pins->ItemGet(2));
  EXPECT_FALSE(pins->ByKSPinIdFind(9, pin));
  EXPECT_EQ(pin, nullptr);
  try {
    pins->ByKSPinIdGet(9);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "Invalid KS PinId: 9");
  }
  // Copies match their origin and are equal to it.
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePin> copy(
      static_cast<TkyxSonyx_MeasurementHostDevicePin*>(pins->ItemGet(0)->Clone()));
  EXPECT_TRUE(copy->Match(pins->ItemGet(0)));
  EXPECT_TRUE(copy->Equals(pins->ItemGet(0)));
  EXPECT_FALSE(copy->ConnectedGet());
  EXPECT_FALSE(copy->Match(pins->ItemGet(2)));
}

// --- Storage ------------------------------------------------------------------------------------------

// A pin stored before internal pins existed (physical, audio category,
// communication None) loads as internal; the other values come back as
// stored, without a live pin.
TEST_F(hcPins_Cards, LegacyPhysicalAudioPinLoadsAsInternal) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = device->Interfaces()->ItemGet(0)->PinsGet();
  pins->ItemGet(CkyxVirtualCard_WavePinCapture)->LinesGet()->Add(
      Create<TkyxSonyx_MeasurementHostDevicePinLine>("Line 1"));
  std::string xml = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(pins, "", "")->SaveToText(false, "");
  const std::string internalKind = "Kind=\"2\"";
  const size_t at = xml.find(internalKind);
  ASSERT_NE(at, std::string::npos) << xml;
  xml.replace(at, internalKind.size(), "Kind=\"0\"");
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfacePins> loaded(
      Create<TkyxSonyx_MeasurementHostDeviceInterfacePins>());
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, loaded.get(), "", "");
  ASSERT_EQ(loaded->Count(), pins->Count());
  EXPECT_EQ(loaded->ItemGet(CkyxVirtualCard_WavePinRenderBridge)->Kind, kyxqzmhdpkInternal);
  EXPECT_TRUE(loaded->Equals(pins)) << xml;
  for (int32_t i = 0; i < loaded->Count(); ++i) {
    TkyxSonyx_MeasurementHostDevicePin* pin = loaded->ItemGet(i);
    SCOPED_TRACE(pin->FriendlyName);
    EXPECT_TRUE(pin->Match(pins->ItemGet(i)));
    EXPECT_EQ(pin->FriendlyName, pins->ItemGet(i)->FriendlyName);
    EXPECT_EQ(pin->FriendlyNameDefault, pins->ItemGet(i)->FriendlyNameDefault);
    EXPECT_EQ(pin->MaxChannelCount, pins->ItemGet(i)->MaxChannelCount);
    EXPECT_FALSE(pin->ConnectedGet());
    EXPECT_EQ(pin->hrStatus_Communication, S_FALSE);
  }
  ASSERT_EQ(loaded->ItemGet(CkyxVirtualCard_WavePinCapture)->LinesGet()->Count(), 1);
  EXPECT_EQ(loaded->ItemGet(CkyxVirtualCard_WavePinCapture)->LinesGet()->ItemGet(0)->Name, "Line 1");
}

TEST(kyxMeasurementChannelSettings_Pins, PinLinesCompareNamesIgnoringCase) {
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinLines> lines(Create<TkyxSonyx_MeasurementHostDevicePinLines>());
  try {
    lines->ItemGet(0);
    FAIL() << "no exception";
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "List Index out of bounds: 0");
  }
  lines->Add(Create<TkyxSonyx_MeasurementHostDevicePinLine>("Left In"));
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePinLines> other(Create<TkyxSonyx_MeasurementHostDevicePinLines>());
  other->Add(Create<TkyxSonyx_MeasurementHostDevicePinLine>("LEFT in"));
  EXPECT_TRUE(lines->Equals(other.get()));
  other->ItemGet(0)->Name = "Right in";
  EXPECT_FALSE(lines->Equals(other.get()));
  // A pin's equality looks at its lines.
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePin> a(Create<TkyxSonyx_MeasurementHostDevicePin>());
  std::unique_ptr<TkyxSonyx_MeasurementHostDevicePin> b(Create<TkyxSonyx_MeasurementHostDevicePin>());
  EXPECT_TRUE(a->Equals(b.get()));
  a->LinesGet()->Add(Create<TkyxSonyx_MeasurementHostDevicePinLine>("x"));
  EXPECT_FALSE(a->Equals(b.get()));
}

// --- The software pin behind a physical pin -------------------------------------------------------

// Card 0's wave filter gets a second render pin beside the DAC; the
// channel counts of the two come from the test.
class hcPins_TwoRenderPins : public hcPins_Cards {
public:
  static constexpr uint32_t CSecondRender = 4;
  void CardsAdjust(std::vector<TkyxVirtualCardDescription>& ACards) override {
    TkyxVirtualCardFilter& wave = ACards[0].Filters[CkyxHostTestCard_WaveFilter];
    TkyxVirtualCardPin second = wave.Pins[CkyxVirtualCard_WavePinRender];
    second.Name = "Playback 2";
    second.PathNodes.clear();
    wave.Pins.push_back(second);
    // Into the DAC's input, as the first render pin.
    wave.Connections.push_back({KSFILTER_NODE, CSecondRender, 0, 1});
    ChannelsSet(wave.Pins[CkyxVirtualCard_WavePinRender], FChannels[0]);
    ChannelsSet(wave.Pins[CSecondRender], FChannels[1]);
  }
  static void ChannelsSet(TkyxVirtualCardPin& APin, uint32_t AChannels) {
    for (auto* ranges : {&APin.DataRanges, &APin.ConstrainedDataRanges})
      for (TkyxVirtualCardDataRange& range : *ranges) range.MaximumChannels = AChannels;
  }
  // The configuration of both cards, synchronised.
  void RootMake() {
    FRoot = Create<hcPins_Root>();
    for (uint32_t card = 0; card < 2; ++card) {
      TkyxSonyx_MeasurementHostDevice* device =
          DeviceMake(card, {CkyxHostTestCard_WaveFilter, CkyxHostTestCard_TopologyFilter});
      FRoot->DevicesGet()->AddAndNil(device);
    }
    FRoot->EndpointsSynchronize();
  }
  TkyxSonyx_MeasurementHostDevicePin* RootPin(int32_t ACard, int32_t AInterface, uint32_t APin) {
    return PinOf(FRoot->DevicesGet()->ItemGet(ACard), AInterface, APin);
  }
  uint32_t FChannels[2] = {2, 2};
};

struct hcPins_PreferenceCase {
  const char* Name;
  uint32_t Channels[2];
  // The wave render pin that is disconnected before the lookup (-1: none).
  int32_t Disconnected;
  uint32_t Expected;
};
void PrintTo(const hcPins_PreferenceCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class hcPins_Preference : public hcPins_TwoRenderPins,
                          public ::testing::WithParamInterface<hcPins_PreferenceCase> {
public:
  void SetUp() override {
    FChannels[0] = GetParam().Channels[0];
    FChannels[1] = GetParam().Channels[1];
    hcPins_TwoRenderPins::SetUp();
  }
};

// Two software pins behind the wave aggregate that feeds the speakers: the
// one whose channel count the speakers' stereo jack accepts wins; when both
// or neither are accepted, a connected one wins over a disconnected one.
TEST_P(hcPins_Preference, SoftwarePinBehindTheSpeakers) {
  const hcPins_PreferenceCase& c = GetParam();
  RootMake();
  TkyxSonyx_MeasurementHostDevicePin* speakers = RootPin(0, 1, CkyxHostTestCard_TopoPinSpeakers);
  TkyxSonyx_MeasurementHostDevicePin* first = RootPin(0, 0, CkyxVirtualCard_WavePinRender);
  TkyxSonyx_MeasurementHostDevicePin* second = RootPin(0, 0, CSecondRender);
  ASSERT_EQ(first->MaxChannelCount, int32_t(c.Channels[0]));
  ASSERT_EQ(second->MaxChannelCount, int32_t(c.Channels[1]));
  if (c.Disconnected >= 0) RootPin(0, 0, uint32_t(c.Disconnected))->ConnectedUpdate(false);
  TkyxSonyx_MeasurementHostDevicePin* found = FRoot->SoftwarePinLookup(speakers, kyxqzcctInbound);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->KSPinId, c.Expected) << found->FriendlyName;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, hcPins_Preference,
    ::testing::Values(hcPins_PreferenceCase{"first accepted", {2, 6}, -1, CkyxVirtualCard_WavePinRender},
                      hcPins_PreferenceCase{"second accepted", {6, 2}, -1, hcPins_TwoRenderPins::CSecondRender},
                      hcPins_PreferenceCase{"accepted but disconnected", {6, 2}, int32_t(hcPins_TwoRenderPins::CSecondRender),
                                            hcPins_TwoRenderPins::CSecondRender},
                      hcPins_PreferenceCase{"both accepted, first disconnected", {2, 2}, CkyxVirtualCard_WavePinRender,
                                            hcPins_TwoRenderPins::CSecondRender},
                      hcPins_PreferenceCase{"both accepted, second disconnected", {2, 2},
                                            int32_t(hcPins_TwoRenderPins::CSecondRender), CkyxVirtualCard_WavePinRender},
                      hcPins_PreferenceCase{"neither accepted, first disconnected", {6, 8}, CkyxVirtualCard_WavePinRender,
                                            hcPins_TwoRenderPins::CSecondRender}),
    [](const ::testing::TestParamInfo<hcPins_PreferenceCase>& AInfo) {
      std::string name = AInfo.param.Name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// The linked pair: sound played on card 0 reaches card 1's recording, so
// the software pin behind card 1's Line In, walking with the flow, is card
// 1's capture pin; a path runs from card 0's render pin to it and not back.
TEST_F(hcPins_TwoRenderPins, LinkedCardsLeadFromThePlayerToTheRecorder) {
  RootMake();
  TkyxSonyx_MeasurementHostDevicePin* render = RootPin(0, 0, CkyxVirtualCard_WavePinRender);
  TkyxSonyx_MeasurementHostDevicePin* capture = RootPin(1, 0, CkyxVirtualCard_WavePinCapture);
  TkyxSonyx_MeasurementHostDevicePin* lineIn = RootPin(1, 1, CkyxHostTestCard_TopoPinLineIn);
  TkyxSonyx_MeasurementHostDevicePin* speakers = RootPin(0, 1, CkyxHostTestCard_TopoPinSpeakers);
  EXPECT_EQ(FRoot->SoftwarePinLookup(lineIn, kyxqzcctOutbound), capture);
  EXPECT_TRUE(FRoot->PathExists(render, capture));
  EXPECT_FALSE(FRoot->PathExists(capture, render));
  // The link each side reads names the other, resolved through the configuration.
  ASSERT_EQ(speakers->PhysicalConnectionsGet()->Count(), 1);
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = speakers->PhysicalConnectionsGet()->ItemGet(0);
  EXPECT_TRUE(link->Active);
  EXPECT_EQ(link->LinkPinGet(), lineIn);
  EXPECT_TRUE(lineIn->PhysicalConnectionsGet()->Exists(speakers));
  EXPECT_EQ(link->__LinkFriendlyNameGet(), "Card 1::Virtual Card Topology::LINE CONNECTOR (#2)");
}

// A link to an interface that exists but has no such pin names the pin it
// wanted and the reason.
TEST_F(hcPins_TwoRenderPins, LinkToAMissingPinOfAKnownInterface) {
  RootMake();
  TkyxSonyx_MeasurementHostDevicePin* speakers = RootPin(0, 1, CkyxHostTestCard_TopoPinSpeakers);
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = speakers->PhysicalConnectionsGet()->ItemGet(0);
  link->LinkKSPinIdSet(77);
  const std::string name = "!!{Link Pin could not be found: [#77::" + link->LinkSymbolicName + "]}";
  EXPECT_EQ(link->__LinkFriendlyNameGet(), name);
  try {
    link->LinkPinGet();
    FAIL() << "no exception";
  } catch (const EkyxSonyxworkInitializationException& e) {
    EXPECT_EQ(std::string(e.what()), "Could not find Pin connection: Link Pin could not be found\r\n  " + name);
  }
  link->LinkSymbolicNameSet("\\\\?\\nothing#here");
  try {
    link->LinkPinGet();
    FAIL() << "no exception";
  } catch (const EkyxSonyxworkInitializationException& e) {
    EXPECT_EQ(std::string(e.what()).rfind("Could not find Pin connection: Link Interface could not be found\r\n", 0), 0u)
        << e.what();
  }
}


// Older files kept a pin's one link as a single object "PhysicalConnection";
// such a link becomes the pin's list of links, knowing its pin.
TEST_F(hcPins_Cards, SingleStoredLinkOfOlderFilesBecomesTheList) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_TopologyFilter}));
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = device->Interfaces()->ItemGet(0)->PinsGet();
  TkyxSonyx_MeasurementHostDevicePin* speakers = pins->ItemGet(CkyxHostTestCard_TopoPinSpeakers);
  ASSERT_EQ(speakers->PhysicalConnectionsGet()->Count(), 1);
  const std::string link = speakers->PhysicalConnectionsGet()->ItemGet(0)->LinkSymbolicName;
  std::string xml = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(pins, "", "")->SaveToText(false, "");
  // The speakers' list becomes the older single object; the other pins
  // keep their lists.
  const size_t speakersAt = xml.find("FriendlyName=\"Speakers\"");
  ASSERT_NE(speakersAt, std::string::npos);
  const size_t listAt = xml.find("<PhysicalConnections Count=\"1\"><item Name=\"item_0\"", speakersAt);
  ASSERT_NE(listAt, std::string::npos) << xml;
  const size_t listEnd = xml.find("</item></PhysicalConnections>", listAt);
  ASSERT_NE(listEnd, std::string::npos);
  xml.replace(listEnd, std::string("</item></PhysicalConnections>").size(), "</PhysicalConnection>");
  xml.replace(listAt, std::string("<PhysicalConnections Count=\"1\"><item Name=\"item_0\"").size(), "<PhysicalConnection");

  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterfacePins> loaded(
      Create<TkyxSonyx_MeasurementHostDeviceInterfacePins>());
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, loaded.get(), "", "");
  TkyxSonyx_MeasurementHostDevicePin* pin = loaded->ItemGet(CkyxHostTestCard_TopoPinSpeakers);
  ASSERT_EQ(pin->PhysicalConnectionsGet()->Count(), 1) << xml;
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* loadedLink = pin->PhysicalConnectionsGet()->ItemGet(0);
  EXPECT_EQ(loadedLink->LinkSymbolicName, link);
  EXPECT_EQ(loadedLink->LinkKSPinId, uint32_t(CkyxHostTestCard_TopoPinLineIn));
  EXPECT_EQ(loadedLink->PinGet(), pin);
  // A pin whose list was stored keeps it as it was, and one without any
  // link gets none.
  EXPECT_EQ(loaded->ItemGet(CkyxHostTestCard_TopoPinMicrophone)->PhysicalConnectionsGet()->Count(),
            pins->ItemGet(CkyxHostTestCard_TopoPinMicrophone)->PhysicalConnectionsGet()->Count());
}

// A pin taken out of its interface lets go of its live pin completely: its
// event subscriptions go too, so that nothing calls it once it is freed.
TEST_F(hcPins_Cards, PinLeavingItsInterfaceDropsItsEvents) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDeviceInterfacePins* pins = device->Interfaces()->ItemGet(0)->PinsGet();
  TkyxSonyx_MeasurementHostDevicePin* pin = pins->ItemGet(CkyxVirtualCard_WavePinCapture);
  TkyxKSEventBase* event = hcPins_JackEvent(pin);
  ASSERT_NE(event, nullptr);
  const int32_t subscribed = event->SubscribersCount();
  ASSERT_GT(subscribed, 0);
  pins->Extract(pin);
  EXPECT_EQ(pin->InterfaceGet(), nullptr);
  EXPECT_FALSE(pin->ConnectedGet());
  EXPECT_EQ(event->SubscribersCount(), subscribed - 1);
  delete pin;
  // The driver's next jack change reaches no freed pin.
  EXPECT_EQ(event->NotificationProcess(), event->SubscribersCount() > 0 ? S_OK : S_FALSE);
}


// A link whose source pin already stands in the network on the other side
// is recorded in the interface's topology errors and added all the same;
// without a network the module's check fails.
// A pin detached while its live pin rebuilds (a listener detaches it when
// the rebuild begins) and attached again afterwards watches the live pin's
// new object, and a later rebuild finds it in step.
TEST_F(hcPins_Cards, DetachDuringARebuildLeavesNoPendingRebuildBehind) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* pin = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  ASSERT_EQ(pin->Kind, kyxqzmhdpkSoftware);
  auto* ks = dynamic_cast<TkyxKSFilterPin*>(pin->KSPinGet().get());
  ASSERT_NE(ks, nullptr);
  hcPins_Listener detacher;
  detacher.Source = ks;
  detacher.OnChange = [&](const std::string& AName) {
    if (AName == "IOResetPending" && ks->IsIOResetPendingCheck() && pin->ConnectedGet()) pin->ConnectedUpdate(false);
  };
  ks->ChangeNotificationsGet()->Add(&detacher,
                                    TkyxPropertyChangeNotifyEvent::Of(&detacher, &hcPins_Listener::Changed));
  ks->IOReset();
  ks->ChangeNotificationsGet()->Delete(&detacher, true);
  ASSERT_FALSE(pin->ConnectedGet());
  EXPECT_FALSE(pin->PinIOResetPending);
  pin->ConnectedUpdate(true);
  EXPECT_FALSE(pin->PinIOResetPending);
  EXPECT_NO_THROW(ks->IOReset());
  auto* current = dynamic_cast<TkyxKSFilterPinIO_Base*>(ks->IO());
  ASSERT_NE(current, nullptr);
  EXPECT_FALSE(pin->PinIOResetPending);
  EXPECT_EQ(pin->PinIOEvents, current->Notifyable());
}

// Loading pins under a connected interface of the same filter leaves the
// live pins' instances alone: a loaded pin seats and stops no live pin
// (before it knew its id, it took pin 0).
TEST_F(hcPins_Cards, LoadingUnderAConnectedInterfaceStopsNoLivePin) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDeviceInterface* live = device->Interfaces()->ItemGet(0);
  TkyxSonyx_MeasurementHostDevicePin* render = PinOf(device, 0, CkyxVirtualCard_WavePinRender);
  IRef<IkyxKSFilterPinIO> io = render->KSPinGet()->IOGet();
  ASSERT_TRUE(SUCCEEDED(io->Initialize()));
  ASSERT_TRUE(SUCCEEDED(io->WaveFormatSet(hcPins_Stereo48k())));
  ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_PAUSE)));
  ASSERT_TRUE(SUCCEEDED(io->StateSet(KSSTATE_RUN)));
  const std::string xml = TkyxRTTI_ObjectStorage_XML::ObjectToXMLDocument(live, "", "")->SaveToText(false, "");
  std::unique_ptr<TkyxSonyx_MeasurementHostDeviceInterface> loaded(
      Create<TkyxSonyx_MeasurementHostDeviceInterface>(live->FriendlyName(), live->DevicePath()));
  loaded->ConnectedUpdate(true);
  ASSERT_TRUE(loaded->Connected());
  TkyxRTTI_ObjectStorage_XML::ObjectFromXMLText(xml, loaded.get(), "", "");
  ASSERT_EQ(loaded->PinsGet()->Count(), live->PinsGet()->Count());
  EXPECT_TRUE(io->IsValidCheck());
  EXPECT_EQ(io->StateGet(), KSSTATE_RUN);
  for (int32_t i = 0; i < loaded->PinsGet()->Count(); ++i)
    EXPECT_EQ(loaded->PinsGet()->ItemGet(i)->KSPinId, live->PinsGet()->ItemGet(i)->KSPinId);
  loaded.reset();
  EXPECT_EQ(io->StateGet(), KSSTATE_RUN);
  io->StateSet(KSSTATE_STOP);
  io->Close();
}

// The interface hears "IOReady" and binds its controls to the topology the
// pin reloaded from; it never makes the live pin build an object for that.
TEST_F(hcPins_Cards, InterfaceHearingIOReadyBuildsNoPinObject) {
  TkyxSonyx_MeasurementHostDevice* device = Kept(DeviceMake(0, {CkyxHostTestCard_WaveFilter}));
  TkyxSonyx_MeasurementHostDevicePin* bridge = PinOf(device, 0, CkyxVirtualCard_WavePinRenderBridge);
  ASSERT_TRUE(bridge->ConnectedGet());
  auto* ks = dynamic_cast<TkyxKSFilterPin*>(bridge->KSPinGet().get());
  ASSERT_NE(ks, nullptr);
  ASSERT_EQ(ks->IO(), nullptr);
  bridge->PropertyChanged("IOReady");
  EXPECT_EQ(ks->IO(), nullptr);
  EXPECT_FALSE(bridge->IOTopologySourceGet());
  // A software pin that is ready names the topology its own reloaded from.
  TkyxSonyx_MeasurementHostDevicePin* capture = PinOf(device, 0, CkyxVirtualCard_WavePinCapture);
  IRef<IkyxKSFilterPinIO> io = capture->KSPinGet()->IOGet();
  ASSERT_TRUE(SUCCEEDED(io->Initialize()));
  CheckSynchronize(0);
  ASSERT_TRUE(capture->IOReady);
  auto* base = dynamic_cast<TkyxKSFilterPinIO_Base*>(io.get());
  ASSERT_NE(base, nullptr);
  EXPECT_EQ(capture->IOTopologySourceGet().get(), base->TopologyGet().get());
  io->Close();
  CheckSynchronize(0);
  EXPECT_FALSE(capture->IOReady);
  EXPECT_FALSE(capture->IOTopologySourceGet());
}

TEST_F(hcPins_TwoRenderPins, DuplexLinkIsRecordedAndAdded) {
  RootMake();
  TkyxSonyx_MeasurementHostDevicePin* speakers = RootPin(0, 1, CkyxHostTestCard_TopoPinSpeakers);
  TkyxSonyx_MeasurementHostDevicePhysicalConnection* link = speakers->PhysicalConnectionsGet()->ItemGet(0);
  TkyxSonyx_MeasurementHostDeviceInterface* itf = FRoot->DevicesGet()->ItemGet(0)->Interfaces()->ItemGet(1);
  const int32_t errors = itf->TopologyGet()->ErrorsGet()->Count();
  TkyxSonyxwork network;
  // The speakers send to the other card's line input: their point leaves
  // their interface; here it stands as an entry already.
  TkyxSonyxworkConnectionPointBase* speakersPoint = network.ConnectionPointForce(
      0, 1, kyxSonyxworkNodeIdInterface, CkyxHostTestCard_TopoPinSpeakers, kyxqzcctInbound, false);
  link->NetworkConnectionCheckForce(&network);
  ASSERT_EQ(itf->TopologyGet()->ErrorsGet()->Count(), errors + 1);
  EXPECT_EQ(itf->TopologyGet()->ErrorsGet()->ItemGet(errors)->ExceptionClass(),
            "EkyxSonyxworkDuplexConnectivityException");
  EXPECT_EQ(network.ConnectionCount(), 1);
  EXPECT_EQ(speakersPoint->OutboundCount(), 1);
  TkyxSonyxworkConnectionPointBase* lineIn =
      network.ConnectionPointGet(1, 1, kyxSonyxworkNodeIdInterface, CkyxHostTestCard_TopoPinLineIn);
  EXPECT_EQ(lineIn->InboundCount(), 1);
  try {
    link->NetworkConnectionCheckForce(nullptr);
    FAIL() << "no assertion";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("kyxMeasurementChannelSettings"), std::string::npos) << e.what();
  }
}

}  // namespace
}  // namespace kyx
