// Topology and nodes on virtual cards: the node list with the filter node,
// the retry without the topology flag, the size walks of values read and
// written through descriptions, values too large for the 8-byte area, the
// property enumeration against long and repeated set lists, and names.

#include <gtest/gtest.h>

#include <cstring>

#include "lib/KS/ksFilter.h"
#include "lib/KS/ksTopology.h"
#include "platform/rtl/Exceptions.h"
#include "tests/lib/KS/ksUserQuirkCardFixture.h"

namespace kyx {
namespace {

// The base fixture must be set up before the filter list and torn down after it. FTopo holds the
// reference to the filter opened last, which is what lets the tests ask the card for the requests
// made on that filter's handle.
class ksTopologyCard : public ksUserQuirkCard {
public:
  void SetUp() override {
    ksUserQuirkCard::SetUp();
    KSFiltersCreate();
  }
  void TearDown() override {
    // The fixture's own reference is dropped before the list is released, so it does not outlive
    // the list; the rest runs in the reverse order of SetUp.
    FTopo.reset();
    KSFiltersRelease();
    ksUserQuirkCard::TearDown();
  }
  // The card's topology filter through the registry.
  IRef<IkyxKSFilter> TopoOpen() {
    // Each call looks the filter up again by its path and replaces FTopo. TopoHandle dereferences
    // FTopo, so a test has to call TopoOpen or Node before it looks at the request log.
    FTopo = KSFilterByDevicePathGet(FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
    EXPECT_TRUE(FTopo->IsValidCheck());
    return FTopo;
  }
  IRef<IkyxKSFilterNode> Node(int32_t AId) { return TopoOpen()->TopologyGet()->NodeGet(AId); }
  HANDLE TopoHandle() { return FTopo->HandleGet(); }

  // The value sizes of the requests for (set, id) with AFlag, in order.
  std::vector<uint32_t> Sizes(const TGUID& ASet, uint32_t AId, uint32_t AFlag) {
    // The log is narrowed to one handle, one property and one kind of request but keeps its order,
    // so the result shows the walk itself: {4, 8} means that 4 bytes were tried first and 8 after
    // that.
    std::vector<uint32_t> sizes;
    for (const TkyxVirtualCardRequestLogEntry& e : FCard->RequestLogGet(TopoHandle()))
      if (e.Set == ASet && e.Id == AId && (e.Flags & AFlag) != 0) sizes.push_back(e.OutputSize);
    return sizes;
  }
  // Reads the value from the card's own state instead of through the library, so a test can
  // compare both sides. An unknown property id marks the test as failed and yields 0, and the test
  // goes on; ANode and AChannel are used as indexes without a check.
  int32_t CardValue(uint32_t ANode, uint32_t AId, uint32_t AChannel = 0) {
    const TkyxVirtualCardFilter filter = FCard->FilterGet(CkyxVirtualCard_TopologyFilter);
    for (const auto& p : filter.Nodes[ANode].Properties)
      if (p.Id == AId) return p.Values[AChannel];
    ADD_FAILURE() << "no property " << AId;
    return 0;
  }

  IRef<IkyxKSFilter> FTopo;
};

TEST_F(ksTopologyCard, NodeListEndsWithTheFilterNode) {
  CardStart("top");
  IRef<IkyxKSFilterTopology> topology = TopoOpen()->TopologyGet();
  ASSERT_EQ(topology->NodeCountGet(), 5u);
  // The card's five nodes have the indexes 0 to 4. Index 5, one past the last, is still valid and
  // gives the node that stands for the filter itself; -1 reaches the same object.
  IRef<IkyxKSFilterNode> last = topology->NodeGet(5);
  EXPECT_EQ(topology->NodeGet(-1).get(), last.get());
  // This is -1 stored in 32 unsigned bits, the id that stands for the filter and not for one of
  // its nodes.
  EXPECT_EQ(last->IdGet(), 0xFFFFFFFFu);
  EXPECT_EQ(last->TypeNameGet(), "[filter]");
  EXPECT_TRUE(last->TypeIs(CkyxKSNodeType_Filter));
  // The two ends fail differently: 6 is the first index above the filter node, -2 the first below
  // its alias -1, and each has its own exception class.
  EXPECT_THROW(topology->NodeGet(6), EArgumentOutOfRangeException);
  EXPECT_THROW(topology->NodeGet(-2), ERangeError);
  IRef<IkyxKSFilterNode> mute = topology->NodeGet(CkyxVirtualCard_TopoNodeRenderMute);
  EXPECT_EQ(mute->IdGet(), uint32_t(CkyxVirtualCard_TopoNodeRenderMute));
  EXPECT_TRUE(mute->TypeIs(CkyxVC_KSNODETYPE_MUTE));

  const TkyxVirtualCardFilter card = FCard->FilterGet(CkyxVirtualCard_TopologyFilter);
  std::vector<KSTOPOLOGY_CONNECTION> connections;
  EXPECT_EQ(topology->Get_Connections(connections), S_OK);
  ASSERT_EQ(connections.size(), card.Connections.size());
  // A connection is four 32-bit numbers, 16 bytes without padding, so comparing the raw memory
  // compares every field.
  EXPECT_EQ(std::memcmp(connections.data(), card.Connections.data(), connections.size() * 16), 0);
  std::vector<TGUID> categories;
  EXPECT_EQ(topology->Get_Categories(categories), S_OK);
  EXPECT_EQ(categories, card.Categories);

  // The empty topology of containers that cannot stream.
  IRef<IkyxKSFilterTopology> empty = TkyxKSFilterTopology::Empty();
  EXPECT_EQ(empty->NodeCountGet(), 0u);
  // With no nodes at all even index 0 fails, and with the list's exception instead of either range
  // exception above.
  EXPECT_THROW(empty->NodeGet(0), EListError);
  EXPECT_EQ(empty->Get_Nodes(categories), E_NOTIMPL);
}

TEST_F(ksTopologyCard, ANodeReferenceKeepsItsFilterAlive) {
  CardStart("top");
  IRef<IkyxKSFilterNode> node = Node(CkyxVirtualCard_TopoNodeRenderVolume);
  // From here on the node holds the only reference the test has to the filter. The count of 1
  // shows that the filter is still in the list, and the read below that it still answers.
  FTopo.reset();
  EXPECT_EQ(static_cast<TkyxKSFilters*>(KSFilters())->Count(), 1);
  int32_t level = 1;
  EXPECT_EQ(node->ChannelPropertyGet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, level), S_OK);
  EXPECT_EQ(level, CardValue(CkyxVirtualCard_TopoNodeRenderVolume, KSPROPERTY_AUDIO_VOLUMELEVEL));
  // Asking the node for the filter interface leads to the filter it belongs to, recognised here by
  // its path.
  IRef<IkyxKSFilter> filter = KSInterfaceQuery<IkyxKSFilter>(node);
  ASSERT_TRUE(filter);
  EXPECT_EQ(filter->PathGet(), FCard->DevicePathGet(CkyxVirtualCard_TopologyFilter));
  // The queried filter and the node each keep the filter alive, so both have to go before the list
  // can be empty.
  filter.reset();
  node.reset();
  EXPECT_EQ(static_cast<TkyxKSFilters*>(KSFilters())->Count(), 0);
}

// The same calls run against a card that accepts the topology flag and one that refuses it. The
// caller sees no difference in the results; only the request log tells the two apart.
TEST_F(ksTopologyCard, RequestsRefusedWithTheTopologyFlagAreRepeatedWithoutIt) {
  for (const bool refused : {false, true}) {
    SCOPED_TRACE(refused);
    std::vector<TkyxVirtualCardQuirk> quirks;
    if (refused) quirks.push_back({.Kind = TkyxVirtualCardQuirkKind::TopologyFlagRefused});
    CardStart(refused ? "topb" : "topa", quirks);
    IRef<IkyxKSFilterNode> volume = Node(CkyxVirtualCard_TopoNodeRenderVolume);
    int32_t level = 1;
    EXPECT_EQ(volume->ChannelPropertyGet(KSPROPERTY_AUDIO_VOLUMELEVEL, 0, level), S_OK);
    EXPECT_EQ(level, CardValue(CkyxVirtualCard_TopoNodeRenderVolume, KSPROPERTY_AUDIO_VOLUMELEVEL));
    // The flags are collected before the write below, so they belong to the read alone.
    std::vector<uint32_t> flags;
    for (const auto& e : FCard->RequestLogGet(TopoHandle()))
      if (e.Id == KSPROPERTY_AUDIO_VOLUMELEVEL && e.Set == KSPROPSETID_Audio) flags.push_back(e.Flags);
    // 0x10000001 is the topology flag 0x10000000 together with the get flag 0x1. The refusing card
    // sees that request first and then the bare 0x1; the other card gets no second request.
    if (refused)
      EXPECT_EQ(flags, (std::vector<uint32_t>{0x10000001u, 0x1u}));
    else
      EXPECT_EQ(flags, (std::vector<uint32_t>{0x10000001u}));
    // A write goes the same way and reaches the card.
    EXPECT_EQ(volume->ChannelPropertySet(KSPROPERTY_AUDIO_VOLUMELEVEL, 1, -6 * CkyxVirtualCard_dB), S_OK);
    // Channel 1 is written and then read from the card itself, so a write that reported success
    // without arriving would show.
    EXPECT_EQ(CardValue(CkyxVirtualCard_TopoNodeRenderVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 1), -6 * CkyxVirtualCard_dB);
    // A description read falls back the same way.
    IRef<IkyxKSPropertyDescription> description;
    EXPECT_EQ(volume->PropertyDescriptionGet(KSPROPERTY_AUDIO_VOLUMELEVEL, VT_I4, description), S_OK);
    ASSERT_TRUE(description);
    EXPECT_EQ(description->ValueTypeDefaultGet(), VT_I4);
    // Both references to the filter go before the card is ended, so nothing of this pass is still
    // open when the next pass starts its own card.
    FTopo.reset();
    volume.reset();
    CardEnd();
  }
}

// A driver that takes booleans only as 1 byte, behind a description that
// says 4: the read walks 8, 2, 1 after 4 and learns 1; true is resent with
// all bits set after each refusal.
TEST_F(ksTopologyCard, BooleansWalkTheSizesAndLearnTheOneTheDriverTakes) {
  CardStart("top", {{.Kind = TkyxVirtualCardQuirkKind::BooleanSizeOne}});
  IRef<IkyxKSFilterNode> mute = Node(CkyxVirtualCard_TopoNodeRenderMute);
  // The size a node has learned is read from the implementing class, hence the cast from the
  // interface.
  auto* node = dynamic_cast<TkyxKSFilterNode*>(mute.get());
  IRef<IkyxKSPropertyDescription> description = AudioMutePropertyDescriptionGet();
  ASSERT_EQ(description->ValueSizeInBytesGet(), 4u);

  Variant value;
  EXPECT_EQ(mute->ChannelPropertyGet(description, 0, value), S_OK);
  EXPECT_EQ(value.Type(), varBoolean);
  EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET), (std::vector<uint32_t>{4, 8, 2, 1}));
  // The learned size stays with the node: the next read starts at 1 byte and succeeds with that
  // single request.
  EXPECT_EQ(node->ValueSize_BooleanGet(), 1u);
  FCard->RequestLogClear();
  EXPECT_EQ(mute->ChannelPropertyGet(description, 0, value), S_OK);
  EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_GET), (std::vector<uint32_t>{1}));

  // The size learned by reading does not shorten a write, which starts at 4 again. True is sent
  // twice at 4, 8 and 2 bytes and once at 1, where it is accepted: seven requests. False has no
  // second form, since all bits set would mean true, so it takes one request per size, four in
  // total.
  const struct {
    bool Value;
    std::vector<uint32_t> Sizes;
  } writes[] = {{true, {4, 4, 8, 8, 2, 2, 1}}, {false, {4, 8, 2, 1}}};
  for (const auto& w : writes) {
    SCOPED_TRACE(w.Value);
    FCard->RequestLogClear();
    EXPECT_EQ(mute->ChannelPropertySet(description, 0, Variant(w.Value)), S_OK);
    EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET), w.Sizes);
    EXPECT_EQ(CardValue(CkyxVirtualCard_TopoNodeRenderMute, KSPROPERTY_AUDIO_MUTE), w.Value ? 1 : 0);
    // Reading back through the node after each write shows that the value makes the round trip,
    // whichever size carried it.
    EXPECT_EQ(mute->ChannelPropertyGet(description, 0, value), S_OK);
    EXPECT_EQ(value.AsBoolean(), w.Value);
  }
}

