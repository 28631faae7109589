// Control links on a host test card: names, ranges per channel, values
// through the host control, node-property links, and a link that outlives
// its host control.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "lib/Common/kyxNotifyableObjects.h"
#include "lib/DSP/kyxMeasurementChannelSettings.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Interfaces.h"
#include "lib/DSP/kyxMeasurementChannelSettings_Topology.h"
#include "lib/DSP/kyxMeasurementHostControlKinds.h"
#include "lib/DSP/kyxMeasurementHostControlLink.h"
#include "tests/lib/DSP/kyxHostConfigTestCards.h"
#include "tests/lib/DSP/kyxMeasurementHostControlTestSupport.h"

namespace kyx {
namespace {

// Builds one virtual host card and checks how master, channel and node-property links behave on
// top of a host control. The fixture connects the card and looks controls up by node and property.
// The tests then create links with CoCreate and compare what they return with the card's own
// stored values. Values and ranges are raw card units, multiples of hcLink_dB, except where the
// volume kind converts them to decibels. Links keep pointing at their control without keeping it
// alive, which the lifetime test relies on.
constexpr int32_t hcLink_dB = CkyxVirtualCard_dB;

// A host test card "link0" whose playback volume reports a range per
// channel (channel i: -(10 + i) dB to +i dB), whose CD volume reports one
// range for all channels, and whose microphone volume cannot be read.
TkyxVirtualCardDescription hcLink_Card() {
  TkyxVirtualCardDescription card = kyxVirtualCard_HostTestDescriptions(1, "link").at(0);
  TkyxVirtualCardFilter& topo = card.Filters.at(CkyxHostTestCard_TopologyFilter);
  TkyxVirtualCardNodeProperty& playback = topo.Nodes.at(CkyxHostTestCard_TopoNodePlaybackVolume).Properties.at(0);
  // The ranges from the stock description are dropped first, so that member i belongs to channel
  // i. For i = 3 the loop pushes -13 dB to 3 dB. The range test relies on the playback node having
  // eight values: channel 7 has a range and channel 8 has none.
  playback.ChannelRanges.clear();
  for (int32_t i = 0; i < static_cast<int32_t>(playback.Values.size()); ++i)
    playback.ChannelRanges.push_back({-(10 + i) * hcLink_dB, i * hcLink_dB});
  topo.Nodes.at(CkyxHostTestCard_TopoNodeCdVolume).Properties.at(0).RangeShared = true;
  // The quirk names a single node, so the other nodes of the topology filter stay readable. It
  // makes reads fail, yet the control for this node can still be looked up and described.
  card.Quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::NodeGetFails,
                         .Filter = CkyxHostTestCard_TopologyFilter,
                         .Node = CkyxHostTestCard_TopoNodeMicrophoneVolume});
  return card;
}

class hcLink_Fixture : public ::testing::Test {
protected:
  // The order matters: the cards must exist before a configuration can connect to them, and the
  // interface pointer is fetched through that configuration. FTopology is a plain pointer and does
  // not keep anything alive.
  hcLink_Fixture() : FCards(std::vector<TkyxVirtualCardDescription>{hcLink_Card()}) {
    FConfig = FCards.ConfigurationConnect();
    FTopology = FCards.InterfaceGet(FConfig.get(), 0, CkyxHostTestCard_TopologyFilter);
  }
  // Releases the configuration while FCards still exists. Reverse member destruction would give
  // the same order, as FConfig is declared after FCards; keep that declaration order.
  ~hcLink_Fixture() override { FConfig.reset(); }

  TkyxSonyx_MeasurementHostDeviceInterfaceTopologyNode* NodeGet(uint32_t ANode) {
    return FTopology->TopologyGet()->NodesGet()->ByIdGet(ANode);
  }
  TkyxSonyx_MeasurementHostControl* ControlGet(uint32_t ANode, TKSPROPERTY_AUDIO AProp) {
    // LookupT leaves its out argument untouched when nothing matches, so this initial null is what
    // a caller gets on a miss. That is why the tests assert on the result before using it.
    TkyxSonyx_MeasurementHostControl* control = nullptr;
    FTopology->ControlsGet()->LookupT(NodeGet(ANode), AProp, control);
    return control;
  }
  TkyxSonyx_MeasurementHostControl* VolumeGet(uint32_t ANode) {
    return ControlGet(ANode, KSPROPERTY_AUDIO_VOLUMELEVEL);
  }

