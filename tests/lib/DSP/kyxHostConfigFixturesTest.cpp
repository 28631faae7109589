// The virtual-card fixtures of tests/data/hostconfig met by the ordinary
// host refresh: the tree each one gives (devices, interfaces, pins, nodes,
// controls, physical links, endpoints), the codec's start values, and the
// card's journal and refused reads and writes seen through the host's
// controls.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lib/Common/kyxRTTI_ObjectStorage_XML.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Devices.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Jacks.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "platform/rtl/ClockService.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Files.h"
#include "platform/rtl/Variant.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"

namespace kyx {
namespace {

// An expected physical link, held by the filter it starts from. Pin indexes that filter's Pins,
// ToFilter the Filters of the same card and ToPin the Pins of the target filter. Links are one-way
// here: the way back is an entry of its own in the other filter.
struct hcFixtures_Link {
  uint32_t Pin;
  uint32_t ToFilter;
  uint32_t ToPin;
};

// What one filter of a card should give. The name lists are compared in order, and a position in
// Pins is also the pin's number for Links, EndpointPins and the endpoint lookup.
struct hcFixtures_Filter {
  std::vector<std::string> Pins;
  std::vector<std::string> Nodes;
  std::vector<std::string> Controls;
  std::vector<uint32_t> EndpointPins;
  std::vector<hcFixtures_Link> Links;
};

// Connected is expected alike of the device, its interfaces and its endpoints.
struct hcFixtures_Card {
  bool Connected;
  std::vector<hcFixtures_Filter> Filters;
};

// File is the name given to FixtureLoad. The cards stand in the order of that file, since the test
// finds them by index.
struct hcFixtures_Case {
  const char* File;
  std::vector<hcFixtures_Card> Cards;
};

// These two lists must stay above hcFixtures_Wave, which copies this one while the file's globals
// are initialized in order of definition. Positions count: the link {3, 1, 4} of the wave filter
// goes from its pin 3, "Capture Bridge", to pin 4 of filter 1, "Capture Bridge" below.
const std::vector<std::string> hcFixtures_WavePins = {"Playback", "Playback Bridge", "Capture", "Capture Bridge"};
// Pins 1, 2 and 3 (speaker, microphone, line) are the endpoints of this filter. The bridges at 0
// and 4 are none; they carry the links back to wave pins 1 and 3.
const std::vector<std::string> hcFixtures_TopologyPins = {"Playback Bridge", "Speaker", "Mic", "Line In",
                                                          "Capture Bridge"};
// Wave and topology name each other's bridges.
const hcFixtures_Filter hcFixtures_Wave = {hcFixtures_WavePins, {}, {}, {0, 2}, {{1, 1, 0}, {3, 1, 4}}};

// A single filter without links, where each of the four pins is an endpoint. Each node has a
// control of the same name, hence the same list twice.
hcFixtures_Filter hcFixtures_Dongle() {
  const std::vector<std::string> nodes = {"Headphone Volume", "Headphone Mute", "Mic Volume", "Mic Mute"};
  return {{"Playback", "Headphones", "Microphone", "Capture"}, nodes, nodes, {0, 1, 2, 3}, {}};
}

// The expected trees. Nodes and controls are listed apart because a node need not have a control:
// "Mix" in the codec and "Engine" in the faulty card appear among the nodes only, which gives 9
// nodes to 8 controls and 7 to 6.
std::vector<hcFixtures_Case> hcFixtures_Cases() {
  return {
      {"two_input_codec.json",
       {{true,
         {hcFixtures_Wave,
          {hcFixtures_TopologyPins,
           {"Mic Volume", "Mic Mute", "Line Mute", "Capture Source", "Capture Volume", "Mix", "Master Volume",
            "Master Mute", "Line Monitor Mute"},
           {"Mic Volume", "Mic Mute", "Line Mute", "Capture Source", "Capture Volume", "Master Volume", "Master Mute",
            "Line Monitor Mute"},
           {1, 2, 3},
           {{0, 0, 1}, {4, 0, 3}}}}}}},
      {"usb_dongle.json", {{true, {hcFixtures_Dongle()}}}},
      {"two_cards.json", {{true, {hcFixtures_Dongle()}}, {false, {hcFixtures_Dongle()}}}},
      {"faulty_controls.json",
       {{true,
         {hcFixtures_Wave,
          {hcFixtures_TopologyPins,
           {"Mic Mute", "Mic Source", "Line Mute", "Capture Source", "Line Monitor Mute", "Engine", "Speaker Mute"},
           {"Mic Mute", "Mic Source", "Line Mute", "Capture Source", "Line Monitor Mute", "Speaker Mute"},
           {1, 2, 3},
           {{0, 0, 1}, {4, 0, 3}}}}}}},
  };
}

// Goes down each tree from device to pin. Counts and null pointers are checked with ASSERT before
// anything is indexed or dereferenced, the other properties with EXPECT, so that one run shows as
// many differences as possible.
TEST(hcFixtures, EachFixtureGivesItsTree) {
  for (const hcFixtures_Case& c : hcFixtures_Cases()) {
    SCOPED_TRACE(c.File);
    TkyxHostConfigTestCards cards(TkyxHostConfigTestCards::FixtureLoad(c.File));
    ASSERT_EQ(cards.CountGet(), c.Cards.size());
    // Declared after the cards and therefore destroyed before them; TearDown of the fixture class
    // below keeps the same order.
    TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
    ASSERT_EQ(config->DevicesGet()->Count(), static_cast<int32_t>(c.Cards.size()));
    // Sums the expected endpoints over the whole configuration, those of disconnected cards
    // included: 2 + 3 = 5 for the codec, 4 + 4 = 8 for the two cards.
    int32_t endpoints = 0;
    for (uint32_t ci = 0; ci < c.Cards.size(); ++ci) {
      const hcFixtures_Card& card = c.Cards[ci];
      SCOPED_TRACE(cards.InstanceIdGet(ci));
      // Looked up through the card and not by position among the devices, so this test does not
      // depend on the device order.
      TkyxSonyx_MeasurementHostDevice* device = cards.DeviceGet(config.get(), ci);
      ASSERT_NE(device, nullptr);
      EXPECT_EQ(device->Connected(), card.Connected);
      ASSERT_EQ(device->Interfaces()->Count(), static_cast<int32_t>(card.Filters.size()));
      for (uint32_t fi = 0; fi < card.Filters.size(); ++fi) {
        const hcFixtures_Filter& filter = card.Filters[fi];
        SCOPED_TRACE("filter " + std::to_string(fi));
        TkyxSonyx_MeasurementHostDeviceInterface* intf = cards.InterfaceGet(config.get(), ci, fi);
        ASSERT_NE(intf, nullptr);
        EXPECT_EQ(intf->Connected(), card.Connected);

        std::vector<std::string> pins;
        for (int32_t i = 0; i < intf->PinsGet()->Count(); ++i) pins.push_back(intf->PinsGet()->ItemGet(i)->FriendlyNameGet());
        EXPECT_EQ(pins, filter.Pins);
        std::vector<std::string> nodes;
        TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNodes* topologyNodes = intf->TopologyGet()->NodesGet();
        for (int32_t i = 0; i < topologyNodes->Count(); ++i) {
          // The filter itself stands among the nodes under an id of its own.
          if (!topologyNodes->ItemGet(i)->IsFilterGet()) nodes.push_back(topologyNodes->ItemGet(i)->Name());
        }
        EXPECT_EQ(nodes, filter.Nodes);
        std::vector<std::string> controls;
        for (int32_t i = 0; i < intf->ControlsGet()->Count(); ++i) controls.push_back(intf->ControlsGet()->ItemGet(i)->Name());
        EXPECT_EQ(controls, filter.Controls);

        for (uint32_t pi = 0; pi < filter.Pins.size(); ++pi) {
          SCOPED_TRACE(filter.Pins[pi]);
          TkyxSonyx_MeasurementHostDevicePin* pin = cards.PinGet(config.get(), ci, fi, pi);
          ASSERT_NE(pin, nullptr);
          // Stays null for a pin without a link. The tables hold at most one link per pin; of
          // several the last would win, and the count check below allows only one.
          const hcFixtures_Link* link = nullptr;
          for (const hcFixtures_Link& l : filter.Links) {
            if (l.Pin == pi) link = &l;
          }
          // May be null for a pin without connections, which counts as zero links.
          TkyxSonyx_MeasurementHostDevicePhysicalConnections* physical = pin->PhysicalConnectionsExisting();
          const int32_t linkCount = physical == nullptr ? 0 : physical->Count();
          ASSERT_EQ(linkCount, link != nullptr ? 1 : 0);
          if (link != nullptr) {
            // Compares pointers: the link has to lead to the very pin object of this
            // configuration, not to one that merely looks alike.
            EXPECT_EQ(physical->ItemGet(0)->LinkPinGet(), cards.PinGet(config.get(), ci, link->ToFilter, link->ToPin));
          }
          const bool isEndpoint =
              std::find(filter.EndpointPins.begin(), filter.EndpointPins.end(), pi) != filter.EndpointPins.end();
          TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
          // The key is the interface's device path, "::" and the pin number, so pin 2 of a filter
          // is looked up as its path followed by "::2".
          const bool found =
              config->EndpointsGet()->Find(cards.DevicePathGet(ci, fi) + "::" + std::to_string(pi), endpoint);
          // Checked in both directions: a bridge pin that turned up as an endpoint fails just as a
          // missing endpoint does.
          EXPECT_EQ(found, isEndpoint);
          if (found) {
            EXPECT_EQ(endpoint->AssociatedPin(), pin);
            EXPECT_EQ(endpoint->IsPinConnected(), card.Connected);
          }
        }
        endpoints += static_cast<int32_t>(filter.EndpointPins.size());
      }
    }
    // Catches surplus endpoints that belong to none of the pins looked up above.
    EXPECT_EQ(config->EndpointsGet()->Count(), endpoints);
  }
}

// The stored XML text of a configuration.
std::string hcFixtures_Stored(TkyxSonyx_MeasurementHostConfiguration* AConfig, const std::string& AName) {
  // The storage writes to a file, so the text takes a detour through the temporary directory.
  // AName has to differ between tests that may run at the same time, or they would overwrite each
  // other's file.
  const std::string path = testing::TempDir() + AName + ".xml";
  TkyxRTTI_ObjectStorage_XML::ObjectXMLFile(kyxosdSave, AConfig, "", path, "", false);
  const std::string text = FileReadAll(path);
  std::remove(path.c_str());
  return text;
}

// Each configuration made on a fixture, also one made while another lives and
// one made after the others went, meets the unplugged card and keeps it as a
// disconnected device; the trees are the same, the device order included,
// whichever card is unplugged.
TEST(hcFixtures, EveryConfigurationSeesTheUnpluggedCardDisconnected) {
  // The file itself has card 1 unplugged; the second round turns this round to show that nothing
  // depends on the card's position.
  for (const uint32_t unplugged : {1u, 0u}) {
    SCOPED_TRACE("unplugged card " + std::to_string(unplugged));
    std::vector<TkyxVirtualCardJsonCard> files = TkyxHostConfigTestCards::FixtureLoad("two_cards.json");
    ASSERT_EQ(files.size(), 2u);
    ASSERT_FALSE(files[1].Connected);
    // With unplugged = 1 this gives true for card 0 and false for card 1, with unplugged = 0 the
    // reverse.
    files[0].Connected = unplugged != 0;
    files[1].Connected = unplugged != 1;
    TkyxHostConfigTestCards cards(std::move(files));
    const uint32_t plugged = 1 - unplugged;

    // Run on each configuration, and on the first one twice. A failing ASSERT leaves only this
    // lambda; the test itself goes on with the next step.
    auto check = [&](TkyxSonyx_MeasurementHostConfiguration* AConfig) {
      ASSERT_EQ(AConfig->DevicesGet()->Count(), 2);
      // Card 0 stays the first device even in the round where it is the unplugged one.
      EXPECT_EQ(AConfig->DevicesGet()->ItemGet(0)->InstanceId(), cards.InstanceIdGet(0));
      ASSERT_NE(cards.DeviceGet(AConfig, unplugged), nullptr);
      EXPECT_FALSE(cards.DeviceGet(AConfig, unplugged)->Connected());
      EXPECT_TRUE(cards.DeviceGet(AConfig, plugged)->Connected());
      ASSERT_NE(cards.InterfaceGet(AConfig, unplugged, 0), nullptr);
      EXPECT_FALSE(cards.InterfaceGet(AConfig, unplugged, 0)->Connected());
      TkyxSonyx_MeasurementHostEndpoint* endpoint = nullptr;
      // Pin 0 is an endpoint on both cards, so the same key ending serves for the unplugged and
      // the plugged one.
      ASSERT_TRUE(AConfig->EndpointsGet()->Find(cards.DevicePathGet(unplugged, 0) + "::0", endpoint));
      EXPECT_FALSE(endpoint->IsPinConnected());
      ASSERT_TRUE(AConfig->EndpointsGet()->Find(cards.DevicePathGet(plugged, 0) + "::0", endpoint));
      EXPECT_TRUE(endpoint->IsPinConnected());
      // Between configurations the unplugged card is absent from the driver.
      const std::vector<IRef<TkyxVirtualCard>> present = cards.Driver()->CardsGet();
      ASSERT_EQ(present.size(), 1u);
      EXPECT_EQ(present[0].get(), cards.Card(plugged));
    };
    std::string first;
    {
      // The block ends the first two configurations before the third is made; only the stored text
      // outlives them.
      TkyxHostConfigTestCards_Configuration one = cards.ConfigurationConnect();
      check(one.get());
      first = hcFixtures_Stored(one.get(), "hcfixtures_first");
      TkyxHostConfigTestCards_Configuration two = cards.ConfigurationConnect();
      check(two.get());
      // Equal text means equal stored trees, device order included, without comparing object by
      // object.
      EXPECT_EQ(hcFixtures_Stored(two.get(), "hcfixtures_second"), first);
      // The first one still holds the card as it did.
      check(one.get());
    }
    TkyxHostConfigTestCards_Configuration three = cards.ConfigurationConnect();
    check(three.get());
    EXPECT_EQ(hcFixtures_Stored(three.get(), "hcfixtures_third"), first);
  }
}

// Where the clock service has no timers a configuration hears no device
// changes: it would show the unplugged card connected, and is refused. The
// next configuration, on a clock with timers, meets the card again.
TEST(hcFixtures, AConfigurationThatCannotHearTheCardGoIsRefused) {
  TkyxHostConfigTestCards cards(TkyxHostConfigTestCards::FixtureLoad("two_cards.json"));
  {
    // Replaces the clock service for this block only, so the configuration made after it works
    // with timers again.
    TClockServiceScope noTimers{IRef<IClockService>(MakeRef<TSystemClockService>())};
    try {
      TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
      // Reached only if no exception came. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "a configuration showing the unplugged card connected was handed out";
    } catch (const EInvalidOperation& e) {
      EXPECT_EQ(std::string(e.what()),
                "The host configuration did not hear virtual card \"cardb\" go: it hears no device changes");
    }
  }
  // Uses the same cards as the refused attempt, which therefore must not have left them in a state
  // that spoils the next configuration.
  TkyxHostConfigTestCards_Configuration config = cards.ConfigurationConnect();
  ASSERT_NE(cards.DeviceGet(config.get(), 1), nullptr);
  EXPECT_FALSE(cards.DeviceGet(config.get(), 1)->Connected());
}

// A control's value of channel AChannel (-1: the master) as the card holds
// it (a boolean as 0 or 1); hcFixtures_Error for an error value,
// hcFixtures_Missing when the control has no such channel.
constexpr int64_t hcFixtures_Error = -999999;
// Both markers lie far from the values compared in these tests (0, 1 and 2), so neither can pass
// for a reading.
constexpr int64_t hcFixtures_Missing = -888888;

// Gives a marker where something is absent, so that a comparison fails with a number instead of
// the test crashing on a null pointer.
int64_t hcFixtures_Value(TkyxSonyx_MeasurementHostControl* AControl, int32_t AChannel) {
  if (AControl == nullptr) return hcFixtures_Missing;
  TkyxSonyx_MeasurementHostControlChannels* channels = AControl->ChannelsExisting();
  // A negative index asks for the master, any other is checked against the count first: with two
  // channels 0 and 1 are read, while 2 gives hcFixtures_Missing, as does a control without a
  // channel list.
  TkyxSonyx_MeasurementHostChannelControlBase* channel =
      AChannel < 0 ? AControl->Master()
                   : (channels != nullptr && AChannel < channels->Count() ? channels->ItemGet(AChannel) : nullptr);
  if (channel == nullptr) return hcFixtures_Missing;
  const Variant value = channel->ValueVariantGet();
  // Has to precede the conversions below, which are meant for real values.
  if (VarIsError(value)) return hcFixtures_Error;
  if (VarType(value) == varBoolean) return value.AsBoolean() ? 1 : 0;
  return value.AsInt64();
}

// Opens the first card of a file and works on its filter 1, the topology filter in both codec
// files. The dongle has only a filter 0 and does not fit here.
class hcFixtures_OneCard : public testing::Test {
protected:
  void Open(const char* AFile) {
    FCards = std::make_unique<TkyxHostConfigTestCards>(TkyxHostConfigTestCards::FixtureLoad(AFile));
    FConfig = FCards->ConfigurationConnect();
    FTopology = FCards->InterfaceGet(FConfig.get(), 0, 1);
    ASSERT_NE(FTopology, nullptr);
  }
  // The configuration goes first, while the cards it was made on still exist.
  void TearDown() override {
    FConfig.reset();
    FCards.reset();
  }
  // Returns the first control of that name. An unknown name is recorded as a failure and gives
  // null, which hcFixtures_Value accepts.
  TkyxSonyx_MeasurementHostControl* Control(const std::string& AName) const {
    for (int32_t i = 0; i < FTopology->ControlsGet()->Count(); ++i) {
      if (FTopology->ControlsGet()->ItemGet(i)->Name() == AName) return FTopology->ControlsGet()->ItemGet(i);
    }
    ADD_FAILURE() << "no control " << AName;
    return nullptr;
  }
  std::vector<std::string> Journal() const {
    return kyxVirtualCard_JournalLines(FCards->Card(0));
  }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  // Declared after FCards, so that member destruction would also release it first. FTopology is a
  // plain pointer obtained from this configuration and is used only while it is open.
  TkyxHostConfigTestCards_Configuration FConfig;
  TkyxSonyx_MeasurementHostDeviceInterface* FTopology = nullptr;
};

TEST_F(hcFixtures_OneCard, CodecStartsOnTheMicWithTheLineMutedAndJournalsWrites) {
  Open("two_input_codec.json");
  // Channel -1 stands for the master, as in hcFixtures_Value, and mutes read 1 when muted: both
  // line channels start at 1, those of the microphone at 0.
  struct {
    const char* Control;
    int32_t Channel;
    int64_t Value;
  } starts[] = {
      {"Capture Source", -1, 1}, {"Line Mute", 0, 1},         {"Line Mute", 1, 1},
      {"Mic Mute", 0, 0},        {"Mic Mute", 1, 0},          {"Master Mute", 0, 0},
      {"Master Mute", 1, 0},     {"Line Monitor Mute", 0, 0}, {"Line Monitor Mute", 1, 0},
  };
  for (const auto& s : starts) {
    SCOPED_TRACE(std::string(s.Control) + " " + std::to_string(s.Channel));
    TkyxSonyx_MeasurementHostControl* control = Control(s.Control);
    ASSERT_NE(control, nullptr);
    EXPECT_EQ(hcFixtures_Value(control, s.Channel), s.Value);
  }
  // Mutes have two channels and no master; the source a master alone.
  EXPECT_EQ(Control("Line Mute")->ChannelsExisting()->Count(), 2);
  EXPECT_EQ(Control("Line Mute")->Master(), nullptr);
  ASSERT_NE(Control("Capture Source")->Master(), nullptr);
  EXPECT_TRUE(Control("Capture Source")->IsValidGet());
  // Reading wrote nothing.
  EXPECT_EQ(Journal(), std::vector<std::string>{});

  // Each journal line holds the control, the channel number or "master", and the value, parted by
  // bars: the integer 2 appears as "2", the boolean as "false".
  Control("Capture Source")->Master()->ValueVariantSet(Variant(int32_t(2)));
  Control("Line Mute")->ChannelsExisting()->ItemGet(1)->ValueVariantSet(Variant(false));
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Capture Source|master|2", "write Line Mute|1|false"}));
  EXPECT_EQ(hcFixtures_Value(Control("Capture Source"), -1), 2);
  EXPECT_EQ(hcFixtures_Value(Control("Line Mute"), 1), 0);
  // Only channel 1 was written, so channel 0 still reads muted; a write spreading over both
  // channels would show here.
  EXPECT_EQ(hcFixtures_Value(Control("Line Mute"), 0), 1);
}

TEST_F(hcFixtures_OneCard, FaultyControlsAnswerErrorsAndRefuseWrites) {
  Open("faulty_controls.json");
  // The multiplexers, of one and of two inputs, cannot be read: the host
  // keeps them as controls without a valid value.
  for (const char* name : {"Mic Source", "Capture Source"}) {
    SCOPED_TRACE(name);
    TkyxSonyx_MeasurementHostControl* mux = Control(name);
    ASSERT_NE(mux, nullptr);
    // An unreadable multiplexer has no master at all, hence the missing marker below and not the
    // error one.
    EXPECT_FALSE(mux->IsValidGet());
    EXPECT_EQ(hcFixtures_Value(mux, -1), hcFixtures_Missing);
  }
  // The line mute can be read although it refuses writes, which gives the value to compare with
  // after the attempt.
  EXPECT_EQ(hcFixtures_Value(Control("Line Mute"), 0), 1);

  // The line mute refuses every write and keeps its value.
  EXPECT_THROW(Control("Line Mute")->ChannelsExisting()->ItemGet(0)->ValueVariantSet(Variant(false)), Exception);
  // The refusal leaves no trace: the value is still 1, and the journal stays empty since it lists
  // no refused write.
  EXPECT_EQ(hcFixtures_Value(Control("Line Mute"), 0), 1);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  // Other writes go on.
  Control("Mic Mute")->ChannelsExisting()->ItemGet(0)->ValueVariantSet(Variant(true));
  // Being the only line, it also confirms that the refused write was not entered later.
  EXPECT_EQ(Journal(), std::vector<std::string>{"write Mic Mute|0|true"});
}

}  // namespace
}  // namespace kyx
