// The five endpoint roles on the virtual cards of tests/data/hostconfig (and
// two small cards written here), driven through the measurement controller
// as its owner drives them: which endpoints each role offers, the control
// writes an activation makes (the card's journal), the selected paths and
// the Active flags that follow, and failing or unreadable controls.

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "lib/DSP/Measurement/kyxMeasurementController.h"
#include "lib/DSP/Measurement/kyxMeasurementController_EndpointInfos.h"
#include "lib/DSP/Measurement/kyxMeasurementController_Roles.h"
#include "lib/DSP/Measurement/kyxSonyx_Measurements.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementHostControls.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath.h"
#include "lib/MediaServer/Path/kyxMediaStreamPath_Controller.h"
#include "lib/VirtualCard/kyxVirtualCard.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Format.h"
#include "platform/rtl/Variant.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementHostControlsTestCards.h"

namespace kyx {
namespace {

// A fixture of tests/data/hostconfig.
std::vector<TkyxVirtualCardJsonCard> rolesFixtureLoad(const std::string& AFile) {
  return TkyxHostConfigTestCards::FixtureLoad(AFile);
}

// A card of one topology filter and no streaming pins: a microphone that
// reaches an internal capture bridge (with no link to another filter), a
// line input mixed with an internal playback bridge onto the speaker and
// also wired straight to the headphones.
const char* const rolesCard_BridgesOnly = R"({"cards": [{"name": "bridges", "filters": [{
  "reference": "topology", "name": "Bridges Only Topology",
  "aliases": ["TOPOLOGY"], "categories": ["AUDIO", "TOPOLOGY"],
  "pins": [
    {"name": "Mic", "dataFlow": "in", "communication": "none", "category": "MICROPHONE",
     "jacks": [{"channelMask": 3, "color": "#FF80C0", "connectionType": 1, "location": 2, "connected": true}]},
    {"name": "Line In", "dataFlow": "in", "communication": "none", "category": "LINE_CONNECTOR",
     "jacks": [{"channelMask": 3, "color": "#0000FF", "connectionType": 1, "location": 1, "connected": true}]},
    {"name": "Speaker", "dataFlow": "out", "communication": "none", "category": "SPEAKER",
     "jacks": [{"channelMask": 3, "color": "#00FF00", "connectionType": 1, "location": 1, "connected": true}]},
    {"name": "Headphones", "dataFlow": "out", "communication": "none", "category": "HEADPHONES",
     "jacks": [{"channelMask": 3, "color": "#000000", "connectionType": 1, "location": 2, "connected": true}]},
    {"name": "Capture Bridge", "dataFlow": "out", "communication": "none", "category": "AUDIO"},
    {"name": "Playback Bridge", "dataFlow": "in", "communication": "none", "category": "AUDIO"}
  ],
  "nodes": [
    {"name": "Mic Mute", "type": "MUTE", "properties": [{"property": "MUTE", "channels": [false, false]}]},
    {"name": "Mix", "type": "SUM"}
  ],
  "connections": [
    {"from": {"pin": "Mic"}, "to": {"node": "Mic Mute"}},
    {"from": {"node": "Mic Mute"}, "to": {"pin": "Capture Bridge"}},
    {"from": {"pin": "Playback Bridge"}, "to": {"node": "Mix", "input": 1}},
    {"from": {"pin": "Line In"}, "to": {"node": "Mix", "input": 2}},
    {"from": {"node": "Mix"}, "to": {"pin": "Speaker"}},
    {"from": {"pin": "Line In"}, "to": {"pin": "Headphones"}}
  ]}]}]})";