  TkyxHostConfigTestCards FCards;
  TkyxHostConfigTestCards_Configuration FConfig;
  TkyxSonyx_MeasurementHostDeviceInterface* FTopology = nullptr;
};

TEST_F(hcLink_Fixture, LinksAreNamedByWhatTheyLinkTo) {
  TkyxSonyx_MeasurementHostControl* control = VolumeGet(CkyxHostTestCard_TopoNodePlaybackVolume);
  ASSERT_NE(control, nullptr);
  struct Case {
    int32_t Index;
    const char* Name;
  };
  // Channel-mask bits: 0 front left, 1 front right, 2 front centre, 17 top
  // back right; from 18 on no position has a name, nor beyond the mask's 32 bits.
  const Case cases[] = {{0, "FL"},      {1, "FR"},      {2, "FC"},      {17, "TBR"},
                        {18, "??[18]"}, {31, "??[31]"}, {32, "??[32]"}, {40, "??[40]"}};
  for (const Case& c : cases) {
    // An index past the node's eight channels, such as 40, is accepted here. Creation refuses a
    // negative index but does not compare the index with the channels the card has.
    IRef<IkyxSonyx_MeasurementHostControlLink_Channel> link =
        TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, c.Index);
    EXPECT_EQ(link->NameGet(), c.Name) << c.Index;
    EXPECT_EQ(link->ChannelIndexGet(), c.Index);
  }
  EXPECT_EQ(TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(control)->NameGet(), "Master");
  // Unlike the other two kinds, this link carries the name its creator passes in.
  EXPECT_EQ(
      TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(control, "Balance", control->PropDescriptionGet())
          ->NameGet(),
      "Balance");
}

TEST_F(hcLink_Fixture, ChannelRangeIsTheChannelsOwnOrTheOneForAll) {
  struct Case {
    uint32_t Node;
    int32_t Channel;
    int32_t Min, Max;
  };
  const Case cases[] = {
      // One member per channel: each its own.
      {CkyxHostTestCard_TopoNodePlaybackVolume, 0, -10 * hcLink_dB, 0},
      {CkyxHostTestCard_TopoNodePlaybackVolume, 3, -13 * hcLink_dB, 3 * hcLink_dB},
      {CkyxHostTestCard_TopoNodePlaybackVolume, 7, -17 * hcLink_dB, 7 * hcLink_dB},
      // One member for all.
      {CkyxHostTestCard_TopoNodeCdVolume, 0, -96 * hcLink_dB, 0},
      {CkyxHostTestCard_TopoNodeCdVolume, 5, -96 * hcLink_dB, 0},
  };
  for (const Case& c : cases) {
    TkyxSonyx_MeasurementHostControl* control = VolumeGet(c.Node);
    ASSERT_NE(control, nullptr);
    // Declared inside the loop so that it starts empty for each case; a range left over from the
    // previous case could otherwise hide a call that set nothing.
    IRef<IkyxKSPropertyMember_Range> range;
    ASSERT_TRUE(
        TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, c.Channel)->PropDescription_Supports(range))
        << c.Node << "/" << c.Channel;
    ASSERT_TRUE(static_cast<bool>(range));
    EXPECT_EQ(range->MinimumGet().AsInteger(), c.Min) << c.Node << "/" << c.Channel;
    EXPECT_EQ(range->MaximumGet().AsInteger(), c.Max) << c.Node << "/" << c.Channel;
  }
  // The volume kind takes its channel's range.
  TkyxSonyx_MeasurementHostControl* playback = VolumeGet(CkyxHostTestCard_TopoNodePlaybackVolume);
  // The volume kind reports decibels as doubles, so the raw limits -13 * hcLink_dB and 3 *
  // hcLink_dB of channel 3 appear as -13 and 3.
  auto* third = dynamic_cast<TkyxSonyx_MeasurementHostControl_Volume*>(playback->ChannelsGet()->ItemGet(3));
  ASSERT_NE(third, nullptr);
  EXPECT_DOUBLE_EQ(third->MinValueGet(), -13);
  EXPECT_DOUBLE_EQ(third->MaxValueGet(), 3);
  // The master takes the first member; a channel beyond the members has none.
  IRef<IkyxKSPropertyMember_Range> range;
  ASSERT_TRUE(TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(playback)->PropDescription_Supports(range));
  EXPECT_EQ(range->MinimumGet().AsInteger(), -10 * hcLink_dB);
  // The range variable still holds the master's range from the call above. The empty result
  // checked next therefore shows that a refused request clears its out argument, not merely that
  // it leaves it alone.
  EXPECT_FALSE(TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(playback, 8)->PropDescription_Supports(range));
  EXPECT_FALSE(static_cast<bool>(range));
}