// A driver that refuses true written as 1 gets it again with all bits set,
// at the same size. (A Boolean variant converts to -1 already; an integer 1
// for a Boolean property is sent as 1 first.)
TEST_F(ksTopologyCard, TrueRefusedAsOneIsSentWithAllBitsSet) {
  CardStart("top", {{.Kind = TkyxVirtualCardQuirkKind::BooleanTrueAllBits}});
  IRef<IkyxKSFilterNode> mute = Node(CkyxVirtualCard_TopoNodeRenderMute);
  IRef<IkyxKSPropertyDescription> description = AudioMutePropertyDescriptionGet();
  // The integer goes out as 1, is refused, and goes out again with all bits set. Both requests
  // have 4 bytes, so the other sizes are not tried once the second form is accepted.
  EXPECT_EQ(mute->ChannelPropertySet(description, 0, Variant(int32_t(1))), S_OK);
  EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET), (std::vector<uint32_t>{4, 4}));
  // Only a value other than 0 is asked for, because the accepted write had all bits set and was
  // not a plain 1.
  EXPECT_NE(CardValue(CkyxVirtualCard_TopoNodeRenderMute, KSPROPERTY_AUDIO_MUTE), 0);
  FCard->RequestLogClear();
  EXPECT_EQ(mute->ChannelPropertySet(description, 0, Variant(int32_t(0))), S_OK);
  // A zero is accepted at the first attempt and needs no second form, so one request is expected.
  EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MUTE, KSPROPERTY_TYPE_SET), (std::vector<uint32_t>{4}));
  EXPECT_EQ(CardValue(CkyxVirtualCard_TopoNodeRenderMute, KSPROPERTY_AUDIO_MUTE), 0);
}