// A card whose playback reaches the speaker on three muted ways, summed: the
// first way's mute refuses every write, the third's cannot be read.
const char* const rolesCard_TwoWays = R"({"cards": [{"name": "twoways", "filters": [
  {"reference": "wave", "name": "Two Ways Wave", "aliases": ["RENDER"], "categories": ["AUDIO", "RENDER"],
   "pins": [
     {"name": "Playback", "dataFlow": "in", "communication": "sink", "category": "AUDIO",
      "dataRanges": [{"subFormat": "PCM", "maximumChannels": 2, "bits": [16, 24], "frequency": [44100, 48000]}]},
     {"name": "Playback Bridge", "dataFlow": "out", "communication": "none", "category": "AUDIO",
      "physicalConnection": {"filter": "topology", "pin": "Playback Bridge"}}
   ],
   "connections": [{"from": {"pin": "Playback"}, "to": {"pin": "Playback Bridge"}}]},
  {"reference": "topology", "name": "Two Ways Topology", "aliases": ["TOPOLOGY"], "categories": ["AUDIO", "TOPOLOGY"],
   "pins": [
     {"name": "Playback Bridge", "dataFlow": "in", "communication": "none", "category": "AUDIO",
      "physicalConnection": {"filter": "wave", "pin": "Playback Bridge"}},
     {"name": "Speaker", "dataFlow": "out", "communication": "none", "category": "SPEAKER",
      "jacks": [{"channelMask": 3, "color": "#00FF00", "connectionType": 1, "location": 1, "connected": true}]}
   ],
   "nodes": [
     {"name": "Left Mute", "type": "MUTE", "properties": [{"property": "MUTE", "channels": [true, true]}]},
     {"name": "Right Mute", "type": "MUTE", "properties": [{"property": "MUTE", "channels": [true, true]}]},
     {"name": "Center Mute", "type": "MUTE", "properties": [{"property": "MUTE", "channels": [true, true]}]},
     {"name": "Mix", "type": "SUM"}
   ],
   "connections": [
     {"from": {"pin": "Playback Bridge"}, "to": {"node": "Left Mute"}},
     {"from": {"pin": "Playback Bridge"}, "to": {"node": "Right Mute"}},
     {"from": {"node": "Left Mute"}, "to": {"node": "Mix", "input": 1}},
     {"from": {"node": "Right Mute"}, "to": {"node": "Mix", "input": 2}},
     {"from": {"pin": "Playback Bridge"}, "to": {"node": "Center Mute"}},
     {"from": {"node": "Center Mute"}, "to": {"node": "Mix", "input": 3}},
     {"from": {"node": "Mix"}, "to": {"pin": "Speaker"}}
   ]}],
  "quirks": [{"kind": "NodeSetFails", "filter": "topology", "node": "Left Mute"},
             {"kind": "NodeGetFails", "filter": "topology", "node": "Center Mute"}]}]})";

std::vector<TkyxVirtualCardJsonCard> rolesCardParse(const char* AText) {
  return kyxVirtualCard_JsonParse(AText, "roles test card");
}

// The names a source announces.
class rolesAnnouncements : public TObject {
public:
  void Changed(TObject*, TObject*, TObject* AInitiator, const std::string& AName) {
    if (AInitiator == Source) Names.push_back(AName);
  }
  TObject* Source = nullptr;
  std::vector<std::string> Names;
};

// A measurement controller over the host configuration of some cards, set
// up as its owner does: endpoint list first, then AcceptDisconnected.
class rolesFixture : public testing::Test {
protected:
  void Open(std::vector<TkyxVirtualCardJsonCard> ACards, bool AAcceptDisconnected = false) {
    FCards = std::make_unique<TkyxHostConfigTestCards>(std::move(ACards));
    FConfig = FCards->ConfigurationConnect();
    FController = Create<TkyxMeasurementController>();
    FController->EndpointsSet(FConfig->EndpointsGet());
    FController->AcceptDisconnectedSet(AAcceptDisconnected);
    for (uint32_t i = 0; i < FCards->CountGet(); ++i) FCards->Card(i)->JournalClear();
  }
  void TearDown() override {
    delete FController;
    FController = nullptr;
    FConfig.reset();
    FCards.reset();
  }

