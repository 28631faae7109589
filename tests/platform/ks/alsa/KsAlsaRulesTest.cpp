// The ALSA driver's naming and placing rules, without a card: instance ids
// and paths by kind of card, the /proc card list, the volume range of a
// node, the control elements behind a node, where a jack goes, what a udev
// event means, and how streams, nodes and jacks make a filter.

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <sstream>

#include "platform/ks/alsa/KsAlsaMapping.h"
#include "platform/ks/alsa/KsAlsaRules.h"
#include "platform/ks/alsa/KsAlsaTopology.h"

namespace kyx {
namespace {

TEST(KsAlsaRules, InstanceIdsAndPathsByKindOfCard) {
  struct Case {
    const char* What;
    TKsAlsaCardFacts Facts;
    EKsAlsaCardKind Kind;
    const char* InstanceId;
    const char* Path;
  };
  const auto card = [](std::string AModule, std::string ABus, std::string AIdPath, uint16_t AVid = 0,
                       uint16_t APid = 0, std::string ACardId = "") {
    TKsAlsaCardFacts f;
    f.Module = std::move(AModule);
    f.Bus = std::move(ABus);
    f.IdPath = std::move(AIdPath);
    f.VendorId = AVid;
    f.ProductId = APid;
    f.CardId = std::move(ACardId);
    return f;
  };
  TKsAlsaCardFacts plugin;
  plugin.PluginPcm = "pulse";
  TKsAlsaCardFacts oddPlugin;
  oddPlugin.PluginPcm = "My Server#1";
  const Case cases[] = {
      {"USB by bus", card("snd_usb_audio", "usb", "pci-0000:00:14.0-usb-0:2:1.0", 0x0D8C, 0x013C),
       EKsAlsaCardKind::Usb, "USB\\VID_0D8C&PID_013C\\pci-0000:00:14.0-usb-0:2:1.0",
       "\\\\?\\usb#vid_0d8c&pid_013c#pci-0000:00:14.0-usb-0:2:1.0"},
      {"USB by module alone", card("snd_usb_audio", "", "pci-0000:00:14.0-usb-0:1:1.0", 0x1397, 0x0510),
       EKsAlsaCardKind::Usb, "USB\\VID_1397&PID_0510\\pci-0000:00:14.0-usb-0:1:1.0",
       "\\\\?\\usb#vid_1397&pid_0510#pci-0000:00:14.0-usb-0:1:1.0"},
      {"HD-Audio", card("snd_hda_intel", "pci", "pci-0000:00:1f.3"), EKsAlsaCardKind::HdAudio,
       "HDAUDIO\\pci-0000:00:1f.3", "\\\\?\\hdaudio#pci-0000:00:1f.3"},
      {"other card", card("snd_sof_pci_intel_tgl", "pci", "pci-0000:00:1F.3"), EKsAlsaCardKind::Other,
       "ALSA\\pci-0000:00:1F.3", "\\\\?\\alsa#pci-0000:00:1f.3"},
      {"other card without a place", card("snd_aloop", "", "", 0, 0, "Loopback"), EKsAlsaCardKind::Other,
       "ALSA\\CARD\\Loopback", "\\\\?\\alsa#card#loopback"},
      {"plugin", plugin, EKsAlsaCardKind::Plugin, "ALSA\\PCM\\pulse", "\\\\?\\alsa#pcm#pulse"},
      // Separators, blanks and slashes cannot stand inside a part.
      {"plugin with odd characters", oddPlugin, EKsAlsaCardKind::Plugin, "ALSA\\PCM\\My_Server#1",
       "\\\\?\\alsa#pcm#my_server_1"},
      {"place with separators", card("snd_hda_intel", "", "platform-a/b#c\\d e"), EKsAlsaCardKind::HdAudio,
       "HDAUDIO\\platform-a/b#c_d_e", "\\\\?\\hdaudio#platform-a_b_c_d_e"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(KsAlsaCardKindGet(c.Facts), c.Kind);
    EXPECT_EQ(KsAlsaInstanceIdGet(c.Facts), c.InstanceId);
    EXPECT_EQ(KsAlsaInterfacePathGet(c.Facts), c.Path);
  }
}

TEST(KsAlsaRules, ProcCardsListGivesEachCardWithItsLongName) {
  std::ifstream in(std::string(KYX_TEST_DATA_DIR) + "/asound-cards.txt");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const std::vector<TKsAlsaProcCard> cards = KsAlsaProcCardsParse(text.str());
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].Index, 0u);
  EXPECT_EQ(cards[0].Id, "PCH");
  EXPECT_EQ(cards[0].Driver, "HDA-Intel");
  EXPECT_EQ(cards[0].Name, "HDA Intel PCH");
  EXPECT_EQ(cards[0].LongName, "HDA Intel PCH at 0xf7f10000 irq 32");
  EXPECT_EQ(cards[2].Id, "Device");
  EXPECT_EQ(cards[2].Driver, "USB-Audio");
  EXPECT_EQ(cards[2].LongName, "C-Media Electronics Inc. USB Audio Device at usb-0000:00:14.0-2, full speed");
  // Two-digit card numbers stand without the leading blank.
  EXPECT_EQ(cards[3].Index, 10u);
  EXPECT_EQ(cards[3].Id, "Loopback");
  EXPECT_EQ(cards[3].LongName, "Loopback 1");
}

TEST(KsAlsaRules, ProcCardsListWithoutCardsOrDamaged) {
  EXPECT_TRUE(KsAlsaProcCardsParse("--- no soundcards ---\n").empty());
  EXPECT_TRUE(KsAlsaProcCardsParse("").empty());
  // A card line cut short is passed over; the whole one after it counts,
  // without a long name when its text ends there.
  const auto cards = KsAlsaProcCardsParse(" 0 [PCH      ]: HDA-Intel\n 1 [X ]: Drv - Name");
  ASSERT_EQ(cards.size(), 1u);
  EXPECT_EQ(cards[0].Index, 1u);
  EXPECT_EQ(cards[0].Name, "Name");
  EXPECT_EQ(cards[0].LongName, "");
}

TEST(KsAlsaRules, VolumeRangeFromDbOrWithoutIt) {
  struct Case {
    const char* What;
    long RawMin, RawMax;
    std::optional<long> DbMin, DbMax;
    TKsAlsaVolumeRange Expected;
  };
  const Case cases[] = {
      // -63.75..0 dB in 255 steps of 0.25 dB.
      {"dB range", 0, 255, -6375, 0, {-4177920, 0, 16384, true}},
      // -34.5..+12 dB in 31 steps of 1.5 dB.
      {"gain above 0 dB", 0, 31, -3450, 1200, {-2260992, 786432, 98304, true}},
      // The lowest step is silence: the floor stands for it.
      {"silence at the bottom", 0, 87, -9999999, 0, {CKsAlsaVolumeFloor, 0, 72315, true}},
      {"no dB data", 0, 65536, std::nullopt, std::nullopt, {CKsAlsaVolumeFloor, 0, 96, false}},
      // A dB range without span is no dB data.
      {"empty dB range", 0, 100, 0, 0, {CKsAlsaVolumeFloor, 0, 62914, false}},
      // One raw value: the whole span is one step.
      {"one value", 5, 5, -1000, 0, {-655360, 0, 655360, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    const TKsAlsaVolumeRange r = KsAlsaVolumeRangeGet(c.RawMin, c.RawMax, c.DbMin, c.DbMax);
    EXPECT_EQ(r.Minimum, c.Expected.Minimum);
    EXPECT_EQ(r.Maximum, c.Expected.Maximum);
    EXPECT_EQ(r.Step, c.Expected.Step);
    EXPECT_EQ(r.HasDb, c.Expected.HasDb);
  }
}

TEST(KsAlsaRules, ControlElementsBehindAMixerElement) {
  const std::vector<TKsAlsaCtlElement> elements = {
      {1, "Capture Volume", 0},        {2, "Capture Switch", 0},         {3, "Master Playback Volume", 0},
      {4, "Master Playback Switch", 0}, {5, "Mic Boost Volume", 0},       {6, "Headphone Playback Volume", 0},
      {7, "Headphone Playback Volume", 1}, {8, "Capture Source", 0},     {9, "Input Source", 0},
      {10, "Line Capture Volume", 0},  {11, "Line Playback Volume", 0},   {12, "Digital Capture Enum", 0},
      {13, "Digital Source", 0},
  };
  struct Case {
    const char* Element;
    uint32_t Index;
    EKsAlsaControlKind Kind;
    bool Capture;
    std::vector<uint32_t> Expected;
  };
  const Case cases[] = {
      {"Master", 0, EKsAlsaControlKind::Volume, false, {3}},
      {"Master", 0, EKsAlsaControlKind::Switch, false, {4}},
      // A global element: "Capture Volume" of the element "Capture".
      {"Capture", 0, EKsAlsaControlKind::Volume, true, {1}},
      {"Capture", 0, EKsAlsaControlKind::Switch, true, {2}},
      {"Mic Boost", 0, EKsAlsaControlKind::Volume, true, {5}},
      // The index tells two elements of one name apart.
      {"Headphone", 1, EKsAlsaControlKind::Volume, false, {7}},
      // Each side finds its own element.
      {"Line", 0, EKsAlsaControlKind::Volume, true, {10}},
      {"Line", 0, EKsAlsaControlKind::Volume, false, {11}},
      {"Capture", 0, EKsAlsaControlKind::Enum, true, {8}},
      {"Input Source", 0, EKsAlsaControlKind::Enum, true, {9}},
      // The side's own name before the plain one.
      {"Digital", 0, EKsAlsaControlKind::Enum, true, {12}},
      {"Master", 0, EKsAlsaControlKind::Volume, true, {}},
      {"PCM", 0, EKsAlsaControlKind::Volume, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Element) + (c.Capture ? " capture" : " playback"));
    EXPECT_EQ(KsAlsaNumIdsFind(elements, c.Element, c.Index, c.Kind, c.Capture), c.Expected);
  }
}

TEST(KsAlsaRules, JackPlaceByName) {
  struct Case {
    const char* Name;
    bool Placed;
    bool Capture;
    std::optional<uint32_t> Pcm;
  };
  const Case cases[] = {
      {"Front Mic Jack", true, true, {}},
      {"Rear Mic Jack", true, true, {}},
      {"Headset Mic Phantom Jack", true, true, {}},
      {"Line Jack", true, true, {}},
      {"Line Out Jack", true, false, {}},
      {"Front Line Out Jack", true, false, {}},
      {"Headphone Jack", true, false, {}},
      {"Speaker Phantom Jack", true, false, {}},
      {"HDMI/DP,pcm=3 Jack", true, false, 3u},
      {"HDMI/DP,pcm=10 Jack", true, false, 10u},
      {"HDMI/DP Jack", true, false, {}},
      {"SPDIF Jack", true, false, {}},
      {"Dock Jack", false, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    const std::optional<TKsAlsaJackPlace> place = KsAlsaJackPlaceGet(c.Name);
    ASSERT_EQ(place.has_value(), c.Placed);
    if (!place) continue;
    EXPECT_EQ(place->Capture, c.Capture);
    EXPECT_EQ(place->PcmDevice, c.Pcm);
  }
}

TEST(KsAlsaRules, UdevEventsOfCardsBecomeNotificationCodes) {
  struct Case {
    const char* Action;
    const char* SysName;
    EKsAlsaMonitorCode Code;
  };
  const Case cases[] = {
      {"add", "card0", EKsAlsaMonitorCode::DeviceArrival},
      {"remove", "card12", EKsAlsaMonitorCode::DeviceRemoveComplete},
      {"change", "card1", EKsAlsaMonitorCode::DevNodesChanged},
      // The card's other devices come with it and say nothing of their own.
      {"add", "controlC0", EKsAlsaMonitorCode::None},
      {"remove", "pcmC0D0p", EKsAlsaMonitorCode::None},
      {"change", "card", EKsAlsaMonitorCode::None},
      {"add", "cardX", EKsAlsaMonitorCode::None},
      {"bind", "card0", EKsAlsaMonitorCode::None},
      {"", "card0", EKsAlsaMonitorCode::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Action) + " " + c.SysName);
    EXPECT_EQ(KsAlsaMonitorCodeGet(c.Action, c.SysName), c.Code);
  }
  // The program's own codes for arrival, removal and a changed tree.
  EXPECT_EQ(int(EKsAlsaMonitorCode::DeviceArrival), 3);
  EXPECT_EQ(int(EKsAlsaMonitorCode::DeviceRemoveComplete), 6);
  EXPECT_EQ(int(EKsAlsaMonitorCode::DevNodesChanged), 9);
}

// A card with an analog PCM (playback and capture) and an HDMI PCM 3
// (playback), a simple mixer with Master, PCM, Capture and an input
// source, and four jacks.
struct KsAlsaRulesTest_Card {
  std::vector<TKsAlsaStream> Streams;
  TKsAlsaTopology Topology;

  KsAlsaRulesTest_Card() {
    const auto stream = [](uint32_t ADevice, bool ACapture, const char* AName) {
      TKsAlsaStream s;
      s.Device = ADevice;
      s.Capture = ACapture;
      s.Name = AName;
      s.PcmName = "hw:0," + std::to_string(ADevice);
      s.Hardware = true;
      return s;
    };
    Streams = {stream(0, false, "ALC Analog"), stream(0, true, "ALC Analog"), stream(3, false, "HDMI 0")};
    const auto node = [](EKsAlsaNodeKind AKind, const char* AName, bool ACapture) {
      TKsAlsaNode n;
      n.Kind = AKind;
      n.Name = AName;
      n.Capture = ACapture;
      return n;
    };
    Topology.Nodes = {node(EKsAlsaNodeKind::Volume, "Master", false), node(EKsAlsaNodeKind::Mute, "Master", false),
                      node(EKsAlsaNodeKind::Volume, "Capture", true), node(EKsAlsaNodeKind::Volume, "PCM", false),
                      node(EKsAlsaNodeKind::Mux, "Input Source", true)};
    for (const char* name : {"Front Mic Jack", "Headphone Jack", "HDMI/DP,pcm=3 Jack", "HDMI/DP,pcm=7 Jack"}) {
      TKsAlsaJack jack;
      jack.Name = name;
      jack.Description = *KsAlsaJackParse(name, true);
      jack.NumId = uint32_t(20 + Topology.Jacks.size());
      jack.Place = *KsAlsaJackPlaceGet(name);
      Topology.Jacks.push_back(jack);
    }
  }
};

using KsAlsaRulesTest_Link = std::array<uint32_t, 4>;

std::vector<KsAlsaRulesTest_Link> KsAlsaRulesTest_Links(const std::vector<KSTOPOLOGY_CONNECTION>& AConnections) {
  std::vector<KsAlsaRulesTest_Link> links;
  for (const KSTOPOLOGY_CONNECTION& c : AConnections) links.push_back({c.FromNode, c.FromNodePin, c.ToNode, c.ToNodePin});
  return links;
}

TEST(KsAlsaRules, FilterAssemblyPutsEveryNodeOnEveryPathOfItsDirection) {
  const KsAlsaRulesTest_Card card;
  TKsAlsaFilter filter;
  KsAlsaFilterAssemble(filter, card.Streams, card.Topology);

  ASSERT_EQ(filter.Pins.size(), 6u);
  const std::vector<uint32_t> playback = {0, 1, 3};
  const std::vector<uint32_t> capture = {2, 4};
  EXPECT_EQ(filter.Pins[0].PathNodes, playback);
  EXPECT_EQ(filter.Pins[2].PathNodes, capture);
  EXPECT_EQ(filter.Pins[4].PathNodes, playback);
  for (uint32_t k : {0u, 2u, 4u}) {
    SCOPED_TRACE(k);
    EXPECT_EQ(filter.Pins[k].Communication, KSPIN_COMMUNICATION_SINK);
    EXPECT_EQ(filter.Pins[k + 1].Communication, KSPIN_COMMUNICATION_NONE);
    EXPECT_EQ(filter.Pins[k].DataFlow, k == 2 ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
    EXPECT_EQ(filter.Pins[k + 1].DataFlow, k == 2 ? KSPIN_DATAFLOW_IN : KSPIN_DATAFLOW_OUT);
    EXPECT_TRUE(filter.Pins[k].Hardware);
  }
  EXPECT_EQ(filter.Pins[4].PcmName, "hw:0,3");

  const std::vector<KsAlsaRulesTest_Link> expected = {
      // Analog playback: stream 0 -> Master volume -> Master mute -> PCM -> bridge 1.
      {KSFILTER_NODE, 0, 0, 1}, {0, 0, 1, 1}, {1, 0, 3, 1}, {3, 0, KSFILTER_NODE, 1},
      // Capture: bridge 3 -> Capture volume -> input source -> stream 2.
      {KSFILTER_NODE, 3, 2, 1}, {2, 0, 4, 1}, {4, 0, KSFILTER_NODE, 2},
      // HDMI playback shares the node links already listed.
      {KSFILTER_NODE, 4, 0, 1}, {3, 0, KSFILTER_NODE, 5}};
  EXPECT_EQ(KsAlsaRulesTest_Links(filter.Connections), expected);
  const std::vector<TGUID> categories = {KSCATEGORY_AUDIO, KSCATEGORY_RENDER, KSCATEGORY_CAPTURE};
  EXPECT_EQ(filter.Categories, categories);
}

TEST(KsAlsaRules, FilterAssemblyPlacesJacksAndTakesBridgeCategoriesFromThem) {
  const KsAlsaRulesTest_Card card;
  TKsAlsaFilter filter;
  KsAlsaFilterAssemble(filter, card.Streams, card.Topology);
  ASSERT_EQ(filter.Pins.size(), 6u);
  // The headphone jack on the analog playback bridge, the mic on the
  // capture bridge, the HDMI jack of pcm=3 on PCM 3's bridge; pcm=7 has no
  // PCM here and is left out.
  EXPECT_EQ(filter.Pins[1].JackNumIds, std::vector<uint32_t>{21});
  EXPECT_EQ(filter.Pins[1].Category, CKsAlsa_KSNODETYPE_HEADPHONES);
  EXPECT_EQ(filter.Pins[1].Name, "Headphone");
  EXPECT_EQ(filter.Pins[3].JackNumIds, std::vector<uint32_t>{20});
  EXPECT_EQ(filter.Pins[3].Category, CKsAlsa_KSNODETYPE_MICROPHONE);
  EXPECT_EQ(filter.Pins[3].Jacks.size(), 1u);
  EXPECT_EQ(filter.Pins[3].Jacks[0].GeoLocation, eGeoLocFront);
  EXPECT_EQ(filter.Pins[5].JackNumIds, std::vector<uint32_t>{22});
  EXPECT_EQ(filter.Pins[5].Category, CKsAlsa_KSNODETYPE_HDMI_INTERFACE);
  EXPECT_TRUE(filter.Pins[0].Jacks.empty());
}

TEST(KsAlsaRules, FilterAssemblyWithoutNodesOrJacks) {
  KsAlsaRulesTest_Card card;
  card.Topology = {};
  card.Streams.pop_back();
  TKsAlsaFilter filter;
  KsAlsaFilterAssemble(filter, card.Streams, card.Topology);
  const std::vector<KsAlsaRulesTest_Link> expected = {{KSFILTER_NODE, 0, KSFILTER_NODE, 1},
                                                       {KSFILTER_NODE, 3, KSFILTER_NODE, 2}};
  EXPECT_EQ(KsAlsaRulesTest_Links(filter.Connections), expected);
  // Categories by direction: playback a speaker, capture a line connector.
  EXPECT_EQ(filter.Pins[1].Category, CKsAlsa_KSNODETYPE_SPEAKER);
  EXPECT_EQ(filter.Pins[3].Category, CKsAlsa_KSNODETYPE_LINE_CONNECTOR);

  // Capture only: no render category.
  card.Streams.erase(card.Streams.begin());
  KsAlsaFilterAssemble(filter, card.Streams, card.Topology);
  const std::vector<TGUID> categories = {KSCATEGORY_AUDIO, KSCATEGORY_CAPTURE};
  EXPECT_EQ(filter.Categories, categories);
  EXPECT_EQ(filter.Pins.size(), 2u);
}

}  // namespace
}  // namespace kyx
