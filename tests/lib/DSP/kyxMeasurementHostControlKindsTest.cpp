// Control kinds on a virtual card whose topology filter carries every kind:
// volumes with stepped, plain, zero-step and missing ranges, a multiplexer
// with inputs fed by one endpoint, by two endpoints meeting in a mixer and
// by none, switches, and a node with node-wide speaker geometry, channel
// configuration and device-specific properties.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/Common/kyxStringUtils.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Endpoints.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Pins.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementHostControlTestSupport.h"

namespace kyx {
namespace {

// Nodes the kinds card adds to the host test card's topology filter.
enum : uint32_t {
  // Node ids are indexes into the filter's Nodes, so the first added node takes the host card's
  // node count as its id. The order here must match the order of the push_back calls in
  // hcKinds_Card; adding a node in one place only would shift the later ids onto the wrong nodes.
  hcKinds_NodeLoopA = CkyxHostTestCard_TopoNodeCount,
  hcKinds_NodeLoopB,
  hcKinds_NodeSpeakerSetup,
  hcKinds_NodeTone,
  hcKinds_NodeSingleMux,
  hcKinds_NodeLonelyMux,
};
// The multiplexer's inputs: 1 line, 2 microphone (as on the host test card),
// 3 the playback mix, 4 the loop that no endpoint feeds.
constexpr uint32_t hcKinds_MuxInputMix = 3;
// The highest input id of the capture multiplexer. hcKinds_Card sets the maximum of the
// multiplexer's property to the same number, so a further input needs both places changed.
constexpr uint32_t hcKinds_MuxInputLoop = 4;

// Raw driver units per decibel, 65536 of them: -10.5 dB is -688128 and -0.1875 dB is -12288 in the
// cases below.
constexpr int32_t hcKinds_dB = CkyxVirtualCard_dB;

// Builds an audio property holding signed 32-bit values. AValues has one entry for a node-wide
// property and one per channel for a per-channel one, as with the two zeros of the tone control.
// Range is not set here and keeps the structure's default, so a property that needs another kind
// of range must change it afterwards.
TkyxVirtualCardNodeProperty hcKinds_Long(uint32_t AId, bool APerChannel, std::vector<int32_t> AValues, int32_t AMinimum,
                                         int32_t AMaximum, uint32_t AStep) {
  // Limits and step are in the raw units of the property: 1/65536 dB for a level, but plain
  // numbers for a geometry, a channel mask or an input id.
  TkyxVirtualCardNodeProperty p;
  p.Set = KSPROPSETID_Audio;
  p.Id = AId;
  p.Kind = TkyxVirtualCardValueKind::Long;
  p.PerChannel = APerChannel;
  p.Minimum = AMinimum;
  p.Maximum = AMaximum;
  p.Step = AStep;
  p.Values = std::move(AValues);
  return p;
}

// Returns a reference into the filter, so callers edit the card's description in place. The search
// compares the id alone, not the property set, and the first match wins.
TkyxVirtualCardNodeProperty& hcKinds_Prop(TkyxVirtualCardFilter& AFilter, uint32_t ANode, uint32_t AId) {
  for (TkyxVirtualCardNodeProperty& p : AFilter.Nodes.at(ANode).Properties)
    if (p.Id == AId) return p;
  // Throwing makes a change to the host test card's nodes show up while the card is built, rather
  // than as a puzzling value in a later test.
  throw Exception("hcKinds_Prop: no such property");
}

// One host test card "kinds0" with the kinds' nodes:
//   Playback Volume   stepped 1.5 dB, -96 .. 0 dB
//   CD Volume         no range in basic support
//   Line Volume       a plain range of 0.5 dB (-0.5 .. 0 dB)
//   Microphone Volume a stepped range with step 0, -10 .. +10 dB
//   Recording Volume  reads back 1/65536 dB less when set to its maximum
//   Tone              bass from -12 to +12 dB in 0.5 dB steps, two channels
// and multiplexers with a single input and with none.
TkyxVirtualCardDescription hcKinds_Card() {
  TkyxVirtualCardDescription card = kyxVirtualCard_HostTestDescriptions(1, "kinds").at(0);
  TkyxVirtualCardFilter& topo = card.Filters.at(CkyxHostTestCard_TopologyFilter);
  {
    auto& p = hcKinds_Prop(topo, CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL);
    p.Minimum = -96 * hcKinds_dB;
    p.Maximum = 0;
    // Multiplying before dividing keeps the integer arithmetic exact: 3 * 65536 / 2 = 98304, which
    // is 1.5 dB. The 96 dB range is then 64 whole steps, so both of its ends lie on the step grid.
    p.Step = 3 * hcKinds_dB / 2;
  }
  // Changes just the kind of range; minimum, maximum and step stay as the host test card set them.
  // The range expected in the tests is therefore the control's own fallback.
  hcKinds_Prop(topo, CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL).Range =
      TkyxVirtualCardRangeKind::None;
  {
    auto& p = hcKinds_Prop(topo, CkyxHostTestCard_TopoNodeLineVolume, KSPROPERTY_AUDIO_VOLUMELEVEL);
    p.Range = TkyxVirtualCardRangeKind::Plain;
    p.Minimum = -hcKinds_dB / 2;
    p.Maximum = 0;
    // One raw unit, 1/65536 dB. The tests expect steps of 1/16 dB for this node, so they would
    // notice if the step of a plain range were taken over.
    p.Step = 1;
    // The range has just shrunk to half a decibel, so the starting values are moved to 0, which
    // lies inside it whatever the host test card had there.
    for (int32_t& v : p.Values) v = 0;
  }
  {
    auto& p = hcKinds_Prop(topo, CkyxHostTestCard_TopoNodeMicrophoneVolume, KSPROPERTY_AUDIO_VOLUMELEVEL);
    p.Minimum = -10 * hcKinds_dB;
    p.Maximum = 10 * hcKinds_dB;
    // A step of 0 cannot be divided by when a value is rounded to the grid, so the control has to
    // choose a step of its own. The tests expect 1 dB here.
    p.Step = 0;
  }
  // Makes room for the two inputs connected below, the mix on 3 and the loop on 4.
  hcKinds_Prop(topo, CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE).Maximum = 4;
  // From here on the nodes are appended in the order of the enum at the top, because their
  // position is their id.
  topo.Nodes.push_back({CkyxVC_KSNODETYPE_SUM, "Loop A", {}, false});
  topo.Nodes.push_back({CkyxVC_KSNODETYPE_SUM, "Loop B", {}, false});
  // Three node-wide properties on one node, each with a single value. The geometry's minimum is -1
  // because that is the value of the headphones option, and the mask 0x3 has bits 0 and 1 set,
  // which reads as "0,1".
  topo.Nodes.push_back({CkyxVC_KSNODETYPE_DAC,
                        "Speaker Setup",
                        {hcKinds_Long(KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, false, {20}, -1, 180, 1),
                         hcKinds_Long(KSPROPERTY_AUDIO_CHANNEL_CONFIG, false, {0x3}, 0, 0x7FFFFFFF, 1),
                         hcKinds_Long(KSPROPERTY_AUDIO_DEV_SPECIFIC, false, {7}, 0, 100, 1)},
                        false});
  topo.Nodes.push_back(
      {CkyxVC_KSNODETYPE_VOLUME,
       "Tone",
       {hcKinds_Long(KSPROPERTY_AUDIO_BASS, true, {0, 0}, -12 * hcKinds_dB, 12 * hcKinds_dB, hcKinds_dB / 2)},
       false});
  // A multiplexer with one input (from the loop) whose driver reports 0, and
  // one with no input at all whose reads fail.
  topo.Nodes.push_back({CkyxVC_KSNODETYPE_MUX,
                        "Single Source",
                        {hcKinds_Long(KSPROPERTY_AUDIO_MUX_SOURCE, false, {0}, 0, 4, 1)},
                        false});
  // The stored value 3 cannot be read because of the quirk added below. It differs from 0, so the
  // 0 expected in the test cannot have come from the driver.
  topo.Nodes.push_back(
      {CkyxVC_KSNODETYPE_MUX, "No Source", {hcKinds_Long(KSPROPERTY_AUDIO_MUX_SOURCE, false, {3}, 0, 4, 1)}, false});
  // A connection names the source node and its pin, then the target node and its pin. The input
  // used here is 2 rather than 1, so the expected value 2 and the name "n/a (2)" show that the pin
  // id counts and not the position in the list.
  topo.Connections.push_back({hcKinds_NodeLoopB, 0, hcKinds_NodeSingleMux, 2});
  topo.Connections.push_back(
      {CkyxHostTestCard_TopoNodePlaybackSum, 0, CkyxHostTestCard_TopoNodeCaptureMux, hcKinds_MuxInputMix});
  // The two loop nodes feed each other, A into B and B into A. A search upstream from either
  // multiplexer for the endpoints behind an input enters this circle, so it must notice nodes it
  // has already visited in order to end, here without finding an endpoint.
  topo.Connections.push_back({hcKinds_NodeLoopA, 0, hcKinds_NodeLoopB, 1});
  topo.Connections.push_back({hcKinds_NodeLoopB, 0, hcKinds_NodeLoopA, 1});
  topo.Connections.push_back({hcKinds_NodeLoopA, 0, CkyxHostTestCard_TopoNodeCaptureMux, hcKinds_MuxInputLoop});
  // Affects the recording volume only, so the playback volume can serve as the well-behaved
  // counterpart in the test that counts writes.
  card.Quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::MaximumReadBack,
                         .Filter = CkyxHostTestCard_TopologyFilter,
                         .Node = CkyxHostTestCard_TopoNodeRecordingVolume});
  // Makes reading the multiplexer without inputs fail, which leaves its control with neither a
  // driver value nor a first input to use.
  card.Quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::NodeGetFails,
                         .Filter = CkyxHostTestCard_TopologyFilter,
                         .Node = hcKinds_NodeLonelyMux});
  return card;
}

