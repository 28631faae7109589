// Virtual cards from JSON descriptions: what each key becomes in the card's
// description, names resolved across filters and cards, and every kind of
// damage refused with the file and the place in it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/VirtualCard/kyxVirtualCardHostTestCards.h"
#include "lib/VirtualCard/kyxVirtualCardJson.h"

namespace kyx {
namespace {

// Feeds JSON card descriptions to the parser and checks both what it builds and what it refuses.
// One good text serves two tests: the first parses it whole and follows its keys into the
// descriptions, the second damages a fresh copy for each case and compares the complete error
// message. The third test covers loading from a path. The text refers forward, from the wave
// filter to the later topology filter and from card "t" to the later card "u". Its wording matters
// as well as its content, because the damage cases find their place by searching for fragments of
// it.
const char* const vcJson_Text = R"({"cards": [
  {"name": "t", "filters": [
    {"reference": "wave", "name": "T Wave", "aliases": ["RENDER"], "categories": ["AUDIO", "RENDER"],
     "pins": [
       {"name": "P", "dataFlow": "in", "communication": "sink",
        "dataRanges": [{"subFormat": "PCM", "maximumChannels": 2, "bits": [16, 24], "frequency": [44100, 48000]}],
        "pathNodes": [{"filter": "topo", "node": "Vol"}]},
       {"name": "B", "dataFlow": "out", "communication": "none", "physicalConnection": {"filter": "topo", "pin": "B"}}],
     "connections": [{"from": {"pin": "P"}, "to": {"pin": "B"}}]},
    {"reference": "topo", "interfaceClass": "{DDA54A40-1E4C-11D1-A050-405705C10000}",
     "pins": [
       {"name": "B", "dataFlow": "in", "communication": "none", "physicalConnection": {"filter": "wave", "pin": "B"}},
       {"name": "Mic", "dataFlow": "in", "communication": "bridge", "category": "MICROPHONE",
        "jacks": [{"channelMask": 3, "color": "#FF80c0", "connectionType": 1, "location": 2, "connected": true}],
        "endpoint": {"icon": "audio-input-microphone", "defaultRank": 7}},
       {"name": "Out", "dataFlow": "out", "communication": "none",
        "physicalConnection": {"card": "u", "filter": "f", "pin": "In"}}],
     "nodes": [
       {"name": "Vol", "type": "VOLUME", "properties": [{"property": "VOLUMELEVEL", "channels": [0, -65536]}]},
       {"name": "Mute", "type": "MUTE", "properties": [{"property": "MUTE", "channels": [true, false]}]},
       {"name": "Sel", "type": "{2CEAF780-C556-11D0-8A2B-00A0C9255AC1}",
        "properties": [{"property": "MUX_SOURCE", "master": 2, "minimum": 1, "maximum": 2}]}],
     "connections": [{"from": {"pin": "Mic"}, "to": {"node": "Vol"}},
                     {"from": {"node": "Vol"}, "to": {"node": "Sel", "input": 2}},
                     {"from": {"node": "Sel"}, "to": {"pin": "Out"}}]}],
   "quirks": [{"kind": "NodeSetFails", "filter": "topo", "node": "Sel", "value": 21},
              {"kind": "NodeGetFails", "filter": "topo", "node": "Mute", "property": "MUTE"}]},
  {"name": "u", "connected": false, "filters": [
    {"reference": "f", "pins": [{"name": "In", "dataFlow": "in", "communication": "none"}]}]}]})";