  TkyxSonyx_MeasurementHostEndpoint* Endpoint(const std::string& AName) const {
    TkyxSonyx_MeasurementHostEndpoints* endpoints = FConfig->EndpointsGet();
    for (int32_t i = 0; i < endpoints->Count(); ++i)
      if (endpoints->ItemGet(i)->FriendlyNameGet() == AName) return endpoints->ItemGet(i);
    ADD_FAILURE() << "no endpoint " << AName;
    return nullptr;
  }
  TkyxEndpointInfo* Info(TkyxEndpointInfoController* ARole, const std::string& AName) const {
    return ARole->ItemGetAssert(Endpoint(AName));
  }
  // "<friendly name> @ <interface name>" of every info the role offers.
  static std::vector<std::string> Offered(TkyxEndpointInfoController* ARole) {
    std::vector<std::string> names;
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = ARole->EndpointsGet();
    for (int32_t i = 0; i < infos->CountGet(); ++i) {
      TkyxSonyx_MeasurementHostEndpoint* endpoint = infos->ItemGet(i)->Target();
      names.push_back(endpoint->FriendlyNameGet() + " @ " + endpoint->AssociatedPin()->InterfaceGet()->FriendlyName());
    }
    return names;
  }
  // The friendly names of the role's infos that read active.
  static std::vector<std::string> Active(TkyxEndpointInfoController* ARole) {
    std::vector<std::string> names;
    IRef<TkyxEndpointInfoController::_iEndpointInfos> infos = ARole->EndpointsGet();
    for (int32_t i = 0; i < infos->CountGet(); ++i)
      if (infos->ItemGet(i)->ActiveGet()) names.push_back(infos->ItemGet(i)->FriendlyNameGet());
    return names;
  }
  // The journal of the first card since the last call.
  std::vector<std::string> Journal() const {
    std::vector<std::string> lines = kyxVirtualCard_JournalLines(FCards->Card(0));
    FCards->Card(0)->JournalClear();
    return lines;
  }
  TkyxSonyx_MeasurementHostControl* Control(const std::string& AName) const {
    for (int32_t d = 0; d < FConfig->DevicesGet()->Count(); ++d) {
      TkyxSonyx_MeasurementHostDeviceInterfaces* interfaces = FConfig->DevicesGet()->ItemGet(d)->Interfaces();
      for (int32_t i = 0; i < interfaces->Count(); ++i) {
        TkyxSonyx_MeasurementHostDeviceInterfaceControls* controls = interfaces->ItemGet(i)->ControlsGet();
        for (int32_t c = 0; c < controls->Count(); ++c)
          if (controls->ItemGet(c)->Name() == AName) return controls->ItemGet(c);
      }
    }
    ADD_FAILURE() << "no control " << AName;
    return nullptr;
  }
  // The pin name of a path's last part (where the signal starts).
  static std::string SourceName(TkyxSonyxworkPath* APath) {
    if (APath->Count() == 0) return "";
    TkyxSonyxworkPathPart* last = APath->ItemTGet(APath->Count() - 1);
    return last->Scope()->Count() == 0 ? "" : last->Scope()->ItemTGet(0)->DisplayNameGet();
  }
  // A copy of a path, to compare with later.
  static std::unique_ptr<TkyxSonyxworkPath> Copy(TkyxSonyxworkPath* APath) {
    std::unique_ptr<TkyxSonyxworkPath> copy(Create<TkyxSonyxworkPath>());
    copy->Assign(APath);
    return copy;
  }
  TkyxSonyx_MeasurementPaths* Selected() const { return FController->PathsSelected(); }

  std::unique_ptr<TkyxHostConfigTestCards> FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  TkyxMeasurementController* FController = nullptr;
};

// --- Acceptance ------------------------------------------------------------------------------

struct rolesAcceptCase {
  const char* Name;
  std::vector<TkyxVirtualCardJsonCard> (*Cards)();
  bool AcceptDisconnected;
  std::vector<std::string> AppInput, Response, Generator, Stimulus, StimulusSources;
};

std::vector<TkyxVirtualCardJsonCard> rolesCodec() { return rolesFixtureLoad("two_input_codec.json"); }
std::vector<TkyxVirtualCardJsonCard> rolesDongle() { return rolesFixtureLoad("usb_dongle.json"); }
std::vector<TkyxVirtualCardJsonCard> rolesTwoCards() { return rolesFixtureLoad("two_cards.json"); }
std::vector<TkyxVirtualCardJsonCard> rolesFaulty() { return rolesFixtureLoad("faulty_controls.json"); }
std::vector<TkyxVirtualCardJsonCard> rolesBridges() { return rolesCardParse(rolesCard_BridgesOnly); }
// The same card unplugged after the first refresh.
std::vector<TkyxVirtualCardJsonCard> rolesBridgesUnplugged() {
  std::string text = rolesCard_BridgesOnly;
  const std::string name = "\"name\": \"bridges\",";
  text.replace(text.find(name), name.size(), name + " \"connected\": false,");
  return rolesCardParse(text.c_str());
}