TEST_F(hcLink_Fixture, ChannelAndMasterLinksReadAndWriteTheirChannel) {
  TkyxSonyx_MeasurementHostControl* control = VolumeGet(CkyxHostTestCard_TopoNodeCdVolume);
  ASSERT_NE(control, nullptr);
  IRef<IkyxSonyx_MeasurementHostControlLink_Channel> channel =
      TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, 2);
  EXPECT_TRUE(channel->IsConnectedGet());
  EXPECT_TRUE(channel->IsValidGet());
  EXPECT_EQ(channel->ControlGet(), control);
  channel->ValueSet(Variant(-6 * hcLink_dB));
  // Reads the card's storage instead of asking the link, so a value the link merely remembered
  // would not pass. Channel 1 is checked as well, to catch a write that spreads to neighbours.
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 2),
            -6 * hcLink_dB);
  EXPECT_NE(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1),
            -6 * hcLink_dB);
  EXPECT_EQ(channel->ValueGet().AsInteger(), -6 * hcLink_dB);
  // The master: here channel 0 stands for it (the driver's values are per
  // channel), and only channel 0 is written.
  ASSERT_EQ(control->ChannelId_Master(), 0);
  IRef<IkyxSonyx_MeasurementHostControlLink> master = TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(control);
  master->ValueSet(Variant(-12 * hcLink_dB));
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 0),
            -12 * hcLink_dB);
  // Channel 2 must still hold the -6 dB written through the channel link, so this check depends on
  // that earlier write.
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCdVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 2),
            -6 * hcLink_dB);
  EXPECT_EQ(master->ValueGet().AsInteger(), -12 * hcLink_dB);
  // Compares pointers: the master link hands out the control's own description object, not an
  // equal copy.
  EXPECT_EQ(master->PropDescriptionGet().get(), control->PropDescriptionGet().get());
}

TEST_F(hcLink_Fixture, NodePropertyLinkOffersNoRangeAndReadsAFailureAsAnErrorValue) {
  // The multiplexer's source is one value for the node; the microphone
  // volume's driver fails every read.
  TkyxSonyx_MeasurementHostControl* readable =
      ControlGet(CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE);
  TkyxSonyx_MeasurementHostControl* unreadable = VolumeGet(CkyxHostTestCard_TopoNodeMicrophoneVolume);
  ASSERT_NE(readable, nullptr);
  ASSERT_NE(unreadable, nullptr);
  IRef<IkyxKSPropertyDescription> desc = readable->PropDescriptionGet();
  IRef<IkyxSonyx_MeasurementHostControlLink> link =
      TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(readable, "Source", desc);
  IRef<IkyxKSPropertyMember_Range> range;
  EXPECT_FALSE(link->PropDescription_Supports(range));
  EXPECT_FALSE(static_cast<bool>(range));
  EXPECT_EQ(link->PropDescriptionGet().get(), desc.get());
  EXPECT_EQ(link->ValueGet().AsInteger(), 1);
  link->ValueSet(Variant(2));
  // A node-wide value is stored under channel 0, hence the last argument.
  EXPECT_EQ(hcControlTest_RawGet(FCards.Card(0), CkyxHostTestCard_TopoNodeCaptureMux, KSPROPERTY_AUDIO_MUX_SOURCE, 0),
            2);
  IRef<IkyxSonyx_MeasurementHostControlLink> failing = TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(
      unreadable, "Level", unreadable->PropDescriptionGet());
  Variant v;
  // A driver failure comes back as data in the Variant. This differs from a link whose control is
  // gone, where reading raises an assertion.
  EXPECT_NO_THROW(v = failing->ValueGet());
  EXPECT_TRUE(VarIsError(v));
}