// Names in the text become indices in the result. In card "t", filter "wave" is 0 and "topo" is 1;
// the topology pins are "B" 0, "Mic" 1 and "Out" 2, and its nodes "Vol" 0, "Mute" 1 and "Sel" 2.
// Reordering the text changes the numbers expected below.
TEST(vcJson, EveryKeyReachesTheDescription) {
  const std::vector<TkyxVirtualCardJsonCard> cards = kyxVirtualCard_JsonParse(vcJson_Text, "t.json");
  ASSERT_EQ(cards.size(), 2u);
  // Card "t" has no "connected" key, so this is the default; card "u" sets it to false.
  EXPECT_TRUE(cards[0].Connected);
  EXPECT_FALSE(cards[1].Connected);
  const TkyxVirtualCardDescription& t = cards[0].Description;
  EXPECT_EQ(t.Name, "t");
  ASSERT_EQ(t.Filters.size(), 2u);
  const TkyxVirtualCardFilter& wave = t.Filters[0];
  const TkyxVirtualCardFilter& topo = t.Filters[1];
  EXPECT_EQ(wave.Name, "T Wave");
  // The wave filter gives no "interfaceClass" and gets the audio category.
  EXPECT_EQ(wave.InterfaceClass, KSCATEGORY_AUDIO);
  EXPECT_EQ(wave.InterfaceAliases, std::vector<TGUID>{KSCATEGORY_RENDER});
  EXPECT_EQ(wave.Categories, (std::vector<TGUID>{KSCATEGORY_AUDIO, KSCATEGORY_RENDER}));
  // Written as a braced GUID in the text, which has to give the same value as the named category.
  EXPECT_EQ(topo.InterfaceClass, KSCATEGORY_TOPOLOGY);

  // A sink pin streams as the default card's does; a pin of communication
  // none is a bridge.
  ASSERT_EQ(wave.Pins.size(), 2u);
  const TkyxVirtualCardPin& p = wave.Pins[0];
  EXPECT_EQ(p.Name, "P");
  EXPECT_EQ(p.DataFlow, KSPIN_DATAFLOW_IN);
  EXPECT_EQ(p.Communication, KSPIN_COMMUNICATION_SINK);
  // The pin has no "category" key, so this is the default, not something read from the text.
  EXPECT_EQ(p.Category, KSCATEGORY_AUDIO);
  EXPECT_TRUE(p.RealTime);
  EXPECT_FALSE(p.Interfaces.empty());
  ASSERT_EQ(p.DataRanges.size(), 1u);
  EXPECT_EQ(p.DataRanges[0].DataRange.SubFormat, KSDATAFORMAT_SUBTYPE_PCM);
  EXPECT_EQ(p.DataRanges[0].MaximumChannels, 2u);
  // A pair such as [16, 24] is lowest then highest, and fills the minimum and maximum fields.
  EXPECT_EQ(p.DataRanges[0].MinimumBitsPerSample, 16u);
  EXPECT_EQ(p.DataRanges[0].MaximumBitsPerSample, 24u);
  EXPECT_EQ(p.DataRanges[0].MinimumSampleFrequency, 44100u);
  EXPECT_EQ(p.DataRanges[0].MaximumSampleFrequency, 48000u);
  // The text has no key for constrained ranges, yet the one range given under "dataRanges" also
  // yields one here.
  EXPECT_EQ(p.ConstrainedDataRanges.size(), 1u);
  ASSERT_EQ(p.PathNodes.size(), 1u);
  // The reference {"filter": "topo", "node": "Vol"} resolves to filter 1, node 0, although "topo"
  // is described after the pin that names it.
  EXPECT_EQ(p.PathNodes[0].Filter, 1u);
  EXPECT_EQ(p.PathNodes[0].Node, 0u);
  EXPECT_TRUE(p.PhysicalConnectionLink.empty());
  const TkyxVirtualCardPin& b = wave.Pins[1];
  EXPECT_EQ(b.Communication, KSPIN_COMMUNICATION_NONE);
  EXPECT_FALSE(b.RealTime);
  // The link has to match the one built from card name, filter index and filter, because that text
  // is how a connection finds the other filter.
  EXPECT_EQ(b.PhysicalConnectionLink, kyxVirtualCard_SymbolicLink("t", 1, topo));
  EXPECT_EQ(b.PhysicalConnectionPin, 0u);
  EXPECT_EQ(topo.Pins[0].PhysicalConnectionLink, kyxVirtualCard_SymbolicLink("t", 0, wave));
  // Both filters have a pin called "B", and the name is looked up in the filter that the
  // connection states: pin 0 in "topo" above, pin 1 in "wave" here.
  EXPECT_EQ(topo.Pins[0].PhysicalConnectionPin, 1u);
  // Across cards.
  EXPECT_EQ(topo.Pins[2].PhysicalConnectionLink,
            kyxVirtualCard_SymbolicLink("u", 0, cards[1].Description.Filters[0]));
  EXPECT_EQ(topo.Pins[2].PhysicalConnectionPin, 0u);

  const TkyxVirtualCardPin& mic = topo.Pins[1];
  EXPECT_EQ(mic.Communication, KSPIN_COMMUNICATION_BRIDGE);
  EXPECT_EQ(mic.Category, CkyxVC_KSNODETYPE_MICROPHONE);
  ASSERT_EQ(mic.Jacks.size(), 1u);
  EXPECT_EQ(mic.Jacks[0].ChannelMapping, 3u);
  // The text says "#FF80c0", so hex digits are accepted in either case and the red byte ends up
  // highest.
  EXPECT_EQ(mic.Jacks[0].Color, 0xFF80C0u);
  EXPECT_EQ(mic.Jacks[0].ConnectionType, 1u);
  EXPECT_EQ(mic.Jacks[0].GeoLocation, 2u);
  // The key "location" goes to GeoLocation alone; GenLocation stays 0.
  EXPECT_EQ(mic.Jacks[0].GenLocation, 0u);
  EXPECT_EQ(mic.Jacks[0].IsConnected, 1);
  // Fatal, because the next lines dereference the optional.
  ASSERT_TRUE(mic.EndpointInfo.has_value());
  EXPECT_EQ(mic.EndpointInfo->IconName, "audio-input-microphone");
  EXPECT_EQ(mic.EndpointInfo->DefaultRank, 7);
  // A pin without the key: the system knows nothing of it.
  EXPECT_FALSE(topo.Pins[0].EndpointInfo.has_value());

  ASSERT_EQ(topo.Nodes.size(), 3u);
  EXPECT_EQ(topo.Nodes[0].Type, CkyxVC_KSNODETYPE_VOLUME);
  EXPECT_EQ(topo.Nodes[2].Type, CkyxVC_KSNODETYPE_MUX);
  const TkyxVirtualCardNodeProperty& volume = topo.Nodes[0].Properties.at(0);
  EXPECT_EQ(volume.Id, static_cast<uint32_t>(KSPROPERTY_AUDIO_VOLUMELEVEL));
  EXPECT_EQ(volume.Kind, TkyxVirtualCardValueKind::Long);
  EXPECT_TRUE(volume.PerChannel);
  // The text gives -65536, so one decibel is 65536 units here. One entry in "channels" is one
  // channel's value.
  EXPECT_EQ(volume.Values, (std::vector<int32_t>{0, -CkyxVirtualCard_dB}));
  // The text gives no range for the volume, so these are defaults: -96 dB to 0 dB in steps of half
  // a decibel, or -6291456 to 0 in steps of 32768.
  EXPECT_EQ(volume.Minimum, -96 * CkyxVirtualCard_dB);
  EXPECT_EQ(volume.Maximum, 0);
  EXPECT_EQ(volume.Step, static_cast<uint32_t>(CkyxVirtualCard_dB / 2));
  const TkyxVirtualCardNodeProperty& mute = topo.Nodes[1].Properties.at(0);
  EXPECT_EQ(mute.Kind, TkyxVirtualCardValueKind::Bool);
  // Booleans are stored as integers, true as 1 and false as 0, in channel order.
  EXPECT_EQ(mute.Values, (std::vector<int32_t>{1, 0}));
  const TkyxVirtualCardNodeProperty& mux = topo.Nodes[2].Properties.at(0);
  EXPECT_EQ(mux.Id, static_cast<uint32_t>(KSPROPERTY_AUDIO_MUX_SOURCE));
  // "master" instead of "channels" gives a single value that belongs to no channel.
  EXPECT_FALSE(mux.PerChannel);
  EXPECT_EQ(mux.Values, std::vector<int32_t>{2});
  // Unlike the volume, the MUX has no default range: the text must state it, and the damage test
  // has a case that leaves it out.
  EXPECT_EQ(mux.Minimum, 1);
  EXPECT_EQ(mux.Maximum, 2);

  // Node pin 0 is a node's output, inputs from 1.
  ASSERT_EQ(topo.Connections.size(), 3u);
  // As {from node, from pin, to node, to pin}. "Mic" to "Vol" leaves the filter at pin 1 and
  // enters node 0 at input 1, the default when no "input" is given. "Vol" to "Sel" enters node 2
  // at the stated input 2. "Sel" to "Out" ends at the filter's pin 2.
  const KSTOPOLOGY_CONNECTION expected[] = {{KSFILTER_NODE, 1, 0, 1}, {0, 0, 2, 2}, {2, 0, KSFILTER_NODE, 2}};
  for (size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(topo.Connections[i].FromNode, expected[i].FromNode);
    EXPECT_EQ(topo.Connections[i].FromNodePin, expected[i].FromNodePin);
    EXPECT_EQ(topo.Connections[i].ToNode, expected[i].ToNode);
    EXPECT_EQ(topo.Connections[i].ToNodePin, expected[i].ToNodePin);
  }
  ASSERT_EQ(wave.Connections.size(), 1u);
  EXPECT_EQ(wave.Connections[0].FromNode, KSFILTER_NODE);
  // "P" to "B" runs straight from filter pin to filter pin, with no node between; "B" is pin 1.
  EXPECT_EQ(wave.Connections[0].ToNodePin, 1u);

  ASSERT_EQ(t.Quirks.size(), 2u);
  EXPECT_EQ(t.Quirks[0].Kind, TkyxVirtualCardQuirkKind::NodeSetFails);
  // Quirks use the same names as connections do: "topo" is filter 1 and "Sel" its node 2.
  EXPECT_EQ(t.Quirks[0].Filter, std::optional<uint32_t>(1));
  EXPECT_EQ(t.Quirks[0].Node, std::optional<uint32_t>(2));
  // No "property" key was given, so the field stays empty instead of holding some default id.
  EXPECT_FALSE(t.Quirks[0].Id.has_value());
  EXPECT_EQ(t.Quirks[0].Value, 21u);
  // The highest code there is still passes.
  std::string highest = vcJson_Text;
  // The 11 is the length of the fragment "value": 21 with its quotes, colon and space. It has to
  // change along with that fragment.
  highest.replace(highest.find(R"("value": 21)"), 11, R"("value": 65535)");
  // The upper edge of the accepted codes; the damage test has 65536, one higher, refused.
  EXPECT_EQ(kyxVirtualCard_JsonParse(highest, "t.json")[0].Description.Quirks[0].Value, 65535u);
  EXPECT_EQ(t.Quirks[1].Kind, TkyxVirtualCardQuirkKind::NodeGetFails);
  EXPECT_EQ(t.Quirks[1].Node, std::optional<uint32_t>(1));
  EXPECT_EQ(t.Quirks[1].Id, std::optional<uint32_t>(KSPROPERTY_AUDIO_MUTE));
  // One property name supplies two fields, the id and the property set it belongs to.
  EXPECT_EQ(t.Quirks[1].Set, std::optional<TGUID>(KSPROPSETID_Audio));
}