// Connects a configuration to the one kinds card and keeps its topology interface at hand.
// GoogleTest builds a new fixture for each test, so values written to the card in one test are not
// seen by the next. The helpers return null instead of failing, and the tests assert on the
// result.
class hcKinds_Fixture : public ::testing::Test {
protected:
  hcKinds_Fixture() : FCards(std::vector<TkyxVirtualCardDescription>{hcKinds_Card()}) {
    FConfig = FCards.ConfigurationConnect();
    // A plain pointer obtained through the configuration. It must not be used after FConfig has
    // been reset.
    FTopology = FCards.InterfaceGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter);
  }
  // The configuration is released while the cards it was connected to still exist.
  ~hcKinds_Fixture() override { FConfig.reset(); }

  TkyxSonyx_MeasurementHostControl* ControlGet(uint32_t ANode, TKSPROPERTY_AUDIO AProp) {
    TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* node = FTopology->TopologyGet()->NodesGet()->ByIdGet(ANode);
    TkyxSonyx_MeasurementHostControl* control = nullptr;
    // The result of the lookup is not examined: control starts as null, and the callers test the
    // pointer. The node is checked first so that an unknown id also ends in null.
    if (node != nullptr) FTopology->ControlsGet()->LookupT(node, AProp, control);
    return control;
  }
  // Gives null when there is no control, when it has no master and when the master is of another
  // kind than TKind, so one ASSERT_NE in a test covers all three.
  template <class TKind>
  TKind* MasterGet(uint32_t ANode, TKSPROPERTY_AUDIO AProp) {
    TkyxSonyx_MeasurementHostControl* control = ControlGet(ANode, AProp);
    return control != nullptr ? dynamic_cast<TKind*>(control->Master()) : nullptr;
  }
  std::string FriendlyNameOf(uint32_t AFilter, uint32_t APin) {
    // The name is found from pin to endpoint id to endpoint. This works for pins that have an
    // endpoint in the configuration, which the callers must ensure.
    TkyxSonyx_MeasurementHostDevicePin* pin = FCards.PinGet(FConfig.get(), 0, AFilter, APin);
    return FConfig->EndpointsGet()->ByIdGet(FConfig->EndpointIdGenerate(pin))->FriendlyNameGet();
  }

  // Declared before FConfig, since the constructor connects the configuration through the cards
  // and members are destroyed in reverse order.
  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  TkyxSonyx_MeasurementHostDeviceInterface* FTopology = nullptr;
};