// A driver that takes volume levels only as 8 bytes: the write is retried
// with the value sign-extended (zero extension would be out of range), never
// with 2 or 1 bytes.
TEST_F(ksTopologyCard, A32BitWriteRefusedAt4BytesIsSentSignExtendedIn8) {
  CardStart("top", {{.Kind = TkyxVirtualCardQuirkKind::LongSizeEight}});
  IRef<IkyxKSFilterNode> volume = Node(CkyxVirtualCard_TopoNodeRenderVolume);
  IRef<IkyxKSPropertyDescription> description = AudioVolumeLevelPropertyDescriptionGet();
  ASSERT_EQ(description->ValueTypeDefaultGet(), VT_I4);
  // The level has to be negative for this check to mean anything. Sign extension keeps the same
  // number in 8 bytes, while zero extension would turn it into 2^32 minus its magnitude, a large
  // positive level.
  EXPECT_EQ(volume->ChannelPropertySet(description, 2, Variant(int32_t(-12 * CkyxVirtualCard_dB))), S_OK);
  EXPECT_EQ(Sizes(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL, KSPROPERTY_TYPE_SET),
            (std::vector<uint32_t>{4, 8}));
  EXPECT_EQ(CardValue(CkyxVirtualCard_TopoNodeRenderVolume, KSPROPERTY_AUDIO_VOLUMELEVEL, 2), -12 * CkyxVirtualCard_dB);
}