TEST_F(hcLink_Fixture, LinkOutlivingItsHostControlSaysSoOnceAndRefusesToUseIt) {
  // The fixture's own control only lends its property description. The test deletes a second
  // control on the same node, so the one owned by the interface is left intact.
  TkyxSonyx_MeasurementHostControl* existing = VolumeGet(CkyxHostTestCard_TopoNodeCdVolume);
  ASSERT_NE(existing, nullptr);
  // A control of its own on the same node, freed while links hold it.
  auto* control = Create<TkyxSonyx_MeasurementHostControl>(NodeGet(CkyxHostTestCard_TopoNodeCdVolume),
                                                           existing->PropDescriptionGet(),
                                                           TkyxSonyx_MeasurementHostControl_Volume::StaticClass());
  // The references in this vector keep the links alive beyond the control's deletion.
  std::vector<IRef<IkyxSonyx_MeasurementHostControlLink>> links = {
      TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(control),
      TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, 1),
      TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(control, "Level", existing->PropDescriptionGet())};
  std::vector<std::unique_ptr<hcControlTest_Observer>> observers;
  for (const auto& link : links) {
    EXPECT_TRUE(link->IsValidGet());
    // Observers are held by pointer because the subscription refers to the observer's address,
    // which must not move when the vector grows.
    observers.push_back(std::make_unique<hcControlTest_Observer>());
    // Notifications are attached to a TObject, while the link is held by interface, so a
    // cross-cast is needed.
    auto* object = dynamic_cast<TObject*>(link.get());
    ASSERT_NE(object, nullptr);
    observers.back()->Watch(object);
  }
  delete control;
  for (size_t i = 0; i < links.size(); ++i) {
    EXPECT_FALSE(links[i]->IsValidGet()) << i;
    // Exactly one announcement is expected, although IsValidGet has been called both before and
    // after the deletion; asking does not announce anything.
    EXPECT_EQ(observers[i]->Count("IsValid"), 1) << i;
    EXPECT_THROW(links[i]->ControlGet(), EAssertionFailed) << i;
    EXPECT_THROW(links[i]->IsConnectedGet(), EAssertionFailed) << i;
    EXPECT_THROW(links[i]->ValueGet(), EAssertionFailed) << i;
    // Ends the subscription while the link still exists. If an assertion leaves the test early,
    // the observer's destructor does this, and observers, declared after links, is destroyed
    // first.
    observers[i]->Unwatch();
  }
}

TEST_F(hcLink_Fixture, LinkCreationChecksItsArguments) {
  TkyxSonyx_MeasurementHostControl* control = VolumeGet(CkyxHostTestCard_TopoNodeCdVolume);
  ASSERT_NE(control, nullptr);
  EXPECT_THROW(TkyxSonyx_MeasurementHostControlLink_Master::CoCreate(nullptr), EAssertionFailed);
  // The host control uses -1 to address the master in its value calls, but a channel link does not
  // accept it; the master has its own link class.
  EXPECT_THROW(TkyxSonyx_MeasurementHostControlLink_Channel::CoCreate(control, -1), EAssertionFailed);
  EXPECT_THROW(TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(control, "", control->PropDescriptionGet()),
               EAssertionFailed);
  // The control and name are valid here, so the exception can be put down to the null description.
  EXPECT_THROW(TkyxSonyx_MeasurementHostControlLink_NodeProperty::CoCreate(control, "Level", nullptr),
               EAssertionFailed);
}

}  // namespace
}  // namespace kyx