// --- Kind table ---------------------------------------------------------------------------------

TEST(hcKinds_Table, PropertiesMapToTheirKindAndChannelKind) {
  // Used below with the id of the volume level, which is known in the audio set. The lookup must
  // still fail, so the set has to be part of the key and not just the id.
  const TGUID otherSet{0x12345678, 0x1, 0x2, {0, 0, 0, 0, 0, 0, 0, 1}};
  struct Case {
    TGUID Set;
    uint32_t Id;
    TClass Class;
    // The rows expect 0 for the multiplexer, the speaker geometry, the channel configuration and
    // the node's enable switch, 1 for levels, tone controls and the audio switches, and 2 for
    // device-specific properties.
    uint8_t ChannelKind;
  };
  const TClass volume = TkyxSonyx_MeasurementHostControl_Volume::StaticClass();
  const TClass boolean = TkyxSonyx_MeasurementHostControl_Boolean::StaticClass();
  const Case cases[] = {
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, volume, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUX_SOURCE, TkyxSonyx_MeasurementHostControl_Mux::StaticClass(), 0},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC, boolean, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, boolean, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_LOUDNESS, boolean, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_DEV_SPECIFIC, TkyxSonyx_MeasurementHostControl_DevSpecific::StaticClass(),
       2},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS, volume, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_MID, volume, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_TREBLE, volume, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_BASS_BOOST, boolean, 1},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY,
       TkyxSonyx_MeasurementHostControl_SpeakerGeometry::StaticClass(), 0},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_CHANNEL_CONFIG,
       TkyxSonyx_MeasurementHostControl_ChannelConfig::StaticClass(), 0},
      {KSPROPSETID_TopologyNode, KSPROPERTY_TOPOLOGYNODE_ENABLE, boolean, 0},
      // Not in the table.
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY, nullptr, CkyxSonyx_ChannelKindNone},
      {KSPROPSETID_Audio, KSPROPERTY_AUDIO_POSITION, nullptr, CkyxSonyx_ChannelKindNone},
      {KSPROPSETID_TopologyNode, KSPROPERTY_TOPOLOGYNODE_RESET, nullptr, CkyxSonyx_ChannelKindNone},
      {otherSet, KSPROPERTY_AUDIO_VOLUMELEVEL, nullptr, CkyxSonyx_ChannelKindNone},
  };
  for (const Case& c : cases) {
    TClass kind = volume;  // overwritten in every case
    // No row expects 77, so a lookup that leaves the channel kind untouched is caught, both when
    // it finds the property and when it does not.
    uint8_t channelKind = 77;
    const bool found = ControlKindLookup(c.Set, c.Id, kind, channelKind);
    // A null class in a row stands for a property that is not found. The outputs are compared in
    // that case as well: the lookup must set them to null and to CkyxSonyx_ChannelKindNone.
    EXPECT_EQ(found, c.Class != nullptr) << c.Id;
    EXPECT_EQ(kind, c.Class) << c.Id;
    EXPECT_EQ(channelKind, c.ChannelKind) << c.Id;
  }
}