void PrintTo(const rolesAcceptCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class rolesAcceptance : public rolesFixture, public testing::WithParamInterface<rolesAcceptCase> {};

// Worked out from the cards: the application reads the capture streaming
// pins and writes the playback ones; a capture jack is a response when its
// streaming pin is a capture pin (or, without one, when an internal bridge
// lies downstream); a playback jack is a stimulus when a streaming pin or an
// internal pin of its own filter feeds it; a source is anything entering a
// filter that can reach a stimulus jack. The codec's line input reaches the
// speaker through the monitor mute, the microphone does not. Bridges are
// internal pins and play no role. Card B of two_cards is disconnected.
const std::string rolesCodecWave = " @ Two-Input Codec Wave";
const std::string rolesCodecTopo = " @ Two-Input Codec Topology";
const std::string rolesFaultyWave = " @ Faulty Controls Wave";
const std::string rolesFaultyTopo = " @ Faulty Controls Topology";

std::vector<rolesAcceptCase> rolesAcceptCases() {
  return {
      {"codec", rolesCodec, false,
       {"Capture" + rolesCodecWave},
       {"Mic" + rolesCodecTopo, "Line In" + rolesCodecTopo},
       {"Playback" + rolesCodecWave},
       {"Speaker" + rolesCodecTopo},
       {"Playback" + rolesCodecWave, "Line In" + rolesCodecTopo}},
      {"dongle", rolesDongle, false,
       {"Capture @ USB Audio Dongle"},
       {"Microphone @ USB Audio Dongle"},
       {"Playback @ USB Audio Dongle"},
       {"Headphones @ USB Audio Dongle"},
       {"Playback @ USB Audio Dongle"}},
      {"two_cards", rolesTwoCards, false,
       {"Capture @ Card A"},
       {"Microphone @ Card A"},
       {"Playback @ Card A"},
       {"Headphones @ Card A"},
       {"Playback @ Card A"}},
      {"two_cards_disconnected_accepted", rolesTwoCards, true,
       {"Capture @ Card A", "Capture @ Card B"},
       {"Microphone @ Card A", "Microphone @ Card B"},
       {"Playback @ Card A", "Playback @ Card B"},
       {"Headphones @ Card A", "Headphones @ Card B"},
       {"Playback @ Card A", "Playback @ Card B"}},
      {"faulty_controls", rolesFaulty, false,
       {"Capture" + rolesFaultyWave},
       {"Mic" + rolesFaultyTopo, "Line In" + rolesFaultyTopo},
       {"Playback" + rolesFaultyWave},
       {"Speaker" + rolesFaultyTopo},
       {"Playback" + rolesFaultyWave, "Line In" + rolesFaultyTopo}},
      // Without streaming pins: the microphone is a response through the
      // capture bridge, the line input is none (only jacks downstream); the
      // speaker is a stimulus through the playback bridge, the headphones
      // (fed by the line input alone) are none; the line input is a source.
      {"bridges_only", rolesBridges, false,
       {},
       {"Mic @ Bridges Only Topology"},
       {},
       {"Speaker @ Bridges Only Topology"},
       {"Line In @ Bridges Only Topology"}},
      // Unplugged, with disconnected endpoints accepted: the capture bridge
      // counts as a pin to record through because it is disconnected.
      {"bridges_only_unplugged_accepted", rolesBridgesUnplugged, true,
       {},
       {"Mic @ Bridges Only Topology"},
       {},
       {"Speaker @ Bridges Only Topology"},
       {"Line In @ Bridges Only Topology"}},
      {"bridges_only_unplugged", rolesBridgesUnplugged, false, {}, {}, {}, {}, {}},
  };
}

TEST_P(rolesAcceptance, EachRoleOffersTheEndpointsItCanPlay) {
  const rolesAcceptCase& c = GetParam();
  Open(c.Cards(), c.AcceptDisconnected);
  EXPECT_EQ(Offered(FController->AppInput()), c.AppInput);
  EXPECT_EQ(Offered(FController->Response()), c.Response);
  EXPECT_EQ(Offered(FController->Generator()), c.Generator);
  EXPECT_EQ(Offered(FController->Stimulus()), c.Stimulus);
  EXPECT_EQ(Offered(FController->StimulusSources()), c.StimulusSources);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, rolesAcceptance, testing::ValuesIn(rolesAcceptCases()),
                         [](const testing::TestParamInfo<rolesAcceptCase>& AInfo) { return AInfo.param.Name; });

// Switching AcceptDisconnected on an open controller re-tests every role.
TEST_F(rolesFixture, DisconnectedCardJoinsAndLeavesEveryRole) {
  Open(rolesTwoCards());
  EXPECT_EQ(Offered(FController->StimulusSources()), std::vector<std::string>{"Playback @ Card A"});
  FController->AcceptDisconnectedSet(true);
  EXPECT_EQ(Offered(FController->Response()),
            (std::vector<std::string>{"Microphone @ Card A", "Microphone @ Card B"}));
  EXPECT_EQ(Offered(FController->StimulusSources()),
            (std::vector<std::string>{"Playback @ Card A", "Playback @ Card B"}));
  FController->AcceptDisconnectedSet(false);
  EXPECT_EQ(Offered(FController->Stimulus()), std::vector<std::string>{"Headphones @ Card A"});
  EXPECT_EQ(Offered(FController->AppInput()), std::vector<std::string>{"Capture @ Card A"});
}

// The endpoint list keeps its endpoints when the network is rebuilt, also
// those whose pins lost their place in it: such endpoints play no role, and
// the others are offered as before.
TEST_F(rolesFixture, EndpointsWhosePinsLeftTheNetworkPlayNoRole) {
  Open(rolesBridges());
  TkyxSonyx_MeasurementHostDeviceInterface* topology = FConfig->DevicesGet()->ItemGet(0)->Interfaces()->ItemGet(0);
  TkyxSonyx_MeasurementHostDevicePin* lineIn = Endpoint("Line In")->AssociatedPin();
  ASSERT_EQ(lineIn->InterfaceGet(), topology);
  // Every wire of the line input goes.
  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnections* wires = topology->TopologyGet()->ConnectionsGet();
  for (int32_t i = wires->Count() - 1; i >= 0; --i) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyConnectionPoint* from = wires->ItemGet(i)->FromGet();
    if (from->NodeId() == CkyxSonyx_TopologyFilterNodeId && from->PinId() == lineIn->KSPinIdGet())
      delete wires->ItemGet(i);
  }
  try {
    FConfig->EndpointsSynchronize();
  } catch (const EListError&) {
    // The refresh of the endpoints' software pins may stop at the pin
    // without a point; the new network is in place by then.
  }
  ASSERT_EQ(Endpoint("Line In")->AssociatedPin(), lineIn) << "the endpoint stays in the list";
  EXPECT_THROW(FConfig->NetworkConnectionPoint_ByPinGet(lineIn), EListError);

  std::unique_ptr<TkyxMeasurementController> fresh(Create<TkyxMeasurementController>());
  fresh->EndpointsSet(FConfig->EndpointsGet());
  EXPECT_EQ(Offered(fresh->Response()), std::vector<std::string>{"Mic @ Bridges Only Topology"});
  EXPECT_EQ(Offered(fresh->Stimulus()), std::vector<std::string>{"Speaker @ Bridges Only Topology"});
  EXPECT_EQ(Offered(fresh->StimulusSources()), std::vector<std::string>{});
}