// Values larger than the 8-byte area are refused before any request.
TEST_F(ksTopologyCard, ValuesLargerThanTheAreaAreRefusedWithoutARequest) {
  CardStart("top");
  IRef<IkyxKSFilterNode> volume = Node(CkyxVirtualCard_TopoNodeRenderVolume);
  // Builds a description from a bare header whose only content is the value type, with no member
  // lists behind it. That way a type can be paired with the volume property that the card would
  // never report for it.
  const auto typed = [](VARTYPE AType) {
    KSPROPERTY_DESCRIPTION header{};
    header.DescriptionSize = sizeof(header);
    header.PropTypeSet = {KSPROPTYPESETID_General, AType, 0};
    IRef<IkyxKSPropertyDescription> description;
    EXPECT_EQ(KSPropertyDescriptionCreate(KSPROPSETID_Audio, TypeInfo<TKSPROPERTY_AUDIO>(), KSPROPERTY_AUDIO_VOLUMELEVEL,
                                          &header, sizeof(header), description),
              S_OK);
    return description;
  };
  // Every size here is above 8, the smallest being 14. The first two descriptions are made from a
  // type, the last two are the library's defaults for their properties.
  const struct {
    const char* Name;
    IRef<IkyxKSPropertyDescription> Description;
    uint32_t Size;
  } cases[] = {
      {"decimal", typed(VT_DECIMAL), 14},
      {"variant", typed(VT_VARIANT), 24},
      {"latency array", KSPropertyDescriptionDefaultCreate(KSPROPSETID_Audio, KSPROPERTY_AUDIO_LATENCY), 16},
      {"mix level caps", KSPropertyDescriptionDefaultCreate(KSPROPSETID_Audio, KSPROPERTY_AUDIO_MIX_LEVEL_CAPS), 24},
  };
  // Opening the filter and fetching the node may already have left requests in the log, so the
  // check compares with this count and not with zero.
  const size_t before = FCard->RequestLogGet(TopoHandle()).size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    ASSERT_TRUE(c.Description);
    EXPECT_EQ(c.Description->ValueSizeInBytesGet(), c.Size);
    Variant value;
    EXPECT_EQ(volume->PropertyGet(c.Description, value), E_NOTIMPL);
    EXPECT_EQ(volume->ChannelPropertyGet(c.Description, 0, value), E_NOTIMPL);
    // The size in the description decides, not the size of the value handed in: an integer of 4
    // bytes would fit the area and is refused all the same.
    EXPECT_EQ(volume->PropertySet(c.Description, Variant(int32_t(1))), E_NOTIMPL);
    EXPECT_EQ(volume->ChannelPropertySet(c.Description, 0, Variant(int32_t(1))), E_NOTIMPL);
  }
  EXPECT_EQ(FCard->RequestLogGet(TopoHandle()).size(), before);
  Variant value;
  // A missing description is told apart from one that is too large by its own error code.
  EXPECT_EQ(volume->PropertyGet(IRef<IkyxKSPropertyDescription>(), value), E_POINTER);
}