// Each case changes the good text once (the first occurrence of From) and
// must be refused with exactly Message.
TEST(vcJson, DamageIsRefusedWithFileAndPlace) {
  // From is searched as plain text, so it must be long enough to hit the intended place first. The
  // fragment "dataFlow": "in", for example, occurs in several pins; the first is wave's pin "P",
  // hence filters[0].pins[0] in that message. Places count from 0 in the order of the text, and
  // the lists of known keys are part of the expected message, so a new key changes them.
  struct TCase {
    const char* From;
    const char* To;
    const char* Message;
  } cases[] = {
      {R"("cards": [)", R"("cardz": 1, "cards": [)",
       "t.json: cardz: unknown key (known: cards)"},
      {R"("name": "t")", R"("name": "T")",
       "t.json: cards[0].name: \"T\" is not made of lower-case letters, digits and '_' alone"},
      {R"("name": "u")", R"("name": "t")", "t.json: cards[1].name: the card \"t\" is described twice"},
      {R"("dataFlow": "in")", R"("dataFlow": "sideways")",
       "t.json: cards[0].filters[0].pins[0].dataFlow: \"sideways\" is not one of in, out"},
      {R"("communication": "sink")", R"("communication": 1)",
       "t.json: cards[0].filters[0].pins[0].communication: is number, not string"},
      {R"("name": "P", )", R"("name": "P", "colour": 1, )",
       "t.json: cards[0].filters[0].pins[0].colour: unknown key (known: name, dataFlow, communication, category, "
       "dataRanges, physicalConnection, jacks, pathNodes, endpoint)"},
      {R"("defaultRank": 7)", R"("defaultRank": "7")",
       "t.json: cards[0].filters[1].pins[1].endpoint.defaultRank: is string, not number"},
      {R"("defaultRank": 7)", R"("rank": 7)",
       "t.json: cards[0].filters[1].pins[1].endpoint.rank: unknown key (known: icon, defaultRank)"},
      {R"("bits": [16, 24])", R"("bits": [24, 16])",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].bits: the lowest is above the highest"},
      {R"("subFormat": "PCM")", R"("subFormat": "MP3")",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].subFormat: \"MP3\" is not one of PCM, IEEE_FLOAT"},
      {R"("maximumChannels": 2)", R"("maximumChannels": -2)",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].maximumChannels: -2 is outside 0 to 4294967295"},
      {R"("pin": "B"}}],)", R"("pin": "C"}}],)",
       "t.json: cards[0].filters[0].pins[1].physicalConnection.pin: no pin is named \"C\""},
      {R"("filter": "topo", "pin": "B")", R"("filter": "top", "pin": "B")",
       "t.json: cards[0].filters[0].pins[1].physicalConnection.filter: the card \"t\" has no filter \"top\""},
      {R"("card": "u")", R"("card": "v")",
       "t.json: cards[0].filters[1].pins[2].physicalConnection.card: no card is named \"v\""},
      {R"("node": "Vol"}]},)", R"("node": "Volume"}]},)",
       "t.json: cards[0].filters[0].pins[0].pathNodes[0].node: no node is named \"Volume\""},
      {R"("category": "MICROPHONE")", R"("category": "MIKROPHONE")",
       "t.json: cards[0].filters[1].pins[1].category: \"MIKROPHONE\" names no known GUID"},
      {R"("type": "{2CEAF780-C556-11D0-8A2B-00A0C9255AC1}")", R"("type": "{2CEAF780-C556}")",
       "t.json: cards[0].filters[1].nodes[2].type: \"{2CEAF780-C556}\" is no GUID"},
      {R"("color": "#FF80c0")", R"("color": "red")", "t.json: cards[0].filters[1].pins[1].jacks[0].color: \"red\" is not \"#RRGGBB\""},
      {R"("channels": [0, -65536])", R"("channels": [0, 65536])",
       "t.json: cards[0].filters[1].nodes[0].properties[0].channels[1]: 65536 is outside the range"},
      {R"("channels": [0, -65536])", R"("channels": [0, 0.5])",
       "t.json: cards[0].filters[1].nodes[0].properties[0].channels[1]: is no whole number"},
      {R"("channels": [true, false])", R"("channels": [1, 0])",
       "t.json: cards[0].filters[1].nodes[1].properties[0].channels[0]: is number, not true or false"},
      {R"("channels": [true, false])", R"("channels": [true], "master": true)",
       "t.json: cards[0].filters[1].nodes[1].properties[0]: give either \"channels\" or \"master\""},
      {R"("master": 2, "minimum": 1, "maximum": 2)", R"("master": 2)",
       "t.json: cards[0].filters[1].nodes[2].properties[0]: the range (\"minimum\" and \"maximum\") is missing"},
      {R"("property": "MUTE", "channels")", R"("property": "MUTE", "step": 1, "channels")",
       "t.json: cards[0].filters[1].nodes[1].properties[0].step: a true-or-false property has no range"},
      {R"("property": "MUTE", "channels")", R"("property": "LOUDNESS", "channels")",
       "t.json: cards[0].filters[1].nodes[1].properties[0].property: \"LOUDNESS\" is not one of VOLUMELEVEL, MUTE, "
       "AGC, MUX_SOURCE"},
      {R"({"name": "Mute", )", R"({"name": "Vol", )",
       "t.json: cards[0].filters[1].nodes[1].name: the node \"Vol\" is described twice"},
      {R"("to": {"node": "Sel", "input": 2})", R"("to": {"node": "Sel", "input": 0})",
       "t.json: cards[0].filters[1].connections[1].to.input: inputs count from 1 (0 is the output)"},
      {R"("to": {"node": "Sel", "input": 2})", R"("to": {"pin": "Out", "node": "Sel"})",
       "t.json: cards[0].filters[1].connections[1].to: give either \"pin\" or \"node\""},
      {R"({"from": {"pin": "Mic"})", R"({"from": {"pin": "Mic", "input": 1})",
       "t.json: cards[0].filters[1].connections[0].from.input: unknown key (known: pin, node)"},
      // A nameless pin must not borrow the default pin's name ("Playback").
      {R"({"name": "P", "dataFlow")", R"({"dataFlow")",
       "t.json: cards[0].filters[0].pins[0]: the key \"name\" is missing"},
      {R"("bits": [16, 24])", R"("bits": [0, 0])",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].bits[0]: 0 is outside 8 to 64"},
      {R"("bits": [16, 24])", R"("bits": [16, 65])",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].bits[1]: 65 is outside 8 to 64"},
      {R"("frequency": [44100, 48000])", R"("frequency": [0, 0])",
       "t.json: cards[0].filters[0].pins[0].dataRanges[0].frequency[0]: 0 is outside 1 to 4294967295"},
      {R"("kind": "NodeSetFails")", R"("kind": "Explodes")",
       "t.json: cards[0].quirks[0].kind: \"Explodes\" is not one of NodeGetFails, NodeSetFails"},
      {R"("filter": "topo", "node": "Sel")", R"("filter": "topo", "node": "Sal")",
       "t.json: cards[0].quirks[0].node: no node is named \"Sal\""},
      // Codes the host takes for success or for a request still running: a
      // refused write would look done, or never return.
      {R"("value": 21)", R"("value": 0)", "t.json: cards[0].quirks[0].value: 0 is not a failure code"},
      {R"("value": 21)", R"("value": 234)", "t.json: cards[0].quirks[0].value: 234 is not a failure code"},
      {R"("value": 21)", R"("value": 259)", "t.json: cards[0].quirks[0].value: 259 is not a failure code"},
      {R"("value": 21)", R"("value": 997)", "t.json: cards[0].quirks[0].value: 997 is not a failure code"},
      {R"("value": 21)", R"("value": 65536)", "t.json: cards[0].quirks[0].value: 65536 is not a failure code"},
      {R"("value": 21)", R"("value": 4294967296)",
       "t.json: cards[0].quirks[0].value: 4294967296 is outside 0 to 4294967295"},
      // Node requests carry no pin, so a quirk naming one would never fire.
      {R"("node": "Sel", "value")", R"("node": "Sel", "pin": "Mic", "value")",
       "t.json: cards[0].quirks[0].pin: unknown key (known: kind, filter, node, property, value)"},
      {R"("reference": "f", )", R"()", "t.json: cards[1].filters[0]: the key \"reference\" is missing"},
      {R"("connected": false)", R"("connected": "no")", "t.json: cards[1].connected: is string, not true or false"},
      {R"({"name": "In", )", R"({"name": "In", "dataFlow": "out", )",
       "t.json: key \"dataFlow\" repeated in cards[1].filters[0].pins[0]"},
      {R"("cards": [)", R"("cards": [,)", "t.json:1:12: syntax error while parsing value - unexpected ','; "
                                          "expected '[', '{', or a literal"},
  };
  for (const TCase& c : cases) {
    // Shows the replacement in a failure, which tells the cases apart where several share the same
    // From.
    SCOPED_TRACE(c.To);
    // A fresh copy for each case, so that one damage never adds to another and the message can be
    // traced to a single change.
    std::string text = vcJson_Text;
    const size_t at = text.find(c.From);
    // Catches a case whose fragment no longer occurs after the good text was edited. It is fatal
    // and ends the whole test, so the cases after it do not run.
    ASSERT_NE(at, std::string::npos);
    // The length is that of From, the part taken out; To may be shorter or longer.
    text.replace(at, std::string(c.From).size(), c.To);
    try {
      kyxVirtualCard_JsonParse(text, "t.json");
      // Reached when the parser did not throw. It does not stop the loop, so the remaining cases
      // are still tried.
      ADD_FAILURE() << "accepted";
    } catch (const EkyxVirtualCardJsonError& e) {
      // Compares the full message, with the file name, place and reason. The name is the one
      // handed to the parser, as no file is read here.
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
}

// The message names the path and gives no place, since there is no text to point into. It is the
// same exception type that the parser throws, so a caller can catch both failures in one place.
TEST(vcJson, AnUnreadableFileIsNamed) {
  try {
    kyxVirtualCard_JsonLoad("/nonexistent/card.json");
    ADD_FAILURE() << "accepted";
  } catch (const EkyxVirtualCardJsonError& e) {
    EXPECT_EQ(e.Message(), "/nonexistent/card.json: cannot be read");
  }
}

}  // namespace
}  // namespace kyx