// --- Volume ------------------------------------------------------------------------------------

TEST_F(hcKinds_Fixture, VolumeRangeAndStepComeFromTheDriversDescription) {
  struct Case {
    uint32_t Node;
    TKSPROPERTY_AUDIO Prop;
    double Min, Max, Delta;
    const char* Description;  // nullptr: not compared
  };
  const Case cases[] = {
      // A stepped range: its step.
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -96, 0, 1.5,
       "dB, -96.00 to 0.00, d:1.50"},
      // No range: -96 to 0 dB in steps of 1 dB.
      {CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -96, 0, 1, "dB, -96.00 to 0.00, d:1.00"},
      // A plain range below 1 dB wide: steps of 1/16 dB.
      {CkyxHostTestCard_TopoNodeLineVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -0.5, 0, 0.0625, nullptr},
      // A stepped range whose step is 0 counts as plain: 20 dB wide, steps of 1 dB.
      {CkyxHostTestCard_TopoNodeMicrophoneVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -10, 10, 1,
       "dB, -10.00 to 10.00, d:1.00"},
      // A tone control is a volume too.
      {hcKinds_NodeTone, KSPROPERTY_AUDIO_BASS, -12, 12, 0.5, "dB, -12.00 to 12.00, d:0.50"},
  };
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostControl* control = ControlGet(c.Node, c.Prop);
    ASSERT_NE(control, nullptr) << c.Node;
    // Without this check a control that has no channels would skip the loop below and pass without
    // a single comparison.
    ASSERT_GT(control->ChannelsGet()->Count(), 0) << c.Node;
    for (int32_t i = 0; i < control->ChannelsGet()->Count(); ++i) {
      auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control->ChannelsGet()->ItemGet(i));
      ASSERT_NE(volume, nullptr) << c.Node;
      EXPECT_DOUBLE_EQ(volume->MinValueGet(), c.Min) << c.Node;
      EXPECT_DOUBLE_EQ(volume->MaxValueGet(), c.Max) << c.Node;
      EXPECT_DOUBLE_EQ(volume->DeltaGet(), c.Delta) << c.Node;
      if (c.Description != nullptr) {
        EXPECT_EQ(volume->Description(), c.Description) << c.Node;
      }
      Variant minimum, maximum, stepping;
      // The same limits once more through the Variant interface, which must agree with the typed
      // getters.
      volume->Value_RangeGet(minimum, maximum, stepping);
      EXPECT_DOUBLE_EQ(minimum.AsDouble(), c.Min);
      EXPECT_DOUBLE_EQ(maximum.AsDouble(), c.Max);
      EXPECT_DOUBLE_EQ(stepping.AsDouble(), c.Delta);
    }
  }
}