TEST_F(ksTopologyCard, PropertiesEnumDescribesWhatTheNodeSupports) {
  CardStart("top");
  std::vector<IRef<IkyxKSPropertyDescription>> descriptions;
  EXPECT_EQ(Node(CkyxVirtualCard_TopoNodeCaptureVolume)->PropertiesEnum(descriptions), S_OK);
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_TRUE(descriptions[0]->Match(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL));
  EXPECT_TRUE(descriptions[0]->IsValid());
  // The vector still holds the result of the first call. A size of 1 afterwards shows that the
  // enumeration replaces the contents instead of adding to them.
  EXPECT_EQ(Node(CkyxVirtualCard_TopoNodeCaptureAGC)->PropertiesEnum(descriptions), S_OK);
  ASSERT_EQ(descriptions.size(), 1u);
  EXPECT_TRUE(descriptions[0]->Match(KSPROPSETID_Audio, KSPROPERTY_AUDIO_AGC));
}

// A set list above the 1280-byte work buffer is read into a block of its
// own size, and a list that names a set over and over stops at the most
// descriptions a node can have.
TEST_F(ksTopologyCard, PropertiesEnumCopesWithLongAndRepeatedSetLists) {
  // A set id takes 16 bytes, so 80 entries would fill the 1280 bytes exactly and 81 entries, 1296
  // bytes, are the shortest list that does not fit.
  CardStart("top", {{.Kind = TkyxVirtualCardQuirkKind::SetSupportRepeated,
                     .Node = uint32_t(CkyxVirtualCard_TopoNodeRenderVolume),
                     .Value = 81}});
  std::vector<IRef<IkyxKSPropertyDescription>> descriptions;
  EXPECT_EQ(Node(CkyxVirtualCard_TopoNodeRenderVolume)->PropertiesEnum(descriptions), S_OK);
  ASSERT_EQ(descriptions.size(), size_t(CkyxKSNodePropertiesMax));
  // The list repeats one set, so each description up to the limit is for the same property;
  // repeats are not merged.
  for (const auto& d : descriptions) EXPECT_TRUE(d && d->Match(KSPROPSETID_Audio, KSPROPERTY_AUDIO_VOLUMELEVEL));
  std::vector<uint32_t> listReads;
  // Requests with an output size of 0 only ask how long the list is. They are left out, so that
  // only the reads that fetch data are counted.
  for (const auto& e : FCard->RequestLogGet(TopoHandle()))
    if ((e.Flags & KSPROPERTY_TYPE_SETSUPPORT) && e.OutputSize > 0) listReads.push_back(e.OutputSize);
  // A single read of 1296 bytes is expected, so the list is not first tried with the smaller work
  // buffer.
  EXPECT_EQ(listReads, (std::vector<uint32_t>{81 * 16}));
}