// --- Response and application input ---------------------------------------------------------

TEST_F(rolesFixture, ResponseActivationRoutesTheCodecAndSelectsTheApplicationInputPath) {
  Open(rolesCodec());
  // The codec starts on the microphone: the selected response path (the
  // capture pin's) comes from it.
  EXPECT_EQ(SourceName(Selected()->Response()), "Mic");
  EXPECT_EQ(Active(FController->Response()), std::vector<std::string>{"Mic"});

  TkyxEndpointInfo* lineIn = Info(FController->Response(), "Line In");
  lineIn->ActiveSet(true);
  // The microphone's way is muted (its multiplexer input left alone), then
  // the line's way is switched from the capture pin's end: the multiplexer
  // first, then its mute.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Mic Mute|0|true", "write Mic Mute|1|true",
                                                 "write Capture Source|master|2", "write Line Mute|0|false",
                                                 "write Line Mute|1|false"}));
  EXPECT_EQ(SourceName(Selected()->Response()), "Line In");
  EXPECT_TRUE(Selected()->Response()->IsEqualTo(lineIn->PathGet()->PathParts(), qzppccsoIgnore));
  EXPECT_EQ(Active(FController->Response()), std::vector<std::string>{"Line In"});
  EXPECT_EQ(Active(FController->AppInput()), std::vector<std::string>{"Capture"});

  // Everything is switched already.
  lineIn->ActiveSet(true);
  EXPECT_EQ(Journal(), std::vector<std::string>{});

  // Deactivating mutes the line's way and nothing else; the selected path
  // stays. The line's own path is cut at its mute now, so it no longer
  // matches the selected path.
  std::unique_ptr<TkyxSonyxworkPath> selected = Copy(Selected()->Response());
  lineIn->ActiveSet(false);
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Line Mute|0|true", "write Line Mute|1|true"}));
  EXPECT_TRUE(Selected()->Response()->IsEqualTo(selected.get(), qzppccsoRequired));
  EXPECT_EQ(Active(FController->Response()), std::vector<std::string>{});
  EXPECT_EQ(Active(FController->AppInput()), std::vector<std::string>{"Capture"});
}