TEST_F(hcKinds_Fixture, VolumeValuesSnapToTheStepAndStayInTheRange) {
  struct Case {
    uint32_t Node;
    TKSPROPERTY_AUDIO Prop;
    // Set is the requested level in dB, Read the level the control reports afterwards and Raw what
    // the card itself holds. For the line volume, -0.2 / 0.0625 = -3.2 steps rounds to -3, which
    // is -0.1875 dB or -12288 raw.
    double Set;
    double Read;
    int32_t Raw;
  };
  const Case cases[] = {
      // -6.8 steps of 1.5 dB round to -7: -10.5 dB.
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -10.2, -10.5, -688128},
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 3, 0, 0},
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -200, -96, -96 * hcKinds_dB},
      // Half a step rounds to the even neighbour: -0.75 dB is -0.5 steps, so 0 steps.
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -0.75, 0, 0},
      {CkyxHostTestCard_TopoNodePlaybackVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -2.25, -3, -3 * hcKinds_dB},
      {CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -100, -96, -96 * hcKinds_dB},
      {CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 5, 0, 0},
      {CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -20.4, -20, -20 * hcKinds_dB},
      {CkyxHostTestCard_TopoNodeLineVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, -0.2, -0.1875, -12288},
      {CkyxHostTestCard_TopoNodeMicrophoneVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 4.4, 4, 4 * hcKinds_dB},
      {hcKinds_NodeTone, KSPROPERTY_AUDIO_BASS, -3.3, -3.5, -7 * hcKinds_dB / 2},
  };
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostControl* control = ControlGet(c.Node, c.Prop);
    ASSERT_NE(control, nullptr);
    // The second channel, matching the channel 1 passed to hcControlTest_RawGet below. A write
    // that went to the first channel by mistake would leave the raw value of this one unchanged.
    auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control->ChannelsGet()->ItemGet(1));
    ASSERT_NE(volume, nullptr);
    // Several rows share a node and run one after the other on the same card. Neighbouring rows of
    // a node expect different levels, so a set without effect would leave the previous row's value
    // and fail.
    volume->ValueSet(c.Set);
    EXPECT_DOUBLE_EQ(volume->ValueGet(), c.Read) << c.Node << " " << c.Set;
    EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), c.Node, c.Prop, 1), c.Raw) << c.Node << " " << c.Set;
    // Reads the level by its property name as well, the way generic code without the control's
    // type would.
    EXPECT_DOUBLE_EQ(GetPropValue(volume, "Value").AsDouble(), c.Read);
  }
}

// The SET requests a card took for one node (a request the layer below
// retries with another size counts once).
int32_t hcKinds_SetCount(TkyxVirtualCard* ACard, uint32_t ANode) {
  int32_t count = 0;
  // NodeId is tested before it is dereferenced, as a request need not belong to a node. Requests
  // with a nonzero result are left out, which drops the attempts made with another size. Any audio
  // property of the node counts, so a test should clear the log first and then write a single
  // property.
  for (const TkyxVirtualCardRequestLogEntry& e : ACard->RequestLogAllGet())
    if (e.NodeId && *e.NodeId == ANode && (e.Flags & KSPROPERTY_TYPE_SET) != 0 && e.Set == KSPROPSETID_Audio &&
        e.Result == 0)
      ++count;
  return count;
}

TEST_F(hcKinds_Fixture, VolumeSetToItsMaximumIsWrittenAgainWhileTheDriverReadsBackSomethingElse) {
  struct Case {
    uint32_t Node;
    int32_t Writes;
  };
  // The recording volume keeps 1/65536 dB less than its maximum: the maximum,
  // one above and one below are written. The playback volume reads back
  // what it was given: one write.
  const Case cases[] = {{CkyxHostTestCard_TopoNodeRecordingVolume, 3}, {CkyxHostTestCard_TopoNodePlaybackVolume, 1}};
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostControl* control = ControlGet(c.Node, KSPROPERTY_AUDIO_VOLUMELEVEL);
    ASSERT_NE(control, nullptr);
    auto* volume = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(control->ChannelsGet()->ItemGet(0));
    ASSERT_NE(volume, nullptr);
    // Moves the level away from the maximum so that the next set is a real change. The log is
    // cleared after this write, which keeps it out of the count.
    volume->ValueSet(-20);
    FCards.Card(0)->RequestLogClear();
    volume->ValueSet(volume->MaxValueGet());
    EXPECT_EQ(hcKinds_SetCount(FCards.Card(0), c.Node), c.Writes) << c.Node;
    // The driver of the recording volume still holds slightly less than the maximum after the
    // three writes, yet the control must report exactly the maximum.
    EXPECT_DOUBLE_EQ(volume->ValueGet(), volume->MaxValueGet()) << c.Node;
  }
}

// --- Multiplexer -------------------------------------------------------------------------------