TEST_F(ksTopologyCard, PropertiesEnumOfANodeWithoutSetsIsEmpty) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription("top");
  // The default card has five nodes, so the added one gets index 5. It has an empty name and no
  // properties.
  card.Filters[CkyxVirtualCard_TopologyFilter].Nodes.push_back({CkyxVC_KSNODETYPE_DAC, "", {}});
  FCard = FDriver->CardAdd(std::move(card));
  // Three empty entries are put in beforehand, so the vector can only end up empty if the
  // enumeration clears it.
  std::vector<IRef<IkyxKSPropertyDescription>> descriptions(3);
  EXPECT_EQ(Node(5)->PropertiesEnum(descriptions), S_OK);
  EXPECT_TRUE(descriptions.empty());
}

TEST_F(ksTopologyCard, NamesAreReadOnceAndTheFilterIsNamedAsNodeZero) {
  TkyxVirtualCardDescription card = kyxVirtualCard_DefaultDescription("top");
  card.Filters[CkyxVirtualCard_TopologyFilter].Nodes.push_back({CkyxVC_KSNODETYPE_DAC, "", {}});
  // The name is copied now because the description is moved into the driver below and must not be
  // read after that.
  const std::string firstName = card.Filters[CkyxVirtualCard_TopologyFilter].Nodes[0].Name;
  ASSERT_FALSE(firstName.empty());
  FCard = FDriver->CardAdd(std::move(card));

  IRef<IkyxKSFilterNode> unnamed = Node(5);
  // The two different defaults show what is remembered: the fact that there is no name, not the
  // default given with the first call. Were the default kept, the second call would return x.
  EXPECT_EQ(unnamed->NameGetDefault("x"), "x");
  EXPECT_EQ(unnamed->NameGetDefault("y"), "y");
  std::string name = "?";
  EXPECT_FALSE(unnamed->NameGetCheck(name));
  // The string is emptied when there is no name, so the caller does not keep its old contents.
  EXPECT_EQ(name, "");
  EXPECT_EQ(unnamed->NameGet(), unnamed->TypeNameGet());
  // The name was asked for in four ways above, yet the card must have seen one request: a missing
  // name is remembered just like a found one.
  size_t asked = 0;
  for (const auto& e : FCard->RequestLogGet(TopoHandle()))
    if (e.Set == KSPROPSETID_Topology && e.Id == KSPROPERTY_TOPOLOGY_NAME && e.NodeId == 5u) ++asked;
  EXPECT_EQ(asked, 1u);

  // With six nodes on this card, index 5 is a real node, so the filter node is reached by -1. It
  // takes the name of node 0, and no name request may carry the filter's own id.
  IRef<IkyxKSFilterNode> filterNode = Node(-1);
  EXPECT_EQ(filterNode->NameGet(), firstName);
  for (const auto& e : FCard->RequestLogGet(TopoHandle()))
    if (e.Set == KSPROPSETID_Topology && e.Id == KSPROPERTY_TOPOLOGY_NAME) {
      EXPECT_NE(e.NodeId, KSFILTER_NODE);
    }
  EXPECT_EQ(Node(0)->PropertyGet_StringDef(KSPROPERTY_TOPOLOGY_NAME, "none"), firstName);
  // When the read fails, the default serves as a format and %d receives the error code; 1168 is
  // ERROR_NOT_FOUND in Windows. The call before succeeds and leaves its default unused.
  EXPECT_EQ(unnamed->PropertyGet_StringDef(KSPROPERTY_TOPOLOGY_NAME, "none: %d"), "none: 1168");
}

}  // namespace
}  // namespace kyx