TEST_F(rolesFixture, ApplicationInputFollowsOnlyTheSelectedMultiplexerInput) {
  Open(rolesCodec());
  TkyxEndpointInfo* capture = Info(FController->AppInput(), "Capture");
  EXPECT_EQ(SourceName(capture->PathGet()->PathParts()), "Mic");
  // Selecting the line input by hand rebuilds the path along it.
  Control("Capture Source")->Master()->ValueVariantSet(Variant(int32_t(2)));
  for (int32_t i = 0; i < 2; ++i) Control("Line Mute")->ChannelsExisting()->ItemGet(i)->ValueVariantSet(Variant(false));
  capture->PathGet()->Refresh();
  EXPECT_EQ(SourceName(capture->PathGet()->PathParts()), "Line In");
  // Activating the application input selects its path and switches nothing.
  Journal();
  capture->ActiveSet(true);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  EXPECT_TRUE(Selected()->Response()->IsEqualTo(capture->PathGet()->PathParts(), qzppccsoRequired));
  EXPECT_EQ(Active(FController->Response()), std::vector<std::string>{"Line In"});
}

// --- Stimulus ----------------------------------------------------------------------------------

// A stimulus path names its endpoint's software pin, so a new software pin
// rebuilds it; the other roles' paths wait for their controls.
TEST_F(rolesFixture, StimulusPathIsRebuiltWhenItsEndpointAnnouncesItsSoftwarePin) {
  Open(rolesCodec());
  TkyxSonyxworkPathController* speaker = Info(FController->Stimulus(), "Speaker")->PathGet();
  TkyxSonyxworkPathController* mic = Info(FController->Response(), "Mic")->PathGet();
  rolesAnnouncements speakerHeard;
  speakerHeard.Source = speaker;
  rolesAnnouncements micHeard;
  micHeard.Source = mic;
  speaker->PropertyChangeNotificationAdd(
      TkyxPropertyChangeNotifyEvent::Of(&speakerHeard, &rolesAnnouncements::Changed));
  mic->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&micHeard, &rolesAnnouncements::Changed));
  // A volume's value on each path (-6 dB in steps of 1/65536 dB): no path
  // is rebuilt for it.
  for (const char* name : {"Master Volume", "Capture Volume"})
    for (int32_t i = 0; i < 2; ++i)
      Control(name)->ChannelsExisting()->ItemGet(i)->ValueVariantSet(Variant(int32_t(-6 * 65536)));
  ASSERT_EQ(Journal().size(), 4u);
  EXPECT_EQ(speakerHeard.Names, std::vector<std::string>{});

  PropertyChangedOf(Info(FController->Stimulus(), "Speaker")->Target(), "SoftwarePin");
  PropertyChangedOf(Info(FController->Response(), "Mic")->Target(), "SoftwarePin");
  EXPECT_EQ(speakerHeard.Names, std::vector<std::string>{"PathParts"});
  EXPECT_EQ(micHeard.Names, std::vector<std::string>{});
  // The speaker is the active stimulus: the selection follows its new path.
  EXPECT_TRUE(Selected()->Stimulus()->IsEqualTo(speaker->PathParts(), qzppccsoRequired));
  speaker->PropertyChangeNotificationRemove(&speakerHeard);
  mic->PropertyChangeNotificationRemove(&micHeard);
}