TEST_F(hcKinds_Fixture, MuxListsItsInputsByTheEndpointsThatFeedThem) {
  auto* mux =
      MasterGet<TkyxSonyx_MeasurementHostControl_Mux>(CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(mux, nullptr);
  const std::string line = FriendlyNameOf(CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn);
  const std::string microphone = FriendlyNameOf(CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinMicrophone);
  const std::string render = FriendlyNameOf(CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinRender);
  const std::string cd = FriendlyNameOf(CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn);
  // An input fed by one endpoint takes that endpoint's name, one fed by several takes the mixer's
  // name with the endpoints in parentheses, and one fed by none becomes "n/a" with its pin id. The
  // order of the inputs and of the names inside the parentheses is part of the expectation.
  const std::vector<std::pair<std::string, uint32_t>> expected = {
      {line, 1}, {microphone, 2}, {"Playback Mix (" + render + "," + cd + ")", 3}, {"n/a (4)", 4}};
  TStringList* sources = mux->SourcesGet();
  // Must be an assertion that stops the test, because the loop uses the index of the list to read
  // from expected.
  ASSERT_EQ(sources->Count(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < sources->Count(); ++i) {
    EXPECT_EQ(sources->Strings(i), expected[static_cast<size_t>(i)].first);
    // Each entry carries its pin id in the object slot of the string list, which is how a chosen
    // name leads back to the value to be set.
    EXPECT_EQ(TkyxStringUtils::ValueOfObject<uint32_t>(sources->Objects(i)), expected[static_cast<size_t>(i)].second);
  }
  // Kept: the same list again; the copies are copies.
  EXPECT_EQ(mux->SourcesGet(), sources);
  TStringList copy;
  // An entry left from before shows that EnumSources replaces the contents of the list. If it
  // appended, the comparison with the kept list would fail.
  copy.Add("old");
  mux->EnumSources(&copy);
  EXPECT_TRUE(copy.Equals(*sources));
  TStringList options;
  mux->Value_OptionsGet(&options);
  EXPECT_TRUE(options.Equals(*sources));
  EXPECT_THROW(mux->EnumSources(nullptr), EAssertionFailed);
}

TEST_F(hcKinds_Fixture, MuxFindsTheInputOfAnEndpointThatFeedsItAlone) {
  auto* mux =
      MasterGet<TkyxSonyx_MeasurementHostControl_Mux>(CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(mux, nullptr);
  struct Case {
    uint32_t Filter, Pin;
    bool Found;
    // When no input is found, the output is not left alone but set to 0xFFFFFFFF, which no input
    // of this multiplexer uses.
    uint32_t Source;
  };
  const Case cases[] = {
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinLineIn, true, 1},
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinMicrophone, true, 2},
      // Both reach the multiplexer only through the playback mix.
      {CkyxHostTestCard_TopologyFilter, CkyxHostTestCard_TopoPinCdIn, false, 0xFFFFFFFFu},
      {CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinRender, false, 0xFFFFFFFFu},
      // Downstream of it.
      {CkyxHostTestCard_WaveFilter, CkyxVirtualCard_WavePinCapture, false, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostEndpoint* endpoint =
        FConfig->EndpointsGet()->ByIdGet(FConfig->EndpointIdGenerate(FCards.PinGet(FConfig.get(), 0, c.Filter, c.Pin)));
    // Differs from each expected source, so the comparison below proves that the lookup writes its
    // output on failure too.
    uint32_t source = 12345;
    EXPECT_EQ(mux->SourceByEndpointLookup(endpoint, source), c.Found) << c.Pin;
    EXPECT_EQ(source, c.Source) << c.Pin;
  }
}

TEST_F(hcKinds_Fixture, MuxValueIsThePinIdOfTheSelectedInput) {
  auto* mux =
      MasterGet<TkyxSonyx_MeasurementHostControl_Mux>(CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(mux, nullptr);
  EXPECT_FALSE(mux->IsMultichannel_());
  EXPECT_EQ(mux->ValueGet(), 1u);
  mux->ValueSet(2);
  // Looks at the card directly, so the test does not depend on the control reading back its own
  // value. The multiplexer has one value for the whole node, hence channel 0.
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE, 0),
            2);
  EXPECT_EQ(mux->ValueGet(), 2u);
  // The variant must hold an unsigned 32-bit number, the type of a pin id.
  EXPECT_EQ(mux->ValueVariantGet().Type(), varLongWord);
}

TEST_F(hcKinds_Fixture, MuxWithOneInputShowsItWhenTheDriverSaysZeroAndOneWithoutInputsGivesZero) {
  // One input, the driver reports 0: the one input is the value.
  auto* single = MasterGet<TkyxSonyx_MeasurementHostControl_Mux>(hcKinds_NodeSingleMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(single, nullptr);
  // The fallback needs exactly one input to be unambiguous, so this is settled before the value is
  // read.
  ASSERT_EQ(single->SourcesGet()->Count(), 1);
  EXPECT_EQ(single->SourcesGet()->Strings(0), "n/a (2)");
  EXPECT_EQ(single->ValueGet(), 2u);
  // No input and a read that fails: there is no first input to fall back
  // on, the value is 0. The control is not valid (nothing readable), so it
  // has no channel control of its own; one is made on a master link, its
  // initial value the error of an unreadable driver.
  TkyxSonyx_MeasurementHostControl* lonely = ControlGet(hcKinds_NodeLonelyMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(lonely, nullptr);
  TkyxSonyx_MeasurementHostChannelControlBase* made = TkyxSonyx_MeasurementHostChannelControlBase::Create(
      TkyxSonyx_MeasurementHostControl_Mux::StaticClass(),
      TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(lonely), VarAsError(E_FAIL));
  auto* lonelyMux = dynamic_cast<TkyxSonyx_MeasurementHostControl_Mux*>(made);
  ASSERT_NE(lonelyMux, nullptr);
  EXPECT_EQ(lonelyMux->SourcesGet()->Count(), 0);
  // The link keeps the error it was created with, while the multiplexer on top of it turns that
  // error into 0. The variant below must likewise be a number and not the error.
  EXPECT_TRUE(VarIsError(lonelyMux->ControlLink()->ValueGet()));
  EXPECT_EQ(lonelyMux->ValueGet(), 0u);
  EXPECT_EQ(lonelyMux->ValueVariantGet().Type(), varLongWord);
  // The control was created by the test and not by the host control, so the test has to free it.
  TkyxSonyx_MeasurementHostChannelControlBase::Free(made);
}

TEST_F(hcKinds_Fixture, MuxOutlivingItsHostControlKeepsItsLastValue) {
  TkyxSonyx_MeasurementHostControl* existing =
      ControlGet(CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  ASSERT_NE(existing, nullptr);
  // A second host control for the same node and property, built from the description of the
  // existing one. The test can delete it without touching the control that belongs to the topology
  // interface.
  auto* control = Create<TkyxSonyx_MeasurementHostControl>(
      FTopology->TopologyGet()->NodesGet()->ByIdGet(CkyxHostTestCard_TopoNodeCaptureMux),
      existing->PropDescriptionGet(), TkyxSonyx_MeasurementHostControl_Mux::StaticClass());
  TkyxSonyx_MeasurementHostChannelControlBase* made = TkyxSonyx_MeasurementHostChannelControlBase::Create(
      TkyxSonyx_MeasurementHostControl_Mux::StaticClass(), TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(control),
      Variant());
  auto* mux = dynamic_cast<TkyxSonyx_MeasurementHostControl_Mux*>(made);
  ASSERT_NE(mux, nullptr);
  // Reading once before the deletion gives the multiplexer a value to keep; it was created with an
  // empty Variant.
  EXPECT_EQ(mux->ValueGet(), 1u);
  hcControlTest_Observer observer;
  observer.Watch(mux);
  // Deleting the host control breaks the link but leaves the multiplexer alive. Observers are told
  // once, as a change of "Value".
  delete control;
  EXPECT_FALSE(mux->IsLinked());
  EXPECT_EQ(observer.Count("Value"), 1);
  // Its inputs can no longer be looked up; the value read last stands.
  EXPECT_EQ(mux->ValueGet(), 1u);
  // The observer must let go of the multiplexer before it is freed in the next line.
  observer.Unwatch();
  TkyxSonyx_MeasurementHostChannelControlBase::Free(made);
}

// --- Switches, speaker geometry, channel configuration -------------------------------------------

TEST_F(hcKinds_Fixture, SwitchSetToItsCurrentValueWritesNothing) {
  TkyxSonyx_MeasurementHostControl* control = ControlGet(CkyxHostTestCard_TopoNodeMasterMute, KSPROPERTY_AUDIO_MUTE);
  ASSERT_NE(control, nullptr);
  auto* mute = dynamic_cast<TkyxSonyx_MeasurementHostControl_Boolean*>(control->ChannelsGet()->ItemGet(0));
  ASSERT_NE(mute, nullptr);
  // The test starts from whatever state the card has and works with its opposite, so it does not
  // depend on the initial value of the switch.
  const bool before = mute->ValueGet();
  FCards.Card(0)->RequestLogClear();
  mute->ValueSet(before);
  // A switch compares before it writes. Requests that read the current state may appear in the
  // log, but hcKinds_SetCount leaves them out.
  EXPECT_EQ(hcKinds_SetCount(FCards.Card(0), CkyxHostTestCard_TopoNodeMasterMute), 0);
  mute->ValueSet(!before);
  EXPECT_EQ(hcKinds_SetCount(FCards.Card(0), CkyxHostTestCard_TopoNodeMasterMute), 1);
  EXPECT_EQ(mute->ValueGet(), !before);
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeMasterMute, KSPROPERTY_AUDIO_MUTE, 0) != 0,
            !before);
}

TEST_F(hcKinds_Fixture, SpeakerGeometryOffersItsOptionsInOrder) {
  auto* geometry = MasterGet<TkyxSonyx_MeasurementHostControl_SpeakerGeometry>(
      hcKinds_NodeSpeakerSetup, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY);
  ASSERT_NE(geometry, nullptr);
  EXPECT_FALSE(geometry->IsMultichannel_());
  // The values are the numbers stored in the driver's property, and the text in parentheses
  // repeats them. Headphones and Direct, -1 and 0, are shown by name alone.
  const std::vector<std::pair<std::string, int32_t>> expected = {
      {"Headphones", -1}, {"Direct", 0}, {"Min (5)", 5}, {"Narrow (10)", 10}, {"Wide (20)", 20}, {"Max (180)", 180}};
  TStringList options;
  geometry->EnumOptions(&options);
  ASSERT_EQ(options.Count(), static_cast<int32_t>(expected.size()));
  for (int32_t i = 0; i < options.Count(); ++i) {
    EXPECT_EQ(options.Strings(i), expected[static_cast<size_t>(i)].first);
    EXPECT_EQ(TkyxStringUtils::ValueOfObject<int32_t>(options.Objects(i)), expected[static_cast<size_t>(i)].second);
  }
  // Two calls must return the same list object, so a caller may hold on to it instead of asking
  // for a copy.
  EXPECT_EQ(geometry->OptionsGet(), geometry->OptionsGet());
  EXPECT_THROW(geometry->EnumOptions(nullptr), EAssertionFailed);
  EXPECT_EQ(geometry->ValueGet(), 20);
  // The one negative option, which shows that the value stays signed on its way to the card and
  // back.
  geometry->ValueSet(-1);
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), hcKinds_NodeSpeakerSetup, KSPROPERTY_AUDIO_STEREO_SPEAKER_GEOMETRY, 0),
            -1);
  EXPECT_EQ(geometry->ValueGet(), -1);
}

