// The card's journal of node property SETs: what the program wrote, in
// order, and nothing it did not (refused writes, reads, outside changes).

#include "tests/lib/VirtualCard/kyxVirtualCardFixture.h"

namespace kyx::vctest {
namespace {

using Journal = VirtualCardTest;

std::vector<std::string> vcJournal_Lines(TkyxVirtualCard* ACard) {
  return kyxVirtualCard_JournalLines(ACard);
}

TOutcome vcJournal_Set(HANDLE ATopo, uint32_t AId, uint32_t ANode, int32_t AChannel, int32_t AValue) {
  int32_t value = AValue;
  return VirtualCardTest::Property(
      ATopo, VirtualCardTest::ChannelRequest(AId, ANode, AChannel, KSPROPERTY_TYPE_SET | KSPROPERTY_TYPE_TOPOLOGY),
      &value, 4);
}

TEST_F(Journal, KeepsTakenWritesInOrder) {
  const uint32_t volume = CkyxVirtualCard_TopoNodeRenderVolume;
  const uint32_t mute = CkyxVirtualCard_TopoNodeRenderMute;
  const std::string volumeName = FCard->FilterGet(CkyxVirtualCard_TopologyFilter).Nodes[volume].Name;
  const std::string muteName = FCard->FilterGet(CkyxVirtualCard_TopologyFilter).Nodes[mute].Name;
  ASSERT_FALSE(volumeName.empty());
  EXPECT_TRUE(FCard->JournalGet().empty());

  // Any non-zero boolean is true; the volume as written, before its range.
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_MUTE, mute, 1, -1).Error, 0u);
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_VOLUMELEVEL, volume, -1, 5 * CkyxVirtualCard_dB).Error, 0u);
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_MUTE, mute, 0, 0).Error, 0u);
  // Not writes: a read, a refused channel, a refused write, an outside change.
  int32_t value = 0;
  EXPECT_EQ(Property(Topo(), ChannelRequest(KSPROPERTY_AUDIO_MUTE, mute, 1, KSPROPERTY_TYPE_GET), &value, 4).Error, 0u);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_MUTE, mute, CkyxVirtualCard_Channels, 1).Error,
            static_cast<uint32_t>(ERROR_INVALID_PARAMETER));
  FCard->QuirkAdd({.Kind = TkyxVirtualCardQuirkKind::NodeSetFails, .Node = mute});
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_MUTE, mute, 1, 0).Error, static_cast<uint32_t>(ERROR_GEN_FAILURE));
  EXPECT_TRUE(FCard->NodeValueSet(CkyxVirtualCard_TopologyFilter, volume, KSPROPSETID_Audio,
                                  KSPROPERTY_AUDIO_VOLUMELEVEL, 2, -CkyxVirtualCard_dB));

  const std::vector<std::string> expected = {"write " + muteName + "|1|true",
                                             "write " + volumeName + "|master|" + std::to_string(5 * CkyxVirtualCard_dB),
                                             "write " + muteName + "|0|false"};
  EXPECT_EQ(vcJournal_Lines(FCard.get()), expected);
  const TkyxVirtualCardJournalEntry first = FCard->JournalGet().at(0);
  EXPECT_EQ(first.Filter, static_cast<uint32_t>(CkyxVirtualCard_TopologyFilter));
  EXPECT_EQ(first.Node, mute);
  EXPECT_EQ(first.Set, KSPROPSETID_Audio);
  EXPECT_EQ(first.Id, static_cast<uint32_t>(KSPROPERTY_AUDIO_MUTE));

  // The refused write left the value as it was.
  int32_t stays = 0;
  ASSERT_TRUE(FCard->NodeValueGet(CkyxVirtualCard_TopologyFilter, mute, KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, 1,
                                  stays));
  EXPECT_EQ(stays, 1);

  FCard->JournalClear();
  EXPECT_TRUE(FCard->JournalGet().empty());
  FCard->QuirksClear();
  EXPECT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_MUTE, mute, 1, 0).Error, 0u);
  EXPECT_EQ(vcJournal_Lines(FCard.get()), std::vector<std::string>{"write " + muteName + "|1|false"});
}

// A long run keeps the latest writes, in order.
TEST_F(Journal, ForgetsTheOldestBeyondItsCapacity) {
  const uint32_t volume = CkyxVirtualCard_TopoNodeRenderVolume;
  const int32_t step = CkyxVirtualCard_dB / 2;
  const size_t writes = CkyxVirtualCard_JournalCapacity + 3;
  for (size_t i = 0; i < writes; ++i) {
    const int32_t value = -static_cast<int32_t>(i % 100) * step;
    ASSERT_EQ(vcJournal_Set(Topo(), KSPROPERTY_AUDIO_VOLUMELEVEL, volume, 0, value).Error, 0u);
  }
  const std::vector<TkyxVirtualCardJournalEntry> journal = FCard->JournalGet();
  ASSERT_EQ(journal.size(), CkyxVirtualCard_JournalCapacity);
  // The first three are gone: the journal starts with write 3.
  EXPECT_EQ(journal.front().Value, -3 * step);
  EXPECT_EQ(journal.back().Value, -static_cast<int32_t>((writes - 1) % 100) * step);
}

}  // namespace
}  // namespace kyx::vctest
