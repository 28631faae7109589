// Discovery through the sound server behind ALSA's "pulse" PCM: the plugin
// filter's pins, ranges and nodes as the server really offers them.

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/ks/alsa/KsAlsaDiscovery.h"
#include "tests/platform/ks/alsa/KsAlsaPulseFixture.h"

namespace kyx {
namespace {

// Picks the pulse entry by its instance id, as discovery may list other cards too. The result
// points into ACards, which must outlive it, and is null when there is no such entry.
const TKsAlsaCard* KsAlsaDiscoveryPulseTest_Find(const std::vector<TKsAlsaCard>& ACards) {
  for (const TKsAlsaCard& card : ACards)
    if (card.Device.InstanceId == "ALSA\\PCM\\pulse") return &card;
  return nullptr;
}

// One PCM range has to take the whole format by itself; rate and bits from different ranges do not
// add up. Rate and bits are checked at both ends, channels only against the maximum, so a range of
// up to 6 channels covers 2.
bool KsAlsaDiscoveryPulseTest_Covers(const std::vector<KSDATARANGE_AUDIO>& ARanges, uint32_t ARate, uint32_t ABits,
                                     uint32_t AChannels) {
  return std::any_of(ARanges.begin(), ARanges.end(), [&](const KSDATARANGE_AUDIO& r) {
    return r.DataRange.SubFormat == KSDATAFORMAT_SUBTYPE_PCM && r.MinimumSampleFrequency <= ARate &&
           r.MaximumSampleFrequency >= ARate && r.MinimumBitsPerSample <= ABits && r.MaximumBitsPerSample >= ABits &&
           r.MaximumChannels >= AChannels;
  });
}

// Name and kind are needed together, since "Master" names both a volume and a mute node. The
// result points into AFilter.Nodes, which lets the caller work out the node's index.
const TKsAlsaNode* KsAlsaDiscoveryPulseTest_Node(const TKsAlsaFilter& AFilter, std::string_view AName,
                                                 EKsAlsaNodeKind AKind) {
  for (const TKsAlsaNode& node : AFilter.Nodes)
    if (node.Name == AName && node.Kind == AKind) return &node;
  return nullptr;
}

TEST(KsAlsaDiscoveryPulse, PluginFilterHasRenderAndCapturePinsWithRealRangesAndServerNodes) {
  KYX_ALSA_REQUIRE_PULSE();
  const std::vector<TKsAlsaCard> cards = KsAlsaCardsDiscover();
  const TKsAlsaCard* card = KsAlsaDiscoveryPulseTest_Find(cards);
  ASSERT_NE(card, nullptr);
  ASSERT_EQ(card->Device.Interfaces.size(), 1u);
  EXPECT_EQ(card->Device.Interfaces[0].Path, "\\\\?\\alsa#pcm#pulse");
  EXPECT_EQ(card->Device.Interfaces[0].Category, KSCATEGORY_AUDIO);
  const TKsAlsaFilter& filter = *card->Filter;
  EXPECT_EQ(filter.Path, card->Device.Interfaces[0].Path);
  EXPECT_EQ(filter.CtlName, "pulse");

  // Render stream, its bridge, capture stream, its bridge.
  ASSERT_EQ(filter.Pins.size(), 4u);
  // The streams sit at 0 and 2, each followed by its bridge at k + 1, so k == 2 stands for capture
  // in the checks below.
  for (uint32_t k : {0u, 2u}) {
    const TKsAlsaPin& stream = filter.Pins[k];
    const TKsAlsaPin& bridge = filter.Pins[k + 1];
    SCOPED_TRACE(k);
    EXPECT_EQ(stream.Capture, k == 2);
    // Directions are seen from the filter: render data flows into it, captured data flows out.
    EXPECT_EQ(stream.DataFlow, k == 2 ? KSPIN_DATAFLOW_OUT : KSPIN_DATAFLOW_IN);
    EXPECT_EQ(stream.Communication, KSPIN_COMMUNICATION_SINK);
    EXPECT_EQ(stream.PcmName, "pulse");
    EXPECT_FALSE(stream.Hardware);
    EXPECT_EQ(bridge.Communication, KSPIN_COMMUNICATION_NONE);
    // Data that enters at one pin leaves at the other, so a bridge flows the opposite way to its
    // stream.
    EXPECT_NE(bridge.DataFlow, stream.DataFlow);
    EXPECT_TRUE(bridge.Jacks.empty());
    EXPECT_TRUE(KsAlsaDiscoveryPulseTest_Covers(stream.ConstrainedDataRanges, 44100, 16, 2));
    EXPECT_TRUE(KsAlsaDiscoveryPulseTest_Covers(stream.DataRanges, 44100, 16, 2));
    // The constrained ranges sit inside the plain ones.
    for (const KSDATARANGE_AUDIO& r : stream.ConstrainedDataRanges) {
      // Each constrained range stands for a single rate, so its minimum can serve as the rate to
      // look up in the plain ranges.
      EXPECT_EQ(r.MinimumSampleFrequency, r.MaximumSampleFrequency);
      // Ranges of another subformat are let through, because the helper accepts PCM only and would
      // reject them.
      EXPECT_TRUE(KsAlsaDiscoveryPulseTest_Covers(stream.DataRanges, r.MinimumSampleFrequency,
                                                  r.MinimumBitsPerSample, r.MaximumChannels) ||
                  r.DataRange.SubFormat != KSDATAFORMAT_SUBTYPE_PCM);
    }
  }
  EXPECT_NE(std::find(filter.Categories.begin(), filter.Categories.end(), KSCATEGORY_RENDER), filter.Categories.end());
  EXPECT_NE(std::find(filter.Categories.begin(), filter.Categories.end(), KSCATEGORY_CAPTURE), filter.Categories.end());

  struct Expected {
    const char* Name;
    EKsAlsaNodeKind Kind;
    bool Capture;
  };
  for (const Expected& e : {Expected{"Master", EKsAlsaNodeKind::Volume, false},
                            Expected{"Master", EKsAlsaNodeKind::Mute, false},
                            Expected{"Capture", EKsAlsaNodeKind::Volume, true},
                            Expected{"Capture", EKsAlsaNodeKind::Mute, true}}) {
    SCOPED_TRACE(std::string(e.Name) + (e.Kind == EKsAlsaNodeKind::Volume ? " volume" : " mute"));
    const TKsAlsaNode* node = KsAlsaDiscoveryPulseTest_Node(filter, e.Name, e.Kind);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->Capture, e.Capture);
    EXPECT_EQ(node->NumIds.size(), 1u);
    EXPECT_EQ(node->Channels, 2u);
    // The distance from the start of Nodes is the node's index, which is what PathNodes lists.
    const uint32_t nodeId = uint32_t(node - filter.Nodes.data());
    // On the path of the stream pin of its direction only.
    const std::vector<uint32_t>& path = filter.Pins[e.Capture ? 2 : 0].PathNodes;
    EXPECT_NE(std::find(path.begin(), path.end(), nodeId), path.end());
    // Master must be on the path of pin 0 and absent from that of pin 2, and Capture the reverse.
    const std::vector<uint32_t>& other = filter.Pins[e.Capture ? 0 : 2].PathNodes;
    EXPECT_EQ(std::find(other.begin(), other.end(), nodeId), other.end());
  }
  // The server's volumes carry no dB data: the floor-to-0 range.
  const TKsAlsaNode* master = KsAlsaDiscoveryPulseTest_Node(filter, "Master", EKsAlsaNodeKind::Volume);
  // The pointer needs no null check, as the loop above has already asserted that this node exists.
  EXPECT_FALSE(master->HasDb);
  EXPECT_EQ(master->Minimum, CKsAlsaVolumeFloor);
  EXPECT_EQ(master->Maximum, 0);
  // The four elements of the control device, each behind one node.
  std::vector<uint32_t> ids;
  for (const TKsAlsaNode& node : filter.Nodes) ids.insert(ids.end(), node.NumIds.begin(), node.NumIds.end());
  // std::unique finds only neighbours that are equal, so the ids are sorted first. Getting the end
  // back means no element is shared: 1, 2, 3, 4 passes, while 1, 2, 2, 3 would return an earlier
  // position.
  std::sort(ids.begin(), ids.end());
  EXPECT_EQ(std::unique(ids.begin(), ids.end()), ids.end());
}

}  // namespace
}  // namespace kyx