// --- Stimulus sources -------------------------------------------------------------------------

struct rolesSourcesCase {
  const char* Name;
  std::vector<TkyxVirtualCardJsonCard> (*Cards)();
  bool AcceptMultiple;
  std::vector<std::string> Journal;
  std::vector<std::string> ActiveSources;
};

void PrintTo(const rolesSourcesCase& ACase, std::ostream* AStream) { *AStream << ACase.Name; }

class rolesSources : public rolesFixture, public testing::WithParamInterface<rolesSourcesCase> {};

// The line input reaches the speaker through its monitor mute and a node
// shared with the playback (the codec's sum, the faulty card's engine of two
// inputs): switching the line off mutes its way only up to that node, never
// the speaker's own mute beyond it.
std::vector<rolesSourcesCase> rolesSourcesCases() {
  return {
      {"codec_one_source", rolesCodec, false,
       {"write Line Monitor Mute|0|true", "write Line Monitor Mute|1|true"}, {"Playback"}},
      {"codec_several_sources", rolesCodec, true, {}, {"Playback", "Line In"}},
      {"faulty_one_source", rolesFaulty, false,
       {"write Line Monitor Mute|0|true", "write Line Monitor Mute|1|true"}, {"Playback"}},
      {"faulty_several_sources", rolesFaulty, true, {}, {"Playback", "Line In"}},
  };
}

TEST_P(rolesSources, PlaybackSourceActivation) {
  const rolesSourcesCase& c = GetParam();
  Open(c.Cards());
  FController->StimulusSources()->AcceptMultipleSet(c.AcceptMultiple);
  TkyxEndpointInfo* speaker = Info(FController->Stimulus(), "Speaker");
  speaker->ActiveSet(true);
  Info(FController->Generator(), "Playback")->ActiveSet(true);
  // Both the playback and the line input feed the selected stimulus path.
  EXPECT_EQ(Active(FController->StimulusSources()), (std::vector<std::string>{"Playback", "Line In"}));
  EXPECT_EQ(Journal(), std::vector<std::string>{});

  Info(FController->StimulusSources(), "Playback")->ActiveSet(true);
  EXPECT_EQ(Journal(), c.Journal);
  // The selected stimulus path follows the speaker's path as rebuilt.
  EXPECT_TRUE(Selected()->Stimulus()->IsEqualTo(speaker->PathGet()->PathParts(), qzppccsoRequired));
  EXPECT_EQ(Active(FController->StimulusSources()), c.ActiveSources);
  EXPECT_EQ(Active(FController->Stimulus()), std::vector<std::string>{"Speaker"});
}

INSTANTIATE_TEST_SUITE_P(Fixtures, rolesSources, testing::ValuesIn(rolesSourcesCases()),
                         [](const testing::TestParamInfo<rolesSourcesCase>& AInfo) { return AInfo.param.Name; });

TEST_F(rolesFixture, AcceptMultipleIsAnnouncedOnlyWhenItChanges) {
  Open(rolesCodec());
  TkyxEndpointInfoController_StimulusSources* sources = FController->StimulusSources();
  EXPECT_FALSE(sources->AcceptMultipleGet());
  rolesAnnouncements heard;
  heard.Source = sources;
  sources->PropertyChangeNotificationAdd(TkyxPropertyChangeNotifyEvent::Of(&heard, &rolesAnnouncements::Changed));
  sources->AcceptMultipleSet(false);
  sources->AcceptMultipleSet(true);
  sources->AcceptMultipleSet(true);
  sources->PropertyChangeNotificationRemove(&heard);
  EXPECT_EQ(heard.Names, std::vector<std::string>{"AcceptMultiple"});
  EXPECT_TRUE(sources->AcceptMultipleGet());
}

// --- Generator -------------------------------------------------------------------------------