TEST_F(hcKinds_Fixture, ChannelConfigurationReadsAndWritesTheMaskAsText) {
  auto* config = MasterGet<TkyxSonyx_MeasurementHostControl_ChannelConfig>(hcKinds_NodeSpeakerSetup,
                                                                           KSPROPERTY_AUDIO_CHANNEL_CONFIG);
  ASSERT_NE(config, nullptr);
  EXPECT_FALSE(config->IsMultichannel_());
  hcControlTest_Observer observer;
  // The observer has to be in place before the first ValueGet, since that reading already counts
  // as a change.
  observer.Watch(config);
  EXPECT_EQ(config->ValueGet(), "0,1");
  EXPECT_EQ(config->ChannelsConfig()->ToMask(), 0x3u);
  // The first reading filled the configuration: that is a change.
  EXPECT_EQ(observer.Count("Value"), 1);
  EXPECT_EQ(config->ValueGet(), "0,1");
  // The mask has not changed since the last reading, so reading again must not notify a second
  // time.
  EXPECT_EQ(observer.Count("Value"), 1);
  // Each number in the text is a bit position of the mask: bits 0, 2 and 5 give 1 + 4 + 32 = 37,
  // or 0x25.
  config->ValueSet("0,2,5");
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), hcKinds_NodeSpeakerSetup, KSPROPERTY_AUDIO_CHANNEL_CONFIG, 0), 0x25);
  EXPECT_EQ(config->ValueGet(), "0,2,5");
  // A change made by the hardware shows in the text.
  ASSERT_TRUE(FCards.Card(0)->NodeValueSet(CkyxHostTestCard_TopologyFilter, hcKinds_NodeSpeakerSetup, KSPROPSETID_Audio,
                                           KSPROPERTY_AUDIO_CHANNEL_CONFIG, -1, 0x10));
  // The mask 0x10 has just bit 4 set. The control did not make this change itself, so the text
  // shows that ValueGet asks the driver again rather than returning what was last written.
  EXPECT_EQ(config->ValueGet(), "4");
  observer.Unwatch();
}

}  // namespace
}  // namespace kyx