TEST_F(rolesFixture, GeneratorActivationChangesNothingAndFollowsTheSelectedStimulusPath) {
  Open(rolesCodec());
  TkyxEndpointInfo* playback = Info(FController->Generator(), "Playback");
  // The selected stimulus path is the speaker's, fed by the playback pin.
  EXPECT_TRUE(playback->ActiveGet());
  std::unique_ptr<TkyxSonyxworkPath> response = Copy(Selected()->Response());
  std::unique_ptr<TkyxSonyxworkPath> stimulus = Copy(Selected()->Stimulus());
  playback->ActiveSet(false);
  playback->ActiveSet(true);
  EXPECT_EQ(Journal(), std::vector<std::string>{});
  EXPECT_TRUE(Selected()->Response()->IsEqualTo(response.get(), qzppccsoRequired));
  EXPECT_TRUE(Selected()->Stimulus()->IsEqualTo(stimulus.get(), qzppccsoRequired));

  // Another selected stimulus path: the generator reads inactive however
  // it is set, until the speaker is selected again.
  std::unique_ptr<TkyxSonyxworkPath> empty(Create<TkyxSonyxworkPath>());
  FController->Stimulus()->PathActiveSet(empty.get());
  EXPECT_FALSE(playback->ActiveGet());
  playback->ActiveSet(true);
  EXPECT_FALSE(playback->ActiveGet());
  Info(FController->Stimulus(), "Speaker")->ActiveSet(true);
  EXPECT_TRUE(playback->ActiveGet());
  EXPECT_EQ(Journal(), std::vector<std::string>{});
}

// --- Failing and unreadable controls ----------------------------------------------------------

TEST_F(rolesFixture, FaultyCardUnreadableMultiplexersAreNotWrittenAndAFailingMuteFailsItsWay) {
  Open(rolesFaulty());
  // Both multiplexers are unreadable: the capture pin cannot tell which
  // input it records, so its path (and the seeded selection) stays empty.
  EXPECT_EQ(Info(FController->AppInput(), "Capture")->PathGet()->PathParts()->Count(), 0);
  // A selection to see whether the failed activation replaces it.
  TkyxEndpointInfo* mic = Info(FController->Response(), "Mic");
  FController->AppInput()->PathActiveSet(mic->PathGet()->PathParts());
  std::unique_ptr<TkyxSonyxworkPath> selected = Copy(Selected()->Response());
  ASSERT_GT(selected->Count(), 0);

  hcControls_ExceptionCatcher catcher;
  Info(FController->Response(), "Line In")->ActiveSet(true);
  // The microphone's way is muted; the line's mute refuses the write; no
  // multiplexer is written.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Mic Mute|0|true", "write Mic Mute|1|true"}));
  ASSERT_EQ(catcher.Count(), 1);
  std::string driverMessage;
  try {
    Control("Line Mute")->ChannelsExisting()->ItemGet(0)->ValueVariantSet(Variant(false));
  } catch (const Exception& E) {
    driverMessage = E.Message();
  }
  ASSERT_FALSE(driverMessage.empty());
  EXPECT_EQ(catcher.Messages()[0],
            "Could not update control \"Line Mute\" state due to following error:\r\n--\r\n" + driverMessage);
  // No way succeeded: the selection stays.
  EXPECT_TRUE(Selected()->Response()->IsEqualTo(selected.get(), qzppccsoRequired));
}

TEST_F(rolesFixture, FailingMuteIsShownOnceUnreadableMuteIsLeftAndTheOtherWaysGoOn) {
  Open(rolesCardParse(rolesCard_TwoWays));
  TkyxSonyx_MeasurementHostControl* center = Control("Center Mute");
  ASSERT_NE(center, nullptr);
  // A valid control whose channels read error values.
  ASSERT_TRUE(center->IsValidGet());
  ASSERT_NE(center->ChannelsExisting(), nullptr);
  ASSERT_TRUE(VarIsError(center->ChannelsExisting()->ItemGet(0)->ValueVariantGet()));
  hcControls_ExceptionCatcher catcher;
  Info(FController->StimulusSources(), "Playback")->ActiveSet(true);
  // The left way fails at its mute; the right way is still opened; the
  // unreadable center mute is left alone.
  EXPECT_EQ(Journal(), (std::vector<std::string>{"write Right Mute|0|false", "write Right Mute|1|false"}));
  ASSERT_EQ(catcher.Count(), 1);
  const std::string head = "Could not update control \"Left Mute\" state due to following error:\r\n--\r\n";
  EXPECT_EQ(catcher.Messages()[0].substr(0, head.size()), head);
  EXPECT_GT(catcher.Messages()[0].size(), head.size());
}

}  // namespace
}  // namespace kyx
